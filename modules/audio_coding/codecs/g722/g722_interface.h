// G.722 at 64 kbit/s (ITU-T G.722 through spandsp): 16 kHz samples, one byte
// per two samples. Functions return -1 on failure. No locking.
#pragma once

#include <cstdint>

namespace ruvedor {

struct RuveDorG722EncInst;
struct RuveDorG722DecInst;

int16_t RuveDorG722_CreateEncoder(RuveDorG722EncInst** inst);
int16_t RuveDorG722_EncoderInit(RuveDorG722EncInst* inst);
int16_t RuveDorG722_FreeEncoder(RuveDorG722EncInst* inst);
// Bytes written: samples / 2.
int16_t RuveDorG722_Encode(RuveDorG722EncInst* inst, const int16_t* input, int16_t samples, uint8_t* output);
int16_t RuveDorG722_CreateDecoder(RuveDorG722DecInst** inst);
int16_t RuveDorG722_DecoderInit(RuveDorG722DecInst* inst);
int16_t RuveDorG722_FreeDecoder(RuveDorG722DecInst* inst);
// Samples written: 2 per byte; speech type 1.
int16_t RuveDorG722_Decode(RuveDorG722DecInst* inst, const uint8_t* encoded, int16_t bytes, int16_t* output,
                           int16_t* speechType);

} // namespace ruvedor
