// TPelagonMmModulePsl: the MM module as command 111 and record 10; a mixed input is heard
// through the gain the instrument adds for the telecoil's sensitivity.
#include "psl/mm/mm_psl.h"

#include <algorithm>
#include <cmath>

#include "modules/feature_base/feature_module.h"
#include "modules/mm/mm_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// The module's single value, its scale, travels in two forms: the record keeps it as it is, so
// that it can be read back, while the command carries a gain derived from it and the telecoil's
// sensitivity.
class TPelagonMmModulePsl final
    : public TPelagonFeaturePsl<TPelagonModuleControlBaseProfilePsl, TPelagonMmModulePsl,
                                IPelagonMmModulePsl, IQuentaMMModule> {
public:
    static constexpr const char* kProgId = PROGID_PelagonMmModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonMmModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaMMModule;
    static constexpr LONG kClassCode = CC_MM_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_MIXMODE;
    static constexpr LONG kRecordId = PELAGON_RECORD_MMMODULE;
    static constexpr LONG kCommand = gcMixedMode;
    // Matches the one item that Record returns and Unpack reads; the three change together.
    static constexpr LONG kRecordItems = 1;

    // The microphone's linear gain against the telecoil, a fraction of 2^19 in 19 bits.
    LONG getWord2_MicGain(IQuentaMMModule& m) {
        // The difference is in decibels: a scale 20 below the sensitivity gives 0.1, or 52428.8
        // before rounding. Equal values give 1.0 = 524288, one more than 19 bits hold, hence the
        // cap at 524287.
        const double gain = std::pow(10.0, (Scale(m) - getTelecoilSensitivity()) / 20.0);
        return StandardRound(std::min(gain * 524288.0, 524287.0));
    }
    LONG getGainAdjustAmount() override { return getTelecoilSensitivity(); }

protected:
    void AppendWords(IQuentaMMModule& m, std::vector<LONG>& words) override {
        // A scale above the sensitivity would need a gain over 1, which the fraction cannot
        // express; equality is allowed and meets the cap.
        if (Scale(m) > getTelecoilSensitivity())
            RaiseCOMError(CC_MM_PSL, OC_INVALID_MMSCALE, {MIN_MMSCALE, MAX_MMSCALE});
        words.push_back(getWord2_MicGain(m));
    }
    void AfterWords(IQuentaMMModule& /*m*/) override { doGainAdjust(); }
    // The mask stores a negative scale as an unsigned word, -40 as 0xFFD8, and the int16_t cast in
    // Unpack turns it back into -40.
    std::vector<LONG> Record(IQuentaMMModule& m) override { return {Scale(m) & 0xFFFF}; }
    void Unpack(IQuentaMMModule& m, const std::vector<LONG>& items) override {
        CheckHr(m.put_MixedModeScale(static_cast<int16_t>(items[0] & 0xFFFF)));
    }

private:
    static LONG Scale(IQuentaMMModule& m) {
        return ReadLong(m, &IQuentaMMModule::get_MixedModeScale);
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonMmModulePsl, &TPelagonMmModulePsl::CreateInstance,
                                    PROGID_PelagonMmModulePsl, LIBID_MarlixPelagonMmModulePsl),
    },
    {},
    nullptr,
    {{IPelagonMmModulePsl::iid, "IPelagonMmModulePsl"}},
    {LIBID_MarlixPelagonMmModulePsl, "1.0", "MarlixPelagonMmModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonMmModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
