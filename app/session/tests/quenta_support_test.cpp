// The Quenta screens' support: the step rules and the point selection on a screen held in
// memory; the targets sent to the Quenta module, the fitting made live and the mute, against
// the virtual Pelagon device of the SDK access rig on the virtual clock; the noise-reduction
// settings from the reference tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "charts.h"
#include "device_session.h"
#include "fixture.h"
#include "quenta_support.h"
#include "sdk_rig.h"
#include "testing/scripted_dialogs.h"

namespace corvane {
namespace {

// Place puts this channel on every curve, selects its points and ticks its boxes, so it is the one
// channel a step may move.
constexpr int kChannel = 4; // the ticked channel
constexpr int kOther = 5;   // the same values, not ticked

// Place writes one set of targets to everything a step has to keep in agreement: screen fields,
// session prediction, curves and selected dots. Step then runs the drag routine of one kind, and
// At reads a curve back for comparison.
class corvane_QuentaSteps : public test::appcore_Program {
protected:
    // The base set-up comes first because the session is built from Program().
    void SetUp() override {
        appcore_Program::SetUp();
        session = std::make_unique<DeviceSession>(Program());
        chart = std::make_unique<charts::Chart>();
        // Each target has a curve and a second series ending in d for its selected points. Line
        // dereferences what FindSeries returns, so a further curve has to be added here before a
        // test names it.
        for (const char* name : {"mo", "mod", "ct", "ctd", "mg", "mgd"})
            chart->AddSeries(name);
    }
    void TearDown() override {
        // Chart and session go before the base tear-down, because the session was built on the
        // program that the base class provides.
        chart.reset();
        session.reset();
        appcore_Program::TearDown();
    }
    charts::Series& Line(const char* name) { return *chart->FindSeries(name); }
    // Channels 4 and 5 at these targets, channel 4 selected on every curve.
    void Place(std::int32_t mo, std::int32_t cf, std::int32_t mg, std::int32_t L, std::int32_t G) {
        FittingPrediction& p = session->Targets().Predictions[kSideLeft];
        for (int c : {kChannel, kOther}) {
            // The screen holds three rows, 0 to 2, while the prediction has a fourth, audibility,
            // between comfort and maximum gain. The two row numbers therefore differ for maximum
            // gain.
            screen.Fields[0][c] = mo;
            screen.Fields[1][c] = cf;
            screen.Fields[2][c] = mg;
            p[prMaxOutput][c] = static_cast<float>(mo);
            p[prComfort][c] = static_cast<float>(cf);
            // 17 occurs nowhere in the step table, so a step that wrote a target to the audibility
            // row by mistake would show.
            p[prAudibility][c] = 17;
            p[prMaxGain][c] = static_cast<float>(mg);
            // Both channels get the same limits, so channel 5 would have the same room to move and
            // stays put only because it is not selected.
            session->Targets().OutputLimits[kSideLeft][c] = L;
            session->Targets().GainLimits[kSideLeft][c] = G;
            Line("mo").Add(c, mo);
            Line("ct").Add(c, cf);
            Line("mg").Add(c, mg);
        }
        Line("mod").Add(kChannel, mo);
        Line("ctd").Add(kChannel, cf);
        Line("mgd").Add(kChannel, mg);
        // The loop counts through the kinds from qpMaxOutput to qpMaxGain, so comfort has to lie
        // between them in the enumeration for its box to be ticked too.
        for (int kind = qpMaxOutput; kind <= qpMaxGain; ++kind)
            screen.Ticks[kind][kChannel] = true;
    }
    // Passes the step to the routine for its kind and returns whether that routine reports a
    // change. All steps here are on the left side, where Place put the values.
    bool Step(QuentaPointKind kind, int step) {
        DeviceSession& s = *session;
        switch (kind) {
        case qpMaxOutput:
            return DragMaxOutputTarget(s, kSideLeft, step, screen, Line("mod"), Line("mo"));
        // Comfort takes all three pairs of curves because its step can carry maximum gain and
        // maximum output along. The other two kinds move only their own pair. In each pair the
        // selected points come before the curve.
        case qpComfort:
            return DragComfortTarget(s, kSideLeft, step, screen, Line("mgd"), Line("mg"),
                                     Line("ctd"), Line("ct"), Line("mod"), Line("mo"));
        case qpMaxGain:
            return DragMaxGainTarget(s, kSideLeft, step, screen, Line("mgd"), Line("mg"));
        default:
            return false;
        }
    }
    // The channel must be on the series: IndexOfX gives -1 for one that is not, and the cast would
    // turn that into a huge index.
    static double At(const charts::Series& s, int channel) {
        return s.Points()[static_cast<std::size_t>(s.IndexOfX(channel))].Y;
    }

    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<charts::Chart> chart;
    PlainQuentaTargets screen;
};

// A comfort step can carry the others along. Down from maximum output 65 and comfort 50 gives 64
// and 49, keeping 15 between them; comfort 35 with gain 2 gives 34 and 34 - 35 = -1, below the 0
// where a gain step stops. Near the limit a step up can even lower comfort: from 59 and 53 with
// limit 60, maximum output goes to 60 and comfort to 60 - 8 = 52.
TEST_F(corvane_QuentaSteps, EachStepKeepsTheTargetsInTheirLimitsAndRelations) {
    struct Case {
        const char* what;
        QuentaPointKind kind;
        int step;
        // The targets before the step, then the output limit L and the gain limit G.
        std::int32_t mo, cf, mg, L, G;
        std::int32_t wantMo, wantCf, wantMg;
        bool changed;
    };
    // Maximum output moves between comfort + 8 and the lower of comfort + 15 and L; maximum gain
    // between 0 and the lower of comfort - 35 and G. With comfort 50 and L 80 the output range is
    // 58 to 65, so 59 goes down to 58 and stays there; with L 60 the top is 60. A value already
    // outside is left as it is: 62 over L 60 is not raised, and gain -1 is not lowered.
    const Case cases[] = {
        {"maximum output down to 8 above comfort", qpMaxOutput, -1, 59, 50, 10, 80, 30, 58, 50, 10,
         true},
        {"maximum output down stops 8 above comfort", qpMaxOutput, -1, 58, 50, 10, 80, 30, 58, 50,
         10, false},
        {"maximum output up to 15 above comfort", qpMaxOutput, 1, 64, 50, 10, 80, 30, 65, 50, 10,
         true},
        {"maximum output up stops 15 above comfort", qpMaxOutput, 1, 65, 50, 10, 80, 30, 65, 50, 10,
         false},
        {"maximum output up to the limit", qpMaxOutput, 1, 59, 50, 10, 60, 30, 60, 50, 10, true},
        {"maximum output up stops at the limit", qpMaxOutput, 1, 60, 50, 10, 60, 30, 60, 50, 10,
         false},
        {"maximum output above the limit is not raised", qpMaxOutput, 1, 62, 50, 10, 60, 30, 62, 50,
         10, false},
        {"maximum gain down", qpMaxGain, -1, 60, 50, 5, 80, 30, 60, 50, 4, true},
        {"maximum gain down stops at 0", qpMaxGain, -1, 60, 50, 0, 80, 30, 60, 50, 0, false},
        {"maximum gain below 0 is not lowered", qpMaxGain, -1, 45, 34, -1, 80, 30, 45, 34, -1,
         false},
        {"maximum gain up to 35 below comfort", qpMaxGain, 1, 60, 50, 14, 80, 30, 60, 50, 15, true},
        {"maximum gain up stops 35 below comfort", qpMaxGain, 1, 60, 50, 15, 80, 30, 60, 50, 15,
         false},
        {"maximum gain up stops at its limit", qpMaxGain, 1, 60, 50, 10, 80, 10, 60, 50, 10, false},
        {"comfort 35 with gain 0 is not lowered, nothing moves", qpComfort, -1, 50, 35, 0, 80, 30,
         50, 35, 0, false},
        {"comfort 35 with gain 2 lowers the gain to comfort - 35", qpComfort, -1, 45, 35, 2, 80, 30,
         45, 34, -1, true},
        {"comfort down takes maximum output to 15 above", qpComfort, -1, 65, 50, 10, 80, 30, 64, 49,
         10, true},
        {"comfort down alone", qpComfort, -1, 60, 50, 10, 80, 30, 60, 49, 10, true},
        {"comfort up is refused with maximum output at the limit", qpComfort, 1, 60, 50, 10, 60, 30,
         60, 50, 10, false},
        {"comfort up within 8 of the limit: comfort at limit - 8, maximum output at the limit",
         qpComfort, 1, 59, 53, 10, 60, 30, 60, 52, 10, true},
        {"comfort up takes maximum output to 8 above", qpComfort, 1, 58, 50, 10, 80, 30, 59, 51, 10,
         true},
        {"comfort up alone", qpComfort, 1, 65, 50, 10, 80, 30, 65, 51, 10, true},
    };
    // No row of the table expects 999, so a cell still holding it was not written.
    constexpr std::int32_t kUntouched = 999;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one chart, screen and session. Without the clearing, At could find a
        // point left by the row before.
        for (const char* name : {"mo", "mod", "ct", "ctd", "mg", "mgd"})
            Line(name).Clear();
        screen = PlainQuentaTargets{};
        // The step stores into the active memory of the side, so the same memory is filled with
        // the marker and read back below.
        Program().ActiveMemory[kSideLeft] = 2;
        Program().WorkingParameters[kSideLeft][2].fill(kUntouched);
        Place(c.mo, c.cf, c.mg, c.L, c.G);
        EXPECT_EQ(Step(c.kind, c.step), c.changed);

        const std::array<std::int32_t, 3> want{c.wantMo, c.wantCf, c.wantMg};
        const std::array<std::int32_t, 3> before{c.mo, c.cf, c.mg};
        const FittingPrediction& p = session->Targets().Predictions[kSideLeft];
        // k counts the three screen rows, and rows[k] gives the matching prediction row, skipping
        // audibility. The order here has to match want, before, lines and dots.
        const int rows[] = {prMaxOutput, prComfort, prMaxGain};
        const char* const lines[] = {"mo", "ct", "mg"};
        const char* const dots[] = {"mod", "ctd", "mgd"};
        const MemoryParameters& stored = Program().WorkingParameters[kSideLeft][2];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(screen.Fields[k][kChannel], want[k]) << lines[k];
            EXPECT_EQ(p[rows[k]][kChannel], static_cast<float>(want[k])) << lines[k];
            EXPECT_EQ(At(Line(lines[k]), kChannel), want[k]) << lines[k];
            EXPECT_EQ(At(Line(dots[k]), kChannel), want[k]) << dots[k];
            // Stored when a value changed; the other channel never moves.
            EXPECT_EQ(stored[30 + 10 * rows[k] + kChannel], c.changed ? want[k] : kUntouched)
                << lines[k];
            EXPECT_EQ(screen.Fields[k][kOther], before[k]) << lines[k];
            EXPECT_EQ(At(Line(lines[k]), kOther), before[k]) << lines[k];
        }
        EXPECT_EQ(p[prAudibility][kChannel], 17);
        // A refused step must not mark the screen as being edited.
        EXPECT_EQ(screen.Editing, c.changed);
    }
}

TEST_F(corvane_QuentaSteps, TheTargetFieldsTakeThePredictionWithinTheLimits) {
    SessionTargets& t = session->Targets();
    FittingPrediction& p = t.Predictions[kSideRight];
    for (int c = 0; c < 10; ++c) {
        // Halves are exact in a float, so these values show the rounding direction, and the
        // comparisons below need no tolerance.
        p[prMaxOutput][c] = 100.5f;
        p[prComfort][c] = 80.5f;
        p[prAudibility][c] = 60;
        p[prMaxGain][c] = 30.5f;
        t.OutputLimits[kSideRight][c] = 110;
        t.GainLimits[kSideRight][c] = 40;
    }
    // On channel 3 maximum output is cut from 100.5 to 85, and comfort from 80.5 to 85 - 8 = 77.
    t.OutputLimits[kSideRight][3] = 85; // comfort follows to 8 below
    t.GainLimits[kSideRight][6] = 25;
    PredictionToTargetFields(*session, screen, kSideRight);
    EXPECT_TRUE(screen.Editing);
    for (int c = 1; c <= 9; ++c) {
        SCOPED_TRACE(c);
        // Rounding halves up would give 101, 81 and 31 here instead of 100, 80 and 30.
        const std::int32_t mo = c == 3 ? 85 : 100; // 100.5 to even
        const std::int32_t cf = c == 3 ? 77 : 80;
        const std::int32_t mg = c == 6 ? 25 : 30;
        EXPECT_EQ(screen.Field(qpMaxOutput, c), mo);
        EXPECT_EQ(screen.Field(qpComfort, c), cf);
        EXPECT_EQ(screen.Field(qpMaxGain, c), mg);
        // Only a limit changes the prediction. Where none applies it keeps its fraction, and just
        // the field on the screen is rounded.
        EXPECT_EQ(p[prMaxOutput][c], c == 3 ? 85.0f : 100.5f);
        EXPECT_EQ(p[prComfort][c], c == 3 ? 77.0f : 80.5f);
        EXPECT_EQ(p[prMaxGain][c], c == 6 ? 25.0f : 30.5f);
    }
    // Channel 0 is neither limited nor shown.
    EXPECT_EQ(p[prMaxOutput][0], 100.5f);
    EXPECT_EQ(screen.Fields[0][0], 0);
}

// A screen whose box handler notes whether a point routine ticked it.
class NotingScreen : public PlainQuentaTargets {
public:
    // Keeps a reference to the session's flag, not a copy, so the session has to outlive this
    // screen.
    explicit NotingScreen(const bool& selecting) : selecting_(selecting) {}
    void SetTicked(QuentaPointKind kind, int channel, bool ticked) override {
        PlainQuentaTargets::SetTicked(kind, channel, ticked);
        // The flag is down again once the point routine returns, so its value has to be noted
        // during the call.
        selectingAtTick.push_back(selecting_);
    }
    std::vector<bool> selectingAtTick;

private:
    const bool& selecting_;
};

TEST_F(corvane_QuentaSteps, ClickedPointsJoinAndLeaveTheSelectionWithTheirBoxes) {
    NotingScreen boxes(session->QuentaScreens.PointSelecting);
    charts::Series& curve = Line("ct");
    charts::Series& dots = Line("ctd");
    for (int c = 1; c <= 9; ++c)
        curve.Add(c, 50 + c);
    // The routine takes the index of the point on the curve, not the channel. The curve starts at
    // channel 1, so index 3 is channel 4, with the value 50 + 4 = 54.
    SelectTargetPoint(*session, curve, dots, boxes, qpComfort, 3); // channel 4
    ASSERT_EQ(dots.Count(), 1);
    EXPECT_EQ(dots.Points()[0].X, 4);
    EXPECT_EQ(dots.Points()[0].Y, 54);
    EXPECT_TRUE(boxes.Ticked(qpComfort, 4));
    // The flag is up while the box is ticked, which lets a box handler tell a tick made by the
    // point routine from one made by the user.
    EXPECT_EQ(boxes.selectingAtTick, std::vector<bool>{true});
    EXPECT_FALSE(session->QuentaScreens.PointSelecting);
    // Already selected: nothing.
    SelectTargetPoint(*session, curve, dots, boxes, qpComfort, 3);
    EXPECT_EQ(dots.Count(), 1);
    // The size is still 1, so the second click did not even set the box again.
    EXPECT_EQ(boxes.selectingAtTick.size(), 1u);
    // The in-situ kind has boxes for channels 3-8 only: the dot, without a box.
    charts::Series& insituDots = Line("mgd");
    SelectTargetPoint(*session, curve, insituDots, boxes, qpInsitu, 8); // channel 9
    EXPECT_EQ(insituDots.Count(), 1);
    EXPECT_FALSE(boxes.Ticked(qpInsitu, 9));
    EXPECT_EQ(boxes.selectingAtTick.size(), 1u);
    // While the screens are busy nothing happens.
    session->QuentaScreens.Busy = true;
    SelectTargetPoint(*session, curve, dots, boxes, qpComfort, 0);
    // Here the index counts the selected points, not the curve: 0 is the dot of channel 4, the
    // only one. If the busy flag were ignored, this call would remove it.
    DeselectTargetPoint(*session, dots, boxes, qpComfort, 0);
    EXPECT_EQ(dots.Count(), 1);
    session->QuentaScreens.Busy = false;
    DeselectTargetPoint(*session, dots, boxes, qpComfort, 0);
    EXPECT_EQ(dots.Count(), 0);
    EXPECT_FALSE(boxes.Ticked(qpComfort, 4));
    // The second entry comes from the deselection, which also raises the flag while it clears the
    // box.
    EXPECT_EQ(boxes.selectingAtTick, (std::vector<bool>{true, true}));

    // A pair set: the selection gains the point only when asked to.
    SetTargetPointPair(curve, dots, 6, false, 70);
    EXPECT_EQ(At(curve, 6), 70);
    // The curve takes the new value either way; without the request the dots get no point on
    // channel 6.
    EXPECT_EQ(dots.IndexOfX(6), -1);
    SetTargetPointPair(curve, dots, 6, true, 71);
    EXPECT_EQ(At(dots, 6), 71);
    EXPECT_EQ(At(curve, 6), 71);
}

TEST_F(corvane_QuentaSteps, TheNoiseReductionSettingsComeFromTheReferenceRowsOfLanguage1) {
    // A session of its own, so that the settings read below start from the defaults checked next.
    DeviceSession fresh(Program());
    const NoiseReductionSettings defaults;
    EXPECT_EQ(defaults.Attack, 200);
    EXPECT_EQ(defaults.Release, 20);
    EXPECT_EQ(defaults.KneePoint, (std::array<std::uint16_t, 3>{45, 45, 50}));
    EXPECT_EQ(defaults.CompRatio, (std::array<double, 3>{0.8, 0.7, 0.7}));

    dataset::Dataset& items = dm->tsitem_;
    items.SetReadOnly(false); // a shipped table: changed here in memory only
    // FindKey is given four values, so the index needs the item code as its fourth field.
    items.SetIndexFieldNames("clientidno;lang_code;typeCode;itemcode");
    // A failed ASSERT leaves only this lambda: the test is marked as failed, but the calls after
    // it still run.
    const auto set = [&](int item, double value) {
        ASSERT_TRUE(items.FindKey({0, 1, itSortValue, item})) << item;
        items.Edit();
        items.FieldByName("SortView").SetAsFloat(value);
        items.Post();
    };
    set(1, 150);
    set(2, 70000); // no 16-bit value: the default stays
    set(3, 40);
    set(4, 0.6);
    set(8, 0.55);
    // With its row gone, item 5 has nothing to read, and its setting must keep the default just as
    // one with an unusable value does.
    ASSERT_TRUE(items.FindKey({0, 1, itSortValue, 5}));
    items.Delete();
    items.SetReadOnly(true);
    // Puts an index without the item code in place, so that the check at the end can tell whether
    // the read restores the order it found.
    items.SetIndexFieldNames("clientidno;lang_code;typecode");
    // The edited rows belong to language 1. With the program on language 2, the new values can
    // arrive only if the read ignores the program's language.
    Program().LanguageCode = 2;
    fresh.SetItemSortViews();
    const NoiseReductionSettings& nr = fresh.QuentaScreens.NoiseReduction;
    EXPECT_EQ(nr.Attack, 150);
    EXPECT_EQ(nr.Release, 20);
    // Item 3 sets the first knee point, item 4 the first ratio and item 8 the third ratio. 70000
    // is above 65535, the largest 16-bit value, so Release stays at 20.
    EXPECT_EQ(nr.KneePoint, (std::array<std::uint16_t, 3>{40, 45, 50}));
    EXPECT_EQ(nr.CompRatio, (std::array<double, 3>{0.6, 0.7, 0.55}));
    EXPECT_EQ(items.IndexFieldNames(), "clientidno;lang_code;typecode");
}

} // namespace

namespace access_test {
namespace {

using Rows = std::array<std::array<std::int32_t, 10>, 4>;

// Reads the module's four target lists through one loop over getter pointers. The checks are
// EXPECT because ASSERT can be used only in a function that returns void.
Rows ModuleTargets(IBaseQuentaModule* q) {
    using Getter = HRESULT (IBaseQuentaModule::*)(IHearingData**);
    // The getters stand in the order of the prediction rows, so the result compares directly with
    // want_ and with the stored cells.
    const Getter rows[] = {
        &IBaseQuentaModule::get_MaximumOutputLimits, &IBaseQuentaModule::get_ComfortTargets,
        &IBaseQuentaModule::get_AudibilityTargets, &IBaseQuentaModule::get_MaximumGains};
    Rows out{};
    for (int r = 0; r < 4; ++r) {
        ComPtr<IHearingData> list;
        EXPECT_EQ((q->*rows[r])(list.put()), S_OK);
        for (int c = 0; c < 10; ++c) {
            LONG v = 0;
            EXPECT_EQ(list->get_Items(c, &v), S_OK);
            out[r][c] = v;
        }
    }
    return out;
}

// Connects the left side through the SDK rig, then gives the session a prediction the modules do
// not hold yet. want_ is that prediction as whole numbers, as it should arrive in a module.
class QuentaDeviceRig : public SdkAccessRig {
protected:
    void SetUp() override {
        SdkAccessRig::SetUp();
        Sdk().SetUpQuentaSides(0);
        // The message is built only when the check fails, and then there is a dialog for front()
        // to return.
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        ASSERT_TRUE(Sdk().Device(0));
        State().CurrentSide = 0;
        // Targets a profile can hold, with halves that round to even.
        FittingPrediction& p = Session().Targets().Predictions[0];
        for (int c = 0; c < 10; ++c) {
            p[prMaxOutput][c] = 100.5f + static_cast<float>(c);
            p[prComfort][c] = 80 + static_cast<float>(c);
            p[prAudibility][c] = 60.5f;
            p[prMaxGain][c] = 20 + static_cast<float>(c);
        }
        for (int c = 0; c < 10; ++c) {
            // Halves go to the even neighbour: channel 0 has 100.5 and gives 100, channel 1 has
            // 101.5 and gives 102, channel 2 has 102.5 and gives 102. Odd channels therefore end
            // one above 100 + c.
            want_[prMaxOutput][c] = c % 2 == 0 ? 100 + c : 101 + c;
            want_[prComfort][c] = 80 + c;
            want_[prAudibility][c] = 60;
            want_[prMaxGain][c] = 20 + c;
        }
    }
    ComPtr<IProfile> Profile(int index) {
        ComPtr<IProfileList> list;
        EXPECT_EQ(Sdk().Device(0)->get_Profiles(list.put()), S_OK);
        ComPtr<IProfile> profile;
        EXPECT_EQ(list->get_Items(index, profile.put()), S_OK);
        return profile;
    }
    ComPtr<IProfile> Live() {
        ComPtr<IProfile> live;
        EXPECT_EQ(Sdk().Device(0)->get_LiveProfile(live.put()), S_OK);
        return live;
    }
    // SameAs answers with a VARIANT_BOOL, whose true value is -1, so it is compared with
    // VARIANT_TRUE and not with 1.
    static bool Same(IProfile* a, IProfile* b) {
        VARIANT_BOOL same = VARIANT_FALSE;
        EXPECT_EQ(a->SameAs(b, &same), S_OK);
        return same == VARIANT_TRUE;
    }

    Rows want_{};
};

TEST_F(QuentaDeviceRig, TheProfilesReadGiveTheSessionsPredictionFromMemoryA) {
    // SetUp has filled the prediction; emptied here, it can get the module's values only from the
    // read.
    Session().Targets().Predictions[0] = {};
    Sdk().ReadQuentaProfiles(0);
    const Rows memoryA = ModuleTargets(Sdk().QuentaModule(0, 0));
    const FittingPrediction& p = Session().Targets().Predictions[0];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(p[r][c], static_cast<float>(memoryA[r][c])) << r << " " << c;
    // Two sets of zeros would also pass the comparison above, so one value has to be real.
    EXPECT_GT(p[prMaxOutput][5], 0);
}

TEST_F(QuentaDeviceRig, TheTargetsGoToTheActiveProfilesModuleOnEveryChannel) {
    State().ActiveMemory[0] = 1;
    // Taken before the sending, to show that the module of the memory not in use keeps its
    // targets.
    const Rows memoryA = ModuleTargets(Sdk().QuentaModule(0, 0));
    TargetsToQuentaModule(Session(), 0);
    EXPECT_EQ(ModuleTargets(Sdk().QuentaModule(0, 1)), want_);
    EXPECT_EQ(ModuleTargets(Sdk().QuentaModule(0, 0)), memoryA);

    // Without a device nothing is sent.
    State().DeviceKind[0] = dkNone;
    // Without this change a second sending would leave the module as it was and go unnoticed.
    Session().Targets().Predictions[0][prComfort][0] = 70;
    TargetsToQuentaModule(Session(), 0);
    EXPECT_EQ(ModuleTargets(Sdk().QuentaModule(0, 1)), want_);
}

TEST_F(QuentaDeviceRig, AComfortStepAloneIsSentToTheActiveProfilesModuleAndStored) {
    State().ActiveMemory[0] = 1;
    FittingPrediction& p = Session().Targets().Predictions[0];
    // From these values the step moves comfort alone: at 51 maximum output may lie between 59 and
    // 66, which holds 65, and the gain may go up to 51 - 35 = 16, which holds 10.
    p[prMaxOutput][kChannel] = 65;
    p[prComfort][kChannel] = 50;
    p[prMaxGain][kChannel] = 10;
    Session().Targets().OutputLimits[0][kChannel] = 80;
    Session().Targets().GainLimits[0][kChannel] = 30;
    PlainQuentaTargets screen;
    screen.Fields[0][kChannel] = 65;
    screen.Fields[1][kChannel] = 50;
    screen.Fields[2][kChannel] = 10;
    screen.Ticks[qpComfort][kChannel] = true;
    charts::Chart chart;
    // The chart owns the series; these pointers are valid only as long as it lives.
    charts::Series* s[6];
    for (int i = 0; i < 6; ++i)
        s[i] = &chart.AddSeries(QString::number(i));
    ASSERT_TRUE(
        DragComfortTarget(Session(), 0, 1, screen, *s[0], *s[1], *s[2], *s[3], *s[4], *s[5]));
    // One step on channel 4 sends the whole prediction, so the other channels must arrive too,
    // rounded as in want_.
    Rows want = want_;
    want[prMaxOutput][kChannel] = 65;
    want[prComfort][kChannel] = 51;
    want[prMaxGain][kChannel] = 10;
    EXPECT_EQ(ModuleTargets(Sdk().QuentaModule(0, 1)), want);
    const MemoryParameters& stored = State().WorkingParameters[0][1];
    // All forty cells, 30 to 69, are stored, audibility and the channels without a tick included.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(stored[30 + 10 * r + c], want[r][c]) << r << " " << c;
}

TEST_F(QuentaDeviceRig, ApplyingTheFittingStoresItPlaysTheActiveProfileAndRecordsUndo) {
    // The prediction changed (as the advisor's apply changes it), the module not yet.
    State().ActiveMemory[0] = 1;
    // These two checks make sure that the module and the live profile do not already match, since
    // the comparisons after the call would then prove nothing.
    ASSERT_NE(ModuleTargets(Sdk().QuentaModule(0, 1)), want_);
    ASSERT_FALSE(Same(Live().get(), Profile(1).get()));
    std::vector<int> undone;
    Session().PushUndoSnapshotHook = [&](int side) { undone.push_back(side); };
    const int activations = dsp_.activations();
    // The set-up leaves the device muted, so the sound coming on below is the work of the apply
    // call.
    ASSERT_TRUE(dsp_.muted());
    // Mute state 0 asks for a side that plays; the apply call follows this state when it decides
    // whether to unmute.
    Session().MuteState[0] = 0;
    Session().ApplyQuentaFitting(0);
    EXPECT_TRUE(dialogs_->Dialogs.empty());
    EXPECT_EQ(ModuleTargets(Sdk().QuentaModule(0, 1)), want_);
    EXPECT_TRUE(Same(Live().get(), Profile(1).get()));
    // Rules out that the profiles of memories A and B are equal, in which case the check before it
    // would not show which one plays.
    EXPECT_FALSE(Same(Live().get(), Profile(0).get()));
    ComPtr<IAmplificationModule> amplification;
    ASSERT_EQ(Live()->get_AmplificationModule(amplification.put()), S_OK);
    ComPtr<IBaseQuentaModule> quenta;
    // As asks the amplification module for its Quenta interface, through which the targets of the
    // live profile can be read like those of a stored one.
    ASSERT_EQ(amplification.As(quenta), S_OK);
    EXPECT_EQ(ModuleTargets(quenta.get()), want_);
    EXPECT_EQ(dsp_.activations(), activations + 1);
    EXPECT_FALSE(dsp_.muted());
    const MemoryParameters& stored = State().WorkingParameters[0][1];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(stored[30 + 10 * r + c], want_[r][c]) << r << " " << c;
    EXPECT_EQ(undone, std::vector<int>{0});

    // A muted side is stored and recorded, and stays muted.
    Session().MuteState[0] = 1;
    // The mute state alone sends nothing to the device, so the mute is sent as well.
    Session().SetQuentaMute(0, true);
    ASSERT_TRUE(dsp_.muted());
    Session().ApplyQuentaFitting(0);
    EXPECT_TRUE(dsp_.muted());
    // The count is still one above the start: the second call activated no profile, though it
    // recorded a second undo step.
    EXPECT_EQ(dsp_.activations(), activations + 1);
    EXPECT_EQ(undone, (std::vector<int>{0, 0}));
}

TEST_F(QuentaDeviceRig, AFailedMuteAsksRetryOrCancel) {
    struct Case {
        const char* what;
        int answer;
        std::int32_t kind;
        std::vector<int> labels;
    };
    const Case cases[] = {
        {"retry reaches the instrument again", mrRetry, dkMarlix, {}},
        {"cancel leaves the side without a device", mrCancel, dkNone, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a connected, sounding side, whatever the answer of the case before
        // did to the device kind.
        State().DeviceKind[0] = dkMarlix;
        // The unmute has to go out before the fault is injected, or the device would already be
        // muted and the result of the mute could not be seen.
        Sdk().SetQuentaMute(0, false);
        ASSERT_FALSE(dsp_.muted());
        dialogs_->Dialogs.clear();
        std::vector<int> labels;
        Session().ShowSimulationLabelHook = [&](int side) { labels.push_back(side); };
        pelagon_.InjectFault({.kind = simpelagon::FaultKind::NoReply, .count = -1});
        // The fault is lifted while the question is shown. The first mute therefore fails, and a
        // Retry finds an instrument that answers.
        dialogs_->OnShow = [&](const ScriptedDialogs::Shown&) { pelagon_.ClearFaults(); };
        dialogs_->Answers = {c.answer};
        Session().SetQuentaMute(0, true);
        ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
        EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(37));
        EXPECT_EQ(dialogs_->Dialogs[0].buttons, static_cast<unsigned>(mbSetRetryCancel));
        EXPECT_EQ(State().DeviceKind[0], c.kind);
        // After Cancel the mute has not reached the instrument, which goes on playing although the
        // side no longer counts as connected.
        EXPECT_EQ(dsp_.muted(), c.answer == mrRetry);
        // The simulation label is asked for once, for side 0, on Cancel; a successful Retry leaves
        // it alone.
        EXPECT_EQ(labels, c.labels);
    }
}

} // namespace
} // namespace access_test
} // namespace corvane
