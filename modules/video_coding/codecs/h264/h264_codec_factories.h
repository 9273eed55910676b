// The H.264 adapters' entries of the codec database's factory table.
#pragma once

#include "modules/video_coding/main/source/codec_database.h"

namespace ruvedor {

// Sets the factories of the OpenH264 encoder and decoder, the layered
// (simulcast) encoder and the H.264/H.265 adapters over framework classes.
void AddH264CodecFactories(VCMCodecFactories& table);

} // namespace ruvedor
