// The prediction library binding of Pelagon sides: one binding per side on QuentaPredict,
// loaded from the program folder by its absolute path (never through a search path), and the
// session's prediction built on it: in-situ values per side, the open-vent step, the fitting
// prediction (SessionTargets::Predictions) and their copies in the parameter array.
//
// The library keeps its state per ear index; the side index is passed as the ear. Its refusals
// are ignored: the library keeps what it had, and the session goes on with that.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "dynlib/dynlib.h"
#include "predict/quenta_predict.h"
#include "session_seams.h"

namespace corvane {

class DeviceSession;

// The library's file in the program folder.
inline constexpr const char* kQuentaPredictFile = "libQuentaPredict.so";
// The library's channel-count code the session passes: its own default, the one code that
// leaves the prediction unadjusted (it accepts 0 to 2).
inline constexpr std::int32_t kPredictionChannelCode = 1;
// The vent the library calls open.
inline constexpr std::int32_t kOpenVent = 8;
// The in-situ values the library accepts.
inline constexpr float kInsituLowest = 50;
inline constexpr float kInsituHighest = 120;

// The library could not be loaded; what() is "<file> not found.".
class PredictionLibraryMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One side's binding: the library and the exports the session calls. Every export found is
// bound; one the library lacks stays empty and its call does nothing.
class QuentaPredictor {
public:
    // Loads the library at path; throws PredictionLibraryMissing when it cannot.
    explicit QuentaPredictor(const std::string& path);

    QP_RestoreDefaults* RestoreDefaults = nullptr;
    QP_SetInt* SetUserAgeInMonths = nullptr;
    QP_SetInt* SetUserAgeInYears = nullptr;
    QP_SetInt* SetUserExperience = nullptr;
    QP_SetInt* SetFittingType = nullptr;
    QP_SetEarInts* SetAirAudiogram = nullptr;
    QP_SetEarInt* SetHearingAidStyle = nullptr;
    QP_SetEarInt* SetVentSize = nullptr;
    QP_SetEarInt* SetTubeType = nullptr;
    QP_SetEarInt* SetNumChannels = nullptr;
    QP_SetEarFloats* SetRECD = nullptr;
    QP_SetRECDDefaults* SetRECDDefaults = nullptr;
    QP_EarFloats* GetInsituPrediction = nullptr;
    QP_SetEarFloats* SetInsituMeasurements = nullptr;
    QP_EarFitting* GetFittingPrediction = nullptr;
    QP_GetEarInts* GetAirAudiogram = nullptr;
    QP_GetEarInts* GetBoneAudiogram = nullptr;
    QP_SetEarInts* SetBoneAudiogram = nullptr;
    QP_GetEarInt* GetHearingAidStyle = nullptr;
    QP_GetEarInt* GetNumChannels = nullptr;
    QP_GetEarInt* GetTubeType = nullptr;
    QP_GetEarInt* GetVentSize = nullptr;
    QP_EarFloats* GetRECD = nullptr;
    QP_EarFitting* ApplyRECDToFitting = nullptr;
    QP_EarFitting* ApplyMLEToFitting = nullptr;
    QP_EarFitting* ApplyFittingTypeToFitting = nullptr;
    QP_EarFitting* GetBaseFittingPrediction = nullptr;
    QP_GetInt* GetFittingType = nullptr;
    QP_GetInt* GetUserAgeInMonths = nullptr;
    QP_GenerateAudibilityFromComfort* GenerateAudibilityFromComfort = nullptr;

private:
    dynlib::Library library_;
};

// The library's instrument style of a model code.
std::int32_t HearingAidStyleOfModel(std::int32_t model);

// The session's prediction on QuentaPredict.
class QuentaPrediction final : public PredictionFacade {
public:
    explicit QuentaPrediction(DeviceSession& session) : session_(session) {}

    void PredictInsitu(int side) override;
    void ApplyOpenVentToInsitu(int side) override;
    void PredictFitting(int side) override;
    void PredictionToParameters(int side) override;
    void ParametersToPrediction(int side) override;
    void Free(int side) override;
    bool HasPredictor(int side) const override;
    void CreatePredictor(int side) override;
    std::int32_t VentSize(int side) override;

    // The side's binding (null until its first prediction).
    QuentaPredictor* Predictor(int side) const { return predictors_.at(side).get(); }
    // Where the library is looked for.
    std::string LibraryPath() const;

private:
    DeviceSession& session_;
    std::array<std::unique_ptr<QuentaPredictor>, 2> predictors_;
};

} // namespace corvane
