// The gain targets and the undo history on the session's stacks and prediction.
#include <exception>

#include "device_session.h"
#include "localise.h"

namespace corvane {

void DeviceSession::WireTargetsAndUndo() {
    targets_.PredictFitting = [this](int side) { prediction_->PredictFitting(side); };
    targets_.PrepareSideParameters = [this](int side) { PrepareSideParameters(side); };
    targets_.PredictionToParameters = [this](int side) {
        prediction_->PredictionToParameters(side);
    };
    undo_.TransferToProduct = [this](int side, int memory) {
        TransferProductParameters(side, memory, kToProduct);
    };
    undo_.TransferSonnikBlock = [this](int side) { TransferSonnikBlock(side); };
    undo_.ParametersToPrediction = [this](int side) { prediction_->ParametersToPrediction(side); };
    undo_.SyncAutofitTargetLookup = [this] { SyncAutofitTargetLookup(); };
}

void DeviceSession::ComputeTargets(int side) {
    // A reference table that does not hold numbers ends the computation with its message;
    // the rows computed before it stay.
    try {
        targets_.ComputeTargets(side);
    } catch (const std::exception& e) {
        dialogs_->Show(e.what(), mtError, mbSetOK);
    }
}

} // namespace corvane
