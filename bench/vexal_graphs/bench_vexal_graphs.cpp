// What a slider drag on a fitting screen costs the Vexal layer at every step: the system
// response prepared and computed over the graph grid (for one input level, and for the four
// key input levels of the System Graph), and one live polar plot (prepared, 360 angles).
// Each prints its time per call as a fraction of a 60 Hz frame (16.7 ms) and that fraction
// against the goal of a tenth of a frame (to_goal below 1 meets it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "vexal/vexal.h"

namespace {

using namespace vexal;

const std::vector<double> kA = {
#include "transducers/A.inc"
};
const std::vector<double> kB1 = {
#include "transducers/B1.inc"
};
const std::vector<double> kC1 = {
#include "transducers/C1.inc"
};

constexpr double kFrame = 1.0 / 60.0;
constexpr double kGoal = 0.1;

// The product's start-up: its tables, speech-weighted input, calibration on, and the grid of
// the receiver tables (104 points, 33.5 Hz to 12.5 kHz).
std::unique_ptr<Vexal> Layer() {
    auto v = std::make_unique<Vexal>();
    v->SetTransducerTables(kA, kB1, kC1);
    v->UseDeviceCalibration(-1);
    v->SetSourceInputType(fINPUT_SPEECHWEIGHTED);
    std::vector<double> grid;
    for (int i = 0; i < static_cast<int>(kB1[0]); ++i)
        grid.push_back(kB1[static_cast<std::size_t>(1 + 2 * i)]);
    v->SetGraphFrequencies(static_cast<int>(grid.size()), grid.data());
    return v;
}

// A fitting as the PAL fills it: four compressing channels, equaliser sections, a
// directional front end.
void Fit(VexalSettings& s) {
    for (std::size_t c = 0; c < 4; ++c) {
        VexalChannel& ch = s.Channels[c];
        ch.LowLevelGainDb = 30 - 3.0 * c;
        ch.LowerThresholdDb = 45;
        ch.UpperThresholdDb = 80;
        ch.CompressionSlope = -0.5;
        ch.HighLevelGainDb = ch.LowLevelGainDb + 35 * ch.CompressionSlope;
    }
    for (std::size_t k : {2, 3, 4, 6, 9})
        s.Biquads[k] = {1, 0.9, -1.6, 0.72, -1.58, 0.64};
    s.WidebandGainDb = 5;
    s.AgcoThresholdDb = -6;
    s.FrontEndMode = 2;
    s.PortDelayUs = 29.15;
}

// The loop's own time per call, as a fraction of a frame and against the goal.
class FrameShare {
public:
    FrameShare() : start_(std::chrono::steady_clock::now()) {}
    void Report(benchmark::State& state) const {
        const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start_;
        const double perCall = total.count() / static_cast<double>(state.iterations());
        state.counters["of_frame"] = perCall / kFrame;
        state.counters["to_goal"] = perCall / kFrame / kGoal;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

void SystemResponse(benchmark::State& state, std::vector<double> levels) {
    auto v = Layer();
    std::unique_ptr<GraphCalculator> g;
    v->CreateGraph(0, &g);
    const int n = static_cast<int>(v->Grid().size());
    double sum = 0;
    const FrameShare share;
    for (auto _ : state) {
        Fit(*g->Settings() = VexalSettings{});
        if (FAILED(g->Prepare()))
            state.SkipWithError("Prepare failed");
        for (double level : levels) {
            for (int i = 0; i < n; ++i) {
                double out = 0;
                g->CalcPointByFreqIndex(level, i, 0, &out);
                sum += out;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    share.Report(state);
}

void BM_SystemResponse(benchmark::State& state) {
    SystemResponse(state, {60});
}
void BM_SystemGraphFourLevels(benchmark::State& state) {
    SystemResponse(state, {40, 60, 80, 100});
}

void BM_LivePolarPlot(benchmark::State& state) {
    auto v = Layer();
    std::unique_ptr<GraphCalculator> g;
    v->CreateGraph(3, &g);
    double sum = 0;
    const FrameShare share;
    for (auto _ : state) {
        Fit(*g->Settings() = VexalSettings{});
        g->Settings()->FrontEndMode = 15;
        if (FAILED(g->Prepare()))
            state.SkipWithError("Prepare failed");
        for (int a = 0; a < 360; ++a) {
            double out = 0;
            g->CalcPoint(a * 3.14159265358979 / 180, 2000, 0, &out);
            sum += out;
        }
        benchmark::DoNotOptimize(sum);
    }
    share.Report(state);
}

BENCHMARK(BM_SystemResponse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemGraphFourLevels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LivePolarPlot)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
