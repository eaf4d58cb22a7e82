// TPelagonOcModulePsl: the OC module as command 127 and record 15.
#include "psl/oc/oc_psl.h"

#include <algorithm>

#include "modules/oc/oc_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// Supplies the identifiers and the ratio's encoding; the attack and release handling is left to
// the base template, which takes the constants below from this class.
class TPelagonOcModulePsl final
    : public TAttackReleasePsl<TPelagonOcModulePsl, IPelagonOcModulePsl, IQuentaOCModule> {
public:
    static constexpr const char* kProgId = PROGID_PelagonOcModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonOcModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaOCModule;
    static constexpr LONG kClassCode = CC_OC_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_CTM;
    static constexpr LONG kRecordId = PELAGON_RECORD_OCMODULE;
    static constexpr LONG kCommand = gcOCConfig;
    static constexpr LONG kRecordItems = 3;
    static constexpr LONG kRatioScale = 10;

    // 1 - 1 / ratio, a fraction of 2^19 in 19 bits.
    LONG getWord5_Ratio(float ratio) override {
        // A ratio of 1 gives 0, 2 gives 262144 and 10 gives 471859.2 before rounding. Very large
        // ratios round up to 524288, which needs a twentieth bit, so the cap comes after the
        // rounding. The explicit LONG gives both arguments of min one type, whatever the rounding
        // returns.
        return std::min<LONG>(StandardRound((1.0 - 1.0 / ratio) * 524288.0), 524287);
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonOcModulePsl, &TPelagonOcModulePsl::CreateInstance,
                                    PROGID_PelagonOcModulePsl, LIBID_MarlixPelagonOcModulePsl),
    },
    {},
    nullptr,
    {{IPelagonOcModulePsl::iid, "IPelagonOcModulePsl"}},
    {LIBID_MarlixPelagonOcModulePsl, "1.0", "MarlixPelagonOcModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonOcModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
