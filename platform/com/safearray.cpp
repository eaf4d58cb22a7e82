/*
 * Keeps typed multi-dimensional arrays in two heap blocks, a descriptor with its bounds and a
 * zeroed element block. Creation checks sizes and bounds once, and later calls rely on that when
 * they multiply counts or turn indices into offsets. The element type stored in the descriptor
 * decides whether an element is copied as bytes, duplicated, reference counted or freed. The lock
 * count is shared state: while it is above zero, destroy and redim refuse to run, so each lock
 * needs its unlock. The com functions at the end move whole one-dimensional arrays to and from
 * vectors and spans.
 */
#include "com/safearray.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/errorinfo.h"

namespace {

// Zero marks an unsupported type. SafeArrayCreate refuses it, so cbElements is never zero in an
// array made here and Redim can divide by it.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

// The flags only describe the array: freeing and copying here go by sa->vt, so a new owning type
// also needs a case in FreeElements, CopyElementOut, Owns and SafeArrayPutElement.
USHORT Features(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR:
        return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
        return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
        return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
        return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
        return FADF_HAVEVARTYPE;
    }
}

// True for types whose elements hold something to free or release. SafeArrayCopy must duplicate
// these one by one, since a byte copy would leave two arrays owning the same string or reference.
bool Owns(VARTYPE vt) {
    return vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT;
}

// Read through a plain pointer: the descriptor is allocated with room for cDims bounds.
SAFEARRAYBOUND* Bounds(SAFEARRAY* sa) {
    return sa->rgsabound;
}

// SAFEARRAY already contains one bound, so the size is counted from the start of rgsabound: three
// dimensions need that offset plus three bounds. The result is never below sizeof(SAFEARRAY),
// which also covers any trailing padding.
size_t DescriptorSize(UINT dims) {
    const size_t n = offsetof(SAFEARRAY, rgsabound) + size_t{dims} * sizeof(SAFEARRAYBOUND);
    return n < sizeof(SAFEARRAY) ? sizeof(SAFEARRAY) : n;
}

// The number of elements into total; false when it overflows.
bool TotalElements(UINT dims, const SAFEARRAYBOUND* b, size_t& total) {
    total = 1;
    for (UINT i = 0; i < dims; ++i) {
        // Dividing first keeps the test itself from wrapping. A zero count is skipped to avoid
        // dividing by zero; it makes the total 0, which then stays 0.
        if (b[i].cElements != 0 && total > std::numeric_limits<size_t>::max() / b[i].cElements)
            return false;
        total *= b[i].cElements;
    }
    return true;
}

// The result of TotalElements can be ignored because creation and redim have already refused
// bounds whose product overflows.
size_t ElementCount(SAFEARRAY* sa) {
    size_t total = 0;
    TotalElements(sa->cDims, Bounds(sa), total);
    return total;
}

// Here i is a flat position in memory order, not an index counted from a lower bound; Offset does
// that conversion.
char* ElementAt(SAFEARRAY* sa, size_t i) {
    return static_cast<char*>(sa->pvData) + i * sa->cbElements;
}

// Releases the half-open range from..to of flat positions. The caller must still have the old
// block in place, since each element is read before it is freed.
void FreeElements(SAFEARRAY* sa, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        char* e = ElementAt(sa, i);
        switch (sa->vt) {
        case VT_BSTR: {
            BSTR b;
            std::memcpy(&b, e, sizeof b);
            SysFreeString(b);
            break;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p;
            std::memcpy(&p, e, sizeof p);
            if (p)
                p->Release();
            break;
        }
        case VT_VARIANT:
            VariantClear(reinterpret_cast<VARIANT*>(e));
            break;
        // All elements share one type, so the first one of a plain type ends the whole loop.
        default:
            return;
        }
        // A zeroed slot holds no pointer any more, so releasing it again would do nothing.
        std::memset(e, 0, sa->cbElements);
    }
}

// Turns one index per dimension into a flat position. With counts 3 and 4 and lower bounds 0 and
// 1, indices {2, 3} give 2 * 1 + (3 - 1) * 3 = 8 of 12 elements. idx must hold cDims entries; the
// length cannot be checked here.
HRESULT Offset(SAFEARRAY* sa, const LONG* idx, size_t& offset) {
    if (!idx)
        return E_INVALIDARG;
    size_t stride = 1;
    offset = 0;
    const SAFEARRAYBOUND* b = Bounds(sa);
    for (UINT d = 0; d < sa->cDims; ++d) {
        // The subtraction needs 64 bits: index 2147483647 with lower bound -1 gives 2147483648,
        // which does not fit a LONG.
        const int64_t i = int64_t{idx[d]} - b[d].lLbound;
        if (i < 0 || i >= int64_t{b[d].cElements})
            return DISP_E_BADINDEX;
        offset += static_cast<size_t>(i) * stride;
        stride *= b[d].cElements;
    }
    return S_OK;
}

// Copies element e into the uninitialised storage out (a new BSTR, VARIANT, reference).
HRESULT CopyElementOut(VARTYPE vt, const char* e, void* out, ULONG size) {
    switch (vt) {
    case VT_BSTR: {
        BSTR b;
        std::memcpy(&b, e, sizeof b);
        BSTR copy = com::CopyBstr(b);
        // A null string copies to null and succeeds; only a null copy of a non-null string means
        // that memory ran out. Nothing has been written to out at that point.
        if (b && !copy)
            return E_OUTOFMEMORY;
        std::memcpy(out, &copy, sizeof copy);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* p;
        std::memcpy(&p, e, sizeof p);
        if (p)
            p->AddRef();
        std::memcpy(out, &p, sizeof p);
        return S_OK;
    }
    case VT_VARIANT: {
        auto* v = static_cast<VARIANT*>(out);
        // VariantCopy clears its destination first, so leftover bytes in out would be taken for a
        // value to free.
        VariantInit(v);
        return VariantCopy(v, reinterpret_cast<const VARIANT*>(e));
    }
    default:
        std::memcpy(out, e, size);
        return S_OK;
    }
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
    const ULONG size = ElementSize(vt);
    // The limit of 0xFFFF exists because cDims is stored in a USHORT; a larger count would be cut
    // short and disagree with the bounds.
    if (size == 0 || cDims == 0 || cDims > 0xFFFF || !rgsabound)
        return nullptr;
    size_t total = 0;
    if (!TotalElements(cDims, rgsabound, total) ||
        total > std::numeric_limits<size_t>::max() / size)
        return nullptr;
    // With lower bound 1, a count of 2147483647 ends exactly at the largest LONG and passes; with
    // lower bound 2 it is refused. SafeArrayGetUBound relies on this when it narrows its result.
    for (UINT i = 0; i < cDims; ++i) {
        // The upper bound must be representable as a LONG.
        if (int64_t{rgsabound[i].lLbound} + rgsabound[i].cElements - 1 >
            std::numeric_limits<LONG>::max())
            return nullptr;
    }
    auto* sa = static_cast<SAFEARRAY*>(std::malloc(DescriptorSize(cDims)));
    if (!sa)
        return nullptr;
    // At least one byte, so that the data pointer of an empty array is valid too.
    const size_t bytes = total * size;
    // Zeroed slots matter for more than tidy values: destroy and put release whatever a slot
    // holds, including one that was never filled.
    sa->pvData = std::calloc(bytes ? bytes : 1, 1);
    if (!sa->pvData) {
        std::free(sa);
        return nullptr;
    }
    sa->cDims = static_cast<USHORT>(cDims);
    sa->fFeatures = Features(vt);
    sa->cbElements = size;
    sa->cLocks = 0;
    sa->vt = vt;
    std::memcpy(Bounds(sa), rgsabound, cDims * sizeof(SAFEARRAYBOUND));
    return sa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    const SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    // The refusal leaves the array whole, so the caller still owns it and must destroy it again
    // after unlocking.
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    FreeElements(psa, 0, ElementCount(psa));
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt) {
    if (!psa || !vt)
        return E_INVALIDARG;
    *vt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = Bounds(psa)[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    // Lower bound 1 with 3 elements gives 3; with 0 elements it gives 0.
    const SAFEARRAYBOUND& b = Bounds(psa)[nDim - 1];
    // An empty dimension has its upper bound just below the lower one.
    *plUbound = static_cast<LONG>(int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // Wrapping round to zero would make a locked array look unlocked.
    if (psa->cLocks == std::numeric_limits<ULONG>::max())
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // Going below zero would wrap to the largest count and leave the array locked.
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// On success the caller owes one SafeArrayUnaccessData, which is a plain unlock.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

// A later redim may move or free the element, so a caller that keeps the pointer should hold a
// lock.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppv) {
    if (!psa || !ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    size_t off = 0;
    const HRESULT hr = Offset(psa, rgIndices, off);
    if (SUCCEEDED(hr))
        *ppv = ElementAt(psa, off);
    return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (!psa || !pv)
        return E_INVALIDARG;
    size_t off = 0;
    const HRESULT hr = Offset(psa, rgIndices, off);
    if (FAILED(hr))
        return hr;
    return CopyElementOut(psa->vt, ElementAt(psa, off), pv, psa->cbElements);
}

// Works on a locked array too, since replacing an element does not move the block.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
    if (!psa)
        return E_INVALIDARG;
    size_t off = 0;
    HRESULT hr = Offset(psa, rgIndices, off);
    if (FAILED(hr))
        return hr;
    char* e = ElementAt(psa, off);
    switch (psa->vt) {
    case VT_BSTR: {
        // pv is the BSTR itself.
        auto b = static_cast<BSTR>(pv);
        // The copy is made before the old string is freed, so a failure leaves the element
        // unchanged and an element's own string can be put back into it.
        BSTR copy = com::CopyBstr(b);
        if (b && !copy)
            return E_OUTOFMEMORY;
        BSTR old;
        std::memcpy(&old, e, sizeof old);
        std::memcpy(e, &copy, sizeof copy);
        SysFreeString(old);
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        // pv is the interface pointer itself.
        auto* p = static_cast<IUnknown*>(pv);
        // Taking the new reference before releasing the old one keeps the object alive when both
        // are the same pointer.
        if (p)
            p->AddRef();
        IUnknown* old;
        std::memcpy(&old, e, sizeof old);
        std::memcpy(e, &p, sizeof p);
        if (old)
            old->Release();
        return S_OK;
    }
    case VT_VARIANT:
        if (!pv)
            return E_INVALIDARG;
        return VariantCopy(reinterpret_cast<VARIANT*>(e), static_cast<const VARIANT*>(pv));
    default:
        if (!pv)
            return E_INVALIDARG;
        std::memcpy(e, pv, psa->cbElements);
        return S_OK;
    }
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    SAFEARRAY* copy = SafeArrayCreate(psa->vt, psa->cDims, Bounds(psa));
    if (!copy)
        return E_OUTOFMEMORY;
    const size_t n = ElementCount(psa);
    if (!Owns(psa->vt)) {
        std::memcpy(copy->pvData, psa->pvData, n * psa->cbElements);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const HRESULT hr =
                CopyElementOut(psa->vt, ElementAt(psa, i), ElementAt(copy, i), psa->cbElements);
            // Slots not reached yet are still zero from creation, so destroying the partial copy
            // frees just what was copied.
            if (FAILED(hr)) {
                SafeArrayDestroy(copy);
                return hr;
            }
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

// Resizes in place, relying on the last dimension being the outermost in memory. Going from 3 x 4
// to 3 x 2 gives inner 3, so the total drops from 12 to 6 and flat positions 6 to 11 are freed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
    if (!psa || !psaboundNew)
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    if (int64_t{psaboundNew->lLbound} + psaboundNew->cElements - 1 >
        std::numeric_limits<LONG>::max())
        return E_INVALIDARG;
    SAFEARRAYBOUND* b = Bounds(psa);
    const UINT last = psa->cDims - 1u;
    const size_t oldTotal = ElementCount(psa);
    // The last dimension varies slowest: resizing it grows or cuts the tail of the block.
    size_t inner = 1;
    for (UINT d = 0; d < last; ++d)
        inner *= b[d].cElements;
    // Two divisions stand in for inner * count * size, which could wrap before being compared.
    if (psaboundNew->cElements != 0 &&
        inner > std::numeric_limits<size_t>::max() / psaboundNew->cElements / psa->cbElements)
        return E_OUTOFMEMORY;
    const size_t newTotal = inner * psaboundNew->cElements;
    const size_t newBytes = newTotal * psa->cbElements;
    if (newTotal > oldTotal) {
        // When this fails, the old block is still valid and still held by psa, and the bounds have
        // not changed.
        void* grown = std::realloc(psa->pvData, newBytes);
        if (!grown)
            return E_OUTOFMEMORY;
        // Must come before the memset, because ElementAt computes addresses from pvData.
        psa->pvData = grown;
        std::memset(ElementAt(psa, oldTotal), 0, (newTotal - oldTotal) * psa->cbElements);
    } else if (newTotal < oldTotal) {
        // The tail has to be released before the block shrinks; afterwards its pointers could no
        // longer be read.
        FreeElements(psa, newTotal, oldTotal);
        // Keeping the larger block is fine when the system cannot shrink it.
        if (void* shrunk = std::realloc(psa->pvData, newBytes ? newBytes : 1))
            psa->pvData = shrunk;
    }
    // Written last, so every failure above leaves the old bounds. When the totals are equal, this
    // is the only change, as when just the lower bound moves.
    b[last] = *psaboundNew;
    return S_OK;
}

namespace com {

namespace {

// Copies raw bytes, so typeOk must accept only element types of the same size and layout as T.
// With 5 elements, n = -1 takes 5, n = 3 takes the first 3 and n = 6 is an error.
template <class T>
HRESULT ReadIn(SAFEARRAY* sa, LONG n, std::vector<T>& out, bool (*typeOk)(VARTYPE)) {
    // S_FALSE counts as success for SUCCEEDED, and out keeps its earlier contents, so a caller
    // must test for it to tell null from empty.
    if (!sa)
        return S_FALSE;
    if (sa->cDims != 1)
        return ReportError(CTL_E_ILLEGALFUNCTIONCALL, "The array must be one-dimensional.");
    if (!typeOk(sa->vt)) {
        ClearErrorInfo();
        return DISP_E_TYPEMISMATCH;
    }
    const ULONG count = Bounds(sa)[0].cElements;
    const ULONG take = n < 0 ? count : static_cast<ULONG>(n);
    if (take > count)
        return ReportError(CTL_E_ILLEGALFUNCTIONCALL, "The array must be as large as specified.");
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(sa, &data);
    if (FAILED(hr))
        return hr;
    out.resize(take);
    // An empty vector may have a null data pointer, which must not be passed to memcpy.
    if (take)
        std::memcpy(out.data(), data, take * sizeof(T));
    SafeArrayUnaccessData(sa);
    return S_OK;
}

// The caller must pass a vt whose element size equals sizeof(T), as the values are copied in one
// block.
template <class T>
HRESULT WriteOut(std::span<const T> values, VARTYPE vt, SAFEARRAY** out) {
    // Refusing a reference that is already set keeps the array it points to from being overwritten
    // and lost.
    if (!out || *out) {
        ClearErrorInfo();
        return CTL_E_ILLEGALFUNCTIONCALL;
    }
    // Checked before the cast to ULONG, which could otherwise cut a large size down to a small
    // one.
    if (values.size() > std::numeric_limits<LONG>::max())
        return E_OUTOFMEMORY;
    SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
    if (!sa)
        return E_OUTOFMEMORY;
    if (!values.empty())
        std::memcpy(sa->pvData, values.data(), values.size_bytes());
    *out = sa;
    return S_OK;
}

} // namespace

// Signed bytes are taken over bit for bit, so a VT_I1 element of -1 arrives as 255.
HRESULT ReadArrayIn(SAFEARRAY* sa, LONG n, std::vector<uint8_t>& out) {
    return ReadIn(sa, n, out, [](VARTYPE t) { return t == VT_UI1 || t == VT_I1; });
}
// VT_DATE is refused, although its elements are also 8 bytes wide.
HRESULT ReadArrayIn(SAFEARRAY* sa, LONG n, std::vector<double>& out) {
    return ReadIn(sa, n, out, [](VARTYPE t) { return t == VT_R8; });
}
HRESULT ReadArrayIn(SAFEARRAY* sa, LONG n, std::vector<LONG>& out) {
    return ReadIn(sa, n, out, [](VARTYPE t) { return t == VT_I4 || t == VT_INT; });
}
HRESULT WriteArrayOut(std::span<const uint8_t> values, SAFEARRAY** out) {
    return WriteOut(values, VT_UI1, out);
}
HRESULT WriteArrayOut(std::span<const double> values, SAFEARRAY** out) {
    return WriteOut(values, VT_R8, out);
}
HRESULT WriteArrayOut(std::span<const LONG> values, SAFEARRAY** out) {
    return WriteOut(values, VT_I4, out);
}

} // namespace com
