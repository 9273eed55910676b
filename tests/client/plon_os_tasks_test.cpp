// The task "Plon" and its timers on the OS layer itself: a room's request
// timer expires on the task and reports the time-out; a timer of no task
// (a statistics writer's) calls its function with its id, type and parameter.
#include "client/plon_app.h"

#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace plon_os_tasks_test {

std::atomic<int> g_timeouts{0};

class PlonOsTasks : public wexo::test::ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        Zos_CfgSetModDrvMode(1);
        Zos_CfgSetTimerDrvMode(1);
        ASSERT_EQ(Zos_ModInit(), 0u);
        ASSERT_EQ(Zos_TimerInit(), 0u);
    }
    std::string dumpLog()
    {
        std::string out;
        for (const auto &l : log_.lines())
            out += l.text + "\n";
        return out;
    }
    void TearDown() override
    {
        Zos_TimerDestroy();
        ZosEnvTest::TearDown();
    }
};

TEST_F(PlonOsTasks, ARequestTimerExpiresOnTheTask)
{
    g_timeouts = 0;
    {
        plon::PlonApp app;
        ASSERT_EQ(app.Initialize(nullptr,
                                 [](int32_t, int32_t event, const char *json, int32_t) {
                                     if (event == 1 && std::string(json).find("\"PlonErrorNumber\":30014") !=
                                                           std::string::npos)
                                         ++g_timeouts;
                                 },
                                 nullptr),
                  0) << dumpLog();
        ASSERT_EQ(app.Config("sip:z@x", nullptr, [](const char *, const void *, int32_t) { return 0; },
                             [](const char *, const void *, int32_t, uint8_t) { return 0; }, nullptr),
                  0);
        plon::RoomRef room = app.addRoom("z");
        ASSERT_TRUE(room);
        EXPECT_TRUE(app.heartbeatRunning());
        ASSERT_TRUE(room->createTimer());
        ASSERT_TRUE(room->_lockRequest());
        room->sendRequest(5, R"({"req":"kick","inverse":"f"})", 30);
        EXPECT_TRUE(wexo::test::waitFor([] { return g_timeouts.load() == 1; }));
        EXPECT_FALSE(room->waiting());
        app.Terminate();
    }
    EXPECT_EQ(g_timeouts.load(), 1);
}

std::atomic<uint32_t> g_freeId{0}, g_freeType{0};
std::atomic<uint64_t> g_freeParm{0};
std::atomic<int> g_freeCalls{0};

TEST_F(PlonOsTasks, ATimerOfNoTaskCallsItsFunction)
{
    g_freeCalls = 0;
    plon::PlonTasks &tasks = plon::osTasks();
    const uint32_t id = tasks.createFree(1, 0, 9, [](uint32_t timer, uint32_t type, uint64_t parm) {
        g_freeId = timer, g_freeType = type, g_freeParm = parm;
        ++g_freeCalls;
    });
    ASSERT_NE(id, 0u) << dumpLog();
    EXPECT_FALSE(tasks.running(id));
    ASSERT_TRUE(tasks.start(id, 0, 20, 9));
    // Cyclic: it fires again and again, each time with what it was started with.
    EXPECT_TRUE(wexo::test::waitFor([] { return g_freeCalls.load() >= 2; }));
    EXPECT_EQ(g_freeId.load(), id);
    EXPECT_EQ(g_freeType.load(), 0u);
    EXPECT_EQ(g_freeParm.load(), 9u);
    tasks.stop(id);
    tasks.remove(id);
    const int calls = g_freeCalls.load();
    // A later timer in the same slot has no function of the removed one.
    const uint32_t other = tasks.createFree(2, 0, 1, [](uint32_t, uint32_t, uint64_t) {});
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(tasks.start(other, 0, 20, 1));
    EXPECT_TRUE(wexo::test::waitFor([&] { return !tasks.running(other); }));
    tasks.remove(other);
    EXPECT_LE(g_freeCalls.load(), calls + 1);   // at most the expiry already under way
}

} // namespace plon_os_tasks_test
