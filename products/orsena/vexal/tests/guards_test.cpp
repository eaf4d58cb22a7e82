// The layer's guards and the ends of its ranges: operations on a layer without a core, scratch
// maxima at the top of LONG, and the filter-bank smoothing at the last band.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "incore.h"
#include "testing/errors.h"
#include "vexal/vexal.h"

namespace {

using namespace vexal;
using testsupport::Fails;
using testsupport::Failure;

const Failure kOk{S_OK, "(succeeded)"};
const Failure kNotInitialised{0x800405E9u,
                              "The VEXAL must be initialized before that method may be used. "
                              "[VEXAL]"};

// Every memory, request and scratch operation of a layer whose Initialise never succeeded
// fails with the not-initialised row, so that the PAL, which hands back the result of
// AddScratchPage(14) and not Initialise's, cannot come up without a core.
TEST(VexalBeforeInitialise, EveryMemoryOperationGivesTheNotInitialisedRow) {
    Vexal v;
    const std::int32_t pages[8] = {12, 13, 28, 29, 44, 45, 60, 61};
    std::vector<std::uint8_t> data(64, 1);
    VexalSettings s;
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"AddScratchPage", [&] { return v.AddScratchPage(14); }},
        {"SetupRows",
         [&] {
             return v.SetupRows({1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1}, 0, 2);
         }},
        {"InitScratch", [&] { return v.InitScratch(64, 8, pages); }},
        {"ScratchArrayToMemory",
         [&] {
             ComPtr<IMemory> m;
             return v.ScratchArrayToMemory(64, data.data(), m.put());
         }},
        {"MemoryToScratchArray",
         [&] {
             LONG actual = 0;
             return v.MemoryToScratchArray(nullptr, 64, data.data(), &actual);
         }},
        {"ScratchArrayToMemorySafe",
         [&] {
             ComPtr<IMemory> m;
             return v.ScratchArrayToMemorySafe(nullptr, -1, m.put());
         }},
        {"MemoryToScratchArraySafe",
         [&] {
             SAFEARRAY* out = nullptr;
             return v.MemoryToScratchArraySafe(nullptr, 64, &out);
         }},
        {"PageChanged",
         [&] {
             bool changed = true;
             return v.PageChanged(0, 0, data.data(), 32, nullptr, nullptr, 256, &changed);
         }},
        {"DecodeRequests", [&] { return v.DecodeRequests(nullptr, &s); }},
        {"GetFull",
         [&] {
             ComPtr<IMemory> m;
             return v.GetFull(fResistor, m.put());
         }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(Fails(call()), kNotInitialised) << name;
    // nothing was taken over
    EXPECT_EQ(v.DeviceConfig()->SamplingSelect, 1);
    EXPECT_EQ(v.DeviceConfig()->DeviceValue, 0);
}

class VexalScratchArrays : public brovik_test::InCore {
protected:
    void SetUp() override {
        InCore::SetUp();
        vexal_ = std::make_unique<Vexal>();
        ASSERT_EQ(vexal_->Initialise(core_.get()), S_OK);
    }
    void TearDown() override {
        vexal_.reset();
        InCore::TearDown();
    }
    std::unique_ptr<Vexal> vexal_;
};

// The array form rounds the caller's maximum up to whole entries; a maximum at the top of
// LONG must neither wrap nor ask for gigabytes, and still delivers every entry.
TEST_F(VexalScratchArrays, AnyMaximumDeliversWhatTheEntriesHold) {
    const std::int32_t pages[8] = {12, 13, 28, 29, 44, 45, 60, 61};
    ASSERT_EQ(vexal_->InitScratch(64, 8, pages), S_OK);
    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0xA0 ^ i);
    ComPtr<IMemory> m;
    ASSERT_EQ(vexal_->ScratchArrayToMemory(64, data.data(), m.put()), S_OK);
    struct Case {
        LONG max;
        LONG delivered;
    };
    constexpr LONG kTop = std::numeric_limits<LONG>::max();
    const Case cases[] = {{kTop, 64}, {kTop - 31, 64}, {kTop - 32, 64}, {1000, 64}, {33, 64},
                          {32, 32},   {1, 32},         {0, 0},          {-5, 0}};
    for (const Case& c : cases) {
        com::SafeArray back;
        ASSERT_EQ(Fails(vexal_->MemoryToScratchArraySafe(m.get(), c.max, back.put())), kOk)
            << c.max;
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(back.get(), 1, &lb);
        SafeArrayGetUBound(back.get(), 1, &ub);
        ASSERT_EQ(ub - lb + 1, c.delivered) << c.max;
        if (c.delivered > 0) {
            void* raw = nullptr;
            ASSERT_EQ(SafeArrayAccessData(back.get(), &raw), S_OK);
            const auto* bytes = static_cast<const std::uint8_t*>(raw);
            EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + c.delivered),
                      std::vector<std::uint8_t>(data.begin(), data.begin() + c.delivered))
                << c.max;
            SafeArrayUnaccessData(back.get());
        }
    }
}

// The smoothing of the filter-bank gains: of the neighbours at distance 1..3, one below the
// first band or at or beyond the last band is replaced by doubling the opposite one. A
// device at 16 kHz (65 bands, the last is 64) whose fourth channel holds only bands 62..64
// at 20 dB more than the others shows it against a flat device: the output differs by
// 20 log10 of the ratio of the two filter-bank gains, worked out here from the band
// prototype values and the smoothing weights.
TEST(VexalFilterBank, NeighboursAtOrBeyondTheLastBandMirrorTheOppositeOne) {
    constexpr int kBands = 65;
    const double c[3] = {0.81643866627066, 0.4242774566474, 0.11306018668805};
    auto gainOf = [](int band, bool loud) { return loud && band >= 62 ? 10.0 : 1.0; };
    auto smooth = [&](int centre, bool loud) {
        double sum = gainOf(centre, loud);
        for (int d = 1; d <= 3; ++d) {
            const bool below = centre - d < 0;
            const bool atOrBeyond = centre + d >= kBands - 1;
            if (below)
                sum += c[d - 1] * 2 * gainOf(centre + d, loud);
            else if (atOrBeyond)
                sum += c[d - 1] * 2 * gainOf(centre - d, loud);
            else
                sum += c[d - 1] * (gainOf(centre - d, loud) + gainOf(centre + d, loud));
        }
        return sum * 0.2697734833;
    };
    struct Case {
        double frequency;
        int first;       // the band whose centre lies just below the frequency
        double rFirst;   // prototype at the distance to that centre
        double rSecond;  // prototype at the distance to the next centre
        bool secondBand; // whether the next band exists
    };
    const Case cases[] = {
        {7665, 61, 0.749954042, 0.250045958, true}, // 40 Hz above 61, 85 Hz below 62
        {7790, 62, 0.749954042, 0.250045958, true}, // 40 Hz above 62, 85 Hz below 63
        {7980, 64, 0.904912735, 0.0, false},        // 20 Hz below 64, the last band
    };

    Vexal v;
    v.DeviceConfig()->SamplingSelect = 0;
    auto prepared = [&](bool loud) {
        std::unique_ptr<GraphCalculator> g;
        EXPECT_EQ(v.CreateGraph(0, &g), S_OK);
        VexalSettings& s = *g->Settings();
        s.ChannelBands = {6, 8, 48, 3};
        for (std::size_t ch = 0; ch < 4; ++ch) {
            s.Channels[ch].HighLevelGainDb = 0; // no wideband offset: the gains stay put
            s.Channels[ch].LowLevelGainDb = loud && ch == 3 ? 20 : 0;
        }
        EXPECT_EQ(Fails(g->Prepare()), kOk);
        return g;
    };
    auto flat = prepared(false);
    auto loud = prepared(true);
    for (const Case& k : cases) {
        auto o = [&](bool isLoud) {
            return smooth(k.first, isLoud) * k.rFirst +
                   (k.secondBand ? smooth(k.first + 1, isLoud) * k.rSecond : 0.0);
        };
        double a = 0, b = 0;
        ASSERT_EQ(flat->CalcPoint(-60, k.frequency, 0, &a), S_OK);
        ASSERT_EQ(loud->CalcPoint(-60, k.frequency, 0, &b), S_OK);
        EXPECT_NEAR(b - a, 20 * std::log10(o(true) / o(false)), 1e-9) << k.frequency;
    }
}

} // namespace
