// The KX2160 screens in the fitting window of the main window, against two virtual KX2160s
// behind the virtual USB box, through the real product library, on the virtual clock: every
// control edits the parameter its Tag names, its value label follows, and a release writes the
// instrument, which then holds the value.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>

#include "../../../programmers/vrlusb/tests/fixture.h"
#include "brovik_product.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "device_screens.h"
#include "device_session.h"
#include "dirmic_dialog.h"
#include "fitting_charts.h"
#include "fitting_road_steps.h"
#include "fittingfrm.h"
#include "fixture.h"
#include "kx2160_chip.h"
#include "kx2160_screens.h"
#include "localise.h"
#include "main_fixture.h"
#include "product_access.h"
#include "product_readback.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"
#include "timing/clock.h"
#include "ui/mainfrm.h"
#include "utilities.h"

namespace corvane {
namespace {

using simcontrollers::VirtualKM7049;

constexpr SideSelection kKX2160{1, 1, 1};
const std::array<std::int32_t, kAudiogramFrequencies> kHearingLoss{30, 35, 40, 45, 50, 55,
                                                                   60, 60, 65, 65, 70};

// The screens' map as the product's parameter list names it: Tag, parameter index, inverted.
struct MapRow {
    int tag;
    int index;
    bool inverted;
};
std::vector<MapRow> ExpectedMap() {
    std::vector<MapRow> rows = {
        {0, 89, true},   {1, 4, true},    {2, 67, false},   {3, 87, false},   {4, 104, false},
        {90, 29, false}, {91, 34, false}, {92, 101, false}, {93, 102, false}, {95, 95, false}};
    for (int k = 0; k < 12; ++k)
        rows.push_back({5 + k, 52 + k, false}); // 125 Hz ... 7.5 kHz
    for (int k = 0; k < 3; ++k)
        rows.push_back({21 + k, 64 + k, false}); // Crossover1-3
    for (int c = 0; c < 4; ++c) {
        rows.push_back({24 + c, 5 + c, true});  // UTH
        rows.push_back({28 + c, 0 + c, true});  // LTH
        rows.push_back({32 + c, 9 + c, true});  // HLGAIN
        rows.push_back({36 + c, 13 + c, true}); // CR
        rows.push_back({40 + c, 17 + c, true}); // SQUELCH
        rows.push_back({44 + c, 21 + c, true}); // SQRATIO
    }
    for (int k = 0; k < 18; ++k)
        rows.push_back({48 + k, 69 + k, true}); // EQ2Centre ... EQ7Q
    // channel 1 of FA, FR, SA, SR, SQA, SQR
    for (const auto& [tag, index] : std::vector<std::pair<int, int>>{
             {66, 25}, {70, 30}, {74, 35}, {78, 40}, {82, 44}, {86, 48}})
        rows.push_back({tag, index, false});
    return rows;
}

class corvane_screens_KX2160 : public vrlusb_test::Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        for (const char* lib : {"libCorvaneKX2160.so", "libCorvaneKX2112demo.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
        for (auto* chip : {&left_, &right_}) {
            chip->emplace(
                session_test::Kx2160Config(chip == &left_ ? 111 : 222, {true, true, true, true}));
            session_test::CalibrateKx2160(**chip);
        }
        box_ = AddBox(&*left_, &*right_);
        Program() = ProgramState{};
        SelectedChannel() = {255, 255};
        FitCharts().ClearSelections();
        SetMessageDlgHandler(nullptr);
        test::CopyProgramData(program_.Path());
        RegisterDeviceScreens();
        auto s = std::make_unique<DeviceSession>(Program());
        session_ = s.get();
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs_ = d.get();
        s->SetDialogs(std::move(d));
        s->SetSonnikFunctions(sonnik_.Wrap());
        s->PauseOnTimer = [] { timing::sleep_for(std::chrono::milliseconds(2500)); };
        MainFrmParts parts;
        parts.ProgramFolder = program_.Path().string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm_ = std::make_unique<TMainFrm>(std::move(parts));
        frm_->show();
        frm_->FormActivate();
    }
    void TearDown() override {
        frm_.reset();
        ClearScreenCreators();
        SetMessageDlgHandler(nullptr);
        Rig::TearDown();
        box_.reset();
        left_.reset();
        right_.reset();
    }
    // A new patient with both sides chosen, then the fitting page (right alone: monaural).
    void OpenFitting(bool rightAlone = false, bool simulated = false,
                     SideSelection left = kKX2160) {
        Tdm& dm = frm_->Dm();
        frm_->btn_PIClick();
        if (!Program().NewPatientPending)
            frm_->btn_addClick();
        dm.newclient_.FieldByName("lastname").SetAsString("Smith");
        frm_->btn_saveClick();
        ProgramState& s = Program();
        // Detection chooses the product of every instrument it finds.
        if (rightAlone)
            box_->Attach(kSideLeft, nullptr);
        s.Record.Selection = {rightAlone ? SideSelection{} : left, kKX2160};
        for (int side : {kSideLeft, kSideRight})
            s.WorkingAudiogram[side][kindAir] = kHearingLoss;
        s.ProgrammerChoice = 5;
        if (simulated)
            std::ofstream(program_.Path() / kSkipDetectionFile) << "";
        frm_->btn_fitClick();
        fitting_ = frm_->FittingPage();
        ASSERT_NE(fitting_, nullptr);
        ASSERT_EQ(s.DeviceKind[kSideRight], simulated ? dkNone : dkBrovik);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        // The virtual chips leave the factory with empty memories: the product's defaults
        // in the instruments, as a first fit would leave them.
        for (int side : {kSideLeft, kSideRight}) {
            if (Program().Record.Selection[side][selModel] == 0)
                continue;
            ComPtr<IParameters> params;
            ASSERT_EQ(session_->Side(side).Product->get_IntParameters(params.put()), S_OK);
            LONG n = 0;
            params->get_Count(&n);
            for (LONG i = 0; i < n; ++i) {
                ComPtr<IParameter2> p2;
                ASSERT_EQ(Param(side, i)->QueryInterface(IParameter2::iid, p2.put_void()), S_OK);
                LONG v = 0;
                p2->get_DefaultValue(&v);
                p2->put_Value(v);
            }
            fitting_->ReloadSideScreen(side, rightAlone);
            session_->Products().WriteActiveMemoryLive(side);
        }
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        QCoreApplication::processEvents();
    }
    Kx2160Controls& Bin(int side) {
        auto* screen = dynamic_cast<TKX2160Bin*>(fitting_->Screen(side));
        EXPECT_NE(screen, nullptr);
        return screen->Controls();
    }
    Kx2160Controls& Mon(int side) {
        auto* screen = dynamic_cast<TKX2160Mon*>(fitting_->MonScreen(side));
        EXPECT_NE(screen, nullptr);
        return screen->Controls();
    }
    ComPtr<IParameter> Param(int side, int index, bool ext = false) {
        ComPtr<IParameters> params;
        IProduct2* product = session_->Side(side).Product.get();
        EXPECT_EQ(ext ? product->get_ExtParameters(params.put())
                      : product->get_IntParameters(params.put()),
                  S_OK);
        com::Variant key(static_cast<std::int32_t>(index));
        ComPtr<IParameter> p;
        EXPECT_EQ(params->get_Item(&key, p.put()), S_OK);
        return p;
    }
    LONG Value(int side, int index, bool ext = false) {
        LONG v = -1;
        Param(side, index, ext)->get_Value(&v);
        return v;
    }
    void SetValue(int side, int index, LONG v) {
        ASSERT_EQ(Param(side, index)->put_Value(v), S_OK);
    }
    LONG Min(int side, int index, bool ext = false) {
        LONG v = -1;
        Param(side, index, ext)->get_Min(&v);
        return v;
    }
    LONG Max(int side, int index, bool ext = false) {
        LONG v = -1;
        Param(side, index, ext)->get_Max(&v);
        return v;
    }
    // What a user reads for a value: the number of the value list (two decimals at most), or
    // the text list's entry with "off" and "on" in the program's words.
    std::string ShownText(int side, int index, LONG v, bool ext = false) {
        const ComPtr<IParameter> p = Param(side, index, ext);
        ParameterConstants type{};
        p->get_Type(&type);
        if (type == fList || type == fData) {
            ComPtr<IValueList> list;
            p->get_List(list.put());
            double x = 0;
            list->get_Item(v, &x);
            return QString::number(std::floor(x * 100 + 0.5) / 100, 'g', 12).toStdString();
        }
        ComPtr<IParameter2> p2;
        p->QueryInterface(IParameter2::iid, p2.put_void());
        ComPtr<ITextList> texts;
        p2->get_TextList(texts.put());
        com::Bstr t;
        texts->get_Item(v, t.put());
        if (ext && index == 10)
            return LabelText(static_cast<std::uint16_t>(200 + v));
        const QString upper = QString::fromStdString(t.Utf8()).toUpper();
        if (!ext && upper.contains("OFF"))
            return LabelText(200);
        if (!ext && upper.contains("ON"))
            return LabelText(201);
        return ToLocalDecimal(t.Utf8());
    }
    static void Release(QWidget* slider) {
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &up);
    }
    // What the side's instrument plays at position i: its registers read into a product of
    // the test's own.
    LONG ReadBack(int side, LONG i) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        IProgrammer2* prg = session_->Devices().BrovikProgrammer.get();
        const ComPtr<IProduct2> product = session_test::NewKx2160(core.get());
        if (!product)
            return -1;
        session_test::LoadControl(product.get(), prg, brovik::Ear(side));
        ComPtr<IMemory> image;
        EXPECT_EQ(product->GetControllerMemoryEx(fRegisters, fResistor, nullptr, image.put()),
                  S_OK);
        IMemory* inout = image.Detach();
        EXPECT_EQ(prg->ReadEx(brovik::Ear(side), static_cast<SHORT>(Memory(side)), &inout), S_OK)
            << com::TakeErrorDescription();
        image = ComPtr<IMemory>::Attach(inout);
        EXPECT_EQ(product->SetControllerMemoryEx(image.get()), S_OK);
        ComPtr<IParameters> params;
        product->get_IntParameters(params.put());
        com::Variant key(static_cast<std::int32_t>(i));
        ComPtr<IParameter> p;
        params->get_Item(&key, p.put());
        LONG v = -1;
        if (p)
            p->get_Value(&v);
        return v;
    }
    int Memory(int side) const { return Program().ActiveMemory[side]; }

    test::TempFolder program_;
    std::optional<VirtualKM7049> left_;
    std::optional<VirtualKM7049> right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    test::RecordingSonnik sonnik_;
    test::ScriptedDialogs* dialogs_ = nullptr;
    DeviceSession* session_ = nullptr;
    std::unique_ptr<TMainFrm> frm_;
    TFittingFrm* fitting_ = nullptr;
};

// Each slider of the map edits its parameter (inverted where the map says) and shows its text.
TEST_F(corvane_screens_KX2160, EverySliderEditsTheParameterItsTagNamesAndShowsItsText) {
    OpenFitting();
    for (int side : {kSideRight, kSideLeft}) {
        Kx2160Controls& c = Bin(side);
        for (const MapRow& row : ExpectedMap()) {
            SCOPED_TRACE("side " + std::to_string(side) + " tag " + std::to_string(row.tag));
            QAbstractSlider* slider = c.Slider(row.tag);
            ASSERT_NE(slider, nullptr);
            EXPECT_EQ(slider->minimum(), Min(side, row.index));
            EXPECT_EQ(slider->maximum(), Max(side, row.index));
            const int span = slider->minimum() + slider->maximum();
            // the loaded position shows the product's value
            const LONG before = Value(side, row.index);
            EXPECT_EQ(slider->value(), row.inverted ? span - before : before);
            const int to =
                slider->value() < slider->maximum() ? slider->value() + 1 : slider->value() - 1;
            slider->setValue(to);
            const LONG expected = row.inverted ? span - to : to;
            EXPECT_EQ(Value(side, row.index), expected);
            EXPECT_EQ(Program().CurrentSide, side);
            ASSERT_NE(c.ValueLabel(row.tag), nullptr);
            EXPECT_EQ(c.ValueLabel(row.tag)->text().toStdString(),
                      ShownText(side, row.index, expected));
        }
        // the hybrid's settings by the absolute value of their Tag
        for (int n : {7, 8, 9, 10, 11, 14}) {
            SCOPED_TRACE("ext " + std::to_string(n));
            QAbstractSlider* slider = c.ExtSlider(n);
            ASSERT_NE(slider, nullptr);
            EXPECT_EQ(slider->maximum(), Max(side, n, true));
            EXPECT_EQ(slider->value(), Value(side, n, true));
            const int to =
                slider->value() < slider->maximum() ? slider->value() + 1 : slider->value() - 1;
            slider->setValue(to);
            EXPECT_EQ(Value(side, n, true), to);
            EXPECT_EQ(c.ExtValueLabel(n)->text().toStdString(), ShownText(side, n, to, true));
        }
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// wbg at its top: the largest gain, 12 dB (the list runs -36 to 12 in 2-dB steps).
TEST_F(corvane_screens_KX2160, AnInvertedSliderAtItsTopSetsTheLargestValue) {
    OpenFitting();
    Kx2160Controls& c = Bin(kSideRight);
    QAbstractSlider* wbg = c.Slider(0);
    ASSERT_EQ(wbg->maximum(), 24);
    wbg->setValue(0);
    EXPECT_EQ(Value(kSideRight, 89), 24);
    EXPECT_EQ(c.ValueLabel(0)->text(), "12");
    // and a reload puts the smallest value at the bottom
    SetValue(kSideRight, 89, 0);
    c.LoadControls();
    EXPECT_EQ(wbg->value(), 24);
    EXPECT_EQ(c.ValueLabel(0)->text(), "-36");
}

// The release writes the instrument; its memory then holds the value and so does the array.
TEST_F(corvane_screens_KX2160, ReleasingASliderWritesTheInstrumentWhichThenHoldsTheValue) {
    OpenFitting();
    const int side = kSideLeft;
    Kx2160Controls& c = Bin(side);
    for (const auto& [tag, index] : std::vector<std::pair<int, int>>{
             {0, 89}, {7, 54}, {22, 65}, {39, 16}, {66, 25}, {93, 102}}) {
        SCOPED_TRACE(tag);
        QAbstractSlider* slider = c.Slider(tag);
        slider->setValue(slider->value() > slider->minimum() ? slider->value() - 1
                                                             : slider->value() + 1);
        const LONG value = Value(side, index);
        Release(slider);
        EXPECT_EQ(ReadBack(side, index), value);
        EXPECT_EQ(Program().WorkingParameters[side][Memory(side)][index], value);
    }
    // tick boxes and input buttons write at once
    QCheckBox* fbc = c.PageControl()->findChild<QCheckBox*>("cb_fbc");
    fbc->setChecked(!fbc->isChecked());
    EXPECT_EQ(ReadBack(side, 105), fbc->isChecked() ? 1 : 0);
    auto* tc = c.PageControl()->findChild<QRadioButton*>("rb_tc");
    ASSERT_TRUE(tc->isEnabled());
    tc->setChecked(true);
    EXPECT_EQ(Value(side, 92), 3);
    EXPECT_EQ(ReadBack(side, 92), 3);
    c.PageControl()->findChild<QRadioButton*>("rb_mt")->setChecked(true);
    EXPECT_EQ(ReadBack(side, 92), 4);
    EXPECT_TRUE(c.Slider(95)->isEnabled());
    EXPECT_TRUE(c.ValueLabel(95)->isEnabled());
    c.Slider(95)->setValue(1);
    Release(c.Slider(95));
    EXPECT_EQ(ReadBack(side, 95), 1);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    // the edits are steps of the undo history
    EXPECT_TRUE(fitting_->TopBin(side)->UndoButton()->isEnabled());
}

// Circuit 2's demo product holds the KX2160's rows without "AGCO Adaptive Mode" and "Noise
// Reduction": the screen edits its own parameter of each row and leaves noise reduction off.
TEST_F(corvane_screens_KX2160, TheDemoProductOfCircuitTwoIsEditedByTheRowsItHolds) {
    OpenFitting(false, true, SideSelection{1, 1, 2});
    const int side = kSideLeft;
    Kx2160Controls& c = Bin(side);
    ComPtr<IParameters> params;
    ASSERT_EQ(session_->Side(side).Product->get_IntParameters(params.put()), S_OK);
    LONG n = 0;
    params->get_Count(&n);
    ASSERT_EQ(n, 104);
    com::Bstr name;
    ASSERT_EQ(Param(side, 88)->get_Name(name.put()), S_OK);
    ASSERT_EQ(name.Utf8(), "WidebandGain");
    QAbstractSlider* wbg = c.Slider(0);
    const LONG before = Value(side, 88);
    const LONG other = Value(side, 89);
    wbg->setValue(wbg->value() == wbg->minimum() ? wbg->minimum() + 1 : wbg->minimum());
    EXPECT_NE(Value(side, 88), before);
    EXPECT_EQ(Value(side, 89), other);
    EXPECT_FALSE(c.Slider(4)->isEnabled()); // noise reduction
    EXPECT_EQ(FitCharts().CrossoverFirstParam[side], 63);
}

// Keyboard steps and wheel steps reach the instrument as a release does.
TEST_F(corvane_screens_KX2160, KeyboardAndWheelStepsAreWrittenLive) {
    OpenFitting();
    const int side = kSideRight;
    Kx2160Controls& c = Bin(side);
    QAbstractSlider* band = c.Slider(6); // 500 Hz, parameter 53
    band->setValue(band->minimum() + 2);
    Release(band);
    const LONG held = ReadBack(side, 53);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(band, &press);
    ASSERT_NE(Value(side, 53), held);
    QCoreApplication::sendEvent(band, &release);
    EXPECT_EQ(ReadBack(side, 53), Value(side, 53));
    const LONG keyed = Value(side, 53);
    QWheelEvent wheel(QPointF(2, 2), band->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(band, &wheel);
    QCoreApplication::processEvents();
    ASSERT_NE(Value(side, 53), keyed);
    EXPECT_EQ(ReadBack(side, 53), Value(side, 53));
}

// A write the instrument does not take: the device message, and the screen shows what the
// instrument still holds.
TEST_F(corvane_screens_KX2160, AFailedWriteShowsTheDeviceMessageAndWhatTheInstrumentHolds) {
    OpenFitting();
    const int side = kSideRight;
    Kx2160Controls& c = Bin(side);
    QAbstractSlider* band = c.Slider(6); // 500 Hz
    const LONG held = ReadBack(side, 53);
    band->setValue(held + 3);
    ASSERT_EQ(Value(side, 53), held + 3);
    right_->chip().InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
    dialogs_->Answers = {mrCancel};
    Release(band);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(2161));
    EXPECT_EQ(Program().DeviceKind[side], dkNone);
    EXPECT_EQ(Value(side, 53), held);
    EXPECT_EQ(band->value(), held);
    EXPECT_EQ(c.ValueLabel(6)->text().toStdString(), ShownText(side, 53, held));
    right_->chip().ClearFaults();
    EXPECT_EQ(ReadBack(side, 53), held);
}

// The library refuses to build the directional mode's image over these settings (a filter out
// of its range): the device message, and the screen is back on the mode the instrument plays.
TEST_F(corvane_screens_KX2160,
       AModeTheLibraryRefusesToWriteLeavesTheScreenOnWhatTheInstrumentPlays) {
    // A part whose calibration page is blank has no microphone spacing: the library cannot
    // design the directional mode's compensation and refuses the image.
    left_->set_rom(session_test::kKx2160CalibrationPage, simcontrollers::Page{});
    OpenFitting();
    const int side = kSideLeft;
    Kx2160Controls& c = Bin(side);
    auto* omni = c.PageControl()->findChild<QRadioButton*>("rb_omni");
    auto* dir = c.PageControl()->findChild<QRadioButton*>("rb_dir");
    auto* polar = c.PageControl()->findChild<QPushButton*>("btn_polar");
    ASSERT_TRUE(omni->isChecked());
    ASSERT_EQ(ReadBack(side, 92), 0);
    dialogs_->Answers = {mrCancel};
    dir->setChecked(true);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(2160));
    EXPECT_EQ(dialogs_->Dialogs[0].buttons, mbSetRetryCancel);
    EXPECT_EQ(Value(side, 92), 0);
    EXPECT_TRUE(omni->isChecked());
    EXPECT_FALSE(polar->isEnabled());
    EXPECT_EQ(ReadBack(side, 92), 0);
}

// Channel 3 viewed: the dynamics sliders edit FA3; all channels: channel 1's value goes to all.
TEST_F(corvane_screens_KX2160, PerChannelDynamicsEditTheViewedChannelOrCopyToAll) {
    OpenFitting();
    const int side = kSideRight;
    Kx2160Controls& c = Bin(side);
    QAbstractSlider* fa = c.Slider(66);
    for (int ch = 0; ch < 4; ++ch)
        SetValue(side, 25 + ch, ch + 1); // FA1-4: 1, 2, 3, 4
    c.LoadControls();
    ASSERT_TRUE(c.ChannelButton(1)->isChecked()); // channel 1 at the first show
    EXPECT_EQ(fa->value(), 1);

    c.ChannelButton(3)->setChecked(true);
    EXPECT_EQ(c.ViewedChannel(), 3);
    EXPECT_EQ(SelectedChannel()[side], 3);
    EXPECT_EQ(fa->value(), 3);
    fa->setValue(7);
    EXPECT_EQ(Value(side, 27), 7);
    EXPECT_EQ(Value(side, 25), 1);
    EXPECT_EQ(Value(side, 28), 4);

    // all channels take the viewed channel's values
    c.ChannelButton(0)->setChecked(true);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(Value(side, 25 + ch), 7) << ch;
    EXPECT_EQ(SelectedChannel()[side], 0);
    EXPECT_EQ(ReadBack(side, 28), 7);
    // an edit with all channels goes to channel 1, then to all
    fa->setValue(2);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(Value(side, 25 + ch), 2) << ch;

    // a reload that checks the all button copies nothing
    for (int ch = 0; ch < 4; ++ch)
        SetValue(side, 25 + ch, 8 - ch);
    c.LoadControls();
    EXPECT_TRUE(c.ChannelButton(0)->isChecked());
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(Value(side, 25 + ch), 8 - ch) << ch;
}

TEST_F(corvane_screens_KX2160, TheAllBandsSliderMovesTheTickedBands) {
    OpenFitting();
    const int side = kSideLeft;
    Kx2160Controls& c = Bin(side);
    c.Slider(5)->setValue(3);
    c.Slider(6)->setValue(4);
    c.BandBox(0)->setChecked(true);
    c.BandBox(1)->setChecked(true);
    // 3.5 to the even 4
    EXPECT_EQ(c.AllBands()->value(), 4);
    EXPECT_TRUE(c.AllBands()->isEnabled());
    Program().Dirty = false;
    c.AllBands()->setValue(6);
    EXPECT_TRUE(Program().Dirty) << "the moved bands are an edit of the session";
    EXPECT_EQ(c.Slider(5)->value(), 5);
    EXPECT_EQ(c.Slider(6)->value(), 6);
    EXPECT_EQ(Value(side, 52), 5);
    EXPECT_EQ(Value(side, 53), 6);
    EXPECT_EQ(c.ValueLabel(5)->text().toStdString(), ShownText(side, 52, 5));
    EXPECT_EQ(c.LastAllBands(), 6);
    // a band at its end stays there; the other moves on
    const int max = c.Slider(5)->maximum();
    c.Slider(5)->setValue(max);
    const int mean = c.AllBands()->value();
    c.AllBands()->setValue(mean + 2);
    EXPECT_EQ(Value(side, 52), max);
    EXPECT_EQ(Value(side, 53), 8);
    Release(c.AllBands());
    EXPECT_EQ(ReadBack(side, 53), 8);
    // the all box ticks every band and takes the mean of the twelve
    c.PageControl()->findChild<QCheckBox*>("cb_all")->setChecked(true);
    for (int k = 0; k < 12; ++k)
        EXPECT_TRUE(c.BandBox(k)->isChecked()) << k;
    double sum = 0;
    for (int k = 0; k < 12; ++k)
        sum += c.Slider(5 + k)->value();
    EXPECT_EQ(c.AllBands()->value(), static_cast<int>(std::nearbyint(sum / 12)));
}

TEST_F(corvane_screens_KX2160, ExpandControlsShowsAndHidesTheAdvancedPages) {
    OpenFitting();
    // The fitting window leaves the item checked: every page has its tab.
    ASSERT_TRUE(frm_->ExpandControlsChecked());
    for (int side : {kSideLeft, kSideRight}) {
        QTabWidget* pages = Bin(side).PageControl();
        ASSERT_EQ(pages->count(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(pages->isTabVisible(i)) << i;
        pages->setCurrentIndex(3);
    }
    road_test::Shoot(*frm_, "KX2160Bin-filters");
    frm_->mnu_expcontrolsClick();
    ASSERT_FALSE(frm_->ExpandControlsChecked());
    for (int side : {kSideLeft, kSideRight}) {
        QTabWidget* pages = Bin(side).PageControl();
        EXPECT_EQ(pages->currentIndex(), 0);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(pages->isTabVisible(i), i == 0 || i == 5) << i;
    }
    frm_->mnu_expcontrolsClick();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Bin(kSideRight).PageControl()->isTabVisible(i)) << i;
}

TEST_F(corvane_screens_KX2160, ChartDragsNudgeTheCrossoverOrTheBand) {
    OpenFitting();
    const int side = kSideRight;
    TCtrlGenBin* screen = fitting_->Screen(side);
    Kx2160Controls& c = Bin(side);
    const int crossover = c.Slider(22)->value();
    FitCharts().ChartCrossoverSelected[1] = 1;
    int lastX = 10, lastY = 50;
    screen->ChartNudge(12, 50, 20, 200, lastX, lastY);
    EXPECT_EQ(c.Slider(22)->value(), crossover + 1);
    EXPECT_EQ(Value(side, 65), crossover + 1);
    EXPECT_EQ(lastX, 12);
    screen->ChartNudge(12, 50, 20, 200, lastX, lastY); // no horizontal move: down one
    EXPECT_EQ(c.Slider(22)->value(), crossover);
    FitCharts().ClearSelections();
    FitCharts().ChartBandSelected[2] = 1;
    const int band = c.Slider(7)->value();
    screen->ChartNudge(12, 210, 20, 200, lastX, lastY); // below the rows: nothing
    EXPECT_EQ(c.Slider(7)->value(), band);
    EXPECT_EQ(lastY, 50);
    screen->ChartNudge(12, 60, 20, 200, lastX, lastY);
    EXPECT_EQ(c.Slider(7)->value(), band + 1);
    EXPECT_EQ(lastY, 60);
    FitCharts().ClearSelections();
}

// A drag with the left button on the side's response chart reaches its screen.
TEST_F(corvane_screens_KX2160, ADragOnTheResponseChartMovesThePickedCrossover) {
    OpenFitting();
    const int side = kSideLeft;
    Kx2160Controls& c = Bin(side);
    const int crossover = c.Slider(21)->value();
    FitCharts().ChartCrossoverSelected[0] = 1;
    const QPoint at = fitting_->TopBin(side)->RespChart()->PlotArea().center().toPoint();
    fitting_->TopBin(side)->RespChartMouseMove(at.x(), at.y(), true);
    EXPECT_NE(c.Slider(21)->value(), crossover);
    const int moved = c.Slider(21)->value();
    fitting_->TopBin(side)->RespChartMouseMove(at.x() + 5, at.y(), false); // no button
    EXPECT_EQ(c.Slider(21)->value(), moved);
    FitCharts().ClearSelections();
}

TEST_F(corvane_screens_KX2160, InputModesWithoutAButtonLeaveTheButtonsAsTheyAre) {
    OpenFitting();
    const int side = kSideLeft;
    Kx2160Controls& c = Bin(side);
    auto* rear = c.PageControl()->findChild<QRadioButton*>("rb_rear");
    SetValue(side, 92, 5);
    c.LoadControls();
    ASSERT_TRUE(rear->isChecked());
    for (LONG mode : {1, 6, 7}) {
        SetValue(side, 92, mode);
        c.LoadControls();
        EXPECT_TRUE(rear->isChecked()) << mode;
        EXPECT_EQ(Value(side, 92), mode);
    }
}

TEST_F(corvane_screens_KX2160, TheBinauralScreensAtTheMainWindowsSize) {
    OpenFitting();
    for (int page : {0, 1, 2, 4, 5}) {
        for (int side : {kSideLeft, kSideRight})
            Bin(side).PageControl()->setCurrentIndex(page);
        road_test::Shoot(*frm_, "KX2160Bin-page" + std::to_string(page));
    }
    // the compression ratios of channel 4 stand as wide as those of channel 1
    Kx2160Controls& c = Bin(kSideRight);
    c.PageControl()->setCurrentIndex(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.Slider(39)->width(), c.Slider(36)->width());
}

TEST_F(corvane_screens_KX2160, TheMonauralScreenEditsAndWritesTheShownSide) {
    OpenFitting(true);
    ASSERT_TRUE(Program().MonauralView);
    ASSERT_NE(fitting_->MonScreen(kSideRight), nullptr);
    ASSERT_FALSE(fitting_->MonScreen(kSideRight)->isHidden());
    Kx2160Controls& c = Mon(kSideRight);
    ASSERT_EQ(c.PageControl()->count(), 4);
    EXPECT_EQ(SelectedChannel()[kSideRight], 1);
    QAbstractSlider* cr1 = c.Slider(36);
    cr1->setValue(cr1->minimum());
    EXPECT_EQ(Value(kSideRight, 13), cr1->maximum());
    Release(cr1);
    EXPECT_EQ(ReadBack(kSideRight, 13), cr1->maximum());
    c.ChannelButton(2)->setChecked(true);
    c.Slider(70)->setValue(9);
    EXPECT_EQ(Value(kSideRight, 31), 9); // FR2
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    for (int page = 0; page < c.PageControl()->count(); ++page) {
        c.PageControl()->setCurrentIndex(page);
        road_test::Shoot(*frm_, "KX2160Mon-page" + std::to_string(page));
    }
}

// The polar-plot button opens the directional-microphone dialog on the Beta parameter (on a
// simulated side: the library builds no live image of the directional modes over the defaults).
TEST_F(corvane_screens_KX2160, ThePolarPlotButtonOpensTheDialogOnBeta) {
    OpenFitting(false, true);
    const int side = kSideRight;
    Kx2160Controls& c = Bin(side);
    auto* polar = c.PageControl()->findChild<QPushButton*>("btn_polar");
    c.PageControl()->findChild<QRadioButton*>("rb_adm")->setChecked(true);
    ASSERT_TRUE(polar->isEnabled());
    EXPECT_EQ(Value(side, 92), 8);
    BetaParamIndex() = -1;
    bool opened = false;
    road_test::WhenOpen<TbetadmFrm>([&](TbetadmFrm& d) {
        opened = true;
        EXPECT_EQ(d.Slider()->value(), Value(side, 94));
        EXPECT_EQ(d.ValueLabel()->text().toStdString(), ShownText(side, 94, Value(side, 94)));
        d.Slider()->setValue(40);
        d.sldr_dirmicRelease();
        d.accept();
    });
    polar->click();
    EXPECT_TRUE(opened);
    EXPECT_EQ(BetaParamIndex(), 94);
    EXPECT_EQ(Value(side, 94), 40);
    EXPECT_EQ(Program().WorkingParameters[side][Memory(side)][94], 40);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

// Reading both sides again builds new screens of both views: the binaural ones edit at once.
TEST_F(corvane_screens_KX2160, AfterReadingBothSidesAgainTheNewScreensEdit) {
    OpenFitting();
    frm_->mnu_readbothClick();
    ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    ASSERT_NE(fitting_->MonScreen(kSideLeft), nullptr);
    EXPECT_FALSE(Program().ScreenLoading);
    Kx2160Controls& c = Bin(kSideLeft);
    QAbstractSlider* gain = c.Slider(32);
    gain->setValue(gain->value() > gain->minimum() ? gain->value() - 1 : gain->value() + 1);
    EXPECT_EQ(Value(kSideLeft, 9), gain->minimum() + gain->maximum() - gain->value());
}

// The monaural screen's first show comes with another memory active: memory A keeps its own
// settings, and the screen shows the active memory's.
TEST_F(corvane_screens_KX2160, TheMonauralViewOpenedOnMemoryBLeavesMemoryAAsItWas) {
    OpenFitting();
    const int side = kSideRight;
    fitting_->TopBin(side)->MemoryButton(1)->click();
    ASSERT_EQ(Memory(side), 1);
    Kx2160Controls& bin = Bin(side);
    QAbstractSlider* gain = bin.Slider(33);
    gain->setValue(gain->value() > gain->minimum() ? gain->value() - 1 : gain->value() + 1);
    Release(gain);
    const MemoryParameters a = Program().WorkingParameters[side][0];
    const LONG edited = Value(side, 10);
    ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    // as the monaural view shows it (the main window's view switch shows the binaural screen
    // of a side that has one)
    fitting_->Screen(side)->hide();
    fitting_->MonScreen(side)->show();
    EXPECT_EQ(Program().WorkingParameters[side][0], a);
    EXPECT_EQ(Value(side, 10), edited);
    Kx2160Controls& mon = Mon(side);
    EXPECT_EQ(mon.Slider(33)->value(), gain->value());
}

// The first show publishes the side's chart settings and its hybrid map.
TEST_F(corvane_screens_KX2160, TheFirstShowPublishesTheChartSettingsAndTheHybridMap) {
    OpenFitting();
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(FitCharts().CrossoverFirstParam[side], 64);
        EXPECT_EQ(FitCharts().CrossoverHandleLevel[side], 2);
        EXPECT_EQ(FitCharts().ChartBandDragEnabled[side], 1);
        const auto& map = session_->Side(side).ExtParameterMap;
        EXPECT_EQ((std::vector<int>(map.begin(), map.begin() + 7)),
                  (std::vector<int>{7, 8, 9, 10, 11, 14, 255}));
        EXPECT_EQ(map.back(), 255);
        // the captions come from the label table
        QTabWidget* pages = Bin(side).PageControl();
        EXPECT_EQ(pages->tabText(0).toStdString(), LabelText(100));
        EXPECT_EQ(pages->tabText(5).toStdString(), LabelText(105));
    }
    EXPECT_FALSE(Program().ScreenLoading);
}

// On a session without device access the screens are built and every device step left out.
class corvane_screens_KX2160WithoutDevice : public test::MainWindowTest {};

TEST_F(corvane_screens_KX2160WithoutDevice, TheScreensAreBuiltAndTheirControlsDoNothingHarmful) {
    RegisterDeviceScreens();
    Make();
    frm->show();
    AddSavedPatient("Smith");
    Program().Record.Selection = {kKX2160, kKX2160};
    frm->btn_fitClick();
    TFittingFrm* f = frm->FittingPage();
    ASSERT_NE(f, nullptr);
    for (int side : {kSideLeft, kSideRight}) {
        auto* screen = dynamic_cast<TKX2160Bin*>(f->Screen(side));
        ASSERT_NE(screen, nullptr);
        Kx2160Controls& c = screen->Controls();
        ASSERT_NE(c.Slider(0), nullptr);
        c.Slider(0)->setValue(3);
        c.sliderMouseUp();
        c.ChannelButton(2)->setChecked(true);
        c.ChannelButton(0)->setChecked(true);
        c.BandBox(0)->setChecked(true);
        c.AllBands()->setValue(2);
        c.LoadControls();
        screen->ApplyExpandedPages(false);
        EXPECT_EQ(c.PageControl()->currentIndex(), 0);
    }
    ClearScreenCreators();
}

// The tick boxes and the input buttons address their parameters without the map: each box its
// own index, each input button its FEMode value, both ways.
TEST_F(corvane_screens_KX2160, TickBoxesAndInputButtonsFollowTheirFixedParameters) {
    OpenFitting();
    const int side = kSideRight;
    Kx2160Controls& c = Bin(side);
    const auto box = [&](const char* name) { return c.PageControl()->findChild<QCheckBox*>(name); };
    for (const auto& [name, index] : std::vector<std::pair<const char*, int>>{
             {"lc2ndord", 68}, {"hc2ndord", 88}, {"cb_fbc", 105}, {"agcomode", 39}}) {
        SCOPED_TRACE(name);
        QCheckBox* b = box(name);
        ASSERT_NE(b, nullptr);
        SetValue(side, index, 0);
        c.LoadControls();
        EXPECT_FALSE(b->isChecked());
        b->setChecked(true);
        EXPECT_EQ(Value(side, index), 1);
        b->setChecked(false);
        EXPECT_EQ(Value(side, index), 0);
        SetValue(side, index, 1);
        c.LoadControls();
        EXPECT_TRUE(b->isChecked());
        SetValue(side, index, 0);
        c.LoadControls();
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    // a reload checks the button of the mode; the polar plot goes with the two directional
    // modes, the mic attenuation with microphone plus telecoil
    auto* polar = c.PageControl()->findChild<QPushButton*>("btn_polar");
    struct Mode {
        LONG value;
        const char* button;
        bool polar;
        bool mtm;
    };
    for (const Mode& m : {Mode{2, "rb_dir", true, false}, Mode{3, "rb_tc", false, false},
                          Mode{4, "rb_mt", false, true}, Mode{5, "rb_rear", false, false},
                          Mode{8, "rb_adm", true, false}, Mode{0, "rb_omni", false, false}}) {
        SCOPED_TRACE(m.button);
        SetValue(side, 92, m.value);
        c.LoadControls();
        EXPECT_TRUE(c.PageControl()->findChild<QRadioButton*>(m.button)->isChecked());
        EXPECT_EQ(polar->isEnabled(), m.polar);
        EXPECT_EQ(c.Slider(95)->isEnabled(), m.mtm);
        EXPECT_EQ(c.ValueLabel(95)->isEnabled(), m.mtm);
        EXPECT_EQ(Value(side, 92), m.value);
    }
}

// Two ticked bands at 4 and 5: the all-bands slider takes 4 (4.5 to even), not 5.
TEST_F(corvane_screens_KX2160, TheAllBandsMeanRoundsHalfToEven) {
    OpenFitting();
    Kx2160Controls& c = Bin(kSideRight);
    c.Slider(5)->setValue(4);
    c.Slider(6)->setValue(5);
    c.BandBox(0)->setChecked(true);
    c.BandBox(1)->setChecked(true);
    EXPECT_EQ(c.AllBands()->value(), 4);
    c.Slider(6)->setValue(7); // 5.5 to 6
    EXPECT_EQ(c.AllBands()->value(), 6);
    EXPECT_EQ(c.LastAllBands(), 6);
}

// The input options the side's model has: telecoil 2, directional 3, adaptive directional 4,
// microphone plus telecoil 5, rear 6 (the shipped tables give model 1 options 1-5 and model 3
// options 1, 3, 4 and 6); omni always.
TEST_F(corvane_screens_KX2160, TheInputButtonsAreThoseOfTheSidesModel) {
    OpenFitting();
    const int side = kSideRight;
    struct Options {
        int model;
        bool tc, dir, adm, mt, rear;
    };
    for (const Options& o :
         {Options{1, true, true, true, true, false}, Options{3, false, true, true, false, true}}) {
        SCOPED_TRACE(o.model);
        Program().Record.Selection[side][selModel] = static_cast<std::uint16_t>(o.model);
        std::unique_ptr<TDeviceScreen> screen(CreateKX2160BinScreen(side, *fitting_));
        screen->show();
        auto& c = static_cast<TKX2160Bin&>(*screen).Controls();
        const auto enabled = [&](const char* name) {
            return c.PageControl()->findChild<QRadioButton*>(name)->isEnabled();
        };
        EXPECT_TRUE(enabled("rb_omni"));
        EXPECT_EQ(enabled("rb_tc"), o.tc);
        EXPECT_EQ(enabled("rb_dir"), o.dir);
        EXPECT_EQ(enabled("rb_adm"), o.adm);
        EXPECT_EQ(enabled("rb_mt"), o.mt);
        EXPECT_EQ(enabled("rb_rear"), o.rear);
        EXPECT_FALSE(Program().ScreenLoading);
    }
}

// The low battery warning's sliders are captioned as what they set: frequency, level, number
// of beeps, mode and threshold.
TEST_F(corvane_screens_KX2160, TheBatteryWarningSlidersAreCaptionedByWhatTheySet) {
    OpenFitting();
    Kx2160Controls& c = Bin(kSideRight);
    for (const auto& [n, caption] : std::vector<std::pair<int, QString>>{{7, "frequency"},
                                                                         {8, "level"},
                                                                         {9, "number of beeps"},
                                                                         {10, "mode"},
                                                                         {11, "threshold"}}) {
        SCOPED_TRACE(n);
        QAbstractSlider* slider = c.ExtSlider(n);
        ASSERT_NE(slider, nullptr);
        auto* grid = qobject_cast<QGridLayout*>(slider->parentWidget()->layout());
        ASSERT_NE(grid, nullptr);
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(slider), &row, &column, &rows, &columns);
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toLower().toStdString(), caption.toStdString());
    }
}

} // namespace
} // namespace corvane
