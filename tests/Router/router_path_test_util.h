// Fixture of the path link tests: two paths joined by the channel link simulator on a fake clock,
// a recording owner, a sender that keeps what a path writes, and datagrams built by hand.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/TimerManagerI.h"
#include "Router/RouterPathI.h"
#include "tests/support/channel_link_sim.h"
#include "tests/support/test_support.h"

namespace pathtest {

using namespace Common;

// Installs a fake tick source for the scope.
struct FakeTicks {
    explicit FakeTicks(int64_t startMs = 7000000) : clock(startMs)
    {
        clock.makeCurrent();
        setTickSource(&wexo::test::FakeClock::currentNowMs);
    }
    ~FakeTicks() { setTickSource(nullptr); }
    unsigned now() const { return static_cast<unsigned>(clock.nowMs()); }
    wexo::test::FakeClock clock;
};

// An application whose timer wheel the test turns by hand; its wheel and driver stop with it.
struct TestApp {
    explicit TestApp(const std::vector<std::pair<String, String>>& configs = {})
    {
        StrStrMap m;
        for (auto& [k, v] : configs) m[k] = v;
        driver = NetDriver::create(64, 1);
        app = new ApplicationI("PathTest", "", driver, m);
    }
    ~TestApp()
    {
        app->shutdown(); // the managers hold the application until then
        driver->shutdown();
    }
    ApplicationI* operator->() const { return app.get(); }
    operator Handle<Application>() const { return app.get(); }
    Handle<NetDriver> driver;
    Handle<ApplicationI> app;
};

// Keeps every datagram the path writes, or hands it to a simulated link.
class SimSender : public NetSender {
public:
    int send(const Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        if (refuse) return -1;
        if (link) link->send(now(), data);
        else sent.push_back(data);
        return data.size();
    }
    void close() override { closed = true; }
    bool isSendReady() override { return !closed; }
    bool isClosed() override { return closed; }
    String protocol() override { return "sim"; }
    int getSocket() override { return -1; }
    bool getLocal(String&, int&) override { return false; }
    bool getRemote(String& host, int& port) override
    {
        host = remoteHost;
        port = 4000;
        return true;
    }
    std::vector<Stream> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<Stream> v;
        v.swap(sent);
        return v;
    }
    static unsigned now() { return static_cast<unsigned>(getCurTicks()); }

    std::mutex mu;
    std::vector<Stream> sent;
    channel_sim::Link* link = nullptr;
    bool refuse = false;
    bool closed = false;
    String remoteHost = "127.0.0.1";
};

// The path's owner: records what the path tells it.
class Owner : public PathReceiver {
public:
    void onPathActive(const Handle<RouterPathI>&, bool overlay) override { (overlay ? overlayActive : dataActive)++; }
    void onPathCostChanged(const Handle<RouterPathI>&, int cost) override { costs.push_back(cost); }
    bool onPathCheckClose(const Handle<RouterPathI>&) override
    {
        ++checks;
        return closeOnCheck;
    }
    void onPathClosed(const Handle<RouterPathI>&) override { ++closed; }
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket& p) override
    {
        int n = 0;
        const unsigned char* d = p._body.size() ? p._body.getData(n, 0) : nullptr;
        payloads.emplace_back(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
        packets.push_back(p);
    }
    int dataActive = 0, overlayActive = 0, checks = 0, closed = 0;
    bool closeOnCheck = false;
    std::vector<int> costs;
    std::vector<std::string> payloads;
    std::vector<RouterPacket> packets;
};

// A datagram as a peer's path would write it.
inline Stream datagram(int seq, int sendTicks, int kind = PathKind_Overlay, int type = Packet_Normal,
                       const std::string& payload = "x", int echo = 0, int loss = 0)
{
    RouterPacket p;
    p._pathKind = kind;
    p._packetType = type;
    p._body.putTail(payload.data(), static_cast<int>(payload.size()));
    if (kind <= PathKind_Connection && type != Packet_FirstHalf && type != Packet_SecondHalf) p.encodePacket();
    p._seq = seq & 0xFFFF;
    p._sendTicks = sendTicks & 0xFFFF;
    p._echoTicks = echo & 0xFFFF;
    p._lossRate = loss;
    p.encodeHead();
    return p._body;
}

inline void feed(const Handle<RouterPathI>& path, const Stream& d)
{
    int n = 0;
    const unsigned char* p = d.getData(n, 0);
    path->recv(p, n);
}

// What a path wrote, read back: kind, type and sequence number of each datagram.
struct Sent {
    int kind, type, seq;
    int echo;
    int loss;
};
inline Sent readSent(const Stream& d)
{
    RouterPacket p;
    int n = 0;
    const unsigned char* b = d.getData(n, 0);
    EXPECT_TRUE(p.decodeHead(b, n));
    return {p._pathKind, p._packetType, p._seq, p._echoTicks, p._lossRate};
}

// Two paths over two simulated links, the fake clock stepped a millisecond at a time with the
// timer wheel turned at each step.
struct PathPair {
    PathPair(const channel_sim::LinkParams& ab, const channel_sim::LinkParams& ba, uint32_t seed = 7,
             const std::vector<std::pair<String, String>>& configs = {})
        : linkAB(ab, seed), linkBA(ba, seed * 31 + 1), app(configs)
    {
        a = new RouterPathI(app, Handle<Connection>());
        b = new RouterPathI(app, Handle<Connection>());
        sa = new SimSender;
        sb = new SimSender;
        sa->link = &linkAB;
        sb->link = &linkBA;
        a->setNetSender(sa);
        b->setNetSender(sb);
        a->setPathReceiver(oa);
        b->setPathReceiver(ob);
    }
    ~PathPair()
    {
        a->close();
        b->close();
    }
    void step()
    {
        ticks.clock.advanceMs(1);
        unsigned t = ticks.now();
        linkAB.deliver(t, [&](const Stream& d) { feed(b, d); });
        linkBA.deliver(t, [&](const Stream& d) { feed(a, d); });
        app->getTimerManager()->schd();
    }
    void run(int ms)
    {
        for (int i = 0; i < ms; ++i) step();
    }
    // Both ends send an overlay packet every `every` ms for `ms` ms.
    void traffic(int ms, int every, bool fromA = true, bool fromB = true)
    {
        for (int i = 0; i < ms; ++i) {
            if (i % every == 0) {
                if (fromA) sendOverlay(a);
                if (fromB) sendOverlay(b);
            }
            step();
        }
    }
    static void sendOverlay(const Handle<RouterPathI>& p, const std::string& payload = "data")
    {
        RouterPacket pkt;
        pkt._packetType = Packet_Normal;
        pkt._body.putTail(payload.data(), static_cast<int>(payload.size()));
        p->pathSendPkt(pkt);
    }

    FakeTicks ticks;
    channel_sim::Link linkAB, linkBA;
    TestApp app;
    Handle<RouterPathI> a, b;
    Handle<SimSender> sa, sb;
    Handle<Owner> oa = new Owner, ob = new Owner;
};

} // namespace pathtest
