// wexo:sanitize
// The P2P client: NAT types and check targets as tables from injected STUN results and sync
// messages, STUN timing, the checks' answers and choice, and failure after four attempts, on a
// recording driver and a fake clock; then two clients with coturn on a loopback block.
#include "tests/Router/p2p_test_util.h"

#include <arpa/inet.h>
#include <csignal>
#include <sys/wait.h>

#include "Common/Util.h"
#include "tests/support/coturn.h"
#include "tests/support/forked.h"
#include "tests/Router/router_path_test_util.h"

namespace p2p_client_test {

// A stopped client's thread ends on its own within a tick; a test that returned before it left
// the thread to the process's exit, which abandons the thread's own OpenSSL random state.
bool threadsEnded(int before)
{
    return wexo::test::waitFor([&] { return Common::ThreadWatcher::instance()->count() <= before; }, 10000);
}

using namespace p2ptest;
using p2ptest::Owner;

namespace {

int natType(const Handle<P2pClientI>& c)
{
    String s = c->statistics();
    int at = s.find("nattype ");
    if (at < 0) return -99;
    int end = at + 8;
    while (end < s.size() && (s[end] == '-' || (s[end] >= '0' && s[end] <= '9'))) ++end;
    return s.substr(at + 8, end - at - 8).toInt(-99);
}

Stream syncMessage(const char* pubHost, int pubPort, const char* prvHost, int prvPort, int ack = 0)
{
    P2pSyncMessage m;
    m.pubHost = pubHost;
    m.pubPort = pubPort;
    m.prvHost = prvHost;
    m.prvPort = prvPort;
    m.ack = ack;
    return p2pSyncEncode(m);
}

void feed(const Handle<NetReceiver>& r, const unsigned char* d, int n) { r->recv(d, n); }

struct Client {
    explicit Client(const char* stun2 = "")
    {
        driver = new FakeDriver;
        owner = new Owner;
        c = new P2pClientI(driver.get(), "3.100", "3.200", "198.51.100.1", stun2, owner.get());
        c->start(false);
    }
    ~Client()
    {
        c->stop();
        // Each socket keeps its receiver, which keeps the client.
        for (auto* list : {&driver->listens, &driver->connects, &driver->syncs})
            for (auto& sock : *list) sock->receiver = 0;
    }
    Handle<FakeDriver> driver;
    Handle<Owner> owner;
    Handle<P2pClientI> c;
};

} // namespace

TEST(P2pClient, NatTypeFromStunResults)
{
    struct Result {
        const char* mapped;
        int mappedPort;
        const char* local;
        int localPort;
    };
    struct Case {
        const char* name;
        Result stun2, stun1;
        int nat;
    };
    const Case cases[] = {
        {"no NAT", {"10.0.0.5", 40000, "10.0.0.5", 40000}, {"10.0.0.5", 40000, "10.0.0.5", 40000}, 0},
        {"one mapping", {"203.0.113.9", 5000, "10.0.0.5", 40000}, {"203.0.113.9", 5000, "10.0.0.5", 40000}, 1},
        {"mapped port differs", {"203.0.113.9", 5002, "10.0.0.5", 40000}, {"203.0.113.9", 5000, "10.0.0.5", 40000}, 4},
        {"mapped host differs", {"203.0.113.10", 5000, "10.0.0.5", 40000}, {"203.0.113.9", 5000, "10.0.0.5", 40000}, 5},
        {"local sockets differ", {"203.0.113.9", 5000, "10.0.0.6", 40000}, {"203.0.113.9", 5000, "10.0.0.5", 40000}, -1},
        {"server 2 silent", {"", 0, "", 0}, {"203.0.113.9", 5000, "10.0.0.5", 40000}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client cl("198.51.100.2");
        ASSERT_EQ(cl.driver->connects.size(), 2u); // a query to each server, from the listener's port
        EXPECT_EQ(cl.driver->targets(), (std::vector<std::string>{"198.51.100.2:3478", "198.51.100.1:3478"}));
        EXPECT_EQ(cl.driver->connects[0]->localPort, 40000);
        cl.c->onEchoResult(2, k.stun2.mapped, k.stun2.mappedPort, k.stun2.local, k.stun2.localPort);
        cl.c->onEchoResult(1, k.stun1.mapped, k.stun1.mappedPort, k.stun1.local, k.stun1.localPort);
        EXPECT_EQ(natType(cl.c), k.nat);
        EXPECT_EQ(cl.c->statistics().find("(stun2: ") >= 0, k.nat >= 4);
    }
    // Server 2 is only asked when it differs from server 1 and both are IPv4.
    for (const char* stun2 : {"198.51.100.1", "", "2001:db8::2"}) {
        Client cl(stun2);
        EXPECT_EQ(cl.driver->targets(), (std::vector<std::string>{"198.51.100.1:3478"})) << stun2;
    }
}

TEST(P2pClient, CheckTargetsFromTheSync)
{
    struct Case {
        const char* name;
        const char* peerPub;
        int peerPubPort;
        const char* peerPrv;
        int peerPrvPort;
        std::vector<std::string> targets;
    };
    // Our candidates: public 203.0.113.9:5000, private 10.0.0.5:40000.
    const Case cases[] = {
        {"behind the same NAT", "203.0.113.9", 5004, "10.0.0.7", 40002, {"10.0.0.7:40002"}},
        {"public port equals private", "198.51.100.7", 6000, "198.51.100.7", 6000, {"198.51.100.7:6000"}},
        {"another NAT", "198.51.100.7", 6000, "10.1.1.1", 7000,
         {"198.51.100.7:6000", "198.51.100.7:6002", "198.51.100.7:6001", "10.1.1.1:7000"}},
        {"the peer's private socket is ours", "198.51.100.7", 6000, "10.0.0.5", 40000,
         {"198.51.100.7:6000", "198.51.100.7:6002", "198.51.100.7:6001"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client cl;
        cl.c->onEchoResult(1, "203.0.113.9", 5000, "10.0.0.5", 40000);
        // Our candidates went to the peer at once, over overlay port 2.
        ASSERT_EQ(cl.driver->syncs.size(), 1u);
        EXPECT_EQ(cl.driver->syncs[0]->remoteHost, String("3.200"));
        EXPECT_EQ(cl.driver->syncs[0]->remotePort, 2);
        EXPECT_EQ(cl.driver->syncs[0]->localPort, 2);
        auto sent = cl.driver->syncs[0]->take();
        ASSERT_FALSE(sent.empty());
        P2pSyncMessage ours;
        ASSERT_TRUE(p2pSyncDecode(Stream(sent.back().second.data(), static_cast<int>(sent.back().second.size())), ours));
        EXPECT_EQ(ours.pubHost, String("203.0.113.9"));
        EXPECT_EQ(ours.pubPort, 5000);
        EXPECT_EQ(ours.prvPort, 40000);
        size_t before = cl.driver->connects.size();
        cl.c->onSyncRecv(syncMessage(k.peerPub, k.peerPubPort, k.peerPrv, k.peerPrvPort, 0));
        EXPECT_EQ(cl.driver->targets(before), k.targets);
        for (size_t i = before; i < cl.driver->connects.size(); ++i) {
            EXPECT_EQ(cl.driver->connects[i]->localPort, 40000);
            // Each check asks at once: the 40-byte request with both ends' ids.
            auto req = cl.driver->connects[i]->take();
            ASSERT_EQ(req.size(), 1u);
            ASSERT_EQ(req[0].second.size(), 40u);
            EXPECT_EQ(req[0].second.substr(8, 4), std::string("\x89\x87\x22\x83"));
        }
        // The peer did not acknowledge our port: ours is sent again at once.
        EXPECT_FALSE(cl.driver->syncs[0]->take().empty());
    }
}

TEST(P2pClient, StunRequestTiming)
{
    pathtest::FakeTicks ft;
    Client cl;
    auto stun = cl.driver->connects.at(0);
    unsigned start = ft.now();
    for (int i = 0; i < 400; ++i) {
        ft.clock.advanceMs(10);
        cl.c->schd();
    }
    std::vector<int> at;
    for (auto& [t, bytes] : stun->take()) {
        EXPECT_EQ(bytes.size(), 20u);
        at.push_back(static_cast<int>(t - start));
    }
    EXPECT_EQ(at, (std::vector<int>{0, 200, 600, 1400, 2400, 3400}));
}

// The STUN query's id: never the same in processes that start alike (forked from this one, on
// one fake clock value, after this thread drew ids), and an answer to another id is dropped.
TEST(P2pClient, StunQueryIdIsUnguessableAndChecked)
{
    pathtest::FakeTicks ft;
    auto firstId = [] {
        Client cl;
        auto sent = cl.driver->connects.at(0)->take();
        return sent.empty() ? std::string() : sent[0].second.substr(8, 12);
    };
    const std::string parent = firstId();
    std::vector<std::string> ids = wexo::test::forkedOutputs(3, firstId);
    ids.push_back(parent);
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(ids[i].size(), 12u) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(ids[i], ids[j]) << i << " " << j;
    }

    Client cl;
    auto stun = cl.driver->connects.at(0);
    const std::string request = stun->take().at(0).second;
    // A success response with MAPPED-ADDRESS 203.0.113.9:5000 to the request's id.
    std::string answer = request.substr(0, 20) + std::string("\x00\x01\x00\x08\x00\x01\x13\x88\xCB\x00\x71\x09", 12);
    answer[0] = 0x01;
    answer[1] = 0x01;
    answer[3] = 12;
    // The same answer to another id, naming another address.
    std::string forged = answer;
    forged[8] ^= 0x40;
    forged[31] = 0x66;
    auto announced = [&] {
        std::vector<std::string> hosts;
        for (auto& [t, bytes] : cl.driver->syncs.at(0)->take()) {
            P2pSyncMessage m;
            if (p2pSyncDecode(Stream(bytes.data(), static_cast<int>(bytes.size())), m))
                hosts.push_back(std::string(m.pubHost.c_str()) + ":" + std::to_string(m.pubPort));
        }
        return hosts;
    };
    feed(stun->receiver, reinterpret_cast<const unsigned char*>(forged.data()), static_cast<int>(forged.size()));
    // Still asking: the forged answer ended nothing and announced nothing.
    bool asked = false;
    for (int i = 0; i < 30 && !asked; ++i) {
        ft.clock.advanceMs(100);
        cl.c->schd();
        asked = !stun->take().empty();
    }
    EXPECT_TRUE(asked);
    for (const std::string& h : announced())
        EXPECT_EQ(h.find("203.0.113.102"), std::string::npos) << h;
    feed(stun->receiver, reinterpret_cast<const unsigned char*>(answer.data()), static_cast<int>(answer.size()));
    const std::vector<std::string> hosts = announced();
    ASSERT_FALSE(hosts.empty());
    EXPECT_EQ(hosts.back(), "203.0.113.9:5000");
}

TEST(P2pClient, ChecksAnsweredAndChosen)
{
    Client cl;
    cl.c->onEchoResult(1, "10.0.0.5", 40000, "10.0.0.5", 40000);
    auto incoming = [&](const char* host) {
        Handle<FakeSocket> s = new FakeSocket;
        s->remoteHost = host;
        s->remotePort = 6000;
        Handle<NetReceiver> r = cl.c->recvConnection(s.get());
        return std::make_pair(s, r);
    };
    unsigned char tid[12];
    p2pCheckTransactionId(tid, 6000, 6000, 40000, 40000);
    const P2pIds peer{3, 200, 3, 100};

    // STUN servers' own port does not open a check.
    {
        Handle<FakeSocket> s = new FakeSocket;
        s->remoteHost = "198.51.100.1";
        s->remotePort = 3478;
        EXPECT_FALSE(cl.c->recvConnection(s.get()));
    }
    // A check for another pair is dropped unanswered; one with the prefix but no ids is answered.
    auto [s1, r1] = incoming("198.51.100.7");
    ASSERT_TRUE(r1);
    unsigned char req[kP2pCheckSize];
    p2pCheckRequest(req, tid, P2pIds{3, 201, 3, 100});
    feed(r1, req, kP2pCheckSize);
    EXPECT_TRUE(s1->take().empty());
    unsigned char bare[kStunRequestSize];
    stunBindingRequest(bare, tid);
    feed(r1, bare, kStunRequestSize);
    auto answer = s1->take();
    ASSERT_EQ(answer.size(), 1u);
    String host;
    int port = 0;
    ASSERT_TRUE(stunReadBindingResponse(reinterpret_cast<const unsigned char*>(answer[0].second.data()),
                                        static_cast<int>(answer[0].second.size()), tid, host, port));
    EXPECT_EQ(host, String("198.51.100.7"));
    EXPECT_EQ(port, 6000);
    // Nobody named that host yet: answered, not chosen.
    cl.c->schd();
    EXPECT_EQ(cl.c->getRemoteVer(), -1);

    // A spoofer elsewhere sends a perfect check; the peer's sync names only the peer's hosts. The
    // check that connected before its host was named is taken on the next tick, the spoofer never.
    auto [spoof, rs] = incoming("192.0.2.66");
    p2pCheckRequest(req, tid, peer);
    feed(rs, req, kP2pCheckSize);
    EXPECT_EQ(spoof->take().size(), 1u);
    cl.c->schd();
    EXPECT_EQ(cl.owner->ready, 0);
    cl.c->onSyncRecv(syncMessage("198.51.100.7", 6000, "198.51.100.7", 6000, 40000));
    feed(rs, req, kP2pCheckSize);
    cl.c->schd();
    EXPECT_EQ(cl.owner->ready, 1);
    ASSERT_TRUE(cl.c->getRemote(host, port));
    EXPECT_EQ(host, String("198.51.100.7"));
    EXPECT_EQ(cl.c->getRemoteVer(), 0); // that request carried no ids

    // The peer's check: answered with our ids; its version reads 0x02000000.
    feed(r1, req, kP2pCheckSize);
    answer = s1->take();
    ASSERT_EQ(answer.size(), 1u);
    int version = 0;
    EXPECT_EQ(p2pCheckRead(reinterpret_cast<const unsigned char*>(answer[0].second.data()),
                           static_cast<int>(answer[0].second.size()), peer, tid, version),
              P2pCheck_Response);
    EXPECT_EQ(static_cast<uint32_t>(version), kP2pVersion);
    EXPECT_EQ(static_cast<uint32_t>(cl.c->getRemoteVer()), kP2pVersion);
    cl.c->schd();
    EXPECT_EQ(cl.owner->ready, 1);
    EXPECT_TRUE(cl.c->statistics().subequ(0, "try p2p: "));
    EXPECT_NE(cl.c->statistics().find("use: 198.51.100.7:6000"), -1);
    EXPECT_NE(cl.c->jsonStats().find("\"Use\":{\"PubH\":\"198.51.100.7\",\"PubP\":6000}"), -1);

    // Data both ways on the chosen socket; the spoofer's data goes nowhere.
    feed(r1, reinterpret_cast<const unsigned char*>("hello"), 5);
    feed(rs, reinterpret_cast<const unsigned char*>("bogus"), 5);
    EXPECT_EQ(cl.owner->received(), (std::vector<std::string>{"hello"}));
    EXPECT_EQ(cl.c->send(Stream("back", 4)), 4);
    auto out = s1->take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].second, "back");
    EXPECT_EQ(cl.c->protocol(), String("p2p:udp"));
    cl.c->stop();
    EXPECT_TRUE(cl.c->isClosed());
    EXPECT_EQ(cl.c->send(Stream("x", 1)), -1);
    EXPECT_TRUE(cl.c->statistics().subequ(0, "close p2p: "));
}

TEST(P2pClient, FourAttemptsThenOneClose)
{
    pathtest::FakeTicks ft;
    Client cl;
    for (int i = 0; i < 300; ++i) { // 30 s of ticks, no STUN server, no peer
        ft.clock.advanceMs(100);
        cl.c->schd();
    }
    EXPECT_EQ(cl.driver->listens.size(), 4u);
    EXPECT_EQ(cl.owner->closed, 1);
    EXPECT_EQ(cl.owner->ready, 0);
    EXPECT_TRUE(cl.c->statistics().subequ(0, "stop p2p: "));
    EXPECT_EQ(cl.c->jsonStats(), String("\"P2p\":{\"State\":\"stop\",\"Local\":{\"Nat\":-1}}"));
    // Without an answer the local socket was offered as the public candidate.
    auto sent = cl.driver->syncs.at(0)->take();
    ASSERT_FALSE(sent.empty());
    P2pSyncMessage m;
    ASSERT_TRUE(p2pSyncDecode(Stream(sent[0].second.data(), static_cast<int>(sent[0].second.size())), m));
    EXPECT_EQ(m.pubHost, String("10.0.0.5"));
    EXPECT_EQ(m.pubPort, 40000);
    cl.c->restart();
    EXPECT_TRUE(cl.c->statistics().subequ(0, "wait p2p: "));
    cl.c->schd();
    EXPECT_EQ(cl.driver->listens.size(), 5u);
    EXPECT_EQ(cl.owner->closed, 1);
}

// ---------------------------------------------------------------------------
// Two clients, coturn on two addresses of this test's loopback block
// ---------------------------------------------------------------------------

namespace {

// The clients' clock from here on: the monotonic clock at `speed` times its pace, so the
// client's 6-s attempts pass quickly while coturn and the sockets work at their own pace, plus
// the steps a test takes past a wait it need not sit out. Made before the driver, dropped after
// it.
struct TestTicks {
    explicit TestTicks(int64_t speed)
    {
        start() = std::chrono::steady_clock::now();
        pace() = speed;
        offset() = 0;
        setTickSource(&now);
    }
    ~TestTicks() { setTickSource(nullptr); }
    void step(int64_t ms) { offset() += ms; }
    static int64_t now()
    {
        auto d = std::chrono::steady_clock::now() - start();
        return 5000000 + offset().load() +
               pace().load() * std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    static std::chrono::steady_clock::time_point& start()
    {
        static std::chrono::steady_clock::time_point t;
        return t;
    }
    static std::atomic<int64_t>& pace()
    {
        static std::atomic<int64_t> p{1};
        return p;
    }
    static std::atomic<int64_t>& offset()
    {
        static std::atomic<int64_t> o{0};
        return o;
    }
};

// "host:port" of the public candidate in a client's report, or "" before it has one.
std::string publicCandidate(const Handle<P2pClient>& c)
{
    String s = c->statistics();
    int at = s.find("local:  ");
    if (at < 0) return {};
    int end = s.find("/", at);
    return std::string(s.substr(at + 8, end - at - 8).c_str());
}

} // namespace

TEST(P2pClientStun, TwoClientsPickADirectPath)
{
    const int threads = Common::ThreadWatcher::instance()->count();
    StunBlock stun;
    ASSERT_TRUE(stun.ready());
    const std::string& block = stun.block;

    TestTicks ticks(1);
    Handle<NetDriver> real = NetDriver::create(256, 1);
    {
        Overlay overlay;
        Handle<OverlayEnd> endA = overlay.end(100), endB = overlay.end(200);
        Handle<LoopDriver> da = new LoopDriver(real, block + ".5", endA);
        Handle<LoopDriver> db = new LoopDriver(real, block + ".6", endB);
        Handle<Owner> oa = new Owner, ob = new Owner;

        // A spoofer on another block address fires perfect checks at A's socket all along.
        std::atomic<bool> spoofing{true};
        std::atomic<int> spoofPort{0};
        std::thread spoofer([&] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in me{};
            me.sin_family = AF_INET;
            inet_pton(AF_INET, (block + ".9").c_str(), &me.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof(me));
            unsigned char tid[12], req[kP2pCheckSize];
            p2pCheckTransactionId(tid, 1, 1, 1, 1);
            p2pCheckRequest(req, tid, P2pIds{3, 200, 3, 100});
            while (spoofing.load()) {
                if (int port = spoofPort.load()) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(static_cast<uint16_t>(port));
                    inet_pton(AF_INET, (block + ".5").c_str(), &to.sin_addr);
                    sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::close(fd);
        });

        Handle<P2pClient> a = P2pClient::create(da.get(), "3.100", "3.200", String((block + ".2").c_str()),
                                                String((block + ".3").c_str()), oa.get());
        // A's socket port, from its report, for the spoofer.
        ASSERT_TRUE(wexo::test::waitFor([&] {
            String s = a->statistics();
            int at = s.find("/" + String((block + ".5:").c_str()));
            if (at < 0) return false;
            spoofPort = s.substr(at + static_cast<int>(block.size()) + 4).toInt(0);
            return spoofPort.load() != 0;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the spoofer gets there first
        Handle<P2pClient> b = P2pClient::create(db.get(), "3.200", "3.100", String((block + ".2").c_str()),
                                                String((block + ".3").c_str()), ob.get());

        EXPECT_TRUE(wexo::test::waitFor([&] { return oa->ready.load() == 1 && ob->ready.load() == 1; }, 20000));
        spoofing = false;
        spoofer.join();

        // A check from the peer can make the path before the client's own STUN answer is in: its
        // NAT type follows.
        EXPECT_TRUE(wexo::test::waitFor([&] {
            return a->statistics().subequ(0, "try p2p: nattype 0") && b->statistics().subequ(0, "try p2p: nattype 0");
        }));
        for (const Handle<P2pClient>& c : {a, b}) {
            String s = c->statistics();
            EXPECT_TRUE(s.subequ(0, "try p2p: nattype 0")) << s.c_str();
            EXPECT_EQ(static_cast<uint32_t>(c->getRemoteVer()), kP2pVersion);
        }
        String host;
        int port = 0;
        ASSERT_TRUE(a->getRemote(host, port));
        EXPECT_EQ(host, String((block + ".6").c_str())); // never the spoofer's .9
        ASSERT_TRUE(b->getRemote(host, port));
        EXPECT_EQ(host, String((block + ".5").c_str()));

        // The direct path carries data both ways, also after the attempt window has closed: the
        // clock steps past it, and A, leaving it, closes every peer socket but its path (the
        // spoofer's among them).
        ticks.step(6500);
        EXPECT_TRUE(wexo::test::waitFor([&] { return da->peers.open() == 1; })) << da->peers.open();
        da->peers.clear();
        db->peers.clear();
        EXPECT_EQ(a->send(Stream("from a", 6)), 6);
        EXPECT_EQ(b->send(Stream("from b", 6)), 6);
        EXPECT_TRUE(wexo::test::waitFor([&] { return !ob->received().empty() && !oa->received().empty(); }, 5000));
        EXPECT_EQ(ob->received(), (std::vector<std::string>{"from a"}));
        EXPECT_EQ(oa->received(), (std::vector<std::string>{"from b"}));
        EXPECT_EQ(oa->ready.load(), 1);
        EXPECT_EQ(ob->ready.load(), 1);
        EXPECT_EQ(oa->closed.load(), 0);
        a->stop();
        b->stop();
        // The thread's end clears every candidate.
        EXPECT_TRUE(wexo::test::waitFor([&] { return a->statistics() == "close p2p: nattype 0"; }));
    }
    real->shutdown();
    EXPECT_TRUE(threadsEnded(threads));
}

TEST(P2pClientStun, PeerBlockedFourAttemptsOneClose)
{
    const int threads = Common::ThreadWatcher::instance()->count();
    StunBlock stun;
    ASSERT_TRUE(stun.ready());
    const std::string& block = stun.block;

    TestTicks ticks(8);
    Handle<NetDriver> real = NetDriver::create(256, 1);
    {
        Overlay overlay;
        Handle<LoopDriver> da = new LoopDriver(real, block + ".5", overlay.end(100));
        Handle<LoopDriver> db = new LoopDriver(real, block + ".6", overlay.end(200));
        // Both ends drop every check: STUN and the candidate sync still work.
        da->blockPeers = true;
        db->blockPeers = true;
        Handle<Owner> oa = new Owner, ob = new Owner;
        Handle<P2pClient> a = P2pClient::create(da.get(), "3.100", "3.200", String((block + ".2").c_str()),
                                                String((block + ".3").c_str()), oa.get());
        Handle<P2pClient> b = P2pClient::create(db.get(), "3.200", "3.100", String((block + ".2").c_str()),
                                                String((block + ".3").c_str()), ob.get());
        auto learned = [&](const Handle<P2pClient>& c, const std::string& peer) {
            String s = c->statistics();
            return s.subequ(0, "wait p2p: nattype 0") && s.find(String(("remote: " + peer + ":").c_str())) >= 0;
        };
        EXPECT_TRUE(wexo::test::waitFor([&] { return learned(a, block + ".6") && learned(b, block + ".5"); }, 20000));
        EXPECT_TRUE(wexo::test::waitFor([&] { return oa->closed.load() == 1 && ob->closed.load() == 1; }, 30000));
        // Two more attempt windows pass: nothing starts again, nothing closes twice.
        int64_t closedAt = TestTicks::now();
        ASSERT_TRUE(wexo::test::waitFor([&] { return TestTicks::now() - closedAt > 12000; }));
        for (auto [c, o, d] : {std::tuple{a, oa, da}, std::tuple{b, ob, db}}) {
            EXPECT_EQ(d->udpListens.load(), 4);
            EXPECT_EQ(o->closed.load(), 1);
            EXPECT_EQ(o->ready.load(), 0);
            EXPECT_TRUE(c->statistics().subequ(0, "stop p2p: ")) << c->statistics().c_str();
            EXPECT_EQ(c->send(Stream("x", 1)), -1);
        }
        a->stop();
        b->stop();
    }
    real->shutdown();
    EXPECT_TRUE(threadsEnded(threads));
}

// Port 3478 on ::1 is shared by every test that asks for it: CTest runs these one at a time.
TEST(P2pClientStunIpv6, ListenerTakesTheStunServersFamily)
{
    const int threads = Common::ThreadWatcher::instance()->count();
    Coturn turn({"::1"});
    ASSERT_GT(turn.pid, 0);
    ASSERT_TRUE(Coturn::answers("::1"));

    Handle<NetDriver> real = NetDriver::create(64, 1);
    ASSERT_FALSE(real->getDefaultIpv6());
    {
        Overlay overlay;
        Handle<LoopDriver> d = new LoopDriver(real, "", overlay.end(100));
        Handle<Owner> o = new Owner;
        Handle<P2pClient> c = P2pClient::create(d.get(), "3.100", "3.200", "::1", "", o.get());
        // coturn saw the request come from the listener's own socket, bound to IPv6's any address.
        std::string pub;
        EXPECT_TRUE(wexo::test::waitFor([&] {
            pub = publicCandidate(c);
            return pub.rfind("0:0:0:0:0:0:0:1:", 0) == 0;
        })) << c->statistics().c_str();
        String s = c->statistics();
        int slash = s.find("/");
        ASSERT_GT(slash, 0);
        std::string prv(s.substr(slash + 1).c_str());
        ASSERT_EQ(prv.rfind("0:0:0:0:0:0:0:0:", 0), 0u) << s.c_str();
        EXPECT_EQ(pub, "0:0:0:0:0:0:0:1:" + prv.substr(16)) << s.c_str();
        // The shared driver still opens IPv4 sockets by default.
        EXPECT_FALSE(d->getDefaultIpv6());
        EXPECT_FALSE(real->getDefaultIpv6());
        c->stop();
    }
    real->shutdown();
    EXPECT_TRUE(threadsEnded(threads));
}

}  // namespace p2p_client_test
