// The router client as a network driver: protocol dispatch, the remote item table, overlay
// ports, sending and delivery for the arc driver, router proxy connections and path properties.
#include <cstdio>
#include <cstring>

#include "Common/Checksum.h"
#include "Common/Constants.h"
#include "Common/EndpointText.h"
#include "Router/ClientPathI.h"
#include "Router/RouterClientI.h"
#include "Router/RouterJson.h"

namespace Common {

namespace {

const char kNetModule[] = "RouterClient";
constexpr int kLowestPort = 10000;
constexpr size_t kMaxPorts = 54535;

bool isArc(const String& protocol) { return protocol == "arc" || protocol == "varc"; }

long long remoteKey(int routerId, int clientId)
{
    return (static_cast<long long>(routerId) << 32) + static_cast<unsigned>(clientId);
}

} // namespace

Handle<NetSender> RouterClientI::listen(const String& protocol, const String& host, int port,
                                        const Handle<NetReceiver>& receiver, bool reuse)
{
    Handle<NetDriver> driver = getNetDriver();
    if (!driver) return Handle<NetSender>();
    if (isArc(protocol)) return NetArcDriverI::listen("arc", host, port, receiver, reuse);
    return driver->listen(protocol, host, port, receiver, reuse);
}

Handle<NetSender> RouterClientI::connect(const String& protocol, const String& localHost, int localPort,
                                         const String& remoteHost, int remotePort,
                                         const Handle<NetReceiver>& receiver, bool reuse)
{
    Handle<NetDriver> driver = getNetDriver();
    if (!driver) return Handle<NetSender>();
    if (!isArc(protocol)) return driver->connect(protocol, localHost, localPort, remoteHost, remotePort, receiver, reuse);
    Handle<NetSender> sender =
        NetArcDriverI::connect("arc", localHost, localPort, remoteHost, remotePort, receiver, reuse);
    if (sender) sender->setParams(connectParams());
    return sender;
}

std::map<String, String> RouterClientI::connectParams()
{
    RecLock l(_paramMutex);
    return _connectParams;
}

// ------------------------------------------------------------------ remote items

Handle<RemoteItemI> RouterClientI::remoteItem(int routerId, int clientId, bool make)
{
    RecLock l(_remoteMutex);
    const long long key = remoteKey(routerId, clientId);
    auto it = _remoteItems.find(key);
    if (it != _remoteItems.end()) return it->second;
    if (!make) return Handle<RemoteItemI>();
    Handle<RemoteItemI> remote = new RemoteItemI(this, routerId, clientId, _pathSelectAlgo);
    _remoteItems[key] = remote;
    _linkRemoteItems.push_back({remote, getCurTicks()});
    return remote;
}

Handle<RouterRemote> RouterClientI::getRemoteItem(int routerId, int clientId)
{
    return remoteItem(routerId, clientId, true);
}

Handle<RouterRemote> RouterClientI::findRemoteItem(int routerId, int clientId)
{
    return remoteItem(routerId, clientId, false);
}

void RouterClientI::removeRemoteItem(const Handle<RouterRemote>& remote)
{
    if (!remote) return;
    RecLock l(_remoteMutex);
    auto it = _remoteItems.find(remoteKey(remote->remoteRouterId(), remote->remoteClientId()));
    if (it == _remoteItems.end() || static_cast<RouterRemote*>(it->second.get()) != remote.get()) return;
    for (auto s = _linkRemoteItems.begin(); s != _linkRemoteItems.end(); ++s)
        if (s->item.get() == it->second.get()) {
            _linkRemoteItems.erase(s);
            break;
        }
    _remoteItems.erase(it);
}

size_t RouterClientI::remoteItemCount()
{
    RecLock l(_remoteMutex);
    return _remoteItems.size();
}

// ------------------------------------------------------------------ client hosts

bool RouterClientI::allocClientHost(int& router, int& client, int& interval)
{
    if (_offline) return false;
    const std::vector<Handle<RouterItemI>> items = getRouterItems(0);
    Handle<RouterItemI> best;
    int bestClient = 0, bestInterval = 0, answered = 0;
    unsigned bestDelay = 0;
    for (const Handle<RouterItemI>& item : items) {
        int c = 0, t = 0;
        unsigned delay = 16000;
        if (!item->allocClientHost(c, t, delay)) continue;
        ++answered;
        if (!best || delay < bestDelay) {
            best = item;
            bestClient = c;
            bestInterval = t;
            bestDelay = delay;
        }
    }
    if (!best) return false;
    RecLock l(_loadMutex);
    // A lone slow router among silent ones may be the only one up yet: wait one call for a better.
    if (answered == 1 && bestDelay > 39 && best->routerIdValue() != _lastAllocRouterId &&
        answered < static_cast<int>(items.size()) && _allocDeferTicks == 0) {
        _allocDeferTicks = getCurTicks() | 1u;
        return false;
    }
    router = best->routerIdValue();
    client = bestClient;
    interval = bestInterval;
    _lastAllocRouterId = router;
    _allocDeferTicks = 0;
    UTIL_LOG_IFO(kNetModule, "allocClientHost allocated " + String(router) + "." + String(client));
    return true;
}

bool RouterClientI::checkClientHost(int router, int client, int& interval)
{
    Handle<RouterItemI> item = findRouterItem(router, client);
    return item && item->checkClientHost(client, interval);
}

void RouterClientI::onGetRouterIds(std::vector<int>& ids) { ids.push_back(0); }

// ------------------------------------------------------------------ overlay ports

void RouterClientI::onStartListen(const String& protocol, const std::vector<int>&, int port,
                                  const Handle<NetArcListenResult>& result, const String&)
{
    long long serial = 0;
    {
        RecLock l(_portMutex);
        if (port == 0) {
            if (_listenPorts.size() >= kMaxPorts) {
                TmpUnlock u(_portMutex);
                UTIL_LOG_ERR(kNetModule, "rccode:4006B21\tcontent:no-free-port");
                if (result) result->onListenResult(false, nullptr, 0, "no-free-port");
                return;
            }
            do {
                int next = (_lastPort + 1) % 65536;
                if (next < kLowestPort + 1) next = kLowestPort;
                _lastPort = next;
            } while (_listenPorts.count(_lastPort));
            port = _lastPort;
        } else if (_listenPorts.count(port)) {
            TmpUnlock u(_portMutex);
            UTIL_LOG_WRN(kNetModule, "rccode:4005B21\tcontent:port-inuse:" + String(port));
            if (result) result->onListenResult(false, nullptr, 0, "port-inuse");
            return;
        }
        serial = ++_listenSerial;
        _listenPorts[port] = new ListenPort(this, protocol == "varc", port, serial);
    }
    listenWaitClient(result, port, serial);
}

void RouterClientI::onStopListen(const ArcAddr& local, long long listenId)
{
    RecLock l(_portMutex);
    auto it = _listenPorts.find(local._port);
    if (it != _listenPorts.end() && it->second->_serial == listenId) _listenPorts.erase(it);
}

Handle<PortReceiver> RouterClientI::findPortReceiver(int port)
{
    RecLock l(_portMutex);
    auto it = _listenPorts.find(port);
    return it == _listenPorts.end() ? Handle<PortReceiver>() : it->second->_receiver;
}

int RouterClientI::lastPort()
{
    RecLock l(_portMutex);
    return _lastPort;
}

void RouterClientI::setLastPort(int port)
{
    RecLock l(_portMutex);
    _lastPort = port;
}

size_t RouterClientI::listenPortCount()
{
    RecLock l(_portMutex);
    return _listenPorts.size();
}

// ------------------------------------------------------------------ connections and sending

void RouterClientI::__onStartConn(const Handle<NetArcConnI>& conn)
{
    const ArcAddr r = conn->remote();
    if (r._client != 0 && r._port != 2) remoteItem(r._router, r._client, true)->addConnection(1);
}

void RouterClientI::__onStopConn(const Handle<NetArcConnI>& conn)
{
    const ArcAddr r = conn->remote();
    if (r._client == 0 || r._port == 2) return;
    if (Handle<RemoteItemI> remote = remoteItem(r._router, r._client, false)) remote->addConnection(-1);
}

namespace {

RouterPacket overlayPacket(const ArcAddr& local, const ArcAddr& remote, int did, int level, const Stream& data)
{
    RouterPacket p;
    p._pathKind = PathKind_Overlay;
    p._packetType = Packet_Normal;
    p._did = did;
    p._level = level;
    p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = local._router;
    p._src._client = local._client;
    p._src._port = local._port;
    p._dst._port = remote._port;
    p._body = data;
    return p;
}

} // namespace

int RouterClientI::onSendTo(const ArcAddr& local, const ArcAddr& remote, int did, int level, const Stream& data)
{
    RouterPacket p = overlayPacket(local, remote, did, level, data);
    return remoteItem(remote._router, remote._client, true)->sendData(p) ? data.size() : -1;
}

int RouterClientI::onSendTo(const ArcAddr& local, const ArcAddr& remote, int did, int level, unsigned channel,
                            const Stream& data)
{
    RouterPacket p = overlayPacket(local, remote, did, level, data);
    p._channel = static_cast<int>(channel);
    p._dst._flags = remote._client != 0 ? RouterAddr::Flag_Router | RouterAddr::Flag_Client : RouterAddr::Flag_Router;
    p._dst._router = remote._router;
    p._dst._client = remote._client;
    return remoteItem(remote._router, remote._client, true)->sendData(p) ? data.size() : -1;
}

// Remote item statistics are not kept yet.
String RouterClientI::onGetStatistics(const ArcAddr&, const ArcAddr& remote, int level)
{
    Handle<RemoteItemI> item = remoteItem(remote._router, remote._client, true);
    return item ? item->getStatistics(level) : String();
}

String RouterClientI::onGetJsonStats(const ArcAddr& local, const ArcAddr& remote, int level)
{
    Handle<RemoteItemI> item = remoteItem(remote._router, remote._client, true);
    return item ? item->getJsonStats(local, remote, level) : String();
}

void RouterClientI::onBindChannel(const ArcAddr& local, const ArcAddr& remote, int did, int level,
                                  const Handle<BindChannel_Result>& result)
{
    Handle<RemoteItemI> item = remoteItem(remote._router, remote._client, false);
    if (!item) {
        if (result) result->onBindChannel_Result(false, "remote-not-existed", 0);
        return;
    }
    ArcChannelTuple t;
    t.did = did;
    t.level = level;
    t.fromRouterId = local._router;
    t.fromClientId = local._client;
    t.fromPort = local._port;
    t.toRouterId = remote._router;
    t.toClientId = remote._client;
    t.toPort = remote._port;
    item->bindChannel(t, result);
}

void RouterClientI::onPortRecvData(RouterPacket& packet)
{
    auto addrOf = [](const RouterAddr& a) {
        ArcAddr r;
        const bool origin = (a._flags & RouterAddr::Flag_Origin) != 0;
        r._router = origin ? a._originRouter : a._router;
        r._client = origin ? a._originClient : a._client;
        r._port = a._port;
        return r;
    };
    const ArcAddr local = addrOf(packet._dst), remote = addrOf(packet._src);
    int n = 0;
    const unsigned char* body = packet._body.size() > 0 ? packet._body.getData(n, 0) : nullptr;
    if (packet._packetType == Packet_Normal) {
        Handle<NetArcConnI> conn = getArcConn(local, remote);
        if (!conn) return;
        if (packet._channel != 0) {
            conn->recvData(packet._did, packet._level, static_cast<unsigned>(packet._channel), body, n);
            return;
        }
        int route[kRouterMaxHops + 2];
        int count = 0;
        route[count++] = packet._src._router;
        for (int i = 0; i < std::min(packet._hops._count, kRouterMaxHops); ++i) route[count++] = packet._hops._ids[i];
        route[count++] = packet._dst._router;
        conn->recvData(packet._did, packet._level, count, route, packet._host, packet._hostPort, body, n);
        return;
    }
    // Unreachable notices: a code byte, then the digest of the remote address and the shared text.
    if (!body || n < 33 || (body[0] != RouterControl_PortUnreachable && body[0] != RouterControl_HostUnreachable))
        return;
    const bool port = body[0] == RouterControl_PortUnreachable;
    const String info = getArcAddrInfo(remote);
    const String digest = md5(info + (port ? kRouterUnreachPortText : kRouterUnreachHostText));
    if (n - 1 != digest.size() || memcmp(body + 1, digest.c_str(), static_cast<size_t>(digest.size())) != 0) return;
    UTIL_LOG_DBG(kNetModule, String(port ? "port unreachable:" : "host unreachable:") + info);
    closeArcConn(local, remote);
}

Handle<Connection> RouterClientI::onGetConnection(const Handle<ObjectAgent>&, const String& endpoint)
{
    Handle<Application> app = itemApplication();
    Handle<NetDriver> driver = getNetDriver();
    if (!app || !driver) {
        UTIL_LOG_DBG(kNetModule, String("onGetConnection failed: ") + (app ? "" : "no application ") +
                                  (driver ? "" : "no driver"));
        return Handle<Connection>();
    }
    Endpoint ep;
    if (!decodeEndpoint(endpoint, ep)) {
        UTIL_LOG_DBG(kNetModule, "onGetConnection failed: invalid ep " + endpoint);
        return Handle<Connection>();
    }
    ClientPathTransport t;
    if (!clientPathTransport(ep.protocol, t)) {
        UTIL_LOG_DBG(kNetModule, "RouterClientI::onGetConnection unknown protocol: " + ep.protocol);
        return Handle<Connection>();
    }
    Handle<Connection> connection = app->createConnection(t.connProtocol, t.datagram, t.security, 512);
    if (!connection) {
        UTIL_LOG_DBG(kNetModule, "onGetConnection failed: no connection");
        return Handle<Connection>();
    }
    SecurityType type{};
    if (getEndpointSecurity(ep, type, true)) connection->setSecurity(type, true);
    Handle<RouterPathI> path = new RouterPathI(app, connection);
    Handle<NetSender> sender = driver->connect(t.driverProtocol, String(), 0, ep.host, ep.port, path.get(), false);
    if (!sender) {
        UTIL_LOG_DBG(kNetModule, "onGetConnection failed: no netSender");
        connection->release("onGetConnection");
        path->close();
        return Handle<Connection>();
    }
    path->setNetSender(sender);
    connection->connect(path.get());
    connection->setIdleTimeout(15);
    return connection;
}

void RouterClientI::getStunServer(String& first, String& second)
{
    const std::vector<Handle<RouterItemI>> items = getRouterItems(0);
    if (items.size() > 0) first = items[0]->getRouterHost();
    if (items.size() > 1) second = items[1]->getRouterHost();
}

Handle<P2pClient> RouterClientI::createP2pClient(const String& remoteHost, const Handle<NetReceiver>& receiver)
{
    String stun1, stun2;
    getStunServer(stun1, stun2);
    // The application's driver, not the inner one: the client's sync runs on "arc".
    Handle<Application> application = itemApplication();
    Handle<NetDriver> driver = application ? application->getDriver() : Handle<NetDriver>();
    if (!driver) driver = this;
    return P2pClient::create(driver, getLocalHost(), remoteHost, stun1, stun2, receiver);
}

bool RouterClientI::getPathProperties(int routerId, int, String& out)
{
    const std::vector<Handle<RouterItemI>> items = getRouterItems(routerId);
    if (items.empty()) {
        RecLock l(_loadMutex);
        out = "{\"reason\":\"clientLoad failed\",\"subReason\":" +
              jsonQuote(_clientLoadError.empty() ? String("unknown") : _clientLoadError) +
              ",\"server\":" + jsonQuote(_mainServer) + "}";
        return false;
    }
    const Handle<RouterItemI>& item = items[0];
    Handle<RouterPathI> path = item->mainPath();
    if (!path) {
        out = "{\"reason\":\"connectRouter failed\",\"endpoints\":" + jsonQuote(item->endpointText()) + "}";
        return false;
    }
    PathQuality q;
    item->getLinkQuality(q);
    out = "{\"Path\":" + jsonQuote(item->getArcAddr() + "[" + path->protocol() + "]") + ",\"Delay\":" +
          String(q._delay) + ",\"SLoss\":" + String(static_cast<int>(q._sendLoss)) +
          ",\"RLoss\":" + String(static_cast<int>(q._recvLoss)) + ",\"IP\":" + jsonQuote(path->getRemoteHost()) + "}";
    return true;
}

} // namespace Common
