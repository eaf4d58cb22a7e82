// Sides without a detected instrument, fitted on the model of the product chosen for them: the
// product comes from the core's library catalog without any programmer; a Qel side gets its
// transducer responses for the library's response model; an SDK side only its memory count.
#include "simulation.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <string>

#include "brovik_product.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "datamodule.h"
#include "device_session.h"
#include "localise.h"
#include "session.h"

namespace corvane {

int ProductNumberFromText(std::string_view text) {
    const std::size_t star = text.find('*');
    const std::size_t first = star == std::string_view::npos ? 0 : star + 1;
    const std::size_t dash = text.find('-', first);
    std::string_view digits =
        text.substr(first, dash == std::string_view::npos ? std::string_view::npos : dash - first);
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ')
        digits.remove_suffix(1);
    int number = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
    return ec == std::errc() && ptr == end && !digits.empty() ? number : 0;
}

namespace {

void ShowInformation(DeviceSession& session, const char* text) {
    session.Dialogs().Show(text, mtInformation, mbSetOK);
}

// The side's library and product as its circuit names them. A library the catalog does not
// know or a product the library does not have throws DeviceFailure with the core's text.
void CreateSimulatedProduct(DeviceSession& session, Tdm& dm, int side, const std::string& library) {
    SideDeviceState& d = session.Side(side);
    d.Product = nullptr;
    ComPtr<ILibrary2> created;
    if (library.empty()) {
        ShowInformation(session, "vrl_lib_ is blank in doSimStuff!?!");
    } else {
        CheckHr(session.Brovik().CreateLibraryByName(library, created));
        if (!created)
            throw DeviceFailure(E_NOINTERFACE, "The catalog entry " + library + " is no library.");
    }
    // Without a name, a library of an earlier circuit does not belong to this one.
    d.Library = created;
    const std::string text =
        dm.RelationName(itCircuit, session.Circuit(side), 0, 0, 0, 0, 0, 0, itProductNumber);
    int number = 0;
    if (text.empty())
        ShowInformation(session, "vrl_prod is blank in doSimStuff!?!");
    else
        number = ProductNumberFromText(text);
    if (!created)
        return;
    ComPtr<IProducts> products;
    CheckHr(created->get_Products(products.put()));
    if (!products)
        throw DeviceFailure(E_POINTER, "The library " + library + " has no products.");
    com::Variant index(static_cast<std::int32_t>(number));
    ComPtr<IProduct> product;
    CheckHr(products->get_Item(&index, product.put()));
    ComPtr<IProduct2> product2 = product.As<IProduct2>();
    if (!product2)
        throw DeviceFailure(E_NOINTERFACE, "Product " + std::to_string(number) + " of " + library +
                                               " is not available.");
    d.Product = product2;
}

void SetHighestMemoryIndex(DeviceSession& session, Tdm& dm, int side) {
    ProgramState& state = session.State();
    std::int16_t& highest = state.HighestMemoryIndex.at(side);
    if (dm.RelationName(itCircuit, session.Circuit(side), 0, 0, 0, 0, 0, 0, itMemories).empty()) {
        highest = 3;
        ShowInformation(session, "maxmem is blank in doSimStuff!?!");
    } else {
        dm.LoadMaxMemory(side);
        // Kept within the memories there are: the relation table may name any count.
        highest = std::clamp<std::int16_t>(highest, 0, kMemories - 1);
    }
    std::int32_t& stored = state.WorkingParameters.at(side)[0][kHighestActiveSlot];
    if (stored == 0)
        stored = highest;
}

void SimulateSide(DeviceSession& session, Tdm& dm, int side) {
    const int circuit = session.Circuit(side);
    const std::string library =
        dm.RelationName(itCircuit, circuit, 0, 0, 0, 0, 0, 0, itLibraryName);
    if (circuit == kSonnikCircuit) {
        SideDeviceState& d = session.Side(side);
        d.Product = nullptr;
        if (library.empty()) {
            ShowInformation(session, "required file not found in doSimStuff");
        } else {
            // Without an instrument, nothing of the side may reach one.
            d.SonnikInterfaceType = kSonnikSimulation;
            session.LoadTransducerResponses(side);
        }
    } else if (circuit != kSdkCircuit) {
        CreateSimulatedProduct(session, dm, side, library);
    } else {
        // A product an earlier selection left would otherwise give the side's memories its
        // defaults instead of the prediction's.
        session.Side(side).Product = nullptr;
    }
    SetHighestMemoryIndex(session, dm, side);
}

} // namespace

void DeviceSession::DoSimStuff() {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return;
    for (int side = 0; side < kSides; ++side) {
        if (state_.DeviceKind[side] != dkNone || state_.Record.Selection[side][selModel] == 0)
            continue;
        // A side that cannot be set up is reported; the other side is still prepared.
        try {
            SimulateSide(*this, *dm, side);
        } catch (const std::exception& e) {
            com::ClearErrorInfo();
            dialogs_->Show(e.what(), mtError, mbSetOK);
        }
    }
}

void DeviceSession::PrepareSideParameters(int side) {
    if (side < 0 || side >= kSides)
        return;
    const int circuit = Circuit(side);
    if (state_.DeviceKind[side] != dkNone) {
        if (IsProductCircuit(circuit))
            TransferProductParameters(side, 0, kToArray);
        return;
    }
    if (SideSelectionUnchanged(side)) {
        // The settings stored with the session go to the simulated device.
        if (IsProductCircuit(circuit))
            TransferProductParameters(side, 0, kToProduct);
        else if (circuit == kSonnikCircuit)
            TransferSonnikBlock(side);
        else if (circuit == kSdkCircuit)
            prediction_->ParametersToPrediction(side);
        return;
    }
    ResetMemoriesToDefaults(side, 0, state_.HighestMemoryIndex[side]);
    // The next preparation of this selection hands these settings over instead.
    state_.SnapshotParameters.at(side) = state_.WorkingParameters.at(side);
}

} // namespace corvane
