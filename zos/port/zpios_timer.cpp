// The platform timer: one repeating tick on the main queue that drives the
// timer module while it runs without a thread of its own.
#include <memory>
#include <mutex>

#include "platform/mainqueue/main_queue.h"
#include "zos/port/zpios.h"
#include "zos/zos_log.h"

namespace {

struct PlatTimer {
    std::mutex mu;            // guards the fields below
    std::recursive_mutex run; // held while the driver runs
    PFN_ZOSTIMERDRV drv = nullptr;
    uint32_t tick = 0;        // main-queue tick id, 0 when stopped
    uint32_t gen = 0;         // changes at each schedule: stale ticks do nothing
    uint64_t count = 0;
};

// Shared with the queued ticks, so a tick taken just before a destroy still
// finds its object.
std::shared_ptr<PlatTimer> g_pIosTimer;
std::mutex g_objMu;

std::shared_ptr<PlatTimer> timerObj()
{
    std::lock_guard<std::mutex> l(g_objMu);
    return g_pIosTimer;
}

void onTick(const std::shared_ptr<PlatTimer> &t, uint32_t gen)
{
    std::lock_guard<std::recursive_mutex> r(t->run);
    PFN_ZOSTIMERDRV drv;
    bool log;
    {
        std::lock_guard<std::mutex> l(t->mu);
        if (t->gen != gen || !t->drv)
            return;
        drv = t->drv;
        log = t->count++ % 100 == 0;
    }
    if (log)
        Zos_LogInfo(Zos_LogGetZosId(), 0, "ios timer active.");
    drv(0);
}

} // namespace

extern "C" {

uint32_t Zpios_TimerInit(void)
{
    std::lock_guard<std::mutex> l(g_objMu);
    if (!g_pIosTimer)
        g_pIosTimer = std::make_shared<PlatTimer>();
    return g_pIosTimer ? 0 : 1;
}

uint32_t Zpios_TimerDestroy(void)
{
    Zpios_TimerStop();
    std::shared_ptr<PlatTimer> t;
    {
        std::lock_guard<std::mutex> l(g_objMu);
        t.swap(g_pIosTimer);
    }
    // Waits for a driver call still running on the main queue.
    if (t)
        std::lock_guard<std::recursive_mutex> r(t->run);
    return 0;
}

uint32_t Zpios_TimerSched(uint32_t iPeriodMs, PFN_ZOSTIMERDRV pfnDrv)
{
    std::shared_ptr<PlatTimer> t = timerObj();
    if (!t || iPeriodMs == 0)
        return 1;
    uint32_t gen;
    {
        std::lock_guard<std::mutex> l(t->mu);
        if (t->tick)
            return 0;
        t->drv = pfnDrv;
        gen = ++t->gen;
    }
    uint32_t id = wexo::platform::MainQueue::instance().addTick(std::chrono::milliseconds(iPeriodMs),
                                                                [t, gen] { onTick(t, gen); });
    {
        std::lock_guard<std::mutex> l(t->mu);
        if (t->gen == gen)
            t->tick = id;
        else
            wexo::platform::MainQueue::instance().removeTick(id);
    }
    Zos_LogInfo(Zos_LogGetZosId(), 0, "ios start timer %u.", iPeriodMs);
    return 0;
}

uint32_t Zpios_TimerStop(void)
{
    std::shared_ptr<PlatTimer> t = timerObj();
    if (!t)
        return 0;
    uint32_t id;
    {
        std::lock_guard<std::mutex> l(t->mu);
        id = t->tick;
        t->tick = 0;
        t->drv = nullptr;
        ++t->gen;
    }
    if (id) {
        Zos_LogInfo(Zos_LogGetZosId(), 0, "ios stop timer.");
        wexo::platform::MainQueue::instance().removeTick(id);
    }
    return 0;
}

} // extern "C"
