// TQuentaFBCModule: the class of MarlixFBCModule.
#include "modules/fbc/fbc_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

// Defines a COM class that adds no property to its profile-module base, so copying and comparing
// it amount to the inherited work plus a check for IQuentaFBCModule.
inline constexpr GUID LIBID_MarlixFBCModule = MakeGuid("{B911572E-02B6-580B-80D2-EF2A79F54D03}");

class TQuentaFBCModule final
    : public TFeatureModule<TProfileModule, TQuentaFBCModule, IQuentaFBCModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaFBCModule;
    static constexpr CLSID kClsid = CLSID_QuentaFBCModule;
    static constexpr LONG kComponentCode = CC_QUENTA_FBC;
    // Comparing with another kind of module raises even when the inherited answer is already
    // false.
    static constexpr bool kTypeCheckAlways = true;
    // An empty span, since C++ has no zero-length arrays; the base's copy and compare loops then
    // run zero times.
    static constexpr std::span<const FeatureProp<IQuentaFBCModule>> kProps{};
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaFBCModule, &TQuentaFBCModule::CreateInstance,
                                    PROGID_QuentaFBCModule, LIBID_MarlixFBCModule),
    },
    {},
    nullptr,
    {{IQuentaFBCModule::iid, "IQuentaFBCModule"}},
    {LIBID_MarlixFBCModule, "1.0", "MarlixFBCModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
