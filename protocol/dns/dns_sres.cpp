#include "protocol/dns/dns_sres.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "zos/zos_evnt.h"
#include "zos/zos_inet.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_timer.h"

namespace {

#define DNS_LOG(level, ...) Zos_LogNameStr("DNS", level, 0, __VA_ARGS__)

constexpr uint32_t kQueueSize = 10;
constexpr uint32_t kSendTmrLen = 10;
constexpr uint32_t kLookupWaitMs = 15000;

// Session ids are handed out on callers' threads.
std::atomic<uint32_t> g_nextSessId{1};
// "DNS HOST" threads still running: a stop waits for them.
std::atomic<int> g_lookups{0};

// What a "DNS HOST" task owns: its own copy, so that it outlives its query.
struct Lookup {
    uint32_t iDnsTaskId;
    uint32_t iQryId;
    char acName[DNS_NAME_MAX + 1];
};

// Task names are unique: while a "DNS HOST" task runs, further look-ups take
// numbered names.
uint32_t spawnLookup(Lookup *arg, uint32_t *task)
{
    static std::atomic<uint32_t> serial{0};
    if (Zos_TaskSpawn("DNS HOST", 4, 0, Dns_TaskGetHostByName, arg, task) == 0)
        return 0;
    for (int i = 0; i < 3; ++i) {
        char name[ZOS_TASK_NAME_SIZE];
        snprintf(name, sizeof name, "DNS HOST %u", (serial++ % 9999u) + 1);
        if (Zos_TaskSpawn(name, 4, 0, Dns_TaskGetHostByName, arg, task) == 0)
            return 0;
    }
    return 1;
}

uint32_t cfgInit(void *p)
{
    auto *c = static_cast<ST_DNS_CFG *>(p);
    memset(c, 0, sizeof *c);
    c->bInited = 1;
    c->iLogLevel = 0xFFFDFFFF;
    c->iTaskPrio = 4;
    c->bSuptOsGetHost = 0;
    c->iCacheSize = 20;
    c->iQryTimeLen = 5000;
    for (auto &s : c->astSrv)
        s.iState = DNS_SRV_STATE_FREE;
    return 0;
}

ST_DNS_CFG *cfgGet()
{
    void *p = nullptr;
    if (Zos_SysCfgLocate(DNS_SYS_ID, &p) == 0 && p)
        return static_cast<ST_DNS_CFG *>(p);
    if (Zos_SysCfgAttach(DNS_SYS_ID, sizeof(ST_DNS_CFG), cfgInit, nullptr, &p) != 0)
        return nullptr;
    return static_cast<ST_DNS_CFG *>(p);
}

void timerDelete(uint32_t &id)
{
    if (id != DNS_TIMER_NONE) {
        Zos_TimerStop(id);
        Zos_TimerDelete(id);
        id = DNS_TIMER_NONE;
    }
}

ST_DNS_SESS *sessFind(ST_DNS_ENV *env, uint32_t id)
{
    for (ST_DNS_SESS *s = env->pstSessHead; s; s = s->pstNext)
        if (s->iSessId == id)
            return s;
    return nullptr;
}

ST_DNS_QRY *qryFind(ST_DNS_ENV *env, uint32_t id, ST_DNS_SESS **ppSess)
{
    for (ST_DNS_SESS *s = env->pstSessHead; s; s = s->pstNext)
        for (ST_DNS_QRY *q = s->pstQryHead; q; q = q->pstNext)
            if (q->iQryId == id) {
                *ppSess = s;
                return q;
            }
    return nullptr;
}

void Dns_QryPut(ST_DNS_SESS *s, ST_DNS_QRY *q)
{
    DNS_LOG(ZOS_LOG_LEVEL_INFO, "SessRmvQry <%p> delete query <%p>.", static_cast<void *>(s), static_cast<void *>(q));
    timerDelete(q->iTimerId);
    (q->pstPrev ? q->pstPrev->pstNext : s->pstQryHead) = q->pstNext;
    (q->pstNext ? q->pstNext->pstPrev : s->pstQryTail) = q->pstPrev;
    Zos_Free(q);
}

void Dns_SessDelete(ST_DNS_ENV *env, ST_DNS_SESS *s)
{
    while (s->pstQryHead)
        Dns_QryPut(s, s->pstQryHead);
    timerDelete(s->iSessTimerId);
    timerDelete(s->iSendTimerId);
    (s->pstPrev ? s->pstPrev->pstNext : env->pstSessHead) = s->pstNext;
    (s->pstNext ? s->pstNext->pstPrev : env->pstSessTail) = s->pstPrev;
    DNS_LOG(ZOS_LOG_LEVEL_INFO, "SessDelet session <%p> delete ok.", static_cast<void *>(s));
    Zos_Free(s);
}

void Dns_SessNotifyRsp(ST_DNS_ENV *env, ST_DNS_SESS *s, const ST_DNS_RSP *rsp)
{
    DNS_LOG(ZOS_LOG_LEVEL_INFO, "SessNotifyRsp <%p>.", static_cast<void *>(s));
    for (ST_DNS_QRY *q = s->pstQryHead; q; q = q->pstNext)
        if (q->iTimerId != DNS_TIMER_NONE)
            Zos_TimerStop(q->iTimerId);
    if (s->iSessTimerId != DNS_TIMER_NONE)
        Zos_TimerStop(s->iSessTimerId);
    if (s->iSendTimerId != DNS_TIMER_NONE)
        Zos_TimerStop(s->iSendTimerId);
    if (s->pfnRsp)
        s->pfnRsp(s->pUser, rsp);
    uint32_t ip = 0;
    if (s->pfnAddr && Dns_GetRrAIpv4(rsp, &ip) == 0)
        s->pfnAddr(s->pUser, ip);
    Dns_SessDelete(env, s);
}

void Dns_SessConclude(ST_DNS_ENV *env, ST_DNS_SESS *s)
{
    ST_DNS_QRY *answered = nullptr;
    for (ST_DNS_QRY *q = s->pstQryHead; q; q = q->pstNext)
        if (q->ucState == DNS_QRY_ANSWERED)
            answered = q;
    // Queries still to come (waiting or not yet sent) ahead of the answer, or
    // anywhere when nothing is answered, keep the session waiting.
    for (ST_DNS_QRY *q = s->pstQryHead; q && q != answered; q = q->pstNext)
        if (q->ucState == DNS_QRY_WAIT || q->ucState == DNS_QRY_NEW)
            return;
    Dns_SessNotifyRsp(env, s, answered ? &answered->stRsp : nullptr);
}

// Sends the next batch of the session's queries; 1 when nothing was sent.
uint32_t Dns_SessSendQry(ST_DNS_ENV *env, ST_DNS_SESS *s)
{
    ST_DNS_CFG *cfg = cfgGet();
    bool sent = false;
    uint32_t prio = 0;
    for (ST_DNS_QRY *q = s->pstQryHead; q; q = q->pstNext) {
        if (!sent && q->ucState != DNS_QRY_NEW)
            continue;
        if (sent && q->iPriority < prio)
            break;
        if (q->ucState != DNS_QRY_NEW)
            continue;
        prio = q->iPriority;
        sent = true;
        bool platform = q->stSrv.wFamily == 0 && q->stSrv.wPort == 53 && q->stSrv.iIpv4 == 0;
        auto *arg = platform ? static_cast<Lookup *>(malloc(sizeof(Lookup))) : nullptr;
        uint32_t task = ZOS_TASK_ID_ANY;
        if (arg) {
            arg->iDnsTaskId = env->iTaskId;
            arg->iQryId = q->iQryId;
            memcpy(arg->acName, q->acName, sizeof arg->acName);
            g_lookups++;
            if (spawnLookup(arg, &task) != 0) {
                g_lookups--;
                free(arg);
                arg = nullptr;
            }
        }
        if (!arg) {
            DNS_LOG(ZOS_LOG_LEVEL_ERROR, "SessSendQry <%p> query <%p>.", static_cast<void *>(s),
                    static_cast<void *>(q));
            q->ucState = DNS_QRY_FAILED;
            continue;
        }
        q->iLookupTaskId = task;
        if (q->iTimerId == DNS_TIMER_NONE)
            Zos_TimerCreate(env->iTaskId, 0, &q->iTimerId);
        Zos_TimerStart(q->iTimerId, DNS_TMR_QRY, cfg ? cfg->iQryTimeLen : 5000, q->iQryId, nullptr);
        q->ucState = DNS_QRY_WAIT;
    }
    return sent ? 0 : 1;
}

void Dns_TmrMsgProc(ST_DNS_ENV *env, uint32_t type, size_t parm)
{
    ST_DNS_SESS *s = nullptr;
    if (type == DNS_TMR_QRY) {
        ST_DNS_QRY *q = qryFind(env, static_cast<uint32_t>(parm), &s);
        if (!q || q->ucState != DNS_QRY_WAIT)
            return;
        q->ucState = DNS_QRY_TIMEOUT;
        Dns_SessConclude(env, s);
    } else if (type == DNS_TMR_SEND) {
        s = sessFind(env, static_cast<uint32_t>(parm));
        if (!s)
            return;
        if (Dns_SessSendQry(env, s) != 0)
            Zos_TimerStop(s->iSendTimerId);
        // Queries that failed at once may end the session.
        Dns_SessConclude(env, s);
    } else if (type == DNS_TMR_SESS) {
        s = sessFind(env, static_cast<uint32_t>(parm));
        if (!s)
            return;
        for (ST_DNS_QRY *q = s->pstQryHead; q; q = q->pstNext)
            if (q->ucState == DNS_QRY_NEW || q->ucState == DNS_QRY_WAIT)
                q->ucState = DNS_QRY_TIMEOUT;
        Dns_SessConclude(env, s);
    }
}

void hostAnswer(ST_DNS_ENV *env, uint32_t sender, uint32_t qryId, uint32_t ip)
{
    ST_DNS_SESS *s = nullptr;
    ST_DNS_QRY *q = qryFind(env, qryId, &s);
    if (!q || q->iLookupTaskId != sender || q->ucState != DNS_QRY_WAIT)
        return; // no longer waiting: dropped
    if (q->iTimerId != DNS_TIMER_NONE)
        Zos_TimerStop(q->iTimerId);
    if (ip != 0) {
        q->ucState = DNS_QRY_ANSWERED;
        q->stRr.wType = DNS_RR_TYPE_A;
        q->stRr.u.iIpv4 = ntohl(ip);
        q->stRsp.ucResult = 0;
        q->stRsp.ucCount = 1;
        q->stRsp.wType = q->wType;
        q->stRsp.pcName = q->acName;
        q->stRsp.pstRrs = &q->stRr;
        Dns_CacheUpdate(&env->stCache, &q->stRsp);
    } else {
        q->ucState = DNS_QRY_FAILED;
    }
    Dns_SessConclude(env, s);
}

// Runs on the DNS task (posted by Dns_ResolveA).
void createProc(uintptr_t sessId, uintptr_t name, uintptr_t timeLen, uintptr_t user, uintptr_t rspCb,
                uintptr_t addrCb)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    ST_DNS_CFG *cfg = cfgGet();
    if (!env || !cfg)
        return;
    Zos_ModTaskLock(env->iTaskId);
    auto *pcName = reinterpret_cast<const char *>(name);
    auto *s = static_cast<ST_DNS_SESS *>(Zos_MallocClrd(sizeof(ST_DNS_SESS)));
    auto *q = static_cast<ST_DNS_QRY *>(Zos_MallocClrd(sizeof(ST_DNS_QRY)));
    if (!s || !q) {
        Zos_Free(s);
        Zos_Free(q);
        DNS_LOG(ZOS_LOG_LEVEL_ERROR, "SessCreate alloc memory.");
        Zos_ModTaskUnlock(env->iTaskId);
        return;
    }
    s->iSessId = static_cast<uint32_t>(sessId);
    s->pUser = reinterpret_cast<void *>(user);
    s->pfnRsp = reinterpret_cast<PFN_DNSRSPCB>(rspCb);
    s->pfnAddr = reinterpret_cast<PFN_DNSADDRCB>(addrCb);
    s->iSessTimerId = s->iSendTimerId = DNS_TIMER_NONE;
    s->pstPrev = env->pstSessTail;
    (env->pstSessTail ? env->pstSessTail->pstNext : env->pstSessHead) = s;
    env->pstSessTail = s;

    q->wType = DNS_RR_TYPE_A;
    q->ucState = DNS_QRY_NEW;
    q->iSessId = s->iSessId;
    q->iQryId = ++env->iNextQryId;
    q->iTimerId = DNS_TIMER_NONE;
    q->iLookupTaskId = ZOS_TASK_ID_ANY;
    q->stSrv.wPort = 53; // 0.0.0.0: the platform's look-up
    strncpy(q->acName, pcName, DNS_NAME_MAX);
    s->pstQryHead = s->pstQryTail = q;

    if (ST_DNS_CACHE *c = Dns_CacheFind(&env->stCache, DNS_RR_TYPE_A, q->acName)) {
        ST_DNS_RSP rsp = {0, c->ucCount, c->wType, c->pcName, c->pstRrs};
        q->ucState = DNS_QRY_ANSWERED;
        Dns_SessNotifyRsp(env, s, &rsp);
        Zos_ModTaskUnlock(env->iTaskId);
        return;
    }
    uint32_t len = static_cast<uint32_t>(timeLen) ? static_cast<uint32_t>(timeLen) : 2 * cfg->iQryTimeLen;
    if (Zos_TimerCreate(env->iTaskId, 0, &s->iSessTimerId) != 0 ||
        Zos_TimerStart(s->iSessTimerId, DNS_TMR_SESS, len, s->iSessId, nullptr) != 0 ||
        Zos_TimerCreate(env->iTaskId, ZOS_TIMER_MODE_PERIODIC, &s->iSendTimerId) != 0 ||
        Zos_TimerStart(s->iSendTimerId, DNS_TMR_SEND, kSendTmrLen, s->iSessId, nullptr) != 0) {
        DNS_LOG(ZOS_LOG_LEVEL_ERROR, "SessCreate start timer.");
        q->ucState = DNS_QRY_FAILED;
        Dns_SessNotifyRsp(env, s, nullptr);
    }
    Zos_ModTaskUnlock(env->iTaskId);
}

void cancelProc(uintptr_t sessId)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env)
        return;
    Zos_ModTaskLock(env->iTaskId);
    if (ST_DNS_SESS *s = sessFind(env, static_cast<uint32_t>(sessId)))
        Dns_SessDelete(env, s);
    Zos_ModTaskUnlock(env->iTaskId);
}

uint32_t Dns_ModInit(ST_DNS_ENV *env, uint32_t taskId)
{
    ST_DNS_CFG *cfg = cfgGet();
    env->iTaskId = taskId;
    env->iCacheTimerId = DNS_TIMER_NONE;
    if (!cfg || Dns_CacheTabInit(&env->stCache, cfg->iCacheSize, DNS_TIMER_NONE) != 0)
        return 1;
    if (Zos_TimerCreate(taskId, ZOS_TIMER_MODE_PERIODIC, &env->iCacheTimerId) != 0) {
        DNS_LOG(ZOS_LOG_LEVEL_ERROR, "CacheTabInit create timer");
        Dns_CacheTabDestroy(&env->stCache);
        env->iCacheTimerId = DNS_TIMER_NONE;
        return 1;
    }
    env->stCache.iTimerId = env->iCacheTimerId;
    DNS_LOG(ZOS_LOG_LEVEL_INFO, "init ok.");
    return 0;
}

} // namespace

extern "C" {

ST_DNS_CFG *Dns_CfgLocate(void) { return cfgGet(); }

ST_DNS_ENV *Dns_EnvLocate(void)
{
    void *p = nullptr;
    return Zos_SysEnvLocate(DNS_SYS_ID, &p) == 0 ? static_cast<ST_DNS_ENV *>(p) : nullptr;
}

uint32_t Dns_CfgSetLogLevel(uint32_t iLevel)
{
    ST_DNS_CFG *c = cfgGet();
    return c ? (c->iLogLevel = iLevel, 0) : 1;
}

uint32_t Dns_CfgSetSuptOsGetHost(uint32_t bSupt)
{
    ST_DNS_CFG *c = cfgGet();
    return c ? (c->bSuptOsGetHost = bSupt, 0) : 1;
}

uint32_t Dns_CfgSetCacheSize(uint32_t iSize)
{
    ST_DNS_CFG *c = cfgGet();
    return c && iSize ? (c->iCacheSize = iSize, 0) : 1;
}

uint32_t Dns_CfgSetQryTimeLen(uint32_t iMs)
{
    ST_DNS_CFG *c = cfgGet();
    return c && iMs ? (c->iQryTimeLen = iMs, 0) : 1;
}

uint32_t Dns_CfgGetQryTimeLen(void)
{
    ST_DNS_CFG *c = cfgGet();
    return c ? c->iQryTimeLen : 0;
}

uint32_t Dns_CfgSetServerIpv4(uint32_t iIpv4, uint32_t iState)
{
    ST_DNS_CFG *c = cfgGet();
    if (!c)
        return 1;
    for (auto &s : c->astSrv)
        if (s.iState != DNS_SRV_STATE_FREE && s.iIpv4 == iIpv4) {
            s.iState = iState;
            return 0;
        }
    for (auto &s : c->astSrv)
        if (s.iState == DNS_SRV_STATE_FREE) {
            s.wFamily = 0;
            s.wPort = 53;
            s.iIpv4 = iIpv4;
            s.iState = iState;
            return 0;
        }
    return 1;
}

uint32_t Dns_TaskInit(const char *, uint32_t iTaskId)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env || Dns_ModInit(env, iTaskId) != 0) {
        DNS_LOG(ZOS_LOG_LEVEL_ERROR, "module init.");
        return 1;
    }
    return 0;
}

void Dns_TaskDestroy(const char *, uint32_t iTaskId)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env)
        return;
    Zos_ModTaskLock(iTaskId);
    while (env->pstSessHead)
        Dns_SessDelete(env, env->pstSessHead);
    timerDelete(env->iCacheTimerId);
    env->stCache.iTimerId = DNS_TIMER_NONE;
    Dns_CacheTabDestroy(&env->stCache);
    Zos_ModTaskUnlock(iTaskId);
}

int32_t Dns_TaskEntry(ST_ZOS_MSG *pstMsg)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env || !pstMsg)
        return 0;
    Zos_ModTaskLock(env->iTaskId);
    uint32_t type = Zos_MsgGetType(pstMsg);
    if (type == ZOS_MSG_TYPE_TIMEOUT) {
        ST_ZOS_EVNT *e = Zos_MsgGetEvntId(pstMsg);
        uint32_t id = Zos_TimerEvntGetId(e);
        if (id == env->iCacheTimerId && id != DNS_TIMER_NONE) {
            Dns_TmrCacheProc(&env->stCache);
        } else {
            DNS_LOG(ZOS_LOG_LEVEL_INFO, "process timer message.");
            Dns_TmrMsgProc(env, Zos_TimerEvntGetType(e), Zos_TimerEvntGetParm(e));
        }
    } else if (type == DNS_MSG_TYPE_HOST && Zos_MsgGetDataLen(pstMsg) == sizeof(uint32_t)) {
        uint32_t qryId = 0;
        memcpy(&qryId, Zos_MsgGetData(pstMsg), sizeof qryId);
        hostAnswer(env, Zos_MsgGetSendTaskId(pstMsg), qryId, static_cast<uint32_t>(Zos_MsgGetObject(pstMsg)));
    }
    Zos_ModTaskUnlock(env->iTaskId);
    return 0;
}

uint32_t Dns_TaskGetHostByName(void *pIdState)
{
    uint32_t self = *static_cast<uint32_t *>(pIdState);
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(self);
    auto *arg = static_cast<Lookup *>(t ? t->pThreadArg : nullptr);
    Zos_ModUnlock();
    if (!arg)
        return 1;
    ST_ZOS_INET_IPS ips;
    memset(&ips, 0, sizeof ips);
    uint32_t ip = 0;
    if (Zos_InetGetHostByName(arg->acName, &ips) == 0)
        for (uint32_t i = 0; i < ips.iCount && i < ZOS_INET_IPS_MAX; ++i)
            if (ips.astAddrs[i].wType == ZOS_INET_TYPE_IPV4 && ips.astAddrs[i].u.iIp != 0) {
                ip = ips.astAddrs[i].u.iIp;
                break;
            }
    if (Zos_MsgSendX(self, arg->iDnsTaskId, DNS_MSG_TYPE_HOST, ip, &arg->iQryId, sizeof arg->iQryId) == 0)
        DNS_LOG(ZOS_LOG_LEVEL_INFO, "TaskGetHostByName send succeed message.");
    else
        DNS_LOG(ZOS_LOG_LEVEL_ERROR, "TaskGetHostByName send failed message.");
    free(arg);
    g_lookups--;
    return 0;
}

uint32_t Dns_TaskStart(void)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (env && env->iStartCount > 0)
        return 0;
    if (!env) {
        void *p = nullptr;
        if (Zos_SysEnvAttach(DNS_SYS_ID, sizeof(ST_DNS_ENV), &p) != 0) {
            DNS_LOG(ZOS_LOG_LEVEL_ERROR, "dns attach environment.");
            return 1;
        }
        env = static_cast<ST_DNS_ENV *>(p);
    }
    memset(env, 0, sizeof *env);
    env->iTaskId = ZOS_TASK_ID_ANY;
    env->iCacheTimerId = DNS_TIMER_NONE;
    ST_DNS_CFG *cfg = cfgGet();
    uint32_t id = ZOS_TASK_ID_ANY;
    if (!cfg || Zos_ModTaskStart("DNS", cfg->iTaskPrio, kQueueSize, 0, 1, Dns_TaskInit, Dns_TaskDestroy,
                                 Dns_TaskEntry, &id) != 0) {
        Zos_SysEnvDetach(DNS_SYS_ID);
        return 1;
    }
    env->iTaskId = id;
    env->iStartCount++;
    return 0;
}

uint32_t Dns_TaskStop(void)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env || env->iStartCount == 0)
        return 0;
    Zos_ModTaskStop(env->iTaskId);
    env->iTaskId = ZOS_TASK_ID_ANY;
    env->iStartCount = 0;
    // Look-ups in flight finish on their own; none outlives the stop.
    for (uint32_t waited = 0; g_lookups.load() > 0 && waited < kLookupWaitMs; waited += 5)
        Zos_TaskDelay(5);
    Zos_SysEnvDetach(DNS_SYS_ID);
    return 0;
}

uint32_t Dns_ResolveA(const char *pcName, uint32_t iTimeLenMs, void *pUser, PFN_DNSRSPCB pfnRsp,
                      PFN_DNSADDRCB pfnAddr, uint32_t *piSessId)
{
    if (piSessId)
        *piSessId = 0;
    size_t n = pcName ? strnlen(pcName, DNS_NAME_MAX + 1) : 0;
    if (n == 0 || n > DNS_NAME_MAX)
        return 1;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(pcName[i]) <= ' ')
            return 1;
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env || env->iStartCount == 0)
        return 1;
    uint32_t id = g_nextSessId++;
    if (id == 0)
        id = g_nextSessId++;
    if (Zos_ModPerform(env->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(createProc), "%u %s %u %p %p %p", id, pcName,
                       iTimeLenMs, pUser, reinterpret_cast<void *>(pfnRsp), reinterpret_cast<void *>(pfnAddr)) != 0)
        return 1;
    if (piSessId)
        *piSessId = id;
    return 0;
}

uint32_t Dns_SessCancel(uint32_t iSessId)
{
    ST_DNS_ENV *env = Dns_EnvLocate();
    if (!env || env->iStartCount == 0 || iSessId == 0)
        return 1;
    return Zos_ModPerform(env->iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(cancelProc), "%u", iSessId);
}

} // extern "C"
