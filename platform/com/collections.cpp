#include "com/collections.h"

#include <cmath>

namespace com {

namespace {

// A float index truncated toward zero; values beyond any position map past the end.
uint64_t PositionOf(double d) {
    if (std::isnan(d))
        return UINT64_MAX;
    const double t = std::trunc(d);
    if (t < 0)
        return UINT64_MAX; // negative: out of range like any negative number
    if (t >= 4294967296.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(t);
}

// A signed integer index compared as unsigned (so -1 is far out of range).
uint64_t PositionOf(int64_t i) {
    return i < 0 ? UINT64_MAX : static_cast<uint64_t>(i);
}

} // namespace

HRESULT ReadItemIndex(const VARIANT* index, ItemIndex& out) {
    if (!index)
        return E_POINTER;
    const bool byref = (index->vt & VT_BYREF) != 0;
    if (byref && !index->byref) {
        ClearErrorInfo();
        return E_POINTER;
    }
    switch (index->vt & ~VT_BYREF) {
    case VT_I2:
        out.key = PositionOf(int64_t{byref ? *index->piVal : index->iVal});
        return S_OK;
    case VT_I4:
        out.key = PositionOf(int64_t{byref ? *index->plVal : index->lVal});
        return S_OK;
    case VT_R4:
        out.key = PositionOf(double{byref ? *index->pfltVal : index->fltVal});
        return S_OK;
    case VT_R8:
        out.key = PositionOf(byref ? *index->pdblVal : index->dblVal);
        return S_OK;
    case VT_BSTR: {
        const BSTR b = byref ? *index->pbstrVal : index->bstrVal;
        if (!b)
            return ReportError(E_FAIL, kInvalidStringIndex);
        out.key = BstrView(b);
        return S_OK;
    }
    default:
        ClearErrorInfo();
        return CTL_E_ILLEGALFUNCTIONCALL;
    }
}

HRESULT CheckListIndex(LONG index, size_t count) {
    if (index < 0 || static_cast<size_t>(index) >= count)
        return ReportError(E_FAIL, kIndexOutOfBounds);
    return S_OK;
}

} // namespace com
