// The codec that a WAV-style audio description (format tag, rate, channels,
// bits) stands for, as WAV files and AVI audio streams declare it.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

// AAC as AVI audio streams declare it (32 kHz only), and as the file utility
// describes it to a container it writes (16, 32 or 48 kHz).
enum : uint32_t { kWavTagAacInAvi = 255, kWavTagAacInContainer = 4096 };

// Tags: 1 PCM ("L16"; 11025, 22050, 44100 and 48000 Hz reported as whole
// kHz), 6 A-law, 7 mu-law, and AAC under aacTag (the other AAC tag is
// refused). Fills codec (name zero-padded, no configuration) and type; -1
// with a trace for anything else.
int32_t CodecFromWavFormat(int32_t traceId, uint32_t formatTag, uint32_t samplesPerSec,
                           uint32_t channels, uint32_t bitsPerSample, uint32_t aacTag,
                           CodecInst& codec, MediaFileUtility_CodecType& type);

} // namespace ruvedor
