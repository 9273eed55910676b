// RTP/RTCP hot paths against GStreamer's GstRTPBuffer and GstRTCPBuffer doing
// the same work: header build with four extension elements plus a history
// copy and a transport stub, header parse with the elements read, a compound
// SR + report block + SDES + BYE built and walked.
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#ifdef WEXO_BENCH_GST
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include "bench/gst_rtcp_walk.h"
#include <gst/rtp/gstrtpbuffer.h>
#endif

using namespace ruvedor;

namespace {

// Each GetTimeInMS call moves the time on by 1 ms, so successive packets get different send times
// without the loop touching the clock. CurrentNTP reads the time without advancing it.
class StubClock : public RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override { return ms += 1; }
    void CurrentNTP(uint32_t& s, uint32_t& f) override
    {
        s = 3900000000u + ms / 1000;
        // 4294967 is about 2^32 / 1000, the NTP fraction of one millisecond, and the unsigned
        // product wraps. At ms = 1500 it is 6442450500, which wraps to 2147483204, about half a
        // second.
        f = ms * 4294967u;
    }
    uint32_t ms = 1000;
};

class StubTransport : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        // Reading the last byte makes the finished packet count as used. It needs len to be at
        // least 1.
        sum += static_cast<const uint8_t*>(data)[len - 1];
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    uint64_t sum = 0;
};

const uint8_t kPayload[160] = {1, 2, 3};

} // namespace

// Header with four elements (offset, send time, play duration, PTT), stored in
// a 128-slot history and handed to a transport.
static void BM_RtpBuildSend(benchmark::State& state)
{
    // The sender holds the addresses of clock and transport, so both are declared first and
    // destroyed after it.
    StubClock clock;
    StubTransport transport;
    RTPSender sender(0, true, &clock);
    sender.Init(0);
    sender.RegisterSendTransport(&transport);
    sender.RegisterPayload("PCMU", 0, 8000, 1, 64000);
    sender.SetStorePacketsStatus(true, 128);
    // The ids 1 to 4 are a contract between sender and parser: samplePacket uses the same ones,
    // and BM_RtpParse and BM_GstRtpParse look the elements up by them.
    sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, 2);
    sender.RegisterRtpHeaderExtension(kRtpExtensionAudioPlayDuration, 3);
    sender.RegisterRtpHeaderExtension(kRtpExtensionPtt, 4);
    sender.SetAudioPlayDuration(20);
    sender.SetPttParams(1, 1, 5, 0, 1, 0, true, 0xBEEF);
    uint32_t ts = 0;
    for (auto _ : state) {
        sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, kPayload, sizeof(kPayload), nullptr);
        // 160 samples per packet, 20 ms at 8 kHz, matching the payload of one byte per sample.
        ts += 160;
    }
    benchmark::DoNotOptimize(transport.sum);
}
BENCHMARK(BM_RtpBuildSend);

// Makes one packet for both parse benchmarks by calling BuildRTPheader directly, with no transport
// or payload registered. The header is written through a raw pointer, so the vector starts at 1500
// bytes and is cut to header plus payload at the end.
static std::vector<uint8_t> samplePacket()
{
    StubClock clock;
    StubTransport transport;
    RTPSender sender(0, true, &clock);
    std::vector<uint8_t> out(1500);
    sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, 2);
    sender.RegisterRtpHeaderExtension(kRtpExtensionAudioPlayDuration, 3);
    sender.RegisterRtpHeaderExtension(kRtpExtensionPtt, 4);
    sender.SetAudioPlayDuration(20);
    sender.SetPttParams(1, 1, 5, 0, 1, 0, true, 0xBEEF);
    const int32_t h = sender.BuildRTPheader(out.data(), 0, true, 160, false);
    // The return value h is the header length including the extension, so the payload starts right
    // behind it.
    memcpy(out.data() + h, kPayload, sizeof(kPayload));
    out.resize(h + sizeof(kPayload));
    return out;
}

static void BM_RtpParse(benchmark::State& state)
{
    const std::vector<uint8_t> packet = samplePacket();
    RtpHeaderExtensionMap map;
    // Tells the parser which element each id stands for; the pairs must equal those registered in
    // samplePacket.
    map.Register(kRtpExtensionTransmissionTimeOffset, 1);
    map.Register(kRtpExtensionTransmissionTimestamp, 2);
    map.Register(kRtpExtensionAudioPlayDuration, 3);
    map.Register(kRtpExtensionPtt, 4);
    for (auto _ : state) {
        RuveDorRTPHeader h;
        // Clears the header on every pass, so a field the parser does not write reads as 0 and not
        // as stack garbage. The clearing is part of the measured time.
        memset(&h, 0, sizeof(h));
        ModuleRTPUtility::RTPHeaderParser(packet.data(), static_cast<uint32_t>(packet.size())).Parse(h, &map);
        // Summing fields that come from the extension keeps the compiler from discarding the
        // parse.
        benchmark::DoNotOptimize(h.extensionData + h.audioPlayDuration + h.transmissionTimestamp);
    }
}
BENCHMARK(BM_RtpParse);

static void BM_RtcpBuildCompound(benchmark::State& state)
{
    StubClock clock;
    RTPSender rtp(0, true, &clock);
    RTCPSender rtcp(0, true, &clock, &rtp);
    rtcp.SetSSRC(0x11223344);
    rtcp.SetRemoteSSRC(0x55667788);
    rtcp.SetCNAME("user@host.example");
    // The figures from 3 onwards are those passed to gst_rtcp_packet_add_rb in
    // BM_GstRtcpBuildCompound, so the two compounds carry the same block.
    RTCPReportBlock block = {0, 0, 3, 9, 70000, 12, 1, 2};
    uint8_t buffer[kRtcpMaxPacketLength];
    for (auto _ : state) {
        // Each builder appends at pos and moves it on, so it must start from 0 in every pass or
        // the packets would run off the end of the buffer. The order is that of a compound: the
        // report first, BYE last.
        uint32_t pos = 0;
        rtcp.BuildSR(buffer, pos, 3900000000u, 1234, &block);
        rtcp.BuildSDEC(buffer, pos);
        rtcp.BuildBYE(buffer, pos);
        benchmark::DoNotOptimize(buffer[pos - 1]);
    }
}
BENCHMARK(BM_RtcpBuildCompound);

// Builds the same compound as BM_RtcpBuildCompound, once, for both parse benchmarks. The buffer
// starts at the maximum size and is cut to pos, so the parsers see no bytes after the BYE.
static std::vector<uint8_t> sampleCompound()
{
    StubClock clock;
    RTPSender rtp(0, true, &clock);
    RTCPSender rtcp(0, true, &clock, &rtp);
    rtcp.SetSSRC(0x11223344);
    rtcp.SetRemoteSSRC(0x55667788);
    rtcp.SetCNAME("user@host.example");
    RTCPReportBlock block = {0, 0, 3, 9, 70000, 12, 1, 2};
    std::vector<uint8_t> buffer(kRtcpMaxPacketLength);
    uint32_t pos = 0;
    rtcp.BuildSR(buffer.data(), pos, 3900000000u, 1234, &block);
    rtcp.BuildSDEC(buffer.data(), pos);
    rtcp.BuildBYE(buffer.data(), pos);
    buffer.resize(pos);
    return buffer;
}

static void BM_RtcpParseCompound(benchmark::State& state)
{
    const std::vector<uint8_t> d = sampleCompound();
    for (auto _ : state) {
        RTCPUtility::RTCPParserV2 parser(d.data(), static_cast<uint32_t>(d.size()), false);
        uint32_t sum = 0;
        // Begin yields the first item and Iterate the next, until kRtcpNotValidCode ends the walk.
        // The sum is there to use the parsed data; its value has no meaning.
        for (auto t = parser.Begin(); t != RTCPUtility::kRtcpNotValidCode; t = parser.Iterate())
            sum += parser.Packet().SR.SenderSSRC;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RtcpParseCompound);

#ifdef WEXO_BENCH_GST

// Does BM_RtpBuildSend's work with GStreamer: header, four elements, payload, history copy and
// stub transport. The history is allocated before the loop, so only the copying into it is timed.
static void BM_GstRtpBuildSend(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    // The same history: 128 slots of 1472 bytes, copied into.
    std::vector<std::vector<uint8_t>> history(128, std::vector<uint8_t>(1472));
    size_t slot = 0;
    StubTransport transport;
    uint16_t seq = 1;
    uint32_t ts = 0, ms = 1000;
    const uint8_t ptt[4] = {0x31, 0x51, 0xBE, 0xEF};
    for (auto _ : state) {
        GstBuffer* buffer = gst_rtp_buffer_new_allocate(sizeof(kPayload), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp);
        gst_rtp_buffer_set_payload_type(&rtp, 0);
        gst_rtp_buffer_set_seq(&rtp, seq++);
        gst_rtp_buffer_set_timestamp(&rtp, ts += 160);
        gst_rtp_buffer_set_ssrc(&rtp, 0x11223344);
        gst_rtp_buffer_set_marker(&rtp, FALSE);
        const uint8_t offset[3] = {0, 0, 0};
        // List elements are evaluated left to right, so the last byte already sees the incremented
        // ms: 1001 is 0x03E9 and gives {0, 0x03, 0xE9}. The value is big-endian and carries the
        // low 16 bits of ms.
        const uint8_t now[3] = {0, uint8_t(++ms >> 8), uint8_t(ms)};
        const uint8_t duration[2] = {0, 20};
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, 1, offset, 3);
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, 2, now, 3);
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, 3, duration, 2);
        gst_rtp_buffer_add_extension_onebyte_header(&rtp, 4, ptt, 4);
        // The payload pointer is fetched after the elements are added, since they lengthen the
        // header in front of it.
        memcpy(gst_rtp_buffer_get_payload(&rtp), kPayload, sizeof(kPayload));
        gst_rtp_buffer_unmap(&rtp);
        GstMapInfo info;
        // Maps the whole packet as one contiguous range, which the copy and the transport need.
        // Its size is 12 + 4 + 16 + 160 = 192 bytes: fixed header, extension header, elements,
        // payload. That fits a 1472-byte slot.
        gst_buffer_map(buffer, &info, GST_MAP_READ);
        memcpy(history[slot].data(), info.data, info.size);
        // Wraps from 127 to 0, so the oldest packet is overwritten.
        slot = (slot + 1) % history.size();
        transport.SendPacket(0, info.data, static_cast<int>(info.size), 0, 0);
        gst_buffer_unmap(buffer, &info);
        gst_buffer_unref(buffer);
    }
    benchmark::DoNotOptimize(transport.sum);
}
BENCHMARK(BM_GstRtpBuildSend);

static void BM_GstRtpParse(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const std::vector<uint8_t> packet = samplePacket();
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    for (auto _ : state) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp);
        uint32_t sum = gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                       gst_rtp_buffer_get_ssrc(&rtp) + gst_rtp_buffer_get_payload_type(&rtp) +
                       gst_rtp_buffer_get_marker(&rtp) + gst_rtp_buffer_get_csrc_count(&rtp);
        for (guint8 id = 1; id <= 4; ++id) {
            gpointer data;
            guint size;
            // Index 0 asks for the first element with this id. On failure data and size are left
            // unset, so they are read only when the call succeeds.
            if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, 0, &data, &size))
                sum += static_cast<uint8_t*>(data)[0] + size;
        }
        gst_rtp_buffer_unmap(&rtp);
        benchmark::DoNotOptimize(sum);
    }
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtpParse);

// GStreamer's version of BM_RtcpBuildCompound, with the same SSRCs, CNAME and block. A new buffer
// per pass means that allocation and release are timed too, while our side reuses one array.
static void BM_GstRtcpBuildCompound(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const char* cname = "user@host.example";
    for (auto _ : state) {
        GstBuffer* buffer = gst_rtcp_buffer_new(1500);
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
        GstRTCPPacket packet;
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
        gst_rtcp_packet_sr_set_sender_info(&packet, 0x11223344, (guint64(3900000000u) << 32) | 1234,
                                           160, 7, 1120);
        gst_rtcp_packet_add_rb(&packet, 0x55667788, 3, 9, 70000, 12, 1, 2);
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &packet);
        gst_rtcp_packet_sdes_add_item(&packet, 0x11223344);
        gst_rtcp_packet_sdes_add_entry(&packet, GST_RTCP_SDES_CNAME, strlen(cname),
                                       reinterpret_cast<const guint8*>(cname));
        gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_BYE, &packet);
        gst_rtcp_packet_bye_add_ssrc(&packet, 0x11223344);
        // Unmapping a buffer that was mapped for writing trims it from 1500 bytes to the length of
        // the packets added.
        gst_rtcp_buffer_unmap(&rtcp);
        benchmark::DoNotOptimize(buffer);
        gst_buffer_unref(buffer);
    }
}
BENCHMARK(BM_GstRtcpBuildCompound);

// Walks the bytes from sampleCompound, the same input as BM_RtcpParseCompound; the buffer is
// copied once, outside the timing.
static void BM_GstRtcpParseCompound(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const std::vector<uint8_t> d = sampleCompound();
    GstBuffer* buffer = gst_buffer_new_memdup(d.data(), d.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(gstRtcpWalk(buffer));
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstRtcpParseCompound);

#endif
