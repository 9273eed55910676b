// Voice adapter side: function table, adapter environment, stream registry,
// statistics-line writer, IP text check, and the adapter's task side
// (timer expiries, engine notices, event callback registry).
#include "mme/mvcw.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "mme/mme_strm.h"
#include "mme/mme_util.h"
#include "mme/mvcw_engine.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_timer.h"

namespace {

// Factory for the adapter object, read by Mvcw_Init only while the environment has no adapter.
// While it is null, Mvcw_Init falls back to Mvcw_MakeVoiceEngine(nullptr). Setting it later has no
// effect on a running adapter: the new maker counts only after Mvcw_Destroy has cleared pEngine
// and Mvcw_Init runs again.
PFN_MVCWENGINEMAKER g_pfnMaker = nullptr;

// Shared entry check of the forwarders: both the environment and its adapter must exist. On
// success *piErr is left untouched, so callers start it at 0 and read it only when null comes
// back.
ST_MVCW_ENV *envAndEngine(int *piErr)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env) {
        *piErr = MVC_ERR_NO_ENV;
        return nullptr;
    }
    if (!env->pEngine) {
        *piErr = MVC_ERR_NO_ENGINE;
        return nullptr;
    }
    return env;
}

// Gives a stream its own writable copy of a shared template, terminator included, since values are
// later written into the text in place. Returns null when memory runs out, so users of the copy
// have to test it.
char *dupText(const char *s)
{
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

// The forwarders of this share of the table.
#define MVCW_FWD(name, params, args)                                                                          \
    int Mvcw_##name params                                                                                    \
    {                                                                                                         \
        int err = 0;                                                                                          \
        ST_MVCW_ENV *env = envAndEngine(&err);                                                                \
        return env ? env->pEngine->name args : err;                                                           \
    }

extern "C" {
// Each line expands to a function that returns envAndEngine's error code, or else whatever the
// adapter's method of the same name returns.
MVCW_FWD(EvntSetCallback, (PFN_MVCEVNTCB pfnCb, unsigned long ulCookie), (pfnCb, ulCookie))
MVCW_FWD(EvntAddCallback, (unsigned long ulCookie, PFN_MVCEVNTCB pfnCb, uint32_t dwMask), (ulCookie, pfnCb, dwMask))
MVCW_FWD(EvntRemoveCallback, (unsigned long ulCookie), (ulCookie))
MVCW_FWD(EvntGetCallback, (PFN_MVCEVNTCB * ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask),
         (ppfnCb, pulCookie, pdwMask))
MVCW_FWD(EvntRegister, (uint32_t dwMask, int bEnable), (dwMask, bEnable))
MVCW_FWD(NotifyVideoStatus, (uint32_t iStrmId, int32_t iStatus), (iStrmId, iStatus))

int Mvcw_RecSetCodec(const ST_MVC_CODEC *pstCdc)
{
    // Needs the environment only, not an adapter, so the codec can be set before Mvcw_Init. A null
    // pointer is accepted and leaves the earlier codec in place.
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env)
        return MVC_ERR_NO_ENV;
    if (pstCdc)
        env->stRecCodec = *pstCdc;
    return 0;
}

// SRTP forwarders: the stream's own SRTP manager.
ST_MVCW_STRM *srtpStrm(uint32_t iStrmId, const char *pcInvalid, int *piErr)
{
    // The adapter is checked before the stream, so a call without one reports MVC_ERR_NO_ENGINE
    // even when the id is wrong too.
    if (!envAndEngine(piErr))
        return nullptr;
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s) {
        MvcLogCollection(MVC_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s", pcInvalid);
        *piErr = MVC_ERR_STRM_ID;
    }
    return s;
}

int Mvcw_SrtpSetSend(uint32_t iStrmId, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen, int iTagLen,
                     const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc)
{
    int err = 0;
    // The adapter object has to exist but is not called: the parameters go to the SRTP manager
    // embedded in the stream record, which Mvcw_StrmGet set up with Mvcw_EncrypInit and
    // Mvcw_EncryptEnable as its hooks.
    ST_MVCW_STRM *s = srtpStrm(iStrmId, "Mvcw_SrtpSetSend invalid.", &err);
    return s ? Mme_SrtpSetSendParm(&s->stSrtp, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, pucKey, ucRtpSvc,
                                   ucRtcpSvc)
             : err;
}

int Mvcw_SrtpSetRecv(uint32_t iStrmId, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen, int iTagLen,
                     const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc)
{
    int err = 0;
    ST_MVCW_STRM *s = srtpStrm(iStrmId, "Mvcw_SrtpSetRecv invalid.", &err);
    return s ? Mme_SrtpSetRecvParm(&s->stSrtp, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, pucKey, ucRtpSvc,
                                   ucRtcpSvc)
             : err;
}

int Mvcw_SrtpEnableSend(uint32_t iStrmId, int bOn)
{
    int err = 0;
    ST_MVCW_STRM *s = srtpStrm(iStrmId, "Mvcw_SrtpEnableSend invalid", &err);
    return s ? Mme_SrtpEnableSend(&s->stSrtp, bOn) : err;
}

int Mvcw_SrtpEnableRecv(uint32_t iStrmId, int bOn)
{
    int err = 0;
    ST_MVCW_STRM *s = srtpStrm(iStrmId, "Mvcw_SrtpEnableRecv invalid.", &err);
    return s ? Mme_SrtpEnableRecv(&s->stSrtp, bOn) : err;
}

// Encryption layers of a stream: the SRTP manager installs itself here.
// The layers live in the adapter over the voice engine; another adapter
// object only keeps them in the record.
MvcwVoiceEngine *voiceAdapter()
{
    // The error code is dropped on purpose of the return type: a null result just tells the caller
    // to use the stream record instead.
    int err = 0;
    return Mvcw_VoiceAdapter(&err);
}

int Mvcw_EncrypInit(uint32_t iStrmId, int iSlot, ST_MME_SRTP_MGR *pstMgr, PFN_MMESRTPPROTECT pfnRtpProtect,
                    PFN_MMESRTPUNPROTECT pfnRtpUnprotect, PFN_MMESRTPPROTECT pfnRtcpProtect,
                    PFN_MMESRTPUNPROTECT pfnRtcpUnprotect)
{
    // Stream id and slot range are checked by Mvcw_StoreEncLayer, which writes the record
    // whichever adapter is in use.
    if (!Mvcw_LocateMgr())
        return MVC_ERR_NO_ENV;
    return Mvcw_StoreEncLayer(iStrmId, iSlot, pstMgr, pfnRtpProtect, pfnRtpUnprotect, pfnRtcpProtect,
                              pfnRtcpUnprotect);
}

int Mvcw_EncryptEnable(uint32_t iStrmId, int iSlot, int bOn)
{
    if (!Mvcw_LocateMgr())
        return MVC_ERR_NO_ENV;
    // An adapter over the voice engine handles the switch and the checks itself; the id and slot
    // checks below belong to the fallback path.
    if (MvcwVoiceEngine *a = voiceAdapter())
        return a->EncryptEnable(iStrmId, iSlot, bOn);
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        return MVC_ERR_STRM_ID;
    if (iSlot < 0 || iSlot >= MVCW_ENC_LAYERS)
        return MVC_ERR_PARM;
    s->astEncLayer[iSlot].bEnable = bOn ? 1 : 0;
    return 0;
}
} // extern "C"

} // namespace

int Mvcw_StoreEncLayer(uint32_t iStrmId, int iLayer, void *pCookie, PFN_MMESRTPPROTECT pfnEncrypt,
                       PFN_MMESRTPUNPROTECT pfnDecrypt, PFN_MMESRTPPROTECT pfnEncryptRtcp,
                       PFN_MMESRTPUNPROTECT pfnDecryptRtcp)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        return MVC_ERR_STRM_ID;
    if (iLayer < 0 || iLayer >= MVCW_ENC_LAYERS)
        return MVC_ERR_PARM;
    // The five fields are replaced under the exclusive lock, so a reader holding the shared side
    // cannot pair the new cookie with the old functions.
    std::unique_lock<std::shared_mutex> l(Mvcw_RegistryLock());
    ST_MVCW_ENC_LAYER &e = s->astEncLayer[iLayer];
    e.pCookie = pCookie;
    e.pfnEncrypt = pfnEncrypt;
    e.pfnDecrypt = pfnDecrypt;
    e.pfnEncryptRtcp = pfnEncryptRtcp;
    e.pfnDecryptRtcp = pfnDecryptRtcp;
    return 0;
}

// Guards the stream records against use while they are set up, wiped or given new encryption
// layers. The mutex is not recursive, and Mvcw_StoreEncLayer and Mvcw_StrmPut take it themselves,
// so their caller must not already hold it.
std::shared_mutex &Mvcw_RegistryLock()
{
    // A local static is built on the first call, under the language's own guard, so use from
    // another file's static initialisation is fine too.
    static std::shared_mutex mu;
    return mu;
}

void Mvcw_SetEngineMaker(PFN_MVCWENGINEMAKER pfnMaker)
{
    g_pfnMaker = pfnMaker;
}

extern "C" {

void Mvcw_InitFuncTbl(ST_MVC_FUNC_TBL *t)
{
    *t = ST_MVC_FUNC_TBL{};
    // The table was cleared just above, so a slot that is not assigned stays null and can be
    // recognised as missing (MVC_ERR_NO_IMPL).
    t->pfnEnvBorn = Mvcw_EnvBorn;
    t->pfnInit = Mvcw_Init;
    t->pfnDestroy = Mvcw_Destroy;
    t->pfnEntry = Mvcw_Entry;
    t->pfnSuspendAllStrm = Mvcw_SuspendAllStrm;
    t->pfnResumeAllStrm = Mvcw_ResumeAllStrm;
    t->pfnEvntSetCallback = Mvcw_EvntSetCallback;
    t->pfnEvntAddCallback = Mvcw_EvntAddCallback;
    t->pfnEvntRemoveCallback = Mvcw_EvntRemoveCallback;
    t->pfnEvntGetCallback = Mvcw_EvntGetCallback;
    t->pfnEvntRegister = Mvcw_EvntRegister;
    t->pfnNotifyVideoStatus = Mvcw_NotifyVideoStatus;
    t->pfnSrtpSetSend = Mvcw_SrtpSetSend;
    t->pfnSrtpEnableSend = Mvcw_SrtpEnableSend;
    t->pfnSrtpSetRecv = Mvcw_SrtpSetRecv;
    t->pfnSrtpEnableRecv = Mvcw_SrtpEnableRecv;
    t->pfnEncrypInit = Mvcw_EncrypInit;
    t->pfnEncryptEnable = Mvcw_EncryptEnable;
    t->pfnRecSetCodec = Mvcw_RecSetCodec;
    t->pfnKelvraRegister = Mvcw_KelvraRegister;
    t->pfnKelvraDeregister = Mvcw_KelvraDeregister;
    t->pfnGetKelvraData = Mvcw_GetKelvraData;
    t->pfnKelvraSetCallback = Mvcw_KelvraSetCallback;
    t->pfnKelvraSubscribeEvent = Mvcw_KelvraSubscribeEvent;
    t->pfnKelvraUnsubscribeEvent = Mvcw_KelvraUnsubscribeEvent;
    // Fills the slots served by the voice engine part. It has to come after the clearing at the
    // top, which would wipe its entries.
    Mvcw_InitEngineSlots(t);
}

// The environment starts as zero bytes and no constructor runs, so its members must be valid when
// zeroed. Zero in bInited and pEngine is what makes the first Mvcw_Init do its work.
int Mvcw_EnvBorn(ST_MVCW_ENV **ppstEnv)
{
    *ppstEnv = static_cast<ST_MVCW_ENV *>(std::calloc(1, sizeof(ST_MVCW_ENV)));
    return *ppstEnv ? 0 : MVC_ERR_NO_ENV;
}

ST_MVCW_ENV *Mvcw_LocateMgr(void)
{
    return Mvc_EnvLocateAdpEnv();
}

int Mvcw_Init(void)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env)
        return MVC_ERR_NO_ENV;
    // A repeated call succeeds without touching settings changed since the first one; Mvcw_Destroy
    // clears the flag so that the layer can start again.
    if (env->bInited)
        return 0;
    if (!env->pEngine)
        env->pEngine = g_pfnMaker ? g_pfnMaker() : Mvcw_MakeVoiceEngine(nullptr);
    env->bMicMute = 0;
    // The search for a free slot starts at a random place from 0 to 31, so the first stream id
    // differs between starts: a start value of 5 gives id 6 to the first stream.
    env->ucNextSlot = static_cast<uint8_t>(std::rand() % MVC_STRM_MAX);
    env->ucMaxStrm = MVC_STRM_MAX;
    // Zero is a usable channel number, so "none" must be written as -1 here; the zeroed memory
    // would otherwise look like a sound playing on channel 0. The timer ids use -1 in the same
    // way.
    env->iSndPlayChn = -1;
    env->dwToneTmrId = static_cast<uint32_t>(-1);
    env->bAecEnable = 1;
    env->ucAecMode = 0;
    env->ucAscMode = 1;
    env->ucStsMode = 1;
    env->ucNlpLevel = 0;
    env->bAnrEnable = 1;
    env->ucAnrMode = 0;
    env->bAgcEnable = 1;
    env->ucAgcMode = 0;
    for (ST_MVCW_TYPED_SND &t : env->astTypedSnd) {
        t.dwTmrId = static_cast<uint32_t>(-1);
        t.iChnId = -1;
    }
    // Fills the default codec table that Mvcw_StrmGet copies into each new stream, so it must run
    // before the first stream is opened.
    env->pEngine->InitCodec(env->astCdc, &env->ucCdcNum);
    env->pEngine->InitDev();
    env->bInited = 1;
    return 0;
}

int Mvcw_Destroy(void)
{
    // Does nothing without an environment or before Mvcw_Init, so it may be called twice.
    ST_MVCW_ENV *env = Mvc_CfgLocate()->pstAdpEnv;
    if (!env || !env->bInited)
        return 0;
    // These timers carry a pointer to their sound slot as parameter. They are stopped and deleted
    // first, while slots and adapter still exist.
    for (ST_MVCW_TYPED_SND &t : env->astTypedSnd) {
        if (t.dwTmrId != static_cast<uint32_t>(-1)) {
            if (Zos_TimerIsRun(t.dwTmrId))
                Zos_TimerStop(t.dwTmrId);
            Zos_TimerDelete(t.dwTmrId);
            t.dwTmrId = static_cast<uint32_t>(-1);
        }
    }
    // Streams still open at the stop give back what they hold.
    for (ST_MVCW_STRM &s : env->astStrm)
        if (s.bInUse)
            Mvcw_StrmPut(&s);
    // The environment memory itself stays allocated. With the flag and the adapter pointer
    // cleared, a later Mvcw_Init builds a new adapter in the same record.
    env->bInited = 0;
    delete env->pEngine;
    env->pEngine = nullptr;
    return 0;
}

int Mvcw_Entry(ST_ZOS_MSG *pstMsg)
{
    int err = 0;
    ST_MVCW_ENV *env = envAndEngine(&err);
    return env ? env->pEngine->Entry(pstMsg) : err;
}

const char *Mvcw_GetVer(void)
{
    // The version comes from a static method, so this works with no environment and no adapter.
    return MvcwEngine::GetVersion();
}

int Mvcw_GetChannelId(uint32_t iStrmId, ruvedor::VoiceEngine **ppEngine, int32_t *piChnId)
{
    int err = 0;
    ST_MVCW_ENV *env = envAndEngine(&err);
    if (!env)
        return err;
    if (!ppEngine || !piChnId)
        return MVC_ERR_PARM;
    return env->pEngine->GetChannelId(iStrmId, ppEngine, piChnId);
}

int Mvcw_RecGetCodec(uint8_t ucFileType, ruvedor::CodecInst *pstCodec, int bContainer)
{
    int err = 0;
    ST_MVCW_ENV *env = envAndEngine(&err);
    if (!env)
        return err;
    if (!pstCodec)
        return MVC_ERR_PARM;
    return env->pEngine->RecGetCodec(ucFileType, pstCodec, bContainer);
}

int Mvcw_SuspendAllStrm(void)
{
    int err = 0;
    ST_MVCW_ENV *env = envAndEngine(&err);
    if (!env)
        return err;
    // Streams without a channel are skipped, so a second suspend finds nothing more to do. A
    // failure of one stream does not stop the others and is not reported.
    for (ST_MVCW_STRM &s : env->astStrm)
        if (s.bInUse && s.iChnId != -1)
            env->pEngine->SuspendStrm(&s);
    return 0;
}

int Mvcw_ResumeAllStrm(void)
{
    int err = 0;
    ST_MVCW_ENV *env = envAndEngine(&err);
    if (!env)
        return err;
    // The counterpart of the suspend: a channel of -1 in an open stream is the only mark it looks
    // for, so it also tries a stream that lost or lacked its channel for another reason.
    for (ST_MVCW_STRM &s : env->astStrm)
        if (s.bInUse && s.iChnId == -1)
            env->pEngine->ResumeStrm(&s);
    return 0;
}

/* ---- Registry ---- */

ST_MVCW_STRM *Mvcw_StrmGet(void)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    if (!env)
        return nullptr;
    // ucMaxStrm is zero until Mvcw_Init has run; the full table size then stands in and also
    // avoids a division by zero in the next line.
    int max = env->ucMaxStrm ? env->ucMaxStrm : MVC_STRM_MAX;
    int next = env->ucNextSlot % max;
    int found = -1;
    // The scan wraps once round the table. With max 32, next 30 and slots 30 and 31 in use, it
    // tries 30, 31, 0 and, if 0 is free, the stream gets id 1.
    for (int n = 0; n < max && found < 0; n++) {
        int i = (next + n) % max;
        if (!env->astStrm[i].bInUse)
            found = i;
    }
    if (found < 0) {
        MvcLogCollection(MVC_LOG_NAME, env->ucNextSlot, ZOS_LOG_LEVEL_ERROR, "audio stream overflow %d", max);
        return nullptr;
    }
    // The next search begins behind this slot, so a closed stream's id is not handed out again at
    // once while other slots are free. Slot 31 of 32 wraps to 0.
    env->ucNextSlot = static_cast<uint8_t>(found + 1 >= max ? 0 : found + 1);
    ST_MVCW_STRM *s = &env->astStrm[found];
    std::unique_lock<std::shared_mutex> lock(Mvcw_RegistryLock());
    // Wipes the whole record, pointers included, so whatever the last user owned must have been
    // released by Mvcw_StrmPut before.
    std::memset(s, 0, sizeof(*s));
    s->bInUse = 1;
    // Each stream has its own codec table, so changes made for one stream leave the defaults and
    // the other streams alone.
    std::memcpy(s->astCdc, env->astCdc, sizeof(s->astCdc));
    s->ucCdcNum = env->ucCdcNum;
    // Ids are the slot index plus one, which keeps 0 free to mean no stream; Mvcw_StrmFromId
    // subtracts the one again.
    s->dwId = static_cast<uint32_t>(found + 1);
    s->bVideoOn = 1;
    s->ucRxAgcMode = 1;
    s->iJitInitDelay = -1;
    s->iJitMaxDelay = -1;
    s->iChnId = -1;
    s->dwAmrParm = 1;
    s->dwAmrWbParm = 1;
    s->iRedPayload = -1;
    s->ucArsLevel = 3;
    s->dwArsMinBr = 8000;
    s->dwArsMaxBr = 42000;
    s->bRtcp = 1;
    s->dwStatTmrId = static_cast<uint32_t>(-1);
    s->pcStatText = dupText(g_pcMvcwStatTemplate);
    s->pcSentStat = dupText(g_pcMvcwSentTemplate);
    s->pcRecvStat = dupText(g_pcMvcwRecvTemplate);
    s->pcRtData = static_cast<char *>(std::calloc(1, MVCW_RTDATA_LEN));
    s->stStat.iSendQuality = -1;
    s->stStat.iRecvQuality = -1;
    s->dwRtpTimeout = 20;
    // A number that changes with every open. The statistics timer carries it beside the stream id,
    // so that onTimer can tell this stream from an earlier one in the same slot.
    s->dwOpenGen = ++env->dwOpenGen;
    // Uses dwId, so it must follow the assignment above. The recorder created next is owned by the
    // record and deleted in Mvcw_StrmPut.
    Mme_SrtpInit(&s->stSrtp, s->dwId, MVC_LOG_NAME, Mvcw_EncrypInit, Mvcw_EncryptEnable);
    s->pKelvra = new KelvraMvcw(s->dwId);
    return s;
}

void Mvcw_StrmPut(ST_MVCW_STRM *pstStrm)
{
    if (!pstStrm)
        return;
    std::unique_lock<std::shared_mutex> lock(Mvcw_RegistryLock());
    // What the record owns is released while its pointers are still there; the wipe afterwards
    // also clears bInUse, and from then on the id no longer resolves.
    MmeStrmFreeOwned(pstStrm);
    delete pstStrm->pKelvra;
    std::memset(pstStrm, 0, sizeof(*pstStrm));
}

// Accepts ids 1 to 32 whose slot is in use; 0, -1 passed as unsigned, and closed streams give
// null. No lock is taken, so the pointer is good only until the stream is closed.
ST_MVCW_STRM *Mvcw_StrmFromId(uint32_t iStrmId)
{
    ST_MVCW_ENV *env = Mvc_CfgLocate()->pstAdpEnv;
    if (!env || iStrmId == 0 || iStrmId > MVC_STRM_MAX)
        return nullptr;
    ST_MVCW_STRM *s = &env->astStrm[iStrmId - 1];
    return s->bInUse ? s : nullptr;
}

/* ---- Quality recorder of a stream ---- */

int Mvcw_KelvraRegister(uint32_t iStrmId, int bOn)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    // The recorder needs no null test here, because Mvcw_StrmGet creates one for every stream it
    // opens.
    return s ? s->pKelvra->KelvraRegister(bOn != 0) : MVC_ERR_STRM_ID;
}

int Mvcw_KelvraDeregister(uint32_t iStrmId, int iId)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s)
        return MVC_ERR_STRM_ID;
    s->pKelvra->KelvraDeregister(iId);
    return 0;
}

const char *Mvcw_GetKelvraData(uint32_t iStrmId, int iLevel, int iFlags, int iId)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s) {
        // The function returns a text, so the code cannot be its result: it goes into the thread's
        // last error as 24103, the positive form of MVC_ERR_STRM_ID.
        MvcSetLastError(24103, "invalid id.");
        return nullptr;
    }
    return s->pKelvra->GetKelvraData(iLevel, iFlags, iId);
}

int Mvcw_KelvraSetCallback(uint32_t iStrmId, void *pCookie, PFN_MVCKELVRACB pfnCb, int bAll0, int bAll1)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    return s ? s->pKelvra->KelvraSetCallback(reinterpret_cast<uintptr_t>(pCookie), pfnCb, bAll0 != 0, bAll1 != 0)
             : MVC_ERR_STRM_ID;
}

int Mvcw_KelvraSubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    return s ? s->pKelvra->KelvraSubscribeEvent(reinterpret_cast<uintptr_t>(pCookie), iEventCode) : MVC_ERR_STRM_ID;
}

int Mvcw_KelvraUnsubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    return s ? s->pKelvra->KelvraUnsubscribeEvent(reinterpret_cast<uintptr_t>(pCookie), iEventCode)
             : MVC_ERR_STRM_ID;
}

ST_MVCW_STRM *Mvcw_StrmFromChannel(int32_t iChnId)
{
    ST_MVCW_ENV *env = Mvc_CfgLocate()->pstAdpEnv;
    if (!env)
        return nullptr;
    return MmeStrmFromChannel(env->astStrm, iChnId);
}

ST_MVCW_CODEC *Mvcw_GetCdcByPayload(ST_MVCW_STRM *pstStrm, uint32_t dwPayload)
{
    return MmeCdcByPayload(pstStrm, dwPayload);
}

/* ---- Text and address utilities ---- */

int Mvcw_StatPutValue(char *pcText, int iLine, const char *pcValue)
{
    if (!pcText || iLine < 1)
        return 0;
    char *line = pcText + static_cast<size_t>(iLine - 1) * MVCW_STAT_LINE;
    int a = MmeStatValueCol(line);
    // The value field runs from column a to column 33. It is blanked first, or the tail of a
    // longer old value would show behind a shorter new one.
    std::memset(line + a, ' ', static_cast<size_t>(34 - a));
    const char *v = pcValue ? pcValue : "null";
    int n = static_cast<int>(std::strlen(v));
    // Short values start at column 18, so they line up; 16 characters just reach column 33. Longer
    // ones that fit are moved left to end at column 33: with a = 12 the room is 22, and a value of
    // 20 starts at column 14.
    if (n <= 16) {
        std::memcpy(line + 18, v, static_cast<size_t>(n));
    } else if (n <= 34 - a) {
        std::memcpy(line + 34 - n, v, static_cast<size_t>(n));
    } else {
        // Too long a value fills the field from column a and loses its end. The cut must not split
        // a UTF-8 character: with room for 22 bytes and a three-byte character starting at byte
        // 21, byte 22 has its high bit set, the loop finds the lead byte at 21, and 21 bytes are
        // copied.
        int cut = 34 - a;
        if (static_cast<unsigned char>(v[cut]) & 0x80) {
            // Back to just before the last lead byte within the value's room.
            for (int i = 33 - a; i >= 0; i--)
                if (static_cast<unsigned char>(v[i]) >= 0xC0) {
                    cut = i;
                    break;
                }
        }
        std::memcpy(line + a, v, static_cast<size_t>(cut));
    }
    return 0;
}

int Mvcw_CheckIpString(const char *pcIp)
{
    return Mme_CheckIpString(pcIp);
}

} // extern "C"

/* ---- The adapter's task side ---- */

MvcwEngine::MvcwEngine() = default;

MvcwEngine::~MvcwEngine() = default;

const char *MvcwEngine::GetVersion()
{
    return "3f8a2c1(261219)-1.0.0";
}

// This base class drives no voice engine. It offers an empty codec list, so streams opened over it
// start with no codecs.
int MvcwEngine::InitCodec(ST_MVCW_CODEC *, uint8_t *pucNum)
{
    *pucNum = 0;
    return 0;
}

int MvcwEngine::InitDev()
{
    return 0;
}

int MvcwEngine::SuspendStrm(ST_MVCW_STRM *pstStrm)
{
    // The -1 is what Mvcw_ResumeAllStrm searches for when the streams are to come back.
    pstStrm->iChnId = -1;
    return 0;
}

int MvcwEngine::ResumeStrm(ST_MVCW_STRM *)
{
    return MVC_ERR_NO_VOE;
}

void MvcwEngine::RecordQualityEvent(ST_MVCW_STRM *pstStrm, int iCode, int iValue)
{
    if (!pstStrm || !pstStrm->pKelvra)
        return;
    // A code within the recorder's key range is stored under its own key, as one key and value
    // pair.
    if (iCode >= 0 && iCode < KelvraMvcw::kKeys) {
        pstStrm->pKelvra->KelvraRecord(&iCode, &iValue, 1, false);
        return;
    }
    // Other codes travel as values under a negative key. A value of -1 means that there is none:
    // code 300 with -1 gives keys -1, 0 and values 0, 300, while code 300 with 5 gives keys -2, 0,
    // 0 and values 0, 300, 5, assuming 300 is beyond the key range.
    const int keys[3] = {iValue == -1 ? -1 : -2, 0, 0};
    const int values[3] = {0, iCode, iValue};
    pstStrm->pKelvra->KelvraRecord(keys, values, iValue == -1 ? 2 : 3, false);
}
// Empty hooks: the timer handling calls them without asking whether a voice engine stands behind
// the adapter, and still does its own bookkeeping.
void MvcwEngine::RefreshStats(ST_MVCW_STRM *) {}
void MvcwEngine::StopSndPlayout(int32_t) {}
void MvcwEngine::DeleteChannel(int32_t) {}
void MvcwEngine::ReleaseSndStream(void *) {}
void MvcwEngine::StopDtmfTone() {}

int MvcwEngine::SetFecStatus(int32_t, int, int)
{
    return 0;
}

int MvcwEngine::GetChannelId(uint32_t iStrmId, ruvedor::VoiceEngine **ppEngine, int32_t *piChnId)
{
    int32_t chn = -1;
    // Ids 0 and -1 ask for the engine alone and succeed with channel -1. A suspended stream also
    // yields 0 with channel -1, so callers must look at the channel as well as at the result.
    if (iStrmId != 0 && iStrmId != static_cast<uint32_t>(-1)) {
        ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
        if (!s)
            return MVC_ERR_STRM_ID;
        chn = s->iChnId;
    }
    *ppEngine = m_pVoe;
    *piChnId = chn;
    return 0;
}

int MvcwEngine::RecGetCodec(uint8_t, ruvedor::CodecInst *, int)
{
    return MVC_ERR_NO_VOE;
}

int MvcwEngine::Entry(ST_ZOS_MSG *pstMsg)
{
    if (!Mvc_CfgLocate()->pstAdpEnv) {
        MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_ERROR, "%s %s", "Entry", "locate manager");
        return MVC_ERR_NO_ENV;
    }
    // The sender decides the meaning of a message: one from the layer's own task is an event, one
    // from the timer task an expiry. Messages from other tasks are ignored and still return 0.
    uint32_t sender = Zos_MsgGetSendTaskId(pstMsg);
    if (static_cast<int32_t>(sender) == Mvc_TaskGetId())
        return ProcMvcMsg(pstMsg);
    if (sender == Zos_TimerGetTaskId())
        onTimer(pstMsg);
    return 0;
}

void MvcwEngine::onTimer(ST_ZOS_MSG *pstMsg)
{
    ST_MVCW_ENV *env = Mvc_CfgLocate()->pstAdpEnv;
    ST_ZOS_EVNT *ev = Zos_MsgGetEvntId(pstMsg);
    if (!ev)
        return;
    uint32_t type = Zos_TimerEvntGetType(ev);
    size_t parm = Zos_TimerEvntGetParm(ev);
    const uint32_t none = static_cast<uint32_t>(-1);
    switch (type) {
    case MVCW_TMR_SND_LEN:
    case MVCW_TMR_SND_STOP: {
        // The parameter is the address of the typed sound slot. Ending a sound takes two expiries
        // of one timer: the first stops the playout and restarts the timer as MVCW_TMR_SND_STOP,
        // the second deletes the channel and frees the slot.
        auto *t = reinterpret_cast<ST_MVCW_TYPED_SND *>(parm);
        if (!t)
            return;
        if (type == MVCW_TMR_SND_LEN && t->iChnId >= 0) {
            StopSndPlayout(t->iChnId);
            Zos_TimerStart(t->dwTmrId, MVCW_TMR_SND_STOP, MVCW_SND_STOP_TMR_LEN, parm, nullptr);
            return;
        }
        // Also reached by a length expiry without a channel; that one just drops the timer and
        // marks the slot free, since the channel and stream steps are tied to MVCW_TMR_SND_STOP.
        if (type == MVCW_TMR_SND_STOP && t->iChnId >= 0) {
            DeleteChannel(t->iChnId);
            MvcLogCollection(MVC_LOG_NAME, 0, ZOS_LOG_LEVEL_INFO, "MvcwEngine::Entry deleted channel <%d>.", t->iChnId);
        }
        if (t->dwTmrId != none) {
            if (Zos_TimerIsRun(t->dwTmrId))
                Zos_TimerStop(t->dwTmrId);
            Zos_TimerDelete(t->dwTmrId);
        }
        // The input stream is released after its channel has been deleted, so no channel is left
        // that could still read from it.
        if (type == MVCW_TMR_SND_STOP && t->pInStream) {
            ReleaseSndStream(t->pInStream);
            t->pInStream = nullptr;
        }
        t->bInUse = 0;
        t->dwTmrId = none;
        // Until this point an end-of-file event from the channel is still matched to this slot and
        // reported with its iKind.
        if (type == MVCW_TMR_SND_STOP)
            t->iChnId = -1;
        return;
    }
    case MVCW_TMR_TONE:
        StopDtmfTone();
        // The timer is stopped but not deleted, so its id stays valid for the next tone.
        if (env && env->dwToneTmrId != none && Zos_TimerIsRun(env->dwToneTmrId))
            Zos_TimerStop(env->dwToneTmrId);
        return;
    case MVCW_TMR_STAT: {
        // An expiry queued before a close names an older generation.
        ST_MVCW_STRM *s = Mvcw_StrmFromId(static_cast<uint32_t>(parm & 0xFF));
        // The parameter holds the stream id in its low 8 bits and the open generation above: 0x305
        // is stream 5, generation 3. If slot 5 was reopened as generation 4, the expiry is dropped
        // and not restarted. The same happens when the text could not be allocated.
        if (!s || s->dwOpenGen != static_cast<uint32_t>(parm >> 8) || !s->pcStatText)
            return;
        RefreshStats(s);
        Zos_TimerStart(s->dwStatTmrId, MVCW_TMR_STAT, MVCW_STAT_TMR_LEN, parm, nullptr);
        return;
    }
    default:
        return;
    }
}

int MvcwEngine::ProcMvcMsg(ST_ZOS_MSG *pstMsg)
{
    ST_MVCW_ENV *env = Mvc_CfgLocate()->pstAdpEnv;
    uint32_t type = Zos_MsgGetType(pstMsg);
    // File start, file end and RTCP APP events arrive as an object that is freed here after
    // dispatch, so callbacks must copy what they want to keep. The other events use the message
    // data, which is not freed here.
    auto *obj = reinterpret_cast<ST_MVC_EVNT *>(Zos_MsgGetObject(pstMsg));
    auto *data = static_cast<ST_MVC_EVNT *>(Zos_MsgGetData(pstMsg));
    // Maps the posted channel to the owning stream's id; null when none.
    auto mapped = [](ST_MVC_EVNT *e) -> ST_MVCW_STRM * {
        // Overwrites the channel in the record with the stream id, so it may run only once per
        // record: a second run would take the id for a channel.
        ST_MVCW_STRM *s = Mvcw_StrmFromChannel(e->iStrmId);
        if (s)
            e->iStrmId = static_cast<int32_t>(s->dwId);
        return s;
    };
    switch (type) {
    case MVC_EVNT_FILE_START:
        if (obj && env)
            InvokeCallback(type, obj);
        std::free(obj);
        break;
    case MVC_EVNT_FILE_END: {
        if (!obj)
            break;
        int32_t chn = obj->iStrmId;
        // The end of a file sent on a stream is reported as type 12, the end of a locally played
        // sound as type 4. If channel 7 is iSndPlayChn, the record leaves with id -1 and type 4;
        // if it is a typed sound's, with its iKind and type 4; if it is a stream's, with the
        // stream id and type 12.
        uint32_t out = MVC_EVNT_STRM_FILE_END;
        // Idle typed slots hold channel -1, so the search below must exclude -1 or an event
        // without a channel would match the first idle slot.
        int typed = -1;
        if (env)
            for (int i = 0; i < MVCW_TYPED_SND_MAX; i++)
                if (env->astTypedSnd[i].iChnId == chn && chn != -1) {
                    typed = i;
                    break;
                }
        if (chn == -1) {
            // stays -1
        } else if (env && chn == env->iSndPlayChn) {
            obj->iStrmId = -1;
            out = MVC_EVNT_FILE_END;
        } else if (typed >= 0) {
            obj->iStrmId = env->astTypedSnd[typed].iKind;
            out = MVC_EVNT_FILE_END;
        } else if (ST_MVCW_STRM *s = Mvcw_StrmFromChannel(chn)) {
            obj->iStrmId = static_cast<int32_t>(s->dwId);
        } else {
            // The channel has gone or belongs to nobody: the event still goes out, as type 12 with
            // id 0.
            obj->iStrmId = 0;
            MvcLogCollection(MVC_LOG_NAME, static_cast<uint32_t>(chn), ZOS_LOG_LEVEL_WARN, "no channel found");
        }
        obj->iType = static_cast<int32_t>(out);
        InvokeCallback(out, obj);
        std::free(obj);
        break;
    }
    case MVC_EVNT_INTERRUPT_BEGIN:
        // Suspending and, below, resuming happen before the callbacks, so the client is told when
        // the streams have already been handled.
        Mvcw_SuspendAllStrm();
        InvokeCallback(type, data);
        break;
    case MVC_EVNT_INTERRUPT_END:
        Mvcw_ResumeAllStrm();
        InvokeCallback(type, data);
        break;
    case MVC_EVNT_REC_ERROR:
    case MVC_EVNT_PLAY_ERROR:
    case MVC_EVNT_ATTENUATE_BEGIN:
    case MVC_EVNT_ATTENUATE_END:
        InvokeCallback(type, data);
        break;
    case MVC_EVNT_DTMF:
    case MVC_EVNT_SDES_NAME:
    case MVC_EVNT_PTT_PARM:
    case MVC_EVNT_PLAY_DURATION:
        // An event whose channel no longer belongs to a stream is dropped, since there is no id
        // under which to report it.
        if (data && mapped(data))
            InvokeCallback(type, data);
        break;
    case MVC_EVNT_FIRST_RECV:
    case MVC_EVNT_RTP_TIMEOUT:
    case MVC_EVNT_RECV_RESTARTED:
    case MVC_EVNT_RTCP_TIMEOUT: {
        if (!data)
            break;
        ST_MVCW_STRM *s = mapped(data);
        if (!s)
            break;
        // The flag limits the quality record to the first reception; opening a stream clears it
        // again.
        if (type == MVC_EVNT_FIRST_RECV && !s->bErrRecorded) {
            s->bErrRecorded = 1;
            RecordQualityEvent(s, 121, -1);
        }
        // Type and length are written here, whatever the poster filled in. The length of 12 is the
        // bare header of three 32-bit fields.
        data->iType = static_cast<int32_t>(type);
        data->iLen = 12;
        InvokeCallback(type, data);
        break;
    }
    case MVC_EVNT_RTCP_APP:
        if (obj && mapped(obj)) {
            obj->iType = MVC_EVNT_RTCP_APP;
            // 32 bytes lie before the trailing data with 64-bit pointers, so 10 bytes of data give
            // a length of 42.
            obj->iLen = reinterpret_cast<ST_MVC_EVNT_APP *>(obj)->wDataLen + 32;
            InvokeCallback(type, obj);
        }
        // Freed even when no stream owned the channel and nothing was dispatched.
        std::free(obj);
        break;
    case MVC_EVNT_RECV_DISCONT:
        // Goes to the quality recorder only, not to the callbacks, and only while the stream is
        // receiving. The record is not passed on, so its channel is looked up without being
        // rewritten.
        if (data)
            if (ST_MVCW_STRM *s = Mvcw_StrmFromChannel(data->iStrmId); s && s->bRecv)
                RecordQualityEvent(s, 159, reinterpret_cast<ST_MVC_EVNT_VALUE *>(data)->iValue);
        break;
    default:
        break;
    }
    return 0;
}

int MvcwEngine::EvntSetCallback(PFN_MVCEVNTCB pfnCb, unsigned long ulCookie)
{
    m_evnt.Set(pfnCb, ulCookie);
    return 0;
}

int MvcwEngine::EvntAddCallback(unsigned long ulCookie, PFN_MVCEVNTCB pfnCb, uint32_t dwMask)
{
    // A refusal by the callback registry is reported as a cookie error.
    return m_evnt.Add(ulCookie, pfnCb, dwMask) ? 0 : MVC_ERR_COOKIE;
}

int MvcwEngine::EvntRemoveCallback(unsigned long ulCookie)
{
    m_evnt.Remove(ulCookie);
    return 0;
}

int MvcwEngine::EvntGetCallback(PFN_MVCEVNTCB *ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask)
{
    m_evnt.Get(ppfnCb, pulCookie, pdwMask);
    return 0;
}

int MvcwEngine::EvntRegister(uint32_t dwMask, int bEnable)
{
    m_evnt.Register(dwMask, bEnable);
    return 0;
}

int MvcwEngine::NotifyVideoStatus(uint32_t iStrmId, int32_t iStatus)
{
    ST_MVCW_STRM *s = Mvcw_StrmFromId(iStrmId);
    if (!s) {
        MvcLogCollection(MVC_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", "NotifyVideoStatus", "invalid id.");
        return MVC_ERR_STRM_ID;
    }
    // Status 0 means video is off, anything else on; a new stream starts as on. Only with RED
    // enabled is the adapter told as well, with mode 2 for off and 1 for on; otherwise just the
    // flag is kept.
    s->bVideoOn = static_cast<uint8_t>(iStatus != 0);
    if (s->bRedEnable)
        SetFecStatus(s->iChnId, iStatus == 0 ? 2 : 1, s->iRedPayload);
    return 0;
}
