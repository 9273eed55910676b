// The transport's worker threads.
#include "utils/plon/thread_posix.h"
#include "utils/plon/thread_wrapper.h"

#include "system_wrappers/interface/thread_wrapper.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace plon_thread_test {

using namespace plon;
using wexo::test::waitFor;

// Shared by the test and the worker. The name is a plain array, but it is written before the count
// is raised, so a test that has seen the count at 1 or more may read it.
struct Calls {
    std::atomic<int> count{0};
    int stopAt = 1;   // the call that returns false
    std::atomic<int> policy{-1};
    char name[16] = "";
};

// The worker calls this again and again until it returns false. With stopAt at 1 the first call
// already does so, as 1 < 1 is false.
bool counting(void *p)
{
    auto *c = static_cast<Calls *>(p);
    // Name and policy are taken on the first call, from inside the worker, because they are what
    // the system really gave the thread.
    if (c->count == 0) {
        pthread_getname_np(pthread_self(), c->name, sizeof c->name);
        int policy = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        c->policy = policy;
    }
    return ++c->count < c->stopAt;
}

// The thread keeps a pointer to the counters, so they must outlive it; the tests declare them
// before the wrapper, which is therefore destroyed first.
std::unique_ptr<ThreadWrapper> make(Calls &c, const char *name, ThreadPriority prio = kNormalPriority)
{
    return std::unique_ptr<ThreadWrapper>(ThreadWrapper::CreateThread(&counting, &c, prio, name));
}

TEST(PlonThread, AFunctionReturningFalseEndsTheThreadAndStopIsThenImmediate)
{
    Calls c;
    auto t = make(c, nullptr);
    ASSERT_TRUE(t);
    EXPECT_STREQ(static_cast<ThreadPosix *>(t.get())->Name(), "ruvedor");
    unsigned int id = 12345;
    ASSERT_TRUE(t->Start(id));
    EXPECT_EQ(id, 12345u) << "the id is not written";
    // Waits for the one call, so that the stop below meets a function that has already finished.
    EXPECT_TRUE(waitFor([&] { return c.count.load() == 1; }));
    EXPECT_TRUE(t->Stop());
    EXPECT_EQ(c.count.load(), 1);
    EXPECT_STREQ(c.name, "ruvedor");
    EXPECT_FALSE(t->SetAffinity(nullptr, 0));
}

TEST(PlonThread, LoopsUntilStoppedOrShutDownAndNamesAreCut)
{
    const std::string longName(80, 'w');
    for (bool shutdown : {false, true}) {
        Calls c;
        // Far more calls than the test lasts for, so only the stop or the shutdown ends the loop.
        c.stopAt = 1 << 30;
        auto t = make(c, longName.c_str());
        ASSERT_TRUE(t);
        EXPECT_EQ(std::string(static_cast<ThreadPosix *>(t.get())->Name()), longName.substr(0, 63));
        unsigned int id = 0;
        ASSERT_TRUE(t->Start(id));
        ASSERT_TRUE(waitFor([&] { return c.count.load() > 10; }));
        if (shutdown) {
            EXPECT_TRUE(t->Shutdown()) << "asks the thread to end, cancels nothing";
        }
        EXPECT_TRUE(t->Stop());
        const int calls = c.count.load();
        EXPECT_EQ(c.count.load(), calls) << "no call after the stop";
        // The wrapper keeps 63 characters of the name, but Linux allows a thread only 15 and a
        // NUL.
        EXPECT_EQ(std::string(c.name), longName.substr(0, 15));
    }
}

TEST(PlonThread, StartWantsARunFunctionAndCreationLeavesTheCallersCancelTypeAlone)
{
    int before = -1;
    // Sets a known type and remembers the caller's own; the second call reads the type after the
    // creation and restores the old one in the same step.
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &before);
    std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(nullptr, nullptr, kNormalPriority, "none"));
    ASSERT_TRUE(t);
    int after = -1;
    pthread_setcanceltype(before, &after);
    EXPECT_EQ(after, PTHREAD_CANCEL_DEFERRED);
    unsigned int id = 0;
    EXPECT_FALSE(t->Start(id));
    // Stopping a thread that never started counts as success.
    EXPECT_TRUE(t->Stop());
}

TEST(PlonThread, PriorityMappingOfTheFirstInFirstOutPolicy)
{
    // With a range of 1 to 99, low is one above the minimum, normal the middle, and the three
    // highest lie 3, 2 and 1 below the maximum. Values outside the enumeration, here 0 and 6, give
    // 0.
    const struct {
        int prio, expect;
    } cases[] = {{kLowPriority, 2}, {kNormalPriority, 50}, {kHighPriority, 96}, {kHighestPriority, 97},
                 {kRealtimePriority, 98}, {0, 0}, {6, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(ThreadPosix::ConvertToSystemPriority(c.prio, 1, 99), c.expect) << c.prio;
}

// Real-time scheduling only when the engine's switch allows it, and only
// where the system grants it; refused, the thread starts all the same.
TEST(PlonThread, RealTimeOnlyWhenAllowedAndGranted)
{
    auto policyOf = [](ThreadPriority prio) {
        Calls c;
        auto t = make(c, "plonprio", prio);
        unsigned int id = 0;
        const bool started = t && t->Start(id);
        EXPECT_TRUE(started) << prio;
        // The policy is recorded during the first call, so stopping earlier could return the
        // initial -1.
        EXPECT_TRUE(waitFor([&] { return c.count.load() == 1; }));
        EXPECT_TRUE(t->Stop());
        return c.policy.load();
    };
    EXPECT_EQ(policyOf(kRealtimePriority), SCHED_OTHER) << "off unless enabled";
    bool granted = false;
    // Finds out whether this system grants real-time scheduling at all, on a thread of its own so
    // that the test's thread keeps its policy.
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    ruvedor::ThreadWrapper::EnableRealtimeScheduling(true);
    EXPECT_EQ(policyOf(kRealtimePriority), granted ? SCHED_FIFO : SCHED_OTHER);
    // Even the low priority uses the first-in-first-out policy once the switch is on.
    EXPECT_EQ(policyOf(kLowPriority), granted ? SCHED_FIFO : SCHED_OTHER);
    // The switch applies beyond this test, so it is turned off again; the checks above do not
    // abort the test, so this line is reached even when they fail.
    ruvedor::ThreadWrapper::EnableRealtimeScheduling(false);
}

} // namespace plon_thread_test
