// The wrapper of the device-support core: it holds no core until the first use, then creates
// the `Brovik.Core2` object by its class id and keeps it until the wrapper goes.
#pragma once

#include "brovik/core.h"
#include "com/unknown.h"

namespace corvane {

class TCore2 {
public:
    TCore2() = default;
    TCore2(const TCore2&) = delete;
    TCore2& operator=(const TCore2&) = delete;

    // The core, created on first use; S_OK or the creation's failure (with its error object).
    HRESULT Core(ComPtr<ICore2>& out);
    bool Created() const { return static_cast<bool>(core_); }

private:
    ComPtr<ICore2> core_;
};

} // namespace corvane
