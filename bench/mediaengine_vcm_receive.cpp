// The receive side per 1,200-byte packet: GetFrame, insert and the hand-out
// of each complete frame, in order and with 20 % of the packets swapped with
// their neighbour; and the NACK list built with 10 and 1000 numbers missing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "bench/vcm_bench_clock.h"
#include "modules/video_coding/main/source/jitter_buffer.h"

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

} // namespace

BENCHMARK(BM_InsertInOrder);
BENCHMARK(BM_InsertReordered20);
// 999 is the most a list may hold: 1000 numbers counted from the last decoded one.
BENCHMARK(BM_NackList)->Arg(10)->Arg(999);
