// TObjectList: the cursor members of the SDK's lists of interface pointers (programmers,
// modules, profiles, test boxes), over TItemList.
//
//   class TProfileList : public marlix::TObjectList<TProfileList, IProfileList, IProfile> { ... };
//
// It implements Item, FirstItem, NextItem, PriorItem and LastItem (read and write) of I, with
// Elem as the item interface: a failing read or write leaves the cursor where it was. It also
// reads and writes NextItemAsVariant as an object. What differs between the lists stays with
// each list class, through these slots:
// - CheckItem: the refusal of an item before the cursor moves (none by default; RefuseEmpty
//   is the usual one);
// - StoreItem: how an item takes a slot's place (a plain assignment by default);
// - NotAnItem: the error of a NextItemAsVariant write whose value does not answer Elem
//   (E_UNEXPECTED "Interface not supported" by default).
// Items, Add, Remove, AddItems and the comparisons are each list's own; AddPastEnd,
// ItemOrNone and CloneFromCursor are the forms of them that several lists share.
#pragma once

#include "com/enum.h"
#include "core/lists/base_list.h"

namespace marlix {

// The object a VARIANT carries (VT_DISPATCH, VT_UNKNOWN or a reference to one of them); null
// for any other type. Not a new reference.
inline IUnknown* ObjectOfVariant(const VARIANT& value) {
    if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN)
        return value.punkVal;
    if ((value.vt == (VT_DISPATCH | VT_BYREF) || value.vt == (VT_UNKNOWN | VT_BYREF)) &&
        value.ppunkVal)
        return *value.ppunkVal;
    return nullptr;
}

template <class Derived, class I, class Elem, class... More>
class TObjectList : public TItemList<Derived, I, ComPtr<Elem>, More...> {
public:
    using Item = ComPtr<Elem>;

    HRESULT get_Item(Elem** out) override {
        return GetAt(out, [&]() -> Item& { return this->AtCursor(); });
    }
    HRESULT put_Item(Elem* value) override {
        return PutAt(value, [&]() -> Item& { return this->AtCursor(); });
    }
    HRESULT get_FirstItem(Elem** out) override {
        return GetAt(out, [&]() -> Item& { return this->FirstAt(); });
    }
    HRESULT put_FirstItem(Elem* value) override {
        return PutAt(value, [&]() -> Item& { return this->FirstAt(); });
    }
    HRESULT get_NextItem(Elem** out) override {
        return GetAt(out, [&]() -> Item& { return this->NextAt(); });
    }
    HRESULT put_NextItem(Elem* value) override {
        return PutAt(value, [&]() -> Item& { return this->NextAt(); });
    }
    HRESULT get_PriorItem(Elem** out) override {
        return GetAt(out, [&]() -> Item& { return this->PriorAt(); });
    }
    HRESULT put_PriorItem(Elem* value) override {
        return PutAt(value, [&]() -> Item& { return this->PriorAt(); });
    }
    HRESULT get_LastItem(Elem** out) override {
        return GetAt(out, [&]() -> Item& { return this->LastAt(); });
    }
    HRESULT put_LastItem(Elem* value) override {
        return PutAt(value, [&]() -> Item& { return this->LastAt(); });
    }

protected:
    virtual void CheckItem(Elem* /*value*/) {}
    virtual void StoreItem(Item& slot, Elem* value) { slot = value; }
    [[noreturn]] virtual void NotAnItem() {
        throw com::Error(E_UNEXPECTED, "Interface not supported", I::iid);
    }

    // The refusal of an empty item, under the list's own component code.
    static void RefuseEmpty(Elem* value) {
        if (!value)
            RaiseCOMError(Derived::kComponentCode, OC_UNASSIGNED_PARAM);
    }

    void DoGetNextItemAsVariant(VARIANT* out) override {
        const Item item = this->NextAt();
        CheckHr(com::ObjectToVariant(item.get(), out));
    }
    // The value is checked before the cursor moves.
    void DoSetNextItemAsVariant(const VARIANT& value) override {
        Item item;
        if (IUnknown* p = ObjectOfVariant(value))
            p->QueryInterface(Elem::iid, item.put_void());
        if (!item)
            NotAnItem();
        StoreItem(this->NextAt(), item.get());
    }
    // A clone holding the same items that goes on from this list's cursor, for the lists whose
    // AssignTo does not copy items.
    ComPtr<IEnumVARIANT> CloneFromCursor() {
        ComPtr<Derived> copy = Derived::Make();
        copy->fItems = this->fItems;
        copy->fItemIndex = this->fItemIndex;
        return ComPtr<IEnumVARIANT>(static_cast<IEnumVARIANT*>(copy.get()));
    }

    // Appends with the cursor moved past the end first, so on a non-empty list it then names
    // the new item (and stays -1 on a list that was empty).
    void AddPastEnd(Elem* item) {
        this->fItems.reserve(this->fItems.size() + 1);
        this->DoGoEOL();
        this->fItems.emplace_back(item);
    }
    // Items for the lists that answer an index outside the list with no item and no error.
    HRESULT ItemOrNone(LONG index, Elem** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= 0 && index < this->DoCount())
            this->fItems[static_cast<size_t>(index)].CopyTo(out);
        return S_OK;
    }

    // A failing move leaves the cursor where it was.
    template <class Move>
    HRESULT GetAt(Elem** out, Move&& move) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const LONG before = this->fItemIndex;
        const HRESULT hr = this->Guard([&] { move().CopyTo(out); });
        if (FAILED(hr))
            this->fItemIndex = before;
        return hr;
    }
    // The item is checked before the cursor moves.
    template <class Move>
    HRESULT PutAt(Elem* value, Move&& move) {
        const LONG before = this->fItemIndex;
        const HRESULT hr = this->Guard([&] {
            CheckItem(value);
            StoreItem(move(), value);
        });
        if (FAILED(hr))
            this->fItemIndex = before;
        return hr;
    }
};

} // namespace marlix
