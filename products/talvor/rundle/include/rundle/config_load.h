// Loading a base configuration into a KM7031: its DSP program pages, the lookup tables over the
// product's parameter states, the patch words, the vector page, then one burn. Also the vector
// page entries and low-battery values the lock and low-battery operations share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brovik/core.h"
#include "brovik/programmer.h"
#include "rundle/device.h"
#include "rundle/product_configuration.h"
#include "rundle/state.h"

namespace rundle {

class Rundle;

// Page 255 holds the DSP's vector table: 16 two-byte entries.
inline constexpr int kVectorPage = 255;
using VectorEntry = std::array<std::uint8_t, 2>;
inline constexpr VectorEntry kEmptyVectorEntry{10, 192};
// The low-battery entry of configuration mode 2, and the id whose value it takes.
inline constexpr int kLowBatteryToneEntry = 15;
inline constexpr std::int32_t kLowBatteryToneId = 1002;
// The low-battery ids of configuration mode 1: with and without a trimmer on ParamID 57.
inline constexpr std::int32_t kLowBatteryTrimmerId = 1000, kLowBatteryPlainId = 1001;
// Page 8: the external volume control flag.
inline constexpr int kExternalVolumeControlBit = 157;
inline constexpr int kFrontEndModeParamId = 48;
inline constexpr int kWritePageAddress = 1;

// {0x1C | (v >> 8), v & 0xFF}.
VectorEntry SetVectorEntryOf(int value);
void SetVectorEntry(PageBytes& page, int entry, VectorEntry value);
VectorEntry VectorEntryAt(const PageBytes& page, int entry);

// The value the low-battery tone entry takes, when the configuration supports switching it:
// mode 2, id 1002 listed and no id but the low-battery ones.
std::optional<int> LowBatteryToneValue(const ProductConfiguration& cfg);
// Page 10's smoothing coefficient, 1 - 0.37^(1 / (T r + 1)), as its Q19 word.
std::uint32_t LowBatterySmoothingWord(double secondValue, bool fastRate);

// A LUT description: the same table as the product's.
struct LutDescription {
    int lutId;
    std::array<int, 4> drivers; // ParamIDs, 0 = none
    int width;                  // bits per entry
    bool scaled;
    int divisorSelector; // 0..3: the first value of ParamID 5, 6, 13, 14
    bool startOffset;
    int frontEndSelector; // 0 first mode argument, 1 second, else none
    bool zeroPage;
    bool skip;
    int memory; // -1 the base configuration
};
const LutDescription* FindLutDescription(int lutId);

// {ParamID, width, trimmer number}; ParamID 0: the slot is free.
struct TrimmerSlot {
    int paramId = 0;
    int width = 16;
    int trimmer = 0;
};
using TrimmerSlots = std::array<TrimmerSlot, 8>;

// An IntParameter the load moves to its rest value and back.
struct RememberedParameter {
    LONG paramId = 0;
    LONG min = 0, max = 0;
    LONG rest = 0;  // DefaultValue
    LONG value = 0; // what it held before
};

// The product's parameters in physical form, completed for the layer.
struct ParameterState {
    DeviceState device;
    int channel1IoMode = 0;
    std::array<double, 2> compressionRatio{1, 1};
    std::array<double, 2> lowerThreshold{40, 40};
};

// What the load needs of the product that owns the layer.
class ConfigurationParameters {
public:
    virtual ~ConfigurationParameters() = default;
    // The IntParameters that report TrimmerCompatible, in list order.
    virtual HRESULT TrimmerCompatible(std::vector<RememberedParameter>* out) = 0;
    // The front-end-mode parameter (ParamID 48); found false when the product has none.
    virtual HRESULT FrontEndMode(RememberedParameter* out, bool* found) = 0;
    virtual HRESULT SetValue(LONG paramId, LONG value) = 0;
    // The current parameters through ParametersToPhysical and the platform layer's completion.
    virtual HRESULT CurrentState(ParameterState* out) = 0;
};

// Writes word at word position index of page: into the last queued write of that page, else
// into a copy of the configuration's page queued as (1, page x 2, absolute). Code 48 when the
// configuration has no such page or the index lies outside it.
HRESULT PatchWord(ControlMemory& m, const ProductConfiguration& cfg, std::uint16_t word, int page,
                  int index, const char* progId);

// The LUT pages of the placements whose description carries memory; produced counts them.
HRESULT ProgramLuts(Rundle& layer, const ProductConfiguration& cfg, ControlMemory& m,
                    ConfigurationParameters& params, int firstMode, int secondMode, int memory,
                    int* produced = nullptr);

// The patch script's words. s0 and s1: the states for front-end modes 0 and 1 (both null: every
// ratio is 1.0).
HRESULT PatchConfiguration(Rundle& layer, const ProductConfiguration& cfg, ControlMemory& m,
                           const DeviceState* s0, const DeviceState* s1);

// Page 255 with the trimmer slots, then the trimmer words of the patch script.
HRESULT ProgramVectorPage(Rundle& layer, const ProductConfiguration& cfg, ControlMemory& m,
                          const TrimmerSlots& slots);

// The whole load (the product's ProgramBaseConfig): refused with E_ACCESSDENIED while locked.
HRESULT LoadConfiguration(Rundle& layer, IProgrammer2* prg, EarConstants ear,
                          const ProductConfiguration& cfg, ConfigurationParameters& params,
                          bool verify);

// The LUT pages of one memory, burnt when there are any (the product's BurnMemSpecificLUT).
HRESULT BurnMemoryLuts(Rundle& layer, IProgrammer2* prg, EarConstants ear,
                       const ProductConfiguration& cfg, ConfigurationParameters& params, int memory,
                       bool verify);

inline constexpr const char* kLockedText =
    "The device is already locked.  It must be unlocked before a new configuration can be "
    "loaded.";

} // namespace rundle
