// File recording of captures, sent and received video with the recording
// quality and filter, RTP dumps, the media pipeline with the self-help
// capture, snapshots, image conversion, recording repair and merge.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_log.h"

// Recording settings are stored in the manager, and recStart reads them when it builds the codecs,
// so a change reaches the next start. Capture recordings find or allocate a capturer entry and
// count themselves as a user of it; the last user to leave releases the capture. Send and receive
// recordings work on the stream's channel instead. This one static filter serves whichever
// recordings register it. The Media methods check arguments and forward to the engine, and
// Mvdw_FillRecSlots publishes the application's entry points in the function table.
MvdwEffectFilter MvdwVideoEngine::_mvdwFilter(MvdwEffectFilter::kRecord, nullptr, 0);

namespace {

// recStart takes this code as success, so starting a running recorder is no error to the caller.
constexpr int kLastErrStartBusy = 21402;  // a recorder that already runs
// On this code FileRecCaptStop leaves the user count alone, as no recording ended.
constexpr int kLastErrStopAlready = 21404; // a recorder that was not running

void recLog(uint32_t iId, const char *pcFunc, const char *pcText)
{
    MvdLogCollection(MVD_LOG_NAME, iId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcText);
}

// Callers turn the null into MVD_ERR_NO_ENV; the log line has been written by then.
ST_MVDW_MGR *recMgr(uint32_t iId, const char *pcFunc)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        recLog(iId, pcFunc, "locate manager.");
    return m;
}

bool recEmpty(const char *pcName)
{
    return !pcName || !pcName[0];
}

// Compares case-sensitively, so ".MP4" is not ".mp4". The length test must come first, or the
// pointer would start before a path shorter than its ending.
bool recEndsWith(const char *pcPath, const char *pcEnd)
{
    const size_t n = std::strlen(pcPath), e = std::strlen(pcEnd);
    return n >= e && std::strcmp(pcPath + n - e, pcEnd) == 0;
}

// The codec a record type names in the adapter's list, and its engine codec.
const char *recCodecName(uint8_t ucType)
{
    switch (ucType) {
    case 12:
        return "VP8";
    case 14:
    case 15:
    case 18:
        return "H264";
    case 16:
    case 17:
        return "AV1";
    // Within the accepted range this leaves 11 and 13, which FileRecGetCodec records as I420.
    default:
        return nullptr;
    }
}

// The environment variable is read again for each H.264 codec built. The names are matched
// exactly, so "high" gives 100 but "High" falls back to 66, as does an unset variable.
uint32_t recProfile()
{
    const char *p = std::getenv("QVIDEO_CODEC_PROFILE");
    if (!p)
        return 66;
    static const struct {
        const char *name;
        uint32_t profile;
    } kProfiles[] = {{"main", 77}, {"extend", 88}, {"high", 100}, {"svcbase", 101}, {"svchigh", 102}};
    for (const auto &k : kProfiles)
        if (std::strcmp(p, k.name) == 0)
            return k.profile;
    return 66;
}

// Takes the registry lock exclusively, because the layout handler walks the capturer table under
// the shared one. Clearing the entry also sets its user count to 0, which recCaptureUse relies on
// to recognise the first user.
void recStore(ST_MVDW_CAPTURER *c, uint32_t dwId, const char *pcName)
{
    std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
    std::memset(c, 0, sizeof(*c));
    c->dwCaptureId = dwId;
    std::snprintf(c->acName, sizeof(c->acName), "%s", pcName);
}

} // namespace

/* ---- Recording quality and settings ---- */

int MvdwVideoEngine::FileRecSetQuality(int iFps, int iQuality, int iAudioType, int iFillMode, int iMaxBitrate,
                                       int iFixedBitrate, int iQpMin, int iQpMax)
{
    ST_MVDW_MGR *m = recMgr(0, "FileRecSetQuality");
    if (!m)
        return MVD_ERR_NO_ENV;
    // Nothing is checked or applied here. The values are narrowed and kept, and later readers give
    // them meaning: RecBitrate computes a rate when both bitrates are 0, and the quantiser limits
    // count only when both are nonzero.
    m->dwRecFrameRate = static_cast<uint32_t>(iFps);
    m->ucRecQuality = static_cast<uint8_t>(iQuality);
    m->ucRecAudioType = static_cast<uint8_t>(iAudioType);
    m->ucRecFillMode = static_cast<uint8_t>(iFillMode);
    m->iRecBitrate = iMaxBitrate;
    m->iRecFixedBitrate = iFixedBitrate;
    m->ucRecQpMin = static_cast<uint8_t>(iQpMin);
    m->ucRecQpMax = static_cast<uint8_t>(iQpMax);
    return 0;
}

// The manager's copy decides whether a start registers the effect filter at all. The function and
// its cookie are also published together in one atomic store, so that a reader of the pair cannot
// combine a new function with an old cookie.
int MvdwVideoEngine::FileRecSetFilter(PFN_MVDRECFILTER pfnFilter, unsigned long ulCookie)
{
    ST_MVDW_MGR *m = recMgr(0, "FileRecSetFilter");
    if (!m)
        return MVD_ERR_NO_ENV;
    m->pfnRecFilter = pfnFilter;
    m->ulRecFilterCookie = ulCookie;
    g_mvdwRecFilterPair.store(Mvdw_FilterPair(reinterpret_cast<void *>(pfnFilter), ulCookie),
                              std::memory_order_release);
    return 0;
}

// 0 hands the choice back to recStart, which then uses its own default for the container.
int MvdwVideoEngine::FileRecKeyFrameInterval(uint32_t dwSeconds)
{
    m_dwRecKeyInterval = dwSeconds;
    return 0;
}

int MvdwVideoEngine::FileRecSetMaxSize(uint32_t dwMax, uint32_t dwCount)
{
    return m_vie->SetRecordFileMaxSize(static_cast<int>(dwMax), static_cast<int>(dwCount));
}

int MvdwVideoEngine::FileRecSetSplitInterval(uint32_t dwSeconds, uint32_t dwCount)
{
    // The engine counts in milliseconds: 90 seconds become 90000. Up to 2147483 seconds the
    // product fits an int.
    return m_vie->SetRecordFileSplitInterval(static_cast<int>(dwSeconds * 1000), static_cast<int>(dwCount));
}

int MvdwVideoEngine::FileRecSetEncrypt(int iA, int iB)
{
    m_vie->SetEncrypt(iA, iB);
    return 0;
}

// Fills the engine codec and the container for a record type. Types 11 to 18 are accepted. A type
// with a named codec also needs that codec in the adapter's list; 11 and 13 skip that check.
int MvdwVideoEngine::FileRecGetCodec(uint8_t ucType, ruvedor::VideoCodec *pstCodec, int *piFormat)
{
    if (!pstCodec || !piFormat)
        return -1;
    ST_MVDW_MGR *m = recMgr(0, "FileRecGetCodec");
    if (!m)
        return MVD_ERR_NO_ENV;
    *piFormat = ruvedor::kFormatAvi;
    if (ucType < 11 || ucType > 18)
        return -1;
    if (const char *name = recCodecName(ucType)) {
        bool listed = false;
        for (uint32_t i = 0; i < m->dwCdcNum && i < MVDW_CODEC_CNT && !listed; i++)
            listed = m->astCdc[i].stCdc.pcName && std::strcmp(m->astCdc[i].stCdc.pcName, name) == 0;
        if (!listed) {
            MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "FileRecGetCodec unsupport %s.", name);
            return -1;
        }
        // Types not named here keep the AVI format set at the top.
        if (ucType == 15 || ucType == 17)
            *piFormat = ruvedor::kFormatMp4;
        else if (ucType == 18)
            *piFormat = ruvedor::kFormatRtmp;
    }
    const char *engine = recCodecName(ucType);
    if (!engine)
        engine = "I420";
    // This fills the whole codec record, so the settings for H.264 and AV1 must come after it.
    if (!engineCodecByName(engine, pstCodec))
        return kErrNoEngCodec;
    if (std::strcmp(engine, "H264") == 0) {
        std::snprintf(pstCodec->encoderImpl, sizeof(pstCodec->encoderImpl), "%s", "openh264");
        pstCodec->codecType = ruvedor::kVideoCodecH264;
        pstCodec->codecSpecific.H264.profile = recProfile();
    } else if (std::strcmp(engine, "AV1") == 0) {
        pstCodec->mode = 1;
    }
    return 0;
}

// Gives the rate in kilobits from one of three sources: a fixed bitrate if set, else the
// configured maximum, else an estimate from size, frame rate and quality. *piMin is changed only
// for a fixed bitrate, so callers set it beforehand.
int MvdwVideoEngine::RecBitrate(const ST_MVDW_MGR *m, uint32_t dwWidth, uint32_t dwHeight, int *piMin)
{
    if (m->iRecBitrate == 0 && m->iRecFixedBitrate == 0) {
        // The clamp keeps the estimate positive: its first factor falls as the rate grows and
        // would pass zero above 115 frames. A rate of 0 counts as 5.
        const double f = std::clamp<double>(m->dwRecFrameRate, 5, 60);
        const uint32_t px = dwWidth * dwHeight;
        const double q = m->ucRecQuality == 0 ? 100 : (m->ucRecQuality == 1 ? 160 : 300);
        // For 640x480 at 15 frames and quality 1 the factors are 0.974, 0.714, 3.072, 1.5 and 160,
        // which gives 512. The 0.1 keeps the division defined for a size of 0, where the result is
        // 0.
        const double br = (1.1195 - 0.0097 * f) * std::pow(100000.0 / (px + 0.1), 0.3) * (px / 100000.0) *
                          (f / 10.0) * q;
        return static_cast<int>(br);
    }
    // With the minimum raised to the same value, start, minimum and maximum agree and the rate is
    // constant.
    if (m->iRecFixedBitrate >= 1) {
        if (piMin)
            *piMin = m->iRecFixedBitrate;
        return m->iRecFixedBitrate;
    }
    return m->iRecBitrate;
}

/* ---- Recording starts, pauses and stops ---- */

int MvdwVideoEngine::recStart(RecKind kind, const char *pcFunc, uint32_t iLogId, int iId, const char *pcFile,
                              uint8_t ucType, uint32_t dwWidth, uint32_t dwHeight, uint8_t ucAudioSrc)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    ruvedor::VideoCodec vc{};
    int format = 0;
    // This call also refuses when there is no manager, so m is not read before one has been found.
    if (FileRecGetCodec(ucType, &vc, &format) != 0) {
        MvdLogCollection(MVD_LOG_NAME, iLogId, ZOS_LOG_LEVEL_ERROR, "get video codec %d failed", ucType);
        return MVD_ERR_REC_CODEC;
    }
    // MP4 and RTMP take audio type 10 whatever has been configured; the setting applies to AVI
    // alone.
    const uint8_t audioType = format == ruvedor::kFormatMp4 || format == ruvedor::kFormatRtmp ? 10 : m->ucRecAudioType;
    ruvedor::CodecInst ac{};
    if (Mvcw_RecGetCodec(audioType, &ac, 0) != 0) {
        MvdLogCollection(MVD_LOG_NAME, iLogId, ZOS_LOG_LEVEL_ERROR, "get audio codec %d failed", audioType);
        return MVD_ERR_REC_CODEC;
    }
    // Starts from the codec's own minimum, which stands unless a fixed bitrate replaces it.
    int minBr = static_cast<int>(vc.minBitrateKbps);
    const int br = RecBitrate(m, dwWidth, dwHeight, &minBr);
    vc.startBitrateKbps = vc.maxBitrateKbps = static_cast<uint32_t>(br);
    vc.minBitrateKbps = static_cast<uint32_t>(minBr);
    // The codec's fields are narrow: sizes must stay below 65536 and the frame rate below 256 to
    // arrive unchanged.
    vc.width = static_cast<uint16_t>(dwWidth);
    vc.height = static_cast<uint16_t>(dwHeight);
    vc.maxFramerate = static_cast<uint8_t>(m->dwRecFrameRate);
    // One limit alone is not used; the codec then keeps its own pair.
    if (m->ucRecQpMin && m->ucRecQpMax) {
        vc.qpMin = m->ucRecQpMin;
        vc.qpMax = m->ucRecQpMax;
    }
    if (kind == kRecCapture)
        vc.mode = 1;
    // The filter is registered before the start call, so it is in place when recording begins. A
    // failed registration ends here, with no recording started.
    if (m->pfnRecFilter) {
        _mvdwFilter.ResetTimeBase();
        const char *step = nullptr;
        int r = 0;
        switch (kind) {
        case kRecCapture:
            step = "RegisterCapturingRecordEffectFilter";
            r = m_vie->RegisterCapturingRecordEffectFilter(iId, _mvdwFilter);
            break;
        case kRecIncoming:
            step = "RegisterIncomingRecordEffectFilter";
            r = m_vie->RegisterIncomingRecordEffectFilter(iId, _mvdwFilter);
            break;
        case kRecOutgoing:
            step = "RegisterOutgoingRecordEffectFilter";
            r = m_vie->RegisterOutgoingRecordEffectFilter(iId, _mvdwFilter);
            break;
        }
        if (r != 0)
            return engineFail(iLogId, pcFunc, step, r);
    }
    // An interval set by FileRecKeyFrameInterval wins. Otherwise RTMP gets 2 and files get 60.
    const uint32_t dflt = format == ruvedor::kFormatRtmp ? 2 : 60;
    m_vie->SetRecordInterval(static_cast<int>(m_dwRecKeyInterval ? m_dwRecKeyInterval : dflt), 0);
    // Audio sources other than 1 to 3 become 0, and in the next line fill modes above 2 become 1,
    // so the engine's enumerations get no stray values.
    const auto src = static_cast<ruvedor::AudioSource>(ucAudioSrc >= 1 && ucAudioSrc <= 3 ? ucAudioSrc : 0);
    const auto fill = static_cast<ruvedor::VideoFillMode>(m->ucRecFillMode < 3 ? m->ucRecFillMode : 1);
    const auto fmt = static_cast<ruvedor::FileFormats>(format);
    const char *start = nullptr;
    int r = 0;
    switch (kind) {
    case kRecCapture:
        start = "StartRecordCapturingVideo";
        r = m_vie->StartRecordCapturingVideo(iId, pcFile, src, ac, vc, fmt, fill);
        break;
    case kRecOutgoing:
        start = "StartRecordOutgoingVideo";
        r = m_vie->StartRecordOutgoingVideo(iId, pcFile, src, ac, vc, fmt, fill);
        break;
    case kRecIncoming:
        start = "StartRecordIncomingVideo";
        r = m_vie->StartRecordIncomingVideo(iId, pcFile, src, ac, vc, fmt, fill);
        break;
    }
    if (r == 0)
        return 0;
    // The engine's own error code tells a recorder that is already running from a real failure; r
    // alone does not.
    const int code = m_vie->LastError();
    if (code == kLastErrStartBusy)
        return 0;
    MvdSetLastError(static_cast<uint32_t>(code), "%s", start);
    recLog(iLogId, pcFunc, start);
    return MVD_ERR_ENGINE;
}

// Returns the table entry for a capture name, allocating the device if the name is new. On failure
// it returns null with the reason in *piErr. The entry comes back without a new user counted, so
// the caller must follow with recCaptureUse.
ST_MVDW_CAPTURER *MvdwVideoEngine::recCaptureEntry(const char *pcName, const char *pcFunc, bool bSelfHelp, int *piErr)
{
    // A name that fills the field leaves no room for the terminator. Stored, it would be cut and
    // would not match the same name on the next lookup.
    if (strnlen(pcName, sizeof(ST_MVDW_CAPTURER::acName)) >= sizeof(ST_MVDW_CAPTURER::acName)) {
        recLog(0, pcFunc, "invalid capture name.");
        *piErr = MVD_ERR_PARM;
        return nullptr;
    }
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    ST_MVDW_CAPTURER *c = CaptureFind(pcName);
    if (!c) {
        // An id of 0 marks a free entry; the test on c keeps the first one found.
        for (ST_MVDW_CAPTURER &e : m->astCapturer)
            if (!c && e.dwCaptureId == 0)
                c = &e;
        // A full table is noticed before the engine allocates a device, so there is nothing to
        // give back.
        if (!c) {
            recLog(0, pcFunc, "has no capture source");
            *piErr = MVD_ERR_NO_CAPTURE;
            return nullptr;
        }
        int id = 0;
        int r = m_vie->AllocateCaptureDevice(pcName, static_cast<unsigned>(std::strlen(pcName)), id);
        if (r != 0) {
            // For the self-help capture a failed allocation is only a warning and gives -1; a
            // recording reports it as an engine error.
            if (bSelfHelp) {
                MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_WARN, "%s:can't allocate %s", pcFunc, pcName);
                *piErr = -1;
            } else {
                *piErr = engineFail(0, pcFunc, "AllocateCaptureDevice", r);
            }
            return nullptr;
        }
        // An id of 0 could not be stored, as the entry would still look free.
        if (id <= 0) {
            recLog(0, pcFunc, "has no capture source");
            *piErr = MVD_ERR_NO_CAPTURE;
            return nullptr;
        }
        recStore(c, static_cast<uint32_t>(id), pcName);
    }
    // File players share the capturer table but are refused here, whether the entry was found or
    // just made.
    if (IsFilePlayerId(c->dwCaptureId)) {
        recLog(0, pcFunc, bSelfHelp ? "file player can't record capture." : "file player can't be recorded.");
        *piErr = MVD_ERR_FILE_PLAYER;
        return nullptr;
    }
    return c;
}

// Only the first user starts the device, with its own size and the recording frame rate. Later
// users share the running capture, and the sizes they pass have no effect.
void MvdwVideoEngine::recCaptureUse(ST_MVDW_CAPTURER *c, uint32_t dwWidth, uint32_t dwHeight)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (c->iRefCnt++ != 0)
        return;
    const int id = static_cast<int>(c->dwCaptureId);
    m_vie->StartCaptureCap(id, dwWidth, dwHeight, m ? m->dwRecFrameRate : 20);
    // From here on the capture's notices, such as its frame rate and actual size, reach the
    // handlers of this object.
    m_vie->RegisterCaptureObserver(id, *this);
}

// A count of 2 falls to 1 and the capture runs on; a count of 1 falls to 0 and the capture is
// released.
void MvdwVideoEngine::recCaptureDrop(ST_MVDW_CAPTURER *c)
{
    if (c->iRefCnt-- <= 1)
        ReleaseCapture(c);
}

int MvdwVideoEngine::FileRecCaptStart(const char *pcName, const char *pcFile, uint8_t ucType, uint32_t dwWidth,
                                      uint32_t dwHeight, uint8_t ucAudioSrc)
{
    static const char *const f = "FileRecCaptStart";
    if (recEmpty(pcName) || !pcFile)
        return MVD_ERR_PARM;
    if (!recMgr(0, f))
        return MVD_ERR_NO_ENV;
    int err = 0;
    ST_MVDW_CAPTURER *c = recCaptureEntry(pcName, f, false, &err);
    if (!c)
        return err;
    // The user is counted before the recording starts, so that the capture is already running when
    // the recorder attaches to it.
    recCaptureUse(c, dwWidth, dwHeight);
    int r = recStart(kRecCapture, f, 0, static_cast<int>(c->dwCaptureId), pcFile, ucType, dwWidth, dwHeight,
                     ucAudioSrc);
    // A recording that did not start leaves no user behind.
    if (r != 0)
        recCaptureDrop(c);
    return r;
}

// Pausing an unknown capture or a file player is an error, whereas stopping one succeeds.
int MvdwVideoEngine::FileRecCaptPause(const char *pcName, int bPause)
{
    static const char *const f = "FileRecCaptPause";
    if (recEmpty(pcName))
        return MVD_ERR_PARM;
    if (!recMgr(0, f))
        return MVD_ERR_NO_ENV;
    ST_MVDW_CAPTURER *c = CaptureFind(pcName);
    if (!c || IsFilePlayerId(c->dwCaptureId))
        return MVD_ERR_NO_CAPTURE;
    if (int r = m_vie->SetCapturingRecordPause(static_cast<int>(c->dwCaptureId), bPause != 0))
        return engineFail(0, f, "SetCapturingRecordPause", r);
    return 0;
}

int MvdwVideoEngine::FileRecCaptStop(const char *pcName)
{
    static const char *const f = "FileRecCaptStop";
    if (recEmpty(pcName))
        return MVD_ERR_PARM;
    if (!recMgr(0, f))
        return MVD_ERR_NO_ENV;
    ST_MVDW_CAPTURER *c = CaptureFind(pcName);
    if (!c || IsFilePlayerId(c->dwCaptureId))
        return 0;
    const int id = static_cast<int>(c->dwCaptureId);
    // Both engine calls are made whatever the first returns, so a failed stop still takes the
    // filter off.
    const int r1 = m_vie->StopRecordCapturingVideo(id);
    const int r2 = m_vie->DeregisterCapturingRecordEffectFilter(id);
    int e = 0;
    if (r1 != 0 || r2 != 0)
        e = m_vie->LastError();
    // Three outcomes follow. With no engine error the user is given back and the stop succeeds.
    // With another error the user is given back too, but the error is reported. If no recorder was
    // running, the count stays and only the error is reported.
    if (e != kLastErrStopAlready) {
        recCaptureDrop(c);
        if (e == 0)
            return 0;
    }
    // Giving the user back may have made further engine calls, so the code is read again; if it is
    // now 0, the one kept in e is reported.
    int code = m_vie->LastError();
    if (code == 0)
        code = e;
    MvdSetLastError(static_cast<uint32_t>(code), "%s", f);
    MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", f, f, code);
    return MVD_ERR_ENGINE;
}

int MvdwVideoEngine::FileRecSendStart(uint32_t iStrmId, const char *pcFile, uint8_t ucType, uint32_t dwWidth,
                                      uint32_t dwHeight, uint8_t ucAudioSrc)
{
    static const char *const f = "FileRecSendStart";
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    // A stream with dwSendStrmId set gets no recording of its own, and the call still succeeds.
    // FileRecSendStop tests the same field, so start and stop treat such a stream alike.
    if (s->dwSendStrmId != 0)
        return 0;
    if (!recMgr(iStrmId, f))
        return MVD_ERR_NO_ENV;
    // A zero size is refused because the estimated bitrate and the codec both depend on it.
    if (!pcFile || dwWidth == 0 || dwHeight == 0)
        return MVD_ERR_PARM;
    return recStart(kRecOutgoing, f, iStrmId, s->iChnId, pcFile, ucType, dwWidth, dwHeight, ucAudioSrc);
}

int MvdwVideoEngine::FileRecRecvStart(uint32_t iStrmId, const char *pcFile, uint8_t ucType, uint32_t dwWidth,
                                      uint32_t dwHeight, uint8_t ucAudioSrc)
{
    static const char *const f = "FileRecRecvStart";
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!recMgr(iStrmId, f))
        return MVD_ERR_NO_ENV;
    if (!pcFile || dwWidth == 0 || dwHeight == 0)
        return MVD_ERR_PARM;
    return recStart(kRecIncoming, f, iStrmId, s->iChnId, pcFile, ucType, dwWidth, dwHeight, ucAudioSrc);
}

int MvdwVideoEngine::FileRecSendPause(uint32_t iStrmId, int bPause)
{
    return recPause(iStrmId, bPause, true);
}

int MvdwVideoEngine::FileRecRecvPause(uint32_t iStrmId, int bPause)
{
    return recPause(iStrmId, bPause, false);
}

// Serves both directions; bOutgoing picks the engine call and the names used in the error report.
// Any nonzero bPause pauses, and 0 resumes.
int MvdwVideoEngine::recPause(uint32_t iStrmId, int bPause, bool bOutgoing)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (int r = bOutgoing ? m_vie->SetOutgoingRecordPause(s->iChnId, bPause != 0)
                          : m_vie->SetIncomingRecordPause(s->iChnId, bPause != 0))
        return engineFail(iStrmId, bOutgoing ? "FileRecSendPause" : "FileRecRecvPause",
                          bOutgoing ? "SetOutgoingRecordPause" : "SetIncomingRecordPause", r);
    return 0;
}

// A stop succeeds when both calls do, or when the engine has no error to tell.
int MvdwVideoEngine::FileRecSendStop(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->dwSendStrmId != 0)
        return 0;
    const int r1 = m_vie->StopRecordOutgoingVideo(s->iChnId);
    const int r2 = m_vie->DeregisterOutgoingRecordEffectFilter(s->iChnId);
    if ((r1 == 0 && r2 == 0) || m_vie->LastError() == 0)
        return 0;
    // The first call's result is reported if it failed, otherwise the second's.
    return engineFail(iStrmId, "FileRecSendStop", "FileRecSendStop", r1 ? r1 : r2);
}

// Has no test of dwSendStrmId, just as FileRecRecvStart has none.
int MvdwVideoEngine::FileRecRecvStop(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    const int r1 = m_vie->StopRecordIncomingVideo(s->iChnId);
    const int r2 = m_vie->DeregisterIncomingRecordEffectFilter(s->iChnId);
    if ((r1 == 0 && r2 == 0) || m_vie->LastError() == 0)
        return 0;
    return engineFail(iStrmId, "FileRecRecvStop", "FileRecRecvStop", r1 ? r1 : r2);
}

// Direction 1 dumps what the stream sends and 2 what it receives. FileRecRtpStop must be given the
// same direction to end the dump.
int MvdwVideoEngine::FileRecRtpStart(uint32_t iStrmId, const char *pcFile, uint8_t ucDirection)
{
    static const char *const f = "FileRecRtpStart";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if ((ucDirection != 1 && ucDirection != 2) || !pcFile)
        return MVD_ERR_PARM;
    const bool in = ucDirection == 2;
    if (int r = m_vie->StartRTPDump(s->iChnId, pcFile, in ? ruvedor::kRtpIncoming : ruvedor::kRtpOutgoing))
        return engineFail(iStrmId, f, in ? "StartRTPDump recv" : "StartRTPDump send", r);
    return 0;
}

int MvdwVideoEngine::FileRecRtpStop(uint32_t iStrmId, uint8_t ucDirection)
{
    static const char *const f = "FileRecRtpStop";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (ucDirection != 1 && ucDirection != 2)
        return MVD_ERR_PARM;
    const bool in = ucDirection == 2;
    if (int r = m_vie->StopRTPDump(s->iChnId, in ? ruvedor::kRtpIncoming : ruvedor::kRtpOutgoing))
        return engineFail(iStrmId, f, in ? "StopRTPDump recv" : "StopRTPDump send", r);
    return 0;
}

/* ---- Media pipeline ---- */

int MvdwVideoEngine::mediaResult(const char *pcFunc, int iResult)
{
    // Zero and positive results go back unchanged, so a number the engine hands out is not lost. A
    // negative one is stored with its sign removed: -5 leaves 5 as the last error, is logged as -5
    // and returns MVD_ERR_ENGINE.
    if (iResult >= 0)
        return iResult;
    MvdSetLastError(static_cast<uint32_t>(-iResult), "%s", pcFunc);
    MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", pcFunc, pcFunc, iResult);
    return MVD_ERR_ENGINE;
}

namespace {

// Refuses a call before it reaches the engine. The last error is not set, so only the log tells
// which argument was at fault.
int mediaRefuse(const char *pcFunc, const char *pcText)
{
    recLog(0, pcFunc, pcText);
    return MVD_ERR_PARM;
}

} // namespace

int MvdwVideoEngine::MediaInitiate(const char *pcText, void *pCtx)
{
    return mediaResult("MediaInitiate", m_vie->MediaInitiate(pcText, pCtx));
}

int MvdwVideoEngine::MediaCreate()
{
    return mediaResult("MediaCreate", m_vie->MediaCreate());
}

int MvdwVideoEngine::MediaDestroy(int iInst)
{
    return mediaResult("MediaDestroy", m_vie->MediaDestroy(iInst));
}

int MvdwVideoEngine::MediaAddStream(int iInst, int iType, const char *pcUrl)
{
    if (!pcUrl)
        return mediaRefuse("MediaAddStream", "url is null.");
    return mediaResult("MediaAddStream", m_vie->MediaAddStream(iInst, iType, pcUrl));
}

int MvdwVideoEngine::MediaAddProxy(int iInst, const struct media_instream_ctx_t *pstInfo)
{
    if (!pstInfo)
        return mediaRefuse("MediaAddProxy", "parameter info is null.");
    return mediaResult("MediaAddProxy", m_vie->MediaAddProxy(iInst, pstInfo));
}

int MvdwVideoEngine::MediaDeleteStream(int iInst, int iStream)
{
    return mediaResult("MediaDeleteStream", m_vie->MediaDeleteStream(iInst, iStream));
}

int MvdwVideoEngine::MediaGetMediaInfo(int iInst, int iStream, struct media_instream_ctx_t *pstInfo)
{
    if (!pstInfo)
        return mediaRefuse("MediaGetMediaInfo", "parameter info is null.");
    return mediaResult("MediaGetMediaInfo", m_vie->MediaGetMediaInfo(iInst, iStream, pstInfo));
}

int MvdwVideoEngine::MediaSetMediaInfo(int iInst, int iStream, const struct media_instream_ctx_t *pstInfo)
{
    if (!pstInfo)
        return mediaRefuse("MediaSetMediaInfo", "parameter info is null.");
    return mediaResult("MediaSetMediaInfo", m_vie->MediaSetMediaInfo(iInst, iStream, pstInfo));
}

int MvdwVideoEngine::MediaStartStream(int iInst, int iStream)
{
    return mediaResult("MediaStartStream", m_vie->MediaStartStream(iInst, iStream));
}

int MvdwVideoEngine::MediaStartAllStream(int iInst)
{
    return mediaResult("MediaStartAllStream", m_vie->MediaStartAllStream(iInst));
}

int MvdwVideoEngine::MediaAddProcess(int iInst, int iType, const int *piIds, int iModules,
                                     const struct media_module_ctx_t *const *ppstModules)
{
    if (iModules < 1)
        return mediaRefuse("MediaAddProcess", "nb_module is not larger than zero.");
    return mediaResult("MediaAddProcess", m_vie->MediaAddProcess(iInst, iType, piIds, iModules, ppstModules));
}

int MvdwVideoEngine::MediaDeleteProcess(int iInst, int iProc)
{
    return mediaResult("MediaDeleteProcess", m_vie->MediaDeleteProcess(iInst, iProc));
}

int MvdwVideoEngine::MediaStartProcess(int iInst, int iProc)
{
    return mediaResult("MediaStartProcess", m_vie->MediaStartProcess(iInst, iProc));
}

int MvdwVideoEngine::MediaProcessRegisterTrack(int iInst, int iProc, int iTrack)
{
    return mediaResult("MediaProcessRegisterTrack", m_vie->MediaProcessRegisterTrack(iInst, iProc, iTrack));
}

int MvdwVideoEngine::MediaProcessDeRegisterTrack(int iInst, int iProc, int iTrack)
{
    return mediaResult("MediaProcessDeRegisterTrack", m_vie->MediaProcessDeRegisterTrack(iInst, iProc, iTrack));
}

int MvdwVideoEngine::MediaProcessSetLayout(int iInst, int iProc, int iItems, const struct merge_layout_item_t *pstItems)
{
    static const char *const f = "MediaProcessSetLayout";
    if (iItems < 1)
        return mediaRefuse(f, "nb_item is not larger than zero.");
    if (!pstItems)
        return mediaRefuse(f, "items is null.");
    return mediaResult(f, m_vie->MediaProcessSetLayout(iInst, iProc, iItems, pstItems));
}

// Adds an output whose encoder follows the recording settings: bitrates, frame rate and quantiser
// limits from the manager replace what the caller put there. The remaining fields pass through as
// given.
int MvdwVideoEngine::MediaAddOutput(int iInst, int iIds, const int *piIds, const struct media_outstream_ctx_t *pstOut)
{
    static const char *const f = "MediaAddOutput";
    if (iIds < 1)
        return mediaRefuse(f, "nb_id is not larger than zero.");
    if (!piIds)
        return mediaRefuse(f, "process_ids is null.");
    if (!pstOut)
        return mediaRefuse(f, "output is null.");
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        recLog(0, f, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    // Works on a copy, as the caller's record is const and must stay as it was.
    media_outstream_ctx_t out = *pstOut;
    ST_MVD_MEDIA_ENC &v = out.stVideo;
    int minBr = static_cast<int>(v.dwMinBitrate);
    // No size is known here, so the estimate comes to 0; a real rate needs a maximum or fixed
    // bitrate in the settings. A fixed 800 sets start, maximum and minimum all to 800.
    const int br = RecBitrate(m, 0, 0, &minBr);
    v.dwPayload = v.dwWidth = v.dwHeight = 0; // the engine takes the size from its sources
    v.dwStartBitrate = v.dwMaxBitrate = static_cast<uint32_t>(br);
    v.dwMinBitrate = static_cast<uint32_t>(minBr);
    v.dwMaxFrameRate = m->dwRecFrameRate;
    if (m->ucRecQpMin && m->ucRecQpMax) {
        v.dwQpMin = m->ucRecQpMin;
        v.dwQpMax = m->ucRecQpMax;
    }
    return mediaResult(f, m_vie->MediaAddOutput(iInst, iIds, piIds, &out));
}

int MvdwVideoEngine::MediaDeleteOutput(int iInst, int iOut)
{
    return mediaResult("MediaDeleteOutput", m_vie->MediaDeleteOutput(iInst, iOut));
}

int MvdwVideoEngine::MediaStop(int iInst)
{
    return mediaResult("MediaStop", m_vie->MediaStop(iInst));
}

// Runs a capture for the media pipeline without a recorder: it counts as a user of the device,
// just as a recording does, and attaches an observer in place of a file. The two can therefore
// share one device. The unnamed argument is not used.
int MvdwVideoEngine::MediaSelfHelpCaptStart(const char *pcName, uint32_t dwWidth, uint32_t dwHeight, uint32_t,
                                            int iA, int iB, int iC)
{
    static const char *const f = "MediaSelfHelpCaptStart";
    ST_MVDW_MGR *m = recMgr(0, f);
    if (!m)
        return MVD_ERR_NO_ENV;
    if (recEmpty(pcName))
        return MVD_ERR_PARM;
    int err = 0;
    ST_MVDW_CAPTURER *c = recCaptureEntry(pcName, f, true, &err);
    if (!c)
        return err;
    recCaptureUse(c, dwWidth, dwHeight);
    const int id = static_cast<int>(c->dwCaptureId);
    // The same filter as for recordings is registered, and its time base starts afresh before the
    // first picture.
    if (m->pfnRecFilter) {
        _mvdwFilter.ResetTimeBase();
        if (int r = m_vie->RegisterCapturingRecordEffectFilter(id, _mvdwFilter))
            return engineFail(0, f, "RegisterCapturingRecordEffectFilter", r);
    }
    m_vie->CaptureRegisterGeneralProcessObserver(id, iA, iB, iC);
    return 0;
}

// Undoes MediaSelfHelpCaptStart. An empty name is no error, and neither is a name without an
// entry.
int MvdwVideoEngine::MediaSelfHelpCaptStop(const char *pcName)
{
    static const char *const f = "MediaSelfHelpCaptStop";
    if (recEmpty(pcName))
        return 0;
    if (!recMgr(0, f))
        return MVD_ERR_NO_ENV;
    ST_MVDW_CAPTURER *c = CaptureFind(pcName);
    int id = 0;
    if (c) {
        // The id is copied out because it is still needed after the entry's last user may have
        // released it.
        id = static_cast<int>(c->dwCaptureId);
        if (!IsFilePlayerId(c->dwCaptureId)) {
            // The filter comes off first, since giving the user back can release the capture it is
            // registered on.
            m_vie->DeregisterCapturingRecordEffectFilter(id);
            recCaptureDrop(c);
        }
    }
    // Runs even without an entry, then with id 0. A file player keeps its id but loses neither
    // filter nor user.
    m_vie->CaptureDeRegisterGeneralProcessObserver(id);
    return 0;
}

/* ---- Snapshots, image conversion, recovery and merge ---- */

int MvdwVideoEngine::FileSnapshotRender(uint32_t iStrmId, const char *pcFile, uint8_t ucFormat)
{
    return snapshot(iStrmId, pcFile, ucFormat, false);
}

int MvdwVideoEngine::FileSnapshotCapture(uint32_t iStrmId, const char *pcFile, uint8_t ucFormat)
{
    return snapshot(iStrmId, pcFile, ucFormat, true);
}

// Common to both snapshots: the render picture is asked for by channel, the capture's by capture
// id. Formats 0 to 2 are accepted.
int MvdwVideoEngine::snapshot(uint32_t iStrmId, const char *pcFile, uint8_t ucFormat, bool bCapture)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (ucFormat > 2 || !pcFile)
        return MVD_ERR_PARM;
    const auto fmt = static_cast<ruvedor::ImageFileFormat>(ucFormat);
    // The capture's picture is the stream's first capture's.
    if (int r = bCapture ? m_vie->GetCaptureDeviceSnapshot(static_cast<int>(s->adwCaptureId[0]), pcFile, fmt)
                         : m_vie->GetRenderSnapshot(s->iChnId, pcFile, fmt))
        return engineFail(iStrmId, bCapture ? "FileSnapshotCapture" : "FileSnapshotRender",
                          bCapture ? "GetCaptureDeviceSnapshot" : "GetRenderSnapshot", r);
    return 0;
}

// A failure returns MVD_ERR_IMAGE, without a log line or a last error from here.
int MvdwVideoEngine::FileConvertImage(char *pcIn, uint8_t ucInFormat, char *pcOut, uint8_t ucOutFormat,
                                      uint32_t dwWidth, uint32_t dwHeight)
{
    if (ucInFormat > 2 || ucOutFormat > 2 || !pcIn || !pcOut)
        return MVD_ERR_PARM;
    if (m_vie->ConvertImage(pcIn, static_cast<ruvedor::ImageFileFormat>(ucInFormat), pcOut,
                            static_cast<ruvedor::ImageFileFormat>(ucOutFormat), static_cast<int>(dwWidth),
                            static_cast<int>(dwHeight)) != 0)
        return MVD_ERR_IMAGE;
    return 0;
}

// Repairs a recording only if its side file lies next to it: "/rec/a.mp4" needs "/rec/a.mp4.vie"
// and "/rec/a.avi" needs "/rec/a.avi.index". In every other case there is nothing to do and the
// result is 0, so 0 does not prove that a repair took place.
int MvdwVideoEngine::RecoverVideoFile(const char *pcPath)
{
    if (!pcPath || std::strlen(pcPath) <= 3)
        return 0;
    ruvedor::FileFormats fmt;
    const char *side;
    if (recEndsWith(pcPath, ".mp4")) {
        fmt = ruvedor::kFormatMp4;
        side = "%s.vie";
    } else if (recEndsWith(pcPath, ".avi")) {
        fmt = ruvedor::kFormatAvi;
        side = "%s.index";
    } else {
        return 0;
    }
    char sideFile[1100];
    // snprintf returns the length it wanted to write. At 1100 or more the name was cut, and
    // testing it would look for a different file.
    if (std::snprintf(sideFile, sizeof(sideFile), side, pcPath) >= static_cast<int>(sizeof(sideFile)) ||
        !Mme_IsExistFile(sideFile))
        return 0;
    return m_vie->RecoverVideoFile(pcPath, fmt) != 0 ? MVD_ERR_RECOVER : 0;
}

// Takes a directory or a single file. For a file the result of the repair is returned; for a
// directory it is 0 even when some repairs fail. A path that does not exist also gives 0.
int MvdwVideoEngine::FileRecover(const char *pcPath)
{
    if (!pcPath)
        return 0;
    if (Mme_IsExistDir(pcPath)) {
        // The lambda captures nothing, so it can serve as a plain callback; the object travels
        // through the context pointer.
        Mme_WalkDir(
            pcPath,
            [](const char *pcEntry, void *pCtx) {
                if (std::strlen(pcEntry) > 4 && Mme_IsExistFile(pcEntry))
                    static_cast<MvdwVideoEngine *>(pCtx)->RecoverVideoFile(pcEntry);
            },
            this);
        return 0;
    }
    if (Mme_IsExistFile(pcPath))
        return RecoverVideoFile(pcPath);
    return 0;
}

int MvdwVideoEngine::FileMerge(const char **ppcFiles, int iCount, int iA, int iB, const char *pcOut)
{
    // Passed by reference so the engine can tell which input failed; it stays -1 if the engine
    // does not set it.
    int failed = -1;
    const int r = m_vie->Merge(ppcFiles, iCount, iA, iB, pcOut, failed);
    if (r == 0)
        return 0;
    char text[32];
    // The longest int takes 11 characters, so with the 11 of the label and the terminator 23 of
    // the 32 bytes are used.
    std::snprintf(text, sizeof(text), "errorIndex:%d", failed);
    MvdSetLastError(static_cast<uint32_t>(r), "%s", text);
    MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", "FileMerge", text, r);
    return MVD_ERR_ENGINE;
}

int MvdwVideoEngine::RecRegisterExceptionEventCallback(void (*pfnCb)(int, int, const char *))
{
    if (!pfnCb)
        return -1;
    m_vie->RegisterExceptionEventCallback(pfnCb);
    return 0;
}

// The engine's result is returned as it is, without the mapping to MVD_ERR_ENGINE that the
// recording calls use.
int MvdwVideoEngine::RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iA, int iB, int iC, int iD, int iE,
                                                       int iF)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->dwStatTicks = 0; // the periodic copy of the statistics text into the log stops
    return m_vie->RegisterGeneralProcessObserver(s->iChnId, iA, iB, iC, iD, iE, iF);
}

// Leaves dwStatTicks at 0, so removing the observer does not by itself bring the log copy back.
int MvdwVideoEngine::RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int iA)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    return m_vie->DeRegisterGeneralProcessObserver(s->iChnId, iA);
}

// Sets the table's recording, media and snapshot entries; the other entries are not touched.
// Helpers used only inside the engine, such as FileRecGetCodec, RecBitrate and RecoverVideoFile,
// have no entry.
void Mvdw_FillRecSlots(ST_MVD_FUNC_TBL *t)
{
// Builds both names from one word: FileMerge sets pfnFileMerge to the forwarder of
// MvdwVideoEngine::FileMerge. A method and its table member must therefore keep matching names,
// and a new method needs a line of its own below.
#define REC_SLOT(n) t->pfn##n = Mvdw_Forward<&MvdwVideoEngine::n>
    REC_SLOT(FileRecSetQuality);
    REC_SLOT(FileRecSetFilter);
    REC_SLOT(FileRecKeyFrameInterval);
    REC_SLOT(FileRecSetMaxSize);
    REC_SLOT(FileRecSetSplitInterval);
    REC_SLOT(FileRecSetEncrypt);
    REC_SLOT(FileRecCaptStart);
    REC_SLOT(FileRecCaptPause);
    REC_SLOT(FileRecCaptStop);
    REC_SLOT(FileRecSendStart);
    REC_SLOT(FileRecRecvStart);
    REC_SLOT(FileRecSendPause);
    REC_SLOT(FileRecRecvPause);
    REC_SLOT(FileRecSendStop);
    REC_SLOT(FileRecRecvStop);
    REC_SLOT(FileRecRtpStart);
    REC_SLOT(FileRecRtpStop);
    REC_SLOT(MediaInitiate);
    REC_SLOT(MediaCreate);
    REC_SLOT(MediaDestroy);
    REC_SLOT(MediaAddStream);
    REC_SLOT(MediaAddProxy);
    REC_SLOT(MediaDeleteStream);
    REC_SLOT(MediaGetMediaInfo);
    REC_SLOT(MediaSetMediaInfo);
    REC_SLOT(MediaStartStream);
    REC_SLOT(MediaStartAllStream);
    REC_SLOT(MediaAddProcess);
    REC_SLOT(MediaDeleteProcess);
    REC_SLOT(MediaStartProcess);
    REC_SLOT(MediaProcessRegisterTrack);
    REC_SLOT(MediaProcessDeRegisterTrack);
    REC_SLOT(MediaProcessSetLayout);
    REC_SLOT(MediaAddOutput);
    REC_SLOT(MediaDeleteOutput);
    REC_SLOT(MediaStop);
    REC_SLOT(MediaSelfHelpCaptStart);
    REC_SLOT(MediaSelfHelpCaptStop);
    REC_SLOT(FileSnapshotRender);
    REC_SLOT(FileSnapshotCapture);
    REC_SLOT(FileConvertImage);
    REC_SLOT(FileRecover);
    REC_SLOT(FileMerge);
    REC_SLOT(RecRegisterExceptionEventCallback);
    REC_SLOT(RecRegisterGeneralProcessObserver);
    REC_SLOT(RecDeRegisterGeneralProcessObserver);
#undef REC_SLOT
}
