// G.711 u-law and A-law (ITU-T G.711), one byte per sample. The decoders
// have NetEQ's decode signature so a codec definition can point at them.
#pragma once

#include <cstdint>

namespace ruvedor {
extern "C" {

// Encode `len` samples into `len` bytes; returns `len`, or -1 for bad arguments.
int16_t RuveDorG711_EncodeU(void* state, const int16_t* speechIn, int16_t len, uint8_t* encoded);
int16_t RuveDorG711_EncodeA(void* state, const int16_t* speechIn, int16_t len, uint8_t* encoded);
// Decode `lenBytes` bytes (read as bytes whatever the pointer type) into as
// many samples; speech type 1 (speech). Returns the sample count or -1.
int16_t RuveDorG711_DecodeU(void* state, const int16_t* encoded, int16_t lenBytes, int16_t* decoded,
                            int16_t* speechType);
int16_t RuveDorG711_DecodeA(void* state, const int16_t* encoded, int16_t lenBytes, int16_t* decoded,
                            int16_t* speechType);

uint8_t RuveDorG711_LinearToU(int16_t sample);
uint8_t RuveDorG711_LinearToA(int16_t sample);
int16_t RuveDorG711_UToLinear(uint8_t code);
int16_t RuveDorG711_AToLinear(uint8_t code);

}
} // namespace ruvedor
