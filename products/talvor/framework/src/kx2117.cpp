// CorvaneKX2117: the KX2117 chip of the Talvor platform, two channels that follow a wideband
// detector, a volume control, the detector time codes and a generic biquad.
#include "base_configuration.h"
#include "talvor/definitions.h"
#include "talvor/rows.h"

namespace talvor {
namespace {

// Follows the KX2104 order up to AGCO; then VC takes row 8 and the common rows after it move down
// by one. Rows 21 to 28 are the time codes, in the order that Bindings lists their fields. The
// last six rows, from enabled1 on, have no list and no binding, so the conversions in
// conversions.cpp pass them by. The five coefficients among them hold a plain number in the signed
// 16-bit range instead of a list index.
std::vector<orsena::ParameterDefinition> Rows() {
    return {
        Row(u"Crossover", 0, 15, 8, 1, 0, -1, u"kHz", 0, 2, 0, 82),
        Row(u"BandSplitOrder", 0, 2, 1, 3, -1, 0, u"", 0, 2, 0, 2),
        Row(u"TH1", 0, 7, 5, 1, 1, -1, u"dBSPL", 0, 0, 0, 85),
        Row(u"CR1", 0, 11, 9, 3, -1, 1, u"", 0, 0, 4, 11),
        Row(u"CR2", 0, 11, 9, 3, -1, 1, u"", 1, 0, 4, 12),
        Row(u"SQUELCHTH1", 0, 10, 0, 3, -1, 2, u"dBSPL", 0, 0, 5, 13),
        Row(u"SQUELCHTH2", 0, 10, 0, 3, -1, 2, u"dBSPL", 1, 0, 5, 14),
        Row(u"AGCO", 0, 15, 15, 1, 2, -1, u"dB", 2, 0, 0, 31),
        Row(u"VC", 0, 9, 9, 1, 3, -1, u"dB", 0, 5, 0, 45),
        Row(u"ExternalVC", 0, 1, 1, 0, -1, -1, u"", 0, 5, 0, 46),
        Row(u"LowCut", 0, 15, 0, 1, 4, -1, u"Hz", 0, 2, 1, 57),
        Row(u"LowCutOrder", 0, 2, 1, 3, -1, 3, u"", 0, 2, 1, 58),
        Row(u"HighCut", 0, 15, 15, 1, 5, -1, u"Hz", 0, 2, 1, 59),
        Row(u"HighCutOrder", 0, 1, 1, 3, -1, 4, u"", 0, 2, 1, 60),
        Row(u"HRX", 0, 1, 1, 0, -1, -1, u"", 0, 6, 0, 51),
        Row(u"ToneFreq", 0, 12, 4, 1, 6, -1, u"kHz", 0, 6, 0, 53),
        Row(u"ToneLevel", 0, 10, 8, 1, 7, -1, u"dBFSpk", 0, 6, 0, 54),
        Row(u"MemToneFreq", 0, 12, 4, 1, 6, -1, u"kHz", 0, 6, 0, 55),
        Row(u"MemToneLevel", 0, 10, 8, 1, 7, -1, u"dBFSpk", 0, 6, 0, 56),
        Row(u"FEMode", 0, 1, 0, 3, -1, 5, u"", 0, 4, 0, 48),
        Row(u"WidebandGain", 0, 9, 5, 1, 8, -1, u"dB", 0, 5, 0, 38),
        Row(u"faagco", 0, 15, 2, 1, 9, -1, u"ms", 2, 1, 0, 32),
        Row(u"fragco", 0, 15, 9, 1, 9, -1, u"ms", 2, 1, 1, 33),
        Row(u"saagco", 0, 15, 2, 1, 9, -1, u"ms", 2, 1, 2, 34),
        Row(u"sragco", 0, 15, 9, 1, 9, -1, u"ms", 2, 1, 3, 35),
        Row(u"fawb", 0, 15, 7, 1, 9, -1, u"ms", 3, 1, 0, 39),
        Row(u"frwb", 0, 15, 7, 1, 9, -1, u"ms", 3, 1, 1, 40),
        Row(u"sawb", 0, 15, 10, 1, 9, -1, u"ms", 3, 1, 2, 41),
        Row(u"srwb", 0, 15, 10, 1, 9, -1, u"ms", 3, 1, 3, 42),
        Row(u"enabled1", 0, 1, 1, 0, -1, -1, u"", 0, 3, 0, 900),
        Row(u"b01", -32768, 32767, 16384, 2, -1, -1, u"", 0, 3, 0, 901),
        Row(u"b11", -32768, 32767, 0, 2, -1, -1, u"", 1, 3, 0, 902),
        Row(u"b21", -32768, 32767, 0, 2, -1, -1, u"", 2, 3, 0, 903),
        Row(u"a11", -32768, 32767, 0, 2, -1, -1, u"", 3, 3, 0, 904),
        Row(u"a21", -32768, 32767, 0, 2, -1, -1, u"", 4, 3, 0, 905),
    };
}

} // namespace

// Built once on first use, like the KX2104 definition, and shared by all callers. The chip value
// set here is what makes Bindings and FixedValues take their KX2117 branches, so it has to agree
// with the row order above.
const LibraryDefinition& Kx2117Definition() {
    static const LibraryDefinition def = [] {
        LibraryDefinition d;
        d.chip = Chip::KX2117;
        orsena::LibraryDefinition& c = d.common;
        c.clsid = MakeGuid("{9BF22833-37A1-4E67-9E9F-B800BFA0171D}");
        c.libid = MakeGuid("{5FEE5355-C2C2-4CA8-82A9-8F88C031FDAA}");
        c.appid = MakeGuid("{3F203E3A-B4B8-4326-A3E5-EFA6719156F5}");
        // The versioned name ends in ".1" and the next one is the same without it, the usual COM
        // pair.
        c.progId = "CorvaneKX2117.Library.1";
        c.versionIndependentProgId = "CorvaneKX2117.Library";
        c.name = "CorvaneKX2117";
        c.title = "CorvaneKX2117";
        c.version = "1.0.0.2 [2007-11-06 10:10:04]";
        c.manId = 1;
        c.libraryId = 120;
        c.hybridVal = 1;
        c.parameterMap = "CVKX2117QZ_EXT";
        c.hybrid = "KX2104_S01_PAL";
        using orsena::Range;
        // The volume list sits at position 3, so the filter and tone lists are one place further
        // on than in kx2104.cpp: LowCut uses list 4 here and 3 there. VC starts at index 9, the
        // last of -45 to 0 in steps of 5, which is 0 dB. The final list serves all eight time rows
        // and needs an entry for each index from 0 to 15.
        c.intLists.values = {
            {0.5, 0.56, 0.63, 0.71, 0.8, 0.9, 1, 1.12, 1.25, 1.4, 1.6, 1.8, 2, 2.24, 2.5, 2.8},
            Range(30, 65, 5),
            Range(-30, 0, 2),
            Range(-45, 0, 5),
            {10, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 1700, 1800, 2000},
            {1000, 1180, 1400, 1700, 2000, 2370, 2800, 3350, 4000, 4750, 5600, 6000, 6700, 7100,
             8000, 16000},
            {0.25, 0.5, 0.64, 0.8, 1, 1.28, 1.6, 2, 3.2, 4, 6.4, 8, 16},
            Range(-50, 0, 5),
            Range(-35, 10, 5),
            orsena::Powers(0.25, 15),
        };
        // The ratio texts stop at "3.1:1", the twelfth, to match the maximum of 11 in CR1 and CR2
        // and the shorter span that Bindings takes from kRatios. Lengthening the list means
        // changing all three.
        c.intLists.texts = {
            {u"1st order", u"2nd order", u"4th order"},
            {u"1.0:1", u"1.2:1", u"1.4:1", u"1.6:1", u"1.8:1", u"2.0:1", u"2.2:1", u"2.4:1",
             u"2.5:1", u"2.7:1", u"2.9:1", u"3.1:1"},
            {u"Off", u"20", u"21", u"22", u"23", u"24", u"25", u"26", u"27", u"28", u"29"},
            {u"1st order", u"2nd order", u"3rd order"},
            {u"1st order", u"2nd order"},
            {u"1 mic omni", u"telecoil only"},
        };
        c.extLists = ExtLists();
        c.extRows = ExtRows();
        c.intRows = Rows();
        // The _HP product comes first here but second in kx2104.cpp, so a product's position
        // doesn't carry over from one library to the other.
        c.products = {{{"KX2117_2CH_HP", "KX2117_2CH_HP", 128.6, 87.3, {}, {}, {}},
                       {"KX2117_2CH", "KX2117_2CH", 112.1, 71.3, {}, {}, {}}}};
        // Numbered from 0 like the KX2104 groups, but with other contents: "Input/Output" is group
        // 0 here. No row uses "Low Level Gain", "Upper Threshold" or "High Level Gain", yet they
        // hold subgroups 1 to 3, which is why CR1 has subgroup 4 and SQUELCHTH1 has 5. Removing an
        // unused name would move the rows after it under the wrong heading.
        d.groups = {{"Input/Output",
                     1,
                     {"Lower Threshold", "Low Level Gain", "Upper Threshold", "High Level Gain",
                      "Compression Ratio", "Squelch"}},
                    {"Dynamics",
                     3,
                     {"Fast Attack", "Fast Release", "Slow Attack", "Slow Release",
                      "Squelch Attack", "Squelch Release"}},
                    {"Frequency Shaping", 2, {"Crossover", "Filters"}},
                    {"Generic Biquad", 4, {"postagco0"}},
                    {"Front End", 2, {"Beta"}},
                    {"VC", 0, {}},
                    {"Utilities", 5, {}}};
        // The fourth heading is for the wideband time rows, fawb to srwb, which have channel 3;
        // the AGCO times have channel 2.
        d.headings = {"Channel 1", "Channel 2", "AGCO", "Wideband"};
        d.configuration.pages = Kx2117Pages();
        d.configuration.luts = {{153, 251}, {154, 252}, {155, 253}, {156, 254}, {128, 92}};
        // Set for this chip only; the KX2104 definition leaves ids as constructed.
        d.configuration.ids = {{1002, 117}};
        // Four of the six entries also stand in the KX2104 list or differ from it only in the last
        // number; those starting with 44 and 45 are found here alone.
        d.configuration.patches = {{50, 52, 13}, {46, 80, 13}, {44, 84, 12},
                                   {45, 89, 0},  {48, 89, 4},  {47, 94, 0}};
        d.configuration.header = {7,  1,  2,  2,  1,  1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, 1, 1,  -1, 1,  0};
        return d;
    }();
    return def;
}

} // namespace talvor
