/*
 * Builds command frames as arrays of single bits, packs them into bytes for a link, and does the
 * reverse for replies. make_frame lays out the fields with set_field and packs them; a reply goes
 * through unpack_bits, after which the check functions and data_words read it with get_field.
 * Nothing is kept between calls, but packing and unpacking must use the same bit order and count
 * for a frame and its reply.
 */
#include "Sonnik/frames.h"

namespace sonnik {

BitOrder bit_order(int16_t interface_type) {
    return interface_type == typeNoahlink ? BitOrder::LsbFirst : BitOrder::MsbFirst;
}

int frame_bits(int command) {
    return command == cmdConnected || command == cmdMute ? kHeaderBits : kFrameBits;
}

// The bit at `start` has weight 1: bits 0,0,0,1,1,0,1,0 from position 8 give 8 + 16 + 64 = 88.
// Nothing is range-checked, so start + width must not pass 80.
uint32_t get_field(const Bits& bits, int start, int width) {
    uint32_t value = 0;
    for (int n = 0; n < width; ++n) {
        value |= static_cast<uint32_t>(bits[start + n] & 1u) << n;
    }
    return value;
}

// Value bits above `width` are dropped: 17 in a 4-bit field becomes 1.
void set_field(Bits& bits, int start, int width, uint32_t value) {
    for (int n = 0; n < width; ++n) {
        bits[start + n] = static_cast<uint8_t>((value >> n) & 1u);
    }
}

Bytes pack_bits(const Bits& bits, int count, BitOrder order) {
    Bytes bytes{};
    for (int i = 0; i < count && i < kFrameBits; ++i) {
        // Frame bit 9 lands in byte 1, at bit 1 when least significant comes first and at bit 6
        // otherwise. The tag 88 is thus byte 0x58 in one order and 0x1A in the other.
        const int bit = order == BitOrder::LsbFirst ? i % 8 : 7 - i % 8;
        bytes[i / 8] |= static_cast<uint8_t>((bits[i] & 1u) << bit);
    }
    return bytes;
}

Bits unpack_bits(const Bytes& bytes, int count, BitOrder order) {
    Bits bits{};
    for (int i = 0; i < count && i < kFrameBits; ++i) {
        const int bit = order == BitOrder::LsbFirst ? i % 8 : 7 - i % 8;
        bits[i] = static_cast<uint8_t>((bytes[i / 8] >> bit) & 1u);
    }
    return bits;
}

Frame make_frame(int command, int argument, int tag, const Words& data, int16_t interface_type) {
    Frame frame;
    // Keeps the real command even for the probe, whose bits hold 0; the dispatch hands this value
    // to the back-end.
    frame.command = command;
    frame.count = frame_bits(command);
    // The connection probe is all zeros: no command code on the link.
    set_field(frame.bits, 0, 4, command == cmdConnected ? 0u : static_cast<uint32_t>(command));
    set_field(frame.bits, 4, 4, static_cast<uint32_t>(argument));
    set_field(frame.bits, 8, 8, static_cast<uint32_t>(tag));
    for (int n = 0; n < 4; ++n) {
        set_field(frame.bits, 16 + 16 * n, 16, data[n]);
    }
    // The short frames carry no data, so nothing beyond their header is on the link.
    frame.bytes = pack_bits(frame.bits, frame.count, bit_order(interface_type));
    return frame;
}

uint16_t data_word(const Bits& bits, int n) {
    return static_cast<uint16_t>(get_field(bits, 16 + 16 * n, 16));
}

Words data_words(const Bits& bits) {
    return {data_word(bits, 0), data_word(bits, 1), data_word(bits, 2), data_word(bits, 3)};
}

uint16_t header(const Bits& bits) {
    return static_cast<uint16_t>(get_field(bits, 0, 16));
}

int16_t check_reply(const Bits& reply) {
    const uint32_t tag = get_field(reply, 8, 8);
    const bool known =
        tag == kTagCurrent || tag == kTagPlatform1 || tag == kTagPlatform5 || tag == kTagPlatform6;
    return get_field(reply, 0, 2) == 3 && known ? 0 : jvNoInstrument;
}

int16_t check_signature(const Bits& reply) {
    struct Signature {
        uint16_t value;
        int16_t result;
    };
    // The high byte of each signature is that platform's tag, 0x58 being 88 for the current one;
    // the low byte is 0x8B in all four.
    static constexpr Signature kSignatures[] = {
        {0x5A8B, 100}, {0x558B, 200}, {0x598B, 300}, {kSignatureCurrent, 400}};
    const uint16_t value = header(reply);
    for (const Signature& s : kSignatures) {
        if (value == s.value) {
            return s.result;
        }
    }
    return jvNoInstrument;
}

// Only 15 bits are compared, so the top bit of data word 0 does not matter: 0x7FFF and 0xFFFF both
// pass.
int16_t check_burn_reply(const Bits& reply) {
    return get_field(reply, 16, 15) == 0x7FFF ? 0 : jvChecksumError;
}

int16_t check_mute_reply(const Bits& reply) {
    return header(reply) == kSignatureCurrent ? 0 : jvNoInstrument;
}

int16_t check_status_reply(const Bits& reply) {
    return data_word(reply, 0) == 7 ? jvBootError : jvNoInstrument;
}

// Looser than check_reply: either sign is enough, so status bits 3 with an unknown tag still pass.
int16_t check_table_reply(const Bits& reply) {
    return get_field(reply, 0, 2) == 3 || get_field(reply, 8, 8) == kTagCurrent ? 0
                                                                                : jvNoInstrument;
}

} // namespace sonnik
