#include <gtest/gtest.h>

#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_task.h"
#include "zos/zos_time.h"

using wexo::test::ZosEnvTest;
using wexo::test::ZosModTest;

using OsEnv = ZosEnvTest;

TEST_F(OsEnv, ComesIntoBeingOnFirstUseAndEndsWithDetach)
{
    EXPECT_EQ(Zos_OsenvLocate(), nullptr);
    EXPECT_EQ(Zos_EnvLocateModMgr(), nullptr); // locators never create
    ASSERT_NE(Zos_OsdepFind(ZOS_OSDEP_MALLOC), nullptr);
    ST_ZOS_OSENV *env = Zos_OsenvLocate();
    ASSERT_NE(env, nullptr);
    EXPECT_NE(Zos_EnvLocate(), nullptr);
    EXPECT_EQ(Zos_OsdepFind(115), nullptr);
    EXPECT_EQ(Zos_OsdepFind(49), nullptr);
    Zos_OsenvDetach();
    EXPECT_EQ(Zos_OsenvLocate(), nullptr);
    Zos_OsenvDetach(); // nothing to do
}

TEST_F(OsEnv, RegistryAttachLocateDetach)
{
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(Zos_SysCfgAttach(4, 16, nullptr, nullptr, &p), 1u); // no environment: not created
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Zos_SysEnvAttach(4, 16, &p), 1u);
    ASSERT_NE(Zos_OsenvLocateNew(), nullptr);

    void *cfg = nullptr;
    ASSERT_EQ(Zos_SysCfgAttach(4, 16, [](void *c) -> uint32_t {
                  static_cast<uint8_t *>(c)[0] = 42;
                  return 0;
              }, nullptr, &cfg), 0u);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(cfg)[1], 0); // zero-filled
    void *again = nullptr;
    EXPECT_EQ(Zos_SysCfgAttach(4, 16, nullptr, nullptr, &again), 1u);
    void *found = nullptr;
    EXPECT_EQ(Zos_SysCfgLocate(4, &found), 0u);
    EXPECT_EQ(found, cfg); // the first record is kept
    EXPECT_EQ(static_cast<uint8_t *>(found)[0], 42);

    void *e = nullptr;
    EXPECT_EQ(Zos_SysEnvLocate(48, &e), 1u);
    ASSERT_EQ(Zos_SysEnvAttach(48, 32, &e), 0u);
    void *e2 = nullptr;
    EXPECT_EQ(Zos_SysEnvAttach(48, 32, &e2), 1u);
    EXPECT_EQ(Zos_SysEnvLocateNew(48, &e2), 0u);
    EXPECT_EQ(e2, e);
    EXPECT_EQ(Zos_SysEnvDetach(48), 0u);
    EXPECT_EQ(Zos_SysEnvLocate(48, &e2), 1u);

    for (uint32_t bad : {252u, 1000u}) {
        EXPECT_EQ(Zos_SysEnvAttach(bad, 8, &e), 1u);
        EXPECT_EQ(Zos_SysCfgLocate(bad, &e), 1u);
        EXPECT_EQ(Zos_SysEnvLocateNew(bad, &e), 1u);
    }
}

TEST_F(OsEnv, FailingConfigInitIsNotKept)
{
    ASSERT_NE(Zos_OsenvLocateNew(), nullptr);
    void *cfg = nullptr;
    EXPECT_EQ(Zos_SysCfgAttach(52, 8, [](void *) -> uint32_t { return 1; }, nullptr, &cfg), 1u);
    EXPECT_EQ(cfg, nullptr);
    EXPECT_TRUE(log_.has("SysCfgAttach init config.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(Zos_SysCfgLocate(52, &cfg), 1u);
}

TEST_F(OsEnv, ParameterDescriptions)
{
    ASSERT_NE(Zos_OsenvLocateNew(), nullptr);
    ST_ZOS_SYS_PARM *parm = nullptr;
    EXPECT_EQ(Zos_SysParmLocate(252u << 16, &parm), 1u);
    EXPECT_EQ(Zos_SysParmLocate(3u << 16, &parm), 1u); // no table: silent
    EXPECT_TRUE(log_.lines().empty());

    static ST_ZOS_SYS_PARM entries[] = {{0, "zero"}, {7, "seven"}, {2, "two"}};
    auto *tbl = static_cast<ST_ZOS_SYS_PARM_TBL *>(Zos_OsdepAlloc(sizeof(ST_ZOS_SYS_PARM_TBL)));
    tbl->iCount = 3;
    tbl->pstParms = entries;
    Zos_OsenvLocate()->pstSlots[3].pstParm = tbl; // freed with the environment
    ASSERT_EQ(Zos_SysParmLocate((3u << 16) | 0, &parm), 0u); // direct index
    EXPECT_STREQ(parm->pcValue, "zero");
    ASSERT_EQ(Zos_SysParmLocate((3u << 16) | 7, &parm), 0u); // searched
    EXPECT_STREQ(parm->pcValue, "seven");
    EXPECT_EQ(Zos_SysParmLocate((3u << 16) | 9, &parm), 1u);
    EXPECT_TRUE(log_.has("SysParmLocate no parm<9>.", ZOS_LOG_LEVEL_ERROR));
}

using EmptySlot = ZosModTest;

// Every operation reached through an emptied slot fails (or does nothing) as it should.
TEST_F(EmptySlot, OperationsFailWithoutTheirSlot)
{
    ST_ZOS_OSDEP *t = Zos_OsenvLocate()->pstOsdep;
    ST_ZOS_MUTEX m;
    ASSERT_EQ(Zos_MutexCreate(&m), 0u);
    ST_ZOS_SEM sem{};
    ASSERT_EQ(Zos_SemCreateOne(&sem), 0u);
    ST_ZOS_OSDEP saved = *t;

    for (int s = ZOS_OSDEP_MUTEX_CREATE; s <= ZOS_OSDEP_SEM_POST; ++s)
        t->apfnOp[s] = nullptr;
    for (int s : {ZOS_OSDEP_TASK_SPAWN, ZOS_OSDEP_TASK_DELAY, ZOS_OSDEP_TASK_IS_MAIN_THREAD,
                  ZOS_OSDEP_TASK_GET_CURRENT, ZOS_OSDEP_TASK_GET_THREAD_NAME, ZOS_OSDEP_TIME,
                  ZOS_OSDEP_GET_HR_TIME, ZOS_OSDEP_MALLOC})
        t->apfnOp[s] = nullptr;

    EXPECT_EQ(Zos_MutexLock(&m), 1u);
    EXPECT_EQ(Zos_MutexUnlock(&m), 1u);
    ST_ZOS_SHAREX x;
    EXPECT_EQ(Zos_SharexCreate(&x), 1u);
    EXPECT_EQ(Zos_SemPost(&sem), 1u);
    EXPECT_EQ(Zos_SemWait(&sem, 0), 1u);
    uint32_t id = 0;
    EXPECT_EQ(Zos_TaskSpawn("nospawn", 4, 0, [](void *) -> uint32_t { return 0; }, nullptr, &id), 1u);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(Zos_TaskDelay(10), 0u);
    EXPECT_EQ(Zos_TaskIsMainThread(), 0u);
    EXPECT_EQ(Zos_TaskGetCurrent(), 0u);
    char buf[16];
    EXPECT_EQ(Zos_TaskGetThreadName(buf), nullptr);
    EXPECT_EQ(Zos_Time(nullptr), 0);
    EXPECT_EQ(Zos_GetHrTime(), 0);
    EXPECT_EQ(Zos_Malloc(16), nullptr);

    *t = saved;
    EXPECT_EQ(Zos_SemDelete(&sem), 0u);
    EXPECT_EQ(Zos_MutexDelete(&m), 0u);
}
