/*
 * Converts between audiogram frequency indexes, octave values and chart positions, rounds and
 * formats numbers, fills gaps in audiogram rows, and picks scale factors from a window size. Gap
 * filling has two stages that must run in order: FillInnerGaps draws lines between known values,
 * then FillEnds copies values outward to the ends. ParseRangeString uses the same filling for the
 * fields a string leaves out. The screen factors chosen here are meant for ScaledFontSize and the
 * widget scaling built on it.
 */
#include "utilities.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "state.h"

namespace corvane {

namespace {

// Step 2 of the gap filling: each run of missing values between the first and the last present
// one on the line through its neighbours, in single precision as the stored curves were made.
void FillInnerGaps(std::int32_t* values, int n) {
    // The index n is included in the loops, so the array must hold n + 1 values. When all of them
    // are missing, the row is left as it is.
    int first = -1;
    int last = -1;
    for (int k = 0; k <= n; ++k) {
        if (values[k] != kMissing) {
            if (first < 0)
                first = k;
            last = k;
        }
    }
    if (first < 0)
        return;
    int left = first;
    for (int k = first + 1; k <= last; ++k) {
        if (values[k] == kMissing)
            continue;
        if (k - left > 1) {
            // With 20 at index 1 and 50 at index 4 the slope is 10 and the intercept 10, which
            // gives 30 and 40 between them. Slope and intercept stay float on purpose: double
            // coefficients could tip a value near a half the other way.
            const float slope = (static_cast<float>(values[k]) - static_cast<float>(values[left])) /
                                static_cast<float>(k - left);
            const float intercept =
                static_cast<float>(values[left]) - static_cast<float>(left) * slope;
            for (int g = left + 1; g < k; ++g) {
                const double y = static_cast<double>(slope) * g + static_cast<double>(intercept);
                // In the default rounding mode halves go to the even number: between 20 at index 0
                // and 25 at index 2 the value is 22.5, stored as 22.
                values[g] = static_cast<std::int32_t>(std::nearbyint(y));
            }
        }
        left = k;
    }
}

// Step 3: the ends, forward then backward. A value at or above the limit (or any value while
// no usable fill value is known) becomes the fill value; one below it takes the fill value.
template <typename Usable>
void FillEnds(std::int32_t* values, int n, std::int32_t limit, Usable usable) {
    // Relies on the missing marker being lower than any limit passed in. For missing, missing, 30,
    // missing the forward walk fills only the last place; the leading two have nothing before them
    // and get 30 from the backward walk.
    auto walk = [&](int from, int to, int step) {
        bool known = false;
        std::int32_t fill = 0;
        for (int k = from; k != to + step; k += step) {
            // A real value under the limit is replaced too: with limit 0 the row 10, -5, 20
            // becomes 10, 10, 20.
            if (!known || !usable(fill) || values[k] >= limit) {
                fill = values[k];
                known = true;
            } else {
                values[k] = fill;
            }
        }
    };
    walk(0, n, 1);
    walk(n, 0, -1);
}

} // namespace

std::string FrequencyLabel(int index, char decimalSeparator) {
    static constexpr const char* kLabels[kAudiogramFrequencies] = {
        "125", "250", "500", "750", "1k", nullptr, "2k", "3k", "4k", "6k", "8k"};
    if (index < 0 || index >= kAudiogramFrequencies)
        return {};
    // The table holds a null pointer at this index because the label depends on the separator;
    // this branch must come before the lookup, as a string cannot be built from null.
    if (index == 5)
        return std::string("1") + decimalSeparator + "5k";
    return kLabels[index];
}

double FreqToOctave(double frequencyHz) {
    // Written as a negated test so that NaN gives 0 as well. For valid input 125 Hz gives 0, 250
    // Hz gives 1 and 1000 Hz gives 3.
    if (!(frequencyHz > 0))
        return 0;
    return std::log2(frequencyHz / 250.0) + 1.0;
}

double FreqIndexToOctave(int index) {
    if (index < 0 || index >= kAudiogramFrequencies)
        return kMissing;
    return kFrequencyPositions[static_cast<std::size_t>(index)];
}

int OctaveToFreqIndex(double position) {
    // Each bound is the position of its index plus 0.2 and belongs to the next index: 2.1 gives 2,
    // while 2.2 already gives 3. Anything from 5.7 up gives 10.
    static constexpr double kBelow[] = {0.2, 1.2, 2.2, 2.7, 3.2, 3.7, 4.2, 4.7, 5.2, 5.7};
    for (int k = 0; k < 10; ++k)
        if (position < kBelow[k])
            return k;
    return 10;
}

// Exact comparison works because the positions are multiples of one half, which a double holds
// exactly. Round first, for example with RoundToHalf: 2.6 becomes 2.5 and gives 3, while 1.5 has
// no frequency and gives -1.
int FreqIndexAtPosition(double position) {
    for (int k = 0; k < kAudiogramFrequencies; ++k)
        if (kFrequencyPositions[static_cast<std::size_t>(k)] == position)
            return k;
    return -1;
}

double RoundToHalf(double x) {
    const double t = std::trunc(x);
    // The fraction has the sign of x, hence the two mirrored branches: 1.25 gives 1.5 and -1.75
    // gives -2.
    const double f = x - t;
    if (f >= 0) {
        if (f < 0.25)
            return t;
        if (f < 0.75)
            return t + 0.5;
        return t + 1;
    }
    if (f > -0.25)
        return t;
    // Mirrors the positive side: a fraction at or past -0.75 is nearer the next whole number.
    if (f > -0.75)
        return t - 0.5;
    return t - 1;
}

// A remainder of 3 or 4 goes up, a smaller one is taken off: 42 gives 40 and 43 gives 45.
int RoundTo5(int dB) {
    const int r = dB % 5;
    return r < 3 ? dB - r : dB - r + 5;
}

double RoundToDecimals(int decimals, double x) {
    const double scale = std::pow(10.0, decimals);
    return std::trunc(x * scale + 0.5) / scale;
}

// Not interchangeable with RoundToDecimals(2, x): 2.125 becomes 2.12 here and 2.13 there.
double Round2Dec(double x) {
    return std::nearbyint(x * 100.0) / 100.0;
}

// The points need different x values, since their distance is the divisor. An x outside them
// continues the same line.
double LinearInterp(double x, double x0, double y0, double x1, double y1) {
    return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// A number already as wide as asked is returned whole, never cut: 1234 at width 2 stays "1234".
std::string ZeroPad(long long number, int width) {
    std::string text = std::to_string(number);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string ToLocalDecimal(std::string_view text) {
    return ToLocalDecimal(text, Program().SavedDecimalSeparator);
}

std::string ToLocalDecimal(std::string_view text, char systemSeparator) {
    if (text.size() > 127)
        throw std::out_of_range("ToLocalDecimal: the text is longer than 127 characters");
    std::string out;
    // Characters outside the kept set are dropped without an error, including spaces, letters and
    // signs: with a comma as separator "12.5 dB" becomes "12,5".
    for (char c : text) {
        if (c == '.')
            out += systemSeparator;
        else if ((c >= '0' && c <= '9') || c == '/' || c == ':' || c == systemSeparator)
            out += c;
    }
    return out;
}

void InterpolateGaps(std::int32_t* values, int n) {
    if (!values || n < 0)
        return;
    // Inner gaps go first; the end walks would otherwise fill them with flat copies of a neighbour
    // instead of a sloping line.
    FillInnerGaps(values, n);
    FillEnds(values, n, 0, [](std::int32_t) { return true; });
}

void InterpolateGaps(std::array<std::int32_t, kAudiogramFrequencies>& values) {
    InterpolateGaps(values.data(), kAudiogramFrequencies - 1);
}

// The eleven frequencies are unevenly spaced, so the row is spread over thirteen half-octave slots
// (twice the chart position) before lines are drawn. With 20 at index 1 (slot 2) and 50 at index 3
// (slot 5), the gap at index 2 (slot 4) becomes 40; counting by index would give 35. Slots 1 and 3
// match no frequency and are not copied back.
void FillAudiogramGaps(std::array<std::int32_t, kAudiogramFrequencies>& air) {
    std::array<std::int32_t, 13> grid;
    grid.fill(kMissing);
    for (int k = 0; k < kAudiogramFrequencies; ++k)
        grid[static_cast<std::size_t>(2 * kFrequencyPositions[static_cast<std::size_t>(k)])] =
            air[static_cast<std::size_t>(k)];
    FillInnerGaps(grid.data(), 12);
    for (int k = 0; k < kAudiogramFrequencies; ++k)
        air[static_cast<std::size_t>(k)] =
            grid[static_cast<std::size_t>(2 * kFrequencyPositions[static_cast<std::size_t>(k)])];
    // Values down to -20 are kept, but only a value of 0 or more is spread. An end gap next to a
    // threshold of -10 therefore stays missing.
    FillEnds(air.data(), kAudiogramFrequencies - 1, -20,
             [](std::int32_t fill) { return fill >= 0; });
}

void FillAudiogramGaps(int side) {
    ProgramState& state = Program();
    // The row is passed by reference, so the working audiogram in the program state is changed
    // directly.
    FillAudiogramGaps(state.WorkingAudiogram.at(static_cast<std::size_t>(side))[kindAir]);
}

bool ParseRangeString(std::string_view text, std::array<std::int32_t, kAudiogramFrequencies>& out) {
    // Eleven fields of three characters need 33; characters beyond those are not read.
    if (text.size() < 3 * kAudiogramFrequencies)
        return false;
    // Parsing goes into a local row so that a bad field late in the string leaves the caller's
    // values untouched.
    std::array<std::int32_t, kAudiogramFrequencies> values{};
    bool missing = false;
    for (int k = 0; k < kAudiogramFrequencies; ++k) {
        std::string_view field = text.substr(static_cast<std::size_t>(3 * k), 3);
        if (field == "---") {
            values[static_cast<std::size_t>(k)] = kMissing;
            missing = true;
            continue;
        }
        // from_chars accepts neither leading blanks nor a plus sign, so both are removed first. A
        // blank field ends up empty and is refused below.
        while (!field.empty() && field.front() == ' ')
            field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ')
            field.remove_suffix(1);
        if (!field.empty() && field.front() == '+')
            field.remove_prefix(1);
        int value = 0;
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
        // The number must use up the whole trimmed field, so "4a" is refused and not read as 4.
        if (field.empty() || ec != std::errc() || end != field.data() + field.size())
            return false;
        values[static_cast<std::size_t>(k)] = value;
    }
    // A complete row skips the filling, whose end walks would replace its values below 0.
    if (missing)
        InterpolateGaps(values);
    out = values;
    return true;
}

// The bounds are exclusive: a width of 1200 gets 1.44 and 1201 gets 1.6. The side bar then takes
// an eighth, so 1.6 becomes 1.4, and a window up to 1000 wide ends at 0.875, below 1.
ScaleFactors ScreenScaleFactors(int width, int height, bool sideBarVisible) {
    ScaleFactors f;
    if (width > 1670)
        f.Horizontal = 2.1;
    else if (width > 1600)
        f.Horizontal = 2.0;
    else if (width > 1200)
        f.Horizontal = 1.6;
    else if (width > 1100)
        f.Horizontal = 1.44;
    else if (width > 1000)
        f.Horizontal = 1.28;
    if (sideBarVisible)
        f.Horizontal *= 0.875;
    if (height > 1100)
        f.Vertical = 2.0;
    else if (height > 1040)
        f.Vertical = 1.75;
    else if (height > 1000)
        f.Vertical = 1.7;
    else if (height > 900)
        f.Vertical = 1.6;
    else if (height > 800)
        f.Vertical = 1.44;
    else if (height > 700)
        f.Vertical = 1.28;
    return f;
}

// Enlarges only sizes below 8 times the factor: at 1.6 the bound is 12.8, so 10 becomes 16 and 13
// stays. When shrinking, a result under 8 is given up: at 0.75 a size of 12 becomes 9, but 9 would
// become 7 and stays 9.
int ScaledFontSize(int size, double vertical) {
    if (size < 8 * vertical)
        return static_cast<int>(std::lround(size * vertical));
    if (vertical >= 1)
        return size;
    const int scaled = static_cast<int>(std::lround(size * vertical));
    return scaled >= 8 ? scaled : size;
}

} // namespace corvane
