// HTTP connection manager: connection ids in an object-id map under one
// mutex; the port's open, connect, option and body operations run under it,
// close runs after the connection left the map.
#include "zos/zos_http.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_file.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_omap.h"
#include "zos/zos_osdep.h"

namespace {

#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)

ST_ZOS_HTTP_ENV *httpEnv()
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    auto *h = env ? static_cast<ST_ZOS_HTTP_ENV *>(env->pHttpEnv) : nullptr;
    return h && h->bInit ? h : nullptr;
}

using zosdep::slot;

void eventName(uint32_t id, char out[64])
{
    snprintf(out, 64, ZOS_HTTP_STATUS_EVNT, static_cast<int>(id));
}

// Runs fn(connection) under the mutex for a known id; the texts name the
// operation. Returns fn's result, or 1.
template <typename Fn>
uint32_t withConn(uint32_t id, const char *op, bool haveSlot, Fn fn)
{
    ST_ZOS_HTTP_ENV *h = httpEnv();
    if (!h) {
        ZLOG_ERR("%s no env.", op);
        return 1;
    }
    if (!haveSlot) {
        ZLOG_ERR("%s no function.", op);
        return 1;
    }
    if (Zos_MutexLock(&h->stMutex) != 0) {
        ZLOG_ERR("%s lock.", op);
        return 1;
    }
    void *conn = Zos_OmapFindObj(h->pstMap, id);
    uint32_t rc = 1;
    if (!conn)
        ZLOG_ERR("%s no conn<%d>.", op, static_cast<int>(id));
    else
        rc = fn(conn);
    Zos_MutexUnlock(&h->stMutex);
    return rc;
}

// Hands two checked texts to a port operation of the connection.
uint32_t passPair(uint32_t id, const char *op, uint32_t slotNo, const char *name, const char *value)
{
    auto fn = slot<PFN_ZOSOSDEP_HTTPSET>(slotNo);
    return withConn(id, op, fn != nullptr, [&](void *c) {
        uint32_t rc = fn(c, name, value);
        if (rc == 0)
            ZLOG_INFO("%s conn<%d>.", op, static_cast<int>(id));
        else
            ZLOG_ERR("%s conn<%d>.", op, static_cast<int>(id));
        return rc;
    });
}

// A header field or option: both texts non-empty.
uint32_t setPair(uint32_t id, const char *op, uint32_t slotNo, const char *name, const char *value)
{
    if (!name || !*name || !value || !*value) {
        ZLOG_ERR("%s invalid parameters.", op);
        return 1;
    }
    return passPair(id, op, slotNo, name, value);
}

} // namespace

extern "C" {

uint32_t Zos_HttpInit(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    if (!env)
        return 1;
    auto *h = static_cast<ST_ZOS_HTTP_ENV *>(env->pHttpEnv);
    if (h && h->bInit)
        return 0;
    if (!h) {
        h = static_cast<ST_ZOS_HTTP_ENV *>(Zos_MallocClrd(sizeof(ST_ZOS_HTTP_ENV)));
        if (!h)
            return 1;
    }
    if (Zos_MutexCreate(&h->stMutex) != 0) {
        ZLOG_ERR("HttpInit create mutex.");
        Zos_Free(h);
        return 1;
    }
    h->pstMap = Zos_OmapCreate(ZOS_OMAP_ID_CYCLIC, ZOS_OMAP_STORE_RBT, 0x7FFFFFFFu, 1, 0);
    if (!h->pstMap) {
        ZLOG_ERR("HttpInit create map.");
        Zos_MutexDelete(&h->stMutex);
        Zos_Free(h);
        return 1;
    }
    h->bInit = 1;
    env->pHttpEnv = h;
    ZLOG_INFO("HttpInit");
    return 0;
}

void Zos_HttpDestroy(void)
{
    ST_ZOS_ENV *env = Zos_EnvLocate();
    auto *h = env ? static_cast<ST_ZOS_HTTP_ENV *>(env->pHttpEnv) : nullptr;
    if (!h || !h->bInit)
        return;
    auto close = slot<PFN_ZOSOSDEP_HTTPCONNOP>(ZOS_OSDEP_HTTP_CLOSE);
    Zos_MutexLock(&h->stMutex);
    h->bInit = 0;
    while (Zos_OmapGetCnt(h->pstMap) > 0) {
        uint32_t id = Zos_OmapEnumId(h->pstMap, 0);
        void *conn = Zos_OmapEnumObj(h->pstMap, 0);
        Zos_OmapRmvObj(h->pstMap, id, conn);
        if (close && conn)
            close(conn);
    }
    Zos_OmapDelete(h->pstMap);
    h->pstMap = nullptr;
    Zos_MutexUnlock(&h->stMutex);
    Zos_MutexDelete(&h->stMutex);
    env->pHttpEnv = nullptr;
    Zos_Free(h);
    ZLOG_INFO("HttpDestroy");
}

uint32_t Zos_HttpOpen(const char *pcUri, uint32_t bTls, uint32_t bPost)
{
    ST_ZOS_HTTP_ENV *h = httpEnv();
    if (!h) {
        ZLOG_ERR("HttpOpen no env.");
        return ZOS_HTTP_INVALID_ID;
    }
    auto open = slot<PFN_ZOSOSDEP_HTTPOPEN>(ZOS_OSDEP_HTTP_OPEN);
    auto close = slot<PFN_ZOSOSDEP_HTTPCONNOP>(ZOS_OSDEP_HTTP_CLOSE);
    if (!open || !close) {
        ZLOG_ERR("HttpOpen no function.");
        return ZOS_HTTP_INVALID_ID;
    }
    if (Zos_MutexLock(&h->stMutex) != 0) {
        ZLOG_ERR("HttpOpen lock.");
        return ZOS_HTTP_INVALID_ID;
    }
    uint32_t id = ZOS_HTTP_INVALID_ID;
    if (Zos_OmapGetId(h->pstMap, &id) != 0) {
        ZLOG_ERR("HttpOpen get id.");
        Zos_MutexUnlock(&h->stMutex);
        return ZOS_HTTP_INVALID_ID;
    }
    const char *host = Zos_CfgGetHttpHostname();
    ZLOG_INFO("HttpOpen CfgHttpHostname<%s> Uri<%s>.", host ? host : "", pcUri ? pcUri : "");
    void *conn = open(id, pcUri, bTls, bPost, host);
    if (!conn) {
        ZLOG_ERR("HttpOpen create.");
        Zos_OmapPutId(h->pstMap, id);
        Zos_MutexUnlock(&h->stMutex);
        return ZOS_HTTP_INVALID_ID;
    }
    if (Zos_OmapMapObj(h->pstMap, id, conn) != 0) {
        ZLOG_ERR("HttpOpen add.");
        close(conn);
        Zos_OmapPutId(h->pstMap, id);
        Zos_MutexUnlock(&h->stMutex);
        return ZOS_HTTP_INVALID_ID;
    }
    ZLOG_INFO("HttpOpen conn<%d>.", static_cast<int>(id));
    Zos_MutexUnlock(&h->stMutex);
    return id;
}

uint32_t Zos_HttpOpenX(const char *pcUri, uint32_t bPost)
{
    if (pcUri && strncasecmp(pcUri, "https://", 8) == 0)
        return Zos_HttpOpen(pcUri, 1, bPost);
    if (pcUri && strncasecmp(pcUri, "http://", 7) == 0)
        return Zos_HttpOpen(pcUri, 0, bPost);
    return ZOS_HTTP_INVALID_ID;
}

void Zos_HttpClose(uint32_t iConnId)
{
    ST_ZOS_HTTP_ENV *h = httpEnv();
    if (!h) {
        ZLOG_ERR("HttpClose no env.");
        return;
    }
    auto close = slot<PFN_ZOSOSDEP_HTTPCONNOP>(ZOS_OSDEP_HTTP_CLOSE);
    if (!close) {
        ZLOG_ERR("HttpClose no function.");
        return;
    }
    Zos_MutexLock(&h->stMutex);
    void *conn = Zos_OmapFindObj(h->pstMap, iConnId);
    if (conn)
        Zos_OmapRmvObj(h->pstMap, iConnId, conn);
    Zos_MutexUnlock(&h->stMutex);
    if (!conn) {
        ZLOG_ERR("HttpClose no conn<%d>.", static_cast<int>(iConnId));
        return;
    }
    close(conn);
    ZLOG_INFO("HttpClose conn<%d>.", static_cast<int>(iConnId));
}

uint32_t Zos_HttpSubEvnt(uint32_t iConnId, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb)
{
    char name[64];
    eventName(iConnId, name);
    return Zos_ModSubEvnt(name, iTaskId, ullUserData, pfnCb);
}

uint32_t Zos_HttpUnsubEvnt(uint32_t iConnId, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb)
{
    char name[64];
    eventName(iConnId, name);
    return Zos_ModUnSubEvnt(name, iTaskId, ullUserData, pfnCb);
}

uint32_t Zos_HttpConn(uint32_t iConnId)
{
    auto fn = slot<PFN_ZOSOSDEP_HTTPCONNOP>(ZOS_OSDEP_HTTP_CONN);
    return withConn(iConnId, "HttpConn", fn != nullptr, [&](void *c) {
        uint32_t rc = fn(c);
        if (rc == 0)
            ZLOG_INFO("HttpConn conn<%d>.", static_cast<int>(iConnId));
        else
            ZLOG_ERR("HttpConn conn<%d>.", static_cast<int>(iConnId));
        return rc;
    });
}

uint32_t Zos_HttpSetProp(uint32_t iConnId, const char *pcName, const char *pcValue)
{
    return setPair(iConnId, "HttpSetProp", ZOS_OSDEP_HTTP_SET_PROP, pcName, pcValue);
}

uint32_t Zos_HttpSetCfg(uint32_t iConnId, const char *pcName, const char *pcValue)
{
    return setPair(iConnId, "HttpSetCfg", ZOS_OSDEP_HTTP_SET_CFG, pcName, pcValue);
}

uint32_t Zos_HttpSetBody(uint32_t iConnId, const char *pcHeader, const char *pcContent)
{
    if (!pcHeader || !pcContent || !*pcContent) {
        ZLOG_ERR("HttpSetBody invalid parameters.");
        return 1;
    }
    return passPair(iConnId, "HttpSetBody", ZOS_OSDEP_HTTP_SET_BODY, pcHeader, pcContent);
}

uint32_t Zos_HttpSetBodyX(uint32_t iConnId, const char *pcHeader, const char *pcContent)
{
    if (!pcHeader || !pcContent) {
        ZLOG_ERR("HttpSetBody invalid parameters.");
        return 1;
    }
    return passPair(iConnId, "HttpSetBody", ZOS_OSDEP_HTTP_SET_BODY, pcHeader, pcContent);
}

uint32_t Zos_HttpSetFile(uint32_t iConnId, const char *pcHeader, const char *pcPath)
{
    if (!pcHeader || !*pcHeader) {
        ZLOG_ERR("HttpSetBody invalid parameters.");
        return 1;
    }
    if (!pcPath || !*pcPath || Zfile_IsExistFile(pcPath) == 0) {
        ZLOG_ERR("HttpSetBody invalid file <%s>.", pcPath ? pcPath : "");
        return 1;
    }
    return passPair(iConnId, "HttpSetFile", ZOS_OSDEP_HTTP_SET_FILE, pcHeader, pcPath);
}

ST_ZOS_DBUF *Zos_HttpGetBody(uint32_t iConnId)
{
    auto fn = slot<PFN_ZOSOSDEP_HTTPGETBODY>(ZOS_OSDEP_HTTP_GET_BODY);
    ST_ZOS_DBUF *out = nullptr;
    withConn(iConnId, "HttpGetBody", fn != nullptr, [&](void *c) -> uint32_t {
        const int id = static_cast<int>(iConnId);
        uint8_t first[512];
        uint32_t n = fn(c, first, sizeof first);
        if (static_cast<int32_t>(n) <= 0) {
            ZLOG_ERR("HttpGetBody conn<%d> no body.", id);
            return 1;
        }
        ST_ZOS_DBUF *d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, 512);
        if (!d) {
            ZLOG_ERR("HttpGetBody conn<%d> alloc buf.", id);
            return 1;
        }
        uint8_t *data = first;
        uint8_t *big = nullptr;
        if (n > sizeof first) {
            big = static_cast<uint8_t *>(Zos_Malloc(n));
            if (!big) {
                ZLOG_ERR("HttpGetBody conn<%d> alloc.", id);
                Zos_DbufDelete(d);
                return 1;
            }
            uint32_t m = fn(c, big, n);
            if (static_cast<int32_t>(m) <= 0 || m > n) {
                ZLOG_ERR("HttpGetBody conn<%d> error.", id);
                Zos_Free(big);
                Zos_DbufDelete(d);
                return 1;
            }
            n = m;
            data = big;
        }
        uint32_t rc = Zos_DbufPstAddMultD(d, data, n);
        Zos_Free(big);
        if (rc != 0) {
            ZLOG_ERR("HttpGetBody conn<%d> alloc.", id);
            Zos_DbufDelete(d);
            return 1;
        }
        ZLOG_INFO("HttpGetBody conn<%d> length %d.", id, static_cast<int>(Zos_DbufLen(d)));
        out = d;
        return 0;
    });
    return out;
}

void Zos_HttpNotifyStatus(uint32_t iConnId, int32_t iStatus)
{
    ST_ZOS_HTTP_ENV *h = httpEnv();
    if (!h) {
        ZLOG_ERR("HttpNotifyStatus no env.");
        return;
    }
    Zos_MutexLock(&h->stMutex);
    if (!Zos_OmapFindObj(h->pstMap, iConnId)) {
        ZLOG_ERR("HttpNotifyStatus no conn<%d>.", static_cast<int>(iConnId));
    } else {
        char name[64];
        eventName(iConnId, name);
        ZLOG_INFO("HttpNotifyStatus conn<%d> %d.", static_cast<int>(iConnId), static_cast<int>(iStatus));
        Zos_ModPubEvnt(name, "%d %d", static_cast<int>(iConnId), static_cast<int>(iStatus));
    }
    Zos_MutexUnlock(&h->stMutex);
}

} // extern "C"
