// The transport's events against real time (run one group at a time).
#include "utils/plon/event_wrapper.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace plon_event_test {

using namespace plon;
using Clock = std::chrono::steady_clock;

double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

std::unique_ptr<EventWrapper> make()
{
    std::unique_ptr<EventWrapper> e(EventWrapper::Create());
    EXPECT_TRUE(e);
    return e;
}

TEST(EventRealTime, SetBeforeWaitIsSeenOnceThenWaitsTimeOut)
{
    auto e = make();
    ASSERT_TRUE(e->Set());
    const double t0 = nowMs();
    EXPECT_EQ(e->Wait(5000), kEventSignaled);
    EXPECT_LT(nowMs() - t0, 1000) << "a set event returns at once";
    EXPECT_EQ(e->Wait(0), kEventTimeout) << "the wait reset it";
    ASSERT_TRUE(e->Set());
    ASSERT_TRUE(e->Reset());
    // Never early; of five waits at least one ends within 5 ms of its time
    // (the others may meet a busy machine).
    double fastest = 1e9;
    for (int i = 0; i < 5; ++i) {
        const double start = nowMs();
        EXPECT_EQ(e->Wait(10), kEventTimeout);
        const double took = nowMs() - start;
        EXPECT_GE(took, 9.9);
        fastest = std::min(fastest, took);
    }
    EXPECT_LE(fastest, 15.0);
}

TEST(EventRealTime, OneShotTimerSignalsOnceAndARestartTakesTheNewTime)
{
    auto e = make();
    double start = nowMs();
    ASSERT_TRUE(e->StartTimer(false, 50));
    EXPECT_EQ(e->Wait(5000), kEventSignaled);
    EXPECT_GE(nowMs() - start, 49.9);
    EXPECT_EQ(e->Wait(120), kEventTimeout) << "a one-shot timer signals once";
    ASSERT_TRUE(e->StopTimer());

    // Restarted at once (far inside its 50 ms) with 80: a signal before 80 ms
    // would be the first timer's.
    start = nowMs();
    ASSERT_TRUE(e->StartTimer(false, 50));
    const double restart = nowMs();
    ASSERT_TRUE(e->StartTimer(false, 80));
    ASSERT_LT(restart - start, 40);
    EXPECT_EQ(e->Wait(5000), kEventSignaled);
    EXPECT_GE(nowMs() - restart, 79.9);
    EXPECT_EQ(e->Wait(120), kEventTimeout);
    EXPECT_TRUE(e->StopTimer());
    EXPECT_TRUE(e->StopTimer()) << "stopping twice";
}

// The wake-ups of a waiter on a periodic timer of `period` ms started at t0:
// each one's lateness against the grid t0 + k * period.
struct Grid {
    double t0, period;
    int index(double t) const { return int((t - t0) / period); }
    double lateness(double t) const { return t - t0 - index(t) * period; }
};

TEST(EventRealTime, APeriodicTimerCannotBeChangedWhileItRuns)
{
    auto e = make();
    ASSERT_TRUE(e->StartTimer(true, 10));
    EXPECT_FALSE(e->StartTimer(true, 20));
    EXPECT_FALSE(e->StartTimer(false, 20));
    // Still every 10 ms: within 400 ms far more than the 20 signals of 20 ms.
    const double start = nowMs();
    int signals = 0;
    while (nowMs() - start < 400)
        if (e->Wait(100) == kEventSignaled)
            ++signals;
    EXPECT_GE(signals, 25);
    EXPECT_TRUE(e->StopTimer());
}

TEST(EventRealTime, APeriodicTimerDriftsUnderTwoMillisecondsOverAThousandPeriods)
{
    // Deadlines are counted from the start: the earliest wake-ups of the last
    // hundred periods sit where those of the first hundred did. A timer
    // counting each period from its last signal would slide by the thread's
    // wake-up time a thousand times.
    auto e = make();
    ASSERT_TRUE(e->StartTimer(true, 10));
    const Grid grid{nowMs(), 10};
    double earlyFirst = 1e9, earlyLast = 1e9;
    int wakes = 0;
    for (;;) {
        ASSERT_EQ(e->Wait(1000), kEventSignaled);
        const double t = nowMs();
        const int k = grid.index(t);
        ++wakes;
        if (k < 100)
            earlyFirst = std::min(earlyFirst, grid.lateness(t));
        else if (k >= 900)
            earlyLast = std::min(earlyLast, grid.lateness(t));
        if (k >= 1000)
            break;
    }
    EXPECT_TRUE(e->StopTimer());
    double drift = earlyLast - earlyFirst;   // on a circle of one period
    if (drift >= 5)
        drift -= 10;
    if (drift < -5)
        drift += 10;
    EXPECT_LT(std::abs(drift), 2.0) << "first " << earlyFirst << " ms, last " << earlyLast << " ms";
    EXPECT_GE(wakes, 900) << "most periods were seen";
}

// 'S' in /proc: a thread asleep, here in the event's wait.
bool asleep(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(EventRealTime, OneSetFreesTheFourWaitersPresentButNotALaterFifth)
{
    auto e = make();
    std::atomic<int> signaled{0};
    std::vector<std::atomic<long>> tids(4);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&, i] {
            tids[i] = long(syscall(SYS_gettid));
            if (e->Wait(10000) == kEventSignaled)
                ++signaled;
        });
    ASSERT_TRUE(wexo::test::waitFor([&] {
        return std::all_of(tids.begin(), tids.end(), [](const auto &t) { return t.load() != 0 && asleep(t.load()); });
    }));
    ASSERT_TRUE(e->Set());
    for (auto &w : waiters)
        w.join();
    EXPECT_EQ(signaled.load(), 4);
    EXPECT_EQ(e->Wait(200), kEventTimeout) << "the set was used up by the four";
}

} // namespace plon_event_test
