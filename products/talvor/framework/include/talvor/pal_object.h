// The platform layer object of a product: it owns the algorithm layer, starts it, completes a
// product's configuration into the layer's device state and reads a decoded state back, and
// serves the product's utility members (the array forms checked here, the rest passed on).
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "orsena/product_base.h"
#include "rundle/device.h"
#include "rundle/rundle.h"
#include "talvor/algorithm.h"
#include "talvor/configuration.h"

namespace talvor {

class Pal final : public orsena::UtilityProvider {
public:
    explicit Pal(const char* progId) : progId_(progId) {}

    // Creates the layer, hands it the core and adds the scratch pages 12 and 13.
    HRESULT Start(ICore* core);
    // Null until started.
    rundle::Rundle* Layer() { return layer_.get(); }

    // A memory image of the configuration: kind 0 completes it into a fresh state, kind 1
    // applies its Ext words to the layer's own pages.
    HRESULT GetMemoryImage(LocationConstants location, MemoryConstants kind, IMemory** since,
                           PlatformConfiguration& cfg, IMemory** out);
    // Decodes a memory; kind 0 reads the configuration back when the front-end record was
    // there (else cfg keeps NotReadBack), kind 1 reads the Ext words back.
    HRESULT DecodeMemory(IMemory* memory, PlatformConfiguration& cfg, MemoryConstants* kind);
    HRESULT GetFull(MemoryConstants kind, IMemory** out);
    // A graph calculator that completes the product's configuration before each Prepare.
    HRESULT CreateGraph(int number, std::unique_ptr<GraphCalculator>* out);
    HRESULT GetLutValues(LONG pid, PlatformConfiguration& cfg, LONG max, LONG* data, LONG* actual);
    HRESULT GetLutDims(LONG pid, LONG max, LONG* data, LONG* actual);
    // At most 16 configurations, each completed first.
    HRESULT ComputeLut(int lutId, std::span<PlatformConfiguration> cfgs, bool scaled,
                       double divisor, rundle::Page* out);

    // The patch script's words for the configurations of front-end modes 0 and 1, each
    // completed first.
    HRESULT PatchConfiguration(PlatformConfiguration& mode0, PlatformConfiguration& mode1,
                               const ProductConfiguration& cfg, rundle::ControlMemory& m);

    // The configuration into the layer's device state, in the steps' order; a failing step
    // ends the run and what the steps before it wrote stays.
    HRESULT CompleteConfiguration(PlatformConfiguration& cfg, rundle::DeviceState& state);
    // The front-end flags and filters of a decoded state rebuilt from its records.
    HRESULT RestoreFrontEnd(rundle::DeviceState& state);
    void ApplyExtConfiguration(const PlatformConfiguration& cfg);
    HRESULT ReadBackConfiguration(const rundle::DeviceState& state, PlatformConfiguration& cfg);
    void ReadBackExtConfiguration(PlatformConfiguration& cfg) const;

    HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled) override;
    HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                               LONG* actual) override;
    HRESULT ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                   SAFEARRAY** data) override;
    HRESULT InitScratch(LONG length) override;
    HRESULT ScratchArrayToMemory(LONG n, const unsigned char* data, IMemory** out) override;
    HRESULT MemoryToScratchArray(IMemory* mem, LONG max, unsigned char* data,
                                 LONG* actual) override;
    HRESULT ScratchArrayToMemorySafe(SAFEARRAY* data, LONG n, IMemory** out) override;
    HRESULT MemoryToScratchArraySafe(IMemory* mem, LONG max, SAFEARRAY** data) override;
    HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) override;
    HRESULT SetGraphFrequencies(LONG n, const double* data) override;
    HRESULT SetGraphFrequenciesSafe(SAFEARRAY* data, LONG n) override;
    HRESULT GetMemoryMapCompatibility(INT* value) override;
    HRESULT PutMemoryMapCompatibility(INT value) override;
    HRESULT GetSourceInputType(InputTypeConstants* type) override;
    HRESULT PutSourceInputType(InputTypeConstants type) override;

private:
    HRESULT NotStarted() const;
    template <class F>
    HRESULT WithLayer(F&& body) {
        return layer_ ? body(*layer_) : NotStarted();
    }
    // The microphone minus the telecoil calibration, when the telecoil is calibrated.
    std::optional<double> TelecoilDifference() const;

    const char* progId_;
    std::unique_ptr<rundle::Rundle> layer_;
};

// Whether an array out argument can take a new array (a null pointer or one already holding
// an array cannot).
inline bool ArrayOutUsable(SAFEARRAY** out) {
    return out != nullptr && *out == nullptr;
}

} // namespace talvor
