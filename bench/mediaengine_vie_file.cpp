// The file recorder's fitting of a 720p picture (pad to 4:3, crop to 4:3,
// turn by 90 and pad) beside the libyuv calls that do the pixel work, made
// directly: the recorder's lock, black fill and checks should cost little
// (target: within 1.2x). And the file player's sound: 10 ms read by two
// voice channels against one (the second gets a copy of the first's block;
// target: within 1.1x). Compare with --benchmark_enable_random_interleaving
// and several repetitions (CPU time) on one core.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modules/utility/interface/file_recorder.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "video_engine/vie_file_player.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_input_manager.h"

namespace {

using ruvedor::FileRecorder;

constexpr int kW = 1280, kH = 720;

// Takes the fitted pictures and drops them.
class NullRecorder : public FileRecorder {
public:
    int32_t RegisterModuleFileCallback(ruvedor::FileCallback*) override { return 0; }
    ruvedor::FileFormats RecordingFileFormat() const override { return ruvedor::kFormatMp4; }
    int32_t StartRecordingAudioFile(const char*, const ruvedor::CodecInst&, uint32_t,
                                    ruvedor::ACMAMRPackingFormat) override
    {
        return -1;
    }
    int32_t StartRecordingAudioFile(ruvedor::OutStream&, const ruvedor::CodecInst&, uint32_t,
                                    ruvedor::ACMAMRPackingFormat) override
    {
        return -1;
    }
    int32_t StopRecording() override
    {
        recording_ = false;
        return 0;
    }
    bool IsRecording(const char* = nullptr) override { return recording_; }
    int32_t codec_info(ruvedor::CodecInst&) const override { return -1; }
    int32_t SetRecordPause(bool) override { return 0; }
    int32_t RecordAudioToFile(const ruvedor::AudioFrame&, const ruvedor::TickTime*, int, bool) override { return 0; }
    int32_t StartRecordingVideoFile(const char*, const ruvedor::CodecInst&, const ruvedor::VideoCodec&,
                                    ruvedor::ACMAMRPackingFormat, bool) override
    {
        recording_ = true;
        return 0;
    }
    int32_t RecordVideoToFile(const ruvedor::VideoFrame& f) override
    {
        benchmark::DoNotOptimize(f.buffer);
        return 0;
    }
    int32_t RegisterEffectFilter(ruvedor::ViEEffectFilter*) override { return 0; }
    const ruvedor::FileCallback* callback() const override { return nullptr; }

private:
    bool recording_ = false;
};

void Fill(ruvedor::VideoFrame& f)
{
    const int bytes = kW * kH * 3 / 2;
    f.VerifyAndAllocate(uint32_t(bytes));
    f.width = kW;
    f.height = kH;
    f.length = uint32_t(bytes);
    for (int i = 0; i < bytes; ++i)
        f.buffer[i] = uint8_t(i * 13 + (i >> 9));
}

// Argument: 0 pad, 1 crop, 2 turn by 90 and pad.
void BM_RecorderFitOurs(benchmark::State& state)
{
    const int mode = int(state.range(0));
    ruvedor::ViEFileRecorder recorder(1, [](uint32_t, ruvedor::FileFormats) { return new NullRecorder; });
    ruvedor::VideoCodec codec{};
    codec.width = 640;
    codec.height = 480;
    ruvedor::CodecInst audio{};
    recorder.StartRecording("bench.mp4", codec, ruvedor::NO_AUDIO, -1, audio, nullptr, ruvedor::kFormatMp4,
                            mode == 1 ? ruvedor::kFillCrop : ruvedor::kFillPad, nullptr);
    recorder.InformRotateAngle(mode == 2 ? 90 : 0, 0, false, 0);
    ruvedor::VideoFrame frame;
    Fill(frame);
    for (auto _ : state)
        recorder.RecordVideoFrame(frame, false);
}
BENCHMARK(BM_RecorderFitOurs)->Arg(0)->Arg(1)->Arg(2);

void BM_RecorderFitLibyuv(benchmark::State& state)
{
    const int mode = int(state.range(0));
    ruvedor::VideoFrame frame;
    Fill(frame);
    const uint8_t* y = frame.buffer;
    const uint8_t* u = y + kW * kH;
    const uint8_t* v = u + kW * kH / 4;
    // The recorder's output sizes for the three cases.
    const int ow = mode == 0 ? 1280 : mode == 1 ? 960 : 1712;
    const int oh = mode == 0 ? 960 : mode == 1 ? 720 : 1280;
    std::vector<uint8_t> out(size_t(ow) * oh * 3 / 2);
    uint8_t* oy = out.data();
    uint8_t* ou = oy + ow * oh;
    uint8_t* ov = ou + (ow / 2) * (oh / 2);
    for (auto _ : state) {
        std::memset(oy, 0, size_t(ow) * oh);
        std::memset(ou, 128, size_t(ow) * oh / 2);
        if (mode == 0) {
            const int top = (oh - kH) / 2;
            libyuv::I420Copy(y, kW, u, kW / 2, v, kW / 2, oy + top * ow, ow, ou + top / 2 * (ow / 2), ow / 2,
                             ov + top / 2 * (ow / 2), ow / 2, kW, kH);
        } else if (mode == 1) {
            const int left = (kW - ow) / 2;
            libyuv::I420Copy(y + left, kW, u + left / 2, kW / 2, v + left / 2, kW / 2, oy, ow, ou, ow / 2, ov, ow / 2,
                             ow, oh);
        } else {
            const int top = (oh - kW) / 2, left = (ow - kH) / 2;
            libyuv::I420Rotate(y, kW, u, kW / 2, v, kW / 2, oy + top * ow + left, ow,
                               ou + top / 2 * (ow / 2) + left / 2, ow / 2, ov + top / 2 * (ow / 2) + left / 2, ow / 2,
                               kW, kH, libyuv::kRotate90);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RecorderFitLibyuv)->Arg(0)->Arg(1)->Arg(2);

// Starts the player's decode thread (the sound decoder is set up with the
// first picture) and drops the pictures.
class NullFrames : public ruvedor::ViEFrameCallback {
public:
    int DeliverFrame(int, ruvedor::VideoFrame&, int, const uint32_t*) override { return 0; }
    void DelayChanged(int, int) override {}
    int GetPreferedFrameSettings(int&, int&, int&, float&) override { return -1; }
    void InformRotateAngle(int, int, int, bool, uint32_t) override {}
    void ProviderDestroyed(int) override {}
};

// A 240 s MP4 (16 kHz AAC beside small pictures) that ffmpeg makes once
// and the process removes at its end; empty when it cannot be made.
struct SoundFileOnce {
    std::string path = "/tmp/wexo_bench_vie_file_" + std::to_string(getpid()) + ".mp4";
    SoundFileOnce()
    {
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=15 -f lavfi -i "
                                 "sine=f=440:r=16000 -c:v libx264 -profile:v baseline -pix_fmt yuv420p "
                                 "-c:a aac -t 240 " + path;
        if (std::system(make.c_str()) != 0)
            path.clear();
    }
    ~SoundFileOnce()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
};

const std::string& SoundFile()
{
    static const SoundFileOnce file;
    return file.path;
}

// Argument: the number of voice channels reading each 10 ms (1 or 2). A
// fixed 50 s of sound per run, well inside the file.
void BM_FileSoundReaders(benchmark::State& state)
{
    const int readers = int(state.range(0));
    const std::string& path = SoundFile();
    if (path.empty()) {
        state.SkipWithError("ffmpeg failed");
        return;
    }
    ruvedor::VCMInstallCodecFactories();
    ruvedor::ViEInputManager manager(0);
    ruvedor::ViEFilePlayer* player = ruvedor::ViEFilePlayer::CreateViEFilePlayer(
        8193, 0, path.c_str(), false, false, ruvedor::kFormatMp4, manager, nullptr, false);
    if (player == nullptr) {
        state.SkipWithError("the player cannot open the file");
        return;
    }
    NullFrames frames;
    player->RegisterFrameCallback(1, &frames);
    int16_t first[160], second[160];
    // Silence, then nothing, while the sound decoder is set up: ready once
    // ten blocks in a row hold sound.
    int ready = 0;
    for (int i = 0; i < 100000 && ready < 10; ++i) {
        const bool sound = player->Read(first, 320) == 320 &&
                           std::any_of(first, first + 160, [](int16_t v) { return v != 0; });
        ready = sound ? ready + 1 : 0;
        if (!sound)
            usleep(100);
    }
    if (ready < 10)
        state.SkipWithError("no sound from the file");
    int64_t blocks = 0;
    for (auto _ : state) {
        blocks += player->Read(first, 320) == 320;
        if (readers == 2)
            benchmark::DoNotOptimize(player->Read(second, 320));
    }
    if (blocks != int64_t(state.iterations()))
        state.SkipWithError("the file's sound ran out");
    player->DeregisterFrameCallback(&frames);
    player->StopPlay();
    delete player;
}
BENCHMARK(BM_FileSoundReaders)->Arg(1)->Arg(2)->Iterations(5000);

} // namespace
