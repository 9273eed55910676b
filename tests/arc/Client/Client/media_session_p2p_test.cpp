// The media sessions' peer-to-peer path through the local cloud service: each learns its mapped
// address from the service's STUN responder, the two swap hosts by p2pSync through the Endpoint
// server, bind their candidates and open path 3 "udp:p2p"; the host checks of the associations,
// the answers to p2pSync in each state and the network change.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "Router/P2pMessage.h"
#include "tests/arc/Client/Client/client_util.h"
#include "tests/arc/Client/Client/media_session_util.h"
#include "tests/support/lo_capture.h"

namespace media_session_p2p_test {
namespace {

using namespace mediatest;
using cloudtest::MediaServers;
namespace mw = cloudtest::mediawire;

const StrStrMap kP2p = {{"out.p2p", "1"}};

String pathStatistic(SessionSide& s, const std::string& key)
{
    String v;
    s.session->getStatistic(("Mpath.Path3." + key).c_str(), v);
    return v;
}

TEST(MediaSessionP2p, BothSidesOpenPathThreeAndItGetsScored)
{
    SessionPair t("udp", false, kP2p);
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    ASSERT_TRUE(t.a.impl->p2pEnabled());
    ASSERT_TRUE(waitFor([&] { return t.a.impl->p2pState() == 5 && t.b.impl->p2pState() == 5; }, 20000))
        << t.a.impl->p2pState() << " " << t.b.impl->p2pState();
    // Each side's P2P connection leads to the other's announced host and port.
    ::Endpoint::P2pHost ha = t.a.impl->p2pLocalHost(), hb = t.b.impl->p2pLocalHost();
    String host;
    int port = 0;
    ASSERT_TRUE(t.a.impl->p2pConnection()->getRemote(host, port));
    EXPECT_EQ(std::string(host.c_str()), std::string(hb.mappedHost.c_str()));
    EXPECT_EQ(port, hb.mappedPort);
    EXPECT_TRUE(t.a.impl->p2pRemoteHost() == hb);
    EXPECT_TRUE(t.b.impl->p2pRemoteHost() == ha);
    // Payloads cross on path 3, its channels measure them at both ends, and what B measured of
    // A's comes back to A (from B on path 3 and through the service's reports), which scores it:
    // lossless on loopback, so its score is its delay score, 100 below 12.6 ms.
    Handle<PayloadRecorder> got = new PayloadRecorder;
    ASSERT_TRUE(t.b.session->openStream(4, got.get()));
    ASSERT_TRUE(t.a.session->openStream(4, new PayloadRecorder));
    ASSERT_TRUE(waitFor([&] {
        t.a.session->sendStream(4, streamOf("p2p"));
        t.b.session->sendStream(4, streamOf("p2p"));
        return got->received() > 0 && pathStatistic(t.b, "RecvLossrate") == "0" &&
               pathStatistic(t.a, "RecvLossrate") == "0" && pathStatistic(t.a, "SendLossrate") == "0" &&
               pathStatistic(t.a, "Score").toInt(0) > 0 && pathStatistic(t.b, "Score").toInt(0) > 0;
    }, 20000)) << t.a.session->getStatistics().c_str() << t.b.session->getStatistics().c_str();
    // Every report of the service keeps it scored: it holds the peer's entry for path 3.
    for (int i = 0; i < 3; ++i) {
        const unsigned long long before = t.servers.m().stats().pathThreeEntries;
        ASSERT_TRUE(waitFor([&] {
            t.a.session->sendStream(4, streamOf("p2p"));
            return t.servers.m().stats().pathThreeEntries > before;
        }, 10000));
        EXPECT_GT(pathStatistic(t.a, "Score").toInt(0), 0) << i;
        EXPECT_NE(pathStatistic(t.a, "SendDelay"), "-1") << i;
    }
    const std::string text = t.a.session->getStatistics().c_str();
    EXPECT_NE(text.find("[CHL3] udp:p2p"), std::string::npos) << text;
    EXPECT_NE(text.find("try p2p: \r\n  local:  "), std::string::npos) << text;
}

// A session that holds the peer's p2pSync until the test lets it through.
class GatedSession : public Client::MediaSessionI {
public:
    GatedSession(const Handle<Client::Client>& c, const Handle<Client::MediaListener>& l) : MediaSessionI(c, l) {}
    void p2pSync_begin(const Handle<Common::ServerCall>& call, const ::Endpoint::P2pHost& host) override
    {
        {
            std::lock_guard<std::mutex> g(mu);
            if (gate) {
                held.emplace_back(call, host);
                return;
            }
        }
        MediaSessionI::p2pSync_begin(call, host);
    }
    int heldCalls()
    {
        std::lock_guard<std::mutex> g(mu);
        return static_cast<int>(held.size());
    }
    void open()
    {
        std::vector<std::pair<Handle<Common::ServerCall>, ::Endpoint::P2pHost>> calls;
        {
            std::lock_guard<std::mutex> g(mu);
            gate = false;
            calls.swap(held);
        }
        for (auto& c : calls)
            MediaSessionI::p2pSync_begin(c.first, c.second);
    }
    std::mutex mu;
    bool gate = true;
    std::vector<std::pair<Handle<Common::ServerCall>, ::Endpoint::P2pHost>> held;
};

int requestCount(MediaServers& m, const std::string& op)
{
    int n = 0;
    for (auto& r : m.requests())
        n += r.op == op;
    return n;
}

const char kSync[] = "p2pSync.P2pEndpoint.Endpoint";

// Ticks both sides every 10 ms until the condition holds (the associations' retransmissions
// run on ticks).
template <typename P>
bool tickUntil(const std::vector<SessionSide*>& sides, P done, wexo::test::FakeClock* step = nullptr, int ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        for (SessionSide* s : sides)
            s->client->tick();
        if (step)
            step->advanceMs(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

template <typename P>
bool tickUntil(SessionPair& t, P done)
{
    return tickUntil({&t.a, &t.b}, done);
}

TEST(MediaSessionP2p, BothSidesSyncingAtOnceAnswerEachOtherTrue)
{
    clienttest::ClientLog log;
    std::vector<Handle<GatedSession>> gated;
    SessionPair t("udp", false, kP2p, false, [&](SessionSide& s) {
        Handle<GatedSession> g = new GatedSession(s.client, s.listener);
        gated.push_back(g);
        s.replace(g);
    });
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    t.a.client->tick();
    t.b.client->tick();
    // Both have sent their p2pSync and hold the other's while still waiting for an answer.
    ASSERT_TRUE(waitFor([&] {
        return t.a.impl->p2pState() == 3 && t.b.impl->p2pState() == 3 && gated[0]->heldCalls() == 1 &&
               gated[1]->heldCalls() == 1;
    }));
    gated[0]->open();
    gated[1]->open();
    ASSERT_TRUE(tickUntil(t, [&] { return t.a.impl->p2pState() == 5 && t.b.impl->p2pState() == 5; }));
    EXPECT_EQ(requestCount(t.servers.m(), kSync), 2);
    EXPECT_EQ(log.count("MediaSessionI p2p connect begin: "), 2);
    EXPECT_EQ(log.count("MediaSessionI p2p connect success."), 2);
    EXPECT_TRUE(t.a.impl->p2pRemoteHost() == t.b.impl->p2pLocalHost());
    EXPECT_TRUE(t.b.impl->p2pRemoteHost() == t.a.impl->p2pLocalHost());
}

// B hears of a peer at an address of the block where nobody answers: its candidate never
// succeeds, so it stays in state 4; A's associations reach B's port from another address and
// never become B's P2P connection.
TEST(MediaSessionP2p, SameHostInStateFourIsAnsweredTrueWithoutARestart)
{
    clienttest::ClientLog log;
    PumpedClock clock;
    SessionPair t("udp", false, kP2p, false);
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    // Only A ticks, on steps of the clock: B's own schedule would echo again 6 s after A's call.
    clock.held = true;
    const std::string elsewhere = t.servers.block + ".7";
    mw::P2pHost x{elsewhere, 40000, elsewhere, 40000};
    t.servers.m().rewriteP2p(x, -1);
    t.a.client->tick();
    ASSERT_TRUE(tickUntil({&t.a}, [&] { return t.a.impl->p2pState() == 5 && t.b.impl->p2pState() == 4; }, &clock.clock))
        << t.a.impl->p2pState() << " " << t.b.impl->p2pState();
    EXPECT_EQ(std::string(t.b.impl->p2pRemoteHost().mappedHost.c_str()), elsewhere);
    EXPECT_EQ(t.b.impl->p2pCandidates(), 1);
    EXPECT_FALSE(t.b.impl->p2pConnection());
    // A starts again and announces itself once more, rewritten to the same host.
    t.a.client->networkChanged();
    EXPECT_EQ(t.a.impl->p2pState(), 0);
    t.a.client->tick();
    ASSERT_TRUE(tickUntil({&t.a}, [&] { return requestCount(t.servers.m(), kSync) == 2 && t.a.impl->p2pState() == 5; },
                          &clock.clock))
        << requestCount(t.servers.m(), kSync) << " " << t.a.impl->p2pState() << " " << t.b.impl->p2pState() << " "
        << t.servers.m().stats().stunRequests;
    EXPECT_EQ(t.b.impl->p2pState(), 4);
    EXPECT_EQ(t.b.impl->p2pCandidates(), 1);
    EXPECT_FALSE(t.b.impl->p2pConnection());
    EXPECT_EQ(log.count("MediaSessionI echo "), 3); // A twice, B once
    EXPECT_EQ(log.count("MediaSessionI p2p connect begin: "), 3);
}

TEST(MediaSessionP2p, NetworkChangeStartsAnEchoAtTheNextTick)
{
    SessionPair t("udp", false, kP2p, false);
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    // Only A ticks: B's own p2pSync, relayed late, would start A's next attempt over.
    t.a.client->tick();
    ASSERT_TRUE(tickUntil({&t.a}, [&] { return t.a.impl->p2pState() == 5 && t.b.impl->p2pState() == 5; }));
    // A silent STUN server keeps the new attempt at its echo.
    t.servers.m().setStunMode(MediaServers::StunMode::Silent);
    const int before = t.servers.m().stats().stunRequests;
    t.a.client->networkChanged();
    EXPECT_EQ(t.a.impl->p2pState(), 0);
    EXPECT_FALSE(t.a.impl->p2pConnection());
    EXPECT_EQ(std::string(t.a.session->getStatistics().c_str()).find("try p2p"), std::string::npos);
    t.a.client->tick();
    EXPECT_EQ(t.a.impl->p2pState(), 1);
    EXPECT_TRUE(t.a.impl->p2pEcho());
    ASSERT_TRUE(waitFor([&] { return t.servers.m().stats().stunRequests > before; }));
}

// A sender on another address of the block reaches A's P2P port with a bind request and a
// multipath packet for a stream: it is answered (the association does that) but never becomes
// path 3, and its payload reaches nobody.
TEST(MediaSessionP2p, AStrangerNeverBecomesThePeerToPeerConnection)
{
    clienttest::ClientLog log;
    SessionPair t("udp", false, kP2p, false);
    ASSERT_TRUE(t.servers.started) << t.servers.why;
    ASSERT_TRUE(t.ok) << t.why;
    Handle<PayloadRecorder> got = new PayloadRecorder;
    ASSERT_TRUE(t.a.session->openStream(4, got.get()));
    // Only A ticks: B's own p2pSync, relayed late, would start A's next attempt over.
    t.a.client->tick();
    ASSERT_TRUE(tickUntil({&t.a}, [&] { return t.a.impl->p2pState() == 5 && t.b.impl->p2pState() == 5; }));
    Handle<Stun::StunConn> p2p = t.a.impl->p2pConnection();
    const int port = t.a.impl->p2pLocalHost().localPort;

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in me{}, to{};
    me.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, (t.servers.block + ".9").c_str(), &me.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    Stream packet;
    packet.putTail(static_cast<unsigned char>(4));
    packet.putTail("forged", 6);
    Mpath::MpathPacket head(Mpath::KindWhole, Mpath::PathP2p, 1, 0);
    head.encodeHead(packet);
    const std::string forged = bytesOf(packet);
    unsigned char tid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, req[Common::kStunRequestSize];
    Common::stunBindingRequest(req, tid);
    bool answered = waitFor([&] {
        sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        unsigned char buf[64];
        return recv(fd, buf, sizeof buf, MSG_DONTWAIT) == Stun::kBindResponseSize;
    });
    close(fd);
    ASSERT_TRUE(answered) << log.count("p2p listen failed");
    EXPECT_EQ(t.a.impl->p2pConnection().get(), p2p.get());
    EXPECT_EQ(got->received(), 0);
}

// What B sends for the peer host that the service relays: the candidates' bind requests on the
// wire in their order (dumpcap on lo, read back by tshark).
TEST(MediaSessionP2p, CandidatesOfTheRelayedHostOnTheWire)
{
    if (!wexo::test::haveProgram("dumpcap") || !wexo::test::haveProgram("tshark"))
        FAIL() << "dumpcap and tshark are needed (scripts/install-deps installs them)";
    struct Case {
        const char* name;
        const char* mapped; // "" for the block's .7, "self" for 127.0.0.1 (B's own mapped host)
        int mappedPort;
        int localPort;
        std::vector<std::string> wire; // host (".7", ".8" or "self") and port
    } cases[] = {
        {"one port", "", 40000, 40000, {".7:40000"}},
        {"three ports", "", 40000, 5000, {".7:40000", ".7:40002", ".7:40001"}},
        {"behind one address", "self", 40000, 5000, {"self:40000", "self:40002", "self:40001", ".8:5000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPair t("udp", false, kP2p, false);
        ASSERT_TRUE(t.servers.started) << t.servers.why;
        ASSERT_TRUE(t.ok) << t.why;
        const std::string b = t.servers.block;
        auto hostOf = [&](const std::string& h) { return h == "self" ? std::string("127.0.0.1") : b + h; };
        mw::P2pHost x{std::string(c.mapped) == "self" ? "127.0.0.1" : b + ".7", c.mappedPort, b + ".8", c.localPort};
        t.servers.m().rewriteP2p(x, 1);
        wexo::test::TempDir dir;
        const std::string wire = dir.file("p2p.pcap");
        wexo::test::LoCapture cap(wire, "udp and (dst port 40000 or dst port 40001 or dst port 40002 or dst port 5000)",
                                  dir.file("dumpcap.log"));
        ASSERT_TRUE(cap.started()) << cap.log();
        ASSERT_TRUE(wexo::test::markCaptured(wire, 5000, "mark"));
        t.a.client->tick();
        // Only A ticks: B's own p2pSync would race A's for the one rewrite.
        ASSERT_TRUE(tickUntil({&t.a}, [&] { return t.b.impl->p2pState() >= 4 && t.b.impl->p2pCandidates() > 0; }));
        // Every candidate's first request has gone (their retransmissions follow on ticks).
        const size_t n = c.wire.size();
        ASSERT_EQ(t.b.impl->p2pCandidates(), static_cast<int>(n));
        std::vector<std::string> seen;
        ASSERT_TRUE(waitFor([&] {
            // Parallel runs of this test send to the same ports: B's are those from its P2P port.
            auto r = wexo::test::runOracle("tshark -r " + wexo::test::shellQuote(wire) + " -Y udp.srcport==" +
                                           std::to_string(t.b.impl->p2pLocalHost().localPort) +
                                           " -T fields -e ip.dst -e udp.dstport -e udp.length 2>/dev/null");
            seen.clear();
            std::istringstream in(r.out);
            std::string host, port, len;
            while (in >> host >> port >> len)
                if (len == "28" && std::find(seen.begin(), seen.end(), host + ":" + port) == seen.end())
                    seen.push_back(host + ":" + port);
            return seen.size() >= n;
        }, 15000));
        std::vector<std::string> expect;
        for (const std::string& w : c.wire)
            expect.push_back(hostOf(w.substr(0, w.find(':'))) + w.substr(w.find(':')));
        EXPECT_EQ(seen, expect);
    }
}

} // namespace
} // namespace media_session_p2p_test
