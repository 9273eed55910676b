// The socket implementation of the network driver and its socket objects.
//
// Threads: "entry1" runs NetDriverI::schd about every 10 ms; each "PollThreadI" waits on its poll
// set, calls the socket objects' onReceive/onSend and delivers the queued onConnReady, onSendReady
// and onConnClose calls with no lock held. connect, listen, settings and statistics run on the
// caller's thread.
// Lock order: a socket object's own lock, then the driver's _mutex, then _healthMutex; a listen
// set's lock before the driver's _mutex; _streamMutex and _mutex are never held together by schd.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Common/Net.h"
#include "Common/NetI/NetLink.h"
#include "Common/NetI/NetPacket.h"
#include "Common/NetI/net_sock.h"
#include "Common/Util.h"

namespace Common {

class NetDriverI;
class PollThreadI;
class NetTcpConnI;
class NetTcpListenI;
class NetUdpListenI;
class TlsConnI;
class HttpClientConnI;
class HttpServerConnI;
class HttpDriverState;
class NetEmulatorI;
class NetUdpConnI;
class NetListensI;
class ResolveManager;

// --- calls in progress ---------------------------------------------------------------------------

class Counter {
public:
    void inc() { _count.fetch_add(1); }
    void dec() { _count.fetch_sub(1); }
    int count() const { return _count.load(std::memory_order_seq_cst); }

private:
    std::atomic<int> _count{0};
};

class CounterGuard {
public:
    explicit CounterGuard(Counter* c) : _counter(c) { _counter->inc(); }
    ~CounterGuard() { _counter->dec(); }
    CounterGuard(const CounterGuard&) = delete;
    CounterGuard& operator=(const CounterGuard&) = delete;

private:
    Counter* _counter;
};

// --- traffic flow records ------------------------------------------------------------------------

class ConnFlowRecordI : virtual public Shared {
public:
    ConnFlowRecordI(int type1, int type2) : _type1(type1), _type2(type2) {}
    void totalSend(int bytes);
    void totalRecv(int bytes);
    void close() { _closed = true; }

    std::atomic<bool> _closed{false};
    int _type1;
    int _type2;
    Lock _sendLock;
    long long _sendBytes = 0;
    long long _sendPkts = 0;
    TotalTool _sendBytesRate;
    TotalTool _sendPktsRate;
    Lock _recvLock;
    long long _recvBytes = 0;
    long long _recvPkts = 0;
    TotalTool _recvBytesRate;
    TotalTool _recvPktsRate;
};

class NetFlowRecordI {
public:
    NetFlowRecordI();
    void addConnFlow(const Handle<ConnFlowRecordI>& flow);
    double sendAvgKbps(double* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    double recvAvgKbps(double* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    int sendAvgPkts(int* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    int recvAvgPkts(int* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    long long totalSendBytes(long long* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    long long totalRecvBytes(long long* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    long long totalSendPkts(long long* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    long long totalRecvPkts(long long* values, int* count, unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    void totalReset();
    void clearClosedFlow();
    int flowCount();

private:
    void fold(unsigned& sendOnlyPkts, unsigned& sendOnlyTicks);
    template <class V>
    V copyOut(const V* src, V* values, int* count);

    RecMutex _lock;
    double _sendKbps[7] = {};
    double _recvKbps[7] = {};
    int _sendPps[7] = {};
    int _recvPps[7] = {};
    long long _totalSendBytes[7] = {};
    long long _totalRecvBytes[7] = {};
    long long _totalSendPkts[7] = {};
    long long _totalRecvPkts[7] = {};
    unsigned _lastUpdate = 0;
    unsigned _lastClean;
    std::vector<Handle<ConnFlowRecordI>> _flows;
};

// --- poll threads ---------------------------------------------------------------------------------

class PollThreadI : public Thread, public RecMutex {
public:
    PollThreadI(const Handle<NetDriverI>& driver, int maxFds);
    ~PollThreadI() override;
    void onRun() override;
    void addConnReadyReceiver(const Handle<NetReceiver>& r);
    void addSendReadyReceiver(const Handle<NetReceiver>& r);
    void addCloseReceiver(const Handle<NetReceiver>& r);
    uint64_t watchDogCheck(int limitMs);
    // Drops the driver reference once the thread has stopped (breaks the driver/thread cycle).
    void releaseDriver();

    Handle<NetDriverI> _driver;
    net_data* _netData = nullptr;
    std::vector<Handle<NetReceiver>> _connReadyReceivers;
    std::vector<Handle<NetReceiver>> _sendReadyReceivers;
    std::vector<Handle<NetReceiver>> _closeReceivers;
    std::atomic<uint64_t> _tid{0};
    std::atomic<unsigned> _heartbeatTicks{0};

private:
    void notify();
};

// The poll thread that owns a socket record.
inline PollThreadI* pollThreadOf(net_fd* fd) { return static_cast<PollThreadI*>(fd->owner); }

// --- UDP listen sets --------------------------------------------------------------------------------

class NetListensI : public NetSender, public RecMutex {
public:
    // The caller holds the driver's _mutex; the set files itself in the driver's table.
    NetListensI(const Handle<NetDriverI>& driver, const net_addr* local);
    ~NetListensI() override;
    void AddSender(const Handle<NetSender>& sender);
    bool listen(const Handle<NetReceiver>& receiver);
    Handle<NetUdpConnI> connect(const net_addr* remote, const Handle<NetReceiver>& receiver);

    int send(unsigned, int, int, const Stream&) override { return -1; }
    int send(const Stream&) override { return -1; }
    int send(const unsigned char*, int) override { return -1; }
    int send(int, int, const Stream&) override { return -1; }
    int send(int, int, const unsigned char*, int) override { return -1; }
    void close() override;
    bool isSendReady() override { return false; }
    bool isClosed() override;
    void setBufSize(int, int) override {}
    void setParams(const std::map<String, String>&) override {}
    String protocol() override;
    int getSocket() override;
    bool getLocal(String& host, int& port) override;

    Handle<NetDriverI> _driver;
    std::vector<Handle<NetSender>> _senders;
    net_addr _local;
    NetListensI* _mapNext = nullptr; // link in the driver's _mapUdpListens
    uint32_t _mapHash = 0;
    bool _filed = false;
    bool _closed = false;
};

// --- socket objects ---------------------------------------------------------------------------------

// A byte-stream connection over one TCP socket, with a send queue, back-pressure at 512 KiB, a
// 64 MiB limit and the CONNECT handshake of an HTTPS proxy. TLS and HTTP-tunnel connections derive
// from it and replace its four protected steps.
class NetTcpConnI : public NetSender, public NetListener, public RecMutex {
public:
    NetTcpConnI(const Handle<NetDriverI>& driver, net_fd* fd, const String& host, ProxyType proxy, NetFlowType kind);
    ~NetTcpConnI() override;

    int send(const Stream& data) override;
    int send(const unsigned char* data, int len) override;
    int send(int channel, int param, const Stream& data) override;
    int send(int channel, int param, const unsigned char* data, int len) override;
    void close() override;
    bool isSendReady() override;
    bool isClosed() override { return _closed; }
    void setBufSize(int sendSize, int recvSize) override;
    String protocol() override { return "tcp"; }
    int getSocket() override;
    bool getLocal(String& host, int& port) override;
    bool getRemote(String& host, int& port) override;
    void onSend() override;
    bool onReceive() override;

    void setReceiver(const Handle<NetReceiver>& receiver);
    // The close the network caused: the receiver hears onConnClose.
    void onConnClose();
    int queuedBytes();

protected:
    virtual void __onSendData();
    virtual void onRecvData(const unsigned char* data, int len);
    virtual void onClosed() {}
    virtual void __onConnReady();
    // Whether a receiver set now hears onConnReady at once (TLS waits for its handshake).
    virtual bool userReady() { return _connected; }
    // Runs onConnClose with the connection lock fully released.
    void connCloseUnlocked();
    // Queues the receiver's onSendReady when a send was refused readiness since the last one.
    void payOwedSendReady();
    void writeProxyRequest();

public:
    Handle<NetDriverI> _driver;
    Handle<PollThreadI> _pollThread;
    NetPacketArray _sendPkts;
    net_fd* _fd;
    String _host;
    ProxyType _proxyType;
    String _proxyRecv;
    String _proxyPending; // unsent rest of the CONNECT request
    Handle<NetReceiver> _receiver;
    std::atomic<bool> _closed{false};
    std::atomic<bool> _connected{false};
    bool _waitSendReady = false;
    std::atomic<int> _proxyState{0};
    Handle<ConnFlowRecordI> _flowRecord;
    NetLink<NetTcpConnI> _link;
    unsigned char _recvBuf[65536];
};

class NetTcpConnICountable : public Countable<NetTcpConnICountable>, public NetTcpConnI {
public:
    using NetTcpConnI::NetTcpConnI;
};

// The CONNECT request sent to an HTTPS proxy for host text H.
String proxyConnectRequest(const String& host);
// Checks a proxy answer collected so far: 1 when complete and 2xx (bodyStart gets the offset of
// the bytes after the blank line), 0 when more is needed, -1 when refused.
int parseProxyAnswer(const unsigned char* data, int len, int& bodyStart);
// A host text that may stand in a request line and Host header: no CR, LF, blanks or controls.
bool isSafeHostText(const String& host);

class NetUdpListenI;

// Whether a probe source matches an entry of a 16-entry health-check whitelist (addresses only;
// an IPv4-mapped IPv6 source also matches its IPv4 entry).
bool healthWhitelistMatch(const net_addr* src, const net_addr* whitelist);

// One UDP peer: a NetSender sending datagrams to its address from the shared socket. It has no
// lock of its own: the socket's lock protects it.
class NetUdpConnI : public NetSender {
public:
    NetUdpConnI(const Handle<NetUdpListenI>& listen, const net_addr* remote);
    NetUdpConnI(const Handle<NetUdpListenI>& listen, const net_addr* remote, const Handle<NetReceiver>& receiver);
    ~NetUdpConnI() override;

    int send(const Stream& data) override;
    int send(const unsigned char* data, int len) override;
    int send(int channel, int param, const Stream& data) override;
    int send(int channel, int param, const unsigned char* data, int len) override;
    void close() override;
    bool isSendReady() override { return !_closed; }
    bool isClosed() override { return _closed; }
    String protocol() override { return "udp"; }
    int getSocket() override;
    bool getLocal(String& host, int& port) override;
    bool getRemote(String& host, int& port) override;
    void __close();

    Handle<NetUdpListenI> _listen;
    net_addr _remote;
    Handle<NetReceiver> _receiver;
    NetUdpConnI* _mapNext = nullptr;
    uint32_t _hashKey = 0;
    std::atomic<bool> _closed{false};
    NetLink<NetUdpConnI> _link;
};

class NetUdpConnICountable : public Countable<NetUdpConnICountable>, public NetUdpConnI {
public:
    using NetUdpConnI::NetUdpConnI;
};

// A bound UDP socket: answers health probes, hands datagrams to the peer of their source address
// and offers new peers to its listening receiver.
class NetUdpListenI : public NetSender, public NetListener, public RecMutex {
public:
    NetUdpListenI(const Handle<NetDriverI>& driver, net_fd* fd, const net_addr* local, const Handle<NetListensI>& listens);
    NetUdpListenI(const Handle<NetDriverI>& driver, net_fd* fd, const net_addr* local,
                  const Handle<NetReceiver>& receiver, const Handle<NetListensI>& listens);
    ~NetUdpListenI() override;

    int send(unsigned, int, int, const Stream&) override { return -1; }
    int send(const Stream&) override { return -1; }
    int send(const unsigned char*, int) override { return -1; }
    int send(int, int, const Stream&) override { return -1; }
    int send(int, int, const unsigned char*, int) override { return -1; }
    void close() override;
    bool isSendReady() override { return false; }
    bool isClosed() override { return _closed; }
    String protocol() override { return "udp"; }
    int getSocket() override;
    bool getLocal(String& host, int& port) override;
    void onSend() override {}
    bool onReceive() override;

    bool listen(const Handle<NetReceiver>& receiver);
    Handle<NetUdpConnI> connect(const net_addr* remote, const Handle<NetReceiver>& receiver);
    int sendTo(const net_addr* dest, const unsigned char* data, int len);
    void setHealthCheckParams(const net_addr* whitelist, const String& request, const String& reply);
    void onConnClose();
    int peerCount();
    int bucketCount();

    void __addConnection(NetUdpConnI* peer);
    void __removeConnection(NetUdpConnI* peer);
    NetUdpConnI* __getConnection(const net_addr* remote);
    void __checkClose();

    Handle<NetDriverI> _driver;
    Handle<PollThreadI> _pollThread;
    net_fd* _fd;
    net_addr _addr;
    Handle<NetReceiver> _listenReceiver;
    Handle<NetListensI> _listens;
    std::atomic<bool> _listening{false};
    std::atomic<bool> _closed{false};
    net_addr _whitelist[16];
    String _hcRequest;
    String _hcReply;
    Handle<ConnFlowRecordI> _flowRecord4;
    Handle<ConnFlowRecordI> _flowRecord6;
    std::vector<NetUdpConnI*> _buckets;
    int _mapCount = 0;
    NetLinkList<NetUdpConnI, &NetUdpConnI::_link> _linkConns;
    NetLink<NetUdpListenI> _link;
    unsigned char _recvBuf[65536];
    unsigned _recvArrival = 0; // getCurTicks when the datagram in _recvBuf came in (poll thread)

private:
    void init(const net_addr* local);
    void leaveListens();
    void deliver(const Handle<NetReceiver>& receiver, const net_addr* from, const unsigned char* data, int len);
};

class NetUdpListenICountable : public Countable<NetUdpListenICountable>, public NetUdpListenI {
public:
    using NetUdpListenI::NetUdpListenI;
};

class HealthCheckTp;

// A listening TCP socket; builds a connection of its kind on each accepted socket and offers it
// to its owner, or answers health probes from whitelisted peers.
class NetTcpListenI : public NetSender, public NetListener {
public:
    NetTcpListenI(const Handle<NetDriverI>& driver, net_fd* fd, const Handle<NetReceiver>& receiver, int kind);
    ~NetTcpListenI() override;

    void close() override;
    bool isSendReady() override { return false; }
    bool isClosed() override { return _closed; }
    String protocol() override { return "tcp"; }
    int getSocket() override;
    bool getLocal(String& host, int& port) override;
    void onSend() override {}
    bool onReceive() override;
    // Offers of TLS and HTTP-tunnel server connections once they are ready.
    bool onReceive(const Handle<NetTcpConnI>& conn, const char* word);
    void setHealthCheckParams(const net_addr* whitelist, const String& request, const String& response);
    void removeHealthCheck(HealthCheckTp* probe);
    void onConnClose();
    int healthCheckCount();

    RecMutex _mutex;
    Handle<NetDriverI> _driver;
    Handle<PollThreadI> _pollThread;
    net_fd* _fd;
    Handle<NetReceiver> _receiver;
    int _kind;
    std::atomic<bool> _closed{false};
    net_addr _healthWhitelist[16];
    String _healthRequest;
    String _healthResponse;
    std::set<Handle<HealthCheckTp>> _healthChecks;
    NetLink<NetTcpListenI> _link;

private:
    bool offer(const Handle<NetTcpConnI>& conn, const char* word);
};

class NetTcpListenICountable : public Countable<NetTcpListenICountable>, public NetTcpListenI {
public:
    using NetTcpListenI::NetTcpListenI;
};

// Answers health probes on one accepted socket.
class HealthCheckTp : public NetListener {
public:
    HealthCheckTp(const Handle<NetTcpListenI>& listener, net_fd* fd, const String& request, const String& response);
    ~HealthCheckTp() override;
    bool start();
    void onSend() override {}
    bool onReceive() override;
    void close();

    RecMutex _mutex;
    Handle<NetTcpListenI> _listener;
    net_fd* _fd;
    std::atomic<bool> _closed{false};
    Handle<ConnFlowRecordI> _flowRecord;
    String _healthRequest;
    String _healthResponse;
};

// Turns a byte-stream connection into a packet connection: a 4-byte big-endian length (1 to
// 64 MiB) before each packet. No lock of its own: receive calls come one at a time from the inner
// connection, and sends rely on the inner sender's lock.
class PacketSenderI : public NetSender, public NetReceiver {
public:
    static constexpr int kMaxFrame = 67108864;
    PacketSenderI(const Handle<NetSender>& sender, const Handle<NetReceiver>& receiver);
    explicit PacketSenderI(const Handle<NetSender>& sender);
    ~PacketSenderI() override;

    int send(const Stream& packet) override;
    int send(const unsigned char* data, int len) override;
    void close() override;
    bool isSendReady() override;
    bool isClosed() override;
    void setBufSize(int sendSize, int recvSize) override;
    void setParams(const std::map<String, String>& params) override;
    String getParam(const String& key) override;
    String protocol() override;
    int getSocket() override;
    bool getLocal(String& host, int& port) override;
    bool getRemote(String& host, int& port) override;

    void recv(const unsigned char* data, int len) override;
    void onConnReady() override;
    void onSendReady() override;
    void onConnClose() override;

    void setReceiver(const Handle<NetReceiver>& r) { receiver = r; }

    Handle<NetSender> sender;
    Handle<NetReceiver> receiver;
    // Received bytes not yet forming a whole frame. It grows as bytes arrive (never by the
    // announced length); frames that arrive whole are handed up straight from the read.
    std::vector<unsigned char> buf;
    int frame_len = -1;

private:
    void deliver(const unsigned char* p, int n);
};

// --- the driver -------------------------------------------------------------------------------------

// A packet stream as the driver's tick sees it (packet streams derive from it).
class NetStreamSchd : virtual public Shared {
public:
    virtual void schd() = 0;
    virtual void close() = 0;
    NetLink<NetStreamSchd> _link1;
    NetLink<NetStreamSchd> _link2;
    unsigned _stamp1 = 0;
    unsigned _stamp2 = 0;
};

// One protocol name the driver serves.
struct NetProtocolInfo {
    const char* name;
    int listenKind;      // kind mask of a TCP listen; 0 for "udp"
    bool framed;         // packet framing ("p" suffix)
    int ssl;             // -1 none, else the SslType
    bool http;           // HTTP tunnel
    int connectSocketCode, connectObjectCode;
    int listenNotReadyCode, listenSocketCode;
};
const NetProtocolInfo* findNetProtocol(const String& name);

class TlsDriverState;

// Visits the due heads of a timer list ordered by `Ticks`: each is moved to the tail with the
// tick `now` (by `move`, which may file it elsewhere) and `fn` runs on it with `m` released.
template <class T, class List, class Move, class Fn>
void visitDue(RecMutex& m, List& list, unsigned T::*ticks, unsigned now, unsigned periodMs, Move move, Fn fn);

// A counted handle on an object of a registry, or null while it is being destroyed.
template <class T>
Handle<T> liveHandle(T* p)
{
    Handle<T> h;
    if (p && static_cast<Shared*>(p)->__tryIncRefCnt()) {
        h = p;
        static_cast<Shared*>(p)->__decRefCnt();
    }
    return h;
}

template <class T, class List, class Move, class Fn>
void visitDue(RecMutex& m, List& list, unsigned T::*ticks, unsigned now, unsigned periodMs, Move move, Fn fn)
{
    RecLock g(m);
    for (;;) {
        T* h = list.head();
        // Signed: a head stamped after `now` was sampled (filed meanwhile by another thread) is
        // not due, not 49 days overdue.
        if (!h || static_cast<int>(now - h->*ticks) < static_cast<int>(periodMs)) break;
        list.remove(h);
        h->*ticks = now;
        move(h);
        Handle<T> keep = liveHandle(h);
        if (!keep) continue;
        TmpUnlock u(m);
        fn(keep);
    }
}

class NetDriverI : public NetDriver {
public:
    NetDriverI(int maxFds, int polls);
    ~NetDriverI() override;
    // Starts the threads; separate from construction so that they may hold references to it.
    void start();

    // NetDriver
    void setBackground(bool background) override;
    void shutdown() override;
    uint64_t watchDogCheck(int limitMs) override;
    void setDefaultIpv6(bool on) override { _defaultIpv6 = on; }
    bool getDefaultIpv6() override { return _defaultIpv6; }
    void setNetworkChanged(bool changed, bool down) override;
    Handle<NetSender> listen(const String& protocol, const String& host, int port, const Handle<NetReceiver>& receiver,
                             bool reuse) override;
    Handle<NetSender> connect(const String& protocol, const String& localHost, int localPort, const String& remoteHost,
                              int remotePort, const Handle<NetReceiver>& receiver, bool reuse) override;
    Handle<NetStream> stream(const Handle<StreamReceiver>& receiver, bool timestamp, long long offset,
                             bool security) override;
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type) override;
    // A client engine that also checks the certificate names `peerHost` (the host dialled).
    Handle<NetSsl> createNetSsl(const Handle<SslReceiver>& receiver, bool client, SslType type,
                                const String& peerHost) override;
    void setConfig(const String& key, const String& value) override;
    String getConfig(const String& key) override;
    double sendAvgKbps(double* values, int* count) override;
    double recvAvgKbps(double* values, int* count) override;
    int sendAvgPkts(int* values, int* count) override;
    int recvAvgPkts(int* values, int* count) override;
    long long totalSendBytes(long long* values, int* count) override;
    long long totalRecvBytes(long long* values, int* count) override;
    long long totalSendPkts(long long* values, int* count) override;
    long long totalRecvPkts(long long* values, int* count) override;
    void totalReset() override;
    bool resolveHosts(const String& host, std::vector<String>& ipv4, std::vector<String>& ipv6, bool& ipv6First,
                      int timeoutMs) override;
    bool resolveHosts(const std::set<String>& hosts, std::map<String, ResolveResult>& results, int timeoutMs) override;

    // The tick of "entry1"; returns the count of streams waiting for their fast tick.
    int schd();
    void entry1();

    // Socket objects.
    // Unregistered, the poll thread does not see the socket until net_set_userdata (a client
    // registers it once its receiver is set).
    Handle<NetTcpConnI> createTcpConn(net_fd* fd, const String& host, ProxyType proxy, bool registered = true);
    void removeTcpConn(NetTcpConnI* conn);
    Handle<NetUdpListenI> createUdpListen(net_fd* fd, net_addr* local, const Handle<NetListensI>& listens,
                                          const Handle<NetReceiver>& receiver);
    void removeUdpListen(NetUdpListenI* listen);
    Handle<NetTcpListenI> createTcpListen(net_fd* fd, const Handle<NetReceiver>& receiver, int kind);
    void removeTcpListen(NetTcpListenI* listen);
    Handle<ConnFlowRecordI> createConnFlowRecord(int type1, int type2);

    // TLS connections (`peerHost` is the host dialled, which the certificate must name).
    bool readyForClient(SslType type);
    bool readyForServer(SslType type);
    Handle<NetTcpConnI> createTlsClientConn(net_fd* fd, SslType type, const String& host, ProxyType proxy,
                                            const String& peerHost);
    void createTlsServerConn(net_fd* fd, const Handle<NetTcpListenI>& listener, SslType type);
    void removeTlsServerConnFromLink(TlsConnI* conn);
    void removeTlsServerConn(TlsConnI* conn);
    // Visits server connections whose handshake is pending (the tick's part).
    void visitTlsServers(unsigned now);
    int tlsPendingServerCount();
    Handle<TlsConnI> tlsPendingServerHead();
    // The TLS manager and the server connections whose handshake is pending.
    std::unique_ptr<TlsDriverState> _tls;

    // HTTP-tunnel connections (a null handle when the socket cannot be registered).
    Handle<HttpClientConnI> createHttpClientConn(net_fd* fd, const String& host, ProxyType proxy);
    // Not yet seen by the poll thread (net_set_userdata registers it).
    Handle<HttpClientConnI> createUnregisteredHttpClientConn(net_fd* fd, const String& host, ProxyType proxy);
    Handle<HttpClientConnI> createHttpClientConn(net_fd* fd, const String& host, ProxyType proxy,
                                                 const Handle<HttpClientConnI>& primary);
    void removeHttpClientConn(HttpClientConnI* conn);
    Handle<HttpServerConnI> createHttpServerConn(const Handle<NetTcpListenI>& listener, net_fd* fd);
    void removeHttpServerConn(const Handle<HttpServerConnI>& conn);
    Handle<HttpServerConnI> findHttpServerConn(long long id);
    void waitHttpServerConn(const Handle<HttpServerConnI>& conn);
    // The tunnel timers (the tick's part).
    void visitHttpConns(unsigned now);
    int httpServerConnCount();
    std::unique_ptr<HttpDriverState> _http;

    // The UDP network emulator: every datagram of the driver's UDP sockets passes through it.
    Handle<NetEmulatorI> _emulator;

    // Packet streams' ticks: filed at the tail with a stamp of now.
    void fileStream(NetStreamSchd* s, bool fast);
    void unfileStream(NetStreamSchd* s);

    // UDP listen sets by local address (the caller holds _mutex for the first two).
    void __addNetListens(NetListensI* set);
    Handle<NetListensI> __getNetListens(const net_addr* local);
    void removeNetListens(NetListensI* set);

    // Settings.
    bool isProxyHost(const String& host);
    String getHostMap(const String& address);
    int getSrcPortMap(int localPort, const String& address, int remotePort);
    // Health-check parameters for a new listen on `port`; false when it serves none.
    bool healthCheckFor(int port, bool tcp, net_addr whitelist[16], String& request, String& response);
    void removeHealthPort(int port, bool tcp);

    // Resolution without the cache: the first address of a host text.
    String resolveIpAddress(const String& host, int timeoutMs);
    void checkIpv6();

    bool isDebug() const { return _debug; }
    PollThreadI* pollThread(int i) const { return _pollThreads[static_cast<size_t>(i)].get(); }

    std::vector<Handle<PollThreadI>> _pollThreads;
    std::atomic<bool> _background{false};
    std::atomic<bool> _networkDown{false};
    std::atomic<bool> _debug{false};
    std::atomic<bool> _shutdown{false};
    Counter _counter;
    std::atomic<int> _entryState{2};
    std::atomic<bool> _defaultIpv6{false};
    std::atomic<bool> _hasIpv6{false};
    RecMutex _mutex;
    std::vector<NetListensI*> _mapUdpListens; // bucket heads
    int _mapUdpListensCount = 0;
    NetLinkList<NetUdpListenI, &NetUdpListenI::_link> _linkUdpListens;
    NetLinkList<NetTcpConnI, &NetTcpConnI::_link> _linkTcpConns;
    NetLinkList<NetTcpListenI, &NetTcpListenI::_link> _linkTcpListens;

    RecMutex _streamMutex;
    NetLinkList<NetStreamSchd, &NetStreamSchd::_link1> _streams1;
    NetLinkList<NetStreamSchd, &NetStreamSchd::_link2> _streams2;

    // Settings.
    RecMutex _configMutex;
    RecMutex _healthMutex;
    String _hostMapsText;
    std::map<String, String> _hostMap;
    String _srcPortMapsText;
    std::map<String, int> _srcPortMap;
    String _httpProxy;
    String _httpsProxy;
    String _noProxyHostsText;
    std::vector<String> _noProxyHosts;
    String _healthWhitelistText;
    net_addr _healthWhitelist[16];
    int _healthWhitelistCount = 0;
    String _healthPortsText;
    std::set<int> _healthTcpPorts;
    std::set<int> _healthUdpPorts;
    String _healthMessageText;
    String _healthRequest;
    String _healthResponse;
    String _healthEnabledPorts;

    Handle<ResolveManager> _resolveManager;

private:
    void applyHostMaps(const String& text);
    void applySrcPortMaps(const String& text);

public:
    std::atomic<uint64_t> _entryTid{0};
    std::atomic<unsigned> _lastSchdTicks{0};
    Lock _sendOnlyLock; // guards the two send-only counters
    unsigned _sendOnlyPkts = 0;
    unsigned _sendOnlyTicks = 0;
    NetFlowRecordI _flowRecord;

private:
    int _maxFds;
    int _polls;
    Handle<Thread> _entryThread;
};

} // namespace Common
