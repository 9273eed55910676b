// The RTP/RTCP module's hot paths: IncomingPacket of an audio packet and of a
// video packet through the FEC receiver, SendOutgoingData of an audio frame,
// each beside GStreamer mapping the same packet with GstRTPBuffer; and
// Process of a default module with three children beside a lone module.
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#ifdef WEXO_BENCH_GST
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#endif

using namespace ruvedor;

namespace {

using Bytes = std::vector<uint8_t>;

// Time stands still here until a benchmark moves ms itself, so each loop decides how much time a
// pass represents.
class StubClock : public RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override { return ms; }
    void CurrentNTP(uint32_t& s, uint32_t& f) override
    {
        s = 3900000000u + ms / 1000;
        // Only the milliseconds within the second count towards the fraction: ms = 100500 gives
        // 3900000100 seconds and 500 * 4294967 = 2147483500, about half. The largest product, at
        // 999, still fits 32 bits.
        f = (ms % 1000) * 4294967u;
    }
    uint32_t ms = 100000;
};

// Serves as both ends: as transport it keeps the packets a sender makes, as data callback it takes
// what a receiver delivers.
struct Sink : RtpData, Transport {
    int32_t OnReceivedPayloadData(const uint8_t* p, uint16_t n, const RuveDorRTPHeader*) override
    {
        // An empty payload adds nothing; without the test, n = 0 would read the byte before p.
        sum += n ? p[n - 1] : 0;
        return 0;
    }
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        // Copies the bytes, because they have to last until the packets are replayed, long after
        // this call returns.
        packets.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    uint64_t sum = 0;
    std::vector<Bytes> packets;
};

// Touches each packet but keeps none, so memory does not grow with the iteration count as it would
// with Sink.
struct NullTransport : Transport {
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        sum += static_cast<const uint8_t*>(data)[len - 1];
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    uint64_t sum = 0;
};

CodecInst pcmu()
{
    CodecInst c{};
    c.pltype = 0;
    strcpy(c.plname, "PCMU");
    c.plfreq = 8000;
    c.channels = 1;
    c.rate = 64000;
    return c;
}

// Describes VP8, RED and ULPFEC alike: the codec type is the same for all three, and only the name
// and payload type tell them apart. The name must fit payloadName, as strcpy does not check.
VideoCodec video(const char* name, uint8_t pt)
{
    VideoCodec c{};
    c.codecType = kVideoCodecNone;
    strcpy(c.payloadName, name);
    c.payloadType = pt;
    return c;
}

// 172-byte PCMU packets: header, 160 bytes of payload.
Bytes audioPacket(uint16_t seq, uint32_t ts)
{
    Bytes b(172, 0x55);
    b[0] = 0x80;
    b[1] = 0;
    ModuleRTPUtility::AssignUWord16ToBuffer(&b[2], seq);
    ModuleRTPUtility::AssignUWord32ToBuffer(&b[4], ts);
    ModuleRTPUtility::AssignUWord32ToBuffer(&b[8], 0x11223344);
    return b;
}

// Rewrites bytes 2 to 7 in place, sequence number and timestamp, so one packet can be sent again
// as a new one without rebuilding it.
void restamp(Bytes& b, uint16_t seq, uint32_t ts)
{
    ModuleRTPUtility::AssignUWord16ToBuffer(&b[2], seq);
    ModuleRTPUtility::AssignUWord32ToBuffer(&b[4], ts);
}

} // namespace

static void BM_ModuleIncomingAudio(benchmark::State& state)
{
    StubClock clock;
    Sink sink;
    ModuleRtpRtcpImpl m(1, 0, true, &clock);
    m.InitReceiver();
    m.RegisterIncomingDataCallback(&sink);
    m.SetReceivingStatus(true, true);
    m.RegisterReceivePayload(pcmu());
    Bytes packet = audioPacket(0, 0);
    uint16_t seq = 0;
    for (auto _ : state) {
        ++seq;
        // Sequence number, timestamp and clock move in step: packet 3 carries timestamp 480, and
        // each packet stands for 20 ms of both audio and clock time.
        restamp(packet, seq, seq * 160u);
        clock.ms += 20;
        m.IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size()));
    }
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_ModuleIncomingAudio);

// Video packets as our sender makes them with RED and ULPFEC: media and FEC
// packets of 1000-byte VP8 frames, fed in order, renumbered each round.
static void BM_ModuleIncomingVideoFec(benchmark::State& state)
{
    StubClock clock;
    Sink sink;
    ModuleRtpRtcpImpl tx(2, 0, false, &clock);
    tx.RegisterSendTransport(&sink);
    tx.InitSender();
    tx.RegisterSendPayload(video("VP8", 100));
    // Payload types 127 for RED and 125 for ULPFEC must match those registered on rx below and the
    // 125 tested in the loop.
    tx.SetGenericFECStatus(true, 127, 125);
    tx.SetFECCodeRate(64, 64);
    tx.SetSequenceNumber(1000);
    const uint8_t frame[1000] = {1};
    // 30 frames of 3000 ticks span 90000 ticks, one second at video's 90 kHz clock; the first is a
    // key frame, the rest are deltas.
    for (uint32_t i = 0; i < 30; ++i) {
        RTPVideoHeader header{};
        header.codecHeader.VP8.InitRTPVideoHeaderVP8();
        tx.SendOutgoingData(i ? kVideoFrameDelta : kVideoFrameKey, 100, i * 3000, frame, sizeof(frame),
                            nullptr, &header);
    }
    const std::vector<Bytes> packets = sink.packets;
    ModuleRtpRtcpImpl rx(3, 0, false, &clock);
    rx.InitReceiver();
    rx.RegisterIncomingDataCallback(&sink);
    rx.SetReceivingStatus(true, true);
    rx.RegisterReceivePayload(video("VP8", 100));
    rx.RegisterReceivePayload(video("red", 127));
    rx.RegisterReceivePayload(video("ULPFEC", 125));
    size_t i = 0;
    uint32_t round = 0;
    const uint16_t span = static_cast<uint16_t>(packets.size());
    for (auto _ : state) {
        // Works on a copy, because the stored packet is the template for later rounds and its
        // original numbers are the base for the shift.
        Bytes p = packets[i];
        const uint16_t seq = ModuleRTPUtility::BufferToUWord16(&p[2]);
        const uint32_t ts = ModuleRTPUtility::BufferToUWord32(&p[4]);
        // Shifts each round past the one before: the last frame of round 0 has timestamp 87000 and
        // the first of round 1 has 90000. Sequence numbers move by the packet count and wrap at 16
        // bits.
        restamp(p, static_cast<uint16_t>(seq + round * span), ts + round * 90000u);
        // A FEC packet names the first packet it protects: move that number along too.
        if (p.size() > 16 && (p[12] & 0x7F) == 125) {
            // Behind the 12-byte RTP header comes one RED byte, whose low 7 bits are the payload
            // type. The FEC header starts at byte 13 and its base sequence number at byte 15,
            // hence the test for more than 16 bytes. With an unshifted base, the FEC packet would
            // refer to the first round's media.
            const uint16_t base = ModuleRTPUtility::BufferToUWord16(&p[15]);
            ModuleRTPUtility::AssignUWord16ToBuffer(&p[15], static_cast<uint16_t>(base + round * span));
        }
        clock.ms += 1;
        rx.IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
        if (++i == packets.size()) {
            i = 0;
            ++round;
        }
    }
    benchmark::DoNotOptimize(sink.sum);
    state.counters["packets"] = static_cast<double>(packets.size());
}
BENCHMARK(BM_ModuleIncomingVideoFec);

static void BM_ModuleSendAudio(benchmark::State& state)
{
    StubClock clock;
    NullTransport transport;
    ModuleRtpRtcpImpl m(4, 0, true, &clock);
    m.RegisterSendTransport(&transport);
    m.InitSender();
    m.RegisterSendPayload(pcmu());
    m.SetSendingStatus(true);
    const uint8_t frame[160] = {7};
    uint32_t ts = 0;
    for (auto _ : state) {
        // The timestamp advances by 160 before the call, so the first frame carries 160, and the
        // clock follows by the matching 20 ms.
        m.SendOutgoingData(kAudioFrameSpeech, 0, ts += 160, frame, sizeof(frame));
        clock.ms += 20;
    }
    benchmark::DoNotOptimize(transport.sum);
}
BENCHMARK(BM_ModuleSendAudio);

// Process of a default with three children, each child processed too.
static void BM_ModuleProcessDefault3(benchmark::State& state)
{
    StubClock clock;
    NullTransport transport;
    // Declared ahead of children because they register with it by address and must be gone before
    // it is.
    ModuleRtpRtcpImpl def(5, 0, false, &clock);
    std::vector<std::unique_ptr<ModuleRtpRtcpImpl>> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(std::make_unique<ModuleRtpRtcpImpl>(6 + i, static_cast<uint8_t>(i), false, &clock));
        children.back()->RegisterDefaultModule(&def);
        children.back()->RegisterSendTransport(&transport);
        children.back()->InitSender();
        children.back()->SetRTCPStatus(kRtcpCompound);
    }
    for (auto _ : state) {
        // One pass is 5 ms of clock time and four Process calls, the default's first and then each
        // child's.
        clock.ms += 5;
        def.Process();
        for (auto& c : children)
            c->Process();
    }
    children.clear();
}
BENCHMARK(BM_ModuleProcessDefault3);

// Uses the same clock step, transport and RTCP mode as the default's children, so one Process call
// here is the yardstick for the four there.
static void BM_ModuleProcessLone(benchmark::State& state)
{
    StubClock clock;
    NullTransport transport;
    ModuleRtpRtcpImpl m(9, 0, false, &clock);
    m.RegisterSendTransport(&transport);
    m.InitSender();
    m.SetRTCPStatus(kRtcpCompound);
    for (auto _ : state) {
        clock.ms += 5;
        m.Process();
    }
}
BENCHMARK(BM_ModuleProcessLone);

#ifdef WEXO_BENCH_GST

// GStreamer mapping the packet and reading what a receiver looks at.
static void BM_GstMapPacket(benchmark::State& state)
{
    gst_init(nullptr, nullptr);
    const Bytes packet = audioPacket(1, 160);
    GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
    for (auto _ : state) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp);
        const uint8_t* payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
        // Sums the header fields and the last payload byte, index 159 here, so that none of the
        // reads can be dropped. The index needs a payload of at least one byte.
        uint32_t sum = gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                       gst_rtp_buffer_get_ssrc(&rtp) + gst_rtp_buffer_get_payload_type(&rtp) +
                       gst_rtp_buffer_get_marker(&rtp) + payload[gst_rtp_buffer_get_payload_len(&rtp) - 1];
        gst_rtp_buffer_unmap(&rtp);
        benchmark::DoNotOptimize(sum);
    }
    gst_buffer_unref(buffer);
}
BENCHMARK(BM_GstMapPacket);

#endif
