// wexo:sanitize
// Security level 3: calls carried inside GM TLS within a framed TCP connection between two
// applications on loopback; the peer checked against the trusted CA and the host dialled; a
// server without its GM certificates, and a level-3 peer sending anything but TLS records.
#include <gtest/gtest.h>

#include "tests/Common/CommonI/rpc_test_app.h"

namespace {

using namespace rpctest;
using nettest::certs;
using nettest::LogCapture;

String gmSignCerts()
{
    const char* names[] = {"srv.pem", "srv.key", "enc.pem", "enc.key", "ca.pem"};
    String v;
    for (int i = 0; i < 5; ++i)
        v += String(i ? ";" : "") + certs().file(names[i]).c_str();
    return v;
}

struct GmApps {
    explicit GmApps(const char* trusted, bool serverCerts = true)
        : server("server", serverCerts ? std::vector<std::pair<String, String>>{{"Network.GmTls.SignCerts", gmSignCerts()}}
                                       : std::vector<std::pair<String, String>>{}),
          client("client", {{"Network.GmTls.TrustedCerts.ca", certs().der(trusted)}})
    {
        rs = new RpcServer(server, "tcp", 3);
        port = serve(server, rs, "tcpp");
    }
    String endpoint(const char* host) const { return "tcp -h " + String(host) + " -p " + String(port) + " -S 3"; }
    RpcApp server;
    RpcApp client;
    Handle<RpcServer> rs;
    int port = 0;
};

TEST(GmTlsCarriage, CallsOfManySizesAtLevelThree)
{
    ASSERT_TRUE(certs().ok);
    GmApps apps("ca.der");
    ASSERT_NE(apps.port, 0);
    Handle<ConnectionI> conn = apps.client.conns->getConnection(apps.endpoint("localhost"), true);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->_security, 3);
    EXPECT_EQ(conn->_maxDataSize, 16382);
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    int seed = 0;
    // Around one TLS record, two fragments, many fragments; every other payload compresses.
    for (int size : {1, 16370, 16382, 16383, 20000, 300000}) {
        SCOPED_TRACE(size);
        Stream payload = mixedPayload(size, ++seed);
        Stream echoed;
        ASSERT_EQ(syncEcho(agent, payload, echoed), 0);
        EXPECT_TRUE(echoed == payload);
    }
    // Parallel calls from a few threads share the engine.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Stream payload = pattern(100 + 997 * i, t * 100 + i), echoed;
                if (syncEcho(agent, payload, echoed) == 0 && echoed == payload)
                    good++;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good.load(), 60);
    ASSERT_EQ(apps.rs->all().size(), 1u);
    EXPECT_TRUE(apps.rs->all()[0]->isConnected());
}

TEST(GmTlsCarriage, PeerCheckedAgainstTrustedCaAndHost)
{
    ASSERT_TRUE(certs().ok);
    struct Row {
        const char* name;
        const char* trusted;
        const char* host;
    } rows[] = {
        {"certificate of an untrusted CA", "other.der", "localhost"},
        {"host not named by the certificate", "ca.der", "127.0.0.1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture log;
        GmApps apps(r.trusted);
        ASSERT_NE(apps.port, 0);
        Handle<ConnectionI> conn = apps.client.conns->getConnection(apps.endpoint(r.host), true);
        ASSERT_TRUE(conn);
        Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
        Stream echoed;
        EXPECT_NE(syncEcho(agent, pattern(10, 1), echoed), 0);
        EXPECT_EQ(apps.rs->echo->executed.load(), 0);
        EXPECT_TRUE(waitFor([&] { return log.contains("certificate verify failed"); })) << log.dump();
        EXPECT_FALSE(conn->isConnected());
    }
}

TEST(GmTlsCarriage, ServerWithoutCertificatesRefusesTheConnection)
{
    ASSERT_TRUE(certs().ok);
    GmApps apps("ca.der", false);
    ASSERT_NE(apps.port, 0);
    LogCapture log;
    // The refusal may already have closed the connection before it is handed out.
    Handle<ConnectionI> conn = apps.client.conns->getConnection(apps.endpoint("localhost"), true);
    if (conn) {
        Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
        Stream echoed;
        EXPECT_NE(syncEcho(agent, pattern(10, 1), echoed), 0);
    }
    EXPECT_TRUE(waitFor([&] { return log.contains("content:ConnectionI::connect failed to create gmssl"); }))
        << log.dump();
    EXPECT_EQ(apps.rs->echo->executed.load(), 0);
}

TEST(GmTlsCarriage, PlainFramesAtLevelThreeCloseTheConnection)
{
    ASSERT_TRUE(certs().ok);
    GmApps apps("ca.der");
    ASSERT_NE(apps.port, 0);
    // A level-0 client speaks plain RPC frames to the level-3 server.
    LogCapture log;
    Handle<ConnectionI> conn =
        apps.client.conns->getConnection("tcp -h 127.0.0.1 -p " + String(apps.port), true);
    ASSERT_TRUE(conn);
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    Stream echoed;
    EXPECT_NE(syncEcho(agent, pattern(10, 1), echoed), 0);
    // The first frame is the request or, on a slow machine, a ping.
    EXPECT_TRUE(waitFor([&] { return log.contains("content:ConnectionI::__recvNetData non DataKeyTls: "); }))
        << log.dump();
    EXPECT_EQ(apps.rs->echo->executed.load(), 0);
}

} // namespace
