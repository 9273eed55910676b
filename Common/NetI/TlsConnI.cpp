// TLS over a TCP connection: every byte passes through a memory-BIO engine; the user hears
// onConnReady once the handshake completed.
#include "Common/NetI/TlsI.h"

namespace Common {

namespace {
constexpr unsigned kSilenceMs = 8000;   // a server peer silent this long before its handshake ends
constexpr unsigned kHandshakeMs = 30000; // a server handshake still open this long after accept
constexpr unsigned kVisitMs = 2000;
} // namespace

TlsConnI::TlsConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy,
                   const Handle<NetTcpListenI>& listener, SslType type)
    : NetTcpConnI(driver, fd, host, proxy, NetFlowTls), _listener(listener), _sslType(type)
{
    _lastRecvTicks = _acceptTicks = getCurTicks();
}

TlsConnI::~TlsConnI()
{
    if (_netSsl) _netSsl->close();
}

void TlsConnI::close()
{
    {
        RecLock g(this);
        if (!_closed && _netSsl && !_sslClosed) {
            if (!_fd->deleted) __onSendData();
            _sslClosed = true;
            if (!_closed) _netSsl->close();
        }
    }
    NetTcpConnI::close();
}

void TlsConnI::onRecvData(const unsigned char* data, int len)
{
    RecLock g(this);
    if (_closed || !_netSsl) return;
    _lastRecvTicks = getCurTicks();
    if (_netSsl->recvPkt(data, len) < 0) {
        connCloseUnlocked();
        return;
    }
    if (_ready) __onSendData();
}

void TlsConnI::onOputData(const unsigned char* data, int len)
{
    Handle<NetReceiver> r = _receiver;
    if (!r) return;
    int n = tmpUnlock();
    r->recv(0, 0, data, len);
    tmpLock(n);
}

int TlsConnI::onSendPkt(const unsigned char* data, int len)
{
    int r = net_send(_fd, data, len);
    if (r > 0) {
        if (_flowRecord) _flowRecord->totalSend(r);
        return r;
    }
    return _fd->deleted ? -1 : 0;
}

void TlsConnI::__onSendData()
{
    if (_sslClosed || !_netSsl) return;
    if (_proxyType == ProxyHttpsConnect && _proxyState != 2) return;
    if (!_ready) {
        // Handshake bytes the socket could not take before go out now.
        if (_netSsl->sendData(nullptr, 0) < 0) connCloseUnlocked();
        return;
    }
    NetPacket* p = _sendPkts.getPacket(false);
    if (!p) {
        if (_netSsl->sendData(nullptr, 0) < 0) connCloseUnlocked();
    }
    while (p) {
        int len = 0;
        const unsigned char* d = p->_data.getData(len, 0);
        int r = _netSsl->sendData(d, len);
        if (r < 0) {
            connCloseUnlocked();
            return;
        }
        if (r > 0) _sendPkts.commitSize(r);
        if (r < len) return;
        p = _sendPkts.getPacket(false);
    }
    payOwedSendReady();
}

void TlsConnI::__onConnReady()
{
    if (_netSsl && _netSsl->sendData(nullptr, 0) < 0) connCloseUnlocked();
}

bool TlsConnI::onSslReady()
{
    if (_listener) {
        if (!_listener->onReceive(this, _sslType == SslTls ? "TLS" : "GMTLS")) return false;
    }
    _ready = true;
    if (_receiver) _pollThread->addConnReadyReceiver(_receiver);
    return true;
}

bool TlsConnI::onSslVerify(int error)
{
    Handle<NetReceiver> r = _receiver;
    return r ? r->onTlsVerify(error) != 0 : false;
}

void TlsConnI::waitTimeout()
{
    RecLock g(this);
    if (_closed) return;
    if (_ready) {
        _driver->removeTlsServerConnFromLink(this);
        return;
    }
    unsigned now = getCurTicks();
    if (now - _lastRecvTicks >= kSilenceMs || now - _acceptTicks >= kHandshakeMs) connCloseUnlocked();
}

void TlsConnI::onClosed()
{
    Handle<NetDriverI> drv;
    {
        RecLock g(this);
        COMMON_LOG_AT(3, "Network", "content:TlsConnI::onClosed");
        _ready = false;
        if (_listener) drv = _driver;
        _sslClosed = true;
        if (_netSsl) _netSsl->close();
    }
    if (drv) drv->removeTlsServerConn(this);
}

// --- the driver's TLS part --------------------------------------------------------------------------

bool NetDriverI::readyForClient(SslType type) { return _tls->manager->readyForClient(type); }
bool NetDriverI::readyForServer(SslType type) { return _tls->manager->readyForServer(type); }

Handle<NetSsl> NetDriverI::createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type)
{
    return _tls->manager->createNetSsl(receiver, client, type);
}

Handle<NetSsl> NetDriverI::createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                        const String& peerHost)
{
    return _tls->manager->createNetSsl(receiver, client, type, peerHost);
}

Handle<NetTcpConnI> NetDriverI::createTlsClientConn(net_fd* fd, SslType type, const String& host, ProxyType proxy,
                                                    const String& peerHost)
{
    if (proxy == ProxyHttpsConnect && !isSafeHostText(host)) {
        net_close(fd);
        return Handle<NetTcpConnI>();
    }
    RecLock g(_mutex);
    Handle<TlsConnI> c;
    if (_debug) c = new TlsConnICountable(this, fd, host, proxy, Handle<NetTcpListenI>(), type);
    else c = new TlsConnI(this, fd, host, proxy, Handle<NetTcpListenI>(), type);
    {
        RecLock cg(c.get());
        c->_netSsl = _tls->manager->createNetSsl(c.get(), true, type, peerHost);
    }
    if (!c->_netSsl) {
        net_close(fd);
        return Handle<NetTcpConnI>();
    }
    // Polling starts once connect() has given the connection its receiver: the
    // handshake asks the receiver to judge an untrusted certificate.
    _linkTcpConns.append(c.get());
    return c.get();
}

void NetDriverI::createTlsServerConn(net_fd* fd, const Handle<NetTcpListenI>& listener, SslType type)
{
    RecLock g(_mutex);
    Handle<TlsConnI> c;
    if (_debug) c = new TlsConnICountable(this, fd, String(), ProxyNone, listener, type);
    else c = new TlsConnI(this, fd, String(), ProxyNone, listener, type);
    c->_netSsl = _tls->manager->createNetSsl(c.get(), false, type);
    if (!c->_netSsl) {
        net_close(fd);
        return;
    }
    _tls->_tlsServerConns.insert(c);
    c->_visitTicks = getCurTicks();
    c->_inLinkTls = true;
    _tls->_linkTlsServer.append(c.get());
    _linkTcpConns.append(c.get());
    if (!net_set_userdata(fd, c.get())) c->close();
}

void NetDriverI::removeTlsServerConnFromLink(TlsConnI* conn)
{
    RecLock g(_mutex);
    if (!conn->_inLinkTls) return;
    _tls->_linkTlsServer.remove(conn);
    conn->_inLinkTls = false;
}

void NetDriverI::removeTlsServerConn(TlsConnI* conn)
{
    Handle<TlsConnI> keep; // released after the lock
    RecLock g(_mutex);
    removeTlsServerConnFromLink(conn);
    auto it = _tls->_tlsServerConns.find(Handle<TlsConnI>(conn));
    if (it != _tls->_tlsServerConns.end()) {
        keep = *it;
        _tls->_tlsServerConns.erase(it);
    }
}

int NetDriverI::tlsPendingServerCount()
{
    RecLock g(_mutex);
    return _tls->_linkTlsServer.size();
}

Handle<TlsConnI> NetDriverI::tlsPendingServerHead()
{
    RecLock g(_mutex);
    return liveHandle(_tls->_linkTlsServer.head());
}

void NetDriverI::visitTlsServers(unsigned now)
{
    auto& list = _tls->_linkTlsServer;
    visitDue(_mutex, list, &TlsConnI::_visitTicks, now, kVisitMs, [&](TlsConnI* c) { list.append(c); },
             [](const Handle<TlsConnI>& c) { c->waitTimeout(); });
}

} // namespace Common
