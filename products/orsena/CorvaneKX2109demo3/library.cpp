// CorvaneKX2109demo3: the eight-band Orsena library with the telecoil gain, the System graph
// and the Polar Plot.
#include "orsena/library_module.h"

namespace {

// Builds the single description of the KX2109 library and passes its builder to the module macro
// at the end. Definition starts from the KX2112 lists and rows, copies the rows it wants by name
// in a new order, and adds rows of its own. Rows point at value and text lists by index, so the
// list order set up first decides the numbers given to the rows later.
constexpr double kA[] = {
#include "transducers/A.inc"
};
constexpr double kB1[] = {
#include "transducers/B1.inc"
};
constexpr double kC1[] = {
#include "transducers/C1.inc"
};
constexpr double kB2[] = {
#include "transducers/B2.inc"
};
constexpr double kC2[] = {
#include "transducers/C2.inc"
};

// The lambda runs on the first call only, and C++ makes concurrent first callers wait for it.
// Later calls return a reference to the same object.
const orsena::LibraryDefinition& Definition() {
    static const orsena::LibraryDefinition def = [] {
        using orsena::RowNamed;
        orsena::LibraryDefinition d;
        d.variant = orsena::Variant::KX2109;
        d.clsid = MakeGuid("{9E098162-81FE-4BE9-800E-048BB6B577EF}");
        d.libid = MakeGuid("{C4EDDFE6-D33E-419C-B364-D9E0CF60BE49}");
        d.appid = MakeGuid("{1A5E2210-2338-406A-AC19-871E9B5882BE}");
        // COM clients can look a class up by either ProgID; the version-independent one is the
        // same text without the trailing ".1".
        d.progId = "CorvaneKX2109demo3.Library.1";
        d.versionIndependentProgId = "CorvaneKX2109demo3.Library";
        d.name = "CorvaneKX2109demo3";
        d.title = "Corvane KX2109 Demo3";
        d.version = "1.0.0.0 [2008-02-06 10:15:56]";
        d.manId = 13;
        d.libraryId = 3;
        d.hybridVal = 4;
        d.parameterMap = "CorvaneKX2109demo2";
        d.frontEndSubgroups = {"Beta"};

        const orsena::ListTables base = orsena::Kx2112IntLists();
        const auto& v = base.values;
        // Position matters here, as a row's valueList is an index into this vector. Base lists 0
        // to 11 and 16 to 19 keep their places. The range inserted at 12 moves base 12, 13 and 14
        // up to 13, 14 and 15, base 15 and 20 to 22 are left out, and base 23 lands at 20. The two
        // ranges at the end become 21 and 22.
        d.intLists.values = {v[0],
                             v[1],
                             v[2],
                             v[3],
                             v[4],
                             v[5],
                             v[6],
                             v[7],
                             v[8],
                             v[9],
                             v[10],
                             v[11],
                             orsena::Range(-10, 23, 1),
                             v[12],
                             v[13],
                             v[14],
                             v[16],
                             v[17],
                             v[18],
                             v[19],
                             v[23],
                             orsena::Range(1, 50, 1),
                             orsena::Range(0, 12, 3)};
        // Entry 1 is replaced by seven texts, indices 0 to 6. The on/off pair is appended as entry
        // 5, which the AGCO Adaptive Mode row uses.
        d.intLists.texts = {base.texts[0],
                            {u"1 mic omni", u"2 mic omni", u"directional", u"telecoil only",
                             u"mic plus telecoil", u"rear only", u"dai mode"},
                            base.texts[2],
                            base.texts[3],
                            base.texts[4],
                            {u"disabled", u"enabled"}};
        d.extLists = orsena::ExtLists();
        d.extRows = orsena::ExtRows(6);

        auto all = orsena::Kx2112IntRows();
        // The lambda returns by value, so changes to a taken row never reach the source rows.
        auto take = [&](std::u16string_view name) { return RowNamed(all, name); };
        std::vector<orsena::ParameterDefinition> rows;
        // Appends the four numbered rows of a prefix, so LTH gives LTH1 to LTH4. The digit is
        // built as one character, which works for single-digit numbers only.
        auto family = [&](std::u16string prefix) {
            for (int n = 1; n <= 4; ++n)
                rows.push_back(take(prefix + std::u16string(1, static_cast<char16_t>(u'0' + n))));
        };
        family(u"LTH");
        rows.push_back(take(u"AGCO"));
        for (auto p : {u"UTH", u"HLGAIN", u"CR", u"SQUELCH", u"SQRATIO", u"FA"})
            family(p);
        rows.push_back(take(u"Slow Attack"));
        family(u"FR");
        rows.push_back(take(u"Slow Release"));
        family(u"SA");
        orsena::ParameterDefinition adaptive;
        adaptive.name = u"AGCO Adaptive Mode";
        adaptive.maximum = 1;
        adaptive.type = fTextList;
        adaptive.textList = 5;
        adaptive.channel = 4;
        adaptive.group = 1;
        adaptive.subgroup = 2;
        adaptive.paramId = 236;
        rows.push_back(adaptive);
        for (auto p : {u"SR", u"SQA", u"SQR"})
            family(p);
        const char16_t* bands[] = {u"156 Hz",  u"500 Hz",  u"937 Hz",  u"1500 Hz",
                                   u"2437 Hz", u"4000 Hz", u"6500 Hz", u"11906 Hz"};
        // The 125 Hz row serves as a template: each band changes just its name and id, giving ids
        // 90 to 97, and inherits everything else.
        orsena::ParameterDefinition band = take(u"125 Hz");
        for (int j = 0; j < 8; ++j) {
            band.name = bands[j];
            band.paramId = 90 + j;
            rows.push_back(band);
        }
        for (auto n : {u"Crossover1", u"Crossover2", u"Crossover3", u"EQ1Centre", u"EQ8Centre",
                       u"WidebandGain", u"VC", u"PC", u"FEMode"})
            rows.push_back(take(n));
        // The last row pushed is FEMode; a maximum of 6 matches the seven texts of entry 1.
        rows.back().maximum = 6;
        // Counts back from the end of the loop above: FEMode is 1, PC 2, VC 3, WidebandGain 4 and
        // EQ8Centre 5. Adding or reordering names there changes this offset.
        rows[rows.size() - 5].valueList = 20; // EQ8Centre
        orsena::ParameterDefinition tcoil;
        tcoil.name = u"TCoilGain";
        // Values are list indices, not dB. List 12 runs from -10 to 23, so index 10 is 0 dB and
        // index 33 is 23 dB.
        tcoil.maximum = 33;
        tcoil.initial = 10;
        tcoil.valueList = 12;
        tcoil.units = u"dB";
        tcoil.group = 6;
        tcoil.paramId = 60;
        rows.push_back(tcoil);
        rows.push_back(take(u"LowFreqEQ"));
        // LowFreqEQ and Beta are repointed to 13 and 14, where base lists 12 and 13 now sit.
        rows.back().valueList = 13;
        rows.push_back(take(u"Beta"));
        rows.back().valueList = 14;
        for (auto n : {u"HRX", u"MemToneFreq32", u"MemToneLevel", u"FBC AcouDelay"})
            rows.push_back(take(n));
        // This edits FBC AcouDelay, the last name in the loop. List 21 holds 1 to 50, so its top
        // index is 49.
        rows.back().maximum = 49;
        rows.back().valueList = 21;
        orsena::ParameterDefinition noise;
        noise.name = u"Noise Reduction";
        // Five steps of 3 dB: index 4 in list 22 is 12 dB.
        noise.maximum = 4;
        noise.valueList = 22;
        noise.units = u"dB";
        noise.group = 8;
        noise.paramId = 240;
        rows.push_back(noise);
        rows.push_back(take(u"FeedBackCanceller"));
        d.intRows = std::move(rows);
        d.products = {
            {{"CorvaneKX2109demo", "Corvane KX2109 demo", 112.1, 74.7, kA, kB1, kC1},
             {"CorvaneKX2109HPdemo", "Corvane KX2109HP demo", 131.7, 93.5, kA, kB2, kC2}}};
        return d;
    }();
    return def;
}

} // namespace

ORSENA_LIBRARY_MODULE(Definition, "Corvane KX2109 Demo3")
