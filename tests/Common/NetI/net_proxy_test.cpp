// "tcp" and "tcpp" through a real HTTPS proxy (tinyproxy on loopback, own configuration): data
// queued before the tunnel opens goes through it; an authenticating proxy's 407 ends the connection.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

using namespace Common;
using namespace nettest;

namespace {

// Binding to port 0 lets the system pick a free port, so the script prints the number and the test
// must read that line before it connects. Every byte comes back unchanged, so what a Recorder
// collects has crossed the tunnel both ways. One thread per connection lets the second connection
// be served while the first is still open.
const char* kEchoTarget = R"(
import socket, threading
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1])
def serve(c):
    while True:
        b = c.recv(65536)
        if not b: break
        c.sendall(b)
    c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

} // namespace

TEST(NetProxyTunnel, DataQueuedBeforeTheTunnelOpensGoesThrough)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready);
    PyChild target(kEchoTarget);
    int port = std::stoi(target.readLine());
    Handle<NetDriverI> driver = NetDriver::create(1000, 1).dynamicCast<NetDriverI>();
    driver->setConfig("Network.HttpsProxy", ("127.0.0.1:" + std::to_string(proxy.port)).c_str());

    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> s = driver->connect("tcp", "", 0, "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(s);
    // Queued at once: the CONNECT answer cannot have come yet.
    ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>("hello "), 6), 6);
    ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>("proxy"), 5), 5);
    // Raw "tcp" keeps no message boundaries, so the wait counts bytes (6 + 5 = 11) and the pieces
    // are joined before comparing.
    ASSERT_TRUE(waitFor([&] { return rec->byteCount() == 11; }));
    std::string got;
    for (auto& p : rec->takePackets()) got += p;
    EXPECT_EQ(got, "hello proxy");
    EXPECT_EQ(rec->ready.load(), 1);
    String host;
    int rport = 0;
    ASSERT_TRUE(s->getRemote(host, rport));
    EXPECT_EQ(rport, proxy.port); // the socket's peer is the proxy

    // Framed through the tunnel as well.
    Handle<Recorder> framed = new Recorder;
    Handle<NetSender> f = driver->connect("tcpp", "", 0, "127.0.0.1", port, framed.get(), false);
    ASSERT_TRUE(f);
    std::string big(200000, 'q');
    ASSERT_GT(f->send(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size())), 0);
    ASSERT_GT(f->send(reinterpret_cast<const unsigned char*>("x"), 1), 0);
    // The target reads at most 65536 bytes at a time, so the 200000-byte frame comes back in at
    // least four pieces and must be put together again to count as one packet.
    ASSERT_TRUE(waitFor([&] { return framed->packetCount() == 2; }));
    auto packets = framed->takePackets();
    EXPECT_TRUE(packets[0] == big);
    EXPECT_EQ(packets[1], "x");
    s->close();
    f->close();
    driver->shutdown();
}

TEST(NetProxyTunnel, AuthenticationRequiredEndsTheConnection)
{
    // The extra configuration line makes the proxy ask for credentials, while the driver is given
    // only its host and port.
    Tinyproxy proxy("BasicAuth someone secret\n");
    ASSERT_TRUE(proxy.ready);
    PyChild target(kEchoTarget);
    int port = std::stoi(target.readLine());
    Handle<NetDriverI> driver = NetDriver::create(1000, 1).dynamicCast<NetDriverI>();
    driver->setConfig("Network.HttpsProxy", ("127.0.0.1:" + std::to_string(proxy.port)).c_str());
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> s = driver->connect("tcp", "", 0, "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(s);
    s->send(reinterpret_cast<const unsigned char*>("never"), 5);
    ASSERT_TRUE(waitFor([&] { return rec->closed.load() == 1; }));
    // The connection never counts as ready, and neither the queued bytes nor the proxy's own
    // answer may reach the receiver as data.
    EXPECT_EQ(rec->ready.load(), 0);
    EXPECT_EQ(rec->byteCount(), 0);
    EXPECT_TRUE(s->isClosed());
    driver->shutdown();
}
