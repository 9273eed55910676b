#include "protocol/dns/dns_cache.h"

#include <arpa/inet.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_timer.h"

namespace {

std::atomic<PFN_DNSNOW> g_now{nullptr};

size_t strSize(const char *s) { return s ? strlen(s) + 1 : 0; }

// Bytes of the strings one record points to.
size_t rrStrings(const ST_DNS_RR &r)
{
    switch (r.wType) {
    case DNS_RR_TYPE_A:
        return 0;
    case DNS_RR_TYPE_SRV:
        return strSize(r.u.stSrv.pcTarget);
    case DNS_RR_TYPE_NAPTR:
        return strSize(r.u.stNaptr.pcFlags) + strSize(r.u.stNaptr.pcServices) + strSize(r.u.stNaptr.pcRegexp) +
               strSize(r.u.stNaptr.pcReplace);
    default:
        return strSize(r.u.pcName);
    }
}

char *put(char *&at, const char *s)
{
    if (!s)
        return nullptr;
    size_t n = strlen(s) + 1;
    memcpy(at, s, n);
    char *r = at;
    at += n;
    return r;
}

// Copies one record by type, its strings placed at `at`.
void Dns_CpyQRsp(ST_DNS_RR &d, const ST_DNS_RR &s, char *&at)
{
    d = s;
    switch (s.wType) {
    case DNS_RR_TYPE_A:
        break;
    case DNS_RR_TYPE_SRV:
        d.u.stSrv.pcTarget = put(at, s.u.stSrv.pcTarget);
        break;
    case DNS_RR_TYPE_NAPTR:
        d.u.stNaptr.pcFlags = put(at, s.u.stNaptr.pcFlags);
        d.u.stNaptr.pcServices = put(at, s.u.stNaptr.pcServices);
        d.u.stNaptr.pcRegexp = put(at, s.u.stNaptr.pcRegexp);
        d.u.stNaptr.pcReplace = put(at, s.u.stNaptr.pcReplace);
        break;
    default:
        d.u.pcName = put(at, s.u.pcName);
        break;
    }
}

bool sameKey(const ST_DNS_CACHE *e, uint16_t type, const char *name)
{
    return e->wType == type && strcmp(e->pcName, name) == 0;
}

void unlinkEntry(ST_DNS_CACHE_TAB *t, ST_DNS_CACHE *e)
{
    ST_DNS_CACHE **pp = &t->ppstBkts[Dns_CacheHash(e->wType, e->pcName) % t->iCap];
    while (*pp && *pp != e)
        pp = &(*pp)->pstHashNext;
    if (*pp)
        *pp = e->pstHashNext;
    (e->pstPrev ? e->pstPrev->pstNext : t->pstHead) = e->pstNext;
    (e->pstNext ? e->pstNext->pstPrev : t->pstTail) = e->pstPrev;
    t->iCount--;
    Zos_Free(e);
}

ST_DNS_CACHE *findAny(ST_DNS_CACHE_TAB *t, uint16_t type, const char *name)
{
    for (ST_DNS_CACHE *e = t->ppstBkts[Dns_CacheHash(type, name) % t->iCap]; e; e = e->pstHashNext)
        if (sameKey(e, type, name))
            return e;
    return nullptr;
}

} // namespace

extern "C" {

void Dns_CacheSetClock(PFN_DNSNOW pfnNow) { g_now.store(pfnNow); }

int64_t Dns_CacheNow(void)
{
    PFN_DNSNOW f = g_now.load();
    return f ? f() : static_cast<int64_t>(time(nullptr));
}

uint32_t Dns_CacheHash(uint16_t wType, const char *pcName)
{
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pcName); p && *p; ++p)
        h = h * 33 + *p;
    return wType + h;
}

uint32_t Dns_CacheTabInit(ST_DNS_CACHE_TAB *pstTab, uint32_t iSize, uint32_t iTimerId)
{
    if (!pstTab || iSize == 0)
        return 1;
    memset(pstTab, 0, sizeof *pstTab);
    pstTab->ppstBkts = static_cast<ST_DNS_CACHE **>(Zos_MallocClrd(sizeof(ST_DNS_CACHE *) * iSize));
    if (!pstTab->ppstBkts) {
        Zos_LogNameStr("DNS", ZOS_LOG_LEVEL_ERROR, 0, "CacheTabInit create hash");
        return 1;
    }
    pstTab->iCap = iSize;
    pstTab->iTimerId = iTimerId;
    return 0;
}

void Dns_CacheTabDestroy(ST_DNS_CACHE_TAB *pstTab)
{
    if (!pstTab || !pstTab->ppstBkts)
        return;
    while (pstTab->pstHead)
        unlinkEntry(pstTab, pstTab->pstHead);
    Zos_Free(pstTab->ppstBkts);
    memset(pstTab, 0, sizeof *pstTab);
    pstTab->iTimerId = DNS_TIMER_NONE;
}

ST_DNS_CACHE *Dns_CacheFind(ST_DNS_CACHE_TAB *pstTab, uint16_t wType, const char *pcName)
{
    if (!pstTab || !pstTab->ppstBkts || !pcName)
        return nullptr;
    ST_DNS_CACHE *e = findAny(pstTab, wType, pcName);
    // Expiry runs only every half hour: an entry past its time is not served.
    return e && e->llExpire >= Dns_CacheNow() ? e : nullptr;
}

uint32_t Dns_CacheInsert(ST_DNS_CACHE_TAB *pstTab, const ST_DNS_RSP *pstRsp)
{
    if (!pstTab || !pstTab->ppstBkts || !pstRsp || !pstRsp->pcName || (pstRsp->ucCount && !pstRsp->pstRrs))
        return 1;
    if (pstTab->iTimerId != DNS_TIMER_NONE && !Zos_TimerIsRun(pstTab->iTimerId) &&
        Zos_TimerStart(pstTab->iTimerId, 0, DNS_CACHE_TMR_LEN, 0, nullptr) != 0)
        Zos_LogNameStr("DNS", ZOS_LOG_LEVEL_WARN, 0, "CacheTmrStart start timer failed.");

    // One block: entry, records, then every string.
    size_t strs = strlen(pstRsp->pcName) + 1;
    for (uint32_t i = 0; i < pstRsp->ucCount; ++i)
        strs += rrStrings(pstRsp->pstRrs[i]);
    size_t size = sizeof(ST_DNS_CACHE) + sizeof(ST_DNS_RR) * pstRsp->ucCount + strs;
    auto *e = static_cast<ST_DNS_CACHE *>(Zos_MallocClrd(size));
    if (!e) {
        Zos_LogNameStr("DNS", ZOS_LOG_LEVEL_ERROR, 0, "CpyRrGrp alloc RR array memory.");
        return 1;
    }
    e->wType = pstRsp->wType;
    e->ucCount = pstRsp->ucCount;
    e->llExpire = Dns_CacheNow() + DNS_CACHE_TTL_S;
    e->pstRrs = pstRsp->ucCount ? reinterpret_cast<ST_DNS_RR *>(e + 1) : nullptr;
    char *at = reinterpret_cast<char *>(e + 1) + sizeof(ST_DNS_RR) * pstRsp->ucCount;
    e->pcName = put(at, pstRsp->pcName);
    for (uint32_t i = 0; i < pstRsp->ucCount; ++i)
        Dns_CpyQRsp(e->pstRrs[i], pstRsp->pstRrs[i], at);

    if (pstTab->iCount >= pstTab->iCap) {
        if (!pstTab->pstHead) {
            Zos_LogNameStr("DNS", ZOS_LOG_LEVEL_ERROR, 0, "CacheInsert check hash size.");
            Zos_Free(e);
            return 1;
        }
        unlinkEntry(pstTab, pstTab->pstHead);
    }
    ST_DNS_CACHE **bkt = &pstTab->ppstBkts[Dns_CacheHash(e->wType, e->pcName) % pstTab->iCap];
    e->pstHashNext = *bkt;
    *bkt = e;
    e->pstPrev = pstTab->pstTail;
    (pstTab->pstTail ? pstTab->pstTail->pstNext : pstTab->pstHead) = e;
    pstTab->pstTail = e;
    pstTab->iCount++;
    return 0;
}

uint32_t Dns_CacheUpdate(ST_DNS_CACHE_TAB *pstTab, const ST_DNS_RSP *pstRsp)
{
    if (!pstTab || !pstTab->ppstBkts || !pstRsp || pstRsp->ucResult != 0 || !pstRsp->pcName)
        return 1;
    if (ST_DNS_CACHE *old = findAny(pstTab, pstRsp->wType, pstRsp->pcName))
        unlinkEntry(pstTab, old);
    if (Dns_CacheInsert(pstTab, pstRsp) != 0) {
        Zos_LogNameStr("DNS", ZOS_LOG_LEVEL_ERROR, 0, "CacheUpdate insert RR<%d> domain<%s>", pstRsp->wType,
                       pstRsp->pcName);
        return 1;
    }
    Zos_LogNameStr("DNS", ZOS_LOG_LEVEL_INFO, 0, "CacheUpdate insert RR<%d> domain<%s> ok", pstRsp->wType,
                   pstRsp->pcName);
    return 0;
}

void Dns_TmrCacheProc(ST_DNS_CACHE_TAB *pstTab)
{
    if (!pstTab || !pstTab->ppstBkts)
        return;
    int64_t now = Dns_CacheNow();
    while (pstTab->pstHead && pstTab->pstHead->llExpire < now)
        unlinkEntry(pstTab, pstTab->pstHead);
    if (!pstTab->pstHead && pstTab->iTimerId != DNS_TIMER_NONE)
        Zos_TimerStop(pstTab->iTimerId);
}

uint32_t Dns_GetRrAIpv4(const ST_DNS_RSP *pstRsp, uint32_t *piIpv4)
{
    if (!pstRsp || pstRsp->ucResult != 0 || !pstRsp->pstRrs)
        return 1;
    for (uint32_t i = 0; i < pstRsp->ucCount; ++i) {
        if (pstRsp->pstRrs[i].wType == DNS_RR_TYPE_A) {
            if (piIpv4)
                *piIpv4 = htonl(pstRsp->pstRrs[i].u.iIpv4);
            return 0;
        }
    }
    return 1;
}

} // extern "C"
