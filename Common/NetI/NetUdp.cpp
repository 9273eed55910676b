// UDP sockets and their peers: health probes, a peer per source address, new peers offered to
// the listening receiver.
#include "Common/NetI/NetEmulatorI.h"

#include <cstring>

namespace Common {

namespace {

constexpr int kUdpOverhead = 42; // counted per datagram on top of its length

String addrString(const net_addr* a, int* port = nullptr)
{
    char text[64] = "";
    int p = 0;
    net_addr2host(a, text, sizeof(text), &p);
    if (port) *port = p;
    return String(text);
}

// A probe source matches a whitelist entry by address (never by port); an IPv4-mapped IPv6
// source also matches the IPv4 entry.
bool whitelistMatch(const net_addr* src, const net_addr* entry)
{
    if (src->addr_family == AF_INET) return net_ipv4_equal(src, entry);
    if (src->addr_family != AF_INET6) return false;
    if (entry->addr_family == AF_INET6) return net_ipv6_equal(src, entry);
    unsigned char v4[4];
    if (entry->addr_family == AF_INET &&
        ipv6_get_ipv4(reinterpret_cast<const unsigned char*>(&src->u.in6.sin6_addr), v4) == 0)
        return std::memcmp(v4, &entry->u.in4.sin_addr, 4) == 0;
    return false;
}

} // namespace

bool healthWhitelistMatch(const net_addr* src, const net_addr* whitelist)
{
    for (int i = 0; i < 16 && whitelist[i].len; ++i)
        if (whitelistMatch(src, &whitelist[i])) return true;
    return false;
}

// --- the socket ----------------------------------------------------------------------------------

NetUdpListenI::NetUdpListenI(const Handle<NetDriverI>& driver, net_fd* fd, const net_addr* local,
                             const Handle<NetListensI>& listens)
    : _driver(driver), _fd(fd), _listens(listens)
{
    init(local);
}

NetUdpListenI::NetUdpListenI(const Handle<NetDriverI>& driver, net_fd* fd, const net_addr* local,
                             const Handle<NetReceiver>& receiver, const Handle<NetListensI>& listens)
    : _driver(driver), _fd(fd), _listenReceiver(receiver), _listens(listens)
{
    _listening = true;
    init(local);
}

void NetUdpListenI::init(const net_addr* local)
{
    if (local->addr_family != AF_INET && local->addr_family != AF_INET6)
        assertPrint("_addr.addr_family == AF_INET6", __FILE__, __LINE__);
    _pollThread = pollThreadOf(_fd);
    _addr = *local;
    net_addr_set_port(&_addr, net_addr_port(&_fd->local));
    std::memset(_whitelist, 0, sizeof(_whitelist));
    _flowRecord4 = _driver->createConnFlowRecord(NetFlowIpv4, NetFlowUdp);
    _flowRecord6 = _driver->createConnFlowRecord(NetFlowIpv6, NetFlowUdp);
    _buckets.assign(100, nullptr);
}

NetUdpListenI::~NetUdpListenI()
{
    _flowRecord4->close();
    _flowRecord6->close();
    close();
    if (_mapCount || !_linkConns.empty()) assertPrint("no peers left", __FILE__, __LINE__);
}

void NetUdpListenI::setHealthCheckParams(const net_addr* whitelist, const String& request, const String& reply)
{
    std::memcpy(_whitelist, whitelist, sizeof(_whitelist));
    _hcRequest = request;
    _hcReply = reply;
}

bool NetUdpListenI::listen(const Handle<NetReceiver>& receiver)
{
    RecLock g(this);
    const char* why = _closed ? "content:NetUdpListenI::listen failed: closed"
                      : _listening ? "content:NetUdpListenI::listen failed: already listening"
                                   : nullptr;
    if (why) {
        COMMON_LOG_AT(1, "Network", why);
        recyleObject(receiver.get());
        return false;
    }
    _listening = true;
    _listenReceiver = receiver;
    _pollThread->addConnReadyReceiver(receiver);
    return true;
}

Handle<NetUdpConnI> NetUdpListenI::connect(const net_addr* remote, const Handle<NetReceiver>& receiver)
{
    RecLock g(this);
    const char* why = _closed                     ? "content:NetUdpListenI::connect failed: closed"
                      : __getConnection(remote) ? "content:NetUdpListenI::connect failed: already connected"
                                                : nullptr;
    if (why) {
        COMMON_LOG_AT(1, "Network", why);
        recyleObject(receiver.get());
        return Handle<NetUdpConnI>();
    }
    if (_driver->isDebug()) return new NetUdpConnICountable(this, remote, receiver);
    return new NetUdpConnI(this, remote, receiver);
}

int NetUdpListenI::sendTo(const net_addr* dest, const unsigned char* data, int len)
{
    if (len < 1) return len;
    int r = _driver->_emulator->sendUdp(this, dest, data, len);
    if (r > 0) {
        (dest->addr_family == AF_INET ? _flowRecord4 : _flowRecord6)->totalSend(r + kUdpOverhead);
        return r;
    }
    if (_fd->deleted) {
        onConnClose();
    } else if (r == -2) {
        // This destination's answer, not another sender's: the record's flag is shared.
        RecLock g(this);
        if (NetUdpConnI* p = __getConnection(dest)) p->__close();
    }
    return -1;
}

void NetUdpListenI::deliver(const Handle<NetReceiver>& receiver, const net_addr* from, const unsigned char* data,
                            int len)
{
    ArrivalScope arrived(_recvArrival);
    _driver->_emulator->recvUdp(&_addr, from, receiver, data, len);
}

bool NetUdpListenI::onReceive()
{
    int r = net_udp_recvfrom(_fd, _recvBuf, sizeof(_recvBuf));
    if (r <= 0) {
        if (_fd->deleted) onConnClose();
        return false;
    }
    _recvArrival = getCurTicks() - static_cast<unsigned>(_fd->recv_wait_us / 1000);
    (_addr.addr_family == AF_INET ? _flowRecord4 : _flowRecord6)->totalRecv(r + kUdpOverhead);
    net_addr from = _fd->from;
    if (_whitelist[0].len && healthWhitelistMatch(&from, _whitelist)) {
        int n = 0;
        const char* req = _hcRequest.getData(n, 0);
        if (n == 0 || (r <= n && std::memcmp(_recvBuf, req, static_cast<size_t>(r)) == 0)) {
            int rn = 0;
            const char* reply = _hcReply.getData(rn, 0);
            sendTo(&from, reinterpret_cast<const unsigned char*>(reply), rn);
        }
        return true;
    }
    lock();
    if (NetUdpConnI* peer = __getConnection(&from)) {
        Handle<NetReceiver> receiver = peer->_receiver;
        unlock();
        deliver(receiver, &from, _recvBuf, r);
        return true;
    }
    if (_closed) {
        unlock();
        return false;
    }
    if (!_listening || !_listenReceiver) {
        unlock();
        return true; // not listening: datagrams from new sources are dropped
    }
    Handle<NetUdpConnI> peer;
    if (_driver->isDebug()) peer = new NetUdpConnICountable(this, &from);
    else peer = new NetUdpConnI(this, &from);
    Handle<NetReceiver> listenReceiver = _listenReceiver;
    unlock();
    Handle<NetReceiver> got = listenReceiver->recvConnection(peer.get());
    if (!got) {
        int rport = 0, lport = 0;
        String rhost = addrString(&from, &rport), lhost = addrString(&_addr, &lport);
        COMMON_LOG_AT(1, "Network", String("content:udp recvConnection failed: remote ") + rhost + ":" + String(rport) +
                                        " local " + lhost + ":" + String(lport));
        peer->close();
        return true;
    }
    lock();
    peer->_receiver = got;
    if (_closed) {
        _pollThread->addCloseReceiver(got);
        peer->__close();
        unlock();
        return false;
    }
    _pollThread->addConnReadyReceiver(got);
    int rport = 0, lport = 0;
    String rhost = addrString(&from, &rport), lhost = addrString(&_addr, &lport);
    COMMON_LOGFMT_AT(3, "Network", "content:poll %p: udp recvConnection local:%s:%d from:%s:%d",
                     static_cast<void*>(_pollThread.get()), lhost.c_str(), lport, rhost.c_str(), rport);
    unlock();
    deliver(got, &from, _recvBuf, r);
    return true;
}

void NetUdpListenI::onConnClose()
{
    RecLock g(this);
    if (_closed) return;
    _driver->removeUdpListen(this);
    _closed = true;
    leaveListens();
    if (_listening) {
        _pollThread->addCloseReceiver(_listenReceiver);
        _listening = false;
        _listenReceiver = 0;
    }
    while (NetUdpConnI* p = _linkConns.head()) {
        _pollThread->addCloseReceiver(p->_receiver);
        p->__close();
    }
}

void NetUdpListenI::close()
{
    RecLock g(this);
    _listening = false;
    _listenReceiver = 0;
    __checkClose();
}

void NetUdpListenI::__checkClose()
{
    if (_listening || !_linkConns.empty() || _closed) return;
    _driver->removeUdpListen(this);
    _closed = true;
    leaveListens();
}

void NetUdpListenI::leaveListens()
{
    if (!_listens) return;
    // A set's lock is taken before its sockets' locks: the set is released later, outside ours.
    _driver->removeNetListens(_listens.get());
    recyleObject(_listens.get());
    _listens = 0;
}

int NetUdpListenI::getSocket()
{
    RecLock g(this);
    return _closed ? 0 : _fd->sock.load();
}

bool NetUdpListenI::getLocal(String& host, int& port)
{
    RecLock g(this);
    if (_closed) {
        port = 0;
        return false;
    }
    net_addr a;
    if (net_sock_local_addr(_fd, &a) != 0) a = _addr;
    host = addrString(&a, &port);
    return !host.empty();
}

int NetUdpListenI::peerCount()
{
    RecLock g(this);
    return _linkConns.size();
}

int NetUdpListenI::bucketCount()
{
    RecLock g(this);
    return static_cast<int>(_buckets.size());
}

void NetUdpListenI::__addConnection(NetUdpConnI* peer)
{
    peer->_hashKey = net_addr_hashkey(&peer->_remote) & 0x7FFFFFFFu;
    size_t b = peer->_hashKey % _buckets.size();
    peer->_mapNext = _buckets[b];
    _buckets[b] = peer;
    ++_mapCount;
    _linkConns.append(peer);
    growChains<NetUdpConnI, &NetUdpConnI::_mapNext, &NetUdpConnI::_hashKey>(_buckets, _mapCount, 2);
}

NetUdpConnI* NetUdpListenI::__getConnection(const net_addr* remote)
{
    uint32_t h = net_addr_hashkey(remote) & 0x7FFFFFFFu;
    for (NetUdpConnI* p = _buckets[h % _buckets.size()]; p; p = p->_mapNext)
        if (net_addr_hashcmp(&p->_remote, remote) == 0) return p;
    return nullptr;
}

void NetUdpListenI::__removeConnection(NetUdpConnI* peer)
{
    NetUdpConnI** pp = &_buckets[peer->_hashKey % _buckets.size()];
    while (*pp && *pp != peer) pp = &(*pp)->_mapNext;
    if (*pp) {
        *pp = peer->_mapNext;
        peer->_mapNext = nullptr;
        --_mapCount;
    }
    _linkConns.remove(peer);
    if (_linkConns.empty()) __checkClose();
}

// --- peers ---------------------------------------------------------------------------------------

NetUdpConnI::NetUdpConnI(const Handle<NetUdpListenI>& listen, const net_addr* remote) : _listen(listen)
{
    _remote = *remote;
    _listen->__addConnection(this);
}

NetUdpConnI::NetUdpConnI(const Handle<NetUdpListenI>& listen, const net_addr* remote,
                         const Handle<NetReceiver>& receiver)
    : _listen(listen), _receiver(receiver)
{
    _remote = *remote;
    _listen->__addConnection(this);
}

NetUdpConnI::~NetUdpConnI() { close(); }

int NetUdpConnI::send(const Stream& data)
{
    int len = 0;
    const unsigned char* p = data.getData(len, 0);
    return send(p, len);
}

int NetUdpConnI::send(const unsigned char* data, int len)
{
    if (_closed) return 0;
    return _listen->sendTo(&_remote, data, len);
}

int NetUdpConnI::send(int, int, const Stream& data) { return send(data); }
int NetUdpConnI::send(int, int, const unsigned char* data, int len) { return send(data, len); }

void NetUdpConnI::close()
{
    RecLock g(_listen.get());
    __close();
}

void NetUdpConnI::__close()
{
    if (_closed) return;
    _listen->__removeConnection(this);
    _receiver = 0;
    _closed = true;
}

int NetUdpConnI::getSocket() { return _closed ? 0 : _listen->getSocket(); }

bool NetUdpConnI::getLocal(String& host, int& port)
{
    if (_closed) {
        port = 0;
        return false;
    }
    return _listen->getLocal(host, port);
}

bool NetUdpConnI::getRemote(String& host, int& port)
{
    if (_closed) {
        port = 0;
        return false;
    }
    host = addrString(&_remote, &port);
    return true;
}

} // namespace Common
