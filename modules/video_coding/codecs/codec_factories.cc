/*
 * Gathers the entries of both adapter families in one local table, then installs it with a single
 * call once it is filled.
 */
#include "modules/video_coding/codecs/codec_factories.h"

#include "modules/video_coding/codecs/h264/h264_codec_factories.h"
#include "modules/video_coding/codecs/library_codecs.h"

namespace ruvedor {

void VCMInstallCodecFactories()
{
    // One line per adapter family.
    VCMCodecFactories table;
    AddH264CodecFactories(table);
    AddLibraryCodecFactories(table);
    VCMSetCodecFactories(&table);
}

} // namespace ruvedor
