// The containers of a device: the module list (device-wide modules), the profile (one set of
// per-profile modules with its profile table) and the profile list (the stored profiles).
//
// Ownership: a profile pairs the modules it populates with their PSLs and is their parent
// profile; the modules see it through a non-owning stand-in (weak_ref.h). When the profile
// lets go of a module it populated (Clear, Populate, Remove, a module or the amplification
// module or configuration put in its place, its own end) it unpairs it, so neither module nor
// PSL is left holding the other; what a caller keeps of it is its settings. The module list
// only holds its modules.
//
// Errors of the module-list members carry the component code of the class that raises them
// (CC_MODULE_LIST for a module list, CC_PROFILE for a profile), those of the cursor base
// CC_BASE_LIST.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/device/populator.h"
#include "core/device/weak_ref.h"
#include "core/lists/object_list.h"
#include "core/model/base_module.h"
#include "core/model/hal.h"

namespace marlix {

// Ends a module's pairing: its PSL forgets the device, the module forgets the PSL and, for a
// profile module, its parent profile. Best effort: a member that refuses is left as it is.
void Unpair(IBaseModule* module);

// The module-list members over an array of module references, shared by the module list and
// the profile.
template <class Derived, class I, class... More>
class TModuleListBase : public TObjectList<Derived, I, IBaseModule, More...> {
public:
    using Item = ComPtr<IBaseModule>;

    // Outside the list: none, and no error.
    HRESULT get_Items(LONG index, IBaseModule** out) override {
        return this->ItemOrNone(index, out);
    }
    HRESULT put_Items(LONG index, IBaseModule* value) override {
        return this->Guard([&] {
            this->RefuseEmpty(value);
            Replace(this->ItemAt(index), value);
        });
    }
    HRESULT Add(IBaseModule* item) override {
        return this->Guard([&] {
            this->RefuseEmpty(item);
            this->AddItem(Item(item));
        });
    }
    HRESULT Remove(LONG itemIndex, IBaseModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard([&] {
            Item removed = this->RemoveItem(itemIndex);
            Dropped(removed);
            *out = removed.Detach();
        });
    }
    HRESULT FindItem(IBaseModule* item, LONG* out) override {
        return this->Get(out, [&] {
            for (size_t i = 0; i < this->fItems.size(); ++i)
                if (item && SameObject(this->fItems[i].get(), item))
                    return static_cast<LONG>(i);
            return LONG{-1};
        });
    }
    HRESULT FindByGuid(GUID guid, IBaseModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard([&] { *out = DoFindByGuid(guid).Detach(); });
    }
    HRESULT FindByIID(GUID iid, LONG startIndex, IBaseModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard([&] { *out = DoFindByIID(iid, startIndex).Detach(); });
    }
    HRESULT FindByOleClassName(BSTR className, IBaseModule** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard([&] { *out = DoFindByOleClassName(className).Detach(); });
    }

protected:
    // Source holds, for every module here, a module of the same class id that it equals.
    bool DoEqualTo(IBaseList* source) override {
        ComPtr<IModuleList> other = this->template SameKind<IModuleList>(source);
        LONG count = 0;
        CheckHr(other->get_Count(&count));
        const std::vector<Item> mine = this->fItems;
        if (count != static_cast<LONG>(mine.size()))
            return false;
        for (const Item& module : mine) {
            ComPtr<IBaseModule> theirs;
            CheckHr(other->FindByGuid(GuidOf(module.get()), theirs.put()));
            if (!theirs)
                return false;
            VARIANT_BOOL eq = VARIANT_FALSE;
            CheckHr(module->EqualTo(theirs.get(), &eq));
            if (!IsTrue(eq))
                return false;
        }
        return true;
    }
    // Each module's settings go to Dest's module of the same class id; Dest's set of modules
    // stays as it is.
    void DoAssignTo(IBaseList* dest) override {
        ComPtr<IModuleList> other = this->template SameKind<IModuleList>(dest);
        if (this->IsSelf(dest))
            return;
        const std::vector<Item> mine = this->fItems;
        for (const Item& module : mine) {
            ComPtr<IBaseModule> theirs;
            CheckHr(other->FindByGuid(GuidOf(module.get()), theirs.put()));
            if (theirs)
                CheckHr(module->AssignTo(theirs.get()));
        }
    }
    // The clone holds the same modules and goes on from this list's cursor. (Copying as
    // AssignTo does would leave it empty: AssignTo only passes settings on to the modules a
    // list already has.)
    ComPtr<IEnumVARIANT> DoCloneEnum() override { return this->CloneFromCursor(); }
    // A list never holds an empty module reference.
    void CheckItem(IBaseModule* value) override { this->RefuseEmpty(value); }
    void StoreItem(Item& slot, IBaseModule* value) override { Replace(slot, value); }

    // A module put in place of another; the list lets go of the one replaced.
    void Replace(Item& slot, IBaseModule* value) {
        Item old = std::exchange(slot, Item(value));
        if (old && !SameObject(old.get(), value))
            Dropped(old);
    }
    // A module taken out of the list (removed or replaced).
    virtual void Dropped(const Item& /*module*/) {}

    // The first module, walking from the start, whose class id is guid; the cursor stays on
    // it, or on the last module when there is none.
    Item DoFindByGuid(const GUID& guid) {
        this->DoGoBOL();
        while (!this->DoEOL()) {
            ++this->fItemIndex;
            const Item module = this->fItems[static_cast<size_t>(this->fItemIndex)];
            if (GuidOf(module.get()) == guid)
                return module;
        }
        return nullptr;
    }
    // The first module implementing iid after startIndex (-1: from the first module).
    Item DoFindByIID(const GUID& iid, LONG startIndex) {
        if (startIndex == -1)
            this->DoGoBOL();
        else
            this->DoSetItemIndex(startIndex);
        while (!this->DoEOL()) {
            ++this->fItemIndex;
            const Item module = this->fItems[static_cast<size_t>(this->fItemIndex)];
            VARIANT_BOOL implemented = VARIANT_FALSE;
            CheckHr(module->IsImplemented(iid, &implemented));
            if (IsTrue(implemented))
                return module;
        }
        return nullptr;
    }
    Item DoFindByOleClassName(BSTR className);

    static GUID GuidOf(IBaseModule* module) {
        GUID g{};
        CheckHr(module->GetGuid(&g));
        return g;
    }
};

// The id of the interface registered under name (compared without regard to ASCII case), the
// first in the registry's order; the null GUID when none is.
GUID InterfaceIdOfName(const std::string& name);

template <class Derived, class I, class... More>
ComPtr<IBaseModule> TModuleListBase<Derived, I, More...>::DoFindByOleClassName(BSTR className) {
    const std::string name = com::BstrToUtf8(className);
    CLSID clsid{};
    const HRESULT hr = CLSIDFromProgID(name, &clsid);
    if (SUCCEEDED(hr)) {
        if (Item found = DoFindByGuid(clsid))
            return found;
    } else if (hr != CO_E_CLASSSTRING) {
        CheckHr(hr);
    }
    // Not (or not here) as a class: as the name of an interface some module implements.
    const size_t dot = name.find('.');
    const std::string interfaceName =
        "I" + (dot == std::string::npos ? name : name.substr(dot + 1));
    return DoFindByIID(InterfaceIdOfName(interfaceName), 0);
}

class TModuleList final : public TModuleListBase<TModuleList, IModuleList> {
public:
    static constexpr const char* kProgId = PROGID_ModuleList;
    static constexpr LONG kComponentCode = CC_MODULE_LIST;
};

class TProfile final : public TModuleListBase<TProfile, IProfile, IProfilePopulator> {
    using Base = TModuleListBase<TProfile, IProfile, IProfilePopulator>;

public:
    static constexpr const char* kProgId = PROGID_Profile;
    static constexpr LONG kComponentCode = CC_PROFILE;

    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT get_AmplificationModule(IAmplificationModule** out) override;
    HRESULT put_AmplificationModule(IAmplificationModule* value) override;
    HRESULT SubmitData() override;
    HRESULT get_ProfileConfig(IProfileConfig** out) override;
    HRESULT put_ProfileConfig(IProfileConfig* value) override;
    HRESULT get_Enabled(VARIANT_BOOL* out) override;
    HRESULT put_Enabled(VARIANT_BOOL value) override;
    HRESULT get_Records(IIntegerList** out) override;
    HRESULT put_Records(IIntegerList* value) override;
    HRESULT ModuleStateChange(IProfileModule* value) override;

    HRESULT Populate(IGuidList* pslGuids, IDevice* device) override;
    HRESULT Populate(IGuidList* pslGuids, IDevice* device, LONG count) override;

protected:
    void DoClear() override;
    bool DoEqualTo(IBaseList* source) override;
    void DoAssignTo(IBaseList* dest) override;
    void Dropped(const Item& module) override;

private:
    // Unpairs module when this profile populated it (it is the module's parent profile).
    void LetGo(const ComPtr<IBaseModule>& module);
    void DoPopulate(IGuidList* pslGuids, IDevice* device);
    ComPtr<IIntegerList> BuildRecords();
    void DistributeRecords(IIntegerList* value);
    void StateChange(IProfileModule* value);
    void RequireBoth() const;

    ComPtr<IAmplificationModule> fAmplificationModule;
    ComPtr<IProfileConfig> fProfileConfig;
    bool fEnabled = false;
    std::vector<ComPtr<IInputModule>> fInputModules;
    bool fInStateChange = false;
    ComPtr<TWeakProfile> fSelf;
};

class TProfileList final
    : public TObjectList<TProfileList, IProfileList, IProfile, IProfilePopulator> {
public:
    static constexpr const char* kProgId = PROGID_ProfileList;
    static constexpr LONG kComponentCode = CC_PROFILE_LIST;

    HRESULT Add(IProfile* value) override;
    HRESULT get_Items(LONG index, IProfile** out) override;
    HRESULT put_Items(LONG index, IProfile* value) override;
    HRESULT Remove(LONG index, IProfile** out) override;

    HRESULT Populate(IGuidList* pslGuids, IDevice* device) override;
    HRESULT Populate(IGuidList* pslGuids, IDevice* device, LONG count) override;

protected:
    bool DoEqualTo(IBaseList* source) override;
    void DoAssignTo(IBaseList* dest) override;
    ComPtr<IEnumVARIANT> DoCloneEnum() override;
    // A list never holds an empty profile reference.
    void CheckItem(IProfile* value) override { RefuseEmpty(value); }
};

} // namespace marlix
