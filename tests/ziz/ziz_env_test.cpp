// wexo:sanitize
// The client environment and configuration record before Ziz_CliInit, and the module
// registry: name bounds, a full table, replacement in place, and the order in which the
// life cycle runs and undoes the modules.
#include <string>
#include <vector>

#include "tests/ziz/ziz_test_env.h"
#include "zos/zos_dbkt.h"

namespace {

using wexo::test::ZizTest;

class ZizEnv : public ZizTest {};

TEST_F(ZizEnv, MadeOnFirstUseWithItsDefaultsAndGoneAfterDestroy)
{
    Zos_CfgSetLogDisp(nullptr);
    Zos_CfgSetPrintDisp(nullptr);
    EXPECT_EQ(Ziz_EnvLocate(), nullptr);
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.NoEnv");

    ST_ZIZ_ENV *env = nullptr;
    EXPECT_EQ(Ziz_EnvBorn(&env), 0u);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Ziz_EnvLocate(), env);
    EXPECT_EQ(Ziz_EnvLocateNew(), env);
    EXPECT_EQ(env->zAuthTimer, ZIZ_TIMER_NONE);
    EXPECT_EQ(env->ucInited, 0);
    // Without a display of the app's, lines go to standard output.
    EXPECT_EQ(Zos_CfgGetLogDisp(), &Ziz_CliSysPrint);
    EXPECT_EQ(Zos_CfgGetPrintDisp(), &Ziz_CliSysPrint);
    EXPECT_EQ(Zos_CfgGetLogFileSize(), 500000u);
    EXPECT_EQ(Zos_CfgGetModDrvMode(), 0u);
    quiet();
    EXPECT_EQ(Ziz_GetLastError(), nullptr);

    ST_ZOS_GAB *gab = Ziz_EnvLocateGab();
    ASSERT_NE(gab, nullptr);
    EXPECT_EQ(Ziz_EnvLocateGab(), gab);
    EXPECT_EQ(Ziz_EnvLocateProf(), &env->stProf);
    // The provisioning database is made once, inside the environment.
    EXPECT_EQ(Ziz_EnvLocateProvDb(), &env->stProvDb);
    EXPECT_EQ(Ziz_EnvLocateProvDb(), &env->stProvDb);

    env->ucInited = 1;
    ST_ZIZ_ENV *again = nullptr;
    EXPECT_NE(Ziz_EnvBorn(&again), 0u);
    EXPECT_EQ(again, env);

    Ziz_EnvDestroy();
    EXPECT_EQ(Ziz_EnvLocate(), nullptr);
    EXPECT_STREQ(Ziz_GetLastError(), "Ziz.NoEnv");
}

TEST_F(ZizEnv, AppDisplaysAreKept)
{
    auto mine = [](const char *) {};
    Zos_CfgSetLogDisp(mine);
    Zos_CfgSetPrintDisp(nullptr);
    Zos_CfgSetLogDispX([](const char *, const char *, const char *, const char *) {});
    ASSERT_NE(Ziz_EnvLocateNew(), nullptr);
    EXPECT_EQ(Zos_CfgGetLogDisp(), static_cast<PFN_ZOSLOGDISP>(mine));
    // An extended display takes the printed text as well.
    EXPECT_EQ(Zos_CfgGetPrintDisp(), nullptr);
    Zos_CfgSetLogDispX(nullptr);
}

TEST_F(ZizEnv, ConfigurationRecordBeforeInit)
{
    ST_ZIZ_CFG *cfg = Ziz_CfgLocate();
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(Ziz_CfgLocate(), cfg);
    EXPECT_EQ(Ziz_EnvLocate(), nullptr); // the record does not make the environment
    EXPECT_STREQ(cfg->acAppVer, "");
    EXPECT_STREQ(cfg->acTrace, "");
    EXPECT_EQ(cfg->iRegSip, 0);
}

// Records the callbacks the walkers call, by module number.
std::vector<std::string> g_calls;
int g_failOpen = 0, g_failStart = 0;

enum Op { kOpen, kClose, kStart, kStop };
const char *const kOpNames[] = {"open", "close", "start", "stop"};

template <int O, int K>
uint32_t modCb()
{
    g_calls.push_back(kOpNames[O] + std::to_string(K));
    if (O == kOpen)
        return g_failOpen == K;
    if (O == kStart)
        return g_failStart == K;
    return O == kStop; // a stop's result is ignored
}

class ZizModules : public ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        g_calls.clear();
        g_failOpen = g_failStart = 0;
        ASSERT_EQ(Ziz_CliSysRegMod("m1", modCb<kOpen, 1>, modCb<kClose, 1>, modCb<kStart, 1>, modCb<kStop, 1>), 0u);
        ASSERT_EQ(Ziz_CliSysRegMod("m2", nullptr, nullptr, modCb<kStart, 2>, modCb<kStop, 2>), 0u);
        ASSERT_EQ(Ziz_CliSysRegMod("m3", modCb<kOpen, 3>, modCb<kClose, 3>, modCb<kStart, 3>, modCb<kStop, 3>), 0u);
        ASSERT_EQ(Ziz_CliSysRegMod("m4", modCb<kOpen, 4>, modCb<kClose, 4>, modCb<kStart, 4>, modCb<kStop, 4>), 0u);
    }
};

TEST_F(ZizModules, NameBoundsFullTableAndReplacementInPlace)
{
    memset(m_astZizCliModTbl, 0, sizeof m_astZizCliModTbl);
    const std::string n31(31, 'a'), n32(32, 'b');
    struct Case {
        const char *name;
        uint32_t result;
    } cases[] = {{n31.c_str(), 0}, {n32.c_str(), 1}, {"", 1}, {nullptr, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(Ziz_CliSysRegMod(c.name, nullptr, nullptr, nullptr, nullptr), c.result)
            << (c.name ? c.name : "(null)");
    EXPECT_STREQ(m_astZizCliModTbl[0].acName, n31.c_str());

    for (int i = 1; i < ZIZ_MOD_MAX; ++i)
        ASSERT_EQ(Ziz_CliSysRegMod(("mod" + std::to_string(i)).c_str(), nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(Ziz_CliSysRegMod("mod33", nullptr, nullptr, nullptr, nullptr), 1u);
    EXPECT_TRUE(log_.has("CliSysRegMod table full <mod33>."));

    // A name already there takes the new callbacks in its own place, even in a full table.
    ASSERT_EQ(Ziz_CliSysRegMod("mod5", modCb<kOpen, 5>, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(m_astZizCliModTbl[5].acName, "mod5");
    EXPECT_EQ(m_astZizCliModTbl[5].pfnOpen, (&modCb<kOpen, 5>));
    int named = 0;
    for (const ST_ZIZ_MOD &m : m_astZizCliModTbl)
        named += strcmp(m.acName, "mod5") == 0;
    EXPECT_EQ(named, 1);
}

TEST_F(ZizModules, FailingOpenOrStartUndoesThatModuleThenTheEarlierOnesLastFirst)
{
    struct Case {
        bool open;
        int fail;
        std::vector<std::string> calls;
        const char *line;
    } cases[] = {
        {true, 3, {"open1", "open3", "close3", "close1"}, "CliSysOpenMod m3 failed."},
        {true, 1, {"open1", "close1"}, "CliSysOpenMod m1 failed."},
        {false, 4, {"start1", "start2", "start3", "start4", "stop4", "stop3", "stop2", "stop1"},
         "CliSysStartMod m4 failed."},
        {false, 2, {"start1", "start2", "stop2", "stop1"}, "CliSysStartMod m2 failed."},
    };
    for (const Case &c : cases) {
        g_calls.clear();
        log_.clear();
        g_failOpen = c.open ? c.fail : 0;
        g_failStart = c.open ? 0 : c.fail;
        EXPECT_EQ(c.open ? Ziz_CliSysOpenMod() : Ziz_CliSysStartMod(), 1u);
        EXPECT_EQ(g_calls, c.calls) << c.line;
        EXPECT_TRUE(log_.has(c.line, ZOS_LOG_LEVEL_ERROR)) << c.line;
    }
    g_failOpen = g_failStart = 0;
    g_calls.clear();
    EXPECT_EQ(Ziz_CliSysOpenMod(), 0u);
    EXPECT_EQ(Ziz_CliSysStartMod(), 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"open1", "open3", "open4", "start1", "start2", "start3", "start4"}));
    EXPECT_TRUE(log_.has("CliSysOpenMod m2.", ZOS_LOG_LEVEL_INFO));
}

TEST_F(ZizModules, StopAndCloseRunInRegistrationOrder)
{
    Ziz_CliSysStopMod();
    Ziz_CliSysCloseMod();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop1", "stop2", "stop3", "stop4", "close1", "close3", "close4"}));
    EXPECT_TRUE(log_.has("CliSysStopMod m2.", ZOS_LOG_LEVEL_INFO));
    EXPECT_TRUE(log_.has("CliSysCloseMod m4.", ZOS_LOG_LEVEL_INFO));
}

TEST_F(ZizModules, TheTableEndsAtTheFirstEmptyName)
{
    m_astZizCliModTbl[2].acName[0] = '\0';
    Ziz_CliSysStopMod();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"stop1", "stop2"}));
}

} // namespace
