// What the Quenta screens do on a Pelagon side's fitting prediction: the targets within the
// circuit's limits in the screen's fields, the selection of chart points, the three step rules,
// the targets sent to the Quenta module of the active profile, and the screens' noise-reduction
// settings. The screen itself is reached through QuentaTargetScreen.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>

class QComboBox;

namespace charts {
class Series;
}
namespace dataset {
class Dataset;
}

namespace corvane {

class DeviceSession;
class Tdm;

// The kinds of chart point; a point's x is its channel.
enum QuentaPointKind : int { qpInsitu = 0, qpMaxOutput = 1, qpComfort = 2, qpMaxGain = 3 };

constexpr int kFirstTargetChannel = 1;
constexpr int kLastTargetChannel = 9;
constexpr int kFirstInsituChannel = 3;
constexpr int kLastInsituChannel = 8;
// The relations between a channel's targets, in dB.
constexpr std::int32_t kMaxOutputAboveComfort = 15;
constexpr std::int32_t kComfortAboveMaxGain = 35;

// The noise-reduction settings of the Quenta screens; index i of the level arrays is level i+1.
struct NoiseReductionSettings {
    std::uint16_t Attack = 200;
    std::uint16_t Release = 20;
    std::array<std::uint16_t, 3> KneePoint{45, 45, 50};
    std::array<double, 3> CompRatio{0.8, 0.7, 0.7};
};

// The Quenta screens' shared state that the routines here use.
struct QuentaScreenState {
    // While set, the point routines do nothing.
    bool Busy = false;
    // Set while a point routine ticks or unticks a box: the box's click handler then leaves
    // the chart's dots alone.
    bool PointSelecting = false;
    NoiseReductionSettings NoiseReduction;
};

// One Quenta screen as the routines here see it: the record of its dataset with the integer
// fields "mo1"-"mo9", "ct1"-"ct9", "mg1"-"mg9" (kinds 1-3), and its tick boxes, one per
// channel 1-9 for kinds 1-3 and one per channel 3-8 for the in-situ kind.
class QuentaTargetScreen {
public:
    virtual ~QuentaTargetScreen() = default;
    // Puts the record in edit mode (it stays so).
    virtual void Edit() = 0;
    virtual std::int32_t Field(QuentaPointKind kind, int channel) const = 0;
    virtual void SetField(QuentaPointKind kind, int channel, std::int32_t value) = 0;
    virtual bool Ticked(QuentaPointKind kind, int channel) const = 0;
    // Runs the box's click handler, as a tick on the screen does.
    virtual void SetTicked(QuentaPointKind kind, int channel, bool ticked) = 0;
};

// What the fitting window and the advisor call on a Quenta screen (binaural or monaural).
class QuentaScreen : public QuentaTargetScreen {
public:
    // Sets the screen up for a side.
    virtual void InitSide(int side) = 0;
    // Reloads one page's chart and controls from the shared arrays: 0 in-situ, 1 targets;
    // any other value does nothing.
    virtual void LoadValues(int page) = 0;
    // The screen's autofit (the fitting window's autofit of a Quenta side).
    virtual void Autofit() = 0;
    // The memory buttons by the side's highest memory (binaural screen).
    virtual void ShowMemoryButtons() {}
    // The page control's active page index.
    virtual int ShownPage() const = 0;
    virtual bool Visible() const = 0;
    // The screen's "autofit to" lookup and its item cursor (null when it offers none).
    virtual QComboBox* AutofitToLookup() const = 0;
    virtual dataset::Dataset* AutofitToItems() const = 0;
};

// A screen held in memory: the fields and boxes as plain values.
class PlainQuentaTargets : public QuentaTargetScreen {
public:
    void Edit() override { Editing = true; }
    std::int32_t Field(QuentaPointKind kind, int channel) const override;
    void SetField(QuentaPointKind kind, int channel, std::int32_t value) override;
    bool Ticked(QuentaPointKind kind, int channel) const override;
    void SetTicked(QuentaPointKind kind, int channel, bool ticked) override;

    bool Editing = false;
    // [kind - 1][channel]; channel 0 unused.
    std::array<std::array<std::int32_t, 10>, 3> Fields{};
    // [kind][channel].
    std::array<std::array<bool, 10>, 4> Ticks{};
};

// Channels 1-9 of the side's prediction within its output and gain limits (comfort at least
// the margin below maximum output), stored back and written to the screen's fields rounded.
void PredictionToTargetFields(DeviceSession& session, QuentaTargetScreen& screen, int side);

// A click on point `index` of a curve: its channel joins the selection series (at the curve's
// value) and its box is ticked. Nothing while the screens are busy.
void SelectTargetPoint(DeviceSession& session, const charts::Series& curve,
                       charts::Series& selection, QuentaTargetScreen& screen, QuentaPointKind kind,
                       int index);
// A click on point `index` of a selection series: the dot goes and its box is unticked.
void DeselectTargetPoint(DeviceSession& session, charts::Series& selection,
                         QuentaTargetScreen& screen, QuentaPointKind kind, int index);
// The channel's point at value in both series; add: a missing selection point is added.
void SetTargetPointPair(charts::Series& curve, charts::Series& selection, int channel, bool add,
                        double value);

// The steps of the ticked channels by step (+1 or -1 dB) within the limits and relations; when
// any value changed the targets go to the Quenta module and into the parameter array. True
// when a value changed.
bool DragMaxOutputTarget(DeviceSession& session, int side, int step, QuentaTargetScreen& screen,
                         charts::Series& maxOutputDots, charts::Series& maxOutput);
bool DragComfortTarget(DeviceSession& session, int side, int step, QuentaTargetScreen& screen,
                       charts::Series& maxGainDots, charts::Series& maxGain,
                       charts::Series& comfortDots, charts::Series& comfort,
                       charts::Series& maxOutputDots, charts::Series& maxOutput);
bool DragMaxGainTarget(DeviceSession& session, int side, int step, QuentaTargetScreen& screen,
                       charts::Series& maxGainDots, charts::Series& maxGain);

// The four target rows of the side's prediction, channels 0-9 rounded, into the Quenta module
// of its active memory's profile. Nothing without a device.
void TargetsToQuentaModule(DeviceSession& session, int side);

// The settings of item type 33, items 1-8, of the reference tables; a missing row or a value
// out of range keeps what the settings had.
void LoadNoiseReductionSettings(Tdm& dm, std::int32_t dataSetNumber,
                                NoiseReductionSettings& settings);

} // namespace corvane
