// RTCP reports received and composed whole (SR, four blocks, SDES, REMB,
// NACK) against GStreamer's GstRTCPBuffer reading and writing the same; the
// over-use detector and rate controller per packet against a 1200-byte copy.
#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/overuse_detector.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/remote_rate_control.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "tests/modules/rtp_rtcp/rtcp_fake_module.h"
#include "bench/rtcp_stubs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#ifdef WEXO_BENCH_GST
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include "bench/gst_rtcp_walk.h"
#endif

using namespace ruvedor;

namespace {

constexpr uint32_t kOwn = 0x11223344;
constexpr uint32_t kRemote = 0x55667788;
const uint16_t kNack[] = {100, 101, 103, 140};

using wexo::bench::KeepLast;
using wexo::bench::StubClock;

// The sender side of the comparison: three stored blocks plus its own.
struct Composer {
    // Members are built in declaration order, and rtp and rtcp take the addresses of those above
    // them, so clock, rtp and module must stay ahead of rtcp.
    StubClock clock;
    RTPSender rtp{0, false, &clock};
    rtptest::FakeRtcpModule module;
    RTCPSender rtcp{0, false, &clock, &rtp, &module};
    KeepLast transport;
    Composer()
    {
        rtp.Init(0);
        // The fake module's statistics are the source of the composer's own report block. The
        // extended sequence number 70000 stands for one wrap of the 16-bit counter plus 4464.
        module.haveStatistics = true;
        module.fractionLost = 3;
        module.cumulativeLost = 9;
        module.extendedHighSeqNum = 70000;
        module.jitter = 12;
        rtcp.SetSSRC(kOwn);
        rtcp.SetRemoteSSRC(kRemote);
        rtcp.SetCNAME("user@host.example");
        rtcp.RegisterSendTransport(&transport);
        rtcp.SetRTCPStatus(kRtcpCompound);
        rtcp.SetSendingStatus(true);
        for (uint32_t i = 1; i <= 3; ++i) {
            // Loss, jitter and timing figures equal those given to gst_rtcp_packet_add_rb in
            // BM_GstRtcpBuildReport, so both sides write the same block contents. Change them
            // together.
            RTCPReportBlock b = {0, 0, 3, 9, 70000 + i, 12, 1, 2};
            rtcp.AddReportBlock(kRemote + i, &b);
        }
        const uint32_t ssrc[] = {kRemote};
        rtcp.SetREMBData(1000000, 1, ssrc);
        rtcp.SetREMBStatus(true);
    }
    // Only the report and the NACK are asked for by flag; the CNAME and REMB come from the state
    // set in the constructor. The count 4 must match the size of kNack.
    int32_t compose() { return rtcp.SendRTCP(kRtcpReport | kRtcpNack, 4, kNack); }
};

// Composes one report and returns a copy of the bytes the transport kept, since the composer dies
// with this call. Both receive benchmarks, ours and GStreamer's, read this same sample.
std::vector<uint8_t> sampleReport()
{
    Composer c;
    c.compose();
    return c.transport.last;
}

// The composer is set up once outside the loop, so the timing covers composing and handing over
// the report, not the configuration.
void BM_RtcpComposeReport(benchmark::State& state)
{
    Composer c;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.compose());
}
BENCHMARK(BM_RtcpComposeReport);

void BM_RtcpReceiveReport(benchmark::State& state)
{
    const std::vector<uint8_t> d = sampleReport();
    StubClock clock;
    rtptest::FakeRtcpModule module;
    RTCPReceiver rx(0, false, &clock, &module);
    rx.SetSSRC(kRemote); // the report's blocks are about this stream
    // The roles are swapped against Composer: this receiver plays the remote end, so the
    // composer's kOwn is its remote SSRC.
    rx.SetRemoteSSRC(kOwn);
    rx.SetRTCPStatus(kRtcpCompound);
    for (auto _ : state) {
        // The parser walks forward through the bytes and info collects the results, so each pass
        // needs a new pair; d must outlive the parser, which is given a pointer into it.
        RTCPUtility::RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), true);
        RTCPHelp::RTCPPacketInformation info;
        rx.IncomingRTCPPacket(info, &parser);
        benchmark::DoNotOptimize(info.rtcpPacketTypeFlags);
        clock.ms += 1; // keeps the loss history at its ten seconds
        // Empties what the fake module has recorded, so that its lists do not grow with the
        // iteration count and skew later passes.
        module.nacks.clear();
        module.remb.clear();
        module.defaultBlocks.clear();
    }
}
BENCHMARK(BM_RtcpReceiveReport);

// What the receive path does per video packet (RTPReceiverVideo): region,
// estimate and RTT go to the detector only when they change; the estimate
// itself is recomputed once per report (BM_ControllerPerReport).
void BM_DetectorAndController(benchmark::State& state)
{
    std::unique_ptr<BwDetector> detector(CreateBwDetector());
    std::unique_ptr<BwEstimator> controller(CreateBwEstimator());
    uint32_t send = 1000;
    int64_t arrival = 5000;
    bool first = false;
    RateControlRegion passedRegion = kRcMaxUnknown;
    bool passedEstimate = false;
    uint32_t passedKbit = 0;
    const uint16_t rtt = 100;
    for (auto _ : state) {
        send += 33;
        // Arrival gains 0 to 7 more than the send step, giving the detector varying delay. From
        // send 1000 the next value is 1033, 1033 & 7 is 1 and arrival moves by 34; then 1066 gives
        // 35. As 33 is 1 modulo 8, the extra cycles through all eight values.
        arrival += 33 + (send & 7);
        detector->Update(send, 1200, arrival, 0);
        // The loop is closed in this order: the detector digests the packet, its state drives the
        // controller, and the controller's region and estimate go back to the detector for the
        // next packet.
        const RateControlInput in{detector->State(), 1000000, detector->OveruseTrend()};
        const auto region = static_cast<RateControlRegion>(controller->Update(in, first, arrival, 0));
        if (region != passedRegion) {
            passedRegion = region;
            detector->SetRateControlRegion(region);
        }
        const uint32_t kbit = controller->LatestEstimate() / 1000;
        // The flag lets the first estimate through even if it is 0, the starting value of
        // passedKbit. After that, changes within the same whole kbit, such as 1000200 to 1000900,
        // are not passed on.
        if (!passedEstimate || kbit != passedKbit) {
            passedEstimate = true;
            passedKbit = kbit;
            detector->UpdateCurEst(kbit, rtt, kMediaVideo);
        }
        benchmark::DoNotOptimize(first);
    }
}
BENCHMARK(BM_DetectorAndController);

void BM_ControllerPerReport(benchmark::State& state)
{
    std::unique_ptr<BwEstimator> controller(CreateBwEstimator());
    int64_t now = 5000;
    bool first = false;
    for (auto _ : state) {
        // Half a second passes between reports, so each update sees a new time.
        now += 500;
        controller->Update(RateControlInput{0, 1000000, 0}, first, now, 0);
        benchmark::DoNotOptimize(controller->UpdateBandwidthEstimate(100, now));
    }
}
BENCHMARK(BM_ControllerPerReport);

void BM_Copy1200(benchmark::State& state)
{
    std::vector<uint8_t> from(1200, 0x5A), to(1200);
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped as a
        // dead store.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Copy1200);

#ifdef WEXO_BENCH_GST

// Builds the GStreamer counterpart of Composer's report. Allocating, mapping and freeing the
// buffer are inside the loop and so part of the measured time.
void BM_GstRtcpBuildReport(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const char* cname = "user@host.example";
    const guint8 remb[] = {'R', 'E', 'M', 'B', 1, 0x13, 0xD0, 0x90, 0x55, 0x66, 0x77, 0x88};
    for (auto _ : state) {
        GstBuffer* buffer = gst_rtcp_buffer_new(1500);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
        GstRTCPPacket packet;
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
        // The 64-bit NTP time holds seconds in its upper half and the fraction in its lower half.
        // The last two arguments are 7 packets and 1120 octets, which is 160 per packet.
        gst_rtcp_packet_sr_set_sender_info(&packet, kOwn, (guint64(3900000100u) << 32) | 1234, 160,
                                           7, 1120);
        for (uint32_t i = 0; i < 4; ++i)
            gst_rtcp_packet_add_rb(&packet, kRemote + i, 3, 9, 70000 + i, 12, 1, 2);
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &packet);
        gst_rtcp_packet_sdes_add_item(&packet, kOwn);
        gst_rtcp_packet_sdes_add_entry(&packet, GST_RTCP_SDES_CNAME, strlen(cname),
                                       reinterpret_cast<const guint8*>(cname));
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
        gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_AFB);
        gst_rtcp_packet_fb_set_sender_ssrc(&packet, kOwn);
        // The FCI length counts 32-bit words, so 3 words make room for the 12 bytes of remb. It
        // has to be set before the copy, which would otherwise write past the space reserved.
        gst_rtcp_packet_fb_set_fci_length(&packet, 3);
        memcpy(gst_rtcp_packet_fb_get_fci(&packet), remb, sizeof(remb));
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet);
        gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_NACK);
        gst_rtcp_packet_fb_set_sender_ssrc(&packet, kOwn);
        gst_rtcp_packet_fb_set_media_ssrc(&packet, kRemote);
        gst_rtcp_packet_fb_set_fci_length(&packet, 2);
        guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
        // Each NACK item is a 16-bit packet number and a mask of the 16 that follow. Number 100
        // with mask 0x0005 covers 101 (bit 0) and 103 (bit 2); 140 is more than 16 further on and
        // needs its own item. This is the same set as kNack.
        const guint8 nack[] = {0, 100, 0, 0x05, 0, 140, 0, 0};
        memcpy(fci, nack, sizeof(nack));
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(buffer);
        gst_buffer_unref(buffer);
    }
}
BENCHMARK(BM_GstRtcpBuildReport);

void BM_GstRtcpParseReport(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const std::vector<uint8_t> d = sampleReport();
    // The buffer holds its own copy of the report and is made once; only the walk over it is
    // timed.
    GstBuffer* buffer = gst_buffer_new_memdup(d.data(), d.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(gstRtcpWalk(buffer));
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtcpParseReport);

#endif

} // namespace
