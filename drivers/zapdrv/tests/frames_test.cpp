/*
 * Checks the frame builder and the reply parser on their own, with no port and no box. Outgoing
 * frames are compared byte for byte; replies come from a vector, pass through a small byte source
 * and are read by a ReplyReader. Each reply case gets a new source and reader, so no read position
 * or error carries over from the case before.
 */
#include "frames.h"
#include "zapdrv.h"

#include <gtest/gtest.h>

#include <string>

using namespace zapdrv;
using Bytes = std::vector<std::uint8_t>;

namespace {

class Bytes_ final : public ByteSource {
public:
    explicit Bytes_(Bytes b) : b_(std::move(b)) {}
    // Running out of bytes counts as a line error and leaves b untouched, so a reply cut short in
    // a test ends with kErrLine.
    bool next(std::uint8_t& b, std::uint8_t& error) override {
        if (i_ >= b_.size()) {
            error = kErrLine;
            return false;
        }
        b = b_[i_++];
        return true;
    }

private:
    Bytes b_;
    std::size_t i_ = 0;
};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

} // namespace

TEST(Frames, FrameCarriesItsSum) {
    Frame f(70);
    f.byte(1);
    EXPECT_EQ(f.finish(), (Bytes{0x46, 0x01, 0x47}));
    Frame w(86);
    w.word(0x1234);
    EXPECT_EQ(w.finish(), (Bytes{86, 0x12, 0x34, static_cast<std::uint8_t>(86 + 0x12 + 0x34)}));
    Frame inv(73);
    // Only 0 and 1 are swapped: 1 goes out as 0 and 0 as 1, while 5 passes unchanged. The sum is
    // 73 + 0 + 1 + 5 = 79.
    inv.inverted(1);
    inv.inverted(0);
    inv.inverted(5);
    EXPECT_EQ(inv.finish(), (Bytes{73, 0, 1, 5, 79}));
}

TEST(Frames, DataReplyChecksum) {
    // The type byte counts in the sum: 0x44 + 0x10 + 0x20 = 0x74, so exactly one of the 256 values
    // may pass.
    for (int sum = 0; sum < 256; ++sum) {
        Bytes_ src({'D', 0x10, 0x20, static_cast<std::uint8_t>(sum)});
        ReplyReader r(src);
        std::uint8_t d[2];
        ASSERT_TRUE(r.expect_data());
        ASSERT_TRUE(r.read_bytes(d, 2, 2));
        EXPECT_EQ(r.read_checksum(), sum == 0x74) << sum;
        if (sum != 0x74) {
            EXPECT_EQ(r.error(), kErrChecksum);
        }
    }
}

TEST(Frames, ReplyTypes) {
    struct Case {
        Bytes bytes;
        bool ack; // expect an acknowledge (else data)
        bool ok;
        std::uint8_t error;
        bool refused;
    } cases[] = {
        {{'A'}, true, true, 0, false},
        {{'N', 52, 'N' + 52}, true, false, 52, true},
        {{'N', 42}, true, false, 42, true}, // the refusal stands without its sum
        {{'B'}, true, false, kErrReplyType, false},
        {{'D'}, true, false, kErrReplyType, false},
        {{}, true, false, kErrLine, false},
        {{'D'}, false, true, 0, false},
        {{'A'}, false, false, kErrReplyType, false},
        {{'N'}, false, false, kErrLine, false},
    };
    for (const Case& c : cases) {
        Bytes_ src(c.bytes);
        ReplyReader r(src);
        // A lone 'N' is a line error and not a refusal, because the code byte that should follow
        // never arrives.
        EXPECT_EQ(c.ack ? r.expect_ack() : r.expect_data(), c.ok);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.refused(), c.refused);
    }
}

TEST(Frames, TextReplies) {
    const std::pair<std::string, std::uint8_t> cases[] = {
        {"@A\r", 0},
        {"@N%0\r", kErrTextRefusedZero},
        {"@N%42\r", 42},
        {"@N%7%", 7},
        {"@N%4x\r", kErrNotDigit},
        {"@N%256\r", kErrRange},
        {"@N%99999999999\r", kErrRange},
        {"@B\r", kErrReplyType},
        {"@D%", kErrReplyType},
        {"@A%", kErrTextForm},
        {"@X\r", kErrTextForm},
        {"A\r", kErrTextForm},
        {"@N%12", kErrLine},
    };
    for (const auto& [reply, error] : cases) {
        Bytes_ src(text(reply));
        ReplyReader r(src);
        // A refusal with code 0 has an error of its own, since 0 means success here. Codes must
        // fit a byte, so 256 is out of range.
        EXPECT_EQ(r.text_reply(), error == 0) << reply;
        EXPECT_EQ(r.error(), error) << reply;
    }
}

TEST(Frames, InputDataLongerThanTheBufferIsRefused) {
    std::uint8_t buf[2] = {0xAA, 0xAA};
    // 24 bits announced into a 16-bit buffer.
    Bytes_ src({'D', 0, 24, 1, 2, 3, static_cast<std::uint8_t>('D' + 24 + 6)});
    ReplyReader r(src);
    ASSERT_TRUE(r.expect_data());
    // The bit count goes in as the buffer's capacity and comes back as the received length, so it
    // is set again before the second read.
    std::uint16_t bits = 16;
    EXPECT_FALSE(read_input_data(r, buf, bits));
    EXPECT_EQ(r.error(), kErrRange);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[1], 0xAA);
    // A fitting reply is copied, only after its sum was checked.
    Bytes_ ok({'D', 0, 12, 0x12, 0x30, static_cast<std::uint8_t>('D' + 12 + 0x12 + 0x30)});
    ReplyReader r2(ok);
    ASSERT_TRUE(r2.expect_data());
    bits = 16;
    EXPECT_TRUE(read_input_data(r2, buf, bits));
    EXPECT_EQ(bits, 12);
    EXPECT_EQ(buf[0], 0x12);
    // Texts too long for their buffer.
    Bytes_ t(text("ABCDEF"));
    ReplyReader r3(t);
    char small[4];
    EXPECT_FALSE(r3.read_text(small, 6, sizeof small));
    EXPECT_EQ(r3.error(), kErrRange);
}
