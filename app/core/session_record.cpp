/*
 * Turns a session record into its packed bytes and back one field at a time, so neither struct
 * padding nor the host's byte order reaches the stored form. Serialize and Deserialize walk the
 * fields in the same order, through a Writer and a Reader. Nothing in the bytes marks where a
 * field starts, so a field moved or resized in one walk has to change in the other as well.
 */
#include "session_record.h"

#include <algorithm>

namespace corvane {
namespace {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
    void I32(std::int32_t v) {
        // Shifting the unsigned copy keeps negative values exact: -666 is 0xFFFFFD66 and goes out
        // as 66 FD FF FF.
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            U8(static_cast<std::uint8_t>(u >> shift));
    }

private:
    std::vector<std::uint8_t>& out_;
};

class Reader {
public:
    explicit Reader(const std::array<std::uint8_t, kSessionRecordSize>& in) : in_(in) {}
    // Has no bounds check: the reads in Deserialize add up to exactly kSessionRecordSize.
    std::uint8_t U8() { return in_[pos_++]; }
    std::uint16_t U16() {
        // The low byte is read in its own statement because C++ does not fix which operand of |
        // runs first, and each U8 moves pos_.
        const std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::int32_t I32() {
        std::uint32_t u = 0;
        for (int shift = 0; shift < 32; shift += 8)
            u |= static_cast<std::uint32_t>(U8()) << shift;
        return static_cast<std::int32_t>(u);
    }

private:
    const std::array<std::uint8_t, kSessionRecordSize>& in_;
    std::size_t pos_ = 0;
};

} // namespace

std::vector<std::uint8_t> SessionRecord::Serialize() const {
    std::vector<std::uint8_t> out;
    out.reserve(kSessionRecordSize);
    Writer w(out);
    for (const auto& side : Thresholds)
        for (const auto& kind : side)
            for (std::int32_t v : kind)
                w.I32(v);
    for (const auto& side : Selection)
        for (std::uint16_t v : side)
            w.U16(v);
    for (std::int32_t v : Ucl)
        w.I32(v);
    w.U8(Reserved224);
    w.I16(Binaural);
    w.I16(PreviousUser);
    for (std::uint8_t v : Reserved229)
        w.U8(v);
    for (std::uint8_t v : Reserved231)
        w.U8(v);
    for (const auto& side : Parameters)
        for (const auto& memory : side)
            for (std::int32_t v : memory)
                w.I32(v);
    return out;
}

SessionRecord SessionRecord::Deserialize(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kSessionRecordSize> raw{};
    // Short input leaves zeros behind it and longer input is cut, so the Reader gets a full-sized
    // array either way.
    std::copy_n(bytes.begin(), std::min(bytes.size(), raw.size()), raw.begin());
    Reader r(raw);
    SessionRecord rec;
    for (auto& side : rec.Thresholds)
        for (auto& kind : side)
            for (std::int32_t& v : kind)
                v = r.I32();
    for (auto& side : rec.Selection)
        for (std::uint16_t& v : side)
            v = r.U16();
    for (std::int32_t& v : rec.Ucl)
        v = r.I32();
    rec.Reserved224 = r.U8();
    rec.Binaural = r.I16();
    rec.PreviousUser = r.I16();
    for (std::uint8_t& v : rec.Reserved229)
        v = r.U8();
    for (std::uint8_t& v : rec.Reserved231)
        v = r.U8();
    for (auto& side : rec.Parameters)
        for (auto& memory : side)
            for (std::int32_t& v : memory)
                v = r.I32();
    return rec;
}

} // namespace corvane
