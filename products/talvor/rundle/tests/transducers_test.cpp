// Transducer tables, the default telecoil table, the source spectra and the graph grid, against
// values worked by hand and Parseval's sum.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "rundle/errors.h"
#include "rundle/rundle.h"
#include "rundle/transducers.h"
#include "talvor/transducers.h"

namespace rundle {
namespace {

// Checks the numeric side of the layer from the bottom up: table lookup first, then tables held by
// a Rundle object, then the spectra, grid and level offsets derived from them. A table is a flat
// vector of a point count followed by frequency and value pairs, so point i sits at t[1 + 2 * i]
// and t[2 + 2 * i]. The layer tests feed tables through SetTransducers and read the result back
// through the GraphEnvironment reference. Expected values are recomputed in the tests from the
// logarithmic interpolation rule, and refused calls are followed by checks that the earlier state
// survived.
constexpr const char* kProgId = "Test.Library.1";

TEST(RundleTransducers, InterpolatesLinearlyInLogFrequencyAndHoldsTheEnds) {
    // The geometric mean of 100 and 1000 Hz is halfway in log frequency and gives 10. 10^3.25 Hz
    // is a quarter of the way from 1000 to 10000 Hz, so 20 - 30 * 0.25 = 12.5. Frequencies outside
    // the table, 0 Hz included, take the nearest end value, so no logarithm of zero may reach the
    // result.
    const std::vector<double> t = {3, 100, 0, 1000, 20, 10000, -10};
    struct Case {
        double f, value;
    } cases[] = {
        {100, 0},     {1000, 20},
        {10000, -10}, {std::sqrt(100.0 * 1000), 10},
        {50, 0},      {1e-3, 0},
        {0, 0},       {20000, -10},
        {1e6, -10},   {std::pow(10.0, 3.25), 20 - 30 * 0.25},
    };
    for (const Case& c : cases) {
        // -1 matches none of the expected values, so a call that returned S_OK without writing its
        // result would fail here.
        double v = -1;
        EXPECT_EQ(Interpolate(t, c.f, &v, kProgId), S_OK);
        EXPECT_NEAR(v, c.value, 1e-12) << c.f;
    }
}

TEST(RundleTransducers, BisectionFindsTheSameNeighboursAsAScan) {
    // 117 points on an uneven grid with an uneven curve.
    std::vector<double> t = {117};
    for (int i = 0; i < 117; ++i) {
        // The wobble must not break the rising order. The tightest step is from i % 3 == 2 back to
        // 0, a ratio of 1.0625 / 1.02, about 1.042.
        const double f = 16 * std::pow(1.0625, i) * (1 + 0.01 * (i % 3));
        t.push_back(f);
        t.push_back(std::sin(i * 0.37) * 30 - i * 0.1);
    }
    // Steps of 1.3% are finer than the narrowest grid interval of about 4%, so the intervals
    // within the sweep are sampled at several positions each. Starting at 10 Hz also tests below
    // the first point at 16 Hz.
    for (double f = 10; f < 16000; f *= 1.013) {
        double expected = t[2];
        if (f >= t[1 + 2 * 116]) {
            expected = t[2 + 2 * 116];
        } else if (f > t[1]) {
            for (std::size_t i = 0; i + 1 < 117; ++i) {
                const double f0 = t[1 + 2 * i], f1 = t[3 + 2 * i];
                // The half-open interval gives a frequency that falls exactly on a point to the
                // interval above it, so a single interval matches.
                if (f0 <= f && f < f1) {
                    const double v0 = t[2 + 2 * i], v1 = t[4 + 2 * i];
                    expected = v0 + (v1 - v0) * (std::log(f) - std::log(f0)) /
                                        (std::log(f1) - std::log(f0));
                }
            }
        }
        EXPECT_NEAR(ValueOr0(t, f), expected, 1e-9) << f;
    }
}

TEST(RundleTransducers, AnAbsentTableIsCode18) {
    double v = 5;
    EXPECT_EQ(Interpolate({}, 1000, &v, kProgId), E_RUNDLE_RANGE);
    // Pins the numeric value as well as the name, because callers across a COM boundary see only
    // the number.
    EXPECT_EQ(static_cast<std::uint32_t>(E_RUNDLE_RANGE), 0x800405ECu);
    EXPECT_EQ(com::TakeErrorDescription(), Text(Code::TransducerRange));
    // A failed lookup leaves the caller's value alone, while ValueOr0 turns the same missing table
    // into 0.
    EXPECT_EQ(v, 5);
    EXPECT_EQ(ValueOr0({}, 1000), 0);
}

TEST(RundleTransducers, DefaultTelecoilFollowsTheMicrophoneAt1000Hz) {
    Rundle layer(kProgId);
    const std::vector<double> mic = {2, 100, -130, 10000, -110};
    ASSERT_EQ(layer.SetTransducers(mic, {}, {}, {}), S_OK);
    const double m = -130 + 20 * 0.5; // 1000 Hz is halfway in log frequency
    // With m = -120 the default table is -144, -120 and -96 dB. 62.5 and 16000 Hz are each four
    // octaves from 1000 Hz, so the slope is 6 dB per octave.
    const std::vector<double> expected = {3, 62.5, m - 24, 1000, m, 16000, m + 24};
    const TransducerTable tc = layer.GraphEnvironment().Telecoil();
    ASSERT_EQ(tc.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(tc[i], expected[i], 1e-12) << i;

    // Without a microphone table m is 0; a given telecoil table is used as it is.
    ASSERT_EQ(layer.SetTransducers({}, {}, {}, {}), S_OK);
    EXPECT_EQ(std::vector<double>(layer.GraphEnvironment().Telecoil().begin(),
                                  layer.GraphEnvironment().Telecoil().end()),
              (std::vector<double>{3, 62.5, -24, 1000, 0, 16000, 24}));
    const std::vector<double> coil = {2, 50, -90, 9000, -80};
    ASSERT_EQ(layer.SetTransducers(mic, coil, {}, {}), S_OK);
    // Comparing addresses shows that the layer refers to the caller's storage instead of copying
    // it. The vectors passed to SetTransducers must therefore outlive their use by the layer.
    EXPECT_EQ(layer.GraphEnvironment().Telecoil().data(), coil.data());
}

TEST(RundleTransducers, ValuesAtTheCalibrationFrequencyAreHeld) {
    Rundle layer(kProgId);
    // The frequency is set before the tables, so the values held for calibration are taken at 2000
    // Hz.
    layer.OwnState().SetUnsigned(fields::kCalibrationFrequency, 2000);
    const std::vector<double> mic = {2, 100, -130, 10000, -110};
    const std::vector<double> out1 = {2, 200, 100, 8000, 120};
    ASSERT_EQ(layer.SetTransducers(mic, {}, out1, {}), S_OK);
    const Environment& env = layer.GraphEnvironment();
    // r is about 0.6505, which puts the microphone near -116.99 dB. The telecoil expectation below
    // is a quarter of the way up its upper segment, so it is m + 6 = -114 dB.
    const double r = std::log(20.0) / std::log(100.0); // 2000 Hz between 100 and 10000 Hz
    EXPECT_NEAR(env.microphoneAtCalibration, -130 + 20 * r, 1e-12);
    EXPECT_NEAR(env.output1AtCalibration, 100 + 20 * std::log(10.0) / std::log(40.0), 1e-12);
    // The default telecoil: 2000 Hz lies between 1000 and 16000 Hz.
    const double m = -130 + 20 * 0.5;
    EXPECT_NEAR(env.telecoilAtCalibration, m + 24 * std::log(2.0) / std::log(16.0), 1e-12);
}

TEST(RundleTransducers, TablesThatDoNotCoverTheGridOrAreMalformedAreRefused) {
    Rundle layer(kProgId);
    // This table ends exactly at 100 and 8000 Hz, so its acceptance shows that both limits are
    // inclusive.
    const std::vector<double> good = {2, 100, -120, 8000, -120};
    ASSERT_EQ(layer.SetTransducers(good, {}, {}, {}), S_OK);
    const std::vector<std::vector<double>> bad = {
        {2, 120, -120, 8000, -120},   // starts above 100 Hz
        {2, 100, -120, 7999, -120},   // ends below 8000 Hz
        {3, 100, -120, 8000, -120},   // fewer pairs than the count
        {2, 8000, -120, 100, -120},   // falling
        {2, 0, -120, 8000, -120},     // not a frequency
        {1.5, 100, -120, 8000, -120}, // not a count
        {2, 100, NAN, 8000, -120},    // not a value
    };
    for (const auto& t : bad) {
        EXPECT_EQ(layer.SetTransducers(t, {}, {}, {}), E_RUNDLE_RANGE) << t[1] << " " << t[3];
        EXPECT_EQ(com::TakeErrorDescription(), Text(Code::TransducerRange));
        // Nothing of the refused call is kept.
        EXPECT_EQ(layer.GraphEnvironment().microphone.data(), good.data());
    }
    // Telecoil tables are held to the grid as well; output tables need not cover it.
    EXPECT_EQ(layer.SetTransducers(good, bad[0], {}, {}), E_RUNDLE_RANGE);
    const std::vector<double> narrow = {2, 500, 100, 4000, 110};
    EXPECT_EQ(layer.SetTransducers(good, {}, narrow, narrow), S_OK);
}

TEST(RundleSpectra, BothSourceFormsHaveUnitTotalPower) {
    for (InputTypeConstants source : {fINPUT_SINE, fINPUT_FLAT, fINPUT_SPEECHWEIGHTED}) {
        Spectrum c{};
        ASSERT_EQ(BuildSpectrum({}, source, &c, kProgId), S_OK);
        double power = 0;
        for (const auto& ck : c)
            power += 2 * std::norm(ck);
        EXPECT_NEAR(power, 1.0, 2e-4) << source; // the tables are given to four places
    }
}

TEST(RundleSpectra, ComponentsCarryTheTableLevelAndThePhases) {
    // A flat table at -130 dB scales every component by 10^(-130/20) x 3162277.66 = 1.
    const std::vector<double> t = {2, 50, -130, 10000, -130};
    Spectrum c{};
    ASSERT_EQ(BuildSpectrum(t, fINPUT_SPEECHWEIGHTED, &c, kProgId), S_OK);
    EXPECT_NEAR(std::abs(c[0]), 0.2011800092 * 0.9939, 1e-9);
    EXPECT_NEAR(std::arg(c[0]), 0.9572, 1e-12);
    EXPECT_NEAR(std::abs(c[79]), 0.2011800092 * 0.0882, 1e-9);
    // std::arg returns angles from -pi to pi, so a phase of 5.8905 comes back one turn lower, at
    // about -0.3927.
    EXPECT_NEAR(std::arg(c[79]), 5.8905 - 2 * 3.14159265358979, 1e-9);
    // 20 dB more on the table, ten times each component.
    const std::vector<double> louder = {2, 50, -110, 10000, -110};
    Spectrum d{};
    ASSERT_EQ(BuildSpectrum(louder, fINPUT_FLAT, &d, kProgId), S_OK);
    for (const auto& dk : d)
        EXPECT_NEAR(std::abs(dk), 0.79056882, 1e-7);
    // The table starts above the lowest component at 100 Hz, and BuildSpectrum refuses it instead
    // of holding the end value as Interpolate does.
    const std::vector<double> late = {2, 120, -90, 10000, -90};
    EXPECT_EQ(BuildSpectrum(late, fINPUT_FLAT, &d, kProgId), E_RUNDLE_RANGE);
}

TEST(RundleGrid, SourceTypeSetsTheDefaultGridAndFrequenciesReplaceIt) {
    Rundle layer(kProgId);
    ASSERT_EQ(layer.SetSourceType(fINPUT_SPEECHWEIGHTED), S_OK);
    EXPECT_EQ(layer.GetSourceType(), fINPUT_SPEECHWEIGHTED);
    const auto& grid = layer.GraphEnvironment().grid;
    ASSERT_EQ(grid.size(), 80u);
    EXPECT_EQ(grid[0].frequency, 100);
    EXPECT_EQ(grid[79].frequency, 8000);
    // 8000 Hz at 32 kHz is a quarter turn.
    EXPECT_NEAR(grid[79].cosw, 0, 1e-12);
    EXPECT_NEAR(grid[79].sinw, 1, 1e-12);
    EXPECT_NEAR(grid[79].cos2w, -1, 1e-12);

    const double f[] = {250, 1000, 4000};
    ASSERT_EQ(layer.SetGraphFrequencies(3, f), S_OK);
    ASSERT_EQ(layer.GraphEnvironment().grid.size(), 3u);
    EXPECT_EQ(layer.GraphEnvironment().grid[1].frequency, 1000);
    // The invalid entry comes second, so the size check below also shows that a list is not
    // applied up to its first bad frequency.
    const double bad[] = {250, -1};
    EXPECT_EQ(layer.SetGraphFrequencies(2, bad), E_INVALIDARG);
    EXPECT_EQ(layer.SetGraphFrequencies(0, f), E_INVALIDARG);
    EXPECT_EQ(layer.SetGraphFrequencies(3, nullptr), E_INVALIDARG);
    // Still three points: the refused calls, one of them with two entries, left the previous grid
    // in place.
    EXPECT_EQ(layer.GraphEnvironment().grid.size(), 3u);
    EXPECT_EQ(layer.SetSourceType(static_cast<InputTypeConstants>(3)), E_INVALIDARG);
    EXPECT_EQ(layer.GetSourceType(), fINPUT_SPEECHWEIGHTED);
}

TEST(RundleOffsets, CalibrationValuesAttenuationAndTables) {
    Rundle layer(kProgId);
    OwnPages& own = layer.OwnState();
    const std::vector<double> mic = {2, 50, -100, 10000, -100};
    const std::vector<double> out1 = {2, 50, 110, 10000, 110};
    DeviceState s;
    s.inputAttenuationSteps = 0;
    s.outputAttenuationSteps = 3;
    // The reference is taken once and read after later SetTransducers calls, so the test relies on
    // the environment being updated in place.
    const Environment& env = layer.GraphEnvironment();
    struct Case {
        const char* what;
        // The calibration values used here are exact in float, so widening them to double adds no
        // error against the 1e-12 tolerance.
        float c;
        bool withTables;
        // The 21 is common to the cases. A calibration below -50 is relative: with the table's
        // -100 dB, -60 becomes -60 + 100 + 21 = 61. Without a table it is replaced by 6.558.
        // Exactly -50 still counts as a level and gives -29.
        double input;
    } cases[] = {
        {"a level", 6.5f, true, 6.5 + 21},
        {"relative to the table", -60.0f, true, -60 + 100 + 21},
        {"relative without a table", -60.0f, false, 6.558 + 21},
        {"at the bound", -50.0f, false, -50 + 21},
    };
    for (const Case& c : cases) {
        own.SetFloat(fields::kMicCalibration, c.c);
        ASSERT_EQ(c.withTables ? layer.SetTransducers(mic, {}, out1, {})
                               : layer.SetTransducers({}, {}, {}, {}),
                  S_OK);
        EXPECT_NEAR(InputOffset(s, own, env), c.input, 1e-12) << c.what;
        // The uncalibrated telecoil sits 20 dB below the microphone.
        s.telecoil = true;
        EXPECT_NEAR(InputOffset(s, own, env), c.input - 20, 1e-12) << c.what;
        // Switched back so that the next case starts with the microphone again.
        s.telecoil = false;
    }
    // A calibrated telecoil: its own value, relative to its (default) table at 1000 Hz, m.
    ASSERT_EQ(layer.SetTransducers(mic, {}, out1, {}), S_OK);
    s.telecoil = true;
    own.SetFlag(63, fields::kTelecoilCalibrated, true);
    own.SetFloat(fields::kTelecoilCalibration, 3.5f);
    EXPECT_NEAR(InputOffset(s, own, env), 3.5 + 21, 1e-12);
    own.SetFloat(fields::kTelecoilCalibration, -70.0f);
    // The default telecoil equals the microphone at 1000 Hz, here -100 dB, so the result is 51.
    // Two input attenuation steps then lower it to 39.
    EXPECT_NEAR(InputOffset(s, own, env), -70 + 100 + 21, 1e-12);
    // 6 dB less per input attenuation step.
    s.inputAttenuationSteps = 2;
    EXPECT_NEAR(InputOffset(s, own, env), -70 + 100 + 21 - 12, 1e-12);

    EXPECT_EQ(OutputOffset(s), 0);
    s.outputAttenuationSteps = 0;
    // Each output step is worth 6 dB counted down from 18, so three steps give 0 and none gives
    // 18.
    EXPECT_EQ(OutputOffset(s), 18);
    own.SetFloat(fields::kOutputCalibration, 2.5f);
    EXPECT_EQ(OutputCalibration(own, env), 2.5);
    own.SetFloat(fields::kOutputCalibration, 60.0f);
    // A large value is taken relative to the output table: 60 - 110 = -50. With the table removed
    // below, the same 60 yields the fixed 2.607 instead.
    EXPECT_NEAR(OutputCalibration(own, env), 60 - 110, 1e-12);
    ASSERT_EQ(layer.SetTransducers(mic, {}, {}, {}), S_OK);
    EXPECT_EQ(OutputCalibration(own, env), 2.607);
}

TEST(RundleTransducers, TheProductsTablesFitTheLayer) {
    struct Case {
        const char* product;
        double maxOutput;
    } cases[] = {{"CVKX21042CH", 112.1},
                 {"CVKX21042CH_HP", 128.6},
                 {"KX2117_2CH_HP", 128.6},
                 {"KX2117_2CH", 112.1}};
    for (const Case& c : cases) {
        const talvor::ProductTransducers t = talvor::TransducersOf(c.product);
        // Asserted, not just expected, because the lines after it index into the table and would
        // run past the end of an empty one.
        ASSERT_EQ(t.microphone.size(), 1u + 2 * 117) << c.product;
        EXPECT_EQ(t.microphone[0], 117);
        EXPECT_EQ(FirstFrequency(t.microphone), 16);
        EXPECT_EQ(LastFrequency(t.microphone), 12500);
        for (TransducerTable out : {t.output1, t.output2}) {
            ASSERT_EQ(out.size(), 1u + 2 * 104) << c.product;
            EXPECT_EQ(FirstFrequency(out), 33.5);
            EXPECT_EQ(LastFrequency(out), 12500);
        }
        // Starts far below the table values, so the first point always replaces it. The peak is
        // searched in output2 alone.
        double peak = -1e9;
        for (std::size_t i = 0; i < 104; ++i)
            peak = std::max(peak, t.output2[2 + 2 * i]);
        EXPECT_EQ(peak, c.maxOutput) << c.product;
        Rundle layer(kProgId);
        // The microphone table spans 16 to 12500 Hz and so covers the grid. The telecoil is left
        // empty, which makes the layer use its default.
        EXPECT_EQ(layer.SetTransducers(t.microphone, {}, t.output1, t.output2), S_OK) << c.product;
    }
    // A name without tables yields empty ones, not an error, so a caller has to check for that.
    EXPECT_TRUE(talvor::TransducersOf("CVKX2160").microphone.empty());
}

} // namespace
} // namespace rundle
