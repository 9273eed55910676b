// Our audio and video modules against a GStreamer rtpbin peer on 127.0.0.1,
// over the engine's UDP transports: rtpbin takes our media and reports on it
// (we get RTT and loss from its receiver reports), and sends its own media
// with sender reports, which reach our lip sync.
#include "modules/udp_transport/interface/udp_transport.h"
#include "tests/modules/rtp_rtcp/rtp_module_test_util.h"
#include "tests/support/test_support.h"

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
    }
    ~Stream()
    {
        net->StopReceiving();
        UdpTransport::Destroy(net);
        RtpRtcp::DestroyRtpRtcp(module);
    }
    // Binds our two ports before the peer learns them. They lie outside the
    // ephemeral range, where no socket bound to port 0 (a parallel test's, or
    // the peer's own senders') can land; should another test have picked the
    // same pair meanwhile, our bind fails and we take another.
    bool listen()
    {
        for (int i = 0; i < 20; ++i) {
            rtp = wexo::test::freeLoopbackPort(true);
            rtcp = static_cast<uint16_t>(rtp + 1);
            if (net->InitializeReceiveSockets(&feed, rtp, "127.0.0.1", nullptr, rtcp) == 0)
                break;
            rtp = rtcp = 0;
        }
        if (rtp == 0 || net->StartReceiving() != 0)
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
    bool sendTo(uint16_t peerRtp, uint16_t peerRtcp)
    {
        return net->InitializeSendSockets("127.0.0.1", peerRtp, peerRtcp) == 0;
    }
};

TEST(RtpRtcpRtpbin, ReportsAndLipSyncWithAGStreamerPeer)
{
    // Outlives the streams: their receive threads may still hand it reports
    // until they stop.
    Recorder rec;
    Stream audio(true, 1), video(false, 2);
    ASSERT_TRUE(audio.listen());
    ASSERT_TRUE(video.listen());
    ASSERT_EQ(audio.module->RegisterSendPayload(audioCodec("PCMU", 0, 8000, 1, 64000)), 0);
    ASSERT_EQ(audio.module->RegisterReceivePayload(audioCodec("PCMU", 0, 8000, 1, 64000)), 0);
    ASSERT_EQ(video.module->RegisterSendPayload(videoCodec("I420", 96, kVideoCodecI420)), 0);
    ASSERT_EQ(video.module->RegisterReceivePayload(videoCodec("I420", 96, kVideoCodecI420)), 0);
    ASSERT_EQ(video.module->RegisterSyncModule(audio.module), 0);
    video.module->RegisterIncomingRTCPCallback(&rec);
    audio.module->SetSendingStatus(true);
    video.module->SetSendingStatus(true);

    // The peer: rtpbin with reports every half second; it stops by itself.
    // It binds its receive sockets itself and tells us their ports once its
    // pipeline plays: ports chosen free and bound seconds later, when Python
    // and GStreamer have started, could be taken by another test in between
    // (udpsrc binds the wildcard address, so a socket on any address counts),
    // and a pipeline that could not bind would play nothing.
    const std::string program = R"(
import os, socket, sys, time, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gio, Gst
Gst.init(None)
ourA, ourARtcp, ourV, ourVRtcp, stop, ready = sys.argv[1:7]
def bound():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    return s
socks = [bound() for i in range(4)]
ports = [s.getsockname()[1] for s in socks]
p = Gst.parse_launch(
  'rtpbin name=b '
  'udpsrc name=r0 caps="application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0" ! b.recv_rtp_sink_0 '
  'udpsrc name=r1 ! b.recv_rtcp_sink_0 '
  'b.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=%s sync=false async=false '
  'audiotestsrc is-live=true ! mulawenc ! rtppcmupay ! b.send_rtp_sink_0 '
  'b.send_rtp_src_0 ! udpsink host=127.0.0.1 port=%s '
  'udpsrc name=r2 caps="application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,payload=96" ! b.recv_rtp_sink_1 '
  'udpsrc name=r3 ! b.recv_rtcp_sink_1 '
  'b.send_rtcp_src_1 ! udpsink host=127.0.0.1 port=%s sync=false async=false '
  'videotestsrc is-live=true ! video/x-raw,width=32,height=16,framerate=10/1,format=I420 ! rtpvrawpay ! b.send_rtp_sink_1 '
  'b.send_rtp_src_1 ! udpsink host=127.0.0.1 port=%s '
  'b. ! fakesink async=false b. ! fakesink async=false '
  % (ourARtcp, ourA, ourVRtcp, ourV))
for i, s in enumerate(socks):
    p.get_by_name('r%d' % i).set_property('socket', Gio.Socket.new_from_fd(s.detach()))
b = p.get_by_name('b')
for i in (0, 1):
    b.emit('get-internal-session', i).set_property('rtcp-min-interval', 300 * Gst.MSECOND)
# Ready once the pipeline plays, not when it was told to: until then our
# packets wait in its sockets and reach rtpbin late, and its reports would
# count that wait into our round trip.
p.set_state(Gst.State.PLAYING)
r, state, pending = p.get_state(30 * Gst.SECOND)
if state != Gst.State.PLAYING:
    m = p.get_bus().pop_filtered(Gst.MessageType.ERROR)
    print('pipeline not playing:', r, state, pending, m.parse_error() if m else 'no error message')
    sys.exit(1)
with open(ready + '.new', 'w') as f:
    f.write(' '.join(map(str, ports)))
os.rename(ready + '.new', ready)
# Until the test is done (a file appears), at most 10 s.
for i in range(100):
    if os.path.exists(stop):
        break
    time.sleep(0.1)
p.set_state(Gst.State.NULL)
)";
    wexo::test::TempDir dir;
    const std::string stopFile = dir.file("stop"), readyFile = dir.file("ready");
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const auto r = debianPython(program,
                                    {std::to_string(audio.rtp), std::to_string(audio.rtcp),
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
    // The peer's audio RTP and RTCP ports, then its video ones.
    uint16_t peerPorts[4] = {};
    {
        std::ifstream in(readyFile);
        for (uint16_t& port : peerPorts)
            in >> port;
    }
    bool sending = peerPorts[3] != 0 && audio.sendTo(peerPorts[0], peerPorts[1]) &&
                   video.sendTo(peerPorts[2], peerPorts[3]);
    EXPECT_TRUE(sending || done) << "no ports from the peer";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (sending && !done && std::chrono::steady_clock::now() < deadline &&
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
