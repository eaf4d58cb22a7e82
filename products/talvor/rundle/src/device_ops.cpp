// Placeholder: the configuration, trimmer, lock and low-battery operations are not written yet.
#include "rundle/rundle.h"

namespace rundle {

HRESULT Rundle::ReadTrimmerLevels(IProgrammer2*, EarConstants, LONG, INT*, LONG*) {
    return E_NOTIMPL;
}
HRESULT Rundle::ApplyConfiguration(const ProductConfiguration&, bool) {
    return E_NOTIMPL;
}
HRESULT Rundle::UnlockDevice(IProgrammer2*, EarConstants) {
    return E_NOTIMPL;
}
HRESULT Rundle::VBatEnable(IProgrammer2*, EarConstants, bool, const ProductConfiguration&) {
    return E_NOTIMPL;
}
HRESULT Rundle::IsVBatEnabled(IProgrammer2*, EarConstants, bool*) {
    return E_NOTIMPL;
}
bool Rundle::VBatIDExists(const ProductConfiguration& cfg) {
    for (const auto& e : cfg.ids)
        if (e.id == 1002)
            return true;
    return false;
}
LONG Rundle::ConfiguredLibrary() const {
    return static_cast<LONG>(own_.Unsigned(fields::kConfiguredLibrary));
}
LONG Rundle::ConfiguredProduct() const {
    return static_cast<LONG>(own_.Unsigned(fields::kConfiguredProduct));
}
LONG Rundle::ConfiguredMaker() const {
    return static_cast<LONG>(own_.Unsigned(fields::kConfiguredMaker));
}
void Rundle::SetConfiguredWith(LONG library, LONG product, LONG maker) {
    own_.SetUnsigned(fields::kConfiguredLibrary, static_cast<std::uint64_t>(library));
    own_.SetUnsigned(fields::kConfiguredProduct, static_cast<std::uint64_t>(product));
    own_.SetUnsigned(fields::kConfiguredMaker, static_cast<std::uint64_t>(maker));
}

} // namespace rundle
