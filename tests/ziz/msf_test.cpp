// The component framework: its configuration defaults, the "MSF" task started twice and
// stopped twice, the error registry with its two built-in codes, and the dispatch of
// messages by where they come from (another task, its own task, a timer) with the event queue.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ziz/ziz_test_env.h"
#include "zos/zos_task.h"
#include "zos/zos_timer.h"

namespace {

using wexo::test::waitFor;
using wexo::test::ZizTest;

class Msf : public ZizTest {};

TEST_F(Msf, ConfigurationDefaultsAndTheLogMask)
{
    ST_MSF_CFG *c = Msf_CfgLocate();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Msf_CfgLocate(), c);
    EXPECT_EQ(c->iLogLevel, 0xFFFDFFFFu);
    EXPECT_EQ(c->iTaskPriority, 4u);
    EXPECT_EQ(c->iQueueSize, 5000u);
    EXPECT_EQ(c->iStackSize, 0u);
    EXPECT_EQ(c->bUseTaskLock, 1u);
    EXPECT_EQ(Msf_CfgSetLogLevel(0x207), 0u);
    EXPECT_EQ(Msf_CfgGetLogLevel(), 0x207u);
    EXPECT_EQ(Msf_CfgInit(c), 0u); // initialised once: the mask stays
    EXPECT_EQ(Msf_CfgGetLogLevel(), 0x207u);
}

TEST_F(Msf, StartedTwiceIsOneTaskStoppedTwiceIsRefused)
{
    EXPECT_EQ(Msf_TaskGetId(), MSF_TASK_NONE);
    EXPECT_EQ(Msf_TaskStop(), 1u);
    startOs();
    ASSERT_EQ(Msf_TaskStart(), 0u);
    const uint32_t id = Msf_TaskGetId();
    EXPECT_GE(id, ZOS_TASK_ID_BASE);
    EXPECT_EQ(Msf_TaskStart(), 0u);
    EXPECT_EQ(Msf_TaskGetId(), id);
    EXPECT_EQ(log_.count("start ok."), 1u);

    EXPECT_EQ(Msf_ErrsExistErr(MSF_ERR_PARM), 1u);
    EXPECT_EQ(Msf_ErrsExistErr(MSF_ERR_NO_RES), 1u);
    EXPECT_EQ(Msf_ErrsExistErr(0xE002), 0u);
    EXPECT_EQ(Msf_ErrsAddErr(MSF_ERR_PARM, "Again", "Again"), 0u);
    EXPECT_TRUE(log_.has("ErrsAddErr exist erron<E001>.", ZOS_LOG_LEVEL_WARN));
    int entries = 0;
    for (auto *e = reinterpret_cast<ST_MSF_ERR *>(Msf_EnvLocateErrs()->stList.pstFirst); e; e = e->pstNext) {
        ++entries;
        if (e->iCode == MSF_ERR_PARM) {
            EXPECT_STREQ(e->pcName, "Parameter");
            EXPECT_STREQ(e->pcDesc, "Invalid Parameter");
        }
    }
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(Msf_ErrsAddErr(0xE002, "Busy", "Busy Now"), 0u);
    EXPECT_EQ(Msf_ErrsExistErr(0xE002), 1u);

    EXPECT_EQ(Msf_TaskStop(), 0u);
    EXPECT_EQ(Msf_TaskGetId(), MSF_TASK_NONE);
    EXPECT_EQ(Msf_TaskStop(), 1u);
    EXPECT_EQ(Msf_ErrsExistErr(MSF_ERR_PARM), 0u);
    // The environment stays attached after a stop; a new start runs a new task.
    EXPECT_NE(Msf_EnvLocate(), nullptr);
    ASSERT_EQ(Msf_TaskStart(), 0u);
    EXPECT_NE(Msf_TaskGetId(), MSF_TASK_NONE);
}

// What the components saw, on the task's thread.
struct Seen {
    std::mutex mu;
    std::vector<std::string> calls;
    void clear()
    {
        std::lock_guard<std::mutex> l(mu);
        calls.clear();
    }
    void add(const std::string &s)
    {
        std::lock_guard<std::mutex> l(mu);
        calls.push_back(s);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> l(mu);
        return calls;
    }
    bool has(const std::string &s)
    {
        for (const auto &c : get())
            if (c == s)
                return true;
        return false;
    }
} g_seen;

uint32_t refuser(ST_ZOS_EVNT *)
{
    g_seen.add("refuser");
    return 1;
}

uint32_t taker(ST_ZOS_EVNT *e)
{
    g_seen.add("taker" + std::to_string(Zos_EParmGetUint(e, 1)));
    // Queues an event for the refuser's id: it runs once this dispatch is done.
    if (Zos_EParmGetUint(e, 1) == 7) {
        ST_ZOS_EVNT *q = Zos_EvntCreate();
        Zos_EParmSetPtr(q, MSF_EPARM_DST_COMP_ID, reinterpret_cast<void *>(uintptr_t{1}));
        EXPECT_EQ(Msf_EQueueAdd(q), 0u);
    }
    return 0;
}

void destroyed(uintptr_t id) { g_seen.add("destroy" + std::to_string(id)); }

void onTimer(ST_MSF_TMR *, uint32_t value, uintptr_t cookie)
{
    g_seen.add("timer" + std::to_string(value) + "/" + std::to_string(cookie));
}


TEST_F(Msf, MessagesGoByWhereTheyComeFrom)
{
    startOs();
    ASSERT_EQ(Msf_TaskStart(), 0u);
    const uint32_t msf = Msf_TaskGetId();
    uint32_t other = 0;
    ASSERT_EQ(Zos_ModTaskStart("other", 4, 10, 0, 1, nullptr, nullptr, [](ST_ZOS_MSG *) { return 0; }, &other),
              0u);

    // With no component the message of another task is only logged.
    ST_ZOS_EVNT *e = Zos_EvntCreate();
    ASSERT_EQ(Zos_MsgSendE(e, other, msf, 1000), 0u); // the message takes the event
    const std::string notProc = "task<" + std::to_string(static_cast<int>(other)) + "> evnt not proc .";
    ASSERT_TRUE(waitFor([&] { return log_.has(notProc); }));

    g_seen.clear();
    ASSERT_EQ(Msf_TaskLock(), 0u);
    ASSERT_EQ(Msf_CompsAdd(1, "refuser", refuser, destroyed), 0u);
    ASSERT_EQ(Msf_CompsAdd(2, "taker", taker, destroyed), 0u);
    EXPECT_EQ(Msf_CompsAdd(2, "again", taker, nullptr), 1u);
    ASSERT_EQ(Msf_TaskUnlock(), 0u);

    // Offered in registration order until one takes it; then the event queue runs.
    e = Zos_EvntCreate();
    Zos_EParmSetUint(e, 1, 7);
    ASSERT_EQ(Zos_MsgSendE(e, other, msf, 1000), 0u);
    ASSERT_TRUE(waitFor([&] { return g_seen.get().size() >= 3; }));
    EXPECT_EQ(g_seen.get(), (std::vector<std::string>{"refuser", "taker7", "refuser"}));
    EXPECT_TRUE(log_.has("comp<taker> proc evnt."));
    EXPECT_TRUE(log_.has("event queue run event.", ZOS_LOG_LEVEL_INFO));

    // From the framework's own task: to the destination component only.
    g_seen.clear();
    e = Zos_EvntCreate();
    Zos_EParmSetUint(e, 1, 8);
    Zos_EParmSetPtr(e, MSF_EPARM_DST_COMP_ID, reinterpret_cast<void *>(uintptr_t{2}));
    ASSERT_EQ(Zos_MsgSendE(e, msf, msf, 1000), 0u);
    ASSERT_TRUE(waitFor([&] { return g_seen.has("taker8"); }));
    EXPECT_TRUE(waitFor([&] { return log_.has("comp<taker> proc comp evnt."); }));
    e = Zos_EvntCreate();
    Zos_EParmSetPtr(e, MSF_EPARM_DST_COMP_ID, reinterpret_cast<void *>(uintptr_t{9}));
    ASSERT_EQ(Zos_MsgSendE(e, msf, msf, 1000), 0u);
    EXPECT_TRUE(waitFor([&] { return log_.has("comp evnt not proc."); }));

    // A timer's callback, with its value and cookie.
    ASSERT_EQ(Msf_TaskLock(), 0u);
    ST_MSF_TMR *t = Msf_TmrAdd(2, 55, 3, onTimer, 20);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Msf_TmrFind(t), t);
    ASSERT_EQ(Msf_TaskUnlock(), 0u);
    EXPECT_TRUE(waitFor([&] { return g_seen.has("timer3/55"); }));

    // The stop destroys every component and deletes the timers.
    ASSERT_EQ(Msf_TaskStop(), 0u);
    EXPECT_TRUE(g_seen.has("destroy1"));
    EXPECT_TRUE(g_seen.has("destroy2"));
    Zos_ModTaskStop(other);
}

} // namespace
