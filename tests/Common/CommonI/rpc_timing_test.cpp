// The time rules of connections and calls on a fake clock: a silent peer closed by the ping rule
// near 6 s, a request time-out no earlier than 6 s after the last send, a stream transport that
// never comes up failed at 6001 ms, the long-call record of a server call after 9 s, and a key
// exchange that stalls ended by the same ping rule; the long and failed calls' records of shielded
// commands without their reply bytes.
#include <gtest/gtest.h>

#include "tests/Common/CommonI/rpc_test_app.h"

namespace rpc_timing_test {

namespace {

using namespace rpctest;
using wexo::test::FakeClock;

// A peer that accepts TCP and never answers; the client's connection and a call held there.
struct SilentPeer {
    explicit SilentPeer(const std::vector<std::pair<String, String>>& configs)
        : peerApp("silent"), client("client", configs, false)
    {
        port = wexo::test::freeLoopbackPort();
        peerApp.listener = peerApp.driver->listen("tcpp", "127.0.0.1", port, peer.get(), false);
        conn = client.conns->getConnection("tcp -h 127.0.0.1 -p " + String(port), true);
    }
    // Starts one call and waits until its request reached the peer.
    bool call(const Handle<ObjectAgent>& agent)
    {
        agent->ex_async(result.get(), "hold.Echo.Test", echoArgs(Stream()), Handle<CallParams>(), Handle<Shared>(),
                        Handle<LogContext>());
        return waitFor([&] {
            for (auto& c : peer->takeChildren())
                if (c->packetCount() > 0)
                    return true;
            return false;
        });
    }
    RpcApp peerApp;
    RpcApp client;
    Handle<nettest::Recorder> peer = new nettest::Recorder;
    int port = 0;
    Handle<ConnectionI> conn;
    Handle<AsyncResult> result = new AsyncResult;
};

TEST(RpcTiming, SilentPeerIsClosedBySixSecondsOfUnansweredPings)
{
    FakeTicks t;
    SilentPeer s({});
    ASSERT_TRUE(s.conn);
    ASSERT_TRUE(waitFor([&] { return s.conn->isConnected(); }));
    ASSERT_TRUE(s.call(s.conn->createAgent("Echo", true)));
    int64_t t0 = t.clock.nowMs();
    tickAt(t, s.client, s.conn, t0); // the first ping
    tickAt(t, s.client, s.conn, t0 + 5999);
    EXPECT_EQ(s.result->count.load(), 0);
    EXPECT_TRUE(s.conn->isConnected());
    tickAt(t, s.client, s.conn, t0 + 6000);
    ASSERT_TRUE(waitFor([&] { return s.result->count.load() == 1; }));
    EXPECT_EQ(s.result->rslt.load() >> 16, static_cast<int>(NetworkException));
    EXPECT_EQ(s.result->reason(), "agent-error:connection closed");
    EXPECT_FALSE(s.conn->isConnected());
}

TEST(RpcTiming, RequestTimesOutOnlySixSecondsAfterItsSend)
{
    FakeTicks t;
    // Loose control: the silence rule stays out of the way.
    SilentPeer s({{String("ConnectionManager.LooseTimeoutControl"), String("1")}});
    ASSERT_TRUE(s.conn);
    ASSERT_TRUE(waitFor([&] { return s.conn->isConnected(); }));
    Handle<ObjectAgent> agent = s.conn->createAgent("Echo", false);
    agent->setRqstTimeout(3);
    ASSERT_TRUE(s.call(agent));
    int64_t t0 = t.clock.nowMs();
    for (int64_t at : {t0 + 3000, t0 + 5999}) {
        tickAt(t, s.client, s.conn, at);
        EXPECT_EQ(s.result->count.load(), 0) << at - t0;
    }
    tickAt(t, s.client, s.conn, t0 + 6000);
    ASSERT_TRUE(waitFor([&] { return s.result->count.load() == 1; }));
    EXPECT_EQ(s.result->rslt.load() >> 16, static_cast<int>(TimeoutException));
    EXPECT_EQ(s.result->reason(), "agent-error:request timeout");
    EXPECT_TRUE(s.conn->isConnected());
}

// A transport that never becomes ready.
class DeadSender : public NetSender {
public:
    void close() override { closed = true; }
    bool isSendReady() override { return false; }
    bool isClosed() override { return closed; }
    String protocol() override { return "tcpp"; }
    int getSocket() override { return -1; }
    bool getLocal(String& host, int& port) override
    {
        host = "127.0.0.1";
        port = 4000;
        return true;
    }
    std::atomic<bool> closed{false};
};

TEST(RpcTiming, StreamTransportThatNeverComesUpFailsAt6001Ms)
{
    FakeTicks t;
    RpcApp app("client", {}, false);
    nettest::LogCapture log;
    int64_t t0 = t.clock.nowMs();
    Handle<ConnectionI> conn = app.conns->createConnection("tcp", false, false, -1);
    ASSERT_TRUE(conn);
    Handle<DeadSender> sender = new DeadSender;
    ASSERT_TRUE(conn->connect(sender.get()));
    EXPECT_EQ(app.conns->inCount(), 1u);
    tickAt(t, app, conn, t0 + 6000);
    EXPECT_FALSE(conn->_closed);
    tickAt(t, app, conn, t0 + 6001);
    ASSERT_TRUE(waitFor([&] { return sender->closed.load(); }));
    EXPECT_TRUE(conn->_closed);
    EXPECT_EQ(app.conns->inCount(), 0u);
    EXPECT_TRUE(log.containsAt(3, "content:StreamConnectionI timeout,close:tcpp:127.0.0.1/4000"));
}

// The calls' byte dumps on for the scope.
struct VerboseCalls {
    VerboseCalls() { setLogCallVerbose(1, 1); }
    ~VerboseCalls() { setLogCallVerbose(0, 0); }
};

class Collect : public ResultReceiver {
public:
    void onResult(const Handle<ServerCall>&, int r, const Stream&) override { rslt = r; }
    std::atomic<int> rslt{-1};
};

TEST(RpcTiming, ServerCallAnsweredAfterNineSecondsIsLoggedAsWarning)
{
    FakeTicks t;
    RpcApp app("server", {}, false);
    nettest::LogCapture log;
    for (int64_t period : {8999, 9000}) {
        SCOPED_TRACE(period);
        log.clear();
        StrStrMap params = {{"id", "Echo"}, {"__magic", "m1"}};
        Handle<Collect> receiver = new Collect;
        Handle<ServerCallI> call = new ServerCallI(app.events, "slow.Echo.Test", Stream(), params, receiver.get());
        t.clock.advanceMs(period);
        call->cmdResult(0, OputStream::create(StreamData));
        EXPECT_EQ(receiver->rslt.load(), 0);
        std::string head = "\tperiod:" + std::to_string(period) + "\trslt:0";
        if (period < 9000) {
            EXPECT_TRUE(log.containsAt(3, head + "\tcontent:redirect finished"));
            EXPECT_FALSE(log.containsAt(1, head));
        } else {
            EXPECT_TRUE(log.containsAt(1, head + "\treason:\tcontent:redirect finished"));
        }
    }
}

// The warning records of a long or failed call dump the reply, unless the call's log shield holds
// its records back: such a reply may carry a secret.
TEST(RpcTiming, LongOrFailedServerCallOfAShieldedCommandLeavesItsReplyBytesOut)
{
    FakeTicks t;
    RpcApp app("server", {}, false);
    nettest::LogCapture log;
    VerboseCalls verbose;
    for (const char* cmd : {"getPwd.Open.Test", "getPwd.Shielded.Test"}) {
        const bool shielded = String(cmd) == "getPwd.Shielded.Test";
        for (bool failed : {false, true}) {
            SCOPED_TRACE(std::string(cmd) + (failed ? " failed" : " long"));
            log.clear();
            // Registered on each call, as the proxies do: another test's log shutdown empties the map.
            if (shielded)
                addLogShieldCall(cmd, 2);
            StrStrMap params = {{"id", "Pwd"}, {"__magic", "m2"}};
            Handle<Collect> receiver = new Collect;
            Handle<ServerCallI> call = new ServerCallI(app.events, cmd, Stream(), params, receiver.get());
            t.clock.advanceMs(failed ? 0 : 9000);
            if (failed)
                call->setReason("pwd-error:locked");
            Handle<OputStream> out = OputStream::create(StreamData);
            out->write(String("pw-0123456789"));
            call->cmdResult(0, out);
            EXPECT_TRUE(log.containsAt(1, "\tcontent:redirect finished"));
            EXPECT_EQ(log.contains(",verbose:"), !shielded);
            EXPECT_EQ(log.contains("pw-0123456789"), !shielded);
        }
    }
}

} // namespace

namespace {

// Up, and the first ping answered: a jump of the clock then finds nothing in flight (else the
// jump reads as 9 s of silence and the ping or connect rule closes the connection).
bool settled(const Handle<ConnectionI>& c)
{
    Handle<StreamConnectionI> s = c.dynamicCast<StreamConnectionI>();
    RecLock l(c.get());
    return s && s->_connectStartTicks.load() == 0 && !c->_ping._needPing.load() && c->_ping._pingTicks.empty() &&
           c->_ping._pingWaitTicks == 0;
}

// One held call of `cmd` answered `period` ms later (with `reply` as its text); true once its
// final record is written, i.e. by the time it is counted as stopped.
bool callHeldFor(FakeTicks& t, EchoPair& pair, const Handle<ObjectAgent>& agent, const char* cmd, int64_t period,
                 const String& reply = String())
{
    Handle<AsyncResult> r = new AsyncResult;
    agent->ex_async(r.get(), cmd, echoArgs(Stream()), Handle<CallParams>(), Handle<Shared>(), Handle<LogContext>());
    if (!waitFor([&] {
            std::vector<Handle<ConnectionI>> accepted = pair.rs->all();
            return pair.rs->echo->heldCount() == 1 && settled(pair.conn) && accepted.size() == 1 &&
                   settled(accepted[0]);
        }))
        return false;
    t.clock.advanceMs(period);
    pair.rs->echo->release(reply);
    if (!waitFor([&] { return r->count.load() == 1; }))
        return false;
    r = 0;
    return waitFor([&] { return pair.client.agents->_waitCalls.load() == 0; });
}

TEST(RpcTiming, AgentCallOfNineSecondsWritesTheLongCallRecord)
{
    FakeTicks t;
    nettest::LogCapture log;
    EchoPair pair;
    ASSERT_TRUE(pair.conn);
    Handle<ObjectAgent> agent = pair.conn->createAgent("Echo", true);
    for (int64_t period : {8999, 9000}) {
        SCOPED_TRACE(period);
        ASSERT_TRUE(callHeldFor(t, pair, agent, "hold.Echo.Test", period));
        std::string head = "\tperiod:" + std::to_string(period) + "\trslt:0";
        EXPECT_EQ(log.containsAt(2, head + "\tcontent:finished,long time process"), period >= 9000);
    }
}

// The long-call record of a call whose shield holds its records back leaves the reply's bytes
// out; another call's record keeps them.
TEST(RpcTiming, LongAgentCallOfAShieldedCommandLeavesItsReplyBytesOut)
{
    FakeTicks t;
    nettest::LogCapture log;
    VerboseCalls verbose;
    EchoPair pair;
    ASSERT_TRUE(pair.conn);
    Handle<ObjectAgent> agent = pair.conn->createAgent("Echo", true);
    for (const char* cmd : {"hold.Echo.Test", "holdPwd.Echo.Test"}) {
        const bool shielded = String(cmd) == "holdPwd.Echo.Test";
        SCOPED_TRACE(cmd);
        log.clear();
        if (shielded)
            addLogShieldCall(cmd, 2);
        ASSERT_TRUE(callHeldFor(t, pair, agent, cmd, 9000, "pw-0123456789"));
        EXPECT_TRUE(log.containsAt(2, "\trslt:0\tcontent:finished,long time process"));
        // The server's record of the same reply is its own long-call warning.
        EXPECT_TRUE(log.containsAt(1, "\tcontent:finished"));
        EXPECT_EQ(log.contains(",verbose:"), !shielded);
        EXPECT_EQ(log.contains("pw-0123456789"), !shielded);
    }
}

} // namespace

TEST(RpcTiming, StalledKeyExchangeIsClosedByTheSilenceRule)
{
    // The peer takes the hello and never answers: the call and the pings wait in the store, and
    // the handshake, which has no time-out of its own, ends by the ping rule.
    FakeTicks t;
    SilentPeer s({});
    s.conn = s.client.conns->getConnection("stcp -h 127.0.0.1 -p " + String(s.port) + " -kx", true);
    ASSERT_TRUE(s.conn);
    ASSERT_TRUE(s.call(s.conn->createAgent("Echo", true)));
    EXPECT_EQ(s.conn->_kxState, 1);
    EXPECT_FALSE(s.conn->isConnected());
    // The store is the event thread's: read under the connection's lock.
    auto pending = [&] {
        RecLock l(s.conn.get());
        return s.conn->_pendingData.count();
    };
    ASSERT_TRUE(waitFor([&] { return pending() == 1; }));
    // Ticks every second until the first ping (held in the store behind the request).
    int64_t now = t.clock.nowMs();
    auto pinged = [&] {
        RecLock l(s.conn.get());
        return !s.conn->_ping._pingTicks.empty();
    };
    for (int i = 0; i < 10 && !pinged(); ++i)
        tickAt(t, s.client, s.conn, now += 1000);
    ASSERT_EQ(pending(), 2);
    tickAt(t, s.client, s.conn, now + 5999);
    EXPECT_EQ(s.result->count.load(), 0);
    tickAt(t, s.client, s.conn, now + 6000);
    ASSERT_TRUE(waitFor([&] { return s.result->count.load() == 1; }));
    EXPECT_EQ(s.result->rslt.load() >> 16, static_cast<int>(NetworkException));
    RecLock l(s.conn.get());
    EXPECT_EQ(s.conn->_kxState, 1);
}

}  // namespace rpc_timing_test
