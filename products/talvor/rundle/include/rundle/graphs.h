// The graph calculators of the layer: 0 "System", 1 "CrossoverFreq".
#pragma once

#include <memory>

#include "brovik/core.h"
#include "rundle/quantities.h"
#include "rundle/state.h"

namespace rundle {

class GraphCalculator {
public:
    virtual ~GraphCalculator() = default;
    // A copy of the completed state; the calculator keeps what each Prepare derives.
    virtual HRESULT Prepare(const DeviceState& state) = 0;
    virtual HRESULT CalcPoint(double level, double frequency, int channel, double* result) = 0;
    virtual HRESULT CalcPointByFreqIndex(double level, int index, int channel, double* result) = 0;
};

// The calculator reads the layer's own pages and environment as they are at each call; both
// outlive it (the layer lives as long as its product).
HRESULT CreateGraphCalculator(int number, const OwnPages& own, const Environment& env,
                              const char* progId, std::unique_ptr<GraphCalculator>* out);

} // namespace rundle
