// The Zapryx box's wire format: command frames with their 8-bit sum, and the parser of the
// box's byte and text replies.
//
// Command frame: command byte, argument bytes (words high byte first), then the sum of all
// preceding bytes modulo 256.
// Byte reply: 'A' (acknowledge) or 'B' (busy) alone; 'D', data bytes, sum of 'D' and the data;
// 'N', error byte, sum of 'N' and the error byte.
// Text reply: '@', type letter, then '%' after 'D' and 'N' or a carriage return after 'A' and
// 'B'; after "@N%" a decimal number ended by a carriage return or '%'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zapdrv {

class Frame {
public:
    explicit Frame(std::uint8_t command) { bytes_.push_back(command); }
    void byte(std::int32_t v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
    // 0 sent as 1, 1 as 0, other values unchanged.
    void inverted(std::int32_t v) { byte(v == 0 ? 1 : v == 1 ? 0 : v); }
    void word(std::int32_t v) {
        byte(v >> 8);
        byte(v);
    }
    void bytes(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    // Bytes that must not reach the log in the clear (keys, unlock codes, page contents).
    void secret(const std::uint8_t* p, std::size_t n) {
        secret_begin_ = bytes_.size();
        bytes(p, n);
    }
    // The finished frame, checksum appended.
    std::vector<std::uint8_t> finish() const;
    // From this position on the frame is logged masked (its size when nothing is secret).
    std::size_t secret_begin() const {
        return secret_begin_ == kNone ? bytes_.size() + 1 : secret_begin_;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::uint8_t> bytes_;
    std::size_t secret_begin_ = kNone;
};

// Where reply bytes come from. next() gives false when no byte came in time, with the
// error byte to report (the line's error, or 213).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool next(std::uint8_t& b, std::uint8_t& error) = 0;
};

// Reads one reply. Every failing call leaves the error byte in error().
class ReplyReader {
public:
    explicit ReplyReader(ByteSource& source) : src_(source) {}

    std::uint8_t error() const { return error_; }
    // The failure was the box's refusal ('N' with its error byte).
    bool refused() const { return refused_; }

    bool expect_ack();
    bool expect_data();
    // n bytes into dst, which holds `capacity` bytes: a longer read is refused (210).
    bool read_bytes(std::uint8_t* dst, std::size_t n, std::size_t capacity);
    bool read_byte_range(std::uint8_t& v, std::uint8_t lo, std::uint8_t hi);
    bool read_word_range(std::uint16_t& v, std::uint16_t lo, std::uint16_t hi);
    bool read_flag(bool& v);
    // n characters with zero bytes dropped, then a terminating zero; dst holds `capacity`.
    bool read_text(char* dst, std::size_t n, std::size_t capacity);
    bool read_checksum();
    // A text reply; only "@A" succeeds.
    bool text_reply();
    // Fails the reply with an error byte of the caller's.
    bool refuse(std::uint8_t e) { return fail(e); }

private:
    bool get(std::uint8_t& b);
    bool fail(std::uint8_t e) {
        error_ = e;
        return false;
    }
    bool refusal();

    ByteSource& src_;
    std::uint8_t sum_ = 0;
    std::uint8_t error_ = 0;
    bool refused_ = false;
};

// The contents of an input-data reply: a bit count 0..3200, then ceil(bits / 8) bytes, then
// the checksum. `bits` gives on entry the capacity of `dst` in bits and on success the bits
// received; a reply longer than the capacity is refused (210) and nothing is copied. dst is
// written only when the whole reply, checksum included, was good.
bool read_input_data(ReplyReader& r, std::uint8_t* dst, std::uint16_t& bits);

} // namespace zapdrv
