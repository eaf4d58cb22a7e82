// What the benchmarks on the build's COM libraries share: loading and registering them in a
// registry of the program's own.
#pragma once

#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "testing/folders.h"

namespace benchsupport {

inline void Check(HRESULT hr, const std::string& what) {
    if (FAILED(hr))
        throw std::runtime_error(what + ": " + com::TakeErrorDescription());
}

// Libraries loaded and registered in order, unloaded last registered first.
class Libraries {
public:
    Libraries() = default;
    ~Libraries() {
        while (!all_.empty())
            all_.pop_back();
    }
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;

    void Register(const std::string& path) {
        dynlib::Library& lib = all_.emplace_back();
        if (lib.Load(path) != dynlib::Status::Ok)
            throw std::runtime_error(lib.error());
        auto reg = lib.Function<HRESULT()>("DllRegisterServer");
        if (!reg || FAILED(reg()))
            throw std::runtime_error("cannot register " + path);
    }

private:
    std::deque<dynlib::Library> all_;
};

// The program's registry in a temporary folder with the build's libraries of these names
// (lib<name>.so) registered; the registry is let go before they are unloaded.
class RegisteredLibraries {
public:
    RegisteredLibraries(const char* folder, std::initializer_list<const char*> names)
        : folder_(folder) {
        registry::SetStorePath((folder_.Path() / "registry.db").string());
        for (const char* name : names)
            libraries_.Register(testsupport::BinDir() + "/lib" + name + ".so");
    }
    ~RegisteredLibraries() { registry::SetStorePath({}); }
    RegisteredLibraries(const RegisteredLibraries&) = delete;
    RegisteredLibraries& operator=(const RegisteredLibraries&) = delete;

private:
    testsupport::TempFolder folder_;
    Libraries libraries_;
};

} // namespace benchsupport
