/*
 * Checks the locking and signalling primitives, then the atomics, thread-local slot, exception,
 * agent and endpoint types of the common library. Most of the locking tests use a second thread to
 * observe what the first one holds, and they join it before looking at the outcome. Tests of
 * misuse create a LogCapture first, which sends log records through collect into one global list,
 * and then count the reports. That list is shared, so one capture may exist at a time.
 */
#include "Common/Common.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace lock_test {

using namespace std::chrono;

namespace {

// True when the thread sleeps in the kernel (state S in its stat line).
bool threadSleeps(pid_t tid)
{
    // The line reads like "123 (name) S 1 ...". The name may itself contain spaces or parentheses,
    // so the search goes for the last ')' and the state is two characters behind it. Text too
    // short to hold a state counts as not sleeping.
    std::string stat = wexo::test::readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// Guards g_records, because a report is added on the thread that caused it. The tests index the
// list without the lock, after joining that thread.
std::mutex g_recordsMutex;
std::vector<std::string> g_records;

void collect(int level, const char* module, const Common::String& text)
{
    std::lock_guard<std::mutex> l(g_recordsMutex);
    // Joins the parts with bars, so a failed check reads "0|assert|content:...", which is what the
    // tests search for.
    g_records.push_back(std::to_string(level) + "|" + module + "|" + text.c_str());
}

struct LogCapture {
    LogCapture()
    {
        // Old records are dropped before the callback is installed, so the count starts at zero
        // for this capture.
        g_records.clear();
        Common::setLogLevel(4);
        Common::setLogCallback(&collect);
    }
    ~LogCapture()
    {
        // The callback is removed before the level goes back to -1, which leaves logging off for
        // the following tests.
        Common::setLogCallback(nullptr);
        Common::setLogLevel(-1);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(g_recordsMutex);
        return g_records.size();
    }
};

} // namespace

TEST(RecMutex, TmpUnlockReleasesAllLevelsForAnotherThread)
{
    Common::RecMutex m;
    m.lock();
    m.lock();
    m.lock();
    // Gives up all three levels at once and returns how many there were. If one level stayed
    // behind, the thread below would block in RecLock and the join would not return.
    int n = m.tmpUnlock();
    EXPECT_EQ(n, 3);
    std::atomic<bool> got{false};
    std::thread t([&] {
        Common::RecLock l(m);
        got = true;
    });
    t.join();
    EXPECT_TRUE(got);
    // Takes the mutex again at the recorded depth, so three plain unlocks are needed to reach
    // zero.
    m.tmpLock(n);
    EXPECT_EQ(m.depthOfCaller(), 3);
    m.unlock();
    m.unlock();
    m.unlock();
    EXPECT_EQ(m.depthOfCaller(), 0);
}

TEST(RecMutex, UnlockByNonOwnerIsReportedAndIgnored)
{
    LogCapture cap;
    Common::RecMutex m;
    m.lock();
    std::thread t([&] {
        // Each of the three misuses on this thread makes one report: unlock, tmpUnlock and the
        // constructor of TmpUnlock. The destructor adds none, hence exactly 3, and the owner's
        // depth stays 1.
        m.unlock();
        EXPECT_EQ(m.tmpUnlock(), 0);
        Common::TmpUnlock u(m); // records 0 levels, restores nothing
    });
    t.join();
    EXPECT_EQ(m.depthOfCaller(), 1);
    EXPECT_EQ(cap.count(), 3u);
    EXPECT_NE(g_records[0].find("0|assert|content:0,"), std::string::npos) << g_records[0];
    m.unlock();
}

TEST(RecMutex, ScopeGuardsAcrossThreads)
{
    Common::RecMutex m;
    std::atomic<int> inside{0};
    std::atomic<bool> otherRan{false};
    // Declared outside the block because it must be joined after the three guards have released
    // the mutex. A join inside the block would wait for a thread that is itself waiting for this
    // lock.
    std::thread t2;
    {
        Common::RecLock a(m);
        Common::RecLock b(m);
        Common::RecLock c(m);
        {
            // Lifts all three levels for the inner block and restores them at its end; the other
            // thread has to finish within it.
            Common::TmpUnlock u(m);
            std::thread t([&] {
                Common::RecLock l(m);
                otherRan = true;
            });
            t.join();
        }
        EXPECT_EQ(m.depthOfCaller(), 3);
        // Another thread waits while we hold it: once it sleeps in the
        // kernel past its last step before the lock, it is waiting there.
        std::atomic<pid_t> tid{0};
        t2 = std::thread([&] {
            // Stored right before the lock attempt, so a sleeping thread with a nonzero id has
            // reached the lock. This avoids guessing with a fixed delay.
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            Common::RecLock l(m);
            inside = 1;
        });
        EXPECT_TRUE(wexo::test::waitFor([&] { return tid.load() != 0 && threadSleeps(tid.load()); }));
        EXPECT_EQ(inside.load(), 0);
    }
    t2.join();
    EXPECT_TRUE(otherRan);
    EXPECT_EQ(inside.load(), 1);
}

TEST(Mutex, TryLockHeldByAnotherThread)
{
    pthread_mutex_t raw;
    ASSERT_TRUE(Common::initMutex(&raw, false));
    ASSERT_TRUE(Common::lockMutex(&raw));
    // The attempt is made from another thread, so its result does not depend on whether the mutex
    // would let its owner in again.
    std::thread t([&] { EXPECT_FALSE(Common::trylockMutex(&raw)); });
    t.join();
    EXPECT_TRUE(Common::unlockMutex(&raw));
    EXPECT_TRUE(Common::trylockMutex(&raw));
    // The successful try took the mutex, and destroying a locked pthread mutex is undefined.
    Common::unlockMutex(&raw);
    Common::uninitMutex(&raw);
}

TEST(Event, PendingSignalsAreCappedAtEight)
{
    void* e = Common::createEvent();
    ASSERT_NE(e, nullptr);
    // Ten signals with nobody waiting leave eight pending and two are dropped. The loop below
    // takes them one by one with a zero timeout and ends at the first wait that finds none.
    for (int i = 0; i < 10; ++i) Common::setEvent(e);
    int got = 0;
    while (Common::waitEvent(e, 0)) ++got;
    EXPECT_EQ(got, 8);
    Common::destroyEvent(e);
}

TEST(Event, TimeoutAndWakeUp)
{
    void* e = Common::createEvent();
    auto t0 = steady_clock::now();
    EXPECT_FALSE(Common::waitEvent(e, 50));
    // Five milliseconds of slack allow for timer rounding. There is no upper bound, so a busy
    // machine does not fail the test.
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 45);

    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        Common::setEvent(e);
    });
    // A timeout of -1 waits without limit. A signal sent before the wait begins stays pending, so
    // the order of the two threads does not matter.
    EXPECT_TRUE(Common::waitEvent(e, -1));
    setter.join();

    // Several waiters, several signals: each signal wakes exactly one.
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    // Signals sent before a waiter is ready are kept, and three is below the cap of eight. The
    // 5000 ms limit turns a lost signal into a failed count instead of a hang.
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { if (Common::waitEvent(e, 5000)) ++woke; });
    for (int i = 0; i < 3; ++i) Common::setEvent(e);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_FALSE(Common::waitEvent(e, 0));
    Common::destroyEvent(e);
}

TEST(Event, NullEventIsReported)
{
    LogCapture cap;
    EXPECT_FALSE(Common::waitEvent(nullptr, 0));
    Common::setEvent(nullptr);
    Common::destroyEvent(nullptr);
    EXPECT_EQ(cap.count(), 3u);
    EXPECT_NE(g_records[0].find("content:pEvent,"), std::string::npos);
}

TEST(Atomics, AddAndSwapReturnOldValue)
{
    int volatile v = 5;
    EXPECT_EQ(Common::atomAdd(v, 3), 5);
    EXPECT_EQ(v, 8);
    std::atomic<int> a{1};
    // The atomic overload also returns the value from before: 1 plus -1 leaves 0, which the swap
    // then hands back while storing 9.
    EXPECT_EQ(Common::atomAdd(a, -1), 1);
    EXPECT_EQ(Common::atomSwap(a, 9), 0);
    EXPECT_EQ(a.load(), 9);
    Common::TLS tls;
    int x = 0;
    tls.set(&x);
    // The slot is per thread, so the new thread reads null while this one still finds its own
    // pointer.
    std::thread t([&] { EXPECT_EQ(tls.get(), nullptr); });
    t.join();
    EXPECT_EQ(tls.get(), &x);
}

TEST(Exception, ReasonLocationAndAgents)
{
    Common::Exception e(Common::String("x"), "a", 12);
    EXPECT_STREQ(e.what(), "x");
    EXPECT_TRUE(e.location() == "a:12");
    EXPECT_TRUE(Common::Exception("r", Common::String("loc")).location() == "loc");

    Common::Agent null(0);
    EXPECT_FALSE(null);
    try {
        // Of the integers tried, 0 gives a null agent and 1 is refused with an exception that
        // carries a location.
        Common::Agent bad(1);
        FAIL();
    } catch (const Common::Exception& ex) {
        EXPECT_TRUE(ex.reason() == "invalid agent");
        EXPECT_FALSE(ex.location().empty());
    }
    try {
        null.operator->();
        FAIL();
    } catch (const Common::Exception& ex) {
        EXPECT_TRUE(ex.reason() == "null agent");
    }
    Common::Agent a(Common::Handle<Common::ObjectAgent>(new Common::ObjectAgent));
    EXPECT_TRUE(a);
    Common::Agent b = a;
    // Copying an agent shares the underlying object: a and b hold one reference each, and the
    // temporary handle is gone by now.
    EXPECT_EQ(a.__agent()->refCnt(), 2);
}

TEST(Endpoint, DefaultsAndOrdering)
{
    Common::Endpoint e;
    EXPECT_TRUE(e.protocol.empty());
    EXPECT_EQ(e.port, 0);
    EXPECT_EQ(e.compressThreshold, -1);
    Common::Endpoint a1 = e, a2 = e, b0 = e;
    a1.options["a"] = "1";
    a2.options["a"] = "2";
    b0.options["b"] = "0";
    EXPECT_TRUE(a1 < a2);
    // Option keys are compared before values: "a" sorts before "b" although the value "1" is
    // greater than "0".
    EXPECT_TRUE(a1 < b0);
    EXPECT_FALSE(a1 < a1);
    Common::Endpoint p = e;
    p.protocol = "udp";
    Common::Endpoint q = e;
    q.protocol = "tcp";
    q.port = 99;
    // The protocol decides before the port, so 99 against 0 has no influence. The expected result
    // comes from String's own ordering and is not assumed to be alphabetical.
    EXPECT_EQ(q < p, Common::String("tcp") < Common::String("udp"));
    Common::ObjectId oid;
    EXPECT_TRUE(oid.name.empty() && oid.categories.empty() && oid.endpoints.empty());
}

}  // namespace lock_test
