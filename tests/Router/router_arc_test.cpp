// wexo:sanitize
// The arc driver, its listeners and connections against a test owner of the overlay hooks: the
// edge cases as one table of scenarios, each on a fresh owner and a fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "Router/RouterNetI.h"
#include "tests/Router/router_path_test_util.h"

namespace router_arc_test {

using namespace Common;

namespace {

// Records what a listener or connection hands its user.
class Rec : public NetReceiver {
public:
    // Copies the bytes into a string of its own, so the checks made after the call do not depend
    // on how long the buffer behind data lives. lastDid and lastLevel hold the values of the
    // latest packet and stay -1 until one arrives.
    void recv(int did, int level, const unsigned char* data, int len) override
    {
        got.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        lastDid = did;
        lastLevel = level;
    }
    // Accepts an offered connection by making a child Rec that holds the sender, and keeps that
    // child so a test can reach the accepting end later through children[n]->sender. With refuse
    // set it returns an empty handle and records nothing.
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
    {
        if (refuse) return Handle<NetReceiver>();
        Handle<Rec> c = new Rec;
        c->sender = s;
        children.push_back(c);
        return c.get();
    }
    void onConnReady() override { ++ready; }
    void onConnClose() override { ++closed; }
    String getName() override { return "rec"; }

    std::vector<std::string> got;
    int lastDid = -1, lastLevel = -1, ready = 0, closed = 0;
    bool refuse = false;
    // Filled in by the parent's recvConnection; it stays empty on a Rec that a test hands to
    // listen or connect itself.
    Handle<NetSender> sender;
    std::vector<Handle<Rec>> children;
};

class BindRec : public BindChannel_Result {
public:
    void onBindChannel_Result(bool ok, const String& r, int ch) override { answers.push_back({ok, r.c_str(), ch}); }
    struct A {
        bool ok;
        std::string reason;
        int channel;
    };
    std::vector<A> answers;
};

// The overlay owner: router ids, resolution, listens at the routers, sends, binds and the
// client host are scripted and recorded.
class Owner : public NetArcDriverI {
public:
    // The base gets an empty driver handle, so whatever a scenario needs from below must come from
    // the hooks overridden here. A type of RouterType_Client makes listens wait for a client host;
    // the scenarios with type 0 answer them through confirm.
    explicit Owner(int type) : NetArcDriverI(Handle<NetDriver>(), type) {}
    struct Listen {
        String protocol;
        std::vector<int> ids;
        int port;
        // This is the object the answer goes to, and the tests also cast it back to NetArcListenI.
        // The record therefore keeps the listener alive until listens is cleared.
        Handle<NetArcListenResult> result;
        String name;
    };
    struct Sent {
        ArcAddr local, remote;
        int did, level;
        unsigned channel;
        std::string bytes;
    };
    // With resolved filled in, any host name yields that list, and second and flag stay as the
    // caller set them. With it empty the base resolves the name, so texts such as "7.99" still go
    // through the driver's own code.
    bool resolveHosts(const String& host, std::vector<String>& hosts, std::vector<String>& second, bool& flag,
                      int timeoutMs) override
    {
        if (!resolved.empty()) {
            hosts = resolved;
            return true;
        }
        return NetArcDriverI::resolveHosts(host, hosts, second, flag, timeoutMs);
    }
    // Counts the attempt before it can fail. While allocOk is false a client driver has no host
    // and its listens keep waiting; once true it hands out hostRouter.hostClient, 3.100 by
    // default, with an interval of 1000 ms.
    bool allocClientHost(int& router, int& client, int& interval) override
    {
        ++allocs;
        if (!allocOk) return false;
        router = hostRouter;
        client = hostClient;
        interval = 1000;
        return true;
    }
    // Ignores which host is asked about: checkOk alone decides, so a scenario can revoke the
    // current host by clearing one flag.
    bool checkClientHost(int, int, int& interval) override
    {
        interval = 1000;
        return checkOk;
    }
    void onGetRouterIds(std::vector<int>& ids) override { ids = routerIds; }
    // Records the request and leaves it unanswered, so a test picks the moment of the answer with
    // confirm. For a router client the result also goes to the base's waiting list, under an id
    // equal to the number of listens so far; the record is pushed first, so the first id is 1.
    void onStartListen(const String& protocol, const std::vector<int>& ids, int port,
                       const Handle<NetArcListenResult>& result, const String& name) override
    {
        listens.push_back({protocol, ids, port, result, name});
        if (isRouterClient()) listenWaitClient(result, port, static_cast<long long>(listens.size()));
    }
    void onStopListen(const ArcAddr& local, long long) override { stopped.push_back(local); }
    // A send without a channel is recorded with channel 0, which is how the checks tell a plain
    // send from a channel send.
    int onSendTo(const ArcAddr& l, const ArcAddr& r, int did, int level, const Stream& d) override
    {
        return record(l, r, did, level, 0, d);
    }
    // A failing channel send returns -1 and leaves no record. What appears in sent after such a
    // failure is therefore the plain send made in its place.
    int onSendTo(const ArcAddr& l, const ArcAddr& r, int did, int level, unsigned ch, const Stream& d) override
    {
        return channelFails ? -1 : record(l, r, did, level, ch, d);
    }
    // Answers inside the call, so a test finds the result in its BindRec as soon as the
    // bindChannel or send that led here returns.
    void onBindChannel(const ArcAddr&, const ArcAddr&, int did, int level, const Handle<BindChannel_Result>& r) override
    {
        binds.push_back({did, level});
        r->onBindChannel_Result(true, "", 77);
    }
    // Returns the number of bytes recorded, which the connection's send passes back to its caller:
    // 2 for "hi". The bytes are copied, and getData is called just for a stream that has some.
    int record(const ArcAddr& l, const ArcAddr& r, int did, int level, unsigned ch, const Stream& d)
    {
        int n = 0;
        const unsigned char* p = d.size() ? d.getData(n, 0) : nullptr;
        sent.push_back({l, r, did, level, ch, std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))});
        return n;
    }
    // Answers the newest listen at the routers with the given address.
    void confirm(const ArcAddr& at, size_t index = SIZE_MAX)
    {
        // The default index stands for the newest listen. at() throws on an empty list or a wrong
        // index, so a scenario that confirms a listen nobody made fails there instead of reading
        // past the vector.
        Listen& l = listens.at(index == SIZE_MAX ? listens.size() - 1 : index);
        l.result->onListenResult(true, &at, 42, String());
    }

    std::vector<int> routerIds{7};
    std::vector<String> resolved;
    std::vector<Listen> listens;
    std::vector<ArcAddr> stopped;
    std::vector<Sent> sent;
    std::vector<std::pair<int, int>> binds;
    bool allocOk = false, checkOk = true, channelFails = false;
    int hostRouter = 3, hostClient = 100, allocs = 0;
};

Handle<NetArcConnI> asConn(const Handle<NetSender>& s) { return s.dynamicCast<NetArcConnI>(); }
Handle<NetArcListenI> asListen(const Handle<NetSender>& s) { return s.dynamicCast<NetArcListenI>(); }

struct Scenario {
    const char* name;
    int routerType;
    // A failed ASSERT inside run returns from that lambda alone, so the loop at the end of the
    // test still shuts the owner down and goes on to the next scenario.
    std::function<void(Owner&, pathtest::FakeTicks&)> run;
};

} // namespace

TEST(RouterArc, EdgeCases)
{
    const Scenario scenarios[] = {
        {"listen asks every router, callbacks wait for onSchd", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             // Two router ids must give a single onStartListen carrying both, not one request per
             // router.
             o.routerIds = {3, 7};
             Handle<Rec> rec = new Rec;
             Handle<NetArcListenI> l = asListen(o.listen("arc", "", 0, rec.get(), false));
             ASSERT_TRUE(l);
             ASSERT_EQ(o.listens.size(), 1u);
             EXPECT_EQ(o.listens[0].ids, (std::vector<int>{3, 7}));
             EXPECT_EQ(o.listens[0].port, 0);
             EXPECT_EQ(o.listens[0].name, String("rec"));
             String host;
             int port = 0;
             // The listener exists at once but has no address until a router answers. After
             // confirm the host text is made of router and client, so {3, 1234, 6000} reads
             // "3.1234" with port 6000.
             EXPECT_FALSE(l->getLocal(host, port));
             o.confirm({3, 1234, 6000});
             EXPECT_TRUE(l->getLocal(host, port));
             EXPECT_EQ(host, String("3.1234"));
             EXPECT_EQ(port, 6000);
             // The listener is registered by now, yet its user has heard nothing: onConnReady is
             // held back until the next onSchd, so user code is not called from within the
             // router's answer.
             EXPECT_EQ(rec->ready, 0);
             o.onSchd();
             EXPECT_EQ(rec->ready, 1);
             EXPECT_EQ(o.getArcListen({3, 1234, 6000}).get(), l.get());
             // A second answer for the same address is refused: that listener closes.
             Handle<Rec> rec2 = new Rec;
             Handle<NetArcListenI> l2 = asListen(o.listen("arc", "", 0, rec2.get(), false));
             o.confirm({3, 1234, 6000});
             EXPECT_TRUE(l2->isClosed());
             o.onSchd();
             EXPECT_EQ(rec2->closed, 1);
             EXPECT_EQ(o.getArcListen({3, 1234, 6000}).get(), l.get());
         }},
        {"listen on a registered address: the same protocol reuses it, another is refused", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             // The connection brings its own listener for 7.1:6000, which has no receiver of its
             // own yet. That is what lets the first listen below take it over instead of asking
             // the routers again.
             Handle<NetArcConnI> out = asConn(o.connect("arc", "7.1", 6000, "7.99", 80, new Rec, false));
             ASSERT_TRUE(out);
             o.confirm({7, 1, 6000});
             size_t asked = o.listens.size();
             Handle<Rec> rec = new Rec;
             Handle<NetSender> same = o.listen("arc", "7.1", 6000, rec.get(), false);
             EXPECT_EQ(same.get(), o.getArcListen({7, 1, 6000}).get());
             EXPECT_EQ(o.listens.size(), asked);
             // Already listening now: a third receiver is refused there, and no new listen is made.
             EXPECT_FALSE(o.listen("arc", "7.1", 6000, new Rec, false));
             // The table holds one listener per address: another protocol there is skipped.
             EXPECT_FALSE(o.listen("tcp", "7.1", 6000, new Rec, false));
             EXPECT_EQ(o.listens.size(), asked);
             // Without a local host the request does not name the registered address, so it goes
             // to the routers under its own protocol even though the port number is the same.
             Handle<NetSender> other = o.listen("tcp", "", 6000, new Rec, false);
             EXPECT_TRUE(other);
             ASSERT_EQ(o.listens.size(), asked + 1);
             EXPECT_EQ(o.listens.back().protocol, String("tcp"));
         }},
        {"wildcard connection follows the latest sender on its port", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             Handle<Rec> rec = new Rec;
             // The leading "*" makes the remote a wildcard: its key keeps port 5000 but has router
             // 0. Packets from 7.1234 and from 8.77 thus both find this connection, as long as
             // they come from port 5000.
             Handle<NetArcConnI> c = asConn(o.connect("arc", "", 0, "*7.1234", 5000, rec.get(), false));
             ASSERT_TRUE(c);
             EXPECT_EQ(c->key()._router, 0);
             EXPECT_EQ(c->key()._port, 5000);
             o.confirm({7, 1, 6001});
             const int path[3] = {7, 0, 7};
             Handle<NetArcConnI> got = o.getArcConn({7, 1, 6001}, {7, 1234, 5000});
             ASSERT_EQ(got.get(), c.get());
             got->recvData(0, 0, 2, path, "10.0.0.1", 1, reinterpret_cast<const unsigned char*>("a"), 1);
             got = o.getArcConn({7, 1, 6001}, {8, 77, 5000});
             ASSERT_EQ(got.get(), c.get());
             got->recvData(0, 0, 2, path, "10.0.0.2", 1, reinterpret_cast<const unsigned char*>("b"), 1);
             EXPECT_EQ(rec->got, (std::vector<std::string>{"a", "b"}));
             String host;
             int port = 0;
             // The remote is now the sender of the last lookup, 8.77, and no longer the 7.1234
             // given to connect; the send below must go there too.
             EXPECT_TRUE(c->getRemote(host, port));
             EXPECT_EQ(host, String("8.77"));
             c->send(Stream("x", 1));
             ASSERT_EQ(o.sent.size(), 1u);
             EXPECT_EQ(o.sent[0].remote._router, 8);
             EXPECT_EQ(o.sent[0].remote._client, 77);
         }},
        {"a host resolving to three addresses: each is picked", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             o.resolved = {"7.11", "7.12", "7.13"};
             std::set<int> clients;
             // Sixty connects make a miss by chance negligible: with an even, independent pick,
             // the odds that one of the three addresses is left out are about 3 * (2/3)^60, below
             // one in a billion. The remote is settled in connect, so no confirm is needed before
             // reading it.
             for (int i = 0; i < 60; ++i) {
                 Handle<NetArcConnI> c = asConn(o.connect("arc", "", 0, "peer", 80, new Rec, false));
                 ASSERT_TRUE(c);
                 clients.insert(c->remote()._client);
             }
             EXPECT_EQ(clients, (std::set<int>{11, 12, 13}));
             EXPECT_EQ(o.listens.size(), 60u); // local port 0: a listener each
         }},
        {"connect from a listened port reuses its listener; the same remote twice fails", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             Handle<Rec> lrec = new Rec;
             Handle<NetArcListenI> l = asListen(o.listen("arc", "", 0, lrec.get(), false));
             o.confirm({7, 1, 6001});
             size_t asked = o.listens.size();
             Handle<Rec> rec = new Rec;
             // Naming the registered local address 7.1:6001 puts the connection under the existing
             // listener, which is why the count of listens does not move and connectionCount
             // becomes 1.
             Handle<NetArcConnI> c = asConn(o.connect("arc", "7.1", 6001, "7.99", 80, rec.get(), false));
             ASSERT_TRUE(c);
             EXPECT_EQ(o.listens.size(), asked);
             EXPECT_EQ(l->connectionCount(), 1);
             // A connection is found by its local and remote address together, so a second one to
             // 7.99:80 from the same port would be ambiguous. It is refused and the first one
             // stays.
             EXPECT_FALSE(o.connect("arc", "7.1", 6001, "7.99", 80, new Rec, false));
             EXPECT_EQ(l->connectionCount(), 1);
             // Registered listener: the connection's user hears it is ready on the next pass.
             o.onSchd();
             EXPECT_EQ(rec->ready, 1);
             EXPECT_EQ(c->send(Stream("hi", 2)), 2);
             ASSERT_EQ(o.sent.size(), 1u);
             EXPECT_EQ(o.sent[0].local._port, 6001);
             EXPECT_EQ(o.sent[0].remote._client, 99);
             // The router reports the peer gone: the user hears onConnClose on the next pass.
             o.closeArcConn({7, 1, 6001}, {7, 99, 80});
             EXPECT_TRUE(c->isClosed());
             EXPECT_EQ(rec->closed, 0);
             o.onSchd();
             EXPECT_EQ(rec->closed, 1);
             EXPECT_EQ(c->send(Stream("hi", 2)), -1);
         }},
        {"lastPaths, remote address texts and fixed parameters", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             Handle<Rec> rec = new Rec;
             Handle<NetArcConnI> c = asConn(o.connect("arc", "", 0, "7.99", 80, rec.get(), false));
             o.confirm({7, 1, 6001});
             const int path[3] = {3, 9, 7};
             struct Host {
                 const char* host;
                 const char* x;
             };
             // The X form joins host and port and puts brackets round an IPv6 host, whose own
             // colons would otherwise run into the port. With an empty host it stays empty,
             // although a port of 4000 was passed.
             for (const Host& h : {Host{"2001:db8::5", "[2001:db8::5]:4000"}, Host{"10.0.0.5", "10.0.0.5:4000"},
                                   Host{"", ""}}) {
                 c->recvData(4, 2, 3, path, h.host, 4000, reinterpret_cast<const unsigned char*>("p"), 1);
                 EXPECT_EQ(c->getParam("remoteIpaddrX"), String(h.x));
                 EXPECT_EQ(c->getParam("remoteIpaddr"), String(h.host));
             }
             EXPECT_EQ(c->getParam("lastPaths"), String("3,9,7"));
             EXPECT_EQ(c->getParam("did"), String("4"));
             EXPECT_EQ(c->getParam("level"), String("2"));
             // This overload brings a single number in place of a path array, and lastPaths then
             // shows that number, 12345, as its whole text.
             c->recvData(4, 2, 12345u, reinterpret_cast<const unsigned char*>("q"), 1);
             EXPECT_EQ(c->getParam("lastPaths"), String("12345"));
             EXPECT_EQ(rec->got.size(), 4u);
             // Once set by hand, both parameters stop following received packets. Neither "300" as
             // a level nor "abc" as a did is taken as given: both read back as 0 even after a
             // packet with did 9 and level 3.
             c->setParams({{"level", "300"}, {"did", "abc"}});
             c->recvData(9, 3, 3, path, "", 0, reinterpret_cast<const unsigned char*>("r"), 1);
             EXPECT_EQ(c->getParam("level"), String("0"));
             EXPECT_EQ(c->getParam("did"), String("0"));
             EXPECT_EQ(rec->lastLevel, 3); // the receiver still sees what arrived
             EXPECT_EQ(c->getParam("other"), String(""));
         }},
        {"a bind before the first send waits a second; channel sends fall back", 0,
         [](Owner& o, pathtest::FakeTicks& ft) {
             Handle<NetArcConnI> c = asConn(o.connect("arc", "", 0, "7.99", 80, new Rec, false));
             o.confirm({7, 1, 6001});
             Handle<BindRec> bind = new BindRec;
             // Nothing has been sent yet, so the bind is kept back. The fake clock stands still
             // between this line and the first send; at 999 ms a send still leaves the bind
             // waiting, and the send at 1000 ms passes it to the owner.
             c->bindChannel(5, 1, bind);
             c->send(5, 1, Stream("a", 1));
             ft.clock.advanceMs(999);
             c->send(5, 1, Stream("b", 1));
             EXPECT_TRUE(o.binds.empty());
             ft.clock.advanceMs(1);
             c->send(5, 1, Stream("c", 1));
             ASSERT_EQ(o.binds.size(), 1u);
             EXPECT_EQ(o.binds[0], (std::pair<int, int>{5, 1}));
             ASSERT_EQ(bind->answers.size(), 1u);
             // After that second a bind goes to the owner at once.
             c->bindChannel(6, 2, bind);
             EXPECT_EQ(o.binds.size(), 2u);
             // A channel seen on receipt carries the sends of its did and level until one fails.
             c->recvData(5, 1, 900u, reinterpret_cast<const unsigned char*>("x"), 1);
             // Dropping the earlier records makes the indexes below line up with the payloads: 0
             // is "d", 1 is "e", 2 is "f" and 3 is "g".
             o.sent.clear();
             c->send(5, 1, Stream("d", 1));
             // Channel 900 was learned for did 5 and level 1, so did 6 at the same level has none
             // and goes plain.
             c->send(6, 1, Stream("e", 1));
             ASSERT_EQ(o.sent.size(), 2u);
             EXPECT_EQ(o.sent[0].channel, 900u);
             EXPECT_EQ(o.sent[1].channel, 0u);
             o.channelFails = true;
             c->send(5, 1, Stream("f", 1));
             o.channelFails = false;
             // The owner would accept a channel send again here, so channel 0 for "g" shows that
             // the connection dropped 900 after the one failure rather than trying it again.
             c->send(5, 1, Stream("g", 1));
             ASSERT_EQ(o.sent.size(), 4u);
             EXPECT_EQ(o.sent[2].channel, 0u); // the failed channel send went plain
             EXPECT_EQ(o.sent[3].channel, 0u); // and the channel is forgotten
             // An unused channel expires after 15 s.
             c->recvData(5, 1, 901u, reinterpret_cast<const unsigned char*>("x"), 1);
             // Exactly 15000 ms without use is already enough: the next send goes plain although
             // the owner would take channel 901.
             ft.clock.advanceMs(15000);
             c->send(5, 1, Stream("h", 1));
             EXPECT_EQ(o.sent.back().channel, 0u);
         }},
        {"sending to a listener of this process stays inside it", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             Handle<Rec> b = new Rec;
             Handle<NetArcListenI> lb = asListen(o.listen("arc", "", 0, b.get(), false));
             o.confirm({7, 2, 200});
             Handle<NetArcListenI> la = asListen(o.listen("arc", "", 0, new Rec, false));
             o.confirm({7, 1, 100});
             Handle<NetArcConnI> c = asConn(o.connect("arc", "7.1", 100, "7.2", 200, new Rec, false));
             ASSERT_TRUE(c);
             // The remote 7.2:200 is a listener of this same owner, so the data reaches its
             // receiver inside the send call. The byte count comes back as usual, but onSendTo is
             // not reached and sent stays empty.
             EXPECT_EQ(c->send(3, 1, Stream("hi", 2)), 2);
             EXPECT_TRUE(o.sent.empty());
             ASSERT_EQ(b->children.size(), 1u);
             EXPECT_EQ(b->children[0]->got, (std::vector<std::string>{"hi"}));
             Handle<NetArcConnI> peer = asConn(b->children[0]->sender);
             // No router was crossed, so the accepting end sees "0" as its path and no remote
             // address.
             EXPECT_EQ(peer->getParam("lastPaths"), String("0"));
             EXPECT_EQ(peer->getParam("remoteIpaddr"), String(""));
             Handle<BindRec> bind = new BindRec;
             c->bindChannel(1, 1, bind);
             ASSERT_EQ(bind->answers.size(), 1u);
             EXPECT_EQ(bind->answers[0].reason, "remote-is-local");
             // A listen receiver that refuses the offer: no connection.
             b->refuse = true;
             // The lookup would normally offer the unknown remote to the listener's receiver. As
             // that refuses, the result is empty and the count stays at the one connection made by
             // the send above.
             EXPECT_FALSE(o.getArcConn({7, 2, 200}, {7, 5, 9}));
             EXPECT_EQ(lb->connectionCount(), 1);
         }},
        {"closing a listener closes its connections; one serving only connections closes with the last", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             Handle<Rec> lrec = new Rec, crec = new Rec;
             Handle<NetArcListenI> l = asListen(o.listen("arc", "", 0, lrec.get(), false));
             o.confirm({7, 1, 100});
             Handle<NetArcConnI> c = asConn(o.connect("arc", "7.1", 100, "7.9", 1, crec.get(), false));
             // Shutting down closes the listener and the connection under it, takes the address
             // out of the table and reports one stop to the owner. The closed listener then turns
             // down both a new receiver and a new connection.
             o.onShutdown();
             EXPECT_TRUE(c->isClosed());
             EXPECT_EQ(l->getParam("closeReason"), String("shutdown"));
             EXPECT_FALSE(o.getArcListen({7, 1, 100}));
             ASSERT_EQ(o.stopped.size(), 1u);
             EXPECT_FALSE(l->listen(new Rec));
             EXPECT_FALSE(l->connect({7, 9, 2}, false, new Rec));

             // The owner can still open new connections after onShutdown. This one gets a listener
             // that nobody listens on, so closing its last connection must also close the listener
             // and report the second stop.
             Handle<NetArcConnI> out = asConn(o.connect("arc", "", 0, "7.9", 1, new Rec, false));
             Handle<NetArcListenI> parent = o.listens.back().result.dynamicCast<NetArcListenI>();
             o.confirm({7, 1, 300});
             EXPECT_TRUE(o.getArcListen({7, 1, 300}));
             out->close();
             EXPECT_FALSE(o.getArcListen({7, 1, 300}));
             EXPECT_EQ(o.stopped.size(), 2u);
         }},
        {"client host changes close every listener", NetArcDriverI::RouterType_Client,
         [](Owner& o, pathtest::FakeTicks& ft) {
             Handle<Rec> rec = new Rec;
             Handle<NetArcListenI> l = asListen(o.listen("udp", "", 0, rec.get(), false));
             ASSERT_TRUE(l);
             // Asked for "udp", a driver of the client type still records the listen as "arc".
             EXPECT_EQ(o.listens[0].protocol, String("arc"));
             // Until now allocClientHost has failed, so the listen has been waiting. The next pass
             // gets host 3.100 and registers the listener with it; the pass after that tells the
             // user.
             o.allocOk = true;
             o.onSchd(); // host 3.100: the waiting listen is answered
             EXPECT_EQ(o.getLocalHost(), String("3.100"));
             EXPECT_TRUE(l->isRegistered());
             EXPECT_EQ(l->local()._client, 100);
             o.onSchd();
             EXPECT_EQ(rec->ready, 1);
             // The check now fails and a new allocation would give 3.101. Moving the clock by the
             // 1000 ms interval makes the check due, and the listener closes because its address
             // belongs to the old host.
             o.checkOk = false;
             o.hostClient = 101;
             ft.clock.advanceMs(1000);
             o.onSchd();
             EXPECT_EQ(l->getParam("closeReason"), String("client-host-changed"));
             o.onSchd();
             EXPECT_EQ(rec->closed, 1);
             // Nothing left to serve: the host is forgotten.
             o.onSchd();
             EXPECT_EQ(o.getLocalHost(), String("0.0"));
         }},
        {"waiting listens fail after 6 s", NetArcDriverI::RouterType_Client,
         [](Owner& o, pathtest::FakeTicks& ft) {
             Handle<NetArcListenI> l = asListen(o.listen("arc", "", 0, new Rec, false));
             // The limit is passed, not reached: at exactly 6000 ms the listen still waits, and
             // one millisecond later it closes with "timeout". The loose variant below has the
             // same edge at 30000 ms.
             ft.clock.advanceMs(6000);
             o.onSchd();
             EXPECT_FALSE(l->isClosed());
             ft.clock.advanceMs(1);
             o.onSchd();
             EXPECT_TRUE(l->isClosed());
             EXPECT_EQ(l->getParam("closeReason"), String("timeout"));
         }},
        {"waiting listens fail after 30 s with the loose time-out", NetArcDriverI::RouterType_Client,
         [](Owner& o, pathtest::FakeTicks& ft) {
             o.setLooseTimeout(true);
             Handle<NetArcListenI> l = asListen(o.listen("arc", "", 0, new Rec, false));
             ft.clock.advanceMs(30000);
             o.onSchd();
             EXPECT_FALSE(l->isClosed());
             ft.clock.advanceMs(1);
             o.onSchd();
             EXPECT_EQ(l->getParam("closeReason"), String("timeout"));
         }},
        {"bad addresses and no routers give no sender", 0,
         [](Owner& o, pathtest::FakeTicks&) {
             EXPECT_FALSE(o.listen("arc", "70000", 1, new Rec, false));
             EXPECT_FALSE(o.connect("arc", "", 0, "3.x", 1, new Rec, false));
             EXPECT_FALSE(o.connect("arc", "", 0, "", 1, new Rec, false));
             o.routerIds.clear();
             EXPECT_FALSE(o.listen("arc", "", 0, new Rec, false));
             // Covers the failures above as well: a bad address or an empty router list is turned
             // down before the routers are asked, so no listen was recorded for any of them.
             EXPECT_TRUE(o.listens.empty());
             // Not registered yet: nothing can be sent.
             o.routerIds = {7};
             Handle<NetArcConnI> c = asConn(o.connect("arc", "", 0, "7.5", 1, new Rec, false));
             // The listen behind this connection was never confirmed, so there is no local address
             // to send from and the send reports -1.
             EXPECT_EQ(c->send(Stream("x", 1)), -1);
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Declared before the owner and so destroyed after it: the clock stays fake until this
        // scenario's handle to the owner is gone, and the next scenario starts with a new one.
        pathtest::FakeTicks ft;
        Handle<Owner> o = new Owner(s.routerType);
        s.run(*o, ft);
        o->onShutdown();
        // Listeners the routers never confirmed still hold their connections (and the owner).
        for (auto& l : o->listens)
            if (Handle<NetArcListenI> listener = l.result.dynamicCast<NetArcListenI>()) listener->closePort("");
        // The owner holds these records, the records hold the listeners, and a listener can hold
        // the owner. Emptying the list breaks that ring, so the owner can be freed when o goes out
        // of scope.
        o->listens.clear();
    }
}

}  // namespace router_arc_test
