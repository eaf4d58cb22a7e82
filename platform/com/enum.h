// IEnumVARIANT, the enumerator every `_NewEnum` returns, and its two implementations.
//
// Semantics callers rely on (both implementations):
// - Next(n, out, fetched) delivers up to n items from the current position into out[0..].
//   A null out, or a null fetched with n other than 1, gives E_POINTER. fetched (when
//   given) receives the number delivered; the result is S_OK when n items were delivered,
//   S_FALSE when fewer. If an item cannot be copied, the items this call already
//   delivered are cleared, fetched is set to 0, the position stays, and that failure is
//   returned. Slots past the delivered items are not touched.
// - Skip(n) moves n items on: S_FALSE when fewer than n were left (the position is then
//   the end), else S_OK; Skip(0) gives S_OK.
// - Reset goes back to the first item; Clone makes a new enumerator over the same items at
//   the same position.
//
// CollectionEnum walks a live, copying collection: it holds a counted reference to the
// collection and asks it for its current count and items, so it sees changes made after
// it was created (a collection shrunk under it simply ends early).
//
// SnapshotEnum walks its own copy of values taken when it was made (the fixed lists):
// clones share that copy. Its Skip also answers S_FALSE when it lands exactly on the end
// (so Skip(0) at the end, or on an empty list, gives S_FALSE too).
#pragma once

#include <concepts>
#include <memory>
#include <utility>
#include <vector>

#include "com/object.h"
#include "com/variant.h"

struct IEnumVARIANT : IUnknown {
    static constexpr IID iid = MakeGuid("{00020404-0000-0000-C000-000000000046}");
    using base_interface = IUnknown;
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

protected:
    ~IEnumVARIANT() = default;
};

namespace com {

// A collection item as a VARIANT: VT_DISPATCH when the object answers IDispatch, else
// VT_UNKNOWN (a new reference either way; a null object gives VT_DISPATCH null).
inline HRESULT ObjectToVariant(IUnknown* object, VARIANT* out) {
    if (!out)
        return E_POINTER;
    VariantInit(out);
    out->vt = VT_DISPATCH;
    out->pdispVal = nullptr;
    if (!object)
        return S_OK;
    void* p = nullptr;
    if (SUCCEEDED(object->QueryInterface(IDispatch::iid, &p))) {
        out->pdispVal = static_cast<IDispatch*>(p);
        return S_OK;
    }
    object->AddRef();
    out->vt = VT_UNKNOWN;
    out->punkVal = object;
    return S_OK;
}

// A text item as a new VT_BSTR copy (E_OUTOFMEMORY when it cannot be made).
inline HRESULT TextToVariant(std::u16string_view text, VARIANT* out) {
    if (!out)
        return E_POINTER;
    VariantInit(out);
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b)
        return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
}

namespace detail {

// A slot of Next before an item is copied into it, and undoing a delivered item when a later
// one fails: a VARIANT starts empty and is cleared; plain values need neither.
inline void InitSlot(VARIANT* v) {
    VariantInit(v);
}
inline void ClearSlot(VARIANT* v) {
    VariantClear(v);
}
template <class T>
void InitSlot(T*) {}
template <class T>
void ClearSlot(T*) {}

// The position logic shared by the enumerators, of VARIANTs here and of other elements
// (GUIDs, records) elsewhere.
class EnumCursor {
public:
    explicit EnumCursor(ULONG pos = 0) : pos_(pos) {}
    ULONG Position() const { return pos_; }

    // copy(i, out) fills out (a VARIANT: VT_EMPTY) with item i.
    template <class T, class Copy>
    HRESULT Next(ULONG count, ULONG celt, T* out, ULONG* fetched, Copy&& copy) {
        if (!out || (!fetched && celt != 1))
            return E_POINTER;
        const ULONG left = pos_ < count ? count - pos_ : 0;
        const ULONG n = celt < left ? celt : left;
        for (ULONG i = 0; i < n; ++i) {
            InitSlot(&out[i]);
            const HRESULT hr = copy(pos_ + i, &out[i]);
            if (FAILED(hr)) {
                for (ULONG j = 0; j <= i; ++j)
                    ClearSlot(&out[j]);
                if (fetched)
                    *fetched = 0;
                return hr;
            }
        }
        pos_ += n;
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG count, ULONG celt, bool endIsShort) {
        const ULONG left = pos_ < count ? count - pos_ : 0;
        if (celt > left) {
            pos_ = count;
            return S_FALSE;
        }
        pos_ += celt;
        return endIsShort && pos_ >= count ? S_FALSE : S_OK;
    }

    void Reset() { pos_ = 0; }

private:
    ULONG pos_;
};

} // namespace detail

// What a copying collection offers its enumerator: its current number of items and a copy
// of one of them into a VT_EMPTY VARIANT (with ObjectToVariant, TextToVariant or a plain
// value), plus the reference counting of a component object.
template <class C>
concept EnumerableCollection = requires(C& c, ULONG i, VARIANT* v) {
    { c.EnumCount() } -> std::convertible_to<ULONG>;
    { c.EnumItem(i, v) } -> std::same_as<HRESULT>;
    c.AddRef();
    c.Release();
};

template <EnumerableCollection C>
class CollectionEnum : public ComObject<CollectionEnum<C>, IEnumVARIANT> {
public:
    CollectionEnum(C* collection, ULONG pos) : collection_(collection), cursor_(pos) {}

    // A new enumerator over collection at its first item (for `_NewEnum`).
    static HRESULT New(C* collection, IUnknown** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!collection)
            return E_INVALIDARG;
        ComPtr<CollectionEnum> e;
        const HRESULT hr = CollectionEnum::Create(e, collection, ULONG{0});
        if (SUCCEEDED(hr))
            *out = static_cast<IUnknown*>(static_cast<IEnumVARIANT*>(e.Detach()));
        return hr;
    }

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        return cursor_.Next(static_cast<ULONG>(collection_->EnumCount()), celt, rgVar, pCeltFetched,
                            [this](ULONG i, VARIANT* v) { return collection_->EnumItem(i, v); });
    }
    HRESULT Skip(ULONG celt) override {
        return cursor_.Skip(static_cast<ULONG>(collection_->EnumCount()), celt, false);
    }
    HRESULT Reset() override {
        cursor_.Reset();
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<CollectionEnum> e;
        const HRESULT hr = CollectionEnum::Create(e, collection_.get(), cursor_.Position());
        if (SUCCEEDED(hr))
            *out = e.Detach();
        return hr;
    }

private:
    ComPtr<C> collection_;
    detail::EnumCursor cursor_;
};

// An enumerator for `_NewEnum` of a copying collection.
template <EnumerableCollection C>
HRESULT NewCollectionEnum(C* collection, IUnknown** out) {
    return CollectionEnum<C>::New(collection, out);
}

class SnapshotEnum : public ComObject<SnapshotEnum, IEnumVARIANT> {
public:
    using Values = std::vector<Variant>;

    SnapshotEnum(std::shared_ptr<const Values> values, ULONG pos, bool endIsShort)
        : values_(std::move(values)), cursor_(pos), endIsShort_(endIsShort) {}

    // A new enumerator over values at the first item. endIsShort selects the fixed-list
    // rule for Skip (S_FALSE also when landing exactly on the end).
    static HRESULT New(Values values, IUnknown** out, bool endIsShort = true) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guarded([&] {
            ComPtr<SnapshotEnum> e;
            const HRESULT hr =
                Create(e, std::make_shared<const Values>(std::move(values)), ULONG{0}, endIsShort);
            if (SUCCEEDED(hr))
                *out = static_cast<IEnumVARIANT*>(e.Detach());
            return hr;
        });
    }

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        return cursor_.Next(Count(), celt, rgVar, pCeltFetched,
                            [this](ULONG i, VARIANT* v) { return VariantCopy(v, &(*values_)[i]); });
    }
    HRESULT Skip(ULONG celt) override { return cursor_.Skip(Count(), celt, endIsShort_); }
    HRESULT Reset() override {
        cursor_.Reset();
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<SnapshotEnum> e;
        const HRESULT hr = Create(e, values_, cursor_.Position(), endIsShort_);
        if (SUCCEEDED(hr))
            *out = e.Detach();
        return hr;
    }

private:
    ULONG Count() const { return static_cast<ULONG>(values_->size()); }

    std::shared_ptr<const Values> values_;
    detail::EnumCursor cursor_;
    bool endIsShort_;
};

} // namespace com
