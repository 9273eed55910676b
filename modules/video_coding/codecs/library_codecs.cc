#include "modules/video_coding/codecs/library_codecs.h"

#include "modules/video_coding/codecs/av1/dav1d_decoder.h"
#include "modules/video_coding/codecs/av1/libaom_av1_encoder.h"

namespace ruvedor {

namespace {

VideoEncoder* MakeLibaomEncoder()
{
    return LibaomAv1Encoder::IsSupported(false) ? new LibaomAv1Encoder() : nullptr;
}

VideoDecoder* MakeDav1dDecoder()
{
    return LibDav1Decoder::IsSupported() ? new LibDav1Decoder() : nullptr;
}

} // namespace

void AddLibraryCodecFactories(VCMCodecFactories& table)
{
    table.libaomEncoder = MakeLibaomEncoder;
    table.dav1dDecoder = MakeDav1dDecoder;
}

} // namespace ruvedor
