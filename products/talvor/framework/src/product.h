// A Talvor product: its parameters, groups, headings and the Talvor extensions that need no
// algorithm layer. The class is free-threaded; every member runs under the product's lock.
// The device lock (SetKey, HasKey, IsLocked, UnlockDevice) is a configuration flag of the
// instrument, not access control: the key text is never checked.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "graphs.h"
#include "orsena/library_base.h"
#include "orsena/product_base.h"
#include "rundle/rundle.h"
#include "talvor/algorithm.h"
#include "talvor/configuration.h"
#include "talvor/definitions.h"
#include "talvor/pal_object.h"
#include "talvor/transducers.h"

namespace talvor {

class TalvorProduct : public orsena::ProductBase<TalvorProduct, ITalvorProduct, ITalvorProduct2,
                                                 ITalvorProduct3, ITalvorProduct4, ITalvorProduct5,
                                                 ITalvorProduct6, ITalvorProduct7> {
public:
    TalvorProduct(const LibraryDefinition& def, const orsena::ProductDefinition& product);

    // Builds the product's collections; fails (with the error object set) when a step fails.
    HRESULT Initialise(ICore2* core, const orsena::ParameterListSet& intLists,
                       const orsena::ParameterListSet& extLists);
    void FinalRelease();

    // The IntParameters into a record (the graphs call it under the product's lock).
    HRESULT ParametersToPhysical(PlatformConfiguration& cfg);

    // IProduct, IProduct2
    HRESULT get_IsAcoustic(VARIANT_BOOL* out) override { return Number(VARIANT_TRUE, out); }
    HRESULT get_HasWDRC(VARIANT_BOOL* out) override { return Number(VARIANT_TRUE, out); }
    HRESULT GetFull(MemoryConstants Type, IMemory** out) override;
    HRESULT GetControllerMemoryEx(LocationConstants location, MemoryConstants Type, IMemory** since,
                                  IMemory** out) override;
    HRESULT SetControllerMemoryEx(IMemory* mem) override;

    // ITalvorProduct..7
    HRESULT InTrimmerMode(VARIANT_BOOL* out) override { return Number(VARIANT_FALSE, out); }
    HRESULT GetLUTValues(LONG pid, LONG Max, LONG* data, LONG* actual) override;
    HRESULT GetLUTValuesSafe(LONG pid, LONG Max, SAFEARRAY** data) override;
    HRESULT GetLUTDims(LONG pid, LONG Max, LONG* data, LONG* actual) override;
    HRESULT GetLUTDimsSafe(LONG pid, LONG Max, SAFEARRAY** data) override;
    HRESULT ProgramBaseConfig(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL verify) override;
    // No parameter of these products is trimmer-compatible, so never in trimmer mode.
    HRESULT ProgramTrimmerAssignments(IProgrammer2*, EarConstants, VARIANT_BOOL) override {
        return S_OK;
    }
    HRESULT IsFieldProduct(VARIANT_BOOL* out) override { return Number(VARIANT_FALSE, out); }
    HRESULT OtherLibraryID(SHORT* out) override { return Number(SHORT{-1}, out); }
    HRESULT OtherProductID(SHORT* out) override { return Number(SHORT{-1}, out); }
    HRESULT IsLocked(VARIANT_BOOL* out) override;
    HRESULT SetKey(IProgrammer2* prg, EarConstants ear, BSTR Key) override;
    HRESULT UnlockDevice(IProgrammer2* prg, EarConstants ear, BSTR Key) override;
    HRESULT ResetDevice(IProgrammer2* prg, EarConstants ear) override;
    HRESULT HasKey(VARIANT_BOOL* out) override;
    HRESULT ReadTrimmerLevels(IProgrammer2* prg, EarConstants ear, LONG Max, INT* data,
                              LONG* actual) override;
    HRESULT ReadTrimmerLevelsSafe(IProgrammer2* prg, EarConstants ear, LONG Max,
                                  SAFEARRAY** data) override;
    HRESULT ReadTrimmerAssignments(IProgrammer2*, EarConstants, VARIANT_BOOL) override {
        return S_OK;
    }
    HRESULT NumberOfMemories(SHORT* out) override;
    HRESULT Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) override;
    HRESULT BurnMemSpecificLUT(IProgrammer2* prg, EarConstants ear, SHORT memno,
                               VARIANT_BOOL verify) override;
    HRESULT VBatEnable(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablevbat) override;
    HRESULT IsVBatEnabled(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL* out) override;
    HRESULT VBatIDExists(VARIANT_BOOL* out) override;
    HRESULT ConfiguredWithLibID(LONG* out) override;
    HRESULT ConfiguredWithProdID(LONG* out) override;
    HRESULT ConfiguredWithManID(LONG* out) override;
    HRESULT SetConfiguredWithParams(LONG libid, LONG prodid, LONG mid) override;
    HRESULT get_HybridVal(INT* out) override { return Number(INT{def_.common.hybridVal}, out); }

private:
    // A member called on a product whose platform layer did not start.
    HRESULT NoAlgorithmLayer() const;
    HRESULT BuildParamGroups(ICore2* core);
    HRESULT BuildChannelHeadings(ICore2* core);
    HRESULT CreateGraphs(ICore2* core);
    // The platform layer's algorithm layer (null before it is started).
    rundle::Rundle* Layer() { return pal_ ? pal_->Layer() : nullptr; }
    // `body` on the algorithm layer, under the product's lock; refused before the layer starts.
    template <class F>
    HRESULT OnLayer(F&& body) {
        std::lock_guard lock(mutex_);
        rundle::Rundle* layer = Layer();
        if (!layer)
            return NoAlgorithmLayer();
        return body(*layer);
    }

    // The current IntParameters (Type 0) or ExtParameters (Type 1) as a configuration.
    HRESULT CurrentConfiguration(MemoryConstants kind, PlatformConfiguration& cfg);

    const LibraryDefinition& def_;
    // The microphone table and the two output tables the graphs take.
    ProductTransducers transducers_;
    // Owns the algorithm layer; the utility members reach it through it.
    std::unique_ptr<Pal> pal_;
    std::vector<ComPtr<Graph>> ownGraphs_;
};

} // namespace talvor
