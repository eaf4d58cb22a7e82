// The two graphs of a Talvor product: names and key values, and the algorithm layer's
// calculator behind Prepare and the points.
#include "graphs.h"

#include <vector>

#include "com/errorinfo.h"
#include "product.h"

namespace talvor {

// A graph reports one channel even though the products have two.
HRESULT Graph::get_ChannelCount(SHORT* out) {
    if (!out)
        return E_POINTER;
    *out = 1;
    return S_OK;
}

HRESULT Graph::get_KeyFrequencies(IValueList** out) {
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    return keyFrequencies_.CopyTo(out);
}

HRESULT Graph::get_KeyInputLevels(IValueList** out) {
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    return keyInputLevels_.CopyTo(out);
}

// Picks the message by what is absent: no product means Detach has run or Attach hasn't, otherwise
// the calculator is the missing part. The callers hold mutex_ while it reads product_.
HRESULT Graph::Unavailable() const {
    if (!product_)
        return com::ReportError(E_FAIL, "The product of this graph has been released.");
    return com::ReportError(E_FAIL, "The graph has no point calculator.");
}

// Converts the current parameters into a new configuration and hands it to the calculator. A
// parameter error is returned before a missing calculator is reported.
HRESULT Graph::Prepare() {
    std::lock_guard lock(mutex_);
    if (!product_)
        return Unavailable();
    PlatformConfiguration cfg;
    // The graph's mutex comes first and the product's lock second, here and in both point methods.
    // Keep that order, since taking them the other way round could deadlock.
    std::lock_guard product(product_->Lock());
    if (HRESULT hr = product_->ParametersToPhysical(cfg); FAILED(hr))
        return hr;
    if (!calculator_)
        return Unavailable();
    return calculator_->Prepare(cfg);
}

// Doesn't read the parameters again: this class passes a configuration to the calculator only in
// Prepare, so a client calls that after a parameter change.
HRESULT Graph::CalcPoint(double inputlevel, double freq, INT chan, double* out) {
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!product_ || !calculator_)
        return Unavailable();
    std::lock_guard product(product_->Lock());
    return calculator_->CalcPoint(inputlevel, freq, chan, out);
}

HRESULT Graph::CalcPointByFreqIndex(double inputlevel, LONG freqindex, INT chan, double* out) {
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!product_ || !calculator_)
        return Unavailable();
    std::lock_guard product(product_->Lock());
    return calculator_->CalcPointByFreqIndex(inputlevel, static_cast<int>(freqindex), chan, out);
}

// Must run before the graph is of use, as it sets the names, the key lists and the calculator.
// Number 0 is the system graph and any other number the crossover graph.
HRESULT Graph::Attach(ICore* core, TalvorProduct* product, bool acoustic,
                      std::unique_ptr<GraphCalculator> calculator) {
    std::lock_guard lock(mutex_);
    product_ = product;
    calculator_ = std::move(calculator);
    const bool system = number_ == 0;
    name_ = com::Bstr(system ? "System" : "CrossoverFreq");
    title_ = com::Bstr(system ? "System Graph" : "Crossover Frequency");
    if (HRESULT hr = core->CreateValueList(keyFrequencies_.put()); FAILED(hr))
        return hr;
    if (HRESULT hr = core->CreateValueList(keyInputLevels_.put()); FAILED(hr))
        return hr;
    std::vector<double> levels;
    // Acoustic graphs use positive key levels and the others negative ones; the crossover graph
    // has a single level, 50 or -80.
    if (system)
        levels = acoustic ? std::vector<double>{40, 60, 80, 100}
                          : std::vector<double>{-90, -70, -50, -30};
    else
        levels = {acoustic ? 50.0 : -80.0};
    for (double level : levels)
        if (HRESULT hr = keyInputLevels_->Add(level); FAILED(hr))
            return hr;
    // Two channels: the framework's key frequencies of a two-channel product.
    for (double f : {500.0, 4000.0})
        if (HRESULT hr = keyFrequencies_->Add(f); FAILED(hr))
            return hr;
    return S_OK;
}

// Taking the mutex makes this wait for a calculation in progress, so the product pointer isn't
// cleared under it. Names and key lists still answer afterwards.
void Graph::Detach() {
    std::lock_guard lock(mutex_);
    calculator_.reset();
    product_ = nullptr;
}

} // namespace talvor
