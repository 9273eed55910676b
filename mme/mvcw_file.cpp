// The voice adapter's files, sounds, tones and recordings: local playback on
// one sound channel, typed sounds, DTMF tones, files into streams, RTP dump
// replay, recordings and their codecs, conversion and WAV repair.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw_engine.h"
#include "zos/zos_log.h"
#include "zos/zos_timer.h"

using mvcw_engine_log::err;
using mvcw_engine_log::info;

namespace {

constexpr uint32_t kNoTimer = 0xFFFFFFFFu;

// Engine file formats of a file type: for local and typed sounds, the file
// as microphone and file info (column 0), for sending (1), for sending and
// playing (2); -1 refused.
int fileFormat(uint8_t ucType, int iCol)
{
    struct Row {
        uint8_t type;
        int fmt[3];
    };
    static const Row rows[] = {{1, {7, -1, 7}}, {2, {1, 1, 1}}, {3, {1, 1, 1}}, {4, {-1, -1, -1}},
                               {5, {1, 1, 1}},  {6, {1, 1, 1}}, {7, {2, 2, 2}}, {8, {2, 2, 2}},
                               {9, {2, 2, 2}},  {10, {5, -1, 5}}, {18, {-1, -1, 12}}};
    for (const Row &r : rows)
        if (r.type == ucType)
            return r.fmt[iCol];
    return -1;
}

// The last audio-play duration posted, for all streams.
std::atomic<uint16_t> g_wLastDuration{0xFFFF};

uint32_t rd32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void wr32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

#define MVCW_ENV_X(func)                                                                                          \
    ST_MVCW_ENV *e = env(func, "locate manager.");                                                                \
    if (!e)                                                                                                       \
    return MVC_ERR_NO_ENV


int MvcwVoiceEngine::unsupported(uint32_t iId, const char *pcFunc, uint8_t ucType)
{
    err(iId, ZOS_LOG_LEVEL_ERROR, "%s unsupported type %d.", pcFunc, ucType);
    return MVC_ERR_PARM;
}

// The channel of a stream id, or -1 for stream id -1 (the device-wide
// player); *piErr -24103 or -24106.
int32_t MvcwVoiceEngine::fileChn(uint32_t iStrmId, const char *pcFunc, bool bAllowAll, int *piErr)
{
    if (bAllowAll && iStrmId == kMvcwAllStrm) {
        *piErr = 0;
        return -1;
    }
    return chnOf(iStrmId == kMvcwAllStrm ? 0 : iStrmId, pcFunc, piErr);
}

/* ---- Local playback ---- */

int MvcwVoiceEngine::SndPlayStartX(const char *pcName, uint8_t ucType, int iIgnored, int iLoop, int iStart,
                                   int iStop)
{
    static const char F[] = "SndPlayStartX";
    (void)iIgnored;
    MVCW_ENV_X(F);
    if (e->iSndPlayChn < 0) {
        int chn = m_voe->CreateChannel();
        if (chn == -1) {
            err(0, ZOS_LOG_LEVEL_ERROR, "%s create sound channel.", F);
            return MVC_ERR_SND_CHANNEL;
        }
        e->iSndPlayChn = chn;
    } else {
        if (m_voe->IsPlayingFileLocally(e->iSndPlayChn) == 1)
            m_voe->StopPlayingFileLocally(e->iSndPlayChn);
        m_voe->StopPlayout(e->iSndPlayChn);
    }
    const int fmt = fileFormat(ucType, 0);
    if (fmt < 0)
        return unsupported(0, F, ucType);
    if (iLoop > 1)
        err(0, ZOS_LOG_LEVEL_WARN, "%s only 1 time, request %d.", F, iLoop);
    const int chn = e->iSndPlayChn;
    MVCW_TRY(0, F, "start play out.", m_voe->StartPlayout(chn));
    MVCW_TRY(0, F, "start play file locally.",
             m_voe->StartPlayingFileLocally(chn, pcName, iLoop == 0, fmt, 1.0f, iStart, iStop));
    m_voe->RegisterFileObserver(chn, this);
    return 0;
}

int MvcwVoiceEngine::SndPlayStop()
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    if (!e)
        return MVC_ERR_NO_ENV;
    const int chn = e->iSndPlayChn;
    if (chn < 0)
        return MVC_ERR_NO_SND;
    if (m_voe->IsPlayingFileLocally(chn) == 1)
        m_voe->StopPlayingFileLocally(chn);
    if (m_voe->StopPlayout(chn) != 0)
        err(0, ZOS_LOG_LEVEL_WARN, "%s stop play out.", "SndPlayStop");
    if (m_voe->DeleteChannel(chn) != 0)
        err(0, ZOS_LOG_LEVEL_WARN, "%s delete channel.", "SndPlayStop");
    e->iSndPlayChn = -1;
    return 0;
}

int MvcwVoiceEngine::sndChn(int *piChn)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    if (!e)
        return MVC_ERR_NO_ENV;
    if (e->iSndPlayChn < 0)
        return MVC_ERR_NO_SND;
    *piChn = e->iSndPlayChn;
    return 0;
}

int MvcwVoiceEngine::SndPlaySetSpeed(float fSpeed)
{
    int chn = -1, r = sndChn(&chn);
    if (r)
        return r;
    MVCW_TRY(0, "SndPlaySetSpeed", "SndPlaySetSpeed", m_voe->SetLocalFilePlayoutSpeed(chn, fSpeed));
    return 0;
}

int MvcwVoiceEngine::SndPlaySetVolume(float fVolume)
{
    int chn = -1, r = sndChn(&chn);
    if (r)
        return r;
    MVCW_TRY(0, "SndPlaySetVolume", "SndPlaySetVolume", m_voe->SetLocalFilePlayoutVolume(chn, fVolume));
    return 0;
}

int MvcwVoiceEngine::SndPlaySuspend(int bPause)
{
    int chn = -1, r = sndChn(&chn);
    if (r)
        return r;
    MVCW_TRY(0, "SndPlaySuspend", "SndPlaySuspend", m_voe->PausePlayingFileLocally(chn, bPause != 0));
    return 0;
}

int MvcwVoiceEngine::GetSndPlayPosition(uint32_t *piMs)
{
    int chn = -1, r = sndChn(&chn);
    if (r)
        return r;
    unsigned ms = 0;
    MVCW_TRY(0, "GetSndPlayPosition", "GetSndPlayPosition", m_voe->GetPlaybackPosition(chn, ms));
    *piMs = ms;
    return 0;
}

int MvcwVoiceEngine::FileGetInfo(const char *pcName, uint8_t ucType, uint32_t *piMs)
{
    const int fmt = fileFormat(ucType, 0);
    if (fmt < 0)
        return unsupported(0, "FileGetInfo", ucType);
    unsigned ms = 0;
    MVCW_TRY(0, "FileGetInfo", "get file duration.", m_voe->GetFileDuration(pcName, ms, fmt));
    *piMs = ms;
    return 0;
}

/* ---- Typed sounds ---- */

void MvcwVoiceEngine::closeTyped(ST_MVCW_TYPED_SND &t)
{
    info(0, "%s close type %d.", "SndPlayStartByType", t.iKind);
    if (t.iChnId >= 0 && m_voe->DeleteChannel(t.iChnId) != 0)
        err(0, ZOS_LOG_LEVEL_WARN, "%s delete channel.", "SndPlayStartByType");
    if (t.dwTmrId != kNoTimer) {
        Zos_TimerStop(t.dwTmrId);
        Zos_TimerDelete(t.dwTmrId);
        t.dwTmrId = kNoTimer;
    }
    ReleaseSndStream(t.pInStream);
    t.pInStream = nullptr;
    t.iChnId = -1;
    t.bInUse = 0;
}

int MvcwVoiceEngine::SndPlayStartByType(const char *pcName, uint8_t ucType, uint32_t dwLen, int iLoop,
                                        uint32_t dwKind)
{
    static const char F[] = "SndPlayStartByType";
    const int32_t kind = static_cast<int32_t>(dwKind & 0x7FFFFFFFu);
    if (kind <= 11) {
        info(0, "%s will not play dtmf tone.", F);
        return 0;
    }
    if (!(dwKind & 0x80000000u) && !Mme_IsExistFile(pcName)) {
        info(0, "%s sound file<%s> not existed.", F, pcName ? pcName : "null");
        return MVC_ERR_SND_FILE;
    }
    MVCW_ENV_X(F);
    const int fmt = fileFormat(ucType, 0);
    if (fmt < 0)
        return unsupported(0, F, ucType);
    const bool unlimited = dwLen == 0;
    if (unlimited && iLoop > 1)
        err(0, ZOS_LOG_LEVEL_WARN, "%s only 1 time, request %d.", F, iLoop);

    ST_MVCW_TYPED_SND *c = nullptr;
    for (ST_MVCW_TYPED_SND &t : e->astTypedSnd) {
        if (!t.bInUse) {
            if (!c)
                c = &t;
            continue;
        }
        const bool timerRuns = t.dwTmrId != kNoTimer && Zos_TimerIsRun(t.dwTmrId);
        if (t.iKind == kind) {
            if (timerRuns)
                Zos_TimerStop(t.dwTmrId);
            if (t.iChnId >= 0) {
                int r;
                if (m_voe->IsPlayingFileLocally(t.iChnId) == 1 && (r = m_voe->StopPlayingFileLocally(t.iChnId)) != 0)
                    return engineFail(0, F, "stop playing.", r);
                m_voe->StopPlayout(t.iChnId);
            }
            ReleaseSndStream(t.pInStream);
            t.pInStream = nullptr;
            c = &t;
            continue;
        }
        const bool idle = t.iChnId < 0 || m_voe->IsPlayingFileLocally(t.iChnId) != 1;
        if (!idle || timerRuns)
            continue;
        if (c)
            closeTyped(t);
        else
            c = &t;
    }
    if (!c) {
        // Every entry plays another kind: nothing is taken.
        err(0, ZOS_LOG_LEVEL_ERROR, "%s no free entry for type %d.", F, kind);
        return MVC_ERR_SND_CHANNEL;
    }
    if (c->iChnId < 0) {
        int chn = m_voe->CreateChannel();
        if (chn == -1) {
            err(0, ZOS_LOG_LEVEL_ERROR, "%s create channel. Error code: %d.", F, m_voe->LastError());
            return MVC_ERR_SND_CHANNEL;
        }
        info(0, "%s created channel <%d>.", F, chn);
        c->iChnId = chn;
        c->pInStream = nullptr;
    }
    int r = m_voe->StartPlayout(c->iChnId);
    if (r != 0)
        info(0, "%s start play returns %d.", F, r);
    if (c->pInStream)
        r = m_voe->StartPlayingFileLocallyStream(c->iChnId, c->pInStream, fmt, 1.0f, 0, 0);
    else
        r = m_voe->StartPlayingFileLocally(c->iChnId, pcName, !unlimited || iLoop == 0, fmt, 1.0f, 0, 0);
    info(0, "%s channel <%d> play file returns %d.", F, c->iChnId, r);
    m_voe->RegisterFileObserver(c->iChnId, this);
    c->iKind = kind;
    c->bInUse = 1;
    if (unlimited)
        return 0;
    if (c->dwTmrId == kNoTimer &&
        Zos_TimerCreate(static_cast<uint32_t>(Mvc_TaskGetId()), 0, &c->dwTmrId) != 0) {
        c->dwTmrId = kNoTimer;
        err(0, ZOS_LOG_LEVEL_ERROR, "%s create timer.", F);
        return MVC_ERR_OS;
    }
    Zos_TimerStart(c->dwTmrId, MVCW_TMR_SND_LEN, dwLen, reinterpret_cast<size_t>(c), nullptr);
    return 0;
}

int MvcwVoiceEngine::SndPlayStopByType(int32_t iKind)
{
    static const char F[] = "SndPlayStopByType";
    MVCW_ENV_X(F);
    const int32_t kind = iKind == -1 ? -1 : static_cast<int32_t>(static_cast<uint32_t>(iKind) & 0x7FFFFFFFu);
    for (ST_MVCW_TYPED_SND &t : e->astTypedSnd) {
        if (kind != -1 && (!t.bInUse || t.iKind != kind))
            continue;
        if (t.iChnId < 0) {
            if (t.dwTmrId != kNoTimer) {
                Zos_TimerStop(t.dwTmrId);
                Zos_TimerDelete(t.dwTmrId);
                t.dwTmrId = kNoTimer;
            }
        } else {
            int playing = m_voe->IsPlayingFileLocally(t.iChnId);
            info(0, "%s channel<%d> state is %d.", F, t.iChnId, playing);
            int r;
            if (playing == 1 && (r = m_voe->StopPlayingFileLocally(t.iChnId)) != 0)
                info(0, "%s stop file returns %d.", F, r);
            if ((r = m_voe->StopPlayout(t.iChnId)) != 0)
                info(0, "%s stop playout returns %d.", F, r);
            if (t.dwTmrId == kNoTimer &&
                Zos_TimerCreate(static_cast<uint32_t>(Mvc_TaskGetId()), 0, &t.dwTmrId) != 0)
                t.dwTmrId = kNoTimer;
            if (t.dwTmrId != kNoTimer)
                Zos_TimerStart(t.dwTmrId, MVCW_TMR_SND_STOP, MVCW_SND_STOP_TMR_LEN, reinterpret_cast<size_t>(&t),
                               nullptr);
        }
        if (kind != -1)
            break;
    }
    return 0;
}

void MvcwVoiceEngine::StopSndPlayout(int32_t iChnId)
{
    if (m_voe->IsPlayingFileLocally(iChnId) == 1)
        m_voe->StopPlayingFileLocally(iChnId);
    m_voe->StopPlayout(iChnId);
}

void MvcwVoiceEngine::DeleteChannel(int32_t iChnId)
{
    m_voe->DeleteChannel(iChnId);
}

void MvcwVoiceEngine::ReleaseSndStream(void *pInStream)
{
    delete static_cast<ruvedor::InStream *>(pInStream);
}

/* ---- Tones ---- */

int MvcwVoiceEngine::TonePlay(uint8_t ucTone, uint32_t dwLen)
{
    static const char F[] = "TonePlay";
    MVCW_ENV_X(F);
    if (ucTone > 15) {
        err(0, ZOS_LOG_LEVEL_ERROR, "%s invalid tone type.", F);
        return MVC_ERR_PARM;
    }
    m_voe->StopPlayingDtmfTone();
    if (e->dwToneTmrId != kNoTimer && Zos_TimerIsRun(e->dwToneTmrId))
        Zos_TimerStop(e->dwToneTmrId);
    MVCW_TRY(0, F, "start tone play.", m_voe->StartPlayingDtmfTone(ucTone, 10));
    if (dwLen == 0)
        return 0;
    if (e->dwToneTmrId == kNoTimer &&
        Zos_TimerCreate(static_cast<uint32_t>(Mvc_TaskGetId()), 0, &e->dwToneTmrId) != 0)
        e->dwToneTmrId = kNoTimer;
    if (e->dwToneTmrId == kNoTimer || Zos_TimerStart(e->dwToneTmrId, MVCW_TMR_TONE, dwLen, 0, nullptr) != 0) {
        err(0, ZOS_LOG_LEVEL_ERROR, "%s start tone timer.", F);
        return MVC_ERR_OS;
    }
    return 0;
}

int MvcwVoiceEngine::ToneStop()
{
    MVCW_ENV_X("ToneStop");
    if (m_voe->StopPlayingDtmfTone() != 0)
        err(0, ZOS_LOG_LEVEL_ERROR, "%s stop tone.", "ToneStop");
    if (e->dwToneTmrId != kNoTimer && Zos_TimerIsRun(e->dwToneTmrId))
        Zos_TimerStop(e->dwToneTmrId);
    return 0;
}

void MvcwVoiceEngine::StopDtmfTone()
{
    m_voe->StopPlayingDtmfTone();
}

/* ---- Files into a stream ---- */

#define MVCW_FILE_CHN(func, allowAll)                                                                             \
    int e_ = 0;                                                                                                   \
    const int32_t chn = fileChn(iStrmId, func, allowAll, &e_);                                                    \
    if (e_)                                                                                                       \
    return e_

int MvcwVoiceEngine::SndSendStartX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iIgnored, int bLoop,
                                   int bMix, uint32_t dwStart, uint32_t dwStop)
{
    static const char F[] = "SndSendStartX";
    (void)iIgnored;
    const int fmt = fileFormat(ucType, 0);
    if (fmt < 0)
        return unsupported(iStrmId, F, ucType);
    MVCW_FILE_CHN(F, true);
    if (chn >= 0)
        MVCW_TRY(iStrmId, F, "start play out.", m_voe->StartPlayout(chn));
    MVCW_TRY(iStrmId, F, "start play file locally.",
             m_voe->StartPlayingFileAsMicrophone(chn, pcName, bLoop != 0, bMix != 0, fmt, 1.0f,
                                                 static_cast<int>(dwStart), static_cast<int>(dwStop)));
    m_voe->RegisterFileObserver(chn, this);
    return 0;
}

int MvcwVoiceEngine::SndSendStop(uint32_t iStrmId)
{
    MVCW_FILE_CHN("SndSendStop", true);
    m_voe->StopPlayingFileAsMicrophone(chn);
    if (iStrmId != kMvcwAllStrm)
        if (ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId)) {
            ReleaseSndStream(s->pSndInStream);
            s->pSndInStream = nullptr;
        }
    MVCW_TRY(iStrmId, "SndSendStop", "send stop.", m_voe->StopSendingFile(chn));
    return 0;
}

int MvcwVoiceEngine::SndSendSuspend(uint32_t iStrmId, int bPause)
{
    MVCW_FILE_CHN("SndSendSuspend", true);
    m_voe->SuspendPlayingFileAsMicrophone(chn, bPause != 0);
    return 0;
}

int MvcwVoiceEngine::SndSendSetSpeed(uint32_t iStrmId, float fSpeed)
{
    MVCW_FILE_CHN("SndSendSetSpeed", true);
    MVCW_TRY(iStrmId, "SndSendSetSpeed", "SndSendSetSpeed", m_voe->SetFileAsMicrophonePlayoutSpeed(chn, fSpeed));
    return 0;
}

int MvcwVoiceEngine::SndSendStartXX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int bLoop)
{
    static const char F[] = "SndSendStartXX";
    MVCW_FILE_CHN(F, false);
    const int fmt = fileFormat(ucType, 1);
    if (fmt < 0)
        return unsupported(iStrmId, F, ucType);
    MVCW_TRY(iStrmId, F, "start sending file.", m_voe->StartSendingFile(chn, pcName, bLoop != 0, fmt));
    return 0;
}

int MvcwVoiceEngine::GetSendFilePosition(uint32_t iStrmId, uint32_t *piMs)
{
    MVCW_FILE_CHN("GetSendFilePosition", true);
    unsigned ms = 0;
    MVCW_TRY(iStrmId, "GetSendFilePosition", "get send play position.", m_voe->GetSndSendPlayPosition(chn, ms));
    *piMs = ms;
    return 0;
}

int MvcwVoiceEngine::SndSendAndPlayStart(uint32_t iStrmId, const char *pcName, uint8_t ucType, int bLoop, int bMix)
{
    static const char F[] = "SndSendAndPlayStart";
    const int fmt = fileFormat(ucType, 2);
    if (fmt < 0)
        return unsupported(iStrmId, F, ucType);
    MVCW_FILE_CHN(F, true);
    MVCW_TRY(iStrmId, F, "start play file locally.",
             m_voe->StartPlayingFile(chn, pcName, bLoop != 0, bMix != 0, fmt, 1.0f));
    m_voe->RegisterFileObserver(chn, this);
    return 0;
}

int MvcwVoiceEngine::SndSendAndPlayStop(uint32_t iStrmId)
{
    MVCW_FILE_CHN("SndSendAndPlayStop", true);
    MVCW_TRY(iStrmId, "SndSendAndPlayStop", "StopPlayingFile", m_voe->StopPlayingFile(chn));
    return 0;
}

int MvcwVoiceEngine::SndSendAndPlaySuspend(uint32_t iStrmId, int bPause)
{
    MVCW_FILE_CHN("SndSendAndPlaySuspend", true);
    MVCW_TRY(iStrmId, "SndSendAndPlaySuspend", "PausePlayingFile", m_voe->PausePlayingFile(chn, bPause != 0));
    return 0;
}

int MvcwVoiceEngine::SetSndSendAndPlaySpeed(uint32_t iStrmId, float fSpeed)
{
    MVCW_FILE_CHN("SetSndSendAndPlaySpeed", true);
    MVCW_TRY(iStrmId, "SetSndSendAndPlaySpeed", "SetSndSendAndPlaySpeed", m_voe->SetPlayingFileSpeed(chn, fSpeed));
    return 0;
}

int MvcwVoiceEngine::GetSndSendAndPlayPosition(uint32_t iStrmId, uint32_t *piMs)
{
    MVCW_FILE_CHN("GetSndSendAndPlayPosition", true);
    unsigned ms = 0;
    MVCW_TRY(iStrmId, "GetSndSendAndPlayPosition", "GetSndSendAndPlayPosition",
             m_voe->GetPlayingFilePosition(chn, ms));
    *piMs = ms;
    return 0;
}

/* ---- RTP dump files ---- */

int MvcwVoiceEngine::rtpFileChn(uint32_t iStrmId, const char *pcFunc, int *piChn)
{
    ST_MVCW_STRM *s = strm(iStrmId, pcFunc);
    if (!s)
        return MVC_ERR_STRM_ID;
    if (s->iChnId < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_WARN, "%s failed when suspended.", pcFunc);
        return MVC_ERR_NO_CHANNEL;
    }
    *piChn = s->iChnId;
    return 0;
}

int MvcwVoiceEngine::SndPlayRtpFileStart(uint32_t iStrmId, const char *pcName)
{
    int chn = -1, r = rtpFileChn(iStrmId, "SndPlayRtpFileStart", &chn);
    if (r)
        return r;
    MVCW_TRY(iStrmId, "SndPlayRtpFileStart", "StartPlayingRtpFile", m_voe->StartPlayingRtpFile(chn, pcName));
    return 0;
}

int MvcwVoiceEngine::SndPlayRtpFileStop(uint32_t iStrmId)
{
    int chn = -1, r = rtpFileChn(iStrmId, "SndPlayRtpFileStop", &chn);
    if (r)
        return r;
    m_voe->StopPlayingRtpFile(chn);
    return 0;
}

int MvcwVoiceEngine::SndPlayRtpFilePause(uint32_t iStrmId, int bPause)
{
    int chn = -1, r = rtpFileChn(iStrmId, "SndPlayRtpFilePause", &chn);
    if (r)
        return r;
    m_voe->PausePlayingRtpFile(chn, bPause != 0);
    return 0;
}

/* ---- Recording ---- */

int MvcwVoiceEngine::RecGetCodec(uint8_t ucFileType, ruvedor::CodecInst *pstCodec, int bContainer)
{
    const char *name = nullptr;
    int rate = -1;
    switch (ucFileType) {
    case 1:
    case 2:
    case 3: name = "L16", rate = 16000; break;
    case 4: name = "L16", rate = 32000; break;
    case 5: name = "PCMU"; break;
    case 6: name = "PCMA"; break;
    case 7: name = "ILBC"; break;
    case 8: name = "AMR"; break;
    case 9: name = "opus"; break;
    case 10:
    case 18: {
        ST_MVCW_ENV *e = env("RecGetCodec");
        if (!e)
            return MVC_ERR_NO_ENV;
        const char *n = e->stRecCodec.pcName;
        name = "AAC";
        rate = n && std::strcmp(n, "AAC-16") == 0 ? 16000 : n && std::strcmp(n, "AAC-48") == 0 ? 48000 : 32000;
        break;
    }
    default: return MVC_ERR_REC_CODEC;
    }
    ruvedor::CodecInst ci{};
    if (!m_voe->FindCodec(name, rate, ci))
        return MVC_ERR_ENGINE_CDC;
    // A recorded AAC file is bare ADTS: the frames keep their headers.
    if (bContainer && std::strcmp(name, "AAC") == 0) {
        std::memcpy(ci.cookie, "adts", 4);
        ci.cookielen = 4;
    }
    *pstCodec = ci;
    return 0;
}

int MvcwVoiceEngine::recCodec(const char *pcFunc, uint8_t ucType, ruvedor::CodecInst *pci)
{
    int r = RecGetCodec(ucType, pci, 1);
    if (r != 0)
        err(0, ZOS_LOG_LEVEL_ERROR, "%s RecGetCodec Error %d", pcFunc, r);
    return r;
}

int MvcwVoiceEngine::recChn(uint32_t iStrmId, const char *pcFunc, int *piErr)
{
    if (iStrmId == 0 || iStrmId == kMvcwAllStrm) {
        *piErr = 0;
        return -1;
    }
    ST_MVCW_STRM *s = strm(iStrmId, pcFunc);
    *piErr = s ? 0 : MVC_ERR_STRM_ID;
    return s ? s->iChnId : -1;
}

int MvcwVoiceEngine::recStart(uint32_t iStrmId, const char *pcName, uint8_t ucType, const char *pcFunc,
                              const char *pcStep,
                              int (MvcwVoe::*pfnStart)(int, const char *, const ruvedor::CodecInst &, int))
{
    int e = 0;
    const int chn = recChn(iStrmId, pcFunc, &e);
    if (e)
        return e;
    ruvedor::CodecInst ci{};
    if (int r = recCodec(pcFunc, ucType, &ci))
        return r;
    MVCW_TRY(iStrmId, pcFunc, pcStep, (m_voe.get()->*pfnStart)(chn, pcName, ci, -1));
    return 0;
}

int MvcwVoiceEngine::recStop(uint32_t iStrmId, const char *pcFunc, const char *pcStep, int (MvcwVoe::*pfnStop)(int))
{
    int e = 0;
    const int chn = recChn(iStrmId, pcFunc, &e);
    if (e)
        return e;
    MVCW_TRY(iStrmId, pcFunc, pcStep, (m_voe.get()->*pfnStop)(chn));
    return 0;
}

int MvcwVoiceEngine::RecPlayStart(uint32_t iStrmId, const char *pcName, uint8_t ucType)
{
    return recStart(iStrmId, pcName, ucType, "RecPlayStart", "StartRecordingPlayout", &MvcwVoe::StartRecordingPlayout);
}

int MvcwVoiceEngine::RecPlayStop(uint32_t iStrmId)
{
    return recStop(iStrmId, "RecPlayStop", "stop recording playout.", &MvcwVoe::StopRecordingPlayout);
}

int MvcwVoiceEngine::RecMicStart(const char *pcName, uint8_t ucType)
{
    ruvedor::CodecInst ci{};
    if (int r = recCodec("RecMicStart", ucType, &ci))
        return r;
    MVCW_TRY(0, "RecMicStart", "StartRecordingMicrophone", m_voe->StartRecordingMicrophone(pcName, ci, -1));
    return 0;
}

int MvcwVoiceEngine::RecMicStop()
{
    MVCW_TRY(0, "RecMicStop", "stop recording microphone.", m_voe->StopRecordingMicrophone());
    return 0;
}

int MvcwVoiceEngine::RecCallStart(uint32_t iStrmId, const char *pcName, uint8_t ucType)
{
    return recStart(iStrmId, pcName, ucType, "RecCallStart", "start recording call.", &MvcwVoe::StartRecordingCall);
}

int MvcwVoiceEngine::RecCallStop(uint32_t iStrmId)
{
    return recStop(iStrmId, "RecCallStop", "stop recording Call.", &MvcwVoe::StopRecordingCall);
}

int MvcwVoiceEngine::RecRtpStart(uint32_t iStrmId, const char *pcName, int iDirection)
{
    static const char F[] = "RecRtpStart";
    int e = 0;
    const int32_t chn = chnOf(iStrmId == kMvcwAllStrm ? 0 : iStrmId, F, &e);
    if (e)
        return e;
    if (iDirection != 1 && iDirection != 2)
        return MVC_ERR_PARM;
    MVCW_TRY(iStrmId, F, "StartRTPDump",
             m_voe->StartRTPDump(chn, pcName, iDirection == 1 ? ruvedor::kRtpOutgoing : ruvedor::kRtpIncoming));
    return 0;
}

int MvcwVoiceEngine::RecRtpStop(uint32_t iStrmId, int iDirection)
{
    static const char F[] = "RecRtpStop";
    int e = 0;
    const int32_t chn = chnOf(iStrmId == kMvcwAllStrm ? 0 : iStrmId, F, &e);
    if (e)
        return e;
    if (iDirection != 1 && iDirection != 2)
        return engineFail(iStrmId, F, "StopRTPDump", MVC_ERR_PARM);
    MVCW_TRY(iStrmId, F, "StopRTPDump",
             m_voe->StopRTPDump(chn, iDirection == 1 ? ruvedor::kRtpOutgoing : ruvedor::kRtpIncoming));
    return 0;
}

namespace {

// Hands every block the engine records to the caller's write callback.
class MvcwOutStream : public ruvedor::OutStream {
public:
    MvcwOutStream(PFN_MVCRECWRITE pfnWrite, unsigned long ulCookie) : m_pfnWrite(pfnWrite), m_ulCookie(ulCookie) {}
    bool Write(const void *buf, int len) override
    {
        return len >= 0 && m_pfnWrite(m_ulCookie, buf, static_cast<uint32_t>(len)) == 0;
    }

private:
    PFN_MVCRECWRITE m_pfnWrite;
    unsigned long m_ulCookie;
};

} // namespace

int MvcwVoiceEngine::RecSndStartX(uint32_t iStrmId, unsigned long ulCookie, int iKind, PFN_MVCRECWRITE pfnWrite)
{
    static const char F[] = "RecSndStartX";
    if (iKind == 3) {
        ST_MVCW_ENV *e = env(F);
        if (!e)
            return MVC_ERR_NO_ENV;
        if (e->ucAecMode == 1) {
            err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "AecMode cannot be os in AEC recording");
            return MVC_ERR_PARM;
        }
        if (m_pRecOutStream) {
            err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "rec aec snd readly started.");
            return MVC_ERR_REC_STARTED;
        }
    } else if (iKind == 2) {
        if (m_pRecOutStream) {
            err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "rec mic snd readly started.");
            return MVC_ERR_REC_STARTED;
        }
    } else {
        return MVC_ERR_PARM;
    }
    if (!pfnWrite)
        return MVC_ERR_PARM;
    auto *o = new MvcwOutStream(pfnWrite, ulCookie);
    int r = iKind == 3 ? m_voe->StartAecRecording(*o) : m_voe->StartRecordingMicrophoneStream(o);
    if (r != 0) {
        delete o;
        return engineFail(iStrmId, F, iKind == 3 ? "recording aec failed" : "recording mic failed", r);
    }
    m_pRecOutStream = o;
    m_iRecKind = iKind;
    return 0;
}

int MvcwVoiceEngine::RecSndStop(uint32_t iStrmId)
{
    static const char F[] = "RecSndStop";
    if (!m_pRecOutStream) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", F, "rec is not started.");
        return MVC_ERR_REC_NOT_STARTED;
    }
    if (m_iRecKind != 2 && m_iRecKind != 3)
        return MVC_ERR_PARM;
    const bool aec = m_iRecKind == 3;
    int r = aec ? m_voe->StopAecRecording() : m_voe->StopRecordingMicrophone();
    // The engine no longer writes to it.
    delete m_pRecOutStream;
    m_pRecOutStream = nullptr;
    m_iRecKind = -1;
    if (r != 0)
        return engineFail(iStrmId, F, aec ? "StopAecRecording" : "StopRecordingMicrophone", r);
    return 0;
}

/* ---- Conversion and repair ---- */

int MvcwVoiceEngine::ConvertFileX(const char *pcSrc, uint8_t ucSrcType, const char *pcDst, uint8_t ucDstType)
{
    static const char F[] = "ConvertFileX";
    auto compressed = [](uint8_t t) { return t == 7 || t == 8; };
    auto codec = [&](uint8_t t, ruvedor::CodecInst &ci) {
        if (m_voe->FindCodec(t == 8 ? "AMR" : "ILBC", -1, ci))
            return 0;
        err(0, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d.", F, "GetCodecByName", MVC_ERR_ENGINE_CDC);
        return MVC_ERR_ENGINE_CDC;
    };
    ruvedor::CodecInst ci{};
    int r;
    if (ucSrcType == 1 && ucDstType == 2) {
        MVCW_TRY(0, F, "ConvertPCMToWAV.", m_voe->ConvertPCMToWAV(pcSrc, pcDst));
    } else if (ucSrcType == 1 && compressed(ucDstType)) {
        if ((r = codec(ucDstType, ci)) != 0)
            return r;
        MVCW_TRY(0, F, "ConvertPCMToCompressed.", m_voe->ConvertPCMToCompressed(pcSrc, pcDst, ci));
    } else if (ucSrcType == 2 && ucDstType == 1) {
        return m_voe->ConvertWAVToPCM(pcSrc, pcDst);
    } else if (ucSrcType == 2 && compressed(ucDstType)) {
        if ((r = codec(ucDstType, ci)) != 0)
            return r;
        MVCW_TRY(0, F, "ConvertWAVToCompressed.", m_voe->ConvertWAVToCompressed(pcSrc, pcDst, ci));
    } else if (compressed(ucSrcType) && ucDstType == 1) {
        MVCW_TRY(0, F, "ConvertCompressedToPCM.", m_voe->ConvertCompressedToPCM(pcSrc, pcDst));
    } else if (compressed(ucSrcType) && ucDstType == 2) {
        MVCW_TRY(0, F, "ConvertCompressedToWAV.", m_voe->ConvertCompressedToWAV(pcSrc, pcDst));
    } else {
        return MVC_ERR_PARM;
    }
    return 0;
}

int Mvcw_RecoverWavFile(const char *pcPath)
{
    if (!pcPath || std::strlen(pcPath) < 4)
        return MVC_ERR_PARM;
    const size_t n = std::strlen(pcPath);
    if (std::strcmp(pcPath + n - 4, ".wav") != 0)
        return MVC_ERR_NOT_WAV;
    int fd = open(pcPath, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return MVC_ERR_SND_FILE;
    struct stat st{};
    uint8_t h[44];
    // Only a canonical 44-byte header: RIFF, WAVE, a 16-byte "fmt " chunk and
    // the "data" chunk at byte 36. Other layouts have chunks we would break.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 44 ||
        static_cast<uint64_t>(st.st_size) - 8 > 0xFFFFFFFFu || pread(fd, h, sizeof(h), 0) != 44 ||
        std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0 ||
        rd32(h + 16) != 16 || std::memcmp(h + 36, "data", 4) != 0) {
        close(fd);
        return MVC_ERR_NOT_WAV;
    }
    const uint32_t riff = static_cast<uint32_t>(st.st_size - 8);
    const uint32_t data = static_cast<uint32_t>(st.st_size - 44);
    int r = 0;
    if (rd32(h + 4) != riff) {
        uint8_t v[4];
        wr32(v, riff);
        if (pwrite(fd, v, 4, 4) != 4)
            r = MVC_ERR_SND_FILE;
    }
    if (r == 0 && rd32(h + 40) != data) {
        uint8_t v[4];
        wr32(v, data);
        if (pwrite(fd, v, 4, 40) != 4)
            r = MVC_ERR_SND_FILE;
    }
    close(fd);
    return r;
}

int Mvcw_FileRecover(const char *pcPath)
{
    if (!pcPath)
        return 0;
    if (Mme_IsExistDir(pcPath)) {
        Mme_WalkDir(
            pcPath, [](const char *p, void *) { Mvcw_RecoverWavFile(p); }, nullptr);
        return 0;
    }
    if (Mme_IsExistFile(pcPath))
        return Mvcw_RecoverWavFile(pcPath);
    return 0;
}

/* ---- Engine callbacks and marks ---- */

void MvcwVoiceEngine::postFile(uint32_t iType, int iChannel, int iValue, const char *pcName)
{
    const size_t len = pcName ? std::strlen(pcName) : 0;
    auto *ev = static_cast<ST_MVC_EVNT_FILE *>(std::calloc(1, sizeof(ST_MVC_EVNT_FILE) + len));
    if (!ev)
        return;
    ev->stHdr = {static_cast<int32_t>(iType), static_cast<int32_t>(len + 25), iChannel};
    ev->iValue = iValue;
    if (len)
        std::memcpy(ev->acName, pcName, len);
    ev->pcName = ev->acName;
    post(iType, reinterpret_cast<size_t>(ev), nullptr, 0);
}

void MvcwVoiceEngine::PlayFileBegin(int iChannel, const char *pcName)
{
    postFile(MVC_EVNT_FILE_START, iChannel, 0, pcName);
}

void MvcwVoiceEngine::PlayFileEnded(int iChannel, const char *pcName, int iEnd)
{
    postFile(MVC_EVNT_FILE_END, iChannel, iEnd, pcName);
}

void MvcwVoiceEngine::ForgetPlayDuration()
{
    g_wLastDuration = 0xFFFF;
}

void MvcwVoiceEngine::OnAudioPlayDurationReceived(int channel, uint16_t duration)
{
    // One value for all streams: a repeat posts nothing.
    if (g_wLastDuration.exchange(duration) == duration)
        return;
    ST_MVC_EVNT_DURATION e{};
    e.stHdr = {MVC_EVNT_PLAY_DURATION, 16, channel};
    e.wDuration = duration;
    post(MVC_EVNT_PLAY_DURATION, 0, &e, sizeof(e));
}
