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

#include "Router/ClientPathI.h"

namespace Common {

class RouterItemI;

// What an item needs of the router client.
class RouterItemOwner : virtual public Shared {
public:
    virtual Handle<Application> itemApplication() = 0;
    virtual Handle<NetDriver> itemDriver() = 0;
    // The parameters of every registration: "arcVer" and the app authentication.
    virtual Handle<CallParams> itemConnectParams() = 0;
    // The item's state or ids changed (called with the item unlocked).
    virtual void onItemChanged(const Handle<RouterItemI>&) {}
    // The item has been disconnected for over a minute (called with the item unlocked).
    virtual void closeRouterItem(const Handle<RouterItemI>&) {}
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
    // itemId: a router id (0 and above) or a negative key of a router whose id is not known yet;
    // firstSlot: the transport class a connect cycle starts with (0 udp, 1 tcp, 2 http).
    RouterItemI(const Handle<RouterItemOwner>& owner, int itemId, int firstSlot);
    ~RouterItemI() override;

    // Applies an endpoint list text; an equal or undecodable one changes nothing. Then connects.
    void itemUpdate(const String& endpoints);
    void connectLocal();
    void close();
    // The owner's periodic step: a disconnected item is handed back once a minute.
    void schd();

    bool isConnected() const { return _state.load() == ItemState_Connected; }
    bool isDisconnected() const { return _state.load() == ItemState_Disconnected; }
    int state() const { return _state.load(); }
    String getRouterId();
    String getArcAddr();
    int linkCost();
    // The endpoint of the main path in text form, its real local address into the argument.
    String getMainEnpoint(String& realLocalHost);
    Handle<ClientPathI> slot(int i);

    // Host checks of the arc driver. alloc: the client id, a time-out and the link's round trip
    // (~0u without a measurement, 16000 without a link) when the host is usable; check: whether
    // clientId is still this router's host for us. Both ask the router for an echo when it has
    // been silent for 6 s.
    bool allocClientHost(int& clientId, int& timeout, unsigned& cost);
    bool checkClientHost(int clientId, int& timeout);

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

private:
    void __checkConnect();
    void __clearConnect();
    void __setState(int state);
    void __onConnectStateChanged();
    void __register(const RouterClientAgent& agent, const Handle<RouterPathI>& link, bool fromReady);
    void __startTimer();
    void __closeTimer();
    bool __anyLink();
    int __slotOf(const Handle<ClientPathI>& path);
    void __closedSlot(int slot, bool log);
    void connectLocalSuccess(int routerId, int clientId, const Handle<RouterPathI>& link);
    void __notify();
    void __sendEchoRequest();

    Handle<RouterItemOwner> _routerClient;
    int _itemId;
    int _routerId;
    int _clientId = 0;
    String _endpoints;
    bool _noBuEndpoint = true;
    int _clientMagic;
    int _linkCost = 32000;
    std::atomic<int> _state{ItemState_Disconnected};
    unsigned _stateTicks;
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
    bool _changed = false;
};

// The slot of an endpoint protocol: 0 UDP, 1 TCP-like, 2 HTTP-like, -1 none.
int routerItemSlot(const String& protocol);

} // namespace Common
