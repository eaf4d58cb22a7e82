// The core's data objects as the core's factories and the objects themselves make them.
// Each factory returns S_OK with a new object owned by the caller, or the failure
// (E_OUTOFMEMORY when it cannot be made).
#pragma once

#include <utility>
#include <vector>

#include "brovik/core.h"
#include "com/collections.h"
#include "com/enum.h"
#include "com/object.h"

namespace brovik {

// A property's value into out (E_POINTER for a null out).
template <class T>
HRESULT Get(T* out, T value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// A new Object made from args, handed out as Interface: the factories' common form.
template <class Object, class Interface, class... Args>
HRESULT Hand(Interface** out, Args&&... args) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<Object> object;
    const HRESULT hr = Object::Create(object, std::forward<Args>(args)...);
    if (SUCCEEDED(hr))
        *out = object.Detach();
    return hr;
}

// The items of a collection of objects of interface T indexed by 0-based position: what its
// get_Count, get_Item and enumerator (EnumerableCollection) answer.
template <class T>
class IndexedItems {
public:
    // May throw std::bad_alloc (callers add inside com::Guarded).
    void Add(T* item) { items_.emplace_back(item); }
    void Clear() { items_.clear(); }

    HRESULT Count(LONG* out) const { return Get(out, static_cast<LONG>(items_.size())); }
    HRESULT Item(LONG index, T** out) const {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const HRESULT hr = com::CheckListIndex(index, items_.size());
        if (FAILED(hr))
            return hr;
        return items_[static_cast<size_t>(index)].CopyTo(out);
    }
    ULONG EnumCount() const { return static_cast<ULONG>(items_.size()); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const {
        if (i >= items_.size())
            return E_FAIL;
        return com::ObjectToVariant(items_[i].get(), v);
    }

private:
    std::vector<ComPtr<T>> items_;
};

// What a new parameter starts with; value and default value both take `initial`.
struct ParameterFields {
    com::Bstr name;
    LONG min = 0;
    LONG max = 0;
    LONG initial = 0;
    ParameterConstants type = fSingleBit;
    com::Bstr units;
    LONG channel = 0;
    LONG group = 0;
    LONG subgroup = 0;
    LONG paramId = -1;
    VARIANT_BOOL trimmerCompatible = VARIANT_FALSE;
    LONG assignedToTrimmer = 0;
};

HRESULT NewValueList(IValueList** out);
HRESULT NewTextList(ITextList** out);
HRESULT NewFastValueList(LONG n, const double* data, IValueList** out);
HRESULT NewFastTextList(LONG n, const BSTR* data, ITextList** out);
// withLists gives the parameter new empty copying lists (as CreateParameter does).
HRESULT NewParameter(const ParameterFields& fields, bool withLists, const IID& iid, void** out);
HRESULT NewParameters(ICreateParameters** out);
HRESULT NewParamGroups(IParamGroups** out);
HRESULT NewControllerInfo(BSTR name, INT memoryCount, IControllerInfo** out);
HRESULT NewMemory(IControllerInfo* info, IParameters* parameters, MemoryConstants type,
                  IMemory** out);

} // namespace brovik
