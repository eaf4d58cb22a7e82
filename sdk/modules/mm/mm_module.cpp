// TQuentaMMModule: the class of MarlixMMModule.
#include "modules/mm/mm_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

// Registers one COM class, an input module that adds a single LONG property to what it inherits.
// The get and put methods hand the field to the inherited GetField and PutChecked, and kProps
// names the same pair of methods for the shared feature base. The class table ties the class id to
// the factory function, prog id and library id.
inline constexpr GUID LIBID_MarlixMMModule = MakeGuid("{B61C7BC4-530D-59C1-BE93-58E129A15052}");

class TQuentaMMModule final
    : public TFeatureModule<TInputModule, TQuentaMMModule, IQuentaMMModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaMMModule;
    static constexpr CLSID kClsid = CLSID_QuentaMMModule;
    static constexpr LONG kComponentCode = CC_QUENTA_MM;
    static constexpr bool kTypeCheckAlways = true;
    // Each entry pairs the get and put of one property, so both pointers must belong to the same
    // one.
    static constexpr FeatureProp<IQuentaMMModule> kProps[] = {
        FeatureProp<IQuentaMMModule>::Long(&IQuentaMMModule::get_MixedModeScale,
                                           &IQuentaMMModule::put_MixedModeScale),
    };

    HRESULT get_MixedModeScale(LONG* out) override { return GetField(out, fMixedModeScale); }
    HRESULT put_MixedModeScale(LONG value) override {
        // The bounds and the occurrence for a refused value are passed along with the field, so
        // the method has no check of its own.
        return PutChecked(value, fMixedModeScale, MIN_MMSCALE, MAX_MMSCALE, OC_INVALID_MMSCALE);
    }

protected:
    // The input mode is fixed by the type of module and does not depend on the scale.
    LONG Get_InputMode() override { return IM_TCOIL_FRONT; }

private:
    LONG fMixedModeScale = DEFAULT_MM_SCALE;
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaMMModule, &TQuentaMMModule::CreateInstance,
                                    PROGID_QuentaMMModule, LIBID_MarlixMMModule),
    },
    {},
    nullptr,
    {{IQuentaMMModule::iid, "IQuentaMMModule"}},
    {LIBID_MarlixMMModule, "1.0", "MarlixMMModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
