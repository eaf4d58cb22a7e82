// Time per call of the Qel instrument's response model (one 65-point response) and of the
// auto-fit (67 responses), on the default records of an initialised ear. Charts redraw from
// the model on every slider move, so one response must cost well under a frame.
//
//   build/bench/bench_sonnik_model
#include "model/model.h"
#include "model/tests/default_ear.h"

#include <benchmark/benchmark.h>

namespace {

using Ear = sonnik_model_test::DefaultEar;

void BM_CalcResponse(benchmark::State& state) {
    const Ear ear;
    // A directional program with compression, so every term of the model is on the path.
    Sonnik_Params params = ear.params;
    params.input_mux[0] = static_cast<int16_t>(state.range(1));
    params.CA_ratio[0] = params.CB_ratio[0] = params.CC_ratio[0] = params.CD_ratio[0] = 8;
    const auto level = static_cast<int16_t>(state.range(0));
    Sonnik_Response r{};
    for (auto _ : state) {
        const int16_t rc = sonnik_model::calc_response(params, ear.config, 0, ear.model, level, r);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CalcResponse)
    ->ArgNames({"level", "input_mux"})
    ->Args({50, 1})
    ->Args({80, 1})
    ->Args({80, 4});

void BM_AutoFit(benchmark::State& state) {
    const Ear ear;
    Sonnik_Target target{};
    const float t50[11] = {-7.8f, -2.25f, 9.3f,  13.85f, 19.4f, 19.95f,
                           20.5f, 23.05f, 22.6f, 9.15f,  -4.3f};
    for (int i = 0; i < 11; ++i) {
        target.sng50[i] = t50[i];
        target.sng80[i] = t50[i] - 5.0f;
    }
    target.MPO = 115;
    target.ResGain = 10;
    Sonnik_Response r{};
    for (auto _ : state) {
        Sonnik_Params params = ear.params;
        Sonnik_Config config = ear.config;
        int16_t active = 0;
        const int16_t rc = sonnik_model::auto_fit(params, config, active, ear.model, target, r);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(params);
    }
}
BENCHMARK(BM_AutoFit)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
