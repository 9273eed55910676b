// AVI recording per frame: the engine's writer (each chunk and its side-file
// index entry written and flushed at once, the headers brought up to date once
// per flush interval, the index appended at close) against libavformat's AVI
// muxer writing the same packets, which is what `ffmpeg -c copy` runs.
// 300 frames of H.264-sized data: a 30000-byte key frame every 30, 3000-byte
// frames between.
#include "modules/media_file/source/avi_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef WEXO_BENCH_LIBAVFORMAT
extern "C" {
#include <libavformat/avformat.h>
}
#endif

using namespace ruvedor;

namespace {

constexpr int kFrames = 300;

struct Packets {
    std::vector<std::vector<uint8_t>> frames;
    size_t bytes = 0;
};

// Built on the first call and then shared, so both writers get identical input. Ten key frames and
// 290 others make 300,000 + 870,000 = 1,170,000 bytes.
const Packets& packets()
{
    static const Packets p = [] {
        Packets p;
        // The fixed seed gives the same payload on every run.
        std::mt19937 random(7);
        for (int i = 0; i < kFrames; ++i) {
            std::vector<uint8_t> f(i % 30 == 0 ? 30000 : 3000);
            for (uint8_t& b : f)
                b = static_cast<uint8_t>(random());
            // An Annex B access unit: a start code and an IDR or a non-IDR slice.
            f[0] = f[1] = f[2] = 0;
            f[3] = 1;
            // The low five bits hold the NAL unit type: 0x65 gives 5, an IDR slice, and 0x41 gives
            // 1, a non-IDR slice.
            f[4] = i % 30 == 0 ? 0x65 : 0x41;
            p.bytes += f.size();
            p.frames.push_back(std::move(f));
        }
        return p;
    }();
    return p;
}

// The process id keeps simultaneous runs apart. Both benchmarks use this same path, one after the
// other.
std::string tempPath()
{
    return "/tmp/wexo_bench_avi_" + std::to_string(getpid()) + ".avi";
}

// A clock that stands still until the write loop sets ms, so the writer is given recording time
// and not the time the benchmark takes.
class FrameClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t ms = 1;
};

void BM_AviWrite_Ours(benchmark::State& state)
{
    const Packets& p = packets();
    const std::string path = tempPath();
    for (auto _ : state) {
        FrameClock clock;
        AviFile avi(&clock);
        VideoCodec codec{};
        snprintf(codec.payloadName, sizeof codec.payloadName, "H264");
        codec.width = 640;
        codec.height = 480;
        codec.maxFramerate = 30;
        // The stream is described before the file is created, and a failure in the first call
        // skips the second.
        if (avi.CreateVideoStream(codec) != 0 || avi.Create(path.c_str(), 10) != 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        for (int i = 0; i < kFrames; ++i) {
            // Integer division spaces the frames 33 or 34 ms apart: frames 0, 1, 2 and 3 fall at
            // 1, 34, 67 and 101, and frame 299 at 9967.
            clock.ms = 1 + i * 1000 / 30;
            avi.WriteVideo(p.frames[i].data(), static_cast<int32_t>(p.frames[i].size()),
                           i % 30 == 0, clock.ms);
        }
        avi.Close();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_AviWrite_Ours)->Unit(benchmark::kMillisecond);

#ifdef WEXO_BENCH_LIBAVFORMAT
void BM_AviWrite_Libavformat(benchmark::State& state)
{
    const Packets& p = packets();
    const std::string path = tempPath();
    for (auto _ : state) {
        AVFormatContext* ctx = nullptr;
        if (avformat_alloc_output_context2(&ctx, nullptr, "avi", path.c_str()) < 0) {
            state.SkipWithError("no AVI muxer");
            break;
        }
        AVStream* stream = avformat_new_stream(ctx, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = 640;
        stream->codecpar->height = 480;
        stream->time_base = AVRational{1, 30};
        if (avio_open(&ctx->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
            avformat_write_header(ctx, nullptr) < 0) {
            state.SkipWithError("cannot create the file");
            avformat_free_context(ctx);
            break;
        }
        AVPacket* pkt = av_packet_alloc();
        for (int i = 0; i < kFrames; ++i) {
            // AVPacket takes a non-const pointer. No reference-counted buffer is attached, so the
            // bytes still belong to p and freeing the packet leaves them alone.
            pkt->data = const_cast<uint8_t*>(p.frames[i].data());
            pkt->size = static_cast<int>(p.frames[i].size());
            pkt->stream_index = 0;
            // avformat_write_header may replace the requested time base, so the frame number is
            // converted to whatever the stream uses now.
            pkt->pts = pkt->dts = av_rescale_q(i, AVRational{1, 30}, stream->time_base);
            pkt->flags = i % 30 == 0 ? AV_PKT_FLAG_KEY : 0;
            av_write_frame(ctx, pkt);
        }
        av_packet_free(&pkt);
        // The trailer is written through ctx->pb, so it must precede the close; the context is
        // freed last because it holds both the stream and pb.
        av_write_trailer(ctx);
        avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_AviWrite_Libavformat)->Unit(benchmark::kMillisecond);
#endif

} // namespace
