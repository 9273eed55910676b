// One link that carries router packets over one transport (a UDP or TCP socket to a router, a
// direct P2P socket, or the transport of an RPC connection). The path numbers what it sends,
// splits packets that do not fit the MTU into two halves and joins halves on receipt, measures
// delay, jitter, loss and round trip, pings when traffic stops, derives a path cost and tells its
// owner (a PathReceiver) about activity, cost, silence and closing.
//
// Threads: recv and the transport callbacks come from the network driver's threads, onTimeout
// from the application's timer thread, sends and setters from anyone. One recursive mutex (the
// RecMutex base) guards every field. Receivers and close() from the tick are called with it
// released and a handle to the path held; state read after such a call is read again. A datagram
// is numbered and built under the lock but written with it released (the transport's write may
// be long, and the driver thread needs the lock to hand over acknowledgements); numbers are given
// only to the holder of the write turn, so the datagrams leave in their numbering order.
#pragma once

#include <atomic>
#include <map>

#include "Common/Application.h"
#include "Common/Common.h"
#include "Common/Net.h"
#include "Common/Rpc.h"
#include "Common/RouterAgent.h"
#include "Router/RouterPacket.h"

namespace Common {

class RouterPathI;

// The owner of a path: the router item or the remote P2P path.
class PathReceiver : virtual public Shared {
public:
    // There was traffic since the last tick; overlay when overlay packets were among it.
    virtual void onPathActive(const Handle<RouterPathI>&, bool) {}
    virtual void onPathCostChanged(const Handle<RouterPathI>& path, int cost) = 0;
    // Nothing new arrived for the check period; true asks the path to close.
    virtual bool onPathCheckClose(const Handle<RouterPathI>& path) = 0;
    virtual void onPathClosed(const Handle<RouterPathI>& path) = 0;
    virtual void onPathRecvPkt(const Handle<RouterPathI>& path, RouterPacket& packet) = 0;
    ~PathReceiver() override {}
};

constexpr int kPathCostUnreachable = 32000;

class RouterPathI : public TimerListener, public NetReceiver, public NetSender, public RecMutex {
public:
    // The packet limit comes from "Common.MTU"; a connection's receiver takes connection bytes.
    RouterPathI(const Handle<Application>& application, const Handle<Connection>& connection);
    ~RouterPathI() override;

    // TimerListener
    void onTimeout(const Handle<Timer>& timer) override;

    // NetReceiver: the transport.
    void recv(const unsigned char* data, int len) override;
    void onConnReady() override;
    void onSendReady() override;
    void onConnClose() override;

    // NetSender: bytes of the connection running on the path. Byte count; -1 when closed or
    // when the transport refused them.
    int send(const Stream& data) override;
    int send(const unsigned char* data, int len) override;
    int send(int channel, int param, const Stream& data) override;
    int send(int channel, int param, const unsigned char* data, int len) override;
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

    void setNetSender(const Handle<NetSender>& sender);
    void setPathReceiver(const Handle<PathReceiver>& receiver);
    // Sends an overlay or connection packet, split in two halves when it does not fit. False
    // only when the path is closed; a refused datagram counts as lost.
    bool pathSendPkt(RouterPacket& packet);
    // Lowers the reported cost (a higher or equal one is ignored).
    void setPathCost(int cost);
    int getPathCost();
    void setDataActive(int interval);
    int getDataActiveLastTicks();
    // Adds the accumulated cost samples into quality and starts a new accumulation.
    void updateClientQuality(ClientQuality& quality);
    // Round trip, peer loss and own loss; the caller names the path.
    void getPathQuality(PathQuality& quality);

    // Read-outs for reports and tests (taken under the lock).
    int getPacketLimit() const { return _packetLimit; }
    int getLossRate();
    int getMeanRtt();
    int getJitter();
    String getRemoteHost(bool* ipv4 = nullptr);

private:
    struct DelayBucket {
        int count = 0;
        long long delay = 0;
        long long deviation = 0;
    };
    struct LossBucket {
        int expected = 0;
        int received = 0;
    };
    struct RttBucket {
        int count = 0;
        long long sum = 0;
    };

    bool sendOne(RouterPacket& packet);
    // Numbers and writes one packet or two halves back to back (the lock held on entry,
    // released for the write); returns how many the transport took.
    int sendRun(RouterPacket* const* packets, int count);
    void prepareOne(RouterPacket& packet, unsigned now);
    // Encodes and sends one packet, or its two halves when it does not fit; true when every
    // datagram left.
    bool sendPacket(RouterPacket& packet);
    void sendPing(bool report);
    void sendPingAck();
    void restartTimer();
    void startTimer(int period);
    // Returns false when the packet is a duplicate (statistics then stop).
    bool updateRecvStats(const RouterPacket& packet, unsigned now);
    // Moves the clock reference forward in whole seconds; returns the ms since the reference.
    int advanceReference(unsigned now);
    void updateRoundTrip(const RouterPacket& packet, unsigned now);
    void resetStats(int seq, unsigned now);
    void clearOldFrags(unsigned now);
    void clearFrags();
    void unlinkFrag(FragPacket* f);
    void handleHalf(RouterPacket& packet, const unsigned char* data, int len, unsigned now);
    // Hands the payload on: connection bytes as they are, an overlay packet with its body.
    void deliver(RouterPacket& packet, const unsigned char* payload, int len);
    void closeUnlocked();

    Handle<Application> _application;
    Handle<Connection> _connection;
    String _remoteHost;
    int _remotePort = 0;
    bool _remoteIpv4 = false;
    Handle<NetReceiver> _connReceiver;
    Handle<NetSender> _sender;
    Handle<PathReceiver> _pathReceiver;
    Handle<Timer> _timer;
    int _timerPeriod = -1; // the period the timer was last started with

    bool _closed = false;
    bool _dataActive = false;
    bool _overlayActive = false;
    unsigned _dataActiveTicks = 0;
    unsigned _overlayActiveTicks = 0;
    int _reportedCost = kPathCostUnreachable;
    int _packetLimit = 1460;

    int _meanRtt = -1;
    int _peerLoss = -1;
    int _weightedMax = -1;
    int _heldCost = -1;
    unsigned _heldCostTicks = 0;

    int _checkPeriod = 30000;
    int _idlePingInterval = 0;

    int _nextSeq = 0;
    unsigned _lastSendTicks = 0;

    // Write turns: the next one handed out (under the lock), the one allowed to number and write
    // now, and the thread holding it (a send its transport's write calls back into goes at once).
    uint32_t _writeNext = 0;
    std::atomic<uint32_t> _writeTurn{0};
    std::atomic<uint64_t> _writer{0};

    int _unanswered = 0;
    unsigned _unansweredTicks = 0;
    int _stall = 0;
    unsigned _stallTicks = 0;

    uint32_t _window[64] = {};
    int _windowStart = -1;
    int _windowBase = 0;

    int _highestSeq = 0;
    unsigned _newestRecvTicks = 0;
    unsigned _lastCheckTicks = 0;
    int _newestStamp = 0;

    int _unacked = 0;
    unsigned _unackedTicks = 0;

    DelayBucket _delay[4];
    int _delayCur = -1;
    unsigned _delayStart = 0;
    DelayBucket _delayTotal;
    unsigned _refTicks = 0;
    int _refStamp = 0;
    int _meanDelay = 0;
    int _jitter = 0;

    LossBucket _loss[64];
    int _lossCur = -1;
    unsigned _lossStart = 0;
    long long _lossWinExpected[4] = {};
    long long _lossWinReceived[4] = {};
    int _lossRate = 0;

    RttBucket _rtt[4];
    int _rttCur = -1;
    unsigned _rttStart = 0;
    RttBucket _rttTotal;

    ClientQuality _quality;

    std::map<int, Handle<FragPacket>> _frags;
    FragPacket* _fragHead = nullptr;
    FragPacket* _fragTail = nullptr;
    int _fragCount = 0;
};

} // namespace Common
