// The fitting session with device access: per-side device state, programmer choice,
// connection and detection over every box, and the three device stacks (the Sonnik library
// here; the device-support products in ProductAccess, the SDK devices with reconnection and
// mute in SdkAccess).
//
// Seams: the Sonnik exports as a table (LinkedSonnik() by default), the device-support
// catalogs (BrovikFacade), the SDK's creators (SdkAccess::SetFacade), the prediction
// (PredictionFacade), the message dialog (DialogService) and the hooks to the windows below;
// every delay goes through the timing clock.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "autofit.h"
#include "fitting_session.h"
#include "gain_targets.h"
#include "quenta_support.h"
#include "session_seams.h"
#include "session_state.h"
#include "setting_sets.h"
#include "sonnik_functions.h"
#include "undo_history.h"

namespace corvane {

class ProductAccess;
class SdkAccess;

// The 65 frequencies of a Sonnik model response, in Hz.
extern const std::array<int, SONNIK_POINTS> kSonnikFrequencies;

class DeviceSession : public FittingSession {
public:
    explicit DeviceSession(ProgramState& state = Program());
    ~DeviceSession() override;

    // --- Seams -------------------------------------------------------------------------------
    // The session keeps its own view of whether the library is open and holds each ear's
    // image read from the instrument, so the table it keeps wraps the one given.
    void SetSonnikFunctions(SonnikFunctions functions);
    const SonnikFunctions& Sonnik() const { return sonnik_; }
    void SetDialogs(std::unique_ptr<DialogService> dialogs) { dialogs_ = std::move(dialogs); }
    DialogService& Dialogs() { return *dialogs_; }
    void SetBrovik(std::unique_ptr<BrovikFacade> brovik) { brovik_ = std::move(brovik); }
    BrovikFacade& Brovik() { return *brovik_; }
    void SetPrediction(std::unique_ptr<PredictionFacade> p) { prediction_ = std::move(p); }
    PredictionFacade& Prediction() { return *prediction_; }

    // Window hooks; each may stay empty.
    std::function<void()> ShowWaitHook;
    std::function<void()> CloseWaitHook;
    // Lets pending window messages run (default: the Qt event loop's, when there is one).
    std::function<void()> PumpMessagesHook;
    // The side's Qel screen reloads its controls from the side's block.
    std::function<void(int side)> ReloadSonnikControlsHook;
    // Records the side's active memory in the undo history.
    std::function<void(int side)> PushUndoSnapshotHook;
    // Shows the "simulation" label of the side's visible top panel.
    std::function<void(int side)> ShowSimulationLabelHook;
    // Called by ToggleMute when the side has no device: resets the mute button's image.
    std::function<void(int side)> ResetMuteButton;
    // The configured sort values (item type 33, items 1 to 8) as SetItemSortViews read them.
    std::array<double, 8> SortViews{};

    // --- State -------------------------------------------------------------------------------
    ProgramState& State() { return state_; }
    const ProgramState& State() const { return state_; }
    SessionDeviceState& Devices() { return devices_; }
    const SessionDeviceState& Devices() const { return devices_; }
    SideDeviceState& Side(int side) { return devices_.Sides.at(side); }
    const SideDeviceState& Side(int side) const { return devices_.Sides.at(side); }
    ProductAccess& Products() { return *products_; }
    SdkAccess& Sdk() { return *sdk_; }
    // The side's circuit (element 2 of its side selection in the session record).
    int Circuit(int side) const;
    std::string& SerialNumber(int side);
    TCore2* Core() const { return core_.get(); }

    // --- Gain targets and undo history (gain_targets.h, undo_history.h) ----------------------
    SessionTargets& Targets() { return targets_; }
    UndoHistory& Undo() { return undo_; }
    // Steps the current side's active memory back one snapshot and its device with it.
    bool PopUndoSnapshot() { return undo_.Pop(); }

    // --- Autofit through the fitting-formula modules (autofit.cpp) ---------------------------
    // The side's product fitted to its gain targets by AudimorCrest (nothing while
    // Devices().FitRequested is clear) or by AudimorBase; a module failure raises its error.
    void AutofitCrest(int side);
    void AutofitBase(int side);
    // Each autofit's module object comes from here (tests record the calls through it).
    AutofitModuleCreator CreateAutofitModule = CreateAutofitModuleByClassId;
    // SonnikAutofit on the side's gain targets, while Devices().FitRequested is set.
    void SonnikAutofit(int side);

    // --- Simulation without hardware (simulation.cpp) ---------------------------------------
    // Every side with a model and no device gets its simulated library and product (or its
    // Qel transducer responses) and its highest memory index.
    void DoSimStuff();
    // The side's parameter array and its device objects in line before its screen is shown.
    void PrepareSideParameters(int side);

    // --- Advisor shifts and setting sets (setting_sets.cpp) ---------------------------------
    void ApplyAdvisorParameterShifts(int side);
    // Set 2 for set == 2, set 1 for any other value.
    void SwitchSettingSet(int side, int set);
    // Copies made under an earlier session are dropped first.
    SettingSets& Sets();
    // The side's binaural device screen reloads its controls (when it exists).
    std::function<void(int side)> ReloadBinauralScreenHook;
    // TMainFrm.SetSessionChanged.
    std::function<void()> SetSessionChangedHook;

    // --- Quenta screen support (quenta_support.cpp) -----------------------------------------
    // Stores the side's prediction (slots and the active profile's Quenta module), makes that
    // profile live and records undo.
    void ApplyQuentaFitting(int side);
    void SetQuentaMute(int side, bool mute);
    // The Quenta screens' busy and point-selecting flags and noise-reduction settings.
    QuentaScreenState QuentaScreens;

    // --- Services for the stacks -------------------------------------------------------------
    void ShowWaitWindow();
    void CloseWaitWindow();
    void PumpMessages();
    // The pause before the one retry of a failed write (2.5 s on the main window's timer).
    void PauseBeforeRetry();
    // MessageText(code) in the dialog service.
    int ShowMessageCode(int code, int dlgType, unsigned buttons);
    void PushUndoSnapshot(int side);

    // --- Per-side state ----------------------------------------------------------------------
    void ReleaseSideMemories(int side);
    void ResetMemoriesToDefaults(int side, int first, int last);
    bool SavedMemoryHasSettings(int side, int memory) const;
    // Per side the memories as the last device read left them; empty when the side was last
    // read without a device. The memory manager restores from it.
    std::array<std::optional<SideParameters>, kSides> ReadRestoreCopy;
    // Every per-side reference, the programmer, the SDK objects.
    void ReleaseAll();

    // --- Programmer choice, connection and detection -----------------------------------------
    void ConnectDevices(int sides) override;
    void DisconnectDevices(bool clearKinds) override;
    bool OpenBrovikProgrammer(int flag = 0) override;
    bool ProgrammerOpen() const override { return devices_.ProgrammerOpen; }
    void DetectBrovikSide(int side);
    // True while ConnectDevices runs.
    bool Connecting() const { return connecting_; }
    // Drops the programmer reference without closing it.
    void ReleaseBrovikProgrammer();
    // Close, then release; a failing close is ignored.
    void CloseBrovikProgrammer();

    // --- Sonnik instruments ------------------------------------------------------------------
    // Selects the side's interface type and ear; every per-side Sonnik call comes after it.
    void SelectSonnikEar(int side);
    void DetectSonnikSide(int side);
    void AcceptSonnikSide(int side);
    void SonnikBlockToSlots(int side);
    void SlotsToSonnikBlock(int side);
    void TransferSonnikBlock(int side);
    void ReloadSonnikParameters(int side);
    void ReloadSonnikScreens(int side);
    void SelectSonnikProgram(int side);
    std::int16_t SonnikAudioOn(int side);
    void InitSonnikSimulation(int side);
    void SonnikAutofit(int side, const std::array<std::array<double, 11>, 3>& gainTargets,
                       bool fitRequested);
    // The model's gain at one input level: (octave position, response - level), 65 points;
    // empty when the library refuses.
    std::vector<std::pair<double, double>> SonnikResponse(int side, int inputLevel);
    // The four input-output curves, 15 input levels 30-100 dB each: (input, output).
    std::array<std::vector<std::pair<double, double>>, 4> SonnikInputOutput(int side);
    // The side's transducer responses to the library's model (its ear selected).
    void DrawSonnikResponses(int side);
    void LoadTransducerResponses(int side);
    void BuildSonnikValueTexts(int side, int slot, int low, int high);
    // Row t of the Qel screens' value texts, by slider position.
    std::array<std::vector<std::string>, kSonnikSlots> SonnikValueTexts;

    // --- The main window's calls -------------------------------------------------------------
    bool ReconnectSide(int side, bool unlock) override;
    std::uint16_t WriteProductMemory(int mode, int side, int memory, bool setValid) override;
    void TransferProductParameters(int side, int memory, int direction) override;
    void WriteQuentaProfiles(int side, int programAll) override;
    void ReadProductTrimmerState(int side, std::int16_t& fieldProduct,
                                 std::int16_t& trimmerMode) override;
    void SetItemSortViews() override;
    void ComputeTargets(int side) override;
    void SyncAutofitTargetLookup() override;
    void ToggleMute(int side) override;
    std::string ProductControllerName(int side) const override;
    void GiveProductControllerMemory(int side, int memory) override;
    bool SwitchToMemory(int side, int memory) override;
    std::int16_t ActiveMemory(int side) const override;
    void ReleaseSdkDevice(int side) override;
    void FreePrediction(int side) override;
    bool HasHal() const override;
    void CloseHalComms() override;
    void ReleaseHal() override;
    void CreateCoreWrapper() override;
    void ReleaseCoreWrapper() override;
    bool HasCoreWrapper() const override { return core_ != nullptr; }

    // Sends the side's block to the library and, for an instrument, the pages that differ
    // from the instrument's image; a failing load is retried once after the pause, then the
    // user chooses Retry or Cancel (the side goes on without a device).
    void SendSonnikBlock(int side);
    // For an instrument side: the other stacks closed, the library open on the side's
    // interface with the side's ear selected, and the instrument's image held by the library
    // (read again when the library was reopened since). False when the instrument does not
    // answer.
    bool PrepareSonnikInstrument(int side);
    // Whether the library is open on the side's interface type (the other side's simulation
    // or another type closes it).
    bool SonnikOpenFor(int side) const {
        return sonnikOpen_ && sonnikType_ == Side(side).SonnikInterfaceType;
    }
    // The side's configuration block to the library (on the ear selected).
    void SendSonnikConfig(int side);

private:
    // One detection; true when the user asked to search again.
    bool Connect(int sides);
    bool DetectSonnikOnce(int side);
    // Connects the targets and the undo history to the session's stacks.
    void WireTargetsAndUndo();

    SessionDeviceState devices_;
    SonnikFunctions sonnik_;
    std::unique_ptr<DialogService> dialogs_;
    std::unique_ptr<BrovikFacade> brovik_;
    std::unique_ptr<PredictionFacade> prediction_;
    std::unique_ptr<TCore2> core_;
    std::unique_ptr<ProductAccess> products_;
    std::unique_ptr<SdkAccess> sdk_;
    bool connecting_ = false;
    std::array<bool, kSides> sendingSonnik_{};
    // What the session knows of the Sonnik library.
    bool sonnikOpen_ = false;
    std::int16_t sonnikType_ = -1;
    std::int16_t sonnikEar_ = -1;
    std::array<bool, kSides> sonnikHeld_{};
    SessionTargets targets_{state_};
    UndoHistory undo_{state_};
    SettingSets sets_{};
};

} // namespace corvane
