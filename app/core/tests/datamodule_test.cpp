/*
 * Checks the data module against the shipped tables and a patient folder: counters, new patients,
 * item and relation lookups, the product range, order options and work orders. The tests drive the
 * fixture's `dm` and share the global Program() state with it: selections, PageState, Dirty and
 * Busy go in that way, and results such as HighestMemoryIndex come back the same way, so they have
 * to be set before the call under test. Tests that change a table's index or range do so on the
 * module's own dataset, which later lookups in the same test use too.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "inifile/inifile.h"

namespace corvane {
namespace {

using test::appcore_Program;

// Posts one relation row for client 0, leading from a chain of up to four (type, item) masters to
// one detail. Unused masters are stored as zeros, so {{itCircuit, 555}} becomes (itCircuit, 555),
// (0, 0), (0, 0), (0, 0); lookups pass the same zeros for the places they leave open.
void AddRelation(Tdm& dm, std::vector<std::pair<int, int>> masters, int detailType,
                 int detailItem) {
    dataset::Dataset& rel = dm.tsitemrelation_;
    // Lifted before the append and not put back, so the table stays writable for the rest of the
    // test.
    rel.SetReadOnly(false);
    rel.Append();
    rel.FieldByName("clientidno").SetAsInteger(0);
    masters.resize(4, {0, 0});
    for (int i = 0; i < 4; ++i) {
        rel.FieldByName("MasterTypeCode" + std::to_string(i + 1)).SetAsInteger(masters[i].first);
        rel.FieldByName("MasterItemCode" + std::to_string(i + 1)).SetAsInteger(masters[i].second);
    }
    rel.FieldByName("DetailTypeCode").SetAsInteger(detailType);
    rel.FieldByName("DetailItemCode").SetAsInteger(detailItem);
    rel.Post();
}

// The fixture has already made the first start when the body runs, so the checks read what that
// start left on disk; only the second start is made here.
TEST_F(appcore_Program, FirstStartSeedsThePatientFolderAndNamesItForTheUninstaller) {
    const std::string data0 = Program().ProgramFolder + "Data0/";
    for (const char* f : {"clientdata_.cds", "newclient_.cds", "counter_.cds"})
        EXPECT_TRUE(std::filesystem::exists(data0 + f)) << f;
    inifile::IniFile ini(Program().ProgramFolder + "uninstall.ini");
    // The comparison includes the order: Data0 is listed ahead of Data.
    EXPECT_EQ(ini.ReadSection("SUBFOLDERS"), (std::vector<std::string>{"Data0", "Data"}));
    EXPECT_TRUE(ini.ValueExists("SUBFOLDERS", "Data0"));
    EXPECT_EQ(ini.ReadString("SUBFOLDERS", "Data", "x"), "");
    // A second start keeps the folder as it is.
    EXPECT_FALSE(dm->PrepareDataFolders());
}

// Each type has its own count: two numbers taken from type 4 leave type 5 starting at 1.
TEST_F(appcore_Program, NextCounterStartsAtOneAndIsOnDiskAtOnce) {
    EXPECT_EQ(dm->NextCounter(4), 1);
    EXPECT_EQ(dm->NextCounter(4), 2);
    EXPECT_EQ(dm->NextCounter(5), 1);
    dataset::Dataset copy("counter_");
    // The write-back file is locked while the module holds it; read it after closing.
    dm.reset();
    copy.LoadFromFile(Program().ProgramFolder + "Data0/counter_.cds");
    ASSERT_TRUE(copy.Locate("type_", {4}));
    // The row holds the last number handed out, 2, and not the next one to give.
    EXPECT_EQ(copy.FieldByName("counter").AsInteger(), 2);
}

// A child process takes three numbers, reports the last through a pipe and kills itself, so no
// destructor or orderly close can write the counter. The number must therefore have reached the
// file before NextCounter returned, or the parent would be given one of the three again.
TEST_F(appcore_Program, NextCounterNumberSurvivesAKilledProcess) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    dm.reset(); // the child takes the counter file
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The child builds its own module and opens just the counter table, the one table
        // NextCounter needs here.
        Tdm childDm;
        childDm.OpenDataSet(childDm.counter_);
        std::int32_t last = 0;
        for (int i = 0; i < 3; ++i)
            last = childDm.NextCounter(2);
        (void)!::write(fds[1], &last, sizeof last);
        ::raise(SIGKILL); // no destructor, no close
        ::_exit(1);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a child that dies before writing makes this read
    // return 0 and fail the check instead of blocking.
    std::int32_t handedOut = 0;
    ASSERT_EQ(::read(fds[0], &handedOut, sizeof handedOut), static_cast<ssize_t>(sizeof handedOut));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves that the signal ended the child; reaching the _exit after it would count as a normal
    // exit and fail here.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(handedOut, 3);
    // Gives the fixture a module again after the reset above. The number that follows must be 4,
    // one past the 3 the child reported.
    Open();
    EXPECT_EQ(dm->NextCounter(2), handedOut + 1);
}

// Adding a patient also starts the first session: the patient number and the account number both
// come out as 1, and the session row carries the fixture's `now`. The same patient and time are
// left in Program() as the rows to return to.
TEST_F(appcore_Program, NewPatientGetsNumbersAndAFirstSession) {
    const std::int32_t id = AddPatient("Miller", "Ann");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Program().RememberedPatientId, 1);
    EXPECT_EQ(dm->newclient_.FieldByName("accountno").AsString(), "1");
    EXPECT_EQ(dm->clientdata_.RecordCount(), 1);
    EXPECT_EQ(dm->clientdata_.FieldByName("clientidno").AsInteger(), id);
    EXPECT_TRUE(dm->clientdata_.FieldByName("MRFlag").AsBoolean());
    EXPECT_DOUBLE_EQ(dm->clientdata_.FieldByName("sessdate_asfloat").AsFloat(), now);
    EXPECT_DOUBLE_EQ(Program().RememberedSessionDate, now);
    EXPECT_EQ(AddPatient("Jones", "Bo"), 2);
    EXPECT_EQ(dm->clientdata_.RecordCount(), 1); // the detail shows the current patient's only
}

// Covers the lookups in both directions. RelationName and RelationDetailCode take four master
// pairs, with zeros for unused ones, and then the wanted detail type; RelationMasterCode goes back
// from a detail to its master. A miss gives an empty name or code 0 and does not throw, so callers
// have to test for these.
TEST_F(appcore_Program, ItemLookupsOnTheShippedTables) {
    EXPECT_EQ(dm->ItemName(itCircuit, 1), "KX2160");
    EXPECT_EQ(dm->ItemCodeByName(itLibraryName, "CorvaneKX2117"), 5);
    // Read after a lookup by name, so it also shows which index such a lookup leaves the table on.
    EXPECT_EQ(dm->tsitem_.IndexFieldNames(), "clientidno;lang_code;typeCode;itemcode");
    EXPECT_EQ(dm->ItemCodeByName(itLibraryName, "NoSuchLibrary"), 0);
    EXPECT_EQ(dm->ItemName(itModel, 999), "");
    // The library of a circuit and its circuit back (the detection's road).
    EXPECT_EQ(dm->RelationName(itCircuit, 5, 0, 0, 0, 0, 0, 0, itLibraryName), "CorvaneKX2117");
    EXPECT_EQ(dm->RelationMasterCode(itCircuit, itLibraryName, 5), 5);
    EXPECT_EQ(dm->RelationMasterCode(itTechnology, itCircuit, 5), 5);
    // The product text names the product of the library.
    EXPECT_EQ(dm->RelationName(itCircuit, 6, 0, 0, 0, 0, 0, 0, itProductNumber), "Product *1-");
    // Circuit 99 has 4 memories, which LoadMaxMemory turns into the highest index 3 in the next
    // test.
    EXPECT_EQ(dm->RelationDetailCode(itCircuit, 99, 0, 0, 0, 0, 0, 0, itMemories), 4);
    EXPECT_EQ(dm->RelationName(itCircuit, 12345, 0, 0, 0, 0, 0, 0, itLibraryName), "");
    EXPECT_EQ(dm->RelationDetailCode(itCircuit, 12345, 0, 0, 0, 0, 0, 0, itMemories), 0);
}

// LoadMaxMemory takes the circuit from the side's selection in Program() and stores the memory
// count less one in HighestMemoryIndex, since memories are numbered from 0.
TEST_F(appcore_Program, LoadMaxMemoryByCircuit) {
    struct Case {
        std::uint16_t circuit;
        std::int16_t highest;
    } cases[] = {{1, 3}, {2, 1}, {3, 2}, {7, 1}, {99, 3}, {4321, 3}, {555, 2}};
    // A memory count that is not a number counts as 3.
    dm->tsitem_.SetReadOnly(false);
    dm->tsitem_.Append();
    dm->tsitem_.FieldByName("clientidno").SetAsInteger(0);
    dm->tsitem_.FieldByName("lang_code").SetAsInteger(1);
    dm->tsitem_.FieldByName("TypeCode").SetAsInteger(itMemories);
    dm->tsitem_.FieldByName("ItemCode").SetAsInteger(9);
    // The count is read from the item's name and not from its code 9. "many" is no number, so
    // circuit 555 counts as having 3 memories and gets the highest index 2.
    dm->tsitem_.FieldByName("Name").SetAsString("many");
    dm->tsitem_.Post();
    AddRelation(*dm, {{itCircuit, 555}}, itMemories, 9);
    for (const Case& c : cases) {
        Program().Record.Selection[kSideRight][selCircuit] = c.circuit;
        dm->LoadMaxMemory(kSideRight);
        EXPECT_EQ(Program().HighestMemoryIndex[kSideRight], c.highest) << c.circuit;
    }
}

// A memory count whose highest index does not fit an int16 is an error, also at the ends of
// the int range.
TEST_F(appcore_Program, LoadMaxMemoryRefusesCountsOutsideTheIndexRange) {
    // The limit applies to the count less one: "32768" gives 32767 and "-32767" gives -32768, the
    // two ends of an int16, while "32769" and "-32768" lie one step outside. Taking one from
    // "-2147483648" would leave the range of an int, and "99999999999" does not fit an int to
    // begin with; both must end in the same range_error.
    struct Case {
        const char* count;
        bool fits;
        std::int16_t highest;
    } cases[] = {{"32768", true, 32767},   {"-32767", true, -32768},  {"32769", false, 0},
                 {"-32768", false, 0},     {"-2147483648", false, 0}, {"2147483647", false, 0},
                 {"99999999999", false, 0}};
    dm->tsitem_.SetReadOnly(false);
    std::uint16_t circuit = 600;
    for (const Case& c : cases) {
        // Each case gets a circuit of its own, from 601 up, which also serves as the item code, so
        // a lookup cannot find the row of an earlier case.
        ++circuit;
        dm->tsitem_.Append();
        dm->tsitem_.FieldByName("clientidno").SetAsInteger(0);
        dm->tsitem_.FieldByName("lang_code").SetAsInteger(1);
        dm->tsitem_.FieldByName("TypeCode").SetAsInteger(itMemories);
        dm->tsitem_.FieldByName("ItemCode").SetAsInteger(circuit);
        dm->tsitem_.FieldByName("Name").SetAsString(c.count);
        dm->tsitem_.Post();
        AddRelation(*dm, {{itCircuit, circuit}}, itMemories, circuit);
        Program().Record.Selection[kSideRight][selCircuit] = circuit;
        // No case yields 77, so the value shows both that a good count was stored and that a
        // refused one left the old index alone.
        Program().HighestMemoryIndex[kSideRight] = 77;
        if (c.fits) {
            EXPECT_NO_THROW(dm->LoadMaxMemory(kSideRight)) << c.count;
            EXPECT_EQ(Program().HighestMemoryIndex[kSideRight], c.highest) << c.count;
        } else {
            EXPECT_THROW(dm->LoadMaxMemory(kSideRight), std::range_error) << c.count;
            EXPECT_EQ(Program().HighestMemoryIndex[kSideRight], 77) << c.count;
        }
    }
}

// Selection elements are uint16, and model 70000 would wrap to 4464 if it were merely cast. The
// call has to throw before it stores anything: the model stays 2, and the circuit stays 0 although
// its code 5 would fit.
TEST_F(appcore_Program, CodesOutsideASelectionElementAreARangeError) {
    AddRelation(*dm, {{itModel, 70000}, {itTechnology, 5}, {itCircuit, 5}}, itProductNumber, 4242);
    SideSelection& sel = Program().Record.Selection[kSideLeft];
    sel[selTechnology] = 5;
    sel[selModel] = 2;
    EXPECT_THROW(dm->SelectByProductNumber(4242, kSideLeft), std::range_error);
    EXPECT_EQ(sel[selModel], 2);
    EXPECT_EQ(sel[selCircuit], 0);
}

// Covers fields whose text follows from other rows, here the name of a relation and the English
// text of a label.
TEST_F(appcore_Program, RelationAndTextDisplayNames) {
    // A relation is named by its detail item, or by its first master when it has no detail.
    AddRelation(*dm, {{itModel, 3}}, 0, 0);
    dataset::Dataset& rel = dm->tsitemrelation_;
    // Detail type 0 singles out the row just added, named after model 3. The next Locate finds a
    // row of the same model that has a colour as its detail and so bears the colour's name.
    ASSERT_TRUE(rel.Locate("MasterTypeCode1;MasterItemCode1;DetailTypeCode", {itModel, 3, 0}));
    EXPECT_EQ(rel.FieldByName("Name").AsString(), "RIC");
    ASSERT_TRUE(
        rel.Locate("MasterTypeCode1;MasterItemCode1;DetailTypeCode", {itModel, 3, itColour}));
    EXPECT_EQ(rel.FieldByName("Name").AsString(),
              dm->ItemName(itColour, rel.FieldByName("DetailItemCode").AsInteger()));
    ASSERT_TRUE(dm->label_.FindKey({1, 58}));
    EXPECT_EQ(dm->label_.FieldByName("English").AsString(),
              dm->label_.FieldByName("item").AsString());
}

// ModelByProductCode takes technology, circuit and product code and returns 0 for an unknown code,
// even the largest int. SelectByProductNumber instead reads the technology from the side's
// selection and writes the model and circuit back into it.
TEST_F(appcore_Program, ProductNumberLookups) {
    // Products of the Talvor library: a model, technology and circuit from the product number.
    const std::int32_t model = dm->ModelByProductCode(5, 5, 1);
    EXPECT_EQ(model, 5); // KX2117 ITC, product 1 of its library
    EXPECT_EQ(dm->ModelByProductCode(5, 5, 77), 0);
    EXPECT_EQ(dm->ModelByProductCode(5, 5, 2147483647), 0);

    SideSelection& sel = Program().Record.Selection[kSideLeft];
    // Has to be set before the call, because the product number is looked up within this
    // technology.
    sel[selTechnology] = 5;
    dm->SelectByProductNumber(102, kSideLeft); // number 102 of the technology: a KX2117 CIC
    EXPECT_EQ(sel[selModel], 6);
    EXPECT_EQ(sel[selCircuit], 5);
    dm->SelectByProductNumber(9999, kSideLeft); // unknown: nothing changes
    EXPECT_EQ(sel[selModel], 6);
    EXPECT_EQ(sel[selCircuit], 5);
}

// Both calls take a side and not a model: ModelHasDetail works from the model in that side's
// selection and ProductInfoValue from its circuit, so the selection comes first.
TEST_F(appcore_Program, ModelFeaturesAndProductInfo) {
    Program().Record.Selection[kSideLeft][selModel] = 3; // RIC: omni, directional, adaptive, rear
    EXPECT_TRUE(dm->ModelHasDetail(kSideLeft, 4));
    EXPECT_FALSE(dm->ModelHasDetail(kSideLeft, 2));
    // ProductInfoValue does not open its table. This check has to stand before OpenDataSet, as the
    // state error is raised only while the table is closed.
    EXPECT_THROW(dm->ProductInfoValue(kSideLeft, "SN_length"), dataset::StateError);
    dm->OpenDataSet(dm->tad_info_);
    Program().Record.Selection[kSideLeft][selCircuit] = 99;
    EXPECT_EQ(dm->ProductInfoValue(kSideLeft, "ComUnlockKey"), "90");
    // An unknown field name gives empty text and no error once the table is open.
    EXPECT_EQ(dm->ProductInfoValue(kSideLeft, "nothing"), "");
}

// Every road by which the fitting session turns an instrument into a side's selection finds a
// model, technology and circuit in the shipped tables.
TEST_F(appcore_Program, ShippedProductRangeServesEveryDetectionRoad) {
    // Device-support products: library name -> circuit -> technology -> model per product index
    // (each library has two products).
    for (const char* library : {"CorvaneKX2160", "CorvaneKX2112demo", "CorvaneKX2109demo3",
                                "CorvaneKX2117", "CorvaneKX2104Cfg"}) {
        SCOPED_TRACE(library);
        // The walk goes upwards from detail to master: the library's item code leads to its
        // circuit, and the circuit to its technology.
        const std::int32_t f = dm->ItemCodeByName(itLibraryName, library);
        const std::int32_t circuit = dm->RelationMasterCode(itCircuit, itLibraryName, f);
        const std::int32_t technology = dm->RelationMasterCode(itTechnology, itCircuit, circuit);
        // A step that finds nothing hands code 0 to the next one, so these assertions stop before
        // models are looked up under a zero key.
        ASSERT_NE(f, 0);
        ASSERT_NE(circuit, 0);
        ASSERT_NE(technology, 0);
        for (std::int32_t productId : {0, 1}) {
            const std::int32_t model = dm->ModelByProductCode(technology, circuit, productId);
            EXPECT_NE(model, 0) << "product " << productId;
            // The counselling page offers what detection selects.
            EXPECT_NE(dm->RelationDetailCode(itModel, model, 0, 0, 0, 0, 0, 0, itTechnology), 0);
        }
    }
    // A side in simulation takes the product that its circuit's product text names ("*n-"):
    // each library has two.
    for (int circuit : {1, 2, 3, 5, 6, 7, 8}) {
        const std::string text =
            dm->RelationName(itCircuit, circuit, 0, 0, 0, 0, 0, 0, itProductNumber);
        const std::size_t star = text.find('*');
        // This is the first dash of the text, so a product text with a dash ahead of its star
        // fails the check below.
        const std::size_t dash = text.find('-');
        ASSERT_TRUE(star != std::string::npos && dash > star) << "circuit " << circuit;
        // In "Product *1-" the star is at 8 and the dash at 10, so one character from position 9
        // is parsed and gives product 1.
        const int product = std::stoi(text.substr(star + 1, dash - star - 1));
        EXPECT_GE(product, 0) << "circuit " << circuit;
        EXPECT_LT(product, 2) << "circuit " << circuit;
        EXPECT_FALSE(dm->RelationName(itCircuit, circuit, 0, 0, 0, 0, 0, 0, itLibraryName).empty());
    }

    // Qel instruments report their product number: its technology, then model and circuit.
    for (std::int32_t productNumber : {100, 101}) {
        SCOPED_TRACE(productNumber);
        // Here the product number is the master and the technology its detail, the opposite
        // direction to the library walk above.
        const std::int32_t technology =
            dm->RelationDetailCode(itProductNumber, productNumber, 0, 0, 0, 0, 0, 0, itTechnology);
        ASSERT_EQ(technology, 4);
        SideSelection& sel = Program().Record.Selection[kSideRight];
        // Cleared on each pass so that the model and circuit found for product 100 cannot satisfy
        // the checks for 101.
        sel = {};
        sel[selTechnology] = static_cast<std::uint16_t>(technology);
        dm->SelectByProductNumber(productNumber, kSideRight);
        EXPECT_NE(sel[selModel], 0);
        EXPECT_EQ(sel[selCircuit], 4);
    }
    // SDK devices take a whole-number unlock code from the product information.
    dm->OpenDataSet(dm->tad_info_);
    Program().Record.Selection[kSideLeft][selCircuit] = 99;
    const std::string key = dm->ProductInfoValue(kSideLeft, "ComUnlockKey");
    int code = 0;
    // from_chars stops at the first character it cannot use, so ending at the end of the text
    // means nothing trails the number: "90" passes, "90x" would not.
    EXPECT_EQ(std::from_chars(key.data(), key.data() + key.size(), code).ptr,
              key.data() + key.size())
        << key;
}

// What the pages and the fitting session read of the other shipped tables.
TEST_F(appcore_Program, ShippedPicturesCurvesAndChoices) {
    dataset::Dataset& pictures = dm->tcds_;
    for (int graphic : {0, 1, 2, 3}) // counselling logo, splash and fitting window, patient, find
        EXPECT_TRUE(pictures.FindKey({0, graphic})) << "graphic " << graphic;

    // Transducer curves of the Qel models: the circuit's microphone, each model's receiver.
    dataset::Dataset& names = dm->tsmicrec_;
    dataset::Dataset& points = dm->tsmr_;
    // Returns the name of the curve filed under model, technology and circuit, or empty text when
    // there is none, and checks on the way that the curve has 65 points.
    auto curve = [&](int model, int technology, int circuit) {
        if (!names.FindKey({0, model, technology, circuit}))
            return std::string();
        const std::string name = names.FieldByName("micorrec").AsString();
        points.SetRange({name}, {name});
        EXPECT_EQ(points.RecordCount(), 65) << name;
        // The range sits on the shared dataset; left in place, it would hide the other curves from
        // later readers of the table.
        points.CancelRange();
        return name;
    };
    // The microphone is filed under 99 for both model and technology with the real circuit code,
    // while the receivers below use their own model and technology 4.
    const std::string mic = curve(99, 99, 4);
    EXPECT_FALSE(mic.empty());
    for (int model : {1, 4}) {
        // Makes sure that the model with technology 4 leads to a circuit before its receiver is
        // looked up. The receiver's name must then differ from the microphone's, so one curve
        // cannot stand in for both.
        ASSERT_NE(dm->RelationDetailCode(itModel, model, itTechnology, 4, 0, 0, 0, 0, itCircuit),
                  0);
        const std::string receiver = curve(model, 4, 4);
        EXPECT_FALSE(receiver.empty()) << "model " << model;
        EXPECT_NE(receiver, mic);
    }

    // The first entry of the model choice (by sort value) is the "no device" item 0.
    dataset::Dataset& items = dm->cln_item_;
    // `sortview` is the last index field and the range below fixes the four before it, so First
    // lands on the active model with the lowest sort value.
    items.SetIndexFieldNames("clientidno;lang_code;typeCode;inactiveflag;sortview");
    items.SetRange({0, 1, itModel, false}, {0, 1, itModel, false});
    items.First();
    EXPECT_EQ(items.FieldByName("ItemCode").AsInteger(), 0);
    items.CancelRange();
    EXPECT_EQ(dm->ItemCodeByName(itModel, dm->ItemName(itModel, 0)), 0);

    // The Quenta screens' noise-reduction settings (type 33, by item: attack, release, then knee
    // point and ratio of levels 1 to 3) lie within what the noise-reduction module accepts.
    struct Bounds {
        double low, high;
    } const bounds[] = {{2, 500}, {2, 125},   {20, 80}, {0.2, 1.0},
                        {20, 80}, {0.2, 1.0}, {20, 80}, {0.2, 1.0}};
    // Goes back from the sort order to the item code order, because FindKey matches its values to
    // the index fields in turn: client, language, type, item.
    dm->tsitem_.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    for (int item = 1; item <= 8; ++item) {
        ASSERT_TRUE(dm->tsitem_.FindKey({0, 1, itSortValue, item})) << item;
        // These settings are kept as numbers in the sort column and not as names. Item 1 is
        // checked against bounds[0], 2 to 500, and item 8 against bounds[7], 0.2 to 1.0.
        const double v = dm->tsitem_.FieldByName("SortView").AsFloat();
        EXPECT_GE(v, bounds[item - 1].low) << item;
        EXPECT_LE(v, bounds[item - 1].high) << item;
    }

    // Every "autofit to" item but the prescription itself shifts the targets.
    dataset::Dataset& shifts = dm->fwtargmod_;
    // Each item needs exactly three rows under its key; a range with equal ends counts them.
    for (int item : {2, 3}) {
        shifts.SetRange({0, 60, item, -11}, {0, 60, item, -11});
        EXPECT_EQ(shifts.RecordCount(), 3) << "autofit-to item " << item;
        shifts.CancelRange();
    }
}

// The new device order form fills each option group from the relations under a chain that
// starts at the side's model: every device the counselling page offers has its options.
TEST_F(appcore_Program, ShippedOrderFormOptionsForEveryDevice) {
    dataset::Dataset& rel = dm->tsitemrelation_;
    // Counts the active options of one detail type under a chain of masters.
    auto options = [&](std::vector<std::pair<int, int>> chain, int detailType) {
        rel.SetIndexFieldNames(
            "clientidno;Mastertypecode1;Masteritemcode1;Mastertypecode2;masteritemcode2;"
            "MasterTypecode3;MasterItemCode3;MasterTypeCode4;MasterItemCode4;DetailTypeCode;"
            "InactiveFlag;sortview");
        // The padding makes the match exact: a chain of just a model finds rows whose other three
        // masters are zero, and not those filed under a model with a technology and circuit.
        chain.resize(4, {0, 0});
        // Eleven values for an index of twelve fields: `sortview` is left open, so rows with
        // different sort values all fall in the range.
        const std::vector<dataset::Value> key{0,
                                              chain[0].first,
                                              chain[0].second,
                                              chain[1].first,
                                              chain[1].second,
                                              chain[2].first,
                                              chain[2].second,
                                              chain[3].first,
                                              chain[3].second,
                                              detailType,
                                              false};
        rel.SetRange(key, key);
        const int n = rel.RecordCount();
        rel.CancelRange();
        return n;
    };
    // Counts the combinations really checked. Without it the test would also pass if the inner
    // loop skipped them all.
    int devices = 0;
    for (int model = 1; model <= 7; ++model) {
        SCOPED_TRACE("model " + std::to_string(model));
        // These groups hang on the model alone, so they are asked for once per model, before any
        // technology or circuit is tried.
        for (int detail : {6, 15, 20, 21})
            EXPECT_GT(options({{itModel, model}}, detail), 0) << "detail " << detail;
        for (int technology = 1; technology <= 7; ++technology)
            for (int circuit : {1, 2, 3, 4, 5, 6, 7, 8, 99}) {
                // Tries 7 technologies by 9 circuits, 63 pairs for a model. A pair without a
                // product number is not a device on offer and is skipped, not failed.
                if (!options({{itModel, model}, {itTechnology, technology}, {itCircuit, circuit}},
                             itProductNumber))
                    continue;
                ++devices;
                for (int detail : {7, 23, 5})
                    EXPECT_GT(
                        options(
                            {{itModel, model}, {itTechnology, technology}, {itCircuit, circuit}},
                            detail),
                        0)
                        << "technology " << technology << ", circuit " << circuit << ", detail "
                        << detail;
            }
    }
    EXPECT_GT(devices, 10);
    // This chain starts at type 7, one of the details checked above, and has no model in it: what
    // is offered under type 8 depends on the venting chosen.
    for (int venting = 1; venting <= 3; ++venting)
        EXPECT_GT(options({{7, venting}}, 8), 0) << "venting " << venting;
}

// ReadReferenceSettings returns nothing to check; its results are read from Program().
TEST_F(appcore_Program, ReferenceSettings) {
    dm->ReadReferenceSettings();
    const ProgramState& s = Program();
    EXPECT_EQ(s.ApplicationTitle, "Corvane Demo Fitting System");
    EXPECT_EQ(s.DeviceMatchCode, 17);
    // The palette starts out all white, so another colour shows that it was really read.
    EXPECT_NE(s.Palette[0], kWhite);
    // The side colours are copies of palette entries: index 1, the right side, takes entry 2.
    EXPECT_EQ(s.SideMainColour[1], s.Palette[2]);
    // Switches count from 1 and the array from 0, so switch 18 is at index 17; it is the only one
    // of the 19 expected to be off.
    for (int k = 1; k <= kFeatureSwitchCount; ++k)
        EXPECT_EQ(s.FeatureSwitches[k - 1], k != 18) << k; // 999 shipped, 18 not
}

// Starts each test with one patient and one repair order that is already numbered, with unsaved
// edits flagged.
class appcore_WorkOrder : public appcore_Program {
protected:
    void SetUp() override {
        appcore_Program::SetUp();
        AddPatient("Miller", "Ann");
        // Comes before the append because the order takes its type from the page shown when it is
        // inserted.
        Program().PageState = pageRepair;
        dm->tworkorder_.Append(); // numbered by the after-insert event
        // The order setters need this flag; without it they would return and leave the order
        // unchanged.
        Program().Dirty = true;
    }
};

// The insert event completes the order by itself: it numbers and fills the row and posts it, which
// is why the table is back in Browse without a Post in the test. The item and change tables are
// also narrowed by a range at that point.
TEST_F(appcore_WorkOrder, InsertedOrderIsNumberedAndFilled) {
    EXPECT_EQ(Program().CurrentWorkOrderNumber, "1");
    dataset::Dataset& wo = dm->tworkorder_;
    EXPECT_EQ(wo.GetState(), dataset::State::Browse);
    EXPECT_EQ(wo.FieldByName("WORKORDERNO").AsString(), "1");
    EXPECT_EQ(wo.FieldByName("USERAUT").AsInteger(), 1);
    EXPECT_EQ(wo.FieldByName("WOTYPE").AsInteger(), pageRepair);
    EXPECT_DOUBLE_EQ(wo.FieldByName("ORDERDATE").AsDateTime(), dataset::EncodeDate(2026, 12, 26));
    EXPECT_TRUE(dm->twoitem_.HasRange());
    EXPECT_TRUE(dm->twochange_.HasRange());
}

TEST_F(appcore_WorkOrder, ChoicesAndItems) {
    // With nothing chosen yet the answer depends on the type: 1 and 51 give 0, while 2 gives -1.
    EXPECT_EQ(dm->WorkOrderChoice(1, 0), 0);
    EXPECT_EQ(dm->WorkOrderChoice(51, 0), 0);
    EXPECT_EQ(dm->WorkOrderChoice(2, 0), -1);
    dm->SetWorkOrderChoice(14, 2, 1);
    dm->SetWorkOrderChoice(14, 3, 1); // one row per order, side and type
    // The second call replaced item 2 with item 3 on side 1; side 0 has no row of its own and
    // still gives -1.
    EXPECT_EQ(dm->WorkOrderChoice(14, 1), 3);
    EXPECT_EQ(dm->WorkOrderChoice(14, 0), -1);
    dm->SetWorkOrderItem(26, 1, 2);
    dm->SetWorkOrderItem(26, 2, 2);
    dm->SetWorkOrderItem(26, 2, 2);
    // One row for the choice of type 14 and two for items 1 and 2 of type 26. Unlike a choice, a
    // second item is added beside the first, but repeating the same item adds nothing.
    EXPECT_EQ(dm->twoitem_.RecordCount(), 3);
    Program().Dirty = false; // setters do nothing without unsaved edits
    dm->SetWorkOrderChoice(14, 1, 1);
    EXPECT_EQ(dm->WorkOrderChoice(14, 1), 3);
    dm->twoitem_.Close();
    // With the item table closed, type 2 gives 0, where it gave -1 on the open table.
    EXPECT_EQ(dm->WorkOrderChoice(2, 0), 0);
}

// Ticking a side in the check list adds an order item of type 54 for it, and clearing the tick
// removes that item. The callbacks record what the module tells the page meanwhile.
TEST_F(appcore_WorkOrder, CheckListTicksBecomeOrderItems) {
    std::vector<std::string> changed;
    dm->RepairSideChanged = [&](const std::string& f) { changed.push_back(f); };
    dataset::Dataset& list = dm->repairitem_;
    list.Append();
    list.FieldByName("name").SetAsString("Dead");
    list.FieldByName("itemcode").SetAsInteger(1);
    list.FieldByName("sortview").SetAsFloat(1);
    list.FieldByName("R").SetAsBoolean(true);
    list.FieldByName("L").SetAsBoolean(true);
    list.Post();
    // One call per ticked field, in the order the fields were set.
    EXPECT_EQ(changed, (std::vector<std::string>{"R", "L"}));
    dataset::Dataset& items = dm->twoitem_;
    ASSERT_EQ(items.RecordCount(), 2);
    // In order items side 0 belongs to the R tick and side 1 to L, as clearing L below leaves the
    // row of side 0. This is the reverse of kSideLeft and kSideRight, so those constants do not
    // fit here.
    EXPECT_TRUE(items.Locate("side;typecode;itemcode", {0, 54, 1}));
    EXPECT_TRUE(items.Locate("side;typecode;itemcode", {1, 54, 1}));

    std::vector<bool> enabled;
    dm->EnableControls = [&](bool e) { enabled.push_back(e); };
    dm->ClearSideChecks(list, "L");
    // The controls are switched off once before the ticks are cleared and on again once
    // afterwards, not for each row.
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
    ASSERT_EQ(items.RecordCount(), 1);
    EXPECT_TRUE(items.Locate("side;typecode;itemcode", {0, 54, 1}));
    EXPECT_TRUE(list.FieldByName("R").AsBoolean());
    EXPECT_FALSE(list.FieldByName("L").AsBoolean());

    Program().Busy = true; // the program filling the list changes no order item
    dm->ClearSideChecks(list, "R");
    EXPECT_EQ(items.RecordCount(), 1);
}

// A table whose file is gone must raise a FileError and not open as an empty table.
TEST_F(appcore_Program, MissingFileFailsToOpen) {
    std::filesystem::remove(Program().ProgramFolder + "Data/tsmr_.cds");
    dataset::Dataset& t = dm->tsmr_;
    EXPECT_THROW(dm->OpenDataSet(t), dataset::FileError);
}

} // namespace
} // namespace corvane
