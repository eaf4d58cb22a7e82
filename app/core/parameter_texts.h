// How the device screens and the session report show a product parameter's values: one text
// per slider position or stored value, from the parameter's value list or text list.
//
// Errors: a failing product call throws ParameterTextError with the product's error text.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "brovik/core.h"

namespace corvane {

class ParameterTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number of a value list: a whole number in the shortest decimal form (up to 15 significant
// digits), otherwise rounded half up to 2 decimals first; "." as the decimal point.
std::string ParameterNumberText(double x);

// The texts of an internal parameter over positions min..max (entries below min empty; max + 1
// entries). Position i shows value min + max - i when `inverted`, else i. Value lists and data
// lists give their numbers, with "." replaced by `separator` when that is another character;
// text lists give label 200 for a text containing "OFF", label 201 for one containing "ON"
// (both upper-cased), else the text in local decimals; other types give empty texts.
std::vector<std::string> IntValueTexts(IParameter* parameter, int min, int max, bool inverted,
                                       char separator);

// The texts of an extended parameter over values min..max: numbers keep "."; text and discrete
// lists give label 200 + value on a switch row, else their item in local decimals.
std::vector<std::string> ExtValueTexts(IParameter* parameter, int min, int max, bool switchRow);

// The screens and the report address the parameters of circuits 1 and 2 by the KX2160's 106
// rows. The demo product has the same rows in the same order without "AGCO Adaptive Mode" (39)
// and "Noise Reduction" (104): in a product with that many parameters (104) this gives the index
// of a KX2160 row, -1 for the two it lacks; in any other product the index itself.
constexpr long kKx2160Parameters = 106;
constexpr long kKx2160DemoParameters = 104;
int Kx2160RowIndex(int kx2160Index, long productParameters);

// The text of `texts` at index, "" outside it.
const std::string& TextAt(const std::vector<std::string>& texts, long index);

} // namespace corvane
