#include "Router/RouterItemI.h"

#include <openssl/rand.h>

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

} // namespace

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
      _stateTicks(getCurTicks()), _firstSlot(((firstSlot % 3) + 3) % 3)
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

void RouterItemI::itemUpdate(const String& endpoints)
{
    {
        RecLock lock(this);
        std::vector<Endpoint> eps;
        if (endpoints != _endpoints && decodeEndpointVec(endpoints, eps)) {
            _endpoints = endpoints;
            __clearConnect();
            for (auto& p : _clientPaths) p = 0;
            _noBuEndpoint = true;
            for (const Endpoint& ep : eps) {
                if (ep.options.count("bu")) _noBuEndpoint = false;
                int s = routerItemSlot(ep.protocol);
                if (s >= 0) _clientPaths[s] = new ClientPathI(this, ep, String(), String());
            }
        }
        __checkConnect();
    }
    __notify();
}

void RouterItemI::connectLocal()
{
    {
        RecLock lock(this);
        __checkConnect();
    }
    __notify();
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
        if (i < 0 || path == _mainClientPath || !path->path()) return;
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
    {
        RecLock lock(this);
        int s = __slotOf(path);
        if (s < 0) return;
        __closedSlot(s, true);
    }
    __notify();
}

void RouterItemI::onPathClosed(const Handle<RouterPathI>& link)
{
    {
        RecLock lock(this);
        if (!link || _state.load() == ItemState_Disconnected) return;
        for (int s = 0; s < 3; ++s)
            if (_clientPaths[s] && _clientPaths[s]->path() == link) {
                __closedSlot(s, false);
                break;
            }
    }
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

void RouterItemI::__setState(int state)
{
    _state = state;
    _changed = true;
    __onConnectStateChanged();
}

void RouterItemI::__onConnectStateChanged()
{
    const int state = _state.load();
    if (state == ItemState_Disconnected) {
        _linkCost = 32000;
        return;
    }
    if (state != ItemState_Connected && _linkCost != 16000) _linkCost = 16000;
    if (state == ItemState_PathReady) {
        _state = ItemState_Registering;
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
            _changed = true;
        }
        if (_state.load() == ItemState_Registering) {
            __setState(ItemState_Connected);
            if (_mainPath) _linkCost = _mainPath->getPathCost();
        }
    }
    __notify();
}

void RouterItemI::__clearConnect()
{
    if (_state.load() == ItemState_Disconnected) return;
    _state = ItemState_Disconnected;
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
    {
        RecLock lock(this);
        if (_state.load() != ItemState_Disconnected || getCurTicks() - _stateTicks <= 60000u) return;
        _stateTicks = getCurTicks();
        owner = _routerClient;
    }
    if (owner) owner->closeRouterItem(this);
}

void RouterItemI::close()
{
    {
        RecLock lock(this);
        __clearConnect();
        for (auto& p : _clientPaths) p = 0;
    }
    __notify();
}

void RouterItemI::onPathCostChanged(const Handle<RouterPathI>& path, int cost)
{
    {
        RecLock lock(this);
        if (!path || path != _mainPath || _state.load() != ItemState_Connected || cost == _linkCost) return;
        _linkCost = cost;
        _changed = true;
    }
    __notify();
}

bool RouterItemI::onPathCheckClose(const Handle<RouterPathI>& path)
{
    RecLock lock(this);
    return path != _mainPath;
}

void RouterItemI::onPathRecvPkt(const Handle<RouterPathI>& path, RouterPacket&)
{
    RecLock lock(this);
    if (path && path == _mainPath && _clientId != 0) _lastRecvTicks = getCurTicks();
}

void RouterItemI::__sendEchoRequest()
{
    if (!_mainPath) return;
    RouterPacket p;
    p._packetType = Packet_Control;
    p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = _routerId;
    p._src._client = _clientId;
    p._dst._flags = RouterAddr::Flag_Router;
    p._dst._router = _routerId;
    const unsigned char code = RouterControl_EchoRequest;
    p._body.putTail(&code, 1);
    _mainPath->pathSendPkt(p);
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

bool RouterItemI::channelBind(const Handle<ServerCall>&, int, int, int, int, int, int, int, int, int, int)
{
    return false;
}

void RouterItemI::__notify()
{
    Handle<RouterItemOwner> o;
    {
        RecLock lock(this);
        if (!_changed) return;
        _changed = false;
        o = _routerClient;
    }
    if (o) o->onItemChanged(this);
}

String RouterItemI::getRouterId() { return decimal(_routerId) + (_itemId <= -60000 ? "b" : ""); }

String RouterItemI::getArcAddr() { return decimal(_routerId) + "." + decimal(_clientId); }

int RouterItemI::linkCost()
{
    RecLock lock(this);
    return _linkCost;
}

String RouterItemI::getMainEnpoint(String& realLocalHost)
{
    RecLock lock(this);
    if (!_mainClientPath) return String();
    realLocalHost = _mainClientPath->realLocalHost();
    return encodeEndpoint(_mainClientPath->endpoint(), String());
}

Handle<ClientPathI> RouterItemI::slot(int i)
{
    RecLock lock(this);
    return i >= 0 && i < 3 ? _clientPaths[i] : Handle<ClientPathI>();
}

} // namespace Common
