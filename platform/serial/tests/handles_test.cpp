/*
 * Checks the handle table and the port openers with fake lines, so no device is needed. Ports are
 * adopted or opened by name, looked up through their handles and closed, and handles and error
 * codes are compared at each stage. Openers are registered per port number, so the last test
 * clears the one it sets.
 */
#include "serial/fake_line.h"
#include "serial/handles.h"
#include "serial/portmap.h"

#include <gtest/gtest.h>

using namespace serial;

TEST(SerialHandles, HandleLivesUntilClosedAndIsNeverReused) {
    const Handle a = adopt_port(std::make_unique<Port>(std::make_unique<FakeSerialLine>("a")));
    ASSERT_NE(a, kNoHandle);
    auto port = port_of(a);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name(), "a");
    EXPECT_TRUE(close_handle(a));
    EXPECT_EQ(port_of(a), nullptr);
    EXPECT_EQ(close_handle(a).code, kInvalidHandle);
    // The port stays usable by whoever still holds it.
    EXPECT_EQ(port->name(), "a");
    const Handle b = adopt_port(std::make_unique<Port>(std::make_unique<FakeSerialLine>("b")));
    EXPECT_NE(a, b);
    EXPECT_EQ(port_of(kNoHandle), nullptr);
    close_handle(b);
}

TEST(SerialHandles, OpenOfUnknownPortFails) {
    Handle h = kNoHandle;
    EXPECT_FALSE(open_handle("LPT1", h));
    EXPECT_EQ(h, kNoHandle);
}

TEST(SerialHandles, OpenerPutsATestLineBehindAPortName) {
    FakeSerialLine* made = nullptr;
    set_port_opener(7, [&](std::unique_ptr<SerialLine>& line) {
        auto fake = std::make_unique<FakeSerialLine>("fake COM7");
        // The raw pointer is taken before the move gives the line away; it is valid only while the
        // port lives, so it is not used after close_handle.
        made = fake.get();
        line = std::move(fake);
        return Result::ok();
    });
    Handle h = kNoHandle;
    ASSERT_TRUE(open_handle("COM7", h));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(port_of(h)->name(), "fake COM7");
    EXPECT_TRUE(made->rts()) << "opened as a device is: RTS and DTR raised";
    close_handle(h);
    set_port_opener(
        7, [](std::unique_ptr<SerialLine>&) { return Result::fail(kAccessDenied, "busy"); });
    EXPECT_EQ(open_handle("COM7", h).code, kAccessDenied);
    clear_port_opener(7);
    EXPECT_FALSE(port_opener(7));
}
