// G.729 Annex A/B adapter: RFC 3551 "G729" payloads (10 bytes per 10 ms
// speech frame, an optional 2-byte SID last) over the qz speech-codec
// interface, which exchanges serial frames: word 0 sync (0x6B21 = decode
// normally, anything else = erased), word 1 the bit count (80, 16 or 0), then
// the coded bits packed eight to a byte. Functions return -1 on failure.
// No locking: callers serialise.
#pragma once

#include <cstdint>

namespace ruvedor {

enum : uint32_t { kQzG729ParamDtx = 0x84210006u };
enum : uint16_t { kG729SyncWord = 0x6B21 };

uint32_t qzG729ABEncInit(void** handle);
uint32_t qzG729ABEncSetParams(void* handle, uint32_t param, int32_t value);
// 80 samples in; a serial frame of 14, 6 or 4 bytes out.
uint32_t qzG729ABEncProcess(void* handle, const int16_t* in, uint8_t* out, int32_t* outBytes);
uint32_t qzG729ABEncUninit(void* handle);
uint32_t qzG729ABDecInit(void** handle);
// One serial frame of `inBytes` in; 80 samples out.
uint32_t qzG729ABDecProcess(void* handle, const uint8_t* in, int32_t inBytes, int16_t* out);
uint32_t qzG729ABDecUninit(void* handle);

struct RuveDorG729ABEncInst;
struct RuveDorG729ABDecInst;

int16_t RuveDorG729AB_CreateEncoder(RuveDorG729ABEncInst** inst);
int16_t RuveDorG729AB_EncoderInit(RuveDorG729ABEncInst* inst, int16_t dtx);
int16_t RuveDorG729AB_FreeEncoder(RuveDorG729ABEncInst* inst);
// Payload bytes appended for the samples' 10 ms blocks (a SID ends the payload).
int16_t RuveDorG729AB_Encode(RuveDorG729ABEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output);
int16_t RuveDorG729AB_CreateDecoder(RuveDorG729ABDecInst** inst);
int16_t RuveDorG729AB_DecoderInit(RuveDorG729ABDecInst* inst);
int16_t RuveDorG729AB_FreeDecoder(RuveDorG729ABDecInst* inst);
// 80 samples per frame (room for 5760); speech type 2 for SID or empty payloads.
int16_t RuveDorG729AB_Decode(RuveDorG729ABDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                             int16_t* speechType);

} // namespace ruvedor
