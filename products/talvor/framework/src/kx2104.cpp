// CorvaneKX2104Cfg: the KX2104 chip of the Talvor platform, two channels with a five-stage
// equaliser.
#include "base_configuration.h"
#include "talvor/definitions.h"
#include "talvor/rows.h"

namespace talvor {
namespace {

// The position of a row is its index in the conversions: Bindings expects EQ1 at 18 to 20 and EQ5
// at 32 to 34, after FEMode and WidebandGain. The last argument, paramId, follows no such order
// (EQ1 has 74 to 76, EQ2 has 61 to 63), so neither can be worked out from the other. A row names a
// value list, a text list or, with -1 twice, no list, and its maximum is the last index of that
// list.
std::vector<orsena::ParameterDefinition> Rows() {
    return {
        Row(u"Crossover", 0, 15, 8, 1, 0, -1, u"kHz", 0, 2, 0, 1),
        Row(u"BandSplitOrder", 0, 2, 1, 3, -1, 0, u"", 0, 2, 0, 2),
        Row(u"TH1", 0, 7, 5, 1, 1, -1, u"dBSPL", 0, 1, 0, 85),
        Row(u"CR1", 0, 15, 9, 3, -1, 1, u"", 0, 1, 1, 11),
        Row(u"CR2", 0, 15, 9, 3, -1, 1, u"", 1, 1, 1, 12),
        Row(u"SQUELCHTH1", 0, 10, 0, 3, -1, 2, u"dBSPL", 0, 1, 2, 13),
        Row(u"SQUELCHTH2", 0, 10, 0, 3, -1, 2, u"dBSPL", 1, 1, 2, 14),
        Row(u"AGCO", 0, 15, 15, 1, 2, -1, u"dB", 2, 1, 0, 31),
        Row(u"ExternalVC", 0, 1, 1, 0, -1, -1, u"", 0, 6, 0, 46),
        Row(u"LowCut", 0, 15, 0, 1, 3, -1, u"Hz", 0, 2, 1, 57),
        Row(u"LowCutOrder", 0, 2, 1, 3, -1, 3, u"", 0, 2, 1, 58),
        Row(u"HighCut", 0, 15, 15, 1, 4, -1, u"Hz", 0, 2, 1, 59),
        Row(u"HighCutOrder", 0, 1, 1, 3, -1, 4, u"", 0, 2, 1, 60),
        Row(u"HRX", 0, 1, 1, 0, -1, -1, u"", 0, 7, 0, 51),
        Row(u"ToneFreq", 0, 12, 4, 1, 5, -1, u"kHz", 0, 7, 0, 53),
        Row(u"ToneLevel", 0, 10, 8, 1, 6, -1, u"dBFSpk", 0, 7, 0, 54),
        Row(u"MemToneFreq", 0, 12, 4, 1, 5, -1, u"kHz", 0, 7, 0, 55),
        Row(u"MemToneLevel", 0, 10, 8, 1, 6, -1, u"dBFSpk", 0, 7, 0, 56),
        Row(u"EQ1Centre", 0, 15, 6, 1, 7, -1, u"Hz", 0, 3, 0, 74),
        Row(u"EQ1Gain", 0, 11, 6, 1, 8, -1, u"dB", 0, 3, 0, 75),
        Row(u"EQ1Q", 0, 11, 5, 1, 9, -1, u"", 0, 3, 0, 76),
        Row(u"EQ2Centre", 0, 15, 0, 1, 7, -1, u"Hz", 0, 3, 0, 61),
        Row(u"EQ2Gain", 0, 11, 6, 1, 8, -1, u"dB", 0, 3, 0, 62),
        Row(u"EQ2Q", 0, 11, 0, 1, 9, -1, u"", 0, 3, 0, 63),
        Row(u"EQ3Centre", 0, 15, 13, 1, 7, -1, u"Hz", 0, 3, 0, 64),
        Row(u"EQ3Gain", 0, 11, 6, 1, 8, -1, u"dB", 0, 3, 0, 65),
        Row(u"EQ3Q", 0, 11, 0, 1, 9, -1, u"", 0, 3, 0, 66),
        Row(u"EQ4Centre", 0, 15, 13, 1, 7, -1, u"Hz", 0, 4, 0, 67),
        Row(u"EQ4Gain", 0, 11, 6, 1, 8, -1, u"dB", 0, 4, 0, 68),
        Row(u"EQ4Q", 0, 11, 0, 1, 9, -1, u"", 0, 4, 0, 69),
        Row(u"FEMode", 0, 1, 0, 3, -1, 5, u"", 0, 5, 0, 48),
        Row(u"WidebandGain", 0, 9, 5, 1, 10, -1, u"dB", 0, 6, 0, 38),
        Row(u"EQ5Centre", 0, 15, 13, 1, 7, -1, u"Hz", 0, 4, 0, 70),
        Row(u"EQ5Gain", 0, 11, 6, 1, 8, -1, u"dB", 0, 4, 0, 71),
        Row(u"EQ5Q", 0, 11, 0, 1, 9, -1, u"", 0, 4, 0, 72),
    };
}

} // namespace

// Hands out the one definition of this library. The lambda fills it on the first call, and later
// calls return the same object, so spans that ValueList takes into its lists stay valid while the
// program runs.
const LibraryDefinition& Kx2104Definition() {
    static const LibraryDefinition def = [] {
        LibraryDefinition d;
        d.chip = Chip::KX2104;
        orsena::LibraryDefinition& c = d.common;
        // COM clients find the library by these ids, so a changed value would cut off clients and
        // registrations that use the present one.
        c.clsid = MakeGuid("{8E8E7E1F-0853-4748-B3DF-B679133DC6FF}");
        c.libid = MakeGuid("{43C90F1E-9141-4E22-8F5D-4D958F32303D}");
        c.appid = MakeGuid("{83BBE199-C2EB-4962-9531-8253DD51AE00}");
        // Fail in conversions.cpp passes this string along with the errors it reports.
        c.progId = "CorvaneKX2104Cfg.Library.1";
        c.versionIndependentProgId = "CorvaneKX2104Cfg.Library";
        c.name = "CorvaneKX2104Cfg";
        c.title = "CorvaneKX2104 [Cfg]";
        c.version = "1.0.4.3 [2007-11-06 10:09:01]";
        c.manId = 1;
        c.libraryId = 125;
        // ExtParametersToPhysical treats only 2 specially, so with 1 the sampling rate is read
        // from its parameter.
        c.hybridVal = 1;
        c.parameterMap = "CVKX2104QZ_EXT";
        c.hybrid = "KX2104_S01_PAL";
        using orsena::Range;
        // Rows refer to these lists by position, counted from 0, so a list put in the middle would
        // shift the later references. TH1 uses list 1 with indices 0 to 7, which takes eight
        // values, 30 to 65 with both ends; its initial index 5 is 55 dBSPL. The tone and memory
        // tone rows share lists 5 and 6, and the five equaliser stages share 7 to 9, so an edit
        // there reaches all of them.
        c.intLists.values = {
            {0.5, 0.56, 0.63, 0.71, 0.8, 0.9, 1, 1.12, 1.25, 1.4, 1.6, 1.8, 2, 2.24, 2.5, 2.8},
            Range(30, 65, 5),
            Range(-30, 0, 2),
            {10, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 1700, 1800, 2000},
            {1000, 1180, 1400, 1700, 2000, 2370, 2800, 3350, 4000, 4750, 5600, 6000, 6700, 7100,
             8000, 16000},
            {0.25, 0.5, 0.64, 0.8, 1, 1.28, 1.6, 2, 3.2, 4, 6.4, 8, 16},
            Range(-50, 0, 5),
            {1700, 2000, 2240, 2500, 2800, 3150, 3550, 4000, 4500, 5000, 5600, 6300, 7100, 8000,
             9000, 10000},
            Range(-30, 25, 5),
            {4.4668, 5.0119, 5.6234, 6.3096, 7.0795, 7.9433, 8.9125, 10, 11.2202, 12.5893, 14.1254,
             15.849},
            Range(-35, 10, 5),
        };
        // These have a position of their own, separate from the value lists. The numbers behind
        // the texts are in the tables of conversions.cpp and must keep the same order: index 9 of
        // the second list shows "2.7:1" and kRatios[9] is 2.7.
        c.intLists.texts = {
            {u"1st order", u"2nd order", u"4th order"},
            {u"1.0:1", u"1.2:1", u"1.4:1", u"1.6:1", u"1.8:1", u"2.0:1", u"2.2:1", u"2.4:1",
             u"2.5:1", u"2.7:1", u"2.9:1", u"3.1:1", u"3.3:1", u"3.5:1", u"4.0:1", u"Infinite:1"},
            {u"Off", u"20", u"21", u"22", u"23", u"24", u"25", u"26", u"27", u"28", u"29"},
            {u"1st order", u"2nd order", u"3rd order"},
            {u"1st order", u"2nd order"},
            {u"1 mic omni", u"telecoil only"},
        };
        c.extLists = ExtLists();
        c.extRows = ExtRows();
        c.intRows = Rows();
        // The names are spelled as TransducersOf expects them; it gives empty spans for a name it
        // doesn't know.
        c.products = {{{"CVKX21042CH", "CVKX21042CH", 112.1, 72.7, {}, {}, {}},
                       {"CVKX21042CH_HP", "CVKX21042CH_HP", 128.6, 88.7, {}, {}, {}}}};
        // The group number of a row counts these entries from 0, and its subgroup counts the names
        // inside the entry: CR1 has group 1 and subgroup 1, which is "Compression Ratio" under
        // "Input/Output". No row of Rows() is in group 0, but "FieldAdj" has to stay first to keep
        // the other numbers right.
        d.groups = {{"FieldAdj", 6, {}},
                    {"Input/Output", 1, {"Lower Threshold", "Compression Ratio", "Squelch"}},
                    {"Frequency Shaping", 2, {"Crossover", "Filters"}},
                    {"Pre EQ Filters", 0, {}},
                    {"Post EQ Filters", 0, {}},
                    {"Front End", 2, {"Beta"}},
                    {"VC", 0, {}},
                    {"Utilities", 5, {}}};
        // The AGCO row has channel 2, which is the third heading here.
        d.headings = {"Channel 1", "Channel 2", "AGCO"};
        d.configuration.pages = Kx2104CfgPages();
        d.configuration.luts = {{153, 251}, {154, 252}, {155, 253}, {156, 254}, {128, 92}};
        d.configuration.patches = {{50, 52, 13}, {46, 80, 13}, {48, 89, 3}, {47, 94, 0}};
        d.configuration.header = {7,  1,  2,  -1, 1,  -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, 1,  1,  -1, 1,  0};
        return d;
    }();
    return def;
}

} // namespace talvor
