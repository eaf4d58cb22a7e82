// SAFEARRAY: the automation array, a block of typed elements with bounds per dimension.
//
// The system passes one-dimensional arrays (bytes, doubles, longs, texts, values);
// SafeArrayCreate still makes arrays of more dimensions so that a method can refuse them
// ("The array must be one-dimensional.").
//
// Semantics callers rely on:
// - Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
//   VT_UI8, VT_R4, VT_R8, VT_DATE, VT_BOOL, VT_ERROR, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
//   VT_DISPATCH. The array owns its BSTR, VARIANT and interface elements: new elements
//   are zero (null, VT_EMPTY), and destroy, redim and put free what they replace.
// - Dimensions are numbered from 1 in the order given to SafeArrayCreate; rgIndices[i]
//   indexes dimension i + 1, and the first dimension varies fastest in memory.
// - AccessData / Lock count locks; a locked array cannot be destroyed or resized
//   (DISP_E_ARRAYISLOCKED), so a pointer into it stays valid until UnaccessData.
// - GetElement hands out a copy (a new BSTR, a copied VARIANT, a new reference) into
//   storage the caller owns and which is overwritten without being freed. PutElement
//   copies what it is given: for VT_BSTR, VT_UNKNOWN and VT_DISPATCH, pv is the BSTR or
//   the interface pointer itself; for every other type it points at the value.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "com/types.h"
#include "com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    VARTYPE vt; // the element type
    void* pvData;
    // cDims entries (the block is allocated with room for all of them).
    SAFEARRAYBOUND rgsabound[1];
};

// A new array with cDims dimensions, zeroed elements; null for an element type that is
// not supported, cDims 0, a null rgsabound, a size that overflows, or no memory.
PLATFORM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
PLATFORM_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the array and its elements; null is allowed. DISP_E_ARRAYISLOCKED when locked.
PLATFORM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
PLATFORM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
PLATFORM_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
PLATFORM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* vt);
// Bounds of dimension nDim (1-based): DISP_E_BADINDEX for a dimension the array lacks.
PLATFORM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
PLATFORM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
PLATFORM_API HRESULT SafeArrayLock(SAFEARRAY* psa);
// E_UNEXPECTED when the array is not locked.
PLATFORM_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and gives its element block.
PLATFORM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
PLATFORM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// DISP_E_BADINDEX for an index outside the bounds.
PLATFORM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
PLATFORM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
// The address of an element (no copy, no lock).
PLATFORM_API HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppv);
// A deep copy (null copies to null).
PLATFORM_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// New bounds for the last dimension: elements past the new end are freed, new ones are
// zero; the others keep their values.
PLATFORM_API HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);

namespace com {

// An owned array, destroyed when it goes.
class SafeArray {
public:
    SafeArray() = default;
    explicit SafeArray(SAFEARRAY* owned) : sa_(owned) {}
    SafeArray(SafeArray&& o) noexcept : sa_(std::exchange(o.sa_, nullptr)) {}
    SafeArray& operator=(SafeArray&& o) noexcept {
        if (this != &o) {
            reset();
            sa_ = std::exchange(o.sa_, nullptr);
        }
        return *this;
    }
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    ~SafeArray() { reset(); }

    SAFEARRAY* get() const { return sa_; }
    SAFEARRAY* Detach() { return std::exchange(sa_, nullptr); }
    SAFEARRAY** put() {
        reset();
        return &sa_;
    }
    void reset() { SafeArrayDestroy(std::exchange(sa_, nullptr)); }
    explicit operator bool() const { return sa_ != nullptr; }

private:
    SAFEARRAY* sa_ = nullptr;
};

// The array forms of methods that take or return plain numbers ("...Safe" members).
//
// ReadArrayIn reads the first n elements (all when n < 0) of an array passed in, starting
// at its first element whatever its lower bound:
//   S_FALSE and nothing read for a null array;
//   0x800A0005 "The array must be one-dimensional." for more dimensions;
//   0x800A0005 "The array must be as large as specified." for n above the element count;
//   DISP_E_TYPEMISMATCH (no text) when the element type is not the one the method takes.
// WriteArrayOut makes a one-dimensional array with lower bound 0 of the values and hands
// it out: out must point to a null array reference, else 0x800A0005 (also for a null
// out); E_OUTOFMEMORY when the array cannot be made.
PLATFORM_API HRESULT ReadArrayIn(SAFEARRAY* sa, LONG n, std::vector<uint8_t>& out);
PLATFORM_API HRESULT ReadArrayIn(SAFEARRAY* sa, LONG n, std::vector<double>& out);
PLATFORM_API HRESULT ReadArrayIn(SAFEARRAY* sa, LONG n, std::vector<LONG>& out);
PLATFORM_API HRESULT WriteArrayOut(std::span<const uint8_t> values, SAFEARRAY** out);
PLATFORM_API HRESULT WriteArrayOut(std::span<const double> values, SAFEARRAY** out);
PLATFORM_API HRESULT WriteArrayOut(std::span<const LONG> values, SAFEARRAY** out);

} // namespace com
