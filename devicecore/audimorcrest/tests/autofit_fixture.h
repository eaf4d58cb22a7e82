// The fixture of both AutoFit modules' tests: the module registered with regsvr in a
// temporary registry, its object created by ProgID, a product double, and the calls the
// fitting program makes. The members are public: the table cases arrange it through them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dynlib/dynlib.h"
#include "fake_product.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace audimor_test {

template <class Interface>
class AutoFitFixture : public testsupport::TempRegistry {
public:
    // module: "AudimorCrest"; grid: the frequencies Frequencies() gives.
    AutoFitFixture(std::string module, std::vector<double> grid)
        : module_(std::move(module)), grid_(std::move(grid)) {}

    // Registers the module; the module's own SetUp then calls NewFit() and makes the double.
    void SetUp() override {
        TempRegistry::SetUp();
        const testsupport::ToolResult r = RegsvrInStore({Library()});
        ASSERT_EQ(r.exit, 0) << r.err << r.out;
    }
    void TearDown() override {
        fit_.reset();
        product_.reset();
        // No module object is left behind: the module let go of everything it was given.
        dynlib::Library module;
        if (module.Load(Library()) == dynlib::Status::Ok)
            ExpectUnloadable(module, module_);
        TempRegistry::TearDown();
    }

    std::string Library() const { return testsupport::BinDir() + "/lib" + module_ + ".so"; }
    void NewFit() {
        fit_ = New<Interface>((module_ + ".AutoFit").c_str());
        ASSERT_TRUE(fit_);
    }
    void Frequencies() { Frequencies(grid_); }
    void Frequencies(std::vector<double> f) {
        ASSERT_EQ(testsupport::Fails(fit_->SetFrequencies(static_cast<LONG>(f.size()), f.data())),
                  Ok());
    }
    testsupport::Failure Target(double level, std::vector<double> points) {
        return testsupport::Fails(
            fit_->AddTarget(level, static_cast<LONG>(points.size()), points.data()));
    }
    std::vector<Event> Puts() const {
        std::vector<Event> out;
        for (const Event& e : product_->CallLog().events)
            if (e.kind == Event::Put)
                out.push_back(e);
        return out;
    }
    long Prepares() const {
        long n = 0;
        for (const Event& e : product_->CallLog().events)
            n += e.kind == Event::Prepare;
        return n;
    }
    static testsupport::Failure Ok() { return {S_OK, "(succeeded)"}; }

    ComPtr<Interface> fit_;
    ComPtr<FakeProduct> product_;

private:
    std::string module_;
    std::vector<double> grid_;
};

} // namespace audimor_test
