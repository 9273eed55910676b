// The audio-and-video recorder per camera frame: wexo-record's synthetic call
// (two 16 kHz tones, a 10 fps 320x240 camera) into a 25 fps MP4 with H.264 at
// 500 kbit/s and 32 kHz AAC, on the recorder's own clock as fast as it goes;
// beside it ffmpeg encoding and muxing the same raw input (the 25 fps
// pictures the recorder writes and the mixed 16 kHz sound) with libx264 set
// for real time and its AAC encoder, in a process per run. Both report the
// time per recorded picture (counter "per_frame_us").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "modules/utility/source/file_media/gvf_recorder.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "tools/synthetic_call.h"

using namespace ruvedor;

namespace {

constexpr int kSeconds = 4;
constexpr int kPictures = kSeconds * 25;

struct BenchClock : TickTimeBase {
    int64_t ms = 1000;
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
};

std::string TempPath(const char* name)
{
    return "/tmp/wexo_bench_rec_" + std::to_string(getpid()) + "_" + name;
}

// Microseconds per recorded picture (the real time of the runs, inverted rate).
void PerFrame(benchmark::State& state)
{
    state.counters["per_frame_us"] = benchmark::Counter(double(state.iterations()) * kPictures / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RecorderMp4(benchmark::State& state)
{
    VCMInstallCodecFactories();
    CodecInst aac{};
    std::snprintf(aac.plname, sizeof aac.plname, "AAC");
    aac.plfreq = 32000;
    aac.pacsize = 1024;
    aac.pltype = 111;
    aac.rate = 32000;
    aac.channels = 1;
    const VideoCodec vc = wexo::tools::SyntheticCallVideoCodec();
    const std::string out = TempPath("call.mp4");
    AudioFrame a, b;
    VideoFrame picture;
    for (auto _ : state) {
        BenchClock clock;
        GvfRecorder recorder(1, kFormatMp4, true, &clock);
        if (recorder.StartRecordingVideoFile(out.c_str(), aac, vc, AMRFileStorage, false) != 0) {
            state.SkipWithError("cannot record");
            break;
        }
        for (int64_t t = 0; t < kSeconds * 100; ++t, clock.ms += 10) {
            wexo::tools::SyntheticTone(a, 440, t * 160);
            wexo::tools::SyntheticTone(b, 660, t * 160);
            recorder.RecordAudioToFile(a, nullptr, 0, false);
            recorder.RecordAudioToFile(b, nullptr, 1, false);
            if (t % 10 == 0) {
                wexo::tools::SyntheticPicture(picture, int(t / 10), clock.ms);
                recorder.RecordVideoToFile(picture);
            }
            if (t % 4 == 0)
                recorder.ProcessTick();
        }
        recorder.StopRecording();
    }
    std::remove(out.c_str());
    PerFrame(state);
}
BENCHMARK(BM_RecorderMp4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegSameInput(benchmark::State& state)
{
    // The recorder's input, raw: each camera picture 2.5 times (25 fps) and the mix.
    const std::string yuv = TempPath("in.yuv"), pcm = TempPath("in.pcm"), out = TempPath("ff.mp4");
    {
        FILE* v = std::fopen(yuv.c_str(), "wb");
        FILE* s = std::fopen(pcm.c_str(), "wb");
        VideoFrame picture;
        AudioFrame a, b;
        for (int i = 0; i < kPictures; ++i) {
            wexo::tools::SyntheticPicture(picture, i * 10 / 25, i * 40);
            std::fwrite(picture.buffer, 1, picture.length, v);
        }
        for (int64_t t = 0; t < kSeconds * 100; ++t) {
            wexo::tools::SyntheticTone(a, 440, t * 160);
            wexo::tools::SyntheticTone(b, 660, t * 160);
            int16_t mix[160];
            for (int i = 0; i < 160; ++i)
                mix[i] = int16_t((a.data_[i] + b.data_[i]) / 2);
            std::fwrite(mix, 2, 160, s);
        }
        std::fclose(v);
        std::fclose(s);
    }
    const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 320x240 -r 25 -i " + yuv +
                                " -f s16le -ar 16000 -ac 1 -i " + pcm +
                                " -c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -b:v 500k"
                                " -c:a aac -ar 32000 -b:a 32k -f mp4 " + out;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    std::remove(yuv.c_str());
    std::remove(pcm.c_str());
    std::remove(out.c_str());
    PerFrame(state);
}
BENCHMARK(BM_FfmpegSameInput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
