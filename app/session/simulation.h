// What the simulation without hardware reads from the reference tables.
#pragma once

#include <string_view>

namespace corvane {

// The product number in a circuit's product text: the whole number between the first "*" and
// the first "-" after it (from the start when there is no "*", to the end when there is no
// "-"); 0 when those characters are no number that fits.
int ProductNumberFromText(std::string_view text);

} // namespace corvane
