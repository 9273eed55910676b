// The H.264 codec the file tests record with: 320x240 at 15 fps.
#pragma once

#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/interface/video_coding.h"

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

} // namespace wexo::test::vie
