// The capture table: cameras and file players shared by the streams, file
// play as a camera, locally or as RTP, and the file queries.
#include <cstring>
#include <mutex>

#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_log.h"

namespace {

// Entries of the manager's astCapturer table are claimed, counted and cleared here, while the
// engine behind m_vie runs the devices and players they name. A dwCaptureId of 0 marks a free
// entry; otherwise it is the engine's id, and IsFilePlayerId tells a player from a camera. Cameras
// enter through CaptureAcquire and leave when CaptureRelease brings the count to 0, while players
// enter through FilePlayAsCamera and leave through FilePlayStop. Both ways out end in
// ReleaseCapture. Local play takes no entry and hands the engine id to the caller, and RTP play
// works on a stream's own channel.
constexpr size_t kCapNameMax = sizeof(ST_MVDW_CAPTURER::acName);

// The compare is case-sensitive and covers the first seven characters only; pcPath must not be
// null.
bool capIsRtmp(const char *pcPath)
{
    return std::strncmp(pcPath, "rtmp://", 7) == 0;
}

// The engine's container for the path.
ruvedor::FileFormats capFormat(const char *pcPath)
{
    // The scheme is tested before the extension, so an RTMP source whose path contains ".mp4" is
    // still opened as RTMP.
    if (capIsRtmp(pcPath))
        return ruvedor::kFormatRtmp;
    return std::strstr(pcPath, ".mp4") ? ruvedor::kFormatMp4 : ruvedor::kFormatAvi;
}

bool capNameFits(const char *pcName)
{
    // strnlen stops at the size of the entry's name field, so an unterminated text is not read
    // beyond it. The strict "less than" keeps room for the terminator: with a field of 256 bytes,
    // 255 characters would pass and 256 would not. The strcpy in capStore relies on this check.
    return pcName && pcName[0] && strnlen(pcName, kCapNameMax) < kCapNameMax;
}

// The format must take exactly two strings, the function name first. The line is logged under
// stream id 0, as a capture belongs to no single stream.
void capLog(uint32_t iLevel, const char *pcFmt, const char *pcFunc, const char *pcText)
{
    MvdLogCollection(MVD_LOG_NAME, 0, iLevel, pcFmt, pcFunc, pcText);
}

// A file path the operation is given: -22001 and a line when it is null,
// too long for a capture entry, or (unless an "rtmp://" source is allowed)
// no existing file.
int capCheckPath(const char *pcFunc, const char *pcPath, bool bAllowRtmp)
{
    if (!capNameFits(pcPath)) {
        capLog(ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, "invalid file name.");
        return MVD_ERR_PARM;
    }
    // An RTMP source has no file to look for, so the existence test is skipped for it, but only
    // where the caller allows such sources. The length rule above holds for both kinds.
    if (!(bAllowRtmp && capIsRtmp(pcPath)) && !Mme_IsExistFile(pcPath)) {
        capLog(ZOS_LOG_LEVEL_ERROR, "%s file<%s> is not existed.", pcFunc, pcPath);
        return MVD_ERR_PARM;
    }
    return 0;
}

ST_MVDW_MGR *capMgr(const char *pcFunc)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        capLog(ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, "locate manager.");
    return m;
}

// Returns the first free entry without claiming it. It stays free until capStore writes a non-zero
// id, so a second call before that returns the same entry.
ST_MVDW_CAPTURER *capFree(ST_MVDW_MGR *m)
{
    for (ST_MVDW_CAPTURER &c : m->astCapturer)
        if (c.dwCaptureId == 0)
            return &c;
    return nullptr;
}

// Engine-thread handlers (layouts, capture notices) read the entries under
// the registry's shared lock; an entry is written whole under the exclusive.
void capStore(ST_MVDW_CAPTURER *c, uint32_t dwId, uint32_t dwAux, const char *pcName, int32_t iUsers)
{
    std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
    // Clearing the whole entry also drops pstFilter without deleting it. ReleaseCapture therefore
    // takes that pointer out before it calls here.
    std::memset(c, 0, sizeof(*c));
    c->dwCaptureId = dwId;
    c->dwAux = dwAux;
    std::strcpy(c->acName, pcName);
    c->iRefCnt = iUsers;
}

} // namespace

// Looks a name up among the used entries, cameras and file players alike, and returns the first
// match or null. The pointer leads into the shared table, so it stays valid as memory but may
// later describe another capture.
ST_MVDW_CAPTURER *MvdwVideoEngine::CaptureFind(const char *pcName)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m || !pcName)
        return nullptr;
    for (ST_MVDW_CAPTURER &c : m->astCapturer)
        if (c.dwCaptureId != 0 && std::strncmp(c.acName, pcName, kCapNameMax) == 0)
            return &c;
    return nullptr;
}

// Id 0 is refused up front because free entries carry it: without the test the search would return
// an unused entry as a match.
ST_MVDW_CAPTURER *MvdwVideoEngine::CaptureFromId(uint32_t dwId)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m || dwId == 0)
        return nullptr;
    for (ST_MVDW_CAPTURER &c : m->astCapturer)
        if (c.dwCaptureId == dwId)
            return &c;
    return nullptr;
}

int MvdwVideoEngine::voiceChannel(uint32_t iStrmId, int32_t *piChnId)
{
    ruvedor::VoiceEngine *voe = nullptr;
    int r = Mvcw_GetChannelId(iStrmId, &voe, piChnId);
    // An error from the lookup is passed on as it is. A lookup that succeeds but gives a negative
    // channel becomes -1, so a result of 0 means *piChnId can be used.
    return r != 0 ? r : (*piChnId < 0 ? -1 : 0);
}

// Shares an open capture by name or opens a new device. Success is told by the returned pointer
// alone, as *piErr is written only on failure. A successful call adds one user, which the caller
// gives back through CaptureRelease.
ST_MVDW_CAPTURER *MvdwVideoEngine::CaptureAcquire(const char *pcName, int *piErr)
{
    int dummy = 0;
    // Binding to a local when piErr is null lets the error paths below assign without testing the
    // pointer.
    int &err = piErr ? *piErr : dummy;
    if (!capNameFits(pcName)) {
        capLog(ZOS_LOG_LEVEL_ERROR, "%s %s", "CaptureAcquire", "invalid capture name.");
        err = MVD_ERR_PARM;
        return nullptr;
    }
    ST_MVDW_MGR *m = capMgr("CaptureAcquire");
    if (!m) {
        err = MVD_ERR_NO_ENV;
        return nullptr;
    }
    // A name already in the table only gains a user. This also matches a file playing as a camera,
    // since its entry is stored under its path.
    if (ST_MVDW_CAPTURER *c = CaptureFind(pcName)) {
        c->iRefCnt++;
        return c;
    }
    // The entry is looked for before the device is opened, so a full table leaves nothing to undo
    // in the engine.
    ST_MVDW_CAPTURER *c = capFree(m);
    if (!c) {
        capLog(ZOS_LOG_LEVEL_ERROR, "%s capture<%s> has no capture source.", "CaptureAcquire", pcName);
        err = kErrNoCapture;
        return nullptr;
    }
    int id = -1;
    int r = m_vie->AllocateCaptureDevice(pcName, static_cast<unsigned>(std::strlen(pcName)), id);
    // An id of 0 counts as a failure too: stored in the table, it would make the entry look free.
    if (r != 0 || id <= 0) {
        err = engineFail(0, "CaptureAcquire", "AllocateCaptureDevice", r);
        return nullptr;
    }
    r = m_vie->StartCapture(id);
    if (r != 0) {
        err = engineFail(0, "CaptureAcquire", "StartCapture", r);
        // The device is allocated but no entry refers to it yet, so it has to be given back here
        // or nothing could reach it again.
        m_vie->ReleaseCaptureDevice(id);
        return nullptr;
    }
    // The entry is written last, so readers of the table see only devices that have started. The
    // count of 1 stands for this caller.
    capStore(c, static_cast<uint32_t>(id), 0, pcName, 1);
    return c;
}

// Gives back one user. With two users on a camera the first call takes the count from 2 to 1 and
// leaves it running, and the second reaches 0 and closes it. The count does not go below 0.
void MvdwVideoEngine::CaptureRelease(ST_MVDW_CAPTURER *pstCap)
{
    if (!pstCap || pstCap->dwCaptureId == 0)
        return;
    if (pstCap->iRefCnt > 0)
        pstCap->iRefCnt--;
    // A player stays open at count 0, since it starts with no users and may play before a stream
    // attaches. FilePlayStop is what ends it.
    if (pstCap->iRefCnt == 0 && !IsFilePlayerId(pstCap->dwCaptureId))
        ReleaseCapture(pstCap);
}

// Takes the capture down in the engine and frees its entry without looking at iRefCnt; callers
// decide beforehand that it may go. The engine is detached from filter and renderer before the
// source itself is stopped.
void MvdwVideoEngine::ReleaseCapture(ST_MVDW_CAPTURER *pstCap)
{
    if (!pstCap)
        return;
    const int id = static_cast<int>(pstCap->dwCaptureId);
    if (id != 0) {
        if (pstCap->pstFilter)
            m_vie->DeregisterCaptureEffectFilter(id);
        m_vie->RemoveRenderer(id);
        // Players and cameras are closed by different engine calls, and the observer and device
        // steps apply to cameras only.
        if (IsFilePlayerId(pstCap->dwCaptureId)) {
            m_vie->StopPlayFile(id);
        } else {
            m_vie->CaptureDeregisterObserver(id);
            m_vie->StopCapture(id);
            m_vie->ReleaseCaptureDevice(id);
        }
    }
    // The pointer is saved before capStore wipes it, and the filter is deleted after the entry has
    // stopped showing it. A reader that uses the filter while holding the shared lock thus
    // finishes before the delete. Deleting null does nothing.
    MvdwEffectFilter *filter = pstCap->pstFilter;
    capStore(pstCap, 0, 0, "", 0);
    delete filter;
}

// A player's audio leaves its voice channel.
static void mvdwCapStopAudio(MvdwVie &vie, uint32_t dwId, int32_t iVoice)
{
    vie.StopPlayFileAsMicrophone(static_cast<int>(dwId), iVoice);
    vie.StopPlayAudioLocally(static_cast<int>(dwId), iVoice);
}

// Opens the file as a capture that streams can then attach by its path. It returns 0 rather than
// the player's id, so the path is also the key for FilePlayStop. Trouble with the observer or the
// audio is only logged and the picture plays on. A path started twice takes two entries, and one
// stop ends the first of them.
int MvdwVideoEngine::FilePlayAsCamera(const char *pcPath, uint32_t iAudioStrmId, int bLoop, int bPlayLocally)
{
    static const char *const f = "FilePlayAsCamera";
    if (int r = capCheckPath(f, pcPath, true))
        return r;
    ST_MVDW_MGR *m = capMgr(f);
    if (!m)
        return MVD_ERR_NO_ENV;
    int id = -1;
    int r = m_vie->StartPlayFile(pcPath, id, bLoop != 0, capFormat(pcPath));
    // The id decides whether the open worked; the engine's return value is only logged.
    if (id == -1) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_WARN, "%s open failed %s, ret %d.", f, pcPath, r);
        return kErrFile;
    }
    if (m_vie->RegisterObserver(id, static_cast<ruvedor::ViEFileObserver &>(*this)) != 0)
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s RegisterObserver failed.", f);
    int32_t voice = -1;
    // A stream id of 0 means play without audio, and voice then stays at -1. Otherwise the audio
    // goes to that stream's voice channel, played locally or sent as its microphone.
    if (iAudioStrmId != 0) {
        int a = voiceChannel(iAudioStrmId, &voice);
        if (a == 0)
            a = bPlayLocally ? m_vie->StartPlayAudioLocally(id, voice, 1.0f)
                             : m_vie->StartPlayFileAsMicrophone(id, voice, true, 1.0f);
        if (a != 0)
            MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s play audio failed.", f);
    }
    ST_MVDW_CAPTURER *c = capFree(m);
    // The player already runs at this point, so a full table means undoing the audio first and
    // then the player.
    if (!c) {
        // A player without an entry could never be stopped.
        if (iAudioStrmId != 0 && voice >= 0)
            mvdwCapStopAudio(*m_vie, static_cast<uint32_t>(id), voice);
        m_vie->StopPlayFile(id);
        capLog(ZOS_LOG_LEVEL_ERROR, "%s file<%s> has no capture source.", f, pcPath);
        return kErrNoCapture;
    }
    // The entry starts with no users; CaptureAcquire adds them. The audio stream's id goes into
    // dwAux so that FilePlayStop can find the voice channel again.
    capStore(c, static_cast<uint32_t>(id), iAudioStrmId, pcPath, 0);
    return 0;
}

// Stopping a path that is not playing, or a name that belongs to a camera, returns 0 and changes
// nothing. For a player, audio and streams are detached before the player itself is stopped, and
// its users are not waited for.
int MvdwVideoEngine::FilePlayStop(const char *pcPath)
{
    static const char *const f = "FilePlayStop";
    ST_MVDW_MGR *m = capMgr(f);
    if (!m)
        return MVD_ERR_NO_ENV;
    ST_MVDW_CAPTURER *c = CaptureFind(pcPath);
    if (!c || !IsFilePlayerId(c->dwCaptureId))
        return 0;
    // The id is copied because the entry is wiped at the end while the steps before it still need
    // the value.
    const uint32_t id = c->dwCaptureId;
    int32_t voice = -1;
    // The voice channel is looked up afresh from the stream id, as only that id was stored and not
    // the channel.
    if (c->dwAux != 0 && voiceChannel(c->dwAux, &voice) == 0)
        mvdwCapStopAudio(*m_vie, id, voice);
    for (ST_MVDW_STRM &s : m->astStrm) {
        if (!s.bInUse)
            continue;
        bool attached = false;
        for (uint32_t k : s.adwCaptureId)
            attached = attached || k == id;
        if (!attached)
            continue;
        if (s.iChnId >= 0)
            m_vie->StopSendFileOnChannel(s.iChnId, static_cast<int>(id));
        // A suspended stream loses the id too: its resume must not attach a
        // stopped player.
        CaptureIdRemove(&s, id);
    }
    ReleaseCapture(c);
    return 0;
}

// Removes an id from the stream's list and closes the gap, keeping the order of the rest. From 5,
// 7, 9, 0 removing 7 leaves 5, 9, 0, 0. The kinds array is moved in step, so an index means the
// same capture in both.
void MvdwVideoEngine::CaptureIdRemove(ST_MVDW_STRM *pstStrm, uint32_t dwId)
{
    // Engine-thread handlers read the list under the shared lock.
    std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
    uint32_t *ids = pstStrm->adwCaptureId;
    const size_t n = sizeof(pstStrm->adwCaptureId) / sizeof(ids[0]);
    size_t out = 0;
    for (size_t k = 0; k < n; k++)
        if (ids[k] != dwId) {
            // The kind is copied first because the next line advances out. As out never passes k,
            // no value is overwritten before it is read.
            pstStrm->aucCaptureKind[out] = pstStrm->aucCaptureKind[k];
            ids[out++] = ids[k];
        }
    for (; out < n; out++) {
        ids[out] = 0;
        pstStrm->aucCaptureKind[out] = 0;
    }
}

// Plays a file in a local renderer without a table entry, so the caller must keep *piId to steer
// and stop it. A bad path, a null piId and a failed open all give -1; a missing manager gives
// MVD_ERR_NO_ENV.
int MvdwVideoEngine::FilePlayLocallyStart(const char *pcPath, int bPlayAudio, int bLoop, int bPlayStatus, int *piId)
{
    static const char *const f = "FilePlayLocallyStart";
    if (capCheckPath(f, pcPath, false) != 0 || !piId)
        return -1;
    if (!capMgr(f))
        return MVD_ERR_NO_ENV;
    int id = -1;
    int r = m_vie->StartPlayFileLocally(pcPath, id, bPlayAudio != 0, bLoop != 0, bPlayStatus != 0, capFormat(pcPath));
    if (r != 0 || id == -1) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_WARN, "%s open failed %s, ret %d.", f, pcPath, r);
        return -1;
    }
    // The calls from here on are not checked: once the file is open, its id is handed out. The
    // renderer has to be added before it gets its unique id and is started.
    m_vie->RegisterObserver(id, static_cast<ruvedor::ViEFileObserver &>(*this));
    // The window handle is a cookie the renderer compares, never uses.
    m_vie->AddRenderer(id, reinterpret_cast<void *>(1), 0, 0.0f, 0.0f, 1.0f, 1.0f);
    m_vie->SetRenderUniqueId(id, pcPath);
    m_vie->StartRender(id);
    *piId = id;
    return 0;
}

// The renderer goes before the player that feeds it. There is no table entry to clear, and the
// result is that of the engine's stop.
int MvdwVideoEngine::FilePlayLocallyStop(int iId)
{
    m_vie->RemoveRenderer(iId);
    return m_vie->StopPlayFile(iId);
}

int MvdwVideoEngine::FilePlayProceed(int iId, int iValue)
{
    return m_vie->Proceed(iId, iValue);
}

int MvdwVideoEngine::FilePlaySetStatus(int iId, int bOn)
{
    return m_vie->SetPlayStatus(iId, bOn != 0);
}

int MvdwVideoEngine::FilePlaySetSpeed(int, float)
{
    return -1;
}

int MvdwVideoEngine::FilePlaySeek(int iId, uint32_t dwPosMs)
{
    return m_vie->SeekAvi(iId, dwPosMs);
}

// Plays the file on the stream's own channel, so no capture entry is involved. Only a null or
// empty name is refused here; whether the file can be opened shows in the engine's result.
int MvdwVideoEngine::FilePlayAsRtpStart(uint32_t iStrmId, const char *pcFile)
{
    static const char *const f = "FilePlayAsRtpStart";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pcFile || !pcFile[0]) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "invalid file name.");
        return MVD_ERR_PARM;
    }
    int r = m_vie->StartPlayingRtpFile(s->iChnId, pcFile);
    return r != 0 ? engineFail(iStrmId, f, "StartPlayingRtpFile", r) : 0;
}

int MvdwVideoEngine::FilePlayAsRtpStop(uint32_t iStrmId)
{
    ST_MVDW_STRM *s = strm(iStrmId, "FilePlayAsRtpStop", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // The engine's result is dropped, so a valid stream gets 0 even if nothing was playing.
    m_vie->StopPlayingRtpFile(s->iChnId);
    return 0;
}

int MvdwVideoEngine::FilePlayAsRtpPause(uint32_t iStrmId, int bPause)
{
    ST_MVDW_STRM *s = strm(iStrmId, "FilePlayAsRtpPause", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    m_vie->PausePlayingRtpFile(s->iChnId, bPause != 0);
    return 0;
}

// Returns 0 when the engine can read the file's information and kErrFile otherwise, so it must not
// be used as a yes/no value. The details it reads are thrown away.
int MvdwVideoEngine::FileIsSupported(const char *pcPath)
{
    if (!pcPath)
        return kErrFile;
    ruvedor::VideoCodec video{};
    ruvedor::CodecInst audio{};
    unsigned frames = 0, keyInterval = 0;
    return m_vie->GetFileInformation(pcPath, video, audio, frames, keyInterval, capFormat(pcPath)) != 0 ? kErrFile
                                                                                                       : 0;
}

int MvdwVideoEngine::FileGetDuration(const char *pcPath, uint32_t *pdwMs)
{
    static const char *const f = "FileGetDuration";
    // RTMP is turned away first to get its own message; capCheckPath would report it as a missing
    // file. A null path falls through to that check.
    if (pcPath && capIsRtmp(pcPath)) {
        capLog(ZOS_LOG_LEVEL_ERROR, "%s file<%s> is not supported.", f, pcPath);
        return MVD_ERR_PARM;
    }
    if (int r = capCheckPath(f, pcPath, false))
        return r;
    unsigned ms = 0;
    if (m_vie->GetFileDuration(pcPath, ms, capFormat(pcPath)) != 0)
        return kErrFile;
    // The result pointer may be null, which leaves a plain test of whether the duration can be
    // read.
    if (pdwMs)
        *pdwMs = ms;
    return 0;
}

// Fills name, frame rate and picture size of *pstCdc and leaves its other fields alone. Both
// engine queries come before the first write, so a failure leaves the caller's data unchanged.
// *pdwSize receives the frame count.
int MvdwVideoEngine::FileGetInfo(const char *pcPath, ST_MVD_CODEC *pstCdc, uint32_t *pdwDuration, uint32_t *pdwSize)
{
    if (!pcPath || !pstCdc)
        return MVD_ERR_PARM;
    const ruvedor::FileFormats fmt = capFormat(pcPath);
    ruvedor::VideoCodec video{};
    ruvedor::CodecInst audio{};
    unsigned frames = 0, keyInterval = 0, ms = 0;
    if (m_vie->GetFileInformation(pcPath, video, audio, frames, keyInterval, fmt) != 0)
        return kErrFile;
    // The engine reports the file's frame count where a duration is asked:
    // the duration comes from the engine's own measure.
    if (pdwDuration && m_vie->GetFileDuration(pcPath, ms, fmt) != 0)
        return kErrFile;
    // The engine's name may fill its field without a terminator; the extra zero byte makes it a
    // proper string for strcmp.
    char name[sizeof(video.payloadName) + 1] = {};
    std::memcpy(name, video.payloadName, sizeof(video.payloadName));
    // The engine names its H.264 "H264-SVC", in files too; a file holds one
    // layer, so a row without layers wins over the layered one.
    const ST_MVDW_CODEC *match = nullptr;
    for (const ST_MVDW_CODEC &row : g_astMvdwCodecTbl)
        if (row.pcEngineName && std::strcmp(row.pcEngineName, name) == 0 &&
            (!match || (match->stCdc.ucSvcParm != 0 && row.stCdc.ucSvcParm == 0)))
            match = &row;
    // When no row matches, pcName keeps what the caller had in it, so the caller should set it
    // beforehand.
    if (match)
        pstCdc->pcName = match->stCdc.pcName;
    pstCdc->dwFrameRate = video.maxFramerate;
    pstCdc->dwWidth = video.width;
    pstCdc->dwHeight = video.height;
    if (pdwDuration)
        *pdwDuration = ms;
    if (pdwSize)
        *pdwSize = frames;
    return 0;
}

// Mvdw_Forward takes the method as a template argument, so a slot's type must fit the method's
// parameters. Changing a signature above means changing the slot type as well. The Capture methods
// have no slot here and are called inside the engine only.
void Mvdw_FillCapSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnFilePlayAsRtpStart = Mvdw_Forward<&MvdwVideoEngine::FilePlayAsRtpStart>;
    pstTbl->pfnFilePlayAsRtpStop = Mvdw_Forward<&MvdwVideoEngine::FilePlayAsRtpStop>;
    pstTbl->pfnFilePlayAsRtpPause = Mvdw_Forward<&MvdwVideoEngine::FilePlayAsRtpPause>;
    pstTbl->pfnFileIsSupported = Mvdw_Forward<&MvdwVideoEngine::FileIsSupported>;
    pstTbl->pfnFileGetInfo = Mvdw_Forward<&MvdwVideoEngine::FileGetInfo>;
    pstTbl->pfnFileGetDuration = Mvdw_Forward<&MvdwVideoEngine::FileGetDuration>;
    pstTbl->pfnFilePlayAsCamera = Mvdw_Forward<&MvdwVideoEngine::FilePlayAsCamera>;
    pstTbl->pfnFilePlayStop = Mvdw_Forward<&MvdwVideoEngine::FilePlayStop>;
    pstTbl->pfnFilePlayLocallyStart = Mvdw_Forward<&MvdwVideoEngine::FilePlayLocallyStart>;
    pstTbl->pfnFilePlayLocallyStop = Mvdw_Forward<&MvdwVideoEngine::FilePlayLocallyStop>;
    pstTbl->pfnFilePlayProceed = Mvdw_Forward<&MvdwVideoEngine::FilePlayProceed>;
    pstTbl->pfnFilePlaySetStatus = Mvdw_Forward<&MvdwVideoEngine::FilePlaySetStatus>;
    pstTbl->pfnFilePlaySetSpeed = Mvdw_Forward<&MvdwVideoEngine::FilePlaySetSpeed>;
    pstTbl->pfnFilePlaySeek = Mvdw_Forward<&MvdwVideoEngine::FilePlaySeek>;
}
