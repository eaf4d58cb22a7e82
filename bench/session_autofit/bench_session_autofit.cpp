// The autofit menu's work on both sides as the fitting session does it: the side's gain
// targets from its audiogram (with the model's offsets from the reference tables), then one
// autofit of its product through the module of its family: AudimorCrest on a KX2160 (circuit
// 1, the 15-point grid) on the left, AudimorBase on a KX2104Cfg (circuit 7) on the right.
// The products come from the real libraries through the session's own core; each round starts
// from the products' first values. Prints the time per call and the slowest autofit against
// its bound: the user waits behind the wait window for at most one second per side
// (to_bound below 1 meets it).
//
//   build/bench/bench_session_autofit
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "common/brovik_catalog.h"
#include "common/program_folder.h"
#include "core_wrapper.h"
#include "datamodule.h"
#include "device_session.h"

namespace {

using corvane::DeviceSession;
using corvane::Program;

constexpr double kBoundSeconds = 1.0;
constexpr int kLeft = corvane::kSideLeft;
constexpr int kRight = corvane::kSideRight;

using benchsupport::Check;

// The product's internal parameter values, to start every round from the same ones.
std::vector<LONG> Values(IProduct2* product) {
    ComPtr<IParameters> params;
    Check(product->get_IntParameters(params.put()), "parameters");
    LONG n = 0;
    Check(params->get_Count(&n), "count");
    std::vector<LONG> out;
    for (LONG i = 0; i < n; ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        Check(params->get_Item(&key, p.put()), "parameter");
        LONG v = 0;
        Check(p->get_Value(&v), "value");
        out.push_back(v);
    }
    return out;
}
void Restore(IProduct2* product, const std::vector<LONG>& values) {
    ComPtr<IParameters> params;
    Check(product->get_IntParameters(params.put()), "parameters");
    for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        Check(params->get_Item(&key, p.put()), "parameter");
        Check(p->put_Value(values[static_cast<std::size_t>(i)]), "value");
    }
}

// The program's registry with the core, the product libraries and both modules registered,
// a copy of the program folder with the data module open on it, and a session with a product
// of its core on each side.
class Installed {
public:
    Installed() {
        programFolder_ = benchsupport::CopyProgramFolder("bench_session_autofit");
        Program() = corvane::ProgramState{};
        Program().ProgramFolder = programFolder_.string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        dm_ = std::make_unique<corvane::Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();

        corvane::ProgramState& s = Program();
        const std::array<std::int32_t, corvane::kTargetPoints> loss = {20, 20, 25, 30, 35, 40,
                                                                       45, 50, 55, 60, 60};
        for (int side : {kLeft, kRight}) {
            s.WorkingAudiogram[side][corvane::kindAir] = loss;
            s.Record.Selection[side][corvane::selModel] = 1;
        }
        s.Record.Selection[kLeft][corvane::selCircuit] = 1;
        s.Record.Selection[kRight][corvane::selCircuit] = 7;
        s.FeatureSwitches[2] = true;
        session_ = std::make_unique<DeviceSession>(s);
        session_->Devices().FitRequested = true;
        session_->CreateCoreWrapper();
        session_->Side(kLeft).Product = Product("CorvaneKX2160");
        session_->Side(kRight).Product = Product("CorvaneKX2104Cfg");
        for (int side : {kLeft, kRight})
            first_[side] = Values(session_->Side(side).Product.get());
    }
    ~Installed() {
        session_.reset();
        dm_.reset();
        std::error_code ec;
        std::filesystem::remove_all(programFolder_, ec);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    DeviceSession& Session() { return *session_; }
    void StartFromFirstValues() {
        for (int side : {kLeft, kRight})
            Restore(session_->Side(side).Product.get(), first_[side]);
    }

private:
    ComPtr<IProduct2> Product(const char* library) {
        ComPtr<ICore2> core;
        Check(session_->Core()->Core(core), "core");
        return benchsupport::FirstProduct(core.get(), library);
    }

    benchsupport::RegisteredLibraries libraries_{
        "bench-session-autofit",
        {"Brovik", "CorvaneKX2160", "CorvaneKX2104Cfg", "AudimorCrest", "AudimorBase"}};
    std::filesystem::path programFolder_;
    std::unique_ptr<corvane::Tdm> dm_;
    std::unique_ptr<DeviceSession> session_;
    std::array<std::vector<LONG>, corvane::kSides> first_;
};

template <class F>
double Seconds(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TargetsAndAutofitPerSide(benchmark::State& state) {
    try {
        Installed installed;
        DeviceSession& session = installed.Session();
        double targets = 0, crest = 0, base = 0;
        for (auto _ : state) {
            state.PauseTiming();
            installed.StartFromFirstValues();
            state.ResumeTiming();
            targets += Seconds([&] { session.ComputeTargets(kLeft); });
            crest += Seconds([&] { session.AutofitCrest(kLeft); });
            targets += Seconds([&] { session.ComputeTargets(kRight); });
            base += Seconds([&] { session.AutofitBase(kRight); });
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["targets_us"] = targets / (2 * n) * 1e6;
        state.counters["crest_s"] = crest / n;
        state.counters["base_s"] = base / n;
        state.counters["to_bound"] = std::max(crest, base) / n / kBoundSeconds;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK(BM_TargetsAndAutofitPerSide)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
