// The network driver over real loopback sockets: framed echo with a Python peer, back-pressure
// and the queue limit, orderly close, failure codes, thousands of sockets, network down, shutdown.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>
#include <sys/ioctl.h>
#include <sys/resource.h>

using namespace Common;
using namespace nettest;

namespace {

const char* kFramedEcho = R"(
import socket, struct, sys
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)
print(s.getsockname()[1])
c, _ = s.accept()
def rd(n):
    b = bytearray(n); m = memoryview(b); i = 0
    while i < n:
        k = c.recv_into(m[i:], n - i)
        if k == 0: sys.exit(0)
        i += k
    return b
while True:
    h = rd(4)
    c.sendall(h + rd(struct.unpack('>I', h)[0]))
)";

// Accepts one connection, waits for a line on its input, then counts everything until the end.
const char* kCountingSink = R"(
import socket, sys
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1])
c, _ = s.accept()
if sys.argv[1] == 'wait': sys.stdin.readline()
n = 0; total = 0
while True:
    b = c.recv(1 << 20)
    if not b: break
    n += len(b); total = (total + sum(b)) % 4294967296
print(n, total)
)";

Handle<NetDriverI> makeDriver()
{
    Handle<NetDriver> d = NetDriver::create(10000, 1);
    return d.dynamicCast<NetDriverI>();
}

std::string randomBytes(std::mt19937& rng, size_t n)
{
    std::string s(n, '\0');
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t v = static_cast<uint32_t>(rng());
        std::memcpy(&s[i], &v, 4);
    }
    for (; i < n; ++i) s[i] = static_cast<char>(rng());
    return s;
}

} // namespace

TEST(NetDriver, CreateRefusesZeroPollThreads)
{
    LogCapture log;
    EXPECT_FALSE(NetDriver::create(100, 0));
    EXPECT_TRUE(log.contains("content:NetDriver::create maxFds:100 polls:0 failed:invalid poll number: 0"));
}

TEST(NetDriver, FramedEchoWithPythonPeer)
{
    PyChild py(kFramedEcho);
    int port = std::stoi(py.readLine());
    Handle<NetDriverI> driver = makeDriver();
    ASSERT_TRUE(driver);
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> s = driver->connect("tcpp", "", 0, "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->protocol(), "tcp");

    // Sizes and edge refusals: a frame holds 1 byte to 64 MiB.
    EXPECT_EQ(s->send(Stream()), -1);
    std::string over(PacketSenderI::kMaxFrame + 1, 'x');
    EXPECT_EQ(s->send(reinterpret_cast<const unsigned char*>(over.data()), static_cast<int>(over.size())), -1);
    over.clear();

    std::mt19937 rng(42);
    std::vector<std::string> sent;
    for (int i = 0; i < 10000; ++i) {
        sent.push_back(randomBytes(rng, 1 + rng() % 3000));
        // The inner connection's answer: the frame with its 4-byte length.
        ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>(sent.back().data()), static_cast<int>(sent.back().size())),
                  static_cast<int>(sent.back().size()) + 4);
    }
    // The deadlines here guard against a hang only: the echo moves 15 MB in 10000 frames and
    // then 64 MiB through a Python peer, several seconds of CPU that a loaded machine (eight
    // copies of the heavy groups beside it) stretches to a minute.
    ASSERT_TRUE(waitFor([&] { return rec->packetCount() >= sent.size(); }, 120000));
    EXPECT_EQ(rec->takePackets(), sent);
    EXPECT_EQ(rec->ready.load(), 1);

    std::string big = randomBytes(rng, PacketSenderI::kMaxFrame);
    ASSERT_EQ(s->send(Stream(big.data(), static_cast<int>(big.size()))), static_cast<int>(big.size()) + 4);
    ASSERT_TRUE(waitFor([&] { return rec->packetCount() >= 1; }, 120000));
    auto got = rec->takePackets();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == big);

    s->close();
    EXPECT_TRUE(s->isClosed());
    EXPECT_EQ(s->send(Stream("a", 1)), -1);
    driver->shutdown();
}

TEST(NetDriver, BackPressureAndQueueLimit)
{
    PyChild py(kCountingSink, {"wait"});
    int port = std::stoi(py.readLine());
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> s = driver->connect("tcp", "", 0, "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitFor([&] { return rec->ready.load() == 1; }));
    Handle<NetTcpConnI> conn = s.dynamicCast<NetTcpConnI>();
    ASSERT_TRUE(conn);

    std::string chunk(1 << 20, 'z');
    long long accepted = 0;
    int guard = 0;
    while (s->isSendReady() && ++guard < 200) {
        ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>(chunk.data()), 1 << 20), 1 << 20);
        accepted += 1 << 20;
    }
    EXPECT_GE(conn->queuedBytes(), 524288);
    EXPECT_EQ(rec->sendReady.load(), 0);
    // Accepted while at most 64 MiB are queued before it; refused from 64 MiB + 1 on.
    for (guard = 0; guard < 200; ++guard) {
        int queued = conn->queuedBytes();
        int r = s->send(reinterpret_cast<const unsigned char*>(chunk.data()), 1 << 20);
        if (queued >= 67108865) {
            EXPECT_EQ(r, -1);
            // Nothing added; the kernel may still take some of the queue meanwhile.
            EXPECT_LE(conn->queuedBytes(), queued);
            break;
        }
        ASSERT_EQ(r, 1 << 20);
        accepted += 1 << 20;
    }
    EXPECT_LT(guard, 200);

    py.writeLine("go");
    ASSERT_TRUE(waitFor([&] { return rec->sendReady.load() == 1; }, 20000));
    EXPECT_EQ(conn->queuedBytes(), 0);
    EXPECT_TRUE(s->isSendReady());
    // A receiver set late still hears exactly one of ready or close.
    Handle<Recorder> late = new Recorder, afterClose = new Recorder;
    conn->setReceiver(late.get());
    EXPECT_TRUE(waitFor([&] { return late->ready.load() == 1; }));
    s->close();
    conn->setReceiver(afterClose.get());
    EXPECT_TRUE(waitFor([&] { return afterClose->closed.load() == 1; }));
    EXPECT_EQ(late->closed.load() + afterClose->ready.load(), 0);
    std::string counted = py.readLine();
    EXPECT_EQ(std::stoll(counted.substr(0, counted.find(' '))), accepted);
    // The flow record saw the same bytes (IPv4 and TCP classes, and the total).
    long long perClass[6] = {};
    int n = 6;
    ASSERT_TRUE(waitFor([&] { return driver->totalSendBytes(perClass, &n) == accepted; }, 5000));
    EXPECT_EQ(perClass[NetFlowIpv4], accepted);
    EXPECT_EQ(perClass[NetFlowTcp], accepted);
    EXPECT_EQ(perClass[NetFlowIpv6], 0);
    EXPECT_EQ(rec->closed.load(), 0); // a user close tells nobody
    driver->shutdown();
}

TEST(NetDriver, BytesSentBeforeCloseReachThePeer)
{
    PyChild py(kCountingSink, {"now"});
    int port = std::stoi(py.readLine());
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> s = driver->connect("tcp", "", 0, "127.0.0.1", port, rec.get(), false);
    ASSERT_TRUE(waitFor([&] { return rec->ready.load() == 1; }));
    std::mt19937 rng(3);
    std::string data = randomBytes(rng, 65536);
    unsigned long long sum = 0;
    for (unsigned char c : data) sum += c;
    ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>(data.data()), 65536), 65536);
    s->close();
    EXPECT_EQ(py.readLine(), "65536 " + std::to_string(sum % 4294967296ull));
    driver->shutdown();
}

// Holds the poll thread inside its first delivery until the test opens the gate.
class GatedRecorder : public Recorder {
public:
    void recv(const unsigned char* data, int len) override
    {
        Recorder::recv(data, len);
        std::unique_lock<std::mutex> g(gateMu);
        entered = true;
        gateCv.notify_all();
        gateCv.wait(g, [&] { return open; });
    }
    // The poll thread is held in its first delivery.
    bool waitEntered()
    {
        return waitFor([&] {
            std::lock_guard<std::mutex> g(gateMu);
            return entered;
        });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(gateMu);
        open = true;
        gateCv.notify_all();
    }
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool entered = false, open = false;
};

// A peer that answers and then closes with our bytes unread resets the connection. A send that
// fails on that reset must not throw away the answer the socket still holds: the reader takes
// it, then sees the close.
TEST(NetDriver, AnswerBeforeAResetSurvivesAFailedSend)
{
    RawListener server;
    Handle<NetDriverI> driver = makeDriver();
    Handle<GatedRecorder> rec = new GatedRecorder;
    Handle<NetSender> s = driver->connect("tcp", "", 0, "127.0.0.1", server.port, rec.get(), false);
    int peer = server.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitFor([&] { return rec->ready.load() == 1; }));
    ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>("request"), 7), 7);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    rawSend(peer, "first");
    ASSERT_TRUE(rec->waitEntered());
    rawSend(peer, "answer");
    server.accepted.clear();
    close(peer); // "request" unread: a reset
    int fd = s->getSocket();
    ASSERT_TRUE(waitFor([&] {
        tcp_info ti{};
        socklen_t len = sizeof(ti);
        return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_state == TCP_CLOSE;
    }));
    s->send(reinterpret_cast<const unsigned char*>("more"), 4);
    rec->release();
    ASSERT_TRUE(waitFor([&] { return rec->closed.load() == 1; }));
    std::string got;
    for (const std::string& part : rec->takePackets()) got += part;
    EXPECT_EQ(got, "firstanswer");
    driver->shutdown();
}

// Our close with the peer's bytes still unread: the peer gets our last bytes and an orderly
// end, not a reset (a reset may throw away an answer still on its way).
TEST(NetDriver, CloseWithUnreadBytesEndsInOrder)
{
    RawListener server;
    Handle<NetDriverI> driver = makeDriver();
    Handle<GatedRecorder> rec = new GatedRecorder;
    Handle<NetSender> s = driver->connect("tcp", "", 0, "127.0.0.1", server.port, rec.get(), false);
    int peer = server.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitFor([&] { return rec->ready.load() == 1; }));
    rawSend(peer, "first");
    ASSERT_TRUE(rec->waitEntered());
    rawSend(peer, "unread");
    int fd = s->getSocket();
    ASSERT_TRUE(waitFor([&] {
        int n = 0;
        return ioctl(fd, FIONREAD, &n) == 0 && n == 6;
    }));
    ASSERT_EQ(s->send(reinterpret_cast<const unsigned char*>("answer"), 6), 6);
    s->close();
    EXPECT_EQ(rawRead(peer, 64), "answer");
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char c;
    errno = 0;
    EXPECT_EQ(recv(peer, &c, 1, 0), 0) << "errno " << errno;
    rec->release();
    driver->shutdown();
}

TEST(NetDriver, FailureCodes)
{
    Handle<NetDriverI> driver = makeDriver();
    LogCapture log;
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    socklen_t alen = sizeof(a);
    getsockname(busy, reinterpret_cast<sockaddr*>(&a), &alen);
    int busyPort = ntohs(a.sin_port);
    int closedPort = wexo::test::freeLoopbackPort();

    struct Case {
        bool listen;
        const char* protocol;
        const char* host;
        int port;
        const char* proxy; // Network.HttpsProxy for this case
        const char* code;
        int logPort = -1; // the port the line names: the proxy's once one is chosen
    } cases[] = {
        {false, "arc", "127.0.0.1", 80, "", "0x0"},
        {false, "tcp", "0.0.0.0", 5000, "", "0x41"},
        {false, "tcp", "127.0.0.1", 0, "", "0x41"},
        {false, "udp", "::", 5000, "", "0x42"},
        {false, "tcp", "", 5000, "", "0x20"},
        {false, "tls", "127.0.0.1", 5000, "", "0x11"},
        {false, "gmtlsp", "127.0.0.1", 5000, "", "0x11"},
        {false, "http", "a b", 5000, "127.0.0.1:1", "0x74", 1}, // unsafe request-line host text
        {false, "httpp", "x\r\nEvil: 1", 5000, "127.0.0.1:1", "0x75", 1},
        {false, "tcp", "10.9.8.7", 5000, "127.0.0.1:65535", "0x21"},
        {false, "tcp", "a b", 5000, "127.0.0.1:1", "0x70", 1},          // unsafe CONNECT host text
        {false, "tcpp", "x\r\nEvil: 1", 5000, "127.0.0.1:1", "0x71", 1},
        {true, "bogus", "127.0.0.1", 0, "", "0x0"},
        {true, "tls", "127.0.0.1", 0, "", "0x32"},
        {true, "tlsp", "127.0.0.1", 0, "", "0x34"},
        {true, "gmtls", "127.0.0.1", 0, "", "0x36"},
        {true, "gmtlsp", "127.0.0.1", 0, "", "0x38"},
        {true, "tcp", "192.0.2.7", 0, "", "0x30"}, // not ours: never the wildcard instead
        {true, "tcpp", "127.0.0.1", busyPort, "", "0x31"},
        {true, "udp", "192.0.2.7", 0, "", "0x50"},
    };
    for (const Case& c : cases) {
        driver->setConfig("Network.HttpsProxy", c.proxy);
        log.clear();
        Handle<Recorder> rec = new Recorder;
        Handle<NetSender> s = c.listen ? driver->listen(c.protocol, c.host, c.port, rec.get(), false)
                                       : driver->connect(c.protocol, "", 0, c.host, c.port, rec.get(), false);
        EXPECT_FALSE(s) << c.protocol << "://" << c.host;
        std::string line = std::string(c.listen ? "content:NetDriverI::listen " : "content:NetDriverI::connect to ") +
                           c.protocol + "://" + c.host + ":" + std::to_string(c.logPort >= 0 ? c.logPort : c.port) + " failed " + c.code;
        EXPECT_TRUE(log.contains(line)) << line;
    }
    driver->setConfig("Network.HttpsProxy", "");

    // A second UDP listen on a fixed port shares the set only while the set takes its receiver.
    int udpPort = wexo::test::freeLoopbackPort(true);
    Handle<NetSender> first = driver->listen("udp", "127.0.0.1", udpPort, new Recorder, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(localPort(first), udpPort);
    log.clear();
    EXPECT_FALSE(driver->listen("udp", "127.0.0.1", udpPort, new Recorder, true));
    EXPECT_TRUE(log.contains("content:NetDriverI::listen udp://127.0.0.1:" + std::to_string(udpPort) + " failed 0x52"));
    first->close();
    Handle<NetSender> again = driver->listen("udp", "127.0.0.1", udpPort, new Recorder, true);
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), first.get());
    again->close();

    // Through no proxy for listed hosts: a refused direct connect ends in onConnClose.
    driver->setConfig("Network.HttpsProxy", "127.0.0.1:1");
    driver->setConfig("Network.NoProxyHosts", "10.0.0.1 127.0.0.");
    Handle<Recorder> rec = new Recorder;
    Handle<NetSender> direct = driver->connect("tcp", "", 0, "127.0.0.1", closedPort, rec.get(), false);
    ASSERT_TRUE(direct);
    EXPECT_TRUE(waitFor([&] { return rec->closed.load() == 1; }));
    EXPECT_EQ(rec->ready.load(), 0);
    close(busy);
    driver->shutdown();
}

// A dial whose source port is the port it dials, with nothing listening there, is the simultaneous
// open of a socket with itself (a redial of a dead port in the ephemeral range may draw that port):
// it fails like a dead port, and the port is free for the restarted server at once.
TEST(NetDriver, ConnectionToItselfIsRefused)
{
    Handle<NetDriverI> driver = makeDriver();
    LogCapture log;
    int port = wexo::test::freeLoopbackPort();
    for (const char* protocol : {"tcp", "tcpp"}) {
        SCOPED_TRACE(protocol);
        log.clear();
        Handle<Recorder> rec = new Recorder;
        Handle<NetSender> s = driver->connect(protocol, "127.0.0.1", port, "127.0.0.1", port, rec.get(), false);
        EXPECT_FALSE(s);
        if (s) {
            // What the socket would do: its own bytes come back to it.
            s->send(reinterpret_cast<const unsigned char*>("self"), 4);
            EXPECT_TRUE(waitFor([&] { return rec->byteCount() >= 4; }));
            s->close();
        }
        EXPECT_TRUE(log.contains("connected to itself,remote:127.0.0.1:" + std::to_string(port)));
        EXPECT_TRUE(log.contains(std::string("content:NetDriverI::connect to ") + protocol + "://127.0.0.1:" +
                                 std::to_string(port) + " failed"));
    }
    Handle<Recorder> server = new Recorder;
    Handle<NetSender> listener = driver->listen("tcp", "127.0.0.1", port, server.get(), false);
    EXPECT_TRUE(listener);
    driver->shutdown();
}

TEST(NetDriver, NetworkDownAndShutdown)
{
    Handle<NetDriverI> driver = makeDriver();
    LogCapture log;
    Handle<Recorder> udpOwner = new Recorder;
    Handle<NetSender> udp = driver->listen("udp", "127.0.0.1", 0, udpOwner.get(), false);
    ASSERT_TRUE(udp);
    driver->setNetworkChanged(true, true);
    EXPECT_TRUE(udp->isClosed());
    EXPECT_FALSE(driver->connect("tcp", "", 0, "127.0.0.1", 5000, new Recorder, false));
    EXPECT_TRUE(log.contains("content:NetDriverI::connect to tcp://127.0.0.1:5000 failed 0x12"));
    Handle<NetSender> l = driver->listen("tcp", "127.0.0.1", 0, new Recorder, false);
    EXPECT_TRUE(l);
    driver->setNetworkChanged(true, false);
    // The owner is told on the poll thread, which holds queued callbacks while the network is
    // down: by now at the latest.
    EXPECT_TRUE(waitFor([&] { return udpOwner->closed.load() == 1; }));

    driver->shutdown();
    log.clear();
    driver->shutdown();
    EXPECT_FALSE(log.contains("content:NetDriverI::shutdown"));
    EXPECT_FALSE(driver->connect("tcp", "", 0, "127.0.0.1", 5000, new Recorder, false));
    EXPECT_TRUE(log.contains("content:NetDriverI::connect to tcp://127.0.0.1:5000 failed 0x10"));
    EXPECT_EQ(driver->watchDogCheck(1), 0u);
    EXPECT_TRUE(l->isClosed());
}

// Two thousand accepted connections on one poll thread, descriptors above 1023 included.
TEST(NetDriver, ThousandsOfSockets)
{
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_cur < 8192) {
        rl.rlim_cur = rl.rlim_max < 8192 ? rl.rlim_max : 8192; // both ends live here: 4,000 and some
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    Handle<NetDriverI> driver = makeDriver();
    Handle<Recorder> owner = new Recorder;
    owner->childEcho = true;
    Handle<NetSender> l = driver->listen("tcp", "127.0.0.1", 0, owner.get(), false);
    ASSERT_TRUE(l);
    int port = localPort(l);
    std::vector<int> clients;
    for (int i = 0; i < 2000; ++i) {
        int fd = rawSocket(SOCK_STREAM, "127.0.0.1", port, true);
        ASSERT_GE(fd, 0) << i;
        clients.push_back(fd);
    }
    ASSERT_TRUE(waitFor([&] { return owner->offered.load() == 2000; }, 20000));
    int highest = 0;
    for (auto& c : owner->takeChildren()) highest = std::max(highest, c->sender->getSocket());
    EXPECT_GT(highest, 1023);
    for (int fd : clients) ASSERT_EQ(send(fd, "k", 1, 0), 1);
    for (int fd : clients) ASSERT_EQ(rawRead(fd, 1), "k");
    for (int fd : clients) close(fd);
    driver->shutdown();
}
