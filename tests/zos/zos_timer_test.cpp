/*
 * Drives the timer manager through its public calls and checks what it logs, when timers expire
 * and where expiries are delivered. The Timer cases run once per drive mode, while the last test
 * covers the passive mode alone and turns the main queue itself. In the Timer cases expiries
 * arrive on another thread, so results shared with callbacks sit behind a mutex or an atomic, and
 * the tests poll with waitFor. Configuration comes first, then the module layer, then the timers;
 * teardown goes the other way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_time.h"
#include "zos/zos_task.h"
#include "zos/zos_timer.h"

using wexo::platform::MainQueue;
using wexo::test::ZosEnvTest;

namespace {

using wexo::test::waitFor;

// A high-resolution time that tests set by hand (nanoseconds).
std::atomic<int64_t> g_fakeHrNs{0};
// Runs on whichever thread asks for the time while a test moves it, hence the atomic.
int64_t fakeHrTime() { return g_fakeHrNs.load(); }

// A tick is 10 ms and the division rounds down: 1,239,000,000 ns is tick 123.
int64_t nowTick() { return Zos_GetHrTime() / 10000000LL; }

// Number of running timers, read under the manager's mutex because the timer's thread can change
// it meanwhile.
uint32_t runCount()
{
    ST_ZOS_TMR_MGR *m = Zos_EnvLocateTmrMgr();
    Zos_MutexLock(&m->stMutex);
    uint32_t n = m->iRunCount;
    Zos_MutexUnlock(&m->stMutex);
    return n;
}

} // namespace

// Parameter: the timer drive mode (0 passive: platform tick on the main
// queue, run here on its own thread; 1 active: the TIMER thread).
class Timer : public ZosEnvTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        // Both drive modes are set before the init calls, so that the layers start in the mode
        // under test.
        Zos_CfgSetModDrvMode(0);
        Zos_CfgSetTimerDrvMode(GetParam());
        ASSERT_EQ(Zos_ModInit(), 0u);
        ASSERT_EQ(Zos_TimerInit(), 0u);
        if (!active())
            MainQueue::instance().startThread();
    }
    void TearDown() override
    {
        // The main queue's thread stops first, so no platform tick can run on it while the timers
        // and modules are destroyed.
        if (!active())
            MainQueue::instance().stopThread();
        Zos_TimerDestroy();
        Zos_ModDestroy();
        // Null unless the test called useFakeTime(). The real time returns only after the timers
        // are gone, so no running timer sees the jump.
        if (savedHrTime_)
            Zos_OsenvLocate()->pstOsdep->apfnOp[ZOS_OSDEP_GET_HR_TIME] = savedHrTime_;
        MainQueue::instance().drain();
        ZosEnvTest::TearDown();
    }
    bool active() const { return GetParam() != 0; }
    // From here the OS layer's time stands still at the start of a tick
    // until the test moves it.
    void useFakeTime()
    {
        PFN_ZOSOSDEP &slot = Zos_OsenvLocate()->pstOsdep->apfnOp[ZOS_OSDEP_GET_HR_TIME];
        // Read before the slot is replaced, since afterwards the call would return the fake value
        // itself. Rounding to the tick's start turns 1,239,000,000 into 1,230,000,000.
        g_fakeHrNs = Zos_GetHrTime() / 10000000LL * 10000000LL;
        savedHrTime_ = slot;
        slot = reinterpret_cast<PFN_ZOSOSDEP>(&fakeHrTime);
    }
    PFN_ZOSOSDEP savedHrTime_ = nullptr;
};

TEST_P(Timer, StartStopDeleteRules)
{
    uint32_t id = 0;
    ASSERT_EQ(Zos_TimerCreate(250, 0, &id), 0u);
    EXPECT_EQ(Zos_TimerStart(id, 1, 0, 0, nullptr), 1u);
    EXPECT_TRUE(log_.has("TimerStart timer length is 0."));
    // 5 ms is shorter than a tick: this is logged but the timer still starts, unlike length 0,
    // which is refused.
    EXPECT_EQ(Zos_TimerStart(id, 1, 5, 0, nullptr), 0u);
    EXPECT_TRUE(log_.has("TimerStart time len(5ms) too short."));
    EXPECT_EQ(Zos_TimerIsRun(id), 1u);
    EXPECT_EQ(Zos_TimerStart(id, 1, 100, 0, nullptr), 1u);
    EXPECT_TRUE(log_.has("QTimerTmrStart timer not idle."));
    EXPECT_EQ(Zos_TimerStop(id), 0u);
    EXPECT_EQ(Zos_TimerIsRun(id), 0u);
    EXPECT_EQ(Zos_TimerStop(id), 0u); // idle: nothing to do
    // Stopping the idle timer must not lower the count a second time; being unsigned, it would
    // wrap to a huge value here.
    EXPECT_EQ(runCount(), 0u);
    EXPECT_EQ(Zos_TimerDelete(id), 0u);
    EXPECT_EQ(Zos_TimerDelete(id), 1u);
    EXPECT_TRUE(log_.has("QTimerTmrDelete invalid state."));
    // The pool has 600 nodes, so 600 is the first id past its end.
    EXPECT_EQ(Zos_TimerStart(600, 1, 100, 0, nullptr), 1u);
    EXPECT_TRUE(log_.has("QTimerTmrStart invalid id[600]."));
    EXPECT_NE(Zos_TimerGetTaskId(), 0xFFFFFFFFu);

    // TearDown destroys the timers again, so a second destroy has to be accepted.
    Zos_TimerDestroy();
    EXPECT_EQ(Zos_TimerGetTaskId(), 0xFFFFFFFFu);
    EXPECT_EQ(Zos_TimerCreate(250, 0, &id), 1u);
    EXPECT_TRUE(log_.has("TimerCreate invalid state."));
    EXPECT_EQ(Zos_TimerStart(0, 1, 10, 0, nullptr), 1u);
    EXPECT_TRUE(log_.has("TimerStart invalid state."));
    EXPECT_EQ(Zos_TimerIsRun(0), 0u);
}

namespace {

// One record per timer. Its index in the vector travels as the timer's parameter, which is how
// onShot finds it; g_mu guards the contents.
struct Shot {
    uint32_t id = 0;
    // Whole ticks, rounded down: 127 ms gives 12.
    uint32_t lenTicks = 0;
    int64_t dueNs = 0;      // start of the expiry tick
    int64_t firstNs = 0;    // first call
    int calls = 0;
    int kind = 0;           // 0 one-shot, 1 restart once, 2 periodic stopping itself, 3 deletes itself
};
// Points at a vector local to the test, so no callback may come after that test ends.
std::vector<Shot> *g_shots;
std::mutex g_mu;
std::atomic<int> g_done{0};

// Records the call, then acts on its own timer from inside the callback, which start, stop and
// delete must all allow. Each kind raises g_done exactly once.
void onShot(uint32_t id, uint32_t, size_t parm)
{
    // Taken before the lock, so waiting for g_mu can't shift the recorded time.
    int64_t now = Zos_GetHrTime();
    std::lock_guard<std::mutex> l(g_mu);
    Shot &s = (*g_shots)[parm];
    EXPECT_EQ(s.id, id);
    if (s.calls++ == 0)
        s.firstNs = now;
    bool finished = false;
    switch (s.kind) {
    case 0: finished = true; break;
    case 1:
        // Start refuses a timer that isn't idle, so a one-shot must already be idle when its
        // callback runs.
        if (s.calls == 1)
            EXPECT_EQ(Zos_TimerStart(id, 0, 20, parm, onShot), 0u);
        else
            finished = true;
        break;
    case 2:
        if (s.calls == 2) {
            EXPECT_EQ(Zos_TimerStop(id), 0u);
            finished = true;
        }
        break;
    case 3:
        EXPECT_EQ(Zos_TimerDelete(id), 0u);
        finished = true;
        break;
    }
    if (finished)
        g_done++;
}

} // namespace

// On a time that moves one tick at a time, and only once the driver ran every
// expiry due by then, each timer expires in exactly the tick it is due.
TEST_P(Timer, SixHundredRandomTimersExpireOnTime)
{
    useFakeTime();
    std::vector<Shot> shots(600);
    g_shots = &shots;
    g_done = 0;
    // The fixed seed gives the same lengths on every run.
    std::mt19937 rng(7);
    std::unique_lock<std::mutex> l(g_mu); // callbacks wait until all are started
    const int64_t t0 = nowTick();
    uint32_t longest = 0;
    for (size_t i = 0; i < shots.size(); ++i) {
        Shot &s = shots[i];
        s.kind = static_cast<int>(i % 4);
        uint32_t mode = s.kind == 2 ? ZOS_TIMER_MODE_PERIODIC : 0;
        ASSERT_EQ(Zos_TimerCreate(250, mode, &s.id), 0u);
        // 20..319 ms, that is 2..31 ticks.
        uint32_t ms = 20 + rng() % 300;
        s.lenTicks = ms / 10;
        longest = std::max(longest, s.lenTicks);
        ASSERT_EQ(Zos_TimerStart(s.id, 0, ms, i, onShot), 0u);
        // Time stands still during this loop, so every timer counts from the same t0.
        s.dueNs = (t0 + s.lenTicks) * 10000000LL;
    }
    uint32_t extra = 0;
    // Must come before time moves: the timers that delete themselves would free nodes and let this
    // create succeed.
    EXPECT_EQ(Zos_TimerCreate(250, 0, &extra), 1u);
    EXPECT_EQ(extra, 0xFFFFFFFFu);
    EXPECT_TRUE(log_.has("QTimerTmrCreate no free node(total:600)."));
    l.unlock();
    // Every call due by the tick has come: the first at its length, the
    // restarted one 20 ms (two ticks) after it, the periodic one a length later.
    auto settled = [&shots](int64_t tick) {
        std::lock_guard<std::mutex> g(g_mu);
        for (const Shot &s : shots) {
            if (s.calls == 0) {
                if (s.dueNs / 10000000LL <= tick)
                    return false;
                continue;
            }
            // With a first call in tick 105 and a length of 5, a restarted timer is due again in
            // 107 and a periodic one in 110.
            int64_t second = s.firstNs / 10000000LL + (s.kind == 1 ? 2 : s.lenTicks);
            if ((s.kind == 1 || s.kind == 2) && s.calls < 2 && second <= tick)
                return false;
        }
        return true;
    };
    // Twice the longest length covers every second call: a periodic one comes at 2 * length, a
    // restarted one at length + 2, and no length is below 2.
    for (int64_t tick = t0 + 1; tick <= t0 + 2 * longest; ++tick) {
        g_fakeHrNs = tick * 10000000LL;
        ASSERT_TRUE(waitFor([&] { return settled(tick); }, 20000)) << "tick " << tick - t0;
    }
    // No wait is needed: onShot raises g_done while holding g_mu, so settled() can't see a call
    // before it is counted.
    EXPECT_EQ(g_done.load(), 600);
    l.lock();
    for (const Shot &s : shots)
        EXPECT_EQ(s.firstNs, s.dueNs) << "timer " << s.id << " due in tick " << (s.dueNs / 10000000LL - t0)
                                      << ", came in " << (s.firstNs / 10000000LL - t0);
    l.unlock();
    EXPECT_TRUE(waitFor([] { return runCount() == 0; }));
}

TEST_P(Timer, ExpiryMessageReachesTheOwnerTaskAndPurgeModeDeletes)
{
    // Static because the handler is a lambda without captures. The seen values are written before
    // got rises, so they are complete once got reads 1.
    static std::atomic<int> got{0};
    static uint32_t seen[3];
    got = 0;
    uint32_t task = 0;
    ASSERT_EQ(Zos_ModTaskStart("owner", 3, 0, 0, 1, nullptr, nullptr,
                               [](ST_ZOS_MSG *m) -> int32_t {
                                   if (Zos_MsgGetType(m) == ZOS_MSG_TYPE_TIMEOUT &&
                                       Zos_MsgGetSendTaskId(m) == Zos_TimerGetTaskId()) {
                                       ST_ZOS_EVNT *e = Zos_MsgGetEvntId(m);
                                       seen[0] = Zos_TimerEvntGetId(e);
                                       seen[1] = Zos_TimerEvntGetType(e);
                                       seen[2] = static_cast<uint32_t>(Zos_TimerEvntGetParm(e));
                                       got++;
                                   }
                                   return 0;
                               },
                               &task),
              0u);
    uint32_t id = 0;
    ASSERT_EQ(Zos_TimerCreateX(task, ZOS_TIMER_MODE_PERIODIC | ZOS_TIMER_MODE_PURGE, 42, 99, nullptr, &id), 0u);
    // 25 ms is cut to two whole ticks, hence the 20 in the log.
    ASSERT_EQ(Zos_TimerStartX(id, 25), 0u);
    EXPECT_TRUE(log_.has("TimerStartX start timer:" + std::to_string(id) + " len:20."));
    EXPECT_TRUE(waitFor([] { return got.load() == 1; }));
    EXPECT_EQ(seen[0], id);
    EXPECT_EQ(seen[1], 42u);
    EXPECT_EQ(seen[2], 99u);
    // The purge may come after the message is handled, so it is awaited before the delete below
    // expects a missing timer.
    EXPECT_TRUE(waitFor([&] { return log_.has("qtimer purge timer<" + std::to_string(id) + "> ok."); }));
    EXPECT_EQ(Zos_TimerDelete(id), 1u); // gone after its expiry
    // Nothing runs and nothing is queued for the owner: no second expiry.
    EXPECT_TRUE(waitFor([task] {
        // The lock keeps the task found here from changing while its queue and state are read.
        Zos_ModLock();
        ST_ZOS_MOD_TASK *t = Zos_ModFindTask(task);
        bool idle = t && t->iQueueCount == 0 && t->iState == ZOS_TASK_STATE_READY;
        Zos_ModUnlock();
        return idle && runCount() == 0;
    }));
    EXPECT_EQ(got.load(), 1);
    EXPECT_FALSE(log_.has("DlistDequeue empty list.")); // an expiry is no warning
}

TEST_P(Timer, SameTickSameLengthShareASlotAndKeepStartOrder)
{
    // Static so that the captureless callback can reach them; cleared because the test runs once
    // per drive mode.
    static std::mutex mu; // the callbacks run on the timer's thread
    static std::vector<uint32_t> order;
    order.clear();
    auto seen = [] {
        std::lock_guard<std::mutex> l(mu);
        return order;
    };
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Zos_TimerCreate(250, 0, &a), 0u);
    ASSERT_EQ(Zos_TimerCreate(250, 0, &b), 0u);
    auto cb = [](uint32_t id, uint32_t, size_t) {
        std::lock_guard<std::mutex> l(mu);
        order.push_back(id);
    };
    int64_t t0;
    // Both starts must fall in one tick. If a started in tick 99 and b in 100, they would be due
    // in 104 and 105 and take two slots, so both are stopped and started again.
    do {
        t0 = nowTick();
        Zos_TimerStart(a, 0, 50, 0, cb);
        Zos_TimerStart(b, 0, 50, 0, cb);
        if (nowTick() == t0)
            break;
        Zos_TimerStop(a);
        Zos_TimerStop(b);
    } while (true);
    ST_ZOS_QTIMER *q = Zos_EnvLocateTmrMgr()->pstQTimer;
    Zos_MutexLock(&q->stMutex);
    EXPECT_EQ(q->stActiveSlots.iCount, 1u);
    Zos_MutexUnlock(&q->stMutex);
    EXPECT_TRUE(waitFor([&] { return seen().size() == 2; }));
    EXPECT_EQ(seen(), (std::vector<uint32_t>{a, b}));
}

INSTANTIATE_TEST_SUITE_P(Drive, Timer, ::testing::Values(0u, 1u),
                         [](const auto &info) { return std::string(info.param ? "Active" : "Passive"); });

// No thread turns the main queue here, so callbacks run inside runFor on the test's own thread and
// a plain int is enough for fired.
TEST_F(ZosEnvTest, PassivePlatformTickRunsOnlyWhileTimersRun)
{
    Zos_CfgSetModDrvMode(0);
    Zos_CfgSetTimerDrvMode(0);
    ASSERT_EQ(Zos_ModInit(), 0u);
    ASSERT_EQ(Zos_TimerInit(), 0u);
    MainQueue::instance().drain();
    EXPECT_EQ(log_.count("ios start timer 100."), 0u);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Zos_TimerCreate(250, 0, &a), 0u);
    ASSERT_EQ(Zos_TimerCreate(250, 0, &b), 0u);
    static int fired;
    fired = 0;
    ASSERT_EQ(Zos_TimerStart(a, 0, 30, 0, [](uint32_t, uint32_t, size_t) { fired++; }), 0u);
    // The second running timer must not start the platform tick again, so the count stays at 1. It
    // also keeps the tick needed after the first has fired.
    ASSERT_EQ(Zos_TimerStart(b, 0, 5000, 0, nullptr), 0u);
    EXPECT_EQ(log_.count("ios start timer 100."), 1u);
    // Nothing expires until the main queue turns, however late that is:
    // once the 30 ms have passed the timer is due but has not fired.
    int64_t due = nowTick() + 3;
    EXPECT_TRUE(waitFor([due] { return nowTick() > due; }));
    EXPECT_EQ(fired, 0);
    MainQueue::instance().runFor(std::chrono::milliseconds(250));
    EXPECT_EQ(fired, 1);
    // This was the last running timer, so the platform tick must stop with it.
    EXPECT_EQ(Zos_TimerStop(b), 0u);
    EXPECT_TRUE(log_.has("ios stop timer."));
    EXPECT_EQ(Zos_EnvLocateTmrMgr()->iPlatLen, 0u);
    // This test doesn't use the Timer fixture, so it undoes its own init calls, in reverse order.
    Zos_TimerDestroy();
    Zos_ModDestroy();
}
