/* HTTP connection manager: one request per connection, an optional
 * multipart body made of caller-made parts, completion published on the
 * event hub as "kZosHttpNotifyStatusEvnt/<id>" with the values "%d %d"
 * (connection id, HTTP status or -1), the reply body read afterwards. The
 * platform port (slots 106-114) does the HTTP work. */
#ifndef ZOS_HTTP_H
#define ZOS_HTTP_H

#include <stdint.h>

#include "zos/zos_dbuf.h"
#include "zos/zos_mod.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_HTTP_INVALID_ID 0xFFFFFFFFu
#define ZOS_HTTP_STATUS_EVNT "kZosHttpNotifyStatusEvnt/%d"

/* Slots. */
enum {
    ZOS_OSDEP_HTTP_OPEN = 106,
    ZOS_OSDEP_HTTP_CLOSE = 107,
    ZOS_OSDEP_HTTP_CONN = 108,
    ZOS_OSDEP_HTTP_DISCONN = 109,
    ZOS_OSDEP_HTTP_SET_PROP = 110,
    ZOS_OSDEP_HTTP_SET_CFG = 111,
    ZOS_OSDEP_HTTP_SET_BODY = 112,
    ZOS_OSDEP_HTTP_SET_FILE = 113,
    ZOS_OSDEP_HTTP_GET_BODY = 114
};

typedef void *(*PFN_ZOSOSDEP_HTTPOPEN)(uint32_t iId, const char *pcUri, uint32_t bTls, uint32_t bPost,
                                       const char *pcHostname);
typedef uint32_t (*PFN_ZOSOSDEP_HTTPCONNOP)(void *pConn);
typedef uint32_t (*PFN_ZOSOSDEP_HTTPSET)(void *pConn, const char *pcName, const char *pcValue);
typedef uint32_t (*PFN_ZOSOSDEP_HTTPGETBODY)(void *pConn, uint8_t *pucBuf, uint32_t iSize);

/* The manager's section of the OS environment. */
typedef struct tagZOS_HTTP_ENV {
    uint8_t bInit;
    ST_ZOS_MUTEX stMutex;
    struct tagZOS_OMAP *pstMap; /* connection id -> port connection */
} ST_ZOS_HTTP_ENV;

uint32_t Zos_HttpInit(void);
void Zos_HttpDestroy(void);
uint32_t Zos_HttpOpen(const char *pcUri, uint32_t bTls, uint32_t bPost);
uint32_t Zos_HttpOpenX(const char *pcUri, uint32_t bPost);
void Zos_HttpClose(uint32_t iConnId);
uint32_t Zos_HttpSubEvnt(uint32_t iConnId, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb);
uint32_t Zos_HttpUnsubEvnt(uint32_t iConnId, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb);
uint32_t Zos_HttpConn(uint32_t iConnId);
uint32_t Zos_HttpSetProp(uint32_t iConnId, const char *pcName, const char *pcValue);
uint32_t Zos_HttpSetCfg(uint32_t iConnId, const char *pcName, const char *pcValue);
uint32_t Zos_HttpSetBody(uint32_t iConnId, const char *pcHeader, const char *pcContent);
uint32_t Zos_HttpSetFile(uint32_t iConnId, const char *pcHeader, const char *pcPath);
/* Zos_HttpSetBody that also takes empty content (a form field sent empty). */
uint32_t Zos_HttpSetBodyX(uint32_t iConnId, const char *pcHeader, const char *pcContent);
/* The reply body and one NUL byte in a new data buffer (the caller deletes
 * it), or null. */
ST_ZOS_DBUF *Zos_HttpGetBody(uint32_t iConnId);
void Zos_HttpNotifyStatus(uint32_t iConnId, int32_t iStatus);

#ifdef __cplusplus
}
#endif

#endif
