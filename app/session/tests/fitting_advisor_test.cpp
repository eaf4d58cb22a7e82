// The fitting advisor against a session with two virtual KX2160s read by its own detection:
// the problem tree from the shipped tables, the starting targets from the response shown, the
// target shifts and parameter range the autofit sees, its undo and cancel on the product, and
// a Quenta side's prediction.
#include "fitting_advisor.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <cmath>

#include "fitting_dialogs_rig.h"
#include "utilities.h"

namespace corvane::access_test {
namespace {

// A response curve of the test's own: gain rising with the octave and the input row, at every
// 25 Hz as the charts draw it, shifted by offset.
std::vector<std::pair<double, double>> Curve(int row, double offset) {
    // From 125 to 8000 Hz in 25 Hz steps this gives 316 points. With offset 0, row 1 at 1000 Hz is
    // 20 - 5 + 1 = 16.
    std::vector<std::pair<double, double>> points;
    for (int f = 125; f <= 8000; f += 25)
        points.emplace_back(FreqToOctave(f), 20.0 - 5.0 * row + f / 1000.0 + offset);
    return points;
}

// Walks down one level per name, comparing the text of column 0; the first matching sibling wins.
// A name that is not found ends the walk with null, and so does an empty path, so callers check
// the result before using it.
QTreeWidgetItem* Find(QTreeWidget* tree, const QStringList& path) {
    QTreeWidgetItem* node = nullptr;
    for (const QString& name : path) {
        QTreeWidgetItem* next = nullptr;
        // Before the first match there is no node yet, so the first name is looked up among the
        // top-level items and the later ones among the children.
        const int n = node ? node->childCount() : tree->topLevelItemCount();
        for (int k = 0; k < n && !next; ++k) {
            QTreeWidgetItem* c = node ? node->child(k) : tree->topLevelItem(k);
            if (c->text(0) == name)
                next = c;
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

// Records which sides had their prediction taken back from the parameters.
class RecordingPrediction final : public PredictionFacade {
public:
    // Only a reference to the caller's vector is kept: the session takes ownership of this object,
    // while the test goes on reading the vector. The vector therefore has to outlive the last call
    // made here.
    explicit RecordingPrediction(std::vector<int>& back) : back_(back) {}
    void PredictInsitu(int) override {}
    void ApplyOpenVentToInsitu(int) override {}
    void PredictFitting(int) override {}
    void PredictionToParameters(int) override {}
    void ParametersToPrediction(int side) override { back_.push_back(side); }
    void Free(int) override {}

private:
    std::vector<int>& back_;
};

class FittingAdvisor : public FittingDialogRig {
protected:
    // What the autofit saw at each call.
    struct Fit {
        // A copy, because the dialog puts the side's stored targets back after the apply; a
        // reference would show the restored values instead of those the fit worked from.
        TargetRows targets;
        bool fitRequested;
        std::vector<std::array<std::int32_t, 3>> params; // paramindex, val, isDelta
    };

    // The advisor with hooks that act as the fitting window does: the autofit records what it
    // was given, applies the parameter shifts, moves the product (a fit), writes it live to an
    // instrument and records undo.
    QPointer<Tfitwiz> Open(int side = kSideLeft) {
        // The autofit hook reads the side from the program state at every call, so it is set here
        // before the dialog exists.
        State().CurrentSide = static_cast<std::uint8_t>(side);
        AdvisorCalls calls;
        calls.AutofitSide = [this] {
            const int s = State().CurrentSide;
            // Targets and fit request are taken before the hook changes anything; the empty list
            // is filled from the parameter table just below.
            Fit f{Session().Targets().GainTargets[s], Session().Devices().FitRequested, {}};
            dataset::Dataset& p = dm_->fwbrovikparams_;
            for (p.First(); !p.Eof(); p.Next())
                f.params.push_back({p.FieldByName("paramindex").AsInteger(),
                                    p.FieldByName("val").AsInteger(),
                                    p.FieldByName("isDelta").AsBoolean() ? 1 : 0});
            fits_.push_back(f);
            // The shifts and the LTH3 value both go to the product first, and the transfer then
            // copies the product into the working parameters. Transferred earlier, the array would
            // lack the changes of this fit.
            Session().ApplyAdvisorParameterShifts(s);
            // This fit is already in the list, so the first one sets 11 and the second 12. A
            // different value for each fit lets the undo tests tell which state they are back at.
            SetProductValue(s, kLth3, 10 + static_cast<LONG>(fits_.size()));
            Session().TransferProductParameters(s, State().ActiveMemory[s], kToArray);
            // A side of kind dkNone has a product but no instrument, so nothing is written for it.
            if (State().DeviceKind[s] > 0)
                Products().WriteActiveMemoryLive(s);
        };
        calls.UndoStep = [this] { Session().PopUndoSnapshot(); };
        calls.UpdateUndoButtons = [this] { ++undoButtonUpdates_; };
        calls.ReloadScreenControls = [this](int s) { reloads_.push_back(s); };
        calls.ReloadQuentaTargets = [this](int s) { quentaReloads_.push_back(s); };
        // A test's own response wins. Otherwise the curve rises 5 dB for each fit recorded so far,
        // so a second apply has a different starting point from the first. Both are looked up at
        // call time, so a test may set the response after building its fixture.
        calls.ResponseSeries = [this](int, int row) {
            return response_ ? response_(row) : Curve(row, 5.0 * static_cast<double>(fits_.size()));
        };
        calls.ApplySideSkin = &SideSkin;
        // Nothing here owns the dialog. The QPointer turns null once the dialog has deleted
        // itself, which is how the tests see that it is gone.
        QPointer<Tfitwiz> w = new Tfitwiz(Session(), std::move(calls));
        w->show();
        return w;
    }
    // The assertion returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
    // without that a test would go on with the previous selection.
    void Select(Tfitwiz& w, const QStringList& path) {
        QTreeWidgetItem* node = Find(w.Tree(), path);
        ASSERT_NE(node, nullptr) << path.join("/").toStdString();
        w.Tree()->setCurrentItem(node);
    }

    // One entry per autofit call. Its size also drives the LTH3 value and the height of the
    // default curve, so clearing it starts both over.
    std::vector<Fit> fits_;
    // Left empty, the default curve is used. It returns the points of one input row, and an empty
    // result stands for a curve that is not drawn.
    std::function<std::vector<std::pair<double, double>>(int row)> response_;
    int undoButtonUpdates_ = 0;
    // Sides whose screen controls were reloaded; the Quenta test expects this to stay empty and
    // the list below to be filled instead.
    std::vector<int> reloads_;
    std::vector<int> quentaReloads_;
};

// A node's data are the codes of category, problem and detail, with -1 for a level that is not
// there. A node that only leads on to others has no data, and then Apply must be disabled.
TEST_F(FittingAdvisor, TheTreeHoldsTheShippedProblemsAndOnlyLeavesApply) {
    QPointer<Tfitwiz> w = Open();
    EXPECT_EQ(w->windowTitle(), "Fitting Advisor");
    EXPECT_EQ(w->TopLabel()->text(), "Left Side");
    EXPECT_FALSE(w->ApplyButton()->isEnabled());
    EXPECT_FALSE(w->UndoButton()->isEnabled());
    EXPECT_EQ(w->ApplyButton()->text(), "Apply");
    ASSERT_EQ(w->Tree()->topLevelItemCount(), 4);
    struct Case {
        QStringList path;
        std::optional<TAdvisorNodeData> data;
    } const cases[] = {
        // a category whose problems all have details applies only through a detail
        {{"Loudness"}, std::nullopt},
        {{"Loudness", "Soft sounds"}, std::nullopt},
        {{"Loudness", "Soft sounds", "Too loud"}, TAdvisorNodeData{1, 1, 2}},
        {{"Sound quality", "Boominess", "Too boomy"}, TAdvisorNodeData{2, 2, 1}},
        {{"Own voice", "Hollow"}, std::nullopt},
        {{"Own voice", "Hollow", "Own voice hollow"}, TAdvisorNodeData{3, 1, 1}},
        // a problem without details, a category without problems
        {{"Own voice", "Occlusion"}, TAdvisorNodeData{3, 2, -1}},
        {{"Whistling"}, TAdvisorNodeData{4, -1, -1}},
    };
    // Button and data are checked together on each selection, so the enabled state has to follow
    // the node in both directions, from a leaf to a category and back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.join("/").toStdString());
        ASSERT_NO_FATAL_FAILURE(Select(*w, c.path));
        EXPECT_EQ(Tfitwiz::NodeData(w->Tree()->currentItem()), c.data);
        EXPECT_EQ(w->ApplyButton()->isEnabled(), c.data.has_value());
    }
    w->btn_expandClick();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    ASSERT_NO_FATAL_FAILURE(Screenshot(*w, "advisor"));
    w->btn_collapseClick();
    EXPECT_FALSE(w->Tree()->topLevelItem(0)->isExpanded());
    w->close();
    Settle();
    EXPECT_TRUE(w.isNull()); // frees itself
    EXPECT_EQ(Tfitwiz::Current(), nullptr);
}

// Folding a branch must not leave an invisible problem selected, because Apply would then act on
// something the user cannot see. The selection moves to the visible ancestor, and Apply is judged
// anew for that node.
TEST_F(FittingAdvisor, CollapseSelectsTheCategoryOfAHiddenSelection) {
    QPointer<Tfitwiz> w = Open();
    struct Case {
        QStringList path;
        bool apply; // after the collapse: only a category that is itself a leaf applies
    } const cases[] = {
        {{"Loudness", "Soft sounds", "Too soft"}, false},
        {{"Own voice", "Occlusion"}, false},
        {{"Whistling"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.join("/").toStdString());
        // The round before left the tree folded, so it is opened again before the deeper node is
        // selected.
        w->btn_expandClick();
        ASSERT_NO_FATAL_FAILURE(Select(*w, c.path));
        w->btn_collapseClick();
        QTreeWidgetItem* current = w->Tree()->currentItem();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->text(0), c.path.front());
        EXPECT_TRUE(current->isSelected());
        EXPECT_EQ(w->ApplyButton()->isEnabled(), c.apply);
        // a double click on what is now selected applies only a leaf
        emit w->Tree()->itemDoubleClicked(current, 0);
        EXPECT_EQ(fits_.size(), c.apply ? 1u : 0u);
        // Emptied so that the next round counts its own applies only.
        fits_.clear();
    }
    // one node folded by its own arrow: the selection it hides moves up to it
    w->btn_expandClick();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    QTreeWidgetItem* soft = Find(w->Tree(), {"Loudness", "Soft sounds"});
    // Folding a single node moves the selection just as far as that node, here Soft sounds, and
    // not up to the category as the collapse button does.
    w->Tree()->collapseItem(soft);
    EXPECT_EQ(w->Tree()->currentItem(), soft);
    EXPECT_FALSE(w->ApplyButton()->isEnabled());
    w->close();
}

TEST_F(FittingAdvisor, TheTreeHasNoFixedLimitOfProblems) {
    dataset::Dataset& items = dm_->fwitem_;
    items.SetReadOnly(false);
    // Codes 10 to 159 make 150 more problems under Sound quality. With Boominess and Sharpness
    // from the shipped table that is 152 children, and the last one, at index 151, has code 159.
    for (int k = 10; k < 160; ++k) {
        items.Append();
        items.FieldByName("clientidno").SetAsInteger(0);
        items.FieldByName("lang_code").SetAsInteger(1);
        items.FieldByName("CatCode").SetAsInteger(2);
        items.FieldByName("ItemCode").SetAsInteger(k);
        items.FieldByName("Name").SetAsString("Problem " + std::to_string(k));
        items.Post();
    }
    // The rows are posted before the dialog opens, so they are in the table when the tree is
    // filled.
    QPointer<Tfitwiz> w = Open();
    QTreeWidgetItem* quality = Find(w->Tree(), {"Sound quality"});
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->childCount(), 152);
    EXPECT_EQ(Tfitwiz::NodeData(quality->child(151)), (TAdvisorNodeData{2, 159, -1}));
    w->close();
}

TEST_F(FittingAdvisor, ApplyFitsFromTheResponseShownPlusTheShiftsAndRestoresTheTargets) {
    // Each apply must start from the curve on the screen, not from the stored targets, and must
    // leave those stored targets as they were. Two applies in a row show that neither the shifts
    // nor the temporary targets leak into the next one.
    ProgramState& s = State();
    TargetRows before{};
    // Neighbouring points and rows differ, so a target left unrestored would show up in the
    // comparison.
    for (int r = 0; r < kTargetRows; ++r)
        for (int j = 0; j < kTargetPoints; ++j)
            before[r][j] = 30 + r + j;
    Session().Targets().GainTargets[kSideLeft] = before;
    const TargetRows right = Session().Targets().GainTargets[kSideRight];
    // Gives the undo history a state from before the dialog opened, to which its Undo can return.
    Session().PushUndoSnapshot(kSideLeft);
    QPointer<Tfitwiz> w = Open();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    // (40, 65, 90 dB): +2, +1, +1 at every point
    const double shift[kTargetRows] = {2, 1, 1};
    for (int apply = 0; apply < 2; ++apply) {
        SCOPED_TRACE(apply);
        w->btn_applyClick();
        ASSERT_EQ(fits_.size(), static_cast<std::size_t>(apply + 1));
        const Fit& f = fits_.back();
        EXPECT_TRUE(f.fitRequested);
        // For a point at 1000 Hz in row 1, the second apply expects 20 - 5 + 1 from the curve, 5
        // for the fit before it and 1 for the shift, 22 in all.
        for (int r = 0; r < kTargetRows; ++r)
            for (int j = 0; j < kTargetPoints; ++j)
                // the second apply starts from the response after the first fit (5 dB up)
                EXPECT_NEAR(f.targets[r][j],
                            20.0 - 5.0 * r + kAudiogramHz[j] / 1000.0 + 5.0 * apply + shift[r],
                            1e-9)
                    << r << "," << j;
        // the problem's parameter deltas for the KX2160's circuit
        EXPECT_EQ(f.params, (std::vector<std::array<std::int32_t, 3>>{{kGain, 1, 1}}));
        // Checked after each apply: the shifted targets exist only while the autofit runs.
        EXPECT_EQ(Session().Targets().GainTargets[kSideLeft], before);
        EXPECT_TRUE(w->UndoButton()->isEnabled());
        EXPECT_TRUE(w->ApplyButton()->isEnabled()); // the fit changed the memory
    }
    EXPECT_EQ(Session().Targets().GainTargets[kSideRight], right);
    // Two fits have run, so LTH3 is 10 + 2, and the memory holds the result of the last one.
    EXPECT_EQ(s.WorkingParameters[kSideLeft][s.ActiveMemory[0]][kLth3], 12);
    w->close();
}

TEST_F(FittingAdvisor, APointTheCurveDoesNotReachKeepsItsTarget) {
    TargetRows before{};
    // Flat rows of 40, 41 and 42, well apart from the curve's values, so each result shows whether
    // it came from the response or from the stored target.
    for (int r = 0; r < kTargetRows; ++r)
        before[r].fill(40.0 + r);
    Session().Targets().GainTargets[kSideLeft] = before;
    // no 90 dB curve drawn, and the 65 dB curve stops below 4 kHz
    response_ = [](int row) {
        std::vector<std::pair<double, double>> points;
        if (row == 2)
            return points;
        // The margin of 0.01 octave keeps the 4000 Hz point out whatever the rounding. The point
        // at 3975 Hz lies only about 0.009 octave lower and goes too, so the 65 dB curve ends at
        // 3950 Hz.
        for (const auto& p : Curve(row, 0))
            if (row == 0 || p.first < FreqToOctave(4000) - 0.01)
                points.push_back(p);
        return points;
    };
    QPointer<Tfitwiz> w = Open();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Own voice", "Occlusion"}));
    w->btn_applyClick();
    ASSERT_EQ(fits_.size(), 1u);
    const TargetRows& t = fits_[0].targets;
    // shifts of Occlusion: 40 dB -3 -3 -2 -1, 65 dB the same, 90 dB -2 -2 -1, then 0
    const double s40[kTargetPoints] = {-3, -3, -2, -1, 0, 0, 0, 0, 0, 0, 0};
    const double s90[kTargetPoints] = {-2, -2, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The shift is added whether the start is the curve or the kept target. The first 90 dB point
    // has no curve, so it is 42 - 2 = 40, while the 65 dB row from 4000 Hz on stays at 41, as its
    // shifts there are 0.
    for (int j = 0; j < kTargetPoints; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(t[0][j], 20.0 + kAudiogramHz[j] / 1000.0 + s40[j], 1e-9);
        const double from65 = kAudiogramHz[j] < 4000 ? 15.0 + kAudiogramHz[j] / 1000.0 : 41.0;
        EXPECT_NEAR(t[1][j], from65 + s40[j], 1e-9);
        EXPECT_NEAR(t[2][j], 42.0 + s90[j], 1e-9);
    }
    EXPECT_EQ(fits_[0].params, (std::vector<std::array<std::int32_t, 3>>{{kGain, -1, 1}}));
    w->close();
}

TEST_F(FittingAdvisor, AProblemWithoutTargetShiftsRequestsNoFitButKeepsItsParameterDeltas) {
    // Set to true beforehand, so the false seen by the autofit can only come from the dialog
    // clearing it.
    Session().Devices().FitRequested = true;
    // A known start for the delta: 5 - 2 = 3 is expected in the product and in the working
    // parameters.
    ASSERT_NO_FATAL_FAILURE(SetProductValue(kSideLeft, kGain, 5));
    QPointer<Tfitwiz> w = Open();
    // a double click applies only where apply is enabled
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Sound quality"}));
    emit w->Tree()->itemDoubleClicked(w->Tree()->currentItem(), 0);
    EXPECT_TRUE(fits_.empty());
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Whistling"}));
    emit w->Tree()->itemDoubleClicked(w->Tree()->currentItem(), 0);
    ASSERT_EQ(fits_.size(), 1u);
    // The autofit is still called, as it is what applies the parameter deltas; only the request to
    // fit to the targets is withdrawn.
    EXPECT_FALSE(fits_[0].fitRequested);
    EXPECT_EQ(fits_[0].params, (std::vector<std::array<std::int32_t, 3>>{{kGain, -2, 1}}));
    // the session's shifts applied the delta to the product and the fit read it back
    EXPECT_EQ(ProductValue(kSideLeft, kGain), 3);
    EXPECT_EQ(State().WorkingParameters[kSideLeft][State().ActiveMemory[0]][kGain], 3);
    w->close();
}

// Undo inside the dialog may go back one apply at a time but not past the state it opened with,
// while cancel jumps there at once from any number of applies. Both are compared on the whole
// memory, so the gain shift counts as well as LTH3.
TEST_F(FittingAdvisor, UndoStopsWhereTheDialogOpenedAndCancelReturnsThere) {
    ProgramState& s = State();
    // The second memory is used, so a step that always took the first one would be noticed.
    s.ActiveMemory[kSideLeft] = 1;
    Session().PushUndoSnapshot(kSideLeft);
    // The position to come back to; the snapshot just pushed must have given the memory an entry.
    const std::int16_t start = Session().Undo().Position(kSideLeft, 1, 0);
    ASSERT_GE(start, 0);
    const MemoryParameters opened = s.WorkingParameters[kSideLeft][1];
    const LONG lth3 = ProductValue(kSideLeft, kLth3);

    QPointer<Tfitwiz> w = Open();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    w->btn_applyClick();
    w->btn_applyClick();
    // Each apply adds one undo entry, so two applies stand two positions above the start.
    ASSERT_EQ(Session().Undo().Position(kSideLeft, 1, 0), start + 2);
    w->btn_undoClick();
    EXPECT_TRUE(w->UndoButton()->isEnabled());
    // One step back from the second fit's 12 is the first fit's 11.
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1][kLth3], 11);
    w->btn_undoClick();
    EXPECT_FALSE(w->UndoButton()->isEnabled()); // back where the dialog opened
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1], opened);

    // The undos above led back to the start, so these applies build a new pair of entries for the
    // cancel to drop together.
    w->btn_applyClick();
    w->btn_applyClick();
    ASSERT_NE(s.WorkingParameters[kSideLeft][1], opened);
    w->btn_cancelClick();
    Settle();
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(s.WorkingParameters[kSideLeft][1], opened);
    EXPECT_EQ(ProductValue(kSideLeft, kLth3), lth3);
    // The history is back too, so a later undo goes on from the state before the dialog.
    EXPECT_EQ(Session().Undo().Position(kSideLeft, 1, 0), start);
    // Over four applies, two undos and one cancel, the reload and the undo-button update were each
    // called once, and no message was shown.
    EXPECT_EQ(reloads_, std::vector<int>{kSideLeft});
    EXPECT_EQ(undoButtonUpdates_, 1);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
}

TEST_F(FittingAdvisor, CancelLeavesTheInstrumentPlayingTheStateItOpenedWith) {
    ProgramState& s = State();
    s.ActiveMemory[kSideLeft] = 1;
    // Product and instrument are first brought to the memory as stored, so the state the dialog
    // opens with is also the one being played.
    Session().TransferProductParameters(kSideLeft, 1, kToProduct);
    Products().WriteActiveMemoryLive(kSideLeft);
    Session().PushUndoSnapshot(kSideLeft);
    const LONG lth3 = ProductValue(kSideLeft, kLth3);
    // The second fit sets LTH3 to 12; a start at 12 would make the two encodings equal and the
    // comparison empty.
    ASSERT_NE(lth3, 12);
    // The registers are worked out for LTH3 at the start and after the second fit. Only the pages
    // where the two differ are compared later, so pages this value does not touch play no part.
    const Registers opened = Encoded(1, lth3), fitted = Encoded(1, 12);
    const std::set<int> pages = Differing(opened, fitted);
    ASSERT_FALSE(pages.empty());
    ASSERT_TRUE(Plays(opened, pages));

    QPointer<Tfitwiz> w = Open();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    w->btn_applyClick();
    w->btn_applyClick();
    // each fit is heard as it is applied (with the problem's shifts beside LTH3)
    ASSERT_FALSE(Plays(opened, pages));
    w->btn_cancelClick();
    Settle();
    ASSERT_EQ(ProductValue(kSideLeft, kLth3), lth3);
    EXPECT_TRUE(Plays(opened, pages)) << "after the cancel the instrument plays the start again";
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();

    // A side whose product stands without an instrument: the cancel sends nothing.
    s.DeviceKind[kSideLeft] = dkNone;
    w = Open();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    w->btn_applyClick();
    // Cleared just before the cancel, so the page writes counted afterwards are the cancel's own.
    left_->chip().ClearLog();
    w->btn_cancelClick();
    Settle();
    EXPECT_EQ(ProductValue(kSideLeft, kLth3), lth3);
    EXPECT_EQ(PageWrites(), 0u);
    s.DeviceKind[kSideLeft] = dkBrovik;
}

TEST_F(FittingAdvisor, CloseAfterApplyKeepsTheChangesAndCancelIsTheOnlyRejection) {
    ProgramState& s = State();
    const int m = s.ActiveMemory[kSideRight];
    // the escape key and the title bar's close are closes too: the session keeps the change
    enum How { closeButton, cancelButton, escapeKey, titleBar };
    for (How how : {closeButton, cancelButton, escapeKey, titleBar}) {
        SCOPED_TRACE(how);
        const bool cancel = how == cancelButton;
        // Taken anew in each round, because the rounds that close without cancelling keep their
        // changes and so move the starting state. The fits are not cleared between rounds, so LTH3
        // takes a new value with each one.
        const MemoryParameters opened = s.WorkingParameters[kSideRight][m];
        QPointer<Tfitwiz> w = Open(kSideRight);
        EXPECT_EQ(w->TopLabel()->text(), "Right Side");
        // Neither Accepted nor Rejected, so a dialog that never reports its end fails the check
        // below.
        int result = -1;
        QObject::connect(w, &QDialog::finished, [&](int r) { result = r; });
        ASSERT_NO_FATAL_FAILURE(Select(*w, {"Sound quality", "Sharpness", "Too sharp"}));
        w->btn_applyClick();
        if (how == cancelButton) {
            w->CancelButton()->click();
        } else if (how == closeButton) {
            w->CloseButton()->click();
        } else if (how == escapeKey) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &escape);
        } else {
            w->close();
        }
        // The handler writes to a variable of this round, so the dialog has to be finished and
        // gone before the round ends.
        Settle();
        EXPECT_TRUE(w.isNull());
        EXPECT_EQ(result, cancel ? QDialog::Rejected : QDialog::Accepted);
        // Equality is expected in the cancel round only; in the other three the memory must differ
        // from what it was.
        EXPECT_EQ(s.WorkingParameters[kSideRight][m] == opened, cancel);
    }
}

TEST_F(FittingAdvisor, OnAQuentaSideApplyShiftsThePredictionAndNeverAutofits) {
    ProgramState& s = State();
    // This circuit alone makes the side a Quenta one; the session and its product are otherwise
    // those of the other tests.
    s.Record.Selection[kSideLeft][selCircuit] = kSdkCircuit;
    FittingPrediction& p = Session().Targets().Predictions[kSideLeft];
    for (int i = 0; i < kPredictionChannels; ++i) {
        // The shifted rows are rounded before the shift is added: 100.5 gives 100 and then 102,
        // 101.5 gives 102 and then 104, 70.4 gives 71 and 40.6 gives 42. The audibility row has no
        // shift and keeps its fraction.
        p[prMaxOutput][i] = 100.5f + static_cast<float>(i); // halves to even
        p[prComfort][i] = 70.4f;
        p[prAudibility][i] = 33.3f;
        p[prMaxGain][i] = 40.6f;
    }
    const MemoryParameters opened = s.WorkingParameters[kSideLeft][s.ActiveMemory[0]];
    QPointer<Tfitwiz> w = Open();
    ASSERT_NO_FATAL_FAILURE(Select(*w, {"Loudness", "Soft sounds", "Too soft"}));
    w->btn_applyClick();
    EXPECT_TRUE(fits_.empty());
    EXPECT_EQ(quentaReloads_, std::vector<int>{kSideLeft});
    // shifts 100: +2, 101: +1, 102: +1
    for (int i = 0; i < kPredictionChannels; ++i) {
        SCOPED_TRACE(i);
        const float even =
            (i % 2 == 0) ? 100.0f + static_cast<float>(i) : 101.0f + static_cast<float>(i);
        EXPECT_EQ(p[prMaxOutput][i], even + 2);
        EXPECT_EQ(p[prComfort][i], 71.0f);
        EXPECT_EQ(p[prAudibility][i], 33.3f);
        EXPECT_EQ(p[prMaxGain][i], 42.0f);
    }
    // cancel: the memory as opened, and the prediction taken back from it as an undo does
    std::vector<int> back;
    // Put in only now, so it records what the cancel does and nothing of the apply before it.
    Session().SetPrediction(std::make_unique<RecordingPrediction>(back));
    // No autofit ran to change the memory, so it is changed by hand to give the cancel something
    // to restore.
    s.WorkingParameters[kSideLeft][s.ActiveMemory[0]][3] += 7; // what the fitting stored
    w->btn_cancelClick();
    EXPECT_EQ(s.WorkingParameters[kSideLeft][s.ActiveMemory[0]], opened);
    EXPECT_EQ(back, std::vector<int>{kSideLeft});
    // One reload for the apply and one for the cancel; the product's screen controls are not
    // reloaded on this side.
    EXPECT_EQ(quentaReloads_, (std::vector<int>{kSideLeft, kSideLeft}));
    EXPECT_TRUE(reloads_.empty());
}

// There is no interpolation: 1.25 lies between two points and finds nothing. Differences of 1e-7
// are accepted as rounding, while 0.01 is already too far, since curve points 25 Hz apart come
// closer than that at the high end.
TEST(FittingAdvisorPoints, PointsAreFoundWithinTheToleranceOnly) {
    const std::vector<std::pair<double, double>> series{{1.0, 10}, {1.5, 20}, {2.0, 30}};
    struct Case {
        double x;
        std::optional<double> y;
    } const cases[] = {{1.0, 10},
                       {1.0 + 1e-9, 10},
                       {2.0 - 1e-7, 30},
                       {1.25, std::nullopt},
                       {2.01, std::nullopt},
                       {0, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(PointAt(series, c.x), c.y) << c.x;
    // the Qel grid lies on the library's frequencies, the audiometric one on the charts' 25 Hz
    for (double hz : AdvisorGridHz(kSonnikCircuit))
        EXPECT_TRUE(std::find(kSonnikFrequencies.begin(), kSonnikFrequencies.end(),
                              static_cast<int>(hz)) != kSonnikFrequencies.end())
            << hz;
    for (double hz : AdvisorGridHz(1))
        EXPECT_EQ(std::fmod(hz, 25.0), 0.0) << hz;
}

} // namespace
} // namespace corvane::access_test
