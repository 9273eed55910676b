// wexo:sanitize (threads posting while the OS layer stops and starts)
// Shutdown under load: posts, posted calls and timers from other threads
// while the whole OS layer stops and starts again. Every call answers 0 or 1
// and nothing that a caller can still reach is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainqueue/main_queue.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"
#include "zos/zos_timer.h"

using wexo::platform::MainQueue;
using wexo::test::waitFor;
using wexo::test::ZosEnvTest;

namespace {

std::atomic<uint32_t> g_sink{ZOS_TASK_ID_ANY};
std::atomic<uint64_t> g_handled{0};
std::atomic<uint64_t> g_accepted{0};
std::atomic<uint64_t> g_odd{0}; // answers other than 0 and 1

int32_t sinkEntry(ST_ZOS_MSG *) { return 0; }
void performed(uintptr_t) { g_handled.fetch_add(1); }

void note(uint32_t r)
{
    if (r == 0)
        g_accepted.fetch_add(1);
    else if (r != 1)
        g_odd.fetch_add(1);
}

void discardLog(const char *) {}

void poster(int kind, const std::atomic<bool> &stop)
{
    const char data[] = "payload";
    uint32_t n = 0;
    while (!stop.load()) {
        uint32_t sink = g_sink.load();
        switch ((kind + n++) % 5) {
        case 0:
            note(Zos_MsgSendX(sink, sink, 7, 0, data, sizeof data));
            break;
        case 1:
            note(Zos_ModPerform(sink, reinterpret_cast<PFN_ZOSMODPROC>(performed), "%u", n));
            break;
        case 2:
            note(Zos_ModPerform(ZOS_TASK_ID_ANY, reinterpret_cast<PFN_ZOSMODPROC>(performed), "%u", n));
            break;
        case 3:
            note(Zos_ModPerformX(sink, reinterpret_cast<PFN_ZOSMODPROC>(performed), "%u", n));
            break;
        default: {
            uint32_t tmr = 0;
            uint32_t r = Zos_TimerCreate(sink, 0, &tmr);
            note(r);
            if (r == 0) {
                note(Zos_TimerStart(tmr, 1, 20, 0, nullptr));
                note(Zos_TimerStop(tmr));
                note(Zos_TimerDelete(tmr));
            }
        }
        }
    }
}

} // namespace

// Parameter: the drive mode (0 passive: the main queue runs the driven
// tasks; 1 active: every task has a thread of its own).
class Shutdown : public ZosEnvTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void TearDown() override
    {
        Zos_SysDestroy();
        MainQueue::instance().stopThread();
        MainQueue::instance().drain();
        ZosEnvTest::TearDown();
    }
    wexo::test::TempDir dir_;
};

TEST_P(Shutdown, EightPostingThreadsWhileTheLayerStopsAndStarts)
{
    bool active = GetParam() != 0;
    if (!active)
        MainQueue::instance().startThread();
    g_odd = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 8; ++i)
        posters.emplace_back(poster, i, std::cref(stop));
    for (int round = 0; round < 20; ++round) {
        Zos_CfgSetModDrvMode(active ? 1 : 0);
        Zos_CfgSetTimerDrvMode(active ? 1 : 0);
        Zos_CfgSetPrintDisp(discardLog);
        Zos_CfgSetLogDir(dir_.path().c_str());
        Zos_CfgSetLogFile(dir_.file("zos.log").c_str());
        ASSERT_EQ(Zos_SysInit(), 0u) << round;
        uint32_t id = ZOS_TASK_ID_ANY;
        ASSERT_EQ(Zos_ModTaskStart("SINK", 3, 200, 0, 1, nullptr, nullptr, sinkEntry, &id), 0u);
        uint64_t start = g_accepted.load();
        g_sink = id;
        // Stop while the posters are busy with this very round.
        EXPECT_TRUE(waitFor([&] { return g_accepted.load() - start >= 200; })) << round;
        Zos_SysDestroy();
        ASSERT_EQ(Zos_OsenvLocate(), nullptr);
    }
    stop = true;
    for (auto &t : posters)
        t.join();
    EXPECT_EQ(g_odd.load(), 0u);
    EXPECT_GT(g_handled.load(), 0u);
    // After the stop every call is refused without touching anything.
    EXPECT_EQ(Zos_MsgSendX(g_sink, g_sink, 7, 0, nullptr, 0), 1u);
    EXPECT_EQ(Zos_ModPerform(g_sink, reinterpret_cast<PFN_ZOSMODPROC>(performed), nullptr), 1u);
    uint32_t tmr = 0;
    EXPECT_EQ(Zos_TimerCreate(g_sink, 0, &tmr), 1u);
}

// Calls for the main thread (task 15), posted from other threads while the main thread is
// itself stopping the layer: the stop completes, the calls answer 1 and never run, whether they
// wait in the main queue or in the application's hands (its UI-event callback).
std::atomic<int> g_mainRuns{0};
std::mutex g_handedMu;
std::vector<ST_ZOS_EVNT *> g_handed;

void onMain(uintptr_t) { g_mainRuns.fetch_add(1); }

uint32_t keepHanded(ST_ZOS_EVNT *e)
{
    std::lock_guard<std::mutex> l(g_handedMu);
    g_handed.push_back(e);
    return 0;
}

TEST_P(Shutdown, CallsForTheMainThreadFailWhileItStopsTheLayer)
{
    bool active = GetParam() != 0;
    for (bool byCallback : {false, true}) {
        SCOPED_TRACE(byCallback ? "UI-event callback" : "main queue");
        Zos_CfgSetModDrvMode(active ? 1 : 0);
        Zos_CfgSetTimerDrvMode(active ? 1 : 0);
        Zos_CfgSetPrintDisp(discardLog);
        Zos_CfgSetLogDir(dir_.path().c_str());
        Zos_CfgSetLogFile(dir_.file("zos.log").c_str());
        if (byCallback)
            Zos_CfgSetUiEvnt(keepHanded);
        ASSERT_EQ(Zos_SysInit(), 0u);
        MainQueue::instance().drain(); // this thread is the main thread from here on
        g_mainRuns = 0;
        {
            std::lock_guard<std::mutex> l(g_handedMu);
            g_handed.clear();
        }
        const int kCallers = 3;
        std::atomic<int> answered{0}, failed{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                uint32_t r = Zos_ModPerformX(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(onMain), "%u",
                                             static_cast<uint32_t>(i));
                (r == 1 ? failed : answered).fetch_add(1);
            });
        auto handed = [&] {
            if (!byCallback)
                return MainQueue::instance().pending() >= static_cast<size_t>(kCallers);
            std::lock_guard<std::mutex> l(g_handedMu);
            return g_handed.size() >= static_cast<size_t>(kCallers);
        };
        ASSERT_TRUE(waitFor(handed));
        // A stop that waited for these calls would never end: give up on the process.
        std::atomic<bool> stopped{false};
        std::thread watchdog([&] {
            if (!waitFor([&] { return stopped.load(); }, 60000)) {
                fprintf(stderr, "Zos_SysDestroy on the main thread waits for its own calls\n");
                std::_Exit(1);
            }
        });
        Zos_SysDestroy();
        stopped = true;
        watchdog.join();
        for (auto &t : callers)
            t.join();
        EXPECT_EQ(failed.load(), kCallers);
        EXPECT_EQ(answered.load(), 0);
        // What the main queue still holds is dropped: nothing runs, nothing freed is touched.
        MainQueue::instance().drain();
        EXPECT_EQ(g_mainRuns.load(), 0);
        EXPECT_EQ(Zos_OsenvLocate(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(DriveModes, Shutdown, ::testing::Values(0u, 1u));
