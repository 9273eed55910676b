// The dispatcher: its environment, the queue, subscribers and delivery on
// the UI task.
#include <string.h>

#include <string>
#include <vector>

#include "util/zjson.h"
#include "ziz/msf/msf.h"
#include "ziz/rsd/rsd_log.h"
#include "arc/Client/arc.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_diag.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"

namespace {

// Queues notifications and drains them one by one to subscriber callbacks and then to the app
// entry. A queueing call puts the pointer in the environment's queue and posts a drain; the drain
// polls, delivers and deletes until the queue is empty or the dispatcher has stopped. The
// functions share one environment, looked up afresh instead of cached, because a callback may stop
// the dispatcher and detach it. Start must come before queueing or subscribing, which are refused
// until then. Diagnostics get a masked copy of the text, while the app gets the full one.
constexpr uint32_t kEnbsBlockSize = 128;
constexpr uint32_t kPrintBlockSize = 256;

const char kLoginOk[] = "ZizCliServerLoginOkNotification";
// Diagnostics are uploaded: these values show as "***" there (the app gets them).
const char *const kSecretKeys[] = {"ZizUePasswordKey", "ZizUeAuthCodeKey", "ZizUeAuthNonceKey"};

// The two links come first because the Zos list functions work on the node itself and the loops
// here cast pstFirst straight to this type. Sub follows the same layout.
struct SubCb {
    SubCb *pstNext;
    SubCb *pstPrev;
    PFN_RSDNTFNCB pfnCb;
};

// One entry per subscribed name, allocated with its name in the same block. It lives while it has
// callbacks: removing the last one frees it.
struct Sub {
    Sub *pstNext;
    Sub *pstPrev;
    ST_ZOS_DLIST stCbs;
    char acName[1];
};

// Frequent ones: queued without a log line, delivered without a diagnostics event.
bool isVolume(const char *name)
{
    return strcmp(name, "ZizConfVolumeChangedNotification") == 0 ||
           strcmp(name, "ZizConf2VolumeChangedNotification") == 0;
}

// Gives null both when no environment is attached and when it is attached but not started, so
// callers need a single test. Call it again after running foreign code, since the earlier pointer
// may be stale.
ST_RSD_ENV *startedEnv()
{
    ST_RSD_ENV *env = Rsd_EnvLocate();
    return env && env->bStarted ? env : nullptr;
}

Sub *subFind(ST_RSD_ENV *env, const char *name)
{
    for (auto *s = reinterpret_cast<Sub *>(env->stSubs.pstFirst); s; s = s->pstNext)
        if (strcmp(s->acName, name) == 0)
            return s;
    return nullptr;
}

bool isSecret(const char *name)
{
    for (const char *k : kSecretKeys)
        if (name && strcmp(name, k) == 0)
            return true;
    return false;
}

// Looks through nested objects and arrays, so {"a":[{"ZizUePasswordKey":"x"}]} counts as having a
// secret. Array elements are not tested by name, only searched inside.
bool hasSecret(ZJSON *node)
{
    const ZJSON_TYPE t = node->ucType;
    if (t != ZJSON_OBJECT && t != ZJSON_ARRAY)
        return false;
    for (ZJSON_LINK *k = ZJSON_LIST_FIRST(&node->u.stChilds); k; k = k->pstNext) {
        if (t == ZJSON_OBJECT && isSecret(k->pstOwner->stName.pcData))
            return true;
        if (hasSecret(k->pstOwner))
            return true;
    }
    return false;
}

bool appendPrinted(std::string &out, ZJSON *node)
{
    char *text = Zjson_PrintSysStr(node, ZJSON_PRINT_COMPACT);
    if (!text)
        return false;
    out += text;
    Zos_SysStrFree(text);
    return true;
}

// The compact text with every secret member's value as "***".
bool printMasked(std::string &out, ZJSON *node)
{
    const ZJSON_TYPE t = Zjson_ValueGetType(node);
    if (t != ZJSON_OBJECT && t != ZJSON_ARRAY)
        return appendPrinted(out, node);
    out += t == ZJSON_OBJECT ? '{' : '[';
    bool first = true;
    for (ZJSON_LINK *k = ZJSON_LIST_FIRST(&node->u.stChilds); k; k = k->pstNext) {
        if (!first)
            out += ',';
        first = false;
        ZJSON *child = k->pstOwner;
        if (t == ZJSON_OBJECT) {
            const char *name = child->stName.pcData;
            // The key is printed through a temporary string node so that it gets the same quoting
            // and escaping as any JSON string.
            ZJSON *key = Zjson_CreateString(name ? name : "");
            const bool ok = key && appendPrinted(out, key);
            Zjson_Delete(key);
            if (!ok)
                return false;
            out += ':';
            // A secret member is replaced whole, even when its value is an object or array; the
            // walk does not descend into it.
            if (isSecret(name)) {
                out += "\"***\"";
                continue;
            }
        }
        if (!printMasked(out, child))
            return false;
    }
    out += t == ZJSON_OBJECT ? '}' : ']';
    return true;
}

// A null text means the notification carries no values. With a text, pstInfo is set, which
// hasSecret relies on. The already printed text is reused unless a secret is present, and when the
// masked print fails no event is recorded.
void recordDiag(const ST_RSD_NTFN *n, const char *text)
{
    if (!text) {
        Zos_DiagEvent(n->acName);
        return;
    }
    if (!hasSecret(n->pstInfo)) {
        Zos_DiagEventX(n->acName, text);
        return;
    }
    std::string masked;
    if (printMasked(masked, n->pstInfo))
        Zos_DiagEventX(n->acName, masked.c_str());
}

// The notification's values as NUL-terminated compact text in the print
// buffer; false when they cannot be printed.
bool printInfo(ST_RSD_ENV *env, ZJSON *info, const char **text)
{
    // One print buffer is kept in the environment and reused, so the text returned for one
    // notification is valid only until the next print or the stop.
    if (env->pstPrintBuf)
        Zos_DbufFree(env->pstPrintBuf);
    else
        env->pstPrintBuf = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MSG, kPrintBlockSize);
    if (!env->pstPrintBuf || Zjson_Print(env->pstPrintBuf, info, ZJSON_PRINT_COMPACT) != 0 ||
        Zos_DbufPstAddD(env->pstPrintBuf, 0) != 0)
        return false;
    // The caller needs one contiguous C string, but a longer text may be spread over several
    // blocks. The flat copy then takes the place of the old buffer in the environment, which keeps
    // a single owner.
    if (!Zos_DbufIsFlat(env->pstPrintBuf)) {
        ST_ZOS_DBUF *flat = Zos_DbufFlat(env->pstPrintBuf);
        if (!flat)
            return false;
        Zos_DbufDelete(env->pstPrintBuf);
        env->pstPrintBuf = flat;
    }
    uint8_t *data = nullptr;
    if (Zos_DbufO2D(env->pstPrintBuf, 0, &data) != 0 || !data)
        return false;
    *text = reinterpret_cast<const char *>(data);
    return true;
}

// Delivers one notification; false when the dispatcher stopped meanwhile.
bool deliver(ST_RSD_NTFN *n)
{
    ST_RSD_ENV *env = startedEnv();
    if (!env)
        return false;
    // A subscriber may subscribe, unsubscribe or stop the dispatcher: the
    // callbacks are taken first and the dispatcher checked after each.
    if (Sub *s = subFind(env, n->acName)) {
        // The copy holds function pointers, not list nodes, so a callback that unsubscribes itself
        // cannot free the node the loop stands on. Changes made during the round take effect from
        // the next notification of this name.
        std::vector<PFN_RSDNTFNCB> cbs;
        for (auto *c = reinterpret_cast<SubCb *>(s->stCbs.pstFirst); c; c = c->pstNext)
            cbs.push_back(c->pfnCb);
        for (PFN_RSDNTFNCB cb : cbs) {
            cb(n->acName, n->ulCookie, n->pstInfo);
            if (!startedEnv())
                return false;
        }
    }
    // Looked up again because the callbacks ran in between.
    env = startedEnv();
    if (!env)
        return false;
    if (strcmp(n->acName, kLoginOk) == 0)
        Arc_AcSetLoginOkFlag(1);
    if (!env->pfnNtfnEntry)
        return true;
    const char *text = nullptr;
    if (n->pstInfo && !printInfo(env, n->pstInfo, &text))
        return true; // values that cannot be printed never reach the app
    if (!isVolume(n->acName))
        recordDiag(n, text);
    env->pfnNtfnEntry(n->acName, n->ulCookie, text);
    return startedEnv() != nullptr;
}

// Runs on the UI task for Rsd_EnbPostNtfn. The posting thread has already given the notification
// up, so a refusal has to be settled by deleting it here.
void onPostNtfn(ST_RSD_NTFN *n)
{
    if (Rsd_EnbLeaveNtfnX(n) != 0)
        Rsd_NtfnDelete(n);
}

} // namespace

extern "C" {

ST_RSD_ENV *Rsd_EnvLocate(void)
{
    void *p = nullptr;
    return Zos_SysEnvLocate(RSD_SYS_ID, &p) == 0 ? static_cast<ST_RSD_ENV *>(p) : nullptr;
}

uint32_t Rsd_EnbsInit(ST_RSD_ENV *pstEnv)
{
    pstEnv->pstBuf = Zos_CbufCreate(kEnbsBlockSize);
    if (!pstEnv->pstBuf || Zos_QueueCreate(0, 0, RSD_QUEUE_INIT, RSD_QUEUE_MAX, &pstEnv->pstQueue) != 0) {
        RSD_LOGE("EnbsInit create buffer.");
        if (pstEnv->pstBuf)
            Zos_CbufDelete(pstEnv->pstBuf);
        pstEnv->pstBuf = nullptr;
        return 1;
    }
    Zos_DlistCreate(&pstEnv->stEnbs, 0xFFFFFFFFu);
    Zos_DlistCreate(&pstEnv->stSubs, 0xFFFFFFFFu);
    pstEnv->bEnbsReady = 1;
    return 0;
}

// Notifications still queued are deleted undelivered, and this must happen before the queue goes,
// as it holds the only pointers to them. The ready flag makes a second call do nothing.
void Rsd_EnbsDestroy(ST_RSD_ENV *pstEnv)
{
    if (!pstEnv->bEnbsReady)
        return;
    void *p = nullptr;
    while (Zos_QueuePoll(pstEnv->pstQueue, 0, &p) == 0)
        Rsd_NtfnDelete(static_cast<ST_RSD_NTFN *>(p));
    Zos_QueueDelete(pstEnv->pstQueue);
    pstEnv->pstQueue = nullptr;
    // Subscriber entries were allocated from this buffer, so they are not freed one by one.
    Zos_CbufDelete(pstEnv->pstBuf);
    pstEnv->pstBuf = nullptr;
    if (pstEnv->pstPrintBuf)
        Zos_DbufDelete(pstEnv->pstPrintBuf);
    pstEnv->pstPrintBuf = nullptr;
    pstEnv->bEnbsReady = 0;
}

uint32_t Rsd_Start(PFN_RSDEVNTENTRY pfnEvntEntry, PFN_RSDNTFNENTRY pfnNtfnEntry)
{
    void *p = nullptr;
    if (Zos_SysEnvLocateNew(RSD_SYS_ID, &p) != 0 &&
        (Zos_SysEnvAttach(RSD_SYS_ID, sizeof(ST_RSD_ENV), &p) != 0 || !p)) {
        RSD_LOGE("rsd attach enviroment.");
        return 1;
    }
    auto *env = static_cast<ST_RSD_ENV *>(p);
    // Starting twice succeeds without effect: the entries passed the second time are ignored.
    if (env->bStarted)
        return 0;
    if (Rsd_EnbsInit(env) != 0) {
        RSD_LOGE("init failed.");
        return 1;
    }
    env->pfnEvntEntry = pfnEvntEntry;
    env->pfnNtfnEntry = pfnNtfnEntry;
    // Set last, so startedEnv finds the environment only once the queue, lists and entries are in
    // place.
    env->bStarted = 1;
    RSD_LOGI("rsd start ok.");
    return 0;
}

uint32_t Rsd_Stop(void)
{
    ST_RSD_ENV *env = startedEnv();
    if (!env)
        return 1;
    Msf_EvntUnregCb();
    Rsd_EnbsDestroy(env);
    env->bStarted = 0;
    // Comes after the last access to env, whose memory belongs to the system environment being
    // detached.
    Zos_SysEnvDetach(RSD_SYS_ID);
    RSD_LOGI("rsd stop ok.");
    return 0;
}

uint32_t Rsd_EnbLeaveNtfnX(ST_RSD_NTFN *pstNtfn)
{
    if (!pstNtfn)
        return 1;
    if (pstNtfn->wMagic != RSD_NTFN_MAGIC) {
        RSD_LOGE("EnbLeaveNtfnX invalid magic.");
        return 1;
    }
    ST_RSD_ENV *env = startedEnv();
    if (!env)
        return 1;
    // From here the queue owns the notification, so the function must return 0 even if posting the
    // drain fails; a 1 would make the caller delete a queued pointer.
    if (Zos_QueueAdd(env->pstQueue, pstNtfn) != 0) {
        RSD_LOGE("EnbLeaveNtfnX add event.");
        return 1;
    }
    if (!isVolume(pstNtfn->acName))
        RSD_LOGI("EnbLeaveNtfnX %s.", pstNtfn->acName);
    // Queued: a failed post leaves it for the next drain.
    if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Rsd_EnbHeaveEvnt), nullptr) != 0)
        RSD_LOGE("EnbLeaveNtfnX post drain.");
    return 0;
}

// Takes pstInfo over in every case. Until the notification exists the values are deleted directly;
// afterwards they go with it.
uint32_t Rsd_EnbLeaveNtfn(const char *pcName, unsigned long ulCookie, ZJSON *pstInfo)
{
    ST_RSD_NTFN *n = Rsd_NtfnCreate(pcName);
    if (!n) {
        RSD_LOGE("EnbLeaveNtfn create.");
        Zjson_Delete(pstInfo);
        return 1;
    }
    n->ulCookie = ulCookie;
    if (pstInfo)
        n->pstInfo = pstInfo;
    if (Rsd_EnbLeaveNtfnX(n) != 0) {
        RSD_LOGE("EnbLeaveNtfn %s.", n->acName);
        Rsd_NtfnDelete(n);
        return 1;
    }
    return 0;
}

uint32_t Rsd_EnbPostNtfn(ST_RSD_NTFN *pstNtfn)
{
    if (!pstNtfn || pstNtfn->wMagic != RSD_NTFN_MAGIC) {
        RSD_LOGE("EnbPostNtfn invalid magic.");
        return 1;
    }
    if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(onPostNtfn), "%p", pstNtfn) != 0) {
        RSD_LOGE("EnbPostNtfn %s.", pstNtfn->acName);
        Rsd_NtfnDelete(pstNtfn);
        return 1;
    }
    return 0;
}

uint32_t Rsd_EnbRegNtfnCb(const char *pcName, PFN_RSDNTFNCB pfnCb)
{
    ST_RSD_ENV *env = startedEnv();
    if (!env || !pcName || !pfnCb)
        return 1;
    // The entry for a name is created by its first subscriber and reused by later ones. For the
    // name "ab" the block is the offset of acName plus 3 bytes, the NUL included.
    Sub *s = subFind(env, pcName);
    if (!s) {
        const size_t len = strlen(pcName);
        s = static_cast<Sub *>(Zos_CbufAllocClrd(env->pstBuf, offsetof(Sub, acName) + len + 1));
        if (!s) {
            RSD_LOGE("EnbRegNtfnCb create process.");
            return 1;
        }
        memcpy(s->acName, pcName, len + 1);
        Zos_DlistCreate(&s->stCbs, 0xFFFFFFFFu);
        Zos_DlistInsert(&env->stSubs, env->stSubs.pstLast, s);
    }
    // Registering the same pair again returns 0 and adds nothing, so one unregister undoes any
    // number of registrations.
    for (auto *c = reinterpret_cast<SubCb *>(s->stCbs.pstFirst); c; c = c->pstNext)
        if (c->pfnCb == pfnCb)
            return 0;
    auto *c = static_cast<SubCb *>(Zos_CbufAllocClrd(env->pstBuf, sizeof(SubCb)));
    if (!c) {
        RSD_LOGE("EnbRegNtfnCb create callback.");
        return 1;
    }
    c->pfnCb = pfnCb;
    Zos_DlistInsert(&s->stCbs, s->stCbs.pstLast, c);
    return 0;
}

void Rsd_EnbUnRegNtfnCb(const char *pcName, PFN_RSDNTFNCB pfnCb)
{
    ST_RSD_ENV *env = startedEnv();
    if (!env || !pcName)
        return;
    Sub *s = subFind(env, pcName);
    if (!s)
        return;
    for (auto *c = reinterpret_cast<SubCb *>(s->stCbs.pstFirst); c; c = c->pstNext) {
        if (c->pfnCb == pfnCb) {
            Zos_DlistRemove(&s->stCbs, c);
            Zos_CbufFree(env->pstBuf, c);
            // Leaving at once matters: the freed node's pstNext must not be read.
            break;
        }
    }
    if (!s->stCbs.pstFirst) {
        Zos_DlistRemove(&env->stSubs, s);
        Zos_CbufFree(env->pstBuf, s);
    }
}

// One call empties the queue. With three notifications queued and three drains posted, the first
// delivers all three and the others find nothing and return 0.
uint32_t Rsd_EnbHeaveEvnt(void)
{
    for (;;) {
        ST_RSD_ENV *env = startedEnv();
        if (!env)
            return 1;
        void *p = nullptr;
        if (Zos_QueuePoll(env->pstQueue, 0, &p) != 0)
            return 0;
        auto *n = static_cast<ST_RSD_NTFN *>(p);
        const bool running = deliver(n);
        // A polled notification is no longer in the queue, so the stop cannot delete it; it is
        // freed here even when delivery stopped the dispatcher.
        Rsd_NtfnDelete(n);
        if (!running)
            return 0;
    }
}

uint32_t Rsd_Drive(ST_ZOS_EVNT *pstEvnt)
{
    if (pstEvnt) {
        // No part of the client registers an enabler: an event for one finds none.
        RSD_LOGE("dispatch msf event failed.");
        Zos_EvntDelete(pstEvnt);
    }
    return Rsd_EnbHeaveEvnt();
}

// The event passes to the client's entry, or is deleted here when there is none. Either way the
// caller must not use it afterwards.
uint32_t Rsd_RunEvnt(ST_ZOS_EVNT *pstEvnt)
{
    ST_RSD_ENV *env = Rsd_EnvLocate();
    if (!env || !env->pfnEvntEntry) {
        RSD_LOGE("RunEvnt no convey function.");
        Zos_EvntDelete(pstEvnt);
        return 1;
    }
    return env->pfnEvntEntry(pstEvnt);
}

} // extern "C"
