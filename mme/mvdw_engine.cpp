// The video adapter over the video engine: the object, its engine road and
// the registry lock its engine-thread handlers hold.
#include "mme/mvdw_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "mme/mme_frame.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "zos/zos_log.h"

// Brings the video adapter up and down and sets its trace, codec list and lip-sync link. mvdwInit
// takes the manager's engine object, or makes one, runs Init and InitCodec on it and publishes it
// in g_mvdwPub last. mvdwDestroy goes the other way: it withdraws the pointer, closes the open
// streams, releases the engine and deletes the object. Table slots and the two extern "C" settings
// reach the adapter through that pointer, and the adapter reaches the engine through m_vie.
std::atomic<MvdwVideoEngine *> g_mvdwPub{nullptr};

namespace {

PFN_MVDWENGINEMAKER g_mvdwMaker = nullptr;

// The core layer's trace and library settings come without the layer's
// lock: this lock keeps the published adapter alive while one of them uses it.
std::mutex g_mvdwPubMu;

// Storing null here waits for a running Mvdw_SetLogLevel or Mvdw_SetLibDir to leave the adapter,
// and later ones find none. Table slots load the pointer without this lock; the release store
// pairs with their acquire load, so they see a fully set-up adapter.
void mvdwPublish(MvdwVideoEngine *pAdapter)
{
    std::lock_guard<std::mutex> l(g_mvdwPubMu);
    g_mvdwPub.store(pAdapter, std::memory_order_release);
}

// Engine trace filter by level 1 to 11; 0 clears it, above 11 the top mask.
unsigned mvdwTraceMask(unsigned iLevel)
{
    static const unsigned kMasks[] = {0,      0x0004, 0x0006, 0x000e, 0x000f, 0x001f,
                                      0x003f, 0x013f, 0x113f, 0x193f, 0x1b3f, 0x1f3f};
    return iLevel < std::size(kMasks) ? kMasks[iLevel] : 0x2000;
}

} // namespace

// The adapter owns the road it is given: m_vie is a unique_ptr and deletes it with the adapter.
MvdwVideoEngine::MvdwVideoEngine(MvdwVie *pVie) : m_vie(pVie ? pVie : new MvdwVie) {}

MvdwVideoEngine::~MvdwVideoEngine() = default;

int MvdwVideoEngine::engineFail(uint32_t iId, const char *pcFunc, const char *pcStep, int iResult)
{
    int code = m_vie->LastError();
    if (code == 0)
        code = iResult;
    // The stored error is unsigned, so a negative code loses its sign: with LastError() 0 and a
    // result of -1, 1 is stored while the log shows -1.
    MvdSetLastError(static_cast<uint32_t>(code < 0 ? -code : code), "%s", pcStep);
    MvdLogCollection(MVD_LOG_NAME, iId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", pcFunc, pcStep, code);
    return MVD_ERR_ENGINE;
}

ST_MVDW_STRM *MvdwVideoEngine::strm(uint32_t iStrmId, const char *pcFunc, const char *pcWhat)
{
    ST_MVDW_STRM *s = Mvdw_StrmFromId(iStrmId);
    if (!s)
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcWhat);
    return s;
}

std::shared_mutex &Mvdw_RegistryLock()
{
    static std::shared_mutex mu;
    return mu;
}

// *piErr is written only when null is returned, so a caller sets it beforehand if it reads it
// after success.
MvdwVideoEngine *Mvdw_VideoAdapter(int *piErr)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        *piErr = MVD_ERR_NO_ENV;
        return nullptr;
    }
    MvdwVideoEngine *a = m->pEngine ? m->pEngine->VideoAdapter() : nullptr;
    if (!a)
        *piErr = MVD_ERR_NO_ENGINE;
    return a;
}

void Mvdw_FillAdapterSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    Mvdw_FillSetupSlots(pstTbl);
    Mvdw_FillStrmSlots(pstTbl);
    Mvdw_FillTptSlots(pstTbl);
    Mvdw_FillCapSlots(pstTbl);
    Mvdw_FillHookSlots(pstTbl);
    Mvdw_FillMarkSlots(pstTbl);
    Mvdw_FillRecSlots(pstTbl);
}

/* ---- Engine set-up ---- */

int MvdwVideoEngine::Init()
{
    if (!m_vie->Create(Mvcw_GetVer()))
        return MVD_ERR_ENGINE_CREATE;
    // A missing sub-interface would be dereferenced by later calls.
    if (!m_vie->Complete()) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Init", "get sub-interface.");
        m_vie->Destroy(false);
        return MVD_ERR_ENGINE_CREATE;
    }
    m_vie->Init();
    m_vie->SetRecordObserver(static_cast<ruvedor::ViEFileObserver *>(this));
    // The result is not checked, so Init also succeeds without a voice engine. bVoeLinked is set
    // only after a successful link, so a later AudioSyncEnable(1) tries again.
    AudioSyncEnable(1);
    return 0;
}

// Entry j of pastCdc and entry j of m_astEngCdc describe the same codec; both are written in one
// step to keep the indexes equal. One engine codec can fill several entries when several table
// rows carry its engine name.
int MvdwVideoEngine::InitCodec(ST_MVDW_CODEC *pastCdc, uint32_t *pdwNum)
{
    *pdwNum = 0;
    uint32_t j = 0;
    for (int i = 0; i < m_vie->NumberOfCodecs(); i++) {
        ruvedor::VideoCodec ec{};
        if (m_vie->GetCodec(static_cast<unsigned char>(i), ec) != 0)
            continue;
        for (const ST_MVDW_CODEC &row : g_astMvdwCodecTbl) {
            if (std::strcmp(row.pcEngineName, ec.payloadName) != 0)
                continue;
            // The first engine codec that carries a C API name keeps it.
            bool taken = false;
            for (uint32_t k = 0; k < j && !taken; k++)
                taken = std::strcmp(pastCdc[k].stCdc.pcName, row.stCdc.pcName) == 0;
            if (taken)
                break;
            if (j == MVDW_CODEC_CNT) {
                MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s MVDW_CODEC_CNT is too small.",
                                 "InitCodec");
                *pdwNum = 0;
                return -1;
            }
            pastCdc[j] = row;
            // A copy, because ec must stay as the engine gave it for further matching rows; fields
            // not overwritten below keep the engine's values.
            ruvedor::VideoCodec c = ec;
            c.payloadType = static_cast<uint8_t>(row.stCdc.dwPayload);
            c.width = static_cast<uint16_t>(row.stCdc.dwWidth);
            c.height = static_cast<uint16_t>(row.stCdc.dwHeight);
            // Start, maximum and minimum are all the table's rate, divided down by whole
            // thousands: 512000 becomes 512.
            c.startBitrateKbps = c.maxBitrateKbps = c.minBitrateKbps = row.stCdc.dwBitrate / 1000;
            c.maxFramerate = static_cast<uint8_t>(row.stCdc.dwFrameRate);
            m_astEngCdc[j++] = c;
        }
    }
    *pdwNum = j;
    return 0;
}

int MvdwVideoEngine::AudioSyncEnable(int bOn)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s %s", "AudioSyncEnable", "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    // The engine is called only when the state changes, so repeating the same request does nothing
    // and returns 0.
    if (bOn && !m->bVoeLinked) {
        ruvedor::VoiceEngine *voe = nullptr;
        int32_t chn = -1;
        if (voiceEngineChannel(0, &voe, &chn) != 0 || !voe) {
            MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s get voe engine. %p.", "AudioSyncEnable",
                             static_cast<void *>(voe));
            return MVD_ERR_NO_VOE;
        }
        int r = m_vie->SetVoiceEngine(voe);
        if (r != 0)
            return engineFail(0, "AudioSyncEnable", "SetVoiceEngine", r);
        m->bVoeLinked = 1;
    } else if (!bOn && m->bVoeLinked) {
        m_vie->SetVoiceEngine(nullptr);
        m->bVoeLinked = 0;
    }
    return 0;
}

int MvdwVideoEngine::Destory()
{
    m_vie->Destroy(Mme_CfgGetLogPrint() != 0);
    return 0;
}

int MvdwVideoEngine::SetLogLevel(const char *pcName, unsigned iLevel)
{
    if (!m_vie->HasEngine())
        return MVD_ERR_NO_VIE;
    // Level 0 without a name resets both trace file and filter. Level 0 with a name leaves the
    // filter alone and sets only the file; a level without a name changes only the filter.
    if (iLevel == 0 && !pcName) {
        m_vie->SetTraceFile(nullptr, -1, 5, 4000);
        m_vie->SetTraceFilter(0);
        return 0;
    }
    if (iLevel != 0)
        m_vie->SetTraceFilter(mvdwTraceMask(iLevel));
    if (!pcName || !*pcName)
        return 0;
    const ST_MME_CFG *cfg = Mme_CfgLocate();
    int count = cfg ? cfg->iTraceFileCount : 5;
    std::string path = std::string(Mme_CfgGetLogDir()) + "/" + pcName;
    path.resize(std::min<size_t>(path.size(), 1023));
    m_vie->SetTraceFile(path.c_str(), Mme_FindLogFileCount(pcName, count), count, cfg ? cfg->iTraceFileSize : 4000);
    return 0;
}

int MvdwVideoEngine::SetLibDir(const char *pcDir)
{
    if (!m_vie->HasEngine())
        return MVD_ERR_NO_VIE;
    return m_vie->SetLibDir(pcDir);
}

void Mvdw_SetEngineMaker(PFN_MVDWENGINEMAKER pfnMaker)
{
    g_mvdwMaker = pfnMaker;
}

MvdwEngine *Mvdw_MakeVideoEngine(MvdwVie *pVie)
{
    return new MvdwVideoEngine(pVie);
}

namespace {

int mvdwInit(void)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m)
        return MVD_ERR_NO_ENV;
    if (m->bInited)
        return 0;
    // An object already in the manager is used as it is, including one left by an Init that
    // failed, so the maker runs only when there is none.
    if (!m->pEngine)
        m->pEngine = g_mvdwMaker ? g_mvdwMaker() : Mvdw_MakeVideoEngine(nullptr);
    // The maker may return another kind of MvdwEngine; without this adapter type the set-up stops
    // here.
    auto *a = dynamic_cast<MvdwVideoEngine *>(m->pEngine);
    if (!a)
        return MVD_ERR_ENGINE_CREATE;
    if (int r = a->Init())
        return r;
    m->dwNextSlot = static_cast<uint32_t>(std::rand() % MVDW_STRM_MAX);
    a->InitCodec(m->astCdc, &m->dwCdcNum);
    m->bInited = 1;
    mvdwPublish(a);
    return 0;
}

int mvdwDestroy(void)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m || !m->bInited)
        return 0;
    // Withdrawn first, so that no new caller picks up the adapter while its streams and engine are
    // being released.
    mvdwPublish(nullptr);
    if (auto *a = dynamic_cast<MvdwVideoEngine *>(m->pEngine)) {
        // Streams still open give their channels back before the engine goes.
        for (ST_MVDW_STRM &s : m->astStrm)
            if (s.bInUse)
                a->Close(s.dwId);
        a->Destory();
    }
    m->bInited = 0;
    delete m->pEngine;
    m->pEngine = nullptr;
    return 0;
}

} // namespace

void Mvdw_FillSetupSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnInit = mvdwInit;
    pstTbl->pfnDestroy = mvdwDestroy;
    pstTbl->pfnAudioSyncEnable = Mvdw_Forward<&MvdwVideoEngine::AudioSyncEnable>;
}

extern "C" {

int Mvdw_SetLogLevel(const char *pcName, unsigned iLevel)
{
    std::lock_guard<std::mutex> l(g_mvdwPubMu);
    MvdwVideoEngine *a = g_mvdwPub.load();
    if (!a)
        return MVD_ERR_NO_ENGINE;
    a->SetLogLevel(pcName, iLevel);
    return 0;
}

// Passes on the adapter's result, so MVD_ERR_NO_ENGINE means no adapter is published and
// MVD_ERR_NO_VIE means the adapter has no engine.
int Mvdw_SetLibDir(const char *pcDir)
{
    std::lock_guard<std::mutex> l(g_mvdwPubMu);
    MvdwVideoEngine *a = g_mvdwPub.load();
    return a ? a->SetLibDir(pcDir) : MVD_ERR_NO_ENGINE;
}

} // extern "C"
