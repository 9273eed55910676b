// The media session's peer-to-peer path (path 3, "udp:p2p"): the echo to the STUN server, the
// swap of hosts with the peer by p2pSync through the Endpoint service, the candidate
// associations and the P2P connection (see MediaSessionI.h).
//
// Only an association whose remote host is one the peer announced (its mapped host, or its local
// host when both sides sit behind one public address) becomes the P2P connection; datagrams of any
// other association are dropped, so a stranger reaching the P2P port never carries path 3.
#include <chrono>
#include <cstdio>
#include <thread>

#include "arc/Client/Client/MediaSessionI.h"

namespace Client {

using namespace Common;

namespace {

const char kP2pModule[] = "MediaSession";
constexpr int kStunPort = 3478;

} // namespace

int MediaSessionI::p2pState()
{
    RecLock lock(this);
    return _p2pState;
}

::Endpoint::P2pHost MediaSessionI::p2pLocalHost()
{
    RecLock lock(this);
    return _localHost;
}

::Endpoint::P2pHost MediaSessionI::p2pRemoteHost()
{
    RecLock lock(this);
    return _remoteHost;
}

int MediaSessionI::p2pCandidates()
{
    RecLock lock(this);
    return static_cast<int>(_p2pConns.size());
}

// ------------------------------------------------------------------ schedule

void MediaSessionI::p2pSchedule()
{
    if (!_p2pEnabled)
        return;
    if (_p2pState <= 4 && _p2pAttempts <= 3) {
        const unsigned now = getCurTicks();
        if (_p2pAttempts == 3) {
            _p2pAttempts = 4;
            if (now - _p2pTicks >= 15000)
                __p2pStop();
        } else if (now - _p2pTicks >= 6000) {
            _p2pState = 1;
            ++_p2pAttempts;
            _p2pTicks = now;
            __p2pEchoStart();
        }
    }
    // Retransmissions go on while the associations exist: candidates of a peer's later p2pSync
    // need them as much as the first attempt's.
    if (Handle<Stun::StunConn> echo = _echoConn)
        echo->schd();
    for (const Handle<Stun::StunConn>& c : _p2pConns)
        c->schd();
}

void MediaSessionI::__p2pEchoStart()
{
    if (Handle<Stun::StunConn> old = _echoConn)
        old->close();
    UTIL_LOG_DBG(kP2pModule, "MediaSessionI echo " + String(_p2pAttempts) + " to " + _stunServer);
    Handle<Stun::StunConn> echo = new Stun::StunConn(static_cast<Stun::StunListener*>(this));
    _echoConn = echo;
    Handle<NetDriver> driver = streamDriver();
    Handle<NetSender> s = driver ? driver->connect("udp", "", 0, _stunServer, kStunPort, echo.get(), false)
                                 : Handle<NetSender>();
    if (!s) {
        UTIL_LOG_WRN(kP2pModule, "MediaSessionI p2p echo socket failed: " + _stunServer);
        return;
    }
    echo->setSender(s);
    String host;
    int port = 0;
    s->getLocal(host, port);
    _localHost.localHost = host;
    _localHost.localPort = port;
    echo->bindRequest();
}

void MediaSessionI::__p2pSyncStart()
{
    ::Endpoint::P2pEndpointAgent agent(_endpointAgent.__agent());
    if (agent.__agent())
        agent.p2pSync_begin(new MediaSessionI_p2pSync_async(this), _localHost);
}

// ------------------------------------------------------------------ the peer's p2pSync and ours

void MediaSessionI::p2pAnswer(bool ok)
{
    Handle<ServerCall> call = _p2pCall;
    _p2pCall = Handle<ServerCall>();
    if (call)
        ::Endpoint::P2pEndpointServer::p2pSync_end(call, ok, _localHost);
}

void MediaSessionI::p2pSync_begin(const Handle<ServerCall>& call, const ::Endpoint::P2pHost& host)
{
    RecLock lock(this);
    if (_closed) {
        ::Endpoint::P2pEndpointServer::p2pSync_end(call, false, _localHost);
        return;
    }
    const unsigned now = getCurTicks();
    switch (_p2pState) {
    case 1:
    case 2:
        // A held call that is replaced hears false: the peer never waits for nothing.
        p2pAnswer(false);
        _p2pCall = call;
        _p2pState = 2;
        _p2pTicks = now;
        _remoteHost = host;
        return;
    case 3:
        ::Endpoint::P2pEndpointServer::p2pSync_end(call, true, _localHost);
        _p2pState = 4;
        _p2pTicks = now;
        _remoteHost = host;
        __p2pConnectStart();
        return;
    case 4:
        if (host == _remoteHost) {
            ::Endpoint::P2pEndpointServer::p2pSync_end(call, true, _localHost);
            return;
        }
        break;
    case 0:
        break;
    default:
        if (now - _p2pTicks < 15000 && host.mappedHost == _remoteHost.mappedHost) {
            ::Endpoint::P2pEndpointServer::p2pSync_end(call, false, _localHost);
            return;
        }
        __p2pStop();
        _p2pState = 0;
        _p2pAttempts = 0;
        _p2pTicks = now - 6000;
        _p2pText = String();
        break;
    }
    p2pAnswer(false);
    _p2pCall = call;
    _p2pState = 2;
    _p2pTicks = now;
    _remoteHost = host;
    __p2pEchoStart();
}

void MediaSessionI::p2pSync_result(int rslt, const Handle<IputStream>& reply)
{
    RecLock lock(this);
    if (_closed || _p2pState != 3)
        return;
    ::Endpoint::P2pHost peer;
    if (!::Endpoint::P2pEndpointAgent::p2pSync_end(rslt, reply, peer))
        return;
    _remoteHost = peer;
    _p2pState = 4;
    _p2pTicks = getCurTicks();
    __p2pConnectStart();
}

// ------------------------------------------------------------------ candidates

Handle<Stun::StunConn> MediaSessionI::p2pAssociation(const String& host, int localPort, int port)
{
    Handle<NetDriver> driver = streamDriver();
    Handle<Stun::StunConn> c = new Stun::StunConn(static_cast<Stun::StunListener*>(this));
    Handle<NetSender> s = driver ? driver->connect("udp", "", localPort, host, port, c.get(), false)
                                 : Handle<NetSender>();
    if (!s)
        return Handle<Stun::StunConn>();
    c->setSender(s);
    c->bindRequest();
    _p2pConns.push_back(c);
    return c;
}

void MediaSessionI::__p2pConnectStart()
{
    const ::Endpoint::P2pHost& l = _localHost;
    const ::Endpoint::P2pHost& r = _remoteHost;
    const int port = l.localPort;
    _p2pText = _p2pText + "try p2p: " + "\r\n  local:  " + l.mappedHost + ":" + String(l.mappedPort) + "/" +
               String(l.localPort) + "\r\n  remote: " + r.mappedHost + ":" + String(r.mappedPort) + "/" +
               String(r.localPort) + "\r\n";
    char line[256];
    std::snprintf(line, sizeof line, "MediaSessionI p2p connect begin: %s,%d/%d -> %s,%d/%d", l.mappedHost.c_str(),
                  l.mappedPort, l.localPort, r.mappedHost.c_str(), r.mappedPort, r.localPort);
    UTIL_LOG_DBG(kP2pModule, String(line));

    // A restart of the attempt listens anew on the new echo's port: the old listen goes.
    if (Handle<NetSender> old = _p2pListen)
        old->close();
    if (Handle<Stun::StunListen> old = _p2pListenReceiver)
        old->drop();
    Handle<Stun::StunListen> receiver = new Stun::StunListen(static_cast<Stun::StunListener*>(this));
    Handle<NetDriver> driver = streamDriver();
    _p2pListenReceiver = receiver;
    // The echo's socket holds the port: the listen joins it only on the same family's any-address
    // (on a host with IPv6 "" would mean "::", a second socket the port is refused to).
    const String any = l.localHost.find(':', 0) < 0 ? "0.0.0.0" : "::";
    _p2pListen = driver ? driver->listen("udp", any, port, receiver.get(), false) : Handle<NetSender>();
    if (!_p2pListen)
        UTIL_LOG_WRN(kP2pModule, "MediaSessionI p2p listen failed on port " + String(port));

    std::vector<int> ports{r.mappedPort};
    if (r.mappedPort != r.localPort)
        ports = {r.mappedPort, r.mappedPort + 2, r.mappedPort + 1};
    for (int p : ports) {
        p2pAssociation(r.mappedHost, port, p);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r.mappedHost == l.mappedHost && r.mappedHost != r.localHost)
        p2pAssociation(r.localHost, port, r.localPort);

    if (Handle<Stun::StunConn> echo = _echoConn)
        echo->close();
    _echoConn = Handle<Stun::StunConn>();
}

bool MediaSessionI::p2pPeerAddress(const Handle<Stun::StunConn>& conn)
{
    String host;
    int port = 0;
    if (!conn->getRemote(host, port) || host.empty())
        return false;
    if (host == _remoteHost.mappedHost)
        return true;
    return _remoteHost.mappedHost == _localHost.mappedHost && host == _remoteHost.localHost;
}

void MediaSessionI::__updateP2pConn(const Handle<Stun::StunConn>& conn)
{
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    if (!sel || _closed || conn.get() == _echoConn.get() || !p2pPeerAddress(conn))
        return;
    if (!_p2pConn)
        UTIL_LOG_DBG(kP2pModule, "MediaSessionI p2p connect success.");
    _p2pConn = conn;
    _p2pState = 5;
    _p2pTicks = getCurTicks();
    sel->openPath(Mpath::PathP2p, "udp:p2p");
}

void MediaSessionI::__p2pStop()
{
    _p2pConn = Handle<Stun::StunConn>();
    p2pAnswer(false);
    if (Handle<Stun::StunConn> echo = _echoConn)
        echo->close();
    _echoConn = Handle<Stun::StunConn>();
    if (Handle<NetSender> l = _p2pListen)
        l->close();
    _p2pListen = Handle<NetSender>();
    if (Handle<Stun::StunListen> r = _p2pListenReceiver)
        r->drop();
    _p2pListenReceiver = Handle<Stun::StunListen>();
    for (const Handle<Stun::StunConn>& c : _p2pConns)
        c->close();
    _p2pConns.clear();
}

// ------------------------------------------------------------------ the associations' reports

void MediaSessionI::onBindRequest(const Handle<Stun::StunConn>& conn)
{
    RecLock lock(this);
    if (conn.get() != _echoConn.get())
        __updateP2pConn(conn);
}

void MediaSessionI::onBindReply(const Handle<Stun::StunConn>& conn, const String& host, int port)
{
    RecLock lock(this);
    if (_closed)
        return;
    if (conn.get() != _echoConn.get()) {
        __updateP2pConn(conn);
        return;
    }
    _localHost.mappedHost = host;
    _localHost.mappedPort = port;
    if (_p2pState == 2) {
        p2pAnswer(true);
        _p2pState = 4;
        __p2pConnectStart();
    } else if (_p2pState == 1) {
        _p2pState = 3;
        __p2pSyncStart();
    }
}

void MediaSessionI::onRecvData(const Handle<Stun::StunConn>& conn, Stream& data)
{
    // The handle's copy, not its pointer: the session's threads replace it meanwhile.
    if (Handle<Stun::StunConn> current = _p2pConn; conn.get() != current.get()) {
        RecLock lock(this);
        __updateP2pConn(conn);
        if (conn.get() != _p2pConn.get())
            return;
    }
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    if (!sel || data.size() < 4)
        return;
    Mpath::MpathPacket head(data);
    if (head.valid())
        sel->recvPacket(head, data);
}

} // namespace Client
