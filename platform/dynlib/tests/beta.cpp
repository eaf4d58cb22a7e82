// A second library exporting a name that alpha exports too.
#include "platform_export.h"

extern "C" {
PLATFORM_API const char* GetErrorString() {
    return "beta";
}
}
