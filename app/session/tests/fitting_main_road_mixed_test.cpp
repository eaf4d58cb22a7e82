// The fitting page's main road on two mixed pairs of instruments, offscreen, through the real
// libraries and the virtual devices, on the virtual clock: a KX2160 and a Qel instrument behind
// the virtual Zapryx box, found by the automatic search (the Sonnik library finds the Qel side,
// the device-support programmer of the same box the KX2160); and a KX2104Cfg and an SDK
// instrument behind the virtual USB box. A patient is chosen, the page detects and shows both
// sides, a memory is switched, the advisor applies a shift, autofit runs, undo undoes, the
// memory manager copies a memory and write-both burns the memories, which the instruments hold
// when read afresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <QTreeWidget>
#include <array>
#include <memory>
#include <optional>

#include "backend_rig.h"
#include "brovik_product.h"
#include "datamodule.h"
#include "device_screens.h"
#include "device_session.h"
#include "fit_top_panels.h"
#include "fitting_charts.h"
#include "fitting_road_steps.h"
#include "fittingfrm.h"
#include "fixture.h"
#include "memory_manager.h"
#include "prediction.h"
#include "product_readback.h"
#include "qel/qel_instrument.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "sdk_rig.h"
#include "sonnik_slots.h"
#include "ui/counselingfrm.h"
#include "ui/mainfrm.h"
#include "virtualcontrollers/virtual_km7031.h"
#include "virtualcontrollers/virtual_km7049.h"
#include "virtualcontrollers/word_fields.h"
#include "waitfrm_.h"
#include "zapryx/sda_instrument.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using road_test::FindNode;
using road_test::IoPoints;
using road_test::ResponsePoints;
using road_test::WhenOpen;
using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;

// Positions of two KX2160 parameters: a threshold and a compression ratio.
constexpr int kLth3 = 2;
constexpr int kCr2 = 14;
constexpr LONG kWindow = 0x1234; // the handle the box is opened for
constexpr SideSelection kKX2160{1, 1, 1};
const std::array<std::int32_t, kAudiogramFrequencies> kHearingLoss{30, 35, 40, 45, 50, 55,
                                                                   60, 60, 65, 65, 70};

// A KX2160 as the factory leaves it: its identity, master clock and sampling bit.
void MakeKx2160(std::optional<VirtualKM7049>& chip, std::uint32_t serial) {
    KM7049Config c;
    c.identity.hybrid = 4;
    c.identity.serial = serial;
    c.identity.library = 127;
    c.identity.man = 1;
    c.identity.product = 0;
    c.valid = {true, true, true, true};
    chip.emplace(c);
    Page identity = chip->rom(simcontrollers::kIdentityPage);
    simcontrollers::words::SetField(identity, 130, 145, 2048);
    chip->set_rom(simcontrollers::kIdentityPage, identity);
    Page config = chip->rom(simcontrollers::kValidityPage);
    simcontrollers::words::SetField(config, 162, 162, 1);
    chip->set_rom(simcontrollers::kValidityPage, config);
}

simqel::ManufacturerData Manufacturer(std::uint16_t r1, std::uint16_t product) {
    simqel::ManufacturerData m;
    m.reserve = {r1, product, 0, 42, 0, 0, 0, 0, 0, 0};
    return m;
}

// The Zapryx box's instrument connector with a different instrument behind each side.
class SidesConnector final : public sim::zapryx::Instrument {
public:
    SidesConnector(sim::zapryx::Instrument& left, sim::zapryx::Instrument& right)
        : sides_{&left, &right} {}
    bool present(int side) override { return sides_.at(side)->present(side); }
    std::uint16_t timing_count(int side) override { return sides_.at(side)->timing_count(side); }
    std::vector<std::uint8_t> exchange(int side, const std::vector<std::uint8_t>& out, int out_bits,
                                       int in_bits) override {
        return sides_.at(side)->exchange(side, out, out_bits, in_bits);
    }

private:
    std::array<sim::zapryx::Instrument*, 2> sides_;
};

// A window on a session of its own whose dialogs the test scripts.
struct RoadWindow {
    test::ScriptedDialogs* dialogs = nullptr;
    DeviceSession* session = nullptr;
    std::unique_ptr<TMainFrm> frm;

    void Make(const fs::path& programFolder, const SonnikFunctions& sonnik) {
        RegisterDeviceScreens(); // the program's own screens
        auto s = std::make_unique<DeviceSession>(Program());
        session = s.get();
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs = d.get();
        s->SetDialogs(std::move(d));
        s->SetSonnikFunctions(sonnik);
        MainFrmParts parts;
        parts.ProgramFolder = programFolder.string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm = std::make_unique<TMainFrm>(std::move(parts));
        frm->resize(1100, 760);
        frm->show();
        frm->FormActivate();
    }
    // A new patient saved on the patient page, with a hearing loss on both ears.
    void ChoosePatient() {
        Tdm& dm = frm->Dm();
        if (!frm->PatientPage())
            frm->btn_PIClick();
        if (!Program().NewPatientPending)
            frm->btn_addClick();
        dm.newclient_.FieldByName("lastname").SetAsString("Smith");
        frm->btn_saveClick();
        for (int side : {kSideLeft, kSideRight})
            Program().WorkingAudiogram[side][kindAir] = kHearingLoss;
    }
    std::string FirstText() const {
        return dialogs->Dialogs.empty() ? std::string() : dialogs->Texts().front();
    }
    // The sides' panels show the audiogram, the response and the input-output chart.
    void ExpectCharts(TFittingFrm& f, std::initializer_list<int> sides = {kSideLeft, kSideRight}) {
        for (int side : sides) {
            SCOPED_TRACE(side);
            ASSERT_NE(f.TopBin(side), nullptr);
            const ChartSlot& slot = FitCharts().ChartTargets[ChartSlotIndex(0, side)];
            EXPECT_GT(ResponsePoints(slot), 0);
            f.TopBin(side)->Pages()->setCurrentIndex(1); // the input-output page
            EXPECT_GT(IoPoints(slot), 0);
            f.TopBin(side)->Pages()->setCurrentIndex(0);
            int thresholds = 0;
            for (charts::Series* series : f.TopBin(side)->AudioChart()->AllSeries())
                thresholds += series->Count();
            EXPECT_GT(thresholds, 0);
        }
    }
    // The advisor on the current side: soft sounds too soft, applied.
    void AdvisorSoftSoundsTooSoft(TFittingFrm& f) {
        WhenOpen<QDialog>([](QDialog& w) {
            ASSERT_EQ(w.objectName(), "fitwiz");
            auto* tree = w.findChild<QTreeWidget*>("tv_");
            ASSERT_NE(tree, nullptr);
            QTreeWidgetItem* node = FindNode(tree, {"Loudness", "Soft sounds", "Too soft"});
            ASSERT_NE(node, nullptr);
            tree->setCurrentItem(node);
            w.findChild<QToolButton*>("btn_apply")->click();
            w.accept();
        });
        f.ShowAdvisor();
        EXPECT_FALSE(f.AdvisorOpen());
    }
    // The memory manager puts `memories` memories of the side in use.
    void SetMemoryCount(TFittingFrm& f, int side, int memories) {
        WhenOpen<TManageMemsFrm>([memories](TManageMemsFrm& m) {
            m.Pages()->setCurrentIndex(TManageMemsFrm::pgSetActive);
            m.MemoryCount()->Button(memories - 1)->click();
            m.btn_applyClick();
        });
        f.TopBin(side)->MemoryManagerButton()->click();
    }
    // The memory manager copies memory `from` into memory `to` of the side.
    void CopyMemory(TFittingFrm& f, int side, int from, int to) {
        WhenOpen<TManageMemsFrm>([from, to](TManageMemsFrm& m) {
            m.Pages()->setCurrentIndex(TManageMemsFrm::pgCopy);
            m.CopyFrom(from)->setChecked(true);
            m.rb_copyClick(from);
            m.CopyTo(to)->setChecked(true);
            m.cb_cClick();
            m.btn_applyClick();
        });
        f.TopBin(side)->MemoryManagerButton()->click();
    }
};

// ---------------------------------------------------------------------------------------------
// A KX2160 on the left and a Qel instrument on the right, behind the virtual Zapryx box.

class corvane_session_FittingMainRoadZapryx : public sonnik_backends_test::BackendRig {
protected:
    void SetUp() override {
        BackendRig::SetUp();
        for (const char* lib : {"libBrovik.so", "libVrlZapryx.so", "libCorvaneKX2160.so",
                                "libCorvaneKX2112demo.so", "libAudimorCrest.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(program_.Path());
        MakeKx2160(chip_, 111);
        sda_.Attach(kSideLeft, &*chip_);
        right_.set_image(simqel::DefaultImage(Manufacturer(0x0007, 101)));
        // The Zapryx box on COM3, as the rig starts it, with the two instruments behind it.
        ASSERT_TRUE(serial::PtyPair::create(pty_));
        pty_->map_to(3);
        std::ofstream(folders_->Path() / "ZAPRYX.INI")
            << "[Settings]\nCOMPort=COM3\nBaudrate=19200\n";
        box_ = std::make_unique<sim::zapryx::Box>(std::make_shared<SidesConnector>(sda_, qel_));
        running_ = std::make_unique<sim::zapryx::PtyBox>(*pty_, *box_);
    }
    void TearDown() override {
        w_.frm.reset();
        Twaitfrm::CloseIfOpen();
        Sonnik_Close();
        SetMessageDlgHandler(nullptr);
        BackendRig::TearDown();
        sda_.Attach(kSideLeft, nullptr);
    }
    // The block the Qel instrument holds, as the library reads it afresh.
    static void ReadQelBack(int ear, Sonnik_Params& params) {
        ASSERT_EQ(Sonnik_Set_interface_type(typeZapryx), 0);
        ASSERT_EQ(Sonnik_Set_RL_channel(static_cast<std::int16_t>(ear)), 0);
        ASSERT_EQ(Sonnik_Initialize(), 0);
        ASSERT_EQ(Sonnik_Read(readAll), 0);
        ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    }
    // The values memory m of the KX2160 holds at positions i, read afresh through a new core
    // and a new programmer on the box (the Sonnik library lets go of the port first).
    std::vector<LONG> ReadKxBack(int m, std::initializer_list<LONG> positions) {
        Sonnik_Close();
        ComPtr<IProgrammer2> programmer;
        EXPECT_EQ(w_.session->Brovik().CreateProgrammer("VrlZapryx", programmer), S_OK);
        if (!programmer)
            return {};
        EXPECT_EQ(programmer->Open(kWindow), S_OK) << com::TakeErrorDescription();
        ComPtr<IControllerInfo> chip;
        EXPECT_EQ(programmer->WhichChip(brovik::Ear(kSideLeft), com::Bstr("").get(), chip.put()),
                  S_OK);
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        std::vector<LONG> out;
        for (LONG i : positions)
            out.push_back(session_test::ReadBackValue(core.get(), programmer.get(),
                                                      brovik::Ear(kSideLeft), m, i));
        programmer->Close();
        return out;
    }

    test::TempFolder program_;
    std::optional<VirtualKM7049> chip_;
    sim::zapryx::SdaInstrument sda_;
    simqel::ZapryxConnector qel_{nullptr, &right_};
    test::RecordingSonnik sonnik_;
    RoadWindow w_;
};

TEST_F(corvane_session_FittingMainRoadZapryx, AKX2160AndAQelInstrumentBehindTheZapryxBox) {
    w_.Make(program_.Path(), sonnik_.Wrap(LinkedSonnik()));
    w_.ChoosePatient();
    ProgramState& s = Program();
    s.Record.Selection[kSideLeft] = kKX2160;
    EXPECT_EQ(s.DeviceMatchCode, 17); // from the shipped item table
    s.ProgrammerChoice = 6;           // the automatic search

    w_.frm->btn_fitClick();
    TFittingFrm* f = w_.frm->FittingPage();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkSonnik}));
    EXPECT_EQ(s.ProgrammerChoice, 1); // the Zapryx box answered first
    EXPECT_EQ(s.Record.Selection[kSideRight][selCircuit], kSonnikCircuit);
    EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
    EXPECT_EQ(Twaitfrm::Instance(), nullptr);
    // The detected Qel side's model has its shipped transducer curves (MIC04 of the circuit,
    // REC04 of the Qel Q4), as a simulated side's has: the panel's curves and the autofit rest
    // on them.
    const SideDeviceState& qel = w_.session->Side(kSideRight);
    EXPECT_FLOAT_EQ(qel.MicResponse.element[2], 0.002f);
    EXPECT_FLOAT_EQ(qel.MicResponse.element[64], 2.0f);
    EXPECT_FLOAT_EQ(qel.ReceiverResponse.element[0], 100.0f);
    EXPECT_FLOAT_EQ(qel.ReceiverResponse.element[2], 99.6f);
    w_.ExpectCharts(*f);
    road_test::Shoot(*w_.frm, "fitting-road-zapryx");

    // Memory B on both panels: each instrument follows through its own stack.
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        QRadioButton* memoryB = f->TopBin(side)->MemoryButton(1);
        ASSERT_FALSE(memoryB->isHidden());
        memoryB->click();
        EXPECT_EQ(s.CurrentSide, side);
        EXPECT_EQ(s.ActiveMemory[side], 1);
        EXPECT_EQ(Twaitfrm::Instance(), nullptr);
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
    }
    EXPECT_EQ(right_.active_program(), 1);

    // The Qel screen, a shell until it is built, would load the side's slots from the block
    // read as it shows; the session does it as the screen will.
    w_.session->ReloadSonnikParameters(kSideRight);
    w_.session->TransferSonnikBlock(kSideRight);

    // On each side: the advisor's shift, an edit on the screen, autofit to the plain targets
    // and undo back to the edit.
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        s.CurrentSide = side;
        const MemoryParameters opened = s.WorkingParameters[side][1];
        w_.AdvisorSoftSoundsTooSoft(*f);
        EXPECT_NE(s.WorkingParameters[side][1], opened);
        // A setting two steps down, as the side's screen sends it.
        const int band = side == kSideLeft ? kCr2 : kSonnikFirstBandSlot;
        s.WorkingParameters[side][1][band] -= 2;
        if (side == kSideLeft)
            w_.session->TransferProductParameters(side, 1, kToProduct);
        else
            w_.session->SlotsToSonnikBlock(side);
        w_.session->PushUndoSnapshot(side);
        const MemoryParameters edited = s.WorkingParameters[side][1];
        f->AutofitSide();
        EXPECT_NE(s.WorkingParameters[side][1], edited);
        EXPECT_TRUE(f->TopBin(side)->UndoButton()->isEnabled());
        f->UndoStep();
        EXPECT_EQ(s.WorkingParameters[side][1], edited);
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
    }

    // The memory manager copies memory B into memory C of the KX2160.
    w_.CopyMemory(*f, kSideLeft, 1, 2);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][2], s.WorkingParameters[kSideLeft][1]);

    s.ProgramAll = 1;
    w_.frm->mnu_writebothClick();
    EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
    // What the instruments hold, read afresh: the KX2160, then the Qel block.
    for (int m : {1, 2}) {
        SCOPED_TRACE(m);
        const MemoryParameters& kx = s.WorkingParameters[kSideLeft][m];
        EXPECT_EQ(ReadKxBack(m, {kLth3, kCr2}), (std::vector<LONG>{kx[kLth3], kx[kCr2]}));
    }
    Sonnik_Params held{};
    ASSERT_NO_FATAL_FAILURE(ReadQelBack(kSideRight, held));
    const MemoryParameters& values = s.WorkingParameters[kSideRight][1];
    for (const SonnikSlot& entry : kSonnikSlotMap)
        EXPECT_EQ((held.*entry.field)[1], values[entry.slot]) << entry.slot;
}

// ---------------------------------------------------------------------------------------------
// An SDK instrument on the left and a KX2104Cfg on the right, behind the virtual USB box.

class corvane_session_FittingMainRoadUsb : public access_test::SdkAccessRig {
protected:
    void SetUp() override {
        SdkAccessRig::SetUp();
        for (const char* lib : {"libAudimorBase.so", "libAudimorCrest.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        // The window brings its own session and data module.
        session_.reset();
        dm_.reset();
        fs::copy_file(fs::path(testsupport::BinDir()) / kQuentaPredictFile,
                      folder_.Path() / kQuentaPredictFile);
        simcontrollers::KM7031Config config;
        config.identity.man = 1;
        config.identity.library = 125; // CorvaneKX2104Cfg
        config.identity.product = 0;
        config.second_vector_page = true;
        kx_.emplace(config);
        box_->Attach(kSideRight, &*kx_);
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
    }
    void TearDown() override {
        w_.frm.reset();
        Twaitfrm::CloseIfOpen();
        SetMessageDlgHandler(nullptr);
        box_->Attach(kSideRight, nullptr);
        SdkAccessRig::TearDown();
    }

    // The values memory m of the KX2104Cfg holds at positions i, read afresh through a new
    // core and a new programmer on the box.
    std::vector<LONG> ReadKxBack(int m, std::initializer_list<LONG> positions) {
        ComPtr<IProgrammer2> programmer;
        EXPECT_EQ(w_.session->Brovik().CreateProgrammer("VrlUSB", programmer), S_OK);
        if (!programmer)
            return {};
        EXPECT_EQ(programmer->Open(kWindow), S_OK) << com::TakeErrorDescription();
        ComPtr<IControllerInfo> chip;
        EXPECT_EQ(programmer->WhichChip(brovik::Ear(kSideRight), com::Bstr("").get(), chip.put()),
                  S_OK);
        // A fresh KX2104Cfg product takes the chip's control memory, then memory m.
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        const ComPtr<ILibrary2> library =
            products_test::FromCatalog(core.get(), "CorvaneKX2104Cfg");
        const ComPtr<IProduct2> product =
            library ? products_test::ProductAt(library.get(), 0) : ComPtr<IProduct2>{};
        EXPECT_TRUE(product);
        if (!product)
            return {};
        session_test::LoadControl(product.get(), programmer.get(), brovik::Ear(kSideRight));
        ComPtr<IMemory> full;
        EXPECT_EQ(product->GetFull(fResistor, full.put()), S_OK);
        IMemory* inout = full.Detach();
        EXPECT_EQ(programmer->ReadEx(brovik::Ear(kSideRight), static_cast<SHORT>(m), &inout), S_OK)
            << com::TakeErrorDescription();
        full = ComPtr<IMemory>::Attach(inout);
        EXPECT_EQ(product->SetControllerMemoryEx(full.get()), S_OK);
        ComPtr<IParameters> params;
        product->get_IntParameters(params.put());
        std::vector<LONG> out;
        for (LONG i : positions) {
            com::Variant key(i);
            ComPtr<IParameter> p;
            if (params)
                params->get_Item(&key, p.put());
            LONG v = -1;
            if (p)
                p->get_Value(&v);
            out.push_back(v);
        }
        programmer->Close();
        return out;
    }
    // The road from the patient to write-both.
    void Road() {
        w_.Make(folder_.Path(), sonnik_.Wrap());
        w_.ChoosePatient();
        ProgramState& s = Program();
        s.Record.Selection[kSideLeft] = {1, 1, kSdkCircuit};
        s.Record.Selection[kSideRight] = {1, 1, 7}; // KX2104Cfg, two memories
        s.ProgrammerChoice = 6; // the automatic search: no Sonnik interface answers

        w_.frm->btn_fitClick();
        TFittingFrm* f = w_.frm->FittingPage();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkMarlix, dkBrovik}));
        EXPECT_EQ(s.ProgrammerChoice, 5);
        EXPECT_EQ(s.SerialLeft, "SN123456");
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
        EXPECT_EQ(Twaitfrm::Instance(), nullptr);
        // The SDK side has no top panel: its Quenta screen (a shell until it is built) carries
        // its charts and memory buttons.
        EXPECT_EQ(f->TopBin(kSideLeft), nullptr);
        ASSERT_NO_FATAL_FAILURE(w_.ExpectCharts(*f, {kSideRight}));
        road_test::Shoot(*w_.frm, "fitting-road-usb-sdk");

        // A fresh KX2104Cfg has memory A in use of the two it has: the memory manager puts both
        // in use and copies A into B.
        ASSERT_EQ(s.HighestMemoryIndex[kSideRight], 1);
        ASSERT_EQ(s.WorkingParameters[kSideRight][0][kHighestActiveSlot], 0);
        w_.SetMemoryCount(*f, kSideRight, 2);
        EXPECT_EQ(s.WorkingParameters[kSideRight][0][kHighestActiveSlot], 1);
        s.WorkingParameters[kSideRight][0][kLth3] += 1; // memory A edited on the screen first
        w_.session->TransferProductParameters(kSideRight, 0, kToProduct);
        w_.CopyMemory(*f, kSideRight, 0, 1);
        EXPECT_EQ(s.WorkingParameters[kSideRight][1], s.WorkingParameters[kSideRight][0]);
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();

        // Memory B on the KX2104Cfg's panel; on the SDK side through the session, as its screen
        // will: the profile of memory B made live with the fitting it holds.
        QRadioButton* memoryB = f->TopBin(kSideRight)->MemoryButton(1);
        ASSERT_FALSE(memoryB->isHidden());
        memoryB->click();
        EXPECT_EQ(s.ActiveMemory[kSideRight], 1);
        EXPECT_EQ(Twaitfrm::Instance(), nullptr);
        s.CurrentSide = kSideLeft;
        s.ActiveMemory[kSideLeft] = 1;
        w_.session->ApplyQuentaFitting(kSideLeft);
        // the instrument follows the side's mute state (the Quenta screen mutes it when it
        // sets the side up)
        EXPECT_EQ(dsp_.muted(), w_.session->MuteState[kSideLeft] == 1);
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();

        // The SDK side: the advisor's shift, undone; an edit of memory B's noise reduction (level
        // 2) as its screen sends it, and its autofit, the prediction applied to the profile.
        const MemoryParameters sdkOpened = s.WorkingParameters[kSideLeft][1];
        w_.AdvisorSoftSoundsTooSoft(*f);
        EXPECT_NE(s.WorkingParameters[kSideLeft][1], sdkOpened);
        f->UndoStep();
        EXPECT_EQ(s.WorkingParameters[kSideLeft][1], sdkOpened);
        s.WorkingParameters[kSideLeft][1][2] = 2;
        IQuentaINRModule* inr = w_.session->Sdk().InrModule(kSideLeft, 1);
        ASSERT_NE(inr, nullptr);
        ASSERT_EQ(inr->put_Enabled(VARIANT_TRUE), S_OK);
        ASSERT_EQ(inr->put_KneePoint(45), S_OK);
        ASSERT_EQ(inr->put_CompRatio(0.7F), S_OK);
        w_.session->PushUndoSnapshot(kSideLeft);
        w_.session->ApplyQuentaFitting(kSideLeft);
        EXPECT_EQ(s.WorkingParameters[kSideLeft][1][2], 2);
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();

        // The KX2104Cfg: the advisor's shift, an edit, autofit, undo back to the edit.
        s.CurrentSide = kSideRight;
        const MemoryParameters opened = s.WorkingParameters[kSideRight][1];
        w_.AdvisorSoftSoundsTooSoft(*f);
        EXPECT_NE(s.WorkingParameters[kSideRight][1], opened);
        // The lower threshold's codes run 0-7: an edit up from the bottom stays valid.
        s.WorkingParameters[kSideRight][1][kLth3] =
            s.WorkingParameters[kSideRight][1][kLth3] < 7
                ? s.WorkingParameters[kSideRight][1][kLth3] + 1
                : 6;
        w_.session->TransferProductParameters(kSideRight, 1, kToProduct);
        w_.session->PushUndoSnapshot(kSideRight);
        const MemoryParameters edited = s.WorkingParameters[kSideRight][1];
        f->AutofitSide();
        EXPECT_NE(s.WorkingParameters[kSideRight][1], edited);
        f->UndoStep();
        EXPECT_EQ(s.WorkingParameters[kSideRight][1], edited);
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();

        s.ProgramAll = 1;
        w_.frm->mnu_writebothClick();
        EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
    }

    std::optional<simcontrollers::VirtualKM7031> kx_;
    RoadWindow w_;
};

TEST_F(corvane_session_FittingMainRoadUsb, AnSdkInstrumentAndAKX2104CfgBehindTheUsbBox) {
    ASSERT_NO_FATAL_FAILURE(Road());
}

TEST_F(corvane_session_FittingMainRoadUsb, TheUsbPairHoldsTheBurnedMemories) {
    ASSERT_NO_FATAL_FAILURE(Road());
    ProgramState& s = Program();
    w_.session->DisconnectDevices(false); // the box let go for the fresh reads
    for (int m : {0, 1}) {
        SCOPED_TRACE(m);
        const MemoryParameters& kx = s.WorkingParameters[kSideRight][m];
        EXPECT_EQ(ReadKxBack(m, {kLth3, kCr2}), (std::vector<LONG>{kx[kLth3], kx[kCr2]}));
    }
    // The SDK side read again from its instrument: memory B with the edited noise reduction,
    // B's feedback handling and C's noise reduction as the factory stored them.
    for (int m = 0; m < kMemories; ++m)
        s.WorkingParameters[kSideLeft][m].fill(-1);
    w_.session->ConnectDevices(kSideLeft);
    EXPECT_TRUE(w_.dialogs->Dialogs.empty()) << w_.FirstText();
    ASSERT_EQ(s.DeviceKind[kSideLeft], dkMarlix);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][0][kHighestActiveSlot], 2);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1][2], 2);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1][1], 1);
    EXPECT_EQ(s.WorkingParameters[kSideLeft][2][2], 3);
}

} // namespace
} // namespace corvane
namespace corvane::access_test {
namespace {

// Once another stack has taken the box (the other side's product), the SDK side is reconnected
// on a new HAL with its kept device; the profiles it then writes keep the feature settings the
// instrument was read with, and the session edits the device's own modules.
TEST_F(SdkAccessRig, AWriteAfterTheBoxChangedHandsKeepsTheStoredFeatures) {
    ProgramState& s = State();
    Session().ConnectDevices(0);
    ASSERT_EQ(s.WorkingParameters[0][1][1], 1); // feedback handling on in memory B
    ASSERT_EQ(s.WorkingParameters[0][2][2], 3); // noise reduction level 3 in memory C
    // Edits the session holds and the instrument does not yet: memory B's noise reduction
    // level 2, and memory A's maximum gain at the lowest channel.
    ASSERT_NE(s.WorkingParameters[0][1][2], 2);
    IQuentaINRModule* inr = Sdk().InrModule(0, 1);
    ASSERT_NE(inr, nullptr);
    ASSERT_EQ(inr->put_Enabled(VARIANT_TRUE), S_OK);
    ASSERT_EQ(inr->put_KneePoint(45), S_OK);
    ASSERT_EQ(inr->put_CompRatio(0.7F), S_OK);
    ComPtr<IHearingData> gains;
    ASSERT_EQ(Sdk().QuentaModule(0, 0)->get_MaximumGains(gains.put()), S_OK);
    LONG gain = 0;
    ASSERT_EQ(gains->get_Items(0, &gain), S_OK);
    const LONG editedGain = gain > 20 ? gain - 7 : gain + 7;
    ASSERT_EQ(gains->put_Items(0, editedGain), S_OK);
    ASSERT_TRUE(Session().OpenBrovikProgrammer());
    Session().ReconnectSide(0, false);
    for (int m = 0; m <= s.HighestMemoryIndex[0]; ++m) {
        SCOPED_TRACE(m);
        ComPtr<IProfileList> profiles;
        ASSERT_EQ(Sdk().Device(0)->get_Profiles(profiles.put()), S_OK);
        ComPtr<IProfile> profile;
        ASSERT_EQ(profiles->get_Items(m, profile.put()), S_OK);
        ComPtr<IAmplificationModule> amplification;
        ASSERT_EQ(profile->get_AmplificationModule(amplification.put()), S_OK);
        EXPECT_EQ(amplification.As<IQuentaModule>().get(), Sdk().QuentaModule(0, m));
    }
    Sdk().WriteQuentaProfiles(0, true);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    for (MemoryParameters& m : s.WorkingParameters[0])
        m.fill(-1);
    Session().ConnectDevices(0);
    EXPECT_EQ(s.WorkingParameters[0][1][1], 1);
    EXPECT_EQ(s.WorkingParameters[0][2][2], 3);
    EXPECT_EQ(s.WorkingParameters[0][1][2], 2);
    EXPECT_EQ(Sdk().FittingPrediction[0][3][0], static_cast<float>(editedGain));
}

} // namespace
} // namespace corvane::access_test
