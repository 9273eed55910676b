// wexo:sanitize
// RPC calls end to end between two applications on 127.0.0.1: echo calls of many sizes over
// "tcp", "stcp", "tls" and "http" connections from the connection manager, call-id wrap, the size
// limit, a repeated magic, and a peer that resets the connection mid-call.
#include <gtest/gtest.h>

#include "tests/Common/CommonI/rpc_test_app.h"

namespace {

using namespace rpctest;

struct TransportCase {
    const char* name;
    const char* endpointProtocol;
    const char* driverProtocol;
    int security;
    const char* host;
};

TEST(RpcCall, EchoOfManySizesOverEachTransport)
{
    nettest::Certs& certs = nettest::certs();
    ASSERT_TRUE(certs.ok);
    String signCerts = String(certs.file("srv.key").c_str()) + ";" + certs.file("srv.pem").c_str();
    const TransportCase cases[] = {
        {"tcp, compressed", "tcp", "tcpp", 0, "127.0.0.1"},
        {"stcp, scrambled", "stcp", "tcpp", 1, "127.0.0.1"},
        {"tls, peer verified", "tls", "tlsp", 0, "localhost"},
        {"http tunnel", "http", "httpp", 0, "127.0.0.1"},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.name);
        RpcApp server("server", {{"Network.Tls.SignCerts", signCerts}});
        RpcApp client("client", {{"Network.Tls.TrustedCerts.ca", certs.der("ca.der")}});
        Handle<RpcServer> rs = new RpcServer(server, c.endpointProtocol, c.security);
        int port = serve(server, rs, c.driverProtocol);
        ASSERT_NE(port, 0);
        String endpoint = String(c.endpointProtocol) + " -h " + c.host + " -p " + String(port);
        if (c.security == 0 && c.driverProtocol == std::string("tcpp"))
            endpoint += " -z 1024";
        Handle<ConnectionI> conn = client.conns->getConnection(endpoint, true);
        ASSERT_TRUE(conn);
        EXPECT_EQ(client.conns->getConnection(endpoint, true), conn);
        Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
        ASSERT_TRUE(agent);
        int seed = 0;
        for (int size : {1, 127, 65535, 65536, 65537, 300000, 1 << 20, 5 * 1024 * 1024}) {
            SCOPED_TRACE(size);
            // Every other payload compresses well.
            Stream payload = mixedPayload(size, ++seed);
            Stream echoed;
            std::string why;
            ASSERT_EQ(syncEcho(agent, payload, echoed, Handle<CallParams>(), &why), 0) << why;
            ASSERT_TRUE(echoed == payload);
        }
        // Many small calls from four threads; WEXO_RPC_CALLS sets how many in all (a long run).
        const char* env = getenv("WEXO_RPC_CALLS");
        const int perThread = env ? std::max(1, atoi(env) / 4) : 50;
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    Stream p = pattern(1 + (i * 37 + t) % 900, t * 1000 + i);
                    Stream e;
                    if (syncEcho(agent, p, e) == 0 && e == p)
                        good++;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(good.load(), 4 * perThread);
        EXPECT_TRUE(conn->isConnected());
        EXPECT_TRUE(conn->isSuccessed());
    }
}

TEST(RpcCall, CallIdsWrapAndOversizedRequestsFailLocally)
{
    EchoPair pair(false);
    ASSERT_TRUE(pair.conn);
    Handle<RpcServer> rs = pair.rs;
    Handle<ConnectionI> conn = pair.conn;
    Handle<ObjectAgent> agent = conn->createAgent("Echo", false);
    {
        RecLock l(conn.get());
        conn->_nextCallId._next = 0x7FFFFFFF;
    }
    Stream e;
    ASSERT_EQ(syncEcho(agent, pattern(10, 1), e), 0);
    ASSERT_EQ(syncEcho(agent, pattern(10, 2), e), 0);
    std::vector<int> ids = rs->echo->ids();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], 0x7FFFFFFF);
    EXPECT_GE(ids[1], 1);
    EXPECT_LE(ids[1], 100);

    // The request body: 76 bytes around the arguments ("id", "__magic", the command), so these
    // arguments make it one byte over the limit.
    const int args = 67107841 - 76;
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(0));
    out->write(pattern(args - 7, 3));
    ASSERT_EQ(out->save().size(), args);
    Handle<IputStream> in;
    CallError error;
    int rslt = agent->ex_sync("echo.Echo.Test", out, in, Handle<CallParams>(), error, Handle<LogContext>());
    EXPECT_EQ(rslt, -1);
    EXPECT_EQ(error._reason, "agent-error:data too big");
    EXPECT_EQ(rs->echo->executed.load(), 2);
    // The connection is unharmed.
    ASSERT_EQ(syncEcho(agent, pattern(10, 4), e), 0);
}

TEST(RpcCall, RepeatedMagicIsAnsweredOnceUnderTheNewestId)
{
    nettest::LogCapture log;
    EchoPair pair;
    ASSERT_TRUE(pair.conn);
    Handle<RpcServer> rs = pair.rs;
    Handle<ConnectionI> conn = pair.conn;
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    Handle<CallParams> params = CallParams::create("__magic", "0123456789ABCDEF");
    Handle<AsyncResult> first = new AsyncResult, second = new AsyncResult;
    agent->ex_async(first.get(), "hold.Echo.Test", echoArgs(Stream()), params, Handle<Shared>(), Handle<LogContext>());
    ASSERT_TRUE(waitFor([&] { return rs->echo->heldCount() == 1; }));
    agent->ex_async(second.get(), "hold.Echo.Test", echoArgs(Stream()), params, Handle<Shared>(), Handle<LogContext>());
    ASSERT_TRUE(waitFor([&] { return log.contains("ConnectionI::__onRecvRequest duplicate, new callId:"); }));
    rs->echo->release();
    ASSERT_TRUE(waitFor([&] { return second->count.load() == 1; }));
    EXPECT_EQ(second->rslt.load(), 0);
    EXPECT_EQ(first->count.load(), 0);
    EXPECT_EQ(rs->echo->executed.load(), 1);
    EXPECT_TRUE(log.contains("ConnectionI::__loadCallId callId:"));
}

TEST(RpcCall, PeerResetFailsPendingCallsWithConnectionClosed)
{
    EchoPair pair(true);
    ASSERT_TRUE(pair.conn);
    Handle<RpcServer> rs = pair.rs;
    Handle<ConnectionI> conn = pair.conn;
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    Handle<AsyncResult> r = new AsyncResult;
    agent->ex_async(r.get(), "hold.Echo.Test", echoArgs(Stream()), Handle<CallParams>(), Handle<Shared>(),
                    Handle<LogContext>());
    ASSERT_TRUE(waitFor([&] { return rs->echo->heldCount() == 1; }));
    rs->all().at(0)->close("test");
    ASSERT_TRUE(waitFor([&] { return r->count.load() == 1; }));
    EXPECT_EQ(r->rslt.load() >> 16, static_cast<int>(NetworkException));
    EXPECT_EQ(r->reason(), "agent-error:connection closed");
    EXPECT_FALSE(conn->isConnected());
    // A new shared connection replaces the closed one.
    ASSERT_TRUE(waitFor([&] { return pair.client.conns->outCount() == 0; }));
    Handle<ConnectionI> again = pair.client.conns->getConnection(pair.endpoint(), true);
    ASSERT_TRUE(again);
    EXPECT_NE(again, conn);
    Stream e;
    EXPECT_EQ(syncEcho(again->createAgent("Echo", true), pattern(5, 5), e), 0);
    // The servant answers what it held (nowhere to go now), so it and the call let go of each other.
    rs->echo->release();
}

} // namespace
