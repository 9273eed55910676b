// AMR-WB adapter: RFC 4867 payloads (bandwidth-efficient 0, octet-aligned 1)
// of 20 ms, 320-sample frames. It never signals a CMR (the first byte is
// always 0xF0) and ignores the received one; rate adaptation for AMR-WB is
// done by its codec class from the bandwidth the peer reports. Functions
// return -1 on failure. No locking: callers serialise.
#pragma once

#include <cstdint>

namespace ruvedor {

// The speech codec's interface (vo-amrwbenc encodes, opencore-amrwb decodes);
// frames in storage format (header byte FT << 3 | Q << 2, then the bits).
void* Ruvedor_E_IF_init();
int Ruvedor_GP3E_IF_encode(void* state, int mode, const int16_t* speech, uint8_t* out, int dtx);
void Ruvedor_E_IF_exit(void* state);
void* Ruvedor_D_IF_init();
void Ruvedor_GP3D_IF_decode(void* state, const uint8_t* bits, int16_t* synth, int bfi);
void Ruvedor_D_IF_exit(void* state);

struct RuveDorAmrWbEncInst;
struct RuveDorAmrWbDecInst;

int16_t RuveDorAmrWb_CreateEnc(RuveDorAmrWbEncInst** inst);
int16_t RuveDorAmrWb_EncoderInit(RuveDorAmrWbEncInst* inst, int16_t dtx);
int16_t RuveDorAmrWb_FreeEnc(RuveDorAmrWbEncInst* inst);
// Payload bytes (1 for fewer than 320 samples: the CMR byte alone), -1 when
// the frames cannot fit the assembly buffer. Modes above 8 keep the last one.
int16_t RuveDorAmrWb_Encode(RuveDorAmrWbEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output,
                            int16_t mode);
int16_t RuveDorAmrWb_EncodeBitmode(RuveDorAmrWbEncInst* inst, int format);
int16_t RuveDorAmrWb_CreateDec(RuveDorAmrWbDecInst** inst);
int16_t RuveDorAmrWb_DecoderInit(RuveDorAmrWbDecInst* inst);
int16_t RuveDorAmrWb_FreeDec(RuveDorAmrWbDecInst* inst);
// 320 samples per frame into `output` (room for 5760), or -1; speech type 1.
int16_t RuveDorAmrWb_Decode(RuveDorAmrWbDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                            int16_t* speechType);
int16_t RuveDorAmrWb_DecodeBitmode(RuveDorAmrWbDecInst* inst, int format);

} // namespace ruvedor
