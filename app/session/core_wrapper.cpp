/*
 * Creates the core object on demand and hands out references to that same one; after a failed
 * creation the next call tries again.
 */
#include "core_wrapper.h"

#include "com/activation/activation.h"

namespace corvane {

HRESULT TCore2::Core(ComPtr<ICore2>& out) {
    if (!core_) {
        const HRESULT hr = com::CreateInstance(CLSID_Core2, core_, CLSCTX_INPROC_SERVER);
        if (FAILED(hr)) {
            core_.reset();
            out.reset();
            return hr;
        }
    }
    out = core_;
    return S_OK;
}

} // namespace corvane
