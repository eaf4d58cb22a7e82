// What both AutoFit modules share (AudimorCrest for Orsena products, AudimorBase for Talvor
// products): the frequencies and gain targets a caller hands them, the product with its fitting
// parameters bound by ParamID and its system graph, the two error measures and the
// one-parameter exhaustive search. A module's schedule runs on a Fit and fails by throwing
// com::Error; the module's COM member turns that into the HRESULT and error object.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brovik/product.h"
#include "com/errorinfo.h"
#include "com/unknown.h"

namespace audimor {

// The code of every failure a module reports with a text of its own.
inline constexpr HRESULT E_AUTOFIT = MakeHresult(0x800405E8);

// A search never tries more values than this: a product whose parameter claims a wider range
// is refused instead of being searched for hours.
inline constexpr LONG kMaxSearchValues = 1024;

// What makes one module differ from the other before its schedule runs.
struct Module {
    const char* name;                   // "AudimorCrest": the tag " [name]" ends each text
    IID family;                         // the family interface a product must answer
    const char* family_name;            // "Orsena"
    std::span<const LONG> required_ids; // the ParamIDs bound, by table index
    std::size_t min_frequencies;        // the least frequencies the schedule indexes
    bool distinct_frequencies;          // the slope analysis divides by log(f[i] / f[j])
};

// The texts numbered 0 to 4, which both modules share.
enum class Text : int {
    NoFrequencies = 0,
    PointCount = 1,
    NoTargets = 2,
    NoProduct = 3,
    MissingParameter = 4,
};

struct Target {
    double level = 0;           // input level, dB SPL
    std::vector<double> points; // gain, dB, one per frequency
};

struct Binding {
    ComPtr<IParameter2> param;
    ComPtr<IValueList> list;
    explicit operator bool() const { return param != nullptr; }
};

class Fit {
public:
    explicit Fit(const Module& module);

    // The IAutoFit members, as HRESULTs with error objects.
    HRESULT SetFrequencies(LONG n, const double* freqs);
    HRESULT SetFrequenciesSafe(SAFEARRAY** freqs, LONG n);
    HRESULT ClearTargets();
    HRESULT AddTarget(double level, LONG n, const double* points);
    HRESULT AddTargetSafe(double level, SAFEARRAY** points, LONG n);
    HRESULT PutProduct(IProduct2* product);
    HRESULT GetProduct(IProduct2** out) const;
    // Runs schedule(*this) inside the checks every fit starts with and the report it ends
    // with: S_OK, or S_FALSE with an error object naming the parameters that ended at a limit.
    template <class Schedule>
    HRESULT Run(Schedule&& schedule) noexcept;

    // What a schedule uses; each throws com::Error when it fails.
    [[noreturn]] void Raise(Text text) const;
    [[noreturn]] void Raise(std::string_view text, HRESULT hr = E_AUTOFIT) const;

    const std::vector<double>& Frequencies() const { return frequencies_; }
    const std::vector<Target>& Targets() const { return targets_; }
    // The first target with the lowest input level, and the first with the highest.
    int LowestTarget() const;
    int HighestTarget() const;

    bool Bound(int k) const { return static_cast<bool>(bindings_.at(static_cast<std::size_t>(k))); }
    const Binding& At(int k) const; // raises text 4 when k is not bound
    LONG Min(int k) const;
    LONG Max(int k) const;
    LONG Value(int k) const;
    LONG Default(int k) const;
    void SetValue(int k, LONG value);
    std::string Name(int k) const;

    // Tries every value of parameter k against target t (at frequency j when single, else the
    // RMS over all frequencies), keeps the first best and records whether it ended at a limit.
    void Search(int k, int t, bool single, int j = 0);
    // |target - graph gain| at frequency j, and the RMS over all frequencies, from the graph
    // as last prepared; false when the graph cannot give a point or gives no number.
    bool SingleFrequencyError(int t, int j, double* error);
    bool RmsError(int t, double* error);

private:
    void Begin();
    void Bind();
    void FindSystemGraph();
    HRESULT Report();
    bool Evaluate(int t, bool single, int j, double* error);

    const Module& module_;
    std::vector<double> frequencies_;
    std::vector<Target> targets_;
    ComPtr<IProduct2> product_;
    std::vector<Binding> bindings_;
    ComPtr<IGraph> graph_;
    // By table index, where the parameter's last search left it.
    struct Outcome {
        enum Where { kNotSearched, kInside, kAtMin, kAtMax } where = kNotSearched;
        LONG value = 0;
    };
    std::vector<Outcome> last_search_;
    HRESULT last_graph_failure_ = S_OK;
    std::string last_graph_text_;
};

// Optional parameters a schedule holds at one of their limits or their default while it
// searches, and gives back afterwards. Parameters the product does not have are left alone.
class SetAside {
public:
    // When k is bound: remembers its value and sets it to (fit.*to)(k) (&Fit::Max, ...).
    void Hold(Fit& fit, int k, LONG (Fit::*to)(int) const) {
        if (!fit.Bound(k))
            return;
        held_.push_back({k, fit.Value(k)});
        fit.SetValue(k, (fit.*to)(k));
    }
    // Sets each held parameter back, in the order they were held.
    void GiveBack(Fit& fit) const {
        for (const auto& [k, value] : held_)
            fit.SetValue(k, value);
    }

private:
    std::vector<std::pair<int, LONG>> held_;
};

template <class Schedule>
HRESULT Fit::Run(Schedule&& schedule) noexcept {
    try {
        Begin();
        schedule(*this);
        return Report();
    } catch (...) {
        return com::HresultFromCurrentException();
    }
}

} // namespace audimor
