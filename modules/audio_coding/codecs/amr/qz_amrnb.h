// The speech-codec interface under the AMR-NB adapter: opaque handles over the
// 3GPP TS 26.071/26.073 codec (opencore-amrnb), exchanging storage frames
// (one header byte, FT in bits 6..3 and Q in bit 2, then the speech bits).
// Results are 0 or the failure codes below. Handles are not thread-safe.
#pragma once

#include <cstdint>

#include "modules/audio_coding/codecs/qz_codec.h"

namespace ruvedor {

enum : uint32_t {
    kQzAmrNbParamMode = 0x84220002u,
    kQzAmrNbParamDtx = 0x84220006u
};

uint32_t qzAMRNBEncInit(void** handle);
uint32_t qzAMRNBEncSetParams(void* handle, uint32_t param, int32_t value);
// `in` must hold exactly 160 samples (inBytes 320); `out` room for 32 bytes.
uint32_t qzAMRNBEncProcess(void* handle, const int16_t* in, int32_t inBytes, uint8_t* out, int32_t* outBytes);
uint32_t qzAMRNBEncUninit(void* handle);
uint32_t qzAMRNBDecInit(void** handle);
// Decodes one storage frame into 160 samples (`out` room for at least 160).
uint32_t qzAMRNBDecProcess(void* handle, const uint8_t* in, int32_t inBytes, int16_t* out, int32_t outSamples);
uint32_t qzAMRNBDecUninit(void* handle);

} // namespace ruvedor
