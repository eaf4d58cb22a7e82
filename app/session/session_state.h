// The per-side device state of the fitting session: which stack serves each side, the
// references into the device-support core, the Sonnik blocks and what the session keeps about
// the programming box. The SDK references (HAL, devices, modules) belong to SdkAccess.
//
// The device-neutral part that pages and screens read (DeviceKind, HighestMemoryIndex, the
// parameter arrays, the serial numbers, ActiveMemory) lives in ProgramState (state.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Sonnik/sonnik.h"
#include "brovik/core.h"
#include "brovik/product.h"
#include "brovik/programmer.h"
#include "com/unknown.h"
#include "fitting_session.h"
#include "state.h"

namespace corvane {

// Values of DeviceKind.
enum DeviceKinds : std::int32_t {
    dkNone = 0,     // the side runs in simulation
    dkSonnik = 1,   // a Qel instrument through the Sonnik library
    dkBrovik = 2,   // a product of the device-support core
    dkMarlix = 3,   // a device of the signal-processing SDK
    dkRefused = 99, // refused during detection; 0 again when detection ends
};

// Circuits that choose the stack once a side is detected.
inline bool IsProductCircuit(int circuit) {
    return (circuit >= 1 && circuit <= 3) || (circuit >= 5 && circuit <= 50);
}
inline bool IsOrsenaCircuit(int circuit) {
    return circuit >= 1 && circuit <= 2;
}
inline bool IsTalvorCircuit(int circuit) {
    return circuit >= 5 && circuit <= 8;
}

// Slots of a memory's parameter vector that every stack gives one meaning.
constexpr int kAutofitToSlot = 160;
constexpr int kHighestActiveSlot = 223; // of memory A
constexpr int kExtendedFirstSlot = 120; // of memory A: 120 + j for extended parameter j
constexpr int kExtendedSlots = 21;
constexpr std::uint8_t kNoExtendedParameter = 255;
// The slots the Sonnik map reaches: 0-32 the block and configuration, 223 and 224.
constexpr int kSonnikSlots = 33;
constexpr int kSonnikBoundSlots = 41;

// Sonnik interface types (the library's interface_type).
constexpr std::int16_t kSonnikSimulation = 2;

struct SideDeviceState {
    // Device-support core.
    ComPtr<ILibrary2> Library;
    ComPtr<IProduct2> Product;
    ComPtr<IMemory2> ControlMemory;
    std::array<ComPtr<IMemory2>, kMemories> MemoryImages;
    std::array<ComPtr<IMemory2>, kMemories> LiveBaselines;
    std::array<ComPtr<IMemory2>, kMemories> BurnBaselines;
    std::array<std::uint8_t, 33> SerialScratch{};
    std::int16_t FieldProductFlag = 0;
    std::uint8_t TrimmerFree = 0;
    std::array<std::uint8_t, kExtendedSlots> ExtParameterMap = MakeNoExtendedMap();

    // Sonnik library.
    Sonnik_Params SonnikBlock{};
    Sonnik_Config SonnikConfig{};
    std::int16_t SonnikInterfaceType = kSonnikSimulation;
    std::array<std::int8_t, kSonnikBoundSlots> SonnikLowest{};
    std::array<std::int8_t, kSonnikBoundSlots> SonnikHighest{};
    Sonnik_Target SonnikTarget{};
    Sonnik_Response MicResponse{};
    Sonnik_Response ReceiverResponse{};

    // The comms unlock code given to the HAL for the side (never logged or shown).
    std::int16_t CommsUnlockCode = 0;

    static std::array<std::uint8_t, kExtendedSlots> MakeNoExtendedMap() {
        std::array<std::uint8_t, kExtendedSlots> map{};
        map.fill(kNoExtendedParameter);
        return map;
    }
};

struct SessionDeviceState {
    std::array<SideDeviceState, kSides> Sides;
    // The one open programmer component, shared by both sides.
    ComPtr<IProgrammer2> BrovikProgrammer;
    // The last connection attempt found and opened a programming interface.
    bool ProgrammerOpen = false;
    // Set while the product read runs.
    bool ReadingProducts = false;
    // Set by the advisor's shifts while they send a Sonnik block.
    bool SuppressSonnikReload = false;
    // Set by the fitting window before an autofit and by the advisor's target shifts; the
    // AudimorCrest and Sonnik autofits do nothing while it is clear.
    bool FitRequested = false;
    // Set while an undo restores a memory.
    bool UndoInProgress = false;
    // The controller information of each side's WhichChip, held while detection runs.
    std::array<ComPtr<IControllerInfo>, kSides> DetectedChips;
};

} // namespace corvane
