// wexo:sanitize
// The traffic side of a router item against the test router on loopback: packets between two
// clients of one router reaching the remote item and the port, echoes answered, cost reports
// moving level costs and remote paths, channels bound by the client and by the router (reuse,
// idle sends in the full form, expiry, unreachable notices with digests from Python's hashlib),
// remotes connected through a connecting item, path qualities, and the connected scheduler
// step's report and all-time cost on a fake clock.
#include <gtest/gtest.h>

#include <future>

#include "Router/RouterControl.h"
#include "tests/Router/router_item_test_util.h"

namespace router_item_traffic_test {

namespace {

using namespace routertest;
using rpctest::FakeTicks;
using wexo::test::runPython;
using wexo::test::waitFor;

std::string be32(unsigned v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Python's MD5 of the bytes and the text the routers share, as 32 lowercase hex digits.
std::string pyChanDigest(const std::string& numbers)
{
    auto r = runPython("import sys,hashlib;d=sys.stdin.buffer.read();"
                       "print(hashlib.md5(d+b'wexo-unreach-chan-6').hexdigest(),end='')",
                       {}, numbers);
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

Stream toStream(const std::string& s) { return Stream(s.data(), static_cast<int>(s.size())); }

std::string bodyText(const RouterPacket& p)
{
    int n = 0;
    const unsigned char* d = p._body.size() ? p._body.getData(n, 0) : nullptr;
    return d ? std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)) : std::string();
}

RouterPacket normal(int level, int did, int fromClient, int fromPort, int toClient, int toPort, const char* text)
{
    RouterPacket p;
    p._packetType = Packet_Normal;
    p._level = level;
    p._did = did;
    p._src._flags = p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    p._src._router = p._dst._router = 7;
    p._src._client = fromClient;
    p._src._port = fromPort;
    p._dst._client = toClient;
    p._dst._port = toPort;
    p._body.putTail(text, static_cast<int>(strlen(text)));
    return p;
}

class BindRec : public BindChannel_Result {
public:
    void onBindChannel_Result(bool ok, const String& reason, int channel) override
    {
        std::lock_guard<std::mutex> g(mu);
        results.push_back({ok, reason.c_str(), channel});
    }
    void onChannelClosed() override
    {
        ++closed;
        if (reenter) reenter();
    }
    struct R {
        bool ok;
        std::string reason;
        int channel;
    };
    std::vector<R> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<R> v;
        v.swap(results);
        return v;
    }
    std::mutex mu;
    std::vector<R> results;
    std::atomic<int> closed{0};
    std::function<void()> reenter;
};

// Two clients registered on router 7 over UDP, or over TCP for tests that hold a fake clock: the
// reliable stream under the RPC calls resends a lost datagram only when the clock moves, and
// flags a link whose acknowledgement is older than 4 s once it jumps, so a datagram that
// loopback drops under load would leave a bind unanswered. A connect cycle that ended without
// a link (a UDP handshake that took over 4 s on a loaded machine) is started again, as the
// router client's next send would.
struct TwoClients {
    explicit TwoClients(size_t listen = 0) : router(routerOptions(7))
    {
        started = router.start();
        for (Side* s : {&a, &b}) {
            s->make(7, listen == 0 ? 0 : 1)->itemUpdate(published(router, {listen}).c_str());
            connected = waitFor([&] {
                if (s->item->isDisconnected()) s->item->connectLocal();
                return s->item->isConnected();
            }) && started && connected;
        }
    }
    int idA() { return a.item->clientIdValue(); }
    int idB() { return b.item->clientIdValue(); }
    TestRouter router;
    bool started = false, connected = true;
    Side a, b;
};

TEST(RouterItemTraffic, PacketsReachTheRemoteAndThePortAndEchoesAreAnswered)
{
    TwoClients t;
    ASSERT_TRUE(t.connected);
    Handle<PortRec> port = t.b.client->port(9);
    RouterPacket p = normal(1, 3, t.idA(), 40, t.idB(), 9, "hello");
    ASSERT_TRUE(t.a.item->sendData(p));
    ASSERT_TRUE(waitFor([&] { return port->count() == 1; }));
    const RouterPacket got = port->at(0);
    EXPECT_EQ(bodyText(got), "hello");
    EXPECT_EQ(got._dst._router, 7);
    EXPECT_EQ(got._dst._client, t.idB());
    EXPECT_EQ(got._src._router, 7);
    EXPECT_EQ(got._src._client, t.idA());
    EXPECT_EQ(got._src._port, 40);
    EXPECT_EQ(got._level, 1);
    Handle<RecRemote> from = t.b.client->remote(7, t.idA(), false);
    ASSERT_TRUE(from);
    EXPECT_EQ(from->takePackets().size(), 1u);

    // A control packet to port 0 with code 0, or with no body at all, is an echo request.
    for (const std::string& body : {std::string(1, '\0'), std::string()}) {
        SCOPED_TRACE(body.size());
        const size_t before = t.router.routerControls().size();
        ASSERT_TRUE(t.router.sendRawControl(t.idB(), body));
        ASSERT_TRUE(waitFor([&] { return t.router.routerControls().size() == before + 1; }));
        EXPECT_EQ(t.router.routerControls().back(), std::string(1, '\1'));
    }
    // Codes the client does not know are ignored; a later echo still gets its one answer.
    const size_t before = t.router.routerControls().size();
    ASSERT_TRUE(t.router.sendRawControl(t.idB(), "\x09zz"));
    ASSERT_TRUE(t.router.sendRawControl(t.idB(), std::string(1, '\0')));
    ASSERT_TRUE(waitFor([&] { return t.router.routerControls().size() == before + 1; }));

    // A sender on the same router comes without the router group; each change of a level's
    // overflow is one announcement to the remotes on the item's list.
    Handle<RecRemote> listed = t.a.client->remote(7, 555, true);
    RemotePath path;
    path._remote = listed.get();
    path._routerId = 7;
    t.a.item->addRemotePath(&path);
    Handle<PortRec> portA = t.a.client->port(9);
    for (auto [overflow, changes] : {std::pair{10, 1}, {10, 1}, {12, 2}}) {
        RouterPacket in = normal(2, 0, 555, 1, 0, 9, "o");
        in._src._flags = RouterAddr::Flag_Client;
        in._src._router = 0;
        in._src._overflow = overflow;
        in._dst._flags = 0;
        t.a.item->onPathRecvPkt(Handle<RouterPathI>(), in);
        EXPECT_EQ(listed->costChanges.load(), changes) << overflow;
    }
    EXPECT_EQ(t.a.item->levelCost()[2], WeightDelay::weightDelay(12));
    EXPECT_EQ(listed->takePackets().size(), 3u);
    ASSERT_EQ(portA->count(), 3u);
    EXPECT_EQ(portA->at(0)._dst._client, t.idA());
    t.a.item->removeRemotePath(&path);

    // A disconnected item refuses a send and starts connecting.
    t.a.item->close();
    RouterPacket q = normal(1, 3, t.idA(), 40, t.idB(), 9, "late");
    EXPECT_FALSE(t.a.item->sendData(q));
    EXPECT_EQ(q._src._flags & 3, 3);
}

TEST(RouterItemTraffic, CostReportsMoveLevelCostsAndRemotePaths)
{
    TwoClients t;
    ASSERT_TRUE(t.connected);
    Handle<RecRemote> viaRouter5 = t.a.client->remote(5, 0, true);
    Handle<RecRemote> clientB = t.a.client->remote(7, t.idB(), true);
    RemotePath path;
    path._remote = viaRouter5.get();
    path._routerId = 5;
    t.a.item->addRemotePath(&path);
    const int refiled = t.a.client->refiled.load();

    LevelOverflow overflow;
    overflow._level0 = 10;
    overflow._level2 = 12;
    LevelCost transit{100, 200, 300, 400}, pair{1, 2, 3, 0xFFFF};
    ClientClientCostKey key{7, t.idB(), 0, 0};
    ASSERT_TRUE(t.router.sendCostReport(t.idA(), overflow, {{5, transit}, {6, transit}}, {{key, pair}}));
    ASSERT_TRUE(waitFor([&] { return clientB->get(clientB->clientCosts).size() == 1; }));
    const ArrayCost levels = t.a.item->levelCost();
    EXPECT_EQ(levels[0], WeightDelay::weightDelay(10));
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(levels[2], WeightDelay::weightDelay(12));
    ASSERT_EQ(viaRouter5->get(viaRouter5->routerCosts).size(), 1u);
    EXPECT_EQ(viaRouter5->routerCosts[0]._level3, 400);
    EXPECT_GE(viaRouter5->costChanges.load(), 1);
    EXPECT_GT(t.a.client->refiled.load(), refiled);
    EXPECT_EQ(clientB->clientCosts[0], (std::vector<int>{7, t.idB(), 1, 2, 3, 32000}));

    // Only routers no path uses: the remote path hears nothing of them.
    ASSERT_TRUE(t.router.sendCostReport(t.idA(), overflow, {{6, transit}}, {{key, pair}}));
    ASSERT_TRUE(waitFor([&] { return clientB->get(clientB->clientCosts).size() == 2; }));
    EXPECT_EQ(viaRouter5->get(viaRouter5->routerCosts).size(), 1u);
    // A cut report is dropped whole.
    ASSERT_TRUE(t.router.sendRawControl(t.idA(), std::string("\x04\x00\x01", 3)));
    ASSERT_TRUE(t.router.sendCostReport(t.idA(), overflow, {}, {{key, pair}}));
    ASSERT_TRUE(waitFor([&] { return clientB->get(clientB->clientCosts).size() == 3; }));
    EXPECT_EQ(t.a.item->levelCost()[0], WeightDelay::weightDelay(10));
    t.a.item->removeRemotePath(&path);
}

TEST(RouterItemTraffic, ChannelsBoundReusedIdleAndExpired)
{
    TwoClients t(1);
    ASSERT_TRUE(t.connected);
    t.router.setChannelIdleTimeout(5000);
    Handle<PortRec> port = t.b.client->port(9);
    FakeTicks ticks(getMonoTicks());
    const ArcChannelTuple tuple{3, 1, 7, t.idA(), 40, 7, t.idB(), 9};
    Handle<BindRec> first = new BindRec, second = new BindRec;
    auto bind = [&](const Handle<BindRec>& r) {
        t.a.item->bindChannel(t.a.client->remote(7, t.idB(), true), tuple, 7, t.idB(), r.get());
        std::vector<BindRec::R> got;
        EXPECT_TRUE(waitFor([&] { return !(got = r->take()).empty(); }));
        EXPECT_TRUE(!got.empty() && got[0].ok);
        return got.empty() ? 0u : static_cast<unsigned>(got[0].channel);
    };
    auto send = [&](const char* text) {
        RouterPacket p = normal(1, 3, t.idA(), 40, t.idB(), 9, text);
        const size_t n = port->count();
        EXPECT_TRUE(t.a.item->sendData(p));
        EXPECT_TRUE(waitFor([&] { return port->count() == n + 1; }));
        return static_cast<unsigned>(p._channel);
    };
    const unsigned n1 = bind(first);
    ASSERT_NE(n1, 0u);
    EXPECT_EQ(t.a.client->remote(7, t.idB(), false)->get(t.a.client->remote(7, t.idB(), false)->bound),
              std::vector<unsigned>{n1});
    EXPECT_EQ(send("on channel"), n1);
    // The router put the tuple's addresses back.
    EXPECT_EQ(port->at(port->count() - 1)._src._port, 40);
    EXPECT_EQ(bind(first), n1); // reused: more than 2000 ms left

    // 1500 ms before the time-out a bind asks the router again.
    ticks.clock.advanceMs(3500);
    const unsigned n2 = bind(second);
    EXPECT_NE(n2, n1);
    ticks.clock.advanceMs(1600); // n1 idle: the lower number is passed over
    EXPECT_EQ(send("next"), n2);
    ticks.clock.advanceMs(5000); // both idle: the full form still arrives
    EXPECT_EQ(send("full form"), 0u);
    EXPECT_EQ(t.a.item->channelCount(), 2u);

    // n1 was last used 10100 ms ago, n2 5000 ms ago: each goes at its time-out plus 2000. The
    // closed callback runs with the item unlocked: another thread can take it meanwhile.
    std::atomic<bool> reentered{false};
    first->reenter = [&] {
        auto f = std::async(std::launch::async, [&] { return t.a.item->channelCount(); });
        reentered = f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    t.a.item->schd();
    EXPECT_FALSE(t.a.item->hasChannel(n1));
    EXPECT_TRUE(t.a.item->hasChannel(n2));
    EXPECT_EQ(first->closed.load(), 1);
    EXPECT_TRUE(reentered.load());
    Handle<RecRemote> remote = t.a.client->remote(7, t.idB(), false);
    EXPECT_EQ(remote->get(remote->removed), std::vector<unsigned>{n1});
    ticks.clock.advanceMs(1999);
    t.a.item->schd();
    EXPECT_TRUE(t.a.item->hasChannel(n2));
    ticks.clock.advanceMs(1);
    t.a.item->schd();
    EXPECT_EQ(t.a.item->channelCount(), 0u);
    EXPECT_EQ(second->closed.load(), 1);

    // Not connected: refused at once.
    t.b.item->close();
    Handle<BindRec> refused = new BindRec;
    t.b.item->bindChannel(Handle<RouterRemote>(), tuple, 7, t.idA(), refused.get());
    auto r = refused->take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok);
    EXPECT_EQ(r[0].reason, "router-not-connected");
}

TEST(RouterItemTraffic, ChannelsTheRouterBindsAndUnreachableNotices)
{
    TwoClients t;
    ASSERT_TRUE(t.connected);
    Handle<PortRec> port = t.b.client->port(9);
    // The router binds 77 and 78 towards B (B is its "to" end); its own table lacks them.
    for (int number : {77, 78}) {
        const int args[10] = {3, 1, 7, t.idA(), 40, 7, t.idB(), 9, number, 30000};
        ASSERT_TRUE(t.router.callChannelBind(t.idB(), args));
    }
    ASSERT_EQ(t.b.item->channelCount(), 2u);
    int zero[10] = {3, 1, 7, t.idA(), 40, 7, t.idB(), 9, 0, 30000};
    EXPECT_FALSE(t.router.callChannelBind(t.idB(), zero));

    // A channel-form packet on 77 comes back with the tuple's addresses.
    RouterPacket in;
    in._packetType = Packet_Normal;
    in._channel = 77;
    in._body.putTail("x", 1);
    t.b.item->onPathRecvPkt(Handle<RouterPathI>(), in);
    ASSERT_EQ(port->count(), 1u);
    const RouterPacket got = port->at(0);
    EXPECT_EQ(got._src._client, t.idA());
    EXPECT_EQ(got._src._port, 40);
    EXPECT_EQ(got._dst._client, t.idB());
    EXPECT_EQ(got._did, 3);
    EXPECT_EQ(got._level, 1);
    ASSERT_EQ(t.b.client->remote(7, t.idA(), false)->takePackets().size(), 1u);

    // A's packet of that tuple crosses the router in the channel form (the number bound last)
    // and reaches B's port with the tuple's addresses again.
    RouterPacket across = normal(1, 3, t.idA(), 40, t.idB(), 9, "across");
    ASSERT_TRUE(t.a.item->sendData(across));
    ASSERT_TRUE(waitFor([&] { return port->count() == 2; }));
    EXPECT_EQ(t.router.forwarded().back()._channel, 78);
    const RouterPacket mapped = port->at(1);
    EXPECT_EQ((std::vector<int>{mapped._src._client, mapped._src._port, mapped._dst._client, mapped._did}),
              (std::vector<int>{t.idA(), 40, t.idB(), 3}));
    ASSERT_EQ(t.b.client->remote(7, t.idA(), false)->takePackets().size(), 1u);

    // An unknown number is reported to the router with the shared digest.
    RouterPacket unknown;
    unknown._packetType = Packet_Normal;
    unknown._channel = 999;
    t.b.item->onPathRecvPkt(Handle<RouterPathI>(), unknown);
    ASSERT_TRUE(waitFor([&] { return !t.router.routerControls().empty(); }));
    EXPECT_EQ(t.router.routerControls().back(), "\x06" + be32(999) + pyChanDigest(be32(999)));
    EXPECT_EQ(port->count(), 2u);

    // B's reply on 77 picks the channel; the router does not know 77 and answers with a 36-byte
    // notice, which drops it.
    RouterPacket reply = normal(1, 3, t.idB(), 9, t.idA(), 40, "back");
    ASSERT_TRUE(t.b.item->sendData(reply));
    EXPECT_EQ(reply._channel, 77);
    Handle<RecRemote> a = t.b.client->remote(7, t.idA(), false);
    // The remote hears of a dropped channel on the item's next pass, after
    // the item has let it go.
    ASSERT_TRUE(waitFor([&] { return !t.b.item->hasChannel(77) && !a->get(a->removed).empty(); }));
    EXPECT_EQ(a->get(a->removed), std::vector<unsigned>{77});

    // Notices the client must ignore, then a 40-byte one naming 78 and an unknown number.
    const std::string two = be32(999) + be32(78);
    std::string bad = two + pyChanDigest(two);
    bad[10] = bad[10] == 'a' ? 'b' : 'a';
    ASSERT_TRUE(t.router.sendRawControl(t.idB(), "\x06" + bad));
    ASSERT_TRUE(t.router.sendRawControl(t.idB(), "\x06" + be32(78) + pyChanDigest(be32(78)).substr(1)));
    ASSERT_TRUE(t.router.sendRawControl(t.idB(), "\x06" + two + pyChanDigest(two)));
    ASSERT_TRUE(waitFor([&] { return t.b.item->channelCount() == 0 && a->get(a->removed).size() >= 2; }));
    EXPECT_EQ(a->get(a->removed), (std::vector<unsigned>{77, 78}));
}

TEST(RouterItemTraffic, ChannelUnreachableBodies)
{
    const std::string one = be32(5), two = be32(5) + be32(0x01020304);
    std::string upper = pyChanDigest(one);
    for (char& c : upper) c = static_cast<char>(toupper(c));
    struct Case {
        const char* name;
        std::string body;
        std::vector<unsigned> channels; // empty: refused
    };
    const Case cases[] = {
        {"36 bytes", one + pyChanDigest(one), {5}},
        {"40 bytes", two + pyChanDigest(two), {5, 0x01020304}},
        {"31 digits", one + pyChanDigest(one).substr(0, 31), {}},
        {"37 bytes", one + pyChanDigest(one) + "0", {}},
        {"digest only", pyChanDigest(""), {}},
        {"upper case digest", one + upper, {}},
        {"digest of other numbers", be32(6) + pyChanDigest(one), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<unsigned> got;
        EXPECT_EQ(readChannelUnreach(toStream(k.body), got), !k.channels.empty());
        if (!k.channels.empty()) {
            EXPECT_EQ(got, k.channels);
        }
    }
    // What the client writes, Python reads.
    Stream out = channelUnreachPayload(0xA0B0C0D0u);
    std::string text(reinterpret_cast<const char*>(out.getData()), static_cast<size_t>(out.size()));
    EXPECT_EQ(text, "\x06" + be32(0xA0B0C0D0u) + pyChanDigest(be32(0xA0B0C0D0u)));
}

TEST(RouterItemTraffic, PendingRemoteRegistersWithItsOwnRequest)
{
    TestRouter router(routerOptions(7));
    ASSERT_TRUE(router.start());
    router.setConnectCosts(LevelCost{10, 20, 30, 40}, LevelCost{50, 60, 70, 80});
    struct Case {
        int itemId;
        const char* op;
    };
    for (const Case& k : {Case{7, "clientConnect2"}, Case{-1, "clientConnect4"}}) {
        SCOPED_TRACE(k.op);
        Side side;
        const size_t before = router.registrations().size();
        Handle<RouterItemI> item = side.make(k.itemId);
        item->itemUpdate(published(router, {0}).c_str());
        ASSERT_EQ(item->state(), ItemState_Connecting);
        Handle<RecRemote> remote = side.client->remote(7, 424242, true);
        item->connectRemote(remote.get());
        ASSERT_TRUE(waitFor([&] { return remote->get(remote->connected).size() == 1; }));
        EXPECT_TRUE(item->isConnected());
        EXPECT_EQ(remote->connected[0], (std::vector<int>{10, 40, 50, 80}));
        EXPECT_EQ(remote->get(remote->routerEndpoints), router.endpointText());
        auto regs = router.registrations();
        ASSERT_EQ(regs.size(), before + 1);
        EXPECT_EQ(regs.back().op, k.op);
        // Once connected a remote is connected at once, without registering again.
        Handle<RecRemote> other = side.client->remote(7, 434343, true);
        item->connectRemote(other.get());
        ASSERT_TRUE(waitFor([&] { return other->get(other->connected).size() == 1; }));
        EXPECT_EQ(router.registrations().size(), before + 2);
        EXPECT_EQ(std::string(item->getArcAddr().c_str()), "7." + std::to_string(regs.back().clientId));
    }
}

class QualityRec : public GetPathQualitys_Result {
public:
    void onGetPathQualitys_Result(bool ok, const String& reason, const PathQualityVec& list) override
    {
        std::lock_guard<std::mutex> g(mu);
        this->ok = ok;
        this->reason = reason.c_str();
        for (auto& q : list) names.push_back(q._pathName.c_str());
        done = true;
    }
    std::mutex mu;
    bool done = false, ok = false;
    std::string reason;
    std::vector<std::string> names;
};

TEST(RouterItemTraffic, PathQualities)
{
    TwoClients t;
    ASSERT_TRUE(t.connected);
    PathQuality hop;
    hop._pathName = "7>9";
    hop._delay = 12;
    t.router.setPathQualitys("7>9>3", {hop});
    struct Case {
        const char* name;
        int router, client;
        bool ok;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"the router itself", 7, 0, true, {"SRC>DST"}},
        {"a remote", 3, 55, true, {"7>9", "SRC>7>9>3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Handle<QualityRec> r = new QualityRec;
        t.a.item->getPathQualitys_begin(k.router, k.client, 0, r.get());
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> g(r->mu);
            return r->done;
        }));
        EXPECT_EQ(r->ok, k.ok);
        EXPECT_EQ(r->names, k.names);
    }
    // A failed query still names this client's link.
    t.router.setPathQualitys("", {});
    Handle<QualityRec> failed = new QualityRec;
    t.a.item->getPathQualitys_begin(3, 55, 0, failed.get());
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(failed->mu);
        return failed->done;
    }));
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->names, std::vector<std::string>{"SRC>"});
    // The main path's proxy while connected; else one of its own to a slot's endpoint.
    EXPECT_EQ(t.a.item->getRouterAgent().__agent(), t.a.item->slot(0)->agent().__agent());
    Handle<RouterItemI> fresh = t.b.make(7);
    EXPECT_FALSE(fresh->getRouterAgent());
    // A filled slot gives a proxy of its own (it connects on first use).
    fresh->itemUpdate("https -h 127.0.0.1 -p 9");
    EXPECT_TRUE(fresh->getRouterAgent());

    t.a.item->close();
    t.a.item->itemUpdate("https -h 127.0.0.1 -p 9");
    Handle<QualityRec> down = new QualityRec;
    t.a.item->getPathQualitys_begin(7, 0, 0, down.get());
    EXPECT_TRUE(down->done);
    EXPECT_EQ(down->reason, "not-connect");
}

TEST(RouterItemTraffic, ReportsQualityAndKeepsTheAllTimeCost)
{
    TwoClients t;
    ASSERT_TRUE(t.connected);
    FakeTicks ticks(getMonoTicks());
    // 3000 packets while the link is usable make a report possible once a minute passed and
    // the link has rested 3 s. They are echo requests, and the clock moves only once the router
    // has answered them all, so no send is left unanswered when it jumps.
    Handle<RecRemote> router = t.a.client->remote(7, 0, true);
    auto echo = [&] {
        RouterPacket p;
        p._packetType = Packet_Control;
        p._src._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        p._src._router = 7;
        p._src._client = t.idA();
        p._dst._flags = RouterAddr::Flag_Router;
        p._dst._router = 7;
        p._body.putTail("", 1);
        return t.a.item->sendData(p);
    };
    // In batches, so the sockets' buffers hold them; a lost one or two do not matter.
    for (size_t sent = 100; sent <= 3100; sent += 100) {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(echo());
        ASSERT_TRUE(waitFor([&] { return router->get(router->packets).size() + 3 >= sent; }));
    }
    EXPECT_EQ(t.a.item->allTimeCost(), 32000);
    // The minute passes in steps, each with a call to the router, as a live connection has.
    auto pass = [&](int ms) {
        for (int left = ms; left > 0; left -= 1000) {
            ticks.clock.advanceMs(std::min(left, 1000));
            Handle<QualityRec> r = new QualityRec;
            t.a.item->getPathQualitys_begin(3, 4, 0, r.get());
            ASSERT_TRUE(waitFor([&] {
                std::lock_guard<std::mutex> g(r->mu);
                return r->done && r->reason != "agent-error:connection closed";
            }));
        }
    };
    // An idle main link closes after a minute without data: one more packet before the last 4 s.
    pass(56000);
    const size_t answered = router->get(router->packets).size();
    ASSERT_TRUE(echo());
    ASSERT_TRUE(waitFor([&] { return router->get(router->packets).size() > answered; }));
    pass(4000);
    t.a.item->schd();
    ASSERT_TRUE(waitFor([&] { return t.router.reports().size() == 1; }));
    const auto rep = t.router.reports()[0];
    EXPECT_EQ(rep.clientId, t.idA());
    EXPECT_GE(rep.samples, 3000);
    const int cost = static_cast<int>(rep.costTotal / rep.samples);
    EXPECT_EQ(t.a.item->allTimeCost(), cost);
    EXPECT_LT(cost, 16000);
    // Within the minute there is no second report; the average spans both periods.
    pass(3000);
    t.a.item->schd();
    const int both = t.a.item->allTimeCost();
    EXPECT_LT(both, 16000);
    // A disconnection adds the penalty once.
    t.a.item->close();
    EXPECT_EQ(t.a.item->allTimeCost(), both + 3000);
    EXPECT_EQ(t.a.item->linkCost(), 32000);
    EXPECT_EQ(t.router.reports().size(), 1u);
}

} // namespace

}  // namespace router_item_traffic_test
