// A video channel beside what it wraps: an RTP packet through the channel's
// external-transport entry against the same RTP module, receiver and coding
// module driven directly (target within 1.2x); a 720p H.264 picture decoded
// and handed through the channel's FrameToRender to a renderer against the
// decoder alone (target within 1.2x); and the delivery of a decoded picture
// turned by 90 degrees against the rotation alone. Compare on one core with
// --benchmark_enable_random_interleaving and repetitions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_receiver.h"
#include "bench/openh264_stream.h"
#include "bench/vie_rtp_packets.h"

namespace {

using namespace ruvedor;

// Pairs benchmarks so that the difference within a pair is the cost of the video channel.
// ChannelSide builds a receiving channel for three of them; the direct variant wires the RTP
// module, receiver and coding module by hand and takes packets from the same kind of source. Both
// decode benchmarks run DecodeStream, where ToChannel either drops a picture or passes it to the
// channel, depending on its pointer. NullSink ends the render path and counts what arrives. Sinks
// are registered before the timed loop and deregistered before they go out of scope.
constexpr uint32_t kWidth = 1280, kHeight = 720;

VideoCodec I420Codec()
{
    // Zeroes the fields not set below, so no stack garbage reaches the modules.
    VideoCodec codec{};
    codec.codecType = kVideoCodecI420;
    std::strcpy(codec.payloadName, "I420");
    codec.payloadType = 99;
    codec.width = kWidth;
    codec.height = kHeight;
    return codec;
}

using vie_bench::kPacket;
using vie_bench::NullTransport;
using vie_bench::Packets;

class NullSink : public ViEFrameCallback {
public:
    // Reads one byte of the picture and counts it, which keeps the cost of rendering itself out of
    // the result.
    int DeliverFrame(int, VideoFrame& frame, int, const uint32_t*) override
    {
        benchmark::DoNotOptimize(frame.buffer[0]);
        ++delivered;
        return 0;
    }
    int64_t delivered = 0;
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}
};

struct ThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

// A receiving channel on an external transport that decodes only when asked.
struct ChannelSide {
    // Init comes before the codec and the transport, and receiving starts last, when both are in
    // place.
    ChannelSide() : thread(ProcessThread::CreateProcessThread())
    {
        ViEChannel::Parts parts;
        parts.manual_decode = true;
        channel = std::make_unique<ViEChannel>(1, 1, 1, *thread, std::move(parts));
        channel->Init();
        channel->SetReceiveCodec(I420Codec());
        channel->RegisterSendTransport(transport);
        channel->StartReceive();
    }
    // Undoes the constructor in reverse: receiving stops before the transport is taken away.
    ~ChannelSide()
    {
        channel->StopReceive();
        channel->DeregisterSendTransport();
    }
    // The order of these members matters. They are destroyed from the bottom up, so the channel
    // goes first, while the thread and transport it was given still exist.
    std::unique_ptr<ProcessThread, ThreadDeleter> thread;
    NullTransport transport;
    std::unique_ptr<ViEChannel> channel;
};

void BM_ChannelReceivedRtp(benchmark::State& state)
{
    ChannelSide side;
    Packets packets;
    for (auto _ : state)
        benchmark::DoNotOptimize(side.channel->ReceivedRTPPacket(packets.next(), kPacket));
}
BENCHMARK(BM_ChannelReceivedRtp);

// The same modules without the channel around them.
void BM_ModulesDirect(benchmark::State& state)
{
    RtpRtcp* module = RtpRtcp::CreateRtpRtcp(1, 0, false);
    VideoCodingModule* vcm = VideoCodingModule::Create(1);
    vcm->InitializeReceiver();
    const VideoCodec codec = I420Codec();
    vcm->RegisterReceiveCodec(&codec, 1);
    {
        // The receiver holds references to both modules, so this inner scope ends it before they
        // are destroyed below.
        ViEReceiver receiver(1, 1, *module, *vcm);
        module->InitReceiver();
        module->RegisterReceivePayload(codec);
        module->RegisterIncomingDataCallback(&receiver);
        module->SetReceivingStatus(true, true);
        receiver.StartReceive();
        Packets packets;
        for (auto _ : state)
            benchmark::DoNotOptimize(receiver.ReceivedRTPPacket(packets.next(), kPacket));
        // Takes the receiver's address out of the module before the receiver goes out of scope;
        // otherwise the module would be left with a dangling callback.
        module->RegisterIncomingDataCallback(nullptr);
    }
    VideoCodingModule::Destroy(vcm);
    RtpRtcp::DestroyRtpRtcp(module);
}
BENCHMARK(BM_ModulesDirect);

void FillPicture(VideoFrame& frame)
{
    // I420 takes 1.5 bytes a pixel: 1280 * 720 * 3 / 2 = 1382400 bytes. The buffer must be
    // allocated before the loop writes to it.
    const uint32_t length = kWidth * kHeight * 3 / 2;
    frame.VerifyAndAllocate(length);
    frame.length = length;
    frame.width = kWidth;
    frame.height = kHeight;
    for (uint32_t i = 0; i < length; ++i)
        frame.buffer[i] = static_cast<uint8_t>(i * 7);
}

void BM_ChannelFrameToRenderRotate90(benchmark::State& state)
{
    ChannelSide side;
    NullSink sink;
    // Keeps colour enhancement out of the timing, since the plain rotation it is compared with
    // does none.
    side.channel->EnableColorEnhancement(false);
    side.channel->SetDecoderRotation(90);
    side.channel->RegisterFrameCallback(0, &sink);
    VideoFrame frame;
    FillPicture(frame);
    for (auto _ : state) {
        // The decoder hands over a landscape picture each time.
        frame.width = kWidth;
        frame.height = kHeight;
        side.channel->FrameToRender(frame);
    }
    // The sink was declared after the channel's holder and so is destroyed first; the channel must
    // let go of it before that.
    side.channel->DeregisterFrameCallback(&sink);
}
BENCHMARK(BM_ChannelFrameToRenderRotate90);

// The decoder's pictures as the coding module hands them to the channel.
class ToChannel : public DecodedImageCallback {
public:
    explicit ToChannel(ViEChannel* channel) : channel_(channel) {}
    int32_t Decoded(RawImage& image) override
    {
        // A null channel selects the baseline: the picture is touched and dropped, leaving the
        // decoder's own cost.
        if (channel_ == nullptr) {
            benchmark::DoNotOptimize(image.buffer[0]);
            return 0;
        }
        // The two swaps form a pair: this one lends the decoder's picture to frame_, and the one
        // after FrameToRender gives it back, so neither path needs a pixel copy here. The size and
        // time stamp are read from image after the swap, which relies on the swap leaving those
        // fields in place.
        frame_.SwapFrame(image);
        frame_.sourceWidth = frame_.width = image.width;
        frame_.sourceHeight = image.height;
        frame_.height = image.height;
        frame_.timeStamp = image.timeStamp;
        const int32_t result = channel_->FrameToRender(frame_);
        frame_.SwapFrame(image);
        return result;
    }

private:
    ViEChannel* channel_;
    VideoFrame frame_;
};

// A picture a round: the stream's 30 pictures over and over, its key
// picture restarting the decoder's references.
void DecodeStream(benchmark::State& state, ViEChannel* channel)
{
    // The stream is encoded before timing starts. In the loop n++ % 30 takes pictures 0 to 29 and
    // then 0 again; stopping anywhere else would break the chain of references.
    const auto stream = Openh264BenchStream(kWidth, kHeight, 30);
    VideoCodec settings = Openh264BenchSettings(kWidth, kHeight);
    OpenH264Decoder decoder;
    ToChannel callback(channel);
    decoder.InitDecode(&settings, 1);
    decoder.RegisterDecodeCompleteCallback(&callback);
    size_t n = 0;
    int64_t failed = 0;
    for (auto _ : state)
        failed += Openh264DecodePicture(decoder, stream[n++ % stream.size()]) < 0;
    decoder.Release();
    state.counters["failed"] = static_cast<double>(failed);
}

void BM_DecoderAlone(benchmark::State& state)
{
    DecodeStream(state, nullptr);
}
BENCHMARK(BM_DecoderAlone)->Unit(benchmark::kMillisecond);

void BM_ChannelDecodeAndRender(benchmark::State& state)
{
    ChannelSide side;
    NullSink sink;
    side.channel->EnableColorEnhancement(false);
    side.channel->RegisterFrameCallback(0, &sink);
    DecodeStream(state, side.channel.get());
    side.channel->DeregisterFrameCallback(&sink);
    // kAvgIterations divides by the number of iterations: 300 deliveries in 300 rounds give 1. A
    // lower value means some decodes brought no picture to the sink, and the time is then not
    // comparable with the decoder alone.
    state.counters["rendered"] = benchmark::Counter(static_cast<double>(sink.delivered),
                                                    benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChannelDecodeAndRender)->Unit(benchmark::kMillisecond);

void BM_RotateAlone(benchmark::State& state)
{
    VideoFrame frame;
    FillPicture(frame);
    // A quarter turn swaps the sides but keeps the pixel count, so the output needs exactly the
    // input's length.
    std::vector<uint8_t> out(frame.length);
    for (auto _ : state) {
        int w = 0, h = 0;
        Qx_ConvertToI420(kI420, frame.buffer, 0, 0, kWidth, kHeight, static_cast<int>(frame.length), kWidth, kHeight,
                         90, out.data(), w, h);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_RotateAlone);

} // namespace
