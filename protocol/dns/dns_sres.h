/* DNS resolver module: the "DNS" task, its configuration (registry id 48),
 * resolution sessions and their queries. Each query whose server is 0.0.0.0
 * port 53 is answered by the platform's host look-up on a "DNS HOST" task;
 * successful answers are cached. Session callbacks run on the "DNS" task.
 * Start and stop are not to race with resolve or cancel calls; sessions still
 * pending at a stop are dropped without a callback. */
#ifndef DNS_SRES_H
#define DNS_SRES_H

#include <stdint.h>

#include "protocol/dns/dns_cache.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DNS_SRV_NUM 10u
#define DNS_SRV_STATE_FREE 0xFFFFFFFFu
#define DNS_SRV_STATE_ENABLE 2u
#define DNS_MSG_TYPE_HOST 3u

/* Timer types. */
#define DNS_TMR_SESS 1u
#define DNS_TMR_SEND 2u
#define DNS_TMR_QRY 3u

enum { DNS_QRY_NEW = 0, DNS_QRY_WAIT = 1, DNS_QRY_ANSWERED = 2, DNS_QRY_TIMEOUT = 3, DNS_QRY_FAILED = 4 };

struct tagZOS_MSG;

typedef struct tagDNS_SRV {
    uint32_t iState;  /* DNS_SRV_STATE_FREE or the caller's state */
    uint16_t wFamily; /* 0 IPv4 */
    uint16_t wPort;
    uint32_t iIpv4;   /* network byte order */
} ST_DNS_SRV;

typedef struct tagDNS_CFG {
    uint32_t bInited;
    uint32_t iLogLevel;
    uint32_t iTaskPrio;
    uint32_t bSuptOsGetHost;
    uint32_t iCacheSize;
    uint32_t iQryTimeLen; /* ms */
    ST_DNS_SRV astSrv[DNS_SRV_NUM];
} ST_DNS_CFG;

typedef void (*PFN_DNSRSPCB)(void *pUser, const ST_DNS_RSP *pstRsp);   /* null: no answer */
typedef void (*PFN_DNSADDRCB)(void *pUser, uint32_t iIpv4);          /* network byte order */

typedef struct tagDNS_QRY {
    struct tagDNS_QRY *pstNext;
    struct tagDNS_QRY *pstPrev;
    uint16_t wType;
    uint8_t ucState;
    uint32_t iSessId;
    uint32_t iQryId;
    uint32_t iTimerId;
    uint32_t iPriority;
    uint32_t iLookupTaskId;
    ST_DNS_SRV stSrv;
    ST_DNS_RSP stRsp;
    ST_DNS_RR stRr;
    char acName[DNS_NAME_MAX + 1];
} ST_DNS_QRY;

typedef struct tagDNS_SESS {
    struct tagDNS_SESS *pstNext;
    struct tagDNS_SESS *pstPrev;
    uint32_t bSync;
    uint32_t iSessId;
    void *pUser;
    ST_DNS_QRY *pstQryHead;
    ST_DNS_QRY *pstQryTail;
    uint32_t iSessTimerId;
    uint32_t iSendTimerId;
    PFN_DNSRSPCB pfnRsp;
    PFN_DNSADDRCB pfnAddr;
} ST_DNS_SESS;

typedef struct tagDNS_ENV {
    uint32_t iStartCount;
    uint32_t iTaskId;
    uint32_t iCacheTimerId;
    ST_DNS_CACHE_TAB stCache;
    ST_DNS_SESS *pstSessHead;
    ST_DNS_SESS *pstSessTail;
    uint32_t iNextQryId;
} ST_DNS_ENV;

uint32_t Dns_TaskStart(void);
uint32_t Dns_TaskStop(void);
uint32_t Dns_CfgSetLogLevel(uint32_t iLevel);
uint32_t Dns_CfgSetSuptOsGetHost(uint32_t bSupt);
uint32_t Dns_CfgSetServerIpv4(uint32_t iIpv4, uint32_t iState);
uint32_t Dns_CfgGetQryTimeLen(void);
/* Take effect at the next task start. */
uint32_t Dns_CfgSetCacheSize(uint32_t iSize);
uint32_t Dns_CfgSetQryTimeLen(uint32_t iMs);
ST_DNS_CFG *Dns_CfgLocate(void);

uint32_t Dns_TaskInit(const char *pcName, uint32_t iTaskId);
void Dns_TaskDestroy(const char *pcName, uint32_t iTaskId);
int32_t Dns_TaskEntry(struct tagZOS_MSG *pstMsg);
uint32_t Dns_TaskGetHostByName(void *pIdState);
ST_DNS_ENV *Dns_EnvLocate(void);

/* Resolves the A record of a host name (a cached answer first). The response
 * callback gets the answer or null (failed, timed out); the address callback
 * is called only on success. iTimeLenMs bounds the whole session (0: twice
 * the query time). Answers 0 and the session id once queued to the task. */
uint32_t Dns_ResolveA(const char *pcName, uint32_t iTimeLenMs, void *pUser, PFN_DNSRSPCB pfnRsp,
                      PFN_DNSADDRCB pfnAddr, uint32_t *piSessId);
/* Drops a session without calling it back; 0 once queued to the task. */
uint32_t Dns_SessCancel(uint32_t iSessId);

#ifdef __cplusplus
}
#endif

#endif
