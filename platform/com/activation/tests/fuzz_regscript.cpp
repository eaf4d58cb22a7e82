// Registration script text from anywhere: parsing gives a script or a clear error, never a
// crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "com/activation/regscript.h"
#include "com/errorinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const com::RegistrationScript::Variables vars{{"MODULE", "/opt/corvane/lib.so"}};
    com::RegistrationScript script;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (FAILED(com::RegistrationScript::Parse(text, vars, script)))
        com::ClearErrorInfo();
    return 0;
}
