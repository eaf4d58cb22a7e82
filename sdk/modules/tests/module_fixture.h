// The module libraries' tests: the given libraries registered into a temporary store, each of
// them unloadable again at the end (no module of it left alive), and helpers to make and read
// modules.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"

namespace moduletest {

class ModuleLibraries : public sdktest::MarlixRegistry {
protected:
    // names: the libraries without "lib" and ".so", registered in this order.
    explicit ModuleLibraries(std::vector<std::string> names) : names_(std::move(names)) {}

    void SetUp() override {
        MarlixRegistry::SetUp();
        for (const std::string& name : names_)
            RegisterInProcess(testsupport::BinDir() + "/lib" + name + ".so",
                              libraries_.emplace_back());
    }
    void TearDown() override {
        for (auto& l : libraries_)
            ExpectUnloadable(l, "a module of the library is still alive");
        MarlixRegistry::TearDown();
    }

    template <class I>
    static ComPtr<I> Create(const CLSID& clsid) {
        ComPtr<I> p;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, p.put_void()),
                  S_OK)
            << com::TakeErrorDescription();
        return p;
    }
    static bool Equal(IBaseModule* a, IBaseModule* b) {
        VARIANT_BOOL eq = VARIANT_FALSE;
        EXPECT_EQ(a->EqualTo(b, &eq), S_OK) << com::TakeErrorDescription();
        return eq != VARIANT_FALSE;
    }

private:
    std::vector<std::string> names_;
    std::deque<dynlib::Library> libraries_;
};

// A property read through its getter, which must succeed.
template <class I, class T>
T Get(I* object, HRESULT (I::*get)(T*)) {
    T v{};
    EXPECT_EQ((object->*get)(&v), S_OK);
    return v;
}

} // namespace moduletest
