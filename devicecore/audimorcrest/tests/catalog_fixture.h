// The fixture of the tests on real product libraries: the core, the product libraries and
// the modules registered with regsvr in a temporary registry, products created from the
// core's catalog, their parameters by name, and a module given a product and targets as the
// fitting program gives them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "graph_check.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace fit_check {

// The audiometric grid (Hz) and the target levels (dB SPL) the fitting program fits on.
inline const std::vector<double> kGrid = {125,  250,  500,  750,  1000, 1500,
                                          2000, 3000, 4000, 6000, 8000};
inline constexpr double kLevels[] = {40, 65, 90};

class CatalogFixture : public testsupport::TempRegistry {
public:
    // libs: the libraries to register, by name ("Brovik", "CorvaneKX2160", "AudimorCrest").
    explicit CatalogFixture(std::vector<std::string> libs) : libs_(std::move(libs)) {}

    void SetUp() override {
        TempRegistry::SetUp();
        for (const std::string& lib : libs_) {
            const testsupport::ToolResult r =
                RegsvrInStore({testsupport::BinDir() + "/lib" + lib + ".so"});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err << r.out;
        }
        core_ = New<ICore>("Brovik.Core2");
        ASSERT_TRUE(core_);
    }
    void TearDown() override {
        core_.reset();
        TempRegistry::TearDown();
    }

    // A product of a new library object, so that each starts from its initial values.
    ComPtr<IProduct2> Product(const char* library, LONG index = 0) {
        ComPtr<ICatalog> catalog;
        EXPECT_EQ(core_->get_Libraries(catalog.put()), S_OK);
        com::Variant name(library);
        ComPtr<ICatalogEntry> entry;
        EXPECT_EQ(catalog->get_Item(&name, entry.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IDispatch> object;
        EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
        ComPtr<IProducts> products;
        EXPECT_EQ(object.As<ILibrary>()->get_Products(products.put()), S_OK);
        com::Variant at(static_cast<int32_t>(index));
        ComPtr<IProduct> product;
        EXPECT_EQ(products->get_Item(&at, product.put()), S_OK);
        return product.As<IProduct2>();
    }

    static ComPtr<IParameter> Param(IProduct* product, const char* name) {
        ComPtr<IParameters> params;
        EXPECT_EQ(product->get_IntParameters(params.put()), S_OK);
        com::Variant key(name);
        ComPtr<IParameter> p;
        EXPECT_EQ(params->get_Item(&key, p.put()), S_OK) << name;
        return p;
    }
    static LONG ValueOf(IProduct* product, const char* name) {
        LONG v = -1;
        Param(product, name)->get_Value(&v);
        return v;
    }
    static void Set(IProduct* product, const char* name, LONG v) {
        ASSERT_EQ(Param(product, name)->put_Value(v), S_OK) << name;
    }

    // The targets a product with these settings meets exactly.
    static std::vector<Curve> TargetsOf(IProduct* product) {
        const ComPtr<IGraph> graph = SystemGraph(product);
        std::vector<Curve> out;
        for (double level : kLevels)
            out.push_back({level, Gains(graph.get(), kGrid, level)});
        return out;
    }

    // A module's object (by ProgID) given the grid, the product and the targets.
    template <class AutoFit>
    static ComPtr<AutoFit> Module(const char* progId, IProduct2* product,
                                  const std::vector<Curve>& targets) {
        ComPtr<AutoFit> fit = New<AutoFit>(progId);
        std::vector<double> f = kGrid;
        EXPECT_EQ(fit->SetFrequencies(static_cast<LONG>(f.size()), f.data()), S_OK);
        EXPECT_EQ(fit->put_Product(product), S_OK);
        EXPECT_EQ(fit->ClearTargets(), S_OK);
        for (const Curve& t : targets) {
            std::vector<double> p = t.gains;
            EXPECT_EQ(fit->AddTarget(t.level, static_cast<LONG>(p.size()), p.data()), S_OK);
        }
        return fit;
    }

    ComPtr<ICore> core_;

private:
    std::vector<std::string> libs_;
};

} // namespace fit_check
