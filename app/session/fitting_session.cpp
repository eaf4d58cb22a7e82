#include "fitting_session.h"

#include "brovik/programmer.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "core_wrapper.h"
#include "datamodule.h"

namespace corvane {

bool FittingSession::MemoryHasSettings(int side, int memory) const {
    const MemoryParameters& slots = state_.WorkingParameters.at(side).at(memory);
    for (int slot = 0; slot < 46; ++slot)
        if (slots[slot] > 0)
            return true;
    return false;
}

BasicFittingSession::BasicFittingSession(ProgramState& state) : FittingSession(state) {}

BasicFittingSession::~BasicFittingSession() {
    CloseProgrammer();
}

void BasicFittingSession::ConnectDevices(int side) {
    DisconnectDevices(false);
    // A fixed device-support programmer is opened again; the automatic search and the other
    // stacks come with the device access.
    const int choice = state_.ProgrammerChoice;
    if (choice == 1 || choice == 2 || choice == 5)
        OpenBrovikProgrammer(0);
    // No device is detected yet: every side asked for has none.
    for (int s = 0; s < kSides; ++s)
        if (side < 0 || side == s)
            state_.DeviceKind[s] = 0;
}

void BasicFittingSession::DisconnectDevices(bool clearKinds) {
    CloseProgrammer();
    if (clearKinds)
        state_.DeviceKind = {0, 0};
}

bool BasicFittingSession::ReconnectSide(int side, bool) {
    return state_.DeviceKind.at(side) == 0;
}

void BasicFittingSession::CloseProgrammer() {
    if (programmer_) {
        programmer_->Close();
        programmer_->Release();
        programmer_ = nullptr;
        com::ClearErrorInfo(); // a failed close is not reported
    }
    programmerOpen_ = false;
}

bool BasicFittingSession::OpenBrovikProgrammer(int) {
    DisconnectDevices(false);
    const char* name = state_.ProgrammerChoice == 2   ? "VrlMicrocard"
                       : state_.ProgrammerChoice == 5 ? "VrlUSB"
                                                      : "VrlZapryx";
    if (!core_)
        CreateCoreWrapper();
    ComPtr<ICore2> core;
    ComPtr<ICatalog> catalog;
    ComPtr<ICatalogEntry> entry;
    ComPtr<IDispatch> object;
    ComPtr<IProgrammer2> programmer;
    com::Variant index(name);
    bool created =
        SUCCEEDED(core_->Core(core)) && SUCCEEDED(core->get_Programmers(catalog.put())) &&
        SUCCEEDED(catalog->get_Item(&index, entry.put())) &&
        SUCCEEDED(entry->CreateObject(object.put())) && object && SUCCEEDED(object.As(programmer));
    if (created) {
        // The first open of a box that was just released may fail: try once more.
        created =
            SUCCEEDED(programmer->Open(WindowHandle)) || SUCCEEDED(programmer->Open(WindowHandle));
        if (created)
            programmer_ = programmer.Detach();
    }
    com::ClearErrorInfo(); // the options dialog asks the user instead
    programmerOpen_ = created;
    return programmerOpen_;
}

std::uint16_t BasicFittingSession::WriteProductMemory(int, int, int, bool) {
    return 1; // no device-support product to write to
}

void BasicFittingSession::TransferProductParameters(int, int, int) {}

void BasicFittingSession::WriteQuentaProfiles(int, int) {}

void BasicFittingSession::ReadProductTrimmerState(int, std::int16_t& fieldProduct,
                                                  std::int16_t& trimmerMode) {
    fieldProduct = 0;
    trimmerMode = 0;
}

void BasicFittingSession::SetItemSortViews() {
    Tdm* dm = Tdm::Instance();
    if (!dm || !dm->tsitem_.Active())
        return;
    dataset::Dataset& items = dm->tsitem_;
    const std::string index = items.IndexFieldNames();
    items.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    for (int item = 1; item <= 8; ++item)
        SortViews[item - 1] =
            items.FindKey({state_.DataSetNumber, state_.LanguageCode, itSortValue, item})
                ? items.FieldByName("SortView").AsFloat()
                : 0.0;
    items.SetIndexFieldNames(index);
}

void BasicFittingSession::ComputeTargets(int) {}

void BasicFittingSession::SyncAutofitTargetLookup() {}

void BasicFittingSession::ToggleMute(int side) {
    if (state_.DeviceKind.at(side) == 0) {
        MuteState.at(side) = 0;
        if (ResetMuteButton)
            ResetMuteButton(side);
    }
}

std::string BasicFittingSession::ProductControllerName(int) const {
    return {};
}

void BasicFittingSession::GiveProductControllerMemory(int, int) {}

bool BasicFittingSession::SwitchToMemory(int side, int memory) {
    if (!programmer_)
        return false;
    const HRESULT hr =
        programmer_->SwitchToMemory(side == 0 ? fLeft : fRight, static_cast<SHORT>(memory));
    com::ClearErrorInfo();
    return SUCCEEDED(hr);
}

std::int16_t BasicFittingSession::ActiveMemory(int side) const {
    return activeMemory_.at(side);
}

void BasicFittingSession::ReleaseSdkDevice(int) {}
void BasicFittingSession::FreePrediction(int) {}
void BasicFittingSession::CloseHalComms() {}
void BasicFittingSession::ReleaseHal() {}

void BasicFittingSession::CreateCoreWrapper() {
    core_ = std::make_unique<TCore2>();
}

void BasicFittingSession::ReleaseCoreWrapper() {
    CloseProgrammer();
    core_.reset();
}

} // namespace corvane
