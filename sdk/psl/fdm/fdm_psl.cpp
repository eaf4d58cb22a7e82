// TPelagonFdmModulePsl: the FDM module as command 79 and record 9.
#include "psl/fdm/fdm_psl.h"

#include "modules/fdm/fdm_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// Uses the polar pattern in two forms: the command carries a microphone weight derived from it,
// while the record stores the pattern number itself, which Unpack can put back into the module
// unchanged. Both paths read the pattern from the module when called, and no copy is kept here.
// The other words appended to the command come from inherited helpers.
class TPelagonFdmModulePsl final
    : public TDirectionalMicPsl<TPelagonFdmModulePsl, IPelagonFdmModulePsl, IQuentaFDMModule> {
public:
    static constexpr const char* kProgId = PROGID_PelagonFdmModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonFdmModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaFDMModule;
    static constexpr LONG kClassCode = CC_FDM_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_FDM;
    static constexpr LONG kRecordId = PELAGON_RECORD_FDMMODULE;
    static constexpr LONG kCommand = gcFDMConfig;
    static constexpr LONG kRecordItems = 1;

    LONG getWord4_MicMatching() { return getMicMatchLinearGain(); }
    // The rear microphone's weight, a fraction of 2^19, by polar pattern.
    LONG getWord5_DirMicWeight(IQuentaFDMModule& m) {
        // With 2^19 = 524288 the weights are 262144 = 1/2, 131072 = 1/4 and 196608 = 3/8; any
        // other pattern gives a weight of 0.
        switch (Pattern(m)) {
        case 2:
            return 262144;
        case 3:
            return 131072;
        case 4:
            return 196608;
        default:
            return 0;
        }
    }

protected:
    void AppendWords(IQuentaFDMModule& m, std::vector<LONG>& words) override {
        // The order of these calls is the order of words 2 to 5 in the command, so a word added
        // between them would shift the rest.
        words.push_back(getWord2_Omniscale());
        words.push_back(getWord3_BDIntFeedbackGain());
        words.push_back(getWord4_MicMatching());
        words.push_back(getWord5_DirMicWeight(m));
    }
    std::vector<LONG> Record(IQuentaFDMModule& m) override { return {Pattern(m)}; }
    void Unpack(IQuentaFDMModule& m, const std::vector<LONG>& items) override {
        // Needs the one item that kRecordItems declares, as the index is not checked here. Record
        // writes the same item, so pattern 3 comes back as 3.
        CheckHr(m.put_PolarPattern(items[0]));
    }

private:
    static LONG Pattern(IQuentaFDMModule& m) {
        return ReadLong(m, &IQuentaFDMModule::get_PolarPattern);
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonFdmModulePsl,
                                    &TPelagonFdmModulePsl::CreateInstance,
                                    PROGID_PelagonFdmModulePsl, LIBID_MarlixPelagonFdmModulePsl),
    },
    {},
    nullptr,
    {{IPelagonFdmModulePsl::iid, "IPelagonFdmModulePsl"}},
    {LIBID_MarlixPelagonFdmModulePsl, "1.0", "MarlixPelagonFdmModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonFdmModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
