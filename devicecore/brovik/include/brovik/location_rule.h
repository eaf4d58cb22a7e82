// The location rule of the core and the programmer components: a component library must lie
// in the folder of the component runtime (the program folder of an installed system), unless
// the core's key allows any location ("AnyLocation" = 1). Each caller words its own failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "brovik/core.h"
#include "com/bstr.h"
#include "com/module.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace brovik {

inline bool AnyLocationAllowed() {
    registry::Key key;
    uint32_t value = 0;
    return registry::Key::Open(registry::Root::LocalMachine, kBrovikKey, key,
                               registry::Access::Read) == registry::ERROR_SUCCESS &&
           key.GetDword(kAnyLocationValue, value) == registry::ERROR_SUCCESS && value == 1;
}

// Whether the calling library lies in the component runtime's folder: one folder however it
// is spelled (through links, or in other letter case where the file system ignores case).
// A runtime folder of `maxFolder` characters or more does not count.
inline bool InRuntimeFolder(std::size_t maxFolder = std::numeric_limits<std::size_t>::max()) {
    const std::string runtime =
        dynlib::FolderOf(dynlib::ModulePathOf(reinterpret_cast<const void*>(&SysAllocString)));
    const std::string own = com::module::ModuleFolder();
    if (runtime.empty() || own.empty() || runtime.size() >= maxFolder)
        return false;
    std::error_code ec;
    return std::filesystem::equivalent(runtime, own, ec) && !ec;
}

} // namespace brovik
