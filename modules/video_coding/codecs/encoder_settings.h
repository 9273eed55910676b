// The settings check the library encoders share before they touch a library.
#pragma once

#include "modules/interface/common_types.h"

namespace ruvedor {

// False for null settings, frame rate 0, a maximum rate below the start rate,
// a zero size or no cores.
inline bool UsableEncoderSettings(const VideoCodec* s, int cores)
{
    return s && s->maxFramerate != 0 && (s->maxBitrateKbps == 0 || s->maxBitrateKbps >= s->startBitrateKbps) &&
           s->width != 0 && s->height != 0 && cores > 0;
}

} // namespace ruvedor
