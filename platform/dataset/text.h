// UTF-8 helpers of the dataset layer: validation, length in characters and the case folding
// that case-insensitive names, indexes and searches share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dataset::detail {

bool ValidUtf8(std::string_view s);
std::size_t Utf8Length(std::string_view s); // code points; invalid bytes count one each
// Simple case folding for Latin, Greek and Cyrillic letters; other characters stay.
std::string FoldCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b, bool caseInsensitive);
bool StartsWith(std::string_view s, std::string_view prefix, bool caseInsensitive);

} // namespace dataset::detail
