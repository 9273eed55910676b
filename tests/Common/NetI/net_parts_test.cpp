// wexo:sanitize
// Driver parts without a network: settings, the packet framer's reassembly, the proxy answer,
// the packet queue, flow records on a fake clock, and the poll layer's own rules.
#include "tests/Common/NetI/net_test_util.h"

#include <gtest/gtest.h>

#include "Common/Constants.h"

namespace net_parts_test {

using namespace Common;
using namespace nettest;

namespace {

// Captures what a framer hands to its inner connection.
class Capture : public NetSender {
public:
    int send(const Stream& s) override
    {
        int n = 0;
        const unsigned char* p = s.getData(n, 0);
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return n;
    }
    void close() override { closed = true; }
    bool isSendReady() override { return !closed; }
    bool isClosed() override { return closed; }
    String protocol() override { return "tcp"; }
    int getSocket() override { return 7; }
    bool getLocal(String&, int&) override { return false; }
    std::string out;
    bool closed = false;
};

// Fake tick source for code that reads Common::getCurTicks.
struct FakeTicks {
    explicit FakeTicks(int64_t start = 1000000) : clock(start)
    {
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    }
    ~FakeTicks() { Common::setTickSource(nullptr); }
    wexo::test::FakeClock clock;
};

std::string frame(const std::string& body)
{
    uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

} // namespace

TEST(NetSettings, ParsesEveryKey)
{
    Handle<NetDriverI> d = NetDriver::create(100, 1).dynamicCast<NetDriverI>();
    LogCapture log;
    d->setConfig("Network.HostMaps", "10.0.0.1|10.0.0.2; 2001:0db8:0:0:0:0:0:1 | 2001:db8::2;x;|y;"
                                     "2001:db8::5:2001:db8::6");
    EXPECT_EQ(d->getHostMap("10.0.0.1"), "10.0.0.2");
    EXPECT_EQ(d->getHostMap("2001:db8::1"), "2001:db8::2");          // canonical key
    EXPECT_EQ(d->getHostMap("2001:db8:0:0:0:0:0:1"), "2001:db8::2"); // as the resolver writes it
    EXPECT_EQ(d->getHostMap("10.0.0.9"), "10.0.0.9");
    EXPECT_EQ(d->getHostMap("2001"), "db8::5:2001:db8::6"); // without "|" the first ":" cuts
    EXPECT_EQ(d->getConfig("Network.HostMaps"), "10.0.0.1|10.0.0.2; 2001:0db8:0:0:0:0:0:1 | 2001:db8::2;x;|y;"
                                                "2001:db8::5:2001:db8::6");

    d->setConfig("Network.SrcPortMaps", "1.2.3.4:5060:6000; 1.2.3.4 : 5061 :70000;;5.6.7.8:1");
    EXPECT_EQ(d->getSrcPortMap(0, "1.2.3.4", 5060), 6000);
    EXPECT_EQ(d->getSrcPortMap(0, "1.2.3.4", 5061), 0); // 70000 is no port
    EXPECT_EQ(d->getSrcPortMap(7, "1.2.3.4", 5060), 7);

    d->setConfig("Network.NoProxyHosts", "192.168.\t10.0.0.1;1.2.3");
    struct {
        const char* host;
        bool proxied;
    } hosts[] = {{"192.168.1.5", false}, {"10.0.0.15", false}, {"1.2.3.4", false}, {"11.2.3.4", true}, {"8.8.8.8", true}};
    for (auto& h : hosts) EXPECT_EQ(d->isProxyHost(h.host), h.proxied) << h.host;

    d->setConfig("Network.HttpsProxy", "proxy:3128");
    d->setConfig("Network.HttpsProxy", "proxy:3128");
    EXPECT_EQ(log.count("content:NetDriverI::setConfig Network.HttpsProxy proxy:3128"), 1);
    EXPECT_EQ(d->getConfig("Network.HttpsProxy"), "proxy:3128");

    struct {
        const char* value;
        const char* request;
        const char* response;
    } messages[] = {{"ping***pong", "ping", "pong"}, {"hello", "", "hello"}, {"***", "", "***"},
                    {"a***b***c", "a", "b***c"},     {"", "", "OK"}};
    for (auto& m : messages) {
        d->setConfig("Network.HealthCheck.Message", m.value);
        RecLock g(d->_healthMutex);
        EXPECT_EQ(d->_healthRequest, m.request) << m.value;
        EXPECT_EQ(d->_healthResponse, m.response) << m.value;
    }

    std::string list = "0.0.0.0 :: 10.0.0.1 10.0.0.1 bad";
    for (int i = 2; i <= 20; ++i) list += " 10.0.0." + std::to_string(i);
    d->setConfig("Network.HealthCheck.Whitelist", list.c_str());
    d->setConfig("Network.HealthCheck.Ports", "80 443/tcp 5000/udp 0/udp 70000 9/sctp");
    {
        RecLock g(d->_healthMutex);
        ASSERT_EQ(d->_healthWhitelistCount, 16);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(net_addr2text(&d->_healthWhitelist[i]), ("10.0.0." + std::to_string(i + 1)).c_str());
        EXPECT_EQ(d->_healthTcpPorts, (std::set<int>{80, 443}));
        EXPECT_EQ(d->_healthUdpPorts, (std::set<int>{80, 5000}));
    }
    d->setConfig("Debug", "1");
    EXPECT_TRUE(d->isDebug());
    EXPECT_EQ(d->getConfig("Network.Tls.VerifyMode"), "1"); // answered by the TLS manager
    d->shutdown();
}

TEST(NetFramer, ReassemblesAndRefuses)
{
    Handle<Capture> inner = new Capture;
    Handle<Recorder> up = new Recorder;
    Handle<PacketSenderI> f = new PacketSenderI(inner.get(), up.get());

    EXPECT_EQ(f->send(Stream()), -1);
    EXPECT_EQ(f->send(reinterpret_cast<const unsigned char*>("abc"), 3), 7);
    EXPECT_EQ(inner->out, frame("abc"));

    // Length bytes one at a time, the body in two pieces, then two frames in one read.
    std::string wire = frame("hello") + frame("x") + frame("yz");
    for (size_t i = 0; i < 4; ++i) f->recv(reinterpret_cast<const unsigned char*>(&wire[i]), 1);
    f->recv(reinterpret_cast<const unsigned char*>(&wire[4]), 2);
    EXPECT_EQ(up->packetCount(), 0u);
    f->recv(reinterpret_cast<const unsigned char*>(&wire[6]), 3);
    EXPECT_EQ(up->takePackets(), (std::vector<std::string>{"hello"}));
    f->recv(reinterpret_cast<const unsigned char*>(&wire[9]), static_cast<int>(wire.size() - 9));
    EXPECT_EQ(up->takePackets(), (std::vector<std::string>{"x", "yz"}));

    // An announced 64 MiB frame is waited for without reserving it; one byte more closes.
    std::string big("\x04\x00\x00\x00", 4);
    f->recv(reinterpret_cast<const unsigned char*>(big.data()), 4);
    f->recv(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(up->closed.load(), 0);
    Handle<PacketSenderI> g = new PacketSenderI(new Capture, up.get());
    std::string over("\x04\x00\x00\x01", 4);
    g->recv(reinterpret_cast<const unsigned char*>(over.data()), 4);
    EXPECT_EQ(up->closed.load(), 1);
    EXPECT_TRUE(g->isClosed());
    EXPECT_EQ(g->send(reinterpret_cast<const unsigned char*>("a"), 1), -1);

    // A length of 0 closes as well.
    Handle<Recorder> up2 = new Recorder;
    Handle<Capture> inner2 = new Capture;
    Handle<PacketSenderI> h = new PacketSenderI(inner2.get(), up2.get());
    h->recv(reinterpret_cast<const unsigned char*>("\0\0\0\0"), 4);
    EXPECT_EQ(up2->closed.load(), 1);
    EXPECT_TRUE(inner2->closed);
    f->close();
}

TEST(NetProxy, ConnectRequestAndAnswers)
{
    EXPECT_EQ(proxyConnectRequest("example.com:443"),
              "CONNECT example.com:443 HTTP/1.1\r\nUserAgent: TamblorHttpAgent\r\nHost: example.com:443\r\n"
              "Proxy-Connection: keep-alive\r\nConnection: keep-alive\r\nPragma: no-cache\r\nContent-Length: 0\r\n\r\n");
    struct {
        const char* answer;
        int result;
        int body;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\nDATA", 1, 39},
        {"HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", 1, 27},
        {"HTTP/1.1 204\r\n\r\n", 1, 16},
        {"HTTP/1.1 200 OK\r\n", 0, 0},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", -1, 0},
        {"HTTP/2.0 200 OK\r\n\r\n", -1, 0},
        {"HTTP/1.1  200 OK\r\n\r\n", -1, 0},
        {"HTTP/1.1 2x0 OK\r\n\r\n", -1, 0},
        {"HTTP/1.1 299 OK\r\n\r\n", 1, 19},
        {"HTTP/1.1 300 OK\r\n\r\n", -1, 0},
        {"HTTP/1.1 0200 OK\r\n\r\n", -1, 0},  // a status code has three digits
        {"HTTP/1.1 20 OK\r\n\r\n", -1, 0},
        {"\r\n\r\n", -1, 0},
    };
    for (auto& c : cases) {
        int body = 0;
        EXPECT_EQ(parseProxyAnswer(reinterpret_cast<const unsigned char*>(c.answer), static_cast<int>(std::strlen(c.answer)), body),
                  c.result)
            << c.answer;
        if (c.result == 1) {
            EXPECT_EQ(body, c.body) << c.answer;
        }
    }
    EXPECT_TRUE(isSafeHostText("example.com:443"));
    EXPECT_FALSE(isSafeHostText("a b"));
    EXPECT_FALSE(isSafeHostText("a\r\nb"));
    EXPECT_FALSE(isSafeHostText(String("a\0b", 3)));
    EXPECT_FALSE(isSafeHostText(""));
}

TEST(NetPacketQueue, CommitsAndInserts)
{
    FakeTicks t;
    NetPacketArray q;
    std::string thousand(1000, 'a');
    q.addPacket(new NetPacket(Stream(thousand.data(), 1000)));
    t.clock.advanceMs(30);
    q.addPacket(new NetPacket(Stream("bcd", 3)));
    EXPECT_EQ(q.totalSize(), 1003);
    EXPECT_EQ(q.getDelay(), 30);
    q.commitSize(100); // a partial write cuts the head in place
    EXPECT_EQ(q.totalSize(), 903);
    EXPECT_EQ(q.getPacket(false)->_data.size(), 900);
    q.commitSize(901);
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(q.getPacket(false)->_data.toString(), "cd");
    NetPacketArray front;
    front.addPacket(new NetPacket(Stream("xy", 2)));
    q.insertPackets(front);
    EXPECT_EQ(front.totalSize(), 0);
    EXPECT_EQ(q.totalSize(), 4);
    NetPacket* head = q.getPacket(true);
    EXPECT_EQ(head->_data.toString(), "xy");
    delete head;
    LogCapture log;
    q.commitSize(5); // more than queued: logged, total reset
    EXPECT_EQ(q.totalSize(), 0);
    EXPECT_TRUE(log.contains("content:NetPacketArray::commitSize error:3:0"));
}

TEST(NetFlowRecord, FoldsOncePerSecondByClass)
{
    FakeTicks t;
    NetFlowRecordI rec;
    unsigned pkts = 0, ticks = 0;
    Handle<ConnFlowRecordI> tcp6 = new ConnFlowRecordI(NetFlowIpv6, NetFlowTcp);
    Handle<ConnFlowRecordI> udp4 = new ConnFlowRecordI(NetFlowIpv4, NetFlowUdp);
    rec.addConnFlow(tcp6);
    rec.addConnFlow(udp4);
    for (int i = 0; i < 10; ++i) tcp6->totalSend(100);
    udp4->totalRecv(50);
    long long v[10];
    int n = 10;
    EXPECT_EQ(rec.totalSendBytes(v, &n, pkts, ticks), 1000);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(v[NetFlowIpv6], 1000);
    EXPECT_EQ(v[NetFlowTcp], 1000);
    EXPECT_EQ(v[NetFlowIpv4], 0);
    EXPECT_EQ(rec.totalSendPkts(nullptr, nullptr, pkts, ticks), 10);
    EXPECT_EQ(rec.totalRecvBytes(nullptr, nullptr, pkts, ticks), 50);

    // Within a second the figures stand; afterwards they are folded again.
    tcp6->totalSend(5);
    t.clock.advanceMs(200);
    EXPECT_EQ(rec.totalSendBytes(nullptr, nullptr, pkts, ticks), 1000);
    t.clock.advanceMs(800);
    EXPECT_EQ(rec.totalSendBytes(nullptr, nullptr, pkts, ticks), 1005);

    // A closed record is counted once more, then dropped.
    tcp6->totalSend(7);
    tcp6->close();
    t.clock.advanceMs(1000);
    EXPECT_EQ(rec.totalSendBytes(nullptr, nullptr, pkts, ticks), 1012);
    EXPECT_EQ(rec.flowCount(), 2);
    t.clock.advanceMs(1000);
    rec.totalSendBytes(nullptr, nullptr, pkts, ticks);
    EXPECT_EQ(rec.flowCount(), 1);

    rec.totalReset();
    udp4->totalSend(3);
    t.clock.advanceMs(1000);
    EXPECT_EQ(rec.totalSendBytes(nullptr, nullptr, pkts, ticks), 3);
    EXPECT_EQ(rec.totalRecvBytes(nullptr, nullptr, pkts, ticks), 0);
}

TEST(NetFlowRecord, SendOnlyWarning)
{
    FakeTicks t;
    Handle<NetDriverI> d = NetDriver::create(100, 1).dynamicCast<NetDriverI>();
    LogCapture log;
    Handle<ConnFlowRecordI> f = d->createConnFlowRecord(NetFlowIpv4, NetFlowUdp);
    // Five packets a second, nothing received, a getter polled every second.
    for (int s = 0; s < 5 && !log.contains("content:NetDriver total send/recv pkts:"); ++s) {
        for (int i = 0; i < 5; ++i) f->totalSend(100);
        t.clock.advanceMs(1000);
        d->totalSendPkts(nullptr, nullptr);
        d->watchDogCheck(100000);
    }
    EXPECT_TRUE(log.contains("content:NetDriver total send/recv pkts:"));
    {
        BufferLock g(d->_sendOnlyLock);
        EXPECT_EQ(d->_sendOnlyPkts, 0u); // counting starts again
    }
    d->shutdown();
}

TEST(NetPoll, CapacityCloseAndDeferredFree)
{
    FakeTicks t;
    LogCapture log;
    Common::setLogLevel(4);
    net_data* nd = net_poll_create(2, nullptr);
    ASSERT_TRUE(nd);
    net_addr any;
    net_host2addr("127.0.0.1", 0, 1, &any);
    net_fd* f[3];
    for (auto& x : f) {
        net_addr a = any;
        x = net_udp_open(nd, &a, false, 0, 0);
        ASSERT_TRUE(x);
    }
    EXPECT_TRUE(net_set_userdata(f[0], nullptr));
    EXPECT_TRUE(net_set_userdata(f[1], nullptr));
    EXPECT_FALSE(net_set_userdata(f[2], nullptr)); // beyond the capacity
    EXPECT_TRUE(f[2]->deleted);
    EXPECT_TRUE(log.contains("add error"));
    EXPECT_EQ(net_item_count(net_poll_set(nd)), 2);

    net_close(f[0]);
    net_close(f[0]); // twice is harmless
    EXPECT_EQ(f[0]->sock, -1);
    EXPECT_TRUE(f[0]->deleted); // still readable after the close
    EXPECT_TRUE(log.contains("content:net_close net_fd:"));
    t.clock.advanceMs(14999);
    net_wait_fd(nd, 0);
    EXPECT_TRUE(f[0]->deleted);
    EXPECT_FALSE(log.contains(" free"));
    t.clock.advanceMs(1);
    net_wait_fd(nd, 0); // freed now
    EXPECT_TRUE(log.contains(" free"));
    net_close(f[1]);
    net_close(f[2]);
    net_poll_destroy(nd);
}

TEST(NetPoll, ResetSendDropsRecord)
{
    net_data* nd = net_poll_create(16, nullptr);
    int lfd = rawSocket(SOCK_STREAM, "127.0.0.1", 0, false);
    ASSERT_EQ(listen(lfd, 1), 0);
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    net_addr remote;
    net_host2addr("127.0.0.1", ntohs(a.sin_port), 1, &remote);
    net_fd* c = net_tcp_conn(nd, nullptr, &remote, false, 0, 0);
    ASSERT_TRUE(c);
    int peer = accept(lfd, nullptr, nullptr);
    linger lg{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(peer); // a reset
    int r = 0;
    ASSERT_TRUE(waitFor([&] {
        r = net_send(c, "x", 1);
        return r < 0 && c->deleted;
    }));
    EXPECT_EQ(net_send(c, "x", 1), -1); // no further sends are tried
    net_close(c);
    close(lfd);
    net_poll_destroy(nd);
}

TEST(NetKeystream, SameBytesBothEnds)
{
    Keystream a(0x12345678), b(0x12345678);
    unsigned char data[100];
    for (int i = 0; i < 100; ++i) data[i] = static_cast<unsigned char>(i);
    a.apply(data, 37);
    a.apply(data + 37, 63);
    int same = 0;
    for (int i = 0; i < 100; ++i) same += data[i] == i;
    EXPECT_LT(same, 10);
    b.apply(data, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(data[i], i);
    // The first block follows the rule by hand: h = seed + K1.
    Keystream c(1);
    uint32_t h = 1 + kKeystreamK1;
    EXPECT_EQ(c.next(), static_cast<unsigned char>(h >> 24));
}

}  // namespace net_parts_test
