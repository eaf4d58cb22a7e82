// AudimorBase: the short search schedule for a Talvor product (two channels, one crossover),
// and the library's class table.
#include <cmath>

#include "audimor/autofit_class.h"
#include "audimorbase/audimorbase.h"
#include "com/module.h"

namespace audimorbase {

namespace {

using audimor::Fit;
using audimor::Text;

// Indexes of the parameter table.
enum : int {
    kCR1 = 0,
    kCR2 = 1,
    kCrossover = 2,
    kWidebandGain = 3,
    kTH1 = 4,
    kEQ1Centre = 5,
    kHighCut = 6,
    kAGCO = 7,
    kLowCut = 8,
    kThreshold = 9,     // products without ParamID 85
    kCrossoverAlt = 10, // products whose crossover has ParamID 82
};

constexpr LONG kRequiredParamIds[] = {11, 12, 1, 38, 85, 74, 59, 31, 57, 79, 82};

// The target whose input level lies nearest the middle of the lowest and the highest; the
// first of equally near ones.
int MiddleTarget(const Fit& fit, int tl, int th) {
    const auto& t = fit.Targets();
    const double middle =
        (t[static_cast<std::size_t>(tl)].level + t[static_cast<std::size_t>(th)].level) / 2;
    double best = 1000;
    int tm = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double d = std::fabs(t[i].level - middle);
        if (d < best) {
            best = d;
            tm = static_cast<int>(i);
        }
    }
    return tm;
}

void Schedule(Fit& fit) {
    constexpr bool kSingle = true, kRms = false;
    const int tl = fit.LowestTarget(), th = fit.HighestTarget();
    const int tm = MiddleTarget(fit, tl, th);

    const int crossover = fit.Bound(kCrossover) ? kCrossover : kCrossoverAlt;
    const int threshold = fit.Bound(kTH1) ? kTH1 : kThreshold;
    const int fitted[] = {kWidebandGain, kCR1, kCR2, crossover, threshold};
    for (int k : fitted)
        if (!fit.Bound(k))
            fit.Raise(Text::MissingParameter);
    for (int k : fitted)
        fit.SetValue(k, fit.Default(k));
    audimor::SetAside saved;
    saved.Hold(fit, kEQ1Centre, &Fit::Default);
    saved.Hold(fit, kHighCut, &Fit::Default);
    saved.Hold(fit, kAGCO, &Fit::Max);
    saved.Hold(fit, kLowCut, &Fit::Default);

    const int last = static_cast<int>(fit.Frequencies().size()) - 1;
    fit.Search(kWidebandGain, th, kRms);
    fit.Search(kCR1, tm, kSingle, 0);
    fit.Search(kCR2, tm, kSingle, last);
    fit.Search(crossover, tm, kRms);
    fit.Search(threshold, tl, kRms);

    saved.GiveBack(fit);
}

struct Base {
    static const audimor::Module& Info() {
        static const audimor::Module module{
            "AudimorBase", ITalvorProduct::iid, "Talvor", kRequiredParamIds, 1, false};
        return module;
    }
    static constexpr const char* kVersion = "1.4.1 [07/30/2007]";
    static void Schedule(Fit& fit) { audimorbase::Schedule(fit); }
};

using AutoFit = audimor::AutoFitClass<IAutoFit, Base>;

// Copy-initialised from the prvalue: the table is made in place, where it is registered.
const com::module::ClassTable classes = audimor::AutoFitClassTable<AutoFit, IAutoFit>(
    CLSID_AutoFit, kProgId, kVersionIndependentProgId, LIBID_AudimorBase,
    "AudimorBase 1.0 Type Library");

} // namespace

} // namespace audimorbase
