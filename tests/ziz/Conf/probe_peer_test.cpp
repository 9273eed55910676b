// wexo:sanitize
// The transport test's probe peer: its meter on a clock of the test's (the rates of each second,
// losses from gaps, the queueing delay, late probes, short packets), its answers read back by a
// Python struct reader with the client's round trip worked out from them, answers held to the
// peer's own wanted rate; and the peer itself behind "#BandwidthDetection", answering probes
// sent as the transport test sends them, through the ARC layer's media connection to the media
// servers' Endpoint.
#include "tests/support/cloud/conf/probe_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "arc/Client/arc_mc.h"
#include "tests/arc/Client/arc_test_env.h"
#include "tests/support/cloud/BandwidthDetectionMirror.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/cloud/loopback.h"
#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/media/session_client.h"
#include "tests/support/test_support.h"
#include "tests/ziz/Conf/conf_session.h"

namespace probe_peer {

using cloudtest::conf::ProbeMeter;
using cloudtest::conf::ProbeWords;
using cloudtest::conf::readProbe;
using cloudtest::conf::writeProbe;
using Common::Handle;
using Common::String;
using Common::StrStrMap;
using wexo::test::waitFor;

std::string probe(uint32_t seq, uint32_t sentMs, size_t len)
{
    ProbeWords p;
    p.w[0] = seq;
    p.w[1] = sentMs;
    return writeProbe(p, len);
}

bool feed(ProbeMeter& m, const std::string& packet, uint32_t nowMs)
{
    return m.receive(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), nowMs);
}

// Three seconds of 125-byte probes every 10 ms from a sender whose clock runs 123,456 ms ahead:
// the first second plain; the second with every fifth probe lost and 20 ms more transit; in the
// third a better path (10 ms less than the first) from its middle on, and one probe of the
// second second arriving late.
TEST(ProbeMeter, RatesLossAndDelayOfEachSecond)
{
    ProbeMeter m;
    const uint32_t offset = 123456, base = 5;
    auto at = [&](uint32_t seq, uint32_t now, int32_t extra) {
        return feed(m, probe(seq, now + offset - base - static_cast<uint32_t>(extra), 125), now);
    };
    struct Want {
        uint32_t kbps, lost, delay;
    };
    std::vector<Want> seen;
    for (uint32_t i = 0; i <= 100; ++i)
        ASSERT_TRUE(at(i, 1000 + 10 * i, 0));
    seen.push_back({m.rates().kbps, m.rates().lostRatio, m.rates().delayMs});
    for (uint32_t i = 101; i <= 200; ++i) {
        if (i % 5 != 1) {
            ASSERT_TRUE(at(i, 1000 + 10 * i, 20));
        }
    }
    seen.push_back({m.rates().kbps, m.rates().lostRatio, m.rates().delayMs});
    for (uint32_t i = 201; i <= 300; ++i) {
        ASSERT_TRUE(at(i, 1000 + 10 * i, i < 250 ? 20 : -10));
        if (i == 260) {
            ASSERT_TRUE(at(106, 1000 + 10 * i, -10));
        }
    }
    seen.push_back({m.rates().kbps, m.rates().lostRatio, m.rates().delayMs});
    // 101 probes of 1,000 bits in 1,000 ms; 80 of 100 expected, each 20 ms late; 101 probes
    // (the late one among them) of which 49 waited 30 ms over the new least: 1,470 / 101.
    const Want want[] = {{101, 0, 0}, {80, 20, 20}, {101, 0, 14}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].kbps, want[i].kbps) << "second " << i + 1;
        EXPECT_EQ(seen[i].lost, want[i].lost) << "second " << i + 1;
        EXPECT_EQ(seen[i].delay, want[i].delay) << "second " << i + 1;
    }
    // Packets too short for the words are no probes.
    EXPECT_FALSE(feed(m, std::string(31, '\x01'), 5000));
    EXPECT_FALSE(m.receive(nullptr, 64, 5000));
    EXPECT_EQ(m.totals().ignored, 2u);
    EXPECT_EQ(m.totals().probes, 101u + 80u + 101u);
    EXPECT_EQ(m.totals().bytes, (101u + 80u + 101u) * 125u);
}

// A probe packed by Python's struct (little-endian words, zero padding) is answered with its
// sequence number and send time and the time it came; Python reads the answer's words back;
// the client's round trip from them is the path's, less the peer's hold.
TEST(ProbeMeter, AnswerEchoesTheProbeForTheRoundTrip)
{
    auto packed = wexo::test::runPython(
        "import struct, sys\n"
        "sys.stdout.write((struct.pack('<8I', 0xdeadbeef, 5000, 0, 0, 0, 300, 2, 40) + bytes(68)).hex())\n");
    ASSERT_EQ(packed.exitCode, 0);
    std::string bytes;
    for (size_t i = 0; i + 1 < packed.out.size(); i += 2)
        bytes += static_cast<char>(std::stoi(packed.out.substr(i, 2), nullptr, 16));
    ASSERT_EQ(bytes.size(), 100u);
    ProbeWords read;
    ASSERT_TRUE(readProbe(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), read));
    EXPECT_EQ(read.w[0], 0xdeadbeefu);
    EXPECT_EQ(read.w[7], 40u);

    ProbeMeter m;
    EXPECT_TRUE(m.answer(9000, 1000).empty()) << "no probe to answer yet";
    ASSERT_TRUE(feed(m, bytes, 9000));
    const std::string a = m.answer(9004, 1000);
    auto words = wexo::test::runPython("import struct, sys\n"
                                       "b = bytes.fromhex(sys.argv[1])\n"
                                       "assert b[32:] == bytes(len(b) - 32)\n"
                                       "print(len(b), *struct.unpack('<8I', b[:32]))\n",
                                       {wexo::test::toHex(a)});
    ASSERT_EQ(words.exitCode, 0);
    EXPECT_EQ(words.out, "100 0 9004 3735928559 5000 9000 0 0 0\n");
    ProbeWords back;
    ASSERT_TRUE(readProbe(reinterpret_cast<const uint8_t*>(a.data()), a.size(), back));
    // The client hears it 30 ms after it sent its probe (its clock): 30 less the 4 ms held.
    const uint32_t clientNow = 5030;
    EXPECT_EQ(clientNow - back.w[1] - back.w[3] + back.w[4], 26u);
    // The next answer is the peer's next probe.
    ProbeWords next;
    ASSERT_TRUE(readProbe(reinterpret_cast<const uint8_t*>(m.answer(9010, 1000).data()), 32, next));
    EXPECT_EQ(next.w[0], 1u);
}

// Answers go at the rate the peer's stream wants (100 ms of it at once), else as 32 bytes.
TEST(ProbeMeter, AnswersKeepToThePeersOwnRate)
{
    struct Case {
        int want;
        bool someFull, someShort;
    };
    for (const Case c : {Case{0, false, true}, Case{50, true, true}, Case{200, true, false}}) {
        ProbeMeter m;
        uint64_t answered = 0;
        for (uint32_t i = 0; i < 200; ++i) {
            ASSERT_TRUE(feed(m, probe(i, 0, 125), 10 * i));
            answered += m.answer(10 * i, c.want).size();
        }
        const uint64_t shorts = m.totals().shortAnswers;
        EXPECT_EQ(shorts > 0, c.someShort) << c.want;
        EXPECT_EQ(shorts < 200, c.someFull) << c.want;
        // 1,990 ms at the wanted rate and the bucket's 100 ms; short answers only beyond it.
        const uint64_t allowed = (static_cast<uint64_t>(c.want) * (1990 + 100)) / 8;
        EXPECT_LE(answered - shorts * 32, allowed) << c.want;
    }
    // A 20,000-byte probe comes back whole when the rate allows it.
    ProbeMeter big;
    ASSERT_TRUE(feed(big, probe(0, 0, 20000), 0));
    EXPECT_EQ(big.answer(0, 2000).size(), 20000u);
}

// ------------------------------------------------------------------ over a media connection

// On a service with media servers, start names their Endpoint ("udp") and the peer connects to
// it; stop by id ends it.
TEST(ProbePeerService, StartNamesTheServicesEndpoint)
{
    cloudtest::CloudConfig c = confsession::serviceConfig();
    ASSERT_FALSE(c.host.empty());
    c.mediaBlock = wexo::test::freeLoopbackBlock(3478);
    ASSERT_FALSE(c.mediaBlock.empty());
    cloudtest::CloudService svc(c);
    cloudtest::conf::ConfObjects objects;
    objects.serveOn(svc);
    std::string why;
    ASSERT_TRUE(svc.start(&why)) << why;
    rpctest::RpcApp client{"ProbeServiceClient"};
    const std::string entry = svc.entryId("tcp");
    BandwidthDetection::BandwidthDetectionAgent bwd(
        client.app->createAgent(("#BandwidthDetection" + entry.substr(entry.find(':'))).c_str(), false));
    String first, second;
    ASSERT_TRUE(bwd.start(StrStrMap(), first, second));
    EXPECT_EQ(std::string(first.c_str()), svc.media()->endpointId("udp"));
    EXPECT_EQ(std::string(second.c_str()).rfind("probe-1-", 0), 0u) << second.c_str();
    ASSERT_EQ(objects.probes().size(), 1u);
    EXPECT_TRUE(waitFor([&] { return objects.probes()[0].connected; }, 20000));
    Handle<cloudtest::Waiter> stopped = new cloudtest::Waiter;
    bwd.stop_begin(stopped.get(), StrStrMap{{"id", "1"}});
    ASSERT_TRUE(stopped->wait());
    EXPECT_TRUE(BandwidthDetection::BandwidthDetectionAgent::stop_end(stopped->rslt(), stopped->reply()));
    EXPECT_TRUE(objects.probes().empty());
    svc.stop();
}

std::mutex g_mu;
Handle<cloudtest::SessionClient> g_client;
struct Heard {
    ProbeWords words;
    uint32_t atMs;
    size_t len;
};
std::vector<Heard> g_heard;
std::atomic<int> g_want{0};
std::atomic<int> g_conn{-1};

uint32_t nowMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Handle<Client::Client> clientMaker(const String&, const String&, const String&, const StrStrMap&, const StrStrMap&,
                                   const Common::Stream&, const Handle<Client::ClientListener>&, const String&)
{
    return g_client.get();
}

void onRecv(uint32_t, uint32_t index, uintptr_t, const uint8_t* data, uint32_t len)
{
    ProbeWords w;
    if (index != 0 || !readProbe(data, len, w))
        return;
    std::lock_guard<std::mutex> g(g_mu);
    g_heard.push_back({w, nowMs(), len});
}

void onReset(uint32_t, uint32_t, uintptr_t, int32_t kbps) { g_want = kbps; }
void onKbps(uint32_t, uint32_t, uintptr_t, int32_t kbps) { g_want = kbps; }
void onConn(uint32_t, uintptr_t, uint32_t ok, const char*) { g_conn = ok ? 1 : 0; }

class ProbePeerArc : public arctest::ArcTest {};

// start names the Endpoint and a pairing argument; the client's media connection started with
// them (stream 0, the reliable channel at 100-2000 kbit/s, as the transport test opens it)
// carries probes every 10 ms at the length its wanted rate gives; each answer carries one of
// those probes back, a round trip no longer than the test, and after the first second the
// peer's receive rate, within what was sent. Stop without an id ends the caller's peer.
TEST_F(ProbePeerArc, AnswersTransportProbesOverTheArcMediaConnection)
{
    const std::string block = wexo::test::freeLoopbackBlock(3478);
    ASSERT_FALSE(block.empty());
    cloudtest::MediaServers media(block);
    std::string why;
    ASSERT_TRUE(media.start(&why)) << why;
    cloudtest::conf::ConfObjects objects;
    objects.setProbeEndpoint([&] { return media.endpointId("udp"); });
    cloudtest::Loopback net;
    for (const auto& s : objects.servants())
        net.serve(s.first.c_str(), s.second);
    BandwidthDetection::BandwidthDetectionAgent bwd(net.agent("#BandwidthDetection"));
    String first, second;
    ASSERT_TRUE(bwd.start(StrStrMap(), first, second));
    EXPECT_EQ(std::string(first.c_str()), media.endpointId("udp"));
    EXPECT_EQ(std::string(second.c_str()).rfind("probe-1-", 0), 0u) << second.c_str();
    ASSERT_EQ(objects.probes().size(), 1u);
    EXPECT_TRUE(objects.probes()[0].media);

    {
        std::lock_guard<std::mutex> g(g_mu);
        g_heard.clear();
    }
    g_want = 0;
    g_conn = -1;
    g_client = new cloudtest::SessionClient("ProbeArcClient");
    g_client->startTicker();
    startArc();
    Arc_AcSetClientMaker(clientMaker);
    Arc_CfgSetAcNetwork("Router:udp -h 127.0.0.1 -p 9;");
    Arc_CfgSetAcServer("AccountEntry:tcp -h 127.0.0.1 -p 9;");
    Arc_CfgSetAcAppKey("00112233445566778899aabb");
    ASSERT_EQ(Arc_AcOpen(), 0u);
    const uint32_t mc = Arc_McOpen();
    ASSERT_NE(mc, 0u);
    ASSERT_EQ(Arc_McAddStrmX(mc, 0, onRecv, 0), 0u);
    ASSERT_EQ(Arc_McRudpSetParms(mc, 0, 100, 2000, onReset, onKbps), 0u);
    ASSERT_EQ(Arc_McRudpEnable(mc, 1), 0u);
    ASSERT_EQ(Arc_McStart(mc, first.c_str(), second.c_str(), onConn, 0), 0u);
    ASSERT_TRUE(waitFor([] { return g_conn.load() >= 0; }, 20000));
    ASSERT_EQ(g_conn.load(), 1);
    ASSERT_TRUE(waitFor([&] { return objects.probes()[0].connected; }, 20000));

    const uint32_t start = nowMs();
    std::map<uint32_t, uint32_t> sentAt;
    uint64_t sentBytes = 0;
    uint32_t seq = 0;
    auto peerRate = [&] {
        std::lock_guard<std::mutex> g(g_mu);
        for (const Heard& h : g_heard)
            if (h.words.w[5] > 0)
                return true;
        return false;
    };
    auto tick = std::chrono::steady_clock::now();
    while (!peerRate() && nowMs() - start < 20000) {
        tick += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(tick);
        const int want = g_want.load();
        const size_t len = static_cast<size_t>(std::min(want * 125 / 100, 20000));
        if (len <= cloudtest::conf::kProbeHead)
            continue;
        ProbeWords p;
        p.w[0] = seq;
        p.w[1] = nowMs();
        p.w[5] = static_cast<uint32_t>(want);
        const std::string packet = writeProbe(p, len);
        if (Arc_McSend(mc, 0, reinterpret_cast<const uint8_t*>(packet.data()), static_cast<uint32_t>(len)) == 0) {
            sentAt[seq] = p.w[1];
            sentBytes += len;
        }
        ++seq;
    }
    ASSERT_TRUE(peerRate()) << "no answer with the peer's rate in " << nowMs() - start << " ms, " << sentAt.size()
                            << " sent";
    {
        std::lock_guard<std::mutex> g(g_mu);
        // Every answer heard so far came back within this.
        const uint32_t elapsed = nowMs() - start;
        ASSERT_FALSE(g_heard.empty());
        std::set<uint32_t> numbers;
        for (const Heard& h : g_heard) {
            // Answers made on the peer's two network threads are numbered once each.
            EXPECT_TRUE(numbers.insert(h.words.w[0]).second) << "two answers numbered " << h.words.w[0];
            auto it = sentAt.find(h.words.w[2]);
            ASSERT_NE(it, sentAt.end()) << "an answer to probe " << h.words.w[2] << ", never sent";
            EXPECT_EQ(h.words.w[3], it->second) << "probe " << h.words.w[2];
            EXPECT_LE(h.atMs - h.words.w[1] - h.words.w[3] + h.words.w[4], elapsed) << "probe " << h.words.w[2];
            EXPECT_LE(h.words.w[5], sentBytes * 8 / 1000) << "more than was sent";
            EXPECT_LE(h.words.w[6], 100u);
        }
    }
    const auto info = objects.probes()[0];
    EXPECT_GT(info.totals.probes, 0u);
    EXPECT_LE(info.totals.probes, sentAt.size());
    EXPECT_EQ(info.totals.ignored, 0u);

    Handle<cloudtest::Waiter> stopped = new cloudtest::Waiter;
    bwd.stop_begin(stopped.get(), StrStrMap());
    ASSERT_TRUE(stopped->wait());
    EXPECT_TRUE(BandwidthDetection::BandwidthDetectionAgent::stop_end(stopped->rslt(), stopped->reply()));
    EXPECT_TRUE(objects.probes().empty());
    Arc_McClose(mc);
    Arc_AcClose();
    g_client->shutdown();
    g_client = nullptr;
    media.stop();
}

} // namespace probe_peer
