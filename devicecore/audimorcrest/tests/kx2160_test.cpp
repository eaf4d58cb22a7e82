// AudimorCrest on a real Orsena product: the core, CorvaneKX2160 and AudimorCrest registered
// with regsvr, the product created from the core's catalog, fitted to gain targets at 40, 65
// and 90 dB SPL on the audiometric grid, and the result measured through the product's graph.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audimorcrest/audimorcrest.h"
#include "catalog_fixture.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "graph_check.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace {

using audimorcrest::IAutoFit;
using fit_check::Curve;
using testsupport::Fails;
using testsupport::Failure;

using fit_check::kGrid;
using fit_check::kLevels;

class Kx2160Fit : public fit_check::CatalogFixture {
protected:
    Kx2160Fit() : CatalogFixture({"Brovik", "CorvaneKX2160", "AudimorCrest"}) {}

    ComPtr<IProduct2> NewProduct(LONG index = 0) { return Product("CorvaneKX2160", index); }
    ComPtr<IAutoFit> Module(IProduct2* product, const std::vector<Curve>& targets) {
        return CatalogFixture::Module<IAutoFit>("AudimorCrest.AutoFit", product, targets);
    }
};

// The fit of the module's algorithm, written again from its description in plain steps for an
// Orsena product on the audiometric grid: the second computation the module's result must
// equal. On these crossover lists the start values (indexes 2, 11 and 24: 0.5625, 2.0625 and
// 4.0625 kHz) are far enough apart for the spacing rules to leave them, and the channel
// centres (265, 1077, 2895 and 5701 Hz) are nearest to 250, 1000, 3000 and 6000 Hz.
class ReferenceFit {
public:
    ReferenceFit(IProduct* product, std::vector<Curve> targets)
        : product_(product), graph_(fit_check::SystemGraph(product)), targets_(std::move(targets)) {
    }

    void Run() {
        const int tl = 0, tm = 1, th = 2;
        const int c[4] = {1, 4, 7, 9};
        Put("Crossover1", 2);
        Put("Crossover2", 11);
        Put("Crossover3", 24);
        for (const char* name : {"WidebandGain", "CR1", "CR2", "CR3", "CR4", "LTH1", "LTH2", "LTH3",
                                 "LTH4", "EQ1Centre", "EQ8Centre"})
            Put(name, Default(name));
        for (const char* band : kBands)
            Put(band, Default(band));
        const LONG lowFreqEQ = Get("LowFreqEQ"), agco = Get("AGCO");
        Put("LowFreqEQ", Limit("LowFreqEQ", false));
        Put("AGCO", Limit("AGCO", true));

        Search("WidebandGain", th, 6);
        for (int pass = 0; pass < 3; ++pass)
            for (const char* band : kBands)
                Search(band, th, -1);
        for (int pass = 0; pass < 10; ++pass) {
            Search("WidebandGain", th, 6);
            for (int i = 0; i < 4; ++i)
                Search(("CR" + std::to_string(i + 1)).c_str(), tm, c[i]);
            for (int i = 0; i < 4; ++i)
                Search(("LTH" + std::to_string(i + 1)).c_str(), tl, -1);
            Search("Crossover1", tm, -1);
            Search("Crossover3", tm, -1);
            Search("Crossover2", tm, -1);
        }
        Search("CR1", tm, c[0]);
        Search("CR2", tm, -1);
        Search("CR3", tm, -1);
        Search("CR4", tm, c[3]);
        Search("EQ1Centre", tm, -1);
        Search("EQ8Centre", tm, -1);
        for (int pass = 0; pass < 2; ++pass)
            for (const char* band : kBands)
                Search(band, tm, -1);
        Put("LowFreqEQ", lowFreqEQ);
        Put("AGCO", agco);
    }

    static constexpr const char* kBands[] = {"125 Hz", "500 Hz",  "1 kHz", "1.5 kHz",
                                             "2 kHz",  "2.5 kHz", "3 kHz", "3.5 kHz",
                                             "4 kHz",  "5 kHz",   "6 kHz", "7.5 kHz"};

private:
    ComPtr<IParameter2> P(const char* name) {
        ComPtr<IParameters> params;
        EXPECT_EQ(product_->get_IntParameters(params.put()), S_OK);
        com::Variant key(name);
        ComPtr<IParameter> p;
        EXPECT_EQ(params->get_Item(&key, p.put()), S_OK) << name;
        return p.As<IParameter2>();
    }
    void Put(const char* name, LONG v) { ASSERT_EQ(P(name)->put_Value(v), S_OK) << name; }
    LONG Get(const char* name) {
        LONG v = 0;
        P(name)->get_Value(&v);
        return v;
    }
    LONG Default(const char* name) {
        LONG v = 0;
        P(name)->get_DefaultValue(&v);
        return v;
    }
    LONG Limit(const char* name, bool max) {
        LONG v = 0;
        if (max)
            P(name)->get_Max(&v);
        else
            P(name)->get_Min(&v);
        return v;
    }
    // Frequency index j, or the RMS over all frequencies when j < 0.
    double Error(int t, int j) {
        return fit_check::SearchError(graph_.get(), kGrid, targets_[static_cast<std::size_t>(t)],
                                      j);
    }
    void Search(const char* name, int t, int j) {
        const LONG min = Limit(name, false), max = Limit(name, true);
        fit_check::BestValue(
            graph_.get(), min, max, [&](LONG v) { Put(name, v); }, [&] { return Error(t, j); });
    }

    IProduct* product_;
    ComPtr<IGraph> graph_;
    std::vector<Curve> targets_;
};

const char* const kFitted[] = {
    "Crossover1", "Crossover2", "Crossover3", "CR1",       "CR2",          "CR3",       "CR4",
    "LTH1",       "LTH2",       "LTH3",       "LTH4",      "WidebandGain", "125 Hz",    "500 Hz",
    "1 kHz",      "1.5 kHz",    "2 kHz",      "2.5 kHz",   "3 kHz",        "3.5 kHz",   "4 kHz",
    "5 kHz",      "6 kHz",      "7.5 kHz",    "EQ1Centre", "EQ8Centre",    "LowFreqEQ", "AGCO"};

// The searched parameters whose value ends at their minimum or maximum are the ones the
// report names, and only those.
void ExpectReportNamesTheParametersAtALimit(IProduct* product, HRESULT hr,
                                            const std::string& report) {
    bool any = false;
    for (const char* name : kFitted) {
        if (std::string(name) == "LowFreqEQ" || std::string(name) == "AGCO")
            continue; // set and put back, not searched
        const ComPtr<IParameter> p = Kx2160Fit::Param(product, name);
        LONG v = 0, min = 0, max = 0;
        p->get_Value(&v);
        p->get_Min(&min);
        p->get_Max(&max);
        const std::string entry = std::string(name) + " (" + std::to_string(v) + ", its ";
        const bool atLimit = v == min || v == max;
        any = any || atLimit;
        const std::string::size_type at = report.find(entry);
        EXPECT_EQ(at != std::string::npos, atLimit) << name << ": " << report;
        if (atLimit && at != std::string::npos) {
            EXPECT_EQ(report.compare(at + entry.size(), 7, v == max ? "maximum" : "minimum"), 0);
        }
    }
    EXPECT_EQ(hr, any ? S_FALSE : S_OK);
}

TEST_F(Kx2160Fit, FitsTargetsAFittingOfTheProductMeetsAsItsAlgorithmDoes) {
    // A moderate sloping loss as a professional would set it: the targets it meets.
    const ComPtr<IProduct2> truth = NewProduct();
    Set(truth.get(), "WidebandGain", 14);
    const LONG attenuation[] = {12, 8, 5, 3, 2, 1, 0, 0, 1, 2, 4, 6};
    for (int b = 0; b < 12; ++b)
        Set(truth.get(), ReferenceFit::kBands[b], attenuation[b]);
    for (const char* cr : {"CR1", "CR2", "CR3", "CR4"})
        Set(truth.get(), cr, 6);
    const std::vector<Curve> targets = TargetsOf(truth.get());

    const ComPtr<IProduct2> product = NewProduct();
    const ComPtr<IAutoFit> fit = Module(product.get(), targets);
    const HRESULT hr = fit->AutoFit();
    const std::string report = com::TakeErrorDescription();
    ASSERT_TRUE(SUCCEEDED(hr)) << report;
    ExpectReportNamesTheParametersAtALimit(product.get(), hr, report);
    const ComPtr<IGraph> graph = fit_check::SystemGraph(product.get());
    fit_check::PrintResiduals("CorvaneKX2160 fitted to a fitting of its own (residual, dB):", kGrid,
                              targets, graph.get());

    // The second computation: the same algorithm on a product of its own.
    const ComPtr<IProduct2> reference = NewProduct();
    ReferenceFit(reference.get(), targets).Run();
    for (const char* name : kFitted)
        EXPECT_EQ(ValueOf(product.get(), name), ValueOf(reference.get(), name)) << name;
    const ComPtr<IGraph> referenceGraph = fit_check::SystemGraph(reference.get());
    for (const Curve& t : targets)
        EXPECT_EQ(fit_check::Rms(t.gains, fit_check::Gains(graph.get(), kGrid, t.level)),
                  fit_check::Rms(t.gains, fit_check::Gains(referenceGraph.get(), kGrid, t.level)));

    // What the algorithm's own stopping rule promises of its last search: no value of the
    // 7.5 kHz band gives a smaller RMS error at 65 dB than the one it kept, which is the first
    // of the smallest (with the output limit and the low-frequency equaliser as they were
    // during the search).
    const LONG lowFreqEQ = ValueOf(product.get(), "LowFreqEQ");
    Set(product.get(), "LowFreqEQ", 0);
    Set(product.get(), "AGCO", 15);
    const std::vector<double> lastSearch = fit_check::RmsOverRange(
        Param(product.get(), "7.5 kHz").get(), graph.get(), kGrid, targets[1]);
    const LONG kept = ValueOf(product.get(), "7.5 kHz");
    for (std::size_t v = 0; v < lastSearch.size(); ++v) {
        if (static_cast<LONG>(v) < kept)
            EXPECT_GT(lastSearch[v], lastSearch[static_cast<std::size_t>(kept)]) << v;
        else
            EXPECT_GE(lastSearch[v], lastSearch[static_cast<std::size_t>(kept)]) << v;
    }
    Set(product.get(), "LowFreqEQ", lowFreqEQ);
}

TEST_F(Kx2160Fit, TargetsBeyondTheProductEndAtItsLimitAndSaySo) {
    // 30 dB more than the product gives with its initial settings at every frequency and level.
    const ComPtr<IProduct2> initial = NewProduct();
    std::vector<Curve> targets = TargetsOf(initial.get());
    for (Curve& t : targets)
        for (double& g : t.gains)
            g += 30;
    const ComPtr<IProduct2> product = NewProduct();
    Set(product.get(), "LowFreqEQ", 5);
    Set(product.get(), "AGCO", 7);
    const ComPtr<IAutoFit> fit = Module(product.get(), targets);
    const HRESULT hr = fit->AutoFit();
    const std::string report = com::TakeErrorDescription();
    EXPECT_EQ(hr, S_FALSE) << report;
    ExpectReportNamesTheParametersAtALimit(product.get(), hr, report);
    // the most compression, which on these products is the most gain below the knee
    EXPECT_NE(report.find("CR1 (21, its maximum)"), std::string::npos) << report;
    const ComPtr<IGraph> graph = fit_check::SystemGraph(product.get());
    fit_check::PrintResiduals("CorvaneKX2160 asked for 30 dB more (residual, dB):", kGrid, targets,
                              graph.get());
    // The output limit and the low-frequency equaliser get their values back.
    EXPECT_EQ(ValueOf(product.get(), "LowFreqEQ"), 5);
    EXPECT_EQ(ValueOf(product.get(), "AGCO"), 7);

    const ComPtr<IProduct2> reference = NewProduct();
    Set(reference.get(), "LowFreqEQ", 5);
    Set(reference.get(), "AGCO", 7);
    ReferenceFit(reference.get(), targets).Run();
    for (const char* name : kFitted)
        EXPECT_EQ(ValueOf(product.get(), name), ValueOf(reference.get(), name)) << name;
}

// The fitting program sends the products of every Orsena library to this module, on the
// audiometric grid or on the 15-point grids: each is fitted, none refused.
TEST_F(Kx2160Fit, EveryOrsenaLibrarysProductsAreFitted) {
    const std::vector<double> gridB = {125,  150,  250,  500,  750,  1000, 1500, 2000,
                                       2500, 3000, 4000, 6000, 6500, 8000, 12000};
    for (const char* lib : {"CorvaneKX2112demo", "CorvaneKX2109demo3"})
        ASSERT_EQ(RegsvrInStore({testsupport::BinDir() + "/lib" + lib + ".so"}).exit, 0);
    core_ = New<ICore>("Brovik.Core2"); // its catalog lists what was registered before it
    for (const char* lib : {"CorvaneKX2112demo", "CorvaneKX2109demo3", "CorvaneKX2160"}) {
        ComPtr<ICatalog> catalog;
        ASSERT_EQ(core_->get_Libraries(catalog.put()), S_OK);
        com::Variant name(lib);
        ComPtr<ICatalogEntry> entry;
        ASSERT_EQ(catalog->get_Item(&name, entry.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IDispatch> object;
        ASSERT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IProducts> products;
        ASSERT_EQ(object.As<ILibrary>()->get_Products(products.put()), S_OK);
        LONG count = 0;
        ASSERT_EQ(products->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            for (const std::vector<double>* grid : {&kGrid, &gridB}) {
                if (grid == &kGrid && std::string(lib) == "CorvaneKX2160")
                    continue; // the tests above fit it on the 11-point grid
                SCOPED_TRACE(std::string(lib) + " product " + std::to_string(i) + ", " +
                             std::to_string(grid->size()) + " frequencies");
                com::Variant at(static_cast<int32_t>(i));
                ComPtr<IProduct> product;
                ASSERT_EQ(products->get_Item(&at, product.put()), S_OK);
                const ComPtr<IGraph> graph = fit_check::SystemGraph(product.get());
                ComPtr<IAutoFit> fit = New<IAutoFit>("AudimorCrest.AutoFit");
                std::vector<double> f = *grid;
                ASSERT_EQ(fit->SetFrequencies(static_cast<LONG>(f.size()), f.data()), S_OK);
                ASSERT_EQ(fit->put_Product(product.As<IProduct2>().get()), S_OK)
                    << com::TakeErrorDescription();
                for (double level : kLevels) {
                    std::vector<double> g = fit_check::Gains(graph.get(), f, level);
                    for (double& x : g)
                        x += 5;
                    ASSERT_EQ(fit->AddTarget(level, static_cast<LONG>(g.size()), g.data()), S_OK);
                }
                const HRESULT hr = fit->AutoFit();
                EXPECT_TRUE(SUCCEEDED(hr)) << com::TakeErrorDescription();
                com::ClearErrorInfo();
            }
        }
    }
}

} // namespace
