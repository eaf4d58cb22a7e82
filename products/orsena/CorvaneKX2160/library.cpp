// CorvaneKX2160: the twelve-band Orsena library with the adaptive modes, noise reduction,
// whole-dB channel gains and the three graphs.
#include "orsena/library_module.h"

namespace {

// Describes the KX2160 library by editing the KX2112 lists and rows in place, then passes the
// builder to the module macro. One value list is inserted in the middle, so the rows that used the
// lists after it are renumbered. Two new rows, built with Row, are placed next to named
// neighbours.
constexpr double kA[] = {
#include "transducers/A.inc"
};
constexpr double kB1[] = {
#include "transducers/B1.inc"
};
constexpr double kC1[] = {
#include "transducers/C1.inc"
};
constexpr double kB3[] = {
#include "transducers/B3.inc"
};
constexpr double kC3[] = {
#include "transducers/C3.inc"
};

// Callers pass -1 for the list kind a row does not use: v for a text row, t for a value row. The
// initial value is not a parameter and keeps its default.
orsena::ParameterDefinition Row(std::u16string name, std::int32_t max, ParameterConstants type,
                                std::int32_t v, std::int32_t t, std::u16string units,
                                std::int32_t channel, std::int32_t group, std::int32_t sub,
                                std::int32_t id) {
    orsena::ParameterDefinition r;
    r.name = std::move(name);
    r.maximum = max;
    r.type = type;
    r.valueList = v;
    r.textList = t;
    r.units = std::move(units);
    r.channel = channel;
    r.group = group;
    r.subgroup = sub;
    r.paramId = id;
    return r;
}

const orsena::LibraryDefinition& Definition() {
    static const orsena::LibraryDefinition def = [] {
        using orsena::RowNamed;
        orsena::LibraryDefinition d;
        d.variant = orsena::Variant::KX2160;
        d.clsid = MakeGuid("{1E8E0CB0-DEEC-4162-B9AF-F7271E7CC826}");
        d.libid = MakeGuid("{84824474-02AD-4A4E-960B-8A9F3E62B143}");
        d.appid = MakeGuid("{351E4B02-97D9-4F05-BA8B-1C7B5494A89B}");
        d.progId = "CorvaneKX2160.Library.1";
        d.versionIndependentProgId = "CorvaneKX2160.Library";
        d.name = "CorvaneKX2160";
        d.title = "CorvaneKX2160";
        d.version = "1.0.0.5 [2007-11-05 11:22:53]";
        d.manId = 1;
        d.libraryId = 127;
        d.hybridVal = 32;
        d.parameterMap = "CVKX2160_2";
        d.steps = vexal::GainSteps::WholeDb;
        d.frontEndSubgroups = {"Beta", "MicDAI"};
        d.intLists = orsena::Kx2112IntLists();
        auto& values = d.intLists.values;
        // The new list takes index 25 and moves the old 25, 26 and 27 up by one. Rows that point
        // below 25 are unaffected.
        values.insert(values.begin() + 25, orsena::Range(0, 12, 3));
        // Nine texts, indices 0 to 8, which is why FEMode's maximum becomes 8 below.
        d.intLists.texts[1] = {u"1 mic omni",    u"2 mic omni",        u"directional",
                               u"telecoil only", u"mic plus telecoil", u"rear only",
                               u"dai mode",      u"mic plus dai",      u"adaptive directional"};
        // The adaptive mode row expects this pair at index 5, so the base must supply exactly five
        // text lists.
        d.intLists.texts.push_back({u"disabled", u"enabled"});
        d.extLists = orsena::ExtLists();
        d.extRows = orsena::ExtRows(8);

        auto rows = orsena::Kx2112IntRows();
        for (int n = 1; n <= 4; ++n)
            RowNamed(rows, u"HLGAIN" + std::u16string(1, static_cast<char16_t>(u'0' + n))).initial =
                18;
        RowNamed(rows, u"FEMode").maximum = 8;
        // These three rows follow their lists after the insertion: 25 becomes 26, 26 becomes 27
        // and 27 becomes 28.
        RowNamed(rows, u"DAICompGain").valueList = 26;
        RowNamed(rows, u"DAICompCF").valueList = 27;
        RowNamed(rows, u"MDMicAtten").valueList = 28;
        const auto after =
            std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == u"SA4"; });
        // SA4 has to exist, since stepping past end() is not valid.
        rows.insert(after + 1, Row(u"AGCO Adaptive Mode", 1, fTextList, -1, 5, u"", 4, 1, 2, 236));
        // Searched only after the first insert, because inserting into a vector can invalidate
        // earlier iterators.
        const auto before = std::find_if(
            rows.begin(), rows.end(), [](const auto& r) { return r.name == u"FeedBackCanceller"; });
        // List 25 holds 0 to 12 in steps of 3, so index 3 means 9 dB and the maximum index is 4.
        rows.insert(before, Row(u"Noise Reduction", 4, fList, 25, -1, u"dB", 0, 8, 0, 240));
        d.intRows = std::move(rows);
        d.products = {{{"CVKX2160", "CVKX2160  112x75", 112.1, 74.7, kA, kB1, kC1},
                       {"CVKX2160_HP", "CVKX2160_HP  128x90", 128.6, 90.7, kA, kB3, kC3}}};
        return d;
    }();
    return def;
}

} // namespace

ORSENA_LIBRARY_MODULE(Definition, "CorvaneKX2160")
