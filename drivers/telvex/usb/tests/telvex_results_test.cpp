// The chip protocol of Telvex through the USB box and the virtual USB box: the same status,
// pages, EEPROM and memory words the chip holds, and the box-specific exports.
#include "telvex/protocol/errors.h"
#include "telvex/telvex_api.h"
#include "telvex/telvex_main.h"
#include "telvex/usb/usb_box.h"
#include "usb_fixture.h"

#include <algorithm>
#include <array>

namespace {

// Runs the exported calls against a virtual box. SetUp installs a factory that answers the USB
// type with a box over the fixture's bus; Connect then selects it, opens it, picks the side and
// measures the clock. What a test stores in the left or right chip must come back through the
// exports. AddBox has to come before Connect, because Open fails on an empty bus.
class TelvexOverUsbTest : public UsbBoxFixture {
protected:
    void SetUp() override {
        UsbBoxFixture::SetUp();
        telvex::CTELVEXMain::SetBoxFactory([this](std::int32_t type) {
            return type == telvex::kBoxUsb ? telvex_usb::MakeUsbBox(bus) : nullptr;
        });
    }
    void TearDown() override {
        // The factory captures this, so it is removed before the fixture goes; its box is dropped
        // next, while the bus and chips still exist.
        telvex::CTELVEXMain::SetBoxFactory(nullptr);
        SelectProgrammer(1); // the USB box goes (its reader thread with it)
        UsbBoxFixture::TearDown();
    }
    void Connect(int side) {
        ASSERT_EQ(SelectProgrammer(3), 0);
        ASSERT_EQ(Open(7), 0);
        ASSERT_EQ(SetSideAndCheckConnection(side), 0);
        double hz = 0;
        ASSERT_EQ(TimingSDA(side, &hz), 0);
        EXPECT_EQ(hz, 200000);
    }
};

TEST_F(TelvexOverUsbTest, ChipResultsComeThroughTheBox) {
    AddBox();
    simpelagon::Page page{};
    for (int i = 0; i < 32; ++i)
        page[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x40 + i);
    right.set_eeprom(12, page);
    right.set_memory(0, 0x1234, 0x000ABCDE);
    right.set_status(9, true);
    Connect(1);

    std::int32_t mode = -1, valid = -1, crc = -1, flag4 = -1, status = -1;
    ASSERT_EQ(Pelg_Status(1, &mode, &valid, &crc, &flag4, &status), 0);
    EXPECT_EQ(status, 9);
    EXPECT_EQ(flag4, 1);
    EXPECT_EQ(mode, 0);

    std::array<std::uint8_t, 64> eeprom{};
    ASSERT_EQ(Pelg_ReadEEPROM(1, eeprom.data(), 12, 2), 0);
    // Two pages are read from 12 on, but only the first, 0x40 to 0x5F, is compared.
    EXPECT_TRUE(std::equal(page.begin(), page.end(), eeprom.begin()));

    std::int32_t word = 0;
    ASSERT_EQ(Pelg_ReadMem(1, &word, 0x1234, 1, 0), 0);
    EXPECT_EQ(word, 0x000ABCDE);

    std::int32_t chip = -1;
    ASSERT_EQ(WhichChip(1, &chip), 0);
    EXPECT_EQ(chip, 4); // kind byte 0x42
    EXPECT_EQ(Close(), 0);
}

TEST_F(TelvexOverUsbTest, BoxExportsOfTheUsbBox) {
    AddBox({0x01020304});
    AddBox({0x0A0B0C0D});
    ASSERT_EQ(SelectProgrammer(3), 0);
    std::int32_t n = 0, id = 0;
    ASSERT_EQ(VU_GetNumberOfProgrammers(&n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(VU_SelectProgrammer(1), 0);
    ASSERT_EQ(VU_GetSerialNumber(&id), 0);
    EXPECT_EQ(id, 0x0A0B0C0D);
    // Indexes start at 0, so with two boxes 2 is the first one refused.
    EXPECT_EQ(VU_SelectProgrammer(2), 1001);
    char text[256] = {};
    EXPECT_EQ(GetProgrammerErrorString(5007, text), 0);
    EXPECT_STREQ(text, "A timeout occurred when reading from the device.  Please check connections "
                       "and try again.");
}

TEST_F(TelvexOverUsbTest, AStalledBoxFailsTheCallAndTheNextOneWorks) {
    auto vbox = AddBox();
    Connect(0);
    // Injected after Connect, so the status call is the one that meets the fault. That call
    // reports only 1000; the cause, 5007, is fetched separately. The box has been reset once by
    // then, and the same call succeeds again.
    vbox->InjectFault({simusb::BoxFault::StopsAnswering, 0, 1});
    std::int32_t m, v, c, f, s;
    EXPECT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 1000);
    std::int32_t code = 0;
    ASSERT_EQ(GetLastProgrammerError(&code), 0);
    EXPECT_EQ(code, 5007);
    EXPECT_EQ(vbox->resets(), 1);
    EXPECT_EQ(Pelg_Status(0, &m, &v, &c, &f, &s), 0);
}

} // namespace
