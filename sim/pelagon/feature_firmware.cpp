/*
 * Builds the configuration and replies a DspProtocol serves for the feature modules. FeatureDsp
 * and CalibrationTable only make data for the caller to hand over, while the two Set functions
 * store replies in the protocol under fixed read numbers. AdmFrozen keeps no state and works from
 * the protocol's log.
 */
#include "pelagon/feature_firmware.h"

#include <algorithm>

namespace simpelagon {

namespace {

constexpr int kAdmReadWeight = 1069;
constexpr int kAdmFreeze = 2093;
constexpr int kAdmRelease = 3117;
constexpr int kReadBlock1 = 17405;
constexpr int kBlockStep = 512;
constexpr int kBlocks = 6;
constexpr int kWordsPerBlock = 12;

} // namespace

DspConfig FeatureDsp(int channels, int framework_revision, int fbc_update) {
    DspConfig c = StandardDsp(channels, framework_revision);
    for (std::int32_t id : {kFirmADM, kFirmFDM, kFirmMixedMode, kFirmOC, kFirmINR, kFirmAFS})
        c.modules.push_back({id, (1 << 8) | 1});
    c.modules.push_back({kFirmFBC, (1 << 8) | fbc_update});
    return c;
}

Words CalibrationTable(const std::vector<CalItem>& items, const std::vector<int>& per_channel) {
    std::vector<std::uint8_t> header{0};
    Words data;
    for (const auto& [id, values] : items) {
        const bool bytes =
            std::find(per_channel.begin(), per_channel.end(), id) != per_channel.end();
        const size_t before = data.size();
        if (bytes) {
            for (size_t i = 0; i < values.size(); i += 2) {
                const std::uint8_t lo = static_cast<std::uint8_t>(values[i]);
                const std::uint8_t hi =
                    i + 1 < values.size() ? static_cast<std::uint8_t>(values[i + 1]) : 0;
                // The values -1 and 2 become 0x02FF; an odd last value gets a zero high byte.
                data.push_back(lo | (hi << 8));
            }
        } else {
            for (std::int32_t v : values)
                data.push_back(static_cast<std::uint16_t>(v));
        }
        header.push_back(static_cast<std::uint8_t>(id));
        // Counts words, not values: five byte-sized values count 3.
        header.push_back(static_cast<std::uint8_t>(data.size() - before));
    }
    header.push_back(251);
    // Count, pairs and end mark make an even number of bytes, so the pairing below stays in range;
    // two items give 6 bytes, 3 words.
    header[0] = static_cast<std::uint8_t>(header.size() / 2);
    Words table{0};
    for (size_t i = 0; i < header.size(); i += 2)
        table.push_back(header[i] | (header[i + 1] << 8));
    table.insert(table.end(), data.begin(), data.end());
    // At least one zero follows the data: 15 words grow to 16, but 16 grow to 32.
    do
        table.push_back(0);
    while (table.size() % 16 != 0);
    table[0] = 0x8000 | static_cast<std::int32_t>(table.size() / 16);
    return table;
}

void SetAdmWeighting(DspProtocol& dsp, std::int32_t w) {
    dsp.set_reply(kAdmReadWeight, {w});
}

void SetAfsSuppression(DspProtocol& dsp, const Words& per_channel) {
    // Sets all six blocks, so no earlier reply stays behind: 32 channels leave four zeros in block
    // 2 and zeros after it.
    for (int t = 0; t < kBlocks; ++t) {
        Words block;
        for (int k = 0; k < kWordsPerBlock; ++k) {
            const size_t i = static_cast<size_t>(t * kWordsPerBlock + k);
            block.push_back(i < per_channel.size() ? per_channel[i] : 0);
        }
        dsp.set_reply(kReadBlock1 + kBlockStep * t, block);
    }
}

bool AdmFrozen(const DspProtocol& dsp) {
    bool frozen = false;
    // The log runs oldest first, so the last match decides; an empty log means not frozen.
    for (const DspLogEntry& e : dsp.log())
        if (!e.is_long && (e.number == kAdmFreeze || e.number == kAdmRelease))
            frozen = e.number == kAdmFreeze;
    return frozen;
}

} // namespace simpelagon
