// The controller of the KM7044 DSP chip and of the KQ91, which identification tells apart by
// the probe block; both share the tables and the protocol and differ only in their name.
//
// Command word: a 6-bit code at positions 0..5 (MSB first), a 14-bit address at 6..19 (LSB
// first) and 1101 at 20..23; every reply starts D2 22 22. The chip sends the bytes of its
// control, status and probe blocks least-significant bit first, so the controller reverses
// them (logical bytes) before use; request data and valid words are used as they come.
// A request's Address is a register class that fixes the transfer length; memory classes
// (0, 4, 8, 12) can only be burned, the register classes (2, 6, 10, 14) addressed 1 to 11
// are the quiet areas that are written with the volume lowered.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "programmer/controller.h"

namespace controllers {

struct RequestFields;

namespace km7044 {
// Reads (the code is the register class; reads send only its low four bits).
inline constexpr int kStatusBlock = 3;
inline constexpr int kControlBlock = 4;
inline constexpr int kSerialCheckBlock = 0;
inline constexpr int kProbeBlock = 8;
inline constexpr int kRegister7 = 7;
inline constexpr int kValidWord = 0; // at 2048n + 32
// Writes and commands.
inline constexpr int kSpeedAndTrim = 35;
inline constexpr int kFeatureByte = 33;
inline constexpr int kControlBlockBurn = 20;
inline constexpr int kRegister7Write = 39;
inline constexpr int kRegister7Burn = 23;
inline constexpr int kBypassOn = 37;
inline constexpr int kBypassOff = 5;
inline constexpr int kBypassAddress = 13;
inline constexpr int kBurnBracket = 41; // version-1 chips
inline constexpr int kValidityBlock = 24;
inline constexpr int kSwitchMemory = 63;
inline constexpr int kWideClass14Write = 46;

inline constexpr int kCodeBurn = 0x10;
inline constexpr int kCodeWrite = 0x20;
inline constexpr int kControlMemory = 4;
inline constexpr int kMaxRequestBytes = 64;
inline constexpr int kMemoryStride = 2048;

// The packed 3-byte command word of a code and an address.
std::array<std::uint8_t, 3> CommandWord(int code, int address);
// Data bytes a register class moves; 0 for a class that is not a request class.
int ClassLength(int cls);
// The speed code for a box's top speed; 0 below 32000 bits per second (speed unchanged).
int SpeedCode(long bitsPerSecond);
// The bits of a byte in reverse order (raw <-> logical).
std::uint8_t Reverse(std::uint8_t byte);
} // namespace km7044

class KM7044Controller : public programmer::ChipController {
public:
    KM7044Controller(const programmer::ControllerDescriptor& descriptor,
                     const programmer::ControllerContext& context);

    HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                 LONG* result) override;
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                 LONG requestCount) override;
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests, LONG requestCount,
                      bool burn, bool verify) override;
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override;
    // The framework's identification hook: the probe, answered no when it fails.
    bool ProbeKQ91() override;

    // The chip-command operations, in table order. n counts data bytes.
    virtual HRESULT ProbeKQ91(bool* isKQ91);
    virtual HRESULT ExchangeCommand(int code, int address, std::uint8_t* out, LONG n);
    virtual HRESULT WriteCommand(int code, int address, const std::uint8_t* data, LONG n);
    virtual HRESULT EnterQuietMode(std::uint8_t* saved);
    virtual HRESULT LeaveQuietMode(std::uint8_t saved, bool burn);

    // State, for the component's tests.
    std::int32_t CachedSerialID() const { return cachedSerialId_; }
    std::int32_t CachedHybridID() const { return cachedHybridId_; }
    std::int16_t StaticMode() const { return staticMode_; }
    std::int32_t ChipVersion() const { return chipVersion_; }

private:
    using Block = std::array<std::uint8_t, 32>;
    HRESULT ReadControlBlock(Block& raw);
    HRESULT ReadValidWord(SHORT memoryno, bool* valid);
    HRESULT Bypass(bool on);
    HRESULT ReadRequests(SHORT memoryno, const std::vector<ComPtr<IRequest>>& items,
                         const std::vector<RequestFields>& fields, bool quiet);
    void ReadControlParameters(IParameters* params, const Block& raw);
    HRESULT CheckConfiguration(const std::vector<RequestFields>& fields);
    HRESULT WriteRequests(SHORT memoryno, const std::vector<RequestFields>& fields, bool burn,
                          bool verify, bool quietAreas, bool quiet);
    // The closing steps of a read or write (volume, bypass, burn bracket), run after a
    // failure too; returns the operation's failure, else the closing's result.
    HRESULT Close(HRESULT hr, bool quietEntered, bool bypassOn, bool burn, bool bracketOpen);
    HRESULT WriteControlBlock(IParameters* params, bool burn);
    HRESULT SwitchTo(SHORT memoryno, bool skipCheck);
    HRESULT ReadCurrentMemory(int* current);

    std::int32_t cachedSerialId_ = 0;
    std::int32_t cachedHybridId_ = 0;
    std::int16_t staticMode_ = 0;
    std::int32_t chipVersion_ = 0;
    std::array<std::int32_t, 4> memoryValid_{-1, -1, -1, -1};
    std::uint8_t savedQuietByte_ = 0;
    bool quietSaved_ = false; // savedQuietByte_ holds the volume read by EnterQuietMode
};

} // namespace controllers
