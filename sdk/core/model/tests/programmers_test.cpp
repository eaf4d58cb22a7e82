// The base programmer and the programmer list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/base_module.h"
#include "model_fixture.h"

using modeltest::Fails;
using modeltest::Failure;
using modeltest::Read;

namespace {

// Tests the programmer object, which is a name with an ID, and the list that holds such objects.
// The list has a cursor that adding and stepping move, and that the Item, NextItem and PriorItem
// calls work from, so the order of calls decides what a later call returns. Adding shares the
// programmer given, while assigning one list to another creates new ones. Many tests therefore
// compare pointers to tell a shared object from an equal one.
class ModelProgrammers : public modeltest::ModelRegistry {
protected:
    ComPtr<IBaseProgrammer> Programmer(const char* name, LONG id) {
        auto p = New<IBaseProgrammer>(PROGID_BaseProgrammer);
        EXPECT_EQ(p->put_Name(com::Bstr(name).get()), S_OK);
        EXPECT_EQ(p->put_ID(id), S_OK);
        return p;
    }
    // Takes bare pointers, so tests can pass temporaries, which last until the full statement
    // ends. After that the list's own references keep the programmers alive.
    ComPtr<IProgrammerList> List(std::initializer_list<IBaseProgrammer*> items) {
        auto l = New<IProgrammerList>(PROGID_ProgrammerList);
        for (IBaseProgrammer* p : items)
            EXPECT_EQ(l->Add(p), S_OK);
        return l;
    }
    static bool Equal(IBaseList* a, IBaseList* b) {
        VARIANT_BOOL r = 123;
        EXPECT_EQ(a->EqualTo(b, &r), S_OK) << com::TakeErrorDescription();
        return r == VARIANT_TRUE;
    }
    static std::string Name(IBaseProgrammer* p) {
        com::Bstr b;
        EXPECT_EQ(p->get_Name(b.put()), S_OK);
        return b.Utf8();
    }
    static LONG Id(IBaseProgrammer* p) {
        return Read<LONG>([&](LONG* v) { return p->get_ID(v); });
    }
    static LONG Cursor(IBaseList* l) {
        return Read<LONG>([&](LONG* v) { return l->get_ItemIndex(v); });
    }
};

// Equality needs both the ID and the exact name: x differs from X in case alone, and from the
// second x in ID alone.
TEST_F(ModelProgrammers, ProgrammerComparesIdThenExactName) {
    auto p = New<IBaseProgrammer>(PROGID_BaseProgrammer);
    EXPECT_EQ(Id(p.get()), 0);
    EXPECT_EQ(Name(p.get()), "");
    auto x = Programmer("x", 1), X = Programmer("X", 1), x2 = Programmer("x", 2);
    VARIANT_BOOL eq = 0;
    ASSERT_EQ(x->EqualTo(X.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE);
    ASSERT_EQ(x->EqualTo(x2.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_FALSE);
    ASSERT_EQ(x->AssignTo(p.get()), S_OK);
    ASSERT_EQ(x->EqualTo(p.get(), &eq), S_OK);
    EXPECT_EQ(eq, VARIANT_TRUE);
    EXPECT_EQ(Name(p.get()), "x");
    const Failure nil{0x80028E03, "Parameter cannot be nil."};
    EXPECT_EQ(Fails(x->AssignTo(nullptr)), nil);
    EXPECT_EQ(Fails(x->EqualTo(nullptr, &eq)), nil);
    // Every character of a name survives.
    ASSERT_EQ(p->put_Name(com::Bstr("Zapryx \xC3\xA9").get()), S_OK);
    // The two bytes after the space are one accented letter in UTF-8, so this also covers the
    // conversion to the wide string and back.
    EXPECT_EQ(Name(p.get()), "Zapryx \xC3\xA9");
}

// An empty list and a bad index are separate errors. Reading by an index outside the list is
// neither: it returns S_OK with an empty pointer, while writing there fails.
TEST_F(ModelProgrammers, ListCursorAndIndexRules) {
    auto l = List({});
    ComPtr<IBaseProgrammer> got;
    const Failure noItems{0x80028E01, "There are an insufficient number of items in the list."};
    const Failure index{0x80028E02, "Index out of range."};
    EXPECT_EQ(Fails(l->get_FirstItem(got.put())), noItems);
    EXPECT_EQ(Fails(l->get_NextItem(got.put())), noItems);
    EXPECT_EQ(Fails(l->put_Item(nullptr)), noItems);

    auto alpha = Programmer("Alpha", 1), beta = Programmer("beta", 2);
    ASSERT_EQ(l->Add(alpha.get()), S_OK);
    ASSERT_EQ(l->Add(beta.get()), S_OK);
    // Adding moves the cursor to the new entry, so after two additions it stands at index 1.
    EXPECT_EQ(Cursor(l.get()), 1);
    for (LONG outside : {-1, 2}) {
        ASSERT_EQ(l->get_Items(outside, got.put()), S_OK);
        EXPECT_FALSE(got);
        EXPECT_EQ(Fails(l->put_Items(outside, alpha.get())), index);
    }
    ASSERT_EQ(l->get_Item(got.put()), S_OK);
    EXPECT_EQ(got.get(), beta.get());
    EXPECT_EQ(Fails(l->get_NextItem(got.put())), index);
    // The failed step past the end left the cursor in place, so PriorItem goes from 1 to 0 next.
    EXPECT_EQ(Cursor(l.get()), 1);
    ASSERT_EQ(l->get_PriorItem(got.put()), S_OK);
    EXPECT_EQ(got.get(), alpha.get());
    EXPECT_EQ(Fails(l->get_PriorItem(got.put())), index);

    ASSERT_EQ(l->FindByName(com::Bstr("BETA").get(), got.put()), S_OK);
    EXPECT_EQ(got.get(), beta.get());
    ASSERT_EQ(l->FindByName(com::Bstr("gamma").get(), got.put()), S_OK);
    EXPECT_FALSE(got);
    // The search ignores case, as BETA finds beta. It also leaves the cursor where PriorItem put
    // it: beta is at index 1, yet the cursor is still 0.
    EXPECT_EQ(Cursor(l.get()), 0);

    // Writes at the cursor and by index replace the stored programmer.
    auto gamma = Programmer("gamma", 3);
    // Overwrites the last entry rather than appending: alpha, beta becomes alpha, gamma. The
    // writes below turn that into beta, gamma and then beta, alpha.
    ASSERT_EQ(l->put_LastItem(gamma.get()), S_OK);
    ASSERT_EQ(l->get_Items(1, got.put()), S_OK);
    EXPECT_EQ(got.get(), gamma.get());
    ASSERT_EQ(l->put_FirstItem(beta.get()), S_OK);
    ASSERT_EQ(l->put_Items(1, alpha.get()), S_OK);
    ASSERT_EQ(l->get_Items(0, got.put()), S_OK);
    EXPECT_EQ(got.get(), beta.get());
    ASSERT_EQ(l->get_Items(1, got.put()), S_OK);
    EXPECT_EQ(got.get(), alpha.get());

    // AddItems is defined to copy nothing.
    EXPECT_EQ(l->AddItems(List({alpha.get()}).get(), 0, 5), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return l->get_Count(v); }), 2);
}

// The index only selects the object; the entry removed is the first one holding it. For a, b, a,
// removing index 2 takes out entry 0 and leaves b, a rather than a, b.
TEST_F(ModelProgrammers, RemoveTakesTheFirstEntryOfTheObject) {
    auto a = Programmer("a", 1), b = Programmer("b", 2);
    auto l = List({a.get(), b.get(), a.get()});
    ComPtr<IBaseProgrammer> removed;
    ASSERT_EQ(l->Remove(2, removed.put()), S_OK);
    EXPECT_EQ(removed.get(), a.get());
    ComPtr<IBaseProgrammer> first, second;
    ASSERT_EQ(l->get_Items(0, first.put()), S_OK);
    ASSERT_EQ(l->get_Items(1, second.put()), S_OK);
    EXPECT_EQ(first.get(), b.get());
    EXPECT_EQ(second.get(), a.get());
    EXPECT_EQ(Fails(l->Remove(2, removed.put())), (Failure{0x80028E02, "Index out of range."}));
}

// Order does not matter but the number of entries does: with a third programmer in one list, both
// directions report a difference.
TEST_F(ModelProgrammers, ListsCompareByNameWhateverTheOrder) {
    auto a = List({Programmer("Zapryx", 1).get(), Programmer("VrlUSB", 3).get()});
    auto b = List({Programmer("VrlUSB", 3).get(), Programmer("Zapryx", 1).get()});
    EXPECT_TRUE(Equal(a.get(), b.get()));
    VARIANT_BOOL same = 0;
    ASSERT_EQ(a->SameAs(b.get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    ASSERT_EQ(b->Add(Programmer("MicroCard", 2).get()), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    EXPECT_FALSE(Equal(b.get(), a.get()));

    VARIANT_BOOL eq = 0;
    EXPECT_EQ(Fails(a->EqualTo(nullptr, &eq)), (Failure{0x80027F03, "Parameter cannot be nil."}));
    // An integer list is a base list too, so it passes as an argument and has to be refused by the
    // programmer list itself.
    auto ints = New<IBaseList>(CLSID_IntegerList);
    EXPECT_EQ(Fails(a->EqualTo(ints.get(), &eq)),
              (Failure{0x80028E04, "Parameter incompatible with current object."}));
    EXPECT_EQ(Fails(a->AssignTo(ints.get())),
              (Failure{0x80028E04, "Parameter incompatible with current object."}));
}

// The target's former entry is dropped and each entry copied becomes a separate programmer.
// Setting the copy's ID to 9 therefore leaves the original at 1.
TEST_F(ModelProgrammers, CopiesHoldNewProgrammers) {
    auto zapryx = Programmer("Zapryx", 1);
    auto src =
        List({zapryx.get(), Programmer("MicroCard", 2).get(), Programmer("VrlUSB", 3).get()});
    auto dest = List({Programmer("NOAHLink", 4).get()});
    ASSERT_EQ(src->AssignTo(dest.get()), S_OK);
    EXPECT_TRUE(Equal(src.get(), dest.get()));
    ComPtr<IBaseProgrammer> copy;
    ASSERT_EQ(dest->get_Items(0, copy.put()), S_OK);
    EXPECT_NE(copy.get(), zapryx.get());
    ASSERT_EQ(copy->put_ID(9), S_OK);
    EXPECT_EQ(Id(zapryx.get()), 1);

    ASSERT_EQ(src->AssignTo(src.get()), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return src->get_Count(v); }), 3);

    ComPtr<IUnknown> unk;
    ASSERT_EQ(src->get__NewEnum(unk.put()), S_OK);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(unk.As<IEnumVARIANT>()->Clone(clone.put()), S_OK);
    // Cloning the enumerator yields a whole new list with equal contents, not a second cursor over
    // the same list.
    auto cloned = clone.As<IProgrammerList>();
    ASSERT_TRUE(cloned);
    EXPECT_FALSE(marlix::SameObject(cloned.get(), src.get()));
    EXPECT_TRUE(Equal(cloned.get(), src.get()));
}

TEST_F(ModelProgrammers, VariantAccessTakesOnlyProgrammers) {
    auto a = Programmer("a", 1), b = Programmer("b", 2);
    auto l = List({a.get()});
    // Adding left the cursor on the entry and reading the next item moves it, so the test returns
    // to the beginning before each access meant for entry 0.
    ASSERT_EQ(l->GoBOL(), S_OK);
    com::Variant v;
    ASSERT_EQ(l->get_NextItemAsVariant(&v), S_OK);
    ASSERT_EQ(v.vt, VT_DISPATCH);
    EXPECT_TRUE(marlix::SameObject(v.pdispVal, a.get()));
    ASSERT_EQ(l->GoBOL(), S_OK);
    ASSERT_EQ(l->put_NextItemAsVariant(com::Variant(static_cast<IDispatch*>(b.get()))), S_OK);
    ComPtr<IBaseProgrammer> first;
    ASSERT_EQ(l->get_Items(0, first.put()), S_OK);
    EXPECT_EQ(first.get(), b.get());
    ASSERT_EQ(l->GoBOL(), S_OK);
    // An integer variant holds no object to ask for the programmer interface, so the write fails.
    EXPECT_EQ(Fails(l->put_NextItemAsVariant(com::Variant(int32_t{5}))),
              (Failure{static_cast<uint32_t>(E_UNEXPECTED), "Interface not supported"}));
}

} // namespace
