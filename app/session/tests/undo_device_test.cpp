// The undo history end to end. A product side: a virtual KX2160 (a KM7049) on the virtual USB
// box, read through VrlUSB into the session's product of the real KX2160 library; every undo
// puts the restored values into the product, the live write puts them into the chip's
// registers and the burn into its memory, where a fresh product of the test's own finds them.
// A Pelagon side: the virtual Pelagon device of the SDK access rig and the built prediction
// library in the program folder; an undo gives the side's prediction back from the slots.
// On the virtual clock.
#include "access_rig.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "brovik_product.h"
#include "fixture.h"
#include "kx2160_chip.h"
#include "prediction.h"
#include "product_readback.h"
#include "sdk_rig.h"

namespace corvane::access_test {
namespace {

using simcontrollers::VirtualKM7049;

constexpr int kLeft = kSideLeft;
constexpr int kMemory = 1; // memory B
constexpr LONG kBurnedLth3 = 9;

// Positions in the KX2160's internal parameters: LTH3 runs 0-20, AGCO 0-15, CR1 0-21.
constexpr LONG kLth3 = 2;
constexpr LONG kAgco = 4;
constexpr LONG kCr1 = 13;
constexpr LONG kEdited[] = {kLth3, kAgco, kCr1};

// The values of the edited parameters, in the order of kEdited.
using Values = std::array<LONG, 3>;
// The register pages a state occupies, by page number.
using Registers = session_test::RegisterPages;

class corvane_UndoProduct : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        chip_.emplace(session_test::Kx2160Config(111));
        session_test::CalibrateKx2160(*chip_);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_NO_FATAL_FAILURE(BurnLth3(kBurnedLth3));
        ASSERT_NO_FATAL_FAILURE(OpenUsbProgrammer());
        State().DeviceKind = {dkBrovik, dkNone};
        State().ActiveMemory = {kMemory, 0};
        State().CurrentSide = kLeft;
        Products().ReadProductSide(kLeft);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        ASSERT_TRUE(Session().Side(kLeft).Product);
        // The fitting window's rebuild empties the side's lists; the top panel's read then
        // records the state read as the floor of undo.
        Session().Undo().ClearSide(kLeft);
        Products().ReadProductSide(kLeft);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        ASSERT_EQ(Position(0), 0);
        read_ = Current();
        ASSERT_EQ(read_[0], kBurnedLth3);
    }
    void TearDown() override {
        ProductRig::TearDown();
        box_.reset();
        chip_.reset();
    }

    // Memory B of the chip gets a fitting whose LTH3 is lth3, through a programmer and product
    // of the test's own.
    void BurnLth3(LONG lth3) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        ComPtr<IProgrammer2> prg =
            programmer_testing::FromCatalog(core.get(), "VrlUSB").As<IProgrammer2>();
        ASSERT_TRUE(prg);
        ASSERT_EQ(prg->Open(kWindow), S_OK) << com::TakeErrorDescription();
        const EarConstants ear = brovik::Ear(kLeft);
        ASSERT_EQ(WhichChip(prg.get(), ear), "KM7049");
        const ComPtr<IProduct2> product = session_test::NewKx2160(core.get());
        ASSERT_TRUE(product);
        ASSERT_NO_FATAL_FAILURE(session_test::LoadControl(product.get(), prg.get(), ear));
        ASSERT_NO_FATAL_FAILURE(Set(product.get(), kLth3, lth3));
        ComPtr<IMemory> image;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()), S_OK)
            << com::TakeErrorDescription();
        brovik::SetMemoryParameter(image.get(), "Valid", 1);
        ASSERT_EQ(prg->Burn(ear, static_cast<SHORT>(kMemory), image.get(), VARIANT_FALSE), S_OK)
            << com::TakeErrorDescription();
        ASSERT_EQ(prg->Close(), S_OK);
    }
    static ComPtr<IParameter> Param(IProduct2* product, LONG index) {
        return products_test::ParamOf(products_test::Int(product).get(), com::Variant(index));
    }
    static void Set(IProduct2* product, LONG index, LONG value) {
        const ComPtr<IParameter> p = Param(product, index);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->put_Value(value), S_OK);
    }
    // The edited parameters as the session's product holds them.
    Values Current() {
        Values v{-1, -1, -1};
        for (std::size_t i = 0; i < v.size(); ++i)
            if (const ComPtr<IParameter> p = Param(Session().Side(kLeft).Product.get(), kEdited[i]))
                p->get_Value(&v[i]);
        return v;
    }
    Values Slots() {
        const MemoryParameters& m = State().WorkingParameters[kLeft][kMemory];
        return {m[kLth3], m[kAgco], m[kCr1]};
    }
    // What a fresh product reads from memory B of the chip.
    Values ReadBack() {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        Values v{};
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] =
                session_test::ReadBackValue(core.get(), Session().Devices().BrovikProgrammer.get(),
                                            brovik::Ear(kLeft), kMemory, kEdited[i]);
        return v;
    }
    // The register pages of memory B with these values, as a fresh product of the test's own
    // encodes them.
    Registers Encoded(const Values& values) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        IProgrammer2* prg = Session().Devices().BrovikProgrammer.get();
        const EarConstants ear = brovik::Ear(kLeft);
        const ComPtr<IProduct2> product =
            session_test::FreshProductOfMemory(core.get(), prg, ear, kMemory);
        if (!product)
            return {};
        for (std::size_t i = 0; i < values.size(); ++i)
            Set(product.get(), kEdited[i], values[i]);
        ComPtr<IMemory> image;
        EXPECT_EQ(product->GetControllerMemoryEx(fRegisters, fResistor, nullptr, image.put()), S_OK)
            << com::TakeErrorDescription();
        return session_test::PagesOf(image.get());
    }
    // Register page p of the chip, cut to the length the encoding gives it.
    std::vector<std::uint8_t> Live(int page, std::size_t n) const {
        const simcontrollers::Page p = chip_->registers(page);
        return {p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    // A screen's edit: the product's parameters change, the slider's release writes them
    // live, and the product is read back into the memory's slots, which records the undo step.
    void Edit(const Values& v) {
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(Set(Session().Side(kLeft).Product.get(), kEdited[i], v[i]));
        Products().WriteActiveMemoryLive(kLeft);
        Session().TransferProductParameters(kLeft, kMemory, kToArray);
    }
    // The fitting window's undo step: the undo, then the screen's reload, which records none.
    void UndoStep() {
        ASSERT_TRUE(Session().PopUndoSnapshot());
        Session().Devices().UndoInProgress = true;
        Session().TransferProductParameters(kLeft, kMemory, kToArray);
        Session().Devices().UndoInProgress = false;
    }
    std::int16_t Position(int set) { return Session().Undo().Position(kLeft, kMemory, set); }

    std::optional<VirtualKM7049> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    Values read_{};
};

TEST_F(corvane_UndoProduct, EachUndoReachesTheProductAndWithTheWritesTheInstrument) {
    const Values one{12, read_[1] == 11 ? 12 : 11, read_[2]};
    const Values two{15, one[1], read_[2] == 6 ? 7 : 6};
    // The pages the three states do not share: there the chip's registers tell them apart.
    const std::vector<Values> states{read_, one, two};
    std::vector<Registers> encoded;
    for (const Values& v : states)
        encoded.push_back(Encoded(v));
    std::set<int> differing;
    for (const auto& [page, bytes] : encoded[0])
        for (const Registers& other : encoded)
            if (other.count(page) == 0 || other.at(page) != bytes)
                differing.insert(page);
    ASSERT_FALSE(differing.empty());

    ASSERT_NO_FATAL_FAILURE(Edit(one));
    ASSERT_NO_FATAL_FAILURE(Edit(two));
    ASSERT_EQ(Position(0), 2);
    ASSERT_EQ(Slots(), two);
    for (const int page : differing)
        ASSERT_EQ(Live(page, encoded[2][page].size()), encoded[2][page]) << "page " << page;

    struct Step {
        const char* what;
        std::size_t state;
        bool burn;
        std::int16_t position;
    };
    const Step steps[] = {
        {"the first undo, written live", 1, false, 1},
        {"the second undo, burned", 0, true, 0},
        {"the floor stays, written live", 0, false, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const Values& want = states[s.state];
        ASSERT_NO_FATAL_FAILURE(UndoStep());
        EXPECT_EQ(Position(0), s.position);
        EXPECT_EQ(Slots(), want);
        EXPECT_EQ(Current(), want) << "the session's product holds the restored values";
        for (const int page : differing)
            EXPECT_EQ(Live(page, encoded[s.state][page].size()), encoded[s.state][page])
                << "the instrument plays the restored values at once: page " << page;
        if (s.burn)
            ASSERT_EQ(Session().WriteProductMemory(kBurn, kLeft, kMemory, true), 0);
        else
            Products().WriteActiveMemoryLive(kLeft);
        EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        for (const int page : differing)
            EXPECT_EQ(Live(page, encoded[s.state][page].size()), encoded[s.state][page])
                << "page " << page;
        EXPECT_EQ(Position(0), s.position) << "neither the reload nor the write records a step";
    }
    EXPECT_EQ(ReadBack(), read_);
}

TEST_F(corvane_UndoProduct, AnUndoInSetTwoStaysInSetTwosList) {
    const Values setOne{12, read_[1], read_[2]};
    const Values first{14, read_[1] == 11 ? 12 : 11, read_[2]};
    const Values second{16, first[1], read_[2] == 6 ? 7 : 6};
    ASSERT_NO_FATAL_FAILURE(Edit(setOne));
    ASSERT_EQ(Position(0), 1);

    Session().SwitchSettingSet(kLeft, 2);
    ASSERT_EQ(Current(), setOne) << "set 2 starts as set 1";
    ASSERT_NO_FATAL_FAILURE(Edit(first)); // the first step of set 2 is its floor
    ASSERT_NO_FATAL_FAILURE(Edit(second));
    ASSERT_EQ(Position(1), 1);

    for (const char* what : {"back one step", "the floor of set 2, never set 1's steps"}) {
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(UndoStep());
        EXPECT_EQ(Position(1), 0);
        EXPECT_EQ(Slots(), first);
        EXPECT_EQ(Current(), first);
    }
    EXPECT_EQ(Position(0), 1) << "set 1's list is untouched";
    ASSERT_EQ(Session().WriteProductMemory(kBurn, kLeft, kMemory, true), 0);
    EXPECT_EQ(ReadBack(), first);

    // Back in set 1 its own list steps back to the state read.
    Session().SwitchSettingSet(kLeft, 1);
    ASSERT_EQ(Current(), setOne);
    ASSERT_NO_FATAL_FAILURE(UndoStep());
    EXPECT_EQ(Position(0), 0);
    EXPECT_EQ(Slots(), read_);
    EXPECT_EQ(Current(), read_);
    EXPECT_EQ(Position(1), 0);
    ASSERT_EQ(Session().WriteProductMemory(kBurn, kLeft, kMemory, true), 0);
    EXPECT_EQ(ReadBack(), read_);

    // And set 2 shows what its undo left.
    Session().SwitchSettingSet(kLeft, 2);
    EXPECT_EQ(Current(), first);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// ---------------------------------------------------------------------------------------------
// A Pelagon side.

class corvane_UndoPelagon : public SdkAccessRig {
protected:
    void SetUp() override {
        SdkAccessRig::SetUp();
        std::filesystem::copy_file(test::BinDir() / kQuentaPredictFile,
                                   folder_.Path() / kQuentaPredictFile);
        for (int side : {kSideLeft, kSideRight}) {
            State().WorkingAudiogram[side][kindAir] = {40, 45, 50, 55, 60, 60, 65, 65, 70, 70, 75};
            State().WorkingAudiogram[side][kindBone].fill(kNoThreshold);
        }
        State().Record.Selection[kLeft][selModel] = 3;
        Sdk().SetUpQuentaSides(kLeft);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        ASSERT_TRUE(Sdk().Device(kLeft));
        State().CurrentSide = kLeft;
        State().ActiveMemory[kLeft] = kMemory;
    }
    PredictionFacade& P() { return Session().Prediction(); }
    MemoryParameters& Slots() { return State().WorkingParameters[kLeft][kMemory]; }
    // The prediction as the slots 20-69 would give it: in-situ values, then the four rows.
    std::vector<float> FromSlots(const MemoryParameters& m) const {
        return {m.begin() + 20, m.begin() + 70};
    }
    std::vector<float> Prediction(int side) {
        std::vector<float> v(P().InsituPrediction[side].begin(), P().InsituPrediction[side].end());
        for (const auto& row : Session().Targets().Predictions[side])
            v.insert(v.end(), row.begin(), row.end());
        return v;
    }
};

TEST_F(corvane_UndoPelagon, AnUndoGivesTheSidesPredictionBackFromTheSlots) {
    // The prediction of the audiogram, applied: the floor.
    P().PredictInsitu(kLeft);
    P().PredictFitting(kLeft);
    Session().ApplyQuentaFitting(kLeft);
    const MemoryParameters predicted = Slots();
    // An in-situ edit of channel 3 and the fitting predicted for it.
    P().InsituPrediction[kLeft][3] += 6;
    P().PredictFitting(kLeft);
    Session().ApplyQuentaFitting(kLeft);
    const MemoryParameters edited = Slots();
    // A comfort target raised on channel 4.
    Session().Targets().Predictions[kLeft][prComfort][4] += 3;
    Session().ApplyQuentaFitting(kLeft);
    ASSERT_EQ(Session().Undo().Position(kLeft, kMemory, 0), 2);
    ASSERT_NE(FromSlots(predicted), FromSlots(edited));
    ASSERT_NE(FromSlots(edited), FromSlots(Slots()));
    const std::vector<float> right = Prediction(kSideRight);

    struct Step {
        const char* what;
        const MemoryParameters* state;
    };
    for (const Step& s :
         {Step{"the comfort step undone", &edited}, Step{"the in-situ edit undone", &predicted}}) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(Session().PopUndoSnapshot());
        EXPECT_EQ(FromSlots(Slots()), FromSlots(*s.state));
        EXPECT_EQ(Prediction(kLeft), FromSlots(*s.state));
    }
    EXPECT_EQ(Prediction(kSideRight), right) << "the other side keeps its prediction";

    // Applied again, the restored prediction is what the slots hold: no new step.
    Session().ApplyQuentaFitting(kLeft);
    EXPECT_EQ(Session().Undo().SnapshotUnchanged, 1);
    EXPECT_EQ(FromSlots(Slots()), FromSlots(predicted));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

} // namespace
} // namespace corvane::access_test
