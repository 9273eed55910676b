// Activation, the runtime threads, shutdown from inside a scheduler, and the watchdog.
#include "Common/CommonI/ApplicationI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/CommonI/TimerManagerI.h"
#include "tests/Channel/channel_test_util.h"
#include "tests/support/test_support.h"

using namespace Common;
using wexo::test::waitFor;

namespace {

class Scheduler : public AppScheduler {
public:
    explicit Scheduler(bool accept = true) : accept(accept) {}
    bool onActivate() override
    {
        ++activated;
        return accept;
    }
    void onDeactivate() override { ++deactivated; }
    void onShutdown() override { ++shutdowns; }
    void onSchd() override
    {
        ++schd;
        if (action) action();
    }
    void onUpdateConfigs() override { ++updates; }

    bool accept;
    std::atomic<int> activated{0}, deactivated{0}, shutdowns{0}, schd{0}, updates{0};
    std::function<void()> action;
};

class Ticker : public TimerListener {
public:
    void onTimeout(const Handle<Timer>&) override { ++fired; }
    std::atomic<int> fired{0};
};

} // namespace

TEST(ApplicationRun, ActivateTwiceTicksAndStopsInOrder)
{
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    Handle<ApplicationI> app = new ApplicationI("Run", String(), driver, StrStrMap());
    const int threadsBefore = wexo::test::threadCount();
    Handle<Scheduler> s = new Scheduler;
    app->addScheduler(s);
    EXPECT_EQ(s->activated, 0);
    ASSERT_TRUE(app->activate());
    EXPECT_FALSE(app->activate());
    EXPECT_EQ(app->state(), 1);
    EXPECT_EQ(s->activated, 1);
    EXPECT_GE(s->updates, 1);
    ASSERT_TRUE(waitFor([&] { return s->schd >= 3; }));

    Handle<Ticker> ticker = new Ticker;
    Handle<Timer> timer = app->createTimer(ticker);
    timer->start(20, true);
    ASSERT_TRUE(waitFor([&] { return ticker->fired >= 2; }));

    // Registered while active: onActivate at once, then ticks.
    Handle<Scheduler> late = new Scheduler(false);
    app->addScheduler(late);
    EXPECT_EQ(late->activated, 1);
    ASSERT_TRUE(waitFor([&] { return late->schd >= 1; }));

    app->deactivate();
    EXPECT_EQ(app->state(), 0);
    EXPECT_EQ(s->deactivated, 1);
    int ticks = s->schd;
    // No tick once deactivate returned, up to the runtime threads leaving /proc.
    ASSERT_TRUE(waitFor([&] { return wexo::test::threadCount() <= threadsBefore; }))
        << wexo::test::threadCount() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(s->schd, ticks);

    app->removeScheduler(late); // it would refuse the next activation
    ASSERT_TRUE(app->activate()); // inactive again: activates as the first time
    app->shutdown();
    EXPECT_TRUE(app->isShutdown());
    EXPECT_EQ(s->shutdowns, 1);
    EXPECT_EQ(s->deactivated, 2);
    EXPECT_FALSE(app->activate());
    app->addScheduler(new Scheduler); // refused after shutdown
    EXPECT_FALSE(app->getDriver()); // released; a driver given by the host is shut down by the host
    driver->shutdown();
}

TEST(ApplicationRun, ARefusingSchedulerFailsTheActivation)
{
    Handle<ApplicationI> app = new ApplicationI("Refuse");
    Handle<Scheduler> yes = new Scheduler, no = new Scheduler(false);
    app->addScheduler(yes);
    app->addScheduler(no);
    const int threadsBefore = wexo::test::threadCount();
    EXPECT_FALSE(app->activate());
    EXPECT_EQ(app->state(), 0);
    EXPECT_EQ(yes->deactivated, 1);
    EXPECT_EQ(no->deactivated, 1);
    EXPECT_EQ(wexo::test::threadCount(), threadsBefore); // no thread started
    EXPECT_EQ(yes->schd + no->schd, 0);
    app->shutdown();
}

TEST(ApplicationRun, ShutdownOrDeactivateFromInsideASchedulerDoesNotWaitForItself)
{
    for (int deactivate = 0; deactivate < 2; ++deactivate) {
        Handle<ApplicationI> app = new ApplicationI("Inside");
        Handle<Scheduler> s = new Scheduler;
        s->action = [&] {
            if (s->schd != 2) return;
            if (deactivate)
                app->deactivate();
            else
                app->indShutdown();
        };
        app->addScheduler(s);
        ASSERT_TRUE(app->activate());
        ASSERT_TRUE(waitFor([&] { return app->isShutdown(); })) << deactivate;
        EXPECT_EQ(s->schd, 2);
        EXPECT_EQ(s->deactivated, 1);
        EXPECT_EQ(s->shutdowns, 1);
    }
}

namespace {

// A monotonic clock that a scheduler sets back by a minute on every pass, as
// a test's fake clock does when it is removed while the application runs.
std::atomic<int64_t> g_setBack{0};
int64_t setBackTicks()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() - g_setBack.load();
}

} // namespace

TEST(ApplicationRun, ATickSourceSetBackKeepsThePassesInStep)
{
    g_setBack = 0;
    setTickSource(&setBackTicks);
    Handle<ApplicationI> app = new ApplicationI("SetBack");
    Handle<Scheduler> s = new Scheduler;
    s->action = [] { g_setBack += 60000; };
    app->addScheduler(s);
    ASSERT_TRUE(app->activate());
    // Each pass would otherwise pause for the minute it was set back.
    EXPECT_TRUE(waitFor([&] { return s->schd >= 4; }, 5000)) << s->schd;
    app->shutdown();
    setTickSource(nullptr);
}

namespace {

class Veto : public WatchdogListener {
public:
    explicit Veto(bool allow) : allow(allow) {}
    bool onWatchdogAbort(void*) override
    {
        ++calls;
        return allow;
    }
    bool allow;
    std::atomic<int> calls{0};
};

} // namespace

// The child half of the watchdog test, run in a process of its own (WEXO_WATCHDOG_CHILD set to
// "abort" or "veto"); in a normal run it has nothing to do.
TEST(ApplicationRunChild, BlockedRun2)
{
    const char* mode = getenv("WEXO_WATCHDOG_CHILD");
    if (!mode) return;
    bool veto = std::string(mode) == "veto";
    channel_test::FakeTicks ticks;
    Handle<ApplicationI> app = new ApplicationI("Dog");
    app->_watchDogStepMs = 10;
    app->_watchDogPasses = 2;
    Handle<Veto> listener = new Veto(veto);
    app->setWatchdogListener(listener);
    Handle<Scheduler> blocker = new Scheduler;
    blocker->action = [] {
        for (;;) usleep(100000);
    };
    app->addScheduler(blocker);
    app->activate();
    // Time moves 1 s per 5 ms: each 20 ms check sees a few seconds, run2 falls minutes behind.
    for (int i = 0; i < 4000 && !(veto && listener->calls > 0); ++i) {
        ticks.advance(1000);
        usleep(5000);
    }
    _exit(listener->calls > 0 ? 0 : 3);
}

TEST(ApplicationRun, WatchdogAbortsABlockedRun2UnlessVetoed)
{
    for (const char* mode : {"abort", "veto"}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(std::string("WEXO_WATCHDOG_CHILD=") + mode);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", filter = "--gtest_filter=ApplicationRunChild.BlockedRun2";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        bool done = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(done) << mode;
        if (std::string(mode) == "veto") {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        }
    }
}

namespace {

// Info lines of the module "Common" while alive.
struct InfoLines {
    InfoLines()
    {
        lines().clear();
        setLogLevel(2);
        setLogCallback(&take);
    }
    ~InfoLines() { setLogCallback(nullptr); }
    static void take(int, const char* module, const String& text)
    {
        if (std::string(module) == "Common") lines().push_back(text.c_str());
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    int count(const std::string& needle)
    {
        int n = 0;
        for (const auto& l : lines()) n += l.find(needle) != std::string::npos;
        return n;
    }
};

} // namespace

TEST(ApplicationRun, ConfigurationPassWatchdogSettingsAndSelfReport)
{
    channel_test::FakeTicks ticks;
    InfoLines log;
    Handle<ApplicationI> app = new ApplicationI("Pass");
    struct {
        const char* enabled;
        const char* seconds;
        bool on;
        int timeoutMs;
    } cases[] = {
        {nullptr, nullptr, true, 60000}, {"false", "0", false, 60000}, {"0", "30", false, 30000},
        {"1", "7200", true, 3600000},   {"yes", "-4", true, 60000},
    };
    for (const auto& c : cases) {
        app->setConfig("global.WatchDog", c.enabled ? c.enabled : "");
        app->setConfig("global.WatchDog.AbortTimeoutSeconds", c.seconds ? c.seconds : "");
        ticks.advance(3000);
        app->updateConfigs();
        EXPECT_EQ(app->watchDogEnabled(), c.on) << (c.enabled ? c.enabled : "-");
        EXPECT_EQ(app->watchDogTimeoutMs(), c.timeoutMs);
        EXPECT_EQ(std::string(app->getStatistic("WatchDog").c_str()), c.on ? "1" : "0");
    }
    int reports = log.count(" common:3.6.40 (2433) state is ");
    app->setStatistics("Service.Version", "2.1");
    app->setStatistics("Service.GitHash", "abc");
    app->setOutOfService(true);
    app->setDebug(true);
    ticks.advance(58000);
    app->updateConfigs();
    EXPECT_EQ(log.count(" common:3.6.40 (2433) state is "), reports);
    ticks.advance(3000);
    app->updateConfigs();
    EXPECT_EQ(log.count("content:Pass ver:2.1-abc common:3.6.40 (2433) state is <out of service><debug>"), 1);
    StrStrMap debug;
    app->getStatistics("Debug.", debug);
    EXPECT_EQ(debug.size(), 12u);

    // A pass 70 s after the previous one means the process was suspended: the network changed.
    app->schd1();
    unsigned int before = app->getNetworkChangedTicks();
    ticks.advance(59999);
    app->schd1();
    EXPECT_EQ(app->getNetworkChangedTicks(), before);
    ticks.advance(70000);
    app->schd1();
    EXPECT_EQ(app->getNetworkChangedTicks(), (unsigned int)ticks.clock.nowMs());
}

TEST(ApplicationRun, EventArraysDeliverOnTheProcessors)
{
    class Processor : public AppEventProcessor {
    public:
        void onAppEvent(const Handle<Shared>& data) override
        {
            if (data) ++events;
        }
        std::atomic<int> events{0};
    };
    Handle<ApplicationI> app = new ApplicationI("Events", String(), Handle<NetDriver>(), StrStrMap());
    EXPECT_FALSE(app->createEventArray(Handle<AppEventProcessor>()));
    Handle<Processor> p = new Processor;
    Handle<AppEventArray> events = app->createEventArray(p);
    ASSERT_TRUE(events);
    EXPECT_FALSE(events->pushEvent(new Ticker, false)); // not active yet
    ASSERT_TRUE(app->activate());
    EXPECT_TRUE(events->pushEvent(new Ticker, false));
    EXPECT_TRUE(events->pushEvent(new Ticker, true));
    EXPECT_TRUE(waitFor([&] { return p->events == 2; }));
    app->shutdown();
}

// Two applications shutting down at once while records are written and a third names itself: the
// log ends shut down (level -1, shield levels gone) and the sanitizer build sees no race.
TEST(ApplicationRun, TwoShutdownsAtOnceLeaveTheLogShutDown)
{
    wexo::test::TempDir dir;
    Handle<ApplicationI> a = new ApplicationI("TwinA"), b = new ApplicationI("TwinB");
    EXPECT_EQ(getLogShieldLevel("logs.LogServer.Common"), 0);
    setLogFile(dir.file("twin.log").c_str(), "", 1);
    setLogLevel(2);
    std::atomic<bool> done{false};
    std::atomic<int> ready{0};
    auto startTogether = [&] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
    };
    std::thread writer([&] {
        startTogether();
        for (int i = 0; !done.load(); ++i) UTIL_LOGFMT_IFO("Twin", "record %d", i);
    });
    std::thread namer([&] {
        startTogether();
        for (int i = 0; !done.load(); ++i) setLogApp(i % 2 ? "TwinA.x" : "TwinB.y");
    });
    std::thread sa([&] {
        startTogether();
        a->shutdown();
    });
    startTogether();
    b->shutdown();
    sa.join();
    done = true;
    writer.join();
    namer.join();
    EXPECT_TRUE(a->isShutdown());
    EXPECT_TRUE(b->isShutdown());
    EXPECT_EQ(getLogLevel(), -1);
    EXPECT_EQ(getLogShieldLevel("logs.LogServer.Common"), 2147483647);
}
