// TQuentaOCModule: the class of MarlixOCModule.
#include "modules/oc/oc_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

// Registers one COM class for output compression. Its four properties and their fields come from
// the TAttackReleaseModule template; the class adds the ids, the occurrences, the ratio bounds and
// the starting values. The class table links the class id with the factory function, prog id and
// library id.
inline constexpr GUID LIBID_MarlixOCModule = MakeGuid("{541AD65C-E638-5DBE-8559-DB948A167A90}");

class TQuentaOCModule final : public TAttackReleaseModule<TQuentaOCModule, IQuentaOCModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaOCModule;
    static constexpr CLSID kClsid = CLSID_QuentaOCModule;
    static constexpr LONG kComponentCode = CC_QUENTA_OC;
    // Each parameter has an occurrence of its own, so an error can tell which one was refused.
    static constexpr LONG kAttackOccurrence = OC_INVALID_OC_ATTACK;
    static constexpr LONG kReleaseOccurrence = OC_INVALID_OC_RELEASE;
    static constexpr LONG kKneePointOccurrence = OC_INVALID_OC_KNEEPOINT;
    static constexpr LONG kCompRatioOccurrence = OC_INVALID_OC_COMPRATIO;
    static constexpr float kMinRatio = MIN_COMPRATIO;
    static constexpr float kMaxRatio = MAX_COMPRATIO;

    // Attack and release start at 5 ms, the kneepoint at 65 dB and the ratio at 3.0.
    TQuentaOCModule() : TAttackReleaseModule(5, 5, 65, 3.0f) {}
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaOCModule, &TQuentaOCModule::CreateInstance,
                                    PROGID_QuentaOCModule, LIBID_MarlixOCModule),
    },
    {},
    nullptr,
    {{IQuentaOCModule::iid, "IQuentaOCModule"}},
    {LIBID_MarlixOCModule, "1.0", "MarlixOCModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
