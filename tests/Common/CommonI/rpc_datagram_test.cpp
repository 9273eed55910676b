// wexo:sanitize
// Datagram connections: the 0xFF 0xFF [0xFE] marking of reliable-stream packets beside
// out-of-band datagrams, stream resets by security level, the disconnect test (4/12 s, loose
// 30/60 s) on a fake clock, and echo calls of mixed sizes over real loopback UDP through the
// driver's emulator with loss and delay.
#include <gtest/gtest.h>

#include "Common/CommonI/StreamFrame.h"
#include "Common/NetI/NetStreamI.h"
#include "tests/Common/CommonI/rpc_test_app.h"

namespace {

using namespace rpctest;
using calltest::bytesOf;
using calltest::streamOf;
using wexo::test::toHex;

std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        while (h[i] == ' ')
            ++i;
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A reliable stream that records what the connection hands it.
class FakeStream : public NetStream {
public:
    void close() override { closed = true; }
    bool isDisconnect(int ackTimeout, int dataTimeout) override
    {
        std::lock_guard<std::mutex> g(mu);
        asked.emplace_back(ackTimeout, dataTimeout);
        return disconnect;
    }
    bool setKbps(int, int, int) override { return true; }
    bool setFragTimeout(int) override { return true; }
    bool setFragMtu(int) override { return true; }
    bool setSendReset() override { return true; }
    bool sendData(const Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        sent.push_back(bytesOf(data));
        return true;
    }
    bool sendData(const unsigned char* data, int len) override { return sendData(Stream(data, len)); }
    bool recvPkt(const Stream& packet) override
    {
        std::lock_guard<std::mutex> g(mu);
        received.push_back(bytesOf(packet));
        return true;
    }
    bool recvPkt(const unsigned char* data, int len) override { return recvPkt(Stream(data, len)); }
    long long getSendOffset() override { return 0; }
    long long getRecvOffset() override { return 0; }
    bool sendCompleted() override { return true; }
    void setParam(const String&, const String&) override {}
    String getParam(const String&) override { return String(); }
    bool setSecurityParam(unsigned, unsigned, int) override { return true; }

    std::vector<std::string> takeReceived()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> r;
        r.swap(received);
        return r;
    }
    size_t sentCount()
    {
        std::lock_guard<std::mutex> g(mu);
        return sent.size();
    }
    std::mutex mu;
    std::vector<std::pair<int, int>> asked;
    std::vector<std::string> sent, received;
    bool disconnect = false;
    std::atomic<bool> closed{false};
};

// An accepted-style datagram connection whose stream and sender are fakes.
struct FakeDatagram {
    explicit FakeDatagram(RpcApp& app, int security = 0)
    {
        conn = app.conns->createConnection("udp", true, security != 0, -1).dynamicCast<DatagramConnectionI>();
        if (!conn)
            return;
        conn->setSecurity(static_cast<SecurityType>(security), false);
        RecLock l(conn.get());
        conn->_stream = stream.get();
    }
    bool connect() { return conn && conn->connect(sender.get()); }
    Handle<DatagramConnectionI> conn;
    Handle<FakeStream> stream = new FakeStream;
    Handle<FakeSender> sender = new FakeSender("udp", "127.0.0.1", 1, "127.0.0.1", 2);
};

struct ConnEvents : public ConnectionListener {
    void onConnReady(const Handle<Connection>&) override { ready++; }
    void onConnClose(const Handle<Connection>&) override { closed++; }
    void onConnReset(const Handle<Connection>&) override { reset++; }
    std::atomic<int> ready{0}, closed{0}, reset{0};
};

TEST(RpcDatagram, MarkingAndOutOfBandTable)
{
    struct Row {
        const char* wire;
        bool packet;
        const char* out; // the stream packet or the out-of-band data
    };
    const Row rows[] = {
        {"ff ff fe 01 02", true, "0102"},   {"ff ff 01 02", true, "0102"},  {"ff ff fe fe 09", true, "fe09"},
        {"ff ff fe ff", true, "ff"},         {"ff ff fe", true, ""},         {"ff ff ff 01", false, "ffff01"},
        {"ff ff ff", false, "ffff"},         {"ff ff", false, "ffff"},       {"ff", false, "ff"},
        {"07 ff ff 01", false, "07ffff01"}, {"fe ff ff 01", false, "feffff01"},
    };
    RpcApp app("dgram");
    for (bool byEvent : {false, true}) {
        FakeDatagram d(app);
        ASSERT_TRUE(d.connect());
        Handle<OobReceiver> oob = new OobReceiver;
        d.conn->setDataReceiver(oob.get(), byEvent);
        size_t packets = 0, datas = 0;
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.wire) + (byEvent ? " by event" : ""));
            std::string wire = unhex(r.wire);
            Stream out;
            EXPECT_EQ(StreamFrameCodec::decodeDatagram(streamOf(wire), out), r.packet);
            EXPECT_EQ(toHex(bytesOf(out)), r.out);
            d.conn->recv(0, 0, reinterpret_cast<const unsigned char*>(wire.data()), static_cast<int>(wire.size()));
            std::vector<std::string> got;
            if (r.packet) {
                ++packets;
                ASSERT_TRUE(waitFor([&] {
                    for (auto& p : d.stream->takeReceived())
                        got.push_back(p);
                    return !got.empty();
                }));
            } else {
                ++datas;
                ASSERT_TRUE(waitFor([&] { return oob->all().size() == datas; }));
                got.push_back(oob->all().back());
            }
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(toHex(got[0]), r.out);
        }
        EXPECT_TRUE(d.stream->takeReceived().empty());
    }

    // Sending: stream packets are marked, out-of-band data escaped, and each comes back whole.
    FakeDatagram d(app);
    ASSERT_TRUE(d.connect());
    const std::pair<const char*, const char*> packets[] = {
        {"0102", "ffff0102"}, {"fe00", "fffffefe00"}, {"ff00", "fffffeff00"}, {"fd", "fffffd"}, {"00", "ffff00"}};
    for (auto& [packet, wire] : packets) {
        SCOPED_TRACE(packet);
        Stream p = streamOf(unhex(packet));
        d.conn->onSendPkt(p);
        ASSERT_FALSE(d.sender->sentCopy().empty());
        Stream sent = d.sender->sentCopy().back();
        EXPECT_EQ(toHex(bytesOf(sent)), wire);
        Stream back;
        EXPECT_TRUE(StreamFrameCodec::decodeDatagram(sent, back));
        EXPECT_EQ(toHex(bytesOf(back)), packet);
    }
    const std::pair<const char*, const char*> datas[] = {
        {"ffff07", "ffffff07"}, {"ff07", "ff07"}, {"ffff", "ffffff"}, {"68656c6c6f", "68656c6c6f"}};
    for (auto& [data, wire] : datas) {
        SCOPED_TRACE(data);
        ASSERT_TRUE(d.conn->sendData(streamOf(unhex(data))));
        Stream sent = d.sender->sentCopy().back();
        EXPECT_EQ(toHex(bytesOf(sent)), wire);
        Stream back;
        EXPECT_FALSE(StreamFrameCodec::decodeDatagram(sent, back));
        EXPECT_EQ(toHex(bytesOf(back)), data);
    }
    // The stream closing itself hands an empty packet: nothing goes out. Empty data is refused.
    size_t before = d.sender->sentCopy().size();
    Stream empty;
    d.conn->onSendPkt(empty);
    EXPECT_FALSE(d.conn->sendData(Stream()));
    EXPECT_EQ(d.sender->sentCopy().size(), before);
}

TEST(RpcDatagram, StreamResetByLevel)
{
    RpcApp app("dgram");
    // Level 1, connected: the call in flight is sent again and the listener hears of the reset.
    {
        FakeDatagram d(app, 1);
        ASSERT_TRUE(d.connect());
        Handle<ConnEvents> events = new ConnEvents;
        d.conn->onStreamReset(0); // the first sign of life
        ASSERT_TRUE(d.conn->isConnected());
        d.conn->setConnectionListener(events.get());
        ASSERT_TRUE(waitFor([&] { return events->ready.load() == 1; }));
        Handle<AsyncResult> result = new AsyncResult;
        d.conn->createAgent("Echo", false)->ex_async(result.get(), "hold.Echo.Test", echoArgs(Stream()),
                                                      Handle<CallParams>(), Handle<Shared>(), Handle<LogContext>());
        ASSERT_TRUE(waitFor([&] { return d.stream->sentCount() >= 1; }));
        size_t sent = d.stream->sentCount();
        d.conn->onStreamReset(0);
        ASSERT_TRUE(waitFor([&] { return events->reset.load() == 1; }));
        ASSERT_TRUE(waitFor([&] { return d.stream->sentCount() > sent; }));
        EXPECT_TRUE(d.conn->isConnected());
        EXPECT_FALSE(d.conn->_closed);
        EXPECT_EQ(result->count.load(), 0);
        RecLock l(d.conn.get());
        EXPECT_EQ(d.conn->_calls.size(), 1u);
        EXPECT_TRUE(d.conn->_closeReason.empty());
    }
    // Level 2, connected: the keys are gone, the connection fails.
    {
        nettest::LogCapture log;
        FakeDatagram d(app, 2);
        ASSERT_TRUE(d.conn);
        {
            RecLock l(d.conn.get());
            d.conn->_connected = true;
        }
        d.conn->onStreamReset(0);
        EXPECT_TRUE(d.conn->_failed);
        EXPECT_TRUE(d.conn->_closed);
        EXPECT_TRUE(log.contains("/onStreamReset:1"));
    }
    // Level 2 not yet connected: the key exchange, not a reset, makes it connected.
    {
        FakeDatagram d(app, 2);
        ASSERT_TRUE(d.conn);
        d.conn->onStreamReset(0);
        EXPECT_FALSE(d.conn->_connected);
        EXPECT_FALSE(d.conn->_failed);
    }
    // Without a stream a reset is ignored.
    {
        FakeDatagram d(app, 0);
        ASSERT_TRUE(d.conn);
        {
            RecLock l(d.conn.get());
            d.conn->_stream = 0;
        }
        d.conn->onStreamReset(0);
        EXPECT_FALSE(d.conn->_connected);
    }
}

// A real peer restarting the stream in the middle of a call: the call is sent again on the new
// run, the server answers it once (repeated magic) and the caller gets that answer.
TEST(RpcDatagram, PeerRestartingTheStreamResendsTheCallInFlight)
{
    nettest::LogCapture log;
    RpcApp server("server"), client("client");
    Handle<RpcServer> rs = new RpcServer(server, "sudp", 1, true);
    int port = serve(server, rs, "udp");
    ASSERT_NE(port, 0);
    Handle<ConnectionI> conn = client.conns->getConnection("sudp -h 127.0.0.1 -p " + String(port), true);
    ASSERT_TRUE(conn);
    Handle<ConnEvents> events = new ConnEvents;
    conn->setConnectionListener(events.get());
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    Handle<AsyncResult> result = new AsyncResult;
    agent->ex_async(result.get(), "hold.Echo.Test", echoArgs(Stream()), Handle<CallParams>(), Handle<Shared>(),
                    Handle<LogContext>());
    ASSERT_TRUE(waitFor([&] { return rs->echo->heldCount() == 1; }));
    Handle<DatagramConnectionI> sc = rs->all().at(0).dynamicCast<DatagramConnectionI>();
    ASSERT_TRUE(sc);
    {
        RecLock l(sc.get());
        ASSERT_TRUE(sc->_stream);
        sc->_stream->setSendReset();
    }
    ASSERT_TRUE(waitFor([&] { return events->reset.load() >= 1; }));
    // The request came again and was taken for the one in progress.
    ASSERT_TRUE(waitFor([&] { return log.contains("__onRecvRequest duplicate, new callId"); }));
    rs->echo->release();
    ASSERT_TRUE(waitFor([&] { return result->count.load() == 1; }));
    EXPECT_EQ(result->rslt.load(), 0);
    EXPECT_EQ(rs->echo->executed.load(), 1);
    EXPECT_TRUE(conn->isConnected());
    Handle<IputStream> in;
    EXPECT_EQ(agent->ex_sync("echo.Echo.Test", echoArgs(pattern(5000, 3)), in, Handle<CallParams>(),
                             Handle<LogContext>()),
              0);
}

TEST(RpcDatagram, DisconnectTestFollowsLooseTimeoutControl)
{
    for (bool loose : {false, true}) {
        SCOPED_TRACE(loose ? "loose" : "strict");
        RpcApp app("dgram", {{String("global.ConnectionManager.LooseTimeoutControl"), String(loose ? "1" : "0")}});
        nettest::LogCapture log;
        FakeDatagram d(app);
        ASSERT_TRUE(d.connect());
        {
            RecLock l(d.conn.get());
            d.conn->__doSchd();
            d.stream->disconnect = true;
            d.conn->__doSchd();
        }
        std::pair<int, int> want = loose ? std::make_pair(30000, 60000) : std::make_pair(4000, 12000);
        EXPECT_EQ(d.stream->asked, (std::vector<std::pair<int, int>>{want, want}));
        EXPECT_TRUE(d.stream->closed.load());
        EXPECT_TRUE(d.conn->_failed);
        EXPECT_TRUE(d.conn->_closed);
        EXPECT_TRUE(log.contains("/__doSchd:1"));
        EXPECT_FALSE(d.conn->_stream);
    }
}

// The stream's packet size: the application configuration "Common.MTU", else the local
// setting, else the channel's default (the stream gets -1).
TEST(RpcDatagram, StreamPacketSizeFromCommonMtu)
{
    struct Row {
        std::vector<std::pair<String, String>> configs;
        int mtuLen;
    };
    const Row rows[] = {
        {{}, 1208},
        {{{"Common.MTU", "1200"}}, 1108},
        {{{"Common.MTU", "1200"}, {"global.Common.MTU", "900"}}, 808},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mtuLen);
        RpcApp app("dgram", r.configs);
        Handle<ConnectionI> c = app.conns->createConnection("udp", true, false, -1);
        ASSERT_TRUE(c->connect(new FakeSender("udp", "127.0.0.1", 1, "127.0.0.1", 2)));
        RecLock l(c.get());
        Handle<NetStreamI> s = c.dynamicCast<DatagramConnectionI>()->_stream.dynamicCast<NetStreamI>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->channel.enc.mtu_len, r.mtuLen);
    }
}

// A real stream to a UDP peer that never answers, on a fake clock: the stream has never been
// acknowledged, so the connection fails once 4 s have passed (30 s with loose time-outs).
TEST(RpcDatagram, SilentPeerFailsAfterFourSecondsOrThirtyWhenLoose)
{
    for (bool loose : {false, true}) {
        SCOPED_TRACE(loose ? "loose" : "strict");
        FakeTicks t;
        RpcApp silent("silent");
        Handle<nettest::Recorder> peer = new nettest::Recorder;
        int port = wexo::test::freeLoopbackPort(true);
        silent.listener = silent.driver->listen("udp", "127.0.0.1", port, peer.get(), false);
        ASSERT_TRUE(silent.listener);
        RpcApp client("client", {{String("global.ConnectionManager.LooseTimeoutControl"), String(loose ? "1" : "0")}},
                      false);
        int64_t t0 = t.clock.nowMs();
        Handle<ConnectionI> conn = client.conns->getConnection("udp -h 127.0.0.1 -p " + String(port), true);
        ASSERT_TRUE(conn);
        // The stream's first packets reach the peer, marked.
        ASSERT_TRUE(waitFor([&] {
            for (auto& c : peer->takeChildren())
                for (auto& p : c->takePackets())
                    if (p.size() > 2 && p[0] == '\xFF' && p[1] == '\xFF')
                        return true;
            return false;
        }));
        tickAt(t, client, conn, t0 + 3999);
        EXPECT_FALSE(conn->_failed);
        tickAt(t, client, conn, t0 + 4001);
        if (!loose) {
            EXPECT_TRUE(conn->_failed);
            EXPECT_TRUE(conn->_closed);
            continue;
        }
        EXPECT_FALSE(conn->_failed);
        tickAt(t, client, conn, t0 + 29999);
        EXPECT_FALSE(conn->_failed);
        tickAt(t, client, conn, t0 + 30001);
        EXPECT_TRUE(conn->_failed);
    }
}

// A client that goes silent after a call (its process gone, its link cut) leaves the server a
// connection with nothing in flight, which the disconnect test may not see: the stream's own rule
// or the idle time-out (60 s by default) closes it within a minute. On a fake clock.
TEST(RpcDatagram, ServerConnectionOfASilentClientCloses)
{
    FakeTicks t;
    RpcApp server("server", {}, false);
    Handle<RpcServer> rs = new RpcServer(server, "udp", 0, true);
    int port = serve(server, rs, "udp");
    ASSERT_NE(port, 0);
    RpcApp client("client");
    Handle<ConnectionI> conn = client.conns->getConnection("udp -h 127.0.0.1 -p " + String(port), true);
    ASSERT_TRUE(conn);
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    Handle<AsyncResult> result = new AsyncResult;
    agent->ex_async(result.get(), "echo.Echo.Test", echoArgs(pattern(100, 1)), Handle<CallParams>(), Handle<Shared>(),
                    Handle<LogContext>());
    // The streams' timers need time to pass.
    ASSERT_TRUE(waitFor([&] {
        t.clock.advanceMs(5);
        server.tick();
        return result->count.load() == 1;
    }));
    EXPECT_EQ(result->rslt.load(), 0);
    ASSERT_EQ(rs->all().size(), 1u);
    Handle<ConnectionI> sc = rs->all()[0];
    client.driver->setConfig("NetEmulator.Udp.SendLoss", "1000");
    unsigned last = sc->_lastRecvTicks.load();
    // A second at a time, as the runtime ticks. The stream is ticked here too: the driver's
    // thread ticks it on real time, which may lag many fake seconds behind, and a packet the
    // stream sends then (its last acknowledgement) restarts the idle time-out that late.
    for (int64_t at = 1000; at <= 70000 && !sc->_closed; at += 1000) {
        t.clock.setMs(last + at);
        Handle<NetStreamI> stream;
        {
            RecLock l(sc.get());
            stream = sc.dynamicCast<DatagramConnectionI>()->_stream.dynamicCast<NetStreamI>();
        }
        if (stream)
            stream->schd();
        server.tick();
        ASSERT_TRUE(waitFor([&] { return sc->_schdPending.load() == 0; }));
    }
    EXPECT_TRUE(sc->_closed);
}

TEST(RpcDatagram, PairChildForPtEndpoints)
{
    // The child's TCP transport needs a listener on the same port number, else a refused connect
    // may close it before it is attached.
    RpcApp peerApp("peer"), client("client");
    Handle<nettest::Recorder> peer = new nettest::Recorder;
    int port = 0;
    for (int attempt = 0; attempt < 5 && !peerApp.listener; ++attempt) {
        port = wexo::test::freeLoopbackPort();
        peerApp.listener = peerApp.driver->listen("tcpp", "127.0.0.1", port, peer.get(), false);
    }
    ASSERT_TRUE(peerApp.listener);
    for (const char* proto : {"udp", "sudp"}) {
        SCOPED_TRACE(proto);
        String ep = String(proto) + " -h 127.0.0.1 -p " + String(port);
        Handle<ConnectionI> withChild = client.conns->getConnection(ep + " -pt", true);
        ASSERT_TRUE(withChild.dynamicCast<DatagramConnectionI>());
        Handle<ConnectionI> child = withChild->_pairChild;
        ASSERT_TRUE(child.dynamicCast<StreamConnectionI>());
        EXPECT_EQ(child->_key, withChild->_key + ":pt");
        EXPECT_EQ(child->_protocol, std::string(proto) == "udp" ? "tcp" : "stcp");
        EXPECT_EQ(child->_security, std::string(proto) == "udp" ? 0 : 1);
        Handle<ConnectionI> plain = client.conns->getConnection(ep, true);
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->_pairChild);
    }
}

// In debug mode the manager makes the counting form, which "Debug.DatagramConnectionCount" reports.
TEST(RpcDatagram, DebugModeCountsDatagramConnections)
{
    RpcApp app("dgram");
    app.app->setDebug(true);
    app.conns->updateConfigs();
    int before = Countable<DatagramConnectionICountable>::count();
    {
        Handle<ConnectionI> c = app.conns->createConnection("sudp", true, true, -1);
        ASSERT_TRUE(c.dynamicCast<DatagramConnectionICountable>());
        EXPECT_EQ(c->_security, 1);
        EXPECT_EQ(Countable<DatagramConnectionICountable>::count(), before + 1);
    }
    EXPECT_EQ(Countable<DatagramConnectionICountable>::count(), before);
    app.app->setDebug(false);
}

// Echo calls between two applications over "udp" or "sudp" on 127.0.0.1, both directions
// through the emulator at 5 % loss and 20 ms delay, then out-of-band datagrams beside them.
void echoOverLossyLoopback(int security, int threads, int perThread)
{
    const char* proto = security ? "sudp" : "udp";
    SCOPED_TRACE(proto);
    RpcApp server("server"), client("client");
    for (RpcApp* a : {&server, &client}) {
        a->driver->setConfig("NetEmulator.Udp.SendLoss", "50");
        a->driver->setConfig("NetEmulator.Udp.SendDelay", "20");
    }
    Handle<RpcServer> rs = new RpcServer(server, proto, security, true);
    int port = serve(server, rs, "udp");
    ASSERT_NE(port, 0);
    Handle<ConnectionI> conn = client.conns->getConnection(String(proto) + " -h 127.0.0.1 -p " + String(port), true);
    ASSERT_TRUE(conn.dynamicCast<DatagramConnectionI>());
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    // A failed call throws: caught here, so that it fails the test instead of
    // ending the process with the other transport's thread still running.
    auto echo = [&](const Stream& p) {
        try {
            Handle<IputStream> in;
            Stream e;
            return agent->ex_sync("echo.Echo.Test", echoArgs(p), in, Handle<CallParams>(), Handle<LogContext>()) ==
                       0 &&
                   in->read(e) && e == p;
        } catch (const Exception& e) {
            ADD_FAILURE() << proto << " echo of " << p.size() << " bytes: " << e.reason().c_str();
            return false;
        }
    };
    int seed = 0;
    for (int size : {1, 1400, 1500, 65535, 65537, 300000, 1 << 20}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(echo(pattern(size, ++seed)));
    }
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                int size = (i % 10 == 9) ? 20000 + i : 1 + (i * 131 + t * 17) % 3000;
                if (echo(pattern(size, t * 100000 + i)))
                    good++;
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(good.load(), threads * perThread);
    EXPECT_TRUE(conn->isConnected());

    // Out-of-band datagrams beside the calls, in both delivery modes. The client kept its one
    // connection, and so did the server.
    ASSERT_EQ(rs->all().size(), 1u);
    Handle<ConnectionI> sc = rs->all()[0];
    EXPECT_FALSE(sc->_closed.load());
    const std::string marked("\xFF\xFF\x07", 3);
    for (bool byEvent : {false, true}) {
        Handle<OobReceiver> r = new OobReceiver;
        sc->setDataReceiver(r.get(), byEvent);
        // Loss applies to these too: send until one of each arrives.
        ASSERT_TRUE(waitFor([&] {
            conn->sendData(streamOf(marked));
            conn->sendData(streamOf("plain"));
            bool gotMarked = false, gotPlain = false;
            for (auto& g : r->all()) {
                gotMarked = gotMarked || g == marked;
                gotPlain = gotPlain || g == "plain";
                EXPECT_TRUE(g == "plain" || g == marked) << toHex(g);
            }
            return gotMarked && gotPlain;
        }));
    }
}

// Both transports at once. WEXO_RPC_CALLS sets the number of small calls on each (a long run).
TEST(RpcDatagram, EchoOfMixedSizesOverLossyLoopback)
{
    const char* env = getenv("WEXO_RPC_CALLS");
    const int threads = 8;
    const int perThread = env ? std::max(1, atoi(env) / threads) : 20;
    std::thread sudp([&] { echoOverLossyLoopback(1, threads, perThread); });
    echoOverLossyLoopback(0, threads, perThread);
    sudp.join();
}

} // namespace
