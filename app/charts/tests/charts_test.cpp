// The chart layer offscreen: the frequency axis, hit-testing both ways, clicks and drags,
// shading, symbols, the crosshair and rendering to an image.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "chart_aids.h"
#include "charts.h"
#include "state.h"
#include "utilities.h"

namespace charts {
namespace {

constexpr int kBgrWhite = 0xFFFFFF;

bool Near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class ChartTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvane::Program() = corvane::ProgramState{};
        chart.resize(640, 420);
        chart.SetOctaveFrequencyAxis();
        chart.SetLevelAxis(-10, 120, 10);
        chart.SetGridsVisible(false);
    }
    QColor At(const QImage& image, QPointF pixel) const {
        return image.pixelColor(pixel.toPoint());
    }
    // Whether a pixel within one of the point (a line or outline one or two pixels wide falls
    // on either side of a fractional position) has the colour.
    bool NearAround(const QImage& image, QPointF pixel, QColor colour, int tolerance) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (Near(At(image, pixel + QPointF(dx, dy)), colour, tolerance))
                    return true;
        return false;
    }

    Chart chart;
};

TEST_F(ChartTest, FrequencyAxisPositions) {
    const QRectF plot = chart.PlotArea();
    const double left = chart.PixelOf(0, 0).x();
    const double octave = chart.PixelOf(1, 0).x() - left;
    EXPECT_GT(octave, 0);
    for (int k = 0; k < corvane::kAudiogramFrequencies; ++k) {
        SCOPED_TRACE(k);
        const QPointF at = chart.PixelOf(k, 40);
        // Half-octave points, evenly spaced in octaves.
        EXPECT_NEAR(at.x(), left + corvane::kFrequencyPositions[k] * octave, 1e-6);
        const FrequencyHit hit = chart.HitFrequency(at);
        EXPECT_TRUE(hit.Inside);
        EXPECT_EQ(hit.Index, k);
        EXPECT_NEAR(hit.Level, 40, 1e-6);
        EXPECT_NEAR(hit.Position, corvane::kFrequencyPositions[k], 1e-9);
    }
    // The axis runs from -0.5 to 6.5; the level axis is inverted (-10 at the top).
    EXPECT_NEAR(chart.PixelOf({-0.5, -10}).x(), plot.left(), 1e-6);
    EXPECT_NEAR(chart.PixelOf({6.5, -10}).x(), plot.right(), 1e-6);
    EXPECT_NEAR(chart.PixelOf({0, -10}).y(), plot.top(), 1e-6);
    EXPECT_NEAR(chart.PixelOf({0, 120}).y(), plot.bottom(), 1e-6);
    const auto& labels = chart.GetAxis(AxisId::Bottom).Labels;
    ASSERT_EQ(labels.size(), 11u);
    EXPECT_EQ(labels[5].Text, "1.5k");
    EXPECT_EQ(labels[3].Position, 2.5);

    // Between frequencies (0.6 rounds to 0.5) and outside the plot area.
    EXPECT_EQ(chart.HitFrequency(chart.PixelOf({0.6, 30})).Index, -1);
    EXPECT_EQ(chart.HitFrequency(chart.PixelOf({6.2, 30})).Index, 10);
    EXPECT_EQ(chart.HitFrequency(chart.PixelOf({6.3, 30})).Index, -1);
    EXPECT_FALSE(chart.HitFrequency(QPointF(plot.left() - 3, plot.top() + 10)).Inside);
}

TEST_F(ChartTest, ClicksAndDrags) {
    QSignalSpy clicked(&chart, &Chart::clicked);
    QSignalSpy right(&chart, &Chart::rightClicked);
    QSignalSpy pressed(&chart, &Chart::pressed);

    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.PixelOf(4, 40).toPoint());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked[0][0].toInt(), 4);
    EXPECT_NEAR(clicked[0][1].toDouble(), 40, 0.5);

    QTest::mouseClick(&chart, Qt::LeftButton, {}, chart.PixelOf({0.6, 55}).toPoint());
    ASSERT_EQ(clicked.count(), 2);
    EXPECT_EQ(clicked[1][0].toInt(), -1);

    QTest::mouseClick(&chart, Qt::RightButton, {}, chart.PixelOf(9, 70).toPoint());
    ASSERT_EQ(right.count(), 1);
    EXPECT_EQ(right[0][0].toInt(), 9);

    // Far outside the plot area nothing is reported; within 5 pixels only the press.
    const QRectF plot = chart.PlotArea();
    QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(&chart, Qt::LeftButton, {},
                      QPoint(int(plot.left()) - 3, int(plot.center().y())));
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(pressed.count(), 4);

    // A point of a draggable series follows the mouse up and down.
    Series& curve = chart.AddSeries("gain");
    curve.Add(3, 50);
    curve.Add(4, 60);
    curve.SetDraggable(true);
    QSignalSpy dragged(&chart, &Chart::pointDragged);
    QSignalSpy finished(&chart, &Chart::dragFinished);
    const QPointF first = chart.PixelOf(QPointF(3, 50));
    const QPointF to = chart.PixelOf(QPointF(3, 70));
    EXPECT_EQ(chart.HitTest(first + QPointF(8, 0)).Of, nullptr);
    const Chart::PointHit on = chart.HitTest(first + QPointF(2, 2));
    EXPECT_EQ(on.Of, &curve);
    EXPECT_EQ(on.Point, 0);

    QTest::mousePress(&chart, Qt::LeftButton, {}, first.toPoint());
    QMouseEvent move(QEvent::MouseMove, to, chart.mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, to.toPoint());
    ASSERT_EQ(dragged.count(), 1);
    EXPECT_EQ(dragged[0][1].toInt(), 0);
    EXPECT_EQ(dragged[0][2].toInt(), 4); // 1 kHz
    EXPECT_NEAR(dragged[0][3].toDouble(), 70, 0.5);
    EXPECT_NEAR(curve.Points()[0].Y, 70, 0.5);
    EXPECT_EQ(curve.Points()[1].Y, 60);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(clicked.count(), 2); // a drag is not a click
}

TEST_F(ChartTest, ShadingBetweenSeries) {
    corvane::Program().Palette[4] = 0x80C0FF; // $00BBGGRR: red 255, green 192, blue 128
    Series& upper = chart.AddSeries("ls_max");
    Series& lower = chart.AddSeries("ls_min");
    for (Series* s : {&upper, &lower})
        s->SetColour(Qt::black);
    corvane::ShadeBetweenSeries(chart, upper, lower);

    // No shade while a series is empty.
    upper.Add(0, 20);
    upper.Add(6, 20);
    QImage image = chart.RenderImage();
    EXPECT_TRUE(Near(At(image, chart.PixelOf(3, 40)), Qt::white));

    lower.Add(0, 80);
    lower.Add(6, 80);
    chart.SetGridsVisible(true);
    image = chart.RenderImage();
    const QColor shade(255, 192, 128);
    struct Case {
        double position;
        double level;
        bool inside;
    };
    // Off the grid lines, which run every 10 dB.
    const Case cases[] = {{0.25, 35, true}, {2.2, 45, true},  {5.8, 75, true},
                          {3.2, 15, false}, {3.2, 95, false}, {-0.3, 55, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const QColor got = At(image, chart.PixelOf({c.position, c.level}));
        EXPECT_TRUE(Near(got, c.inside ? shade : QColor(Qt::white))) << got.name().toStdString();
    }
    // Grid lines under the shade stay visible (darker than the shade).
    const QPointF grid = chart.PixelOf(QPointF(3, 50));
    int darkest = 255 * 3;
    for (int dy = 0; dy < 6; ++dy) {
        const QColor c = At(image, grid + QPointF(0, dy));
        darkest = std::min(darkest, c.red() + c.green() + c.blue());
    }
    EXPECT_LT(darkest, shade.red() + shade.green() + shade.blue() - 30);
    // The series' lines too.
    EXPECT_TRUE(NearAround(image, chart.PixelOf(3, 80), Qt::black, 40));

    // The target zone and the band colours of the fitting screens.
    chart.ClearShades();
    corvane::ShadeTargetZone(chart);
    image = chart.RenderImage();
    EXPECT_TRUE(Near(At(image, chart.PixelOf({5.6, 85})), FromBgr(corvane::kTargetZoneColour)));
    EXPECT_TRUE(Near(At(image, chart.PixelOf({2.2, 85})), Qt::white));
    EXPECT_EQ(FromBgr(corvane::kTargetZoneColour), QColor(223, 255, 223));
    EXPECT_EQ(FromBgr(corvane::kBandActiveColour), QColor(236, 217, 255));
    EXPECT_EQ(FromBgr(corvane::kBandHighlightColour), QColor(220, 185, 255));
    EXPECT_EQ(FromBgr(2566074), QColor(186, 39, 39));
    EXPECT_EQ(ToBgr(QColor(186, 39, 39)), 2566074);
    EXPECT_EQ(FromBgr(kBgrWhite), QColor(Qt::white));
}

TEST_F(ChartTest, ShadeBand) {
    Series& a = chart.AddSeries("a");
    Series& b = chart.AddSeries("b");
    for (Series* s : {&a, &b})
        s->SetLineVisible(false);
    a.Add(1, 40);
    a.Add(5, 40);
    corvane::ShadeBand(chart, a, b, true, true);
    EXPECT_TRUE(Near(At(chart.RenderImage(), chart.PixelOf({3, 20})), Qt::white)); // b empty
    b.Add(1, 80);
    b.Add(5, 80);

    // The band between a and b, and the area from b up to -5 dB; where the two overlap the
    // mask keeps the band's colour rather than darkening it.
    const QColor active(236, 217, 255);
    const QColor highlight(220, 185, 255);
    const QColor both(236 & 220, 217 & 185, 255);
    struct Case {
        bool active;
        bool highlight;
        QColor band;
        QColor above;
    };
    const Case cases[] = {
        {true, false, active, active},
        {true, true, both, highlight},
        {false, true, highlight, highlight},
        {false, false, Qt::white, Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.active << c.highlight);
        chart.ClearShades();
        corvane::ShadeBand(chart, a, b, c.active, c.highlight);
        const QImage image = chart.RenderImage();
        EXPECT_EQ(At(image, chart.PixelOf({3, 60})), c.band);
        EXPECT_EQ(At(image, chart.PixelOf({3, 20})), c.above);
        EXPECT_EQ(At(image, chart.PixelOf({3, 100})), QColor(Qt::white));
        EXPECT_EQ(At(image, chart.PixelOf({0.5, 20})), QColor(Qt::white));
    }
}

TEST_F(ChartTest, RenderingSymbolsAndCrosshair) {
    Series& right = chart.AddSeries("LS_HTLR");
    right.SetColour(FromBgr(2566074));
    right.SetSymbol(Symbol::Circle, 6);
    right.SetLineVisible(false);
    right.Add(corvane::FreqIndexToOctave(2), 30);
    Series& marks = chart.AddSeries("marks");
    marks.SetOutlineColour(Qt::blue);
    marks.SetLineVisible(false);
    marks.Add(corvane::FreqIndexToOctave(8), 60);
    corvane::DrawPointMarkers(chart, marks);

    const QImage image = chart.RenderImage();
    ASSERT_EQ(image.size(), chart.size());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3u); // not blank

    const QPointF circle = chart.PixelOf(2, 30);
    EXPECT_TRUE(Near(At(image, circle + QPointF(6, 0)), FromBgr(2566074), 60));
    EXPECT_TRUE(Near(At(image, circle), Qt::white)); // hollow
    const QPointF diamond = chart.PixelOf(8, 60);
    EXPECT_TRUE(NearAround(image, diamond + QPointF(6, 0), Qt::blue, 60));
    EXPECT_TRUE(Near(At(image, diamond + QPointF(3, 0)), Qt::white, 10));

    // A larger image draws the same chart.
    EXPECT_EQ(chart.RenderImage(QSize(1280, 840)).size(), QSize(1280, 840));

    // The crosshair inverts the white plot area below it.
    const QPoint at = chart.PixelOf({1.3, 70}).toPoint();
    chart.ShowCrosshairAt(at);
    const QImage crossed = chart.RenderImage();
    EXPECT_TRUE(Near(crossed.pixelColor(at.x(), at.y() + 40), Qt::black));
    EXPECT_TRUE(Near(crossed.pixelColor(at.x() + 40, at.y()), Qt::black));
    EXPECT_TRUE(Near(crossed.pixelColor(at.x() + 40, at.y() + 40), Qt::white));
    chart.ShowCrosshairAt(QPoint(1, 1)); // outside the plot area: none
    EXPECT_FALSE(chart.CrosshairPosition());
}

TEST_F(ChartTest, Hints) {
    chart.show();
    Series& s = chart.AddSeries("LS_HTLL");
    s.Add(3, 40, {}, "1k Hz: 40 dB");
    const QPoint at = chart.PixelOf(4, 40).toPoint();
    auto ask = [&] {
        QHelpEvent help(QEvent::ToolTip, at, chart.mapToGlobal(at));
        QApplication::sendEvent(&chart, &help);
    };
    ask();
    EXPECT_FALSE(QToolTip::isVisible());
    chart.SetHintsEnabled(true);
    ask();
    EXPECT_EQ(QToolTip::text(), "1k Hz: 40 dB");
    chart.HintText = [](const Series& series, int point) {
        return series.Name() + QString::number(point);
    };
    ask();
    EXPECT_EQ(QToolTip::text(), "LS_HTLL0");
    chart.SetHintsEnabled(false);
    chart.HintText = [](const Series&, int) { return QString("other"); };
    ask();
    EXPECT_NE(QToolTip::text(), "other");
}

// Whether any pixel of the box is dark: text is drawn there.
bool Inked(const QImage& image, const QRectF& box) {
    const QRect r = box.toAlignedRect().intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                return true;
    return false;
}

TEST_F(ChartTest, AxisTextsNeverOverlapAndAreNeverCutOff) {
    chart.GetAxis(AxisId::Left).Title = "Hearing level (dB HL)";
    chart.GetAxis(AxisId::Bottom).Title = "Frequency (Hz)";
    struct Case {
        QSize size;
        int points;
        std::vector<QString> shown; // bottom labels that must be there
        std::vector<QString> left;  // bottom labels left out
    };
    const Case cases[] = {
        {{640, 420},
         9,
         {"125", "250", "500", "750", "1k", "1.5k", "2k", "3k", "4k", "6k", "8k"},
         {}},
        {{260, 200}, 9, {"125", "250", "500", "1k", "2k", "4k", "8k"}, {"750", "1.5k", "3k", "6k"}},
        {{420, 300}, 20, {"125", "500", "2k", "8k"}, {"750", "1.5k"}},
        {{1280, 840},
         24,
         {"125", "250", "500", "750", "1k", "1.5k", "2k", "3k", "4k", "6k", "8k"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + " wide, " + std::to_string(c.points) + " pt");
        QFont font = chart.font();
        font.setPointSize(c.points);
        chart.setFont(font);
        chart.resize(c.size);
        const QFontMetrics fm(font);
        const QImage image = chart.RenderImage();
        const QRectF plot = chart.PlotArea();
        std::vector<AxisText> all;
        for (AxisId id : {AxisId::Bottom, AxisId::Left}) {
            const std::vector<AxisText> texts = chart.AxisTexts(id);
            ASSERT_FALSE(texts.empty());
            EXPECT_TRUE(texts.back().Title);
            EXPECT_EQ(texts.back().Text, chart.GetAxis(id).Title); // room for all of it
            all.insert(all.end(), texts.begin(), texts.end());
        }
        for (std::size_t a = 0; a < all.size(); ++a) {
            const AxisText& t = all[a];
            SCOPED_TRACE(t.Text.toStdString());
            // Measured in the chart's font, drawn where it is said to be, inside the chart
            // and outside the plot area.
            const double length = fm.horizontalAdvance(t.Text);
            EXPECT_NEAR(t.Title && t.Box.width() < t.Box.height() ? t.Box.height() : t.Box.width(),
                        length, 0.5);
            EXPECT_TRUE(Inked(image, t.Box));
            EXPECT_TRUE(QRectF(image.rect()).contains(t.Box));
            EXPECT_FALSE(t.Box.intersects(plot));
            for (std::size_t b = a + 1; b < all.size(); ++b)
                EXPECT_FALSE(t.Box.intersects(all[b].Box)) << all[b].Text.toStdString();
        }
        std::set<QString> bottom;
        for (const AxisText& t : chart.AxisTexts(AxisId::Bottom))
            bottom.insert(t.Text);
        for (const QString& label : c.shown)
            EXPECT_TRUE(bottom.count(label)) << label.toStdString();
        for (const QString& label : c.left)
            EXPECT_FALSE(bottom.count(label)) << label.toStdString();
    }
}

// The backdrop under the series is drawn once and reused. Painted into an image of a format
// the cache does not keep (non-premultiplied), the chart is drawn afresh every time, so that
// rendering is the oracle: after each change, made the way callers make it (an axis changed
// in place through GetAxis, with no notice to the chart), the reused backdrop must give the
// very pixels a fresh drawing does, and the change must show.
TEST_F(ChartTest, ReusedBackdropFollowsEveryChange) {
    chart.SetGridsVisible(true);
    chart.GetAxis(AxisId::Left).Title = "dB HL";
    Series& curve = chart.AddSeries("curve");
    for (int k = 0; k <= 60; ++k)
        curve.Add(k / 10.0, 40 + 20 * std::sin(k / 6.0));
    auto render = [&](QImage::Format format) {
        QImage image(chart.size(), format);
        image.fill(Qt::white);
        chart.render(&image);
        return image.convertToFormat(QImage::Format_RGB32);
    };
    auto fresh = [&] { return render(QImage::Format_ARGB32); };
    auto reused = [&] { return render(QImage::Format_ARGB32_Premultiplied); };
    ASSERT_EQ(reused(), fresh());
    ASSERT_EQ(reused(), reused()); // drawn from the cache the second time

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"left axis range in place", [&] { chart.GetAxis(AxisId::Left).Maximum = 100; }},
        {"left axis title in place", [&] { chart.GetAxis(AxisId::Left).Title = "dB SPL"; }},
        {"bottom labels in place",
         [&] { chart.GetAxis(AxisId::Bottom).Labels.back().Text = "8000"; }},
        {"right axis shown in place", [&] { chart.GetAxis(AxisId::Right).Visible = true; }},
        {"size", [&] { chart.resize(520, 380); }},
        {"gradient", [&] { chart.SetGradient(QColor(230, 240, 255), QColor(180, 200, 230)); }},
        {"grids", [&] { chart.SetGridsVisible(false); }},
        {"font",
         [&] {
             QFont font = chart.font();
             font.setPointSize(font.pointSize() + 4);
             chart.setFont(font);
         }},
        {"palette",
         [&] {
             QPalette palette = chart.palette();
             palette.setColor(QPalette::Window, QColor(40, 40, 60));
             palette.setColor(QPalette::WindowText, Qt::yellow);
             chart.setPalette(palette);
         }},
        {"background picture",
         [&] {
             QImage picture(8, 8, QImage::Format_RGB32);
             picture.fill(QColor(250, 230, 200));
             chart.SetBackgroundImage(picture);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const QImage before = reused();
        change.make();
        const QImage after = reused();
        EXPECT_NE(after, before);
        EXPECT_EQ(after, fresh());
    }
    // The series are drawn on every paint, over the reused backdrop.
    const QImage before = reused();
    curve.SetY(30, 90);
    EXPECT_NE(reused(), before);
    EXPECT_EQ(reused(), fresh());
}

// The lines over a reused backdrop are drawn in strips (the widget's own path); the oracle is
// the same chart painted into a format the backdrop is not kept for, where each line is drawn
// whole in one go.
TEST_F(ChartTest, LinesDrawnInStripsAreTheLinesDrawnWhole) {
    chart.SetGridsVisible(true);
    auto render = [&](QImage::Format format) {
        QImage image(chart.size(), format);
        image.fill(Qt::white);
        chart.render(&image);
        return image.convertToFormat(QImage::Format_RGB32);
    };
    using Points = std::vector<std::pair<double, double>>;
    auto wave = [](int n, double from, double to, double level, double swing, double period) {
        Points out;
        for (int k = 0; k < n; ++k) {
            const double x = from + (to - from) * k / (n - 1);
            out.push_back({x, level + swing * std::sin(k / period)});
        }
        return out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Points points;
        int width;
        Qt::PenStyle style;
    };
    const Case cases[] = {
        {"long flat curve, many points", wave(900, -0.5, 6.5, 50, 0.4, 9), 2, Qt::SolidLine},
        {"steep zigzag", wave(400, 0, 6, 60, 45, 0.7), 2, Qt::SolidLine},
        {"running off the plot on both sides", wave(316, -3, 9, 50, 80, 25), 2, Qt::SolidLine},
        {"wide line", wave(120, 0, 6, 30, 20, 6), 5, Qt::SolidLine},
        {"wide sharp zigzag", wave(300, 0, 6, 60, 50, 0.5), 8, Qt::SolidLine},
        {"two points across the chart", {{-0.5, 0}, {6.5, 120}}, 2, Qt::SolidLine},
        {"vertical line", {{3, -10}, {3, 120}}, 2, Qt::SolidLine},
        {"turning back", {{0, 20}, {5, 30}, {1, 40}, {5.5, 50}, {0.2, 60}}, 3, Qt::SolidLine},
        {"repeated points", {{1, 50}, {1, 50}, {2, 50}, {2, 50}, {4, 70}}, 2, Qt::SolidLine},
        {"far outside", {{-1e6, 40}, {2, 60}, {1e6, 45}}, 2, Qt::SolidLine},
        {"dashed", wave(200, 0, 6, 70, 10, 8), 2, Qt::DashLine},
        {"a point that is no number", {{0, 50}, {2, nan}, {3, 60}, {6, 40}}, 2, Qt::SolidLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Another line under it, so that each strip draws two in turn.
        Series& under = chart.AddSeries("under");
        under.SetColour(Qt::blue);
        under.SetPoints({{0, 30, {}, {}}, {3, 80, {}, {}}, {6, 35, {}, {}}});
        const QImage without = render(QImage::Format_ARGB32_Premultiplied);
        Series& s = chart.AddSeries("line");
        s.SetLineWidth(c.width);
        s.SetLineStyle(c.style);
        std::vector<SeriesPoint> points;
        for (const auto& [x, y] : c.points)
            points.push_back({x, y, {}, {}});
        s.SetPoints(points);
        const QImage strips = render(QImage::Format_ARGB32_Premultiplied);
        // (Qt draws no line with a point that is no number.)
        if (!std::isnan(c.points[1].second)) {
            EXPECT_NE(strips, without);
        }
        EXPECT_EQ(strips, render(QImage::Format_ARGB32));
        chart.RemoveSeries("line");
        chart.RemoveSeries("under");
    }
}

} // namespace
} // namespace charts
