// Opus adapter at 16 kHz with this system's rate signalling: the receiving
// side estimates the incoming bandwidth (over-use detector and remote rate
// controller of the RTP module) and turns it into a codec mode request in
// kbit/s; the sending side carries the request it has to send in one byte of
// Opus padding (0x80 | CMR, code-3 packet); the receiving side reads the
// peer's request and derives rate, frame length, DTX and redundancy for its
// own encoder. Functions return -1 on failure. No locking: the encoder runs
// under its codec object's lock, the decoder under NetEQ's decode lock.
//
// Two channels: the master decode returns the first channel and the slave
// decode the second, both at 16 kHz, so NetEQ's two instances stay in step.
#pragma once

#include <cstdint>

namespace ruvedor {

struct RuveDorOpusEncInst;
struct RuveDorOpusDecInst;

int16_t RuveDorOpus_EncoderCreate(RuveDorOpusEncInst** inst, int32_t channels);
int16_t RuveDorOpus_EncoderFree(RuveDorOpusEncInst* inst);
// Packet bytes (up to 3 more than the encoder produced when a CMR is carried;
// `maxBytes` bounds the whole), 0 for a one-byte DTX packet, -1 on error or
// for more than 960 samples per channel.
int16_t RuveDorOpus_Encode(RuveDorOpusEncInst* inst, const int16_t* input, int16_t samplesPerChannel,
                           int16_t maxBytes, uint8_t* output);
int16_t RuveDorOpus_SetBitRate(RuveDorOpusEncInst* inst, int32_t rate);
int16_t RuveDorOpus_SetDtx(RuveDorOpusEncInst* inst, int16_t flag);
int16_t RuveDorOpus_SetMode(RuveDorOpusEncInst* inst, bool voice);
int16_t RuveDorOpus_GetPitch(RuveDorOpusEncInst* inst, int32_t* pitch);
int16_t RuveDorOpus_SetSendCMR(RuveDorOpusEncInst* inst, int16_t cmr);
// The loss the peer reports on our stream (0-100 %): above 0 the encoder adds
// in-band FEC where its rate allows and makes its prediction loss-robust.
int16_t RuveDorOpus_SetPacketLoss(RuveDorOpusEncInst* inst, int32_t percent);

int16_t RuveDorOpus_DecoderCreate(RuveDorOpusDecInst** inst, int32_t channels);
int16_t RuveDorOpus_DecoderFree(RuveDorOpusDecInst* inst);
int16_t RuveDorOpus_DecoderInit(RuveDorOpusDecInst* inst);
int16_t RuveDorOpus_DecoderInitSlave(RuveDorOpusDecInst* inst);
// Samples of one channel (room for 1920 needed); a null packet conceals.
int16_t RuveDorOpus_Decode(RuveDorOpusDecInst* inst, const uint8_t* packet, int16_t bytes, int16_t* output,
                           int16_t* speechType);
int16_t RuveDorOpus_DecodeSlave(RuveDorOpusDecInst* inst, const uint8_t* packet, int16_t bytes, int16_t* output,
                                int16_t* speechType);
// The decoder's own concealment of `frames` lost 10 ms frames (at most 12),
// continuing from what it last decoded: samples of one channel, or -1.
int16_t RuveDorOpus_DecodePlc(RuveDorOpusDecInst* inst, int16_t* output, int16_t frames);
// Whether the first frame of `packet` carries in-band FEC (SILK's LBRR data)
// for the frame before it: the SILK header's LBRR flag of a mono packet.
bool RuveDorOpus_PacketHasFec(const uint8_t* packet, int bytes);
// The lost frame before `packet` (of `samples`, that packet's duration)
// from the packet's in-band FEC; where it carries none the decoder conceals
// the frame and `concealed` says so. Samples of one channel, or -1. The
// packet itself is decoded afterwards as usual.
int16_t RuveDorOpus_DecodeFec(RuveDorOpusDecInst* inst, const uint8_t* packet, int16_t bytes, int16_t* output,
                              int16_t samples, bool* concealed);
int RuveDorOpus_DurationEst(RuveDorOpusDecInst* inst, const uint8_t* packet, int bytes);
int16_t RuveDorOpus_GetSendCMR(RuveDorOpusDecInst* inst, int16_t* cmr);
int16_t RuveDorOpus_GetRecvCMR(RuveDorOpusDecInst* inst, int32_t fecMode, int16_t* receivedCmr, int32_t* rate,
                               int16_t* frameLength, bool* dtx, bool* red);
// Arrival times in 16 kHz units.
int32_t RuveDorOpus_GetIncomingRate(RuveDorOpusDecInst* inst, const uint8_t* packet, int32_t bytes,
                                    uint32_t arrival);
int16_t RuveDorOpus_UpdateBwEst(RuveDorOpusDecInst* inst, const uint8_t* packet, int32_t bytes,
                                uint16_t sequenceNumber, uint32_t sendTimestamp, uint32_t arrival,
                                int16_t redundantCopies);
int16_t RuveDorOpus_UpdateRttAndLoss(RuveDorOpusDecInst* inst, int32_t rtt, int32_t loss, int32_t redLoss);
int16_t RuveDorOpus_GetRedBw(RuveDorOpusDecInst* inst, uint8_t* redLevel, uint32_t* rate);
int16_t RuveDorOpus_SetArsParams(RuveDorOpusDecInst* inst, int32_t minimum, int32_t maximum);

// Estimator read-out and rate-hold override for tests and tools.
int32_t RuveDorOpus_Estimate(const RuveDorOpusDecInst* inst);
void RuveDorOpus_SetRateHoldForTest(RuveDorOpusDecInst* inst, int32_t packets);

} // namespace ruvedor
