// MarlixTestSystemControl: the test box and the test-box list, and the library's class table.
#include <new>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/enum.h"
#include "com/module.h"
#include "core/lists/base_list.h"
#include "core/model/base_module.h"
#include "core/model/text.h"
#include "testsystem/testsystem.h"

namespace marlix {
namespace {

class TTestBox : public com::ComObject<TTestBox, ITestBox, ISupportErrorInfo> {
public:
    static constexpr const char* kProgId = PROGID_TestBox;

    HRESULT get_Name(BSTR* out) override { return fName.CopyTo(out); }
    HRESULT put_Name(BSTR value) override {
        return SdkGuarded(kProgId, ITestBox::iid, [&] {
            com::Bstr name = com::Bstr::Copy(value);
            if (value && name.IsNull())
                throw std::bad_alloc();
            fName = std::move(name);
        });
    }

private:
    com::Bstr fName;
};

std::string NameOf(ITestBox* box) {
    com::Bstr name;
    CheckHr(box->get_Name(name.put()));
    return name.Utf8();
}

class TTestBoxList : public TItemList<TTestBoxList, ITestBoxList, ComPtr<ITestBox>> {
    using Item = ComPtr<ITestBox>;

public:
    static constexpr const char* kProgId = PROGID_TestBoxList;
    static constexpr LONG kComponentCode = CC_TEST_BOX_LIST;

    HRESULT get_FirstItem(ITestBox** out) override {
        return GetAt(out, [&]() -> Item& { return FirstAt(); });
    }
    HRESULT put_FirstItem(ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return FirstAt(); });
    }
    HRESULT get_Item(ITestBox** out) override {
        return GetAt(out, [&]() -> Item& { return AtCursor(); });
    }
    HRESULT put_Item(ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return AtCursor(); });
    }
    // No item and no error outside the list.
    HRESULT get_Items(LONG index, ITestBox** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= 0 && index < DoCount())
            fItems[static_cast<size_t>(index)].CopyTo(out);
        return S_OK;
    }
    HRESULT put_Items(LONG index, ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return ItemAt(index); });
    }
    HRESULT get_LastItem(ITestBox** out) override {
        return GetAt(out, [&]() -> Item& { return LastAt(); });
    }
    HRESULT put_LastItem(ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return LastAt(); });
    }
    HRESULT get_NextItem(ITestBox** out) override {
        return GetAt(out, [&]() -> Item& { return NextAt(); });
    }
    HRESULT put_NextItem(ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return NextAt(); });
    }
    HRESULT get_PriorItem(ITestBox** out) override {
        return GetAt(out, [&]() -> Item& { return PriorAt(); });
    }
    HRESULT put_PriorItem(ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return PriorAt(); });
    }
    // The cursor goes past the end first, so on a non-empty list it then names the new item
    // (and stays -1 on a list that was empty).
    HRESULT Add(ITestBox* item) override {
        return Guard([&] {
            if (!item)
                RaiseCOMError(kComponentCode, OC_UNASSIGNED_PARAM);
            fItems.reserve(fItems.size() + 1);
            DoGoEOL();
            fItems.emplace_back(item);
        });
    }
    // The cursor is left where it was.
    HRESULT Remove(LONG index, ITestBox** removed) override {
        if (!removed)
            return E_POINTER;
        *removed = nullptr;
        return Guard([&] {
            Item item = ItemAt(index);
            fItems.erase(fItems.begin() + index);
            *removed = item.Detach();
        });
    }
    HRESULT FindByName(BSTR name, ITestBox** item) override {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        return Guard([&] { *item = Find(com::BstrToUtf8(name)).Detach(); });
    }

protected:
    bool DoEqualTo(IBaseList* source) override {
        ComPtr<ITestBoxList> other = SameKind(source);
        LONG count = 0;
        CheckHr(other->get_Count(&count));
        if (count != DoCount())
            return false;
        const std::vector<Item> items = fItems;
        for (const Item& mine : items) {
            const std::string name = NameOf(mine.get());
            const com::Bstr text(name);
            Item match;
            CheckHr(other->FindByName(text.get(), match.put()));
            if (!match || NameOf(match.get()) != name)
                return false;
        }
        return true;
    }
    // Dest receives new boxes carrying the names, never the boxes themselves.
    void DoAssignTo(IBaseList* dest) override {
        ComPtr<ITestBoxList> other = SameKind(dest);
        if (IsSelf(dest))
            return;
        const std::vector<Item> items = fItems;
        CheckHr(other->Clear());
        for (const Item& item : items) {
            com::Bstr name;
            CheckHr(item->get_Name(name.put()));
            ComPtr<TTestBox> copy = TTestBox::Make();
            CheckHr(copy->put_Name(name.get()));
            CheckHr(other->Add(copy.get()));
        }
    }
    void DoGetNextItemAsVariant(VARIANT* out) override {
        Item item = NextAt();
        CheckHr(com::ObjectToVariant(item.get(), out));
    }
    void DoSetNextItemAsVariant(const VARIANT& value) override {
        IUnknown* p = nullptr;
        if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN)
            p = value.punkVal;
        else if ((value.vt == (VT_DISPATCH | VT_BYREF) || value.vt == (VT_UNKNOWN | VT_BYREF)) &&
                 value.ppunkVal)
            p = *value.ppunkVal;
        Item item = QueryAs<ITestBox>(p);
        if (!item)
            RaiseCOMError(kComponentCode, OC_INCOMPATIBLE_PARAM);
        NextAt() = item;
    }

private:
    // A failing move leaves the cursor where it was.
    template <class Move>
    HRESULT GetAt(ITestBox** out, Move&& move) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const LONG before = fItemIndex;
        const HRESULT hr = Guard([&] { move().CopyTo(out); });
        if (FAILED(hr))
            fItemIndex = before;
        return hr;
    }
    // A list never holds an empty entry: an empty item is refused before the cursor moves.
    template <class Move>
    HRESULT PutAt(ITestBox* value, Move&& move) {
        const LONG before = fItemIndex;
        const HRESULT hr = Guard([&] {
            if (!value)
                RaiseCOMError(kComponentCode, OC_UNASSIGNED_PARAM);
            move() = value;
        });
        if (FAILED(hr))
            fItemIndex = before;
        return hr;
    }

    Item Find(const std::string& name) {
        const std::vector<Item> items = fItems;
        for (const Item& item : items) {
            if (SameNameIgnoringAsciiCase(NameOf(item.get()), name))
                return item;
        }
        return nullptr;
    }
};

com::module::ClassEntry TestSystemClass(const CLSID& clsid, com::module::Creator create,
                                        const char* progId) {
    com::module::ClassEntry e;
    e.clsid = clsid;
    e.create = create;
    e.progId = progId;
    e.description = progId;
    e.threadingModel = "Apartment";
    e.typeLib = LIBID_MarlixTestSystemControl;
    return e;
}

const com::module::ClassTable classes{
    {
        TestSystemClass(CLSID_TestBox, &TTestBox::CreateInstance, PROGID_TestBox),
        TestSystemClass(CLSID_TestBoxList, &TTestBoxList::CreateInstance, PROGID_TestBoxList),
    },
    {},
    nullptr,
    {
        {ITestBox::iid, "ITestBox"},
        {ITestBoxList::iid, "ITestBoxList"},
        {ITestBoxMeasurement::iid, "ITestBoxMeasurement"},
        {IAutomatedTestBoxMeasurement::iid, "IAutomatedTestBoxMeasurement"},
    },
    {LIBID_MarlixTestSystemControl, "1.0", "MarlixTestSystemControl"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
