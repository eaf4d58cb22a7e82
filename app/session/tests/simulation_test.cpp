// Sides without hardware: the product of each side's circuit created through the core's
// catalog from the registered product libraries, the Qel responses for the linked Sonnik
// library's simulation type, the SDK side's memory count; and the side preparation before a
// screen is shown. No box and no programmer take part.
#include "access_rig.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Sonnik/sonnik.h"
#include "com/bstr.h"
#include "product_readback.h"
#include "session.h"
#include "simulation.h"
#include "testsupport/product_access.h"

namespace corvane::access_test {
namespace {

// The prediction of SDK sides, as calls "Name(side)".
class RecordingPrediction final : public PredictionFacade {
public:
    std::vector<std::string> Calls;
    void PredictInsitu(int s) override { Record("PredictInsitu", s); }
    void ApplyOpenVentToInsitu(int s) override { Record("ApplyOpenVentToInsitu", s); }
    void PredictFitting(int s) override { Record("PredictFitting", s); }
    void PredictionToParameters(int s) override { Record("PredictionToParameters", s); }
    void ParametersToPrediction(int s) override { Record("ParametersToPrediction", s); }
    void Free(int s) override { Record("Free", s); }

private:
    void Record(const char* name, int side) {
        Calls.push_back(std::string(name) + "(" + std::to_string(side) + ")");
    }
};

std::string NameOf(ILibrary* library) {
    com::Bstr name;
    if (!library || FAILED(library->get_Name(name.put())))
        return {};
    return name.Utf8();
}

std::string NameOf(IProduct* product) {
    com::Bstr name;
    if (!product || FAILED(product->get_Name(name.put())))
        return {};
    return name.Utf8();
}

LONG IntValue(IProduct* product, LONG index) {
    ComPtr<IParameters> params;
    EXPECT_EQ(product->get_IntParameters(params.put()), S_OK);
    com::Variant key(index);
    ComPtr<IParameter> p;
    LONG v = -1;
    if (params && SUCCEEDED(params->get_Item(&key, p.put())) && p)
        p->get_Value(&v);
    return v;
}

class SimulationRig : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        NewSession();
    }
    // A session of its own with a recording prediction: its core reads the catalog once.
    void NewSession() {
        session_.reset();
        session_.emplace(Program());
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        session_->SetDialogs(std::move(dialogs));
        session_->PumpMessagesHook = [] {};
        session_->SetSonnikFunctions(sonnik_.Wrap());
        auto prediction = std::make_unique<RecordingPrediction>();
        prediction_ = prediction.get();
        session_->SetPrediction(std::move(prediction));
    }
    void TearDown() override {
        Sonnik_Close();
        ProductRig::TearDown();
    }

    // The side's model, technology and circuit as the counselling page selects them.
    void Choose(int side, int circuit, std::uint16_t model = 0) {
        const std::int32_t technology = dm_->RelationMasterCode(itTechnology, itCircuit, circuit);
        if (model == 0)
            model = static_cast<std::uint16_t>(
                std::max(dm_->ModelByProductCode(technology, circuit, 0), 1));
        SideSelection& sel = State().Record.Selection[side];
        sel[selModel] = model;
        sel[selTechnology] = static_cast<std::uint16_t>(technology);
        sel[selCircuit] = static_cast<std::uint16_t>(circuit);
    }
    // The reference data of a circuit: the detail of a type becomes another item (kNoItem: one
    // without a name).
    static constexpr std::int32_t kNoItem = 999;
    void SetRelation(int circuit, std::int32_t detailType, std::int32_t detailItem) {
        dataset::Dataset& rel = dm_->tsitemrelation_;
        rel.SetReadOnly(false);
        rel.SetIndexFieldNames("clientidno;Mastertypecode1;Masteritemcode1;Mastertypecode2;"
                               "masteritemcode2;MasterTypecode3;MasterItemCode3;"
                               "MasterTypeCode4;MasterItemCode4;DetailTypeCode");
        ASSERT_TRUE(rel.FindKey({0, itCircuit, circuit, 0, 0, 0, 0, 0, 0, detailType}))
            << "circuit " << circuit << " detail type " << detailType;
        rel.Edit();
        rel.FieldByName("DetailItemCode").SetAsInteger(detailItem);
        rel.Post();
    }
    // The name of product n of a library, from a catalog of the test's own.
    std::string ProductNameFromCatalog(const char* library, LONG n) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        const ComPtr<ILibrary2> lib = products_test::FromCatalog(core.get(), library);
        return lib ? NameOf(products_test::ProductAt(lib.get(), n).get()) : std::string();
    }
    std::vector<std::string> Texts() const { return dialogs_->Texts(); }

    RecordingPrediction* prediction_ = nullptr;
};

TEST(corvane_simulation_ProductText, ProductNumberBetweenStarAndDash) {
    struct Case {
        const char* text;
        int number;
    };
    for (const Case& c : std::vector<Case>{
             {"ab*12-xyz", 12},
             {"12-xyz", 12},
             {"Product *1-", 1},
             {"no digits-here", 0},
             {"no digits", 0},
             {"*7", 7},           // no dash: to the end
             {"x-y*5-z", 5},      // the dash that ends the number comes after the star
             {"* 3 -", 3},        // spaces around the number
             {"*-", 0},           // nothing between
             {"*1a-", 0},         // not a whole number
             {"*99999999999-", 0} // does not fit
         }) {
        EXPECT_EQ(ProductNumberFromText(c.text), c.number) << '"' << c.text << '"';
    }
}

TEST_F(SimulationRig, ProductSidesTakeTheirCircuitsProductWithoutAProgrammer) {
    struct Case {
        int circuit;
        const char* library;
        LONG product;
        std::int16_t highest;
    };
    // From the shipped reference data: library, "Product *n-" and the memory count.
    const std::vector<Case> cases{{1, "CorvaneKX2160", 0, 3},
                                  {2, "CorvaneKX2112demo", 0, 1},
                                  {6, "CorvaneKX2117", 1, 3},
                                  {7, "CorvaneKX2104Cfg", 0, 1},
                                  {8, "CorvaneKX2104Cfg", 1, 1}};
    ASSERT_NE(ProductNameFromCatalog("CorvaneKX2104Cfg", 0),
              ProductNameFromCatalog("CorvaneKX2104Cfg", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.circuit);
        State().WorkingParameters = {};
        State().HighestMemoryIndex = {-1, -1};
        Choose(kSideRight, c.circuit);
        State().Record.Selection[kSideLeft] = {}; // no device chosen: left alone
        Session().DoSimStuff();
        const SideDeviceState& right = Session().Side(kSideRight);
        EXPECT_EQ(NameOf(right.Library.get()), c.library);
        ASSERT_TRUE(right.Product);
        EXPECT_EQ(NameOf(right.Product.get()), ProductNameFromCatalog(c.library, c.product));
        EXPECT_EQ(State().HighestMemoryIndex[kSideRight], c.highest);
        EXPECT_EQ(State().WorkingParameters[kSideRight][0][kHighestActiveSlot], c.highest);
        EXPECT_FALSE(Session().Side(kSideLeft).Product);
        EXPECT_EQ(State().HighestMemoryIndex[kSideLeft], -1);
    }
    EXPECT_TRUE(Texts().empty());
    EXPECT_FALSE(Session().Devices().BrovikProgrammer);
    EXPECT_FALSE(Session().Devices().ProgrammerOpen);
    EXPECT_TRUE(prediction_->Calls.empty());
}

TEST_F(SimulationRig, DetectedSideIsLeftAloneAndAnSdkSideOnlyGetsItsMemoryIndex) {
    // The left side holds a detected product of another circuit than its selection.
    const ComPtr<IProduct2> detected = session_test::NewKx2160(New<ICore>("Brovik.Core2").get());
    ASSERT_TRUE(detected);
    Choose(kSideLeft, 7);
    State().DeviceKind[kSideLeft] = dkBrovik;
    Session().Side(kSideLeft).Product = detected;
    State().HighestMemoryIndex[kSideLeft] = 3;
    Choose(kSideRight, kSdkCircuit);
    Session().DoSimStuff();
    EXPECT_EQ(Session().Side(kSideLeft).Product.get(), detected.get());
    EXPECT_FALSE(Session().Side(kSideLeft).Library);
    EXPECT_EQ(State().HighestMemoryIndex[kSideLeft], 3);
    EXPECT_EQ(State().WorkingParameters[kSideLeft][0][kHighestActiveSlot], 0);
    // Memory count "4" of circuit 99; nothing is created and nothing predicted.
    EXPECT_FALSE(Session().Side(kSideRight).Library);
    EXPECT_FALSE(Session().Side(kSideRight).Product);
    EXPECT_EQ(State().HighestMemoryIndex[kSideRight], 3);
    EXPECT_EQ(State().WorkingParameters[kSideRight][0][kHighestActiveSlot], 3);
    EXPECT_TRUE(prediction_->Calls.empty());
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SimulationRig, MemoryCountGivesTheHighestMemoryIndexAndAnEmptySlot223) {
    // Here item 3 of the memory counts is no number and item 1 more memories than there are.
    dataset::Dataset& items = dm_->tsitem_;
    items.SetReadOnly(false);
    items.SetIndexFieldNames("clientidno;lang_code;typecode;itemcode");
    for (const auto& [item, name] : {std::pair{3, "many"}, std::pair{1, "9"}}) {
        ASSERT_TRUE(items.FindKey({0, State().LanguageCode, itMemories, item}));
        items.Edit();
        items.FieldByName("name").SetAsString(name);
        items.Post();
    }
    struct Case {
        std::int32_t countItem; // 0: no memory count for the circuit
        std::int32_t slotBefore;
        std::int16_t highest;
        std::int32_t slotAfter;
        bool blank;
    };
    const std::vector<Case> cases{{2, 0, 1, 1, false}, {2, 3, 1, 3, false}, {4, 0, 3, 3, false},
                                  {3, 0, 2, 2, false}, {1, 0, 3, 3, false}, {0, 0, 3, 3, true},
                                  {0, 2, 3, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "count item " << c.countItem << ", slot " << c.slotBefore);
        dialogs_->Dialogs.clear();
        ASSERT_NO_FATAL_FAILURE(
            SetRelation(kSdkCircuit, itMemories, c.countItem ? c.countItem : kNoItem));
        Choose(kSideLeft, kSdkCircuit);
        State().WorkingParameters[kSideLeft][0][kHighestActiveSlot] = c.slotBefore;
        Session().DoSimStuff();
        EXPECT_EQ(State().HighestMemoryIndex[kSideLeft], c.highest);
        EXPECT_EQ(State().WorkingParameters[kSideLeft][0][kHighestActiveSlot], c.slotAfter);
        if (c.blank) {
            ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
            EXPECT_EQ(dialogs_->Dialogs[0].text, "maxmem is blank in doSimStuff!?!");
            EXPECT_EQ(dialogs_->Dialogs[0].type, mtInformation);
            EXPECT_EQ(dialogs_->Dialogs[0].buttons, mbSetOK);
        } else {
            EXPECT_TRUE(Texts().empty());
        }
    }
}

TEST_F(SimulationRig, BlankReferenceTextsAreReportedAndTheSideGoesOn) {
    struct Case {
        int circuit;
        std::vector<std::int32_t> blankDetails;
        std::vector<std::string> messages; // in the order shown
        // The product then created (-1: none) and the highest memory index.
        LONG product;
        std::int16_t highest;
    };
    const std::string noLibrary = "vrl_lib_ is blank in doSimStuff!?!";
    const std::string noProduct = "vrl_prod is blank in doSimStuff!?!";
    const std::vector<Case> cases{
        {7, {itLibraryName}, {noLibrary}, -1, 1},
        {8, {itProductNumber}, {noProduct}, 0, 1},
        {2, {itLibraryName, itProductNumber}, {noLibrary, noProduct}, -1, 1},
        {kSonnikCircuit, {itLibraryName}, {"required file not found in doSimStuff"}, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.circuit);
        dialogs_->Dialogs.clear();
        for (std::int32_t detail : c.blankDetails)
            ASSERT_NO_FATAL_FAILURE(SetRelation(c.circuit, detail, kNoItem));
        Choose(kSideLeft, c.circuit, c.circuit == kSonnikCircuit ? 1 : 0);
        State().HighestMemoryIndex[kSideLeft] = -1;
        // What an earlier selection left on the side goes.
        Session().Side(kSideLeft).Product =
            session_test::NewKx2160(New<ICore>("Brovik.Core2").get());
        Session().DoSimStuff();
        EXPECT_EQ(Texts(), c.messages);
        for (const auto& shown : dialogs_->Dialogs) {
            EXPECT_EQ(shown.type, mtInformation);
            EXPECT_EQ(shown.buttons, mbSetOK);
        }
        const SideDeviceState& left = Session().Side(kSideLeft);
        if (c.product < 0) {
            EXPECT_FALSE(left.Product);
        } else {
            ASSERT_TRUE(left.Product);
            EXPECT_EQ(NameOf(left.Product.get()),
                      ProductNameFromCatalog("CorvaneKX2104Cfg", c.product));
        }
        EXPECT_EQ(State().HighestMemoryIndex[kSideLeft], c.highest);
    }
}

TEST_F(SimulationRig, AnUnknownLibraryOrProductIsReportedAndTheOtherSideIsStillPrepared) {
    struct Case {
        const char* what;
        std::function<void()> breakLeft; // makes the left side's circuit 8 fail
        std::function<std::string()> coreText;
    };
    const std::vector<Case> cases{
        {"product 3 of a library of two",
         [this] { SetRelation(8, itProductNumber, 103); }, // "Product *3-"
         [this] {
             ComPtr<ICore> core = New<ICore>("Brovik.Core2");
             const ComPtr<ILibrary2> lib =
                 products_test::FromCatalog(core.get(), "CorvaneKX2104Cfg");
             ComPtr<IProducts> products;
             EXPECT_EQ(lib->get_Products(products.put()), S_OK);
             com::Variant key(LONG{3});
             ComPtr<IProduct> product;
             EXPECT_TRUE(FAILED(products->get_Item(&key, product.put())));
             return com::TakeErrorDescription();
         }},
        {"library not installed",
         [this] {
             const auto r =
                 RegsvrInStore({"/u", testsupport::BinDir() + "/libCorvaneKX2104Cfg.so"});
             ASSERT_EQ(r.exit, 0) << r.err;
         },
         [this] {
             // What the core says of the name, asked by the test itself.
             ComPtr<ICore> core = New<ICore>("Brovik.Core2");
             ComPtr<ICatalog> catalog;
             EXPECT_EQ(core->get_Libraries(catalog.put()), S_OK);
             com::Variant key("CorvaneKX2104Cfg");
             ComPtr<ICatalogEntry> entry;
             EXPECT_TRUE(FAILED(catalog->get_Item(&key, entry.put())));
             return com::TakeErrorDescription();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewSession();
        State().WorkingParameters = {};
        State().HighestMemoryIndex = {-1, -1};
        ASSERT_NO_FATAL_FAILURE(c.breakLeft());
        const std::string text = c.coreText();
        ASSERT_FALSE(text.empty());
        Choose(kSideLeft, 8);
        Choose(kSideRight, 1);
        Session().Side(kSideLeft).Product =
            session_test::NewKx2160(New<ICore>("Brovik.Core2").get());
        Session().DoSimStuff();
        ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
        EXPECT_EQ(dialogs_->Dialogs[0].text, text);
        EXPECT_EQ(dialogs_->Dialogs[0].type, mtError);
        EXPECT_FALSE(Session().Side(kSideLeft).Product);
        EXPECT_EQ(State().HighestMemoryIndex[kSideLeft], -1);
        // The right side goes on as if nothing had happened.
        ASSERT_TRUE(Session().Side(kSideRight).Product);
        EXPECT_EQ(NameOf(Session().Side(kSideRight).Product.get()),
                  ProductNameFromCatalog("CorvaneKX2160", 0));
        EXPECT_EQ(State().HighestMemoryIndex[kSideRight], 3);
        EXPECT_EQ(State().WorkingParameters[kSideRight][0][kHighestActiveSlot], 3);
    }
}

TEST_F(SimulationRig, QelSideGetsItsTransducerResponsesAndItsBlockGoesToTheSimulation) {
    Session().SetSonnikFunctions(sonnik_.Wrap(LinkedSonnik()));
    Choose(kSideLeft, kSonnikCircuit, 1);
    Session().Side(kSideLeft).SonnikInterfaceType = 0; // the type of an instrument given up
    Session().Side(kSideLeft).Product = session_test::NewKx2160(New<ICore>("Brovik.Core2").get());
    Session().DoSimStuff();
    EXPECT_TRUE(Texts().empty());
    const SideDeviceState& left = Session().Side(kSideLeft);
    EXPECT_FALSE(left.Product);
    EXPECT_EQ(left.SonnikInterfaceType, kSonnikSimulation);
    // Points of the shipped curves MIC04 (the circuit's microphone) and REC01 (model 1).
    EXPECT_FLOAT_EQ(left.MicResponse.element[2], 0.002f);
    EXPECT_FLOAT_EQ(left.ReceiverResponse.element[0], 100.0f);
    EXPECT_FLOAT_EQ(left.ReceiverResponse.element[1], 99.8f);
    EXPECT_EQ(State().HighestMemoryIndex[kSideLeft], 3);

    // The selection the session was saved with: its settings go to the library.
    State().SnapshotSelection = State().Record.Selection;
    State().WorkingParameters[kSideLeft][0][0] = 1;
    State().WorkingParameters[kSideLeft][0][1] = 4; // matrix gain
    State().SnapshotParameters = State().WorkingParameters;
    sonnik_.Clear();
    Session().PrepareSideParameters(kSideLeft);
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(sonnik_.Of({"Load", "Read", "Detect"}).empty());
    const std::vector<std::string> types = sonnik_.Of({"SetInterfaceType"});
    ASSERT_FALSE(types.empty());
    for (const std::string& t : types)
        EXPECT_EQ(t, "SetInterfaceType(2)");
    ASSERT_EQ(Sonnik_Set_interface_type(kSonnikSimulation), 0);
    ASSERT_EQ(Sonnik_Set_RL_channel(kSideLeft), 0);
    Sonnik_Params held{};
    ASSERT_EQ(Sonnik_Get_params(SONNIK_DLL_VERSION, &held), 0);
    EXPECT_EQ(held.matrix_gain[0], 4);
    EXPECT_EQ(held.input_mux[0], 1);
}

TEST_F(SimulationRig, ProductSidesArePreparedFromTheirSelection) {
    Choose(kSideLeft, 1);  // KX2160
    Choose(kSideRight, 7); // KX2104Cfg, memories A and B
    // The fit button after the circuits were chosen: the selection is taken, the settings
    // of the other circuits are gone.
    State().SnapshotSelection = State().Record.Selection;
    State().SnapshotParameters = {};
    Session().DoSimStuff();
    ASSERT_TRUE(Texts().empty());
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        const int last = State().HighestMemoryIndex[side];
        IProduct2* product = Session().Side(side).Product.get();
        ASSERT_TRUE(product);
        for (int m = 0; m <= last; ++m)
            State().WorkingParameters[side][m][2] = 77;
        ASSERT_FALSE(SideSelectionUnchanged(side));

        // Changed selection: every memory in use from the product's defaults.
        Session().PrepareSideParameters(side);
        ComPtr<IParameters> params;
        ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
        LONG count = 0;
        ASSERT_EQ(params->get_Count(&count), S_OK);
        ASSERT_GT(count, 2);
        for (LONG i = 0; i < std::min<LONG>(count, 120); ++i) {
            com::Variant key(i);
            ComPtr<IParameter> p;
            ASSERT_EQ(params->get_Item(&key, p.put()), S_OK);
            LONG def = 0;
            ASSERT_EQ(p.As<IParameter2>()->get_DefaultValue(&def), S_OK);
            for (int m = 0; m <= last; ++m)
                ASSERT_EQ(State().WorkingParameters[side][m][i], def)
                    << "memory " << m << " parameter " << i;
        }
        EXPECT_EQ(State().SnapshotParameters[side], State().WorkingParameters[side]);
        ASSERT_TRUE(SideSelectionUnchanged(side));

        // Unchanged selection: memory A's settings go into the product, nothing is reset.
        ComPtr<IParameter> p2;
        com::Variant key2(LONG{2});
        ASSERT_EQ(params->get_Item(&key2, p2.put()), S_OK);
        LONG lo = 0, hi = 0, def = 0;
        ASSERT_EQ(p2->get_Min(&lo), S_OK);
        ASSERT_EQ(p2->get_Max(&hi), S_OK);
        ASSERT_EQ(p2.As<IParameter2>()->get_DefaultValue(&def), S_OK);
        ASSERT_LT(lo, hi);
        const LONG edited = def == hi ? lo : hi;
        State().WorkingParameters[side][0][2] = edited;
        State().WorkingParameters[side][1][2] = 77;
        Session().PrepareSideParameters(side);
        EXPECT_EQ(IntValue(product, 2), edited);
        EXPECT_EQ(State().WorkingParameters[side][1][2], 77);

        // With a device: the product is read into memory A.
        State().DeviceKind[side] = dkBrovik;
        ASSERT_EQ(p2->put_Value(def), S_OK);
        Session().PrepareSideParameters(side);
        EXPECT_EQ(State().WorkingParameters[side][0][2], def);
        State().DeviceKind[side] = dkNone;
    }
    EXPECT_TRUE(Texts().empty());
}

TEST_F(SimulationRig, SdkSideIsPreparedOnThePrediction) {
    Choose(kSideRight, kSdkCircuit);
    // The product an earlier selection of the side left: no product of this side any more.
    Session().Side(kSideRight).Product = session_test::NewKx2160(New<ICore>("Brovik.Core2").get());
    Session().DoSimStuff();
    EXPECT_FALSE(Session().Side(kSideRight).Product);
    ASSERT_EQ(State().HighestMemoryIndex[kSideRight], 3);
    State().SnapshotSelection = State().Record.Selection;
    State().SnapshotParameters = {};

    // Changed selection: every memory from the prediction.
    Session().PrepareSideParameters(kSideRight);
    EXPECT_EQ(prediction_->Calls,
              (std::vector<std::string>{"PredictInsitu(1)", "ApplyOpenVentToInsitu(1)",
                                        "PredictFitting(1)", "PredictionToParameters(1)",
                                        "PredictionToParameters(1)", "PredictionToParameters(1)",
                                        "PredictionToParameters(1)"}));
    EXPECT_EQ(State().SnapshotParameters[kSideRight], State().WorkingParameters[kSideRight]);

    // Unchanged: the stored settings back into the prediction; the limits of the gain
    // targets prepare the side the same way.
    State().SnapshotParameters[kSideRight][0][3] = 1;
    prediction_->Calls.clear();
    Session().Targets().ApplyTargetLimits(kSideRight);
    EXPECT_EQ(prediction_->Calls,
              (std::vector<std::string>{"PredictFitting(1)", "ParametersToPrediction(1)"}));

    // With a device nothing of the prediction is touched here.
    State().DeviceKind[kSideRight] = dkMarlix;
    prediction_->Calls.clear();
    Session().PrepareSideParameters(kSideRight);
    EXPECT_TRUE(prediction_->Calls.empty());
    EXPECT_TRUE(Texts().empty());
}

} // namespace
} // namespace corvane::access_test
