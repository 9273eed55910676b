// Two RTCP endpoints over real UDP sockets on 127.0.0.1, each direction
// delayed 50 ms by the transport's send limiter: the round trip measured
// from SR and RR is the 100 ms the limiters add.
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "tests/modules/udp_transport/udp_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>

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
