// The module list, the profile and the profile list: cursor and look-ups, the profile's
// population from PSL class ids, its rules for inputs and incompatible modules, and the
// conversion of all its modules to and from one profile table.
#include <gtest/gtest.h>

#include "com/bstr.h"
#include "device_fixture.h"

using namespace devicetest;
using marlix::SameObject;

namespace {

// The module list's own code, seen below from put_Items, Remove and get_NextItem. The same text
// under another code comes from another class: 0x80025C02 is the profile list's and 0x80027F02 the
// cursor base's, so a test pins down the raiser as well as the message.
const Failure kIndex(0x80025802u, "Index out of range.");
const Failure kBadTable(0x80025B26u, "Invalid ProfileTable.");

// A connected device on a HAL double that reports every test PSL, with the live profile.
class Containers : public DeviceOnHal {
protected:
    // The HAL has to be in place before Connect, which refuses to run without one. Connect clears
    // and refills the live profile the device already has, so the reference taken afterwards is to
    // a populated profile.
    void SetUp() override {
        DeviceOnHal::SetUp();
        ASSERT_EQ(device->put_HAL(hal.get()), S_OK);
        ASSERT_EQ(device->Connect(), S_OK) << com::TakeErrorDescription();
        ASSERT_EQ(device->get_LiveProfile(live.put()), S_OK);
    }
    // The profile reference goes before the base class tears down, because the fixture's end
    // checks that nothing is left alive and a reference still held here would count.
    void TearDown() override {
        live = nullptr;
        DeviceOnHal::TearDown();
    }

    static ComPtr<IProfileConfig> Config(IProfile* p) {
        ComPtr<IProfileConfig> c;
        EXPECT_EQ(p->get_ProfileConfig(c.put()), S_OK);
        return c;
    }
    static ComPtr<IIntegerList> RecordsOf(IProfile* p) {
        ComPtr<IIntegerList> r;
        EXPECT_EQ(p->get_Records(r.put()), S_OK) << com::TakeErrorDescription();
        return r;
    }
    static LONG Index(IBaseList* l) {
        return Read<LONG>([&](LONG* v) { return l->get_ItemIndex(v); });
    }
    // The answer starts as 123, which is neither VARIANT_TRUE nor VARIANT_FALSE. An EqualTo that
    // succeeds without writing its result therefore cannot pass for equal.
    static bool Equal(IBaseList* a, IBaseList* b) {
        VARIANT_BOOL eq = 123;
        EXPECT_EQ(a->EqualTo(b, &eq), S_OK) << com::TakeErrorDescription();
        return eq == VARIANT_TRUE;
    }
    ComPtr<IIntegerList> IntsOf(const std::vector<LONG>& values) {
        auto l = New<IIntegerList>(CLSID_IntegerList);
        for (LONG v : values)
            EXPECT_EQ(l->Add(v), S_OK);
        return l;
    }
    // Makes a list of fresh modules that no profile or device has paired with a PSL. After Add the
    // list holds the only reference to each, so tests get at them again by looking them up.
    ComPtr<IModuleList> ListOf(std::initializer_list<const char*> progIds) {
        auto l = New<IModuleList>(PROGID_ModuleList);
        for (const char* id : progIds)
            EXPECT_EQ(l->Add(New<IBaseModule>(id).get()), S_OK);
        return l;
    }

    ComPtr<IProfile> live;
};

TEST_F(Containers, ModuleListItemsCursorAndLookups) {
    auto list = New<IModuleList>(PROGID_ModuleList);
    ComPtr<IBaseModule> m;
    // An empty list answers get_Items with no module and S_OK, whereas get_Item, which goes by the
    // cursor, has nothing to stand on and raises an error.
    EXPECT_EQ(list->get_Items(0, m.put()), S_OK);
    EXPECT_FALSE(m);
    EXPECT_EQ(Fails(list->get_Item(m.put())),
              Failure(0x80025801u, "There are an insufficient number of items in the list."));

    auto front = New<IBaseModule>(PROGID_FrontMicInputModule);
    auto rear = New<IBaseModule>(PROGID_RearMicInputModule);
    auto dai = New<IBaseModule>(PROGID_DAIInputModule);
    for (IBaseModule* x : {front.get(), rear.get(), dai.get()})
        ASSERT_EQ(list->Add(x), S_OK);
    // Add moves the cursor to the module it appended: after three additions it stands on index 2.
    EXPECT_EQ(Index(list.get()), 2);
    EXPECT_EQ(Fails(list->Add(nullptr)), Failure(0x80025803u, "Parameter cannot be nil."));

    // One step beyond either end of the valid range 0 to 2. Reading there is no error, but
    // put_Items and Remove need an existing slot and raise kIndex.
    for (LONG outside : {-1, 3}) {
        EXPECT_EQ(list->get_Items(outside, m.put()), S_OK);
        EXPECT_FALSE(m);
    }
    EXPECT_EQ(Fails(list->put_Items(3, front.get())), kIndex);
    EXPECT_EQ(Fails(list->Remove(3, m.put())), kIndex);
    // FindItem goes by object identity, not by class: the rear microphone that was added is at 1,
    // while a second instance of the same class gives -1.
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return list->FindItem(rear.get(), v); }), 1);
    EXPECT_EQ(Read<LONG>([&](LONG* v) {
                  return list->FindItem(New<IBaseModule>(PROGID_RearMicInputModule).get(), v);
              }),
              -1);

    // A look-up by class id walks the list with its own cursor and leaves it there: on index 1
    // when the rear microphone is found, on the last module, index 2, when the walk finds nothing.
    // Code that steps through a list must not mix in such look-ups.
    EXPECT_TRUE(SameObject(Find(list.get(), CLSID_RearMicInputModule).get(), rear.get()));
    EXPECT_EQ(Index(list.get()), 1);
    EXPECT_FALSE(Find(list.get(), CLSID_TCoilInputModule));
    EXPECT_EQ(Index(list.get()), 2);

    // StartIndex 0 never returns the module at index 0; -1 starts with it.
    EXPECT_EQ(list->FindByIID(IInputModule::iid, 0, m.put()), S_OK);
    EXPECT_TRUE(SameObject(m.get(), rear.get()));
    EXPECT_EQ(list->FindByIID(IInputModule::iid, -1, m.put()), S_OK);
    EXPECT_TRUE(SameObject(m.get(), front.get()));
    // A start equal to the count is still accepted: the walk is at its end at once and finds
    // nothing. One further, 4 for three modules, is refused, and by the cursor base, hence its
    // code and not kIndex.
    EXPECT_EQ(list->FindByIID(IInputModule::iid, 3, m.put()), S_OK);
    EXPECT_FALSE(m);
    EXPECT_EQ(Fails(list->FindByIID(IInputModule::iid, 4, m.put())),
              Failure(0x80027F02u, "Index out of range."));

    // A failed step leaves the cursor where it was.
    ASSERT_EQ(list->get_LastItem(m.put()), S_OK);
    EXPECT_EQ(Fails(list->get_NextItem(m.put())), kIndex);
    EXPECT_EQ(Index(list.get()), 2);
    // Removing the last module while the cursor is on it moves the cursor back to the new last
    // one, from 2 to 1.
    ASSERT_EQ(list->Remove(2, m.put()), S_OK);
    EXPECT_TRUE(SameObject(m.get(), dai.get()));
    EXPECT_EQ(Index(list.get()), 1);

    // GoBOL puts the cursor before the first module, so the next step yields index 0.
    ASSERT_EQ(list->GoBOL(), S_OK);
    com::Variant v;
    ASSERT_EQ(list->get_NextItemAsVariant(&v), S_OK);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_TRUE(SameObject(v.pdispVal, front.get()));
    // An integer list is a valid object but no module, so the variant is turned down when its
    // interface is queried, before anything could be stored.
    com::Variant notModule(static_cast<IUnknown*>(New<IIntegerList>(CLSID_IntegerList).get()));
    EXPECT_EQ(Fails(list->put_NextItemAsVariant(notModule)),
              Failure(static_cast<uint32_t>(E_UNEXPECTED), "Interface not supported"));
}

// A clone of the enumerator walks the same items on from where the list stands, for the
// module list, the profile and the profile list alike.
TEST_F(Containers, AClonedEnumeratorGoesOnWithTheSameItems) {
    ComPtr<IProfileList> stored;
    ASSERT_EQ(device->get_Profiles(stored.put()), S_OK);
    auto modules =
        ListOf({PROGID_FrontMicInputModule, PROGID_RearMicInputModule, PROGID_DAIInputModule});
    // The three containers share only their cursor base, so the loop works through IBaseList. Each
    // holds at least three items: three modules, the four modules listed in the live profile and
    // the four stored profiles.
    for (IBaseList* list :
         {static_cast<IBaseList*>(modules.get()), static_cast<IBaseList*>(live.get()),
          static_cast<IBaseList*>(stored.get())}) {
        const LONG count = Read<LONG>([&](LONG* v) { return list->get_Count(v); });
        ASSERT_GE(count, 3);
        ComPtr<IEnumVARIANT> en = As<IEnumVARIANT>(list);
        ASSERT_TRUE(en);
        ASSERT_EQ(list->put_ItemIndex(0), S_OK);
        ComPtr<IEnumVARIANT> clone;
        ASSERT_EQ(en->Clone(clone.put()), S_OK);
        ASSERT_TRUE(clone);
        std::vector<com::Variant> got(static_cast<size_t>(count));
        ULONG fetched = 0;
        // With the cursor on index 0 the clone starts at index 1, so asking for count items yields
        // count - 1 and S_FALSE, the enumerator's answer when it delivers fewer than requested.
        EXPECT_EQ(clone->Next(static_cast<ULONG>(count), got.data(), &fetched), S_FALSE);
        ASSERT_EQ(fetched, static_cast<ULONG>(count - 1));
        // The list is stepped only after the clone has run to its end. That its next item is still
        // index 1, matching got[0], shows that the clone has a cursor of its own. Reading punkVal
        // works for a VT_DISPATCH variant too, since the two pointers share storage and IDispatch
        // derives from IUnknown.
        for (LONG i = 1; i < count; ++i) {
            com::Variant item;
            ASSERT_EQ(list->get_NextItemAsVariant(&item), S_OK);
            EXPECT_TRUE(SameObject(got[static_cast<size_t>(i - 1)].punkVal, item.punkVal)) << i;
        }
    }
}

TEST_F(Containers, FindByOleClassNameFallsBackToTheInterfaceName) {
    // The order matters: the fallback starts its search after index 0, so the front microphone can
    // be found by its registered class name but not by its interface name.
    auto list =
        ListOf({PROGID_FrontMicInputModule, PROGID_RearMicInputModule, PROGID_DAIInputModule});
    struct Case {
        const char* name;
        GUID expected; // GUID_NULL: none
    };
    const Case cases[] = {
        {PROGID_RearMicInputModule, CLSID_RearMicInputModule},
        {"Nowhere.DAIInputModule", CLSID_DAIInputModule},
        {"nowhere.daiinputmodule", CLSID_DAIInputModule},
        {"RearMicInputModule", CLSID_RearMicInputModule},
        // The fallback does not look at the first module.
        {"Nowhere.FrontMicInputModule", GUID_NULL},
        // Registered, but not in the list, and no module implements its interface.
        {PROGID_TCoilInputModule, GUID_NULL},
        {"Nowhere.NoSuchModule", GUID_NULL},
    };
    for (const Case& c : cases) {
        ComPtr<IBaseModule> m;
        const com::Bstr name(c.name);
        ASSERT_EQ(list->FindByOleClassName(name.get(), m.put()), S_OK) << c.name;
        if (c.expected == GUID_NULL)
            EXPECT_FALSE(m) << c.name;
        else
            EXPECT_TRUE(m && GuidOf(m.get()) == c.expected) << c.name;
    }
}

TEST_F(Containers, ModuleListComparesAndCopiesModuleByClassId) {
    // The same two classes in opposite order. Comparing pairs modules by class id, so position
    // plays no part and the lists are equal until a setting differs.
    auto a = ListOf({PROGID_FrontMicInputModule, PROGID_ProfileConfig});
    auto b = ListOf({PROGID_ProfileConfig, PROGID_FrontMicInputModule});
    EXPECT_TRUE(Equal(a.get(), b.get()));
    ASSERT_EQ(As<IProfileConfig>(Find(a.get(), CLSID_ProfileConfig).get())->put_BeepLevel(99),
              S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->AssignTo(b.get()), S_OK);
    EXPECT_TRUE(Equal(a.get(), b.get()));

    // Copying skips what Dest lacks and adds nothing; other counts are unequal.
    auto c = ListOf({PROGID_ProfileConfig});
    ASSERT_EQ(a->AssignTo(c.get()), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return c->get_Count(v); }), 1);
    EXPECT_FALSE(Equal(a.get(), c.get()));

    VARIANT_BOOL eq;
    // The two refusals come from different places: a null source is caught by the cursor base, a
    // list of another kind by the module list, so their codes belong to different components.
    EXPECT_EQ(Fails(a->EqualTo(nullptr, &eq)), Failure(0x80027F03u, "Parameter cannot be nil."));
    auto ints = New<IIntegerList>(CLSID_IntegerList);
    EXPECT_EQ(Fails(a->AssignTo(ints.get())),
              Failure(0x80025804u, "Parameter incompatible with current object."));
}

TEST_F(Containers, ProfileListIndexesCursorAndCopies) {
    auto list = New<IProfileList>(PROGID_ProfileList);
    ComPtr<IProfile> p;
    // Unlike the module list, the profile list treats an index outside it as an error on reading
    // too.
    EXPECT_EQ(Fails(list->get_Items(0, p.put())), Failure(0x80025C02u, "Index out of range."));
    EXPECT_EQ(Fails(list->Add(nullptr)), Failure(0x80025C03u, "Parameter cannot be nil."));
    // The list takes references to the device's own stored profiles, not copies, so removing one
    // here leaves the device's list as it was.
    ASSERT_EQ(list->Add(Stored(0).get()), S_OK);
    ASSERT_EQ(list->Add(Stored(1).get()), S_OK);
    EXPECT_EQ(Index(list.get()), 1);
    for (LONG outside : {-1, 2})
        EXPECT_EQ(Fails(list->get_Items(outside, p.put())),
                  Failure(0x80025C02u, "Index out of range."));
    ASSERT_EQ(list->Remove(1, p.put()), S_OK);
    EXPECT_EQ(Index(list.get()), 0);

    // Profile by profile, into the profiles Dest has.
    ComPtr<IProfileList> stored;
    ASSERT_EQ(device->get_Profiles(stored.put()), S_OK);
    // A value in the last profile only, so the copy below shows up only if every slot up to index
    // 3 is reached.
    SetValue(Amp(Stored(3).get()).get(), 12);
    EXPECT_FALSE(Equal(stored.get(), list.get()));
    // A second device on the same HAL gets four profiles of its own. The lists then match in count
    // and modules, and the one difference left is the 12 set above.
    auto other = New<IDevice>(PROGID_Device);
    ASSERT_EQ(other->put_HAL(hal.get()), S_OK);
    ASSERT_EQ(other->Connect(), S_OK);
    ComPtr<IProfileList> theirs;
    ASSERT_EQ(other->get_Profiles(theirs.put()), S_OK);
    EXPECT_FALSE(Equal(stored.get(), theirs.get()));
    ASSERT_EQ(stored->AssignTo(theirs.get()), S_OK);
    EXPECT_TRUE(Equal(stored.get(), theirs.get()));
    ComPtr<IProfile> copied;
    ASSERT_EQ(theirs->get_Items(3, copied.put()), S_OK);
    EXPECT_EQ(ValueOf(Amp(copied.get()).get()), 12);
}

TEST_F(Containers, PopulatePairsEveryModuleWithItsPsl) {
    ComPtr<IBaseModule> amp = Amp(live.get());
    ASSERT_TRUE(amp);
    EXPECT_EQ(GuidOf(amp.get()), CLSID_DevAmpModule);
    ComPtr<IIntegerList> gains;
    ASSERT_EQ(As<IAmplificationModule>(amp.get())->get_GainAdjust(gains.put()), S_OK);
    EXPECT_EQ(ValuesOf(gains.get()), (std::vector<LONG>{0, 0, 0, 0}));
    EXPECT_TRUE(Config(live.get()));

    const std::vector<GUID> listed = {CLSID_FrontMicInputModule, CLSID_RearMicInputModule,
                                      CLSID_DevGroupAModule, CLSID_DevGroupBModule};
    // The list proper holds only the four other modules. The amplification module and the
    // configuration are kept in fields of the profile, so they are added to the vector by hand to
    // go through the same checks.
    ASSERT_EQ(Read<LONG>([&](LONG* v) { return live->get_Count(v); }), 4);
    std::vector<ComPtr<IBaseModule>> all{amp, As<IBaseModule>(Config(live.get()).get())};
    for (LONG i = 0; i < 4; ++i) {
        ComPtr<IBaseModule> m;
        ASSERT_EQ(live->get_Items(i, m.put()), S_OK);
        EXPECT_EQ(GuidOf(m.get()), listed[static_cast<size_t>(i)]);
        all.push_back(m);
    }
    for (const auto& m : all) {
        ComPtr<IBasePSL> psl;
        ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
        ASSERT_TRUE(psl);
        ComPtr<IBaseModule> parent;
        ComPtr<IDevice> dev;
        ComPtr<IProfile> profile;
        ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
        ASSERT_EQ(psl->get_Device(dev.put()), S_OK);
        ASSERT_EQ(As<IProfileModule>(m.get())->get_ParentProfile(profile.put()), S_OK);
        EXPECT_TRUE(SameObject(parent.get(), m.get()));
        EXPECT_TRUE(SameObject(dev.get(), device.get()));
        EXPECT_TRUE(SameObject(profile.get(), live.get()));
    }
    // The listed modules follow the amplification module and the configuration in the vector, so
    // entries 2 and 3 are the front and the rear microphone. Populating leaves just the default
    // input switched on.
    EXPECT_TRUE(IsEnabled(all[2].get()));
    EXPECT_FALSE(IsEnabled(all[3].get()));

    // Every stored profile has a pair of its own.
    EXPECT_FALSE(SameObject(Amp(Stored(0).get()).get(), amp.get()));
    EXPECT_FALSE(SameObject(Amp(Stored(0).get()).get(), Amp(Stored(1).get()).get()));
}

TEST_F(Containers, PopulateRefusesAnIncompleteOrForeignSet) {
    // A device sorts out device-wide modules before it populates, so the first refusal below can
    // only be reached by calling the internal interface directly.
    ComPtr<marlix::IProfilePopulator> populator = As<marlix::IProfilePopulator>(live.get());
    ASSERT_TRUE(populator);
    struct Case {
        std::vector<GUID> psls;
        Failure failure;
    };
    // Each set has a single flaw. The first has both required modules and fails only over the beep
    // PSL, whose module is device-wide; the other two each leave out one required module.
    const Case cases[] = {
        {{CLSID_DevAmpPsl, CLSID_DevConfigPsl, CLSID_DevBeepPsl},
         {0x80025B17u, "A psl Guid supplied to TProfile.Populate is associated with a module "
                       "that is not of type IProfileModule."}},
        {{CLSID_DevConfigPsl, CLSID_DevFrontMicPsl},
         {0x80025B0Au, "An AmplificationModule was not assigned to the Profile."}},
        {{CLSID_DevAmpPsl, CLSID_DevFrontMicPsl}, {0x80025B0Bu, "ProfileConfig not assigned."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fails(populator->Populate(Guids(c.psls).get(), device.get())), c.failure);
}

TEST_F(Containers, OneInputAtATimeAndTheDefaultTakesOver) {
    ComPtr<IBaseModule> front = Find(live.get(), CLSID_FrontMicInputModule);
    ComPtr<IBaseModule> rear = Find(live.get(), CLSID_RearMicInputModule);
    ASSERT_TRUE(IsEnabled(front.get()));
    // Switching on an input switches the other one off, so the caller need not do it.
    SetEnabled(rear.get(), true);
    EXPECT_FALSE(IsEnabled(front.get()));
    SetEnabled(rear.get(), false);
    EXPECT_TRUE(IsEnabled(front.get()));
    // Switching off the only enabled input brings back the default: here that same one.
    SetEnabled(front.get(), false);
    EXPECT_TRUE(IsEnabled(front.get()));
    EXPECT_FALSE(IsEnabled(rear.get()));
}

TEST_F(Containers, IncompatibleModulesOfOneGroupAreKeptApart) {
    ComPtr<IBaseModule> a = Find(live.get(), CLSID_DevGroupAModule);
    ComPtr<IBaseModule> b = Find(live.get(), CLSID_DevGroupBModule);
    // Only A is marked incompatible, and that is enough in both directions: switching on A drops
    // B, and switching on B drops A.
    SetEnabled(b.get(), true);
    SetEnabled(a.get(), true);
    EXPECT_FALSE(IsEnabled(b.get()));
    SetEnabled(b.get(), true);
    EXPECT_FALSE(IsEnabled(a.get()));

    // Neither marked incompatible: both may be on.
    ASSERT_EQ(As<IProfileModule>(a.get())->put_IsGroupIncompatible(VARIANT_FALSE), S_OK);
    SetEnabled(a.get(), true);
    EXPECT_TRUE(IsEnabled(b.get()));
    // The rule runs on switching off as well: A, marked again, takes B with it.
    ASSERT_EQ(As<IProfileModule>(a.get())->put_IsGroupIncompatible(VARIANT_TRUE), S_OK);
    SetEnabled(a.get(), false);
    EXPECT_FALSE(IsEnabled(b.get()));
    // Group 0 is no group.
    SetEnabled(b.get(), true);
    for (IBaseModule* m : {a.get(), b.get()})
        ASSERT_EQ(As<IProfileModule>(m)->put_CompatibilityGroup(0), S_OK);
    // Both changes are made because, as the step before shows, even switching A off can take B
    // along. With group 0 neither does, although A is still marked.
    SetEnabled(a.get(), false);
    SetEnabled(a.get(), true);
    EXPECT_TRUE(IsEnabled(b.get()));
}

TEST_F(Containers, RecordsBuildTheProfileTableOfTheEnabledModules) {
    SetValue(Amp(live.get()).get(), 7);
    ComPtr<IProfileConfig> cfg = Config(live.get());
    // A table read back enables both, so they are on here too for the comparison below.
    SetEnabled(Amp(live.get()).get(), true);
    SetEnabled(cfg.get(), true);
    ASSERT_EQ(cfg->put_BeepFrequency(2000), S_OK);
    ASSERT_EQ(cfg->put_BeepLevel(90), S_OK);
    ASSERT_EQ(cfg->put_VolumeHi(6), S_OK);
    ASSERT_EQ(cfg->put_VolumeLo(-6), S_OK);
    // This also switches the front microphone off, which keeps it out of the table.
    SetEnabled(Find(live.get(), CLSID_RearMicInputModule).get(), true);
    ComPtr<IBaseModule> b = Find(live.get(), CLSID_DevGroupBModule);
    SetValue(b.get(), -3);
    SetEnabled(b.get(), true);

    // Amplification, configuration, then the enabled listed modules in list order; the rear
    // microphone stores a record of length 0.
    const std::vector<LONG> table = {0x8001, 0x0105, 0x0701, 0x0404, 0x0C00, 0xFB01, 7, 2000,
                                     90,     6,      -6,     -3,     0,      0,      0, 0};
    EXPECT_EQ(ValuesOf(RecordsOf(live.get()).get()), table);

    // Into another profile: the same modules end up enabled with the same settings.
    ComPtr<IProfile> target = Stored(0);
    ASSERT_FALSE(Equal(live.get(), target.get()));
    ASSERT_EQ(target->put_Records(RecordsOf(live.get()).get()), S_OK)
        << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(live.get(), target.get()));
    // The front microphone was on in the target as its default input. Reading a table switches off
    // what the table does not mention, so the target does not end up with two inputs.
    EXPECT_FALSE(IsEnabled(Find(target.get(), CLSID_FrontMicInputModule).get()));
    EXPECT_FALSE(IsEnabled(Find(target.get(), CLSID_DevGroupAModule).get()));
    EXPECT_EQ(ValuesOf(RecordsOf(target.get()).get()), table);
}

TEST_F(Containers, RecordsOfTheAmplificationModuleOnlyLeaveOnlyTheDefaultInput) {
    ComPtr<IProfile> p = Stored(1);
    // Both are switched on beforehand so that finding them off afterwards is the work of the table
    // and not their initial state.
    SetEnabled(Find(p.get(), CLSID_DevGroupBModule).get(), true);
    SetEnabled(Find(p.get(), CLSID_RearMicInputModule).get(), true);
    ASSERT_EQ(p->put_Records(
                  Ints({0x8001, 0x0102, 0xFB01, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).get()),
              S_OK)
        << com::TakeErrorDescription();
    EXPECT_EQ(ValueOf(Amp(p.get()).get()), 33);
    EXPECT_TRUE(IsEnabled(Amp(p.get()).get()));
    EXPECT_FALSE(IsEnabled(Find(p.get(), CLSID_DevGroupBModule).get()));
    EXPECT_FALSE(IsEnabled(Find(p.get(), CLSID_RearMicInputModule).get()));
    EXPECT_FALSE(IsEnabled(Find(p.get(), CLSID_DevGroupAModule).get()));
    // Switching the inputs off hands over to the default input.
    EXPECT_TRUE(IsEnabled(Find(p.get(), CLSID_FrontMicInputModule).get()));
}

TEST_F(Containers, RecordsRefuseABadTableAndChangeNothing) {
    SetValue(Amp(live.get()).get(), 5);
    SetEnabled(Find(live.get(), CLSID_DevGroupBModule).get(), true);
    // The table serves as a snapshot of the profile's settings. It is compared again after each
    // refusal, so a table applied in part before its fault was noticed would show.
    const std::vector<LONG> before = ValuesOf(RecordsOf(live.get()).get());
    // The well-formed counterpart of the bad tables: each of them but the empty one departs from
    // it in one point. That it is accepted at the end shows that those single points cause the
    // refusals.
    std::vector<LONG> padded(16, 0);
    padded[0] = 0x8001;
    padded[1] = 0x0102;
    padded[2] = 0xFB01;
    padded[3] = 9;
    const std::vector<std::vector<LONG>> tables = {
        {},
        // One block said, 15 words there.
        {0x8001, 0x0102, 0xFB01, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // The last header word lacks 251.
        {0x8001, 0x0102, 0xFA01, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // Record 1 says 32 words; the table has 13 after its header.
        {0x8001, 0x0102, 0xFB20, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& t : tables) {
        EXPECT_EQ(Fails(live->put_Records(IntsOf(t).get())), kBadTable) << Join(t);
        EXPECT_EQ(ValuesOf(RecordsOf(live.get()).get()), before) << Join(t);
    }
    EXPECT_EQ(Fails(live->put_Records(nullptr)), Failure(0x80025B03u, "Parameter cannot be nil."));
    ASSERT_EQ(live->put_Records(IntsOf(padded).get()), S_OK);
    EXPECT_EQ(ValueOf(Amp(live.get()).get()), 9);
}

TEST_F(Containers, SubmitDataSendsInputsOthersConfigurationThenAmplification) {
    ComPtr<IBaseModule> a = Find(live.get(), CLSID_DevGroupAModule);
    SetValue(a.get(), 5);
    SetEnabled(a.get(), true);
    SetEnabled(Find(live.get(), CLSID_RearMicInputModule).get(), true);
    // Submitting walks all the modules. The cursor is parked on index 1 to check at the end that
    // the caller's position survives.
    ASSERT_EQ(live->put_ItemIndex(1), S_OK);

    for (int round = 0; round < 2; ++round) {
        // Marks where this round's calls begin, so the second round is not judged by the first
        // one's. Other HAL calls are filtered out by their prefix.
        const size_t from = hal->calls.size();
        ASSERT_EQ(live->SubmitData(), S_OK) << com::TakeErrorDescription();
        std::vector<std::string> submits;
        for (const std::string& c : hal->CallsFrom(from))
            if (c.rfind("Submit", 0) == 0)
                submits.push_back(c);
        // The gain adjustment starts from zero each time: 5 in channel 0, not 10.
        EXPECT_EQ(submits,
                  (std::vector<std::string>{"Submit 530 [0]", "Submit 531 [1]", "Submit 540 [1 5]",
                                            "Submit 541 [0 0]", "Submit 520 [1000 80]",
                                            "Submit 510 [0 5 0 0 0]"}));
    }
    EXPECT_EQ(Index(live.get()), 1);
}

TEST_F(Containers, ProfilesCopyAndCompareAsWholes) {
    ComPtr<IProfile> target = Stored(2);
    EXPECT_TRUE(Equal(live.get(), target.get()));
    // The amplification module and then the configuration are made to differ on their own. Neither
    // is in the list of modules, so comparing the lists alone would miss both.
    SetValue(Amp(live.get()).get(), 4);
    EXPECT_FALSE(Equal(live.get(), target.get()));
    SetValue(Amp(live.get()).get(), 0);
    ASSERT_EQ(Config(live.get())->put_VolumeLo(-3), S_OK);
    EXPECT_FALSE(Equal(live.get(), target.get()));
    ASSERT_EQ(live->put_Enabled(VARIANT_TRUE), S_OK);
    SetValue(Find(live.get(), CLSID_DevGroupAModule).get(), 8);
    SetValue(Amp(live.get()).get(), 6);

    ASSERT_EQ(live->AssignTo(target.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(live.get(), target.get()));
    EXPECT_TRUE(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return target->get_Enabled(b); }));
    EXPECT_EQ(ValueOf(Amp(target.get()).get()), 6);
    EXPECT_EQ(ValueOf(Find(target.get(), CLSID_DevGroupAModule).get()), 8);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return Config(target.get())->get_VolumeLo(v); }), -3);

    // A plain module list gets the modules it has, and then the profile refuses it.
    auto plain = ListOf({"MarlixDeviceTest.DevGroupAModule"});
    EXPECT_EQ(Fails(live->AssignTo(plain.get())),
              Failure(0x80025B04u, "Parameter incompatible with current object."));
    // The error does not mean that nothing happened: the settings were passed on before the
    // refusal, and the 8 stays in the plain list's module.
    EXPECT_EQ(ValueOf(Find(plain.get(), CLSID_DevGroupAModule).get()), 8);
}

// Whatever a profile or device populated and then lets go of no longer holds its PSL, so
// neither can keep the other alive (the fixture's end checks that nothing is left).
TEST_F(Containers, WhatIsLetGoIsPartedFromItsPsl) {
    auto hasPsl = [](IBaseModule* m) {
        ComPtr<IBasePSL> psl;
        EXPECT_EQ(m->get_PSL(psl.put()), S_OK);
        return static_cast<bool>(psl);
    };
    // These references keep the modules alive after the profile drops them, so their pairing can
    // still be examined.
    ComPtr<IBaseModule> amp = Amp(live.get());
    ComPtr<IBaseModule> cfg = As<IBaseModule>(Config(live.get()).get());
    ComPtr<IBaseModule> front = Find(live.get(), CLSID_FrontMicInputModule);
    ComPtr<IBaseModule> rear = Find(live.get(), CLSID_RearMicInputModule);
    ComPtr<IProfile> other = Stored(1);

    // Put back in its own place: kept.
    ASSERT_EQ(live->put_AmplificationModule(As<IAmplificationModule>(amp.get()).get()), S_OK);
    EXPECT_TRUE(hasPsl(amp.get()));
    ASSERT_EQ(live->put_AmplificationModule(nullptr), S_OK);
    EXPECT_FALSE(hasPsl(amp.get()));
    // The configuration now sits in two profiles, but its parent is still the other one. Only the
    // configuration it displaces is unpaired.
    ASSERT_EQ(live->put_ProfileConfig(Config(other.get()).get()), S_OK);
    EXPECT_FALSE(hasPsl(cfg.get()));
    ASSERT_EQ(live->put_Items(0, New<IBaseModule>(PROGID_DAIInputModule).get()), S_OK);
    EXPECT_FALSE(hasPsl(front.get()));
    // A module another profile populated is not this profile's to unpair.
    ComPtr<IBaseModule> foreign = Find(other.get(), CLSID_DevGroupBModule);
    ASSERT_EQ(live->Add(foreign.get()), S_OK);
    // Clear goes by each module's parent profile: the rear microphone, populated here, is parted
    // from its PSL, while the one borrowed from the other profile keeps its own.
    ASSERT_EQ(live->Clear(), S_OK);
    EXPECT_FALSE(hasPsl(rear.get()));
    EXPECT_TRUE(hasPsl(foreign.get()));

    ComPtr<IBaseModule> removed;
    // Index 2 is the group A module, after the two microphones. It is handed to the caller already
    // unpaired.
    ASSERT_EQ(other->Remove(2, removed.put()), S_OK);
    EXPECT_EQ(GuidOf(removed.get()), CLSID_DevGroupAModule);
    EXPECT_FALSE(hasPsl(removed.get()));
    // A parted module still takes settings, though it no longer has a profile or a PSL behind it.
    SetEnabled(removed.get(), true);

    ComPtr<IModuleList> modules;
    ASSERT_EQ(device->get_DeviceModules(modules.put()), S_OK);
    ComPtr<IBaseModule> beep = Find(modules.get(), CLSID_BeepTestModule);
    ComPtr<ICalibration> cal;
    ASSERT_EQ(device->get_Calibration(cal.put()), S_OK);
    // Putting the same list back is recognised by identity and unpairs nothing. A different list,
    // even an empty one, makes the device part the modules it made from their PSLs, although the
    // caller still holds the old list.
    ASSERT_EQ(device->put_DeviceModules(modules.get()), S_OK);
    EXPECT_TRUE(hasPsl(beep.get()));
    ASSERT_EQ(device->put_DeviceModules(New<IModuleList>(PROGID_ModuleList).get()), S_OK);
    EXPECT_FALSE(hasPsl(beep.get()));
    ASSERT_EQ(device->put_Calibration(nullptr), S_OK);
    EXPECT_FALSE(hasPsl(cal.get()));
}

} // namespace
