// The receive side per 1,200-byte packet: GetFrame, insert and the hand-out
// of each complete frame, in order and with 20 % of the packets swapped with
// their neighbour; and the NACK list built with 10 and 1000 numbers missing.
// Against GStreamer: one H.264 RTP stream (STAP-A parameter sets, FU-A
// slices of 1,200 bytes) into the jitter buffer from its bytes (the RTP
// parsers are measured by bench_mediaengine_rtp), and pushed through
// rtpjitterbuffer ! rtph264depay, in order and 20 % reordered; both in
// process CPU time (GStreamer's streaming threads included).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include <memory>

#include "bench/vcm_bench_clock.h"
#include "modules/video_coding/main/source/jitter_buffer.h"

#ifdef WEXO_BENCH_GST
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#endif

namespace {

using Clock = wexo::bench::VcmBenchClock;

ruvedor::RuveDorRTPHeader Header(uint16_t seq, uint32_t ts, bool first, bool marker, bool key)
{
    ruvedor::RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof(h));
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.markerBit = marker;
    h.frameType = key ? ruvedor::kVideoFrameKey : ruvedor::kVideoFrameDelta;
    h.pictureId = -1;
    h.temporalId = -1;
    h.type.Video.isFirstPacket = first;
    h.type.Video.codec = 13;   // H.264
    return h;
}

// 10 packets per frame; reorderPercent of the packets swap with the next one
// of their frame.
void InsertAndHandOut(benchmark::State& state, int reorderPercent)
{
    Clock clock;
    ruvedor::VCMJitterBuffer jb(&clock);
    jb.Start();
    std::vector<uint8_t> payload(1200, 0x41);
    std::mt19937 rng(3);
    uint16_t seq = 0;
    uint32_t ts = 3000;
    int64_t packets = 0;
    for (auto _ : state) {
        std::vector<ruvedor::VCMPacket> frame;
        for (int p = 0; p < 10; ++p)
            frame.emplace_back(payload.data(), 1200, Header(seq++, ts, p == 0, p == 9, ts == 3000));
        for (int p = 0; p + 1 < 10; ++p) {
            if (static_cast<int>(rng() % 100) < reorderPercent)
                std::swap(frame[p], frame[p + 1]);
        }
        for (const ruvedor::VCMPacket& packet : frame) {
            ruvedor::VCMEncodedFrame* f = nullptr;
            if (jb.GetFrame(packet, f) == 0)
                jb.InsertPacket(f, packet);
        }
        ruvedor::VCMEncodedFrame* out = jb.GetCompleteFrameForDecoding(0);
        if (out != nullptr)
            jb.ReleaseFrame(out);
        benchmark::DoNotOptimize(out);
        ts += 3000;
        clock.us += 33000;
        packets += 10;
    }
    state.SetItemsProcessed(packets);
    state.SetBytesProcessed(packets * 1200);
}

void BM_InsertInOrder(benchmark::State& state) { InsertAndHandOut(state, 0); }
void BM_InsertReordered20(benchmark::State& state) { InsertAndHandOut(state, 20); }

// One frame decoded, then a frame whose first packet comes missing numbers later.
void BM_NackList(benchmark::State& state)
{
    const int missing = static_cast<int>(state.range(0));
    Clock clock;
    ruvedor::VCMJitterBuffer jb(&clock);
    jb.Start();
    jb.SetNackMode(ruvedor::kNackAlways, -1, -1);
    uint8_t byte = 0;
    ruvedor::VCMPacket key(&byte, 1, Header(100, 3000, true, true, true));
    ruvedor::VCMEncodedFrame* f = nullptr;
    jb.GetFrame(key, f);
    jb.InsertPacket(f, key);
    jb.ReleaseFrame(jb.GetFrameForDecoding());
    ruvedor::VCMPacket next(&byte, 1, Header(static_cast<uint16_t>(101 + missing), 6000, true, true, false));
    jb.GetFrame(next, f);
    jb.InsertPacket(f, next);
    for (auto _ : state) {
        uint16_t size = 0;
        bool extended = false;
        benchmark::DoNotOptimize(jb.GetNackList(size, extended));
        if (size != missing)
            state.SkipWithError("unexpected NACK list size");
    }
}

// The stream: 10 packets a frame, FU-A pieces of one slice of 1,200 bytes a
// packet (the first frame an IDR behind a STAP-A of SPS and PPS); packets of
// a frame swapped with their neighbour at reorderPercent.
constexpr int kPacketsPerFrame = 10;
constexpr int kStreamFrames = 300;

std::vector<std::vector<uint8_t>> H264Stream(int reorderPercent)
{
    static const uint8_t kSps[] = {0x67, 0x42, 0xc0, 0x1f, 0xd9, 0x00, 0x50, 0x05, 0xbb, 0x01, 0x10, 0x00, 0x00,
                                   0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1, 0x83, 0x24, 0x80};
    static const uint8_t kPps[] = {0x68, 0xcb, 0x83, 0xcb, 0x20};
    std::vector<std::vector<uint8_t>> packets;
    std::mt19937 rng(3);
    uint16_t seq = 1000;
    for (int f = 0; f < kStreamFrames; ++f) {
        const uint32_t ts = 3000u * static_cast<uint32_t>(f + 1);
        const bool key = f == 0;
        std::vector<std::vector<uint8_t>> frame;
        for (int k = 0; k < kPacketsPerFrame; ++k) {
            std::vector<uint8_t> p(12);
            p[0] = 0x80;
            p[1] = static_cast<uint8_t>(96 | (k == kPacketsPerFrame - 1 ? 0x80 : 0));
            p[2] = static_cast<uint8_t>(seq >> 8);
            p[3] = static_cast<uint8_t>(seq);
            ++seq;
            for (int b = 0; b < 4; ++b)
                p[4 + b] = static_cast<uint8_t>(ts >> (24 - 8 * b));
            p[8] = 0x12;   // SSRC 0x12345678
            p[9] = 0x34;
            p[10] = 0x56;
            p[11] = 0x78;
            if (key && k == 0) {
                p.push_back(24);
                for (const auto& unit : {std::vector<uint8_t>(kSps, kSps + sizeof(kSps)),
                                         std::vector<uint8_t>(kPps, kPps + sizeof(kPps))}) {
                    p.push_back(0);
                    p.push_back(static_cast<uint8_t>(unit.size()));
                    p.insert(p.end(), unit.begin(), unit.end());
                }
            } else {
                const int piece = key ? k - 1 : k;
                const int pieces = key ? kPacketsPerFrame - 1 : kPacketsPerFrame;
                p.push_back(0x7C);   // FU-A, NRI 3
                p.push_back(static_cast<uint8_t>((piece == 0 ? 0x80 : 0) | (piece == pieces - 1 ? 0x40 : 0) |
                                                 (key ? 5 : 1)));
                if (piece == 0)
                    p.push_back(0x88);   // first_mb_in_slice 0
                p.resize(1212, static_cast<uint8_t>(0x41 + f));
            }
            frame.push_back(std::move(p));
        }
        for (int k = 0; k + 1 < kPacketsPerFrame; ++k) {
            if (static_cast<int>(rng() % 100) < reorderPercent)
                std::swap(frame[k], frame[k + 1]);
        }
        packets.insert(packets.end(), frame.begin(), frame.end());
    }
    return packets;
}

// From the packet's bytes into the jitter buffer, as the RTP receiver would
// mark them; each complete frame handed out once its last packet is in. One
// iteration is the whole stream into a new buffer.
void RtpBytesIntoJitterBuffer(benchmark::State& state, int reorderPercent)
{
    const auto stream = H264Stream(reorderPercent);
    Clock clock;
    int64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto jb = std::make_unique<ruvedor::VCMJitterBuffer>(&clock);
        jb->Start();
        state.ResumeTiming();
        int frames = 0;
        for (size_t next = 0; next < stream.size(); ++next) {
            const std::vector<uint8_t>& bytes = stream[next];
            const uint8_t* payload = bytes.data() + 12;
            const bool stap = (payload[0] & 0x1F) == 24;
            const bool key = stap || (payload[1] & 0x1F) == 5;
            const bool first = stap || (payload[1] & 0x80);
            ruvedor::RuveDorRTPHeader h = Header(static_cast<uint16_t>(bytes[2] << 8 | bytes[3]),
                                                 uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 |
                                                     uint32_t(bytes[6]) << 8 | bytes[7],
                                                 first, (bytes[1] & 0x80) != 0, key);
            h.type.Video.codecHeader.hasParameterSet = stap;
            const ruvedor::VCMPacket packet(payload, static_cast<uint32_t>(bytes.size() - 12), h);
            ruvedor::VCMEncodedFrame* f = nullptr;
            if (jb->GetFrame(packet, f) == 0)
                jb->InsertPacket(f, packet);
            if (next % kPacketsPerFrame == kPacketsPerFrame - 1) {
                ruvedor::VCMEncodedFrame* out = jb->GetCompleteFrameForDecoding(0);
                if (out != nullptr) {
                    ++frames;
                    jb->ReleaseFrame(out);
                }
                clock.us += 33000;
            }
        }
        if (frames != kStreamFrames)
            state.SkipWithError("a frame was not handed out");
        packets += static_cast<int64_t>(stream.size());
    }
    state.SetItemsProcessed(packets);
}

void BM_RtpH264InOrder(benchmark::State& state) { RtpBytesIntoJitterBuffer(state, 0); }
void BM_RtpH264Reordered20(benchmark::State& state) { RtpBytesIntoJitterBuffer(state, 20); }

#ifdef WEXO_BENCH_GST
struct GstRun {
    std::mutex lock;
    std::condition_variable changed;
    int64_t frames = 0;
};

void OnFrame(GstElement*, GstBuffer*, GstPad*, gpointer user)
{
    auto* run = static_cast<GstRun*>(user);
    {
        std::lock_guard<std::mutex> hold(run->lock);
        ++run->frames;
    }
    run->changed.notify_all();
}

// The same packets through a new pipeline an iteration, pushed as fast as it
// takes them; the iteration ends when rtph264depay has put the last access
// unit out (the waits cost no CPU time).
void GstJitterBufferDepay(benchmark::State& state, int reorderPercent)
{
    gst_init(nullptr, nullptr);
    const auto stream = H264Stream(reorderPercent);
    int64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(
            "appsrc name=src format=time max-bytes=0 "
            "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96 ! "
            "rtpjitterbuffer latency=20 ! rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! "
            "fakesink name=sink sync=false signal-handoffs=true",
            &error);
        if (pipeline == nullptr) {
            state.SkipWithError(error ? error->message : "no pipeline");
            g_clear_error(&error);
            return;
        }
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstRun run;
        g_signal_connect(sink, "handoff", G_CALLBACK(OnFrame), &run);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        state.ResumeTiming();
        for (size_t next = 0; next < stream.size(); ++next) {
            const std::vector<uint8_t>& bytes = stream[next];
            GstBuffer* b = gst_buffer_new_memdup(bytes.data(), bytes.size());
            GST_BUFFER_DTS(b) = GST_BUFFER_PTS(b) =
                static_cast<GstClockTime>(next / kPacketsPerFrame) * 33333333;
            gst_app_src_push_buffer(GST_APP_SRC(src), b);
        }
        bool all = false;
        {
            std::unique_lock<std::mutex> hold(run.lock);
            all = run.changed.wait_for(hold, std::chrono::seconds(5),
                                       [&] { return run.frames >= kStreamFrames; });
        }
        state.PauseTiming();
        if (!all)
            state.SkipWithError("a frame was not put out");
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(sink);
        gst_object_unref(src);
        gst_object_unref(pipeline);
        state.ResumeTiming();
        if (!all)
            break;
        packets += static_cast<int64_t>(stream.size());
    }
    state.SetItemsProcessed(packets);
}

void BM_GstJitterBufferDepayInOrder(benchmark::State& state) { GstJitterBufferDepay(state, 0); }
void BM_GstJitterBufferDepayReordered20(benchmark::State& state) { GstJitterBufferDepay(state, 20); }
#endif

} // namespace

BENCHMARK(BM_RtpH264InOrder)->MeasureProcessCPUTime();
BENCHMARK(BM_RtpH264Reordered20)->MeasureProcessCPUTime();
#ifdef WEXO_BENCH_GST
BENCHMARK(BM_GstJitterBufferDepayInOrder)->MeasureProcessCPUTime();
BENCHMARK(BM_GstJitterBufferDepayReordered20)->MeasureProcessCPUTime();
#endif
BENCHMARK(BM_InsertInOrder);
BENCHMARK(BM_InsertReordered20);
// 999 is the most a list may hold: 1000 numbers counted from the last decoded one.
BENCHMARK(BM_NackList)->Arg(10)->Arg(999);
