// The actor layer's locks, threads and clock.
#include "utils/fenra/fenra.h"

#include "Common/Common.h"
#include "platform/clock/mono_clock.h"
#include "tests/support/clock_drive.h"
#include "tests/support/test_support.h"
#include "zos/zos_osdep.h"
#include "zos/zos_time.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace fenra_primitives_test {

using wexo::test::FakeClock;
using wexo::test::waitFor;

// Checks the actor layer's locks, threads and clock against the pthread and clock_gettime calls
// they can be compared with. A LockCase gives the creation flags, the shared argument and whether
// two holders should then be inside together; the parameterized test picks its sharing or its
// counting branch from that. The other tests stand alone: recursion depth, null handles, thread
// start and join, and time. The last one puts a fake clock in place for one scope and expects real
// time again after it.
struct LockCase {
    const char *what;
    int flags;
    int shared;
    bool readersShare;   // a second holder gets in while the first holds it
};

class FenraLock : public ::testing::TestWithParam<LockCase> {};

// Four threads add to a plain counter under the lock: only mutual exclusion
// keeps every addition (and ThreadSanitizer quiet); readers that share get in together.
TEST_P(FenraLock, HoldersExcludeOrShareAsTheFlagsSay)
{
    const LockCase c = GetParam();
    fenra_mutex_t *m = fenra_mutex_new(c.flags);
    ASSERT_NE(m, nullptr);
    uint32_t flags = 0;
    // The creation flags sit directly in front of the address handed out, so the handle is not the
    // start of its allocation.
    std::memcpy(&flags, reinterpret_cast<char *>(m) - 4, 4);
    EXPECT_EQ(flags, uint32_t(c.flags)) << "flags in the 4 bytes before the lock";

    if (c.readersShare) {
        // This first hold lasts until after the join below, so the second thread can only have
        // entered alongside it, not after it.
        ASSERT_EQ(fenra_mutex_lock(m, c.shared), 0);
        std::atomic<bool> inside{false};
        std::thread second([&] {
            EXPECT_EQ(fenra_mutex_lock(m, c.shared), 0);
            inside = true;
            EXPECT_EQ(fenra_mutex_unlock(m, 0), 0);
        });
        EXPECT_TRUE(waitFor([&] { return inside.load(); }, 5000)) << "a second reader waited";
        second.join();
        EXPECT_EQ(fenra_mutex_unlock(m, 0), 0);
    } else {
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    fenra_mutex_lock(m, c.shared);
                    // Reading and storing are separate steps: two threads that both read 7 would
                    // both store 8 and lose an addition, leaving less than 4 * 20000 = 80000.
                    counter = counter + 1;
                    fenra_mutex_unlock(m, 0);
                }
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(counter, 80000);
    }
    EXPECT_EQ(fenra_mutex_term(m), nullptr);
}

// Flags 3 shows that bit 0 lets readers share even with bit 1 set. Flags 0 with shared 1 must
// still exclude, so that case takes the counting branch.
INSTANTIATE_TEST_SUITE_P(Kinds, FenraLock,
                         ::testing::Values(LockCase{"readers", 1, 1, true}, LockCase{"writers", 1, 0, false},
                                           LockCase{"rwlock bits 0 and 1", 3, 1, true},
                                           LockCase{"mutex ignores shared", 0, 1, false},
                                           LockCase{"recursive", 2, 0, false}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so "rwlock bits 0 and 1" becomes "rwlock_bits_0_and_1".
                             std::string n = info.param.what;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(FenraLock, RecursiveMutexIsFreeOnlyAfterAsManyUnlocks)
{
    fenra::Mutex m(FENRA_MUTEX_RECURSIVE);
    ASSERT_EQ(m.lock(), 0);
    ASSERT_EQ(m.lock(), 0);
    // The handle is the OS mutex itself: another thread tries it.
    auto *os = reinterpret_cast<pthread_mutex_t *>(m.handle());
    // The attempt needs another thread: the owner of a recursive mutex would get it again and see
    // 0 instead of EBUSY. A successful try is undone in that same thread, because only the owner
    // may unlock.
    auto tryElsewhere = [&] {
        int r = -1;
        std::thread([&] {
            r = pthread_mutex_trylock(os);
            if (r == 0)
                pthread_mutex_unlock(os);
        }).join();
        return r;
    };
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(tryElsewhere(), EBUSY);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(tryElsewhere(), 0);
}

TEST(FenraLock, NullHandlesDoNothing)
{
    EXPECT_EQ(fenra_mutex_lock(nullptr, 0), 0);
    EXPECT_EQ(fenra_mutex_lock(nullptr, 1), 0);
    EXPECT_EQ(fenra_mutex_unlock(nullptr, 0), 0);
    EXPECT_EQ(fenra_mutex_term(nullptr), nullptr);
    EXPECT_EQ(fenra_thread_join(nullptr), nullptr);
    EXPECT_EQ(fenra_thread_start(nullptr, nullptr, "none"), nullptr);
}

TEST(FenraThread, RunsTheFunctionJoinsAndKeepsItsOwnName)
{
    struct Run {
        int in = 41, out = 0;
        // Linux limits a thread name to 16 bytes with its terminator; "fenra-worker" needs 13, so
        // truncation cannot explain a different name.
        char name[16] = "";
    } run;
    fenra_thread_t *t = fenra_thread_start(
        [](void *p) -> void * {
            auto *r = static_cast<Run *>(p);
            pthread_getname_np(pthread_self(), r->name, sizeof r->name);
            r->out = r->in + 1;
            return nullptr;
        },
        &run, "fenra-worker");
    ASSERT_NE(t, nullptr);
    // The thread writes into run on this stack, so the join must come before the fields are read
    // and before run goes away.
    EXPECT_EQ(fenra_thread_join(t), nullptr);
    EXPECT_EQ(run.out, 42);
    EXPECT_STRNE(run.name, "fenra-worker") << "the name is the caller's, not the thread's";
}

// Turns plain arguments into the va_list that fenra_logv takes. The format is fixed to "%d", so an
// int must follow the priority.
int logv(int priority, ...)
{
    va_list args;
    va_start(args, priority);
    const int r = fenra_logv(priority, "%d", args);
    va_end(args);
    return r;
}

TEST(FenraClock, FollowsTheMonotonicClockWithinAMillisecondAndLogsNothing)
{
    for (int i = 0; i < 100; ++i) {
        timespec a{}, b{};
        clock_gettime(CLOCK_MONOTONIC, &a);
        const uint64_t t = fenra_time();
        clock_gettime(CLOCK_MONOTONIC, &b);
        const uint64_t lo = uint64_t(a.tv_sec) * 1000 + uint64_t(a.tv_nsec) / 1000000;
        const uint64_t hi = uint64_t(b.tv_sec) * 1000 + uint64_t(b.tv_nsec) / 1000000;
        // The reading falls between a and b, with 1 ms of slack on both sides for rounding. Adding
        // to t instead of subtracting from lo avoids unsigned wrap-around at 0.
        ASSERT_GE(t + 1, lo);
        ASSERT_LE(t, hi + 1);
    }
    EXPECT_EQ(logv(6, 1), 6);
}

// One test clock moves the platform clock (fenra_time), Common's ticks and
// the OS layer's three time slots together, and gives them all back.
TEST(FenraClock, TheTestClockDrivesEveryClockSlotTogether)
{
    ASSERT_EQ(Zos_OsenvAttach(), 0u);
    auto epochMs = [] {
        ST_ZOS_EPOCH_TIME e{};
        // Looked up on each call instead of being kept, so the read goes through whichever
        // function is in the slot at that moment.
        auto fn = reinterpret_cast<PFN_ZOSOSDEP_GETEPOCHTIME>(Zos_OsdepFind(ZOS_OSDEP_GET_EPOCH_TIME));
        return fn && fn(&e) == 0 ? e.llSec * 1000 + e.llNsec / 1000000 : -1;
    };
    auto slots = [&] {
        // All five are brought to milliseconds: index 2 from nanoseconds, index 3 from whole
        // seconds. The checks below rely on this order.
        return std::vector<int64_t>{int64_t(fenra_time()), int64_t(Common::getMonoTicks()), Zos_GetHrTime() / 1000000,
                                    Zos_Time(nullptr) * 1000, epochMs()};
    };
    {
        // The scope's end destroys drive, then clock, which must put the real clocks back before
        // the readings that follow.
        FakeClock clock(250000);
        auto drive = clock.driveAll();
        const auto at = slots();
        const int64_t epoch = wexo::test::kDrivenEpochMs + 250000;
        EXPECT_EQ(at, (std::vector<int64_t>{250000, 250000, 250000, epoch / 1000 * 1000, epoch}));
        clock.advanceMs(100);
        const auto later = slots();
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ(later[i] - at[i], i == 3 ? 0 : 100) << "slot " << i;   // Zos_Time counts seconds
        // 100 + 900 makes exactly one second, so the whole-second slot moves by 1000 wherever in a
        // second it started.
        clock.advanceMs(900);
        EXPECT_EQ(slots()[3] - at[3], 1000);
    }
    const auto back = slots();
    const int64_t mono = int64_t(wexo::platform::systemMonoMs());
    EXPECT_NEAR(double(back[0]), double(mono), 5);
    EXPECT_NEAR(double(back[1]), double(mono), 5);
    EXPECT_NEAR(double(back[2]), double(mono), 5);
    // std::time drops the fraction of a second, as slot 3 does, hence 2000 ms of tolerance here
    // against 5 for the monotonic slots.
    const int64_t wall = int64_t(std::time(nullptr)) * 1000;
    EXPECT_NEAR(double(back[3]), double(wall), 2000);
    EXPECT_NEAR(double(back[4]), double(wall), 2000);
    Zos_OsenvDetach();
}

} // namespace fenra_primitives_test
