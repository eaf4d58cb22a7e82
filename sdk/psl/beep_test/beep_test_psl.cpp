// TPelagonBeepTestModulePsl: a beep request of the device's beep-test module as one short
// command on the device's ear.
#include "psl/beep_test/beep_test_psl.h"

#include "core/model/comm_session.h"
#include "core/model/hal.h"
#include "hal/pelagon/pelagon_protocol.h"
#include "psl/framework/base_psl.h"
#include "psl/framework/psl_registration.h"

namespace marlix {
namespace {

// Turns a submission of the beep-test module into one short command on the device's ear. The
// parent must offer IBeepTestModule, since the beep count is read from it at each submission. The
// submission then goes from the device to its HAL and on to the session, and a missing link raises
// an error before anything is sent.
class TPelagonBeepTestModulePsl final
    : public TBasePSL<TPelagonBeepTestModulePsl, IPelagonBeepTestModulePsl> {
    using Base = TBasePSL<TPelagonBeepTestModulePsl, IPelagonBeepTestModulePsl>;

public:
    static constexpr const char* kProgId = PROGID_PelagonBeepTestModulePsl;
    LONG GetClassCode() override { return CC_PELAGON_BEEPTEST_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonBeepTestModulePsl; }
    GUID DoGetParentGuid() override { return CLSID_BeepTestModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    // The firmware id above is the framework's, so the subtype is what marks this as the beep
    // test.
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_BEEP_TEST; }

    void Set_Parent(IBaseModule* value) override {
        // Checked before the base class stores the value, so a refused parent, null included,
        // leaves the current one in place.
        if (!Supports<IBeepTestModule>(value))
            RaiseCOMError(CC_PELAGON_BEEPTEST_PSL, OC_INCOMPATIBLE_PARENT);
        Base::Set_Parent(value);
    }

    // Sent at once: a beep is a request to the instrument, not a setting to queue.
    void DoSubmitData() override {
        // The base class's checks come first and can stop the beep: a device without calibration
        // is refused although the command does not use it.
        Base::DoSubmitData();
        ComPtr<IBeepTestModule> module = QueryAs<IBeepTestModule>(fParent.get());
        if (!module)
            RaiseCOMError(CC_PELAGON_BEEPTEST_PSL, OC_INCOMPATIBLE_PARENT);
        LONG beeps = 0;
        CheckHr(module->get_NumBeeps(&beeps));
        LONG ear = 0;
        CheckHr(fDevice->get_Ear(&ear));
        ComPtr<IBaseHAL> hal;
        CheckHr(fDevice->get_HAL(hal.put()));
        if (!hal)
            RaiseCOMError(CC_PELAGON_BEEPTEST_PSL, OC_MISSING_HAL);
        ComPtr<IBaseCommSession> session;
        CheckHr(hal->get_CommSession(session.put()));
        // Reported under the HAL's class code, unlike the errors above, which carry this class's
        // own.
        if (!session)
            RaiseCOMError(CC_BASE_HAL, OC_INVALID_SESSION);
        LONG reply = 0;
        // The count sits above the low 8 bits, which hold the command number: 3 beeps give 3 * 256
        // + 122 = 890, and 0 leaves plain 122. The shift is done unsigned so that a large or
        // negative count does not shift a signed value.
        CheckHr(session->SendCommand(
            ear, static_cast<LONG>(static_cast<uint32_t>(beeps) << 8) | gcTestBeeps, &reply));
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(
            CLSID_PelagonBeepTestModulePsl, &TPelagonBeepTestModulePsl::CreateInstance,
            PROGID_PelagonBeepTestModulePsl, LIBID_MarlixPelagonBeepTestModulePsl),
    },
    {},
    nullptr,
    {{IPelagonBeepTestModulePsl::iid, "IPelagonBeepTestModulePsl"}},
    {LIBID_MarlixPelagonBeepTestModulePsl, "1.0", "MarlixPelagonBeepTestModulePsl"}};

} // namespace
} // namespace marlix

// Holds the same class id as the class table's entry.
static const CLSID kPslOrder[] = {CLSID_PelagonBeepTestModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
