// The three libraries registered, listed and created by the core: their identity, products,
// parameter tables, groups, headings and graphs; the collections' index rules; cores too old.
#include <algorithm>
#include <cmath>

#include "com/enum.h"
#include "fixture.h"
#include "registry/registry.h"
#include "testsupport/older_core.h"

namespace {

using namespace orsena_test;

// Spells out a four-channel row family in channel order, so "LTH" gives LTH1 to LTH4. The fixed
// four matches the channel count that the product test expects from each product.
std::vector<std::string> Family(const std::string& prefix) {
    return {prefix + "1", prefix + "2", prefix + "3", prefix + "4"};
}

// Adds at the end and keeps the order of the added names, which matters because a name's position
// here is its expected row index. The two arguments must be different vectors, since insert may
// not take iterators into the container it grows.
void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The row names of each library, in table order, as the product tables list them.
std::vector<std::string> Kx2112Names() {
    // The list comes to 104 names, and the position of each is the row index expected from the
    // library. Adding or moving a name shifts the later rows, so the fixed indexes in
    // RowsTheFittingScreensAndFormulaUse have to move with it.
    std::vector<std::string> n;
    Append(n, Family("LTH"));
    n.push_back("AGCO");
    // Six families of four follow AGCO at index 4: UTH takes 5 to 8 and FA ends at 28. That puts
    // Slow Attack at 29, the index the row test uses.
    for (const char* f : {"UTH", "HLGAIN", "CR", "SQUELCH", "SQRATIO", "FA"})
        Append(n, Family(f));
    n.push_back("Slow Attack");
    Append(n, Family("FR"));
    n.push_back("Slow Release");
    for (const char* f : {"SA", "SR", "SQA", "SQR"})
        Append(n, Family(f));
    Append(n, {"125 Hz", "500 Hz", "1 kHz", "1.5 kHz", "2 kHz", "2.5 kHz", "3 kHz", "3.5 kHz",
               "4 kHz", "5 kHz", "6 kHz", "7.5 kHz", "Crossover1", "Crossover2", "Crossover3",
               "EQ1Centre", "EQ1Order"});
    // Filters 2 to 7 have three rows apiece, grouped by filter and not by kind, which makes 18
    // rows from index 68. EQ7Centre is therefore 68 + 5 * 3 = 83. Filters 1 and 8 have Centre and
    // Order rows instead and are written out around this loop.
    for (int k = 2; k <= 7; ++k)
        for (const char* s : {"Centre", "Depth", "Q"})
            n.push_back("EQ" + std::to_string(k) + s);
    Append(n, {"EQ8Centre", "EQ8Order", "WidebandGain", "VC", "PC", "FEMode", "LowFreqEQ", "Beta",
               "MTMicAtten", "TcoilCompCF", "DAICompGain", "DAICompCF", "MDMicAtten", "HRX",
               "MemToneFreq32", "MemToneLevel", "FBC AcouDelay", "FeedBackCanceller"});
    return n;
}

// Derived from the KX2112 table with two extra rows, 106 in total. A change to Kx2112Names
// therefore changes what is expected of this library too.
std::vector<std::string> Kx2160Names() {
    std::vector<std::string> n = Kx2112Names();
    // The position after SA4 is index 39, so the rows from SR1 onward sit one higher than in the
    // KX2112 table; FEMode, for example, moves from 91 to 92. SA4 must be in the list, because
    // find would otherwise return end() and one past that is not a valid position.
    n.insert(std::find(n.begin(), n.end(), "SA4") + 1, "AGCO Adaptive Mode");
    // Searches again because the first insert may have moved the storage and invalidated earlier
    // iterators. Inserting in front of FeedBackCanceller gives Noise Reduction index 104 and
    // leaves FeedBackCanceller last at 105.
    n.insert(std::find(n.begin(), n.end(), "FeedBackCanceller"), "Noise Reduction");
    return n;
}

// Written out in full because this table differs in more places: eight frequency rows instead of
// twelve, no rows for equaliser filters 2 to 7, no Order rows, and a TCoilGain row of its own. It
// has 78 names.
std::vector<std::string> Kx2109Names() {
    std::vector<std::string> n;
    Append(n, Family("LTH"));
    n.push_back("AGCO");
    for (const char* f : {"UTH", "HLGAIN", "CR", "SQUELCH", "SQRATIO", "FA"})
        Append(n, Family(f));
    n.push_back("Slow Attack");
    Append(n, Family("FR"));
    n.push_back("Slow Release");
    // SA is taken out of the family loop so that AGCO Adaptive Mode can follow it at index 39, the
    // same place as in the KX2160 table. The remaining three families then fill 40 to 51, and the
    // frequency rows start at 52.
    Append(n, Family("SA"));
    n.push_back("AGCO Adaptive Mode");
    for (const char* f : {"SR", "SQA", "SQR"})
        Append(n, Family(f));
    Append(n, {"156 Hz",
               "500 Hz",
               "937 Hz",
               "1500 Hz",
               "2437 Hz",
               "4000 Hz",
               "6500 Hz",
               "11906 Hz",
               "Crossover1",
               "Crossover2",
               "Crossover3",
               "EQ1Centre",
               "EQ8Centre",
               "WidebandGain",
               "VC",
               "PC",
               "FEMode",
               "TCoilGain",
               "LowFreqEQ",
               "Beta",
               "HRX",
               "MemToneFreq32",
               "MemToneLevel",
               "FBC AcouDelay",
               "Noise Reduction",
               "FeedBackCanceller"});
    return n;
}

// What differs between the two products of one library. The two limits are compared exactly, so
// they must be written with the same decimals as the library's own values.
struct ProductRow {
    std::string name, title;
    double maxOutput, maxGain;
};

// The expectations for one library. The values outside the products list apply to both of its
// products, including the row names, the parameter map and the front end modes. The library string
// does several jobs: it is the catalog key, the expected Name, the stem of the ProgID and the stem
// of the module's AppID key.
struct LibraryRow {
    const char* library;
    std::string title, version;
    // The manufacturer number alone does not identify a library, as two of the three share 13;
    // their library numbers, 1 and 3, tell them apart.
    SHORT manId, libraryId;
    INT hybridVal;
    std::vector<std::string> names;
    std::vector<ProductRow> products;
    std::vector<std::string> graphs;
    std::string parameterMap;
    std::vector<std::string> frontEnd;
    std::vector<std::string> feModes;
    std::vector<std::string> powerOnDelay;
};

// The rows are filled by position, so the values must keep the field order of LibraryRow. The
// three integers in the middle are manId, libraryId and hybridVal; swapping two of them would
// still compile and only show up as failed comparisons. Products are listed in index order,
// because the product test pairs entry i with product i.
std::vector<LibraryRow> Expected() {
    return {
        {"CorvaneKX2112demo",
         "Corvane KX2112 demo",
         "1.0.0.2 [2008-02-05 09:27:53]",
         13,
         1,
         31,
         Kx2112Names(),
         {{"CorvaneKX2112demo", "Corvane KX2112 demo", 112.1, 74.7},
          {"CorvaneKX2112HPdemo", "Corvane KX2112HP demo", 131.7, 93.5}},
         {"System"},
         "CorvaneKX2112demo",
         {"Beta", "MicDAI"},
         {"mic 1", "telecoil only", "mic plus telecoil", "mic 2", "dai mode", "mic plus dai"},
         {"2 sec", "3 sec", "4 sec", "5 sec", "6 sec", "7 sec", "8 sec", "9 sec", "10 sec",
          "11 sec"}},
        {"CorvaneKX2160",
         "CorvaneKX2160",
         "1.0.0.5 [2007-11-05 11:22:53]",
         1,
         127,
         32,
         Kx2160Names(),
         {{"CVKX2160", "CVKX2160  112x75", 112.1, 74.7},
          {"CVKX2160_HP", "CVKX2160_HP  128x90", 128.6, 90.7}},
         {"System", "PolarPlot", "LivePolarPlot"},
         "CVKX2160_2",
         {"Beta", "MicDAI"},
         {"1 mic omni", "2 mic omni", "directional", "telecoil only", "mic plus telecoil",
          "rear only", "dai mode", "mic plus dai", "adaptive directional"},
         {"2 sec", "3 sec", "4 sec", "5 sec", "6 sec", "7 sec", "8 sec", "9 sec", "10 sec",
          "11 sec"}},
        {"CorvaneKX2109demo3",
         "Corvane KX2109 Demo3",
         "1.0.0.0 [2008-02-06 10:15:56]",
         13,
         3,
         4,
         Kx2109Names(),
         {{"CorvaneKX2109demo", "Corvane KX2109 demo", 112.1, 74.7},
          {"CorvaneKX2109HPdemo", "Corvane KX2109HP demo", 131.7, 93.5}},
         {"System", "PolarPlot"},
         "CorvaneKX2109demo2",
         {"Beta"},
         {"1 mic omni", "2 mic omni", "directional", "telecoil only", "mic plus telecoil",
          "rear only", "dai mode"},
         {"3 sec", "4 sec", "5 sec", "6 sec", "7 sec", "8 sec", "9 sec", "10 sec", "11 sec",
          "12 sec"}},
    };
}

// Reads a text list from index 0 to Count - 1. A null list gives an empty vector, the same as a
// list with no entries, so a caller that needs to tell the two apart must check the pointer
// itself.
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

// The numeric counterpart of Texts, with the same answer for a null list. The count starts at 0,
// so a get_Count that fails without writing gives an empty result and not a loop over a stray
// number.
std::vector<double> ValuesOf(IValueList* list) {
    std::vector<double> out;
    LONG n = 0;
    if (!list)
        return out;
    list->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        double v = 0;
        list->get_Item(i, &v);
        out.push_back(v);
    }
    return out;
}

// Lets a caller measure either kind of list through one return type. For a text list only the size
// carries meaning: three texts come back as three zeros. For a value list the real numbers are
// returned.
std::vector<double> Lists(IParameter3* p, bool text) {
    if (text) {
        ComPtr<ITextList> t;
        EXPECT_EQ(p->get_TextList(t.put()), S_OK);
        return std::vector<double>(Texts(t.get()).size());
    }
    ComPtr<IValueList> v;
    EXPECT_EQ(p->get_List(v.put()), S_OK);
    return ValuesOf(v.get());
}

TEST_F(Libraries, RegisteredAndListedWithTheirIdentity) {
    ComPtr<ICatalog> catalog;
    ASSERT_EQ(core_->get_Libraries(catalog.put()), S_OK);
    for (const LibraryRow& e : Expected()) {
        SCOPED_TRACE(e.library);
        // The catalog looks entries up by a VARIANT passed by address, so the key has to be a
        // named object that lives through the call.
        com::Variant key(e.library);
        ComPtr<ICatalogEntry> entry;
        ASSERT_EQ(catalog->get_Item(&key, entry.put()), S_OK);
        EXPECT_EQ(Text([&](BSTR* b) { return entry->get_Title(b); }), e.title);
        SHORT man = 0, lib = 0;
        entry.As<ICatalogEntry2>()->get_ManID(&man);
        entry.As<ICatalogEntry2>()->get_LibraryID(&lib);
        EXPECT_EQ(man, e.manId);
        EXPECT_EQ(lib, e.libraryId);

        // The same identity is checked twice, first on the catalog entry and then on the created
        // library, so the two sources cannot drift apart unnoticed.
        const auto library = Library(e.library);
        ASSERT_TRUE(library);
        EXPECT_EQ(Text([&](BSTR* b) { return library->get_Name(b); }), e.library);
        EXPECT_EQ(Text([&](BSTR* b) { return library->get_Title(b); }), e.title);
        EXPECT_EQ(Text([&](BSTR* b) { return library->get_Version(b); }), e.version);
        library->get_ManID(&man);
        library->get_LibraryID(&lib);
        EXPECT_EQ(man, e.manId);
        EXPECT_EQ(lib, e.libraryId);
        EXPECT_EQ(library->get_ManID(nullptr), E_POINTER);
        ComPtr<ISupportErrorInfo> sei = library.As<ISupportErrorInfo>();
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ILibrary::iid), S_OK);
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ILibrary2::iid), S_OK);
        // S_FALSE is a success code that means "no" here, so the exact value is compared; a plain
        // success check could not tell it from S_OK.
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(ISupportsCatalog::iid), S_FALSE);

        // the ProgIDs, the class's threading and the AppID of the module
        const std::string progId = std::string(e.library) + ".Library";
        std::string text;
        registry::Key k;
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, progId, k), 0);
        EXPECT_EQ(k.GetString("", text), 0);
        EXPECT_EQ(text, "Library Class");
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, progId + "\\CurVer", k), 0);
        k.GetString("", text);
        EXPECT_EQ(text, progId + ".1");
        // Two steps lead to the title: the key named after the module holds the AppID string, and
        // that string names a second key under AppID whose default value is the library's title.
        // The first value is kept in its own variable because it builds the next path.
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                      "AppID\\" + std::string(e.library) + ".DLL", k),
                  0);
        std::string appId;
        k.GetString("AppID", appId);
        ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "AppID\\" + appId, k), 0);
        k.GetString("", text);
        EXPECT_EQ(text, e.title);
    }
}

TEST_F(Libraries, ProductsAndTheirTables) {
    for (const LibraryRow& e : Expected()) {
        SCOPED_TRACE(e.library);
        const auto library = Library(e.library);
        ComPtr<IProducts> products;
        ASSERT_EQ(library->get_Products(products.put()), S_OK);
        LONG count = 0;
        products->get_Count(&count);
        // Must stop here if it fails, as the loop below indexes the two expected products directly
        // and asks the library for the same positions.
        ASSERT_EQ(count, 2);
        for (LONG i = 0; i < 2; ++i) {
            const ProductRow& pr = e.products[static_cast<std::size_t>(i)];
            SCOPED_TRACE(pr.name);
            const auto product = ProductAt(library.get(), i);
            ASSERT_TRUE(product);
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_Name(b); }), pr.name);
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_Title(b); }), pr.title);
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_Hybrid(b); }), "KX2105_S01_PAL");
            EXPECT_EQ(Text([&](BSTR* b) { return product->get_ParameterMap(b); }), e.parameterMap);
            double v = 0;
            product->get_MaxOutput(&v);
            // An exact comparison of doubles: a value such as 112.1 that passed through single
            // precision on its way would no longer be equal.
            EXPECT_EQ(v, pr.maxOutput);
            product->get_MaxGain(&v);
            EXPECT_EQ(v, pr.maxGain);
            LONG channels = 0;
            product->get_NumChannels(&channels);
            EXPECT_EQ(channels, 4);
            VARIANT_BOOL flag = VARIANT_FALSE;
            product->get_IsAcoustic(&flag);
            EXPECT_EQ(flag, VARIANT_TRUE);
            product->get_HasWDRC(&flag);
            EXPECT_EQ(flag, VARIANT_TRUE);
            for (HRESULT hr : {product->get_MaxOutput(nullptr), product->get_NumChannels(nullptr),
                               product->get_IsAcoustic(nullptr)})
                EXPECT_EQ(hr, E_POINTER);
            const auto orsena = product.As<IOrsenaProduct4>();
            ASSERT_TRUE(orsena);
            INT hv = 0, sf = 0;
            orsena->get_HybridVal(&hv);
            orsena->get_SampFreqIndex(&sf);
            EXPECT_EQ(hv, e.hybridVal);
            EXPECT_EQ(sf, 1);
            ComPtr<IControllerInfo> info;
            ASSERT_EQ(product->get_ControllerInfo(info.put()), S_OK);
            SHORT memories = 0;
            info->get_MemoryCount(&memories);
            EXPECT_EQ(Text([&](BSTR* b) { return info->get_Name(b); }), "KM7049");
            EXPECT_EQ(memories, 5);

            // the rows: names in order, ranges matching their lists, no trimmer rows
            const auto params = Int(product.get());
            LONG n = 0;
            params->get_Count(&n);
            // Equal sizes are required before the loop, because r indexes the expected names as
            // well as the collection.
            ASSERT_EQ(n, static_cast<LONG>(e.names.size()));
            for (LONG r = 0; r < n; ++r) {
                const auto p = ParamOf(params.get(), com::Variant(r));
                // Stops at the first wrong name, since one extra or missing row would make the
                // rows after it fail as well. The index in the message shows where the tables
                // part.
                ASSERT_EQ(NameOf(p.get()), e.names[static_cast<std::size_t>(r)]) << r;
                ParameterConstants type = fList;
                p->get_Type(&type);
                // The starting values are chosen to fail if a getter writes nothing: min is
                // expected to be 0, and def and value start out different so that comparing them
                // with each other cannot pass by accident.
                LONG min = -1, max = -1, def = -1, value = -2;
                p->get_Min(&min);
                p->get_Max(&max);
                p->get_DefaultValue(&def);
                p->get_Value(&value);
                EXPECT_EQ(min, 0);
                EXPECT_EQ(def, value);
                VARIANT_BOOL trimmer = VARIANT_TRUE;
                LONG assigned = 0;
                p->get_TrimmerCompatible(&trimmer);
                p->get_AssignedToTrimmer(&assigned);
                EXPECT_EQ(trimmer, VARIANT_FALSE);
                EXPECT_EQ(assigned, -1);
                // A single-bit row has just the settings 0 and 1 and offers neither kind of list.
                if (type == fSingleBit) {
                    EXPECT_EQ(max, 1);
                    EXPECT_TRUE(Lists(p.get(), false).empty());
                    EXPECT_TRUE(Lists(p.get(), true).empty());
                } else {
                    // Settings count from 0, so the highest one is the list size less one: the
                    // five Noise Reduction values 0, 3, 6, 9 and 12 go with a max of 4. Types
                    // other than fList and fSingleBit are expected to carry their choices as
                    // texts.
                    EXPECT_EQ(static_cast<LONG>(Lists(p.get(), type != fList).size()), max + 1)
                        << NameOf(p.get());
                }
            }
            // hybrid configuration parameters: the same 15 everywhere
            const auto ext = Ext(product.get());
            ext->get_Count(&n);
            EXPECT_EQ(n, 15);
            ComPtr<ITextList> delays;
            ParamOf(ext.get(), com::Variant("PowerOnDelay"))->get_TextList(delays.put());
            EXPECT_EQ(Texts(delays.get()), e.powerOnDelay);
            ComPtr<IValueList> range, thresh;
            ParamOf(ext.get(), com::Variant("ExtVCRange"))->get_List(range.put());
            ParamOf(ext.get(), com::Variant("LowBatThresh"))->get_List(thresh.put());
            const auto rv = ValuesOf(range.get());
            // The size must hold before the fixed positions are read. The three samples show that
            // the steps are uneven: 42 falls to 31 over the first five steps, while the next
            // thirty go from 31 down to 1.
            ASSERT_EQ(rv.size(), 36u);
            EXPECT_EQ(rv[0], 42);
            EXPECT_EQ(rv[5], 31);
            EXPECT_EQ(rv[35], 1);
            // Compared with a tolerance because 1.1 has no exact binary form, and a value reached
            // by arithmetic may differ in its last bits.
            EXPECT_NEAR(ValuesOf(thresh.get())[10], 1.1, 1e-12);
            ComPtr<ITextList> modes;
            ParamOf(params.get(), com::Variant("FEMode"))->get_TextList(modes.put());
            EXPECT_EQ(Texts(modes.get()), e.feModes);

            // groups, headings and graphs
            ComPtr<IParamGroups> groups;
            ASSERT_EQ(product->get_ParamGroups(groups.put()), S_OK);
            // Collected in index order, because that position is what a parameter's group number
            // refers to. DAICompGain in group 6, subgroup 1 is thus in Front End, under MicDAI.
            std::vector<std::pair<std::string, LONG>> got;
            LONG gn = 0;
            groups->get_Count(&gn);
            for (LONG g = 0; g < gn; ++g) {
                ComPtr<IParamGroup> group;
                groups->get_Item(g, group.put());
                LONG key = -1;
                group->get_Key(&key);
                got.emplace_back(Text([&](BSTR* b) { return group->get_Name(b); }), key);
            }
            EXPECT_EQ(got, (std::vector<std::pair<std::string, LONG>>{{"Input/Output", 1},
                                                                      {"Dynamics", 3},
                                                                      {"Frequency Shaping", 10},
                                                                      {"Pre EQ Filters", 0},
                                                                      {"Post EQ Filters", 0},
                                                                      {"VC", 0},
                                                                      {"Front End", 2},
                                                                      {"Utilities", 5},
                                                                      {"Adv. Features", 2}}));
            ComPtr<IParamGroup> frontEnd, dynamics, advanced;
            // The positions 6, 1 and 8 are those of Front End, Dynamics and Adv. Features in the
            // list just compared.
            groups->get_Item(6, frontEnd.put());
            groups->get_Item(1, dynamics.put());
            groups->get_Item(8, advanced.put());
            ComPtr<ITextList> sub;
            frontEnd->get_Subgroups(sub.put());
            EXPECT_EQ(Texts(sub.get()), e.frontEnd);
            dynamics->get_Subgroups(sub.put());
            // at() throws when the list is shorter than five entries, which fails the test,
            // whereas operator[] would read past the end.
            EXPECT_EQ(Texts(sub.get()).at(4), "Expansion Attack");
            advanced->get_Subgroups(sub.put());
            EXPECT_EQ(Texts(sub.get()), std::vector<std::string>{""});
            ComPtr<ITextList> headings;
            product->get_ChannelHeadings(headings.put());
            // Channel numbers in the rows count from 0 along these headings, so the rows with
            // channel 4, such as AGCO and Slow Attack, belong to the fifth heading and not to a
            // fourth channel.
            EXPECT_EQ(Texts(headings.get()),
                      (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3", "Channel 4",
                                                "AGCO"}));
            ComPtr<IGraphs> graphs;
            ASSERT_EQ(product->get_Graphs(graphs.put()), S_OK);
            std::vector<std::string> names;
            LONG grn = 0;
            graphs->get_Count(&grn);
            for (LONG g = 0; g < grn; ++g) {
                com::Variant k(g);
                ComPtr<IGraph> graph;
                graphs->get_Item(&k, graph.put());
                names.push_back(Text([&](BSTR* b) { return graph->get_Name(b); }));
            }
            EXPECT_EQ(names, e.graphs);
        }
    }
}

TEST_F(Libraries, RowsTheFittingScreensAndFormulaUse) {
    // The library and product pointers are temporaries that are released at the end of this
    // statement. Only the parameter collection is kept, and it must remain usable without them.
    const auto p2112 = Int(ProductAt(Library("CorvaneKX2112demo").get(), 0).get());
    // Holds a plain pointer without a reference of its own, so the three collections must stay in
    // scope for the whole loop.
    struct Row {
        IParameters* params;
        LONG index;
        const char* name;
        LONG paramId, channel, group, subgroup;
    };
    const auto p2160 = Int(ProductAt(Library("CorvaneKX2160").get(), 1).get());
    const auto p2109 = Int(ProductAt(Library("CorvaneKX2109demo3").get(), 0).get());
    // Samples rows whose index, identifier and place must agree. The identifier belongs to the
    // row's role and not to its label: 97 is the eighth frequency row in both tables, "3.5 kHz" at
    // index 58 in one and "11906 Hz" at 59 in the other.
    for (const Row& r :
         {Row{p2112.get(), 0, "LTH1", 5, 0, 0, 0}, Row{p2112.get(), 4, "AGCO", 67, 4, 0, 0},
          Row{p2112.get(), 29, "Slow Attack", 70, 4, 1, 0},
          Row{p2112.get(), 58, "3.5 kHz", 97, 0, 2, 0},
          Row{p2112.get(), 64, "Crossover2", 2, 1, 2, 1},
          Row{p2112.get(), 83, "EQ7Centre", 224, 0, 4, 0},
          Row{p2112.get(), 96, "DAICompGain", 254, 0, 6, 1},
          Row{p2160.get(), 39, "AGCO Adaptive Mode", 236, 4, 1, 2},
          Row{p2160.get(), 92, "FEMode", 48, 0, 6, 0}, Row{p2160.get(), 94, "Beta", 63, 0, 6, 0},
          Row{p2160.get(), 95, "MTMicAtten", 64, 0, 6, 0},
          Row{p2160.get(), 101, "MemToneFreq32", 55, 0, 7, 0},
          Row{p2160.get(), 104, "Noise Reduction", 240, 0, 8, 0},
          Row{p2160.get(), 105, "FeedBackCanceller", 241, 0, 8, 0},
          Row{p2109.get(), 59, "11906 Hz", 97, 0, 2, 0},
          Row{p2109.get(), 69, "TCoilGain", 60, 0, 6, 0}}) {
        SCOPED_TRACE(r.name);
        const auto p = ParamOf(r.params, com::Variant(r.index));
        ASSERT_TRUE(p);
        EXPECT_EQ(NameOf(p.get()), r.name);
        LONG id = 0, ch = 0, g = 0, s = 0;
        p->get_ParamID(&id);
        p->get_Channel(&ch);
        p->get_Group(&g);
        p->get_Subgroup(&s);
        // Comparing the four numbers as one array reports them together, so a failure shows at
        // once whether a single field or the whole row is off.
        EXPECT_EQ((std::array<LONG, 4>{id, ch, g, s}),
                  (std::array<LONG, 4>{r.paramId, r.channel, r.group, r.subgroup}));
    }
    // lists by their meaning: the DAI gain after its key moved, the last lists of each library
    ComPtr<IValueList> list;
    ParamOf(p2160.get(), com::Variant("DAICompGain"))->get_List(list.put());
    EXPECT_EQ(ValuesOf(list.get()).front(), -12);
    EXPECT_EQ(ValuesOf(list.get()).back(), 6);
    ParamOf(p2160.get(), com::Variant("Noise Reduction"))->get_List(list.put());
    EXPECT_EQ(ValuesOf(list.get()), (std::vector<double>{0, 3, 6, 9, 12}));
    ParamOf(p2109.get(), com::Variant("FBC AcouDelay"))->get_List(list.put());
    EXPECT_EQ(ValuesOf(list.get()).front(), 1);
    ParamOf(p2109.get(), com::Variant("Beta"))->get_List(list.put());
    EXPECT_EQ(ValuesOf(list.get()).back(), 1.0);
    ParamOf(p2109.get(), com::Variant("LowFreqEQ"))->get_List(list.put());
    EXPECT_EQ(ValuesOf(list.get()).back(), 8000);
    ParamOf(p2112.get(), com::Variant("Slow Attack"))->get_List(list.put());
    EXPECT_EQ(ValuesOf(list.get()).back(), 2048);
    ComPtr<ITextList> texts;
    ParamOf(p2112.get(), com::Variant("CR1"))->get_TextList(texts.put());
    EXPECT_EQ(Texts(texts.get()).back(), "4.0:1");
    // CR1 offers its choices as texts such as "4.0:1", so the numeric list must come back empty or
    // null. The pointer held the Slow Attack values before this call, and none of them may remain.
    ParamOf(p2112.get(), com::Variant("CR1"))->get_List(list.put());
    EXPECT_TRUE(ValuesOf(list.get()).empty());
    LONG hl = 0;
    // The default is a setting on the 0 to max scale, that is a position in the row's list, and
    // not the gain itself.
    ParamOf(p2160.get(), com::Variant("HLGAIN3"))->get_DefaultValue(&hl);
    EXPECT_EQ(hl, 18);
}

TEST_F(Libraries, CollectionIndexRules) {
    const auto library = Library("CorvaneKX2112demo");
    ComPtr<IProducts> products;
    ASSERT_EQ(library->get_Products(products.put()), S_OK);
    // Takes the key by value so that a temporary can be passed and still have an address for
    // get_Item. It returns the outcome together with the product, so that a test can check either
    // one.
    auto item = [&](com::Variant key) {
        ComPtr<IProduct> p;
        const Failure f = Fails(products->get_Item(&key, p.put()));
        return std::pair{f, p};
    };
    const auto [byName, named] = item(com::Variant("CorvaneKX2112HPdemo"));
    const auto [byIndex, indexed] = item(com::Variant(LONG{1}));
    EXPECT_EQ(byName, kOk);
    // The same pointer is expected by name and by index, so the collection must hand out its
    // existing product and not build a new one for each lookup.
    EXPECT_EQ(named, indexed);
    // A fractional index is cut down, not rounded: 1.9 gives product 1. The usual VARIANT
    // conversion to an integer would round it to 2, which is out of bounds here.
    EXPECT_EQ(item(com::Variant(1.9)).second, indexed);
    // With two products, 2 is the first index past the end. Bad positions and unknown names have
    // different messages, and the tests that follow keep them apart.
    EXPECT_EQ(item(com::Variant(LONG{2})).first, Failure(E_FAIL, "Index out of bounds."));
    EXPECT_EQ(item(com::Variant(LONG{-1})).first, Failure(E_FAIL, "Index out of bounds."));
    // This is the name of product 0 in lower case, so the lookup by name must be case-sensitive.
    EXPECT_EQ(item(com::Variant("corvanekx2112demo")).first, Failure(E_FAIL, "Element not found."));
    ComPtr<IUnknown> enumerator;
    ASSERT_EQ(products->get__NewEnum(enumerator.put()), S_OK);
    auto e = enumerator.As<IEnumVARIANT>();
    VARIANT v[3];
    ULONG fetched = 0;
    // Asking for three of two items is not an error: Next delivers what it has, reports 2 in
    // fetched and returns S_FALSE. Only those two elements of v are filled, so the loop must not
    // touch the third, which was never initialised.
    EXPECT_EQ(e->Next(3, v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(v[i].vt, VT_DISPATCH);
        // Each fetched VARIANT owns a reference to its product, which this releases. It comes
        // after the type check because clearing resets vt to VT_EMPTY.
        VariantClear(&v[i]);
    }

    ComPtr<IGraphs> graphs;
    ASSERT_EQ(ProductAt(library.get(), 0)->get_Graphs(graphs.put()), S_OK);
    // PolarPlot is a graph of the other two libraries, while this one lists only System, so the
    // name is valid elsewhere and must still be refused here.
    com::Variant polar("PolarPlot");
    ComPtr<IGraph> none;
    EXPECT_EQ(Fails(graphs->get_Item(&polar, none.put())), Failure(E_FAIL, "Element not found."));
}

using products_test::OlderCore;

TEST_F(Libraries, CoresOfOlderVersions) {
    for (const char* name : kLibraries) {
        SCOPED_TRACE(name);
        const std::string progId = std::string(name) + ".Library";
        // Created directly from its ProgID and not through the catalog, so that the test decides
        // which core the library is connected to and when.
        const auto library = New<ISupportsCatalog>(progId.c_str());
        ASSERT_TRUE(library);
        ComPtr<OlderCore<ICore>> first;
        ASSERT_EQ(OlderCore<ICore>::Create(first, core_.get()), S_OK);
        // The core is handed over as a plain ICore whatever its version, so the library has to
        // work out from that pointer what the core supports.
        EXPECT_EQ(Fails(library->SetCoreConnection(first.As<ICore>().get())),
                  Failure(0x800A0005u, "This library is not compatible with 1.x versions of the "
                                       "BROVIK Core Component."));
        ComPtr<IProducts> products;
        ASSERT_EQ(library.As<ILibrary>()->get_Products(products.put()), S_OK);
        // After a refused connection the call still succeeds but yields a null collection, so
        // callers must test the pointer and not only the HRESULT.
        EXPECT_FALSE(products);

        ComPtr<OlderCore<ICore2>> second;
        ASSERT_EQ(OlderCore<ICore2>::Create(second, core_.get()), S_OK);
        // A core at this level is accepted with limits: the call returns S_OK and still leaves an
        // error description behind. The products can then be listed, but they have no parameters.
        EXPECT_EQ(library->SetCoreConnection(second.As<ICore>().get()), S_OK);
        // the reason stays for the caller
        EXPECT_EQ(com::TakeErrorDescription(),
                  "This library requires BROVIK Core Component version 3.0.0 or later.");
        ASSERT_EQ(library.As<ILibrary>()->get_Products(products.put()), S_OK);
        LONG n = 0;
        products->get_Count(&n);
        ASSERT_EQ(n, 2);
        const auto product = ProductAt(library.As<ILibrary>().get(), 0);
        ComPtr<IParameters> params;
        EXPECT_EQ(product->get_IntParameters(params.put()), S_OK);
        // S_OK with a null pointer again, this time for the parameter collections of a product
        // made under the limited core.
        EXPECT_FALSE(params);
        EXPECT_EQ(product->get_ExtParameters(params.put()), S_OK);
        EXPECT_FALSE(params);
        // no image is built from defaults
        ComPtr<IMemory> image;
        EXPECT_EQ(Fails(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put())),
                  Failure(0x800405E9u, "The product has no parameters to convert."));
        EXPECT_FALSE(image);
        ComPtr<IGraphs> graphs;
        ASSERT_EQ(product->get_Graphs(graphs.put()), S_OK);
        com::Variant zero(LONG{0});
        ComPtr<IGraph> graph;
        ASSERT_EQ(graphs->get_Item(&zero, graph.put()), S_OK);
        // The graph can be fetched without parameters and fails only when it is prepared, with the
        // same code as the memory image above. Just the code is compared, not the text.
        EXPECT_EQ(Fails(graph->Prepare()).hr, 0x800405E9u);
        // a second connection with a full core makes new products
        EXPECT_EQ(library->SetCoreConnection(core_.get()), S_OK);
        ComPtr<IProducts> again;
        library.As<ILibrary>()->get_Products(again.put());
        // The old collection is still held by products, so its address cannot have been reused and
        // different pointers really mean a new collection.
        EXPECT_NE(again, products);
        // Shows that the limits went with the old products: under the full core the library's
        // second product has its parameters.
        EXPECT_TRUE(Int(ProductAt(library.As<ILibrary>().get(), 1).get()));
    }
}

} // namespace
