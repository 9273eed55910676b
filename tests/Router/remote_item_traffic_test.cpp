// Remote items sending and receiving through router items on test routers over loopback: the
// chosen path's destination and byte count (a 100-byte body counts 164, control packets 0),
// bound channels, this client's own address delivered in process, path qualities, the idle
// close, a remote on another router reached with clientConnect2 through a fabric, the probes of
// unused paths once 30000 bytes passed in a second, and source tags and cost reports of three
// routers moving the choice.
#include <gtest/gtest.h>

#include "Router/RemoteItemI.h"
#include "tests/Router/router_item_test_util.h"

namespace remote_item_traffic_test {

namespace {

using namespace routertest;
using rpctest::FakeTicks;
using wexo::test::TestRouterFabric;
using wexo::test::waitFor;

RouterPacket packet(int type, int level, int fromClient, int port, int bodySize)
{
    RouterPacket p;
    p._packetType = type;
    p._level = level;
    p._did = 3;
    p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._client = fromClient;
    p._src._port = 40;
    p._dst._port = port;
    p._body.putTail(std::string(static_cast<size_t>(bodySize), 'x').data(), bodySize);
    return p;
}

class BindRec : public BindChannel_Result {
public:
    void onBindChannel_Result(bool ok, const String& reason, int c) override
    {
        std::lock_guard<std::mutex> g(mu);
        done = true;
        this->ok = ok;
        this->reason = reason.c_str();
        channel = c;
    }
    std::mutex mu;
    bool done = false, ok = false;
    std::string reason;
    int channel = 0;
};

// Sides registered on routers of a fabric, one item each.
struct Net {
    explicit Net(const std::vector<int>& routerIds)
    {
        for (int id : routerIds) {
            routers.emplace_back(new TestRouter(routerOptions(id)));
            ok = routers.back()->start() && ok;
            fabric.add(*routers.back());
        }
    }
    ~Net()
    {
        for (auto& r : remotes) r->close();
        for (auto& i : extra) i->close();
        sides.clear();
        for (auto& r : routers) r->stop();
    }
    TestRouter& router(int id)
    {
        for (auto& r : routers)
            if (r->routerId() == id) return *r;
        return *routers[0];
    }
    // An item of `side` registered on router id.
    Handle<RouterItemI> join(Side& side, int id)
    {
        Handle<RouterItemI> item = new RouterItemI(side.client.get(), id, 0);
        item->itemUpdate(published(router(id), {0}).c_str());
        EXPECT_TRUE(waitFor([&] { return item->isConnected(); }));
        std::lock_guard<std::mutex> g(side.client->mu);
        side.client->routerItems.push_back(item);
        extra.push_back(item);
        return item;
    }
    Handle<RemoteItemI> remote(Side& side, int router, int client)
    {
        remotes.push_back(new RemoteItemI(side.client.get(), router, client, PathSelect_AllTimeBest));
        return remotes.back();
    }
    TestRouterFabric fabric; // outlives the routers
    std::vector<std::unique_ptr<TestRouter>> routers;
    bool ok = true;
    std::vector<std::unique_ptr<Side>> sides;
    std::vector<Handle<RouterItemI>> extra;
    std::vector<Handle<RemoteItemI>> remotes;
    Side& side()
    {
        sides.emplace_back(new Side);
        return *sides.back();
    }
};

TEST(RemoteItemTraffic, SendsOnTheChosenPathAndCountsBytes)
{
    Net net({7});
    ASSERT_TRUE(net.ok);
    Side& a = net.side();
    Side& b = net.side();
    Handle<RouterItemI> ia = net.join(a, 7), ib = net.join(b, 7);
    const int idA = ia->clientIdValue(), idB = ib->clientIdValue();
    Handle<PortRec> port = b.client->port(9);
    Handle<RemoteItemI> remote = net.remote(a, 7, idB);

    RouterPacket p = packet(Packet_Normal, 1, idA, 9, 100);
    p._src._router = 7;
    EXPECT_EQ(remote->sendData(p), 1);
    ASSERT_TRUE(waitFor([&] { return port->count() == 1; }));
    EXPECT_EQ(port->at(0)._src._client, idA);
    RemotePath* path = remote->findPath(RemoteItemI::clientKey(*ia, 7));
    ASSERT_TRUE(path);
    // A path's figures are read under the item's lock, as its threads write them.
    auto bytes = [&] {
        RecLock l(remote.get());
        return path->_trafficBytes[1];
    };
    EXPECT_EQ(bytes(), 164);
    RouterPacket control = packet(Packet_Control, 1, idA, 9, 100);
    control._src._router = 7;
    EXPECT_EQ(remote->sendData(control), 1);
    EXPECT_EQ(bytes(), 164);
    ASSERT_TRUE(waitFor([&] { return port->count() == 2; }));

    // A channel chosen through the path, then used; an unknown one sends nothing.
    Handle<BindRec> bound = new BindRec;
    remote->bindChannel(ArcChannelTuple{3, 1, 7, idA, 40, 7, idB, 9}, bound.get());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(bound->mu);
        return bound->done;
    }));
    ASSERT_TRUE(bound->ok);
    RouterPacket onChannel = packet(Packet_Normal, 1, idA, 9, 10);
    onChannel._src._router = 7;
    onChannel._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    onChannel._dst._router = 7;
    onChannel._dst._client = idB;
    onChannel._channel = bound->channel;
    EXPECT_EQ(remote->sendData(onChannel), 1);
    ASSERT_TRUE(waitFor([&] { return port->count() == 3; }));
    onChannel._channel = 999;
    EXPECT_EQ(remote->sendData(onChannel), 0);
    Handle<RemoteItemI> nowhere = net.remote(a, 7, 424242);
    Handle<BindRec> none = new BindRec;
    a.client->routerItems.clear();
    nowhere->bindChannel(ArcChannelTuple{3, 1, 7, idA, 40, 7, 424242, 9}, none.get());
    EXPECT_EQ(none->reason, "no-path");

    // This client's own address: delivered in process, nothing on the network.
    a.client->routerItems = {ia};
    Handle<RemoteItemI> self = net.remote(a, 7, idA);
    Handle<PortRec> own = a.client->port(11);
    RouterPacket mine = packet(Packet_Normal, 0, idA, 11, 5);
    mine._src._router = 7;
    const size_t forwarded = net.router(7).forwarded().size();
    EXPECT_EQ(self->sendData(mine), 1);
    EXPECT_TRUE(self->isLocal());
    EXPECT_EQ(own->count(), 1u);
    mine._dst._port = 12;
    EXPECT_EQ(self->sendData(mine), 0);
    EXPECT_EQ(net.router(7).forwarded().size(), forwarded);
}

TEST(RemoteItemTraffic, IdleItemsCloseOnlyWithoutConnections)
{
    Net net({7});
    ASSERT_TRUE(net.ok);
    Side& a = net.side();
    net.join(a, 7);
    FakeTicks ticks(getMonoTicks());
    Handle<RemoteItemI> open = net.remote(a, 7, 5), idle = net.remote(a, 7, 6);
    open->addConnection(1);
    ticks.clock.advanceMs(59999);
    open->schd();
    idle->schd();
    EXPECT_EQ(a.client->remotesRemoved.load(), 0);
    ticks.clock.advanceMs(1);
    open->schd();
    idle->schd();
    EXPECT_EQ(a.client->remotesRemoved.load(), 1);
    EXPECT_EQ(idle->pathCount(), 0u);
}

TEST(RemoteItemTraffic, RemoteOnAnotherRouterIsConnectedThroughTheFabric)
{
    Net net({7, 9});
    ASSERT_TRUE(net.ok);
    net.fabric.connect(7, 9);
    net.router(7).setConnectCosts(LevelCost{10, 11, 12, 13}, LevelCost{50, 51, 52, 53});
    Side& a = net.side();
    Side& b = net.side();
    Handle<RouterItemI> ia = net.join(a, 7), ib = net.join(b, 9);
    const int idA = ia->clientIdValue(), idB = ib->clientIdValue();
    Handle<PortRec> port = b.client->port(9);
    Handle<RemoteItemI> remote = net.remote(a, 9, idB);
    RouterPacket p = packet(Packet_Normal, 0, idA, 9, 20);
    p._src._router = 7;
    EXPECT_EQ(remote->sendData(p), 1);
    ASSERT_TRUE(waitFor([&] { return port->count() == 1; }));
    EXPECT_EQ(port->at(0)._src._router, 7);
    // The router's answer to clientConnect2 sets the path's transit and client costs.
    ASSERT_TRUE(waitFor([&] {
        RecLock l(remote.get());
        RemotePath* path = remote->findPath(RemoteItemI::clientKey(*ia, 9));
        return path && path->_transitCost[0] == 10 && path->_clientCost[3] == 53;
    }));
    bool asked = false;
    for (auto& r : net.router(7).registrations()) asked |= r.op == "clientConnect2";
    EXPECT_TRUE(asked);
    EXPECT_EQ(remote->getRemoteHost(), String("9.") + String(idB));
}

TEST(RemoteItemTraffic, ProbesUnusedPathsAfterTrafficInASecond)
{
    Net net({7, 8, 10, 9});
    ASSERT_TRUE(net.ok);
    for (int id : {7, 8, 10}) net.fabric.connect(id, 9);
    Side& a = net.side();
    Side& b = net.side();
    std::vector<Handle<RouterItemI>> items;
    for (int id : {7, 8, 10}) items.push_back(net.join(a, id));
    Handle<RouterItemI> ib = net.join(b, 9);
    const int idB = ib->clientIdValue();
    b.client->port(9);
    int transit = 10;
    for (int id : {7, 8, 10}) {
        const uint16_t t = static_cast<uint16_t>(transit);
        net.router(id).setConnectCosts(LevelCost{t, t, t, t}, LevelCost{50, 50, 50, 50});
        transit += 10;
    }
    FakeTicks ticks(getMonoTicks());
    Handle<RemoteItemI> remote = net.remote(a, 9, idB);
    // Three paths, one per router item, each with its router's costs.
    remote->tryConnect();
    ASSERT_TRUE(waitFor([&] {
        RecLock l(remote.get());
        auto order = remote->costOrder(0);
        if (order.size() != 3) return false;
        for (auto& [path, cost] : order)
            if (path->_clientCost[0] != 50) return false;
        return true;
    }));
    // 30000 bytes go on the chosen one.
    for (int i = 0; i < 30; ++i) {
        RouterPacket p = packet(Packet_Normal, 0, items[0]->clientIdValue(), 9, 1000 - 64);
        p._src._router = 7;
        remote->sendData(p);
    }
    ASSERT_EQ(remote->costOrder(0).size(), 3u);
    auto echoes = [&] {
        int n = 0;
        for (int id : {7, 8, 10})
            for (const RouterPacket& f : net.router(id).forwarded())
                if (f._packetType == Packet_Control && f._body.size() == 1 && f._body[0] == 0) ++n;
        return n;
    };
    remote->schd();
    EXPECT_EQ(echoes(), 0); // within the first second
    ticks.clock.advanceMs(1000);
    remote->schd();
    // The two near-best paths that carried nothing are probed.
    EXPECT_TRUE(waitFor([&] { return echoes() == 2; }));
    ticks.clock.advanceMs(1000);
    remote->schd();
    EXPECT_EQ(echoes(), 2); // no traffic since
}

// A on routers 7 and 8, B on 9: the source tags of B's packets, stamped by the router that
// delivers them, and a cost report of router 8 move A's path to B.
TEST(RemoteItemTraffic, TagsAndCostReportsMovePaths)
{
    Net net({7, 8, 9});
    ASSERT_TRUE(net.ok);
    net.fabric.connect(7, 9);
    net.fabric.connect(8, 9);
    Side& a = net.side();
    Side& b = net.side();
    Handle<RouterItemI> a7 = net.join(a, 7), a8 = net.join(a, 8), b9 = net.join(b, 9);
    const int idB = b9->clientIdValue();
    // A's client stands in for the router client: B's packets reach this remote item.
    Handle<RemoteItemI> remote = net.remote(a, 9, idB);
    struct Feed : RecRemote {
        Feed(const Handle<RemoteItemI>& r) : RecRemote(9, 0), r(r) {}
        void recvData(const Handle<RouterItemI>& item, RouterPacket& p) override { r->recvData(item, p); }
        void updateCost(const Handle<RouterItemI>& item, int rr, int c, const ArrayCost& cost) override
        {
            r->updateCost(item, rr, c, cost);
        }
        Handle<RemoteItemI> r;
    };
    Handle<Feed> feed = new Feed(remote);
    {
        std::lock_guard<std::mutex> g(a.client->mu);
        a.client->remotes[{9, idB}] = feed.get();
    }
    auto fromB = [&](const Handle<RouterItemI>& to, int count) {
        for (int i = 0; i < count; ++i) {
            RouterPacket p = packet(Packet_Normal, 0, idB, 9, 10);
            p._src._router = 9;
            p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
            p._dst._router = to->routerIdValue();
            p._dst._client = to->clientIdValue();
            ASSERT_TRUE(b9->sendData(p));
        }
    };
    auto costVia = [&](const Handle<RouterItemI>& item) {
        RecLock l(remote.get());
        RemotePath* p = remote->findPath(RemoteItemI::clientKey(*item, 9));
        return p ? p->_dstCost[0] : -1;
    };
    auto sendItem = [&] {
        RecLock l(remote.get());
        return remote->getSendPath(0)->_routerItem.get();
    };
    net.router(7).setSourceTags(20, 30);
    net.router(8).setSourceTags(200, 300);
    fromB(a7, 1);
    fromB(a8, 1);
    ASSERT_TRUE(waitFor([&] { return costVia(a7) >= 50 && costVia(a8) >= 500; }));
    EXPECT_EQ(costVia(a7) - a7->linkCost(), 50);
    EXPECT_EQ(sendItem(), a7.get());
    // Router 7's costs grow: the next packet through it moves the choice to 8.
    net.router(7).setSourceTags(2000, 3000);
    fromB(a7, 1);
    ASSERT_TRUE(waitFor([&] { return costVia(a7) >= 5000; }));
    EXPECT_EQ(sendItem(), a8.get());
    // Router 8 reports B's client as unusable through it: back to 7 (a path that only grows
    // worse below 16000 is kept).
    ClientClientCostKey key{9, idB, 0, 0};
    const LevelCost unusable{20000, 20000, 20000, 20000};
    ASSERT_TRUE(net.router(8).sendCostReport(a8->clientIdValue(), LevelOverflow(), {}, {{key, unusable}}));
    ASSERT_TRUE(waitFor([&] { return costVia(a8) >= 20000; }));
    EXPECT_EQ(sendItem(), a7.get());
}

} // namespace

}  // namespace remote_item_traffic_test
