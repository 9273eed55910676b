// Host resolution and cache on a fake clock, with injected items whose query the test releases;
// "localhost" through the system resolver.
#include "Common/Resolve/Resolve.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/Common/NetI/net_test_util.h"

using namespace Common;
using nettest::LogCapture;
using wexo::test::waitFor;

namespace {

// Time of the resolver: waits either pass at once (advancing the clock by their time-out) or,
// when realWait is set, wait for the event for real (bounded).
class FakeResolveClock : public ResolveClock {
public:
    unsigned ticks() override { return now.load(); }
    bool wait(void* event, int ms) override
    {
        {
            std::lock_guard<std::mutex> g(mu);
            waits.push_back(ms);
        }
        if (realWait) return waitEvent(event, 5000);
        now += static_cast<unsigned>(ms);
        return false;
    }
    void sleep(int ms) override
    {
        now += static_cast<unsigned>(ms);
        if (onSleep) onSleep();
        std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // lets query threads run
    }
    std::vector<int> takeWaits()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<int> w;
        w.swap(waits);
        return w;
    }
    std::atomic<unsigned> now{5000000};
    std::atomic<bool> realWait{false};
    std::function<void()> onSleep;
    std::mutex mu;
    std::vector<int> waits;
};

// How one name's queries behave: blocked until released, then an answer or a failure.
struct Script {
    void release()
    {
        std::lock_guard<std::mutex> g(mu);
        released = true;
        cv.notify_all();
    }
    void hold()
    {
        std::lock_guard<std::mutex> g(mu);
        released = false;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> ok{true};
    std::atomic<int> calls{0};
};

class ScriptedItem : public ResolveItem {
public:
    ScriptedItem(const Handle<ResolveManager>& m, const String& host, Script* s) : ResolveItem(m, host), _script(s) {}
    bool resolveQuery(std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First) override
    {
        _script->calls++;
        std::unique_lock<std::mutex> g(_script->mu);
        _script->cv.wait(g, [&] { return _script->released; });
        if (!_script->ok) return false;
        ipv4.push_back("10.1.2.3");
        ipv6.push_back("2001:db8:0:0:0:0:0:1");
        ipv6First = true;
        return true;
    }
    Script* _script;
};

class ScriptedManager : public ResolveManager {
public:
    ScriptedManager() : clock(new FakeResolveClock) { setClock(clock); }
    Handle<ResolveItem> createItem(const Handle<ResolveManager>& self, const String& host) override
    {
        Handle<ResolveItem> item = new ScriptedItem(self, host, &scripts[host.c_str()]);
        items[host.c_str()] = item.get(); // the manager's cache keeps it alive
        return item;
    }
    bool lookup(const char* host, int timeoutMs, std::vector<String>* v4out = nullptr)
    {
        std::vector<String> v4, v6;
        bool first = false;
        bool ok = resolveHosts(host, v4, v6, first, timeoutMs);
        if (v4out) *v4out = v4;
        return ok;
    }
    // Lets every held query end and waits for the query threads.
    void finish()
    {
        for (auto& kv : scripts) kv.second.release();
        waitFor([&] { return !isQuerying(); });
    }
    FakeResolveClock* clock;
    std::map<std::string, Script> scripts;
    std::map<std::string, ResolveItem*> items;
};

} // namespace

TEST(Resolve, CappedWaitSharedQueryAndRefresh)
{
    Handle<ScriptedManager> m = new ScriptedManager;
    Script& s = m->scripts["slow.test"];
    // A cache miss waits at most 6 s whatever the caller asks, then the query runs on.
    EXPECT_FALSE(m->lookup("slow.test", 10000));
    EXPECT_EQ(m->clock->takeWaits(), (std::vector<int>{6000}));
    ASSERT_TRUE(waitFor([&] { return s.calls.load() == 1; }));

    // A second caller while the query runs waits for it instead of asking again.
    int sleeps = 0;
    m->clock->onSleep = [&] {
        if (++sleeps == 5) s.release();
    };
    std::vector<String> v4;
    EXPECT_TRUE(m->lookup("slow.test", 6000, &v4));
    EXPECT_EQ(v4, (std::vector<String>{"10.1.2.3"}));
    EXPECT_EQ(s.calls.load(), 1);
    m->clock->onSleep = nullptr;

    // Cached: no query, no wait.
    EXPECT_TRUE(m->lookup("slow.test", 6000));
    EXPECT_TRUE(m->clock->takeWaits().empty());

    // 180 s after the last answer a lookup returns the cached lists and starts one refresh,
    // waiting at most 100 ms for it; a lookup during the refresh starts no other.
    s.hold();
    m->clock->now += 180000;
    EXPECT_TRUE(m->lookup("slow.test", 6000, &v4));
    EXPECT_EQ(v4, (std::vector<String>{"10.1.2.3"}));
    EXPECT_EQ(m->clock->takeWaits(), (std::vector<int>{100}));
    ASSERT_TRUE(waitFor([&] { return s.calls.load() == 2; }));
    EXPECT_TRUE(m->lookup("slow.test", 6000));
    EXPECT_EQ(s.calls.load(), 2);

    // A failed refresh keeps the old answer.
    s.ok = false;
    m->finish();
    EXPECT_TRUE(m->lookup("slow.test", 6000, &v4));
    EXPECT_EQ(v4, (std::vector<String>{"10.1.2.3"}));
    m->finish();
}

TEST(Resolve, FailureMarkAsksAgainAtOnce)
{
    Handle<ScriptedManager> m = new ScriptedManager;
    Script& s = m->scripts["bad.test"];
    s.ok = false;
    s.release();
    m->clock->realWait = true;
    LogCapture log;
    EXPECT_FALSE(m->lookup("bad.test", 6000));
    ASSERT_TRUE(waitFor([&] { return s.calls.load() == 1 && !m->isQuerying(); }));
    EXPECT_TRUE(log.contains("content:syncQuery failed:bad.test"));
    // No "recent query" wait: a new synchronous query starts at once.
    EXPECT_FALSE(m->lookup("bad.test", 6000));
    ASSERT_TRUE(waitFor([&] { return s.calls.load() == 2 && !m->isQuerying(); }));
    EXPECT_FALSE(log.contains("wait failed"));
    m->finish();
}

TEST(Resolve, UnusedEntriesLeaveAfterAnHour)
{
    Handle<ScriptedManager> m = new ScriptedManager;
    m->scripts["old.test"].release();
    m->clock->realWait = true;
    EXPECT_TRUE(m->lookup("old.test", 6000));
    EXPECT_EQ(m->itemCount(), 1);
    int minute = 0;
    while (m->itemCount() == 1 && minute < 100) {
        m->clock->now += 60000;
        ++minute;
        m->schd();
    }
    EXPECT_EQ(minute, 60); // the first visit at or after 3,600,000 ms
    m->finish();
}

TEST(Resolve, BatchReturnsWhatFinishedInTime)
{
    Handle<ScriptedManager> m = new ScriptedManager;
    m->scripts["a.test"].release();
    Script& b = m->scripts["b.test"];
    // No time passes until a.test's query thread has answered and b.test's has begun: the
    // threads run on real time, the batch's 2 s on the fake clock.
    m->clock->onSleep = [&] {
        ASSERT_TRUE(waitFor([&] { return !m->items.at("a.test")->isQuerying() && b.calls.load() == 1; }));
    };
    std::map<String, ResolveResult> results;
    EXPECT_FALSE(m->resolveHosts(std::set<String>{"a.test", "b.test", "8080"}, results, 2000));
    ASSERT_EQ(results.count("a.test"), 1u);
    EXPECT_EQ(results["a.test"].ipv4, (std::vector<String>{"10.1.2.3"}));
    EXPECT_TRUE(results["a.test"].ipv6First);
    EXPECT_EQ(results.count("b.test"), 0u);
    EXPECT_EQ(results["8080"].ipv4, (std::vector<String>{"8080"}));
    EXPECT_EQ(b.calls.load(), 1);
    m->clock->onSleep = nullptr;
    m->finish();
}

TEST(Resolve, SystemResolverAndNumericHosts)
{
    Handle<ResolveManagerI> m = new ResolveManagerI;
    std::vector<String> v4, v6;
    bool first = false;
    ASSERT_TRUE(m->resolveHosts("localhost", v4, v6, first, 6000));
    bool loopback = false;
    for (auto& a : v4) loopback |= a == "127.0.0.1";
    for (auto& a : v6) loopback |= a == "0:0:0:0:0:0:0:1";
    EXPECT_TRUE(loopback);
    EXPECT_EQ(m->itemCount(), 1);

    struct {
        const char* host;
        bool cached;
    } numeric[] = {{"8080", false}, {"12.34", false}, {"65535", false}};
    for (auto& n : numeric) {
        v4.clear();
        ASSERT_TRUE(m->resolveHosts(n.host, v4, v6, first, 6000));
        EXPECT_EQ(v4, (std::vector<String>{n.host}));
        EXPECT_FALSE(first);
    }
    EXPECT_EQ(m->itemCount(), 1);
    m->resolveHosts("1.2.3", v4, v6, first, 6000); // not numeric by the rule: to the cache
    EXPECT_EQ(m->itemCount(), 2);

    ASSERT_TRUE(m->resolveHosts("127.0.0.1", v4, v6, first, 3000));
    EXPECT_EQ(v4, (std::vector<String>{"127.0.0.1"}));
    ASSERT_TRUE(m->resolveHosts("::1", v4, v6, first, 3000));
    EXPECT_EQ(v6, (std::vector<String>{"0:0:0:0:0:0:0:1"}));
    String firstAddr = m->firstAddress("localhost", 3000, "content:first ");
    EXPECT_TRUE(firstAddr == "127.0.0.1" || firstAddr == "0:0:0:0:0:0:0:1") << firstAddr.c_str();
    EXPECT_FALSE(m->resolveHosts("", v4, v6, first, 3000));
    waitFor([&] { return !m->isQuerying(); });
}

TEST(Resolve, LaggyAnswersDirectly)
{
    Handle<ScriptedManager> m = new ScriptedManager;
    m->lookup("hold.test", 0); // a query that keeps running
    ASSERT_TRUE(waitFor([&] { return m->isQuerying(); }));
    m->setResolveLaggy(true);
    LogCapture log;
    EXPECT_EQ(m->firstAddress("example.test", 3000, "content:NetDriverI::resolveIpAddress "), "example.test");
    EXPECT_TRUE(log.contains("content:NetDriverI::resolveIpAddress example.test return directly"));
    std::vector<String> v4, v6;
    bool first = false;
    EXPECT_TRUE(m->resolveIpAddress("10.0.0.1", false, v4, v6, first, 3000));
    EXPECT_EQ(v4, (std::vector<String>{"10.0.0.1"}));
    EXPECT_TRUE(m->clock->takeWaits().empty());
    m->finish();
}
