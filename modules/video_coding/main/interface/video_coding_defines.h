// Return codes of the video coding module and of the codec interfaces it
// drives (modules/video_coding/codecs/interface/video_codec_interface.h).
// 0 is success; positive codes are outcomes a caller acts on, negative ones
// failures.
#pragma once

#include <cstdint>

namespace ruvedor {

enum : int32_t {
    kVcmOk = 0,
    kVcmMissingCallback = 1,      // from a decoder: no picture will come for this input
    kVcmRequestSli = 2,           // no picture, and a slice loss indication should go out
    kVcmFrameNotReady = 3,
    kVcmFlushIndicator = 4,       // the jitter buffer flushed itself: ask for a key frame
    kVcmGeneralError = -1,
    kVcmNotSupported = -2,
    kVcmMemory = -3,
    kVcmParameterError = -4,
    kVcmCodecError = -6,
    kVcmUninitialized = -7,
    kVcmNoCodecRegistered = -8,
    kVcmJitterBufferError = -9,
    kVcmOldPacket = -10,
    kVcmNoFrameDecoded = -11,
    kVcmErrorRequestSli = -12,    // decoding failed; send a slice loss indication, not a key-frame request
    kVcmEncodeRetry = -14,        // encode the same frame once more
    kVcmFallbackRequired = -15,   // fall back to another codec
    kVcmNotImplemented = -20
};

} // namespace ruvedor
