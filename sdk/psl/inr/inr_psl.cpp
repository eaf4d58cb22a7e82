// TPelagonInrModulePsl: the INR module as command 63 and record 14.
#include "psl/inr/inr_psl.h"

#include <algorithm>

#include "modules/inr/inr_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// Describes the INR module to the shared template TAttackReleasePsl, which carries the submit and
// record work. The class names itself as template argument, so the base can take the ids and
// counts below at compile time, and it overrides one virtual for the ratio word.
class TPelagonInrModulePsl final
    : public TAttackReleasePsl<TPelagonInrModulePsl, IPelagonInrModulePsl, IQuentaINRModule> {
public:
    static constexpr const char* kProgId = PROGID_PelagonInrModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonInrModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaINRModule;
    static constexpr LONG kClassCode = CC_INR_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_INR;
    static constexpr LONG kRecordId = PELAGON_RECORD_INRMODULE;
    static constexpr LONG kCommand = gcINRConfig;
    static constexpr LONG kRecordItems = 3;
    static constexpr LONG kRatioScale = 100;

    // The expansion ratio (at most 1) as 1 / ratio - 1 in units of 2^-17, in 19 bits.
    LONG getWord5_Ratio(float ratio) override {
        // A ratio of 1 gives 0 and 0.5 gives 131072. At 0.2 the product reaches 524288, one more
        // than 19 bits hold, so the minimum brings it to 524287. The limit works upwards only.
        return std::min<LONG>(StandardRound((1.0 / ratio - 1.0) * 131072.0), 524287);
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonInrModulePsl,
                                    &TPelagonInrModulePsl::CreateInstance,
                                    PROGID_PelagonInrModulePsl, LIBID_MarlixPelagonInrModulePsl),
    },
    {},
    nullptr,
    {{IPelagonInrModulePsl::iid, "IPelagonInrModulePsl"}},
    {LIBID_MarlixPelagonInrModulePsl, "1.0", "MarlixPelagonInrModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonInrModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
