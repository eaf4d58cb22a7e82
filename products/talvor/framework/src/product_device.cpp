// The Talvor members that load the base configuration, read the trimmers and work the device
// lock and the low-battery tones.
#include "product.h"

#include "com/errorinfo.h"

namespace talvor {

HRESULT TalvorProduct::ProgramBaseConfig(IProgrammer2*, EarConstants, VARIANT_BOOL) {
    return NoAlgorithmLayer();
}

HRESULT TalvorProduct::IsLocked(VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *out = VARIANT_FALSE;
    return S_OK;
}

// The key is a configuration flag, not access control: its text is not checked.
HRESULT TalvorProduct::SetKey(IProgrammer2*, EarConstants, BSTR) {
    std::lock_guard lock(mutex_);
    hasKey_ = true;
    return S_OK;
}
HRESULT TalvorProduct::UnlockDevice(IProgrammer2*, EarConstants, BSTR) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::HasKey(VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *out = hasKey_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
HRESULT TalvorProduct::ReadTrimmerLevels(IProgrammer2*, EarConstants, LONG, INT*, LONG*) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::ReadTrimmerLevelsSafe(IProgrammer2*, EarConstants, LONG, SAFEARRAY**) {
    return NoAlgorithmLayer();
}

HRESULT TalvorProduct::BurnMemSpecificLUT(IProgrammer2*, EarConstants, SHORT, VARIANT_BOOL) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::VBatEnable(IProgrammer2*, EarConstants, VARIANT_BOOL) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::IsVBatEnabled(IProgrammer2*, EarConstants, VARIANT_BOOL*) {
    return NoAlgorithmLayer();
}
HRESULT TalvorProduct::VBatIDExists(VARIANT_BOOL* out) {
    bool found = false;
    for (const auto& e : def_.configuration.ids)
        found = found || e.id == 1002;
    return Number(found ? VARIANT_TRUE : VARIANT_FALSE, out);
}
HRESULT TalvorProduct::ConfiguredWithLibID(LONG* out) {
    std::lock_guard lock(mutex_);
    return Number(configuredLibId_, out);
}
HRESULT TalvorProduct::ConfiguredWithProdID(LONG* out) {
    std::lock_guard lock(mutex_);
    return Number(configuredProdId_, out);
}
HRESULT TalvorProduct::ConfiguredWithManID(LONG* out) {
    std::lock_guard lock(mutex_);
    return Number(configuredManId_, out);
}
HRESULT TalvorProduct::SetConfiguredWithParams(LONG libid, LONG prodid, LONG mid) {
    std::lock_guard lock(mutex_);
    configuredLibId_ = libid;
    configuredProdId_ = prodid;
    configuredManId_ = mid;
    return S_OK;
}

} // namespace talvor
