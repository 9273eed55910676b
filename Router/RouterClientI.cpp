#include "Router/RouterClientI.h"

#include <algorithm>

#include "Common/Checksum.h"
#include "Common/CommonTypes.h"
#include "Common/EndpointText.h"
#include "Common/RouterAgent.h"

namespace Common {

namespace {

const char kModule[] = "RouterClient";
constexpr unsigned kDay = 86400000u;
constexpr int kConnected = 16000;

Error routerError(int code, const char* name, const char* file, int line)
{
    const char* slash = file ? strrchr(file, '/') : nullptr;
    const String base(slash ? slash + 1 : (file ? file : ""));
    return Error("B21", code, name, base + ":" + String(line));
}

String trim(const String& s)
{
    int b = 0, e = s.size();
    const char* p = s.c_str();
    while (b < e && (p[b] == ' ' || p[b] == '\t')) ++b;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// Walks a cost set from the lowest cost: at most `limit` entries, stopping at a filed cost above
// `above` when it is not negative.
template <class F> void walk(const std::set<std::pair<int, RouterItemI*>>& set, size_t limit, int above, F f)
{
    size_t n = 0;
    for (auto it = set.begin(); it != set.end() && n < limit; ++it, ++n) {
        if (above >= 0 && it->first > above) break;
        f(it->second);
    }
}

} // namespace

namespace RouterError {
Error AlreadyStarted(const char* file, int line) { return routerError(4022, "AlreadyStarted", file, line); }
Error CreateNetDriverFailed(const char* file, int line)
{
    return routerError(4023, "CreateNetDriverFailed", file, line);
}
Error InvalidEndpoint(const char* file, int line) { return routerError(490, "InvalidEndpoint", file, line); }
} // namespace RouterError

bool readLearnedRouters(const Stream& learned, IntStrMap& routers)
{
    routers.clear();
    if (learned.size() <= 0) return false;
    try {
        IputStreamPtr in = IputStream::create(learned);
        if (!in) return false;
        __read_IntStrMap(in, routers);
        return true;
    } catch (const Exception&) {
        routers.clear();
        return false;
    }
}

Handle<RouterClient> RouterClient::create(const Handle<NetDriver>& driver) { return new RouterClientI(driver); }

RouterClientI::RouterClientI(const Handle<NetDriver>& driver)
    : NetArcDriverI(driver, RouterType_Client), _foregroundTicks(getCurTicks()), _networkChangeTicks(_foregroundTicks)
{
}

RouterClientI::~RouterClientI() { __detachResolver(); }

// ------------------------------------------------------------------ start and configuration

bool RouterClientI::start(const Handle<Application>& application, const String& routerOid, const Stream& learned)
{
    {
        RecLock l(_appMutex);
        if (_application || !application) {
            UTIL_LOG_WRN("Router", "content:RouterClientI::start already started.");
            setError(RouterError::AlreadyStarted(__FILE__, __LINE__));
            return false;
        }
        _application = application;
    }
    application->addScheduler(this);
    // A failed start withdraws its scheduler, so a retried one is not ticked twice.
    auto fail = [&](const Error& e) {
        application->removeScheduler(this);
        RecLock l(_appMutex);
        _application = 0;
        setError(e);
        return false;
    };
    if (!getNetDriver()) {
        int maxSockets = 10000;
        if (!application->getConfigAsInt("Network.MaxSockets", maxSockets)) maxSockets = 10000;
        maxSockets = std::max(maxSockets, 32);
        Handle<NetDriver> driver = NetDriver::create(maxSockets, 1);
        if (!driver) {
            UTIL_LOG_ERR("Router", "content:RouterClientI::start create driver failed.");
            return fail(RouterError::CreateNetDriverFailed(__FILE__, __LINE__));
        }
        setNetDriver(driver);
        setOwnedDriver(true);
        application->setStatisticsLong("Network.MaxSockets", maxSockets);
    }
    ObjectId oid;
    bool ok = decodeObjectId(routerOid, oid) && oid.categories.size() <= 1;
    String group;
    if (ok && oid.categories.size() == 1) {
        group = oid.name;
        oid.name = oid.categories[0];
        oid.categories.clear();
    }
    if (!ok || oid.name != "Router") {
        UTIL_LOG_ERR("Router", "content:RouterClientI::start invalid server:" + routerOid);
        return fail(RouterError::InvalidEndpoint(__FILE__, __LINE__));
    }
    std::vector<Endpoint> mainEps, backupEps;
    for (const Endpoint& ep : oid.endpoints) (ep.options.count("bu") ? backupEps : mainEps).push_back(ep);
    {
        RecLock l(_loadMutex);
        _serverGroup = group;
        ObjectId m = oid;
        if (!mainEps.empty()) {
            m.endpoints = mainEps;
            if (!backupEps.empty()) {
                ObjectId b = oid;
                b.endpoints = backupEps;
                _backupServer = encodeObjectId(b, "__origianal__");
            }
        }
        _mainServer = encodeObjectId(m, "__origianal__");
        const unsigned now = getCurTicks();
        _lastLoadTicks = now - kDay;
        _servingRouterId = 0;
        _loadLongitude = _loadLatitude = 0;
        _pendingLoads = 0;
        _routersFromRi = false;
        _startTicks = now;
        _allocDeferTicks = 0;
        _lastAllocRouterId = 0;
    }
    _serverGroupFromRouter = false;
    _longitude = _latitude = 0;
    _background = false;
    _offline = false;
    _startCompleted = false;
    {
        RecLock l(_portMutex);
        _lastPort = 10000 + static_cast<int>(getRand(50001));
        _listenSerial = getCurTimeMs();
    }
    _currentKbps = 0;
    _reportCdr = false;
    _serverBytes = _clientTransferBytes = _clientP2pBytes = 0;
    _started = true;

    IntStrMap routers;
    readLearnedRouters(learned, routers);
    for (const auto& r : routers) setRouterItem(r.first, r.second);

    addLogShieldCall("clientGetEndpoints.RouterClient.Common", 3);
    addLogShieldCall("clientReport.RouterClient.Common", 3);
    addLogShieldCall("clientPathQualitys.RouterClient.Common", 3);
    return true;
}

bool RouterClientI::startCompleted(int ms)
{
    if (_startCompleted) return true;
    RecLock l(_loadMutex);
    return ms >= 1 && _started && getCurTicks() - _startTicks >= static_cast<unsigned>(ms);
}

Stream RouterClientI::saveConfigs()
{
    IntStrMap routers;
    {
        RecLock l(_routerMutex);
        walk(_allTimeCosts, 6, 15999, [&](RouterItemI* item) {
            if (item->itemId() >= 0) routers[item->routerIdValue()] = item->endpointText();
        });
        walk(_linkCosts, 6, 3000, [&](RouterItemI* item) {
            if (!routers.count(item->routerIdValue())) routers[item->routerIdValue()] = item->endpointText();
        });
    }
    OputStreamPtr out = OputStream::create(StreamData);
    __write_IntStrMap(out, routers);
    return out->save();
}

void RouterClientI::__forceLoad(unsigned back)
{
    RecLock l(_loadMutex);
    _lastLoadTicks = getCurTicks() - back;
}

void RouterClientI::setClientLoadError(const String& reason)
{
    RecLock l(_loadMutex);
    _clientLoadError = reason;
}

int RouterClientI::msToLoad()
{
    RecLock l(_loadMutex);
    const unsigned since = getCurTicks() - _lastLoadTicks;
    return since >= kDay ? 0 : static_cast<int>(kDay - since);
}

void RouterClientI::setLocation(double longitude, double latitude)
{
    RecLock l(_loadMutex);
    _longitude = longitude;
    _latitude = latitude;
    const double km = distance(latitude, longitude, _loadLatitude, _loadLongitude);
    if (km >= 500.0 && getCurTicks() - _lastLoadTicks >= 60000u) _lastLoadTicks = getCurTicks() - kDay;
}

void RouterClientI::location(double& longitude, double& latitude)
{
    RecLock l(_loadMutex);
    longitude = _longitude;
    latitude = _latitude;
}

void RouterClientI::setDomainId(int domainId)
{
    RecLock l(_paramMutex);
    _connectParams["did"] = String(domainId);
}

void RouterClientI::setBackground(bool background)
{
    Handle<NetDriver> driver = getNetDriver();
    if (!driver) return;
    driver->setBackground(background);
    if (background == _background.load()) return;
    UTIL_LOG_DBG(kModule, String("setBackground: ") + (background ? "1" : "0"));
    _background = background;
    if (background) return;
    {
        RecLock l(_loadMutex);
        _foregroundTicks = getCurTicks();
    }
    bool empty;
    {
        RecLock l(_routerMutex);
        empty = _routerItems.empty();
    }
    if (empty)
        __forceLoad(kDay);
    else
        for (const Handle<RouterItemI>& item : getRouterItems(0)) item->connectLocal();
}

void RouterClientI::refresh()
{
    RecLock l(_routerMutex);
    if (_routerItems.empty()) __forceLoad(kDay);
}

void RouterClientI::setNetworkChanged(bool forced, bool unavailable)
{
    Handle<NetDriver> driver = getNetDriver();
    if (!driver) return;
    driver->setNetworkChanged(forced, unavailable);
    _offline = unavailable;
    {
        RecLock l(_loadMutex);
        _networkChangeTicks = getCurTicks();
    }
    if ((_background && !forced) || _offline) return;
    std::vector<Handle<RouterItemI>> items;
    std::vector<Handle<RemoteItemI>> remotes;
    {
        RecLock l(_routerMutex);
        for (const auto& r : _routerItems) items.push_back(r.second);
    }
    bool ri;
    {
        RecLock l(_loadMutex);
        ri = _routersFromRi;
    }
    if (items.empty() || ri || forced) __forceLoad(kDay);
    {
        RecLock l(_remoteMutex);
        for (const auto& r : _remoteItems) remotes.push_back(r.second);
    }
    for (const Handle<RouterItemI>& item : items) item->setNetworkChanged();
    for (const Handle<RemoteItemI>& remote : remotes) remote->setNetworkChanged();
}

void RouterClientI::setConfig(const String& key, const String& value)
{
    if (key == "RouterClient.ConnectPath") {
        if (value == "udp") _connectPath = 0;
        else if (value == "tcp") _connectPath = 1;
        else if (value == "http") _connectPath = 2;
    } else if (key == "RouterClient.TlsOnly") {
        if (value != "true" && value != "false") return;
        _tlsOnly = value == "true";
        UTIL_LOG_IFO(kModule, "RouterClient.TlsOnly set to  " + value);
    } else if (key == "RouterClient.PathSelectAlgo") {
        if (value == "IntervalBest") _pathSelectAlgo = PathSelect_IntervalBest;
        else if (value == "AllTimeBest") _pathSelectAlgo = PathSelect_AllTimeBest;
    } else if (key == "RouterClient.GetServerGroupFromRouter") {
        if (value == "true" || value == "false") _serverGroupFromRouter = value == "true";
    } else if (key == "RouterClient.AccessKey") {
        const int comma = value.find(',');
        const String id = comma > 0 ? trim(value.substr(0, comma)) : String();
        const String secret = comma > 0 ? trim(value.substr(comma + 1)) : String();
        // Logs are uploaded: the secret never appears in them.
        if (id.empty() || secret.empty()) {
            UTIL_LOG_ERR(kModule, "invalid accessKey " + (id.empty() ? String("(none)") : id) + ",***");
            return;
        }
        {
            RecLock l(_keyMutex);
            _accessKeyId = id;
            _accessSecret = secret;
        }
        UTIL_LOG_IFO(kModule, "RouterClient.AppKey set to " + id + ",***");
    } else if (key == "RouterClient.LooseTimeoutControl") {
        const bool on = value.toInt(0) == 1;
        setLooseTimeout(on);
        UTIL_LOG_IFO(kModule, String("RouterClient.LooseTimeoutControl set to ") + (on ? "1" : "0"));
    } else if (key == "RouterClient.UseLearnedRouters") {
        _useLearnedRouters = value.toInt(0) == 1;
        UTIL_LOG_IFO(kModule, String("RouterClient.UseLearnedRouters set to ") + (_useLearnedRouters ? "1" : "0"));
    } else if (key == "RouterClient.ResolveTimeout") {
        const int ms = value.toInt(0);
        _resolveTimeout = ms > 0 ? ms : 6000;
        UTIL_LOG_IFO(kModule, "RouterClient.ResolveTimeout set to " + String(_resolveTimeout.load()));
    } else if (key == "RouterClient.ClearStatistics") {
        if (getNetDriver()) _serverBytes = _clientTransferBytes = _clientP2pBytes = 0;
    } else if (Handle<NetDriver> driver = getNetDriver()) {
        driver->setConfig(key, value);
    }
}

String RouterClientI::getConfig(const String& key)
{
    Handle<NetDriver> driver = getNetDriver();
    if (!driver) return String();
    if (key == "RouterClient.SendServerBytes") return String(_serverBytes.load());
    if (key == "RouterClient.SendClientTransferBytes") return String(_clientTransferBytes.load());
    if (key == "RouterClient.SendClientP2pBytes") return String(_clientP2pBytes.load());
    if (key == "RouterClient.ClientLoadError") {
        RecLock l(_loadMutex);
        return _clientLoadError;
    }
    if (key == "RouterClient.ServerGroup") return serverGroup();
    if (key == "RouterClient.ConnectedRouters" || key == "RouterClient.AllRouters") {
        String out;
        auto add = [&](RouterItemI* item) {
            if (!out.empty()) out += " ";
            out += String(item->routerIdValue()) + ":" + String(item->linkCost()) + "/" + String(item->allTimeCost());
        };
        RecLock l(_routerMutex);
        if (key == "RouterClient.ConnectedRouters")
            walk(_linkCosts, _linkCosts.size(), kConnected - 1, add);
        else
            for (const auto& r : _routerItems)
                if (r.second->routerIdValue() >= 1) add(r.second.get());
        return out;
    }
    if (key == "RouterClient.ReportCDR") return _reportCdr ? "1" : "";
    return driver->getConfig(key);
}

Handle<CallParams> RouterClientI::itemConnectParams()
{
    Handle<CallParams> params = CallParams::create("arcVer", "33554432");
    RecLock l(_keyMutex);
    addAppAuth(params, _accessKeyId, _accessSecret);
    return params;
}

Handle<Application> RouterClientI::itemApplication()
{
    RecLock l(_appMutex);
    return _application;
}

String RouterClientI::serverGroup()
{
    RecLock l(_loadMutex);
    return _serverGroup;
}
String RouterClientI::mainServer()
{
    RecLock l(_loadMutex);
    return _mainServer;
}
String RouterClientI::backupServer()
{
    RecLock l(_loadMutex);
    return _backupServer;
}
String RouterClientI::accessKeyId()
{
    RecLock l(_keyMutex);
    return _accessKeyId;
}
bool RouterClientI::hasAccessSecret()
{
    RecLock l(_keyMutex);
    return !_accessSecret.empty();
}

// ------------------------------------------------------------------ inner driver

uint64_t RouterClientI::watchDogCheck(int limitMs)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->watchDogCheck(limitMs) : 0;
}
void RouterClientI::setDefaultIpv6(bool on)
{
    if (Handle<NetDriver> d = getNetDriver()) d->setDefaultIpv6(on);
}
bool RouterClientI::getDefaultIpv6()
{
    Handle<NetDriver> d = getNetDriver();
    return d && d->getDefaultIpv6();
}
Handle<NetStream> RouterClientI::stream(const Handle<StreamReceiver>& receiver, bool timestamp, long long offset,
                                        bool security)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->stream(receiver, timestamp, offset, security) : Handle<NetStream>();
}
Handle<NetSsl> RouterClientI::createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->createNetSsl(receiver, client, type) : Handle<NetSsl>();
}
Handle<NetSsl> RouterClientI::createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                           const String& peerHost)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->createNetSsl(receiver, client, type, peerHost) : Handle<NetSsl>();
}
double RouterClientI::sendAvgKbps(double* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->sendAvgKbps(values, count) : 0;
}
double RouterClientI::recvAvgKbps(double* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->recvAvgKbps(values, count) : 0;
}
int RouterClientI::sendAvgPkts(int* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->sendAvgPkts(values, count) : 0;
}
int RouterClientI::recvAvgPkts(int* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->recvAvgPkts(values, count) : 0;
}
long long RouterClientI::totalSendBytes(long long* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->totalSendBytes(values, count) : 0;
}
long long RouterClientI::totalRecvBytes(long long* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->totalRecvBytes(values, count) : 0;
}
long long RouterClientI::totalSendPkts(long long* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->totalSendPkts(values, count) : 0;
}
long long RouterClientI::totalRecvPkts(long long* values, int* count)
{
    Handle<NetDriver> d = getNetDriver();
    return d ? d->totalRecvPkts(values, count) : 0;
}
void RouterClientI::totalReset()
{
    if (Handle<NetDriver> d = getNetDriver()) d->totalReset();
}

bool RouterClientI::resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                                 bool& ipv6First, int timeoutMs)
{
    if (host.subequ(0, "arc@")) return __resolveArc(host.substr(4), ipv4, ipv6, ipv6First, timeoutMs);
    // Overlay hosts: a router id and at most one client id, digits only.
    int len = 0, dots = 0;
    const char* p = host.getData(len, 0);
    bool overlay = len > 0;
    for (int i = 0; i < len && overlay; ++i) {
        if (p[i] == '.') overlay = ++dots <= 1 && i > 0 && i + 1 < len;
        else overlay = p[i] >= '0' && p[i] <= '9';
    }
    if (overlay) {
        ipv4.push_back(host);
        ipv6First = false;
        return true;
    }
    Handle<NetDriver> d = getNetDriver();
    return d && d->resolveHosts(host, ipv4, ipv6, ipv6First, timeoutMs);
}

bool RouterClientI::resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results,
                                 int timeoutMs)
{
    if (!_activated.load()) return false;
    Handle<NetDriver> d = getNetDriver();
    return d && d->resolveHosts(hosts, results, timeoutMs);
}

// ------------------------------------------------------------------ scheduler

bool RouterClientI::onActivate()
{
    _activated = true;
    return true;
}

void RouterClientI::onDeactivate() { _activated = false; }

void RouterClientI::onShutdown()
{
    NetArcDriverI::onShutdown();
    disableSecondPath();
    __detachResolver();
    for (;;) {
        Handle<RouterItemI> item;
        {
            RecLock l(_routerMutex);
            if (_linkRouterItems.empty()) break;
            item = _linkRouterItems.front().item;
            // An item that does not leave the list when it closes must not hold the loop.
            _linkRouterItems.pop_front();
        }
        if (item) item->close();
    }
    {
        RecLock l(_routerMutex);
        _routerItems.clear();
        _linkCosts.clear();
        _allTimeCosts.clear();
    }
    for (;;) {
        Handle<RemoteItemI> remote;
        {
            RecLock l(_remoteMutex);
            if (_linkRemoteItems.empty()) break;
            remote = _linkRemoteItems.front().item;
            _linkRemoteItems.pop_front();
        }
        if (remote) remote->close();
    }
    {
        RecLock l(_remoteMutex);
        _remoteItems.clear();
    }
    {
        RecLock l(_portMutex);
        _listenPorts.clear();
    }
    RecLock l(_appMutex);
    _application = 0;
    _started = false;
}

void RouterClientI::onSchd()
{
    NetArcDriverI::onSchd();
    if (Handle<NetDriver> driver = getNetDriver())
        _currentKbps = static_cast<int>(driver->sendAvgKbps(nullptr, nullptr) + driver->recvAvgKbps(nullptr, nullptr));
    bool load = false, noItems;
    {
        RecLock r(_routerMutex);
        noItems = _routerItems.empty();
    }
    {
        RecLock l(_loadMutex);
        const unsigned now = getCurTicks();
        if (!_offline && _pendingLoads <= 0 && now - _lastLoadTicks >= kDay && (!_background || noItems)) {
            _lastLoadTicks = now;
            _loadLongitude = _longitude;
            _loadLatitude = _latitude;
            load = true;
        }
    }
    if (load) startLoad();

    const unsigned now = getCurTicks();
    {
        RecLock l(_routerMutex);
        if (!_startCompleted) {
            if (!_linkCosts.empty() && _linkCosts.begin()->first < kConnected) _startCompleted = true;
            RecLock g(_loadMutex);
            if (!_startCompleted && !_backupServer.empty() && !_useBackup && now - _startTicks >= 3000u) {
                _useBackup = true;
                _lastLoadTicks = now - kDay;
            }
        }
        // Before the first link nothing sends that would connect again (the sign-in waits for
        // the start): a cycle that ended without a link, e.g. cut short by a network change,
        // starts again here until the start completes or times out.
        bool retry;
        {
            RecLock g(_loadMutex);
            retry = !_startCompleted && _started && now - _startTicks < 60000u;
        }
        while (!_linkRouterItems.empty() && now - _linkRouterItems.front().ticks >= 1000u) {
            Sched<RouterItemI> s = _linkRouterItems.front();
            _linkRouterItems.pop_front();
            s.ticks = now;
            _linkRouterItems.push_back(s);
            TmpUnlock u(_routerMutex);
            if (retry && s.item->isDisconnected())
                s.item->connectLocal();
            else
                s.item->schd();
        }
    }
    RecLock l(_remoteMutex);
    while (!_linkRemoteItems.empty() && now - _linkRemoteItems.front().ticks >= 1000u) {
        Sched<RemoteItemI> s = _linkRemoteItems.front();
        _linkRemoteItems.pop_front();
        s.ticks = now;
        _linkRemoteItems.push_back(s);
        TmpUnlock u(_remoteMutex);
        s.item->schd();
    }
}

// ------------------------------------------------------------------ router table

Handle<RouterItemI> RouterClientI::setRouterItem(int id, const String& endpoints)
{
    String text = endpoints;
    if (_tlsOnly) {
        std::vector<Endpoint> eps, kept;
        if (!decodeEndpointVec(endpoints, eps)) return Handle<RouterItemI>();
        for (const Endpoint& ep : eps)
            if (ep.protocol == "dtls" || ep.protocol == "tls" || ep.protocol == "gmtls" || ep.protocol == "https" ||
                ep.protocol == "wss")
                kept.push_back(ep);
        if (kept.empty()) return Handle<RouterItemI>();
        text = encodeEndpointVec(kept, "__origianal__");
    }
    Handle<RouterItemI> item;
    {
        RecLock l(_routerMutex);
        auto it = _routerItems.find(id);
        if (it == _routerItems.end()) {
            item = new RouterItemI(this, id, _connectPath);
            _routerItems[id] = item;
            _linkCosts.insert({item->_filedLinkCost, item.get()});
            _allTimeCosts.insert({item->_filedAllTimeCost, item.get()});
            _linkRouterItems.push_back({item, getCurTicks()});
        } else {
            item = it->second;
        }
    }
    item->itemUpdate(text);
    return item;
}

Handle<RouterItemI> RouterClientI::findRouterItem(int id, int clientId)
{
    RecLock l(_routerMutex);
    auto it = _routerItems.find(id);
    if (it != _routerItems.end() && (clientId == 0 || it->second->clientIdValue() == clientId)) return it->second;
    if (id < 0) return Handle<RouterItemI>();
    for (const auto& r : _routerItems)
        if (r.second->routerIdValue() == id && (clientId == 0 || r.second->clientIdValue() == clientId))
            return r.second;
    return Handle<RouterItemI>();
}

void RouterClientI::updateRouterItem(const Handle<RouterItemI>& item)
{
    if (!item || item->itemId() <= -60000) return;
    const int link = item->linkCost(), allTime = item->allTimeCost();
    RecLock l(_routerMutex);
    auto it = _routerItems.find(item->itemId());
    if (it == _routerItems.end() || it->second.get() != item.get()) return;
    if (item->_filedLinkCost != link) {
        _linkCosts.erase({item->_filedLinkCost, item.get()});
        item->_filedLinkCost = link;
        _linkCosts.insert({link, item.get()});
    }
    if (item->_filedAllTimeCost != allTime) {
        _allTimeCosts.erase({item->_filedAllTimeCost, item.get()});
        item->_filedAllTimeCost = allTime;
        _allTimeCosts.insert({allTime, item.get()});
    }
}

void RouterClientI::closeRouterItem(const Handle<RouterItemI>& item)
{
    {
        RecLock l(_routerMutex);
        bool best = false;
        walk(_allTimeCosts, 6, -1, [&](RouterItemI* i) { best = best || i == item.get(); });
        if (best) return;
    }
    item->close();
}

void RouterClientI::__unfile(RouterItemI* item)
{
    for (auto it = _linkRouterItems.begin(); it != _linkRouterItems.end(); ++it)
        if (it->item.get() == item) {
            _linkRouterItems.erase(it);
            break;
        }
    _linkCosts.erase({item->_filedLinkCost, item});
    _allTimeCosts.erase({item->_filedAllTimeCost, item});
}

void RouterClientI::removeRouterItem(const Handle<RouterItemI>& item)
{
    if (!item) return;
    if (item->itemId() <= -60000) {
        // Second-path items are in no other table.
        std::lock_guard<std::mutex> g(_secondPathMutex);
        auto it = _secondPathItems.find(item->itemId());
        if (it != _secondPathItems.end() && it->second == item) _secondPathItems.erase(it);
        return;
    }
    RecLock l(_routerMutex);
    auto it = _routerItems.find(item->itemId());
    if (it == _routerItems.end() || it->second.get() != item.get()) return;
    __unfile(item.get());
    _routerItems.erase(it);
}

std::vector<Handle<RouterItemI>> RouterClientI::getRouterItems(int wantedId)
{
    std::vector<Handle<RouterItemI>> out;
    RecLock l(_routerMutex);
    RecLock g(_loadMutex);
    const unsigned now = getCurTicks();
    if (_routerItems.empty()) {
        if (!_clientLoadError.empty() && !_backupServer.empty()) _useBackup = true;
        _lastLoadTicks = now - (_clientLoadError.subequ(0, "domain-blocked-error") ? kDay - 600000u : kDay);
        return out;
    }
    const bool a = !_allTimeCosts.empty() && _allTimeCosts.begin()->first < kConnected;
    const bool b = !_linkCosts.empty() && _linkCosts.begin()->first < kConnected;
    size_t linkQuota = 0, allQuota = 0;
    std::set<int> taken;
    auto take = [&](RouterItemI* item) {
        if (taken.insert(item->itemId()).second) out.push_back(item);
    };
    if (a) {
        linkQuota = b ? 3 : 0;
        allQuota = 3;
    } else if (b) {
        linkQuota = 3;
    } else {
        if (_servingRouterId >= 1) {
            auto it = _routerItems.find(_servingRouterId);
            if (it != _routerItems.end()) take(it->second.get());
        }
        allQuota = 6;
    }
    // Entries already taken count towards the quotas.
    walk(_linkCosts, linkQuota, kConnected - 1, take);
    walk(_allTimeCosts, allQuota, a || b ? kConnected - 1 : -1, take);
    if (a && !b) {
        if (!_backupServer.empty() && !_offline && !_background && now - _foregroundTicks >= 1000u &&
            now - _networkChangeTicks >= 1000u)
            _useBackup = true;
        _lastLoadTicks = now - kDay;
    }
    if (wantedId != 0 && !taken.count(wantedId)) {
        auto it = _routerItems.find(wantedId);
        if (it != _routerItems.end()) out.push_back(it->second);
    }
    return out;
}

void RouterClientI::getRouterServers(std::vector<RouterClientAgent>& agents)
{
    for (const Handle<RouterItemI>& item : getRouterItems(0)) agents.push_back(item->getRouterAgent());
}

String RouterClientI::getStatistics()
{
    String out;
    for (const Handle<RouterItemI>& item : getRouterItems(0)) {
        Handle<RouterPathI> path = item->mainPath();
        if (!path) continue;
        PathQuality q;
        item->getLinkQuality(q);
        out += "Path: " + item->getArcAddr() + " [" + path->protocol() + "]\r\n";
        out += "  Step1:Delay/Loss(S/R): " + String(q._delay) + "/" + String(static_cast<int>(q._sendLoss)) + "/" +
               String(static_cast<int>(q._recvLoss)) + "\r\n";
    }
    return out;
}

void RouterClientI::addTrafficBytes(int kind, int bytes)
{
    (kind == 0 ? _serverBytes : kind == 1 ? _clientTransferBytes : _clientP2pBytes) += bytes;
}

} // namespace Common
