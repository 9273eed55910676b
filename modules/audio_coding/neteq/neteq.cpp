#include "modules/audio_coding/neteq/neteq.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/audio_coding/neteq/dsp.h"
#include "modules/audio_coding/neteq/mcu.h"

namespace ruvedor {

namespace {

MainInst_t* mainOf(void* inst) { return static_cast<MainInst_t*>(inst); }

// Stores the result of an inner call: -1 becomes 1000, other codes their magnitude.
int fail(MainInst_t* n, int rc)
{
    n->ErrorCode = static_cast<int16_t>(rc == -1 ? NETEQ_OTHER_ERROR : std::abs(rc));
    return -1;
}

int failApi(MainInst_t* n, int code)
{
    n->ErrorCode = static_cast<int16_t>(-code);
    return -1;
}

bool corrupt(MainInst_t* n) { return n->DSPinst.main_inst != n || n->MCUinst.main_inst != n; }

struct ErrorName {
    int lo, hi;
    const char* name;
};
const ErrorName kNames[] = {
    {1, 1, "OTHER_ERROR"},
    {1001, 1001, "FAULTY_INSTRUCTION"},
    {1002, 1002, "FAULTY_NETWORK_TYPE"},
    {1003, 1003, "FAULTY_DELAYVALUE"},
    {1004, 1004, "FAULTY_PLAYOUTMODE"},
    {1005, 1005, "CORRUPT_INSTANCE"},
    {1006, 1006, "ILLEGAL_MASTER_SLAVE_SWITCH"},
    {1007, 1007, "MASTER_SLAVE_ERROR"},
    {2001, 2001, "UNKNOWN_BUFSTAT_DECISION"},
    {2002, 2002, "RECOUT_ERROR_DECODING"},
    {2003, 2003, "RECOUT_ERROR_SAMPLEUNDERRUN"},
    {2004, 2004, "RECOUT_ERROR_DECODED_TOO_MUCH"},
    {3001, 3001, "RECIN_CNG_ERROR"},
    {3002, 3002, "RECIN_UNKNOWNPAYLOAD"},
    {3003, 3003, "RECIN_BUFFERINSERT_ERROR"},
    {4001, 4001, "PBUFFER_INIT_ERROR"},
    {4002, 4006, "PBUFFER_INSERT_ERROR1"},
    {4007, 4007, "UNKNOWN_G723_HEADER"},
    {4008, 4008, "PBUFFER_NONEXISTING_PACKET"},
    {4009, 4009, "PBUFFER_NOT_INITIALIZED"},
    {4010, 4010, "AMBIGUOUS_ILBC_FRAME_SIZE"},
    {5001, 5001, "CODEC_DB_FULL"},
    {5002, 5005, "CODEC_DB_NOT_EXIST"},
    {5006, 5006, "CODEC_DB_UNKNOWN_CODEC"},
    {5007, 5007, "CODEC_DB_PAYLOAD_TAKEN"},
    {5008, 5008, "CODEC_DB_UNSUPPORTED_CODEC"},
    {5009, 5009, "CODEC_DB_UNSUPPORTED_FS"},
    {6001, 6001, "DTMF_DEC_PARAMETER_ERROR"},
    {6002, 6002, "DTMF_INSERT_ERROR"},
    {6003, 6003, "DTMF_GEN_UNKNOWN_SAMP_FREQ"},
    {6004, 6004, "DTMF_NOT_SUPPORTED"},
    {6010, 6810, "iSAC ERROR"},
    {7001, 7002, "RED_SPLIT_ERROR"},
    {7003, 7003, "RTP_TOO_SHORT_PACKET"},
    {7004, 7004, "RTP_CORRUPT_PACKET"},
};

} // namespace

int RuveDorNetEQ_AssignSize(int* size)
{
    if (size) *size = static_cast<int>(sizeof(MainInst_t));
    return 0;
}

int RuveDorNetEQ_Assign(void** inst, void* memory)
{
    if (!inst || !memory) return -1;
    auto* n = static_cast<MainInst_t*>(memory);
    std::memset(n, 0, sizeof(*n));
    RuveDorNetEQ_McuReset(&n->MCUinst);
    n->DSPinst.main_inst = n;
    n->MCUinst.main_inst = n;
    *inst = n;
    return 0;
}

int RuveDorNetEQ_Init(void* inst, uint16_t fs)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    n->DSPinst.VADInst.VADState = nullptr;
    n->DSPinst.VADInst.initFunction = nullptr;
    n->DSPinst.VADInst.setmodeFunction = nullptr;
    n->DSPinst.VADInst.VADFunction = nullptr;
    n->DSPinst.millisecondsPerCall = 10;
    n->MCUinst.millisecondsPerCall = 10;
    int rc = RuveDorNetEQ_DSPInit(&n->DSPinst, fs);
    if (rc < 0) return fail(n, rc);
    n->DSPinst.BGNInst.bgnMode = kBGNOff;
    RuveDorNetEQ_ClearInCallStats(&n->DSPinst);
    RuveDorNetEQ_ClearPostCallStats(&n->DSPinst);
    MCUInst_t& m = n->MCUinst;
    RuveDorNetEQ_ResetMcuInCallStats(&m);
    m.len_waiting_times = 0;
    m.next_waiting_time_index = 0;
    RuveDorNetEQ_PacketBufferFlush(&m.PacketBuffer_inst);
    m.current_Codec = -1;
    m.first_packet = 1;
    m.one_desc = 0;
    m.BufferStat_inst.Automode_inst.extraDelayMs = 0;
    m.NoOfExpandCalls = 0;
    rc = RuveDorNetEQ_McuSetFs(&m, fs);
    if (rc < 0) return fail(n, rc);
    m.amrPackingFormat = 0;
    RuveDorNetEQ_RTCPInit(&m.RTCP_inst, 0);
    std::memset(&m.BufferStat_inst, 0, sizeof(m.BufferStat_inst));
    RuveDorNetEQ_ResetAutomode(&m.BufferStat_inst.Automode_inst, m.PacketBuffer_inst.maxInsertPositions);
    n->ErrorCode = 0;
    n->masterSlave = 0;
    return 0;
}

int RuveDorNetEQ_GetRecommendedBufferSize(void* inst, const RuveDorNetEQDecoder* decoders, int count,
                                          RuveDorNetEQNetworkType type, int* maxPackets, int* bytes)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    static const int kFactor[5] = {1, 4, 4, 8, 40};
    if (static_cast<int>(type) < 0 || static_cast<int>(type) >= 5) {
        n->ErrorCode = FAULTY_NETWORK_TYPE;
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (decoders[i] < 1 || decoders[i] > 38) {
            n->ErrorCode = CODEC_DB_UNKNOWN_CODEC;
            return -1;
        }
    int b = 0, p = 0;
    const int rc = RuveDorNetEQ_GetDefaultCodecSettings(decoders, static_cast<int16_t>(count), &b, &p);
    if (rc < 0) return fail(n, rc);
    *maxPackets = p * kFactor[type];
    *bytes = b * kFactor[type];
    return 0;
}

int RuveDorNetEQ_AssignBuffer(void* inst, int maxPackets, void* memory, int sizeInBytes)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    const int rc = RuveDorNetEQ_PacketBufferInit(&n->MCUinst.PacketBuffer_inst, maxPackets,
                                                 static_cast<int16_t*>(memory), sizeInBytes / 2);
    if (rc < 0) return fail(n, rc);
    RuveDorNetEQ_ResetAutomode(&n->MCUinst.BufferStat_inst.Automode_inst, maxPackets);
    return 0;
}

int RuveDorNetEQ_FlushBuffers(void* inst)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    RuveDorNetEQ_PacketBufferFlush(&n->MCUinst.PacketBuffer_inst);
    n->MCUinst.first_packet = 1;
    RuveDorNetEQ_FlushSpeechBuffer(&n->DSPinst);
    return 0;
}

int RuveDorNetEQ_SetAVTPlayout(void* inst, int on)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    n->MCUinst.AVT_PlayoutOn = static_cast<int16_t>(on ? 1 : 0);
    return 0;
}

int RuveDorNetEQ_SetExtraDelay(void* inst, int ms)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    if (ms < 0 || ms > 1000) {
        n->ErrorCode = FAULTY_DELAYVALUE;
        return -1;
    }
    n->MCUinst.BufferStat_inst.Automode_inst.extraDelayMs = static_cast<int16_t>(ms);
    return 0;
}

int RuveDorNetEQ_SetPlayoutMode(void* inst, RuveDorNetEQPlayoutMode mode)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > 3) {
        n->ErrorCode = FAULTY_PLAYOUTMODE;
        return -1;
    }
    n->MCUinst.NetEqPlayoutMode = mode;
    return 0;
}

int RuveDorNetEQ_SetBGNMode(void* inst, RuveDorNetEQBGNMode mode)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    n->DSPinst.BGNInst.bgnMode = mode;
    return 0;
}

int RuveDorNetEQ_GetBGNMode(const void* inst, RuveDorNetEQBGNMode* mode)
{
    if (!inst || !mode) return -1;
    *mode = static_cast<RuveDorNetEQBGNMode>(static_cast<const MainInst_t*>(inst)->DSPinst.BGNInst.bgnMode);
    return 0;
}

int RuveDorNetEQ_SetAmrPackingFormat(void* inst, int format)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    n->MCUinst.amrPackingFormat = format;
    return 0;
}

int RuveDorNetEQ_CodecDbAdd(void* inst, const RuveDorNetEQ_CodecDef* def)
{
    if (!inst || !def) return -1;
    MainInst_t* n = mainOf(inst);
    const int rc = RuveDorNetEQ_DbAddDef(&n->MCUinst.codec_DB_inst, def);
    return rc < 0 ? fail(n, rc) : 0;
}

int RuveDorNetEQ_CodecDbRemove(void* inst, RuveDorNetEQDecoder codec)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    if (n->MCUinst.current_Codec == codec) std::memset(&n->DSPinst.codec_ptr_inst, 0, sizeof(n->DSPinst.codec_ptr_inst));
    const int rc = RuveDorNetEQ_DbRemove(&n->MCUinst.codec_DB_inst, codec);
    return rc < 0 ? fail(n, rc) : 0;
}

int RuveDorNetEQ_RecInRTPStruct(void* inst, const RuveDorNetEQ_RTPInfo* info, const uint8_t* payload,
                                int16_t length, uint32_t arrival)
{
    if (!inst || !info) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    if (!payload || length < 0) {
        n->ErrorCode = RTP_TOO_SHORT_PACKET;
        return -1;
    }
    RTPPacket_t p{};
    p.seqNumber = info->sequenceNumber;
    p.timeStamp = info->timeStamp;
    p.ssrc = info->SSRC;
    p.payloadType = info->payloadType;
    p.payload = payload;
    p.payloadLen = length;
    const int rc = RuveDorNetEQ_RecInInternal(&n->MCUinst, &p, arrival);
    return rc < 0 ? fail(n, rc) : 0;
}

int RuveDorNetEQ_RecOut(void* inst, int16_t* out, int16_t* len)
{
    if (!inst || !out || !len) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    MasterSlaveInfo local{};
    n->DSPinst.msInfo = &local;
    const int rc = RuveDorNetEQ_RecOutInternal(&n->DSPinst, out, len, 0);
    n->DSPinst.msInfo = nullptr;
    return rc < 0 ? fail(n, rc) : 0;
}

int RuveDorNetEQ_RecOutMasterSlave(void* inst, int16_t* out, int16_t* len, void* msInfo, int16_t isMaster)
{
    if (!inst || !out || !len) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    if (!msInfo) return failApi(n, NETEQ_OTHER_ERROR);
    if ((n->masterSlave == 2 && isMaster) || (n->masterSlave == 1 && !isMaster))
        return failApi(n, ILLEGAL_MASTER_SLAVE_SWITCH);
    auto* ms = static_cast<MasterSlaveInfo*>(msInfo);
    n->DSPinst.msInfo = ms;
    int rc;
    if (isMaster) {
        ms->msMode = 1;
        rc = RuveDorNetEQ_RecOutInternal(&n->DSPinst, out, len, 0);
        if (rc >= 0) n->masterSlave = 1;
    } else {
        n->masterSlave = 2;
        ms->msMode = 2;
        rc = RuveDorNetEQ_RecOutInternal(&n->DSPinst, out, len, 0);
    }
    n->DSPinst.msInfo = nullptr;
    return rc < 0 ? fail(n, rc) : 0;
}

int RuveDorNetEQ_GetMasterSlaveInfoSize() { return static_cast<int>(sizeof(MasterSlaveInfo)); }

int RuveDorNetEQ_GetSpeechTimeStamp(void* inst, uint32_t* ts)
{
    if (!inst || !ts) return -1;
    MainInst_t* n = mainOf(inst);
    if (corrupt(n)) return failApi(n, CORRUPT_INSTANCE);
    *ts = n->MCUinst.TSscalingInitialized
              ? RuveDorNetEQ_ScaleTimestampInternalToExternal(&n->MCUinst, n->DSPinst.videoSyncTimestamp)
              : n->DSPinst.videoSyncTimestamp;
    return 0;
}

int RuveDorNetEQ_GetSpeechOutputType(void* inst, RuveDorNetEQOutputType* type)
{
    if (!inst || !type) return -1;
    const DSPInst_t_& d = mainOf(inst)->DSPinst;
    const int mode = d.w16_mode & 0xFF;
    if (d.w16_mode & MODE_BGN_ONLY) *type = kOutputPLCtoCNG;
    else if (mode == MODE_RFC3389CNG || mode == MODE_CODEC_INTERNAL_CNG) *type = kOutputCNG;
    else if (d.VADInst.VADDecision == 0) *type = kOutputVADPassive;
    else if (mode == MODE_EXPAND) *type = d.ExpandInst.w16_expandMuteFactor != 0 ? kOutputPLC : kOutputPLCtoCNG;
    else *type = kOutputNormal;
    return 0;
}

int RuveDorNetEQ_GetNetworkStatistics(void* inst, RuveDorNetEQ_NetworkStatistics* s)
{
    if (!inst || !s) return -1;
    MainInst_t* n = mainOf(inst);
    MCUInst_t& m = n->MCUinst;
    DSPInst_t_& d = n->DSPinst;
    std::memset(s, 0, sizeof(*s));
    if (m.fs != 0) {
        const int64_t pb = RuveDorNetEQ_PacketBufferGetSize(&m.PacketBuffer_inst, m.fs);
        const int64_t sb = std::max(0, d.endPosition - d.curPosition);
        s->currentBufferSize = static_cast<uint16_t>(std::min<int64_t>(65535, (pb * 1000 + sb * 1000) / m.fs));
    }
    const AutomodeInst_t& a = m.BufferStat_inst.Automode_inst;
    const int spms = m.fs / 1000;
    // The level is in Q8 packets: cut to whole packets first, its usual 0.99 packet read as 0 ms.
    int32_t pref = spms > 0 ? (a.optBufLevel * (a.packetSpeechLenSamp / spms)) >> 8 : 0;
    if (a.extraDelayMs > 0) pref += a.extraDelayMs;
    s->preferredBufferSize = static_cast<uint16_t>(std::clamp(pref, 0, 65535));
    s->jitterPeaksFound = a.peakFound;
    const uint32_t elapsed = m.lastReportTS;
    const auto q14 = [&](uint64_t count) -> uint16_t {
        if (count == 0) return 0;
        if (count >= elapsed) return 16384;
        return static_cast<uint16_t>((count << 14) / elapsed);
    };
    s->currentPacketLossRate = q14(m.lostTS);
    s->currentDiscardRate = q14(static_cast<uint64_t>(m.PacketBuffer_inst.discardedPackets) * m.PacketBuffer_inst.packSizeSamples);
    s->currentExpandRate = q14(d.statInst.expandLength);
    s->currentPreemptiveRate = q14(d.statInst.preemptiveLength);
    s->currentAccelerateRate = q14(d.statInst.accelerateLength);
    s->clockDriftPPM = RuveDorNetEQ_AverageIAT(&a);
    RuveDorNetEQ_ResetMcuInCallStats(&m);
    RuveDorNetEQ_ClearInCallStats(&d);
    return 0;
}

int RuveDorNetEQ_GetRawFrameWaitingTimes(void* inst, int maxCount, int32_t* out)
{
    if (!inst || !out) return -1;
    MCUInst_t& m = mainOf(inst)->MCUinst;
    const int k = std::min<int>(std::max(0, maxCount), m.len_waiting_times);
    for (int i = 0; i < k; ++i) out[i] = m.waitingTimes[i] * m.millisecondsPerCall;
    m.len_waiting_times = 0;
    m.next_waiting_time_index = 0;
    return k;
}

int RuveDorNetEQ_SetVADInstance(void* inst, void* vad, RuveDorNetEQ_VADInitFunction init,
                                RuveDorNetEQ_VADSetmodeFunction setMode, RuveDorNetEQ_VADFunction process)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    PostDecodeVAD_t_& v = n->DSPinst.VADInst;
    v.VADState = vad;
    v.initFunction = init;
    v.setmodeFunction = setMode;
    v.VADFunction = process;
    const int rc = RuveDorNetEQ_InitVAD(&v, n->DSPinst.fs);
    return rc != 0 ? fail(n, rc < 0 ? rc : -rc) : 0;
}

int RuveDorNetEQ_SetVADMode(void* inst, int mode)
{
    if (!inst) return -1;
    MainInst_t* n = mainOf(inst);
    const int rc = RuveDorNetEQ_SetVADModeInternal(&n->DSPinst.VADInst, mode);
    return rc != 0 ? fail(n, rc < 0 ? rc : -rc) : 0;
}

int RuveDorNetEQ_GetNackList(void* inst, uint16_t* list, uint16_t* count)
{
    if (!inst || !count) return -1;
    PacketBuf_t& buf = mainOf(inst)->MCUinst.PacketBuffer_inst;
    std::vector<uint16_t> all(static_cast<size_t>(std::max(1, buf.maxInsertPositions)));
    int c = static_cast<int>(all.size());
    RuveDorNetEQ_PacketBufferGetNackList(&buf, all.data(), &c);
    c = std::min<int>(std::max(0, c), list ? *count : 0);
    if (c > 0) std::memcpy(list, all.data(), static_cast<size_t>(c) * 2);
    *count = static_cast<uint16_t>(c);
    return 0;
}

int RuveDorNetEQ_GetErrorCode(const void* inst)
{
    if (!inst) return -1;
    return static_cast<const MainInst_t*>(inst)->ErrorCode;
}

int RuveDorNetEQ_GetErrorName(int code, char* out, int length)
{
    if (!out || length <= 0) return -1;
    const int c = std::abs(code);
    const char* name = "UNKNOWN_ERROR";
    int rc = -1;
    for (const ErrorName& e : kNames)
        if (c >= e.lo && c <= e.hi) {
            name = e.name;
            rc = 0;
            break;
        }
    const int n = static_cast<int>(std::strlen(name));
    if (n < length) std::memcpy(out, name, static_cast<size_t>(n) + 1);
    else std::memcpy(out, name, static_cast<size_t>(length));
    return rc;
}

} // namespace ruvedor
