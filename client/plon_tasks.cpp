#include "client/plon_tasks.h"

#include <atomic>
#include <map>
#include <mutex>

#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace plon {

namespace {

std::atomic<PlonExpiryFn> g_expiry{nullptr};
std::atomic<void *> g_context{nullptr};

int32_t Plon_TaskMsgProc(ST_ZOS_MSG *msg)
{
    // Only the timer task's expiries mean anything here.
    if (!msg || !msg->pstEvnt || msg->iSendTaskId != Zos_TimerGetTaskId())
        return 0;
    if (PlonExpiryFn fn = g_expiry.load())
        fn(g_context.load(), Zos_TimerEvntGetId(msg->pstEvnt) + 1, Zos_TimerEvntGetType(msg->pstEvnt),
           static_cast<uint64_t>(Zos_TimerEvntGetParm(msg->pstEvnt)));
    return 0;
}

// The functions of the timers of no task, by the OS layer's timer id.
std::mutex &freeLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}
std::map<uint32_t, PlonTimerFn> &freeTimers()
{
    static auto *timers = new std::map<uint32_t, PlonTimerFn>;
    return *timers;
}

void onFreeTimer(uint32_t id, uint32_t type, size_t parm)
{
    PlonTimerFn fn = nullptr;
    {
        std::lock_guard<std::mutex> l(freeLock());
        auto it = freeTimers().find(id);
        if (it != freeTimers().end())
            fn = it->second;
    }
    if (fn)
        fn(id + 1, type, parm);
}

PlonTimerFn freeTimer(uint32_t osId)
{
    std::lock_guard<std::mutex> l(freeLock());
    auto it = freeTimers().find(osId);
    return it == freeTimers().end() ? nullptr : it->second;
}

// The OS layer numbers its timers from 0; the room client keeps 0 for "no
// timer", so the ids it sees are the OS layer's plus one.
class ZosTasks : public PlonTasks {
public:
    bool startTask(PlonExpiryFn expiry, void *context) override
    {
        g_context = context;
        g_expiry = expiry;
        uint32_t id = 0;
        if (Zos_ModTaskStart("Plon", 4, 0, 0, 0, nullptr, nullptr, Plon_TaskMsgProc, &id) != 0)
            return false;
        task_ = id;
        started_ = true;
        return true;
    }
    void stopTask() override
    {
        if (started_.exchange(false))
            Zos_ModTaskStop(task_);
    }
    uint32_t create(uint32_t mode, uint32_t type) override
    {
        uint32_t id = 0;
        if (!started_ || Zos_TimerCreateX(task_, mode, type, 0, nullptr, &id) != 0)
            return 0;
        return id + 1;
    }
    uint32_t createFree(uint32_t mode, uint32_t type, uint64_t parm, PlonTimerFn fn) override
    {
        uint32_t id = 0;
        std::lock_guard<std::mutex> l(freeLock());
        if (!fn || Zos_TimerCreateX(ZOS_TASK_ID_ANY, mode, type, static_cast<size_t>(parm), onFreeTimer, &id) != 0)
            return 0;
        freeTimers()[id] = fn;
        return id + 1;
    }
    bool start(uint32_t id, uint32_t type, uint32_t ms, uint64_t parm) override
    {
        if (Zos_TimerIsRun(id - 1))
            Zos_TimerStop(id - 1);
        // A timer of no task keeps its function; the others send to the task.
        PFN_ZOSTIMERCB cb = freeTimer(id - 1) ? onFreeTimer : nullptr;
        return Zos_TimerStart(id - 1, type, ms, static_cast<size_t>(parm), cb) == 0;
    }
    void stop(uint32_t id) override { Zos_TimerStop(id - 1); }
    void remove(uint32_t id) override
    {
        Zos_TimerDelete(id - 1);
        std::lock_guard<std::mutex> l(freeLock());
        freeTimers().erase(id - 1);
    }
    bool running(uint32_t id) override { return Zos_TimerIsRun(id - 1) != 0; }

private:
    std::atomic<uint32_t> task_{0};   // the OS layer's ids start at 0
    std::atomic<bool> started_{false};
};

} // namespace

PlonTasks &osTasks()
{
    static ZosTasks tasks;
    return tasks;
}

} // namespace plon
