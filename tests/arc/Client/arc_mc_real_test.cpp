// A media connection of the ARC layer over the real media session, through the local cloud
// service's media servers with 20 % loss on the Endpoint server's UDP: streams carried on the
// reliable channel 7 reach a plain media session of the far side behind their index, and its
// data comes back to the stream's callback, every byte in order; each side sends its frames at
// the rate its stream wants.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "arc/Client/arc_mc.h"
#include "tests/arc/Client/Client/media_session_util.h"
#include "tests/arc/Client/arc_test_env.h"

namespace arc_mc_real_test {

using namespace mediatest;

std::mutex g_mu;
Handle<cloudtest::SessionClient> g_client;
Handle<Client::MediaSession> g_session;
std::string g_got;
int g_results = 0, g_oks = 0;

Handle<Client::Client> sessionClientMaker(const String&, const String&, const String&, const StrStrMap&,
                                          const StrStrMap&, const Stream&, const Handle<Client::ClientListener>&,
                                          const String&)
{
    return g_client.get();
}

// The default media session, kept for the test to watch its connections.
Handle<Client::MediaSession> keepingMaker(const Handle<Client::Client>& client, const Handle<Client::MediaListener>& l)
{
    Handle<Client::MediaSession> s = Client::MediaSession::create(client, l);
    std::lock_guard<std::mutex> g(g_mu);
    g_session = s;
    return s;
}

void onRecv(uint32_t, uint32_t index, uintptr_t, const uint8_t* data, uint32_t len)
{
    if (index != 3)
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_got.append(reinterpret_cast<const char*>(data), len);
}

// The near side's real-time stream: its resets and the rate it wants.
std::atomic<int> g_resets{0}, g_want{0};

void onReset(uint32_t, uint32_t, uintptr_t, int32_t kbps)
{
    ++g_resets;
    g_want = kbps;
}

void onKbps(uint32_t, uint32_t, uintptr_t, int32_t kbps)
{
    g_want = kbps;
}

void onConn(uint32_t, uintptr_t, uint32_t ok, const char*)
{
    std::lock_guard<std::mutex> g(g_mu);
    ++g_results;
    g_oks += ok ? 1 : 0;
}

// A frame of the probe, as the far side's stream carries it (the stream index first).
const char kProbe[] = "\x03probe";

// What follows the probes at the head of s.
std::string afterProbes(std::string s, const std::string& probe)
{
    size_t i = 0;
    while (s.compare(i, probe.size(), probe) == 0)
        i += probe.size();
    return s.substr(i);
}

// Where two byte strings part, for a failure's message (they are too long to print).
std::string firstDiff(const std::string& got, const std::string& want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) + ", first difference at " +
           std::to_string(i);
}

class FarReal : public Client::RealListener {
public:
    void onRecvData(Stream& data) override
    {
        std::lock_guard<std::mutex> g(mu);
        bytes += bytesOf(data);
    }
    void onStreamReset(int kbps) override
    {
        ++resets;
        want = kbps;
    }
    void onSendWantKbps(int kbps) override { want = kbps; }
    std::string got()
    {
        std::lock_guard<std::mutex> g(mu);
        return bytes;
    }
    std::mutex mu;
    std::string bytes;
    std::atomic<int> resets{0}, want{0};
};

class ArcMcReal : public arctest::ArcTest {};

// Frames each way, 1,201 and 701 bytes on the stream. Unpaced, a burst above a stream's first
// wanted rate (about 120 kbps) is a second old before it has left: the stream drops the queue as
// stale media and reports a reset (of 30 frames sent at once, 23 arrived).
const int kFrames = 100;

TEST_F(ArcMcReal, ChannelSevenDeliversEveryByteInOrderAtTwentyPercentLoss)
{
    MediaBlock servers;
    ASSERT_TRUE(servers.started) << servers.why;
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_got.clear();
        g_results = g_oks = 0;
    }
    g_resets = 0;
    g_want = 0;
    g_client = new cloudtest::SessionClient("ArcMcA");
    g_client->startTicker();
    SessionSide far("ArcMcB");
    far.client->startTicker();

    startArc();
    Arc_AcSetClientMaker(sessionClientMaker);
    Arc_McSetSessionMaker(keepingMaker);
    Arc_CfgSetAcNetwork("Router:udp -h 127.0.0.1 -p 9;");
    Arc_CfgSetAcServer("AccountEntry:tcp -h 127.0.0.1 -p 9;");
    Arc_CfgSetAcAppKey("00112233445566778899aabb");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    const uint32_t id = Arc_McOpen();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(Arc_McAddStrmX(id, 3, onRecv, 0), 0u);
    ASSERT_EQ(Arc_McRudpSetParms(id, 0, 300, 2000, onReset, onKbps), 0u);
    ASSERT_EQ(Arc_McRudpEnable(id, 1), 0u);
    Handle<FarReal> farReal = new FarReal;
    ASSERT_TRUE(far.session->openReal(7, 300, 2000, farReal.get(), false));

    const String endpoint = servers.m().endpointId("udp").c_str();
    ASSERT_EQ(Arc_McStart(id, endpoint.c_str(), "pair-arc", onConn, 0), 0u);
    ASSERT_TRUE(far.session->connect(endpoint, "pair-arc", {}, {}));
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> g(g_mu);
        return g_results == 1;
    }, 20000));
    ASSERT_EQ(g_oks, 1);
    ASSERT_TRUE(waitFor([&] { return far.listener->all().size() == 1; }, 20000));
    ASSERT_TRUE(far.listener->all()[0]);
    Handle<Client::MediaSessionI> near = g_session.dynamicCast<Client::MediaSessionI>();
    ASSERT_TRUE(near);
    ASSERT_TRUE(waitFor([&] {
        return near->serverConnection(false) && far.impl->serverConnection(false) && near->serverConnection(true) &&
               far.impl->serverConnection(true);
    }, 20000));

    // Each side's stream starts with two resets (its start, then the first wanted rate), and once
    // more when the other side's first packets restart it: a probe each way has to have arrived
    // before the counted frames go.
    ASSERT_TRUE(waitFor([&] { return g_resets.load() >= 2 && g_want.load() > 0; }, 20000)) << g_resets.load();
    ASSERT_TRUE(waitFor([&] { return farReal->resets.load() >= 2 && farReal->want.load() > 0; }, 20000));
    ASSERT_TRUE(waitFor([&] {
        Arc_McSend(id, 3, reinterpret_cast<const uint8_t*>(kProbe + 1), 5);
        far.session->sendRealData(7, streamOf(kProbe));
        return waitFor([&] {
            std::lock_guard<std::mutex> g(g_mu);
            return !g_got.empty() && !farReal->got().empty();
        }, 200);
    }, 20000));
    const int nearResets = g_resets.load(), farResets = farReal->resets.load();
    servers.m().setLoss(false, 200, 200);
    std::string sent, back;
    Pacer nearPace, farPace;
    for (int i = 0; i < kFrames; ++i) {
        const std::string chunk(1200, static_cast<char>('a' + i % 26));
        nearPace.wait(chunk.size() + 1, g_want.load());
        ASSERT_TRUE(waitFor([&] {
            return Arc_McSend(id, 3, reinterpret_cast<const uint8_t*>(chunk.data()), 1200) == 0;
        }, 20000)) << i;
        sent += "\x03" + chunk;
        const std::string reply = "\x03" + std::string(700, static_cast<char>('A' + i % 26));
        farPace.wait(reply.size(), farReal->want.load());
        ASSERT_TRUE(waitFor([&] { return far.session->sendRealData(7, streamOf(reply)); }, 20000)) << i;
        back += reply.substr(1);
    }
    const std::string probe(kProbe, 6);
    EXPECT_TRUE(waitFor([&] { return afterProbes(farReal->got(), probe).size() >= sent.size(); }, 60000))
        << farReal->got().size() << " of " << sent.size();
    EXPECT_TRUE(afterProbes(farReal->got(), probe) == sent) << firstDiff(afterProbes(farReal->got(), probe), sent);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(g_mu);
        return afterProbes(g_got, probe.substr(1)).size() >= back.size();
    }, 60000));
    {
        std::lock_guard<std::mutex> g(g_mu);
        const std::string got = afterProbes(g_got, probe.substr(1));
        EXPECT_TRUE(got == back) << firstDiff(got, back);
    }
    // Paced at the wanted rates, neither queue grew stale.
    EXPECT_EQ(g_resets.load(), nearResets);
    EXPECT_EQ(farReal->resets.load(), farResets);
    servers.m().setLoss(false, 0, 0);

    Arc_McClose(id);
    Arc_AcClose();
    Arc_McSetSessionMaker(nullptr);
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_session = nullptr;
    }
    far.stop();
    g_client->shutdown();
    g_client = nullptr;
}

} // namespace arc_mc_real_test
