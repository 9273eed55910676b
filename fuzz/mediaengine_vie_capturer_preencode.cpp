// The capturer's assembly of a camera's encoded pieces: any sequence of
// pieces (size, flags, codec name and bytes from the input) into a capturer
// that serves a channel encoder; every image handed over is read through its
// fragments, so a fragment outside the image or the buffer is caught.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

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

class ReadImage : public EncodedImageCallback {
public:
    int32_t Encoded(EncodedImage &image, const CodecSpecificInfo *, const RTPFragmentationHeader *frag) override
    {
        if (image.length > image.size)
            __builtin_trap();
        volatile unsigned sum = 0;
        for (uint16_t f = 0; f < frag->fragmentationVectorSize; ++f) {
            if (uint64_t{frag->fragmentationOffset[f]} + frag->fragmentationLength[f] > image.length)
                __builtin_trap();
            for (uint32_t i = 0; i < frag->fragmentationLength[f]; ++i)
                sum = sum + image.buffer[frag->fragmentationOffset[f] + i];
        }
        return 0;
    }
};

struct Setup {
    Setup()
    {
        Trace::SetLevelFilter(kTraceNone);
        VCMInstallCodecFactories();
        const char *id = "qx_H264_0";
        capturer.reset(ViECapturer::CreateViECapture(4097, 1, id, static_cast<uint32_t>(strlen(id)), *thread));
        ViEEncoder::Parts parts;
        auto* rtp = new ModuleRtpRtcpImpl(5, 0, false, ModuleRTPUtility::GetSystemClock("/fuzz/rtp"));
        rtp->SetOwnsClock();
        parts.rtp_rtcp = rtp;
        encoder = std::make_unique<ViEEncoder>(1, 5, 1, *thread, std::move(parts));
        VideoCodec codec{};
        VideoCodingModule::Codec(kVideoCodecH264, &codec);
        codec.width = 64;
        codec.height = 64;
        encoder->SetEncoder(codec);
        capturer->Start();
        capturer->PreEncodeToViEEncoder(codec, *encoder, 5);
        capturer->RegisterEncodeCompleteCallback(&sink);
    }
    ProcessThread *thread = ProcessThread::CreateProcessThread();
    std::unique_ptr<ViECapturer> capturer;
    std::unique_ptr<ViEEncoder> encoder;
    ReadImage sink;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup *setup = new Setup;   // lives for the whole run
    static const char *const kNames[] = {"H264", "H264-SVC", "AV1", "VP8"};
    // Each piece: width, height, name, three flag bytes (bits 0-7, 16-23, 24-31), length, bytes.
    size_t at = 0;
    while (size - at >= 7) {
        const uint8_t *h = data + at;
        at += 7;
        const size_t length = std::min<size_t>(h[6], size - at);
        VideoFrame frame;
        frame.VerifyAndAllocate(static_cast<uint32_t>(length));
        if (length)
            memcpy(frame.buffer, data + at, length);
        at += length;
        frame.length = static_cast<uint32_t>(length);
        frame.width = h[0] % 24;
        frame.height = h[1] % 24;
        frame.rotation = 90;
        ZezCaptureEncoder enc{kNames[h[2] % 4], 0, frame.length,
                              uint64_t{h[3]} | uint64_t{h[4]} << 16 | uint64_t{h[5]} << 24, 0};
        setup->capturer->OnIncomingCapturedFrame(0, frame, &enc);
    }
    return 0;
}
