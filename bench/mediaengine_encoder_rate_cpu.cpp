// CPU time of the encoders at their asked rate (300, 800, 2500 kbit/s), as
// they are set up now against as they were set up before their rates were
// mended, one second of pictures a block, side by side on one CPU:
// - OpenH264 at 640x360 (1280x720 for 2500 kbit/s) with the codec database's QP ceiling of 51 against
//   the old ceiling of 36;
// - H.263 at CIF through the AVideo_ layer (its peaks held to a one-second
//   buffer) against libavcodec's H.263 opened as the layer opened it before
//   (the rate alone, the codec's loose default tolerance).
// "ratio" is now over before.
#include "bench/openh264_stream.h"
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <vector>

#include "modules/video_coding/codecs/m4vh263/main/source/avideo.h"

using namespace ruvedor;

namespace {

constexpr int kFps = 30, kRounds = 31;

// A detailed texture panning two pixels a picture, with a moving square: a
// stream that needs the asked rates (plain blocks code in a fraction of them).
std::vector<std::vector<uint8_t>> Pictures(int w, int h, int count)
{
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> p(size_t(w) * h * 3 / 2, 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned u = unsigned(x + 2 * n), v = unsigned(y + n);
                unsigned t = (u * 2654435761u) ^ (v * 40503u);
                t ^= t >> 13;
                uint8_t luma = uint8_t(((u ^ v) & 32 ? 160 : 60) + (t & 63));
                if (x >= (n * 4) % w && x < (n * 4) % w + 64 && y >= h / 3 && y < h / 3 + 64)
                    luma = 235;
                p[size_t(y) * w + x] = luma;
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                p[size_t(w) * h + size_t(y) * (w / 2) + x] = uint8_t(96 + ((x + n) & 63));
                p[size_t(w) * h * 5 / 4 + size_t(y) * (w / 2) + x] = uint8_t(160 - ((y + n) & 63));
            }
        out.push_back(std::move(p));
    }
    return out;
}

class Count : public EncodedImageCallback {
public:
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override
    {
        bytes += image.length;
        return 0;
    }
    int64_t bytes = 0;
};

struct H264Leg {
    OpenH264Encoder encoder;
    Count count;
    uint32_t n = 0;
    bool ok = false;
    H264Leg(int w, int h, int kbps, int qpMax)
    {
        VideoCodec s = Openh264BenchSettings(w, h);
        s.startBitrateKbps = s.maxBitrateKbps = static_cast<uint32_t>(kbps);
        s.qpMax = static_cast<uint8_t>(qpMax);
        s.qpMin = 20;   // the codec database's floor
        ok = encoder.InitEncode(&s, 1, 1200) == 0 && encoder.RegisterEncodeCompleteCallback(&count) == 0;
    }
    bool Second(std::vector<std::vector<uint8_t>>& pictures, int w, int h)
    {
        for (int i = 0; i < kFps; ++i, ++n) {
            std::vector<uint8_t>& p = pictures[n % pictures.size()];
            RawImage r;
            r.width = static_cast<uint32_t>(w);
            r.height = static_cast<uint32_t>(h);
            r.buffer = p.data();
            r.length = r.size = static_cast<uint32_t>(p.size());
            r.timeStamp = 3000 * n;
            if (encoder.Encode(r, nullptr, nullptr) < 0)
                return false;
        }
        return true;
    }
};

void OpenH264AtRate(benchmark::State& state)
{
    // Each rate at the picture size a rate ladder gives it.
    const int kbps = static_cast<int>(state.range(0)), w = kbps > 1000 ? 1280 : 640, h = kbps > 1000 ? 720 : 360;
    auto pictures = Pictures(w, h, kFps * 2);
    H264Leg now(w, h, kbps, 51), before(w, h, kbps, 36);
    if (!now.ok || !before.ok) {
        state.SkipWithError("encoder set-up failed");
        return;
    }
    wexo::bench::PinnedToOneCpu pin;
    wexo::bench::runPairedLegs(
        state, 2, kRounds, wexo::bench::processCpuSeconds, [&] { return now.Second(pictures, w, h); },
        [&] { return before.Second(pictures, w, h); }, "encode failed", "now_ms_per_picture",
        "before_ms_per_picture", 1000.0 / kFps);
    const double seconds = double(now.n) / kFps;
    state.counters["now_kbps"] = double(now.count.bytes) * 8 / 1000 / seconds;
    state.counters["before_kbps"] = double(before.count.bytes) * 8 / 1000 / seconds;
}
BENCHMARK(OpenH264AtRate)->Arg(300)->Arg(800)->Arg(2500)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int kCifW = 352, kCifH = 288;

struct H263Now {
    void* handle = nullptr;
    std::vector<uint8_t> out = std::vector<uint8_t>(kCifW * kCifH * 2);
    int64_t bytes = 0;
    uint32_t n = 0;
    explicit H263Now(int kbps)
    {
        AVideoEncParam p{kCifW, kCifH, kFps, kbps * 1000, kFps * 10, 0, 0};
        handle = AVideo_H263Encoder_Init(&p);
    }
    ~H263Now() { AVideo_MPEG4Encoder_Deinit(handle); }
    bool Second(std::vector<std::vector<uint8_t>>& pictures)
    {
        for (int i = 0; i < kFps; ++i, ++n) {
            std::vector<uint8_t>& p = pictures[n % pictures.size()];
            AVideoEncInput in{p.data(), static_cast<uint32_t>(p.size()), kCifW, kCifH, kCifW, kCifH, 0};
            AVideoEncOutput o{out.data(), static_cast<uint32_t>(out.size()), 0, 0};
            if (AVideo_H263Encoder_Encode(handle, &in, &o) != 0)
                return false;
            bytes += o.length;
        }
        return true;
    }
};

// libavcodec's H.263 as the layer opened it before: the rate alone.
struct H263Before {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t bytes = 0;
    uint32_t n = 0;
    explicit H263Before(int kbps)
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
        ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!ctx || !frame || !packet)
            return;
        ctx->width = kCifW;
        ctx->height = kCifH;
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->time_base = AVRational{1, kFps};
        ctx->framerate = AVRational{kFps, 1};
        ctx->bit_rate = kbps * 1000;
        ctx->gop_size = kFps * 10;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        ctx->qmin = 2;
        ctx->qmax = 31;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
            avcodec_free_context(&ctx);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kCifW;
        frame->height = kCifH;
    }
    ~H263Before()
    {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    bool Second(std::vector<std::vector<uint8_t>>& pictures)
    {
        for (int i = 0; i < kFps; ++i, ++n) {
            // The layer's copy of the caller's picture into the codec's frame.
            if (av_frame_get_buffer(frame, 32) < 0)
                return false;
            const uint8_t* p = pictures[n % pictures.size()].data();
            const int cw = kCifW / 2, ch = kCifH / 2;
            for (int y = 0; y < kCifH; ++y)
                std::memcpy(frame->data[0] + y * frame->linesize[0], p + y * kCifW, kCifW);
            for (int y = 0; y < ch; ++y) {
                std::memcpy(frame->data[1] + y * frame->linesize[1], p + kCifW * kCifH + y * cw, size_t(cw));
                std::memcpy(frame->data[2] + y * frame->linesize[2], p + kCifW * kCifH + cw * ch + y * cw, size_t(cw));
            }
            frame->pts = n;
            const bool sent = avcodec_send_frame(ctx, frame) == 0;
            av_frame_unref(frame);
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = kCifW;
            frame->height = kCifH;
            if (!sent || avcodec_receive_packet(ctx, packet) != 0)
                return false;
            bytes += packet->size;
            av_packet_unref(packet);
        }
        return true;
    }
};

void H263AtRate(benchmark::State& state)
{
    const int kbps = static_cast<int>(state.range(0));
    av_log_set_level(AV_LOG_QUIET);
    auto pictures = Pictures(kCifW, kCifH, kFps * 2);
    H263Now now(kbps);
    H263Before before(kbps);
    if (!now.handle || !before.ctx) {
        state.SkipWithError("encoder set-up failed");
        return;
    }
    wexo::bench::PinnedToOneCpu pin;
    wexo::bench::runPairedLegs(
        state, 2, kRounds, wexo::bench::processCpuSeconds, [&] { return now.Second(pictures); },
        [&] { return before.Second(pictures); }, "encode failed", "now_ms_per_picture", "before_ms_per_picture",
        1000.0 / kFps);
    const double seconds = double(now.n) / kFps;
    state.counters["now_kbps"] = double(now.bytes) * 8 / 1000 / seconds;
    state.counters["before_kbps"] = double(before.bytes) * 8 / 1000 / seconds;
}
BENCHMARK(H263AtRate)->Arg(300)->Arg(800)->Arg(2500)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
