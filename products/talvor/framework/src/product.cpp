// A Talvor product: its collections, its groups and headings, its memory images and lookup
// tables through the platform layer, and the Talvor members that need no device.
#include "product.h"

#include <algorithm>

#include "com/errorinfo.h"
#include "com/safearray.h"
#include "rundle/lut.h"
#include "talvor/transducers.h"

namespace talvor {
namespace {

// The safe-array form of a lookup-table member that fills up to n fields.
template <class F>
HRESULT LutFieldsOut(LONG Max, SAFEARRAY** data, const char* progId, F&& fill) {
    // Both checks come before fill runs, so a bad argument never reaches the platform layer. A Max
    // of 0 is accepted.
    if (!ArrayOutUsable(data) || Max < 0)
        return com::ReportError(orsena::DISP_E_BADINDEX_VALUE,
                                "The array out argument is not usable.", ITalvorProduct::iid,
                                progId);
    // No more than an id has fields, however large the caller's Max.
    const LONG n = std::min<LONG>(Max, rundle::kMostLutFields);
    // With n at 0 this vector is empty and its data pointer may be null, which GetLUTValues and
    // GetLUTDims accept for a count of 0.
    std::vector<LONG> values(static_cast<std::size_t>(n));
    LONG actual = 0;
    if (HRESULT hr = fill(n, values.data(), &actual); FAILED(hr))
        return hr;
    // The reported count is held to the buffer, because resize would otherwise pad the result with
    // zero fields: with n at 8, an actual of 3 keeps three fields and an actual of 12 keeps eight.
    values.resize(static_cast<std::size_t>(std::clamp<LONG>(actual, 0, n)));
    return com::WriteArrayOut(std::span<const LONG>(values), data);
}

} // namespace

// The definition is held by reference and must outlive the product. A product name that
// TransducersOf does not know gives empty transducer tables rather than an error.
TalvorProduct::TalvorProduct(const LibraryDefinition& def, const orsena::ProductDefinition& product)
    : ProductBase(product.name.c_str(), product.title.c_str(), def.common.hybrid.c_str(),
                  def.common.parameterMap.c_str(), product.maxOutput, product.maxGain),
      def_(def), transducers_(TransducersOf(product.name)) {}

// The first failing step ends the sequence and leaves what was already built in place. The
// platform layer has to come first, because the layer settings, the graphs and the transducer
// tables all go through it.
HRESULT TalvorProduct::Initialise(ICore2* core, const orsena::ParameterListSet& intLists,
                                  const orsena::ParameterListSet& extLists) {
    std::lock_guard lock(mutex_);
    core_ = core;
    pal_ = std::make_unique<Pal>(def_.common.progId);
    // This is a borrowed pointer into pal_, so FinalRelease clears it before it destroys the
    // object.
    utilities_ = pal_.get();
    if (HRESULT hr = pal_->Start(core); FAILED(hr))
        return hr;
    // The layer exists only once Start has succeeded, so it must not be dereferenced any earlier.
    rundle::Rundle& layer = *pal_->Layer();
    // The low-battery levels come from a default-constructed record, not from the library
    // definition.
    const PlatformConfiguration defaults;
    layer.SetLowBatteryLevels(defaults.LowBatteryThreshold, defaults.LowBatterySecond);
    layer.SetHybridVal(def_.common.hybridVal);
    if (HRESULT hr =
            orsena::BuildParameterList(core, extLists, def_.common.extRows, extParameters_.put());
        FAILED(hr))
        return hr;
    // Mute asks the programmer for an empty memory under this same controller name, so the two
    // strings have to stay equal.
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
    // No telecoil table: the layer builds its default one.
    if (HRESULT hr = layer.SetTransducers(transducers_.microphone, {}, transducers_.output1,
                                          transducers_.output2);
        FAILED(hr))
        return hr;
    if (HRESULT hr = pal_->PutSourceInputType(fINPUT_SPEECHWEIGHTED); FAILED(hr))
        return hr;
    if (HRESULT hr = BuildParamGroups(core); FAILED(hr))
        return hr;
    return BuildChannelHeadings(core);
}

// Makes graphs 0 and 1, each with its own calculator from the platform layer. graphs_ is set only
// when both are complete, while ownGraphs_ grows as they are made, so if the second one fails the
// first is still detached by FinalRelease.
HRESULT TalvorProduct::CreateGraphs(ICore2* core) {
    ComPtr<orsena::GraphCollection> collection;
    if (HRESULT hr = orsena::GraphCollection::Create(collection); FAILED(hr))
        return hr;
    for (int number : {0, 1}) {
        std::unique_ptr<GraphCalculator> calculator;
        if (HRESULT hr = pal_->CreateGraph(number, &calculator); FAILED(hr))
            return hr;
        ComPtr<Graph> g;
        if (HRESULT hr = Graph::Create(g, number); FAILED(hr))
            return hr;
        // The graph takes over the calculator here and is given a pointer to this product, through
        // which it can ask for the current parameters.
        if (HRESULT hr = g->Attach(core, this, true, std::move(calculator)); FAILED(hr))
            return hr;
        collection->Add(std::u16string(g->Name().view()), g.As<IGraph>());
        // The concrete Graph is kept beside the collection's interface pointer because
        // FinalRelease has to call Detach on it.
        ownGraphs_.push_back(g);
    }
    graphs_ = collection.As<IGraphs>();
    return S_OK;
}

// Takes the product apart in the reverse of its dependencies: graphs first, then the utility
// pointer, then the platform layer. Afterwards pal_ is null, and the members that test it answer
// with NoAlgorithmLayer.
void TalvorProduct::FinalRelease() {
    // Graphs a client still holds lose their calculator before the layer goes.
    for (const auto& g : ownGraphs_)
        g->Detach();
    ownGraphs_.clear();
    graphs_.reset();
    std::lock_guard lock(mutex_);
    utilities_ = nullptr;
    pal_.reset();
}

HRESULT TalvorProduct::ParametersToPhysical(PlatformConfiguration& cfg) {
    std::lock_guard lock(mutex_);
    // The namespace has to be spelled out, since the bare name would find this member instead of
    // the conversion function.
    return talvor::ParametersToPhysical(def_, intParameters_.get(), cfg);
}

// Adds each group and then reads it back by position to fill its subgroups. This relies on the
// list starting empty and on Add appending, so that position i is the group just added.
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
        // The subgroup names are added to the list the group hands out, so they reach the group
        // only if that is its own list.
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

// Sets the error object and gives the callers their return value in one step.
HRESULT TalvorProduct::NoAlgorithmLayer() const {
    return com::ReportError(E_NOTIMPL, "The algorithm layer of the product is not available. [PAL]",
                            ITalvorProduct::iid, def_.common.progId);
}

// The caller must hold the product's lock. A kind other than control or resistor succeeds and
// leaves cfg as it was passed in, which for GetControllerMemoryEx means the record's defaults.
HRESULT TalvorProduct::CurrentConfiguration(MemoryConstants kind, PlatformConfiguration& cfg) {
    if (kind == fControl)
        return ExtParametersToPhysical(def_.common.hybridVal, extParameters_.get(), cfg);
    // Calls the conversion function directly, because the member of the same name would take the
    // lock again.
    if (kind == fResistor)
        return talvor::ParametersToPhysical(def_, intParameters_.get(), cfg);
    return S_OK;
}

HRESULT TalvorProduct::GetFull(MemoryConstants Type, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(mutex_);
    if (!pal_)
        return NoAlgorithmLayer();
    return pal_->GetFull(Type, out);
}

// Converts the current parameters and builds the image under one lock, so no other locked member
// can come between the two. The since argument is handed on unexamined.
HRESULT TalvorProduct::GetControllerMemoryEx(LocationConstants location, MemoryConstants Type,
                                             IMemory** since, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(mutex_);
    if (!pal_)
        return NoAlgorithmLayer();
    PlatformConfiguration cfg;
    if (HRESULT hr = CurrentConfiguration(Type, cfg); FAILED(hr))
        return hr;
    return pal_->GetMemoryImage(location, Type, since, cfg, out);
}

// The reverse of GetControllerMemoryEx: the image is decoded into a local record first, so a
// memory that fails to decode changes no parameter.
HRESULT TalvorProduct::SetControllerMemoryEx(IMemory* mem) {
    if (!mem)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!pal_)
        return NoAlgorithmLayer();
    PlatformConfiguration cfg;
    MemoryConstants kind = fResistor;
    if (HRESULT hr = pal_->DecodeMemory(mem, cfg, &kind); FAILED(hr))
        return hr;
    // NotReadBack is 1 in a fresh record, so the IntParameters are written only when decoding has
    // cleared it.
    if (kind == fResistor)
        // A memory without the front-end record was not read back: the parameters stay.
        return cfg.NotReadBack ? S_OK
                               : talvor::PhysicalToParameters(def_, intParameters_.get(), cfg);
    if (kind == fControl)
        return PhysicalToExtParameters(def_.common.hybridVal, extParameters_.get(), cfg);
    // Other kinds of memory are accepted once decoded, but they change no parameters.
    return S_OK;
}

// A null data pointer is allowed when Max is not positive. The count is zeroed before anything can
// fail, so a caller never reads a stale one.
HRESULT TalvorProduct::GetLUTValues(LONG pid, LONG Max, LONG* data, LONG* actual) {
    if (!actual || (Max > 0 && !data))
        return E_POINTER;
    *actual = 0;
    std::lock_guard lock(mutex_);
    if (!pal_)
        return NoAlgorithmLayer();
    PlatformConfiguration cfg;
    // The values depend on the IntParameters, so the resistor configuration is built afresh on
    // each call.
    if (HRESULT hr = CurrentConfiguration(fResistor, cfg); FAILED(hr))
        return hr;
    return pal_->GetLutValues(pid, cfg, Max, data, actual);
}

HRESULT TalvorProduct::GetLUTValuesSafe(LONG pid, LONG Max, SAFEARRAY** data) {
    // No lock is held here, since the plain member called from the lambda takes it.
    return LutFieldsOut(Max, data, def_.common.progId, [&](LONG n, LONG* values, LONG* actual) {
        return GetLUTValues(pid, n, values, actual);
    });
}

// Unlike GetLUTValues this needs no configuration, so it does not read the parameters.
HRESULT TalvorProduct::GetLUTDims(LONG pid, LONG Max, LONG* data, LONG* actual) {
    if (!actual || (Max > 0 && !data))
        return E_POINTER;
    *actual = 0;
    std::lock_guard lock(mutex_);
    if (!pal_)
        return NoAlgorithmLayer();
    return pal_->GetLutDims(pid, Max, data, actual);
}

HRESULT TalvorProduct::GetLUTDimsSafe(LONG pid, LONG Max, SAFEARRAY** data) {
    return LutFieldsOut(Max, data, def_.common.progId, [&](LONG n, LONG* values, LONG* actual) {
        return GetLUTDims(pid, n, values, actual);
    });
}

HRESULT TalvorProduct::ResetDevice(IProgrammer2* prg, EarConstants ear) {
    if (!prg)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    // Initialise sets pal_ before it starts it, so a non-null pal_ does not prove that there is a
    // layer. Both are tested because the layer is dereferenced below.
    if (!pal_ || !pal_->Layer())
        return NoAlgorithmLayer();
    return pal_->Layer()->ResetDevice(prg, ear);
}
HRESULT TalvorProduct::NumberOfMemories(SHORT* out) {
    // The header entry holds one less than the number of memories: an entry of 3 answers 4. It is
    // read from the constant definition, so no lock or platform layer is needed.
    return Number(static_cast<SHORT>(def_.configuration.header[18] + 1), out);
}

// Works through the programmer alone and so needs no algorithm layer: it takes an empty memory,
// puts a single request in it and writes it to the given ear.
HRESULT TalvorProduct::Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) {
    if (!prg)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    ComPtr<IMemory> memory;
    if (HRESULT hr = prg->GetEmpty(ear, 0, com::Bstr("KM7031").get(), memory.put()); FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    // The request list is reached through IMemory2, so a memory without that interface ends the
    // call before anything is written.
    if (HRESULT hr = memory.As(m2); FAILED(hr))
        return hr;
    ComPtr<IRequests> requests;
    if (HRESULT hr = m2->get_Requests(requests.put()); FAILED(hr))
        return hr;
    // Any nonzero enablemute selects 43 and zero selects 42, so a caller passing 1 instead of
    // VARIANT_TRUE (-1) still mutes.
    if (HRESULT hr = requests->AddRequest(26, enablemute ? 43 : 42, VARIANT_TRUE, 0, nullptr);
        FAILED(hr))
        return hr;
    return prg->Write(ear, -1, memory.get());
}

} // namespace talvor
