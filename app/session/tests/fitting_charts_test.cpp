// The response and input-output curves of a side's product graphs (a KX2160 of the real
// product library, and products whose graphs the test gives), the crossover lines, the hit
// test of a press on the response chart, the polar plot and the two series helpers.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <numbers>

#include "fit_top_panels.h"
#include "fitting_charts_rig.h"

namespace corvane::charts_test {
namespace {

// The curves of a product's graph computed here, straight from the graph.
double Point(IProduct2* product, double level, double frequency) {
    const ComPtr<IGraph> graph = FirstGraph(product);
    EXPECT_TRUE(graph);
    EXPECT_EQ(graph->Prepare(), S_OK);
    double out = 0;
    EXPECT_EQ(graph->CalcPoint(level, frequency, 0, &out), S_OK);
    return out;
}

class corvane_FittingCharts : public ChartsRig {
protected:
    void SetUp() override {
        ChartsRig::SetUp();
        panel_ = std::make_unique<TFTopBin>(kSideLeft, nullptr, &*session_);
        panel_->resize(900, 420);
        FitCharts().ChartTargets[ChartSlotIndex(0, kSideLeft)] = panel_->Series();
    }
    void TearDown() override {
        panel_.reset();
        ChartsRig::TearDown();
    }
    const ChartSlot& Slot() { return FitCharts().ChartTargets[0]; }

    std::unique_ptr<TFTopBin> panel_;
};

TEST_F(corvane_FittingCharts, AKx2160SideShowsItsGraphAtTheDefaultKeyLevelsAndFrequencies) {
    Kx2160Side(kSideLeft);
    // Not shown: both the response and the input-output curves are drawn.
    DrawResponseCharts(*session_, 0, kSideLeft);

    // The KX2160's System Graph has four key levels, so it is given 40, 65, 90 dB and 350,
    // 1200, 2500, 4500 Hz; a fresh product computes the same points.
    const ComPtr<IProduct2> oracle = NewKx2160();
    const double levels[] = {40, 65, 90};
    for (int j = 0; j < 3; ++j) {
        const charts::Series& s = *Slot().Response[static_cast<std::size_t>(j)];
        ASSERT_EQ(s.Count(), 316) << j;
        EXPECT_DOUBLE_EQ(s.Points().front().X, 0.0); // 125 Hz: one octave below 250
        EXPECT_DOUBLE_EQ(s.Points().back().X, 6.0);  // 8000 Hz
        EXPECT_NEAR(s.Points()[35].X, std::log2(1000.0 / 250) + 1, 1e-12); // 125 + 35 x 25
        for (int k : {0, 35, 155, 315}) {
            const double f = 125 + 25.0 * k;
            EXPECT_NEAR(s.Points()[static_cast<std::size_t>(k)].Y,
                        Point(oracle.get(), levels[j], f) - levels[j], 1e-9)
                << levels[j] << " dB, " << f << " Hz";
        }
    }
    const double frequencies[] = {350, 1200, 2500, 4500};
    for (int q = 0; q < 4; ++q) {
        const charts::Series& s = *Slot().InputOutput[static_cast<std::size_t>(q)];
        ASSERT_EQ(s.Count(), 81) << q;
        EXPECT_EQ(s.Points().front().X, 30);
        EXPECT_EQ(s.Points().back().X, 110);
        EXPECT_EQ(s.Colour(), IoCurveColours()[static_cast<std::size_t>(q)]);
        EXPECT_NEAR(s.Points()[35].Y, Point(oracle.get(), 65, frequencies[q]), 1e-9);
    }
    EXPECT_EQ(IoCurveColours()[0], QColor(128, 0, 255));
    EXPECT_EQ(IoCurveColours()[3], QColor(0, 0, 128));

    // Drawn again, the curves are replaced, not added to.
    DrawResponseCharts(*session_, 0, kSideLeft);
    EXPECT_EQ(Slot().Response[0]->Count(), 316);
    EXPECT_EQ(Slot().InputOutput[0]->Count(), 81);
}

TEST_F(corvane_FittingCharts, KeyLevelsAndFrequenciesOfTheFirstGraph) {
    struct Case {
        std::vector<double> levels, frequencies;
        std::vector<double> drawnLevels;
        int ioCurves;
        std::vector<double> keptFrequencies;
    };
    const Case cases[] = {
        // three key levels: the graph keeps its own levels and frequencies
        {{50, 70, 95}, {500, 2000}, {50, 70, 95}, 2, {500, 2000}},
        {{30, 60, 80}, {250, 500, 1000, 2000, 4000}, {30, 60, 80}, 4, {250, 500, 1000, 2000, 4000}},
        // any other count: the defaults
        {{40, 60, 80, 100}, {1000}, {40, 65, 90}, 4, {350, 1200, 2500, 4500}},
        {{}, {}, {40, 65, 90}, 4, {350, 1200, 2500, 4500}},
    };
    for (const Case& c : cases) {
        // gain 10 dB plus a thousandth of the frequency: a curve tells its level apart
        const auto graph = Graph("System", c.levels, c.frequencies,
                                 [](double level, double f) { return level + 10 + f / 1000; });
        const auto product = ProductWith({graph});
        ProductSide(kSideLeft, product.get());
        DrawResponseCharts(*session_, 0, kSideLeft);

        int drawn = 0;
        for (int j = 0; j < 3; ++j)
            drawn += Slot().Response[static_cast<std::size_t>(j)]->Count() > 0;
        EXPECT_EQ(drawn, static_cast<int>(c.drawnLevels.size()));
        int io = 0;
        for (int q = 0; q < 4; ++q) {
            const charts::Series& s = *Slot().InputOutput[static_cast<std::size_t>(q)];
            if (s.Count() == 0)
                continue;
            ++io;
            // output at 50 dB input at the curve's frequency: 60 + f / 1000
            EXPECT_NEAR(s.Points()[20].Y,
                        60 + c.keptFrequencies[static_cast<std::size_t>(q)] / 1000, 1e-9);
        }
        EXPECT_EQ(io, c.ioCurves);
        ComPtr<IValueList> keys;
        ASSERT_EQ(graph->get_KeyFrequencies(keys.put()), S_OK);
        LONG n = 0;
        keys->get_Count(&n);
        EXPECT_EQ(n, static_cast<LONG>(c.keptFrequencies.size()));
        EXPECT_GE(graph->Prepares, 1);
    }
}

TEST_F(corvane_FittingCharts, TheShownPageOfAVisiblePanelDecidesWhatIsDrawn) {
    Kx2160Side(kSideLeft);
    panel_->show();
    struct Case {
        int page;
        bool response, io;
    };
    for (const Case c : {Case{0, true, false}, Case{1, false, true}, Case{2, true, false}}) {
        panel_->Pages()->setCurrentIndex(c.page);
        DrawResponseCharts(*session_, 0, kSideLeft);
        EXPECT_EQ(Slot().Response[0]->Count() > 0, c.response) << c.page;
        EXPECT_EQ(Slot().InputOutput[0]->Count() > 0, c.io) << c.page;
    }
    panel_->hide();
    DrawResponseCharts(*session_, 0, kSideLeft);
    EXPECT_GT(Slot().Response[0]->Count(), 0);
    EXPECT_GT(Slot().InputOutput[0]->Count(), 0);
}

TEST_F(corvane_FittingCharts, NoCurvesWithoutAProductOrForOtherCircuits) {
    Kx2160Side(kSideLeft);
    for (int circuit : {0, 51, 99}) {
        Program().Record.Selection[0][selCircuit] = circuit;
        DrawResponseCharts(*session_, 0, kSideLeft);
        EXPECT_EQ(Slot().Response[0]->Count(), 0) << circuit;
        EXPECT_EQ(Slot().InputOutput[0]->Count(), 0) << circuit;
    }
    Program().Record.Selection[0][selCircuit] = 1;
    session_->Side(kSideLeft).Product.reset();
    DrawResponseCharts(*session_, 0, kSideLeft);
    EXPECT_EQ(Slot().Response[0]->Count(), 0);
}

TEST_F(corvane_FittingCharts, CrossoverLinesStandAtTheProductsCrossoverFrequencies) {
    const ComPtr<IProduct2> product = Kx2160Side(kSideLeft);
    ComPtr<IParameters> params;
    ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
    LONG first = -1;
    LONG n = 0;
    params->get_Count(&n);
    for (LONG i = 0; i < n; ++i)
        if (products_test::NameOf(products_test::ParamOf(params.get(), com::Variant(i)).get()) ==
            "Crossover1")
            first = i;
    ASSERT_GE(first, 0);
    FitCharts().CrossoverFirstParam[0] = first;
    // The expected positions: each parameter's list value (kHz) at its octave position.
    auto expected = [&](int j) {
        const auto p = products_test::ParamOf(params.get(), com::Variant(first + j));
        LONG v = 0;
        p->get_Value(&v);
        ComPtr<IValueList> list;
        p->get_List(list.put());
        double kHz = 0;
        list->get_Item(v, &kHz);
        return std::log2(std::round(kHz * 1000) / 250) + 1;
    };
    struct Case {
        int level;
        int lines;
    };
    for (const Case c : {Case{-1, 0}, Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{5, 3}}) {
        for (charts::Series* s : Slot().Crossover)
            s->Clear();
        FitCharts().CrossoverHandleLevel[0] = c.level;
        DrawResponseCharts(*session_, 0, kSideLeft);
        for (int j = 0; j < 3; ++j) {
            const charts::Series& s = *Slot().Crossover[static_cast<std::size_t>(j)];
            if (j >= c.lines) {
                EXPECT_EQ(s.Count(), 0) << c.level << " " << j;
                continue;
            }
            ASSERT_EQ(s.Count(), 2) << c.level << " " << j;
            EXPECT_NEAR(s.Points()[0].X, expected(j), 1e-12);
            EXPECT_EQ(s.Points()[0].X, s.Points()[1].X);
            EXPECT_EQ(s.Points()[0].Y, -21);
            EXPECT_EQ(s.Points()[1].Y, 61);
            EXPECT_EQ(s.Colour(), QColor(0, 128, 0));
        }
    }
    // A first parameter past the product's list: no line, no error left behind.
    FitCharts().CrossoverFirstParam[0] = n + 10;
    FitCharts().CrossoverHandleLevel[0] = 0;
    DrawResponseCharts(*session_, 0, kSideLeft);
    EXPECT_EQ(Slot().Crossover[0]->Count(), 0);
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
}

// Presses on a 600 x 300 response chart with lines at known pixels.
class corvane_ChartPress : public corvane_FittingCharts {
protected:
    void SetUp() override {
        corvane_FittingCharts::SetUp();
        chart_ = panel_->RespChart();
        chart_->setParent(nullptr);
        chart_->resize(600, 300);
        Program().Record.Selection[0][selCircuit] = 1;
    }
    void TearDown() override {
        delete chart_;
        corvane_FittingCharts::TearDown();
    }
    // A crossover line at the pixel column.
    void LineAt(int j, double pixel) {
        const double x = chart_->ValueAt(QPointF(pixel, 100)).x();
        charts::Series& s = *Slot().Crossover[static_cast<std::size_t>(j)];
        s.SetPoints({{x, -21, {}, {}}, {x, 61, {}, {}}});
        ASSERT_EQ(ChartPixelX(*chart_, x), static_cast<int>(pixel));
    }
    int Picked() const {
        for (int j = 0; j < 3; ++j)
            if (FitCharts().ChartCrossoverSelected[static_cast<std::size_t>(j)])
                return j;
        return -1;
    }
    int Band() const {
        int band = -1;
        for (int j = 0; j < kChartBands; ++j)
            if (FitCharts().ChartBandSelected[static_cast<std::size_t>(j)]) {
                EXPECT_EQ(band, -1) << "two bands";
                band = j;
            }
        return band;
    }
    int EdgePixel(int hz) const { return ChartPixelX(*chart_, std::log2(hz / 250.0) + 1); }

    charts::Chart* chart_ = nullptr;
};

TEST_F(corvane_ChartPress, ACrossoverLineIsPickedWithinFivePixels) {
    struct Case {
        int level;
        int x;
        int picked;
        const char* what;
    };
    // lines at 200, 208 and 400
    const Case cases[] = {
        {1, 204, 0, "4 px from line 1, also within 5 of line 2: line 1"},
        {1, 196, 0, "4 px left of line 1"},
        {1, 205, 1, "5 px from line 1: not line 1; 3 px from line 2"},
        {1, 195, -1, "exactly 5 px left of line 1: none"},
        {1, 213, -1, "exactly 5 px right of line 2: none"},
        {1, 403, 2, "3 px from line 3"},
        {0, 205, -1, "one handle: lines 2 and 3 are not looked at"},
        {0, 200, 0, "on the one handle"},
    };
    for (const Case& c : cases) {
        LineAt(0, 200);
        LineAt(1, 208);
        LineAt(2, 400);
        FitCharts().ClearSelections();
        FitCharts().CrossoverHandleLevel[0] = c.level;
        ChartDragStart start{-1, -1};
        ChartMouseDown(*session_, 0, kSideLeft, c.x, 77, *chart_, start);
        EXPECT_EQ(Picked(), c.picked) << c.what;
        EXPECT_EQ(Band(), -1) << c.what; // band drag is off
        // With handles the press is the drag's start.
        EXPECT_EQ(start.LastX, c.x) << c.what;
        EXPECT_EQ(start.LastY, 77) << c.what;
        if (c.picked >= 0) {
            EXPECT_EQ(chart_->cursor().shape(), Qt::SizeHorCursor) << c.what;
        }
    }
}

TEST_F(corvane_ChartPress, WithHandlesButNoLineANothingIsPicked) {
    // The first crossover series has no points: the press does nothing at all.
    FitCharts().CrossoverHandleLevel[0] = 1;
    FitCharts().ChartBandDragEnabled[0] = 1;
    ChartDragStart start{-1, -1};
    ChartMouseDown(*session_, 0, kSideLeft, EdgePixel(1000), 50, *chart_, start);
    EXPECT_EQ(Picked(), -1);
    EXPECT_EQ(Band(), -1);
    EXPECT_EQ(start.LastX, -1);
}

TEST_F(corvane_ChartPress, BandsAreHitByTheEdgesOfTheCircuit) {
    struct Case {
        int circuit;
        int level; // crossover handles
        int x;
        int band;
        const char* what;
    };
    const int e100 = EdgePixel(100);
    const int e250 = EdgePixel(250);
    const int e375 = EdgePixel(375);
    const int e3000 = EdgePixel(3000);
    const int e8000 = EdgePixel(8000);
    const int e9000 = EdgePixel(9000);
    const Case cases[] = {
        {1, -1, e100 - 1, -1, "left of the lowest edge: no band"},
        {1, -1, e100, 0, "on the lowest edge: band 0"},
        {1, -1, e250 - 1, 0, "just below 250 Hz"},
        {1, -1, e250, 1, "on 250 Hz: band 1 (circuits 1 and 2)"},
        {1, -1, e8000 - 1, 11, "the twelfth band"},
        {1, -1, e8000, -1, "on the highest edge: none"},
        {4, -1, e250, 0, "circuit 4: band 0 runs to 375 Hz"},
        {4, -1, e375, 1, "circuit 4: 375 Hz starts band 1"},
        {9, -1, e3000, 5, "circuits 9-22: eight bands"},
        {22, -1, e9000 - 1, 7, "the eighth band ends at 9000 Hz"},
        {3, -1, e250, -1, "circuit 3 has no bands"},
        // with handles but no line picked: bands only for circuits 1-2 and 9-22
        {1, 0, e3000, 6, "handles, circuit 1: 2750 to 3250 Hz"},
        {4, 0, e3000, -1, "handles, circuit 4: no band test"},
    };
    for (const Case& c : cases) {
        Program().Record.Selection[0][selCircuit] = c.circuit;
        FitCharts().ClearSelections();
        FitCharts().CrossoverHandleLevel[0] = c.level;
        FitCharts().ChartBandDragEnabled[0] = 1;
        for (charts::Series* s : Slot().Crossover)
            s->Clear();
        if (c.level >= 0)
            LineAt(0, 20); // far from every press
        ChartDragStart start;
        ChartMouseDown(*session_, 0, kSideLeft, c.x, 50, *chart_, start);
        EXPECT_EQ(Picked(), -1) << c.what;
        EXPECT_EQ(Band(), c.band) << c.what;
        EXPECT_EQ(chart_->cursor().shape(), Qt::SizeVerCursor) << c.what;
    }
    // Band drag off: nothing is selected.
    FitCharts().ClearSelections();
    FitCharts().ChartBandDragEnabled[0] = 0;
    FitCharts().CrossoverHandleLevel[0] = -1;
    Program().Record.Selection[0][selCircuit] = 1;
    ChartDragStart start;
    ChartMouseDown(*session_, 0, kSideLeft, e250, 50, *chart_, start);
    EXPECT_EQ(Band(), -1);
}

TEST(corvane_PolarRadii, NormalisedTo0DegreesWith25DbToTheRim) {
    const double half = (20 * std::log10(0.5) + 25) / 25; // 6 dB down: 0.759
    struct Case {
        std::vector<double> raw; // the first values; the rest repeat the last one
        std::vector<double> radii;
        const char* what;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{2, 1, 2, 4}, {1, half, 1, (20 * std::log10(2.0) + 25) / 25}, "relative to 0 degrees"},
        {{0, 5, -3, 0}, {1, 1, 1, 1}, "zero at 0 degrees: a full circle"},
        {{1, 0, -0.5, nan}, {1, 0, 0, 0}, "zero, below zero, no number: the floor"},
        {{1, 0.01}, {1, 0}, "more than 25 dB down: the floor"},
        {{-2, -1}, {1, half}, "a negative reference divides as any other"},
    };
    for (const Case& c : cases) {
        std::array<double, kPolarAngles> raw{};
        for (int k = 0; k < kPolarAngles; ++k)
            raw[static_cast<std::size_t>(k)] =
                c.raw[std::min<std::size_t>(static_cast<std::size_t>(k), c.raw.size() - 1)];
        const auto r = PolarRadii(raw);
        for (std::size_t k = 0; k < c.radii.size(); ++k)
            EXPECT_NEAR(r[k], c.radii[k], 1e-12) << c.what << " at " << k;
        for (double v : r) {
            EXPECT_TRUE(std::isfinite(v)) << c.what;
            EXPECT_GE(v, 0) << c.what;
        }
    }
}

TEST_F(corvane_FittingCharts, ThePolarPlotIsDrawnFromThePolarGraph) {
    const QColor background(240, 240, 240);
    const QColor side(0, 0, 255);
    struct Case {
        std::function<double(double angle)> response;
        // (angle in degrees, radius as a share of R, whether the curve covers that pixel)
        std::vector<std::tuple<int, double, bool>> pixels;
        const char* what;
    };
    const Case cases[] = {
        {[](double a) { return a < 1e-9 ? 0.0 : 0.3; },
         {{7, 0.9, true}, {97, 0.9, true}, {187, 0.9, true}, {277, 0.9, true}, {7, 1.04, false}},
         "zero at 0 degrees: a full circle"},
        {[](double a) { return (1 + std::cos(a)) / 2; },
         // 90 degrees: half (6 dB down) at 0.759 R; 180 degrees: zero at the centre
         {{3, 0.9, true}, {93, 0.68, true}, {93, 0.9, false}, {183, 0.4, false}},
         "a cardioid"},
        {[](double a) { return a > 3 ? -1.0 : 1.0; },
         {{7, 0.9, true}, {187, 0.6, false}},
         "below zero: the floor"},
    };
    for (const Case& c : cases) {
        const auto system = Graph("System", {40, 60, 80, 100}, {200, 500, 2000, 6000},
                                  [](double l, double) { return l; });
        double asked = 0;
        const auto polar = Graph("PolarPlot", {}, {2000}, [&](double angle, double f) {
            asked = f;
            return c.response(angle);
        });
        const auto product = ProductWith({system, polar});
        ProductSide(kSideLeft, product.get());
        QImage box(241, 241, QImage::Format_RGB32);
        box.fill(Qt::black);
        DrawPolarPlot(*session_, kSideLeft, box, background, side);
        EXPECT_EQ(asked, 2000) << "the third key frequency of the first graph";
        EXPECT_GE(polar->Prepares, 1);
        const int cx = 120, cy = 120, radius = cy - 6;
        EXPECT_EQ(box.pixelColor(1, 1), background) << c.what;
        for (const auto& [deg, share, covered] : c.pixels) {
            const double a = deg * std::numbers::pi / 180;
            const int x = static_cast<int>(std::lround(cx + std::cos(a) * radius * share));
            const int y = static_cast<int>(std::lround(cy - std::sin(a) * radius * share));
            EXPECT_EQ(box.pixelColor(x, y) == side, covered)
                << c.what << ": " << deg << " degrees at " << share << " R";
        }
        if (std::string(c.what) == "a cardioid") {
            box.save(QString::fromStdString((testsupport::TestDir() / "screenshots").string() +
                                            "/Corvane_FS-polar-plot.png"));
        }
    }
}

TEST_F(corvane_FittingCharts, APolarPlotOfAKx2160) {
    Kx2160Side(kSideRight);
    DrawResponseCharts(*session_, 0, kSideRight);
    QImage box(241, 241, QImage::Format_RGB32);
    const QColor side(128, 0, 0);
    DrawPolarPlot(*session_, kSideRight, box, Qt::white, side);
    // 0 degrees is the reference: the curve reaches the rim there.
    EXPECT_EQ(box.pixelColor(120 + 110, 120 - 2), side);
    int covered = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width(); ++x)
            covered += box.pixelColor(x, y) == side;
    EXPECT_GT(covered, 500);
    box.save(QString::fromStdString((testsupport::TestDir() / "screenshots").string() +
                                    "/Corvane_FS-polar-plot-kx2160.png"));
}

TEST_F(corvane_FittingCharts, AKx2160PolarPlotFollowsBetaInTheDirectionalMode) {
    // The KX2160's polar graph has a pattern only in the directional front-end modes (FEMode
    // 2 and 8); the omnidirectional mode gives 0 at every angle, which the plot shows as a
    // full circle.
    // Shares of R worked from the library's polar graph at 2000 Hz (the first graph's third
    // key frequency): Beta 0 is a figure eight (floor at 90 degrees, rim at 180), Beta 100
    // nearly a cardioid (0.76 at 90 degrees, 0.17 at 180).
    struct Case {
        LONG feMode, beta;
        std::vector<std::tuple<int, double, bool>> pixels; // degrees, share of R, covered
        const char* what;
    };
    // Pixels 7 degrees off the grid's spokes and between its circles.
    const Case cases[] = {
        {0, 57, {{97, 0.9, true}, {187, 0.9, true}}, "omnidirectional: a full circle"},
        {2, 0, {{97, 0.5, false}, {187, 0.9, true}, {52, 0.7, true}}, "Beta 0: a figure eight"},
        {2,
         100,
         {{97, 0.5, true}, {97, 0.9, false}, {187, 0.3, false}, {187, 0.12, true}},
         "Beta 100: a cardioid"},
        // The adaptive mode (8) has the full port delay whatever Beta says: the pattern of
        // Beta 100.
        {8,
         0,
         {{97, 0.5, true}, {97, 0.9, false}, {187, 0.3, false}, {187, 0.12, true}},
         "adaptive, Beta 0: the cardioid"},
    };
    const QColor side(128, 0, 0);
    for (const Case& c : cases) {
        const ComPtr<IProduct2> product = Kx2160Side(kSideRight);
        ComPtr<IParameters> params;
        ASSERT_EQ(product->get_IntParameters(params.put()), S_OK);
        ASSERT_EQ(products_test::ParamOf(params.get(), com::Variant("FEMode"))->put_Value(c.feMode),
                  S_OK);
        ASSERT_EQ(products_test::ParamOf(params.get(), com::Variant("Beta"))->put_Value(c.beta),
                  S_OK);
        QImage box(241, 241, QImage::Format_RGB32);
        DrawPolarPlot(*session_, kSideRight, box, Qt::white, side);
        const int cx = 120, cy = 120, radius = cy - 6;
        for (const auto& [deg, share, covered] : c.pixels) {
            const double a = deg * std::numbers::pi / 180;
            const int x = static_cast<int>(std::lround(cx + std::cos(a) * radius * share));
            const int y = static_cast<int>(std::lround(cy - std::sin(a) * radius * share));
            EXPECT_EQ(box.pixelColor(x, y) == side, covered)
                << c.what << ": " << deg << " degrees at " << share << " R";
        }
        if (c.beta == 100)
            box.save(QString::fromStdString((testsupport::TestDir() / "screenshots").string() +
                                            "/Corvane_FS-polar-plot-kx2160-directional.png"));
    }
}

// The grid laid over the curve from a layer drawn once per size (into the formats the layer is
// kept for) gives the pixels of the grid drawn each time (into another format).
TEST_F(corvane_FittingCharts, APolarPlotsGridFromItsLayerIsTheGridDrawnAgain) {
    Kx2160Side(kSideRight);
    for (const QSize size : {QSize(241, 241), QSize(120, 90), QSize(241, 241), QSize(57, 200)}) {
        for (const QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            QImage layered(size, format);
            DrawPolarPlot(*session_, kSideRight, layered, Qt::white, QColor(128, 0, 0));
            QImage drawn(size, QImage::Format_ARGB32);
            DrawPolarPlot(*session_, kSideRight, drawn, Qt::white, QColor(128, 0, 0));
            EXPECT_EQ(layered.convertToFormat(QImage::Format_RGB32),
                      drawn.convertToFormat(QImage::Format_RGB32))
                << size.width() << "x" << size.height() << " format " << format;
            // The grid is there, over the curve.
            int grey = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    grey += layered.pixelColor(x, y) == QColor(Qt::gray);
            EXPECT_GT(grey, size.height());
        }
    }
}

TEST_F(corvane_FittingCharts, APolarPlotWithoutAPolarGraphIsAFullCircle) {
    Kx2160Side(kSideLeft);
    session_->Side(kSideLeft).Product.reset();
    QImage box(101, 101, QImage::Format_RGB32);
    DrawPolarPlot(*session_, kSideLeft, box, Qt::white, Qt::red);
    EXPECT_EQ(box.pixelColor(50 + 40, 50 - 3), QColor(Qt::red));
    EXPECT_EQ(box.pixelColor(2, 2), QColor(Qt::white));
}

TEST_F(corvane_FittingCharts, MoveAndCopyPoints) {
    charts::Chart chart;
    charts::Series& a = chart.AddSeries("a");
    a.SetPoints({{3, 10, {}, {}}, {4, 20, {}, {}}, {5, 30, {}, {}}});
    MoveChartPoint(a, 4, 25);
    ASSERT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Points().back().X, 4);
    EXPECT_EQ(a.Points().back().Y, 25);
    MoveChartPoint(a, 4.5, 99); // no point there
    EXPECT_EQ(a.Count(), 3);

    // The in-situ boxes of a screen that records when it was ticked.
    struct Boxes : PlainQuentaTargets {
        DeviceSession* session = nullptr;
        std::vector<int> ticked;
        bool busyWhileTicking = true;
        void SetTicked(QuentaPointKind kind, int channel, bool on) override {
            EXPECT_EQ(kind, qpInsitu);
            busyWhileTicking = busyWhileTicking && session->QuentaScreens.Busy;
            ticked.push_back(channel);
            PlainQuentaTargets::SetTicked(kind, channel, on);
        }
    } boxes;
    boxes.session = &*session_;
    charts::Series& b = chart.AddSeries("b");
    b.Add(7, 1);
    a.Add(2.4, 5); // channel 2: no box
    a.Add(8.4, 6); // channel 8
    a.Add(8.6, 7); // channel 9: no box
    CopySeriesPoints(*session_, b, a, &boxes);
    EXPECT_EQ(b.Count(), 6);
    EXPECT_EQ(b.Points()[0].X, 3);
    EXPECT_EQ(b.Points()[5].Y, 7);
    EXPECT_EQ(boxes.ticked, (std::vector<int>{3, 5, 4, 8}));
    EXPECT_TRUE(boxes.Ticked(qpInsitu, 8));
    EXPECT_TRUE(boxes.busyWhileTicking);
    EXPECT_FALSE(session_->QuentaScreens.Busy);
    CopySeriesPoints(*session_, b, b, nullptr); // onto itself, without a screen: kept
    EXPECT_EQ(b.Count(), 6);
}

} // namespace
} // namespace corvane::charts_test
