// A temporary registry store with libMarlix.so registered in it, for tests that create the
// core library's classes by ProgID as other libraries do.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace marlixtest {

inline std::string BinDir() {
    if (const char* dir = std::getenv("CORVANE_BIN_DIR"); dir && *dir)
        return dir;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    return (exe.parent_path().parent_path() / "bin").string();
}

class MarlixRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "marlix.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        registry::SetStorePath((dir_ / "registry.db").string());
        ASSERT_EQ(lib_.Load(BinDir() + "/libMarlix.so"), dynlib::Status::Ok) << lib_.error();
        auto reg = lib_.Function<HRESULT()>("DllRegisterServer");
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK) << com::TakeErrorDescription();
    }
    void TearDown() override {
        registry::SetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A new object of the class registered under progId, as interface I.
    template <class I>
    ComPtr<I> New(const char* progId) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        ComPtr<I> out;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, out.put_void()),
                  S_OK)
            << progId << ": " << com::TakeErrorDescription();
        return out;
    }

    std::filesystem::path dir_;
    dynlib::Library lib_;
};

// The failure hr with its error object's text, as the caller sees them.
struct Failure {
    HRESULT hr;
    std::string text;
    friend bool operator==(const Failure&, const Failure&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << std::hex << "0x" << static_cast<uint32_t>(f.hr) << std::dec << " \"" << f.text
              << "\"";
}
inline Failure Fails(HRESULT hr) {
    return {hr, FAILED(hr) ? com::TakeErrorDescription() : std::string("(succeeded)")};
}

} // namespace marlixtest
