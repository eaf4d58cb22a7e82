// The fitting top panels on a KX2160 side and a Qel side: their captions and charts (with
// screenshots of the binaural and the monaural panels), the memory buttons with the set-2
// copies, the memory count, the "autofit to" lookup, the side selection and the read-back
// after a chart drag.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "fit_top_panels.h"
#include "fitting_charts_rig.h"
#include "product_access.h"

namespace corvane::charts_test {
namespace {

// A Qel model in the library's place: the gain falls 0.3 dB for each dB of input above
// 40 dB and rises with frequency; every other call succeeds.
struct QelModel {
    // Counts the SetActiveProgram calls. The function table keeps a pointer to this model, so the
    // model has to stay at its address for as long as a session uses the table.
    int ActivePrograms = 0;
    // Each entry reports success by returning 0. The two getters for parameters and configuration
    // leave the caller's structure untouched, so a test sees there what the session had put in
    // before the call. GetFRArray is the one entry that delivers data.
    SonnikFunctions Table() {
        SonnikFunctions f;
        auto ok0 = [] { return std::int16_t{0}; };
        auto ok1 = [](auto) { return std::int16_t{0}; };
        f.Initialize = ok0;
        f.Close = ok0;
        f.Mute = ok0;
        f.AudioOn = ok0;
        f.SetInterfaceType = ok1;
        f.SetRLChannel = ok1;
        f.Read = ok1;
        f.Load = ok1;
        f.SetMicResponse = ok1;
        f.SetRecResponse = ok1;
        f.GetParams = [](std::int16_t, Sonnik_Params*) { return std::int16_t{0}; };
        f.SetParams = [](std::int16_t, const Sonnik_Params*) { return std::int16_t{0}; };
        f.GetConfig = [](std::int16_t, Sonnik_Config*) { return std::int16_t{0}; };
        f.SetConfig = [](std::int16_t, const Sonnik_Config*) { return std::int16_t{0}; };
        f.SetActiveProgram = [this](std::int16_t) {
            ++ActivePrograms;
            return std::int16_t{0};
        };
        // The array holds output levels, so the gain is the element minus the input level. At 65
        // dB and point 4 the element is 65 + 20 + 1 - 7.5 = 78.5, a gain of 13.5; the binaural
        // test expects that number.
        f.GetFRArray = [](std::int16_t level, Sonnik_Response* r) {
            for (int k = 0; k < SONNIK_POINTS; ++k)
                r->element[k] = static_cast<float>(level + 20 + 0.25 * k - 0.3 * (level - 40));
            return std::int16_t{0};
        };
        return f;
    }
};

class corvane_FitTopPanels : public ChartsRig {
protected:
    // The base set-up runs first because the lines after it use the session. Switch numbers count
    // from 1 and the array from 0, so switch 12 is element 11. The two hooks count wait windows
    // opened and closed; equal counts mean that none was left open.
    void SetUp() override {
        ChartsRig::SetUp();
        for (int k : {1, 2, 12, 16})
            Program().FeatureSwitches[static_cast<std::size_t>(k - 1)] = true;
        session_->SetSonnikFunctions(qel_.Table());
        session_->ShowWaitHook = [this] { ++waits_; };
        session_->CloseWaitHook = [this] { ++closes_; };
    }
    // The panels were created with a pointer to the session, so the widget in host_ is destroyed
    // before the base class tears its rig down.
    void TearDown() override {
        host_.reset();
        ChartsRig::TearDown();
    }

    // Records what a panel asks of its surroundings instead of doing it. manager_ is looked up at
    // the moment of the call, so a test can set it after the panel exists; while it is empty the
    // memory manager button opens nothing. The cursor timer and nudge calls stay unset here and
    // are added by the test that needs them.
    TopPanelCalls Calls() {
        TopPanelCalls c;
        c.SelectSide = [this](int side) { selected_.push_back(side); };
        c.SetSessionChanged = [this] { ++changed_; };
        c.AutofitSide = [this] { ++autofits_; };
        c.UndoStep = [this] { ++undos_; };
        c.LoadControls = [this](int side) { loads_.push_back(side); };
        c.ShowMemoryManager = [this](int side) {
            if (manager_)
                manager_(side);
        };
        return c;
    }
    // Gain targets rising by row and frequency.
    void Targets(int side) {
        // Row 0 runs from 25 to 45, row 1 from 17 to 37 and row 2 from 9 to 29. The distinct
        // values let a test tell which row a chart series was filled from.
        auto& t = session_->Targets().GainTargets[static_cast<std::size_t>(side)];
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 11; ++i)
                t[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] = 25 - 8 * r + 2 * i;
    }
    // Selects the model and the circuit but leaves DeviceKind alone, so the side is simulated
    // until a test sets a device.
    void QelSide(int side) {
        auto& sel = Program().Record.Selection[static_cast<std::size_t>(side)];
        sel[selModel] = 1;
        sel[selCircuit] = kSonnikCircuit;
    }
    // Some thresholds for the audiogram.
    void Audiogram(int side) {
        // The eleven values run from 20 to 70 in steps of 5.
        auto& air = Program().Record.Thresholds[static_cast<std::size_t>(side)][kindAir];
        for (int k = 0; k < 11; ++k)
            air[static_cast<std::size_t>(k)] = 20 + 5 * k;
    }
    // A binaural panel of the side registered in its slot and drawn.
    TFTopBin* Bin(int side, QWidget* parent) {
        // The chart drawing finds its series through ChartTargets, where a binaural panel uses the
        // slot of its side and the monaural one uses side + 2. The result is a plain pointer: with
        // a null parent the caller has to take ownership, which the tests do by putting it into
        // host_.
        QPointer<TFTopBin> ref;
        CreateTopBinPanel(side, ref, parent, &*session_, Calls());
        FitCharts().ChartTargets[static_cast<std::size_t>(side)] = ref->Series();
        return ref.data();
    }
    // Every memory of the side holds the product's current values.
    void ReadMemories(int side) {
        // The transfer goes from the product to the parameter array. Afterwards the memories of
        // the side are equal, so a later difference between them comes from the test itself.
        for (int m = 0; m < kMemories; ++m)
            session_->TransferProductParameters(side, m, kToArray);
    }

    QelModel qel_;
    // Owns the outermost widget of a test, either a lone panel or the window that holds two of
    // them.
    std::unique_ptr<QWidget> host_;
    std::vector<int> selected_, loads_;
    int changed_ = 0, autofits_ = 0, undos_ = 0, waits_ = 0, closes_ = 0;
    std::function<void(int)> manager_;
};

// Puts two circuits next to each other so that the same panel code is checked with both sources of
// curves. The tabs are then walked in order, because changing the page decides which chart is
// drawn.
TEST_F(corvane_FitTopPanels, BinauralPanelsOfAKx2160AndAQelSide) {
    Kx2160Side(kSideRight);
    QelSide(kSideLeft);
    for (int s : {0, 1}) {
        Targets(s);
        Audiogram(s);
        // The highest memory is kept among the parameters of memory 0, whichever memory is active.
        // The value counts from 0, so 3 gives four memory buttons.
        Program().WorkingParameters[static_cast<std::size_t>(s)][0][kHighestActiveSlot] = 3;
    }
    host_ = std::make_unique<QWidget>();
    host_->resize(1400, 480);
    auto* row = new QHBoxLayout(host_.get());
    // The right side's panel stands on the left half.
    TFTopBin* right = Bin(kSideRight, host_.get());
    TFTopBin* left = Bin(kSideLeft, host_.get());
    row->addWidget(right);
    row->addWidget(left);
    for (TFTopBin* p : {right, left})
        p->ShowMemoryButtons();
    host_->show();
    DrawResponseCharts(*session_, 0, kSideRight);
    DrawResponseCharts(*session_, 0, kSideLeft);

    for (TFTopBin* p : {right, left}) {
        EXPECT_EQ(p->findChild<QLabel*>("sLabel1")->text().toStdString(), LabelText(166));
        EXPECT_EQ(p->Pages()->tabText(0).toStdString(), LabelText(172));
        EXPECT_EQ(p->Pages()->tabText(1).toStdString(), LabelText(102));
        EXPECT_EQ(p->Pages()->tabText(2).toStdString(), LabelText(174));
        EXPECT_EQ(p->MemoryButton(3)->text().toStdString(), LabelText(170));
        EXPECT_EQ(p->UndoButton()->toolTip().toStdString(), MessageText(2019));
        EXPECT_EQ(p->MemoryManagerButton()->toolTip().toStdString(), MessageText(2176));
        EXPECT_TRUE(p->SimulationLabel()->isVisible()); // no device
        EXPECT_FALSE(p->UndoButton()->isEnabled());
        EXPECT_FALSE(p->WriteButton()->isEnabled());
        EXPECT_TRUE(p->MemoryButton(0)->isChecked());
        EXPECT_TRUE(p->SetButton(1)->isChecked());
        EXPECT_EQ(p->Pages()->currentIndex(), 0);
        EXPECT_EQ(p->AutofitLookup()->count(), 3);
        // the targets on the audiometric grid
        const charts::Series& t2 = *p->RespChart()->FindSeries("LS_Targ2");
        ASSERT_EQ(t2.Count(), 11);
        // The horizontal axis is log2(f / 250) + 1, so 6 stands for 8000 Hz. The height comes from
        // row 1, point 10 of the targets: 25 - 8 + 20 = 37.
        EXPECT_EQ(t2.Points()[10].X, 6);
        EXPECT_EQ(t2.Points()[10].Y, 25 - 8 + 20);
    }
    EXPECT_EQ(right->ProductLabel()->text().toStdString(), SideProductText(kSideRight));
    EXPECT_EQ(right->ProductLabel()->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    EXPECT_EQ(left->ProductLabel()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // KX2160: 316 points a curve; Qel: the model's 65 points, gain = response - level.
    EXPECT_EQ(right->RespChart()->FindSeries("LS_Resp1")->Count(), 316);
    const charts::Series& qel65 = *left->RespChart()->FindSeries("LS_Resp2");
    ASSERT_EQ(qel65.Count(), 65);
    // LS_Resp2 is the curve for 65 dB input, 25 dB above the model's knee at 40. The tolerance
    // allows for the model's values being stored as float.
    EXPECT_NEAR(qel65.Points()[4].Y, 20 + 0.25 * 4 - 0.3 * 25, 1e-5);
    Shoot(*host_, "fitting-top-binaural-response");

    // Opening the second page also empties the response curves, which is why LS_Resp1 has no
    // points afterwards. The two circuits differ in density here too: 81 points for a KX2160
    // input-output curve and 15 for a Qel one.
    for (TFTopBin* p : {right, left})
        p->Pages()->setCurrentIndex(1); // draws the input-output curves
    EXPECT_EQ(right->IoChart()->FindSeries("ls_io1")->Count(), 81);
    EXPECT_EQ(right->RespChart()->FindSeries("LS_Resp1")->Count(), 0);
    EXPECT_EQ(left->IoChart()->FindSeries("ls_io4")->Count(), 15);
    Shoot(*host_, "fitting-top-binaural-io");
    for (TFTopBin* p : {right, left})
        p->Pages()->setCurrentIndex(2);
    EXPECT_EQ(right->AudioChart()->FindSeries("LS_HTLR")->Count(), 11);
    Shoot(*host_, "fitting-top-binaural-audiogram");
}

// One monaural panel serves both sides in turn, so the second case also proves that nothing of the
// first side stays on it.
TEST_F(corvane_FitTopPanels, MonauralPanelShowsTheSidesMemoryAndSet) {
    Kx2160Side(kSideRight);
    QelSide(kSideLeft);
    Program().MonauralView = true;
    QPointer<TFitTopMono> mono;
    CreateTopMonoPanel(mono, nullptr, &*session_, Calls());
    host_.reset(mono.data());
    mono->resize(1400, 300);
    struct Case {
        int side;
        int memory, highest;
        std::uint8_t set;
        const char* shot;
    };
    // The first case has memory 2 as its highest, which hides button 3; the second has 3, which
    // shows it. Sets are stored from 0 while the set buttons count from 1, so set 1 means that
    // button 2 is pressed.
    for (const Case c : {Case{kSideRight, 2, 2, 1, "fitting-top-monaural-kx2160"},
                         Case{kSideLeft, 1, 3, 0, "fitting-top-monaural-qel"}}) {
        const auto s = static_cast<std::size_t>(c.side);
        Targets(c.side);
        Audiogram(c.side);
        Program().ActiveMemory[s] = static_cast<std::int16_t>(c.memory);
        Program().ActiveSettingSet[s] = c.set;
        Program().WorkingParameters[s][0][kHighestActiveSlot] = c.highest;
        // ShowSide takes over the memory, the set and the memory count of the side, so these are
        // written to the program state before it.
        mono->ShowSide(c.side);
        for (int slot : {c.side + 2})
            FitCharts().ChartTargets[static_cast<std::size_t>(slot)] = mono->Series();
        mono->show();
        DrawResponseCharts(*session_, 1, c.side);
        EXPECT_EQ(mono->ShownSide(), c.side);
        EXPECT_EQ(mono->PressedMemory(), c.memory);
        EXPECT_EQ(mono->SetButton(2)->isChecked(), c.set == 1);
        EXPECT_EQ(mono->MemoryButton(3)->isVisible(), c.highest >= 3);
        // There are no tabs on this panel. Response and input-output charts are visible together,
        // and one draw call has to fill both.
        EXPECT_EQ(mono->Pages(), nullptr);
        EXPECT_GT(mono->RespChart()->FindSeries("LS_Resp1")->Count(), 0);
        EXPECT_GT(mono->IoChart()->FindSeries("ls_io1")->Count(), 0); // monaural: both
        Shoot(*mono, c.shot);
    }
    // host_ gives up the panel before the delete, so it is destroyed once and TearDown finds host_
    // empty.
    host_.release();
    delete mono.data();
}

// Follows parameter values through two mechanisms: the memory button moves a memory's values into
// the product, and set 2 keeps a separate copy for each memory. The clicks build on each other, so
// their order cannot be changed.
TEST_F(corvane_FitTopPanels, MemoryButtonsSwitchTheProductAndKeepEachMemorysSetTwo) {
    const ComPtr<IProduct2> product = Kx2160Side(kSideLeft);
    ReadMemories(kSideLeft);
    auto& working = Program().WorkingParameters[0];
    working[0][kHighestActiveSlot] = 3;
    // memory B holds another wideband gain (parameter 0's value) than the product
    LONG min = 0, max = 0, now = 0;
    const auto p0 =
        products_test::ParamOf(products_test::Int(product.get()).get(), com::Variant(0));
    p0->get_Min(&min);
    p0->get_Max(&max);
    p0->get_Value(&now);
    // Picks a legal value that surely differs from the present one as long as the range has more
    // than one value: the maximum if the product stands at its minimum, otherwise the minimum.
    working[1][0] = now == min ? max : min;
    host_.reset(Bin(kSideLeft, nullptr));
    auto* panel = static_cast<TFTopBin*>(host_.get());
    int syncs = 0;
    // Installed after the panel was created, so filling the lookup at creation is not counted.
    // Each later count is one refresh of the lookup, expected once for a real memory change and
    // not for a click on the active memory.
    session_->Products().AutofitToItems = [&](int, int) -> dataset::Dataset* {
        ++syncs;
        return nullptr;
    };
    session_->Products().SetAutofitToKey = [](int, int, const std::string&) {};
    Program().CurrentSide = kSideLeft;

    // The active memory again: nothing.
    panel->MemoryButton(0)->click();
    EXPECT_EQ(syncs, 0);
    EXPECT_TRUE(loads_.empty());
    EXPECT_EQ(selected_, std::vector<int>{kSideLeft}); // but the side is selected

    panel->MemoryButton(1)->click();
    EXPECT_EQ(Program().ActiveMemory[0], 1);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(loads_, std::vector<int>{kSideLeft});
    LONG v = -1;
    p0->get_Value(&v);
    EXPECT_EQ(v, working[1][0]) << "memory B is in the product";
    // No device is connected on this side, so the switch has nothing to wait for and opens no wait
    // window.
    EXPECT_EQ(waits_, 0);

    // Set 2: each memory keeps its own set-2 values (slot 200 marks them).
    SettingSets& sets = session_->Sets();
    // Slot 200 of B goes 7 in set 1, 11 in set 2, then 99 while C is active. Returning to B must
    // bring 11 back, and leaving set 2 must bring 7 back. The 99 has to vanish in both cases.
    working[1][200] = 7; // B's set 1
    panel->SetButton(2)->click();
    ASSERT_EQ(Program().ActiveSettingSet[0], 1) << "set 2 is shown";
    working[1][200] = 11; // B edited in set 2
    working[2][200] = 5;  // C's values before its first visit
    panel->MemoryButton(2)->click();
    EXPECT_TRUE(sets.Copied[0][2]);
    EXPECT_EQ(sets.Copies[0][2][200], 5) << "entered the first time: a copy of its values";
    EXPECT_EQ(sets.Copies[0][1][200], 11) << "leaving B stores its values";
    working[2][200] = 22; // C edited in set 2
    working[1][200] = 99; // what set 1 of B holds meanwhile
    panel->MemoryButton(1)->click();
    EXPECT_EQ(working[1][200], 11) << "entering B restores its set-2 values";
    EXPECT_EQ(sets.Copies[0][2][200], 22);
    panel->MemoryButton(2)->click();
    EXPECT_EQ(working[2][200], 22);
    // Back to set 1: B's set 1 as it was before set 2.
    panel->SetButton(1)->click();
    EXPECT_EQ(Program().ActiveSettingSet[0], 0);
    EXPECT_EQ(working[1][200], 7);
}

TEST_F(corvane_FitTopPanels, MemoryCountAndTheMemoryManager) {
    Kx2160Side(kSideLeft);
    ReadMemories(kSideLeft);
    host_.reset(Bin(kSideLeft, nullptr));
    auto* panel = static_cast<TFTopBin*>(host_.get());
    // A highest memory of h shows the buttons 0 to h. The check uses isHidden because the panel
    // itself is not on the screen, where isVisible would be false for every button.
    for (int highest : {0, 1, 2, 3}) {
        Program().WorkingParameters[0][0][kHighestActiveSlot] = highest;
        panel->ShowMemoryButtons();
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(!panel->MemoryButton(m)->isHidden(), m <= highest) << highest << " " << m;
    }
    // The manager lowers the count below the active memory: memory A becomes active.
    Program().WorkingParameters[0][0][kHighestActiveSlot] = 2;
    panel->ShowMemoryButtons();
    panel->MemoryButton(2)->click();
    ASSERT_EQ(Program().ActiveMemory[0], 2);
    loads_.clear();
    // Stands in for the dialog: it lowers the highest memory to 1 while memory 2 is active. The
    // panel has to notice this after the call returns. It falls back to memory 0, not to the new
    // highest memory.
    manager_ = [](int side) {
        Program().WorkingParameters[static_cast<std::size_t>(side)][0][kHighestActiveSlot] = 1;
    };
    panel->MemoryManagerButton()->click();
    EXPECT_EQ(Program().ActiveMemory[0], 0);
    EXPECT_TRUE(panel->MemoryButton(0)->isChecked());
    EXPECT_TRUE(panel->MemoryButton(2)->isHidden());
    EXPECT_EQ(loads_, std::vector<int>{kSideLeft});
    // The active memory still shown: the screen reloads only.
    loads_.clear();
    panel->MemoryManagerButton()->click();
    EXPECT_EQ(Program().ActiveMemory[0], 0);
    EXPECT_EQ(loads_, std::vector<int>{kSideLeft});
    // The counter is not cleared between the two clicks, so at least one change report is expected
    // for each opening of the manager, even when the count stays the same.
    EXPECT_GE(changed_, 2);
}

TEST_F(corvane_FitTopPanels, ChoosingAnAutofitTargetAutofitsOnlyWhenItChanges) {
    Kx2160Side(kSideLeft);
    host_.reset(Bin(kSideLeft, nullptr));
    auto* panel = static_cast<TFTopBin*>(host_.get());
    ASSERT_EQ(panel->AutofitLookup()->count(), 3);
    // "Prescription target" 1, "Comfort" 2, "Speech clarity" 3, in their sort order
    EXPECT_EQ(panel->AutofitLookup()->itemText(1).toStdString(), "Comfort");
    Program().ActiveMemory[0] = 1;
    // The target is stored per memory, so the reference goes to memory 1, the active one. A choice
    // written to another memory would leave it unchanged.
    std::int32_t& slot = Program().WorkingParameters[0][1][kAutofitToSlot];
    struct Case {
        int index;
        std::int32_t stored;
        int autofits;
    };
    slot = 2;
    // The stored key starts at 2. Item 1 is key 2, so nothing happens; item 2 is key 3 and
    // autofits; the same item again does not; item 0 is key 1 and autofits a second time. The
    // autofit counts are running totals.
    for (const Case c : {Case{1, 2, 0}, Case{2, 3, 1}, Case{2, 3, 1}, Case{0, 1, 2}}) {
        // The signal of a user's choice is sent by hand, which does not move the lookup's current
        // item. The panel therefore has to compare with the stored key to see a change.
        emit panel->AutofitLookup()->activated(c.index);
        EXPECT_EQ(slot, c.stored) << c.index;
        EXPECT_EQ(autofits_, c.autofits) << c.index;
    }
    EXPECT_EQ(selected_.size(), 4u) << "each choice selects the side first";
}

TEST_F(corvane_FitTopPanels, ButtonsSelectTheSideOnTheBinauralPanelOnly) {
    Kx2160Side(kSideRight);
    host_.reset(Bin(kSideRight, nullptr));
    auto* bin = static_cast<TFTopBin*>(host_.get());
    QPointer<TFitTopMono> mono;
    CreateTopMonoPanel(mono, nullptr, &*session_, Calls());
    std::unique_ptr<TFitTopMono> own(mono.data());
    mono->ShowSide(kSideRight);
    struct Case {
        TFitTopPanel* panel;
        // Takes the common base class, so the same press can be written for either panel.
        std::function<void(TFitTopPanel&)> press;
        bool selects;
        int undos, autofits;
        const char* what;
    };
    // The last row is the exception among the monaural ones: a memory button selects the side
    // there too, while undo and autofit do not.
    const Case cases[] = {
        {bin, [](TFitTopPanel& p) { p.UndoButton()->click(); }, true, 1, 0, "bin undo"},
        {bin, [](TFitTopPanel& p) { p.AutofitButton()->click(); }, true, 0, 1, "bin autofit"},
        {bin, [](TFitTopPanel& p) { p.ReadButton()->click(); }, true, 0, 0, "bin read"},
        {bin, [](TFitTopPanel& p) { p.WriteButton()->click(); }, true, 0, 0, "bin write"},
        {bin, [](TFitTopPanel& p) { p.SetButton(2)->click(); }, true, 0, 0, "bin set 2"},
        {mono.data(), [](TFitTopPanel& p) { p.UndoButton()->click(); }, false, 1, 0, "mono undo"},
        {mono.data(), [](TFitTopPanel& p) { p.AutofitButton()->click(); }, false, 0, 1,
         "mono autofit"},
        {mono.data(), [](TFitTopPanel& p) { p.MemoryButton(0)->click(); }, true, 0, 0,
         "mono memory"},
    };
    for (const Case& c : cases) {
        selected_.clear();
        undos_ = autofits_ = 0;
        // A click on a disabled button does nothing in Qt, and these two start disabled without a
        // device or an undo step. They are enabled before each press because an earlier case may
        // have changed them.
        c.panel->WriteButton()->setEnabled(true);
        c.panel->UndoButton()->setEnabled(true);
        c.press(*c.panel);
        // Equality with a one-element list also demands that the side is selected exactly once.
        EXPECT_EQ(selected_ == std::vector<int>{kSideRight}, c.selects) << c.what;
        EXPECT_EQ(undos_, c.undos) << c.what;
        EXPECT_EQ(autofits_, c.autofits) << c.what;
    }
}

TEST_F(corvane_FitTopPanels, AChartPressThatPicksNothingReadsNothingBack) {
    Kx2160Side(kSideLeft);
    host_.reset(Bin(kSideLeft, nullptr));
    auto* panel = static_cast<TFTopBin*>(host_.get());
    // The pixel positions below depend on the laid-out plot area, so the panel is sized, shown and
    // given its pending events before they are computed.
    panel->resize(700, 400);
    panel->show();
    QCoreApplication::processEvents();
    FitCharts().CrossoverHandleLevel[0] = -1;
    FitCharts().ChartBandDragEnabled[0] = 1;
    charts::Chart& chart = *panel->RespChart();
    // On the axis 100 Hz lies at about -0.32 and 1000 Hz at 3. Three pixels left of the first
    // there is no band to pick; the second lies inside one.
    const int lowest = ChartPixelX(chart, std::log2(100 / 250.0) + 1);
    const int inBand = ChartPixelX(chart, std::log2(1000 / 250.0) + 1);
    const int y = static_cast<int>(chart.PlotArea().center().y());
    struct Case {
        int x;
        bool readBack;
    };
    for (const Case c : {Case{lowest - 3, false}, Case{inBand, true}}) {
        std::int32_t& slot0 = Program().WorkingParameters[0][0][0];
        // A marker that the product would not hold. If the release reads the product back into the
        // array, the marker is overwritten; if the press picked nothing, it survives.
        slot0 = -12345;
        panel->RespChartMouseDown(c.x, y);
        panel->RespChartMouseUp();
        EXPECT_EQ(slot0 != -12345, c.readBack) << c.x;
        for (std::uint8_t f : FitCharts().ChartBandSelected)
            EXPECT_EQ(f, 0) << "the release clears the selection";
    }
    // The wheel changes nothing on the charts.
    const charts::Axis before = chart.GetAxis(charts::AxisId::Bottom);
    // An angle of 120 is one notch of an ordinary wheel. The event is sent straight to the chart
    // and handled before sendEvent returns, so the axis can be compared at once.
    QWheelEvent wheel(QPointF(inBand, y), chart.mapToGlobal(QPointF(inBand, y)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&chart, &wheel);
    EXPECT_EQ(chart.GetAxis(charts::AxisId::Bottom).Minimum, before.Minimum);
    EXPECT_EQ(chart.GetAxis(charts::AxisId::Bottom).Maximum, before.Maximum);
}

// The counterpart of the simulated memory click: with a device kind set, the switch goes through
// the library's function table and opens one wait window. The model answers for the instrument.
TEST_F(corvane_FitTopPanels, AMemoryClickOnAQelInstrumentSelectsItsProgramAndClosesTheWait) {
    QelSide(kSideLeft);
    Program().DeviceKind[0] = dkSonnik;
    host_.reset(Bin(kSideLeft, nullptr));
    auto* panel = static_cast<TFTopBin*>(host_.get());
    panel->MemoryButton(1)->click();
    EXPECT_EQ(Program().ActiveMemory[0], 1);
    EXPECT_EQ(qel_.ActivePrograms, 1);
    EXPECT_EQ(waits_, 1);
    EXPECT_EQ(closes_, 1);
}

} // namespace
} // namespace corvane::charts_test

namespace corvane::charts_test {
namespace {

TEST_F(corvane_FitTopPanels, ThePointerOverTheResponseChartShowsWhatADragWouldMove) {
    Kx2160Side(kSideLeft);
    int starts = 0, stops = 0;
    std::vector<std::array<int, 4>> nudges;
    TopPanelCalls calls = Calls();
    calls.StartCursorTimer = [&] { ++starts; };
    calls.StopCursorTimer = [&] { ++stops; };
    calls.ChartNudge = [&](int, int x, int y, int top, int bottom, ChartDragStart&) {
        nudges.push_back({x, y, top, bottom});
    };
    QPointer<TFTopBin> ref;
    CreateTopBinPanel(kSideLeft, ref, nullptr, &*session_, calls);
    host_.reset(ref.data());
    ref->resize(700, 400);
    ref->show();
    QCoreApplication::processEvents();
    // The panel is created directly because it needs the extended calls, so its series have to be
    // registered here instead of by Bin.
    FitCharts().ChartTargets[0] = ref->Series();
    charts::Chart& chart = *ref->RespChart();
    const int y = static_cast<int>(chart.PlotArea().center().y());
    const int line = static_cast<int>(chart.PlotArea().left()) + 150;
    const double x = chart.ValueAt(QPointF(line, y)).x();
    // The limits handed to a nudge are the pixel rows of 61 and -11 on the vertical axis. They are
    // rounded to the nearest integer here because the comparison below is exact.
    const int top = static_cast<int>(std::nearbyint(chart.PixelOf(QPointF(0, 61)).y()));
    const int bottom = static_cast<int>(std::nearbyint(chart.PixelOf(QPointF(0, -11)).y()));

    // No line yet with a handle: nothing happens.
    FitCharts().CrossoverHandleLevel[0] = 0;
    ref->RespChartMouseMove(line, y, false);
    EXPECT_EQ(FitCharts().CursorHold, 0);
    EXPECT_EQ(starts, 0);

    FitCharts().ChartTargets[0].Crossover[0]->SetPoints({{x, -21, {}, {}}, {x, 61, {}, {}}});
    // Converted back from the axis value, so the offsets in the cases count from the pixel that
    // the chart conversion gives for the line.
    const int at = ChartPixelX(chart, x);
    struct Case {
        int x;
        bool bandDrag, button;
        Qt::CursorShape cursor;
        std::uint8_t hold;
        const char* what;
    };
    // The order matters: the third case expects the vertical cursor that the second one left
    // behind, since with bands not draggable the move does not set a new shape. It is also the one
    // with the button down, and so the one that reports a nudge.
    const Case cases[] = {
        {at + 4, false, false, Qt::SizeHorCursor, 1, "4 px from the line"},
        {at + 30, true, false, Qt::SizeVerCursor, 1, "away from it, bands draggable"},
        {at + 30, false, true, Qt::SizeVerCursor, 1, "bands not draggable: the cursor stays"},
        {2, true, false, Qt::ArrowCursor, 0, "outside the plot"},
    };
    for (const Case& c : cases) {
        FitCharts().ChartBandDragEnabled[0] = c.bandDrag;
        nudges.clear();
        ref->RespChartMouseMove(c.x, y, c.button);
        EXPECT_EQ(chart.cursor().shape(), c.cursor) << c.what;
        EXPECT_EQ(FitCharts().CursorHold, c.hold) << c.what;
        EXPECT_EQ(nudges.size(), c.button ? 1u : 0u) << c.what;
        if (c.button && !nudges.empty()) {
            EXPECT_EQ(nudges[0], (std::array<int, 4>{c.x, y, top, bottom})) << c.what;
        }
    }
    // The three moves inside the plot each start the timer and the one outside stops it. The first
    // move, made before the line had points, adds to neither count.
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(stops, 1);
}

} // namespace
} // namespace corvane::charts_test

namespace corvane::charts_test {
namespace {

TEST_F(corvane_FitTopPanels, APanelFollowsTheScaleFactors) {
    Kx2160Side(kSideLeft);
    Kx2160Side(kSideRight);
    // The last case tells the two factors apart: the width is 1001 x 1.25 = 1251.25, giving 1251,
    // and the height 401 x 0.75 = 300.75, giving 301. The left edge equals the new width for the
    // left side and is 0 for the right side.
    struct Case {
        int side;
        ScaleFactors to;
        int width, height, left;
    };
    // From 1001 x 401 at 1.0 (vertical, horizontal): halves round to even (1501.5 -> 1502,
    // 601.5 -> 602).
    const Case cases[] = {
        {kSideLeft, {1.5, 1.5}, 1502, 602, 1502}, // the left side's panel on the right half
        {kSideRight, {1.5, 1.5}, 1502, 602, 0},
        {kSideLeft, {0.75, 1.25}, 1251, 301, 1251},
    };
    for (const Case& c : cases) {
        QPointer<TFTopBin> panel;
        CreateTopBinPanel(c.side, panel, nullptr, &*session_, Calls());
        std::unique_ptr<TFTopBin> own(panel.data());
        // Removes the panel's minimum size, which could otherwise hold it above the size the
        // calculation starts from.
        panel->setMinimumSize(0, 0);
        panel->resize(1001, 401);
        // The hidden call must not store the factors either. If it did, the call after show would
        // see the same factors and leave the panel at 1001.
        panel->FormResize(c.to); // hidden: nothing
        EXPECT_EQ(panel->width(), 1001);
        panel->show();
        panel->FormResize(c.to);
        EXPECT_EQ(panel->width(), c.width);
        EXPECT_EQ(panel->height(), c.height);
        EXPECT_EQ(panel->x(), c.left);
        EXPECT_EQ(panel->StoredScale().Horizontal, c.to.Horizontal);
        // Scaling works from the current size relative to the stored factors, so a repeated call
        // must not multiply again: 1502 would otherwise grow to 2253.
        panel->FormResize(c.to); // the same factors again: no change
        EXPECT_EQ(panel->width(), c.width);
    }
}

} // namespace
} // namespace corvane::charts_test
