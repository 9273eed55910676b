/*
 * Supplies creator functions for the codec adapters built over outside libraries and enters them
 * in the factory table. Filling the table creates no codec: a creator runs later, and those that
 * depend on library support ask for it on each call. The caller owns the object it gets.
 */
#include "modules/video_coding/codecs/library_codecs.h"

#include "modules/video_coding/codecs/av1/dav1d_decoder.h"
#include "modules/video_coding/codecs/av1/libaom_av1_encoder.h"
#include "modules/video_coding/codecs/m4vh263/main/source/m4vh263.h"
#include "modules/video_coding/codecs/mjpeg/mjpeg.h"
#include "modules/video_coding/codecs/x264/main/source/x264_encoder.h"

namespace ruvedor {

namespace {

VideoEncoder* MakeLibaomEncoder()
{
    // Null means the library cannot serve this request, so the result has to be checked before
    // use; the dav1d and x264 creators answer likewise.
    return LibaomAv1Encoder::IsSupported(false) ? new LibaomAv1Encoder() : nullptr;
}

VideoDecoder* MakeDav1dDecoder()
{
    return LibDav1Decoder::IsSupported() ? new LibDav1Decoder() : nullptr;
}

VideoEncoder* MakeMjpgEncoder()
{
    return new MjpgEncoder();
}

VideoDecoder* MakeMjpgDecoder()
{
    return new MjpgDecoder();
}

VideoEncoder* MakeX264Encoder()
{
    return X264Encoder::IsSupported(false) ? new X264Encoder() : nullptr;
}

VideoEncoder* MakeM4vEncoder()
{
    return new m4vH263Encoder();
}

VideoDecoder* MakeM4vDecoder()
{
    return new m4vH263Decoder();
}

} // namespace

void AddLibraryCodecFactories(VCMCodecFactories& table)
{
    table.libaomEncoder = MakeLibaomEncoder;
    table.dav1dDecoder = MakeDav1dDecoder;
    table.mjpegEncoder = MakeMjpgEncoder;
    table.mjpegDecoder = MakeMjpgDecoder;
    table.x264Encoder = MakeX264Encoder;
    table.mpeg4Encoder = MakeM4vEncoder;
    table.mpeg4Decoder = MakeM4vDecoder;
}

} // namespace ruvedor
