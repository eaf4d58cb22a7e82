// A Talvor product: its collections, its groups and headings and the Talvor members that need
// no algorithm layer; the others fail until that layer is there.
#include "product.h"

#include "com/errorinfo.h"

namespace talvor {

TalvorProduct::TalvorProduct(const LibraryDefinition& def, const orsena::ProductDefinition& product)
    : ProductBase(product.name.c_str(), product.title.c_str(), def.common.hybrid.c_str(),
                  def.common.parameterMap.c_str(), product.maxOutput, product.maxGain),
      def_(def) {}

HRESULT TalvorProduct::Initialise(ICore2* core, const orsena::ParameterListSet& intLists,
                                  const orsena::ParameterListSet& extLists) {
    std::lock_guard lock(mutex_);
    core_ = core;
    pal_ = std::make_unique<Pal>(def_.common.progId);
    utilities_ = pal_.get();
    if (HRESULT hr =
            orsena::BuildParameterList(core, extLists, def_.common.extRows, extParameters_.put());
        FAILED(hr))
        return hr;
    if (HRESULT hr =
            core->CreateControllerInfo(com::Bstr("KM7031").get(), 5, controllerInfo_.put());
        FAILED(hr))
        return hr;
    if (HRESULT hr =
            orsena::BuildParameterList(core, intLists, def_.common.intRows, intParameters_.put());
        FAILED(hr))
        return hr;
    if (HRESULT hr = CreateGraphs(core); FAILED(hr))
        return hr;
    if (HRESULT hr = BuildParamGroups(core); FAILED(hr))
        return hr;
    return BuildChannelHeadings(core);
}

HRESULT TalvorProduct::CreateGraphs(ICore2* core) {
    ComPtr<orsena::GraphCollection> collection;
    if (HRESULT hr = orsena::GraphCollection::Create(collection); FAILED(hr))
        return hr;
    for (int number : {0, 1}) {
        std::unique_ptr<GraphCalculator> calculator;
        if (algorithm_)
            if (HRESULT hr = algorithm_->CreateGraphCalculator(number, &calculator); FAILED(hr))
                return hr;
        ComPtr<Graph> g;
        if (HRESULT hr = Graph::Create(g, number); FAILED(hr))
            return hr;
        if (HRESULT hr = g->Attach(core, this, true, std::move(calculator)); FAILED(hr))
            return hr;
        collection->Add(std::u16string(g->Name().view()), g.As<IGraph>());
        ownGraphs_.push_back(g);
    }
    graphs_ = collection.As<IGraphs>();
    return S_OK;
}

void TalvorProduct::FinalRelease() {
    // Graphs a client still holds lose their calculator before the layer goes.
    for (const auto& g : ownGraphs_)
        g->Detach();
    ownGraphs_.clear();
    graphs_.reset();
    std::lock_guard lock(mutex_);
    utilities_ = nullptr;
    pal_.reset();
    algorithm_.reset();
}

HRESULT TalvorProduct::ParametersToPhysical(PlatformConfiguration& cfg) {
    std::lock_guard lock(mutex_);
    return talvor::ParametersToPhysical(def_, intParameters_.get(), cfg);
}

HRESULT TalvorProduct::BuildParamGroups(ICore2* core) {
    if (HRESULT hr = core->CreateParamGroupList(paramGroups_.put()); FAILED(hr))
        return hr;
    for (LONG i = 0; i < static_cast<LONG>(def_.groups.size()); ++i) {
        const GroupDefinition& g = def_.groups[static_cast<std::size_t>(i)];
        if (HRESULT hr = paramGroups_->Add(com::Bstr(g.name.c_str()).get(), g.key); FAILED(hr))
            return hr;
        ComPtr<IParamGroup> group;
        ComPtr<ITextList> subgroups;
        if (HRESULT hr = paramGroups_->get_Item(i, group.put()); FAILED(hr))
            return hr;
        if (HRESULT hr = group->get_Subgroups(subgroups.put()); FAILED(hr))
            return hr;
        for (const std::string& s : g.subgroups)
            if (HRESULT hr = subgroups->Add(com::Bstr(s.c_str()).get()); FAILED(hr))
                return hr;
    }
    return S_OK;
}

HRESULT TalvorProduct::BuildChannelHeadings(ICore2* core) {
    if (HRESULT hr = core->CreateTextList(channelHeadings_.put()); FAILED(hr))
        return hr;
    for (const std::string& h : def_.headings)
        if (HRESULT hr = channelHeadings_->Add(com::Bstr(h.c_str()).get()); FAILED(hr))
            return hr;
    return S_OK;
}

HRESULT TalvorProduct::NoAlgorithmLayer() const {
    return com::ReportError(E_NOTIMPL, "The algorithm layer of the product is not available. [PAL]",
                            ITalvorProduct::iid, def_.common.progId);
}

HRESULT TalvorProduct::GetFull(MemoryConstants, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::GetControllerMemoryEx(LocationConstants, MemoryConstants, IMemory**,
                                             IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::SetControllerMemoryEx(IMemory*) {
    return NoAlgorithmLayer();
}

HRESULT TalvorProduct::GetLUTValues(LONG, LONG, LONG*, LONG*) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::GetLUTValuesSafe(LONG, LONG, SAFEARRAY**) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::GetLUTDims(LONG, LONG, LONG*, LONG*) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::GetLUTDimsSafe(LONG, LONG, SAFEARRAY**) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::ResetDevice(IProgrammer2*, EarConstants) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::NumberOfMemories(SHORT* out) {
    return Number(static_cast<SHORT>(def_.configuration.header[18] + 1), out);
}

HRESULT TalvorProduct::Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) {
    if (!prg)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    ComPtr<IMemory> memory;
    if (HRESULT hr = prg->GetEmpty(ear, 0, com::Bstr("KM7031").get(), memory.put()); FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    if (HRESULT hr = memory.As(m2); FAILED(hr))
        return hr;
    ComPtr<IRequests> requests;
    if (HRESULT hr = m2->get_Requests(requests.put()); FAILED(hr))
        return hr;
    if (HRESULT hr = requests->AddRequest(26, enablemute ? 43 : 42, VARIANT_TRUE, 0, nullptr);
        FAILED(hr))
        return hr;
    return prg->Write(ear, -1, memory.get());
}

} // namespace talvor
