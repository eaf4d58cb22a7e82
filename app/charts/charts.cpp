/*
 * Draws a chart widget from its series, axes and shades, and turns mouse input into chart values
 * and signals. Painting and image export both go through Draw, which lays down the backdrop, then
 * lines, shades, point symbols and the crosshair. One plot rectangle and one linear mapping serve
 * both drawing and hit testing, so what the pointer finds is where it was drawn. Draw keeps the
 * backdrop, the mapped lines and the strip images in members between calls. A press on a draggable
 * point records a drag that lasts until the left button is released or the points of that series
 * are replaced or removed.
 */
#include "charts.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utilities.h"

namespace charts {

// Red sits in the lowest byte, then green, then blue; the top byte is ignored. For example
// 16767468 is 0xFFD9EC and gives red 236, green 217, blue 255.
QColor FromBgr(std::int32_t bgr) {
    const auto v = static_cast<std::uint32_t>(bgr);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF));
}

// The inverse of FromBgr for a value whose top byte is zero; the alpha of the colour is dropped.
std::int32_t ToBgr(const QColor& colour) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(colour.red()) |
                                     (static_cast<std::uint32_t>(colour.green()) << 8) |
                                     (static_cast<std::uint32_t>(colour.blue()) << 16));
}

// ---------------------------------------------------------------------------------------------
// Series

void Series::Changed() {
    // The update is only scheduled, so a loop that adds many points normally ends in a single
    // repaint.
    chart_.update();
}

void Series::SetColour(const QColor& colour) {
    colour_ = colour;
    Changed();
}

void Series::SetOutlineColour(const QColor& colour) {
    outline_ = colour;
    Changed();
}

// An outline that was not set is an invalid colour, and the series colour stands in for it. Draw
// falls back differently: there an unset outline takes the fill of the point being drawn.
QColor Series::OutlineColour() const {
    return outline_.isValid() ? outline_ : colour_;
}

void Series::SetLineVisible(bool visible) {
    line_ = visible;
    Changed();
}

void Series::SetLineWidth(int width) {
    // A width of 0 is allowed and means no line, since MapLines skips such a series.
    lineWidth_ = std::max(0, width);
    Changed();
}

void Series::SetLineStyle(Qt::PenStyle style) {
    lineStyle_ = style;
    Changed();
}

void Series::SetSymbol(Symbol symbol, int radius) {
    symbol_ = symbol;
    radius_ = std::max(1, radius);
    Changed();
}

void Series::SetVisible(bool visible) {
    visible_ = visible;
    Changed();
}

void Series::SetAxes(AxisId horizontal, AxisId vertical) {
    haxis_ = horizontal;
    vaxis_ = vertical;
    Changed();
}

void Series::SetDraggable(bool draggable) {
    draggable_ = draggable;
}

// Points stay in the order they are added, without sorting or a check for duplicates, and the line
// joins them in that order. The returned index holds until the points are replaced or an earlier
// one is deleted.
int Series::Add(double x, double y, const QColor& colour, const QString& label) {
    points_.push_back({x, y, colour, label});
    Changed();
    return Count() - 1;
}

void Series::Clear() {
    points_.clear();
    // A drag stores a point index that mouseMoveEvent uses without a range check. It must
    // therefore end whenever the points it counts in are removed or replaced.
    if (chart_.drag_.Of == this)
        chart_.drag_ = {};
    Changed();
}

void Series::SetPoints(std::vector<SeriesPoint> points) {
    points_ = std::move(points);
    if (chart_.drag_.Of == this)
        chart_.drag_ = {};
    Changed();
}

// An index out of range is ignored. A running drag is kept, because the indexes do not move and
// the drag itself changes its point through this method.
void Series::SetY(int index, double y) {
    if (index < 0 || index >= Count())
        return;
    points_[static_cast<std::size_t>(index)].Y = y;
    Changed();
}

void Series::Delete(int index) {
    if (index < 0 || index >= Count())
        return;
    points_.erase(points_.begin() + index);
    // Deleting shifts the later points down by one, so a drag on this series ends even when it
    // held a different point.
    if (chart_.drag_.Of == this)
        chart_.drag_ = {};
    Changed();
}

// Positions are compared with a tolerance because they may be results of floating-point
// arithmetic. The first match wins when several points share a position, and -1 means there is
// none.
int Series::IndexOfX(double x) const {
    for (int k = 0; k < Count(); ++k)
        if (std::fabs(points_[static_cast<std::size_t>(k)].X - x) < 1e-9)
            return k;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Chart

namespace {

constexpr int kEdge = 4;       // between the outermost text and the chart's edge
constexpr int kTick = 4;       // length of a tick
constexpr int kLabelGap = 2;   // between a tick and its label
constexpr int kTitleGap = 3;   // between the labels and the axis title
constexpr int kLabelSpace = 4; // least room between two labels of one axis
constexpr double kPressMargin = 5;
// The width of the strips the lines are drawn in.
constexpr int kStripWidth = 128;

// The format of the raster image a painter draws into, or invalid when it draws elsewhere.
QImage::Format RasterFormat(QPainter& p) {
    // The engine's device is asked instead of the painter's, because for a widget the painter
    // names the widget while the pixels go to its backing store. An inactive painter has no engine
    // and yields the invalid format.
    QPaintEngine* engine = p.paintEngine();
    const QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || engine->type() != QPaintEngine::Raster)
        return QImage::Format_Invalid;
    if (device->devType() == QInternal::Image)
        return static_cast<const QImage*>(device)->format();
    // A raster pixmap holds an image of the system's formats.
    if (device->devType() == QInternal::Pixmap && device->depth() == 32) {
        const auto* pixmap = static_cast<const QPixmap*>(device);
        return pixmap->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                         : QImage::Format_RGB32;
    }
    return QImage::Format_Invalid;
}

bool Horizontal(AxisId id) {
    return id == AxisId::Top || id == AxisId::Bottom;
}

// Labels set by hand take precedence; without them the ticks are the multiples of the increment
// inside the range.
std::vector<AxisLabel> Ticks(const Axis& axis) {
    if (!axis.Labels.empty())
        return axis.Labels;
    std::vector<AxisLabel> ticks;
    // Written as negated comparisons so that a NaN also ends here, along with a zero or negative
    // increment and an empty range, for which the loop below makes no sense.
    if (!(axis.Increment > 0) || !(axis.Maximum > axis.Minimum))
        return ticks;
    // The first multiple at or above the minimum: -10 with an increment of 20 starts at 0, and 10
    // with an increment of 10 starts at 10. The small subtraction keeps a minimum that rounding
    // has pushed just above a multiple from losing its tick.
    const double first = std::ceil(axis.Minimum / axis.Increment - 1e-9) * axis.Increment;
    // The cap of 1000 ticks bounds the work when the increment is tiny compared with the range.
    for (double v = first; v <= axis.Maximum + 1e-9 && ticks.size() < 1000; v += axis.Increment)
        ticks.push_back({v, QString::number(std::fabs(v) < 1e-9 ? 0.0 : v)});
    return ticks;
}

bool InRange(const Axis& axis, double position) {
    return position >= std::min(axis.Minimum, axis.Maximum) - 1e-9 &&
           position <= std::max(axis.Minimum, axis.Maximum) + 1e-9;
}

// Counts the labels in range, including those AxisTexts later drops for lack of room. The margin
// may thus be wider than needed but not too narrow for a label that is drawn.
int WidestLabel(const Axis& axis, const QFontMetrics& fm) {
    int widest = 0;
    for (const AxisLabel& tick : Ticks(axis))
        if (InRange(axis, tick.Position))
            widest = std::max(widest, fm.horizontalAdvance(tick.Text));
    return widest;
}

// Labels at whole positions (the octaves of the frequency axis, every tick of a level axis)
// go first; the others are drawn only where they leave room to those already drawn.
std::vector<std::size_t> LabelOrder(const std::vector<AxisLabel>& ticks) {
    std::vector<std::size_t> order(ticks.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // The sort must be stable so that each group keeps its given order: positions 0, 0.5, 1, 1.5
    // yield the indexes 0, 2, 1, 3.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        auto whole = [&](std::size_t k) {
            const double v = ticks[k].Position;
            return std::fabs(v - std::round(v)) < 1e-9;
        };
        return whole(a) && !whole(b);
    });
    return order;
}

// Changes the painter's pen and brush without putting them back, so the caller saves and restores
// around it. The fill colour matters for the diamond, square and triangle alone; the other shapes
// are drawn with the outline colour.
void DrawSymbol(QPainter& p, Symbol symbol, QPointF c, int r, const QColor& fill,
                const QColor& outline) {
    const double x = c.x();
    const double y = c.y();
    switch (symbol) {
    case Symbol::None:
        return;
    case Symbol::Circle:
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, r, r);
        return;
    case Symbol::Cross:
        p.setPen(QPen(outline, 2));
        p.drawLine(QPointF(x - r, y - r), QPointF(x + r, y + r));
        p.drawLine(QPointF(x - r, y + r), QPointF(x + r, y - r));
        return;
    case Symbol::Diamond: {
        p.setPen(QPen(outline, 1));
        p.setBrush(fill);
        const QPointF d[] = {{x - r, y}, {x, y + r}, {x + r, y}, {x, y - r}};
        p.drawPolygon(d, 4);
        return;
    }
    case Symbol::Square:
        p.setPen(QPen(outline, 1));
        p.setBrush(fill);
        p.drawRect(QRectF(x - r, y - r, 2.0 * r, 2.0 * r));
        return;
    case Symbol::Triangle: {
        p.setPen(QPen(outline, 1));
        p.setBrush(fill);
        const QPointF t[] = {{x, y - r}, {x + r, y + r}, {x - r, y + r}};
        p.drawPolygon(t, 3);
        return;
    }
    // An open bracket with its tip to the right, of a fixed size that does not depend on the
    // radius. BoneRight is its mirror image.
    case Symbol::BoneLeft: {
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::white);
        const QPointF l[] = {{x - 2, y + 4}, {x + 2, y}, {x - 2, y - 4}};
        p.drawPolyline(l, 3);
        return;
    }
    case Symbol::BoneRight: {
        p.setPen(QPen(outline, 2));
        p.setBrush(Qt::white);
        const QPointF l[] = {{x + 2, y + 4}, {x - 2, y}, {x + 2, y - 4}};
        p.drawPolyline(l, 3);
        return;
    }
    case Symbol::NestedDiamonds:
        p.setBrush(Qt::SolidPattern);
        // Rings one pixel apart, drawn with a pen two pixels wide, cover the inside in white, and
        // the last one gets the outline colour. The size is fixed by the loop, not by the radius.
        // Five points are needed because a polyline does not close itself.
        for (int j = 0; j <= 6; ++j) {
            p.setPen(QPen(j < 6 ? QColor(Qt::white) : outline, 2));
            const QPointF d[] = {{x - j, y}, {x, y + j}, {x + j, y}, {x, y - j}, {x - j, y}};
            p.drawPolyline(d, 5);
        }
        return;
    }
}

} // namespace

Chart::Chart(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and neither the hovered
    // signal nor the following crosshair would work.
    setMouseTracking(true);
    // Hidden axes get no ticks, labels or grid, but their ranges still count: a series or shade
    // may be measured on them.
    axes_[static_cast<int>(AxisId::Right)].Visible = false;
    axes_[static_cast<int>(AxisId::Top)].Visible = false;
}

Chart::~Chart() = default;

// The name is the key: asking for an existing one returns that series with its points and style
// untouched.
Series& Chart::AddSeries(const QString& name) {
    if (Series* s = FindSeries(name))
        return *s;
    // Each series lives in its own allocation, so its address stays the same when the list grows.
    // Shade parts, the drag and callers hold plain pointers to it and rely on that.
    series_.push_back(std::unique_ptr<Series>(new Series(*this, name)));
    update();
    return *series_.back();
}

Series* Chart::FindSeries(const QString& name) const {
    for (const auto& s : series_)
        if (s->Name() == name)
            return s.get();
    return nullptr;
}

// The pointers are borrowed, as the chart owns the series; RemoveSeries makes the one it removes
// invalid.
std::vector<Series*> Chart::AllSeries() const {
    std::vector<Series*> all;
    for (const auto& s : series_)
        all.push_back(s.get());
    return all;
}

void Chart::RemoveSeries(const QString& name) {
    Series* s = FindSeries(name);
    if (!s)
        return;
    if (drag_.Of == s)
        drag_ = {};
    // A shade is dropped whole if even one part refers to the series. This and the end of the drag
    // come before the series is destroyed, so that neither is left with a dangling pointer.
    std::erase_if(shades_, [s](const Shade& shade) {
        return std::any_of(shade.Parts.begin(), shade.Parts.end(),
                           [s](const ShadePart& part) { return part.From == s; });
    });
    std::erase_if(series_, [s](const auto& p) { return p.get() == s; });
    update();
}

// Changes made through this reference do not repaint the chart, so the caller asks for an update.
// The cached backdrop needs no such care, since its key compares the axes themselves.
Axis& Chart::GetAxis(AxisId id) {
    return axes_[static_cast<std::size_t>(id)];
}

const Axis& Chart::GetAxis(AxisId id) const {
    return axes_[static_cast<std::size_t>(id)];
}

void Chart::SetAxis(AxisId id, Axis axis) {
    axes_[static_cast<std::size_t>(id)] = std::move(axis);
    update();
}

void Chart::SetOctaveFrequencyAxis(char decimalSeparator) {
    // Both horizontal axes get the same range, so that a shade measured on the top one lines up
    // with curves measured on the bottom one. Titles and visibility are left alone.
    for (AxisId id : {AxisId::Bottom, AxisId::Top}) {
        Axis& axis = GetAxis(id);
        axis.Minimum = -0.5;
        axis.Maximum = 6.5;
        axis.Inverted = false;
        axis.Labels.clear();
        for (int k = 0; k < corvane::kAudiogramFrequencies; ++k)
            axis.Labels.push_back(
                {corvane::FreqIndexToOctave(k),
                 QString::fromStdString(corvane::FrequencyLabel(k, decimalSeparator))});
    }
    update();
}

void Chart::SetLevelAxis(double minimum, double maximum, double increment, AxisId id) {
    Axis& axis = GetAxis(id);
    axis.Minimum = minimum;
    axis.Maximum = maximum;
    axis.Increment = increment;
    // Larger levels lie lower: on an axis from 0 to 100, level 20 is a fifth of the way down from
    // the top.
    axis.Inverted = true;
    // Ticks prefers explicit labels, so they must go for the increment to take effect.
    axis.Labels.clear();
    update();
}

void Chart::AddShade(Shade shade) {
    // A shade with a key already in use takes the place of the old one, so repeated calls from a
    // screen do not pile up layers. Shades without a key are simply appended.
    if (!shade.Key.isEmpty()) {
        for (Shade& existing : shades_) {
            if (existing.Key == shade.Key) {
                existing = std::move(shade);
                update();
                return;
            }
        }
    }
    shades_.push_back(std::move(shade));
    update();
}

void Chart::RemoveShade(const QString& key) {
    // An empty key matches the shades added without one and removes them all.
    std::erase_if(shades_, [&](const Shade& s) { return s.Key == key; });
    update();
}

void Chart::ClearShades() {
    shades_.clear();
    update();
}

void Chart::SetGradient(const QColor& start, const QColor& end) {
    gradientStart_ = start;
    gradientEnd_ = end;
    update();
}

void Chart::SetBackgroundImage(const QImage& image) {
    // A null image brings the gradient back, as DrawBackdrop chooses between the two by that test.
    background_ = image;
    update();
}

void Chart::SetGridsVisible(bool visible) {
    grids_ = visible;
    update();
}

void Chart::SetHintsEnabled(bool enabled) {
    hints_ = enabled;
    if (!enabled)
        QToolTip::hideText();
}

void Chart::SetCrosshairFollowsMouse(bool follow) {
    followMouse_ = follow;
    if (!follow)
        HideCrosshair();
}

// The pixel is in widget coordinates, and one outside the plot area removes the crosshair instead
// of moving it.
void Chart::ShowCrosshairAt(QPoint pixel) {
    if (!InPlotArea(pixel)) {
        HideCrosshair();
        return;
    }
    crosshair_ = pixel;
    update();
}

void Chart::HideCrosshair() {
    // Returning early spares a repaint on the many mouse events that arrive while no crosshair is
    // shown.
    if (!crosshair_)
        return;
    crosshair_.reset();
    update();
}

QRectF Chart::PlotAreaFor(QSize size) const {
    // The margins hold the ticks, labels and titles in the chart's font, so that none of
    // them is cut off whatever the font's size.
    const QFontMetrics fm(font());
    const int line = fm.height();
    // The space one axis needs beside the plot. With a line height of 16, a visible bottom axis
    // without a title takes 4 + 2 + 16 + 4 = 26 pixels, and a title adds 3 + 16 for 45. AxisTexts
    // places its boxes by the same sums, so the two must be changed together.
    auto side = [&](AxisId id) {
        const Axis& axis = GetAxis(id);
        if (!axis.Visible)
            return kEdge;
        const bool horizontal = Horizontal(id);
        const int labels = horizontal ? line : WidestLabel(axis, fm);
        const int title = axis.Title.isEmpty() ? 0 : kTitleGap + line;
        return kTick + kLabelGap + labels + title + kEdge;
    };
    // Half a label of the horizontal axis reaches past each end of the plot area.
    const int overhang =
        std::max(WidestLabel(GetAxis(AxisId::Bottom), fm), WidestLabel(GetAxis(AxisId::Top), fm)) /
            2 +
        kEdge;
    const int left = std::max(side(AxisId::Left), overhang);
    const int right = std::max(side(AxisId::Right), overhang);
    // Half a line of text is kept free above and below, because a label at either end of a
    // vertical axis is centred on the plot's edge.
    const int top = std::max(side(AxisId::Top), line / 2 + kEdge);
    const int bottom = std::max(side(AxisId::Bottom), line / 2 + kEdge);
    // At least one pixel remains however small the chart is, so ValueAt does not divide by zero.
    const double w = std::max(1, size.width() - left - right);
    const double h = std::max(1, size.height() - top - bottom);
    return QRectF(left, top, w, h);
}

QRectF Chart::PlotArea() const {
    return PlotAreaFor(size());
}

bool Chart::InPlotArea(QPointF pixel, double margin) const {
    const QRectF plot = PlotArea().adjusted(-margin, -margin, margin, margin);
    return pixel.x() >= plot.left() && pixel.x() <= plot.right() && pixel.y() >= plot.top() &&
           pixel.y() <= plot.bottom();
}

// Each value becomes a fraction of its axis range and then of the plot rectangle. Nothing is
// clamped, so values outside the range land outside the plot. On a horizontal axis from -0.5 to
// 6.5, position 3 gives 3.5 / 7, the middle.
QPointF Chart::Map(QPointF value, AxisId h, AxisId v, const QRectF& plot) const {
    const Axis& ha = GetAxis(h);
    const Axis& va = GetAxis(v);
    const double hspan = ha.Maximum - ha.Minimum;
    const double vspan = va.Maximum - va.Minimum;
    // An axis whose ends coincide has no scale; its values go to one end instead of causing a
    // division by zero.
    double fx = hspan != 0 ? (value.x() - ha.Minimum) / hspan : 0;
    double fy = vspan != 0 ? (value.y() - va.Minimum) / vspan : 0;
    if (ha.Inverted)
        fx = 1 - fx;
    // Pixel rows count downwards, so it is the vertical axis that is not inverted whose fraction
    // is flipped. Level 25 of 0 to 100 lies a quarter down on an inverted axis and three quarters
    // down otherwise.
    if (!va.Inverted)
        fy = 1 - fy;
    return {plot.left() + fx * plot.width(), plot.top() + fy * plot.height()};
}

QPointF Chart::PixelOf(QPointF value, AxisId horizontal, AxisId vertical) const {
    return Map(value, horizontal, vertical, PlotArea());
}

QPointF Chart::PixelOf(int frequencyIndex, double level) const {
    return PixelOf(QPointF(corvane::FreqIndexToOctave(frequencyIndex), level));
}

// Undoes Map step by step, so a change to one needs the matching change to the other. A pixel
// outside the plot gives a value beyond the axis range.
QPointF Chart::ValueAt(QPointF pixel, AxisId horizontal, AxisId vertical) const {
    const QRectF plot = PlotArea();
    const Axis& ha = GetAxis(horizontal);
    const Axis& va = GetAxis(vertical);
    double fx = (pixel.x() - plot.left()) / plot.width();
    double fy = (pixel.y() - plot.top()) / plot.height();
    if (ha.Inverted)
        fx = 1 - fx;
    if (!va.Inverted)
        fy = 1 - fy;
    return {ha.Minimum + fx * (ha.Maximum - ha.Minimum),
            va.Minimum + fy * (va.Maximum - va.Minimum)};
}

// Position, level and index are filled in for a pixel outside the plot as well, so a caller that
// cares must look at Inside.
FrequencyHit Chart::HitFrequency(QPointF pixel) const {
    FrequencyHit hit;
    hit.Inside = InPlotArea(pixel);
    const QPointF v = ValueAt(pixel);
    hit.Position = v.x();
    hit.Level = v.y();
    hit.Index = corvane::FreqIndexAtPosition(corvane::RoundToHalf(v.x()));
    return hit;
}

// Finds the nearest point of the visible series within the tolerance in pixels, each series mapped
// on its own axes. A series without line or symbol is still found as long as it is visible.
// Without a hit, the result names no series.
Chart::PointHit Chart::HitTest(QPointF pixel, double tolerance) const {
    PointHit best;
    double bestDistance = tolerance;
    const QRectF plot = PlotArea();
    for (const auto& s : series_) {
        if (!s->Visible())
            continue;
        for (int k = 0; k < s->Count(); ++k) {
            const SeriesPoint& p = s->Points()[static_cast<std::size_t>(k)];
            const QPointF at = Map({p.X, p.Y}, s->HorizontalAxis(), s->VerticalAxis(), plot);
            const double d = std::hypot(at.x() - pixel.x(), at.y() - pixel.y());
            // Equal distances go to the later point, so where two series coincide the one drawn on
            // top is picked.
            if (d <= bestDistance) {
                bestDistance = d;
                best = {s.get(), k};
            }
        }
    }
    return best;
}

std::vector<AxisText> Chart::AxisTexts(AxisId id, QSize size) const {
    if (!size.isValid() || size.isEmpty())
        size = this->size();
    std::vector<AxisText> texts;
    const Axis& axis = GetAxis(id);
    if (!axis.Visible)
        return texts;
    const QRectF plot = PlotAreaFor(size);
    const QFontMetrics fm(font());
    const int line = fm.height();
    const bool horizontal = Horizontal(id);
    const AxisId other = horizontal ? AxisId::Left : AxisId::Bottom;
    const auto ticks = Ticks(axis);
    // Labels: one that would touch a label already placed is left out.
    std::vector<QRectF> taken;
    for (std::size_t k : LabelOrder(ticks)) {
        const AxisLabel& tick = ticks[k];
        if (!InRange(axis, tick.Position) || tick.Text.isEmpty())
            continue;
        // Only the coordinate along this axis is used below; the one from the crossing axis merely
        // completes the pair that Map takes.
        const QPointF at = horizontal
                               ? Map({tick.Position, GetAxis(other).Minimum}, id, other, plot)
                               : Map({GetAxis(other).Minimum, tick.Position}, other, id, plot);
        const double w = fm.horizontalAdvance(tick.Text);
        QRectF box;
        switch (id) {
        case AxisId::Bottom:
            box = QRectF(at.x() - w / 2, plot.bottom() + kTick + kLabelGap, w, line);
            break;
        case AxisId::Top:
            box = QRectF(at.x() - w / 2, plot.top() - kTick - kLabelGap - line, w, line);
            break;
        case AxisId::Left:
            box = QRectF(plot.left() - kTick - kLabelGap - w, at.y() - line / 2.0, w, line);
            break;
        case AxisId::Right:
            box = QRectF(plot.right() + kTick + kLabelGap, at.y() - line / 2.0, w, line);
            break;
        }
        // Each box is widened by half the label space on both sides, so two neighbours that pass
        // the test are at least 4 pixels apart.
        const QRectF room = horizontal ? box.adjusted(-kLabelSpace / 2.0, 0, kLabelSpace / 2.0, 0)
                                       : box.adjusted(0, -1, 0, 1);
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const QRectF& r) { return r.intersects(room); }))
            continue;
        taken.push_back(room);
        texts.push_back({tick.Text, box, false});
    }
    // The labels were placed by priority; here they are put back into order from left to right or
    // top to bottom.
    std::sort(texts.begin(), texts.end(), [&](const AxisText& a, const AxisText& b) {
        return horizontal ? a.Box.left() < b.Box.left() : a.Box.top() < b.Box.top();
    });
    if (axis.Title.isEmpty())
        return texts;
    // The title, outside the labels and shortened to what the chart's edge leaves.
    const double labels = horizontal ? line : WidestLabel(axis, fm);
    const double offset = kTick + kLabelGap + labels + kTitleGap;
    // The title may use the whole chart length, not just that of the plot: 300 pixels leave 292.
    const int room = (horizontal ? size.width() : size.height()) - 2 * kEdge;
    const QString title = fm.elidedText(axis.Title, Qt::ElideRight, std::max(0, room));
    const double tw = fm.horizontalAdvance(title);
    if (horizontal) {
        // Centred on the plot but pushed back inside the chart. The upper bound is raised to the
        // lower one where needed, because std::clamp requires its bounds in order.
        const double x = std::clamp(plot.center().x() - tw / 2, double(kEdge),
                                    std::max(double(kEdge), size.width() - kEdge - tw));
        const double y = id == AxisId::Bottom ? plot.bottom() + offset : plot.top() - offset - line;
        texts.push_back({title, QRectF(x, y, tw, line), true});
    } else {
        const double top = std::clamp(plot.center().y() - tw / 2, double(kEdge),
                                      std::max(double(kEdge), size.height() - kEdge - tw));
        const double x = id == AxisId::Left ? plot.left() - offset - line : plot.right() + offset;
        // The text is turned when drawn, so its box is one line wide and as high as the text is
        // long.
        texts.push_back({title, QRectF(x, top, line, tw), true});
    }
    return texts;
}

// Draws whatever does not depend on the series. Draw reuses the result, so a new setting read here
// or in AxisTexts must also enter the BackdropKey, or the chart would keep showing a stale
// picture.
void Chart::DrawBackdrop(QPainter& p, QSize size, const QRectF& plot) const {
    p.fillRect(QRect(QPoint(0, 0), size), palette().window());

    // Back wall: gradient, or the background picture.
    if (!background_.isNull()) {
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The picture is stretched to the plot rectangle without regard to its proportions.
        p.drawImage(plot, background_);
        p.restore();
    } else {
        QLinearGradient gradient(plot.topLeft(), plot.bottomLeft());
        gradient.setColorAt(0, gradientStart_);
        gradient.setColorAt(1, gradientEnd_);
        p.fillRect(plot, gradient);
    }

    const QColor text = palette().color(QPalette::WindowText);
    p.setFont(font());
    const QFontMetrics fm(font());

    // Grids and axes.
    for (AxisId id : {AxisId::Bottom, AxisId::Left, AxisId::Top, AxisId::Right}) {
        const Axis& axis = GetAxis(id);
        const bool horizontal = Horizontal(id);
        const auto ticks = Ticks(axis);
        const AxisId other = horizontal ? AxisId::Left : AxisId::Bottom;
        auto tickAt = [&](const AxisLabel& tick) {
            return horizontal ? Map({tick.Position, GetAxis(other).Minimum}, id, other, plot)
                              : Map({GetAxis(other).Minimum, tick.Position}, other, id, plot);
        };
        // Ticks and grid lines are drawn for all positions in range, including those whose label
        // was left out for lack of room.
        for (const AxisLabel& tick : ticks) {
            if (!InRange(axis, tick.Position))
                continue;
            const QPointF at = tickAt(tick);
            if (grids_ && axis.Grid && axis.Visible) {
                p.setPen(QPen(QColor(160, 160, 160), 1, Qt::DotLine));
                if (horizontal)
                    p.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
                else
                    p.drawLine(QPointF(plot.left(), at.y()), QPointF(plot.right(), at.y()));
            }
            if (!axis.Visible)
                continue;
            p.setPen(text);
            switch (id) {
            case AxisId::Bottom:
                p.drawLine(QPointF(at.x(), plot.bottom()), QPointF(at.x(), plot.bottom() + kTick));
                break;
            case AxisId::Top:
                p.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.top() - kTick));
                break;
            case AxisId::Left:
                p.drawLine(QPointF(plot.left() - kTick, at.y()), QPointF(plot.left(), at.y()));
                break;
            case AxisId::Right:
                p.drawLine(QPointF(plot.right(), at.y()), QPointF(plot.right() + kTick, at.y()));
                break;
            }
        }
        if (!axis.Visible)
            continue;
        p.setPen(text);
        for (const AxisText& t : AxisTexts(id, size)) {
            if (!t.Title || id == AxisId::Bottom || id == AxisId::Top) {
                // Text is drawn from its baseline, which lies one ascent below the top of the box.
                p.drawText(QPointF(t.Box.left(), t.Box.top() + fm.ascent()), t.Text);
                continue;
            }
            // A title of a vertical axis reads upwards.
            p.save();
            // The origin moves to the bottom of the box, one ascent in from its left side; after
            // the quarter turn the text runs up from there with its top to the left.
            p.translate(t.Box.left() + fm.ascent(), t.Box.bottom());
            p.rotate(-90);
            p.drawText(QPointF(0, 0), t.Text);
            p.restore();
        }
    }
    p.setPen(QPen(text, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
}

void Chart::Draw(QPainter& p, QSize size) const {
    // The backdrop is reused only where blitting it gives the very pixels drawing it would:
    // an opaque window, whole-pixel placement and a target of the cache's own format.
    const QImage::Format format = RasterFormat(p);
    const QTransform& transform = p.deviceTransform();
    const bool cacheable =
        (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) &&
        palette().window().isOpaque() && transform.type() <= QTransform::TxTranslate &&
        transform.dx() == std::floor(transform.dx()) &&
        transform.dy() == std::floor(transform.dy());
    QRectF plot;
    bool seriesDrawn = false;
    if (cacheable) {
        const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // The key holds the values themselves instead of a flag set by the setters, so a changed
        // font, palette or axis is noticed however it was changed.
        BackdropKey key{size,
                        ratio,
                        format,
                        axes_,
                        gradientStart_,
                        gradientEnd_,
                        background_.cacheKey(),
                        grids_,
                        font(),
                        palette().window(),
                        palette().color(QPalette::WindowText)};
        if (!backdropKey_ || !(*backdropKey_ == key)) {
            // The old key goes first and the new one is stored only once the picture is finished,
            // so an interrupted drawing is not taken for a valid one.
            backdropKey_.reset();
            backdropPlot_ = PlotAreaFor(size);
            // A new image has undefined content. The opaque window colour that the backdrop begins
            // with covers all of it, which is one reason a translucent window does not come this
            // way.
            backdrop_ = QImage(size * ratio, key.Format);
            backdrop_.setDevicePixelRatio(ratio);
            QPainter cache(&backdrop_);
            DrawBackdrop(cache, size, backdropPlot_);
            cache.end();
            backdropKey_ = std::move(key);
        }
        plot = backdropPlot_;
        // The lines go onto a copy of the backdrop in strips (see DrawLinesInStrips); at a
        // device pixel ratio other than 1, and where a line is dashed or has a point that maps
        // to no number, they are drawn through the painter.
        if (ratio == 1 && MapLines(plot) && LinesFitStrips()) {
            DrawLinesInStrips(plot.adjusted(-1, -1, 1, 1));
            p.drawImage(QPointF(0, 0), lined_);
            seriesDrawn = true;
        } else {
            p.drawImage(QPointF(0, 0), backdrop_);
        }
    } else {
        plot = PlotAreaFor(size);
        DrawBackdrop(p, size, plot);
    }

    // Series, clipped to the plot area.
    if (!seriesDrawn && MapLines(plot)) {
        p.save();
        // One more pixel on each side keeps a line that runs along the plot's edge from losing
        // part of its width.
        p.setClipRect(plot.adjusted(-1, -1, 1, 1));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        for (const MappedLine& line : lines_) {
            p.setPen(QPen(line.Colour, line.Width, line.Style));
            p.drawPolyline(line.Points);
        }
        p.restore();
    }

    // Shades. They are masked (ANDed) into a white layer of their own, so that where two of
    // one colour overlap that colour stays, and the layer is multiplied into the chart, so that
    // grids, curves and the gradient below stay visible without the banding an AND over a
    // gradient gives.
    std::vector<std::pair<QPolygonF, QColor>> polygons;
    for (const Shade& shade : shades_) {
        QPolygonF polygon;
        bool usable = true;
        for (const ShadePart& part : shade.Parts) {
            if (!part.From) {
                polygon << Map(part.Value, shade.Horizontal, shade.Vertical, plot);
                continue;
            }
            const auto& pts = part.From->Points();
            // A series without points would leave a polygon made of the remaining parts alone,
            // which is a different area, so the whole shade is skipped.
            if (pts.empty()) {
                usable = false;
                break;
            }
            for (std::size_t k = 0; k < pts.size(); ++k) {
                const SeriesPoint& pt = part.Reversed ? pts[pts.size() - 1 - k] : pts[k];
                polygon << Map({pt.X, pt.Y}, shade.Horizontal, shade.Vertical, plot);
            }
        }
        if (usable && polygon.size() >= 3)
            polygons.emplace_back(std::move(polygon), shade.Colour);
    }
    if (!polygons.empty()) {
        const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        QImage layer(size * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        // White has all bits set, so the first AND gives the shade's own colour and a second AND
        // of the same colour leaves it. Multiplying then keeps the chart where the layer is white,
        // while a channel of 236 over a grid grey of 160 gives about 148.
        layer.fill(Qt::white);
        QPainter mask(&layer);
        mask.setClipRect(plot);
        mask.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        for (const auto& [polygon, colour] : polygons) {
            mask.setPen(QPen(colour, 1));
            mask.setBrush(colour);
            mask.drawPolygon(polygon);
        }
        mask.end();
        p.save();
        p.setClipRect(plot);
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        p.drawImage(QPointF(0, 0), layer);
        p.restore();
    }

    // Point symbols over the shades.
    p.save();
    // A symbol centred on the plot's edge may reach 8 pixels beyond it, so that points at the
    // limits of the range are not cut in half.
    p.setClipRect(plot.adjusted(-8, -8, 8, 8));
    for (const auto& s : series_) {
        if (!s->Visible() || s->SymbolKind() == Symbol::None)
            continue;
        for (const SeriesPoint& pt : s->Points()) {
            const QPointF at = Map({pt.X, pt.Y}, s->HorizontalAxis(), s->VerticalAxis(), plot);
            // A point's own colour takes precedence over that of the series.
            const QColor fill = pt.Colour.isValid() ? pt.Colour : s->Colour();
            const QColor outline = s->outline_.isValid() ? s->outline_ : fill;
            DrawSymbol(p, s->SymbolKind(), at, s->radius_, fill, outline);
        }
    }
    p.restore();

    // The crosshair inverts what lies below.
    if (crosshair_ && size == this->size()) {
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.setPen(QPen(Qt::white, 1));
        // Half a pixel moves the one-pixel line onto the centre of its pixel column.
        const double x = crosshair_->x() + 0.5;
        const double y = crosshair_->y() + 0.5;
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.restore();
    }
}

// Fills the shared list of mapped lines and tells whether it holds one. Hidden series, those
// without a line and those with fewer than two points are passed over. Entries are reused from
// call to call to save allocations.
bool Chart::MapLines(const QRectF& plot) const {
    std::size_t used = 0;
    for (const auto& s : series_) {
        if (!s->Visible() || !s->LineVisible() || s->Count() < 2 || s->lineWidth_ <= 0)
            continue;
        if (used == lines_.size())
            lines_.emplace_back();
        MappedLine& line = lines_[used++];
        line.Points.resize(0);
        line.Points.reserve(s->Count());
        line.Finite = true;
        for (const SeriesPoint& pt : s->Points()) {
            const QPointF at = Map({pt.X, pt.Y}, s->HorizontalAxis(), s->VerticalAxis(), plot);
            // A NaN or infinite coordinate marks the line as unfit for the strips, and Draw then
            // hands it to the painter whole.
            line.Finite = line.Finite && std::isfinite(at.x()) && std::isfinite(at.y());
            line.Points << at;
        }
        line.Colour = s->Colour();
        line.Width = s->lineWidth_;
        line.Style = s->lineStyle_;
        // How far the pen can reach from its points: more than half the width, with room for
        // square line ends and the soft edge. A width of 3 gives a margin of 5.
        line.Margin = s->lineWidth_ + 2.0;
    }
    lines_.resize(used);
    return used > 0;
}

// The lines of one strip, an image whose left edge is the chart's pixel column x0: the stretch
// of each line that can reach it (see DrawLinesInStrips).
void Chart::DrawStrip(QImage& strip, int x0, const QRectF& clip,
                      const std::vector<MappedLine>& lines) {
    const int width = strip.width();
    QPainter p(&strip);
    // Shifting the origin lets the points and the clip stay in chart coordinates.
    p.translate(-x0, 0);
    p.setClipRect(clip);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    QPolygonF part;
    for (const MappedLine& line : lines) {
        p.setPen(QPen(line.Colour, line.Width, line.Style));
        // A strip from column 128 to 256 and a line of width 2, whose margin is 4, take in
        // segments that touch 124 to 260.
        const double low = x0 - line.Margin;
        const double high = x0 + width + line.Margin;
        const qsizetype n = line.Points.size();
        qsizetype first = -1, last = -1;
        for (qsizetype k = 0; k + 1 < n; ++k) {
            const double a = line.Points[k].x();
            const double b = line.Points[k + 1].x();
            // The test uses both ends of a segment, so one that spans the whole strip counts too.
            // If the line runs back and forth, the range from first to last also covers the
            // segments in between.
            if (std::max(a, b) >= low && std::min(a, b) <= high) {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        if (first < 0)
            continue;
        // If segments 3 to 5 of a line with 10 points touch the strip, this widens the range to 2
        // to 6, and points 2 to 7 are drawn. The bound n - 2 is the index of the last segment.
        first = std::max<qsizetype>(0, first - 1);
        last = std::min<qsizetype>(n - 2, last + 1);
        part.resize(0);
        for (qsizetype k = first; k <= last + 1; ++k)
            part << line.Points[k];
        p.drawPolyline(part);
    }
}

// Antialiased wide lines are filled by Qt's rasterizer, which keeps the cells of a pixel row in
// a list it walks for each new cell: a long flat curve costs it the square of its length. Drawn
// in vertical strips, each strip an image of its own over the same pixels, a row holds no more
// than a strip's width of cells. A strip is given only the stretch of each line that can reach
// it, with a segment to spare at either end, so that the joins it shows are the joins of the
// whole line and the ends it cuts lie outside it: the pixels are those of the line drawn whole.
// Only solid lines of finite points are drawn so (LinesFitStrips): dashes run on from a line's
// start, and Qt lays them out and drops bad points by the bounds of the image it draws into.
void Chart::DrawLinesInStrips(const QRectF& clip) const {
    // The copy of the backdrop is kept: only where the last lines lay is it copied again.
    const QRect whole(QPoint(0, 0), backdrop_.size());
    QRect restore = linedDirty_ & whole;
    // A new size, format or backdrop makes the earlier copy useless, so it is made anew and
    // restored in full.
    if (lined_.size() != backdrop_.size() || lined_.format() != backdrop_.format() ||
        linedFrom_ != backdrop_.cacheKey()) {
        lined_ = QImage(backdrop_.size(), backdrop_.format());
        linedFrom_ = backdrop_.cacheKey();
        restore = whole;
    }
    lined_.setDevicePixelRatio(1);
    // Asking for writable bits makes the image copy its pixels first if they are shared, so the
    // address may differ from the last call. The strips are checked against it below.
    uchar* const bits = lined_.bits();
    const qsizetype stride = lined_.bytesPerLine();
    // Both formats that reach this point use 4 bytes a pixel. An empty rectangle has its bottom
    // above its top, so nothing is copied then.
    for (int y = restore.top(); y <= restore.bottom(); ++y)
        std::memcpy(bits + y * stride + restore.left() * 4,
                    backdrop_.constBits() + y * stride + restore.left() * 4,
                    static_cast<std::size_t>(restore.width()) * 4);

    // Where these lines can reach: within the clip and their margin around their points.
    QRectF reach;
    // A perfectly flat line has a bounding box without height; the margin gives it an area,
    // without which it would count as empty and not be wiped next time.
    for (const MappedLine& line : lines_)
        reach |= line.Points.boundingRect().adjusted(-line.Margin, -line.Margin, line.Margin,
                                                     line.Margin);
    reach &= clip;
    // Rounded outwards with a pixel to spare, so that the next call also wipes the faint edge of
    // the antialiased lines.
    linedDirty_ = reach.isEmpty() ? QRect() : reach.toAlignedRect().adjusted(-1, -1, 1, 1) & whole;

    // The strips' images are kept with their paint engines while they lie over the same pixels.
    const int left = std::clamp(static_cast<int>(std::floor(clip.left())), 0, lined_.width());
    const int right = std::clamp(static_cast<int>(std::ceil(clip.right())), left, lined_.width());
    if (stripsOver_ != bits || stripsLeft_ != left || stripsRight_ != right) {
        strips_.clear();
        // The strips lie side by side: columns 40 to 400 give strips at 40 and 168 of 128 pixels
        // and one at 296 of 104. Each is a view into the pixels of the copy that neither owns nor
        // duplicates them, so it is usable only while that memory stays in place.
        for (int x0 = left; x0 < right; x0 += kStripWidth)
            strips_.emplace_back(x0, QImage(bits + x0 * 4, std::min(kStripWidth, right - x0),
                                            lined_.height(), stride, lined_.format()));
        stripsOver_ = bits;
        stripsLeft_ = left;
        stripsRight_ = right;
    }
    for (auto& [x0, strip] : strips_)
        DrawStrip(strip, x0, clip, lines_);
}

bool Chart::LinesFitStrips() const {
    return std::all_of(lines_.begin(), lines_.end(), [](const MappedLine& line) {
        return line.Finite && line.Style == Qt::SolidLine;
    });
}

// An invalid or empty size means the widget's current one. Drawing at another size or format than
// the screen replaces the cached backdrop, so the next repaint has to build its own again.
QImage Chart::RenderImage(QSize size) const {
    if (!size.isValid() || size.isEmpty())
        size = this->size();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    Draw(p, size);
    return image;
}

void Chart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Draw(p, size());
}

void Chart::mousePressEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // The margin lets a point on the plot's edge be grabbed from slightly outside. Presses farther
    // out are left to the base class.
    if (!InPlotArea(pos, kPressMargin))
        return QWidget::mousePressEvent(event);
    // Sent before the hit test, so changes that a receiver makes directly to the series are
    // already taken into account below.
    emit pressed(event->button(), pos);
    const FrequencyHit hit = HitFrequency(pos);
    if (event->button() == Qt::LeftButton) {
        // A draggable point under the pointer starts a drag and suppresses the click. Other left
        // presses count as clicks only inside the plot, while right clicks are reported from the
        // margin too.
        const PointHit on = HitTest(pos, kPressMargin);
        if (on.Of && on.Of->Draggable()) {
            drag_ = on;
            return;
        }
        if (hit.Inside)
            emit clicked(hit.Index, hit.Level);
    } else if (event->button() == Qt::RightButton) {
        emit rightClicked(hit.Index, hit.Level);
    }
}

void Chart::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // While a drag runs, moves only change the point: neither the hovered signal nor the crosshair
    // is served.
    if (drag_.Of) {
        Series* s = drag_.Of;
        const int point = drag_.Point;
        const Axis& va = GetAxis(s->VerticalAxis());
        double level = ValueAt(pos, s->HorizontalAxis(), s->VerticalAxis()).y();
        // The point stays within the axis range even when the pointer leaves the plot. Only the
        // level changes, as the horizontal position of the point is fixed. Taking the smaller and
        // larger end copes with an axis whose limits are swapped.
        level =
            std::clamp(level, std::min(va.Minimum, va.Maximum), std::max(va.Minimum, va.Maximum));
        s->SetY(point, level);
        const SeriesPoint& pt = s->Points()[static_cast<std::size_t>(point)];
        const int index = corvane::FreqIndexAtPosition(corvane::RoundToHalf(pt.X));
        emit pointDragged(s, point, index, level);
        return;
    }
    const FrequencyHit hit = HitFrequency(pos);
    if (followMouse_) {
        if (hit.Inside)
            ShowCrosshairAt(pos.toPoint());
        else
            HideCrosshair();
    }
    if (hit.Inside)
        emit hovered(hit.Index, hit.Level);
}

void Chart::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_.Of && event->button() == Qt::LeftButton) {
        const PointHit done = drag_;
        // The drag ends before the signal goes out, so a receiver already finds the chart at rest.
        drag_ = {};
        emit dragFinished(done.Of, done.Point);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Chart::leaveEvent(QEvent* event) {
    // The crosshair marks where the pointer is: it goes with the pointer.
    HideCrosshair();
    emit mouseLeft();
    QWidget::leaveEvent(event);
}

void Chart::wheelEvent(QWheelEvent* event) {
    // Accepting the event stops it here, so a scrolling parent does not move while the pointer is
    // over the chart.
    event->accept();
}

bool Chart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const PointHit on = hints_ ? HitTest(help->pos(), kPressMargin) : PointHit{};
        if (!on.Of) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QString text;
        // A hint function set from outside decides the text; otherwise the point's label is shown,
        // or its coordinates, such as 2: 35, if it has none.
        if (HintText) {
            text = HintText(*on.Of, on.Point);
        } else {
            const SeriesPoint& pt = on.Of->Points()[static_cast<std::size_t>(on.Point)];
            text = !pt.Label.isEmpty() ? pt.Label : QStringLiteral("%1: %2").arg(pt.X).arg(pt.Y);
        }
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace charts
