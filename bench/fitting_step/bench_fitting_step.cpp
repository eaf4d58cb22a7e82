// One slider step on a KX2160 side as the fitting page takes it: a product parameter changed,
// the product's first graph prepared again and its curves drawn into the side's top panel
// (three response curves of 316 points and four input-output curves of 81, about 1,300
// points), the panel painted, and the polar plot of the directional microphone drawn. Prints
// the time per step as a fraction of a 60 Hz frame (of_frame) and against the goal of a tenth
// of a frame (to_goal below 1 meets it).
//
//   build/bench/bench_fitting_step
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "common/brovik_catalog.h"
#include "common/program_folder.h"
#include "datamodule.h"
#include "device_session.h"
#include "fit_top_panels.h"
#include "fitting_charts.h"

namespace {

using namespace corvane;

constexpr double kFrame = 1.0 / 60.0;
constexpr double kGoal = 0.1;
// The monaural chart slot of the left side.
const int kSlot = ChartSlotIndex(1, kSideLeft);

using benchsupport::Check;

// The core and the KX2160 library registered in a temporary registry, and a product of it.
class Installed {
public:
    ComPtr<IProduct2> Kx2160() { return benchsupport::FirstProduct(core_.get(), "CorvaneKX2160"); }

private:
    benchsupport::RegisteredLibraries libraries_{"bench-fitting-step", {"Brovik", "CorvaneKX2160"}};
    ComPtr<ICore> core_ = benchsupport::NewCore();
};

// The wideband gain parameter (the slider moved) by name.
ComPtr<IParameter> WidebandGain(IProduct2* product) {
    ComPtr<IParameters> params;
    Check(product->get_IntParameters(params.put()), "parameters");
    com::Variant key("WidebandGain");
    ComPtr<IParameter> p;
    Check(params->get_Item(&key, p.put()), "WidebandGain");
    return p;
}

// A KX2160 side in simulation with the monaural top panel registered in its chart slot.
class Side {
public:
    Side() : folder_(benchsupport::CopyProgramFolder("bench-fitting-step")) {
        ProgramState& program = Program();
        program = ProgramState{};
        program.ProgramFolder = folder_.string() + "/";
        program.SharedDataFolder = program.ProgramFolder + "Data/";
        dm_ = std::make_unique<Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();
        auto& sel = program.Record.Selection[kSideLeft];
        sel[selModel] = 1;
        sel[selCircuit] = 1;
        session_ = std::make_unique<DeviceSession>(program);
        session_->PumpMessagesHook = [] {};
        product_ = installed_.Kx2160();
        session_->Side(kSideLeft).Product = product_;
        // The monaural panel shows the response and the input-output chart side by side, so a
        // step draws both: shown (offscreen) at a page's width, so that its charts are laid out.
        program.MonauralView = true;
        panel_ = std::make_unique<TFitTopMono>(nullptr, session_.get());
        panel_->ShowSide(kSideLeft);
        panel_->resize(1400, 320);
        panel_->show();
        QCoreApplication::processEvents();
        FitCharts().ChartTargets[kSlot] = panel_->Series();
        FitCharts().CrossoverHandleLevel[0] = -1;
        image_ = QImage(panel_->RespChart()->size(), QImage::Format_ARGB32_Premultiplied);
        polar_ = QImage(241, 241, QImage::Format_RGB32);
        gain_ = WidebandGain(product_.get());
        gain_->get_Min(&low_);
        gain_->get_Max(&high_);
        gain_->get_Value(&value_);
    }
    ~Side() {
        FitCharts() = FittingCharts{};
        panel_.reset();
        session_.reset();
        dm_.reset();
        std::filesystem::remove_all(folder_);
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    bool HasPolarGraph() const { return GraphNamed(product_.get(), "PolarPlot") != nullptr; }
    // The slider moves one step.
    void Step() {
        value_ = value_ >= high_ ? low_ : value_ + 1;
        gain_->put_Value(value_);
    }
    void Curves() { DrawResponseCharts(*session_, 1, kSideLeft); }
    void Paint() {
        panel_->RespChart()->render(&image_);
        panel_->IoChart()->render(&image_);
    }
    void Polar() { DrawPolarPlot(*session_, kSideLeft, polar_, Qt::white, Qt::blue); }
    long Points() const {
        long points = 0;
        for (charts::Series* s : FitCharts().ChartTargets[kSlot].Response)
            points += s->Count();
        for (charts::Series* s : FitCharts().ChartTargets[kSlot].InputOutput)
            points += s->Count();
        return points;
    }
    const QImage& Image() const { return image_; }

private:
    Installed installed_;
    std::filesystem::path folder_;
    std::unique_ptr<Tdm> dm_;
    std::unique_ptr<DeviceSession> session_;
    ComPtr<IProduct2> product_;
    std::unique_ptr<TFitTopMono> panel_;
    QImage image_, polar_;
    ComPtr<IParameter> gain_;
    LONG low_ = 0, high_ = 0, value_ = 0;
};

// Runs part of a step per iteration and reports its time against the frame and the goal.
template <class F>
void Measure(benchmark::State& state, Side& side, F&& part) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        part();
        benchmark::DoNotOptimize(side.Image().bits());
    }
    const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
    const double perStep = total.count() / static_cast<double>(state.iterations());
    state.counters["of_frame"] = perStep / kFrame;
    state.counters["to_goal"] = perStep / kFrame / kGoal;
}

// The whole step: the graphs computed again, the panel's two charts painted, the polar plot.
void BM_SliderStep(benchmark::State& state) {
    Side side;
    if (!side.HasPolarGraph())
        state.SkipWithError("the KX2160 has no polar plot graph");
    Measure(state, side, [&] {
        side.Step();
        side.Curves();
        side.Paint();
        side.Polar();
    });
    state.counters["graph_points"] = static_cast<double>(side.Points() + kPolarAngles);
}

// Its parts, to see where the time goes.
void BM_StepCurvesOnly(benchmark::State& state) {
    Side side;
    Measure(state, side, [&] {
        side.Step();
        side.Curves();
    });
}
void BM_StepPaintOnly(benchmark::State& state) {
    Side side;
    side.Curves();
    Measure(state, side, [&] { side.Paint(); });
}
// The same two charts without the curves: what painting the chart itself costs.
void BM_StepPaintWithoutCurves(benchmark::State& state) {
    Side side;
    Measure(state, side, [&] { side.Paint(); });
}
void BM_StepPolarOnly(benchmark::State& state) {
    Side side;
    Measure(state, side, [&] {
        side.Step();
        side.Polar();
    });
}

BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepCurvesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepPaintOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepPaintWithoutCurves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepPolarOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
