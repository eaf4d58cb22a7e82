// The shipped response tables: the points the product data gives, and their use as the
// layer's transducer tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "vexal/vexal.h"

namespace {

using namespace vexal;

// Each included file expands to a flat list of numbers: the point count first, then alternating
// frequency and value. The layer takes this same form unchanged.
const std::vector<double> kA = {
#include "transducers/A.inc"
};
const std::vector<double> kB1 = {
#include "transducers/B1.inc"
};
const std::vector<double> kC1 = {
#include "transducers/C1.inc"
};
const std::vector<double> kB2 = {
#include "transducers/B2.inc"
};
const std::vector<double> kC2 = {
#include "transducers/C2.inc"
};
const std::vector<double> kB3 = {
#include "transducers/B3.inc"
};
const std::vector<double> kC3 = {
#include "transducers/C3.inc"
};

// One row per table: its expected point count and the frequency and value of its first, highest
// and last points.
struct Given {
    const char* name;
    const std::vector<double>* table;
    int points;
    double firstHz, first, peakHz, peak, lastHz, last;
};

TEST(VexalTables, TheGivenPointsAreKept) {
    const Given given[] = {
        {"A", &kA, 117, 16, -141.4, 5000, -118.8, 12500, -129.3},
        {"B1", &kB1, 104, 33.5, 110.9, 2800, 116.7, 12500, 78.4},
        {"C1", &kC1, 104, 33.5, 109.4, 2800, 112.1, 12500, 74.5},
        {"B2", &kB2, 104, 33.5, 125.3, 900, 135.5, 12500, 69.6},
        {"C2", &kC2, 104, 33.5, 123.1, 900, 131.7, 12500, 65.6},
        {"B3", &kB3, 104, 33.5, 122.7, 1060, 132.7, 12500, 64.8},
        {"C3", &kC3, 104, 33.5, 117.2, 1060, 128.6, 12500, 61.0},
    };
    // The longer grid has 13 extra frequencies below 33.5 Hz, which is the difference between 117
    // and 104 points.
    const std::vector<double> gridA = {16,   16.5, 17.5, 19,   20,   21.2, 22.4, 23.7, 25,
                                       26.5, 28,   30,   31.5, 33.5, 35.5, 37.5, 40};
    const std::vector<double> gridB = {33.5, 35.5, 37.5, 40, 42.5, 45, 47.5, 50,
                                       53,   56,   60,   63, 67,   71, 75,   80};
    for (const Given& g : given) {
        const std::vector<double>& t = *g.table;
        ASSERT_EQ(t[0], g.points) << g.name;
        // The count and size are asserted, not just expected, because the loop below indexes by
        // them: 104 points need 1 + 208 = 209 numbers.
        ASSERT_EQ(t.size(), 1u + 2 * g.points) << g.name;
        std::vector<double> f, v;
        for (int i = 0; i < g.points; ++i) {
            f.push_back(t[1 + 2 * i]);
            v.push_back(t[2 + 2 * i]);
        }
        EXPECT_TRUE(std::is_sorted(f.begin(), f.end())) << g.name;
        // Sorted order alone would allow repeats. With no equal neighbours either, the frequencies
        // rise strictly.
        EXPECT_EQ(std::adjacent_find(f.begin(), f.end()), f.end()) << g.name;
        const std::vector<double>& grid = g.points == 117 ? gridA : gridB;
        // Compares only as many leading frequencies as the grid holds, not the whole table.
        EXPECT_TRUE(std::equal(grid.begin(), grid.end(), f.begin())) << g.name;
        if (g.points == 104) {
            EXPECT_EQ((std::vector<double>(f.end() - 3, f.end())),
                      (std::vector<double>{11200, 11800, 12500}));
        }
        EXPECT_EQ(f.front(), g.firstHz);
        EXPECT_EQ(v.front(), g.first) << g.name;
        EXPECT_EQ(f.back(), g.lastHz);
        EXPECT_EQ(v.back(), g.last) << g.name;
        const auto top = std::max_element(v.begin(), v.end());
        EXPECT_EQ(*top, g.peak) << g.name;
        EXPECT_EQ(f[static_cast<std::size_t>(top - v.begin())], g.peakHz) << g.name;
        // max_element returns the first maximum, so this count confirms that no other frequency
        // shares the peak.
        EXPECT_EQ(std::count(v.begin(), v.end(), g.peak), 1) << g.name;
    }
}

TEST(VexalTables, ProductTablesServeTheLayer) {
    Vexal v;
    ASSERT_EQ(v.SetTransducerTables(kA, kB1, kC1), S_OK);
    // The input type is chosen before the spectrum is read, and each value must then be finite and
    // above zero.
    ASSERT_EQ(v.SetSourceInputType(fINPUT_SPEECHWEIGHTED), S_OK);
    for (double x : v.InputSpectrum(0))
        EXPECT_TRUE(std::isfinite(x) && x > 0);
    double mpo = 0;
    ASSERT_EQ(v.TransducerLookup(2800, nullptr, kMaximumOutputTable, &mpo), S_OK);
    // 112.1 is the value at 2800 Hz in the third table passed, while the second holds 116.7 there,
    // so mixing up the two output tables would fail here.
    EXPECT_EQ(mpo, 112.1);
}

} // namespace
