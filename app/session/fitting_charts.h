// The fitting window's charts: each side's response and input-output curves from its
// product's graphs, the crossover lines and band hit test of the response charts, and the
// polar plot of the directional microphone.
//
// The top panels own the series; the fitting window registers them per chart slot
// (slot = side + 2 x view; view 0 binaural, 1 monaural) in FitCharts().ChartTargets, and the
// routines here draw into the slot's series. GUI thread only.
#pragma once

#include <QColor>
#include <QPaintDevice>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "charts.h"
#include "com/unknown.h"
#include "state.h"

struct IGraph;
struct IProduct2;

namespace corvane {

class DeviceSession;
class QuentaTargetScreen;
class TFitTopPanel;

constexpr int kChartSlots = 4;
constexpr int kResponseSeries = 3;
constexpr int kIoSeries = 4;
constexpr int kCrossoverSeries = 3;
constexpr int kChartBands = 12;
// Every response curve: 125 to 8000 Hz in 25-Hz steps.
constexpr int kResponseFirstHz = 125;
constexpr int kResponseLastHz = 8000;
constexpr int kResponseStepHz = 25;
constexpr int kResponsePoints = (kResponseLastHz - kResponseFirstHz) / kResponseStepHz + 1;
// Every input-output curve: 30 to 110 dB input in 1-dB steps.
constexpr int kIoFirstLevel = 30;
constexpr int kIoLastLevel = 110;
constexpr int kPolarAngles = 72;

inline int ChartSlotIndex(int view, int side) {
    return side + 2 * view;
}

// The series of one chart slot; an entry may be empty.
struct ChartSlot {
    std::array<charts::Series*, kResponseSeries> Response{};
    std::array<charts::Series*, kIoSeries> InputOutput{};
    charts::Chart* RespChart = nullptr;
    std::array<charts::Series*, kCrossoverSeries> Crossover{};
    // The panel the series belong to; its active page decides what a binaural slot draws.
    QPointer<TFitTopPanel> Panel;

    // A side with fewer than three crossover handles keeps only the first line.
    void DropExtraCrossovers() { Crossover[1] = Crossover[2] = nullptr; }
};

// The chart state the fitting window, the top panels and the device screens share.
struct FittingCharts {
    std::array<ChartSlot, kChartSlots> ChartTargets{};
    // Set by the device screens: -1 no crossover handle, 0 one, 1 or more three.
    std::array<std::int32_t, kSides> CrossoverHandleLevel{-1, -1};
    // The position in the product's parameters of the first crossover frequency.
    std::array<std::int32_t, kSides> CrossoverFirstParam{};
    std::array<std::uint8_t, kSides> ChartBandDragEnabled{};
    // What the last press on a response chart picked; read by the screens' nudges.
    std::array<std::uint8_t, kCrossoverSeries> ChartCrossoverSelected{};
    std::array<std::uint8_t, kChartBands> ChartBandSelected{};
    // Set by chart drags, cleared by the fitting window's cursor timer.
    std::uint8_t CursorHold = 0;

    // Unregisters every series of the slots (before their panels go).
    void ClearSlots() { ChartTargets = {}; }
    void ClearSelections() {
        ChartCrossoverSelected.fill(0);
        ChartBandSelected.fill(0);
    }
};

// The one instance.
FittingCharts& FitCharts();

// Colours of the four input-output curves, by key frequency.
const std::array<QColor, kIoSeries>& IoCurveColours();
// The band edges (Hz) of the response-chart hit test for a circuit; empty for circuits
// without bands.
const std::vector<int>& ChartBandEdges(int circuit);

// The first graph of a product ("Graphs" item 0), or null.
ComPtr<IGraph> FirstGraph(IProduct2* product);
// The graph of that name, or null.
ComPtr<IGraph> GraphNamed(IProduct2* product, const std::string& name);

// Clears and redraws the side's response and input-output curves and crossover lines in chart
// slot (view, side).
void DrawResponseCharts(DeviceSession& session, int view, int side);
// One response curve: gain (or output - 50 with showOutput) at the input level, 316 points
// from 125 to 8000 Hz at their octave positions, added to the series.
void DrawResponseCurve(DeviceSession& session, int side, charts::Series& series,
                       const QColor& colour, bool showOutput, double inputLevel);
// One input-output curve at the frequency: output over input 30 to 110 dB.
void DrawIOCurve(DeviceSession& session, int side, charts::Series& series, const QColor& colour,
                 double frequency);

// Where the last chart drag started.
struct ChartDragStart {
    int LastX = 0;
    int LastY = 0;
};
// A left-button press at (x, y) on the side's response chart: picks a crossover line (within
// 5 pixels) or an equaliser band and sets the selection flags and the chart's cursor.
void ChartMouseDown(DeviceSession& session, int view, int side, int x, int y, charts::Chart& chart,
                    ChartDragStart& start);
// The pixel column of a chart x value, rounded.
int ChartPixelX(const charts::Chart& chart, double x);

// The polar response of the side's directional microphone, drawn over the whole device.
void DrawPolarPlot(DeviceSession& session, int side, QPaintDevice& box, const QColor& background,
                   const QColor& sideColour);
// The 72 radii (0 centre .. 1 rim) the plot draws from raw graph values: normalised to the
// value at 0 degrees, 25 dB from centre to rim, values of zero or below at the centre.
std::array<double, kPolarAngles> PolarRadii(std::array<double, kPolarAngles> raw);

// Replaces the series point at x by (x, y).
void MoveChartPoint(charts::Series& series, double x, double y);
// Copies every point of source into destination and ticks the in-situ boxes (channels 3 to 8)
// of the copied points on the side's Quenta screen of the current view (none: null), while the
// Quenta screens are busy.
void CopySeriesPoints(DeviceSession& session, charts::Series& destination,
                      const charts::Series& source, QuentaTargetScreen* insitu);

} // namespace corvane
