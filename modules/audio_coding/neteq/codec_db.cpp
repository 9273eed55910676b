/*
 * Stores registered decoders in parallel arrays packed without gaps, with `position` mapping a
 * decoder kind to its entry. RuveDorNetEQ_DbReset must run first, RuveDorNetEQ_DbAdd appends or
 * replaces entries, and RuveDorNetEQ_DbRemove closes the gap and renumbers the map. Lookups by
 * payload type walk the kinds through that map. Comfort noise is special: it has one entry but a
 * payload type per sample rate, kept in CNGpayloadType. The split rules and buffer defaults at the
 * end are independent of the registered state.
 */
#include "modules/audio_coding/neteq/codec_db.h"

#include <cstring>

namespace ruvedor {

namespace {

// Kind 0 is refused although the tables have a row for it; the upper bound must stay in step with
// the 39 elements of the kind tables.
bool validKind(int k) { return k >= 1 && k <= 38; }

// The slot order must match CNGpayloadType and kRates in RuveDorNetEQ_DbGetSampleRate. Since
// RuveDorNetEQ_DbAdd uses it for every codec, it also defines which sample rates are accepted.
int cngSlot(uint16_t fs)
{
    switch (fs) {
    case 8000: return 0;
    case 16000: return 1;
    case 32000: return 2;
    case 48000: return 3;
    default: return -1;
    }
}

// Maximum packets and bytes of the buffer per kind (index = kind).
const int kDefaultSlots[39] = {20, 20, 20, 10, 8, 8, 15, 15, 15, 15, 15, 20, 20, 20, 0, 0, 0, 15,
                               20, 10, 20, 20, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 20, 10,
                               10, 10, 10, 10, 10};
const int kDefaultBytes[39] = {15300, 1280, 1280, 380, 960, 1560, 3360, 6720, 13440, 20160,
                               1680, 15300, 15300, 15300, 0, 0, 0, 6720, 210, 840, 210, 210,
                               400, 600, 800, 1000, 420, 630, 840, 630, 840, 1260, 15300, 1250,
                               1250, 1250, 340, 384, 744};

} // namespace

int RuveDorNetEQ_DbReset(CodecDbInst_t* inst)
{
    std::memset(inst, 0, sizeof(*inst));
    // Zero is a valid entry index and a valid payload type, so the cleared memory would read as
    // registered; -1 marks what is empty.
    for (auto& p : inst->position) p = -1;
    for (auto& p : inst->payloadType) p = -1;
    for (auto& p : inst->CNGpayloadType) p = -1;
    return 0;
}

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
                       uint16_t codec_fs)
{
    if (!validKind(codec)) return -CODEC_DB_UNSUPPORTED_CODEC;
    const int slot = cngSlot(codec_fs);
    if (slot < 0) return -CODEC_DB_UNSUPPORTED_FS;
    if (codec >= kDecoderG726_16 && codec <= kDecoderG726_40) return -CODEC_DB_UNSUPPORTED_CODEC;

    // A payload type may belong to one registration at a time. This includes the codec's own:
    // adding a kind again under the same number is refused until it is removed, while a new number
    // replaces the old entry.
    for (int k = 1; k <= 38; ++k) {
        const int pos = inst->position[k];
        if (pos >= 0 && inst->payloadType[pos] == payloadType) return -CODEC_DB_PAYLOAD_TAKEN;
    }
    // Empty slots hold -1, so a payload type of -1 is refused as long as one of them is empty.
    for (int16_t pt : inst->CNGpayloadType)
        if (pt == payloadType) return -CODEC_DB_PAYLOAD_TAKEN;

    int pos = -1;
    // All comfort-noise rates share one entry. Adding 16 kHz with type 98 creates it; adding 8 kHz
    // with type 13 then overwrites it in place, and 98 survives in its slot. Any other rate added
    // after the first records its payload type and leaves the entry alone.
    if (codec == kDecoderCNG) {
        inst->CNGpayloadType[slot] = payloadType;
        if (inst->position[kDecoderCNG] >= 0) {
            if (codec_fs != 8000) return 0;
            pos = inst->position[kDecoderCNG];  // overwritten in place
        }
    }
    if (pos < 0) {
        if (inst->nrOfCodecs >= kNetEQMaxCodecs) return -CODEC_DB_FULL;
        // Removal shifts later entries and lowers nrOfCodecs, so the new index has to be taken
        // afterwards.
        if (inst->position[codec] >= 0) RuveDorNetEQ_DbRemove(inst, codec);
        pos = inst->nrOfCodecs++;
        inst->position[codec] = static_cast<int16_t>(pos);
    }
    inst->payloadType[pos] = payloadType;
    inst->funcDecode[pos] = funcDecode;
    inst->funcDecodeRCU[pos] = funcDecodeRCU;
    inst->funcDecodePLC[pos] = funcDecodePLC;
    inst->funcDecodeInit[pos] = funcDecodeInit;
    inst->funcAddLatePkt[pos] = funcAddLatePkt;
    inst->funcGetMDinfo[pos] = funcGetMDinfo;
    inst->funcGetPitch[pos] = funcGetPitch;
    inst->funcUpdBWEst[pos] = funcUpdBWEst;
    inst->funcDurationEst[pos] = funcDurationEst;
    inst->funcGetErrorCode[pos] = funcGetErrorCode;
    // This parameter list carries no FEC decoder, and the pointer is cleared so a replaced entry
    // cannot keep an old one. RuveDorNetEQ_DbAddDef sets it after a successful add.
    inst->funcDecodeFec[pos] = nullptr;
    inst->codec_state[pos] = codec_state;
    // 48000 does not fit in int16_t and is stored as -17536; readers cast back to uint16_t to
    // recover it.
    inst->codec_fs[pos] = static_cast<int16_t>(codec_fs);
    return 0;
}

int RuveDorNetEQ_DbAddDef(CodecDbInst_t* inst, const RuveDorNetEQ_CodecDef* d)
{
    const int rc = RuveDorNetEQ_DbAdd(inst, d->codec, d->payloadType, d->funcDecode, d->funcDecodeRCU,
                                      d->funcDecodePLC, d->funcDecodeInit, d->funcAddLatePkt,
                                      d->funcGetMDinfo, d->funcGetPitch, d->funcUpdBWEst,
                                      d->funcDurationEst, d->funcGetErrorCode, d->codec_state,
                                      d->codec_fs);
    // The index is looked up again because the add decides where the entry goes.
    if (rc == 0 && d->codec != kDecoderCNG) inst->funcDecodeFec[inst->position[d->codec]] = d->funcDecodeFec;
    return rc;
}

int RuveDorNetEQ_DbRemove(CodecDbInst_t* inst, RuveDorNetEQDecoder codec)
{
    if (!validKind(codec)) return -CODEC_DB_UNSUPPORTED_CODEC;
    const int pos = inst->position[codec];
    if (pos < 0) return -CODEC_DB_NOT_EXIST4;
    // Cleared before the renumbering below, which would otherwise turn it into a neighbour's
    // index.
    inst->position[codec] = -1;
    const int last = inst->nrOfCodecs - 1;
    // Moves every later entry down by one. An array added to CodecDbInst_t must also be shifted
    // here, cleared below and filled in RuveDorNetEQ_DbAdd, or its values will belong to the wrong
    // codec.
    for (int i = pos; i < last; ++i) {
        inst->payloadType[i] = inst->payloadType[i + 1];
        inst->funcDecode[i] = inst->funcDecode[i + 1];
        inst->funcDecodeRCU[i] = inst->funcDecodeRCU[i + 1];
        inst->funcDecodePLC[i] = inst->funcDecodePLC[i + 1];
        inst->funcDecodeInit[i] = inst->funcDecodeInit[i + 1];
        inst->funcAddLatePkt[i] = inst->funcAddLatePkt[i + 1];
        inst->funcGetMDinfo[i] = inst->funcGetMDinfo[i + 1];
        inst->funcGetPitch[i] = inst->funcGetPitch[i + 1];
        inst->funcUpdBWEst[i] = inst->funcUpdBWEst[i + 1];
        inst->funcDurationEst[i] = inst->funcDurationEst[i + 1];
        inst->funcGetErrorCode[i] = inst->funcGetErrorCode[i + 1];
        inst->funcDecodeFec[i] = inst->funcDecodeFec[i + 1];
        inst->codec_state[i] = inst->codec_state[i + 1];
        inst->codec_fs[i] = inst->codec_fs[i + 1];
    }
    inst->payloadType[last] = -1;
    inst->funcDecode[last] = nullptr;
    inst->funcDecodeRCU[last] = nullptr;
    inst->funcDecodePLC[last] = nullptr;
    inst->funcDecodeInit[last] = nullptr;
    inst->funcAddLatePkt[last] = nullptr;
    inst->funcGetMDinfo[last] = nullptr;
    inst->funcGetPitch[last] = nullptr;
    inst->funcUpdBWEst[last] = nullptr;
    inst->funcDecodeFec[last] = nullptr;
    inst->funcDurationEst[last] = nullptr;
    inst->funcGetErrorCode[last] = nullptr;
    inst->codec_state[last] = nullptr;
    inst->codec_fs[last] = 0;
    // Follows the shift: after entry 1 is removed, the kind at 2 points to 1. Unregistered kinds
    // stay at -1, as pos is never negative.
    for (auto& p : inst->position)
        if (p >= pos) --p;
    --inst->nrOfCodecs;
    // The shared entry serves all rates, so removing it forgets their payload types as well.
    if (codec == kDecoderCNG)
        for (auto& p : inst->CNGpayloadType) p = -1;
    return 0;
}

int RuveDorNetEQ_DbGetCodec(const CodecDbInst_t* inst, int payloadType)
{
    for (int k = 1; k <= 38; ++k) {
        const int pos = inst->position[k];
        if (pos >= 0 && inst->payloadType[pos] == payloadType) return k;
    }
    // Needed for comfort-noise types that exist just in a rate slot and not in the shared entry.
    if (RuveDorNetEQ_DbIsCNGPayload(inst, payloadType)) return kDecoderCNG;
    return -CODEC_DB_NOT_EXIST3;
}

int RuveDorNetEQ_DbGetPayload(const CodecDbInst_t* inst, RuveDorNetEQDecoder codec)
{
    if (!validKind(codec) || inst->position[codec] < 0) return -CODEC_DB_NOT_EXIST2;
    return inst->payloadType[inst->position[codec]];
}

int RuveDorNetEQ_DbGetPtrs(const CodecDbInst_t* inst, RuveDorNetEQDecoder codec,
                           CodecFuncInst_t_* p)
{
    // Clearing first means that a failed lookup leaves null pointers, not those of an earlier
    // codec. The pitch and duration functions are not copied out.
    std::memset(p, 0, sizeof(*p));
    if (!validKind(codec) || inst->position[codec] < 0) return -CODEC_DB_NOT_EXIST1;
    const int pos = inst->position[codec];
    p->funcDecode = inst->funcDecode[pos];
    p->funcDecodeRCU = inst->funcDecodeRCU[pos];
    p->funcDecodePLC = inst->funcDecodePLC[pos];
    p->funcDecodeInit = inst->funcDecodeInit[pos];
    p->funcAddLatePkt = inst->funcAddLatePkt[pos];
    p->funcGetMDinfo = inst->funcGetMDinfo[pos];
    p->funcUpdBWEst = inst->funcUpdBWEst[pos];
    p->funcGetErrorCode = inst->funcGetErrorCode[pos];
    p->funcDecodeFec = inst->funcDecodeFec[pos];
    p->codec_state = inst->codec_state[pos];
    p->codec_fs = static_cast<uint16_t>(inst->codec_fs[pos]);
    return 0;
}

int RuveDorNetEQ_DbIsCNGPayload(const CodecDbInst_t* inst, int payloadType)
{
    for (int16_t pt : inst->CNGpayloadType)
        if (pt != -1 && pt == payloadType) return 1;
    return 0;
}

uint16_t RuveDorNetEQ_DbGetSampleRate(const CodecDbInst_t* inst, int payloadType)
{
    static const uint16_t kRates[4] = {8000, 16000, 32000, 48000};
    // The rate slots are searched first because the shared comfort-noise entry holds a single
    // rate; type 98 in slot 1 gives 16000. An unknown payload type gives 0.
    for (int i = 0; i < 4; ++i)
        if (inst->CNGpayloadType[i] != -1 && inst->CNGpayloadType[i] == payloadType) return kRates[i];
    for (int k = 1; k <= 38; ++k) {
        const int pos = inst->position[k];
        if (pos >= 0 && inst->payloadType[pos] == payloadType)
            return static_cast<uint16_t>(inst->codec_fs[pos]);
    }
    return 0;
}

int RuveDorNetEQ_DbIsMDCodec(RuveDorNetEQDecoder) { return 0; }

int RuveDorNetEQ_DbGetSplitInfo(SplitInfo_t* s, RuveDorNetEQDecoder codec, int len)
{
    // Returns 0 so that a case can set the rule and report success in one statement.
    auto set = [s](int b, int t) {
        s->deltaBytes = static_cast<int16_t>(b);
        s->deltaTime = static_cast<int16_t>(t);
        return 0;
    };
    switch (codec) {
    case kDecoderPCMu:
    case kDecoderPCMa: return set(-12, 1);
    case kDecoderILBC:
        // The frame size is inferred from divisibility, up to 12 frames. The smallest length
        // divisible by both 38 and 50 is 950, above both limits, so at most one test matches: 100
        // bytes means two frames of 50. On failure the output is left unwritten.
        if (len > 0 && len % 38 == 0 && len <= 456) return set(38, 160);
        if (len > 0 && len % 50 == 0 && len <= 600) return set(50, 240);
        return -AMBIGUOUS_ILBC_FRAME_SIZE;
    case kDecoderPCM16B: return set(-12, 2);
    case kDecoderPCM16Bwb: return set(-14, 2);
    case kDecoderPCM16Bswb32kHz: return set(-18, 2);
    case kDecoderPCM16Bswb48kHz: return set(-22, 2);
    case kDecoderG722: return set(-14, 0);
    case kDecoderG729:
    case kDecoderG729A:
    case kDecoderG729AB: return set(10, 80);
    case kDecoderG722_1_16: return set(40, 320);
    case kDecoderG722_1_24: return set(60, 320);
    case kDecoderG722_1_32: return set(80, 320);
    case kDecoderG722_1C_24: return set(60, 640);
    case kDecoderG722_1C_32: return set(80, 640);
    case kDecoderG722_1C_48: return set(120, 640);
    case kDecoderOpus: return set(kSplitOpus, 960);
    case kDecoderGSMFR: return set(33, 160);
    case kDecoderAMR: return set(kSplitAmr, 160);
    case kDecoderISAC:
    case kDecoderISACswb:
    case kDecoderAAC32:
    case kDecoderAAC16:
    case kDecoderAAC48:
    case kDecoderArbitrary:
    case kDecoderG729_1:
    case kDecoderSPEEX_8:
    case kDecoderSPEEX_16:
    case kDecoderCELT_32:
    case kDecoderAMRWB: return set(kSplitWhole, 0);
    // An unlisted kind still gets the rule for whole payloads, along with the error.
    default:
        set(kSplitWhole, 0);
        return -CODEC_DB_UNKNOWN_CODEC;
    }
}

// Takes the largest payload size and the largest packet count separately, so they can come from
// different codecs. Kinds 1 and 3 give 1280 bytes and 20 slots, hence 1280 + 26 * 20 = 1800 in
// maxBytes. An unknown kind adds nothing and sets the error code, but the outputs are written from
// the rest.
int RuveDorNetEQ_GetDefaultCodecSettings(const RuveDorNetEQDecoder* codecs, int16_t n,
                                         int* maxBytes, int* maxSlots)
{
    int bytes = 0, slots = 0, rc = 0;
    for (int i = 0; i < n; ++i) {
        const int k = codecs[i];
        int b = 0, p = 0;
        if (validKind(k)) {
            b = kDefaultBytes[k];
            p = kDefaultSlots[k];
        } else {
            rc = -CODEC_DB_UNKNOWN_CODEC;
        }
        if (b > bytes) bytes = b;
        if (p > slots) slots = p;
    }
    *maxSlots = slots;
    *maxBytes = bytes + 26 * slots;
    return rc;
}

} // namespace ruvedor
