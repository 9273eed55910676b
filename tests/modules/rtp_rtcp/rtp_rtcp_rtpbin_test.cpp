// Our audio and video modules against a GStreamer rtpbin peer on 127.0.0.1,
// over the engine's UDP transports: rtpbin takes our media and reports on it
// (we get RTT and loss from its receiver reports), and sends its own media
// with sender reports, which reach our lip sync.
#include "modules/udp_transport/interface/udp_transport.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/modules/udp_transport/udp_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace ruvedor;
using namespace rtptest;

namespace {

struct Feed : UdpTransportData {
    RtpRtcp* module = nullptr;
    void IncomingRTPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override
    {
        module->IncomingPacket(reinterpret_cast<const uint8_t*>(p), static_cast<uint16_t>(n));
    }
    void IncomingRTCPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override
    {
        module->IncomingPacket(reinterpret_cast<const uint8_t*>(p), static_cast<uint16_t>(n));
    }
};

// One of our media streams with its transport.
struct Stream {
    RtpRtcp* module;
    UdpTransport* net = nullptr;
    Feed feed;
    uint16_t rtp = 0, rtcp = 0;   // our ports
    explicit Stream(bool audio, int32_t id) : module(RtpRtcp::CreateRtpRtcp(id, 0, audio))
    {
        uint8_t threads = 1;
        net = UdpTransport::Create(id, threads);
        feed.module = module;
        std::tie(rtp, rtcp) = udptest::twoPorts();
    }
    ~Stream()
    {
        net->StopReceiving();
        UdpTransport::Destroy(net);
        RtpRtcp::DestroyRtpRtcp(module);
    }
    bool open(uint16_t peerRtp, uint16_t peerRtcp)
    {
        if (net->InitializeReceiveSockets(&feed, rtp, "127.0.0.1", nullptr, rtcp) != 0 ||
            net->InitializeSendSockets("127.0.0.1", peerRtp, peerRtcp) != 0 || net->StartReceiving() != 0)
            return false;
        // 20 ms on the way out gives the round trip a size worth checking.
        net->SetLimit(20, 0, 0, 0, 0, 1000, 0);
        module->RegisterSendTransport(net);
        module->InitReceiver();
        module->InitSender();
        module->SetReceivingStatus(true, true);
        module->SetRTCPStatus(kRtcpCompound);
        return true;
    }
};

TEST(RtpRtcpRtpbin, ReportsAndLipSyncWithAGStreamerPeer)
{
    Stream audio(true, 1), video(false, 2);
    // Plain variables: the peer's lambda captures them.
    const auto aPorts = udptest::twoPorts(), vPorts = udptest::twoPorts();
    const uint16_t aRtp = aPorts.first, aRtcp = aPorts.second, vRtp = vPorts.first, vRtcp = vPorts.second;
    ASSERT_TRUE(audio.open(aRtp, aRtcp));
    ASSERT_TRUE(video.open(vRtp, vRtcp));
    ASSERT_EQ(audio.module->RegisterSendPayload(audioCodec("PCMU", 0, 8000, 1, 64000)), 0);
    ASSERT_EQ(audio.module->RegisterReceivePayload(audioCodec("PCMU", 0, 8000, 1, 64000)), 0);
    ASSERT_EQ(video.module->RegisterSendPayload(videoCodec("I420", 96, kVideoCodecI420)), 0);
    ASSERT_EQ(video.module->RegisterReceivePayload(videoCodec("I420", 96, kVideoCodecI420)), 0);
    ASSERT_EQ(video.module->RegisterSyncModule(audio.module), 0);
    Recorder rec;
    video.module->RegisterIncomingRTCPCallback(&rec);
    audio.module->SetSendingStatus(true);
    video.module->SetSendingStatus(true);

    // The peer: rtpbin with reports every half second; it stops by itself.
    const std::string program = R"(
import sys, time, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
aRtp, aRtcp, vRtp, vRtcp, ourA, ourARtcp, ourV, ourVRtcp = sys.argv[1:9]
p = Gst.parse_launch(
  'rtpbin name=b '
  'udpsrc port=%s caps="application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0" ! b.recv_rtp_sink_0 '
  'udpsrc port=%s ! b.recv_rtcp_sink_0 '
  'b.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=%s sync=false async=false '
  'audiotestsrc is-live=true ! mulawenc ! rtppcmupay ! b.send_rtp_sink_0 '
  'b.send_rtp_src_0 ! udpsink host=127.0.0.1 port=%s '
  'udpsrc port=%s caps="application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,payload=96" ! b.recv_rtp_sink_1 '
  'udpsrc port=%s ! b.recv_rtcp_sink_1 '
  'b.send_rtcp_src_1 ! udpsink host=127.0.0.1 port=%s sync=false async=false '
  'videotestsrc is-live=true ! video/x-raw,width=32,height=16,framerate=10/1,format=I420 ! rtpvrawpay ! b.send_rtp_sink_1 '
  'b.send_rtp_src_1 ! udpsink host=127.0.0.1 port=%s '
  'b. ! fakesink async=false b. ! fakesink async=false '
  % (aRtp, aRtcp, ourARtcp, ourA, vRtp, vRtcp, ourVRtcp, ourV))
b = p.get_by_name('b')
for i in (0, 1):
    b.emit('get-internal-session', i).set_property('rtcp-min-interval', 300 * Gst.MSECOND)
p.set_state(Gst.State.PLAYING)
open(sys.argv[10], 'w').close()
# Until the test is done (a file appears), at most 10 s.
import os
for i in range(100):
    if os.path.exists(sys.argv[9]):
        break
    time.sleep(0.1)
p.set_state(Gst.State.NULL)
)";
    wexo::test::TempDir dir;
    const std::string stopFile = dir.file("stop"), readyFile = dir.file("ready");
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const auto r = debianPython(program,
                                    {std::to_string(aRtp), std::to_string(aRtcp), std::to_string(vRtp),
                                     std::to_string(vRtcp), std::to_string(audio.rtp), std::to_string(audio.rtcp),
                                     std::to_string(video.rtp), std::to_string(video.rtcp), stopFile, readyFile},
                                    "");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        done = true;
    });
    // Our media and the modules' periodic work until we have what we look for.
    const uint8_t frame[160] = {0xFF};
    const uint8_t picture[768] = {0x80};
    uint32_t ts = 0;
    auto haveReports = [&](RtpRtcp* m) {
        std::vector<RTCPReportBlock> blocks;
        m->RemoteRTCPStat(&blocks);
        for (const auto& b : blocks) {
            uint16_t rtt = 0;
            m->RTT(b.remoteSSRC, &rtt, nullptr, nullptr, nullptr);
            if (b.sourceSSRC == m->SSRC() && rtt > 0)
                return true;
        }
        return false;
    };
    // The call's time counts from the peer's pipeline playing: on a loaded
    // machine starting Python and GStreamer alone can take seconds.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && !std::ifstream(readyFile) && std::chrono::steady_clock::now() < started)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!done && std::chrono::steady_clock::now() < deadline &&
           !(haveReports(audio.module) && haveReports(video.module) && !rec.only("lipsync").empty())) {
        audio.module->SendOutgoingData(kAudioFrameSpeech, 0, ts, frame, sizeof(frame));
        if (ts % 800 == 0)
            video.module->SendOutgoingData(kVideoFrameKey, 96, ts * 90 / 8, picture, sizeof(picture));
        ts += 160;
        for (int i = 0; i < 4; ++i) {
            audio.module->Process();
            video.module->Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::ofstream(stopFile).put('x');
    peer.join();
    for (RtpRtcp* m : {audio.module, video.module}) {
        SCOPED_TRACE(m == audio.module ? "audio" : "video");
        std::vector<RTCPReportBlock> blocks;
        m->RemoteRTCPStat(&blocks);
        ASSERT_FALSE(blocks.empty());
        const RTCPReportBlock& b = blocks.front();
        EXPECT_EQ(b.sourceSSRC, m->SSRC());
        EXPECT_EQ(b.fractionLost, 0);
        uint16_t rtt = 0;
        ASSERT_EQ(m->RTT(b.remoteSSRC, &rtt, nullptr, nullptr, nullptr), 0);
        EXPECT_GE(rtt, 15) << std::hex << b.lastSR << " " << b.delaySinceLastSR;   // our 20 ms on the way out
        EXPECT_LE(rtt, 80);
    }
    // rtpbin's two sender reports share one clock: the offset stays within a second.
    const auto offsets = rec.only("lipsync");
    ASSERT_FALSE(offsets.empty());
    for (const auto& o : offsets)
        EXPECT_LE(std::abs(std::stoi(o.substr(8))), 1000) << o;
    EXPECT_EQ(audio.module->RemoteSSRC() != 0, true);
}

} // namespace
