// AMR-NB adapter: RFC 4867 payloads (bandwidth-efficient 0, octet-aligned 1)
// around the qz speech codec, with this system's rate signalling: the four
// bits after the CMR carry a frame-length request (0 none, 1 20 ms, 2 60 ms,
// 3 120 ms) and a FEC request (0 none, 1 on, 2 off), and the decoder runs a
// receive-side bandwidth estimator that yields the request to send back.
// Functions return -1 on failure. Instances are not thread-safe: the encoder
// runs under its codec object's lock, the decoder under NetEQ's decode lock.
#pragma once

#include <cstdint>

namespace ruvedor {

struct RuveDorAmrEncInst;
struct RuveDorAmrDecInst;

int16_t RuveDorAmr_CreateEnc(RuveDorAmrEncInst** inst);
int16_t RuveDorAmr_EncoderInit(RuveDorAmrEncInst* inst, int16_t dtx);
int16_t RuveDorAmr_FreeEnc(RuveDorAmrEncInst* inst);
// Payload bytes; 0 when no frame had speech or SID (a lone CMR byte is still
// written for fewer than 160 samples); -1 for a bad mode or too many frames.
int16_t RuveDorAmr_Encode(RuveDorAmrEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output,
                          int16_t mode);
int16_t RuveDorAmr_SetSendCMR(RuveDorAmrEncInst* inst, int16_t cmr, int16_t lengthRequest, int16_t fecRequest);
int16_t RuveDorAmr_EncodeBitmode(RuveDorAmrEncInst* inst, int format);

int16_t RuveDorAmr_CreateDec(RuveDorAmrDecInst** inst);
int16_t RuveDorAmr_DecoderInit(RuveDorAmrDecInst* inst);
int16_t RuveDorAmr_FreeDec(RuveDorAmrDecInst* inst);
int16_t RuveDorAmr_DecodeBitmode(RuveDorAmrDecInst* inst, int format);
// 160 samples per frame into `output` (room for 5760), or -1; speech type 1.
int16_t RuveDorAmr_Decode(RuveDorAmrDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                          int16_t* speechType);
int16_t RuveDorAmr_GetRecvCMR(RuveDorAmrDecInst* inst, int16_t* cmr, int16_t* lengthRequest, int16_t* fecRequest);
int16_t RuveDorAmr_GetSendCMR(RuveDorAmrDecInst* inst, int16_t* mode, int16_t* lengthRequest, int16_t* fecRequest);
// Arrival in 8 kHz timestamp units.
int16_t RuveDorAmr_UpdateBwEstimate(RuveDorAmrDecInst* inst, const uint8_t* payload, int32_t bytes,
                                    uint16_t sequenceNumber, uint32_t timestamp, uint32_t arrival,
                                    int16_t redundantCopies);
int16_t RuveDorAmr_UpdateRttAndLoss(RuveDorAmrDecInst* inst, int32_t rtt, int32_t loss);
int16_t RuveDorAmr_SetArsParams(RuveDorAmrDecInst* inst, int32_t minimum, int32_t maximum);
int16_t RuveDorAmr_InformFecSupport(RuveDorAmrDecInst* inst, int16_t flag);

// Read-out of the estimator for tests and tools.
int32_t RuveDorAmr_Estimate(const RuveDorAmrDecInst* inst);
void RuveDorAmr_SetEstimateForTest(RuveDorAmrDecInst* inst, int32_t estimate, int state);

} // namespace ruvedor
