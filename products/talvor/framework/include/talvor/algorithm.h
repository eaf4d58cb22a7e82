// What the product side asks of the layers beneath it for its graphs: a calculator that takes
// the configuration as the product's parameters give it.
#pragma once

#include "brovik/core.h"
#include "talvor/configuration.h"

namespace talvor {

class GraphCalculator {
public:
    virtual ~GraphCalculator() = default;
    // The configuration as the product's parameters give it; the platform layer completes it.
    virtual HRESULT Prepare(const PlatformConfiguration& cfg) = 0;
    virtual HRESULT CalcPoint(double level, double frequency, int channel, double* result) = 0;
    virtual HRESULT CalcPointByFreqIndex(double level, int index, int channel, double* result) = 0;
};

} // namespace talvor
