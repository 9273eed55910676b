// The router client's record of one router: up to three client paths (slots 0 UDP, 1 TCP-like,
// 2 HTTP-like), the main one among them, the registration that yields the client's overlay
// address on that router, and the link cost the path choice reads.
//
// Connect cycle: the slot of the last good path first, then the slots from the first slot on,
// one attempt at once and further ones after 500, 1000 and 2000 ms while none is ready; the
// first path to become ready is main and registers (clientConnect3 while the router id is not
// known, else clientConnect1). A failed or zero-id registration closes the link it came on.
//
// Threads: the owner's scheduler, the network driver's threads (client path and link
// callbacks), the event processors (replies) and the timer thread. The RecMutex base guards
// every field; the owner is called with it released. Lock order: owner, item, client path.
#pragma once

#include <atomic>

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "Router/ClientPathI.h"
#include "Router/P2pClientI.h"
#include "Router/RouterRemote.h"

namespace Common {

class RouterItemI;

// What an item needs of the router client.
class RouterItemOwner : virtual public Shared {
public:
    virtual Handle<Application> itemApplication() = 0;
    virtual Handle<NetDriver> itemDriver() = 0;
    // The parameters of every registration: "arcVer" and the app authentication.
    virtual Handle<CallParams> itemConnectParams() = 0;
    // The item's state, ids or costs changed: refile it (called with the item unlocked).
    virtual void updateRouterItem(const Handle<RouterItemI>&) {}
    // The item has been disconnected for over a minute (called with the item unlocked).
    virtual void closeRouterItem(const Handle<RouterItemI>&) {}
    // The item closed for good.
    virtual void removeRouterItem(const Handle<RouterItemI>&) {}
    // Finds or makes the remote item of an overlay address; find only finds.
    virtual Handle<RouterRemote> getRemoteItem(int, int) { return Handle<RouterRemote>(); }
    virtual Handle<RouterRemote> findRemoteItem(int, int) { return Handle<RouterRemote>(); }
    virtual Handle<PortReceiver> findPortReceiver(int) { return Handle<PortReceiver>(); }
    // The first packet went out through a second-path item.
    virtual void onSecondPathActive() {}
    // Send plus receive rate of the client's traffic, kbit/s.
    virtual int trafficRateKbps() { return 0; }
    virtual bool isBackground() { return false; }
    virtual void location(double& longitude, double& latitude) { longitude = latitude = 0; }
    // Whether the routers ask for call records ("reportCdr" in a registration's answer).
    virtual void setReportCdr(bool) {}
    // Router items that can reach a router, best first.
    virtual std::vector<Handle<RouterItemI>> getRouterItems(int) { return {}; }
    virtual Handle<RouterItemI> findRouterItem(int) { return Handle<RouterItemI>(); }
    // Files a router learned from a connect reply; may give nothing.
    virtual Handle<RouterItemI> setRouterItem(int, const String&) { return Handle<RouterItemI>(); }
    virtual bool useLearnedRouters() { return false; }
    virtual void removeRemoteItem(const Handle<RouterRemote>&) {}
    // Bytes sent to a router (0), to a client through routers (1), over a direct path (2).
    virtual void addTrafficBytes(int, int) {}
    // The P2P client of a direct path to an overlay host ("router.client"); may be empty.
    virtual Handle<P2pClient> createP2pClient(const String&, const Handle<NetReceiver>&)
    {
        return Handle<P2pClient>();
    }
    // This client's overlay host "router.client", empty before it has one.
    virtual String itemLocalHost() { return String(); }
    // Listener of the proxies getRouterAgent makes; may be empty.
    virtual Handle<AgentListener> itemAgentListener() { return Handle<AgentListener>(); }
    ~RouterItemOwner() override {}
};

enum ItemState {
    ItemState_Disconnected = 0,
    ItemState_Connecting = 1,
    ItemState_PathReady = 2,
    ItemState_Registering = 3,
    ItemState_Connected = 4,
};

class RouterItemI : public ClientPathOwner, public TimerListener, public RecMutex {
public:
    // itemId: a router id (0 and above) or a negative key of a router whose id is not known yet
    // (-60000 and below: a second-path router); firstSlot: the transport class a connect cycle
    // starts with (0 udp, 1 tcp, 2 http).
    RouterItemI(const Handle<RouterItemOwner>& owner, int itemId, int firstSlot);
    ~RouterItemI() override;

    // Applies an endpoint list text; an equal or undecodable one changes nothing. Then connects.
    void itemUpdate(const String& endpoints);
    // The second-path form: only the first usable endpoint, from localHost and never from
    // avoidLocalHost; false when nothing changed or its connect could not start.
    bool itemUpdate(const String& endpoints, const String& localHost, const String& avoidLocalHost);
    void connectLocal();
    // Connects the client to a remote through this router; waits for the link when connecting.
    void connectRemote(const Handle<RouterRemote>& remote);
    void setNetworkChanged();
    void close();
    // The owner's periodic step: a disconnected item is handed back once a minute; a connected
    // one drops idle channels, collects its link quality every 3 s and reports it.
    void schd();

    bool isConnected() const { return _state.load() == ItemState_Connected; }
    bool isDisconnected() const { return _state.load() == ItemState_Disconnected; }
    int state() const { return _state.load(); }
    int itemId() const { return _itemId; }
    int routerIdValue() const { return _routerId; }
    int clientIdValue() const { return _clientId; }
    String getRouterId();
    String getArcAddr();
    String getRouterHost();
    int linkCost();
    int allTimeCost();
    ArrayCost levelCost();
    // The overflow cost the path choice adds at a level (the decayed peak).
    int curOverflowCost(int level);
    // True while the level has no overflow (its cost then stays 0 until the epoch moves).
    bool overflowQuiet(int level) const
    {
        return !(_overflowLevels.load(std::memory_order_acquire) & (1u << (level & 3)));
    }
    // Moves whenever any item's set of overflowing levels changes: a cached path choice that read
    // only quiet levels holds while it stays.
    static unsigned overflowEpoch() { return s_overflowEpoch.load(std::memory_order_acquire); }
    // When the epoch last moved.
    static unsigned overflowEpochTicks() { return s_overflowEpochTicks.load(std::memory_order_acquire); }
    bool noBuEndpoint();
    // The endpoint list text last applied.
    String endpointText();
    // The endpoint of the main path in text form, its real local address into the argument.
    String getMainEnpoint(String& realLocalHost);
    // The main path's proxy, else a new uncached one to the last good or first filled slot.
    RouterClientAgent getRouterAgent();
    // A proxy of the caller's own with this request time-out (seconds): on the main path's
    // connection when there is one, else made as getRouterAgent makes one. The main path's
    // shared proxy keeps its own time-out.
    RouterClientAgent newRouterAgent(int rqstTimeoutSeconds);
    Handle<ClientPathI> slot(int i);
    Handle<RouterPathI> mainPath();
    // The main link's quality; every value -1 without a link.
    virtual void getLinkQuality(PathQuality& quality);

    // Host checks of the arc driver. alloc: the client id, a time-out and the link's round trip
    // (~0u without a measurement, 16000 without a link) when the host is usable; check: whether
    // clientId is still this router's host for us. Both ask the router for an echo when it has
    // been silent for 6 s.
    bool allocClientHost(int& clientId, int& timeout, unsigned& cost);
    bool checkClientHost(int clientId, int& timeout);

    // Traffic. sendData: false unless connected (a send starts a connect cycle); a refused
    // packet gets its address groups back so it can go through another item.
    bool sendData(RouterPacket& packet);
    void sendEchoReply(RouterPacket& request);
    void setDataActive();
    void addRemotePath(RemotePath* path);
    void removeRemotePath(RemotePath* path);
    // Binds (or reuses) a channel for tuple; the answer goes to the remote and to result.
    void bindChannel(const Handle<RouterRemote>& remote, const ArcChannelTuple& tuple, int refToRouterId,
                     int refToClientId, const Handle<BindChannel_Result>& result);
    void onBindChannelResult(const ArcChannelTuple& tuple, unsigned channel, int idleTimeout, int refToRouterId,
                             int refToClientId, const Handle<BindChannel_Result>& result);
    void getPathQualitys_begin(int toRouterId, int toClientId, int level,
                               const Handle<GetPathQualitys_Result>& result);
    size_t channelCount();
    bool hasChannel(unsigned channel);

    // ClientPathOwner
    Handle<Application> clientPathApplication() override;
    Handle<NetDriver> clientPathDriver() override;
    void onClientReady(const Handle<ClientPathI>& path) override;
    void onClientClosed(const Handle<ClientPathI>& path) override;
    void onClientReset(const Handle<ClientPathI>& path) override;
    void onPathCostChanged(const Handle<RouterPathI>& path, int cost) override;
    bool onPathCheckClose(const Handle<RouterPathI>& path) override;
    void onPathClosed(const Handle<RouterPathI>& path) override;
    void onPathRecvPkt(const Handle<RouterPathI>& path, RouterPacket& packet) override;
    bool channelBind(const Handle<ServerCall>& call, int did, int level, int fromRouterId, int fromClientId,
                     int fromPort, int toRouterId, int toClientId, int toPort, int channelNum,
                     int idleTimeout) override;

    // TimerListener: the connect timer.
    void onTimeout(const Handle<Timer>& timer) override;

    // A registration reply (kind 1 or 3) for the request sent on link at sentTicks; fromReady:
    // sent by onClientReady on that path's own proxy.
    void onRegistered(int kind, const Handle<RouterPathI>& link, unsigned sentTicks, bool fromReady, int rslt,
                      const Handle<IputStream>& reply);
    // A clientConnect2/4 reply; registers: the request was also the registration.
    void onRemoteReply(int kind, const Handle<RouterPathI>& link, unsigned sentTicks, const Handle<RouterRemote>& remote,
                       bool registers, int rslt, const Handle<IputStream>& reply);

    // Where the owner files the item in its two cost orders; only the owner touches these.
    int _filedLinkCost = 32000;
    int _filedAllTimeCost = 32000;

private:
    // A new uncached proxy to the last good or first filled slot; null without one.
    RouterClientAgent __endpointAgent();
    // Fuzz targets give an item a registered address without a router.
    friend struct RouterItemProbe;

    void __checkConnect();
    void __clearConnect();
    void __setState(int state);
    // Stores a state without its consequences, logging the change.
    void __markState(int state);
    void __onConnectStateChanged();
    void __register(const RouterClientAgent& agent, const Handle<RouterPathI>& link, bool fromReady);
    void __connectRemote(const Handle<RouterRemote>& remote);
    void __startTimer();
    void __closeTimer();
    bool __anyLink();
    int __slotOf(const Handle<ClientPathI>& path);
    void __closedSlot(int slot, bool log);
    void __fillSlots(const std::vector<Endpoint>& eps, bool firstOnly, const String& localHost,
                     const String& avoidLocalHost);
    void connectLocalSuccess(int routerId, int clientId, const Handle<RouterPathI>& link);
    void __onClientIdChanged();
    // Runs what the locked sections left for after the lock: the owner's refiling, remote
    // notifications, closed channels, pending remotes.
    void __notify();
    void __sendEchoRequest();
    bool __sendData(RouterPacket& packet);
    bool __sendOnMain(RouterPacket& packet);
    void __costChanged();
    void __noteOverflow();
    typedef std::unordered_map<unsigned, ArcChannelRouter> ChannelMap;
    void __dropChannel(ChannelMap::iterator it);
    void __expireChannels(bool all);
    void __reportChannelUnreach(unsigned channel);
    void recvReportCost(const Stream& body);
    void recvChannelUnreach(const Stream& body);
    void __updateLocal(RemotePath* path, bool adding);

    Handle<RouterItemOwner> _routerClient;
    int _itemId;
    std::atomic<int> _routerId;
    std::atomic<int> _clientId{0};
    bool _secondPathActive = false;
    String _endpoints;
    bool _noBuEndpoint = true;
    int _clientMagic;
    int _linkCost = 32000;
    int _allTimeCost = 32000;
    int _allTimePenalty = 0;
    ArrayOverflow _levelOverflow;
    std::atomic<unsigned> _overflowLevels{0}; // levels whose overflow or its peak is not 0
    static std::atomic<unsigned> s_overflowEpoch;
    static std::atomic<unsigned> s_overflowEpochTicks;
    ArrayCost _levelCost{0};
    std::atomic<int> _state{ItemState_Disconnected};
    unsigned _stateTicks;
    unsigned _qualityTicks;
    unsigned _reportTicks;
    ClientQuality _quality;
    ClientQuality _lastQuality;
    Handle<Timer> _connectTimer;
    int _connectInterval = 500;
    Handle<ClientPathI> _clientPaths[3];
    Handle<ClientPathI> _mainClientPath;
    Handle<RouterPathI> _mainPath;
    RouterClientAgent _agent;
    int _lastGoodSlot = -1;
    int _attempt = -1;
    int _firstSlot;
    unsigned _lastRecvTicks = 0; // 0: nothing received while registered
    std::set<Handle<RouterRemote>> _pendingRemotes;
    ChannelMap _channels;
    // The numbers bound for each tuple, lowest first: a send finds its channel without a scan.
    std::unordered_map<ArcChannelTuple, std::set<unsigned>, ArcChannelTupleHash> _channelIndex;
    struct {
        RemotePath* head = nullptr;
        RemotePath* tail = nullptr;
        int node_num = 0;
    } _linkRemotePaths;

    // Work for after the lock.
    bool _changed = false;     // refile with the owner
    bool _costChanged = false; // and tell the remotes on the list
    bool _secondPathStarted = false;
    struct ClosedChannel {
        unsigned number;
        int toRouterId, toClientId;
        Handle<BindChannel_Result> result;
    };
    std::vector<ClosedChannel> _closedChannels;
    std::vector<Handle<RouterRemote>> _remotesToConnect;
    std::vector<Handle<BindChannel_Result>> _notConnected;
};

// The slot of an endpoint protocol: 0 UDP, 1 TCP-like, 2 HTTP-like, -1 none.
int routerItemSlot(const String& protocol);

} // namespace Common
