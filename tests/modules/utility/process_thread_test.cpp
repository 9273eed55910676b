// wexo:sanitize
#include "modules/utility/interface/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/utility/source/process_thread_impl.h"
#include "tests/support/test_support.h"

namespace {

using ruvedor::ProcessThread;
using wexo::test::waitFor;

// A wake-up event the test steps: each Wait records the time asked for and
// blocks until the test lets it time out (step) or the thread sets it.
class SteppedEvent : public ruvedor::EventWrapper {
public:
    // The flag stays up until a Wait consumes it or Reset clears it, so a wake-up that comes
    // before the thread has begun to wait is kept for the next Wait.
    bool Set() override
    {
        std::lock_guard<std::mutex> l(m_);
        set_ = true;
        cv_.notify_all();
        return true;
    }
    bool Reset() override
    {
        std::lock_guard<std::mutex> l(m_);
        set_ = false;
        return true;
    }
    ruvedor::EventWaitResult Wait(unsigned long maxTimeMs) override
    {
        std::unique_lock<std::mutex> l(m_);
        // The request is recorded before blocking, so waitsAfter can return while the thread is
        // still held in this call.
        waits_.push_back(maxTimeMs);
        cv_.notify_all();
        cv_.wait(l, [&] { return set_ || steps_ > 0; });
        // A set flag wins over a pending step: the step is left for a later Wait. Clearing the
        // flag here makes one Set, or several in a row, end a single Wait.
        if (set_) {
            set_ = false;
            return ruvedor::kEventSignaled;
        }
        // Steps are counted, not flagged, so a step given ahead of time lets the next unsignaled
        // Wait time out at once.
        --steps_;
        return ruvedor::kEventTimeout;
    }
    bool StartTimer(bool, unsigned long) override { return false; }
    bool StopTimer() override { return false; }

    // The waits asked for once at least n were asked (empty after 10 s).
    std::vector<unsigned long> waitsAfter(size_t n)
    {
        std::unique_lock<std::mutex> l(m_);
        // Waits for at least n requests but hands back the whole list, which is longer than n if
        // the thread has moved on. Callers that compare the size exactly rely on the thread being
        // blocked in its n-th wait.
        if (!cv_.wait_for(l, std::chrono::seconds(10), [&] { return waits_.size() >= n; }))
            return {};
        return waits_;
    }
    size_t waitCount()
    {
        std::lock_guard<std::mutex> l(m_);
        return waits_.size();
    }
    void step()
    {
        std::lock_guard<std::mutex> l(m_);
        ++steps_;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<unsigned long> waits_;
    bool set_ = false;
    int steps_ = 0;
};

// A process thread whose waits go to a stepped event (the thread owns it).
class SteppedProcessThread : public ruvedor::ProcessThreadImpl {
public:
    // The test keeps its own raw pointer to the event for stepping. That pointer must not be used
    // once this object is gone.
    explicit SteppedProcessThread(SteppedEvent* event) : ProcessThreadImpl(event) {}
};

// A module that gives the same answer until the test changes due_, so one answering 0 is due again
// in the next cycle. The counters and due_ are atomic because the process thread uses them while
// the test thread reads or changes them.
class CountingModule : public ruvedor::Module {
public:
    explicit CountingModule(int32_t due) : due_(due) {}
    int32_t ChangeUniqueId(int32_t) override { return 0; }
    int32_t TimeUntilNextProcess() override
    {
        ++asked;
        return due_.load();
    }
    int32_t Process() override
    {
        ++processed;
        if (onProcess)
            onProcess();
        return 0;
    }
    // Runs on the process thread inside Process. It is a plain function object without a lock, so
    // it has to be set before the module is registered.
    std::function<void()> onProcess;
    std::atomic<int32_t> due_;
    std::atomic<int> asked{0};
    std::atomic<int> processed{0};
};

// Destroys the thread at the end of the scope, also when an ASSERT returns early. Locals declared
// after a holder are destroyed before it, so a test has to stop the thread or deregister such
// modules by its end.
struct ThreadHolder {
    ProcessThread* t = ProcessThread::CreateProcessThread();
    ~ThreadHolder() { ProcessThread::DestroyProcessThread(t); }
};

// Looks through the kernel's list of this process's threads and compares each one's comm entry
// with the name. The comparison is on the whole line, so the caller passes the name already cut. A
// thread that ends between the listing and the open makes getline fail and is passed over.
bool threadNamed(const std::string& name)
{
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found = true;
    }
    closedir(dir);
    return found;
}

TEST(ProcessThread, CallsOnlyTheModulesThatAreDue)
{
    ThreadHolder h;
    CountingModule due(0), later(60000);
    ASSERT_EQ(0, h.t->RegisterModule(&later));
    ASSERT_EQ(0, h.t->RegisterModule(&due));
    ASSERT_EQ(0, h.t->Start("VoiceProcessModule"));
    // Twenty calls show that a due module is called again cycle after cycle, not once per
    // registration.
    ASSERT_TRUE(waitFor([&] { return due.processed.load() >= 20; }));
    EXPECT_GT(later.asked.load(), 0);
    EXPECT_EQ(0, later.processed.load());

    // Once its time has come the module runs as well.
    later.due_ = -5;
    // A negative answer counts as overdue and is treated like 0.
    ASSERT_TRUE(waitFor([&] { return later.processed.load() >= 3; }));

    ASSERT_EQ(0, h.t->DeRegisterModule(&due));
    ASSERT_EQ(0, h.t->Stop());
    // Stopped: nothing is called any more.
    const int asked = due.asked.load() + later.asked.load();
    // Registering on a stopped thread succeeds, and puts a due module back in the list. A worker
    // still running would ask it and change the sum taken above.
    ASSERT_EQ(0, h.t->RegisterModule(&due));
    EXPECT_EQ(asked, due.asked.load() + later.asked.load());
}

TEST(ProcessThread, RegistrationAndStartStopAnswers)
{
    ThreadHolder h;
    CountingModule m(1000);
    EXPECT_EQ(0, h.t->Stop());  // never started
    EXPECT_EQ(0, h.t->RegisterModule(&m));
    // The same module can be in the list once; a second registration answers -1, as does removing
    // a module that is not there.
    EXPECT_EQ(-1, h.t->RegisterModule(&m));
    EXPECT_EQ(0, h.t->DeRegisterModule(&m));
    EXPECT_EQ(-1, h.t->DeRegisterModule(&m));

    EXPECT_EQ(0, h.t->Start("VoiceProcessModule"));
    EXPECT_EQ(-1, h.t->Start("VoiceProcessModule"));
    // The name is cut to the kernel's 15 characters.
    EXPECT_TRUE(waitFor([] { return threadNamed("VoiceProcessMod"); }));
    EXPECT_EQ(0, h.t->Stop());
    EXPECT_TRUE(waitFor([] { return !threadNamed("VoiceProcessMod"); }));
    EXPECT_EQ(0, h.t->Stop());
    // It can be started again after a stop.
    EXPECT_EQ(0, h.t->Start("VideoProcessModule"));
    // Registered while the thread is already running, so this also shows that the restarted thread
    // really works and picks up later additions.
    CountingModule now(0);
    EXPECT_EQ(0, h.t->RegisterModule(&now));
    EXPECT_TRUE(waitFor([&] { return now.processed.load() > 0; }));
    EXPECT_EQ(0, h.t->DeRegisterModule(&now));
}

TEST(ProcessThread, DestroyStopsARunningThread)
{
    // Declared outside the inner scope so that it outlives the thread. The module is still
    // registered when the holder goes, so the destruction itself has to end the calls.
    CountingModule m(0);
    {
        ThreadHolder h;
        ASSERT_EQ(0, h.t->RegisterModule(&m));
        ASSERT_EQ(0, h.t->Start("ptdestroy"));
        ASSERT_TRUE(waitFor([&] { return m.processed.load() > 0; }));
    }
    // Joined: the count stands still (the kernel may list the task a moment longer).
    const int after = m.processed.load();
    EXPECT_TRUE(waitFor([] { return !threadNamed("ptdestroy"); }));
    EXPECT_EQ(after, m.processed.load());
    ProcessThread::DestroyProcessThread(nullptr);
}

TEST(ProcessThread, WaitsForTheSoonestModuleBetweenSevenAnd100Ms)
{
    // The expected wait is the smallest answer, held between 7 and 100: 3 becomes 7, 5000 becomes
    // 100, and of 500, 20 and 40 the 20 counts. With an empty list the ceiling is used.
    struct Case {
        const char* what;
        std::vector<int32_t> answers;
        unsigned long wait;
    } cases[] = {
        {"no module", {}, 100},
        {"3 ms", {3}, 7},
        {"7 ms", {7}, 7},
        {"50 ms", {50}, 50},
        {"soonest of three", {500, 20, 40}, 20},
        {"longer than the ceiling", {5000}, 100},
    };
    for (const auto& c : cases) {
        auto* event = new SteppedEvent;
        SteppedProcessThread t(event);
        // Held by pointer because the atomics make a module impossible to copy or move, and
        // because its registered address must stay valid while the vector grows.
        std::vector<std::unique_ptr<CountingModule>> modules;
        for (int32_t a : c.answers) {
            modules.push_back(std::make_unique<CountingModule>(a));
            ASSERT_EQ(0, t.RegisterModule(modules.back().get()));
        }
        // A signal left over would end the first Wait without a step, and the number of waits
        // would run ahead of the cycle count.
        event->Reset();   // the registrations' wake-ups, spent before the start
        ASSERT_EQ(0, t.Start("ptstepped"));
        // The same wait cycle after cycle; nothing is due, so nothing runs.
        for (size_t cycle = 1; cycle <= 3; ++cycle) {
            const auto waits = event->waitsAfter(cycle);
            // Exactly as many waits as cycles: the thread stays in the current one until the step
            // below.
            ASSERT_EQ(waits.size(), cycle) << c.what;
            EXPECT_EQ(waits.back(), c.wait) << c.what;
            // The step after the third check lets the thread go on to a further wait that gets no
            // step, so Stop has to end that one.
            event->step();
        }
        for (const auto& m : modules)
            EXPECT_EQ(0, m->processed.load()) << c.what;
        ASSERT_EQ(0, t.Stop());
    }
}

TEST(ProcessThread, DueModuleRunsWithoutWaitAndRegistrationWakesTheWait)
{
    auto* event = new SteppedEvent;
    SteppedProcessThread t(event);
    ASSERT_EQ(0, t.Start("ptstepped"));
    // Nothing is registered yet, so the thread asks for the full 100 ms. Having seen this wait,
    // the test knows the thread is blocked before it registers a module.
    ASSERT_EQ(event->waitsAfter(1), std::vector<unsigned long>{100});
    // Never stepped: only the registration's wake-up ends the 100 ms wait.
    CountingModule now(0);
    ASSERT_EQ(0, t.RegisterModule(&now));
    ASSERT_TRUE(waitFor([&] { return now.processed.load() >= 20; }));
    // Still the first wait: the registration ended it, and with a due module in the list the
    // thread goes round without asking for another.
    EXPECT_EQ(1u, event->waitCount());
    // Answers of 0 or below never wait.
    now.due_ = -3;
    // A snapshot, so that the next twenty calls are counted from after the change to -3.
    const int before = now.processed.load();
    ASSERT_TRUE(waitFor([&] { return now.processed.load() >= before + 20; }));
    EXPECT_EQ(1u, event->waitCount());
    ASSERT_EQ(0, t.DeRegisterModule(&now));
    ASSERT_EQ(0, t.Stop());
}

TEST(ProcessThread, RealWaitIsNeverShorterThanTheFloor)
{
    ThreadHolder h;
    CountingModule soon(3);
    ASSERT_EQ(0, h.t->RegisterModule(&soon));
    // Taken before Start so that the measured time covers all the waits.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, h.t->Start("ptfloor"));
    ASSERT_TRUE(waitFor([&] { return soon.asked.load() >= 20; }));
    // Read before the clock is read again. Questions asked after this point can lengthen the time
    // but not raise the bound.
    const int asked = soon.asked.load();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Each cycle asks twice around one wait of at least 7 ms.
    EXPECT_GE(elapsedMs, 7 * (asked / 2 - 1));
    EXPECT_EQ(0, soon.processed.load());
    ASSERT_EQ(0, h.t->Stop());
}

TEST(ProcessThread, ModulesChangeTheListFromInsideProcess)
{
    ThreadHolder h;
    CountingModule keeper(0), victim(0), late(0), self(0);
    // Written on the process thread without a lock, and read by the test after Stop has ended that
    // thread.
    std::vector<int32_t> answers;
    self.onProcess = [&] {
        // A braced list is evaluated left to right, so these calls run in the order written.
        // Removing self works once and then fails (0, -1), victim goes (0), late is added once (0,
        // -1), and keeper is already there (-1). They are made from within Process, so the thread
        // must not hold a lock that these calls need.
        answers = {h.t->DeRegisterModule(&self), h.t->DeRegisterModule(&self),
                   h.t->DeRegisterModule(&victim), h.t->RegisterModule(&late),
                   h.t->RegisterModule(&late),       h.t->RegisterModule(&keeper)};
    };
    // The list runs newest first: self, victim, keeper.
    ASSERT_EQ(0, h.t->RegisterModule(&keeper));
    ASSERT_EQ(0, h.t->RegisterModule(&victim));
    ASSERT_EQ(0, h.t->RegisterModule(&self));
    ASSERT_EQ(0, h.t->Start("ptchange"));
    // Progress of both late and keeper shows that the walk through the list survived the removals
    // and the addition.
    ASSERT_TRUE(waitFor([&] { return late.processed.load() >= 3 && keeper.processed.load() >= 3; }));
    ASSERT_EQ(0, h.t->Stop());
    EXPECT_EQ(answers, (std::vector<int32_t>{0, -1, 0, 0, -1, -1}));
    // It took itself out during its first call, so there is no second one.
    EXPECT_EQ(1, self.processed.load());
    // Removed before its turn in the same cycle: never called.
    EXPECT_EQ(0, victim.processed.load());
    // The changes stood after the cycle.
    EXPECT_EQ(-1, h.t->DeRegisterModule(&self));
    EXPECT_EQ(-1, h.t->DeRegisterModule(&victim));
    EXPECT_EQ(0, h.t->DeRegisterModule(&late));
    EXPECT_EQ(0, h.t->DeRegisterModule(&keeper));
}

} // namespace
