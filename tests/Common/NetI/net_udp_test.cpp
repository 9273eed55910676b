// wexo:sanitize
// UDP sockets and peers over loopback: peers from a first datagram, refused peers, shared
// sockets of fixed local ports, health probes (also from IPv4-mapped sources), flow totals.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace net_udp_test {

using namespace Common;
using namespace nettest;

namespace {

Handle<NetDriverI> makeDriver() { return NetDriver::create(1000, 1).dynamicCast<NetDriverI>(); }

// A bound, unconnected datagram socket of our own with its port.
struct RawUdp {
    explicit RawUdp(const char* host = "127.0.0.1") : v6(std::strchr(host, ':') != nullptr)
    {
        fd = rawSocket(SOCK_DGRAM, host, 0, false);
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~RawUdp() { close(fd); }
    void sendTo(const std::string& data, int toPort, const char* toHost = nullptr)
    {
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(toPort));
            inet_pton(AF_INET6, toHost ? toHost : "::1", &a->sin6_addr);
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(toPort));
            inet_pton(AF_INET, toHost ? toHost : "127.0.0.1", &a->sin_addr);
            len = sizeof(*a);
        }
        ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&ss), len),
                  static_cast<ssize_t>(data.size()));
    }
    bool pending()
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    bool v6;
    int fd;
    int port;
};

} // namespace

TEST(NetUdp, PeersFromFirstDatagramAndFlowTotals)
{
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> owner = new Recorder;
    owner->childEcho = true;
    Handle<NetSender> l = driver->listen("udp", "127.0.0.1", 0, owner.get(), false);
    ASSERT_TRUE(l);
    int port = localPort(l);
    RawUdp a, b, c;

    long long sentByPeers = 0; // what the two raw sockets receive, counted by them
    a.sendTo("one", port);
    EXPECT_EQ(rawRead(a.fd, 100), "one");
    a.sendTo("two!", port);
    EXPECT_EQ(rawRead(a.fd, 100), "two!");
    EXPECT_EQ(owner->offered.load(), 1); // same address and port: same peer
    b.sendTo("three", port);
    EXPECT_EQ(rawRead(b.fd, 100), "three");
    EXPECT_EQ(owner->offered.load(), 2); // another port: another peer
    sentByPeers = 3 + 4 + 5;
    auto children = owner->takeChildren();
    ASSERT_EQ(children.size(), 2u);
    // Queued as the peer was made (before its first datagram), delivered after that event.
    EXPECT_TRUE(waitFor([&] { return children[0]->ready.load() == 1; }));
    String host;
    int rport = 0;
    EXPECT_TRUE(children[1]->sender->getRemote(host, rport));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(rport, b.port);

    // A refused peer is closed and its datagram dropped; the next datagram offers it again.
    owner->refuse = true;
    c.sendTo("no", port);
    c.sendTo("no", port);
    ASSERT_TRUE(waitFor([&] { return owner->offered.load() == 4; }));
    EXPECT_FALSE(c.pending());

    // Each datagram counts its length plus 42 under IPv4 and UDP.
    long long expected = sentByPeers + 3 * 42;
    long long perClass[6] = {};
    int n = 6;
    ASSERT_TRUE(waitFor([&] { return driver->totalSendBytes(perClass, &n) == expected; }, 5000));
    EXPECT_EQ(perClass[NetFlowUdp], expected);
    EXPECT_EQ(perClass[NetFlowIpv4], expected);
    EXPECT_EQ(driver->totalRecvBytes(nullptr, nullptr), 3 + 4 + 5 + 2 + 2 + 5 * 42);
    EXPECT_EQ(driver->totalSendPkts(nullptr, nullptr), 3);

    // Closing the listen keeps the socket while peers remain; the last peer closes it.
    l->close();
    EXPECT_FALSE(l->isClosed());
    for (auto& ch : children) ch->sender->close();
    EXPECT_TRUE(l->isClosed());
    EXPECT_EQ(children[0]->sender->send(reinterpret_cast<const unsigned char*>("x"), 1), 0);
    driver->shutdown();
}

// A datagram's arrival (getArrivalTicks while it is delivered) is when it came in at the socket,
// from the kernel's stamp, not when its reading thread got round to it: the second datagram
// waits in the socket while the first one's delivery is held up.
TEST(NetUdp, ArrivalIsTheSocketsNotTheReaders)
{
    struct Got {
        std::string data;
        unsigned arrival, handled;
    };
    struct Holder : NetReceiver {
        void recv(const unsigned char* data, int len) override
        {
            std::unique_lock<std::mutex> g(mu);
            got.push_back({std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len)),
                           Common::getArrivalTicks(), Common::getCurTicks()});
            cv.notify_all();
            if (got.size() == 1) cv.wait_for(g, std::chrono::seconds(10), [&] { return released; });
        }
        Handle<NetReceiver> recvConnection(const Handle<NetSender>&) override { return this; }
        size_t count()
        {
            std::lock_guard<std::mutex> g(mu);
            return got.size();
        }
        std::mutex mu;
        std::condition_variable cv;
        bool released = false;
        std::vector<Got> got;
    };
    Handle<NetDriverI> driver = makeDriver();
    Handle<Holder> h = new Holder;
    Handle<NetSender> l = driver->listen("udp", "127.0.0.1", 0, h.get(), false);
    ASSERT_TRUE(l);
    RawUdp a;
    a.sendTo("hold", localPort(l));
    ASSERT_TRUE(waitFor([&] { return h->count() == 1; }));
    const unsigned before = Common::getCurTicks();
    a.sendTo("late", localPort(l));
    const unsigned after = Common::getCurTicks();
    // The reader stays held for 30 ms past the send.
    ASSERT_TRUE(waitFor([&] { return static_cast<int>(Common::getCurTicks() - after) >= 30; }));
    {
        std::lock_guard<std::mutex> g(h->mu);
        h->released = true;
        h->cv.notify_all();
    }
    ASSERT_TRUE(waitFor([&] { return h->count() == 2; }));
    const Got late = h->got[1];
    EXPECT_EQ(late.data, "late");
    EXPECT_GE(static_cast<int>(late.arrival - before), 0);
    EXPECT_LE(static_cast<int>(late.arrival - after), 1); // whole milliseconds on either side
    EXPECT_GE(static_cast<int>(late.handled - after), 30);
    EXPECT_LE(static_cast<int>(h->got[0].arrival - h->got[0].handled), 0);
    // Off a delivery the arrival is now.
    const unsigned off = Common::getArrivalTicks(), now = Common::getCurTicks();
    EXPECT_LE(now - off, 1u);
    l->close();
    driver->shutdown();
}

TEST(NetUdp, ConnectSocketsAndSharedLocalPort)
{
    Handle<NetDriverI> driver = makeDriver();
    RawUdp peer;
    Handle<Recorder> r1 = new Recorder, r2 = new Recorder;
    Handle<NetSender> s1 = driver->connect("udp", "", 0, "127.0.0.1", peer.port, r1.get(), false);
    Handle<NetSender> s2 = driver->connect("udp", "", 0, "127.0.0.1", peer.port, r2.get(), false);
    ASSERT_TRUE(s1 && s2);
    EXPECT_NE(localPort(s1), localPort(s2)); // two sockets from port 0
    EXPECT_NE(s1->getSocket(), s2->getSocket());
    EXPECT_TRUE(s1->isSendReady());

    ASSERT_EQ(s1->send(reinterpret_cast<const unsigned char*>("hi"), 2), 2);
    sockaddr_in from{};
    socklen_t flen = sizeof(from);
    char buf[16];
    pollfd p{peer.fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    ASSERT_EQ(recvfrom(peer.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen), 2);
    EXPECT_EQ(ntohs(from.sin_port), localPort(s1));
    peer.sendTo("back", localPort(s1));
    ASSERT_TRUE(waitFor([&] { return r1->packetCount() == 1; }));
    EXPECT_EQ(r1->takePackets()[0], "back");

    // A fixed local port: one socket and one listen set for both remotes.
    RawUdp other;
    int fixed = wexo::test::freeLoopbackPort(true);
    Handle<NetSender> f1 = driver->connect("udp", "", fixed, "127.0.0.1", peer.port, new Recorder, false);
    Handle<NetSender> f2 = driver->connect("udp", "", fixed, "127.0.0.1", other.port, new Recorder, false);
    ASSERT_TRUE(f1 && f2);
    EXPECT_EQ(f1->getSocket(), f2->getSocket());
    EXPECT_EQ(localPort(f1), fixed);
    // A second peer for the same remote is refused.
    LogCapture log;
    EXPECT_FALSE(driver->connect("udp", "", fixed, "127.0.0.1", other.port, new Recorder, false));
    EXPECT_TRUE(log.contains("content:NetUdpListenI::connect failed: already connected"));
    for (auto* s : {&s1, &s2, &f1, &f2}) (*s)->close();
    driver->shutdown();
}

// A datagram goes out while another thread holds the socket's lock (a peer being made, the
// receive path looking a peer up): the send takes no lock around its system call, and the
// descriptor's use count keeps a close from reusing its number meanwhile.
TEST(NetUdp, SendsDoNotWaitForTheSocketsLock)
{
    Handle<NetDriverI> driver = makeDriver();
    RawUdp peer;
    Handle<NetSender> s = driver->connect("udp", "", 0, "127.0.0.1", peer.port, new Recorder, false);
    ASSERT_TRUE(s);
    Handle<NetUdpConnI> conn = s.dynamicCast<NetUdpConnI>();
    ASSERT_TRUE(conn && conn->_listen);
    std::atomic<int> sent{0};
    std::thread sender;
    {
        RecLock held(conn->_listen.get());
        sender = std::thread([&] {
            for (int i = 0; i < 20; ++i)
                if (s->send(reinterpret_cast<const unsigned char*>("ping"), 4) == 4)
                    ++sent;
        });
        EXPECT_TRUE(waitFor([&] { return sent.load() == 20; }, 5000)) << "the sends waited for the lock";
    }
    sender.join();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(rawRead(peer.fd, 100), "ping");
    s->close();
    driver->shutdown();
}

TEST(NetUdp, HealthProbes)
{
    Handle<NetDriverI> driver = makeDriver();
    int port = wexo::test::freeLoopbackPort(true);
    int port6 = wexo::test::freeLoopbackPort(true);
    driver->setConfig("Network.HealthCheck.Whitelist", "127.0.0.1;10.0.0.1");
    driver->setConfig("Network.HealthCheck.Ports", (std::to_string(port) + "/udp " + std::to_string(port6)).c_str());
    driver->setConfig("Network.HealthCheck.Message", "ping***pong");
    Handle<Recorder> owner = new Recorder;
    owner->childEcho = true;
    Handle<NetSender> l = driver->listen("udp", "127.0.0.1", port, owner.get(), false);
    ASSERT_TRUE(l);
    EXPECT_EQ(driver->getConfig("Network.HealthCheck.EnabledPorts"), (std::to_string(port) + "/udp;").c_str());

    struct Case {
        const char* probe;
        bool answered;
    } cases[] = {{"ping", true}, {"pi", true}, {"p", true}, {"pingX", false}, {"ping\n", false}, {"hello", false}};
    RawUdp probe;
    for (const Case& c : cases) {
        probe.sendTo(c.probe, port);
        probe.sendTo("p", port); // answered: marks the end of this case
        EXPECT_EQ(rawRead(probe.fd, 100), "pong") << c.probe;
        if (c.answered) {
            EXPECT_EQ(rawRead(probe.fd, 100), "pong") << c.probe;
        }
        EXPECT_FALSE(probe.pending()) << c.probe;
    }
    EXPECT_EQ(owner->offered.load(), 0); // probes never become peers

    // On a dual-stack socket an IPv4 prober arrives as ::ffff:127.0.0.1 and still matches;
    // ::1 is not whitelisted and becomes a peer.
    Handle<Recorder> owner6 = new Recorder;
    owner6->childEcho = true;
    Handle<NetSender> l6 = driver->listen("udp", "::", port6, owner6.get(), false);
    ASSERT_TRUE(l6);
    probe.sendTo("ping", port6);
    EXPECT_EQ(rawRead(probe.fd, 100), "pong");
    RawUdp v6("::1");
    v6.sendTo("ping", port6, "::1");
    EXPECT_EQ(rawRead(v6.fd, 100), "ping");
    EXPECT_EQ(owner6->offered.load(), 1);

    l->close();
    EXPECT_EQ(driver->getConfig("Network.HealthCheck.EnabledPorts"), (std::to_string(port6) + "/udp;").c_str());
    for (auto& ch : owner6->takeChildren()) ch->sender->close();
    l6->close();
    driver->shutdown();
}

}  // namespace net_udp_test
