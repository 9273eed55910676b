// The signal side's output call: report to the packet side, run its
// instruction (decode, then normal, merge, expand, time scaling, comfort
// noise, tones, PLC, repetition or fade), keep the speech buffer and the
// timestamps, and hand out exactly 10 ms.
#include <algorithm>
#include <cstring>

#include "modules/audio_coding/neteq/dsp.h"
#include "modules/audio_coding/neteq/mcu.h"
#include "modules/audio_coding/neteq/cng_playout.h"

namespace ruvedor {

namespace {

// Both sides live in one main instance, so main_inst must be set before this is called.
MCUInst_t* mcuOf(DSPInst_t_* d) { return &static_cast<MainInst_t*>(d->main_inst)->MCUinst; }

// Entries in an AMR-WB table of contents (each one 20 ms, whatever its frame
// type): AMR-WB packets are stored whole, so this bounds the decode.
int amrWbTocEntries(const uint8_t* p, int len, bool octetAligned)
{
    int n = 0;
    for (uint32_t bit = octetAligned ? 8 : 4; bit + (octetAligned ? 8 : 6) <= static_cast<uint32_t>(len) * 8;
         bit += octetAligned ? 8 : 6) {
        ++n;
        // The shift brings the entry's first bit to the top of the byte, whichever bit the entry
        // starts on.
        if (!((p[bit >> 3] << (bit & 7)) & 0x80)) break;  // F bit clear: the last entry
    }
    return n;
}

// The history is a window that ends at the buffer end, not a copy; it must be set again when
// endPosition or the history length changes.
void setHistory(DSPInst_t_* d) { d->pw16_speechHistory = d->speechBuffer + d->endPosition - d->w16_speechHistoryLen; }

// Appends `n` samples at the buffer end, sliding the buffer left.
void appendToBuffer(DSPInst_t_* d, const int16_t* x, int n)
{
    // The end stays fixed and old samples fall off the left. Positions into the buffer are not
    // adjusted here, so callers lower curPosition by n to keep pointing at the same sample.
    const int end = d->endPosition;
    if (n <= 0) return;
    // When the new samples fill the whole buffer, just their last part is kept.
    if (n >= end) {
        std::memcpy(d->speechBuffer, x + n - end, static_cast<size_t>(end) * 2);
    } else {
        std::memmove(d->speechBuffer, d->speechBuffer + n, static_cast<size_t>(end - n) * 2);
        std::memcpy(d->speechBuffer + end - n, x, static_cast<size_t>(n) * 2);
    }
}

} // namespace

// Leaves the decision at 1, active speech, whenever no detector runs, so audio is not mistaken for
// noise. It is called at initialisation and again when a disabled detector is retried.
int RuveDorNetEQ_InitVAD(PostDecodeVAD_t_* vad, uint16_t fs)
{
    vad->VADEnabled = 0;
    if (!vad->VADState) {
        vad->VADDecision = 1;
        return 0;
    }
    if (vad->initFunction && vad->setmodeFunction && vad->VADFunction) {
        int rc = vad->initFunction(vad->VADState);
        if (rc == 0) rc = vad->setmodeFunction(vad->VADState, vad->VADMode);
        if (rc != 0) {
            // Dropping the state makes later calls take the early return and not retry a detector
            // that failed to start.
            vad->VADState = nullptr;
            vad->VADDecision = 1;
            return rc;
        }
        // Rates above 16 kHz leave it initialised but disabled.
        if (fs <= 16000) vad->VADEnabled = 1;
    }
    vad->VADDecision = 1;
    return 0;
}

// The mode is stored even without a detector state, so a later initialisation can apply it.
int RuveDorNetEQ_SetVADModeInternal(PostDecodeVAD_t_* vad, int mode)
{
    vad->VADMode = mode;
    if (vad->VADState && vad->setmodeFunction) return vad->setmodeFunction(vad->VADState, mode);
    return 0;
}

// Fills the buffer with silence and leaves just the overlap unplayed: with a factor of 1 the end
// is 565 and the position 560.
int RuveDorNetEQ_FlushSpeechBuffer(DSPInst_t_* d)
{
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    std::memset(d->speechBuffer, 0, sizeof(d->speechBuffer));
    d->endPosition = 565 * m;
    d->curPosition = d->endPosition - d->ExpandInst.w16_overlap;
    setHistory(d);
    return 0;
}

// These three counters are cleared apart from the voice and noise totals below. Initialisation
// preserves both groups, so a codec change does not lose them.
int RuveDorNetEQ_ClearInCallStats(DSPInst_t_* d)
{
    d->statInst.expandLength = d->statInst.preemptiveLength = d->statInst.accelerateLength = 0;
    return 0;
}

int RuveDorNetEQ_ClearPostCallStats(DSPInst_t_* d)
{
    d->statInst.expandedVoiceSamples = d->statInst.expandedNoiseSamples = 0;
    return 0;
}

// Restores the signal side to its starting state for a rate while keeping its links, settings and
// statistics. Those fields are read before the clearing, so the structure must hold defined values
// even on the first call.
int RuveDorNetEQ_DSPInit(DSPInst_t_* d, uint16_t fs)
{
    // Checked before anything is touched, so a refused rate leaves the instance as it was.
    if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return -CODEC_DB_UNSUPPORTED_FS;
    // Kept across a re-initialisation.
    uint16_t* rd = d->pw16_readAddress;
    uint16_t* wr = d->pw16_writeAddress;
    void* self = d->main_inst;
    void* cng = d->CNG_Codec_inst;
    const PostDecodeVAD_t_ vad = d->VADInst;
    // Zero, as in a freshly cleared instance, falls back to 10 ms.
    const int16_t ms = d->millisecondsPerCall ? d->millisecondsPerCall : 10;
    const int32_t bgnMode = d->BGNInst.bgnMode;
    const DSPStats_t_ stats = d->statInst;
    MasterSlaveInfo* msInfo = d->msInfo;
    const int16_t errorCode = d->errorCode, msState = d->msState;
    std::memset(d, 0, sizeof(*d));
    d->pw16_readAddress = rd;
    d->pw16_writeAddress = wr;
    d->main_inst = self;
    d->CNG_Codec_inst = cng;
    d->VADInst = vad;
    d->millisecondsPerCall = ms;
    d->BGNInst.bgnMode = bgnMode;
    d->statInst = stats;
    d->msInfo = msInfo;
    d->errorCode = errorCode;
    d->msState = msState;

    const int m = RuveDorNetEQ_CalcFsMult(fs);
    d->fs = fs;
    // With 10 ms and a factor of 1 this is 80 samples per call.
    d->timestampsPerCall = static_cast<int16_t>(ms * 8 * m);
    d->ExpandInst.w16_overlap = static_cast<int16_t>(5 * m);
    d->endPosition = 565 * m;
    d->curPosition = d->endPosition - d->ExpandInst.w16_overlap;
    d->w16_seedInc = 1;
    d->uw16_seed = 777;
    d->w16_muteFactor = 16384;
    // A starting guess of 30 ms, replaced by the real length once a packet has been decoded.
    d->w16_frameLen = static_cast<int16_t>(ms * 24 * m);
    d->w16_speechHistoryLen = static_cast<int16_t>(256 * m);
    // Needs both endPosition and the history length, so it follows them.
    setHistory(d);
    d->ExpandInst.w16_expandMuteFactor = 16384;
    d->BGNInst.pw16_filter[0] = 4096;
    d->BGNInst.w16_scale = 20000;
    d->BGNInst.w16_scaleShift = 24;
    d->BGNInst.w32_energyUpdate = 500000;
    d->BGNInst.w32_energyUpdateLow = 0;
    d->BGNInst.w32_energy = 2500;
    d->BGNInst.w16_initialized = 0;
    d->DTMFInst.reinit = 1;
    d->dtmfRestart = 1;
    int rc = 0;
    if (d->CNG_Codec_inst) rc = RuveDorCng_InitDec(static_cast<RuveDorCngDecInst*>(d->CNG_Codec_inst));
    const int v = RuveDorNetEQ_InitVAD(&d->VADInst, fs);
    // A comfort noise error takes precedence over the detector's result.
    return rc < 0 ? rc : v;
}

int RuveDorNetEQ_Cng(DSPInst_t_* d, int16_t* out, int len)
{
    return RuveDorNetEQ_CngPlay(static_cast<RuveDorCngDecInst*>(d->CNG_Codec_inst), d->fs, d->w16_mode & 0xFF,
                                d->speechBuffer, d->endPosition, out, len);
}

// Produces one 10 ms block. It reports its state to the packet side, receives one message with an
// instruction and any payloads, decodes into a work area, lets the instruction turn that into new
// samples in algo, and plays from the speech buffer first and algo after it. Positions and
// timestamps are updated last, since the instructions rely on the old ones.
int RuveDorNetEQ_RecOutInternal(DSPInst_t_* d, int16_t* out, int16_t* len, int16_t bgnOnlyFlag)
{
    MCUInst_t* mcu = mcuOf(d);
    void* const self = d->main_inst;
    MasterSlaveInfo* ms = d->msInfo;
    // Needed in mono as well, where msMode is 0.
    if (!ms) return -MASTER_SLAVE_ERROR;
    uint16_t toMcu[kDspMsgWords];
    static thread_local uint16_t fromMcu[kDspMessageWords];
    const bool haveDecoder = d->codec_ptr_inst.funcDecode != nullptr;
    const int mdFlag = (d->codec_ptr_inst.funcGetMDinfo && d->codec_ptr_inst.funcGetMDinfo(d->codec_ptr_inst.codec_state) > 0) ? 1 : 0;
    int16_t bgnOnly = bgnOnlyFlag;
    // The last mode is saved now because a new codec re-initialises the instance and wipes it.
    const bool wasBgnOnly = (d->w16_mode & MODE_BGN_ONLY) != 0;
    const int prevMode = d->w16_mode & 0xFF;

    // A slave follows the master's play position.
    if (ms->msMode == 2 && haveDecoder) {
        // The timestamp at the play position: with an end timestamp of 8000, end 565 and position
        // 485 it is 7920. A master at 7940 then moves the slave 20 samples forward to 505.
        const uint32_t tsPlay = d->endTimestamp - static_cast<uint32_t>(d->endPosition) + static_cast<uint32_t>(d->curPosition);
        const uint32_t masterTs = ms->endTimestamp - ms->samplesLeft;
        int32_t np = d->curPosition + static_cast<int32_t>(masterTs - tsPlay);
        // The upper limit keeps the overlap unplayed, which joining the next samples needs.
        np = std::clamp(np, 0, d->endPosition - d->ExpandInst.w16_overlap);
        d->curPosition = np;
    }
    // The overlap is not reported as playable, so the packet side asks for new data before it is
    // used up.
    const int32_t left = d->endPosition - d->curPosition - d->ExpandInst.w16_overlap;
    std::memcpy(toMcu, &d->endTimestamp, 4);
    toMcu[2] = static_cast<uint16_t>(std::clamp(left, 0, 32767));
    toMcu[3] = static_cast<uint16_t>(mdFlag);
    uint16_t modeWord = d->w16_mode;
    if (!haveDecoder) modeWord |= MODE_AWAITING_CODEC_PTR;
    if (ms->msMode == 2 && (ms->extraInfo == 3 || ms->extraInfo == 4)) modeWord |= MODE_MASTER_DTMF_SIGNAL;
    if (ms->msMode != 0) modeWord |= MODE_USING_STEREO;
    toMcu[4] = modeWord;
    toMcu[5] = static_cast<uint16_t>(d->w16_frameLen);
    if (ms->msMode == 1) {
        // Clearing first removes the previous call's instruction and tone information, so the
        // slave sees what belongs to this block.
        std::memset(ms, 0, sizeof(*ms));
        ms->msMode = 1;
        ms->endTimestamp = d->endTimestamp;
        ms->samplesLeft = static_cast<uint16_t>(std::clamp(d->endPosition - d->curPosition, 0, 65535));
    }
    // toMcu lives on this call's stack, so both pointers are taken back as soon as the call
    // returns.
    mcu->pw16_readAddress = toMcu;
    mcu->pw16_writeAddress = fromMcu;
    mcu->writeCapacityW16 = kDspMessageWords;
    int rc = RuveDorNetEQ_SignalMcu(mcu);
    mcu->pw16_readAddress = nullptr;
    mcu->pw16_writeAddress = nullptr;
    // This path returns before out and *len are written.
    if (rc < 0) {
        d->w16_mode = MODE_ERROR;
        return rc;
    }

    const uint16_t* w = fromMcu;
    // The top four bits are the instruction, the others are flags that announce optional parts of
    // the message.
    uint16_t instr = w[0] & 0xF000;
    if (ms->msMode == 1) ms->instruction = w[0];
    // Words 1 and 2 hold the timestamp jump. The optional parts follow in a fixed order, tone,
    // codec record, payloads, and pos must step over each one that is present.
    int pos = 3;
    bool dtmf = false;
    int16_t dtmfEvent = 0, dtmfVolume = 0;
    if (w[0] & DSP_DTMF_PAYLOAD) {
        dtmf = true;
        dtmfEvent = static_cast<int16_t>(w[pos + 1]);
        dtmfVolume = static_cast<int16_t>(w[pos + 2]);
        pos += 3;
        // The slave reads this and reports the master's tone to its own packet side.
        if (ms->msMode == 1) ms->extraInfo = 3;
    }
    const int32_t jump = static_cast<int32_t>(static_cast<uint32_t>(w[1]) << 16 | w[2]);
    int ret = 0;
    if (w[0] & DSP_CODEC_RESET) {
        if (d->codec_ptr_inst.funcDecodeInit) d->codec_ptr_inst.funcDecodeInit(d->codec_ptr_inst.codec_state);
        if (d->CNG_Codec_inst) RuveDorCng_InitDec(static_cast<RuveDorCngDecInst*>(d->CNG_Codec_inst));
    }
    if (w[0] & DSP_CODEC_NEW_CODEC) {
        const int bytes = w[pos++];
        CodecFuncInst_t_ rec;
        std::memcpy(&rec, w + pos, std::min<size_t>(sizeof(rec), static_cast<size_t>(bytes)));
        // Lengths are in bytes but parts start on words: 5 bytes take 3 words.
        pos += (bytes + 1) / 2;
        // Initialisation wipes the decoder record, the comfort noise pointer and the timestamps,
        // so it runs before these are filled from the message.
        if (rec.codec_fs != 0) {
            const int r = RuveDorNetEQ_DSPInit(d, rec.codec_fs);
            if (r < 0) {
                // With an unsupported rate the call still delivers a fade and hands the error back
                // at the end.
                instr = DSP_INSTR_FADE_TO_BGN;
                ret = r;
            }
        }
        d->codec_ptr_inst = rec;
        d->decoderStartTs = rec.timeStamp;
        d->endTimestamp = d->videoSyncTimestamp = rec.timeStamp;
        if (rec.funcDecodeInit) rec.funcDecodeInit(rec.codec_state);
        const int pbytes = w[pos++];
        void* cng = nullptr;
        std::memcpy(&cng, w + pos, std::min<size_t>(sizeof(cng), static_cast<size_t>(pbytes)));
        pos += (pbytes + 1) / 2;
        d->CNG_Codec_inst = cng;
        if (cng) RuveDorCng_InitDec(static_cast<RuveDorCngDecInst*>(cng));
    }
    // Read after a possible re-initialisation, which may have changed the rate and with it all
    // three values.
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    const int spc = d->timestampsPerCall;
    const int ov = d->ExpandInst.w16_overlap;
    const int payloadPos = pos;
    // A length word of zero ends the payload list, so zero here means there is none.
    const bool havePayload = w[payloadPos] != 0;

    // Decoding into the bounded area, the speech buffer's tail in front for time scaling.
    static thread_local int16_t area[kSpeechBufMax + kMaxDecodedSamples + 16];
    // Room is left in front of the decoded samples so that timeScale can put older samples
    // directly before them.
    int16_t* decoded = area + kSpeechBufMax;
    int count = 0;
    int16_t speechType = 1;
    const CodecFuncInst_t_& c = d->codec_ptr_inst;
    // Opus conceals a loss itself: it continues the lost frames from its own
    // state and then decodes the next packet without a seam, which expanding
    // the played signal and joining the packet to it would only disturb.
    const bool codecConceals = c.funcDecodePLC && mcu->current_Codec == kDecoderOpus && !bgnOnly;
    // Drops what was decoded, still advances the stream by one frame so that time does not stand
    // still, and turns the instruction into a fade. A positive decoder error code is returned
    // negated.
    const auto decodeError = [&]() {
        count = 0;
        d->endTimestamp += static_cast<uint32_t>(d->w16_frameLen);
        const int code = c.funcGetErrorCode ? c.funcGetErrorCode(c.codec_state) : 0;
        ret = code > 0 ? -code : -RECOUT_ERROR_DECODING;
        instr = DSP_INSTR_FADE_TO_BGN;
    };
    // The caller must return this value at once: the block is already filled with silence.
    const auto overflow = [&]() {
        std::memset(out, 0, static_cast<size_t>(spc) * 2);
        *len = static_cast<int16_t>(spc);
        d->w16_mode = MODE_ERROR;
        return -RECOUT_ERROR_DECODED_TOO_MUCH;
    };
    if (instr == DSP_INSTR_NORMAL || instr == DSP_INSTR_MERGE || instr == DSP_INSTR_ACCELERATE ||
        instr == DSP_INSTR_PREEMPTIVE_EXPAND) {
        // Runs the decoder's concealment to bring its state up to the loss. Its samples are not
        // kept, as count stays 0 and the first packet is decoded over them.
        if (instr == DSP_INSTR_MERGE && c.funcDecodePLC && !bgnOnly && !codecConceals)
            c.funcDecodePLC(c.codec_state, decoded, 1);
        while (w[pos] != 0 && count < 240 * m && pos < kDspMessageWords) {
            // The low 15 bits are the length and the top bit marks a redundant payload: 0x8014 is
            // a redundant one of 20 bytes.
            const int blen = w[pos] & 0x7FFF;
            const bool red = (w[pos] & 0x8000) != 0;
            const int16_t* bytes = reinterpret_cast<const int16_t*>(w + pos + 1);
            pos += 1 + (blen + 1) / 2;
            // In noise-only operation payloads are skipped but their duration counts, so the
            // timestamps advance and noise of the same length replaces them below.
            if (bgnOnly) {
                count += d->w16_frameLen;
                if (count > kMaxDecodedSamples) return overflow();
                continue;
            }
            // Error correction data restores the frame before the packet that carries it, so it
            // can apply just to the first payload.
            const bool fec = (w[0] & DSP_FEC_PAYLOAD) && count == 0;
            // A redundant payload uses the special decoder if the codec has one, and the normal
            // one otherwise.
            const auto fn = red && c.funcDecodeRCU ? c.funcDecodeRCU : c.funcDecode;
            if (!fn || (fec && !c.funcDecodeFec)) {
                decodeError();
                break;
            }
            // Refuse a payload that would not fit the room left before decoding it.
            RTPPacket_t p{};
            p.payload = reinterpret_cast<const uint8_t*>(bytes);
            p.payloadLen = static_cast<int16_t>(blen);
            // A negative result means the length is unknown; for AMR-WB the table of contents then
            // supplies it.
            int expect = RuveDorNetEQ_GetPacketLen(&p, &mcu->PayloadSplit_inst, d->fs, mcu->amrPackingFormat);
            if (expect < 0 && mcu->current_Codec == kDecoderAMRWB)
                expect = amrWbTocEntries(p.payload, blen, mcu->amrPackingFormat != 0) * d->fs / 50;
            if (expect > kMaxDecodedSamples - count) return overflow();
            bool concealed = false;
            const int n = fec ? c.funcDecodeFec(c.codec_state, bytes, static_cast<int16_t>(blen), decoded + count,
                                                static_cast<int16_t>(expect), &concealed)
                              : fn(c.codec_state, bytes, static_cast<int16_t>(blen), decoded + count, &speechType);
            // A frame the FEC could not restore is concealment all the same.
            if (concealed && n > 0) {
                d->statInst.expandLength += static_cast<uint32_t>(n);
                d->statInst.expandedVoiceSamples += static_cast<uint32_t>(n);
            }
            // The decoder is code behind a pointer. A changed main_inst shows that the instance
            // was overwritten, so the call stops using it.
            if (d->main_inst != self) return -CORRUPT_INSTANCE;
            if (n < 0) {
                decodeError();
                break;
            }
            count += n;
            // An empty result leaves the last known frame length in place.
            if (n > 0) d->w16_frameLen = static_cast<int16_t>(n);
            if (count > kMaxDecodedSamples) return overflow();
        }
        // Type 2 is the codec's own comfort noise, which does not advance the stream timestamp.
        if (speechType != 2) d->endTimestamp += static_cast<uint32_t>(count);
    } else if (instr == DSP_INSTR_NORMAL_ONE_DESC) {
        // Without payload the decoder is asked to deliver from what it already holds; if that
        // fails it is restarted before the fade.
        const int n = c.funcDecode ? c.funcDecode(c.codec_state, nullptr, 0, decoded, &speechType) : -1;
        if (n <= 0 || n > kMaxDecodedSamples) {
            if (c.funcDecodeInit) c.funcDecodeInit(c.codec_state);
            decodeError();
        } else {
            count = n;
            if (speechType != 2) d->endTimestamp += static_cast<uint32_t>(count);
        }
    }
    // If nothing was decoded after a noise-only block, the noise goes on and is not replaced by an
    // expansion.
    if (count == 0 && wasBgnOnly) bgnOnly = 1;

    // Post-decode VAD.
    PostDecodeVAD_t_& vad = d->VADInst;
    // Comfort noise and rates above 16 kHz are not judged, so the decision returns to speech and
    // the retry count starts over.
    if (speechType == 2 || (instr == DSP_INSTR_DO_RFC3389CNG && havePayload) || d->fs > 16000) {
        vad.VADEnabled = 0;
        vad.VADDecision = 1;
        vad.SIDintervalCounter = 0;
    } else if (!vad.VADEnabled) {
        // A disabled detector is tried again after 3000 calls, which is 30 s of 10 ms blocks.
        if (++vad.SIDintervalCounter >= 3000) RuveDorNetEQ_InitVAD(&vad, d->fs);
    }
    if (count > 0 && vad.VADEnabled && d->fs <= 16000) {
        vad.VADDecision = 0;
        if (!vad.VADFunction) {
            vad.VADDecision = 1;
            vad.VADEnabled = 0;
        } else {
            int done = 0;
            // Largest blocks first, stopping at the first active one: with a factor of 1, 400
            // samples are checked as 240 and then 160. A remainder below 80 is not judged.
            for (int block : {240 * m, 160 * m, 80 * m}) {
                while (count - done >= block && !vad.VADDecision) {
                    vad.VADDecision = static_cast<int16_t>(
                        vad.VADFunction(vad.VADState, static_cast<int16_t>(d->fs), decoded + done, static_cast<int16_t>(block)) > 0);
                    done += block;
                }
            }
        }
    }
    // A new decoder starts at its own timestamp; the jump only moves an ongoing stream.
    if (!(w[0] & DSP_CODEC_NEW_CODEC)) d->endTimestamp += static_cast<uint32_t>(jump);
    if (bgnOnly && count > 0) RuveDorNetEQ_GenerateBGN(d, decoded, static_cast<int16_t>(count));

    static thread_local int16_t algo[kMaxOutputSamples + 2 * kSpeechBufMax];
    int16_t algoLen = 0;
    bool restartTone = false;
    // Marks the block as the codec's own comfort noise, so it must run after the step that sets
    // the normal mode.
    const auto withCngFlag = [&]() {
        if (speechType == 2) d->w16_mode = MODE_CODEC_INTERNAL_CNG;
    };
    // Time scaling on at least 30 ms: the missing part comes from the speech buffer's end.
    const auto timeScale = [&](bool accelerate) {
        // With a factor of 1 and 160 decoded samples, 80 are borrowed from the buffer end.
        const int missing = std::max(0, 240 * m - count);
        int16_t* in = decoded - missing;
        std::memcpy(in, d->speechBuffer + d->endPosition - missing, static_cast<size_t>(missing) * 2);
        // How many borrowed samples were already played: 80 borrowed with 30 unplayed gives 50.
        // Stretching gets this number so that it can tell them from the samples still to come.
        const int oldLen = std::max(0, missing - (d->endPosition - d->curPosition));
        int16_t outLen = 0;
        int r = accelerate ? RuveDorNetEQ_Accelerate(d, in, missing + count, algo, &outLen, bgnOnly)
                           : RuveDorNetEQ_PreEmptiveExpand(d, in, missing + count, oldLen, algo, &outLen, bgnOnly);
        if (r == -MASTER_SLAVE_ERROR) return r;
        // The first part of the result belongs where the borrowed samples came from.
        const int back = std::min<int>(missing, outLen);
        std::memcpy(d->speechBuffer + d->endPosition - missing, algo, static_cast<size_t>(back) * 2);
        // A result shorter than the borrowed part leaves a gap at the end. Moving the buffer right
        // by the difference closes it, and the play position moves along. Borrowing 160 and
        // getting 120 back shifts both by 40, with nothing left over for algo.
        if (outLen < missing) {
            const int diff = missing - outLen;
            std::memmove(d->speechBuffer + diff, d->speechBuffer, static_cast<size_t>(d->endPosition - diff) * 2);
            d->curPosition += diff;
            algoLen = 0;
        } else {
            algoLen = static_cast<int16_t>(outLen - missing);
            std::memmove(algo, algo + missing, static_cast<size_t>(algoLen) * 2);
        }
        withCngFlag();
        return 0;
    };

    // After the decoder's own concealment its next output follows on directly.
    const auto continueAfterCodecPlc = [&]() {
        d->w16_mode = MODE_NORMAL;
        d->w16_muteFactor = 16384;
        d->ExpandInst.w16_consecExp = 0;
    };
    switch (instr) {
    case DSP_INSTR_NORMAL:
        // Must precede the normal step, which would otherwise treat the block as following an
        // expansion.
        if (codecConceals && (prevMode & 0xFF) == MODE_EXPAND) continueAfterCodecPlc();
        RuveDorNetEQ_Normal(d, decoded, count, algo, &algoLen);
        // An empty block after the codec's comfort noise keeps that mode, so a gap between its
        // updates does not look like speech.
        if (speechType == 2 || (prevMode == MODE_CODEC_INTERNAL_CNG && count == 0)) d->w16_mode = MODE_CODEC_INTERNAL_CNG;
        restartTone = true;
        break;
    case DSP_INSTR_MERGE: {
        if (codecConceals) {
            continueAfterCodecPlc();
            RuveDorNetEQ_Normal(d, decoded, count, algo, &algoLen);
            // Set after the normal step, so the packet side hears of a merge although none was
            // computed.
            d->w16_mode = MODE_MERGE;
            withCngFlag();
            restartTone = true;
            break;
        }
        const int r = RuveDorNetEQ_Merge(d, decoded, count, algo, &algoLen);
        if (r < 0) return r;
        withCngFlag();
        restartTone = true;
        break;
    }
    case DSP_INSTR_EXPAND:
        // Repeats until one block plus the overlap is available: 85 samples with a factor of 1.
        // The samples go straight into the buffer, so algoLen stays 0.
        while (d->endPosition - d->curPosition < spc + ov) {
            int16_t tmp[kExpandVecMax + 800];
            int16_t n = 0;
            // The decoder's own concealment is tried first; if it yields nothing usable, the
            // general expansion takes its place.
            if (codecConceals && (n = c.funcDecodePLC(c.codec_state, tmp, 1)) > 0 && n <= kExpandVecMax + 800) {
                ExpandInst_t_& e = d->ExpandInst;
                // Restarts at 200 and not 0, so a long loss still counts as long and the counter
                // cannot overflow.
                e.w16_consecExp = e.w16_consecExp >= 32767 ? 200 : static_cast<int16_t>(e.w16_consecExp + 1);
                d->w16_mode = MODE_EXPAND;
                d->statInst.expandLength += static_cast<uint32_t>(n);
                d->statInst.expandedVoiceSamples += static_cast<uint32_t>(n);
            } else if (const int r = RuveDorNetEQ_Expand(d, tmp, &n, bgnOnly); r < 0) {
                return r;
            }
            if (n <= 0) break;
            appendToBuffer(d, tmp, n);
            // The buffer slid left by n, so every index into it moves by the same amount.
            d->curPosition -= n;
            d->dtmfReach -= n;
            d->ExpandAheadSamples = static_cast<int16_t>(std::min(32767, d->ExpandAheadSamples + n));
        }
        // A tone laid over the expansion continues across the block and must not be restarted.
        restartTone = !dtmf;
        break;
    case DSP_INSTR_ACCELERATE:
        if (timeScale(true) < 0) return -MASTER_SLAVE_ERROR;
        restartTone = true;
        break;
    case DSP_INSTR_PREEMPTIVE_EXPAND:
        if (timeScale(false) < 0) return -MASTER_SLAVE_ERROR;
        restartTone = true;
        break;
    case DSP_INSTR_DO_RFC3389CNG: {
        bool failed = false;
        if (havePayload && d->CNG_Codec_inst) {
            const int blen = w[payloadPos] & 0x7FFF;
            uint8_t sid[64];
            // Longer descriptions are cut to the size of the local array.
            const int k = std::min(blen, 64);
            std::memcpy(sid, w + payloadPos + 1, static_cast<size_t>(k));
            if (RuveDorCng_UpdateSid(static_cast<RuveDorCngDecInst*>(d->CNG_Codec_inst), sid, static_cast<int16_t>(k)) < 0) {
                ret = -RuveDorCng_GetErrorCodeDec(static_cast<RuveDorCngDecInst*>(d->CNG_Codec_inst));
                failed = true;
            }
        }
        if (!failed) {
            if (bgnOnly) {
                if (RuveDorNetEQ_GenerateBGN(d, algo, static_cast<int16_t>(spc)) < spc) ret = -1;
            } else {
                const int r = RuveDorNetEQ_Cng(d, algo, spc);
                if (r < 0) ret = r;
            }
        }
        // After an error the block is silence, and the error is returned along with it.
        if (failed || ret < 0) std::memset(algo, 0, static_cast<size_t>(spc) * 2);
        algoLen = static_cast<int16_t>(spc);
        d->ExpandInst.w16_consecExp = 0;
        d->w16_mode = MODE_RFC3389CNG;
        restartTone = true;
        break;
    }
    case DSP_INSTR_DTMF_GENERATE: {
        // On a change from speech to a running tone, the unplayed samples are replaced too, so the
        // tone starts without the old speech in front.
        if (prevMode != MODE_DTMF && !d->dtmfRestart) {
            const int unplayed = d->endPosition - d->curPosition;
            if (unplayed > 0 &&
                RuveDorNetEQ_DTMFGenerate(&d->DTMFInst, dtmfEvent, dtmfVolume, d->speechBuffer + d->curPosition, d->fs,
                                          static_cast<int16_t>(unplayed)) < 0)
                std::memset(d->speechBuffer + d->curPosition, 0, static_cast<size_t>(unplayed) * 2);
        }
        if (d->dtmfRestart) d->DTMFInst.reinit = 1;
        d->dtmfRestart = 0;
        if (RuveDorNetEQ_DTMFGenerate(&d->DTMFInst, dtmfEvent, dtmfVolume, algo, d->fs, static_cast<int16_t>(spc)) < 0)
            std::memset(algo, 0, static_cast<size_t>(spc) * 2);
        algoLen = static_cast<int16_t>(spc);
        d->endTimestamp += static_cast<uint32_t>(spc);
        d->w16_mode = MODE_DTMF;
        if (ms->msMode == 1) ms->extraInfo = 4;
        // A tone is not background noise, so the noise-only flag is not carried over to the next
        // call.
        bgnOnly = 0;
        break;
    }
    case DSP_INSTR_NORMAL_ONE_DESC:
        RuveDorNetEQ_Normal(d, decoded, count, algo, &algoLen);
        d->w16_mode = MODE_ONE_DESCRIPTOR;
        restartTone = true;
        break;
    case DSP_INSTR_DO_CODEC_INTERNAL_CNG: {
        int n = 0;
        if (!bgnOnly && c.funcDecode) {
            n = c.funcDecode(c.codec_state, nullptr, 0, decoded, &speechType);
            if (n < 0 || n > kMaxDecodedSamples) n = 0;
        }
        // Background noise stands in when the decoder gives nothing or may not be asked.
        if (n == 0) n = RuveDorNetEQ_GenerateBGN(d, decoded, static_cast<int16_t>(spc));
        RuveDorNetEQ_Normal(d, decoded, n, algo, &algoLen);
        d->w16_mode = MODE_CODEC_INTERNAL_CNG;
        d->ExpandInst.w16_consecExp = 0;
        break;
    }
    case DSP_INSTR_DO_ALTERNATIVE_PLC:
    case DSP_INSTR_DO_ALTERNATIVE_PLC_INC_TS: {
        // If the codec has no concealment or returns an unusable length, one block of silence is
        // used.
        int n = c.funcDecodePLC ? c.funcDecodePLC(c.codec_state, algo, 1) : 0;
        if (n <= 0 || n > kMaxDecodedSamples) {
            n = spc;
            std::memset(algo, 0, static_cast<size_t>(n) * 2);
        }
        algoLen = static_cast<int16_t>(n);
        // This variant advances the stream as if the lost samples had arrived; the other leaves it
        // in place.
        if (instr == DSP_INSTR_DO_ALTERNATIVE_PLC_INC_TS) d->endTimestamp += static_cast<uint32_t>(n);
        d->ExpandInst.w16_consecExp = 0;
        d->w16_mode = MODE_NORMAL;
        break;
    }
    case DSP_INSTR_DO_AUDIO_REPETITION:
    case DSP_INSTR_DO_AUDIO_REPETITION_INC_TS:
        // Repeats the last 10 ms of the buffer, played or not.
        std::memcpy(algo, d->speechBuffer + d->endPosition - spc, static_cast<size_t>(spc) * 2);
        algoLen = static_cast<int16_t>(spc);
        if (instr == DSP_INSTR_DO_AUDIO_REPETITION_INC_TS) d->endTimestamp += static_cast<uint32_t>(spc);
        d->ExpandInst.w16_consecExp = 0;
        d->w16_mode = MODE_NORMAL;
        break;
    case DSP_INSTR_FADE_TO_BGN: {
        int n = std::min<int>(std::max(0, d->endPosition - d->curPosition), spc);
        // At least one block, and no more than the noise array holds together with the n samples
        // to be faded.
        const int fl = std::clamp<int>(d->w16_frameLen, spc, kMaxOutputSamples - n);
        static thread_local int16_t noise[kMaxOutputSamples + 8];
        // One continuous run of noise covers both the fade and what follows, so there is no seam
        // between them.
        RuveDorNetEQ_GenerateBGN(d, noise, static_cast<int16_t>(fl + n));
        int k = 1;
        while ((1 << k) <= n) ++k;
        // k is the smallest power with 2^k above n, so the weight stays below 16384: n = 5 gives k
        // = 3 and a step of 2048, ending at 10240.
        const int32_t step = 16384 >> k;
        int32_t r = step;
        int16_t* tail = d->speechBuffer + d->endPosition - n;
        for (int i = 0; i < n; ++i) {
            // The weights add up to 16384, and 8192 rounds before the shift.
            tail[i] = static_cast<int16_t>((tail[i] * (16384 - r) + noise[i] * r + 8192) >> 14);
            r += step;
        }
        std::memcpy(algo, noise + n, static_cast<size_t>(fl) * 2);
        algoLen = static_cast<int16_t>(fl);
        d->ExpandAheadSamples = static_cast<int16_t>(std::min(32767, d->ExpandAheadSamples + fl));
        d->w16_mode = MODE_FADE_TO_BGN;
        break;
    }
    default:
        std::memset(out, 0, static_cast<size_t>(spc) * 2);
        *len = static_cast<int16_t>(spc);
        d->w16_mode = MODE_ERROR;
        return -FAULTY_INSTRUCTION;
    }

    // Output: the unplayed buffer first, then the new samples.
    const int unplayed = d->endPosition - d->curPosition;
    // The overlap must remain after this block: 5 unplayed plus 80 new minus 5 just gives 80.
    // Below that the block is silence, but the new samples still enter the buffer for the next
    // call.
    if (unplayed + algoLen - ov < spc) {
        std::memset(out, 0, static_cast<size_t>(spc) * 2);
        *len = static_cast<int16_t>(spc);
        appendToBuffer(d, algo, algoLen);
        d->curPosition = std::max(d->curPosition - algoLen, 0);
        d->w16_mode = MODE_ERROR;
        return -RECOUT_ERROR_SAMPLEUNDERRUN;
    }
    for (int i = 0; i < spc; ++i) {
        const int idx = d->curPosition + i;
        // The new samples are read from algo because they join the buffer after the output is
        // taken.
        out[i] = idx < d->endPosition ? d->speechBuffer[std::max(idx, 0)] : algo[idx - d->endPosition];
    }
    if (dtmf && instr != DSP_INSTR_DTMF_GENERATE) {
        // dtmfReach is the buffer index up to which tone was already written. The output before it
        // is left alone, so no stretch gets the tone twice.
        const int from = std::clamp(d->dtmfReach - d->curPosition, 0, spc);
        if (d->dtmfRestart) d->DTMFInst.reinit = 1;
        if (RuveDorNetEQ_DTMFGenerate(&d->DTMFInst, dtmfEvent, dtmfVolume, out + from, d->fs,
                                      static_cast<int16_t>(spc - from)) < 0)
            std::memset(out + from, 0, static_cast<size_t>(spc - from) * 2);
        d->dtmfRestart = 0;
        d->dtmfReach = d->curPosition + spc;
    } else if (restartTone && !dtmf) {
        // Speech without a tone has been played, so the next tone starts from a fresh generator.
        d->dtmfRestart = 1;
    }

    // Buffer update.
    appendToBuffer(d, algo, algoLen);
    // The index follows the slide of the buffer; after a pure tone block all of it up to the end
    // is covered.
    d->dtmfReach = instr == DSP_INSTR_DTMF_GENERATE ? d->endPosition : d->dtmfReach - algoLen;
    const int mode = d->w16_mode & 0xFF;
    // Runs on the buffer just extended. Generated background noise is left out, so the estimate
    // does not learn from itself.
    if (!bgnOnly && mode != 1 && mode != 2 && mode != 3 && mode != 6 && mode != 7 && mode != 10 && mode != 12 && mode != 13)
        RuveDorNetEQ_BGNUpdate(d);
    // The lower limit makes the position at least 0 once the block is added below.
    d->curPosition = std::max(d->curPosition - algoLen, -spc);
    if (d->ExpandAheadSamples > spc && instr != DSP_INSTR_MERGE && instr != DSP_INSTR_FADE_TO_BGN)
        d->ExpandAheadSamples = 0;

    // The timestamp of the first sample handed out, which is why it is taken before the position
    // advances.
    const uint32_t playTs = d->endTimestamp - static_cast<uint32_t>(d->endPosition) + static_cast<uint32_t>(d->curPosition);
    // Expansion and comfort noise play without consuming stream time, so the sync timestamp
    // advances by the block length. In the other modes it follows the play position but does not
    // go back.
    if (mode == MODE_EXPAND || mode == MODE_RFC3389CNG) d->videoSyncTimestamp += static_cast<uint32_t>(spc);
    else if (static_cast<int32_t>(playTs - d->videoSyncTimestamp) > 0) d->videoSyncTimestamp = playTs;
    d->curPosition += spc;
    *len = static_cast<int16_t>(spc);
    // Remembered in the mode word for wasBgnOnly on the next call.
    if (bgnOnly) d->w16_mode |= MODE_BGN_ONLY;
    // May be negative even though a full block was written, for example after a decoding error
    // that ended in a fade.
    return ret;
}

} // namespace ruvedor
