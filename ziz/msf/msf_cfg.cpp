// The component framework's configuration record and the client-wide log mask.
#include <atomic>

#include "ziz/msf/msf.h"
#include "zos/zos_osdep.h"

namespace {

constexpr uint32_t kDefaultLogLevel = 0xFFFDFFFFu;

// The mask is read by log calls on any thread while the app may set it.
std::atomic<uint32_t> &maskOf(ST_MSF_CFG *c)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return *reinterpret_cast<std::atomic<uint32_t> *>(&c->iLogLevel);
}

} // namespace

extern "C" {

uint32_t Msf_CfgInit(void *pCfg)
{
    auto *c = static_cast<ST_MSF_CFG *>(pCfg);
    if (!c)
        return 1;
    if (c->iInited)
        return 0;
    c->iLogLevel = kDefaultLogLevel;
    c->iTaskPriority = 4;
    c->iQueueSize = 5000;
    c->iStackSize = 0;
    c->bUseTaskLock = 1;
    c->iInited = 1;
    return 0;
}

ST_MSF_CFG *Msf_CfgLocate(void)
{
    void *p = nullptr;
    if (Zos_SysCfgLocate(MSF_SYS_ID, &p) == 0)
        return static_cast<ST_MSF_CFG *>(p);
    if (Zos_SysCfgAttach(MSF_SYS_ID, sizeof(ST_MSF_CFG), Msf_CfgInit, nullptr, &p) != 0)
        return nullptr;
    return static_cast<ST_MSF_CFG *>(p);
}

uint32_t Msf_CfgGetLogLevel(void)
{
    ST_MSF_CFG *c = Msf_CfgLocate();
    return c ? maskOf(c).load(std::memory_order_relaxed) : 0;
}

uint32_t Msf_CfgSetLogLevel(uint32_t iLevel)
{
    ST_MSF_CFG *c = Msf_CfgLocate();
    if (!c)
        return MSF_NO_CFG;
    maskOf(c).store(iLevel, std::memory_order_relaxed);
    return 0;
}

} // extern "C"
