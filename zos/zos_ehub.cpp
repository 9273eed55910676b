// The event hub: named category/topic events published to the subscribing
// tasks, and the delegate tasks that take posted calls for task -1.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "zos/zos_cbuf.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_gate.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_rbt.h"

namespace {

#define ZLOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_WARN(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_INFO(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZLOG_DBG(...) Zos_LogDbg(Zos_LogGetZosId(), 0, __VA_ARGS__)

constexpr uint32_t kFirstCap = 4;
constexpr uint32_t kMaxCap = 128;
constexpr uint32_t kMaxTasks = 128;
constexpr size_t kMaxFmt = 121;
constexpr const char *kDeliverFmt = "%u %s %s %s %p";

int32_t ignoreMsg(ST_ZOS_MSG *) { return 0; }

// The hub and its delegate records: the first pieces of the hub's Cbuf.
struct HubMem {
    ST_ZOS_EHUB hub;
    ST_ZOS_EHUB_POLL poll[ZOS_MOD_DELEGATE_NUM];
};

HubMem *memOf(ST_ZOS_EHUB *h) { return reinterpret_cast<HubMem *>(h); }

// A category and a topic parsed from an event name (category points into
// the name).
struct Name {
    const char *cat;
    uint32_t catLen;
    const char *topic;
    uint32_t key;
};

bool parseName(const char *name, Name &n)
{
    if (!name || strstr(name, "//"))
        return false;
    const char *p = name[0] == '/' ? name + 1 : name;
    const char *slash = strchr(p, '/');
    n.cat = p;
    n.catLen = static_cast<uint32_t>(slash ? slash - p : strlen(p));
    n.topic = slash ? slash : "/";
    Zos_HashKeyFromStr(0, n.cat, n.catLen, &n.key);
    return true;
}

// The published topic reaches subscriptions at its level and below it.
bool topicMatches(const char *sub, const char *pub)
{
    size_t n = strlen(pub);
    if (strncmp(sub, pub, n) != 0)
        return false;
    return sub[n] == '\0' || sub[n] == '/';
}

ST_ZOS_EHUB_ENTRY *findEntry(ST_ZOS_EHUB *h, uint32_t key)
{
    ST_ZOS_RBT_NODE *node = h->pstRbt ? Zos_RbtFind(h->pstRbt, key) : nullptr;
    return node ? static_cast<ST_ZOS_EHUB_ENTRY *>(Zos_RbtGetValue(node)) : nullptr;
}

size_t entrySize(uint32_t cap) { return offsetof(ST_ZOS_EHUB_ENTRY, astSuber) + sizeof(ST_ZOS_EHUB_SUBER) * cap; }

ST_ZOS_EHUB_ENTRY *createEntry(ST_ZOS_EHUB *h, const Name &n, const char *name)
{
    ZLOG_INFO("ModEhCreateEntry add entry %s.", name);
    auto *e = static_cast<ST_ZOS_EHUB_ENTRY *>(Zos_CbufAllocClrd(h->pstCbuf, entrySize(kFirstCap)));
    if (!e) {
        ZLOG_ERR("ModEhCreateEntry allocate.");
        return nullptr;
    }
    e->ucCap = kFirstCap;
    if (Zos_RbtAdd(h->pstRbt, n.key, e) != 0) {
        ZLOG_ERR("ModEhCreateEntry add entry.");
        Zos_CbufFree(h->pstCbuf, e);
        return nullptr;
    }
    return e;
}

bool sameSuber(const ST_ZOS_EHUB_SUBER &s, uint32_t task, uint64_t user, PFN_ZOSEHCB cb, const char *topic)
{
    return s.iUsed && s.iTaskId == task && s.ullUserData == user && s.pfnCb == cb && strcmp(s.pcTopic, topic) == 0;
}

} // namespace

void zosEhubCreate(ST_ZOS_MOD_MGR *mgr)
{
    ZLOG_INFO("ModEhInit hub.");
    void *first = nullptr;
    ST_ZOS_CBUF *cbuf = Zos_CbufCreateClrd(0, sizeof(HubMem), &first);
    if (!cbuf) {
        ZLOG_ERR("ModEhInit allocate memory buffer.");
        return;
    }
    auto *m = static_cast<HubMem *>(first);
    m->hub.pstCbuf = cbuf;
    m->hub.pstRbt = Zos_RbtCreate(cbuf);
    if (!m->hub.pstRbt) {
        ZLOG_ERR("ModEhInit create hub.");
        Zos_CbufDelete(cbuf);
        return;
    }
    Zos_DlistCreate(&m->hub.stPollList, ZOS_LIST_UNLIMITED);
    mgr->pstEhub = &m->hub;
}

void zosEhubDestroy(ST_ZOS_MOD_MGR *mgr)
{
    ST_ZOS_EHUB *h = mgr->pstEhub;
    if (!h)
        return;
    ZLOG_INFO("ModEhDestroy hub.");
    // Unhooked first, so that no call can start the delegates again or reach
    // the hub's memory once the lock is released.
    Zos_MutexLock(&mgr->stMutex);
    uint32_t ids[ZOS_MOD_DELEGATE_NUM];
    uint32_t n = 0;
    for (auto *p = reinterpret_cast<ST_ZOS_EHUB_POLL *>(h->stPollList.pstFirst); p; p = p->pstNext)
        ids[n++] = p->iTaskId;
    h->bPollStarted = 0;
    mgr->pstEhub = nullptr;
    Zos_MutexUnlock(&mgr->stMutex);
    for (uint32_t i = 0; i < n; ++i)
        if (ids[i] != ZOS_TASK_ID_ANY)
            Zos_ModTaskStop(ids[i]);
    Zos_CbufDelete(h->pstCbuf);
}

extern "C" {

uint32_t Zos_ModEhPollTask(uint32_t *piTaskId)
{
    *piTaskId = ZOS_TASK_ID_ANY;
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_EHUB *h = mgr->pstEhub;
    if (!h) {
        Zos_MutexUnlock(&mgr->stMutex);
        return 1;
    }
    if (!h->bPollStarted) {
        h->bPollStarted = 1;
        HubMem *m = memOf(h);
        for (uint32_t i = 0; i < ZOS_MOD_DELEGATE_NUM; ++i) {
            char name[ZOS_TASK_NAME_SIZE];
            snprintf(name, sizeof name, "ZOSD%02u", i);
            ST_ZOS_EHUB_POLL *p = &m->poll[i];
            if (Zos_ModTaskStart(name, 4, 10, 0, 1, nullptr, nullptr, ignoreMsg, &p->iTaskId) != 0)
                p->iTaskId = ZOS_TASK_ID_ANY;
            Zos_DlistInsert(&h->stPollList, h->stPollList.pstLast, p);
        }
    }
    auto *p = static_cast<ST_ZOS_EHUB_POLL *>(Zos_DlistDequeue(&h->stPollList));
    uint32_t r = 1;
    if (p) {
        Zos_DlistInsert(&h->stPollList, h->stPollList.pstLast, p);
        *piTaskId = p->iTaskId;
        r = p->iTaskId == ZOS_TASK_ID_ANY ? 1 : 0;
    }
    Zos_MutexUnlock(&mgr->stMutex);
    return r;
}

namespace {

// Checks the arguments of a (un)subscription and splits its event name.
bool checkSubArgs(const char *op, const char *pcEvntName, uint32_t iTaskId, PFN_ZOSEHCB pfnCb, Name &n)
{
    if (!pcEvntName || !*pcEvntName) {
        ZLOG_ERR("%s invalid event name.", op);
        return false;
    }
    if (iTaskId == 0 || !pfnCb) {
        ZLOG_ERR("%s null params of %s.", op, pcEvntName);
        return false;
    }
    if (!parseName(pcEvntName, n)) {
        ZLOG_ERR("ModEhParseCategory invalid %s.", pcEvntName);
        ZLOG_ERR("ModEhSub %s.", pcEvntName);
        return false;
    }
    return true;
}

} // namespace

uint32_t Zos_ModSubEvnt(const char *pcEvntName, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    Name n;
    if (!checkSubArgs("ModSubEvnt", pcEvntName, iTaskId, pfnCb, n))
        return 1;
    std::string cat(n.cat, n.catLen);
    void *cbp = reinterpret_cast<void *>(pfnCb);
    size_t user = static_cast<size_t>(ullUserData);
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_EHUB *h = mgr->pstEhub;
    ST_ZOS_EHUB_ENTRY *e = h ? findEntry(h, n.key) : nullptr;
    if (h && !e)
        e = createEntry(h, n, cat.c_str());
    if (!e) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_ERR("ModEhSub create entry %s.", cat.c_str());
        return 1;
    }
    int freeSlot = -1;
    for (uint32_t i = 0; i < e->ucCap; ++i) {
        if (sameSuber(e->astSuber[i], iTaskId, ullUserData, pfnCb, n.topic)) {
            Zos_MutexUnlock(&mgr->stMutex);
            ZLOG_WARN("ModEhSub entry %s exist suber %s:%x:%zu:%p.", cat.c_str(), n.topic, iTaskId, user, cbp);
            return 0;
        }
        if (!e->astSuber[i].iUsed && freeSlot < 0)
            freeSlot = static_cast<int>(i);
    }
    if (freeSlot < 0) {
        uint32_t cap = e->ucCap;
        ST_ZOS_EHUB_ENTRY *bigger = nullptr;
        if (cap >= kMaxCap) {
            ZLOG_ERR("ModEhReallocEntry exceed size %d.", static_cast<int>(cap));
        } else {
            ZLOG_INFO("ModEhReallocEntry realloc entry %s size %d.", cat.c_str(), static_cast<int>(cap * 2));
            bigger = static_cast<ST_ZOS_EHUB_ENTRY *>(Zos_CbufAllocClrd(h->pstCbuf, entrySize(cap * 2)));
        }
        if (!bigger) {
            ZLOG_ERR("ModEhAddSuber reallocate failed.");
            Zos_MutexUnlock(&mgr->stMutex);
            ZLOG_ERR("ModEhSub entry %s create suber %s:%x:%zu:%p.", cat.c_str(), n.topic, iTaskId, user, cbp);
            return 1;
        }
        memcpy(bigger, e, entrySize(cap));
        bigger->ucCap = static_cast<uint8_t>(cap * 2);
        Zos_RbtMap(h->pstRbt, n.key, bigger);
        Zos_CbufFree(h->pstCbuf, e);
        e = bigger;
        freeSlot = static_cast<int>(cap);
    }
    size_t tlen = strlen(n.topic);
    auto *topic = static_cast<char *>(Zos_CbufAlloc(h->pstCbuf, tlen + 1));
    if (!topic) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_ERR("ModEhSub entry %s create suber %s:%x:%zu:%p.", cat.c_str(), n.topic, iTaskId, user, cbp);
        return 1;
    }
    memcpy(topic, n.topic, tlen + 1);
    ST_ZOS_EHUB_SUBER &s = e->astSuber[freeSlot];
    s.iUsed = 1;
    s.iTaskId = iTaskId;
    s.ullUserData = ullUserData;
    s.pcTopic = topic;
    s.pfnCb = pfnCb;
    e->ucUsed++;
    Zos_MutexUnlock(&mgr->stMutex);
    ZLOG_INFO("ModEhAddSuber %s:%x:%zu:%p.", n.topic, iTaskId, user, cbp);
    ZLOG_INFO("ModEhSub entry %s suber %s:%x:%zu:%p.", cat.c_str(), n.topic, iTaskId, user, cbp);
    return 0;
}

uint32_t Zos_ModUnSubEvnt(const char *pcEvntName, uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    Name n;
    if (!checkSubArgs("ModUnSubEvnt", pcEvntName, iTaskId, pfnCb, n))
        return 1;
    std::string cat(n.cat, n.catLen);
    void *cbp = reinterpret_cast<void *>(pfnCb);
    size_t user = static_cast<size_t>(ullUserData);
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_EHUB *h = mgr->pstEhub;
    ST_ZOS_EHUB_ENTRY *e = h ? findEntry(h, n.key) : nullptr;
    if (!e) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_WARN("ModEhUnSub no entry %s.", cat.c_str());
        return 0;
    }
    for (uint32_t i = 0; i < e->ucCap; ++i) {
        ST_ZOS_EHUB_SUBER &s = e->astSuber[i];
        if (sameSuber(s, iTaskId, ullUserData, pfnCb, n.topic)) {
            Zos_CbufFree(h->pstCbuf, s.pcTopic);
            memset(&s, 0, sizeof s);
            e->ucUsed--;
            Zos_MutexUnlock(&mgr->stMutex);
            ZLOG_INFO("ModEhUnSub entry %s remove suber %s:%x:%zu:%p.", cat.c_str(), n.topic, iTaskId, user, cbp);
            return 0;
        }
    }
    Zos_MutexUnlock(&mgr->stMutex);
    ZLOG_WARN("ModEhUnSub entry %s no suber %s:%x:%zu:%p.", cat.c_str(), n.topic, iTaskId, user, cbp);
    return 0;
}

// Runs on the subscribing task: calls that task's matching callbacks.
static void pubEvntProc(uint32_t task, const char *cat, const char *topic, const char *cbFmt, ST_ZOS_EVNT *evnt)
{
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    std::vector<std::pair<uint64_t, PFN_ZOSEHCB>> calls;
    if (mgr) {
        uint32_t key = 0;
        Zos_HashKeyFromStr(0, cat, ZOS_LIST_UNLIMITED, &key);
        Zos_MutexLock(&mgr->stMutex);
        ST_ZOS_EHUB_ENTRY *e = mgr->pstEhub ? findEntry(mgr->pstEhub, key) : nullptr;
        for (uint32_t i = 0; e && i < e->ucCap; ++i) {
            const ST_ZOS_EHUB_SUBER &s = e->astSuber[i];
            if (s.iUsed && s.iTaskId == task && topicMatches(s.pcTopic, topic))
                calls.emplace_back(s.ullUserData, s.pfnCb);
        }
        Zos_MutexUnlock(&mgr->stMutex);
    }
    if (calls.empty()) {
        ZLOG_DBG("ModPubEvntProc no subscriber %s.", cat);
        Zos_EvntDelete(evnt);
        return;
    }
    ZLOG_INFO("ModPubEvntProc %s%s.", cat, topic);
    Zos_EParmSetCookie(evnt, 1, 0);
    uintptr_t words[ZOS_MOD_MAX_ARGS];
    uint32_t count = 0;
    if (Zos_ModStrToArray(evnt, 0, cbFmt, words, &count) == 0) {
        for (const auto &c : calls) {
            words[1] = static_cast<uintptr_t>(c.first);
            Zos_ModEvntInvoke(reinterpret_cast<PFN_ZOSMODPROC>(c.second), words, count);
        }
    }
    Zos_EvntDelete(evnt);
}

uint32_t Zos_ModPubEvnt(const char *pcEvntName, const char *pcFmt, ...)
{
    zos::GatePass pass(zos::modGate());
    if (!pass)
        return 1;
    ST_ZOS_MOD_MGR *mgr = Zos_EnvLocateModMgr();
    if (!mgr)
        return 1;
    if (pcFmt && strlen(pcFmt) > kMaxFmt) {
        ZLOG_ERR("ModPubEvnt too long %s.", pcFmt);
        return 1;
    }
    std::string cbFmt = std::string("%s %zu ") + (pcFmt ? pcFmt : "");
    Name n;
    if (!parseName(pcEvntName, n)) {
        ZLOG_ERR("ModEhParseCategory invalid %s.", pcEvntName ? pcEvntName : "");
        ZLOG_ERR("ModPubEvnt parse %s.", pcEvntName ? pcEvntName : "");
        return 0;
    }
    std::string cat(n.cat, n.catLen);
    Zos_MutexLock(&mgr->stMutex);
    ST_ZOS_EHUB_ENTRY *e = mgr->pstEhub ? findEntry(mgr->pstEhub, n.key) : nullptr;
    if (!e || e->ucUsed == 0) {
        Zos_MutexUnlock(&mgr->stMutex);
        ZLOG_DBG("ModPubEvnt no subscriber %s.", pcEvntName);
        return 0;
    }
    ZLOG_INFO("ModPubEvnt event %s.", pcEvntName);
    uint32_t served[kMaxTasks];
    uint32_t nServed = 0, dropped = 0;
    va_list ap;
    va_start(ap, pcFmt);
    for (uint32_t i = 0; i < e->ucCap; ++i) {
        const ST_ZOS_EHUB_SUBER &s = e->astSuber[i];
        if (!s.iUsed || !topicMatches(s.pcTopic, n.topic))
            continue;
        bool seen = false;
        for (uint32_t k = 0; k < nServed && !seen; ++k)
            seen = served[k] == s.iTaskId;
        if (seen)
            continue;
        if (nServed == kMaxTasks) {
            ZLOG_ERR("ModPubEvnt exceed %d task:%u.", static_cast<int>(kMaxTasks), s.iTaskId);
            break;
        }
        served[nServed++] = s.iTaskId;
        ST_ZOS_EVNT *ev;
        if (pcFmt) {
            va_list args;
            va_copy(args, ap);
            ev = Zos_EvntCreateFmtSX(2, pcFmt, args);
            va_end(args);
        } else {
            ev = Zos_EvntCreate();
        }
        if (!ev) {
            ZLOG_ERR("ModPubEvnt create event <%s>.", pcEvntName);
            continue;
        }
        Zos_EParmSetStr(ev, 0, pcEvntName);
        // The event goes to the delivery, which drops it.
        if (Zos_ModPerform(s.iTaskId, reinterpret_cast<PFN_ZOSMODPROC>(pubEvntProc), kDeliverFmt, s.iTaskId,
                           cat.c_str(), n.topic, cbFmt.c_str(), ev) != 0) {
            Zos_EvntDelete(ev);
            // A lost delivery is never silent: counted, logged, and told to
            // the publisher.
            ++mgr->pstEhub->iDropCount;
            ++dropped;
            ZLOG_WARN("ModPubEvnt drop %s for task<%u>, %u dropped in all.", pcEvntName, s.iTaskId,
                      mgr->pstEhub->iDropCount);
        }
    }
    va_end(ap);
    Zos_MutexUnlock(&mgr->stMutex);
    return dropped ? 1 : 0;
}

} // extern "C"
