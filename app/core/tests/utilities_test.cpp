// The audiogram maths, range strings and scaling helpers shared by the pages.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <stdexcept>
#include <vector>

#include "chart_aids.h"
#include "charts.h"
#include "fixture.h"
#include "ui/uiutilities.h"
#include "utilities.h"

namespace corvane {
namespace {

using Row = std::array<std::int32_t, kAudiogramFrequencies>;
// Short name that keeps the rows below readable as tables. It is a large negative value, so the
// rules for negative levels apply to it as well.
constexpr std::int32_t M = kMissing;

// The chart gives an octave one unit and puts the frequencies in between on the half, so 750 Hz
// sits at 2.5. Each index has to survive the way to its position and back.
TEST(Utilities, FrequencyScale) {
    struct Case {
        int index;
        int hz;
        const char* label;
        double position;
    };
    const Case cases[] = {{0, 125, "125", 0},   {1, 250, "250", 1},   {2, 500, "500", 2},
                          {3, 750, "750", 2.5}, {4, 1000, "1k", 3},   {5, 1500, "1.5k", 3.5},
                          {6, 2000, "2k", 4},   {7, 3000, "3k", 4.5}, {8, 4000, "4k", 5},
                          {9, 6000, "6k", 5.5}, {10, 8000, "8k", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(kAudiogramHz[static_cast<std::size_t>(c.index)], c.hz);
        EXPECT_EQ(FrequencyLabel(c.index), c.label);
        EXPECT_DOUBLE_EQ(FreqIndexToOctave(c.index), c.position);
        EXPECT_EQ(OctaveToFreqIndex(c.position), c.index);
    }
    EXPECT_EQ(FrequencyLabel(5, ','), "1,5k");
    // An index outside 0 to 10 gives the missing value as its position, so callers have to check
    // before they draw with it.
    EXPECT_EQ(FreqIndexToOctave(-1), kMissing);
    EXPECT_EQ(FreqIndexToOctave(11), kMissing);
    EXPECT_EQ(FrequencyLabel(11), "");

    // The exact logarithm, not the half-octave points of the chart.
    EXPECT_DOUBLE_EQ(FreqToOctave(250), 1);
    EXPECT_DOUBLE_EQ(FreqToOctave(125), 0);
    EXPECT_DOUBLE_EQ(FreqToOctave(8000), 6);
    // log2(750 / 125) = log2(6) = 2.585, where the chart position of the same frequency is 2.5.
    EXPECT_NEAR(FreqToOctave(750), 2.585, 1e-3);
    // Zero and negative frequencies have no logarithm. They give 0, which is also the result for
    // 125 Hz.
    EXPECT_EQ(FreqToOctave(0), 0);
    EXPECT_EQ(FreqToOctave(-10), 0);

    // Only the exact chart positions are frequencies.
    const std::pair<double, int> exact[] = {{0, 0},     {2.5, 3},  {3.5, 5},  {6, 10},
                                            {-0.5, -1}, {0.5, -1}, {1.5, -1}, {6.5, -1}};
    for (auto [position, index] : exact)
        EXPECT_EQ(FreqIndexAtPosition(position), index) << position;

    // Unlike the exact lookup, this one takes any position and clamps at both ends: -3 gives 0 and
    // 9 gives 10. A step begins before its point: 250 Hz (position 1) is taken from 0.2 on, 1 kHz
    // (position 3) from 2.7 on.
    const std::pair<double, int> boundaries[] = {
        {-3, 0},  {0.19, 0}, {0.2, 1},  {1.19, 1}, {1.2, 2},  {2.19, 2}, {2.2, 3}, {2.69, 3},
        {2.7, 4}, {3.7, 6},  {4.69, 7}, {5.19, 8}, {5.69, 9}, {5.7, 10}, {9, 10}};
    for (auto [position, index] : boundaries)
        EXPECT_EQ(OctaveToFreqIndex(position), index) << position;
}

TEST(Utilities, Rounding) {
    // Ties go away from zero on both sides: 2.25 gives 2.5, and -0.75 gives -1.
    const std::pair<double, double> halves[] = {
        {2.2, 2},      {2.25, 2.5}, {2.8, 3},   {2.74, 2.5}, {2.75, 3},
        {0.6, 0.5},    {6.2, 6},    {6.3, 6.5}, {-0.2, 0},   {-0.3, -0.5},
        {-0.74, -0.5}, {-0.75, -1}, {-0.9, -1}, {-2.8, -3},  {0, 0}};
    for (auto [x, want] : halves)
        EXPECT_DOUBLE_EQ(RoundToHalf(x), want) << x;

    // The negative side is no mirror of the positive one: 13 goes up to 15, but -13 goes to -10.
    const std::pair<int, int> fives[] = {{12, 10}, {13, 15}, {-13, -10}, {0, 0},     {15, 15},
                                         {17, 15}, {18, 20}, {-12, -10}, {-15, -15}, {119, 120}};
    for (auto [dB, want] : fives)
        EXPECT_EQ(RoundTo5(dB), want) << dB;

    // The results are those of adding a half and cutting the rest: 22.5 + 0.5 = 23 gives 2.3, and
    // -123.4 + 0.5 = -122.9 is cut to -122, which gives -1.22.
    EXPECT_DOUBLE_EQ(RoundToDecimals(1, 2.25), 2.3);
    EXPECT_DOUBLE_EQ(RoundToDecimals(0, 2.5), 3);
    EXPECT_DOUBLE_EQ(RoundToDecimals(2, -1.234), -1.22); // the integer part, towards zero
    // Eighths are exact in binary, so these two are true ties: 12.5 goes to 12 and 37.5 to 38.
    EXPECT_DOUBLE_EQ(Round2Dec(0.125), 0.12);            // halves to even
    EXPECT_DOUBLE_EQ(Round2Dec(0.375), 0.38);
    EXPECT_DOUBLE_EQ(Round2Dec(1.6 / 1.28), 1.25);
    // The arguments are x, then the two points as x, y pairs: 1.5 is half-way between (1, 10) and
    // (2, 20).
    EXPECT_DOUBLE_EQ(LinearInterp(1.5, 1, 10, 2, 20), 15);
    EXPECT_DOUBLE_EQ(LinearInterp(4, 2, 0, 6, -8), -4);
}

TEST(Utilities, Text) {
    EXPECT_EQ(ZeroPad(7, 3), "007");
    // The width is a minimum; a longer number is not cut.
    EXPECT_EQ(ZeroPad(1234, 3), "1234");
    EXPECT_EQ(ZeroPad(0, 0), "0");

    // Spaces and letters drop out, and the point becomes the separator asked for.
    EXPECT_EQ(ToLocalDecimal("1.5 dB", ','), "1,5");
    EXPECT_EQ(ToLocalDecimal("1.5 dB", '.'), "1.5");
    // With a point as separator the comma is dropped, not converted, so the number read is
    // fifteen.
    EXPECT_EQ(ToLocalDecimal("1,5", '.'), "15");
    EXPECT_EQ(ToLocalDecimal("1,5", ','), "1,5");
    // Slashes and colons are kept so that dates and times pass through, though the space between
    // them is lost.
    EXPECT_EQ(ToLocalDecimal("26/12/2026 10:30", ','), "26/12/202610:30");
    // 127 characters is the longest text accepted; one more throws instead of being cut.
    EXPECT_EQ(ToLocalDecimal(std::string(127, '1'), '.'), std::string(127, '1'));
    EXPECT_THROW(ToLocalDecimal(std::string(128, '1'), '.'), std::out_of_range);
}

TEST(Utilities, InterpolateGaps) {
    struct Case {
        std::vector<std::int32_t> in;
        std::vector<std::int32_t> want;
    };
    // A gap between two known values is filled in equal steps (10 to 40 over three steps gives 20
    // and 30), and the ends copy their nearest value. In {-10, M, 20} the gap is filled first,
    // (-10 + 20) / 2 = 5, and that 5 then replaces the leading -10. With nothing known the row
    // stays as it is.
    const Case cases[] = {
        {{M, 10, M, M, 40, M}, {10, 10, 20, 30, 40, 40}},
        {{M, M, M}, {M, M, M}},
        {{M, M, 30}, {30, 30, 30}},
        {{0, M, M, M, 10}, {0, 2, 5, 8, 10}}, // 2.5 and 7.5 to even
        {{10, -5, 20}, {10, 10, 20}},         // any other negative value is replaced too
        {{-10, M, 20}, {5, 5, 20}},           // a leading one on the way back
        {{5}, {5}},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> v = c.in;
        // The second argument is the last index, not the count.
        InterpolateGaps(v.data(), static_cast<int>(v.size()) - 1);
        EXPECT_EQ(v, c.want);
    }
}

TEST(Utilities, FillAudiogramGaps) {
    struct Case {
        Row in;
        Row want;
    };
    // Filling is even along the octave scale: from 70 at 2 kHz to 90 at 8 kHz there are four
    // half-octave steps of 5, which gives 75, 80 and 85. A row without one known value is left
    // missing.
    const Case cases[] = {
        // 250 Hz between 125 and 500 Hz, two grid steps away from 500 Hz.
        {{20, M, 40, M, M, M, M, M, M, M, M}, {20, 30, 40, 40, 40, 40, 40, 40, 40, 40, 40}},
        // 750 Hz half-way between 500 Hz and 1 kHz; 1.5 kHz between 1 and 2 kHz.
        {{M, M, 40, M, 60, M, 70, M, M, M, 90}, {40, 40, 40, 50, 60, 65, 70, 75, 80, 85, 90}},
        // Below -20 takes the nearest non-negative value.
        {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, -25},
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}},
        {{M, M, M, M, M, M, M, M, M, M, M}, {M, M, M, M, M, M, M, M, M, M, M}},
    };
    for (const Case& c : cases) {
        Row v = c.in;
        FillAudiogramGaps(v);
        EXPECT_EQ(v, c.want);
    }

    // On the working audiogram of a side.
    Program() = ProgramState{};
    // A reference into the program state, so the fill by side number below is seen through it.
    auto& air = Program().WorkingAudiogram[kSideRight][kindAir];
    air = {20, M, 40, M, M, M, M, M, M, M, M};
    FillAudiogramGaps(kSideRight);
    EXPECT_EQ(air[1], 30);
    // The left side still holds the zero of the fresh state: the fill touches the side it is
    // given.
    EXPECT_EQ(Program().WorkingAudiogram[kSideLeft][kindAir][1], 0);
}

TEST(Utilities, RangeStrings) {
    Row v{};
    std::string first = "---";
    // A range string has eleven fields of three characters, 33 in all; here one missing field is
    // followed by ten of 20.
    for (int k = 0; k < 10; ++k)
        first += "020";
    ASSERT_TRUE(ParseRangeString(first, v));
    EXPECT_EQ(v, (Row{20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}));
    ASSERT_TRUE(ParseRangeString("060065070075080085090090090085080", v));
    EXPECT_EQ(v, (Row{60, 65, 70, 75, 80, 85, 90, 90, 90, 85, 80}));
    // A field may be padded with a space or carry a sign. The one missing field starts the gap
    // filling for the whole row: 25 is half-way between 10 and 40.
    ASSERT_TRUE(ParseRangeString("-05 10---040050060070080090100110", v));
    EXPECT_EQ(v, (Row{10, 10, 25, 40, 50, 60, 70, 80, 90, 100, 110})); // filled: -5 replaced
    ASSERT_TRUE(ParseRangeString("-05010015020025030035040045050055", v));
    EXPECT_EQ(v[0], -5); // nothing missing: no filling
    // A bad string leaves the values as they were, also where its first fields are good.
    const Row before = v;
    // In turn: empty, too short, a letter in the last field, and a dash between spaces, which does
    // not count as the missing mark.
    for (const char* bad : {"", "060065070", "06006507007508008509009009008508x",
                            "060065070075080085090090090085 - "}) {
        EXPECT_FALSE(ParseRangeString(bad, v)) << bad;
        EXPECT_EQ(v, before) << bad;
    }
}

TEST(Utilities, ScreenScaleFactors) {
    struct Case {
        int width;
        int height;
        bool sideBar;
        double horizontal;
        double vertical;
    };
    // The limits are exclusive: a width of 1671 gives 2.1 but 1670 gives 2.0, and a height of 701
    // gives 1.28 but 700 gives 1.0. The side bar takes an eighth off the horizontal factor (1.6 x
    // 0.875 = 1.4) and leaves the vertical one alone.
    const Case cases[] = {
        {1280, 1024, false, 1.6, 1.7},  {1280, 1024, true, 1.4, 1.7},
        {1671, 1101, false, 2.1, 2.0},  {1670, 1100, false, 2.0, 1.75},
        {1601, 1041, false, 2.0, 1.75}, {1200, 1040, false, 1.44, 1.7},
        {1101, 901, false, 1.44, 1.6},  {1001, 801, false, 1.28, 1.44},
        {1000, 701, false, 1.0, 1.28},  {1000, 700, true, 0.875, 1.0},
    };
    for (const Case& c : cases) {
        const ScaleFactors f = ScreenScaleFactors(c.width, c.height, c.sideBar);
        EXPECT_DOUBLE_EQ(f.Horizontal, c.horizontal) << c.width;
        EXPECT_DOUBLE_EQ(f.Vertical, c.vertical) << c.height;
    }

    // Size 14 is not enlarged and size 8 is not reduced, while other sizes follow the factor: 13 x
    // 1.7 = 22.1 gives 22. The 8 is no general lower limit, since 3 x 0.5 = 1.5 gives 2.
    const std::tuple<int, double, int> fonts[] = {{8, 1.7, 14}, {14, 1.7, 14}, {13, 1.7, 22},
                                                  {8, 1.0, 8},  {8, 0.5, 8},   {20, 0.5, 10},
                                                  {3, 0.5, 2},  {10, 0.75, 8}};
    for (auto [size, v, want] : fonts)
        EXPECT_EQ(ScaledFontSize(size, v), want) << size << " x " << v;
}

TEST(Utilities, ScaleControls) {
    QWidget page;
    auto* label = new QLabel("x", &page);
    label->setGeometry(10, 20, 100, 30);
    // The size is set by hand because the default font differs between platforms.
    QFont small = label->font();
    small.setPointSize(8);
    label->setFont(small);
    auto* panel = new QWidget(&page);
    panel->setGeometry(0, 100, 200, 100);
    auto* inner = new QLabel("y", panel);
    inner->setGeometry(5, 10, 50, 20);
    QFont large = inner->font();
    large.setPointSize(14);
    inner->setFont(large);
    auto* images = new QScrollArea(&page);
    images->setGeometry(300, 0, 100, 100);
    // A radio group is moved and sized but lays out its own buttons.
    auto* group = new QGroupBox(&page);
    group->setProperty("radioGroup", true);
    group->setGeometry(0, 250, 100, 100);
    auto* choice = new QRadioButton("z", group);
    choice->setGeometry(4, 10, 60, 20);

    // Factors of one must leave the layout untouched.
    ScaleControls(&page, 1.0, 1.0);
    EXPECT_EQ(label->geometry(), QRect(10, 20, 100, 30));

    // Left and width take the first factor, top and height the second. Children are placed
    // relative to their parent, so the inner label is scaled once, from 5 to 8, and not again with
    // its panel.
    ScaleControls(&page, 1.6, 1.7, false);
    EXPECT_EQ(label->geometry(), QRect(16, 34, 160, 51));
    EXPECT_EQ(label->font().pointSize(), 14);
    EXPECT_EQ(panel->geometry(), QRect(0, 170, 320, 170));
    EXPECT_EQ(inner->geometry(), QRect(8, 17, 80, 34));
    EXPECT_EQ(inner->font().pointSize(), 14);
    // The image box takes the vertical factor for its width while the side bar is hidden.
    EXPECT_EQ(images->geometry(), QRect(480, 0, 170, 170));
    EXPECT_EQ(group->geometry(), QRect(0, 425, 160, 170));
    EXPECT_EQ(choice->geometry(), QRect(4, 10, 60, 20));
}

TEST(Utilities, FindTreeNode) {
    QTreeWidget tree;
    EXPECT_EQ(FindTreeNode(&tree, "any", false), nullptr);
    auto* a = new QTreeWidgetItem(&tree, QStringList{"Smith"});
    auto* b = new QTreeWidgetItem(a, QStringList{"26/12/2026"});
    // The same text again at the top level, to show that a child of an earlier node is found
    // before it.
    new QTreeWidgetItem(&tree, QStringList{"26/12/2026"});
    // Collapsed on purpose, so that its expansion further down can only come from the search.
    a->setExpanded(false);
    EXPECT_EQ(FindTreeNode(&tree, "SMITH", false), a);
    QTreeWidgetItem* found = FindTreeNode(&tree, "26/12/2026", true);
    EXPECT_EQ(found, b); // the first in tree order
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(FindTreeNode(&tree, "Jones", true), nullptr);
}

// The tests on this fixture expect product names and range curves that they do not set up
// themselves.
class UtilitiesData : public test::appcore_Program {};

TEST_F(UtilitiesData, SideProductText) {
    struct Case {
        SideSelection choice;
        const char* want;
    };
    // The text ends at the first empty code: without a technology the circuit is left out although
    // it is set, and without a model nothing is shown.
    const Case cases[] = {
        {{1, 1, 1}, "BTE - Orsena Premium - KX2160"},
        {{1, 1, 0}, "BTE - Orsena Premium"},
        {{1, 0, 1}, "BTE"},
        {{0, 1, 1}, ""},
    };
    for (const Case& c : cases) {
        Program().Record.Selection[kSideLeft] = c.choice;
        EXPECT_EQ(SideProductText(kSideLeft), c.want);
    }
}

TEST_F(UtilitiesData, PlotSideAudiogram) {
    QWidget host;
    charts::Chart chart(&host);
    charts::Series& right = chart.AddSeries("right");
    charts::Series& left = chart.AddSeries("left");
    charts::Series& maximum = chart.AddSeries("max");
    charts::Series& minimum = chart.AddSeries("min");
    left.Add(1, 1); // cleared first
    ProgramState& s = Program();
    // -19 is the lowest level drawn. The first two values drop out, so the first point is the one
    // for 500 Hz, at position 2.
    s.Record.Thresholds[kSideRight][kindAir] = {M, -20, -19, 0, 10, 20, 30, 40, 50, 60, 70};
    s.Record.Selection[kSideRight] = {1, 1, 1};
    PlotSideAudiogram(kSideRight, right, left, maximum, minimum);
    ASSERT_EQ(right.Count(), 9); // -666 and -20 are not drawn
    EXPECT_EQ(right.Points()[0].X, 2);
    EXPECT_EQ(right.Points()[0].Y, -19);
    EXPECT_EQ(right.Points()[1].X, 2.5);
    EXPECT_EQ(left.Count(), 0);
    ASSERT_EQ(maximum.Count(), 11);
    ASSERT_EQ(minimum.Count(), 11);
    EXPECT_EQ(maximum.Points()[0].Y, 60);
    EXPECT_EQ(minimum.Points()[10].Y, 30);
    EXPECT_EQ(maximum.Points()[10].X, 6);
    EXPECT_EQ(maximum.Colour(), charts::FromBgr(s.Palette[4]));

    // The left side into the left series; no range row for the choice.
    s.Record.Thresholds[kSideLeft][kindAir].fill(25);
    // No range row fits circuit 99, so the range curves must end up empty while the thresholds are
    // still drawn.
    s.Record.Selection[kSideLeft] = {1, 1, 99};
    PlotSideAudiogram(kSideLeft, right, left, maximum, minimum);
    // The right series still held nine points from the first call; plotting one side clears the
    // other.
    EXPECT_EQ(right.Count(), 0);
    EXPECT_EQ(left.Count(), 11);
    EXPECT_EQ(maximum.Count(), 0);
}

} // namespace
} // namespace corvane
