// The voice-processing unit over an ALSA PCM (16-bit mono at the session's
// rate, 10 ms periods), for running the stack on a machine's sound card. Any
// PCM name of the ALSA configuration serves (a card, or plugins such as
// `file` and `null`, which CI uses). An xrun is recovered and the period
// that failed is tried again; a stream that cannot be recovered is closed.
// Faults "snd_pcm_readi" and "snd_pcm_writei" stand for the calls' errors.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/voice_processing_unit.h"

namespace wexo::platform {

// `speaker`, when set, also receives every period written to the PCM.
std::unique_ptr<AudioBackEnd> makeAlsaBackEnd(const std::string& device, SpeakerSink speaker = {});

} // namespace wexo::platform
