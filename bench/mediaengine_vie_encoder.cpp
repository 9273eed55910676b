// The video encoder's path per 720p H.264 picture (DeliverFrame through
// rotation checks, the send gate, preprocessing and the coding module, out to
// an external transport) against the coding module alone encoding the same
// pictures into a sink (target within 1.15x). Both run on a clock that moves
// 33 ms a picture, so rate control sees 30 pictures a second.
#include "bench/moving_block_pictures.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "video_engine/vie_encoder.h"

namespace {

using namespace ruvedor;

// Encodes the same 30 looping pictures in two ways, through ViEEncoder out to a transport and
// through the coding module into a packetization callback. Pictures, Settings and Load are shared,
// so content, rate and the copy into the frame cost the same on both sides. Both benchmarks hand
// their StepClock to the code under test and advance it once after each picture, so encoding speed
// does not change the time that code is given. The sinks add up bytes, reported per picture to
// show whether the two sides produced similar output.
constexpr int kW = 1280, kH = 720, kPictures = 30;

// Time stands still while a picture is encoded and moves only in Step. Milliseconds are cut from
// the microsecond count, so the steps are uneven: 1000, 1033, 1066, 1099, 1133. Thirty steps make
// 999990 microseconds, just under a second.
class StepClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return us_ / 1000; }
    int64_t MicrosecondTimestamp() override { return us_; }
    void Step() { us_ += 33333; }

private:
    int64_t us_ = 1000000;
};

std::vector<std::vector<uint8_t>> Pictures()
{
    return MovingBlockPictures(kW, kH, kPictures);
}

VideoCodec Settings()
{
    VideoCodec c{};
    VideoCodingModule::Codec(kVideoCodecH264, &c);
    c.width = kW;
    c.height = kH;
    c.maxFramerate = 30;
    // Equal start and maximum rates let the encoder begin at its ceiling. At 30 pictures a second,
    // 1500 kbit/s is 50000 bits or 6250 bytes a picture, a yardstick for the bytes_per_picture
    // counters.
    c.startBitrateKbps = c.maxBitrateKbps = 1500;
    c.minBitrateKbps = 100;
    return c;
}

void Load(VideoFrame& f, const std::vector<uint8_t>& p, int64_t ms)
{
    // Copies without a size check: the caller must have allocated at least p.size() bytes.
    std::memcpy(f.buffer, p.data(), p.size());
    f.length = static_cast<uint32_t>(p.size());
    f.width = kW;
    f.height = kH;
    f.renderTimeMs = ms;
    // Converts to the 90 kHz RTP video clock: 1033 ms becomes 92970. The cast wraps modulo 2^32,
    // as RTP time stamps do.
    f.timeStamp = static_cast<uint32_t>(ms * 90);
}

class SinkTransport : public Transport {
public:
    // Returning len reports the whole packet as sent. The sum includes RTP headers; RTCP is
    // accepted below but not counted.
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override
    {
        bytes += len;
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int64_t bytes = 0;
};

class SinkPacketizer : public VCMPacketizationCallback {
public:
    int32_t SendData(FrameType, uint8_t, uint32_t, const uint8_t* data, uint32_t size,
                     const RTPFragmentationHeader* frag, const RTPVideoHeader*, uint16_t, bool, int) override
    {
        // The same per-NAL walk the encoder's transport path makes.
        for (uint16_t i = 0; frag && i < frag->fragmentationVectorSize; ++i)
            benchmark::DoNotOptimize(data + frag->fragmentationOffset[i]);
        bytes += size;
        return 0;
    }
    int32_t SendEncodedFrame(const EncodedImage&, FrameType, uint8_t, uint32_t, const RTPFragmentationHeader*,
                             const RTPVideoHeader*, int) override
    {
        return 0;
    }
    int64_t bytes = 0;
};

void BM_EncoderDeliverFrame(benchmark::State& state)
{
    VCMInstallCodecFactories();
    const auto pictures = Pictures();
    // The clock is declared before the encoder that gets its address, and so outlives it. The same
    // holds for the thread.
    StepClock clock;
    std::unique_ptr<ProcessThread, void (*)(ProcessThread*)> thread(ProcessThread::CreateProcessThread(),
                                                                    ProcessThread::DestroyProcessThread);
    ViEEncoder::Parts parts;
    parts.clock = &clock;
    ViEEncoder encoder(1, 0, 1, *thread, std::move(parts));
    SinkTransport sink;
    encoder.RegisterSendTransport(&sink);
    // Nothing else in this benchmark turns media sending on.
    encoder.SendRtpRtcpModule()->SetSendingMediaStatus(true);
    encoder.SetEncoder(Settings());
    VideoFrame frame;
    // Allocated once for the whole run, 1382400 bytes, so that Load can copy into it without
    // allocating in the timed loop.
    frame.VerifyAndAllocate(kW * kH * 3 / 2);
    int n = 0;
    for (auto _ : state) {
        Load(frame, pictures[n++ % kPictures], clock.MillisecondTimestamp());
        encoder.DeliverFrame(4097, frame, 0, nullptr);
        // Steps after delivery, so the frame's time and the clock agree while the picture is being
        // encoded.
        clock.Step();
    }
    state.counters["bytes_per_picture"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncoderDeliverFrame)->Unit(benchmark::kMillisecond);

void BM_CodingModuleAlone(benchmark::State& state)
{
    VCMInstallCodecFactories();
    const auto pictures = Pictures();
    StepClock clock;
    std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1, &clock));
    SinkPacketizer sink;
    // The sender is initialised first, then given its callback and codec, all before the first
    // picture goes in.
    vcm->InitializeSender();
    vcm->RegisterTransportCallback(&sink);
    const VideoCodec codec = Settings();
    vcm->RegisterSendCodec(&codec, 1, 1400);
    VideoFrame frame;
    frame.VerifyAndAllocate(kW * kH * 3 / 2);
    CodecSpecificInfo info{};
    info.codecType = kVideoCodecH264;
    int n = 0;
    for (auto _ : state) {
        // Makes the same copy as the encoder benchmark, so it adds equal time to both and pulls
        // their ratio slightly towards 1.
        Load(frame, pictures[n++ % kPictures], clock.MillisecondTimestamp());
        vcm->AddVideoFrame(frame, nullptr, &info);
        clock.Step();
    }
    state.counters["bytes_per_picture"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CodingModuleAlone)->Unit(benchmark::kMillisecond);

} // namespace
