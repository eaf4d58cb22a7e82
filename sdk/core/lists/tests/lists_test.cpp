/*
 * Exercises the cursor lists through their COM interfaces, creating nearly all of them by ProgID
 * from a registry store set up by the fixture, so registration and activation are covered along
 * with list behaviour. Each test builds small lists, drives them and then checks both the items
 * and the cursor, because many calls move the cursor as a side effect and later steps depend on
 * where it was left. Refusals are compared as a pair of HRESULT and message text. The value lists
 * share one templated error check that takes a component code, while the frequency lists have a
 * fixture of their own. The last test points the store at another path to show creation failing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "com/enum.h"
#include "core/lists/lists.h"
#include "core/model/tests/sdk_fixture.h"
#include "testing/errors.h"

using testsupport::Fails;
using testsupport::Failure;

namespace {

// These texts are compared in full together with the code, so rewording a message in the lists
// breaks the tests here.
const std::string kNoItems = "There are an insufficient number of items in the list.";
const std::string kIndex = "Index out of range.";
const std::string kNil = "Parameter cannot be nil.";
const std::string kIncompatible = "Parameter incompatible with current object.";

// The code is taken as unsigned because values such as 0x80025901 have the top bit set and do not
// fit a positive 32-bit HRESULT; MakeHresult does the conversion.
Failure F(uint32_t hr, const std::string& text) {
    return {MakeHresult(hr), text};
}

// The helpers below are templates so that they accept any list interface without a cast. They use
// EXPECT and not ASSERT, since a fatal gtest assertion needs a function returning void.
class MarlixLists : public sdktest::MarlixRegistry {
protected:
    template <class I>
    static LONG Cursor(I* l) {
        // -99 is no possible cursor position (the lowest is -1), so a getter that succeeds without
        // writing its result shows up in the caller's comparison.
        LONG i = -99;
        EXPECT_EQ(l->get_ItemIndex(&i), S_OK);
        return i;
    }
    template <class I>
    static bool Eol(I* l) {
        VARIANT_BOOL b = 0;
        EXPECT_EQ(l->get_EOL(&b), S_OK);
        // VARIANT_TRUE is -1, so a list answering 1 would read as false here. A failed call also
        // gives false, which is why the walking loops assert on each read: that assertion ends
        // them.
        return b == VARIANT_TRUE;
    }
    template <class I>
    static bool Bol(I* l) {
        VARIANT_BOOL b = 0;
        EXPECT_EQ(l->get_BOL(&b), S_OK);
        return b == VARIANT_TRUE;
    }
};

TEST_F(MarlixLists, EveryListIsCreatedByProgIdAndStartsEmpty) {
    // The ProgIDs are spelled out and not taken from the PROGID constants, so a change to a
    // constant cannot hide a change to the registered name.
    const std::pair<const char*, CLSID> classes[] = {
        {"MARLIX.IntegerList", CLSID_IntegerList}, {"MARLIX.GuidList", CLSID_GuidList},
        {"MARLIX.DoubleList", CLSID_DoubleList},   {"MARLIX.HearingData", CLSID_HearingData},
        {"MARLIX.ByteList", CLSID_ByteList},       {"MARLIX.WordList", CLSID_WordList},
    };
    for (const auto& [progId, clsid] : classes) {
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, clsid) << progId;
        auto list = New<IBaseList>(progId);
        ASSERT_TRUE(list) << progId;
        EXPECT_EQ(Cursor(list.get()), -1);
        // Starts at -1 so that the 0 below must have been written by the call.
        LONG n = -1;
        EXPECT_EQ(list->get_Count(&n), S_OK);
        EXPECT_EQ(n, 0);
        // Both ends are true at once on an empty list: the cursor is -1, which is <= 0 and also >=
        // Count-1, that is -1.
        EXPECT_TRUE(Bol(list.get()));
        EXPECT_TRUE(Eol(list.get()));
        EXPECT_TRUE(list.As<IEnumVARIANT>()) << progId;
        EXPECT_TRUE(list.As<IDispatch>()) << progId;
        auto sei = list.As<ISupportErrorInfo>();
        ASSERT_TRUE(sei);
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IBaseList::iid), S_OK);
    }
    // From here the registration itself is read back, with IntegerList standing for the classes.
    // The GUIDs are literal text, so the key names are checked independently of the constants.
    registry::Key server;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "CLSID\\{7962EFE3-0BC3-47F3-BEF4-AC279FB727D9}\\InprocServer32",
                                  server, registry::Access::Read),
              registry::ERROR_SUCCESS);
    std::string model;
    EXPECT_EQ(server.GetString("ThreadingModel", model), registry::ERROR_SUCCESS);
    // Apartment tells COM to create the object in a single-threaded apartment, so calls from other
    // apartments are marshalled and not made directly.
    EXPECT_EQ(model, "Apartment");
    // The class key carries the list's own description and names the core type library.
    registry::Key cls;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "CLSID\\{7962EFE3-0BC3-47F3-BEF4-AC279FB727D9}", cls,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
    std::string description;
    EXPECT_EQ(cls.GetString("", description), registry::ERROR_SUCCESS);
    EXPECT_EQ(description, "MARLIX IntegerList");
    registry::Key clsTypeLib;
    ASSERT_EQ(cls.Open("TypeLib", clsTypeLib, registry::Access::Read), registry::ERROR_SUCCESS);
    std::string libid;
    EXPECT_EQ(clsTypeLib.GetString("", libid), registry::ERROR_SUCCESS);
    EXPECT_EQ(libid, "{FB3F1ACE-22E1-411D-BA59-B7343D87F01C}");
    // The list interfaces are recorded with their names.
    registry::Key iface;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "Interface\\" + com::FormatGuid(IHearingData::iid), iface,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(iface.GetString("", name), registry::ERROR_SUCCESS);
    EXPECT_EQ(name, "IHearingData");
    // The core type library that the classes name is registered too.
    registry::Key typelib;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "TypeLib\\{FB3F1ACE-22E1-411D-BA59-B7343D87F01C}\\1.0", typelib,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
    // name still holds IHearingData from the read above, so the comparison with MARLIX passes just
    // when this read really wrote.
    EXPECT_EQ(typelib.GetString("", name), registry::ERROR_SUCCESS);
    EXPECT_EQ(name, "MARLIX");
}

TEST_F(MarlixLists, NewIntegerListRefusesPositionalAccess) {
    auto l = Ints({});
    LONG v = 0;
    // The low digit of the code tells the kind of failure: 1 for too few items, 2 for a bad index.
    // An access that needs an item reports the empty list first, so even NextItem and PriorItem
    // give 5901 here and not an index error.
    EXPECT_EQ(Fails(l->get_Item(&v)), F(0x80025901, kNoItems));
    EXPECT_EQ(Fails(l->get_FirstItem(&v)), F(0x80025901, kNoItems));
    EXPECT_EQ(Fails(l->get_LastItem(&v)), F(0x80025901, kNoItems));
    EXPECT_EQ(Fails(l->get_NextItem(&v)), F(0x80025901, kNoItems));
    EXPECT_EQ(Fails(l->put_PriorItem(1)), F(0x80025901, kNoItems));
    EXPECT_EQ(Fails(l->put_Item(1)), F(0x80025901, kNoItems));
    // GoEOL succeeds on an empty list but leaves the cursor at -1 and does not move it to Count,
    // which would be 0.
    EXPECT_EQ(l->GoEOL(), S_OK);
    EXPECT_EQ(Cursor(l.get()), -1);
    // Plain navigation fails under the base code 7F02, while the indexed read below fails under
    // the integer list's own 5902. The text is the same, so the code alone tells them apart.
    EXPECT_EQ(Fails(l->GoNext()), F(0x80027F02, kIndex));
    EXPECT_EQ(Fails(l->GoPrior()), F(0x80027F02, kIndex));
    EXPECT_EQ(Fails(l->get_Items(0, &v)), F(0x80025902, kIndex));
}

TEST_F(MarlixLists, ErrorObjectNamesTheFailingClass) {
    auto l = Ints({});
    LONG v = 0;
    // The bare HRESULT is compared so that the error object can be taken afterwards and its
    // source, help context and interface id inspected.
    ASSERT_EQ(l->get_Item(&v), MakeHresult(0x80025901));
    auto info = com::TakeErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->source, "MARLIX.IntegerList");
    EXPECT_EQ(info->helpContext, 0xFFFFFFFFu);
    EXPECT_EQ(info->iid, IIntegerList::iid);
}

TEST_F(MarlixLists, CursorWalksAndClamps) {
    auto l = Ints({5, 6, 7});
    // Filling the list leaves the cursor on the last item, so a walk from the start has to call
    // GoBOL first.
    EXPECT_EQ(Cursor(l.get()), 2);
    EXPECT_EQ(l->GoBOL(), S_OK);
    std::vector<LONG> walked;
    // The cursor starts at -1 and each read steps first: 0, 1, 2 give 5, 6, 7. EOL turns true at
    // 2, the last item and not past it, so the loop does not try a fourth read.
    while (!Eol(l.get())) {
        LONG v = 0;
        ASSERT_EQ(l->get_NextItem(&v), S_OK);
        walked.push_back(v);
    }
    EXPECT_EQ(walked, (std::vector<LONG>{5, 6, 7}));
    LONG v = 0;
    // At the last item NextItem fails with the list's own index code, unlike GoNext, which uses
    // the base code.
    EXPECT_EQ(Fails(l->get_NextItem(&v)), F(0x80025902, kIndex));

    EXPECT_EQ(l->GoEOL(), S_OK);
    // The cursor is now at Count, one past the last item, so PriorItem steps to 2 and still
    // returns 7. Without GoEOL a backward walk would start at 6.
    EXPECT_EQ(Cursor(l.get()), 3);
    EXPECT_EQ(l->get_PriorItem(&v), S_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(l->GoEOL(), S_OK);
    // Item pulls the cursor from 3 back to 2 before reading, and the next check shows that it
    // stays there.
    EXPECT_EQ(l->get_Item(&v), S_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Cursor(l.get()), 2);

    // The walk backwards; PriorItem at BOL is the list's own index error.
    EXPECT_EQ(l->GoEOL(), S_OK);
    walked.clear();
    while (!Bol(l.get())) {
        ASSERT_EQ(l->get_PriorItem(&v), S_OK);
        walked.push_back(v);
    }
    EXPECT_EQ(walked, (std::vector<LONG>{7, 6, 5}));
    EXPECT_EQ(Fails(l->get_PriorItem(&v)), F(0x80025902, kIndex));

    EXPECT_EQ(l->GoBOL(), S_OK);
    // The same clamping at the other end: the cursor goes from -1 to 0 and item 0 is read.
    EXPECT_EQ(l->get_Item(&v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(Cursor(l.get()), 0);
    EXPECT_EQ(l->put_LastItem(70), S_OK);
    EXPECT_EQ(l->put_FirstItem(50), S_OK);
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{50, 6, 70}));

    // With three items the accepted positions are -1 to 3, both ends included. The refused -2 and
    // 4 leave the cursor at 3, the last accepted value.
    for (LONG ok : {-1, 0, 3}) {
        EXPECT_EQ(l->put_ItemIndex(ok), S_OK) << ok;
        EXPECT_EQ(Cursor(l.get()), ok);
    }
    EXPECT_EQ(Fails(l->put_ItemIndex(-2)), F(0x80027F02, kIndex));
    EXPECT_EQ(Fails(l->put_ItemIndex(4)), F(0x80027F02, kIndex));
    EXPECT_EQ(Cursor(l.get()), 3);
}

TEST_F(MarlixLists, AddItemsClampsOnlyTheUpperSide) {
    struct Case {
        LONG start, end;
        std::vector<LONG> added;
    };
    // The source has indexes 0 to 2. For 1..99 the end becomes 2, giving 2 and 3; for 5..9 both
    // ends become 2, so the last item is added once. An end below the start, as in 0..-1 and 2..1,
    // adds nothing and is no error.
    const Case cases[] = {
        {0, -1, {}}, {1, 99, {2, 3}}, {5, 9, {3}}, {0, 2, {1, 2, 3}}, {2, 1, {}},
    };
    for (const Case& c : cases) {
        auto source = Ints({1, 2, 3});
        auto l = Ints({});
        EXPECT_EQ(l->AddItems(source.get(), c.start, c.end), S_OK);
        EXPECT_EQ(Values(l.get()), c.added) << c.start << ".." << c.end;
    }
    auto l = Ints({9});
    auto empty = Ints({});
    // An empty source has no index to clamp to, so even 0..0 is an index error and not an empty
    // range. The null source is reported under the list's own code, 5903.
    EXPECT_EQ(Fails(l->AddItems(empty.get(), 0, 0)), F(0x80025902, kIndex));
    EXPECT_EQ(Fails(l->AddItems(nullptr, 0, 0)), F(0x80025903, kNil));
    EXPECT_EQ(Fails(l->AddItems(empty.get(), -1, 0)), F(0x80025902, kIndex));
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{9}));
    // A list may add from itself: the range is taken before it grows.
    EXPECT_EQ(l->AddItems(l.get(), 0, 5), S_OK);
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{9, 9}));
}

TEST_F(MarlixLists, InsertAndRemove) {
    auto l = Ints({5, 6, 7});
    EXPECT_EQ(l->Insert(0, 9), S_OK);
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{9, 5, 6, 7}));
    // The cursor was on 7 at index 2; inserting before it shifts it to 3, so it still names the
    // same item.
    EXPECT_EQ(Cursor(l.get()), 3);
    // Index 4 equals Count and appends. An index beyond Count, such as 50, is clamped and appends
    // too.
    EXPECT_EQ(l->Insert(4, 8), S_OK);
    EXPECT_EQ(l->Insert(50, 1), S_OK);
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{9, 5, 6, 7, 8, 1}));
    EXPECT_EQ(Fails(l->Insert(-1, 9)), F(0x80025902, kIndex));
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{9, 5, 6, 7, 8, 1}));
    auto e = Ints({});
    // An empty list accepts the index -1 that a filled list refuses just above.
    EXPECT_EQ(e->Insert(-1, 9), S_OK);
    EXPECT_EQ(Values(e.get()), (std::vector<LONG>{9}));

    auto r = Ints({5, 6, 7});
    LONG v = 0;
    // The cursor sits on the removed last item, so it falls back to 1, the new last index.
    EXPECT_EQ(r->Remove(2, &v), S_OK);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(Cursor(r.get()), 1);
    EXPECT_EQ(r->put_ItemIndex(0), S_OK);
    // Removing an item behind the cursor leaves the cursor alone. One item remains afterwards,
    // which makes index 1 equal to Count and out of range below.
    EXPECT_EQ(r->Remove(1, &v), S_OK);
    EXPECT_EQ(Cursor(r.get()), 0);
    EXPECT_EQ(Fails(r->Remove(1, &v)), F(0x80025902, kIndex));
    EXPECT_EQ(Fails(r->Remove(-1, &v)), F(0x80025902, kIndex));
    // Removing the final item returns the cursor to -1, the same state as a new list.
    EXPECT_EQ(r->Remove(0, &v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(Cursor(r.get()), -1);
}

TEST_F(MarlixLists, ByteAndWordViewsOfIntegers) {
    auto l = Ints({0x1234});
    BYTE b = 0;
    USHORT w = 0;
    EXPECT_EQ(l->get_ItemAsByte(&b), S_OK);
    EXPECT_EQ(b, 0x34);
    EXPECT_EQ(l->get_ItemAsWord(&w), S_OK);
    EXPECT_EQ(w, 0x1234);
    // The word is stored unsigned: the item becomes 65535 and not -1.
    EXPECT_EQ(l->put_ItemAsWord(0xFFFF), S_OK);
    LONG v = 0;
    EXPECT_EQ(l->get_Item(&v), S_OK);
    EXPECT_EQ(v, 65535);
    // The whole item is replaced, not its low byte. Overwriting just the low byte of 65535 with
    // 0xFF would have left 65535, while the read gives 255.
    EXPECT_EQ(l->put_ItemAsByte(0xFF), S_OK);
    EXPECT_EQ(l->get_Item(&v), S_OK);
    EXPECT_EQ(v, 255);
}

TEST_F(MarlixLists, EqualToAndAssignTo) {
    auto a = Ints({1, 2, 3});
    auto b = Ints({1, 2, 3});
    VARIANT_BOOL same = 0;
    EXPECT_EQ(a->EqualTo(a.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    EXPECT_EQ(a->SameAs(b.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    // b now differs in the last item alone, so a comparison that stopped early would still answer
    // true.
    EXPECT_EQ(b->put_Items(2, 4), S_OK);
    EXPECT_EQ(a->EqualTo(b.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);
    auto shorter = Ints({1, 2});
    EXPECT_EQ(a->EqualTo(shorter.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);

    auto d = New<IDoubleList>("MARLIX.DoubleList");
    // A list of another item type is an error, not an unequal result, so callers must check the
    // HRESULT before they look at same.
    EXPECT_EQ(Fails(a->EqualTo(d.get(), &same)), F(0x80025904, kIncompatible));
    EXPECT_EQ(Fails(a->AssignTo(d.get())), F(0x80025904, kIncompatible));
    // A missing argument fails under the base code 7F03 here, whereas AddItems reports its null
    // source under the list's own code.
    EXPECT_EQ(Fails(a->EqualTo(nullptr, &same)), F(0x80027F03, kNil));
    EXPECT_EQ(Fails(a->AssignTo(nullptr)), F(0x80027F03, kNil));

    // Assigning a list to itself must keep its items; clearing the destination before reading the
    // source would empty both.
    EXPECT_EQ(a->AssignTo(a.get()), S_OK);
    EXPECT_EQ(Values(a.get()), (std::vector<LONG>{1, 2, 3}));
    // The destination is longer than the source and its cursor stands at -1, so the checks show
    // that the old items are gone and that the cursor ends on the last copied item, 2.
    auto dest = Ints({8, 8, 8, 8});
    EXPECT_EQ(dest->GoBOL(), S_OK);
    EXPECT_EQ(a->AssignTo(dest.get()), S_OK);
    EXPECT_EQ(Values(dest.get()), (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(Cursor(dest.get()), 2);
    auto empty = Ints({});
    EXPECT_EQ(empty->AssignTo(dest.get()), S_OK);
    EXPECT_EQ(Cursor(dest.get()), -1);
}

TEST_F(MarlixLists, EnumeratesItselfFromTheStart) {
    auto l = Ints({5, 6, 7});
    ComPtr<IUnknown> unk;
    // The enumerator is the list itself, so fetching through it moves the list's own cursor. Code
    // that holds a cursor position loses it once an enumeration starts.
    ASSERT_EQ(l->get__NewEnum(unk.put()), S_OK);
    EXPECT_EQ(Cursor(l.get()), -1);
    auto e = unk.As<IEnumVARIANT>();
    ASSERT_TRUE(e);
    VARIANT out[10];
    ULONG fetched = 99;
    // Asking for more than is left delivers what there is: three items, reported in fetched, with
    // S_FALSE for the shortfall.
    EXPECT_EQ(e->Next(10, out, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].vt, VT_I4);
        EXPECT_EQ(out[i].lVal, static_cast<LONG>(5 + i));
        VariantClear(&out[i]);
    }
    EXPECT_TRUE(Eol(l.get()));
    // The fetched pointer may be null because a single item is asked for; the return code alone
    // then says whether one was delivered.
    EXPECT_EQ(e->Next(1, out, nullptr), S_FALSE);
    EXPECT_EQ(out[0].vt, VT_EMPTY);

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(Cursor(l.get()), -1);
    // Skip counts from the position before the first item: -1 plus 2 gives 1. Skipping 5 more
    // stops on the last item, 2, and answers S_FALSE.
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(Cursor(l.get()), 1);
    EXPECT_EQ(e->Skip(5), S_FALSE);
    EXPECT_EQ(Cursor(l.get()), 2);

    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    auto copy = clone.As<IIntegerList>();
    ASSERT_TRUE(copy);
    // The clone is a separate list with the same items, so it can be walked without disturbing the
    // cursor of the original.
    EXPECT_NE(copy.get(), l.get());
    EXPECT_EQ(Values(copy.get()), (std::vector<LONG>{5, 6, 7}));
}

TEST_F(MarlixLists, NextItemAsVariantConvertsOrFails) {
    auto l = Ints({1, 2});
    EXPECT_EQ(l->GoBOL(), S_OK);
    com::Variant text("42");
    // The cursor steps from -1 to 0 and the text is converted to the number 42 before it is
    // stored.
    EXPECT_EQ(l->put_NextItemAsVariant(text), S_OK);
    com::Variant bad("forty");
    // The conversion fails before the cursor moves, so the cursor stays at 0 and item 1 keeps its
    // 2. This lets a caller retry with another value at the same place.
    EXPECT_EQ(l->put_NextItemAsVariant(bad), DISP_E_TYPEMISMATCH);
    // Drops whatever error object the failure left on this thread, so that a later check cannot
    // pick it up.
    com::ClearErrorInfo();
    EXPECT_EQ(Cursor(l.get()), 0);
    EXPECT_EQ(Values(l.get()), (std::vector<LONG>{42, 2}));
    com::Variant v;
    EXPECT_EQ(l->get_NextItemAsVariant(&v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2);
}

// The shape of every value list: its own component code for its checks, the base code for
// navigation and missing EqualTo/AssignTo arguments.
template <class I, class T>
void CheckValueListErrors(ComPtr<I> list, ComPtr<I> source, ComPtr<IBaseList> other, T sample,
                          uint32_t cc) {
    // cc must have a zero low byte, since the kind of failure is or'ed into it: 0x5900 with 1
    // gives 0x80025901. The order matters as well: list must arrive empty for the first two
    // checks, and other must be a list of a different item type.
    T v{};
    EXPECT_EQ(Fails(list->get_Item(&v)), F(0x80020000u | cc | 1, kNoItems));
    EXPECT_EQ(Fails(list->get_LastItem(&v)), F(0x80020000u | cc | 1, kNoItems));
    // With one item the cursor is on index 0, which is also the last, so index 1 and a step
    // forward are both out of range.
    ASSERT_EQ(list->Add(sample), S_OK);
    EXPECT_EQ(Fails(list->get_Items(1, &v)), F(0x80020000u | cc | 2, kIndex));
    EXPECT_EQ(Fails(list->put_Items(-1, sample)), F(0x80020000u | cc | 2, kIndex));
    EXPECT_EQ(Fails(list->get_NextItem(&v)), F(0x80020000u | cc | 2, kIndex));
    EXPECT_EQ(Fails(list->AddItems(nullptr, 0, 0)), F(0x80020000u | cc | 3, kNil));
    VARIANT_BOOL b = 0;
    EXPECT_EQ(Fails(list->EqualTo(other.get(), &b)), F(0x80020000u | cc | 4, kIncompatible));
    EXPECT_EQ(Fails(list->AssignTo(other.get())), F(0x80020000u | cc | 4, kIncompatible));
    EXPECT_EQ(Fails(list->GoNext()), F(0x80027F02, kIndex));
    EXPECT_EQ(Fails(list->AssignTo(nullptr)), F(0x80027F03, kNil));
    // Despite its name, source is the destination: the empty list receives the items of list and
    // is then compared and read back.
    EXPECT_EQ(list->AssignTo(source.get()), S_OK);
    EXPECT_EQ(source->EqualTo(list.get(), &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(source->get_FirstItem(&v), S_OK);
    // An exact comparison, so 0.1 must come back as the same double, without passing through a
    // narrower type.
    EXPECT_EQ(v, sample);
}

TEST_F(MarlixLists, EveryValueListFailsWithItsOwnCodes) {
    // These two are never filled; they serve as the list of another type for the checks, doubles
    // against the integers and ints against the GUIDs and doubles.
    auto ints = New<IBaseList>("MARLIX.IntegerList");
    auto doubles = New<IBaseList>("MARLIX.DoubleList");
    CheckValueListErrors(New<IIntegerList>("MARLIX.IntegerList"),
                         New<IIntegerList>("MARLIX.IntegerList"), doubles, LONG{-7}, 0x5900);
    CheckValueListErrors(New<IGuidList>("MARLIX.GuidList"), New<IGuidList>("MARLIX.GuidList"), ints,
                         CLSID_GuidList, 0x6000);
    CheckValueListErrors(New<IDoubleList>("MARLIX.DoubleList"),
                         New<IDoubleList>("MARLIX.DoubleList"), ints, 0.1, 0x5D00);
    // 200 lies above 127 and 65535 is the largest USHORT, so treating either as signed would
    // change the value. Bytes and words are each other's incompatible partner: being convertible
    // as numbers does not make them compatible lists.
    CheckValueListErrors(New<IByteList>("MARLIX.ByteList"), New<IByteList>("MARLIX.ByteList"),
                         New<IBaseList>("MARLIX.WordList"), BYTE{200}, 0x9600);
    CheckValueListErrors(New<IWordList>("MARLIX.WordList"), New<IWordList>("MARLIX.WordList"),
                         New<IBaseList>("MARLIX.ByteList"), USHORT{65535}, 0x9700);
}

TEST_F(MarlixLists, GuidListTextFormAndOrder) {
    auto a = New<IGuidList>("MARLIX.GuidList");
    auto b = New<IGuidList>("MARLIX.GuidList");
    ASSERT_EQ(a->Add(CLSID_IntegerList), S_OK);
    ASSERT_EQ(a->Add(CLSID_GuidList), S_OK);
    ASSERT_EQ(b->Add(CLSID_GuidList), S_OK);
    ASSERT_EQ(b->Add(CLSID_IntegerList), S_OK);
    // Preset to true so that the false below must come from the call. Both lists hold the same two
    // GUIDs in opposite order, so equality depends on position.
    VARIANT_BOOL same = VARIANT_TRUE;
    EXPECT_EQ(a->EqualTo(b.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);

    EXPECT_EQ(a->GoBOL(), S_OK);
    com::Variant v;
    EXPECT_EQ(a->get_NextItemAsVariant(&v), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(com::Utf16ToUtf8(v.bstrVal), "{7962EFE3-0BC3-47F3-BEF4-AC279FB727D9}");

    // Lower-case hex digits are accepted on input, while the text handed out above is upper case.
    // The cursor moves from 0 to 1.
    com::Variant text("{c2c2c525-8bca-4159-ab29-8b7b8090581c}");
    EXPECT_EQ(a->put_NextItemAsVariant(text), S_OK);
    GUID g{};
    EXPECT_EQ(a->get_Items(1, &g), S_OK);
    EXPECT_EQ(g, CLSID_GuidList);
    EXPECT_EQ(a->GoBOL(), S_OK);
    com::Variant junk("not a guid");
    // Text that is no GUID fails with the standard class-string error before the cursor leaves -1,
    // and item 0 is not touched.
    EXPECT_EQ(a->put_NextItemAsVariant(junk), CO_E_CLASSSTRING);
    com::ClearErrorInfo();
    EXPECT_EQ(Cursor(a.get()), -1);
    EXPECT_EQ(a->get_Items(0, &g), S_OK);
    EXPECT_EQ(g, CLSID_IntegerList);

    // Removing the last GUID with the cursor on it moves the cursor to the new last item.
    EXPECT_EQ(a->get_LastItem(&g), S_OK);
    EXPECT_EQ(a->Remove(1, &g), S_OK);
    EXPECT_EQ(g, CLSID_GuidList);
    EXPECT_EQ(Cursor(a.get()), 0);
}

TEST_F(MarlixLists, DoubleListRoundsThrough32BitFloats) {
    auto d = New<IDoubleList>("MARLIX.DoubleList");
    ASSERT_EQ(d->Add(0.1), S_OK);
    float f = 0;
    EXPECT_EQ(d->get_ItemAs32Bit(&f), S_OK);
    EXPECT_EQ(f, 0.1f);
    // Writing through the float view replaces the double 0.1 with the widened 0.1f, about
    // 0.1000000015, so the precision is lost for good. Reading through the view does not change
    // the item.
    EXPECT_EQ(d->put_ItemAs32Bit(0.1f), S_OK);
    double v = 0;
    EXPECT_EQ(d->get_Item(&v), S_OK);
    EXPECT_EQ(v, static_cast<double>(0.1f));
    EXPECT_NE(v, 0.1);
    EXPECT_EQ(d->GoBOL(), S_OK);
    com::Variant r;
    EXPECT_EQ(d->get_NextItemAsVariant(&r), S_OK);
    EXPECT_EQ(r.vt, VT_R8);

    // The new item becomes the one at the cursor, so the next read sees 1e300. That exceeds the
    // largest float, about 3.4e38, and comes out as infinity with a success code.
    ASSERT_EQ(d->Add(1e300), S_OK);
    EXPECT_EQ(d->get_ItemAs32Bit(&f), S_OK);
    EXPECT_EQ(f, std::numeric_limits<float>::infinity());
}

TEST_F(MarlixLists, ByteAndWordListsKeepTheLowBits) {
    auto bytes = New<IByteList>("MARLIX.ByteList");
    auto words = New<IWordList>("MARLIX.WordList");
    ASSERT_EQ(bytes->Add(1), S_OK);
    ASSERT_EQ(words->Add(1), S_OK);
    EXPECT_EQ(bytes->GoBOL(), S_OK);
    EXPECT_EQ(words->GoBOL(), S_OK);
    // Values too wide are cut to the item size without an error: 300 - 256 = 44 for the byte and
    // 70000 - 65536 = 4464 for the word.
    EXPECT_EQ(bytes->put_NextItemAsVariant(com::Variant(int32_t{300})), S_OK);
    EXPECT_EQ(words->put_NextItemAsVariant(com::Variant(int32_t{70000})), S_OK);
    BYTE b = 0;
    USHORT w = 0;
    EXPECT_EQ(bytes->get_Items(0, &b), S_OK);
    EXPECT_EQ(b, 44);
    EXPECT_EQ(words->get_Items(0, &w), S_OK);
    EXPECT_EQ(w, 4464);

    ASSERT_EQ(bytes->put_Items(0, 200), S_OK);
    EXPECT_EQ(bytes->GoBOL(), S_OK);
    com::Variant v;
    EXPECT_EQ(bytes->get_NextItemAsVariant(&v), S_OK);
    // Bytes travel in a VARIANT as VT_I4 and not as VT_UI1, widened without a sign, so 200 stays
    // 200.
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 200);

    // The code belongs to the list whose method was called, not to the destination: 96 for bytes,
    // 97 for words.
    EXPECT_EQ(Fails(bytes->AssignTo(words.get())), F(0x80029604, kIncompatible));
    EXPECT_EQ(Fails(words->AssignTo(bytes.get())), F(0x80029704, kIncompatible));

    auto three = New<IByteList>("MARLIX.ByteList");
    for (BYTE x : {1, 2, 3})
        ASSERT_EQ(three->Add(x), S_OK);
    EXPECT_EQ(three->Insert(1, 9), S_OK);
    std::vector<BYTE> got;
    for (LONG i = 0; i < 4; ++i) {
        three->get_Items(i, &b);
        got.push_back(b);
    }
    EXPECT_EQ(got, (std::vector<BYTE>{1, 9, 2, 3}));
    // The insertion at 1 came before the cursor's item at 2, so the cursor follows that item to 3.
    EXPECT_EQ(Cursor(three.get()), 3);
}

class MarlixListsHearingData : public MarlixLists {
protected:
    ComPtr<IHearingData> Sample() {
        auto h = New<IHearingData>("MARLIX.HearingData");
        // The pairs are added out of order and 1000 appears twice, so each sample tests the
        // sorting and the rule for equal frequencies: 500, 1000 (30), 1000 (40), 2000.
        for (auto [f, v] : {std::pair{2000, 10}, {500, 20}, {1000, 30}, {1000, 40}})
            EXPECT_EQ(h->Add(f, v), S_OK);
        return h;
    }
    static std::vector<std::pair<LONG, LONG>> Pairs(IHearingData* h) {
        LONG n = 0;
        h->get_Count(&n);
        std::vector<std::pair<LONG, LONG>> out;
        for (LONG i = 0; i < n; ++i) {
            LONG f = 0, v = 0;
            // Frequency and value are read by the same index, so a pair whose halves had drifted
            // apart would show up in the comparison.
            h->get_Frequencies(i, &f);
            h->get_Items(i, &v);
            out.emplace_back(f, v);
        }
        return out;
    }
};

TEST_F(MarlixListsHearingData, KeepsPairsInFrequencyOrder) {
    auto h = Sample();
    using P = std::vector<std::pair<LONG, LONG>>;
    EXPECT_EQ(Pairs(h.get()), (P{{500, 20}, {1000, 30}, {1000, 40}, {2000, 10}}));
    LONG v = 0;
    // Of the two pairs at 1000 the lower index wins, which is the one added first.
    EXPECT_EQ(h->get_ValueAtFrequency(1000, &v), S_OK);
    EXPECT_EQ(v, 30);
    EXPECT_EQ(h->put_ValueAtFrequency(2000, 11), S_OK);
    // 750 lies between 500 and 1000, yet there is no interpolation and no nearest match. The write
    // below fails alike and leaves the four pairs as they were.
    EXPECT_EQ(Fails(h->get_ValueAtFrequency(750, &v)),
              F(0x80025A09, "Frequency not available in this list."));
    EXPECT_EQ(Fails(h->put_ValueAtFrequency(750, 1)),
              F(0x80025A09, "Frequency not available in this list."));
    EXPECT_EQ(Pairs(h.get()), (P{{500, 20}, {1000, 30}, {1000, 40}, {2000, 11}}));

    // A frequency written in place stays where it is; Add then stops at the first higher one.
    EXPECT_EQ(h->put_Frequencies(0, 3000), S_OK);
    // The list now starts with 3000, which is already higher than 1500, so the new pair goes to
    // index 0. The lower frequencies behind it are not looked at, and the list stays unsorted.
    EXPECT_EQ(h->Add(1500, 7), S_OK);
    EXPECT_EQ(Pairs(h.get()), (P{{1500, 7}, {3000, 20}, {1000, 30}, {1000, 40}, {2000, 11}}));
}

TEST_F(MarlixListsHearingData, CursorMovesBothListsTogether) {
    auto h = Sample();
    EXPECT_EQ(h->GoBOL(), S_OK);
    LONG v = 0, f = 0;
    EXPECT_EQ(h->get_NextItem(&v), S_OK);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(h->get_NextItem(&v), S_OK);
    EXPECT_EQ(v, 30);
    // Frequency reads at the cursor without moving it, so after the second NextItem it names the
    // pair whose value was just read.
    EXPECT_EQ(h->Frequency(&f), S_OK);
    EXPECT_EQ(f, 1000);
    EXPECT_EQ(h->get_LastItem(&v), S_OK);
    EXPECT_EQ(h->Frequency(&f), S_OK);
    EXPECT_EQ(f, 2000);
    EXPECT_EQ(h->put_ItemIndex(0), S_OK);
    EXPECT_EQ(h->Frequency(&f), S_OK);
    EXPECT_EQ(f, 500);
    // Four pairs allow positions up to 4, so 5 is refused. For the indexed access below, 4 is
    // already out of range.
    EXPECT_EQ(Fails(h->put_ItemIndex(5)), F(0x80027F02, kIndex));
    EXPECT_EQ(h->GoEOL(), S_OK);
    EXPECT_EQ(Fails(h->GoNext()), F(0x80027F02, kIndex));
    EXPECT_EQ(Fails(h->get_Items(4, &v)), F(0x80025902, kIndex));
    EXPECT_EQ(Fails(h->get_Frequencies(-1, &v)), F(0x80025902, kIndex));
    com::Variant n;
    EXPECT_EQ(h->GoBOL(), S_OK);
    EXPECT_EQ(h->get_NextItemAsVariant(&n), S_OK);
    EXPECT_EQ(n.vt, VT_I4);
    // The VARIANT form carries the value of the pair; its frequency has to be asked for
    // separately.
    EXPECT_EQ(n.lVal, 20);

    ComPtr<IUnknown> e;
    // The call succeeds with a null pointer, so a caller must test the pointer and not the HRESULT
    // alone.
    EXPECT_EQ(h->get__NewEnum(e.put()), S_OK);
    EXPECT_FALSE(e);
}

TEST_F(MarlixListsHearingData, EmptyObject) {
    auto h = New<IHearingData>("MARLIX.HearingData");
    LONG n = -1;
    EXPECT_EQ(h->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(Eol(h.get()));
    LONG f = 0;
    EXPECT_EQ(Fails(h->Frequency(&f)), F(0x80025901, kNoItems));
    EXPECT_EQ(Fails(h->get_FirstItem(&f)), F(0x80025901, kNoItems));
}

TEST_F(MarlixListsHearingData, EqualityAndCopy) {
    auto a = Sample();
    auto b = Sample();
    VARIANT_BOOL same = 0;
    EXPECT_EQ(a->EqualTo(b.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    // Swap the two values of 1000 Hz.
    EXPECT_EQ(b->put_Items(1, 40), S_OK);
    // Both lists still hold the same pairs, but the two at 1000 are in opposite order, which is
    // enough to make them unequal.
    EXPECT_EQ(b->put_Items(2, 30), S_OK);
    EXPECT_EQ(a->EqualTo(b.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);

    auto ints = Ints({1});
    // Type mismatches carry this list's own code, 5A04, while its index and empty-list failures
    // use 59.
    EXPECT_EQ(Fails(a->EqualTo(ints.get(), &same)), F(0x80025A04, kIncompatible));
    EXPECT_EQ(Fails(a->AssignTo(ints.get())), F(0x80025A04, kIncompatible));
    EXPECT_EQ(Fails(a->AssignTo(nullptr)), F(0x80027F03, kNil));

    auto c = New<IHearingData>("MARLIX.HearingData");
    // The destination starts with a pair of its own, which must be gone after the copy and not
    // merged in.
    EXPECT_EQ(c->Add(1, 1), S_OK);
    EXPECT_EQ(a->AssignTo(c.get()), S_OK);
    EXPECT_EQ(Pairs(c.get()), Pairs(a.get()));
    EXPECT_EQ(a->AssignTo(a.get()), S_OK);
    EXPECT_EQ(Pairs(a.get()).size(), 4u);
}

} // namespace

namespace {

TEST_F(MarlixLists, CreateListGoesThroughTheRegistry) {
    auto guids = marlix::CreateList<IGuidList>();
    ASSERT_TRUE(guids);
    EXPECT_EQ(guids->Add(CLSID_WordList), S_OK);

    // Switches lookups to a store with no registrations. The interface is known at compile time,
    // so the failure shows that creation depends on the registry.
    registry::SetStorePath((dir_ / "empty.db").string());
    try {
        marlix::CreateList<IIntegerList>();
        ADD_FAILURE() << "created without a registration";
    } catch (const com::Error& e) {
        EXPECT_EQ(e.hr(), REGDB_E_CLASSNOTREG);
        // The exception carries the HRESULT, while the description stays in the thread's error
        // object, which must therefore survive the throw.
        EXPECT_FALSE(com::TakeErrorDescription().empty());
    }
}

} // namespace
