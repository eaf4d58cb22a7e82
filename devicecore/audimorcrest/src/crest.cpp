// AudimorCrest: the crossover placement and the search schedule for an Orsena product, and the
// library's class table.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "audimor/autofit_class.h"
#include "audimorcrest/audimorcrest.h"
#include "com/module.h"
#include "crossovers.h"

namespace audimorcrest {

namespace {

using audimor::Fit;
using audimor::Text;

// Indexes of the parameter table.
enum : int {
    // These are positions in kRequiredParamIds, not ParamIDs, and runs of parameters are reached
    // by adding an offset: kCR1 + 1 is index 4, which holds ParamID 22. The gaps between the names
    // are the rest of each run, so moving an entry in one list means moving it in the other.
    kCrossover1 = 0,
    kCR1 = 3,
    kLTH1 = 7,
    kWidebandGain = 11,
    kFirstBand = 12,
    kLastBand = 23,
    kEQ1Centre = 24,
    kEQ8Centre = 25,
    kLowFreqEQ = 26,
    kAGCO = 27,
};

constexpr LONG kRequiredParamIds[] = {1,  2,  3,  21, 22, 23, 24, 5,  6,   7,   8,   49,  90, 91,
                                      92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 200, 228, 62, 67};
// Ties the table's length to the last index, kAGCO at 27. It catches a missing or extra ID, but
// not two that are swapped.
static_assert(std::size(kRequiredParamIds) == 28);

// The crossovers start here whatever the targets' slopes say (kHz).
constexpr double kCrossoverStarts[] = {0.5, 2.0, 4.0};
// The WidebandGain searches compare at this frequency index.
constexpr int kWidebandFrequency = 6;

// The three target indexes and the four channel centres that FitCrossovers works out once and the
// schedule then uses throughout.
struct Placement {
    int tl = 0, tm = 0, th = 0;
    std::array<double, 4> centres{};
};

// An absent list or a failed read is an ordinary answer here, so its error object is cleared. An
// unbound k still raises, through At. Callers that cannot go on without a value use
// CheckedListValue.
std::optional<double> ListValue(const Fit& fit, int k, LONG index) {
    const audimor::Binding& b = fit.At(k);
    double v = 0;
    if (!b.list || FAILED(b.list->get_Item(index, &v))) {
        com::ClearErrorInfo();
        return std::nullopt;
    }
    return v;
}

double CheckedListValue(const Fit& fit, int k, LONG index) {
    const std::optional<double> v = ListValue(fit, k, index);
    if (!v)
        fit.Raise("The value list of " + fit.Name(k) + " has no value at index " +
                  std::to_string(index) + ".");
    return *v;
}

Placement FitCrossovers(Fit& fit) {
    Placement p;
    p.tl = fit.LowestTarget();
    p.th = fit.HighestTarget();
    // The distance is between positions in the list of targets, so that at least one other curve
    // lies between the two extremes.
    if (std::abs(p.th - p.tl) < 2)
        fit.Raise("At least three target curves must be provided.");
    // Chosen by position, not by level. Positions 0 and 4 give 2; 4 and 1 give 4 + (-3) / 2 = 3,
    // as the division drops the fraction toward zero.
    p.tm = p.tl + (p.th - p.tl) / 2;

    const auto& freqs = fit.Frequencies();
    std::vector<SlopeSegment> segments =
        AnalyseSlopes(freqs, fit.Targets()[static_cast<std::size_t>(p.tl)].points);
    const std::vector<int> candidates = PickCandidates(segments);

    for (int c = 0; c < 3; ++c)
        if (!fit.Bound(kCrossover1 + c))
            fit.Raise(Text::MissingParameter);
    std::array<CrossoverSlot, 3> slots;
    std::array<CrossoverRange, 3> ranges;
    for (int c = 0; c < 3; ++c) {
        const int k = kCrossover1 + c;
        CrossoverSlot& s = slots[static_cast<std::size_t>(c)];
        s.min = fit.Min(k);
        s.max = fit.Max(k);
        // The same limit as in Search: a difference of 1023 means 1024 values and passes, 1024 is
        // refused. It also bounds the walk over the value list that follows.
        if (s.max < s.min || static_cast<std::int64_t>(s.max) - s.min >= audimor::kMaxSearchValues)
            fit.Raise("The crossover parameter " + fit.Name(k) + " has no usable range.");
        bool any = false;
        CrossoverRange& r = ranges[static_cast<std::size_t>(c)];
        for (LONG i = s.min; i <= s.max; ++i) {
            const std::optional<double> v = ListValue(fit, k, i);
            if (!v)
                continue;
            // The lists are in kHz and the range in Hz, so 0.5 becomes 500. Taking the minimum and
            // maximum over all entries means the list need not be sorted, and entries that cannot
            // be read are left out.
            r.low = any ? std::min(r.low, *v * 1000) : *v * 1000;
            r.high = any ? std::max(r.high, *v * 1000) : *v * 1000;
            any = true;
        }
        if (!any)
            fit.Raise("The crossover parameter " + fit.Name(k) + " has no value list.");
        // Captures fit by reference and k by value: k changes with each turn of the loop, while
        // fit outlives the slots, which are local to this function.
        s.value = [&fit, k](LONG index) { return CheckedListValue(fit, k, index); };
    }
    const int fixed = FixedCrossover(segments, candidates, ranges);

    for (int c = 0; c < 3; ++c) {
        const int k = kCrossover1 + c;
        CrossoverSlot& s = slots[static_cast<std::size_t>(c)];
        // Uses the tolerant lookup, so a gap in the list is not an error while the nearest start
        // value is sought.
        s.index = NearestListIndex([&](LONG i) { return ListValue(fit, k, i); },
                                   kCrossoverStarts[c], s.min, s.max);
        fit.SetValue(k, s.index);
    }
    if (!SpaceCrossovers(slots, fixed))
        fit.Raise("The algorithm was unable to fit the crossover frequencies. More frequency "
                  "resolution should be provided in the product component.");
    std::array<double, 3> x{};
    for (int c = 0; c < 3; ++c) {
        const CrossoverSlot& s = slots[static_cast<std::size_t>(c)];
        // Written a second time because the index may differ from the start value set above once
        // the crossovers have been spaced.
        fit.SetValue(kCrossover1 + c, s.index);
        x[static_cast<std::size_t>(c)] = s.value(s.index);
    }
    // The caller may give the frequencies in any order, so the ends are looked up. Begin has
    // already made sure that the list is not empty.
    const auto [lowest, highest] = std::minmax_element(freqs.begin(), freqs.end());
    p.centres = ChannelCentres(*lowest, *highest, x);
    return p;
}

// Gives the searches a known starting point, so that values left from an earlier fit do not steer
// the result. The nine required parameters are all checked before the first is changed; band gains
// and the two EQ centres are optional. The crossovers are not reset, as FitCrossovers has just
// placed them. The result must be kept until the end of the schedule, which gives the held values
// back.
audimor::SetAside PrepareFitParameters(Fit& fit) {
    constexpr int kFixed[] = {kWidebandGain, kCR1,      kCR1 + 1,  kCR1 + 2, kCR1 + 3,
                              kLTH1,         kLTH1 + 1, kLTH1 + 2, kLTH1 + 3};
    for (int k : kFixed)
        if (!fit.Bound(k))
            fit.Raise(Text::MissingParameter);
    for (int k : kFixed)
        fit.SetValue(k, fit.Default(k));
    for (int k = kFirstBand; k <= kLastBand; ++k)
        if (fit.Bound(k))
            fit.SetValue(k, fit.Default(k));
    for (int k : {kEQ1Centre, kEQ8Centre})
        if (fit.Bound(k))
            fit.SetValue(k, fit.Default(k));
    audimor::SetAside saved;
    saved.Hold(fit, kLowFreqEQ, &Fit::Min);
    saved.Hold(fit, kAGCO, &Fit::Max);
    return saved;
}

// Each band is searched with the bands before it already at their new values, so neighbours
// influence one another and callers repeat the sweep.
void BandGains(Fit& fit, int target) {
    for (int k = kFirstBand; k <= kLastBand; ++k)
        if (fit.Bound(k))
            fit.Search(k, target, false);
}

// Works by repeated one-parameter searches, each against the target curve its parameter is fitted
// to: the highest level for wideband gain, the middle one for kCR1 onward and the crossovers, the
// lowest for kLTH1 onward. The crossovers must be placed first, because the channel centres come
// from them.
void Schedule(Fit& fit) {
    constexpr bool kSingle = true, kRms = false;
    const Placement p = FitCrossovers(fit);
    const audimor::SetAside saved = PrepareFitParameters(fit);
    int c[4];
    // Fixed before the passes begin: later crossover searches do not move these comparison points.
    for (int i = 0; i < 4; ++i)
        c[i] = NearestFrequencyIndex(fit.Frequencies(), p.centres[static_cast<std::size_t>(i)]);

    fit.Search(kWidebandGain, p.th, kSingle, kWidebandFrequency);
    for (int pass = 0; pass < 3; ++pass)
        BandGains(fit, p.th);
    // One pass makes 1 + 4 + 4 + 3 = 12 searches, so the loop makes 120. Repeating is needed
    // because each search holds the other parameters still, and a change in one shifts the best
    // value of the rest.
    for (int pass = 0; pass < 10; ++pass) {
        fit.Search(kWidebandGain, p.th, kSingle, kWidebandFrequency);
        for (int i = 0; i < 4; ++i)
            fit.Search(kCR1 + i, p.tm, kSingle, c[i]);
        for (int i = 0; i < 4; ++i)
            fit.Search(kLTH1 + i, p.tl, kRms);
        fit.Search(kCrossover1, p.tm, kRms);
        fit.Search(kCrossover1 + 2, p.tm, kRms);
        fit.Search(kCrossover1 + 1, p.tm, kRms);
    }
    // A last round after the crossovers have settled. The outer two channels are matched at their
    // centres, the inner two over all frequencies.
    fit.Search(kCR1, p.tm, kSingle, c[0]);
    fit.Search(kCR1 + 1, p.tm, kRms);
    fit.Search(kCR1 + 2, p.tm, kRms);
    fit.Search(kCR1 + 3, p.tm, kSingle, c[3]);
    for (int k : {kEQ1Centre, kEQ8Centre})
        if (fit.Bound(k))
            fit.Search(k, p.tm, kRms);
    // The band gains were fitted to the highest level before; this sweep fits them to the middle
    // one, and it is this result that stays in the product and in the report.
    for (int pass = 0; pass < 2; ++pass)
        BandGains(fit, p.tm);

    // Has to follow the last search, since restoring these values changes what the graph computes.
    // They were held and not searched, so the report does not mention them.
    saved.GiveBack(fit);
}

struct Crest {
    // A function-local static, because the Fit keeps a reference to it for its whole life. The
    // least number of frequencies is 6 + 1 = 7, so that index 6 exists for the wideband searches.
    static const audimor::Module& Info() {
        static const audimor::Module module{"AudimorCrest",    IOrsenaProduct::iid,    "Orsena",
                                            kRequiredParamIds, kWidebandFrequency + 1, true};
        return module;
    }
    static constexpr const char* kVersion = "1.0.8 [02/23/2007]";
    static void Schedule(Fit& fit) { audimorcrest::Schedule(fit); }
};

using AutoFit = audimor::AutoFitClass<IAutoFit, Crest>;

// Copy-initialised from the prvalue: the table is made in place, where it is registered.
const com::module::ClassTable classes = audimor::AutoFitClassTable<AutoFit, IAutoFit>(
    CLSID_AutoFit, kProgId, kVersionIndependentProgId, LIBID_AudimorCrest,
    "AudimorCrest 1.0 Type Library");

} // namespace

} // namespace audimorcrest
