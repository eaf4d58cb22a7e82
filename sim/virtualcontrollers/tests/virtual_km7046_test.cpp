// The virtual KM7046 on its own: the command word, the CRC on commands and replies, the
// memory space and register spaces, the programming window, mirrors, static mode and faults.
#include "virtualcontrollers/virtual_km7046.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using simcontrollers::KM7046Command;
using simcontrollers::KM7046Config;
using simcontrollers::KM7046Crc;
using simcontrollers::KM7046Fault;
using simcontrollers::KM7046FaultKind;
using simcontrollers::VirtualKM7046;
using Bytes = std::vector<std::uint8_t>;

// The command word with its data and CRC, as a controller sends it.
Bytes Command(int code, int word, int count, const Bytes& data = {}) {
    return simcontrollers::KM7046Frame({code, word << 6 | count}, data);
}

class VirtualKM7046Test : public ::testing::Test {
protected:
    // Sends bytes and reads as many reply bytes as given (at least as many as sent).
    Bytes Send(const Bytes& sent, int reply_bytes = 0, bool* answered = nullptr) {
        const int n = std::max<int>(reply_bytes, static_cast<int>(sent.size()));
        Bytes reply(static_cast<std::size_t>(n), 0xEE);
        const bool ok = chip_.Exchange(sent, static_cast<int>(sent.size()) * 8, reply, n * 8);
        if (answered != nullptr)
            *answered = ok;
        return reply;
    }
    // A read of count words: the announcement, then the fetch; the fetch's whole reply.
    Bytes Read(int code, int word, int count) {
        Send(Command(code, word, count));
        const auto fetch = KM7046Command{code | 0x0C, word << 6 | count}.Encode();
        return Send(Bytes(fetch.begin(), fetch.end()), 2 * count + 5);
    }
    Bytes Words(int code, int word, int count) {
        const Bytes r = Read(code, word, count);
        return Bytes(r.begin() + 3, r.begin() + 3 + 2 * count);
    }
    bool Taken() { return chip_.log().back().accepted; }
    void OpenWindow() { Send(Command(0x18, 1, 2, {0x00, 0x06, 0x00, 0x00})); }

    VirtualKM7046 chip_;
};

TEST(KM7046Crc, HasTheCheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    EXPECT_EQ(KM7046Crc(Bytes(digits.begin(), digits.end())), 0xFEE8);
    // A reply followed by its own CRC sums to zero, which is how the controller checks it.
    Bytes r = {0xD2, 0x02, 0x40, 0x12, 0x34};
    const std::uint16_t crc = KM7046Crc(r);
    r.push_back(static_cast<std::uint8_t>(crc >> 8));
    r.push_back(static_cast<std::uint8_t>(crc));
    EXPECT_EQ(KM7046Crc(r), 0);
}

TEST(KM7046CommandWord, PacksCodeWordAndCount) {
    struct Case {
        int code, address;
        std::array<std::uint8_t, 3> bytes;
    };
    for (const Case& c :
         {Case{0x18, 0x2080, {0x61, 0x04, 0x00}}, Case{0x03, 0x4808, {0x0E, 0x40, 0x40}},
          Case{0x27, 0x0008, {0x9C, 0x00, 0x40}}, Case{0x03, 0x5681, {0x0E, 0xB4, 0x08}}}) {
        EXPECT_EQ((KM7046Command{c.code, c.address}.Encode()), c.bytes) << c.code;
        const KM7046Command back = KM7046Command::Decode(c.bytes.data());
        EXPECT_EQ(back.code, c.code);
        EXPECT_EQ(back.address, c.address);
    }
}

TEST_F(VirtualKM7046Test, ReadsAnswerWithTheWordsAndTheirCrc) {
    const Bytes r = Read(3, 288, 8);
    ASSERT_EQ(r.size(), 21u);
    EXPECT_EQ(r[0], 0xD2);
    EXPECT_EQ(r[1], 0x02);
    const auto block = VirtualKM7046::IdentityBlock(KM7046Config{}.identity);
    EXPECT_EQ(Bytes(r.begin() + 3, r.begin() + 19), Bytes(block.begin(), block.end()));
    EXPECT_EQ(KM7046Crc(r), 0);
    // The valid flags, the algorithm version and the static-mode word.
    EXPECT_EQ(Words(0, 63, 1), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Words(1, 63, 1), (Bytes{0x00, 0x00}));
    EXPECT_EQ(Words(0x20, 9, 1), (Bytes{0x03, 0x05}));
    EXPECT_EQ(Words(3, 346, 1), (Bytes{0x00, 0x00}));
    // A fetch without its read, and a read with a wrong CRC, give nothing.
    const auto fetch = KM7046Command{0x0F, 288 << 6 | 2}.Encode();
    EXPECT_NE(KM7046Crc(Send(Bytes(fetch.begin(), fetch.end()), 9)), 0);
    EXPECT_FALSE(Taken());
    Bytes bad = Command(3, 288, 2);
    bad.back() ^= 1;
    Send(bad);
    EXPECT_FALSE(Taken());
    EXPECT_NE(KM7046Crc(Send(Bytes(fetch.begin(), fetch.end()), 9)), 0);
    EXPECT_FALSE(Taken());
}

TEST_F(VirtualKM7046Test, WritesNeedTheirFormAndTheirCrc) {
    // Live register words; the memory space takes no RAM write.
    Send(Command(0x28, 2, 1, {0x00, 0x18}));
    EXPECT_TRUE(Taken());
    EXPECT_EQ(chip_.speed_byte(), 0x18);
    Send(Command(0x08, 63, 1, {0x00, 0x00}));
    EXPECT_FALSE(Taken());
    EXPECT_TRUE(chip_.valid(0));
    // A corrupted CRC is refused.
    Bytes bad = Command(0x19, 172, 1, {0x12, 0x34});
    bad[4] ^= 0xFF;
    Send(bad);
    EXPECT_FALSE(Taken());
    EXPECT_EQ(chip_.register_word(1, 1, 172), 0);
    // Access open and close.
    Send(Command(0x18, 130, 0));
    EXPECT_TRUE(chip_.access_open());
    Send(Command(0x18, 131, 0));
    EXPECT_FALSE(chip_.access_open());
}

TEST_F(VirtualKM7046Test, BurnsOnlyInTheProgrammingWindowAndMirrorsRegisters) {
    Send(Command(0x04, 63, 1, {0x00, 0x00}));
    EXPECT_FALSE(Taken());
    EXPECT_TRUE(chip_.valid(0));
    OpenWindow();
    EXPECT_TRUE(chip_.programming_window_open());
    Send(Command(0x04, 63, 1, {0x00, 0x00}));
    EXPECT_TRUE(Taken());
    EXPECT_FALSE(chip_.valid(0));

    // A register range lands at the memory word of its first register.
    Send(Command(0x26, 172, 2, {0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(chip_.memory_word(2, 17), 0x1122);
    EXPECT_EQ(chip_.memory_word(2, 18), 0x3344);
    EXPECT_EQ(chip_.register_word(2, 2, 173), 0x3344);
    // Protected words of memories 0 to 2; memory 3 takes them.
    Send(Command(0x05, 6, 1, {0xAB, 0xCD}));
    EXPECT_FALSE(Taken());
    Send(Command(0x07, 6, 1, {0xAB, 0xCD}));
    EXPECT_TRUE(Taken());
    EXPECT_EQ(chip_.memory_word(3, 6), 0xABCD);
    // The identity words of space 2 burned on memory 3 become the identity block.
    Bytes id(16);
    for (int i = 0; i < 16; ++i)
        id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    Send(Command(0x27, 0, 8, id));
    EXPECT_EQ(chip_.identity().serial, 0x01020304u);
    EXPECT_EQ(chip_.identity().product, 0x0B0C);

    Send(Command(0x18, 1, 2, {0x00, 0x06, 0x0C, 0x00}));
    EXPECT_FALSE(chip_.programming_window_open());
}

TEST_F(VirtualKM7046Test, SwitchesUnlessInStaticMode) {
    Send(Command(0x3E, 0, 0));
    EXPECT_EQ(chip_.running_memory(), 2);
    chip_.set_static_mode(true);
    EXPECT_EQ(Words(3, 346, 1), (Bytes{0x00, 0x10}));
    Send(Command(0x3D, 0, 0));
    EXPECT_FALSE(Taken());
    EXPECT_EQ(chip_.running_memory(), 2);
}

TEST_F(VirtualKM7046Test, InjectsFaultsOnTheExchangesTheyPick) {
    auto fetches = [](const KM7046Command& c) { return c.both_forms(); };
    chip_.InjectFault({KM7046FaultKind::CorruptReply, 0, 1, fetches});
    chip_.InjectFault({KM7046FaultKind::WrongSignature, 0, 1, fetches});
    chip_.InjectFault({KM7046FaultKind::NoReply, 0, 1, fetches});
    Bytes r = Read(0, 63, 1);
    EXPECT_EQ(r[1], 0x02);
    EXPECT_NE(KM7046Crc(r), 0);
    r = Read(0, 63, 1);
    EXPECT_EQ(r[1], 0x42);
    Send(Command(0, 63, 1));
    bool answered = true;
    const auto fetch = KM7046Command{0x0C, 63 << 6 | 1}.Encode();
    Send(Bytes(fetch.begin(), fetch.end()), 7, &answered);
    EXPECT_FALSE(answered);
    r = Read(0, 63, 1);
    EXPECT_EQ(KM7046Crc(r), 0);
    EXPECT_NE(chip_.FormatLog().find("no reply"), std::string::npos);

    // A command answered as usual but not acted on.
    chip_.InjectFault({KM7046FaultKind::Ignores, 0, 1, {}});
    r = Send(Command(0x28, 2, 1, {0x00, 0x0C}));
    EXPECT_EQ(r[1], 0x02);
    EXPECT_EQ(chip_.speed_byte(), std::nullopt);
    Send(Command(0x28, 2, 1, {0x00, 0x0C}));
    EXPECT_EQ(chip_.speed_byte(), 0x0C);
}

} // namespace
