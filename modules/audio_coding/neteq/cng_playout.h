// Comfort-noise playout of one output call of the signal side: noise from the
// CNG decoder, cross-faded into the speech before the play position on the
// first call after other audio. The signal side's RuveDorNetEQ_Cng wraps it.
#pragma once

#include <cstdint>

#include "modules/audio_coding/codecs/cng/cng.h"

namespace ruvedor {

// `speech` holds the speech buffer; `playPos` is the next sample to play (at
// least the overlap of 5 x rate factor samples into the buffer). Writes `len`
// samples (at most 640 less the overlap) to `out`. Returns 0, -1000 for an
// unsupported rate or no decoder, or the negated decoder error.
int RuveDorNetEQ_CngPlay(RuveDorCngDecInst* cng, uint16_t fs, int prevMode, int16_t* speech, int playPos,
                         int16_t* out, int len);

} // namespace ruvedor
