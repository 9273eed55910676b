// The transport's events against real time (run one group at a time).
#include "utils/plon/event_posix.h"
#include "utils/plon/event_wrapper.h"

#include "system_wrappers/source/event_posix.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plon_event_test {

using namespace plon;
using Clock = std::chrono::steady_clock;

double nowMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// The calling thread's time on a CPU (its own clock, exact to now) and in a
// run queue (the scheduler's statistics, brought up to date each time the
// thread gets a CPU, as it has when it reads them).
double onCpuOrQueuedMs()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    std::ifstream stat("/proc/thread-self/schedstat");
    double onCpu = 0, queued = 0;
    stat >> onCpu >> queued;
    return double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6 + queued / 1e6;
}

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
    // Never early, and asleep 10 to 15 ms: the time the thread then waited
    // for a CPU (a busy machine's) is the kernel's, not the event's.
    for (int i = 0; i < 3; ++i) {
        const double start = nowMs(), busy = onCpuOrQueuedMs();
        EXPECT_EQ(e->Wait(10), kEventTimeout);
        const double took = nowMs() - start, asleep = took - (onCpuOrQueuedMs() - busy);
        EXPECT_GE(took, 9.9);
        EXPECT_GE(asleep, 9.5);
        EXPECT_LE(asleep, 15.0) << "took " << took << " ms";
    }
}

TEST(EventRealTime, AOneShotTimerSignalsOnce)
{
    auto e = make();
    double start = nowMs();
    ASSERT_TRUE(e->StartTimer(false, 50));
    EXPECT_EQ(e->Wait(5000), kEventSignaled);
    EXPECT_GE(nowMs() - start, 49.9);
    EXPECT_EQ(e->Wait(120), kEventTimeout) << "a one-shot timer signals once";
    EXPECT_TRUE(e->StopTimer());
    EXPECT_TRUE(e->StopTimer()) << "stopping twice";
}

// An engine event that notes when its timer sets it: the timer itself is
// measured, not a waiter that a busy machine may keep from seeing each set.
class CountingEvent : public ruvedor::EventPosix {
public:
    static CountingEvent *Make()
    {
        auto *e = new CountingEvent();
        if (e->Construct() != 0) {
            delete e;
            return nullptr;
        }
        return e;
    }
    bool Set() override
    {
        {
            std::lock_guard<std::mutex> g(m_);
            times_.push_back(nowMs());
        }
        return ruvedor::EventPosix::Set();
    }
    std::vector<double> times()
    {
        std::lock_guard<std::mutex> g(m_);
        return times_;
    }

private:
    std::mutex m_;
    std::vector<double> times_;
};

struct Counted {
    CountingEvent *engine = CountingEvent::Make();
    std::unique_ptr<EventWrapper> event{EventPosix::Over(engine)};
};

TEST(EventRealTime, AOneShotTimerRestartedWith80SignalsOnce80MillisecondsAfterTheRestart)
{
    // The restart must come inside the first 50 ms: a machine too busy for
    // that (a set came before the restart was done) gives no sample, and the
    // next try follows.
    int samples = 0;
    for (int attempt = 0; attempt < 10 && samples == 0; ++attempt) {
        Counted c;
        ASSERT_TRUE(c.event);
        ASSERT_TRUE(c.event->StartTimer(false, 50));
        const double restart = nowMs();
        ASSERT_TRUE(c.event->StartTimer(false, 80));
        const double restarted = nowMs();
        ASSERT_TRUE(wexo::test::waitFor([&] { return !c.engine->times().empty(); }, 5000));
        if (c.engine->times()[0] < restarted)
            continue;
        ++samples;
        EXPECT_GE(c.engine->times()[0] - restart, 79.9);
        EXPECT_EQ(c.event->Wait(1000), kEventSignaled);
        EXPECT_EQ(c.event->Wait(120), kEventTimeout) << "one set only";
        EXPECT_EQ(c.engine->times().size(), 1u);
        EXPECT_TRUE(c.event->StopTimer());
    }
    EXPECT_EQ(samples, 1);
}

TEST(EventRealTime, APeriodicTimerCannotBeChangedWhileItRuns)
{
    Counted c;
    ASSERT_TRUE(c.event);
    const double start = nowMs();
    ASSERT_TRUE(c.event->StartTimer(true, 10));
    EXPECT_FALSE(c.event->StartTimer(true, 20));
    EXPECT_FALSE(c.event->StartTimer(false, 20));
    ASSERT_TRUE(wexo::test::waitFor([&] { return c.engine->times().size() >= 30; }));
    EXPECT_TRUE(c.event->StopTimer());
    const auto t = c.engine->times();
    // The k-th set is due at start + 10 (k + 1): never earlier, and the 30th
    // long before 600 ms, when a period of 20 would have had it.
    for (size_t k = 0; k < 30; ++k)
        EXPECT_GE(t[k] - start, 10.0 * double(k + 1) - 0.5) << k;
    EXPECT_LT(t[29] - start, 590.0);
}

TEST(EventRealTime, APeriodicTimerDriftsUnderTwoMillisecondsOverAThousandPeriods)
{
    // Deadlines are counted from the start: the earliest sets of the last
    // hundred periods are as late as those of the first hundred. A timer
    // counting each period from its last set would slide by its thread's
    // wake-up time a thousand times.
    Counted c;
    ASSERT_TRUE(c.event);
    const double start = nowMs();
    ASSERT_TRUE(c.event->StartTimer(true, 10));
    ASSERT_TRUE(wexo::test::waitFor([&] { return c.engine->times().size() >= 1000; }, 30000));
    EXPECT_TRUE(c.event->StopTimer());
    const auto t = c.engine->times();
    auto earliest = [&](size_t from, size_t to) {
        double e = 1e9;
        for (size_t k = from; k < to; ++k)
            e = std::min(e, t[k] - start - 10.0 * double(k + 1));
        return e;
    };
    const double first = earliest(0, 100), last = earliest(900, 1000);
    RecordProperty("drift_us", std::to_string(int((last - first) * 1000)));
    EXPECT_GE(first, -0.5) << "never early";
    EXPECT_LT(std::abs(last - first), 2.0) << "first " << first << " ms, last " << last << " ms late";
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
