// The H.264 adapters' entries of the codec database's factory table.
#pragma once

#include "modules/video_coding/main/source/codec_database.h"

namespace ruvedor {

// Sets the OpenH264 encoder and decoder and the layered (simulcast) encoder
// factories of the table.
void AddH264CodecFactories(VCMCodecFactories& table);

} // namespace ruvedor
