// wexo:sanitize
// The router path link on the link simulator and a fake clock: round trip from echo stamps, loss
// windows, held cost, splitting and joining halves, the duplicate window, acknowledgements,
// silence and stall closing; then over real loopback UDP with the driver's emulator.
#include "tests/Router/router_path_test_util.h"

#include <cstring>
#include <random>
#include <thread>
#include <condition_variable>
#include <atomic>

#include "Router/RouterCost.h"
#include "tests/Common/CommonI/rpc_test_app.h"

namespace router_path_test {

using namespace pathtest;
using channel_sim::LinkParams;

namespace {

LinkParams delayOnly(int ms)
{
    LinkParams p;
    p.delayMs = ms;
    return p;
}

} // namespace

TEST(RouterPath, RoundTripFromEchoStampsAndHeldCost)
{
    PathPair pp(delayOnly(50), delayOnly(50));
    pp.traffic(3000, 20);
    // The peer's echo carries our clock less the delay it saw: the sample is the round trip,
    // less the 1 ms per second the reference loses.
    EXPECT_NEAR(pp.a->getMeanRtt(), 100, 4);
    EXPECT_NEAR(pp.b->getMeanRtt(), 100, 4);
    int rtt = pp.a->getMeanRtt();
    int held = WeightDelay::weightDelay(rtt, 0) * 11 / 10 + 4;
    EXPECT_NEAR(pp.a->getPathCost(), held, 6);
    ASSERT_FALSE(pp.oa->costs.empty());
    EXPECT_EQ(pp.oa->costs.back(), pp.a->getPathCost());
    EXPECT_GT(pp.oa->overlayActive, 0);

    PathQuality q;
    pp.a->getPathQuality(q);
    EXPECT_EQ(q._delay, rtt);
    EXPECT_EQ(q._sendLoss, 0);
    EXPECT_EQ(q._recvLoss, 0);
    ClientQuality cq;
    pp.a->updateClientQuality(cq);
    EXPECT_GT(cq._sampleCount, 0);
    EXPECT_NEAR(static_cast<double>(cq._costTotal) / cq._sampleCount, pp.a->getPathCost(), 10);
    ClientQuality again;
    pp.a->updateClientQuality(again);
    EXPECT_EQ(again._sampleCount, 0);

    // Faster link: the cost is held for 4 s after its last raise, then follows the new round trip.
    int before = pp.a->getPathCost();
    pp.linkAB = channel_sim::Link(delayOnly(5), 3);
    pp.linkBA = channel_sim::Link(delayOnly(5), 4);
    pp.run(200); // drain what was in flight
    for (int i = 0; i < 3000; i += 20) {
        pp.traffic(20, 20);
        ASSERT_GE(pp.a->getPathCost(), 100) << i;
    }
    EXPECT_LE(pp.a->getPathCost(), before + 5);
    // Each refresh takes the largest weighted delay since the one before: two more turns.
    pp.traffic(9000, 20);
    EXPECT_LT(pp.a->getPathCost(), 40);
    EXPECT_NEAR(pp.a->getMeanRtt(), 10, 4);
}

TEST(RouterPath, LossOfTheLastEightSecondsWins)
{
    // 20 s clean at 10 packets a second, then 8 s with one packet from A lost in each second
    // (16 s: 5 %, 32 s and 64 s: less).
    PathPair pp(delayOnly(10), delayOnly(10));
    pp.traffic(20000, 100);
    EXPECT_EQ(pp.b->getLossRate(), 0);
    for (int i = 0; i < 8000; ++i) {
        if (i % 100 == 0) {
            if ((i / 100) % 10 == 5) {
                pp.sa->link = nullptr; // this one goes nowhere
                PathPair::sendOverlay(pp.a);
                pp.sa->take();
                pp.sa->link = &pp.linkAB;
            } else {
                PathPair::sendOverlay(pp.a);
            }
            PathPair::sendOverlay(pp.b);
        }
        pp.step();
    }
    EXPECT_EQ(pp.b->getLossRate(), 10);
    // B reports it in every head, and A takes it as the peer loss.
    PathQuality q;
    pp.a->getPathQuality(q);
    EXPECT_EQ(q._sendLoss, 10);
    EXPECT_EQ(q._recvLoss, 0);
}

// A path made on an application that has shut down runs without its timer.
TEST(RouterPath, MadeAfterItsApplicationShutDown)
{
    FakeTicks ft;
    TestApp app;
    app->shutdown();
    Handle<RouterPathI> p = new RouterPathI(app, Handle<Connection>());
    Handle<SimSender> sa = new SimSender;
    p->setNetSender(sa);
    p->close();
}

TEST(RouterPath, MtuSplitsAndHalvesJoin)
{
    struct Case {
        const char* mtu; // "" = absent
        int limit;
    };
    for (const Case& c : {Case{"1500", 1472}, Case{"100", 256}, Case{"0", 1460}, Case{"", 1460}}) {
        FakeTicks ft;
        std::vector<std::pair<String, String>> cfg;
        if (*c.mtu) cfg.push_back({"Common.MTU", c.mtu});
        TestApp app(cfg);
        Handle<RouterPathI> p = new RouterPathI(app, Handle<Connection>());
        EXPECT_EQ(p->getPacketLimit(), c.limit) << c.mtu;
        p->close();
    }

    // "Common.MTU" 1500: an encoded body of 1463 bytes goes whole, 1464 in two halves, which the
    // peer joins in either order.
    FakeTicks ft;
    TestApp app(std::vector<std::pair<String, String>>{{"Common.MTU", "1500"}});
    Handle<RouterPathI> a = new RouterPathI(app, Handle<Connection>());
    Handle<SimSender> sa = new SimSender;
    a->setNetSender(sa);
    // Full form with both addresses' flags 0: 12 body header bytes before the payload.
    for (int body : {1463, 1464}) {
        RouterPacket pkt;
        pkt._packetType = Packet_Normal;
        std::string payload(static_cast<size_t>(body - 12), 'p');
        pkt._body.putTail(payload.data(), static_cast<int>(payload.size()));
        EXPECT_TRUE(a->pathSendPkt(pkt));
        auto sent = sa->take();
        ASSERT_EQ(sent.size(), body == 1463 ? 1u : 2u) << body;
        if (sent.size() == 2) {
            Sent h1 = readSent(sent[0]), h2 = readSent(sent[1]);
            EXPECT_EQ(h1.type, Packet_FirstHalf);
            EXPECT_EQ(h2.type, Packet_SecondHalf);
            EXPECT_EQ(h2.seq, (h1.seq + 1) & 0xFFFF);
            EXPECT_EQ(sent[0].size() - 8, body / 2);
            for (bool reversed : {false, true}) {
                Handle<RouterPathI> b = new RouterPathI(app, Handle<Connection>());
                Handle<Owner> ob = new Owner;
                b->setPathReceiver(ob);
                feed(b, sent[reversed ? 1 : 0]);
                feed(b, sent[reversed ? 0 : 1]);
                ASSERT_EQ(ob->payloads.size(), 1u) << reversed;
                EXPECT_EQ(ob->payloads[0], payload);
                // A second copy of a half finds no partner and is stored, never delivered twice.
                feed(b, sent[1]);
                feed(b, sent[1]);
                EXPECT_EQ(ob->payloads.size(), 1u);
                b->close();
            }
        }
    }
    a->close();
}

TEST(RouterPath, LoneHalfForgottenAfterTenSeconds)
{
    struct Case {
        int waitMs;
        bool joined;
    };
    for (const Case& c : {Case{9999, true}, Case{10000, false}}) {
        FakeTicks ft;
        TestApp app;
        Handle<RouterPathI> b = new RouterPathI(app, Handle<Connection>());
        Handle<Owner> ob = new Owner;
        b->setPathReceiver(ob);
        RouterPacket whole;
        whole._packetType = Packet_Normal;
        whole._body.putTail("abcdefgh", 8);
        whole.encodePacket();
        int n = whole._body.size();
        std::string bytes(reinterpret_cast<const char*>(whole._body.getData()), static_cast<size_t>(n));
        feed(b, datagram(100, 1, PathKind_Overlay, Packet_FirstHalf, bytes.substr(0, static_cast<size_t>(n / 2))));
        ft.clock.advanceMs(c.waitMs);
        b->onTimeout(Handle<Timer>());
        feed(b, datagram(101, 1 + c.waitMs, PathKind_Overlay, Packet_SecondHalf, bytes.substr(static_cast<size_t>(n / 2))));
        EXPECT_EQ(ob->payloads.size(), c.joined ? 1u : 0u) << c.waitMs;
        if (c.joined) {
            ASSERT_EQ(ob->payloads.size(), 1u);
            EXPECT_EQ(ob->payloads[0], "abcdefgh");
        }
        b->close();
    }
}

TEST(RouterPath, DuplicatesJumpsAndAcknowledgements)
{
    FakeTicks ft;
    TestApp app;
    Handle<RouterPathI> b = new RouterPathI(app, Handle<Connection>());
    Handle<SimSender> sb = new SimSender;
    b->setNetSender(sb);
    Handle<Owner> ob = new Owner;
    b->setPathReceiver(ob);

    // 20 packets, 5 and 15 lost, every other one delivered twice: duplicates are handled but
    // not counted, so the loss stays 10 %.
    for (int i = 0; i < 20; ++i) {
        if (i == 5 || i == 15) continue;
        Stream d = datagram(1000 + i, 100 + i);
        feed(b, d);
        if (i % 2 == 0) feed(b, d);
        ft.clock.advanceMs(10);
    }
    EXPECT_EQ(ob->payloads.size(), 28u);
    EXPECT_EQ(b->getLossRate(), 10);
    // The 18 first receipts did not reach the 100 that forces an acknowledgement.
    EXPECT_TRUE(sb->take().empty());

    // A jump of 2048 or more from the window base restarts the statistics with that packet.
    feed(b, datagram(1019 + 2048, 400));
    EXPECT_EQ(b->getLossRate(), 0);
    EXPECT_EQ(ob->payloads.size(), 29u);

    // The 100th receipt without a send in between is acknowledged at once, not the 99th.
    sb->take();
    int base = 1019 + 2048 + 1;
    {
        RouterPacket out;
        out._packetType = Packet_Normal;
        b->pathSendPkt(out); // a send clears the count
        sb->take();
    }
    for (int i = 0; i < 99; ++i) feed(b, datagram(base + i, 500 + i));
    EXPECT_TRUE(sb->take().empty());
    feed(b, datagram(base + 99, 600));
    auto acks = sb->take();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(readSent(acks[0]).kind, PathKind_PingAck);
    b->close();
}

TEST(RouterPath, SilenceAfterASendClosesAt9001)
{
    // One packet sent, nothing received: the tick raises the cost to the unanswered age less
    // 1000 and closes the path once that age reaches 9001 ms.
    struct Case {
        int age;
        bool closes;
        int cost;
    };
    for (const Case& c : {Case{1500, false, 32000}, Case{9000, false, 32000}, Case{9001, true, 0}}) {
        FakeTicks ft;
        TestApp app;
        Handle<RouterPathI> p = new RouterPathI(app, Handle<Connection>());
        Handle<SimSender> s = new SimSender;
        p->setNetSender(s);
        Handle<Owner> o = new Owner;
        p->setPathReceiver(o);
        p->setPathCost(50); // as after a connect that took 50 ms
        PathPair::sendOverlay(p);
        ft.clock.advanceMs(c.age);
        p->onTimeout(Handle<Timer>());
        EXPECT_EQ(p->isClosed(), c.closes) << c.age;
        EXPECT_EQ(o->closed, c.closes ? 1 : 0);
        if (!c.closes) {
            EXPECT_EQ(p->getPathCost(), std::max(50, c.age - 1000)) << c.age;
        } else {
            EXPECT_FALSE(p->pathSendPkt(*std::make_unique<RouterPacket>()));
            EXPECT_EQ(p->send(Stream("x", 1)), -1);
            EXPECT_TRUE(s->closed);
        }
        p->close();
    }
}

TEST(RouterPath, PeerReportedStall)
{
    // A peer's ping says the newest packet it has from us left e ms before our last send, and
    // that `sent` of ours are beyond what it saw. Our round trip is 100 ms, our cost 114.
    struct Case {
        int e, sent;
        bool closes;
        int cost; // when it stays open
    };
    const Case cases[] = {
        {8101, 10, true, 0},  // stall 8101 - 100 - 1000 = 7001
        {8100, 10, false, 7000},
        {8100, 3, false, 114}, // three missing: no stall
        {1100, 10, false, 114}, // within the round trip + 1000
    };
    for (const Case& c : cases) {
        FakeTicks ft;
        TestApp app;
        Handle<RouterPathI> p = new RouterPathI(app, Handle<Connection>());
        Handle<SimSender> s = new SimSender;
        p->setNetSender(s);
        Handle<Owner> o = new Owner;
        p->setPathReceiver(o);
        feed(p, datagram(10, 1));
        for (int i = 0; i < c.sent; ++i) PathPair::sendOverlay(p);
        auto out = s->take();
        int firstSeq = readSent(out.at(0)).seq;
        unsigned lastSend = ft.now();
        ft.clock.advanceMs(100);
        feed(p, datagram(11, 101, PathKind_Overlay, Packet_Normal, "x", static_cast<int>(ft.now() - 100)));
        ASSERT_EQ(p->getMeanRtt(), 100);
        ASSERT_EQ(p->getPathCost(), 32000);
        std::string report(4, '\0');
        int t = static_cast<int>(lastSend) - c.e;
        report[0] = static_cast<char>((t >> 8) & 0xFF);
        report[1] = static_cast<char>(t & 0xFF);
        report[2] = static_cast<char>((firstSeq >> 8) & 0xFF);
        report[3] = static_cast<char>(firstSeq & 0xFF);
        feed(p, datagram(12, 102, PathKind_Ping, Packet_Normal, report));
        out = s->take();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(readSent(out[0]).kind, PathKind_PingAck);
        p->onTimeout(Handle<Timer>());
        EXPECT_EQ(p->isClosed(), c.closes) << c.e;
        if (!c.closes) {
            EXPECT_EQ(p->getPathCost(), c.cost) << c.e << " " << c.sent;
        }
        p->close();
    }
}

TEST(RouterPath, CheckPeriodAsksTheOwner)
{
    PathPair pp(delayOnly(10), delayOnly(10));
    pp.traffic(500, 50);
    pp.oa->closeOnCheck = false;
    pp.run(33000);
    EXPECT_GE(pp.oa->checks, 1);
    EXPECT_FALSE(pp.a->isClosed());
    // Pings keep both ends measured while nothing else flows.
    EXPECT_GT(pp.a->getMeanRtt(), 0);
    pp.oa->closeOnCheck = true;
    pp.run(33000);
    EXPECT_TRUE(pp.a->isClosed());
    EXPECT_EQ(pp.oa->closed, 1);
    // setPathCost only lowers.
    Handle<RouterPathI> c = new RouterPathI(pp.app, Handle<Connection>());
    Handle<Owner> oc = new Owner;
    c->setPathReceiver(oc);
    c->setPathCost(300);
    c->setPathCost(300);
    c->setPathCost(400);
    EXPECT_EQ(c->getPathCost(), 300);
    EXPECT_EQ(oc->costs, std::vector<int>{300});
    c->close();
}

namespace {

// Records the head of every datagram a path writes, in write order. A write can be held on a
// latch; every ping period-th write answers with a ping from inside the write, as an in-process
// transport would.
class RecordingSender : public SimSender {
public:
    int send(const Stream& data) override
    {
        std::unique_lock<std::mutex> g(recMu);
        heads.push_back(readSent(data));
        if (holdNext) {
            holdNext = false;
            held = true;
            cv.notify_all();
            cv.wait(g, [&] { return !held; });
        }
        bool answer = pingEvery > 0 && heads.size() % static_cast<size_t>(pingEvery) == 0;
        g.unlock();
        if (answer) feed(path, datagram(static_cast<int>(++pingSeq), 0, PathKind_Ping));
        return data.size();
    }
    void release()
    {
        std::lock_guard<std::mutex> g(recMu);
        held = false;
        cv.notify_all();
    }
    std::mutex recMu;
    std::condition_variable cv;
    std::vector<Sent> heads;
    bool holdNext = false, held = false;
    int pingEvery = 0;
    unsigned pingSeq = 0;
    RouterPathI* path = nullptr;
};

} // namespace

TEST(RouterPath, ConcurrentSendersLeaveInNumberOrder)
{
    FakeTicks ft;
    TestApp app;
    Handle<RouterPathI> a = new RouterPathI(app, Handle<Connection>());
    Handle<RecordingSender> s = new RecordingSender;
    s->path = a.get();
    s->pingEvery = 37;
    a->setNetSender(s);
    // Four threads, every fifth packet past the limit (two halves); the pings answered from
    // inside writes add acknowledgements, which must take the next number too.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                RouterPacket pkt;
                pkt._packetType = Packet_Normal;
                std::string payload(i % 5 == t % 5 ? 2000 : 100, 'p');
                pkt._body.putTail(payload.data(), static_cast<int>(payload.size()));
                EXPECT_TRUE(a->pathSendPkt(pkt));
            }
        });
    for (std::thread& t : threads) t.join();
    std::lock_guard<std::mutex> g(s->recMu);
    ASSERT_GT(s->heads.size(), 1200u);
    // Every number once, none skipped; overlay datagrams on the wire in number order, a first
    // half directly followed by its second. An acknowledgement written from inside a write may
    // overtake the second half of the pair being written (the halves are numbered together).
    const int base = s->heads[0].seq;
    std::vector<bool> seen(s->heads.size());
    int acks = 0, lastOverlay = -1;
    for (size_t i = 0; i < s->heads.size(); ++i) {
        const Sent& h = s->heads[i];
        int off = (h.seq - base) & 0xFFFF;
        ASSERT_LT(off, static_cast<int>(seen.size())) << i;
        ASSERT_FALSE(seen[static_cast<size_t>(off)]) << i;
        seen[static_cast<size_t>(off)] = true;
        if (h.kind == PathKind_PingAck) {
            ++acks;
            continue;
        }
        EXPECT_GT(off, lastOverlay) << i;
        lastOverlay = off;
        if (h.type == Packet_FirstHalf) {
            size_t j = i + 1;
            while (j < s->heads.size() && s->heads[j].kind == PathKind_PingAck) ++j;
            ASSERT_LT(j, s->heads.size());
            EXPECT_EQ(s->heads[j].type, Packet_SecondHalf) << i;
            EXPECT_EQ(s->heads[j].seq, (h.seq + 1) & 0xFFFF) << i;
        }
    }
    EXPECT_GT(acks, 0);
    a->close();
}

TEST(RouterPath, ReceiptNotHeldUpByAWriteInProgress)
{
    FakeTicks ft;
    TestApp app;
    Handle<RouterPathI> a = new RouterPathI(app, Handle<Connection>());
    Handle<RecordingSender> s = new RecordingSender;
    struct CountingOwner : Owner {
        void onPathRecvPkt(const Handle<RouterPathI>& p, RouterPacket& pkt) override
        {
            Owner::onPathRecvPkt(p, pkt);
            ++count;
        }
        std::atomic<int> count{0};
    };
    Handle<CountingOwner> owner = new CountingOwner;
    a->setNetSender(s);
    a->setPathReceiver(owner);
    s->holdNext = true;
    std::thread writer([&] { PathPair::sendOverlay(a, "first"); });
    {
        std::unique_lock<std::mutex> g(s->recMu);
        ASSERT_TRUE(s->cv.wait_for(g, std::chrono::seconds(10), [&] { return s->held; }));
    }
    // The driver's thread hands over a datagram while the socket write is still going on.
    std::thread reader([&] { feed(a, datagram(1, 0, PathKind_Overlay, Packet_Normal, "in")); });
    bool inTime = wexo::test::waitFor([&] { return owner->count.load() == 1; }, 5000);
    s->release();
    reader.join();
    writer.join();
    EXPECT_TRUE(inTime);
    ASSERT_EQ(owner->payloads.size(), 1u);
    EXPECT_EQ(owner->payloads[0], "in");
    a->close();
}

TEST(RouterPath, ConnectionBytesAndRemoteHost)
{
    struct Case {
        const char* remote;
        const char* stored;
        bool ipv4;
    };
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5", true},
        {"2001:db8::5", "2001:db8::5", false},
        {"::ffff:192.0.2.7", "192.0.2.7", true},
    };
    FakeTicks ft;
    TestApp app;
    for (const Case& c : cases) {
        Handle<RouterPathI> p = new RouterPathI(app, Handle<Connection>());
        Handle<SimSender> s = new SimSender;
        s->remoteHost = c.remote;
        p->setNetSender(s);
        bool v4 = false;
        EXPECT_EQ(p->getRemoteHost(&v4), String(c.stored));
        EXPECT_EQ(v4, c.ipv4) << c.remote;
        p->close();
    }
    // Bytes written to the path travel as connection packets; a refused datagram is reported.
    Handle<RouterPathI> p = new RouterPathI(app, Handle<Connection>());
    Handle<SimSender> s = new SimSender;
    p->setNetSender(s);
    EXPECT_EQ(p->send(Stream("hello", 5)), 5);
    auto out = s->take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(readSent(out[0]).kind, PathKind_Connection);
    s->refuse = true;
    EXPECT_EQ(p->send(Stream("hello", 5)), -1);
    EXPECT_TRUE(p->pathSendPkt(*std::make_unique<RouterPacket>()));
    p->close();
    EXPECT_TRUE(s->closed);
}

// Two paths over real loopback UDP sockets with the driver's emulator: 10 % loss and 50 ms delay
// in each direction. Beside the path's own figure, probes echoed over the same sockets measure
// the round trip as it really is (the emulator releases datagrams on its driver's tick, and a
// loaded machine adds to that): the path's mean, which adds the peer's jitter, must agree.
TEST(RouterPathUdp, RoundTripAndLossThroughTheEmulator)
{
    TestApp app;
    Handle<NetDriver> driver = app.driver;
    Handle<RouterPathI> a = new RouterPathI(app, Handle<Connection>());
    Handle<RouterPathI> b = new RouterPathI(app, Handle<Connection>());

    // The listening side hands each new peer's socket to path A.
    class Acceptor : public NetReceiver {
    public:
        explicit Acceptor(const Handle<RouterPathI>& p) : path(p) {}
        Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
        {
            path->setNetSender(s);
            return path.get();
        }
        Handle<RouterPathI> path;
    };
    // A echoes probes ('P' + send ticks); B takes the round trip of each echo ('R').
    class Prober : public Owner {
    public:
        void onPathRecvPkt(const Handle<RouterPathI>& path, RouterPacket& p) override
        {
            int n = 0;
            const unsigned char* d = p._body.size() ? p._body.getData(n, 0) : nullptr;
            if (n != 5) return;
            unsigned stamp = 0;
            std::memcpy(&stamp, d + 1, 4);
            if (d[0] == 'P') {
                std::string back(reinterpret_cast<const char*>(d), 5);
                back[0] = 'R';
                PathPair::sendOverlay(path, back);
            } else if (d[0] == 'R') {
                unsigned now = getCurTicks();
                std::lock_guard<std::mutex> g(mu);
                samples.push_back({now, static_cast<int>(now - stamp)});
            }
        }
        // Mean of the samples of the last 4 s (the span of the path's own mean).
        int recentMean()
        {
            std::lock_guard<std::mutex> g(mu);
            if (samples.empty()) return -1;
            unsigned last = samples.back().first;
            long long sum = 0;
            int n = 0;
            for (auto& [t, r] : samples)
                if (last - t < 4000) {
                    sum += r;
                    ++n;
                }
            return static_cast<int>(sum / n);
        }
        std::mutex mu;
        std::vector<std::pair<unsigned, int>> samples;
    };
    Handle<Prober> pa = new Prober, pb = new Prober;
    a->setPathReceiver(pa);
    b->setPathReceiver(pb);
    int port = wexo::test::freeLoopbackPort(true);
    Handle<NetSender> listener = driver->listen("udp", "127.0.0.1", port, new Acceptor(a), false);
    ASSERT_TRUE(listener);
    Handle<NetSender> conn = driver->connect("udp", "", 0, "127.0.0.1", port, b.get(), false);
    ASSERT_TRUE(conn);
    b->setNetSender(conn);
    driver->setConfig("NetEmulator.Udp.SendLoss", "100");
    driver->setConfig("NetEmulator.Udp.SendDelay", "50");

    // About 1000 packets a second each way for six seconds, a probe among every ten.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 5; ++i) {
            PathPair::sendOverlay(b, "fill");
            PathPair::sendOverlay(a, "fill");
        }
        std::string probe(5, 'P');
        unsigned now = getCurTicks();
        std::memcpy(probe.data() + 1, &now, 4);
        PathPair::sendOverlay(b, probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int measured = pb->recentMean();
    // The peer's echo stamps take its mean delay and its jitter off, so a path's mean is the
    // round trip plus up to the jitter the peer sees (less after a faster packet re-based the
    // peer's clock reference); a loaded machine makes the emulator's release times uneven and
    // so raises that jitter.
    const int rttA = a->getMeanRtt(), rttB = b->getMeanRtt();
    const int jitterA = a->getJitter(), jitterB = b->getJitter();
    EXPECT_GE(measured, 100);
    EXPECT_GE(rttA, measured - 15);
    EXPECT_LE(rttA, measured + jitterB + 15);
    EXPECT_GE(rttB, measured - 15);
    EXPECT_LE(rttB, measured + jitterA + 15);
    EXPECT_GE(a->getLossRate(), 8);
    EXPECT_LE(a->getLossRate(), 12);
    EXPECT_GE(b->getLossRate(), 8);
    EXPECT_LE(b->getLossRate(), 12);
    std::printf("round trip: path A %d, path B %d, probes %d ms; jitter A %d, B %d ms; loss A %d %%, B %d %%\n",
                rttA, rttB, measured, jitterA, jitterB, a->getLossRate(), b->getLossRate());
    a->close();
    b->close();
    listener->close();
}

// An RPC datagram connection carried by two path links over loopback UDP: echo calls of every
// size, halves included, reach the servant and come back whole.
TEST(RouterPathUdp, CarriesAnRpcConnection)
{
    rpctest::RpcApp server("server"), client("client");
    TestApp paths;
    Handle<rpctest::EchoServer> echo = new rpctest::EchoServer;

    // Each new peer socket of the server's listen gets a path carrying a server connection.
    class PathServer : public NetReceiver {
    public:
        PathServer(rpctest::RpcApp& app, TestApp& paths, const Handle<rpctest::EchoServer>& echo)
            : app(app), paths(paths), echo(echo)
        {
        }
        Handle<NetReceiver> recvConnection(const Handle<NetSender>& s) override
        {
            Handle<ConnectionI> c = app.conns->createConnection("udp", true, false, -1);
            c->addServer("Echo", echo.get());
            Handle<RouterPathI> path = new RouterPathI(paths, c.get());
            path->setNetSender(s);
            if (!c->connect(path.get())) return Handle<NetReceiver>();
            served.push_back(path);
            return path.get();
        }
        rpctest::RpcApp& app;
        TestApp& paths;
        Handle<rpctest::EchoServer> echo;
        std::vector<Handle<RouterPathI>> served;
    };
    Handle<PathServer> ps = new PathServer(server, paths, echo);
    int port = wexo::test::freeLoopbackPort(true);
    Handle<NetSender> listener = server.driver->listen("udp", "127.0.0.1", port, ps.get(), false);
    ASSERT_TRUE(listener);

    Handle<ConnectionI> conn = client.conns->createConnection("udp", true, false, -1);
    Handle<RouterPathI> path = new RouterPathI(paths, conn.get());
    Handle<NetSender> udp = client.driver->connect("udp", "", 0, "127.0.0.1", port, path.get(), false);
    ASSERT_TRUE(udp);
    path->setNetSender(udp);
    ASSERT_TRUE(conn->connect(path.get()));
    Handle<ObjectAgent> agent = conn->createAgent("Echo", true);
    int seed = 0;
    for (int size : {1, 1400, 1500, 65537}) {
        SCOPED_TRACE(size);
        Stream payload = rpctest::pattern(size, ++seed), echoed;
        ASSERT_EQ(rpctest::syncEcho(agent, payload, echoed), 0);
        EXPECT_EQ(echoed, payload);
    }
    EXPECT_GE(echo->executed.load(), 4);
    path->close();
    for (auto& p : ps->served) p->close();
    listener->close();
}

}  // namespace router_path_test
