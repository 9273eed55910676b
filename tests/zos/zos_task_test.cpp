// Concurrency checks also run clean under ThreadSanitizer:
//   CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DWEXO_SHARED=OFF
//     -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread
//   cmake --build build-tsan -j4 --target zos_tests && build-tsan/zos_tests --gtest_filter='Task*:Lock*:PQueue*:Queue*:Zpios*'
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_list.h"
#include "zos/zos_print.h"
#include "zos/zos_mod.h"
#include "zos/zos_task.h"
#include "zos/zos_time.h"

using wexo::test::ZosModTest;

namespace {

using wexo::test::waitFor;

// The pair handed to a task's entry function holds the task id in word 0 and its state in word 1.
// The state is read here without the manager mutex while another thread may set it, so the load
// has to be atomic.
uint32_t stateOf(void *pair) { return __atomic_load_n(static_cast<uint32_t *>(pair) + 1, __ATOMIC_ACQUIRE); }

// A task loop that ends when asked to; counts its turns in the slot's argument.
uint32_t loopUntilDeleted(void *pair)
{
    // Word 0 of the pair is the id, the key to the slot that carries the spawn argument.
    uint32_t id = static_cast<uint32_t *>(pair)[0];
    // The slot is looked up under the manager mutex and only the argument pointer is kept, so the
    // loop below runs without holding the lock or touching the slot again.
    Zos_ModLock();
    auto *turns = static_cast<std::atomic<int> *>(Zos_ModFindTask(id)->pThreadArg);
    Zos_ModUnlock();
    while (stateOf(pair) != ZOS_TASK_STATE_WAIT_DELETE) {
        // Tasks spawned with a null argument use this loop too and simply don't count.
        if (turns)
            turns->fetch_add(1);
        Zos_TaskDelay(1);
    }
    // Returning ends the thread, and the slot is released after that, which is why callers poll
    // gone() instead of checking once.
    return 0;
}

// True when the id names no task (the slot is read under the manager mutex).
bool gone(uint32_t id)
{
    // The result is copied before the unlock, because the slot pointer means nothing once the
    // mutex is released.
    Zos_ModLock();
    bool r = Zos_ModFindTask(id) == nullptr;
    Zos_ModUnlock();
    return r;
}

} // namespace

class Task : public ZosModTest {
protected:
    // Replaces the table that SetUp started with one whose spawns take a slot but start no thread.
    // The switch is set between destroy and init so that the new table runs with it from the
    // start. Tests can then read and change slot fields directly, as no task thread competes for
    // them.
    void restartWithoutThreads()
    {
        Zos_ModDestroy();
        Zos_CfgSetOsThreadSupt(0);
        ASSERT_EQ(Zos_ModInit(), 0u);
    }
};

TEST_F(Task, SpawnRunsNamedThreadAndDeleteEndsIt)
{
    // The thread increments this local through the slot's argument, so the test must not return
    // before gone() has confirmed the end of the task.
    std::atomic<int> turns{0};
    uint32_t id = 0;
    ASSERT_EQ(Zos_TaskSpawn("worker", 0, 0, loopUntilDeleted, &turns, &id), 0u);
    EXPECT_GE(id, ZOS_TASK_ID_BASE);
    EXPECT_STREQ(Zos_TaskGetName(id), "worker");
    EXPECT_TRUE(Zos_TaskIsSpawn(id));
    EXPECT_FALSE(Zos_TaskIsCurrent(id));
    // More than two turns show that the loop keeps running, not just that the entry function was
    // called.
    EXPECT_TRUE(waitFor([&] { return turns.load() > 2; }));
    Zos_ModLock();
    EXPECT_EQ(Zos_ModFindTask(id)->ucPriority, 1); // priority 0 is taken as 1
    EXPECT_EQ(Zos_ModFindTask(id)->iState, static_cast<uint32_t>(ZOS_TASK_STATE_RUNING));
    Zos_ModUnlock();
    // The first slot of a fresh table has the id 240, so the log text can be compared literally.
    EXPECT_TRUE(log_.has("task<worker:240> spawn ok.", ZOS_LOG_LEVEL_INFO));

    EXPECT_EQ(Zos_TaskDelete(id), 0u);
    EXPECT_TRUE(waitFor([&] { return gone(id); }));
    EXPECT_TRUE(log_.has("task<worker> mission complete."));
    EXPECT_TRUE(log_.has("task<worker:240> delete ok."));
    EXPECT_STREQ(Zos_TaskGetName(id), "UNKNOWN_TASK");
    // The id names no task any more, so a second delete reports failure.
    EXPECT_EQ(Zos_TaskDelete(id), 1u);
}

TEST_F(Task, ThreadKnowsItselfAndItsName)
{
    // The thread fills the two plain fields before it sets the atomic done, and the test reads
    // them only after it has seen done. That order is what makes the unguarded fields readable
    // here.
    struct Seen {
        std::atomic<bool> done{false};
        bool current = false;
        std::string name;
    } seen;
    uint32_t id = 0;
    ASSERT_EQ(Zos_TaskSpawn("a-rather-long-task-name", 12, 0, [](void *pair) -> uint32_t {
        uint32_t self = static_cast<uint32_t *>(pair)[0];
        Zos_ModLock();
        auto *s = static_cast<Seen *>(Zos_ModFindTask(self)->pThreadArg);
        EXPECT_EQ(Zos_ModFindTask(self)->ucPriority, 8); // 12 is taken as 8
        Zos_ModUnlock();
        s->current = Zos_TaskIsCurrent(self) != 0;
        // Room for 15 characters and the terminator, which matches the longest name a slot keeps.
        char buf[16];
        s->name = Zos_TaskGetThreadName(buf);
        s->done = true;
        return 0;
    }, &seen, &id), 0u);
    ASSERT_TRUE(waitFor([&] { return seen.done.load(); }));
    EXPECT_TRUE(seen.current);
    EXPECT_EQ(seen.name, "a-rather-long-t"); // slot names keep 15 characters
    // The function returned by itself, without a delete request, and its slot is released all the
    // same. The wait also keeps seen alive until the thread is done with it.
    EXPECT_TRUE(waitFor([&] { return gone(id); }));
}

TEST_F(Task, DuplicateNamesAndMissingFunctionFail)
{
    uint32_t id1 = 0, id2 = 0;
    ASSERT_EQ(Zos_TaskSpawn("dup", 4, 0, loopUntilDeleted, nullptr, &id1), 0u);
    // A name can be held by one live task at a time. The refused spawn also overwrites the id with
    // 0xFFFFFFFF, so the zero set above does not survive.
    EXPECT_EQ(Zos_TaskSpawn("dup", 4, 0, loopUntilDeleted, nullptr, &id2), 1u);
    EXPECT_EQ(id2, 0xFFFFFFFFu);
    EXPECT_TRUE(log_.has("task<dup:240> already exist."));
    EXPECT_EQ(Zos_TaskSpawn("nofn", 4, 0, nullptr, nullptr, &id2), 1u);
    EXPECT_EQ(Zos_TaskDelete(id1), 0u);
    EXPECT_STREQ(Zos_TaskGetName(5), "UNKNOWN_TASK");
    // An id without a slot counts as spawned, unlike the slot of a module task, which gives false
    // in ModuleTasksAreStoppedAsModules.
    EXPECT_TRUE(Zos_TaskIsSpawn(5));
}

TEST_F(Task, WithoutThreadSupportTheSlotIsTakenAndNothingRuns)
{
    restartWithoutThreads();
    std::atomic<int> turns{0};
    uint32_t id = 0;
    ASSERT_EQ(Zos_TaskSpawn("idle", 4, 0, loopUntilDeleted, &turns, &id), 0u);
    Zos_ModLock();
    // With no thread to move it on, the task stays READY and never becomes RUNING.
    EXPECT_EQ(Zos_ModFindTask(id)->iState, static_cast<uint32_t>(ZOS_TASK_STATE_READY));
    Zos_ModUnlock();
    EXPECT_EQ(Zos_TaskDelete(id), 0u);
    // Checked once without polling: no thread has to finish first, so the slot is free when the
    // delete returns.
    EXPECT_TRUE(gone(id));
    EXPECT_EQ(turns.load(), 0);
}

TEST_F(Task, DeleteThatGivesUpLeavesTheSlotToTheThread)
{
    // A thread that ignores its delete request for longer than deletion waits.
    static std::atomic<bool> release{false};
    // A static outlives the test body, so a repeated run in the same process would otherwise start
    // with the true left by the last one.
    release = false;
    uint32_t id = 0;
    // The entry is a plain function pointer, so the lambda cannot capture and reaches release only
    // because it is static. It never looks at the state word and thus misses the delete request.
    ASSERT_EQ(Zos_TaskSpawn("stubborn", 4, 0, [](void *) -> uint32_t {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }, nullptr, &id), 0u);
    // The delete returns 0 even when it gives up, so its result does not tell whether the slot is
    // free.
    std::thread deleter([&] { EXPECT_EQ(Zos_TaskDelete(id), 0u); });
    deleter.join(); // gives up after about 6 s
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
    ASSERT_NE(t, nullptr); // still owned by its running thread
    EXPECT_EQ(t->iState, static_cast<uint32_t>(ZOS_TASK_STATE_WAIT_DELETE));
    Zos_ModUnlock();
    // Once let go, the thread returns and its slot is released without a second delete.
    release = true;
    EXPECT_TRUE(waitFor([&] { return gone(id); }));
}

TEST_F(Task, StatisticsCountOnlyDrivenTasks)
{
    restartWithoutThreads();
    uint32_t id = 0;
    ASSERT_EQ(Zos_TaskSpawn("driven", 4, 0, loopUntilDeleted, nullptr, &id), 0u);
    // The queue count goes 1, 2, 1 and the peak stays at 2. The timer count goes 1, 0 and the
    // extra decrement leaves it at 0 instead of wrapping around.
    Zos_TaskQueueSizeInc(id);
    Zos_TaskQueueSizeInc(id);
    Zos_TaskQueueSizeDec(id);
    Zos_TaskTimerCountInc(id);
    Zos_TaskTimerCountDec(id);
    Zos_TaskTimerCountDec(id);
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
    EXPECT_EQ(t->iQueueCount, 1u);
    EXPECT_EQ(t->iQueuePeak, 2u);
    EXPECT_EQ(t->iTimerCount, 0u);
    EXPECT_EQ(t->iTimerPeak, 1u);
    // An id without a slot is ignored and gives 0.
    EXPECT_EQ(Zos_TaskQueueSizeInc(999), 0u);
}

TEST_F(Task, StallWatchCallsAbortCallbackAfterTheWait)
{
    restartWithoutThreads();
    uint32_t id = 0;
    ASSERT_EQ(Zos_TaskSpawn("stalled", 4, 0, loopUntilDeleted, nullptr, &id), 0u);
    // The callback is a plain function pointer without captures, so it reports through statics,
    // and the counter is reset for repeated runs.
    static int calls;
    static std::string named;
    calls = 0;
    Zos_CfgSetAbortCallback([](void *cookie, const char *name) -> uint32_t {
        EXPECT_EQ(cookie, reinterpret_cast<void *>(0x1234));
        named = name;
        ++calls;
        return 1; // go on
    });
    Zos_CfgSetAbortCookie(reinterpret_cast<void *>(0x1234));
    EXPECT_EQ(Zos_TaskUpdateQueueResult(999, 1), 1u);

    // A nonzero result means a failure. The first one only stores the current time in llFailTime,
    // from which later failures measure the wait.
    EXPECT_EQ(Zos_TaskUpdateQueueResult(id, 1), 0u); // first failure recorded
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
    EXPECT_NE(t->llFailTime, 0);
    EXPECT_EQ(Zos_TaskUpdateQueueResult(id, 1), 0u); // within the wait: warning
    EXPECT_EQ(calls, 0);
    // Moving the stored time back makes the wait elapse without sleeping. Each of the three
    // failures that follow calls the callback again, since its return value of 1 lets the task go
    // on.
    t->llFailTime = Zos_Time(nullptr) - 11; // failing for 11 seconds
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Zos_TaskUpdateQueueResult(id, 1), 0u);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(named, "stalled");
    bool fatal = false;
    for (const auto &l : log_.lines())
        fatal |= l.level == ZOS_LOG_LEVEL_FATAL && l.text.find("Wait 11s. ABORT!!!") != std::string::npos;
    EXPECT_TRUE(fatal);
    // A result of 0 clears the stored time, so a later failure begins a new wait.
    EXPECT_EQ(Zos_TaskUpdateQueueResult(id, 0), 0u);
    EXPECT_EQ(t->llFailTime, 0);
}

TEST_F(Task, ModuleTasksAreStoppedAsModules)
{
    ST_ZOS_MOD_TASK *slot = Zos_ModGetTask("module", 4);
    ASSERT_NE(slot, nullptr);
    // The id is kept apart because the slot must not be read after the delete has released it.
    uint32_t id = slot->iTaskId;
    slot->pfnEntry = [](struct tagZOS_MSG *) -> int32_t { return 0; };
    EXPECT_FALSE(Zos_TaskIsSpawn(id));
    EXPECT_EQ(Zos_TaskDelete(id), 0u);
    EXPECT_TRUE(gone(id));

    // An own-thread module task starts its thread through its existing slot.
    static std::atomic<bool> ran{false};
    ran = false;
    slot = Zos_ModGetTask("ownthread", 2);
    ASSERT_NE(slot, nullptr);
    id = slot->iTaskId;
    // The spawn reuses the slot it is given, so the id read before it still names the task, and
    // gone() can follow it to the end.
    ASSERT_EQ(Zos_TaskSpawnX(slot, 0, [](void *) -> uint32_t {
        ran = true;
        return 0;
    }), 0u);
    EXPECT_TRUE(waitFor([] { return ran.load(); }));
    EXPECT_TRUE(waitFor([&] { return gone(id); }));
}

TEST_F(Task, TableDisplay)
{
    static std::string shown;
    shown.clear();
    Zos_CfgSetPrintDisp([](const char *text) { shown += text; });
    uint32_t id = 0;
    ASSERT_EQ(Zos_TaskSpawn("shown", 3, 0, loopUntilDeleted, nullptr, &id), 0u);
    EXPECT_EQ(Zos_TaskDbgShow(), 0u);
    // The display function is removed before shown is searched, so later output cannot change the
    // string meanwhile.
    Zos_CfgSetPrintDisp(nullptr);
    EXPECT_NE(shown.find("NAME     ID         TYPE   ENTRY    STATE   PRI Q_BUSY Q_PEEK T_BUSY T_PEEK"),
              std::string::npos);
    // The name column is eight wide plus a space, and 0xF0 is the id 240 of the first slot.
    EXPECT_NE(shown.find("shown    0x000000F0 SPAWN  0x"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" 3   0      0      0      0     "), std::string::npos) << shown;
    EXPECT_EQ(Zos_TaskDelete(id), 0u);
}

using Lock = ZosModTest;

TEST_F(Lock, SwitchesTurnLocksIntoNoOps)
{
    // With locking on, a null object is refused with 1. With it off, the same calls below give 0,
    // so the switch decides before the pointer matters.
    EXPECT_EQ(Zos_MutexLock(nullptr), 1u);
    EXPECT_EQ(Zos_SharexLock(nullptr), 1u);
    EXPECT_EQ(Zos_SemPost(nullptr), 1u);
    Zos_CfgSetOsMutexSupt(0);
    Zos_CfgSetOsSemSupt(0);
    EXPECT_EQ(Zos_MutexLock(nullptr), 0u);
    EXPECT_EQ(Zos_SemPost(nullptr), 0u);
    // This semaphore was never created, and even an endless wait on it succeeds while support is
    // off.
    ST_ZOS_SEM sem{};
    EXPECT_EQ(Zos_SemWait(&sem, ZOS_WAIT_FOREVER), 0u); // returns at once
    // Both switches go back on so that TearDown runs under the settings SetUp had.
    Zos_CfgSetOsMutexSupt(1);
    Zos_CfgSetOsSemSupt(1);
}

TEST_F(Lock, SemaphoreWaitOfZeroTestsOnly)
{
    ST_ZOS_SEM sem{};
    ASSERT_EQ(Zos_SemCreateOne(&sem), 0u);
    auto t0 = std::chrono::steady_clock::now();
    // A new semaphore holds no post, so a wait of zero fails at once.
    EXPECT_NE(Zos_SemWait(&sem, 0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    Zos_SemPost(&sem);
    EXPECT_EQ(Zos_SemWait(&sem, 10), 0u);
    EXPECT_EQ(Zos_SemDelete(&sem), 0u);
}

// Eight threads spawn and delete tasks while contending on a mutex, a
// reader-writer lock and a semaphore, and feed a priority queue with levels.
TEST_F(Lock, EightThreadsContend)
{
    ST_ZOS_MUTEX mu;
    ST_ZOS_SHAREX rw;
    ST_ZOS_SEM sem{};
    ST_ZOS_PQUEUE *pq = nullptr;
    ASSERT_EQ(Zos_MutexCreate(&mu), 0u);
    ASSERT_EQ(Zos_SharexCreate(&rw), 0u);
    ASSERT_EQ(Zos_SemCreateOne(&sem), 0u);
    // The 8 * 400 equals kThreads * kRounds below, the number of entries added, and has to change
    // with them.
    ASSERT_EQ(Zos_PQueueCreate(1, 1, 16, 8 * 400, 8, &pq), 0u);
    // Only the addresses matter: each thread queues its own element, so a polled pointer tells who
    // added it.
    static int marks[8];
    long counter = 0;        // guarded by mu (taken twice: recursive)
    long shared[2] = {0, 0}; // written under the exclusive lock, both halves equal
    std::atomic<int> torn{0};
    std::atomic<int> spawned{0};
    constexpr int kThreads = 8, kRounds = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Zos_MutexLock(&mu);
                Zos_MutexLock(&mu);
                ++counter;
                Zos_MutexUnlock(&mu);
                Zos_MutexUnlock(&mu);
                // One round in four writes, so 100 of each thread's 400 rounds add up to 800 in
                // both halves.
                if (i % 4 == 0) {
                    Zos_SharexLockEx(&rw);
                    ++shared[0];
                    ++shared[1];
                    Zos_SharexUnlockEx(&rw);
                } else {
                    Zos_SharexLock(&rw);
                    if (shared[0] != shared[1])
                        torn++;
                    Zos_SharexUnlock(&rw);
                }
                Zos_SemPost(&sem);
                EXPECT_EQ(Zos_PQueueAdd(pq, static_cast<uint32_t>(t), &marks[t]), 0u);
                if (i % 50 == 0) {
                    uint32_t id = 0;
                    // Thread and round make the name unique, such as "c3_150", because a duplicate
                    // of a live task would be refused.
                    std::string name = "c" + std::to_string(t) + "_" + std::to_string(i);
                    if (Zos_TaskSpawn(name.c_str(), 4, 0, loopUntilDeleted, nullptr, &id) == 0) {
                        spawned++;
                        EXPECT_EQ(Zos_TaskDelete(id), 0u);
                    }
                }
            }
        });
    }
    int taken = 0;
    // The timeout ends the loop if a post is lost, so the run fails on the count below instead of
    // hanging.
    while (taken < kThreads * kRounds)
        if (Zos_SemWait(&sem, 5000) == 0)
            ++taken;
        else
            break;
    // Each entry comes back at the level of the thread that queued it.
    int polled = 0;
    bool levelsRight = true;
    while (polled < kThreads * kRounds) {
        uint32_t level = 32;
        void *out = nullptr;
        if (Zos_PQueuePoll(pq, 1, &level, &out) != 0)
            break;
        levelsRight &= out == &marks[level];
        ++polled;
    }
    // After the joins no thread uses the queue or the plain counters, so they can be deleted or
    // read without locks.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(polled, kThreads * kRounds);
    EXPECT_TRUE(levelsRight);
    Zos_PQueueDelete(pq);
    EXPECT_EQ(taken, kThreads * kRounds);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(shared[0], kThreads * kRounds / 4);
    EXPECT_EQ(torn.load(), 0);
    // Rounds 0, 50 and so on up to 350 spawn, giving 8 per thread and 64 in all.
    EXPECT_EQ(spawned.load(), kThreads * (kRounds / 50));
    EXPECT_TRUE(waitFor([] {
        ST_ZOS_MOD_MGR *m = Zos_EnvLocateModMgr();
        for (uint32_t i = 0; i < m->iSlotCount; ++i)
            if (!gone(ZOS_TASK_ID_BASE + i))
                return false;
        return true;
    }));
    Zos_SemDelete(&sem);
    Zos_SharexDelete(&rw);
    Zos_MutexDelete(&mu);
}
