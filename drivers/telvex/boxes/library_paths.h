// Where Telvex finds the libraries its boxes drive. Every library is loaded by an absolute
// path, never searched for.
//
//   zapdrv   libzapdrv.so in Telvex's own folder.
//   MCARD32  the path that TELVEX.INI (drivers' settings folder) names in [Libraries]
//            MCARD32=; without it, libmcard32.so in Telvex's own folder. A relative path is
//            refused (the box then answers 1004).
#pragma once

#include <string>

namespace telvex {

// The folder of the library (or program) that holds Telvex's code.
std::string TelvexFolder();
std::string ZapdrvPath();
std::string Mcard32Path();

} // namespace telvex
