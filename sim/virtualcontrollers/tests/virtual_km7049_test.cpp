// The virtual KM7049 on its own: the packed command words a controller sends and what the
// chip makes of them, and the identity answers of the other families.
#include "virtualcontrollers/identity_devices.h"
#include "virtualcontrollers/virtual_km7049.h"

#include "timing/clock.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace simcontrollers;

namespace {

struct Reply {
    std::array<std::uint8_t, 40> bytes{};
};

// One exchange: the three command bytes (and data), reading `reply_bytes`.
Reply Send(VirtualKM7049& chip, std::array<std::uint8_t, 3> word, int reply_bytes,
           const Page* data = nullptr) {
    std::array<std::uint8_t, 37> sent{};
    std::copy(word.begin(), word.end(), sent.begin());
    int sent_bits = 24;
    if (data != nullptr) {
        std::copy(data->begin(), data->end(), sent.begin() + 3);
        sent_bits = 8 * reply_bytes;
    }
    Reply r;
    EXPECT_TRUE(chip.Exchange(sent, sent_bits, r.bytes, 8 * reply_bytes));
    return r;
}

Page ReadSda(VirtualKM7049& chip) {
    const Reply r = Send(chip, {0x80, 0x00, 0x0B}, 35);
    Page p{};
    std::copy_n(r.bytes.begin() + 3, 32, p.begin());
    return p;
}

} // namespace

TEST(SimControllersKM7049, PackedWordsDriveTheChip) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    KM7049Config cfg;
    cfg.identity.serial = 0x01020304;
    cfg.identity.hybrid = 5;
    cfg.valid = {true, true, false, true};
    VirtualKM7049 chip(cfg);

    // Identity page load, then the SDA page: the identity fields and the signature.
    Send(chip, {0xF8, 0x5F, 0x8B}, 3);
    EXPECT_EQ(ReadSda(chip), VirtualKM7049::IdentityPage(cfg.identity));
    // EEPROM page 10 carries the identity number.
    Send(chip, {0xE4, 0xA0, 0x0B}, 3);
    const Page ten = ReadSda(chip);
    EXPECT_EQ(ten[30] & 0x7F, 0xAD >> 1);

    // Validity page: positions 255..252 are programs 0..3.
    Send(chip, {0xF8, 0x5F, 0x0B}, 3);
    EXPECT_EQ(ReadSda(chip)[31] & 0x0F, 0x0B);

    struct Case {
        std::array<std::uint8_t, 3> word;
        int program;
        bool low_gain;
    };
    const std::vector<Case> cases = {
        {{0x78, 0x81, 0x8B}, 3, false}, {{0x71, 0x2A, 0x0B}, 3, true},
        {{0x78, 0x80, 0x8B}, 2, true},  {{0x78, 0x81, 0x0B}, 1, true},
        {{0x71, 0x6A, 0x0B}, 1, false}, {{0x78, 0x80, 0x0B}, 0, false},
    };
    for (const Case& c : cases) {
        Send(chip, c.word, 3);
        EXPECT_EQ(chip.running_program(), c.program);
        EXPECT_EQ(chip.low_gain(), c.low_gain);
    }
    Send(chip, {0x76, 0x30, 0x0B}, 3);
    EXPECT_EQ(chip.speed_code(), 6);

    // A program page written to the non-volatile copy of program 2 (address 0x0408) comes
    // back from the same address and leaves the registers alone.
    Page image{};
    for (int i = 0; i < 32; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    Send(chip, {0x38, 0x40, 0x8B}, 35, &image); // code 0x0E, address 0x408
    EXPECT_EQ(chip.rom(32), image);
    EXPECT_EQ(chip.registers(32), Page{});
    Send(chip, {0xF8, 0x40, 0x8B}, 3); // code 0x3E, address 0x408
    EXPECT_EQ(ReadSda(chip), image);
}

TEST(SimControllersKM7049, ConfigurationWriteTurnsCrcOff) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    KM7049Config cfg;
    cfg.crc = true;
    VirtualKM7049 chip(cfg);
    Reply status = Send(chip, {0xA0, 0x00, 0x0B}, 5);
    EXPECT_EQ(status.bytes[2] & 0x20, 0x20);
    Send(chip, {0xEA, 0x20, 0x0B}, 5); // configuration read, no opening needed
    Page config{};
    Send(chip, {0x28, 0x20, 0x0B}, 37, &config);
    EXPECT_FALSE(chip.chip().crc_enabled());
    status = Send(chip, {0xA0, 0x00, 0x0B}, 3);
    EXPECT_EQ(status.bytes[2] & 0x20, 0);
}

TEST(SimControllersIdentity, EachFamilyAnswersItsProbe) {
    struct Case {
        const char* family;
        std::uint8_t first;
        std::uint8_t second;
    };
    const std::vector<Case> cases = {
        {"KP2931", 0x09, 0x00}, {"KP2938", 0x35, 0x00}, {"KR6604", 0x70, 0x00},
        {"KM7044", 0xD2, 0x22}, {"KQ91", 0xD2, 0x22},   {"KM7031", 0xD2, 0x82},
        {"KM7046", 0xD2, 0x02},
    };
    for (const Case& c : cases) {
        auto dev = MakeIdentityDevice(c.family);
        ASSERT_NE(dev, nullptr) << c.family;
        std::array<std::uint8_t, 3> sent{};
        std::array<std::uint8_t, 19> reply{};
        ASSERT_TRUE(dev->Exchange(sent, 24, reply, 24));
        EXPECT_EQ(reply[0], c.first) << c.family;
        EXPECT_EQ(reply[1], c.second) << c.family;
        EXPECT_EQ(dev->MeasureClock(), 200000.0) << c.family; // a clock the USB box supports
    }
    auto kq91 = MakeIdentityDevice("KQ91");
    std::array<std::uint8_t, 3> sent{};
    std::array<std::uint8_t, 19> reply{};
    kq91->Exchange(sent, 24, reply, 8 * 19);
    EXPECT_EQ(reply[3 + 7], 0x60);
    EXPECT_EQ(MakeIdentityDevice("KM7049"), nullptr);
}

TEST(SimControllersKM7049, MuteWordAndTheRegistersThePartFills) {
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    VirtualKM7049 chip;
    Send(chip, {0x7B, 0x00, 0x1B}, 3);
    EXPECT_TRUE(chip.muted());
    Send(chip, {0x7B, 0x00, 0x0B}, 3);
    EXPECT_FALSE(chip.muted());
    EXPECT_EQ(chip.running_program(), 0); // no switch either way

    Page levels{};
    levels[0] = 0x7F;
    chip.set_control_register(50, levels);
    Send(chip, {0xE9, 0x30, 0x0B}, 3); // control read 50 (normal variant)
    EXPECT_EQ(ReadSda(chip), levels);
    Page version{};
    version[0] = 0x47;
    chip.set_register_group(6, version);
    Send(chip, {0xF9, 0x80, 0x0B}, 3); // page load of register group 6
    EXPECT_EQ(ReadSda(chip), version);
    EXPECT_EQ(chip.register_group(6), version);
    EXPECT_FALSE(chip.register_group(7).has_value());
}
