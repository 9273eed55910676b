// The send side of the coding module per frame: the jitter estimator, the
// render timing, loss protection's network update, the frame dropper, and
// I420 through the codec database's generic encoder and decoder at 720p
// beside a plain memcpy of the picture (target: at most 1.2 x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/vcm_bench_clock.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/jitter_estimator.h"
#include "modules/video_coding/main/source/media_opt_util.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "modules/video_coding/main/source/timing.h"

namespace {

using Clock = wexo::bench::VcmBenchClock;

// One I420 picture in bytes: 1280 * 720 = 921600 of luma plus half as much for the two
// quarter-size chroma planes, 1382400 in all.
const uint32_t k720p = 1280 * 720 * 3 / 2;

// Time is simulated: the clock moves on by 33333 us per iteration, so the estimator sees 30
// frames/s however fast the loop really runs.
void BM_JitterEstimatorFrame(benchmark::State& state)
{
    Clock clock;
    ruvedor::VCMJitterEstimator est(&clock);
    uint32_t i = 0;
    for (auto _ : state) {
        clock.us += 33333;
        // The delay runs from -3 to 3 and the size from 1000 to 1600; as 7 and 13 share no factor,
        // a pair returns only after 91 frames. The cast comes before the subtraction because an
        // unsigned 0 - 3 would wrap to a huge delay.
        est.UpdateEstimate(static_cast<int64_t>(i % 7) - 3, 1000 + (i % 13) * 50);
        benchmark::DoNotOptimize(est.GetJitterEstimate(1.0));
        ++i;
    }
}
BENCHMARK(BM_JitterEstimatorFrame);

void BM_TimingFrame(benchmark::State& state)
{
    Clock clock;
    ruvedor::VCMTiming timing(&clock);
    timing.SetRequiredDelay(40);
    uint32_t ts = 0;
    for (auto _ : state) {
        clock.us += 33333;
        // 3000 ticks per 33.333 ms is a 90 kHz timestamp clock. The unsigned value wraps after
        // about 1.43 million iterations, which is well defined.
        ts += 3000;
        // Read once, so that the arrival and the render time of a frame are worked out from the
        // same instant.
        int64_t now = clock.MillisecondTimestamp();
        timing.IncomingTimestamp(ts, now);
        timing.UpdateCurrentDelay(ts);
        benchmark::DoNotOptimize(timing.RenderTimeMs(ts, now));
    }
}
BENCHMARK(BM_TimingFrame);

void BM_ProtectionUpdate(benchmark::State& state)
{
    ruvedor::VCMLossProtectionLogic logic(0);
    logic.SetMethod(static_cast<int>(state.range(0)), 20, 200);
    int64_t now = 0;
    for (auto _ : state) {
        // Time is passed in by value here, one second per update, so this benchmark needs no clock
        // object.
        now += 1000;
        logic.UpdateBitRate(800);
        logic.UpdateRtt(60);
        logic.frameRate = 30;
        logic.UpdateFilteredLossPr(logic.FilteredLoss(now, ruvedor::kMaxFilter, 20));
        logic.UpdateFilteredLossPrF(20);
        logic.UpdatePacketsPerFrame(3, now);
        logic.UpdatePacketsPerFrameKey(12, now);
        // Comes last, so that the method is chosen from the rates, loss and packet counts just
        // set; the cost of setting them is part of the measured time.
        benchmark::DoNotOptimize(logic.UpdateMethod());
    }
}
BENCHMARK(BM_ProtectionUpdate)->Arg(ruvedor::kNack)->Arg(ruvedor::kFec)->Arg(ruvedor::kNackFec);

void BM_FrameDropper(benchmark::State& state)
{
    Clock clock;
    ruvedor::VCMFrameDropper dropper(&clock);
    // The rates are set once outside the loop, so the timed part is the clock step and the drop
    // decision.
    dropper.SetRates(0, 20);
    dropper.ActualFrameRate(30);
    for (auto _ : state) {
        clock.us += 33333;
        benchmark::DoNotOptimize(dropper.DropFrame());
    }
}
BENCHMARK(BM_FrameDropper);

// Accepts any settings and reports success, so the network update can run with a callback
// registered and no encoder behind it.
class NullQm : public ruvedor::VCMQMSettingsCallback {
public:
    int32_t SetVideoQMSettings(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
};

// Media optimisation per captured and encoded 720p frame at 30 frames/s.
void BM_MediaOptimizationFrame(benchmark::State& state)
{
    Clock clock;
    ruvedor::VCMMediaOptimization mo(0, &clock);
    mo.ResetEncodingData(ruvedor::kVideoCodecH264, "H264", 4000, 30, 30, 1500, 1280, 720, 1);
    mo.SetMtu(1200);
    uint8_t qp = 30;
    for (auto _ : state) {
        clock.us += 33333;
        mo.UpdateIncomingFrameRate();
        // A dropped frame is never encoded, so it reports neither a size nor a QP, and qp keeps
        // its value until the next frame that passes.
        if (!mo.DropFrame()) {
            // 6250 bytes at 30 frames/s make 6250 * 8 * 30 = 1500000 bit/s.
            benchmark::DoNotOptimize(mo.UpdateWithEncodedData(6250, ruvedor::kVideoFrameDelta, 0));
            mo.UpdateQp(qp);
            // Steps through all ten values from 26 to 35: 30, 29, 28, 27, 26, then 26 + 29 % 10 =
            // 35, and down to 30 again.
            qp = static_cast<uint8_t>(26 + (qp + 3) % 10);
        }
    }
}
BENCHMARK(BM_MediaOptimizationFrame);

// One network update with hybrid protection: target, QP mode, encode size and frame rate.
void BM_MediaOptimizationNetworkUpdate(benchmark::State& state)
{
    Clock clock;
    // Declared before the optimiser that is given its address, so it is destroyed after it.
    NullQm qm;
    ruvedor::VCMMediaOptimization mo(0, &clock);
    mo.RegisterVideoQMCallback(&qm);
    mo.ResetEncodingData(ruvedor::kVideoCodecH264, "H264", 4000, 30, 30, 1500, 1280, 720, 1);
    mo.EnableProtectionMethod(true, ruvedor::kNackFec, 30, 300);
    int i = 0;
    for (auto _ : state) {
        clock.us += 500000;
        // The loss argument cycles through 0, 10, 20, 30 and 40 while the bit rate alternates
        // between 1200 and 1500, so the same pair of inputs comes back every ten updates.
        uint8_t lost = static_cast<uint8_t>((i % 5) * 10);
        benchmark::DoNotOptimize(mo.OnNetStatChangeCallback(i % 2 ? 1500 : 1200, lost, 60));
        ++i;
    }
}
BENCHMARK(BM_MediaOptimizationNetworkUpdate);

// Joins the two halves of the round trip: as the encoder's transport it stores the payload in the
// frame to be decoded, and as the decoder's receiver it takes the finished picture.
class Sink : public ruvedor::VCMPacketizationCallback, public ruvedor::VCMReceiveCallback {
public:
    int32_t SendData(ruvedor::FrameType, uint8_t, uint32_t, const uint8_t* data, uint32_t size,
                     const ruvedor::RTPFragmentationHeader*, const ruvedor::RTPVideoHeader*, uint16_t, bool,
                     int) override
    {
        // The buffer must have room before the copy; length is set afterwards to the bytes really
        // held, which may be less than the buffer's capacity.
        frame->VerifyAndAllocate(size);
        std::memcpy(frame->buffer, data, size);
        frame->length = size;
        return 0;
    }
    int32_t SendEncodedFrame(const ruvedor::EncodedImage&, ruvedor::FrameType, uint8_t, uint32_t,
                             const ruvedor::RTPFragmentationHeader*, const ruvedor::RTPVideoHeader*, int) override
    {
        return 0;
    }
    int32_t FrameToRender(ruvedor::VideoFrame& f) override
    {
        benchmark::DoNotOptimize(f.buffer[0]);
        return 0;
    }
    // Not owned. It must point to a live frame before the first encode, as SendData uses it
    // without a null check.
    ruvedor::VCMEncodedFrame* frame = nullptr;
};

// One 720p picture encoded and decoded: the encoder copies it into its
// encoded image, the packetizer stand-in into the received frame, the
// decoder into its picture (three copies, as memcpy x 3 below).
void BM_I420EncodeDecode720p(benchmark::State& state)
{
    Clock clock;
    Sink sink;
    ruvedor::VCMEncodedFrame received;
    sink.frame = &received;
    ruvedor::VCMCodecDataBase db;
    ruvedor::VCMEncodedFrameCallback encoded(&clock);
    encoded.SetTransportCallback(&sink);
    ruvedor::VideoCodec c;
    // Fills in the I420 defaults first; the picture size is then put over them, so the order
    // matters.
    ruvedor::VCMCodecDataBase::Codec(ruvedor::kVideoCodecI420, &c);
    c.width = 1280;
    c.height = 720;
    db.RegisterSendCodec(&c, 1, 0);
    ruvedor::VCMGenericEncoder* enc = db.SetEncoder(&c, &encoded);
    ruvedor::VCMTiming timing(&clock);
    ruvedor::VCMDecodedFrameCallback decoded(0, timing, &clock);
    decoded.SetUserReceiveCallback(&sink);
    db.RegisterReceiveCodec(&c, 1, false);
    // Looked up by the payload type of the same struct that was registered for receiving, so the
    // two cannot differ.
    ruvedor::VCMGenericDecoder* dec = db.SetDecoder(c.payloadType, decoded);
    ruvedor::VideoFrame picture;
    picture.VerifyAndAllocate(k720p);
    std::memset(picture.buffer, 0x80, k720p);
    picture.length = k720p;
    picture.width = 1280;
    picture.height = 720;
    ruvedor::FrameType types[4] = {ruvedor::kVideoFrameDelta, ruvedor::kVideoFrameDelta, ruvedor::kVideoFrameDelta,
                                   ruvedor::kVideoFrameDelta};
    for (auto _ : state) {
        picture.timeStamp += 3000;
        enc->Encode(picture, nullptr, types, clock.MillisecondTimestamp());
        // Encode has by now filled received through the sink, which copies only payload and
        // length; timestamp and frame type have to be set by hand before decoding.
        received.timeStamp = picture.timeStamp;
        received.frameType = ruvedor::kKeyFrame;
        dec->Decode(received, clock.MillisecondTimestamp());
    }
    // Counts one picture per iteration, not three copies, just as the memcpy benchmark does, so
    // the two throughput figures compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k720p);
}
BENCHMARK(BM_I420EncodeDecode720p);

void BM_Memcpy720pThreeTimes(benchmark::State& state)
{
    // Each copy reads what the previous one wrote, a to b to c to d, following the picture's way
    // from encoder to received frame to decoder.
    std::vector<uint8_t> a(k720p, 0x80), b(k720p), c(k720p), d(k720p);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), k720p);
        std::memcpy(c.data(), b.data(), k720p);
        std::memcpy(d.data(), c.data(), k720p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k720p);
}
BENCHMARK(BM_Memcpy720pThreeTimes);

} // namespace
