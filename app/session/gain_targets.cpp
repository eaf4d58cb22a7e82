/*
 * Turns a side's air thresholds into three rows of gain targets and keeps its fitting prediction
 * inside the circuit's limits. ComputeTargets applies the threshold formulas to a gap-filled copy
 * of the audiogram and then adds the model's offsets. LoadGainLimits has to run before the methods
 * that read OutputLimits and GainLimits: both start at zero, and zero counts as a real limit,
 * unlike kNoLimit. ApplyTargetLimits treats a whole side, while ConstrainTargets corrects one
 * channel after an edit.
 */
#include "gain_targets.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "datamodule.h"
#include "utilities.h"

namespace corvane {

namespace {

constexpr int k4000Hz = 8;
constexpr int kTopPoints[] = {9, 10}; // 6000 and 8000 Hz
// The value of each row at the lower edge of its top band.
constexpr double kTopBandEdgeValue[kTargetRows] = {40, 24, 0};

// The bands start where RowValue switches to its last formula: 40 for row 2, 60 for the other two.
// Both functions have to change together.
bool InTopBand(int row, std::int32_t hl) {
    return row == 2 ? hl >= 40 : hl >= 60;
}

// Row 0 rises one for one up to 60 and by half after that: 60 gives 40, 80 gives 60 - 10 = 50. Row
// 1 gives 23.4 at 59 and 25 at 60; its edge value of 24 is what the middle formula reaches at 60.
double RowValue(int row, std::int32_t hl) {
    const double h = hl;
    switch (row) {
    case 0:
        if (hl <= 20)
            return 0;
        if (hl < 60)
            return h - 20;
        return (h - 20) - 0.5 * (h - 60);
    case 1:
        if (hl <= 20)
            return 0;
        if (hl < 60)
            return 0.6 * (h - 20);
        return 0.8 * h - 23;
    default:
        if (hl < 40)
            return 0;
        // The test above keeps the base at zero or more; a negative base with the exponent 1.4
        // would give NaN. A threshold of 50 gives about 2.5.
        return 0.1 * std::pow(h - 40, 1.4);
    }
}

// Strips spaces only, not tabs, and returns a view into the caller's text, which has to outlive
// it.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// from_chars accepts neither leading blanks nor a plus sign, so both are removed first: " +2.5 "
// gives 2.5. The whole rest has to be consumed, which rejects "3x", and the finite test rejects
// "inf" and "nan", which from_chars would accept.
double ToNumber(std::string_view text) {
    std::string_view s = Trimmed(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        throw TargetDataError("'" + std::string(text) + "' is not a valid number");
    return value;
}

// Works like ToNumber for whole numbers: "4.5" fails because parsing stops at the point, and a
// value beyond 32 bits fails through the error code.
std::int32_t ToInteger(std::string_view text) {
    std::string_view s = Trimmed(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw TargetDataError("'" + std::string(text) + "' is not a valid whole number");
    return value;
}

float RoundEven(float x) {
    return std::nearbyint(x); // the default rounding mode: ties to even
}

} // namespace

TargetRows TargetsFromThresholds(const std::array<std::int32_t, kTargetPoints>& hl,
                                 bool sameAsComfort) {
    TargetRows rows{};
    for (int r = 0; r < kTargetRows; ++r)
        for (int i = 0; i < kTargetPoints; ++i)
            rows[r][i] = RowValue(r, hl[i]);
    // A steep top end is not fitted beyond what the 4000 Hz threshold asks.
    const std::int32_t at4k = hl[k4000Hz];
    // With 50 at 4000 Hz and 80 at 8000 Hz, row 0 takes its edge value 40 instead of 50, because
    // 50 is below that row's band. Row 2 is already in its band at 50, so it takes RowValue(2,
    // 50), about 2.5, instead of about 17.5.
    for (int i : kTopPoints)
        for (int r = 0; r < kTargetRows; ++r)
            if (InTopBand(r, hl[i]) && at4k < hl[i])
                rows[r][i] = InTopBand(r, at4k) ? RowValue(r, at4k) : kTopBandEdgeValue[r];
    // Copied after the top-end cap, so the other two rows inherit row 1 with its cap.
    if (sameAsComfort) {
        rows[0] = rows[1];
        rows[2] = rows[1];
    }
    return rows;
}

void AddTargetOffsets(TargetRows& rows, std::string_view text, int& k) {
    if (text.empty())
        return;
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos)
        text.remove_prefix(colon + 1);
    for (int n = 0; n < kTargetPoints; ++n) {
        const std::size_t comma = text.find(',');
        if (comma == std::string_view::npos)
            return; // a last value without a comma is not read
        const std::string_view field = text.substr(0, comma);
        // An empty field neither adds anything nor moves k, so "1,,2," changes two neighbouring
        // points. A field of spaces is not empty and throws in ToNumber. Fields past the end of
        // the grid are skipped without being converted.
        if (!field.empty() && k < kTargetPoints) {
            const double offset = ToNumber(field);
            for (auto& row : rows)
                row[k] += offset;
            ++k;
        }
        text.remove_prefix(comma + 1);
    }
}

bool ParseLimitText(std::string_view text, LimitRow& values) {
    values[0] = kNoLimit;
    bool empty = false;
    for (int c = 1; c < kLimitChannels; ++c) {
        // A text that ends early yields an empty field here, which ToInteger rejects, so all nine
        // fields have to be present. Padding is allowed: " 95" gives 95.
        const std::string_view field = text.substr(0, std::min<std::size_t>(3, text.size()));
        text.remove_prefix(field.size());
        if (field == "---") {
            values[c] = kNoLimit;
            empty = true;
        } else {
            values[c] = ToInteger(field);
        }
    }
    return empty;
}

void LimitPrediction(FittingPrediction& p, const LimitRow& outputLimits,
                     const LimitRow& gainLimits) {
    for (int c = 1; c < kPredictionChannels; ++c) {
        float& mo = p[prMaxOutput][c];
        float& cf = p[prComfort][c];
        float& mg = p[prMaxGain][c];
        // A channel the table gives no value for (all "---") is not limited by it.
        if (outputLimits[c] != kNoLimit)
            mo = std::min(mo, static_cast<float>(outputLimits[c]));
        // Comfort is only ever lowered here. With a maximum output of 120, a limit of 110 and
        // comfort at 105, the output becomes 110 and comfort 102.
        if (mo - cf < kComfortMargin)
            cf = mo - kComfortMargin;
        if (gainLimits[c] != kNoLimit)
            mg = std::min(mg, static_cast<float>(gainLimits[c]));
    }
}

void ConstrainPredictionChannel(FittingPrediction& p, int channel, std::int32_t L, std::int32_t G) {
    float& mo = p[prMaxOutput][channel];
    float& cf = p[prComfort][channel];
    float& mg = p[prMaxGain][channel];
    mo = RoundEven(mo);
    cf = RoundEven(cf);
    mg = RoundEven(mg);
    // No value in the table: no limit.
    constexpr float kUnlimited = 1e9f;
    const float limit = L == kNoLimit ? kUnlimited : static_cast<float>(L);
    const float gainLimit = G == kNoLimit ? kUnlimited : static_cast<float>(G);
    // Comfort gives way when the margin does not fit under the limit: comfort 104 with a limit of
    // 110 needs 112, so comfort becomes 102 and the maximum output 110.
    if (cf + kComfortMargin <= limit) {
        mo = std::min(mo, limit);
    } else {
        cf = limit - kComfortMargin;
        mo = limit;
    }
    if (cf > 35) {
        // Maximum gain stays at least 35 below comfort: comfort 80 with gain 60 leaves only 20, so
        // the gain becomes 45.
        if (cf - mg >= 35)
            mg = std::min(mg, gainLimit);
        else
            mg = cf - 35;
    } else {
        cf = 35;
        mg = 0;
    }
    // Maximum output ends 8 to 15 above comfort unless the limit is lower. With a limit of 40,
    // comfort is raised to 35 and the output to 43, then the limit brings the output back to 40.
    if (mo > cf + 15)
        mo = cf + 15;
    else if (mo < cf + kComfortMargin)
        mo = cf + kComfortMargin;
    // The relations above may ask for more than the circuit gives: the limits win.
    mo = std::min(mo, limit);
    // The branch that sets comfort minus 35 does not look at the gain limit, so its 45 from
    // comfort 80 still has to drop to a limit of 40.
    mg = std::min(mg, gainLimit);
}

void SessionTargets::ComputeTargets(int side) {
    if (side < 0 || side >= kSides)
        return;
    std::array<std::int32_t, kTargetPoints> hl = state_.WorkingAudiogram[side][kindAir];
    // Filled on a copy: the audiogram the professional entered stays as entered.
    FillAudiogramGaps(hl);
    const bool sameAsComfort = state_.Record.Selection[kSideLeft][selTargetChoice] == 1;
    // The rows are replaced as a whole, so offsets from an earlier call do not add up.
    GainTargets[side] = TargetsFromThresholds(hl, sameAsComfort);
    if (state_.Record.Selection[side][selModel] != 0)
        ApplyModelTargetOffsets(side);
}

// Adds to the rows as they stand; a second call without fresh targets would add the offsets twice.
void SessionTargets::ApplyModelTargetOffsets(int side) {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return;
    dataset::Dataset& rel = dm->tsitemrelation_;
    const std::int32_t model = state_.Record.Selection[side][selModel];
    const std::string index = rel.IndexFieldNames();
    rel.SetIndexFieldNames(
        "clientidno;Mastertypecode1;Masteritemcode1;Mastertypecode2;DetailTypeCode");
    // Runs on through both detail types: the second text continues at the point where the first
    // one stopped. A relation that is not found gives an empty text and leaves k alone.
    int k = 0;
    try {
        for (std::int32_t detail : kOffsetDetailTypes) {
            const std::string text = rel.FindKey({state_.DataSetNumber, itModel, model, 0, detail})
                                         ? rel.FieldByName("name").AsString()
                                         : std::string();
            try {
                AddTargetOffsets(GainTargets[side], text, k);
            } catch (const TargetDataError& e) {
                throw TargetDataError("tsitemrelation_: target offsets of model " +
                                      std::to_string(model) + ": " + e.what());
            }
        }
    } catch (...) {
        // The table is shared through the data module, so its index order is put back on the
        // failing path as well as on the normal one.
        rel.SetIndexFieldNames(index);
        throw;
    }
    rel.SetIndexFieldNames(index);
}

void SessionTargets::LoadGainLimits(int side) {
    Tdm* dm = Tdm::Instance();
    if (!dm || side < 0 || side >= kSides)
        return;
    if (!dm->tad_info_.Active())
        dm->OpenDataSet(dm->tad_info_);
    const auto load = [&](const char* tag, LimitRow& values) {
        const std::string text = dm->ProductInfoValue(side, tag);
        if (text.empty())
            return;
        try {
            // Interpolation runs only when a field held "---". The values are parsed straight into
            // the side's limits, without a temporary row.
            if (ParseLimitText(text, values))
                InterpolateGaps(values.data(), kLimitChannels - 1);
        } catch (const TargetDataError& e) {
            throw TargetDataError(std::string("tad_info_: ") + tag + " of circuit " +
                                  std::to_string(state_.Record.Selection[side][selCircuit]) + ": " +
                                  e.what());
        }
    };
    // If this text fails to convert, the exception leaves before the gain limits are touched.
    load("outputlimit", OutputLimits[side]);
    load("gainlimit", GainLimits[side]);
}

void SessionTargets::ApplyTargetLimits(int side) {
    if (side < 0 || side >= kSides)
        return;
    // Below kind 1 the side is predicted first and its parameters prepared after that;
    // LimitPrediction is not called on this path.
    if (state_.DeviceKind[side] < 1) {
        if (PredictFitting)
            PredictFitting(side);
        if (PrepareSideParameters)
            PrepareSideParameters(side);
        return;
    }
    // The cap comes before the callback, so the prediction it finds in Predictions is already
    // limited.
    LimitPrediction(Predictions[side], OutputLimits[side], GainLimits[side]);
    if (PredictionToParameters)
        PredictionToParameters(side);
}

void SessionTargets::ConstrainTargets(int side, int channel) {
    // Channel 0 has no limits.
    if (side < 0 || side >= kSides || channel < 1 || channel >= kPredictionChannels)
        return;
    ConstrainPredictionChannel(Predictions[side], channel, OutputLimits[side][channel],
                               GainLimits[side][channel]);
}

bool SessionTargets::MayRaiseMaxOutput(int side, int channel) const {
    if (side < 0 || side >= kSides || channel < 1 || channel >= kPredictionChannels)
        return false;
    return Predictions[side][prMaxOutput][channel] <
           static_cast<float>(OutputLimits[side][channel]);
}

} // namespace corvane
