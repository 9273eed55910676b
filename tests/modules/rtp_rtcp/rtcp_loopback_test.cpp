// Two RTCP endpoints over real UDP sockets on 127.0.0.1, each direction
// delayed 50 ms by the transport's send limiter: the round trip measured
// from SR and RR is the 100 ms the limiters add. And a PCMU stream at a
// steady pace over a real socket, read by the transport's thread late and
// irregularly: the receiver's jitter and its incoming RTP dump keep the
// wire's arrivals, not the reading thread's delays.
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/utility/interface/rtp_dump.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/modules/udp_transport/udp_test_util.h"
#include "tests/support/lo_capture.h"
#include "tools/pcap_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace ruvedor;
using namespace udptest;

namespace {

// One side: its sender, receiver and the module operations that join them.
struct Endpoint : rtptest::FakeRtcpModule, UdpTransportData {
    Endpoint(int id, uint32_t own, uint32_t remote)
        : rtp(id, false, &clock), sender(id, false, &clock, &rtp, this), receiver(id, false, &clock, this)
    {
        rtp.Init(0);
        ownSsrc = own;
        sender.SetSSRC(own);
        sender.SetRemoteSSRC(remote);
        sender.SetCNAME("loop@127.0.0.1");
        sender.SetRTCPStatus(kRtcpCompound);
        receiver.SetSSRC(own);
        receiver.SetRemoteSSRC(remote);
        receiver.SetRTCPStatus(kRtcpCompound);
        haveStatistics = true;
        extendedHighSeqNum = 1000;
    }
    uint32_t SendTimeOfSendReport(uint32_t lastSR) override { return sender.SendTimeOfSendReport(lastSR); }
    int32_t LastReceivedNTP(uint32_t& secs, uint32_t& frac, uint32_t& remoteSR) override
    {
        uint32_t ntpSecs = 0, ntpFrac = 0;
        receiver.NTP(&ntpSecs, &ntpFrac, &secs, &frac);
        if (secs == 0)
            return -1;
        remoteSR = ntpSecs << 16 | ntpFrac >> 16;
        return 0;
    }
    void IncomingRTPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
    void IncomingRTCPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override
    {
        RTCPUtility::RTCPParserV2 parser(reinterpret_cast<const uint8_t*>(data),
                                         static_cast<uint32_t>(length), true);
        RTCPHelp::RTCPPacketInformation info;
        receiver.IncomingRTCPPacket(info, &parser);
        receiver.TriggerCallbacksFromRTCPPacket(info);
        std::lock_guard<std::mutex> lock(m);
        ++datagrams;
        cv.notify_all();
    }
    bool waitForDatagrams(int n, int ms)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return datagrams >= n; });
    }

    ModuleRTPUtility::UnixSystemClock clock;
    RTPSender rtp;
    RTCPSender sender;
    RTCPReceiver receiver;
    std::mutex m;
    std::condition_variable cv;
    int datagrams = 0;
};

TEST(RtcpLoopback, RoundTripOverDelayedSockets)
{
    Endpoint a(1, 0xA0A0A0A0, 0xB0B0B0B0), b(2, 0xB0B0B0B0, 0xA0A0A0A0);
    uint8_t threads = 1;
    TransportPtr ta(UdpTransport::Create(1, threads)), tb(UdpTransport::Create(2, threads));
    auto [aRtp, aRtcp] = twoPorts();
    auto [bRtp, bRtcp] = twoPorts();
    ASSERT_EQ(ta->InitializeReceiveSockets(&a, aRtp, "127.0.0.1", nullptr, aRtcp), 0);
    ASSERT_EQ(tb->InitializeReceiveSockets(&b, bRtp, "127.0.0.1", nullptr, bRtcp), 0);
    ASSERT_EQ(ta->StartReceiving(), 0);
    ASSERT_EQ(tb->StartReceiving(), 0);
    ASSERT_EQ(ta->InitializeSendSockets("127.0.0.1", bRtp, bRtcp), 0);
    ASSERT_EQ(tb->InitializeSendSockets("127.0.0.1", aRtp, aRtcp), 0);
    ASSERT_EQ(ta->EnableRtcpMux(false), 0);
    ASSERT_EQ(tb->EnableRtcpMux(false), 0);
    ASSERT_EQ(ta->SetLimit(50, 0, 0, 0, 0, 1000, 0), 0);
    ASSERT_EQ(tb->SetLimit(50, 0, 0, 0, 0, 1000, 0), 0);
    a.sender.RegisterSendTransport(ta.get());
    b.sender.RegisterSendTransport(tb.get());
    a.sender.SetSendingStatus(true);

    // The wall time from each SR to its answer bounds the measured round
    // trip from above (a busy machine only adds to it); the limiters' 2 x 50 ms
    // bound it from below.
    int64_t wallMin = INT64_MAX, wallMax = 0;
    for (int round = 1; round <= 3; ++round) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(a.sender.SendRTCP(kRtcpReport), 0); // SR
        ASSERT_TRUE(b.waitForDatagrams(round, 2000));
        ASSERT_EQ(b.sender.SendRTCP(kRtcpReport), 0); // RR with the block about it
        ASSERT_TRUE(a.waitForDatagrams(round, 2000));
        const int64_t wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        wallMin = std::min(wallMin, wall);
        wallMax = std::max(wallMax, wall);
    }
    uint16_t rtt = 0, avg = 0, mn = 0, mx = 0;
    ASSERT_EQ(a.receiver.RTT(0xB0B0B0B0, &rtt, &avg, &mn, &mx), 0);
    EXPECT_GE(mn, 95);
    EXPECT_LE(mn, wallMin + 2);
    EXPECT_GE(avg, 95);
    EXPECT_LE(avg, wallMax + 2);
    RTCPSenderInfo info{};
    EXPECT_EQ(b.receiver.SenderInfoReceived(&info), 0);
    EXPECT_EQ(b.lossUpdates, 3) << "A's SRs carry its block about B";
    EXPECT_EQ(a.lossUpdates, 3);
}

} // namespace

namespace rtcp_loopback_test {

using namespace ruvedor;
using namespace rtptest;
using namespace udptest;

constexpr int kPackets = 60;
constexpr uint32_t kSsrc = 0x5EC0DE01;
// Packets the reading thread holds on to, each until the sender has sent the
// given number of packets after it: they and the ones queued behind them are
// read 20 to 80 ms late, in bursts.
const std::map<int, int> kHolds = {{6, 2}, {13, 1}, {21, 4}, {30, 3}, {38, 1}, {47, 2}, {54, 3}};

// The receiving side: the transport's callback hands each packet to the
// incoming dump and the RTP module, as the engine's channels do.
struct Receiver : UdpTransportData {
    explicit Receiver(RtpDump* dump) : module(1, 0, true, &clock), dump(dump)
    {
        module.InitReceiver();
        module.RegisterIncomingDataCallback(&rec);
        module.SetReceivingStatus(true, true);
    }
    void IncomingRTPPacket(const int8_t* data, int32_t length, const char*, uint16_t) override
    {
        const int seq = length >= 4 ? (static_cast<uint8_t>(data[2]) << 8 | static_cast<uint8_t>(data[3])) : -1;
        {
            std::unique_lock<std::mutex> lock(m);
            const auto hold = kHolds.find(seq);
            if (hold != kHolds.end() &&
                !cv.wait_for(lock, std::chrono::seconds(10), [&] { return sent >= seq + 1 + hold->second; }))
                ++holdsTimedOut;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        dump->DumpPacket(bytes, static_cast<uint16_t>(length));
        module.IncomingPacket(bytes, static_cast<uint16_t>(length));
        std::lock_guard<std::mutex> lock(m);
        ++delivered;
        cv.notify_all();
    }
    void IncomingRTCPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
    void countSent(int n)
    {
        std::lock_guard<std::mutex> lock(m);
        sent = n;
        cv.notify_all();
    }
    bool waitForDelivered(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return delivered >= n; });
    }

    ModuleRTPUtility::UnixSystemClock clock;
    ModuleRtpRtcpImpl module;
    Recorder rec;
    RtpDump* dump;
    std::mutex m;
    std::condition_variable cv;
    int sent = 0, delivered = 0, holdsTimedOut = 0;
};

TEST(RtpReceiveTime, ALateReadingThreadAddsNoJitter)
{
    wexo::test::TempDir dir;
    RtpDump* dump = RtpDump::CreateRtpDump();
    ASSERT_EQ(dump->Start(dir.file("in.rtp").c_str()), 0);
    Receiver receiver(dump);
    ASSERT_EQ(receiver.module.RegisterReceivePayload(audioCodec("PCMU", 0, 8000)), 0);
    uint8_t threads = 1;
    TransportPtr transport(UdpTransport::Create(1, threads));
    // Plain names, not a structured binding: a lambda below takes the port, which clang 14 refuses.
    const auto ports = twoPorts();
    const uint16_t rtpPort = ports.first, rtcpPort = ports.second;
    ASSERT_EQ(transport->InitializeReceiveSockets(&receiver, rtpPort, "127.0.0.1", nullptr, rtcpPort), 0);
    ASSERT_EQ(transport->StartReceiving(), 0);
    RawSocket sender("127.0.0.1");
    ASSERT_TRUE(sender.ok());
    // The wire, for its own jitter: a vCPU the host takes away between a
    // packet's timestamp and its send puts jitter on the wire too.
    const std::string wire = dir.file("lo.pcap");
    const uint16_t mark = wexo::test::freeLoopbackPort(true);
    wexo::test::LoCapture capture(wire, "udp and (dst port " + std::to_string(rtpPort) + " or dst port " +
                                            std::to_string(mark) + ")",
                                  dir.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << "dumpcap cannot capture on lo: " << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(wire, mark, "start")) << capture.log();

    // A packet every 20 ms; each timestamp is its own send instant at 8 kHz,
    // so a sender that runs late moves the timestamp with the packet and the
    // wire's jitter stays near 0.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPackets; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
        RtpPacket p;
        p.seq = static_cast<uint16_t>(i);
        p.ssrc = kSsrc;
        p.payload.assign(160, 0xFF);
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        p.ts = static_cast<uint32_t>(1000 + us * 8 / 1000);
        const Bytes b = p.bytes();
        ASSERT_TRUE(sender.sendTo("127.0.0.1", rtpPort, std::string(b.begin(), b.end())));
        receiver.countSent(i + 1);
    }
    ASSERT_TRUE(receiver.waitForDelivered(kPackets));
    EXPECT_EQ(receiver.holdsTimedOut, 0);
    ASSERT_TRUE(wexo::test::markCaptured(wire, mark, "end")) << capture.log();
    capture.stop();
    transport->StopReceiving();
    dump->Stop();
    RtpDump::DestroyRtpDump(dump);

    uint8_t fraction = 0;
    uint32_t cumulative = 0, ratio = 0, extMax = 0, jitter = 0;
    ASSERT_EQ(receiver.module.StatisticsRTP(&fraction, &cumulative, &ratio, &extMax, &jitter), 0);
    EXPECT_EQ(cumulative, 0u);
    // The wire's RFC 3550 jitter at 8 kHz over the captured packets.
    std::vector<wexo::tools::UdpDatagram> datagrams;
    std::string error;
    ASSERT_TRUE(wexo::tools::readPcap(wire, datagrams, error)) << error;
    double wireJitter = 0, lastTransit = 0;
    int onWire = 0;
    for (const auto& d : datagrams) {
        if (d.dstPort != rtpPort || d.data.size() < 12)
            continue;
        const uint32_t ts = static_cast<uint32_t>(d.data[4]) << 24 | d.data[5] << 16 | d.data[6] << 8 | d.data[7];
        const double transit = d.timeUs * 8.0 / 1000.0 - ts;
        if (onWire++ > 0)
            wireJitter += (std::abs(transit - lastTransit) - wireJitter) / 16;
        lastTransit = transit;
    }
    ASSERT_EQ(onWire, kPackets);
    // The receiver's figure is the wire's within half a millisecond (4
    // units); read when the thread got to them, the held packets would add
    // 5 ms or more.
    EXPECT_LE(std::abs(static_cast<double>(jitter) - wireJitter), 4.0)
        << "jitter " << jitter << " at 8 kHz, the wire's " << wireJitter;

    // The dump's arrivals and the wire as tshark reads them: the dump's RFC
    // 3550 jitter is the wire's (its records' whole milliseconds add up to
    // 1 ms to a packet's transit).
    const std::string pcap = dir.file("in.pcap");
    ASSERT_EQ(wexo::test::runOracle("/usr/bin/python3 " +
                                    wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/support/rtpdump2pcap.py") +
                                    " " + wexo::test::shellQuote(dir.file("in.rtp")) + " " +
                                    wexo::test::shellQuote(pcap) + " --dst 127.0.0.1:" + std::to_string(rtpPort))
                  .exitCode,
              0);
    // Packets and maximum jitter (ms) of the stream as tshark reads it.
    const auto tsharkStream = [&](const std::string& file) {
        const auto streams = wexo::test::runOracle("tshark -n -q -r " + wexo::test::shellQuote(file) + " -d udp.port==" +
                                                   std::to_string(rtpPort) + ",rtp -z rtp,streams");
        EXPECT_EQ(streams.exitCode, 0);
        // The stream's row: ..., SSRC, payload, packets, lost, (percent), 3 deltas, 3 jitters.
        std::pair<long, double> got{0, -1};
        for (const auto& row : wexo::test::tsharkRtpStreamRows(streams.out))
            if (row[6] == "0x5EC0DE01")
                got = {std::stol(row[8]), std::stod(row[16])};
        return got;
    };
    const auto [dumped, dumpMaxMs] = tsharkStream(pcap);
    const auto [captured, wireMaxMs] = tsharkStream(wire);
    EXPECT_EQ(dumped, kPackets);
    EXPECT_EQ(captured, kPackets);
    // Read when the thread got to them, the held packets would take it 5 ms
    // or more past the wire's.
    EXPECT_GE(dumpMaxMs, 0.0);
    EXPECT_LE(dumpMaxMs, wireMaxMs + 2.0) << "the wire's maximum jitter " << wireMaxMs << " ms";
}

} // namespace rtcp_loopback_test
