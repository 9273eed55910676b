// Capture sources attached to a stream, relays of received video, the send
// modes, layouts and lip sync.
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "mme/kelvra_mvdw.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_log.h"

namespace {

constexpr int kRelayMax = 16;
constexpr int kCaptMax = 16;

void relLog(uint32_t iId, uint32_t iLevel, const char *pcFmt, const char *pcFunc, const char *pcText)
{
    MvdLogCollection(MVD_LOG_NAME, iId, iLevel, pcFmt, pcFunc, pcText);
}

// Captures and relays are connected to the encoder while the send path runs.
bool relSending(const ST_MVDW_STRM *s)
{
    return s->bSendActive && s->iChnId >= 0;
}

// The used capture index of the id, or -1; the list is packed from 0.
int relCaptIndex(const ST_MVDW_STRM *s, uint32_t dwId)
{
    for (int k = 0; k < kCaptMax && s->adwCaptureId[k] != 0; k++)
        if (s->adwCaptureId[k] == dwId)
            return k;
    return -1;
}

// The first free capture index, or -1 when all 16 are taken.
int relCaptFree(const ST_MVDW_STRM *s)
{
    for (int k = 0; k < kCaptMax; k++)
        if (s->adwCaptureId[k] == 0)
            return k;
    return -1;
}

void relStatSource(ST_MVDW_STRM *s, const char *pcText)
{
    if (s->pcStatText)
        Mvdw_StatPutValueStr(s->pcStatText, 37, pcText);
}

} // namespace

std::atomic<const MvdwFilterPair *> g_mvdwRecFilterPair{nullptr};

const MvdwFilterPair *Mvdw_FilterPair(void *pfn, unsigned long ulCookie)
{
    if (!pfn)
        return nullptr;
    // A deque never moves what it holds; a pair seen once is looked up again.
    static std::mutex mu;
    static std::deque<MvdwFilterPair> pairs;
    static std::map<std::pair<void *, unsigned long>, const MvdwFilterPair *> index;
    std::lock_guard<std::mutex> g(mu);
    auto it = index.find({pfn, ulCookie});
    if (it != index.end())
        return it->second;
    pairs.push_back(MvdwFilterPair{pfn, ulCookie});
    index.emplace(std::make_pair(pfn, ulCookie), &pairs.back());
    return &pairs.back();
}

int MvdwEffectFilter::Transform(int, uint8_t *frameBuffer, uint32_t timeStamp90kHz, uint32_t width, uint32_t height)
{
    const uint64_t len = static_cast<uint64_t>(width) * height * 3 / 2;
    if (m_kind == kStream) {
        // Summed in ticks: a per-frame ms rounding would drift by a frame's
        // fraction each frame.
        if (m_llLastTs >= 0)
            m_llAccTicks += static_cast<uint32_t>(timeStamp90kHz - static_cast<uint32_t>(m_llLastTs));
        m_llLastTs = timeStamp90kHz;
        m_llAccMs = m_llAccTicks / 90;
        if (const MvdwFilterPair *p = m_pair.load(std::memory_order_acquire))
            reinterpret_cast<PFN_MVDFILTER>(p->pfn)(p->ulCookie, frameBuffer, static_cast<int>(len),
                                                    static_cast<int>(width), static_cast<int>(height),
                                                    static_cast<int>(m_llAccMs));
        return 0;
    }
    const uint32_t t = timeStamp90kHz / 90;
    const uint32_t last = m_dwLast.exchange(t, std::memory_order_relaxed);
    if (last < t && t < last + 60000u)
        m_dwElapsed.fetch_add(t - last, std::memory_order_relaxed);
    const MvdwFilterPair *p = m_pair.load(std::memory_order_acquire);
    if (!p && m_kind == kRecord)
        p = g_mvdwRecFilterPair.load(std::memory_order_acquire);
    if (p)
        reinterpret_cast<PFN_MVDRECFILTER>(p->pfn)(p->ulCookie, frameBuffer, static_cast<int>(width),
                                                   static_cast<int>(height), static_cast<int>(len),
                                                   static_cast<int>(m_dwElapsed.load(std::memory_order_relaxed)));
    return 0;
}

int MvdwVideoEngine::voiceEngineChannel(uint32_t iStrmId, ruvedor::VoiceEngine **ppVoe, int32_t *piChnId)
{
    return Mvcw_GetChannelId(iStrmId, ppVoe, piChnId);
}

int MvdwVideoEngine::CaptureAttach(uint32_t iStrmId, const char *pcName, uint8_t ucKind)
{
    static const char *const f = "CaptureAttach";
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pcName || !pcName[0]) {
        relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "invalid capture name.");
        return MVD_ERR_PARM;
    }
    ST_MVDW_CAPTURER *c = CaptureFind(pcName);
    if (c) {
        const int k = relCaptIndex(s, c->dwCaptureId);
        if (k >= 0) {
            if (s->aucCaptureKind[k] == ucKind)
                return 0;
            s->aucCaptureKind[k] = ucKind;
            if (!relSending(s))
                return 0;
            const int id = static_cast<int>(c->dwCaptureId);
            if (IsFilePlayerId(c->dwCaptureId)) {
                if (int r = m_vie->SendFileOnChannel(id, s->iChnId, ucKind))
                    return engineFail(iStrmId, f, "SendFileOnChannel", r);
            } else if (int r = m_vie->ConnectCaptureDevice(id, s->iChnId, ucKind)) {
                return engineFail(iStrmId, f, "ConnectCaptureDevice", r);
            }
            return 0;
        }
    }
    // A full stream still takes a new kind for a capture it holds.
    if (relCaptFree(s) < 0) {
        relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "overflow capture attach.");
        return kErrFull;
    }
    const bool file = c && IsFilePlayerId(c->dwCaptureId);
    if (!file) {
        // A camera: counted (and started with its first user) by the table.
        int err = 0;
        c = CaptureAcquire(pcName, &err);
        if (!c) {
            if (err == kErrNoCapture) {
                relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "overflow capture source.");
                return kErrFull;
            }
            return err;
        }
    }
    const uint32_t id = c->dwCaptureId;
    if (ucKind == 0)
        CaptureDetach(iStrmId, nullptr);
    const int idx = ucKind == 0 ? 0 : relCaptFree(s);
    {
        std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
        s->adwCaptureId[idx] = id;
        s->aucCaptureKind[idx] = ucKind;
    }
    int r = 0;
    if (!file) {
        if (c->iRefCnt == 1) {
            m_vie->RegisterCaptureObserver(static_cast<int>(id), *this);
            relStatSource(s, idx > 0 ? "Mixed" : "Camera");
        }
        if (relSending(s))
            r = m_vie->ConnectCaptureDevice(static_cast<int>(id), s->iChnId, ucKind);
    } else {
        if (relSending(s))
            r = m_vie->SendFileOnChannel(static_cast<int>(id), s->iChnId, ucKind);
        relStatSource(s, idx > 0 ? "Mixed" : "File");
    }
    if (relSending(s))
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "connect capture:%s, ret = %d", pcName, r);
    else
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "attach capture:%s", pcName);
    return 0;
}

int MvdwVideoEngine::CaptureDetach(uint32_t iStrmId, const char *pcName)
{
    static const char *const f = "CaptureDetach";
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    const bool all = !pcName || !pcName[0];
    for (ST_MVDW_CAPTURER &c : m->astCapturer) {
        if (c.dwCaptureId == 0 || (!all && std::strncmp(c.acName, pcName, sizeof(c.acName)) != 0))
            continue;
        const int k = relCaptIndex(s, c.dwCaptureId);
        if (k < 0)
            continue;
        {
            std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
            for (int j = k; j + 1 < kCaptMax; j++) {
                s->adwCaptureId[j] = s->adwCaptureId[j + 1];
                s->aucCaptureKind[j] = s->aucCaptureKind[j + 1];
            }
            s->adwCaptureId[kCaptMax - 1] = 0;
            s->aucCaptureKind[kCaptMax - 1] = 0;
        }
        const int id = static_cast<int>(c.dwCaptureId);
        // The entry may be cleared below; keep its name for the log.
        char name[64];
        std::snprintf(name, sizeof(name), "%s", c.acName);
        int r = 0;
        if (!IsFilePlayerId(c.dwCaptureId)) {
            if (relSending(s))
                r = m_vie->DisconnectCaptureDevice(s->iChnId, id);
            CaptureRelease(&c);
            if (c.dwCaptureId != 0 && c.iRefCnt > 0 && s->dwRicEnable == 1 && s->ucRicExtId) {
                float x = 0.0f, y = 0.0f, scale = 1.0f;
                m_vie->SetClipping(id, x, y, scale, false);
            }
        } else if (relSending(s)) {
            r = m_vie->StopSendFileOnChannel(s->iChnId, id);
        }
        if (relSending(s))
            MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "disconnect capture:%s, ret = %d", name, r);
        else
            MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "detach capture:%s", name);
    }
    if (s->adwCaptureId[0] == 0)
        relStatSource(s, "N/A");
    return 0;
}

int MvdwVideoEngine::RelayAttach(uint32_t iStrmId, uint32_t iSrcStrmId, uint8_t ucType)
{
    static const char *const f = "RelayAttach";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid tostream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (iSrcStrmId == 0) { // 0 marks a free entry
        relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "invalid fromstream id");
        return MVD_ERR_STRM_ID;
    }
    int idx = -1;
    for (int k = 0; k < kRelayMax && idx < 0; k++)
        if (s->adwRelaySrc[k] == iSrcStrmId)
            idx = k;
    for (int k = 0; k < kRelayMax && idx < 0; k++)
        if (s->adwRelaySrc[k] == 0)
            idx = k;
    if (idx < 0) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "stream already has the attached the max streams");
        return kErrFull;
    }
    s->adwRelaySrc[idx] = iSrcStrmId;
    s->aucRelayType[idx] = ucType;
    s->bRelay = 1;
    if (!relSending(s))
        return 0;
    ST_MVDW_STRM *src = strm(iSrcStrmId, f, "invalid fromstream id");
    if (!src)
        return MVD_ERR_STRM_ID;
    if (int r = m_vie->ConnectOtherChannel(src->iChnId, s->iChnId, ucType))
        return engineFail(iStrmId, f, "relay ConnectOtherChannel", r);
    return 0;
}

int MvdwVideoEngine::RelayDetach(uint32_t iStrmId, uint32_t iSrcStrmId)
{
    static const char *const f = "RelayDetach";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid tostream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!s->bRelay)
        return 0;
    bool left = false;
    for (int k = 0; k < kRelayMax; k++) {
        if (s->adwRelaySrc[k] == iSrcStrmId) {
            s->adwRelaySrc[k] = 0;
            s->aucRelayType[k] = 0;
        }
        left = left || s->adwRelaySrc[k] != 0;
    }
    if (!left)
        s->bRelay = 0;
    if (!relSending(s))
        return 0;
    ST_MVDW_STRM *src = strm(iSrcStrmId, f, "invalid fromstream id");
    if (!src)
        return MVD_ERR_STRM_ID;
    if (int r = m_vie->DisconnectOtherChannel(src->iChnId, s->iChnId))
        return engineFail(iStrmId, f, "relay DisconnectOtherChannel", r);
    return 0;
}

int MvdwVideoEngine::setFilter(uint32_t iStrmId, bool bSend, PFN_MVDFILTER pfnCb, unsigned long ulCookie)
{
    const char *const f = bSend ? "TptSetSendFilter" : "TptSetRecvFilter";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    MvdwEffectFilter *&flt = bSend ? s->pstSendFilter : s->pstRenderFilter;
    if (pfnCb && flt) {
        flt->Set(pfnCb, ulCookie);
        return 0;
    }
    if (pfnCb) {
        auto *n = new MvdwEffectFilter(pfnCb, ulCookie);
        if (s->iChnId >= 0) {
            int r = bSend ? m_vie->RegisterSendEffectFilter(s->iChnId, *n)
                          : m_vie->RegisterRenderEffectFilter(s->iChnId, *n);
            if (r != 0) {
                relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f,
                       bSend ? "RegisterSendEffectFilter" : "RegisterRenderEffectFilter");
                delete n;
                return r;
            }
        }
        flt = n;
        return 0;
    }
    if (!flt)
        return 0;
    int r = 0;
    if (s->iChnId >= 0) {
        r = bSend ? m_vie->DeregisterSendEffectFilter(s->iChnId) : m_vie->DeregisterRenderEffectFilter(s->iChnId);
        if (r != 0)
            relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f,
                   bSend ? "DeregisterSendEffectFilter" : "DeregisterRenderEffectFilter");
    }
    delete flt;
    flt = nullptr;
    return r;
}

int MvdwVideoEngine::TptSetSendFilter(uint32_t iStrmId, PFN_MVDFILTER pfnCb, unsigned long ulCookie)
{
    return setFilter(iStrmId, true, pfnCb, ulCookie);
}

int MvdwVideoEngine::TptSetRecvFilter(uint32_t iStrmId, PFN_MVDFILTER pfnCb, unsigned long ulCookie)
{
    return setFilter(iStrmId, false, pfnCb, ulCookie);
}

int MvdwVideoEngine::PublishEncoding(uint32_t iStrmId, const char *pcName)
{
    static const char *const f = "PublishEncoding";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->dwSendStrmId != 0)
        return 0;
    if (s->iChnId < 0)
        return kErrSuspended;
    if (int r = m_vie->PublishEncodingFrame(s->iChnId, pcName))
        return engineFail(iStrmId, f, "PublishEncodingFrame", r);
    return 0;
}

int MvdwVideoEngine::SetSendMode(uint32_t iStrmId, uint8_t ucMode)
{
    static const char *const f = "SetSendMode";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->dwSendStrmId != 0 || s->ucSendMode == ucMode)
        return 0;
    if (ucMode == 5) {
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m || !m->pfnLayout) {
            relLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "locate pfnLayout.");
            return kErrNoLayout;
        }
    }
    s->ucSendMode = ucMode;
    if (s->pKelvra)
        s->pKelvra->SetScreen(ucMode == 1); // mode 1 shares a screen: the recorder names its figures so
    if (s->ucSendPayload == 0)
        return 0;
    if (s->iChnId < 0) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.", f);
        return 0;
    }
    ruvedor::VideoCodec r{};
    if (int x = m_vie->GetSendCodec(s->iChnId, r))
        return engineFail(iStrmId, f, "get send codec.", x);
    r.mode = ucMode >= 1 && ucMode <= 7 ? ucMode : 0;
    if (strncmp(r.payloadName, "H264-SVC", sizeof(r.payloadName)) == 0)
        r.codecSpecific.H264.svcEnabled = ucMode > 1;
    if (int x = m_vie->SetSendCodec(s->iChnId, r, false))
        return engineFail(iStrmId, f, "set senc codec.", x);
    return 0;
}

int MvdwVideoEngine::SetSendLayout(PFN_MVDLAYOUT pfnLayout)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        relLog(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "SetSendLayout", "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    m->pfnLayout = pfnLayout;
    return 0;
}

int MvdwVideoEngine::SetRequestLvl(uint32_t iStrmId, void *pCookie, PFN_MVDREQLVL pfnLevel)
{
    ST_MVDW_STRM *s = strm(iStrmId, "SetRequestLvl", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    std::unique_lock<std::shared_mutex> g(Mvdw_RegistryLock());
    s->pRequestLvlCookie = pCookie;
    s->pfnRequestLvl = pfnLevel;
    return 0;
}

int MvdwVideoEngine::SetSendMode_i(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName,
                                   int bOnePicPerRow, uint8_t ucPlatformHeight)
{
    static const char *const f = "SetSendMode_i";
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        return MVD_ERR_STRM_ID;
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    int32_t src = -1;
    if (m && pcUserName && *pcUserName) {
        for (int i = 0; i < MVDW_CAPTURER_MAX && src < 0; i++) {
            const ST_MVDW_CAPTURER &c = m->astCapturer[i];
            if (c.dwCaptureId != 0 && std::strcmp(c.acName, pcUserName) == 0 && relCaptIndex(s, c.dwCaptureId) >= 0)
                src = static_cast<int32_t>(c.dwCaptureId);
        }
        for (int k = 0; src < 0 && s->bRelay && k < kRelayMax; k++) {
            if (s->adwRelaySrc[k] == 0)
                continue;
            const ST_MVDW_STRM *r = Mvdw_StrmFromId(s->adwRelaySrc[k]);
            if (!r) {
                MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s get stream failed for RelayStrmId: %d.",
                                 f, static_cast<int>(s->adwRelaySrc[k]));
                continue;
            }
            if (std::strcmp(r->acUniqueName, pcUserName) == 0) {
                src = r->iChnId;
                break;
            }
        }
    }
    s->ucSendMode = ucMode;
    s->ucScsMode = ucScsMode;
    s->iMergeSrc = src;
    m_vie->SetEncoderMergeType_i(s->iChnId, ucMode, ucScsMode, src, bOnePicPerRow != 0, ucPlatformHeight);
    return 0;
}

void Mvdw_StrmClr(ST_MVDW_STRM *pstStrm)
{
    delete pstStrm->pstSendFilter;
    delete pstStrm->pstRenderFilter;
    pstStrm->pstSendFilter = nullptr;
    pstStrm->pstRenderFilter = nullptr;
}

namespace {

// The table's short forms: the options they leave out take these values.
int relSendModeI(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName)
{
    return Mvdw_Forward<&MvdwVideoEngine::SetSendMode_i>(iStrmId, ucMode, ucScsMode, pcUserName, 1,
                                                          static_cast<uint8_t>(17));
}

int relSendModeI2(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName, int bOnePicPerRow)
{
    return Mvdw_Forward<&MvdwVideoEngine::SetSendMode_i>(iStrmId, ucMode, ucScsMode, pcUserName, bOnePicPerRow,
                                                          static_cast<uint8_t>(17));
}

} // namespace

void Mvdw_FillRelaySlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnSetSendMode_i = relSendModeI;
    pstTbl->pfnSetSendMode_i2 = relSendModeI2;
    pstTbl->pfnSetSendMode_i3 = Mvdw_Forward<&MvdwVideoEngine::SetSendMode_i>;
    pstTbl->pfnCaptureAttach = Mvdw_Forward<&MvdwVideoEngine::CaptureAttach>;
    pstTbl->pfnCaptureDetach = Mvdw_Forward<&MvdwVideoEngine::CaptureDetach>;
    pstTbl->pfnRelayAttach = Mvdw_Forward<&MvdwVideoEngine::RelayAttach>;
    pstTbl->pfnRelayDetach = Mvdw_Forward<&MvdwVideoEngine::RelayDetach>;
    pstTbl->pfnTptSetSendFilter = Mvdw_Forward<&MvdwVideoEngine::TptSetSendFilter>;
    pstTbl->pfnTptSetRecvFilter = Mvdw_Forward<&MvdwVideoEngine::TptSetRecvFilter>;
    pstTbl->pfnPublishEncoding = Mvdw_Forward<&MvdwVideoEngine::PublishEncoding>;
    pstTbl->pfnSetSendMode = Mvdw_Forward<&MvdwVideoEngine::SetSendMode>;
    pstTbl->pfnSetSendLayout = Mvdw_Forward<&MvdwVideoEngine::SetSendLayout>;
    pstTbl->pfnSetRequestLvl = Mvdw_Forward<&MvdwVideoEngine::SetRequestLvl>;
    pstTbl->pfnSetAudioSync = Mvdw_Forward<&MvdwVideoEngine::SetAudioSync>;
}
