// A memory button of a top panel on a side with a device, end to end: a virtual KX2160 (a
// KM7049) on the left of the virtual USB box, read through VrlUSB into the parameter arrays;
// the click makes the instrument run the memory, sends its edits not yet burned live, and
// closes the wait window.
#include <QCoreApplication>

#include "access_rig.h"
#include "brovik_product.h"
#include "fit_top_panels.h"
#include "product_readback.h"
#include "virtualcontrollers/word_fields.h"

namespace corvane::access_test {
namespace {

using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;

constexpr int kLth3 = 2; // its position in the KX2160's internal parameters

KM7049Config Kx2160(std::uint32_t serial) {
    KM7049Config c;
    c.identity.hybrid = 4;
    c.identity.serial = serial;
    c.identity.library = 127;
    c.identity.man = 1;
    c.identity.product = 0;
    c.valid = {true, true, false, false};
    return c;
}

class corvane_TopPanelDevice : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        left_.emplace(Kx2160(111));
        Page identity = left_->rom(simcontrollers::kIdentityPage);
        simcontrollers::words::SetField(identity, 130, 145, 2048);
        left_->set_rom(simcontrollers::kIdentityPage, identity);
        Page config = left_->rom(simcontrollers::kValidityPage);
        simcontrollers::words::SetField(config, 162, 162, 1);
        left_->set_rom(simcontrollers::kValidityPage, config);
        box_ = AddBox(&*left_, nullptr);
        ASSERT_NO_FATAL_FAILURE(BurnLth3(1, 9));
        ASSERT_NO_FATAL_FAILURE(OpenUsbProgrammer());
        State().DeviceKind = {dkBrovik, dkNone};
        session_->ShowWaitHook = [this] { ++waits_; };
        session_->CloseWaitHook = [this] { ++closes_; };
    }
    void TearDown() override {
        FitCharts() = FittingCharts{};
        ProductRig::TearDown();
        box_.reset();
        left_.reset();
    }

    // Memory m of the left chip gets a fitting whose LTH3 is lth3.
    void BurnLth3(int m, LONG lth3) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        ComPtr<IProgrammer2> prg =
            programmer_testing::FromCatalog(core.get(), "VrlUSB").As<IProgrammer2>();
        ASSERT_TRUE(prg);
        ASSERT_EQ(prg->Open(kWindow), S_OK) << com::TakeErrorDescription();
        ASSERT_EQ(WhichChip(prg.get(), fLeft), "KM7049");
        const ComPtr<IProduct2> product = session_test::NewKx2160(core.get());
        ASSERT_NO_FATAL_FAILURE(session_test::LoadControl(product.get(), prg.get(), fLeft));
        ComPtr<IParameters> params;
        ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
        com::Variant key(static_cast<std::int32_t>(kLth3));
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK);
        ASSERT_EQ(p->put_Value(lth3), S_OK);
        ComPtr<IMemory> image;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()), S_OK);
        brovik::SetMemoryParameter(image.get(), "Valid", 1);
        ASSERT_EQ(prg->Burn(fLeft, static_cast<SHORT>(m), image.get(), VARIANT_FALSE), S_OK)
            << com::TakeErrorDescription();
        ASSERT_EQ(prg->Close(), S_OK);
    }
    Page LivePage2() const { return left_->registers(2); }

    std::optional<VirtualKM7049> left_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    int waits_ = 0, closes_ = 0;
};

TEST_F(corvane_TopPanelDevice, AMemoryClickSwitchesTheInstrumentAndClosesTheWait) {
    State().Record.Selection[0][selModel] = 1;
    Products().ReadProductSide(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    ASSERT_EQ(State().DeviceKind[0], dkBrovik);
    ASSERT_EQ(State().WorkingParameters[0][1][kLth3], 9);
    const std::int32_t memoryALth3 = State().WorkingParameters[0][0][kLth3];
    ASSERT_NE(memoryALth3, 9);
    // Memory A live in the instrument.
    Products().TransferProductParameters(0, 0, true);
    Products().WriteActiveMemoryLive(0);
    const Page memoryA = LivePage2();

    std::vector<int> loads;
    TopPanelCalls calls;
    calls.LoadControls = [&](int side) { loads.push_back(side); };
    QPointer<TFTopBin> panel;
    CreateTopBinPanel(kSideLeft, panel, nullptr, &Session(), calls);
    std::unique_ptr<TFTopBin> own(panel.data());
    EXPECT_FALSE(panel->SimulationLabel()->isVisibleTo(panel));

    waits_ = closes_ = 0;
    panel->MemoryButton(1)->click();
    EXPECT_EQ(State().ActiveMemory[0], 1);
    EXPECT_EQ(left_->running_program(), 1) << "the instrument runs memory B";
    EXPECT_GE(waits_, 1);
    EXPECT_EQ(closes_, waits_) << "every wait window is closed";
    EXPECT_EQ(loads, std::vector<int>{kSideLeft});

    // An edit of memory A not yet burned goes to the instrument with it.
    State().WorkingParameters[0][0][kLth3] = 12;
    panel->MemoryButton(0)->click();
    EXPECT_EQ(left_->running_program(), 0);
    EXPECT_NE(LivePage2(), memoryA) << "memory A with the edit";
    EXPECT_EQ(closes_, waits_);
    Products().TransferProductParameters(0, 0, false);
    EXPECT_EQ(State().WorkingParameters[0][0][kLth3], 12);
    State().WorkingParameters[0][0][kLth3] = memoryALth3;
    panel->MemoryButton(1)->click();
    panel->MemoryButton(0)->click();
    EXPECT_EQ(LivePage2(), memoryA) << "memory A as it was";
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(corvane_TopPanelDevice, TheWaitWindowClosesWhenTheInstrumentIsGone) {
    State().Record.Selection[0][selModel] = 1;
    Products().ReadProductSide(0);
    ASSERT_EQ(State().DeviceKind[0], dkBrovik);
    QPointer<TFTopBin> panel;
    CreateTopBinPanel(kSideLeft, panel, nullptr, &Session(), {});
    std::unique_ptr<TFTopBin> own(panel.data());
    box_->Attach(0, nullptr); // the instrument is gone
    // The failed write asks Retry or Cancel; Cancel leaves the side without a device.
    dialogs_->Answers = {mrCancel, mrCancel, mrCancel, mrCancel};
    waits_ = closes_ = 0;
    panel->MemoryButton(1)->click();
    EXPECT_EQ(State().ActiveMemory[0], 1);
    EXPECT_GE(waits_, 1);
    EXPECT_EQ(closes_, waits_) << "every wait window is closed";
}

} // namespace
} // namespace corvane::access_test
