// What a parameter change on a fitting screen costs a Talvor product's algorithm layer: the
// System graph prepared (device quantities and checks), and prepared and computed over the
// default grid of 80 points for one input level and for the four key input levels; and the
// detector gains of the speech-weighted source that every memory image computes. Each prints
// its time per call as a fraction of a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "rundle/rundle.h"
#include "talvor/transducers.h"

namespace {

using namespace rundle;

constexpr double kFrame = 1.0 / 60.0;

// The product's start-up: its tables, speech-weighted input, calibration on.
std::unique_ptr<Rundle> Layer() {
    auto layer = std::make_unique<Rundle>("CorvaneKX2104Cfg.Library.1");
    const talvor::ProductTransducers t = talvor::TransducersOf("CVKX21042CH");
    layer->SetTransducers(t.microphone, {}, t.output1, t.output2);
    layer->SetSourceType(fINPUT_SPEECHWEIGHTED);
    layer->SetUseCalibration(true);
    return layer;
}

// A fitting as the platform layer completes it: two compressing channels with squelch, a
// fourth-order band split, a low cut and a high cut, equaliser sections, the AGCO.
DeviceState Fit() {
    DeviceState s;
    s.twoChannels = true;
    s.bandSplitOrder = 2;
    s.crossoverHz = 1600;
    s.agcFlag = true;
    for (std::size_t c = 0; c < 2; ++c) {
        ChannelState& ch = s.channel[c];
        ch.lowLevelGain = 30 - 5.0 * static_cast<double>(c);
        ch.lowerThreshold = 45;
        ch.upperThreshold = 90;
        ch.slope = -0.5;
        ch.highLevelGain = ch.lowLevelGain + 45 * ch.slope;
        ch.squelchOn = true;
        ch.squelchThreshold = 30;
    }
    s.prefb0 = {true, false, 0.96, -1.92, 0.96, 1, -1.91, 0.92};
    s.prefb1 = {true, false, 0.2, 0.4, 0.2, 1, -0.6, 0.25};
    for (std::size_t k = 0; k < kStages; ++k)
        s.stages[k] = {true, false, 1.05, -1.7, 0.75, 1, -1.7, 0.8};
    s.agcoOn = true;
    s.agcoLevel = -6;
    s.widebandGain = 5;
    return s;
}

class FrameShare {
public:
    FrameShare() : start_(std::chrono::steady_clock::now()) {}
    void Report(benchmark::State& state) const {
        const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start_;
        state.counters["of_frame"] =
            total.count() / static_cast<double>(state.iterations()) / kFrame;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

void SystemCurve(benchmark::State& state, std::vector<double> levels) {
    auto layer = Layer();
    std::unique_ptr<GraphCalculator> g;
    layer->CreateGraph(0, &g);
    const DeviceState fit = Fit();
    const int n = static_cast<int>(layer->GraphEnvironment().grid.size());
    double sum = 0;
    const FrameShare share;
    for (auto _ : state) {
        if (FAILED(g->Prepare(fit)))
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

void BM_SystemPrepare(benchmark::State& state) {
    SystemCurve(state, {});
}
void BM_SystemCurve(benchmark::State& state) {
    SystemCurve(state, {60});
}
void BM_SystemCurveFourLevels(benchmark::State& state) {
    SystemCurve(state, {40, 60, 80, 100});
}

void BM_MemoryImageDetectorGains(benchmark::State& state) {
    auto layer = Layer();
    const DeviceState fit = Fit();
    Quantities q;
    const FrameShare share;
    for (auto _ : state) {
        if (FAILED(layer->Quantify(fit, Variant::MemoryImage, &q)))
            state.SkipWithError("Quantify failed");
        benchmark::DoNotOptimize(q);
    }
    share.Report(state);
}

BENCHMARK(BM_SystemPrepare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemCurve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemCurveFourLevels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryImageDetectorGains)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
