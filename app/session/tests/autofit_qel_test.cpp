// The autofit of a Qel side through the session: the linked Sonnik library fits the side's
// active program to its gain targets and the fitted program reaches the virtual instrument
// behind the virtual Zapryx box, on the virtual clock. The residual is the model's own gain
// against the 40-dB targets.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qel_rig.h"

namespace corvane {
namespace {

class corvane_session_QelAutofit : public test::QelSessionRig {
protected:
    void SetUp() override {
        QelSessionRig::SetUp();
        session_->ReloadSonnikControlsHook = [this](int side) { reloads_.push_back(side); };
    }

    // RMS of the model's gain at 50 dB input (the level the library fits the 40-dB row at)
    // against that row, at the grid points from 250 Hz up, on the program loaded.
    double Residual(int side) {
        SideDeviceState& d = Side(side);
        session_->SelectSonnikEar(side);
        EXPECT_EQ(Sonnik_Set_mic_response(&d.MicResponse), 0);
        EXPECT_EQ(Sonnik_Set_rec_response(&d.ReceiverResponse), 0);
        const auto gains = session_->SonnikResponse(side, 50);
        EXPECT_EQ(gains.size(), static_cast<std::size_t>(SONNIK_POINTS));
        if (gains.size() != SONNIK_POINTS)
            return HUGE_VAL;
        static constexpr int kGrid[] = {250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000};
        double sum = 0;
        for (int i = 0; i < 10; ++i) {
            int nearest = 0;
            for (int k = 1; k < SONNIK_POINTS; ++k)
                if (std::abs(kSonnikFrequencies[k] - kGrid[i]) <
                    std::abs(kSonnikFrequencies[nearest] - kGrid[i]))
                    nearest = k;
            const double e =
                gains[nearest].second - session_->Targets().GainTargets[side][0][i + 1];
            sum += e * e;
        }
        return std::sqrt(sum / 10);
    }
    SideDeviceState& Side(int side) { return session_->Side(side); }

    std::vector<int> reloads_;
};

TEST_F(corvane_session_QelAutofit, TheActiveProgramIsFittedToTheSideTargetsOnTheInstrument) {
    ProgramState& s = Program();
    s.ProgrammerChoice = 1;
    session_->ConnectDevices(-1);
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkSonnik, dkSonnik}));
    session_->LoadTransducerResponses(kSideLeft);
    // Memory B with its matrix gain in the session record and its input in the slots. The
    // input differs from the one the trial runs on (1) and the working slots' matrix gain from
    // the record's, so the fitted program shows where each came from.
    s.ActiveMemory[kSideLeft] = 1;
    s.Record.Parameters[kSideLeft][1][1] = 3;
    s.WorkingParameters[kSideLeft][1][0] = 2;
    s.WorkingParameters[kSideLeft][1][1] = 10;
    session_->SelectSonnikProgram(kSideLeft);
    ASSERT_EQ(Side(kSideLeft).SonnikBlock.matrix_gain[1], 10);
    session_->Targets().GainTargets[kSideLeft] =
        TargetsFromThresholds({30, 35, 40, 45, 50, 55, 60, 60, 65, 65, 70}, false);
    // The other side's targets differ: the fit must take the left side's own.
    session_->Targets().GainTargets[kSideRight] =
        TargetsFromThresholds({80, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80}, false);
    const Sonnik_Params before = Side(kSideLeft).SonnikBlock;
    const double residualBefore = Residual(kSideLeft);

    // Not asked for: nothing reaches the library or the instrument.
    sonnik_.Clear();
    left_.ClearLog();
    reloads_.clear();
    session_->Devices().FitRequested = false;
    session_->SonnikAutofit(kSideLeft);
    EXPECT_TRUE(sonnik_.Calls.empty());
    EXPECT_EQ(test::QelLoads(left_), 0);
    EXPECT_TRUE(reloads_.empty());

    session_->Devices().FitRequested = true;
    session_->SonnikAutofit(kSideLeft);
    // The fit on the left ear, then the fitted block sent to the instrument's program.
    const std::vector<std::string> calls = sonnik_.Calls;
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 8),
              (std::vector<std::string>{"SetInterfaceType(0)", "SetRLChannel(0)", "SetParams(1)",
                                        "SetMicResponse()", "SetRecResponse()", "AutoFit(7,0)",
                                        "GetParams(1)", "SetActiveProgram(1)"}));
    EXPECT_GE(test::QelLoads(left_), 1);
    EXPECT_FALSE(reloads_.empty());
    // The library was given the left side's 40-dB row as its 50-dB targets and its 65-dB row
    // as its 80-dB targets, without output or reserve gain targets.
    const Sonnik_Target& t = Side(kSideLeft).SonnikTarget;
    const std::array<double, 11> row40 = {10, 15, 20, 25, 30, 35, 40, 40, 42.5, 42.5, 42.5};
    const std::array<double, 11> row65 = {6, 9, 12, 15, 18, 21, 25, 25, 29, 29, 29};
    for (int i = 0; i < 11; ++i) {
        EXPECT_FLOAT_EQ(t.sng50[i], static_cast<float>(row40[i])) << i;
        EXPECT_FLOAT_EQ(t.sng80[i], static_cast<float>(row65[i])) << i;
    }
    EXPECT_EQ(t.MPO, 0);
    EXPECT_EQ(t.ResGain, 0);
    const Sonnik_Params& b = Side(kSideLeft).SonnikBlock;
    // The fitted program holds the fixed values of a fit, the input of its slots and the
    // matrix gain of the session record.
    EXPECT_EQ(b.input_mux[1], 2);
    EXPECT_EQ(b.preamp_gain[1], 2);
    EXPECT_EQ(b.matrix_gain[1], 3);
    EXPECT_EQ(b.time_const[1], 6);
    EXPECT_EQ(b.Noise_Reduction[1], 1);
    EXPECT_EQ(b.FBC_Enable[1], 1);
    // The other programs are as they were.
    for (int p : {0, 2, 3, 4}) {
        EXPECT_EQ(b.BEQ1_gain[p], before.BEQ1_gain[p]) << p;
        EXPECT_EQ(b.CA_ratio[p], before.CA_ratio[p]) << p;
        EXPECT_EQ(b.MPO_level[p], before.MPO_level[p]) << p;
    }
    // What the instrument holds is the session's block.
    const Sonnik_Params stored = test::QelReadBack(kSideLeft);
    EXPECT_EQ(std::memcmp(&stored, &b, sizeof stored), 0);
    EXPECT_EQ(test::QelLoads(right_), 0);

    session_->SelectSonnikProgram(kSideLeft);
    const double residualAfter = Residual(kSideLeft);
    std::printf("Qel side, 40-dB row at 50 dB input: residual %.2f dB before, %.2f dB after\n",
                residualBefore, residualAfter);
    EXPECT_LT(residualAfter, residualBefore);
}

} // namespace
} // namespace corvane
