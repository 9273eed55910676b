// The H.264 codec the file tests record with (320x240 at 15 fps) and the
// clock a test steps for the media-file layer's recorder.
#pragma once

#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/tick_util.h"

namespace wexo::test::vie {

inline ruvedor::VideoCodec RecordingCodec()
{
    ruvedor::VCMInstallCodecFactories();
    ruvedor::VideoCodec codec{};
    ruvedor::VideoCodingModule::Codec(ruvedor::kVideoCodecH264, &codec);
    codec.width = 320;
    codec.height = 240;
    codec.maxFramerate = 15;
    codec.startBitrateKbps = codec.maxBitrateKbps = 300;
    return codec;
}

struct SteppedClock : ruvedor::TickTimeBase {
    int64_t ms = 100000;
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
};

} // namespace wexo::test::vie
