// The two Talvor libraries registered, listed and created by the core: their identity,
// products, parameter tables, lists, groups and headings; the product members that need no
// device; cores too old.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "memory_text.h"
#include "recording_programmer.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "testsupport/older_core.h"
#include "testsupport/product_access.h"

namespace {

using testsupport::Fails;
using testsupport::Failure;

// The order matters: tests that loop by position take entry 0 as the CorvaneKX2104Cfg side when
// they choose tables, limits and extra settings. The strings serve three purposes: library file
// name in SetUp, catalog key, and, with ".Library" added, the ProgID.
const char* const kLibraries[] = {"CorvaneKX2104Cfg", "CorvaneKX2117"};

using products_test::Text;

// A null list and an empty list both give an empty vector, so callers can pass the pointer of a
// list that a parameter does not have. The count starts at 0, so a count that is never written
// also reads as empty.
std::vector<std::string> Texts(ITextList* list) {
    std::vector<std::string> out;
    LONG n = 0;
    if (!list)
        return out;
    list->get_Count(&n);
    for (LONG i = 0; i < n; ++i)
        out.push_back(Text([&](BSTR* b) { return list->get_Item(i, b); }));
    return out;
}

// The number counterpart of Texts, with the same treatment of null.
std::vector<double> ValuesOf(IValueList* list) {
    std::vector<double> out;
    LONG n = 0;
    if (!list)
        return out;
    list->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        // Declared inside the loop so that an item which is not written shows up as 0 and not as a
        // repeat of the one before it.
        double v = 0;
        list->get_Item(i, &v);
        out.push_back(v);
    }
    return out;
}

// Fixture for all tests here. SetUp registers the core and both libraries in the base class's
// registry and creates a core; Library and Product then go through that core, so even the shortest
// test covers registration, catalog lookup and creation.
class Libraries : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        // The base set-up comes before everything else and its tear-down comes last, so the core
        // is created and released while the base fixture is in force.
        TempRegistry::SetUp();
        // Error information outlives the call that set it; clearing it here keeps a message left
        // by an earlier test from being taken for one of this test's own.
        com::ClearErrorInfo();
        for (std::string lib : {"Brovik", kLibraries[0], kLibraries[1]}) {
            // The module name is built from the library name, so "Brovik" becomes libBrovik.so in
            // the binary folder. The core goes through the same registration as the two libraries.
            const testsupport::ToolResult r =
                RegsvrInStore({testsupport::BinDir() + "/lib" + lib + ".so"});
            // A fatal failure in SetUp makes the test framework skip the test body, so the tests
            // can rely on registration having worked. The tool's two output streams go into the
            // message because the exit code alone says little.
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err << r.out;
        }
        core_ = New<ICore>("Brovik.Core2");
        ASSERT_TRUE(core_);
    }
    void TearDown() override {
        // Released by hand because a member would otherwise live until the fixture's destructor,
        // which runs after the base tear-down.
        core_.reset();
        TempRegistry::TearDown();
    }

    ComPtr<ILibrary2> Library(const char* name) {
        return products_test::FromCatalog(core_.get(), name);
    }
    // Gives null when the library cannot be had, which callers check with ASSERT_TRUE. The local
    // library pointer is dropped on return, so the tests work with a product whose library they no
    // longer hold. Calling this twice with the same arguments is how tests get two separate
    // products.
    ComPtr<IProduct2> Product(const char* library, LONG index) {
        const auto lib = Library(library);
        if (!lib)
            return nullptr;
        return products_test::ProductAt(lib.get(), index);
    }

    // Also handed to the recording programmers and to the older-core wrappers, and used directly
    // to create memories.
    ComPtr<ICore> core_;
};

// Expected values of one product. The limits are compared for exact equality, so they must be
// written just as the library defines them.
struct ProductRow {
    std::string name;
    double maxOutput, maxGain;
};
// Expected identity of one library. The parameter map and the headings stand here and not in
// ProductRow because both products of a library share them.
struct LibraryRow {
    std::string name, title, version;
    SHORT libraryId;
    std::string parameterMap;
    std::vector<ProductRow> products;
    std::vector<std::string> headings;
};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The products of a row are in index order: position 0 must be what get_Item gives for index 0.
const std::vector<LibraryRow>& Identities() {
    static const std::vector<LibraryRow> rows{
        {"CorvaneKX2104Cfg",
         "CorvaneKX2104 [Cfg]",
         "1.0.4.3 [2007-11-06 10:09:01]",
         125,
         "CVKX2104QZ_EXT",
         {{"CVKX21042CH", 112.1, 72.7}, {"CVKX21042CH_HP", 128.6, 88.7}},
         {"Channel 1", "Channel 2", "AGCO"}},
        {"CorvaneKX2117",
         "CorvaneKX2117",
         "1.0.0.2 [2007-11-06 10:10:04]",
         120,
         "CVKX2117QZ_EXT",
         {{"KX2117_2CH_HP", 128.6, 87.3}, {"KX2117_2CH", 112.1, 71.3}},
         {"Channel 1", "Channel 2", "AGCO", "Wideband"}},
    };
    return rows;
}

// Checks the same identity at two levels, first in the catalog entry and then in the created
// library, so a registration that disagrees with the library itself is caught. The products are
// then checked one by one.
TEST_F(Libraries, RegisteredCreatedAndIdentified) {
    ComPtr<ICatalog> catalog;
    ASSERT_EQ(core_->get_Libraries(catalog.put()), S_OK);
    for (const LibraryRow& e : Identities()) {
        SCOPED_TRACE(e.name);
        // The catalog lookup takes a variant; here it holds the library name as its key.
        com::Variant key(e.name.c_str());
        ComPtr<ICatalogEntry> entry;
        ASSERT_EQ(catalog->get_Item(&key, entry.put()), S_OK);
        EXPECT_EQ(Text([&](BSTR* b) { return entry->get_Title(b); }), e.title);
        SHORT man = 0, lib = 0;
        // The manufacturer and library numbers are not on the basic entry interface, so the entry
        // is asked for ICatalogEntry2.
        entry.As<ICatalogEntry2>()->get_ManID(&man);
        entry.As<ICatalogEntry2>()->get_LibraryID(&lib);
        EXPECT_EQ(man, 1);
        EXPECT_EQ(lib, e.libraryId);

        const auto library = Library(e.name.c_str());
        ASSERT_TRUE(library);
        EXPECT_EQ(Text([&](BSTR* b) { return library->get_Name(b); }), e.name);
        EXPECT_EQ(Text([&](BSTR* b) { return library->get_Title(b); }), e.title);
        EXPECT_EQ(Text([&](BSTR* b) { return library->get_Version(b); }), e.version);
        library->get_ManID(&man);
        library->get_LibraryID(&lib);
        EXPECT_EQ(man, 1);
        EXPECT_EQ(lib, e.libraryId);

        ComPtr<IProducts> products;
        ASSERT_EQ(library->get_Products(products.put()), S_OK);
        LONG n = 0;
        products->get_Count(&n);
        // Fatal because the loop below indexes the two expected rows and asks for exactly these
        // two products.
        ASSERT_EQ(n, 2);
        for (LONG i = 0; i < 2; ++i) {
            const ProductRow& p = e.products[static_cast<std::size_t>(i)];
            SCOPED_TRACE(p.name);
            // One get_Item serves both kinds of lookup: the variant holds a LONG for the position
            // or a string for the name.
            com::Variant index(i), name(p.name.c_str());
            ComPtr<IProduct> byIndex, byName;
            ASSERT_EQ(products->get_Item(&index, byIndex.put()), S_OK);
            ASSERT_EQ(products->get_Item(&name, byName.put()), S_OK);
            // Pointer equality, not equal contents: both lookups must lead to the same product
            // object, so a setting made through one is seen through the other.
            EXPECT_EQ(byIndex.get(), byName.get());
            const auto product = byIndex.As<IProduct2>();
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_Name(b); }), p.name);
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_Title(b); }), p.name);
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_Hybrid(b); }), "KX2104_S01_PAL");
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_ParameterMap(b); }), e.parameterMap);
            double out = 0, gain = 0;
            product->get_MaxOutput(&out);
            product->get_MaxGain(&gain);
            // Exact comparison of doubles works because nothing is calculated on the way: 112.1 in
            // the table and 112.1 in the library are the same double.
            EXPECT_EQ(out, p.maxOutput);
            EXPECT_EQ(gain, p.maxGain);
            LONG channels = 0;
            product->get_NumChannels(&channels);
            EXPECT_EQ(channels, 2);
            VARIANT_BOOL acoustic = VARIANT_FALSE, wdrc = VARIANT_FALSE;
            product->get_IsAcoustic(&acoustic);
            product->get_HasWDRC(&wdrc);
            EXPECT_EQ(acoustic, VARIANT_TRUE);
            EXPECT_EQ(wdrc, VARIANT_TRUE);
            ComPtr<IControllerInfo> info;
            ASSERT_EQ(product->get_ControllerInfo(info.put()), S_OK);
            EXPECT_EQ(Text([&](BSTR* b) { return info->get_Name(b); }), "KM7031");
            SHORT memories = 0;
            info->get_MemoryCount(&memories);
            // This count comes from the controller. The product's own NumberOfMemories, tested
            // further down, is 2 for both libraries, so the two numbers must not be mixed up.
            EXPECT_EQ(memories, 5);
            ComPtr<ITextList> headings;
            ASSERT_EQ(product->get_ChannelHeadings(headings.put()), S_OK);
            EXPECT_EQ(Texts(headings.get()), e.headings);
        }
        // With two products, index 2 is the lowest one out of range. The lambda is called on the
        // spot so that its variant and out pointer live just for this call, while Fails gets the
        // result and the error text that goes with it.
        const Failure outside = Fails([&] {
            com::Variant two(LONG{2});
            ComPtr<IProduct> none;
            return products->get_Item(&two, none.put());
        }());
        EXPECT_EQ(outside.text, "Index out of bounds.");
    }
}

// One row of a parameter table: name, Min, Max, initial, type, value list (its size, -1 none),
// text list (its size, -1 none), units, channel, group, subgroup, ParamID.
struct Param {
    const char* name;
    LONG min, max, initial;
    // The number goes with the kind of list in these tables: rows of type 1 have a value list,
    // rows of type 3 a text list, and rows of type 0 or 2 have neither.
    int type;
    // At most one of the two is set. Where a list exists its size is max + 1, since a setting is
    // an index into the list: Crossover runs from 0 to 15 and has 16 values, BandSplitOrder from 0
    // to 2 and has 3 texts.
    int values, texts;
    const char* units;
    // Group is a position in the product's group list and subgroup a position in that group's
    // texts, as GroupsAndSubgroups lists them. CR1 of the first table has group 1, subgroup 1,
    // which is "Input/Output", "Compression Ratio". The ParamID has no relation to the row's
    // position.
    LONG channel, group, subgroup, paramId;
};

// The tables of the two libraries, written out row by row.
const std::vector<Param> kKx2104{
    {"Crossover", 0, 15, 8, 1, 16, -1, "kHz", 0, 2, 0, 1},
    {"BandSplitOrder", 0, 2, 1, 3, -1, 3, "", 0, 2, 0, 2},
    {"TH1", 0, 7, 5, 1, 8, -1, "dBSPL", 0, 1, 0, 85},
    {"CR1", 0, 15, 9, 3, -1, 16, "", 0, 1, 1, 11},
    {"CR2", 0, 15, 9, 3, -1, 16, "", 1, 1, 1, 12},
    {"SQUELCHTH1", 0, 10, 0, 3, -1, 11, "dBSPL", 0, 1, 2, 13},
    {"SQUELCHTH2", 0, 10, 0, 3, -1, 11, "dBSPL", 1, 1, 2, 14},
    {"AGCO", 0, 15, 15, 1, 16, -1, "dB", 2, 1, 0, 31},
    {"ExternalVC", 0, 1, 1, 0, -1, -1, "", 0, 6, 0, 46},
    {"LowCut", 0, 15, 0, 1, 16, -1, "Hz", 0, 2, 1, 57},
    {"LowCutOrder", 0, 2, 1, 3, -1, 3, "", 0, 2, 1, 58},
    {"HighCut", 0, 15, 15, 1, 16, -1, "Hz", 0, 2, 1, 59},
    {"HighCutOrder", 0, 1, 1, 3, -1, 2, "", 0, 2, 1, 60},
    {"HRX", 0, 1, 1, 0, -1, -1, "", 0, 7, 0, 51},
    {"ToneFreq", 0, 12, 4, 1, 13, -1, "kHz", 0, 7, 0, 53},
    {"ToneLevel", 0, 10, 8, 1, 11, -1, "dBFSpk", 0, 7, 0, 54},
    {"MemToneFreq", 0, 12, 4, 1, 13, -1, "kHz", 0, 7, 0, 55},
    {"MemToneLevel", 0, 10, 8, 1, 11, -1, "dBFSpk", 0, 7, 0, 56},
    {"EQ1Centre", 0, 15, 6, 1, 16, -1, "Hz", 0, 3, 0, 74},
    {"EQ1Gain", 0, 11, 6, 1, 12, -1, "dB", 0, 3, 0, 75},
    {"EQ1Q", 0, 11, 5, 1, 12, -1, "", 0, 3, 0, 76},
    {"EQ2Centre", 0, 15, 0, 1, 16, -1, "Hz", 0, 3, 0, 61},
    {"EQ2Gain", 0, 11, 6, 1, 12, -1, "dB", 0, 3, 0, 62},
    {"EQ2Q", 0, 11, 0, 1, 12, -1, "", 0, 3, 0, 63},
    {"EQ3Centre", 0, 15, 13, 1, 16, -1, "Hz", 0, 3, 0, 64},
    {"EQ3Gain", 0, 11, 6, 1, 12, -1, "dB", 0, 3, 0, 65},
    {"EQ3Q", 0, 11, 0, 1, 12, -1, "", 0, 3, 0, 66},
    {"EQ4Centre", 0, 15, 13, 1, 16, -1, "Hz", 0, 4, 0, 67},
    {"EQ4Gain", 0, 11, 6, 1, 12, -1, "dB", 0, 4, 0, 68},
    {"EQ4Q", 0, 11, 0, 1, 12, -1, "", 0, 4, 0, 69},
    {"FEMode", 0, 1, 0, 3, -1, 2, "", 0, 5, 0, 48},
    {"WidebandGain", 0, 9, 5, 1, 10, -1, "dB", 0, 6, 0, 38},
    {"EQ5Centre", 0, 15, 13, 1, 16, -1, "Hz", 0, 4, 0, 70},
    {"EQ5Gain", 0, 11, 6, 1, 12, -1, "dB", 0, 4, 0, 71},
    {"EQ5Q", 0, 11, 0, 1, 12, -1, "", 0, 4, 0, 72},
};

// Many names are shared with the table above, but rows must not be copied across unchecked.
// Crossover has ParamID 82 here and 1 there, CR1 and CR2 stop at 11 instead of 15, and the group
// numbers are lower because this library has no "FieldAdj" group in front: CR1 is group 0,
// subgroup 4, again "Input/Output", "Compression Ratio".
const std::vector<Param> kKx2117{
    {"Crossover", 0, 15, 8, 1, 16, -1, "kHz", 0, 2, 0, 82},
    {"BandSplitOrder", 0, 2, 1, 3, -1, 3, "", 0, 2, 0, 2},
    {"TH1", 0, 7, 5, 1, 8, -1, "dBSPL", 0, 0, 0, 85},
    {"CR1", 0, 11, 9, 3, -1, 12, "", 0, 0, 4, 11},
    {"CR2", 0, 11, 9, 3, -1, 12, "", 1, 0, 4, 12},
    {"SQUELCHTH1", 0, 10, 0, 3, -1, 11, "dBSPL", 0, 0, 5, 13},
    {"SQUELCHTH2", 0, 10, 0, 3, -1, 11, "dBSPL", 1, 0, 5, 14},
    {"AGCO", 0, 15, 15, 1, 16, -1, "dB", 2, 0, 0, 31},
    {"VC", 0, 9, 9, 1, 10, -1, "dB", 0, 5, 0, 45},
    {"ExternalVC", 0, 1, 1, 0, -1, -1, "", 0, 5, 0, 46},
    {"LowCut", 0, 15, 0, 1, 16, -1, "Hz", 0, 2, 1, 57},
    {"LowCutOrder", 0, 2, 1, 3, -1, 3, "", 0, 2, 1, 58},
    {"HighCut", 0, 15, 15, 1, 16, -1, "Hz", 0, 2, 1, 59},
    {"HighCutOrder", 0, 1, 1, 3, -1, 2, "", 0, 2, 1, 60},
    {"HRX", 0, 1, 1, 0, -1, -1, "", 0, 6, 0, 51},
    {"ToneFreq", 0, 12, 4, 1, 13, -1, "kHz", 0, 6, 0, 53},
    {"ToneLevel", 0, 10, 8, 1, 11, -1, "dBFSpk", 0, 6, 0, 54},
    {"MemToneFreq", 0, 12, 4, 1, 13, -1, "kHz", 0, 6, 0, 55},
    {"MemToneLevel", 0, 10, 8, 1, 11, -1, "dBFSpk", 0, 6, 0, 56},
    {"FEMode", 0, 1, 0, 3, -1, 2, "", 0, 4, 0, 48},
    {"WidebandGain", 0, 9, 5, 1, 10, -1, "dB", 0, 5, 0, 38},
    {"faagco", 0, 15, 2, 1, 16, -1, "ms", 2, 1, 0, 32},
    {"fragco", 0, 15, 9, 1, 16, -1, "ms", 2, 1, 1, 33},
    {"saagco", 0, 15, 2, 1, 16, -1, "ms", 2, 1, 2, 34},
    {"sragco", 0, 15, 9, 1, 16, -1, "ms", 2, 1, 3, 35},
    {"fawb", 0, 15, 7, 1, 16, -1, "ms", 3, 1, 0, 39},
    {"frwb", 0, 15, 7, 1, 16, -1, "ms", 3, 1, 1, 40},
    {"sawb", 0, 15, 10, 1, 16, -1, "ms", 3, 1, 2, 41},
    {"srwb", 0, 15, 10, 1, 16, -1, "ms", 3, 1, 3, 42},
    {"enabled1", 0, 1, 1, 0, -1, -1, "", 0, 3, 0, 900},
    {"b01", -32768, 32767, 16384, 2, -1, -1, "", 0, 3, 0, 901},
    {"b11", -32768, 32767, 0, 2, -1, -1, "", 1, 3, 0, 902},
    {"b21", -32768, 32767, 0, 2, -1, -1, "", 2, 3, 0, 903},
    {"a11", -32768, 32767, 0, 2, -1, -1, "", 3, 3, 0, 904},
    {"a21", -32768, 32767, 0, 2, -1, -1, "", 4, 3, 0, 905},
};

// Compares by position, so the order of the tables is part of what is tested. Both products of a
// library are held against the same table.
TEST_F(Libraries, IntParametersRowByRow) {
    const std::vector<Param>* tables[] = {&kKx2104, &kKx2117};
    for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(kLibraries[l]);
        const std::vector<Param>& rows = *tables[l];
        for (LONG which = 0; which < 2; ++which) {
            const auto product = Product(kLibraries[l], which);
            ASSERT_TRUE(product);
            ComPtr<IParameters> params;
            ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
            LONG n = 0;
            params->get_Count(&n);
            // Fatal because i indexes the expected rows below; a longer list from the library
            // would read past the end of the table.
            ASSERT_EQ(n, static_cast<LONG>(rows.size()));
            for (LONG i = 0; i < n; ++i) {
                const Param& e = rows[static_cast<std::size_t>(i)];
                SCOPED_TRACE(e.name);
                com::Variant index(i);
                ComPtr<IParameter> item;
                ASSERT_EQ(params->get_Item(&index, item.put()), S_OK);
                // The list hands out the basic interface; group, trimmer and ParamID are read
                // through IParameter3, which the parameter must therefore support.
                const auto p = item.As<IParameter3>();
                ASSERT_TRUE(p);
                EXPECT_EQ(Text([&](BSTR* b) { return p->get_Name(b); }), e.name);
                EXPECT_EQ(Text([&](BSTR* b) { return p->get_Units(b); }), e.units);
                LONG min = 0, max = 0, value = 0, initial = 0, channel = 0, group = 0, sub = 0,
                     id = 0, trimmer = 0;
                ParameterConstants type{};
                p->get_Min(&min);
                p->get_Max(&max);
                p->get_Value(&value);
                p->get_DefaultValue(&initial);
                p->get_Type(&type);
                p->get_Channel(&channel);
                p->get_Group(&group);
                p->get_Subgroup(&sub);
                p->get_ParamID(&id);
                p->get_AssignedToTrimmer(&trimmer);
                // Starts as the opposite of the expected answer, so a getter that writes nothing
                // fails the test. The trimmer number does the same: it starts at 0 and must become
                // -1.
                VARIANT_BOOL compatible = VARIANT_TRUE;
                p->get_TrimmerCompatible(&compatible);
                EXPECT_EQ(min, e.min);
                EXPECT_EQ(max, e.max);
                EXPECT_EQ(initial, e.initial);
                // Nothing has been set on this product yet, so the current value must still be the
                // default.
                EXPECT_EQ(value, e.initial);
                EXPECT_EQ(static_cast<int>(type), e.type);
                EXPECT_EQ(channel, e.channel);
                EXPECT_EQ(group, e.group);
                EXPECT_EQ(sub, e.subgroup);
                EXPECT_EQ(id, e.paramId);
                EXPECT_EQ(compatible, VARIANT_FALSE);
                EXPECT_EQ(trimmer, -1);
                ComPtr<IValueList> values;
                ComPtr<ITextList> texts;
                // The results are not checked, because a row without a list may be answered in
                // more than one way. What counts is the size: a pointer left null gives 0 entries,
                // which is what -1 in the table is turned into.
                p->get_List(values.put());
                p->get_TextList(texts.put());
                EXPECT_EQ(static_cast<int>(ValuesOf(values.get()).size()),
                          e.values < 0 ? 0 : e.values);
                EXPECT_EQ(static_cast<int>(Texts(texts.get()).size()), e.texts < 0 ? 0 : e.texts);
            }
        }
    }
}

// What the fitting modules bind by ParamID, as they list it.
TEST_F(Libraries, WhatTheFittingModulesBind) {
    // The limit is kept once for each library because the compression ratios differ: 15 in one and
    // 11 in the other. ID and default are the same in both.
    struct Bound {
        const char* name;
        LONG id, max2104, max2117, initial;
    };
    const Bound bound[] = {{"CR1", 11, 15, 11, 9},        {"CR2", 12, 15, 11, 9},
                           {"WidebandGain", 38, 9, 9, 5}, {"TH1", 85, 7, 7, 5},
                           {"AGCO", 31, 15, 15, 15},      {"LowCut", 57, 15, 15, 0},
                           {"HighCut", 59, 15, 15, 15}};
    for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(kLibraries[l]);
        const auto product = Product(kLibraries[l], 0);
        ASSERT_TRUE(product);
        ComPtr<IParameters> params;
        ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
        for (const Bound& b : bound) {
            SCOPED_TRACE(b.name);
            com::Variant key(b.name);
            ComPtr<IParameter> item;
            // Lookup by name, unlike the row-by-row test, so a parameter may move within the list
            // without breaking this test as long as its name, ID and range stay.
            ASSERT_EQ(params->get_Item(&key, item.put()), S_OK);
            LONG id = 0, max = 0, initial = 0;
            item.As<IParameter3>()->get_ParamID(&id);
            item->get_Max(&max);
            item.As<IParameter2>()->get_DefaultValue(&initial);
            EXPECT_EQ(id, b.id);
            EXPECT_EQ(max, l == 0 ? b.max2104 : b.max2117);
            EXPECT_EQ(initial, b.initial);
        }
        com::Variant crossover("Crossover");
        ComPtr<IParameter> item;
        ASSERT_EQ(params->get_Item(&crossover, item.put()), S_OK);
        LONG id = 0;
        item.As<IParameter3>()->get_ParamID(&id);
        // The same name carries different IDs in the two libraries, so code that binds by ParamID
        // has to know which library it is talking to.
        EXPECT_EQ(id, l == 0 ? 1 : 82);
        com::Variant eq("EQ1Centre");
        ComPtr<IParameter> eq1;
        // The equaliser parameters are in the first library's table only, so this lookup must
        // succeed there and fail for the second.
        const HRESULT hr = params->get_Item(&eq, eq1.put());
        // The failed lookup may leave an error description behind. It is dropped so that a later
        // check in this test does not pick it up.
        com::ClearErrorInfo();
        EXPECT_EQ(SUCCEEDED(hr), l == 0);
    }
}

// Fetches a parameter by name from the Int list or, with ext set, from the Ext list. The checks
// are EXPECT and not ASSERT because the fatal macros can only be used in functions returning void;
// for the same reason the list is tested before it is used.
ComPtr<IParameter> Named(IProduct2* product, const char* name, bool ext = false) {
    ComPtr<IParameters> params;
    EXPECT_EQ(ext ? product->get_ExtParameters(params.put())
                  : product->get_IntParameters(params.put()),
              S_OK);
    com::Variant key(name);
    ComPtr<IParameter> item;
    if (params) {
        EXPECT_EQ(params->get_Item(&key, item.put()), S_OK) << name;
    }
    return item;
}

// Takes the parameter, gets its list and passes it to the overload above. A failure is recorded in
// the test and the result is then empty.
std::vector<double> ValuesOf(IParameter* p) {
    ComPtr<IValueList> list;
    EXPECT_EQ(p->get_List(list.put()), S_OK);
    return ValuesOf(list.get());
}
// The text list is reached through IParameter2, so the interface has to be asked for first. If
// that fails the list stays null and the result is empty, next to the recorded failure.
std::vector<std::string> TextsOf(IParameter* p) {
    ComPtr<ITextList> list;
    ComPtr<IParameter2> p2;
    EXPECT_EQ(p->QueryInterface(IParameter2::iid, p2.put_void()), S_OK);
    if (p2) {
        EXPECT_EQ(p2->get_TextList(list.put()), S_OK);
    }
    return Texts(list.get());
}

// The table test checks how long the lists are; this one checks what they contain. A setting is an
// index into its list, so a value out of place would change what an existing setting means.
TEST_F(Libraries, ListsTheParametersShow) {
    // One library is represented by its second product and the other by its first.
    const auto kx2104 = Product(kLibraries[0], 1);
    const auto kx2117 = Product(kLibraries[1], 0);
    ASSERT_TRUE(kx2104 && kx2117);
    // The frequencies double every six entries: 0.5 at index 0, 1 at index 6 and 2 at index 12.
    // The default setting 8 therefore shows 1.25 kHz.
    const std::vector<double> crossover{0.5,  0.56, 0.63, 0.71, 0.8, 0.9,  1,   1.12,
                                        1.25, 1.4,  1.6,  1.8,  2,   2.24, 2.5, 2.8};
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "Crossover").get()), crossover);
    EXPECT_EQ(ValuesOf(Named(kx2117.get(), "Crossover").get()), crossover);
    // The default setting 5 stands for 55 dBSPL.
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "TH1").get()),
              (std::vector<double>{30, 35, 40, 45, 50, 55, 60, 65}));
    // Steps of 5 dB from -35, so the value is -35 + 5 * setting: the default setting 5 gives -10
    // dB and unity gain is setting 7.
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "WidebandGain").get()),
              (std::vector<double>{-35, -30, -25, -20, -15, -10, -5, 0, 5, 10}));
    EXPECT_EQ(ValuesOf(Named(kx2117.get(), "WidebandGain").get()),
              (std::vector<double>{-35, -30, -25, -20, -15, -10, -5, 0, 5, 10}));
    // The same step of 5 dB but ending at 0, so the default setting 9 means no attenuation.
    EXPECT_EQ(ValuesOf(Named(kx2117.get(), "VC").get()),
              (std::vector<double>{-45, -40, -35, -30, -25, -20, -15, -10, -5, 0}));
    // Size and both ends are checked, not the values between. The default setting 15 is the last
    // entry, 0 dB.
    const auto agco = ValuesOf(Named(kx2104.get(), "AGCO").get());
    ASSERT_EQ(agco.size(), 16u);
    EXPECT_EQ(agco.front(), -30);
    EXPECT_EQ(agco.back(), 0);
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "LowCut").get())[1], 125);
    EXPECT_EQ(ValuesOf(Named(kx2117.get(), "LowCut").get())[1], 125);
    EXPECT_EQ(ValuesOf(Named(kx2117.get(), "HighCut").get()).back(), 16000);
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "EQ1Centre").get()).back(), 10000);
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "EQ1Q").get())[7], 10);
    // ToneFreq has 13 entries, so index 12 is the last one, 16 kHz.
    EXPECT_EQ(ValuesOf(Named(kx2104.get(), "ToneFreq").get())[12], 16);
    EXPECT_EQ(ValuesOf(Named(kx2117.get(), "ToneLevel").get())[0], -50);
    // the time codes are shown in ms: 0.25 ms doubling to 8192 ms
    const auto times = ValuesOf(Named(kx2117.get(), "sragco").get());
    ASSERT_EQ(times.size(), 16u);
    // All values are powers of two, which a double holds exactly, so plain equality is enough.
    // Index 9, the default of sragco, gives 0.25 * 512 = 128 ms, and index 15 gives 0.25 * 32768 =
    // 8192 ms.
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], 0.25 * static_cast<double>(1 << i)) << i;

    // The first library offers all 16 ratios and the second just the first 12, ending at "3.1:1".
    // A setting that both have means the same in both: the default 9 is "2.7:1".
    const std::vector<std::string> ratios{"1.0:1", "1.2:1", "1.4:1", "1.6:1",     "1.8:1", "2.0:1",
                                          "2.2:1", "2.4:1", "2.5:1", "2.7:1",     "2.9:1", "3.1:1",
                                          "3.3:1", "3.5:1", "4.0:1", "Infinite:1"};
    EXPECT_EQ(TextsOf(Named(kx2104.get(), "CR2").get()), ratios);
    EXPECT_EQ(TextsOf(Named(kx2117.get(), "CR1").get()),
              std::vector<std::string>(ratios.begin(), ratios.begin() + 12));
    // Setting 0 switches the squelch off, so the levels start one place later: setting 1 is 20 and
    // setting 10 is 29, that is 19 + setting.
    EXPECT_EQ(TextsOf(Named(kx2104.get(), "SQUELCHTH1").get()),
              (std::vector<std::string>{"Off", "20", "21", "22", "23", "24", "25", "26", "27", "28",
                                        "29"}));
    // The position is not the filter order. Setting 2 means "4th order" here, while the same
    // setting of LowCutOrder below means "3rd order".
    EXPECT_EQ(TextsOf(Named(kx2117.get(), "BandSplitOrder").get()),
              (std::vector<std::string>{"1st order", "2nd order", "4th order"}));
    EXPECT_EQ(TextsOf(Named(kx2104.get(), "LowCutOrder").get()),
              (std::vector<std::string>{"1st order", "2nd order", "3rd order"}));
    EXPECT_EQ(TextsOf(Named(kx2104.get(), "HighCutOrder").get()),
              (std::vector<std::string>{"1st order", "2nd order"}));
    EXPECT_EQ(TextsOf(Named(kx2117.get(), "FEMode").get()),
              (std::vector<std::string>{"1 mic omni", "telecoil only"}));

    // the Ext parameters
    for (const auto& product : {kx2104, kx2117}) {
        ComPtr<IParameters> ext;
        ASSERT_EQ(product->get_ExtParameters(ext.put()), S_OK);
        LONG n = 0;
        ext->get_Count(&n);
        // The three are SamplingRate, MS0PullUpDown and MS1PullUpDown, looked up by name below, so
        // their order is not tested.
        EXPECT_EQ(n, 3);
        EXPECT_EQ(TextsOf(Named(product.get(), "SamplingRate", true).get()),
                  (std::vector<std::string>{"32 kHz", "24 kHz"}));
        for (const char* name : {"MS0PullUpDown", "MS1PullUpDown"}) {
            const auto p = Named(product.get(), name, true);
            ASSERT_TRUE(p);
            EXPECT_EQ(TextsOf(p.get()), (std::vector<std::string>{"pull down", "pull up"}));
            ParameterConstants type{};
            LONG max = 0;
            p->get_Type(&type);
            p->get_Max(&max);
            // A discrete parameter is described by its texts, so the highest setting is the number
            // of texts less one: two texts, Max 1.
            EXPECT_EQ(type, fDiscrete);
            EXPECT_EQ(max, 1);
        }
    }
}

using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Returns the groups in list order as name and subgroup texts, and adds their keys to the caller's
// vector in the same order. The vector is not emptied here, so a caller that uses it again must
// clear it first.
Groups GroupsOf(IProduct2* product, std::vector<LONG>* keys) {
    ComPtr<IParamGroups> groups;
    EXPECT_EQ(product->get_ParamGroups(groups.put()), S_OK);
    Groups out;
    LONG n = 0;
    groups->get_Count(&n);
    for (LONG g = 0; g < n; ++g) {
        ComPtr<IParamGroup> group;
        groups->get_Item(g, group.put());
        // No group expected here has the key -1, so a key that was never written stands out in the
        // comparison.
        LONG key = -1;
        group->get_Key(&key);
        keys->push_back(key);
        ComPtr<ITextList> sub;
        group->get_Subgroups(sub.put());
        out.emplace_back(Text([&](BSTR* b) { return group->get_Name(b); }), Texts(sub.get()));
    }
    return out;
}

// The order of groups and subgroups is as important as their names, because parameters refer to
// both by position.
TEST_F(Libraries, GroupsAndSubgroups) {
    std::vector<LONG> keys;
    const auto kx2104 = Product(kLibraries[0], 0);
    ASSERT_TRUE(kx2104);
    EXPECT_EQ(GroupsOf(kx2104.get(), &keys),
              (Groups{{"FieldAdj", {}},
                      {"Input/Output", {"Lower Threshold", "Compression Ratio", "Squelch"}},
                      {"Frequency Shaping", {"Crossover", "Filters"}},
                      {"Pre EQ Filters", {}},
                      {"Post EQ Filters", {}},
                      {"Front End", {"Beta"}},
                      {"VC", {}},
                      {"Utilities", {}}}));
    // Keys are not unique: 2 appears for "Frequency Shaping" and "Front End", and 0 for three
    // groups without subgroups. A group is therefore found by its position, as the group column of
    // the parameter tables does: ExternalVC has group 6, which is "VC".
    EXPECT_EQ(keys, (std::vector<LONG>{6, 1, 2, 0, 0, 2, 0, 5}));
    // GroupsOf appends, so without this the second comparison would still contain the eight keys
    // of the first product.
    keys.clear();
    const auto kx2117 = Product(kLibraries[1], 1);
    ASSERT_TRUE(kx2117);
    EXPECT_EQ(GroupsOf(kx2117.get(), &keys),
              (Groups{{"Input/Output",
                       {"Lower Threshold", "Low Level Gain", "Upper Threshold", "High Level Gain",
                        "Compression Ratio", "Squelch"}},
                      {"Dynamics",
                       {"Fast Attack", "Fast Release", "Slow Attack", "Slow Release",
                        "Squelch Attack", "Squelch Release"}},
                      {"Frequency Shaping", {"Crossover", "Filters"}},
                      {"Generic Biquad", {"postagco0"}},
                      {"Front End", {"Beta"}},
                      {"VC", {}},
                      {"Utilities", {}}}));
    // "Input/Output" keeps its key 1 although it has moved from position 1 to position 0, which
    // shows that keys and positions are independent.
    EXPECT_EQ(keys, (std::vector<LONG>{1, 3, 2, 4, 2, 0, 5}));
}

// Covers the members that answer from the product's own state, so no programmer is passed in. The
// order counts for the key: HasKey is false before SetKey and true after it.
TEST_F(Libraries, TalvorMembersWithoutTheDevice) {
    struct Row {
        const char* library;
        SHORT memories;
        VARIANT_BOOL vbatId;
    };
    for (const Row& r :
         {Row{kLibraries[0], 2, VARIANT_FALSE}, Row{kLibraries[1], 2, VARIANT_TRUE}}) {
        SCOPED_TRACE(r.library);
        const auto product = Product(r.library, 0).As<ITalvorProduct7>();
        ASSERT_TRUE(product);
        // Starts as true because the next answers are all expected to be false, so a member that
        // leaves it untouched is noticed. It holds false again when HasKey is asked the second
        // time, which makes that check work in the other direction.
        VARIANT_BOOL flag = VARIANT_TRUE;
        EXPECT_EQ(product->InTrimmerMode(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        EXPECT_EQ(product->IsFieldProduct(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        EXPECT_EQ(product->IsLocked(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        EXPECT_EQ(product->HasKey(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        // the key is a flag: its text is not looked at and nothing reaches a device
        EXPECT_EQ(product->SetKey(nullptr, fLeft, nullptr), S_OK);
        // The flag is set even though both the programmer and the key text were null.
        EXPECT_EQ(product->HasKey(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
        SHORT id = 0;
        product->OtherLibraryID(&id);
        EXPECT_EQ(id, -1);
        product->OtherProductID(&id);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(product->NumberOfMemories(&id), S_OK);
        EXPECT_EQ(id, r.memories);
        EXPECT_EQ(product->VBatIDExists(&flag), S_OK);
        EXPECT_EQ(flag, r.vbatId);
        INT hybrid = 0;
        EXPECT_EQ(product->get_HybridVal(&hybrid), S_OK);
        EXPECT_EQ(hybrid, 1);
        // The three numbers are library, product and manufacturer, in that order. They are kept as
        // given and not compared with the product itself: the first library has ID 125 and still
        // reports 120 afterwards.
        EXPECT_EQ(product->SetConfiguredWithParams(120, 3, 1), S_OK);
        LONG lib = 0, prod = 0, man = 0;
        product->ConfiguredWithLibID(&lib);
        product->ConfiguredWithProdID(&prod);
        product->ConfiguredWithManID(&man);
        EXPECT_EQ(lib, 120);
        EXPECT_EQ(prod, 3);
        EXPECT_EQ(man, 1);
        // A null out pointer is answered with E_POINTER, not ignored and not dereferenced.
        EXPECT_EQ(product->NumberOfMemories(nullptr), E_POINTER);
        // the utility members reach the algorithm layer through the platform layer
        const auto utilities = product.As<IProductWithUtilities5>();
        // The utility members are on an interface of their own, which the same product object must
        // also support.
        ASSERT_TRUE(utilities);
        EXPECT_EQ(utilities->InitScratch(32), S_OK);
        // 129 is over the limit and must be refused with both the code and the text of the lower
        // layer, not with a general failure. The accepted call before it shows that the refusal
        // depends on the size.
        EXPECT_EQ(Fails(utilities->InitScratch(129)),
                  Failure(0x800405E9u, "There is insufficient scratch space available. [RUNDLE]"));
        // the product starts its graphs on speech-weighted input
        InputTypeConstants source = fINPUT_SINE;
        // The variable starts as the sine type, so the expected speech-weighted answer has to come
        // from the product.
        EXPECT_EQ(utilities->get_SourceInputType(&source), S_OK);
        EXPECT_EQ(source, fINPUT_SPEECHWEIGHTED);
        EXPECT_EQ(utilities->put_MemoryMapCompatibility(2), S_OK);
    }
}

// The graphs are declared outside the inner block and the product inside it. At the end of the
// block the product is released while the graph list and one graph are still held, which is the
// situation the rest of the test examines.
TEST_F(Libraries, TwoGraphsByNameAndIndex) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        ComPtr<IGraphs> graphs;
        com::Variant zero(LONG{0});
        ComPtr<IGraph> system;
        {
            const auto product = Product(name, 1);
            ASSERT_TRUE(product);
            ASSERT_EQ(product->get_Graphs(graphs.put()), S_OK);
            ASSERT_EQ(graphs->get_Item(&zero, system.put()), S_OK);
            // the calculators of the algorithm layer, behind the platform layer
            EXPECT_EQ(system->Prepare(), S_OK) << com::TakeErrorDescription();
            double level = 0;
            // Prepare comes before the first calculation. The value itself is not checked here,
            // just that the calculation succeeds and gives a finite number.
            EXPECT_EQ(system->CalcPoint(60, 1000, 0, &level), S_OK);
            EXPECT_TRUE(std::isfinite(level));
        }
        // a graph kept after its product went fails cleanly
        EXPECT_EQ(Fails(system->Prepare()),
                  Failure(E_FAIL, "The product of this graph has been released."));
        double point = 0;
        // A calculation after the product's release must fail with an error and not reach into the
        // freed product.
        EXPECT_EQ(Fails(system->CalcPoint(60, 1000, 0, &point)).hr, E_FAIL);
        LONG n = 0;
        // From here on the product is gone. Names, titles, key levels and key frequencies must
        // still be readable, so a graph may not need its product for them.
        graphs->get_Count(&n);
        ASSERT_EQ(n, 2);
        struct Row {
            const char* name;
            const char* title;
            std::vector<double> levels;
        };
        const Row rows[] = {{"System", "System Graph", {40, 60, 80, 100}},
                            {"CrossoverFreq", "Crossover Frequency", {50}}};
        for (LONG i = 0; i < 2; ++i) {
            const Row& r = rows[i];
            com::Variant index(i), key(r.name);
            ComPtr<IGraph> byIndex, byName;
            ASSERT_EQ(graphs->get_Item(&index, byIndex.put()), S_OK);
            ASSERT_EQ(graphs->get_Item(&key, byName.put()), S_OK);
            // As with products, index and name must lead to the same graph object and not to two
            // copies.
            EXPECT_EQ(byIndex.get(), byName.get());
            EXPECT_EQ(Text([&](BSTR* b) { return byIndex->get_Name(b); }), r.name);
            EXPECT_EQ(Text([&](BSTR* b) { return byIndex->get_Title(b); }), r.title);
            ComPtr<IValueList> levels, frequencies;
            ASSERT_EQ(byIndex->get_KeyInputLevels(levels.put()), S_OK);
            ASSERT_EQ(byIndex->get_KeyFrequencies(frequencies.put()), S_OK);
            EXPECT_EQ(ValuesOf(levels.get()), r.levels);
            EXPECT_EQ(ValuesOf(frequencies.get()), (std::vector<double>{500, 4000}));
            SHORT channels = 0;
            byIndex->get_ChannelCount(&channels);
            EXPECT_EQ(channels, 1);
        }
    }
}

using rundle_test::RecordingProgrammer;

// A recording programmer takes the place of the device, so the test sees what Mute would send: one
// memory is obtained from the programmer and one write is made for each call.
TEST_F(Libraries, MuteSendsOneRequestAndPassesTheWriteOn) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const auto product = Product(name, 0).As<ITalvorProduct7>();
        ASSERT_TRUE(product);
        ComPtr<RecordingProgrammer> prg;
        ASSERT_EQ(RecordingProgrammer::Create(prg, core_.get()), S_OK);
        ASSERT_EQ(product->Mute(prg.get(), fLeft, VARIANT_TRUE), S_OK);
        ASSERT_EQ(product->Mute(prg.get(), fRight, VARIANT_FALSE), S_OK);
        // Each Mute asks for one empty memory, and it is for the product's controller, KM7031.
        EXPECT_EQ(prg->empties, (std::vector<std::string>{"0 KM7031", "0 KM7031"}));
        ASSERT_EQ(prg->Kinds(), (std::vector<std::string>{"Write", "Write"}));
        EXPECT_EQ(prg->calls[0].ear, fLeft);
        EXPECT_EQ(prg->calls[0].memory, -1);
        // Muting and unmuting send the same kind of request and differ in its second number, 43
        // against 42. The left ear was muted and the right ear unmuted, so the two recorded calls
        // must not be swapped.
        EXPECT_EQ(prg->calls[0].Keys(), (std::vector<std::string>{"26 43 abs 0"}));
        EXPECT_EQ(prg->calls[1].ear, fRight);
        EXPECT_EQ(prg->calls[1].Keys(), (std::vector<std::string>{"26 42 abs 0"}));
        // the programmer's failure comes back unchanged
        prg->failKind = "Write";
        // Set after the successful calls have been checked, so it affects the next write alone.
        // The code is an unusual one on purpose of the check: a general failure put in its place
        // by Mute would be noticed.
        prg->failResult = static_cast<HRESULT>(0x800405EFu);
        EXPECT_EQ(product->Mute(prg.get(), fLeft, VARIANT_TRUE), static_cast<HRESULT>(0x800405EFu));
        EXPECT_EQ(product->Mute(nullptr, fLeft, VARIANT_TRUE), E_POINTER);
    }
}

// The requests of a memory as "address sub abs|rel bytes".
using rundle_test::Describe;

using rundle_test::PageRequests;

// Reads an Int parameter by name. The temporary parameter list lives until the end of the
// statement, so the raw pointer taken from it is valid during the call.
LONG ValueOf(IProduct* product, const char* name) {
    return products_test::ValueOf(products_test::Int(product).get(), name);
}

// The writing counterpart of ValueOf. The change is made on the product itself, and the next
// memory image is built from it.
void SetValue(IProduct* product, const char* name, LONG value) {
    products_test::SetValue(products_test::Int(product).get(), name, value);
}

// Checks which pages an image contains for each combination of location and memory kind, and in
// what order. The first number of each expected pair follows the location: 1 for ROM, 2 for
// registers, 3 for both.
TEST_F(Libraries, MemoryImagesByKindAndLocation) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const auto product = Product(name, 0);
        ASSERT_TRUE(product);
        // the same parameters twice: the second image is empty, since holds the last one
        ComPtr<IControllerInfo> info;
        ASSERT_EQ(product->get_ControllerInfo(info.put()), S_OK);
        // A raw pointer because the call takes its address and may replace what it points to. The
        // test therefore owns one reference to whatever is in it at the end and has to release it.
        IMemory* since = nullptr;
        // Starts as an empty memory, so the first image differs from it in every page and comes
        // out complete.
        ASSERT_EQ(core_->CreateMemory(info.get(), nullptr, fResistor, &since), S_OK);
        ComPtr<IMemory> first, second;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, &since, first.put()), S_OK)
            << com::TakeErrorDescription();
        // The twelve pages of a fitting image. Page 10 is missing because it belongs to the
        // control image, as the cases further down show.
        const auto fitting = PageRequests({{1, 1},
                                           {1, 2},
                                           {1, 3},
                                           {1, 4},
                                           {1, 5},
                                           {1, 6},
                                           {1, 7},
                                           {1, 8},
                                           {1, 9},
                                           {1, 11},
                                           {1, 12},
                                           {1, 13}},
                                          false);
        EXPECT_EQ(Describe(first.get()), fitting);
        // No parameter has changed between the calls, so there is nothing to send. An unchanged
        // fitting thus costs no writes.
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, &since, second.put()), S_OK);
        EXPECT_EQ(Describe(second.get()), std::vector<std::string>{});
        // The comparison memory has picked up all twelve pages from the first call and kept them
        // through the second. Its pairs begin with 0, unlike those of the image meant for ROM.
        EXPECT_EQ(Describe(since), PageRequests({{0, 1},
                                                 {0, 2},
                                                 {0, 3},
                                                 {0, 4},
                                                 {0, 5},
                                                 {0, 6},
                                                 {0, 7},
                                                 {0, 8},
                                                 {0, 9},
                                                 {0, 11},
                                                 {0, 12},
                                                 {0, 13}},
                                                false));
        // Gives back the reference described above; the smart pointers do not cover it.
        since->Release();
        // registers never take page 11, 61, 62 or 63; ROM and registers write those to ROM
        struct Case {
            LocationConstants location;
            MemoryConstants kind;
            std::vector<std::string> requests;
        };
        // A combination with nothing to write is not an error: registers with storage succeeds and
        // gives an empty memory. Registers with the fitting kind gives pages 1 to 9 and leaves out
        // 11, 12 and 13 of the ROM image. For the control kind the order is also fixed, with page
        // 63 before page 62.
        for (const Case& c : {
                 Case{fRegisters, fResistor,
                      PageRequests(
                          {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {2, 9}},
                          false)},
                 Case{fRegisters, fControl, PageRequests({{2, 0}, {2, 10}}, true)},
                 Case{fRegisters, fStorage, {}},
                 Case{fROMandRegisters, fControl,
                      PageRequests({{3, 0}, {3, 10}, {1, 63}, {1, 62}}, true)},
                 Case{fROMandRegisters, fStorage, PageRequests({{1, 61}}, true)},
             }) {
            SCOPED_TRACE(std::to_string(c.location) + " " + std::to_string(c.kind));
            ComPtr<IMemory> m;
            // Without a memory to compare with, the complete image is built, so the cases do not
            // depend on each other.
            ASSERT_EQ(product->GetControllerMemoryEx(c.location, c.kind, nullptr, m.put()), S_OK);
            EXPECT_EQ(Describe(m.get()), c.requests);
        }
        ComPtr<IMemory> full;
        ASSERT_EQ(product->GetFull(fControl, full.put()), S_OK);
        // The second number is twice the page number: pages 0, 10, 63 and 62 give 0, 20, 126 and
        // 124. These are the pages of the control cases above, in the same order.
        EXPECT_EQ(Describe(full.get()), (std::vector<std::string>{"33 0 abs 0", "33 20 abs 0",
                                                                  "33 126 abs 0", "33 124 abs 0"}));
        ComPtr<IMemory> m;
        // Scratch is not a kind the product can build an image for, so the call must fail and not
        // return an empty memory.
        EXPECT_EQ(Fails(product->GetControllerMemoryEx(fROM, fScratch, nullptr, m.put())).hr,
                  0x800405E9u);
        EXPECT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, nullptr), E_POINTER);
    }
}

// Each lookup member exists in a plain form, which fills the caller's buffer, and in a safe-array
// form, which creates the array. Both are tested, with their different rules for the out argument.
TEST_F(Libraries, LookupTableMembers) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const auto product = Product(name, 1).As<ITalvorProduct7>();
        ASSERT_TRUE(product);
        LONG dims[16] = {};
        LONG n = 0;
        ASSERT_EQ(product->GetLUTDims(57, 16, dims, &n), S_OK);
        // Ten entries of 16 each. The 16 passed to the call is the room in the buffer and has
        // nothing to do with the 16 expected in each entry; n tells how many entries were filled.
        EXPECT_EQ(std::vector<LONG>(dims, dims + n), std::vector<LONG>(10, 16));
        // ID 2 is BandSplitOrder, a real parameter of both libraries, and is still refused: having
        // a ParamID does not mean that lookup data exists for it.
        EXPECT_EQ(Fails(product->GetLUTDims(2, 16, dims, &n)),
                  Failure(0x800405E9u, "An invalid parameter ID was specified.  [RUNDLE]"));
        // Must be null before the call, because the safe-array form accepts only an empty out
        // argument.
        SAFEARRAY* out = nullptr;
        ASSERT_EQ(product->GetLUTDimsSafe(31, 16, &out), S_OK);
        com::SafeArray widths(out);
        std::vector<LONG> got;
        ASSERT_EQ(com::ReadArrayIn(widths.get(), -1, got), S_OK);
        // The entries need not be equal: ID 31, AGCO, gives 20, 20 and 9.
        EXPECT_EQ(got, (std::vector<LONG>{20, 20, 9}));
        // an out argument that already holds an array is refused
        SAFEARRAY* held = widths.get();
        // Overwriting the pointer would lose the array it already holds, so the call fails
        // instead.
        EXPECT_EQ(Fails(product->GetLUTDimsSafe(31, 16, &held)).hr, 0x800A0005u);
        // A null out argument gives the same code as a filled one here, not the E_POINTER that
        // other members return.
        EXPECT_EQ(Fails(product->GetLUTValuesSafe(31, 16, nullptr)).hr, 0x800A0005u);
        // the values are the fields of the current parameters' pages
        LONG values[4] = {};
        ASSERT_EQ(product->GetLUTValues(1, 4, values, &n), S_OK) << com::TakeErrorDescription();
        // Four places were offered and two were needed. ID 1 is answered by both libraries,
        // although Crossover of the second one has ParamID 82.
        EXPECT_EQ(n, 2);
        // Still points to the first array after that was handed to its wrapper, so it has to be
        // emptied before it can be used again.
        out = nullptr;
        // a Max far beyond what an id has gives the fields there are
        ASSERT_EQ(product->GetLUTValuesSafe(59, 0x7FFFFFFF, &out), S_OK);
        com::SafeArray highCut(out);
        ASSERT_EQ(com::ReadArrayIn(highCut.get(), -1, got), S_OK);
        // The vector held three numbers from the earlier read. Five here, and not eight, also
        // means that reading an array replaces the old contents.
        EXPECT_EQ(got.size(), 5u);
    }
}

// A full round trip: settings on one product become an image, and a second product that still has
// its defaults must end up with the same settings. The last part uses the same image with one
// record taken out.
TEST_F(Libraries, ReadingAFittingMemoryBackSetsTheParameters) {
    // settings -> image -> decode -> settings through the whole of both libraries
    const std::vector<std::pair<const char*, LONG>> settings{
        {"Crossover", 5},    {"BandSplitOrder", 2}, {"TH1", 3},          {"CR1", 4},
        {"CR2", 9},          {"SQUELCHTH1", 0},     {"SQUELCHTH2", 2},   {"AGCO", 9},
        {"LowCut", 4},       {"LowCutOrder", 1},    {"HighCut", 11},     {"HighCutOrder", 0},
        {"HRX", 0},          {"ToneFreq", 6},       {"ToneLevel", 3},    {"MemToneFreq", 2},
        {"MemToneLevel", 7}, {"FEMode", 0},         {"WidebandGain", 7},
    };
    // Settings that one library has and the other lacks, in the order of kLibraries. The common
    // list above stays within the tighter ranges of the two, for example CR1 at 4 where the second
    // library ends at 11.
    const std::vector<std::pair<const char*, LONG>> own[2] = {
        {{"EQ1Centre", 3}, {"EQ1Gain", 2}, {"EQ1Q", 7}, {"EQ4Centre", 10}, {"EQ5Gain", 9}},
        {{"ExternalVC", 0}, {"VC", 4}, {"faagco", 5}, {"sragco", 12}, {"fawb", 3}, {"srwb", 11}},
    };
    for (int lib = 0; lib < 2; ++lib) {
        const char* name = kLibraries[lib];
        SCOPED_TRACE(name);
        const auto product = Product(name, 0);
        ASSERT_TRUE(product);
        auto all = settings;
        all.insert(all.end(), own[lib].begin(), own[lib].end());
        for (auto [param, value] : all)
            SetValue(product.get(), param, value);
        ComPtr<IMemory> image;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()), S_OK)
            << com::TakeErrorDescription();
        // another product of the library takes the memory
        const auto other = Product(name, 0);
        ASSERT_TRUE(other);
        // The second product was never given these settings, so matching values afterwards can
        // only have come through the memory.
        ASSERT_EQ(other->SetControllerMemoryEx(image.get()), S_OK) << com::TakeErrorDescription();
        for (auto [param, value] : all)
            EXPECT_EQ(ValueOf(other.get(), param), value) << param;
        // a fitting memory without the front-end record leaves the parameters alone
        SetValue(other.get(), "Crossover", 2);
        // Crossover was just set to 2, while the image carries 5, so it is easy to tell afterwards
        // whether the memory was applied.
        ComPtr<IMemory2> copy;
        ASSERT_EQ(image.As(copy), S_OK);
        ComPtr<IMemory> stripped;
        // Copied so that the requests can be sorted out without touching the original image.
        ASSERT_EQ(copy->Copy(VARIANT_TRUE, stripped.put()), S_OK);
        ComPtr<IRequests> requests;
        ASSERT_EQ(stripped.As<IMemory2>()->get_Requests(requests.put()), S_OK);
        LONG n = 0;
        requests->get_Count(&n);
        ComPtr<IMemory> withoutRecord;
        ASSERT_EQ(copy->Copy(VARIANT_FALSE, withoutRecord.put()), S_OK);
        ComPtr<IRequests> kept;
        ASSERT_EQ(withoutRecord.As<IMemory2>()->get_Requests(kept.put()), S_OK);
        // The target has to contain nothing but what the loop below adds, whatever the copy
        // brought along.
        kept->Clear();
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRequest> r;
            requests->get_Item(i, r.put());
            LONG sub = 0;
            r->get_SubAddress(&sub);
            // Sub-addresses are twice the page number, so 26 is page 13, the last page of the
            // fitting image. All other requests are carried over unchanged.
            if (sub != 26)
                kept->Add(r.get());
        }
        ASSERT_EQ(other->SetControllerMemoryEx(withoutRecord.get()), S_OK);
        // The call succeeds and yet nothing is taken over, not even the pages that are present:
        // the value is still 2 and not the 5 of the image.
        EXPECT_EQ(ValueOf(other.get(), "Crossover"), 2);
    }
}

// Builds a control image, sets one bit in it and gives it to another product. It then checks the
// effect of the lock, and that a memory with missing pages is turned away.
TEST_F(Libraries, AControlMemoryWithTheLockBitLocksTheProduct) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const auto product = Product(name, 0);
        ASSERT_TRUE(product);
        ComPtr<IMemory> control;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fControl, nullptr, control.put()), S_OK);
        // page 62 bit 157: byte 19, mask 0x04
        ComPtr<IRequests> requests;
        ASSERT_EQ(control.As<IMemory2>()->get_Requests(requests.put()), S_OK);
        ComPtr<IRequest> page62;
        // Requests come in the order of the control image, pages 0, 10, 63 and 62, so index 3 is
        // page 62. If that order changed, the bit below would land in the wrong page.
        ASSERT_EQ(requests->get_Item(3, page62.put()), S_OK);
        unsigned char bytes[32] = {};
        LONG actual = 0;
        ASSERT_EQ(page62->GetData(32, bytes, &actual), S_OK);
        // A page is 32 bytes or 256 bits; less than that would leave zeros in the buffer, which
        // would then be written back as data.
        ASSERT_EQ(actual, 32);
        // Bits are counted from the top of each byte: 157 / 8 is 19 with 5 left over, and 0x80
        // shifted right by 5 is 0x04. The other bits keep their values because the page was read
        // first.
        bytes[19] |= 0x04;
        // The request belongs to the control memory, so writing it back changes the image that is
        // passed on below.
        ASSERT_EQ(page62->SetData(32, bytes), S_OK);

        const auto locked = Product(name, 1).As<ITalvorProduct7>();
        ASSERT_TRUE(locked);
        VARIANT_BOOL flag = VARIANT_TRUE;
        // Shows that the product starts unlocked, so the lock seen later comes from the memory.
        ASSERT_EQ(locked->IsLocked(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
        ASSERT_EQ(locked.As<IProduct2>()->SetControllerMemoryEx(control.get()), S_OK)
            << com::TakeErrorDescription();
        ASSERT_EQ(locked->IsLocked(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
        ComPtr<RecordingProgrammer> prg;
        ASSERT_EQ(RecordingProgrammer::Create(prg, core_.get()), S_OK);
        // The lock is checked before any work is done: the two checks below find neither a call
        // nor an empty memory requested from the programmer.
        EXPECT_EQ(Fails(locked->ProgramBaseConfig(prg.get(), fLeft, VARIANT_FALSE)),
                  Failure(E_ACCESSDENIED, "The device is already locked.  It must be unlocked "
                                          "before a new configuration can be loaded."));
        EXPECT_TRUE(prg->calls.empty());
        EXPECT_TRUE(prg->empties.empty());
        // a memory short of a required page is refused and changes nothing
        ComPtr<IMemory> partial;
        // A copy made with VARIANT_FALSE does not bring the pages that the product requires.
        ASSERT_EQ(control.As<IMemory2>()->Copy(VARIANT_FALSE, partial.put()), S_OK);
        EXPECT_EQ(Fails(product->SetControllerMemoryEx(partial.get())),
                  Failure(0x800405E9u, "Not enough data was supplied. [RUNDLE]"));
        // This is the product that the control image came from. It was never given the locked
        // image, and the refused one must leave it unlocked.
        ASSERT_EQ(product.As<ITalvorProduct7>()->IsLocked(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_FALSE);
    }
}

using products_test::OlderCore;

// Connects a library to a core that is too old, twice, and then to a suitable one. The same
// library object is used throughout, so a refused connection must leave it empty but still usable.
TEST_F(Libraries, CoresOfOlderVersionsListNoHalfBuiltProduct) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const std::string progId = std::string(name) + ".Library";
        // Created directly by ProgID and not through the catalog, so that the test decides which
        // core the library is connected to and when.
        const auto library = New<ISupportsCatalog>(progId.c_str());
        ASSERT_TRUE(library);
        ComPtr<OlderCore<ICore>> first;
        // Wraps the real core as ICore alone, which the library takes for version 1.x. The wrapper
        // for ICore2 below is refused too, with a different message that names the version
        // required.
        ASSERT_EQ(OlderCore<ICore>::Create(first, core_.get()), S_OK);
        EXPECT_EQ(Fails(library->SetCoreConnection(first.As<ICore>().get())),
                  Failure(0x800A0005u, "This library is not compatible with 1.x versions of the "
                                       "BROVIK Core Component."));
        // Asking for the products must succeed even with no core connected. The count starts at -1
        // so that a list which could not be read is not mistaken for an empty one.
        auto count = [&] {
            ComPtr<IProducts> products;
            EXPECT_EQ(library.As<ILibrary>()->get_Products(products.put()), S_OK);
            LONG n = -1;
            if (products)
                products->get_Count(&n);
            return n;
        };
        EXPECT_EQ(count(), 0);

        ComPtr<OlderCore<ICore2>> second;
        ASSERT_EQ(OlderCore<ICore2>::Create(second, core_.get()), S_OK);
        EXPECT_EQ(Fails(library->SetCoreConnection(second.As<ICore>().get())),
                  Failure(0x800A0005u,
                          "This library requires BROVIK Core Component version 3.0.0 or later."));
        // The second refusal must not leave products behind either; each failed connection is
        // checked on its own.
        EXPECT_EQ(count(), 0);
        // a full core afterwards makes both products
        EXPECT_EQ(library->SetCoreConnection(core_.get()), S_OK);
        // The earlier refusals have left no trace: neither product is missing and none is listed
        // twice.
        EXPECT_EQ(count(), 2);
    }
}

} // namespace

// Stands outside the unnamed namespace but can still use the fixture and helpers in it, since
// their names are visible throughout the same source file. It makes 44 round trips: two libraries,
// two parameters and the eleven settings from 0 to 10.
TEST_F(Libraries, EverySquelchThresholdComesBackFromAFittingMemory) {
    // The squelch levels sit a few units above the bottom of their 20-bit word, too coarse for
    // steps of 1 dB; the memory must still give each setting back.
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        for (const char* param : {"SQUELCHTH1", "SQUELCHTH2"})
            for (LONG value = 0; value <= 10; ++value) {
                // New products for every value, so a setting left from the previous step cannot
                // make a failed transfer look right.
                const auto product = Product(name, 0);
                ASSERT_TRUE(product);
                SetValue(product.get(), param, value);
                ComPtr<IMemory> image;
                ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()),
                          S_OK)
                    << com::TakeErrorDescription();
                const auto other = Product(name, 0);
                ASSERT_EQ(other->SetControllerMemoryEx(image.get()), S_OK)
                    << com::TakeErrorDescription();
                // The exact setting must return, not its neighbour. Value 0, which means "Off", is
                // included, and it is also the default, so for that one value the check is that
                // decoding does not move away from it.
                EXPECT_EQ(ValueOf(other.get(), param), value) << param;
            }
    }
}
