// The virtual Qel instrument behind each interface: the bytes each box or driver carries are
// turned into the instrument's frame bits in that interface's order.
//   ZapryxConnector  behind the virtual Zapryx box (sim/zapryx): one instrument per side,
//                    bytes most significant bit first; no answer reads as a line held high
//                    (all ones).
//   LinkChannel      one channel of the wireless-link stand-in (sim/wireless): bytes least
//                    significant bit first; no answer is the link's reply status 1.
//   CardDevice       a side of the MCARD32 stand-in (sim/mcard32): bytes most significant bit
//                    first, as the stand-in packs the card's bit cells; no answer fails the
//                    transfer.
// The instruments are not owned and must outlive the connectors.
#pragma once

#include "qel/qel_instrument.h"

#include "pelagon/virtual_chip.h"
#include "wireless/wireless_sim.h"
#include "zapryx/zapryx_box.h"

#include <array>

namespace simqel {

// Frame bits from bytes and back.
SIM_QEL_API std::vector<std::uint8_t> BitsFromBytes(std::span<const std::uint8_t> bytes, int bits,
                                                    bool msb_first);
SIM_QEL_API std::vector<std::uint8_t> BytesFromBits(std::span<const std::uint8_t> bits,
                                                    bool msb_first);

class SIM_QEL_API ZapryxConnector final : public sim::zapryx::Instrument {
public:
    explicit ZapryxConnector(QelInstrument* left, QelInstrument* right = nullptr);
    bool present(int side) override;
    std::uint16_t timing_count(int side) override;
    std::vector<std::uint8_t> exchange(int side, const std::vector<std::uint8_t>& out, int out_bits,
                                       int in_bits) override;

private:
    std::array<QelInstrument*, 2> sides_;
};

class SIM_QEL_API LinkChannel final : public simwireless::BitInstrument {
public:
    explicit LinkChannel(QelInstrument& instrument);
    simwireless::BitReply Exchange(std::span<const std::uint8_t> frame, int bits) override;

private:
    QelInstrument& instrument_;
};

class SIM_QEL_API CardDevice final : public simpelagon::SdaDevice {
public:
    explicit CardDevice(QelInstrument& instrument);
    bool Exchange(std::span<const std::uint8_t> sent, int sent_bits, std::span<std::uint8_t> reply,
                  int reply_bits) override;
    std::optional<double> MeasureClock() override;

private:
    QelInstrument& instrument_;
};

} // namespace simqel
