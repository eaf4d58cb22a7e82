// The drawing aids of the audiogram, range and response charts: the frequency-axis labels,
// range curves, a side's audiogram with the range of its device, and the shades and point
// markers that the screens draw over their charts.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <string_view>

#include "charts.h"

namespace corvane {

// The eleven labelled points (position, 150) in white of a frequency-axis series; the chart's
// horizontal axis takes their labels.
void AddFrequencyLabels(charts::Chart& chart, charts::Series& series);
// The eleven points of a range string in the colour; nothing for a string that is not eleven
// fields.
void PlotRangeCurve(std::string_view range, charts::Series& series, const QColor& colour);
// The side's air thresholds of the session record into the right or the left series, and the
// range of the side's device into the minimum and the maximum series.
void PlotSideAudiogram(int side, charts::Series& right, charts::Series& left,
                       charts::Series& maximum, charts::Series& minimum);
// The area between two series (A in order, B reversed) in palette colour 4, measured on the
// top and left axes.
void ShadeBetweenSeries(charts::Chart& chart, const charts::Series& a, const charts::Series& b);
void ShadeBand(charts::Chart& chart, const charts::Series& a, const charts::Series& b, bool active,
               bool highlight);
void ShadeTargetZone(charts::Chart& chart);
void DrawPointMarkers(charts::Chart& chart, charts::Series& series);

// Shade colours (Windows colour values).
constexpr std::int32_t kBandActiveColour = 16767468;
constexpr std::int32_t kBandHighlightColour = 16759260;
constexpr std::int32_t kTargetZoneColour = 14680031;

} // namespace corvane
