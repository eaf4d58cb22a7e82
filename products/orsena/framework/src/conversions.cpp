// Parameters (list indexes) into the physical settings of a PlatformConfiguration and back,
// through one table of physical values per parameter.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "orsena/configuration.h"
#include "orsena/pal.h"
#include "programmer/parameters.h"

namespace orsena {
namespace {

using Table = std::vector<double>;

// Entry i is computed straight from first, so rounding errors do not build up. The last value is
// first + step * (count - 1): Linear(40, 2, 21) runs from 40 to 80.
Table Linear(double first, double step, int count) {
    Table t(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        t[static_cast<std::size_t>(i)] = first + step * i;
    return t;
}

// The list has 22 entries: 1.0 to 2.5 in tenths, then six wider steps up to 4.0. It is built on
// the first call and shared; Bindings copies it into each channel's Binding.
const Table& CompressionRatios() {
    static const Table t = [] {
        Table r = Linear(1.0, 0.1, 16);
        for (double v : {2.7, 2.9, 3.1, 3.3, 3.5, 4.0})
            r.push_back(v);
        return r;
    }();
    return t;
}

// One converted parameter: its table and the field it fills (an integer field takes the
// table value truncated toward zero).
struct Binding {
    // A parameter's value is an index into table. Exactly one of real and integer is set, and both
    // point into the configuration given to Bindings, so a Binding must not outlive that object.
    std::u16string name;
    Table table;
    double* real = nullptr;
    std::int32_t* integer = nullptr;
};

std::u16string N(const std::string& s) {
    return com::Utf8ToUtf16(s);
}

// Both directions walk this one list, so a table changed here changes reading and writing
// together. Each name must exist in the product, because one that cannot be found makes the whole
// conversion fail; that is why some rows depend on the variant. A field left out for a variant
// keeps the value it had.
template <class Cfg>
std::vector<Binding> Bindings(Variant variant, Cfg& cfg) {
    // Fields are written through pointers; the reverse direction only reads them.
    auto& c = const_cast<PlatformConfiguration&>(static_cast<const PlatformConfiguration&>(cfg));
    std::vector<Binding> b;
    auto real = [&](std::u16string name, Table t, double* f) {
        b.push_back({std::move(name), std::move(t), f, nullptr});
    };
    auto integer = [&](std::u16string name, Table t, std::int32_t* f) {
        b.push_back({std::move(name), std::move(t), nullptr, f});
    };
    for (int n = 1; n <= 4; ++n) {
        // Names count from 1 and the array from 0: LTH1 fills Channels[0].
        ChannelDynamics& ch = c.Channels[static_cast<std::size_t>(n - 1)];
        const std::string k = std::to_string(n);
        real(N("LTH" + k), Linear(40, 2, 21), &ch.LowerThreshold);
        real(N("UTH" + k), Linear(70, 2, 21), &ch.UpperThreshold);
        real(N("HLGAIN" + k), Linear(-18, 2, 31), &ch.HighLevelGain);
        real(N("CR" + k), CompressionRatios(), &ch.CompressionRatio);
        real(N("SQUELCH" + k), Linear(20, 2, 15), &ch.ExpansionThreshold);
        integer(N("SQRATIO" + k), Linear(0, 1, 3), &ch.ExpansionRatio);
    }
    for (int n = 1; n <= 4; ++n) {
        ChannelDynamics& ch = c.Channels[static_cast<std::size_t>(n - 1)];
        const std::string k = std::to_string(n);
        // A table that starts at 0 with step 1 makes the index itself the stored code, here 0 to
        // 11. Its use is the limit it sets in both directions.
        integer(N("FA" + k), Linear(0, 1, 12), &ch.FastAttackCode);
        integer(N("FR" + k), Linear(0, 1, 12), &ch.FastReleaseCode);
        integer(N("SA" + k), Linear(0, 1, 12), &ch.SlowAttackCode);
        integer(N("SR" + k), Linear(0, 1, 12), &ch.SlowReleaseCode);
        integer(N("SQA" + k), Linear(0, 1, 12), &ch.ExpansionAttackCode);
        integer(N("SQR" + k), Linear(0, 1, 12), &ch.ExpansionReleaseCode);
    }
    // Index 0 stands for code 4 and index 16 for code 20, so index and code must not be mixed up
    // here.
    integer(u"Slow Attack", Linear(4, 1, 17), &c.AgcoAttackCode);
    integer(u"Slow Release", Linear(4, 1, 17), &c.AgcoReleaseCode);
    if (variant != Variant::KX2112)
        integer(u"AGCO Adaptive Mode", Linear(0, 1, 2), &c.AgcoFastRelease);
    real(u"AGCO", Linear(-30, 2, 16), &c.AgcoThreshold);

    static const char* const kTwelve[] = {"125 Hz", "500 Hz",  "1 kHz", "1.5 kHz",
                                          "2 kHz",  "2.5 kHz", "3 kHz", "3.5 kHz",
                                          "4 kHz",  "5 kHz",   "6 kHz", "7.5 kHz"};
    static const char* const kEight[] = {"156 Hz",  "500 Hz",  "937 Hz",  "1500 Hz",
                                         "2437 Hz", "4000 Hz", "6500 Hz", "11906 Hz"};
    // KX2109 has eight bands under other names, so its BandAttenuation entries 8 to 11 are not
    // touched.
    if (variant == Variant::KX2109) {
        for (std::size_t j = 0; j < 8; ++j)
            integer(N(kEight[j]), Linear(0, 1, 25), &c.BandAttenuation[j]);
    } else {
        for (std::size_t j = 0; j < 12; ++j)
            integer(N(kTwelve[j]), Linear(0, 1, 25), &c.BandAttenuation[j]);
    }
    // The three tables start 3 codes apart, so equal indexes give rising codes: index 10 gives 13,
    // 16 and 19.
    integer(u"Crossover1", Linear(3, 1, 54), &c.CrossoverCode[0]);
    integer(u"Crossover2", Linear(6, 1, 54), &c.CrossoverCode[1]);
    integer(u"Crossover3", Linear(9, 1, 54), &c.CrossoverCode[2]);

    // These are codes for TableAFrequency, not frequencies. Code 0 there is 10 Hz, which
    // DesignEqFilter treats as no filter for Kind 1, so index 0 of EQ1Centre switches that filter
    // off.
    const Table eq1{0, 1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 46, 47, 49};
    const Table eq8{37, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 68, 70, 71, 73};
    integer(u"EQ1Centre", eq1, &c.EqFilters[9].FreqCode);
    if (variant != Variant::KX2109) {
        integer(u"EQ1Order", Linear(1, 1, 2), &c.EqFilters[9].Order);
        for (int n = 2; n <= 7; ++n) {
            // EQ2 to EQ7 land in EqFilters[3] to [8], the same entries that ParametersToPhysical
            // marks as Kind 2.
            EqFilter& f = c.EqFilters[static_cast<std::size_t>(n + 1)];
            const std::string k = "EQ" + std::to_string(n);
            integer(N(k + "Centre"), Linear(48, 1, 16), &f.FreqCode);
            // Ten codes are 5 dB in GainTableDb. Index 6 gives code 60, which is 0 dB, and
            // DesignEqFilter then leaves the section out.
            integer(N(k + "Depth"), Linear(0, 10, 13), &f.GainCode);
            integer(N(k + "Q"), Linear(0, 1, 32), &f.QCode);
        }
    }
    integer(u"EQ8Centre", eq8, &c.EqFilters[10].FreqCode);
    if (variant != Variant::KX2109)
        integer(u"EQ8Order", Linear(1, 1, 2), &c.EqFilters[10].Order);

    real(u"WidebandGain", Linear(-36, 2, 25), &c.WidebandGain);
    real(u"VC", Linear(-48, 2, 25), &c.VolumeControl);
    real(u"PC", Linear(-30, 2, 16), &c.PcLevel);

    const Table freqCodes{25, 29, 33, 37, 41, 45, 49, 53, 57, 61, 85};
    // The mode lists have gaps, so the same index can mean different modes: index 3 is mode 5 on
    // KX2112 but mode 3 on KX2160.
    switch (variant) {
    case Variant::KX2112:
        integer(u"FEMode", {0, 3, 4, 5, 6, 14}, &c.FrontEndMode);
        break;
    case Variant::KX2160:
        integer(u"FEMode", {0, 1, 2, 3, 4, 5, 6, 14, 15}, &c.FrontEndMode);
        break;
    case Variant::KX2109:
        integer(u"FEMode", Linear(0, 1, 7), &c.FrontEndMode);
        real(u"TCoilGain", Linear(-10, 1, 34), &c.TelecoilLevel);
        break;
    }
    integer(u"LowFreqEQ", {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 73}, &c.LowFreqEqCode);
    // Dividing by 100 gives the double nearest to each hundredth, so an entry equals the same
    // number written as a literal.
    Table beta(101);
    for (std::size_t i = 0; i < beta.size(); ++i)
        beta[i] = static_cast<double>(i) / 100;
    real(u"Beta", beta, &c.Beta);
    if (variant != Variant::KX2109) {
        integer(u"MTMicAtten", Linear(0, 1, 3), &c.MicTelecoilAttenCode);
        integer(u"TcoilCompCF", freqCodes, &c.TelecoilCompFreqCode);
        integer(u"DAICompGain", Linear(3, 1, 19), &c.DaiCompGainCode);
        integer(u"DAICompCF", freqCodes, &c.DaiCompFreqCode);
        // This table falls, which NearestIndex allows as long as the order is strict throughout.
        real(u"MDMicAtten", {0, -6, -12}, &c.MicDaiAttenuationDb);
    }
    integer(u"MemToneFreq32", Linear(0, 1, 13), &c.MemoryToneFreqCode32);
    real(u"MemToneLevel", Linear(-50, 1, 50), &c.MemoryToneLevel);
    // The first code differs, so the same index is one code apart: index 0 is code 1 on KX2109 and
    // code 2 elsewhere. Both tables end at 50.
    if (variant == Variant::KX2109)
        integer(u"FBC AcouDelay", Linear(1, 1, 50), &c.FbcAcousticDelayCode);
    else
        integer(u"FBC AcouDelay", Linear(2, 1, 49), &c.FbcAcousticDelayCode);
    if (variant != Variant::KX2112)
        integer(u"Noise Reduction", Linear(0, 1, 5), &c.FbcOptionCode);
    return b;
}

HRESULT Missing(std::u16string_view name) {
    return PalError(E_PAL, "The product has no parameter \"" + com::Utf16ToUtf8(name) + "\".");
}

HRESULT NoParameters() {
    return PalError(E_PAL, "The product has no parameters to convert.");
}

// Any failure of the lookup is reported as a missing parameter, with its name in the error text;
// the original result code is not passed on.
HRESULT Read(IParameters* params, std::u16string_view name, LONG* value) {
    if (FAILED(programmer::GetParameterValue(params, name, value)))
        return Missing(name);
    return S_OK;
}

// A value read from a device goes into its parameter within the parameter's range: the
// core does not limit it, and whoever shows it indexes the parameter's list with it.
HRESULT Write(IParameters* params, std::u16string_view name, LONG value) {
    com::Variant key{name};
    ComPtr<IParameter> p;
    if (FAILED(params->get_Item(&key, p.put())) || !p)
        return Missing(name);
    LONG min = 0, max = 0;
    // The limit applies only when both ends can be read and are in order, since std::clamp is
    // undefined for min above max. With a range of 0 to 20, a value of 30 is written as 20.
    if (SUCCEEDED(p->get_Min(&min)) && SUCCEEDED(p->get_Max(&max)) && min <= max)
        value = std::clamp(value, min, max);
    return p->put_Value(value);
}

// The 15 hybrid configuration parameters and their fields.
std::vector<std::pair<const char16_t*, std::int32_t*>> ExtFields(PlatformConfiguration& c) {
    // These values pass through without a table. The pointers refer to c, so the list is good only
    // while c lives.
    return {{u"MSPullUpDown", &c.MSPullUpDown},
            {u"MS2PullUpDown", &c.MS2PullUpDown},
            {u"MSSMode", &c.MSSMode},
            {u"DOnly", &c.DOnly},
            {u"MemBeepEnable", &c.MemBeepEnable},
            {u"MultiBeepEnable", &c.MultiBeepEnable},
            {u"ExtVC", &c.ExtVC},
            {u"LowBatToneFreq", &c.LowBatToneFreq},
            {u"LowBatToneAmp", &c.LowBatToneAmp},
            {u"LowBatNumBeeps", &c.LowBatNumBeeps},
            {u"LowBatMode", &c.LowBatMode},
            {u"LowBatThresh", &c.LowBatThresh},
            {u"PartLocked", &c.PartLocked},
            {u"ExtVCRange", &c.ExtVCRange},
            {u"PowerOnDelay", &c.PowerOnDelay}};
}

} // namespace

// Binary search for the entry closest to v in table[lo..hi], which must rise or fall strictly. A v
// beyond either end gives the index of that end, and a range of one entry returns at once. A NaN
// fails every comparison and ends at lo.
int NearestIndex(double v, std::span<const double> table, int lo, int hi) {
    const auto at = [&](int i) { return table[static_cast<std::size_t>(i)]; };
    // Multiplying by dir turns a falling table into a rising one for the comparisons below.
    const double dir = at(hi) - at(lo) > 0 ? 1.0 : -1.0;
    while (lo != hi) {
        const int mid = lo + (hi - lo) / 2;
        // The signs differ only when v lies between two neighbours, so the answer is one of the
        // two.
        if ((v - at(mid) > 0) != (v - at(mid + 1) > 0)) {
            // A tie goes to the higher index: 43 in the table 40, 42, 44 gives index 2.
            return dir * (at(mid + 1) - v) > dir * (v - at(mid)) ? mid : mid + 1;
        }
        if (dir * v > dir * at(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

HRESULT ParametersToPhysical(Variant variant, IParameters* params, PlatformConfiguration& cfg) {
    if (!params)
        return NoParameters();
    // Read everything first, so a missing parameter leaves the record as it was.
    PlatformConfiguration out = cfg;
    // The bindings point into the copy, so an early return drops everything converted so far.
    for (const Binding& b : Bindings(variant, out)) {
        LONG index = 0;
        if (HRESULT hr = Read(params, b.name, &index); FAILED(hr))
            return hr;
        // The core does not limit a value: a table is never indexed outside itself.
        const auto last = static_cast<LONG>(b.table.size()) - 1;
        const double v = b.table[static_cast<std::size_t>(std::clamp<LONG>(index, 0, last))];
        if (b.real)
            *b.real = v;
        else
            *b.integer = static_cast<std::int32_t>(std::trunc(v));
    }
    // No parameter stands for this mode, so each conversion sets it to the same value.
    for (ChannelDynamics& ch : out.Channels)
        ch.DynamicsMode = 2;
    // These two parameters hold the field's value directly and go through no table.
    LONG hrx = 0, fbc = 0;
    if (HRESULT hr = Read(params, u"HRX", &hrx); FAILED(hr))
        return hr;
    if (HRESULT hr = Read(params, u"FeedBackCanceller", &fbc); FAILED(hr))
        return hr;
    out.HRX = hrx;
    out.FeedbackCanceller = fbc;
    out.ChannelCount = 4;
    out.LowFreqEqEnable = 1;
    // KX2109 has no order parameters, so both cut filters get a fixed order of 2.
    // TelecoilLevelValid is 1 only here because only this variant binds TCoilGain. Code 37 is 1000
    // Hz in TableAFrequency.
    if (variant == Variant::KX2109) {
        out.EqFilters[9].Kind = 1;
        out.EqFilters[9].Order = 2;
        out.EqFilters[10].Kind = 3;
        out.EqFilters[10].Order = 2;
        out.TelecoilLevelValid = 1;
        out.MicTelecoilAttenCode = 0;
        out.TelecoilCompNormFreqCode = 37;
    } else {
        for (int i = 3; i <= 8; ++i)
            out.EqFilters[static_cast<std::size_t>(i)].Kind = 2;
        out.EqFilters[9].Kind = 1;
        out.EqFilters[10].Kind = 3;
        out.TelecoilLevelValid = 0;
    }
    cfg = out;
    return S_OK;
}

// Values that are not in a table move to the nearest entry, so a record with such values does not
// survive the round trip unchanged. Parameters are written one after another; when one fails,
// those before it keep their new values. The fields that ParametersToPhysical fixes, such as the
// filter kinds, have no parameter and are not written.
HRESULT PhysicalToParameters(Variant variant, IParameters* params,
                             const PlatformConfiguration& cfg) {
    if (!params)
        return NoParameters();
    for (const Binding& b : Bindings(variant, cfg)) {
        const double v = b.real ? *b.real : static_cast<double>(*b.integer);
        const int index = NearestIndex(v, b.table, 0, static_cast<int>(b.table.size()) - 1);
        if (HRESULT hr = Write(params, b.name, index); FAILED(hr))
            return hr;
    }
    if (HRESULT hr = Write(params, u"HRX", cfg.HRX); FAILED(hr))
        return hr;
    return Write(params, u"FeedBackCanceller", cfg.FeedbackCanceller);
}

HRESULT ExtParametersToPhysical(IParameters* params, PlatformConfiguration& cfg) {
    if (!params)
        return NoParameters();
    // As in ParametersToPhysical, the reads go to a copy, and cfg changes only after the last one
    // has succeeded.
    PlatformConfiguration out = cfg;
    for (auto [name, field] : ExtFields(out)) {
        LONG v = 0;
        if (HRESULT hr = Read(params, name, &v); FAILED(hr))
            return hr;
        *field = v;
    }
    cfg = out;
    return S_OK;
}

HRESULT PhysicalToExtParameters(IParameters* params, const PlatformConfiguration& cfg) {
    if (!params)
        return NoParameters();
    // ExtFields needs a record it may point into for writing, so the const input is copied first;
    // the copy is only read.
    PlatformConfiguration copy = cfg;
    for (auto [name, field] : ExtFields(copy))
        if (HRESULT hr = Write(params, name, *field); FAILED(hr))
            return hr;
    return S_OK;
}

} // namespace orsena
