/*
 * Builds outgoing command frames and checks the box's replies as they arrive, one byte at a time,
 * from a ByteSource. A byte reply is read in wire order: the type byte, which restarts the running
 * sum, then the data, then the checksum compared against that sum. Each step returns false on
 * failure and leaves its error byte in the reader, so callers can chain steps with || and stop at
 * the first bad one. Text replies carry no checksum.
 */
#include "frames.h"

#include "zapdrv.h"

#include <cstring>

namespace zapdrv {

std::vector<std::uint8_t> Frame::finish() const {
    std::vector<std::uint8_t> out = bytes_;
    std::uint8_t sum = 0;
    // Adding in eight bits drops the carry: bytes 200 and 100 give 300, sent as 44.
    for (std::uint8_t b : bytes_)
        sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(sum);
    return out;
}

bool ReplyReader::get(std::uint8_t& b) {
    // Stands if the source fails without setting an error byte of its own.
    std::uint8_t e = kErrLine;
    if (!src_.next(b, e))
        return fail(e);
    sum_ = static_cast<std::uint8_t>(sum_ + b);
    return true;
}

bool ReplyReader::refusal() {
    std::uint8_t code = 0;
    // An error already recorded wins over the one get() stores when the code byte fails to come.
    const std::uint8_t before = error_;
    if (!get(code))
        return fail(before != 0 ? before : error_);
    std::uint8_t check = 0;
    (void)get(check); // the refusal stands even when its checksum does not come
    refused_ = true;
    return fail(code);
}

bool ReplyReader::expect_ack() {
    sum_ = 0;
    std::uint8_t t = 0;
    if (!get(t))
        return false;
    if (t == 'A')
        return true;
    if (t == 'N')
        return refusal();
    return fail(kErrReplyType);
}

bool ReplyReader::expect_data() {
    sum_ = 0;
    std::uint8_t t = 0;
    if (!get(t))
        return false;
    if (t == 'D')
        return true;
    if (t == 'N')
        return refusal();
    return fail(kErrReplyType);
}

bool ReplyReader::read_bytes(std::uint8_t* dst, std::size_t n, std::size_t capacity) {
    if (n > capacity)
        return fail(kErrRange);
    for (std::size_t i = 0; i < n; ++i)
        if (!get(dst[i]))
            return false;
    return true;
}

bool ReplyReader::read_byte_range(std::uint8_t& v, std::uint8_t lo, std::uint8_t hi) {
    std::uint8_t b = 0;
    if (!get(b))
        return false;
    if (b < lo || b > hi)
        return fail(kErrRange);
    v = b;
    return true;
}

bool ReplyReader::read_word_range(std::uint16_t& v, std::uint16_t lo, std::uint16_t hi) {
    std::uint8_t h = 0, l = 0;
    if (!get(h) || !get(l))
        return false;
    const std::uint16_t w = static_cast<std::uint16_t>(h << 8 | l);
    if (w < lo || w > hi)
        return fail(kErrRange);
    v = w;
    return true;
}

bool ReplyReader::read_flag(bool& v) {
    std::uint8_t b = 0;
    if (!read_byte_range(b, 0, 1))
        return false;
    v = b != 0;
    return true;
}

bool ReplyReader::read_text(char* dst, std::size_t n, std::size_t capacity) {
    // The extra byte is for the terminator; nothing is read when it would not fit.
    if (n + 1 > capacity)
        return fail(kErrRange);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = 0;
        if (!get(b))
            return false;
        if (b != 0)
            dst[k++] = static_cast<char>(b);
    }
    dst[k] = '\0';
    return true;
}

bool ReplyReader::read_checksum() {
    // Taken before the read, which bypasses get() so that the checksum byte is not added to the
    // sum it is compared with.
    const std::uint8_t expected = sum_;
    std::uint8_t b = 0;
    std::uint8_t e = kErrLine;
    if (!src_.next(b, e))
        return fail(e);
    if (b != expected)
        return fail(kErrChecksum);
    return true;
}

bool ReplyReader::text_reply() {
    std::uint8_t at = 0, type = 0, term = 0;
    if (!get(at))
        return false;
    if (at != '@')
        return fail(kErrTextForm);
    if (!get(type))
        return false;
    if (type != 'A' && type != 'B' && type != 'D' && type != 'N')
        return fail(kErrTextForm);
    if (!get(term))
        return false;
    const bool percent = type == 'D' || type == 'N';
    if (term != (percent ? '%' : '\r'))
        return fail(kErrTextForm);
    if (type == 'N') {
        std::uint32_t value = 0;
        for (;;) {
            std::uint8_t c = 0;
            if (!get(c))
                return false;
            if (c == '\r' || c == '%')
                break;
            if (c < '0' || c > '9')
                return fail(kErrNotDigit);
            // Keeps the next step in range: 214748363 * 10 + 9 is 2147483639, so a long run of
            // digits cannot wrap round to a small code.
            if (value > 214748363u)
                return fail(kErrRange);
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return fail(kErrRange);
        refused_ = true;
        // A number without digits also ends here as 0.
        return fail(value == 0 ? kErrTextRefusedZero : static_cast<std::uint8_t>(value));
    }
    // A well-formed 'B' or 'D' is the wrong kind of reply, not a malformed one.
    if (type != 'A')
        return fail(kErrReplyType);
    return true;
}

bool read_input_data(ReplyReader& r, std::uint8_t* dst, std::uint16_t& bits) {
    std::uint16_t got = 0;
    if (!r.read_word_range(got, 0, 3200))
        return false;
    if (got > bits)
        return r.refuse(kErrRange);
    // The checksum comes last, so the data waits here; 3200 bits, the largest count accepted, fill
    // exactly 400 bytes.
    std::uint8_t tmp[400];
    // Rounds up: 9 bits take 2 bytes, 0 bits none.
    const std::size_t n = (got + 7u) / 8u;
    if (!r.read_bytes(tmp, n, sizeof tmp) || !r.read_checksum())
        return false;
    if (n > 0)
        std::memcpy(dst, tmp, n);
    bits = got;
    return true;
}

} // namespace zapdrv
