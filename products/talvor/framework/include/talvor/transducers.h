// The transducer tables the Talvor products hand to their algorithm layer for the graphs: one
// microphone table for every product and a pair of output tables per product.
#pragma once

#include <span>
#include <string_view>

namespace talvor {

struct ProductTransducers {
    std::span<const double> microphone; // 117 points, 16 Hz to 12.5 kHz
    std::span<const double> output1;    // the receiver response, 104 points, 33.5 Hz to 12.5 kHz
    std::span<const double> output2;    // the maximum output, the same grid
};

// The tables of a product by its name ("CVKX21042CH", "CVKX21042CH_HP", "KX2117_2CH_HP",
// "KX2117_2CH"); empty spans for any other name.
ProductTransducers TransducersOf(std::string_view productName);

} // namespace talvor
