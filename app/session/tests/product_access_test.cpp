// The product access end to end: a virtual KX2160 (a KM7049) on each side of the virtual USB
// box, read through VrlUSB and its Orsena product into the parameter arrays; live writes with
// their one retry after the pause, burns with the valid flag, the serial number; on the
// virtual clock.
#include "access_rig.h"

#include <chrono>

#include "brovik_product.h"
#include "kx2160_chip.h"
#include "product_readback.h"
#include "timing/clock.h"

namespace corvane::access_test {
namespace {

using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;

// Positions in the KX2160's internal parameters.
constexpr int kLth3 = 2;
constexpr int kCr2 = 14;
constexpr int kBandGain1 = 52;

// The serial number area (page 12's non-volatile copy) holding these first bytes.
Page Scratch(std::initializer_list<std::uint8_t> bytes) {
    // The page is zeroed first, so places past the given bytes read as 0. Nothing bounds the copy,
    // so the list may not be longer than a page.
    Page p{};
    std::copy(bytes.begin(), bytes.end(), p.begin());
    return p;
}

// Two virtual chips sit on the two ends of one virtual USB box, side 0 being left_ and side 1
// right_. SetUp burns a known fitting into one memory of each, then opens the programmer the
// session works with. The tests change State().WorkingParameters, move the change into the side's
// product with TransferProductParameters, and send it with WriteActiveMemoryLive (registers) or
// WriteProductMemory (a memory). Results are checked on the chip itself or through ReadBack, so an
// error in the session's own arrays can't hide.
class ProductAccessRig : public ProductRig {
protected:
    // The order counts: the chips get their serial page and calibration before the box is built on
    // them, and both burns come before OpenUsbProgrammer because BurnFitting opens and closes a
    // programmer of its own on the same box.
    void SetUp() override {
        ProductRig::SetUp();
        // The four flags mark memories A to D as valid. Left has A and B, so its highest active
        // memory is 1; right has all four, which gives 3.
        left_.emplace(session_test::Kx2160Config(111, {true, true, false, false}));
        right_.emplace(session_test::Kx2160Config(222, {true, true, true, true}));
        left_->set_rom(12, Scratch({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x4B, 0x31, 0x02, 0x0A}));
        right_->set_rom(12, Scratch({0x00, 0x01, 0xE2, 0x40}));
        for (VirtualKM7049* chip : {&*left_, &*right_})
            session_test::CalibrateKx2160(*chip);
        box_ = AddBox(&*left_, &*right_);
        // Left memory B (index 1) gets LTH3 9 and right memory C (index 2) gets 5. With different
        // values at different places, a mix-up of sides or memories shows in the tests.
        ASSERT_NO_FATAL_FAILURE(BurnFitting(0, 1, 9));
        ASSERT_NO_FATAL_FAILURE(BurnFitting(1, 2, 5));
        ASSERT_NO_FATAL_FAILURE(OpenUsbProgrammer());
        // No ConnectDevices has run, so the device kinds are set by hand. Tests that start from a
        // connected session rely on this.
        State().DeviceKind = {dkBrovik, dkBrovik};
    }
    // The box was built on pointers to the chips, so it is released before they are destroyed.
    void TearDown() override {
        ProductRig::TearDown();
        box_.reset();
        left_.reset();
        right_.reset();
    }

    // Burns into memory m of a side, through a programmer and product of the test's own, a
    // fitting whose LTH3 is lth3 and CR2 is 14.
    void BurnFitting(int side, int m, LONG lth3) {
        // Core, programmer and product are all local, so the burn leaves nothing behind in the
        // session's own objects. The asserts return from this function only, which is why SetUp
        // wraps its calls in ASSERT_NO_FATAL_FAILURE.
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        ComPtr<IProgrammer2> prg =
            programmer_testing::FromCatalog(core.get(), "VrlUSB").As<IProgrammer2>();
        ASSERT_TRUE(prg);
        ASSERT_EQ(prg->Open(kWindow), S_OK) << com::TakeErrorDescription();
        const EarConstants ear = brovik::Ear(side);
        ASSERT_EQ(WhichChip(prg.get(), ear), "KM7049");
        const ComPtr<IProduct2> product = NewProduct(core.get());
        // The chip's control memory has to be in the product before the parameters are set and the
        // image is made, so that the image is built on this chip's data.
        ASSERT_NO_FATAL_FAILURE(LoadControl(product.get(), prg.get(), ear));
        ComPtr<IParameters> params;
        ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
        SetParam(params.get(), kLth3, lth3);
        SetParam(params.get(), kCr2, 14);
        ComPtr<IMemory> image;
        ASSERT_EQ(product->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put()), S_OK)
            << com::TakeErrorDescription();
        // The valid flag is set in the finished image, not through the product's parameters, and
        // so goes to the chip with the same burn.
        brovik::SetMemoryParameter(image.get(), "Valid", 1);
        ASSERT_EQ(prg->Burn(ear, static_cast<SHORT>(m), image.get(), VARIANT_FALSE), S_OK)
            << com::TakeErrorDescription();
        ASSERT_EQ(prg->Close(), S_OK);
    }
    static void LoadControl(IProduct2* product, IProgrammer2* prg, EarConstants ear) {
        session_test::LoadControl(product, prg, ear);
    }
    // Takes product 0 of the library; the pointer is empty when the catalog gives no library.
    static ComPtr<IProduct2> NewProduct(ICore* core) { return session_test::NewKx2160(core); }
    static void SetParam(IParameters* params, LONG index, LONG value) {
        com::Variant key(index);
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK);
        ASSERT_EQ(p->put_Value(value), S_OK);
    }
    // What a fresh product reads from memory m of a side, at position i.
    LONG ReadBack(int side, int m, LONG i) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        return session_test::ReadBackValue(core.get(), Session().Devices().BrovikProgrammer.get(),
                                           brovik::Ear(side), m, i);
    }
    // Copies all 16 register pages straight from the chip, without USB traffic. It therefore works
    // while the programmer is closed, and later writes don't alter a snapshot already taken.
    std::vector<Page> Registers(const VirtualKM7049& chip) const {
        std::vector<Page> out;
        for (int p = 0; p < 16; ++p)
            out.push_back(chip.registers(p));
        return out;
    }

    // Optional, so that SetUp can build the chips after the base rig is up and a test can put
    // another chip in place of one. The box holds on to their addresses, so a replaced chip has to
    // be attached again.
    std::optional<VirtualKM7049> left_;
    std::optional<VirtualKM7049> right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
};

TEST_F(ProductAccessRig, BothSidesAreReadIntoTheParameterArraysWithTheirSerials) {
    ProgramState& s = State();
    // Left works in memory B and right in memory A. The active memory decides which live baseline
    // is expected below.
    s.ActiveMemory = {1, 0};
    Products().ReadProductSide(-1);
    // The streamed text is evaluated only when the check fails, and then there is at least one
    // dialog, so front() is not called on an empty list.
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    // the library's circuit, technology and the model of its product 0 (number 100)
    EXPECT_EQ(s.Record.Selection[0][selCircuit], 1);
    EXPECT_EQ(s.Record.Selection[0][selModel], s.Record.Selection[1][selModel]);
    EXPECT_GT(s.Record.Selection[0][selModel], 0);
    EXPECT_EQ(s.SerialLeft, "07K10210");
    // The right chip's bytes 00 01 E2 40, read as one big-endian number, are 0x0001E240, which is
    // 123456.
    EXPECT_EQ(s.SerialRight, "123456");
    // Index 5 counts from the start of the page: four bytes FF at 0 to 3, 07 at 4, then 4B.
    EXPECT_EQ(Session().Side(0).SerialScratch[5], 0x4B);

    // memory B of the left side and memory C of the right hold the burned fittings
    EXPECT_EQ(ReadBack(0, 1, kLth3), 9);
    EXPECT_EQ(s.WorkingParameters[0][1][kLth3], 9);
    EXPECT_EQ(s.WorkingParameters[0][1][kCr2], 14);
    EXPECT_EQ(s.WorkingParameters[1][2][kLth3], 5);
    EXPECT_EQ(s.WorkingParameters[1][2][kCr2], 14);
    // the product holds the active memory
    EXPECT_EQ(ReadBack(0, 1, kLth3), 9);
    // memories in use: A and B valid on the left, all four on the right
    EXPECT_EQ(s.WorkingParameters[0][0][kHighestActiveSlot], 1);
    EXPECT_EQ(s.WorkingParameters[1][0][kHighestActiveSlot], 3);
    const SideDeviceState& left = Session().Side(0);
    // Burn baselines exist for the valid memories only: 0 and 1 on the left, not 2 and 3.
    EXPECT_TRUE(left.BurnBaselines[0] && left.BurnBaselines[1]);
    EXPECT_FALSE(left.BurnBaselines[2] || left.BurnBaselines[3]);
    EXPECT_TRUE(left.LiveBaselines[1]);
    // The live and the burn baseline of a memory must be separate objects; with one shared image,
    // a change made to either would show in both.
    EXPECT_NE(left.LiveBaselines[1].get(), left.BurnBaselines[1].get());
    EXPECT_TRUE(Session().Side(1).BurnBaselines[3]);
    EXPECT_FALSE(Session().Devices().ReadingProducts);
}

TEST_F(ProductAccessRig, ALiveWriteSendsOnlyTheChangedRegistersAndABurnKeepsThem) {
    State().ActiveMemory = {1, 0};
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    const std::vector<Page> before = Registers(*left_);
    // Counted before the first live write, so the check further down covers the traffic of both
    // writes together.
    const std::size_t usbBefore = box_->commands().size();
    // an edit of the screens: the slot goes to the product, the live write follows
    State().WorkingParameters[0][1][kLth3] = 12;
    // The last argument gives the direction: true moves the array's values into the product, false
    // moves the product's values back into the array. Without this step the edit would stay in the
    // array and the live write would not see it.
    Products().TransferProductParameters(0, 1, true);
    Products().WriteActiveMemoryLive(0);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    const std::vector<Page> after = Registers(*left_);
    int changed = 0;
    for (std::size_t p = 0; p < after.size(); ++p)
        changed += before[p] != after[p] ? 1 : 0;
    // LTH3 lives in page 2; the product's since-image keeps the rest of the memory out
    EXPECT_NE(before[2], after[2]);
    EXPECT_LT(changed, 16);
    // nothing changed since: a second live write sends no register page
    const std::vector<Page> again = Registers(*left_);
    Products().WriteActiveMemoryLive(0);
    EXPECT_EQ(Registers(*left_), again);
    EXPECT_GT(box_->commands().size(), usbBefore);

    // the burn of memory B writes the edit into it; memory C beyond slot 223 is not valid
    EXPECT_EQ(Products().WriteProductMemory(1, 0, 1), 0);
    EXPECT_EQ(ReadBack(0, 1, kLth3), 12);
    EXPECT_TRUE(left_->valid(1));
    // Left's highest active slot holds 1. Memory 1 is within it and is burned as valid; memory 2
    // is beyond it, so its burn succeeds too but leaves the valid flag off.
    EXPECT_EQ(Products().WriteProductMemory(1, 0, 2), 0);
    EXPECT_FALSE(left_->valid(2));
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(ProductAccessRig, ALiveWriteAfterAnotherStackTookTheBoxReopensTheProgrammer) {
    State().ActiveMemory = {1, 0};
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    // Tests that close the programmer and expect the session to open it again set choice 5 first.
    State().ProgrammerChoice = 5;
    Session().CloseBrovikProgrammer(); // as when the other side's stack opened
    const std::vector<Page> before = Registers(*left_);
    State().WorkingParameters[0][1][kLth3] = 12;
    Products().TransferProductParameters(0, 1, true);
    Products().WriteActiveMemoryLive(0);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(State().DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    // Page 2 is the one LTH3 lives in, so a change there shows that the write arrived through the
    // reopened programmer.
    EXPECT_NE(Registers(*left_)[2], before[2]);
    // and so does a burn
    Session().CloseBrovikProgrammer();
    EXPECT_EQ(Products().WriteProductMemory(1, 0, 1), 0);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    // ReadBack uses the session's programmer, so this also depends on the burn having opened it
    // again.
    EXPECT_EQ(ReadBack(0, 1, kLth3), 12);
}

TEST_F(ProductAccessRig, AFailingLiveWriteIsRetriedOnceAfterThePause) {
    State().ActiveMemory = {1, 0};
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    State().WorkingParameters[0][1][kLth3] = 3;
    Products().TransferProductParameters(0, 1, true);
    // the chip stops answering until the pause is over
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    int pauses = 0;
    timing::TimePoint pausedAt{};
    // Stands in for the session's wait. The first write meets a silent chip, the hook lets 2.5 s
    // of virtual time pass and clears the fault, and the retry then succeeds. A second call would
    // mean more than one retry.
    Session().PauseOnTimer = [&] {
        ++pauses;
        pausedAt = timing::now();
        timing::sleep_for(std::chrono::milliseconds(2500));
        left_->chip().ClearFaults();
    };
    Products().WriteActiveMemoryLive(0);
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(dialogs_->Dialogs.empty())
        << "a retry that succeeds raises no dialog" << dialogs_->Texts().front();
    EXPECT_EQ(State().DeviceKind[0], dkBrovik);
    EXPECT_GE(timing::now() - pausedAt, std::chrono::milliseconds(2500));
    ASSERT_EQ(Products().WriteProductMemory(1, 0, 1), 0);
    EXPECT_EQ(ReadBack(0, 1, kLth3), 3);
}

TEST_F(ProductAccessRig, ALiveWriteThatFailsAgainAsksAndCancelLeavesTheSideWithoutDevice) {
    State().ActiveMemory = {1, 2};
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    const SideParameters rightBefore = State().WorkingParameters[1];
    // Kept as a bare address and compared by identity: a baseline replaced by an equal one would
    // still count as a change to the other side.
    IMemory2* rightBaseline = Session().Side(1).LiveBaselines[2].get();
    const std::vector<Page> rightRegisters = Registers(*right_);
    State().WorkingParameters[0][1][kLth3] = 4;
    Products().TransferProductParameters(0, 1, true);
    // The fault is not cleared during the pause, so the write and its retry both fail and the
    // session has to ask.
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    const timing::TimePoint start = timing::now();
    dialogs_->Answers = {mrCancel};
    Products().WriteActiveMemoryLive(0);
    // the one retry came after the 2.5 s pause, then the question
    EXPECT_GE(timing::now() - start, std::chrono::milliseconds(2500));
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(2160));
    EXPECT_EQ(dialogs_->Dialogs[0].buttons, mbSetRetryCancel);
    EXPECT_EQ(dialogs_->Dialogs[0].type, mtConfirmation);
    EXPECT_EQ(State().DeviceKind[0], dkNone);
    // nothing of the other side changed
    EXPECT_EQ(State().DeviceKind[1], dkBrovik);
    EXPECT_EQ(State().WorkingParameters[1], rightBefore);
    EXPECT_EQ(Session().Side(1).LiveBaselines[2].get(), rightBaseline);
    EXPECT_EQ(Registers(*right_), rightRegisters);
    // a side without a device only reads its product back into the array
    left_->chip().ClearFaults();
    const std::size_t commands = box_->commands().size();
    State().WorkingParameters[0][1][kLth3] = 0;
    Products().WriteActiveMemoryLive(0);
    EXPECT_EQ(box_->commands().size(), commands);
    // The array was set to 0, and 4 comes back from the product, which took it before the failed
    // write. The edit survives there although it never reached the chip.
    EXPECT_EQ(State().WorkingParameters[0][1][kLth3], 4);
}

TEST_F(ProductAccessRig, RetryReinitialisesTheChipAndWritesAgain) {
    State().ActiveMemory = {0, 0};
    Products().ReadProductSide(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    State().WorkingParameters[0][0][kBandGain1] = 7;
    Products().TransferProductParameters(0, 0, true);
    // two failures: the write and its retry after the pause; then the user's Retry works
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    // Unlike a pause that clears the fault, this one only lets time pass, so the automatic retry
    // fails as well and the dialog appears.
    Session().PauseOnTimer = [] { timing::sleep_for(std::chrono::milliseconds(2500)); };
    dialogs_->Answers = {mrRetry};
    // The fault goes away while the question is on screen, so the chip is answering by the time
    // mrRetry is acted on.
    dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) { left_->chip().ClearFaults(); };
    Products().WriteActiveMemoryLive(0);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(State().DeviceKind[0], dkBrovik);
    ASSERT_EQ(Products().WriteProductMemory(1, 0, 0), 0);
    // The value read from the burned memory shows that initialising the chip again did not drop
    // the pending edit.
    EXPECT_EQ(ReadBack(0, 0, kBandGain1), 7);
}

TEST_F(ProductAccessRig, AChipOfNoCatalogLibraryIsRefused) {
    right_.reset();
    KM7049Config other = session_test::Kx2160Config(333, {true, false, false, false});
    other.identity.library = 99; // no library has it
    right_.emplace(other);
    // The box still refers to the chip destroyed above, so the new one has to be attached to side
    // 1 before anything is read.
    box_->Attach(1, &*right_);
    Products().ReadProductSide(1);
    EXPECT_EQ(State().DeviceKind[1], dkRefused);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(36));
    EXPECT_EQ(dialogs_->Dialogs[0].type, mtWarning);
    EXPECT_FALSE(Session().Side(1).Product);
    EXPECT_EQ(State().DeviceKind[0], dkBrovik);
}

TEST_F(ProductAccessRig, AProductWhoseParametersReachTheExtendedSlotsIsRefused) {
    Products().ReadProductSide(0);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    // the KX2160 has 106 internal parameters: every extended slot is free
    SideDeviceState& left = Session().Side(0);
    // Entry 0 of the map ties the first extended slot to the product's extended parameter 14.
    left.ExtParameterMap[0] = 14; // PowerOnDelay
    State().WorkingParameters[0][0][kExtendedFirstSlot] = 7;
    Products().TransferProductParameters(0, 0, true);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    // Clearing the slot before the transfer back makes sure that the 7 can only come from the
    // product.
    State().WorkingParameters[0][0][kExtendedFirstSlot] = 0;
    Products().TransferProductParameters(0, 0, false);
    EXPECT_EQ(State().WorkingParameters[0][0][kExtendedFirstSlot], 7);
    // a map entry past the product's extended parameters is refused, nothing changes
    left.ExtParameterMap[1] = 200;
    // The whole side is compared afterwards, so a transfer that had copied some slots before it
    // met the bad entry would fail here.
    const SideParameters before = State().WorkingParameters[0];
    Products().TransferProductParameters(0, 0, false);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_NE(dialogs_->Dialogs[0].text.find("parameter 200"), std::string::npos)
        << dialogs_->Dialogs[0].text;
    EXPECT_EQ(State().WorkingParameters[0], before);
}

TEST_F(ProductAccessRig, MuteGoesThroughTheOrsenaProductOfItsOwnSide) {
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    // MuteState holds the wanted state and ToggleMute carries it out: 1 mutes the chip and 0 lets
    // it sound. The call itself does not flip the value, so it has to be set first.
    Session().MuteState = {1, 0};
    Session().Sdk().ToggleMute(0);
    EXPECT_TRUE(left_->muted());
    EXPECT_FALSE(right_->muted());
    Session().MuteState[0] = 0;
    Session().Sdk().ToggleMute(0);
    EXPECT_FALSE(left_->muted());
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    // circuit 3 has no mute of its own: nothing is sent
    State().Record.Selection[1][selCircuit] = 3;
    Session().MuteState[1] = 1;
    const std::size_t commands = box_->commands().size();
    Session().Sdk().ToggleMute(1);
    EXPECT_EQ(box_->commands().size(), commands);
    EXPECT_FALSE(right_->muted());
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(ProductAccessRig, AFailedMuteAsksAndCancelLeavesOnlyThatSideWithoutDevice) {
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    // -1 is no side, so the 0 expected below can only come from the hook being called for the left
    // side.
    int simulated = -1;
    Session().ShowSimulationLabelHook = [&](int side) { simulated = side; };
    Session().MuteState = {1, 0};
    Session().Sdk().ToggleMute(0);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(37));
    EXPECT_EQ(dialogs_->Dialogs[0].buttons, mbSetRetryCancel);
    EXPECT_EQ(State().DeviceKind, (std::array<std::int32_t, 2>{dkNone, dkBrovik}));
    EXPECT_EQ(simulated, 0);
    // The wanted state was 1; once the side is given up it is back to 0, since no chip was muted.
    EXPECT_EQ(Session().MuteState[0], 0);
}

TEST_F(ProductAccessRig, ConnectDevicesReadsBothInstrumentsThroughTheirProducts) {
    // SetUp left a programmer open. It is closed and dropped so that ConnectDevices has to make
    // its own and find both chips from nothing.
    Session().Devices().BrovikProgrammer->Close();
    Session().Devices().BrovikProgrammer = nullptr;
    ProgramState& s = State();
    s.DeviceKind = {dkNone, dkNone};
    s.ProgrammerChoice = 5;
    s.ActiveMemory = {1, 2};
    Session().ConnectDevices(-1);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    EXPECT_EQ(s.SerialLeft, "07K10210");
    EXPECT_EQ(s.SerialRight, "123456");
    EXPECT_EQ(s.WorkingParameters[0][1][kLth3], ReadBack(0, 1, kLth3));
    EXPECT_EQ(s.WorkingParameters[1][2][kCr2], 14);
    EXPECT_EQ(s.WorkingParameters[0][0][kHighestActiveSlot], 1);
    EXPECT_EQ(s.Record.Selection[1][selCircuit], 1);
}

TEST_F(ProductAccessRig, TheAutofitToLookupFollowsTheActiveMemorysTarget) {
    // the fitting page's "autofit to" items: the rows of item type 60
    dataset::Dataset& items = dm_->tsitem_;
    items.SetFilter([](const dataset::RecordView& r) {
        return r.FieldByName("TypeCode").AsInteger() == itAutofitTo;
    });
    std::vector<std::string> keys;
    // Only view 1 of side 1 has a lookup here; the others get nullptr, which has to be accepted
    // without a key being set.
    Products().AutofitToItems = [&](int view, int side) {
        return view == 1 && side == 1 ? &items : nullptr;
    };
    Products().SetAutofitToKey = [&](int view, int side, const std::string& name) {
        keys.push_back(std::to_string(view) + std::to_string(side) + " " + name);
    };
    ProgramState& s = State();
    s.CurrentSide = 1;
    s.MonauralView = true;
    s.ActiveMemory[1] = 2;
    s.WorkingParameters[1][2][kAutofitToSlot] = 3;
    Products().SyncAutofitTargetLookup(); // feature switch 1 off
    EXPECT_TRUE(keys.empty());
    // The switches count from 0, so feature switch 1 is element 0.
    s.FeatureSwitches[0] = true;
    Products().SyncAutofitTargetLookup();
    s.WorkingParameters[1][2][kAutofitToSlot] = 2;
    Products().SyncAutofitTargetLookup();
    s.MonauralView = false; // the binaural view has no lookup here
    Products().SyncAutofitTargetLookup();
    // Two of the four calls set a key: slot value 3 gives "Speech clarity" and 2 gives "Comfort".
    // The "11" is view 1 followed by side 1.
    EXPECT_EQ(keys, (std::vector<std::string>{"11 Speech clarity", "11 Comfort"}));
    // The dataset belongs to the data module and not to this test, so its filter is taken off
    // again.
    items.ClearFilter();
}

TEST_F(ProductAccessRig, RetryAfterAChipThatCannotBeReopenedTriesTheChipAgain) {
    Session().CloseBrovikProgrammer();
    State().ProgrammerChoice = 5;
    // the left chip does not answer until the user has been asked
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    dialogs_->Answers = {mrRetry};
    // The first reopen fails and raises the question; showing it clears the fault, so the Retry
    // finds an answering chip. One dialog in all is expected.
    dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) { left_->chip().ClearFaults(); };
    EXPECT_TRUE(Session().Sdk().ReconnectSide(0));
    EXPECT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(37)});
    EXPECT_EQ(State().DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    EXPECT_TRUE(Session().Devices().BrovikProgrammer);
}

TEST_F(ProductAccessRig, RetryAfterASonnikLibraryThatCannotBeReopenedInitialisesItAgain) {
    sonnik_.Results["SetInterfaceType"] = {0, 0};
    sonnik_.Results["SetRLChannel"] = {0, 0};
    // The results are used up call by call: the first Initialize fails with 5, the second returns
    // 0.
    sonnik_.Results["Initialize"] = {5, 0};
    State().DeviceKind = {dkNone, dkSonnik};
    Session().Side(1).SonnikInterfaceType = 2;
    dialogs_->Answers = {mrRetry};
    sonnik_.Clear();
    Session().Sdk().ReconnectSide(1);
    EXPECT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(38)});
    // Retry runs the whole sequence again, interface type and channel included, and not just the
    // Initialize that failed.
    EXPECT_EQ(sonnik_.Calls,
              (std::vector<std::string>{"SetInterfaceType(2)", "SetRLChannel(1)", "Initialize()",
                                        "SetInterfaceType(2)", "SetRLChannel(1)", "Initialize()"}));
    EXPECT_EQ(State().DeviceKind[1], dkSonnik);
    // SetUp had opened a Brovik programmer; turning to the Sonnik library has to let go of it.
    EXPECT_FALSE(Session().Devices().BrovikProgrammer);
}

TEST_F(ProductAccessRig, AMuteWhoseReopenWasCancelledSendsNothingAndAsksNoMore) {
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    Session().CloseBrovikProgrammer();
    State().ProgrammerChoice = 5;
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    // Two answers are scripted though one question is expected. The spare one lets a wrong second
    // question be answered and then show up in the list of texts.
    dialogs_->Answers = {mrCancel, mrCancel};
    Session().MuteState = {1, 0};
    Session().Sdk().ToggleMute(0);
    EXPECT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(37)});
    EXPECT_EQ(State().DeviceKind, (std::array<std::int32_t, 2>{dkNone, dkBrovik}));
    EXPECT_EQ(Session().MuteState[0], 0);
    left_->chip().ClearFaults();
    EXPECT_FALSE(left_->muted());
}

// Cancelling the reopen has to end the read as well: the side gets no product, and the read raises
// no question of its own on top of the first.
TEST_F(ProductAccessRig, AReadWhoseReopenWasCancelledLeavesTheSideWithoutDeviceAndAsksNoMore) {
    Session().CloseBrovikProgrammer();
    State().ProgrammerChoice = 5;
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    dialogs_->Answers = {mrCancel};
    Products().ReadProductSide(0);
    EXPECT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(37)});
    EXPECT_EQ(State().DeviceKind, (std::array<std::int32_t, 2>{dkNone, dkBrovik}));
    EXPECT_FALSE(Session().Side(0).Product);
}

TEST_F(ProductAccessRig, AFailedMutesRetryReopensTheProgrammerAndMutes) {
    Products().ReadProductSide(-1);
    ASSERT_TRUE(dialogs_->Dialogs.empty());
    State().ProgrammerChoice = 5;
    left_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    dialogs_->Answers = {mrRetry};
    dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) { left_->chip().ClearFaults(); };
    Session().MuteState = {1, 0};
    Session().Sdk().ToggleMute(0);
    // Here the programmer was still open when the mute failed. Retry has to bring the programmer
    // back and also carry out the mute that was asked for, on the left chip alone.
    EXPECT_EQ(dialogs_->Texts(), std::vector<std::string>{MessageText(37)});
    EXPECT_EQ(State().DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    ASSERT_TRUE(Session().Devices().BrovikProgrammer);
    EXPECT_TRUE(left_->muted());
    EXPECT_FALSE(right_->muted());
}

} // namespace
} // namespace corvane::access_test
