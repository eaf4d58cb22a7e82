// The platform layer object of a product: it owns the algorithm layer, starts it, and serves
// the product's utility members (the array forms checked here, the rest passed on).
#pragma once

#include <functional>
#include <memory>

#include "orsena/product_base.h"
#include "talvor/algorithm.h"

namespace talvor {

class Pal final : public orsena::UtilityProvider {
public:
    using LayerFactory = std::function<std::unique_ptr<AlgorithmLayer>()>;
    explicit Pal(const char* progId) : progId_(progId) {}

    // Creates the layer, hands it the core and adds the scratch pages 12 and 13.
    HRESULT Start(ICore* core, const LayerFactory& factory);
    AlgorithmLayer* Layer() { return layer_.get(); }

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

    const char* progId_;
    std::unique_ptr<AlgorithmLayer> layer_;
};

} // namespace talvor
