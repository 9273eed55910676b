// The MCU's per-call work: buffer-status decision, retransmission hold-back
// and the instruction message with the payloads for the signal side.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "modules/audio_coding/neteq/mcu.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

// Zeroes everything except the clock, which is saved around the memset. The message addresses are
// cleared too, so SignalMcu returns an error until they are set again.
int RuveDorNetEQ_McuReset(MCUInst_t* m)
{
    const RuveDorNetEQ_NowMsFn clock = m->PacketBuffer_inst.nowMs;
    std::memset(m, 0, sizeof(*m));
    m->PacketBuffer_inst.nowMs = clock;
    // -1 means none, because 0 is a valid codec index and payload type.
    m->current_Codec = -1;
    m->current_Payload = -1;
    m->fs = 8000;
    m->millisecondsPerCall = 10;
    m->timestampsPerCall = 80;
    m->first_packet = 1;
    m->NetEqPlayoutMode = kPlayoutOn;
    RuveDorNetEQ_DbReset(&m->codec_DB_inst);
    RuveDorNetEQ_ResetAutomode(&m->BufferStat_inst.Automode_inst, 0);
    RuveDorNetEQ_DtmfDecoderInit(&m->DTMF_inst, 8000, 560);
    return 0;
}

// An unsupported rate is refused before anything changes. For 32000 Hz a 10 ms call is 320
// timestamps and the DTMF tolerance becomes 2240.
int RuveDorNetEQ_McuSetFs(MCUInst_t* m, uint16_t fs)
{
    if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return -CODEC_DB_UNSUPPORTED_FS;
    m->fs = fs;
    m->timestampsPerCall = static_cast<int16_t>(m->millisecondsPerCall * fs / 1000);
    RuveDorNetEQ_DtmfDecoderInit(&m->DTMF_inst, fs, static_cast<int16_t>(560 * (fs / 8000)));
    return 0;
}

int RuveDorNetEQ_ResetMcuInCallStats(MCUInst_t* m)
{
    m->lostTS = 0;
    m->lastReportTS = 0;
    m->PacketBuffer_inst.discardedPackets = 0;
    return 0;
}

// Ring buffer: once it is full, the newest value overwrites the oldest and the length stays at
// kWaitingTimeSlots.
int RuveDorNetEQ_StoreWaitingTime(MCUInst_t* m, int32_t calls)
{
    m->waitingTimes[m->next_waiting_time_index] = calls;
    m->next_waiting_time_index = static_cast<int16_t>((m->next_waiting_time_index + 1) % kWaitingTimeSlots);
    if (m->len_waiting_times < kWaitingTimeSlots) ++m->len_waiting_times;
    return 0;
}

// Picks the action for this call from the playout timestamp, the lowest packet timestamp and the
// buffer level. It also updates the level filter, delay statistics and noExpand, so it must run
// just once per call. curSize is in 8 kHz samples whatever the real rate; spc and the timestamps
// are in real samples.
uint16_t RuveDorNetEQ_BufstatsDecision(BufstatsInst_t* s, int16_t frameSize, int32_t curSize,
                                       uint32_t target, uint32_t available, int noPacket,
                                       int cngPacket, int prevMode, int playoutMode, int spc,
                                       int32_t expandCalls, int16_t fsMult, int16_t bgnOnly,
                                       int playDtmf)
{
    AutomodeInst_t& a = s->Automode_inst;
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "NACK buffLevelFilt  %d,  optBufLevel %d",
               a.buffLevelFilt >> 8, a.optBufLevel >> 8);
    if (!(prevMode == MODE_SUCCESS_ACCELERATE || prevMode == MODE_LOWEN_ACCELERATE ||
          prevMode == MODE_SUCCESS_PREEMPTIVE || prevMode == MODE_LOWEN_PREEMPTIVE))
        a.prevTimeScale = 0;
    // During comfort noise the buffer level says little, so only the arrival counters advance, and
    // the time-scaling hold-off is halved on each call.
    if (prevMode == MODE_RFC3389CNG || prevMode == MODE_CODEC_INTERNAL_CNG) {
        a.packetIatCountSamp += static_cast<uint32_t>(spc);
        a.peakIatCountSamp += static_cast<uint32_t>(spc);
        a.timescaleHoldOff >>= 1;
    } else {
        RuveDorNetEQ_BufferLevelFilter(curSize, &a, spc, fsMult);
    }
    // Running average that keeps 511/512 of the old value; the cap at 32767 keeps the new term
    // within 16 bits.
    s->avgDelayMsQ8 = static_cast<int16_t>(((s->avgDelayMsQ8 * 511) >> 9) +
                                           (std::min<int32_t>(16 * curSize, 32767) >> 9));
    if (curSize / 8 > s->maxDelayMs) s->maxDelayMs = static_cast<int16_t>(std::min<int32_t>(curSize / 8, 32767));

    // The signed difference survives timestamp wrap: target 0x10 and available 0xFFFFFFF0 give
    // +32, an old packet.
    const int32_t gap = static_cast<int32_t>(target - available);  // >= 0: packet is due or old
    // These two modes never stretch or compress time. Gaps are filled by repetition for fax and by
    // the alternative PLC otherwise, with the INC_TS variants used when a later packet is already
    // waiting.
    if (playoutMode == kPlayoutOff || playoutMode == kPlayoutFax) {
        if (cngPacket)
            return gap + s->uw32_CNGplayedTS >= 0 ? BUFSTATS_DO_RFC3389CNG_PACKET
                                                  : BUFSTATS_DO_RFC3389CNG_NOPACKET;
        if (!noPacket) {
            if (target == available || gap + s->uw32_CNGplayedTS >= 0) return BUFSTATS_DO_NORMAL;
            if (s->cngState == 1) return BUFSTATS_DO_RFC3389CNG_NOPACKET;
            if (s->cngState == 2) return BUFSTATS_DO_INTERNAL_CNG_NOPACKET;
            return playoutMode == kPlayoutFax ? BUFSTATS_DO_AUDIO_REPETITION_INC_TS
                                              : BUFSTATS_DO_ALTERNATIVE_PLC_INC_TS;
        }
        if (s->cngState == 1) return BUFSTATS_DO_RFC3389CNG_NOPACKET;
        if (s->cngState == 2) return BUFSTATS_DO_INTERNAL_CNG_NOPACKET;
        return playoutMode == kPlayoutFax ? BUFSTATS_DO_AUDIO_REPETITION : BUFSTATS_DO_ALTERNATIVE_PLC;
    }

    // noExpand bars accelerate and preemptive expand right after concealment, where there is no
    // real speech to scale. After an error a waiting packet restarts the codec; without one,
    // concealment goes on.
    if (prevMode == MODE_EXPAND || prevMode == MODE_FADE_TO_BGN)
        s->noExpand = 0;
    else if (prevMode == MODE_ERROR)
        return noPacket ? BUFSTATS_DO_EXPAND : BUFSTAT_REINIT;
    else
        s->noExpand = 1;

    const int32_t pktLen = a.packetSpeechLenSamp;
    if (cngPacket) {
        // Timestamp sums wrap like the clock; a hostile gap must not overflow.
        const int64_t t = (static_cast<int64_t>(pktLen) * a.optBufLevel) >> 8;
        int64_t r = static_cast<int32_t>(static_cast<uint32_t>(gap) + static_cast<uint32_t>(s->uw32_CNGplayedTS));
        // r is negative while the packet still lies ahead. If that wait exceeds one and a half
        // times the target level t, the noise clock is moved on so that just t remains. With
        // 160-sample packets and a level of 512, t is 320; a gap of -1000 adds 680 to the clock
        // and leaves r = -320.
        if (t / 2 < -(t + r)) {
            s->uw32_CNGplayedTS = static_cast<int32_t>(static_cast<uint32_t>(s->uw32_CNGplayedTS) -
                                                       static_cast<uint32_t>(t + r));
            r = -t;
        }
        // An early CNG packet waits only if its kind of noise is already playing; otherwise it is
        // decoded at once to start the noise.
        return (r < 0 && prevMode == MODE_RFC3389CNG) ? BUFSTATS_DO_RFC3389CNG_NOPACKET
                                                        : BUFSTATS_DO_RFC3389CNG_PACKET;
    }
    int32_t extra = 0;
    // Converts the extra delay to packets in Q8, the unit of the buffer level: 20 ms at 8 kHz with
    // 160-sample packets gives 256, one packet.
    if (a.extraDelayMs > 0 && pktLen > 0) extra = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(a.extraDelayMs) * fsMult * 2048 / pktLen, INT32_MAX));

    // Tones replace concealment, so a pending DTMF event is generated only where expand would
    // otherwise run.
    const uint16_t expandResult = playDtmf ? BUFSTATS_DO_DTMF_ONLY : BUFSTATS_DO_EXPAND;
    if (noPacket) {
        if (s->cngState == 1) return BUFSTATS_DO_RFC3389CNG_NOPACKET;
        if (s->cngState == 2) return BUFSTATS_DO_INTERNAL_CNG_NOPACKET;
        return expandResult;
    }
    // After more than 1000 concealment calls the decoder's state has nothing to do with the
    // arriving packet, so it is reset first.
    if (expandCalls > 1000) return BUFSTAT_REINIT_DECODER;

    if (target == available) {
        if (!playDtmf && s->noExpand == 1) {
            const int32_t opt = a.optBufLevel;
            // Limits in Q8 packets: low is three quarters of the target, and high is at least one
            // packet above low. A target of 512 gives 384 and 640, so playout slows below 1.5
            // packets and speeds up from 2.5.
            const uint16_t low = static_cast<uint16_t>((opt >> 1) + (opt >> 2));
            const uint16_t high = static_cast<uint16_t>(std::max<int32_t>(opt, low + 256));
            const uint16_t e = static_cast<uint16_t>(std::max<int32_t>(extra, 0));
            const uint16_t highE = static_cast<uint16_t>(high + e);
            // The hold-off blocks both kinds of scaling, but a level of four times the upper limit
            // forces acceleration anyway.
            if ((a.buffLevelFilt >= highE && a.timescaleHoldOff == 0) ||
                a.buffLevelFilt >= static_cast<uint16_t>(4 * highE))
                return BUFSTATS_DO_ACCELERATE;
            if (a.buffLevelFilt < static_cast<uint16_t>(low + e) && a.timescaleHoldOff == 0)
                return BUFSTATS_DO_PREEMPTIVE_EXPAND;
        }
        return BUFSTATS_DO_NORMAL;
    }
    if (gap < 0) {  // a gap before the next packet
        const int64_t ahead = -static_cast<int64_t>(gap);
        // Decides whether to stop waiting for the missing audio. Concealment continues only while
        // the last call was an expand and neither its length, the size of the gap nor the buffer
        // level argues for moving on. A gap of 480 samples is covered after six calls of 80.
        const bool close = prevMode != MODE_EXPAND || expandCalls > 9 ||
                           ahead >= 1000 * spc ||
                           static_cast<int64_t>(ahead) <= static_cast<int64_t>(expandCalls) * spc ||
                           static_cast<int64_t>(a.optBufLevel) + extra < a.buffLevelFilt;
        if (!close) return expandResult;
        if (!bgnOnly && prevMode != MODE_RFC3389CNG && prevMode != MODE_CODEC_INTERNAL_CNG) {
            // Merge needs concealed signal to join onto, hence noExpand == 0. The other way in is
            // more than 160 buffered 8 kHz samples with frames shorter than a call; failing both,
            // one expand call comes first.
            if (s->noExpand == 0 || (std::min<int32_t>(16 * curSize, 32767) > 2560 && frameSize < spc))
                return BUFSTATS_DO_MERGE;
            return expandResult;
        }
        // After noise, speech resumes once the noise has covered the gap, or early when the buffer
        // is too full. The shift by 6 instead of 8 makes that limit four times the target: 1280
        // samples for a level of 512 and 160-sample packets.
        if (static_cast<int32_t>(static_cast<uint32_t>(gap) + static_cast<uint32_t>(s->uw32_CNGplayedTS)) >= 0 ||
            (((static_cast<int64_t>(a.optBufLevel) + extra) * pktLen) >> 6) < curSize)
            return BUFSTATS_DO_NORMAL;
        if (prevMode == MODE_RFC3389CNG) return BUFSTATS_DO_RFC3389CNG_NOPACKET;
        if (prevMode == MODE_CODEC_INTERNAL_CNG) return BUFSTATS_DO_INTERNAL_CNG_NOPACKET;
        return expandResult;
    }
    return BUFSTATS_DO_NORMAL;  // the next packet is old
}

namespace {

// Writer of the MCU-to-DSP message that never passes its capacity.
struct MsgWriter {
    uint16_t* w;
    int32_t cap;
    int32_t pos;
    // Callers must ask this before writing data of variable length, since word and bytes do no
    // check of their own. The few fixed words rely on SignalMcu's minimum capacity of 16.
    bool fits(int32_t words) const { return pos + words <= cap; }
    void word(uint16_t v) { w[pos++] = v; }
    void bytes(const void* data, int len)
    {
        // Clearing first gives an odd length a zero padding byte: 5 bytes take three words.
        std::memset(w + pos, 0, static_cast<size_t>((len + 1) / 2) * 2);
        std::memcpy(w + pos, data, static_cast<size_t>(len));
        pos += (len + 1) / 2;
    }
};

// Stores the signed timestamp jump in words 1 and 2, high half first; -80 becomes 0xFFFF and
// 0xFFB0.
void putJump(uint16_t* w, int32_t v)
{
    w[1] = static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16);
    w[2] = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF);
}

bool isTimeScaleMode(int m)
{
    return m == MODE_SUCCESS_ACCELERATE || m == MODE_LOWEN_ACCELERATE ||
           m == MODE_SUCCESS_PREEMPTIVE || m == MODE_LOWEN_PREEMPTIVE;
}

// The last lost frame before a packet in the buffer, before the decoder has
// concealed a whole frame's worth of it (and after it concealed the frames
// of the gap before it): the packet's payload goes to the DSP for the
// codec's in-band FEC to decode the lost frame (after the part already
// concealed, which is then a stretch of time); the frames before it are
// jumped over. The packet stays in the buffer for its own turn, so neither
// the buffer level nor the waiting times change; the frames still count as
// lost, and only what was concealed as expanded.
bool fecRecovery(MCUInst_t* m, MsgWriter& out, int slot, int16_t pt, uint32_t avail, uint32_t target,
                 int prevMode, int16_t bgnOnly)
{
    PacketBuf_t& buf = m->PacketBuffer_inst;
    BufstatsInst_t& bs = m->BufferStat_inst;
    const CodecDbInst_t& db = m->codec_DB_inst;
    // Comfort noise is excluded because a gap there is silence and not loss. Outside an expand
    // stretch nothing may have been played over the gap yet.
    if (slot < 0 || bgnOnly || m->current_Codec < 0 || m->current_Codec >= kNetEQNumKinds || bs.cngState != 0 ||
        prevMode == MODE_RFC3389CNG || prevMode == MODE_CODEC_INTERNAL_CNG ||
        (prevMode != MODE_EXPAND && bs.uw32_CNGplayedTS != 0))
        return false;
    const int pos = db.position[m->current_Codec];
    // The payload is only useful to the decoder now running, so that codec must support FEC, own
    // the payload type and have a packet that may already be taken.
    if (pos < 0 || !db.funcDecodeFec[pos] || RuveDorNetEQ_DbGetCodec(&db, pt) != m->current_Codec ||
        !RuveDorNetEQ_HasPacketBufferToExtract(&buf, slot))
        return false;
    RTPPacket_t p{};
    p.payload = reinterpret_cast<const uint8_t*>(buf.payloadLocation[slot]);
    p.payloadLen = buf.payloadLengthBytes[slot];
    const int samples = RuveDorNetEQ_GetPacketLen(&p, &m->PayloadSplit_inst, m->fs, m->amrPackingFormat);
    const int32_t gap = static_cast<int32_t>(avail - target);
    // The gap must be a whole number of frames, and concealment must have reached the last one
    // without finishing it. With 160-sample frames and a gap of 480, before is 320 and the played
    // count must be 320 to 479; at 400, 80 samples of the last frame are already concealed.
    const int32_t before = gap - samples;  // the gap's frames ahead of the one the FEC holds
    if (samples <= 0 || before < 0 || before % samples != 0 || bs.uw32_CNGplayedTS < before ||
        bs.uw32_CNGplayedTS - before >= samples || !out.fits(1 + (p.payloadLen + 1) / 2 + 1))
        return false;
    out.w[0] |= DSP_FEC_PAYLOAD;
    putJump(out.w, before);
    out.word(static_cast<uint16_t>(p.payloadLen));
    out.bytes(p.payload, p.payloadLen);
    m->lostTS += static_cast<uint32_t>(gap);
    bs.uw32_CNGplayedTS = 0;
    return true;
}

} // namespace

// Turns the DSP's report (timestamp, samples left, flag, mode word, frame length) into its next
// instruction. The reply has the instruction and flags in word 0, the jump in words 1 and 2, then
// blocks of a byte length and data, closed by a zero word. Returns 0 or a negative error.
int RuveDorNetEQ_SignalMcu(MCUInst_t* m)
{
    BufstatsInst_t& bs = m->BufferStat_inst;
    AutomodeInst_t& a = bs.Automode_inst;
    PacketBuf_t& buf = m->PacketBuffer_inst;
    if (!m->pw16_readAddress || !m->pw16_writeAddress || m->writeCapacityW16 < 16)
        return -NETEQ_OTHER_ERROR;
    const int16_t fsMult = static_cast<int16_t>(m->fs / 8000 > 0 ? m->fs / 8000 : 1);
    m->lastReportTS += static_cast<uint32_t>(m->timestampsPerCall);
    RuveDorNetEQ_IncrementWaitingTimes(&buf);

    const uint16_t* in = m->pw16_readAddress;
    uint32_t target;
    std::memcpy(&target, in, 4);
    // Until a decoder has started on this stream the DSP's timestamp is no
    // position in it (0 at first, another stream's after an SSRC change): the
    // stream's first packet stands in, so that neither where playback starts
    // nor which packets count as old depends on the sender's start timestamp.
    if (m->stream_unplayed) target = m->timeStamp;
    const int32_t samplesLeft = static_cast<int16_t>(in[2]);
    const int mdFlag = in[3];
    const int modeWord = in[4];
    const int16_t frameLen = static_cast<int16_t>(in[5]);
    MsgWriter out{m->pw16_writeAddress, m->writeCapacityW16, 3};
    out.w[0] = out.w[1] = out.w[2] = 0;

    // The DSP has no codec and none is on its way, so the current one is forgotten and cannot be
    // mistaken for a running decoder.
    if ((modeWord & MODE_AWAITING_CODEC_PTR) && !m->new_codec) m->current_Codec = -1;
    if (modeWord & MODE_USING_STEREO) {
        if (!m->usingStereo) RuveDorNetEQ_ResetAutomode(&a, buf.maxInsertPositions);
        m->usingStereo = 1;
    } else {
        m->usingStereo = 0;
    }
    const int masterDtmf = (modeWord & MODE_MASTER_DTMF_SIGNAL) ? 1 : 0;
    const int prevMode = modeWord & 0xFF;
    const int16_t bgnOnly = (modeWord & MODE_BGN_ONLY) ? 1 : 0;

    // Counts the samples of concealment or noise played while the timestamp stood still. It is
    // compared with the gap to the next packet and cleared when a packet is taken.
    if (prevMode == MODE_EXPAND || prevMode == MODE_RFC3389CNG || prevMode == MODE_CODEC_INTERNAL_CNG)
        bs.uw32_CNGplayedTS += m->timestampsPerCall;
    if (prevMode == MODE_CODEC_INTERNAL_CNG) bs.cngState = 2;
    if (prevMode == MODE_RFC3389CNG) bs.cngState = 1;
    if (frameLen > 0) buf.packSizeSamples = static_cast<uint16_t>(frameLen);

    uint32_t avail = 0;
    int slot = -1;
    int16_t pt = -1;
    int rc = RuveDorNetEQ_PacketBufferFindLowestTimestamp(&buf, target, &avail, &slot, !m->new_codec, &pt);
    if (rc < 0) return rc;
    // While RFC 3389 noise plays, CNG packets at or behind the playout point are dropped one by
    // one, so that the search can reach speech or a later noise update.
    while (bs.cngState == 1 && slot >= 0 && RuveDorNetEQ_DbIsCNGPayload(&m->codec_DB_inst, pt) &&
           static_cast<int32_t>(avail - target) <= 0) {
        buf.payloadType[slot] = -1;
        buf.payloadLengthBytes[slot] = 0;
        buf.packetDurationMs[slot] = 0;
        --buf.numPacketsInBuffer;
        rc = RuveDorNetEQ_PacketBufferFindLowestTimestamp(&buf, target, &avail, &slot, !m->new_codec, &pt);
        if (rc < 0) return rc;
    }

    const int32_t buffered = RuveDorNetEQ_PacketBufferGetSize(&buf, m->fs);
    // sampleMemory held the samples available before time scaling; taking off what is left and
    // what was played leaves the net change. From 240, with 80 played and 80 left, 80 samples were
    // removed; a negative result means stretching.
    if (isTimeScaleMode(prevMode))
        a.sampleMemory -= samplesLeft + m->timestampsPerCall;
    const int32_t curSize = (buffered + samplesLeft) / fsMult;

    int playDtmf = masterDtmf;
    int16_t event = 0, volume = 0;
    // The lookup uses the real playout position, including concealment and noise that the DSP
    // timestamp does not count.
    if (RuveDorNetEQ_DtmfDecode(&m->DTMF_inst, &event, &volume,
                                target + static_cast<uint32_t>(bs.uw32_CNGplayedTS)) > 0) {
        out.w[0] |= DSP_DTMF_PAYLOAD;
        // Byte length of the two words that follow.
        out.word(4);
        out.word(static_cast<uint16_t>(event));
        out.word(static_cast<uint16_t>(volume));
        playDtmf = 1;
    }

    const int isCng = slot >= 0 && RuveDorNetEQ_DbIsCNGPayload(&m->codec_DB_inst, pt);
    uint16_t decision = RuveDorNetEQ_BufstatsDecision(
        &bs, static_cast<int16_t>(buf.packSizeSamples), curSize, target, avail, slot < 0, isCng,
        prevMode, m->NetEqPlayoutMode, m->timestampsPerCall, m->NoOfExpandCalls, fsMult, bgnOnly,
        playDtmf);
    Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "NACK bufstats decision  %d", decision);

    {
        // Overrides whatever was decided: if the next packet is still held back for a
        // retransmission, this call conceals instead of skipping the missing one.
        uint32_t ts2 = 0;
        int slot2 = -1;
        int16_t pt2 = -1;
        RuveDorNetEQ_PacketBufferFindLowestTimestamp(&buf, m->timeStamp, &ts2, &slot2, 0, &pt2);
        if (slot2 >= 0 && !RuveDorNetEQ_HasPacketBufferToExtract(&buf, slot2))
            decision = BUFSTATS_DO_EXPAND;
    }
    // Starts the loss statistics afresh after 60 seconds' worth of timestamps.
    if (m->lastReportTS > 60u * m->fs) RuveDorNetEQ_ResetMcuInCallStats(m);

    // Ends a message that takes no packet out of the buffer. The top four bits of word 0 hold the
    // instruction, so the mask keeps the flags below them, and the playout timestamp stays at
    // target.
    const auto finish = [&](uint16_t instr) {
        out.w[0] = static_cast<uint16_t>((out.w[0] & 0x0FFF) | instr);
        out.word(0);
        m->timeStamp = target;
        return 0;
    };

    // With less than one call's worth of decoded audio left, new data is needed and consecutive
    // expands are counted. With enough left, only scaling and merging go on; other decisions just
    // play what is there and leave the counter as it was.
    if (samplesLeft < m->timestampsPerCall) {
        m->NoOfExpandCalls = decision == BUFSTATS_DO_EXPAND ? m->NoOfExpandCalls + 1 : 0;
    } else {
        if (decision != BUFSTATS_DO_ACCELERATE && decision != BUFSTATS_DO_MERGE &&
            decision != BUFSTATS_DO_PREEMPTIVE_EXPAND)
            return finish(DSP_INSTR_NORMAL);
        m->NoOfExpandCalls = 0;
    }

    int32_t limit = m->timestampsPerCall;
    bool started = false;
    uint32_t startTs = 0;
    // A new codec starts on its first packet. An expand decision postpones this, so a packet held
    // back above does not start the decoder.
    if (decision != BUFSTATS_DO_EXPAND && (decision == BUFSTAT_REINIT || m->new_codec) && slot >= 0) {
        // Only the DTMF flag, whose words are already written, survives the restart.
        out.w[0] &= DSP_DTMF_PAYLOAD;
        m->timeStamp = avail;
        CodecFuncInst_t_ rec;
        std::memset(&rec, 0, sizeof(rec));
        // The stream opens with comfort noise before any speech codec is known, so the record
        // carries just a sample rate, limited to 32 kHz; an unknown rate of 0 keeps the current
        // one.
        if (m->current_Codec == -1 && isCng) {
            uint16_t rate = RuveDorNetEQ_DbGetSampleRate(&m->codec_DB_inst, pt);
            if (rate > 32000) rate = 32000;
            if (rate != 0) m->fs = rate;
            rec.codec_fs = m->fs;
        } else {
            rc = RuveDorNetEQ_DbGetPtrs(&m->codec_DB_inst, static_cast<RuveDorNetEQDecoder>(m->current_Codec), &rec);
            if (rc < 0) return rc;
        }
        rec.timeStamp = m->timeStamp;
        CodecFuncInst_t_ cngRec;
        RuveDorNetEQ_DbGetPtrs(&m->codec_DB_inst, kDecoderCNG, &cngRec);  // missing CNG is fine
        void* cngState = cngRec.codec_state;
        // Both blocks with their length words are measured together, plus the closing zero. They
        // are raw bytes containing pointers, so the reader must share this process and its struct
        // layout.
        const int needed = 1 + (static_cast<int>(sizeof(rec)) + 1) / 2 + 1 + (static_cast<int>(sizeof(cngState)) + 1) / 2;
        if (!out.fits(needed + 1)) return -NETEQ_OTHER_ERROR;
        out.w[0] |= DSP_CODEC_NEW_CODEC;
        out.word(static_cast<uint16_t>(sizeof(rec)));
        out.bytes(&rec, sizeof(rec));
        out.word(static_cast<uint16_t>(sizeof(cngState)));
        out.bytes(&cngState, sizeof(cngState));
        // Cleared only after the record has fitted, so an error before this point leaves the codec
        // start pending for the next call.
        m->new_codec = 0;
        m->stream_unplayed = 0;
        rc = RuveDorNetEQ_McuSetFs(m, rec.codec_fs);
        if (rc < 0) return rc;
        // Until the DSP reports a real frame length, packets are assumed to last three calls.
        buf.packSizeSamples = static_cast<uint16_t>(3 * m->timestampsPerCall);
        RuveDorNetEQ_ResetAutomode(&a, buf.maxInsertPositions);
        RuveDorNetEQ_ResetMcuInCallStats(m);
        // A fresh decoder has no past signal to scale or merge with, so everything except noise
        // becomes normal decoding.
        decision = (decision == BUFSTATS_DO_RFC3389CNG_PACKET || decision == BUFSTATS_DO_RFC3389CNG_NOPACKET)
                       ? BUFSTATS_DO_RFC3389CNG_PACKET
                       : BUFSTATS_DO_NORMAL;
        limit = m->timestampsPerCall;
        started = true;
        startTs = avail;
    } else {
        const int32_t L240 = 240 * fsMult, L160 = 160 * fsMult, L80 = 80 * fsMult;
        switch (decision) {
        case BUFSTATS_DO_ACCELERATE:
        case BUFSTATS_DO_PREEMPTIVE_EXPAND: {
            const uint16_t instr = decision == BUFSTATS_DO_ACCELERATE ? DSP_INSTR_ACCELERATE
                                                                      : DSP_INSTR_PREEMPTIVE_EXPAND;
            // With 30 ms already decoded, the scaling can run without taking a packet.
            // sampleMemory records the starting amount for the next call's measurement.
            if (samplesLeft >= L240) {
                a.sampleMemory = samplesLeft;
                a.prevTimeScale = 1;
                return finish(instr);
            }
            // With long packets and at least 10 ms left, slowing down works on the remainder,
            // while acceleration gives way to normal playout.
            if (samplesLeft >= L80 && buf.packSizeSamples >= L240) {
                if (decision == BUFSTATS_DO_ACCELERATE) return finish(DSP_INSTR_NORMAL);
                a.sampleMemory = samplesLeft;
                a.prevTimeScale = 1;
                return finish(instr);
            }
            // Short packets and little left: twice the usual amount is fetched. Acceleration is
            // put off in favour of normal decoding, which leaves more audio for a later attempt.
            if (samplesLeft < L160 && buf.packSizeSamples < L240) limit *= 2;
            if (decision == BUFSTATS_DO_ACCELERATE && buf.packSizeSamples < L240 && samplesLeft < L160)
                decision = BUFSTATS_DO_NORMAL;
            break;
        }
        case BUFSTATS_DO_MERGE:
            if (mdFlag) return finish(DSP_INSTR_NORMAL_ONE_DESC);
            // The lost frame's FEC rather than a jump over what is left of it.
            if (prevMode == MODE_EXPAND && fecRecovery(m, out, slot, pt, avail, target, prevMode, bgnOnly)) {
                m->NoOfExpandCalls = 0;
                return finish(DSP_INSTR_NORMAL);
            }
            break;
        case BUFSTATS_DO_EXPAND:
            m->timeStamp = target;
            if (fecRecovery(m, out, slot, pt, avail, target, prevMode, bgnOnly)) {
                m->NoOfExpandCalls = 0;
                return finish(DSP_INSTR_NORMAL);
            }
            return finish(DSP_INSTR_EXPAND);
        case BUFSTATS_DO_RFC3389CNG_NOPACKET: return finish(DSP_INSTR_DO_RFC3389CNG);
        case BUFSTATS_DO_INTERNAL_CNG_NOPACKET: return finish(DSP_INSTR_DO_CODEC_INTERNAL_CNG);
        case BUFSTAT_REINIT_DECODER:
            out.w[0] |= DSP_CODEC_RESET;
            decision = BUFSTATS_DO_NORMAL;
            break;
        case BUFSTATS_DO_DTMF_ONLY: {
            // The first tone call moves the timestamp past what was concealed before it; later
            // tone calls find the jump already made. The timestamp therefore differs from target,
            // which is why finish is not used here.
            const int32_t adv = (prevMode == MODE_DTMF || bs.uw32_CNGplayedTS <= 0) ? 0 : bs.uw32_CNGplayedTS;
            putJump(out.w, adv);
            m->timeStamp = target + static_cast<uint32_t>(adv);
            bs.uw32_CNGplayedTS = 0;
            m->NoOfExpandCalls = 0;
            out.w[0] = static_cast<uint16_t>((out.w[0] & 0x0FFF) | DSP_INSTR_DTMF_GENERATE);
            out.word(0);
            return 0;
        }
        default: break;
        }
    }

    int32_t extracted = 0;
    // The concealment modes of the off and fax settings leave the packet in the buffer. The range
    // test relies on those four decisions being consecutive in the enum.
    if (slot >= 0 && !(decision >= BUFSTATS_DO_ALTERNATIVE_PLC && decision <= BUFSTATS_DO_AUDIO_REPETITION_INC_TS)) {
        const int32_t jump = static_cast<int32_t>(avail - target);
        putJump(out.w, jump);
        // A jump that ends comfort noise was a pause by the sender, so it does not count as lost
        // audio.
        if (bs.cngState == 0 && jump > 0) m->lostTS += static_cast<uint32_t>(jump);
        if (decision != BUFSTATS_DO_RFC3389CNG_PACKET) bs.cngState = 0;
        bs.uw32_CNGplayedTS = 0;
        m->timeStamp = avail;
        const uint32_t firstTs = avail;
        uint32_t prevTs = avail;
        uint16_t prevSeq = 0;
        int16_t firstPt = pt;
        bool first = true;
        while (slot >= 0) {
            const int len = buf.payloadLengthBytes[slot];
            // Room is checked before extraction, so a further packet that does not fit stays in
            // the buffer for the next call. Only a first packet that does not fit is an error.
            if (!out.fits(1 + (len + 1) / 2 + 1)) {
                if (first) return -NETEQ_OTHER_ERROR;
                break;
            }
            RTPPacket_t p;
            int32_t waiting = 0;
            rc = RuveDorNetEQ_PacketBufferExtract(&buf, &p, slot, &waiting);
            if (rc < 0) return rc;
            RuveDorNetEQ_StoreWaitingTime(m, waiting);
            // The top bit of the length word marks payloads with a nonzero rcuPlCntr, leaving 15
            // bits for the length.
            out.word(static_cast<uint16_t>(p.payloadLen | (p.rcuPlCntr ? 0x8000 : 0)));
            out.bytes(p.payload, p.payloadLen);
            prevSeq = p.seqNumber;
            prevTs = p.timeStamp;
            // Span from the first packet's start to this one's end: two 80-sample packets give 80
            // + 80 = 160, which meets a doubled limit at 8 kHz.
            extracted = static_cast<int32_t>(p.timeStamp - firstTs) + buf.packSizeSamples;
            first = false;
            uint32_t nts = 0;
            int nslot = -1;
            int16_t npt = -1;
            RuveDorNetEQ_PacketBufferFindLowestTimestamp(&buf, m->timeStamp, &nts, &nslot, 0, &npt);
            if (nslot < 0 || npt != firstPt || extracted >= limit) break;
            const uint16_t nseq = buf.seqNumber[nslot];
            // Only unbroken audio may share a message: the next sequence number, with 65535
            // wrapping to 0, or the same number one packet length later, as when one packet was
            // split into parts.
            const bool next = nseq == static_cast<uint16_t>(prevSeq + 1) ||
                              (nseq == prevSeq && nts == prevTs + buf.packSizeSamples);
            if (!next) break;
            m->timeStamp = nts;
            slot = nslot;
        }
    }
    if (decision == BUFSTATS_DO_ACCELERATE || decision == BUFSTATS_DO_PREEMPTIVE_EXPAND) {
        // Acceleration needs three calls' worth of audio; with less, the payload just fetched is
        // decoded normally. Preemptive expand goes ahead regardless.
        if (decision == BUFSTATS_DO_ACCELERATE && extracted + samplesLeft < 3 * m->timestampsPerCall) {
            decision = BUFSTATS_DO_NORMAL;
        } else {
            a.sampleMemory = extracted + samplesLeft;
            a.prevTimeScale = 1;
        }
    }
    out.word(0);
    uint16_t instr;
    switch (decision) {
    case BUFSTATS_DO_NORMAL: instr = DSP_INSTR_NORMAL; break;
    case BUFSTATS_DO_ACCELERATE: instr = DSP_INSTR_ACCELERATE; break;
    case BUFSTATS_DO_MERGE: instr = DSP_INSTR_MERGE; break;
    case BUFSTATS_DO_RFC3389CNG_PACKET: instr = DSP_INSTR_DO_RFC3389CNG; break;
    case BUFSTATS_DO_PREEMPTIVE_EXPAND: instr = DSP_INSTR_PREEMPTIVE_EXPAND; break;
    case BUFSTATS_DO_ALTERNATIVE_PLC: instr = DSP_INSTR_DO_ALTERNATIVE_PLC; break;
    case BUFSTATS_DO_ALTERNATIVE_PLC_INC_TS: instr = DSP_INSTR_DO_ALTERNATIVE_PLC_INC_TS; break;
    case BUFSTATS_DO_AUDIO_REPETITION: instr = DSP_INSTR_DO_AUDIO_REPETITION; break;
    case BUFSTATS_DO_AUDIO_REPETITION_INC_TS: instr = DSP_INSTR_DO_AUDIO_REPETITION_INC_TS; break;
    default: return -UNKNOWN_BUFSTAT_DECISION;
    }
    // In these modes no packet was consumed, so the DSP must not jump.
    if (decision >= BUFSTATS_DO_ALTERNATIVE_PLC) out.w[1] = out.w[2] = 0;
    out.w[0] = static_cast<uint16_t>((out.w[0] & 0x0FFF) | instr);
    // The loop moved timeStamp to the last packet taken; it is put back to the playout point, or
    // to the first packet after a codec start.
    m->timeStamp = started ? startTs : target;
    return 0;
}

} // namespace ruvedor
