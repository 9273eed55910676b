// The network driver: construction, the "entry1" tick, connect and listen by protocol name,
// the socket registries, the watchdog and shutdown.
#include "Common/NetI/NetDriverI.h"
#include "Common/NetI/HttpI.h"
#include "Common/NetI/NetEmulatorI.h"
#include "Common/NetI/NetStreamI.h"
#include "Common/NetI/TlsI.h"

#include <cstring>

#include "Common/Constants.h"
#include "Common/Resolve/Resolve.h"

namespace Common {

#define DRV_LOG(level, text) COMMON_LOG_AT(level, "Network", text)

namespace {

const NetProtocolInfo kProtocols[] = {
    {"tcp", 1, false, -1, false, 96, 112, 0, 48},     {"tcpp", 17, true, -1, false, 97, 113, 0, 49},
    {"tls", 4, false, 0, false, 98, 114, 50, 51},     {"tlsp", 20, true, 0, false, 99, 115, 52, 53},
    {"gmtls", 8, false, 1, false, 98, 114, 54, 55},   {"gmtlsp", 24, true, 1, false, 99, 115, 56, 57},
    {"http", 2, false, -1, true, 100, 116, 0, 58},    {"httpp", 18, true, -1, true, 101, 117, 0, 59},
    {"udp", 0, false, -1, false, 102, 118, 0, 0},
};

class NetDriverEntry : public Thread {
public:
    explicit NetDriverEntry(NetDriverI* d) : _driver(d) {}
    void onRun() override { _driver->entry1(); }
    NetDriverI* _driver; // the driver stops this thread before it goes
};


// Calls fn on the head of a registry until it is empty; fn runs with the lock released and is
// expected to remove the object.
template <class List, class Fn>
void drainList(RecMutex& m, List& list, Fn fn)
{
    RecLock g(m);
    while (auto* head = list.head()) {
        auto h = liveHandle(head);
        TmpUnlock u(m);
        if (h) fn(h);
        else Common::sleep(1); // its destructor is on the way and removes it
    }
}

} // namespace

const NetProtocolInfo* findNetProtocol(const String& name)
{
    for (const auto& p : kProtocols)
        if (name == p.name) return &p;
    return nullptr;
}

// --- creation -------------------------------------------------------------------------------------

Handle<NetDriver> NetDriver::create(int maxFds, int polls)
{
    String text = String("content:NetDriver::create maxFds:") + String(maxFds) + " polls:" + String(polls);
    Handle<NetDriverI> d;
    try {
        if (polls < 1) throw Exception(String("invalid poll number: ") + String(polls));
        d = new NetDriverI(maxFds, polls);
        d->start();
        DRV_LOG(2, text);
        return d;
    } catch (const Exception& e) {
        if (d) d->shutdown();
        DRV_LOG(1, text + " failed:" + e.reason());
        return Handle<NetDriver>();
    }
}

void NetDriver::setNetSuspend(bool on) { net_set_suspend(on); }

NetDriverI::NetDriverI(int maxFds, int polls) : _maxFds(maxFds), _polls(polls)
{
    _resolveManager = new ResolveManagerI;
    _tls = std::make_unique<TlsDriverState>();
    _http = std::make_unique<HttpDriverState>();
    _emulator = new NetEmulatorI;
    _mapUdpListens.assign(100, nullptr);
    _lastSchdTicks = getCurTicks();
    std::memset(_healthWhitelist, 0, sizeof(_healthWhitelist));
    _healthResponse = "OK";
}

NetDriverI::~NetDriverI() {}

void NetDriverI::start()
{
    for (int i = 0; i < _polls; ++i) _pollThreads.push_back(new PollThreadI(this, _maxFds));
    _defaultIpv6 = false;
    checkIpv6();
    _entryState = 0;
    _entryThread = new NetDriverEntry(this);
    if (!_entryThread->startRun(1, "entry1")) _entryState = 2;
}

void NetDriverI::checkIpv6()
{
    net_addr a;
    if (_pollThreads.empty() || net_local_ip6addr(_pollThreads[0]->_netData, &a) != 0) {
        _hasIpv6 = false;
        return;
    }
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&a.u.in6.sin6_addr);
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
        _hasIpv6 = false;
        return;
    }
    DRV_LOG(2, String("content:network has valid local ipv6 address: ") + net_addr2text(&a));
    _hasIpv6 = true;
}

// --- the tick -------------------------------------------------------------------------------------

void NetDriverI::entry1()
{
    _entryTid = getTid();
    while (_entryState == 0) {
        int r = schd();
        recyleClear();
        Common::sleep(r <= 0 ? 10 : 1);
    }
    _entryState = 2;
}

int NetDriverI::schd()
{
    unsigned now = getCurTicks();
    _lastSchdTicks = now;
    int fastCount;
    {
        RecLock g(_streamMutex);
        for (int pass = 0; pass < 2; ++pass) {
            bool fast = pass == 1;
            int n = fast ? _streams2.size() : _streams1.size();
            if (n > 100) n = 100;
            for (int i = 0; i < n; ++i) {
                NetStreamSchd* h = fast ? _streams2.head() : _streams1.head();
                if (!h) break;
                unsigned stamp = fast ? h->_stamp2 : h->_stamp1;
                if (i > 0 && now - stamp < (fast ? 20u : 2000u)) break;
                if (fast) _streams2.remove(h);
                else _streams1.remove(h);
                Handle<NetStreamSchd> keep = liveHandle(h);
                TmpUnlock u(_streamMutex);
                if (keep) keep->schd();
            }
        }
        fastCount = _streams2.size();
    }
    visitTlsServers(now);
    visitHttpConns(now);
    _emulator->schd();
    _resolveManager->schd();
    _flowRecord.clearClosedFlow();
    return fastCount;
}

void NetDriverI::fileStream(NetStreamSchd* s, bool fast)
{
    // Out of whichever list holds it, then to the tail of the chosen one, stamped now.
    RecLock g(_streamMutex);
    _streams1.remove(s);
    _streams2.remove(s);
    if (fast) {
        s->_stamp2 = getCurTicks();
        _streams2.append(s);
    } else {
        s->_stamp1 = getCurTicks();
        _streams1.append(s);
    }
}

void NetDriverI::unfileStream(NetStreamSchd* s)
{
    RecLock g(_streamMutex);
    _streams1.remove(s);
    _streams2.remove(s);
}

// --- connect --------------------------------------------------------------------------------------

Handle<NetSender> NetDriverI::connect(const String& protocol, const String& localHost, int localPort,
                                      const String& remoteHost, int remotePort, const Handle<NetReceiver>& receiver,
                                      bool reuse)
{
    DRV_LOG(2, String("content:NetDriverI::connect ") + localHost + ":" + String(localPort) + " " + protocol + "://" +
                   remoteHost + ":" + String(remotePort));
    CounterGuard guard(&_counter);
    const NetProtocolInfo* p = findNetProtocol(protocol);
    int code = -1;
    Handle<NetSender> result;
    do {
        if (_shutdown) { code = 16; break; }
        if (_networkDown) { code = 18; break; }
        if (p && p->ssl >= 0 && !readyForClient(static_cast<SslType>(p->ssl))) { code = 17; break; }
        String hostText = remoteHost;
        if (remotePort != 80) hostText += String(":") + String(remotePort);

        String proxy;
        ProxyType proxyType = ProxyNone;
        String httpProxy, httpsProxy;
        {
            RecLock g(_configMutex);
            httpProxy = _httpProxy;
            httpsProxy = _httpsProxy;
        }
        bool tcpKind = p && p->listenKind != 0;
        if (httpsProxy.empty()) {
            if (!httpProxy.empty() && p && p->http && isProxyHost(remoteHost)) {
                proxy = httpProxy;
                proxyType = ProxyHttp;
            }
        } else if (tcpKind && isProxyHost(remoteHost)) {
            proxy = httpsProxy;
            proxyType = ProxyHttpsConnect;
        }

        std::vector<String> v4, v6;
        bool v6First = false;
        if (proxy.empty()) {
            if (!resolveHosts(remoteHost, v4, v6, v6First, 6000)) { code = 32; break; }
        } else {
            String proxyHost = proxy;
            int proxyPort = 80;
            int colon = proxy.find(':', 0);
            if (colon >= 0) {
                proxyPort = proxy.substr(colon + 1, -1).toInt(0);
                proxyHost = proxy.substr(0, colon);
                if (proxyPort < 1 || proxyPort > 65534) { code = 33; break; }
            }
            if (!resolveHosts(proxyHost, v4, v6, v6First, 6000)) { code = 34; break; }
            remotePort = proxyPort;
        }
        const std::vector<String>* list;
        if (v6First || _defaultIpv6) {
            list = !v6.empty() ? &v6 : &v4;
            if (list->empty()) { code = 37; break; }
        } else {
            list = !v4.empty() ? &v4 : &v6;
            if (list->empty()) { code = 38; break; }
        }
        size_t idx = list->size() > 1 ? getRand(static_cast<unsigned>(list->size() - 1)) : 0;
        String addrText = getHostMap((*list)[idx]);
        int srcPort = getSrcPortMap(localPort, addrText, remotePort);

        net_addr remote;
        if (net_host2addr(addrText.c_str(), remotePort, 3, &remote) != 0) { code = 48; break; }
        if (remote.addr_family == AF_INET && (net_addr_is_wildcard(&remote) || net_addr_port(&remote) == 0)) {
            code = 65;
            break;
        }
        if (remote.addr_family == AF_INET6 && (net_addr_is_wildcard(&remote) || net_addr_port(&remote) == 0)) {
            code = 66;
            break;
        }
        net_addr local;
        if (net_host2addr(localHost.c_str(), srcPort, remote.addr_family == AF_INET6 ? 2 : 1, &local) != 0) {
            code = 80;
            break;
        }
        if (!p) { code = 0; break; }

        if (p->listenKind != 0) {
            net_fd* fd = net_tcp_conn(_pollThreads[0]->_netData, &local, &remote, reuse, 0, 0);
            if (!fd) { code = p->connectSocketCode; break; }
            Handle<NetTcpConnI> conn;
            if (p->ssl >= 0)
                conn = createTlsClientConn(fd, static_cast<SslType>(p->ssl), hostText, proxyType, remoteHost);
            else if (p->http) conn = createUnregisteredHttpClientConn(fd, hostText, proxyType).get();
            else conn = createTcpConn(fd, hostText, proxyType, false);
            if (!conn) { code = p->connectObjectCode; break; }
            // The poll thread sees the socket only once its receiver is set: a peer may send at
            // once (a server's first ping), and bytes read before would have nobody to take them
            // (a scrambled connection loses its key with its first frame).
            if (p->framed) {
                Handle<PacketSenderI> framer = new PacketSenderI(conn.get(), receiver);
                conn->setReceiver(framer.get());
                result = framer.get();
            } else {
                conn->setReceiver(receiver);
                result = conn.get();
            }
            if (!net_set_userdata(fd, conn.get())) {
                conn->setReceiver(Handle<NetReceiver>());
                conn->close();
                result = Handle<NetSender>();
                code = p->connectObjectCode;
            }
            break;
        }

        // "udp": a socket of its own unless a fixed local port already has a listen set.
        Handle<NetListensI> set;
        {
            RecLock g(_mutex);
            if (srcPort != 0) set = __getNetListens(&local);
            if (!set) {
                net_fd* fd = net_udp_open(_pollThreads[0]->_netData, &local, reuse, 1048576, 1048576);
                if (!fd) { code = 102; break; }
                if (srcPort == 0) net_addr_set_port(&local, net_addr_port(&fd->local));
                set = new NetListensI(this, &local);
                Handle<NetUdpListenI> l = createUdpListen(fd, &local, set, Handle<NetReceiver>());
                if (!l) {
                    set->close();
                    code = 118;
                    break;
                }
                set->AddSender(l.get());
            }
        }
        result = set->connect(&remote, receiver).get();
        return result;
    } while (false);

    if (code >= 0) {
        COMMON_LOGFMT_AT(1, "Network", "content:NetDriverI::connect to %s://%s:%d failed 0x%x", protocol.c_str(),
                         remoteHost.c_str(), remotePort, code);
        recyleObject(receiver.get());
        return Handle<NetSender>();
    }
    return result;
}

// --- listen ---------------------------------------------------------------------------------------

Handle<NetSender> NetDriverI::listen(const String& protocol, const String& host, int port,
                                     const Handle<NetReceiver>& receiver, bool reuse)
{
    CounterGuard guard(&_counter);
    int code = -1;
    Handle<NetSender> result;
    do {
        if (_shutdown) { code = 16; break; }
        DRV_LOG(2, String("content:NetDriverI::listen ") + host + ":" + String(port) + " " + protocol);
        net_addr addr;
        if (host.empty()) {
            String probe = net_discovery_ipv4();
            bool v6 = _hasIpv6 || resolveIpAddress(probe, 3000) != probe || getDefaultIpv6();
            if (v6) {
                if (net_host2addr("", port, 2, &addr) != 0) { code = 32; break; }
            } else if (net_host2addr("", port, 1, &addr) != 0) {
                code = 33;
                break;
            }
        } else {
            String a = resolveIpAddress(host, 3000);
            if (net_host2addr(a.c_str(), port, 3, &addr) != 0) { code = 34; break; }
        }
        const NetProtocolInfo* p = findNetProtocol(protocol);
        if (!p) { code = 0; break; }
        if (p->listenKind != 0) {
            if (p->ssl >= 0 && !readyForServer(static_cast<SslType>(p->ssl))) { code = p->listenNotReadyCode; break; }
            net_fd* fd = net_tcp_listen(_pollThreads[0]->_netData, &addr, reuse);
            if (!fd) { code = p->listenSocketCode; break; }
            return createTcpListen(fd, receiver, p->listenKind).get();
        }
        Handle<NetListensI> existing;
        Handle<NetListensI> set;
        {
            RecLock g(_mutex);
            if (port != 0) existing = __getNetListens(&addr);
            if (!existing) {
                int n = (port != 0 && reuse) ? _polls : 1;
                for (int i = 0; i < n; ++i) {
                    net_fd* fd = net_udp_open(_pollThreads[static_cast<size_t>(i)]->_netData, &addr, reuse, 1048576,
                                              1048576, true);
                    if (!fd) {
                        if (set) set->close();
                        code = 80;
                        break;
                    }
                    if (i == 0) {
                        net_addr_set_port(&addr, net_addr_port(&fd->local));
                        set = new NetListensI(this, &addr);
                    }
                    Handle<NetUdpListenI> l = createUdpListen(fd, &addr, set, receiver);
                    if (!l) {
                        set->close();
                        code = 81;
                        break;
                    }
                    set->AddSender(l.get());
                }
                if (code >= 0) break;
                return set.get();
            }
        }
        if (existing->listen(receiver)) return existing.get();
        code = 82;
    } while (false);

    COMMON_LOGFMT_AT(1, "Network", "content:NetDriverI::listen %s://%s:%d failed 0x%x", protocol.c_str(), host.c_str(),
                     port, code);
    recyleObject(receiver.get());
    return result;
}

// --- supervision ----------------------------------------------------------------------------------

uint64_t NetDriverI::watchDogCheck(int limitMs)
{
    CounterGuard guard(&_counter);
    if (_shutdown) return 0;
    unsigned d = getCurTicks() - _lastSchdTicks;
    if (d > 15000 && _entryTid) {
        DRV_LOG(0, String("content:NetDriver thread1 block over(ms): ") + String(d) + dumpStack());
        if (static_cast<unsigned>(limitMs) < d) return _entryTid;
    }
    for (auto& t : _pollThreads) {
        uint64_t id = t->watchDogCheck(limitMs);
        if (id) return id;
    }
    unsigned ticks, pkts;
    {
        BufferLock g(_sendOnlyLock);
        ticks = _sendOnlyTicks;
        pkts = _sendOnlyPkts;
    }
    if (ticks != 0 && getCurTicks() - ticks > 2999 && pkts > 2) {
        COMMON_LOGFMT_AT(1, "Network", "content:NetDriver total send/recv pkts:%d/%d",
                         static_cast<int>(totalSendPkts(nullptr, nullptr)),
                         static_cast<int>(totalRecvPkts(nullptr, nullptr)));
        BufferLock g(_sendOnlyLock);
        _sendOnlyPkts = 0;
        _sendOnlyTicks = 0;
    }
    return 0;
}

void NetDriverI::setBackground(bool background)
{
    if (_background.exchange(background) == background) return;
    DRV_LOG(2, String("content:NetDriverI::setBackground ") + String(background ? 1 : 0));
}

void NetDriverI::setNetworkChanged(bool, bool down)
{
    _networkDown = down;
    checkIpv6();
    drainList(_mutex, _linkUdpListens, [](const Handle<NetUdpListenI>& l) { l->onConnClose(); });
    _resolveManager->clear();
}

void NetDriverI::shutdown()
{
    if (_shutdown.exchange(true)) return;
    DRV_LOG(2, "content:NetDriverI::shutdown");
    while (_counter.count() > 0) Common::sleep(10);
    if (_entryState == 0) {
        _entryState = 1;
        while (_entryState == 1) Common::sleep(10);
    }
    for (auto& t : _pollThreads) t->stopRun(true);
    while (_resolveManager->isQuerying()) Common::sleep(10);
    _resolveManager->clear();
    drainList(_mutex, _linkUdpListens, [](const Handle<NetUdpListenI>& l) { l->onConnClose(); });
    drainList(_mutex, _linkTcpListens, [](const Handle<NetTcpListenI>& l) { l->onConnClose(); });
    drainList(_mutex, _linkTcpConns, [](const Handle<NetTcpConnI>& c) { c->onConnClose(); });
    _emulator->close();
    drainList(_streamMutex, _streams1, [this](const Handle<NetStreamSchd>& s) {
        unfileStream(s.get());
        s->close();
    });
    drainList(_streamMutex, _streams2, [this](const Handle<NetStreamSchd>& s) {
        unfileStream(s.get());
        s->close();
    });
    // Callbacks queued on the stopped threads are dropped: nobody runs them any more.
    for (auto& t : _pollThreads) {
        RecLock g(t.get());
        t->_connReadyReceivers.clear();
        t->_sendReadyReceivers.clear();
        t->_closeReceivers.clear();
    }
    for (auto& t : _pollThreads) t->releaseDriver();
    _pollThreads.clear();
    _entryThread = 0;
}

// --- statistics and resolution --------------------------------------------------------------------

#define DRV_FLOW(type, name)                                     \
    type NetDriverI::name(type* values, int* count)              \
    {                                                            \
        BufferLock g(_sendOnlyLock);                             \
        return _flowRecord.name(values, count, _sendOnlyPkts, _sendOnlyTicks); \
    }
DRV_FLOW(double, sendAvgKbps)
DRV_FLOW(double, recvAvgKbps)
DRV_FLOW(int, sendAvgPkts)
DRV_FLOW(int, recvAvgPkts)
DRV_FLOW(long long, totalSendBytes)
DRV_FLOW(long long, totalRecvBytes)
DRV_FLOW(long long, totalSendPkts)
DRV_FLOW(long long, totalRecvPkts)

void NetDriverI::totalReset() { _flowRecord.totalReset(); }

bool NetDriverI::resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6,
                              bool& ipv6First, int timeoutMs)
{
    return _resolveManager->resolveHosts(host, ipv4, ipv6, ipv6First, timeoutMs);
}

bool NetDriverI::resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results, int timeoutMs)
{
    return _resolveManager->resolveHosts(hosts, results, timeoutMs);
}

String NetDriverI::resolveIpAddress(const String& host, int timeoutMs)
{
    return _resolveManager->firstAddress(host, timeoutMs, "content:NetDriverI::resolveIpAddress ");
}

Handle<NetStream> NetDriverI::stream(const Handle<StreamReceiver>& receiver, bool timestamp, long long offset,
                                     bool security)
{
    Handle<NetStreamI> s = new NetStreamI(this, receiver, timestamp, offset, security);
    s->start();
    return s;
}

// --- registries -----------------------------------------------------------------------------------

Handle<ConnFlowRecordI> NetDriverI::createConnFlowRecord(int type1, int type2)
{
    Handle<ConnFlowRecordI> f = new ConnFlowRecordI(type1, type2);
    _flowRecord.addConnFlow(f);
    return f;
}

Handle<NetTcpConnI> NetDriverI::createTcpConn(net_fd* fd, const String& host, ProxyType proxy, bool registered)
{
    if (proxy == ProxyHttpsConnect && !isSafeHostText(host)) {
        // The host text would go into the CONNECT line and Host header.
        DRV_LOG(1, "content:NetDriverI::createTcpConn host text refused");
        net_close(fd);
        return Handle<NetTcpConnI>();
    }
    RecLock g(_mutex);
    Handle<NetTcpConnI> c;
    if (_debug) c = new NetTcpConnICountable(this, fd, host, proxy, NetFlowTcp);
    else c = new NetTcpConnI(this, fd, host, proxy, NetFlowTcp);
    _linkTcpConns.append(c.get());
    if (registered && !net_set_userdata(fd, c.get())) return Handle<NetTcpConnI>();
    return c;
}

void NetDriverI::removeTcpConn(NetTcpConnI* conn)
{
    RecLock g(_mutex);
    _linkTcpConns.remove(conn);
    net_close(conn->_fd);
}

Handle<NetUdpListenI> NetDriverI::createUdpListen(net_fd* fd, net_addr* local, const Handle<NetListensI>& listens,
                                                  const Handle<NetReceiver>& receiver)
{
    RecLock g(_mutex);
    Handle<NetUdpListenI> l;
    if (receiver) {
        if (_debug) l = new NetUdpListenICountable(this, fd, local, receiver, listens);
        else l = new NetUdpListenI(this, fd, local, receiver, listens);
    } else {
        if (_debug) l = new NetUdpListenICountable(this, fd, local, listens);
        else l = new NetUdpListenI(this, fd, local, listens);
    }
    _linkUdpListens.append(l.get());
    net_addr wl[16];
    String req, resp;
    if (healthCheckFor(net_addr_port(&l->_addr), false, wl, req, resp)) l->setHealthCheckParams(wl, req, resp);
    if (!net_set_userdata(fd, l.get())) return Handle<NetUdpListenI>();
    return l;
}

void NetDriverI::removeUdpListen(NetUdpListenI* l)
{
    RecLock g(_mutex);
    if (l->_whitelist[0].len) removeHealthPort(net_addr_port(&l->_addr), false);
    _linkUdpListens.remove(l);
    net_close(l->_fd);
}

Handle<NetTcpListenI> NetDriverI::createTcpListen(net_fd* fd, const Handle<NetReceiver>& receiver, int kind)
{
    RecLock g(_mutex);
    Handle<NetTcpListenI> l;
    if (_debug) l = new NetTcpListenICountable(this, fd, receiver, kind);
    else l = new NetTcpListenI(this, fd, receiver, kind);
    _linkTcpListens.append(l.get());
    net_addr wl[16];
    String req, resp;
    if (healthCheckFor(net_addr_port(&fd->local), true, wl, req, resp)) l->setHealthCheckParams(wl, req, resp);
    if (!net_set_userdata(fd, l.get())) return Handle<NetTcpListenI>();
    return l;
}

void NetDriverI::removeTcpListen(NetTcpListenI* l)
{
    RecLock g(_mutex);
    if (l->_healthWhitelist[0].len) removeHealthPort(net_addr_port(&l->_fd->local), true);
    _linkTcpListens.remove(l);
    net_close(l->_fd);
}

// --- UDP listen sets by local address -------------------------------------------------------------

void NetDriverI::__addNetListens(NetListensI* set)
{
    set->_mapHash = net_addr_hashkey(&set->_local) & 0x7FFFFFFFu;
    // Grows when the count before this insertion reaches twice the bucket count.
    growChains<NetListensI, &NetListensI::_mapNext, &NetListensI::_mapHash>(_mapUdpListens, _mapUdpListensCount + 1, 2);
    size_t b = set->_mapHash % _mapUdpListens.size();
    set->_mapNext = _mapUdpListens[b];
    _mapUdpListens[b] = set;
    set->_filed = true;
    ++_mapUdpListensCount;
}

Handle<NetListensI> NetDriverI::__getNetListens(const net_addr* local)
{
    uint32_t h = net_addr_hashkey(local) & 0x7FFFFFFFu;
    for (NetListensI* s = _mapUdpListens[h % _mapUdpListens.size()]; s; s = s->_mapNext)
        if (net_addr_hashcmp(&s->_local, local) == 0) return liveHandle(s);
    return Handle<NetListensI>();
}

void NetDriverI::removeNetListens(NetListensI* set)
{
    RecLock g(_mutex);
    if (!set->_filed) return; // already taken out when its socket closed
    NetListensI** pp = &_mapUdpListens[set->_mapHash % _mapUdpListens.size()];
    while (*pp && *pp != set) pp = &(*pp)->_mapNext;
    if (!*pp) {
        assertPrint("set in _mapUdpListens", __FILE__, __LINE__);
        return;
    }
    *pp = set->_mapNext;
    set->_mapNext = nullptr;
    set->_filed = false;
    --_mapUdpListensCount;
}

} // namespace Common
