/*
 * Adapts three carrier interfaces to the same QelInstrument::Exchange, which works on one bit per
 * byte. Each connector unpacks the carrier's bytes with BitsFromBytes, runs the exchange and packs
 * the reply with BytesFromBits in the same bit order, then reports a missing reply in its
 * carrier's own way.
 */
#include "qel/qel_connectors.h"

#include <algorithm>

namespace simqel {

// Positions beyond the given bytes stay 0 and a negative count gives an empty result. Byte 0x01
// becomes 0,0,0,0,0,0,0,1 with msb_first and 1,0,0,0,0,0,0,0 without.
std::vector<std::uint8_t> BitsFromBytes(std::span<const std::uint8_t> bytes, int bits,
                                        bool msb_first) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(bits, 0)), 0);
    for (std::size_t i = 0; i < out.size() && i / 8 < bytes.size(); ++i) {
        const unsigned shift = msb_first ? 7 - i % 8 : i % 8;
        out[i] = (bytes[i / 8] >> shift) & 1u;
    }
    return out;
}

// Rounds up to whole bytes and leaves the padding 0, so 10 bits give 2 bytes.
std::vector<std::uint8_t> BytesFromBits(std::span<const std::uint8_t> bits, bool msb_first) {
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            out[i / 8] |= static_cast<std::uint8_t>(1u << (msb_first ? 7 - i % 8 : i % 8));
    return out;
}

ZapryxConnector::ZapryxConnector(QelInstrument* left, QelInstrument* right) : sides_{left, right} {}

bool ZapryxConnector::present(int side) {
    return sides_[static_cast<std::size_t>(side & 1)] != nullptr;
}

std::uint16_t ZapryxConnector::timing_count(int) {
    return 184;
}

std::vector<std::uint8_t> ZapryxConnector::exchange(int side, const std::vector<std::uint8_t>& out,
                                                    int out_bits, int in_bits) {
    QelInstrument* q = sides_[static_cast<std::size_t>(side & 1)];
    // The size matches that of a real answer, so the caller sees the same length either way.
    const std::size_t n = static_cast<std::size_t>((std::max(in_bits, 0) + 7) / 8);
    if (q == nullptr)
        return std::vector<std::uint8_t>(n, 0xFF);
    const auto reply = q->Exchange(BitsFromBytes(out, out_bits, true), in_bits);
    if (!reply)
        return std::vector<std::uint8_t>(n, 0xFF);
    return BytesFromBits(*reply, true);
}

LinkChannel::LinkChannel(QelInstrument& instrument) : instrument_(instrument) {}

// One count serves both directions: the reply has as many bits as the frame.
simwireless::BitReply LinkChannel::Exchange(std::span<const std::uint8_t> frame, int bits) {
    const auto reply = instrument_.Exchange(BitsFromBytes(frame, bits, false), bits);
    if (!reply)
        return simwireless::BitReply{{}, 0, 1};
    return simwireless::BitReply{BytesFromBits(*reply, false), bits, 0};
}

CardDevice::CardDevice(QelInstrument& instrument) : instrument_(instrument) {}

bool CardDevice::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                          std::span<std::uint8_t> reply, int reply_bits) {
    const auto bits = instrument_.Exchange(BitsFromBytes(sent, sent_bits, true), reply_bits);
    if (!bits)
        return false;
    const std::vector<std::uint8_t> bytes = BytesFromBits(*bits, true);
    // A longer buffer ends in zeros and a shorter one cuts the reply. Without an answer the buffer
    // is left untouched.
    std::fill(reply.begin(), reply.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), reply.size()), reply.begin());
    return true;
}

// A fixed 1 MHz; the instrument is not asked.
std::optional<double> CardDevice::MeasureClock() {
    return 1.0e6;
}

} // namespace simqel
