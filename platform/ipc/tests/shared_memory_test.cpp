// Shared memory blocks: seen by two processes, created once, gone with their last user.
#include <cstring>

#include <gmock/gmock.h>

#include "ipc/shared_memory.h"
#include "ipc_fixture.h"

namespace ipc {
namespace {

using testing::Child;

class SharedMemoryTest : public testing::IpcTest {};

bool AllZero(const SharedMemory& m) {
    const auto* p = static_cast<const unsigned char*>(m.data());
    return std::all_of(p, p + m.size(), [](unsigned char c) { return c == 0; });
}

// The parent opens the block before the child starts, so which of the two creates it is never a
// race. Each side then writes a byte that the other reads, at offsets 0 and 16.
TEST_F(SharedMemoryTest, TwoProcessesShareOneBlockThatTheFirstCreates) {
    SharedMemory block;
    ASSERT_TRUE(block.Open("BOXCTLCOMPort", 32).ok());
    EXPECT_TRUE(block.Created());
    EXPECT_TRUE(AllZero(block));
    auto* bytes = static_cast<unsigned char*>(block.data());
    bytes[0] = 0x11;

    Child other([](Child& self) {
        SharedMemory mine;
        // The exit code tells the parent what failed: 1 for the opening or for wrongly creating
        // the block, 2 for not seeing the parent's byte.
        if (!mine.Open("BOXCTLCOMPort", 32) || mine.Created()) {
            return 1;
        }
        auto* p = static_cast<unsigned char*>(mine.data());
        if (p[0] != 0x11) {
            return 2;
        }
        p[16] = 0x22;
        // Sent only after the write, so the parent's read of byte 16 cannot come too early.
        self.Send('w');
        self.Await();
        return 0;
    });
    ASSERT_EQ(other.Await(), 'w');
    EXPECT_EQ(bytes[16], 0x22);
    other.Send('x');
    EXPECT_EQ(other.Wait(), 0);

    // Still there for the remaining user; once the last one closes, it starts afresh.
    SharedMemory again;
    ASSERT_TRUE(again.Open("BOXCTLCOMPort", 32).ok());
    EXPECT_FALSE(again.Created());
    again.Close();
    // The last user goes here, as `again` was closed just before. The next opening must create the
    // block, without the 0x11 and 0x22 of the old one.
    block.Close();
    ASSERT_TRUE(again.Open("BOXCTLCOMPort", 32).ok());
    EXPECT_TRUE(again.Created());
    EXPECT_TRUE(AllZero(again));
}

// A user killed without closing counts as gone: the block lives on while another process
// has it, and is new again when the killed one was the last.
TEST_F(SharedMemoryTest, AKilledUserCountsAsClosed) {
    // Each call starts a new process that marks byte 0 and then waits with the block open, so that
    // Kill catches it before any closing.
    auto killedWriter = [] {
        return std::make_unique<Child>([](Child& self) {
            SharedMemory mine;
            if (!mine.Open("block", 8)) {
                return 1;
            }
            static_cast<char*>(mine.data())[0] = 'k';
            self.Send('w');
            self.Await();
            return 0;
        });
    };
    {
        // The inner scope closes `kept` and `another` at its end. With either still open, the
        // second half could not find the block new.
        SharedMemory kept;
        ASSERT_TRUE(kept.Open("block", 8).ok());
        auto child = killedWriter();
        ASSERT_EQ(child->Await(), 'w');
        EXPECT_EQ(child->Kill(), 128 + SIGKILL);
        EXPECT_EQ(static_cast<char*>(kept.data())[0], 'k');
        SharedMemory another;
        ASSERT_TRUE(another.Open("block", 8).ok());
        EXPECT_FALSE(another.Created());
        EXPECT_EQ(static_cast<char*>(another.data())[0], 'k');
    }
    auto child = killedWriter();
    ASSERT_EQ(child->Await(), 'w');
    EXPECT_EQ(child->Kill(), 128 + SIGKILL);
    SharedMemory fresh;
    ASSERT_TRUE(fresh.Open("block", 8).ok());
    EXPECT_TRUE(fresh.Created());
    EXPECT_TRUE(AllZero(fresh));
}

// The first opening fixes the block at 16 bytes. Asking for 32 fails and leaves the object closed,
// while 8 fits and size() reports those 8, not 16.
TEST_F(SharedMemoryTest, RefusesSizesItCannotGive) {
    SharedMemory small;
    ASSERT_TRUE(small.Open("sized", 16).ok());
    SharedMemory bigger;
    EXPECT_EQ(bigger.Open("sized", 32).code, ErrorCode::InvalidArgument);
    EXPECT_FALSE(bigger.IsOpen());
    SharedMemory part;
    ASSERT_TRUE(part.Open("sized", 8).ok());
    EXPECT_EQ(part.size(), 8u);
    SharedMemory none;
    EXPECT_EQ(none.Open("empty", 0).code, ErrorCode::InvalidArgument);
}

} // namespace
} // namespace ipc
