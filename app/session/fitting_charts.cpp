/*
 * Draws a side's response, input-output, crossover and polar curves and works out what a mouse
 * press on the response chart takes hold of. DrawResponseCharts clears the series of a chart slot
 * and refills them, from the session for circuit 4 and from the product's first COM graph for
 * product circuits. The slots, crossover settings and drag flags live in the one FittingCharts
 * object behind FitCharts(), which drawing and mouse handling share. Crossover lines must be drawn
 * before ChartMouseDown can find them, as it reads their positions from the series. Failed COM
 * calls leave out a point, a line or a chart, and no error is raised.
 */
#include "fitting_charts.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "device_session.h"
#include "fit_top_panels.h"
#include "utilities.h"

namespace corvane {

namespace {

const QColor kCrossoverColour(0, 128, 0);
// What a product's first graph is given when it lacks three key input levels.
constexpr double kDefaultKeyLevels[] = {40, 65, 90};
constexpr double kDefaultKeyFrequencies[] = {350, 1200, 2500, 4500};
// The polar plot's frequency when the first graph has no third key frequency.
constexpr double kDefaultPolarFrequency = 2500;
// The plot's radius spans this many dB: 0 dB relative to the front lies on the rim, -25 dB at the
// centre.
constexpr double kPolarSpanDb = 25;

// A null or failing list gives an empty vector, and an item that cannot be read is skipped, so the
// result can be shorter than the list's count.
std::vector<double> Values(IValueList* list) {
    std::vector<double> out;
    LONG n = 0;
    if (!list || FAILED(list->get_Count(&n)))
        return out;
    for (LONG i = 0; i < n; ++i) {
        double v = 0;
        if (SUCCEEDED(list->get_Item(i, &v)))
            out.push_back(v);
    }
    return out;
}

void SetValues(IValueList* list, const double* values, std::size_t n) {
    // Nothing is added unless the clear worked, or the new values would land behind the old ones.
    if (!list || FAILED(list->Clear()))
        return;
    for (std::size_t i = 0; i < n; ++i)
        list->Add(values[i]);
}

std::vector<double> KeyLevels(IGraph* graph) {
    ComPtr<IValueList> list;
    if (FAILED(graph->get_KeyInputLevels(list.put())))
        return {};
    return Values(list.get());
}

std::vector<double> KeyFrequencies(IGraph* graph) {
    ComPtr<IValueList> list;
    if (FAILED(graph->get_KeyFrequencies(list.put())))
        return {};
    return Values(list.get());
}

bool CalcPoint(IGraph* graph, double level, double frequency, double& out) {
    // Preset so that a caller which ignores the result, as the polar plot does, does not start
    // from an undefined number.
    out = 0;
    if (SUCCEEDED(graph->CalcPoint(level, frequency, 0, &out)))
        return true;
    // COM keeps the last error object per thread; clearing it stops a later, unrelated failure
    // from reporting this one's text.
    com::ClearErrorInfo();
    return false;
}

// The pointer is borrowed: the side keeps the reference, so use it only while that side holds its
// product. A side that is neither left nor right gives null before it is used as an index.
IProduct2* SideProduct(DeviceSession& session, int side) {
    if (side != kSideLeft && side != kSideRight)
        return nullptr;
    return session.Side(side).Product.get();
}

// The octave position of a frequency in kHz, as the crossover parameters list them.
double CrossoverPosition(double kHz) {
    // Rounding to whole Hz removes the noise of the multiplication, so 1.2 kHz is placed at
    // exactly 1200 Hz.
    return FreqToOctave(std::nearbyint(kHz * 1000));
}

void DrawCrossoverLines(DeviceSession& session, int side, const ChartSlot& slot) {
    FittingCharts& fc = FitCharts();
    const std::int32_t level = fc.CrossoverHandleLevel[static_cast<std::size_t>(side)];
    IProduct2* product = SideProduct(session, side);
    if (level < 0 || !product || !slot.RespChart)
        return;
    ComPtr<IParameters> params;
    if (FAILED(product->get_IntParameters(params.put())) || !params) {
        com::ClearErrorInfo();
        return;
    }
    const charts::Axis& left = slot.RespChart->GetAxis(charts::AxisId::Left);
    // The level is the index of the last line: 0 draws one line, 1 draws two, and higher levels
    // stop at the series the slot has. Below zero the function has already returned.
    const int last = std::min<int>(level, kCrossoverSeries - 1);
    for (int j = 0; j <= last; ++j) {
        charts::Series* series = slot.Crossover[static_cast<std::size_t>(j)];
        if (!series)
            continue;
        // Emptied before the parameter is read, so a line whose reading fails disappears instead
        // of staying at its old place.
        series->Clear();
        com::Variant key(
            static_cast<std::int32_t>(fc.CrossoverFirstParam[static_cast<std::size_t>(side)] + j));
        ComPtr<IParameter> p;
        LONG value = 0;
        ComPtr<IValueList> list;
        double kHz = 0;
        // A line that cannot be read is left out.
        if (FAILED(params->get_Item(&key, p.put())) || !p || FAILED(p->get_Value(&value)) ||
            FAILED(p->get_List(list.put())) || !list || FAILED(list->get_Item(value, &kHz))) {
            com::ClearErrorInfo();
            continue;
        }
        // Two points with the same x, at the axis's lower and upper end, make a vertical line. It
        // does not follow a later change of the axis range until it is drawn again.
        const double x = CrossoverPosition(kHz);
        series->SetColour(kCrossoverColour);
        series->SetPoints(
            {{x, left.Minimum, kCrossoverColour, {}}, {x, left.Maximum, kCrossoverColour, {}}});
    }
}

// The Qel model's curves: gain at the three levels, and the input-output curves while they
// are shown.
void DrawQelCharts(DeviceSession& session, int view, int side, const ChartSlot& slot, bool drawIo) {
    // Must come before the SonnikResponse calls below, which fetch the curves one input level at a
    // time.
    session.DrawSonnikResponses(side);
    for (int j = 0; j < kResponseSeries; ++j) {
        charts::Series* series = slot.Response[static_cast<std::size_t>(j)];
        if (!series)
            continue;
        std::vector<charts::SeriesPoint> points;
        for (const auto& [x, y] :
             session.SonnikResponse(side, static_cast<int>(kDefaultKeyLevels[j])))
            points.push_back({x, y, {}, {}});
        series->SetPoints(std::move(points));
    }
    // Only view 0 can leave the input-output curves out; view 1 draws them whichever page the
    // other panel shows.
    if (!drawIo && view == 0)
        return;
    const auto curves = session.SonnikInputOutput(side);
    for (int q = 0; q < kIoSeries; ++q) {
        charts::Series* series = slot.InputOutput[static_cast<std::size_t>(q)];
        if (!series)
            continue;
        const QColor colour = IoCurveColours()[static_cast<std::size_t>(q)];
        series->SetColour(colour);
        std::vector<charts::SeriesPoint> points;
        for (const auto& [x, y] : curves[static_cast<std::size_t>(q)])
            points.push_back({x, y, colour, {}});
        series->SetPoints(std::move(points));
    }
}

} // namespace

// One instance for the whole program, created on first use. Callers get a reference, so a change
// made by one is seen by the others.
FittingCharts& FitCharts() {
    static FittingCharts charts;
    return charts;
}

const std::array<QColor, kIoSeries>& IoCurveColours() {
    static const std::array<QColor, kIoSeries> colours{QColor(128, 0, 255), QColor(0, 128, 128),
                                                       QColor(0, 255, 0), QColor(0, 0, 128)};
    return colours;
}

// Neighbouring values bound a band, so 13 edges make 12 bands and 9 edges make 8. A circuit
// without bands gets an empty list, on which BandHitTest finds nothing. The lists are static, so
// the references stay valid.
const std::vector<int>& ChartBandEdges(int circuit) {
    static const std::vector<int> orsena{100,  250,  750,  1250, 1750, 2250, 2750,
                                         3250, 3750, 4500, 5500, 6500, 8000};
    static const std::vector<int> qel{100,  375,  750,  1250, 1750, 2250, 2750,
                                      3250, 3750, 4500, 5500, 6500, 8000};
    static const std::vector<int> eight{100, 250, 750, 1250, 1750, 3000, 5000, 7000, 9000};
    static const std::vector<int> none;
    if (circuit == 1 || circuit == 2)
        return orsena;
    if (circuit == 4)
        return qel;
    if (circuit >= 9 && circuit <= 22)
        return eight;
    return none;
}

// Whatever goes wrong, a null product included, the caller gets an empty pointer and has just that
// to test for.
ComPtr<IGraph> FirstGraph(IProduct2* product) {
    ComPtr<IGraphs> graphs;
    if (!product || FAILED(product->get_Graphs(graphs.put())) || !graphs) {
        com::ClearErrorInfo();
        return {};
    }
    LONG n = 0;
    if (FAILED(graphs->get_Count(&n)) || n < 1)
        return {};
    com::Variant first(std::int32_t{0});
    ComPtr<IGraph> graph;
    if (FAILED(graphs->get_Item(&first, graph.put()))) {
        com::ClearErrorInfo();
        return {};
    }
    return graph;
}

// Walks the graphs until one has exactly this name, case included. A graph that cannot be fetched
// or named is passed over, not treated as the end of the search.
ComPtr<IGraph> GraphNamed(IProduct2* product, const std::string& name) {
    ComPtr<IGraphs> graphs;
    if (!product || FAILED(product->get_Graphs(graphs.put())) || !graphs) {
        com::ClearErrorInfo();
        return {};
    }
    LONG n = 0;
    if (FAILED(graphs->get_Count(&n)))
        return {};
    for (LONG i = 0; i < n; ++i) {
        com::Variant at(static_cast<std::int32_t>(i));
        ComPtr<IGraph> graph;
        com::Bstr title;
        if (SUCCEEDED(graphs->get_Item(&at, graph.put())) && graph &&
            SUCCEEDED(graph->get_Name(title.put())) && title.Utf8() == name)
            return graph;
    }
    // Failures met on the way may have left an error object behind even though the search itself
    // went on.
    com::ClearErrorInfo();
    return {};
}

void DrawResponseCharts(DeviceSession& session, int view, int side) {
    if ((side != kSideLeft && side != kSideRight) || (view != 0 && view != 1))
        return;
    const ChartSlot& slot =
        FitCharts().ChartTargets[static_cast<std::size_t>(ChartSlotIndex(view, side))];
    // Clearing comes before the checks that can return early, so a side without a usable product
    // shows empty charts and not the previous curves. DrawResponseCurve also depends on it,
    // because it appends.
    for (charts::Series* s : slot.Response)
        if (s)
            s->Clear();
    for (charts::Series* s : slot.InputOutput)
        if (s)
            s->Clear();

    // What to draw: the binaural panel's page when it is shown, else everything.
    bool drawIo = true;
    bool drawResponse = true;
    // The page is read from the side's binaural slot whichever view is being drawn. If that panel
    // is gone or hidden, both kinds of curve are drawn.
    const ChartSlot& binaural = FitCharts().ChartTargets[static_cast<std::size_t>(side)];
    if (const TFitTopPanel* panel = binaural.Panel.data();
        panel && panel->Binaural() && panel->isVisible()) {
        drawIo = panel->ShowsInputOutputPage();
        drawResponse = !drawIo;
    }

    const int circuit = session.Circuit(side);
    // This circuit's curves come from the session, so the product's graph is not needed for them.
    if (circuit == 4) {
        DrawQelCharts(session, view, side, slot, drawIo);
        return;
    }
    if (!IsProductCircuit(circuit))
        return;
    const ComPtr<IGraph> graph = FirstGraph(SideProduct(session, side));
    if (!graph)
        return;
    // A failed Prepare does not end the drawing; points that cannot be calculated are left out one
    // by one.
    if (FAILED(graph->Prepare()))
        com::ClearErrorInfo();
    std::vector<double> levels = KeyLevels(graph.get());
    std::vector<double> frequencies = KeyFrequencies(graph.get());
    // Any count but three replaces both lists in the graph itself: with levels 50 and 80 it gets
    // 40, 65, 90 and the four default frequencies. They are then read back, so the curves follow
    // what the graph accepted.
    if (levels.size() != 3) {
        ComPtr<IValueList> list;
        if (SUCCEEDED(graph->get_KeyInputLevels(list.put())))
            SetValues(list.get(), kDefaultKeyLevels, std::size(kDefaultKeyLevels));
        list.reset();
        if (SUCCEEDED(graph->get_KeyFrequencies(list.put())))
            SetValues(list.get(), kDefaultKeyFrequencies, std::size(kDefaultKeyFrequencies));
        com::ClearErrorInfo();
        levels = KeyLevels(graph.get());
        frequencies = KeyFrequencies(graph.get());
    }
    // The double bound covers both mismatches: surplus key frequencies have no series, and with
    // too few the remaining series stay empty.
    if (drawIo)
        for (std::size_t j = 0; j < frequencies.size() && j < kIoSeries; ++j)
            if (charts::Series* s = slot.InputOutput[j])
                DrawIOCurve(session, side, *s, IoCurveColours()[j], frequencies[j]);
    if (drawResponse)
        for (std::size_t j = 0; j < levels.size() && j < kResponseSeries; ++j)
            if (charts::Series* s = slot.Response[j])
                DrawResponseCurve(session, side, *s, s->Colour(), false, levels[j]);
    // Drawn whichever page is shown, since the mouse handling needs the lines' positions.
    DrawCrossoverLines(session, side, slot);
}

// Adds to the points already in the series, so clear it first for a fresh curve. A frequency the
// graph cannot calculate is left out, and the curve joins its neighbours.
void DrawResponseCurve(DeviceSession& session, int side, charts::Series& series,
                       const QColor& colour, bool showOutput, double inputLevel) {
    const ComPtr<IGraph> graph = FirstGraph(SideProduct(session, side));
    if (!graph)
        return;
    std::vector<charts::SeriesPoint> points = series.Points();
    points.reserve(points.size() + kResponsePoints);
    // Gain is output less input: at a 65 dB input an output of 95 is drawn at 30. With showOutput
    // a fixed 50 is taken off instead, which puts the same point at 45.
    const double offset = showOutput ? 50 : inputLevel;
    for (int f = kResponseFirstHz; f <= kResponseLastHz; f += kResponseStepHz) {
        double out = 0;
        if (CalcPoint(graph.get(), inputLevel, f, out))
            points.push_back({FreqToOctave(f), out - offset, colour, {}});
    }
    series.SetPoints(std::move(points));
}

// Unlike DrawResponseCurve this replaces the series' points. Both ends of the level range are
// included, hence the + 1 in the reserve.
void DrawIOCurve(DeviceSession& session, int side, charts::Series& series, const QColor& colour,
                 double frequency) {
    const ComPtr<IGraph> graph = FirstGraph(SideProduct(session, side));
    if (!graph)
        return;
    std::vector<charts::SeriesPoint> points;
    points.reserve(kIoLastLevel - kIoFirstLevel + 1);
    for (int level = kIoFirstLevel; level <= kIoLastLevel; ++level) {
        double out = 0;
        if (CalcPoint(graph.get(), level, frequency, out))
            points.push_back({static_cast<double>(level), out, colour, {}});
    }
    series.SetColour(colour);
    series.SetPoints(std::move(points));
}

int ChartPixelX(const charts::Chart& chart, double x) {
    // Only the x of the mapped point is used, so the 0 given for y has no effect. Lines and band
    // edges both round here, which keeps their pixels comparable with the mouse position.
    return static_cast<int>(std::nearbyint(chart.PixelOf(QPointF(x, 0)).x()));
}

namespace {

void BandHitTest(int circuit, int x, const charts::Chart& chart) {
    FittingCharts& fc = FitCharts();
    const std::vector<int>& edges = ChartBandEdges(circuit);
    // Written as band + 1 < size so that an empty edge list ends the loop at once; size - 1 would
    // wrap round on an unsigned zero.
    for (std::size_t band = 0; band + 1 < edges.size() && band < kChartBands; ++band) {
        const int low = ChartPixelX(chart, FreqToOctave(edges[band]));
        const int high = ChartPixelX(chart, FreqToOctave(edges[band + 1]));
        // The lower edge belongs to the band and the upper one to the next, so a press exactly on
        // a shared edge picks one band, not two.
        const bool holds = x >= low && x < high;
        fc.ChartBandSelected[band] = holds ? 1 : 0;
        if (holds)
            return;
    }
}

int LinePixel(const charts::Series* series, const charts::Chart& chart) {
    // A line that is not drawn is put far to the left of the chart, where no press on it comes
    // within the 5 pixel reach.
    if (!series || series->Count() == 0)
        return -1000;
    return ChartPixelX(chart, series->Points().front().X);
}

} // namespace

// Decides between two kinds of drag. Without crossover handles a press can take hold of a band
// only; with them the lines are tried first and a band is the fallback, if the side allows band
// dragging. The hit is left in the shared flags and the cursor shape shows the direction.
void ChartMouseDown(DeviceSession& session, int view, int side, int x, int y, charts::Chart& chart,
                    ChartDragStart& start) {
    if ((side != kSideLeft && side != kSideRight) || (view != 0 && view != 1))
        return;
    FittingCharts& fc = FitCharts();
    const auto s = static_cast<std::size_t>(side);
    const ChartSlot& slot = fc.ChartTargets[static_cast<std::size_t>(ChartSlotIndex(view, side))];
    const int circuit = session.Circuit(side);
    const std::int32_t level = fc.CrossoverHandleLevel[s];
    if (level < 0) {
        if (!fc.ChartBandDragEnabled[s])
            return;
        chart.setCursor(Qt::SizeVerCursor);
        BandHitTest(circuit, x, chart);
        return;
    }
    // With handles in use, an undrawn first line ends the press here, before a band is tried.
    if (!slot.Crossover[0] || slot.Crossover[0]->Count() == 0)
        return;
    start.LastY = y;
    start.LastX = x;
    std::array<int, kCrossoverSeries> lines{LinePixel(slot.Crossover[0], chart), -1000, -1000};
    if (level >= 1 && slot.Crossover[1] && slot.Crossover[1]->Count() > 0) {
        lines[1] = LinePixel(slot.Crossover[1], chart);
        // The third line needs no test of its own, as LinePixel answers -1000 for a missing or
        // empty series.
        lines[2] = LinePixel(slot.Crossover[2], chart);
    }
    // Lines are tried in order and the first one near enough wins. For a line at pixel 200 a press
    // at 204 takes it, one at 205 does not.
    for (std::size_t j = 0; j < lines.size(); ++j)
        if (std::abs(x - lines[j]) < 5) {
            chart.setCursor(Qt::SizeHorCursor);
            fc.ChartCrossoverSelected[j] = 1;
            return;
        }
    if (!fc.ChartBandDragEnabled[s])
        return;
    chart.setCursor(Qt::SizeVerCursor);
    if (circuit == 1 || circuit == 2 || (circuit >= 9 && circuit <= 22))
        BandHitTest(circuit, x, chart);
}

// Turns raw values into radii from the centre, 0, relative to the front at angle 0, which is
// always 1. Other angles are not capped: a value twice the front's gives about 1.24 and lies
// outside the rim.
std::array<double, kPolarAngles> PolarRadii(std::array<double, kPolarAngles> r) {
    if (r[0] != 0 && std::isfinite(r[0])) {
        // Copied first, because the loop divides r[0] too; dividing by the element itself would
        // divide the rest by 1.
        const double r0 = r[0];
        for (double& v : r)
            v /= r0;
        r[0] = 1;
    } else {
        // Without a usable front value there is nothing to relate to, so the result is a full
        // circle.
        r.fill(1);
    }
    for (int k = 1; k < kPolarAngles; ++k) {
        double& v = r[static_cast<std::size_t>(k)];
        // Zero, below zero or no number at all: the floor, never a maths error.
        if (!(v > 0) || !std::isfinite(v)) {
            v = 0;
            continue;
        }
        // Half the front value is about -6 dB and gives (-6 + 25) / 25 = 0.76. A twentieth is
        // about -26 dB, comes out below zero and is raised to the centre.
        v = (20 * std::log10(v) + kPolarSpanDb) / kPolarSpanDb;
        if (v < 0)
            v = 0;
    }
    return r;
}

namespace {

// Spokes every 15 degrees and rings at fifths of the radius.
void DrawPolarGrid(QPainter& p, int cx, int cy, int radius) {
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(Qt::NoBrush);
    // Each line is a whole diameter, so 12 lines over half a turn make the 24 spokes.
    for (int deg = 0; deg < 180; deg += 15) {
        const double a = deg * std::numbers::pi / 180;
        const double dx = std::cos(a) * radius;
        const double dy = std::sin(a) * radius;
        p.drawLine(QPointF(cx - dx, cy + dy), QPointF(cx + dx, cy - dy));
    }
    for (int i = 0; i <= 5; ++i) {
        const double ri = radius * i / 5.0;
        p.drawEllipse(QPointF(cx, cy), ri, ri);
    }
}

} // namespace

void DrawPolarPlot(DeviceSession& session, int side, QPaintDevice& box, const QColor& background,
                   const QColor& sideColour) {
    QPainter p(&box);
    const int width = box.width();
    const int height = box.height();
    p.fillRect(0, 0, width, height, background);
    const int cx = width / 2;
    const int cy = height / 2;
    // Half the height less a margin: a box 100 high gives a radius of 44. One too small for any
    // radius is left with just its background.
    const int radius = cy - 6;
    if (radius <= 0)
        return;

    // Stays all zero when the product has no such graph, and PolarRadii then makes a full circle
    // of it.
    std::array<double, kPolarAngles> raw{};
    IProduct2* product = SideProduct(session, side);
    const ComPtr<IGraph> polar = GraphNamed(product, "PolarPlot");
    if (polar) {
        if (FAILED(polar->Prepare()))
            com::ClearErrorInfo();
        double frequency = kDefaultPolarFrequency;
        if (const ComPtr<IGraph> first = FirstGraph(product)) {
            const std::vector<double> keys = KeyFrequencies(first.get());
            if (keys.size() > 2)
                frequency = keys[2];
        }
        for (int k = 0; k < kPolarAngles; ++k) {
            const double a = k * 2 * std::numbers::pi / kPolarAngles;
            // This graph takes the angle, in radians, where the others take the input level.
            CalcPoint(polar.get(), a, frequency, raw[static_cast<std::size_t>(k)]);
        }
    }
    const std::array<double, kPolarAngles> r = PolarRadii(raw);
    QPolygon curve;
    for (int k = 0; k < kPolarAngles; ++k) {
        const double a = k * 2 * std::numbers::pi / kPolarAngles;
        const double rk = radius * r[static_cast<std::size_t>(k)];
        // The sine is subtracted because y grows downwards on the paint device; angles thus run
        // anticlockwise from the right, as in DrawPolarGrid.
        curve << QPoint(static_cast<int>(std::nearbyint(cx + std::cos(a) * rk)),
                        static_cast<int>(std::nearbyint(cy - std::sin(a) * rk)));
    }
    // The outline is drawn again over the grid: in an opaque colour, which it then covers
    // pixel for pixel, the curve is filled without it the first time.
    p.setPen(sideColour.alpha() == 255 ? QPen(Qt::NoPen) : QPen(sideColour, 3));
    p.setBrush(sideColour);
    p.drawPolygon(curve);
    // The grid is drawn once per size into a layer of its own and laid over the curve: its
    // lines are opaque and not antialiased, so the layer's pixels replace those below exactly
    // as drawing them would. Only where laying it on is a plain copy of those pixels: a raster
    // image of the chart formats, at a device pixel ratio of 1.
    const QImage::Format format = box.devType() == QInternal::Image
                                      ? static_cast<const QImage&>(box).format()
                                      : QImage::Format_Invalid;
    if ((format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) &&
        box.devicePixelRatioF() == 1) {
        // Kept between calls and shared by both sides. The size is enough as its key, since centre
        // and radius follow from width and height alone; a change to the grid that depends on
        // anything else needs a wider key.
        static QImage grid;
        if (grid.size() != QSize(width, height)) {
            grid = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
            grid.fill(Qt::transparent);
            QPainter layer(&grid);
            DrawPolarGrid(layer, cx, cy, radius);
        }
        p.drawImage(0, 0, grid);
    } else {
        DrawPolarGrid(p, cx, cy, radius);
    }
    p.setPen(QPen(sideColour, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(curve);
}

void MoveChartPoint(charts::Series& series, double x, double y) {
    // The x must match a point already there; otherwise nothing changes, so a move cannot add a
    // point. The new point gets only x and y, not the old one's colour or label.
    const int at = series.IndexOfX(x);
    if (at < 0)
        return;
    series.Delete(at);
    series.Add(x, y);
}

void CopySeriesPoints(DeviceSession& session, charts::Series& destination,
                      const charts::Series& source, QuentaTargetScreen* insitu) {
    bool& busy = session.QuentaScreens.Busy;
    // The earlier value is put back at the end rather than false, so a copy made while the screens
    // are already busy does not end that state too soon.
    const bool wasBusy = busy;
    busy = true;
    // Copied first: the destination may be the source.
    const std::vector<charts::SeriesPoint> points = source.Points();
    destination.Clear();
    for (const charts::SeriesPoint& pt : points) {
        // In these series x is a channel number held as a double; rounding makes 3.9999 channel 4,
        // where a plain cast would give 3.
        const int channel = static_cast<int>(std::nearbyint(pt.X));
        if (insitu && channel >= kFirstInsituChannel && channel <= kLastInsituChannel)
            insitu->SetTicked(qpInsitu, channel, true);
        destination.Add(pt.X, pt.Y, pt.Colour, pt.Label);
    }
    busy = wasBusy;
}

} // namespace corvane
