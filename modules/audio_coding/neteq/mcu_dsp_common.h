// Records shared by NetEQ's packet side (MCU) and signal side (DSP): the codec
// definition, RTP information, enumerations, the internal packet, the decoder
// record and the 16-bit-word messages exchanged once per 10 ms call.
// No record here is thread-safe: one instance is used by one thread at a time.
#pragma once

#include <cstdint>

namespace ruvedor {

// Decoder kinds 1..38; the names follow the codec that registers under them.
enum RuveDorNetEQDecoder : int {
    kDecoderReservedStart = 0,
    kDecoderPCMu = 1,
    kDecoderPCMa = 2,
    kDecoderILBC = 3,
    kDecoderISAC = 4,
    kDecoderISACswb = 5,
    kDecoderPCM16B = 6,
    kDecoderPCM16Bwb = 7,
    kDecoderPCM16Bswb32kHz = 8,
    kDecoderPCM16Bswb48kHz = 9,
    kDecoderG722 = 10,
    kDecoderAAC32 = 11,
    kDecoderAAC16 = 12,
    kDecoderAAC48 = 13,
    kDecoderRED = 14,
    kDecoderAVT = 15,
    kDecoderCNG = 16,
    kDecoderArbitrary = 17,
    kDecoderG729 = 18,
    kDecoderG729_1 = 19,
    kDecoderG729A = 20,
    kDecoderG729AB = 21,
    kDecoderG726_16 = 22,
    kDecoderG726_24 = 23,
    kDecoderG726_32 = 24,
    kDecoderG726_40 = 25,
    kDecoderG722_1_16 = 26,
    kDecoderG722_1_24 = 27,
    kDecoderG722_1_32 = 28,
    kDecoderG722_1C_24 = 29,
    kDecoderG722_1C_32 = 30,
    kDecoderG722_1C_48 = 31,
    kDecoderOpus = 32,
    kDecoderSPEEX_8 = 33,
    kDecoderSPEEX_16 = 34,
    kDecoderCELT_32 = 35,
    kDecoderGSMFR = 36,
    kDecoderAMR = 37,
    kDecoderAMRWB = 38,
    kDecoderReservedEnd = 39
};

enum RuveDorNetEQPlayoutMode : int { kPlayoutOn = 0, kPlayoutOff = 1, kPlayoutFax = 2, kPlayoutStreaming = 3 };
enum RuveDorNetEQBGNMode : int { kBGNOn = 0, kBGNFade = 1, kBGNOff = 2 };
enum RuveDorNetEQNetworkType : int { kUDPNormal = 0, kUDPVideoSync = 1, kTCPNormal = 2, kTCPLargeJitter = 3, kTCPXLargeJitter = 4 };
enum RuveDorNetEQOutputType : int { kOutputNormal = 0, kOutputPLC = 1, kOutputCNG = 2, kOutputPLCtoCNG = 3, kOutputVADPassive = 4 };

// Decoder function signatures of a codec definition.
typedef int16_t (*RuveDorNetEQ_FuncDecode)(void* state, const int16_t* encoded, int16_t lenBytes,
                                           int16_t* decoded, int16_t* speechType);
typedef int16_t (*RuveDorNetEQ_FuncDecodePLC)(void* state, int16_t* decoded, int16_t frames);
// Decodes the lost frame before a packet (of `samples`, the packet's
// duration) from the packet's in-band FEC; `concealed` set where the packet
// carries none and the decoder concealed the frame instead.
typedef int16_t (*RuveDorNetEQ_FuncDecodeFec)(void* state, const int16_t* encoded, int16_t lenBytes,
                                              int16_t* decoded, int16_t samples, bool* concealed);
typedef int16_t (*RuveDorNetEQ_FuncDecodeInit)(void* state);
typedef int16_t (*RuveDorNetEQ_FuncAddLatePkt)(void* state, const int16_t* payload, int16_t len);
typedef int16_t (*RuveDorNetEQ_FuncGetMDinfo)(void* state);
typedef int16_t (*RuveDorNetEQ_FuncGetPitchInfo)(void* state, int16_t* a, int16_t* b);
typedef int16_t (*RuveDorNetEQ_FuncUpdBWEst)(void* state, const uint16_t* payload, int32_t len,
                                             uint16_t seq, uint32_t ts, uint32_t arrival,
                                             int16_t redundantCopies);
typedef int (*RuveDorNetEQ_FuncDurationEst)(void* state, const uint8_t* payload, int len);
typedef int16_t (*RuveDorNetEQ_FuncGetErrorCode)(void* state);

// Codec definition handed in by the codec classes.
struct RuveDorNetEQ_CodecDef {
    RuveDorNetEQDecoder codec;
    int16_t payloadType;
    RuveDorNetEQ_FuncDecode funcDecode;
    RuveDorNetEQ_FuncDecode funcDecodeRCU;
    RuveDorNetEQ_FuncDecodePLC funcDecodePLC;
    RuveDorNetEQ_FuncDecodeInit funcDecodeInit;
    RuveDorNetEQ_FuncAddLatePkt funcAddLatePkt;
    RuveDorNetEQ_FuncGetMDinfo funcGetMDinfo;
    RuveDorNetEQ_FuncGetPitchInfo funcGetPitch;
    RuveDorNetEQ_FuncUpdBWEst funcUpdBWEst;
    RuveDorNetEQ_FuncDurationEst funcDurationEst;
    RuveDorNetEQ_FuncGetErrorCode funcGetErrorCode;
    void* codec_state;
    uint16_t codec_fs;
    RuveDorNetEQ_FuncDecodeFec funcDecodeFec;  // null: the codec has no in-band FEC
};

// RTP information of one received packet.
struct RuveDorNetEQ_RTPInfo {
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint32_t timeStamp;
    uint32_t SSRC;
    uint8_t markerBit;  // not used
};

// Decoder record sent to the DSP with a new decoder (followed by a timestamp).
struct CodecFuncInst_t_ {
    RuveDorNetEQ_FuncDecode funcDecode;
    RuveDorNetEQ_FuncDecode funcDecodeRCU;
    RuveDorNetEQ_FuncDecodePLC funcDecodePLC;
    RuveDorNetEQ_FuncDecodeInit funcDecodeInit;
    RuveDorNetEQ_FuncAddLatePkt funcAddLatePkt;
    RuveDorNetEQ_FuncGetMDinfo funcGetMDinfo;
    RuveDorNetEQ_FuncUpdBWEst funcUpdBWEst;
    RuveDorNetEQ_FuncGetErrorCode funcGetErrorCode;
    void* codec_state;
    uint16_t codec_fs;
    uint32_t timeStamp;
    RuveDorNetEQ_FuncDecodeFec funcDecodeFec;
};

// One payload inside the MCU. `payload` points at the bytes; with oddStart
// set the payload really begins one byte later.
struct RTPPacket_t {
    uint16_t seqNumber;
    uint32_t timeStamp;
    uint32_t ssrc;
    int32_t payloadType;
    const uint8_t* payload;
    int16_t payloadLen;
    int16_t durationMs;
    int16_t oddStart;
    int16_t rcuPlCntr;  // 0 primary, 1 redundant copy
};

// DSP operation modes (last operation mode) and the flags added in the message.
enum {
    MODE_NORMAL = 0,
    MODE_EXPAND = 1,
    MODE_MERGE = 2,
    MODE_SUCCESS_ACCELERATE = 3,
    MODE_UNSUCCESS_ACCELERATE = 4,
    MODE_RFC3389CNG = 5,
    MODE_LOWEN_ACCELERATE = 6,
    MODE_DTMF = 7,
    MODE_ONE_DESCRIPTOR = 8,
    MODE_CODEC_INTERNAL_CNG = 9,
    MODE_SUCCESS_PREEMPTIVE = 10,
    MODE_UNSUCCESS_PREEMPTIVE = 11,
    MODE_LOWEN_PREEMPTIVE = 12,
    MODE_FADE_TO_BGN = 13,
    MODE_ERROR = 16,
    MODE_AWAITING_CODEC_PTR = 0x100,
    MODE_BGN_ONLY = 0x200,
    MODE_MASTER_DTMF_SIGNAL = 0x400,
    MODE_USING_STEREO = 0x800
};

// Instructions (bits 12-15 of word 0 of the MCU-to-DSP message) and commands.
enum {
    DSP_INSTR_NORMAL = 0x1000,
    DSP_INSTR_MERGE = 0x2000,
    DSP_INSTR_EXPAND = 0x3000,
    DSP_INSTR_ACCELERATE = 0x4000,
    DSP_INSTR_DO_RFC3389CNG = 0x5000,
    DSP_INSTR_DTMF_GENERATE = 0x6000,
    DSP_INSTR_NORMAL_ONE_DESC = 0x7000,
    DSP_INSTR_DO_CODEC_INTERNAL_CNG = 0x8000,
    DSP_INSTR_PREEMPTIVE_EXPAND = 0x9000,
    DSP_INSTR_DO_ALTERNATIVE_PLC = 0xB000,
    DSP_INSTR_DO_ALTERNATIVE_PLC_INC_TS = 0xC000,
    DSP_INSTR_DO_AUDIO_REPETITION = 0xD000,
    DSP_INSTR_DO_AUDIO_REPETITION_INC_TS = 0xE000,
    DSP_INSTR_FADE_TO_BGN = 0xF000,
    DSP_CODEC_NEW_CODEC = 0x200,
    DSP_CODEC_RESET = 0x400,
    DSP_DTMF_PAYLOAD = 0x10,
    DSP_FEC_PAYLOAD = 0x20  // the payload is the packet after a lost one, for its in-band FEC
};

// Couples the two instances of a stereo stream: filled by the master for the
// slave, which reuses the master's lags and decisions.
struct MasterSlaveInfo {
    int32_t msMode;          // 0 none, 1 master, 2 slave
    int32_t extraInfo;       // 1 accelerate failed, 2 pre-emptive expand failed, 3 DTMF in the instruction, 4 DTMF played
    uint16_t instruction;    // the master's instruction word
    int16_t distLag;         // first expand lag
    int16_t corrLag;         // second expand lag
    int16_t bestIndex;       // time-scaling or merge lag chosen by the master
    uint32_t endTimestamp;   // the master's buffer-end timestamp
    uint16_t samplesLeft;    // the master's samples left
};
static_assert(sizeof(MasterSlaveInfo) == 24, "the caller sizes the record as 24 bytes");

// Words of the DSP-to-MCU message.
enum { kDspMsgWords = 6 };

// Error codes shared by the halves (returned negated by inner functions).
enum {
    NETEQ_OTHER_ERROR = 1000,
    FAULTY_INSTRUCTION = 1001,
    FAULTY_NETWORK_TYPE = 1002,
    FAULTY_DELAYVALUE = 1003,
    FAULTY_PLAYOUTMODE = 1004,
    CORRUPT_INSTANCE = 1005,
    ILLEGAL_MASTER_SLAVE_SWITCH = 1006,
    MASTER_SLAVE_ERROR = 1007,
    UNKNOWN_BUFSTAT_DECISION = 2001,
    RECOUT_ERROR_DECODING = 2002,
    RECOUT_ERROR_SAMPLEUNDERRUN = 2003,
    RECOUT_ERROR_DECODED_TOO_MUCH = 2004,
    RECIN_CNG_ERROR = 3001,
    RECIN_UNKNOWNPAYLOAD = 3002,
    RECIN_BUFFERINSERT_ERROR = 3003,
    PBUFFER_INIT_ERROR = 4001,
    PBUFFER_INSERT_ERROR1 = 4002,
    PBUFFER_INSERT_ERROR2 = 4003,
    PBUFFER_INSERT_ERROR3 = 4004,
    PBUFFER_INSERT_ERROR4 = 4005,
    PBUFFER_INSERT_ERROR5 = 4006,
    UNKNOWN_G723_HEADER = 4007,
    PBUFFER_NONEXISTING_PACKET = 4008,
    PBUFFER_NOT_INITIALIZED = 4009,
    AMBIGUOUS_ILBC_FRAME_SIZE = 4010,
    CODEC_DB_FULL = 5001,
    CODEC_DB_NOT_EXIST1 = 5002,
    CODEC_DB_NOT_EXIST2 = 5003,
    CODEC_DB_NOT_EXIST3 = 5004,
    CODEC_DB_NOT_EXIST4 = 5005,
    CODEC_DB_UNKNOWN_CODEC = 5006,
    CODEC_DB_PAYLOAD_TAKEN = 5007,
    CODEC_DB_UNSUPPORTED_CODEC = 5008,
    CODEC_DB_UNSUPPORTED_FS = 5009,
    DTMF_DEC_PARAMETER_ERROR = 6001,
    DTMF_INSERT_ERROR = 6002,
    DTMF_GEN_UNKNOWN_SAMP_FREQ = 6003,
    DTMF_NOT_SUPPORTED = 6004,
    RED_SPLIT_ERROR1 = 7001,
    RED_SPLIT_ERROR2 = 7002,
    RTP_TOO_SHORT_PACKET = 7003,
    RTP_CORRUPT_PACKET = 7004
};

} // namespace ruvedor
