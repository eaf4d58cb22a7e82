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
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "common/program_folder.h"
#include "datamodule.h"
#include "device_session.h"
#include "dynlib/dynlib.h"
#include "fit_top_panels.h"
#include "fitting_charts.h"
#include "registry/registry.h"
#include "testing/folders.h"

namespace {

using namespace corvane;

constexpr double kFrame = 1.0 / 60.0;
constexpr double kGoal = 0.1;

void Check(HRESULT hr, const std::string& what) {
    if (FAILED(hr))
        throw std::runtime_error(what + ": " + com::TakeErrorDescription());
}

// The core and the KX2160 library registered in a temporary registry, and a product of it.
class Installed {
public:
    Installed() : folder_("bench-fitting-step") {
        registry::SetStorePath((folder_.Path() / "registry.db").string());
        for (const char* name : {"Brovik", "CorvaneKX2160"}) {
            dynlib::Library& lib = libraries_.all.emplace_back();
            const std::string path = testsupport::BinDir() + "/lib" + name + ".so";
            if (lib.Load(path) != dynlib::Status::Ok)
                throw std::runtime_error(lib.error());
            auto reg = lib.Function<HRESULT()>("DllRegisterServer");
            if (!reg || FAILED(reg()))
                throw std::runtime_error("cannot register " + path);
        }
        CLSID core{};
        Check(CLSIDFromProgID("Brovik.Core2", &core), "core");
        Check(CoCreateInstance(core, nullptr, CLSCTX_INPROC_SERVER, ICore::iid, core_.put_void()),
              "core");
    }
    ~Installed() {
        core_.reset();
        registry::SetStorePath({});
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

    ComPtr<IProduct2> Kx2160() {
        ComPtr<ICatalog> catalog;
        Check(core_->get_Libraries(catalog.put()), "catalog");
        com::Variant name("CorvaneKX2160");
        ComPtr<ICatalogEntry> entry;
        Check(catalog->get_Item(&name, entry.put()), "CorvaneKX2160");
        ComPtr<IDispatch> object;
        Check(entry->CreateObject(object.put()), "CorvaneKX2160");
        ComPtr<IProducts> products;
        Check(object.As<ILibrary>()->get_Products(products.put()), "products");
        com::Variant first(static_cast<std::int32_t>(0));
        ComPtr<IProduct> product;
        Check(products->get_Item(&first, product.put()), "product");
        return product.As<IProduct2>();
    }

private:
    testsupport::TempFolder folder_;
    struct Libraries {
        std::deque<dynlib::Library> all;
        ~Libraries() {
            while (!all.empty())
                all.pop_back();
        }
    } libraries_;
    ComPtr<ICore> core_;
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

void BM_SliderStep(benchmark::State& state) {
    Installed installed;
    ProgramState& program = Program();
    program = ProgramState{};
    const std::filesystem::path folder = benchsupport::CopyProgramFolder("bench-fitting-step");
    program.ProgramFolder = folder.string() + "/";
    program.SharedDataFolder = program.ProgramFolder + "Data/";
    auto dm = std::make_unique<Tdm>();
    dm->PrepareDataFolders();
    dm->OpenAll();
    auto& sel = program.Record.Selection[kSideLeft];
    sel[selModel] = 1;
    sel[selCircuit] = 1;
    DeviceSession session(program);
    session.PumpMessagesHook = [] {};
    const ComPtr<IProduct2> product = installed.Kx2160();
    session.Side(kSideLeft).Product = product;
    if (!GraphNamed(product.get(), "PolarPlot"))
        state.SkipWithError("the KX2160 has no polar plot graph");

    TFTopBin panel(kSideLeft, nullptr, &session);
    panel.ShowSide(kSideLeft);
    panel.resize(860, 420);
    FitCharts().ChartTargets[0] = panel.Series();
    FitCharts().CrossoverHandleLevel[0] = -1;
    QImage panelImage(panel.size(), QImage::Format_ARGB32_Premultiplied);
    QImage polar(241, 241, QImage::Format_RGB32);

    const ComPtr<IParameter> gain = WidebandGain(product.get());
    LONG low = 0, high = 0, value = 0;
    gain->get_Min(&low);
    gain->get_Max(&high);
    gain->get_Value(&value);
    long points = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        value = value >= high ? low : value + 1;
        gain->put_Value(value);
        DrawResponseCharts(session, 0, kSideLeft);
        panel.RespChart()->render(&panelImage);
        panel.IoChart()->render(&panelImage);
        DrawPolarPlot(session, kSideLeft, polar, Qt::white, Qt::blue);
        points = 0;
        for (charts::Series* s : FitCharts().ChartTargets[0].Response)
            points += s->Count();
        for (charts::Series* s : FitCharts().ChartTargets[0].InputOutput)
            points += s->Count();
        benchmark::DoNotOptimize(panelImage.bits());
    }
    const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
    const double perStep = total.count() / static_cast<double>(state.iterations());
    state.counters["of_frame"] = perStep / kFrame;
    state.counters["to_goal"] = perStep / kFrame / kGoal;
    state.counters["graph_points"] = static_cast<double>(points + kPolarAngles);
    FitCharts() = FittingCharts{};
    dm.reset();
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_SliderStep)->Unit(benchmark::kMillisecond);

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
