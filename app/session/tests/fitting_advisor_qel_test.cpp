// The fitting advisor on a Qel side: virtual Qel instruments behind the virtual Zapryx box,
// detected by the session through the linked Sonnik library on the virtual clock. The starting
// targets come from the library's model response on the Qel grid; the autofit is the Sonnik
// one; cancel sends the block the dialog opened with back to the instrument. The memory
// manager's restore as read gives each memory its program of the instrument's block.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <memory>

#include "fitting_advisor.h"
#include "memory_manager.h"
#include "qel_rig.h"
#include "sonnik_slots.h"

namespace corvane {
namespace {

class FittingAdvisorQel : public test::QelSessionRig {
protected:
    void SetUp() override {
        rightMaker_ = test::QelManufacturer(0x0007, 101, 0, 42);
        QelSessionRig::SetUp();
        dm_->ReadReferenceSettings();
        session_->ReloadSonnikControlsHook = [this](int side) { screenReloads_.push_back(side); };
        Program().ProgrammerChoice = 6;
        session_->ConnectDevices(-1);
        ASSERT_EQ(Program().DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
        ASSERT_EQ(session_->Circuit(kSideLeft), kSonnikCircuit);
        // the side's slots from its block, as the screens are prepared
        session_->ReloadSonnikParameters(kSideLeft);
        session_->TransferSonnikBlock(kSideLeft);
        Program().CurrentSide = kSideLeft;
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QelSessionRig::TearDown();
    }

    std::vector<int> screenReloads_;
};

TEST_F(FittingAdvisorQel, TargetsStartFromTheModelOnTheQelGridAndCancelRestoresTheInstrument) {
    ProgramState& s = Program();
    const int m = s.ActiveMemory[kSideLeft];
    const MemoryParameters opened = s.WorkingParameters[kSideLeft][m];
    Sonnik_Params before{};
    ASSERT_NO_FATAL_FAILURE(test::ReadQelBack(kSideLeft, before));
    session_->PushUndoSnapshot(kSideLeft);

    // What the response chart shows: the library's model at 40, 65 and 90 dB input.
    std::array<std::vector<std::pair<double, double>>, kTargetRows> shown;
    const int levels[kTargetRows] = {40, 65, 90};
    for (int r = 0; r < kTargetRows; ++r)
        shown[r] = session_->SonnikResponse(kSideLeft, levels[r]);
    ASSERT_EQ(shown[1].size(), static_cast<std::size_t>(SONNIK_POINTS));
    std::vector<TargetRows> fitted;
    AdvisorCalls calls;
    calls.ResponseSeries = [&](int, int row) { return shown[row]; };
    calls.AutofitSide = [&] {
        // the fitting window's Qel autofit, then the parameter shifts
        fitted.push_back(session_->Targets().GainTargets[kSideLeft]);
        session_->SonnikAutofit(kSideLeft, session_->Targets().GainTargets[kSideLeft],
                                session_->Devices().FitRequested);
        session_->ApplyAdvisorParameterShifts(kSideLeft);
        session_->PushUndoSnapshot(kSideLeft);
    };
    QPointer<Tfitwiz> w = new Tfitwiz(*session_, calls);
    w->show();
    QTreeWidgetItem* node = w->Tree()->topLevelItem(0)->child(0)->child(0); // soft sounds too soft
    ASSERT_EQ(Tfitwiz::NodeData(node), (TAdvisorNodeData{1, 1, 1}));
    w->Tree()->setCurrentItem(node);
    w->btn_applyClick();
    ASSERT_EQ(fitted.size(), 1u);
    // the grid points are the library's frequencies 200, 250, 500, 749, ... 8000 Hz
    const int grid[kTargetPoints] = {200, 250, 500, 749, 1000, 1498, 2000, 2997, 4000, 5993, 8000};
    const double shift[kTargetRows] = {2, 1, 1};
    for (int r = 0; r < kTargetRows; ++r)
        for (int j = 0; j < kTargetPoints; ++j) {
            const auto at =
                std::find(kSonnikFrequencies.begin(), kSonnikFrequencies.end(), grid[j]);
            ASSERT_NE(at, kSonnikFrequencies.end());
            const double y =
                shown[r][static_cast<std::size_t>(at - kSonnikFrequencies.begin())].second;
            EXPECT_NEAR(fitted[0][r][j], y + shift[r], 1e-9) << r << "," << j;
        }
    ASSERT_NE(s.WorkingParameters[kSideLeft][m], opened) << "the Qel autofit changed nothing";
    Sonnik_Params fit{};
    ASSERT_NO_FATAL_FAILURE(test::ReadQelBack(kSideLeft, fit));
    ASSERT_NE(std::memcmp(&fit, &before, sizeof fit), 0) << "the fit never reached the instrument";

    screenReloads_.clear();
    w->btn_cancelClick();
    EXPECT_EQ(s.WorkingParameters[kSideLeft][m], opened);
    EXPECT_TRUE(screenReloads_.empty()); // the block's screen reload is the dialog's own
    Sonnik_Params after{};
    ASSERT_NO_FATAL_FAILURE(test::ReadQelBack(kSideLeft, after));
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(FittingAdvisorQel, TheMemoryManagerRestoresTheProgramsAsReadFromTheInstrument) {
    ProgramState& s = Program();
    Sonnik_Params instrument{};
    ASSERT_NO_FATAL_FAILURE(test::ReadQelBack(kSideLeft, instrument));
    // what the session kept at the read: each memory holds its program of the block
    ASSERT_TRUE(session_->ReadRestoreCopy[kSideLeft].has_value());
    const SideParameters& read = *session_->ReadRestoreCopy[kSideLeft];
    bool anySet = false;
    for (int m = 0; m < kMemories; ++m)
        for (const SonnikSlot& entry : kSonnikSlotMap) {
            const std::int16_t v = (instrument.*entry.field)[m];
            anySet = anySet || v != 0;
            EXPECT_EQ(read[m][entry.slot], v) << m << "/" << entry.slot;
        }
    ASSERT_TRUE(anySet) << "a block of zeros proves nothing";

    // memory A changed on the screen, then restored as read
    s.FeatureSwitches[7] = true;
    for (const SonnikSlot& entry : kSonnikSlotMap)
        s.WorkingParameters[kSideLeft][0][entry.slot] = 1;
    QPointer<TManageMemsFrm> w = new TManageMemsFrm(*session_, {});
    w->show();
    w->Pages()->setCurrentIndex(TManageMemsFrm::pgRestore);
    ASSERT_TRUE(w->FromRead()->isEnabled());
    w->RestoreBox(0)->click();
    w->FromRead()->click();
    w->ApplyButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    for (const SonnikSlot& entry : kSonnikSlotMap)
        EXPECT_EQ(s.WorkingParameters[kSideLeft][0][entry.slot], (instrument.*entry.field)[0])
            << entry.slot;
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

} // namespace
} // namespace corvane
