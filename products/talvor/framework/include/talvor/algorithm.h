// What the product side asks of the algorithm layer beneath the platform layer: the graph
// calculators. The layer itself lives in its own library folder.
#pragma once

#include <memory>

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

class AlgorithmLayer {
public:
    virtual ~AlgorithmLayer() = default;
    // 0 System, 1 CrossoverFreq.
    virtual HRESULT CreateGraphCalculator(int number, std::unique_ptr<GraphCalculator>* out) = 0;
};

} // namespace talvor
