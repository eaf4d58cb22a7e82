#include "device_session.h"

#include <QCoreApplication>

#include <chrono>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "core_wrapper.h"
#include "datamodule.h"
#include "localise.h"
#include "product_access.h"
#include "sdk_access.h"
#include "timing/clock.h"

namespace corvane {

int ProgramDialogs::Show(const std::string& text, int dlgType, unsigned buttons) {
    return ShowMessageDlg(text, dlgType, buttons);
}

HRESULT CoreBrovikFacade::CreateProgrammer(const std::string& catalogName,
                                           ComPtr<IProgrammer2>& out) {
    out = nullptr;
    TCore2* wrapper = core_();
    if (!wrapper)
        return E_FAIL;
    ComPtr<ICore2> core;
    HRESULT hr = wrapper->Core(core);
    if (FAILED(hr))
        return hr;
    ComPtr<ICatalog> catalog;
    if (FAILED(hr = core->get_Programmers(catalog.put())))
        return hr;
    ComPtr<ICatalogEntry> entry;
    com::Variant index(catalogName.c_str());
    if (FAILED(hr = catalog->get_Item(&index, entry.put())))
        return hr;
    ComPtr<IDispatch> object;
    if (FAILED(hr = entry->CreateObject(object.put())))
        return hr;
    if (!object)
        return E_NOINTERFACE;
    return object.As(out);
}

HRESULT CoreBrovikFacade::LibraryCount(LONG& count) {
    count = 0;
    TCore2* wrapper = core_();
    if (!wrapper)
        return E_FAIL;
    ComPtr<ICore2> core;
    HRESULT hr = wrapper->Core(core);
    if (FAILED(hr))
        return hr;
    ComPtr<ICatalog> catalog;
    if (FAILED(hr = core->get_Libraries(catalog.put())))
        return hr;
    return catalog->get_Count(&count);
}

HRESULT CoreBrovikFacade::CreateLibrary(LONG index, ComPtr<ILibrary2>& out) {
    out = nullptr;
    TCore2* wrapper = core_();
    if (!wrapper)
        return E_FAIL;
    ComPtr<ICore2> core;
    HRESULT hr = wrapper->Core(core);
    if (FAILED(hr))
        return hr;
    ComPtr<ICatalog> catalog;
    if (FAILED(hr = core->get_Libraries(catalog.put())))
        return hr;
    ComPtr<ICatalogEntry> entry;
    com::Variant item(static_cast<std::int32_t>(index));
    if (FAILED(hr = catalog->get_Item(&item, entry.put())))
        return hr;
    ComPtr<IDispatch> object;
    if (FAILED(hr = entry->CreateObject(object.put())))
        return hr;
    if (!object)
        return E_NOINTERFACE;
    return object.As(out);
}

DeviceSession::DeviceSession(ProgramState& state)
    : FittingSession(state), sonnik_(LinkedSonnik()), dialogs_(std::make_unique<ProgramDialogs>()),
      brovik_(std::make_unique<CoreBrovikFacade>([this] {
          if (!core_)
              CreateCoreWrapper();
          return core_.get();
      })),
      prediction_(std::make_unique<NoPrediction>()),
      products_(std::make_unique<ProductAccess>(*this)), sdk_(std::make_unique<SdkAccess>(*this)) {}

DeviceSession::~DeviceSession() {
    ReleaseAll();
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
    if (PumpMessagesHook)
        PumpMessagesHook();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void DeviceSession::PauseBeforeRetry() {
    if (PauseOnTimer)
        PauseOnTimer();
    else
        timing::sleep_for(std::chrono::milliseconds(2500));
}

int DeviceSession::ShowMessageCode(int code, int dlgType, unsigned buttons) {
    return dialogs_->Show(MessageText(static_cast<std::uint16_t>(code)), dlgType, buttons);
}

void DeviceSession::PushUndoSnapshot(int side) {
    if (PushUndoSnapshotHook)
        PushUndoSnapshotHook(side);
}

void DeviceSession::ReleaseSideMemories(int side) {
    SideDeviceState& d = Side(side);
    for (auto& m : d.LiveBaselines)
        m = nullptr;
    for (auto& m : d.BurnBaselines)
        m = nullptr;
    d.ControlMemory = nullptr;
}

void DeviceSession::ResetMemoriesToDefaults(int, int, int) {}

bool DeviceSession::SavedMemoryHasSettings(int side, int memory) const {
    const MemoryParameters& saved = state_.LastSavedParameters.at(side).at(memory);
    for (int slot = 0; slot <= 25; ++slot)
        if (saved[slot] > 0)
            return true;
    return false;
}

void DeviceSession::ReleaseAll() {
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
}

void DeviceSession::ConnectDevices(int) {}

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
    return false;
}

void DeviceSession::DetectBrovikSide(int) {}

void DeviceSession::ReleaseBrovikProgrammer() {
    devices_.BrovikProgrammer = nullptr;
}

void DeviceSession::CloseBrovikProgrammer() {
    if (devices_.BrovikProgrammer) {
        devices_.BrovikProgrammer->Close();
        com::ClearErrorInfo(); // a failed close is not reported
        devices_.BrovikProgrammer = nullptr;
    }
}

void DeviceSession::SelectSonnikEar(int side) {
    sonnik_.SetInterfaceType(Side(side).SonnikInterfaceType);
    sonnik_.SetRLChannel(static_cast<std::int16_t>(side));
}

void DeviceSession::DetectSonnikSide(int) {}
void DeviceSession::AcceptSonnikSide(int) {}
void DeviceSession::SonnikBlockToSlots(int) {}
void DeviceSession::SlotsToSonnikBlock(int) {}
void DeviceSession::TransferSonnikBlock(int side) {
    if (Circuit(side) == kSonnikCircuit)
        SlotsToSonnikBlock(side);
}
void DeviceSession::ReloadSonnikParameters(int side) {
    SonnikBlockToSlots(side);
}
void DeviceSession::ReloadSonnikScreens(int side) {
    if (ReloadSonnikControlsHook)
        ReloadSonnikControlsHook(side);
    SonnikBlockToSlots(side);
}
void DeviceSession::SelectSonnikProgram(int) {}
std::int16_t DeviceSession::SonnikAudioOn(int) {
    return 0;
}
void DeviceSession::InitSonnikSimulation(int) {}
void DeviceSession::SonnikAutofit(int, const std::array<std::array<double, 11>, 3>&, bool) {}
std::vector<std::pair<double, double>> DeviceSession::SonnikResponse(int, int) {
    return {};
}
std::array<std::vector<std::pair<double, double>>, 4> DeviceSession::SonnikInputOutput(int) {
    return {};
}
void DeviceSession::LoadTransducerResponses(int) {}
void DeviceSession::BuildSonnikValueTexts(int, int, int, int) {}
void DeviceSession::SendSonnikBlock(int) {}
void DeviceSession::Search(int, int, bool&) {}
void DeviceSession::ProbeSonnikSides(int, int, std::int16_t) {}

bool DeviceSession::ReconnectSide(int side, bool) {
    return sdk_->ReconnectSide(side);
}

std::uint16_t DeviceSession::WriteProductMemory(int mode, int side, int memory, bool) {
    return products_->WriteProductMemory(mode, side, memory);
}

void DeviceSession::TransferProductParameters(int side, int memory, int direction) {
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
    fieldProduct = notField ? 1 : 0;
    trimmerMode = noTrimmerUse ? 1 : 0;
}

void DeviceSession::SetItemSortViews() {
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

void DeviceSession::ComputeTargets(int) {}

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
    return products_->SwitchToMemory(side, memory);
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
    core_ = std::make_unique<TCore2>();
}

void DeviceSession::ReleaseCoreWrapper() {
    ReleaseAll();
    core_.reset();
}

} // namespace corvane
