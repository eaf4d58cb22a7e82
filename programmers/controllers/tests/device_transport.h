// A box for the controller tests that hands each bit operation straight to one virtual device
// with its exact bit counts (the USB box moves whole bytes only). Tests that record the wire
// derive from it and call its operations after logging.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pelagon/virtual_chip.h"
#include "programmer/box_transport.h"
#include "programmer/errors.h"

namespace controllers_test {

class DeviceTransport : public programmer::BoxTransport {
public:
    static constexpr std::string_view kNoAnswer = "The part did not answer.";
    static constexpr std::string_view kNoClock = "No clock was measured.";

    DeviceTransport(simpelagon::SdaDevice& device, LONG topSpeed)
        : device_(device), topSpeed_(topSpeed) {}

    HRESULT GetTopSpeed(LONG* bps) override {
        *bps = topSpeed_;
        return S_OK;
    }
    HRESULT QueryBoxFlag(bool* pause) override {
        *pause = false;
        return S_OK;
    }
    HRESULT Initialize(ICore*) override { return S_OK; }
    HRESULT Open(LONG) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT SelectEar(EarConstants) override { return S_OK; }
    HRESULT MeasureTiming(EarConstants, LONG* clock) override {
        const std::optional<double> hz = device_.MeasureClock();
        if (!hz)
            return Fail(programmer::E_PROG_TIMING, kNoClock);
        *clock = static_cast<LONG>(*hz / 1000);
        return S_OK;
    }
    HRESULT ReadBits(EarConstants ear, std::uint8_t* in, LONG n) override {
        const std::vector<std::uint8_t> zero(static_cast<std::size_t>((n + 7) / 8), 0);
        return ExchangeBits(ear, zero.data(), in, n, n);
    }
    HRESULT SetChipType(EarConstants, programmer::ControllerId) override { return S_OK; }
    HRESULT ExchangeBits(EarConstants, const std::uint8_t* out, std::uint8_t* in, LONG nOut,
                         LONG nIn) override {
        return Transfer(out, nOut, in, nIn);
    }
    // A write clocks all its bits out and as many back.
    HRESULT WriteBits(EarConstants, const std::uint8_t* out, std::uint8_t* in, LONG, LONG n, bool,
                      programmer::ControllerId) override {
        return Transfer(out, n, in, n);
    }
    HRESULT EndOperation() override { return S_OK; }

private:
    HRESULT Transfer(const std::uint8_t* out, LONG outBits, std::uint8_t* in, LONG inBits) {
        const auto sent = static_cast<std::size_t>((outBits + 7) / 8);
        const auto got = static_cast<std::size_t>((inBits + 7) / 8);
        if (!device_.Exchange(std::span(out, sent), static_cast<int>(outBits), std::span(in, got),
                              static_cast<int>(inBits)))
            return Fail(programmer::E_PROGRAMMER, kNoAnswer);
        return S_OK;
    }

    simpelagon::SdaDevice& device_;
    const LONG topSpeed_;
};

} // namespace controllers_test
