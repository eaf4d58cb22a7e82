// The session's prediction on the built prediction library, copied into the test's program
// folder and loaded from there by its path. What the library holds is read back through a
// binding of the test's own on the same file; the session's own steps (rounding, the open-vent
// step, the slots) are checked against values worked out here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "device_session.h"
#include "dynlib/dynlib.h"
#include "fixture.h"
#include "predict/quenta_predict.h"
#include "prediction.h"
#include "testing/scripted_dialogs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using Channels = std::array<float, 10>;
using Thresholds = std::array<std::int32_t, 11>;

// Audiograms have eleven values and channels ten, so the two array types can't be exchanged.
Thresholds Flat(std::int32_t v) {
    Thresholds t;
    t.fill(v);
    return t;
}

// The test's own view of the library the session loaded.
struct LibraryView {
    // Loading the same file twice in one process gives the image already loaded, so the getters
    // see what the session has set. The path must therefore be the session's copy and not the one
    // in the build folder.
    explicit LibraryView(const std::string& path) {
        // EXPECT is used because ASSERT returns from the function, which a constructor doesn't
        // allow.
        EXPECT_EQ(lib.Load(path), dynlib::Status::Ok) << lib.error();
        EXPECT_EQ(lib.BindAll({
                      dynlib::Bind("GetHearingAidStyle", GetHearingAidStyle),
                      dynlib::Bind("GetVentSize", GetVentSize),
                      dynlib::Bind("GetNumChannels", GetNumChannels),
                      dynlib::Bind("SetNumChannels", SetNumChannels),
                      dynlib::Bind("GetUserAgeInMonths", GetUserAgeInMonths),
                      dynlib::Bind("GetAirAudiogram", GetAirAudiogram),
                      dynlib::Bind("GetBoneAudiogram", GetBoneAudiogram),
                      dynlib::Bind("GetInsituPrediction", GetInsituPrediction),
                      dynlib::Bind("SetInsituMeasurements", SetInsituMeasurements),
                      dynlib::Bind("GetFittingPrediction", GetFittingPrediction),
                  }),
                  dynlib::Status::Ok)
            << lib.error();
    }
    // Starts from -1, so a getter that reports success without writing a value is noticed by the
    // caller's comparison.
    std::int32_t EarInt(QP_GetEarInt* get, int ear) const {
        std::int32_t v = -1;
        EXPECT_EQ(get(ear, &v), 0);
        return v;
    }
    // The last argument is the highest index, not the count: 10 for eleven thresholds.
    Thresholds Audiogram(QP_GetEarInts* get, int ear) const {
        Thresholds t{};
        EXPECT_EQ(get(ear, t.data(), 10), 0);
        return t;
    }
    // Here too the highest index is passed, 9 for ten channels.
    Channels Insitu(int ear) const {
        Channels v{};
        EXPECT_EQ(GetInsituPrediction(ear, v.data(), 9), 0);
        return v;
    }
    // The fitting of these in-situ values: [row * 10 + channel].
    std::array<float, 40> Fitting(int ear, const Channels& insitu) const {
        // This is no plain read: it replaces the ear's in-situ values in the library. Pass the
        // values the session used if the library's state still matters afterwards.
        std::array<float, 40> f{};
        EXPECT_EQ(SetInsituMeasurements(ear, insitu.data(), 9), 0);
        GetFittingPrediction(ear, f.data());
        return f;
    }

    // The function pointers below point into this library and are usable only while it stays
    // loaded.
    dynlib::Library lib;
    QP_GetEarInt* GetHearingAidStyle = nullptr;
    QP_GetEarInt* GetVentSize = nullptr;
    QP_GetEarInt* GetNumChannels = nullptr;
    QP_SetEarInt* SetNumChannels = nullptr;
    QP_GetInt* GetUserAgeInMonths = nullptr;
    QP_GetEarInts* GetAirAudiogram = nullptr;
    QP_GetEarInts* GetBoneAudiogram = nullptr;
    QP_EarFloats* GetInsituPrediction = nullptr;
    QP_SetEarFloats* SetInsituMeasurements = nullptr;
    QP_EarFitting* GetFittingPrediction = nullptr;
};

// Rounds halves to the even neighbour in the default rounding mode: 66.5 gives 66 and 67.5 gives
// 68. Rounding halves up would fail the expected slots.
std::int32_t Whole(float v) {
    return static_cast<std::int32_t>(std::nearbyint(v));
}

// Gives each test a session whose library file lies in the test's own folder, so a test can remove
// it without harm to the others. The session does the work through P(), and Library() looks at the
// result from outside.
class corvane_Prediction : public test::appcore_Program {
protected:
    // The base class comes first, since the folder and the program state are used right after it.
    // The library is copied before any prediction can ask for it.
    void SetUp() override {
        appcore_Program::SetUp();
        fs::copy_file(test::BinDir() / kQuentaPredictFile, LibraryFile());
        session = std::make_unique<DeviceSession>(Program());
        auto d = std::make_unique<test::ScriptedDialogs>();
        // The session takes ownership of the dialogs, so the plain pointer is taken before the
        // move and is valid only as long as the session lives.
        dialogs = d.get();
        session->SetDialogs(std::move(d));
        for (int side : {kSideLeft, kSideRight}) {
            // An air audiogram without gaps and no bone audiogram, so a test sets only the values
            // it is about.
            S().WorkingAudiogram[side][kindAir] = Flat(40);
            S().WorkingAudiogram[side][kindBone] = Flat(kNoThreshold);
        }
    }
    void TearDown() override {
        // The session was built on the program state and has to go before the base class takes
        // that down.
        session.reset();
        appcore_Program::TearDown();
    }
    static ProgramState& S() { return Program(); }
    fs::path LibraryFile() const { return folder.Path() / kQuentaPredictFile; }
    QuentaPrediction& P() {
        auto* p = dynamic_cast<QuentaPrediction*>(&session->Prediction());
        EXPECT_NE(p, nullptr) << "the session's default prediction is the library's";
        return *p;
    }
    // Made on first use and kept for the rest of the test. A test that removes the file must not
    // call this until the file is back, as the view loads it.
    LibraryView& Library() {
        if (!view)
            view = std::make_unique<LibraryView>(LibraryFile().string());
        return *view;
    }

    std::unique_ptr<DeviceSession> session;
    test::ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<LibraryView> view;
};

// Feeds the right side once and the left side once per model, then reads everything back through
// the getters. The right side must still have its own style at the end.
TEST_F(corvane_Prediction, TheSideIsFedItsAudiogramStyleVentChannelsAndAge) {
    S().PatientAgeMonths = 300;
    // 750 Hz missing: filled between 500 and 1000 Hz.
    S().WorkingAudiogram[kSideRight][kindAir] = {30, 35, 40, kNoThreshold, 60, 62,
                                                 64, 66, 68, 70,           72};
    S().Record.Selection[kSideRight][selModel] = 1;
    // Another code in the library before: the session's code is one the library accepts.
    ASSERT_EQ(Library().SetNumChannels(kSideRight, 2), 0);
    P().CreatePredictor(kSideRight);
    EXPECT_TRUE(P().HasPredictor(kSideRight));
    EXPECT_FALSE(P().HasPredictor(kSideLeft));
    // The missing value at index 3 becomes 50, halfway between its neighbours 40 and 60.
    EXPECT_EQ(Library().Audiogram(Library().GetAirAudiogram, kSideRight),
              (Thresholds{30, 35, 40, 50, 60, 62, 64, 66, 68, 70, 72}));
    // The gap is filled only in what is passed to the library. Writing it back would turn a guess
    // into a measured threshold.
    EXPECT_EQ(S().WorkingAudiogram[kSideRight][kindAir][3], kNoThreshold)
        << "the entered audiogram stays as entered";
    EXPECT_EQ(Library().EarInt(Library().GetNumChannels, kSideRight), kPredictionChannelCode);
    std::int32_t age = 0;
    EXPECT_EQ(Library().GetUserAgeInMonths(&age), 0);
    EXPECT_EQ(age, 300);

    struct Case {
        std::int32_t model, style, vent;
    };
    // Models 1 to 6 share vent code 3 and differ in style. Models 0, 7 and 12 all give style 4
    // with vent code 8, the open vent.
    const Case cases[] = {{0, 4, 8}, {1, 3, 3}, {2, 2, 3}, {3, 2, 3}, {4, 1, 3},
                          {5, 1, 3}, {6, 0, 3}, {7, 4, 8}, {12, 4, 8}};
    for (const Case& c : cases) {
        S().Record.Selection[kSideLeft][selModel] = static_cast<std::uint16_t>(c.model);
        // The left side has a predictor from the second round on, so this also shows that creating
        // one again feeds the new model.
        P().CreatePredictor(kSideLeft);
        EXPECT_EQ(Library().EarInt(Library().GetHearingAidStyle, kSideLeft), c.style)
            << "model " << c.model;
        EXPECT_EQ(Library().EarInt(Library().GetVentSize, kSideLeft), c.vent)
            << "model " << c.model;
        EXPECT_EQ(P().VentSize(kSideLeft), c.vent) << "model " << c.model;
    }
    // The other ear keeps its own settings.
    EXPECT_EQ(Library().EarInt(Library().GetHearingAidStyle, kSideRight), 3);
}

TEST_F(corvane_Prediction, ABoneAudiogramIsPassedOnlyWhenOneValueIsAboveMinus20) {
    struct Case {
        const char* what;
        Thresholds bone;
        Thresholds fed; // what the library holds after the feed
    };
    // In the first row the gap between 10 and 20 becomes 15. In the second the only value, -19,
    // spreads over all eleven places. The rows that aren't passed must stay last: they show that
    // values fed earlier don't linger in the library.
    const Case cases[] = {
        {"a gap filled",
         {10, kNoThreshold, 20, 30, 30, 30, 30, 30, 30, 30, 30},
         {10, 15, 20, 30, 30, 30, 30, 30, 30, 30, 30}},
        {"one value of -19",
         {-19, kNoThreshold, kNoThreshold, kNoThreshold, kNoThreshold, kNoThreshold, kNoThreshold,
          kNoThreshold, kNoThreshold, kNoThreshold, kNoThreshold},
         Flat(-19)},
        // Not passed: the library holds "not measured", also after a bone audiogram before.
        {"all -20", Flat(-20), Flat(-100)},
        {"none", Flat(kNoThreshold), Flat(-100)},
    };
    for (const Case& c : cases) {
        S().WorkingAudiogram[kSideLeft][kindBone] = c.bone;
        P().CreatePredictor(kSideLeft);
        EXPECT_EQ(Library().Audiogram(Library().GetBoneAudiogram, kSideLeft), c.fed) << c.what;
    }
}

// Gives the two sides different hearing losses, so that a value kept for the wrong side can't pass
// unnoticed.
TEST_F(corvane_Prediction, InsituValuesArePredictedRoundedAndKeptPerSide) {
    S().Record.Selection[kSideLeft][selModel] = 6;
    S().Record.Selection[kSideRight][selModel] = 6;
    S().WorkingAudiogram[kSideLeft][kindAir] = Flat(30);
    S().WorkingAudiogram[kSideRight][kindAir] = Flat(75);
    P().PredictInsitu(kSideLeft);
    const Channels left = Library().Insitu(kSideLeft);
    P().PredictInsitu(kSideRight);
    const Channels right = Library().Insitu(kSideRight);
    for (int c = 0; c < 10; ++c) {
        // The rounded prediction is kept twice: PredictedInsitu stays as the reference, while
        // InsituPrediction holds the values that can be edited. The vent step works from the
        // difference between the two.
        EXPECT_EQ(P().PredictedInsitu[kSideLeft][c], Whole(left[c])) << c;
        EXPECT_EQ(P().InsituPrediction[kSideLeft][c], static_cast<float>(Whole(left[c]))) << c;
        EXPECT_EQ(P().PredictedInsitu[kSideRight][c], Whole(right[c])) << c;
    }
    // If both sides were predicted alike, the step below couldn't show which side's reference it
    // used.
    ASSERT_NE(P().PredictedInsitu[kSideLeft], P().PredictedInsitu[kSideRight]);

    // The left channel 3 edited by +4 dB; the right side predicted last. The left vent step
    // still moves from the left side's own prediction.
    P().InsituPrediction[kSideLeft][3] += 4;
    // Predicting the right side now would spoil a reference shared by both sides. The left edit of
    // +4 must still be measured against the left prediction.
    P().PredictInsitu(kSideRight);
    P().ApplyOpenVentToInsitu(kSideLeft);
    // Model 6 has no open vent, so channel 3 is the anchor and channels 0 to 2 follow it. A
    // prediction of 60 would become 64.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(P().InsituPrediction[kSideLeft][c],
                  std::clamp(static_cast<float>(Whole(left[c]) + 4), 50.0f, 120.0f))
            << c;
}

// A tied channel gets its own predicted value plus the anchor's edit, held within 50 to 120.
// Whatever was entered in the tied channel before is dropped.
TEST_F(corvane_Prediction, TheVentStepMovesTheTiedChannelsByTheAnchorsEditWithinTheLimits) {
    struct Case {
        const char* what;
        std::uint16_t model;
        std::array<std::uint16_t, 10> predicted;
        Channels edited;
        Channels want;
        std::array<std::int32_t, 10> slots;
    };
    // In the first row the anchor's edit is 76.5 - 70 = 6.5. Channel 0 becomes 66.5 whatever its
    // 99 was, and channel 4 would reach 123.5 and stops at 120. Channel 9 follows channel 8 in
    // every row: 74 + (75 - 73) = 76. The slots hold the same values rounded, 66.5 as 66 and 67.5
    // as 68.
    const Case cases[] = {
        {"open vent: anchor 5 edited +6.5, channels 0-4 follow, 4 stops at 120",
         0,
         {60, 61, 62, 63, 117, 70, 71, 72, 73, 74},
         {99, 99, 99, 99, 99, 76.5f, 80, 72, 75, 0},
         {66.5f, 67.5f, 68.5f, 69.5f, 120, 76.5f, 80, 72, 75, 76},
         {66, 68, 68, 70, 120, 76, 80, 72, 75, 76}},
        {"open vent: anchor 5 edited -6, channel 0 stops at 50",
         7,
         {52, 61, 62, 63, 64, 70, 71, 72, 73, 74},
         {52, 61, 62, 63, 64, 64, 71, 72, 73, 74},
         {50, 55, 56, 57, 58, 64, 71, 72, 73, 74},
         {50, 55, 56, 57, 58, 64, 71, 72, 73, 74}},
        {"other vent: anchor 3 edited -3, channel 4 stays, channel 9 stops at 120",
         6,
         {55, 56, 57, 60, 65, 70, 71, 72, 73, 125},
         {55, 56, 57, 57, 70, 70, 71, 72, 73, 0},
         {52, 53, 54, 57, 70, 70, 71, 72, 73, 120},
         {52, 53, 54, 57, 70, 70, 71, 72, 73, 120}},
        {"other vent: channel 9 follows channel 8's edit, down to 50",
         2,
         {60, 60, 60, 60, 60, 60, 60, 60, 70, 55},
         {60, 60, 60, 60, 60, 60, 60, 60, 62, 0},
         {60, 60, 60, 60, 60, 60, 60, 60, 62, 50},
         {60, 60, 60, 60, 60, 60, 60, 60, 62, 50}},
    };
    for (const Case& c : cases) {
        // The vent size comes from the predictor made for this model, so the model is set before
        // the predictor is created, and the case's own values are planted after that.
        S().Record.Selection[kSideRight][selModel] = c.model;
        P().CreatePredictor(kSideRight);
        P().PredictedInsitu[kSideRight] = c.predicted;
        P().InsituPrediction[kSideRight] = c.edited;
        // Slot 20 is the first in-situ slot. The 7 lies outside 50 to 120, so the vent step could
        // not have produced it.
        S().WorkingParameters[kSideLeft][2][20] = 7;
        P().ApplyOpenVentToInsitu(kSideRight);
        EXPECT_EQ(P().InsituPrediction[kSideRight], c.want) << c.what;
        // The in-situ slots 20 to 29 are written in all memories, not just in the active one.
        for (int m = 0; m < kMemories; ++m)
            for (int ch = 0; ch < 10; ++ch)
                EXPECT_EQ(S().WorkingParameters[kSideRight][m][20 + ch], c.slots[ch])
                    << c.what << ": memory " << m << " channel " << ch;
        EXPECT_EQ(S().WorkingParameters[kSideLeft][2][20], 7) << "the other side is untouched";
    }
}

// Compares the session's rows with a direct call to the library for the same values, then checks
// what a refused value leaves behind.
TEST_F(corvane_Prediction, TheFittingPredictionIsTheLibrarysForTheSidesInsituValues) {
    S().Record.Selection[kSideRight][selModel] = 3;
    S().WorkingAudiogram[kSideRight][kindAir] = {40, 45, 50, 55, 60, 60, 65, 65, 70, 70, 75};
    P().PredictInsitu(kSideRight);
    P().PredictFitting(kSideRight);
    // A copy, because the refused call at the end is compared with it.
    const FittingPrediction first = session->Targets().Predictions[kSideRight];
    // Feeds the library the very values the session has just used, so its state is still right for
    // the refusal below.
    const auto want = Library().Fitting(kSideRight, P().InsituPrediction[kSideRight]);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(first[r][c], want[static_cast<std::size_t>(r * 10 + c)])
                << "row " << r << " channel " << c;
    // Swapped rows would break this order even if both sides of the comparison above were read
    // wrongly in the same way.
    for (int c = 0; c < 10; ++c) {
        EXPECT_GT(first[prMaxOutput][c], first[prComfort][c]) << c;
        EXPECT_GT(first[prComfort][c], first[prAudibility][c]) << c;
    }
    EXPECT_EQ(session->Targets().Predictions[kSideLeft], FittingPrediction{});

    // An in-situ value the library refuses: it keeps the values it had, and so does the
    // prediction.
    P().InsituPrediction[kSideRight][2] = 130;
    // 130 is above the 120 at which the vent step stops. The refusal isn't raised as an error
    // here: the call returns and the targets are as before.
    P().PredictFitting(kSideRight);
    EXPECT_EQ(session->Targets().Predictions[kSideRight], first);
}

// Checks both directions of the slot layout: in-situ values in slots 20 to 29, and the four
// fitting rows of ten in slots 30 to 69.
TEST_F(corvane_Prediction, PredictionAndParametersChangeTheActiveMemoryAndEveryMemorysInsitu) {
    // No value made below comes near 999, so a slot that still holds it wasn't written.
    constexpr std::int32_t kUntouched = 999;
    for (auto& memory : S().WorkingParameters[kSideLeft])
        memory.fill(kUntouched);
    S().ActiveMemory[kSideLeft] = 2;
    for (int c = 0; c < 10; ++c) {
        P().InsituPrediction[kSideLeft][c] = 60.5f + static_cast<float>(c); // ties to even
        for (int r = 0; r < 4; ++r)
            session->Targets().Predictions[kSideLeft][r][c] = static_cast<float>(10 * r + c) + 0.5f;
    }
    P().PredictionToParameters(kSideLeft);
    const SideParameters& slots = S().WorkingParameters[kSideLeft];
    // 60.5 goes down to 60, while 61.5 and 62.5 both end at 62, which is why most numbers appear
    // twice.
    const std::array<std::int32_t, 10> insitu{60, 62, 62, 64, 64, 66, 66, 68, 68, 70};
    for (int m = 0; m < kMemories; ++m) {
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(slots[m][20 + c], insitu[c]) << "memory " << m << " channel " << c;
        for (int slot = 30; slot < 70; ++slot) {
            const int v = slot - 30; // the row-and-channel number the value was made of
            // Each value is v + 0.5, so an even v stays and an odd one goes up: slot 42 has v = 12
            // and stores 12, slot 43 has v = 13 and stores 14. Only memory 2, the active one, gets
            // these.
            EXPECT_EQ(slots[m][slot], m == 2 ? (v % 2 == 0 ? v : v + 1) : kUntouched)
                << "memory " << m << " slot " << slot;
        }
        // Slots 19 and 70 border the written range on either side and would show a loop that runs
        // one too far.
        EXPECT_EQ(slots[m][19], kUntouched);
        EXPECT_EQ(slots[m][70], kUntouched);
    }

    // Back: the active memory's slots into the prediction.
    S().ActiveMemory[kSideLeft] = 1;
    // Each slot holds its own number, so a value tells where it was read: slot 47 must arrive in
    // row 1, channel 7. The other memories hold different values, which would show if the wrong
    // one were read.
    for (int slot = 20; slot < 70; ++slot)
        S().WorkingParameters[kSideLeft][1][slot] = slot;
    P().ParametersToPrediction(kSideLeft);
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(P().InsituPrediction[kSideLeft][c], static_cast<float>(20 + c));
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(session->Targets().Predictions[kSideLeft][r][c],
                      static_cast<float>(30 + 10 * r + c));
    }
}

// Takes the whole path by one call of the session: audiogram, in-situ prediction, vent step,
// fitting and slots.
TEST_F(corvane_Prediction, SettingUpAPelagonSideFillsEachMemoryFromThePrediction) {
    // With this circuit the reset takes its values from the prediction library, as the test of the
    // missing library also relies on.
    S().Record.Selection[kSideRight][selCircuit] = kSdkCircuit;
    S().Record.Selection[kSideRight][selModel] = 0; // open vent
    S().WorkingAudiogram[kSideRight][kindAir] = Flat(55);
    S().ActiveMemory[kSideRight] = 1;
    // Both ends of the range count, so 0 to 3 covers all four memories. The fitting rows go into
    // the active memory only, yet every memory must be filled and memory 1 be active again
    // afterwards.
    session->ResetMemoriesToDefaults(kSideRight, 0, 3);
    EXPECT_EQ(S().ActiveMemory[kSideRight], 1);
    // Nothing was edited: the vent step keeps the predicted values (all within 50-120).
    const Channels insitu = Library().Insitu(kSideRight);
    // The session hands the library rounded in-situ values. Asking for the fitting with the
    // unrounded ones could give other results.
    Channels rounded{};
    for (int c = 0; c < 10; ++c)
        rounded[c] = static_cast<float>(Whole(insitu[c]));
    const auto fitting = Library().Fitting(kSideRight, rounded);
    for (int m = 0; m < kMemories; ++m) {
        const MemoryParameters& slots = S().WorkingParameters[kSideRight][m];
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(slots[20 + c], Whole(insitu[c])) << "memory " << m << " channel " << c;
        for (int v = 0; v < 40; ++v)
            EXPECT_EQ(slots[30 + v], Whole(fitting[static_cast<std::size_t>(v)]))
                << "memory " << m << " value " << v;
    }
}

// A failed load must leave the memories and the active memory as they were, and must not be
// remembered: the same prediction object works once the file is back.
TEST_F(corvane_Prediction, AMissingLibraryIsReportedByNameAndTriedAgainNextTime) {
    fs::remove(LibraryFile());
    S().Record.Selection[kSideLeft][selCircuit] = kSdkCircuit;
    for (auto& memory : S().WorkingParameters[kSideLeft])
        memory.fill(5);
    S().ActiveMemory[kSideLeft] = 3;
    // Caught by hand because the message is checked as well as the type. Reaching the line after
    // the call is itself a failure.
    try {
        session->ResetMemoriesToDefaults(kSideLeft, 0, 3);
        ADD_FAILURE() << "no error";
    } catch (const PredictionLibraryMissing& e) {
        EXPECT_STREQ(e.what(), "libQuentaPredict.so not found.");
    }
    EXPECT_FALSE(P().HasPredictor(kSideLeft));
    // All slots were filled with 5 before the call, so any slot written before the error shows.
    for (const auto& memory : S().WorkingParameters[kSideLeft])
        for (std::int32_t v : memory)
            ASSERT_EQ(v, 5) << "nothing is stored";
    EXPECT_EQ(S().ActiveMemory[kSideLeft], 3);

    // A program folder that is no absolute path: the library is never looked for on a search
    // path, although this test's own library path holds it.
    const std::string programFolder = S().ProgramFolder;
    S().ProgramFolder = "";
    EXPECT_THROW(P().PredictInsitu(kSideLeft), PredictionLibraryMissing);
    EXPECT_FALSE(P().HasPredictor(kSideLeft));

    S().ProgramFolder = programFolder;
    // The file returns under the same path, and the next prediction has to load it without a new
    // session.
    fs::copy_file(test::BinDir() / kQuentaPredictFile, LibraryFile());
    P().PredictInsitu(kSideLeft);
    EXPECT_TRUE(P().HasPredictor(kSideLeft));
    // The test's own view is made here for the first time, now that there is a file to load.
    EXPECT_EQ(P().PredictedInsitu[kSideLeft][5], Whole(Library().Insitu(kSideLeft)[5]));
    P().Free(kSideLeft);
    EXPECT_FALSE(P().HasPredictor(kSideLeft));
    // The missing library is reported by the exception alone. The session doesn't show a dialog of
    // its own.
    EXPECT_TRUE(dialogs->Dialogs.empty());
}

} // namespace
} // namespace corvane
