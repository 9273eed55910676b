// Comfort noise (RFC 3389): the encoder turns passive blocks into SID payloads
// (a level byte and up to 12 quantised reflection coefficients), the decoder
// regenerates noise of that level and spectrum. Instances are not shared;
// their owners serialise calls.
#pragma once

#include <cstdint>

namespace ruvedor {

struct RuveDorCngEncInst;
struct RuveDorCngDecInst;

enum {
    CNG_ENCODER_NOT_INITIATED = 6120,
    CNG_DISALLOWED_LPC_ORDER = 6130,
    CNG_DISALLOWED_FRAME_SIZE = 6140,
    CNG_DISALLOWED_SAMPLING_FREQUENCY = 6150,
    CNG_DECODER_NOT_INITIATED = 6220
};

enum { kCngMaxOrder = 12, kCngMaxSamples = 640 };

int16_t RuveDorCng_CreateEnc(RuveDorCngEncInst** inst);
int16_t RuveDorCng_CreateDec(RuveDorCngDecInst** inst);
int16_t RuveDorCng_InitEnc(RuveDorCngEncInst* inst, uint16_t fs, int16_t interval, int16_t quality);
int16_t RuveDorCng_InitDec(RuveDorCngDecInst* inst);
int16_t RuveDorCng_FreeEnc(RuveDorCngEncInst* inst);
int16_t RuveDorCng_FreeDec(RuveDorCngDecInst* inst);
// SID length, or 0 (no SID due, bytesOut 0), or -1.
int16_t RuveDorCng_Encode(RuveDorCngEncInst* inst, const int16_t* speech, int16_t nrSamples,
                          uint8_t* sid, int16_t* bytesOut, int16_t forceSid);
// May rewrite the payload's level byte (a level above 93 becomes 93).
int16_t RuveDorCng_UpdateSid(RuveDorCngDecInst* inst, uint8_t* sid, int16_t length);
int16_t RuveDorCng_Generate(RuveDorCngDecInst* inst, int16_t* out, int16_t nrSamples, int16_t newPeriod);
int16_t RuveDorCng_GetErrorCodeEnc(const RuveDorCngEncInst* inst);
int16_t RuveDorCng_GetErrorCodeDec(const RuveDorCngDecInst* inst);
void RuveDorCng_K2a16(const int16_t* k, int order, int16_t* a);

extern const int32_t RuveDorCng_kDbov[94];
extern const int16_t RuveDorCng_kCorrWindow[12];

} // namespace ruvedor
