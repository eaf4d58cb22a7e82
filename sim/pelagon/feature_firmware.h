// The feature firmware of the virtual Pelagon chip: a firmware table with the optional feature
// modules beside the framework and Quenta, the calibration table in the instrument's format,
// and the answers of the live feature commands (the directional weighting of the adaptive
// microphone and the feedback-suppression state per channel). Test and demo equipment.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pelagon/dsp_protocol.h"

namespace simpelagon {

// Firmware module ids of the features.
inline constexpr std::int32_t kFirmFDM = 0x400;
inline constexpr std::int32_t kFirmADM = 0x500;
inline constexpr std::int32_t kFirmINR = 0x600;
inline constexpr std::int32_t kFirmFBC = 0x700;
inline constexpr std::int32_t kFirmOC = 0x800;
inline constexpr std::int32_t kFirmMixedMode = 0x900;
inline constexpr std::int32_t kFirmAFS = 0xB00;

// StandardDsp with the seven feature modules (revision 1, update 1; the feedback canceller at
// update fbc_update).
DspConfig FeatureDsp(int channels = 32, int framework_revision = 1, int fbc_update = 1);

// One calibration item: its id and values (signed).
using CalItem = std::pair<int, Words>;

// The calibration table as the instrument stores it: [0x8000 | blocks, header, data, zeros],
// the header's bytes low byte first (its word count, then id and word count per item, then
// 251), the items with per_channel ids one signed byte a value, two to a word, the others one
// 16-bit word a value.
Words CalibrationTable(const std::vector<CalItem>& items,
                       const std::vector<int>& per_channel = {1, 2});

// The live commands' answers. The weighting w is a fraction of 2^19 (524288: omnidirectional).
void SetAdmWeighting(DspProtocol& dsp, std::int32_t w);
// One value per channel; read back twelve to a block.
void SetAfsSuppression(DspProtocol& dsp, const Words& per_channel);
// Whether the last of the freeze and release commands the chip received was a freeze.
bool AdmFrozen(const DspProtocol& dsp);

} // namespace simpelagon
