/* DNS resolver records and its answer cache.
 *
 * The cache holds deep copies of successful responses keyed by (record type,
 * name), at most a fixed number of entries (oldest evicted first), each for
 * 1800 seconds. Cache functions run on the "DNS" task only. */
#ifndef DNS_CACHE_H
#define DNS_CACHE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DNS_SYS_ID 48u
#define DNS_RR_TYPE_A 1u
#define DNS_RR_TYPE_SRV 33u
#define DNS_RR_TYPE_NAPTR 35u
#define DNS_CACHE_TTL_S 1800
#define DNS_CACHE_TMR_LEN 1800000u
#define DNS_NAME_MAX 255u
#define DNS_TIMER_NONE 0xFFFFFFFFu

typedef struct tagDNS_RR {
    uint16_t wType;
    union {
        uint32_t iIpv4; /* A: host byte order */
        struct {
            uint16_t wPriority, wWeight, wPort;
            char *pcTarget;
        } stSrv;
        struct {
            uint16_t wOrder, wPref;
            char *pcFlags, *pcServices, *pcRegexp, *pcReplace;
        } stNaptr;
        char *pcName; /* any other type */
    } u;
} ST_DNS_RR;

typedef struct tagDNS_RSP {
    uint8_t ucResult; /* 0 success */
    uint8_t ucCount;
    uint16_t wType;
    char *pcName;
    ST_DNS_RR *pstRrs;
} ST_DNS_RSP;

typedef struct tagDNS_CACHE {
    struct tagDNS_CACHE *pstNext; /* cache list, oldest first */
    struct tagDNS_CACHE *pstPrev;
    struct tagDNS_CACHE *pstHashNext;
    uint16_t wType;
    uint8_t ucCount;
    int64_t llExpire; /* seconds since the epoch */
    char *pcName;
    ST_DNS_RR *pstRrs;
} ST_DNS_CACHE;

typedef struct tagDNS_CACHE_TAB {
    uint32_t iCap;    /* buckets and most entries */
    uint32_t iCount;
    uint32_t iTimerId; /* expiry timer, 0xFFFFFFFF = none */
    ST_DNS_CACHE **ppstBkts;
    ST_DNS_CACHE *pstHead;
    ST_DNS_CACHE *pstTail;
} ST_DNS_CACHE_TAB;

/* Seconds since the epoch; replaceable for tests (null restores the clock). */
typedef int64_t (*PFN_DNSNOW)(void);
void Dns_CacheSetClock(PFN_DNSNOW pfnNow);
int64_t Dns_CacheNow(void);

uint32_t Dns_CacheHash(uint16_t wType, const char *pcName);
uint32_t Dns_CacheTabInit(ST_DNS_CACHE_TAB *pstTab, uint32_t iSize, uint32_t iTimerId);
void Dns_CacheTabDestroy(ST_DNS_CACHE_TAB *pstTab);
/* An unexpired entry, or null. */
ST_DNS_CACHE *Dns_CacheFind(ST_DNS_CACHE_TAB *pstTab, uint16_t wType, const char *pcName);
uint32_t Dns_CacheInsert(ST_DNS_CACHE_TAB *pstTab, const ST_DNS_RSP *pstRsp);
uint32_t Dns_CacheUpdate(ST_DNS_CACHE_TAB *pstTab, const ST_DNS_RSP *pstRsp);
/* Drops expired entries from the head; stops the timer when empty. */
void Dns_TmrCacheProc(ST_DNS_CACHE_TAB *pstTab);
/* The first A record's address in network byte order; 1 when there is none. */
uint32_t Dns_GetRrAIpv4(const ST_DNS_RSP *pstRsp, uint32_t *piIpv4);

#ifdef __cplusplus
}
#endif

#endif
