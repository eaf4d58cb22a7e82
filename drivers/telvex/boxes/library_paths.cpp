#include "telvex/boxes/library_paths.h"

#include "boxctl/driver_files.h"
#include "dynlib/dynlib.h"
#include "inifile/inifile.h"

namespace telvex {

std::string TelvexFolder() {
    return DYNLIB_THIS_MODULE_FOLDER();
}

std::string ZapdrvPath() {
    return TelvexFolder() + "/libzapdrv.so";
}

std::string Mcard32Path() {
    // Read only: a missing file must not be created by a read.
    const inifile::IniFile ini(drivers::settings_path("TELVEX.INI"));
    std::string path = ini.ReadString("Libraries", "MCARD32");
    if (path.empty())
        path = TelvexFolder() + "/libmcard32.so";
    return path;
}

} // namespace telvex
