// What a router item shares with the remote items that send through it: the remote's face the
// item calls, the remote path record the item keeps on its list, the port receivers of the
// client, and the bound channels (one direction each, from this client to the remote).
//
// Threads: a router item calls a remote with the item's lock released (the lock order is remote,
// then item); RemotePath nodes are linked and unlinked under the item's lock.
#pragma once

#include "Common/RouterAgent.h"
#include "Router/RouterCost.h"
#include "Router/RouterPacket.h"

namespace Common {

class RouterItemI;

// One remote overlay address (a router, or a client of a router) as a router item sees it.
class RouterRemote : virtual public Shared {
public:
    virtual int remoteRouterId() const = 0;
    virtual int remoteClientId() const = 0;
    // The remote sits on this client's own router and is this client.
    virtual void setLocal(bool local) = 0;
    virtual void recvData(const Handle<RouterItemI>& item, RouterPacket& packet) = 0;
    virtual void removeChannel(unsigned channel) = 0;
    virtual void onBindChannelResult(const Handle<RouterItemI>& item, unsigned channel) = 0;
    // The item's link or level costs changed.
    virtual void onPathCostChanged(const Handle<RouterItemI>& item) = 0;
    // The item's router reported its transit cost towards the remote's router.
    virtual void onRouterCostChanged(const Handle<RouterItemI>& item, const LevelCost& cost) = 0;
    // The item's router reported the cost from (routerId, clientId) to the remote.
    virtual void updateCost(const Handle<RouterItemI>& item, int routerId, int clientId, const ArrayCost& cost) = 0;
    // A clientConnect2/4 through the item succeeded.
    virtual void onRemoteConnected(const Handle<RouterItemI>& item, const ArrayCost& transit, const ArrayCost& client,
                                   const String& routerEndpoints) = 0;
    // The item is going away.
    virtual void removeRouterItem(const Handle<RouterItemI>& item) = 0;
    ~RouterRemote() override {}
};

// One way to a remote: through one router item, or the direct P2P path (no router item). Its
// remote item makes, owns and deletes it; while it exists it is linked on its router item's list.
class RemotePath {
public:
    struct Link {
        RemotePath* prev = nullptr;
        RemotePath* next = nullptr;
    };
    RouterRemote* _remote = nullptr; // the owner; outlives the path
    Handle<RouterItemI> _routerItem; // empty for the P2P path
    int _routerId = 0;               // the address the path delivers to
    int _clientId = 0;
    int _linkCost = kCostUnreachable;
    ArrayCost _routerCost;
    ArrayCost _transitCost;
    ArrayCost _clientCost;
    ArrayCost _dstCost;
    int _trafficBytes[kRouterLevels] = {};
    Link _link;
};

// Receives the packets for one overlay port of this client.
class PortReceiver : virtual public Shared {
public:
    virtual void onPortRecvData(RouterPacket& packet) = 0;
    ~PortReceiver() override {}
};

// One direction of a channel: from this client's end to the remote end.
struct ArcChannelTuple {
    int did = 0;
    int level = 0;
    int fromRouterId = 0;
    int fromClientId = 0;
    int fromPort = 0;
    int toRouterId = 0;
    int toClientId = 0;
    int toPort = 0;

    bool operator==(const ArcChannelTuple&) const = default;
    auto operator<=>(const ArcChannelTuple&) const = default;
    // The packet travels this tuple (its destination's origin when it has one).
    bool equ(const RouterPacket& packet) const;
    // The tuple a packet would use.
    static ArcChannelTuple of(const RouterPacket& packet);
};

// Answer of a path-quality query: the router's entries, then this client's link to it.
class GetPathQualitys_Result : virtual public Shared {
public:
    virtual void onGetPathQualitys_Result(bool ok, const String& reason, const PathQualityVec& qualities) = 0;
    ~GetPathQualitys_Result() override {}
};

struct ArcChannelTupleHash {
    size_t operator()(const ArcChannelTuple& t) const
    {
        uint64_t h = 1469598103934665603ull;
        for (int v : {t.did, t.level, t.fromRouterId, t.fromClientId, t.fromPort, t.toRouterId, t.toClientId, t.toPort})
            h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

struct ArcChannelRouter {
    ArcChannelTuple tuple;
    unsigned lastTicks = 0; // bind, last packet sent or received
    int idleTimeout = 0;
    int refToRouterId = 0; // the address the path to the remote reaches
    int refToClientId = 0;
    Handle<BindChannel_Result> result; // empty for channels the router bound
};

} // namespace Common
