// AAC-LC adapter (16, 32 or 48 kHz, 1024 samples per frame). Two back ends,
// chosen when an instance is created: a codec that the host registered with
// the media framework as "com.korvane.aac.encoder" / "com.korvane.aac.decoder"
// (driven through its class table), else the fdk-aac calls. The encoder also
// hands out the MPEG-4 ES descriptor ("cookie") the media-file writers need.
// Functions return -1 on failure. No locking: callers serialise.
#pragma once

#include <cstdint>

namespace ruvedor {

struct RuveDorAACEncInst;
struct RuveDorAACDecInst;

// What a registered codec's reset receives.
struct RuveDorAACCodecConfig {
    int32_t sampleRate;
    int32_t bitRate;
};

enum { kRuveDorAACCookieBytes = 36 };

int16_t RuveDorAAC_CreateEncoder(RuveDorAACEncInst** inst, int16_t channels);
int16_t RuveDorAAC_EncoderInit(RuveDorAACEncInst* inst, int32_t sampleRate, int32_t bitRate, int16_t frameLength,
                               bool adts);
// Points `cookie` at the descriptor for the instance's frequency; returns 36.
int16_t RuveDorAAC_GetEncoderCookie(RuveDorAACEncInst* inst, void** cookie);
// `samples` over all channels; payload bytes (0 while the encoder fills its
// look-ahead), at most `capacity`; -1 on error.
int16_t RuveDorAAC_Encode(RuveDorAACEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output,
                          int32_t capacity);
int16_t RuveDorAAC_FreeEncoder(RuveDorAACEncInst* inst);

int16_t RuveDorAAC_CreateDecoder(RuveDorAACDecInst** inst, bool adts);
// The AudioSpecificConfig a raw decoder is configured with (at most 64 bytes).
int16_t RuveDorAAC_DecoderSetConfig(RuveDorAACDecInst* inst, const uint8_t* config, int16_t length);
int16_t RuveDorAAC_DecoderInit(RuveDorAACDecInst* inst);
// Takes the configuration bytes at offsets 31 and 32 of an ES descriptor.
int16_t RuveDorAAC_DecoderInitCookie(RuveDorAACDecInst* inst, int32_t cookieLength, const uint8_t* cookie);
// Samples over all channels (1024 per mono frame) into `output` (room for
// 2048), or -1; speech type 1.
int16_t RuveDorAAC_Decode(RuveDorAACDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                          int16_t* speechType);
int16_t RuveDorAAC_FreeDecoder(RuveDorAACDecInst* inst);

} // namespace ruvedor
