// The chart layer: series of lines and points over four axes, the octave frequency axis of the
// audiograms, inverted dB axes, shaded areas between series, point symbols, a crosshair,
// hit-testing from pixels to (frequency index, dB) and back, hints, and rendering to an image.
//
// A chart owns its series; a series is found by its name, which is also the name the screens
// give it. Every change repaints the chart. Shades are kept and drawn after the series on each
// paint: masked into one another and multiplied into what lies below, so that grids and
// curves stay visible.
//
// What lies under the series (background, gradient, grids, ticks, labels, titles, frame) is
// drawn once into an image and reused while everything it is drawn from stays the same: the
// axes are compared by value, since callers change them through GetAxis without telling. The
// lines are drawn over a copy of it in vertical strips, which Qt's rasterizer fills faster, to
// the same pixels.
#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace charts {

// A Windows colour value (0x00BBGGRR).
QColor FromBgr(std::int32_t bgr);
std::int32_t ToBgr(const QColor& colour);

enum class AxisId { Left = 0, Right = 1, Top = 2, Bottom = 3 };

enum class Symbol {
    None,
    Circle, // air conduction, right ear
    Cross,  // air conduction, left ear ("X")
    Diamond,
    Square,
    Triangle,
    BoneLeft,       // ">"-shaped bracket of the left ear's bone conduction
    BoneRight,      // "<"-shaped bracket of the right ear's bone conduction
    NestedDiamonds, // six white diamonds inside one in the series' outline colour
};

struct AxisLabel {
    double Position = 0;
    QString Text;
    bool operator==(const AxisLabel&) const = default;
};

struct Axis {
    double Minimum = 0;
    double Maximum = 100;
    // Larger values further down (left/right axes) or further left (top/bottom axes).
    bool Inverted = false;
    bool Visible = true;
    bool Grid = true;
    // Step of the ticks, labels and grid lines when Labels is empty.
    double Increment = 10;
    // Ticks at these positions with these texts in place of the increment.
    std::vector<AxisLabel> Labels;
    QString Title;
    bool operator==(const Axis&) const = default;
};

struct SeriesPoint {
    double X = 0;
    double Y = 0;
    QColor Colour; // invalid: the series' colour
    QString Label;
};

class Chart;

class Series {
public:
    const QString& Name() const { return name_; }

    void SetColour(const QColor& colour);
    const QColor& Colour() const { return colour_; }
    // The outline of the point symbols; invalid: the series' colour.
    void SetOutlineColour(const QColor& colour);
    QColor OutlineColour() const;
    void SetLineVisible(bool visible);
    bool LineVisible() const { return line_; }
    void SetLineWidth(int width);
    void SetLineStyle(Qt::PenStyle style);
    void SetSymbol(Symbol symbol, int radius = 4);
    Symbol SymbolKind() const { return symbol_; }
    void SetVisible(bool visible);
    bool Visible() const { return visible_; }
    void SetAxes(AxisId horizontal, AxisId vertical);
    AxisId HorizontalAxis() const { return haxis_; }
    AxisId VerticalAxis() const { return vaxis_; }
    // Points of a draggable series can be dragged up and down with the left button.
    void SetDraggable(bool draggable);
    bool Draggable() const { return draggable_; }

    // Returns the index of the new point.
    int Add(double x, double y, const QColor& colour = {}, const QString& label = {});
    void Clear();
    void SetPoints(std::vector<SeriesPoint> points);
    const std::vector<SeriesPoint>& Points() const { return points_; }
    int Count() const { return static_cast<int>(points_.size()); }
    void SetY(int index, double y);
    void Delete(int index);
    // The index of the first point at x (within 1e-9), or -1.
    int IndexOfX(double x) const;

private:
    friend class Chart;
    Series(Chart& chart, QString name) : chart_(chart), name_(std::move(name)) {}
    void Changed();

    Chart& chart_;
    QString name_;
    QColor colour_{Qt::red};
    QColor outline_;
    bool line_ = true;
    int lineWidth_ = 2;
    Qt::PenStyle lineStyle_ = Qt::SolidLine;
    Symbol symbol_ = Symbol::None;
    int radius_ = 4;
    bool visible_ = true;
    bool draggable_ = false;
    AxisId haxis_ = AxisId::Bottom;
    AxisId vaxis_ = AxisId::Left;
    std::vector<SeriesPoint> points_;
};

// One corner of a shade: a series' points in order or reversed, or one point in axis values.
struct ShadePart {
    const Series* From = nullptr; // null: the point Value
    bool Reversed = false;
    QPointF Value;
};

// A filled polygon drawn after the series. It is skipped while a series it uses has no point.
struct Shade {
    QString Key; // a shade added with the key of an existing one replaces it
    std::vector<ShadePart> Parts;
    QColor Colour;
    AxisId Horizontal = AxisId::Bottom;
    AxisId Vertical = AxisId::Left;
};

// A text drawn along an axis: a tick label or the axis title, with the box it takes (a title
// of a vertical axis reads upwards in its box).
struct AxisText {
    QString Text;
    QRectF Box;
    bool Title = false;
};

// Where a pixel lies in frequency and level terms.
struct FrequencyHit {
    bool Inside = false; // inside the plot area
    double Position = 0; // horizontal axis value
    double Level = 0;    // vertical axis value (dB)
    int Index = -1;      // the frequency index at the rounded position, -1 between them
};

class Chart : public QWidget {
    Q_OBJECT

public:
    explicit Chart(QWidget* parent = nullptr);
    ~Chart() override;

    // Series. Names are unique; AddSeries with an existing name returns that series.
    Series& AddSeries(const QString& name);
    Series* FindSeries(const QString& name) const;
    std::vector<Series*> AllSeries() const;
    void RemoveSeries(const QString& name);

    Axis& GetAxis(AxisId id);
    const Axis& GetAxis(AxisId id) const;
    void SetAxis(AxisId id, Axis axis);
    // The eleven audiometric frequencies at their octave positions, -0.5 to 6.5, on the
    // horizontal axis (bottom, with the top axis kept equal).
    void SetOctaveFrequencyAxis(char decimalSeparator = '.');
    // An audiogram level axis: minimum at the top, maximum at the bottom.
    void SetLevelAxis(double minimum, double maximum, double increment, AxisId id = AxisId::Left);

    // Shading.
    void AddShade(Shade shade);
    void RemoveShade(const QString& key);
    void ClearShades();
    const std::vector<Shade>& Shades() const { return shades_; }

    // Looks.
    void SetGradient(const QColor& start, const QColor& end);
    void SetBackgroundImage(const QImage& image); // null image: none
    bool HasBackgroundImage() const { return !background_.isNull(); }
    void SetGridsVisible(bool visible);
    bool GridsVisible() const { return grids_; }
    void SetHintsEnabled(bool enabled);
    bool HintsEnabled() const { return hints_; }
    // Hint text of a point; the default shows the point's label or its values.
    std::function<QString(const Series&, int point)> HintText;

    // The crosshair: one-pixel white lines through a pixel inside the plot area, drawn so that
    // they invert what lies below. FollowMouse draws it wherever the mouse moves.
    void SetCrosshairFollowsMouse(bool follow);
    void ShowCrosshairAt(QPoint pixel);
    void HideCrosshair();
    std::optional<QPoint> CrosshairPosition() const { return crosshair_; }

    // Mapping between pixels and axis values (of the given axes).
    QRectF PlotArea() const;
    bool InPlotArea(QPointF pixel, double margin = 0) const;
    QPointF ValueAt(QPointF pixel, AxisId horizontal = AxisId::Bottom,
                    AxisId vertical = AxisId::Left) const;
    QPointF PixelOf(QPointF value, AxisId horizontal = AxisId::Bottom,
                    AxisId vertical = AxisId::Left) const;
    QPointF PixelOf(int frequencyIndex, double level) const;
    FrequencyHit HitFrequency(QPointF pixel) const;

    struct PointHit {
        Series* Of = nullptr;
        int Point = -1;
    };
    // The visible point nearest to the pixel within the tolerance (pixels), or none.
    PointHit HitTest(QPointF pixel, double tolerance = 5) const;

    // The labels and the title an axis shows at the chart's size or the given one, labels in
    // axis order and the title last. Labels that would touch one another are left out, those
    // at whole positions (the octaves) kept first; nothing reaches past the chart's edge.
    std::vector<AxisText> AxisTexts(AxisId id, QSize size = {}) const;

    // Draws the chart as it would be shown, at its current size or at the given one.
    QImage RenderImage(QSize size = {}) const;

signals:
    // Button presses inside the plot area (or within 5 pixels of it).
    void pressed(Qt::MouseButton button, QPointF pixel);
    // A left click inside the plot area at a frequency (index -1 between frequencies).
    void clicked(int frequencyIndex, double level);
    void rightClicked(int frequencyIndex, double level);
    // A point of a draggable series was moved to the level.
    void pointDragged(charts::Series* series, int point, int frequencyIndex, double level);
    void dragFinished(charts::Series* series, int point);
    void hovered(int frequencyIndex, double level);
    // The mouse left the chart.
    void mouseLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class Series;
    // Everything the backdrop is drawn from; a cached backdrop is used only while it is equal.
    struct BackdropKey {
        QSize Size;
        qreal Ratio = 1;
        QImage::Format Format = QImage::Format_Invalid;
        std::array<Axis, 4> Axes;
        QColor GradientStart, GradientEnd;
        qint64 Background = 0;
        bool Grids = true;
        QFont Font;
        QBrush Window;
        QColor Text;
        bool operator==(const BackdropKey&) const = default;
    };
    // A series' line mapped to pixels, with its pen.
    struct MappedLine {
        QPolygonF Points;
        QColor Colour;
        int Width = 0;
        Qt::PenStyle Style = Qt::SolidLine;
        double Margin = 0; // how far past its points the line's pixels reach
        bool Finite = true;
    };
    void Draw(QPainter& painter, QSize size) const;
    // Maps the lines of the visible series into lines_; false when there is none.
    bool MapLines(const QRectF& plot) const;
    // Whether lines_ can be drawn in strips: all solid, all points finite.
    bool LinesFitStrips() const;
    // Draws lines_ over a copy of the backdrop into lined_.
    void DrawLinesInStrips(const QRectF& clip) const;
    static void DrawStrip(QImage& strip, int x0, const QRectF& clip,
                          const std::vector<MappedLine>& lines);
    void DrawBackdrop(QPainter& painter, QSize size, const QRectF& plot) const;
    QRectF PlotAreaFor(QSize size) const;
    QPointF Map(QPointF value, AxisId h, AxisId v, const QRectF& plot) const;

    std::vector<std::unique_ptr<Series>> series_;
    std::array<Axis, 4> axes_;
    std::vector<Shade> shades_;
    QColor gradientStart_{Qt::white};
    QColor gradientEnd_{Qt::white};
    QImage background_;
    bool grids_ = true;
    bool hints_ = false;
    bool followMouse_ = false;
    std::optional<QPoint> crosshair_;
    PointHit drag_;
    mutable std::optional<BackdropKey> backdropKey_;
    mutable QImage backdrop_;
    mutable QRectF backdropPlot_;
    // The backdrop with the lines drawn over it (copied from the backdrop of that cache key),
    // where in it the lines lie, and the lines of the last paint.
    mutable QImage lined_;
    mutable qint64 linedFrom_ = 0;
    mutable QRect linedDirty_;
    // The strips of lined_ (left column, image over its pixels), and what they were made for.
    mutable std::vector<std::pair<int, QImage>> strips_;
    mutable const uchar* stripsOver_ = nullptr;
    mutable int stripsLeft_ = 0, stripsRight_ = 0;
    mutable std::vector<MappedLine> lines_;
};

} // namespace charts
