/*
 * Runs EventManagerI with real threads and checks event order, growth and shrinking of the pool,
 * draining on shutdown, clamped settings and the call cache. Fixture configures and activates a
 * manager for one test and stops it at the end. The manager gets its ticks from the test, through
 * tickUntil or a direct schd call, so pool growth and cache expiry are reached by ticking.
 * Recording notes the numbers of its events under a mutex and Task reports through atomics, since
 * handlers run on the manager's threads while the test polls.
 */
#include "Common/CommonI/EventManagerI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "tests/support/test_support.h"

using namespace Common;
using wexo::test::waitFor;

namespace {

class NumEvent : public EventBase {
public:
    explicit NumEvent(int n) : EventBase(EventConnSchd), n(n) {}
    int n;
};

class Recording : public EventArray {
public:
    using EventArray::EventArray;
    void onProcEvent(const Handle<EventBase>& e) override
    {
        std::lock_guard<std::mutex> g(mutex);
        // The cast holds because these tests push nothing but NumEvent into a Recording.
        seen.push_back(static_cast<NumEvent*>(e.get())->n);
    }
    std::vector<int> snapshot()
    {
        std::lock_guard<std::mutex> g(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<int> seen;
};

// A task that blocks until released, or runs straight through.
class Task : public ExecuteBase {
public:
    explicit Task(void* gate = nullptr) : gate(gate) {}
    void execute() override
    {
        started.store(true);
        // With a gate the task keeps its thread here, so started without done marks a task that is
        // blocked or about to block.
        if (gate)
            waitEvent(gate, -1);
        done.store(true);
    }
    void* gate;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
};

struct Fixture {
    explicit Fixture(int maxProcessors, int maxThreads = 0)
    {
        app = new ApplicationI("evt");
        app->setConfig("global.EventManager.MaxProcessors", String(maxProcessors));
        if (maxThreads)
            app->setConfig("global.EventManager.MaxThreads", String(maxThreads));
        mgr = new EventManagerI(app);
        mgr->updateConfigs();
        mgr->activate();
    }
    ~Fixture()
    {
        // The drain test has already called deactivate itself, so the manager must accept a second
        // call here.
        mgr->deactivate();
        mgr->shutdown();
    }
    // Ticks the manager as the application's scheduler does until the condition holds.
    template <class P>
    bool tickUntil(P cond)
    {
        return waitFor([&] {
            mgr->schd();
            return cond();
        });
    }
    Handle<ApplicationI> app;
    Handle<EventManagerI> mgr;
};

} // namespace

TEST(EventManager, OrderPerArrayAcrossManyProcessors)
{
    Fixture f(16);
    // Waiting for all 16 processors first means the events meet a full pool, where a lost order
    // could show.
    ASSERT_TRUE(f.tickUntil([&] { return f.mgr->workProcessors() == 16; }));
    Handle<Recording> a = new Recording(f.mgr), b = new Recording(f.mgr);
    Handle<Recording> urgent = new Recording(f.mgr);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(a->pushEvent(new NumEvent(i), false));
        ASSERT_TRUE(b->pushEvent(new NumEvent(i), i % 3 == 0));
        ASSERT_TRUE(urgent->pushEvent(new NumEvent(i), true));
    }
    ASSERT_TRUE(f.tickUntil([&] {
        return a->snapshot().size() == 2000 && b->snapshot().size() == 2000 && urgent->snapshot().size() == 2000;
    }));
    std::vector<int> want(2000);
    for (int i = 0; i < 2000; ++i)
        want[i] = i;
    EXPECT_EQ(a->snapshot(), want);
    EXPECT_EQ(urgent->snapshot(), want);
    // b mixes priorities: each priority keeps its own order.
    std::vector<int> u, n;
    // Multiples of three were pushed as urgent. A run such as 0, 3, 1, 6, 2 splits into 0, 3, 6
    // and 1, 2 and passes, although the whole is out of order.
    for (int v : b->snapshot())
        (v % 3 == 0 ? u : n).push_back(v);
    EXPECT_TRUE(std::is_sorted(u.begin(), u.end()));
    EXPECT_TRUE(std::is_sorted(n.begin(), n.end()));
}

TEST(EventManager, BlockingHandlersGrowThePoolUpToMaxThreads)
{
    Fixture f(2, 5); // 5 is raised to 2 + 16
    EXPECT_EQ(f.mgr->_maxThreads, 18);
    void* gate = createEvent();
    std::vector<Handle<Task>> blocked;
    for (int i = 0; i < 20; ++i) {
        blocked.push_back(new Task(gate));
        ASSERT_TRUE(f.mgr->pushExecute(blocked.back().get()));
    }
    // Every blocked task hands its work slot on until the thread cap.
    ASSERT_TRUE(f.tickUntil([&] {
        int started = 0;
        for (auto& t : blocked)
            started += t->started.load();
        // Twenty tasks were pushed against a cap of 18, so two are still queued at this point.
        return started == 18;
    }));
    EXPECT_EQ(f.mgr->allThreads(), 18);
    f.mgr->_parkMs = 20; // parked threads end after this long (instead of 180 s)
    for (int i = 0; i < 20; ++i)
        setEvent(gate);
    ASSERT_TRUE(f.tickUntil([&] {
        for (auto& t : blocked)
            if (!t->done.load()) {
                // Signalled again on each poll that finds an unfinished task, so the test doesn't
                // rely on every earlier signal having released a task of its own.
                setEvent(gate);
                return false;
            }
        return true;
    }));
    // Back to two in work; the others park, and end once the park time runs out.
    ASSERT_TRUE(f.tickUntil([&] { return f.mgr->workProcessors() <= 2 && f.mgr->allThreads() <= 2; }));
    // Destroyed only after every task is done, as a task still waiting would be left with a dead
    // event.
    destroyEvent(gate);
}

TEST(EventManager, DeactivateDrainsAndRefusesAfterwards)
{
    Fixture f(4);
    ASSERT_TRUE(f.tickUntil([&] { return f.mgr->workProcessors() == 4; }));
    Handle<Recording> a = new Recording(f.mgr);
    for (int i = 0; i < 500; ++i)
        a->pushEvent(new NumEvent(i), false);
    f.mgr->deactivate();
    // Checked at once and without a tick: deactivate must return only after all 500 queued events
    // have been handled.
    EXPECT_EQ(a->snapshot().size(), 500u);
    EXPECT_EQ(f.mgr->allThreads(), 0);
    Handle<NumEvent> e = new NumEvent(1);
    EXPECT_FALSE(a->pushEvent(e.get(), false));
    EXPECT_EQ(e->refCnt(), 1); // no reference taken
    Handle<Task> t = new Task();
    EXPECT_FALSE(f.mgr->pushExecute(t.get()));
}

TEST(EventManager, SettingsClampAndStatistics)
{
    struct {
        const char* key;
        const char* value;
        const char* statistic;
        const char* expect;
    } cases[] = {
        {"EventManager.MaxProcessors", "0", "EventManager.MaxProcessors", "1"},
        {"EventManager.MaxProcessors", "40", "EventManager.MaxProcessors", "16"},
        {"EventManager.LongProcessTimeMs", "3", "EventManager.LongProcessTimeMs", "10"},
        {"EventManager.LongProcessTimeMs", "99999999", "EventManager.LongProcessTimeMs", "3600000"},
        {"EventManager.CreateProcessorOnExeucteSuspend", "1", "EventManager.CreateProcessorOnExeucteSuspend", "1"},
        {"EventManager.CreateProcessorOnExeucteSuspend", "2", "EventManager.CreateProcessorOnExeucteSuspend", "0"},
        {"EventManager.MaxThreads", "999999", "EventManager.MaxThreads", "100000"},
    };
    for (const auto& c : cases) {
        Handle<ApplicationI> app = new ApplicationI("cfg");
        app->setConfig("global." + String(c.key), c.value);
        Handle<EventManagerI> m = new EventManagerI(app);
        m->updateConfigs();
        String got;
        ASSERT_TRUE(app->getStatistics(c.statistic, got)) << c.key;
        EXPECT_EQ(got, c.expect) << c.key << "=" << c.value;
        m->shutdown();
    }
    Handle<ApplicationI> app = new ApplicationI("cfg");
    app->setConfig("global.EventManager.MaxProcessors", "4");
    app->setConfig("global.EventManager.MaxThreads", "5");
    app->setConfig("global.EventManager.FailRatioIntval", "1");
    app->setConfig("global.RpcLogToInfo", "1");
    Handle<EventManagerI> m = new EventManagerI(app);
    m->updateConfigs();
    // 5 lies below the minimum of 4 processors plus 16, so it becomes 20.
    EXPECT_EQ(m->_maxThreads, 20);
    EXPECT_EQ(m->_failRatioIntervalMs, 10000);
    EXPECT_EQ(m->_rpcLogLevel, 2);
    m->startServerCall();
    m->startServerCall();
    // Two calls were open together before this one ended, which gives a peak of 2 although one
    // remains; 30 is the only period reported. The second updateConfigs precedes the reads of
    // these statistics.
    m->stopServerCall(true, 30);
    m->updateConfigs();
    String v;
    ASSERT_TRUE(app->getStatistics("EventManager.MaxServerWaitCall", v));
    EXPECT_EQ(v, "2");
    ASSERT_TRUE(app->getStatistics("EventManager.MaxServerCallPeriod", v));
    EXPECT_EQ(v, "30");
    ASSERT_TRUE(app->getStatistics("EventManager.Load", v));
    EXPECT_EQ(v, "0.00 0.00 0.00");
    m->shutdown();
}

TEST(EventManager, CallCacheByMagicAndOperationOnFakeClock)
{
    wexo::test::FakeClock clock(100000);
    clock.makeCurrent();
    // The fake clock is in place before the manager exists, and the inner scope destroys the
    // manager before the tick source is reset, so it sees no jump in time.
    setTickSource(&wexo::test::FakeClock::currentNowMs);
    {
        Fixture f(1);
        auto call = [](const char* magic, const char* cmd) {
            Handle<CachedCall> c = new CachedCall();
            c->_magic = Stream(magic, static_cast<int>(strlen(magic)));
            c->_cmd = cmd;
            return c;
        };
        // Two separate objects with equal magic and command, so the pointer comparison below shows
        // which of them was kept.
        Handle<CachedCall> first = call("m1", "op.I.M"), again = call("m1", "op.I.M");
        f.mgr->cacheSave(first, 600);
        f.mgr->cacheSave(again, 600);           // the first call stays
        f.mgr->cacheSave(call("m2", "op.I.M"), 0); // nothing kept for 0 s
        f.mgr->cacheSave(call("", "op.I.M"), 60);   // a call without a magic is never kept
        f.mgr->cacheSave(call("m1", "other.I.M"), 20);
        EXPECT_EQ(f.mgr->cacheCount(), 2);
        EXPECT_EQ(f.mgr->cacheLoad(Stream("m1", 2), "op.I.M").get(), first.get());
        EXPECT_FALSE(f.mgr->cacheLoad(Stream("m2", 2), "op.I.M"));
        EXPECT_FALSE(f.mgr->cacheLoad(Stream(), "op.I.M"));

        // 600 s is cut to 180 s; entries are looked at every 15 s.
        clock.advanceMs(30000);
        // At 30 s the entry saved for 20 s is past its time, while the one cut to 180 s is not.
        f.mgr->schd();
        EXPECT_EQ(f.mgr->cacheCount(), 1);
        EXPECT_FALSE(f.mgr->cacheLoad(Stream("m1", 2), "other.I.M"));
        clock.advanceMs(149000);
        f.mgr->schd();
        // 179 s have passed, one short of the limit; the next step makes it 195 s, beyond the
        // limit and beyond the next 15 s look.
        EXPECT_TRUE(f.mgr->cacheLoad(Stream("m1", 2), "op.I.M"));
        clock.advanceMs(16000);
        f.mgr->schd();
        EXPECT_EQ(f.mgr->cacheCount(), 0);
        EXPECT_FALSE(f.mgr->cacheLoad(Stream("m1", 2), "op.I.M"));
    }
    setTickSource(nullptr);
}
