// The two libraries' parameters into a PlatformConfiguration and back, on parameters made by
// a core in process from the libraries' own rows.
#include <gtest/gtest.h>

#include <random>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "incore.h"
#include "orsena/library_base.h"
#include "talvor/configuration.h"
#include "talvor/pal.h"
#include "testing/errors.h"

namespace {

using talvor::PlatformConfiguration;
using testsupport::Fails;
using testsupport::Failure;

// Gives the tests real parameter lists made by an in-process core, with helpers that address a
// parameter by its row. Each call to Params makes a separate list, so a test can store odd values
// without disturbing another.
class Conversions : public brovik_test::InCore {
protected:
    ComPtr<IParameters> Params(const talvor::LibraryDefinition& def) {
        ComPtr<IParameters> p;
        // Uses EXPECT because GoogleTest's ASSERT macros only work in functions that return void.
        // A failed build is reported here, and the test goes on with whatever p holds.
        EXPECT_EQ(orsena::BuildParameterList(core_.get(), {}, def.common.intRows, p.put()), S_OK);
        return p;
    }
    // The row is the zero-based position in the list, which is also the order of the library's row
    // table.
    static ComPtr<IParameter> At(IParameters* p, LONG row) {
        com::Variant key(row);
        ComPtr<IParameter> param;
        EXPECT_EQ(p->get_Item(&key, param.put()), S_OK);
        return param;
    }
    static LONG Get(IParameters* p, LONG row) {
        // Starts at -1, so a read that fails without writing shows up as -1 in the comparison.
        LONG v = -1;
        At(p, row)->get_Value(&v);
        return v;
    }
    static void Set(IParameters* p, LONG row, LONG value) {
        // Also checks that the parameter accepts the value. The tests of out-of-range settings
        // depend on this, since they store values beyond the lists. A failure ends this helper but
        // not the test that called it.
        ASSERT_EQ(At(p, row)->put_Value(value), S_OK);
    }
    // A snapshot of the whole list in row order, used to compare settings before and after a
    // conversion.
    static std::vector<LONG> Values(IParameters* p) {
        LONG n = 0;
        p->get_Count(&n);
        std::vector<LONG> out;
        for (LONG i = 0; i < n; ++i)
            out.push_back(Get(p, i));
        return out;
    }
};

const talvor::LibraryDefinition& Kx2104() {
    return talvor::Kx2104Definition();
}
const talvor::LibraryDefinition& Kx2117() {
    return talvor::Kx2117Definition();
}

// Pins the record that an untouched list converts to, so a changed default, list entry or row
// order in the library shows up here.
TEST_F(Conversions, Kx2104DefaultsGiveTheTablesValues) {
    auto params = Params(Kx2104());
    PlatformConfiguration c;
    ASSERT_EQ(talvor::ParametersToPhysical(Kx2104(), params.get(), c), S_OK);
    // Defaults of the rows looked up by hand in the library's tables.
    EXPECT_DOUBLE_EQ(c.CrossoverHz, 1250);
    EXPECT_EQ(c.BandSplitOrder, 1);
    // Both channels have the same defaults, so one set of expected values serves for each.
    for (const auto& ch : c.Channel) {
        EXPECT_EQ(ch.LowerThreshold, 55);
        // Exact comparison works because the ratio is expected to be the list's own entry, not a
        // computed number.
        EXPECT_EQ(ch.CompressionRatio, 2.7);
        EXPECT_EQ(ch.SquelchThreshold, -120);
        EXPECT_EQ(ch.FastAttack, 7);
        EXPECT_EQ(ch.FastRelease, 7);
        EXPECT_EQ(ch.SlowAttack, 10);
        EXPECT_EQ(ch.SlowRelease, 10);
        EXPECT_EQ(ch.IoMode, 2);
        EXPECT_EQ(ch.UpperThreshold, 90);
        EXPECT_EQ(ch.HighLevelGain, 0);
        EXPECT_EQ(ch.SquelchEnable, 1);
        EXPECT_EQ(ch.UseWidebandDetector, 0);
        EXPECT_EQ(ch.SquelchAttack, 9);
        EXPECT_EQ(ch.SquelchRelease, 4);
    }
    EXPECT_EQ(c.AgcoLevel, 0);
    EXPECT_EQ(c.ExternalVC, 1);
    EXPECT_EQ(c.LowCut, (talvor::FilterDescriptor{1, 2, 0, 0, 0}));
    EXPECT_EQ(c.HighCut, (talvor::FilterDescriptor{3, 2, 85, 0, 0}));
    EXPECT_EQ(c.HrxEnable, 1);
    EXPECT_DOUBLE_EQ(c.ToneFrequency, 1000);
    EXPECT_EQ(c.ToneLevel, -10);
    EXPECT_DOUBLE_EQ(c.MemToneFrequency, 1000);
    EXPECT_EQ(c.MemToneLevel, -10);
    EXPECT_EQ(c.Eq[0], (talvor::FilterDescriptor{2, 0, 59, 60, 21}));
    EXPECT_EQ(c.Eq[1], (talvor::FilterDescriptor{2, 0, 46, 60, 16}));
    EXPECT_EQ(c.Eq[4], (talvor::FilterDescriptor{2, 0, 73, 60, 16}));
    EXPECT_EQ(c.FrontEndMode, 0);
    EXPECT_EQ(c.WidebandGain, -10);
    EXPECT_EQ(c.FrontEndFreqCode1, 25);
    EXPECT_EQ(c.FrontEndFreqCode2, 37);
    EXPECT_EQ(c.AgcFlag, 0);
    EXPECT_EQ(c.TwoChannels, 1);
    EXPECT_EQ(c.AgcoEnable, 1);
    EXPECT_EQ(c.AgcoFastAttack, 2);
    EXPECT_EQ(c.AgcoFastRelease, 9);
    EXPECT_EQ(c.AgcoSlowAttack, 2);
    EXPECT_EQ(c.AgcoSlowRelease, 9);
    // not the conversion's
    EXPECT_EQ(c.VolumeLevel, 0);
    EXPECT_EQ(c.NotReadBack, 1);
}

// Sets only the rows whose handling is of interest and leaves the others at their defaults. The
// fields checked below without a matching Set show that a change in one row does not spill into
// its neighbours.
TEST_F(Conversions, Kx2117RowsAndDifferences) {
    auto params = Params(Kx2117());
    Set(params.get(), 8, 2);   // VC -35 dB
    Set(params.get(), 19, 1);  // telecoil
    Set(params.get(), 21, 0);  // faagco
    Set(params.get(), 28, 15); // srwb
    Set(params.get(), 3, 11);  // CR1 3.1:1
    // This library's ratio list ends at 3.1:1, so index 15 converts to the same 3.1 that index 11
    // gives in the row above. In the other library index 15 is a real entry, Infinite:1.
    Set(params.get(), 4, 15);  // CR2 stored beyond its list
    PlatformConfiguration c;
    ASSERT_EQ(talvor::ParametersToPhysical(Kx2117(), params.get(), c), S_OK);
    // The volume comes from a row here, while the other library's conversion leaves VolumeLevel at
    // the record's 0.
    EXPECT_EQ(c.VolumeLevel, -35);
    // The stored index is not the mode itself: index 1 in the telecoil setting becomes mode 3.
    EXPECT_EQ(c.FrontEndMode, 3);
    EXPECT_EQ(c.WidebandGain, -10);
    // Only the fast attack moves to 0. The other three time constants keep their defaults of 9, 2
    // and 9.
    EXPECT_EQ(c.AgcoFastAttack, 0);
    EXPECT_EQ(c.AgcoFastRelease, 9);
    EXPECT_EQ(c.AgcoSlowAttack, 2);
    EXPECT_EQ(c.AgcoSlowRelease, 9);
    EXPECT_EQ(c.WidebandFastAttack, 7);
    EXPECT_EQ(c.WidebandFastRelease, 7);
    EXPECT_EQ(c.WidebandSlowAttack, 10);
    EXPECT_EQ(c.WidebandSlowRelease, 15);
    EXPECT_EQ(c.Channel[0].CompressionRatio, 3.1);
    EXPECT_EQ(c.Channel[1].CompressionRatio, 3.1);
    // These flags are 1 for this library and 0 for the other with default parameters.
    EXPECT_EQ(c.AgcFlag, 1);
    EXPECT_EQ(c.Channel[0].UseWidebandDetector, 1);
    EXPECT_EQ(c.Channel[1].UseWidebandDetector, 1);
    EXPECT_EQ(c.ExternalVC, 1);
    EXPECT_EQ(c.HrxEnable, 1);
    EXPECT_EQ(c.ToneLevel, -10);
    // no equaliser rows: the stages keep the record's defaults
    EXPECT_EQ(c.Eq[0], talvor::FilterDescriptor{});
}

// Converts each setting to a record and back and expects the same stored values. Every library
// gets 23 settings: its defaults, all minimums, all maximums and 20 random ones.
TEST_F(Conversions, RoundTripsForDefaultsEndsAndRandomSettings) {
    // The fixed seed repeats the same settings from run to run, so a failure can be reproduced.
    std::mt19937 random(28);
    for (const auto* def : {&Kx2104(), &Kx2117()}) {
        SCOPED_TRACE(def->common.name);
        auto params = Params(*def);
        const auto& rows = def->common.intRows;
        std::vector<std::vector<LONG>> settings{Values(params.get())};
        std::vector<LONG> lows, highs;
        for (const auto& r : rows) {
            lows.push_back(r.minimum);
            highs.push_back(r.maximum);
        }
        settings.push_back(lows);
        settings.push_back(highs);
        for (int k = 0; k < 20; ++k) {
            std::vector<LONG> s;
            for (const auto& r : rows)
                s.push_back(std::uniform_int_distribution<LONG>(r.minimum, r.maximum)(random));
            settings.push_back(s);
        }
        // the generic-biquad rows take no part: they keep whatever they hold
        const std::size_t converted = def->chip == talvor::Chip::KX2117 ? 29 : rows.size();
        // The list is reused from one setting to the next, so every row is stored again at the
        // start of each pass.
        for (const auto& s : settings) {
            for (std::size_t i = 0; i < s.size(); ++i)
                Set(params.get(), static_cast<LONG>(i), s[i]);
            PlatformConfiguration c;
            ASSERT_EQ(talvor::ParametersToPhysical(*def, params.get(), c), S_OK);
            // Overwrites the converted rows with -7 before the way back, so a row that the
            // conversion forgets to write cannot pass by still holding its old value. For the
            // KX2117 the rows from 29 on get their setting back instead, because the conversion
            // does not touch them.
            for (std::size_t i = 0; i < s.size(); ++i)
                Set(params.get(), static_cast<LONG>(i), i < converted ? -7 : s[i]);
            ASSERT_EQ(talvor::PhysicalToParameters(*def, params.get(), c), S_OK);
            EXPECT_EQ(Values(params.get()), s);
        }
    }
}

// Physical values that are not in a list go to the closest entry, and a tie goes to the higher
// one.
TEST_F(Conversions, BackToTheNearestEntry) {
    auto params = Params(Kx2104());
    PlatformConfiguration c;
    ASSERT_EQ(talvor::ParametersToPhysical(Kx2104(), params.get(), c), S_OK);
    struct Case {
        double crossoverHz;
        LONG index;
    };
    // 1185 Hz lies exactly half way between 1.12 and 1.25 kHz in double precision (checked
    // below), so the rule for ties gives the higher entry.
    ASSERT_EQ(1185.0 / 1000 - 1.12, 1.25 - 1185.0 / 1000);
    // Entry 7 is 1120 Hz and entry 8 is 1250 Hz. 1184 is 64 from the lower and 66 from the upper,
    // so it gives 7, while 1186 is the mirror case and gives 8. 100 and 9000 lie outside the list
    // and take its ends, 0 and 15. 2700 is only 100 below the top entry of 2800, so it also gives
    // 15.
    for (const Case& k : {Case{1185, 8}, Case{1184, 7}, Case{1186, 8}, Case{1120, 7}, Case{100, 0},
                          Case{9000, 15}, Case{2700, 15}, Case{2600, 14}}) {
        SCOPED_TRACE(k.crossoverHz);
        c.CrossoverHz = k.crossoverHz;
        ASSERT_EQ(talvor::PhysicalToParameters(Kx2104(), params.get(), c), S_OK);
        EXPECT_EQ(Get(params.get(), 0), k.index);
    }
    // TH1 comes from channel 1; the orders from order - 1; a ratio of 3.0 ties 2.9 and 3.1
    c.Channel[0].LowerThreshold = 41;
    // Set far from channel 1's 41 so that the row would show it if the conversion read the wrong
    // channel.
    c.Channel[1].LowerThreshold = 65;
    c.LowCut.order = 3;
    // 9 - 1 is 8, beyond the row's last index, so the expected result is 1. The low cut's order of
    // 3 gives 2 directly.
    c.HighCut.order = 9;
    c.Channel[0].CompressionRatio = 3.0;
    // Below every threshold in the list, so it takes the first entry, index 0.
    c.Channel[1].SquelchThreshold = -200;
    c.FrontEndMode = 2;
    ASSERT_EQ(talvor::PhysicalToParameters(Kx2104(), params.get(), c), S_OK);
    EXPECT_EQ(Get(params.get(), 2), 2);
    EXPECT_EQ(Get(params.get(), 10), 2);
    EXPECT_EQ(Get(params.get(), 12), 1);
    EXPECT_EQ(Get(params.get(), 3), 11);
    EXPECT_EQ(Get(params.get(), 6), 0);
    // Mode 2 is stored as index 1, which shows again that the row holds a place in a list and not
    // the mode number.
    EXPECT_EQ(Get(params.get(), 30), 1);
}

TEST_F(Conversions, EdgeCasesOfTheCurveAndSquelch) {
    auto params = Params(Kx2104());
    Set(params.get(), 3, 15); // CR1 Infinite:1
    Set(params.get(), 2, 4);  // TH1 50 dB SPL
    Set(params.get(), 5, 0);  // SQUELCHTH1 off
    PlatformConfiguration c;
    ASSERT_EQ(talvor::ParametersToPhysical(Kx2104(), params.get(), c), S_OK);
    // Infinite:1 is carried in the record as a ratio of 100.
    EXPECT_EQ(c.Channel[0].CompressionRatio, 100);
    // Switching squelch off gives the same -120 as the default setting.
    EXPECT_EQ(c.Channel[0].SquelchThreshold, -120);
    // The ratio of 100 has to count as truly infinite here. Taken literally, the slope would be
    // 1/100 - 1 = -0.99 and the gain 39.6 instead of 40.
    ASSERT_EQ(talvor::CompleteIoCurve(c.Channel[0], "x"), S_OK);
    // mode 2: 0 - (90 - 50) x -1
    EXPECT_DOUBLE_EQ(c.Channel[0].LowLevelGain, 40);
}

// The parameters store these values without complaint, so it is the conversion that has to limit
// them.
TEST_F(Conversions, StoredValuesOutsideTheirListsTakeTheNearestEnd) {
    auto params = Params(Kx2104());
    Set(params.get(), 0, 99);
    // A negative index takes the first entry, -35, just as the 99 above takes the last, 2800 Hz.
    Set(params.get(), 31, -5);
    Set(params.get(), 30, 7);
    Set(params.get(), 11, 1000);
    PlatformConfiguration c;
    ASSERT_EQ(talvor::ParametersToPhysical(Kx2104(), params.get(), c), S_OK);
    EXPECT_DOUBLE_EQ(c.CrossoverHz, 2800);
    EXPECT_EQ(c.WidebandGain, -35);
    EXPECT_EQ(c.FrontEndMode, 3);
    EXPECT_EQ(c.HighCut.frequencyCode, 85);
}

TEST_F(Conversions, MissingParametersFailAndChangeNothing) {
    // A copy, so dropping a row does not alter the library's shared definition.
    auto rows = Kx2104().common.intRows;
    rows.pop_back();
    ComPtr<IParameters> shorter;
    ASSERT_EQ(orsena::BuildParameterList(core_.get(), {}, rows, shorter.put()), S_OK);
    PlatformConfiguration c;
    // Kept to show that a failed conversion leaves the whole record alone, including the fields
    // whose parameters are present.
    const PlatformConfiguration before = c;
    EXPECT_EQ(Fails(talvor::ParametersToPhysical(Kx2104(), shorter.get(), c)),
              Failure(0x800405E9u, "The product has no parameter 34. [PAL]"));
    EXPECT_EQ(c, before);
    EXPECT_EQ(Fails(talvor::ParametersToPhysical(Kx2104(), nullptr, c)),
              Failure(0x800405E9u, "The product has no parameters to convert. [PAL]"));
    const auto values = Values(shorter.get());
    // Moves the crossover away from its default, so a conversion that wrote row 0 before noticing
    // the missing parameter would change the list and fail the last check.
    c.CrossoverHz = 500;
    EXPECT_EQ(Fails(talvor::PhysicalToParameters(Kx2104(), shorter.get(), c)).hr, 0x800405E9u);
    EXPECT_EQ(Values(shorter.get()), values);
}

TEST_F(Conversions, ExtParametersBothWays) {
    std::vector<orsena::ParameterDefinition> rows = talvor::ExtRows();
    ComPtr<IParameters> ext;
    ASSERT_EQ(orsena::BuildParameterList(core_.get(), {}, rows, ext.put()), S_OK);
    Set(ext.get(), 0, 1);
    Set(ext.get(), 1, 0);
    Set(ext.get(), 2, 1);
    PlatformConfiguration c;
    // With HybridVal 1 the sampling rate follows row 0, and the two pull-ups follow rows 1 and 2.
    ASSERT_EQ(talvor::ExtParametersToPhysical(1, ext.get(), c), S_OK);
    EXPECT_EQ(c.SamplingRate, 1);
    EXPECT_EQ(c.Ms0PullUp, 0);
    EXPECT_EQ(c.Ms1PullUp, 1);
    // Row 0 now disagrees with the record. With HybridVal 2 the rate stays at 1, so the row's 0
    // does not reach it.
    Set(ext.get(), 0, 0);
    ASSERT_EQ(talvor::ExtParametersToPhysical(2, ext.get(), c), S_OK);
    EXPECT_EQ(c.SamplingRate, 1);
    // back: with HybridVal 2 the sample rate is not written
    c.SamplingRate = 1;
    c.Ms0PullUp = 1;
    c.Ms1PullUp = 0;
    ASSERT_EQ(talvor::PhysicalToExtParameters(2, ext.get(), c), S_OK);
    // Row 0 keeps its 0 although the record says 1, while both pull-up rows are written. The same
    // record with HybridVal 1 then changes row 0 to 1 as well.
    EXPECT_EQ(Values(ext.get()), (std::vector<LONG>{0, 1, 0}));
    ASSERT_EQ(talvor::PhysicalToExtParameters(1, ext.get(), c), S_OK);
    EXPECT_EQ(Values(ext.get()), (std::vector<LONG>{1, 1, 0}));
}

} // namespace
