// The configuration tree driven in process: typed values and their refused reads,
// collections with doubled names, searches and attribute lists.
#include <gtest/gtest.h>

#include <functional>

#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "ramulet/ramulet.h"

namespace {

// Asks the module for its class factory directly, so these tests do not use com::CreateInstance or
// a ProgID. The checks are EXPECTs because a fatal gtest assertion cannot stand in a function that
// returns a value.
ComPtr<IRMConfig> NewConfig() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(com::module::GetClassObject(CLSID_RMConfig, IClassFactory::iid, factory.put_void()),
              S_OK);
    ComPtr<IRMConfig> config;
    EXPECT_EQ(factory->CreateInstance(nullptr, IRMConfig::iid, config.put_void()), S_OK);
    return config;
}

std::string NameOf(IRMElement* e) {
    com::Bstr name;
    EXPECT_EQ(e->get_Name(name.put()), S_OK);
    return name.Utf8();
}

// The library keeps its texts in an unnamed namespace, so they are repeated here. The tests put
// the owner's name and a colon in front before comparing.
constexpr const char* kNotAssigned = "The value has not yet been assigned. [Ramulet]";
constexpr const char* kNoConversion =
    "String to number conversion and vice-versa is not supported. [Ramulet]";

} // namespace

class RamuletTree : public ::testing::Test {
protected:
    // Error information left on the thread by an earlier test is dropped first, so that a
    // description read later belongs to this test. A fatal failure here makes gtest skip the test
    // body.
    void SetUp() override {
        com::ClearErrorInfo();
        config_ = NewConfig();
        ASSERT_TRUE(config_);
    }
    // The element comes back unattached; a test that wants it in the tree has to Add it to a
    // collection itself.
    ComPtr<IRMElement> Element(const char* name) {
        com::Bstr n(name);
        ComPtr<IRMElement> e;
        EXPECT_EQ(config_->CreateElement(n.get(), e.put()), S_OK);
        return e;
    }
    ComPtr<IRMElements> Root() {
        ComPtr<IRMElements> root;
        EXPECT_EQ(config_->get_Contents(root.put()), S_OK);
        return root;
    }
    ComPtr<IRMConfig> config_;
};

// Each case puts a value into a new element and then reads it as all three kinds, so both the
// permitted conversions and the refusals are checked for every kind.
TEST_F(RamuletTree, TypedValuesReadAsTheirKindAllowsAndRefuseTheRest) {
    struct Case {
        const char* what;
        std::function<void(IRMElement*)> put;
        RMVariantTypeConstants kind;
        const char* text; // expected text read, or the failure message
        bool textOk;
        LONG integer;
        // Null when the integer read should succeed. Otherwise it is the message expected after
        // the element's name, and the integer column is not compared. dblError works the same way
        // for the double.
        const char* intError;
        double dbl;
        const char* dblError;
    };
    // The pair -2.9 and 2.9 reads as -2 and 2, which pins truncation toward zero: rounding down
    // would give -3 for the first. 1e12 is a valid double beyond the 32-bit range, so only its
    // text and integer reads are refused.
    const Case cases[] = {
        {"empty", [](IRMElement*) {}, rmEmpty, kNotAssigned, false, 0, kNotAssigned, 0,
         kNotAssigned},
        {"integer 7", [](IRMElement* e) { e->put_IntData(7); }, rmInt, kNoConversion, false, 7,
         nullptr, 7.0, nullptr},
        {"double -2.9", [](IRMElement* e) { e->put_DoubleData(-2.9); }, rmDouble, kNoConversion,
         false, -2, nullptr, -2.9, nullptr},
        {"double 2.9", [](IRMElement* e) { e->put_DoubleData(2.9); }, rmDouble, kNoConversion,
         false, 2, nullptr, 2.9, nullptr},
        {"text 12",
         [](IRMElement* e) {
             // This text is freed when the lambda returns, so the later read has to come from the
             // element's own copy.
             com::Bstr t("12");
             e->put_StringData(t.get());
         },
         rmString, "12", true, 0, kNoConversion, 0, kNoConversion},
        {"text replaced by a number",
         [](IRMElement* e) {
             // After the second put the text must be gone: a text read is refused as a conversion
             // and does not return the former "old".
             com::Bstr t("old");
             e->put_StringData(t.get());
             e->put_IntData(-4);
         },
         rmInt, kNoConversion, false, -4, nullptr, -4.0, nullptr},
        {"double beyond an integer", [](IRMElement* e) { e->put_DoubleData(1e12); }, rmDouble,
         kNoConversion, false, 0, "The value does not fit in an integer. [Ramulet]", 1e12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new element per case keeps the kind and value of one case from reaching the next.
        const auto e = Element("Gain");
        c.put(e.get());
        RMVariantTypeConstants kind = rmEmpty;
        ASSERT_EQ(e->get_DataType(&kind), S_OK);
        EXPECT_EQ(kind, c.kind);

        com::Bstr text;
        const HRESULT textHr = e->get_StringData(text.put());
        if (c.textOk) {
            EXPECT_EQ(textHr, S_OK);
            EXPECT_EQ(text.Utf8(), c.text);
        } else {
            EXPECT_EQ(textHr, ramulet::E_RAMULET_READ);
            // Fetched before the next read, which may be refused as well and install an error
            // object of its own.
            const auto info = com::TakeErrorInfo();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->description, std::string("Gain: ") + c.text);
            EXPECT_EQ(info->source, "Ramulet.Config.1");
            EXPECT_EQ(info->iid, IRMConfig::iid);
        }
        LONG integer = 0;
        const HRESULT intHr = e->get_IntData(&integer);
        if (c.intError) {
            EXPECT_EQ(intHr, ramulet::E_RAMULET_READ);
            EXPECT_EQ(com::TakeErrorDescription(), std::string("Gain: ") + c.intError);
        } else {
            EXPECT_EQ(intHr, S_OK);
            EXPECT_EQ(integer, c.integer);
        }
        double dbl = 0;
        const HRESULT dblHr = e->get_DoubleData(&dbl);
        if (c.dblError) {
            EXPECT_EQ(dblHr, ramulet::E_RAMULET_READ);
            EXPECT_EQ(com::TakeErrorDescription(), std::string("Gain: ") + c.dblError);
        } else {
            EXPECT_EQ(dblHr, S_OK);
            // Exact comparison is sound here: a stored double comes back unchanged, and every
            // 32-bit integer has an exact double.
            EXPECT_EQ(dbl, c.dbl);
        }
    }
}

// A new element has no value yet reports the flag as false, and setting the flag later leaves both
// kind and value as they were.
TEST_F(RamuletTree, TheEmptyFlagIsIndependentOfTheValue) {
    const auto e = Element("Level");
    VARIANT_BOOL empty = VARIANT_TRUE;
    ASSERT_EQ(e->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_FALSE);
    ASSERT_EQ(e->put_IntData(3), S_OK);
    ASSERT_EQ(e->put_IsEmpty(1), S_OK); // any non-zero value is true
    ASSERT_EQ(e->get_IsEmpty(&empty), S_OK);
    // VARIANT_TRUE is -1, so the 1 put above must be normalised and not returned as it was given.
    EXPECT_EQ(empty, VARIANT_TRUE);
    RMVariantTypeConstants kind = rmEmpty;
    ASSERT_EQ(e->get_DataType(&kind), S_OK);
    EXPECT_EQ(kind, rmInt);
    LONG v = 0;
    ASSERT_EQ(e->get_IntData(&v), S_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(e->Protect(), S_OK);
    EXPECT_EQ(config_->Protect(), S_OK);
}

// Builds a root holding Other at position 0 and three elements named Band at positions 1 to 3,
// then compares object pointers to tell the equal names apart.
TEST_F(RamuletTree, DoubledNamesAreFoundInTheOrderAddedAndItemGivesTheFirst) {
    const auto root = Root();
    const auto created = Element("Band");
    LONG n = -1;
    ASSERT_EQ(root->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0); // CreateElement adds nothing

    // The element made before the count was taken is reused as the first Band.
    ComPtr<IRMElement> bands[3] = {created, Element("Band"), Element("Band")};
    ASSERT_EQ(root->Add(Element("Other").get()), S_OK);
    for (const auto& b : bands)
        ASSERT_EQ(root->Add(b.get()), S_OK);
    ASSERT_EQ(root->get_Count(&n), S_OK);
    EXPECT_EQ(n, 4);

    com::Bstr band("Band");
    ComPtr<IRMElement> found;
    ASSERT_EQ(root->FindFirst(band.get(), found.put()), S_OK);
    EXPECT_EQ(found.get(), bands[0].get());
    // FindNext takes no name: the collection itself remembers the search begun by FindFirst. The
    // first match is already consumed, so the loop expects bands[1] and then bands[2].
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(root->FindNext(found.put()), S_OK);
        EXPECT_EQ(found.get(), bands[i].get());
    }
    // Running out of matches is not an error; the call succeeds and gives a null element.
    ASSERT_EQ(root->FindNext(found.put()), S_OK);
    EXPECT_FALSE(found);
    // A new FindFirst restarts the search.
    ASSERT_EQ(root->FindFirst(band.get(), found.put()), S_OK);
    EXPECT_EQ(found.get(), bands[0].get());

    com::Variant byName("Band");
    ASSERT_EQ(root->get_Item(&byName, found.put()), S_OK);
    EXPECT_EQ(found.get(), bands[0].get());
    // A fractional position is cut, not rounded: 1.9 means position 1, which is bands[0]. Rounding
    // to 2 would give bands[1].
    com::Variant byPosition(1.9);
    ASSERT_EQ(root->get_Item(&byPosition, found.put()), S_OK);
    EXPECT_EQ(found.get(), bands[0].get());

    // Names are compared with case, so nothing matches. The FindNext after this miss must also
    // give null and not carry on the earlier search for Band.
    com::Bstr lower("band");
    ASSERT_EQ(root->FindFirst(lower.get(), found.put()), S_OK);
    EXPECT_FALSE(found);
    ASSERT_EQ(root->FindNext(found.put()), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(root->FindFirst(band.get(), nullptr), E_POINTER);
}

// The collection holds one element, so 0 is its only valid position and every index in the table
// has to fail.
TEST_F(RamuletTree, ItemFailsAsEveryKeyedCollectionDoes) {
    const auto root = Root();
    ASSERT_EQ(root->Add(Element("Volume").get()), S_OK);
    struct Case {
        const char* what;
        com::Variant index;
        HRESULT hr;
        const char* error;
    };
    // Two kinds of failure are told apart. Integers and texts are accepted index types that find
    // nothing here, giving E_FAIL with a message. A byte is refused for its type, since its value
    // 0 would be a valid position, and an empty variant is refused in the same way.
    Case cases[] = {
        {"negative", com::Variant(int32_t{-1}), E_FAIL, "Index out of bounds."},
        {"past the end", com::Variant(int16_t{1}), E_FAIL, "Index out of bounds."},
        {"other case", com::Variant("volume"), E_FAIL, "Element not found."},
        {"null text", com::Variant(com::Bstr()), E_FAIL, "Invalid string index."},
        {"byte", com::Variant(uint8_t{0}), CTL_E_ILLEGALFUNCTIONCALL, ""},
        {"empty", com::Variant(), CTL_E_ILLEGALFUNCTIONCALL, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IRMElement> e;
        EXPECT_EQ(root->get_Item(&c.index, e.put()), c.hr);
        // A failed lookup must leave the caller without an element.
        EXPECT_FALSE(e);
        EXPECT_EQ(com::TakeErrorDescription(), c.error);
    }
}

// The collection files an element under the name it had when added. Renaming changes what the
// element reports but not the key it is found by.
TEST_F(RamuletTree, RenamingKeepsTheElementUnderItsOldName) {
    const auto root = Root();
    const auto e = Element("Old");
    ASSERT_EQ(root->Add(e.get()), S_OK);
    com::Bstr renamed("New");
    ASSERT_EQ(e->put_Name(renamed.get()), S_OK);
    EXPECT_EQ(NameOf(e.get()), "New");
    com::Variant oldName("Old"), newName("New");
    ComPtr<IRMElement> found;
    ASSERT_EQ(root->get_Item(&oldName, found.put()), S_OK);
    EXPECT_EQ(found.get(), e.get());
    EXPECT_EQ(root->get_Item(&newName, found.put()), E_FAIL);
    // The failed lookup may have left error information on the thread; it is dropped because this
    // test does not read it.
    com::ClearErrorInfo();
}

// Unlike the elements' FindFirst, which gives the earliest match, a name lookup in an attribute
// list gives the pair added last.
TEST_F(RamuletTree, AttributesOfOneNameAreAllCountedAndTheLastIsFound) {
    const auto e = Element("Channel");
    ComPtr<IRMNameValuePairList> attrs, again;
    ASSERT_EQ(e->get_Attrs(attrs.put()), S_OK);
    ASSERT_EQ(e->get_Attrs(again.put()), S_OK);
    // Repeated calls must hand out the one list of the element, so pairs added through either
    // pointer belong to the same attributes.
    EXPECT_EQ(attrs.get(), again.get());
    com::Bstr level("Level"), high("high"), ratio("Ratio");
    // The list becomes Level = 3 at position 0, Level = "high" at position 1 and Ratio = 1.5 at
    // position 2; the second Level does not replace the first.
    ASSERT_EQ(attrs->AddInt(level.get(), 3), S_OK);
    ASSERT_EQ(attrs->AddString(level.get(), high.get()), S_OK);
    ASSERT_EQ(attrs->AddDouble(ratio.get(), 1.5), S_OK);
    LONG n = 0;
    ASSERT_EQ(attrs->get_Count(&n), S_OK);
    EXPECT_EQ(n, 3);

    ComPtr<IRMNameValuePair> found;
    ASSERT_EQ(attrs->Find(level.get(), found.put()), S_OK);
    ASSERT_TRUE(found);
    RMVariantTypeConstants kind = rmEmpty;
    ASSERT_EQ(found->get_ValueType(&kind), S_OK);
    // The text kind shows that the second Level was found and not the integer one.
    EXPECT_EQ(kind, rmString);
    com::Bstr text;
    ASSERT_EQ(found->get_StringValue(text.put()), S_OK);
    EXPECT_EQ(text.Utf8(), "high");

    // The earlier Level is hidden from lookups by name but can still be reached by its position.
    com::Variant first(int32_t{0});
    ComPtr<IRMNameValuePair> byPosition;
    ASSERT_EQ(attrs->get_Item(&first, byPosition.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(byPosition->get_IntValue(&v), S_OK);
    EXPECT_EQ(v, 3);
    double d = 0;
    ASSERT_EQ(byPosition->get_DoubleValue(&d), S_OK);
    // The pair holds the integer 3, so the double read converts it.
    EXPECT_EQ(d, 3.0);
    // A pair's refused read names the pair.
    EXPECT_EQ(byPosition->get_StringValue(text.put()), ramulet::E_RAMULET_READ);
    EXPECT_EQ(com::TakeErrorDescription(), std::string("Level: ") + kNoConversion);
    // get_Item with a name follows the same rule as Find and returns the very same pair object.
    com::Variant byName("Level");
    ASSERT_EQ(attrs->get_Item(&byName, byPosition.put()), S_OK);
    EXPECT_EQ(byPosition.get(), found.get());

    com::Bstr missing("Missing");
    // A missing name succeeds with a null pair, whereas a null out pointer is an error.
    ASSERT_EQ(attrs->Find(missing.get(), found.put()), S_OK);
    EXPECT_FALSE(found);
    EXPECT_EQ(attrs->Find(missing.get(), nullptr), E_POINTER);
}

// Puts one element into two collections and walks the root while it grows, checking that
// collections hold references to elements and that an enumerator is no snapshot.
TEST_F(RamuletTree, TreesNestAndShareElementsAndEnumerateLive) {
    const auto root = Root();
    ComPtr<IRMCreateElements> builder;
    // The builder is another interface of the same root collection, so what it adds shows up in
    // root.
    ASSERT_EQ(root.As(builder), S_OK);
    com::Bstr name("Left");
    ComPtr<IRMElement> left;
    // AddNew creates the element and adds it in one step, unlike CreateElement, which leaves it
    // unattached.
    ASSERT_EQ(builder->AddNew(name.get(), left.put()), S_OK);
    EXPECT_EQ(NameOf(left.get()), "Left");
    ComPtr<IRMElements> children;
    ASSERT_EQ(left->get_Contents(children.put()), S_OK);
    const auto shared = Element("Shared");
    ASSERT_EQ(children->Add(shared.get()), S_OK);
    ASSERT_EQ(root->Add(shared.get()), S_OK);
    // Set only after both Adds, so that reading 5 through the root proves a shared object and not
    // a copy made when it was added.
    ASSERT_EQ(shared->put_IntData(5), S_OK);

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(root->get__NewEnum(unknown.put()), S_OK);
    const auto e = unknown.As<IEnumVARIANT>();
    // left now points to the second element named Left; the first stays in the root. The walk
    // should therefore meet Left, Shared and Left.
    ASSERT_EQ(builder->AddNew(name.get(), left.put()), S_OK); // seen by the live walk
    VARIANT out[4];
    ULONG fetched = 0;
    // Four are asked for and three exist, hence S_FALSE with a fetched count of 3.
    ASSERT_EQ(e->Next(4, out, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(out[i].vt, VT_DISPATCH);
        // Each returned variant holds a reference that the caller must release. The loop stops at
        // fetched because out[3] was never initialised by this test.
        VariantClear(&out[i]);
    }
    // The element in the root is the same object as the one among Left's children.
    com::Variant second(int32_t{1});
    ComPtr<IRMElement> viaRoot;
    ASSERT_EQ(root->get_Item(&second, viaRoot.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(viaRoot->get_IntData(&v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(root->Add(nullptr), E_POINTER);
}
