/*
 * Finds out which device family answers on each side, opens the matching programmer, and passes
 * reading, writing and resetting on to the product, SDK and prediction helpers. ConnectDevices
 * starts the main path: Connect tries the Sonnik library or the Brovik programmer, sets a
 * DeviceKind for each side, and the helper for that kind then takes over. The steps share state_
 * for the parameters and choices and devices_ for the live COM objects. Wrappers around the Sonnik
 * functions record what that library has open and which ear it has read. ReleaseCoreWrapper lets
 * the device objects go before the core wrapper.
 */
#include "device_session.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <exception>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "core_wrapper.h"
#include "datamodule.h"
#include "localise.h"
#include "prediction.h"
#include "product_access.h"
#include "sdk_access.h"
#include "timing/clock.h"

namespace corvane {

int ProgramDialogs::Show(const std::string& text, int dlgType, unsigned buttons) {
    return ShowMessageDlg(text, dlgType, buttons);
}

HRESULT CoreBrovikFacade::Catalog(bool libraries, ComPtr<ICatalog>& out) {
    out = nullptr;
    // core_ is a function here, not a pointer: it is called for each catalogue request, so a
    // wrapper dropped in between is made anew by the session's callback.
    TCore2* wrapper = core_();
    if (!wrapper)
        return E_FAIL;
    ComPtr<ICore2> core;
    if (HRESULT hr = wrapper->Core(core); FAILED(hr))
        return hr;
    return libraries ? core->get_Libraries(out.put()) : core->get_Programmers(out.put());
}

// The shared last step of the Create functions. Success without an object becomes E_NOINTERFACE,
// so a caller can use the object after a success without a null test.
HRESULT CoreBrovikFacade::CreateEntry(ICatalog* catalog, com::Variant& index,
                                      ComPtr<IDispatch>& out) {
    ComPtr<ICatalogEntry> entry;
    if (HRESULT hr = catalog->get_Item(&index, entry.put()); FAILED(hr))
        return hr;
    if (HRESULT hr = entry->CreateObject(out.put()); FAILED(hr))
        return hr;
    return out ? S_OK : E_NOINTERFACE;
}

HRESULT CoreBrovikFacade::CreateProgrammer(const std::string& catalogName,
                                           ComPtr<IProgrammer2>& out) {
    // Emptied first, so that an early failure does not leave the caller with an older programmer.
    out = nullptr;
    ComPtr<ICatalog> catalog;
    if (HRESULT hr = Catalog(false, catalog); FAILED(hr))
        return hr;
    com::Variant index(catalogName.c_str());
    ComPtr<IDispatch> object;
    if (HRESULT hr = CreateEntry(catalog.get(), index, object); FAILED(hr))
        return hr;
    // The catalogue gives a plain IDispatch; the query for IProgrammer2 can still fail, and its
    // code is then the result.
    return object.As(out);
}

HRESULT CoreBrovikFacade::LibraryCount(LONG& count) {
    // Stays 0 when the catalogue cannot be had, so a loop up to the count does nothing even if the
    // result is ignored.
    count = 0;
    ComPtr<ICatalog> catalog;
    if (HRESULT hr = Catalog(true, catalog); FAILED(hr))
        return hr;
    return catalog->get_Count(&count);
}

HRESULT CoreBrovikFacade::CreateLibrary(LONG index, ComPtr<ILibrary2>& out) {
    out = nullptr;
    ComPtr<ICatalog> catalog;
    if (HRESULT hr = Catalog(true, catalog); FAILED(hr))
        return hr;
    // A numeric variant selects the entry by position, where CreateLibraryByName passes a string
    // to the same lookup.
    com::Variant item(static_cast<std::int32_t>(index));
    ComPtr<IDispatch> object;
    if (HRESULT hr = CreateEntry(catalog.get(), item, object); FAILED(hr))
        return hr;
    return object.As(out);
}

HRESULT CoreBrovikFacade::CreateLibraryByName(const std::string& name, ComPtr<ILibrary2>& out) {
    out = nullptr;
    ComPtr<ICatalog> catalog;
    if (HRESULT hr = Catalog(true, catalog); FAILED(hr))
        return hr;
    com::Variant item(name.c_str());
    ComPtr<IDispatch> object;
    if (HRESULT hr = CreateEntry(catalog.get(), item, object); FAILED(hr))
        return hr;
    return object.As(out);
}

namespace {

// Sonnik interface type of each fixed programmer choice 1-5 (5 goes to the device-support
// programmer and never reaches the library).
constexpr std::array<std::int16_t, 5> kChoiceSonnikType{0, 1, 3, 5, 99};
// The automatic search: these interface types in order; a hit becomes choice 1-4.
constexpr std::array<std::int16_t, 4> kSearchTypes{0, 1, 3, 5};
// Not a programmer of its own: Connect overwrites it with the choice that answered, 1 to 4 for the
// library or 5 for the device-support box.
constexpr int kChoiceAutomatic = 6;
constexpr int kChoiceVrlUsb = 5;

// Any choice other than 2 and 5 gives "VrlZapryx". That covers 1, 3 and 4 when Connect turns to
// this programmer for a side the library did not find.
const char* ProgrammerCatalogName(int choice) {
    return choice == 2 ? "VrlMicrocard" : choice == 5 ? "VrlUSB" : "VrlZapryx";
}

// The table counts from 0, so choice 4 reads entry 3 and gives type 5. A choice outside 1 to 5
// gives -1.
std::int16_t ChoiceSonnikType(int choice) {
    return choice >= 1 && choice <= 5 ? kChoiceSonnikType[choice - 1] : -1;
}

// Every item of a parameter list to its default value.
void ParametersToDefaults(IParameters* list) {
    // Works as far as it can: a null list is ignored, and an item whose default cannot be read
    // keeps its value. Error objects left by failed calls are for the caller to clear.
    LONG count = 0;
    if (!list || FAILED(list->get_Count(&count)))
        return;
    for (LONG i = 0; i < count; ++i) {
        com::Variant index(static_cast<std::int32_t>(i));
        ComPtr<IParameter> item;
        ComPtr<IParameter2> item2;
        LONG value = 0;
        if (SUCCEEDED(list->get_Item(&index, item.put())) && item && SUCCEEDED(item.As(item2)) &&
            SUCCEEDED(item2->get_DefaultValue(&value)))
            item->put_Value(value);
    }
}

} // namespace

DeviceSession::DeviceSession(ProgramState& state)
    : FittingSession(state), dialogs_(std::make_unique<ProgramDialogs>()),
      brovik_(std::make_unique<CoreBrovikFacade>([this] {
          // Runs on each catalogue request, so the wrapper appears on first need and again after
          // ReleaseCoreWrapper has dropped it.
          if (!core_)
              CreateCoreWrapper();
          return core_.get();
      })),
      prediction_(std::make_unique<QuentaPrediction>(*this)),
      products_(std::make_unique<ProductAccess>(*this)), sdk_(std::make_unique<SdkAccess>(*this)) {
    // Goes through the setter, so that the linked functions get the tracking wrappers as well.
    SetSonnikFunctions(LinkedSonnik());
    WireTargetsAndUndo();
}

DeviceSession::~DeviceSession() {
    // Done in the body while the members still exist, since ReleaseAll works through sdk_.
    ReleaseAll();
}

void DeviceSession::SetSonnikFunctions(SonnikFunctions functions) {
    // The library resets an ear's records when it opens and forgets that it was open when it
    // closes or changes interface. Whoever makes these calls, the session has to know: an
    // image it did not read from the instrument must never be loaded into it.
    // An entry the table lacks answers as a library without any interface would.
    auto fill = [](auto& entry) {
        if (!entry)
            entry = [](auto...) -> std::int16_t { return jvNoProgrammer; };
    };
    fill(functions.Initialize);
    fill(functions.Close);
    fill(functions.SetInterfaceType);
    fill(functions.SetRLChannel);
    fill(functions.SetPlatformId);
    fill(functions.Detect);
    fill(functions.Read);
    fill(functions.Load);
    fill(functions.GetParams);
    fill(functions.SetParams);
    fill(functions.GetConfig);
    fill(functions.SetConfig);
    fill(functions.SetActiveProgram);
    fill(functions.Mute);
    fill(functions.AudioOn);
    fill(functions.SetMicResponse);
    fill(functions.SetRecResponse);
    fill(functions.GetFRArray);
    fill(functions.AutoFit);
    // The wrappers go into this copy; each lambda keeps the plain function as `inner`, so no
    // wrapper ends up calling itself.
    SonnikFunctions f = functions;
    f.Initialize = [this, inner = functions.Initialize] {
        // Cleared before the call, so both ears count as not read even when opening fails.
        sonnikHeld_ = {false, false};
        const std::int16_t r = inner();
        sonnikOpen_ = r == 0;
        return r;
    };
    f.Close = [this, inner = functions.Close] {
        sonnikOpen_ = false;
        return inner();
    };
    f.SetInterfaceType = [this, inner = functions.SetInterfaceType](std::int16_t type) {
        // Setting the type already in use leaves the open flag alone; only a real change clears
        // it.
        if (type != sonnikType_) {
            sonnikOpen_ = false; // the library closes the open back-end first
            sonnikType_ = type;
        }
        return inner(type);
    };
    f.SetRLChannel = [this, inner = functions.SetRLChannel](std::int16_t channel) {
        const std::int16_t r = inner(channel);
        // After a failed switch no ear is known, so a later read is not credited to the ear chosen
        // before.
        sonnikEar_ = r == 0 ? channel : -1;
        return r;
    };
    f.Read = [this, inner = functions.Read](std::int16_t page) {
        const std::int16_t r = inner(page);
        // Only a successful read of all pages, with a known ear, marks that ear as held; reading a
        // single page is not enough.
        if (r == 0 && page == readAll && sonnikEar_ >= 0 && sonnikEar_ < kSides)
            sonnikHeld_[sonnikEar_] = true;
        return r;
    };
    sonnik_ = std::move(f);
    // A new table starts with nothing open, chosen or read. The type -1 differs from the real
    // types 0, 1, 3 and 5, so the first choice of any of them counts as a change.
    sonnikOpen_ = false;
    sonnikType_ = -1;
    sonnikEar_ = -1;
    sonnikHeld_ = {false, false};
}

int DeviceSession::Circuit(int side) const {
    return state_.Record.Selection.at(side).at(selCircuit);
}

std::string& DeviceSession::SerialNumber(int side) {
    return side == kSideLeft ? state_.SerialLeft : state_.SerialRight;
}

void DeviceSession::ShowWaitWindow() {
    if (ShowWaitHook)
        ShowWaitHook();
    PumpMessages();
}

void DeviceSession::CloseWaitWindow() {
    if (CloseWaitHook)
        CloseWaitHook();
    PumpMessages();
}

void DeviceSession::PumpMessages() {
    // With neither a hook nor a Qt application object nothing happens. Handlers that run from here
    // can call back into the session, which is why ConnectDevices keeps its connecting_ flag.
    if (PumpMessagesHook)
        PumpMessagesHook();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void DeviceSession::PauseBeforeRetry() {
    // Without the hook the thread sleeps for 2.5 seconds, and no messages run meanwhile.
    if (PauseOnTimer)
        PauseOnTimer();
    else
        timing::sleep_for(std::chrono::milliseconds(2500));
}

int DeviceSession::ShowMessageCode(int code, int dlgType, unsigned buttons) {
    return dialogs_->Show(MessageText(static_cast<std::uint16_t>(code)), dlgType, buttons);
}

void DeviceSession::PushUndoSnapshot(int side) {
    undo_.Push();
    if (PushUndoSnapshotHook)
        PushUndoSnapshotHook(side);
}

// ---------------------------------------------------------------------------------------------
// Per-side state

void DeviceSession::ReleaseSideMemories(int side) {
    // Drops the baselines and the control memory only; the memory images, the product and its
    // library stay until ReleaseAll.
    SideDeviceState& d = Side(side);
    for (auto& m : d.LiveBaselines)
        m = nullptr;
    for (auto& m : d.BurnBaselines)
        m = nullptr;
    d.ControlMemory = nullptr;
}

// Takes one of three ways. With a product loaded, the product is set to its defaults and read
// back; without one, the Sonnik circuit gets fixed slot values and the SDK circuit gets them from
// the prediction. Any other circuit without a product keeps its parameters.
void DeviceSession::ResetMemoriesToDefaults(int side, int first, int last) {
    // The range is cut to the memories there are, so -1 to 99 means all of them; a range that ends
    // before it starts skips the loops.
    first = std::max(first, 0);
    last = std::min(last, kMemories - 1);
    SideDeviceState& d = Side(side);
    SideParameters& working = state_.WorkingParameters.at(side);
    if (d.Product) {
        ComPtr<IParameters> ext;
        if (SUCCEEDED(d.Product->get_ExtParameters(ext.put())) && ext) {
            // Only the extended parameters named in the map are set, once for all memories; the
            // loop below repeats just the internal ones.
            for (std::uint8_t index : d.ExtParameterMap) {
                if (index == kNoExtendedParameter)
                    continue;
                com::Variant at(static_cast<std::int32_t>(index));
                ComPtr<IParameter> item;
                ComPtr<IParameter2> item2;
                LONG value = 0;
                if (SUCCEEDED(ext->get_Item(&at, item.put())) && item &&
                    SUCCEEDED(item.As(item2)) && SUCCEEDED(item2->get_DefaultValue(&value)))
                    item->put_Value(value);
            }
        }
        // The order inside the loop matters: the product gets its defaults first, so that both the
        // memory image and the slots taken from it afterwards reflect them.
        for (int m = first; m <= last; ++m) {
            ComPtr<IParameters> ints;
            if (SUCCEEDED(d.Product->get_IntParameters(ints.put())))
                ParametersToDefaults(ints.get());
            ComPtr<IMemory> image;
            ComPtr<IMemory2> image2;
            if (SUCCEEDED(
                    d.Product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put())) &&
                image && SUCCEEDED(image.As(image2)))
                d.MemoryImages[m] = image2;
            products_->TransferProductParameters(side, m, false);
        }
        // Failed calls were passed over above; the text they left must not turn up in the report
        // of a later error.
        com::ClearErrorInfo();
        state_.Record.Parameters.at(side) = working;
        return;
    }
    // The helpers called below work on the active memory, so it is moved through the range and put
    // back at the end.
    const std::int16_t entryMemory = state_.ActiveMemory.at(side);
    const int circuit = Circuit(side);
    if (circuit == kSonnikCircuit) {
        for (int m = first; m <= last; ++m) {
            state_.ActiveMemory[side] = static_cast<std::int16_t>(m);
            // Memory A keeps its target choice and the number of memories in use.
            const std::int32_t target = working[0][kAutofitToSlot];
            const std::int32_t highest = working[0][kHighestActiveSlot];
            working[m].fill(0);
            if (m == 0) {
                working[0][kAutofitToSlot] = target;
                working[0][kHighestActiveSlot] = highest;
            }
            working[m][26] = 2;
            working[m][0] = 1;
            state_.ScreenLoading = true;
            SlotsToSonnikBlock(side);
            state_.ScreenLoading = false;
        }
    } else if (circuit == kSdkCircuit) {
        // The predictions run once, ahead of the loop; PredictionToParameters then applies their
        // result to each memory while that memory is the active one.
        prediction_->PredictInsitu(side);
        prediction_->ApplyOpenVentToInsitu(side);
        prediction_->PredictFitting(side);
        Tdm* dm = Tdm::Instance();
        try {
            if (dm && !dm->tad_info_.Active())
                dm->OpenDataSet(dm->tad_info_); // the product information is read on demand
        } catch (const std::exception&) {
            // without it every memory takes the default input
        }
        for (int m = first; m <= last; ++m) {
            int input = 1;
            if (dm && dm->tad_info_.Active()) {
                const std::string text = dm->ProductInfoValue(side, "INPUT_" + std::to_string(m));
                try {
                    std::size_t used = 0;
                    const int value = std::stoi(text, &used);
                    // The text counts only if all of it is a number: "2" gives input 2, while for
                    // "2x" the conversion stops after one of two characters and input 1 stays.
                    if (used == text.size())
                        input = value;
                } catch (const std::exception&) {
                    // not a number: the default input
                }
            }
            working[m][3] = input;
            state_.ActiveMemory[side] = static_cast<std::int16_t>(m);
            prediction_->PredictionToParameters(side);
        }
    }
    state_.ActiveMemory[side] = entryMemory;
}

bool DeviceSession::SavedMemoryHasSettings(int side, int memory) const {
    // Only slots 0 to 25 are looked at, and only values above 0 count: a memory with nothing but
    // zeros or negative values there has no settings.
    const MemoryParameters& saved = state_.LastSavedParameters.at(side).at(memory);
    for (int slot = 0; slot <= 25; ++slot)
        if (saved[slot] > 0)
            return true;
    return false;
}

void DeviceSession::ReleaseAll() {
    // The SDK objects go first, then the products with their memories, and the programmer is
    // closed last. The pointer test covers a call made while there is no SDK helper.
    if (sdk_)
        sdk_->ReleaseAll();
    for (SideDeviceState& d : devices_.Sides) {
        d.Library = nullptr;
        d.Product = nullptr;
        d.ControlMemory = nullptr;
        for (auto& m : d.MemoryImages)
            m = nullptr;
        for (auto& m : d.LiveBaselines)
            m = nullptr;
        for (auto& m : d.BurnBaselines)
            m = nullptr;
    }
    devices_.DetectedChips = {};
    CloseBrovikProgrammer();
    devices_.ProgrammerOpen = false;
}

// ---------------------------------------------------------------------------------------------
// Programmer choice, connection and detection

void DeviceSession::ConnectDevices(int sides) {
    // The wait window and the pauses let messages run: a read started from one of them would
    // detect under the running one.
    if (connecting_ || sides < -1 || sides >= kSides)
        return;
    connecting_ = true;
    bool again = false;
    {
        // The destructor runs on each way out of the block, an exception included, so connecting_
        // cannot stay set. Refused sides become dkNone only here, because Connect still has to
        // tell the two apart.
        struct EndOfDetection {
            DeviceSession& s;
            ~EndOfDetection() {
                for (auto& kind : s.state_.DeviceKind)
                    if (kind == dkRefused)
                        kind = dkNone;
                s.devices_.DetectedChips = {};
                s.CloseWaitWindow();
                s.connecting_ = false;
            }
        } end{*this};
        again = Connect(sides);
    }
    // Acted on outside the block, when the flag is down again; a call from inside it would return
    // at once.
    if (again)
        ConnectDevices(sides);
}

// Returns true only when the user chose to retry after a detection that found nothing. A cancel
// and a finished detection both give false.
bool DeviceSession::Connect(int sides) {
    // A value of -1 means both sides and gives the range 0 to 1; side 1 alone gives 1 to 1.
    const int first = sides < 0 ? 0 : sides;
    const int last = sides < 0 ? kSides - 1 : sides;
    // Only the sides asked for lose their earlier result; the other one keeps its kind, its
    // restore copy and its memories.
    for (int s = first; s <= last; ++s) {
        state_.DeviceKind[s] = dkNone;
        ReadRestoreCopy[s].reset();
        Side(s).CommsUnlockCode = 0;
        ReleaseSideMemories(s);
    }
    // The search writes its own findings into ProgrammerChoice. The user's choice is put back
    // after a failure, so that a retry searches again instead of repeating the last attempt.
    const std::int32_t remembered = state_.ProgrammerChoice;
    for (;;) {
        ShowWaitWindow();
        devices_.ProgrammerOpen = false;
        // Passes false because the kinds of the sides concerned are already cleared and the other
        // side's must stay.
        DisconnectDevices(false);
        const std::int32_t choice = state_.ProgrammerChoice;
        if (choice == kChoiceAutomatic) {
            for (std::size_t k = 0; k < kSearchTypes.size() && !devices_.ProgrammerOpen; ++k) {
                sonnik_.Close();
                if (sonnik_.SetInterfaceType(kSearchTypes[k]) == 0 && sonnik_.Initialize() == 0) {
                    // A hit at index 3, interface type 5, becomes choice 4, which ChoiceSonnikType
                    // later turns back into 5.
                    state_.ProgrammerChoice = static_cast<std::int32_t>(k + 1);
                    devices_.ProgrammerOpen = true;
                }
            }
            if (!devices_.ProgrammerOpen) {
                // Set before the call, since OpenBrovikProgrammer takes the catalogue name from
                // this choice.
                state_.ProgrammerChoice = kChoiceVrlUsb;
                OpenBrovikProgrammer();
            }
        } else if (choice >= 1 && choice <= 4) {
            // For a fixed choice only the interface type is tested here; the library is opened
            // further down, once for each side.
            devices_.ProgrammerOpen = sonnik_.SetInterfaceType(ChoiceSonnikType(choice)) == 0;
        } else if (choice == kChoiceVrlUsb) {
            OpenBrovikProgrammer();
        }
        if (devices_.ProgrammerOpen)
            break;
        state_.ProgrammerChoice = remembered;
        if (ShowMessageCode(30, mtCustom, mbSetRetryCancel) != mrRetry)
            return false;
    }
    PumpMessages();

    if (state_.ProgrammerChoice == kChoiceVrlUsb) {
        for (int s = first; s <= last; ++s)
            DetectBrovikSide(s);
    } else {
        const std::int16_t type = ChoiceSonnikType(state_.ProgrammerChoice);
        // Each side then goes through its own type, channel, opening and detection, in that order.
        // A failure at any step leaves the side at dkNone, for the Brovik programmer to try.
        sonnik_.Close();
        for (int s = first; s <= last; ++s) {
            Sonnik_Detect_data detect{};
            detect.Platform_ID = -1;
            if (sonnik_.SetInterfaceType(type) == 0 &&
                sonnik_.SetRLChannel(static_cast<std::int16_t>(s)) == 0 &&
                sonnik_.Initialize() == 0 && sonnik_.Detect(&detect) == 0) {
                Side(s).SonnikInterfaceType = type;
                DetectSonnikSide(s);
            }
        }
        if (state_.DeviceKind[0] == dkNone || state_.DeviceKind[1] == dkNone) {
            // Opening this programmer disconnects the library. Sides it has already found keep
            // their kind and are not detected again.
            if (OpenBrovikProgrammer()) {
                for (int s = first; s <= last; ++s)
                    if (state_.DeviceKind[s] == dkNone)
                        DetectBrovikSide(s);
            } else {
                bool anySide = false;
                for (int s = first; s <= last; ++s)
                    anySide = anySide || state_.DeviceKind[s] != dkNone;
                // The sides the library found are read on; only a search that found nothing
                // at all asks again.
                if (!anySide) {
                    state_.ProgrammerChoice = remembered;
                    CloseWaitWindow();
                    // The retry is passed up instead of looping here, so that ConnectDevices
                    // finishes its clean-up before it starts over.
                    return ShowMessageCode(30, mtCustom, mbSetRetryCancel) == mrRetry;
                }
            }
        }
    }
    // Set-up and reading wait until the detection of all requested sides is over, as it may switch
    // from one programmer to the other.
    if (state_.DeviceKind[0] == dkMarlix || state_.DeviceKind[1] == dkMarlix)
        sdk_->SetUpQuentaSides(sides);
    for (int s = first; s <= last; ++s)
        if (state_.DeviceKind[s] == dkBrovik)
            products_->ReadProductSide(s);
    // Keeps the parameters as they stand right after reading; a refused side gets no copy, just
    // like an absent one.
    for (int s = first; s <= last; ++s)
        if (state_.DeviceKind[s] != dkNone && state_.DeviceKind[s] != dkRefused)
            ReadRestoreCopy[s] = state_.WorkingParameters[s];
    return false;
}

// Communication is closed before the HAL itself is released, then the library and the programmer
// follow. Callers about to open another connection pass false, so that kinds already detected
// survive.
void DeviceSession::DisconnectDevices(bool clearKinds) {
    if (sdk_->HasHal()) {
        sdk_->CloseHalComms();
        sdk_->ReleaseHal();
    }
    sonnik_.Close();
    CloseBrovikProgrammer();
    devices_.ProgrammerOpen = false;
    if (clearKinds)
        state_.DeviceKind = {dkNone, dkNone};
}

bool DeviceSession::OpenBrovikProgrammer(int) {
    // An earlier programmer is closed here, so after a failure BrovikProgrammer is empty and does
    // not still point to the old one.
    DisconnectDevices(false);
    ComPtr<IProgrammer2> programmer;
    bool opened = SUCCEEDED(brovik_->CreateProgrammer(
                      ProgrammerCatalogName(state_.ProgrammerChoice), programmer)) &&
                  programmer;
    if (opened) {
        // The first open of a box that was just released may fail: once more.
        opened =
            SUCCEEDED(programmer->Open(WindowHandle)) || SUCCEEDED(programmer->Open(WindowHandle));
        if (opened)
            devices_.BrovikProgrammer = programmer;
    }
    com::ClearErrorInfo(); // not reported: the caller asks the user
    devices_.ProgrammerOpen = opened;
    return opened;
}

void DeviceSession::DetectBrovikSide(int side) {
    IProgrammer2* programmer = devices_.BrovikProgrammer.get();
    if (!programmer)
        return;
    const EarConstants ear = side == 0 ? fLeft : fRight;
    ComPtr<IControllerInfo> chip;
    com::Bstr none = com::Bstr::Empty();
    ComPtr<IMemory> control;
    LONG result = 0;
    ComPtr<IControllerInfo> info;
    com::Bstr name;
    // The chain stops at the first failure and so fixes the order: chip, control memory,
    // controller information, name. The side counts as identified only if all of them succeed.
    const bool identified = SUCCEEDED(programmer->WhichChip(ear, none.get(), chip.put())) &&
                            SUCCEEDED(programmer->Init(ear, control.put(), &result)) && control &&
                            SUCCEEDED(control->get_ControllerInfo(info.put())) && info &&
                            SUCCEEDED(info->get_Name(name.put()));
    // Stored before the test, so a chip that was found is kept even when one of the later calls
    // failed.
    devices_.DetectedChips[side] = chip;
    if (!identified) {
        com::ClearErrorInfo(); // no instrument on the side
        return;
    }
    // The name settles the kind for every controller but this one, where HybridID decides: 0, 9
    // and 21 give dkMarlix, while 5, for example, gives dkBrovik.
    if (name.Utf8() != "KM7049") {
        state_.DeviceKind[side] = dkBrovik;
        return;
    }
    ComPtr<IParameters> parameters;
    ComPtr<IParameter> hybrid;
    com::Variant key("HybridID");
    LONG id = 0;
    if (FAILED(control->get_Parameters(parameters.put())) || !parameters ||
        FAILED(parameters->get_Item(&key, hybrid.put())) || !hybrid ||
        FAILED(hybrid->get_Value(&id))) {
        // Without a readable HybridID the kind is left as it was, dkNone during a connection,
        // instead of assuming one of the two.
        com::ClearErrorInfo();
        return;
    }
    state_.DeviceKind[side] = (id == 0 || id == 9 || id == 21) ? dkMarlix : dkBrovik;
}

void DeviceSession::ReleaseBrovikProgrammer() {
    // Only drops the reference; CloseBrovikProgrammer also calls Close on the programmer.
    devices_.BrovikProgrammer = nullptr;
}

void DeviceSession::CloseBrovikProgrammer() {
    // Does nothing when no programmer is held, so the release and disconnect paths can call it at
    // any time.
    if (devices_.BrovikProgrammer) {
        devices_.BrovikProgrammer->Close();
        com::ClearErrorInfo(); // a failed close is not reported, and the box is let go
        devices_.BrovikProgrammer = nullptr;
    }
}

bool DeviceSession::ReconnectSide(int side, bool) {
    return sdk_->ReconnectSide(side);
}

std::uint16_t DeviceSession::WriteProductMemory(int mode, int side, int memory, bool) {
    return products_->WriteProductMemory(mode, side, memory);
}

void DeviceSession::TransferProductParameters(int side, int memory, int direction) {
    // Only kToProduct writes to the product; any other direction value reads from it.
    products_->TransferProductParameters(side, memory, direction == kToProduct);
}

void DeviceSession::WriteQuentaProfiles(int side, int programAll) {
    sdk_->WriteQuentaProfiles(side, programAll != 0);
}

void DeviceSession::ReadProductTrimmerState(int side, std::int16_t& fieldProduct,
                                            std::int16_t& trimmerMode) {
    bool notField = false;
    bool noTrimmerUse = false;
    products_->ReadProductTrimmerState(side, notField, noTrimmerUse);
    // The outputs follow the two flags as they are: fieldProduct is 1 when the product is not a
    // field product, and trimmerMode is 1 when there is no trimmer use.
    fieldProduct = notField ? 1 : 0;
    trimmerMode = noTrimmerUse ? 1 : 0;
}

void DeviceSession::SetItemSortViews() {
    Tdm* dm = Tdm::Instance();
    // Without an open item table nothing changes: the sort values stay, and the noise reduction
    // settings at the end are not loaded either.
    if (!dm || !dm->tsitem_.Active())
        return;
    dataset::Dataset& items = dm->tsitem_;
    // The table is shared, so its index is remembered here and set again after the lookups.
    const std::string index = items.IndexFieldNames();
    items.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    // The key values must come in the order of the index fields: client, language, type, item.
    // Items 1 to 8 fill SortViews[0] to [7], and an item without a row gives 0.0.
    for (int item = 1; item <= 8; ++item)
        SortViews[item - 1] =
            items.FindKey({state_.DataSetNumber, state_.LanguageCode, itSortValue, item})
                ? items.FieldByName("SortView").AsFloat()
                : 0.0;
    items.SetIndexFieldNames(index);
    LoadNoiseReductionSettings(*dm, state_.DataSetNumber, QuentaScreens.NoiseReduction);
}

void DeviceSession::SyncAutofitTargetLookup() {
    products_->SyncAutofitTargetLookup();
}

void DeviceSession::ToggleMute(int side) {
    sdk_->ToggleMute(side);
}

std::string DeviceSession::ProductControllerName(int side) const {
    return products_->ControllerName(side);
}

void DeviceSession::GiveProductControllerMemory(int side, int memory) {
    products_->GiveProductControllerMemory(side, memory);
}

bool DeviceSession::SwitchToMemory(int side, int memory) {
    if (!devices_.BrovikProgrammer)
        return false;
    const HRESULT hr = devices_.BrovikProgrammer->SwitchToMemory(side == 0 ? fLeft : fRight,
                                                                 static_cast<SHORT>(memory));
    // A failed switch shows only in the return value; its error text is cleared, so that a later
    // failure does not report it.
    com::ClearErrorInfo();
    return SUCCEEDED(hr);
}

std::int16_t DeviceSession::ActiveMemory(int side) const {
    return state_.ActiveMemory.at(side);
}

void DeviceSession::ReleaseSdkDevice(int side) {
    sdk_->ReleaseDevice(side);
}

void DeviceSession::FreePrediction(int side) {
    prediction_->Free(side);
}

bool DeviceSession::HasHal() const {
    return sdk_->HasHal();
}

void DeviceSession::CloseHalComms() {
    sdk_->CloseHalComms();
}

void DeviceSession::ReleaseHal() {
    sdk_->ReleaseHal();
}

void DeviceSession::CreateCoreWrapper() {
    // Makes only the wrapper; the core object itself waits for the first call of Core.
    core_ = std::make_unique<TCore2>();
}

void DeviceSession::ReleaseCoreWrapper() {
    // The products, memories and programmer are let go while the core is still held, and only then
    // does the wrapper drop it. The next catalogue request makes a new wrapper.
    ReleaseAll();
    core_.reset();
}

} // namespace corvane
