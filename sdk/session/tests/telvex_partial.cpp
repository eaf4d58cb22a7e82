// A Telvex of another version: it opens boxes but lacks the side and chip functions.
#include <cstdint>
#include <cstring>

#define PARTIAL_API extern "C" __attribute__((visibility("default")))

PARTIAL_API std::int32_t SelectProgrammer(std::int32_t type) {
    return type >= 1 && type <= 4 ? 0 : 1001;
}
PARTIAL_API std::int32_t Open(std::int32_t) {
    return 0;
}
PARTIAL_API std::int32_t Close() {
    return 0;
}
PARTIAL_API std::int32_t GetErrorString(std::int32_t, char* text) {
    std::strcpy(text, "Unknown Error");
    return 0;
}
