// TCP listeners: accept, build the connection of the listener's kind, offer it to the owner;
// health probes from whitelisted peers are answered instead.
#include "Common/NetI/HttpI.h"

#include <cstring>

namespace Common {

NetTcpListenI::NetTcpListenI(const Handle<NetDriverI>& driver, net_fd* fd, const Handle<NetReceiver>& receiver,
                             int kind)
    : _driver(driver), _fd(fd), _receiver(receiver), _kind(kind)
{
    _pollThread = pollThreadOf(fd);
    std::memset(_healthWhitelist, 0, sizeof(_healthWhitelist));
    _pollThread->addConnReadyReceiver(receiver); // usable at once
}

NetTcpListenI::~NetTcpListenI() { close(); }

void NetTcpListenI::setHealthCheckParams(const net_addr* whitelist, const String& request, const String& response)
{
    RecLock g(_mutex);
    std::memcpy(_healthWhitelist, whitelist, sizeof(_healthWhitelist));
    _healthRequest = request;
    _healthResponse = response;
}

void NetTcpListenI::close()
{
    std::set<Handle<HealthCheckTp>> probes;
    {
        RecLock g(_mutex);
        if (_closed) return;
        probes.swap(_healthChecks);
        _driver->removeTcpListen(this);
        _receiver = 0;
        _closed = true;
    }
    for (auto& p : probes) p->close();
}

void NetTcpListenI::onConnClose()
{
    RecLock g(_mutex);
    if (_closed) return;
    _driver->removeTcpListen(this);
    _pollThread->addCloseReceiver(_receiver);
    _receiver = 0;
    _closed = true;
}

void NetTcpListenI::removeHealthCheck(HealthCheckTp* probe)
{
    Handle<HealthCheckTp> keep; // released after the lock
    RecLock g(_mutex);
    for (auto it = _healthChecks.begin(); it != _healthChecks.end(); ++it) {
        if (it->get() == probe) {
            keep = *it;
            _healthChecks.erase(it);
            break;
        }
    }
}

int NetTcpListenI::healthCheckCount()
{
    RecLock g(_mutex);
    return static_cast<int>(_healthChecks.size());
}

int NetTcpListenI::getSocket()
{
    RecLock g(_mutex);
    return _closed ? 0 : _fd->sock.load();
}

bool NetTcpListenI::getLocal(String& host, int& port)
{
    RecLock g(_mutex);
    if (_closed) return false;
    char text[64] = "";
    net_addr2host(&_fd->local, text, sizeof(text), &port);
    host = text;
    return !host.empty();
}

bool NetTcpListenI::onReceive()
{
    net_fd* nfd = net_tcp_accept(_fd, 0, 0);
    if (!nfd) {
        if (_fd->deleted) onConnClose();
        return false;
    }
    bool probe;
    {
        RecLock g(_mutex);
        probe = _healthWhitelist[0].len && healthWhitelistMatch(&nfd->remote, _healthWhitelist);
        if (probe) {
            Handle<HealthCheckTp> p = new HealthCheckTp(this, nfd, _healthRequest, _healthResponse);
            if (p->start()) _healthChecks.insert(p);
            return true;
        }
    }
    Handle<NetReceiver> receiver;
    {
        RecLock g(_mutex);
        receiver = _receiver;
    }
    if (!receiver) {
        net_close(nfd);
        return true;
    }
    if (_kind & 2) {
        _driver->createHttpServerConn(this, nfd);
    } else if (_kind & 4) {
        _driver->createTlsServerConn(nfd, this, SslTls);
    } else if (_kind & 8) {
        _driver->createTlsServerConn(nfd, this, SslGmTls);
    } else {
        Handle<NetTcpConnI> conn = _driver->createTcpConn(nfd, String(), ProxyNone);
        if (conn) offer(conn, "tcp");
    }
    return true;
}

bool NetTcpListenI::onReceive(const Handle<NetTcpConnI>& conn, const char* word) { return offer(conn, word); }

bool NetTcpListenI::offer(const Handle<NetTcpConnI>& conn, const char* word)
{
    Handle<NetReceiver> owner;
    {
        RecLock g(_mutex);
        owner = _receiver;
    }
    if (!owner) {
        conn->close();
        return false;
    }
    Handle<PacketSenderI> framer;
    Handle<NetSender> offered = conn.get();
    if (_kind & 16) {
        framer = new PacketSenderI(conn.get());
        conn->setReceiver(framer.get());
        offered = framer.get();
    }
    Handle<NetReceiver> got = owner->recvConnection(offered);
    String lhost, rhost;
    int lport = 0, rport = 0;
    getLocal(lhost, lport);
    conn->getRemote(rhost, rport);
    String where = String(" local:") + lhost + ":" + String(lport) + " from:" + rhost + ":" + String(rport);
    if (!got) {
        COMMON_LOG_AT(1, "Network", String("content:") + word + " recvConnection failed" + where);
        offered->close();
        return false;
    }
    if (framer) framer->setReceiver(got);
    else conn->setReceiver(got);
    COMMON_LOG_AT(3, "Network", String("content:") + word + " recvConnection" + where);
    return true;
}

// --- health probes -------------------------------------------------------------------------------

HealthCheckTp::HealthCheckTp(const Handle<NetTcpListenI>& listener, net_fd* fd, const String& request,
                             const String& response)
    : _listener(listener), _fd(fd), _healthRequest(request), _healthResponse(response)
{
    _flowRecord = listener->_driver->createConnFlowRecord(
        fd->local.addr_family == AF_INET ? NetFlowIpv4 : NetFlowIpv6, NetFlowTcp);
}

HealthCheckTp::~HealthCheckTp()
{
    close();
    _flowRecord->close();
}

bool HealthCheckTp::start()
{
    if (net_set_userdata(_fd, this)) return true;
    close();
    return false;
}

bool HealthCheckTp::onReceive()
{
    unsigned char buf[2048];
    int r = net_recv(_fd, buf, sizeof(buf));
    if (r <= 0) {
        if (_fd->deleted) close();
        return false;
    }
    {
        RecLock g(_mutex);
        if (_closed) return false;
        _flowRecord->totalRecv(r);
        // A read longer than the request text, or different from its start, is not a probe.
        if (!_healthRequest.empty() && !_healthRequest.subequ(0, reinterpret_cast<const char*>(buf), r)) return true;
        int n = 0;
        const char* d = _healthResponse.getData(n, 0);
        if (net_send(_fd, d, n) > 0) {
            _flowRecord->totalSend(n);
            return true;
        }
    }
    if (_fd->deleted) close();
    return false;
}

void HealthCheckTp::close()
{
    Handle<NetTcpListenI> listener;
    {
        RecLock g(_mutex);
        if (_closed) return;
        _closed = true;
        net_close(_fd);
        listener = _listener;
        _listener = 0;
    }
    // Without our lock: the listener's lock is taken before a probe's.
    if (listener) listener->removeHealthCheck(this);
}

} // namespace Common
