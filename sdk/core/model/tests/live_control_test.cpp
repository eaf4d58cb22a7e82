// Live-control items and the live-control module; the programmer list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/records/pelagon_const.h"
#include "model_fixture.h"
#include "test_objects.h"

using modeltest::Fails;
using modeltest::Failure;
using modeltest::Read;

namespace {

// Goes with error code 0x80029402, which covers an index outside the list and a cursor step past
// either end.
const std::string kIndex = "Index out of range.";
// Goes with 0x80029401. Reading an item from an empty list gives this error, while stepping the
// cursor there gives the index error instead.
const std::string kNoItems = "There are an insufficient number of items in the list.";

// A PSL without live commands at all.
class PlainPsl : public com::ComObject<PlainPsl, IBasePSL> {
public:
// Each stub only has to make the class concrete. What the tests need from it is that a query for
// the live-command interface fails while the base PSL interface is there.
#define STUB(sig)                                                                                  \
    HRESULT sig override {                                                                         \
        return E_NOTIMPL;                                                                          \
    }
    STUB(SubmitData())
    STUB(AcquireData())
    STUB(get_Parent(IBaseModule**))
    STUB(put_Parent(IBaseModule*))
    STUB(get_Device(IDevice**))
    STUB(put_Device(IDevice*))
    STUB(GetGuid(GUID*))
    STUB(GetParentGuid(GUID*))
    STUB(GetHalGuid(GUID*))
    STUB(GetFirmwareID(LONG*))
    STUB(GetRevisionMin(LONG*))
    STUB(GetDLLUpdateMax(LONG*))
    STUB(GetFirmwareSubType(LONG*))
#undef STUB
};

// Builds items, modules and module/PSL pairs through the registered classes. A reference still
// held when a test ends fails the base fixture's unload check, so helpers return owning pointers
// and pairs are noted for undoing.
class ModelLiveControl : public modeltest::ModelRegistry {
protected:
    // A null target is accepted here; its absence is reported only when the command is executed.
    ComPtr<ILiveControlItem> Item(const char* name, IBaseModule* target = nullptr) {
        auto item = New<ILiveControlItem>(PROGID_LiveControlItem);
        const com::Bstr n(name);
        EXPECT_EQ(item->put_CommandID(n.get()), S_OK);
        EXPECT_EQ(item->put_Target(target), S_OK);
        return item;
    }
    // Adds in the order given. Each Add also moves the cursor, so a test that depends on the
    // cursor has to set it first: after three items it stands at 3, not at the start.
    ComPtr<ILiveControlModule> Module(std::initializer_list<ILiveControlItem*> items) {
        auto m = New<ILiveControlModule>(PROGID_LiveControlModule);
        for (ILiveControlItem* i : items)
            EXPECT_EQ(m->Add(i), S_OK);
        return m;
    }
    static LONG Count(ILiveControlModule* m) {
        return Read<LONG>([&](LONG* v) { return m->get_Count(v); });
    }
    static LONG Cursor(ILiveControlModule* m) {
        return Read<LONG>([&](LONG* v) { return m->get_ItemIndex(v); });
    }
    static std::string Name(ILiveControlItem* item) {
        com::Bstr b;
        EXPECT_EQ(item->get_CommandID(b.put()), S_OK);
        return b.Utf8();
    }
    // A module of the core paired with a recording PSL offering `commands` commands.
    std::pair<ComPtr<IBaseModule>, ComPtr<modeltest::RecordingPsl>> Commanded(int commands) {
        // Any core module that accepts a PSL would serve as the carrier; the live commands come
        // from the PSL alone.
        auto module = New<IBaseModule>(PROGID_RearMicInputModule);
        auto psl = modeltest::RecordingPsl::Make();
        psl->commands = commands;
        // Both directions are linked, which makes a reference cycle that neither object can end by
        // itself.
        EXPECT_EQ(psl->put_Parent(module.get()), S_OK);
        EXPECT_EQ(module->put_PSL(psl.get()), S_OK);
        // Remembered so that TearDown can cut the cycle even when the test body stops early at a
        // failed ASSERT.
        paired_.push_back(module);
        return {module, psl};
    }
    // Module and PSL hold each other; the pairs are undone so that nothing leaks.
    void TearDown() override {
        for (auto& m : paired_)
            m->put_PSL(nullptr);
        paired_.clear();
        // Must come last: the base checks that the core library can be unloaded, which fails while
        // a pair or an entry of paired_ is alive.
        ModelRegistry::TearDown();
    }
    std::vector<ComPtr<IBaseModule>> paired_;
};

TEST_F(ModelLiveControl, ItemsStartEmptyAndNameTheirClass) {
    struct Case {
        const char* progId;
        CLSID clsid;
    };
    for (const Case& c : {Case{PROGID_LiveControlItem, CLSID_LiveControlItem},
                          Case{PROGID_LiveControlIntegersItem, CLSID_LiveControlIntegersItem},
                          Case{PROGID_LiveControlDoublesItem, CLSID_LiveControlDoublesItem}}) {
        SCOPED_TRACE(c.progId);
        auto item = New<ILiveControlItem>(c.progId);
        EXPECT_EQ(Name(item.get()), "");
        EXPECT_EQ(Read<LONG>([&](LONG* v) { return item->get_CommandIndex(v); }), 0);
        ComPtr<IBaseModule> target;
        EXPECT_EQ(item->get_Target(target.put()), S_OK);
        EXPECT_FALSE(target);
        // GetGuid answers with the class id, so it tells the three item kinds apart although they
        // share ILiveControlItem.
        EXPECT_EQ(Read<GUID>([&](GUID* g) { return item->GetGuid(g); }), c.clsid);
    }
    auto ints = New<ILiveControlIntegersItem>(PROGID_LiveControlIntegersItem);
    // The data list exists from creation, so a caller can fill it without assigning one first.
    ComPtr<IIntegerList> data;
    ASSERT_EQ(ints->get_Data(data.put()), S_OK);
    ASSERT_TRUE(data);
    EXPECT_EQ(Values(data.get()), std::vector<LONG>{});
    EXPECT_EQ(ints->put_Data(nullptr), S_OK);
    auto doubles = New<ILiveControlDoublesItem>(PROGID_LiveControlDoublesItem);
    ComPtr<IDoubleList> dd;
    ASSERT_EQ(doubles->get_Data(dd.put()), S_OK);
    EXPECT_TRUE(dd);
}

TEST_F(ModelLiveControl, ItemRunsThroughItsTargetsPsl) {
    auto [module, psl] = Commanded(0);
    // A missing target is reported before an empty name.
    EXPECT_EQ(Fails(Item("")->ExecuteCommand()), (Failure{0x80029575, "Module not Assigned"}));
    // With a target present the check moves on to the name, and an empty one counts as a value out
    // of range.
    EXPECT_EQ(Fails(Item("", module.get())->ExecuteCommand()),
              (Failure{0x80029514, "Parameter value out of range."}));

    auto item = Item("QUENTA_FREEZE", module.get());
    // The index is what reaches the PSL; the name only has to be non-empty. The PSL here offers 0
    // commands, yet index 6 is passed on, so the item does not check it against the number of
    // commands.
    ASSERT_EQ(item->put_CommandIndex(6), S_OK);
    EXPECT_EQ(item->ExecuteCommand(), S_OK);
    EXPECT_EQ(psl->executed, std::vector<LONG>{6});

    auto unpaired = New<IBaseModule>(PROGID_TCoilInputModule);
    EXPECT_EQ(Fails(Item("X", unpaired.get())->ExecuteCommand()),
              (Failure{0x80029505, "PSL not assigned."}));
    auto plain = PlainPsl::Make();
    // The same module now has a PSL, so the failure moves from the missing PSL to the missing
    // live-command interface. This PSL keeps no parent, so no cycle arises and the pair needs no
    // undoing.
    ASSERT_EQ(unpaired->put_PSL(plain.get()), S_OK);
    EXPECT_EQ(Fails(Item("X", unpaired.get())->ExecuteCommand()),
              (Failure{static_cast<uint32_t>(E_UNEXPECTED), "Interface not supported"}));
}

TEST_F(ModelLiveControl, ModuleCursorFollowsTheListRules) {
    auto m = Module({});
    EXPECT_EQ(Count(m.get()), 0);
    EXPECT_EQ(Cursor(m.get()), 0);
    // An empty list is at its beginning and its end at once, so a loop that tests EOL first never
    // reads an item.
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return m->get_BOL(v); }), VARIANT_TRUE);
    EXPECT_EQ(Read<VARIANT_BOOL>([&](VARIANT_BOOL* v) { return m->get_EOL(v); }), VARIANT_TRUE);
    ComPtr<ILiveControlItem> got;
    EXPECT_EQ(Fails(m->get_FirstItem(got.put())), (Failure{0x80029401, kNoItems}));
    EXPECT_EQ(Fails(m->get_Item(got.put())), (Failure{0x80029401, kNoItems}));
    EXPECT_EQ(Fails(m->GoNext()), (Failure{0x80029402, kIndex}));

    auto a = Item("A"), b = Item("B"), c = Item("C");
    for (auto* i : {a.get(), b.get(), c.get()})
        ASSERT_EQ(m->Add(i), S_OK);
    // Three adds leave the cursor at 3, one past the last index 2.
    EXPECT_EQ(Cursor(m.get()), 3);
    // Reading the current item from past the end pulls the cursor back to the last entry, so c is
    // returned and the cursor becomes 2.
    ASSERT_EQ(m->get_Item(got.put()), S_OK);
    EXPECT_EQ(got.get(), c.get());
    EXPECT_EQ(Cursor(m.get()), 2);
    EXPECT_EQ(Fails(m->get_NextItem(got.put())), (Failure{0x80029402, kIndex}));
    // A refused step leaves the cursor where it was, so the prior item read below is the one at
    // index 1.
    EXPECT_EQ(Cursor(m.get()), 2);
    EXPECT_EQ(Fails(m->get_Items(3, got.put())), (Failure{0x80029402, kIndex}));
    ASSERT_EQ(m->get_PriorItem(got.put()), S_OK);
    EXPECT_EQ(got.get(), b.get());
    ASSERT_EQ(m->get_FirstItem(got.put()), S_OK);
    EXPECT_EQ(got.get(), a.get());
    EXPECT_EQ(Fails(m->get_PriorItem(got.put())), (Failure{0x80029402, kIndex}));

    // Writes at the cursor replace the stored item.
    auto d = Item("D"), e = Item("E");
    ASSERT_EQ(m->put_LastItem(d.get()), S_OK);
    ASSERT_EQ(m->put_FirstItem(e.get()), S_OK);
    // Writing the first item left the cursor at 0, so the next one is index 1. With d already
    // last, the list becomes E, D, D.
    ASSERT_EQ(m->put_NextItem(d.get()), S_OK);
    std::vector<ILiveControlItem*> now;
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_EQ(m->get_Items(i, got.put()), S_OK);
        now.push_back(got.get());
    }
    EXPECT_EQ(now, (std::vector<ILiveControlItem*>{e.get(), d.get(), d.get()}));
    // The cursor is still at 1, because reading by index does not move it. So a goes to 1, the
    // prior write steps to 0 and stores b, and the indexed write puts c at 2, giving B, A, C.
    ASSERT_EQ(m->put_Item(a.get()), S_OK);
    ASSERT_EQ(m->put_PriorItem(b.get()), S_OK);
    ASSERT_EQ(m->put_Items(2, c.get()), S_OK);
    now.clear();
    for (LONG i = 0; i < 3; ++i) {
        ASSERT_EQ(m->get_Items(i, got.put()), S_OK);
        now.push_back(got.get());
    }
    EXPECT_EQ(now, (std::vector<ILiveControlItem*>{b.get(), a.get(), c.get()}));

    ASSERT_EQ(m->GoEOL(), S_OK);
    EXPECT_EQ(Cursor(m.get()), 3);
    ASSERT_EQ(m->GoPrior(), S_OK);
    EXPECT_EQ(Cursor(m.get()), 2);
    ASSERT_EQ(m->GoBOL(), S_OK);
    EXPECT_EQ(Fails(m->GoPrior()), (Failure{0x80029402, kIndex}));

    // The cursor may stand from -1 (before the first) to the count (past the last). With three
    // items that is -1 to 3, so -2 and 4 are refused.
    for (LONG ok : {-1, 3})
        EXPECT_EQ(m->put_ItemIndex(ok), S_OK);
    for (LONG bad : {-2, 4})
        EXPECT_EQ(Fails(m->put_ItemIndex(bad)), (Failure{0x80029402, kIndex}));
    ASSERT_EQ(m->Clear(), S_OK);
    EXPECT_EQ(Count(m.get()), 0);
    // Clearing leaves the cursor at -1, unlike a new module, whose cursor starts at 0.
    EXPECT_EQ(Cursor(m.get()), -1);
}

TEST_F(ModelLiveControl, ModuleFindsByNameAndCopiesRanges) {
    auto gain = Item("QUENTA_GAIN");
    // The unnamed items lose their temporary pointers at the end of this statement, so from here
    // on only the module's own references keep them alive.
    auto m = Module({Item("QUENTA_FREEZE").get(), gain.get(), Item("QUENTA_RELEASE").get()});
    ComPtr<ILiveControlItem> found;
    // Puts the cursor at a known place, to show below that a search does not move it.
    m->put_ItemIndex(-1);
    ASSERT_EQ(m->FindItem(com::Bstr("quenta_gain").get(), found.put()), S_OK);
    EXPECT_EQ(found.get(), gain.get());
    EXPECT_EQ(Cursor(m.get()), -1);
    // The whole name must match, so a longer one finds nothing. A miss is a success with a null
    // item here, while executing by an unknown name is an error.
    ASSERT_EQ(m->FindItem(com::Bstr("QUENTA_GAINS").get(), found.put()), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(Fails(m->ExecuteCommand(com::Bstr("NOPE").get())),
              (Failure{0x80029474, "Item not found."}));

    struct Case {
        LONG start, end;
        std::vector<std::string> added;
    };
    // Both ends are inclusive and are pulled back to the last index, here 2. So 0..99 copies all
    // three, 5..9 becomes 2..2 and copies only the last, and 0..-1 is an empty range that copies
    // nothing.
    for (const Case& c :
         {Case{0, -1, {}}, Case{0, 99, {"QUENTA_FREEZE", "QUENTA_GAIN", "QUENTA_RELEASE"}},
          Case{5, 9, {"QUENTA_RELEASE"}}}) {
        auto dest = Module({});
        ASSERT_EQ(dest->AddItems(m.get(), c.start, c.end), S_OK);
        std::vector<std::string> names;
        for (LONG i = 0; i < Count(dest.get()); ++i) {
            ComPtr<ILiveControlItem> item;
            ASSERT_EQ(dest->get_Items(i, item.put()), S_OK);
            names.push_back(Name(item.get()));
        }
        EXPECT_EQ(names, c.added) << c.start << ".." << c.end;
    }
    auto dest = Module({});
    EXPECT_EQ(Fails(dest->AddItems(nullptr, 0, 1)),
              (Failure{0x80029403, "Parameter cannot be nil."}));
    // Only a start that is too large is pulled back; a negative one is an error.
    EXPECT_EQ(Fails(dest->AddItems(m.get(), -1, 1)), (Failure{0x80029402, kIndex}));
    // An empty source has no valid index to pull back to, so even 0..0 is refused.
    EXPECT_EQ(Fails(dest->AddItems(Module({}).get(), 0, 0)), (Failure{0x80029402, kIndex}));
}

TEST_F(ModelLiveControl, RemoveDeletesTheEntryAtTheIndex) {
    auto a = Item("A"), b = Item("B");
    auto m = Module({a.get(), b.get(), a.get()});
    ComPtr<ILiveControlItem> removed;
    // The object is listed twice, but only one entry goes: A, B, A becomes B, A.
    ASSERT_EQ(m->Remove(0, removed.put()), S_OK);
    EXPECT_EQ(removed.get(), a.get());
    ASSERT_EQ(Count(m.get()), 2);
    ComPtr<ILiveControlItem> first, second;
    ASSERT_EQ(m->get_Items(0, first.put()), S_OK);
    ASSERT_EQ(m->get_Items(1, second.put()), S_OK);
    EXPECT_EQ(first.get(), b.get());
    EXPECT_EQ(second.get(), a.get());
    // Two entries are left, so index 2 is now just past the end.
    EXPECT_EQ(Fails(m->Remove(2, removed.put())), (Failure{0x80029402, kIndex}));
}

TEST_F(ModelLiveControl, ModuleEnumeratesItselfAndClonesEmpty) {
    auto a = Item("A"), b = Item("B"), c = Item("C");
    auto m = Module({a.get(), b.get(), c.get()});
    ComPtr<IUnknown> unk;
    ASSERT_EQ(m->get__NewEnum(unk.put()), S_OK);
    // The module is its own enumerator, so enumerating moves the same cursor that the list methods
    // use, and two enumerations of one module would disturb each other.
    EXPECT_TRUE(marlix::SameObject(unk.get(), m.get()));
    auto e = unk.As<IEnumVARIANT>();
    ASSERT_TRUE(e);
    VARIANT v[4];
    ULONG fetched = 0;
    // The adds had left the cursor past the end, yet the first fetch starts at a: asking for the
    // enumerator rewinds it.
    ASSERT_EQ(e->Next(2, v, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    ASSERT_EQ(v[0].vt, VT_DISPATCH);
    EXPECT_TRUE(marlix::SameObject(v[0].pdispVal, a.get()));
    EXPECT_TRUE(marlix::SameObject(v[1].pdispVal, b.get()));
    // Each fetched variant owns a reference to its item; without the clear the item would outlive
    // the test and fail the unload check.
    VariantClear(&v[0]);
    VariantClear(&v[1]);
    // Only c is left, so one of the four wanted items is delivered and S_FALSE reports the
    // shortfall. Just v[0] was filled, so just v[0] is cleared.
    ASSERT_EQ(e->Next(4, v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    VariantClear(&v[0]);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    // After the reset, skipping 2 passes a and b. Skipping 5 more finds only c, so it returns
    // S_FALSE and the cursor stops on the last index, 2.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(Cursor(m.get()), 2);

    ComPtr<IEnumVARIANT> clone;
    // The clone is a separate module without items, so it cannot be used to continue or repeat
    // this enumeration.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    auto copy = clone.As<ILiveControlModule>();
    ASSERT_TRUE(copy);
    EXPECT_FALSE(marlix::SameObject(copy.get(), m.get()));
    EXPECT_EQ(Count(copy.get()), 0);

    // The variant access takes only live-control items.
    ASSERT_EQ(m->put_ItemIndex(-1), S_OK);
    com::Variant item(static_cast<IDispatch*>(c.get()));
    // From -1 the next position is 0, so c replaces a there; nothing is inserted.
    ASSERT_EQ(m->put_NextItemAsVariant(item), S_OK);
    ComPtr<ILiveControlItem> first;
    ASSERT_EQ(m->get_Items(0, first.put()), S_OK);
    EXPECT_EQ(first.get(), c.get());
    com::Variant number(int32_t{7});
    EXPECT_EQ(Fails(m->put_NextItemAsVariant(number)),
              (Failure{static_cast<uint32_t>(E_UNEXPECTED), "Interface not supported"}));
    // The variant is checked before the cursor moves, so the refused write leaves it at 0.
    EXPECT_EQ(Cursor(m.get()), 0);
}

TEST_F(ModelLiveControl, ModuleIsABaseModuleThatSendsNothing) {
    auto m = Module({Item("A").get()});
    VARIANT_BOOL b = 0;
    ASSERT_EQ(m->IsImplemented(IProfileModule::iid, &b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ(m->SubmitData(), S_OK);
    EXPECT_EQ(m->AcquireData(), S_OK);
    auto other = Module({});
    // Assigning succeeds but copies no items, and a null destination is accepted too. AddItems is
    // the way to copy them.
    EXPECT_EQ(m->AssignTo(other.get()), S_OK);
    EXPECT_EQ(Count(other.get()), 0);
    EXPECT_EQ(m->AssignTo(nullptr), S_OK);
    // Compare succeeds whatever it is given.
    VARIANT_BOOL eq = 0;
    EXPECT_EQ(m->EqualTo(other.get(), &eq), S_OK);
    // One module has an item and the other none, yet they compare equal: the contents play no
    // part. A null source gives false, still without an error.
    EXPECT_EQ(eq, VARIANT_TRUE);
    EXPECT_EQ(m->EqualTo(nullptr, &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE);
}

TEST_F(ModelLiveControl, RegisterItemsGathersTheCommandsOfTheListedModules) {
    auto [three, threePsl] = Commanded(3);
    auto [none, nonePsl] = Commanded(0);
    auto unpaired = New<IBaseModule>(PROGID_TCoilInputModule);
    auto plain = New<IBaseModule>(PROGID_DAIInputModule);
    auto plainPsl = PlainPsl::Make();
    ASSERT_EQ(plain->put_PSL(plainPsl.get()), S_OK);
    auto profile = modeltest::FakeProfile::Make();
    // One module of each kind: no commands, three commands, no PSL, and a PSL without the
    // live-command interface. Only the second adds items; the others are passed over without an
    // error and do not stop the walk.
    profile->modules = {none, three, unpaired, plain};

    auto m = Module({});
    EXPECT_EQ(Fails(m->RegisterItems(nullptr)), (Failure{0x80029403, "Parameter cannot be nil."}));
    ASSERT_EQ(m->RegisterItems(profile.get()), S_OK) << com::TakeErrorDescription();
    ASSERT_EQ(Count(m.get()), 3);
    EXPECT_EQ(profile->cursor, 3); // left on the last module
    for (LONG i = 0; i < 3; ++i) {
        ComPtr<ILiveControlItem> item;
        ASSERT_EQ(m->get_Items(i, item.put()), S_OK);
        // Each item takes its name from the PSL's command at that index and its target from the
        // module that owns the PSL.
        EXPECT_EQ(Name(item.get()), "CMD" + std::to_string(i));
        ComPtr<IBaseModule> target;
        ASSERT_EQ(item->get_Target(target.put()), S_OK);
        EXPECT_TRUE(marlix::SameObject(target.get(), three.get()));
    }
    // The name is matched without regard to case, and the item found passes on the index it got at
    // registration, here 2.
    ASSERT_EQ(m->ExecuteCommand(com::Bstr("cmd2").get()), S_OK);
    EXPECT_EQ(threePsl->executed, std::vector<LONG>{2});
}

// Checks constants only, so it needs no registry and does without the fixture.
TEST(ModelLiveControlCommands, WordsOfOneModuleShareTheirLowByte) {
    using namespace marlix;
    for (LONG w :
         {lcQUENTAReadMOL, lcQUENTAReadComfort, lcQUENTAReadAudibility, lcQUENTAReadGain,
          lcQUENTAReadMagnitude, lcQUENTAReadInputLevel, lcQUENTAFreezeGain, lcQUENTAReleaseGain})
        EXPECT_EQ(w & 0xFF, 0x0D);
    // Block t counts from 0, so the sixth block is t = 5: 17405 + 2560 = 19965.
    EXPECT_EQ(lcReadBlock1 + 512 * 5, lcReadBlock6);
    EXPECT_TRUE(IsByteSizedLiveCommand(lcAFSReadSuppState));
    // Words that the switch does not list, such as the ADM and block reads, are not byte-sized, so
    // a new byte-sized command has to be added there.
    EXPECT_FALSE(IsByteSizedLiveCommand(lcADMReadWeight));
    EXPECT_FALSE(IsByteSizedLiveCommand(lcReadBlock3));
}

} // namespace
