// The direct path of one remote item to a remote client: a P2P client finds and holds a UDP
// connection, and once it is ready a router path link runs on it, so router packets travel it
// with the sequence numbers, pings and cost measurement of a router link. The link's cost goes
// to the remote item as the cost of its P2P path (key 0).
//
// Threads: the RecMutex guards _p2pClient and _path while they are made or taken out; both are
// then used without it. The remote item calls sendData, setDataActive and getPathQualitys_begin
// with its own lock held; this object calls the remote item only without its own lock, so the
// order is remote item, then remote P2P path.
#pragma once

#include "Router/P2pClientI.h"
#include "Router/RouterItemI.h"
#include "Router/RouterPathI.h"

namespace Common {

class RemoteItemI;

class RemoteP2pI : public PathReceiver, public NetReceiver, public RecMutex {
public:
    // Asks the owner for the STUN hosts and this client's host and starts the P2P client.
    static Handle<RemoteP2pI> create(const Handle<RemoteItemI>& item, const Handle<RouterItemOwner>& owner);
    ~RemoteP2pI() override;

    // Stops the P2P client and closes the link for good.
    void close();
    // One packet of the remote item over the link; 0 without a link.
    int sendData(RouterPacket& packet);
    // Every data packet the item sends or receives: keeps the link busy, or restarts a failed
    // attempt at most every 180 s.
    void setDataActive();
    void setNetworkChanged();
    void getPathQualitys_begin(const Handle<GetPathQualitys_Result>& result);

    Handle<RouterPathI> path();
    Handle<P2pClient> p2pClient();
    int peerVersion();

    // NetReceiver: the P2P client.
    void recv(const unsigned char* data, int len) override;
    void onConnReady() override;
    void onConnClose() override;

    // PathReceiver: the link.
    void onPathCostChanged(const Handle<RouterPathI>& path, int cost) override;
    bool onPathCheckClose(const Handle<RouterPathI>& path) override;
    void onPathClosed(const Handle<RouterPathI>& path) override;
    void onPathRecvPkt(const Handle<RouterPathI>& path, RouterPacket& packet) override;

private:
    RemoteP2pI(const Handle<RemoteItemI>& item, const Handle<RouterItemOwner>& owner);
    void __restart();

    Handle<RemoteItemI> _remoteItem;
    Handle<RouterItemOwner> _owner;
    Handle<P2pClient> _p2pClient;
    Handle<RouterPathI> _path;
    unsigned _restartTicks = 0;
    int _peerVersion = 0;
    int _localRouterId = 0;
    int _localClientId = 0;
};

} // namespace Common
