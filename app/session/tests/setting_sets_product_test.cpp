// The advisor's parameter shifts and the setting sets on a product side end to end: a virtual
// KX2160 (a KM7049) on the virtual USB box, read through VrlUSB into the session's product of
// the real KX2160 library; on the virtual clock.
#include "access_rig.h"

#include <string>
#include <vector>

#include "advisor_rows.h"
#include "brovik_product.h"
#include "kx2160_chip.h"
#include "product_readback.h"
#include "testsupport/product_access.h"

namespace corvane::access_test {
namespace {

using simcontrollers::VirtualKM7049;
using test::AdvisorRow;

constexpr int kLeft = kSideLeft;
constexpr int kMemory = 1; // memory B
constexpr int kOrsenaCircuit = 1;
constexpr int kItem = 9200;

// Positions in the KX2160's internal parameters and their ranges in its library: LTH1-LTH4
// and UTH1-UTH4 run 0-20, AGCO 0-15, CR1 0-21.
constexpr LONG kLth1 = 0;
constexpr LONG kLth2 = 1;
constexpr LONG kLth3 = 2;
constexpr LONG kLth4 = 3;
constexpr LONG kAgco = 4;
constexpr LONG kUth1 = 5;
constexpr LONG kUth2 = 6;
constexpr LONG kUth3 = 7;
constexpr LONG kCr1 = 13;

class corvane_setting_sets_Product : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        left_.emplace(session_test::Kx2160Config(111));
        right_.emplace(session_test::Kx2160Config(222));
        for (VirtualKM7049* chip : {&*left_, &*right_})
            session_test::CalibrateKx2160(*chip);
        box_ = AddBox(&*left_, &*right_);
        ASSERT_NO_FATAL_FAILURE(BurnFitting(kMemory, 9));
        ASSERT_NO_FATAL_FAILURE(OpenUsbProgrammer());
        State().DeviceKind = {dkBrovik, dkBrovik};
        State().ActiveMemory = {kMemory, 0};
        State().CurrentSide = kLeft;
        Products().ReadProductSide(kLeft);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        ASSERT_TRUE(Session().Side(kLeft).Product);
        ASSERT_EQ(Session().Circuit(kLeft), kOrsenaCircuit);
        Session().ReloadBinauralScreenHook = [this](int side) { reloads_.push_back(side); };
    }
    void TearDown() override {
        ProductRig::TearDown();
        box_.reset();
        left_.reset();
        right_.reset();
    }

    // Burns into memory m of the left chip, through a programmer and product of the test's
    // own, a fitting whose LTH3 is lth3.
    void BurnFitting(int m, LONG lth3) {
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
        auto p =
            products_test::ParamOf(products_test::Int(product.get()).get(), com::Variant(kLth3));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->put_Value(lth3), S_OK);
        ComPtr<IMemory> image;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()), S_OK)
            << com::TakeErrorDescription();
        brovik::SetMemoryParameter(image.get(), "Valid", 1);
        ASSERT_EQ(prg->Burn(ear, static_cast<SHORT>(m), image.get(), VARIANT_FALSE), S_OK)
            << com::TakeErrorDescription();
        ASSERT_EQ(prg->Close(), S_OK);
    }
    ComPtr<IParameters> Params() { return products_test::Int(Session().Side(kLeft).Product.get()); }
    LONG Value(LONG index) {
        LONG v = -1;
        if (auto p = products_test::ParamOf(Params().get(), com::Variant(index)))
            p->get_Value(&v);
        return v;
    }
    void SetValue(LONG index, LONG value) {
        auto p = products_test::ParamOf(Params().get(), com::Variant(index));
        ASSERT_TRUE(p);
        ASSERT_EQ(p->put_Value(value), S_OK);
    }
    LONG Count() {
        LONG n = 0;
        Params()->get_Count(&n);
        return n;
    }
    // What a fresh product reads from memory m of the left chip, at position i.
    LONG ReadBack(int m, LONG i) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        return session_test::ReadBackValue(core.get(), Session().Devices().BrovikProgrammer.get(),
                                           brovik::Ear(kLeft), m, i);
    }

    std::optional<VirtualKM7049> left_;
    std::optional<VirtualKM7049> right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    std::vector<int> reloads_;
};

TEST_F(corvane_setting_sets_Product, ShiftsReachTheProductsParametersAndWithTheBurnTheChip) {
    struct Shift {
        const char* what;
        LONG index;
        LONG start;
        AdvisorRow row;
        LONG expected;
    };
    const std::vector<Shift> shifts{
        {"a decrease past the minimum stops at it", kLth1, 2, {kLth1, -5, true}, 0},
        {"an increase past the maximum stops at it", kLth2, 18, {kLth2, 5, true}, 20},
        {"a delta of 0 keeps the value", kLth3, 9, {kLth3, 0, true}, 9},
        {"a replacement within the range", kLth4, 7, {kLth4, 12, false}, 12},
        {"an increase inside the range", kUth1, 10, {kUth1, 3, true}, 13},
        {"a replacement outside the range is skipped", kUth2, 10, {kUth2, 25, false}, 10},
        {"a delta of 0 lifts a value below the minimum", kUth3, -3, {kUth3, 0, true}, 0},
        {"an increase onto the maximum", kAgco, 10, {kAgco, 5, true}, 15},
        {"a decrease inside the range", kCr1, 10, {kCr1, -4, true}, 6},
    };
    const LONG count = Count();
    ASSERT_GT(count, kCr1);
    for (const Shift& s : shifts) {
        ASSERT_NO_FATAL_FAILURE(SetValue(s.index, s.start));
        test::AddAdvisorRow(*dm_, kItem, kOrsenaCircuit, s.row);
    }
    // Rows naming no parameter of the product are skipped.
    for (const LONG index : {LONG{-1}, count, count + 200})
        test::AddAdvisorRow(*dm_, kItem, kOrsenaCircuit, {index, 3, false});
    // Another circuit's rows are not in the window's range.
    test::AddAdvisorRow(*dm_, kItem, kOrsenaCircuit + 1, {kLth1, 7, false});
    test::SelectAdvisorItem(*dm_, kItem, kOrsenaCircuit);
    const std::size_t commands = box_->commands().size();

    Session().ApplyAdvisorParameterShifts(kLeft);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    for (const Shift& s : shifts) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Value(s.index), s.expected);
    }
    // The shifts stay in the product until the caller writes: nothing went to the box.
    EXPECT_EQ(box_->commands().size(), commands);
    EXPECT_TRUE(reloads_.empty());
    EXPECT_TRUE(sonnik_.Calls.empty());

    // The screens' write after the reload takes them to the chip.
    ASSERT_EQ(Session().WriteProductMemory(1, kLeft, kMemory, true), 0);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    for (const Shift& s : shifts) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(ReadBack(kMemory, s.index), s.expected);
    }
}

TEST_F(corvane_setting_sets_Product, EachSetReachesTheProductWhenItIsShown) {
    MemoryParameters& working = State().WorkingParameters[kLeft][kMemory];
    const std::int32_t setOne = working[kLth3];
    ASSERT_EQ(setOne, 9); // the burned fitting
    ASSERT_EQ(Value(kLth3), setOne);

    Session().SwitchSettingSet(kLeft, 2);
    EXPECT_EQ(Value(kLth3), setOne);
    // An edit of set 2, as a screen makes it.
    working[kLth3] = setOne + 5;
    Session().TransferProductParameters(kLeft, kMemory, kToProduct);

    Session().SwitchSettingSet(kLeft, 1);
    EXPECT_EQ(working[kLth3], setOne);
    EXPECT_EQ(Value(kLth3), setOne);
    Session().SwitchSettingSet(kLeft, 2);
    EXPECT_EQ(working[kLth3], setOne + 5);
    EXPECT_EQ(Value(kLth3), setOne + 5);
    EXPECT_EQ(reloads_, (std::vector<int>{kLeft, kLeft, kLeft}));
    EXPECT_TRUE(dialogs_->Dialogs.empty());

    // Set 2 burned, then set 1 shown again: the chip holds what was burned.
    ASSERT_EQ(Session().WriteProductMemory(1, kLeft, kMemory, true), 0);
    Session().SwitchSettingSet(kLeft, 1);
    EXPECT_EQ(Value(kLth3), setOne);
    EXPECT_EQ(ReadBack(kMemory, kLth3), setOne + 5);
}

} // namespace
} // namespace corvane::access_test
