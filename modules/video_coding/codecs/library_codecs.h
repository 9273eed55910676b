// The codec adapters over outside codec libraries (libaom, dav1d,
// libjpeg-turbo, libavcodec, the run-time loaded x264) as entries of the
// codec database's factory table. Called at start-up, before codecs are made.
#pragma once

#include "modules/video_coding/main/source/codec_database.h"

namespace ruvedor {

// Fills the entries these adapters serve and leaves the others as they are.
void AddLibraryCodecFactories(VCMCodecFactories& table);

} // namespace ruvedor
