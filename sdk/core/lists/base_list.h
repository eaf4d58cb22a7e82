// TBaseList and its two helpers: the implementation side of every SDK cursor list (the value
// lists of this folder, and the module, profile, programmer and test-box lists elsewhere).
//
//   class TIntegerList : public marlix::TValueList<TIntegerList, IIntegerList, LONG> {
//   public:
//       static constexpr const char* kProgId = "MARLIX.IntegerList";
//       static constexpr LONG kComponentCode = marlix::CC_INTEGER_LIST;
//       static void ToVariant(LONG v, VARIANT* out);        // NextItemAsVariant read
//       static LONG FromVariant(const VARIANT& v);          // ... and write (may raise)
//       ...members the interface adds beyond the value-list set (Insert, ItemAsWord)
//   };
//
// - TBaseList<Derived, I, More...> implements every IBaseList member of I and IEnumVARIANT
//   over the virtual slots below (Do...), in the order the base declares them; a list class
//   changes base behaviour only by overriding slots. It owns the cursor fItemIndex. Errors
//   of the base navigation carry CC_BASE_LIST; those of the list's own checks
//   Derived::kComponentCode. Error objects name Derived::kProgId as their source.
// - TItemList<Derived, I, Item, More...> adds the item array and the positional operations
//   (reading and writing at the cursor with its clamping, First/Next/Prior/Last, Add, Remove,
//   Insert, AddItems) as throwing helpers for the class's interface members.
// - TValueList<Derived, I, Item> adds, for lists of plain values whose interface has the
//   members Add, Items, Remove, AddItems, Item, FirstItem, NextItem, PriorItem and LastItem
//   with Item as the value type, those members and EqualTo/AssignTo through I.
//
// Slots and helpers raise SDK errors (marlix::RaiseCOMError); every COM member runs them
// under marlix::SdkGuarded, so no exception leaves a method.
#pragma once

#include <vector>

#include "com/enum.h"
#include "com/object.h"
#include "common/marlix_common_const.h"
#include "core/lists/lists.h"

namespace marlix {

template <class Derived, class I, class... More>
class TBaseList
    : public com::ComObject<Derived, IBaseList, I, IEnumVARIANT, ISupportErrorInfo, More...> {
public:
    // IBaseList
    HRESULT get_Count(LONG* out) override {
        return Get(out, [&] { return DoCount(); });
    }
    HRESULT get_EOL(VARIANT_BOOL* out) override {
        return Get(out, [&] { return Bool(DoEOL()); });
    }
    HRESULT get_ItemIndex(LONG* out) override {
        return Get(out, [&] { return DoGetItemIndex(); });
    }
    HRESULT put_ItemIndex(LONG value) override {
        return Guard([&] { DoSetItemIndex(value); });
    }
    HRESULT Clear() override {
        return Guard([&] { DoClear(); });
    }
    HRESULT SameAs(IBaseList* source, VARIANT_BOOL* out) override {
        return Get(out, [&] { return Bool(DoSameAs(source)); });
    }
    HRESULT get_BOL(VARIANT_BOOL* out) override {
        return Get(out, [&] { return Bool(DoBOL()); });
    }
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard([&] { *out = DoNewEnum().Detach(); });
    }
    HRESULT GoBOL() override {
        return Guard([&] { DoGoBOL(); });
    }
    HRESULT GoEOL() override {
        return Guard([&] { DoGoEOL(); });
    }
    HRESULT GoNext() override {
        return Guard([&] { DoGoNext(); });
    }
    HRESULT GoPrior() override {
        return Guard([&] { DoGoPrior(); });
    }
    HRESULT get_NextItemAsVariant(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return Guard([&] {
            com::Variant v;
            DoGetNextItemAsVariant(&v);
            *out = v.Detach();
        });
    }
    HRESULT put_NextItemAsVariant(VARIANT value) override {
        return Guard([&] { DoSetNextItemAsVariant(value); });
    }
    HRESULT EqualTo(IBaseList* source, VARIANT_BOOL* out) override {
        return Get(out, [&] { return Bool(DoEqualTo(source)); });
    }
    HRESULT AssignTo(IBaseList* dest) override {
        return Guard([&] { DoAssignTo(dest); });
    }

    // IEnumVARIANT: the list is its own enumerator and walks with its own cursor.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        if (pCeltFetched)
            *pCeltFetched = 0;
        if (celt == 0)
            return S_OK;
        if (!rgVar)
            return E_POINTER;
        VariantInit(&rgVar[0]);
        ULONG delivered = 0;
        const HRESULT hr = Guard([&] {
            while (delivered < celt && !DoEOL()) {
                com::Variant v;
                DoGetNextItemAsVariant(&v);
                if (delivered > 0)
                    VariantInit(&rgVar[delivered]);
                rgVar[delivered++] = v.Detach();
            }
        });
        if (FAILED(hr)) {
            for (ULONG i = 0; i < delivered; ++i)
                VariantClear(&rgVar[i]);
            return hr;
        }
        if (pCeltFetched)
            *pCeltFetched = delivered;
        return delivered == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        ULONG skipped = 0;
        const HRESULT hr = Guard([&] {
            while (skipped < celt && !DoEOL()) {
                DoGoNext();
                ++skipped;
            }
        });
        if (FAILED(hr))
            return hr;
        return skipped == celt ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        return Guard([&] { DoGoBOL(); });
    }
    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const HRESULT hr = Guard([&] { *out = DoCloneEnum().Detach(); });
        if (FAILED(hr) || !*out) {
            com::ClearErrorInfo();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

protected:
    // The virtual operations, in the base's slot order.
    virtual LONG DoCount() = 0;
    virtual LONG DoGetItemIndex() { return fItemIndex; }
    virtual void DoSetItemIndex(LONG value) {
        if (value < -1 || value > DoCount())
            RaiseCOMError(CC_BASE_LIST, OC_INDEX_OUT_OF_RANGE);
        fItemIndex = value;
    }
    virtual void DoClear() = 0;
    virtual bool DoSameAs(IBaseList* source) { return DoEqualTo(source); }
    virtual bool DoEOL() { return DoGetItemIndex() >= DoCount() - 1; }
    virtual bool DoBOL() { return DoGetItemIndex() <= 0; }
    virtual void DoGoBOL() { fItemIndex = -1; }
    virtual void DoGoEOL() {
        const LONG n = DoCount();
        fItemIndex = n > 0 ? n : -1;
    }
    virtual void DoGoNext() {
        if (DoEOL())
            RaiseCOMError(CC_BASE_LIST, OC_INDEX_OUT_OF_RANGE);
        ++fItemIndex;
    }
    virtual void DoGoPrior() {
        if (DoBOL())
            RaiseCOMError(CC_BASE_LIST, OC_INDEX_OUT_OF_RANGE);
        --fItemIndex;
    }
    virtual bool DoEqualTo(IBaseList* source) = 0;
    virtual void DoAssignTo(IBaseList* dest) = 0;
    virtual void DoGetNextItemAsVariant(VARIANT* out) = 0;
    virtual void DoSetNextItemAsVariant(const VARIANT& value) = 0;
    // A new list of the same class holding copies of the items, as its enumerator.
    virtual ComPtr<IEnumVARIANT> DoCloneEnum() {
        ComPtr<Derived> copy = Derived::Make();
        DoAssignTo(AsBaseList(copy.get()));
        return ComPtr<IEnumVARIANT>(static_cast<IEnumVARIANT*>(copy.get()));
    }
    // _NewEnum: the cursor goes before the first item and the list enumerates itself.
    virtual ComPtr<IUnknown> DoNewEnum() {
        DoGoBOL();
        return ComPtr<IUnknown>(static_cast<IUnknown*>(static_cast<IEnumVARIANT*>(this)));
    }

    // Helpers for list classes.
    static IBaseList* AsBaseList(Derived* list) {
        return static_cast<IBaseList*>(static_cast<I*>(list));
    }
    // The base check of a missing EqualTo/AssignTo argument, then the list's own interface of
    // it (OC_INCOMPATIBLE_PARAM of the list's code when it has none).
    template <class Want = I>
    static ComPtr<Want> SameKind(IBaseList* other) {
        if (!other)
            RaiseCOMError(CC_BASE_LIST, OC_UNASSIGNED_PARAM);
        ComPtr<Want> want;
        if (FAILED(other->QueryInterface(Want::iid, want.put_void())) || !want)
            RaiseCOMError(Derived::kComponentCode, OC_INCOMPATIBLE_PARAM);
        return want;
    }
    // Whether other is this very object (COM identity).
    bool IsSelf(IUnknown* other) {
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        this->QueryInterface(IUnknown::iid, a.put_void());
        if (!other || FAILED(other->QueryInterface(IUnknown::iid, b.put_void())))
            return false;
        return a.get() == b.get();
    }

    template <class F>
    HRESULT Guard(F&& body) {
        return SdkGuarded(Derived::kProgId, I::iid, std::forward<F>(body));
    }
    template <class T, class F>
    HRESULT Get(T* out, F&& body) {
        if (!out)
            return E_POINTER;
        return Guard([&] { *out = body(); });
    }
    static VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

    LONG fItemIndex = -1;
};

template <class Derived, class I, class Item, class... More>
class TItemList : public TBaseList<Derived, I, More...> {
protected:
    using Base = TBaseList<Derived, I, More...>;
    using Base::fItemIndex;

    LONG DoCount() override { return static_cast<LONG>(fItems.size()); }
    void DoClear() override {
        fItems.clear();
        fItemIndex = -1;
    }

    void CheckIndex(LONG index) const {
        if (index < 0 || index >= static_cast<LONG>(fItems.size()))
            RaiseCOMError(Derived::kComponentCode, OC_INDEX_OUT_OF_RANGE);
    }
    void CheckNotEmpty() const {
        if (fItems.empty())
            RaiseCOMError(Derived::kComponentCode, OC_NO_ITEMS);
    }
    Item& ItemAt(LONG index) {
        CheckIndex(index);
        return fItems[static_cast<size_t>(index)];
    }
    // The item at the cursor, after clamping the cursor onto the list.
    Item& AtCursor() {
        CheckNotEmpty();
        if (this->DoBOL())
            fItemIndex = 0;
        if (this->DoEOL())
            fItemIndex = static_cast<LONG>(fItems.size()) - 1;
        return fItems[static_cast<size_t>(fItemIndex)];
    }
    Item& FirstAt() {
        CheckNotEmpty();
        fItemIndex = 0;
        return AtCursor();
    }
    Item& LastAt() {
        CheckNotEmpty();
        fItemIndex = static_cast<LONG>(fItems.size()) - 1;
        return AtCursor();
    }
    Item& NextAt() {
        CheckNotEmpty();
        if (this->DoEOL())
            RaiseCOMError(Derived::kComponentCode, OC_INDEX_OUT_OF_RANGE);
        ++fItemIndex;
        return AtCursor();
    }
    Item& PriorAt() {
        CheckNotEmpty();
        if (this->DoBOL())
            RaiseCOMError(Derived::kComponentCode, OC_INDEX_OUT_OF_RANGE);
        --fItemIndex;
        return AtCursor();
    }

    // Appends; the cursor ends on the new item.
    void AddItem(Item value) {
        fItems.push_back(std::move(value));
        fItemIndex = static_cast<LONG>(fItems.size()) - 1;
    }
    // Removes and returns the item; a cursor at or past the new end moves onto the new last
    // item (-1 when the list became empty).
    Item RemoveItem(LONG index) {
        CheckIndex(index);
        Item removed = std::move(fItems[static_cast<size_t>(index)]);
        fItems.erase(fItems.begin() + index);
        const LONG n = static_cast<LONG>(fItems.size());
        if (fItemIndex >= n)
            fItemIndex = n - 1;
        return removed;
    }
    // Puts value before the item at index (appends on an empty list or past the end); the
    // cursor ends on the last item.
    void InsertItem(LONG index, Item value) {
        const LONG n = static_cast<LONG>(fItems.size());
        if (n == 0 || index >= n) {
            AddItem(std::move(value));
            return;
        }
        if (index < 0)
            RaiseCOMError(Derived::kComponentCode, OC_INDEX_OUT_OF_RANGE);
        fItems.insert(fItems.begin() + index, std::move(value));
        fItemIndex = n;
    }
    // Appends source's items startIndex..endIndex, read with its Items; -1 as endIndex is no
    // "to the end". Only the upper side is clamped; an error raised by the source fails the
    // call with that error and keeps the items appended before it.
    template <class Source>
    void AddItemsFrom(Source* source, LONG startIndex, LONG endIndex) {
        if (!source)
            RaiseCOMError(Derived::kComponentCode, OC_UNASSIGNED_PARAM);
        if (startIndex < 0)
            RaiseCOMError(Derived::kComponentCode, OC_INDEX_OUT_OF_RANGE);
        if (startIndex > endIndex)
            return;
        LONG count = 0;
        CheckHr(source->get_Count(&count));
        if (startIndex >= count)
            startIndex = count - 1;
        if (endIndex >= count)
            endIndex = count - 1;
        for (LONG i = startIndex; i <= endIndex; ++i) {
            Item value{};
            CheckHr(source->get_Items(i, &value));
            AddItem(std::move(value));
        }
    }

    std::vector<Item> fItems;
};

template <class Derived, class I, class Item>
class TValueList : public TItemList<Derived, I, Item> {
public:
    HRESULT Add(Item value) override {
        return this->Guard([&] { this->AddItem(value); });
    }
    HRESULT get_Items(LONG index, Item* out) override {
        return this->Get(out, [&] { return this->ItemAt(index); });
    }
    HRESULT put_Items(LONG index, Item value) override {
        return this->Guard([&] { this->ItemAt(index) = value; });
    }
    HRESULT Remove(LONG index, Item* out) override {
        return this->Get(out, [&] { return this->RemoveItem(index); });
    }
    HRESULT AddItems(I* source, LONG startIndex, LONG endIndex) override {
        return this->Guard([&] { this->AddItemsFrom(source, startIndex, endIndex); });
    }
    HRESULT get_Item(Item* out) override {
        return this->Get(out, [&] { return this->AtCursor(); });
    }
    HRESULT put_Item(Item value) override {
        return this->Guard([&] { this->AtCursor() = value; });
    }
    HRESULT get_FirstItem(Item* out) override {
        return this->Get(out, [&] { return this->FirstAt(); });
    }
    HRESULT put_FirstItem(Item value) override {
        return this->Guard([&] { this->FirstAt() = value; });
    }
    HRESULT get_NextItem(Item* out) override {
        return this->Get(out, [&] { return this->NextAt(); });
    }
    HRESULT put_NextItem(Item value) override {
        return this->Guard([&] { this->NextAt() = value; });
    }
    HRESULT get_PriorItem(Item* out) override {
        return this->Get(out, [&] { return this->PriorAt(); });
    }
    HRESULT put_PriorItem(Item value) override {
        return this->Guard([&] { this->PriorAt() = value; });
    }
    HRESULT get_LastItem(Item* out) override {
        return this->Get(out, [&] { return this->LastAt(); });
    }
    HRESULT put_LastItem(Item value) override {
        return this->Guard([&] { this->LastAt() = value; });
    }

protected:
    // Same kind, same count, same items in order (exact equality).
    bool DoEqualTo(IBaseList* source) override {
        ComPtr<I> other = this->SameKind(source);
        LONG count = 0;
        CheckHr(other->get_Count(&count));
        if (count != static_cast<LONG>(this->fItems.size()))
            return false;
        for (LONG i = 0; i < count; ++i) {
            Item value{};
            CheckHr(other->get_Items(i, &value));
            if (!(value == this->fItems[static_cast<size_t>(i)]))
                return false;
        }
        return true;
    }
    // Dest is cleared and gets every item through its own Add.
    void DoAssignTo(IBaseList* dest) override {
        ComPtr<I> other = this->SameKind(dest);
        if (this->IsSelf(dest))
            return;
        const std::vector<Item> items = this->fItems;
        CheckHr(other->Clear());
        for (const Item& value : items)
            CheckHr(other->Add(value));
    }
    void DoGetNextItemAsVariant(VARIANT* out) override { Derived::ToVariant(this->NextAt(), out); }
    // The value is converted before the cursor moves, so a bad value changes nothing.
    void DoSetNextItemAsVariant(const VARIANT& value) override {
        const Item item = Derived::FromVariant(value);
        this->NextAt() = item;
    }
};

} // namespace marlix
