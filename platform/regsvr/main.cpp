// regsvr: registers or unregisters a component library, as REGSVR32 does.
//
//   regsvr [/u] [/s] [/r <store>] <library>
//
// /u calls DllUnregisterServer instead of DllRegisterServer; /s prints nothing; /r names
// the registry store file (else the default store: $CORVANE_REGISTRY or the user's config
// folder). Options may also be written with '-'. A relative library path is taken from the
// working folder. Exit codes: 0 done, 1 bad arguments, 2 registry store unusable, 3 library
// not loadable, 4 entry point missing, 5 the entry point failed; every load or
// registration failure message carries the HRESULT in hex.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace {

enum Exit { kOk = 0, kBadArgs = 1, kBadStore = 2, kNotLoadable = 3, kNoEntry = 4, kFailed = 5 };

struct Options {
    bool unregister = false;
    bool silent = false;
    std::string store;
    std::string library;
};

constexpr const char* kUsage = "usage: regsvr [/u] [/s] [/r <store>] <library>\n"
                               "  /u          unregister (call DllUnregisterServer)\n"
                               "  /s          silent: print no message\n"
                               "  /r <store>  the registry store file to use\n";

bool IsOption(std::string_view a, char letter) {
    return a.size() == 2 && (a[0] == '/' || a[0] == '-') &&
           (a[1] == letter || a[1] == letter - 'a' + 'A');
}

// Parses the arguments; on failure returns false with the reason.
bool Parse(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (IsOption(a, 'u')) {
            o.unregister = true;
        } else if (IsOption(a, 's')) {
            o.silent = true;
        } else if (IsOption(a, 'r')) {
            if (i + 1 >= argc) {
                why = "/r needs a store file";
                return false;
            }
            o.store = argv[++i];
        } else if (a.size() >= 3 && (a[0] == '/' || a[0] == '-') && (a[1] == 'r' || a[1] == 'R') &&
                   a[2] == ':') {
            if (a.size() == 3) {
                why = "/r: needs a store file";
                return false;
            }
            o.store = std::string(a.substr(3));
        } else if (!a.empty() && (a[0] == '-' || (a[0] == '/' && a.size() == 2))) {
            why = "unknown option " + std::string(a);
            return false;
        } else if (!o.library.empty()) {
            why = "only one library can be named";
            return false;
        } else {
            o.library = std::string(a);
        }
    }
    if (o.library.empty()) {
        why = "no library named";
        return false;
    }
    return true;
}

std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::string why;
    if (!Parse(argc, argv, o, why)) {
        std::fprintf(stderr, "regsvr: %s\n%s", why.c_str(), kUsage);
        return kBadArgs;
    }
    auto fail = [&](int code, HRESULT hr, const std::string& text) {
        if (!o.silent)
            std::fprintf(stderr, "regsvr: %s (%s)\n", text.c_str(), Hex(hr).c_str());
        return code;
    };

    std::error_code ec;
    std::filesystem::path lib(o.library);
    if (lib.is_relative())
        lib = std::filesystem::current_path(ec) / lib;
    const std::string path = lib.lexically_normal().string();

    if (!o.store.empty()) {
        std::filesystem::path store(o.store);
        if (store.is_relative())
            store = std::filesystem::current_path(ec) / store;
        registry::SetStorePath(store.lexically_normal().string());
    }
    if (const registry::LSTATUS st = registry::CheckStore(); st != registry::ERROR_SUCCESS)
        return fail(kBadStore, HresultFromWin32(static_cast<uint32_t>(st)),
                    "cannot use the registry store: " + registry::LastErrorText());

    CoInitialize(nullptr);
    dynlib::Library library;
    if (library.Load(path) != dynlib::Status::Ok)
        return fail(kNotLoadable, HRESULT_MOD_NOT_FOUND, library.error());

    const char* entry = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto* call = library.Function<HRESULT()>(entry);
    if (!call)
        return fail(kNoEntry, HRESULT_PROC_NOT_FOUND, path + " has no entry point " + entry);

    com::ClearErrorInfo();
    const HRESULT hr = call();
    // The library stays loaded until exit: objects it handed out may still be referenced.
    library.Release();
    if (FAILED(hr)) {
        std::string text = std::string(entry) + " in " + path + " failed";
        const std::string detail = com::TakeErrorDescription();
        if (!detail.empty())
            text += ": " + detail;
        return fail(kFailed, hr, text);
    }
    if (!o.silent)
        std::printf("regsvr: %s in %s succeeded.\n", entry, path.c_str());
    CoUninitialize();
    return kOk;
}
