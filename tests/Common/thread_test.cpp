#include "Common/Common.h"
#include "Common/Util.h"
#include "platform/clock/wall_clock.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

long long elapsedMs(steady_clock::time_point t0)
{
    return duration_cast<milliseconds>(steady_clock::now() - t0).count();
}

class Worker : public Common::Thread {
public:
    std::atomic<bool> entered{false};
    std::atomic<bool> sawSelf{false};
    char seenName[32] = {};
    void onRun() override
    {
        sawSelf = Common::Thread::getCurThread() == this;
        pthread_getname_np(pthread_self(), seenName, sizeof(seenName));
        entered = true;
        while (isRunning()) Common::sleep(10);
    }
};

class Waiter : public Common::Thread {
public:
    explicit Waiter(void* e) : _e(e) {}
    std::atomic<int> suspends{0};
    std::atomic<int> waits{0};
    void onRun() override
    {
        for (int i = 0; i < 150; ++i) {
            Common::waitEvent(_e, 0);
            ++waits;
        }
    }
    void __onSuspend(bool) override { ++suspends; }

private:
    void* _e;
};

std::atomic<int> g_fnRuns{0};
void* countRun(void* arg)
{
    g_fnRuns.fetch_add(*static_cast<int*>(arg));
    return nullptr;
}

} // namespace

TEST(Thread, StartStopStatesAndName)
{
    Common::Handle<Worker> w(new Worker);
    EXPECT_FALSE(w->isRunning());
    w->stopRun(true); // never started: returns at once
    EXPECT_TRUE(w->startRun(0, "a-name-of-twenty-chr"));
    EXPECT_FALSE(w->startRun(0, "again"));
    wexo::test::waitFor([&] { return w->entered.load(); });
    ASSERT_TRUE(w->entered);
    EXPECT_TRUE(w->isRunning());
    EXPECT_TRUE(w->sawSelf);
    EXPECT_STREQ(w->getName(), "a-name-of-twent");
    EXPECT_STREQ(w->seenName, "a-name-of-twent");
    EXPECT_EQ(Common::Thread::getCurThread(), nullptr);
    w->stopRun(true);
    EXPECT_FALSE(w->isRunning());
    EXPECT_FALSE(w->startRun(0, "x")); // cannot be restarted
    // The thread's own reference is gone once it ended.
    wexo::test::waitFor([&] { return w->refCnt() == 1; });
    EXPECT_EQ(w->refCnt(), 1);
}

TEST(Thread, PriorityMapping)
{
    struct { int prio, sched; } cases[] = {{1, 98}, {2, 99}, {255, 99}, {256, 0}, {300, 44}, {0, -1}, {-5, -1}};
    for (auto c : cases) EXPECT_EQ(Common::threadSchedPriority(c.prio), c.sched) << c.prio;
    // Without real-time scheduling a priority is accepted and the thread runs normally.
    Common::Handle<Worker> w(new Worker);
    EXPECT_TRUE(w->startRun(1, "prio"));
    w->stopRun(true);
}

TEST(Thread, CreateThreadRunsOnceAndFrees)
{
    g_fnRuns = 0;
    int add = 5;
    int before = Common::ThreadWatcher::instance()->count();
    ASSERT_TRUE(Common::createThread(0, &countRun, &add, "fn"));
    wexo::test::waitFor([&] { return g_fnRuns.load() != 0; });
    EXPECT_EQ(g_fnRuns.load(), 5);
    // A thread that ends leaves the watcher.
    wexo::test::waitFor([&] { return Common::ThreadWatcher::instance()->count() <= before; });
    EXPECT_EQ(Common::ThreadWatcher::instance()->count(), before);
}

TEST(Thread, WatcherAsksRunningThreadsToStop)
{
    Common::Handle<Worker> w(new Worker);
    ASSERT_TRUE(w->startRun(0, "watched"));
    wexo::test::waitFor([&] { return w->entered.load(); });
    EXPECT_GE(Common::ThreadWatcher::instance()->count(), 1);
    EXPECT_EQ(Common::ThreadWatcher::instance()->shutdown(5000), 0);
    EXPECT_FALSE(w->isRunning());
    EXPECT_EQ(Common::ThreadWatcher::instance()->shutdown(5000), 0); // nothing registered: returns at once
}

TEST(Thread, BlockingCallsAreThrottled)
{
    // A fresh thread has one second of credit, 100 blocking calls; every further call in a
    // tight loop costs a 10 ms pause.
    void* e = Common::createEvent();
    Common::Handle<Waiter> w(new Waiter(e));
    auto t0 = steady_clock::now();
    ASSERT_TRUE(w->startRun(0, "waiter"));
    wexo::test::waitFor([&] { return w->waits.load() >= 150; });
    long long ms = elapsedMs(t0);
    EXPECT_EQ(w->waits.load(), 150);
    EXPECT_EQ(w->suspends.load(), 150);
    EXPECT_GE(ms, 400); // at least 50 throttled calls of 10 ms
    w->stopRun(true);
    Common::destroyEvent(e);
}

TEST(Sleep, MinimumsAndSuspension)
{
    auto t0 = steady_clock::now();
    Common::sleep(0);
    Common::sleep(5);
    EXPECT_GE(elapsedMs(t0), 19);
    Common::setSleepMinInterval(100);
    t0 = steady_clock::now();
    Common::sleep(20);
    EXPECT_GE(elapsedMs(t0), 99);
    Common::setSleepMinInterval(0);

    EXPECT_FALSE(Common::getSleepSuspend());
    Common::setSleepSuspend(true, 0);
    EXPECT_TRUE(Common::getSleepSuspend());
    std::atomic<int> done{0};
    std::atomic<int> started{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i) sleepers.emplace_back([&] {
        ++started;
        Common::sleep(10);
        ++done;
    });
    // Well past their 10 ms, with every sleeper started: they are parked.
    auto t1 = steady_clock::now();
    EXPECT_TRUE(wexo::test::waitFor([&] { return started.load() == 3 && elapsedMs(t1) >= 40; }));
    EXPECT_EQ(done.load(), 0); // parked
    Common::setSleepSuspend(false, 0);
    for (auto& s : sleepers) s.join();
    EXPECT_EQ(done.load(), 3);
}

TEST(Time, ClocksAndTexts)
{
    long long m1 = Common::getMonoTicks();
    std::this_thread::sleep_for(milliseconds(20));
    long long m2 = Common::getMonoTicks();
    EXPECT_GE(m2 - m1, 19);
    EXPECT_EQ(static_cast<unsigned>(Common::getCurTicks() - static_cast<unsigned>(m2)) < 1000u, true);
    long long now = Common::getCurTimeMs();
    EXPECT_LE(std::llabs(Common::getCurTimeUs() / 1000 - now), 1000);
    // The wall-clock readings are the platform wall clock's, on any date:
    // both sides of the 32-bit wraps and sign changes of the ms and us counts.
    for (long long ms : {1LL, (1LL << 31) - 1, 1LL << 31, (1LL << 32) - 1, 1LL << 32, 4294967LL, 4294968LL,
                         (418LL << 32) + (1LL << 31), 1798545600000LL}) {
        wexo::test::FakeClock wall(ms);
        wall.makeCurrent();
        wexo::platform::setWallClock(&wexo::test::FakeClock::currentNowMs);
        EXPECT_EQ(Common::getCurTimeMs(), ms);
        EXPECT_EQ(Common::getCurTimeUs(), ms * 1000);
        wexo::platform::setWallClock(nullptr);
    }

    Common::String t = Common::getTimeStr("%04d/%02d/%02d %02d:%02d:%02d:%03d", 0);
    auto oracle = wexo::test::runOracle("date -d @0 '+%Y/%m/%d %H:%M:%S'");
    ASSERT_EQ(oracle.exitCode, 0);
    std::string expect = oracle.out.substr(0, oracle.out.find('\n')) + ":000";
    EXPECT_STREQ(t.c_str(), expect.c_str());
    EXPECT_STREQ(Common::getTimeStr("%d_%d_%d_%d:%d:%d", 86400123).c_str() + 0, Common::getTimeStr("%d_%d_%d_%d:%d:%d", 86400999).c_str());

    EXPECT_EQ(Common::getPid(), Common::getPid());
    uint64_t other = 0;
    std::thread th([&] { other = Common::getTid(); });
    th.join();
    EXPECT_NE(other, Common::getTid());
    EXPECT_NE(Common::getTid(), 0u);
}

TEST(Random, RangesAndText)
{
    EXPECT_EQ(Common::getRand(0), 0u);
    std::set<unsigned> ones;
    bool high = false;
    for (int i = 0; i < 200; ++i) {
        unsigned v = Common::getRand(1);
        EXPECT_LE(v, 1u);
        ones.insert(v);
        if (Common::getRand(0xFFFFFFFFu) > 0x80000000u) high = true;
        EXPECT_LE(Common::getRand(9), 9u);
    }
    EXPECT_EQ(ones.size(), 2u);
    EXPECT_TRUE(high);
    Common::String r = Common::randString();
    ASSERT_EQ(r.size(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_NE(std::strchr("0123456789ABCDEF", r[i]), nullptr);
}

TEST(Tools, LoadToolAverages)
{
    EXPECT_THROW(Common::LoadTool(5, 10, 300, 900), Common::Exception);
    EXPECT_THROW(Common::LoadTool(0, 60, 300, 900), Common::Exception);
    try {
        Common::LoadTool(5, 60, 300, 0);
    } catch (const Common::Exception& e) {
        EXPECT_TRUE(e.reason() == "invalid params");
    }
    wexo::test::FakeClock clock(100000);
    clock.makeCurrent();
    Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    Common::LoadTool load(5, 60, 300, 900);
    EXPECT_EQ(load.decay(0), 1884u);
    EXPECT_EQ(load.decay(1), 2014u);
    EXPECT_EQ(load.decay(2), 2036u);
    load << 50; // only starts the clock
    EXPECT_EQ(load.rawAverage(0), 0u);
    clock.advanceMs(5001);
    load << 1;
    EXPECT_EQ(load.rawAverage(0), 164u);
    float a, b, c;
    load.read(a, b, c);
    EXPECT_FLOAT_EQ(a, 0.08f);
    clock.advanceMs(3000);
    load << 1000; // within the interval: ignored
    EXPECT_EQ(load.rawAverage(0), 164u);
    clock.advanceMs(12000);
    load << 7; // too late: everything starts again
    EXPECT_EQ(load.rawAverage(0), 0u);
    // Large samples neither wrap nor saturate.
    clock.advanceMs(5001);
    load << 4000000u;
    load.read(a, b, c);
    EXPECT_NEAR(a, 4000000.0 * 164 / 2048, 1.0);
    Common::setTickSource(nullptr);
}

TEST(Tools, TotalToolRate)
{
    wexo::test::FakeClock clock(100000);
    clock.makeCurrent();
    Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    Common::TotalTool total;
    EXPECT_EQ(total.totalAvg(), 0);
    total.totalAdd(0);
    total.totalAdd(-4);
    EXPECT_EQ(total.totalAvg(), 0);
    for (int i = 0; i < 80; ++i) {
        total.totalAdd(1000);
        clock.advanceMs(50);
    }
    EXPECT_NEAR(total.totalAvg(), 20000, 1000);
    clock.advanceMs(10000);
    EXPECT_EQ(total.totalAvg(), 0);
    Common::setTickSource(nullptr);
}

TEST(Tools, PlatformHooks)
{
    int cores = -1;
    double x = -1, y = -1, z = -1;
    EXPECT_FALSE(Common::getCpuUsage(cores, x, y, z));
    EXPECT_EQ(cores, -1);
    long long r = -1, v = -1, f = -1;
    EXPECT_FALSE(Common::getMemUsage(0, r, v, f));
    EXPECT_FALSE(Common::getNetUsage("eth0", x, y));
    EXPECT_TRUE(Common::dumpStack().empty());
    EXPECT_TRUE(Common::loadPemslLib("/no/such/lib.so"));
    Common::schdUsage(6000);
}


namespace {

class Stubborn : public Common::Thread {
public:
    std::atomic<bool> entered{false};
    void onRun() override
    {
        entered = true;
        for (;;) Common::sleep(10); // never looks at its state
    }
};

// Runs fn in a child process that then exits normally; returns its exit status and standard output.
std::pair<int, std::string> runChild(void (*fn)(), long long& ms)
{
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    auto t0 = steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        fn();
        std::exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ms = elapsedMs(t0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void exitWithPollingThread()
{
    Common::Handle<Worker> w(new Worker);
    w->startRun(0, "poller");
    while (!w->entered) Common::sleep(10);
}

void exitWithStubbornThread()
{
    Common::Handle<Stubborn> s(new Stubborn);
    s->startRun(0, "stubborn");
    while (!s->entered) Common::sleep(10);
}

} // namespace

TEST(Thread, ProcessExitStopsFrameworkThreads)
{
    long long ms = 0;
    auto polled = runChild(&exitWithPollingThread, ms);
    EXPECT_EQ(polled.first, 0);
    EXPECT_NE(polled.second.find("system exit, thread "), std::string::npos) << polled.second;
    EXPECT_LT(ms, 900); // the thread ended when asked: no full wait

    auto stubborn = runChild(&exitWithStubbornThread, ms);
    EXPECT_EQ(stubborn.first, 0); // exits after the bounded wait although the thread runs on
    EXPECT_NE(stubborn.second.find("is running, terminate."), std::string::npos);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
}
