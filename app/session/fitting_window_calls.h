// What the fitting window offers the top panels, the device screens and the dialogs placed on
// it. The window implements it; a panel or dialog tested on its own takes a small fake.
//
// GUI thread only.
#pragma once

namespace corvane {

class DeviceSession;
class TDeviceScreen;

class FittingWindowCalls {
public:
    virtual ~FittingWindowCalls() = default;

    // The session with device access; null when the program runs on a session without one.
    virtual DeviceSession* Device() = 0;

    // Autofits CurrentSide (with the advisor's shifts while it is open).
    virtual void AutofitSide() = 0;
    // Shows the fitting advisor modally for CurrentSide.
    virtual void ShowAdvisor() = 0;
    virtual bool AdvisorOpen() const = 0;
    // One undo step of CurrentSide's active memory.
    virtual void UndoStep() = 0;
    // Enables the undo buttons by the undo history of CurrentSide's active memory.
    virtual void UpdateUndoButtons() = 0;

    // Called by a memory button once ActiveMemory[side] holds the new memory (and the set-2
    // copies are kept): brings the side's instrument (or simulation) and its screen to that
    // memory and closes the wait window.
    virtual void SwitchSideMemory(int side) = 0;
    // The side's binaural (monaural false) or monaural device screen reloads its controls, when
    // it exists.
    virtual void ReloadSideScreen(int side, bool monaural) = 0;
    // The side's binaural or monaural device screen; null when it has none.
    virtual TDeviceScreen* SideScreen(int side, bool monaural) const = 0;

    // A chart drag holds the drag cursor (CursorHold set, Timer7 started); the release clears
    // the hold, stops the timer and restores the default cursor.
    virtual void HoldCursor() = 0;
    virtual void ReleaseCursor() = 0;
};

} // namespace corvane
