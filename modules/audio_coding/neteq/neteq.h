// NetEQ's public functions: one caller-allocated instance per received
// stream, payloads in as they arrive, exactly 10 ms of PCM out per call.
// An instance is used by one thread at a time; the caller serialises.
#pragma once

#include <cstdint>

#include "modules/audio_coding/neteq/mcu_dsp_common.h"

namespace ruvedor {

struct RuveDorNetEQ_NetworkStatistics {
    uint16_t currentBufferSize;    // ms
    uint16_t preferredBufferSize;  // ms
    uint16_t jitterPeaksFound;
    uint16_t currentPacketLossRate;  // Q14
    uint16_t currentDiscardRate;
    uint16_t currentExpandRate;
    uint16_t currentPreemptiveRate;
    uint16_t currentAccelerateRate;
    int32_t clockDriftPPM;
};

int RuveDorNetEQ_AssignSize(int* sizeInBytes);
int RuveDorNetEQ_Assign(void** inst, void* memory);
int RuveDorNetEQ_Init(void* inst, uint16_t fs);
int RuveDorNetEQ_GetRecommendedBufferSize(void* inst, const RuveDorNetEQDecoder* decoders, int count,
                                          RuveDorNetEQNetworkType type, int* maxPackets, int* bytes);
int RuveDorNetEQ_AssignBuffer(void* inst, int maxPackets, void* memory, int sizeInBytes);
int RuveDorNetEQ_FlushBuffers(void* inst);
int RuveDorNetEQ_SetAVTPlayout(void* inst, int on);
int RuveDorNetEQ_SetExtraDelay(void* inst, int ms);
int RuveDorNetEQ_SetPlayoutMode(void* inst, RuveDorNetEQPlayoutMode mode);
int RuveDorNetEQ_SetBGNMode(void* inst, RuveDorNetEQBGNMode mode);
int RuveDorNetEQ_GetBGNMode(const void* inst, RuveDorNetEQBGNMode* mode);
int RuveDorNetEQ_SetAmrPackingFormat(void* inst, int format);
int RuveDorNetEQ_CodecDbAdd(void* inst, const RuveDorNetEQ_CodecDef* def);
int RuveDorNetEQ_CodecDbRemove(void* inst, RuveDorNetEQDecoder codec);
int RuveDorNetEQ_RecInRTPStruct(void* inst, const RuveDorNetEQ_RTPInfo* info, const uint8_t* payload,
                                int16_t length, uint32_t arrival);
int RuveDorNetEQ_RecOut(void* inst, int16_t* out, int16_t* len);
int RuveDorNetEQ_RecOutMasterSlave(void* inst, int16_t* out, int16_t* len, void* msInfo, int16_t isMaster);
int RuveDorNetEQ_GetMasterSlaveInfoSize();
int RuveDorNetEQ_GetSpeechTimeStamp(void* inst, uint32_t* timestamp);
int RuveDorNetEQ_GetSpeechOutputType(void* inst, RuveDorNetEQOutputType* type);
int RuveDorNetEQ_GetNetworkStatistics(void* inst, RuveDorNetEQ_NetworkStatistics* stats);
int RuveDorNetEQ_GetRawFrameWaitingTimes(void* inst, int maxCount, int32_t* out);
typedef int (*RuveDorNetEQ_VADInitFunction)(void* state);
typedef int (*RuveDorNetEQ_VADSetmodeFunction)(void* state, int mode);
typedef int (*RuveDorNetEQ_VADFunction)(void* state, int16_t fs, const int16_t* samples, int16_t count);
int RuveDorNetEQ_SetVADInstance(void* inst, void* vad, RuveDorNetEQ_VADInitFunction init,
                                RuveDorNetEQ_VADSetmodeFunction setMode, RuveDorNetEQ_VADFunction process);
int RuveDorNetEQ_SetVADMode(void* inst, int mode);
int RuveDorNetEQ_GetNackList(void* inst, uint16_t* list, uint16_t* count);
int RuveDorNetEQ_GetErrorCode(const void* inst);
int RuveDorNetEQ_GetErrorName(int code, char* out, int length);

} // namespace ruvedor
