#include "client/plon_tasks.h"

#include <atomic>

#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace plon {

namespace {

std::atomic<PlonExpiryFn> g_expiry{nullptr};
std::atomic<void *> g_context{nullptr};

int32_t taskMsgProc(ST_ZOS_MSG *msg)
{
    // Only the timer task's expiries mean anything here.
    if (!msg || !msg->pstEvnt || msg->iSendTaskId != Zos_TimerGetTaskId())
        return 0;
    if (PlonExpiryFn fn = g_expiry.load())
        fn(g_context.load(), Zos_TimerEvntGetId(msg->pstEvnt), Zos_TimerEvntGetType(msg->pstEvnt),
           static_cast<uint64_t>(Zos_TimerEvntGetParm(msg->pstEvnt)));
    return 0;
}

class ZosTasks : public PlonTasks {
public:
    bool startTask(PlonExpiryFn expiry, void *context) override
    {
        g_context = context;
        g_expiry = expiry;
        uint32_t id = 0;
        if (Zos_ModTaskStart("Plon", 4, 0, 0, 0, nullptr, nullptr, taskMsgProc, &id) != 0 || id == 0)
            return false;
        task_ = id;
        return true;
    }
    void stopTask() override
    {
        if (task_)
            Zos_ModTaskStop(task_);
        task_ = 0;
    }
    uint32_t create(uint32_t mode, uint32_t type) override
    {
        uint32_t id = 0;
        if (!task_ || Zos_TimerCreateX(task_, mode, type, 0, nullptr, &id) != 0)
            return 0;
        return id;
    }
    bool start(uint32_t id, uint32_t type, uint32_t ms, uint64_t parm) override
    {
        if (Zos_TimerIsRun(id))
            Zos_TimerStop(id);
        return Zos_TimerStart(id, type, ms, static_cast<size_t>(parm), nullptr) == 0;
    }
    void stop(uint32_t id) override { Zos_TimerStop(id); }
    void remove(uint32_t id) override { Zos_TimerDelete(id); }
    bool running(uint32_t id) override { return Zos_TimerIsRun(id) != 0; }

private:
    std::atomic<uint32_t> task_{0};
};

} // namespace

PlonTasks &osTasks()
{
    static ZosTasks tasks;
    return tasks;
}

} // namespace plon
