// Receive-to-render latency of a loss-free call: two engines joined by
// external transports (each packet handed to the other channel's entry on the
// sending thread), H.264 at 640 x 480, 15 pictures a second from an
// application-fed capture device for 8 s, the receiver rendering through an
// external renderer. Per picture: from the arrival of its last packet at the
// receiving channel to the renderer's delivery, on the monotonic clock; the
// median and the 90th percentile as counters. Its anchor, in the same run: an
// OpenH264 decode of one 640 x 480 picture of such a stream (the work no
// receiver can skip), so that runs on machines of changing speed compare as
// the ratio "latency_over_decode". Wall time (the latency waits on threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/openh264_stream.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/include/vie_render.h"

namespace {

using namespace ruvedor;

constexpr int kW = 640, kH = 480, kFps = 15, kSeconds = 8;

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hands each packet to the peer channel's entry at once; notes when the
// last packet of each picture (marker bit) went in.
class Wire : public Transport {
public:
    ViENetwork* peer = nullptr;
    int channel = -1;
    std::mutex m;
    std::map<uint32_t, double> lastPacketMs;   // RTP time stamp -> ms
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        const uint8_t* b = static_cast<const uint8_t*>(data);
        if (!peer || len < 12)
            return len;
        peer->ReceivedRTPPacket(channel, data, len);
        if (b[1] & 0x80) {
            const uint32_t ts = (uint32_t(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
            std::lock_guard<std::mutex> g(m);
            lastPacketMs.emplace(ts, NowMs());
        }
        return len;
    }
    int SendRTCPPacket(int, const void* data, int len) override
    {
        if (peer)
            peer->ReceivedRTCPPacket(channel, data, len);
        return len;
    }
};

class Renderer : public ExternalRenderer {
public:
    std::mutex m;
    std::map<uint32_t, double> renderedMs;
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    int DeliverRawFrame(unsigned char*, int, unsigned int ts, int64_t) override
    {
        const double now = NowMs();
        std::lock_guard<std::mutex> g(m);
        renderedMs.emplace(ts, now);
        return 0;
    }
};

struct Engine {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViECodec* codec = ViECodec::GetInterface(engine);
    ViENetwork* network = ViENetwork::GetInterface(engine);
    ViERender* render = ViERender::GetInterface(engine);
    int channel = -1;
    ~Engine()
    {
        if (channel >= 0)
            base->DeleteChannel(channel);
        render->Release();
        network->Release();
        codec->Release();
        capture->Release();
        base->Release();
        VideoEngine::Delete(engine);
    }
};

bool H264(ViECodec& codec, VideoCodec& out)
{
    for (int i = 0; i < codec.NumberOfCodecs(); ++i)
        if (codec.GetCodec(static_cast<unsigned char>(i), out) == 0 && out.codecType == kVideoCodecH264)
            return true;
    return false;
}

// One call; the latencies of the pictures rendered, in ms.
std::vector<double> Call(benchmark::State& state)
{
    Engine tx, rx;
    Wire toRx, toTx;
    Renderer renderer;
    VideoCodec codec{};
    int device = -1;
    ViEExternalCapture* input = nullptr;
    std::vector<double> latencies;
    if (tx.base->Init() != 0 || rx.base->Init() != 0 || !H264(*tx.codec, codec)) {
        state.SkipWithError("engine set-up");
        return latencies;
    }
    codec.width = kW;
    codec.height = kH;
    codec.maxFramerate = kFps;
    codec.startBitrateKbps = codec.maxBitrateKbps = 800;
    codec.minBitrateKbps = 30;
    if (rx.base->CreateChannel(rx.channel) != 0 || rx.codec->SetReceiveCodec(rx.channel, codec) != 0 ||
        tx.base->CreateChannel(tx.channel) != 0) {
        state.SkipWithError("channels");
        return latencies;
    }
    toRx.peer = rx.network;
    toRx.channel = rx.channel;
    toTx.peer = tx.network;
    toTx.channel = tx.channel;
    if (rx.network->RegisterSendTransport(rx.channel, toTx) != 0 ||
        tx.network->RegisterSendTransport(tx.channel, toRx) != 0 ||
        rx.render->AddRenderer(rx.channel, kVideoI420, &renderer) != 0 || rx.render->StartRender(rx.channel) != 0 ||
        tx.capture->AllocateExternalCaptureDevice(device, input) != 0 ||
        tx.capture->ConnectCaptureDevice(device, tx.channel) != 0 ||
        tx.codec->SetSendCodec(tx.channel, codec) != 0 || rx.base->StartReceive(rx.channel) != 0 ||
        tx.base->StartSend(tx.channel) != 0 || tx.base->StartReceive(tx.channel) != 0) {
        state.SkipWithError("call set-up");
        return latencies;
    }
    const auto pictures = MovingBlockPictures(kW, kH, kFps);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSeconds * kFps; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / kFps));
        const auto& p = pictures[size_t(i) % pictures.size()];
        input->IncomingFrame(const_cast<unsigned char*>(p.data()), static_cast<unsigned>(p.size()), kW, kH,
                             kVideoI420, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rx.base->StopReceive(rx.channel, false);
    tx.base->StopSend(tx.channel);
    tx.base->StopReceive(tx.channel, false);
    rx.render->StopRender(rx.channel);
    rx.render->RemoveRenderer(rx.channel);
    tx.capture->DisconnectCaptureDevice(tx.channel);
    tx.capture->ReleaseCaptureDevice(device);
    tx.network->DeregisterSendTransport(tx.channel);
    rx.network->DeregisterSendTransport(rx.channel);
    std::lock_guard<std::mutex> a(toRx.m), b(renderer.m);
    for (const auto& [ts, ms] : renderer.renderedMs)
        if (auto it = toRx.lastPacketMs.find(ts); it != toRx.lastPacketMs.end())
            latencies.push_back(ms - it->second);
    return latencies;
}

// The anchor: one picture's decode, ms (the stream's pictures in turn).
double DecodeMs()
{
    const auto stream = Openh264BenchStream(kW, kH, 30);
    VideoCodec settings = Openh264BenchSettings(kW, kH);
    OpenH264Decoder decoder;
    struct Sink : DecodedImageCallback {
        int32_t Decoded(RawImage& image) override
        {
            benchmark::DoNotOptimize(image.buffer[0]);
            return 0;
        }
    } sink;
    decoder.InitDecode(&settings, 1);
    decoder.RegisterDecodeCompleteCallback(&sink);
    std::vector<double> times;
    for (int round = 0; round < 4; ++round)
        for (const auto& picture : stream) {
            const double t0 = NowMs();
            Openh264DecodePicture(decoder, picture);
            times.push_back(NowMs() - t0);
        }
    decoder.Release();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_ReceiveToRender(benchmark::State& state)
{
    std::vector<double> all;
    double decode = 0;
    for (auto _ : state) {
        decode = DecodeMs();
        const auto one = Call(state);
        all.insert(all.end(), one.begin(), one.end());
    }
    if (all.empty()) {
        state.SkipWithError("nothing rendered");
        return;
    }
    const double median = Percentile(all, 0.5);
    state.counters["latency_ms"] = median;
    state.counters["latency_p90_ms"] = Percentile(all, 0.9);
    state.counters["decode_ms"] = decode;
    state.counters["latency_over_decode"] = decode > 0 ? median / decode : 0;
    state.counters["pictures"] = static_cast<double>(all.size());
}
BENCHMARK(BM_ReceiveToRender)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
