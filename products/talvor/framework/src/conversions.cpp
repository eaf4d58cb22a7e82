// The product's list indices into a PlatformConfiguration and back. Both directions run over
// one table of bindings per chip, so a field is read back through the table that wrote it.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "orsena/configuration.h"
#include "talvor/configuration.h"
#include "talvor/pal.h"

namespace talvor {
namespace {

// This table and the ones down to kTimeCodes turn a list index into the code or value the record
// stores. Entry i has to match entry i of the list the library shows for the row: front-end index
// 1, shown as "telecoil only", is stored as 3.
constexpr double kFrontEndModes[] = {0, 3};
constexpr double kLowCutCodes[] = {0, 1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 46, 47, 49};
constexpr double kHighCutCodes[] = {37, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 68, 70, 71, 73, 85};
constexpr double kLowCutOrders[] = {1, 2, 3};
constexpr double kHighCutOrders[] = {1, 2};
constexpr double kBandSplitOrders[] = {0, 1, 2};
// The last entry, 100, is the number stored for the choice shown as "Infinite:1".
constexpr double kRatios[] = {1.0, 1.2, 1.4, 1.6, 1.8, 2.0, 2.2, 2.4,
                              2.5, 2.7, 2.9, 3.1, 3.3, 3.5, 4.0, 100};
// Index 0, shown as "Off", stores a threshold of -120; SquelchEnable stays 1 all the same, because
// FixedValues sets it for both channels.
constexpr double kSquelch[] = {-120, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
constexpr double kSwitch[] = {0, 1};
constexpr double kEqCentres[] = {46, 49, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75, 77};
// Ten code steps stand for 5 dB of the shown list, which starts at -30: index 6 is 0 dB there and
// code 60 here.
constexpr double kEqGains[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
constexpr double kEqQs[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27};
constexpr double kTimeCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Ties one parameter row to one field of the record. Exactly one of real and integer is set, and
// both conversions take a null real to mean that integer is valid. The field holds the table entry
// multiplied by scale.
struct Binding {
    int row;
    std::span<const double> table;
    double scale = 1;
    double* real = nullptr;
    std::int32_t* integer = nullptr;
    // A second field that takes the same value (written only).
    double* alsoReal = nullptr;
};

Binding Real(int row, std::span<const double> table, double* field, double scale = 1) {
    return {row, table, scale, field, nullptr, nullptr};
}
Binding Code(int row, std::span<const double> table, std::int32_t* field) {
    return {row, table, 1, nullptr, field, nullptr};
}

// Looks up the list that the row itself names, so the conversion uses the numbers the library
// shows. The row must have a value list: a valueList of -1 turns into a huge index, which at()
// rejects. The span views the list inside def, so def must outlive it.
std::span<const double> ValueList(const LibraryDefinition& def, int row) {
    const auto& rows = def.common.intRows;
    const auto& lists = def.common.intLists.values;
    const std::int32_t key = rows.at(static_cast<std::size_t>(row)).valueList;
    return lists.at(static_cast<std::size_t>(key));
}

// Builds the bindings of one chip with pointers into c, so c has to outlive the result and stay
// where it is. Rows are addressed by position, so moving a row in a chip's Rows() means changing
// the numbers here. A row without a binding is skipped by both conversions.
std::vector<Binding> Bindings(const LibraryDefinition& def, PlatformConfiguration& c) {
    const bool kx2117 = def.chip == Chip::KX2117;
    // The rows that sit after the KX2117's volume control move down by one.
    const int shift = kx2117 ? 1 : 0;
    // The KX2117 rows stop at index 11, so its span ends at 3.1 and the clamp in
    // ParametersToPhysical can't reach the higher ratios.
    const std::span<const double> ratios(kRatios, kx2117 ? 12 : 16);
    // Frequencies shown in kHz are stored multiplied by 1000: Crossover index 8 is 1.25 and
    // becomes 1250. Row 2 is spelled out in full because Real leaves alsoReal null, and this one
    // threshold has to go to both channels.
    std::vector<Binding> b{
        Real(0, ValueList(def, 0), &c.CrossoverHz, 1000),
        Code(1, kBandSplitOrders, &c.BandSplitOrder),
        {2, ValueList(def, 2), 1, &c.Channel[0].LowerThreshold, nullptr,
         &c.Channel[1].LowerThreshold},
        Real(3, ratios, &c.Channel[0].CompressionRatio),
        Real(4, ratios, &c.Channel[1].CompressionRatio),
        Real(5, kSquelch, &c.Channel[0].SquelchThreshold),
        Real(6, kSquelch, &c.Channel[1].SquelchThreshold),
        Real(7, ValueList(def, 7), &c.AgcoLevel),
        Code(8 + shift, kSwitch, &c.ExternalVC),
        Code(9 + shift, kLowCutCodes, &c.LowCut.frequencyCode),
        Code(10 + shift, kLowCutOrders, &c.LowCut.order),
        Code(11 + shift, kHighCutCodes, &c.HighCut.frequencyCode),
        Code(12 + shift, kHighCutOrders, &c.HighCut.order),
        Code(13 + shift, kSwitch, &c.HrxEnable),
        Real(14 + shift, ValueList(def, 14 + shift), &c.ToneFrequency, 1000),
        Real(15 + shift, ValueList(def, 15 + shift), &c.ToneLevel),
        Real(16 + shift, ValueList(def, 16 + shift), &c.MemToneFrequency, 1000),
        Real(17 + shift, ValueList(def, 17 + shift), &c.MemToneLevel),
    };
    if (!kx2117) {
        // Each stage takes three rows in the order centre, gain, Q. The fifth starts at 32 rather
        // than 30, since FEMode and WidebandGain hold rows 30 and 31.
        constexpr int eqRows[] = {18, 21, 24, 27, 32};
        for (std::size_t i = 0; i < 5; ++i) {
            b.push_back(Code(eqRows[i], kEqCentres, &c.Eq[i].frequencyCode));
            b.push_back(Code(eqRows[i] + 1, kEqGains, &c.Eq[i].gainCode));
            b.push_back(Code(eqRows[i] + 2, kEqQs, &c.Eq[i].qCode));
        }
        b.push_back(Code(30, kFrontEndModes, &c.FrontEndMode));
        b.push_back(Real(31, ValueList(def, 31), &c.WidebandGain));
        return b;
    }
    // Past the common rows the chips differ by more than the shift: FEMode is row 19 here and row
    // 30 on the KX2104.
    b.push_back(Real(8, ValueList(def, 8), &c.VolumeLevel));
    b.push_back(Code(19, kFrontEndModes, &c.FrontEndMode));
    b.push_back(Real(20, ValueList(def, 20), &c.WidebandGain));
    // The order is that of rows 21 to 28, so times[0] belongs to faagco and times[7] to srwb. A
    // change of order on one side alone would mix up attack and release codes without any error.
    std::int32_t* times[] = {&c.AgcoFastAttack,     &c.AgcoFastRelease,    &c.AgcoSlowAttack,
                             &c.AgcoSlowRelease,    &c.WidebandFastAttack, &c.WidebandFastRelease,
                             &c.WidebandSlowAttack, &c.WidebandSlowRelease};
    for (int i = 0; i < 8; ++i)
        b.push_back(Code(21 + i, kTimeCodes, times[i]));
    return b;
}

// What the conversion sets whatever the parameters say.
void FixedValues(Chip chip, PlatformConfiguration& c) {
    // These fields have no binding for the chip concerned, so PhysicalToParameters doesn't carry
    // them back.
    const bool kx2117 = chip == Chip::KX2117;
    c.FrontEndFreqCode1 = 25;
    c.FrontEndFreqCode2 = 37;
    c.LowCut.type = 1;
    c.HighCut.type = 3;
    c.AgcFlag = kx2117 ? 1 : 0;
    c.TwoChannels = 1;
    c.AgcoEnable = 1;
    // On the KX2117 these four times come from rows 21 to 24. This function runs after the
    // bindings, so setting them for that chip would overwrite what was just read.
    if (!kx2117) {
        c.AgcoFastAttack = 2;
        c.AgcoFastRelease = 9;
        c.AgcoSlowAttack = 2;
        c.AgcoSlowRelease = 9;
        for (FilterDescriptor& eq : c.Eq)
            eq.type = 2;
    }
    for (ChannelBlock& ch : c.Channel) {
        ch.FastAttack = 7;
        ch.FastRelease = 7;
        ch.SlowAttack = 10;
        ch.SlowRelease = 10;
        ch.IoMode = 2;
        ch.UpperThreshold = 90.0;
        ch.HighLevelGain = 0.0;
        ch.SquelchEnable = 1;
        ch.UseWidebandDetector = kx2117 ? 1 : 0;
        ch.SquelchAttack = 9;
        ch.SquelchRelease = 4;
    }
}

HRESULT Fail(const LibraryDefinition& def, const std::string& text) {
    return com::ReportError(E_PAL, text, GUID_NULL, def.common.progId);
}

// Gives an empty pointer when the lookup fails; the callers turn that into an error through
// Missing.
ComPtr<IParameter> At(IParameters* params, int row) {
    com::Variant index(LONG{row});
    ComPtr<IParameter> p;
    if (FAILED(params->get_Item(&index, p.put())))
        p.reset();
    return p;
}

// Drops any error info left by the failed call before reporting the row number under the library's
// own progId.
HRESULT Missing(const LibraryDefinition& def, int row) {
    com::ClearErrorInfo();
    return Fail(def, "The product has no parameter " + std::to_string(row) + ". [PAL]");
}

ComPtr<IParameter> Named(IParameters* params, const char* name) {
    com::Variant key(name);
    ComPtr<IParameter> p;
    if (FAILED(params->get_Item(&key, p.put())))
        p.reset();
    return p;
}

} // namespace

// Stores the table value behind each bound index, then adds the fixed values. A field with neither
// a binding nor a fixed value keeps what cfg held on entry.
HRESULT ParametersToPhysical(const LibraryDefinition& def, IParameters* params,
                             PlatformConfiguration& cfg) {
    if (!params)
        return Fail(def, "The product has no parameters to convert. [PAL]");
    // Everything is read first, so a missing parameter leaves the record as it was.
    PlatformConfiguration out = cfg;
    for (const Binding& b : Bindings(def, out)) {
        const ComPtr<IParameter> p = At(params, b.row);
        LONG index = 0;
        if (!p || FAILED(p->get_Value(&index)))
            return Missing(def, b.row);
        // An index outside the table takes the nearest end: -1 reads entry 0, and 20 in a table of
        // 16 reads entry 15.
        const auto last = static_cast<LONG>(b.table.size()) - 1;
        const double v =
            b.table[static_cast<std::size_t>(std::clamp<LONG>(index, 0, last))] * b.scale;
        if (b.real)
            *b.real = v;
        else
            *b.integer = static_cast<std::int32_t>(std::trunc(v));
        if (b.alsoReal)
            *b.alsoReal = v;
    }
    FixedValues(def.chip, out);
    cfg = out;
    return S_OK;
}

// Works in two passes: every parameter is found and every index worked out before the first write,
// so a missing row changes nothing. If put_Value fails part-way, the rows before it stay written.
HRESULT PhysicalToParameters(const LibraryDefinition& def, IParameters* params,
                             const PlatformConfiguration& cfg) {
    if (!params)
        return Fail(def, "The product has no parameters to convert. [PAL]");
    // Bindings needs a record it can take writable pointers into, so a copy stands in for the
    // const cfg. It is only read here.
    PlatformConfiguration copy = cfg;
    const std::vector<Binding> bindings = Bindings(def, copy);
    std::vector<std::pair<ComPtr<IParameter>, LONG>> writes;
    for (const Binding& b : bindings) {
        ComPtr<IParameter> p = At(params, b.row);
        if (!p)
            return Missing(def, b.row);
        // The scale is undone before the search because the table is in list units: 1250 / 1000
        // gives 1.25, entry 8 of the crossover list.
        const double v = (b.real ? *b.real : static_cast<double>(*b.integer)) / b.scale;
        const int last = static_cast<int>(b.table.size()) - 1;
        writes.emplace_back(std::move(p), orsena::NearestIndex(v, b.table, 0, last));
    }
    for (auto& [p, index] : writes)
        if (HRESULT hr = p->put_Value(index); FAILED(hr))
            return hr;
    return S_OK;
}

// Finds its parameters by name and stores their values directly, limited to 0 or 1, with no table
// between. cfg is assigned only after all the fields succeed.
HRESULT ExtParametersToPhysical(std::int32_t hybridVal, IParameters* params,
                                PlatformConfiguration& cfg) {
    if (!params)
        return E_POINTER;
    PlatformConfiguration out = cfg;
    struct Field {
        const char* name;
        std::int32_t* target;
    };
    const Field fields[] = {{"SamplingRate", &out.SamplingRate},
                            {"MS0PullUpDown", &out.Ms0PullUp},
                            {"MS1PullUpDown", &out.Ms1PullUp}};
    for (const Field& f : fields) {
        // For a hybridVal of 2 the rate is fixed at 1 and the parameter isn't looked up, so such a
        // product may lack it.
        if (hybridVal == 2 && f.target == &out.SamplingRate) {
            out.SamplingRate = 1;
            continue;
        }
        const ComPtr<IParameter> p = Named(params, f.name);
        LONG v = 0;
        if (!p || FAILED(p->get_Value(&v))) {
            com::ClearErrorInfo();
            return com::ReportError(E_PAL, std::string("The product has no parameter ") + f.name +
                                               ". [PAL]");
        }
        *f.target = std::clamp<LONG>(v, 0, 1);
    }
    cfg = out;
    return S_OK;
}

// Looks up and writes one field at a time, so a failure at the second name leaves the first
// already written.
HRESULT PhysicalToExtParameters(std::int32_t hybridVal, IParameters* params,
                                const PlatformConfiguration& cfg) {
    if (!params)
        return E_POINTER;
    struct Field {
        const char* name;
        std::int32_t value;
    };
    const Field fields[] = {{"SamplingRate", cfg.SamplingRate},
                            {"MS0PullUpDown", cfg.Ms0PullUp},
                            {"MS1PullUpDown", cfg.Ms1PullUp}};
    for (const Field& f : fields) {
        // Mirrors ExtParametersToPhysical, which doesn't take the rate from a parameter for this
        // hybridVal.
        if (hybridVal == 2 && std::string_view(f.name) == "SamplingRate")
            continue;
        const ComPtr<IParameter> p = Named(params, f.name);
        if (!p) {
            com::ClearErrorInfo();
            return com::ReportError(E_PAL, std::string("The product has no parameter ") + f.name +
                                               ". [PAL]");
        }
        if (HRESULT hr = p->put_Value(f.value); FAILED(hr))
            return hr;
    }
    return S_OK;
}

} // namespace talvor
