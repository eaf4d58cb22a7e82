// The rows and lists the three libraries share, and the helpers their own tables use.
#include <cmath>

#include "orsena/definitions.h"

namespace orsena {

// Hands out the text lists as BSTRs, either the internal or the external set. The strings are
// allocated on the first call and kept in the cache behind texts_, so the reference and the BSTRs
// in it belong to that cache: callers must copy a string they mean to keep or free.
std::vector<std::vector<BSTR>>& LibraryDefinition::TextData(bool ext) const {
    TextCache& cache = *texts_;
    // Both sets are filled under one flag, so a first call for one set also readies the other.
    // Callers that arrive together wait here until the lists are complete, and later calls skip
    // straight to the return.
    std::call_once(cache.once, [&] {
        auto make = [](const ListTables& t, std::vector<std::vector<BSTR>>& out) {
            for (const auto& list : t.texts) {
                std::vector<BSTR> texts;
                // The length is passed explicitly, so the BSTR takes its size from the source
                // string and not from a search for a terminator.
                for (const auto& s : list)
                    texts.push_back(SysAllocStringLen(s.data(), static_cast<UINT>(s.size())));
                out.push_back(std::move(texts));
            }
        };
        make(intLists, cache.intTexts);
        make(extLists, cache.extTexts);
    });
    return ext ? cache.extTexts : cache.intTexts;
}

// Lists a, a + step and so on up to b, both ends included. The step must not be zero and must
// point from a towards b: Range(0, -24, -1) gives 25 falling values, while a step in the wrong
// direction gives an empty list once the distance is more than half a step.
std::vector<double> Range(double a, double b, double step) {
    std::vector<double> v;
    // The added half rounds to the nearest whole number of steps. For Range(1, 1.2, 0.01) the
    // quotient comes out just under 20 in floating point; plain truncation would give 19 and lose
    // the last value, whereas this gives n = 20 and 21 values.
    const int n = static_cast<int>(std::floor((b - a) / step + 0.5));
    // Multiplying from a afresh keeps rounding errors from adding up along the list, as they would
    // if step were added repeatedly.
    for (int i = 0; i <= n; ++i)
        v.push_back(a + step * i);
    return v;
}

// Doubles first last times, so the list has last + 1 values: Powers(4, 11) runs from 4 to 8192 in
// 12 values, and Powers(0.03125, 16) ends at 2048. A row that uses such a list has last as its
// maximum.
std::vector<double> Powers(double first, int last) {
    std::vector<double> v;
    for (int k = 0; k <= last; ++k)
        v.push_back(std::ldexp(first, k));
    return v;
}

// Appends n rows that differ from the pattern row only in name, channel and id. The ids are read
// without a bounds check, so the list must hold at least n of them, in channel order.
void Family(std::vector<ParameterDefinition>& rows, const std::u16string& prefix, int n,
            const ParameterDefinition& like, std::initializer_list<std::int32_t> ids) {
    auto id = ids.begin();
    for (int i = 0; i < n; ++i, ++id) {
        ParameterDefinition r = like;
        // The number is a single character counted up from '1', which limits a family to nine
        // rows. Names count from 1 but channels from 0: LTH4 is on channel 3.
        r.name = prefix + static_cast<char16_t>(u'1' + i);
        r.channel = i;
        r.paramId = *id;
        rows.push_back(std::move(r));
    }
}

namespace {

// Fills a definition from positional arguments. The maximum is the highest index, one less than
// the length of the list the row uses. v and t are positions in the values and texts of the
// matching ListTables, and -1 stands for no list of that kind.
ParameterDefinition Row(std::u16string name, std::int32_t max, std::int32_t initial,
                        ParameterConstants type, std::int32_t v, std::int32_t t,
                        std::u16string units, std::int32_t channel, std::int32_t group,
                        std::int32_t sub, std::int32_t id) {
    ParameterDefinition r;
    r.name = std::move(name);
    r.maximum = max;
    r.initial = initial;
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

ParameterDefinition Ext(std::u16string name, std::int32_t max, std::int32_t initial,
                        ParameterConstants type, std::int32_t v, std::int32_t t) {
    return Row(std::move(name), max, initial, type, v, t, u"", 0, 0, 0, 0);
}

// Makes one label for each whole second, both ends included: Seconds(3, 12) gives ten, from "3
// sec" to "12 sec". An end below the start gives none.
std::vector<std::u16string> Seconds(int first, int last) {
    std::vector<std::u16string> out;
    for (int s = first; s <= last; ++s) {
        std::u16string t;
        // std::to_string yields narrow characters. Digits and " sec" are plain ASCII, so widening
        // them one at a time gives correct UTF-16.
        for (char c : std::to_string(s) + " sec")
            t.push_back(static_cast<char16_t>(c));
        out.push_back(t);
    }
    return out;
}

} // namespace

ListTables ExtLists() {
    ListTables t;
    // Five hand-picked values, then 31 down to 1, make 36 entries in falling order. ExtVCRange
    // therefore has the maximum 35, and its index 0 means 42.
    std::vector<double> range;
    for (double v : {42.0, 38.0, 36.0, 34.0, 32.0})
        range.push_back(v);
    for (int v = 31; v >= 1; --v)
        range.push_back(v);
    // Rows refer to these lists by position, so a new list belongs at the end; one put in the
    // middle would shift the numbers used in ExtRows. The lengths 50, 7, 21 and 36 match the row
    // maxima 49, 6, 20 and 35.
    t.values = {Range(-50, -1, 1), Range(1, 7, 1), Range(1, 1.2, 0.01), range};
    t.texts = {{u"32 kHz", u"24 kHz"},
               {u"pull down", u"pull up"},
               {u"momentary", u"static"},
               {u"disabled", u"enabled"},
               {u"0.125 kHz / 0.25 kHz", u"0.25 kHz / 0.5 kHz", u"0.32 kHz / 0.64 kHz",
                u"0.4 kHz / 0.8 kHz", u"0.5 kHz / 1.0 kHz", u"0.64 kHz / 1.28 kHz",
                u"0.8 kHz / 1.6 kHz", u"1.0 kHz / 2.0 kHz", u"1.6 kHz / 3.2 kHz",
                u"2.0 kHz / 4.0 kHz", u"3.2 kHz / 6.4 kHz", u"4.0 kHz / 8.0 kHz",
                u"8.0 kHz / 16.0 kHz"},
               {u"Off", u"On", u"On w/ Gain Reduction"},
               Seconds(3, 12),
               {u"Left Channel", u"Right Channel"},
               Seconds(2, 11)};
    return t;
}

// The caller chooses the text list for PowerOnDelay. Lists 6 and 8 of ExtLists both have ten
// entries and so fit its maximum of 9, but they start at 3 and 2 seconds: the same index means a
// different delay.
std::vector<ParameterDefinition> ExtRows(std::int32_t powerOnDelayList) {
    return {Ext(u"MSPullUpDown", 1, 1, fDiscrete, -1, 1),
            Ext(u"MS2PullUpDown", 1, 1, fDiscrete, -1, 1),
            Ext(u"MSSMode", 1, 0, fDiscrete, -1, 2),
            Ext(u"DOnly", 1, 0, fDiscrete, -1, 3),
            Ext(u"MemBeepEnable", 1, 0, fDiscrete, -1, 3),
            Ext(u"MultiBeepEnable", 1, 0, fDiscrete, -1, 3),
            Ext(u"ExtVC", 1, 0, fDiscrete, -1, 3),
            Ext(u"LowBatToneFreq", 12, 4, fDiscrete, -1, 4),
            Ext(u"LowBatToneAmp", 49, 0, fList, 0, -1),
            Ext(u"LowBatNumBeeps", 6, 1, fList, 1, -1),
            Ext(u"LowBatMode", 2, 0, fDiscrete, -1, 5),
            Ext(u"LowBatThresh", 20, 10, fList, 2, -1),
            Ext(u"PartLocked", 1, 0, fDiscrete, -1, 3),
            Ext(u"ExtVCRange", 35, 0, fList, 3, -1),
            Ext(u"PowerOnDelay", 9, 0, fDiscrete, -1, powerOnDelayList)};
}

ListTables Kx2112IntLists() {
    ListTables t;
    // Kx2112IntRows names these lists by position, 0 to 27, so their order is fixed. A change in
    // length needs the same change in the maximum of the rows using it: list 3 has 21 values from
    // 40 to 80, and LTH has the maximum 20.
    t.values = {
        Range(0.3125, 6.9375, 0.125),
        Range(0.6875, 7.3125, 0.125),
        Range(1.0625, 7.6875, 0.125),
        Range(40, 80, 2),
        Range(70, 110, 2),
        Range(-18, 42, 2),
        Powers(4, 11),
        Range(-36, 12, 2),
        Range(-48, 0, 2),
        {0.25, 0.5, 0.64, 0.8, 1, 1.28, 1.6, 2, 3.2, 4, 6.4, 8, 16},
        Range(-50, -1, 1),
        Range(-30, 0, 2),
        {125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 8000},
        Range(0, 1, 0.01),
        {0, -6, -12},
        {500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 16000},
        Powers(0.03125, 16),
        Range(20, 48, 2),
        Range(0, -24, -1),
        {10, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 1700, 1800, 2000},
        {1900, 2000, 2120, 2240, 2370, 2500, 2650, 2800, 3000, 3150, 3350, 3550, 3750, 4000, 4250,
         4500},
        Range(-30, 30, 5),
        {0.7079,  0.7943,  0.8913,  1,      1.122,   1.2589,  1.4125,  1.5849,
         1.7783,  1.9953,  2.2387,  2.5119, 2.8184,  3.1623,  3.5481,  3.9811,
         4.4668,  5.0119,  5.6234,  6.3096, 7.0795,  7.9433,  8.9125,  10,
         11.2202, 12.5893, 14.1254, 15.849, 17.7828, 19.9526, 22.3872, 25.1189},
        {1000, 1180, 1400, 1700, 2000, 2370, 2800, 3350, 4000, 4750, 5600, 6000, 6700, 7100, 8000},
        Range(2, 50, 1),
        Range(-12, 6, 1),
        {500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 16000},
        {0, -6, -12},
    };
    t.texts = {
        {u"1.0:1", u"1.1:1", u"1.2:1", u"1.3:1", u"1.4:1", u"1.5:1", u"1.6:1", u"1.7:1",
         u"1.8:1", u"1.9:1", u"2.0:1", u"2.1:1", u"2.2:1", u"2.3:1", u"2.4:1", u"2.5:1",
         u"2.7:1", u"2.9:1", u"3.1:1", u"3.3:1", u"3.5:1", u"4.0:1"},
        {u"mic 1", u"telecoil only", u"mic plus telecoil", u"mic 2", u"dai mode", u"mic plus dai"},
        {u"Off", u"1:2", u"1:3"},
        {u"1st order", u"2nd order"},
        {u"1st order", u"2nd order"},
    };
    return t;
}

std::vector<ParameterDefinition> Kx2112IntRows() {
    std::vector<ParameterDefinition> rows;
    // Builds the pattern row for Family. Name, channel and id are left as placeholders because
    // Family overwrites them.
    auto like = [](std::int32_t max, std::int32_t initial, ParameterConstants type, std::int32_t v,
                   std::int32_t t, std::u16string units, std::int32_t group, std::int32_t sub) {
        return Row(u"", max, initial, type, v, t, std::move(units), 0, group, sub, 0);
    };
    Family(rows, u"LTH", 4, like(20, 5, fList, 3, -1, u"dBSPL", 0, 0), {5, 6, 7, 8});
    rows.push_back(Row(u"AGCO", 15, 15, fList, 11, -1, u"dB", 4, 0, 0, 67));
    Family(rows, u"UTH", 4, like(20, 10, fList, 4, -1, u"dBSPL", 0, 1), {9, 10, 11, 12});
    Family(rows, u"HLGAIN", 4, like(30, 9, fList, 5, -1, u"dB", 0, 2), {17, 18, 19, 20});
    Family(rows, u"CR", 4, like(21, 10, fTextList, -1, 0, u"", 0, 3), {21, 22, 23, 24});
    Family(rows, u"SQUELCH", 4, like(14, 0, fList, 17, -1, u"dB", 0, 4), {73, 74, 75, 76});
    Family(rows, u"SQRATIO", 4, like(2, 0, fTextList, -1, 2, u"", 0, 5), {85, 86, 87, 88});
    // The ids of the four time constants interleave by channel: FA1, FR1, SA1 and SR1 are 30 to
    // 33, and FA2 starts at 34. That is why the ids in these families go up by four, and those of
    // SQA and SQR by two.
    Family(rows, u"FA", 4, like(11, 3, fList, 6, -1, u"ms", 1, 0), {30, 34, 38, 42});
    rows.push_back(Row(u"Slow Attack", 16, 5, fList, 16, -1, u"ms", 4, 1, 0, 70));
    Family(rows, u"FR", 4, like(11, 3, fList, 6, -1, u"ms", 1, 1), {31, 35, 39, 43});
    rows.push_back(Row(u"Slow Release", 16, 12, fList, 16, -1, u"ms", 4, 1, 1, 71));
    Family(rows, u"SA", 4, like(11, 6, fList, 6, -1, u"ms", 1, 2), {32, 36, 40, 44});
    Family(rows, u"SR", 4, like(11, 6, fList, 6, -1, u"ms", 1, 3), {33, 37, 41, 45});
    Family(rows, u"SQA", 4, like(11, 5, fList, 6, -1, u"ms", 1, 4), {77, 79, 81, 83});
    Family(rows, u"SQR", 4, like(11, 0, fList, 6, -1, u"ms", 1, 5), {78, 80, 82, 84});
    const char16_t* bands[] = {u"125 Hz", u"500 Hz",  u"1 kHz", u"1.5 kHz", u"2 kHz", u"2.5 kHz",
                               u"3 kHz",  u"3.5 kHz", u"4 kHz", u"5 kHz",   u"6 kHz", u"7.5 kHz"};
    // The bands take ids 90 to 101 in the order of their names. List 18 falls from 0 to -24, so a
    // higher index means a lower level and the initial 0 leaves a band at 0 dB.
    for (int j = 0; j < 12; ++j)
        rows.push_back(Row(bands[j], 24, 0, fList, 18, -1, u"dB", 0, 2, 0, 90 + j));
    // The three crossovers use lists of equal length that start at different frequencies, so an
    // index can't be carried from one to another. The initial 3, 8 and 17 stand for 0.6875, 1.6875
    // and 3.1875 kHz.
    rows.push_back(Row(u"Crossover1", 53, 3, fList, 0, -1, u"kHz", 1, 2, 0, 1));
    rows.push_back(Row(u"Crossover2", 53, 8, fList, 1, -1, u"kHz", 1, 2, 1, 2));
    rows.push_back(Row(u"Crossover3", 53, 17, fList, 2, -1, u"kHz", 1, 2, 2, 3));
    rows.push_back(Row(u"EQ1Centre", 15, 0, fList, 19, -1, u"Hz", 0, 3, 0, 200));
    rows.push_back(Row(u"EQ1Order", 1, 1, fTextList, -1, 3, u"", 0, 3, 0, 203));
    for (int n = 2; n <= 7; ++n) {
        const std::u16string k = u"EQ" + std::u16string(1, static_cast<char16_t>(u'0' + n));
        const std::int32_t group = n <= 4 ? 3 : 4;
        // Filters are four ids apart and use the first three: EQ2 has 204 to 206 and EQ7 has 224
        // to 226. EQ1 and EQ8 keep the same spacing from 200 and 228, with their order at offset
        // 3.
        const std::int32_t id = 204 + 4 * (n - 2);
        rows.push_back(Row(k + u"Centre", 15, 8, fList, 20, -1, u"Hz", 0, group, 0, id));
        rows.push_back(Row(k + u"Depth", 12, 6, fList, 21, -1, u"dB", 0, group, 0, id + 1));
        rows.push_back(Row(k + u"Q", 31, 22, fList, 22, -1, u"", 0, group, 0, id + 2));
    }
    rows.push_back(Row(u"EQ8Centre", 14, 14, fList, 23, -1, u"Hz", 0, 4, 0, 228));
    rows.push_back(Row(u"EQ8Order", 1, 1, fTextList, -1, 4, u"", 0, 4, 0, 231));
    // Initial values are indexes, not levels: 9 here means -36 + 2 * 9 = -18 dB, while the 24 of
    // VC and the 15 of PC select the last entry of their lists, 0 dB.
    rows.push_back(Row(u"WidebandGain", 24, 9, fList, 7, -1, u"dB", 0, 5, 0, 49));
    rows.push_back(Row(u"VC", 24, 24, fList, 8, -1, u"dB", 0, 5, 0, 50));
    rows.push_back(Row(u"PC", 15, 15, fList, 11, -1, u"dB", 0, 5, 0, 57));
    rows.push_back(Row(u"FEMode", 5, 0, fDiscrete, -1, 1, u"", 0, 6, 0, 48));
    rows.push_back(Row(u"LowFreqEQ", 13, 13, fList, 12, -1, u"Hz", 0, 6, 0, 62));
    rows.push_back(Row(u"Beta", 100, 57, fList, 13, -1, u"", 0, 6, 0, 63));
    rows.push_back(Row(u"MTMicAtten", 2, 0, fList, 14, -1, u"dB", 0, 6, 0, 64));
    rows.push_back(Row(u"TcoilCompCF", 10, 0, fList, 15, -1, u"Hz", 0, 6, 0, 66));
    rows.push_back(Row(u"DAICompGain", 18, 12, fList, 25, -1, u"dB", 0, 6, 1, 254));
    rows.push_back(Row(u"DAICompCF", 10, 0, fList, 26, -1, u"Hz", 0, 6, 1, 255));
    rows.push_back(Row(u"MDMicAtten", 2, 0, fList, 27, -1, u"dB", 0, 6, 1, 256));
    rows.push_back(Row(u"HRX", 1, 1, fSingleBit, -1, -1, u"", 0, 7, 0, 47));
    rows.push_back(Row(u"MemToneFreq32", 12, 4, fList, 9, -1, u"kHz", 0, 7, 0, 55));
    rows.push_back(Row(u"MemToneLevel", 49, 30, fList, 10, -1, u"dBFSpk", 0, 7, 0, 56));
    rows.push_back(Row(u"FBC AcouDelay", 48, 13, fList, 24, -1, u"Smpl", 0, 8, 0, 237));
    rows.push_back(Row(u"FeedBackCanceller", 1, 0, fSingleBit, -1, -1, u"", 0, 8, 0, 241));
    return rows;
}

} // namespace orsena
