// The base programmer (a programmer of a communication session: a name and a number) and the
// programmer list that a session fills and a client searches by name.
#include <string>

#include "com/enum.h"
#include "core/lists/object_list.h"
#include "core/model/base_module.h"
#include "core/model/model_classes.h"
#include "core/model/text.h"

namespace marlix {
namespace {

class TBaseProgrammer : public com::ComObject<TBaseProgrammer, IBaseProgrammer, ISupportErrorInfo> {
public:
    static constexpr const char* kProgId = PROGID_BaseProgrammer;

    HRESULT get_Name(BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = com::AllocBstr(fName);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Name(BSTR value) override {
        return Guard([&] { fName = NameFromBstr(value); });
    }
    HRESULT get_ID(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fID;
        return S_OK;
    }
    HRESULT put_ID(LONG value) override {
        fID = value;
        return S_OK;
    }
    HRESULT AssignTo(IBaseProgrammer* dest) override {
        return Guard([&] {
            if (!dest)
                RaiseCOMError(CC_PROGRAMMER_LIST, OC_UNASSIGNED_PARAM);
            const com::Bstr name(fName);
            CheckHr(dest->put_ID(fID));
            CheckHr(dest->put_Name(name.get()));
        });
    }
    // Case-sensitive; the names are compared only when the ids agree.
    HRESULT EqualTo(IBaseProgrammer* source, VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Guard([&] {
            if (!source)
                RaiseCOMError(CC_PROGRAMMER_LIST, OC_UNASSIGNED_PARAM);
            LONG id = 0;
            CheckHr(source->get_ID(&id));
            bool equal = id == fID;
            if (equal) {
                com::Bstr name;
                CheckHr(source->get_Name(name.put()));
                equal = name.Utf8() == fName;
            }
            *out = ToVariantBool(equal);
        });
    }

private:
    template <class F>
    HRESULT Guard(F&& body) {
        return SdkGuarded(kProgId, IBaseProgrammer::iid, std::forward<F>(body));
    }

    LONG fID = 0;
    std::string fName;
};

class TProgrammerList : public TObjectList<TProgrammerList, IProgrammerList, IBaseProgrammer> {
public:
    static constexpr const char* kProgId = PROGID_ProgrammerList;
    static constexpr LONG kComponentCode = CC_PROGRAMMER_LIST;

    // Null outside the list, without an error.
    HRESULT get_Items(LONG index, IBaseProgrammer** out) override { return ItemOrNone(index, out); }
    HRESULT put_Items(LONG index, IBaseProgrammer* value) override {
        return Guard([&] { ItemAt(index) = value; });
    }
    // The cursor goes past the end first, so on a non-empty list it then names the new item.
    HRESULT Add(IBaseProgrammer* item) override {
        return Guard([&] { AddPastEnd(item); });
    }
    // Removes the first entry holding the object at index, which need not be that entry.
    HRESULT Remove(LONG index, IBaseProgrammer** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard([&] {
            Item item = ItemAt(index);
            for (auto it = fItems.begin(); it != fItems.end(); ++it) {
                if (it->get() == item.get()) {
                    fItems.erase(it);
                    break;
                }
            }
            *out = item.Detach();
        });
    }
    // Nothing to copy is defined for a programmer list; succeeds without a change.
    HRESULT AddItems(IProgrammerList*, LONG, LONG) override { return S_OK; }
    HRESULT FindByName(BSTR name, IBaseProgrammer** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return Guard([&] { Find(NameFromBstr(name)).CopyTo(out); });
    }

protected:
    // Equal when the counts agree and each item finds an equal programmer of its name in
    // Source, so the order does not matter.
    bool DoEqualTo(IBaseList* source) override {
        ComPtr<IProgrammerList> other = SameKind(source);
        LONG count = 0;
        CheckHr(other->get_Count(&count));
        bool result = count == DoCount();
        const std::vector<Item> items = fItems;
        for (size_t i = 0; result && i < items.size(); ++i) {
            if (!items[i])
                return false;
            com::Bstr name;
            CheckHr(items[i]->get_Name(name.put()));
            Item match;
            CheckHr(other->FindByName(name.get(), match.put()));
            if (!match)
                return false;
            VARIANT_BOOL eq = VARIANT_FALSE;
            CheckHr(items[i]->EqualTo(match.get(), &eq));
            result = eq != VARIANT_FALSE;
        }
        return result;
    }
    // Dest receives copies, never the items themselves.
    void DoAssignTo(IBaseList* dest) override {
        ComPtr<IProgrammerList> other = SameKind(dest);
        if (IsSelf(dest))
            return;
        const std::vector<Item> items = fItems;
        CheckHr(other->Clear());
        for (const Item& item : items) {
            ComPtr<TBaseProgrammer> copy = TBaseProgrammer::Make();
            if (item)
                CheckHr(item->AssignTo(copy.get()));
            CheckHr(other->Add(copy.get()));
        }
    }

private:
    Item Find(const std::string& name) {
        const std::vector<Item> items = fItems;
        for (const Item& item : items) {
            if (!item)
                continue;
            com::Bstr n;
            CheckHr(item->get_Name(n.put()));
            if (SameNameIgnoringAsciiCase(n.Utf8(), name))
                return item;
        }
        return nullptr;
    }
};

const com::module::ClassTable classes{{
    MarlixClass(CLSID_BaseProgrammer, &TBaseProgrammer::CreateInstance, PROGID_BaseProgrammer),
    MarlixClass(CLSID_ProgrammerList, &TProgrammerList::CreateInstance, PROGID_ProgrammerList),
}};

} // namespace
} // namespace marlix
