// wexo:sanitize
// The connection manager's tables and settings, a connection's attachments, getters, listener,
// release and out-of-band data, and the server call's answers (error layout, one answer only,
// forwarded results).
#include <gtest/gtest.h>

#include "tests/Common/CommonI/call_test_util.h"
#include "tests/Common/CommonI/rpc_test_app.h"

namespace {

using namespace rpctest;

TEST(RpcConnection, ManagerKeysProtocolsAndSettings)
{
    RpcApp server("server"), client("client", {{String("global.ConnectionManager.ConnectionTimeout"), String("3")}});
    Handle<RpcServer> rs = new RpcServer(server, "tcp", 0);
    int port = serve(server, rs, "tcpp");
    ASSERT_NE(port, 0);
    String ep = "tcp -h 127.0.0.1 -p " + String(port);
    Handle<ConnectionI> a = client.conns->getConnection(ep, false), b = client.conns->getConnection(ep, false);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    for (const Handle<ConnectionI>& c : {a, b}) {
        EXPECT_EQ(c->_key.size(), ep.size() + 17);
        EXPECT_TRUE(c->_key.subequ(0, ep + ":"));
    }
    EXPECT_NE(a->_key, b->_key);
    EXPECT_EQ(client.conns->outCount(), 2u);

    // A key already in use is replaced by a bare random one when the connection registers.
    Handle<ConnectionI> dup = new StreamConnectionI(client.conns, "tcp", false, -1, a->_key);
    Handle<FakeSender> fs = new FakeSender("tcpp", "127.0.0.1", 1, "127.0.0.1", 2);
    ASSERT_TRUE(dup->connect(fs.get()));
    EXPECT_EQ(dup->_key.size(), 16);
    EXPECT_EQ(client.conns->outCount(), 3u);

    nettest::LogCapture log;
    EXPECT_FALSE(client.conns->getConnection("ws -h 127.0.0.1 -p 80", true));
    EXPECT_FALSE(log.contains("ConnectionManagerI::getConnection"));
    EXPECT_FALSE(client.conns->getConnection("tcp -h 127.0.0.1 -p notaport", true));
    EXPECT_FALSE(client.conns->getConnection("", true));
    EXPECT_TRUE(log.containsAt(1, "content:ConnectionManagerI::getConnection invalid endpoint:"));

    EXPECT_EQ(client.conns->_connectionTimeout.load(), 6000);
    client.app->setConfig("global.ConnectionManager.ConnectionTimeout", "100000");
    client.conns->updateConfigs();
    EXPECT_EQ(client.conns->_connectionTimeout.load(), 86400000);
    String stat;
    ASSERT_TRUE(client.app->getStatistics("ConnectionManager.OutConnections", stat));
    EXPECT_EQ(stat, "3");

    Handle<ConnectionI> in0 = client.conns->createConnection("tcp", false, false, 0);
    Handle<ConnectionI> inOff = client.conns->createConnection("tcp", false, false, -1);
    EXPECT_EQ(in0->_zipThreshold, 128);
    EXPECT_EQ(inOff->_zipThreshold, -1);
    EXPECT_TRUE(client.conns->createConnection("udp", true, false, -1).dynamicCast<DatagramConnectionI>());
    client.conns->deactivate();
    EXPECT_EQ(client.conns->outCount(), 0u);
    EXPECT_TRUE(a->_closed && b->_closed && dup->_closed);
    EXPECT_FALSE(client.conns->createConnection("tcp", false, false, -1));
    EXPECT_TRUE(log.containsAt(0, "content:ConnectionManagerI::createConnection invalid state"));
}

TEST(RpcConnection, ReleasedConnectionIsClosedOnceIdleForSixSeconds)
{
    FakeTicks ticks(7000000);
    wexo::test::FakeClock& clock = ticks.clock;
    {
        RpcApp app("client", {}, false);
        Handle<ConnectionI> c = app.conns->createConnection("tcp", false, false, -1);
        Handle<FakeSender> fs = new FakeSender("tcpp", "127.0.0.1", 1, "127.0.0.1", 2);
        ASSERT_TRUE(c->connect(fs.get()));
        c->release("done");
        c->release("again");
        EXPECT_EQ(app.conns->releaseCount(), 1u);
        EXPECT_EQ(app.conns->inCount(), 0u);
        // One DataRelease, sent by the release event (pings may go out beside it).
        auto releases = [&] {
            int n = 0;
            for (const Stream& m : fs->sentCopy())
                n += wexo::test::toHex(calltest::bytesOf(m)) == "ffff04";
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return releases() == 1; }));
        // Idle counts from the last send; the first tick may still send its ping.
        app.tick();
        ASSERT_TRUE(waitFor([&] { return c->_schdPending.load() == 0; }));
        int64_t last = clock.nowMs();
        clock.setMs(last + 5999);
        app.tick();
        ASSERT_TRUE(waitFor([&] { return c->_schdPending.load() == 0; }));
        EXPECT_FALSE(fs->closed.load());
        clock.setMs(last + 6000);
        app.tick();
        ASSERT_TRUE(waitFor([&] { return fs->closed.load(); }));
        EXPECT_EQ(app.conns->releaseCount(), 0u);
        EXPECT_EQ(releases(), 1);
    }
}

// The manager's tick reads the clock once; a driver thread may stamp a connection's last receive
// after that. Such a connection is fresh: neither the idle rule nor the released rule closes it.
TEST(RpcConnection, ConnectionStampedAfterTheTickReadTheClockStaysOpen)
{
    FakeTicks ticks(7000000);
    RpcApp app("server", {}, false);
    Handle<ConnectionI> live = app.conns->createConnection("tcp", false, false, -1);
    Handle<ConnectionI> released = app.conns->createConnection("tcp", false, false, -1);
    Handle<FakeSender> liveSender = new FakeSender("tcpp", "127.0.0.1", 1, "127.0.0.1", 2);
    Handle<FakeSender> releasedSender = new FakeSender("tcpp", "127.0.0.1", 3, "127.0.0.1", 4);
    ASSERT_TRUE(live->connect(liveSender.get()));
    ASSERT_TRUE(released->connect(releasedSender.get()));
    released->release("done");
    for (int i = 0; i < 3; ++i) {
        unsigned now = getCurTicks();
        live->_lastRecvTicks = now + 1;
        released->_lastRecvTicks = now + 1;
        app.tick();
        ASSERT_TRUE(waitFor([&] { return live->_schdPending.load() == 0 && released->_schdPending.load() == 0; }));
        EXPECT_FALSE(live->_closed.load()) << i;
        EXPECT_FALSE(released->_closed.load()) << i;
        ticks.clock.advanceMs(1000);
    }
    // Quiet for real: both rules still apply.
    ticks.clock.advanceMs(60000);
    app.tick();
    EXPECT_TRUE(waitFor([&] { return live->_closed.load() && released->_closed.load(); }));
}

class Listener : public ConnectionListener {
public:
    void onConnReady(const Handle<Connection>&) override { add(0); }
    void onConnClose(const Handle<Connection>&) override { add(1); }
    void onConnReset(const Handle<Connection>&) override { add(2); }
    void add(int kind)
    {
        std::lock_guard<std::mutex> g(mu);
        events.push_back(kind);
    }
    std::vector<int> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return events;
    }
    std::mutex mu;
    std::vector<int> events;
};

TEST(RpcConnection, AttachmentsGettersAndListener)
{
    RpcApp app("client");
    Handle<ConnectionI> c = app.conns->createConnection("tcp", false, true, -1);
    Handle<FakeSender> fs = new FakeSender("tcpp", "10.0.0.1", 5000, "10.0.0.2", 7000);
    ASSERT_TRUE(c->connect(fs.get()));
    EXPECT_EQ(c->getConnectInfo(), "tcpp:10.0.0.1/5000:s1->10.0.0.2/7000");
    EXPECT_FALSE(c->setSecurity(static_cast<SecurityType>(0), true));
    EXPECT_EQ(c->getRemoteIpaddr(true), "10.0.0.2:7000");
    EXPECT_EQ(c->getRemoteIpaddr(false), "10.0.0.2");
    fs->params["remoteIpaddr"] = "10.0.0.9";
    EXPECT_EQ(c->getRemoteHost(true), "10.0.0.2#10.0.0.9");
    EXPECT_EQ(c->getRemoteHost(false), "10.0.0.2");
    fs->remote = "2001:db8::1";
    fs->rport = 443;
    EXPECT_EQ(c->getRemoteIpaddr(true), "[2001:db8::1]:443");
    fs->remote = "";
    EXPECT_EQ(c->getRemoteIpaddr(true), "");

    // Nothing is cached while the local address is unknown.
    Handle<ConnectionI> d = app.conns->createConnection("tcp", false, false, -1);
    Handle<FakeSender> zero = new FakeSender("tcpp", "0", 0, "10.0.0.2", 7000);
    ASSERT_TRUE(d->connect(zero.get()));
    EXPECT_EQ(d->getConnectInfo(), "tcpp:0/0->10.0.0.2/7000");
    zero->local = "10.0.0.3";
    zero->lport = 9;
    EXPECT_EQ(d->getConnectInfo(), "tcpp:10.0.0.3/9->10.0.0.2/7000");

    Handle<EchoServer> first = new EchoServer, second = new EchoServer;
    EXPECT_TRUE(c->addServer("Echo", first.get()));
    EXPECT_FALSE(c->addServer("Echo", second.get()));
    EXPECT_EQ(c->__getServer("Echo"), first);

    c->setIdleTimeout(0);
    EXPECT_EQ(c->_idleTimeout, 6000);
    c->setIdleTimeout(30);
    EXPECT_EQ(c->_idleTimeout, 30000);

    EXPECT_FALSE(c->createAgent("Echo:tcp -h 127.0.0.1 -p 9", true));
    EXPECT_TRUE(c->createAgent("Echo", true));
    EXPECT_EQ(c->createAgent("Echo", true), c->createAgent("Echo", true));

    EXPECT_FALSE(c->sendData(Stream()));

    // A listener set on a connected connection hears "ready" at once; one set on a released
    // connection hears "close".
    {
        RecLock l(c.get());
        c->__connected(true, String());
    }
    Handle<Listener> l1 = new Listener;
    c->setConnectionListener(l1.get());
    ASSERT_TRUE(waitFor([&] { return l1->all().size() == 1; }));
    EXPECT_EQ(l1->all()[0], 0);
    c->release("bye");
    EXPECT_FALSE(c->addServer("Other", second.get()));
    Handle<Listener> l2 = new Listener;
    c->setConnectionListener(l2.get());
    ASSERT_TRUE(waitFor([&] { return l2->all().size() == 1; }));
    EXPECT_EQ(l2->all()[0], 1);
}

TEST(RpcConnection, PairChildTakesTheCallsOnlyAfterASecondUp)
{
    FakeTicks ticks(9000000);
    wexo::test::FakeClock& clock = ticks.clock;
    {
        RpcApp app("client", {}, false);
        auto make = [&] {
            Handle<ConnectionI> c = app.conns->createConnection("tcp", false, false, -1);
            Handle<FakeSender> s = new FakeSender("tcpp", "127.0.0.1", 1, "127.0.0.1", 2);
            EXPECT_TRUE(c->connect(s.get()));
            return c;
        };
        Handle<ConnectionI> parent = make(), child = make();
        ASSERT_TRUE(parent->setPairChild(child));
        auto connected = [](const Handle<ConnectionI>& c, bool ok) {
            RecLock l(c.get());
            c->__connected(ok, String());
        };
        connected(child, true);
        EXPECT_TRUE(parent->isConnected());
        clock.advanceMs(999);
        EXPECT_FALSE(parent->switchToChild());
        clock.advanceMs(1);
        EXPECT_TRUE(parent->switchToChild());
        EXPECT_EQ(parent->getActiveSender(), child->getSender());
        // The parent's own transport fails while the child is up: it stays open.
        connected(parent, false);
        EXPECT_FALSE(parent->_closed);
        EXPECT_TRUE(parent->switchToChild());
        // The child goes down: now the parent closes.
        child->close("down");
        EXPECT_TRUE(parent->_closed);

        // A released parent refuses a child and leaves it without a parent.
        Handle<ConnectionI> released = make(), orphan = make();
        released->release("gone");
        EXPECT_FALSE(released->setPairChild(orphan));
        EXPECT_FALSE(orphan->_pairParent);
    }
}

TEST(RpcConnection, OutOfBandDataBesideCalls)
{
    // Our connection against a plain framed peer: the escape of a leading 0xFF 0xFF on the wire.
    RpcApp peerApp("peer"), client("client");
    Handle<nettest::Recorder> peer = new nettest::Recorder;
    int port = wexo::test::freeLoopbackPort();
    peerApp.listener = peerApp.driver->listen("tcpp", "127.0.0.1", port, peer.get(), false);
    ASSERT_TRUE(peerApp.listener);
    Handle<ConnectionI> conn = client.conns->getConnection("tcp -h 127.0.0.1 -p " + String(port), true);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->sendData(calltest::streamOf(std::string("\xFF\xFF\x07", 3))));
    ASSERT_TRUE(conn->sendData(calltest::streamOf("plain")));
    // The connection's own pings (0xFF 0xFF 0x02) may come in between.
    std::vector<std::string> packets;
    ASSERT_TRUE(waitFor([&] {
        auto kids = peer->takeChildren();
        if (kids.empty())
            return false;
        for (auto& p : kids[0]->takePackets())
            if (p != std::string("\xFF\xFF\x02", 3))
                packets.push_back(p);
        return packets.size() >= 2;
    }));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(wexo::test::toHex(packets[0]), "ffffff07");
    EXPECT_EQ(packets[1], "plain");

    // Between two of our connections: data arrive in order, beside calls, at the data receiver.
    RpcApp server("server");
    Handle<RpcServer> rs = new RpcServer(server, "tcp", 0);
    int sport = serve(server, rs, "tcpp");
    ASSERT_NE(sport, 0);
    Handle<ConnectionI> c2 = client.conns->getConnection("tcp -h 127.0.0.1 -p " + String(sport), true);
    ASSERT_TRUE(c2);
    Handle<IputStream> in;
    ASSERT_EQ(c2->createAgent("Echo", true)->ex_sync("echo.Echo.Test", echoArgs(pattern(3, 1)), in,
                                                       Handle<CallParams>(), Handle<LogContext>()),
              0);
    Handle<ConnectionI> sc = rs->all().at(0);
    Handle<OobReceiver> r = new OobReceiver;
    sc->setDataReceiver(r.get(), false);
    for (const char* d : {"one", "\xFF\xFF two", "three"})
        ASSERT_TRUE(c2->sendData(calltest::streamOf(d)));
    ASSERT_TRUE(waitFor([&] { return r->all().size() == 3; }));
    EXPECT_EQ(r->all(), (std::vector<std::string>{"one", "\xFF\xFF two", "three"}));

    // The peer's release reaches the server connection without an answer.
    c2->release("done");
    ASSERT_TRUE(waitFor([&] { return sc->isReleased(); }));
}

// ------------------------------------------------------------------ server calls

class Collect : public ResultReceiver {
public:
    void onResult(const Handle<ServerCall>&, int r, const Stream& reply) override
    {
        rslt = r;
        data = reply;
        count++;
    }
    int rslt = -1;
    Stream data;
    int count = 0;
};

Handle<ServerCallI> localCall(RpcApp& app, const Handle<Collect>& receiver, StrStrMap params = {{"id", "Echo"},
                                                                                                  {"__magic", "m"}})
{
    return new ServerCallI(app.events, "op.Echo.Test", Stream(), params, receiver.get());
}

TEST(RpcServerCall, ErrorAnswerLayoutAndOneAnswerOnly)
{
    RpcApp app("server");
    nettest::LogCapture log;
    Handle<Collect> rec = new Collect;
    Handle<ServerCallI> call = localCall(app, rec);
    StrStrMapInitializer ctx;
    ctx.init("user", "u1");
    call->throwException(CommonException, ServerError::CmdNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), ctx));
    ASSERT_EQ(rec->count, 1);
    EXPECT_EQ(rec->rslt, 0x60000);
    Handle<IputStream> in = IputStream::create(rec->data);
    String location, reason, key;
    Stream value;
    int count = 0;
    in->read(location);
    in->read(reason);
    in->read(count);
    EXPECT_NE(location.find("rpc_connection_test.cpp:", 0), -1);
    EXPECT_EQ(reason, "server-error:cmd not found");
    ASSERT_EQ(count, 2);
    in->read(key);
    in->read(value);
    EXPECT_EQ(key, "__errors");
    Handle<ErrorStack> stack = ErrorStack::create(IputStream::create(value));
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->errorCode(), "421B01");
    in->read(key);
    in->read(value);
    EXPECT_EQ(key, "__error_context");
    StrStrMap context;
    readStrStrMap(IputStream::create(value), context);
    EXPECT_EQ(context["user"], "u1");
    EXPECT_EQ(context["rpc_kind"], "ServerCall");
    EXPECT_EQ(in->remain(), 0);

    // A second answer is refused.
    call->cmdResult(0, OputStream::create(StreamData));
    EXPECT_EQ(rec->count, 1);
    EXPECT_TRUE(log.containsAt(1, "cmdResult too many result"));

    // A plain reply ends with the empty reason and no parameter block.
    Handle<Collect> plain = new Collect;
    localCall(app, plain)->cmdResult(0, OputStream::create(StreamData));
    EXPECT_EQ(wexo::test::toHex(calltest::bytesOf(plain->data)), "0000000000");
}

TEST(RpcServerCall, ReasonsMagicAndForwardedResults)
{
    RpcApp app("server");
    nettest::LogCapture log;
    Handle<Collect> rec = new Collect;
    Handle<ServerCallI> call = localCall(app, rec, {{"id", "Echo"}});
    EXPECT_TRUE(log.containsAt(3, "content:ServerCallI::ServerCallI no magic, cmd:op.Echo.Test"));
    String magic;
    EXPECT_FALSE(call->getParams()->getParam("__magic", magic));
    const std::pair<const char*, const char*> reasons[] = {
        {"agent-error:connection closed", "server-error:agent-error:connection closed"},
        {"proxy-error:timeout", "server-error:proxy-error:timeout"},
        {"bad input", "bad input"},
    };
    for (auto& [given, stored] : reasons) {
        call->setReason(given);
        EXPECT_EQ(call->_reason, stored);
    }
    // A forwarded call's network error becomes a common error with the same low half and payload.
    Handle<Collect> fwd = new Collect;
    Handle<ServerCallI> forwarded = localCall(app, fwd);
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(String("loc"));
    Stream payload = out->save();
    static_cast<AgentAsync*>(forwarded.get())->cmdResult(0x20003, IputStream::create(payload), Handle<Shared>());
    EXPECT_EQ(fwd->rslt, 0x60003);
    EXPECT_TRUE(fwd->data == payload);
}

TEST(RpcServerCall, ServerSideErrorsReachTheCaller)
{
    EchoPair pair(true);
    ASSERT_TRUE(pair.conn);
    Handle<RpcServer> rs = pair.rs;
    Handle<ConnectionI> conn = pair.conn;
    struct Case {
        const char* object;
        const char* cmd;
        int rslt;
        const char* reason;
    };
    const Case cases[] = {
        {"Echo", "nope.Echo.Test", 0x60000, "server-error:cmd not found"},
        {"Nobody", "echo.Echo.Test", 0x60000, "server-error:object not found"},
        {"Echo", "bad.Echo.Test", 0x60000, "server-error:cmd not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        Handle<IputStream> in;
        CallError error;
        int rslt = conn->createAgent(c.object, true)->ex_sync(c.cmd, echoArgs(Stream()), in, Handle<CallParams>(),
                                                              error, Handle<LogContext>());
        EXPECT_EQ(rslt, -1);
        EXPECT_EQ(error._reason, c.reason);
    }
    // Arguments that do not open (no version list) are an execute error (422); the blocking form
    // without an error record throws it.
    Handle<IputStream> in;
    Handle<OputStream> empty = OputStream::create(StreamData);
    try {
        conn->createAgent("Echo", true)->ex_sync("echo.Echo.Test", empty, in, Handle<CallParams>(), Handle<LogContext>());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The execute error carries the exception's reason.
        EXPECT_EQ(e.reason(), "read stream failed");
    }
    EXPECT_TRUE(conn->isConnected());
}

// A call that fails because its connection went says why, after the connection's description and
// a colon: whether it was in flight at the close, waited in the connection's queue behind the close,
// or was made afterwards; a released connection says so.
TEST(RpcConnection, ConnectionClosedErrorsSayWhy)
{
    EchoPair pair(false);
    ASSERT_TRUE(pair.conn);
    Handle<ConnectionI> conn = pair.conn;
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    auto call = [&](const char* cmd) {
        Handle<AsyncResult> r = new AsyncResult;
        agent->ex_async(r.get(), cmd, echoArgs(pattern(8, 1)), Handle<CallParams>(), Handle<Shared>(),
                        Handle<LogContext>());
        return r;
    };
    auto connectionText = [](const Handle<AsyncResult>& r) {
        CallError error;
        EXPECT_TRUE(ObjectAgent::processException(r->rslt.load(), r->reply, error));
        EXPECT_EQ(r->rslt.load() >> 16, 2); // NetworkException
        EXPECT_TRUE(error._reason == "agent-error:connection closed") << error._reason.c_str();
        return std::string(error._context["connection"].c_str());
    };
    const std::string info = conn->getConnectInfo().c_str();
    Handle<AsyncResult> inFlight = call("hold.Echo.Test");
    ASSERT_TRUE(waitFor([&] { return pair.rs->echo->heldCount() == 1; }));
    Handle<AsyncResult> queued;
    {
        // The connection's events wait for its lock: this call is queued when the close comes.
        RecLock l(conn.get());
        queued = call("echo.Echo.Test");
        conn->close("");
    }
    Handle<AsyncResult> later = call("echo.Echo.Test");
    for (const Handle<AsyncResult>& r : {inFlight, queued, later}) {
        ASSERT_TRUE(waitFor([&] { return r->count.load() == 1; }));
        EXPECT_EQ(connectionText(r), info + ":/close:1");
    }

    // Released without a close.
    EchoPair other(false);
    ASSERT_TRUE(other.conn);
    Handle<ObjectAgent> agent2 = other.conn->createAgent("Echo", true);
    other.conn->release("test");
    Handle<AsyncResult> afterRelease = new AsyncResult;
    agent2->ex_async(afterRelease.get(), "echo.Echo.Test", echoArgs(pattern(8, 1)), Handle<CallParams>(),
                     Handle<Shared>(), Handle<LogContext>());
    ASSERT_TRUE(waitFor([&] { return afterRelease->count.load() == 1; }));
    EXPECT_EQ(connectionText(afterRelease), std::string(other.conn->getConnectInfo().c_str()) + ":/release:1");
    pair.rs->echo->release();
}

} // namespace
