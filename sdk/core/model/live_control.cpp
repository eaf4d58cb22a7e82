// Live control: the items that carry one named command of a PSL, and the live-control module,
// the searchable, enumerable collection of items that gathers the commands of a profile.
#include <string>
#include <vector>

#include "com/enum.h"
#include "core/lists/object_list.h"
#include "core/model/base_module.h"
#include "core/model/model_classes.h"
#include "core/model/text.h"

namespace marlix {
namespace {

// Shared base of the three item classes. Derived passes itself in, so Guard and GetGuid can read
// its kProgId and kClsid at compile time, and Interfaces lets a derived item expose a wider
// interface next to ILiveControlItem.
template <class Derived, class... Interfaces>
class TLiveControlItemBase
    : public com::ComObject<Derived, Interfaces..., ILiveControlItem, ISupportErrorInfo> {
public:
    HRESULT get_CommandID(BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = com::AllocBstr(fCommandID);
        // The caller receives a fresh BSTR and must free it; a null result from the allocation is
        // reported as out of memory.
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_CommandID(BSTR value) override {
        // The conversion finishes before the assignment, so a value that can't be converted leaves
        // the old command name in place.
        return Guard([&] { fCommandID = NameFromBstr(value); });
    }
    HRESULT get_Target(IBaseModule** out) override {
        if (!out)
            return E_POINTER;
        return fTarget.CopyTo(out);
    }
    HRESULT put_Target(IBaseModule* value) override {
        // Null is accepted here and clears the target; its absence is reported only when
        // ExecuteCommand runs.
        fTarget = value;
        return S_OK;
    }
    // Sends the command to the PSL of the target module. The checks run from the outside in:
    // target, command name, PSL, then ILiveControl on that PSL. Each has its own error, so the
    // caller can tell which link of the chain is absent.
    HRESULT ExecuteCommand() override {
        return Guard([&] {
            if (!fTarget)
                RaiseCOMError(CC_LIVE_CONTROL_ITEM, OC_MISSING_MODULE);
            if (fCommandID.empty())
                RaiseCOMError(CC_LIVE_CONTROL_ITEM, OC_INVALID_PARAM_VALUE);
            ComPtr<IBasePSL> psl;
            CheckHr(fTarget->get_PSL(psl.put()));
            if (!psl)
                RaiseCOMError(CC_LIVE_CONTROL_ITEM, OC_MISSING_PSL);
            ComPtr<ILiveControl> live = QueryAs<ILiveControl>(psl.get());
            if (!live)
                throw com::Error(E_UNEXPECTED, "Interface not supported", ILiveControlItem::iid);
            // The query goes through the controlling unknown, so the PSL sees the same object
            // identity as outside callers and can query this item for its other interfaces.
            ComPtr<ILiveControlItem> self =
                QueryAs<ILiveControlItem>(this->GetControllingUnknown());
            // The parameter is in/out, so the PSL may release this reference and put another in
            // its place. Detach hands the count over to inout; if self kept it as well, the same
            // reference would be released twice.
            ILiveControlItem* inout = self.Detach();
            const HRESULT hr = live->ExecuteCommand(&inout);
            // Whatever reference the PSL hands back is dropped.
            if (inout)
                inout->Release();
            // The result is checked only after the release, because CheckHr throws on failure and
            // would otherwise leak the returned reference.
            CheckHr(hr);
        });
    }
    HRESULT get_CommandIndex(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fCommandIndex;
        return S_OK;
    }
    HRESULT put_CommandIndex(LONG value) override {
        // Stored for the caller and not range-checked. ExecuteCommand and the module's search both
        // go by CommandID and don't look at this number.
        fCommandIndex = value;
        return S_OK;
    }
    HRESULT GetGuid(GUID* out) override {
        if (!out)
            return E_POINTER;
        *out = Derived::kClsid;
        return S_OK;
    }

protected:
    template <class F>
    HRESULT Guard(F&& body) {
        // Errors raised inside the body leave the method as an HRESULT, reported under the ProgID
        // of the concrete class and ILiveControlItem.
        return SdkGuarded(Derived::kProgId, ILiveControlItem::iid, std::forward<F>(body));
    }

    std::string fCommandID;
    LONG fCommandIndex = 0;
    // Counted reference: the target module stays alive as long as an item points to it.
    ComPtr<IBaseModule> fTarget;
};

class TLiveControlItem : public TLiveControlItemBase<TLiveControlItem> {
public:
    static constexpr const char* kProgId = PROGID_LiveControlItem;
    static constexpr CLSID kClsid = CLSID_LiveControlItem;
};

// An item with a data list for the results of a read-back command or its arguments.
template <class Derived, class ItemInterface, class List>
class TLiveControlDataItem : public TLiveControlItemBase<Derived, ItemInterface> {
public:
    HRESULT FinalConstruct() {
        // Gives the item a list from the start, so Data can be filled without the caller supplying
        // one. The this-> is required, since Guard lives in a base class that depends on the
        // template parameters.
        return this->Guard([&] { fData = CreateList<List>(); });
    }
    HRESULT get_Data(List** out) override {
        if (!out)
            return E_POINTER;
        return fData.CopyTo(out);
    }
    // Any list, or null.
    HRESULT put_Data(List* value) override {
        // The list is shared with the caller, not copied, so later changes to it show up in this
        // item too.
        fData = value;
        return S_OK;
    }

protected:
    ComPtr<List> fData;
};

class TLiveControlIntegersItem
    : public TLiveControlDataItem<TLiveControlIntegersItem, ILiveControlIntegersItem,
                                  IIntegerList> {
public:
    static constexpr const char* kProgId = PROGID_LiveControlIntegersItem;
    static constexpr CLSID kClsid = CLSID_LiveControlIntegersItem;
};

class TLiveControlDoublesItem
    : public TLiveControlDataItem<TLiveControlDoublesItem, ILiveControlDoublesItem, IDoubleList> {
public:
    static constexpr const char* kProgId = PROGID_LiveControlDoublesItem;
    static constexpr CLSID kClsid = CLSID_LiveControlDoublesItem;
};

// Keeps counted item pointers in a vector plus one cursor that positional access, navigation and
// enumeration all share. The cursor may stand off the items: -1 is before the first and Count()
// after the last. With three items, GoBOL gives -1 and get_NextItem then returns item 0, while
// GoEOL gives 3 and get_PriorItem then returns item 2.
class TLiveControlModule
    : public TBaseModule<TLiveControlModule, ILiveControlModule, IEnumVARIANT> {
    using Base = TBaseModule<TLiveControlModule, ILiveControlModule, IEnumVARIANT>;
    using Item = ComPtr<ILiveControlItem>;

public:
    static constexpr const char* kProgId = PROGID_LiveControlModule;

    // Positional access: every one clamps the cursor onto the store first.
    HRESULT get_FirstItem(ILiveControlItem** out) override {
        // Each property pair passes the same move to Get or Put. The move returns a reference to
        // the slot, which Get copies out and Put overwrites in place, so a put replaces an item
        // and doesn't insert one.
        return Get(out, [&]() -> Item& { return MoveFirst(); });
    }
    HRESULT put_FirstItem(ILiveControlItem* value) override {
        return Put(value, [&]() -> Item& { return MoveFirst(); });
    }
    HRESULT get_NextItem(ILiveControlItem** out) override {
        return Get(out, [&]() -> Item& { return MoveNext(); });
    }
    HRESULT put_NextItem(ILiveControlItem* value) override {
        return Put(value, [&]() -> Item& { return MoveNext(); });
    }
    HRESULT get_LastItem(ILiveControlItem** out) override {
        return Get(out, [&]() -> Item& { return MoveLast(); });
    }
    HRESULT put_LastItem(ILiveControlItem* value) override {
        return Put(value, [&]() -> Item& { return MoveLast(); });
    }
    HRESULT get_PriorItem(ILiveControlItem** out) override {
        return Get(out, [&]() -> Item& { return MovePrior(); });
    }
    HRESULT put_PriorItem(ILiveControlItem* value) override {
        return Put(value, [&]() -> Item& { return MovePrior(); });
    }
    HRESULT get_Item(ILiveControlItem** out) override {
        return Get(out, [&]() -> Item& { return AtCursor(); });
    }
    HRESULT put_Item(ILiveControlItem* value) override {
        return Put(value, [&]() -> Item& { return AtCursor(); });
    }
    // Access by index doesn't touch the cursor, which lets AddItems read a source module without
    // disturbing its position.
    HRESULT get_Items(LONG index, ILiveControlItem** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ILiveControlModule::iid, [&] {
            CheckIndex(index);
            fItems[static_cast<size_t>(index)].CopyTo(out);
        });
    }
    HRESULT put_Items(LONG index, ILiveControlItem* value) override {
        return Guard(ILiveControlModule::iid, [&] {
            CheckIndex(index);
            fItems[static_cast<size_t>(index)] = value;
        });
    }
    HRESULT Add(ILiveControlItem* item) override {
        return Guard(ILiveControlModule::iid, [&] {
            // A null item is stored as an empty slot, which Find later skips.
            fItems.emplace_back(item);
            // The cursor ends up behind the new item: after a third Add it is 3, so get_PriorItem
            // returns the item just added, and get_NextItem fails until the cursor is moved back.
            DoGoEOL();
        });
    }
    HRESULT Remove(LONG index, ILiveControlItem** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard(ILiveControlModule::iid, [&] {
            CheckIndex(index);
            // The reference is moved out before the slot is erased and then passes to the caller.
            Item item = std::move(fItems[static_cast<size_t>(index)]);
            // Later items move down by one while the cursor keeps its number. With four items and
            // the cursor at 2, Remove(1) leaves it on what was item 3.
            fItems.erase(fItems.begin() + index);
            *out = item.Detach();
        });
    }
    // EndIndex -1, the default, adds nothing; only the upper side is clamped. The items are
    // shared, not copied; a failure keeps what was added before it.
    HRESULT AddItems(ILiveControlModule* source, LONG startIndex, LONG endIndex) override {
        return Guard(ILiveControlModule::iid, [&] {
            if (!source)
                RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_UNASSIGNED_PARAM);
            if (startIndex < 0)
                RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_INDEX_OUT_OF_RANGE);
            // An inverted range is an empty request, not an error. RegisterItems relies on this: a
            // PSL with no commands gives the range 0 to -1.
            if (endIndex < startIndex)
                return;
            LONG count = 0;
            CheckHr(source->get_Count(&count));
            // With three items in the source, the range 1 to 9 becomes 1 to 2, and 5 to 9 becomes
            // 2 to 2, which adds the last item once.
            if (startIndex >= count)
                startIndex = count - 1;
            if (endIndex >= count)
                endIndex = count - 1;
            // The end was fixed before the loop, so passing the module to itself doubles its items
            // and still ends.
            for (LONG i = startIndex; i <= endIndex; ++i) {
                ComPtr<ILiveControlItem> item;
                CheckHr(source->get_Items(i, item.put()));
                CheckHr(Add(item.get()));
            }
        });
    }
    HRESULT FindItem(BSTR commandId, ILiveControlItem** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A name that isn't found raises no error here and leaves *out null, whereas
        // ExecuteCommand raises OC_ITEM_NOT_FOUND.
        return Guard(ILiveControlModule::iid, [&] { Find(NameFromBstr(commandId)).CopyTo(out); });
    }
    HRESULT get_Count(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = Count();
        return S_OK;
    }
    HRESULT get_EOL(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(IsEOL());
        return S_OK;
    }
    HRESULT get_ItemIndex(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fItemIndex;
        return S_OK;
    }
    HRESULT put_ItemIndex(LONG value) override {
        return Guard(ILiveControlModule::iid, [&] {
            // Both resting places off the items are valid, so three items allow -1 to 3.
            if (value < -1 || value > Count())
                RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_INDEX_OUT_OF_RANGE);
            fItemIndex = value;
        });
    }
    HRESULT Clear() override {
        fItems.clear();
        fItemIndex = -1;
        return S_OK;
    }
    HRESULT get_BOL(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = ToVariantBool(IsBOL());
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** out) override {
        if (!out)
            return E_POINTER;
        // The module is its own enumerator. Asking for one rewinds the shared cursor, so it also
        // restarts an enumeration already under way on this module.
        fItemIndex = -1;
        *out = static_cast<IEnumVARIANT*>(this);
        // The returned pointer is a new reference that the caller must release.
        AddRef();
        return S_OK;
    }
    HRESULT GoBOL() override {
        fItemIndex = -1;
        return S_OK;
    }
    HRESULT GoEOL() override {
        DoGoEOL();
        return S_OK;
    }
    HRESULT GoNext() override {
        return Guard(ILiveControlModule::iid, [&] { DoGoNext(); });
    }
    HRESULT GoPrior() override {
        return Guard(ILiveControlModule::iid, [&] { DoGoPrior(); });
    }
    HRESULT get_NextItemAsVariant(VARIANT* out) override {
        if (!out)
            return E_POINTER;
        return Guard(ILiveControlModule::iid, [&] {
            Item item = MoveNext();
            CheckHr(com::ObjectToVariant(item.get(), out));
        });
    }
    HRESULT put_NextItemAsVariant(VARIANT value) override {
        return Guard(ILiveControlModule::iid, [&] {
            // The variant is converted before the cursor moves, so a value of the wrong type
            // changes neither the position nor a slot.
            ComPtr<ILiveControlItem> item = ItemOfVariant(value);
            if (!item)
                throw com::Error(E_UNEXPECTED, "Interface not supported", ILiveControlModule::iid);
            MoveNext() = item;
        });
    }
    // Only the modules in the profile's list take part; the amplification module and the
    // profile configuration are kept outside it and contribute no commands.
    HRESULT RegisterItems(IProfile* source) override {
        // Walks the profile and appends the commands each module's PSL offers. Existing items
        // stay, so a second call on the same profile adds its commands again. The walk uses the
        // profile's own cursor and therefore moves it.
        return Guard(ILiveControlModule::iid, [&] {
            if (!source)
                RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_UNASSIGNED_PARAM);
            CheckHr(source->GoBOL());
            while (!GetBool([&](VARIANT_BOOL* b) { return source->get_EOL(b); })) {
                ComPtr<IBaseModule> module;
                CheckHr(source->get_NextItem(module.put()));
                if (!module)
                    continue;
                ComPtr<IBasePSL> psl;
                CheckHr(module->get_PSL(psl.put()));
                // A module without a PSL has no commands to offer.
                if (!psl)
                    continue;
                ComPtr<ILiveControl> live;
                const HRESULT qi = psl->QueryInterface(ILiveControl::iid, live.put_void());
                // Only E_NOINTERFACE means that the PSL has no live control and is passed over;
                // other failures end the whole registration.
                if (qi == E_NOINTERFACE)
                    continue;
                CheckHr(qi);
                ComPtr<ILiveControlModule> commands;
                CheckHr(live->GetLiveControlCommands(commands.put()));
                if (!commands)
                    continue;
                LONG count = 0;
                CheckHr(commands->get_Count(&count));
                CheckHr(AddItems(commands.get(), 0, count - 1));
            }
        });
    }
    HRESULT ExecuteCommand(BSTR commandId) override {
        return Guard(ILiveControlModule::iid, [&] {
            // The local copy holds a reference, so the item outlives the call even if it is
            // removed from the module meanwhile.
            Item item = Find(NameFromBstr(commandId));
            if (!item)
                RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_ITEM_NOT_FOUND);
            CheckHr(item->ExecuteCommand());
        });
    }

    // IEnumVARIANT: walks the module's own cursor.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        if (!rgVar && celt > 0)
            return E_POINTER;
        ULONG fetched = 0;
        const HRESULT hr = Guard(IEnumVARIANT::iid, [&] {
            // Being on the last item already counts as the end. From -1 with three items, a
            // request for five returns items 0, 1 and 2, leaves the cursor at 2 and gives S_FALSE.
            while (fetched < celt && !IsEOL()) {
                VariantInit(&rgVar[fetched]);
                CheckHr(get_NextItemAsVariant(&rgVar[fetched]));
                ++fetched;
            }
        });
        // The count is written on failure too, so the caller knows how many leading variants were
        // filled and have to be cleared.
        if (pCeltFetched)
            *pCeltFetched = fetched;
        if (FAILED(hr))
            return hr;
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        ULONG skipped = 0;
        // Stops on the last item, as Next does. From -1 with three items, Skip(2) leaves the
        // cursor at 1, so the next fetch returns item 2.
        while (skipped < celt && !IsEOL()) {
            ++fItemIndex;
            ++skipped;
        }
        return skipped == celt ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        fItemIndex = -1;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        ComPtr<TLiveControlModule> copy;
        // Failure to create the copy and failure to assign to it are both reported as out of
        // memory.
        if (FAILED(Create(copy)) || FAILED(AssignTo(copy.get())))
            return E_OUTOFMEMORY;
        *out = static_cast<IEnumVARIANT*>(copy.Detach());
        return S_OK;
    }

protected:
    GUID DoGetGuid() override { return CLSID_LiveControlModule; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == ILiveControlModule::iid;
    }
    // A copy carries no items (so Clone gives an empty module), and the module sends nothing
    // by itself.
    void DoAssignTo(IBaseModule*) override {}
    // Equality of two collections is not defined: the call always succeeds, and only a null
    // Source is unequal.
    bool DoEqualTo(IBaseModule* source) override { return source != nullptr; }
    void DoSubmitData() override {}
    void DoAcquireData() override {}

private:
    // Signed on purpose: the cursor can be -1, and Count() - 1 must give -1 for an empty module
    // instead of wrapping round.
    LONG Count() const { return static_cast<LONG>(fItems.size()); }
    // True at -1 and at 0, as there is nothing before either position.
    bool IsBOL() const { return fItemIndex < 1; }
    // True on the last item and beyond. In an empty module the bound is -1, so each cursor value
    // from -1 up counts as the end.
    bool IsEOL() const { return fItemIndex >= Count() - 1; }

    void CheckIndex(LONG index) const {
        if (index < 0 || index >= Count())
            RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_INDEX_OUT_OF_RANGE);
    }
    void CheckNotEmpty() const {
        if (fItems.empty())
            RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_NO_ITEMS);
    }
    void DoGoEOL() { fItemIndex = fItems.empty() ? -1 : Count(); }
    void DoGoNext() {
        // Tested before the increment, so a refused step leaves the cursor unchanged. An empty
        // module fails here with the index error, as GoNext doesn't check for items first.
        if (IsEOL())
            RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_INDEX_OUT_OF_RANGE);
        ++fItemIndex;
    }
    void DoGoPrior() {
        if (IsBOL())
            RaiseCOMError(CC_LIVE_CONTROL_MODULE, OC_INDEX_OUT_OF_RANGE);
        --fItemIndex;
    }

    // The slot at the cursor after clamping it onto the store.
    Item& AtCursor() {
        CheckNotEmpty();
        // Pulls -1 up to 0 here and values past the end down to the last item below. With two
        // items, a cursor of 5 left over from removals becomes 1.
        if (IsBOL())
            fItemIndex = 0;
        if (IsEOL())
            fItemIndex = Count() - 1;
        return fItems[static_cast<size_t>(fItemIndex)];
    }
    Item& MoveFirst() {
        CheckNotEmpty();
        fItemIndex = 0;
        return AtCursor();
    }
    Item& MoveLast() {
        CheckNotEmpty();
        fItemIndex = Count() - 1;
        return AtCursor();
    }
    Item& MoveNext() {
        // Comes before the step because an empty module also counts as being at the end, and the
        // caller would get the index error instead of OC_NO_ITEMS.
        CheckNotEmpty();
        DoGoNext();
        return AtCursor();
    }
    Item& MovePrior() {
        CheckNotEmpty();
        DoGoPrior();
        return AtCursor();
    }

    // A failing move leaves the cursor where it was.
    template <class Move>
    HRESULT Get(ILiveControlItem** out, Move&& move) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const LONG before = fItemIndex;
        const HRESULT hr = Guard(ILiveControlModule::iid, [&] { move().CopyTo(out); });
        if (FAILED(hr))
            fItemIndex = before;
        return hr;
    }
    template <class Move>
    HRESULT Put(ILiveControlItem* value, Move&& move) {
        const LONG before = fItemIndex;
        // Assigning through the returned reference releases the old item and takes a reference to
        // the new one; null empties the slot but keeps it in the count.
        const HRESULT hr = Guard(ILiveControlModule::iid, [&] { move() = value; });
        if (FAILED(hr))
            fItemIndex = before;
        return hr;
    }

    // Searches in order, so the first of several items with the same name wins. The result is a
    // counted copy, not a reference into the vector, and is null when nothing matches.
    Item Find(const std::string& name) {
        for (const Item& item : fItems) {
            if (!item)
                continue;
            com::Bstr id;
            CheckHr(item->get_CommandID(id.put()));
            if (SameNameIgnoringAsciiCase(id.Utf8(), name))
                return item;
        }
        return nullptr;
    }

    static ComPtr<ILiveControlItem> ItemOfVariant(const VARIANT& v) {
        return QueryAs<ILiveControlItem>(ObjectOfVariant(v));
    }

    // Starts at 0 but is set to -1 by Clear, GoBOL, Reset and get__NewEnum. Remove doesn't adjust
    // it, so it can exceed Count() until AtCursor clamps it.
    LONG fItemIndex = 0;
    std::vector<Item> fItems;
};

// Ties each CLSID and ProgID to the function that creates the object. The identifiers repeat those
// the classes report about themselves, so a change has to be made in both places.
const com::module::ClassTable classes{{
    MarlixClass(CLSID_LiveControlItem, &TLiveControlItem::CreateInstance, PROGID_LiveControlItem),
    MarlixClass(CLSID_LiveControlIntegersItem, &TLiveControlIntegersItem::CreateInstance,
                PROGID_LiveControlIntegersItem),
    MarlixClass(CLSID_LiveControlDoublesItem, &TLiveControlDoublesItem::CreateInstance,
                PROGID_LiveControlDoublesItem),
    MarlixClass(CLSID_LiveControlModule, &TLiveControlModule::CreateInstance,
                PROGID_LiveControlModule),
}};

} // namespace
} // namespace marlix
