/*
 * Feeds one ear's audiogram, style, vent and age to the prediction library and carries its in-situ
 * and fitting results into float tables and the integer parameter array. A side's binding is made
 * by the first call that needs it and stays until Free. PredictInsitu keeps a rounded copy of the
 * prediction, and ApplyOpenVentToInsitu measures later changes against that copy, so the
 * prediction has to come first. PredictFitting gives the current in-situ values back to the
 * library before it asks for targets. PredictionToParameters then stores both tables as whole
 * numbers, and ParametersToPrediction is the way back.
 */
#include "prediction.h"

#include <algorithm>
#include <cmath>

#include "device_session.h"
#include "utilities.h"

namespace corvane {

namespace {

// The library's "not measured" bone threshold.
constexpr std::int32_t kBoneNotMeasured = -100;
// A bone audiogram counts as given when a value lies above this.
constexpr std::int32_t kNoBoneBelow = -20;
// Channel c of the in-situ values sits in slot 20 + c of a memory, so channel 9 is slot 29,
// directly below the fitting table.
constexpr int kInsituSlot = 20;
// The fitting table follows row by row: row r, channel c is slot 30 + r * kPredictionChannels + c.
constexpr int kPredictionSlot = 30;

// F is deduced from the member pointer, so the export takes the signature declared in the header.
template <class F>
void BindExport(dynlib::Library& library, const char* name, F*& fn) {
    fn = library.Function<F>(name);
}

// Ties go to the even number in the default rounding mode: 62.5 becomes 62 and 63.5 becomes 64.
std::int32_t Whole(float value) {
    return static_cast<std::int32_t>(std::nearbyint(value));
}

float Clamped(float value) {
    return std::clamp(value, kInsituLowest, kInsituHighest);
}

} // namespace

QuentaPredictor::QuentaPredictor(const std::string& path) {
    if (library_.Load(path) != dynlib::Status::Ok)
        throw PredictionLibraryMissing(std::string(kQuentaPredictFile) + " not found.");
    // A name that is not found leaves a null pointer which the callers test, so a misspelt string
    // shows up merely as a skipped call.
    BindExport(library_, "RestoreDefaults", RestoreDefaults);
    BindExport(library_, "SetUserAgeInMonths", SetUserAgeInMonths);
    BindExport(library_, "SetUserAgeInYears", SetUserAgeInYears);
    BindExport(library_, "SetUserExperience", SetUserExperience);
    BindExport(library_, "SetFittingType", SetFittingType);
    BindExport(library_, "SetAirAudiogram", SetAirAudiogram);
    BindExport(library_, "SetHearingAidStyle", SetHearingAidStyle);
    BindExport(library_, "SetVentSize", SetVentSize);
    BindExport(library_, "SetTubeType", SetTubeType);
    BindExport(library_, "SetNumChannels", SetNumChannels);
    BindExport(library_, "SetRECD", SetRECD);
    BindExport(library_, "SetRECDDefaults", SetRECDDefaults);
    BindExport(library_, "GetInsituPrediction", GetInsituPrediction);
    BindExport(library_, "SetInsituMeasurements", SetInsituMeasurements);
    BindExport(library_, "GetFittingPrediction", GetFittingPrediction);
    BindExport(library_, "GetAirAudiogram", GetAirAudiogram);
    BindExport(library_, "GetBoneAudiogram", GetBoneAudiogram);
    BindExport(library_, "SetBoneAudiogram", SetBoneAudiogram);
    BindExport(library_, "GetHearingAidStyle", GetHearingAidStyle);
    BindExport(library_, "GetNumChannels", GetNumChannels);
    BindExport(library_, "GetTubeType", GetTubeType);
    BindExport(library_, "GetVentSize", GetVentSize);
    BindExport(library_, "GetRECD", GetRECD);
    BindExport(library_, "ApplyRECDToFitting", ApplyRECDToFitting);
    BindExport(library_, "ApplyMLEToFitting", ApplyMLEToFitting);
    BindExport(library_, "ApplyFittingTypeToFitting", ApplyFittingTypeToFitting);
    BindExport(library_, "GetBaseFittingPrediction", GetBaseFittingPrediction);
    BindExport(library_, "GetFittingType", GetFittingType);
    BindExport(library_, "GetUserAgeInMonths", GetUserAgeInMonths);
    BindExport(library_, "GenerateAudibilityFromComfort", GenerateAudibilityFromComfort);
}

// Models 2 and 3 share a style, as do 4 and 5. Any code outside 1 to 6 gets style 4, which also
// makes CreatePredictor choose the open vent.
std::int32_t HearingAidStyleOfModel(std::int32_t model) {
    switch (model) {
    case 1:
        return 3;
    case 2:
    case 3:
        return 2;
    case 4:
    case 5:
        return 1;
    case 6:
        return 0;
    default:
        return 4;
    }
}

// The two parts are joined as they are, so ProgramFolder has to end with a separator.
std::string QuentaPrediction::LibraryPath() const {
    return session_.State().ProgramFolder + kQuentaPredictFile;
}

// A side other than 0 or 1 throws here, which is why callers can index predictors_ unchecked
// afterwards.
bool QuentaPrediction::HasPredictor(int side) const {
    return predictors_.at(side) != nullptr;
}

// The library gets its inputs here, once. A later change of audiogram, model or age reaches it
// when the binding is created again, for example after Free.
void QuentaPrediction::CreatePredictor(int side) {
    // A missing library leaves the entry empty, so the next prediction tries again.
    auto p = std::make_unique<QuentaPredictor>(LibraryPath());
    const ProgramState& state = session_.State();
    const auto& audiogram = state.WorkingAudiogram.at(side);
    // Completed on copies: the audiogram the professional entered stays as entered.
    auto air = audiogram[kindAir];
    FillAudiogramGaps(air);
    if (p->SetAirAudiogram)
        p->SetAirAudiogram(side, air.data(), quentapredict::kAudiogramHigh);
    auto bone = audiogram[kindBone];
    InterpolateGaps(bone);
    // The comparison is strict and runs after the interpolation: a curve with nothing above -20
    // counts as missing, while a single -19 makes the whole curve count as given.
    const bool hasBone =
        std::any_of(bone.begin(), bone.end(), [](std::int32_t v) { return v > kNoBoneBelow; });
    // Without a bone audiogram the ear gets the library's "not measured" one, so a bone
    // audiogram fed earlier for this ear does not stay in force.
    if (!hasBone)
        bone.fill(kBoneNotMeasured);
    if (p->SetBoneAudiogram)
        p->SetBoneAudiogram(side, bone.data(), quentapredict::kAudiogramHigh);
    const std::int32_t style = HearingAidStyleOfModel(state.Record.Selection.at(side)[selModel]);
    if (p->SetHearingAidStyle)
        p->SetHearingAidStyle(side, style);
    // Model 6 gives style 0 and vent 3; an unknown model gives style 4 and the open vent, 8.
    if (p->SetVentSize)
        p->SetVentSize(side, style == 4 ? kOpenVent : 3);
    if (p->SetNumChannels)
        p->SetNumChannels(side, kPredictionChannelCode);
    if (p->SetUserAgeInMonths)
        p->SetUserAgeInMonths(state.PatientAgeMonths);
    predictors_.at(side) = std::move(p);
}

// Asks the library for the vent in force. Without the export the answer is 0, which
// ApplyOpenVentToInsitu treats as not open.
std::int32_t QuentaPrediction::VentSize(int side) {
    if (!HasPredictor(side))
        CreatePredictor(side);
    QuentaPredictor& p = *predictors_[side];
    std::int32_t vent = 0;
    if (p.GetVentSize)
        p.GetVentSize(side, &vent);
    return vent;
}

void QuentaPrediction::PredictInsitu(int side) {
    if (!HasPredictor(side))
        CreatePredictor(side);
    QuentaPredictor& p = *predictors_[side];
    InsituValues& insitu = InsituPrediction.at(side);
    if (p.GetInsituPrediction)
        p.GetInsituPrediction(side, insitu.data(), quentapredict::kChannelHigh);
    // Both tables get the same rounded value, so the shift measured later starts at zero: 83.4 is
    // stored as 83 and 83.0. The unsigned copy is also held to 0 to 65535.
    for (std::size_t c = 0; c < insitu.size(); ++c) {
        const std::int32_t v = Whole(insitu[c]);
        PredictedInsitu[side][c] = static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
        insitu[c] = static_cast<float>(v);
    }
}

// Lets the low channels follow a change at the anchor channel. They are rebuilt from the
// prediction, not from their current values, so a second call adds no further shift, and changes
// made to them by hand are replaced.
void QuentaPrediction::ApplyOpenVentToInsitu(int side) {
    const std::int32_t vent = VentSize(side);
    InsituValues& insitu = InsituPrediction.at(side);
    // The side's own last prediction: the other side's never moves this side's values.
    const auto& predicted = PredictedInsitu.at(side);
    // With an open vent channels 0 to 4 follow channel 5, otherwise 0 to 2 follow channel 3. If
    // channel 5 was predicted at 80 and is now 86, a channel predicted at 70 becomes 76, and one
    // at 118 stops at 120.
    const std::size_t anchor = vent == kOpenVent ? 5 : 3;
    const float shift = insitu[anchor] - static_cast<float>(predicted[anchor]);
    for (std::size_t c = 0; c < anchor; ++c)
        insitu[c] = Clamped(static_cast<float>(predicted[c]) + shift);
    // Channel 9 keeps its predicted distance to channel 8: predicted 85 and 82 with channel 8 now
    // at 88 gives 85.
    insitu[9] =
        Clamped(insitu[8] - static_cast<float>(predicted[8]) + static_cast<float>(predicted[9]));
    SideParameters& slots = session_.State().WorkingParameters.at(side);
    for (MemoryParameters& memory : slots)
        for (std::size_t c = 0; c < insitu.size(); ++c)
            memory[kInsituSlot + c] = Whole(insitu[c]);
}

void QuentaPrediction::PredictFitting(int side) {
    if (!HasPredictor(side))
        CreatePredictor(side);
    QuentaPredictor& p = *predictors_[side];
    // The library keeps its previous in-situ values when one lies outside what it accepts.
    if (p.SetInsituMeasurements)
        p.SetInsituMeasurements(side, InsituPrediction.at(side).data(),
                                quentapredict::kChannelHigh);
    FittingPrediction& prediction = session_.Targets().Predictions.at(side);
    // The flat buffer starts with the present table, so values the library does not fill in come
    // back unchanged.
    std::array<float, quentapredict::kFittingValues> values{};
    for (int r = 0; r < kPredictionRows; ++r)
        for (int c = 0; c < kPredictionChannels; ++c)
            values[static_cast<std::size_t>(r * kPredictionChannels + c)] = prediction[r][c];
    if (p.GetFittingPrediction)
        p.GetFittingPrediction(side, values.data());
    for (int r = 0; r < kPredictionRows; ++r)
        for (int c = 0; c < kPredictionChannels; ++c)
            prediction[r][c] = values[static_cast<std::size_t>(r * kPredictionChannels + c)];
}

// In-situ values go to all memories of the side, the fitting table to the active one alone.
void QuentaPrediction::PredictionToParameters(int side) {
    ProgramState& state = session_.State();
    SideParameters& slots = state.WorkingParameters.at(side);
    const InsituValues& insitu = InsituPrediction.at(side);
    for (MemoryParameters& memory : slots)
        for (std::size_t c = 0; c < insitu.size(); ++c)
            memory[kInsituSlot + c] = Whole(insitu[c]);
    MemoryParameters& active = slots.at(static_cast<std::size_t>(state.ActiveMemory.at(side)));
    const FittingPrediction& prediction = session_.Targets().Predictions.at(side);
    for (int r = 0; r < kPredictionRows; ++r)
        for (int c = 0; c < kPredictionChannels; ++c)
            active[static_cast<std::size_t>(kPredictionSlot + r * kPredictionChannels + c)] =
                Whole(prediction[r][c]);
}

// Reads the active memory. Fractions are lost on a round trip (42.6 returns as 43), and
// PredictedInsitu is left alone, so the open-vent shift still refers to the last prediction.
void QuentaPrediction::ParametersToPrediction(int side) {
    ProgramState& state = session_.State();
    const MemoryParameters& active =
        state.WorkingParameters.at(side).at(static_cast<std::size_t>(state.ActiveMemory.at(side)));
    InsituValues& insitu = InsituPrediction.at(side);
    for (std::size_t c = 0; c < insitu.size(); ++c)
        insitu[c] = static_cast<float>(active[kInsituSlot + c]);
    FittingPrediction& prediction = session_.Targets().Predictions.at(side);
    for (int r = 0; r < kPredictionRows; ++r)
        for (int c = 0; c < kPredictionChannels; ++c)
            prediction[r][c] = static_cast<float>(
                active[static_cast<std::size_t>(kPredictionSlot + r * kPredictionChannels + c)]);
}

// Drops the binding but keeps the predicted values; the next prediction loads the library again
// with the data of that moment.
void QuentaPrediction::Free(int side) {
    predictors_.at(side).reset();
}

} // namespace corvane
