// Requests the routers serve for the client: "arc@" names, port states, path qualities, log
// upload; and the second path, extra router links on another local address.
#include "Common/Resolve/Resolve.h"
#include "Router/RouterClientI.h"

namespace Common {

namespace {

const char kRequestModule[] = "RouterClient";
constexpr unsigned kRequestBoundMs = 60000;
constexpr int kLowestSecondPathId = -65534;
constexpr int kFirstSecondPathId = -60000;

} // namespace

// The resolver whose items ask the routers; it outlives its client only detached.
class RouterResolveManager : public ResolveManager {
public:
    explicit RouterResolveManager(RouterClientI* client) : _client(client) {}
    Handle<ResolveItem> createItem(const Handle<ResolveManager>& self, const String& host) override;
    Handle<RouterClientI> client()
    {
        std::lock_guard<std::mutex> g(_mu);
        return _client;
    }
    void detach()
    {
        std::lock_guard<std::mutex> g(_mu);
        _client = nullptr;
    }

private:
    std::mutex _mu;
    RouterClientI* _client;
};

class RouterResolveItemI : public ResolveItem {
public:
    using ResolveItem::ResolveItem;
    bool resolveQuery(std::vector<String>& ipv4, std::vector<String>&, bool& ok) override
    {
        ok = false;
        Handle<RouterResolveManager> m = dynamic_cast<RouterResolveManager*>(_manager.get());
        Handle<RouterClientI> client = m ? m->client() : Handle<RouterClientI>();
        if (!client) return false;
        const unsigned start = getCurTicks();
        for (const Handle<RouterItemI>& item : client->getRouterItems(0)) {
            // Each router gets what is left of the bound as its request time-out.
            const unsigned spent = getCurTicks() - start;
            if (spent >= kRequestBoundMs) {
                COMMON_LOG_AT(2, kRequestModule, "content:resolve timeout, domain:" + _host);
                return false;
            }
            const int seconds = static_cast<int>((kRequestBoundMs - spent + 999) / 1000);
            RouterClientAgent agent = item->newRouterAgent(seconds);
            if (!agent) continue;
            StrVec hosts;
            if (agent.clientResolveHosts(_host, hosts)) {
                ipv4.assign(hosts.begin(), hosts.end());
                COMMON_LOG_AT(4, kRequestModule, "content:resolve ok, domain:" + _host);
                ok = true;
                return true;
            }
        }
        COMMON_LOG_AT(2, kRequestModule, "content:resolve failed, domain:" + _host);
        return false;
    }
};

Handle<ResolveItem> RouterResolveManager::createItem(const Handle<ResolveManager>& self, const String& host)
{
    return new RouterResolveItemI(self, host);
}

Handle<ResolveManager> RouterClientI::__routerResolver()
{
    RecLock l(_resolverMutex);
    if (!_routerResolver) _routerResolver = new RouterResolveManager(this);
    return _routerResolver;
}

void RouterClientI::setRouterResolver(const Handle<ResolveManager>& resolver)
{
    __detachResolver();
    RecLock l(_resolverMutex);
    _routerResolver = resolver;
}

void RouterClientI::__detachResolver()
{
    Handle<ResolveManager> old;
    {
        RecLock l(_resolverMutex);
        old = _routerResolver;
        _routerResolver = 0;
    }
    if (auto* r = dynamic_cast<RouterResolveManager*>(old.get())) r->detach();
    // Its cached items hold the manager.
    if (old) old->clear();
}

bool RouterClientI::__resolveArc(const String& name, std::vector<String>& ipv4, std::vector<String>& ipv6,
                                 bool& ipv6First, int timeoutMs)
{
    if (!getNetDriver() || !_activated.load()) return false;
    COMMON_LOG_AT(4, kRequestModule, "content:resolveHosts start:" + name);
    Handle<ResolveManager> r = __routerResolver();
    return r && r->resolveHosts(name, ipv4, ipv6, ipv6First, timeoutMs);
}

// ---------------------------------------------------------------------------
// Path qualities, port states, log upload
// ---------------------------------------------------------------------------

void RouterClientI::getPathQualitys_begin(const String& remoteHost, int level,
                                          const Handle<GetPathQualitys_Result>& result)
{
    std::vector<String> ipv4, ipv6;
    bool ipv6First = false;
    ArcAddr addr;
    bool ok = resolveHosts(remoteHost, ipv4, ipv6, ipv6First, 6000) && !ipv4.empty();
    if (ok) {
        const String& pick = ipv4[ipv4.size() == 1 ? 0 : getRand(static_cast<unsigned>(ipv4.size() - 1))];
        ok = decodeArcAddr(addr, pick, 0);
    }
    if (!ok) {
        if (result) result->onGetPathQualitys_Result(false, "invalid toHost", PathQualityVec());
        return;
    }
    Handle<RemoteItemI> item = remoteItem(addr._router, addr._client, true);
    if (item)
        item->getPathQualitys_begin(level & 3, result);
    else if (result)
        result->onGetPathQualitys_Result(false, "invalid toHost", PathQualityVec());
}

namespace {

class PortStatesAsync : public AgentAsync {
public:
    PortStatesAsync(int routerId, int lo, int hi, const Handle<GetPortStates_Result>& result,
                    std::vector<RouterClientAgent> agents)
        : _routerId(routerId), _lo(lo), _hi(hi), _result(result), _agents(std::move(agents)),
          _startTicks(getCurTicks())
    {
    }
    void start()
    {
        if (_agents.empty()) {
            if (_result) _result->onGetPortStates_Result(false, "no-router", IntStrMap());
            return;
        }
        __ask();
    }
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        IntStrMap states;
        if (RouterClientAgent::clientPortStates_end(rslt, in, states)) {
            if (_result) _result->onGetPortStates_Result(true, String(), states);
            return;
        }
        const String reason = ObjectAgent::getLastReason(false);
        if (_index + 1 < _agents.size() && getCurTicks() - _startTicks < kRequestBoundMs) {
            ++_index;
            __ask();
            return;
        }
        if (_result) _result->onGetPortStates_Result(false, reason, states);
    }

private:
    void __ask()
    {
        const RouterClientAgent& agent = _agents[_index];
        if (!agent) {
            // A router without a proxy counts as failed.
            cmdResult(-1, Handle<IputStream>(), Handle<Shared>());
            return;
        }
        agent.clientPortStates_begin(this, _routerId, _lo, _hi);
    }
    int _routerId, _lo, _hi;
    Handle<GetPortStates_Result> _result;
    std::vector<RouterClientAgent> _agents;
    unsigned _startTicks;
    size_t _index = 0;
};

class UploadLogAsync : public AgentAsync {
public:
    explicit UploadLogAsync(const Handle<UploadLog_Result>& result) : _result(result) {}
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        const bool ok = RouterClientAgent::clientUploadLog_end(rslt, in);
        if (_result) _result->onUploadLog_Result(ok, ok ? String() : ObjectAgent::getLastReason(false));
    }

private:
    Handle<UploadLog_Result> _result;
};

} // namespace

void RouterClientI::getPortStates_begin(int routerId, int lowPort, int highPort,
                                        const Handle<GetPortStates_Result>& result)
{
    std::vector<RouterClientAgent> agents;
    getRouterServers(agents);
    Handle<PortStatesAsync> q = new PortStatesAsync(routerId, lowPort, highPort, result, std::move(agents));
    q->start();
}

void RouterClientI::uploadLog_begin(const String& log, const Handle<UploadLog_Result>& result,
                                    const Handle<CallParams>& params)
{
    RouterClientAgent agent;
    String mainServer;
    {
        RecLock l(_routerMutex);
        bool noBackup = false;
        {
            RecLock g(_loadMutex);
            noBackup = _backupServer.empty();
            mainServer = _mainServer;
        }
        for (const auto& [cost, item] : _linkCosts) {
            if (item->noBuEndpoint() || noBackup) {
                agent = item->getRouterAgent();
                break;
            }
        }
    }
    if (!agent && !mainServer.empty()) {
        Handle<Application> app = itemApplication();
        Handle<ObjectAgent> a = app ? app->createAgent(mainServer, false) : Handle<ObjectAgent>();
        if (a) {
            a->setConnCache(false);
            a->setAgentListener(this);
            agent = RouterClientAgent(a);
        }
    }
    if (!agent) {
        if (result) result->onUploadLog_Result(false, "no-router");
        return;
    }
    agent.clientUploadLog_begin(new UploadLogAsync(result), log, params);
}

// ---------------------------------------------------------------------------
// Second path
// ---------------------------------------------------------------------------

bool RouterClientI::enableSecondPath(const Handle<SecondPathListener>& listener, int routerId, int clientId,
                                     const String& localHost)
{
    const String to = String(routerId) + "." + String(clientId);
    Handle<RemoteItemI> remote = remoteItem(routerId, clientId, false);
    if (!remote) {
        COMMON_LOG_AT(1, "Common", "failed to enableSecondPath to " + to + ": remote not exist");
        return false;
    }
    disableSecondPath();
    bool any = false;
    for (const Handle<RouterItemI>& item : remote->getRouterItems()) {
        String realLocal;
        const String endpoints = item->getMainEnpoint(realLocal);
        if (endpoints.empty()) continue;
        const int r = addSecondPathRouter(endpoints, localHost, realLocal, remote.get());
        if (r == 0) {
            any = true;
        } else if (r < 0) {
            COMMON_LOG_AT(1, "Common", "failed to enableSecondPath on " + localHost + " : " + String(r));
            disableSecondPath();
            return false;
        }
    }
    if (!any) {
        COMMON_LOG_AT(1, "Common", "failed to enableSecondPath on " + localHost + " : no suitable Router");
        return false;
    }
    COMMON_LOG_AT(3, "Common", "enableSecondPath to " + to + " on " + localHost);
    std::lock_guard<std::mutex> g(_secondPathMutex);
    _secondPathListener = listener;
    _secondPathNotified = false;
    return true;
}

int RouterClientI::addSecondPathRouter(const String& endpoints, const String& localHost, const String& mainLocalHost,
                                       const Handle<RouterRemote>& remote)
{
    Handle<RouterItemI> item;
    {
        std::lock_guard<std::mutex> g(_secondPathMutex);
        const int id = _lastSecondPathId > kLowestSecondPathId ? _lastSecondPathId - 1 : kFirstSecondPathId;
        _lastSecondPathId = id;
        if (_secondPathItems.count(id)) {
            COMMON_LOG_AT(1, "Common", "failed to addSecondPathRouter: no valid router id");
            return 1;
        }
        item = new RouterItemI(this, id, _connectPath.load());
        _secondPathItems[id] = item;
    }
    if (!item->itemUpdate(endpoints, localHost, mainLocalHost)) {
        item->close();
        std::lock_guard<std::mutex> g(_secondPathMutex);
        auto it = _secondPathItems.find(item->itemId());
        if (it != _secondPathItems.end() && it->second == item) _secondPathItems.erase(it);
        return -1;
    }
    item->connectRemote(remote);
    return 0;
}

void RouterClientI::disableSecondPath()
{
    std::map<int, Handle<RouterItemI>> items;
    {
        std::lock_guard<std::mutex> g(_secondPathMutex);
        _secondPathListener = 0;
        _secondPathNotified = false;
        items = _secondPathItems;
    }
    for (auto& [id, item] : items) item->close();
    std::lock_guard<std::mutex> g(_secondPathMutex);
    for (auto& [id, item] : items) {
        auto it = _secondPathItems.find(id);
        if (it != _secondPathItems.end() && it->second == item) _secondPathItems.erase(it);
    }
}

void RouterClientI::onSecondPathActive()
{
    Handle<SecondPathListener> listener;
    {
        std::lock_guard<std::mutex> g(_secondPathMutex);
        if (_secondPathNotified) return;
        _secondPathNotified = true;
        listener = _secondPathListener;
    }
    // Heard with no lock held: the listener may call back.
    if (listener) listener->onSecondPathActive();
}

int RouterClientI::lastSecondPathId()
{
    std::lock_guard<std::mutex> g(_secondPathMutex);
    return _lastSecondPathId;
}

std::vector<Handle<RouterItemI>> RouterClientI::secondPathItems()
{
    std::lock_guard<std::mutex> g(_secondPathMutex);
    std::vector<Handle<RouterItemI>> out;
    for (auto& [id, item] : _secondPathItems) out.push_back(item);
    return out;
}

size_t RouterClientI::secondPathCount()
{
    std::lock_guard<std::mutex> g(_secondPathMutex);
    return _secondPathItems.size();
}

} // namespace Common
