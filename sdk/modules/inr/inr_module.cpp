// TMarlixINRModule: the class of MarlixINRModule.
#include "modules/inr/inr_module.h"

#include "com/module.h"
#include "modules/feature_base/feature_module.h"

namespace marlix {
namespace {

// Registers one COM class for a feature block with attack, release, kneepoint and ratio. The class
// itself holds only constants and starting values; the fields and property methods come from the
// TAttackReleaseModule template, which takes the class as a parameter and can therefore read those
// constants at compile time. The class table then ties the class id, prog id, factory function and
// library id together.
inline constexpr GUID LIBID_MarlixINRModule = MakeGuid("{CDFE1136-5CF4-5851-AC59-676016CD26CB}");

class TMarlixINRModule final : public TAttackReleaseModule<TMarlixINRModule, IQuentaINRModule> {
public:
    static constexpr const char* kProgId = PROGID_QuentaINRModule;
    static constexpr CLSID kClsid = CLSID_QuentaINRModule;
    static constexpr LONG kComponentCode = CC_QUENTA_INR;
    static constexpr LONG kAttackOccurrence = OC_INVALID_INR_ATTACK;
    static constexpr LONG kReleaseOccurrence = OC_INVALID_INR_RELEASE;
    static constexpr LONG kKneePointOccurrence = OC_INVALID_INR_KNEEPOINT;
    static constexpr LONG kCompRatioOccurrence = OC_INVALID_INR_COMPRATIO;
    static constexpr float kMinRatio = MIN_EXPRATIO;
    static constexpr float kMaxRatio = MAX_EXPRATIO;

    // The values go by position, and the first three are plain numbers, so swapping two of them
    // would still compile.
    TMarlixINRModule() : TAttackReleaseModule(DEFAULT_ATT, DEFAULT_REL, DEFAULT_KNEE, 0.7f) {}
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_QuentaINRModule, &TMarlixINRModule::CreateInstance,
                                    PROGID_QuentaINRModule, LIBID_MarlixINRModule),
    },
    {},
    nullptr,
    {{IQuentaINRModule::iid, "IQuentaINRModule"}},
    {LIBID_MarlixINRModule, "1.0", "MarlixINRModule"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
