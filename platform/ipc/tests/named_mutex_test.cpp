// Named mutexes: exclusion between processes and objects, release by a killed holder,
// timed waits on the clock.
#include <gmock/gmock.h>

#include "ipc/named_mutex.h"
#include "ipc_fixture.h"
#include "timing/clock.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;
using testing::Child;

class NamedMutexTest : public testing::IpcTest {};

TEST_F(NamedMutexTest, TwoProcessesTakeTurns) {
    Child holder([](Child& self) {
        NamedMutex m;
        if (!m.Open("BOXCTL Stream control") || !m.Lock()) {
            return 1;
        }
        self.Send('L');
        self.Await(); // until the parent has seen it held
        m.Unlock();
        self.Send('U');
        self.Await();
        return 0;
    });
    NamedMutex m;
    ASSERT_TRUE(m.Open("BOXCTL Stream control").ok());
    ASSERT_EQ(holder.Await(), 'L');
    EXPECT_FALSE(m.TryLock());
    EXPECT_TRUE(m.HeldElsewhere());
    {
        timing::VirtualClock vc;
        timing::ScopedClock scope(vc);
        const auto start = vc.now();
        EXPECT_EQ(m.LockFor(250ms).code, ErrorCode::Timeout);
        EXPECT_EQ(vc.now() - start, 250ms); // clock time only
    }
    holder.Send('g');
    ASSERT_EQ(holder.Await(), 'U');
    EXPECT_FALSE(m.HeldElsewhere());
    EXPECT_TRUE(m.Lock().ok());
    EXPECT_TRUE(m.HeldByThisThread());
    holder.Send('x');
    EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(NamedMutexTest, AKilledHolderReleasesIt) {
    Child holder([](Child& self) {
        NamedMutex m;
        if (!m.Open("corvanefs_0") || !m.TryLock()) {
            return 1;
        }
        self.Send('L');
        self.Await(); // killed while waiting here, still holding the lock
        return 0;
    });
    ASSERT_EQ(holder.Await(), 'L');
    NamedMutex second; // a second copy of the program
    ASSERT_TRUE(second.Open("corvanefs_0").ok());
    EXPECT_FALSE(second.TryLock());
    EXPECT_EQ(holder.Kill(), 128 + SIGKILL);
    EXPECT_TRUE(second.TryLock());
}

TEST_F(NamedMutexTest, ObjectsAndThreadsOfOneProcessExcludeEachOther) {
    NamedMutex a, b;
    ASSERT_TRUE(a.Open("m").ok());
    ASSERT_TRUE(b.Open("m").ok());
    // Recursive for the holding thread: each level needs its unlock.
    ASSERT_TRUE(a.TryLock());
    ASSERT_TRUE(a.Lock().ok());
    EXPECT_FALSE(b.TryLock());
    EXPECT_TRUE(b.HeldElsewhere());
    EXPECT_FALSE(a.HeldElsewhere());
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(b.TryLock());
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(a.Unlock()); // not held any more
    EXPECT_TRUE(b.TryLock());
    EXPECT_TRUE(b.Unlock());

    // Another thread cannot take what a thread holds through the same object.
    ASSERT_TRUE(a.Lock().ok());
    bool otherThreadGotIt = true;
    bool otherThreadUnlocked = true;
    std::thread([&] {
        otherThreadGotIt = a.TryLock();
        otherThreadUnlocked = a.Unlock();
    }).join();
    EXPECT_FALSE(otherThreadGotIt);
    EXPECT_FALSE(otherThreadUnlocked);
    EXPECT_TRUE(a.HeldByThisThread());
    EXPECT_TRUE(a.Unlock());
}

// A timed lock waits on the clock until the holder lets go: through the file lock when the
// holder is another object, through the object itself when it is another thread of it.
TEST_F(NamedMutexTest, TimedLockWaitsOnTheClock) {
    for (const bool sameObject : {false, true}) {
        timing::VirtualClock vc;
        timing::ScopedClock scope(vc);
        NamedMutex mine, theirs;
        ASSERT_TRUE(mine.Open("stream").ok());
        ASSERT_TRUE(theirs.Open("stream").ok());
        NamedMutex& held = sameObject ? mine : theirs;
        timing::Event locked;
        timing::Thread holder("holder", [&] {
            ASSERT_TRUE(held.TryLock());
            locked.set();
            timing::sleep_for(20ms);
            held.Unlock();
        });
        locked.wait();
        const auto start = vc.now();
        EXPECT_EQ(mine.LockFor(10ms).code, ErrorCode::Timeout) << sameObject;
        EXPECT_EQ(vc.now() - start, 10ms);
        EXPECT_TRUE(mine.LockFor(100ms).ok()) << sameObject;
        EXPECT_EQ(vc.now() - start, 20ms) << sameObject; // the holder let go then
        EXPECT_TRUE(mine.Unlock());
        holder.join();
    }
}

TEST_F(NamedMutexTest, AClosedObjectRefuses) {
    NamedMutex m;
    EXPECT_FALSE(m.TryLock());
    EXPECT_EQ(m.Lock().code, ErrorCode::InvalidArgument);
    EXPECT_FALSE(m.Unlock());
}

} // namespace
} // namespace ipc
