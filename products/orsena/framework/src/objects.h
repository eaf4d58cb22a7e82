// The framework's own COM objects: the Orsena product and its graphs.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "orsena/configuration.h"
#include "orsena/definitions.h"
#include "orsena/library_base.h"
#include "orsena/pal.h"
#include "orsena/product_base.h"

namespace orsena {

class OrsenaProduct;

// A graph of a product. It holds its product without a count; the product detaches its
// graphs before it goes, so a graph a client keeps fails cleanly afterwards.
class Graph : public com::ComObject<Graph, IGraph, IGraph2, ISupportErrorInfo> {
public:
    explicit Graph(std::int32_t number) : number_(number) {}

    HRESULT get_Name(BSTR* out) override { return name_.CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return title_.CopyTo(out); }
    HRESULT get_ChannelCount(SHORT* out) override;
    HRESULT get_KeyFrequencies(IValueList** out) override;
    HRESULT get_KeyInputLevels(IValueList** out) override;
    HRESULT Prepare() override;
    HRESULT CalcPoint(double inputlevel, double freq, INT chan, double* out) override;
    HRESULT CalcPointByFreqIndex(double inputlevel, LONG freqindex, INT chan, double* out) override;

    HRESULT Attach(ICore* core, OrsenaProduct* product, bool acoustic);
    void Detach();
    const com::Bstr& Name() const { return name_; }

private:
    HRESULT InitialiseGraph(ICore* core, bool acoustic, LONG channels);
    HRESULT Unavailable() const;

    std::recursive_mutex mutex_;
    com::Bstr name_, title_;
    ComPtr<IValueList> keyFrequencies_, keyInputLevels_;
    SHORT channelCount_ = 1;
    PalGraph* point_ = nullptr;
    std::int32_t number_;
    std::unique_ptr<PalGraph> owned_;
    OrsenaProduct* product_ = nullptr;
};

class OrsenaProduct : public ProductBase<OrsenaProduct, IOrsenaProduct, IOrsenaProduct2,
                                         IOrsenaProduct3, IOrsenaProduct4> {
public:
    OrsenaProduct(const LibraryDefinition& def, const ProductDefinition& product);

    HRESULT Initialise(ICore2* core, const ParameterListSet& intLists,
                       const ParameterListSet& extLists);
    void FinalRelease();

    // IProduct, IProduct2: what the Orsena platform answers
    HRESULT get_IsAcoustic(VARIANT_BOOL* out) override { return Number(VARIANT_TRUE, out); }
    HRESULT get_HasWDRC(VARIANT_BOOL* out) override { return Number(VARIANT_TRUE, out); }
    HRESULT GetFull(MemoryConstants Type, IMemory** out) override;
    HRESULT GetControllerMemoryEx(LocationConstants location, MemoryConstants Type, IMemory** since,
                                  IMemory** out) override;
    HRESULT SetControllerMemoryEx(IMemory* mem) override;
    HRESULT get_NumChannels(LONG* out) override { return Number(LONG{4}, out); }
    // IOrsenaProduct..4
    HRESULT Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) override;
    HRESULT ReadAlgVersion(IProgrammer2* prg, EarConstants ear, INT* major, INT* minor) override;
    HRESULT get_HybridVal(INT* out) override { return Number(INT{def_.hybridVal}, out); }
    HRESULT get_SampFreqIndex(INT* out) override { return Number(INT{sampFreqIndex_}, out); }
    HRESULT get_ReadMemNo(IProgrammer2* prg, EarConstants ear, INT* out) override;
    HRESULT IsFeatureCompatible(INT feature, IProgrammer2* prg, EarConstants ear,
                                VARIANT_BOOL* out) override;
    HRESULT ReadPrivacyCode(IProgrammer2* prg, EarConstants ear) override;
    HRESULT BurnPrivacyCode(IProgrammer2* prg, EarConstants ear) override;
    HRESULT EnableADMFreeze(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enabled) override;
    HRESULT SetLivePolarPlotParams(IProgrammer2* prg, EarConstants ear) override;

    // For the graphs: the parameters into a fresh record and the calculator's preparation,
    // under the product's lock.
    HRESULT PrepareGraph(PalGraph& graph);
    HRESULT PalGraphData(std::int32_t number, std::unique_ptr<PalGraph>* result);
    Pal* PalObject() { return pal_.get(); }

private:
    // Runs body(pal) under the product's lock; fails when the PAL was never created.
    template <class F>
    HRESULT WithPal(F&& body) {
        std::lock_guard lock(mutex_);
        if (!pal_)
            return NoPlatform();
        return body(*pal_);
    }

    HRESULT InitialisePal(ICore2* core);
    void CreateGraphs(ICore2* core);
    void BuildParamGroups(ICore2* core);
    void BuildChannelHeadings(ICore2* core);
    HRESULT ProtectIdentity(IMemory* image);
    void KeepIdentity(IMemory* mem);

    const LibraryDefinition& def_;
    std::vector<ComPtr<Graph>> ownGraphs_;
    const ProductDefinition& product_;
    PlatformConfiguration configuration_;
    std::unique_ptr<Pal> pal_;
    std::int32_t sampFreqIndex_ = 0;
    std::int32_t hybridVal_ = 0;
    // The identity page and values of the last control memory read from a device.
    std::optional<vexal::PageImage> identityPage_;
    std::array<LONG, 6> identityValues_{};
};

} // namespace orsena
