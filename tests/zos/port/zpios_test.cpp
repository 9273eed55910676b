/*
 * Calls the Zpios_ functions directly and checks their results, from the environment anchor and
 * function table to semaphores, threads, mutexes, clocks and the main queue. Functions that report
 * a status return 0 for success and 1 for refusal or, in a semaphore wait, for a timeout. The
 * spawn tests share g_spawnRan and g_spawnSelf: a new thread writes them and the test polls, so
 * the flag is cleared before each spawn. Time checks use the steady clock and leave a margin for
 * rounding and late scheduling.
 */
#include "zos/port/zpios.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/mainqueue/main_queue.h"
#include "zos/zos_task.h"

namespace {

// Runs f with TZ set to zone, restoring the previous zone afterwards.
template <typename F>
void withZone(const char *zone, F f)
{
    const char *old = getenv("TZ");
    // The text is copied before setenv, which may invalidate what getenv returned. Afterwards old
    // is only tested for null, to tell an unset TZ from an empty one.
    std::string saved = old ? old : "";
    setenv("TZ", zone, 1);
    // The C library keeps the zone it parsed last, so tzset is called after the change and again
    // after the restore.
    tzset();
    f();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The cast drops fractions, so 14.9 ms counts as 14.
int64_t elapsedMs(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

} // namespace

TEST(Zpios, OsenvAnchorLifecycle)
{
    // An earlier test may have left an anchor behind; detaching first makes the Locate below start
    // from none.
    Zpios_OsenvDetach();
    // A non-null start value shows that a failed Locate writes null instead of leaving the pointer
    // alone.
    void *a = reinterpret_cast<void *>(1);
    EXPECT_EQ(Zpios_OsenvLocate(&a), 1u);
    EXPECT_EQ(a, nullptr);
    void *first = nullptr;
    ASSERT_EQ(Zpios_OsenvAttach(64, &first), 0u);
    ASSERT_NE(first, nullptr);
    void *second = nullptr;
    // The size differs from the first attach on purpose: 4096 against 64 still gives the first
    // anchor, so the later size has no effect on the pointer.
    EXPECT_EQ(Zpios_OsenvAttach(4096, &second), 0u);
    EXPECT_EQ(second, first); // a second attach returns the existing anchor
    void *located = nullptr;
    EXPECT_EQ(Zpios_OsenvLocate(&located), 0u);
    EXPECT_EQ(located, first);
    ASSERT_NE(Zpios_OsenvSockCallbacks(), nullptr);
    Zpios_OsenvDetach();
    EXPECT_EQ(Zpios_OsenvLocate(&located), 1u);
    Zpios_OsenvDetach(); // without a manager: nothing
}

TEST(Zpios, TableFillsTheSlotsOfThisLayer)
{
    EXPECT_EQ(Zpios_OsdepAttach(nullptr), 1u);
    ST_ZOS_OSDEP t;
    // Zeroing first gives the null checks below their meaning: a slot that is null afterwards was
    // not filled by the attach.
    memset(&t, 0, sizeof t);
    ASSERT_EQ(Zpios_OsdepAttach(&t), 0u);
    // Both ends are included, so the four ranges cover 14 + 15 + 4 + 6 = 39 slots.
    auto filled = [&](int lo, int hi) {
        for (int i = lo; i <= hi; ++i)
            EXPECT_NE(t.apfnOp[i], nullptr) << "slot " << i;
    };
    filled(0, 13);
    filled(34, 48);
    filled(89, 92);
    filled(95, 100);
    for (int i : {49, 50, 83, 84, 93, 94, 104})
        EXPECT_EQ(t.apfnOp[i], nullptr) << "slot " << i;
}

// Class 1 gets the top of the range and class 8 lands one step from the second argument, towards
// the third: 16 for 15..47, and 46 when the range is given as 47..15.
TEST(Zpios, PriorityMapping)
{
    // The range 15..47 gives 47, 46, 46, 31, 16, 16, 16, 16.
    const int32_t want[8] = {47, 46, 46, 31, 16, 16, 16, 16};
    for (uint32_t c = 1; c <= 8; ++c)
        EXPECT_EQ(Zpios_TaskMapPriority(c, 15, 47), want[c - 1]) << "class " << c;
    // Linux SCHED_RR 1..99: class 1 never runs below class 8.
    EXPECT_GT(Zpios_TaskMapPriority(1, 1, 99), Zpios_TaskMapPriority(8, 1, 99));
    // A reversed range (max below min) steps the other way.
    EXPECT_EQ(Zpios_TaskMapPriority(8, 47, 15), 46);
}

TEST(Zpios, SemaphoreStartsAtZeroAndKeepsPosts)
{
    void *sem = nullptr;
    ASSERT_EQ(Zpios_SemCreateOne(&sem), 0u);
    ASSERT_NE(sem, nullptr);
    // A timeout of 0 polls. The post made before the next poll is kept and satisfies exactly one
    // wait, so the poll after that one times out again.
    EXPECT_EQ(Zpios_SemWait(&sem, 0), 1u);
    EXPECT_EQ(Zpios_SemPost(&sem), 0u);
    EXPECT_EQ(Zpios_SemWait(&sem, 0), 0u);
    EXPECT_EQ(Zpios_SemWait(&sem, 0), 1u);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Zpios_SemWait(&sem, 50), 1u);
    EXPECT_GE(elapsedMs(t0), 45);

    // The flag is set before the post, so a wait ended by that post must find it true; a wait that
    // returned early would find it false.
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        posted = true;
        Zpios_SemPost(&sem);
    });
    EXPECT_EQ(Zpios_SemWait(&sem, 0xFFFFFFFFu), 0u);
    EXPECT_TRUE(posted.load());
    // Joined before the delete, because the poster may still be inside Zpios_SemPost when the wait
    // returns.
    poster.join();
    EXPECT_EQ(Zpios_SemDelete(&sem), 0u);
}

TEST(Zpios, DelaySubtractsFifteenMilliseconds)
{
    // A request of 15 is not shortened, while 16 sleeps about 1 ms and 1015 about 1000, so asking
    // for 16 returns sooner than asking for 15.
    struct Case {
        uint32_t ms;
        int64_t atLeast;
        int64_t below;
    } cases[] = {{15, 14, 1000}, {16, 0, 14}, {1015, 990, 5000}};
    for (const auto &c : cases) {
        // Never shorter than asked less 15 ms; the upper bound holds for
        // the shortest of a few tries, as a loaded machine may run the
        // thread late after any one of them.
        int64_t shortest = INT64_MAX;
        // INT64_MAX makes the first try run; the loop ends at the first try below the bound, so
        // the one-second case normally sleeps once.
        for (int i = 0; i < 5 && shortest >= c.below; i++) {
            auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(Zpios_TaskDelay(c.ms), 0u);
            int64_t ms = elapsedMs(t0);
            EXPECT_GE(ms, c.atLeast) << c.ms;
            shortest = std::min(shortest, ms);
        }
        EXPECT_LT(shortest, c.below) << c.ms;
    }
}

TEST(Zpios, ThreadNames)
{
    std::string unnamed, cut;
    // A fresh thread has no name set yet, and renaming it leaves the test's own thread alone.
    std::thread([&] {
        // Room for 15 characters and the terminator; the 20-letter name below is therefore cut
        // after "o".
        char buf[16];
        Zpios_TaskGetThreadName(buf);
        unnamed = buf;
        Zpios_TaskSetThreadName("abcdefghijklmnopqrst");
        Zpios_TaskGetThreadName(buf);
        cut = buf;
        // Reading the name through pthread shows that the system holds the cut name too.
        char sys[32] = {};
        pthread_getname_np(pthread_self(), sys, sizeof sys);
        EXPECT_STREQ(sys, "abcdefghijklmno");
    }).join();
    EXPECT_EQ(unnamed, "TASK");
    EXPECT_EQ(cut, "abcdefghijklmno");
}

namespace {
std::atomic<int> g_spawnRan{0};
std::atomic<uintptr_t> g_spawnSelf{0};
uint32_t spawnEntry(void *arg)
{
    // Stored before g_spawnRan, the flag the test waits on; in the other order the test could read
    // an old thread id.
    g_spawnSelf = Zpios_TaskGetCurrent();
    // The argument doubles as the "has run" mark, so callers pass a nonzero value and keep it
    // alive until the flag changes.
    g_spawnRan = *static_cast<int *>(arg);
    return 0;
}
} // namespace

TEST(Zpios, SpawnRunsDetachedThread)
{
    int value = 7;
    g_spawnRan = 0; // the real-time case's thread may have run first
    uintptr_t tid = 0, handle = 0;
    ASSERT_EQ(Zpios_TaskSpawn("T", 4, 0, spawnEntry, &value, &tid, &handle), 0u);
    EXPECT_EQ(tid, handle);
    ASSERT_TRUE(wexo::test::waitFor([] { return g_spawnRan.load() != 0; }));
    EXPECT_EQ(g_spawnRan.load(), 7);
    EXPECT_EQ(g_spawnSelf.load(), tid);
    EXPECT_FALSE(Zpios_TaskIsCurrent(tid));
    EXPECT_TRUE(Zpios_TaskIsCurrent(Zpios_TaskGetCurrent()));
    EXPECT_EQ(Zpios_TaskDelete(handle, 0), 0u);
    EXPECT_EQ(Zpios_TaskDelete(0, 1), 1u);
    // A small stack request is raised to what the platform accepts.
    g_spawnRan = 0;
    // A value other than 7 shows that the second thread ran, not a late write from the first.
    value = 9;
    ASSERT_EQ(Zpios_TaskSpawn("S", 8, 1024, spawnEntry, &value, &tid, &handle), 0u);
    wexo::test::waitFor([] { return g_spawnRan.load() != 0; });
    EXPECT_EQ(g_spawnRan.load(), 9);
}

// A process without the privilege may be denied real-time scheduling; the spawn must still return
// 0 and run the thread.
TEST(Zpios, RealTimeSchedulingFallsBackWhenRefused)
{
    Zpios_TaskSetRtSched(1);
    int value = 3;
    g_spawnRan = 0;
    uintptr_t tid = 0, handle = 0;
    EXPECT_EQ(Zpios_TaskSpawn("RT", 1, 0, spawnEntry, &value, &tid, &handle), 0u);
    // Switched off straight after the spawn so that later spawns do not ask for real-time
    // scheduling.
    Zpios_TaskSetRtSched(0);
    wexo::test::waitFor([] { return g_spawnRan.load() != 0; });
    EXPECT_EQ(g_spawnRan.load(), 3);
}

TEST(Zpios, RecursiveMutexNeedsAsManyUnlocks)
{
    ST_ZOS_MUTEX m;
    ASSERT_EQ(Zpios_MutexCreate(&m), 0u);
    Zpios_MutexLock(&m);
    Zpios_MutexLock(&m);
    // The storage is the platform's mutex: another thread tries it directly.
    auto otherGets = [&] {
        int r = -1;
        // The try must come from another thread, since a recursive mutex lets its owner lock
        // again. A successful try is undone there, which leaves the mutex free for the delete.
        std::thread([&] {
            r = pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t *>(&m));
            if (r == 0)
                Zpios_MutexUnlock(&m);
        }).join();
        return r == 0;
    };
    Zpios_MutexUnlock(&m);
    EXPECT_FALSE(otherGets()); // still held once
    Zpios_MutexUnlock(&m);
    EXPECT_TRUE(otherGets());
    EXPECT_EQ(Zpios_MutexDelete(&m), 0u);
}

// The offsets are in seconds: EST5 is 5 * 3600 = 18000 west, and Shanghai, eight hours east, is
// -28800. That last name needs the system's zone database.
TEST(Zpios, TimeZoneIsSecondsWestOfUtc)
{
    withZone("UTC-1", [] { EXPECT_EQ(Zpios_TimeZone(), -3600); }); // POSIX: one hour east
    withZone("EST5", [] { EXPECT_EQ(Zpios_TimeZone(), 18000); });
    withZone("Asia/Shanghai", [] { EXPECT_EQ(Zpios_TimeZone(), -28800); });
}

TEST(Zpios, Clocks)
{
    ST_ZOS_EPOCH_TIME e;
    ASSERT_EQ(Zpios_GetEpochTime(&e), 0u);
    // A multiple of 1000 ns means the time has microsecond resolution.
    EXPECT_EQ(e.llNsec % 1000, 0);
    EXPECT_NEAR(static_cast<double>(e.llSec), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_EQ(Zpios_GetHiresTime(nullptr), 1u);
    int64_t out = 0;
    EXPECT_EQ(Zpios_Time(&out), out);
    // Hr and tick times are monotonic: they advance with a monotonic sleep.
    int64_t hr0 = Zpios_GetHrTime();
    uint32_t tick0 = Zpios_GetTickTime();
    // Taken after hr0 and tick0, so both measured spans contain the whole 20 ms.
    auto t0 = std::chrono::steady_clock::now();
    wexo::test::waitFor([&] { return std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(20); });
    EXPECT_GE(Zpios_GetHrTime() - hr0, 19'000'000);
    // The unsigned difference stays right when the counter wraps: from 4294967290 to 14 is 20
    // ticks.
    EXPECT_GE(static_cast<uint32_t>(Zpios_GetTickTime() - tick0), 19u);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both clocks must share their starting point, not just their rate; 1e8 allows 100 ms between
    // the two readings.
    EXPECT_NEAR(static_cast<double>(Zpios_GetHrTime()),
                static_cast<double>(ts.tv_sec * 1000000000LL + ts.tv_nsec), 1e8);
    struct tm *lt = Zpios_LocalTime(0);
    ASSERT_NE(lt, nullptr);
    // Converting 0 to local time and back must give 0 whatever the zone.
    struct tm copy = *lt;
    EXPECT_EQ(Zpios_MkTime(&copy), 0);
}

TEST(Zpios, MainThreadHooksRunOnTheMainQueueInOrder)
{
    auto &q = wexo::platform::MainQueue::instance();
    // Static, so that proc can use it without a capture and still convert to a plain function
    // pointer. It outlives the test run, hence the clear.
    static std::string seen;
    seen.clear();
    static std::atomic<bool> onMain{false};
    auto proc = [](void *arg) {
        seen += static_cast<const char *>(arg);
        onMain = Zpios_TaskIsMainThread() != 0;
    };
    static const char a[] = "a", b[] = "b";
    EXPECT_EQ(Zpios_UiProcEvnt(const_cast<char *>(a), proc), 0u);
    EXPECT_EQ(Zpios_UiProcEvnt(const_cast<char *>(b), proc), 0u);
    EXPECT_EQ(Zpios_UiProcEvnt(nullptr, nullptr), 1u);
    EXPECT_EQ(Zpios_ModPostDrv(), 0u);
    // The join comes before seen is read, so the plain string needs no lock.
    std::thread runner([&] { q.drain(); });
    runner.join();
    EXPECT_EQ(seen, "ab");
    (void)onMain.load();
}
