// The P2P client: tries to open a direct UDP path to one remote client of the overlay. It learns
// its public address from two STUN servers, swaps candidate addresses with the peer's client over
// an overlay connection on port 2 (the sync connection), sends connectivity checks to the peer's
// candidates, takes the first that answers and then is the NetSender of the direct path.
//
// Threads: the client ticks on a thread of its own every 100 ms; STUN answers, checks, sync
// messages and incoming sockets arrive on the drivers' threads. The client's RecMutex guards its
// fields and those of its query, check and sync objects. It is released around sends on the sync
// connection, around the owner's onConnReady/onConnClose/recv and around stopping the thread;
// state is read again after each of these. A check parses its packets without it.
#pragma once

#include <atomic>
#include <set>

#include "Common/Common.h"
#include "Common/Net.h"
#include "Router/P2pMessage.h"

namespace Common {

// "router.client": both decimal; without a "." both 0.
void parseOverlayHost(const String& host, int& router, int& client);

class P2pClient : public NetSender {
public:
    // localHost and remoteHost are overlay hosts "router.client"; the owner receives the direct
    // path's data and hears onConnReady once a path is chosen, onConnClose when all attempts
    // failed.
    static Handle<P2pClient> create(const Handle<NetDriver>& driver, const String& localHost, const String& remoteHost,
                                    const String& stunHost1, const String& stunHost2,
                                    const Handle<NetReceiver>& receiver);
    virtual void stop() = 0;
    virtual void restart() = 0;
    virtual String statistics() = 0;
    virtual String jsonStats() = 0;
    // The peer's check version, -1 without a chosen path.
    virtual int getRemoteVer() = 0;
    ~P2pClient() override {}
};

class P2pClientI;

// The overlay connection to the peer's client on port 2.
class SyncConnI : public NetReceiver {
public:
    SyncConnI(const Handle<P2pClientI>& client, const String& remoteHost);
    void start();
    bool __send(const Stream& data);
    void __close();
    void recv(const unsigned char* data, int len) override;
    void onConnClose() override;

private:
    Handle<P2pClientI> _client;
    String _remoteHost;
    Handle<NetSender> _conn;
};

// One binding request to a STUN server, resent until answered.
class StunConnI : public NetReceiver {
public:
    StunConnI(const Handle<P2pClientI>& client, int index);
    void __start(const String& host, const String& unused, int localPort);
    void __schd();
    void __close();
    void recv(const unsigned char* data, int len) override;
    void onConnClose() override;

private:
    friend class P2pClientI;
    Handle<P2pClientI> _client;
    Handle<NetSender> _conn;
    bool _running = false;
    int _interval = 100;
    unsigned _lastSendTicks = 0;
    unsigned char _transactionId[12];
    bool _haveId = false;
    int _index;
};

// One connectivity check and, once chosen, the direct connection itself.
class P2pConnI : public NetReceiver {
public:
    explicit P2pConnI(const Handle<P2pClientI>& client);
    void __start(const Handle<NetSender>& conn, bool active);
    void __schd();
    void __close();
    int send(const Stream& data);
    bool getAddr(String& host, int& port);
    void recv(const unsigned char* data, int len) override;
    int peerVersion() const { return _peerVersion.load(); }
    // 0 until the check connects; then its place among all checks that connected.
    unsigned connectedOrder() const { return _connectedOrder.load(); }

private:
    void sendResponse(const unsigned char* request);

    Handle<P2pClientI> _client;
    P2pIds _ids;
    std::atomic<int> _peerVersion{0};
    Handle<NetSender> _conn;
    std::atomic<bool> _active{false};
    std::atomic<bool> _connected{false};
    std::atomic<unsigned> _connectedOrder{0};
    int _interval = 100;
    unsigned _lastSendTicks = 0;
    unsigned char _transactionId[12];
};

class P2pClientI : public P2pClient, public NetReceiver, public Thread, public RecMutex {
public:
    P2pClientI(const Handle<NetDriver>& driver, const String& localHost, const String& remoteHost,
               const String& stunHost1, const String& stunHost2, const Handle<NetReceiver>& receiver);
    ~P2pClientI() override;
    // The steps of create: the sync connection, the first attempt and, with thread, the tick
    // thread (tests tick by hand without it).
    void start(bool thread);

    // NetSender: the chosen direct connection.
    int send(const Stream& data) override;
    int send(const unsigned char* data, int len) override;
    int send(int channel, int param, const Stream& data) override;
    int send(int channel, int param, const unsigned char* data, int len) override;
    // Stops the client (nothing else can close a direct path).
    void close() override;
    bool isSendReady() override;
    bool isClosed() override;
    String getParam(const String&) override { return String(); }
    String protocol() override { return "p2p:udp"; }
    int getSocket() override { return -1; }
    bool getLocal(String& host, int& port) override;
    bool getRemote(String& host, int& port) override;

    void stop() override;
    void restart() override;
    String statistics() override;
    String jsonStats() override;
    int getRemoteVer() override;

    // NetReceiver of the UDP listener: a new peer socket.
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override;
    void onRun() override;

    // One tick of the state machine (every 100 ms on the client's thread).
    void schd();
    int state();

    void onSyncRecv(const Stream& data);
    void onEchoResult(int index, const String& mappedHost, int mappedPort, const String& localHost, int localPort);
    void onConnRecv(const Handle<P2pConnI>& conn, const unsigned char* data, int len);

private:
    friend class SyncConnI;
    friend class StunConnI;
    friend class P2pConnI;

    void __p2pStart();
    void __p2pConnect();
    void __p2pClearConns();
    void __p2pClear();
    void __syncSend();
    void __cleanup();
    bool namedByPeer(const Handle<P2pConnI>& conn);
    void __pickConnected();

    Handle<NetDriver> _driver;
    P2pIds _ids;
    String _remoteHost;
    String _stunHost1;
    String _stunHost2;
    bool _stunIpv6 = false;
    Handle<NetReceiver> _receiver;
    int _state = 0;
    unsigned _stateTicks = 0;
    Handle<SyncConnI> _syncConn;
    Handle<P2pConnI> _useConn;
    int _attempts = 0;
    unsigned _attemptTicks = 0; // 0 = no attempt window
    String _pubHost, _prvHost, _pubHost2, _prvHost2;
    int _pubPort = 0, _prvPort = 0, _pubPort2 = 0, _prvPort2 = 0;
    String _peerPubHost, _peerPrvHost;
    int _peerPubPort = 0, _peerPrvPort = 0;
    int _ackedPubPort = 0;
    unsigned _lastSyncTicks = 0;
    int _syncInterval = 100;
    int _natType = -1;
    Handle<NetSender> _listener;
    Handle<StunConnI> _stun1, _stun2;
    std::set<Handle<P2pConnI>> _conns;
    bool _threadStarted = false;
};

} // namespace Common
