// What the Quenta screens do on a Pelagon side's fitting prediction and device.
#include "quenta_support.h"

#include <algorithm>
#include <cmath>

#include "charts.h"
#include "com/errorinfo.h"
#include "datamodule.h"
#include "device_session.h"
#include "sdk_access.h"

namespace corvane {

namespace {

std::int32_t Whole(double value) {
    return static_cast<std::int32_t>(std::nearbyint(value));
}

bool TargetChannel(int channel) {
    return channel >= kFirstTargetChannel && channel <= kLastTargetChannel;
}

// In-situ points have boxes for channels 3 to 8, the target kinds for 1 to 9. A point outside that
// range can still join or leave the selection series, but Tick then touches no box.
bool BoxChannel(QuentaPointKind kind, int channel) {
    if (kind == qpInsitu)
        return channel >= kFirstInsituChannel && channel <= kLastInsituChannel;
    return TargetChannel(channel);
}

// The channel of a point's x.
int ChannelOf(double x) {
    return static_cast<int>(std::lround(x));
}

// SetTicked runs the box's click handler, which would otherwise change the chart's dots a second
// time, so PointSelecting is up for just that call. It is lowered on the exception path too: left
// set, it would make later clicks on the boxes leave the dots alone.
void Tick(DeviceSession& session, QuentaTargetScreen& screen, QuentaPointKind kind, int channel,
          bool ticked) {
    if (!BoxChannel(kind, channel))
        return;
    bool& selecting = session.QuentaScreens.PointSelecting;
    selecting = true;
    try {
        screen.SetTicked(kind, channel, ticked);
    } catch (...) {
        selecting = false;
        throw;
    }
    selecting = false;
}

// One channel's targets as the step rules see them.
struct ChannelTargets {
    std::int32_t mo = 0;
    std::int32_t cf = 0;
    std::int32_t mg = 0;
    std::int32_t outputLimit = 0;
    std::int32_t gainLimit = 0;
};

// The current values come from the screen's integer fields, not from the prediction, so a step
// works on whole dB.
ChannelTargets Read(DeviceSession& session, const QuentaTargetScreen& screen, int side,
                    int channel) {
    const SessionTargets& t = session.Targets();
    return {screen.Field(qpMaxOutput, channel), screen.Field(qpComfort, channel),
            screen.Field(qpMaxGain, channel), t.OutputLimits.at(side)[channel],
            t.GainLimits.at(side)[channel]};
}

// Writes one target into the screen, the prediction and both chart series.
void Store(DeviceSession& session, QuentaTargetScreen& screen, int side, int channel,
           QuentaPointKind kind, std::int32_t value, charts::Series& dots, charts::Series& line) {
    // Indexed by QuentaPointKind. The in-situ kind has no prediction row, hence the -1: Store may
    // only be called with kinds 1 to 3.
    static constexpr int kRowOfKind[] = {-1, prMaxOutput, prComfort, prMaxGain};
    screen.Edit();
    screen.SetField(kind, channel, value);
    session.Targets().Predictions.at(side)[kRowOfKind[kind]][channel] = static_cast<float>(value);
    SetTargetPointPair(line, dots, channel, false, value);
}

// Runs once after the channel loop, so a drag over nine ticked channels sends one complete set of
// targets. A drag that was refused on every ticked channel sends nothing.
void AfterSteps(DeviceSession& session, int side, bool changed) {
    if (!changed)
        return;
    TargetsToQuentaModule(session, side);
    session.Prediction().PredictionToParameters(side);
}

} // namespace

// Fields has rows for kinds 1 to 3 only. For the in-situ kind the unsigned subtraction wraps to a
// huge index and at() throws std::out_of_range.
std::int32_t PlainQuentaTargets::Field(QuentaPointKind kind, int channel) const {
    return Fields.at(static_cast<std::size_t>(kind) - 1).at(static_cast<std::size_t>(channel));
}

void PlainQuentaTargets::SetField(QuentaPointKind kind, int channel, std::int32_t value) {
    Fields.at(static_cast<std::size_t>(kind) - 1).at(static_cast<std::size_t>(channel)) = value;
}

bool PlainQuentaTargets::Ticked(QuentaPointKind kind, int channel) const {
    return Ticks.at(static_cast<std::size_t>(kind)).at(static_cast<std::size_t>(channel));
}

void PlainQuentaTargets::SetTicked(QuentaPointKind kind, int channel, bool ticked) {
    Ticks.at(static_cast<std::size_t>(kind)).at(static_cast<std::size_t>(channel)) = ticked;
}

// Maximum output is cut to its limit first, because comfort is then measured against the cut
// value. The floats are references into the session's prediction, so the cuts are stored there,
// unrounded. With an output limit of 110, a maximum output of 112.4 becomes 110, and a comfort
// closer to it than kComfortMargin drops to 110 - kComfortMargin.
void PredictionToTargetFields(DeviceSession& session, QuentaTargetScreen& screen, int side) {
    SessionTargets& t = session.Targets();
    FittingPrediction& p = t.Predictions.at(side);
    for (int c = kFirstTargetChannel; c <= kLastTargetChannel; ++c) {
        screen.Edit();
        float& mo = p[prMaxOutput][c];
        float& cf = p[prComfort][c];
        float& mg = p[prMaxGain][c];
        mo = std::min(mo, static_cast<float>(t.OutputLimits.at(side)[c]));
        screen.SetField(qpMaxOutput, c, Whole(mo));
        if (mo - cf < kComfortMargin)
            cf = mo - kComfortMargin;
        screen.SetField(qpComfort, c, Whole(cf));
        mg = std::min(mg, static_cast<float>(t.GainLimits.at(side)[c]));
        screen.SetField(qpMaxGain, c, Whole(mg));
    }
}

void SelectTargetPoint(DeviceSession& session, const charts::Series& curve,
                       charts::Series& selection, QuentaTargetScreen& screen, QuentaPointKind kind,
                       int index) {
    if (session.QuentaScreens.Busy || index < 0 || index >= curve.Count())
        return;
    const double x = curve.Points()[static_cast<std::size_t>(index)].X;
    const int at = curve.IndexOfX(x);
    // A channel already selected is left as it is, so a second click on the curve adds no
    // duplicate dot and does not run the box's handler again.
    if (at < 0 || selection.IndexOfX(x) >= 0)
        return;
    selection.Add(x, curve.Points()[static_cast<std::size_t>(at)].Y);
    Tick(session, screen, kind, ChannelOf(x), true);
}

void DeselectTargetPoint(DeviceSession& session, charts::Series& selection,
                         QuentaTargetScreen& screen, QuentaPointKind kind, int index) {
    if (session.QuentaScreens.Busy || index < 0 || index >= selection.Count())
        return;
    const double x = selection.Points()[static_cast<std::size_t>(index)].X;
    const int at = selection.IndexOfX(x);
    if (at < 0)
        return;
    selection.Delete(at);
    Tick(session, screen, kind, ChannelOf(x), false);
}

void SetTargetPointPair(charts::Series& curve, charts::Series& selection, int channel, bool add,
                        double value) {
    if (const int at = selection.IndexOfX(channel); at >= 0)
        selection.SetY(at, value);
    else if (add)
        selection.Add(channel, value);
    if (const int at = curve.IndexOfX(channel); at >= 0)
        curve.SetY(at, value);
}

// Comfort is not moved here, so a step that would break its relation to maximum output is dropped
// for that channel while the other channels go on. With comfort 85, maximum output stops at 100:
// one more step gives 101 - 85 = 16, above kMaxOutputAboveComfort.
bool DragMaxOutputTarget(DeviceSession& session, int side, int step, QuentaTargetScreen& screen,
                         charts::Series& maxOutputDots, charts::Series& maxOutput) {
    bool changed = false;
    for (int c = kFirstTargetChannel; c <= kLastTargetChannel && step != 0; ++c) {
        if (!screen.Ticked(qpMaxOutput, c))
            continue;
        const ChannelTargets v = Read(session, screen, side, c);
        const std::int32_t mo = v.mo + step;
        if (step < 0 && mo - v.cf < kComfortMargin)
            continue;
        // At or above its limit maximum output is never raised.
        if (step > 0 && (v.mo >= v.outputLimit || mo - v.cf > kMaxOutputAboveComfort))
            continue;
        Store(session, screen, side, c, qpMaxOutput, mo, maxOutputDots, maxOutput);
        changed = true;
    }
    AfterSteps(session, side, changed);
    return changed;
}

// Lowering the gain only widens its distance to comfort, so that distance is checked for raising
// alone. With comfort 70 and gain 35, a step of +1 gives 70 - 36 = 34, less than
// kComfortAboveMaxGain, and is refused.
bool DragMaxGainTarget(DeviceSession& session, int side, int step, QuentaTargetScreen& screen,
                       charts::Series& maxGainDots, charts::Series& maxGain) {
    bool changed = false;
    for (int c = kFirstTargetChannel; c <= kLastTargetChannel && step != 0; ++c) {
        if (!screen.Ticked(qpMaxGain, c))
            continue;
        const ChannelTargets v = Read(session, screen, side, c);
        const std::int32_t mg = v.mg + step;
        // No gain is lowered below 0 (a comfort step may have left one there).
        if (step < 0 && v.mg <= 0)
            continue;
        if (step > 0 && (v.cf - mg < kComfortAboveMaxGain || mg > v.gainLimit))
            continue;
        Store(session, screen, side, c, qpMaxGain, mg, maxGainDots, maxGain);
        changed = true;
    }
    AfterSteps(session, side, changed);
    return changed;
}

// Comfort lies between the other two targets and pulls them along instead of stopping at them.
// From maximum output 100, comfort 85 and gain 50, a step of -1 gives 99, 84 and 49, keeping the
// distances of 15 and 35. Raising needs no look at the gain, since that distance only grows.
bool DragComfortTarget(DeviceSession& session, int side, int step, QuentaTargetScreen& screen,
                       charts::Series& maxGainDots, charts::Series& maxGain,
                       charts::Series& comfortDots, charts::Series& comfort,
                       charts::Series& maxOutputDots, charts::Series& maxOutput) {
    bool changed = false;
    for (int c = kFirstTargetChannel; c <= kLastTargetChannel && step != 0; ++c) {
        if (!screen.Ticked(qpComfort, c))
            continue;
        const ChannelTargets v = Read(session, screen, side, c);
        const std::int32_t cf = v.cf + step;
        std::int32_t mo = v.mo;
        std::int32_t mg = v.mg;
        if (step < 0) {
            // Refused before anything moves, so a refused step leaves every curve as it was.
            if (cf - mg < kComfortAboveMaxGain && mg + step < 0)
                continue;
            if (mo - cf > kMaxOutputAboveComfort)
                mo = cf + kMaxOutputAboveComfort;
            if (cf - mg < kComfortAboveMaxGain)
                mg = cf - kComfortAboveMaxGain;
        } else {
            if (v.mo >= v.outputLimit)
                continue;
            // A channel that already keeps the margin does not get here with a step of 1: its
            // maximum output is below the limit, so the limit is at least the old comfort plus 1
            // plus the margin.
            if (v.outputLimit < cf + kComfortMargin) {
                // Comfort stops the margin below the limit, maximum output at the limit.
                const std::int32_t top = v.outputLimit - kComfortMargin;
                if (v.outputLimit != v.mo) {
                    Store(session, screen, side, c, qpMaxOutput, v.outputLimit, maxOutputDots,
                          maxOutput);
                    changed = true;
                }
                if (top != v.cf) {
                    Store(session, screen, side, c, qpComfort, top, comfortDots, comfort);
                    changed = true;
                }
                continue;
            }
            if (mo - cf < kComfortMargin)
                mo = cf + kComfortMargin;
        }
        if (mo != v.mo)
            Store(session, screen, side, c, qpMaxOutput, mo, maxOutputDots, maxOutput);
        if (mg != v.mg)
            Store(session, screen, side, c, qpMaxGain, mg, maxGainDots, maxGain);
        Store(session, screen, side, c, qpComfort, cf, comfortDots, comfort);
        changed = true;
    }
    AfterSteps(session, side, changed);
    return changed;
}

void TargetsToQuentaModule(DeviceSession& session, int side) {
    const ProgramState& state = session.State();
    if (state.DeviceKind.at(side) <= 0)
        return;
    IQuentaModule* module = session.Sdk().QuentaModule(side, state.ActiveMemory.at(side));
    if (!module)
        return;
    std::array<ComPtr<IHearingData>, kPredictionRows> lists;
    // got[r] is paired with lists[r] below, so these calls have to stand in the order of the row
    // numbers.
    const HRESULT got[] = {module->get_MaximumOutputLimits(lists[prMaxOutput].put()),
                           module->get_ComfortTargets(lists[prComfort].put()),
                           module->get_AudibilityTargets(lists[prAudibility].put()),
                           module->get_MaximumGains(lists[prMaxGain].put())};
    const FittingPrediction& p = session.Targets().Predictions.at(side);
    // A list that is missing or an item the module refuses is skipped and the rest still goes out.
    // The caller learns nothing of it.
    for (std::size_t r = 0; r < lists.size(); ++r) {
        if (FAILED(got[r]) || !lists[r]) {
            com::ClearErrorInfo();
            continue;
        }
        for (int c = 0; c < kPredictionChannels; ++c)
            if (FAILED(lists[r]->put_Items(c, Whole(p[r][static_cast<std::size_t>(c)]))))
                com::ClearErrorInfo();
    }
}

void LoadNoiseReductionSettings(Tdm& dm, std::int32_t dataSetNumber,
                                NoiseReductionSettings& settings) {
    dataset::Dataset& items = dm.tsitem_;
    if (!items.Active())
        return;
    constexpr const char* kIndex = "clientidno;lang_code;typeCode;itemcode";
    const std::string index = items.IndexFieldNames();
    // FindKey matches its values with the index fields in order, so this index must be set during
    // the lookups. The previous one is put back at the end, because the table belongs to the data
    // module.
    if (index != kIndex)
        items.SetIndexFieldNames(kIndex);
    const auto value = [&](int item, double& out) {
        // The settings are kept in the rows of language 1 only.
        if (!items.FindKey({dataSetNumber, 1, itSortValue, item}))
            return false;
        out = items.FieldByName("SortView").AsFloat();
        return std::isfinite(out);
    };
    const auto whole = [&](int item, std::uint16_t& out) {
        double v = 0;
        // Checked before the cast, since converting a double outside the target type's range is
        // undefined. A value of 70000 or -1 leaves the setting as it was.
        if (value(item, v) && v >= 0 && v <= 65535)
            out = static_cast<std::uint16_t>(std::nearbyint(v));
    };
    const auto ratio = [&](int item, double& out) {
        double v = 0;
        if (value(item, v))
            out = v;
    };
    whole(1, settings.Attack);
    whole(2, settings.Release);
    // Knee point and ratio alternate: level 0 takes items 3 and 4, level 1 items 5 and 6, level 2
    // items 7 and 8.
    for (int level = 0; level < 3; ++level) {
        whole(3 + 2 * level, settings.KneePoint[static_cast<std::size_t>(level)]);
        ratio(4 + 2 * level, settings.CompRatio[static_cast<std::size_t>(level)]);
    }
    if (index != kIndex)
        items.SetIndexFieldNames(index);
}

void DeviceSession::ApplyQuentaFitting(int side) {
    prediction_->PredictionToParameters(side);
    // The advisor changes the prediction only: the profile made live must carry it.
    TargetsToQuentaModule(*this, side);
    IDevice* device = sdk_->Device(side);
    // A muted side stays muted: with MuteState other than 0 nothing is copied to the live profile
    // or activated, and only the stored profile's module has the new targets.
    if (state_.DeviceKind.at(side) > 0 && MuteState.at(side) == 0 && device) {
        ComPtr<IProfileList> profiles;
        ComPtr<IProfile> stored;
        ComPtr<IProfile> live;
        const bool copied =
            SUCCEEDED(device->get_Profiles(profiles.put())) && profiles &&
            SUCCEEDED(profiles->get_Items(state_.ActiveMemory.at(side), stored.put())) && stored &&
            SUCCEEDED(device->get_LiveProfile(live.put())) && live &&
            SUCCEEDED(stored->AssignTo(live.get()));
        if (copied)
            SetQuentaMute(side, false);
        else
            com::ClearErrorInfo(); // nothing new to play: the device keeps what it plays
    }
    // Pushed whether or not the device took the profile, because the side's parameters have
    // changed in either case.
    PushUndoSnapshot(side);
}

void DeviceSession::SetQuentaMute(int side, bool mute) {
    sdk_->SetQuentaMute(side, mute);
}

} // namespace corvane
