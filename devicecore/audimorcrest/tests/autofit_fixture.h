// The fixture of both AutoFit modules' tests: the module registered with regsvr in a
// temporary registry, its object created by ProgID, a product double, and the calls the
// fitting program makes. The members are public: the table cases arrange it through them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/bstr.h"
#include "dynlib/dynlib.h"
#include "fake_product.h"
#include "registry/registry.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace audimor_test {

// The audiometric grid the fitting program fits on (Hz).
inline const std::vector<double> kGrid = {125,  250,  500,  750,  1000, 1500,
                                          2000, 3000, 4000, 6000, 8000};

// One flat target on kGrid (dB).
inline std::vector<double> Flat(double gain) {
    return std::vector<double>(kGrid.size(), gain);
}

// A parameter's value in what the double's gain function is given; 0 when it is not there.
inline LONG V(const Values& v, LONG id) {
    const auto it = v.find(id);
    return it == v.end() ? 0 : it->second;
}

template <class Interface>
class AutoFitFixture : public testsupport::TempRegistry {
public:
    // module: "AudimorCrest".
    explicit AutoFitFixture(std::string module) : module_(std::move(module)) {}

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
    void Frequencies(std::vector<double> f = kGrid) {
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
    // As the fitting program finds it: both ProgIDs name clsid, whose key (clsidText) holds
    // the description, the threading model and the type library (libidText), in no component
    // category and no catalog; and the object gives its version. Call under
    // ASSERT_NO_FATAL_FAILURE.
    void ExpectRegistered(const CLSID& clsid, const std::string& clsidText,
                          const std::string& libidText, const std::string& version) {
        for (const std::string& progId : {module_ + ".AutoFit", module_ + ".AutoFit.1"}) {
            CLSID found{};
            ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &found), S_OK) << progId;
            EXPECT_EQ(found, clsid);
        }
        registry::Key k;
        std::string text;
        const std::string key = "CLSID\\" + clsidText;
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, key, k, registry::Access::Read),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(k.GetString("", text), registry::ERROR_SUCCESS);
        EXPECT_EQ(text, "AutoFit Class");
        registry::Key server;
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, key + "\\InprocServer32", server,
                                      registry::Access::Read),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(server.GetString("ThreadingModel", text), registry::ERROR_SUCCESS);
        EXPECT_EQ(text, "Both");
        // A fitting module is created by class id only: in no component category, no catalog.
        uint32_t subkeys = 0;
        for (; k.EnumKey(subkeys, text) == registry::ERROR_SUCCESS; ++subkeys)
            EXPECT_TRUE(text != "Implemented Categories" && text != "Brovik Catalog Info") << text;
        EXPECT_GE(subkeys, 3u); // InprocServer32, ProgID, TypeLib at least
        registry::Key typelib;
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, key + "\\TypeLib", typelib,
                                      registry::Access::Read),
                  registry::ERROR_SUCCESS);
        ASSERT_EQ(typelib.GetString("", text), registry::ERROR_SUCCESS);
        EXPECT_EQ(text, libidText);

        com::Bstr got;
        ASSERT_EQ(fit_->get_Version(got.put()), S_OK);
        EXPECT_EQ(got.Utf8(), version);
    }
    // Unregistered, the ProgID names no class any more. Call under ASSERT_NO_FATAL_FAILURE.
    void ExpectUnregisters() {
        fit_.reset();
        ASSERT_EQ(RegsvrInStore({"/u", Library()}).exit, 0);
        CLSID gone{};
        EXPECT_EQ(CLSIDFromProgID((module_ + ".AutoFit").c_str(), &gone), CO_E_CLASSSTRING);
    }
    static testsupport::Failure Ok() { return {S_OK, "(succeeded)"}; }

    ComPtr<Interface> fit_;
    ComPtr<FakeProduct> product_;

private:
    std::string module_;
};

} // namespace audimor_test
