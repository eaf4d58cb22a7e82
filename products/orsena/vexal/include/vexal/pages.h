// The eleven device pages of an image: which field goes to which bits. Pages 0..6 come from
// the settings record, pages 11, 31, 47 and 63 from the device configuration. Building and
// decoding one page are exact inverses except where a field is coded lossily (fixed point,
// floating codes, battery and volume-range codes).
#pragma once

#include "vexal/records.h"

namespace vexal {

// Whether the channels carry a half-dB step beside their whole-dB gain codes.
enum class GainSteps { HalfDb, WholeDb };

// The page-table row of a page (0..10), or -1 when no builder knows the page.
int RowOfPage(int page);

// The 32 bytes of a page; all zero for a page no builder knows. The builders of pages 3 and
// 31 store the derived fields they use (FbcCode; BeepFlagA and BeepFlagB).
void BuildPage(int page, VexalSettings& settings, VexalDeviceConfig& config, GainSteps steps,
               PageImage& out);
// The inverse: replaces the fields the page covers and sets its row's RowDecoded flag; a page
// no builder knows changes nothing.
void DecodePage(int page, VexalSettings& settings, VexalDeviceConfig& config, GainSteps steps,
                const PageImage& in);

// Battery voltages of page 31 with the configuration's battery scale.
std::int64_t EncodeBatteryVoltage(const VexalDeviceConfig& config, double volts);
double DecodeBatteryVoltage(const VexalDeviceConfig& config, std::uint32_t code);
// The external volume-control range code of page 31 and its reading.
std::int64_t EncodeVolumeRange(std::int32_t rangeDb);
std::int32_t DecodeVolumeRange(std::uint32_t code);

} // namespace vexal
