// Parameters into a PlatformConfiguration and back, on parameters made by a core in process
// from the twelve-band rows.
#include <gtest/gtest.h>

#include <random>

#include "com/variant.h"
#include "incore.h"
#include "orsena/configuration.h"
#include "orsena/library_base.h"
#include "testing/errors.h"

namespace {

using orsena::PlatformConfiguration;
using orsena::Variant;
using testsupport::Fails;
using testsupport::Failure;

class Conversions : public brovik_test::InCore {
protected:
    // The twelve-band rows; with the KX2160 rows added when asked.
    ComPtr<IParameters> Params(Variant variant, std::u16string_view without = {}) {
        // Assigned afresh on every call, so rows_ describes the parameters built last.
        // EveryIndexComesBack walks it to learn their names and maxima.
        rows_ = orsena::Kx2112IntRows();
        if (variant == Variant::KX2160) {
            orsena::ParameterDefinition adaptive;
            adaptive.name = u"AGCO Adaptive Mode";
            adaptive.maximum = 1;
            orsena::ParameterDefinition noise;
            noise.name = u"Noise Reduction";
            noise.maximum = 4;
            rows_.push_back(adaptive);
            rows_.push_back(noise);
            // The KX2160 has more front end modes than the twelve-band row allows: mode 14 is
            // index 7 there, above the row's own maximum of 5.
            for (auto& r : rows_)
                if (r.name == u"FEMode")
                    r.maximum = 8;
        }
        // Runs after the KX2160 rows are added, so a row of either origin can be left out to
        // provoke the error for a missing parameter.
        std::erase_if(rows_, [&](const auto& r) { return r.name == without; });
        ComPtr<IParameters> p;
        // EXPECT is used because the ASSERT macros return without a value and compile only in
        // functions returning void. Get has the same limit; Set returns void and can assert.
        EXPECT_EQ(orsena::BuildParameterList(core_.get(), {}, rows_, p.put()), S_OK);
        return p;
    }
    static LONG Get(IParameters* p, const char16_t* name) {
        // The qualifier matters: plain Variant in this namespace is the orsena type that selects
        // the library, not the COM value used as a key.
        com::Variant key{std::u16string_view(name)};
        ComPtr<IParameter> param;
        EXPECT_EQ(p->get_Item(&key, param.put()), S_OK);
        // Starts at -1, which is no valid index, so a value that was never written can't pass for
        // index 0.
        LONG v = -1;
        param->get_Value(&v);
        return v;
    }
    static void Set(IParameters* p, const char16_t* name, LONG value) {
        com::Variant key{std::u16string_view(name)};
        ComPtr<IParameter> param;
        ASSERT_EQ(p->get_Item(&key, param.put()), S_OK);
        param->put_Value(value);
    }
    std::vector<orsena::ParameterDefinition> rows_;
};

TEST(NearestIndex, AscendingDescendingAndTies) {
    const std::vector<double> lth = {40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60,
                                     62, 64, 66, 68, 70, 72, 74, 76, 78, 80};
    // 61 lies midway between 60 at index 10 and 62 at index 11, and a tie goes to the higher
    // index. The next line shows that anything below the midpoint stays at 10.
    EXPECT_EQ(orsena::NearestIndex(61.0, lth, 0, 20), 11);
    EXPECT_EQ(orsena::NearestIndex(60.9, lth, 0, 20), 10);
    EXPECT_EQ(orsena::NearestIndex(35.0, lth, 0, 20), 0);
    EXPECT_EQ(orsena::NearestIndex(95.0, lth, 0, 20), 20);
    EXPECT_EQ(orsena::NearestIndex(44.0, lth, 0, 20), 2);
    const std::vector<double> down = {0, -6, -12};
    // In a falling list the tie still goes to the higher index, here the lower value: -9 is midway
    // between -6 and -12 and gives 2. The rule follows position, not size.
    EXPECT_EQ(orsena::NearestIndex(-9.0, down, 0, 2), 2);
    EXPECT_EQ(orsena::NearestIndex(-8.9, down, 0, 2), 1);
    EXPECT_EQ(orsena::NearestIndex(3.0, down, 0, 2), 0);
    EXPECT_EQ(orsena::NearestIndex(-40.0, down, 0, 2), 2);
    // The last two arguments bound the answer. With both at 1 the result is 1, although 0 at index
    // 0 is nearer to 7.
    EXPECT_EQ(orsena::NearestIndex(7.0, down, 1, 1), 1);
}

TEST_F(Conversions, PhysicalValuesToTheirIndexes) {
    struct Case {
        Variant variant;
        const char16_t* name;
        // A plain function pointer is enough because the lambdas below capture nothing; their auto
        // parameter is deduced from this signature.
        void (*set)(PlatformConfiguration&);
        LONG index;
    };
    // Each case changes one field and names the index it must give. Crossover1 has code 3 at index
    // 0, so 56 gives 53 and 2 is held at 0. A ratio of 3.0 lies between 2.9 and 3.1 and goes up to
    // 18, while 100 stops at the last ratio, 21. Front end modes are tried on both variants
    // because their index tables differ.
    const Case cases[] = {
        {Variant::KX2112, u"LTH1", [](auto& c) { c.Channels[0].LowerThreshold = 61.0; }, 11},
        {Variant::KX2112, u"LTH2", [](auto& c) { c.Channels[1].LowerThreshold = 60.9; }, 10},
        {Variant::KX2112, u"Crossover1", [](auto& c) { c.CrossoverCode[0] = 3; }, 0},
        {Variant::KX2112, u"Crossover1", [](auto& c) { c.CrossoverCode[0] = 56; }, 53},
        {Variant::KX2112, u"Crossover1", [](auto& c) { c.CrossoverCode[0] = 2; }, 0},
        {Variant::KX2112, u"EQ2Depth", [](auto& c) { c.EqFilters[3].GainCode = 65; }, 7},
        {Variant::KX2112, u"EQ2Depth", [](auto& c) { c.EqFilters[3].GainCode = 64; }, 6},
        {Variant::KX2112, u"FEMode", [](auto& c) { c.FrontEndMode = 14; }, 5},
        {Variant::KX2160, u"FEMode", [](auto& c) { c.FrontEndMode = 14; }, 7},
        {Variant::KX2112, u"FEMode", [](auto& c) { c.FrontEndMode = 1; }, 0},
        {Variant::KX2160, u"FEMode", [](auto& c) { c.FrontEndMode = 1; }, 1},
        {Variant::KX2112, u"MDMicAtten", [](auto& c) { c.MicDaiAttenuationDb = -9; }, 2},
        {Variant::KX2112, u"CR3", [](auto& c) { c.Channels[2].CompressionRatio = 100; }, 21},
        {Variant::KX2112, u"CR3", [](auto& c) { c.Channels[2].CompressionRatio = 3.0; }, 18},
        {Variant::KX2112, u"Slow Release", [](auto& c) { c.AgcoReleaseCode = 4; }, 0},
        {Variant::KX2112, u"Beta", [](auto& c) { c.Beta = 0.76; }, 76},
        {Variant::KX2112, u"DAICompGain", [](auto& c) { c.DaiCompGainCode = 15; }, 12},
        {Variant::KX2112, u"TcoilCompCF", [](auto& c) { c.TelecoilCompFreqCode = 85; }, 10},
        {Variant::KX2160, u"Noise Reduction", [](auto& c) { c.FbcOptionCode = 3; }, 3},
    };
    for (const Case& k : cases) {
        // Names the parameter in any failure message; the assertions sit in a loop and would
        // otherwise look alike for all cases.
        SCOPED_TRACE(com::Utf16ToUtf8(k.name));
        // New parameters and a new configuration for each case keep one case's change from
        // reaching the next.
        const ComPtr<IParameters> p = Params(k.variant);
        PlatformConfiguration c;
        k.set(c);
        ASSERT_EQ(orsena::PhysicalToParameters(k.variant, p.get(), c), S_OK);
        EXPECT_EQ(Get(p.get(), k.name), k.index);
    }
}

TEST_F(Conversions, IndexesToPhysicalValues) {
    const ComPtr<IParameters> p = Params(Variant::KX2112);
    PlatformConfiguration c;
    // The indexes set here are mostly the ends of their lists, where an offset by one would show.
    // LTH4 at 20 must give 40 + 2 * 20 = 80.
    Set(p.get(), u"LTH4", 20);
    Set(p.get(), u"HLGAIN2", 0);
    Set(p.get(), u"CR1", 16);
    Set(p.get(), u"Slow Attack", 16);
    Set(p.get(), u"Crossover3", 53);
    Set(p.get(), u"EQ1Centre", 15);
    Set(p.get(), u"EQ8Centre", 0);
    Set(p.get(), u"EQ5Depth", 12);
    Set(p.get(), u"FEMode", 5);
    Set(p.get(), u"MDMicAtten", 1);
    Set(p.get(), u"FBC AcouDelay", 0);
    Set(p.get(), u"MemToneLevel", 49);
    ASSERT_EQ(orsena::ParametersToPhysical(Variant::KX2112, p.get(), c), S_OK);
    EXPECT_EQ(c.Channels[3].LowerThreshold, 80);
    EXPECT_EQ(c.Channels[1].HighLevelGain, -18);
    EXPECT_EQ(c.Channels[0].CompressionRatio, 2.7);
    EXPECT_EQ(c.AgcoAttackCode, 20);
    // Crossover codes count steps of 0.125 kHz. The third list starts 0.75 kHz, or six steps,
    // above the first, whose index 0 is code 3; index 0 here is therefore code 9, and 53 gives 62.
    EXPECT_EQ(c.CrossoverCode[2], 62);
    // Filters are not stored in the order of their names: EQ1 is in slot 9 and EQ8 in slot 10,
    // while EQ2 is in slot 3 and EQ5 in slot 6.
    EXPECT_EQ(c.EqFilters[9].FreqCode, 49);
    EXPECT_EQ(c.EqFilters[10].FreqCode, 37);
    EXPECT_EQ(c.EqFilters[6].GainCode, 120);
    EXPECT_EQ(c.FrontEndMode, 14);
    EXPECT_EQ(c.MicDaiAttenuationDb, -6);
    EXPECT_EQ(c.FbcAcousticDelayCode, 2);
    EXPECT_EQ(c.MemoryToneLevel, -1);
    // the defaults of the rows
    EXPECT_EQ(c.Channels[0].LowerThreshold, 50);
    // Follows from the row's initial index: 70 + 2 * 10 = 90. A changed default or list in
    // Kx2112IntRows shows up in this block.
    EXPECT_EQ(c.Channels[0].UpperThreshold, 90);
    EXPECT_EQ(c.Channels[0].HighLevelGain, 0);
    EXPECT_EQ(c.Channels[0].DynamicsMode, 2);
    EXPECT_EQ(c.CrossoverCode[0], 6);
    EXPECT_EQ(c.Beta, 0.57);
    // No parameter carries the kind; the conversion sets it by filter, 2 for EQ2, 1 for EQ1 and 3
    // for EQ8.
    EXPECT_EQ(c.EqFilters[3].Kind, 2);
    EXPECT_EQ(c.EqFilters[9].Kind, 1);
    EXPECT_EQ(c.EqFilters[10].Kind, 3);
    EXPECT_EQ(c.EqFilters[9].Order, 2);
    EXPECT_EQ(c.LowFreqEqEnable, 1);
    // Index 13 is 8000 Hz, the same frequency that gives code 73 as the top of EQ8Centre.
    EXPECT_EQ(c.LowFreqEqCode, 73);
    EXPECT_EQ(c.HRX, 1);
    EXPECT_EQ(c.VolumeControl, 0);
    EXPECT_EQ(c.PcLevel, 0);
    EXPECT_EQ(c.AgcoThreshold, 0);
    EXPECT_EQ(c.WidebandGain, -18);
    // fields no step names keep their values
    EXPECT_EQ(c.RxEarMode, 3);
    EXPECT_EQ(c.NotDecoded, 1);
    EXPECT_EQ(c.TelecoilCompNormFreqCode, 37);
}

TEST_F(Conversions, ValuesFromADeviceStayWithinTheirParameters) {
    const ComPtr<IParameters> p = Params(Variant::KX2112);
    PlatformConfiguration c;
    // Neither value fits a single-bit parameter with the range 0 to 1. The conversion must still
    // succeed and store the nearer end, 1 for 7 and 0 for -2.
    c.HRX = 7;
    c.FeedbackCanceller = -2;
    ASSERT_EQ(orsena::PhysicalToParameters(Variant::KX2112, p.get(), c), S_OK);
    EXPECT_EQ(Get(p.get(), u"HRX"), 1);
    EXPECT_EQ(Get(p.get(), u"FeedBackCanceller"), 0);
    ComPtr<IParameters> ext;
    ASSERT_EQ(orsena::BuildParameterList(core_.get(), {}, orsena::ExtRows(8), ext.put()), S_OK);
    c.LowBatThresh = -100; // the thresholds of an empty device
    c.LowBatToneAmp = 80;
    ASSERT_EQ(orsena::PhysicalToExtParameters(ext.get(), c), S_OK);
    EXPECT_EQ(Get(ext.get(), u"LowBatThresh"), 0);
    EXPECT_EQ(Get(ext.get(), u"LowBatToneAmp"), 49);
}

TEST_F(Conversions, ValuesOutsideTheirTableAreClampedBeforeIndexing) {
    const ComPtr<IParameters> p = Params(Variant::KX2112);
    // The conversion reads indexes into tables, so an index out of range must be held at the
    // nearer end first: 500 is read as 20 and gives 80, and -3 is read as 0 and gives 40.
    Set(p.get(), u"LTH1", 500);
    Set(p.get(), u"LTH2", -3);
    Set(p.get(), u"FEMode", 77);
    Set(p.get(), u"EQ8Centre", 1000000);
    // The lowest 32-bit value is written as a subtraction because 2147483648 alone does not fit a
    // signed 32-bit integer before the minus is applied.
    Set(p.get(), u"MDMicAtten", -2147483647 - 1);
    PlatformConfiguration c;
    ASSERT_EQ(orsena::ParametersToPhysical(Variant::KX2112, p.get(), c), S_OK);
    EXPECT_EQ(c.Channels[0].LowerThreshold, 80);
    EXPECT_EQ(c.Channels[1].LowerThreshold, 40);
    EXPECT_EQ(c.FrontEndMode, 14);
    EXPECT_EQ(c.EqFilters[10].FreqCode, 73);
    EXPECT_EQ(c.MicDaiAttenuationDb, 0);
}

// Checks that the two conversions undo each other: random indexes go to physical values and back,
// for both variants. It holds only while no two indexes of a parameter share one physical value.
TEST_F(Conversions, EveryIndexComesBack) {
    for (Variant variant : {Variant::KX2112, Variant::KX2160}) {
        const ComPtr<IParameters> p = Params(variant);
        // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
        std::mt19937 random(7);
        for (int round = 0; round < 20; ++round) {
            std::vector<LONG> set;
            for (const auto& row : rows_) {
                const LONG v = std::uniform_int_distribution<LONG>(0, row.maximum)(random);
                Set(p.get(), row.name.c_str(), v);
                set.push_back(v);
            }
            PlatformConfiguration c;
            ASSERT_EQ(orsena::ParametersToPhysical(variant, p.get(), c), S_OK);
            // Clears the indexes before converting back. Without this the parameters would still
            // hold the expected values, and a conversion that wrote nothing would pass.
            for (const auto& row : rows_)
                Set(p.get(), row.name.c_str(), 0);
            ASSERT_EQ(orsena::PhysicalToParameters(variant, p.get(), c), S_OK);
            for (std::size_t i = 0; i < rows_.size(); ++i)
                ASSERT_EQ(Get(p.get(), rows_[i].name.c_str()), set[i])
                    << com::Utf16ToUtf8(rows_[i].name);
        }
    }
}

TEST_F(Conversions, AMissingParameterFailsAndConvertsNothing) {
    const ComPtr<IParameters> p = Params(Variant::KX2112, u"PC");
    // Index 20 would turn the threshold into 80. The check below for 40, the value of a new
    // configuration, proves that nothing was written before the missing parameter was noticed.
    Set(p.get(), u"LTH1", 20);
    PlatformConfiguration c;
    EXPECT_EQ(Fails(orsena::ParametersToPhysical(Variant::KX2112, p.get(), c)),
              Failure(0x800405E9u, "The product has no parameter \"PC\"."));
    EXPECT_EQ(c.Channels[0].LowerThreshold, 40);
    // the twelve-band parameters lack the rows the other libraries read
    const ComPtr<IParameters> twelve = Params(Variant::KX2112);
    // The same parameters would convert as KX2112; asking for KX2160 makes the first absent row
    // the one named in the error.
    EXPECT_EQ(Fails(orsena::ParametersToPhysical(Variant::KX2160, twelve.get(), c)),
              Failure(0x800405E9u, "The product has no parameter \"AGCO Adaptive Mode\"."));
    EXPECT_EQ(Fails(orsena::ParametersToPhysical(Variant::KX2112, nullptr, c)),
              Failure(0x800405E9u, "The product has no parameters to convert."));
    EXPECT_EQ(Fails(orsena::ExtParametersToPhysical(nullptr, c)).hr, 0x800405E9u);
    EXPECT_EQ(Fails(orsena::PhysicalToParameters(Variant::KX2112, nullptr, c)).hr, 0x800405E9u);
}

TEST_F(Conversions, HybridConfigurationParametersGoAcrossUnchanged) {
    ComPtr<IParameters> p;
    ASSERT_EQ(orsena::BuildParameterList(core_.get(), {}, orsena::ExtRows(8), p.put()), S_OK);
    LONG count = 0;
    p->get_Count(&count);
    EXPECT_EQ(count, 15);
    PlatformConfiguration c;
    ASSERT_EQ(orsena::ExtParametersToPhysical(p.get(), c), S_OK);
    EXPECT_EQ(c.LowBatToneFreq, 4);
    EXPECT_EQ(c.LowBatNumBeeps, 1);
    // The index itself is stored, not the value it selects: 10 stays 10, although that entry of
    // the threshold list is 1.1.
    EXPECT_EQ(c.LowBatThresh, 10);
    EXPECT_EQ(c.ExtVCRange, 0);
    c.ExtVCRange = 35;
    c.PowerOnDelay = 9;
    c.MSSMode = 1;
    ASSERT_EQ(orsena::PhysicalToExtParameters(p.get(), c), S_OK);
    EXPECT_EQ(Get(p.get(), u"ExtVCRange"), 35);
    EXPECT_EQ(Get(p.get(), u"PowerOnDelay"), 9);
    EXPECT_EQ(Get(p.get(), u"MSSMode"), 1);
    // extending a collection with the same rows leaves it as it was
    IParameters* same = p.get();
    // BuildParameterList takes the address of the pointer and may use what is already there, so
    // same holds a reference of its own, given back by the Release below, and p keeps its own.
    // Adding the rows a second time would make the count 30.
    same->AddRef();
    ASSERT_EQ(orsena::BuildParameterList(core_.get(), {}, orsena::ExtRows(8), &same), S_OK);
    same->get_Count(&count);
    same->Release();
    EXPECT_EQ(count, 15);
}

} // namespace
