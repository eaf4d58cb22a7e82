// The Vexal object: the algorithm layer under each Orsena product's PAL. It turns the
// settings and device-configuration records into KM7049 memory images (with change
// detection against the previous image) and back, computes the dynamics and the modelled
// responses, and reaches the device utilities through the caller's programmer.
//
// Calls on one object must not overlap; it keeps no lock (the product holds its own).
// Every operation returns an HRESULT; failures install an error object with the text of a
// row of the message table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brovik/programmer.h"
#include "com/safearray.h"
#include "com/unknown.h"
#include "vexal/messages.h"
#include "vexal/pages.h"
#include "vexal/records.h"

namespace vexal {

// A response table as the product data holds it: the number of points n, then n pairs
// (frequency in Hz, level in dB) in rising frequency. An empty span is no table.
using TableData = std::span<const double>;

// A table checked and split into its points.
struct TransducerTable {
    std::vector<double> frequency;
    std::vector<double> level;
};

enum TableIndex : int {
    kInputTable = 0,
    kSecondTable = 1,
    kThirdTable = 2,
    kReceiverTable = 3,
    kMaximumOutputTable = 4,
};

// One frequency of a graph grid, with its trigonometry and cached table values.
struct GraphFrequency {
    double frequency = 0.0;
    double cosw = 1.0;
    double sinw = 0.0;
    double sin2w = 0.0;
    double cos2w = 1.0;
    std::array<std::uint8_t, 5> cached{};
    std::array<double, 5> value{};
};

inline constexpr int kAnalysisBands = 80;
using Spectrum = std::array<double, kAnalysisBands>;

class Vexal;

// The output limiter detector's ratio to the amplitude of a sine input, for the settings'
// time-constant codes (long: release against attack 3, else attack 2 against attack 1).
double DetectorFactor(const VexalSettings& s, bool longForm);

// The microphone delay as the all-pass coefficient, its half square and a whole sample.
struct PortDelayCodes {
    std::int32_t coefficient = 0;
    std::int32_t halfSquare = 1;
    std::int32_t extraSample = 0;
};
PortDelayCodes PortDelaySplit(double delayUs, std::int32_t samplingSelect);
double PortDelayJoin(std::int32_t samplingSelect, std::int32_t coefficient, std::int32_t halfSquare,
                     std::int32_t extraSample);

// A graph calculator: its own settings record, prepared once, then asked for points.
class GraphCalculator {
public:
    explicit GraphCalculator(Vexal& owner) : owner_(owner) {}
    virtual ~GraphCalculator() = default;
    GraphCalculator(const GraphCalculator&) = delete;
    GraphCalculator& operator=(const GraphCalculator&) = delete;

    VexalSettings* Settings() { return &settings_; }
    virtual HRESULT Prepare();
    // level: input level in dB (system response) or angle in radians (polar patterns).
    HRESULT CalcPoint(double level, double frequency, int channel, double* result);
    HRESULT CalcPointByFreqIndex(double level, int index, int channel, double* result);
    virtual HRESULT Compute(double level, GraphFrequency& record, int channel, double* result) = 0;

protected:
    Vexal& owner_;
    VexalSettings settings_;

private:
    // The records of the frequencies asked for (by the bits of the frequency), so that a curve
    // drawn again, or at another level, reuses their trigonometry and looked-up table values.
    std::unordered_map<std::uint64_t, GraphFrequency> records_;
    // What the records were made with: the tables and the clock they depend on.
    std::uint64_t tablesSeen_ = 0;
    std::int32_t samplingSeen_ = 0;
    float clockSeen_ = 0;
};

class Vexal {
public:
    explicit Vexal(GainSteps steps = GainSteps::HalfDb);
    ~Vexal();
    Vexal(const Vexal&) = delete;
    Vexal& operator=(const Vexal&) = delete;

    // E_OUTOFMEMORY when the object cannot be made.
    static HRESULT Create(GainSteps steps, std::unique_ptr<Vexal>* out);

    // --- memory map and requests
    HRESULT Initialise(ICore* core);
    HRESULT AddScratchPage(int page);
    HRESULT GetControllerMemoryEx(LocationConstants location, MemoryConstants kind, IMemory** since,
                                  VexalSettings* settings, IMemory** result);
    // Not used: images are decoded through DecodeMemory and FinishDecode.
    HRESULT SetControllerMemoryEx(IMemory* memory, VexalSettings* settings);
    HRESULT DecodeMemory(IMemory* memory, VexalSettings* settings);
    HRESULT FinishDecode(VexalSettings* settings);
    HRESULT GetFull(MemoryConstants kind, IMemory** result);
    VexalDeviceConfig* DeviceConfig() { return &config_; }
    HRESULT InitScratch(LONG length, int n, const std::int32_t* pages);
    HRESULT ScratchArrayToMemory(LONG n, const std::uint8_t* data, IMemory** result);
    HRESULT MemoryToScratchArray(IMemory* memory, LONG max, std::uint8_t* data, LONG* actual);
    HRESULT ScratchArrayToMemorySafe(SAFEARRAY* array, LONG n, IMemory** result);
    HRESULT MemoryToScratchArraySafe(IMemory* memory, LONG max, SAFEARRAY** array);
    HRESULT SetupRows(const std::array<std::int32_t, 7>& rows0to6,
                      const std::array<std::int32_t, 4>& rows7to10, std::int32_t samplingIndex,
                      std::int32_t deviceValue);
    HRESULT SetHybridVal(std::int32_t value);
    HRESULT PageChanged(int page, int index, const std::uint8_t* bytes, int n, IRequests* newLog,
                        IRequests* oldLog, int significantBits, bool* changed);
    HRESULT DecodeRequests(IMemory* memory, VexalSettings* settings);

    // --- object, input spectra and settings checks
    HRESULT SetTransducerTables(TableData a, TableData b, TableData c);
    HRESULT SetSourceInputType(std::int32_t type);
    HRESULT UseDeviceCalibration(std::int32_t value);
    HRESULT GetSourceInputType(std::int32_t* type) const;
    HRESULT CheckSettings(const VexalSettings* settings);
    HRESULT InterpolateTable(const TransducerTable* table, Spectrum& out) const;
    HRESULT ChannelLevels(const VexalSettings* settings, const GraphFrequency* records,
                          const double* gains, int count, std::array<double, 4>& out) const;
    HRESULT ChannelSineLevels(VexalSettings* settings);
    HRESULT ChannelInputLevels(VexalSettings* settings);
    HRESULT CheckBiquad(const VexalBiquad& biquad, std::string_view name) const;
    HRESULT CheckCoefficientPair(double x, double y, std::string_view name) const;
    HRESULT ComputeInputSpectrum(const TransducerTable* table, Spectrum& out) const;

    // --- dynamics
    HRESULT ComputeDynamics(bool forGraph, VexalSettings* settings);
    HRESULT RecoverDynamics(VexalSettings* settings);
    HRESULT ApplyTransducer(VexalSettings* settings);

    // --- graphs
    HRESULT SetGraphInputs(TableData input, TableData second, TableData third, TableData receiver,
                           TableData maximumOutput);
    HRESULT CreateGraph(int number, std::unique_ptr<GraphCalculator>* out);
    HRESULT SetGraphFrequencies(int n, const double* frequencies);
    HRESULT SetGraphFrequenciesSafe(SAFEARRAY* array, LONG n);
    HRESULT CacheTransducerLevels();
    HRESULT TransducerLookup(double frequency, GraphFrequency* record, int table,
                             double* out) const;
    void InputReference(const VexalSettings& s, double* ref, double* gain) const;
    HRESULT InputStage(const VexalSettings& s, double* level, GraphFrequency& record, double ref,
                       double gain, bool limit, double* amplitude, double* linear) const;
    HRESULT FrontEndResponse(const VexalSettings& s, double amplitude, GraphFrequency& record,
                             double* x) const;
    void PrecomputeFrequencies(int n, GraphFrequency* records) const;
    // The response of each of `bands` filter-bank bands at the frequency.
    void BandResponses(double frequency, int bands, double* out) const;
    // The response of one band at the frequency.
    static double BandResponse(double frequency, int band);
    // The bands [first, last] outside which no band responds to the frequency.
    static void BandSpan(double frequency, int bands, int* first, int* last);
    void BandOfFrequency(double frequency, int* band, bool* upper) const;
    int BandGroup(int band) const;
    static int ChannelOfBand(int band, const std::array<std::int32_t, 4>& sizes, int count);
    double BandCentre(int first, int last) const;

    // --- device utilities
    HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled);
    HRESULT EnableADMFreeze(IProgrammer2* prg, EarConstants ear, bool enabled);
    HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value);
    HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                               LONG* actual);
    HRESULT ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                   SAFEARRAY** array);
    HRESULT SetLivePolarPlotParams(IProgrammer2* prg, EarConstants ear);
    HRESULT ReadLiveParameter(IProgrammer2* prg, EarConstants ear, double* value);
    HRESULT WriteLiveParameter(IProgrammer2* prg, EarConstants ear, double value);
    HRESULT ReadAlgVersion(IProgrammer2* prg, EarConstants ear, LONG* major, LONG* minor);
    HRESULT ReadMemNo(IProgrammer2* prg, EarConstants ear, LONG* memoryNumber);
    HRESULT ReadPrivacyCode(IProgrammer2* prg, EarConstants ear);
    HRESULT BurnPrivacyCode(IProgrammer2* prg, EarConstants ear);
    HRESULT Mute(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enableMute);

    // State, for the PAL and the tests.
    GainSteps Steps() const { return steps_; }
    bool Initialised() const { return initialised_; }
    bool CalibrationOn() const { return calibration_; }
    int BandGroupCount() const { return bandGroups_; }
    int BandCount() const { return config_.SamplingSelect == 1 ? 129 : 65; }
    double SamplingRate() const;
    std::int32_t HybridVal() const { return hybridVal_; }
    double LivePolarValue() const { return livePolar_; }
    std::int32_t PrivacyCode() const { return privacyCode_; }
    const Spectrum& InputSpectrum(int i) const { return spectra_[static_cast<std::size_t>(i)]; }
    const std::vector<GraphFrequency>& Grid() const { return grid_; }
    std::vector<GraphFrequency>& Grid() { return grid_; }
    const TransducerTable* Table(int index) const;
    double CachedLevel(int index) const { return cachedLevels_[static_cast<std::size_t>(index)]; }
    bool TransducerCorrection() const { return calibration_; }
    const std::array<std::int32_t, kPageRows>& RowEnabled() const { return rowEnabled_; }
    // Counts the changes of the transducer tables.
    std::uint64_t TablesGeneration() const { return tablesGeneration_; }

private:
    HRESULT NewMemory(MemoryConstants kind, IMemory* since, IMemory** out);
    HRESULT ReadRequestData(IRequest* request, LONG max, std::vector<std::uint8_t>& out) const;

    GainSteps steps_;
    std::vector<GraphFrequency> grid_;
    // Tables 0..4; the built-in third table stands in for a missing table 2.
    std::array<std::optional<TransducerTable>, 5> tables_{};
    TransducerTable builtInThird_;
    std::array<double, 4> cachedLevels_{};
    std::int32_t hybridVal_ = 0;
    VexalDeviceConfig config_;
    std::int32_t sourceInputType_ = 0;
    std::array<Spectrum, 3> spectra_{};
    double livePolar_ = 0.0;
    double livePolarSpare_ = 0.0;
    ComPtr<ICore> core_;
    ComPtr<IControllerInfo> controllerInfo_;
    std::array<GraphFrequency, kAnalysisBands> bandRecords_{};
    bool calibration_ = false;
    std::array<std::int32_t, 16> scratchPages_{};
    int scratchCount_ = 0;
    struct UserScratch {
        std::int32_t bytes = 0;
        std::int32_t page = 0;
    };
    std::array<UserScratch, 8> userScratch_{};
    int userScratchCount_ = 0;
    bool scratchInitialised_ = false;
    bool initialised_ = false;
    std::array<std::int32_t, kPageRows> rowEnabled_{};
    std::int32_t privacyCode_ = 0;
    int bandGroups_ = 8;
    std::uint64_t tablesGeneration_ = 0;
};

} // namespace vexal
