// A fitting session for tests: every call is written to Calls in order, as
// "Name(arg,arg)"; results come from the fields a test sets. Times of the SwitchToMemory
// calls (on the timing clock) go to SwitchTimes, so a test can see the pause before a retry.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fitting_session.h"
#include "timing/clock.h"

namespace corvane::test {

// Stands in for the device work of a fitting session: its overrides do nothing with hardware and
// answer from the public fields. The const overrides add no entry to Calls, so a test sees that
// they were asked only through what the caller does next.
class RecordingSession : public FittingSession {
public:
    // Without an argument the session works on the program-wide state, so changes made through it
    // outlast the session.
    explicit RecordingSession(ProgramState& state = Program()) : FittingSession(state) {}

    std::vector<std::string> Calls;
    std::vector<timing::TimePoint> SwitchTimes;
    // The side's target choice when ComputeTargets was called, one entry per call.
    std::vector<int> TargetChoiceAtCompute;

    // Results.
    bool OpenResult = false;
    // These arrays are indexed by side, 0 or 1; the overrides read them with at(), which throws
    // std::out_of_range for another side.
    std::array<std::string, 2> ControllerName{};
    std::array<std::int16_t, 2> Active{};
    std::array<std::int16_t, 2> FieldProduct{};
    std::array<std::int16_t, 2> TrimmerMode{};
    // (side, memory) -> how many SwitchToMemory calls fail before one succeeds.
    std::map<std::pair<int, int>, int> SwitchFailures;
    bool Hal = false;
    bool Core = false;

    void ConnectDevices(int side) override { Log("ConnectDevices", side); }
    // The kinds of both sides are zeroed only when clearKinds is true, which is logged as
    // DisconnectDevices(1).
    void DisconnectDevices(bool clearKinds) override {
        Log("DisconnectDevices", clearKinds);
        if (clearKinds)
            state_.DeviceKind = {0, 0};
    }
    bool ReconnectSide(int side, bool unlock) override {
        Log("ReconnectSide", side, unlock);
        return true;
    }
    bool OpenBrovikProgrammer(int flag) override {
        // The second value is not an argument but the programmer choice at the time of the call:
        // flag 1 with choice 3 gives OpenBrovikProgrammer(1,3).
        Log("OpenBrovikProgrammer", flag, state_.ProgrammerChoice);
        // A failed attempt also ends an earlier success, since open_ takes OpenResult each time.
        open_ = OpenResult;
        return open_;
    }
    bool ProgrammerOpen() const override { return open_; }
    std::uint16_t WriteProductMemory(int mode, int side, int memory, bool setValid) override {
        Log("WriteProductMemory", mode, side, memory, setValid);
        return 0;
    }
    void TransferProductParameters(int side, int memory, int direction) override {
        Log("TransferProductParameters", side, memory, direction);
    }
    void WriteQuentaProfiles(int side, int programAll) override {
        Log("WriteQuentaProfiles", side, programAll);
    }
    void ReadProductTrimmerState(int side, std::int16_t& fieldProduct,
                                 std::int16_t& trimmerMode) override {
        Log("ReadProductTrimmerState", side);
        fieldProduct = FieldProduct.at(side);
        trimmerMode = TrimmerMode.at(side);
    }
    void SetItemSortViews() override { Log("SetItemSortViews"); }
    void ComputeTargets(int side) override {
        Log("ComputeTargets", side);
        // Copied during the call, because the choice in the record may change again before the
        // test looks at it.
        TargetChoiceAtCompute.push_back(state_.Record.Selection.at(side).at(selTargetChoice));
    }
    void SyncAutofitTargetLookup() override { Log("SyncAutofitTargetLookup"); }
    // The second value is the side's MuteState as the call finds it; nothing here changes it.
    void ToggleMute(int side) override { Log("ToggleMute", side, MuteState.at(side)); }
    std::string ProductControllerName(int side) const override { return ControllerName.at(side); }
    void GiveProductControllerMemory(int side, int memory) override {
        Log("GiveProductControllerMemory", side, memory);
    }
    bool SwitchToMemory(int side, int memory) override {
        Log("SwitchToMemory", side, memory);
        SwitchTimes.push_back(timing::now());
        // A pair the test did not set is inserted with 0, so its first switch succeeds. The
        // reference lets the countdown below persist: with 2 stored, the calls return false,
        // false, true, and true from then on.
        int& failures = SwitchFailures[{side, memory}];
        if (failures > 0) {
            --failures;
            return false;
        }
        return true;
    }
    std::int16_t ActiveMemory(int side) const override { return Active.at(side); }
    void ReleaseSdkDevice(int side) override { Log("ReleaseSdkDevice", side); }
    void FreePrediction(int side) override { Log("FreePrediction", side); }
    bool HasHal() const override { return Hal; }
    void CloseHalComms() override { Log("CloseHalComms"); }
    void ReleaseHal() override {
        Log("ReleaseHal");
        // HasHal answers false from here until the test sets Hal again.
        Hal = false;
    }
    void CreateCoreWrapper() override {
        Log("CreateCoreWrapper");
        Core = true;
    }
    void ReleaseCoreWrapper() override {
        Log("ReleaseCoreWrapper");
        Core = false;
    }
    bool HasCoreWrapper() const override { return Core; }

    // The calls whose name is one of names, in order.
    std::vector<std::string> Only(std::initializer_list<const char*> names) const {
        std::vector<std::string> out;
        // The match is anchored at the start and includes the opening parenthesis, so "Release"
        // does not pick up "ReleaseHal()". The outer loop runs over Calls, which keeps call order
        // whatever the order of names.
        for (const std::string& c : Calls)
            for (const char* n : names)
                if (c.rfind(std::string(n) + "(", 0) == 0)
                    out.push_back(c);
        return out;
    }

private:
    // Each argument is cast to int, so a bool shows as 1 or 0. The fold runs left to right and
    // puts a comma before each value but the first: side 1 and memory 2 give
    // "SwitchToMemory(1,2)", no arguments give "ReleaseHal()".
    template <class... A>
    void Log(const char* name, A... args) {
        std::string s = std::string(name) + "(";
        bool first = true;
        ((s += (first ? "" : ","), s += std::to_string(static_cast<int>(args)), first = false),
         ...);
        Calls.push_back(s + ")");
    }

    // Changed only by OpenBrovikProgrammer; setting OpenResult alone does not alter what
    // ProgrammerOpen returns.
    bool open_ = false;
};

} // namespace corvane::test
