// One autofit as the fitting program runs it: a new module object by class id, the 11-point
// audiometric grid, the side's product, three target curves (40, 65, 90 dB SPL) and AutoFit,
// on a product of the real library from the core's catalog. Each prints its time per autofit,
// that time against the goal of one second behind the wait window (to_goal below 1 meets it),
// and the graph evaluations (Prepare calls) and points (CalcPoint calls) one autofit took,
// counted by a product in front of the real one that passes every call on.
//
//   build/bench/bench_audimor_fit
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "audimorbase/audimorbase.h"
#include "audimorcrest/audimorcrest.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "common/brovik_catalog.h"
#include "counting_product.h"

namespace {

constexpr double kGoalSeconds = 1.0;
const std::vector<double> kGrid = {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000};

using benchsupport::Check;

// The program's registry in a temporary folder with the core, the libraries and both
// modules registered, and a core.
class Installed {
public:
    ComPtr<IProduct2> Product(const char* library) {
        return benchsupport::FirstProduct(core_.get(), library);
    }

private:
    benchsupport::RegisteredLibraries libraries_{
        "bench-audimor",
        {"Brovik", "CorvaneKX2160", "CorvaneKX2104Cfg", "AudimorCrest", "AudimorBase"}};
    ComPtr<ICore> core_ = benchsupport::NewCore();
};

// A moderate sloping loss: gain (dB) at 40, 65 and 90 dB SPL on the grid.
std::vector<std::vector<double>> Targets() {
    const std::vector<double> loss = {20, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60};
    std::vector<std::vector<double>> out;
    for (double level : {40.0, 65.0, 90.0}) {
        std::vector<double> curve;
        for (double l : loss)
            curve.push_back(l * (0.55 - (level - 40) * 0.005));
        out.push_back(curve);
    }
    return out;
}

template <class IAutoFit>
HRESULT AutofitOnce(const CLSID& clsid, IProduct2* product) {
    ComPtr<IAutoFit> fit;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IAutoFit::iid, fit.put_void()),
          "module");
    com::SafeArray grid(SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(kGrid.size())));
    for (LONG i = 0; i < static_cast<LONG>(kGrid.size()); ++i) {
        double f = kGrid[static_cast<std::size_t>(i)];
        SafeArrayPutElement(grid.get(), &i, &f);
    }
    SAFEARRAY* g = grid.get();
    Check(fit->SetFrequenciesSafe(&g, static_cast<LONG>(kGrid.size())), "frequencies");
    Check(fit->put_Product(product), "product");
    Check(fit->ClearTargets(), "targets");
    const double levels[] = {40, 65, 90};
    const auto targets = Targets();
    for (std::size_t t = 0; t < 3; ++t) {
        std::vector<double> p = targets[t];
        Check(fit->AddTarget(levels[t], static_cast<LONG>(p.size()), p.data()), "target");
    }
    const HRESULT hr = fit->AutoFit();
    Check(hr, "AutoFit");
    com::ClearErrorInfo(); // S_FALSE names the parameters at a limit
    return hr;
}

template <class IAutoFit>
void Autofit(benchmark::State& state, const CLSID& clsid, const char* library) {
    try {
        Installed installed;
        const ComPtr<IProduct2> real = installed.Product(library);
        ComPtr<benchcount::CountingProduct> counted;
        Check(benchcount::CountingProduct::Create(counted, real.get()), "counting product");
        // Once to see that the product's graph computes at all.
        AutofitOnce<IAutoFit>(clsid, counted.get());
        counted->Reset();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            benchmark::DoNotOptimize(AutofitOnce<IAutoFit>(clsid, counted.get()));
        const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
        const double n = static_cast<double>(state.iterations());
        state.counters["s_per_fit"] = total.count() / n;
        state.counters["to_goal"] = total.count() / n / kGoalSeconds;
        state.counters["evaluations"] = static_cast<double>(counted->Prepares()) / n;
        state.counters["points"] = static_cast<double>(counted->Points()) / n;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_AudimorCrest_KX2160(benchmark::State& state) {
    Autofit<audimorcrest::IAutoFit>(state, audimorcrest::CLSID_AutoFit, "CorvaneKX2160");
}
void BM_AudimorBase_KX2104Cfg(benchmark::State& state) {
    Autofit<audimorbase::IAutoFit>(state, audimorbase::CLSID_AutoFit, "CorvaneKX2104Cfg");
}

BENCHMARK(BM_AudimorCrest_KX2160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudimorBase_KX2104Cfg)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
