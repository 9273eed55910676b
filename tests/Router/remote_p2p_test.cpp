// wexo:sanitize
// The direct path of a remote item over a stand-in P2P client on a fake clock: the address forms
// a packet takes by the peer's version, a received channel-form packet's ports and addresses,
// the path appearing with its link's cost and going to 32000, restarts at most every 180 s of
// data; and the remote item's reports of its paths as text (byte for byte) and as JSON read by
// jq, hostile hosts included.
#include <gtest/gtest.h>

#include "Router/RemoteItemI.h"
#include "tests/support/jq_read.h"
#include "tests/Router/router_item_probe.h"
#include "tests/Router/router_path_test_util.h"
#include "tests/support/test_support.h"

namespace remote_p2p_test {

namespace {

using namespace Common;
using routertest::jq;
using pathtest::FakeTicks;
using pathtest::SimSender;

class FakeP2p : public P2pClient {
public:
    int send(const Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        sent.push_back(data);
        return data.size();
    }
    void close() override {}
    bool isSendReady() override { return true; }
    bool isClosed() override { return false; }
    String protocol() override { return "udp"; }
    int getSocket() override { return -1; }
    bool getLocal(String&, int&) override { return false; }
    bool getRemote(String& host, int& port) override
    {
        host = remoteHost;
        port = 5000;
        return true;
    }
    void stop() override { ++stops; }
    void restart() override { ++restarts; }
    String statistics() override { return "try p2p: nattype 1"; }
    String jsonStats() override { return "\"P2p\":{\"State\":\"try\",\"Local\":{\"Nat\":1}}"; }
    int getRemoteVer() override { return version; }

    std::mutex mu;
    std::vector<Stream> sent;
    int version = 0;
    int stops = 0, restarts = 0;
    String remoteHost = "127.0.0.1";
};

class PortRec : public PortReceiver {
public:
    void onPortRecvData(RouterPacket& p) override { packets.push_back(p); }
    std::vector<RouterPacket> packets;
};

class Owner : public RouterItemOwner {
public:
    Handle<Application> itemApplication() override { return Handle<Application>(); }
    Handle<NetDriver> itemDriver() override { return Handle<NetDriver>(); }
    Handle<CallParams> itemConnectParams() override { return Handle<CallParams>(); }
    Handle<P2pClient> createP2pClient(const String& host, const Handle<NetReceiver>& r) override
    {
        remoteHost = host;
        receiver = r;
        return p2p.get();
    }
    String itemLocalHost() override { return "7.100001"; }
    Handle<PortReceiver> findPortReceiver(int port) override
    {
        return port == 7 ? Handle<PortReceiver>(ports.get()) : Handle<PortReceiver>();
    }
    void addTrafficBytes(int kind, int bytes) override { traffic[kind] += bytes; }
    Handle<FakeP2p> p2p = new FakeP2p;
    Handle<PortRec> ports = new PortRec;
    Handle<NetReceiver> receiver;
    String remoteHost;
    int traffic[3] = {};
};

// A client remote 9.300003 whose direct path has been started by data on an open connection.
struct Fixture {
    explicit Fixture(int algo = PathSelect_IntervalBest) : owner(new Owner)
    {
        remote = new RemoteItemI(owner.get(), 9, 300003, algo);
        remote->addConnection(1);
        RouterPacket p;
        p._packetType = Packet_Normal;
        remote->recvData(Handle<RouterItemI>(), p);
        p2p = remote->remoteP2p();
    }
    ~Fixture()
    {
        remote->close();
        for (auto& i : items) i->close();
    }
    // The connection is ready and its link reports cost.
    Handle<RouterPathI> ready(int cost)
    {
        p2p->onConnReady();
        Handle<RouterPathI> link = p2p->path();
        if (link) p2p->onPathCostChanged(link, cost);
        return link;
    }
    // A router path through a new item with a main link whose peer is host.
    Handle<RouterItemI> addRouter(int transit, const String& host = "127.0.0.1")
    {
        Handle<RouterItemI> item = new RouterItemI(owner.get(), static_cast<int>(items.size()) + 20, 0);
        RouterItemProbe::set(*item, static_cast<int>(items.size()) + 20, 10);
        Handle<SimSender> sender = new SimSender;
        sender->remoteHost = host;
        Handle<RouterPathI> link = new RouterPathI(Handle<Application>(), Handle<Connection>());
        link->setNetSender(sender.get());
        RouterItemProbe::link(*item, link);
        items.push_back(item);
        RecLock lock(remote.get());
        remote->__updateCost(item, 9, 300003, ArrayCost(transit), ArrayCost(0));
        return item;
    }

    FakeTicks ticks;
    Handle<Owner> owner;
    Handle<RemoteItemI> remote;
    Handle<RemoteP2pI> p2p;
    std::vector<Handle<RouterItemI>> items;
};

RouterPacket outgoing(int level, int did)
{
    RouterPacket p;
    p._packetType = Packet_Normal;
    p._level = level;
    p._did = did;
    p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = 7;
    p._src._client = 100001;
    p._src._port = 5;
    p._dst._port = 7;
    p._body.putTail("hi", 2);
    return p;
}

TEST(RemoteP2p, StartsOnDataWithAConnectionAndCarriesTheRemoteHost)
{
    Fixture f;
    ASSERT_TRUE(f.p2p);
    EXPECT_EQ(f.owner->remoteHost, "9.300003");
    EXPECT_EQ(f.owner->receiver.get(), static_cast<NetReceiver*>(f.p2p.get()));
    // No link yet: nothing goes out.
    RouterPacket p = outgoing(0, 0);
    EXPECT_EQ(f.p2p->sendData(p), 0);
    // A remote without a connection never starts one.
    Handle<Owner> other = new Owner;
    Handle<RemoteItemI> idle = new RemoteItemI(other.get(), 9, 400004, PathSelect_IntervalBest);
    RouterPacket q;
    idle->recvData(Handle<RouterItemI>(), q);
    EXPECT_FALSE(idle->remoteP2p());
    idle->close();
}

TEST(RemoteP2p, AddressFormsFollowThePeerVersion)
{
    struct Case {
        int version, level, did, dstFlags;
        int channel, flagsOut;
    };
    const int f3 = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    const Case cases[] = {
        {0x02000000, 0, 0, f3, 0x00050007, f3}, // channel form: both ports, no address change
        {0x02000000, 1, 0, f3, 0, 0},           // another level: no destination address
        {0x02000000, 0, 3, f3, 0, 0},           // a connection's did: full form
        {1, 0, 0, f3, 0, 0},
        {0, 0, 0, f3, 0, RouterAddr::Flag_Origin}, // no version: the origin group names it
        {-1, 0, 0, f3, 0, RouterAddr::Flag_Origin},
        {0, 0, 0, RouterAddr::Flag_Router, 0, RouterAddr::Flag_Router},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.level);
        Fixture f;
        f.owner->p2p->version = c.version;
        ASSERT_TRUE(f.ready(40));
        EXPECT_EQ(f.p2p->peerVersion(), c.version);
        RouterPacket p = outgoing(c.level, c.did);
        p._dst._flags = c.dstFlags;
        p._dst._router = 9;
        p._dst._client = 300003;
        EXPECT_EQ(f.p2p->sendData(p), 1);
        EXPECT_EQ(p._src._flags, 0);
        EXPECT_EQ(p._channel, c.channel);
        EXPECT_EQ(p._dst._flags, c.flagsOut);
        if (c.flagsOut == RouterAddr::Flag_Origin) {
            EXPECT_EQ(p._dst._originRouter, 9);
            EXPECT_EQ(p._dst._originClient, 300003);
        }
        std::lock_guard<std::mutex> g(f.owner->p2p->mu);
        EXPECT_EQ(f.owner->p2p->sent.size(), 1u);
    }
}

TEST(RemoteP2p, ReceivedPacketsGetBothAddresses)
{
    Fixture f;
    Handle<RouterPathI> link = f.ready(40);
    ASSERT_TRUE(link);
    RouterPacket p;
    p._packetType = Packet_Normal;
    p._channel = 0x00050007;
    f.p2p->onPathRecvPkt(link, p);
    // Not on a channel: the destination port is the packet's own.
    RouterPacket q;
    q._packetType = Packet_Normal;
    q._dst._port = 7;
    f.p2p->onPathRecvPkt(link, q);
    // Another link's packet is not ours.
    Handle<RouterPathI> stale = new RouterPathI(Handle<Application>(), Handle<Connection>());
    f.p2p->onPathRecvPkt(stale, q);
    const auto& got = f.owner->ports->packets;
    ASSERT_EQ(got.size(), 2u);
    for (const RouterPacket& r : got) {
        EXPECT_EQ(r._src._flags, RouterAddr::Flag_Router | RouterAddr::Flag_Client);
        EXPECT_EQ(r._src._router, 9);
        EXPECT_EQ(r._src._client, 300003);
        EXPECT_EQ(r._dst._router, 7);
        EXPECT_EQ(r._dst._client, 100001);
        EXPECT_EQ(r._dst._port, 7);
    }
    EXPECT_EQ(got[0]._src._port, 5);
}

TEST(RemoteP2p, CostComesAndGoesAndRestartsAreSpaced)
{
    Fixture f;
    Handle<RouterItemI> router = f.addRouter(100);
    ASSERT_EQ(f.remote->getSendPath(0)->_routerItem, router);
    Handle<RouterPathI> link = f.ready(30);
    ASSERT_TRUE(link);
    RemotePath* direct = f.remote->findPath(0);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->_linkCost, 30);
    // Sent on the direct path once it is the cheaper one (the choice holds first).
    f.ticks.clock.advanceMs(11000);
    EXPECT_FALSE(f.remote->getSendPath(0)->_routerItem);
    RouterPacket p = outgoing(0, 0);
    EXPECT_EQ(f.remote->sendData(p), 1);
    EXPECT_GT(f.owner->traffic[2], 0);

    // Idle over 60 s: the link may close; it closes, the path is unreachable and a restart follows.
    f.p2p->setDataActive();
    EXPECT_FALSE(f.p2p->onPathCheckClose(link));
    f.ticks.clock.advanceMs(60001);
    EXPECT_TRUE(f.p2p->onPathCheckClose(link));
    f.p2p->onPathClosed(link);
    EXPECT_EQ(direct->_linkCost, kPathCostUnreachable);
    EXPECT_FALSE(f.p2p->path());
    EXPECT_EQ(f.owner->p2p->restarts, 1);
    EXPECT_EQ(f.remote->getSendPath(0)->_routerItem, router);

    // Without a link, data restarts the attempt only after 180 s.
    for (int s = 0; s < 180; ++s) {
        f.ticks.clock.advanceMs(1000);
        f.p2p->setDataActive();
    }
    EXPECT_EQ(f.owner->p2p->restarts, 1);
    f.ticks.clock.advanceMs(1);
    f.p2p->setDataActive();
    EXPECT_EQ(f.owner->p2p->restarts, 2);
    f.ticks.clock.advanceMs(1000);
    f.p2p->setDataActive();
    EXPECT_EQ(f.owner->p2p->restarts, 2);
}

TEST(RemoteP2p, GoesWithTheLastConnectionOrTheItem)
{
    Fixture f;
    ASSERT_TRUE(f.ready(30));
    f.remote->addConnection(-1);
    f.remote->schd();
    EXPECT_FALSE(f.remote->remoteP2p());
    EXPECT_FALSE(f.remote->findPath(0));
    EXPECT_EQ(f.owner->p2p->stops, 1);
    EXPECT_FALSE(f.p2p->path());
}

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

String qualityLine(const Handle<RouterPathI>& link)
{
    PathQuality q;
    link->getPathQuality(q);
    return "  Step1:Delay/Loss(S/R): " + String(q._delay) + "/" + String(static_cast<int>(q._sendLoss)) + "/" +
           String(static_cast<int>(q._recvLoss)) + "\r\n";
}


TEST(RemoteStats, LocalAndEmptyLevels)
{
    Fixture f;
    const ArcAddr local{7, 100001, 5}, remote{9, 300003, 7};
    EXPECT_EQ(f.remote->getStatistics(0), "");
    EXPECT_EQ(f.remote->getJsonStats(local, remote, 0), "{\"Local\":\"7.100001:5\",\"Remote\":\"9.300003:7\"}");
    f.remote->setLocal(true);
    f.addRouter(50);
    EXPECT_EQ(f.remote->getStatistics(0), "Path: local");
    EXPECT_EQ(f.remote->getJsonStats(local, remote, 0),
              "{\"Local\":\"7.100001:5\",\"Remote\":\"9.300003:7\",\"Path\":\"local\"}");
}

TEST(RemoteStats, TheFirstFourLinkedPathsAndTheChoiceThenTheDirectPath)
{
    Fixture f;
    const String hostile = "ev\"il\\h\nost";
    Handle<RouterItemI> chosen = f.addRouter(100, hostile);
    ASSERT_EQ(f.remote->getSendPath(0)->_routerItem, chosen);
    std::vector<Handle<RouterItemI>> cheaper;
    for (int t : {50, 60, 70, 80}) cheaper.push_back(f.addRouter(t));
    f.addRouter(200);
    // "IntervalBest" holds 100 against 50 for 7070 ms: the choice is fifth.
    ASSERT_EQ(f.remote->getSendPath(0)->_routerItem, chosen);
    // A path whose item has no link is not listed.
    Handle<RouterItemI> unlinked = f.addRouter(55);
    RouterItemProbe::link(*unlinked, Handle<RouterPathI>());
    Handle<RouterPathI> direct = f.ready(kPathCostUnreachable);
    ASSERT_TRUE(direct);

    const auto order = f.remote->costOrder(0);
    auto costOf = [&](const Handle<RouterItemI>& item) {
        for (auto& [p, c] : order)
            if (p->_routerItem == item) return c;
        return -1;
    };
    auto head = [&](const Handle<RouterItemI>& item) {
        return "Path: " + item->getArcAddr() + "(9.300003) [sim]\r\n" + qualityLine(item->mainPath());
    };
    String want;
    for (auto& item : {cheaper[0], cheaper[1], cheaper[2]}) want += head(item) + "  Cost: " + String(costOf(item)) + "\r\n";
    want += head(chosen) + "  Cost: " + String(costOf(chosen)) + "** (best: -1)\r\n";
    // The direct path at 32000 sorts last: listed as the extra entry with its link's own cost.
    want += "Path: p2p [udp]\r\n" + qualityLine(direct) + "  Cost: " + String(direct->getPathCost()) + "\r\n";
    want += "try p2p: nattype 1";
    EXPECT_EQ(f.remote->getStatistics(0), want);

    const String json = f.remote->getJsonStats(ArcAddr{7, 100001, 5}, ArcAddr{9, 300003, 7}, 0);
    EXPECT_EQ(jq(json, ".Paths | length"), "5");
    EXPECT_EQ(jq(json, "[.Paths[] | select(.Best != null) | .Best] | @csv"), "-1");
    EXPECT_EQ(jq(json, ".Paths[3].IP"), hostile.c_str());
    EXPECT_EQ(jq(json, ".Paths[3].Path"), (chosen->getArcAddr() + "(9.300003) [sim]").c_str());
    EXPECT_EQ(jq(json, ".Paths[4].Path + \" \" + (.Paths[4].Cost | tostring)"),
              ("p2p[udp] " + String(direct->getPathCost())).c_str());
    EXPECT_EQ(jq(json, ".P2p.State + .Local + .Remote"), "try7.100001:59.300003:7");
}

} // namespace

}  // namespace remote_p2p_test
