// Test support: a registry store of the test's own, and component libraries registered in it.
//
//   class MyTest : public testsupport::TempRegistry {};
//
// SetUp makes a temporary folder (dir_) with the store file registry.db (store_) in it, points
// this process's store there; TearDown points the store back to its default and removes the
// folder. A derived fixture calls both. Inside a test:
//
//   Register("com_test_widgets");           // regsvr /s /r <store> TestLibrary(name)
//   RegsvrInStore({"/u", path})             // regsvr /s /r <store> /u path: its ToolResult
//   Regsvr({...}, cwd)                      // regsvr with exactly these arguments
//   RegisterInProcess(path, lib);           // loads path into lib, calls its DllRegisterServer
//   ExpectUnloadable(lib, "...");           // in TearDown: none of lib's objects is left
//   New<IWidget>("Acme.Widget")             // a new object by ProgID (or by class id)
//
// The regsvr runs are child processes writing into store_; the in-process registration
// writes through this process's store path, as a library registering itself would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "testing/folders.h"
#include "testing/process.h"

namespace testsupport {

class TempRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("corvane-registry");
        dir_ = folder_->Path();
        store_ = (dir_ / "registry.db").string();
        registry::SetStorePath(store_);
    }
    void TearDown() override {
        registry::SetStorePath({});
        folder_.reset();
    }

    // Runs the regsvr tool of the program folder with args, in the folder cwd.
    static ToolResult Regsvr(const std::vector<std::string>& args, const std::string& cwd = {}) {
        return RunTool(BinDir() + "/regsvr", args, cwd);
    }
    // Runs regsvr silently on this test's store with args (a library, options before it).
    ToolResult RegsvrInStore(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"/s", "/r", store_};
        all.insert(all.end(), args.begin(), args.end());
        return Regsvr(all);
    }
    // Registers a library built beside the tests into this test's store through the tool.
    void Register(const std::string& library) const {
        const ToolResult r = RegsvrInStore({TestLibrary(library)});
        ASSERT_EQ(r.exit, 0) << r.err;
    }

    // Loads the component library at path into lib and registers it in process.
    static void RegisterInProcess(const std::string& path, dynlib::Library& lib) {
        ASSERT_EQ(lib.Load(path), dynlib::Status::Ok) << lib.error();
        auto reg = lib.Function<HRESULT()>("DllRegisterServer");
        ASSERT_NE(reg, nullptr) << path;
        ASSERT_EQ(reg(), S_OK) << com::TakeErrorDescription();
    }

    // Expects the component library in lib to have no object alive and no lock held (its
    // DllCanUnloadNow, when it has one), so that a reference leaked or a cycle left behind
    // fails the test; what is the failure's text.
    static void ExpectUnloadable(dynlib::Library& lib, const std::string& what) {
        if (auto canUnload = lib.Function<HRESULT()>("DllCanUnloadNow")) {
            EXPECT_EQ(canUnload(), S_OK) << what;
        }
    }

    // A new object of the class registered under progId, as interface I.
    template <class I>
    static ComPtr<I> New(const char* progId) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        ComPtr<I> out;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, out.put_void()),
                  S_OK)
            << progId << ": " << com::TakeErrorDescription();
        return out;
    }
    template <class I>
    static ComPtr<I> New(const CLSID& clsid) {
        ComPtr<I> out;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, out.put_void()),
                  S_OK)
            << com::TakeErrorDescription();
        return out;
    }

    std::filesystem::path dir_;
    std::string store_;

private:
    std::optional<TempFolder> folder_;
};

} // namespace testsupport
