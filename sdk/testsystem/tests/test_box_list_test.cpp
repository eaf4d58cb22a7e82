// The test box and the test-box list of MarlixTestSystemControl, created by class id.
#include <gtest/gtest.h>

#include "com/enum.h"
#include "registry/registry.h"
#include "testsystem_fixture.h"

namespace testsystemtest {
namespace {

// F pairs these texts with an HRESULT, so the tests hold a failing call to its message as well as
// its code. The same text can come with different codes: kNil is expected with 0x80029903 from Add
// and with 0x80027F03 from EqualTo and AssignTo.
const std::string kNoItems = "There are an insufficient number of items in the list.";
const std::string kIndex = "Index out of range.";
const std::string kNil = "Parameter cannot be nil.";
const std::string kIncompatible = "Parameter incompatible with current object.";

Failure F(uint32_t hr, const std::string& text) {
    return {hr, text};
}

class TestBoxList : public TestSystem {};

TEST_F(TestBoxList, ClassesAreRegisteredByTheirProgIdsInTheirTypeLibraries) {
    const std::pair<const char*, CLSID> classes[] = {
        {PROGID_TestBox, CLSID_TestBox},
        {PROGID_TestBoxList, CLSID_TestBoxList},
        {PROGID_FryeFonix, CLSID_FryeFonix},
    };
    for (const auto& [progId, clsid] : classes) {
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, clsid) << progId;
    }
    // These are the LIBID values of testsystem.h written out as registry key text with version
    // 1.0, so a changed LIBID has to be changed here by hand too.
    for (const char* lib : {"{AF7217C5-F2D2-4653-862D-8EB214454903}\\1.0",
                            "{EEF4AB6C-8795-4D05-9A9F-83DCDE6099BF}\\1.0"}) {
        registry::Key key;
        EXPECT_EQ(
            registry::Key::Open(registry::Root::ClassesRoot, std::string("TypeLib\\") + lib, key),
            registry::ERROR_SUCCESS)
            << lib;
    }
    // The two measurement classes are abstract: nobody serves them.
    for (const CLSID& clsid : {CLSID_TestBoxMeasurement, CLSID_AutomatedTestBoxMeasurement}) {
        ComPtr<IUnknown> none;
        EXPECT_TRUE(FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid,
                                            none.put_void())));
        // COM keeps the error object of a failed call for the thread, so it is dropped here before
        // it can be taken for the error of a later call.
        com::ClearErrorInfo();
    }
}

TEST_F(TestBoxList, ATestBoxKeepsItsName) {
    auto box = Box("FONIX 7000");
    EXPECT_EQ(Name(box.get()), "FONIX 7000");
    auto unnamed = New<ITestBox>(PROGID_TestBox);
    // The raw BSTR is read instead of using Name(), because a std::string could not tell a name
    // that was never set (null) from an empty one.
    com::Bstr name;
    ASSERT_EQ(unnamed->get_Name(name.put()), S_OK);
    EXPECT_TRUE(name.IsNull());
}

TEST_F(TestBoxList, CursorItemsAddAndRemove) {
    auto list = New<ITestBoxList>(PROGID_TestBoxList);
    ComPtr<ITestBox> box;
    // On an empty list these reads report the lack of items, not a bad index.
    EXPECT_EQ(Fails(list->get_FirstItem(box.put())), F(0x80029901, kNoItems));
    EXPECT_EQ(Fails(list->get_Item(box.put())), F(0x80029901, kNoItems));
    EXPECT_EQ(Fails(list->Add(nullptr)), F(0x80029903, kNil));

    // The first Add leaves the cursor before the list; later ones put it on the new item.
    ASSERT_EQ(list->Add(Box("A").get()), S_OK);
    EXPECT_EQ(Cursor(list.get()), -1);
    ASSERT_EQ(list->Add(Box("B").get()), S_OK);
    EXPECT_EQ(Cursor(list.get()), 1);
    ASSERT_EQ(list->Add(Box("C").get()), S_OK);
    EXPECT_EQ(Cursor(list.get()), 2);

    // Items outside the list: the read gives nothing and succeeds, the write fails.
    ASSERT_EQ(list->get_Items(5, box.put()), S_OK);
    EXPECT_FALSE(box);
    ASSERT_EQ(list->get_Items(-1, box.put()), S_OK);
    EXPECT_FALSE(box);
    EXPECT_EQ(Fails(list->put_Items(5, Box("X").get())), F(0x80029902, kIndex));
    // Index 1 exists in this three-item list, so the null item alone causes this failure.
    EXPECT_EQ(Fails(list->put_Items(1, nullptr)), F(0x80029903, kNil));

    // The walk of the cursor rules.
    ASSERT_EQ(list->GoBOL(), S_OK);
    std::vector<std::string> walked;
    // GoBOL puts the cursor before the first item, so the three reads move it to 0, 1 and 2. The
    // fourth read fails and must leave it on 2.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(list->get_NextItem(box.put()), S_OK);
        walked.push_back(Name(box.get()));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Fails(list->get_NextItem(box.put())), F(0x80029902, kIndex));
    EXPECT_EQ(Cursor(list.get()), 2);
    ASSERT_EQ(list->get_FirstItem(box.put()), S_OK);
    EXPECT_EQ(Name(box.get()), "A");
    // get_FirstItem has moved the cursor to 0, so there is nothing before it to step back to.
    EXPECT_EQ(Fails(list->get_PriorItem(box.put())), F(0x80029902, kIndex));
    // Writing the last item replaces "C" and does not append, and it also moves the cursor there,
    // which is why get_Item then gives "Z".
    ASSERT_EQ(list->put_LastItem(Box("Z").get()), S_OK);
    ASSERT_EQ(list->get_Item(box.put()), S_OK);
    EXPECT_EQ(Name(box.get()), "Z");

    // Remove hands the item back and leaves the cursor where it was.
    ComPtr<ITestBox> removed;
    ASSERT_EQ(list->Remove(0, removed.put()), S_OK);
    EXPECT_EQ(Name(removed.get()), "A");
    // The cursor is still 2 although only indexes 0 and 1 remain, so after a Remove it can stand
    // past the last item.
    EXPECT_EQ(Cursor(list.get()), 2);
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"B", "Z"}));
    // The list now has two items, so 2 is the first index out of range. The pointer held "A" from
    // the Remove before and must come back empty from the failed one.
    EXPECT_EQ(Fails(list->Remove(2, removed.put())), F(0x80029902, kIndex));
    EXPECT_FALSE(removed);

    ASSERT_EQ(list->Clear(), S_OK);
    EXPECT_EQ(Cursor(list.get()), -1);
    EXPECT_TRUE(Names(list.get()).empty());
}

TEST_F(TestBoxList, FindByNameIgnoresCaseButEqualToDoesNot) {
    auto list = List({"fonix a", "Fonix B"});
    ComPtr<ITestBox> found;
    const com::Bstr upper("FONIX A");
    ASSERT_EQ(list->FindByName(upper.get(), found.put()), S_OK);
    EXPECT_EQ(Name(found.get()), "fonix a");
    const com::Bstr missing("Fonix C");
    // A name that is not found is still S_OK, so callers must test the returned item and not the
    // HRESULT. The earlier match in found must be gone as well.
    ASSERT_EQ(list->FindByName(missing.get(), found.put()), S_OK);
    EXPECT_FALSE(found);

    // Runs EqualTo and SameAs on the same pair and expects one answer from both. The start value 7
    // is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a result left unwritten cannot count
    // as true, and it shows up as a mismatch if just one of the calls writes its result.
    auto equal = [](ITestBoxList* a, IBaseList* b) {
        VARIANT_BOOL eq = 7;
        EXPECT_EQ(a->EqualTo(b, &eq), S_OK);
        VARIANT_BOOL same = 7;
        EXPECT_EQ(a->SameAs(b, &same), S_OK);
        EXPECT_EQ(eq, same);
        return eq == VARIANT_TRUE;
    };
    EXPECT_TRUE(equal(list.get(), List({"Fonix B", "fonix a"}).get())); // order is free
    // Only the case of one name differs here, which FindByName would accept and equality must not.
    EXPECT_FALSE(equal(list.get(), List({"FONIX A", "Fonix B"}).get()));
    EXPECT_FALSE(equal(list.get(), List({"fonix a"}).get()));
    EXPECT_TRUE(equal(list.get(), list.get()));

    VARIANT_BOOL eq = 0;
    // An integer list is an IBaseList too, so it compiles as an argument and has to be refused at
    // run time.
    auto ints = New<IBaseList>("MARLIX.IntegerList");
    EXPECT_EQ(Fails(list->EqualTo(ints.get(), &eq)), F(0x80029904, kIncompatible));
    EXPECT_EQ(Fails(list->EqualTo(nullptr, &eq)), F(0x80027F03, kNil));
}

TEST_F(TestBoxList, AssignToCopiesTheNamesIntoNewBoxes) {
    auto list = List({"A", "B"});
    // The target starts with an item of its own to show that AssignTo replaces the contents and
    // does not append to them.
    auto dest = List({"old"});
    ASSERT_EQ(list->AssignTo(dest.get()), S_OK);
    EXPECT_EQ(Names(dest.get()), (std::vector<std::string>{"A", "B"}));
    ComPtr<ITestBox> mine, theirs;
    ASSERT_EQ(list->get_Items(0, mine.put()), S_OK);
    ASSERT_EQ(dest->get_Items(0, theirs.put()), S_OK);
    // Different pointers prove that the boxes are copies, so renaming a box in one list cannot
    // change the other.
    EXPECT_NE(mine.get(), theirs.get());

    // Assigning a list to itself must keep its items; clearing the target before copying would
    // lose them.
    ASSERT_EQ(list->AssignTo(list.get()), S_OK);
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"A", "B"}));
    auto ints = New<IBaseList>("MARLIX.IntegerList");
    EXPECT_EQ(Fails(list->AssignTo(ints.get())), F(0x80029904, kIncompatible));
    EXPECT_EQ(Fails(list->AssignTo(nullptr)), F(0x80027F03, kNil));

    // The enumerator walks the boxes; its clone is a new list with the same names.
    ComPtr<IEnumVARIANT> e;
    ASSERT_EQ(list->QueryInterface(IEnumVARIANT::iid, e.put_void()), S_OK);
    ASSERT_EQ(e->Reset(), S_OK);
    VARIANT v[3];
    ULONG fetched = 0;
    // Three are asked for and two exist, so Next answers S_FALSE with fetched at 2. The third
    // VARIANT is not looked at or cleared, since v starts uninitialised.
    EXPECT_EQ(e->Next(3, v, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(v[i].vt, VT_DISPATCH);
        // The caller owns what Next returned, so each VARIANT must be cleared to release its
        // reference to the box.
        VariantClear(&v[i]);
    }
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    ComPtr<ITestBoxList> cloned;
    // The list hands out the enumerator through QueryInterface, and the clone must answer for
    // ITestBoxList in the same way.
    ASSERT_EQ(clone->QueryInterface(ITestBoxList::iid, cloned.put_void()), S_OK);
    EXPECT_EQ(Names(cloned.get()), (std::vector<std::string>{"A", "B"}));

    // NextItemAsVariant writes a box given as a VARIANT and refuses anything else.
    ASSERT_EQ(list->GoBOL(), S_OK);
    com::Variant box;
    box.vt = VT_DISPATCH;
    // Detach passes the reference of the temporary ComPtr to the VARIANT. With get() the temporary
    // would release its reference at the end of this line and leave the VARIANT with a pointer it
    // does not own.
    box.pdispVal = Box("N").Detach();
    ASSERT_EQ(list->put_NextItemAsVariant(box), S_OK);
    // After GoBOL the next item is index 0, so "N" overwrites "A" and the length stays 2.
    EXPECT_EQ(Names(list.get()), (std::vector<std::string>{"N", "B"}));
    com::Variant number(static_cast<int32_t>(3));
    // The cursor is on 0 and index 1 exists, so the number is refused for its type and not for its
    // position.
    EXPECT_EQ(Fails(list->put_NextItemAsVariant(number)), F(0x80029904, kIncompatible));
}

} // namespace
} // namespace testsystemtest
