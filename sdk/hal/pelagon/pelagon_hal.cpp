// The COM classes of MarlixPelagonHal and the library's class table.
#include "hal/pelagon/pelagon_hal.h"

#include "com/module.h"
#include "hal/pelagon/pelagon_logic.h"

namespace marlix {
namespace {

// Puts the Pelagon interfaces on top of the generic HAL border. Calls run through Guard or Out, so
// errors raised by PelagonHalLogic leave as HRESULTs; further interfaces of a coclass come in
// through Interfaces.
template <class Derived, class... Interfaces>
class TPelagonHalBase
    : public TBaseHAL<Derived, PelagonHalLogic, Interfaces..., IPelagonHal, IPelagonHalHelper> {
    using Base = TBaseHAL<Derived, PelagonHalLogic, Interfaces..., IPelagonHal, IPelagonHalHelper>;

public:
    // The class id ends up in BaseHal, whose default IsCompatiblePSLGuid compares PSLs against it.
    TPelagonHalBase() : Base(Derived::kClsid) {}

    // Succeeds even when no session could be created. The object then exists without one, and a
    // session can still be set through put_CommSession.
    HRESULT FinalConstruct() {
        this->CreateSession();
        return S_OK;
    }

    // IPelagonHal
    HRESULT LoadDeviceConfig() override {
        return this->Guard([&] { this->DoLoadDeviceConfig(); });
    }
    HRESULT WhichChipID(LONG* out) override {
        return this->Out(out, [&] { return this->DoWhichChipID(); });
    }
    HRESULT WhichHybridID(LONG* out) override {
        return this->Out(out, [&] { return this->DoWhichHybridID(); });
    }
    HRESULT PreviewMDA(IByteList** out) override {
        // Detach hands the list's reference to the caller, who has to release it.
        return this->Out(out, [&] { return this->DoPreviewMDA().Detach(); });
    }

    // IPelagonHalHelper (GetFirmwareConfiguration is that of IBaseHalHelper)
    HRESULT SetCalTableVersion(LONG value) override {
        // The qualification is needed here and in the members below: the unqualified name would
        // find this COM method again instead of the logic's.
        PelagonHalLogic::SetCalTableVersion(value);
        return S_OK;
    }
    HRESULT SubmitQueue() override {
        return this->Guard([&] { PelagonHalLogic::SubmitQueue(); });
    }
    HRESULT GetSession(ITelvexSession** out) override {
        return this->Out(out, [&] { return PelagonHalLogic::GetSession().Detach(); });
    }
    HRESULT GetFirmwareVersion(LONG* out) override {
        return this->Out(out, [&] { return PelagonHalLogic::GetFirmwareVersion(); });
    }
};

class TPelagonHal : public TPelagonHalBase<TPelagonHal> {
public:
    static constexpr const char* kProgId = PROGID_PelagonHal;
    static constexpr CLSID kClsid = CLSID_PelagonHal;
};

// Differs from TPelagonHal in its identity, the extra IPelagonHal2 interface and the PSLs it
// accepts; the protocol logic is the same.
class TPelagonHal2 : public TPelagonHalBase<TPelagonHal2, IPelagonHal2> {
public:
    static constexpr const char* kProgId = PROGID_PelagonHal2;
    static constexpr CLSID kClsid = CLSID_PelagonHal2;

    HRESULT get_FirmwareVersion(LONG* out) override {
        return Out(out, [&] { return PelagonHalLogic::GetFirmwareVersion(); });
    }
    // It speaks the protocol of PelagonHal, so it takes that HAL's PSLs.
    bool IsCompatiblePSLGuid(const GUID& halGuid) const override {
        // The inherited test would compare with CLSID_PelagonHal2 and so turn away PSLs that name
        // PelagonHal.
        return halGuid == CLSID_PelagonHal;
    }
};

using com::module::ApartmentClass;

// A new coclass needs an entry with its class id, creator and ProgID here. IPelagonHalHelper is
// not among the listed interfaces, as it is internal.
const com::module::ClassTable classes{
    {
        ApartmentClass(CLSID_PelagonHal, &TPelagonHal::CreateInstance, PROGID_PelagonHal),
        ApartmentClass(CLSID_PelagonHal2, &TPelagonHal2::CreateInstance, PROGID_PelagonHal2),
    },
    {},
    nullptr,
    {
        {.iid = IPelagonHal::iid, .name = "IPelagonHal"},
        {.iid = IPelagonHal2::iid, .name = "IPelagonHal2"},
    }};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
