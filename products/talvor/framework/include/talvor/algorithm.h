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
    virtual HRESULT SetCore(ICore* core) = 0;
    virtual HRESULT AddScratchPage(int page) = 0;
    // 0 System, 1 CrossoverFreq.
    virtual HRESULT CreateGraphCalculator(int number, std::unique_ptr<GraphCalculator>* out) = 0;
    virtual HRESULT SetSourceType(InputTypeConstants type) = 0;
    virtual HRESULT GetSourceType(InputTypeConstants* type) = 0;
    virtual HRESULT SetUseCalibration(bool use) = 0;
    virtual HRESULT SetGraphFrequencies(const double* data, LONG n) = 0;
    virtual HRESULT InitScratch(LONG length) = 0;
    virtual HRESULT ScratchArrayToMemory(const unsigned char* data, LONG n, IMemory** out) = 0;
    virtual HRESULT MemoryToScratchArray(IMemory* memory, LONG max, unsigned char* data,
                                         LONG* actual) = 0;
    virtual HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled) = 0;
    virtual HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) = 0;
    virtual HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                                       LONG* actual) = 0;
};

} // namespace talvor
