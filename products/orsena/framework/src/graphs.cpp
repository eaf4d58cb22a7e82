// The graphs of a product: names and key values, and the product's PAL calculator behind
// Prepare and the points.
#include <vector>

#include "com/errorinfo.h"
#include "objects.h"

namespace orsena {

HRESULT Graph::get_ChannelCount(SHORT* out) {
    if (!out)
        return E_POINTER;
    *out = channelCount_;
    return S_OK;
}

HRESULT Graph::get_KeyFrequencies(IValueList** out) {
    if (!out)
        return E_POINTER;
    return keyFrequencies_.CopyTo(out);
}

HRESULT Graph::get_KeyInputLevels(IValueList** out) {
    if (!out)
        return E_POINTER;
    return keyInputLevels_.CopyTo(out);
}

// Tells a detached graph from one without a calculator. It reads product_, so callers hold mutex_.
HRESULT Graph::Unavailable() const {
    if (!product_)
        return com::ReportError(E_FAIL, "The product of this graph has been released.");
    return com::ReportError(E_FAIL, "The graph has no point calculator.");
}

HRESULT Graph::Prepare() {
    std::lock_guard lock(mutex_);
    if (!product_ || !owned_)
        return Unavailable();
    return product_->PrepareGraph(*owned_);
}

HRESULT Graph::CalcPoint(double inputlevel, double freq, INT chan, double* out) {
    std::lock_guard lock(mutex_);
    if (!product_ || !point_)
        return Unavailable();
    // The graph's lock is taken before the product's. Code that needs both must keep this order,
    // or two threads could block each other.
    std::lock_guard product(product_->Lock());
    return point_->CalcPoint(inputlevel, freq, chan, out);
}

HRESULT Graph::CalcPointByFreqIndex(double inputlevel, LONG freqindex, INT chan, double* out) {
    std::lock_guard lock(mutex_);
    if (!product_ || !point_)
        return Unavailable();
    std::lock_guard product(product_->Lock());
    return point_->CalcPointByFreqIndex(inputlevel, freqindex, chan, out);
}

// Called from Attach, which already holds mutex_. Numbers other than 0 and 2 get the live polar
// plot's names.
HRESULT Graph::InitialiseGraph(ICore* core, bool acoustic, LONG channels) {
    const std::int32_t number = number_;
    core->CreateValueList(keyFrequencies_.put());
    core->CreateValueList(keyInputLevels_.put());
    switch (number) {
    case 0:
        name_ = com::Bstr("System");
        title_ = com::Bstr("System Graph");
        break;
    case 2:
        name_ = com::Bstr("PolarPlot");
        title_ = com::Bstr("Polar Plot");
        break;
    default:
        name_ = com::Bstr("LivePolarPlot");
        title_ = com::Bstr("Live Polar Plot");
        break;
    }
    channelCount_ = 1;
    // The results of the two create calls are judged here, by whether the lists exist.
    if (!keyFrequencies_ || !keyInputLevels_)
        return E_OUTOFMEMORY;
    // Polar graphs get the single key frequency 2000 and no key input levels.
    if (number != 0)
        return keyFrequencies_->Add(2000);
    const std::vector<double> levels =
        acoustic ? std::vector<double>{40, 60, 80, 100} : std::vector<double>{-90, -70, -50, -30};
    for (double level : levels)
        if (HRESULT hr = keyInputLevels_->Add(level); FAILED(hr))
            return hr;
    // For a channel count other than 1, 2 or 4 the list stays empty.
    std::vector<double> frequencies;
    if (channels == 1)
        frequencies = {1000};
    else if (channels == 2)
        frequencies = {500, 4000};
    else if (channels == 4)
        frequencies = {200, 500, 2000, 6000};
    for (double f : frequencies)
        if (HRESULT hr = keyFrequencies_->Add(f); FAILED(hr))
            return hr;
    return S_OK;
}

HRESULT Graph::Attach(ICore* core, OrsenaProduct* product, bool acoustic) {
    std::lock_guard lock(mutex_);
    product_ = product;
    LONG channels = 0;
    product->get_NumChannels(&channels);
    const HRESULT r = InitialiseGraph(core, acoustic, channels);
    product->PalGraphData(number_, &owned_);
    // point_ borrows from owned_ and is set only when the lists were filled. Otherwise Attach
    // still returns S_OK, and the point calls answer through Unavailable.
    if (SUCCEEDED(r))
        point_ = owned_.get();
    return S_OK;
}

// Taking the lock waits for a running calculation to finish. point_ is cleared before its owner
// goes, and later calls end in Unavailable.
void Graph::Detach() {
    std::lock_guard lock(mutex_);
    point_ = nullptr;
    owned_.reset();
    product_ = nullptr;
}

} // namespace orsena
