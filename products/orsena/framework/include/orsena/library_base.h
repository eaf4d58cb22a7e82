// What the Library objects of the product-library families built on this framework share: the
// keyed value and text lists, parameter-list building, the named collections, the Library's
// identity members and its creation. A family's Library derives from LibraryBase<Itself> and
// adds the core connection and its products.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "brovik/core.h"
#include "brovik/product.h"
#include "com/bstr.h"
#include "com/collections.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "orsena/definitions.h"

namespace orsena {

// The number the libraries return for an old core and for an array index outside its array:
// callers compare the number.
inline constexpr HRESULT DISP_E_BADINDEX_VALUE = static_cast<HRESULT>(0x800A0005);

// The core's lists of a library by key; a row's key -1 takes the empty one.
struct ParameterListSet {
    std::map<std::int32_t, ComPtr<IValueList>> values;
    std::map<std::int32_t, ComPtr<ITextList>> texts;
    ComPtr<IValueList> emptyValues;
    ComPtr<ITextList> emptyTexts;
};

// The core's fast lists of the library's Int (ext false) or Ext lists. The lists read the
// definition's tables in place, so the definition outlives them. Throws on a failure of the
// core (callers run it inside com::Guarded).
ParameterListSet BuildListSet(ICore2* core, const LibraryDefinition& def, bool ext);

// Builds (or, with a target, extends) a parameter collection from rows.
HRESULT BuildParameterList(ICore* core, const ParameterListSet& lists,
                           const std::vector<ParameterDefinition>& rows, IParameters** target);

template <class Item, class Collection>
class NamedCollection
    : public com::ComObject<NamedCollection<Item, Collection>, Collection, ISupportErrorInfo> {
public:
    void Add(std::u16string name, ComPtr<Item> item) {
        std::lock_guard lock(mutex_);
        items_.Add(std::move(name), std::move(item));
    }
    HRESULT get_Count(LONG* out) override {
        if (!out)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *out = static_cast<LONG>(items_.Count());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, Item** out) override {
        std::lock_guard lock(mutex_);
        return com::Guarded([&] { return items_.Item(index, out); });
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }
    ULONG EnumCount() const {
        std::lock_guard lock(mutex_);
        return items_.Count();
    }
    HRESULT EnumItem(ULONG i, VARIANT* v) const {
        std::lock_guard lock(mutex_);
        return items_.EnumItem(i, v);
    }

private:
    mutable std::mutex mutex_;
    com::KeyedItems<Item> items_;
};

using ProductCollection = NamedCollection<IProduct, IProducts>;
using GraphCollection = NamedCollection<IGraph, IGraphs>;

// The Library members that only read the identity, the state the core connection builds and
// the class table's creator. Derived is built from a pointer to its family's definition.
template <class Derived>
class LibraryBase : public com::ComObject<Derived, ILibrary, ILibrary2, ISupportErrorInfo> {
public:
    HRESULT get_Name(BSTR* out) override { return Text(identity_.name, out); }
    HRESULT get_Version(BSTR* out) override { return Text(identity_.version, out); }
    HRESULT get_Title(BSTR* out) override { return Text(identity_.title, out); }
    HRESULT get_ManID(SHORT* out) override { return Number(identity_.manId, out); }
    HRESULT get_LibraryID(SHORT* out) override { return Number(identity_.libraryId, out); }

    // A new Library object of def for iid; a Library is never aggregated.
    template <class Definition>
    static HRESULT CreateFor(const Definition& def, IUnknown* outer, const IID& iid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ComPtr<Derived> library;
        if (HRESULT hr = Derived::Create(library, &def); FAILED(hr))
            return hr;
        return library->QueryInterface(iid, ppv);
    }

protected:
    explicit LibraryBase(const LibraryDefinition& identity) : identity_(identity) {}

    // Both keyed list sets from the connected core; throws on a failure of the core.
    void BuildValueLists() {
        intLists_ = BuildListSet(core_.get(), identity_, false);
        extLists_ = BuildListSet(core_.get(), identity_, true);
    }

    const LibraryDefinition& identity_;
    std::mutex mutex_;
    ComPtr<ICore2> core_;
    ComPtr<IProducts> products_;
    ParameterListSet intLists_, extLists_;

private:
    static HRESULT Text(const std::string& s, BSTR* out) {
        if (!out)
            return E_POINTER;
        *out = com::AllocBstr(s);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Number(SHORT v, SHORT* out) {
        if (!out)
            return E_POINTER;
        *out = v;
        return S_OK;
    }
};

} // namespace orsena
