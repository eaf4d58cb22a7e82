// A library to load: names shared with beta, and its own folder.
#include <string>

#include "dynlib/dynlib.h"

extern "C" {
PLATFORM_API const char* GetErrorString() {
    return "alpha";
}
PLATFORM_API int Open() {
    return 1;
}
PLATFORM_API const char* AlphaFolder() {
    static const std::string folder = DYNLIB_THIS_MODULE_FOLDER();
    return folder.c_str();
}
}
