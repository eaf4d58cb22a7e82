// MarlixTestSystemControl: the test box and the test-box list, and the library's class table.
#include <new>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/enum.h"
#include "com/module.h"
#include "core/lists/object_list.h"
#include "core/model/base_module.h"
#include "core/model/text.h"
#include "testsystem/testsystem.h"

namespace marlix {
namespace {

// Keeps a name in a box object and a set of such boxes in a list object, and enters both classes
// in the library's class table. The list reaches its boxes only through ITestBox, and other lists
// through ITestBoxList, so names travel by get_Name and put_Name. Lookup, comparison and
// assignment each copy fItems first and walk the copy, because the calls they make leave this
// object. Failures inside the guarded bodies are thrown and come back as HRESULTs.
class TTestBox : public com::ComObject<TTestBox, ITestBox, ISupportErrorInfo> {
public:
    static constexpr const char* kProgId = PROGID_TestBox;

    HRESULT get_Name(BSTR* out) override { return fName.CopyTo(out); }
    HRESULT put_Name(BSTR value) override {
        return SdkGuarded(kProgId, ITestBox::iid, [&] {
            // A null value is a valid "no name". Only a non-null value whose copy is null means
            // memory ran out, and that throws before fName is touched, so the old name survives.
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

class TTestBoxList : public TObjectList<TTestBoxList, ITestBoxList, ITestBox> {
public:
    static constexpr const char* kProgId = PROGID_TestBoxList;
    static constexpr LONG kComponentCode = CC_TEST_BOX_LIST;

    // No item and no error outside the list.
    HRESULT get_Items(LONG index, ITestBox** out) override { return ItemOrNone(index, out); }
    HRESULT put_Items(LONG index, ITestBox* value) override {
        return PutAt(value, [&]() -> Item& { return ItemAt(index); });
    }
    // The cursor goes past the end first, so on a non-empty list it then names the new item
    // (and stays -1 on a list that was empty).
    HRESULT Add(ITestBox* item) override {
        return Guard([&] {
            RefuseEmpty(item);
            AddPastEnd(item);
        });
    }
    // The cursor is left where it was.
    HRESULT Remove(LONG index, ITestBox** removed) override {
        if (!removed)
            return E_POINTER;
        *removed = nullptr;
        return Guard([&] {
            // This Item keeps the box alive across the erase; Detach then hands its reference to
            // the caller. If anything throws, *removed stays null.
            Item item = ItemAt(index);
            fItems.erase(fItems.begin() + index);
            *removed = item.Detach();
        });
    }
    HRESULT FindByName(BSTR name, ITestBox** item) override {
        if (!item)
            return E_POINTER;
        *item = nullptr;
        // No match is a success with a null item, so callers must test the pointer as well as the
        // HRESULT.
        return Guard([&] { *item = Find(com::BstrToUtf8(name)).Detach(); });
    }

protected:
    bool DoEqualTo(IBaseList* source) override {
        ComPtr<ITestBoxList> other = SameKind(source);
        LONG count = 0;
        CheckHr(other->get_Count(&count));
        if (count != DoCount())
            return false;
        // A copy, since get_Name and FindByName run other objects' code, which could change fItems
        // and invalidate the iteration.
        const std::vector<Item> items = fItems;
        for (const Item& mine : items) {
            const std::string name = NameOf(mine.get());
            const com::Bstr text(name);
            Item match;
            CheckHr(other->FindByName(text.get(), match.put()));
            // FindByName may ignore case, as Find does here, so the exact name is compared again:
            // "Box" and "box" make the lists unequal. Position plays no part: {A, B} equals {B,
            // A}.
            if (!match || NameOf(match.get()) != name)
                return false;
        }
        return true;
    }
    // Dest receives new boxes carrying the names, never the boxes themselves.
    void DoAssignTo(IBaseList* dest) override {
        ComPtr<ITestBoxList> other = SameKind(dest);
        // Must come before Clear: assigning a list to itself would otherwise swap its boxes for
        // copies, and boxes held by callers would no longer be the ones in the list.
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
    // A list never holds an empty entry: an empty item is refused before the cursor moves.
    void CheckItem(ITestBox* value) override { RefuseEmpty(value); }
    [[noreturn]] void NotAnItem() override { RaiseCOMError(kComponentCode, OC_INCOMPATIBLE_PARAM); }

private:
    // Returns the first match in list order, or an empty Item. ASCII case is ignored, so "fonix a"
    // finds "FONIX A".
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
    return com::module::ApartmentClass(clsid, create, progId, LIBID_MarlixTestSystemControl);
}

// The two measurement interfaces are named here although neither class above implements them; the
// libraries that derive from measurement.h do.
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
