#include "system_wrappers/interface/aligned_malloc.h"
#include "system_wrappers/interface/atomic32_wrapper.h"
#include "system_wrappers/interface/condition_variable_wrapper.h"
#include "system_wrappers/interface/cpu_info.h"
#include "system_wrappers/interface/cpu_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/source/event_posix.h"
#include "system_wrappers/source/thread_posix.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace ruvedor;
using Clock = std::chrono::steady_clock;

namespace {

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Counter {
    std::atomic<int> calls{0};
    int stopAfter = 1;
    std::string name;
};

bool countUntil(void* obj)
{
    auto* c = static_cast<Counter*>(obj);
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    c->name = buf;
    return ++c->calls < c->stopAfter;
}

bool runForever(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

} // namespace

TEST(ThreadWrapper, NamesDefaultAndCutTo63)
{
    std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(runForever, nullptr));
    ASSERT_TRUE(t);
    EXPECT_STREQ(static_cast<ThreadPosix*>(t.get())->Name(), "ruvedor");
    std::string longName(80, 'n');
    std::unique_ptr<ThreadWrapper> l(
        ThreadWrapper::CreateThread(runForever, nullptr, kNormalPriority, longName.c_str()));
    EXPECT_EQ(std::string(static_cast<ThreadPosix*>(l.get())->Name()), longName.substr(0, 63));
}

TEST(ThreadWrapper, RunsUntilFunctionReturnsFalseAndStopsAtOnce)
{
    Counter c;
    c.stopAfter = 5;
    std::unique_ptr<ThreadWrapper> t(
        ThreadWrapper::CreateThread(countUntil, &c, kHighPriority, "worker-with-a-long-name"));
    unsigned int id = 0;
    ASSERT_TRUE(t->Start(id));
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (c.calls < 5 && Clock::now() < deadline)
        std::this_thread::yield();
    auto before = Clock::now();
    EXPECT_TRUE(t->Stop());
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(c.calls.load(), 5);
    EXPECT_EQ(c.name, "worker-with-a-l");   // the kernel keeps 15 characters
}

TEST(ThreadWrapper, StartWithoutRunFunctionFails)
{
    std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(nullptr, nullptr));
    unsigned int id = 0;
    EXPECT_FALSE(t->Start(id));
    EXPECT_TRUE(t->Stop());   // never started: dead from the beginning
    EXPECT_TRUE(t->Shutdown());
    EXPECT_FALSE(t->SetAffinity(nullptr, 0));
}

TEST(ThreadWrapper, StopEndsALoopingThread)
{
    std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(runForever, nullptr));
    unsigned int id = 0;
    ASSERT_TRUE(t->Start(id));
    EXPECT_TRUE(t->Stop());
}

struct Held {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
};

bool holdUntilReleased(void* obj)
{
    auto* h = static_cast<Held*>(obj);
    h->inside = true;
    while (!h->release)
        std::this_thread::yield();
    h->returned = true;
    return true;
}

// A Stop that times out on a starved machine is followed by a delete in most
// owners: the object has to outlive the run function still using it.
TEST(ThreadWrapper, DeleteWaitsForARunFunctionStillRunning)
{
    Held h;
    ThreadWrapper* t = ThreadWrapper::CreateThread(holdUntilReleased, &h, kNormalPriority, "held");
    unsigned int id = 0;
    ASSERT_TRUE(t->Start(id));
    ASSERT_TRUE(wexo::test::waitFor([&] { return h.inside.load(); }));
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        delete t;
        deleted = true;
    });
    // Can only pass wrongly, never fail wrongly: the delete cannot end before the release.
    EXPECT_FALSE(wexo::test::waitFor([&] { return deleted.load(); }, 200));
    h.release = true;
    deleter.join();
    EXPECT_TRUE(h.returned.load());
}

TEST(ThreadWrapper, PriorityMapping)
{
    EXPECT_EQ(ThreadPosix::ConvertToSystemPriority(kLowPriority, 1, 47), 2);
    EXPECT_EQ(ThreadPosix::ConvertToSystemPriority(kNormalPriority, 1, 47), 24);
    EXPECT_EQ(ThreadPosix::ConvertToSystemPriority(kHighPriority, 1, 47), 44);
    EXPECT_EQ(ThreadPosix::ConvertToSystemPriority(kHighestPriority, 1, 47), 45);
    EXPECT_EQ(ThreadPosix::ConvertToSystemPriority(kRealtimePriority, 1, 47), 46);
    EXPECT_FALSE(ThreadWrapper::RealtimeSchedulingEnabled());
}

bool recordPolicy(void* obj)
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    static_cast<std::atomic<int>*>(obj)->store(policy);
    return false;
}

int policyOf(ThreadPriority prio)
{
    std::atomic<int> policy{-2};
    std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(recordPolicy, &policy, prio, "ptpolicy"));
    unsigned int id = 0;
    if (!t->Start(id) || !wexo::test::waitFor([&] { return policy.load() != -2; }) || !t->Stop())
        return -2;
    return policy.load();
}

TEST(ThreadWrapper, OnlyHighestAndRealtimePrioritiesGoRealTime)
{
    const ThreadPriority all[] = {kLowPriority, kNormalPriority, kHighPriority, kHighestPriority,
                                  kRealtimePriority};
    for (ThreadPriority p : all)
        EXPECT_EQ(policyOf(p), SCHED_OTHER) << p;   // off by default

    // Whether this process may use the real-time policy at a level: the two
    // priorities ask for the policy's maximum less 2 and less 1.
    auto permitted = [](int below) {
        bool ok = false;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = sched_get_priority_max(SCHED_RR) - below;
            ok = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
        }).join();
        return ok;
    };

    ThreadWrapper::EnableRealtimeScheduling(true);
    for (ThreadPriority p : all) {
        const bool realTime = (p == kHighestPriority && permitted(2)) || (p == kRealtimePriority && permitted(1));
        EXPECT_EQ(policyOf(p), realTime ? SCHED_RR : SCHED_OTHER) << p;
    }
    ThreadWrapper::EnableRealtimeScheduling(false);
    EXPECT_EQ(policyOf(kRealtimePriority), SCHED_OTHER);
}

TEST(EventWrapper, WaitResetsAndTimesOut)
{
    std::unique_ptr<EventWrapper> e(EventWrapper::Create());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Wait(0), kEventTimeout);
    EXPECT_TRUE(e->Set());
    EXPECT_EQ(e->Wait(0), kEventSignaled);
    EXPECT_EQ(e->Wait(0), kEventTimeout);   // the wait reset it
    EXPECT_TRUE(e->Set());
    EXPECT_TRUE(e->Reset());
    auto before = nowMs();
    EXPECT_EQ(e->Wait(50), kEventTimeout);
    EXPECT_GE(nowMs() - before, 49);
    EXPECT_EQ(EventWrapper::KeyPressed(), -1);
    EXPECT_EQ(CpuWrapper::CreateCpu(), nullptr);
}

TEST(EventWrapper, SetWakesEveryWaiterIncludingUnlimitedWaits)
{
    std::unique_ptr<EventWrapper> e(EventWrapper::Create());
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e->Wait(kEventInfinite) == kEventSignaled)
                ++woken;
        });
    // Keep setting until all have seen it: a waiter may not be waiting yet.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (woken < 3 && Clock::now() < deadline) {
        e->Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(woken.load(), 3);
}

namespace {
// Counts the timer's sets and notes when each happened.
class CountingEvent : public EventPosix {
public:
    static CountingEvent* Make()
    {
        auto* e = new CountingEvent();
        if (e->Construct() != 0) {
            delete e;
            return nullptr;
        }
        return e;
    }
    bool Set() override
    {
        int64_t stallUntil = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            times.push_back(nowMs());
            if (times.size() == stallAt + 1)
                stallUntil = stallUntilMs;
        }
        // Holds the timer thread as a busy machine would.
        if (stallUntil)
            std::this_thread::sleep_until(Clock::time_point(std::chrono::milliseconds(stallUntil)));
        return EventPosix::Set();
    }
    std::vector<int64_t> Times()
    {
        std::lock_guard<std::mutex> lock(m);
        return times;
    }
    std::mutex m;
    std::vector<int64_t> times;
    size_t stallAt = SIZE_MAX;   // index of the set that stalls, until stallUntilMs
    int64_t stallUntilMs = 0;
};
} // namespace

TEST(EventWrapper, PeriodicTimerDoesNotDrift)
{
    // The k-th set belongs to the deadline start + 10 (k + 1), whenever the
    // sets before it came. The 20th set holds the timer thread for 500 ms:
    // the 50 sets due meanwhile follow at once, while a timer that counted
    // each period from its last set would be 500 ms late ever after.
    constexpr size_t kStalled = 19;
    constexpr int64_t kStallMs = 500;
    std::unique_ptr<CountingEvent> e(CountingEvent::Make());
    ASSERT_TRUE(e);
    int64_t start = nowMs();
    {
        std::lock_guard<std::mutex> lock(e->m);
        e->stallAt = kStalled;
        e->stallUntilMs = start + 10 * static_cast<int64_t>(kStalled + 1) + kStallMs;
    }
    ASSERT_TRUE(e->StartTimer(true, 10));
    EXPECT_FALSE(e->StartTimer(true, 20));   // a running periodic timer stays
    const size_t total = kStalled + kStallMs / 10 + 100;
    ASSERT_TRUE(wexo::test::waitFor([&] { return e->Times().size() >= total; }, 30000));
    ASSERT_TRUE(e->StopTimer());
    auto times = e->Times();
    auto lateness = [&](size_t k) { return times[k] - (start + 10 * static_cast<int64_t>(k + 1)); };
    for (size_t k = 0; k < total; ++k) {
        EXPECT_GE(lateness(k), -1) << k;   // never early
        if (k >= kStalled + kStallMs / 10) {
            EXPECT_LT(lateness(k), kStallMs) << k << ": the stall pushed the deadlines";
        }
    }
}

TEST(EventWrapper, OneShotTimerRestart)
{
    // The restart comes right after the first start, far inside its 500 ms, and
    // asks for 800: firing before 800 would be the first timer's. (A sleep
    // between the two let a loaded machine fire the first before the restart.)
    std::unique_ptr<EventWrapper> e(EventWrapper::Create());
    int64_t start = nowMs();
    ASSERT_TRUE(e->StartTimer(false, 500));
    int64_t restart = nowMs();
    ASSERT_TRUE(e->StartTimer(false, 800));
    ASSERT_LT(restart - start, 400);
    EXPECT_EQ(e->Wait(5000), kEventSignaled);
    int64_t fired = nowMs() - restart;
    EXPECT_GE(fired, 795);
    // It sets the event once only.
    EXPECT_EQ(e->Wait(250), kEventTimeout);
    EXPECT_TRUE(e->StopTimer());
    EXPECT_TRUE(e->StopTimer());
}

TEST(Locks, CriticalSectionIsRecursiveAndExcludes)
{
    std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
    cs->Enter();
    EXPECT_TRUE(cs->TryEnter());
    std::atomic<bool> otherGot{true};
    std::thread([&] {
        otherGot = cs->TryEnter();
        if (otherGot)
            cs->Leave();
    }).join();
    EXPECT_FALSE(otherGot.load());
    cs->Leave();
    cs->Leave();

    int counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CriticalSectionScoped lock(cs.get());
                ++counter;
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Locks, ConditionVariableAndRWLock)
{
    std::unique_ptr<CriticalSectionWrapper> cs(CriticalSectionWrapper::CreateCriticalSection());
    std::unique_ptr<ConditionVariableWrapper> cv(ConditionVariableWrapper::CreateConditionVariable());
    cs->Enter();
    auto before = nowMs();
    EXPECT_FALSE(cv->SleepCS(*cs, 30));
    EXPECT_GE(nowMs() - before, 29);
    bool ready = false;
    std::thread waker([&] {
        CriticalSectionScoped lock(cs.get());
        ready = true;
        cv->WakeAll();
    });
    while (!ready)
        cv->SleepCS(*cs, 1000);
    cs->Leave();
    waker.join();

    std::unique_ptr<RWLockWrapper> rw(RWLockWrapper::CreateRWLock());
    ASSERT_TRUE(rw);
    {
        ReadLockScoped r1(*rw);
        ReadLockScoped r2(*rw);   // shared access by two readers
    }
    WriteLockScoped w(*rw);
}

TEST(Misc, AtomicAlignedAndCores)
{
    Atomic32Wrapper a(5);
    EXPECT_EQ(++a, 6);
    EXPECT_EQ(--a, 5);
    a = 9;
    EXPECT_EQ(a.Value(), 9);

    EXPECT_EQ(AlignedMalloc(100, 3), nullptr);
    EXPECT_EQ(AlignedMalloc(100, 0), nullptr);
    for (size_t align : {1u, 8u, 64u, 4096u}) {
        void* p = AlignedMalloc(100, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        std::memset(p, 0xAB, 100);
        AlignedFree(p);
    }
    AlignedFree(nullptr);

    uint32_t cores = CpuInfo::DetectNumberOfCores();
    EXPECT_GE(cores, 1u);
    EXPECT_EQ(CpuInfo::DetectNumberOfCores(), cores);
}

namespace thread_event_test_receive_time {

int64_t RealTimeNs(int64_t offsetMs)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + offsetMs * 1000000;
}

// The receive time of the datagram a thread hands on: its age, none outside
// a delivery, none on other threads, and none for a stamp the real-time
// clock has since stepped away from.
TEST(DatagramReceiveTime, AgeWithinADeliveryOnItsThreadOnly)
{
    EXPECT_EQ(CurrentDatagramAgeUs(), 0);
    {
        const ScopedDatagramReceiveTime received(RealTimeNs(-30));
        EXPECT_GE(CurrentDatagramAgeUs(), 30000);
        EXPECT_LT(CurrentDatagramAgeUs(), kMaxDatagramAgeUs);
        int64_t elsewhere = -1;
        std::thread([&] { elsewhere = CurrentDatagramAgeUs(); }).join();
        EXPECT_EQ(elsewhere, 0);
        {
            // A packet sent from within the delivery carries none.
            const ScopedDatagramReceiveTime outgoing(0);
            EXPECT_EQ(CurrentDatagramAgeUs(), 0);
        }
        EXPECT_GE(CurrentDatagramAgeUs(), 30000);
    }
    EXPECT_EQ(CurrentDatagramAgeUs(), 0);
    // The clock stepped back after the stamp, or forward past any late reader.
    for (int64_t offsetMs : {5000, 2000, -2000, -3600 * 1000}) {
        const ScopedDatagramReceiveTime stepped(RealTimeNs(offsetMs));
        EXPECT_EQ(CurrentDatagramAgeUs(), 0) << offsetMs;
    }
}

} // namespace thread_event_test_receive_time
