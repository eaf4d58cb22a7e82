// TQuentaAFSModule: the class of MarlixAFSModule.
#include "modules/afs/afs_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

// Defines the COM class behind IQuentaAFSModule and the class table that names its class id,
// ProgID and library. Four LONG fields sit behind getters and range-checked setters. Copying and
// comparing live in the TFeatureModule base, which walks kProps and goes through the interface, so
// a field missing from kProps would be neither copied nor compared.
inline constexpr GUID LIBID_MarlixAFSModule = MakeGuid("{570905D9-41E5-5204-ABB6-A9A63E500E96}");

class TQuentaAFSModule final
    : public TFeatureModule<TProfileModule, TQuentaAFSModule, IQuentaAFSModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaAFSModule;
    static constexpr CLSID kClsid = CLSID_QuentaAFSModule;
    static constexpr LONG kComponentCode = CC_QUENTA_AFS;
    // With false, a differing base state answers EqualTo at once; the other module's type is
    // checked only when the inherited answer is true.
    static constexpr bool kTypeCheckAlways = false;
    // Copying follows this order and stops at the first failing setter, leaving the earlier
    // properties already written.
    static constexpr FeatureProp<IQuentaAFSModule> kProps[] = {
        FeatureProp<IQuentaAFSModule>::Long(&IQuentaAFSModule::get_HighFreq,
                                            &IQuentaAFSModule::put_HighFreq),
        FeatureProp<IQuentaAFSModule>::Long(&IQuentaAFSModule::get_LowFreq,
                                            &IQuentaAFSModule::put_LowFreq),
        FeatureProp<IQuentaAFSModule>::Long(&IQuentaAFSModule::get_Time,
                                            &IQuentaAFSModule::put_Time),
        FeatureProp<IQuentaAFSModule>::Long(&IQuentaAFSModule::get_ModeSelect,
                                            &IQuentaAFSModule::put_ModeSelect),
    };

    HRESULT get_HighFreq(LONG* out) override { return GetField(out, fHighFreq); }
    HRESULT put_HighFreq(LONG value) override {
        // Both bounds are accepted: 7874 is stored, while 7875 raises and leaves the field as it
        // was.
        return PutChecked(value, fHighFreq, MIN_HIGHFREQ, MAX_HIGHFREQ, OC_INVALID_HIGHFREQ);
    }
    HRESULT get_LowFreq(LONG* out) override { return GetField(out, fLowFreq); }
    HRESULT put_LowFreq(LONG value) override {
        return PutChecked(value, fLowFreq, MIN_LOWFREQ, MAX_LOWFREQ, OC_INVALID_LOWFREQ);
    }
    HRESULT get_Time(LONG* out) override { return GetField(out, fTime); }
    HRESULT put_Time(LONG value) override {
        return PutChecked(value, fTime, MIN_TIME, MAX_TIME, OC_INVALID_AFSTIME);
    }
    HRESULT get_ModeSelect(LONG* out) override { return GetField(out, fModeSelect); }
    HRESULT put_ModeSelect(LONG value) override {
        return PutChecked(value, fModeSelect, MIN_MODESEL, MAX_MODESEL, OC_INVALID_MODESELECT);
    }

private:
    // Initialisers bypass PutChecked, so each default must lie within its setter's bounds, or
    // copying a new module would fail in the destination's setter.
    LONG fHighFreq = 6500;
    LONG fLowFreq = 2500;
    LONG fTime = 12;
    LONG fModeSelect = 2;
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaAFSModule, &TQuentaAFSModule::CreateInstance,
                                    PROGID_QuentaAFSModule, LIBID_MarlixAFSModule),
    },
    {},
    nullptr,
    {{IQuentaAFSModule::iid, "IQuentaAFSModule"}},
    {LIBID_MarlixAFSModule, "1.0", "MarlixAFSModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
