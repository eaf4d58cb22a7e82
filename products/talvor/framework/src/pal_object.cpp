// The platform layer object: start, pass-through and the checks of the array forms.
#include "talvor/pal_object.h"

#include <algorithm>
#include <vector>

#include "com/errorinfo.h"
#include "com/safearray.h"
#include "talvor/pal.h"

namespace talvor {

// Owns the algorithm layer and forwards device, scratch memory and graph calls to it. Start has to
// succeed first; it builds a new layer on the side and installs it only when each step has worked.
// Forwarded calls go through WithLayer, while the memory map functions answer without a layer. The
// array forms check their arguments, copy between a SAFEARRAY and a vector, and then reach the
// same layer functions as the pointer forms.
HRESULT Pal::NotStarted() const {
    return com::ReportError(E_NOTIMPL, "The algorithm layer of the product is not available. [PAL]",
                            GUID_NULL, progId_);
}

HRESULT Pal::Start(ICore* core) {
    // The old layer goes first, so a failed restart leaves no layer instead of one tied to the
    // previous core.
    layer_.reset();
    auto layer = std::make_unique<rundle::Rundle>(progId_);
    if (HRESULT hr = layer->SetCore(core); FAILED(hr))
        return hr;
    // Page 12 holds the filter descriptors and page 13 the front-end record that
    // CompleteConfiguration writes.
    for (int page : {12, 13})
        if (HRESULT hr = layer->AddScratchPage(page); FAILED(hr))
            return hr;
    layer_ = std::move(layer);
    return S_OK;
}

HRESULT Pal::EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled) {
    return WithLayer([&](rundle::Rundle& l) { return l.EnableToneGenerator(prg, ear, enabled); });
}
HRESULT Pal::ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                                LONG* actual) {
    return WithLayer(
        [&](rundle::Rundle& l) { return l.ReadLevelDetectors(prg, ear, max, data, actual); });
}
HRESULT Pal::ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                    SAFEARRAY** data) {
    // Tested before the device is read, so an array that cannot be filled costs no transfer.
    if (!ArrayOutUsable(data))
        return com::ReportError(DISP_E_BADINDEX_VALUE, "The array out argument is not empty.");
    // A negative size would become a huge count when cast for the vector below.
    if (max < 0)
        return com::ReportError(DISP_E_BADINDEX_VALUE, "The array must be as large as specified.");
    return WithLayer([&](rundle::Rundle& l) {
        // No more than the layer can give, however large the caller's Max.
        const LONG n = std::min(max, rundle::kLevelDetectors);
        std::vector<double> values(static_cast<std::size_t>(n));
        LONG actual = 0;
        if (HRESULT hr = l.ReadLevelDetectors(prg, ear, n, values.data(), &actual); FAILED(hr))
            return hr;
        // The reported count is held between 0 and n before resizing: with n = 4, a count of 6
        // keeps four values and a count of 2 keeps two.
        values.resize(static_cast<std::size_t>(std::clamp<LONG>(actual, 0, n)));
        return com::WriteArrayOut(std::span<const double>(values), data);
    });
}
HRESULT Pal::InitScratch(LONG length) {
    return WithLayer([&](rundle::Rundle& l) { return l.InitScratch(length); });
}
HRESULT Pal::ScratchArrayToMemory(LONG n, const unsigned char* data, IMemory** out) {
    // The layer takes the data before the length, the reverse of this method's own order.
    return WithLayer([&](rundle::Rundle& l) { return l.ScratchArrayToMemory(data, n, out); });
}
HRESULT Pal::MemoryToScratchArray(IMemory* mem, LONG max, unsigned char* data, LONG* actual) {
    return WithLayer(
        [&](rundle::Rundle& l) { return l.MemoryToScratchArray(mem, max, data, actual); });
}
HRESULT Pal::ScratchArrayToMemorySafe(SAFEARRAY* data, LONG n, IMemory** out) {
    std::vector<std::uint8_t> bytes;
    if (HRESULT hr = com::ReadArrayIn(data, n, bytes); FAILED(hr))
        return hr;
    // The length passed on is the number of bytes actually copied, not the caller's n.
    return ScratchArrayToMemory(static_cast<LONG>(bytes.size()), bytes.data(), out);
}
HRESULT Pal::MemoryToScratchArraySafe(IMemory* mem, LONG max, SAFEARRAY** data) {
    if (!ArrayOutUsable(data))
        return com::ReportError(DISP_E_BADINDEX_VALUE, "The array out argument is not empty.");
    if (max < 0)
        return com::ReportError(DISP_E_BADINDEX_VALUE, "The array must be as large as specified.");
    return WithLayer([&](rundle::Rundle& l) {
        // The buffer is limited to the user scratch size, so a very large max does not cause an
        // equally large allocation.
        const LONG n = std::min(max, rundle::kUserScratchBytes);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        LONG actual = 0;
        if (HRESULT hr = l.MemoryToScratchArray(mem, n, bytes.data(), &actual); FAILED(hr))
            return hr;
        bytes.resize(static_cast<std::size_t>(std::clamp<LONG>(actual, 0, n)));
        return com::WriteArrayOut(std::span<const std::uint8_t>(bytes), data);
    });
}
HRESULT Pal::ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) {
    return WithLayer([&](rundle::Rundle& l) { return l.ReadVCLevel(prg, ear, value); });
}
HRESULT Pal::SetGraphFrequencies(LONG n, const double* data) {
    return WithLayer([&](rundle::Rundle& l) { return l.SetGraphFrequencies(n, data); });
}
HRESULT Pal::SetGraphFrequenciesSafe(SAFEARRAY* data, LONG n) {
    std::vector<double> values;
    if (HRESULT hr = com::ReadArrayIn(data, n, values); FAILED(hr))
        return hr;
    // As with the scratch bytes, the count comes from the values that were read in.
    return SetGraphFrequencies(static_cast<LONG>(values.size()), values.data());
}
// Kept for callers of the newer platform; these products have nothing to report or change.
HRESULT Pal::GetMemoryMapCompatibility(INT* value) {
    // A null pointer is tolerated here and still gives success.
    if (value)
        *value = 0;
    return S_OK;
}
HRESULT Pal::PutMemoryMapCompatibility(INT) {
    return S_OK;
}
HRESULT Pal::GetSourceInputType(InputTypeConstants* type) {
    if (!type)
        return E_POINTER;
    // Without a layer the caller's type is left unwritten.
    return WithLayer([&](rundle::Rundle& l) {
        *type = l.GetSourceType();
        return S_OK;
    });
}
HRESULT Pal::PutSourceInputType(InputTypeConstants type) {
    return WithLayer([&](rundle::Rundle& l) {
        // The type is set first, so a refused type leaves the calibration setting alone. Each
        // accepted type switches calibration on; if that second step fails, the new type
        // nevertheless stays set.
        if (HRESULT hr = l.SetSourceType(type); FAILED(hr))
            return hr;
        return l.SetUseCalibration(true);
    });
}

} // namespace talvor
