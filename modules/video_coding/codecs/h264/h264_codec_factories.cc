#include "modules/video_coding/codecs/h264/h264_codec_factories.h"

#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "modules/video_coding/codecs/openh264/openh264_encoder.h"
#include "modules/video_coding/codecs/svcwrapper/svc_encoder_wrapper.h"

namespace ruvedor {

void AddH264CodecFactories(VCMCodecFactories& table)
{
    table.openH264Encoder = []() -> VideoEncoder* { return new OpenH264Encoder(); };
    table.svcEncoder = [](VideoCodecType) -> VideoEncoder* { return new SvcEncoderWrapper(); };
    table.openH264Decoder = []() -> VideoDecoder* { return new OpenH264Decoder(); };
}

} // namespace ruvedor
