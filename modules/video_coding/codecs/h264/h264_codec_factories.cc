/*
 * Fills the H.264 and H.265 entries with lambdas that capture nothing, so no codec is created
 * until an entry is called. Entries already set in the table are replaced.
 */
#include "modules/video_coding/codecs/h264/h264_codec_factories.h"

#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "modules/video_coding/codecs/oxel/oxel_h264.h"
#include "modules/video_coding/codecs/openh264/openh264_encoder.h"
#include "modules/video_coding/codecs/svcwrapper/svc_encoder_wrapper.h"

namespace ruvedor {

void AddH264CodecFactories(VCMCodecFactories& table)
{
    table.openH264Encoder = []() -> VideoEncoder* { return new OpenH264Encoder(); };
    // The codec type is ignored: the same wrapper is created for each type.
    table.svcEncoder = [](VideoCodecType) -> VideoEncoder* { return new SvcEncoderWrapper(); };
    table.openH264Decoder = []() -> VideoDecoder* { return new OpenH264Decoder(); };
    // Any type other than H.265 gets the H.264 adapter, so callers must sort out other codecs
    // first.
    table.oxelEncoder = [](VideoCodecType type, const ZezCodecClass* cls) -> VideoEncoder* {
        return type == kVideoCodecH265 ? CreateOxelH265Encoder("H265.encoder", cls)
                                       : CreateOxelH264Encoder("H264.encoder", cls);
    };
    table.oxelDecoder = [](VideoCodecType type, const ZezCodecClass* cls) -> VideoDecoder* {
        return type == kVideoCodecH265 ? CreateOxelH265Decoder("H265.decoder", cls)
                                       : CreateOxelH264Decoder("H264.decoder", cls);
    };
}

} // namespace ruvedor
