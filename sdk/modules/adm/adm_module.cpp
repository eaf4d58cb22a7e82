// TQuentaADMModule: the class of MarlixADMModule.
#include "modules/adm/adm_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

inline constexpr GUID LIBID_MarlixADMModule = MakeGuid("{FE056966-0C4D-5DEE-8165-C9BFFE2B2D4B}");

// The base template takes its settings from this class through the static members; the class
// itself adds one checked property and a fixed input mode.
class TQuentaADMModule final
    : public TFeatureModule<TInputModule, TQuentaADMModule, IQuentaADMModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaADMModule;
    static constexpr CLSID kClsid = CLSID_QuentaADMModule;
    static constexpr LONG kComponentCode = CC_QUENTA_ADM;
    static constexpr bool kTypeCheckAlways = false;
    static constexpr FeatureProp<IQuentaADMModule> kProps[] = {
        FeatureProp<IQuentaADMModule>::Long(&IQuentaADMModule::get_ADMOmniThresh,
                                            &IQuentaADMModule::put_ADMOmniThresh),
    };

    HRESULT get_ADMOmniThresh(LONG* out) override { return GetField(out, fADMOmniThresh); }
    HRESULT put_ADMOmniThresh(LONG value) override {
        // The limits and the error code for a value outside them are passed along with the field,
        // so the check and the store happen in one call.
        return PutChecked(value, fADMOmniThresh, MIN_OMNITHRESH, MAX_OMNITHRESH,
                          OC_INVALID_OMNITRESH);
    }

protected:
    LONG Get_InputMode() override { return IM_DUAL_MIC; }

private:
    // The default does not pass through PutChecked, so it must lie within the limits by itself.
    LONG fADMOmniThresh = DEFAULT_ADM_OT;
};

// Entries are positional: the empty braces and nullptr keep the interface list and library entry
// in their places.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaADMModule, &TQuentaADMModule::CreateInstance,
                                    PROGID_QuentaADMModule, LIBID_MarlixADMModule),
    },
    {},
    nullptr,
    {{IQuentaADMModule::iid, "IQuentaADMModule"}},
    {LIBID_MarlixADMModule, "1.0", "MarlixADMModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
