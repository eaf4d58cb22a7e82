// The virtual USB box at its endpoints, and the transport library's configuration.
#include "testing/folders.h"
#include "testing/settings.h"
#include "usbbox/usbbox_library.h"
#include "usbbox/virtual_usb_box.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

namespace {

using telvex_usb::TransferResult;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, so the bus goes first, then the chip a box may point at,
// and the clock last. Moving the chip below the bus would leave attached boxes with a dangling
// pointer during teardown.
class VirtualUsbBoxTest : public ::testing::Test {
protected:
    std::unique_ptr<telvex_usb::UsbDevice> OpenFirst() {
        // This check does not stop the test, so an empty bus still reaches Open(0). Tests that
        // need a device assert on the returned pointer.
        EXPECT_GE(bus->DeviceCount(), 1);
        return bus->Open(0);
    }
    // Sends a block in the given pieces and reads the 74-byte reply.
    std::array<std::uint8_t, 74> Command(telvex_usb::UsbDevice& dev,
                                         std::array<std::uint8_t, 74> block,
                                         std::initializer_list<int> pieces = {64, 10}) {
        // The offset walks through one 74-byte block, so the pieces must add up to 74: 64 + 10 by
        // default, 20 + 44 + 10 in one test. A larger sum would read past the array.
        int at = 0;
        for (int n : pieces) {
            EXPECT_EQ(dev.BulkWrite(0x01, block.data() + at, n), TransferResult::Ok);
            at += n;
        }
        std::array<std::uint8_t, 74> reply{};
        const timing::TimePoint deadline = timing::now() + 10ms;
        EXPECT_EQ(dev.BulkRead(0x81, reply.data(), 74, &deadline), TransferResult::Ok);
        return reply;
    }

    timing::VirtualClock clock;
    timing::ScopedClock scoped{clock};
    // With a clock of 256000 Hz the quotient 1.2e8 / 256000 is 468.75, not a whole number, so the
    // reply shows how the box rounds.
    simpelagon::VirtualChip chip{[] {
        simpelagon::ChipConfig c;
        c.clock_hz = 256000;
        return c;
    }()};
    std::shared_ptr<simusb::VirtualUsbBus> bus = std::make_shared<simusb::VirtualUsbBus>();
};

TEST_F(VirtualUsbBoxTest, AnswersTheCommandsOfTheBlock) {
    auto box = bus->AddBox({0xDEADBEEF, 0xFF});
    // Side 1 is the right one. The left stays empty, which the last part of this test relies on.
    box->Attach(1, &chip);
    auto dev = OpenFirst();
    ASSERT_TRUE(dev);
    std::array<std::uint8_t, 74> b{};
    b[0] = 221;
    b[1] = 9;
    b[2] = 1;
    auto r = Command(*dev, b, {20, 44, 10}); // any pieces make the block
    EXPECT_EQ(r[0] & 1, 1);
    // The ID comes back most significant byte first in bytes 2 to 5, and the last byte of the
    // reply carries the box number, 0xFF as configured.
    EXPECT_EQ(r[2], 0xDE);
    EXPECT_EQ(r[5], 0xEF);
    EXPECT_EQ(r[73], 0xFF);
    b = {};
    // Command 220 stores byte 1 as the new box number. The same reply already carries 4, and so
    // does the last reply of the test.
    b[0] = 220;
    b[1] = 4;
    EXPECT_EQ(Command(*dev, b)[73], 4);
    b = {};
    b[0] = 1;
    b[72] = 251;
    r = Command(*dev, b);
    // The 16-bit result is sent high byte first: 469 arrives as 0x01 and 0xD5.
    EXPECT_EQ(r[1] << 8 | r[2], 469); // 1.2e8 / 256000, rounded
    b[72] = 246;
    r = Command(*dev, b);
    // Twice the earlier quotient is 937.5, which rounds up to 938.
    EXPECT_EQ(r[1] << 8 | r[2], 938);
    b = {};
    // Commands 13 and 3 ask the same question of the left and the right side; only the side with
    // the chip attached answers YES.
    b[0] = 13; // nothing on the left
    r = Command(*dev, b);
    EXPECT_NE(r[0], 'Y');
    b[0] = 3;
    r = Command(*dev, b);
    EXPECT_EQ(std::string(r.begin(), r.begin() + 3), "YES");
    EXPECT_EQ(r[73], 4);
}

TEST_F(VirtualUsbBoxTest, StopsAnsweringUntilItsControllerIsReset) {
    auto box = bus->AddBox({1, 1, 0x0F20, 0x1002});
    auto dev = OpenFirst();
    box->InjectFault({simusb::BoxFault::StopsAnswering, 0, 1});
    std::array<std::uint8_t, 74> b{};
    b[0] = 3;
    ASSERT_EQ(dev->BulkWrite(0x01, b.data(), 74), TransferResult::Ok);
    std::array<std::uint8_t, 74> r{};
    // The deadline is on the virtual clock, so the five seconds cost the test no real waiting.
    timing::TimePoint deadline = timing::now() + 5000ms;
    EXPECT_EQ(dev->BulkRead(0x81, r.data(), 64, &deadline), TransferResult::TimedOut);
    EXPECT_TRUE(box->hanging());
    // The recovery pipe still answers with 10 bytes.
    ASSERT_EQ(dev->BulkWrite(0x02, b.data(), 64), TransferResult::Ok);
    // A fresh deadline is needed because the read that timed out has used up the first one.
    deadline = timing::now() + 5000ms;
    EXPECT_EQ(dev->BulkRead(0x81, r.data(), 10, &deadline), TransferResult::Ok);
    // The reset goes to the CPU register of this controller only.
    const std::uint8_t hold = 1, release = 0;
    // A write to the other register address must fail and leave the box hanging.
    EXPECT_EQ(dev->VendorRequest(0xA0, 0x7F92, 0, &hold, 1), TransferResult::Failed);
    // The reset takes two writes, hold and then release. Together they count as one reset, as the
    // check of resets() shows.
    EXPECT_EQ(dev->VendorRequest(0xA0, 0xE600, 0, &hold, 1), TransferResult::Ok);
    EXPECT_EQ(dev->VendorRequest(0xA0, 0xE600, 0, &release, 1), TransferResult::Ok);
    EXPECT_FALSE(box->hanging());
    EXPECT_EQ(box->resets(), 1);
    // The block is the one that got no reply before, so the reset alone makes the difference.
    EXPECT_EQ(Command(*dev, b)[73], 1); // answers again, number kept
}

// A fault with a filter waits for a block it picks and never takes an open.
TEST_F(VirtualUsbBoxTest, AFilteredFaultTakesOnlyTheBlocksItPicks) {
    auto box = bus->AddBox({1, 1, 0x0F20, 0x1002});
    const auto any = [](const std::array<std::uint8_t, 74>&) { return true; };
    // The filter accepts every block, yet the open succeeds: an open carries no block for a filter
    // to pick.
    box->InjectFault({simusb::BoxFault::OpenFails, 0, 1, any});
    auto dev = OpenFirst();
    ASSERT_TRUE(dev);
    box->InjectFault({simusb::BoxFault::StopsAnswering, 0, 1,
                      [](const std::array<std::uint8_t, 74>& block) { return block[0] == 220; }});
    std::array<std::uint8_t, 74> b{};
    b[0] = 221;
    // Command 221 is not picked by the filter, so it gets its normal reply and leaves the fault
    // waiting for a 220.
    EXPECT_EQ(Command(*dev, b)[73], 1);
    EXPECT_FALSE(box->hanging());
    b[0] = 220;
    ASSERT_EQ(dev->BulkWrite(0x01, b.data(), 74), TransferResult::Ok);
    std::array<std::uint8_t, 74> r{};
    const timing::TimePoint deadline = timing::now() + 5000ms;
    EXPECT_EQ(dev->BulkRead(0x81, r.data(), 74, &deadline), TransferResult::TimedOut);
    EXPECT_TRUE(box->hanging());
}

TEST_F(VirtualUsbBoxTest, ACancelledReadEnds) {
    bus->AddBox();
    auto dev = OpenFirst();
    std::array<std::uint8_t, 10> r{};
    // Starting from Ok means the final check can pass only if the read itself returned Cancelled.
    TransferResult got = TransferResult::Ok;
    // A null deadline sets no time limit, so advancing the clock does not end the read and the
    // cancel has to.
    timing::Thread reader("reader", [&] { got = dev->BulkRead(0x81, r.data(), 10, nullptr); });
    clock.advance(100ms); // the reader is waiting by now
    dev->Cancel();
    // The join must come before the result is checked, since the reader thread writes it.
    reader.join();
    EXPECT_EQ(got, TransferResult::Cancelled);
}

TEST_F(VirtualUsbBoxTest, UnpluggedBoxesCannotBeOpened) {
    auto box = bus->AddBox();
    bus->AddOtherDevice(0x1234, 0x5678);
    ASSERT_EQ(bus->DeviceCount(), 2);
    EXPECT_FALSE(bus->Open(1)); // another user's device
    bus->Unplug(box);
    // The open is tried before the devices are counted again, while index 0 still stands for the
    // box just taken away. The count then drops from 2 to 1.
    EXPECT_FALSE(bus->Open(0)); // listed, but gone since
    EXPECT_EQ(bus->DeviceCount(), 1);
}

class UsbBoxLibraryTest : public ::testing::Test {
protected:
    // The library's state is shared by the whole process, so each test empties it here. Otherwise
    // the next test would find a bus already configured and its own file would not be read.
    void TearDown() override { sim::usbbox::Reset(); }
    // Writes USBBOX.INI into the settings folder.
    std::string Put(std::string_view text) {
        const std::filesystem::path path = folders.Path() / "USBBOX.INI";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is returned. Truncating lets a test write the file several times.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path.string();
    }
    testsupport::SettingsFolders folders{"usbbox-library"};
};

TEST_F(UsbBoxLibraryTest, ConfiguresBoxesFromItsFile) {
    const std::string ini =
        Put("[Box1]\nID=none\nNumber=7\nRight=none\n\n[Box2]\nID=0x42\nProduct=0x1002\n"
            "Fault=unplugged\nClock=256000\n\n[Box4]\nID=9\n");
    std::string why;
    ASSERT_TRUE(sim::usbbox::Configure(ini, &why)) << why;
    const auto boxes = sim::usbbox::Bus()->boxes();
    // Box3 is absent, so reading stops there and Box4 is not looked at.
    ASSERT_EQ(boxes.size(), 2u); // up to the first missing section
    EXPECT_FALSE(boxes[0]->config().id.has_value());
    EXPECT_EQ(boxes[0]->number(), 7);
    EXPECT_EQ(boxes[1]->config().id, 0x42u);
    EXPECT_EQ(boxes[1]->config().product_id, 0x1002);
}

TEST_F(UsbBoxLibraryTest, ABadFileIsReportedAndChangesNothing) {
    // The cases are a number above 255, an unknown fault name, a clock that is not a number and an
    // unknown instrument.
    for (const char* bad : {"[Box1]\nNumber=300\n", "[Box1]\nFault=sometimes\n",
                            "[Box1]\nClock=fast\n", "[Box1]\nLeft=zapryx\n"}) {
        const std::string ini = Put(bad);
        std::string why;
        EXPECT_FALSE(sim::usbbox::Configure(ini, &why)) << bad;
        EXPECT_NE(why.find("[Box1]"), std::string::npos) << why;
    }
    // The transport entry refuses a bad file too, and says why.
    char error[256] = {};
    // The last file of the loop is still in the settings folder, and the failed calls left the
    // library unconfigured, so this entry reads that file itself and meets the same bad value.
    EXPECT_EQ(CorvaneUsbTransportCreate(error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("Left=zapryx"), std::string::npos) << error;
}

TEST_F(UsbBoxLibraryTest, WithoutAFileOneBoxWithTwoInstruments) {
    // A null error buffer of size 0 is allowed. The caller owns the returned transport, hence the
    // unique_ptr.
    std::unique_ptr<telvex_usb::UsbTransport> t(CorvaneUsbTransportCreate(nullptr, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->DeviceCount(), 1);
    telvex_usb::UsbDeviceDescriptor d;
    ASSERT_TRUE(t->Descriptor(0, &d));
    EXPECT_EQ(d.vendor_id, 0x0F20);
    EXPECT_EQ(d.product_id, 0x1001);
}

} // namespace
