// Assembly of a camera's pre-encoded 720p frame by the capturer (each piece
// checked, its fragment entry written and its bytes appended, the image handed
// to the encode-complete callback) beside plain memcpy of the same pieces into
// one buffer. The ratio of the two is the assembly's overhead per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "modules/interface/zez_video_api.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_encoder.h"

namespace {

using namespace ruvedor;

// Builds a small synthetic key frame as separate pieces, then times two ways of gathering it:
// through a ViECapturer in pre-encode mode, and through memcpy into one flat buffer. Pieces()
// feeds both benchmarks, so they move the same 49168 bytes per iteration (12 + 4 + 4 * 12288) and
// their bytes-per-second figures compare directly. Capturer, encoder and RTP module are set up
// before the timed loop, and so are the frames, which are reused from one iteration to the next.
constexpr int kW = 1280, kH = 720;

class Sink : public EncodedImageCallback {
public:
    // Touches just the image pointer and the entry count, so the consumer adds next to nothing to
    // the measured time.
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader* frag) override
    {
        benchmark::DoNotOptimize(image.buffer);
        benchmark::DoNotOptimize(frag->fragmentationVectorSize);
        return 0;
    }
};

// A key frame's pieces as a camera hands them over: parameter sets and four
// slices of 12 KB.
std::vector<std::vector<uint8_t>> Pieces()
{
    std::vector<std::vector<uint8_t>> p = {std::vector<uint8_t>(12, 0x67), std::vector<uint8_t>(4, 0x68)};
    // Neighbouring bytes differ by 31 modulo 256, so two zero bytes never meet and no H.264 start
    // code turns up inside a slice. The added s makes the slices differ: they begin with 0, 1, 2
    // and 3.
    for (int s = 0; s < 4; ++s) {
        std::vector<uint8_t> slice(12 * 1024);
        for (size_t i = 0; i < slice.size(); ++i)
            slice[i] = static_cast<uint8_t>(i * 31 + s);
        p.push_back(std::move(slice));
    }
    return p;
}

struct ProcessThreadDeleter {
    void operator()(ProcessThread* t) const { ProcessThread::DestroyProcessThread(t); }
};

void BM_CapturerAssembly(benchmark::State& state)
{
    Trace::SetLevelFilter(kTraceNone);
    VCMInstallCodecFactories();
    std::unique_ptr<ProcessThread, ProcessThreadDeleter> thread(ProcessThread::CreateProcessThread());
    const char* id = "qx_H264_0";
    std::unique_ptr<ViECapturer> capturer(
        ViECapturer::CreateViECapture(4097, 1, id, static_cast<uint32_t>(strlen(id)), *thread));
    ViEEncoder::Parts parts;
    // The same 5 goes to this module, to the encoder and to PreEncodeToViEEncoder below. The
    // module enters the encoder through parts, which is moved from and must not be used after
    // that.
    auto* rtp = new ModuleRtpRtcpImpl(5, 0, false, ModuleRTPUtility::GetSystemClock("/bench/rtp"));
    rtp->SetOwnsClock();
    parts.rtp_rtcp = rtp;
    auto encoder = std::make_unique<ViEEncoder>(1, 5, 1, *thread, std::move(parts));
    VideoCodec codec{};
    // Fills in the H.264 defaults first; the size is set afterwards so that it is not overwritten.
    // The finished settings then go to both the encoder and the capturer.
    VideoCodingModule::Codec(kVideoCodecH264, &codec);
    codec.width = kW;
    codec.height = kH;
    encoder->SetEncoder(codec);
    Sink sink;
    // The order of the tests is the order of set-up: the null check guards the calls, and a
    // failing step stops the later ones. Returning before the timed loop is allowed once
    // SkipWithError has been called.
    if (!capturer || capturer->Start() != 0 || capturer->PreEncodeToViEEncoder(codec, *encoder, 5) != 0 ||
        capturer->RegisterEncodeCompleteCallback(&sink) != 0) {
        state.SkipWithError("pre-encoding did not start");
        return;
    }
    const auto pieces = Pieces();
    std::vector<std::unique_ptr<VideoFrame>> frames;
    size_t bytes = 0;
    for (const auto& p : pieces) {
        auto f = std::make_unique<VideoFrame>();
        f->VerifyAndAllocate(static_cast<uint32_t>(p.size()));
        std::memcpy(f->buffer, p.data(), p.size());
        f->length = static_cast<uint32_t>(p.size());
        f->width = kW;
        f->height = kH;
        frames.push_back(std::move(f));
        bytes += p.size();
    }
    for (auto _ : state) {
        for (size_t i = 0; i < frames.size(); ++i) {
            ZezCaptureEncoder enc{"H264", 0, frames[i]->length,
                                  (1ull << 24) | (i + 1 == frames.size() ? 3ull << 16 : 0), 0};
            capturer->OnIncomingCapturedFrame(0, *frames[i], &enc);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // Locals are destroyed in reverse order, which would end the sink and encoder before the
    // capturer that was given them. Resetting here ends the capturer first.
    capturer.reset();
}
BENCHMARK(BM_CapturerAssembly);

void BM_Memcpy(benchmark::State& state)
{
    const auto pieces = Pieces();
    std::vector<uint8_t> out(size_t{kW} * kH * 3);
    size_t bytes = 0;
    for (const auto& p : pieces)
        bytes += p.size();
    for (auto _ : state) {
        // The offset starts again at 0 in each iteration and runs through 0, 12, 16, 12304, 24592
        // and 36880, ending at 49168, far below the 2764800 bytes allocated.
        size_t at = 0;
        for (const auto& p : pieces) {
            std::memcpy(out.data() + at, p.data(), p.size());
            at += p.size();
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the buffer as read, so the copies cannot be dropped as dead
        // stores.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy);

} // namespace
