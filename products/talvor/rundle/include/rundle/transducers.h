// Transducer tables, the source spectra built from them, the graph grid and the calibration
// offsets the graphs and the detector gains share.
#pragma once

#include <span>
#include <vector>

#include "brovik/core.h"
#include "rundle/quantities.h"
#include "rundle/state.h"

namespace rundle {

// The table's value at f: linear in ln f between the two neighbouring points, the end values
// held beyond the ends. An absent (or malformed) table fails with code 18.
HRESULT Interpolate(TransducerTable table, double frequency, double* value, const char* progId);
// The same, 0 for an absent table (the graphs' rule "0 without a table").
double ValueOr0(TransducerTable table, double frequency);
// A table is present when it holds a count of at least one point and that many pairs.
bool Present(TransducerTable table);
// The first and last frequencies of a present table.
double FirstFrequency(TransducerTable table);
double LastFrequency(TransducerTable table);

// The three-point telecoil table {62.5 Hz: m - 24}, {1000 Hz: m}, {16000 Hz: m + 24}, m the
// microphone table's value at 1000 Hz (0 without one).
std::vector<double> DefaultTelecoilTable(TransducerTable microphone);

// The speech shape s_k and the component phases phi_k, k = 1 to 80.
extern const std::array<double, kSpectrumPoints> kSpeechShape;
extern const std::array<double, kSpectrumPoints> kComponentPhases;
// m_k of the flat or sine source and the factor of the speech-weighted one.
inline constexpr double kFlatComponent = 0.079056882;
inline constexpr double kSpeechFactor = 0.2011800092;
// The level of 0 dB on a transducer table as the spectra and detectors carry it.
inline constexpr double kTransducerReference = 3162277.66;

// The 80 components at 100 k Hz of a source through a table (t_k = 1 without one). A table that
// does not reach down to 100 Hz and up to 8000 Hz fails with code 18.
HRESULT BuildSpectrum(TransducerTable table, InputTypeConstants source, Spectrum* out,
                      const char* progId);

// The default grid: 100, 200, ..., 8000 Hz.
std::vector<Point> DefaultGrid(double sampleRate);

// The graphs' offsets (dB) of a device state with the layer's own pages and tables.
// The input offset of the input in use, including the input attenuation.
double InputOffset(const DeviceState& state, const OwnPages& own, const Environment& env);
// 18 dB less 6 dB per output attenuation step.
double OutputOffset(const DeviceState& state);
// The output calibration added to a System point.
double OutputCalibration(const OwnPages& own, const Environment& env);

} // namespace rundle
