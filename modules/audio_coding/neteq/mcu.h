// The packet side (MCU) of a NetEQ instance: packet insertion with payload
// splitting, the per-call buffer-status decision and the instruction message
// to the signal side. One instance is used by one thread at a time.
#pragma once

#include <cstdint>

#include "modules/audio_coding/neteq/automode.h"
#include "modules/audio_coding/neteq/codec_db.h"
#include "modules/audio_coding/neteq/dtmf.h"
#include "modules/audio_coding/neteq/mcu_dsp_common.h"
#include "modules/audio_coding/neteq/packet_buffer.h"

namespace ruvedor {

// Receive statistics (RFC 3550 jitter in Q4).
struct RuveDorNetEQ_RTCP_t {
    int16_t cycles;
    uint16_t max_seq;
    uint16_t base_seq;
    uint32_t received;
    uint32_t rec_prior;
    uint32_t exp_prior;
    int32_t jitter;
    int32_t transit;
};

struct BufstatsInst_t {
    uint16_t cngState;        // 0 none, 1 RFC 3389, 2 codec-internal
    int16_t noExpand;         // 0 after expand or fade
    int32_t uw32_CNGplayedTS;
    int16_t avgDelayMsQ8;
    int16_t maxDelayMs;
    AutomodeInst_t Automode_inst;
};

// Decisions of the buffer-status logic.
enum {
    BUFSTATS_DO_NORMAL = 0,
    BUFSTATS_DO_ACCELERATE = 1,
    BUFSTATS_DO_MERGE = 2,
    BUFSTATS_DO_EXPAND = 3,
    BUFSTAT_REINIT = 4,
    BUFSTATS_DO_RFC3389CNG_PACKET = 5,
    BUFSTATS_DO_RFC3389CNG_NOPACKET = 6,
    BUFSTATS_DO_INTERNAL_CNG_NOPACKET = 7,
    BUFSTATS_DO_PREEMPTIVE_EXPAND = 8,
    BUFSTAT_REINIT_DECODER = 9,
    BUFSTATS_DO_DTMF_ONLY = 10,
    BUFSTATS_DO_ALTERNATIVE_PLC = 11,
    BUFSTATS_DO_ALTERNATIVE_PLC_INC_TS = 12,
    BUFSTATS_DO_AUDIO_REPETITION = 13,
    BUFSTATS_DO_AUDIO_REPETITION_INC_TS = 14
};

enum { kWaitingTimeSlots = 100 };

struct MCUInst_t {
    int16_t current_Codec;
    int16_t current_Payload;
    uint32_t timeStamp;          // next play timestamp (internal clock)
    int16_t millisecondsPerCall;
    int16_t timestampsPerCall;
    uint16_t fs;
    uint32_t ssrc;
    int16_t new_codec;           // first-packet flag
    int16_t first_packet;        // stream-reset flag
    int16_t stream_unplayed;     // no decoder started on the current stream yet
    const uint16_t* pw16_readAddress;  // DSP-to-MCU message
    uint16_t* pw16_writeAddress;       // MCU-to-DSP message
    int32_t writeCapacityW16;          // room of the MCU-to-DSP message
    void* main_inst;
    CodecDbInst_t codec_DB_inst;
    SplitInfo_t PayloadSplit_inst;
    RuveDorNetEQ_RTCP_t RTCP_inst;
    PacketBuf_t PacketBuffer_inst;
    BufstatsInst_t BufferStat_inst;
    dtmf_inst_t_ DTMF_inst;
    int32_t NoOfExpandCalls;
    int16_t AVT_PlayoutOn;
    int32_t NetEqPlayoutMode;
    int16_t one_desc;
    uint32_t lostTS;
    uint32_t lastReportTS;
    int32_t waitingTimes[kWaitingTimeSlots];
    int16_t len_waiting_times;
    int16_t next_waiting_time_index;
    uint32_t externalTS;
    uint32_t internalTS;
    int16_t TSscalingInitialized;
    int16_t scalingFactor;
    int32_t amrPackingFormat;    // 0 bandwidth-efficient, 1 octet-aligned
    int32_t usingStereo;
};

// Reset of the MCU half (from instance assignment).
int RuveDorNetEQ_McuReset(MCUInst_t* inst);

// --- insertion (recin.cpp) ---
int RuveDorNetEQ_RecInInternal(MCUInst_t* inst, RTPPacket_t* packet, uint32_t arrival);
int RuveDorNetEQ_RTCPInit(RuveDorNetEQ_RTCP_t* s, uint16_t seq);
int RuveDorNetEQ_RTCPUpdate(RuveDorNetEQ_RTCP_t* s, uint16_t seq, uint32_t ts, uint32_t arrival);
int RuveDorNetEQ_RedundancySplit(RTPPacket_t* packets, int count, int* number);
int RuveDorNetEQ_SplitAndInsertPayload(const RTPPacket_t* packet, PacketBuf_t* buffer,
                                       const SplitInfo_t* split, int16_t* flushed, int amrFormat);
int RuveDorNetEQ_GetPacketLen(const RTPPacket_t* packet, const SplitInfo_t* split, uint16_t fs,
                              int amrFormat);
uint32_t RuveDorNetEQ_ScaleTimestampInternalToExternal(const MCUInst_t* inst, uint32_t ts);

// Bit reader over an AMR payload (both RFC 4867 formats).
struct tagCODEC_AMRNB_DECODER_COPY {
    int32_t octetAligned;
    const uint8_t* data;
    int32_t length;      // bytes readable at `data`
    uint32_t tocByte;
    uint32_t tocBit;
    uint32_t frameByte;
    uint32_t frameBit;
};
extern const uint8_t m_aucCodecAmrnbfBitSizeTblCopy[9];
int RuveDorAmr_GetFrmCnt_Copy(tagCODEC_AMRNB_DECODER_COPY* r, const uint8_t* payload, int len,
                              int* count);
// `frame` has room for 32 bytes.
int RuveDorAmr_GetFrame_Copy(tagCODEC_AMRNB_DECODER_COPY* r, int* q, int* frameType,
                             uint8_t* frame, int* bytes);

// --- decision (mcu.cpp) ---
int RuveDorNetEQ_SignalMcu(MCUInst_t* inst);
uint16_t RuveDorNetEQ_BufstatsDecision(BufstatsInst_t* s, int16_t frameSize, int32_t curSize,
                                       uint32_t target, uint32_t available, int noPacket,
                                       int cngPacket, int prevPlayMode, int playoutMode,
                                       int timestampsPerCall, int32_t noOfExpandCalls,
                                       int16_t fsMult, int16_t lastModeBGNonly, int playDtmf);
int RuveDorNetEQ_McuSetFs(MCUInst_t* inst, uint16_t fs);
int RuveDorNetEQ_ResetMcuInCallStats(MCUInst_t* inst);
int RuveDorNetEQ_StoreWaitingTime(MCUInst_t* inst, int32_t calls);

} // namespace ruvedor
