// The helpers that the patient, counselling, fitting, device-screen and report code share:
// the frequency scale of the audiogram charts, rounding and gap filling of audiogram values,
// range strings, the text of a side's product, number formatting and the screen scale factors.
// The drawing aids that need Qt are in the chart layer (chart_aids.h) and ui/uiutilities.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "session.h"
#include "session_record.h"

namespace corvane {

// A missing audiogram value or range point, as the session record marks one.
constexpr std::int32_t kMissing = kNoThreshold;

// The chart positions of the eleven audiometric frequencies on the octave axis (half-octave
// points for the in-between frequencies, not their exact logarithms).
constexpr std::array<double, kAudiogramFrequencies> kFrequencyPositions{0, 1,   2, 2.5, 3, 3.5,
                                                                        4, 4.5, 5, 5.5, 6};

// The axis label of a frequency index: "125" ... "1k", "1" + separator + "5k", ... "8k";
// empty for any other index.
std::string FrequencyLabel(int index, char decimalSeparator = '.');

// log2(frequency / 250) + 1; 0 for a frequency of 0 or below.
double FreqToOctave(double frequencyHz);
// The chart position of a frequency index; -666 for any other index.
double FreqIndexToOctave(int index);
// The frequency index of a chart position (below 0.2: 0, below 1.2: 1, ... else 10).
int OctaveToFreqIndex(double position);
// The frequency index at exactly this chart position (a rounded one), or -1 between them.
int FreqIndexAtPosition(double position);

// To the nearest half; fractions of a quarter and three quarters go away from zero.
double RoundToHalf(double x);
int RoundTo5(int dB);
double RoundToDecimals(int decimals, double x);
// Halves round to even.
double Round2Dec(double x);
double LinearInterp(double x, double x0, double y0, double x1, double y1);
std::string ZeroPad(long long number, int width);
// Keeps the digits, ".", "/", ":" and the saved system separator, with "." shown as that
// separator. Throws std::out_of_range for a text longer than 127 characters.
std::string ToLocalDecimal(std::string_view text);
std::string ToLocalDecimal(std::string_view text, char systemSeparator);

// Fills the gaps of values[0..n] in place (n is the last index, not the count).
void InterpolateGaps(std::int32_t* values, int n);
// The same on an audiogram row of eleven values.
void InterpolateGaps(std::array<std::int32_t, kAudiogramFrequencies>& values);
// Completes the working air-conduction audiogram of a side (0 left, 1 right).
void FillAudiogramGaps(int side);
// The same on one row of eleven air values.
void FillAudiogramGaps(std::array<std::int32_t, kAudiogramFrequencies>& air);

// The eleven values of a range string (three characters a field, "---" missing); the gaps are
// filled when a field was missing. False, with `out` as it was, when the string is not eleven
// valid fields.
bool ParseRangeString(std::string_view text, std::array<std::int32_t, kAudiogramFrequencies>& out);

// SideProductText (the text of a side's chosen product) is declared with the session, in
// session.h.

struct ScaleFactors {
    double Vertical = 1.0;
    double Horizontal = 1.0;
};
// The scale factors of a main window of the given size.
ScaleFactors ScreenScaleFactors(int width, int height, bool sideBarVisible);
// The new size of a font under the vertical factor; the size itself when it stays.
int ScaledFontSize(int size, double vertical);

} // namespace corvane
