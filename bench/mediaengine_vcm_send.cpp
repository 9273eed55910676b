// The coding module's send road at 720p with I420: AddVideoFrame (frame-rate
// measurement and drop decision, pending changes, the copy kept for a
// key-frame repeat, the generic encoder, the encoded-frame callback with
// media optimisation) beside the I420 encoder alone on the same picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "modules/video_coding/codecs/i420/i420.h"
#include "modules/video_coding/main/interface/video_coding.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720, kBytes = kW * kH * 3 / 2;

class Clock : public ruvedor::TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 1000000;
};

class Packetizer : public ruvedor::VCMPacketizationCallback {
public:
    int32_t SendData(ruvedor::FrameType, uint8_t, uint32_t, const uint8_t* data, uint32_t,
                     const ruvedor::RTPFragmentationHeader*, const ruvedor::RTPVideoHeader*, uint16_t, bool,
                     int) override
    {
        benchmark::DoNotOptimize(data[0]);
        return 0;
    }
    int32_t SendEncodedFrame(const ruvedor::EncodedImage&, ruvedor::FrameType, uint8_t, uint32_t,
                             const ruvedor::RTPFragmentationHeader*, const ruvedor::RTPVideoHeader*, int) override
    {
        return 0;
    }
};

class Sink : public ruvedor::EncodedImageCallback {
public:
    int32_t Encoded(ruvedor::EncodedImage& image, const ruvedor::CodecSpecificInfo*,
                    const ruvedor::RTPFragmentationHeader*) override
    {
        benchmark::DoNotOptimize(image.buffer[0]);
        return 0;
    }
};

void BM_AddVideoFrameI420_720p(benchmark::State& state)
{
    Clock clock;
    Packetizer packetizer;
    std::unique_ptr<ruvedor::VideoCodingModule> vcm(ruvedor::VideoCodingModule::Create(1, &clock));
    vcm->InitializeSender();
    vcm->RegisterTransportCallback(&packetizer);
    vcm->EnableFrameDropper(false);
    ruvedor::VideoCodec c{};
    ruvedor::VideoCodingModule::Codec(ruvedor::kVideoCodecI420, &c);
    c.width = kW;
    c.height = kH;
    vcm->RegisterSendCodec(&c, 1, 1200);
    ruvedor::VideoFrame picture;
    picture.VerifyAndAllocate(kBytes);
    std::memset(picture.buffer, 0x80, kBytes);
    picture.length = kBytes;
    picture.width = kW;
    picture.height = kH;
    for (auto _ : state) {
        picture.timeStamp += 3000;
        clock.ms += 33;
        vcm->AddVideoFrame(picture);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_AddVideoFrameI420_720p);

// The I420 encoder on its own, with keepCopy the one copy the module keeps
// for a key-frame repeat: what AddVideoFrame must cost at the least with a
// codec that is itself one copy.
void I420Encoder720p(benchmark::State& state, bool keepCopy)
{
    Sink sink;
    ruvedor::I420Encoder encoder;
    ruvedor::VideoCodec c{};
    ruvedor::VideoCodingModule::Codec(ruvedor::kVideoCodecI420, &c);
    c.width = kW;
    c.height = kH;
    encoder.InitEncode(&c, 1, 1200);
    encoder.RegisterEncodeCompleteCallback(&sink);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kBytes]), kept(new uint8_t[kBytes]);
    std::memset(bytes.get(), 0x80, kBytes);
    ruvedor::RawImage image;
    image.width = kW;
    image.height = kH;
    image.buffer = bytes.get();
    image.length = image.size = kBytes;
    const ruvedor::VideoFrameType types[4] = {ruvedor::kDeltaFrame, ruvedor::kDeltaFrame, ruvedor::kDeltaFrame,
                                              ruvedor::kDeltaFrame};
    for (auto _ : state) {
        image.timeStamp += 3000;
        if (keepCopy) {
            std::memcpy(kept.get(), bytes.get(), kBytes);
            benchmark::ClobberMemory();
        }
        encoder.Encode(image, nullptr, types);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_I420EncoderAlone_720p(benchmark::State& state)
{
    I420Encoder720p(state, false);
}
BENCHMARK(BM_I420EncoderAlone_720p);

void BM_I420EncoderPlusKeptCopy_720p(benchmark::State& state)
{
    I420Encoder720p(state, true);
}
BENCHMARK(BM_I420EncoderPlusKeptCopy_720p);

} // namespace
