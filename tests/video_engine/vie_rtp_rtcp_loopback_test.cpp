// Two video engines in a call on 127.0.0.1, their RTP/RTCP behaviour set
// through the RTP/RTCP sub-interface: a dumpcap capture of the call, read
// by tshark, shows the feedback each setting asks for (generic NACK under
// the sender's 5 % loss, PLI and RTCP FIR per key-frame method, REMB,
// TMMBR) and the receiver's keep-alive packets at their interval; the
// receiver's statistics agree with what the capture says arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/udp_transport/interface/udp_transport.h"
#include "tests/modules/rtp_rtcp/rtp_test_util.h"
#include "tests/support/lo_capture.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_rtp_rtcp.h"

namespace vie_rtp_rtcp_loopback_test {

using namespace ruvedor;
using rtptest::Bytes;

struct UdpDeleter {
    void operator()(UdpTransport* t) const { UdpTransport::Destroy(t); }
};

// The sender's own sockets hand what arrives to its channel's entries.
class Feed : public UdpTransportData {
public:
    explicit Feed(ViEChannel& channel) : channel_(channel) {}
    void IncomingRTPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override
    {
        channel_.ReceivedRTPPacket(p, n);
    }
    void IncomingRTCPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override
    {
        channel_.ReceivedRTCPPacket(p, n);
    }

private:
    ViEChannel& channel_;
};

struct End {
    wexo::test::vie::Engine e;
    ViERTP_RTCP* rtp = ViERTP_RTCP::GetInterface(e.engine);
    ViECodec* codec = ViECodec::GetInterface(e.engine);
    int channel = e.Channel();
    ~End()
    {
        e.base->DeleteChannel(channel);
        codec->Release();
        rtp->Release();
    }
    template <class F>
    int With(F f)
    {
        int r = -1;
        e.WithChannel(channel, [&](ViEChannel* c, ViEEncoder*) { r = c ? f(*c) : -1; });
        return r;
    }
};

VideoCodec H264(ViECodec& codecs)
{
    VideoCodec out{};
    for (int i = 0; i < codecs.NumberOfCodecs(); ++i) {
        VideoCodec c{};
        if (codecs.GetCodec(static_cast<unsigned char>(i), c) == 0 && std::string(c.payloadName) == "H264")
            out = c;
    }
    out.width = 176;
    out.height = 144;
    out.maxFramerate = 15;
    out.startBitrateKbps = out.maxBitrateKbps = 300;
    out.minBitrateKbps = 30;
    return out;
}

// A moving gradient, so that every picture costs several packets.
std::vector<uint8_t> Picture(int w, int h, int n)
{
    std::vector<uint8_t> p(static_cast<size_t>(w * h * 3 / 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((x * 7 + y * 3 + n * 5) ^ (x * y + n));
    for (size_t i = static_cast<size_t>(w * h); i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(128 + ((i + static_cast<size_t>(n)) % 32));
    return p;
}

bool Rtcp(const Bytes& d) { return d.size() >= 2 && d[1] >= 192 && d[1] <= 223; }

// Whether a compound RTCP packet holds a payload-specific feedback of
// format 15 (REMB).
bool HasRemb(const Bytes& d)
{
    for (size_t at = 0; at + 4 <= d.size();) {
        if (d[at + 1] == 206 && (d[at] & 0x1f) == 15)
            return true;
        at += (size_t(d[at + 2] << 8 | d[at + 3]) + 1) * 4;
    }
    return false;
}

std::vector<wexo::tools::UdpDatagram> Select(const std::vector<wexo::tools::UdpDatagram>& all, uint16_t dst,
                                             bool rtcp)
{
    std::vector<wexo::tools::UdpDatagram> out;
    for (const auto& d : all)
        if (d.dstPort == dst && Rtcp(d.data) == rtcp)
            out.push_back(d);
    return out;
}

// The stream announced first in a SIP INVITE's SDP, so that tshark knows
// the clock rate of its dynamic payload type.
std::vector<wexo::tools::UdpDatagram> WithSdp(const std::vector<wexo::tools::UdpDatagram>& media, uint16_t port,
                                              int payload_type)
{
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video " +
                            std::to_string(port) + " RTP/AVP " + std::to_string(payload_type) + "\r\na=rtpmap:" +
                            std::to_string(payload_type) + " H264/90000\r\n";
    const std::string sip = "INVITE sip:b@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK1\r\n"
                            "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.1>\r\nCall-ID: 1@127.0.0.1\r\n"
                            "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
                            std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    wexo::tools::UdpDatagram invite;
    invite.timeUs = 0;
    invite.srcPort = 5062;
    invite.dstPort = 5060;
    invite.data.assign(sip.begin(), sip.end());
    std::vector<wexo::tools::UdpDatagram> out = {invite};
    out.insert(out.end(), media.begin(), media.end());
    return out;
}

// RFC 3550, 6.4.1, in 90 kHz ticks, over in-order packets: the transit
// change from the packet before, counted where the time stamp moves on
// (the packets of one picture share theirs).
double Rfc3550Jitter(const std::vector<wexo::tools::UdpDatagram>& rtp, int payload_type)
{
    double j = 0;
    bool have = false;
    double prev_arrival = 0;
    uint32_t prev_ts = 0;
    uint16_t highest = 0;
    for (const auto& d : rtp) {
        if (d.data.size() < 12 || (d.data[1] & 0x7f) != payload_type)
            continue;
        const uint16_t seq = static_cast<uint16_t>(d.data[2] << 8 | d.data[3]);
        if (have && static_cast<uint16_t>(seq - highest - 1) >= 0x8000)
            continue;   // a late or repeated packet
        const uint32_t ts = uint32_t(d.data[4]) << 24 | uint32_t(d.data[5]) << 16 | uint32_t(d.data[6]) << 8 | d.data[7];
        const double arrival = d.timeUs * 0.09;
        if (have && ts != prev_ts) {
            const double dd = (arrival - prev_arrival) - static_cast<int32_t>(ts - prev_ts);
            j += (std::fabs(dd) - j) / 16.0;
        }
        have = true;
        highest = seq;
        prev_arrival = arrival;
        prev_ts = ts;
    }
    return j;
}

// What one call left: the capture, the ports and the receiver's figures.
struct Call {
    wexo::test::TempDir dir;
    std::vector<wexo::tools::UdpDatagram> all;
    uint16_t rx_rtp = 0, tx_rtp = 0, tx_rtcp = 0;
    int payload_type = 0;
    unsigned short fraction = 0;
    unsigned int cumulative = 0, percent = 0, extended = 0, jitter = 0;
    int rtt = 0;
};

// Six seconds of H.264 from tx to rx, the sender's datagrams through a 5 %
// loss limiter, NACK on both ends when asked for.
void RunCall(bool nack, Call& out)
{
    wexo::test::TempDir& dir = out.dir;
    const uint16_t rx_rtp = wexo::test::freeLoopbackPort(true), rx_rtcp = wexo::test::freeLoopbackPort(true),
                   tx_rtp = wexo::test::freeLoopbackPort(true), tx_rtcp = wexo::test::freeLoopbackPort(true),
                   mark = wexo::test::freeLoopbackPort(true);
    const std::string wire = dir.file("call.pcap");
    std::string filter;
    for (uint16_t p : {rx_rtp, rx_rtcp, tx_rtp, tx_rtcp, mark})
        filter += (filter.empty() ? "udp port " : " or udp port ") + std::to_string(p);
    wexo::test::LoCapture capture(wire, filter, dir.file("dumpcap.log"));
    ASSERT_TRUE(capture.started()) << capture.log();
    ASSERT_TRUE(wexo::test::markCaptured(wire, mark, "start"));

    End rx, tx;
    const VideoCodec codec = H264(*tx.codec);
    ASSERT_NE(0, codec.payloadType);
    ASSERT_NE(120, codec.payloadType);

    // Receiver: NACK, TMMBR, REMB as receiver, keep-alive every second.
    ASSERT_EQ(0, rx.codec->SetReceiveCodec(rx.channel, codec));
    ASSERT_EQ(0, rx.rtp->SetRTCPStatus(rx.channel, kViERtcpCompound));
    ASSERT_EQ(0, rx.rtp->SetNACKStatus(rx.channel, nack));
    ASSERT_EQ(0, rx.rtp->SetTMMBRStatus(rx.channel, true));
    // Its own module carries the REMB of its estimate.
    ASSERT_EQ(0, rx.rtp->SetRembStatus(rx.channel, true, true));
    // Reports on their own ports.
    ASSERT_EQ(0, rx.rtp->EnableRtcpMux(rx.channel, false));
    ASSERT_EQ(0, rx.With([&](ViEChannel& c) {
        return c.SetLocalReceiver(rx_rtp, rx_rtcp, "127.0.0.1") || c.SetSendDestination("127.0.0.1", tx_rtp, tx_rtcp);
    }));
    ASSERT_EQ(0, rx.rtp->StartRTPDump(rx.channel, dir.file("in.rtp").c_str(), kRtpIncoming));
    ASSERT_EQ(0, rx.e.base->StartReceive(rx.channel));
    ASSERT_EQ(0, rx.rtp->SetRTPKeepAliveStatus(rx.channel, true, 120, 1));

    // Sender: a fed capture device, its own sockets with 5 % loss.
    int device = -1;
    ViEExternalCapture* input = nullptr;
    ASSERT_EQ(0, tx.e.capture->AllocateExternalCaptureDevice(device, input));
    ASSERT_EQ(0, tx.e.capture->ConnectCaptureDevice(device, tx.channel));
    ASSERT_EQ(0, tx.codec->SetSendCodec(tx.channel, codec));
    ASSERT_EQ(0, tx.rtp->SetRTCPStatus(tx.channel, kViERtcpCompound));
    // One stream from start to end: a sequence number wrap would change the SSRC.
    ASSERT_EQ(0, tx.rtp->SetLocalSSRC(tx.channel, 0x1234ABCD));
    ASSERT_EQ(0, tx.rtp->SetStartSequenceNumber(tx.channel, 1000));
    ASSERT_EQ(0, tx.rtp->SetNACKStatus(tx.channel, nack));
    ASSERT_EQ(0, tx.rtp->SetTMMBRStatus(tx.channel, true));
    ASSERT_EQ(0, tx.rtp->SetRembStatus(tx.channel, true, false));
    uint8_t threads = 1;
    std::unique_ptr<UdpTransport, UdpDeleter> net(UdpTransport::Create(tx.channel, threads));
    std::unique_ptr<Feed> feed;
    ASSERT_EQ(0, tx.With([&](ViEChannel& c) {
        feed = std::make_unique<Feed>(c);
        if (net->EnableRtcpMux(false) != 0 || net->InitializeReceiveSockets(feed.get(), tx_rtp, "127.0.0.1", nullptr, tx_rtcp) != 0 ||
            net->InitializeSendSockets("127.0.0.1", rx_rtp, rx_rtcp) != 0 || net->StartReceiving() != 0)
            return -1;
        net->SetLimit(0, 0, 5, 0, 0, 1000, 0);
        return c.RegisterSendTransport(*net);
    }));
    ASSERT_EQ(0, tx.e.base->StartSend(tx.channel));
    ASSERT_EQ(0, tx.e.base->StartReceive(tx.channel));

    // Six seconds of pictures; key frames asked for with PLI, then RTCP FIR.
    const int frames = 90;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / 15));
        auto picture = Picture(176, 144, i);
        ASSERT_EQ(0, input->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 176, 144,
                                          kVideoI420, static_cast<unsigned long long>(1000 + i * 1000 / 15)));
        // Each method asked twice, a third of a second apart: the module
        // drops a request within 200 ms of another (the decoder's own).
        if (i == 30) {
            ASSERT_EQ(0, rx.rtp->SetKeyFrameRequestMethod(rx.channel, kViEKeyFrameRequestPliRtcp));
        }
        if (i == 45) {
            ASSERT_EQ(0, rx.rtp->SetKeyFrameRequestMethod(rx.channel, kViEKeyFrameRequestFirRtcp));
        }
        if (i == 30 || i == 35 || i == 45 || i == 50) {
            ASSERT_EQ(0, rx.rtp->RequestKeyFrame(rx.channel));
        }
    }
    ASSERT_EQ(0, tx.e.base->StopSend(tx.channel));
    // Late retransmissions settle; then the receiver's figures since the
    // start, with RTCP off so that they are not those of its last report.
    unsigned int rx_packets = 0;
    auto received = [&] {
        unsigned int a = 0, b = 0, c = 0;
        rx.rtp->GetRTPStatistics(rx.channel, a, b, c, rx_packets);
        return rx_packets;
    };
    unsigned int last = 0;
    ASSERT_TRUE(wexo::test::waitFor([&] {
        const unsigned int now = received();
        const bool still = now == last;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return still && now > 0;
    }));
    // The receiver's estimate needs two seconds of stream and goes out with
    // the report after the coordinator's next round.
    EXPECT_TRUE(!nack || wexo::test::waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<wexo::tools::UdpDatagram> sofar;
            std::string e;
            if (!wexo::tools::readPcap(wire, sofar, e))
                return false;
            for (const auto& d : Select(sofar, tx_rtcp, true))
                if (HasRemb(d.data))
                    return true;
            return false;
        },
        15000));
    ASSERT_TRUE(wexo::test::markCaptured(wire, mark, "end"));
    capture.stop();
    ASSERT_EQ(0, rx.rtp->SetRTCPStatus(rx.channel, kViERtcpNone));
    ASSERT_EQ(0, rx.rtp->GetReceivedRTCPStatistics(rx.channel, out.fraction, out.cumulative, out.percent,
                                                   out.extended, out.jitter, out.rtt));
    ASSERT_EQ(0, rx.rtp->SetRTPKeepAliveStatus(rx.channel, false, 120, 1));
    ASSERT_EQ(0, rx.rtp->StopRTPDump(rx.channel, kRtpIncoming));
    tx.e.base->StopReceive(tx.channel, false);
    rx.e.base->StopReceive(rx.channel, false);
    tx.e.capture->DisconnectCaptureDevice(tx.channel);
    tx.e.capture->ReleaseCaptureDevice(device);
    tx.With([](ViEChannel& c) { return c.DeregisterSendTransport(); });
    net->StopReceiving();

    out.rx_rtp = rx_rtp;
    out.tx_rtp = tx_rtp;
    out.tx_rtcp = tx_rtcp;
    out.payload_type = codec.payloadType;
    std::string error;
    ASSERT_TRUE(wexo::tools::readPcap(wire, out.all, error)) << error;
}


TEST(ViERtpRtcpLoopback, FeedbackAndKeepAliveOnTheWire)
{
    Call call;
    RunCall(true, call);
    if (HasFatalFailure())
        return;
    wexo::test::TempDir& dir = call.dir;
    const auto& all = call.all;
    const uint16_t tx_rtp = call.tx_rtp, tx_rtcp = call.tx_rtcp;
    // Feedback from the receiver.
    const auto feedback = Select(all, tx_rtcp, true);
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("feedback.pcap"), feedback));
    std::map<std::string, int> kinds;
    for (const auto& row : rtptest::tsharkFields(dir.file("feedback.pcap"),
                                                 "-d udp.port==" + std::to_string(tx_rtcp) + ",rtcp",
                                                 {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.psfb.fmt"})) {
        std::stringstream pts(row[0]), rtpfb(row.size() > 1 ? row[1] : ""), psfb(row.size() > 2 ? row[2] : "");
        std::string pt, fmt;
        while (std::getline(pts, pt, ',')) {
            if (pt == "205" && std::getline(rtpfb, fmt, ','))
                ++kinds["205/" + fmt];
            else if (pt == "206" && std::getline(psfb, fmt, ','))
                ++kinds["206/" + fmt];
        }
    }
    EXPECT_GT(kinds["205/1"], 0) << "generic NACK";
    EXPECT_GT(kinds["205/3"], 0) << "TMMBR";
    EXPECT_GT(kinds["206/1"], 0) << "PLI";
    EXPECT_GT(kinds["206/4"], 0) << "RTCP FIR";
    EXPECT_GT(kinds["206/15"], 0) << "REMB";
    const auto remb = rtptest::tsharkFields(dir.file("feedback.pcap"),
                                            "-d udp.port==" + std::to_string(tx_rtcp) + ",rtcp -Y rtcp.psfb.fmt==15",
                                            {"rtcp.psfb.remb.identifier"});
    ASSERT_FALSE(remb.empty());
    EXPECT_NE(std::string::npos, remb[0][0].find("REMB"));

    // Keep-alives of payload type 120 about once a second. Each one's RTP
    // time stamp moves on by the 90 kHz time since the last, taken as it is
    // built: that spacing is never under the interval, where the wire's may
    // be when a loaded machine holds back the one before on its way out.
    const auto to_tx = Select(all, tx_rtp, false);
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("keepalive.pcap"), to_tx));
    std::vector<double> times;
    std::vector<uint32_t> stamps;
    for (const auto& row : rtptest::tsharkFields(dir.file("keepalive.pcap"),
                                                 "-d udp.port==" + std::to_string(tx_rtp) + ",rtp -Y rtp.p_type==120",
                                                 {"frame.time_relative", "rtp.timestamp"})) {
        ASSERT_EQ(2u, row.size());
        times.push_back(std::stod(row[0]));
        stamps.push_back(static_cast<uint32_t>(std::stoul(row[1])));
    }
    ASSERT_GE(times.size(), 4u);
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
        EXPECT_GE(stamps[i] - stamps[i - 1], 90000u) << "keep-alive " << i << " before the interval";
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 0.95);
    EXPECT_LE(gaps[gaps.size() / 2], 1.2);

}

TEST(ViERtpRtcpLoopback, ReceivedStatisticsAgainstTshark)
{
    Call call;
    RunCall(false, call);
    if (HasFatalFailure())
        return;
    wexo::test::TempDir& dir = call.dir;
    const auto& all = call.all;
    const uint16_t rx_rtp = call.rx_rtp;
    // The media stream as tshark counts it against the receiver's figures.
    auto media = Select(all, rx_rtp, false);
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("media.pcap"), WithSdp(media, rx_rtp, call.payload_type)));
    const auto streams = wexo::test::runOracle("tshark -n -q -r " + wexo::test::shellQuote(dir.file("media.pcap")) +
                                               " -d udp.port==" + std::to_string(rx_rtp) + ",rtp -z rtp,streams");
    ASSERT_EQ(0, streams.exitCode);
    // The stream's row: ... payload, packets, lost, (percent), deltas, jitters.
    long tshark_lost = -1, tshark_packets = 0;
    for (const auto& row : wexo::test::tsharkRtpStreamRows(streams.out)) {
        if (row[7] == "H264") {
            tshark_packets = std::stol(row[8]);
            tshark_lost = std::stol(row[9]);
        }
    }
    ASSERT_GT(tshark_lost, 0) << streams.out;
    // The receiver's incoming dump holds what arrived.
    const std::string arrivals = dir.file("in.pcap");
    ASSERT_EQ(0, wexo::test::runOracle("/usr/bin/python3 " +
                                       wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/support/rtpdump2pcap.py") +
                                       " " + wexo::test::shellQuote(dir.file("in.rtp")) + " " +
                                       wexo::test::shellQuote(arrivals) + " --dst 127.0.0.1:" + std::to_string(rx_rtp))
                     .exitCode);
    std::vector<wexo::tools::UdpDatagram> dumped;
    std::string error;
    ASSERT_TRUE(wexo::tools::readPcap(arrivals, dumped, error)) << error;
    const auto dumped_media = Select(dumped, rx_rtp, false);
    EXPECT_EQ(size_t(tshark_packets), dumped_media.size());

    const double ms = call.jitter / 90.0, arrived_ms = Rfc3550Jitter(dumped_media, call.payload_type) / 90;
    SCOPED_TRACE(streams.out + "ours: lost " + std::to_string(call.cumulative) + ", jitter " + std::to_string(ms) +
                 " ms; RFC 3550 over the capture " + std::to_string(Rfc3550Jitter(media, call.payload_type) / 90) +
                 " ms, over the receiver's arrivals " + std::to_string(arrived_ms) + " ms");
    EXPECT_LE(std::abs(long(call.cumulative) - tshark_lost), std::max(1L, tshark_lost / 10));
    // Held to the arrivals the receiver dumped, within 10 % (their stamps are
    // whole milliseconds, hence half a millisecond more): the RTP module
    // stamps a packet as it comes in, before the decoder's buffers take it.
    EXPECT_NEAR(ms, arrived_ms, arrived_ms * 0.1 + 0.5);
    EXPECT_GT(call.jitter, 0u);
}

} // namespace vie_rtp_rtcp_loopback_test
