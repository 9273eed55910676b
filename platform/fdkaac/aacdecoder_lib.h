// The fdk-aac decoder calls the audio coding module uses, served by
// libavcodec's AAC decoder: raw access units with an AudioSpecificConfig, or
// ADTS frames. One access unit is decoded per fill. A handle is used by one
// thread at a time.
#pragma once

#include "platform/fdkaac/aacenc_lib.h"

typedef struct AAC_DECODER_INSTANCE* HANDLE_AACDECODER;

typedef enum { TT_MP4_RAW = 0, TT_MP4_ADTS = 2 } TRANSPORT_TYPE;

typedef enum {
    AAC_DEC_OK = 0x0000,
    AAC_DEC_OUT_OF_MEMORY = 0x0002,
    AAC_DEC_UNKNOWN = 0x0005,
    AAC_DEC_NOT_ENOUGH_BITS = 0x1002,
    AAC_DEC_INVALID_HANDLE = 0x2001,
    AAC_DEC_UNSUPPORTED_FORMAT = 0x2003,
    AAC_DEC_DECODE_FRAME_ERROR = 0x4004,
    AAC_DEC_OUTPUT_BUFFER_TOO_SMALL = 0x400E
} AAC_DECODER_ERROR;

HANDLE_AACDECODER aacDecoder_Open(TRANSPORT_TYPE transportFmt, UINT nrOfLayers);
AAC_DECODER_ERROR aacDecoder_ConfigRaw(HANDLE_AACDECODER self, UCHAR* conf[], const UINT length[]);
AAC_DECODER_ERROR aacDecoder_Fill(HANDLE_AACDECODER self, UCHAR* pBuffer[], const UINT bufferSize[],
                                  UINT* bytesValid);
// Interleaved 16-bit samples; `timeDataSize` is the capacity in samples.
AAC_DECODER_ERROR aacDecoder_DecodeFrame(HANDLE_AACDECODER self, INT_PCM* pTimeData, const INT timeDataSize,
                                         const UINT flags);
// Samples per channel and channels of the last decoded frame.
INT aacDecoder_FrameSize(HANDLE_AACDECODER self);
INT aacDecoder_Channels(HANDLE_AACDECODER self);
void aacDecoder_Close(HANDLE_AACDECODER self);
