// dlopen and dlsym behind the Library object, and where a loaded file lies.
#include "dynlib/dynlib.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <utility>
#include <vector>

namespace dynlib {
namespace {

// dlerror clears the pending message as it returns it, so it is called once and the text is copied
// before another loader call can replace it.
std::string DlError() {
    const char* e = dlerror();
    return e ? e : "unknown loader error";
}

} // namespace

Library::~Library() {
    Unload();
}

// Emptying the handle of o leaves its destructor nothing to close; otherwise both objects would
// call dlclose for one dlopen.
Library::Library(Library&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), path_(std::move(o.path_)),
      error_(std::move(o.error_)) {}

Library& Library::operator=(Library&& o) noexcept {
    // Without this test, moving an object onto itself would unload its own library.
    if (this != &o) {
        Unload();
        handle_ = std::exchange(o.handle_, nullptr);
        path_ = std::move(o.path_);
        error_ = std::move(o.error_);
    }
    return *this;
}

Status Library::Load(std::string_view path) {
    // Comes before the checks, so a refused path also costs the library held until now. path_ then
    // names the file that was asked for, even after a failure.
    Unload();
    path_ = std::string(path);
    error_.clear();
    // dlopen searches the library path for a name without a slash, so such names must be stopped
    // before they reach it.
    if (path.empty() || path.front() != '/') {
        error_ = "cannot load '" + path_ +
                 "': a library is named by its absolute path, never searched for";
        return Status::NotAbsolute;
    }
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        error_ = "cannot load " + path_ + ": no such file";
        return Status::NotFound;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = "cannot load " + path_ + ": it is a folder";
        return Status::NotLoadable;
    }
    dlerror();
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = "cannot load " + path_ + ": " + DlError();
        return Status::NotLoadable;
    }
    return Status::Ok;
}

void* Library::Symbol(const char* name) {
    if (!handle_) {
        error_ =
            std::string("cannot look up ") + (name ? name : "(null)") + ": no library is loaded";
        return nullptr;
    }
    if (!name || !*name) {
        error_ = "cannot look up an export without a name in " + path_;
        return nullptr;
    }
    dlerror();
    void* p = dlsym(handle_, name);
    if (!p) {
        // A symbol may legitimately be null only for data we never bind; treat it as absent.
        error_ = path_ + " has no export " + name;
        return nullptr;
    }
    error_.clear();
    return p;
}

// Works in two passes: all addresses are looked up first, and slots are written only when none is
// reported missing. An empty table succeeds.
Status Library::BindAll(std::span<const Export> table) {
    if (!handle_) {
        error_ = "cannot bind exports: no library is loaded";
        return Status::NotLoaded;
    }
    std::vector<void*> found(table.size(), nullptr);
    std::string missing;
    for (size_t i = 0; i < table.size(); ++i) {
        found[i] = table[i].name && *table[i].name ? dlsym(handle_, table[i].name) : nullptr;
        if (!found[i]) {
            if (!missing.empty())
                missing += ", ";
            missing += table[i].name ? table[i].name : "(null)";
        }
    }
    if (!missing.empty()) {
        // A comma means at least two names were joined: "a" gives "lacks the export a", and "a, b"
        // gives "lacks the exports a, b".
        error_ = path_ + " lacks the export" +
                 (missing.find(',') != std::string::npos ? "s " : " ") + missing;
        return Status::MissingExport;
    }
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].slot)
            *table[i].slot = found[i];
    error_.clear();
    return Status::Ok;
}

void Library::Unload() {
    // The handle is cleared before dlclose runs, so a second Unload does nothing. path_ and error_
    // keep their values.
    if (handle_)
        dlclose(std::exchange(handle_, nullptr));
}

void Library::Release() {
    // Without a dlclose, the loader's reference is never given back, so addresses already bound
    // stay valid. This object then counts as not loaded.
    handle_ = nullptr;
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return {};
    std::string name = map && map->l_name ? map->l_name : "";
    if (name.empty()) {
        // The program itself: the loader knows it only by the name it was started with.
        char buf[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return {};
        return std::string(buf, static_cast<size_t>(n));
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(name, ec);
    // Tidies the path as text without following symlinks: "/opt/a/../b/x.so" becomes
    // "/opt/b/x.so".
    return ec ? name : p.lexically_normal().string();
}

std::string FolderOf(std::string_view path) {
    // "/usr/lib/a.so" gives "/usr/lib", "/a.so" gives "/", and a name without a slash gives an
    // empty string.
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

} // namespace dynlib
