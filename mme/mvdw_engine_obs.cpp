// The engine observer handlers: what the engine reports on its threads,
// posted to the "MVD" task as notices (records of mme/mvdw_msg.h). Only the
// network status, the trace line and the layout and level requests act at
// once; they find their stream under the registry's shared lock.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_msg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"

// Engine callbacks become queued messages here. A reporting callback copies its arguments into a
// zeroed record and hands it to postMsg, which sends it to the MVD task. Fixed-size reports go as
// data with a length; file names and payloads of free length go as one heap block whose pointers
// lead back into itself, so a single free releases it all. Layout works differently: it calls the
// application on the calling thread and copies the answer back into the engine's items, hence the
// size check on the two item types. Callbacks with empty bodies drop their report.
static_assert(sizeof(ruvedor::ViELayout::Item) == sizeof(ST_MVD_LAYOUT_ITEM));

namespace {

// The engine's channel number goes into the stream id field untranslated. The header's type and
// length stay 0, since postMsg gets both as arguments.
ST_MVDW_EVNT_STAT obsStatRec(int iChn)
{
    ST_MVDW_EVNT_STAT e{};
    e.stHdr.dwStrmId = static_cast<uint32_t>(iChn);
    return e;
}

ST_MVD_EVNT obsHdrRec(int iChn)
{
    return {0, 0, static_cast<uint32_t>(iChn)};
}

// A heap record of zHead head bytes and the texts after it, each with its
// terminator; the texts' copies are returned in apcOut. Null when out of
// memory.
void *obsFileObj(size_t zHead, const char *const *ppcText, int iCnt, const char **apcOut, size_t *pzSize)
{
    // Sizes are summed first so that one block can hold the head and the texts: a 24-byte head
    // with the name "a.avi" takes 24 + 6 = 30 bytes. A null text counts as an empty one and still
    // takes its terminator.
    size_t size = zHead;
    for (int i = 0; i < iCnt; i++)
        size += std::strlen(ppcText[i] ? ppcText[i] : "") + 1;
    // The head is left zeroed for the caller to fill. The caller must write no more than zHead
    // bytes, because the first text starts right behind them.
    auto *p = static_cast<char *>(std::calloc(1, size));
    if (!p)
        return nullptr;
    char *at = p + zHead;
    for (int i = 0; i < iCnt; i++) {
        const char *t = ppcText[i] ? ppcText[i] : "";
        size_t n = std::strlen(t) + 1;
        std::memcpy(at, t, n);
        // These pointers lead into the block itself and end with it; nobody frees a text on its
        // own.
        apcOut[i] = at;
        at += n;
    }
    *pzSize = size;
    return p;
}

} // namespace

// Sender and receiver are both the MVD task, whichever thread calls. A heap record passes to the
// queue when the send succeeds and is freed here when it fails, so the caller must not touch pObj
// afterwards, and it must come from malloc or calloc. Records sent as pData pass a null pObj, for
// which free does nothing.
void MvdwVideoEngine::postMsg(uint32_t iType, void *pObj, const void *pData, uint32_t iLen)
{
    uint32_t t = Mvd_TaskGetId();
    if (Zos_MsgSendX(t, t, iType, reinterpret_cast<size_t>(pObj), pData, iLen) != 0)
        std::free(pObj);
}

// Builds the full head on the stack, then copies its first zHead bytes in front of the name. The
// name must be placed first, since the head carries the pointer to its copy and the block's total
// size. When memory runs out, the notice is dropped silently.
void MvdwVideoEngine::postFile(uint32_t iType, size_t zHead, uint32_t dwStrm, int32_t iStatus, int32_t iValue1,
                               int32_t iValue2, const char *pcName)
{
    const char *copy = nullptr;
    size_t size = 0;
    void *obj = obsFileObj(zHead, &pcName, 1, &copy, &size);
    if (!obj)
        return;
    ST_MVDW_EVNT_FILE h{{iType, static_cast<uint32_t>(size), dwStrm}, iStatus, copy, iValue1, iValue2};
    std::memcpy(obj, &h, zHead); // message 6 ends its head before the two values
    postMsg(iType, obj, nullptr, 0);
}

void MvdwVideoEngine::PerformanceAlarm(uint32_t /*cpu_load*/) {}

// The load belongs to no stream, so the stream id stays 0. The load goes into dwLoad1 and the
// number of cores into dwLoad2.
void MvdwVideoEngine::CurrentCpuLoad(int load, int cores)
{
    ST_MVDW_EVNT_STAT e{};
    e.dwLoad1 = static_cast<uint32_t>(load);
    e.dwLoad2 = static_cast<uint32_t>(cores);
    postMsg(MVDW_MSG_CPU_LOAD, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::IncomingCodecChanged(int video_channel, const ruvedor::VideoCodec &video_codec)
{
    ST_MVDW_EVNT_CODEC e{};
    e.stHdr = obsHdrRec(video_channel);
    e.dwPayload = video_codec.payloadType;
    // The engine gives kilobits and the record carries bits: 512 becomes 512000.
    e.dwStartBitrate = video_codec.startBitrateKbps * 1000;
    e.dwMaxFrameRate = video_codec.maxFramerate;
    e.dwWidth = video_codec.width;
    e.dwHeight = video_codec.height;
    char name[sizeof(e.acName)] = {};
    std::memcpy(name, video_codec.payloadName, sizeof(name) - 1); // the engine's name may fill all 32
    uint32_t code = 0;
    // The reader gets the name in one of two ways. A name the table knows is given as the table's
    // own spelling through pcName, with acName left empty; an unknown one is copied into acName,
    // with pcName left null.
    if (Mvdw_GetEncodingByName(name, &code) == 0)
        e.pcName = Mvd_GetCdcEncodingName(code);
    else
        std::memcpy(e.acName, name, sizeof(name));
    postMsg(MVDW_MSG_RECV_CODEC, nullptr, &e, sizeof(e));
}

// The last two arguments have neutral names; their meaning shows in the fields they fill, the
// input frame rate and the decode time.
void MvdwVideoEngine::IncomingRate(int video_channel, unsigned int framerate, unsigned int bitrate,
                                   unsigned int second, unsigned int fourth)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    e.dwValue = framerate;
    e.dwInFrameRate = second;
    e.dwBitrate = bitrate;
    e.dwDecodeTime = fourth;
    postMsg(MVDW_MSG_RECV_RATE, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::DecodeDiscontinuity(int video_channel, unsigned int rate)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    e.dwDiscontRate = rate;
    postMsg(MVDW_MSG_DECODE_DISCONT, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::SendFirReqPerSec(int video_channel, bool on)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    e.dwFirFlag = on ? 1 : 0;
    postMsg(MVDW_MSG_FIR_RATE, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::RequestNewKeyFrame(int video_channel)
{
    ST_MVD_EVNT e = obsHdrRec(video_channel);
    postMsg(MVDW_MSG_KEY_REQUEST, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::OnRtpExtRotationSupportedOrNot(int /*video_channel*/, bool /*supported*/) {}

void MvdwVideoEngine::IncomingSSRCChanged(int /*video_channel*/, unsigned int /*ssrc*/) {}

void MvdwVideoEngine::IncomingCSRCChanged(int /*video_channel*/, unsigned int /*csrc*/, bool /*added*/) {}

// Handles the RTP header extension form. This record also carries its type and size in the header,
// unlike the plain statistics records. Null data still posts a notice, with length 0, because the
// sub type and the flag count on their own.
void MvdwVideoEngine::OnApplicationDataReceived(int video_channel, uint8_t sub_type, const uint8_t *data,
                                                uint8_t length, uint32_t extra)
{
    ST_MVDW_EVNT_EXT_APP e{};
    e.stHdr = {MVDW_MSG_RTP_EXT_APP, sizeof(e), static_cast<uint32_t>(video_channel)};
    e.ucSubType = sub_type;
    // The record has room for ten bytes; the length says what it carries.
    e.ucLen = data ? (length < MVDW_EXT_APP_MAX ? length : MVDW_EXT_APP_MAX) : 0;
    if (e.ucLen)
        std::memcpy(e.aucData, data, e.ucLen);
    e.dwFlag = extra;
    postMsg(MVDW_MSG_RTP_EXT_APP, nullptr, &e, sizeof(e));
}

// Handles the RTCP form, whose payload can reach 65535 bytes and so does not fit a fixed record.
// Record and payload share one allocation, with the bytes directly behind the record.
void MvdwVideoEngine::OnApplicationDataReceived(int video_channel, uint8_t sub_type, unsigned int name,
                                                const uint8_t *data, uint16_t length)
{
    // The length must be cleared before the allocation below, which is sized by it.
    if (!data)
        length = 0;
    auto *e = static_cast<ST_MVDW_EVNT_RTCP_APP *>(std::calloc(1, sizeof(ST_MVDW_EVNT_RTCP_APP) + length));
    if (!e)
        return;
    e->stHdr.dwStrmId = static_cast<uint32_t>(video_channel);
    e->ucSubType = sub_type;
    e->wLen = length;
    e->dwName = name;
    if (length) {
        // e + 1 is the first byte after the record. For an empty payload this step is skipped and
        // pucData stays null from calloc.
        auto *copy = reinterpret_cast<uint8_t *>(e + 1);
        std::memcpy(copy, data, length);
        e->pucData = copy;
    }
    postMsg(MVDW_MSG_RTCP_APP, e, nullptr, 0);
}

void MvdwVideoEngine::OnSDESNameReceived(int video_channel, const uint8_t *name, uint8_t length)
{
    ST_MVDW_EVNT_SDES e{};
    e.stHdr = {MVDW_MSG_SDES_NAME, sizeof(e), static_cast<uint32_t>(video_channel)};
    // The length tells the reader how much of aucName is filled. A null name is reported with
    // length 0 instead of being dropped.
    e.ucLen = name ? length : 0;
    if (e.ucLen)
        std::memcpy(e.aucName, name, e.ucLen);
    postMsg(MVDW_MSG_SDES_NAME, nullptr, &e, sizeof(e));
}

// The file id travels in the stream id field. The head ends before iValue1, so the name starts
// where that field would lie; a reader of this message must not read the two values.
void MvdwVideoEngine::PlayFileBegin(int32_t file_id, const char *file_name)
{
    postFile(MVDW_MSG_PLAY_BEGIN, offsetof(ST_MVDW_EVNT_FILE, iValue1), static_cast<uint32_t>(file_id), 0, 0, 0,
             file_name);
}

void MvdwVideoEngine::PlayFileEnded(int32_t file_id, const char *file_name, int32_t status)
{
    postFile(MVDW_MSG_PLAY_END, sizeof(ST_MVDW_EVNT_FILE), static_cast<uint32_t>(file_id), status, 0, 0, file_name);
}

void MvdwVideoEngine::RecordFileBegin(const char * /*file_name*/) {}

// The engine names the file but no stream, so the stream id is 0.
void MvdwVideoEngine::RecordFileEnded(const char *file_name, int32_t status, int32_t value1, int32_t value2)
{
    postFile(MVDW_MSG_REC_END, sizeof(ST_MVDW_EVNT_FILE), 0, status, value1, value2, file_name);
}

// Posts the three names in a single block. The pointers to the copies are first collected in the
// stack head h, and h is copied over the block's head last, once type and total size are known.
// The index is not passed on.
void MvdwVideoEngine::RecordFileSplit(int32_t /*index*/, const char *base_name, const char *finished_name,
                                      const char *new_name)
{
    const char *texts[3] = {base_name, finished_name, new_name};
    ST_MVDW_EVNT_SPLIT h{};
    size_t size = 0;
    // 35 = the 32-byte head and three terminators.
    auto *obj = static_cast<ST_MVDW_EVNT_SPLIT *>(obsFileObj(sizeof(h), texts, 3, h.apcText, &size));
    if (!obj)
        return;
    h.dwType = MVDW_MSG_REC_SPLIT;
    h.dwLen = static_cast<uint32_t>(size);
    *obj = h;
    postMsg(MVDW_MSG_REC_SPLIT, obj, nullptr, 0);
}

void MvdwVideoEngine::RecordError(const char *file_name, int32_t error, int32_t value1, int32_t value2)
{
    postFile(MVDW_MSG_REC_ERROR, sizeof(ST_MVDW_EVNT_FILE), 0, error, value1, value2, file_name);
}

// The four layer rates are packed into dwValue, 6 bits each, at shifts 18, 12, 6 and 0. Rates 30,
// 15, 7 and 0 give 7864320 + 61440 + 448 = 7926208. The mask keeps a rate from spilling into its
// neighbour, so 63 is the highest that can be carried. With a null array the value stays 0.
void MvdwVideoEngine::OutgoingRate(int video_channel, const uint8_t frame_rates[4], unsigned int bitrate_kbps,
                                   uint8_t average_qp, uint8_t last_qp, double psnr)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    // Layer 0 in the highest of four 6-bit fields.
    for (int i = 0; frame_rates && i < 4; i++)
        e.dwValue |= static_cast<uint32_t>(frame_rates[i] & 0x3F) << (18 - 6 * i);
    e.dwBitrate = bitrate_kbps;
    e.dwAvgQp = average_qp;
    e.dwRealQp = last_qp;
    e.dPsnr = psnr;
    postMsg(MVDW_MSG_SEND_RATE, nullptr, &e, sizeof(e));
}

// The units differ: the target is in kilobits, the other four in bits per second. Mind the order
// too, as NACK comes before FEC in the arguments.
void MvdwVideoEngine::ProtectionRate(int video_channel, unsigned int target_kbps, unsigned int total_bps,
                                     unsigned int video_bps, unsigned int nack_bps, unsigned int fec_bps)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    e.dwTmmbrKbps = target_kbps;
    e.dwTotalBitrate = total_bps;
    e.dwBitrate = video_bps;
    e.dwFecBitrate = fec_bps;
    e.dwNackBitrate = nack_bps;
    postMsg(MVDW_MSG_PROTECT_RATE, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::CameraOveruseAlert() {}

void MvdwVideoEngine::SendCodecSize(int video_channel, unsigned int width, unsigned int height)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    e.dwWidth = width;
    e.dwHeight = height;
    postMsg(MVDW_MSG_SEND_SIZE, nullptr, &e, sizeof(e));
}

// send_level must hold at least as many bytes as aucLevels, whatever the layer count says. When it
// is null, the levels stay 0.
void MvdwVideoEngine::SendSvcLevel(int video_channel, unsigned int width, unsigned int height,
                                   unsigned int spatial_layers, const uint8_t *send_level)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    e.dwWidth = width;
    e.dwHeight = height;
    if (send_level)
        std::memcpy(e.aucLevels, send_level, sizeof(e.aucLevels));
    e.ucByte104 = static_cast<uint8_t>(spatial_layers);
    postMsg(MVDW_MSG_SVC_LEVEL, nullptr, &e, sizeof(e));
}

// Turns the engine's negative code into an error class: -1 gives 3, -2 gives 2 and -3 gives 1. The
// detail is kept as its low byte for -2, in full for -3, and not at all for -1. Other codes are
// dropped with neither a log line nor a notice.
void MvdwVideoEngine::CodecError(int video_channel, int code, int detail)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(video_channel);
    switch (code) {
    case -1: e.dwErrorClass = 3; break;
    case -2:
        e.dwErrorClass = 2;
        e.ucByte104 = static_cast<uint8_t>(detail);
        break;
    case -3:
        e.dwErrorClass = 1;
        e.dwErrorValue = static_cast<uint32_t>(detail);
        break;
    default: return;
    }
    MvdLogCollection(MVD_LOG_NAME, static_cast<uint32_t>(video_channel), ZOS_LOG_LEVEL_INFO, "%s", "CodecError");
    postMsg(MVDW_MSG_CODEC_ERROR, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::BrightnessAlarm(int /*capture_id*/, ruvedor::Brightness /*brightness*/) {}

// The frame rate travels in the header's stream id field; the capture is named by llCaptureId.
void MvdwVideoEngine::CapturedFrameRate(int capture_id, unsigned char frame_rate)
{
    ST_MVDW_EVNT_CAPTURE e{};
    e.stHdr.dwStrmId = frame_rate;
    e.llCaptureId = capture_id;
    postMsg(MVDW_MSG_CAPTURE_FR, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::NoPictureAlarm(int /*capture_id*/, ruvedor::CaptureAlarm /*alarm*/) {}

void MvdwVideoEngine::InformActualCaptureSize(int capture_id, int width, int height)
{
    ST_MVDW_EVNT_CAPTURE e{};
    e.dwWidth = static_cast<uint32_t>(width);
    e.dwHeight = static_cast<uint32_t>(height);
    // Only the low 16 bits name the capture here: 0x10003 is reported as 3. CapturedFrameRate
    // passes its id whole.
    e.llCaptureId = capture_id & 0xFFFF;
    postMsg(MVDW_MSG_CAPTURE_SIZE, nullptr, &e, sizeof(e));
}

// Posts the same message type as SendCodecSize, with the low 16 bits of the capture id in place of
// the channel, so the receiver handles both alike.
void MvdwVideoEngine::InformExternalEncodeSize(int capture_id, int width, int height)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(capture_id & 0xFFFF);
    e.dwWidth = static_cast<uint32_t>(width);
    e.dwHeight = static_cast<uint32_t>(height);
    postMsg(MVDW_MSG_SEND_SIZE, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::ImageRotationChanged(int32_t streamId, int32_t width, int32_t height, int32_t rotation,
                                           bool mirrorFlag)
{
    ST_MVDW_EVNT_ROTATION e{};
    e.stHdr.dwStrmId = static_cast<uint32_t>(streamId);
    e.iValue1 = width;
    e.iValue2 = height;
    // Quarter turns back to upright, in 16-bit arithmetic.
    int16_t turn = static_cast<int16_t>(static_cast<int16_t>(360 - rotation) % 360);
    // A rotation of 90 gives 270 and so 3 turns, 270 gives 1, and 0 gives 360, which the remainder
    // brings to 0. The division cuts off: 100 gives 260 and so 2.
    e.dwQuarterTurns = static_cast<uint32_t>(static_cast<int32_t>(turn / 90));
    e.dwFlag = mirrorFlag ? 1 : 0;
    postMsg(MVDW_MSG_ROTATION, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::RenderFrameRate(int32_t streamId, uint32_t frameRate)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(streamId);
    e.dwValue = frameRate;
    postMsg(MVDW_MSG_RENDER_FR, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::RenderDiscontinuity(int32_t streamId, uint32_t discontinuityMs, uint32_t continuityMs)
{
    ST_MVDW_EVNT_STAT e = obsStatRec(streamId);
    e.dwCount1 = discontinuityMs;
    e.dwCount2 = continuityMs;
    postMsg(MVDW_MSG_RENDER_DISCONT, nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::OnPeriodicDeadOrAlive(int /*video_channel*/, bool /*alive*/) {}

void MvdwVideoEngine::PacketTimeout(int video_channel, ruvedor::ViEPacketTimeout timeout)
{
    // The table is indexed by the engine's enumerator value, so its order must follow that
    // enumeration.
    static const uint32_t kType[] = {MVDW_MSG_RTP_TIMEOUT, MVDW_MSG_RTP_RESTART, MVDW_MSG_FIRST_PACKET,
                                     MVDW_MSG_RTCP_TIMEOUT, MVDW_MSG_RTCP_RECEIVED};
    auto kind = static_cast<unsigned int>(timeout);
    // The cast to unsigned makes a negative value huge, so this one test drops values on both
    // sides of the range.
    if (kind >= sizeof(kType) / sizeof(kType[0]))
        return;
    ST_MVD_EVNT e = obsHdrRec(video_channel);
    postMsg(kType[kind], nullptr, &e, sizeof(e));
}

void MvdwVideoEngine::NetwStatusReport(int video_channel, int32_t send_status, int32_t receive_status)
{
    // Held over both stores, so that the stream found stays registered while it is written to.
    std::shared_lock<std::shared_mutex> g(Mvdw_RegistryLock());
    ST_MVDW_STRM *s = Mvdw_StrmFromChannel(video_channel);
    if (!s)
        return;
    // The pair takes the later status first: the earlier one is the second
    // word. Whatever the observer's parameter names say, the engine hands
    // the receive direction's status (its own estimate of what the peer may
    // send) first and the send direction's (from the peer's limit) second,
    // so the send word takes the second and the receive word the first.
    // Several engine threads may report for one channel at a time.
    std::atomic_ref<int32_t>(s->iSendNetwStatus).store(receive_status, std::memory_order_relaxed);
    // The two words are stored separately and without ordering, so a reader may briefly see one
    // new status beside one old.
    std::atomic_ref<int32_t>(s->iRecvNetwStatus).store(send_status, std::memory_order_relaxed);
}

// The text needs no terminator, as the length is given. Lines longer than 2047 bytes are cut to
// that length.
void MvdwVideoEngine::Print(ruvedor::TraceLevel /*level*/, const char *traceString, int length)
{
    if (!traceString || length <= 0)
        return;
    // The log writer ends the line in place and needs one byte past it.
    char line[2048];
    int n = length < static_cast<int>(sizeof(line)) - 1 ? length : static_cast<int>(sizeof(line)) - 1;
    std::memcpy(line, traceString, static_cast<size_t>(n));
    line[n] = '\0';
    Mme_WriteLog(line, n);
}

// Lets the application rearrange the engine's items before the call returns. The items are copied
// into a list, given names under the registry lock, shown to the callback without it and copied
// back. The callback's result goes to the engine as it is.
int MvdwVideoEngine::Layout(int channel_id, int canvas_width, int canvas_height, Item *items, int count,
                            int highlight_index)
{
    if (count < 0 || (count > 0 && !items))
        return MVD_ERR_PARM;
    PFN_MVDLAYOUT cb = nullptr;
    std::vector<ST_MVD_LAYOUT_ITEM> list(static_cast<size_t>(count));
    {
        std::shared_lock<std::shared_mutex> g(Mvdw_RegistryLock());
        // Without the environment no stream can be found: say which is missing.
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m)
            return MVD_ERR_NO_ENV;
        if (!Mvdw_StrmFromChannel(channel_id))
            return MVD_ERR_STRM_ID;
        // The callback pointer is copied while the lock is held, so the call further down no
        // longer needs the manager. With none installed the items stay unchanged.
        if (!(cb = m->pfnLayout))
            return -1;
        for (int i = 0; i < count; i++) {
            const Item &it = items[i];
            list[i] = {it.id, it.x, it.y, it.width, it.height, it.reserved, it.name};
            // Items without a source or a size keep the name the engine gave them.
            if (it.id == 0 || it.width == 0 || it.height == 0)
                continue;
            // Ids below 256 are looked up as channels, larger ones among the capture ids. If
            // nothing matches, the engine's name stays.
            if (it.id < 256) {
                if (ST_MVDW_STRM *src = Mvdw_StrmFromChannel(it.id))
                    list[i].pcName = src->acUniqueName;
                continue;
            }
            for (const ST_MVDW_CAPTURER &c : m->astCapturer)
                if (c.dwCaptureId == static_cast<uint32_t>(it.id)) {
                    list[i].pcName = c.acName;
                    break;
                }
        }
    }
    // The application runs without the registry lock: it may close streams.
    int r = cb(static_cast<uint32_t>(canvas_width), static_cast<uint32_t>(canvas_height), list.data(), count,
               highlight_index);
    // The items are written back whatever the callback returned.
    for (int i = 0; i < count; i++) {
        const ST_MVD_LAYOUT_ITEM &l = list[i];
        items[i] = {l.iSrcId, l.iX, l.iY, l.iWidth, l.iHeight, l.iRsv, l.pcName};
    }
    return r;
}

// Unlike Layout, this does not wait for an answer: the named list is posted to the MVD task and
// the result is that of the send.
int MvdwVideoEngine::RequestLevel(int channel_id, LvlItem *items, int count)
{
    if (count < 0 || (count > 0 && !items) || count > MVDW_LEVEL_ITEM_MAX)
        return MVD_ERR_PARM;
    std::vector<ST_MVD_LEVEL_ITEM> list(static_cast<size_t>(count));
    uint32_t id;
    {
        std::shared_lock<std::shared_mutex> g(Mvdw_RegistryLock());
        ST_MVDW_STRM *s = Mvdw_StrmFromChannel(channel_id);
        if (!s)
            return MVD_ERR_STRM_ID;
        if (!s->pfnRequestLvl)
            return -1;
        // The message needs the stream's own id, not the channel, so it is read while the lock
        // still holds.
        id = s->dwId;
        for (int i = 0; i < count; i++) {
            ST_MVD_LEVEL_ITEM &l = list[i];
            l = {items[i].id, items[i].level, nullptr};
            if (l.iSrcId == 0 || l.iLevel == 0)
                continue;
            // Source ids above 255 get level 0 and no name, while lower ones keep their level and
            // gain the stream's name. Items {3, 2} and {300, 2} thus go out with levels 2 and 0.
            if (l.iSrcId > 255)
                l.iLevel = 0;
            else if (ST_MVDW_STRM *src = Mvdw_StrmFromChannel(l.iSrcId))
                l.pcName = src->acUniqueName;
        }
    }
    uint32_t t = Mvd_TaskGetId();
    return static_cast<int>(Zos_MsgSendX(t, t, MVDW_MSG_REQUEST_LEVEL, id, list.data(),
                                         static_cast<uint32_t>(list.size() * sizeof(ST_MVD_LEVEL_ITEM))));
}
