// Loading shared libraries at run time and binding their exports (what LoadLibrary and
// GetProcAddress do on Windows).
//
// What callers rely on:
// - A library is named by its absolute path. A bare name or a relative path is refused,
//   never searched for on a path, so the file that is loaded is the file that was named.
// - Libraries load with RTLD_NOW | RTLD_LOCAL: every symbol is resolved at load time (a
//   missing dependency fails the load, not a later call) and a library's exports never
//   satisfy another library's references by accident. Exports are looked up on the
//   library's own handle only.
// - Failures give a status and a message naming the file (and, for binding, the export)
//   with the loader's own explanation.
// - A Library unloads when the last Library object for it goes (dlclose); Release() keeps
//   it loaded for the rest of the process.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform_export.h"

namespace dynlib {

enum class Status {
    Ok,
    NotAbsolute,   // the path has no folder, or is relative
    NotFound,      // no file at the path
    NotLoadable,   // the loader refused it (not a library, wrong architecture, missing
                   // dependency or symbol)
    MissingExport, // the library lacks an export that was asked for
    NotLoaded,     // the Library object holds no library
};

// One export to bind: its name and where its address goes.
struct Export {
    const char* name;
    void** slot;
};

// Makes an Export for a typed function pointer.
template <class F>
Export Bind(const char* name, F*& fn) {
    return Export{name, reinterpret_cast<void**>(&fn)};
}

class PLATFORM_API Library {
public:
    Library() = default;
    ~Library();
    Library(Library&& o) noexcept;
    Library& operator=(Library&& o) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the library at path (absolute). On failure nothing is held and error() says
    // why; a library already held is unloaded first.
    Status Load(std::string_view path);

    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    // The message of the last failure of this object ("" after a success).
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }

    // The address of an export, or null (with error() naming the export and the file).
    void* Symbol(const char* name);
    template <class F>
    F* Function(const char* name) {
        return reinterpret_cast<F*>(Symbol(name));
    }

    // Binds every export of the table. All or nothing: when an export is missing, no slot
    // is changed, and error() names each missing export.
    Status BindAll(std::span<const Export> table);
    Status BindAll(std::initializer_list<Export> table) {
        return BindAll(std::span<const Export>(table.begin(), table.size()));
    }

    // Unloads now (nothing happens if nothing is held).
    void Unload();
    // Gives up the handle without unloading: the library stays for the process's life.
    void Release();

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

// The absolute path of the file (shared library or program) that holds address, as the
// loader knows it; empty if no loaded file holds it.
PLATFORM_API std::string ModulePathOf(const void* address);
// The folder part of a path, without a trailing slash ("/" for a file at the root).
PLATFORM_API std::string FolderOf(std::string_view path);

} // namespace dynlib

// The folder of the library or program that this line is compiled into, so that a library
// can load a neighbour from its own folder:
//   lib.Load(DYNLIB_THIS_MODULE_FOLDER() + "/libzapdrv.so");
#define DYNLIB_THIS_MODULE_FOLDER()                                                                \
    ::dynlib::FolderOf(::dynlib::ModulePathOf(reinterpret_cast<const void*>(+[] {})))
