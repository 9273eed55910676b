// The arc driver, its listeners and connections.
#include <algorithm>

#include "Common/Util.h"
#include "Router/RouterNetI.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

String hostText(const ArcAddr& a)
{
    String s(a._router);
    if (a._client != 0) {
        s += ".";
        s += String(a._client);
    }
    return s;
}

String addrText(const ArcAddr& a)
{
    String s = hostText(a);
    s += ":";
    s += String(a._port);
    return s;
}

void release(const Handle<NetReceiver>& receiver)
{
    if (receiver) recyleObject(receiver.get());
}

} // namespace

// ---------------------------------------------------------------------------
// NetArcDriverI: hooks' defaults
// ---------------------------------------------------------------------------

NetArcDriverI::NetArcDriverI(const Handle<NetDriver>& driver, int routerType) : _driver(driver), _routerType(routerType)
{
    _mapListens.reserve(100);
}

NetArcDriverI::~NetArcDriverI() = default;

bool NetArcDriverI::resolveHosts(const String& host, std::vector<String>& hosts, std::vector<String>&, bool&, int)
{
    if (host.empty()) return false;
    hosts.push_back(host);
    return true;
}

bool NetArcDriverI::allocClientHost(int&, int&, int&) { return false; }
bool NetArcDriverI::checkClientHost(int, int, int&) { return false; }
void NetArcDriverI::onGetRouterIds(std::vector<int>&) {}
void NetArcDriverI::onStartListen(const String&, const std::vector<int>&, int, const Handle<NetArcListenResult>&,
                                  const String&)
{
}
void NetArcDriverI::onStopListen(const ArcAddr&, long long) {}
void NetArcDriverI::__onStartConn(const Handle<NetArcConnI>&) {}
void NetArcDriverI::__onStopConn(const Handle<NetArcConnI>&) {}
int NetArcDriverI::onSendTo(const ArcAddr&, const ArcAddr&, int, int, const Stream&) { return -1; }
String NetArcDriverI::onGetStatistics(const ArcAddr&, const ArcAddr&, int) { return String(); }
String NetArcDriverI::onGetJsonStats(const ArcAddr&, const ArcAddr&, int) { return String(); }
void NetArcDriverI::onBindChannel(const ArcAddr&, const ArcAddr&, int, int, const Handle<BindChannel_Result>& result)
{
    if (result) result->onBindChannel_Result(false, "not-implemented", 0);
}
int NetArcDriverI::onSendTo(const ArcAddr&, const ArcAddr&, int, int, unsigned, const Stream&) { return -1; }

// ---------------------------------------------------------------------------
// NetArcDriverI: listen and connect
// ---------------------------------------------------------------------------

// Offers each router's registered listener on the local port (protocol equal) to take; the ids
// without one are left in ids for a new listen at the routers.
Handle<NetSender> NetArcDriverI::findRegistered(const ArcAddr& local, std::vector<int>& ids, const String& protocol,
                                                const std::function<Handle<NetSender>(const Handle<NetArcListenI>&)>& take)
{
    std::vector<int> left;
    for (int id : ids) {
        ArcAddr at = local;
        at._router = id;
        Handle<NetArcListenI> l = getArcListen(at);
        if (!l) {
            left.push_back(id);
            continue;
        }
        if (l->protocol() != protocol) continue;
        if (Handle<NetSender> s = take(l)) return s;
    }
    ids.swap(left);
    return Handle<NetSender>();
}

Handle<NetSender> NetArcDriverI::listen(const String& protocol, const String& host, int port,
                                        const Handle<NetReceiver>& receiver, bool)
{
    ArcAddr local;
    if (!decodeArcAddr(local, host, port)) {
        release(receiver);
        return Handle<NetSender>();
    }
    String proto = isRouterClient() ? String("arc") : protocol;
    std::vector<int> ids;
    if (local._router != 0) ids.push_back(local._router);
    else onGetRouterIds(ids);

    if (port != 0) {
        Handle<NetSender> found = findRegistered(local, ids, proto, [&](const Handle<NetArcListenI>& l) {
            return l->listen(receiver) ? Handle<NetSender>(l.get()) : Handle<NetSender>();
        });
        if (found) return found;
    }
    if (ids.empty()) {
        release(receiver);
        return Handle<NetSender>();
    }
    Handle<NetArcListenI> l = new NetArcListenI(this, proto);
    onStartListen(proto, ids, port, l.get(), receiver ? receiver->getName() : String());
    if (l->listen(receiver)) return l.get();
    return Handle<NetSender>();
}

Handle<NetSender> NetArcDriverI::connect(const String& protocol, const String& localHost, int localPort,
                                         const String& remoteHost, int remotePort, const Handle<NetReceiver>& receiver,
                                         bool)
{
    String host = remoteHost;
    bool wildcard = !host.empty() && host[0] == '*';
    if (wildcard) host = host.substr(1);
    std::vector<String> hosts, second;
    bool flag = false;
    if (!resolveHosts(host, hosts, second, flag, 6000) || hosts.empty()) {
        release(receiver);
        return Handle<NetSender>();
    }
    const String& picked = hosts[getRand(static_cast<unsigned>(hosts.size() - 1))];
    ArcAddr local, remote;
    if (!decodeArcAddr(local, localHost, localPort) || !decodeArcAddr(remote, picked, remotePort)) {
        release(receiver);
        return Handle<NetSender>();
    }
    String proto = (remote._client != 0 || isRouterClient()) ? String("arc") : protocol;
    std::vector<int> ids;
    if (local._router != 0) {
        ids.push_back(local._router);
    } else {
        onGetRouterIds(ids);
        if (std::find(ids.begin(), ids.end(), remote._router) != ids.end()) ids.assign(1, remote._router);
    }
    if (localPort != 0) {
        Handle<NetSender> found = findRegistered(local, ids, proto, [&](const Handle<NetArcListenI>& l) {
            return Handle<NetSender>(l->connect(remote, wildcard, receiver).get());
        });
        if (found) return found;
    }
    if (ids.empty()) {
        release(receiver);
        return Handle<NetSender>();
    }
    Handle<NetArcListenI> l = new NetArcListenI(this, proto);
    onStartListen(proto, ids, localPort, l.get(), receiver ? receiver->getName() : String());
    return l->connect(remote, wildcard, receiver).get();
}

// ---------------------------------------------------------------------------
// NetArcDriverI: listener table, queues, client host
// ---------------------------------------------------------------------------

Handle<NetArcListenI> NetArcDriverI::getArcListen(const ArcAddr& local)
{
    RecLock lock(_lock);
    auto it = _mapListens.find(local);
    return it == _mapListens.end() ? Handle<NetArcListenI>() : it->second;
}

Handle<NetArcConnI> NetArcDriverI::getArcConn(const ArcAddr& local, const ArcAddr& remote)
{
    Handle<NetArcListenI> l = getArcListen(local);
    return l ? l->getArcConn(remote) : Handle<NetArcConnI>();
}

void NetArcDriverI::closeArcConn(const ArcAddr& local, const ArcAddr& remote)
{
    if (Handle<NetArcListenI> l = getArcListen(local)) l->closeArcConn(remote);
}

bool NetArcDriverI::addArcListen(const Handle<NetArcListenI>& listener, const ArcAddr& local, long long listenId)
{
    RecLock lock(_lock);
    if (listener->_local._port != 0) assertPrint("listen->_local._port == 0", __FILE__, __LINE__);
    if (_mapListens.count(local)) return false;
    listener->_local = local;
    listener->_listenId = listenId;
    listener->_registered = true;
    _mapListens.emplace(local, listener);
    _linkListens.push_back(listener);
    return true;
}

void NetArcDriverI::removeArcListen(const Handle<NetArcListenI>& listener)
{
    ArcAddr local;
    long long id = 0;
    {
        RecLock lock(_lock);
        auto it = _mapListens.find(listener->_local);
        if (it == _mapListens.end() || it->second.get() != listener.get()) return;
        _mapListens.erase(it);
        _linkListens.erase(std::find(_linkListens.begin(), _linkListens.end(), listener));
        local = listener->_local;
        id = listener->_listenId;
    }
    onStopListen(local, id);
}

void NetArcDriverI::addConnReadyReceiver(const Handle<NetReceiver>& receiver)
{
    if (!receiver) return;
    RecLock lock(_lock);
    _readyReceivers.push_back(receiver);
}

void NetArcDriverI::addCloseReceiver(const Handle<NetReceiver>& receiver)
{
    if (!receiver) return;
    RecLock lock(_lock);
    _closeReceivers.push_back(receiver);
}

void NetArcDriverI::listenWaitClient(const Handle<NetArcListenResult>& result, int port, long long listenId)
{
    ArcAddr at;
    {
        RecLock lock(_hostLock);
        if (_hostRouter == 0 || _hostClient == 0) {
            Handle<NetArcWaitClient> w = new NetArcWaitClient;
            w->_result = result;
            w->_port = port;
            w->_listenId = listenId;
            w->_ticks = getCurTicks();
            _waitClients.push_back(w);
            return;
        }
        at = ArcAddr{_hostRouter, _hostClient, port};
    }
    if (result) result->onListenResult(true, &at, listenId, String());
}

void NetArcDriverI::cancelWaitClient(const Handle<NetArcListenResult>& result)
{
    std::vector<Handle<NetArcWaitClient>> gone;
    {
        RecLock lock(_hostLock);
        for (auto it = _waitClients.begin(); it != _waitClients.end();) {
            if ((*it)->_result.get() == result.get()) {
                gone.push_back(*it);
                it = _waitClients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : gone) onStopListen(ArcAddr{0, 0, w->_port}, w->_listenId);
}

String NetArcDriverI::getLocalHost()
{
    RecLock lock(_hostLock);
    return String(_hostRouter) + "." + String(_hostClient);
}

void NetArcDriverI::onSchd()
{
    std::vector<Handle<NetReceiver>> ready, closing;
    {
        RecLock lock(_lock);
        ready.swap(_readyReceivers);
        closing.swap(_closeReceivers);
    }
    for (auto& r : ready) r->onConnReady();
    for (auto& r : closing) r->onConnClose();
    if (!isRouterClient()) return;

    struct Answer {
        Handle<NetArcListenResult> result;
        bool ok;
        ArcAddr at;
        long long id;
        const char* reason;
    };
    std::vector<Answer> answers;
    bool hostChanged = false;
    {
        RecLock lock(_hostLock);
        bool listens;
        {
            RecLock l2(_lock);
            listens = !_mapListens.empty();
        }
        if (!listens && _waitClients.empty()) {
            _hostRouter = _hostClient = 0;
            return;
        }
        unsigned now = getCurTicks();
        if (_hostRouter != 0 && _hostClient != 0) {
            if (elapsed(now, _hostCheckTicks) >= _hostInterval) {
                int interval = _hostInterval;
                if (checkClientHost(_hostRouter, _hostClient, interval)) {
                    _hostInterval = interval;
                    _hostCheckTicks = now;
                } else {
                    int router = 0, client = 0;
                    if (allocClientHost(router, client, interval)) {
                        _hostInterval = interval;
                        _hostCheckTicks = now;
                        if (router != _hostRouter || client != _hostClient) {
                            _hostRouter = router;
                            _hostClient = client;
                            hostChanged = true;
                        }
                    }
                }
            }
        } else {
            int router = 0, client = 0, interval = 0;
            if (allocClientHost(router, client, interval)) {
                _hostRouter = router;
                _hostClient = client;
                _hostInterval = interval;
                _hostCheckTicks = now;
                for (auto& w : _waitClients)
                    answers.push_back({w->_result, true, ArcAddr{router, client, w->_port}, w->_listenId, ""});
                _waitClients.clear();
            } else {
                int limit = _looseTimeout ? 30000 : 6000;
                while (!_waitClients.empty() && elapsed(now, _waitClients.front()->_ticks) > limit) {
                    Handle<NetArcWaitClient> w = _waitClients.front();
                    _waitClients.pop_front();
                    answers.push_back({w->_result, false, ArcAddr{0, 0, w->_port}, w->_listenId, "timeout"});
                }
            }
        }
    }
    for (auto& a : answers)
        if (a.result) a.result->onListenResult(a.ok, &a.at, a.id, a.reason);
    if (hostChanged) {
        std::vector<Handle<NetArcListenI>> all;
        {
            RecLock lock(_lock);
            all = _linkListens;
        }
        for (auto& l : all) l->closePort("client-host-changed");
    }
}

void NetArcDriverI::onShutdown()
{
    std::vector<Handle<NetArcListenI>> all;
    {
        RecLock lock(_lock);
        all = _linkListens;
    }
    for (auto& l : all) l->closePort("shutdown");
    if (_ownedDriver) {
        _ownedDriver = false;
        if (_driver) _driver->shutdown();
    }
    RecLock lock(_lock);
    _readyReceivers.clear();
    _closeReceivers.clear();
}

// ---------------------------------------------------------------------------
// NetArcListenI
// ---------------------------------------------------------------------------

NetArcListenI::NetArcListenI(const Handle<NetArcDriverI>& driver, const String& protocol)
    : _driver(driver), _protocol(protocol)
{
    _mapConns.reserve(100);
}

NetArcListenI::~NetArcListenI() = default;

bool NetArcListenI::listen(const Handle<NetReceiver>& receiver)
{
    RecLock lock(this);
    if (_closed || _listening) {
        release(receiver);
        return false;
    }
    _listenReceiver = receiver;
    _listening = true;
    if (_registered) _driver->addConnReadyReceiver(receiver);
    return true;
}

Handle<NetArcConnI> NetArcListenI::connect(const ArcAddr& remote, bool wildcard, const Handle<NetReceiver>& receiver)
{
    RecLock lock(this);
    if (_closed || __getConnection(remote)) {
        release(receiver);
        return Handle<NetArcConnI>();
    }
    Handle<NetArcConnI> c = NetArcConnI::create(this, remote, wildcard, receiver);
    if (_registered) _driver->addConnReadyReceiver(receiver);
    return c;
}

void NetArcListenI::onListenResult(bool ok, const ArcAddr* local, long long listenId, const String& reason)
{
    if (ok && local) {
        RecLock lock(this);
        // Closed while it waited: the port is still reserved for it and goes back below.
        if (!_closed && _driver->addArcListen(this, *local, listenId)) {
            if (_listening) _driver->addConnReadyReceiver(_listenReceiver);
            for (auto& c : _linkConns) _driver->addConnReadyReceiver(c->_receiver);
            return;
        }
    }
    if (local) _driver->onStopListen(*local, listenId);
    closePort(reason);
}

Handle<NetArcConnI> NetArcListenI::__getConnection(const ArcAddr& remote)
{
    auto it = _mapConns.find(remote);
    if (it != _mapConns.end()) return it->second;
    if (remote._router == 0) return Handle<NetArcConnI>();
    it = _mapConns.find(ArcAddr{0, 0, remote._port});
    if (it == _mapConns.end()) return Handle<NetArcConnI>();
    // A wildcard connection follows the latest sender on its port.
    it->second->_remote = remote;
    return it->second;
}

Handle<NetArcConnI> NetArcListenI::getArcConn(const ArcAddr& remote)
{
    Handle<NetArcListenI> self(this);
    RecLock lock(this);
    if (Handle<NetArcConnI> c = __getConnection(remote)) return c;
    Handle<NetReceiver> listenReceiver = _listenReceiver;
    if (!listenReceiver) return Handle<NetArcConnI>();
    Handle<NetArcConnI> c = NetArcConnI::create(this, remote, false, Handle<NetReceiver>());
    Handle<NetReceiver> r;
    {
        TmpUnlock unlock(this);
        r = listenReceiver->recvConnection(c.get());
    }
    if (!r) {
        c->close();
        COMMON_LOG_AT(1, "Network",
                      String("NetArcListenI::getArcConn ") + _protocol + " recvConnection failed: local " +
                          addrText(_local) + " remote " + addrText(remote));
        return Handle<NetArcConnI>();
    }
    c->_receiver = r;
    if (_closed) {
        _driver->addCloseReceiver(r);
        c->close();
        return Handle<NetArcConnI>();
    }
    _driver->addConnReadyReceiver(r);
    COMMON_LOG_AT(3, "Network", _protocol + " recvConnection from:" + hostText(remote) + ":" + String(remote._port));
    return c;
}

void NetArcListenI::closeArcConn(const ArcAddr& remote)
{
    RecLock lock(this);
    if (Handle<NetArcConnI> c = __getConnection(remote)) {
        _driver->addCloseReceiver(c->_receiver);
        c->close();
    }
}

void NetArcListenI::closePort(const String& reason)
{
    Handle<NetArcListenI> self(this);
    RecLock lock(this);
    if (_closed) return;
    _closed = true;
    if (!reason.empty())
        COMMON_LOG_AT(1, "Network",
                      String("NetArcListenI::closePort port:") + String(_local._port) + ", reason:" + reason);
    _closeReason = reason;
    if (_registered) {
        _driver->removeArcListen(this);
        _registered = false;
        _local._port = 0;
    } else {
        _driver->cancelWaitClient(this);
    }
    if (_listening) {
        _driver->addCloseReceiver(_listenReceiver);
        _listening = false;
        _listenReceiver = 0;
    }
    std::vector<Handle<NetArcConnI>> conns = _linkConns;
    for (auto& c : conns) {
        _driver->addCloseReceiver(c->_receiver);
        c->close();
    }
}

void NetArcListenI::close()
{
    Handle<NetArcListenI> self(this);
    RecLock lock(this);
    _listening = false;
    _listenReceiver = 0;
    if (_linkConns.empty()) __checkClose();
}

void NetArcListenI::__checkClose()
{
    if (_listening || !_linkConns.empty() || _closed) return;
    _closed = true;
    if (_registered) {
        _driver->removeArcListen(this);
        _registered = false;
        _local._port = 0;
    } else {
        _driver->cancelWaitClient(this);
    }
}

void NetArcListenI::__addConnection(const Handle<NetArcConnI>& conn)
{
    _mapConns.emplace(conn->_key, conn);
    _linkConns.push_back(conn);
    _driver->__onStartConn(conn);
}

void NetArcListenI::__removeConnection(const Handle<NetArcConnI>& conn)
{
    _driver->__onStopConn(conn);
    auto it = _mapConns.find(conn->_key);
    if (it != _mapConns.end() && it->second.get() == conn.get()) _mapConns.erase(it);
    auto at = std::find(_linkConns.begin(), _linkConns.end(), conn);
    if (at != _linkConns.end()) _linkConns.erase(at);
    if (_linkConns.empty()) __checkClose();
}

bool NetArcListenI::isClosed()
{
    RecLock lock(this);
    return !_listening;
}

String NetArcListenI::getParam(const String& key)
{
    RecLock lock(this);
    return key == "closeReason" ? _closeReason : String();
}

bool NetArcListenI::getLocal(String& host, int& port)
{
    RecLock lock(this);
    if (_closed || _local._router == 0) {
        host = String();
        port = 0;
        return false;
    }
    host = hostText(_local);
    port = _local._port;
    return true;
}

bool NetArcListenI::getRemote(String& host, int& port)
{
    host = String();
    port = 0;
    return false;
}

ArcAddr NetArcListenI::local()
{
    RecLock lock(this);
    return _local;
}

bool NetArcListenI::isRegistered()
{
    RecLock lock(this);
    return _registered;
}

int NetArcListenI::connectionCount()
{
    RecLock lock(this);
    return static_cast<int>(_linkConns.size());
}

// ---------------------------------------------------------------------------
// NetArcConnI
// ---------------------------------------------------------------------------

NetArcConnI::NetArcConnI(const Handle<NetArcListenI>& listener, const ArcAddr& remote, bool wildcard)
    : _listener(listener), _remote(remote), _key(wildcard ? ArcAddr{0, 0, remote._port} : remote)
{
    if (!wildcard) _remoteIsLocal = static_cast<bool>(listener->_driver->getArcListen(remote));
}

Handle<NetArcConnI> NetArcConnI::create(const Handle<NetArcListenI>& listener, const ArcAddr& remote, bool wildcard,
                                        const Handle<NetReceiver>& receiver)
{
    Handle<NetArcConnI> c = new NetArcConnI(listener, remote, wildcard);
    c->_receiver = receiver;
    listener->__addConnection(c);
    return c;
}

NetArcConnI::~NetArcConnI() = default;

Handle<NetReceiver> NetArcConnI::receiver()
{
    RecLock lock(_listener.get());
    return _receiver;
}

ArcAddr NetArcConnI::remote()
{
    RecLock lock(_listener.get());
    return _remote;
}

int NetArcConnI::send(int did, int level, const Stream& data)
{
    Handle<NetArcDriverI> driver = _listener->_driver;
    ArcAddr local = _listener->local();
    // A closed connection sends nothing (its bytes would reach nobody who expects them).
    if (!driver || local._router == 0 || isClosed()) return -1;
    ArcAddr remote = this->remote();
    unsigned now = getCurTicks();
    Handle<BindChannel_Result> pending;
    int pendingDid = 0, pendingLevel = 0;
    {
        RecLock lock(_chLock);
        if (!_sent) {
            _sent = true;
            _firstSendTicks = now;
        } else if (_pendingResult && elapsed(now, _firstSendTicks) > 999) {
            pending = _pendingResult;
            pendingDid = _pendingDid;
            pendingLevel = _pendingLevel;
            _pendingResult = 0;
        }
    }
    if (pending) driver->onBindChannel(local, remote, pendingDid, pendingLevel, pending);

    if (_remoteIsLocal) {
        Handle<NetArcConnI> peer = driver->getArcConn(remote, local);
        if (!peer) return -1;
        int n = 0;
        const unsigned char* p = data.size() ? data.getData(n, 0) : nullptr;
        const int path[1] = {0};
        peer->recvData(did, level, 1, path, String(), 0, p, n);
        return n;
    }

    if (!driver->isRouterClient()) {
        unsigned channel = 0;
        {
            RecLock lock(_chLock);
            if (_channel != 0) {
                if (elapsed(now, _chLastUse) >= 15000) {
                    _channel = 0;
                } else if (_chDid == did && _chLevel == level) {
                    channel = _channel;
                    _chLastUse = now;
                }
            }
        }
        if (channel != 0) {
            int r = driver->onSendTo(local, remote, did, level, channel, data);
            if (r >= 0) return r;
            COMMON_LOG_AT(1, "Network",
                          String("NetArcConnI::send channel data failed: local ") + addrText(local) + " remote " +
                              addrText(remote) + " channel " + String(static_cast<long long>(channel)));
            RecLock lock(_chLock);
            if (_channel == channel) _channel = 0;
        }
    }
    return driver->onSendTo(local, remote, did, level, data);
}

int NetArcConnI::send(const Stream& data)
{
    int did, level;
    {
        RecLock lock(_listener.get());
        did = _did;
        level = _level;
    }
    return send(did, level, data);
}

int NetArcConnI::send(const unsigned char* data, int len) { return send(Stream(data, len)); }
int NetArcConnI::send(int did, int level, const unsigned char* data, int len) { return send(did, level, Stream(data, len)); }

int NetArcConnI::send(unsigned channel, int did, int level, const Stream& data)
{
    Handle<NetArcDriverI> driver = _listener->_driver;
    ArcAddr local = _listener->local();
    if (!driver || local._router == 0 || isClosed()) return -1;
    return driver->onSendTo(local, remote(), did, level, channel, data);
}

void NetArcConnI::bindChannel(int did, int level, const Handle<BindChannel_Result>& result)
{
    Handle<NetArcDriverI> driver = _listener->_driver;
    if (!driver) {
        if (result) result->onBindChannel_Result(false, "not-connected", 0);
        return;
    }
    if (_remoteIsLocal) {
        if (result) result->onBindChannel_Result(false, "remote-is-local", 0);
        return;
    }
    {
        RecLock lock(_chLock);
        if (!_pendingResult && (!_sent || elapsed(getCurTicks(), _firstSendTicks) < 1000)) {
            _pendingResult = result;
            _pendingDid = did;
            _pendingLevel = level;
            return;
        }
    }
    ArcAddr local = _listener->local();
    if (local._router != 0) driver->onBindChannel(local, remote(), did, level, result);
    else if (result) result->onBindChannel_Result(false, "not-connected", 0);
}

void NetArcConnI::recvData(int did, int level, int pathCount, const int* path, const String& host, int hostPort,
                           const unsigned char* data, int len)
{
    Handle<NetReceiver> r;
    {
        RecLock lock(_listener.get());
        _pathCount = std::clamp(pathCount, 0, 6);
        for (int i = 0; i < _pathCount; ++i) _path[i] = path[i];
        _remoteHost = host;
        _remotePort = hostPort;
        if (!_didFixed) _did = did;
        if (!_levelFixed) _level = level;
        r = _receiver;
    }
    if (r) r->recv(did, level, data, len);
}

void NetArcConnI::recvData(int did, int level, unsigned channel, const unsigned char* data, int len)
{
    ArcAddr local = _listener->local(), from = remote();
    {
        RecLock lock(_listener.get());
        _pathCount = 0;
    }
    {
        RecLock lock(_chLock);
        _chDid = did;
        _chLevel = level;
        if (channel != _channel)
            COMMON_LOG_AT(2, "network",
                          String("NetArcConnI::recv channel data: local ") + addrText(local) + " remote " +
                              addrText(from) + " channel " + String(static_cast<long long>(channel)));
        _channel = channel;
        _chLastUse = getCurTicks();
    }
    Handle<NetReceiver> r = receiver();
    if (r) r->recv(did, level, data, len);
}

void NetArcConnI::setParams(const std::map<String, String>& params)
{
    RecLock lock(_listener.get());
    for (auto& [key, value] : params) {
        if (key == "did") {
            _did = value.toInt(0);
            _didFixed = true;
        } else if (key == "level") {
            int v = value.toInt(0);
            _level = (v >= 0 && v <= 255) ? v : 0;
            _levelFixed = true;
        }
    }
}

String NetArcConnI::getParam(const String& key)
{
    if (key == "did") {
        RecLock lock(_listener.get());
        return String(_did);
    }
    if (key == "level") {
        RecLock lock(_listener.get());
        return String(_level);
    }
    if (key == "lastPaths") {
        RecLock lock(_listener.get());
        RecLock ch(_chLock);
        String s;
        for (int i = 0; i < _pathCount; ++i) {
            if (i) s += ",";
            s += String(_path[i]);
        }
        if (_pathCount == 0 && _channel != 0) s = String(static_cast<long long>(_channel));
        return s;
    }
    if (key == "remoteIpaddr") {
        RecLock lock(_listener.get());
        return _remoteHost;
    }
    if (key == "remoteIpaddrX") {
        RecLock lock(_listener.get());
        if (_remoteHost.empty()) return String();
        unsigned char a6[16];
        if (ipv6_decode(_remoteHost.c_str(), a6) == 0) return "[" + _remoteHost + "]:" + String(_remotePort);
        return _remoteHost + ":" + String(_remotePort);
    }
    for (int level = 0; level < 4; ++level) {
        if (key == String("statisticsLevel") + String(level))
            return _listener->_driver->onGetStatistics(_listener->local(), remote(), level);
        if (key == String("jsonStatisticsLevel") + String(level))
            return _listener->_driver->onGetJsonStats(_listener->local(), remote(), level);
    }
    return String();
}

void NetArcConnI::close()
{
    Handle<NetArcConnI> self(this);
    Handle<NetArcListenI> listener = _listener;
    RecLock lock(listener.get());
    if (_closed) return;
    _closed = true;
    listener->__removeConnection(this);
    _receiver = 0;
    RecLock ch(_chLock);
    _pendingResult = 0;
}

bool NetArcConnI::isSendReady()
{
    RecLock lock(_listener.get());
    return !_closed;
}

bool NetArcConnI::isClosed()
{
    RecLock lock(_listener.get());
    return _closed;
}

String NetArcConnI::protocol() { return _listener->protocol(); }

bool NetArcConnI::getLocal(String& host, int& port)
{
    if (!isClosed()) return _listener->getLocal(host, port);
    host = String();
    port = 0;
    return false;
}

bool NetArcConnI::getRemote(String& host, int& port)
{
    RecLock lock(_listener.get());
    if (_closed || _remote._router == 0) {
        host = String();
        port = 0;
        return false;
    }
    host = hostText(_remote);
    port = _remote._port;
    return true;
}

} // namespace Common
