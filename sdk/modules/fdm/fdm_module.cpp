// TQuentaFDMModule: the class of MarlixFDMModule.
#include "modules/fdm/fdm_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

// Defines the COM class for an input module with one range-checked property, and the class table
// that names it. TInputModule supplies the input side, and the TFeatureModule base copies and
// compares the property through kProps.
inline constexpr GUID LIBID_MarlixFDMModule = MakeGuid("{FD3C08DE-4EE9-57DA-93B5-C462C5BE2B08}");

class TQuentaFDMModule final
    : public TFeatureModule<TInputModule, TQuentaFDMModule, IQuentaFDMModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaFDMModule;
    static constexpr CLSID kClsid = CLSID_QuentaFDMModule;
    static constexpr LONG kComponentCode = CC_QUENTA_FDM;
    static constexpr bool kTypeCheckAlways = true;
    static constexpr FeatureProp<IQuentaFDMModule> kProps[] = {
        FeatureProp<IQuentaFDMModule>::Long(&IQuentaFDMModule::get_PolarPattern,
                                            &IQuentaFDMModule::put_PolarPattern),
    };

    HRESULT get_PolarPattern(LONG* out) override { return GetField(out, fPolarPattern); }
    HRESULT put_PolarPattern(LONG value) override {
        // Accepts 1, 2, 3 and 4; 0 or 5 raises with both bounds and keeps the old pattern.
        return PutChecked(value, fPolarPattern, MIN_POLPAT, MAX_POLPAT, OC_INVALID_POLARPAT);
    }

protected:
    // The mode is fixed by the class and held in no field, so kProps has no entry for it.
    LONG Get_InputMode() override { return IM_DUAL_MIC; }

private:
    // The default, 4, is also the upper bound.
    LONG fPolarPattern = DEFAULT_FDM_POLAR;
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaFDMModule, &TQuentaFDMModule::CreateInstance,
                                    PROGID_QuentaFDMModule, LIBID_MarlixFDMModule),
    },
    {},
    nullptr,
    {{IQuentaFDMModule::iid, "IQuentaFDMModule"}},
    {LIBID_MarlixFDMModule, "1.0", "MarlixFDMModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
