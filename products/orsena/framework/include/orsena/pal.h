// The PAL of the Orsena products: the translation between a PlatformConfiguration and the
// Vexal records, the filter designs, its own record in device page 14, the device utilities
// and the graph calculators. It keeps no lock: the product calls it under its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "orsena/configuration.h"
#include "orsena/product_base.h"
#include "vexal/vexal.h"

namespace orsena {

inline constexpr HRESULT E_PAL_ARGUMENT = static_cast<HRESULT>(0x800405E8);
inline constexpr HRESULT E_PAL = static_cast<HRESULT>(0x800405E9);

// Raises the PAL's own failure (null interface id, no source) and returns hr.
HRESULT PalError(HRESULT hr, std::string_view text);

// --- filter design

// The tables the filter codes index; a code outside a table is taken at its nearest end.
double TableAFrequency(std::int32_t code);
double TableBFrequency(std::int32_t code);
double GainTableDb(std::int32_t code);
double QTableValue(std::int32_t code);
double DaiGainTableDb(std::int32_t code);
inline constexpr int kTableACount = 86;

struct AnalogBiquad {
    double e0 = 0, e1 = 0, e2 = 0, e3 = 0, e4 = 0;
};

void BilinearTransform(const AnalogBiquad& a, double f0, double fs, vexal::VexalBiquad& out);
HRESULT DesignEqFilter(const EqFilter& spec, double fs, double nyquist, vexal::VexalBiquad& out);

struct MicCompensationInputs {
    std::int32_t frontEndMode = 0;
    std::int32_t telecoilFreqCode = 25;
    std::int32_t normFreqCode = 37;
    double levelDb = 20.0;
    std::int32_t daiFreqCode = 25;
    std::int32_t daiGainCode = 0;
    double fs = 32000.0;
    std::int32_t lowFreqEqEnable = 0;
    std::int32_t lowFreqEqCode = 0;
    double micSpacingMm = 10.0;
    double beta = 0.0;
    vexal::VexalBiquad calibrated{};
    std::int32_t feedbackCanceller = 0;
};
void DesignMicCompensation(const MicCompensationInputs& in, double nyquist, std::int32_t hybridVal,
                           std::array<vexal::VexalBiquad, 11>& biquads);

void FixedToBiquad(const CoefficientBlock& block, vexal::VexalBiquad& out);
void BiquadToFixed(const vexal::VexalBiquad& b, CoefficientBlock& out);

// The 256 bits of the PAL's page, bit 0 the most significant bit of byte 0.
class PalBlock {
public:
    PalBlock() = default;
    explicit PalBlock(const vexal::PageImage& bytes) : bytes_(bytes) {}
    // Writes the low bits of value into first..last, most significant bit at first.
    void Put(int first, int last, std::uint64_t value);
    std::uint64_t Get(int first, int last) const;
    const vexal::PageImage& Bytes() const { return bytes_; }

private:
    vexal::PageImage bytes_{};
};

void PackFilterSpec(PalBlock& block, int index, const EqFilter* spec);
void UnpackFilterSpec(const PalBlock& block, int index, EqFilter& spec);

// --- the PAL object

class Pal;

// A graph calculator handed to a product's graph; destroyed before its PAL.
class PalGraph {
public:
    PalGraph(Pal& pal, std::unique_ptr<vexal::GraphCalculator> calculator)
        : pal_(pal), calculator_(std::move(calculator)) {}
    HRESULT CalcPoint(double level, double frequency, int channel, double* result) {
        return calculator_->CalcPoint(level, frequency, channel, result);
    }
    HRESULT CalcPointByFreqIndex(double level, int index, int channel, double* result) {
        return calculator_->CalcPointByFreqIndex(level, index, channel, result);
    }
    HRESULT Prepare(PlatformConfiguration& cfg);

private:
    Pal& pal_;
    std::unique_ptr<vexal::GraphCalculator> calculator_;
};

class Pal final : public UtilityProvider {
public:
    explicit Pal(vexal::GainSteps steps) : steps_(steps) {}

    HRESULT CreateLayer(ICore* core);
    vexal::Vexal* Layer() { return vexal_.get(); }

    HRESULT ApplyPlatformConfiguration(const PlatformConfiguration& cfg);
    HRESULT SetHybridVal(std::int32_t value);
    HRESULT SetInputSpectrum(std::int32_t type);
    HRESULT UseDeviceCalibration(std::int32_t flag);
    HRESULT SetTransducerTables(vexal::TableData a, vexal::TableData b, vexal::TableData c);

    HRESULT GetControllerMemoryEx(LocationConstants location, MemoryConstants kind, IMemory** since,
                                  PlatformConfiguration& cfg, IMemory** result);
    HRESULT SetControllerMemoryEx(IMemory* memory, PlatformConfiguration& cfg);
    HRESULT CreateGraphCalculator(std::int32_t number, std::unique_ptr<PalGraph>* result);

    HRESULT LoadFrontEnd(PlatformConfiguration& cfg, vexal::VexalSettings& s);
    HRESULT StoreFrontEnd(const vexal::VexalSettings& s, PlatformConfiguration& cfg);
    HRESULT RebuildFilters(vexal::VexalSettings& s);
    HRESULT LoadSystemSettings(const PlatformConfiguration& cfg);
    HRESULT StoreSystemSettings(PlatformConfiguration& cfg);

    // The utility members of the product.
    HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool enabled) override {
        return vexal_->EnableToneGenerator(prg, ear, enabled);
    }
    HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                               LONG* actual) override {
        return vexal_->ReadLevelDetectors(prg, ear, max, data, actual);
    }
    HRESULT ReadLevelDetectorsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                   SAFEARRAY** data) override {
        return vexal_->ReadLevelDetectorsSafe(prg, ear, max, data);
    }
    HRESULT InitScratch(LONG length) override;
    HRESULT ScratchArrayToMemory(LONG n, const unsigned char* data, IMemory** out) override {
        return vexal_->ScratchArrayToMemory(n, data, out);
    }
    HRESULT MemoryToScratchArray(IMemory* mem, LONG max, unsigned char* data,
                                 LONG* actual) override {
        return vexal_->MemoryToScratchArray(mem, max, data, actual);
    }
    HRESULT ScratchArrayToMemorySafe(SAFEARRAY* data, LONG n, IMemory** out) override {
        return vexal_->ScratchArrayToMemorySafe(data, n, out);
    }
    HRESULT MemoryToScratchArraySafe(IMemory* mem, LONG max, SAFEARRAY** data) override {
        return vexal_->MemoryToScratchArraySafe(mem, max, data);
    }
    HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value) override {
        return vexal_->ReadVCLevel(prg, ear, value);
    }
    HRESULT SetGraphFrequencies(LONG n, const double* data) override {
        return vexal_->SetGraphFrequencies(n, data);
    }
    HRESULT SetGraphFrequenciesSafe(SAFEARRAY* data, LONG n) override {
        return vexal_->SetGraphFrequenciesSafe(data, n);
    }
    // Succeeds and writes nothing; succeeds whatever the value.
    HRESULT GetMemoryMapCompatibility(INT*) override { return S_OK; }
    HRESULT PutMemoryMapCompatibility(INT) override { return S_OK; }
    HRESULT GetSourceInputType(InputTypeConstants* type) override;
    HRESULT PutSourceInputType(InputTypeConstants type) override;

    double NyquistFrequency() const { return nyquist_; }
    std::int32_t HybridVal() const { return hybridVal_; }
    double SamplingRate() const;

private:
    vexal::GainSteps steps_;
    std::unique_ptr<vexal::Vexal> vexal_;
    double nyquist_ = 16000.0;
    std::int32_t hybridVal_ = 0;
};

// The system-settings tables of the device configuration.
inline constexpr std::array<std::int32_t, 36> kExtVcRangeTable{
    42, 38, 36, 34, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
    18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
inline constexpr std::array<std::int32_t, 10> kPowerOnDelayTable{0,   32,  63,  94,  125,
                                                                 157, 188, 219, 250, 282};
inline constexpr std::array<std::int32_t, 2> kRxEarModeTable{1, 2};

} // namespace orsena
