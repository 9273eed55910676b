// The MCU's database of the decoders that may appear in the received stream,
// with the split rule of every decoder kind and the buffer-size defaults.
#pragma once

#include "modules/audio_coding/neteq/mcu_dsp_common.h"

namespace ruvedor {

enum { kNetEQMaxCodecs = 47, kNetEQNumKinds = 39 };

struct CodecDbInst_t {
    int16_t position[kNetEQNumKinds];  // entry index per kind, -1 not registered
    int16_t nrOfCodecs;
    int16_t payloadType[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncDecode funcDecode[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncDecode funcDecodeRCU[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncDecodePLC funcDecodePLC[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncDecodeInit funcDecodeInit[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncAddLatePkt funcAddLatePkt[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncGetMDinfo funcGetMDinfo[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncGetPitchInfo funcGetPitch[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncUpdBWEst funcUpdBWEst[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncDurationEst funcDurationEst[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncGetErrorCode funcGetErrorCode[kNetEQMaxCodecs];
    RuveDorNetEQ_FuncDecodeFec funcDecodeFec[kNetEQMaxCodecs];
    void* codec_state[kNetEQMaxCodecs];
    int16_t codec_fs[kNetEQMaxCodecs];
    int16_t CNGpayloadType[4];  // 8, 16, 32, 48 kHz; -1 absent
};

// How a kind's payloads are cut: frame-bytes code and frame-samples code.
//  -1 whole; >= 0 fixed frames; -100 AMR; -200 Opus; <= -11 sample split.
struct SplitInfo_t {
    int16_t deltaBytes;
    int16_t deltaTime;
};

enum { kSplitWhole = -1, kSplitAmr = -100, kSplitOpus = -200 };

int RuveDorNetEQ_DbReset(CodecDbInst_t* inst);
int RuveDorNetEQ_DbAdd(CodecDbInst_t* inst, RuveDorNetEQDecoder codec, int16_t payloadType,
                       RuveDorNetEQ_FuncDecode funcDecode, RuveDorNetEQ_FuncDecode funcDecodeRCU,
                       RuveDorNetEQ_FuncDecodePLC funcDecodePLC,
                       RuveDorNetEQ_FuncDecodeInit funcDecodeInit,
                       RuveDorNetEQ_FuncAddLatePkt funcAddLatePkt,
                       RuveDorNetEQ_FuncGetMDinfo funcGetMDinfo,
                       RuveDorNetEQ_FuncGetPitchInfo funcGetPitch,
                       RuveDorNetEQ_FuncUpdBWEst funcUpdBWEst,
                       RuveDorNetEQ_FuncDurationEst funcDurationEst,
                       RuveDorNetEQ_FuncGetErrorCode funcGetErrorCode, void* codec_state,
                       uint16_t codec_fs);
// The same with the fields of a codec definition, its FEC decoder included.
int RuveDorNetEQ_DbAddDef(CodecDbInst_t* inst, const RuveDorNetEQ_CodecDef* def);
int RuveDorNetEQ_DbRemove(CodecDbInst_t* inst, RuveDorNetEQDecoder codec);
int RuveDorNetEQ_DbGetCodec(const CodecDbInst_t* inst, int payloadType);
int RuveDorNetEQ_DbGetPayload(const CodecDbInst_t* inst, RuveDorNetEQDecoder codec);
int RuveDorNetEQ_DbGetPtrs(const CodecDbInst_t* inst, RuveDorNetEQDecoder codec,
                           CodecFuncInst_t_* ptrInst);
int RuveDorNetEQ_DbIsCNGPayload(const CodecDbInst_t* inst, int payloadType);
uint16_t RuveDorNetEQ_DbGetSampleRate(const CodecDbInst_t* inst, int payloadType);
int RuveDorNetEQ_DbIsMDCodec(RuveDorNetEQDecoder codec);
// `payloadLen` only matters for kind 3, whose frame size follows from it.
int RuveDorNetEQ_DbGetSplitInfo(SplitInfo_t* inst, RuveDorNetEQDecoder codec, int payloadLen);
int RuveDorNetEQ_GetDefaultCodecSettings(const RuveDorNetEQDecoder* codecs, int16_t n,
                                         int* maxBytes, int* maxSlots);

} // namespace ruvedor
