// The router client's record of one remote overlay address (a router when the client id is 0,
// else a client of a router): every path it knows to that address, through one of the
// client's router items or the direct P2P path, with a cost per level, and the choice of one
// path per packet ("IntervalBest" 0, "AllTimeBest" 1).
//
// Path keys: 0 the P2P path; a router remote's path through item i: i; a client remote's path
// through item i to router r: (i << 32) + r. Each level keeps its paths ordered by destination
// cost (then address); an entry is erased with the cost it was filed under. A deleted path
// leaves the choices that named it, so a later path is never taken for it.
//
// Threads: the RecMutex guards everything; router items call in with their own lock released,
// and the item calls router items (addRemotePath, removeRemotePath, the cost reads) under its
// lock, so the order is remote item, then router item.
#pragma once

#include <atomic>
#include <map>
#include <set>

#include "Router/RemoteP2pI.h"
#include "Router/RouterItemI.h"

namespace Common {

struct RemoteCost {
    RemotePath* path;
    int cost;
    bool operator<(const RemoteCost& o) const { return cost != o.cost ? cost < o.cost : path < o.path; }
};

enum PathSelectAlgo { PathSelect_IntervalBest = 0, PathSelect_AllTimeBest = 1 };

class RemoteItemI : public RouterRemote, public RecMutex {
public:
    RemoteItemI(const Handle<RouterItemOwner>& owner, int routerId, int clientId, int pathSelectAlgo);
    ~RemoteItemI() override;

    // RouterRemote (the router item's notifications).
    int remoteRouterId() const override { return _remoteRouterId; }
    int remoteClientId() const override { return _remoteClientId; }
    void setLocal(bool local) override { _local = local; }
    void recvData(const Handle<RouterItemI>& item, RouterPacket& packet) override;
    void removeChannel(unsigned channel) override;
    void onBindChannelResult(const Handle<RouterItemI>& item, unsigned channel) override;
    void onPathCostChanged(const Handle<RouterItemI>& item) override;
    void onRouterCostChanged(const Handle<RouterItemI>& item, const LevelCost& cost) override;
    void updateCost(const Handle<RouterItemI>& item, int routerId, int clientId, const ArrayCost& client) override;
    void onRemoteConnected(const Handle<RouterItemI>& item, const ArrayCost& transit, const ArrayCost& client,
                           const String& routerEndpoints) override;
    void removeRouterItem(const Handle<RouterItemI>& item) override;

    // The direct path's cost (created at the first report, forgotten as a quality switch's
    // origin at 32000).
    void onP2pCostChanged(int cost);
    // The same from the item's P2P attempt (others are ignored).
    void onP2pCostChanged(const Handle<RemoteP2pI>& p2p, int cost);
    // A packet from the remote over the direct path.
    void onP2pRecvPkt(const Handle<RemoteP2pI>& p2p, RouterPacket& packet);
    Handle<RemoteP2pI> remoteP2p();
    // Text and JSON reports of the level's paths.
    String getStatistics(int level);
    String getJsonStats(const ArcAddr& local, const ArcAddr& remote, int level);
    // "AllTimeBest" starts again; "IntervalBest" keeps its choice.
    void setNetworkChanged();
    // Sends one packet on its level's chosen path or its bound channel; 1 when it went out (or
    // reached a local port receiver), 0 when nothing was sent.
    int sendData(RouterPacket& packet);
    // Once a second: closes an idle item without connections, drops paths of disconnected
    // router items, probes unused near-best paths while traffic flows.
    void schd();
    // Asks the router items that reach the remote's router for a path (at once the first time,
    // then every 3 s while level 0 has no usable path).
    void tryConnect();
    void bindChannel(const ArcChannelTuple& tuple, const Handle<BindChannel_Result>& result);
    void getPathQualitys_begin(int level, const Handle<GetPathQualitys_Result>& result);
    std::vector<Handle<RouterItemI>> getRouterItems();
    String getRemoteHost();
    void addConnection(int delta) { _connCount += delta; }
    // Deletes every path and leaves the owner.
    void close();

    bool isLocal() const { return _local.load(); }

    // Cost operations (lock held by the caller, or taken by the public wrappers below).
    void __updateCost(const Handle<RouterItemI>& item, const ArrayCost& transit);
    void __updateCost(const Handle<RouterItemI>& item, int routerId, int clientId, const ArrayCost& transit,
                      const ArrayCost& client);
    void __updateCost(const Handle<RouterItemI>& item, int level, int bytes, int transit);
    void __updateCost(const Handle<RouterItemI>& item, int level, int bytes, int routerId, int clientId, int transit,
                      int client);

    // The path for a packet of the level, or null. Lock held. A choice that would come out the
    // same again (nothing it read can change without a cost update or an overflow epoch) is
    // kept and returned without a scan.
    RemotePath* __getSendPath(int level)
    {
        level &= 3;
        RemotePath* p = _steadyPath[level];
        if (p && _steadyEpoch[level] == RouterItemI::overflowEpoch()) return p;
        return __chooseSendPath(level);
    }
    // With its router item (empty: P2P), address and level costs; adds bytes to its traffic.
    bool __getSendPath(int level, int bytes, Handle<RouterItemI>& routerItem, int& routerId, int& clientId,
                       int& transit, int& client);
    bool __getSendPath(int level, int bytes, Handle<RouterItemI>& routerItem, int& transit);
    // Locked wrapper of the choice.
    RemotePath* getSendPath(int level);

    // Read-outs for tests and statistics (lock taken).
    size_t pathCount();
    RemotePath* findPath(unsigned long long key);
    // The level's paths by stored cost.
    std::vector<std::pair<RemotePath*, int>> costOrder(int level);

    static unsigned long long routerKey(const RouterItemI& item) { return static_cast<unsigned>(item.itemId()); }
    static unsigned long long clientKey(const RouterItemI& item, int routerId)
    {
        return (static_cast<unsigned long long>(static_cast<unsigned>(item.itemId())) << 32) +
               static_cast<unsigned>(routerId);
    }

private:
    bool __addRouterItem(const Handle<RouterItemI>& item);
    // Packet size for the byte counters: data packets count 64 more than their body.
    static int __sizeOf(const RouterPacket& packet);
    void __markActive(const Handle<RouterItemI>& except);
    // Deletes the P2P path and gives back the attempt, to be closed with the lock released.
    Handle<RemoteP2pI> __dropP2p();
    // The level's listed paths for the reports (lock held).
    struct StatEntry {
        String text;  // the text head line's name part
        String json;  // the JSON "Path" value
        PathQuality quality;
        int cost = 0;
        bool current = false;
        String ip;
    };
    void __statEntries(int level, std::vector<StatEntry>& out);
    void __setDestination(RouterPacket& packet, int routerId, int clientId, int transit, int client);

    RemotePath* __newPath(unsigned long long key, const Handle<RouterItemI>& item, int routerId, int clientId,
                          const ArrayCost& transit, const ArrayCost& client);
    void __deletePath(unsigned long long key);
    // The path under key when it runs through item; else the key's path is deleted and null.
    RemotePath* __pathThrough(unsigned long long key, const Handle<RouterItemI>& item);
    // Stores a changed cost array and refiles the path.
    bool __setCost(RemotePath* path, ArrayCost& field, const ArrayCost& value);
    void __addPath(RemotePath* path);
    void __removePath(RemotePath* path);
    void __updatePath(RemotePath* path);
    void __calcDstCost(RemotePath* path);
    // The router item's link and level costs into the path; true when they changed.
    static bool __copyItemCost(RemotePath* path);
    bool __isOwnRouter(const RemotePath* path) const;
    int __effective(const RemoteCost& e, int level) const;
    RemotePath* __chooseSendPath(int level);
    // Keeps the level's choice for the next packets; stamp: "IntervalBest" holds, and its last
    // good time becomes the moment the kept choice is dropped (the cost change, or the overflow
    // epoch's move) instead of each packet's time.
    RemotePath* __keepSteady(int level, RemotePath* path, unsigned epoch, bool stamp);
    // Any cost, path or choice change: every kept choice goes.
    void __dropSteady();
    RemotePath* __intervalBest(int level);
    RemotePath* __allTimeBest(int level);
    bool __qualitySwitch(int level, RemotePath* best, RemotePath* cand);
    // Up to four paths within bound, at random; takeFav: the first P2P or own-router path among
    // them at once (fav set).
    RemotePath* __pickNear(int level, int bound, bool takeFav, bool& fav);
    int __switchDelay();
    String __pathText(const RemotePath* path);
    void __logChoice(const char* what, const RemotePath* path, int cost);

    Handle<RouterItemOwner> _routerClient;
    Handle<RemoteP2pI> _remoteP2p;
    const int _remoteRouterId;
    const int _remoteClientId;
    std::atomic<bool> _local{false};
    std::map<unsigned, Handle<RouterItemI>> _channels;
    std::map<unsigned long long, RemotePath*> _paths;
    std::atomic<int> _connCount{0};
    unsigned _lastTryTicks = 0;
    Handle<RouterItemI> _homeRouterItem;
    Handle<RouterItemI> _secondRouterItem;
    unsigned _lastActiveTicks;
    int _localRouterId = 0;
    int _localClientId = 0;
    int _lastChannel[kRouterLevels] = {};
    unsigned _lastProbeTicks[kRouterLevels];
    std::set<RemoteCost> _costs[kRouterLevels];
    const int _pathSelectAlgo;
    RemotePath* _intervalPath[kRouterLevels] = {};
    unsigned _lastSwitchTicks[kRouterLevels];
    RemotePath* _bestPath[kRouterLevels] = {};
    int _bestCost[kRouterLevels] = {-1, -1, -1, -1};
    unsigned _switchTicks[kRouterLevels] = {};
    RemotePath* _prevBestPath[kRouterLevels] = {};
    int _trafficBytes[kRouterLevels] = {};
    RemotePath* _steadyPath[kRouterLevels] = {};
    unsigned _steadyEpoch[kRouterLevels] = {};
    bool _steadyStamp[kRouterLevels] = {};
};

} // namespace Common
