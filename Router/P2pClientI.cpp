#include "Router/P2pClientI.h"
#include "Router/RouterJson.h"

#include <algorithm>

#include "Common/Util.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

constexpr int kStunPort = 3478;
constexpr int kSyncPort = 2;
constexpr int kAttemptMs = 6000;
constexpr int kAttempts = 4;

bool isIpv6(const String& host)
{
    unsigned char a[16];
    return !host.empty() && ipv6_decode(host.c_str(), a) == 0;
}

bool isIpv4(const String& host)
{
    unsigned char a[4];
    return !host.empty() && ipv4_decode(host.c_str(), a) == 0;
}

} // namespace

void parseOverlayHost(const String& host, int& router, int& client)
{
    int dot = host.find('.');
    if (dot < 0) {
        router = client = 0;
        return;
    }
    router = host.substr(0, dot).toInt(0);
    client = host.substr(dot + 1).toInt(0);
}

// ---------------------------------------------------------------------------
// Sync connection
// ---------------------------------------------------------------------------

SyncConnI::SyncConnI(const Handle<P2pClientI>& client, const String& remoteHost)
    : _client(client), _remoteHost(remoteHost)
{
}

void SyncConnI::start()
{
    _conn = _client->_driver->connect("arc", "", kSyncPort, _remoteHost, kSyncPort, this, false);
}

bool SyncConnI::__send(const Stream& data)
{
    if (!_conn || _conn->isClosed()) {
        start();
        if (!_conn) return false;
    }
    Handle<NetSender> conn = _conn;
    int r;
    {
        TmpUnlock unlock(_client.get());
        r = conn->send(data);
    }
    return r > 0;
}

void SyncConnI::__close()
{
    if (_conn) _conn->close();
    _conn = 0;
}

void SyncConnI::recv(const unsigned char* data, int len) { _client->onSyncRecv(Stream(data, len)); }

void SyncConnI::onConnClose()
{
    Handle<P2pClientI> client = _client;
    RecLock lock(client.get());
    if (_conn && client->_state >= 0) start();
}

// ---------------------------------------------------------------------------
// STUN query
// ---------------------------------------------------------------------------

StunConnI::StunConnI(const Handle<P2pClientI>& client, int index) : _client(client), _index(index)
{
    _haveId = stunTransactionId(_transactionId);
}

void StunConnI::__start(const String& host, const String&, int localPort)
{
    _running = true;
    // Without an id nobody could tell our answer from a forged one: the query fails at once.
    if (_haveId) _conn = _client->_driver->connect("udp", "", localPort, host, kStunPort, this, false);
    if (_conn && !_conn->isClosed()) {
        _interval = 100;
        _lastSendTicks = getCurTicks() - 3600000u;
        __schd();
    } else {
        __close();
    }
}

void StunConnI::__schd()
{
    if (!_running || !_conn) return;
    unsigned now = getCurTicks();
    if (elapsed(now, _lastSendTicks) < _interval) return;
    _interval = std::min(_interval * 2, 1000);
    _lastSendTicks = now;
    unsigned char request[kStunRequestSize];
    stunBindingRequest(request, _transactionId);
    _conn->send(request, kStunRequestSize);
}

void StunConnI::__close()
{
    if (_conn) _conn->close();
    _conn = 0;
    if (_running) {
        _running = false;
        _client->onEchoResult(_index, String(), 0, String(), 0);
    }
}

void StunConnI::recv(const unsigned char* data, int len)
{
    Handle<NetSender> conn;
    {
        RecLock lock(_client.get());
        conn = _conn;
    }
    String localHost, mapped;
    int localPort = 0, mappedPort = 0;
    if (!conn || !conn->getLocal(localHost, localPort)) return;
    if (!stunReadBindingResponse(data, len, _transactionId, mapped, mappedPort)) return;
    {
        RecLock lock(_client.get());
        if (!_running) return;
        _running = false;
    }
    _client->onEchoResult(_index, mapped, mappedPort, localHost, localPort);
}

void StunConnI::onConnClose()
{
    Handle<P2pClientI> client = _client;
    RecLock lock(client.get());
    __close();
}

// ---------------------------------------------------------------------------
// Connectivity check
// ---------------------------------------------------------------------------

P2pConnI::P2pConnI(const Handle<P2pClientI>& client) : _client(client), _ids(client->_ids)
{
    p2pCheckTransactionId(_transactionId, client->_pubPort, client->_prvPort, client->_peerPubPort,
                          client->_peerPrvPort);
}

void P2pConnI::__start(const Handle<NetSender>& conn, bool active)
{
    _conn = conn;
    _active = active;
    _connected = false;
    _interval = 100;
    _lastSendTicks = getCurTicks() - 3600000u;
    __schd();
}

void P2pConnI::__schd()
{
    if (!_active || !_conn) return;
    unsigned now = getCurTicks();
    if (elapsed(now, _lastSendTicks) < _interval) return;
    _interval = std::min(_interval * 2, 1000);
    _lastSendTicks = now;
    unsigned char request[kP2pCheckSize];
    p2pCheckRequest(request, _transactionId, _ids);
    _conn->send(request, kP2pCheckSize);
}

void P2pConnI::__close()
{
    if (_conn) _conn->close();
    _conn = 0;
    _active = false;
}

int P2pConnI::send(const Stream& data)
{
    Handle<NetSender> conn;
    {
        RecLock lock(_client.get());
        conn = _conn;
    }
    return conn ? conn->send(data) : -1;
}

bool P2pConnI::getAddr(String& host, int& port)
{
    Handle<NetSender> conn;
    {
        RecLock lock(_client.get());
        conn = _conn;
    }
    return conn && conn->getRemote(host, port);
}

void P2pConnI::sendResponse(const unsigned char* request)
{
    Handle<NetSender> conn;
    {
        RecLock lock(_client.get());
        conn = _conn;
    }
    String host;
    int port = 0;
    if (!conn || !conn->getRemote(host, port)) return;
    unsigned char answer[kP2pAnswerMaxSize];
    int n = p2pCheckResponse(answer, request + 8, host.c_str(), port, _peerVersion.load(), _ids);
    conn->send(answer, n);
}

void P2pConnI::recv(const unsigned char* data, int len)
{
    int version = _peerVersion.load();
    bool handshake = false;
    switch (p2pCheckRead(data, len, _ids, _transactionId, version)) {
    case P2pCheck_Drop:
        return;
    case P2pCheck_Response:
        _peerVersion = version;
        _connected = true;
        handshake = true;
        break;
    case P2pCheck_Request:
        _peerVersion = version;
        sendResponse(data);
        _connected = true;
        handshake = true;
        break;
    case P2pCheck_Data:
        break;
    }
    if (!_connected) return;
    static std::atomic<unsigned> order{0};
    unsigned none = 0;
    _connectedOrder.compare_exchange_strong(none, order.fetch_add(1) + 1);
    _active = false;
    _client->onConnRecv(this, data, handshake ? 0 : len);
}

// ---------------------------------------------------------------------------
// The client
// ---------------------------------------------------------------------------

Handle<P2pClient> P2pClient::create(const Handle<NetDriver>& driver, const String& localHost, const String& remoteHost,
                                    const String& stunHost1, const String& stunHost2,
                                    const Handle<NetReceiver>& receiver)
{
    Handle<P2pClientI> c = new P2pClientI(driver, localHost, remoteHost, stunHost1, stunHost2, receiver);
    c->start(true);
    return c.get();
}

P2pClientI::P2pClientI(const Handle<NetDriver>& driver, const String& localHost, const String& remoteHost,
                       const String& stunHost1, const String& stunHost2, const Handle<NetReceiver>& receiver)
    : _driver(driver), _remoteHost(remoteHost), _stunHost1(stunHost1), _receiver(receiver)
{
    parseOverlayHost(localHost, _ids.ownRouter, _ids.ownClient);
    parseOverlayHost(remoteHost, _ids.peerRouter, _ids.peerClient);
    if (stunHost2 != stunHost1 && !stunHost2.empty() && isIpv4(stunHost1) && isIpv4(stunHost2))
        _stunHost2 = stunHost2;
    _stunIpv6 = isIpv6(stunHost1);
    _stateTicks = getCurTicks();
}

P2pClientI::~P2pClientI() = default;

void P2pClientI::start(bool thread)
{
    RecLock lock(this);
    _syncConn = new SyncConnI(this, _remoteHost);
    _syncConn->start();
    _attempts = 1;
    __p2pStart();
    if (thread) _threadStarted = startRun(0, nullptr);
}

void P2pClientI::onRun()
{
    while (isRunning()) {
        schd();
        Common::sleep(100);
    }
    __cleanup();
}

void P2pClientI::__cleanup()
{
    RecLock lock(this);
    __p2pClear();
    if (_useConn) _useConn->__close();
    _useConn = 0;
    if (_syncConn) _syncConn->__close();
    _syncConn = 0;
}

int P2pClientI::state()
{
    RecLock lock(this);
    return _state;
}

void P2pClientI::schd()
{
    Handle<P2pClientI> self(this);
    Handle<NetReceiver> owner;
    bool ready = false;
    {
        RecLock lock(this);
        if (_state < 0) return;
        unsigned now = getCurTicks();
        if (!_useConn) __pickConnected();
        if (!_useConn) {
            if (_attemptTicks != 0 && elapsed(now, _attemptTicks) < kAttemptMs) {
                if ((_ackedPubPort != _pubPort || _peerPubPort == 0) && elapsed(now, _lastSyncTicks) >= _syncInterval) {
                    _syncInterval = std::min(_syncInterval * 2, 1000);
                    __syncSend();
                    if (_state < 0) return;
                }
                if (_stun1) _stun1->__schd();
                if (_stun2) _stun2->__schd();
                for (const Handle<P2pConnI>& c : _conns) c->__schd();
                return;
            }
            __p2pClear();
            if (_attempts < kAttempts) {
                ++_attempts;
                __p2pStart();
                return;
            }
            if (_state == 2) return;
            _state = 2;
            _stateTicks = now;
            owner = _receiver;
        } else {
            if (_attemptTicks != 0 && elapsed(now, _attemptTicks) >= kAttemptMs) __p2pClearConns();
            if (_state == 1) return;
            _state = 1;
            _stateTicks = now;
            owner = _receiver;
            ready = true;
        }
    }
    if (!owner) return;
    if (ready) owner->onConnReady();
    else owner->onConnClose();
}

void P2pClientI::__p2pStart()
{
    if (_listener) return;
    _attemptTicks = getCurTicks();
    if (_attemptTicks == 0) _attemptTicks = 1;
    // The listener takes STUN server 1's family; the shared driver's default stays as it is.
    String any;
    if (_driver->getDefaultIpv6() != _stunIpv6) any = _stunIpv6 ? "::" : "0.0.0.0";
    _listener = _driver->listen("udp", any, 0, this, false);
    String host;
    int port = 0;
    if (!_listener || !_listener->getLocal(host, port)) return;
    _prvHost = _pubHost = host;
    _prvPort = _pubPort = port;
    if (!_stunHost2.empty()) {
        _stun2 = new StunConnI(this, 2);
        _stun2->__start(_stunHost2, String(), _prvPort);
    }
    _stun1 = new StunConnI(this, 1);
    _stun1->__start(_stunHost1, String(), _prvPort);
}

void P2pClientI::onEchoResult(int index, const String& mappedHost, int mappedPort, const String& localHost,
                              int localPort)
{
    Handle<P2pClientI> self(this);
    RecLock lock(this);
    Handle<StunConnI>& slot = index == 1 ? _stun1 : _stun2;
    if (!slot) return;
    Handle<StunConnI> query = slot;
    slot = 0;
    query->_running = false;
    query->__close();
    if (index == 1) {
        if (!mappedHost.empty()) _pubHost = mappedHost;
        if (mappedPort != 0) _pubPort = mappedPort;
        if (!localHost.empty()) _prvHost = localHost;
        if (localPort != 0) _prvPort = localPort;
    } else {
        if (!mappedHost.empty()) _pubHost2 = mappedHost;
        if (mappedPort != 0) _pubPort2 = mappedPort;
        if (!localHost.empty()) _prvHost2 = localHost;
        if (localPort != 0) _prvPort2 = localPort;
    }
    if (!_pubHost2.empty() && _pubHost2 == _prvHost2) {
        _natType = 0;
    } else if (!_pubHost2.empty() && !_stun1) {
        if (_prvHost != _prvHost2 || _prvPort != _prvPort2) _natType = -1;
        else if (_pubHost != _pubHost2) _natType = 5;
        else if (_pubPort == _pubPort2) _natType = 1;
        else _natType = 4;
    }
    if (index == 1) {
        __syncSend();
        if (_state < 0) return;
        _attemptTicks = getCurTicks();
        if (_attemptTicks == 0) _attemptTicks = 1;
        if (_peerPubPort != 0) __p2pConnect();
    }
}

void P2pClientI::__syncSend()
{
    _lastSyncTicks = getCurTicks();
    if (!_syncConn) return;
    P2pSyncMessage m;
    m.pubHost = _pubHost;
    m.pubPort = _pubPort;
    m.prvHost = _prvHost;
    m.prvPort = _prvPort;
    m.ack = _peerPubPort;
    Handle<SyncConnI> sync = _syncConn;
    sync->__send(p2pSyncEncode(m));
}

void P2pClientI::onSyncRecv(const Stream& data)
{
    Handle<P2pClientI> self(this);
    RecLock lock(this);
    if (_state < 0) return;
    P2pSyncMessage m;
    if (!p2pSyncDecode(data, m)) return;
    _ackedPubPort = m.ack;
    _peerPubPort = m.pubPort;
    if (_pubPort != 0 && _pubPort != m.ack) {
        __syncSend();
        if (_state < 0) return;
    }
    if (m.pubHost != _peerPubHost || m.prvHost != _peerPrvHost || m.prvPort != _peerPrvPort) {
        _peerPubHost = m.pubHost;
        _peerPrvHost = m.prvHost;
        _peerPrvPort = m.prvPort;
        __p2pConnect();
    }
}

void P2pClientI::__p2pConnect()
{
    _attemptTicks = getCurTicks();
    if (_attemptTicks == 0) _attemptTicks = 1;
    std::vector<std::pair<String, int>> targets;
    if (_peerPubPort == _peerPrvPort) {
        targets.push_back({_peerPubHost, _peerPubPort});
    } else if (_peerPubHost != _pubHost) {
        targets.push_back({_peerPubHost, _peerPubPort});
        targets.push_back({_peerPubHost, _peerPubPort + 2});
        targets.push_back({_peerPubHost, _peerPubPort + 1});
    }
    if (_peerPubHost != _peerPrvHost && (_peerPrvHost != _prvHost || _peerPrvPort != _prvPort))
        targets.push_back({_peerPrvHost, _peerPrvPort});
    for (auto& [host, port] : targets) {
        if (host.empty() || port <= 0 || port > 65535) continue;
        Handle<P2pConnI> check = new P2pConnI(this);
        Handle<NetSender> s = _driver->connect("udp", "", _prvPort, host, port, check.get(), false);
        if (!s) continue;
        check->__start(s, true);
        _conns.insert(check);
        Common::sleep(10);
    }
}

Handle<NetReceiver> P2pClientI::recvConnection(const Handle<NetSender>& sender)
{
    RecLock lock(this);
    if (!_listener || !sender || _state < 0) return Handle<NetReceiver>();
    String host;
    int port = 0;
    if (!sender->getRemote(host, port)) return Handle<NetReceiver>();
    if (port == kStunPort && (host == _stunHost1 || host == _stunHost2)) return Handle<NetReceiver>();
    if (isIpv6(host) && (isIpv4(_stunHost1) || isIpv4(_stunHost2))) return Handle<NetReceiver>();
    Handle<P2pConnI> check = new P2pConnI(this);
    check->__start(sender, false);
    _conns.insert(check);
    return check.get();
}

bool P2pClientI::namedByPeer(const Handle<P2pConnI>& conn)
{
    String host;
    int port = 0;
    if (!conn->getAddr(host, port)) return false;
    return (!_peerPubHost.empty() && host == _peerPubHost) || (!_peerPrvHost.empty() && host == _peerPrvHost);
}

// A check can connect before the peer's sync names its host (the peer's request comes first, and
// our own check towards that address is then refused as a duplicate socket): once the host is
// named, the earliest such check is taken.
void P2pClientI::__pickConnected()
{
    Handle<P2pConnI> best;
    for (const Handle<P2pConnI>& c : _conns) {
        unsigned order = c->connectedOrder();
        if (order != 0 && (!best || order < best->connectedOrder()) && namedByPeer(c)) best = c;
    }
    if (best) _useConn = best;
}

void P2pClientI::onConnRecv(const Handle<P2pConnI>& conn, const unsigned char* data, int len)
{
    Handle<NetReceiver> owner;
    {
        RecLock lock(this);
        if (_state < 0) return;
        if (conn.get() != _useConn.get()) {
            // Only a check of this attempt towards a host the peer's sync message named is chosen:
            // anyone else reaching the port must not take the direct path.
            if (_useConn || !_conns.count(conn) || !namedByPeer(conn)) return;
            _useConn = conn;
        }
        if (len > 0) owner = _receiver;
    }
    if (owner) owner->recv(data, len);
}

void P2pClientI::__p2pClearConns()
{
    _attemptTicks = 0;
    if (_listener) _listener->close();
    _listener = 0;
    Handle<StunConnI> s1 = _stun1, s2 = _stun2;
    _stun1 = _stun2 = 0;
    if (s1) s1->__close();
    if (s2) s2->__close();
    std::set<Handle<P2pConnI>> conns;
    conns.swap(_conns);
    for (const Handle<P2pConnI>& c : conns)
        if (c.get() != _useConn.get()) c->__close();
}

void P2pClientI::__p2pClear()
{
    _pubHost = _prvHost = _pubHost2 = _prvHost2 = _peerPubHost = _peerPrvHost = String();
    _pubPort = _prvPort = _pubPort2 = _prvPort2 = _peerPubPort = _peerPrvPort = 0;
    _ackedPubPort = 0;
    _lastSyncTicks = 0;
    _syncInterval = 100;
    __p2pClearConns();
}

// ---------------------------------------------------------------------------
// Owner's calls
// ---------------------------------------------------------------------------

void P2pClientI::stop()
{
    Handle<P2pClientI> self(this);
    bool thread;
    {
        RecLock lock(this);
        if (_state < 0) return;
        _state = -1;
        _stateTicks = getCurTicks();
        thread = _threadStarted;
    }
    if (thread) stopRun(false);
    else __cleanup();
}

void P2pClientI::close() { stop(); }

void P2pClientI::restart()
{
    RecLock lock(this);
    if (_state < 0) return;
    __p2pClear();
    if (_useConn) _useConn->__close();
    _useConn = 0;
    _state = 0;
    _stateTicks = getCurTicks();
    _attempts = 0;
}

int P2pClientI::getRemoteVer()
{
    RecLock lock(this);
    return (_useConn && _state >= 0) ? _useConn->peerVersion() : -1;
}

int P2pClientI::send(const Stream& data)
{
    Handle<P2pConnI> c;
    {
        RecLock lock(this);
        if (_state < 0) return -1;
        c = _useConn;
    }
    return c ? c->send(data) : -1;
}

int P2pClientI::send(const unsigned char* data, int len) { return send(Stream(data, len)); }
int P2pClientI::send(int, int, const Stream& data) { return send(data); }
int P2pClientI::send(int, int, const unsigned char* data, int len) { return send(Stream(data, len)); }

bool P2pClientI::isSendReady()
{
    RecLock lock(this);
    return static_cast<bool>(_useConn);
}

bool P2pClientI::isClosed()
{
    RecLock lock(this);
    return _state < 0;
}

bool P2pClientI::getLocal(String& host, int& port)
{
    host = String();
    port = 0;
    return false;
}

bool P2pClientI::getRemote(String& host, int& port)
{
    Handle<P2pConnI> c;
    {
        RecLock lock(this);
        if (_state == 1) c = _useConn;
    }
    return c && c->getAddr(host, port);
}

String P2pClientI::statistics()
{
    RecLock lock(this);
    String s = _state == 0 ? "wait p2p: " : _state == 1 ? "try p2p: " : _state >= 2 ? "stop p2p: " : "close p2p: ";
    s += "nattype " + String(_natType);
    if (_natType >= 4 && _pubPort2 != 0) s += " (stun2: " + _pubHost2 + ":" + String(_pubPort2) + ")";
    if (_pubPort != 0)
        s += "\r\n  local:  " + _pubHost + ":" + String(_pubPort) + "/" + _prvHost + ":" + String(_prvPort);
    if (_peerPubPort != 0)
        s += "\r\n  remote: " + _peerPubHost + ":" + String(_peerPubPort) + "/" + _peerPrvHost + ":" +
             String(_peerPrvPort);
    String host;
    int port = 0;
    if (_state == 1 && _useConn && _useConn->getAddr(host, port)) s += "\r\n  use: " + host + ":" + String(port);
    return s;
}

String P2pClientI::jsonStats()
{
    RecLock lock(this);
    const char* state = _state == 0 ? "wait" : _state == 1 ? "try" : _state >= 2 ? "stop" : "close";
    String s = String("\"P2p\":{\"State\":\"") + state + "\",\"Local\":{\"Nat\":" + String(_natType);
    if (_pubPort != 0) {
        s += ",\"PubH\":" + jsonQuote(_pubHost) + ",\"PubP\":" + String(_pubPort);
        s += ",\"PrvH\":" + jsonQuote(_prvHost) + ",\"PrvP\":" + String(_prvPort);
    }
    if (_natType >= 4 && _pubPort2 != 0) s += ",\"PubH2\":" + jsonQuote(_pubHost2) + ",\"PubP2\":" + String(_pubPort2);
    s += "}";
    if (_peerPubPort != 0) {
        s += ",\"Remote\":{\"PubH\":" + jsonQuote(_peerPubHost) + ",\"PubP\":" + String(_peerPubPort);
        s += ",\"PrvH\":" + jsonQuote(_peerPrvHost) + ",\"PrvP\":" + String(_peerPrvPort) + "}";
    }
    String host;
    int port = 0;
    if (_state == 1 && _useConn && _useConn->getAddr(host, port))
        s += ",\"Use\":{\"PubH\":" + jsonQuote(host) + ",\"PubP\":" + String(port) + "}";
    s += "}";
    return s;
}

} // namespace Common
