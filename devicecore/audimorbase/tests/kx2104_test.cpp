// AudimorBase on a real Talvor product: the core, CorvaneKX2104Cfg and AudimorBase registered
// with regsvr, the product created from the core's catalog, fitted to gain targets at 40, 65
// and 90 dB SPL on the audiometric grid, and the result measured through the product's graph.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audimorbase/audimorbase.h"
#include "catalog_fixture.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "graph_check.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace {

using audimorbase::IAutoFit;
using fit_check::Curve;

using fit_check::kGrid;
using fit_check::kLevels;

// The five searched and the four set aside, as CorvaneKX2104Cfg names them (CorvaneKX2117 has
// no EQ1Centre; its crossover has ParamID 82).
const char* const kSearched[] = {"WidebandGain", "CR1", "CR2", "Crossover", "TH1"};
const char* const kSetAside[] = {"EQ1Centre", "HighCut", "AGCO", "LowCut"};

// The members are public: the shared check drives the fixture through them.
class Kx2104Fit : public fit_check::CatalogFixture {
public:
    Kx2104Fit() : CatalogFixture({"Brovik", "CorvaneKX2104Cfg", "CorvaneKX2117", "AudimorBase"}) {}

    static ComPtr<IParameter2> Param(IProduct* product, const char* name) {
        return CatalogFixture::Param(product, name).As<IParameter2>();
    }

    ComPtr<IProduct2> NewProduct() { return Product(library_); }

    HRESULT Fit(IProduct2* product, const std::vector<Curve>& targets, std::string* report) {
        const ComPtr<IAutoFit> fit = Module<IAutoFit>("AudimorBase.AutoFit", product, targets);
        const HRESULT hr = fit->AutoFit();
        *report = com::TakeErrorDescription();
        return hr;
    }

    static bool Has(IProduct* product, const char* name) {
        ComPtr<IParameters> params;
        EXPECT_EQ(product->get_IntParameters(params.put()), S_OK);
        com::Variant key(name);
        ComPtr<IParameter> p;
        const bool found = SUCCEEDED(params->get_Item(&key, p.put()));
        com::ClearErrorInfo();
        return found;
    }

    const char* library_ = "CorvaneKX2104Cfg";
};

// The module's algorithm written again in plain steps: the second computation its result
// must equal.
void ReferenceFit(IProduct* product, const std::vector<Curve>& targets) {
    const ComPtr<IGraph> graph = fit_check::SystemGraph(product);
    auto get = [&](const char* name, int what) {
        LONG v = 0;
        const ComPtr<IParameter2> p = Kx2104Fit::Param(product, name);
        if (what == 0)
            p->get_DefaultValue(&v);
        else if (what == 1)
            p->get_Max(&v);
        else
            p->get_Value(&v);
        return v;
    };
    auto error = [&](int t, int j) {
        return fit_check::SearchError(graph.get(), kGrid, targets[t], j);
    };
    auto search = [&](const char* name, int t, int j) {
        const ComPtr<IParameter2> p = Kx2104Fit::Param(product, name);
        LONG min = 0, max = 0;
        p->get_Min(&min);
        p->get_Max(&max);
        fit_check::BestValue(
            graph.get(), min, max, [&](LONG v) { p->put_Value(v); }, [&] { return error(t, j); });
    };
    for (const char* name : kSearched)
        Kx2104Fit::Set(product, name, get(name, 0));
    std::vector<LONG> saved(4);
    for (std::size_t i = 0; i < 4; ++i) {
        const char* name = kSetAside[i];
        if (!Kx2104Fit::Has(product, name))
            continue;
        saved[i] = get(name, 2);
        Kx2104Fit::Set(product, name, get(name, std::string(name) == "AGCO" ? 1 : 0));
    }
    search("WidebandGain", 2, -1);
    search("CR1", 1, 0);
    search("CR2", 1, 10);
    search("Crossover", 1, -1);
    search("TH1", 0, -1);
    for (std::size_t i = 0; i < 4; ++i)
        if (Kx2104Fit::Has(product, kSetAside[i]))
            Kx2104Fit::Set(product, kSetAside[i], saved[i]);
}

// Fits a product whose set-aside shaping holds other values than its defaults, checks the
// result against the second computation, the report and the values given back, and prints the
// residual with the shaping as it was during the search (defaults, the output limit at its
// maximum).
void FitAndCheck(Kx2104Fit& t, const char* what, const std::vector<Curve>& targets) {
    const LONG given[] = {9, 12, 10, 3};
    auto setAside = [&](IProduct* p, const LONG* values) {
        for (std::size_t i = 0; i < 4; ++i)
            if (Kx2104Fit::Has(p, kSetAside[i]))
                Kx2104Fit::Set(p, kSetAside[i], values[i]);
    };
    const ComPtr<IProduct2> product = t.NewProduct();
    setAside(product.get(), given);
    std::string report;
    const HRESULT hr = t.Fit(product.get(), targets, &report);
    ASSERT_TRUE(SUCCEEDED(hr)) << report;
    const ComPtr<IGraph> graph = fit_check::SystemGraph(product.get());

    const ComPtr<IProduct2> reference = t.NewProduct();
    setAside(reference.get(), given);
    ReferenceFit(reference.get(), targets);
    for (const char* name : kSearched)
        EXPECT_EQ(Kx2104Fit::ValueOf(product.get(), name),
                  Kx2104Fit::ValueOf(reference.get(), name))
            << name;
    for (std::size_t i = 0; i < 4; ++i) {
        if (Kx2104Fit::Has(product.get(), kSetAside[i])) {
            EXPECT_EQ(Kx2104Fit::ValueOf(product.get(), kSetAside[i]), given[i]) << kSetAside[i];
        }
    }

    // The searched parameters at a limit of their range are the ones the report names.
    bool any = false;
    for (const char* name : kSearched) {
        const ComPtr<IParameter2> p = Kx2104Fit::Param(product.get(), name);
        LONG v = 0, min = 0, max = 0;
        p->get_Value(&v);
        p->get_Min(&min);
        p->get_Max(&max);
        const bool atLimit = v == min || v == max;
        any = any || atLimit;
        EXPECT_EQ(report.find(std::string(name) + " (" + std::to_string(v) + ", its ") !=
                      std::string::npos,
                  atLimit)
            << name << ": " << report;
    }
    EXPECT_EQ(hr, any ? S_FALSE : S_OK);

    const LONG searching[] = {6, 15, 15, 0};
    setAside(product.get(), searching);
    fit_check::PrintResiduals(what, kGrid, targets, graph.get());
    // The last search, the threshold on the 40 dB target, kept the first of its smallest RMS
    // errors.
    const std::vector<double> last = fit_check::RmsOverRange(
        Kx2104Fit::Param(product.get(), "TH1").get(), graph.get(), kGrid, targets[0]);
    const auto kept = static_cast<std::size_t>(Kx2104Fit::ValueOf(product.get(), "TH1"));
    for (std::size_t v = 0; v < last.size(); ++v) {
        if (v < kept)
            EXPECT_GT(last[v], last[kept]) << v;
        else
            EXPECT_GE(last[v], last[kept]) << v;
    }
}

TEST_F(Kx2104Fit, FitsTargetsAFittingOfTheProductMeetsAsItsAlgorithmDoes) {
    const ComPtr<IProduct2> truth = NewProduct();
    Set(truth.get(), "WidebandGain", 7);
    Set(truth.get(), "CR1", 4);
    Set(truth.get(), "CR2", 11);
    Set(truth.get(), "Crossover", 10);
    Set(truth.get(), "TH1", 3);
    FitAndCheck(*this, "CorvaneKX2104Cfg fitted to a fitting of its own (residual, dB):",
                TargetsOf(truth.get()));
}

TEST_F(Kx2104Fit, FitsAPrescriptionForASlopingLossAsItsAlgorithmDoes) {
    // Gains a prescription gives a moderate sloping loss: more at high frequencies, less at
    // high input levels. No setting of the product meets them all.
    const double loss[] = {20, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60};
    std::vector<Curve> targets;
    for (double level : kLevels) {
        Curve c{level, {}};
        for (double l : loss)
            c.gains.push_back(l * (0.55 - (level - 40) * 0.005));
        targets.push_back(c);
    }
    FitAndCheck(*this,
                "CorvaneKX2104Cfg fitted to a sloping-loss prescription (residual, dB):", targets);
}

TEST_F(Kx2104Fit, CorvaneKX2117IsFittedThroughItsOwnCrossover) {
    // Its crossover has ParamID 82 and no parameter has ParamID 1.
    library_ = "CorvaneKX2117";
    const ComPtr<IProduct2> truth = NewProduct();
    EXPECT_FALSE(Has(truth.get(), "EQ1Centre"));
    Set(truth.get(), "WidebandGain", 6);
    Set(truth.get(), "CR1", 3);
    Set(truth.get(), "CR2", 8);
    Set(truth.get(), "Crossover", 11);
    Set(truth.get(), "TH1", 4);
    FitAndCheck(*this, "CorvaneKX2117 fitted to a fitting of its own (residual, dB):",
                TargetsOf(truth.get()));
}

} // namespace
