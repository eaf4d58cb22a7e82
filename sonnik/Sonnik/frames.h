// The 80-bit command and reply frames of the Qel instruments.
//
// A frame is an array of bits, one entry per frame bit, fields least significant bit first:
// bits 0-3 command, 4-7 argument, 8-15 tag, 16-79 four 16-bit data words. The connection
// probe and muting exchange only the 16 header bits. On the link the bits are packed into
// bytes, byte k holding frame bits 8k..8k+7: least significant bit first on the three-wire
// link, most significant bit first on every other interface (the PC card and the CF2 box take
// the bit array itself and hand their replies back packed most significant bit first).
#pragma once

#include "Sonnik/sonnik.h"

#include <array>
#include <cstdint>

namespace sonnik {

inline constexpr int kFrameBits = 80;
inline constexpr int kHeaderBits = 16;
inline constexpr int kFrameBytes = 10;
inline constexpr int kTagCurrent = 88;   // 'X'
inline constexpr int kTagPlatform1 = 90; // 'Z'
inline constexpr int kTagPlatform5 = 85; // 'U'
inline constexpr int kTagPlatform6 = 89; // 'Y'
inline constexpr uint16_t kSignatureCurrent = 0x588B;

using Bits = std::array<uint8_t, kFrameBits>;
using Bytes = std::array<uint8_t, kFrameBytes>;
using Words = std::array<uint16_t, 4>;

enum class BitOrder { LsbFirst, MsbFirst };

// The byte order of an interface type's link.
BitOrder bit_order(int16_t interface_type);

// Bits exchanged for a command: 16 for the probe and muting, else 80.
int frame_bits(int command);

uint32_t get_field(const Bits& bits, int start, int width);
void set_field(Bits& bits, int start, int width, uint32_t value);

// Packs the first `count` bits into ceil(count / 8) bytes (the rest of `bytes` is 0).
Bytes pack_bits(const Bits& bits, int count, BitOrder order);
// The reverse: bits beyond `count` are 0.
Bits unpack_bits(const Bytes& bytes, int count, BitOrder order);

struct Frame {
    int command = 0;
    int count = kFrameBits; // bits on the link
    Bits bits{};
    Bytes bytes{}; // packed for the interface type the frame was built for
};

// A frame with the given header and data words, packed for `interface_type`. The probe
// (cmdConnected) carries 0 in its command field.
Frame make_frame(int command, int argument, int tag, const Words& data, int16_t interface_type);

// The data word n (0..3) of a frame or reply.
uint16_t data_word(const Bits& bits, int n);
Words data_words(const Bits& bits);

// The first 16 bits as a value, bit 0 first.
uint16_t header(const Bits& bits);

// Reply checks; each gives 0 or the failure code of the engine.
// Status bits 0-1 both set and the tag of a known platform, else 2.
int16_t check_reply(const Bits& reply);
// The connection probe's answer: 100, 200, 300 or 400 by platform, 2 for no match.
int16_t check_signature(const Bits& reply);
// Burn and audio-on acknowledge: bits 16 to 30 all set, else 6.
int16_t check_burn_reply(const Bits& reply);
// Muting: the header equals the current platform's signature, else 2.
int16_t check_mute_reply(const Bits& reply);
// Status: data word 0 of 7 is a boot-loader error (11), anything else 2.
int16_t check_status_reply(const Bits& reply);
// Volume-control table and tone: status bits 3 or the current tag, else 2.
int16_t check_table_reply(const Bits& reply);

} // namespace sonnik
