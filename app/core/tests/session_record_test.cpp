/*
 * Pins the stored byte layout of the session record: values are set in the struct and looked up at
 * fixed offsets, then whole blobs are sent through Deserialize and Serialize. Saved sessions
 * depend on this layout, so a moved or resized field must fail here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "session_record.h"

namespace corvane {
namespace {

// Built by shifts, so the result does not depend on the host's byte order. The top byte is made
// unsigned first, as shifting it by 24 as an int could reach the sign bit. There is no bounds
// check.
std::int32_t I32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(b[at + 3]) << 24));
}
std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(appcore_SessionRecord, FieldsLieAtTheirOffsetsLittleEndian) {
    SessionRecord r;
    r.Thresholds[1][1][10] = -666;       // right, bone, 8 kHz: the last audiogram value
    r.Thresholds[0][0][0] = 0x01020304;  // left, air, 125 Hz
    r.Selection[0][selModel] = 0xA1B2;   // left model
    r.Selection[1][selTargetChoice] = 1; // right, element 9
    r.Ucl = {105, -7};
    r.Reserved224 = 0x5A;
    r.Binaural = 1;
    r.PreviousUser = -2;
    r.Reserved229 = {0x11, 0x22};
    r.Reserved231 = {0x33, 0x44};
    r.Parameters[0][0][0] = 77;
    r.Parameters[1][3][300] = -123456789; // the very last slot
    const auto b = r.Serialize();
    // 176 bytes of thresholds, 40 of selections, 8 of Ucl, 9 up to offset 233, then 2 * 4 * 301 *
    // 4 = 9632 of parameters. An assertion, because the reads below index without checks.
    ASSERT_EQ(b.size(), 9865u);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(I32At(b, 0), 0x01020304);
    // Side 1, kind 1, frequency 10 is element (1 * 2 + 1) * 11 + 10 = 43, so byte 172.
    EXPECT_EQ(I32At(b, 172), -666);
    EXPECT_EQ(U16At(b, 176), 0xA1B2);
    EXPECT_EQ(U16At(b, 196 + 18), 1);
    EXPECT_EQ(I32At(b, 216), 105);
    EXPECT_EQ(I32At(b, 220), -7);
    EXPECT_EQ(b[224], 0x5A);
    EXPECT_EQ(U16At(b, 225), 1);
    EXPECT_EQ(U16At(b, 227), 0xFFFE);
    EXPECT_EQ(b[229], 0x11);
    EXPECT_EQ(b[230], 0x22);
    EXPECT_EQ(b[231], 0x33);
    EXPECT_EQ(b[232], 0x44);
    EXPECT_EQ(I32At(b, 233), 77);
    EXPECT_EQ(I32At(b, 9861), -123456789);
}

TEST(appcore_SessionRecord, EveryByteRoundTrips) {
    std::vector<std::uint8_t> bytes(kSessionRecordSize);
    // The shifted index makes neighbouring blocks of 256 differ: byte 0 is 7, byte 256 is 6.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 8));
    const SessionRecord r = SessionRecord::Deserialize(bytes);
    EXPECT_EQ(r.Serialize(), bytes);
    EXPECT_EQ(SessionRecord::Deserialize(r.Serialize()), r);
}

TEST(appcore_SessionRecord, ShortAndLongBlobs) {
    // A short blob fills from the start and leaves the rest zero.
    std::vector<std::uint8_t> shortBlob = {0x9A, 0xFD, 0xFF, 0xFF, 0x05};
    const SessionRecord s = SessionRecord::Deserialize(shortBlob);
    EXPECT_EQ(s.Thresholds[0][0][0], -614);
    // Filling goes byte by byte: the lone fifth byte becomes the low byte of this value.
    EXPECT_EQ(s.Thresholds[0][0][1], 5);
    auto out = s.Serialize();
    EXPECT_TRUE(std::all_of(out.begin() + 5, out.end(), [](std::uint8_t v) { return v == 0; }));
    // A longer one is read up to the record's size.
    std::vector<std::uint8_t> longBlob(kSessionRecordSize + 100, 0xEE);
    EXPECT_EQ(SessionRecord::Deserialize(longBlob).Serialize(),
              std::vector<std::uint8_t>(kSessionRecordSize, 0xEE));
    EXPECT_EQ(SessionRecord::Deserialize({}), SessionRecord{});
}

} // namespace
} // namespace corvane
