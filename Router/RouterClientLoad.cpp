// The server-group load: the router object's hosts are resolved, "clientLoad" goes to their
// IPv6 and IPv4 addresses in parallel (one more address per family each second), and the
// fastest family's router map is filed. Endpoints with "ri" skip the request.
#include "Common/EndpointText.h"
#include "Router/RouterClientI.h"

namespace Common {

namespace {

const char kLoadModule[] = "RouterClient";
constexpr unsigned kLoadDay = 86400000u;
constexpr unsigned kNoPeriod = 0xFFFFFFFFu;

bool isTlsClass(const String& p) { return p == "dtls" || p == "tls" || p == "gmtls" || p == "https" || p == "wss"; }

String plain(const Endpoint& ep) { return encodeEndpoint(ep, String()); }

} // namespace

class ClientLoadInfo : public Shared {
public:
    String _endpoint;
    unsigned _family = 0;
    unsigned _sentTicks = 0;
};

class ClientLoadAsync : public AgentAsync, public TimerListener {
public:
    explicit ClientLoadAsync(const Handle<RouterClientI>& client) : _client(client) {}
    // The load, then its own count in _pendingLoads released.
    void __startCounted();

    void __start()
    {
        Handle<ClientLoadAsync> self = this;
        RouterClientI& c = *_client;
        String server;
        {
            RecLock l(c._loadMutex);
            _usingBackup = c._useBackup.load() && !c._backupServer.empty();
            server = _usingBackup ? c._backupServer : c._mainServer;
        }
        ObjectId oid;
        if (!decodeObjectId(server, oid)) {
            COMMON_LOG_AT(1, kLoadModule, "invalid server: " + server);
            RecLock l(c._loadMutex);
            c._clientLoadError = "invalid server";
            c.__backOff();
            return;
        }
        const bool tlsOnly = c._tlsOnly.load();
        std::map<int, std::vector<Endpoint>> groups;
        for (const Endpoint& ep : oid.endpoints) {
            if (tlsOnly && !isTlsClass(ep.protocol)) continue;
            auto ri = ep.options.find(String("ri"));
            if (ri == ep.options.end()) continue;
            const int id = ri->second.toInt(0);
            if (id == 0 || id < -999) continue;
            auto& g = groups[id];
            if (g.empty() || g.front().host == ep.host) g.push_back(ep);
        }
        if (!groups.empty()) {
            __processId(groups);
            return;
        }
        std::map<String, ResolveResult> results;
        __resolve(oid.endpoints, results);
        std::vector<String> lists[2];
        std::set<String> seen;
        for (const Endpoint& ep : oid.endpoints) {
            if (tlsOnly && !isTlsClass(ep.protocol)) continue;
            auto it = results.find(ep.host);
            if (it == results.end()) it = results.find(findValue(ep.options, "hb"));
            if (it == results.end()) continue;
            for (int fam = 1; fam >= 0; --fam) {
                for (const String& addr : fam == 1 ? it->second.ipv4 : it->second.ipv6) {
                    Endpoint e = ep;
                    e.host = addr;
                    e.options.erase(String("hb"));
                    const String text = plain(e);
                    if (seen.insert(text).second) lists[fam].push_back(text);
                }
            }
        }
        RecLock l(c._loadMutex);
        if (lists[0].empty() && lists[1].empty()) {
            if (tlsOnly) {
                COMMON_LOG_AT(2, kLoadModule, "no tls endpoints:" + server);
                c._clientLoadError = "no tls endpoints";
            } else {
                COMMON_LOG_AT(2, kLoadModule, "resolveEndpoints failed:" + server);
                c._clientLoadError = "resolveEndpoints failed";
            }
            c.__backOff();
            return;
        }
        String all;
        for (auto& list : lists)
            for (auto& t : list) all += t;
        COMMON_LOG_AT(4, kLoadModule, "resolveEndpoints success: " + all);
        _hosts[0] = lists[0];
        _hosts[1] = lists[1];
        _bestPeriod[0] = _bestPeriod[1] = kNoPeriod;
        for (unsigned f = 0; f < 2; ++f)
            if (!_hosts[f].empty()) {
                _next[f] = 0;
                __tryLoad(f);
            }
    }

    void onTimeout(const Handle<Timer>& timer) override
    {
        RecLock l(_client->_loadMutex);
        for (unsigned f = 0; f < 2; ++f)
            if (timer && timer == _timers[f]) {
                ++_next[f];
                __tryLoad(f);
            }
    }

    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) override
    {
        Handle<ClientLoadInfo> info = dynamic_cast<ClientLoadInfo*>(userdata.get());
        if (!info) return;
        RouterClientI& c = *_client;
        const unsigned now = getCurTicks();
        const unsigned period = now - info->_sentTicks;
        IntStrMap routers;
        String group;
        IntStrMap accepted;
        {
            RecLock l(c._loadMutex);
            --c._pendingLoads;
            const bool ok = RouterClientAgent::clientLoad_end(rslt, in, routers, group) && !routers.empty();
            if (!ok) {
                String reason = ObjectAgent::getLastReason(false);
                if (reason.empty()) reason = "empty-routers";
                COMMON_LOG_AT(2, kLoadModule, "clientLoad failed, reason: " + reason);
                c._clientLoadError = reason;
                if (reason.subequ(0, "domain-blocked-error")) __stopTimer(info->_family);
                if (!_succeeded && c._pendingLoads <= 0 && !c._useBackup.load() && !c._backupServer.empty()) {
                    c._useBackup = true;
                    c._lastLoadTicks = now - kLoadDay;
                }
                return;
            }
            if (c._serverGroup.empty() && !group.empty()) c._serverGroup = group;
            _succeeded = true;
            c._clientLoadError = String();
            c._loadLongitude = c._longitude;
            c._loadLatitude = c._latitude;
            Handle<CallParams> replyParams = ObjectAgent::getLastParams();
            c._reportCdr = replyParams && replyParams->getParam("reportCdr") == "1";
            __stopTimer(0);
            __stopTimer(1);
            if (Handle<Application> app = c.itemApplication()) app->setStatistics("ClientLoadResult", "Success");
            const unsigned f = info->_family & 1;
            if (period >= _bestPeriod[f]) {
                COMMON_LOG_AT(4, kLoadModule, "clientLoad success, ignored all, period:" + String(period));
                return;
            }
            _bestPeriod[f] = period;
            _results[f] = routers;
            const unsigned other = _bestPeriod[f ^ 1];
            Endpoint contacted;
            bool haveContacted = decodeEndpoint(info->_endpoint, contacted);
            String text, ignored;
            for (auto& [id, value] : routers) {
                text += String(id) + "->" + value;
                const bool ours = period < other || !_results[f ^ 1].count(id);
                bool matched = false;
                const String routerText =
                    loadedRouterText(value, haveContacted ? &contacted : nullptr, _usingBackup, matched);
                if (matched) {
                    if (ours) c._servingRouterId = id;
                    haveContacted = false;
                }
                if (ours)
                    accepted[id] = routerText;
                else
                    ignored += String(id) + ",";
            }
            if (ignored.empty())
                COMMON_LOG_AT(4, kLoadModule, "clientLoad success, period:" + String(period) + ",result:" + text);
            else
                COMMON_LOG_AT(4, kLoadModule,
                              "clientLoad success, ignored:" + ignored + " period:" + String(period) + ",result:" + text);
            c._lastLoadTicks = now;
        }
        if (!accepted.empty()) c.onClientLoadResult(accepted);
    }

private:
    void __resolve(const std::vector<Endpoint>& eps, std::map<String, ResolveResult>& results)
    {
        std::set<String> hosts;
        for (const Endpoint& ep : eps) {
            if (!ep.host.empty()) hosts.insert(ep.host);
            const String hb = findValue(ep.options, "hb");
            if (!hb.empty()) hosts.insert(hb);
        }
        RouterClientI& c = *_client;
        const int timeout = std::min(c._startCompleted.load() ? 1000 : 6000, c._resolveTimeout.load());
        c.__loadResolve(hosts, results, timeout);
    }

    void __processId(std::map<int, std::vector<Endpoint>>& groups)
    {
        RouterClientI& c = *_client;
        std::vector<Endpoint> firsts;
        for (auto& [id, g] : groups) firsts.push_back(g.front());
        std::map<String, ResolveResult> results;
        __resolve(firsts, results);
        IntStrMap out;
        {
        RecLock l(c._loadMutex);
        for (auto& [id, group] : groups) {
            auto it = results.find(group.front().host);
            if (it == results.end()) it = results.find(findValue(group.front().options, "hb"));
            if (it == results.end()) continue;
            std::vector<String> addrs = it->second.ipv4;
            addrs.insert(addrs.end(), it->second.ipv6.begin(), it->second.ipv6.end());
            for (const String& addr : addrs) {
                std::vector<Endpoint> eps = group;
                for (Endpoint& e : eps) {
                    e.host = addr;
                    e.options.erase(String("ri"));
                    e.options.erase(String("hb"));
                }
                const String text = encodeEndpointVec(eps, String());
                if (id > 0) {
                    out[id] = text;
                    break;
                }
                auto known = c._riIds.find(text);
                if (known != c._riIds.end()) {
                    out[known->second] = text;
                    continue;
                }
                int fresh = c._lastRiId;
                do {
                    if (--fresh < -59999) fresh = -1000;
                } while (c._usedRiIds.count(fresh));
                c._lastRiId = fresh;
                c._usedRiIds.insert(fresh);
                c._riIds[text] = fresh;
                out[fresh] = text;
            }
        }
        if (out.empty()) {
            c._clientLoadError = "no endpoints with ri";
            c.__backOff();
            return;
        }
        String log;
        for (auto& [id, text] : out) log += String(id) + "->" + text;
        COMMON_LOG_AT(3, kLoadModule, "skip clientload, use ri: " + log);
        c._clientLoadError = String();
        c._routersFromRi = true;
        }
        c.onClientLoadResult(out);
    }

    // Lock held.
    void __tryLoad(unsigned f)
    {
        RouterClientI& c = *_client;
        for (;;) {
            if (_next[f] >= _hosts[f].size()) {
                __stopTimer(f);
                return;
            }
            const String endpoint = _hosts[f][_next[f]];
            const String oid = "Router:" + endpoint;
            COMMON_LOG_AT(4, kLoadModule, "loadClient from: " + oid);
            Handle<Application> app = c.itemApplication();
            Handle<ObjectAgent> a = app ? app->createAgent(oid, false) : Handle<ObjectAgent>();
            if (!a) {
                COMMON_LOG_AT(2, kLoadModule, "createAgent failed: " + oid);
                ++_next[f];
                continue;
            }
            a->setConnCache(false);
            a->setAgentListener(_client.get());
            if (!c._serverGroupFromRouter.load()) a->setVerList("clientLoad.RouterClient.Common", {0});
            ++c._pendingLoads;
            Handle<ClientLoadInfo> info = new ClientLoadInfo;
            info->_endpoint = endpoint;
            info->_family = f;
            info->_sentTicks = getCurTicks();
            Handle<CallParams> params = CallParams::create("ServerGroup", c._serverGroup);
            {
                RecLock k(c._keyMutex);
                addAppAuth(params, c._accessKeyId, c._accessSecret);
            }
            RouterClientAgent(a).clientLoad_begin(this, c._longitude, c._latitude, params, info.get());
            if (!_timers[f] && _next[f] + 1 < _hosts[f].size() && app) {
                _timers[f] = app->createTimer(this);
                if (_timers[f]) _timers[f]->start(1000, true);
            }
            return;
        }
    }

    void __stopTimer(unsigned f)
    {
        if (_timers[f]) {
            _timers[f]->stop();
            _timers[f] = 0;
        }
    }

    Handle<RouterClientI> _client;
    std::vector<String> _hosts[2];
    size_t _next[2] = {0, 0};
    Handle<Timer> _timers[2];
    IntStrMap _results[2];
    unsigned _bestPeriod[2] = {kNoPeriod, kNoPeriod};
    bool _succeeded = false;
    bool _usingBackup = false;
};

namespace {

// Runs a load's resolve away from the scheduler's tick.
class LoadProcessor : public AppEventProcessor {
public:
    void onAppEvent(const Handle<Shared>& data) override
    {
        Handle<ClientLoadAsync> load = dynamic_cast<ClientLoadAsync*>(data.get());
        if (load) load->__startCounted();
    }
};

} // namespace

String loadedRouterText(const String& text, const Endpoint* contacted, bool backup, bool& matched)
{
    matched = false;
    String out = text;
    std::vector<Endpoint> eps;
    if (contacted && decodeEndpointVec(out, eps)) {
        for (const Endpoint& ep : eps) {
            if (findValue(ep.options, "dr") != "1" || ep.protocol != contacted->protocol) continue;
            if (ep.port == contacted->port) {
                for (Endpoint& e : eps) {
                    e.host = contacted->host;
                    e.options.erase(String("dr"));
                }
                out = encodeEndpointVec(eps, String());
            } else {
                out += plain(*contacted);
            }
            matched = true;
            break;
        }
    }
    if (backup && decodeEndpointVec(out, eps)) {
        for (Endpoint& e : eps) e.options[String("bu")] = "1";
        out = encodeEndpointVec(eps, String());
    }
    return out;
}

void RouterClientI::__backOff()
{
    const unsigned now = getCurTicks();
    if (!_useBackup.load() && !_backupServer.empty()) {
        _useBackup = true;
        _lastLoadTicks = now - kLoadDay;
    } else {
        _lastLoadTicks = now - (kLoadDay - 600000u);
    }
}

void RouterClientI::__loadResolve(const std::set<String>& hosts, std::map<String, ResolveResult>& results,
                                  int timeoutMs)
{
    Handle<ResolveManager> r;
    {
        RecLock l(_resolverMutex);
        r = _loadResolver;
    }
    if (r)
        r->resolveHosts(hosts, results, timeoutMs);
    else
        resolveHosts(hosts, results, timeoutMs);
}

void RouterClientI::setLoadResolver(const Handle<ResolveManager>& resolver)
{
    RecLock l(_resolverMutex);
    _loadResolver = resolver;
}

void RouterClientI::startLoad()
{
    Handle<ClientLoadAsync> load = new ClientLoadAsync(this);
    Handle<AppEventArray> events;
    {
        RecLock l(_loadMutex);
        ++_pendingLoads; // the load counts from its start, not from its first request
        if (!_loadEvents) {
            Handle<Application> app = itemApplication();
            if (app) _loadEvents = app->createEventArray(new LoadProcessor);
        }
        events = _loadEvents;
    }
    if (!events || !events->pushEvent(load.get(), false)) load->__startCounted();
}

void ClientLoadAsync::__startCounted()
{
    __start();
    RecLock l(_client->_loadMutex);
    --_client->_pendingLoads;
}

void RouterClientI::onClientLoadResult(const IntStrMap& routers)
{
    for (auto& [id, text] : routers) setRouterItem(id, text);
    std::vector<Handle<RemoteItemI>> remotes;
    {
        RecLock l(_remoteMutex);
        for (auto& [key, item] : _remoteItems) remotes.push_back(item);
    }
    for (auto& r : remotes) r->tryConnect();
}

} // namespace Common
