#include "Router/RouterItemI.h"

#include <openssl/rand.h>

#include "Router/RouterControl.h"

#include <algorithm>
#include <string>

namespace Common {

namespace {

String decimal(long long v) { return String(std::to_string(v).c_str()); }

// A nonzero random magic with which the router recognises the client's earlier id.
int drawClientMagic()
{
    uint32_t v = 0;
    while (v == 0)
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1)
            v = getRand(4294967294u) + 1;
    return static_cast<int>(v);
}

class RegisterAsync : public AgentAsync {
public:
    RegisterAsync(const Handle<RouterItemI>& item, int kind, const Handle<RouterPathI>& link, bool fromReady)
        : _item(item), _kind(kind), _link(link), _ticks(getCurTicks()), _fromReady(fromReady)
    {
    }
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        _item->onRegistered(_kind, _link, _ticks, _fromReady, rslt, in);
    }

private:
    Handle<RouterItemI> _item;
    int _kind;
    Handle<RouterPathI> _link;
    unsigned _ticks;
    bool _fromReady;
};

class RemoteConnectAsync : public AgentAsync {
public:
    RemoteConnectAsync(const Handle<RouterItemI>& item, int kind, const Handle<RouterPathI>& link,
                       const Handle<RouterRemote>& remote, bool registers)
        : _item(item), _kind(kind), _link(link), _remote(remote), _ticks(getCurTicks()), _registers(registers)
    {
    }
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        _item->onRemoteReply(_kind, _link, _ticks, _remote, _registers, rslt, in);
    }

private:
    Handle<RouterItemI> _item;
    int _kind;
    Handle<RouterPathI> _link;
    Handle<RouterRemote> _remote;
    unsigned _ticks;
    bool _registers;
};

class BindAsync : public AgentAsync {
public:
    BindAsync(const Handle<RouterItemI>& item, const Handle<RouterRemote>& remote, const ArcChannelTuple& tuple,
              const Handle<BindChannel_Result>& result, int refRouter, int refClient)
        : _item(item), _remote(remote), _tuple(tuple), _result(result), _refRouter(refRouter), _refClient(refClient)
    {
    }
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        int channel = 0, idle = 0;
        if (!RouterClientAgent::clientChannelBind_end(rslt, in, channel, idle)) {
            if (_result) _result->onBindChannel_Result(false, ObjectAgent::getLastReason(false), 0);
            return;
        }
        _item->onBindChannelResult(_tuple, static_cast<unsigned>(channel), idle, _refRouter, _refClient, _result);
        if (_remote) _remote->onBindChannelResult(_item, static_cast<unsigned>(channel));
        if (_result) _result->onBindChannel_Result(true, String(), channel);
    }

private:
    Handle<RouterItemI> _item;
    Handle<RouterRemote> _remote;
    ArcChannelTuple _tuple;
    Handle<BindChannel_Result> _result;
    int _refRouter, _refClient;
};

class QualitysAsync : public AgentAsync {
public:
    QualitysAsync(const Handle<GetPathQualitys_Result>& result, const Handle<RouterPathI>& link)
        : _result(result), _link(link)
    {
    }
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        String name;
        PathQualityVec list;
        const bool ok = RouterClientAgent::clientPathQualitys_end(rslt, in, name, list);
        const String reason = ok ? String() : ObjectAgent::getLastReason(false);
        PathQuality own;
        own._pathName = "SRC>" + (ok ? name : String());
        if (_link) _link->getPathQuality(own);
        list.push_back(own);
        if (_result) _result->onGetPathQualitys_Result(ok, reason, list);
    }

private:
    Handle<GetPathQualitys_Result> _result;
    Handle<RouterPathI> _link;
};

} // namespace

bool ArcChannelTuple::equ(const RouterPacket& p) const
{
    if (did != p._did || level != p._level || fromRouterId != p._src._router || fromClientId != p._src._client ||
        fromPort != p._src._port || toPort != p._dst._port)
        return false;
    if (p._dst._flags & RouterAddr::Flag_Origin)
        return toRouterId == p._dst._originRouter && toClientId == p._dst._originClient;
    return toRouterId == p._dst._router && toClientId == p._dst._client;
}

ArcChannelTuple ArcChannelTuple::of(const RouterPacket& p)
{
    const bool origin = p._dst._flags & RouterAddr::Flag_Origin;
    return ArcChannelTuple{p._did,
                           p._level,
                           p._src._router,
                           p._src._client,
                           p._src._port,
                           origin ? p._dst._originRouter : p._dst._router,
                           origin ? p._dst._originClient : p._dst._client,
                           p._dst._port};
}

int routerItemSlot(const String& p)
{
    static const char* const kSlots[3][6] = {
        {"udp", "sudp", "dtls", nullptr},
        {"tcp", "stcp", "tls", "gmtls", nullptr},
        {"http", "shttp", "https", "wss", "ws", "sws"},
    };
    for (int s = 0; s < 3; ++s)
        for (const char* name : kSlots[s])
            if (name && p == name) return s;
    return -1;
}

RouterItemI::RouterItemI(const Handle<RouterItemOwner>& owner, int itemId, int firstSlot)
    : _routerClient(owner), _itemId(itemId), _routerId(itemId), _clientMagic(drawClientMagic()),
      _stateTicks(getCurTicks()), _qualityTicks(_stateTicks), _reportTicks(_stateTicks),
      _firstSlot(((firstSlot % 3) + 3) % 3)
{
}

RouterItemI::~RouterItemI() {}

Handle<Application> RouterItemI::clientPathApplication()
{
    Handle<RouterItemOwner> o = _routerClient;
    return o ? o->itemApplication() : Handle<Application>();
}

Handle<NetDriver> RouterItemI::clientPathDriver()
{
    Handle<RouterItemOwner> o = _routerClient;
    return o ? o->itemDriver() : Handle<NetDriver>();
}

void RouterItemI::__fillSlots(const std::vector<Endpoint>& eps, bool firstOnly, const String& localHost,
                              const String& avoidLocalHost)
{
    __clearConnect();
    for (auto& p : _clientPaths) p = 0;
    _noBuEndpoint = true;
    for (const Endpoint& ep : eps) {
        if (ep.options.count("bu")) _noBuEndpoint = false;
        int s = routerItemSlot(ep.protocol);
        if (s < 0) continue;
        _clientPaths[s] = new ClientPathI(this, ep, localHost, avoidLocalHost);
        if (firstOnly) break;
    }
}

void RouterItemI::itemUpdate(const String& endpoints)
{
    {
        RecLock lock(this);
        std::vector<Endpoint> eps;
        if (endpoints != _endpoints && decodeEndpointVec(endpoints, eps)) {
            _endpoints = endpoints;
            __fillSlots(eps, false, String(), String());
        }
        __checkConnect();
    }
    __notify();
}

bool RouterItemI::itemUpdate(const String& endpoints, const String& localHost, const String& avoidLocalHost)
{
    bool ok = false;
    {
        RecLock lock(this);
        std::vector<Endpoint> eps;
        if (endpoints == _endpoints || !decodeEndpointVec(endpoints, eps)) return false;
        _endpoints = endpoints;
        __fillSlots(eps, true, localHost, avoidLocalHost);
        for (auto& p : _clientPaths)
            if (p) {
                __markState(ItemState_Connecting);
                ok = p->connect();
                break;
            }
    }
    __notify();
    return ok;
}

void RouterItemI::connectLocal()
{
    {
        RecLock lock(this);
        __checkConnect();
    }
    __notify();
}

void RouterItemI::setNetworkChanged()
{
    {
        RecLock lock(this);
        __clearConnect();
        __checkConnect();
    }
    __notify();
}

void RouterItemI::connectRemote(const Handle<RouterRemote>& remote)
{
    {
        RecLock lock(this);
        __checkConnect();
        __connectRemote(remote);
    }
    __notify();
}

void RouterItemI::__connectRemote(const Handle<RouterRemote>& remote)
{
    if (!remote) return;
    const int state = _state.load();
    if (state == ItemState_Disconnected) return;
    if (state == ItemState_Connecting) {
        _pendingRemotes.insert(remote);
        return;
    }
    const bool registers = state == ItemState_PathReady;
    if (registers) {
        // This request doubles as the registration.
        __markState(ItemState_Registering);
        _stateTicks = getCurTicks();
        _changed = true;
    }
    if (!_agent) return;
    Handle<RouterItemOwner> o = _routerClient;
    Handle<CallParams> params = o ? o->itemConnectParams() : Handle<CallParams>();
    if (_itemId < 0)
        _agent.clientConnect4_begin(new RemoteConnectAsync(this, 4, _mainPath, remote, registers), _clientId,
                                    _clientMagic, remote->remoteRouterId(), remote->remoteClientId(), params);
    else
        _agent.clientConnect2_begin(new RemoteConnectAsync(this, 2, _mainPath, remote, registers), _clientId,
                                    _clientMagic, _routerId, remote->remoteRouterId(), remote->remoteClientId(),
                                    params);
}

void RouterItemI::__checkConnect()
{
    if (_itemId <= -60000) return;
    const int state = _state.load();
    if (state == ItemState_Disconnected) {
        __setState(ItemState_Connecting);
        _attempt = -1;
        _connectInterval = 500;
        bool started = false;
        while (!started) {
            if (_lastGoodSlot >= 0 && _clientPaths[_lastGoodSlot] && _clientPaths[_lastGoodSlot]->connect()) {
                started = true;
                break;
            }
            _lastGoodSlot = -1;
            int a = _attempt++;
            if (a > 1) {
                __setState(ItemState_Disconnected);
                return;
            }
            Handle<ClientPathI> p = _clientPaths[(_firstSlot + _attempt) % 3];
            started = p && p->connect();
        }
        if (_state.load() == ItemState_Connecting) __startTimer();
    } else if (state == ItemState_Connected) {
        // Runs on a worse class: retry the better ones every 3 minutes.
        for (int s = 0; s < 2 && _mainClientPath != _clientPaths[s]; ++s)
            if (_clientPaths[s] && getCurTicks() - _clientPaths[s]->connectTicks() >= 180000u)
                _clientPaths[s]->connect();
    }
}

void RouterItemI::__startTimer()
{
    if (!_connectTimer) {
        Handle<Application> app = clientPathApplication();
        if (app) _connectTimer = app->createTimer(this);
    }
    if (_connectTimer) _connectTimer->start(_connectInterval, false);
}

void RouterItemI::__closeTimer()
{
    if (_connectTimer) {
        _connectTimer->close();
        _connectTimer = 0;
    }
}

bool RouterItemI::__anyLink()
{
    for (auto& p : _clientPaths)
        if (p && p->path()) return true;
    return false;
}

void RouterItemI::onTimeout(const Handle<Timer>& timer)
{
    {
        RecLock lock(this);
        if (!timer || timer != _connectTimer) return;
        if (_mainClientPath) assertPrint("!_mainClientPath", __FILE__, __LINE__);
        for (;;) {
            int a = _attempt++;
            int s = (_firstSlot + _attempt) % 3;
            if (a > 1) {
                __closeTimer();
                if (!__anyLink()) __setState(ItemState_Disconnected);
                break;
            }
            if (s == _lastGoodSlot) continue;
            if (_clientPaths[s] && _clientPaths[s]->connect()) {
                if (_connectTimer) {
                    if (_connectInterval < 4000) _connectInterval *= 2;
                    _connectTimer->start(_connectInterval, false);
                }
                break;
            }
        }
    }
    __notify();
}

int RouterItemI::__slotOf(const Handle<ClientPathI>& path)
{
    for (int s = 0; s < 3; ++s)
        if (path && _clientPaths[s] == path) return s;
    return -1;
}

void RouterItemI::onClientReady(const Handle<ClientPathI>& path)
{
    {
        RecLock lock(this);
        int i = __slotOf(path);
        // A ready that arrives after the path was connected again finds no proxy yet: the new
        // connection's own ready follows.
        if (i < 0 || path == _mainClientPath || !path->path() || !path->agent()) return;
        const String text = getRouterId() + ":" + encodeEndpoint(path->endpoint(), String());
        if (_state.load() < ItemState_Registering) {
            _mainClientPath = path;
            _mainPath = path->path();
            _agent = path->agent();
            __closeTimer();
            for (int s = i + 1; s < 3; ++s)
                if (_clientPaths[s] && _clientPaths[s]->path()) _clientPaths[s]->close();
            COMMON_LOG_AT(2, "RouterClient", "content:RouterItemI::onClientReady " + text);
            _stateTicks = getCurTicks();
            __setState(ItemState_PathReady);
        } else {
            COMMON_LOG_AT(2, "RouterClient", "content:RouterItemI::onClientReady2 " + text);
            __register(path->agent(), path->path(), true);
        }
    }
    __notify();
}

void RouterItemI::__closedSlot(int s, bool log)
{
    Handle<ClientPathI> p = _clientPaths[s];
    p->close();
    if (p == _mainClientPath) {
        _mainClientPath = 0;
        _mainPath = 0;
        _agent = RouterClientAgent();
        if (_state.load() != ItemState_Connecting) __setState(ItemState_Connecting);
    }
    if (!_connectTimer && !__anyLink() && _state.load() != ItemState_Disconnected) {
        if (log) COMMON_LOG_AT(2, "RouterClient", "content:RouterItemI::onClientClosed:" + getArcAddr());
        _stateTicks = getCurTicks();
        __setState(ItemState_Disconnected);
    }
}

void RouterItemI::onClientClosed(const Handle<ClientPathI>& path)
{
    bool secondPath = false;
    {
        RecLock lock(this);
        int s = __slotOf(path);
        // The path has connected again since it closed (a network change): that close is old.
        if (s < 0 || path->connection()) return;
        if (_itemId <= -60000) {
            _clientPaths[s]->close();
            secondPath = true;
        } else {
            __closedSlot(s, true);
        }
    }
    // A second-path router lives only as long as its one path.
    if (secondPath) close();
    __notify();
}

void RouterItemI::onPathClosed(const Handle<RouterPathI>& link)
{
    bool secondPath = false;
    {
        RecLock lock(this);
        if (!link || _state.load() == ItemState_Disconnected) return;
        for (int s = 0; s < 3; ++s)
            if (_clientPaths[s] && _clientPaths[s]->path() == link) {
                if (_itemId <= -60000) {
                    _clientPaths[s]->close();
                    secondPath = true;
                } else {
                    __closedSlot(s, false);
                }
                break;
            }
    }
    if (secondPath) close();
    __notify();
}

void RouterItemI::onClientReset(const Handle<ClientPathI>& path)
{
    {
        RecLock lock(this);
        if (!path || path != _mainClientPath) return;
        __closeTimer();
        COMMON_LOG_AT(2, "RouterClient", "content:RouterItemI::onClientReset:" + getArcAddr());
        _stateTicks = getCurTicks();
        __setState(ItemState_PathReady);
    }
    __notify();
}

void RouterItemI::__markState(int state)
{
    const int old = _state.exchange(state);
    if (old != state)
        COMMON_LOG_AT(3, "RouterClient",
                      "content:RouterItemI state " + String(old) + "->" + String(state) + " item:" + String(_itemId));
}

void RouterItemI::__setState(int state)
{
    __markState(state);
    _changed = true;
    __onConnectStateChanged();
}

void RouterItemI::__onConnectStateChanged()
{
    const int state = _state.load();
    if (state == ItemState_Disconnected) {
        _pendingRemotes.clear();
        if (_linkCost != kCostUnreachable) {
            _linkCost = kCostUnreachable;
            if (_allTimePenalty == 0) {
                _allTimePenalty = 3000;
                _allTimeCost += 3000;
            }
            __costChanged();
        }
        return;
    }
    if (state != ItemState_Connected && _linkCost != kCostUsable) {
        _linkCost = kCostUsable;
        __costChanged();
    }
    if (state == ItemState_Connecting) return;
    if (!_pendingRemotes.empty()) {
        std::set<Handle<RouterRemote>> pending;
        pending.swap(_pendingRemotes);
        if (state == ItemState_PathReady) {
            // The first pending remote's request registers; the others follow it on the link.
            auto it = pending.begin();
            __connectRemote(*it);
            for (++it; it != pending.end(); ++it) _remotesToConnect.push_back(*it);
        } else {
            _remotesToConnect.insert(_remotesToConnect.end(), pending.begin(), pending.end());
        }
    }
    if (_state.load() == ItemState_PathReady) {
        __markState(ItemState_Registering);
        _stateTicks = getCurTicks();
        __register(_agent, _mainPath, false);
    }
}

void RouterItemI::__register(const RouterClientAgent& agent, const Handle<RouterPathI>& link, bool fromReady)
{
    if (!agent) return;
    Handle<RouterItemOwner> o = _routerClient;
    Handle<CallParams> params = o ? o->itemConnectParams() : Handle<CallParams>();
    if (_itemId < 0)
        agent.clientConnect3_begin(new RegisterAsync(this, 3, link, fromReady), _clientId, _clientMagic, params);
    else
        agent.clientConnect1_begin(new RegisterAsync(this, 1, link, fromReady), _clientId, _clientMagic, _routerId,
                                   params);
}

void RouterItemI::onRegistered(int kind, const Handle<RouterPathI>& link, unsigned sentTicks, bool fromReady,
                               int rslt, const Handle<IputStream>& reply)
{
    int routerId = 0, clientId = 0;
    bool ok;
    {
        RecLock lock(this);
        routerId = _routerId;
    }
    if (kind == 1)
        ok = RouterClientAgent::clientConnect1_end(rslt, reply, clientId) && clientId != 0;
    else
        ok = RouterClientAgent::clientConnect3_end(rslt, reply, routerId, clientId) && routerId != 0 && clientId != 0;
    if (!ok) {
        onPathClosed(link);
        return;
    }
    connectLocalSuccess(routerId, clientId, link);
    // The request's round trip is the link's first cost.
    Handle<RouterPathI> costed;
    {
        RecLock lock(this);
        costed = fromReady ? link : _mainPath;
    }
    if (costed) costed->setPathCost(static_cast<int>(getCurTicks() - sentTicks));
}

void RouterItemI::onRemoteReply(int kind, const Handle<RouterPathI>& link, unsigned sentTicks,
                                const Handle<RouterRemote>& remote, bool registers, int rslt,
                                const Handle<IputStream>& reply)
{
    int routerId = 0, clientId = 0;
    LevelCost to, back;
    String endpoints;
    {
        RecLock lock(this);
        routerId = _routerId;
    }
    const bool ok = kind == 4 ? RouterClientAgent::clientConnect4_end(rslt, reply, routerId, clientId, to, back, endpoints)
                              : RouterClientAgent::clientConnect2_end(rslt, reply, clientId, to, back, endpoints);
    if (!ok) clientId = 0;
    if (clientId == 0) {
        if (registers && !isConnected()) {
            COMMON_LOG_AT(2, "RouterClient",
                          "content:RouterItemI::connectRemote router " + decimal(routerId) + "clientConnect" +
                              decimal(kind) + ": failed");
            onPathClosed(link);
        }
        return;
    }
    connectLocalSuccess(routerId, clientId, link);
    if (Handle<RouterPathI> main = mainPath()) main->setPathCost(static_cast<int>(getCurTicks() - sentTicks));
    if (ok && remote) remote->onRemoteConnected(this, ArrayCost(to), ArrayCost(back), endpoints);
}

void RouterItemI::connectLocalSuccess(int routerId, int clientId, const Handle<RouterPathI>& link)
{
    {
        RecLock lock(this);
        for (int s = 0; s < 3; ++s) {
            Handle<ClientPathI> p = _clientPaths[s];
            if (!p || !link || p->path() != link) continue;
            _mainClientPath = p;
            _mainPath = link;
            _agent = p->agent();
            _lastGoodSlot = s;
            COMMON_LOG_AT(2, "RouterClient",
                          "content:RouterItemI::connectLocalSuccess " + (_itemId < 0 ? decimal(_itemId) + " " : String()) +
                              decimal(routerId) + "." + decimal(clientId) + ":" + p->endpoint().protocol);
            __closeTimer();
            for (int later = s + 1; later < 3; ++later)
                if (_clientPaths[later] && _clientPaths[later]->path()) _clientPaths[later]->close();
            break;
        }
        if (routerId != _routerId || clientId != _clientId) {
            _routerId = routerId;
            _clientId = clientId;
            __onClientIdChanged();
        }
        if (_state.load() == ItemState_Registering) {
            __setState(ItemState_Connected);
            if (_mainPath && _mainPath->getPathCost() != _linkCost) {
                _linkCost = _mainPath->getPathCost();
                __costChanged();
            }
        }
        Handle<CallParams> params = ObjectAgent::getLastParams();
        Handle<RouterItemOwner> o = _routerClient;
        if (o) o->setReportCdr(params && params->getParam("reportCdr") == "1");
    }
    __notify();
}

void RouterItemI::__onClientIdChanged()
{
    _changed = true;
    // Channels were bound for the old address.
    __expireChannels(true);
    for (RemotePath* p = _linkRemotePaths.head; p; p = p->_link.next) __updateLocal(p, true);
}

void RouterItemI::__clearConnect()
{
    if (_state.load() == ItemState_Disconnected) return;
    __markState(ItemState_Disconnected);
    _mainClientPath = 0;
    _mainPath = 0;
    _agent = RouterClientAgent();
    __closeTimer();
    for (auto& p : _clientPaths)
        if (p) p->close();
    _stateTicks = getCurTicks();
    _changed = true;
    __onConnectStateChanged();
}

void RouterItemI::schd()
{
    Handle<RouterItemOwner> owner;
    bool refile = false;
    {
        RecLock lock(this);
        owner = _routerClient;
        const unsigned now = getCurTicks();
        if (_state.load() == ItemState_Disconnected) {
            if (now - _stateTicks <= 60000u) return;
            _stateTicks = now;
        } else {
            __expireChannels(false);
            if (_state.load() == ItemState_Connected && now - _qualityTicks >= 3000u) {
                _qualityTicks = now;
                if (_mainPath) _mainPath->updateClientQuality(_quality);
                if (owner && !owner->isBackground() && _quality._sampleCount >= 3000 && now - _reportTicks >= 60000u &&
                    _mainPath && now - static_cast<unsigned>(_mainPath->getDataActiveLastTicks()) >= 3000u && _agent) {
                    double lon = 0, lat = 0;
                    owner->location(lon, lat);
                    _agent.clientReport_begin(Handle<AgentAsync>(), _clientId, _clientMagic, lon, lat, _quality);
                    _reportTicks = now;
                    _lastQuality = _quality;
                    _quality = ClientQuality();
                }
                const long long n = static_cast<long long>(_lastQuality._sampleCount) + _quality._sampleCount;
                bool overflowing = true;
                for (int l = 0; l < kRouterLevels; ++l) overflowing = overflowing && _levelOverflow._cur[l] >= 200;
                if (n <= 0 || overflowing)
                    _allTimeCost = kCostUnreachable;
                else
                    _allTimeCost = static_cast<int>((_lastQuality._costTotal + _quality._costTotal) / n);
                _allTimePenalty = 0;
                refile = true;
            }
            owner = 0;
        }
    }
    __notify();
    if (owner) owner->closeRouterItem(this);
    if (refile) {
        Handle<RouterItemOwner> o = _routerClient;
        if (o) o->updateRouterItem(this);
    }
}

void RouterItemI::close()
{
    std::vector<Handle<RouterRemote>> remotes;
    {
        RecLock lock(this);
        __clearConnect();
        for (auto& p : _clientPaths) p = 0;
        __expireChannels(true);
        for (RemotePath* p = _linkRemotePaths.head; p; p = p->_link.next)
            if (p->_remote) remotes.push_back(p->_remote);
    }
    __notify();
    for (auto& r : remotes) r->removeRouterItem(this);
    Handle<RouterItemOwner> o = _routerClient;
    if (o) o->removeRouterItem(this);
}

void RouterItemI::onPathCostChanged(const Handle<RouterPathI>& path, int cost)
{
    {
        RecLock lock(this);
        if (!path || path != _mainPath || _state.load() != ItemState_Connected || cost == _linkCost) return;
        _linkCost = cost;
        __costChanged();
    }
    __notify();
}

bool RouterItemI::onPathCheckClose(const Handle<RouterPathI>& path)
{
    RecLock lock(this);
    if (path != _mainPath) return true;
    return getCurTicks() - static_cast<unsigned>(path->getDataActiveLastTicks()) > 60000u;
}

void RouterItemI::__costChanged()
{
    _changed = true;
    _costChanged = true;
}

void RouterItemI::onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket& packet)
{
    Handle<RouterItemOwner> owner = _routerClient;
    if (!owner) return;
    const bool channelForm = packet._channel != 0;
    bool unknownChannel = false;
    {
        RecLock lock(this);
        if (_clientId == 0) return;
        _lastRecvTicks = getCurTicks();
        if (!channelForm) {
            packet._dst._flags |= RouterAddr::Flag_Router | RouterAddr::Flag_Client;
            packet._dst._router = _routerId;
            packet._dst._client = _clientId;
            if (!(packet._src._flags & RouterAddr::Flag_Router)) {
                // The sender sits on the same router.
                packet._src._flags |= RouterAddr::Flag_Router;
                packet._src._router = _routerId;
            }
            const int level = packet._level & 3;
            if (_levelOverflow.setOverflow(level, packet._src._overflow)) {
                __noteOverflow();
                _levelCost[level] = _levelOverflow.getOverflowCost(level);
                __costChanged();
            }
        } else {
            auto it = _channels.find(static_cast<unsigned>(packet._channel));
            if (it == _channels.end()) {
                COMMON_LOG_AT(1, "Common",
                              "content:received unknown channel packet: channel " +
                                  decimal(static_cast<unsigned>(packet._channel)) + ", router " + decimal(_routerId));
                __reportChannelUnreach(static_cast<unsigned>(packet._channel));
                unknownChannel = true;
            }
        }
        if (channelForm && !unknownChannel) {
            ArcChannelRouter& ch = _channels[static_cast<unsigned>(packet._channel)];
            ch.lastTicks = getCurTicks();
            const ArcChannelTuple& t = ch.tuple;
            packet._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
            packet._dst._router = t.fromRouterId;
            packet._dst._client = t.fromClientId;
            packet._dst._port = t.fromPort;
            packet._src._flags = RouterAddr::Flag_Router | (t.toClientId != 0 ? RouterAddr::Flag_Client : 0);
            packet._src._router = t.toRouterId;
            packet._src._client = t.toClientId;
            packet._src._port = t.toPort;
            packet._did = t.did;
            packet._level = t.level;
        }
    }
    __notify();
    if (unknownChannel) return;
    {
        const bool origin = !channelForm && (packet._src._flags & RouterAddr::Flag_Origin);
        Handle<RouterRemote> remote = owner->getRemoteItem(origin ? packet._src._originRouter : packet._src._router,
                                                           origin ? packet._src._originClient : packet._src._client);
        if (remote) remote->recvData(this, packet);
    }
    if (!channelForm && packet._dst._port == 0) {
        if (packet._packetType != Packet_Control) return;
        unsigned char code = 0;
        packet._body.getByte(0, code);
        if (code == RouterControl_ChannelUnreachable || code == RouterControl_CostReport) {
            Stream body = packet._body;
            body.cutHead(1);
            if (code == RouterControl_ChannelUnreachable)
                recvChannelUnreach(body);
            else
                recvReportCost(body);
        } else if (code == RouterControl_EchoRequest) {
            sendEchoReply(packet);
        }
        return;
    }
    if (Handle<PortReceiver> r = owner->findPortReceiver(packet._dst._port)) r->onPortRecvData(packet);
}

void RouterItemI::__sendEchoRequest()
{
    RouterPacket p;
    p._packetType = Packet_Control;
    p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = _routerId;
    p._src._client = _clientId;
    p._dst._flags = RouterAddr::Flag_Router;
    p._dst._router = _routerId;
    const unsigned char code = RouterControl_EchoRequest;
    p._body.putTail(&code, 1);
    __sendData(p);
}

void RouterItemI::sendEchoReply(RouterPacket& request)
{
    RouterPacket p;
    p._packetType = Packet_Control;
    p._level = request._level;
    p._src = request._dst;
    p._dst = request._src;
    const unsigned char code = RouterControl_EchoReply;
    p._body.putTail(&code, 1);
    sendData(p);
}

bool RouterItemI::sendData(RouterPacket& packet)
{
    bool ok;
    {
        RecLock lock(this);
        ok = __sendData(packet);
    }
    __notify();
    return ok;
}

bool RouterItemI::__sendOnMain(RouterPacket& packet)
{
    const int srcFlags = packet._src._flags, dstFlags = packet._dst._flags;
    if (packet._channel == 0) {
        if (packet._src._router != _routerId || packet._src._client != _clientId) {
            // Relayed for another address: the router learns the origin.
            packet._src._flags |= RouterAddr::Flag_Origin;
            packet._src._originRouter = packet._src._router;
            packet._src._originClient = packet._src._client;
            packet._src._router = _routerId;
            packet._src._client = _clientId;
        }
        packet._src._overflow = 0;
        packet._dst._overflow = _levelOverflow.getCurOverflow(packet._level & 3);
        // The router knows the sender by the link.
        packet._src._flags &= ~(RouterAddr::Flag_Router | RouterAddr::Flag_Client);
        if (packet._dst._router == _routerId) packet._dst._flags &= ~RouterAddr::Flag_Router;
    }
    if (_mainPath && _mainPath->pathSendPkt(packet)) return true;
    packet._src._flags = srcFlags | RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    packet._dst._flags = dstFlags | RouterAddr::Flag_Router;
    return false;
}

bool RouterItemI::__sendData(RouterPacket& packet)
{
    __checkConnect();
    if (_state.load() != ItemState_Connected) return false;
    if (_itemId <= -60000 && !_secondPathActive) {
        _secondPathActive = true;
        _secondPathStarted = true;
    }
    const unsigned now = getCurTicks();
    ArcChannelRouter* chosen = nullptr;
    if (packet._packetType == Packet_Normal && packet._channel == 0 && !_channelIndex.empty()) {
        auto idx = _channelIndex.find(ArcChannelTuple::of(packet));
        if (idx != _channelIndex.end()) {
            const bool origin = packet._dst._flags & RouterAddr::Flag_Origin;
            for (unsigned number : idx->second) {
                ArcChannelRouter& ch = _channels[number];
                if (origin && (ch.refToRouterId != packet._dst._router || ch.refToClientId != packet._dst._client))
                    continue;
                // An idle channel may be gone at the router: the full form still arrives.
                if (now - ch.lastTicks >= static_cast<unsigned>(ch.idleTimeout)) continue;
                packet._channel = static_cast<int>(number);
                chosen = &ch;
                break;
            }
        }
    }
    if (packet._channel == 0) return __sendOnMain(packet);
    const bool picked = chosen != nullptr;
    if (!chosen) {
        auto it = _channels.find(static_cast<unsigned>(packet._channel));
        if (it != _channels.end() && now - it->second.lastTicks < static_cast<unsigned>(it->second.idleTimeout) &&
            it->second.tuple.equ(packet))
            chosen = &it->second;
    }
    if (!chosen) return false;
    chosen->lastTicks = now;
    if (__sendOnMain(packet)) return true;
    if (picked) packet._channel = 0;
    return false;
}

void RouterItemI::setDataActive()
{
    Handle<RouterItemOwner> o = _routerClient;
    const int k = o ? o->trafficRateKbps() : 0;
    int interval = 1000;
    if (k >= 1) interval = std::clamp(200000 / k, 1000, 4000);
    Handle<RouterPathI> main = mainPath();
    if (main) main->setDataActive(interval);
}

void RouterItemI::__updateLocal(RemotePath* path, bool adding)
{
    RouterRemote* r = path->_remote;
    if (!r || r->remoteRouterId() != _routerId) return;
    if (!adding)
        r->setLocal(false);
    else if (_clientId != 0)
        r->setLocal(r->remoteClientId() == _clientId);
}

void RouterItemI::addRemotePath(RemotePath* path)
{
    RecLock lock(this);
    if (!path) return;
    if (path->_link.prev) assertPrint("(remotePath)->_link.prev == 0", __FILE__, __LINE__);
    if (path->_link.next) assertPrint("(remotePath)->_link.next == 0", __FILE__, __LINE__);
    path->_link.prev = _linkRemotePaths.tail;
    path->_link.next = nullptr;
    if (_linkRemotePaths.tail)
        _linkRemotePaths.tail->_link.next = path;
    else
        _linkRemotePaths.head = path;
    _linkRemotePaths.tail = path;
    ++_linkRemotePaths.node_num;
    __updateLocal(path, true);
}

void RouterItemI::removeRemotePath(RemotePath* path)
{
    RecLock lock(this);
    if (!path) return;
    auto& l = _linkRemotePaths;
    if (path->_link.prev) {
        if (path->_link.prev->_link.next != path)
            assertPrint("(remotePath)->_link.prev->_link.next == remotePath", __FILE__, __LINE__);
        path->_link.prev->_link.next = path->_link.next;
    } else {
        if (l.head != path) {
            assertPrint("(_linkRemotePaths).head == (remotePath)", __FILE__, __LINE__);
            return; // not on this list
        }
        l.head = path->_link.next;
    }
    if (path->_link.next) {
        if (path->_link.next->_link.prev != path)
            assertPrint("(remotePath)->_link.next->_link.prev == remotePath", __FILE__, __LINE__);
        path->_link.next->_link.prev = path->_link.prev;
    } else {
        if (l.tail != path) assertPrint("(_linkRemotePaths).tail == (remotePath)", __FILE__, __LINE__);
        l.tail = path->_link.prev;
    }
    path->_link.prev = path->_link.next = nullptr;
    if (l.node_num <= 0) assertPrint("(_linkRemotePaths).node_num > 0", __FILE__, __LINE__);
    --l.node_num;
    if (!(l.node_num > 0 || (l.head == nullptr && l.tail == nullptr)))
        assertPrint("(_linkRemotePaths).node_num>0||((_linkRemotePaths).head==0&&(_linkRemotePaths).tail==0)", __FILE__,
                    __LINE__);
    if (!(l.node_num > 1 || l.head == l.tail))
        assertPrint("(_linkRemotePaths).node_num>1||((_linkRemotePaths).head==(_linkRemotePaths).tail)", __FILE__,
                    __LINE__);
    __updateLocal(path, false);
}

void RouterItemI::bindChannel(const Handle<RouterRemote>& remote, const ArcChannelTuple& tuple, int refToRouterId,
                              int refToClientId, const Handle<BindChannel_Result>& result)
{
    unsigned reused = 0;
    {
        RecLock lock(this);
        if (_state.load() != ItemState_Connected) {
            if (result) _notConnected.push_back(result);
        } else {
            const unsigned now = getCurTicks();
            auto idx = _channelIndex.find(tuple);
            if (idx != _channelIndex.end())
                for (unsigned number : idx->second) {
                    const ArcChannelRouter& ch = _channels[number];
                    if (ch.refToRouterId == refToRouterId && ch.refToClientId == refToClientId &&
                        now - ch.lastTicks < static_cast<unsigned>(ch.idleTimeout - 2000)) {
                        reused = number;
                        break;
                    }
                }
            if (!reused && _agent)
                _agent.clientChannelBind_begin(new BindAsync(this, remote, tuple, result, refToRouterId, refToClientId),
                                               tuple.did, tuple.level, tuple.fromRouterId, tuple.fromClientId,
                                               tuple.fromPort, tuple.toRouterId, tuple.toClientId, tuple.toPort,
                                               refToRouterId, refToClientId);
        }
    }
    __notify();
    if (!reused) return;
    Handle<RouterItemOwner> o = _routerClient;
    if (Handle<RouterRemote> r = o ? o->findRemoteItem(tuple.toRouterId, tuple.toClientId) : Handle<RouterRemote>())
        r->onBindChannelResult(this, reused);
    if (result) result->onBindChannel_Result(true, String(), static_cast<int>(reused));
}

void RouterItemI::onBindChannelResult(const ArcChannelTuple& tuple, unsigned channel, int idleTimeout,
                                      int refToRouterId, int refToClientId, const Handle<BindChannel_Result>& result)
{
    if (channel == 0) return;
    {
        RecLock lock(this);
        auto old = _channels.find(channel);
        if (old != _channels.end()) {
            auto idx = _channelIndex.find(old->second.tuple);
            if (idx != _channelIndex.end()) {
                idx->second.erase(channel);
                if (idx->second.empty()) _channelIndex.erase(idx);
            }
        }
        ArcChannelRouter& ch = _channels[channel];
        ch.tuple = tuple;
        ch.lastTicks = getCurTicks();
        ch.idleTimeout = idleTimeout;
        ch.refToRouterId = refToRouterId;
        ch.refToClientId = refToClientId;
        ch.result = result;
        _channelIndex[tuple].insert(channel);
        COMMON_LOG_AT(3, "network",
                      "content:onBindChannelResult level " + decimal(tuple.level) + " did " + decimal(tuple.did) +
                          " local " + decimal(tuple.fromRouterId) + "." + decimal(tuple.fromClientId) + ":" +
                          decimal(tuple.fromPort) + " remote " + decimal(tuple.toRouterId) + "." +
                          decimal(tuple.toClientId) + ":" + decimal(tuple.toPort) + " channel " + decimal(channel) +
                          " idleTimeout " + decimal(idleTimeout));
    }
}

bool RouterItemI::allocClientHost(int& clientId, int& timeout, unsigned& cost)
{
    RecLock lock(this);
    if (_clientId == 0) return false;
    const unsigned age = getCurTicks() - _lastRecvTicks;
    const bool usable =
        _lastRecvTicks != 0 && ((age < 6000 && _itemId > 0) || _state.load() == ItemState_Connected);
    if (!usable) {
        __sendEchoRequest();
        return false;
    }
    if (_mainPath) {
        PathQuality q;
        _mainPath->getPathQuality(q);
        cost = static_cast<unsigned>(q._delay);
    } else {
        cost = 16000;
    }
    clientId = _clientId;
    timeout = 6000;
    if (age >= 6000) __sendEchoRequest();
    return true;
}

bool RouterItemI::checkClientHost(int clientId, int& timeout)
{
    RecLock lock(this);
    if (clientId != _clientId) return false;
    const int state = _state.load();
    if (_lastRecvTicks == 0 || getCurTicks() - _lastRecvTicks >= 6000 ||
        (_itemId < 1 && state != ItemState_Connected)) {
        __sendEchoRequest();
        if (state != ItemState_Connected && (state < ItemState_PathReady || _itemId < 1)) return false;
        timeout = 200;
        return true;
    }
    timeout = 6000;
    return true;
}


bool RouterItemI::channelBind(const Handle<ServerCall>&, int did, int level, int fromRouterId, int fromClientId,
                              int fromPort, int toRouterId, int toClientId, int toPort, int channelNum,
                              int idleTimeout)
{
    if (channelNum == 0) return false;
    // The router's "to" end is this client: the tuple runs the other way.
    ArcChannelTuple t{did, level, toRouterId, toClientId, toPort, fromRouterId, fromClientId, fromPort};
    onBindChannelResult(t, static_cast<unsigned>(channelNum), idleTimeout, toRouterId, toClientId,
                        Handle<BindChannel_Result>());
    return true;
}

void RouterItemI::getPathQualitys_begin(int toRouterId, int toClientId, int level,
                                        const Handle<GetPathQualitys_Result>& result)
{
    bool connected, self = false;
    Handle<RouterPathI> link;
    {
        RecLock lock(this);
        __checkConnect();
        connected = _state.load() == ItemState_Connected;
        link = _mainPath;
        if (connected) {
            self = toClientId == 0 && toRouterId == _routerId;
            if (!self && _agent)
                _agent.clientPathQualitys_begin(new QualitysAsync(result, link), toRouterId, toClientId, level);
        }
    }
    __notify();
    if (!result) return;
    if (!connected) {
        result->onGetPathQualitys_Result(false, "not-connect", PathQualityVec());
    } else if (self) {
        PathQuality q;
        q._pathName = "SRC>DST";
        if (link) link->getPathQuality(q);
        result->onGetPathQualitys_Result(true, String(), PathQualityVec{q});
    }
}

void RouterItemI::__dropChannel(ChannelMap::iterator it)
{
    const ArcChannelRouter& ch = it->second;
    _closedChannels.push_back(ClosedChannel{it->first, ch.tuple.toRouterId, ch.tuple.toClientId, ch.result});
    auto idx = _channelIndex.find(ch.tuple);
    if (idx != _channelIndex.end()) {
        idx->second.erase(it->first);
        if (idx->second.empty()) _channelIndex.erase(idx);
    }
    _channels.erase(it);
}

void RouterItemI::__expireChannels(bool all)
{
    const unsigned now = getCurTicks();
    for (auto it = _channels.begin(); it != _channels.end();) {
        auto next = std::next(it);
        if (all || now - it->second.lastTicks >= static_cast<unsigned>(it->second.idleTimeout) + 2000u)
            __dropChannel(it);
        it = next;
    }
}

void RouterItemI::__reportChannelUnreach(unsigned channel)
{
    RouterPacket p;
    p._packetType = Packet_Control;
    p._body = channelUnreachPayload(channel);
    __sendData(p);
}

void RouterItemI::recvChannelUnreach(const Stream& body)
{
    std::vector<unsigned> numbers;
    if (!readChannelUnreach(body, numbers)) return;
    {
        RecLock lock(this);
        for (unsigned n : numbers) {
            auto it = _channels.find(n);
            if (it == _channels.end()) continue;
            COMMON_LOG_AT(3, "network", "content:channel unreachable:" + decimal(n));
            __dropChannel(it);
        }
    }
    __notify();
}

void RouterItemI::recvReportCost(const Stream& body)
{
    LevelOverflow overflow;
    LevelCostMap routers;
    ClientClientCostMap clients;
    if (!readCostReport(body, overflow, routers, clients)) return;
    std::vector<std::pair<Handle<RouterRemote>, LevelCost>> paired;
    {
        RecLock lock(this);
        if (_levelOverflow.setOverflow(overflow)) {
            __noteOverflow();
            _levelOverflow.getOverflowCost(_levelCost);
            __costChanged();
        }
        if (!routers.empty()) {
            std::set<RouterRemote*> seen;
            for (RemotePath* p = _linkRemotePaths.head; p; p = p->_link.next) {
                auto it = routers.find(p->_routerId);
                if (it == routers.end() || !p->_remote || !seen.insert(p->_remote).second) continue;
                paired.emplace_back(Handle<RouterRemote>(p->_remote), it->second);
            }
        }
    }
    __notify();
    for (auto& [remote, cost] : paired) remote->onRouterCostChanged(this, cost);
    Handle<RouterItemOwner> o = _routerClient;
    if (!o) return;
    for (auto& [key, cost] : clients) {
        const bool second = key._secondRouterId != 0;
        Handle<RouterRemote> r = o->findRemoteItem(second ? key._secondRouterId : key._firstRouterId,
                                                   second ? key._secondClientId : key._firstClientId);
        if (r) r->updateCost(this, key._firstRouterId, key._firstClientId, ArrayCost(cost));
    }
}

void RouterItemI::__notify()
{
    Handle<RouterItemOwner> o;
    bool refile, costs, second;
    std::vector<Handle<RouterRemote>> costRemotes, toConnect;
    std::vector<ClosedChannel> closed;
    std::vector<Handle<BindChannel_Result>> notConnected;
    {
        RecLock lock(this);
        refile = _changed;
        costs = _costChanged;
        second = _secondPathStarted;
        _changed = _costChanged = _secondPathStarted = false;
        if (costs) {
            std::set<RouterRemote*> seen;
            for (RemotePath* p = _linkRemotePaths.head; p; p = p->_link.next)
                if (p->_remote && seen.insert(p->_remote).second) costRemotes.emplace_back(p->_remote);
        }
        closed.swap(_closedChannels);
        toConnect.swap(_remotesToConnect);
        notConnected.swap(_notConnected);
        o = _routerClient;
    }
    for (auto& r : notConnected) r->onBindChannel_Result(false, "router-not-connected", 0);
    for (auto& c : closed) {
        if (c.result) c.result->onChannelClosed();
        if (Handle<RouterRemote> r = o ? o->findRemoteItem(c.toRouterId, c.toClientId) : Handle<RouterRemote>())
            r->removeChannel(c.number);
    }
    if (second && o) o->onSecondPathActive();
    if (refile && o) o->updateRouterItem(this);
    for (auto& r : costRemotes) r->onPathCostChanged(this);
    for (auto& r : toConnect) connectRemote(r);
}

String RouterItemI::getRouterId() { return decimal(_routerId) + (_itemId <= -60000 ? "b" : ""); }

String RouterItemI::getArcAddr() { return decimal(_routerId) + "." + decimal(_clientId); }

String RouterItemI::getRouterHost()
{
    RecLock lock(this);
    for (auto& p : _clientPaths)
        if (p) return p->endpoint().host;
    return String();
}

int RouterItemI::linkCost()
{
    RecLock lock(this);
    return _linkCost;
}

int RouterItemI::allTimeCost()
{
    RecLock lock(this);
    return _allTimeCost;
}

ArrayCost RouterItemI::levelCost()
{
    RecLock lock(this);
    return _levelCost;
}

int RouterItemI::curOverflowCost(int level)
{
    level &= 3;
    // Most routers report no overflow: the choice of every packet reads this without the lock.
    if (!(_overflowLevels.load(std::memory_order_acquire) & (1u << level))) return 0;
    RecLock lock(this);
    const int cost = _levelOverflow.getCurOverflowCost(level);
    __noteOverflow();
    return cost;
}

void RouterItemI::__noteOverflow()
{
    unsigned mask = 0;
    for (int l = 0; l < kRouterLevels; ++l)
        if (_levelOverflow._cur[l] != 0 || _levelOverflow._peak[l] != 0) mask |= 1u << l;
    if (_overflowLevels.exchange(mask, std::memory_order_acq_rel) != mask) {
        s_overflowEpochTicks.store(getCurTicks(), std::memory_order_release);
        s_overflowEpoch.fetch_add(1, std::memory_order_acq_rel);
    }
}

std::atomic<unsigned> RouterItemI::s_overflowEpoch{0};
std::atomic<unsigned> RouterItemI::s_overflowEpochTicks{0};

bool RouterItemI::noBuEndpoint()
{
    RecLock lock(this);
    return _noBuEndpoint;
}

size_t RouterItemI::channelCount()
{
    RecLock lock(this);
    return _channels.size();
}

bool RouterItemI::hasChannel(unsigned channel)
{
    RecLock lock(this);
    return _channels.count(channel) != 0;
}

Handle<RouterPathI> RouterItemI::mainPath()
{
    RecLock lock(this);
    return _mainPath;
}

void RouterItemI::getLinkQuality(PathQuality& quality)
{
    if (Handle<RouterPathI> link = mainPath()) link->getPathQuality(quality);
}

String RouterItemI::endpointText()
{
    RecLock lock(this);
    return _endpoints;
}

String RouterItemI::getMainEnpoint(String& realLocalHost)
{
    RecLock lock(this);
    if (!_mainClientPath) return String();
    realLocalHost = _mainClientPath->realLocalHost();
    return encodeEndpoint(_mainClientPath->endpoint(), String());
}

RouterClientAgent RouterItemI::getRouterAgent()
{
    {
        RecLock lock(this);
        if (_agent) return _agent;
    }
    return __endpointAgent();
}

RouterClientAgent RouterItemI::newRouterAgent(int rqstTimeoutSeconds)
{
    Handle<Connection> conn;
    {
        RecLock lock(this);
        if (_agent) conn = _agent.__agent()->getConnection();
    }
    Handle<ObjectAgent> a = conn ? conn->createAgent("Router", true) : __endpointAgent().__agent();
    if (!a) return RouterClientAgent();
    a->setRqstTimeout(rqstTimeoutSeconds);
    return RouterClientAgent(a);
}

RouterClientAgent RouterItemI::__endpointAgent()
{
    Handle<ClientPathI> from;
    Handle<RouterItemOwner> o;
    {
        RecLock lock(this);
        if (_lastGoodSlot >= 0 && _clientPaths[_lastGoodSlot]) from = _clientPaths[_lastGoodSlot];
        for (int s = 2; s >= 0 && !from; --s) from = _clientPaths[s];
        o = _routerClient;
    }
    Handle<Application> app = o ? o->itemApplication() : Handle<Application>();
    if (!from || !app) return RouterClientAgent();
    Handle<ObjectAgent> a = app->createAgent("Router:" + encodeEndpoint(from->endpoint(), String()), false);
    if (!a) return RouterClientAgent();
    a->setConnCache(false);
    if (Handle<AgentListener> l = o->itemAgentListener()) a->setAgentListener(l);
    return RouterClientAgent(a);
}

Handle<ClientPathI> RouterItemI::slot(int i)
{
    RecLock lock(this);
    return i >= 0 && i < 3 ? _clientPaths[i] : Handle<ClientPathI>();
}

} // namespace Common
