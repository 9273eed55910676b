/*
 * Plays the signal side's part in the packet loop without processing any audio. Init connects the
 * stub's two word arrays to the MCU; each call then posts its state in one, runs the MCU, and
 * parses the other in the order the fields were written: instruction, timestamp jump, optional
 * DTMF and codec blocks, then payloads. Payloads go to decoders that were registered through Add
 * and whose states the StubDecoders object owns. The sample count and buffer end timestamp left by
 * one call are what the next call reports, so calls must run in sequence.
 */
#include "modules/audio_coding/neteq/dsp_stub.h"

#include <cstring>

#include "modules/audio_coding/codecs/cng/cng.h"

namespace ruvedor {

namespace {
enum { kMaxDecoded = 5760 };
}

int16_t RuveDorNetEQ_LengthDecode(void* state, const int16_t* encoded, int16_t lenBytes,
                                  int16_t* decoded, int16_t* speechType)
{
    // The state must be the RuveDorNetEQ_LengthDecoder that Add registered; its kind and rate
    // alone steer the result.
    const auto* d = static_cast<const RuveDorNetEQ_LengthDecoder*>(state);
    SplitInfo_t s;
    if (RuveDorNetEQ_DbGetSplitInfo(&s, d->kind, lenBytes) < 0 && s.deltaBytes != kSplitWhole) return -1;
    RTPPacket_t p{};
    p.payload = reinterpret_cast<const uint8_t*>(encoded);
    p.payloadLen = lenBytes;
    int n = RuveDorNetEQ_GetPacketLen(&p, &s, d->fs, 1);
    if (d->kind == kDecoderAMR) {
        // One frame per stored packet; its format is the instance's, either reads one frame.
        n = d->fs / 50;
    }
    if (n <= 0) n = d->fs / 50;  // kinds stored whole: one 20 ms frame
    // The cap matches the scratch buffer of RuveDorNetEQ_DspStubCall, which is where the silence
    // is written. 5760 samples are 120 ms at 48 kHz.
    if (n > kMaxDecoded) n = kMaxDecoded;
    std::memset(decoded, 0, static_cast<size_t>(n) * 2);
    *speechType = 1;
    return static_cast<int16_t>(n);
}

RuveDorNetEQ_StubDecoders::~RuveDorNetEQ_StubDecoders()
{
    // The database was given raw pointers to these states, so this object has to outlive its use.
    if (cng_) RuveDorCng_FreeDec(cng_);
}

int RuveDorNetEQ_StubDecoders::Add(CodecDbInst_t* db, RuveDorNetEQDecoder kind, int16_t payloadType, uint16_t fs)
{
    if (kind == kDecoderCNG) {
        // The comfort-noise decoder is created on the first request and shared by later ones at
        // any rate.
        if (!cng_ && (RuveDorCng_CreateDec(&cng_) != 0 || RuveDorCng_InitDec(cng_) != 0)) return -1;
        return RuveDorNetEQ_DbAdd(db, kind, payloadType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, cng_, fs);
    }
    // Each decoder has its own heap allocation because the database keeps its address, which must
    // survive growth of the vector.
    lengths_.push_back(std::make_unique<RuveDorNetEQ_LengthDecoder>(RuveDorNetEQ_LengthDecoder{kind, fs}));
    return RuveDorNetEQ_DbAdd(db, kind, payloadType, RuveDorNetEQ_LengthDecode, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, lengths_.back().get(), fs);
}

void RuveDorNetEQ_DspStubInit(RuveDorNetEQ_DspStub* d, MCUInst_t* mcu, uint16_t fs)
{
    std::memset(d, 0, sizeof(*d));
    d->mcu = mcu;
    d->fs = fs;
    d->lastMode = MODE_NORMAL;
    // Until a payload has been decoded, the frame length reported is 30 ms, for example 480
    // samples at 16 kHz.
    d->frameLen = static_cast<int16_t>(240 * (fs / 8000));
    d->dtmfEvent = -1;
    // The MCU now points into this structure, so the stub must stay at the same address while the
    // MCU is in use.
    mcu->pw16_readAddress = d->toMcu;
    mcu->pw16_writeAddress = d->fromMcu;
    mcu->writeCapacityW16 = kDspStubMessageWords;
}

int RuveDorNetEQ_DspStubCall(RuveDorNetEQ_DspStub* d)
{
    std::memcpy(d->toMcu, &d->bufferEndTs, 4);
    // The message field is one word, so a larger backlog is reported as 32767.
    d->toMcu[2] = static_cast<uint16_t>(d->samplesLeft > 32767 ? 32767 : d->samplesLeft);
    d->toMcu[3] = static_cast<uint16_t>(d->mdFlag);
    // The flag stays set in the mode word until a codec block has arrived.
    d->toMcu[4] = static_cast<uint16_t>(d->lastMode | (d->haveDecoder ? 0 : MODE_AWAITING_CODEC_PTR));
    d->toMcu[5] = static_cast<uint16_t>(d->frameLen);
    d->payloads = 0;
    d->decoded = 0;
    d->dtmfEvent = -1;
    const int rc = RuveDorNetEQ_SignalMcu(d->mcu);
    if (rc < 0) {
        d->lastMode = MODE_ERROR;
        d->instruction = 0;
        return rc;
    }
    const uint16_t* w = d->fromMcu;
    d->instruction = w[0] & 0xF000;
    d->command = w[0] & 0x0F00;
    // The jump is signed and sent high word first: 0xFFFF, 0xFF60 means -160.
    d->jump = static_cast<int32_t>(static_cast<uint32_t>(w[1]) << 16 | w[2]);
    int pos = 3;
    if (w[0] & DSP_DTMF_PAYLOAD) {
        d->dtmfEvent = w[pos + 1];
        d->dtmfVolume = w[pos + 2];
        pos += 3;
    }
    const uint32_t target = d->bufferEndTs;
    bool newCodec = false;
    if (w[0] & DSP_CODEC_NEW_CODEC) {
        const int len = w[pos++];
        // Copied bytewise because the block may start at a word that is not aligned for the
        // pointers in it.
        std::memcpy(&d->decoder, w + pos, sizeof(d->decoder));
        pos += (len + 1) / 2;
        const int plen = w[pos++];
        std::memcpy(&d->cngDecoder, w + pos, sizeof(d->cngDecoder));
        pos += (plen + 1) / 2;
        d->haveDecoder = true;
        if (d->decoder.codec_fs) d->fs = d->decoder.codec_fs;
        // A new codec starts its own timeline, so what was left of the old audio is dropped and
        // the jump is not applied to its first payload.
        d->bufferEndTs = d->decoder.timeStamp;
        d->samplesLeft = 0;
        newCodec = true;
    }
    // Computed after the codec block, since that may have changed the rate.
    const int newSpc = 10 * d->fs / 1000;
    const bool cng = d->instruction == DSP_INSTR_DO_RFC3389CNG;
    int16_t scratch[kMaxDecoded];
    bool first = true;
    // A zero word ends the list. Each payload takes one length word plus its bytes rounded up to
    // whole words, so 33 bytes occupy 18 words.
    while (pos < kDspStubMessageWords && w[pos] != 0) {
        const int len = w[pos] & 0x7FFF;
        const auto* bytes = reinterpret_cast<const int16_t*>(w + pos + 1);
        pos += 1 + (len + 1) / 2;
        ++d->payloads;
        if (first && !newCodec) d->bufferEndTs = target + static_cast<uint32_t>(d->jump);
        first = false;
        if (cng) {
            if (d->cngDecoder)
                RuveDorCng_UpdateSid(static_cast<RuveDorCngDecInst*>(d->cngDecoder),
                                     reinterpret_cast<uint8_t*>(const_cast<int16_t*>(bytes)), static_cast<int16_t>(len));
            // Noise parameters carry no samples of their own; the 10 ms of noise are added in the
            // switch below.
            continue;
        }
        int16_t type = 0;
        int n = d->decoder.funcDecode ? d->decoder.funcDecode(d->decoder.codec_state, bytes,
                                                              static_cast<int16_t>(len), scratch, &type)
                                      : 2 * newSpc;
        if (n < 0) n = 0;
        d->frameLen = static_cast<int16_t>(n);
        d->decoded += n;
        d->samplesLeft += n;
        d->bufferEndTs += static_cast<uint32_t>(n);
    }
    // Each generating mode adds 10 ms here, which the final subtraction plays out again, so the
    // backlog stays level. At 16 kHz an accelerate with 320 samples goes to 240 and ends the call
    // at 80.
    switch (d->instruction) {
    case DSP_INSTR_NORMAL: d->lastMode = MODE_NORMAL; break;
    case DSP_INSTR_NORMAL_ONE_DESC: d->lastMode = MODE_ONE_DESCRIPTOR; break;
    case DSP_INSTR_MERGE: d->lastMode = MODE_MERGE; break;
    case DSP_INSTR_ACCELERATE:
        if (d->samplesLeft >= 2 * newSpc) {
            d->samplesLeft -= newSpc / 2;  // one "pitch period"
            d->lastMode = MODE_SUCCESS_ACCELERATE;
        } else {
            d->lastMode = MODE_UNSUCCESS_ACCELERATE;
        }
        break;
    case DSP_INSTR_PREEMPTIVE_EXPAND:
        d->samplesLeft += newSpc / 2;
        d->lastMode = MODE_SUCCESS_PREEMPTIVE;
        break;
    case DSP_INSTR_EXPAND:
        // The end timestamp stays put, as concealment stands in for audio that may still arrive.
        d->samplesLeft += newSpc;
        d->lastMode = MODE_EXPAND;
        break;
    case DSP_INSTR_DO_RFC3389CNG:
        d->samplesLeft += newSpc;
        d->lastMode = MODE_RFC3389CNG;
        break;
    case DSP_INSTR_DO_CODEC_INTERNAL_CNG:
        d->samplesLeft += newSpc;
        d->lastMode = MODE_CODEC_INTERNAL_CNG;
        break;
    case DSP_INSTR_DTMF_GENERATE:
        d->bufferEndTs += static_cast<uint32_t>(d->jump) + static_cast<uint32_t>(newSpc);
        d->samplesLeft += newSpc;
        d->lastMode = MODE_DTMF;
        break;
    case DSP_INSTR_DO_ALTERNATIVE_PLC:
    case DSP_INSTR_DO_AUDIO_REPETITION:
        d->samplesLeft += newSpc;
        d->lastMode = MODE_NORMAL;
        break;
    case DSP_INSTR_DO_ALTERNATIVE_PLC_INC_TS:
    case DSP_INSTR_DO_AUDIO_REPETITION_INC_TS:
        d->samplesLeft += newSpc;
        d->bufferEndTs += static_cast<uint32_t>(newSpc);
        d->lastMode = MODE_NORMAL;
        break;
    default: break;
    }
    d->samplesLeft -= newSpc;
    if (d->samplesLeft < 0) d->samplesLeft = 0;
    return 0;
}

} // namespace ruvedor
