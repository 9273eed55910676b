// The fdk-aac encoder calls the audio coding module uses, served by
// libavcodec's AAC-LC encoder (fdk-aac is not packaged for Debian). Only the
// parameters and transports below exist; ADTS headers are written here.
// A handle is used by one thread at a time.
#pragma once

#include <cstdint>

typedef unsigned int UINT;
typedef int INT;
typedef unsigned char UCHAR;
typedef int16_t INT_PCM;

typedef struct AACENCODER* HANDLE_AACENCODER;

typedef enum {
    AACENC_OK = 0x0000,
    AACENC_INVALID_HANDLE = 0x0020,
    AACENC_MEMORY_ERROR = 0x0021,
    AACENC_UNSUPPORTED_PARAMETER = 0x0022,
    AACENC_INVALID_CONFIG = 0x0023,
    AACENC_INIT_ERROR = 0x0040,
    AACENC_ENCODE_ERROR = 0x0060,
    AACENC_ENCODE_EOF = 0x0080
} AACENC_ERROR;

typedef enum {
    AACENC_AOT = 0x0100,          // 2 = AAC-LC, the only one served
    AACENC_BITRATE = 0x0101,
    AACENC_SAMPLERATE = 0x0103,
    AACENC_CHANNELMODE = 0x0106,  // 1 mono, 2 stereo
    AACENC_AFTERBURNER = 0x0200,  // accepted, no effect
    AACENC_TRANSMUX = 0x0300      // 0 raw, 2 ADTS
} AACENC_PARAM;

typedef enum { IN_AUDIO_DATA = 0, OUT_BITSTREAM_DATA = 3 } AACENC_BufferIdentifier;

typedef struct {
    INT numBufs;
    void** bufs;
    INT* bufferIdentifiers;
    INT* bufSizes;    // bytes
    INT* bufElSizes;  // bytes per element
} AACENC_BufDesc;

typedef struct {
    INT numInSamples;  // all channels
    INT numAncBytes;
} AACENC_InArgs;

typedef struct {
    INT numOutBytes;
    INT numInSamples;
    INT numAncBytes;
    INT bitResState;
} AACENC_OutArgs;

typedef struct {
    UINT maxOutBufBytes;
    UINT maxAncBytes;
    UINT inBufFillLevel;
    UINT inputChannels;
    UINT frameLength;
    UINT nDelay;
    UINT nDelayCore;
    UCHAR confBuf[64];  // AudioSpecificConfig
    UINT confSize;
} AACENC_InfoStruct;

AACENC_ERROR aacEncOpen(HANDLE_AACENCODER* handle, UINT encModules, UINT maxChannels);
AACENC_ERROR aacEncClose(HANDLE_AACENCODER* handle);
AACENC_ERROR aacEncoder_SetParam(HANDLE_AACENCODER handle, AACENC_PARAM param, UINT value);
// A call without input buffers applies the parameters. Input is buffered until
// a 1024-sample frame is complete; at most one access unit is written per call.
AACENC_ERROR aacEncEncode(HANDLE_AACENCODER handle, const AACENC_BufDesc* inBufDesc,
                          const AACENC_BufDesc* outBufDesc, const AACENC_InArgs* inargs, AACENC_OutArgs* outargs);
AACENC_ERROR aacEncInfo(HANDLE_AACENCODER handle, AACENC_InfoStruct* info);
