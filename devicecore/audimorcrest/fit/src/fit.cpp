// The shared part of the AutoFit modules: input checks, binding, the graph, the search.
#include "audimor/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "com/object.h"
#include "com/safearray.h"
#include "com/variant.h"

namespace audimor {

namespace {

// Indexed by the numeric value of Text, so the order here must follow that enum: MissingParameter
// is 4 and picks the fifth string. A new text needs an entry in both places.
constexpr const char* kTexts[] = {
    "The set of frequencies must be specified using SetFrequencies or SetFrequenciesSafe "
    "before calling AddTarget.",
    "The number of target points do not match the number of frequencies specified.",
    "No targets have been specified.",
    "A product has not been selected.",
    "A required parameter is not in the parameter map.",
};

void Check(HRESULT hr) {
    // Keeps the error object the product installed, so its text reaches the caller.
    com::ThrowIfFailed(hr);
}

// The error object's text of a failure, taken out of the slot.
std::string Taken(HRESULT hr) {
    // Taking the description empties the slot, so the product's own error object does not linger
    // beside the text the module builds from it. A failure without a description still gets a
    // readable reason: E_FAIL becomes "error 0x80004005".
    std::string text = com::TakeErrorDescription();
    if (text.empty()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        text = std::string("error ") + code;
    }
    return text;
}

} // namespace

// Keeps a reference, not a copy, so the Module must outlive each Fit made from it.
Fit::Fit(const Module& module) : module_(module) {}

void Fit::Raise(Text text) const {
    Raise(kTexts[static_cast<int>(text)]);
}

void Fit::Raise(std::string_view text, HRESULT hr) const {
    // The tag is added here, so callers pass the bare sentence. With the name AudimorCrest, "No
    // targets have been specified." goes out as "No targets have been specified. [AudimorCrest]".
    throw com::Error(hr, std::string(text) + " [" + module_.name + "]");
}

// The new values are checked in a local vector and moved in at the end, so a refused call leaves
// the earlier frequencies in force. A count of 0 is accepted, even with a null pointer, and
// empties the set; AddTarget then refuses until frequencies are given again. Targets already added
// are not touched here; Begin compares their size with the new count.
HRESULT Fit::SetFrequencies(LONG n, const double* freqs) {
    return com::Guarded([&]() -> HRESULT {
        // These checks fail with the module's code and tag, as every text of a module does.
        if (n < 0)
            Raise("The number of frequencies cannot be negative.");
        if (n > 0 && !freqs)
            return E_POINTER;
        std::vector<double> values(freqs, freqs + n);
        for (double f : values)
            if (!std::isfinite(f) || f <= 0)
                Raise("Each frequency must be a positive number of hertz.");
        frequencies_ = std::move(values);
        return S_OK;
    });
}

HRESULT Fit::SetFrequenciesSafe(SAFEARRAY** freqs, LONG n) {
    // A null array pointer counts as nothing to do: it succeeds and keeps the current frequencies.
    if (!freqs)
        return S_OK;
    return com::Guarded([&]() -> HRESULT {
        std::vector<double> values;
        const HRESULT hr = com::ReadArrayIn(*freqs, n, values);
        // A success code other than S_OK also ends the call without a change, and the caller sees
        // plain S_OK. Only S_OK hands the values on to SetFrequencies, which does the checking.
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK;
        return SetFrequencies(static_cast<LONG>(values.size()), values.data());
    });
}

HRESULT Fit::ClearTargets() {
    targets_.clear();
    return S_OK;
}

// Frequencies have to come first, because the count of points is checked against them at once.
// With 7 frequencies, n must be 7. The target is stored only after its level and all its points
// prove finite, so a failed call adds nothing. The order of calls is kept, and a schedule refers
// to targets by that position.
HRESULT Fit::AddTarget(double level, LONG n, const double* points) {
    return com::Guarded([&]() -> HRESULT {
        if (frequencies_.empty())
            Raise(Text::NoFrequencies);
        if (n < 0 || static_cast<std::size_t>(n) != frequencies_.size())
            Raise(Text::PointCount);
        if (!points)
            return E_POINTER;
        Target t{level, std::vector<double>(points, points + n)};
        bool numbers = std::isfinite(level);
        for (double p : t.points)
            numbers = numbers && std::isfinite(p);
        if (!numbers)
            Raise("The input level and the target points must be numbers.");
        targets_.push_back(std::move(t));
        return S_OK;
    });
}

HRESULT Fit::AddTargetSafe(double level, SAFEARRAY** points, LONG n) {
    if (!points)
        return S_OK;
    return com::Guarded([&]() -> HRESULT {
        std::vector<double> values;
        const HRESULT hr = com::ReadArrayIn(*points, n, values);
        if (hr != S_OK)
            return FAILED(hr) ? hr : S_OK;
        return AddTarget(level, static_cast<LONG>(values.size()), values.data());
    });
}

HRESULT Fit::PutProduct(IProduct2* product) {
    if (product) {
        ComPtr<IUnknown> family;
        // The family interface is queried only as a membership test; the pointer it yields is
        // dropped when the block ends, and the product is kept as IProduct2.
        if (FAILED(product->QueryInterface(module_.family, family.put_void()))) {
            // Nothing of an earlier product stays behind for a fit that follows.
            product_.reset();
            return com::ReportError(
                E_AUTOFIT, std::string("The product is not of the ") + module_.family_name +
                               " family: " + module_.name + " fits " + module_.family_name +
                               " products only. [" + module_.name + "]");
        }
    }
    // Null is accepted and deselects the product; the next run then fails with the NoProduct text.
    // Parameters and graph are not looked up here but in Begin, at the start of each run.
    product_ = product;
    return S_OK;
}

HRESULT Fit::GetProduct(IProduct2** out) const {
    if (!out)
        return E_POINTER;
    return product_.CopyTo(out);
}

// An empty list would give 0, which is no valid index; Begin refuses a run without targets, so a
// schedule does not meet that case. Levels 65, 50, 50 give 1, as the strict comparison keeps the
// earlier of two equals.
int Fit::LowestTarget() const {
    int best = 0;
    for (std::size_t i = 1; i < targets_.size(); ++i)
        if (targets_[i].level < targets_[static_cast<std::size_t>(best)].level)
            best = static_cast<int>(i);
    return best;
}

int Fit::HighestTarget() const {
    int best = 0;
    for (std::size_t i = 1; i < targets_.size(); ++i)
        if (targets_[i].level > targets_[static_cast<std::size_t>(best)].level)
            best = static_cast<int>(i);
    return best;
}

// Checks the caller's input before anything is asked of the product, so a refused run leaves the
// product's parameters as they were. Bindings, graph and search outcomes are then rebuilt from
// nothing, because the product or its state may differ from the previous run.
void Fit::Begin() {
    if (targets_.empty())
        Raise(Text::NoTargets);
    if (!product_)
        Raise(Text::NoProduct);
    const std::size_t n = frequencies_.size();
    if (n < module_.min_frequencies)
        Raise("The fit needs at least " + std::to_string(module_.min_frequencies) +
              (module_.min_frequencies == 1 ? " frequency; " : " frequencies; ") +
              std::to_string(n) + (n == 1 ? " was given." : " were given."));
    // The error measures index points by frequency index, so a target of another length would be
    // read past its end.
    for (const Target& t : targets_)
        if (t.points.size() != n)
            Raise("The frequencies were changed after the targets were added: each target needs "
                  "one point per frequency. Add the targets again.");
    if (module_.distinct_frequencies) {
        // Sorting a copy brings equal values side by side for adjacent_find. The member itself
        // must keep its order, since point j of each target belongs to frequency j.
        std::vector<double> sorted = frequencies_;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            Raise("Each frequency may be given only once.");
    }
    last_search_.assign(module_.required_ids.size(), {});
    last_graph_failure_ = S_OK;
    last_graph_text_.clear();
    Bind();
    FindSystemGraph();
}

// Walks the product's parameters once and files each known ParamID under its table index. IDs the
// product lacks stay as empty bindings and raise nothing here, so a schedule can treat them as
// optional through Bound or fail later through At. If two parameters carry the same ID, the later
// one replaces the earlier.
void Fit::Bind() {
    bindings_.assign(module_.required_ids.size(), Binding{});
    ComPtr<IParameters> params;
    Check(product_->get_IntParameters(params.put()));
    if (!params)
        Raise("The product has no fitting parameters.");
    LONG count = 0;
    Check(params->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        com::Variant index(static_cast<int32_t>(i));
        ComPtr<IParameter> p;
        Check(params->get_Item(&index, p.put()));
        // Only IParameter3 exposes the ParamID, so a parameter without that interface cannot be
        // matched and is passed over.
        const ComPtr<IParameter3> p3 = p.As<IParameter3>();
        if (!p3)
            continue;
        LONG id = 0;
        Check(p3->get_ParamID(&id));
        for (std::size_t k = 0; k < module_.required_ids.size(); ++k) {
            if (module_.required_ids[k] != id)
                continue;
            Binding b;
            b.param = ComPtr<IParameter2>(p3.get());
            // A parameter with texts in place of values has no list to bind.
            if (FAILED(p3->get_List(b.list.put())))
                com::ClearErrorInfo();
            bindings_[k] = std::move(b);
        }
    }
}

void Fit::FindSystemGraph() {
    graph_.reset();
    ComPtr<IGraphs> graphs;
    HRESULT hr = product_->get_Graphs(graphs.put());
    if (SUCCEEDED(hr) && graphs) {
        // The system graph is the item at index 0 of the product's graphs.
        com::Variant system(static_cast<int32_t>(0));
        hr = graphs->get_Item(&system, graph_.put());
    }
    // Covers both a failing call and a call that succeeds but hands back no object. The first
    // keeps the product's HRESULT and puts its text in brackets; the second has no reason to quote
    // and uses E_AUTOFIT.
    if (FAILED(hr) || !graph_) {
        const std::string why = FAILED(hr) ? " (" + Taken(hr) + ")" : std::string();
        Raise("The product has no system graph, which the fit evaluates" + why + ".",
              FAILED(hr) ? hr : E_AUTOFIT);
    }
}

// Two kinds of bad index differ: one outside the table throws std::out_of_range from at(), while a
// valid one the product lacks raises the module's own text.
const Binding& Fit::At(int k) const {
    const Binding& b = bindings_.at(static_cast<std::size_t>(k));
    if (!b)
        Raise(Text::MissingParameter);
    return b;
}

LONG Fit::Min(int k) const {
    LONG v = 0;
    Check(At(k).param->get_Min(&v));
    return v;
}
LONG Fit::Max(int k) const {
    LONG v = 0;
    Check(At(k).param->get_Max(&v));
    return v;
}
LONG Fit::Value(int k) const {
    LONG v = 0;
    Check(At(k).param->get_Value(&v));
    return v;
}
LONG Fit::Default(int k) const {
    LONG v = 0;
    Check(At(k).param->get_DefaultValue(&v));
    return v;
}
void Fit::SetValue(int k, LONG value) {
    Check(At(k).param->put_Value(value));
}
std::string Fit::Name(int k) const {
    com::Bstr name;
    // The name serves only for messages, so a failure to read it is cleared and replaced by the
    // ID, for example "ParamID 22", instead of hiding the message being built.
    if (FAILED(At(k).param->get_Name(name.put()))) {
        com::ClearErrorInfo();
        return "ParamID " + std::to_string(module_.required_ids[static_cast<std::size_t>(k)]);
    }
    return name.Utf8();
}

bool Fit::SingleFrequencyError(int t, int j, double* error) {
    const Target& target = targets_.at(static_cast<std::size_t>(t));
    const double f = frequencies_.at(static_cast<std::size_t>(j));
    double out = 0;
    // CalcPoint gives an output level, so the input level is subtracted below to get a gain. At
    // input 60 with output 85 the gain is 25 dB; against a target of 20 the error is 5.
    const HRESULT hr = graph_->CalcPoint(target.level, f, 0, &out);
    if (FAILED(hr)) {
        last_graph_failure_ = hr;
        last_graph_text_ = Taken(hr);
        return false;
    }
    if (!std::isfinite(out)) {
        last_graph_failure_ = E_AUTOFIT;
        last_graph_text_ = "the graph gave no number at " + std::to_string(f) + " Hz";
        return false;
    }
    *error = std::fabs(target.points[static_cast<std::size_t>(j)] - (out - target.level));
    return true;
}

// One frequency that cannot be computed spoils the whole measure, as a mean over fewer points
// could not be compared with that of another value. Errors of 3 and 4 dB give sqrt((9 + 16) / 2),
// about 3.54.
bool Fit::RmsError(int t, double* error) {
    double sum = 0;
    const std::size_t n = frequencies_.size();
    for (std::size_t j = 0; j < n; ++j) {
        double e = 0;
        if (!SingleFrequencyError(t, static_cast<int>(j), &e))
            return false;
        sum += e * e;
    }
    *error = std::sqrt(sum / static_cast<double>(n));
    return true;
}

bool Fit::Evaluate(int t, bool single, int j, double* error) {
    // The graph has to be prepared after each parameter change and before CalcPoint, or the points
    // would describe the earlier setting. One call serves all frequencies of the measure.
    const HRESULT hr = graph_->Prepare();
    if (FAILED(hr)) {
        last_graph_failure_ = hr;
        last_graph_text_ = Taken(hr);
        return false;
    }
    return single ? SingleFrequencyError(t, j, error) : RmsError(t, error);
}

// Leaves the parameter at its best value with all other parameters as they stand, so the result
// depends on the order in which a schedule searches. The cost is one Prepare per value, plus one
// CalcPoint or one per frequency.
void Fit::Search(int k, int t, bool single, int j) {
    const LONG lo = Min(k);
    const LONG hi = Max(k);
    SetValue(k, lo);
    Outcome& outcome = last_search_.at(static_cast<std::size_t>(k));
    // A range that begins below zero is not searched: the parameter stays at its minimum, and
    // Report lists that as a limit unless the range is a single value.
    if (lo < 0) {
        outcome = {lo < hi ? Outcome::kAtMin : Outcome::kInside, lo};
        return;
    }
    if (hi < lo)
        Raise("The parameter " + Name(k) +
              " has no value to try: its maximum is below its "
              "minimum.");
    // Counted in 64 bits, because the difference of two LONGs can overflow a LONG. A range of 0 to
    // 1023 has 1024 values and is just allowed.
    if (static_cast<std::int64_t>(hi) - lo + 1 > kMaxSearchValues)
        Raise("The parameter " + Name(k) + " has " +
              std::to_string(static_cast<std::int64_t>(hi) - lo + 1) + " values; a search tries " +
              std::to_string(kMaxSearchValues) + " at most.");
    // Errors of 10000 or more are never chosen. If no value does better, chosen keeps hi, which is
    // also where the loop leaves the parameter, so the recorded outcome matches the product.
    double best = 10000;
    LONG chosen = hi;
    bool found = false, evaluated = false;
    // The end test sits after the body, so v is never raised past hi, which would overflow if hi
    // were the largest LONG.
    for (LONG v = lo;; ++v) {
        SetValue(k, v);
        double error = 0;
        if (Evaluate(t, single, j, &error)) {
            evaluated = true;
            // Not greater or equal: the first of equal errors wins.
            if (!(error >= best)) {
                best = error;
                chosen = v;
                found = true;
            }
        }
        if (v == hi)
            break;
    }
    // Values the graph cannot compute are skipped as long as at least one works. When none does,
    // the last failure comes from this very search, so its text and code are the right ones to
    // report.
    if (!evaluated) {
        std::string why = last_graph_text_;
        if (!why.empty() && why.back() == '.')
            why.pop_back();
        Raise("The system graph could not be computed for any value of " + Name(k) + ": " + why +
                  ".",
              last_graph_failure_);
    }
    if (found)
        SetValue(k, chosen);
    outcome.value = chosen;
    // A range of one value offered no choice, so it does not count as ending at a limit. In a
    // range of 0 to 10, a choice of 0 or 10 is reported and 9 is not.
    outcome.where = lo == hi       ? Outcome::kInside
                    : chosen == lo ? Outcome::kAtMin
                    : chosen == hi ? Outcome::kAtMax
                                   : Outcome::kInside;
}

// Judges each parameter by its last search only: one that hit a limit in an early pass but ended
// inside is not listed. Names appear in table order, not in the order of searching.
HRESULT Fit::Report() {
    std::string list;
    for (std::size_t k = 0; k < last_search_.size(); ++k) {
        const Outcome& o = last_search_[k];
        if (o.where != Outcome::kAtMin && o.where != Outcome::kAtMax)
            continue;
        if (!list.empty())
            list += ", ";
        list += Name(static_cast<int>(k)) + " (" + std::to_string(o.value) + ", its " +
                (o.where == Outcome::kAtMax ? "maximum" : "minimum") + ")";
    }
    if (list.empty()) {
        // Product calls during the run may have left an error object behind; a clean S_OK must not
        // carry one.
        com::ClearErrorInfo();
        return S_OK;
    }
    // A success, but not a silent one: the caller learns which settings ran out of range.
    return com::ReportError(S_FALSE, "The fit is complete, but these parameters ended at a limit "
                                     "of their range, where the targets may ask for more than the "
                                     "product offers: " +
                                         list + ". [" + module_.name + "]");
}

} // namespace audimor
