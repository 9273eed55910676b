// The timer wheel on a fake clock: deadlines to the millisecond, whole turns, pauses, and the
// races between firing and start/stop from other threads.
#include "Common/CommonI/TimerManagerI.h"
#include "Common/CommonI/ApplicationI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tests/Channel/channel_test_util.h"

namespace timer_test {

using namespace Common;

namespace {

class Listener : public TimerListener {
public:
    void onTimeout(const Handle<Timer>& timer) override
    {
        ++fired;
        if (action) action(timer);
    }
    std::atomic<int> fired{0};
    std::function<void(const Handle<Timer>&)> action;
};

struct Wheel {
    channel_test::FakeTicks ticks;
    channel_test::AssertWatch asserts;
    Handle<TimerManagerI> manager = new TimerManagerI(Handle<ApplicationI>());

    Handle<Timer> timer(const Handle<Listener>& l) { return manager->createTimer(l); }
    // Advances the clock by ms and runs one pass.
    void pass(int ms)
    {
        ticks.advance(ms);
        manager->schd();
    }
};

} // namespace

TEST(TimerWheel, DeadlinesTurnsAndCallbackActions)
{
    Wheel w;
    Handle<Listener> zero = new Listener, keep = new Listener, far = new Listener;
    Handle<Timer> tZero = w.timer(zero), tKeep = w.timer(keep), tFar = w.timer(far);
    tZero->start(0, false);
    tKeep->start(100, false);
    tKeep->start(-1, true); // ignored: still 100 ms, one-shot
    tFar->start(20000, false);
    w.pass(0);
    EXPECT_EQ(zero->fired, 0);
    w.pass(1);
    EXPECT_EQ(zero->fired, 1);
    EXPECT_EQ(tZero->timeout(), -1);
    w.pass(99);
    EXPECT_EQ(keep->fired, 0);
    w.pass(1);
    EXPECT_EQ(keep->fired, 1);
    EXPECT_EQ(tKeep->timeout(), -1);
    // Its slot is passed at 3617 and 3617 + 8192 ms without firing; due at 20001.
    w.pass(3617 - 101);
    w.pass(8192);
    EXPECT_EQ(far->fired, 0);
    w.pass(20000 - 3617 - 8192);
    EXPECT_EQ(far->fired, 0);
    w.pass(1);
    EXPECT_EQ(far->fired, 1);

    // A periodic timer restarted with another length inside its callback keeps the new length only.
    Handle<Listener> change = new Listener;
    change->action = [&](const Handle<Timer>& t) {
        if (change->fired == 1) t->start(30, true);
    };
    Handle<Timer> tChange = w.timer(change);
    tChange->start(10, true);
    w.pass(11);
    EXPECT_EQ(change->fired, 1);
    w.pass(11);
    EXPECT_EQ(change->fired, 1);
    w.pass(20);
    EXPECT_EQ(change->fired, 2);
    w.pass(31);
    EXPECT_EQ(change->fired, 3);

    // Stopped inside its callback: not armed again.
    Handle<Listener> once = new Listener;
    once->action = [](const Handle<Timer>& t) { t->stop(); };
    Handle<Timer> tOnce = w.timer(once);
    tOnce->start(5, true);
    w.pass(6);
    w.pass(6);
    EXPECT_EQ(once->fired, 1);

    // Two timers due in one pass: the first stops the second, whose callback is then suppressed.
    Handle<Listener> first = new Listener, second = new Listener;
    Handle<Timer> tFirst = w.timer(first), tSecond = w.timer(second);
    first->action = [&](const Handle<Timer>&) { tSecond->stop(); };
    tFirst->start(7, false);
    tSecond->start(7, false);
    w.pass(8);
    EXPECT_EQ(first->fired, 1);
    EXPECT_EQ(second->fired, 0);

    // Closed: started again it runs, but nobody is called.
    tFirst->close();
    tFirst->start(1, false);
    w.pass(2);
    EXPECT_EQ(first->fired, 1);

    // A running timer whose last handle goes is unlinked, and the wheel stays sound.
    Handle<Listener> gone = new Listener;
    w.timer(gone)->start(3, false);
    w.pass(4);
    EXPECT_EQ(gone->fired, 0);
}

TEST(TimerWheel, TenThousandRandomTimersFireOncePerPeriodAcrossAPause)
{
    Wheel w;
    const int kTimers = 10000;
    std::mt19937 rng(21);
    struct Item {
        Handle<Listener> listener;
        Handle<Timer> timer;
        int length;
        bool periodic;
        long long due; // tick at or after which the next firing is owed; -1 none
        int expected = 0;
    };
    std::vector<Item> items(kTimers);
    long long now = w.ticks.clock.nowMs();
    for (Item& it : items) {
        it.listener = new Listener;
        it.timer = w.timer(it.listener);
        it.length = (int)(rng() % 40001);
        it.periodic = rng() % 2;
        it.timer->start(it.length, it.periodic);
        it.due = now + it.length + 1;
    }
    auto check = [&](int step) {
        now = w.ticks.clock.nowMs();
        for (Item& it : items) {
            if (it.due >= 0 && it.due <= now) {
                ++it.expected;
                it.due = it.periodic ? now + it.length + 1 : -1;
            }
            ASSERT_EQ(it.listener->fired.load(), it.expected) << "length " << it.length << " at step " << step;
        }
    };
    for (int step = 0; step < 1400; ++step) {
        // Passes about every 50 ms, with a pause of 30 s in the middle.
        w.pass(step == 600 ? 30000 : 45 + (int)(rng() % 11));
        check(step);
        if (HasFatalFailure()) return;
    }
    int total = 0;
    for (Item& it : items) total += it.expected;
    EXPECT_GT(total, kTimers);
}

TEST(TimerWheel, StartAndStopFromOtherThreadsWhileFiring)
{
    Wheel w;
    const int kTimers = 2000;
    std::vector<Handle<Listener>> listeners;
    std::vector<Handle<Timer>> timers;
    for (int i = 0; i < kTimers; ++i) {
        listeners.push_back(new Listener);
        timers.push_back(w.timer(listeners.back()));
        timers.back()->start(i % 97, i % 2 == 0);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            while (!stop.load()) {
                Handle<Timer>& timer = timers[rng() % kTimers];
                switch (rng() % 4) {
                case 0: timer->stop(); break;
                case 1: timer->start((int)(rng() % 200), false); break;
                default: timer->start((int)(rng() % 200), true); break;
                }
            }
        });
    }
    for (int i = 0; i < 400; ++i) w.pass(7);
    stop = true;
    for (auto& t : threads) t.join();

    int fired = 0;
    for (auto& l : listeners) fired += l->fired;
    EXPECT_GT(fired, 0);
    for (auto& t : timers) t->stop();
    for (auto& l : listeners) l->fired = 0;
    for (int i = 0; i < 40; ++i) w.pass(100);
    for (auto& l : listeners) ASSERT_EQ(l->fired, 0);
    for (int i = 0; i < 8192; ++i) EXPECT_EQ(w.manager->_linkTimers[i].node_num, 0);
}

}  // namespace timer_test
