// The texts of the error codes, from the language file's [ERRORS] section.
#pragma once

#include <cstdint>
#include <string>

namespace zapdrv {

class Driver;

// The text for `code`. Texts are data: for codes 213 and 201 the first numeric field of the
// text ("%d", "%ld", "%lX", "%08lX" ...) shows the stored line-error flags; every other '%'
// stands as it is.
std::string error_text(Driver& d, std::int32_t code);

// Fills the first numeric field of `text` with `value` (exposed for tests and fuzzing).
std::string fill_number_field(const std::string& text, std::uint32_t value);

} // namespace zapdrv
