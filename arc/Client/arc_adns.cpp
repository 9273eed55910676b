// The server DNS path: the look-up items, the DNS context and the session glue (opening through
// the look-ups, the DNS result, the client-inited event and its queued tasks).
#include "arc/Client/arc_adns.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "Common/EndpointText.h"
#include "arc/Client/arc_ac.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace {

// Every context takes a new generation: a look-up or timer of an earlier context never
// matches a key of a later one.
std::atomic<uint32_t> g_adnsGen{0};

// The client-inited tasks (guarded by the environment lock) and the subscribed event name.
std::unique_ptr<std::deque<PFN_ARCCLIENTINITEDTASK>> g_initedQueue;
std::string g_initedSub;

constexpr size_t kNetworkLimit = 2048;
constexpr size_t kBackupV6Above = 16;

PFN_ZOSEHCB initedCb() { return reinterpret_cast<PFN_ZOSEHCB>(&Arc_AcOnClientInitedResult); }

uint32_t keyOf(uint64_t cookie) { return static_cast<uint32_t>(cookie); }
uint32_t genOf(uint64_t cookie) { return static_cast<uint32_t>(cookie >> 32); }

AsyncDnsItemList::iterator findByKey(ST_ARC_ADNS* ctx, uint64_t cookie)
{
    if (genOf(cookie) != ctx->iGen)
        return ctx->items.end();
    for (auto it = ctx->items.begin(); it != ctx->items.end(); ++it)
        if ((*it)->getKey() == keyOf(cookie))
            return it;
    return ctx->items.end();
}

bool roundOpen(const ST_ARC_ADNS* ctx)
{
    for (const AsyncDnsItem* i : ctx->items)
        if (i->checkState(AsyncDnsItem::Created) || i->checkState(AsyncDnsItem::Querying))
            return true;
    return false;
}

void clearItems(ST_ARC_ADNS* ctx)
{
    for (AsyncDnsItem* i : ctx->items)
        delete i;
    ctx->items.clear();
}

// When no item is created or querying: the finished items' texts go to the main-thread task
// as the network, and the list empties.
void completeRound(ST_ARC_ADNS* ctx)
{
    if (ctx->items.empty() || roundOpen(ctx))
        return;
    Common::String text;
    Arc_AdnsFormAsyncDnsItemListServer(ctx->items, text);
    clearItems(ctx);
    const bool failed = text.empty();
    const std::string network = failed ? std::string() : std::string("Router:") + text.c_str();
    if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Arc_AcOnAsyncDnsResult), "%d %s",
                       failed ? 1 : 0, network.c_str()) != 0)
        ARC_LOGE("AdnsOnQueryResult post result.");
}

// Cancels the look-ups of these cookies with the environment lock released, then drops the
// items still listed under them (a callback that ran meanwhile dropped its own).
void cancelOutsideLock(ST_ARC_ENV*& env, const std::vector<uint64_t>& cookies)
{
    if (cookies.empty())
        return;
    Arc_EnvRelease(env);
    for (uint64_t c : cookies)
        Zos_InetCancelGetHostByName(c);
    env = Arc_EnvRetain();
    if (!env || !env->pstAdns)
        return;
    for (uint64_t c : cookies) {
        auto it = findByKey(env->pstAdns, c);
        if (it != env->pstAdns->items.end() && (*it)->checkState(AsyncDnsItem::Cancelled)) {
            delete *it;
            env->pstAdns->items.erase(it);
        }
    }
}

// Cancels every querying item; with `replace` a fresh item of the same host waits for the
// wake-up in its place.
uint32_t cancelQuerying(bool replace)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx) {
        ARC_LOGD("%s", replace ? "AdnsCancelAllQuery no session." : "AdnsTermAllQuery no session.");
        return 1;
    }
    std::vector<uint64_t> cookies;
    AsyncDnsItemList fresh;
    for (AsyncDnsItem* i : ctx->items)
        if (i->checkState(AsyncDnsItem::Querying)) {
            i->cancelQuery();
            cookies.push_back(i->cookie());
            if (replace)
                fresh.push_back(new AsyncDnsItem(ctx->iNextKey++, ctx->iGen, i->getHost(), i->getEndpoints()));
        }
    ctx->items.splice(ctx->items.end(), fresh);
    cancelOutsideLock(env, cookies);
    if (env)
        Arc_EnvRelease(env);
    return 0;
}

} // namespace

// ------------------------------------------------------------------ items

AsyncDnsItem::AsyncDnsItem(uint32_t key, uint32_t gen, const Common::String& host,
                           const std::vector<Common::Endpoint>& eps)
    : _host(host), _eps(eps), _key(key), _gen(gen)
{
}

AsyncDnsItem::~AsyncDnsItem()
{
    if (_timer != ARC_TASK_NONE)
        Zos_TimerDelete(_timer);
}

uint32_t AsyncDnsItem::startQuery()
{
    if (_state != Created)
        return 0;
    _state = Querying;
    ARC_LOGI("AsyncDnsItem::startQuery:%s", _host.c_str());
    if (Zos_InetGetHostByNameAsync(cookie(), Arc_AdnsOnQueryResult, _host.c_str()) != 0) {
        // Counts as a failed look-up: retried once, then the backup.
        notifyFailed();
        return 1;
    }
    return 0;
}

void AsyncDnsItem::cancelQuery()
{
    ARC_LOGI("AsyncDnsItem::cancelQuery:%s", _host.c_str());
    _state = Cancelled;
    if (_timer != ARC_TASK_NONE)
        Zos_TimerStop(_timer);
}

void AsyncDnsItem::resetRetryCount()
{
    ARC_LOGI("AsyncDnsItem::resetRetryCount:%s", _host.c_str());
    _retry = 0;
}

uint32_t AsyncDnsItem::notifySucceed(const ST_ZOS_INET_IPS* ips)
{
    ARC_LOGI("AsyncDnsItem::notifySucceed:%s", _host.c_str());
    _state = Finished;
    std::set<std::string> v4, v6;
    const uint32_t n = ips->iCount < ZOS_INET_IPS_MAX ? ips->iCount : ZOS_INET_IPS_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        char buf[ZOS_INET_IPV6_STR_SIZE + 4] = {0};
        uint32_t size = sizeof buf;
        if (Zos_InetIpToStr(&ips->astAddrs[i], buf, &size) != 0 || !buf[0])
            continue;
        (ips->astAddrs[i].wType == ZOS_INET_TYPE_IPV6 ? v6 : v4).insert(buf);
    }
    return formatServer(v4, v6);
}

void AsyncDnsItem::notifyFailed()
{
    if (_state != Querying)
        return;
    ++_retry;
    if (_retry >= 2) {
        _state = Finished;
        checkUserBackUp();
    } else {
        if (_timer == ARC_TASK_NONE &&
            Zos_TimerCreateX(0xFFFFFFFFu, 2, 0, static_cast<size_t>(cookie()), Arc_AdnsOnTimeout, &_timer) != 0) {
            _timer = ARC_TASK_NONE;
            ARC_LOGE("AsyncDnsItem::notifyFailed:%s createTimer", _host.c_str());
            _state = Finished;
            checkUserBackUp();
        } else {
            if (Zos_TimerIsRun(_timer))
                Zos_TimerStop(_timer);
            Zos_TimerStart(_timer, 0, 2000, static_cast<size_t>(cookie()), Arc_AdnsOnTimeout);
        }
    }
    ARC_LOGI("AsyncDnsItem::notifyFailed:%s (%d/%d)", _host.c_str(), _retry, 1);
}

void AsyncDnsItem::checkUserBackUp()
{
    Common::RecLock l(_lock);
    for (const Common::Endpoint& ep : _eps) {
        auto it = ep.options.find("hb");
        if (it != ep.options.end()) {
            useBackup(ep, it->second);
            return;
        }
    }
}

uint32_t AsyncDnsItem::useBackup(const Common::Endpoint& ep, const Common::String& backup)
{
    ARC_LOGI("AsyncDnsItem::useBackup:%s", backup.c_str());
    std::set<std::string> v4, v6;
    (strlen(backup.c_str()) > kBackupV6Above ? v6 : v4).insert(backup.c_str());
    return formatServer(ep, v4, v6);
}

uint32_t AsyncDnsItem::formatServer(const std::set<std::string>& v4, const std::set<std::string>& v6)
{
    if (v4.empty() && v6.empty()) {
        ARC_LOGE("formatServer no hosts.");
        return 1;
    }
    Common::RecLock l(_lock);
    for (const Common::Endpoint& ep : _eps) {
        if (ep.host != _host)
            continue;
        for (const auto* set : {&v4, &v6})
            for (const std::string& addr : *set) {
                Common::Endpoint copy = ep;
                copy.host = addr.c_str();
                reAssignRi(copy);
                _result = _result + Common::encodeEndpoint(copy, Common::String());
            }
    }
    return 0;
}

uint32_t AsyncDnsItem::formatServer(const Common::Endpoint& ep, const std::set<std::string>& v4,
                                    const std::set<std::string>& v6)
{
    if (v4.empty() && v6.empty()) {
        ARC_LOGE("formatServer no hosts.");
        return 1;
    }
    Common::RecLock l(_lock);
    for (const auto* set : {&v4, &v6})
        for (const std::string& addr : *set) {
            Common::Endpoint copy = ep;
            copy.host = addr.c_str();
            _result = _result + Common::encodeEndpoint(copy, Common::String());
        }
    return 0;
}

void AsyncDnsItem::reAssignRi(Common::Endpoint& ep)
{
    auto it = ep.options.find("ri");
    if (it == ep.options.end())
        return;
    char* end = nullptr;
    const long v = strtol(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end || v >= 0)
        return;
    ST_ARC_ENV* env = Arc_EnvLocate();
    if (!env || !env->pstAdns)
        return;
    const int32_t c = env->pstAdns->iRiCounter;
    it->second = Common::String(c - 1);
    env->pstAdns->iRiCounter = c < -898 ? 0 : c - 1;
}

std::vector<Common::Endpoint> AsyncDnsItem::getEndpoints() const
{
    Common::RecLock l(_lock);
    return _eps;
}

Common::String AsyncDnsItem::getResult() const
{
    Common::RecLock l(_lock);
    return _result;
}

// ------------------------------------------------------------------ context

void Arc_AdnsGetServerEndpoint(const char* pcText, std::vector<Common::Endpoint>& eps)
{
    if (!pcText || !*pcText)
        return;
    Common::ObjectId oid;
    if (!Common::decodeObjectId(pcText, oid) || oid.categories.size() > 1)
        return;
    eps.insert(eps.end(), oid.endpoints.begin(), oid.endpoints.end());
}

AsyncDnsItem* Arc_AdnsGetAsyncDnsItemByHost(AsyncDnsItemList& items, const Common::String& host)
{
    for (AsyncDnsItem* i : items)
        if (i->getHost() == host)
            return i;
    return nullptr;
}

uint32_t Arc_AdnsFormAsyncDnsItemListServer(AsyncDnsItemList& items, Common::String& out)
{
    for (AsyncDnsItem* i : items)
        if (i->checkState(AsyncDnsItem::Finished))
            out = out + i->getResult();
    return 0;
}

ST_ARC_ADNS* Arc_AdnsRetainEx(ST_ARC_ENV** ppstEnv)
{
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AdnsRetainEx invalid env.");
        return nullptr;
    }
    if (!env->pstAdns) {
        Arc_EnvRelease(env);
        return nullptr;
    }
    *ppstEnv = env;
    return env->pstAdns;
}

std::vector<std::string> Arc_AdnsDescribe()
{
    std::vector<std::string> out;
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx)
        return out;
    for (const AsyncDnsItem* i : ctx->items) {
        char line[160];
        snprintf(line, sizeof line, " %d %u %d", i->checkState(0) ? 0 : i->checkState(1) ? 1 : i->checkState(2) ? 2 : 3,
                 i->getKey(), i->retryCount());
        out.push_back(std::string(i->getHost().c_str()) + line);
    }
    Arc_EnvRelease(env);
    return out;
}

extern "C" {

uint32_t Arc_AdnsInit(void)
{
    ARC_LOGI("Arc_AdnsInit.");
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AdnsInit invalid env.");
        return 1;
    }
    if (!env->pstAdns) {
        env->pstAdns = new ST_ARC_ADNS;
        env->pstAdns->iGen = ++g_adnsGen;
    }
    Arc_EnvRelease(env);
    return 0;
}

uint32_t Arc_AdnsOpen(void) { return Arc_AdnsInit(); }

void Arc_AdnsClose(void)
{
    Arc_AdnsWaitTerm();
    Arc_AdnsDestroy();
}

uint32_t Arc_AdnsStartQuery(const char* pcText)
{
    if (!pcText || !*pcText) {
        ARC_LOGE("AdnsStartQuery invalid server.");
        return 1;
    }
    std::vector<Common::Endpoint> eps;
    Arc_AdnsGetServerEndpoint(pcText, eps);
    if (eps.empty()) {
        ARC_LOGD("AdnsStartQuery no endpoints in network address.");
        return 1;
    }
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx) {
        ARC_LOGE("AdnsStartQuery no session.");
        return 1;
    }
    for (const Common::Endpoint& ep : eps)
        if (!Arc_AdnsGetAsyncDnsItemByHost(ctx->items, ep.host))
            ctx->items.push_back(new AsyncDnsItem(ctx->iNextKey++, ctx->iGen, ep.host, eps));
    // A look-up may call back (on another thread) before the next starts; the lock holds it.
    for (AsyncDnsItem* i : ctx->items)
        i->startQuery();
    completeRound(ctx);
    Arc_EnvRelease(env);
    return 0;
}

uint32_t Arc_AdnsCancelAllQuery(void) { return cancelQuerying(true); }

uint32_t Arc_AdnsTermAllQuery(void) { return cancelQuerying(false); }

void Arc_AdnsWakeup(uint32_t bAwake)
{
    if (!bAwake) {
        Arc_AdnsCancelAllQuery();
        return;
    }
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx) {
        ARC_LOGE("AdnsContinueAllQuery no session.");
        return;
    }
    for (AsyncDnsItem* i : ctx->items)
        i->startQuery();
    completeRound(ctx);
    Arc_EnvRelease(env);
}

void Arc_AdnsNetworkChanged(void)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx) {
        ARC_LOGE("AdnsResetRetryCount no session.");
        return;
    }
    for (AsyncDnsItem* i : ctx->items)
        if (i->checkState(AsyncDnsItem::Created) || i->checkState(AsyncDnsItem::Querying))
            i->resetRetryCount();
    Arc_EnvRelease(env);
}

// Every cancel has returned once Arc_AdnsTermAllQuery does, so no look-up is left to wait for.
void Arc_AdnsWaitTerm(void)
{
    ARC_LOGI("Arc_AdnsWaitTerm.");
    if (!Arc_EnvLocate()) {
        ARC_LOGE("AdnsWaitTerm invalid env.");
        return;
    }
    Arc_AdnsTermAllQuery();
}

void Arc_AdnsDestroy(void)
{
    ARC_LOGI("Arc_AdnsDestroy.");
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AdnsDestroy invalid env.");
        return;
    }
    if (ST_ARC_ADNS* ctx = env->pstAdns) {
        clearItems(ctx);
        delete ctx;
        env->pstAdns = nullptr;
    }
    Arc_EnvRelease(env);
}

void Arc_AdnsOnQueryResult(uint64_t ullKey, uint32_t bFailed, ST_ZOS_INET_IPS* pstIps)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx) {
        ARC_LOGE("AdnsOnQueryResult no session.");
        return;
    }
    auto it = findByKey(ctx, ullKey);
    if (it == ctx->items.end()) {
        ARC_LOGE("AdnsOnQueryResult item not found.");
        Arc_EnvRelease(env);
        return;
    }
    AsyncDnsItem* item = *it;
    if (item->checkState(AsyncDnsItem::Cancelled)) {
        ARC_LOGI("AdnsOnQueryResult item canceled.");
        delete item;
        ctx->items.erase(it);
        Arc_EnvRelease(env);
        return;
    }
    if (bFailed || !pstIps || pstIps->iCount == 0)
        item->notifyFailed();
    else if (item->notifySucceed(pstIps) != 0)
        ARC_LOGE("AdnsOnQueryResult notifyResult.");
    completeRound(ctx);
    Arc_EnvRelease(env);
}

void Arc_AdnsOnTimeout(uint32_t, uint32_t, size_t zKey)
{
    ST_ARC_ENV* env = nullptr;
    ST_ARC_ADNS* ctx = Arc_AdnsRetainEx(&env);
    if (!ctx) {
        ARC_LOGE("AdnsOnTimeout no session.");
        return;
    }
    auto it = findByKey(ctx, zKey);
    if (it == ctx->items.end()) {
        ARC_LOGE("AdnsOnTimeout item not found.");
    } else if ((*it)->checkState(AsyncDnsItem::Querying)) {
        AsyncDnsItem* item = *it;
        ARC_LOGI("AsyncDnsItem::reQuery:%s", item->getHost().c_str());
        if (Zos_InetGetHostByNameAsync(item->cookie(), Arc_AdnsOnQueryResult, item->getHost().c_str()) != 0) {
            item->notifyFailed();
            completeRound(ctx);
        }
    }
    Arc_EnvRelease(env);
}

// ------------------------------------------------------------------ session glue

uint32_t Arc_AcOpenAdns(void)
{
    if (!Arc_CfgGetAcAsyncDns())
        return 0;
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AcOpenAdns invalid env.");
        return 0;
    }
    if (!g_initedQueue)
        g_initedQueue = std::make_unique<std::deque<PFN_ARCCLIENTINITEDTASK>>();
    if (g_initedSub.empty()) {
        const std::string name = Arc_AcFormatEvent(ARC_EVNT_DID_CLIENT_INITED);
        if (Zos_ModSubEvnt(name.c_str(), ZOS_TASK_ID_UI, 0, initedCb()) != 0) {
            ARC_LOGE("AcOpenAdns sub event.");
            Arc_EnvRelease(env);
            return 1;
        }
        g_initedSub = name;
    }
    Arc_EnvRelease(env);
    if (Arc_AdnsOpen() != 0) {
        Arc_CfgSetAcAsyncDns(0);
        return 0;
    }
    // The text is the calling thread's copy; the items keep what they need.
    Arc_AdnsStartQuery(Arc_CfgGetAcNetwork());
    return 1;
}

void Arc_AcCloseAdns(void)
{
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AcCloseAdns invalid env.");
        return;
    }
    const std::string sub = g_initedSub;
    g_initedSub.clear();
    g_initedQueue.reset();
    // Also when the setting went off since the open: the look-ups still run.
    const bool adns = env->pstAdns != nullptr;
    Arc_EnvRelease(env);
    if (!sub.empty())
        Zos_ModUnSubEvnt(sub.c_str(), ZOS_TASK_ID_UI, 0, initedCb());
    if (adns)
        Arc_AdnsClose();
}

void Arc_AcOnAsyncDnsResult(uintptr_t bFailed, uintptr_t pcText)
{
    const char* text = reinterpret_cast<const char*>(pcText);
    bool opened = false;
    // A result that reaches the main thread after the close opens nothing.
    ST_ARC_ENV* env = Arc_EnvRetain();
    const bool open = env && env->pstAdns;
    if (env)
        Arc_EnvRelease(env);
    if (!open) {
        ARC_LOGI("AcOnAsyncDnsResult closed.");
        return;
    }
    if (!bFailed && text && *text) {
        ARC_LOGI("AcOnAsyncDnsResult network:%s.", text);
        // A text the record cannot hold would open the session on the unresolved network.
        if (strlen(text) >= kNetworkLimit || Arc_CfgSetAcNetwork(text) != 0)
            ARC_LOGE("AcOnAsyncDnsResult network too long.");
        else
            opened = Arc_AcOpenX() == 0;
    }
    if (opened) {
        if (Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_CLIENT_INITED), "%d", 1) != 0)
            ARC_LOGE("AcOnConfigsChanged publish.");
        return;
    }
    if (Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_CLIENT_INITED), "%d", 0) != 0 ||
        Zos_ModPubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), "%d %d", 0, 11) != 0)
        ARC_LOGE("AcOnConfigsChanged publish.");
}

void Arc_AcOnClientInitedResult(const char*, uintptr_t, uintptr_t bOk)
{
    if (!bOk) {
        ARC_LOGE("AcOnClientInitedResult client init failed.");
        return;
    }
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (!env) {
        ARC_LOGE("AcOnClientInitedResult no session.");
        return;
    }
    // A task may queue another or close the session: take one at a time.
    while (g_initedQueue && !g_initedQueue->empty()) {
        PFN_ARCCLIENTINITEDTASK task = g_initedQueue->front();
        task();
        if (g_initedQueue && !g_initedQueue->empty())
            g_initedQueue->pop_front();
    }
    Arc_EnvRelease(env);
}

int32_t Arc_AcPerformClientInitedTask(PFN_ARCCLIENTINITEDTASK pfnTask)
{
    if (!pfnTask)
        return 1;
    ST_ARC_ENV* env = Arc_EnvRetain();
    if (env) {
        ST_ARC_AC* ac = Arc_AcGet(env);
        if (g_initedQueue && (!ac || !ac->pstObjs || !ac->pstObjs->client)) {
            ARC_LOGI("AcPerformClientInitedTask Perform Push.");
            g_initedQueue->push_back(pfnTask);
            Arc_EnvRelease(env);
            return 0;
        }
        Arc_EnvRelease(env);
    }
    return pfnTask();
}

} // extern "C"
