// A product in front of a real one that counts what an AutoFit module costs it: every member
// is passed on, and the graphs it hands out count Prepare and CalcPoint before passing them on.
// The family interfaces (IOrsenaProduct, ITalvorProduct...) are answered by the real product,
// which is all the modules ask of them.
#pragma once

#include "brovik/product.h"
#include "com/object.h"

namespace benchcount {

// The tally of one CountingProduct. The collections and graphs made from it write to this same
// struct, with no locking.
struct Counts {
    long prepares = 0, points = 0;
};

// Each count goes up before the call is passed on, so a Prepare or CalcPoint that fails in the
// real graph is counted as well.
class CountingGraph : public com::ComObject<CountingGraph, IGraph, ISupportErrorInfo> {
public:
    CountingGraph(IGraph* real, Counts* counts) : real_(real), counts_(counts) {}
    HRESULT get_Name(BSTR* out) override { return real_->get_Name(out); }
    HRESULT get_Title(BSTR* out) override { return real_->get_Title(out); }
    HRESULT get_ChannelCount(SHORT* out) override { return real_->get_ChannelCount(out); }
    HRESULT get_KeyFrequencies(IValueList** out) override { return real_->get_KeyFrequencies(out); }
    HRESULT get_KeyInputLevels(IValueList** out) override { return real_->get_KeyInputLevels(out); }
    HRESULT Prepare() override {
        ++counts_->prepares;
        return real_->Prepare();
    }
    HRESULT CalcPoint(double inputlevel, double freq, INT chan, double* out) override {
        ++counts_->points;
        return real_->CalcPoint(inputlevel, freq, chan, out);
    }

private:
    ComPtr<IGraph> real_;
    // Points into the CountingProduct and holds no reference on it, so the product has to stay
    // alive as long as its graphs are in use.
    Counts* counts_;
};

// Carries the counter's address from the product to the graphs. The graphs fetched through
// get_Item are the ones wrapped and counted; the enumerator is the real collection's own.
class CountingGraphs : public com::ComObject<CountingGraphs, IGraphs, ISupportErrorInfo> {
public:
    CountingGraphs(IGraphs* real, Counts* counts) : real_(real), counts_(counts) {}
    HRESULT get_Count(LONG* out) override { return real_->get_Count(out); }
    HRESULT get_Item(VARIANT* index, IGraph** out) override {
        ComPtr<IGraph> graph;
        // The real graph goes into a local pointer first, so a failure returns its code before a
        // wrapper is made.
        const HRESULT hr = real_->get_Item(index, graph.put());
        if (FAILED(hr))
            return hr;
        ComPtr<CountingGraph> counting;
        // Each call makes a new wrapper, even for an index asked for before. The counts still add
        // up, since the wrappers share one Counts.
        if (HRESULT c = CountingGraph::Create(counting, graph.get(), counts_); FAILED(c))
            return c;
        // The wrapper must outlive the local pointer that created it, so the caller receives it
        // through CopyTo.
        return ComPtr<IGraph>(counting.get()).CopyTo(out);
    }
    HRESULT get__NewEnum(IUnknown** out) override { return real_->get__NewEnum(out); }

private:
    ComPtr<IGraphs> real_;
    Counts* counts_;
};

// Changes to memories and parameters reach the real product, so its state carries over from one
// autofit to the next; only the counts live here.
class CountingProduct : public com::ComObject<CountingProduct, IProduct2, ISupportErrorInfo> {
public:
    explicit CountingProduct(IProduct2* real) : real_(real) {}

    long Prepares() const { return counts_.prepares; }
    long Points() const { return counts_.points; }
    // Clears the struct in place, so graphs handed out earlier keep a valid pointer and count on
    // from zero. The benchmark calls this after its trial autofit, which therefore stays out of
    // the averages.
    void Reset() { counts_ = {}; }

    // A pointer gained here belongs to the real product, so graphs fetched through it are not
    // counted.
    HRESULT QueryOtherInterface(const IID& riid, void** ppv) {
        return real_->QueryInterface(riid, ppv);
    }

    HRESULT get_Graphs(IGraphs** out) override {
        ComPtr<IGraphs> graphs;
        const HRESULT hr = real_->get_Graphs(graphs.put());
        if (FAILED(hr))
            return hr;
        ComPtr<CountingGraphs> counting;
        // Passes the address of the product's own counts_, which is how calls made two objects
        // further down show up in Prepares and Points.
        if (HRESULT c = CountingGraphs::Create(counting, graphs.get(), &counts_); FAILED(c))
            return c;
        return ComPtr<IGraphs>(counting.get()).CopyTo(out);
    }
    HRESULT get_Name(BSTR* out) override { return real_->get_Name(out); }
    HRESULT get_Title(BSTR* out) override { return real_->get_Title(out); }
    HRESULT get_IntParameters(IParameters** out) override { return real_->get_IntParameters(out); }
    HRESULT get_ExtParameters(IParameters** out) override { return real_->get_ExtParameters(out); }
    HRESULT get_ControllerMemory(IMemory** out) override {
        return real_->get_ControllerMemory(out);
    }
    HRESULT put_ControllerMemory(IMemory* value) override {
        return real_->put_ControllerMemory(value);
    }
    HRESULT get_ControllerInfo(IControllerInfo** out) override {
        return real_->get_ControllerInfo(out);
    }
    HRESULT get_Hybrid(BSTR* out) override { return real_->get_Hybrid(out); }
    HRESULT get_IsAcoustic(VARIANT_BOOL* out) override { return real_->get_IsAcoustic(out); }
    HRESULT get_HasWDRC(VARIANT_BOOL* out) override { return real_->get_HasWDRC(out); }
    HRESULT get_MaxOutput(double* out) override { return real_->get_MaxOutput(out); }
    HRESULT GetFull(MemoryConstants type, IMemory** out) override {
        return real_->GetFull(type, out);
    }
    HRESULT GetControllerMemoryEx(LocationConstants location, MemoryConstants type, IMemory** since,
                                  IMemory** out) override {
        return real_->GetControllerMemoryEx(location, type, since, out);
    }
    HRESULT SetControllerMemoryEx(IMemory* mem) override {
        return real_->SetControllerMemoryEx(mem);
    }
    HRESULT get_MaxGain(double* out) override { return real_->get_MaxGain(out); }
    HRESULT get_ParamGroups(IParamGroups** out) override { return real_->get_ParamGroups(out); }
    HRESULT get_ChannelHeadings(ITextList** out) override {
        return real_->get_ChannelHeadings(out);
    }
    HRESULT get_NumChannels(LONG* out) override { return real_->get_NumChannels(out); }
    HRESULT get_ParameterMap(BSTR* out) override { return real_->get_ParameterMap(out); }

private:
    ComPtr<IProduct2> real_;
    // Held by value, so its address stays the same for the life of the product.
    Counts counts_;
};

} // namespace benchcount
