// The Microcard transport of VrlMicrocard: the PC card driven through the eleven entry points
// of MCARD32 (mcard32_binding.h), bit by bit in the library's bit arrays, with the card's
// parameter block set per chip type and the component's own texts.
#pragma once

#include <cstdint>
#include <vector>

#include "mcard32_binding.h"
#include "programmer/box_transport.h"

namespace vrlmicrocard {

inline constexpr LONG kTopSpeed = 16000;
inline constexpr std::int32_t kDsdId = 47;
inline constexpr std::int32_t kLastComPort = 255;
inline constexpr std::int32_t kSideMode = 3;
inline constexpr int kOpenPauseMs = 1500;

class MicrocardBoxTransport final : public programmer::BoxTransport {
public:
    HRESULT GetTopSpeed(LONG* bitsPerSecond) override;
    HRESULT QueryBoxFlag(bool* needsPause) override;
    HRESULT Initialize(ICore* core) override;
    HRESULT Open(LONG hWnd) override;
    HRESULT Close() override;
    HRESULT SelectEar(EarConstants ear) override;
    HRESULT MeasureTiming(EarConstants ear, LONG* clock) override;
    HRESULT ReadBits(EarConstants ear, uint8_t* in, LONG nbits) override;
    HRESULT SetChipType(EarConstants ear, programmer::ControllerId chipType) override;
    HRESULT ExchangeBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG nOutBits,
                         LONG nInBits) override;
    HRESULT WriteBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG commandBits,
                      LONG nbits, bool burn, programmer::ControllerId chipType) override;
    HRESULT EndOperation() override;

    // Own operations: no lock, no device traffic.
    HRESULT get_UseExistingMcard32(VARIANT_BOOL* out) const;
    HRESULT put_UseExistingMcard32(VARIANT_BOOL use);

private:
    HRESULT Text(int number) const;
    // A library code other than 0 as its component error; S_OK for 0.
    HRESULT Check(std::int32_t code) const;
    HRESULT NeedOpen() const;
    // One transfer of the cells; *received gets as many cells back.
    HRESULT Raw(const std::vector<std::uint8_t>& cells, bool burn,
                std::vector<std::uint8_t>* received) const;
    // The received cells as (cells + 7) / 8 bytes into in (text 1 for a cell not 0 or 1).
    HRESULT Deliver(const std::vector<std::uint8_t>& received, uint8_t* in) const;
    // Byte 0 of the parameter block (the read mode) set and the block written back.
    HRESULT WriteReadMode(ParamBlock& block, std::uint8_t mode) const;

    bool open_ = false;
    bool useExisting_ = true;
    const Mcard32Api* api_ = nullptr; // the process's binding, once this object has one
};

} // namespace vrlmicrocard
