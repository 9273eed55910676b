/*
 * Exercises the queue with GoogleTest: posting order, delayed posts, ticks, stopping and the
 * main-thread question. Most cases run the queue on the test's own thread through drain or runFor,
 * so plain locals can collect the results; where another thread runs it, promises, atomics or a
 * join carry them back. Timing cases either install a settable clock and drain at chosen instants,
 * or use the real steady clock with loose bounds. Each test builds its own queue, so no posts or
 * ticks carry over.
 */
#include "platform/mainqueue/main_queue.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using wexo::platform::MainQueue;
using namespace std::chrono_literals;

TEST(MainQueue, RunsPostedFunctionsInOrder)
{
    MainQueue q;
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        q.post([&seen, i] { seen.push_back(i); });
    // A null function is refused and adds no entry, so the drain below counts 100 and not 101.
    EXPECT_FALSE(q.post(nullptr));
    EXPECT_EQ(q.drain(), 100u);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(MainQueue, KeepsEachPostersOrderAcrossThreads)
{
    MainQueue q;
    ASSERT_TRUE(q.startThread());
    EXPECT_FALSE(q.startThread());
    constexpr int kThreads = 8, kEach = 2000;
    std::map<int, std::vector<int>> seen;   // touched only on the queue's thread
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                q.post([&seen, t, i] { seen[t].push_back(i); });
        });
    for (auto& p : posters)
        p.join();
    // The posters are joined by now, so this function lands behind all 16000 of theirs. Once it
    // has run, so have they, and the promise's hand-over lets this thread read seen without a
    // lock.
    std::promise<void> done;
    q.post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    q.stopThread();
    ASSERT_EQ(seen.size(), size_t(kThreads));
    // Only the order within one poster is fixed; how the eight interleave is left open.
    for (auto& [t, v] : seen) {
        ASSERT_EQ(v.size(), size_t(kEach)) << "poster " << t;
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(v[i], i);
    }
}

TEST(MainQueue, StopWhileBusyFinishesCurrentAndKeepsTheRest)
{
    MainQueue q;
    std::atomic<int> ran{0};
    // Two promises pin the moment of the stop: inside reports that the first function is running,
    // release holds it there. The stop thus arrives with one function under way and five waiting.
    std::promise<void> inside;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    q.post([&] {
        inside.set_value();
        releaseFuture.wait();
        ++ran;
    });
    for (int i = 0; i < 5; ++i)
        q.post([&] { ++ran; });
    std::thread runner([&] { q.run(); });
    inside.get_future().wait();
    // Must come before release; the other way round the runner could start more functions before
    // it saw the stop.
    q.stop();
    release.set_value();
    runner.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(q.pending(), 5u);
    // A stop discards nothing: the five left over still run in a later drain, 1 + 5 = 6.
    EXPECT_EQ(q.drain(), 5u);
    EXPECT_EQ(ran.load(), 6);
}

TEST(MainQueue, KnowsItsMainThread)
{
    MainQueue q;
    ASSERT_TRUE(q.startThread());
    std::promise<bool> onQueue;
    q.post([&] { onQueue.set_value(q.isMainThread()); });
    EXPECT_TRUE(onQueue.get_future().get());
    // The test's thread is not the main one while the queue has a thread of its own.
    EXPECT_FALSE(q.isMainThread());
    q.stopThread();
}

// Without a queue thread the process's first thread is the main one; the answer is kept per
// thread, and a fork makes the forking thread the child's first.
TEST(MainQueue, WithoutAThreadTheFirstThreadIsMainAlsoAfterAFork)
{
    MainQueue q;
    EXPECT_TRUE(q.isMainThread());
    // Stays -1 if the fork fails or the child dies abnormally, so the check after the join fails
    // then too.
    int child = -1;
    std::thread other([&] {
        EXPECT_FALSE(q.isMainThread());
        // Asked again to cover the answer already kept for this thread.
        EXPECT_FALSE(q.isMainThread());
        // This thread has a kept "no" by now, so the child exits with 0 only if the fork replaces
        // it. _exit skips the exit handlers copied from the test process.
        const pid_t pid = fork();
        if (pid == 0)
            _exit(q.isMainThread() ? 0 : 1);
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            child = WEXITSTATUS(status);
        EXPECT_FALSE(q.isMainThread());
    });
    other.join();
    EXPECT_EQ(child, 0);
    EXPECT_TRUE(q.isMainThread());
}

TEST(MainQueue, TickKeepsItsPhaseAndSkipsMissedPeriods)
{
    MainQueue q;
    const auto t0 = MainQueue::Clock::time_point{} + 1000h;
    auto now = t0;
    // The clock reads now by reference, so assigning to now is what moves time for the queue.
    q.setClockForTesting([&] { return now; });
    int ran = 0;
    uint32_t id = q.addTick(20ms, [&] { ++ran; });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(q.addTick(0ms, [] {}), 0u);
    // (time since the tick was added, ticks run by a drain then)
    const struct { std::chrono::milliseconds at; int runs; } steps[] = {
        {19ms, 0}, {20ms, 1}, {20ms, 0},
        {45ms, 1},             // 5 ms late for the 40 ms slot...
        {59ms, 0}, {60ms, 1},  // ...and the next one keeps the phase
        {125ms, 1},            // 80, 100 and 120 missed: one run, no burst
        {139ms, 0}, {140ms, 1},
    };
    // ran is cleared for each step, so runs counts that drain alone. After the late run at 125 ms
    // the next slot is 140, not 145, hence nothing at 139.
    for (const auto& s : steps) {
        now = t0 + s.at;
        ran = 0;
        q.drain();
        EXPECT_EQ(ran, s.runs) << "at " << s.at.count() << " ms";
    }
    EXPECT_TRUE(q.removeTick(id));
    EXPECT_FALSE(q.removeTick(id));
    // The slots at 160, 180 and 200 ms have passed by now, so a tick still registered would run.
    now = t0 + 200ms;
    ran = 0;
    q.drain();
    EXPECT_EQ(ran, 0);
}

TEST(MainQueue, TickRunsOnTheSteadyClock)
{
    MainQueue q;
    std::vector<MainQueue::Clock::time_point> at;
    uint32_t id = q.addTick(20ms, [&] { at.push_back(MainQueue::Clock::now()); });
    ASSERT_NE(id, 0u);
    auto start = MainQueue::Clock::now();
    q.runFor(1000ms);
    // Never early and never in a burst, however late the thread wakes.
    ASSERT_FALSE(at.empty());
    // 1000 ms holds 50 periods of 20 ms. A loaded machine may skip some, so no larger minimum than
    // one is asked for.
    EXPECT_LE(at.size(), 50u);
    // start is read just after addTick, so the first tick can follow it by slightly under 20 ms,
    // and the cast cuts 19.9 down to 19.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(at.front() - start).count(), 19);
    EXPECT_TRUE(q.removeTick(id));
}

TEST(MainQueue, TicksAreNotStarvedByABusyQueue)
{
    MainQueue q;
    int ticks = 0;
    q.addTick(5ms, [&] { ++ticks; });
    std::function<void()> spin;
    int spins = 0;
    // Each run sleeps and posts itself again, up to 100 runs, so work keeps coming for at least
    // 100 ms.
    spin = [&] {
        std::this_thread::sleep_for(1ms);
        if (++spins < 100)
            q.post(spin);
    };
    q.post(spin);
    q.runFor(300ms);
    // 300 ms holds 60 periods of 5 ms; asking for 10 leaves room for a slow machine.
    EXPECT_GE(ticks, 10);
}

TEST(MainQueue, DelayedPostsRunOnceWhenDueInOrderAndCanBeCancelled)
{
    MainQueue q;
    wexo::test::FakeClock clock(5000);
    q.setClockForTesting([&] { return MainQueue::Clock::time_point{} + std::chrono::milliseconds(clock.nowMs()); });
    std::vector<std::string> seen;
    EXPECT_EQ(q.postAfter(10ms, nullptr), 0u);
    // Posted first but due last, so due time outranks posting order; early and twin share a due
    // time and keep theirs.
    uint32_t late = q.postAfter(30ms, [&] { seen.push_back("late"); });
    uint32_t early = q.postAfter(10ms, [&] { seen.push_back("early"); });
    uint32_t twin = q.postAfter(10ms, [&] { seen.push_back("twin"); });
    uint32_t gone = q.postAfter(20ms, [&] { seen.push_back("gone"); });
    uint32_t tick = q.addTick(1000ms, [] {});
    // The set drops duplicates, so five entries mean that delayed posts and ticks never share an
    // id here. 0 is what a refused call returns.
    const std::set<uint32_t> ids{late, early, twin, gone, tick};
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(0u), 0u);
    q.post([&] { seen.push_back("plain"); });
    // (clock step, what has run so far)
    const struct { int64_t advanceMs; std::vector<std::string> seen; } steps[] = {
        {0, {"plain"}},
        {9, {"plain"}},
        {1, {"plain", "early", "twin"}},
        {20, {"plain", "early", "twin", "late"}},
        {500, {"plain", "early", "twin", "late"}},
    };
    EXPECT_TRUE(q.cancel(gone));
    EXPECT_FALSE(q.cancel(gone));
    EXPECT_FALSE(q.cancel(tick)); // a tick is removed with removeTick
    // The steps add up: the drains happen at 0, 9, 10, 30 and 530 ms after the start.
    for (const auto &s : steps) {
        clock.advanceMs(s.advanceMs);
        q.drain();
        EXPECT_EQ(seen, s.seen) << "at +" << clock.nowMs() - 5000 << " ms";
    }
    EXPECT_FALSE(q.cancel(early)); // ran already
    // The tick is still registered here, so ticks are not part of this count.
    EXPECT_EQ(q.delayedPending(), 0u);
    EXPECT_TRUE(q.removeTick(tick));
}

TEST(MainQueue, DueDelayedPostGoesBeforeQueuedWorkAndReleasesItsCapturesWhenCancelled)
{
    MainQueue q;
    wexo::test::FakeClock clock(0);
    q.setClockForTesting([&] { return MainQueue::Clock::time_point{} + std::chrono::milliseconds(clock.nowMs()); });
    std::vector<int> seen;
    // A negative delay is accepted and counts as due at once.
    q.postAfter(-5ms, [&] { seen.push_back(1); });
    q.post([&] { seen.push_back(2); });
    q.drain();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    uint32_t id = q.postAfter(60000ms, [held] { (void)held; });
    // From here the queued function holds the only reference, so watch expiring right after cancel
    // shows that the captures go then and not at the due time.
    held.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(q.cancel(id));
    EXPECT_TRUE(watch.expired());
}

TEST(MainQueue, DelayedPostWakesARunningQueueOnTheSteadyClock)
{
    MainQueue q;
    ASSERT_TRUE(q.startThread());
    std::promise<MainQueue::Clock::time_point> ran;
    // Read before posting, so the measured span covers the whole delay.
    const auto start = MainQueue::Clock::now();
    ASSERT_NE(q.postAfter(30ms, [&] { ran.set_value(MainQueue::Clock::now()); }), 0u);
    auto fut = ran.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(fut.get() - start).count(), 29);
    q.stopThread();
}
