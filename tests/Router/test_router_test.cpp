// The test router against a minimal client (a path link over a real loopback socket, the RPC
// connection on it and the router proxy): registration over each transport with the app
// authentication, ids kept over a restart, packets through one router and through three, echo
// and unreachable notices (digests against Python's hashlib), the service's tables, the
// router's channel call, and dropped and duplicated packets.
#include <gtest/gtest.h>

#include "tests/Router/test_router_client.h"

namespace test_router_test {

namespace {

using namespace routertest;
using wexo::test::TestRouter;
using wexo::test::TestRouterOptions;

// Runs the Python packet model and returns what it prints, less the trailing newlines, so the text
// can be compared directly with hexOf(). The script path is shell-quoted but args is not, which
// lets one string such as "unreach <code> 3.424242:5" reach the script as several arguments.
std::string model(const std::string& args)
{
    const std::string script = wexo::test::sourceDir() + "/tests/Common/router_rpc_model.py";
    auto r = wexo::test::runOracle("/usr/bin/python3 " + wexo::test::shellQuote(script) + " " + args);
    // EXPECT, since an ASSERT would need a void function. A failed run is recorded here, and the
    // caller then compares whatever output there was.
    EXPECT_EQ(r.exitCode, 0);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// Registration parameters that match options(): the same arcVer and the same access key. The
// secret is left to the caller, so a test gets a refused registration by passing another one and
// changing nothing else.
Handle<CallParams> authParams(const char* secret)
{
    Handle<CallParams> p = CallParams::create("arcVer", "33554432");
    addAppAuth(p, "app-key", secret);
    return p;
}

// Settings shared by the routers of these tests. Port 0 lets the system pick a free port, so a
// test must read the real one from endpoints() after start(). The key, secret and arcVer have to
// stay equal to those in authParams(), or each registration that should succeed is refused.
TestRouterOptions options(int id, std::vector<std::pair<std::string, int>> listens = {{"udp", 0}})
{
    TestRouterOptions o;
    o.routerId = id;
    o.listens = std::move(listens);
    o.accessKey = "app-key";
    o.accessSecret = "app-secret";
    o.arcVer = "33554432";
    return o;
}

// Router 3 with two registered clients on UDP.
struct TwoClients {
    // Both clients connect to the first endpoint, which is known only once the router runs.
    // start() is therefore called in the initialiser of started, which comes after router and
    // before a and b.
    TwoClients()
        : router(options(3)), started(router.start()), a(app, "udp", "127.0.0.1", portOf(router.endpoints()[0])),
          b(app, "udp", "127.0.0.1", portOf(router.endpoints()[0]))
    {
    }
    // Registers both clients and so gives them their ids; a test calls it once, before it uses
    // a.clientId or b.clientId. The magics 1 and 2 must differ, because the router ties an id to a
    // magic.
    bool ready()
    {
        return started && a.register3(0, 1, authParams("app-secret")) && b.register3(0, 2, authParams("app-secret"));
    }
    // The order of these members matters. They are built from top to bottom, so the router is
    // started before the clients connect, and destroyed from bottom to top, so the clients go
    // first, then app, and the router last.
    TestRouter router;
    bool started;
    ClientApps app;
    MiniClient a, b;
};

// Takes one router with three listening transports and sends the same four registrations over
// each: three refused, each with its reason and code, then one accepted.
TEST(TestRouter, RegistersOverEachTransportWithAuth)
{
    TestRouter router(options(3, {{"udp", 0}, {"tcpp", 0}, {"httpp", 0}}));
    ASSERT_TRUE(router.start());
    const std::vector<std::string> eps = router.endpoints();
    ASSERT_EQ(eps.size(), 3u);
    // The 27 characters are exactly the length of the expected prefix. What follows it holds ports
    // that change from run to run, so it is not compared.
    EXPECT_EQ(router.endpointsJson().substr(0, 27), "{\"routerId\":3,\"endpoints\":[");
    ClientApps app;
    // Raised before each attempt and never set back, so the twelve registrations (three
    // transports, four cases) use the magics 501 to 512 and none can pick up the id of an earlier
    // one.
    int magic = 500;
    for (size_t i = 0; i < eps.size(); ++i) {
        const std::string protocol = eps[i].substr(0, eps[i].find(' '));
        SCOPED_TRACE(protocol);
        MiniClient c(app, protocol, "127.0.0.1", portOf(eps[i]));
        ASSERT_TRUE(c.connected);
        struct Case {
            const char* name;
            Handle<CallParams> params;
            bool ok;
            const char* reason;
            const char* code;
        };
        // Carries valid app authentication but no arcVer. The router is set up with one, and
        // answers with the same reason and code as for a wrong secret.
        Handle<CallParams> noVer = CallParams::create();
        addAppAuth(noVer, "app-key", "app-secret");
        // The four cases share one connection, so the accepted one also shows that a refusal
        // leaves the connection usable. It has to stay last: the checks after the loop read the
        // ids it was given.
        const Case cases[] = {
            {"no access key", CallParams::create("arcVer", "33554432"), false, "router-error:no access key",
             "4017B21"},
            {"wrong secret", authParams("other"), false, "router-error:auth failed", "4021B21"},
            {"no arcVer", noVer, false, "router-error:auth failed", "4021B21"},
            {"accepted", authParams("app-secret"), true, "", ""},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(c.register3(0, ++magic, k.params), k.ok);
            // Read directly after the call it belongs to. The accepted case expects empty texts,
            // so a success must not leave the reason of the refusal before it in place.
            EXPECT_EQ(ObjectAgent::getLastReason(false), k.reason);
            EXPECT_EQ(std::string(ObjectAgent::getErrorCode().c_str()), k.code);
        }
        EXPECT_EQ(c.routerId, 3);
        EXPECT_GE(c.clientId, 100001);
        auto regs = router.registrations();
        ASSERT_FALSE(regs.empty());
        // The router serves all three passes of the loop and its list keeps growing, so the
        // registration just made is the last entry.
        EXPECT_EQ(regs.back().transport, protocol);
        EXPECT_EQ(regs.back().params.at("accessKey"), "app-key");
    }
}

// Registration over "tlsp" and "gmtlsp": the router's certificate for IP 127.0.0.1 (openssl req
// with an IP SAN), verified by the client's driver against the CA.
TEST(TestRouter, RegistersOverTls)
{
    wexo::test::TempDir dir;
    const std::string d = wexo::test::shellQuote(dir.path());
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // Makes a self-signed CA, then two key pairs, srv and enc, each with a certificate signed by
    // that CA, and last the CA certificate in DER form for the client. With "set -e" the first
    // command that fails ends the script, so a missing file is noticed here and not later as a
    // failed handshake.
    const std::string cmd = "set -e; cd " + d + ";" + "openssl req -x509" + ec +
                            "-subj /CN=RouterCA -keyout ca.key -out ca.pem -days 2;" + "for n in srv enc; do " +
                            "openssl req" + ec + "-subj /CN=router -keyout $n.key -out $n.csr;" +
                            "printf 'subjectAltName=IP:127.0.0.1\\n' > ext;" +
                            "openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                            "-extfile ext -out $n.pem; done;" +
                            "openssl x509 -in ca.pem -outform DER -out ca.der";
    // The parentheses run the script in a subshell, so "set -e" ends only that and the echo still
    // prints its status. All other output is thrown away, which leaves exactly "0\n" on success.
    ASSERT_EQ(wexo::test::runOracle("(" + cmd + ") >/dev/null 2>&1; echo $?").out, "0\n");
    TestRouterOptions o = options(6, {{"tlsp", 0}, {"gmtlsp", 0}});
    // The two lists have different orders: the first names the key before the certificate, the
    // second the certificate before the key, for srv and then enc, with the CA at the end.
    o.driverConfigs = {{"Network.Tls.SignCerts", dir.file("srv.key") + ";" + dir.file("srv.pem")},
                       {"Network.GmTls.SignCerts", dir.file("srv.pem") + ";" + dir.file("srv.key") + ";" +
                                                       dir.file("enc.pem") + ";" + dir.file("enc.key") + ";" +
                                                       dir.file("ca.pem")}};
    TestRouter router(o);
    ASSERT_TRUE(router.start());
    ClientApps app;
    const std::string ca = wexo::test::readFile(dir.file("ca.der"));
    // DER is binary and may hold zero bytes, so the length is passed along. Both settings are made
    // before the first MiniClient, which connects while it is being constructed.
    app.rpc.driver->setConfig("Network.Tls.TrustedCerts.ca", String(ca.data(), static_cast<int>(ca.size())));
    app.rpc.driver->setConfig("Network.GmTls.TrustedCerts.ca", String(ca.data(), static_cast<int>(ca.size())));
    int magic = 0;
    for (const std::string& ep : router.endpoints()) {
        const std::string protocol = ep.substr(0, ep.find(' '));
        SCOPED_TRACE(protocol);
        MiniClient c(app, protocol, "127.0.0.1", portOf(ep));
        ASSERT_TRUE(c.connected);
        ASSERT_TRUE(c.register3(0, ++magic, authParams("app-secret")));
        EXPECT_EQ(c.routerId, 6);
        EXPECT_EQ(router.registrations().back().transport, protocol);
    }
}

// The router ties a client id to the magic of the registration, and this tie has to outlast stop()
// and start() on the same router object.
TEST(TestRouter, RestartKeepsIdsForTheSameMagic)
{
    TestRouter router(options(5));
    ASSERT_TRUE(router.start());
    ClientApps app;
    int first = 0;
    {
        // The inner scope closes this client before the router stops. After that only the router's
        // own record connects magic 77 with the id in first.
        MiniClient c(app, "udp", "127.0.0.1", portOf(router.endpoints()[0]));
        ASSERT_TRUE(c.register3(0, 77, authParams("app-secret")));
        first = c.clientId;
    }
    router.stop();
    // stop() drops the connected clients, though not the ids handed out to them, as the next
    // registration shows.
    EXPECT_EQ(router.clientCount(), 0);
    ASSERT_TRUE(router.start());
    // The endpoint is read again, because a listen on port 0 may come back on another port after
    // the restart.
    MiniClient again(app, "udp", "127.0.0.1", portOf(router.endpoints()[0]));
    // The client asks for no particular id (0) and still gets the old one, so the magic alone is
    // enough.
    ASSERT_TRUE(again.register3(0, 77, authParams("app-secret")));
    EXPECT_EQ(again.clientId, first);
    MiniClient other(app, "udp", "127.0.0.1", portOf(router.endpoints()[0]));
    // Here the id is asked for by number but with another magic. The registration succeeds, only
    // with a different id.
    ASSERT_TRUE(other.register3(first, 78, authParams("app-secret")));
    EXPECT_NE(other.clientId, first); // the id belongs to magic 77
}

// Malformed registration answers fail in the proxy without a crash and hand out no address;
// the next, sound answer registers.
TEST(TestRouter, BadRegistrationRepliesFailCleanly)
{
    TestRouter router(options(4));
    ASSERT_TRUE(router.start());
    ClientApps app;
    MiniClient c(app, "udp", "127.0.0.1", portOf(router.endpoints()[0]));
    struct Case {
        TestRouter::BadRegistration kind;
        bool endOk; // what clientConnect3_end answers
    };
    // A cut or empty answer makes the proxy's end call fail. An answer with a zero id can be read,
    // so the call itself succeeds, yet the client must still be left without an address.
    for (const Case& k : {Case{TestRouter::BadReg_Cut, false}, Case{TestRouter::BadReg_Empty, false},
                          Case{TestRouter::BadReg_ZeroId, true}}) {
        SCOPED_TRACE(k.kind);
        // Spoils one answer only. Each round orders its own, and after the last round the router
        // answers normally again.
        router.setBadRegistrations(k.kind, 1);
        // Cleared in each round, so the two checks below can only see an address that this round's
        // answer put there.
        c.routerId = c.clientId = 0;
        EXPECT_EQ(c.register3(0, 9, authParams("app-secret")), k.endOk);
        EXPECT_EQ(c.routerId, 0);
        EXPECT_EQ(c.clientId, 0);
    }
    // None of the three rounds counts as a registration on the router's side either, although each
    // was sent with valid authentication.
    EXPECT_TRUE(router.registrations().empty());
    ASSERT_TRUE(c.register3(0, 9, authParams("app-secret")));
    EXPECT_EQ(c.routerId, 4);
    EXPECT_NE(c.clientId, 0);
}

// Routers 3 - 9 - 7: a packet from a client of 3 to one of 7 passes 9. What router 7 puts on
// the wire, read from a loopback capture by tshark and decoded by the packet model, carries the
// source stamped by router 3 and the hop in between.
TEST(TestRouter, PacketsCrossOneRouterAndThree)
{
    wexo::test::TestRouterFabric fabric;
    TestRouter r3(options(3)), r9(options(9)), r7(options(7));
    // A router joins the fabric after it has started. The links are made afterwards, since
    // connect() names its two ends by router id.
    for (TestRouter* r : {&r3, &r9, &r7}) {
        ASSERT_TRUE(r->start());
        fabric.add(*r);
    }
    // There is no link between 3 and 7, so a packet from one to the other has to go through 9.
    fabric.connect(3, 9);
    fabric.connect(9, 7);
    ClientApps app;
    MiniClient a(app, "udp", "127.0.0.1", portOf(r3.endpoints()[0]));
    MiniClient b(app, "udp", "127.0.0.1", portOf(r3.endpoints()[0]));
    MiniClient c(app, "udp", "127.0.0.1", portOf(r7.endpoints()[0]));
    ASSERT_TRUE(a.register3(0, 1, authParams("app-secret")));
    ASSERT_TRUE(b.register3(0, 2, authParams("app-secret")));
    ASSERT_TRUE(c.register3(0, 3, authParams("app-secret")));
    String host;
    int cPort = 0;
    // The capture follows c's own local port, and so the last leg, from router 7 to c. It must be
    // running before the first packet is sent to c.
    ASSERT_TRUE(c.sender->getLocal(host, cPort));
    PortCapture cap(cPort);
    ASSERT_TRUE(cap.started()) << cap.cap.log();

    ASSERT_TRUE(a.send(3, b.clientId, 40, "one router"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return b.owner->count() == 1; }));
    // take() hands over the packets and empties the list, which is why each later wait can again
    // look for a count of 1.
    RouterPacket got = b.owner->take()[0];
    EXPECT_EQ(payloadOf(got), "one router");
    EXPECT_EQ(got._src._router, 3);
    EXPECT_EQ(got._src._client, a.clientId);
    // send() was given no source port here, so 7 is its default. The notices test passes 8
    // instead.
    EXPECT_EQ(got._src._port, 7);
    EXPECT_EQ(got._dst._port, 40);
    // The client's own router is not listed as a hop, so a packet that stays on router 3 arrives
    // with an empty list.
    EXPECT_EQ(got._hops._count, 0);

    ASSERT_TRUE(a.send(7, c.clientId, 41, "three routers"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return c.owner->count() == 1; }));
    got = c.owner->take()[0];
    EXPECT_EQ(payloadOf(got), "three routers");
    EXPECT_EQ(got._src._router, 3);
    // Only the router in between is listed: 9, and neither 3, where the packet entered, nor 7,
    // which delivered it.
    ASSERT_EQ(got._hops._count, 1);
    EXPECT_EQ(got._hops._ids[0], 9);

    const std::string want = hexOf("three routers") + " src=3." + std::to_string(a.clientId) + ":7 dst=7." +
                             std::to_string(c.clientId) + ":41 hops=9";
    std::string seen;
    EXPECT_TRUE(cap.shows(want, seen)) << seen;

    // Stamps on the way: each router's overflow for the packet's level (the highest one stays),
    // source tags from the router in transit; the origin group the sender relays for crosses
    // untouched.
    LevelOverflow o3, o9, o7;
    // The packet has level 2, so its stamp is 30 at router 3, rises to 50 at router 9 and stays
    // there, because router 7 offers only 20. The 90 is set for level 1 and would show up if a
    // router read the wrong level.
    o3._level2 = 30;
    o9._level2 = 50;
    o9._level1 = 90;
    o7._level2 = 20;
    r3.setOverflow(o3);
    r9.setOverflow(o9);
    r7.setOverflow(o7);
    r9.setSourceTags(120, 45);
    RouterPacket relayed;
    relayed._packetType = Packet_Normal;
    relayed._level = 2;
    // The sender fills in the origin and its port but not its own router and client. Those are
    // added on the way: the capture below expects src=3 with the id of a.
    relayed._src._flags = RouterAddr::Flag_Origin;
    relayed._src._originRouter = 5;
    relayed._src._originClient = 4242;
    relayed._src._port = 7;
    // The flags tell which address fields count, so router and client must both be flagged for the
    // packet to reach c.
    relayed._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    relayed._dst._router = 7;
    relayed._dst._client = c.clientId;
    relayed._dst._port = 42;
    relayed._body.putTail("relayed", 7);
    ASSERT_TRUE(a.path->pathSendPkt(relayed));
    ASSERT_TRUE(wexo::test::waitFor([&] { return c.owner->count() == 1; }));
    got = c.owner->take()[0];
    // Compared as one list, so a failure prints all six values together: overflow, the two source
    // tags, the origin's router and client, and the hop.
    EXPECT_EQ((std::vector<int>{got._src._overflow, got._src._routerTag, got._src._clientTag, got._src._originRouter,
                                got._src._originClient, got._hops._ids[0]}),
              (std::vector<int>{50, 120, 45, 5, 4242, 9}));
    EXPECT_TRUE(cap.shows(hexOf("relayed") + " src=3." + std::to_string(a.clientId) + ":7 dst=7." +
                              std::to_string(c.clientId) + ":42 hops=9 ovf=50 tags=120,45 origin=5.4242",
                          seen))
        << seen;
    // The reply below is checked only as c sends it and a receives it, so the capture is no longer
    // needed.
    cap.cap.stop();
    r9.setSourceTags(-1, -1);

    // Back the other way.
    ASSERT_TRUE(c.send(3, a.clientId, 7, "reply"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return a.owner->count() == 1; }));
    // The way back uses the same two links and again lists only router 9.
    EXPECT_EQ(a.owner->take()[0]._hops._ids[0], 9);
}

// Checks what the router answers by itself: an echo reply for a request addressed to it, and a
// control packet to the sender for each packet it cannot deliver.
TEST(TestRouter, EchoAndUnreachableNotices)
{
    TwoClients f;
    ASSERT_TRUE(f.ready());
    MiniClient &a = f.a, &b = f.b;
    f.router.setClosedPorts({99});

    // Echo request to the router itself (client 0, port 0).
    RouterPacket echo;
    echo._packetType = Packet_Control;
    // Flag_Client is left out, so the address stops at the router and no client is looked up.
    echo._dst._flags = RouterAddr::Flag_Router;
    echo._dst._router = 3;
    // The whole body is one byte, the control type. The reply is also one byte, with only the type
    // changed.
    echo._body.putTail(static_cast<unsigned char>(RouterControl_EchoRequest));
    ASSERT_TRUE(a.path->pathSendPkt(echo));
    ASSERT_TRUE(wexo::test::waitFor([&] { return a.owner->count() == 1; }));
    RouterPacket reply = a.owner->take()[0];
    EXPECT_EQ(reply._packetType, Packet_Control);
    EXPECT_EQ(payloadOf(reply), std::string(1, RouterControl_EchoReply));

    struct Case {
        const char* name;
        int toRouter, toClient, toPort, code;
    };
    // Client 424242 was never registered, and router 12 cannot be reached because this router has
    // no links; both count as an unreachable host. In the third case the client exists and only
    // its port is closed, which gives the other code.
    const Case cases[] = {
        {"no such client", 3, 424242, 5, RouterControl_HostUnreachable},
        {"no such router", 12, 1, 5, RouterControl_HostUnreachable},
        {"closed port", 3, b.clientId, 99, RouterControl_PortUnreachable},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Source port 8 instead of the default 7, so the check on the notice's destination port
        // proves that the port came from this packet.
        ASSERT_TRUE(a.send(k.toRouter, k.toClient, k.toPort, "x", 8));
        ASSERT_TRUE(wexo::test::waitFor([&] { return a.owner->count() == 1; }));
        RouterPacket n = a.owner->take()[0];
        EXPECT_EQ(n._packetType, Packet_Control);
        // The client names the connection: local (its own address and port), remote.
        EXPECT_EQ(n._dst._client, a.clientId);
        EXPECT_EQ(n._dst._port, 8);
        // The notice does not carry the router's own address as its source but the address that
        // could not be reached, so the sender can match it to the connection it tried.
        EXPECT_EQ(n._src._router, k.toRouter);
        EXPECT_EQ(n._src._client, k.toClient);
        const std::string addr =
            std::to_string(k.toRouter) + "." + std::to_string(k.toClient) + ":" + std::to_string(k.toPort);
        // The model computes the expected body from the code and the address, for example
        // "3.424242:5", and the two are compared as hex text.
        EXPECT_EQ(hexOf(payloadOf(n)), model("unreach " + std::to_string(k.code) + " " + addr));
    }
    // b is a real, connected client, so this shows that the packet for its closed port 99 was
    // stopped at the router.
    EXPECT_EQ(b.owner->count(), 0u);
}

// Walks through the calls of the router proxy. The test first sets the answer on the router, then
// makes the call and reads it with the matching _end function.
TEST(TestRouter, ServiceTablesAndChannelCall)
{
    TestRouter router(options(4));
    ASSERT_TRUE(router.start());
    ClientApps app;
    MiniClient c(app, "udp", "127.0.0.1", portOf(router.endpoints()[0]));
    ASSERT_TRUE(c.register3(0, 9, authParams("app-secret")));

    // Load at version 1, then an error answer with a stored list of [0].
    router.setLoadAnswer({{{4, router.endpointText()}, {6, "udp -h 127.0.0.6 -p 9"}}, "group-a", ""});
    // A Reply takes the answer of one call and wait() blocks until it is there, so each call below
    // gets a new one.
    Handle<Reply> r = new Reply;
    c.router.clientLoad_begin(r.get(), 116.3, 39.9);
    ASSERT_TRUE(r->wait());
    IntStrMap routers;
    String group;
    EXPECT_TRUE(RouterClientAgent::clientLoad_end(r->rslt, r->reply, routers, group));
    EXPECT_EQ(routers.size(), 2u);
    EXPECT_EQ(group, "group-a");
    router.setLoadAnswer({{}, "", "domain-blocked-error"});
    c.router.__agent()->setVerList("clientLoad.RouterClient.Common", {0});
    r = new Reply;
    c.router.clientLoad_begin(r.get(), 1, 2);
    ASSERT_TRUE(r->wait());
    // The failed call treats its two outputs differently: group keeps the value it had, while
    // routers is emptied. Without a value set beforehand the first part could not be seen.
    group = "kept";
    EXPECT_FALSE(RouterClientAgent::clientLoad_end(r->rslt, r->reply, routers, group));
    EXPECT_EQ(ObjectAgent::getLastReason(false), "domain-blocked-error");
    EXPECT_EQ(group, "kept");
    EXPECT_TRUE(routers.empty());

    router.setResolve("arc@room", {"4.100001"});
    StrVec hosts;
    EXPECT_TRUE(c.router.clientResolveHosts("arc@room", hosts));
    EXPECT_EQ(hosts, StrVec{"4.100001"});
    // A name for which the router was given no hosts makes the call itself fail.
    EXPECT_FALSE(c.router.clientResolveHosts("arc@none", hosts));

    router.setPortStates({{10, "open"}, {20, "bound"}, {30, "open"}});
    r = new Reply;
    // Both ends of the range 15 to 30 count: port 10 lies below it, 20 is inside, and 30 sits on
    // the upper end and is still returned.
    c.router.clientPortStates_begin(r.get(), 4, 15, 30);
    ASSERT_TRUE(r->wait());
    IntStrMap states;
    EXPECT_TRUE(RouterClientAgent::clientPortStates_end(r->rslt, r->reply, states));
    EXPECT_EQ(states, (IntStrMap{{20, "bound"}, {30, "open"}}));

    PathQuality q;
    q._pathName = "r4";
    q._delay = 33;
    q._sendLoss = 2;
    q._recvLoss = 1;
    router.setPathQualitys("via-4", {q});
    r = new Reply;
    c.router.clientPathQualitys_begin(r.get(), 4, 5, 0);
    ASSERT_TRUE(r->wait());
    PathQualityVec qs;
    String name;
    EXPECT_TRUE(RouterClientAgent::clientPathQualitys_end(r->rslt, r->reply, name, qs));
    ASSERT_EQ(qs.size(), 1u);
    EXPECT_EQ(name, "via-4");
    EXPECT_EQ(qs[0]._delay, 33);
    EXPECT_EQ(qs[0]._recvLoss, 1);

    // Sent without a callback, so nothing tells the caller when it has arrived. The test has to
    // poll the router's reports for it further down.
    c.router.clientReport_begin(Handle<AgentAsync>(), c.clientId, 9, 1.5, 2.5, ClientQuality{4, 1000});
    r = new Reply;
    c.router.clientUploadLog_begin(r.get(), "a log line");
    ASSERT_TRUE(r->wait());
    EXPECT_TRUE(RouterClientAgent::clientUploadLog_end(r->rslt, r->reply));
    EXPECT_EQ(router.uploadedLogs(), std::vector<std::string>{"a log line"});
    ASSERT_TRUE(wexo::test::waitFor([&] { return router.reports().size() == 1; }));
    EXPECT_EQ(router.reports()[0].samples, 4);
    EXPECT_EQ(router.reports()[0].costTotal, 1000);
    // Of the two coordinates passed, 1.5 and 2.5, the second is the latitude.
    EXPECT_EQ(router.reports()[0].latitude, 2.5);

    r = new Reply;
    // The arguments are did 1, level 0, the source 4.<c>:7 and the destination 4.100002:8. The
    // last two are left at 0, and the answer still names an idle value of its own.
    c.router.clientChannelBind_begin(r.get(), 1, 0, 4, c.clientId, 7, 4, 100002, 8, 0, 0);
    ASSERT_TRUE(r->wait());
    int channel = 0, idle = 0;
    EXPECT_TRUE(RouterClientAgent::clientChannelBind_end(r->rslt, r->reply, channel, idle));
    EXPECT_GT(channel, 0);
    EXPECT_EQ(idle, 30000);

    // Registrations refused on demand.
    router.setRegistrationError(4009);
    EXPECT_FALSE(c.register3(c.clientId, 9, authParams("app-secret")));
    EXPECT_EQ(ObjectAgent::getLastReason(false), "router-error:refused");
    router.setRegistrationError(0);

    // The router binds a channel on the client through its "Channel" object.
    const int args[10] = {2, 1, 4, 100009, 7, 4, c.clientId, 8, 0x77, 15000};
    EXPECT_TRUE(router.callChannelBind(c.clientId, args));
    // The channel object stores the arguments under its mutex, so they are read under it too. The
    // guard is the last local and is released before c is destroyed.
    std::lock_guard<std::mutex> g(c.channel->mu);
    EXPECT_EQ(c.channel->args, std::vector<int>(args, args + 10));
}

// Control messages from the router and channel-form packets: a cost report read with the
// client's codecs, a bound channel carried to its tuple's far end, an unknown number answered
// with a channel-unreachable notice (digest against hashlib).
TEST(TestRouter, CostReportsAndChannels)
{
    TwoClients f;
    ASSERT_TRUE(f.ready());
    TestRouter& router = f.router;
    MiniClient &a = f.a, &b = f.b;

    LevelOverflow overflow;
    overflow._level2 = 200;
    // The key is a pair of addresses, router and client of one end and then of the other, so here
    // it stands for a to b through router 3.
    const ClientClientCostKey key{3, a.clientId, 3, b.clientId};
    // The same key is sent twice with different costs. The check further down expects one entry
    // that starts with 5, so the reader must keep the first and ignore the second.
    ASSERT_TRUE(router.sendCostReport(a.clientId, overflow, {{3, LevelCost{10, 20, 30, 40}}, {9, LevelCost{1, 2, 3, 4}}},
                                      {{key, LevelCost{5, 6, 7, 8}}, {key, LevelCost{9, 9, 9, 9}}}));
    ASSERT_TRUE(wexo::test::waitFor([&] { return a.owner->count() == 1; }));
    std::string body = payloadOf(a.owner->take()[0]);
    // One byte for the control type and at least one more, so the stream made from the rest below
    // is not empty.
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body[0], RouterControl_CostReport);
    Handle<IputStream> in = IputStream::create(Stream(body.data() + 1, static_cast<int>(body.size()) - 1));
    LevelOverflow gotOverflow;
    LevelCostMap routerCosts;
    ClientClientCostMap clientCosts;
    // The three parts follow each other without names, so they must be read in the order in which
    // they were written. That no bytes remain shows that the readers and the router agree on the
    // layout.
    __read_LevelOverflow(in, gotOverflow);
    __read_LevelCostMap(in, routerCosts);
    __read_ClientClientCostMap(in, clientCosts);
    EXPECT_EQ(in->remain(), 0);
    EXPECT_EQ(gotOverflow[2], 200);
    // The index counts from 0, so [3] is the fourth of the costs 10, 20, 30 and 40.
    EXPECT_EQ(routerCosts.at(3)[3], 40);
    EXPECT_EQ(routerCosts.at(9)[0], 1);
    ASSERT_EQ(clientCosts.size(), 1u);
    EXPECT_EQ(clientCosts.at(key)[0], 5);

    Handle<Reply> r = new Reply;
    a.router.clientChannelBind_begin(r.get(), 6, 2, 3, a.clientId, 70, 3, b.clientId, 80, 0, 0);
    ASSERT_TRUE(r->wait());
    int channel = 0, idle = 0;
    ASSERT_TRUE(RouterClientAgent::clientChannelBind_end(r->rslt, r->reply, channel, idle));
    RouterPacket p;
    p._packetType = Packet_Normal;
    // In the channel form the packet names no addresses, did or level. The router takes all of
    // them from the tuple bound to the number.
    p._channel = channel;
    p._body.putTail("by channel", 10);
    ASSERT_TRUE(a.path->pathSendPkt(p));
    ASSERT_TRUE(wexo::test::waitFor([&] { return b.owner->count() == 1; }));
    RouterPacket got = b.owner->take()[0];
    EXPECT_EQ(payloadOf(got), "by channel");
    // The channel was bound between a and the router only. Towards b nothing is bound yet, so the
    // packet is delivered in the full form, with the addresses written out.
    EXPECT_EQ(got._channel, 0);
    EXPECT_EQ((std::vector<int>{got._did, got._level, got._src._client, got._src._port, got._dst._client,
                                got._dst._port}),
              (std::vector<int>{6, 2, a.clientId, 70, b.clientId, 80}));

    // A channel the router bound on b: a's packets of its tuple reach b in the channel form,
    // others keep the full form.
    const int bind[10] = {6, 2, 3, a.clientId, 70, 3, b.clientId, 80, 0x51, 15000};
    ASSERT_TRUE(router.callChannelBind(b.clientId, bind));
    // The two packets differ only in the destination port. 80 matches the tuple and arrives as
    // channel 0x51; 81 does not, and arrives with channel 0.
    for (int toPort : {80, 81}) {
        RouterPacket full;
        full._packetType = Packet_Normal;
        full._did = 6;
        full._level = 2;
        // Only the port is given for the source. Router and client are filled in on the way, and
        // the tuple can match only after that.
        full._src._port = 70;
        full._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        full._dst._router = 3;
        full._dst._client = b.clientId;
        full._dst._port = toPort;
        full._body.putTail("to b", 4);
        ASSERT_TRUE(a.path->pathSendPkt(full));
        ASSERT_TRUE(wexo::test::waitFor([&] { return b.owner->count() == 1; }));
        got = b.owner->take()[0];
        EXPECT_EQ(payloadOf(got), "to b");
        EXPECT_EQ(got._channel, toPort == 80 ? 0x51 : 0) << toPort;
    }

    // A number that was never bound. The notice goes back to a, and its digest is made from the
    // number alone, since the packet has no address to report.
    p._channel = channel + 1000;
    ASSERT_TRUE(a.path->pathSendPkt(p));
    ASSERT_TRUE(wexo::test::waitFor([&] { return a.owner->count() == 1; }));
    EXPECT_EQ(hexOf(payloadOf(a.owner->take()[0])), model("chanunreach " + std::to_string(channel + 1000)));

    // Stalled: nothing crosses; then traffic again.
    router.setStalled(true);
    ASSERT_TRUE(a.send(3, b.clientId, 1, "held"));
    // A packet that meets a stalled router is dropped and not kept for later. The test waits for
    // the drop before it ends the stall, because otherwise "held" might arrive late and still be
    // forwarded.
    ASSERT_TRUE(wexo::test::waitFor([&] { return router.dropped() == 1; }));
    router.setStalled(false);
    ASSERT_TRUE(a.send(3, b.clientId, 1, "after"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return b.owner->count() >= 1; }));
    EXPECT_EQ(payloadOf(b.owner->take()[0]), "after");
}

// Delays run on the tick source: with a fake clock nothing moves until the test moves it.
TEST(TestRouter, DelaysFollowAFakeClock)
{
    // The clients connect and register on the real ticks; the fake clock takes over only after
    // that.
    TwoClients f;
    ASSERT_TRUE(f.ready());
    Handle<Reply> load = new Reply;
    pathtest::FakeTicks ticks(getMonoTicks()); // from now on, so the links see no jump
    wexo::test::FakeClock& clock = ticks.clock;
    // The answer is filled in on another thread, so done is read under the Reply's mutex.
    auto answered = [&] {
        std::lock_guard<std::mutex> g(load->mu);
        return load->done;
    };
    // Two separate delays of 300: one for packets on their way to clients, and one, the last field
    // of the load answer, for the service call.
    f.router.setDelay(TestRouter::ToClients, 300);
    f.router.setLoadAnswer({{{3, f.router.endpointText()}}, "g", "", 300});
    ASSERT_TRUE(f.a.send(3, f.b.clientId, 1, "late"));
    f.a.router.clientLoad_begin(load.get(), 0, 0);
    // Both reach the router at their own pace; the clock moves once they are held there, else
    // a late one would be held from a later tick and never come due.
    ASSERT_TRUE(wexo::test::waitFor([&] { return f.router.held() == 2; }));
    EXPECT_EQ(f.b.owner->count(), 0u);
    EXPECT_FALSE(answered());
    clock.advanceMs(299);
    // This wait is expected to run out, so it gets a short limit; the full one would be spent on
    // each run.
    EXPECT_FALSE(wexo::test::waitFor([&] { return f.b.owner->count() > 0; }, 100));
    // 299 + 1 makes exactly 300, so both delays must end on the tick itself and not one later.
    clock.advanceMs(1);
    EXPECT_TRUE(wexo::test::waitFor([&] { return f.b.owner->count() == 1; }));
    EXPECT_TRUE(load->wait());
    IntStrMap routers;
    String group;
    EXPECT_TRUE(RouterClientAgent::clientLoad_end(load->rslt, load->reply, routers, group));
    EXPECT_EQ(group, "g");
}

// Drops act on packets coming in and copies on packets going out, so the two settings do not use
// up each other's counts.
TEST(TestRouter, DropsAndDuplicatesOnDemand)
{
    TwoClients f;
    ASSERT_TRUE(f.ready());
    TestRouter& router = f.router;
    MiniClient &a = f.a, &b = f.b;
    router.dropNext(TestRouter::FromClients, 2);
    router.duplicateNext(TestRouter::ToClients, 1);
    // The first two texts are dropped on entry. "twice" is then the first packet to go out and is
    // doubled, and "once" goes out a single time, which makes three deliveries.
    for (const char* p : {"lost 1", "lost 2", "twice", "once"}) ASSERT_TRUE(a.send(3, b.clientId, 1, p));
    // Each copy travels under a sequence number of its own, so the overlay sees it twice.
    ASSERT_TRUE(wexo::test::waitFor([&] { return b.owner->count() >= 3; }));
    auto got = b.owner->take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(payloadOf(got[0]), "twice");
    EXPECT_EQ(payloadOf(got[1]), "twice");
    EXPECT_EQ(payloadOf(got[2]), "once");
    // The router counts packets it forwarded, not copies: "twice" is one entry although b received
    // it two times.
    EXPECT_EQ(router.forwarded().size(), 2u);
}

// The same router as a child process: registration over its endpoint, then a clean exit when
// its input closes.
TEST(TestRouter, AsAChildProcess)
{
    wexo::test::TestRouterProcess child;
    const std::string tool = wexo::test::binaryDir() + "/tools/wexo-test-router";
    // The settings are passed as text, one key=value on each line. They cover what the other tests
    // set through calls: a resolve answer, overflow, source tags and one cut registration answer.
    ASSERT_TRUE(child.start(tool, "routerId=21\nlisten=udp\naccessKey=app-key\naccessSecret=app-secret\n"
                                  "resolve=arc@peer 21.100001\noverflow=7,0,0,0\nsourceTags=11,12\n"
                                  "badRegistrations=cut 1\ndeadline=60\n"));
    EXPECT_EQ(child.routerId(), 21);
    ASSERT_EQ(child.endpoints().size(), 1u);
    ClientApps app;
    MiniClient c(app, "udp", "127.0.0.1", portOf(child.endpoints()[0]));
    // Refused for its secret, and this does not use up the one cut answer, which spoils the next
    // registration instead. The third attempt is the first that can succeed.
    EXPECT_FALSE(c.register3(0, 1, authParams("wrong")));
    EXPECT_FALSE(c.register3(0, 1, authParams("app-secret"))); // the cut answer
    ASSERT_TRUE(c.register3(0, 1, authParams("app-secret")));
    EXPECT_EQ(c.routerId, 21);
    StrVec hosts;
    EXPECT_TRUE(c.router.clientResolveHosts("arc@peer", hosts));
    // This answer comes from the "resolve" line of the settings, so it does not depend on which
    // clients are registered.
    EXPECT_EQ(hosts, StrVec{"21.100001"});
    MiniClient d(app, "udp", "127.0.0.1", portOf(child.endpoints()[0]));
    ASSERT_TRUE(d.register3(0, 2, authParams("app-secret")));
    ASSERT_TRUE(c.send(21, d.clientId, 5, "stamped"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return d.owner->count() == 1; }));
    const RouterPacket got = d.owner->take()[0];
    // The values come from the child's settings: 7 is the first number of "overflow", and 11 and
    // 12 are the two source tags.
    EXPECT_EQ((std::vector<int>{got._src._overflow, got._src._routerTag, got._src._clientTag}),
              (std::vector<int>{7, 11, 12}));
    // stop() returns the child's exit code, so a child that ended with an error would fail here.
    EXPECT_EQ(child.stop(), 0);
}

} // namespace

}  // namespace test_router_test
