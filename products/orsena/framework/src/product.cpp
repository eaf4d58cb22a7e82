// An Orsena product: its parameters, groups and graphs, images through the PAL, and the device
// utilities it forwards. The class is free-threaded: images, decoding, graphs and every
// utility run under the product's lock.
#include <algorithm>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "objects.h"
#include "programmer/parameters.h"

namespace orsena {
namespace {

// The order ties these names to identityValues_: KeepIdentity and ProtectIdentity use the same
// index for both. A new name also needs a larger array in the class.
constexpr const char16_t* kIdentityNames[] = {u"SerialID",  u"HybridID",  u"ManID",
                                              u"LibraryID", u"ProductID", u"ControllerVersion"};
constexpr int kIdentityPage = 63;
// Page 63 carries the calibration up to bit 153 and the device's identity after it.
constexpr int kIdentityFirstBit = 154;

// Yields null when memory is null, does not offer IMemory2 or gives no requests, so callers have a
// single case to test.
ComPtr<IRequests> RequestsOf(IMemory* memory) {
    ComPtr<IMemory2> m2;
    ComPtr<IRequests> requests;
    if (memory && SUCCEEDED(memory->QueryInterface(IMemory2::iid, m2.put_void())))
        m2->get_Requests(requests.put());
    return requests;
}

// The request of the image that carries page 63, or null.
ComPtr<IRequest> IdentityRequest(IMemory* memory) {
    ComPtr<IRequests> requests = RequestsOf(memory);
    LONG count = 0;
    if (!requests || FAILED(requests->get_Count(&count)))
        return nullptr;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IRequest> r;
        LONG sub = 0;
        // There are 32 sub-addresses to a page, so page 63 covers 2016 to 2047. Requests that
        // cannot be read are passed over, and the first match is returned.
        if (SUCCEEDED(requests->get_Item(i, r.put())) && SUCCEEDED(r->get_SubAddress(&sub)) &&
            sub / 32 == kIdentityPage)
            return r;
    }
    return nullptr;
}

} // namespace

// The two definitions are kept by reference and read again in later calls, so they must outlive
// the product.
OrsenaProduct::OrsenaProduct(const LibraryDefinition& def, const ProductDefinition& product)
    : ProductBase(product.name.c_str(), product.title.c_str(), def.hybrid.c_str(),
                  def.parameterMap.c_str(), product.maxOutput, product.maxGain),
      def_(def), product_(product) {}

// Succeeds even when a step fails. The lambda ends at the first failure among the PAL, the
// parameter lists and the controller info, yet graphs, groups and headings are still attempted. A
// product without a PAL therefore exists, and its PAL calls are answered by NoPlatform.
HRESULT OrsenaProduct::Initialise(ICore2* core, const ParameterListSet& intLists,
                                  const ParameterListSet& extLists) {
    std::lock_guard lock(mutex_);
    core_ = core;
    [&] {
        if (FAILED(InitialisePal(core)))
            return;
        intParameters_.reset();
        extParameters_.reset();
        if (FAILED(BuildParameterList(core, extLists, def_.extRows, extParameters_.put())))
            return;
        if (FAILED(core->CreateControllerInfo(com::Bstr("KM7049").get(), 5, controllerInfo_.put())))
            return;
        BuildParameterList(core, intLists, def_.intRows, intParameters_.put());
    }();
    // Follows InitialisePal because the choice of graphs depends on the hybridVal_ set there.
    CreateGraphs(core);
    if (pal_) {
        pal_->SetTransducerTables(product_.tableA, product_.tableB, product_.tableC);
        pal_->SetInputSpectrum(fINPUT_SPEECHWEIGHTED);
        pal_->UseDeviceCalibration(-1);
    }
    BuildParamGroups(core);
    BuildChannelHeadings(core);
    return S_OK;
}

// Leaves pal_ set only when its layer was created as well, because WithPal takes a non-null pal_
// as ready for use.
HRESULT OrsenaProduct::InitialisePal(ICore2* core) {
    try {
        pal_ = std::make_unique<Pal>(def_.steps);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (HRESULT hr = pal_->CreateLayer(core); FAILED(hr)) {
        pal_.reset();
        return hr;
    }
    // A borrowed pointer to the object pal_ owns; FinalRelease clears it before the PAL is
    // destroyed.
    utilities_ = pal_.get();
    PlatformConfiguration& c = configuration_;
    // Entries 0 to 3 are switched on, 4 to 6 and 10 off, while 7 to 9 keep the configuration's
    // defaults. The sampling index of 1 makes ApplyPlatformConfiguration choose a Nyquist
    // frequency of 16,000 Hz.
    std::fill_n(c.PageEnable.begin(), 4, 1);
    std::fill_n(c.PageEnable.begin() + 4, 3, 0);
    c.PalMode = 2;
    c.SamplingFrequencyIndex = 1;
    sampFreqIndex_ = c.SamplingFrequencyIndex;
    c.PageEnable[10] = 0;
    pal_->ApplyPlatformConfiguration(c);
    hybridVal_ = def_.hybridVal;
    pal_->SetHybridVal(hybridVal_);
    return S_OK;
}

// Hybrid 31 gets graph 0, hybrid 32 gets graphs 0, 2 and 3, and other values get 0 and 2. graphs_
// is set once the collection has been filled.
void OrsenaProduct::CreateGraphs(ICore2* core) {
    ComPtr<GraphCollection> collection;
    if (FAILED(GraphCollection::Create(collection)))
        return;
    auto add = [&](std::int32_t number) {
        ComPtr<Graph> g;
        if (FAILED(Graph::Create(g, number)))
            return;
        // Attached before it is added, because the constructor stores just the number and the
        // collection is given the graph's name.
        g->Attach(core, this, true);
        collection->Add(std::u16string(g->Name().view()), g.As<IGraph>());
        // This second reference lets FinalRelease detach the graph even after a client has changed
        // or kept the collection.
        ownGraphs_.push_back(g);
    };
    add(0);
    if (hybridVal_ != 31)
        add(2);
    if (hybridVal_ == 32)
        add(3);
    graphs_ = collection.As<IGraphs>();
}

// Builds the group list from a local table. Subgroup names are added to the list obtained from the
// group itself, and a group that cannot be added or fetched is skipped without stopping the
// others.
void OrsenaProduct::BuildParamGroups(ICore2* core) {
    struct Group {
        const char* name;
        LONG key;
        std::vector<std::string> subgroups;
    };
    const std::vector<Group> groups{
        {"Input/Output",
         1,
         {"Lower Threshold", "Upper Threshold", "High Level Gain", "Compression Ratio",
          "Expansion Threshold", "Expansion Ratio"}},
        {"Dynamics",
         3,
         {"Fast Attack", "Fast Release", "Slow Attack", "Slow Release", "Expansion Attack",
          "Expansion Release"}},
        {"Frequency Shaping", 10, {}},
        {"Pre EQ Filters", 0, {}},
        {"Post EQ Filters", 0, {}},
        {"VC", 0, {}},
        {"Front End", 2, def_.frontEndSubgroups},
        {"Utilities", 5, {}},
        {"Adv. Features", 2, {""}},
    };
    if (FAILED(core->CreateParamGroupList(paramGroups_.put())))
        return;
    for (LONG i = 0; i < static_cast<LONG>(groups.size()); ++i) {
        const Group& g = groups[static_cast<std::size_t>(i)];
        if (FAILED(paramGroups_->Add(com::Bstr(g.name).get(), g.key)))
            continue;
        ComPtr<IParamGroup> group;
        ComPtr<ITextList> subgroups;
        if (FAILED(paramGroups_->get_Item(i, group.put())) ||
            FAILED(group->get_Subgroups(subgroups.put())))
            continue;
        for (const std::string& s : g.subgroups)
            subgroups->Add(com::Bstr(s.c_str()).get());
    }
}

void OrsenaProduct::BuildChannelHeadings(ICore2* core) {
    if (FAILED(core->CreateTextList(channelHeadings_.put())))
        return;
    // The four channels come first, matching the count from get_NumChannels, and AGCO follows as a
    // fifth column.
    for (const char* h : {"Channel 1", "Channel 2", "Channel 3", "Channel 4", "AGCO"})
        channelHeadings_->Add(com::Bstr(h).get());
}

void OrsenaProduct::FinalRelease() {
    // Graphs a client still holds lose their calculator before the PAL goes.
    for (const auto& g : ownGraphs_)
        g->Detach();
    ownGraphs_.clear();
    graphs_.reset();
    std::lock_guard lock(mutex_);
    // utilities_ points into the PAL, so it is cleared first; otherwise it would dangle once the
    // PAL is gone.
    utilities_ = nullptr;
    pal_.reset();
}

HRESULT OrsenaProduct::GetFull(MemoryConstants Type, IMemory** out) {
    return WithPal([&](Pal& pal) { return pal.Layer()->GetFull(Type, out); });
}

// Builds an image from the current parameters. The conversion runs inside the lock together with
// the build, so another thread cannot change the parameters halfway. Types other than resistor and
// control skip the conversion and pass a default configuration.
HRESULT OrsenaProduct::GetControllerMemoryEx(LocationConstants location, MemoryConstants Type,
                                             IMemory** since, IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    PlatformConfiguration cfg;
    return WithPal([&](Pal& pal) {
        HRESULT hr = S_OK;
        if (Type == fResistor)
            hr = ParametersToPhysical(def_.variant, intParameters_.get(), cfg);
        else if (Type == fControl)
            hr = ExtParametersToPhysical(extParameters_.get(), cfg);
        if (FAILED(hr))
            return hr;
        // A control image carries the identity of the device: without the device's own
        // the write would give it another one.
        if (Type == fControl && location != fRAM && !identityPage_)
            return PalError(E_PAL, "The control memory of the device must be read before it "
                                   "is written. [PAL]");
        hr = pal.GetControllerMemoryEx(location, Type, since, cfg, out);
        // A control image whose identity could not be put in place is released and the output set
        // to null, so the caller does not receive an image it might write to a device.
        if (SUCCEEDED(hr) && Type == fControl) {
            hr = ProtectIdentity(*out);
            if (FAILED(hr) && *out) {
                (*out)->Release();
                *out = nullptr;
            }
        }
        return hr;
    });
}

// Puts the identity kept by KeepIdentity into a freshly built control image, both in its
// parameters and in the bits of page 63. Without a kept identity it leaves the image alone;
// GetControllerMemoryEx lets that case through for RAM alone.
HRESULT OrsenaProduct::ProtectIdentity(IMemory* image) {
    if (!identityPage_)
        return S_OK;
    ComPtr<IParameters> params;
    if (HRESULT hr = image->get_Parameters(params.put()); FAILED(hr))
        return hr;
    for (std::size_t i = 0; i < std::size(kIdentityNames); ++i)
        programmer::SetParameterValue(params.get(), kIdentityNames[i], identityValues_[i]);
    // Looked up after the parameters were set, so the device's bits are laid over the page last.
    // An image without page 63 is finished at this point.
    ComPtr<IRequest> request = IdentityRequest(image);
    if (!request)
        return S_OK;
    vexal::PageImage bytes{};
    LONG n = 0;
    if (HRESULT hr = request->GetData(static_cast<LONG>(bytes.size()), bytes.data(), &n);
        FAILED(hr))
        return hr;
    PalBlock built(bytes);
    const PalBlock device(*identityPage_);
    // Bits 0 to 153 stay as built and bits 154 to 255 come from the device, which lets new
    // calibration data be written without touching the identity.
    for (int bit = kIdentityFirstBit; bit < 256; ++bit)
        built.Put(bit, bit, device.Get(bit, bit));
    vexal::PageImage merged = built.Bytes();
    return request->SetData(n, merged.data());
}

// Takes the identity over as a whole or not at all. Page and values are gathered in locals and
// assigned after the last read has succeeded, so a failure keeps the earlier identity instead of
// mixing two devices.
void OrsenaProduct::KeepIdentity(IMemory* mem) {
    ComPtr<IRequest> request = IdentityRequest(mem);
    if (!request)
        return;
    vexal::PageImage bytes{};
    LONG n = 0;
    // A short page is refused, because ProtectIdentity later copies bits up to the very end of it.
    if (FAILED(request->GetData(static_cast<LONG>(bytes.size()), bytes.data(), &n)) ||
        n != static_cast<LONG>(bytes.size()))
        return;
    ComPtr<IParameters> params;
    if (FAILED(mem->get_Parameters(params.put())))
        return;
    std::array<LONG, 6> values{};
    for (std::size_t i = 0; i < std::size(kIdentityNames); ++i)
        if (FAILED(programmer::GetParameterValue(params.get(), kIdentityNames[i], &values[i])))
            return;
    identityPage_ = bytes;
    identityValues_ = values;
    com::ClearErrorInfo();
}

// Decodes into a fresh configuration first and updates the parameters after that has succeeded, so
// an image that fails to decode leaves them as they were.
HRESULT OrsenaProduct::SetControllerMemoryEx(IMemory* mem) {
    if (!mem)
        return E_POINTER;
    PlatformConfiguration cfg;
    return WithPal([&](Pal& pal) {
        MemoryConstants type = fResistor;
        if (HRESULT hr = mem->get_Type(&type); FAILED(hr))
            return hr;
        HRESULT hr = pal.SetControllerMemoryEx(mem, cfg);
        if (FAILED(hr))
            return hr;
        if (type == fControl) {
            hr = PhysicalToExtParameters(extParameters_.get(), cfg);
            // The identity is remembered from control images alone, once their settings have
            // reached the parameters. This is what allows a later control image for a location
            // other than RAM.
            if (SUCCEEDED(hr))
                KeepIdentity(mem);
        } else if (type == fResistor && cfg.NotDecoded == 0) {
            // When the PAL reports success but NotDecoded is not 0, this step is skipped and the
            // parameters keep their values.
            hr = PhysicalToParameters(def_.variant, intParameters_.get(), cfg);
        }
        return hr;
    });
}

HRESULT OrsenaProduct::Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablemute) {
    return WithPal([&](Pal& p) { return p.Layer()->Mute(prg, ear, enablemute); });
}
// The layer reports into LONG locals, and the caller's two values are written on success only, so
// a failed read leaves both untouched.
HRESULT OrsenaProduct::ReadAlgVersion(IProgrammer2* prg, EarConstants ear, INT* major, INT* minor) {
    if (!major || !minor)
        return E_POINTER;
    return WithPal([&](Pal& p) {
        LONG a = 0, b = 0;
        const HRESULT hr = p.Layer()->ReadAlgVersion(prg, ear, &a, &b);
        if (SUCCEEDED(hr)) {
            *major = a;
            *minor = b;
        }
        return hr;
    });
}
HRESULT OrsenaProduct::get_ReadMemNo(IProgrammer2* prg, EarConstants ear, INT* out) {
    if (!out)
        return E_POINTER;
    return WithPal([&](Pal& p) {
        LONG n = 0;
        const HRESULT hr = p.Layer()->ReadMemNo(prg, ear, &n);
        if (SUCCEEDED(hr))
            *out = n;
        return hr;
    });
}
// Reads the algorithm version from the device and compares it with the feature's minimum. The read
// comes first, so a failing device returns its error even for an unknown feature. ReadAlgVersion
// takes the lock itself.
HRESULT OrsenaProduct::IsFeatureCompatible(INT feature, IProgrammer2* prg, EarConstants ear,
                                           VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    *out = VARIANT_FALSE;
    INT major = 0, minor = 0;
    const HRESULT hr = ReadAlgVersion(prg, ear, &major, &minor);
    if (FAILED(hr))
        return hr;
    static constexpr std::array<std::array<INT, 2>, 3> kMinimum{{{0, 0}, {2, 6}, {3, 0}}};
    // A feature the table does not know is not offered.
    if (feature < 0 || feature >= static_cast<INT>(kMinimum.size()))
        return hr;
    // Major and minor compare as a pair: for the minimum 2.6, version 2.5 is refused, while 2.6
    // and 3.0 pass although the minor number of 3.0 is lower.
    const auto& m = kMinimum[static_cast<std::size_t>(feature)];
    *out = (major > m[0] || (major == m[0] && minor >= m[1])) ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}
HRESULT OrsenaProduct::ReadPrivacyCode(IProgrammer2* prg, EarConstants ear) {
    return WithPal([&](Pal& p) { return p.Layer()->ReadPrivacyCode(prg, ear); });
}
HRESULT OrsenaProduct::BurnPrivacyCode(IProgrammer2* prg, EarConstants ear) {
    return WithPal([&](Pal& p) { return p.Layer()->BurnPrivacyCode(prg, ear); });
}
HRESULT OrsenaProduct::EnableADMFreeze(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enabled) {
    // Comparing with VARIANT_FALSE accepts other non-zero values as true, not just the -1 of
    // VARIANT_TRUE.
    return WithPal(
        [&](Pal& p) { return p.Layer()->EnableADMFreeze(prg, ear, enabled != VARIANT_FALSE); });
}
HRESULT OrsenaProduct::SetLivePolarPlotParams(IProgrammer2* prg, EarConstants ear) {
    return WithPal([&](Pal& p) { return p.Layer()->SetLivePolarPlotParams(prg, ear); });
}

// The caller owns the calculator it receives but must drop it before the product's PAL goes, since
// the calculator keeps working on that PAL.
HRESULT OrsenaProduct::PalGraphData(std::int32_t number, std::unique_ptr<PalGraph>* result) {
    return WithPal([&](Pal& p) { return p.CreateGraphCalculator(number, result); });
}

// Needs both parameter lists, because preparing a graph loads the system settings as well as the
// front end. The lock spans the conversions and the preparation, which overwrites the device
// configuration shared with image building.
HRESULT OrsenaProduct::PrepareGraph(PalGraph& graph) {
    PlatformConfiguration cfg;
    std::lock_guard lock(mutex_);
    // A graph drawn from defaults would show a fitting the product does not hold.
    HRESULT hr = ParametersToPhysical(def_.variant, intParameters_.get(), cfg);
    if (SUCCEEDED(hr))
        hr = ExtParametersToPhysical(extParameters_.get(), cfg);
    if (SUCCEEDED(hr))
        hr = graph.Prepare(cfg);
    return hr;
}

} // namespace orsena
