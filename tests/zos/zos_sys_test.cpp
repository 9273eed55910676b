// Start and stop of the whole OS layer in both drive modes.
// wexo:sanitize (leak check of the start/stop cycles)
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

#include "platform/mainqueue/main_queue.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log_rec.h"
#include "zos/zos_logtask.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"
#include "zos/zos_timer.h"

using wexo::platform::MainQueue;
using wexo::test::ZosEnvTest;

namespace {

using wexo::test::threadCount;
using wexo::test::waitFor;

// The print output, written by any thread of the OS layer.
std::mutex g_printMu;
std::string g_printedText;
void capture(const char *text)
{
    std::lock_guard<std::mutex> l(g_printMu);
    g_printedText += text;
}
std::string printed()
{
    std::lock_guard<std::mutex> l(g_printMu);
    return g_printedText;
}
void clearPrinted()
{
    std::lock_guard<std::mutex> l(g_printMu);
    g_printedText.clear();
}

} // namespace

class Sys : public ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        MainQueue::instance().drain();
        clearPrinted();
    }
    void TearDown() override
    {
        Zos_SysDestroy();
        MainQueue::instance().drain();
        ZosEnvTest::TearDown();
    }
    // The application sets its configuration before each start.
    void configure(bool active, bool logTask = false)
    {
        Zos_CfgSetModDrvMode(active ? 1 : 0);
        Zos_CfgSetTimerDrvMode(active ? 1 : 0);
        Zos_CfgSetLogDir(dir_.path().c_str());
        Zos_CfgSetLogFile(dir_.file("zos.log").c_str());
        Zos_CfgSetPrintDisp(capture);
        Zos_CfgSetLogTaskSupt(logTask ? 1 : 0);
    }
    wexo::test::TempDir dir_;
};

// The OS log's id follows its manager through a start, a deleted log, a stop
// and the next start (the id is looked up through a pointer the layer keeps;
// under the sanitizers a stale one would read freed memory).
TEST_F(Sys, ZosLogIdFollowsTheLogManagerAcrossStartsAndStops)
{
    // Without a manager: the test hook's log (or none without a hook).
    const ZOS_LOG_ID idle = Zos_LogGetZosId();
    for (int round = 0; round < 3; ++round) {
        configure(false);
        ASSERT_EQ(Zos_SysInit(), 0u) << round;
        auto *m = reinterpret_cast<ST_ZOS_LOG_MGR *>(Zos_EnvLocateLogMgr());
        ASSERT_NE(m, nullptr);
        ZOS_LOG_ID id = Zos_LogGetZosId();
        ASSERT_NE(id, nullptr);
        EXPECT_NE(id, idle);
        EXPECT_EQ(id, m->zZosLog);
        EXPECT_NE(Zos_LogFromId(id), nullptr);
        if (round == 1) {
            EXPECT_EQ(Zos_LogDelete(id), 0u);
            EXPECT_EQ(Zos_LogGetZosId(), idle);
        }
        Zos_SysDestroy();
        MainQueue::instance().drain();
        EXPECT_EQ(Zos_EnvLocateLogMgr(), nullptr);
        EXPECT_EQ(Zos_LogGetZosId(), idle) << round;
    }
}

TEST_F(Sys, HundredCyclesInEachDriveModeLeaveNoThread)
{
    int before = threadCount();
    for (bool active : {false, true}) {
        for (int i = 0; i < 100; ++i) {
            configure(active, i % 10 == 0);
            ASSERT_EQ(Zos_SysInit(), 0u) << (active ? "active " : "passive ") << i;
            // Some work in between: a posted call, a timer and a message.
            uint32_t tmr = 0;
            ASSERT_EQ(Zos_TimerCreate(Zos_TimerGetTaskId(), 0, &tmr), 0u);
            ASSERT_EQ(Zos_TimerStart(tmr, 1, 10, 0, nullptr), 0u);
            ASSERT_EQ(Zos_ModPerform(ZOS_TASK_ID_ANY, reinterpret_cast<PFN_ZOSMODPROC>(+[] {}), nullptr), 0u);
            MainQueue::instance().drain();
            Zos_SysDestroy();
            MainQueue::instance().drain();
            ASSERT_EQ(Zos_OsenvLocate(), nullptr);
        }
    }
    EXPECT_TRUE(waitFor([&] { return threadCount() <= before; })) << threadCount() << " > " << before;
}

TEST_F(Sys, StartsInOrderOnceAndStopsAll)
{
    configure(false);
    ASSERT_EQ(Zos_SysInit(), 0u);
    size_t timeAt = printed().find("ZOS:  INFO:          0 time init ok.\n");
    size_t modAt = printed().find("module init ok.");
    size_t tmrAt = printed().find("timer init ok.");
    size_t logAt = printed().find("log start ok.");
    ASSERT_NE(timeAt, std::string::npos) << printed();
    EXPECT_LT(timeAt, modAt);
    EXPECT_LT(modAt, tmrAt);
    EXPECT_LT(tmrAt, logAt);
    EXPECT_NE(logAt, std::string::npos);
    clearPrinted();
    EXPECT_EQ(Zos_SysInit(), 0u); // already running: nothing again
    EXPECT_EQ(printed(), "");
    Zos_SysDestroy();
    EXPECT_NE(printed().find("memory destroy ok."), std::string::npos);
    EXPECT_NE(printed().find("system destroy ok."), std::string::npos);
    EXPECT_EQ(Zos_OsenvLocate(), nullptr);
    // Without a start, destroy leaves the environment alone.
    Zos_CfgSetLogPrint(1);
    Zos_SysDestroy();
    EXPECT_NE(Zos_OsenvLocate(), nullptr);
}

TEST_F(Sys, ProgressLinesFollowTheConfiguration)
{
    configure(false);
    ST_ZOS_CFG *c = Zos_CfgLocate();
    c->bLogDispDate = 0;
    Zos_SysInitPrint("x");
    // Time only: "hh:mm:ss.fff" and the zone name first.
    ASSERT_GE(printed().size(), 12u);
    EXPECT_EQ(printed()[2], ':');
    EXPECT_NE(printed().find("    ZOS:  INFO:          0 x\n"), std::string::npos) << printed();
    clearPrinted();
    c->iLogLevel &= ~ZOS_LOG_LEVEL_INFO;
    Zos_SysInitPrint("y");
    EXPECT_EQ(printed(), "");
}

TEST_F(Sys, LogFlushTaskWritesCells)
{
    configure(true, true);
    Zos_CfgSetLogBufSize(100); // taken as 1024
    ASSERT_EQ(Zos_SysInit(), 0u);
    auto *m = reinterpret_cast<ST_ZOS_LOG_MGR *>(Zos_EnvLocateLogMgr());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->iFlushTaskId, ZOS_TASK_ID_ANY);
    ZOS_LOG_ID id = Zos_LogGetZosId();
    ST_ZOS_LOG *l = Zos_LogFromId(id);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->bCellOn, 1u);
    EXPECT_EQ(l->iCellSize, 1024u);
    auto *cells = static_cast<ST_ZOS_LOG_CELLS *>(l->pCells);
    EXPECT_GE(cells->stRing.iCount, 3u);

    // A line longer than one cell continues in the next ones; only the
    // LogFlush task writes the file.
    std::string line(3000, 'q');
    EXPECT_EQ(Zos_CellLogAppend(l, line.data(), static_cast<uint32_t>(line.size())), 0u);
    EXPECT_EQ(Zos_LogFlush(id), 0u);
    // A burst beyond the configured ten cells loses its tail.
    std::string burst(12 * 1023, 'b');
    EXPECT_EQ(Zos_CellLogAppend(l, burst.data(), static_cast<uint32_t>(burst.size())), 1u);
    EXPECT_NE(printed().find("zos log over max buffer size!\r\n"), std::string::npos);
    EXPECT_EQ(cells->stRing.iCount, 10u);
    // The timer-driven flush writes what the cells hold within about a second.
    std::string b(1023, 'b');
    auto fileText = [&] {
        std::string text;
        if (DIR *d = opendir(dir_.path().c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    text += wexo::test::readFile(dir_.file(e->d_name));
            closedir(d);
        }
        return text;
    };
    EXPECT_TRUE(waitFor([&] { return fileText().find(b) != std::string::npos; }, 5000));
    EXPECT_NE(fileText().find(line), std::string::npos);
}
