#include "modules/audio_coding/neteq/packet_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

bool knownRate(uint16_t fs) { return fs == 8000 || fs == 16000 || fs == 32000 || fs == 48000; }

int headerWords(int slots) { return 13 * slots + slots / 2; }

void clearSlot(PacketBuf_t* b, int i)
{
    b->payloadType[i] = -1;
    b->payloadLengthBytes[i] = 0;
    b->seqNumber[i] = 0;
    b->packetDurationMs[i] = 0;
    b->timeStamp[i] = 0;
    b->waitingTime[i] = 0;
    b->rcuPlCntr[i] = 0;
    b->payloadLocation[i] = nullptr;
}

// Calls f(slot) for every stored packet in slot order. The scan ends at the
// last stored one: a channel's buffer has room for hundreds of packets and
// holds a few, and it is walked several times every 10 ms. `f` may free the
// slot it is given.
template <typename F>
void forEachStored(const PacketBuf_t* b, F f)
{
    int left = b->numPacketsInBuffer;
    for (int i = 0; i < b->maxInsertPositions && left > 0; ++i) {
        if (b->payloadLengthBytes[i] == 0) continue;
        --left;
        f(i);
    }
}

} // namespace

int64_t RuveDorNetEQ_PacketBufferNowMs(const PacketBuf_t* buf)
{
    if (buf->nowMs) return buf->nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int RuveDorNetEQ_PacketBufferInit(PacketBuf_t* b, int slots, int16_t* memory, int sizeW16)
{
    const RuveDorNetEQ_NowMsFn clock = b->nowMs;
    if (slots < 2 || slots > 1000 || !memory || sizeW16 < 150) return -PBUFFER_INIT_ERROR;
    // The slot arrays must leave a payload area, and the pointer array wants alignment.
    if (headerWords(slots) >= sizeW16 || reinterpret_cast<uintptr_t>(memory) % alignof(int16_t*))
        return -PBUFFER_INIT_ERROR;
    std::memset(b, 0, sizeof(*b));
    std::memset(memory, 0, static_cast<size_t>(sizeW16) * 2);
    b->nowMs = clock;
    b->maxInsertPositions = slots;
    auto* p = reinterpret_cast<uint8_t*>(memory);
    b->payloadLocation = reinterpret_cast<int16_t**>(p);
    p += 8 * slots;
    b->timeStamp = reinterpret_cast<uint32_t*>(p);
    p += 4 * slots;
    b->waitingTime = reinterpret_cast<int32_t*>(p);
    p += 4 * slots;
    b->seqNumber = reinterpret_cast<uint16_t*>(p);
    p += 2 * slots;
    b->packetDurationMs = reinterpret_cast<uint16_t*>(p);
    p += 2 * slots;
    b->payloadType = reinterpret_cast<int16_t*>(p);
    p += 2 * slots;
    b->payloadLengthBytes = reinterpret_cast<int16_t*>(p);
    p += 2 * slots;
    b->rcuPlCntr = reinterpret_cast<int16_t*>(p);
    p += 2 * slots;
    b->nackMark = p;
    b->startPayloadMemory = memory + headerWords(slots);
    b->memorySizeW16 = sizeW16 - headerWords(slots);
    for (int i = 0; i < slots; ++i) b->payloadType[i] = -1;
    RuveDorNetEQ_PacketBufferFlush(b);
    return 0;
}

int RuveDorNetEQ_PacketBufferFlush(PacketBuf_t* b)
{
    if (!b->startPayloadMemory) return 0;
    for (int i = 0; i < b->maxInsertPositions; ++i) clearSlot(b, i);
    b->currentMemoryPos = b->startPayloadMemory;
    b->numPacketsInBuffer = 0;
    b->insertPosition = -1;
    b->lastExtractedSeq = 0;
    b->newestInsertedSeq = 0;
    b->newestSlot = 0;
    b->nothingExtracted = 1;
    b->nothingInserted = 1;
    b->lastNackRequestMs = 0;
    b->windowStartTs = 0;
    b->lastExtractedTs = 0;
    b->intervalSum = 0;
    b->lastIntervalMs = 10;
    b->testCalls = 0;
    b->prevWindowRatio = 0;
    b->prevWaitTarget = 50;
    b->testWaitTime = 50;
    return 0;
}

// A hostile packet size or a long wait saturates instead of overflowing.
static int32_t clampWaiting(int64_t v)
{
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

int RuveDorNetEQ_PacketBufferInsert(PacketBuf_t* b, const RTPPacket_t* pkt, int16_t* flushed)
{
    *flushed = 0;
    if (!b->startPayloadMemory) return -1;
    const int len = pkt->payloadLen - (pkt->oddStart ? 1 : 0);
    if (len <= 0 || !pkt->payload || (len + 1) / 2 > b->memorySizeW16) return -1;
    const int slots = b->maxInsertPositions;

    bool duplicate = false;
    forEachStored(b, [&](int i) { duplicate = duplicate || b->timeStamp[i] == pkt->timeStamp; });
    if (duplicate) return 0;

    int32_t waiting = 0;
    const uint16_t behind = static_cast<uint16_t>(b->newestInsertedSeq - pkt->seqNumber);
    if (!b->nothingInserted && behind >= 1 && behind <= 32766 && b->fs > 0)
        waiting = clampWaiting(static_cast<int64_t>(behind) * b->packSizeSamples * 1000 / b->fs / 10);

    // Only once something was played is there a "too old".
    if (!b->nothingExtracted && pkt->seqNumber <= b->lastExtractedSeq &&
        (pkt->seqNumber - b->lastExtractedSeq + 65535) > slots)
        return 0;

    const int words = (len + 1) / 2;
    int slot = -1;
    if (b->numPacketsInBuffer == 0) {
        b->currentMemoryPos = b->startPayloadMemory;
        slot = 0;
    } else {
        b->insertPosition = (b->insertPosition + 1) % slots;
        // The payload area is a ring: a payload goes at the write position when it
        // ends before the next stored payload (or the area's end), else at the start
        // when it ends before the oldest stored one there. Only a full area flushes;
        // flushing whenever the write position reached the end dropped every
        // buffered packet every few seconds on a buffer that never ran empty.
        int16_t* const end = b->startPayloadMemory + b->memorySizeW16;
        const auto roomUpTo = [&](const int16_t* from) {
            int16_t* limit = end;
            forEachStored(b, [&](int i) {
                if (b->payloadLocation[i] >= from && b->payloadLocation[i] < limit) limit = b->payloadLocation[i];
            });
            return limit;
        };
        bool fits = b->currentMemoryPos + words <= roomUpTo(b->currentMemoryPos);
        if (!fits && roomUpTo(b->currentMemoryPos) == end) {
            b->currentMemoryPos = b->startPayloadMemory;
            fits = b->currentMemoryPos + words <= roomUpTo(b->currentMemoryPos);
        }
        if (!fits) {
            RuveDorNetEQ_PacketBufferFlush(b);
            *flushed = 1;
            slot = 0;
        } else {
            for (int i = b->insertPosition; i < slots && slot < 0; ++i)
                if (b->payloadLengthBytes[i] == 0) slot = i;
            for (int i = 0; i < slots && slot < 0; ++i)
                if (b->payloadLengthBytes[i] == 0) slot = i;
            if (slot < 0) {
                RuveDorNetEQ_PacketBufferFlush(b);
                *flushed = 1;
                slot = 0;
            }
        }
    }
    if (*flushed) waiting = 0;
    b->insertPosition = slot;

    std::memcpy(b->currentMemoryPos, pkt->payload + (pkt->oddStart ? 1 : 0), static_cast<size_t>(len));
    b->payloadLocation[slot] = b->currentMemoryPos;
    b->payloadLengthBytes[slot] = static_cast<int16_t>(len);
    b->payloadType[slot] = static_cast<int16_t>(pkt->payloadType);
    b->seqNumber[slot] = pkt->seqNumber;
    b->packetDurationMs[slot] = static_cast<uint16_t>(pkt->durationMs > 0 ? pkt->durationMs : 0);
    b->timeStamp[slot] = pkt->timeStamp;
    b->rcuPlCntr[slot] = pkt->rcuPlCntr;
    b->waitingTime[slot] = waiting;

    const uint16_t ahead = static_cast<uint16_t>(pkt->seqNumber - b->newestInsertedSeq);
    const bool newer = b->nothingInserted || (ahead != 0 && ahead < 32768);
    if (newer) {
        b->newestInsertedSeq = pkt->seqNumber;
        b->newestSlot = static_cast<uint16_t>(slot);
    } else if (b->newestSlot != slot && b->payloadLengthBytes[b->newestSlot] != 0) {
        b->waitingTime[slot] = clampWaiting(static_cast<int64_t>(b->waitingTime[slot]) + b->waitingTime[b->newestSlot]);
    }
    ++b->numPacketsInBuffer;
    b->currentMemoryPos += words;
    b->nothingInserted = 0;
    return 0;
}

int RuveDorNetEQ_PacketBufferExtract(PacketBuf_t* b, RTPPacket_t* pkt, int slot, int32_t* waiting)
{
    if (!b->startPayloadMemory) return -PBUFFER_NOT_INITIALIZED;
    if (slot < 0 || slot >= b->maxInsertPositions) return -NETEQ_OTHER_ERROR;
    if (b->payloadLengthBytes[slot] <= 0) return -PBUFFER_NONEXISTING_PACKET;
    pkt->payload = reinterpret_cast<const uint8_t*>(b->payloadLocation[slot]);
    pkt->payloadLen = b->payloadLengthBytes[slot];
    pkt->payloadType = b->payloadType[slot];
    pkt->seqNumber = b->seqNumber[slot];
    pkt->timeStamp = b->timeStamp[slot];
    pkt->durationMs = static_cast<int16_t>(b->packetDurationMs[slot]);
    pkt->rcuPlCntr = b->rcuPlCntr[slot];
    pkt->oddStart = 0;
    if (waiting) *waiting = b->waitingTime[slot];
    b->nothingExtracted = 0;
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "NACK extract data for play seqno %d", pkt->seqNumber);
    clearSlot(b, slot);

    const uint16_t seq = pkt->seqNumber;
    if (seq == static_cast<uint16_t>(b->lastExtractedSeq + 1) && knownRate(b->fs))
        b->lastIntervalMs = static_cast<uint16_t>(
            static_cast<uint32_t>(pkt->timeStamp - b->lastExtractedTs) * 1000ull / b->fs);
    b->lastExtractedSeq = seq;
    b->lastExtractedTs = pkt->timeStamp;
    --b->numPacketsInBuffer;
    b->intervalSum = static_cast<uint16_t>(b->intervalSum + b->lastIntervalMs / 10);
    return 0;
}

int RuveDorNetEQ_PacketBufferFindLowestTimestamp(PacketBuf_t* b, uint32_t current, uint32_t* ts,
                                                 int* slot, int eraseOld, int16_t* payloadType)
{
    *ts = 0;
    *slot = -1;
    *payloadType = -1;
    if (!b->startPayloadMemory) return -PBUFFER_NOT_INITIALIZED;
    int32_t best = 0;
    int16_t bestRed = 0;
    int erased = 0;
    forEachStored(b, [&](int i) {
        const int32_t d = static_cast<int32_t>(b->timeStamp[i] - current);
        if (eraseOld && d < 0 && d > -30000) {
            b->payloadType[i] = -1;
            b->payloadLengthBytes[i] = 0;
            b->packetDurationMs[i] = 0;
            ++erased;
            ++b->discardedPackets;
            return;
        }
        if (*slot < 0 || d < best || (d == best && b->rcuPlCntr[i] < bestRed)) {
            best = d;
            bestRed = b->rcuPlCntr[i];
            *slot = i;
        }
    });
    b->numPacketsInBuffer -= erased;
    if (*slot >= 0) {
        *ts = b->timeStamp[*slot];
        *payloadType = b->payloadType[*slot];
    }
    return 0;
}

int32_t RuveDorNetEQ_PacketBufferGetSize(const PacketBuf_t* b, uint16_t fs)
{
    if (!b->startPayloadMemory) return 0;
    int64_t size = 0;
    forEachStored(b, [&](int i) {
        if (b->packetDurationMs[i] > 0)
            size += static_cast<int64_t>(b->packetDurationMs[i]) * fs / 1000;
        else
            size += b->packSizeSamples;
    });
    return size < 0 ? 0 : static_cast<int32_t>(size);
}

void RuveDorNetEQ_IncrementWaitingTimes(PacketBuf_t* b)
{
    if (!b->startPayloadMemory) return;
    forEachStored(b, [&](int i) { ++b->waitingTime[i]; });
}

int RuveDorNetEQ_HasPacketBufferToExtract(PacketBuf_t* b, int slot)
{
    if (!b->startPayloadMemory || slot < 0 || slot >= b->maxInsertPositions) return 1;
    ++b->testCalls;
    int target = 0;
    if (RuveDorNetEQ_PacketBufferNowMs(b) < b->lastNackRequestMs + 2000) {
        target = b->testWaitTime;
        if (b->testCalls % 50 == 0) {
            if (knownRate(b->fs)) {
                const int64_t w =
                    static_cast<int64_t>(static_cast<uint32_t>(b->lastExtractedTs - b->windowStartTs)) *
                    100 / b->fs;
                if (w > 0 && b->windowStartTs != 0) {
                    const double r = static_cast<double>(b->intervalSum) / static_cast<double>(w);
                    const int old = target;
                    if ((r <= 0.75) != (b->prevWindowRatio <= 0.75))
                        target = (target + b->prevWaitTarget) / 2;
                    else if (r < 0.75)
                        target = static_cast<int>(target * 1.1 + 10);
                    else if (r > 0.75)
                        target = static_cast<int>(target * 0.9);
                    if (target > 65535) target = 65535;
                    b->prevWaitTarget = static_cast<uint16_t>(old);
                    b->testWaitTime = static_cast<uint16_t>(target);
                    b->prevWindowRatio = r;
                    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, -1,
                               "NACK testWaitTime %d, numPacketsInBuffer %d", target,
                               b->numPacketsInBuffer);
                }
            }
            b->intervalSum = 0;
            b->windowStartTs = b->lastExtractedTs;
        }
        if (b->numPacketsInBuffer * 4 > b->maxInsertPositions * 3) return 1;
    }
    // Nothing played yet since a flush: whatever comes first is in order.
    if (b->nothingExtracted || static_cast<uint16_t>(b->lastExtractedSeq + 1) == b->seqNumber[slot] ||
        static_cast<int16_t>(b->seqNumber[slot] - static_cast<uint16_t>(b->lastExtractedSeq + 1)) < 0)
        return 1;
    if (b->maxInsertPositions < target) {
        int minDur = 60;
        for (int i = 0; i < b->maxInsertPositions; ++i) {
            if (b->payloadLengthBytes[i] == 0) continue;
            const int d = b->packetDurationMs[i] > 0 ? b->packetDurationMs[i] : 10;
            if (d < minDur) minDur = d;
        }
        const int x = b->maxInsertPositions * minDur / 10;
        const int cap = x / 2 + x / 4;
        if (target > cap) target = cap;
        b->testWaitTime = static_cast<uint16_t>(target);
    }
    return b->waitingTime[slot] >= target ? 1 : 0;
}

void RuveDorNetEQ_PacketBufferGetNackList(PacketBuf_t* b, uint16_t* list, int* count)
{
    *count = 0;
    b->lastNackRequestMs = RuveDorNetEQ_PacketBufferNowMs(b);
    if (!b->startPayloadMemory || b->nothingInserted || b->nothingExtracted) return;
    const int slots = b->maxInsertPositions;
    if (b->numPacketsInBuffer * 4 > slots * 3) return;
    int span = static_cast<uint16_t>(b->newestInsertedSeq - b->lastExtractedSeq);
    if (span > slots) span = slots;
    std::memset(b->nackMark, 0, static_cast<size_t>(slots));
    for (int i = 0; i < slots; ++i) {
        if (b->payloadLengthBytes[i] == 0) continue;
        const int k = static_cast<uint16_t>(b->seqNumber[i] - b->lastExtractedSeq - 1);
        if (k < slots) b->nackMark[k] = 1;
    }
    for (int k = 0; k < span; ++k)
        if (!b->nackMark[k]) list[(*count)++] = static_cast<uint16_t>(b->lastExtractedSeq + 1 + k);
}

} // namespace ruvedor
