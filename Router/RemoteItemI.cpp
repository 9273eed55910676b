#include "Router/RemoteItemI.h"

#include <string>

namespace Common {

namespace {

constexpr int kNotSeen = -1;
constexpr int kNoMin = 0x0FFFFFFF;

bool allUnreachable(const ArrayCost& c)
{
    for (int l = 0; l < kRouterLevels; ++l)
        if (c[l] < kCostUnreachable) return false;
    return true;
}

} // namespace

RemoteItemI::RemoteItemI(const Handle<RouterItemOwner>& owner, int routerId, int clientId, int pathSelectAlgo)
    : _routerClient(owner), _remoteRouterId(routerId), _remoteClientId(clientId), _lastActiveTicks(getCurTicks()),
      _pathSelectAlgo(pathSelectAlgo == PathSelect_IntervalBest ? PathSelect_IntervalBest : PathSelect_AllTimeBest)
{
    for (unsigned& t : _lastSwitchTicks) t = _lastActiveTicks;
    for (unsigned& t : _lastProbeTicks) t = _lastActiveTicks;
}

RemoteItemI::~RemoteItemI()
{
    for (auto& [key, p] : _paths) {
        if (p->_routerItem) p->_routerItem->removeRemotePath(p);
        delete p;
    }
}

// ---------------------------------------------------------------------------
// Paths and their costs
// ---------------------------------------------------------------------------

bool RemoteItemI::__copyItemCost(RemotePath* p)
{
    if (!p->_routerItem) return false;
    const int link = p->_routerItem->linkCost();
    const ArrayCost level = p->_routerItem->levelCost();
    if (link == p->_linkCost && level == p->_routerCost) return false;
    p->_linkCost = link;
    p->_routerCost = level;
    return true;
}

void RemoteItemI::__calcDstCost(RemotePath* p)
{
    if (!p->_routerItem) {
        p->_dstCost = ArrayCost(std::min(p->_linkCost, kCostUnreachable));
        return;
    }
    const int link = p->_linkCost;
    if (p->_routerId == p->_routerItem->routerIdValue()) {
        // The address is on the very router this item connects to.
        if (p->_clientId != 0)
            p->_dstCost = ArrayCost(link, p->_routerCost, p->_clientCost);
        else
            p->_dstCost = ArrayCost(link);
    } else if (p->_clientId != 0) {
        p->_dstCost = ArrayCost(link, p->_routerCost, p->_transitCost, p->_clientCost);
    } else {
        p->_dstCost = ArrayCost(link, p->_routerCost, p->_transitCost);
    }
}

RemotePath* RemoteItemI::__newPath(unsigned long long key, const Handle<RouterItemI>& item, int routerId,
                                   int clientId, const ArrayCost& transit, const ArrayCost& client)
{
    RemotePath* p = new RemotePath;
    p->_remote = this;
    p->_routerItem = item;
    p->_routerId = routerId;
    p->_clientId = clientId;
    p->_transitCost = transit;
    p->_clientCost = client;
    __copyItemCost(p);
    _paths[key] = p;
    if (item) item->addRemotePath(p);
    __addPath(p);
    return p;
}

void RemoteItemI::__deletePath(unsigned long long key)
{
    auto it = _paths.find(key);
    if (it == _paths.end()) return;
    RemotePath* p = it->second;
    _paths.erase(it);
    if (p->_routerItem) p->_routerItem->removeRemotePath(p);
    __removePath(p);
    delete p;
}

RemotePath* RemoteItemI::__pathThrough(unsigned long long key, const Handle<RouterItemI>& item)
{
    auto it = _paths.find(key);
    if (it != _paths.end() && it->second->_routerItem == item) return it->second;
    // Another item's path under this key gives way.
    __deletePath(key);
    return nullptr;
}

bool RemoteItemI::__setCost(RemotePath* p, ArrayCost& field, const ArrayCost& value)
{
    if (field == value) return false;
    field = value;
    __updatePath(p);
    return true;
}

void RemoteItemI::__addPath(RemotePath* p)
{
    __dropSteady();
    __calcDstCost(p);
    for (int l = 0; l < kRouterLevels; ++l) _costs[l].insert(RemoteCost{p, p->_dstCost[l]});
}

void RemoteItemI::__removePath(RemotePath* p)
{
    __dropSteady();
    for (int l = 0; l < kRouterLevels; ++l) {
        _costs[l].erase(RemoteCost{p, p->_dstCost[l]});
        // A remembered choice never outlives its path.
        if (_intervalPath[l] == p) _intervalPath[l] = nullptr;
        if (_bestPath[l] == p) {
            _bestPath[l] = nullptr;
            _bestCost[l] = -1;
        }
        if (_prevBestPath[l] == p) _prevBestPath[l] = nullptr;
    }
}

void RemoteItemI::__updatePath(RemotePath* p)
{
    // Transit and client parts count for "AllTimeBest" even when the sum stays.
    __dropSteady();
    const ArrayCost old = p->_dstCost;
    __calcDstCost(p);
    for (int l = 0; l < kRouterLevels; ++l) {
        if (old[l] == p->_dstCost[l]) continue;
        _costs[l].erase(RemoteCost{p, old[l]});
        _costs[l].insert(RemoteCost{p, p->_dstCost[l]});
    }
}

void RemoteItemI::onPathCostChanged(const Handle<RouterItemI>& item)
{
    RecLock lock(this);
    for (auto& [key, p] : _paths)
        if (p->_routerItem == item && __copyItemCost(p)) __updatePath(p);
}

void RemoteItemI::onRouterCostChanged(const Handle<RouterItemI>& item, const LevelCost& cost)
{
    RecLock lock(this);
    const ArrayCost transit(cost);
    for (auto& [key, p] : _paths)
        if (p->_routerItem == item) __setCost(p, p->_transitCost, transit);
}

void RemoteItemI::updateCost(const Handle<RouterItemI>& item, int routerId, int clientId, const ArrayCost& client)
{
    RecLock lock(this);
    if (!item) return;
    if (_remoteClientId == 0) assertPrint("_remoteClientId != 0", __FILE__, __LINE__);
    const unsigned long long key = clientKey(*item, routerId);
    if (RemotePath* p = __pathThrough(key, item))
        __setCost(p, p->_clientCost, client);
    else
        __newPath(key, item, routerId, clientId, ArrayCost(0), client);
}

void RemoteItemI::__updateCost(const Handle<RouterItemI>& item, const ArrayCost& transit)
{
    if (!item) return;
    if (_remoteClientId != 0) assertPrint("_remoteClientId == 0", __FILE__, __LINE__);
    const unsigned long long key = routerKey(*item);
    if (RemotePath* p = __pathThrough(key, item))
        __setCost(p, p->_transitCost, transit);
    else
        __newPath(key, item, _remoteRouterId, _remoteClientId, transit, ArrayCost(400));
}

void RemoteItemI::__updateCost(const Handle<RouterItemI>& item, int routerId, int clientId, const ArrayCost& transit,
                               const ArrayCost& client)
{
    if (!item) return;
    if (_remoteClientId == 0) assertPrint("_remoteClientId != 0", __FILE__, __LINE__);
    const unsigned long long key = clientKey(*item, routerId);
    // Unreachable on every level (0xFFFF on the wire): the router has no way there.
    if (allUnreachable(client)) {
        __deletePath(key);
        return;
    }
    if (RemotePath* p = __pathThrough(key, item)) {
        if (p->_transitCost != transit || p->_clientCost != client) {
            p->_transitCost = transit;
            p->_clientCost = client;
            __updatePath(p);
        }
    } else {
        __newPath(key, item, routerId, clientId, transit, client);
    }
}

void RemoteItemI::__updateCost(const Handle<RouterItemI>& item, int level, int bytes, int transit)
{
    if (!item) return;
    if (_remoteClientId != 0) assertPrint("_remoteClientId == 0", __FILE__, __LINE__);
    level &= 3;
    transit = std::min(transit, kCostUnreachable);
    const unsigned long long key = routerKey(*item);
    RemotePath* p = __pathThrough(key, item);
    if (p) {
        ArrayCost t = p->_transitCost;
        t[level] = transit;
        __setCost(p, p->_transitCost, t);
    } else {
        p = __newPath(key, item, _remoteRouterId, _remoteClientId, ArrayCost(transit), ArrayCost(400));
    }
    p->_trafficBytes[level] += bytes;
}

void RemoteItemI::__updateCost(const Handle<RouterItemI>& item, int level, int bytes, int routerId, int clientId,
                               int transit, int client)
{
    if (!item) return;
    if (_remoteClientId == 0) assertPrint("_remoteClientId != 0", __FILE__, __LINE__);
    level &= 3;
    transit = std::min(transit, kCostUnreachable);
    client = std::min(client, kCostUnreachable);
    const unsigned long long key = clientKey(*item, routerId);
    RemotePath* p = __pathThrough(key, item);
    if (p) {
        if (p->_transitCost[level] != transit || p->_clientCost[level] != client) {
            p->_transitCost[level] = transit;
            p->_clientCost[level] = client;
            __updatePath(p);
        }
    } else {
        p = __newPath(key, item, routerId, clientId, ArrayCost(transit), ArrayCost(client));
    }
    p->_trafficBytes[level] += bytes;
}

void RemoteItemI::onP2pCostChanged(int cost)
{
    RecLock lock(this);
    auto it = _paths.find(0);
    if (it == _paths.end()) {
        RemotePath* p = new RemotePath;
        p->_remote = this;
        p->_routerId = _remoteRouterId;
        p->_clientId = _remoteClientId;
        p->_linkCost = cost;
        _paths[0] = p;
        __addPath(p);
        return;
    }
    RemotePath* p = it->second;
    if (p->_linkCost != cost) {
        p->_linkCost = cost;
        __updatePath(p);
    }
    if (cost >= kCostUnreachable)
        for (auto& prev : _prevBestPath)
            if (prev == p) {
                prev = nullptr;
                __dropSteady();
            }
}

void RemoteItemI::onP2pCostChanged(const Handle<RemoteP2pI>& p2p, int cost)
{
    RecLock lock(this);
    if (!p2p || p2p != _remoteP2p) return;
    onP2pCostChanged(cost);
}

Handle<RemoteP2pI> RemoteItemI::remoteP2p()
{
    RecLock lock(this);
    return _remoteP2p;
}

Handle<RemoteP2pI> RemoteItemI::__dropP2p()
{
    Handle<RemoteP2pI> p2p = _remoteP2p;
    _remoteP2p = 0;
    if (p2p) __deletePath(0);
    return p2p;
}

void RemoteItemI::onP2pRecvPkt(const Handle<RemoteP2pI>& p2p, RouterPacket& packet)
{
    Handle<RouterItemOwner> owner;
    {
        RecLock lock(this);
        if (!p2p || p2p != _remoteP2p) return;
        _lastActiveTicks = getCurTicks();
        _trafficBytes[packet._level & 3] += __sizeOf(packet);
        __markActive(Handle<RouterItemI>());
        owner = _routerClient;
    }
    if (packet._src._flags == 0) {
        packet._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        packet._src._router = _remoteRouterId;
        packet._src._client = _remoteClientId;
    }
    Handle<PortReceiver> r = owner ? owner->findPortReceiver(packet._dst._port) : Handle<PortReceiver>();
    if (r) r->onPortRecvData(packet);
}

void RemoteItemI::setNetworkChanged()
{
    if (Handle<RemoteP2pI> p2p = remoteP2p()) p2p->setNetworkChanged();
    RecLock lock(this);
    __dropSteady();
    for (int l = 0; l < kRouterLevels; ++l) {
        _bestPath[l] = nullptr;
        _bestCost[l] = -1;
        _switchTicks[l] = 0;
        _prevBestPath[l] = nullptr;
    }
}

void RemoteItemI::removeRouterItem(const Handle<RouterItemI>& item)
{
    RecLock lock(this);
    if (item == _homeRouterItem)
        _homeRouterItem = 0;
    else if (item == _secondRouterItem)
        _secondRouterItem = 0;
    // Every path through the closing item goes, not only the one under its own key.
    for (auto it = _paths.begin(); it != _paths.end();) {
        auto next = std::next(it);
        if (it->second->_routerItem == item) __deletePath(it->first);
        it = next;
    }
    for (auto it = _channels.begin(); it != _channels.end();)
        it = it->second == item ? _channels.erase(it) : std::next(it);
}

void RemoteItemI::close()
{
    Handle<RemoteItemI> self = this;
    Handle<RouterItemOwner> owner;
    Handle<RemoteP2pI> p2p;
    {
        RecLock lock(this);
        p2p = __dropP2p();
        while (!_paths.empty()) __deletePath(_paths.begin()->first);
        _homeRouterItem = 0;
        _secondRouterItem = 0;
        _channels.clear();
        owner = _routerClient;
    }
    if (p2p) p2p->close();
    if (owner) owner->removeRemoteItem(this);
}

// ---------------------------------------------------------------------------
// Traffic
// ---------------------------------------------------------------------------

int RemoteItemI::__sizeOf(const RouterPacket& p) { return p._packetType != Packet_Control ? p._body.size() + 64 : 0; }

void RemoteItemI::__markActive(const Handle<RouterItemI>& except)
{
    if (_homeRouterItem && _homeRouterItem != except) _homeRouterItem->setDataActive();
    if (_secondRouterItem && _secondRouterItem != except) _secondRouterItem->setDataActive();
}

void RemoteItemI::__setDestination(RouterPacket& p, int routerId, int clientId, int transit, int client)
{
    RouterAddr& d = p._dst;
    if (_remoteClientId == 0) {
        d._flags = RouterAddr::Flag_Router;
        d._router = _remoteRouterId;
        d._client = 0;
        d._routerTag = transit;
        return;
    }
    d._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    d._router = routerId;
    d._client = clientId;
    d._routerTag = transit;
    d._clientTag = client;
    if (routerId != _remoteRouterId || clientId != _remoteClientId) {
        // Reached at another of its addresses: the router learns whom it is for.
        d._flags |= RouterAddr::Flag_Origin;
        d._originRouter = _remoteRouterId;
        d._originClient = _remoteClientId;
    }
}

int RemoteItemI::sendData(RouterPacket& packet)
{
    tryConnect();
    Handle<RouterItemI> item;
    Handle<RouterItemOwner> owner = _routerClient;
    const int level = packet._level & 3;
    Handle<RemoteP2pI> gone;
    {
        RecLock lock(this);
        if (_local.load()) gone = __dropP2p();
        _localRouterId = packet._src._router;
        _localClientId = packet._src._client;
        _lastActiveTicks = getCurTicks();
        if (!_local.load()) {
            const int size = __sizeOf(packet);
            if (packet._channel != 0) {
                auto it = _channels.find(static_cast<unsigned>(packet._channel));
                if (it == _channels.end()) return 0;
                item = it->second;
            } else {
                int routerId = 0, clientId = 0, transit = 0, client = 0;
                if (!__getSendPath(level, size, item, routerId, clientId, transit, client)) return 0;
                __setDestination(packet, routerId, clientId, transit, client);
            }
            _trafficBytes[level] += size;
            __markActive(item);
            if (!item) {
                if (!_remoteP2p) {
                    assertPrint("_remoteP2p", __FILE__, __LINE__);
                    return 0;
                }
                if (owner) owner->addTrafficBytes(2, size);
                const int sent = _remoteP2p->sendData(packet);
                _lastChannel[level] = packet._channel;
                return sent;
            }
            if (!item->isConnected()) return 0;
            if (_remoteP2p) _remoteP2p->setDataActive();
            if (owner) owner->addTrafficBytes(_remoteClientId == 0 ? 0 : 1, size);
        }
    }
    if (gone) gone->close();
    if (!item) {
        // This client itself: delivered in process.
        packet._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        packet._dst._router = _remoteRouterId;
        packet._dst._client = _remoteClientId;
        Handle<PortReceiver> r = owner ? owner->findPortReceiver(packet._dst._port) : Handle<PortReceiver>();
        if (!r) return 0;
        r->onPortRecvData(packet);
        return 1;
    }
    const int result = item->sendData(packet) ? 1 : 0;
    RecLock lock(this);
    _lastChannel[level] = packet._channel;
    return result;
}

void RemoteItemI::recvData(const Handle<RouterItemI>& item, RouterPacket& packet)
{
    RecLock lock(this);
    const int level = packet._level & 3;
    const int size = __sizeOf(packet);
    if (packet._channel == 0 && item) {
        // The source tags carry the costs the packet met on its way.
        if (_remoteClientId == 0)
            __updateCost(item, level, size, packet._src._routerTag);
        else
            __updateCost(item, level, size, packet._src._router, packet._src._client, packet._src._routerTag,
                         packet._src._clientTag);
    }
    _lastActiveTicks = getCurTicks();
    _trafficBytes[level] += size;
    __markActive(item);
    if (_remoteClientId == 0 || _local.load()) return;
    // Data with an open connection: try a direct path beside the routers.
    if (!_remoteP2p && _connCount.load() > 0) _remoteP2p = RemoteP2pI::create(this, _routerClient);
    if (_remoteP2p) _remoteP2p->setDataActive();
}

void RemoteItemI::removeChannel(unsigned channel)
{
    RecLock lock(this);
    _channels.erase(channel);
}

void RemoteItemI::onBindChannelResult(const Handle<RouterItemI>& item, unsigned channel)
{
    RecLock lock(this);
    if (channel != 0) _channels[channel] = item;
}

void RemoteItemI::schd()
{
    struct Probe {
        Handle<RouterItemI> item;
        RouterPacket packet;
    };
    std::vector<Probe> probes;
    bool idle = false;
    Handle<RemoteP2pI> p2pGone;
    {
        RecLock lock(this);
        const unsigned now = getCurTicks();
        idle = _connCount.load() == 0 && now - _lastActiveTicks >= 60000u;
        // No connection left: the direct path goes.
        if (!idle && _connCount.load() == 0) p2pGone = __dropP2p();
        if (!idle) {
            for (auto it = _paths.begin(); it != _paths.end();) {
                auto next = std::next(it);
                if (it->second->_routerItem && it->second->_routerItem->isDisconnected()) __deletePath(it->first);
                it = next;
            }
            const bool p2p = _paths.count(0) != 0;
            // Only an item that has sent probes: its source address is known.
            for (int L = 0; L < kRouterLevels && _localRouterId != 0 && _localClientId != 0; ++L) {
                if (_trafficBytes[L] == 0) continue;
                if (_costs[L].size() < 2) {
                    _trafficBytes[L] = 0;
                    continue;
                }
                const unsigned since = now - _lastProbeTicks[L];
                if (since < 1000u || (since < 3000u && _trafficBytes[L] < 25000)) continue;
                _trafficBytes[L] = 0;
                _lastProbeTicks[L] = now;
                const size_t look = p2p || _costs[L].size() == 2 ? 2 : 3;
                size_t i = 0;
                for (auto e = _costs[L].begin(); e != _costs[L].end() && i < look; ++e, ++i) {
                    RemotePath* p = e->path;
                    if (p->_trafficBytes[L] != 0) {
                        p->_trafficBytes[L] = 0; // it carried traffic since the last probe
                        continue;
                    }
                    if (!p->_routerItem || !p->_routerItem->isConnected()) continue;
                    Probe probe;
                    probe.item = p->_routerItem;
                    RouterPacket& q = probe.packet;
                    q._packetType = Packet_Control;
                    q._level = L;
                    q._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
                    q._src._router = _localRouterId;
                    q._src._client = _localClientId;
                    __setDestination(q, p->_routerId, p->_clientId, p->_transitCost[L], p->_clientCost[L]);
                    const unsigned char echo = RouterControl_EchoRequest;
                    q._body.putTail(&echo, 1);
                    probes.push_back(std::move(probe));
                }
            }
        }
    }
    if (p2pGone) p2pGone->close();
    if (idle) {
        close();
        return;
    }
    for (Probe& p : probes) p.item->sendData(p.packet);
}

bool RemoteItemI::__addRouterItem(const Handle<RouterItemI>& item)
{
    const unsigned long long key = _remoteClientId == 0 ? routerKey(*item) : clientKey(*item, _remoteRouterId);
    if (__pathThrough(key, item)) return false;
    __newPath(key, item, _remoteRouterId, _remoteClientId, ArrayCost(0), ArrayCost(400));
    return true;
}

void RemoteItemI::tryConnect()
{
    Handle<RouterItemOwner> owner = _routerClient;
    {
        RecLock lock(this);
        const unsigned now = getCurTicks();
        if (_lastTryTicks != 0) {
            if (!_paths.empty() && !_costs[0].empty() && _costs[0].begin()->cost < kCostUsable) return;
            if (now - _lastTryTicks <= 3000u) return;
        }
        _lastTryTicks = now ? now : 1;
    }
    if (!owner) return;
    for (const Handle<RouterItemI>& r : owner->getRouterItems(_remoteRouterId)) {
        if (!r) continue;
        const bool own = r->routerIdValue() == _remoteRouterId;
        bool added;
        {
            RecLock lock(this);
            if (own) _homeRouterItem = r;
            added = __addRouterItem(r);
        }
        if (!added || (own && (r->isConnected() || r->itemId() >= 0))) {
            if (!r->isConnected()) r->connectLocal();
        } else {
            r->connectRemote(this);
        }
    }
}

void RemoteItemI::onRemoteConnected(const Handle<RouterItemI>& item, const ArrayCost& transit, const ArrayCost& client,
                                    const String& endpoints)
{
    Handle<RouterItemOwner> owner = _routerClient;
    Handle<RouterItemI> learned;
    if (owner && !endpoints.empty() && (owner->useLearnedRouters() || (item && item->itemId() > 0)) &&
        !owner->findRouterItem(_remoteRouterId)) {
        learned = owner->setRouterItem(_remoteRouterId, endpoints);
        if (learned) learned->connectLocal();
    }
    RecLock lock(this);
    if (_remoteClientId == 0)
        __updateCost(item, transit);
    else
        __updateCost(item, _remoteRouterId, _remoteClientId, transit, client);
    if (learned && learned != _homeRouterItem) {
        _homeRouterItem = learned;
        __addRouterItem(learned);
    }
    if (item && item->itemId() <= -60000 && (item->routerIdValue() == _remoteRouterId || !_secondRouterItem))
        _secondRouterItem = item;
}

void RemoteItemI::bindChannel(const ArcChannelTuple& tuple, const Handle<BindChannel_Result>& result)
{
    Handle<RouterItemI> item;
    int routerId = 0, clientId = 0;
    const char* refusal = nullptr;
    {
        RecLock lock(this);
        RemotePath* p = __getSendPath(tuple.level);
        if (!p) {
            refusal = "no-path";
        } else if (!p->_routerItem) {
            refusal = "p2p-connected";
        } else {
            item = p->_routerItem;
            routerId = p->_routerId;
            clientId = p->_clientId;
        }
    }
    if (refusal) {
        if (result) result->onBindChannel_Result(false, refusal, 0);
        return;
    }
    item->bindChannel(this, tuple, routerId, clientId, result);
}

void RemoteItemI::getPathQualitys_begin(int level, const Handle<GetPathQualitys_Result>& result)
{
    tryConnect();
    Handle<RouterItemI> item;
    int routerId = 0, clientId = 0;
    {
        RecLock lock(this);
        const std::set<RemoteCost>& set = _costs[level & 3];
        if (!set.empty() && set.begin()->path->_routerItem) {
            item = set.begin()->path->_routerItem;
            routerId = set.begin()->path->_routerId;
            clientId = set.begin()->path->_clientId;
        }
    }
    Handle<RemoteP2pI> p2p = item ? Handle<RemoteP2pI>() : remoteP2p();
    if (item)
        item->getPathQualitys_begin(routerId, clientId, level, result);
    else if (p2p)
        p2p->getPathQualitys_begin(result);
    else if (result)
        result->onGetPathQualitys_Result(false, "not-connect", PathQualityVec());
}

std::vector<Handle<RouterItemI>> RemoteItemI::getRouterItems()
{
    RecLock lock(this);
    std::vector<Handle<RouterItemI>> out;
    std::set<int> ids;
    for (auto& [key, p] : _paths)
        if (p->_routerItem && p->_routerItem->itemId() > -60000 && ids.insert(p->_routerItem->itemId()).second)
            out.push_back(p->_routerItem);
    return out;
}

String RemoteItemI::getRemoteHost()
{
    return _remoteClientId == 0 ? String(_remoteRouterId) : String(_remoteRouterId) + "." + String(_remoteClientId);
}

// ---------------------------------------------------------------------------
// The choice
// ---------------------------------------------------------------------------

bool RemoteItemI::__isOwnRouter(const RemotePath* p) const
{
    return p->_routerItem && _remoteClientId == 0 && p->_routerItem->routerIdValue() == _remoteRouterId;
}

int RemoteItemI::__effective(const RemoteCost& e, int level) const
{
    const RemotePath* p = e.path;
    if (!p->_routerItem || __isOwnRouter(p)) return e.cost;
    return e.cost + p->_routerItem->curOverflowCost(level);
}

String RemoteItemI::__pathText(const RemotePath* p) { return p->_routerItem ? p->_routerItem->getArcAddr() : "p2p"; }

void RemoteItemI::__logChoice(const char* what, const RemotePath* p, int cost)
{
    COMMON_LOG_AT(2, "RouterClient",
                  String("content:") + (_pathSelectAlgo == PathSelect_IntervalBest ? "intervalbest " : "") +
                      "getSendPath(" + String(_remoteRouterId) + "." + String(_remoteClientId) + ") " + what + ":" +
                      __pathText(p) + ",cost:" + String(cost));
}

RemotePath* RemoteItemI::__chooseSendPath(int level)
{
    if (_steadyPath[level]) {
        // An overflow epoch moved: the choice was good until then.
        if (_steadyStamp[level]) _lastSwitchTicks[level] = RouterItemI::overflowEpochTicks();
        _steadyPath[level] = nullptr;
    }
    return _pathSelectAlgo == PathSelect_IntervalBest ? __intervalBest(level) : __allTimeBest(level);
}

RemotePath* RemoteItemI::__keepSteady(int level, RemotePath* p, unsigned epoch, bool stamp)
{
    _steadyPath[level] = p;
    _steadyEpoch[level] = epoch;
    _steadyStamp[level] = stamp;
    return p;
}

void RemoteItemI::__dropSteady()
{
    unsigned now = 0;
    bool haveNow = false;
    for (int l = 0; l < kRouterLevels; ++l) {
        if (!_steadyPath[l]) continue;
        if (_steadyStamp[l]) {
            if (!haveNow) {
                now = getCurTicks();
                haveNow = true;
            }
            _lastSwitchTicks[l] = now;
        }
        _steadyPath[l] = nullptr;
    }
}

RemotePath* RemoteItemI::getSendPath(int level)
{
    RecLock lock(this);
    return __getSendPath(level);
}

RemotePath* RemoteItemI::__intervalBest(int L)
{
    const std::set<RemoteCost>& set = _costs[L];
    if (set.empty()) return nullptr;
    const unsigned epoch = RouterItemI::overflowEpoch();
    const unsigned now = getCurTicks();
    const RemoteCost& first = *set.begin();
    if (set.size() == 1 || !first.path->_routerItem || __isOwnRouter(first.path)) {
        if (_intervalPath[L] != first.path) {
            _intervalPath[L] = first.path;
            __logChoice("fav", first.path, first.cost);
        }
        _lastSwitchTicks[L] = now;
        return __keepSteady(L, _intervalPath[L], epoch, true);
    }
    if (_intervalPath[L] == first.path && first.path->_routerItem->overflowQuiet(L)) {
        _lastSwitchTicks[L] = now;
        return __keepSteady(L, _intervalPath[L], epoch, true);
    }
    if (_intervalPath[L] == first.path && first.path->_routerItem->curOverflowCost(L) == 0) {
        _lastSwitchTicks[L] = now;
        return _intervalPath[L];
    }
    int min = kNoMin, current = kNotSeen;
    bool quiet = true;
    for (const RemoteCost& e : set) {
        quiet = quiet && (!e.path->_routerItem || e.path->_routerItem->overflowQuiet(L));
        const int eff = __effective(e, L);
        if (eff < min) min = eff;
        if (e.path == _intervalPath[L]) current = eff;
        if (eff == e.cost && min != kNoMin && (!_intervalPath[L] || current != kNotSeen)) break;
    }
    if (current != kNotSeen) {
        if (current < static_cast<int>(min * 1.2 + 20.0)) {
            _lastSwitchTicks[L] = now;
            return quiet ? __keepSteady(L, _intervalPath[L], epoch, true) : _intervalPath[L];
        }
        int h = 10000 - 10 * ((current - min) + (min + 32 != 0 ? current * 200 / (min + 32) : 0));
        if (h < 1000 && current < kCostUsable) h = 1000;
        if (elapsed(now, _lastSwitchTicks[L]) < h + static_cast<int>(getRand(1000))) return _intervalPath[L];
    }
    bool fav = false;
    RemotePath* pick = __pickNear(L, static_cast<int>(min * 1.1 + 10.0), false, fav);
    String text = "content:intervalbest getSendPath(" + String(_remoteRouterId) + "." + String(_remoteClientId) +
                  ") switch";
    if (current != kNotSeen)
        text = text + (_intervalPath[L]->_routerItem ? " from router:" + __pathText(_intervalPath[L]) + " cost:"
                                                     : String(" from p2p cost:")) +
               String(current);
    text = text + (pick->_routerItem ? " to router:" + __pathText(pick) + " cost:" : String(" to p2p cost:")) +
           String(min);
    COMMON_LOG_AT(2, "RouterClient", text);
    _intervalPath[L] = pick;
    _lastSwitchTicks[L] = now;
    return pick;
}

RemotePath* RemoteItemI::__pickNear(int L, int bound, bool takeFav, bool& fav)
{
    const std::set<RemoteCost>& set = _costs[L];
    RemotePath* cands[4];
    int n = 0;
    for (const RemoteCost& e : set) {
        const int eff = __effective(e, L);
        if (eff <= bound) {
            if (takeFav && (!e.path->_routerItem || __isOwnRouter(e.path))) {
                fav = true;
                return e.path;
            }
            cands[n++] = e.path;
            if (n == 4) break;
        } else if (eff == e.cost) {
            break;
        }
    }
    if (n == 0) return set.begin()->path;
    return cands[n == 1 ? 0 : getRand(static_cast<unsigned>(n - 1))];
}

int RemoteItemI::__switchDelay()
{
    Handle<RouterItemOwner> o = _routerClient;
    const int rate = o ? o->trafficRateKbps() : 0;
    if (rate < 1) return 6000;
    return std::min(200000 / rate + 6000, 20000);
}

bool RemoteItemI::__qualitySwitch(int L, RemotePath* best, RemotePath* cand)
{
    PathQuality qb, qc;
    for (auto [path, q] : {std::pair<RemotePath*, PathQuality*>{best, &qb}, {cand, &qc}}) {
        if (path->_routerItem) {
            path->_routerItem->getLinkQuality(*q);
        } else if (_remoteP2p) {
            if (Handle<RouterPathI> link = _remoteP2p->path()) link->getPathQuality(*q);
        }
    }
    // An unmeasured candidate (-1) is not known to be clean.
    if (qb._sendLoss < 21 || qc._sendLoss < 0 || qc._sendLoss > 4) return false;
    const unsigned now = getCurTicks();
    if (_switchTicks[L] == 0) {
        _switchTicks[L] = now ? now : 1;
    } else if (elapsed(now, _switchTicks[L]) > __switchDelay()) {
        _switchTicks[L] = 0;
        _prevBestPath[L] = _bestPath[L];
        _bestPath[L] = cand;
    }
    return true;
}

RemotePath* RemoteItemI::__allTimeBest(int L)
{
    const std::set<RemoteCost>& set = _costs[L];
    if (set.empty()) return nullptr;
    const unsigned epoch = RouterItemI::overflowEpoch();
    const RemoteCost& first = *set.begin();
    if (set.size() == 1) return __keepSteady(L, _bestPath[L] = first.path, epoch, false);
    if (first.path->_routerItem && !__isOwnRouter(first.path)) {
        const int part = _remoteClientId == 0 ? first.path->_transitCost[L] : first.path->_clientCost[L];
        if (part == 0) {
            if (_bestPath[L] != first.path) {
                _bestPath[L] = first.path;
                __logChoice("pre-valid", first.path, first.cost);
            }
            return __keepSteady(L, _bestPath[L], epoch, false);
        }
    }
    if (_bestCost[L] < 0) _bestPath[L] = nullptr;
    int min = kNoMin, best = kNotSeen;
    RemotePath* cand = nullptr;
    bool quiet = true;
    for (const RemoteCost& e : set) {
        quiet = quiet && (!e.path->_routerItem || e.path->_routerItem->overflowQuiet(L));
        const int eff = __effective(e, L);
        if (e.path != _prevBestPath[L] && eff < min) {
            min = eff;
            cand = e.path;
        }
        if (e.path == _bestPath[L]) best = eff;
        if (eff == e.cost && min != kNoMin && (!_bestPath[L] || best != kNotSeen)) break;
    }
    if (static_cast<unsigned>(best) >= static_cast<unsigned>(kCostUsable) || min * 3 + 100 < best) _bestCost[L] = -1;
    if (_bestCost[L] < 0) {
        _prevBestPath[L] = nullptr;
        _switchTicks[L] = 0;
        bool fav = false;
        RemotePath* pick = __pickNear(L, min + 5, true, fav);
        _bestCost[L] = min;
        if (_bestPath[L] != pick) {
            _bestPath[L] = pick;
            __logChoice(fav ? "fav init" : "init", pick, min);
        }
        return pick;
    }
    if (best == min || _bestCost[L] <= min + 10) {
        if (!_bestPath[L]) {
            assertPrint("_bestPath[level]", __FILE__, __LINE__);
            return first.path;
        }
        if (best < _bestCost[L]) {
            _bestCost[L] = best;
            _switchTicks[L] = 0;
            return _bestPath[L];
        }
        // A quality comparison reads link losses that move without a cost update: never kept.
        const bool weighs = cand && cand != _bestPath[L] && !_prevBestPath[L];
        if (weighs && __qualitySwitch(L, _bestPath[L], cand)) {
            if (_bestPath[L] == cand) _bestCost[L] = min;
            return _bestPath[L];
        }
        _switchTicks[L] = 0;
        return quiet && !weighs ? __keepSteady(L, _bestPath[L], epoch, false) : _bestPath[L];
    }
    _bestPath[L] = cand;
    _bestCost[L] = min;
    __logChoice("switch", cand, min);
    return cand;
}

bool RemoteItemI::__getSendPath(int level, int bytes, Handle<RouterItemI>& routerItem, int& routerId, int& clientId,
                                int& transit, int& client)
{
    RemotePath* p = __getSendPath(level);
    if (!p) return false;
    level &= 3;
    p->_trafficBytes[level] += bytes;
    routerItem = p->_routerItem;
    routerId = p->_routerId;
    clientId = p->_clientId;
    transit = p->_transitCost[level];
    client = p->_clientCost[level];
    return true;
}

bool RemoteItemI::__getSendPath(int level, int bytes, Handle<RouterItemI>& routerItem, int& transit)
{
    int r, c, client;
    return __getSendPath(level, bytes, routerItem, r, c, transit, client);
}

size_t RemoteItemI::pathCount()
{
    RecLock lock(this);
    return _paths.size();
}

RemotePath* RemoteItemI::findPath(unsigned long long key)
{
    RecLock lock(this);
    auto it = _paths.find(key);
    return it == _paths.end() ? nullptr : it->second;
}

std::vector<std::pair<RemotePath*, int>> RemoteItemI::costOrder(int level)
{
    RecLock lock(this);
    std::vector<std::pair<RemotePath*, int>> out;
    for (const RemoteCost& e : _costs[level & 3]) out.emplace_back(e.path, e.cost);
    return out;
}

} // namespace Common
