// The file recorder's fitting of a 720p picture (pad to 4:3, crop to 4:3,
// turn by 90 and pad) beside the libyuv calls that do the pixel work, made
// directly: the recorder's lock, black fill and checks should cost little
// (target: within 1.2x). Compare with --benchmark_enable_random_interleaving
// and several repetitions (CPU time) on one core.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "modules/utility/interface/file_recorder.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "video_engine/vie_file_recorder.h"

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

} // namespace
