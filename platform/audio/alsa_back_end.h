// The voice-processing unit over a real ALSA device (16-bit mono at the
// session's rate, 10 ms periods), for running the stack on a machine's sound
// card. Tests use the virtual back end.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/voice_processing_unit.h"

namespace wexo::platform {

std::unique_ptr<AudioBackEnd> makeAlsaBackEnd(const std::string& device);

} // namespace wexo::platform
