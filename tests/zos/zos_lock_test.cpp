// The lock operations read the support switch and the OS table again on
// every call: a switch turned off, a slot emptied or refilled, and an
// environment detached and made again are each seen by the very next call.
#include <gtest/gtest.h>

#include <utility>

#include "tests/zos/zos_test_env.h"
#include "zos/port/zpios.h"
#include "zos/zos_cfg.h"
#include "zos/zos_osdep.h"
#include "zos/zos_task.h"

namespace zos_lock_test {

int g_calls = 0;

uint32_t countLock(void *) { return ++g_calls, 0; }
uint32_t countSem(void **) { return ++g_calls, 0; }
uint32_t countSemWait(void **, uint32_t) { return ++g_calls, 0; }

// The shared-lock switch has no setter of its own.
uint32_t setSharexSupt(uint32_t on)
{
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!c)
        return 1;
    __atomic_store_n(&c->bOsSharexSupt, on ? 1 : 0, __ATOMIC_RELAXED);
    return 0;
}

struct Locks {
    ST_ZOS_MUTEX mutex{};
    ST_ZOS_SHAREX sharex{};
    ST_ZOS_SEM sem{};
};

// An operation and the one that undoes it, so that the platform's own
// functions may run them too.
struct Pair {
    const char *name;
    uint32_t (*setSupport)(uint32_t);
    uint32_t slots[2];
    PFN_ZOSOSDEP fakes[2];
    uint32_t (*first)(Locks &);
    uint32_t (*second)(Locks &);
};

const Pair kPairs[] = {
    {"mutex", Zos_CfgSetOsMutexSupt, {ZOS_OSDEP_MUTEX_LOCK, ZOS_OSDEP_MUTEX_UNLOCK},
     {zosdep::op(countLock), zosdep::op(countLock)},
     [](Locks &l) { return Zos_MutexLock(&l.mutex); }, [](Locks &l) { return Zos_MutexUnlock(&l.mutex); }},
    {"sharex", setSharexSupt, {ZOS_OSDEP_SHAREX_LOCK, ZOS_OSDEP_SHAREX_UNLOCK},
     {zosdep::op(countLock), zosdep::op(countLock)},
     [](Locks &l) { return Zos_SharexLock(&l.sharex); }, [](Locks &l) { return Zos_SharexUnlock(&l.sharex); }},
    {"sharex exclusive", setSharexSupt, {ZOS_OSDEP_SHAREX_LOCK_EX, ZOS_OSDEP_SHAREX_UNLOCK_EX},
     {zosdep::op(countLock), zosdep::op(countLock)},
     [](Locks &l) { return Zos_SharexLockEx(&l.sharex); },
     [](Locks &l) { return Zos_SharexUnlockEx(&l.sharex); }},
    {"semaphore", Zos_CfgSetOsSemSupt, {ZOS_OSDEP_SEM_POST, ZOS_OSDEP_SEM_WAIT},
     {zosdep::op(countSem), zosdep::op(countSemWait)},
     [](Locks &l) { return Zos_SemPost(&l.sem); }, [](Locks &l) { return Zos_SemWait(&l.sem, 0); }},
};

std::pair<uint32_t, uint32_t> run(const Pair &p, Locks &l)
{
    uint32_t a = p.first(l);
    return {a, p.second(l)};
}

void install(const Pair &p)
{
    ST_ZOS_OSDEP *t = Zos_OsenvLocate()->pstOsdep;
    t->apfnOp[p.slots[0]] = p.fakes[0];
    t->apfnOp[p.slots[1]] = p.fakes[1];
}

// Frees what the port's own detach leaves behind (it frees the anchor only).
void freeLeftBehind(const ST_ZOS_OSENV &old)
{
    for (uint32_t i = 0; i < ZOS_SYS_SLOT_COUNT; ++i) {
        Zos_OsdepFree(old.pstSlots[i].pEnv);
        Zos_OsdepFree(old.pstSlots[i].pCfg);
        Zos_OsdepFree(old.pstSlots[i].pstParm);
    }
    Zos_OsdepFree(old.pstSlots);
    Zos_OsdepFree(old.pstOsdep);
}

using LockOps = wexo::test::ZosEnvTest;

TEST_F(LockOps, SeeEachChangeOnTheNextCall)
{
    const std::pair<uint32_t, uint32_t> done{0, 0}, failed{1, 1};
    for (bool portOnly : {false, true}) {
        for (const Pair &p : kPairs) {
            SCOPED_TRACE(std::string(p.name) + (portOnly ? ", port detach" : ", layer detach"));
            Zos_OsenvDetach();
            Locks l;
            ASSERT_EQ(Zos_MutexCreate(&l.mutex), 0u);
            ASSERT_EQ(Zos_SharexCreate(&l.sharex), 0u);
            ASSERT_EQ(Zos_SemCreateOne(&l.sem), 0u);
            g_calls = 0;

            install(p);
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 2);

            ASSERT_EQ(p.setSupport(0), 0u); // off: answers 0 and does nothing
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 2);
            ASSERT_EQ(p.setSupport(1), 0u);
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 4);

            ST_ZOS_OSDEP *t = Zos_OsenvLocate()->pstOsdep;
            t->apfnOp[p.slots[0]] = nullptr;
            t->apfnOp[p.slots[1]] = nullptr;
            EXPECT_EQ(run(p, l), failed);
            install(p);
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 6);

            ASSERT_EQ(Zos_OsdepAttach(), 0u); // the platform's table copied in again
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 6);

            // Switched off and faked in an environment that then goes: the
            // next one starts with the switch on and the platform's table.
            install(p);
            ASSERT_EQ(p.setSupport(0), 0u);
            ST_ZOS_OSENV old = *Zos_OsenvLocate();
            if (portOnly)
                Zpios_OsenvDetach();
            else
                Zos_OsenvDetach();
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 6);
            ASSERT_NE(Zos_OsenvLocate(), nullptr);
            install(p);
            EXPECT_EQ(run(p, l), done);
            EXPECT_EQ(g_calls, 8);
            if (portOnly)
                freeLeftBehind(old);

            ASSERT_EQ(Zos_OsdepAttach(), 0u);
            EXPECT_EQ(Zos_MutexDelete(&l.mutex), 0u);
            EXPECT_EQ(Zos_SharexDelete(&l.sharex), 0u);
            EXPECT_EQ(Zos_SemDelete(&l.sem), 0u);
        }
    }
}

} // namespace zos_lock_test
