/*
 * Carries settings between a side's instrument and the session's parameter arrays, with the side's
 * product object as the station in between. Reading identifies the instrument, creates its
 * product, loads memory images into it and takes the parameters out. Writing asks the product for
 * a controller memory and sends it live to the registers or burns it. Two baselines per memory
 * record the state last sent, so that later writes can be limited to changes. ReadProductSide has
 * to run first, because the other steps work on the product it creates.
 */
#include "product_access.h"

#include <algorithm>

#include "access_values.h"
#include "brovik_product.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "datamodule.h"
#include "device_session.h"
#include "localise.h"
#include "sdk_access.h"

namespace corvane {
namespace {

// Bases of message codes; the side is added, so a failed read shows 45 for side 0 and 46 for side
// 1.
constexpr int kNoLibrary = 35;
constexpr int kNoProduct = 41;
constexpr int kReadFailed = 45;
constexpr int kWriteFailed = 2160;

// A null or unsuitable memory becomes an exception here, so callers use the result without testing
// it.
ComPtr<IMemory2> AsMemory2(ComPtr<IMemory> memory) {
    if (!memory)
        throw DeviceFailure(E_POINTER, "The product returned no memory.");
    ComPtr<IMemory2> m2 = memory.As<IMemory2>();
    if (!m2)
        throw DeviceFailure(E_NOINTERFACE, "The memory has no copy interface.");
    return m2;
}

// Used wherever a baseline must survive a call that may replace the image passed to it. The memory
// must not be null.
ComPtr<IMemory2> CopyOf(IMemory2* memory) {
    ComPtr<IMemory> copy;
    CheckHr(memory->Copy(VARIANT_TRUE, copy.put()));
    return AsMemory2(copy);
}

LONG RequestCount(IMemory2* memory) {
    ComPtr<IRequests> requests;
    CheckHr(memory->get_Requests(requests.put()));
    LONG n = 0;
    if (requests)
        CheckHr(requests->get_Count(&n));
    return n;
}

ComPtr<IMemory2> Full(IProduct2* product, MemoryConstants type) {
    ComPtr<IMemory> memory;
    CheckHr(product->GetFull(type, memory.put()));
    return AsMemory2(memory);
}

// The product's controller memory for a location; with a since-image only what changed since
// it. The since-image is in and out: the product hands back its log in its place.
ComPtr<IMemory2> ControllerMemory(IProduct2* product, LocationConstants location,
                                  ComPtr<IMemory2>* since = nullptr) {
    // Detach hands the reference over, so the product can put another object in its place without
    // a double release.
    IMemory* sinceIn = since && *since ? since->Detach() : nullptr;
    ComPtr<IMemory> memory;
    const HRESULT hr = product->GetControllerMemoryEx(location, fResistor,
                                                      sinceIn ? &sinceIn : nullptr, memory.put());
    // Taken back before the result is checked; otherwise a failed call would leak the reference.
    if (sinceIn)
        *since = ComPtr<IMemory>::Attach(sinceIn).As<IMemory2>();
    CheckHr(hr);
    return AsMemory2(memory);
}

// ReadEx into an image the caller made; the programmer may hand another one back.
void ReadInto(IProgrammer2* programmer, int side, int memory, ComPtr<IMemory2>& image) {
    // The image is passed in and out: its reference is given up for the call and whatever comes
    // back is owned again before the result is checked.
    IMemory* inout = image.Detach();
    const HRESULT hr = programmer->ReadEx(brovik::Ear(side), static_cast<SHORT>(memory), &inout);
    image = AsMemory2(ComPtr<IMemory>::Attach(inout));
    CheckHr(hr);
}

std::int32_t IdentityValue(IMemory* control, const char* name) {
    return brovik::MemoryParameter(control, name);
}

} // namespace

ProductAccess::ProductAccess(DeviceSession& session) : session_(session) {}
ProductAccess::~ProductAccess() = default;

// The pointer is borrowed from the session. A closed interface throws, so calls belong inside a
// try block that turns the failure into a message.
IProgrammer2* ProductAccess::Programmer() const {
    IProgrammer2* programmer = session_.Devices().BrovikProgrammer.get();
    if (!programmer)
        throw DeviceFailure(E_POINTER, "No programming interface is open.");
    return programmer;
}

// 0 or 1 reads that side, any other value both. A side that fails is refused and the loop goes on,
// so one bad instrument does not stop the other.
void ProductAccess::ReadProductSide(int sides) {
    SessionDeviceState& devices = session_.Devices();
    // Keeps the flag set for the whole read and clears it on every way out, exceptions included.
    // Transfer passes it on to the parameter transfer.
    struct Reading {
        bool& flag;
        explicit Reading(bool& f) : flag(f) { flag = true; }
        ~Reading() { flag = false; }
    } reading(devices.ReadingProducts);
    ProgramState& state = session_.State();
    for (int s = 0; s < kSides; ++s) {
        if ((sides == 0 || sides == 1) && s != sides)
            continue;
        // Comes first because it can change DeviceKind, which is tested next.
        session_.Sdk().ReconnectSide(s);
        // The user cancelled the reopen: the side runs without a device, and is not asked about
        // again.
        if (state.DeviceKind.at(s) == dkNone)
            continue;
        SideDeviceState& side = session_.Side(s);
        try {
            IProgrammer2* programmer = Programmer();
            ComPtr<IControllerInfo> chip;
            // The chip information is not used afterwards, but an error from this call ends the
            // side's read in the catch below.
            CheckHr(programmer->WhichChip(brovik::Ear(s), com::Bstr("").get(), chip.put()));
            ComPtr<IMemory> control;
            LONG result = 0;
            // This first initialisation needs no product and supplies the three identity values by
            // which library and product are found.
            CheckHr(programmer->Init(brovik::Ear(s), control.put(), &result));
            if (!control)
                throw DeviceFailure(E_POINTER, "The programmer returned no control memory.");
            const std::int32_t libraryId = IdentityValue(control.get(), "LibraryID");
            const std::int32_t productId = IdentityValue(control.get(), "ProductID");
            const std::int32_t manId = IdentityValue(control.get(), "ManID");
            // On success this also leaves the library in the side's state, where CreateSideProduct
            // picks it up, so the order matters.
            if (!FindProductLibrary(s, manId, libraryId, productId)) {
                RefuseSide(kNoLibrary, s);
                continue;
            }
            if (!CreateSideProduct(s, manId, libraryId, productId)) {
                RefuseSide(kNoProduct, s);
                continue;
            }
            IProduct2* product = side.Product.get();
            // The second initialisation works on the product's own control image, possible only
            // now that the product exists. The result serves as image 0 until memory 0 itself is
            // read.
            side.ControlMemory = Full(product, fControl);
            IMemory* inout = side.ControlMemory.Detach();
            const HRESULT init = programmer->InitEx(brovik::Ear(s), &inout, &result);
            side.ControlMemory = AsMemory2(ComPtr<IMemory>::Attach(inout));
            CheckHr(init);
            side.MemoryImages[0] = side.ControlMemory;
            CheckHr(product->SetControllerMemoryEx(side.ControlMemory.get()));

            side.FieldProductFlag = 0;
            const std::string name = brovik::ControllerName(product);
            if (name == "KM7031") {
                ComPtr<ITalvorProduct4> talvor = side.Product.As<ITalvorProduct4>();
                if (!talvor)
                    throw DeviceFailure(E_NOINTERFACE, "The product is no Talvor product.");
                session_.SerialNumber(s) = ReadSerialText(s);
                VARIANT_BOOL field = VARIANT_FALSE;
                CheckHr(talvor->IsFieldProduct(&field));
                side.FieldProductFlag = field ? 1 : 0;
                // A field product gets the contents of memory 0 loaded already here, before its
                // trimmer state is asked for.
                if (field) {
                    try {
                        ComPtr<IMemory2> m = ControllerMemory(product, fROMandRegisters);
                        ReadInto(programmer, s, 0, m);
                        CheckHr(product->SetControllerMemoryEx(m.get()));
                    } catch (const DeviceFailure&) {
                        // The field product keeps what it holds.
                    }
                }
                bool notField = false;
                bool noTrimmerUse = false;
                ReadProductTrimmerState(s, notField, noTrimmerUse);
                // Set when both answers are true; a failed query gives false for both, hence 0.
                // ReadProductMemory uses it to choose how the memories are read.
                side.TrimmerFree = notField && noTrimmerUse ? 1 : 0;
                SHORT memories = 0;
                CheckHr(talvor->NumberOfMemories(&memories));
                state.HighestMemoryIndex.at(s) = HighestTalvorMemoryIndex(memories);
            } else if (name == "KM7046" || name == "KM7049") {
                session_.SerialNumber(s) = ReadSerialText(s);
                if (Tdm* dm = Tdm::Instance())
                    dm->LoadMaxMemory(s);
                // An index still at -1 after the lookup becomes 3, that is four memories.
                if (state.HighestMemoryIndex.at(s) == -1)
                    state.HighestMemoryIndex.at(s) = 3;
            }
            // Kept within the memories there are: the relation table may name any count.
            state.HighestMemoryIndex.at(s) =
                std::clamp<std::int16_t>(state.HighestMemoryIndex.at(s), 0, kMemories - 1);
        } catch (const std::exception&) {
            // Error information left behind could otherwise turn up as the text of a later,
            // unrelated failure.
            com::ClearErrorInfo();
            RefuseSide(kReadFailed, s);
            continue;
        }

        const bool validity = ControllerName(s) != "KM7031";
        highestValid_.at(s) = -1;
        // Runs downwards, so the first valid memory met is the highest one: with memory 3 invalid
        // and 2 valid, highestValid_ ends at 2.
        for (int m = state.HighestMemoryIndex.at(s); m >= 0; --m)
            ReadProductMemory(s, m);
        // With no valid memory at all, -1 becomes 0, so the slot still names an existing memory.
        if (validity)
            state.WorkingParameters[s][0][kHighestActiveSlot] = std::max(highestValid_.at(s), 0);

        if (!side.Product)
            continue;
        const int active = std::clamp<int>(state.ActiveMemory.at(s), 0, kMemories - 1);
        // After the loop the product holds a memory other than the active one in many cases, so
        // this controller gets the active image back before the active parameters are transferred
        // into it.
        if (!validity && side.MemoryImages[active]) {
            const HRESULT hr = side.Product->SetControllerMemoryEx(side.MemoryImages[active].get());
            if (FAILED(hr))
                session_.Dialogs().Show(com::TakeErrorDescription(), mtWarning, mbSetOK);
        }
        TransferProductParameters(s, active, true);
    }
}

// Matches manufacturer and library numbers, then goes through the database from library name to
// circuit, technology and model. False means not found or not usable; a failure to read the
// matching library's name throws instead, and the caller reports a failed read.
bool ProductAccess::FindProductLibrary(int side, std::int32_t manId, std::int32_t libraryId,
                                       std::int32_t productId) {
    SideDeviceState& state = session_.Side(side);
    BrovikFacade& brovik = session_.Brovik();
    LONG count = 0;
    if (FAILED(brovik.LibraryCount(count))) {
        com::ClearErrorInfo();
        return false;
    }
    for (LONG k = 0; k < count; ++k) {
        ComPtr<ILibrary2> library;
        if (FAILED(brovik.CreateLibrary(k, library)) || !library) {
            com::ClearErrorInfo();
            continue;
        }
        // Stored before the numbers are compared; when the function returns true it is the
        // matching library.
        state.Library = library;
        SHORT libMan = 0;
        SHORT libId = 0;
        if (FAILED(library->get_ManID(&libMan)) || FAILED(library->get_LibraryID(&libId))) {
            com::ClearErrorInfo();
            continue;
        }
        if (libMan != manId || libId != libraryId)
            continue;
        com::Bstr name;
        CheckHr(library->get_Name(name.put()));
        Tdm* dm = Tdm::Instance();
        if (!dm)
            return false;
        const std::int32_t item = dm->ItemCodeByName(itLibraryName, name.Utf8());
        const std::int32_t circuit = dm->RelationMasterCode(itCircuit, itLibraryName, item);
        const std::int32_t technology = dm->RelationMasterCode(itTechnology, itCircuit, circuit);
        const std::int32_t model = dm->ModelByProductCode(technology, circuit, productId);
        // The selection holds 16-bit codes, and 65536 would be cut to 0. All four codes are tested
        // before the first is stored, so a failed lookup leaves the selection as it was.
        const auto fits = [](std::int32_t code) { return code > 0 && code <= 0xFFFF; };
        if (!fits(item) || !fits(circuit) || !fits(technology) || !fits(model))
            return false;
        SideSelection& selection = session_.State().Record.Selection.at(side);
        selection[selModel] = static_cast<std::uint16_t>(model);
        selection[selTechnology] = static_cast<std::uint16_t>(technology);
        selection[selCircuit] = static_cast<std::uint16_t>(circuit);
        return true;
    }
    return false;
}

// Needs the library that FindProductLibrary stored. Device errors become false, which the caller
// reports as a missing product.
bool ProductAccess::CreateSideProduct(int side, std::int32_t, std::int32_t,
                                      std::int32_t productId) {
    SideDeviceState& state = session_.Side(side);
    try {
        if (!state.Library)
            return false;
        ComPtr<IProducts> products;
        CheckHr(state.Library->get_Products(products.put()));
        if (!products)
            return false;
        LONG n = 0;
        CheckHr(products->get_Count(&n));
        if (n <= 0)
            return false;
        // The product number serves as a zero-based index, and one outside the list selects the
        // first entry: of three products, 2 picks the third and 5 the first.
        com::Variant index(LONG{productId >= 0 && productId < n ? productId : 0});
        ComPtr<IProduct> product;
        CheckHr(products->get_Item(&index, product.put()));
        ComPtr<IProduct2> product2 = product.As<IProduct2>();
        if (!product2)
            return false;
        state.Product = product2;
        return true;
    } catch (const DeviceFailure&) {
        return false;
    }
}

// Marks the side as refused, tells the user and drops the product; later transfers for the side
// then return without doing anything.
void ProductAccess::RefuseSide(int messageBase, int side) {
    session_.State().DeviceKind.at(side) = dkRefused;
    session_.ShowMessageCode(messageBase + side, mtWarning, mbSetOK);
    session_.Side(side).Product = nullptr;
}

// Reads one memory into its image and its parameters. An error is shown for this memory alone; the
// side stays in use and the caller goes on with the next one.
void ProductAccess::ReadProductMemory(int s, int m) {
    SideDeviceState& side = session_.Side(s);
    ProgramState& state = session_.State();
    try {
        IProduct2* product = side.Product.get();
        if (!product)
            return;
        IProgrammer2* programmer = Programmer();
        const std::string name = brovik::ControllerName(product);
        ComPtr<IMemory2> image = Full(product, fResistor);
        ReadInto(programmer, s, m, image);
        if (name == "KM7031") {
            const int circuit = session_.Circuit(s);
            // For these circuits, unless the side is trimmer-free, the image comes from the plain
            // Read and replaces the one just read with ReadEx.
            if (circuit != 5 && circuit != 6 && side.TrimmerFree == 0) {
                ComPtr<IMemory> read;
                CheckHr(programmer->Read(brovik::Ear(s), static_cast<SHORT>(m), read.put()));
                image = AsMemory2(read);
            }
            side.MemoryImages[m] = image;
            CheckHr(product->SetControllerMemoryEx(image.get()));
        } else {
            side.MemoryImages[m] = image;
            // Other controllers count as not valid here. Such a memory keeps its image but gets no
            // baselines and is not loaded into the product.
            const bool valid =
                (name == "KM7046" || name == "KM7049") && brovik::MemoryValid(image.get());
            if (valid) {
                if (m > highestValid_.at(s)) {
                    highestValid_.at(s) = m;
                    state.WorkingParameters[s][0][kHighestActiveSlot] = m;
                }
                CheckHr(product->SetControllerMemoryEx(image.get()));
                // Directly after reading, registers and burned state are taken as equal. The two
                // baselines are still separate copies, so replacing one leaves the other intact.
                side.BurnBaselines[m] = CopyOf(image.get());
                side.LiveBaselines[m] = CopyOf(side.BurnBaselines[m].get());
            }
        }
        // Has to follow the loading above, because the parameters are taken from the product and
        // not from the image.
        Transfer(s, m, false);
    } catch (const std::exception& e) {
        com::ClearErrorInfo();
        session_.Dialogs().Show(e.what(), mtWarning, mbSetOK);
    }
}

// Moves one memory's parameters into or out of the product; the array of memory 0 always goes
// along, since it holds values for the whole side. Errors are thrown to the caller.
void ProductAccess::Transfer(int side, int memory, bool intoProduct) {
    SideDeviceState& s = session_.Side(side);
    if (!s.Product)
        return;
    ProgramState& state = session_.State();
    brovik::TransferParameters(s.Product.get(), state.WorkingParameters.at(side).at(memory),
                               state.WorkingParameters.at(side)[0], s.ExtParameterMap,
                               !session_.Devices().ReadingProducts, intoProduct);
    // Taking parameters out changes the working set, so it is recorded for undo, except while an
    // undo or a screen load is itself the cause.
    if (!intoProduct && !session_.Devices().UndoInProgress && !state.ScreenLoading)
        session_.PushUndoSnapshot(side);
}

// The same transfer for callers that expect no exception: an error is shown and the call returns.
void ProductAccess::TransferProductParameters(int side, int memory, bool intoProduct) {
    try {
        Transfer(side, memory, intoProduct);
    } catch (const std::exception& e) {
        com::ClearErrorInfo();
        session_.Dialogs().Show(e.what(), mtWarning, mbSetOK);
    }
}

// Mode 0 writes live to the registers, mode 1 burns. Returns 0 when the write succeeded or there
// was nothing to do, and 1 when the side was given up.
std::uint16_t ProductAccess::WriteProductMemory(int mode, int s, int m) {
    ProgramState& state = session_.State();
    if (state.DeviceKind.at(s) == dkNone)
        return 0;
    if (mode != 0 && mode != 1)
        return 0;
    // Another stack may hold the box since the side was read.
    session_.Sdk().ReconnectSide(s);
    if (state.DeviceKind.at(s) == dkNone)
        return 1;
    SideDeviceState& side = session_.Side(s);
    // A retry calls this function again before the window is closed below, so the pairs of show
    // and close nest.
    session_.ShowWaitWindow();
    std::uint16_t status = 0;
    try {
        IProgrammer2* programmer = Programmer();
        IProduct2* product = side.Product.get();
        if (!product)
            throw DeviceFailure(E_POINTER, "The side has no product.");
        // The registers changed since the live baseline; with `onlyChanges` nothing is
        // written when none changed.
        const auto writeLive = [&](bool onlyChanges) {
            // A copy is passed because the product replaces the since-image with its log. Without
            // a baseline it stays empty and the registers are asked for without a comparison.
            ComPtr<IMemory2> since;
            if (side.LiveBaselines[m])
                since = CopyOf(side.LiveBaselines[m].get());
            const ComPtr<IMemory2> image = ControllerMemory(product, fRegisters, &since);
            if (onlyChanges && RequestCount(image.get()) == 0)
                return;
            // One failure is retried silently after a pause; the second goes to the catch below
            // and the user is asked.
            HRESULT hr = programmer->Write(brovik::Ear(s), static_cast<SHORT>(m), image.get());
            if (FAILED(hr)) {
                com::ClearErrorInfo();
                session_.PauseBeforeRetry();
                hr = programmer->Write(brovik::Ear(s), static_cast<SHORT>(m), image.get());
            }
            CheckHr(hr);
        };
        if (mode == 0) {
            writeLive(false);
            // Moved after the write has succeeded. After a failure the old baseline stands, so a
            // retry sends the same changes again.
            side.LiveBaselines[m] = ControllerMemory(product, fROM);
        } else {
            ComPtr<IMemory2> since;
            if (side.BurnBaselines[m])
                since = CopyOf(side.BurnBaselines[m].get());
            // Only these chips' images carry the flag; the others burn without it.
            const std::string name = brovik::ControllerName(product);
            const bool flagged = name == "KM7046" || name == "KM7049";
            // With 2 in the slot, memories 0 to 2 are valid and 3 is not.
            const bool valid = m <= state.WorkingParameters[s][0][kHighestActiveSlot];
            // A memory burned as not valid is not the running one: the chips refuse to load
            // its registers, so only its non-volatile copy is written.
            const ComPtr<IMemory2> image =
                ControllerMemory(product, flagged && !valid ? fROM : fROMandRegisters, &since);
            // ReadProductMemory tests this flag on the next read, and from it the highest memory
            // in use is found again.
            if (flagged)
                brovik::SetMemoryParameter(image.get(), "Valid", valid ? 1 : 0);
            CheckHr(programmer->Burn(brovik::Ear(s), static_cast<SHORT>(m), image.get(),
                                     VARIANT_FALSE));
            // The burn sends only what differs from the last burn. The product may have come
            // back to the burned state without a live write (another set, a copy, a cancelled
            // change): the registers then still play what was last written live, and the live
            // baseline moved to the burned state below would hide it from every later write.
            if ((!flagged || valid) && side.LiveBaselines[m])
                writeLive(true);
            // Both baselines restart from the burned state, so the next live write carries what
            // changed after this burn.
            side.BurnBaselines[m] = ControllerMemory(product, fROM);
            side.LiveBaselines[m] = CopyOf(side.BurnBaselines[m].get());
        }
    } catch (const std::exception&) {
        com::ClearErrorInfo();
        const int answer =
            session_.ShowMessageCode(kWriteFailed + s, mtConfirmation, mbSetRetryCancel);
        if (answer == mrRetry) {
            // Initialises the programmer again before the retry. Its outcome is ignored, because a
            // connection that is still down makes the retry fail and ask again.
            if (IProgrammer2* programmer = session_.Devices().BrovikProgrammer.get()) {
                ComPtr<IMemory> dropped;
                LONG result = 0;
                programmer->Init(brovik::Ear(s), dropped.put(), &result);
                com::ClearErrorInfo();
            }
            status = WriteProductMemory(mode, s, m);
        } else {
            // After Cancel the side goes on without a device, and further writes return at the top
            // without another question.
            state.DeviceKind.at(s) = dkNone;
            status = 1;
        }
    }
    session_.CloseWaitWindow();
    return status;
}

// With a device the active memory is written live. Without one its parameters are taken from the
// product instead, so the working set still follows the product.
void ProductAccess::WriteActiveMemoryLive(int side) {
    ProgramState& state = session_.State();
    const int active = std::clamp<int>(state.ActiveMemory.at(side), 0, kMemories - 1);
    if (state.DeviceKind.at(side) > 0) {
        WriteProductMemory(0, side, active);
        com::ClearErrorInfo();
    } else {
        TransferProductParameters(side, active, false);
    }
}

// Both answers are false without a product or after a failed query, so callers need no separate
// error path.
void ProductAccess::ReadProductTrimmerState(int side, bool& notField, bool& noTrimmerUse) {
    notField = false;
    noTrimmerUse = false;
    const SideDeviceState& s = session_.Side(side);
    if (!s.Product)
        return;
    try {
        std::tie(notField, noTrimmerUse) = brovik::TrimmerState(s.Product.get());
    } catch (const DeviceFailure&) {
        com::ClearErrorInfo();
        notField = false;
        noTrimmerUse = false;
    }
}

// Called for its effect on the side's SerialScratch; the text is dropped.
void ProductAccess::ReadSerialScratch(int side) {
    ReadSerialText(side);
}

std::string ProductAccess::ReadSerialText(int side) {
    SideDeviceState& s = session_.Side(side);
    if (!s.Product)
        throw DeviceFailure(E_POINTER, "The side has no product.");
    return brovik::ReadSerialText(s.Product.get(), Programmer(), side, s.SerialScratch);
}

std::string ProductAccess::PadTwoDigits(std::string text) {
    // The namespace qualifier is needed: without it the member would call itself.
    return corvane::PadTwoDigits(std::move(text));
}

void ProductAccess::SyncAutofitTargetLookup() {
    ProgramState& state = session_.State();
    const int side = state.CurrentSide;
    if (side != 0 && side != 1)
        return;
    const int view = state.MonauralView ? 1 : 0;
    // The two hooks may be unset, so they are tested before use.
    if (!AutofitToItems || !SetAutofitToKey || !state.FeatureSwitches[0])
        return;
    dataset::Dataset* items = AutofitToItems(view, side);
    if (!items || !items->Active())
        return;
    const int active = std::clamp<int>(state.ActiveMemory.at(side), 0, kMemories - 1);
    const std::int32_t code = state.WorkingParameters[side][active][kAutofitToSlot];
    // A code that is not in the list leaves the shown key as it is.
    if (items->Locate("itemcode", {dataset::Value(code)}))
        SetAutofitToKey(view, side, items->FieldByName("name").AsString());
}

// Returns an empty text when there is no product or the query fails, so comparisons with a
// controller name simply do not match.
std::string ProductAccess::ControllerName(int side) const {
    const SideDeviceState& s = session_.Side(side);
    if (!s.Product)
        return {};
    try {
        return brovik::ControllerName(s.Product.get());
    } catch (const DeviceFailure&) {
        com::ClearErrorInfo();
        return {};
    }
}

// Loads a stored image into the product and leaves the parameter arrays alone. A missing product,
// an index out of range or an empty image is passed over silently; a refusal by the product is
// shown.
void ProductAccess::GiveProductControllerMemory(int side, int memory) {
    SideDeviceState& s = session_.Side(side);
    if (!s.Product || memory < 0 || memory >= kMemories || !s.MemoryImages[memory])
        return;
    if (FAILED(s.Product->SetControllerMemoryEx(s.MemoryImages[memory].get())))
        session_.Dialogs().Show(com::TakeErrorDescription(), mtWarning, mbSetOK);
}

} // namespace corvane
