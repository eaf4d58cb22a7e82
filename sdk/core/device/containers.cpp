/*
 * Keeps the modules of a profile, submits them and moves their data in and out of one record
 * table; a list of such profiles builds on it. Populate creates each PSL with its module, ties the
 * two to each other, to the device and to the profile, and files the module in the item list or in
 * one of two separate slots. Submitting and reading records need both slots filled. Since module
 * and PSL hold each other, modules that are cleared, replaced or dropped go through LetGo, which
 * parts them if they still belong to this profile.
 */
#include "core/device/containers.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "core/model/model_classes.h"
#include "core/model/text.h"
#include "hal/records/record_tables.h"
#include "registry/registry.h"

namespace marlix {

// Cuts the links that keep a module and its PSL alive through each other. A refused step does not
// stop the later ones, so as many links as possible are cut.
void Unpair(IBaseModule* module) {
    if (!module)
        return;
    bool refused = false;
    // The PSL is fetched before the module gives it up, as afterwards the module no longer leads
    // to it; the local reference keeps it valid meanwhile.
    ComPtr<IBasePSL> psl;
    if (SUCCEEDED(module->get_PSL(psl.put())) && psl)
        refused |= FAILED(psl->put_Device(nullptr));
    refused |= FAILED(module->put_PSL(nullptr));
    if (ComPtr<IProfileModule> pm = QueryAs<IProfileModule>(module))
        refused |= FAILED(pm->put_ParentProfile(nullptr));
    // The refusals are not passed on, so an error object they left must not be taken for that of a
    // later failure.
    if (refused)
        com::ClearErrorInfo();
}

// Searches the subkeys of Interface, which are named by IID and carry the interface name as
// default value. The search is linear and the first match wins; GUID_NULL means that nothing
// matched or the key could not be opened.
GUID InterfaceIdOfName(const std::string& name) {
    registry::Key root;
    if (registry::Key::Open(registry::Root::ClassesRoot, "Interface", root,
                            registry::Access::Read) != registry::ERROR_SUCCESS)
        return GUID_NULL;
    std::string sub;
    for (uint32_t i = 0; root.EnumKey(i, sub) == registry::ERROR_SUCCESS; ++i) {
        registry::Key key;
        std::string value;
        // A subkey that cannot be opened or has no readable default value is skipped and does not
        // end the search.
        if (root.Open(sub, key, registry::Access::Read) != registry::ERROR_SUCCESS ||
            key.GetString("", value) != registry::ERROR_SUCCESS)
            continue;
        if (SameNameIgnoringAsciiCase(value, name)) {
            // If the subkey's name does not parse as a GUID, the search goes on to the next one.
            if (std::optional<GUID> iid = com::ParseGuid(sub))
                return *iid;
        }
    }
    return GUID_NULL;
}

// ---- Profile ------------------------------------------------------------------------------

namespace {

// Sets a flag for the life of the scope, also when it is left by an exception.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    // Resets to false, not to the earlier value, so scopes on the same flag must not be nested.
    // ModuleStateChange tests the flag before it opens one.
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// The result is empty for a PSL without IProfilePsl, and callers then leave the module out; a
// failing get_PSL raises.
ComPtr<IProfilePsl> ProfilePslOf(IBaseModule* module) {
    ComPtr<IBasePSL> psl;
    CheckHr(module->get_PSL(psl.put()));
    return QueryAs<IProfilePsl>(psl.get());
}

bool EnabledOf(IProfileModule* module) {
    return GetBool([&](VARIANT_BOOL* b) { return module->get_Enabled(b); });
}

} // namespace

HRESULT TProfile::FinalConstruct() {
    // Modules are given fSelf as their parent and not this object, so that it can be invalidated
    // when the profile goes while a module lives on.
    return Guard([&] { fSelf = TWeakProfile::Make(static_cast<IProfile*>(this)); });
}

void TProfile::FinalRelease() {
    // Invalidated first, before the calls into the modules below. The fSelf object itself is still
    // needed, because LetGo compares parents with it.
    fSelf->Invalidate();
    // With the modules moved to a local vector, the members are already empty while LetGo calls
    // out, and the modules stay alive until the loop is done.
    std::vector<Item> modules = std::move(fItems);
    fItems.clear();
    fInputModules.clear();
    for (const Item& m : modules)
        LetGo(m);
    if (fAmplificationModule)
        LetGo(QueryAs<IBaseModule>(fAmplificationModule.get()));
    if (fProfileConfig)
        LetGo(QueryAs<IBaseModule>(fProfileConfig.get()));
}

// Parts the module from its PSL only if this profile is still its parent; a module that has since
// been given to another profile keeps its PSL.
void TProfile::LetGo(const ComPtr<IBaseModule>& module) {
    ComPtr<IProfileModule> pm = QueryAs<IProfileModule>(module.get());
    if (!pm)
        return;
    ComPtr<IProfile> parent;
    // If the parent cannot be read, the module is treated as not belonging here and left as it is.
    if (FAILED(pm->get_ParentProfile(parent.put()))) {
        com::ClearErrorInfo();
        return;
    }
    // The parent may have been set to fSelf or to this profile directly, so both are recognised.
    if (parent && (fSelf->Is(parent.get()) || parent.get() == static_cast<IProfile*>(this)))
        Unpair(module.get());
}

void TProfile::Dropped(const Item& module) {
    // The input list holds the same modules through another interface, so they are matched by
    // object identity and not by pointer.
    std::erase_if(fInputModules,
                  [&](const ComPtr<IInputModule>& m) { return SameObject(m.get(), module.get()); });
    LetGo(module);
}

// Empties the list and puts the cursor before the first item, then parts the modules. The
// amplification module and the configuration stay; DoPopulate handles them separately.
void TProfile::DoClear() {
    std::vector<Item> modules = std::move(fItems);
    fItems.clear();
    fItemIndex = -1;
    fInputModules.clear();
    for (const Item& m : modules)
        LetGo(m);
}

HRESULT TProfile::get_AmplificationModule(IAmplificationModule** out) {
    if (!out)
        return E_POINTER;
    return fAmplificationModule.CopyTo(out);
}
// A module this profile populated and now lets go of is parted from its PSL.
HRESULT TProfile::put_AmplificationModule(IAmplificationModule* value) {
    // The new module is in place before the old one is parted. Setting the module already held
    // must not reach LetGo, which would take the PSL from a module still in use.
    ComPtr<IAmplificationModule> old = std::exchange(fAmplificationModule, value);
    if (old && !SameObject(old.get(), value))
        LetGo(QueryAs<IBaseModule>(old.get()));
    return S_OK;
}
HRESULT TProfile::get_ProfileConfig(IProfileConfig** out) {
    if (!out)
        return E_POINTER;
    return fProfileConfig.CopyTo(out);
}
// Null is accepted and empties the slot; SubmitData and get_Records then raise until a
// configuration is set again.
HRESULT TProfile::put_ProfileConfig(IProfileConfig* value) {
    ComPtr<IProfileConfig> old = std::exchange(fProfileConfig, value);
    if (old && !SameObject(old.get(), value))
        LetGo(QueryAs<IBaseModule>(old.get()));
    return S_OK;
}
HRESULT TProfile::get_Enabled(VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    *out = ToVariantBool(fEnabled);
    return S_OK;
}
HRESULT TProfile::put_Enabled(VARIANT_BOOL value) {
    fEnabled = IsTrue(value);
    return S_OK;
}

// The amplification module is tested first, so a profile that lacks both reports that one.
void TProfile::RequireBoth() const {
    if (!fAmplificationModule)
        RaiseCOMError(CC_PROFILE, OC_MISSING_AMPLIFICATION);
    if (!fProfileConfig)
        RaiseCOMError(CC_PROFILE, OC_MISSING_PROFILECONFIG);
}

// Inputs first, then the other modules, then the profile configuration, the amplification
// module last: it applies the gain adjustments the others made. Disabled modules are
// submitted too; their PSLs send them switched off.
HRESULT TProfile::SubmitData() {
    return Guard([&] {
        RequireBoth();
        // The modules' SubmitData can reach back into this list and move its cursor, so the
        // position is saved here and put back at the end.
        const LONG cursor = fItemIndex;
        struct Restore {
            TProfile* self;
            LONG cursor;
            // Runs on an exception too. The list may have shrunk meanwhile, hence the clamp: a
            // saved cursor of 5 with 3 items left becomes 3.
            ~Restore() {
                const LONG n = self->DoCount();
                self->fItemIndex = std::clamp(cursor, LONG{-1}, n);
            }
        } restore{this, cursor};
        // Local references keep both modules alive, and the same ones in use, even if a call
        // replaces the members.
        const ComPtr<IAmplificationModule> amplification = fAmplificationModule;
        const ComPtr<IProfileConfig> config = fProfileConfig;
        // Has to come before the modules submit: they make their gain adjustments while
        // submitting, and a later reset would wipe them.
        CheckHr(amplification->ResetGainAdjustVals());
        // Iterates over a copy, since a change to fItems during a call would invalidate the
        // iterators. The first module that fails raises, and the rest is not submitted.
        const std::vector<Item> modules = fItems;
        for (const Item& m : modules)
            if (Supports<IInputModule>(m.get()))
                CheckHr(m->SubmitData());
        for (const Item& m : modules)
            if (!Supports<IInputModule>(m.get()))
                CheckHr(m->SubmitData());
        CheckHr(config->SubmitData());
        CheckHr(amplification->SubmitData());
    });
}

// Collects record id and words from each PSL that offers IProfilePsl and wraps the result as a
// profile table, the form that DistributeRecords takes apart again.
ComPtr<IIntegerList> TProfile::BuildRecords() {
    RequireBoth();
    TFreeformDataTable table;
    auto add = [&](IBaseModule* module) {
        ComPtr<IProfilePsl> psl = ProfilePslOf(module);
        if (!psl)
            return;
        LONG id = 0;
        CheckHr(psl->get_RecordID(&id));
        ComPtr<IIntegerList> data;
        CheckHr(psl->get_RecordData(data.put()));
        table.AddRecord(id, WordsOf(data.get()));
    };
    // These two are added whether they are enabled or not, unlike the list modules below.
    add(fAmplificationModule.get());
    add(fProfileConfig.get());
    const std::vector<Item> modules = fItems;
    for (const Item& m : modules) {
        ComPtr<IProfileModule> pm = QueryAs<IProfileModule>(m.get());
        // A disabled module gets no record. That absence carries its state: DistributeRecords
        // leaves a list module without a record switched off.
        if (pm && EnabledOf(pm.get()))
            add(m.get());
    }
    return ListOf(MakeProfileTable(table.GetDataTable(), CC_PROFILE));
}

HRESULT TProfile::get_Records(IIntegerList** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Detach passes the reference to the caller. When building fails, the caller keeps the null
    // set above.
    return Guard([&] { *out = BuildRecords().Detach(); });
}

// The whole table is checked before any module is touched.
void TProfile::DistributeRecords(IIntegerList* value) {
    if (!value)
        RaiseCOMError(CC_PROFILE, OC_UNASSIGNED_PARAM);
    TFreeformDataTable table;
    table.SetDataTable(RecordTableOfProfileTable(WordsOf(value), CC_PROFILE));
    const Words header = table.ExtractHeader();
    const Words data = table.ExtractData();
    std::vector<std::tuple<LONG, size_t, size_t>> records; // id, first word, length
    size_t offset = 0;
    // The header holds pairs of id and length, while the data words follow one another without
    // gaps. A header of 7, 3, 9, 2 gives record 7 at offset 0 with 3 words and record 9 at offset
    // 3 with 2 words. A single word left at the end is ignored.
    for (size_t i = 0; i + 1 < header.size(); i += 2) {
        const size_t length = static_cast<size_t>(header[i + 1]);
        // With 5 data words and lengths of 3 and 4, the second record would end at 7 and the table
        // is refused.
        if (offset + length > data.size())
            RaiseCOMError(CC_PROFILE, OC_INVALID_PROFILE_TABLE);
        records.emplace_back(header[i], offset, length);
        offset += length;
    }
    // Gives the module the first record that has its id, so a repeated id has no effect. Without a
    // record the module is left untouched.
    auto apply = [&](IBaseModule* module) {
        ComPtr<IProfilePsl> psl = ProfilePslOf(module);
        if (!psl)
            return;
        LONG id = 0;
        CheckHr(psl->get_RecordID(&id));
        const auto hit = std::find_if(records.begin(), records.end(),
                                      [&](const auto& r) { return std::get<0>(r) == id; });
        if (hit == records.end())
            return;
        const auto [rid, first, length] = *hit;
        // An empty record leaves the PSL's data as it is but still switches the module on.
        if (length > 0) {
            const Words words(data.begin() + static_cast<ptrdiff_t>(first),
                              data.begin() + static_cast<ptrdiff_t>(first + length));
            CheckHr(psl->put_RecordData(ListOf(words).get()));
        }
        ComPtr<IProfileModule> pm = QueryAs<IProfileModule>(module);
        if (pm)
            CheckHr(pm->put_Enabled(VARIANT_TRUE));
    };
    // The two slots are not part of fItems, so the loop below does not switch them off when they
    // have no record.
    if (fAmplificationModule)
        apply(fAmplificationModule.get());
    if (fProfileConfig)
        apply(fProfileConfig.get());
    const std::vector<Item> modules = fItems;
    // Everything is switched off before records are applied; in the reverse order this loop would
    // undo the enabling done by apply.
    for (const Item& m : modules)
        if (ComPtr<IProfileModule> pm = QueryAs<IProfileModule>(m.get()))
            CheckHr(pm->put_Enabled(VARIANT_FALSE));
    for (const Item& m : modules)
        apply(m.get());
}

HRESULT TProfile::put_Records(IIntegerList* value) {
    return Guard([&] { DistributeRecords(value); });
}

HRESULT TProfile::ModuleStateChange(IProfileModule* value) {
    return Guard([&] {
        if (!value)
            RaiseCOMError(CC_PROFILE, OC_UNASSIGNED_PARAM);
        // StateChange switches other modules, which may report their own change back here. Such
        // nested reports are ignored, or the modules would keep switching each other.
        if (fInStateChange)
            return;
        FlagScope scope(fInStateChange);
        StateChange(value);
    });
}

// One input at a time, the default input taking over when the enabled one goes off; modules
// of one compatibility group kept apart when either is marked incompatible.
void TProfile::StateChange(IProfileModule* value) {
    if (Supports<IInputModule>(value)) {
        const std::vector<ComPtr<IInputModule>> inputs = fInputModules;
        if (EnabledOf(value)) {
            // Inputs are told apart by their GUID, so the module that reported the change is not
            // switched off by its own report.
            const GUID own = GuidOf(value);
            for (const ComPtr<IInputModule>& m : inputs)
                if (GuidOf(m.get()) != own)
                    CheckHr(m->put_Enabled(VARIANT_FALSE));
        } else {
            // The first default input in list order is switched on, and none if no input is the
            // default. The module that went off is not excluded, so a default input comes back on.
            for (const ComPtr<IInputModule>& m : inputs) {
                if (GetBool([&](VARIANT_BOOL* b) { return m->get_Default(b); })) {
                    CheckHr(m->put_Enabled(VARIANT_TRUE));
                    break;
                }
            }
        }
        return;
    }
    LONG group = 0;
    CheckHr(value->get_CompatibilityGroup(&group));
    // Group 0 means that the module is bound to no group and affects no other.
    if (group == 0)
        return;
    const bool incompatible =
        GetBool([&](VARIANT_BOOL* b) { return value->get_IsGroupIncompatible(b); });
    const std::vector<Item> modules = fItems;
    for (const Item& m : modules) {
        ComPtr<IProfileModule> other = QueryAs<IProfileModule>(m.get());
        if (!other || SameObject(other.get(), value))
            continue;
        LONG otherGroup = 0;
        CheckHr(other->get_CompatibilityGroup(&otherGroup));
        if (otherGroup != group)
            continue;
        // One mark of the pair is enough. Take A marked, B and C unmarked, all in one group: a
        // change of A switches off B and C, a change of B switches off A but not C.
        if (incompatible ||
            GetBool([&](VARIANT_BOOL* b) { return other->get_IsGroupIncompatible(b); }))
            CheckHr(other->put_Enabled(VARIANT_FALSE));
    }
}

HRESULT TProfile::Populate(IGuidList* pslGuids, IDevice* device) {
    return Guard([&] { DoPopulate(pslGuids, device); });
}

HRESULT TProfile::Populate(IGuidList*, IDevice*, LONG) {
    return E_NOTIMPL;
}

// Replaces the contents of the profile. The arguments are checked before any old module is let go.
// After a later failure, the modules filed up to then remain and only the current pair is parted.
void TProfile::DoPopulate(IGuidList* pslGuids, IDevice* device) {
    if (!pslGuids || !device)
        RaiseCOMError(CC_PROFILE, OC_UNASSIGNED_PARAM);
    // The PSLs hold the device; a device of this library lends a reference that does not
    // keep it alive.
    ComPtr<IDevice> link(device);
    if (ComPtr<IDeviceLink> l = QueryAs<IDeviceLink>(device))
        CheckHr(l->GetLink(link.put()));
    // From here on device is the borrowed link, which the local reference keeps valid until the
    // end.
    device = link.get();
    DoClear();
    if (ComPtr<IAmplificationModule> old = std::move(fAmplificationModule))
        LetGo(QueryAs<IBaseModule>(old.get()));
    if (ComPtr<IProfileConfig> old = std::move(fProfileConfig))
        LetGo(QueryAs<IBaseModule>(old.get()));

    LONG count = 0;
    CheckHr(pslGuids->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        GUID pslClass{};
        CheckHr(pslGuids->get_Items(i, &pslClass));
        ComPtr<IBasePSL> psl = CreateObject<IBasePSL>(pslClass);
        GUID moduleClass{};
        // The list names PSL classes only; each PSL tells which module class belongs to it.
        CheckHr(psl->GetParentGuid(&moduleClass));
        ComPtr<IBaseModule> module = CreateObject<IBaseModule>(moduleClass);
        ComPtr<IProfileModule> pm = QueryAs<IProfileModule>(module.get());
        // Raised before the two are tied together, so releasing the local references is enough.
        if (!pm)
            RaiseCOMError(CC_PROFILE, OC_INCOMPATIBLE_PROFILE);
        CheckHr(psl->put_Parent(module.get()));
        CheckHr(psl->put_Device(device));
        // Comes last of the three, so that a failure in the earlier calls leaves no module that
        // holds its PSL.
        CheckHr(module->put_PSL(psl.get()));
        // From here module and PSL hold each other: a failure must part them again.
        try {
            // Set before the module is filed, because LetGo parts only modules whose parent is
            // this profile.
            CheckHr(pm->put_ParentProfile(fSelf.get()));
            if (ComPtr<IAmplificationModule> amp = QueryAs<IAmplificationModule>(module.get())) {
                LONG channels = 0;
                CheckHr(device->get_NumChannels(&channels));
                ComPtr<IIntegerList> gains;
                CheckHr(amp->get_GainAdjust(gains.put()));
                if (!gains)
                    RaiseCOMError(CC_PROFILE, OC_INVALID_GAINADJUST);
                // The list gets one zero for each channel of the device: two channels give 0, 0,
                // whatever it held before.
                CheckHr(gains->Clear());
                for (LONG c = 0; c < channels; ++c)
                    CheckHr(gains->Add(0));
                // If the list yields several amplification modules, the last one stays and the
                // earlier one is parted.
                ComPtr<IAmplificationModule> old = std::exchange(fAmplificationModule, amp);
                if (old)
                    LetGo(QueryAs<IBaseModule>(old.get()));
            } else if (ComPtr<IProfileConfig> cfg = QueryAs<IProfileConfig>(module.get())) {
                ComPtr<IProfileConfig> old = std::exchange(fProfileConfig, cfg);
                if (old)
                    LetGo(QueryAs<IBaseModule>(old.get()));
            } else {
                AddItem(module);
            }
        } catch (...) {
            // Calls Unpair and not LetGo, because the failing step may be the one that sets the
            // parent, and LetGo would then pass the module over.
            Unpair(module.get());
            throw;
        }
    }
    // Follows the order of fItems, which decides the default input that StateChange finds first.
    for (const Item& m : fItems)
        if (ComPtr<IInputModule> input = QueryAs<IInputModule>(m.get()))
            fInputModules.push_back(input);
    // A GUID list that yields no amplification module or no configuration makes the call fail,
    // although the other modules are already in place.
    RequireBoth();
}

// The inherited comparison goes first, then the enabled state, and last the two slots it does not
// cover.
bool TProfile::DoEqualTo(IBaseList* source) {
    bool result = Base::DoEqualTo(source);
    ComPtr<IProfile> other = SameKind<IProfile>(source);
    if (!result)
        return false;
    if (GetBool([&](VARIANT_BOOL* b) { return other->get_Enabled(b); }) != fEnabled)
        return false;
    auto same = [](IBaseModule* mine, IBaseModule* theirs) {
        // Two empty slots are equal, one empty slot is not; the pointer comparison yields both
        // results because at least one side is null here.
        if (!mine || !theirs)
            return mine == theirs;
        VARIANT_BOOL eq = VARIANT_FALSE;
        CheckHr(mine->EqualTo(theirs, &eq));
        return IsTrue(eq);
    };
    ComPtr<IAmplificationModule> amp;
    CheckHr(other->get_AmplificationModule(amp.put()));
    if (!same(fAmplificationModule.get(), amp.get()))
        return false;
    ComPtr<IProfileConfig> cfg;
    CheckHr(other->get_ProfileConfig(cfg.put()));
    return same(fProfileConfig.get(), cfg.get());
}

// Writes into the modules that the destination already has and does not hand over its own.
void TProfile::DoAssignTo(IBaseList* dest) {
    Base::DoAssignTo(dest);
    ComPtr<IProfile> other = SameKind<IProfile>(dest);
    if (IsSelf(dest))
        return;
    CheckHr(other->put_Enabled(ToVariantBool(fEnabled)));
    ComPtr<IAmplificationModule> amp;
    CheckHr(other->get_AmplificationModule(amp.put()));
    // This check comes after the items and the enabled state were assigned, so when it raises, the
    // destination has already taken those over.
    if (!fAmplificationModule)
        RaiseCOMError(CC_PROFILE, OC_MISSING_AMPLIFICATION);
    CheckHr(fAmplificationModule->AssignTo(amp.get()));
    ComPtr<IProfileConfig> cfg;
    CheckHr(other->get_ProfileConfig(cfg.put()));
    if (!fProfileConfig)
        RaiseCOMError(CC_PROFILE, OC_MISSING_PROFILECONFIG);
    CheckHr(fProfileConfig->AssignTo(cfg.get()));
}

// ---- Profile list -------------------------------------------------------------------------

HRESULT TProfileList::Add(IProfile* value) {
    return Guard([&] {
        RefuseEmpty(value);
        AddItem(Item(value));
    });
}
HRESULT TProfileList::get_Items(LONG index, IProfile** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return Guard([&] { ItemAt(index).CopyTo(out); });
}
HRESULT TProfileList::put_Items(LONG index, IProfile* value) {
    return Guard([&] {
        RefuseEmpty(value);
        // ItemAt gives access to the slot itself, so the assignment replaces the stored profile
        // and the count stays.
        ItemAt(index) = value;
    });
}
HRESULT TProfileList::Remove(LONG index, IProfile** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The reference goes to the caller, who has to release it.
    return Guard([&] { *out = RemoveItem(index).Detach(); });
}
// Compares position by position, so the same profiles in another order are not equal. Differing
// counts settle it before any profile is compared.
bool TProfileList::DoEqualTo(IBaseList* source) {
    ComPtr<IProfileList> other = SameKind(source);
    LONG count = 0;
    CheckHr(other->get_Count(&count));
    const std::vector<Item> mine = fItems;
    if (count != static_cast<LONG>(mine.size()))
        return false;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IProfile> theirs;
        CheckHr(other->get_Items(i, theirs.put()));
        VARIANT_BOOL eq = VARIANT_FALSE;
        CheckHr(mine[static_cast<size_t>(i)]->EqualTo(theirs.get(), &eq));
        if (!IsTrue(eq))
            return false;
    }
    return true;
}

// Profile by profile into the profiles Dest has; Dest's count stays.
void TProfileList::DoAssignTo(IBaseList* dest) {
    ComPtr<IProfileList> other = SameKind(dest);
    if (IsSelf(dest))
        return;
    LONG count = 0;
    CheckHr(other->get_Count(&count));
    const std::vector<Item> mine = fItems;
    // With three profiles here and two in the destination, the third is not assigned; the other
    // way round, the destination's third stays as it was.
    const LONG n = std::min(count, static_cast<LONG>(mine.size()));
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IProfile> theirs;
        CheckHr(other->get_Items(i, theirs.put()));
        CheckHr(mine[static_cast<size_t>(i)]->AssignTo(theirs.get()));
    }
}

// As for the module list: the same profiles, from the same cursor.
ComPtr<IEnumVARIANT> TProfileList::DoCloneEnum() {
    return CloneFromCursor();
}

// A list cannot tell from these arguments how many profiles to hold, so it supports only the
// overload with a count, just as TProfile supports only the one without.
HRESULT TProfileList::Populate(IGuidList*, IDevice*) {
    return E_NOTIMPL;
}

// Profiles already present stay as they are.
HRESULT TProfileList::Populate(IGuidList* pslGuids, IDevice* device, LONG count) {
    return Guard([&] {
        // The list only grows: with five profiles and a count of two, nothing happens. Each new
        // profile creates its own modules from the same GUID list.
        while (DoCount() < count) {
            ComPtr<TProfile> profile = TProfile::Make();
            AddItem(Item(static_cast<IProfile*>(profile.get())));
            CheckHr(profile->Populate(pslGuids, device));
        }
    });
}

namespace {

// Each row joins the class id, the creating function and the ProgID of one class, so a row has to
// be changed as a whole.
const com::module::ClassTable classes{{
    MarlixClass(CLSID_ModuleList, &TModuleList::CreateInstance, PROGID_ModuleList),
    MarlixClass(CLSID_Profile, &TProfile::CreateInstance, PROGID_Profile),
    MarlixClass(CLSID_ProfileList, &TProfileList::CreateInstance, PROGID_ProfileList),
}};

} // namespace
} // namespace marlix
