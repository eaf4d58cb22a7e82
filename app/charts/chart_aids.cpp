/*
 * Fills the chart objects that the audiogram screens show: label points, threshold curves, device
 * range curves and filled areas. The curve functions append points to a series, while the shade
 * functions hand the chart a polygon that refers to the series by pointer, so it follows later
 * changes of their points. Thresholds and the device choice come from the shared program state,
 * and the range strings from the data module's range table.
 */
#include "chart_aids.h"

#include <array>

#include "datamodule.h"
#include "state.h"
#include "utilities.h"

namespace corvane {

namespace {

QColor PaletteColour(int index) {
    return charts::FromBgr(Program().Palette.at(static_cast<std::size_t>(index)));
}

} // namespace

// The series draws nothing itself, as its line and symbol are off; its points only carry the
// labels.
void AddFrequencyLabels(charts::Chart& chart, charts::Series& series) {
    series.Clear();
    series.SetLineVisible(false);
    series.SetSymbol(charts::Symbol::None);
    std::vector<charts::AxisLabel> labels;
    for (int k = 0; k < kAudiogramFrequencies; ++k) {
        const QString label = QString::fromStdString(FrequencyLabel(k));
        series.Add(FreqIndexToOctave(k), 150, Qt::white, label);
        labels.push_back({FreqIndexToOctave(k), label});
    }
    // This call rewrites the labels of both horizontal axes, so it has to come before the
    // assignment below.
    chart.SetOctaveFrequencyAxis();
    for (charts::AxisId id : {charts::AxisId::Bottom, charts::AxisId::Top})
        chart.GetAxis(id).Labels = labels;
    // Writing to an axis through its reference asks for no repaint, so it is asked for here.
    chart.update();
}

// Points are appended without clearing, so the caller empties the series first. A string that does
// not parse leaves even the colour as it was.
void PlotRangeCurve(std::string_view range, charts::Series& series, const QColor& colour) {
    std::array<std::int32_t, kAudiogramFrequencies> values{};
    if (!ParseRangeString(range, values))
        return;
    series.SetColour(colour);
    for (int k = 0; k < kAudiogramFrequencies; ++k)
        series.Add(FreqIndexToOctave(k), values[static_cast<std::size_t>(k)], colour);
}

void PlotSideAudiogram(int side, charts::Series& right, charts::Series& left,
                       charts::Series& maximum, charts::Series& minimum) {
    // Clearing comes before the first return, so an unknown side or a missing range leaves no
    // curves of the previous one.
    for (charts::Series* s : {&right, &left, &maximum, &minimum})
        s->Clear();
    if (side != kSideLeft && side != kSideRight)
        return;
    ProgramState& state = Program();
    charts::Series& into = side == kSideRight ? right : left;
    const auto& air = state.Record.Thresholds[static_cast<std::size_t>(side)][kindAir];
    for (int k = 0; k < kAudiogramFrequencies; ++k)
        if (air[static_cast<std::size_t>(k)] >= -19)
            into.Add(FreqIndexToOctave(k), air[static_cast<std::size_t>(k)]);
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return;
    const SideSelection& choice = state.Record.Selection[static_cast<std::size_t>(side)];
    dataset::Dataset& ranges = dm->tsrange_;
    if (!ranges.Active())
        return;
    // The key values below must stand in the order of these index fields.
    ranges.SetIndexFieldNames("clientidno;modcode;techcode;circode");
    if (!ranges.FindKey({state.DataSetNumber, static_cast<std::int32_t>(choice[selModel]),
                         static_cast<std::int32_t>(choice[selTechnology]),
                         static_cast<std::int32_t>(choice[selCircuit])}))
        return;
    const QColor colour = PaletteColour(4);
    const std::string low = ranges.FieldByName("Minimum").AsString();
    const std::string high = ranges.FieldByName("Maximum").AsString();
    if (!low.empty())
        PlotRangeCurve(low, minimum, colour);
    if (!high.empty())
        PlotRangeCurve(high, maximum, colour);
}

void ShadeBetweenSeries(charts::Chart& chart, const charts::Series& a, const charts::Series& b) {
    charts::Shade shade;
    shade.Key = "between:" + a.Name() + "|" + b.Name();
    // Reversing the second series closes the outline: a1 to an, then bn back to b1.
    shade.Parts = {{&a, false, {}}, {&b, true, {}}};
    shade.Colour = PaletteColour(4);
    shade.Horizontal = charts::AxisId::Top;
    shade.Vertical = charts::AxisId::Left;
    chart.AddShade(std::move(shade));
}

void ShadeBand(charts::Chart& chart, const charts::Series& a, const charts::Series& b, bool active,
               bool highlight) {
    const QColor first = active ? charts::FromBgr(kBandActiveColour) : QColor(Qt::white);
    // With active off and highlight on, the band is white, which tints nothing, and the area
    // beneath gets the highlight colour.
    const QColor second = highlight ? charts::FromBgr(kBandHighlightColour) : first;
    const QString key = a.Name() + "|" + b.Name();
    charts::Shade band;
    band.Key = "band:" + key;
    band.Parts = {{&a, false, {}}, {&b, true, {}}};
    band.Colour = first;
    chart.AddShade(std::move(band));
    charts::Shade below;
    below.Key = "bandbelow:" + key;
    below.Parts = {{&b, false, {}}, {nullptr, false, {9, -5}}, {nullptr, false, {1, -5}}};
    below.Colour = second;
    chart.AddShade(std::move(below));
}

void ShadeTargetZone(charts::Chart& chart) {
    charts::Shade zone;
    // The fixed key makes a repeated call replace the zone instead of adding another.
    zone.Key = "targetzone";
    zone.Parts = {{nullptr, false, {3, 120}},
                  {nullptr, false, {8, 120}},
                  {nullptr, false, {8, 50}},
                  {nullptr, false, {3, 50}}};
    zone.Colour = charts::FromBgr(kTargetZoneColour);
    chart.AddShade(std::move(zone));
}

void DrawPointMarkers(charts::Chart&, charts::Series& series) {
    series.SetSymbol(charts::Symbol::NestedDiamonds, 6);
}

} // namespace corvane
