// The packet buffer of one NetEQ instance on memory handed in by the caller:
// payloads ordered by timestamp, with retransmission support (the list of
// missing sequence numbers and an adaptive hold-back of out-of-order packets).
// Not thread-safe; the instance's caller serialises insertion and playout.
#pragma once

#include <cstdint>

#include "modules/audio_coding/neteq/mcu_dsp_common.h"

namespace ruvedor {

// Milliseconds of a monotonic clock; tests install a fake one.
typedef int64_t (*RuveDorNetEQ_NowMsFn)();

struct PacketBuf_t {
    uint16_t packSizeSamples;
    int16_t* startPayloadMemory;
    int32_t memorySizeW16;
    int16_t* currentMemoryPos;
    int32_t numPacketsInBuffer;
    int32_t insertPosition;
    int32_t maxInsertPositions;
    // Per-slot arrays carved from the caller's memory (widest first).
    int16_t** payloadLocation;
    uint32_t* timeStamp;
    int32_t* waitingTime;
    uint16_t* seqNumber;
    uint16_t* packetDurationMs;
    int16_t* payloadType;
    int16_t* payloadLengthBytes;
    int16_t* rcuPlCntr;
    uint8_t* nackMark;
    uint16_t lastExtractedSeq;
    uint16_t newestInsertedSeq;
    uint16_t newestSlot;
    uint8_t nothingExtracted;
    uint8_t nothingInserted;
    int32_t discardedPackets;
    int64_t lastNackRequestMs;
    uint16_t fs;
    uint32_t windowStartTs;
    uint32_t lastExtractedTs;
    uint16_t intervalSum;
    uint16_t lastIntervalMs;
    uint16_t testCalls;
    double prevWindowRatio;
    uint16_t prevWaitTarget;
    uint16_t testWaitTime;
    RuveDorNetEQ_NowMsFn nowMs;  // null: the process's monotonic clock
};

int RuveDorNetEQ_PacketBufferInit(PacketBuf_t* buf, int maxSlots, int16_t* memory, int sizeW16);
int RuveDorNetEQ_PacketBufferFlush(PacketBuf_t* buf);
int RuveDorNetEQ_PacketBufferInsert(PacketBuf_t* buf, const RTPPacket_t* packet, int16_t* flushed);
// The packet's payload points into the buffer memory; it stays valid until the next insertion.
int RuveDorNetEQ_PacketBufferExtract(PacketBuf_t* buf, RTPPacket_t* packet, int slot,
                                     int32_t* waitingTime);
int RuveDorNetEQ_PacketBufferFindLowestTimestamp(PacketBuf_t* buf, uint32_t currentTs,
                                                 uint32_t* timestamp, int* slot, int eraseOld,
                                                 int16_t* payloadType);
int32_t RuveDorNetEQ_PacketBufferGetSize(const PacketBuf_t* buf, uint16_t fs);
void RuveDorNetEQ_IncrementWaitingTimes(PacketBuf_t* buf);
int RuveDorNetEQ_HasPacketBufferToExtract(PacketBuf_t* buf, int slot);
// `list` holds at least as many entries as the buffer has slots.
void RuveDorNetEQ_PacketBufferGetNackList(PacketBuf_t* buf, uint16_t* list, int* count);

// Monotonic milliseconds as the buffer sees them.
int64_t RuveDorNetEQ_PacketBufferNowMs(const PacketBuf_t* buf);

} // namespace ruvedor
