// Overlay addresses (router id, client id, port) with their text form and hash, and the STUN
// address attributes that the P2P probing writes and reads.
#pragma once

#include <cstdint>

#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "Common/Common.h"
#include "Common/Net.h"

namespace Common {

// An address on the overlay. _client 0 = the router itself (no "." part in the text).
struct ArcAddr {
    int _router = 0; // 16 bits
    int _client = 0; // 32 bits
    int _port = 0;   // 16 bits
};

// Key of the arc driver's open hash tables.
uint32_t ArcAddr_HashKey(const ArcAddr& addr);
// 0 when router, client and port are equal, else -1.
int ArcAddr_HashCmp(const ArcAddr& a, const ArcAddr& b);

class NetArcDriverI;
class NetArcListenI;
class NetArcConnI;

struct ArcAddrHash {
    size_t operator()(const ArcAddr& a) const { return ArcAddr_HashKey(a) & 0x7FFFFFFFu; }
};
struct ArcAddrEq {
    bool operator()(const ArcAddr& a, const ArcAddr& b) const { return ArcAddr_HashCmp(a, b) == 0; }
};

// The routers' answer to a listen; local is null when no address was given.
class NetArcListenResult : virtual public Shared {
public:
    virtual void onListenResult(bool ok, const ArcAddr* local, long long listenId, const String& reason) = 0;
    ~NetArcListenResult() override {}
};

// A listen that waits for the client's overlay host.
class NetArcWaitClient : virtual public Shared {
public:
    ~NetArcWaitClient() override {}
    Handle<NetArcListenResult> _result;
    int _port = 0;
    long long _listenId = 0;
    unsigned _ticks = 0;
};

// Listeners and connections on overlay addresses with the calls that open sockets. The overlay
// work itself (routers, packets, channels) is done by the owner through the virtual hooks; the
// driver keeps the listener table, the listens that wait for the client's overlay host and two
// queues of receiver callbacks delivered by onSchd on the owner's scheduler thread.
//
// Locks: the driver lock guards the listener table and the receiver queues, the host lock the
// client host and the waiting listens; never both at once. Receivers and hooks that may call back
// are called with neither held.
class NetArcDriverI : virtual public Shared {
public:
    enum { RouterType_Client = 2 };

    NetArcDriverI(const Handle<NetDriver>& driver, int routerType);
    ~NetArcDriverI() override;

    // Hooks of the owner.
    // Overlay host texts ("router" or "router.client") for the remote host of a connect. The
    // default takes the text as it is.
    virtual bool resolveHosts(const String& host, std::vector<String>& hosts, std::vector<String>& second,
                              bool& flag, int timeoutMs);
    virtual bool allocClientHost(int& router, int& client, int& interval);
    virtual bool checkClientHost(int router, int client, int& interval);
    virtual void onGetRouterIds(std::vector<int>& ids);
    virtual void onStartListen(const String& protocol, const std::vector<int>& routerIds, int port,
                               const Handle<NetArcListenResult>& result, const String& receiverName);
    virtual void onStopListen(const ArcAddr& local, long long listenId);
    virtual void __onStartConn(const Handle<NetArcConnI>& conn);
    virtual void __onStopConn(const Handle<NetArcConnI>& conn);
    virtual int onSendTo(const ArcAddr& local, const ArcAddr& remote, int did, int level, const Stream& data);
    virtual String onGetStatistics(const ArcAddr& local, const ArcAddr& remote, int level);
    virtual String onGetJsonStats(const ArcAddr& local, const ArcAddr& remote, int level);
    virtual void onBindChannel(const ArcAddr& local, const ArcAddr& remote, int did, int level,
                               const Handle<BindChannel_Result>& result);
    virtual int onSendTo(const ArcAddr& local, const ArcAddr& remote, int did, int level, unsigned channel,
                         const Stream& data);

    // The socket calls: an overlay listener or connection, or null (the receiver is then handed
    // to deferred release and never called).
    Handle<NetSender> listen(const String& protocol, const String& host, int port, const Handle<NetReceiver>& receiver,
                             bool flag);
    Handle<NetSender> connect(const String& protocol, const String& localHost, int localPort, const String& remoteHost,
                              int remotePort, const Handle<NetReceiver>& receiver, bool flag);

    // "" -> router 0; "r" -> router r, client 0; "r.c" -> router r, client c. False for a port
    // outside 0-65535, a router outside 0-65535, or a client that does not parse (-1); the
    // address may then be partly filled.
    static bool decodeArcAddr(ArcAddr& addr, const String& host, int port);
    // "router[.client]:port", the client part only when it is not 0.
    static String getArcAddrInfo(const ArcAddr& addr);

    Handle<NetArcListenI> getArcListen(const ArcAddr& local);
    Handle<NetArcConnI> getArcConn(const ArcAddr& local, const ArcAddr& remote);
    void closeArcConn(const ArcAddr& local, const ArcAddr& remote);
    bool addArcListen(const Handle<NetArcListenI>& listener, const ArcAddr& local, long long listenId);
    void removeArcListen(const Handle<NetArcListenI>& listener);
    void addConnReadyReceiver(const Handle<NetReceiver>& receiver);
    void addCloseReceiver(const Handle<NetReceiver>& receiver);
    void listenWaitClient(const Handle<NetArcListenResult>& result, int port, long long listenId);
    // A listen closed while it waits for the host: its wait goes and its port is given back.
    void cancelWaitClient(const Handle<NetArcListenResult>& result);
    String getLocalHost();
    bool isRouterClient() const { return _routerType == RouterType_Client; }
    Handle<NetDriver> getNetDriver() const { return _driver; }
    // The driver the owner made at its start when it was given none (before any socket call).
    void setNetDriver(const Handle<NetDriver>& driver) { _driver = driver; }
    void setOwnedDriver(bool owned) { _ownedDriver = owned; }
    void setLooseTimeout(bool loose) { _looseTimeout = loose; }

    // Delivers the queued callbacks; for the router client also keeps the client host.
    void onSchd();
    void onShutdown();

private:
    Handle<NetSender> findRegistered(const ArcAddr& local, std::vector<int>& ids, const String& protocol,
                                     const std::function<Handle<NetSender>(const Handle<NetArcListenI>&)>& take);

    Handle<NetDriver> _driver;
    int _routerType;
    bool _ownedDriver = false;
    bool _looseTimeout = false;

    RecMutex _lock;
    std::vector<Handle<NetReceiver>> _readyReceivers;
    std::vector<Handle<NetReceiver>> _closeReceivers;
    std::unordered_map<ArcAddr, Handle<NetArcListenI>, ArcAddrHash, ArcAddrEq> _mapListens;
    std::vector<Handle<NetArcListenI>> _linkListens; // registration order

    RecMutex _hostLock;
    int _hostRouter = 0;
    int _hostClient = 0;
    int _hostInterval = 0;
    unsigned _hostCheckTicks = 0;
    std::deque<Handle<NetArcWaitClient>> _waitClients;
};

// One overlay port: a local address opened at the routers for one protocol; also the parent of
// the outgoing connections made from it. Its lock guards its state and its connections' closing
// and received path; receivers are called outside it.
class NetArcListenI : public NetSender, public NetArcListenResult, public RecMutex {
public:
    NetArcListenI(const Handle<NetArcDriverI>& driver, const String& protocol);
    ~NetArcListenI() override;

    bool listen(const Handle<NetReceiver>& receiver);
    Handle<NetArcConnI> connect(const ArcAddr& remote, bool wildcard, const Handle<NetReceiver>& receiver);
    void onListenResult(bool ok, const ArcAddr* local, long long listenId, const String& reason) override;
    // The connection a packet from remote belongs to, offered to the listen receiver when new.
    Handle<NetArcConnI> getArcConn(const ArcAddr& remote);
    void closeArcConn(const ArcAddr& remote);
    void closePort(const String& reason);

    // NetSender: a listener sends nothing.
    int send(unsigned, int, int, const Stream&) override { return -1; }
    int send(const Stream&) override { return -1; }
    int send(const unsigned char*, int) override { return -1; }
    int send(int, int, const Stream&) override { return -1; }
    int send(int, int, const unsigned char*, int) override { return -1; }
    void close() override;
    bool isSendReady() override { return false; }
    bool isClosed() override;
    String getParam(const String& key) override;
    String protocol() override { return _protocol; }
    int getSocket() override { return -1; }
    bool getLocal(String& host, int& port) override;
    bool getRemote(String& host, int& port) override;

    ArcAddr local();
    bool isRegistered();
    int connectionCount();

private:
    friend class NetArcDriverI;
    friend class NetArcConnI;
    Handle<NetArcConnI> __getConnection(const ArcAddr& remote);
    void __addConnection(const Handle<NetArcConnI>& conn);
    void __removeConnection(const Handle<NetArcConnI>& conn);
    void __checkClose();

    Handle<NetArcDriverI> _driver;
    String _protocol;
    Handle<NetReceiver> _listenReceiver;
    bool _listening = false;
    bool _closed = false;
    bool _registered = false;
    ArcAddr _local;
    long long _listenId = 0;
    String _closeReason;
    std::unordered_map<ArcAddr, Handle<NetArcConnI>, ArcAddrHash, ArcAddrEq> _mapConns;
    std::vector<Handle<NetArcConnI>> _linkConns; // creation order
};

// One conversation between a local overlay address and a remote one.
class NetArcConnI : public NetSender {
public:
    // Made and filed in the listener (with its lock held by the caller).
    static Handle<NetArcConnI> create(const Handle<NetArcListenI>& listener, const ArcAddr& remote, bool wildcard,
                                      const Handle<NetReceiver>& receiver);
    ~NetArcConnI() override;

    void bindChannel(int did, int level, const Handle<BindChannel_Result>& result) override;
    // Sends on the channel given as the first argument.
    int send(unsigned channel, int did, int level, const Stream& data) override;
    int send(const Stream& data) override;
    int send(const unsigned char* data, int len) override;
    int send(int did, int level, const Stream& data) override;
    int send(int did, int level, const unsigned char* data, int len) override;
    void close() override;
    bool isSendReady() override;
    bool isClosed() override;
    void setParams(const std::map<String, String>& params) override;
    String getParam(const String& key) override;
    String protocol() override;
    int getSocket() override { return -1; }
    bool getLocal(String& host, int& port) override;
    bool getRemote(String& host, int& port) override;

    // A full-form packet for this connection: the route it came by and the sender's address.
    void recvData(int did, int level, int pathCount, const int* path, const String& host, int hostPort,
                  const unsigned char* data, int len);
    // A channel-form packet.
    void recvData(int did, int level, unsigned channel, const unsigned char* data, int len);

    ArcAddr remote();
    const ArcAddr& key() const { return _key; }

private:
    friend class NetArcListenI;
    NetArcConnI(const Handle<NetArcListenI>& listener, const ArcAddr& remote, bool wildcard);
    Handle<NetReceiver> receiver();

    Handle<NetArcListenI> _listener;
    ArcAddr _remote;
    ArcAddr _key;
    bool _remoteIsLocal = false;
    Handle<NetReceiver> _receiver;
    bool _closed = false;
    int _did = 0;
    int _level = 0;
    bool _didFixed = false;
    bool _levelFixed = false;

    RecMutex _chLock;
    int _chDid = 0;
    int _chLevel = 0;
    unsigned _channel = 0;
    unsigned _chLastUse = 0;
    Handle<BindChannel_Result> _pendingResult;
    int _pendingDid = 0;
    int _pendingLevel = 0;
    unsigned _firstSendTicks = 0;
    bool _sent = false;

    int _pathCount = 0;
    int _path[6] = {};
    String _remoteHost;
    int _remotePort = 0;
};

// STUN attribute types these functions know.
enum {
    STUN_ATTR_MAPPED_ADDRESS = 0x0001,
    STUN_ATTR_LIFETIME = 0x000D,
    STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    STUN_ATTR_RESPONSE_ORIGIN = 0x802B,
    STUN_ATTR_P2P_IDS = 0x8088, // router and client ids of both ends, then the version
};

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr int kStunHeaderSize = 20;
// Text buffer that stun_decode needs (eight-group IPv6 and a terminator fit).
constexpr int kStunTextSize = 40;

// Appends an address attribute (IPv6 text tried first, then IPv4) at offset and sets the
// message length (bytes 2-3) to offset - 20. The buffer must hold offset + 24 bytes. 0 on
// success; nonzero for a text that is no address (offset and length unchanged).
int stun_encode(unsigned char* msg, int& offset, int type, const char* host, int port);

// Reads the attribute at offset, bounded by 20 + the message length of bytes 2-3 (the caller has
// checked that the buffer holds that much). Address attributes fill text (at least 40 bytes)
// and port; the id attribute gives its version in port; others fill nothing but the type.
// 0: read, offset past the attribute and its padding to a multiple of 4. -1: malformed, offset
// unchanged.
int stun_decode(const unsigned char* msg, int& offset, int& type, char* text, int& port);

} // namespace Common
