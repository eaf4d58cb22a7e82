// What the main window needs of the instrument access and fitting session: connecting,
// writing and burning the devices of both sides, the objects it releases when it closes, and
// the device-support core wrapper.
//
// FittingSession is the interface the main window calls; DeviceSession (device_session.h) is
// the program's session with device access.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "state.h"

namespace corvane {

// Circuits of the Sonnik library and of the SDK.
constexpr int kSonnikCircuit = 4;
constexpr int kSdkCircuit = 99;

// Directions of TransferProductParameters.
constexpr int kToArray = 0;
constexpr int kToProduct = 1;
// Modes of WriteProductMemory.
constexpr int kWriteLive = 0;
constexpr int kBurn = 1;

class FittingSession {
public:
    explicit FittingSession(ProgramState& state = Program()) : state_(state) {}
    virtual ~FittingSession() = default;
    FittingSession(const FittingSession&) = delete;
    FittingSession& operator=(const FittingSession&) = delete;

    // Device access. side is 0 left, 1 right, or -1 for both.
    virtual void ConnectDevices(int side) = 0;
    // Releases the SDK hardware layer, closes the flat device library and closes and releases
    // the device-support programmer; clearKinds also sets both DeviceKind values to 0.
    virtual void DisconnectDevices(bool clearKinds) = 0;
    virtual bool ReconnectSide(int side, bool unlock) = 0;
    // Disconnects (keeping the device kinds), then creates and opens the device-support
    // programmer for ProgrammerChoice; the result is the programmer-open flag.
    virtual bool OpenBrovikProgrammer(int flag) = 0;
    virtual bool ProgrammerOpen() const = 0;
    // mode kWriteLive or kBurn; the status is 0 on success.
    virtual std::uint16_t WriteProductMemory(int mode, int side, int memory, bool setValid) = 0;
    virtual void TransferProductParameters(int side, int memory, int direction) = 0;
    virtual void WriteQuentaProfiles(int side, int programAll) = 0;
    // Both flags 0 unless the side's product controller is "KM7031".
    virtual void ReadProductTrimmerState(int side, std::int16_t& fieldProduct,
                                         std::int16_t& trimmerMode) = 0;
    virtual void SetItemSortViews() = 0;
    virtual void ComputeTargets(int side) = 0;
    virtual void SyncAutofitTargetLookup() = 0;
    virtual void ToggleMute(int side) = 0;

    // The device-support objects of a side that the main window touches when it burns.
    virtual std::string ProductControllerName(int side) const = 0;
    // Gives the side's product the stored image of a memory as its controller memory.
    virtual void GiveProductControllerMemory(int side, int memory) = 0;
    // IProgrammer2.SwitchToMemory through the session's programmer; false when it failed.
    virtual bool SwitchToMemory(int side, int memory) = 0;
    virtual std::int16_t ActiveMemory(int side) const = 0;

    // What the main window releases when it closes, in its order.
    virtual void ReleaseSdkDevice(int side) = 0;
    virtual void FreePrediction(int side) = 0;
    virtual bool HasHal() const = 0;
    // CommSession, then CloseComms.
    virtual void CloseHalComms() = 0;
    virtual void ReleaseHal() = 0;

    // The wrapper of the device-support core, created by the main window at start and dropped
    // when it closes.
    virtual void CreateCoreWrapper() = 0;
    virtual void ReleaseCoreWrapper() = 0;
    virtual bool HasCoreWrapper() const = 0;

    // Any of the first 46 slots of that memory of the working parameters is positive.
    bool MemoryHasSettings(int side, int memory) const;

    // The per-side mute state (1 muted) that the main window's mute buttons keep.
    std::array<std::uint8_t, 2> MuteState{};

    // The main window's handle for the programmer's Open (an owner token).
    std::int32_t WindowHandle = 0;
    // Waits on the main window's timer (2500 ms) with messages pumped; the session uses it
    // before retrying a write.
    std::function<void()> PauseOnTimer;

protected:
    ProgramState& state_;
};

} // namespace corvane
