// The algorithm layer of a Talvor product: it keeps the layer's own device state, turns a
// completed device state into KM7031 controller memory pages and back, computes the lookup
// tables, and speaks the device protocol through the programmer the caller hands each
// operation. One object belongs to one product's platform layer; the product's lock
// serialises every call.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "brovik/core.h"
#include "brovik/programmer.h"
#include "com/unknown.h"
#include "rundle/graphs.h"
#include "rundle/product_configuration.h"
#include "rundle/quantities.h"
#include "rundle/state.h"

namespace rundle {

// The most values the layer's array operations ever give: the level detectors, the bytes of
// the user scratch area (pages 56 to 59).
inline constexpr LONG kLevelDetectors = 6;
inline constexpr LONG kUserScratchBytes = 4 * kPageBytes;

class Rundle {
public:
    explicit Rundle(const char* progId) : progId_(progId ? progId : "") {}
    Rundle(const Rundle&) = delete;
    Rundle& operator=(const Rundle&) = delete;

    const char* ProgId() const { return progId_; }
    bool Initialised() const { return initialised_; }

    // Core, scratch pages, memory images, LUTs and the simple device requests.
    HRESULT SetCore(ICore* core);
    HRESULT AddScratchPage(int page);
    const std::vector<int>& ScratchPages() const { return scratchPages_; }
    HRESULT GetMemoryImage(LocationConstants location, MemoryConstants kind, IMemory** since,
                           DeviceState& state, IMemory** out);
    // Decodes every page of the memory into state (and the layer's own pages).
    HRESULT DecodeMemory(IMemory* memory, DeviceState* state);
    HRESULT GetFull(MemoryConstants kind, IMemory** out);
    const OwnPages& GetDeviceState() const { return own_; }
    OwnPages& OwnState() { return own_; }
    // Writes page (1 to 9, 11, 0, 10, 61 to 63) from the state, the quantities derived from it
    // and the layer's own pages; reads a page back into state or the own pages.
    void EncodePage(int page, const DeviceState& state, const Quantities& q, Page* out) const;
    void DecodePage(int page, const Page& data, DeviceState* state);
    HRESULT EnableToneGenerator(IProgrammer2* prg, EarConstants ear, bool on);
    HRESULT ReadVCLevel(IProgrammer2* prg, EarConstants ear, double* value);
    HRESULT ReadLevelDetectors(IProgrammer2* prg, EarConstants ear, LONG max, double* data,
                               LONG* actual);
    HRESULT GetLutValues(DeviceState& state, LONG pid, LONG max, LONG* data, LONG* actual);
    HRESULT GetLutDims(LONG pid, LONG max, LONG* data, LONG* actual);
    HRESULT ComputeLut(int lutId, std::span<DeviceState> states, bool scaled, double divisor,
                       Page* out);
    HRESULT ResetDevice(IProgrammer2* prg, EarConstants ear);
    HRESULT InitScratch(LONG length);
    HRESULT ScratchArrayToMemory(const unsigned char* data, LONG n, IMemory** out);
    HRESULT MemoryToScratchArray(IMemory* memory, LONG max, unsigned char* data, LONG* actual);

    // Graph settings and calculators.
    HRESULT SetTransducers(TransducerTable microphone, TransducerTable telecoil,
                           TransducerTable output1, TransducerTable output2);
    HRESULT SetSourceType(InputTypeConstants type);
    InputTypeConstants GetSourceType() const { return env_.sourceType; }
    HRESULT SetUseCalibration(bool use);
    HRESULT SetGraphFrequencies(LONG n, const double* frequencies);
    HRESULT CreateGraph(int number, std::unique_ptr<GraphCalculator>* out);
    const Environment& GraphEnvironment() const { return env_; }
    // The device quantities of a state with this layer's pages and settings.
    HRESULT Quantify(const DeviceState& state, Variant variant, Quantities* out) const;

    // Configuration, trimmers, lock and low-battery tones.
    HRESULT ReadTrimmerLevels(IProgrammer2* prg, EarConstants ear, LONG max, INT* data,
                              LONG* actual);
    HRESULT ApplyConfiguration(const ProductConfiguration& cfg, bool locked);
    HRESULT UnlockDevice(IProgrammer2* prg, EarConstants ear);
    HRESULT VBatEnable(IProgrammer2* prg, EarConstants ear, bool on,
                       const ProductConfiguration& cfg);
    HRESULT IsVBatEnabled(IProgrammer2* prg, EarConstants ear, bool* enabled);
    static bool VBatIDExists(const ProductConfiguration& cfg);
    void SetLowBatteryLevels(double threshold, double second) {
        lowBatteryThreshold_ = threshold;
        lowBatterySecond_ = second;
    }
    double LowBatteryThreshold() const { return lowBatteryThreshold_; }
    double LowBatterySecond() const { return lowBatterySecond_; }
    bool HasKey() const { return own_.Flag(62, fields::kKeyAssigned); }
    void SetKey() { own_.SetFlag(62, fields::kKeyAssigned, true); }
    bool IsLocked() const { return own_.Flag(62, fields::kLocked); }
    LONG ConfiguredLibrary() const;
    LONG ConfiguredProduct() const;
    LONG ConfiguredMaker() const;
    void SetConfiguredWith(LONG library, LONG product, LONG maker);
    void SetHybridVal(int value) { hybridVal_ = value; }
    int HybridVal() const { return hybridVal_; }

private:
    // Read requests for the user scratch pages in use (none before InitScratch).
    HRESULT AddUserScratchReads(IRequests* requests) const;
    // A new memory of the kind with its memory parameters.
    HRESULT NewMemory(MemoryConstants kind, IMemory** out) const;
    // The decoded device-referred levels of a fitting memory back to the input.
    HRESULT ReferToInput(const OwnPages& own, const std::bitset<kPages>& found,
                         DeviceState& s) const;

    const char* progId_;
    ComPtr<ICore> core_;
    ComPtr<IControllerInfo> controller_;
    bool initialised_ = false;
    std::vector<int> scratchPages_;
    int userScratchBytes_ = -1; // -1 until InitScratch
    OwnPages own_;
    Environment env_;
    int hybridVal_ = 0;
    double lowBatteryThreshold_ = 1.135, lowBatterySecond_ = 5.0;
};

} // namespace rundle
