// The task "Plon" and its timers on the OS layer itself: a room's request
// timer expires on the task and reports the time-out.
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

} // namespace plon_os_tasks_test
