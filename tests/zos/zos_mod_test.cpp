/*
 * Tests the task module under its ways of driving a task: on a thread of its own, on a shared
 * manager thread, or by turns of the main queue. Entry functions are plain function pointers, so
 * tests and handlers meet through g_board, static variables and atomics, and the test thread polls
 * these with waitFor. The parameterised fixtures run the same body once per drive mode. The Mod
 * fixture starts no main queue thread, so the test thread itself turns that queue with drain() and
 * decides when driven work runs. In both fixtures the drive mode is set before Zos_ModInit, and
 * tasks start after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_list.h"
#include "zos/zos_mod.h"
#include "zos/zos_task.h"

using wexo::platform::MainQueue;
using wexo::test::ZosEnvTest;

namespace {

using wexo::test::waitFor;

enum class Drive { OwnThread, MgrThread, MainQueue };

const char *driveName(Drive d)
{
    return d == Drive::OwnThread ? "OwnThread" : d == Drive::MgrThread ? "MgrThread" : "MainQueue";
}

// Shared state of the ping-pong and fan-in entry functions.
struct Board {
    std::mutex mu;
    // Task ids of the two players, filled in by the test before the first message goes out, so the
    // handlers can read them without a lock.
    uint32_t a = 0, b = 0;
    std::atomic<int> rounds{0};
    int target = 0;
    std::atomic<int> disorder{0};
    // Last sequence number seen from each sender. Starting at -1 makes 0 the first number
    // expected.
    std::vector<int> lastSeq = std::vector<int>(8, -1);
    std::atomic<int> received{0};
};
// Entry functions get nothing but the message, so they reach the running test's board through this
// pointer, which SetUp sets before a task can start.
Board *g_board;

// Both players share this entry and tell themselves apart by the receiving task id. The message's
// object carries the round plus one. Task b answers without counting and a closes the round: b
// gets 1 in round 0 and sends 1 to a, which raises rounds to 1 and sends 2. A lost, repeated or
// reordered message would not match rounds and counts as disorder.
int32_t pingEntry(ST_ZOS_MSG *m)
{
    Board &b = *g_board;
    int seq = static_cast<int>(Zos_MsgGetObject(m)) - 1;
    int expect = b.rounds.load();
    if (seq != expect)
        b.disorder++;
    uint32_t self = m->iRecvTaskId;
    uint32_t other = self == b.a ? b.b : b.a;
    if (self == b.a)
        b.rounds++;
    // The new count is read after a's increment, so the exchange ends by itself once a reaches the
    // target: at 300 nothing more is sent.
    if (b.rounds.load() < b.target)
        Zos_MsgSendX(self, other, 1, static_cast<size_t>(b.rounds.load() + 1), nullptr, 0);
    return 0;
}

// Each message holds two ints, the sender's index and its sequence number. Order is checked per
// sender, because messages of different senders may interleave freely. A message of the wrong
// length counts as disorder and is not read, and it leaves received short, so the test's wait
// fails too.
int32_t fanInEntry(ST_ZOS_MSG *m)
{
    Board &b = *g_board;
    auto *d = static_cast<const int *>(Zos_MsgGetData(m));
    if (!d || Zos_MsgGetDataLen(m) != 2 * sizeof(int)) {
        b.disorder++;
        return 0;
    }
    if (d[1] != b.lastSeq[d[0]] + 1)
        b.disorder++;
    // The number is stored even after a mismatch, so one gap is counted once and not again for
    // each later message.
    b.lastSeq[d[0]] = d[1];
    b.received++;
    return 0;
}

} // namespace

class ModDrive : public ZosEnvTest, public ::testing::WithParamInterface<Drive> {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        // Mode 0 stands for the main queue and 1 for both thread modes. Those two differ only in
        // the own-thread flag that start() passes.
        Zos_CfgSetModDrvMode(GetParam() == Drive::MainQueue ? 0 : 1);
        ASSERT_EQ(Zos_ModInit(), 0u);
        if (GetParam() == Drive::MainQueue) {
            ASSERT_TRUE(MainQueue::instance().startThread());
        }
        g_board = &board_;
    }
    void TearDown() override
    {
        // The main queue stops first: the manager goes on the thread that drives it.
        if (GetParam() == Drive::MainQueue)
            MainQueue::instance().stopThread();
        Zos_ModDestroy();
        // Runs on this thread what the stopped queue still holds, before the environment goes
        // away.
        MainQueue::instance().drain();
        ZosEnvTest::TearDown();
    }
    uint32_t start(const char *name, PFN_ZOSMODENTRY entry)
    {
        uint32_t id = 0;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. A failed start is recorded and the test goes on.
        EXPECT_EQ(Zos_ModTaskStart(name, 3, 100, 0, GetParam() == Drive::OwnThread, nullptr, nullptr, entry, &id),
                  0u);
        return id;
    }
    Board board_;
};

TEST_P(ModDrive, PingPongKeepsOrder)
{
    board_.target = 300;
    board_.a = start("ping", pingEntry);
    board_.b = start("pong", pingEntry);
    // The opening message goes to b with object 1, which pingEntry reads as round 0.
    ASSERT_EQ(Zos_MsgSendX(board_.a, board_.b, 1, 1, nullptr, 0), 0u);
    EXPECT_TRUE(waitFor([&] { return board_.rounds.load() >= board_.target; }));
    EXPECT_EQ(board_.disorder.load(), 0);
}

TEST_P(ModDrive, FanInFromFourThreadsKeepsEachSendersOrder)
{
    uint32_t rx = start("sink", fanInEntry);
    constexpr int kPer = 200;
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([rx, s] {
            for (int i = 0; i < kPer; ++i) {
                // The pair fanInEntry expects. A refused send is repeated with the same i, so
                // retries leave no gap in the sender's numbers.
                int d[2] = {s, i};
                // A full queue refuses the message; the sender tries again.
                while (Zos_MsgSendX(rx, rx, 7, 0, d, sizeof d) != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto &t : senders)
        t.join();
    EXPECT_TRUE(waitFor([&] { return board_.received.load() == 4 * kPer; }));
    EXPECT_EQ(board_.disorder.load(), 0);
}

// The outer call must have finished when PerformX returns, as the results are read without
// waiting. The nested call must run inline: innerAt takes 1 and outerEnd 2. If it were put off
// until outer ended, the numbers would be swapped, and if it were queued and waited for, the task
// would wait for itself.
TEST_P(ModDrive, PerformXRunsInlineOnTheTargetAndBlocksElsewhere)
{
    // Static, so that the lambdas need no capture and can turn into plain function pointers.
    static std::atomic<int> order{0};
    static std::atomic<int> innerAt{0}, outerEnd{0};
    static uint32_t s_id;
    order = 0;
    s_id = start("perf", [](ST_ZOS_MSG *) -> int32_t { return 0; });
    // From the test thread: returns only once the call ran.
    auto outer = [](uintptr_t a, uintptr_t b) {
        EXPECT_EQ(a, 5u);
        EXPECT_STREQ(reinterpret_cast<const char *>(b), "five");
        // Called again on the task's own thread: runs before returning.
        Zos_ModPerformX(s_id, reinterpret_cast<PFN_ZOSMODPROC>(+[] { innerAt = ++order; }), nullptr);
        outerEnd = ++order;
    };
    // The format describes the arguments that follow it. Each arrives in the function as one word,
    // the string as its address.
    ASSERT_EQ(Zos_ModPerformX(s_id, reinterpret_cast<PFN_ZOSMODPROC>(+outer), "%u %s", 5u, "five"), 0u);
    EXPECT_EQ(innerAt.load(), 1);
    EXPECT_EQ(outerEnd.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModDrive, ::testing::Values(Drive::OwnThread, Drive::MgrThread, Drive::MainQueue),
                         [](const auto &info) { return std::string(driveName(info.param)); });

// A stop from another thread returns only after the message the task is
// handling: what the entry uses may go right after the stop. (Tasks driven
// from the main queue are stopped on that queue's thread.)
namespace stopwait {
// Shared by the handler and the test, and still set when the next drive mode runs in the same
// process, so the test clears them first.
std::atomic<bool> entered{false}, stopping{false}, stopReturned{false}, stopSeenEarly{false}, left{false};
// Holds the task inside a message until the stop is about to be called, then watches for up to 100
// ms whether it returns. The result is stored before left is set, so a test that has seen left can
// read stopSeenEarly.
int32_t slowEntry(ST_ZOS_MSG *)
{
    entered = true;
    EXPECT_TRUE(waitFor([] { return stopping.load(); }));
    // Long enough for a stop that does not wait to come back.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until && !stopReturned.load())
        std::this_thread::yield();
    stopSeenEarly = stopReturned.load();
    left = true;
    return 0;
}
} // namespace stopwait

// A type of its own, so that it can be instantiated without the main queue mode while sharing
// ModDrive's setup.
class ModStop : public ModDrive {};

TEST_P(ModStop, AStopWaitsForTheMessageBeingHandled)
{
    using namespace stopwait;
    entered = stopping = stopReturned = stopSeenEarly = left = false;
    uint32_t id = start("slow", slowEntry);
    ASSERT_EQ(Zos_MsgSendX(id, id, 1, 1, nullptr, 0), 0u);
    // The stop must find the message already being handled. Stopping earlier could meet it still
    // in the queue and prove nothing.
    ASSERT_TRUE(waitFor([] { return entered.load(); }));
    std::thread stopper([&] {
        // Set just before the call, because slowEntry starts its 100 ms window when it sees this
        // flag.
        stopping = true;
        EXPECT_EQ(Zos_ModTaskStop(id), 0u);
        stopReturned = true;
    });
    stopper.join();
    ASSERT_TRUE(waitFor([] { return left.load(); }));
    EXPECT_FALSE(stopSeenEarly.load());
}

INSTANTIATE_TEST_SUITE_P(Modes, ModStop, ::testing::Values(Drive::OwnThread, Drive::MgrThread),
                         [](const auto &info) { return std::string(driveName(info.param)); });

class Mod : public ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        Zos_CfgSetModDrvMode(0);
        ASSERT_EQ(Zos_ModInit(), 0u);
        MainQueue::instance().drain(); // leftovers of other tests; this thread is now the main thread
    }
    void TearDown() override
    {
        Zos_ModDestroy();
        MainQueue::instance().drain();
        ZosEnvTest::TearDown();
    }
};

// Each handler run notes how many messages are still in the manager's queue. Five messages give 4,
// 3, 2, 1, 0, which shows that a message has left the queue before its entry runs.
TEST_F(Mod, PassiveDriveTakesOneMessagePerMainQueueTurn)
{
    static std::vector<uint32_t> left;
    left.clear();
    uint32_t id = 0;
    ASSERT_EQ(Zos_ModTaskStart("drv", 2, 0, 0, 0, nullptr, nullptr,
                               [](ST_ZOS_MSG *) -> int32_t {
                                   left.push_back(Zos_PQueueGetBusyCount(Zos_EnvLocateModMgr()->pstQueue));
                                   return 0;
                               },
                               &id),
              0u);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Zos_MsgSendX(id, id, 1, 0, nullptr, 0), 0u);
    EXPECT_TRUE(left.empty()); // nothing runs until the main queue turns
    MainQueue::instance().drain();
    EXPECT_EQ(left, (std::vector<uint32_t>{4, 3, 2, 1, 0}));
}

TEST_F(Mod, MessagesForAStoppedDrivenTaskAreDropped)
{
    static int calls;
    calls = 0;
    uint32_t id = 0;
    ASSERT_EQ(Zos_ModTaskStart("gone", 2, 0, 0, 0, nullptr, nullptr,
                               [](ST_ZOS_MSG *) -> int32_t { return ++calls, 0; }, &id),
              0u);
    // Queued while the task still exists. With no drain before the stop, the message is still
    // waiting when its receiver goes.
    ASSERT_EQ(Zos_MsgSendX(id, id, 1, 0, nullptr, 0), 0u);
    EXPECT_EQ(Zos_ModTaskStop(id), 0u);
    MainQueue::instance().drain();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log_.has("task<gone:240> module stop ok."));
}

// A stop can leave a task's delete note in its queue (the loop took a message
// just before the stop marked the task); freeing the slot clears the note, and
// what is left in the queue must still be told apart from the messages.
TEST_F(Mod, ADeleteNoteLeftInAQueueIsNotTakenForAMessage)
{
    // Takes a slot without starting a task, so no loop competes for the queue built below.
    ST_ZOS_MOD_TASK *t = Zos_ModGetTask("left", 3);
    ASSERT_NE(t, nullptr);
    uint32_t id = t->iTaskId;
    ST_ZOS_PQUEUE *q = nullptr;
    ASSERT_EQ(Zos_PQueueCreate(1, 1, 4, 4, ZOS_MOD_MAX_PRIORITY, &q), 0u);
    ASSERT_EQ(Zos_PQueueAdd(q, 0, t->aiDelNote), 0u);
    ST_ZOS_MSG *msg = Zos_MsgCreateX(id, id, 1, 0, nullptr, 0);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(Zos_PQueueAdd(q, 3, msg), 0u);
    // The slot is changed under the module lock, which is released again before Zos_ModPutTask is
    // called.
    Zos_ModLock();
    t->pstQueue = q;
    Zos_ModUnlock();
    EXPECT_EQ(Zos_ModPutTask(id), 0u);
    // The queue held one note and one real message. Treating the note as a message would leave
    // this line in the log.
    EXPECT_FALSE(log_.has("MsgDelete invalid magic."));
}

// Out-of-range priorities are clamped to 1 and 8: 0 becomes 1 and 9 becomes 8. An empty name is
// replaced by a generated one, and a second task called "lo" is refused.
TEST_F(Mod, StartRulesPrioritiesNamesAndSlots)
{
    auto entry = [](ST_ZOS_MSG *) -> int32_t { return 0; };
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(Zos_ModTaskStart("lo", 0, 0, 0, 1, nullptr, nullptr, entry, &a), 0u);
    ASSERT_EQ(Zos_ModTaskStart("", 9, 0, 0, 0, nullptr, nullptr, entry, &b), 0u);
    // The lock stays held while the pointers from Zos_ModFindTask are in use, as the task slots
    // are shared with the module's threads.
    Zos_ModLock();
    EXPECT_EQ(Zos_ModFindTask(a)->ucPriority, 1);
    EXPECT_EQ(Zos_ModFindTask(a)->pstQueue->iMaxNum, 20u);
    EXPECT_EQ(Zos_ModFindTask(b)->ucPriority, 8);
    EXPECT_STREQ(Zos_ModFindTask(b)->acName, "TASK01");
    Zos_ModUnlock();
    EXPECT_EQ(Zos_ModTaskStart("lo", 3, 0, 0, 1, nullptr, nullptr, entry, &c), 1u);
    EXPECT_TRUE(log_.has("task<lo:240> already exist."));
    EXPECT_EQ(Zos_ModTaskStart("noentry", 3, 0, 0, 1, nullptr, nullptr, nullptr, &c), 1u);
    // After a failed start the id is 0xFFFFFFFF, not the 0 that c began with.
    EXPECT_EQ(c, 0xFFFFFFFFu);
    // A failing init frees the slot again.
    EXPECT_EQ(Zos_ModTaskStart("badinit", 3, 0, 0, 1, [](const char *, uint32_t) -> uint32_t { return 1; },
                               nullptr, entry, &c),
              1u);
    EXPECT_TRUE(log_.has("module task<badinit> init failed."));
    EXPECT_EQ(Zos_ModTaskStop(a), 0u);
    EXPECT_EQ(Zos_ModTaskStop(b), 0u);

    Zos_ModDestroy();
    // The base fixture is called directly, because Mod::SetUp would run Zos_ModInit before the
    // task count could be changed. The environment is left set up for the normal TearDown. A count
    // of 3 then gives 5 slots.
    ZosEnvTest::TearDown();
    ZosEnvTest::SetUp();
    ASSERT_EQ(Zos_CfgLocate() != nullptr, true);
    Zos_CfgLocate()->iTaskCount = 3;
    Zos_CfgSetModDrvMode(0);
    ASSERT_EQ(Zos_ModInit(), 0u);
    EXPECT_EQ(Zos_EnvLocateModMgr()->iSlotCount, 5u);
}

TEST_F(Mod, WithoutThreadsOwnThreadRequestsAreDriven)
{
    // The module is taken down and initialised again so that it starts with thread support already
    // off.
    Zos_ModDestroy();
    Zos_CfgSetOsThreadSupt(0);
    ASSERT_EQ(Zos_ModInit(), 0u);
    uint32_t id = 0;
    // Asks for an own thread with the flag 1. The start still succeeds, but the task ends up
    // driven, with bOwnThread false.
    ASSERT_EQ(Zos_ModTaskStart("drv", 2, 0, 0, 1, nullptr, nullptr, [](ST_ZOS_MSG *) -> int32_t { return 0; }, &id),
              0u);
    EXPECT_TRUE(log_.has("task<drv> driven by main thread."));
    Zos_ModLock();
    EXPECT_FALSE(Zos_ModFindTask(id)->bOwnThread);
    Zos_ModUnlock();
}

TEST_F(Mod, NegativeEntryResultPausesUntilStop)
{
    static std::atomic<int> calls{0};
    calls = 0;
    uint32_t id = 0;
    ASSERT_EQ(Zos_ModTaskStart("pause", 2, 0, 0, 1, nullptr, nullptr,
                               [](ST_ZOS_MSG *) -> int32_t { return ++calls, -1; }, &id),
              0u);
    ASSERT_EQ(Zos_MsgSendX(id, id, 1, 0, nullptr, 0), 0u);
    ASSERT_EQ(Zos_MsgSendX(id, id, 1, 0, nullptr, 0), 0u);
    EXPECT_TRUE(waitFor([] { return calls.load() == 1; }));
    // Back at its queue, the paused task leaves the second message there.
    auto idleWithOneQueued = [id] {
        Zos_ModLock();
        ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
        bool r = t && t->iState == ZOS_TASK_STATE_READY && Zos_PQueueGetBusyCount(t->pstQueue) == 1;
        Zos_ModUnlock();
        return r;
    };
    EXPECT_TRUE(waitFor(idleWithOneQueued));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(Zos_ModTaskStop(id), 0u);
    Zos_ModLock();
    EXPECT_EQ(Zos_ModFindTask(id), nullptr);
    Zos_ModUnlock();
}

// A task that does not end gets about 6 s (counted on a fake clock here),
// then the stop gives up with "module stop timeout".
TEST_F(Mod, StopGivesUpAfterAboutSixSeconds)
{
    static std::atomic<bool> inside{false}, release{false};
    static std::atomic<uint64_t> waitedMs{0};
    inside = release = false;
    waitedMs = 0;
    uint32_t id = 0;
    ASSERT_EQ(Zos_ModTaskStart("stuck", 2, 0, 0, 1, nullptr, nullptr,
                               [](ST_ZOS_MSG *) -> int32_t {
                                   inside = true;
                                   // Blocks while release is false. It takes both the store and
                                   // notify_all at the end of the test to wake it.
                                   release.wait(false);
                                   return 0;
                               },
                               &id),
              0u);
    ASSERT_EQ(Zos_MsgSendX(id, id, 1, 0, nullptr, 0), 0u);
    ASSERT_TRUE(waitFor([] { return inside.load(); }));
    // The hook adds up the requested delays and returns at once, so six seconds of waiting pass
    // without real sleep. It is removed again before the task is let go.
    Zos_ModSetDelayHook([](uint32_t ms) -> uint32_t { return waitedMs += ms, 0; });
    EXPECT_EQ(Zos_ModTaskStop(id), 1u);
    Zos_ModSetDelayHook(nullptr);
    EXPECT_TRUE(log_.has("task<stuck:" + std::to_string(id) + "> module stop timeout."));
    EXPECT_GE(waitedMs.load(), 5900u);
    EXPECT_LE(waitedMs.load(), 6100u);
    // Let go, the task ends at its next look at the queue and frees its slot.
    release = true;
    release.notify_all();
    EXPECT_TRUE(waitFor([id] {
        Zos_ModLock();
        bool gone = Zos_ModFindTask(id) == nullptr;
        Zos_ModUnlock();
        return gone;
    }));
}

TEST_F(Mod, DelegateAndMainThreadCalls)
{
    static std::atomic<int> ran{0};
    static std::mutex mu;
    static std::vector<std::string> names;
    ran = 0;
    names.clear();
    // The name is added before ran goes up, so once ran reaches 8 all eight names are in the list.
    // Each call passes 1, which makes the sum equal the number of calls.
    auto onDelegate = [](uintptr_t i) {
        char buf[16];
        std::lock_guard<std::mutex> l(mu);
        names.push_back(Zos_TaskGetThreadName(buf));
        ran += static_cast<int>(i);
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Zos_ModPerform(ZOS_TASK_ID_ANY, reinterpret_cast<PFN_ZOSMODPROC>(+onDelegate), "%d", 1), 0u);
    EXPECT_TRUE(waitFor([] { return ran.load() == 8; }));
    {
        std::lock_guard<std::mutex> l(mu);
        for (const auto &n : names)
            EXPECT_EQ(n.rfind("ZOSD0", 0), 0u) << n;
    }

    // Task 15: queued to the main queue; from the main thread PerformX runs at once.
    static std::atomic<int> mainRuns{0};
    mainRuns = 0;
    auto onMain = [] {
        EXPECT_TRUE(Zos_TaskIsMainThread());
        mainRuns++;
    };
    ASSERT_EQ(Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(+onMain), nullptr), 0u);
    EXPECT_EQ(mainRuns.load(), 0);
    MainQueue::instance().drain();
    EXPECT_EQ(mainRuns.load(), 1);
    ASSERT_EQ(Zos_ModPerformX(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(+onMain), nullptr), 0u);
    EXPECT_EQ(mainRuns.load(), 2);
    // From another thread PerformX waits until the main queue ran it.
    std::thread other([&] {
        Zos_ModPerformX(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(+[] { mainRuns += 10; }), nullptr);
        EXPECT_EQ(mainRuns.load(), 12);
    });
    // This thread has to keep draining while the other one waits in PerformX. Joining first would
    // block both. The count goes from 2 to 12.
    EXPECT_TRUE(waitFor([] {
        MainQueue::instance().drain();
        return mainRuns.load() == 12;
    }));
    other.join();

    // With a UI-event callback, task 15 goes there and not to the main queue.
    static ST_ZOS_EVNT *handed;
    handed = nullptr;
    // The callback only keeps the event. The call runs when the test passes it to Zos_ModProcEvnt,
    // which takes mainRuns from 12 to 13.
    Zos_CfgSetUiEvnt([](ST_ZOS_EVNT *e) -> uint32_t { return handed = e, 0u; });
    ASSERT_EQ(Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(+onMain), nullptr), 0u);
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(MainQueue::instance().pending(), 0u);
    EXPECT_EQ(Zos_ModProcEvnt(handed), 0u);
    EXPECT_EQ(mainRuns.load(), 13);
}

// Fourteen words are the most a call accepts and 15 are refused with result 1. The values 0, 3, 6
// up to 39 all differ, so a swapped or dropped word would show in the comparison.
TEST_F(Mod, ManyArgumentWordsAndTooMany)
{
    static uintptr_t got[14];
    auto f = [](uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f2, uintptr_t g,
                uintptr_t h, uintptr_t i, uintptr_t j, uintptr_t k, uintptr_t l, uintptr_t m, uintptr_t n) {
        uintptr_t v[14] = {a, b, c, d, e, f2, g, h, i, j, k, l, m, n};
        memcpy(got, v, sizeof v);
    };
    uintptr_t words[14];
    for (int i = 0; i < 14; ++i)
        words[i] = static_cast<uintptr_t>(i * 3);
    EXPECT_EQ(Zos_ModEvntInvoke(reinterpret_cast<PFN_ZOSMODPROC>(+f), words, 14), 0u);
    EXPECT_EQ(memcmp(got, words, sizeof words), 0);
    EXPECT_EQ(Zos_ModEvntInvoke(reinterpret_cast<PFN_ZOSMODPROC>(+f), words, 15), 1u);
    EXPECT_TRUE(log_.has("ModTaskEntry too many parameters 15."));

    // Signed values are sign-extended, "%*p" gives two words.
    static intptr_t s;
    static uintptr_t len;
    auto g = [](intptr_t a, uintptr_t l, uintptr_t) {
        s = a;
        len = l;
    };
    // The three arguments become three words: -3, the length 2 and the address of "ab". A 16-bit
    // -3 that was not sign-extended would arrive as 65533.
    ST_ZOS_EVNT *e = Zos_EvntCreateFmtS(0, "%hd %*p", -3, 2, "ab");
    // Zos_ModProcEvnt takes nothing but the event, so the function and the format travel in it as
    // parameters.
    Zos_EParmSetPtr(e, ZOS_MOD_PARM_FUNC, reinterpret_cast<void *>(+g));
    Zos_EParmSetStr(e, ZOS_MOD_PARM_FORMAT, "%hd %*p");
    EXPECT_EQ(Zos_ModProcEvnt(e), 0u);
    EXPECT_EQ(s, -3);
    EXPECT_EQ(len, 2u);
}
