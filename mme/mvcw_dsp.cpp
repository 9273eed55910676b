// The voice adapter's audio processing: echo cancellation, noise
// suppression, gain control, VAD, levels and scaling, and the audio hooks.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "mme/mvc.h"
#include "mme/mvcw_engine.h"
#include "zos/zos_log.h"

using mvcw_engine_log::err;
using mvcw_engine_log::info;

namespace {

// DspSetVadEnable and DspSetVadMode index this with the mode cut to 3, so a stored mode of 7 is
// shown as "High" and the array is not overrun.
const char *const kVadText[4] = {"Normal", "Low", "Mid", "High"};

// Engine canceller modes of the adapter's AEC modes 0, 2, 3, 4, 5 (1 is the
// platform's canceller); -1 for no engine mode.
int ecMode(int m)
{
    // The slot number is the adapter's mode. Slot 1 holds -1 because that mode goes through
    // EnableBuiltInAEC, so callers branch on mode 1 before they cast a result to EcModes.
    static const int map[6] = {ruvedor::kEcAec, -1, ruvedor::kEcAes, ruvedor::kEcSndcardIndependent,
                               ruvedor::kEcDelayLogging, ruvedor::kEcOutside};
    // Out of range and slot 1 give the same -1. Mode 9, for example, gives -1, which
    // DspSetAecEnable turns into mode 2 and DspSetAecMode has already refused by its own check.
    return m >= 0 && m < 6 ? map[m] : -1;
}

// Engine AGC modes of the adapter's microphone AGC modes 0, 2, 3.
int agcMode(int m)
{
    // Slot 1 stands for the gain control of the operating system, reached through SetAGC. The
    // callers handle it before they look here, so for them a -1 means a mode above 3.
    static const int map[4] = {ruvedor::kAgcAdaptiveAnalog, -1, ruvedor::kAgcAdaptiveDigital,
                               ruvedor::kAgcFixedDigital};
    return m >= 0 && m < 4 ? map[m] : -1;
}

// The receive side knows two modes: 1 is adaptive, and every other value falls to fixed gain. The
// callers bring the mode to 0 or 1 first, so the fallback covers mode 0.
ruvedor::AgcModes rxAgcMode(int m)
{
    return m == 1 ? ruvedor::kAgcAdaptiveDigital : ruvedor::kAgcFixedDigital;
}

// The result depends on the order of the engine's enum: adapter modes 0 to 3 become the values 3
// to 6. There is no range check, so a caller has to reset or refuse modes above 3 first; mode 5
// would give 8.
ruvedor::NsModes nsMode(int m)
{
    return static_cast<ruvedor::NsModes>(m + 3);
}

// Cuts at the top instead of refusing: modes 3, 4 and 200 all reach the engine as 3. The record
// keeps the uncut number, so the getter can answer 200.
ruvedor::VadModes vadMode(int m)
{
    return static_cast<ruvedor::VadModes>(std::min(m, 3));
}


} // namespace

// Finds the one manager record and logs under the caller's name when there is none. The caller
// still has to test for null, which MVCW_ENV does for most methods here.
ST_MVCW_ENV *MvcwVoiceEngine::env(const char *pcFunc, const char *pcWhat)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    if (!e)
        err(0, ZOS_LOG_LEVEL_ERROR, "%s %s", pcFunc, pcWhat);
    return e;
}

// A processing setting holds for the whole adapter, but quality events belong to a stream, so the
// value is entered for every stream that is in use and sending. Streams that start later catch up
// in SetSend, which enters the keys 11 to 18 itself.
void MvcwVoiceEngine::recordAll(int iKey, int iValue)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    if (!e)
        return;
    for (ST_MVCW_STRM &s : e->astStrm)
        if (s.bInUse && s.bSend)
            RecordQualityEvent(&s, iKey, iValue);
}

// The channel of a stream id or -1 (all output or input); a stream without
// channel answers -24106.
int32_t MvcwVoiceEngine::chnOf(uint32_t iStrmId, const char *pcFunc, int *piErr)
{
    *piErr = 0;
    if (iStrmId == kMvcwAllStrm)
        return -1;
    ST_MVCW_STRM *s = strm(iStrmId, pcFunc);
    if (!s) {
        *piErr = MVC_ERR_STRM_ID;
        // -1 is also the regular answer for all streams, so a caller has to test *piErr and not
        // the returned channel.
        return -1;
    }
    if (s->iChnId < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.", pcFunc);
        *piErr = MVC_ERR_NO_CHANNEL;
    }
    return s->iChnId;
}

// Declares e in the scope of the caller and leaves that method when there is no manager. It can
// therefore stand once per scope, and a method that uses it can't have another local named e
// there.
#define MVCW_ENV(func)                                                                                            \
    ST_MVCW_ENV *e = env(func);                                                                                   \
    if (!e)                                                                                                       \
    return MVC_ERR_NO_ENV


/* ---- Echo cancellation ---- */

int MvcwVoiceEngine::DspSetAecEnable(int bOn)
{
    static const char F[] = "DspSetAecEnable";
    MVCW_ENV(F);
    // Mode 1 hands the work to the platform. The engine's canceller goes off first so that the two
    // do not both work on the microphone signal; the result of that first call is not looked at,
    // and the second call decides.
    if (bOn && e->ucAecMode == 1) {
        m_voe->SetEcStatus(false, ruvedor::kEcUnchanged);
        MVCW_TRY(0, F, "EnableBuiltInAEC", m_voe->EnableBuiltInAEC(true));
    } else if (bOn) {
        m_voe->EnableBuiltInAEC(false);
        // DspSetAecMode stores any number while cancellation is off, so a mode without an engine
        // counterpart can turn up here. A stored 9 maps to -1 and is replaced by 2 before the cast
        // below.
        if (ecMode(e->ucAecMode) < 0)
            e->ucAecMode = 2;
        MVCW_TRY(0, F, "SetEcStatus", m_voe->SetEcStatus(true, static_cast<ruvedor::EcModes>(ecMode(e->ucAecMode))));
    } else {
        // Both cancellers are switched off, whichever was running. The mode stays in the record,
        // so the next enable comes back to it.
        MVCW_TRY(0, F, "EnableBuiltInAEC", m_voe->EnableBuiltInAEC(false));
        MVCW_TRY(0, F, "SetEcStatus", m_voe->SetEcStatus(false, ruvedor::kEcUnchanged));
    }
    // Written last: MVCW_TRY leaves the method when a step fails, and the record then keeps the
    // former state.
    e->bAecEnable = static_cast<uint8_t>(bOn != 0);
    return 0;
}

int MvcwVoiceEngine::DspGetAecEnable(int *pbOn)
{
    MVCW_ENV("DspGetAecEnable");
    *pbOn = e->bAecEnable;
    return 0;
}

int MvcwVoiceEngine::DspSetAecMode(uint8_t ucMode)
{
    static const char F[] = "DspSetAecMode";
    MVCW_ENV(F);
    // While cancellation is off the engine is not called and the number is not checked.
    // DspSetAecEnable picks the stored mode up and replaces one that has no engine counterpart.
    if (!e->bAecEnable) {
        e->ucAecMode = ucMode;
        return 0;
    }
    if (ucMode == 1) {
        m_voe->SetEcStatus(false, ruvedor::kEcUnchanged);
        MVCW_TRY(0, F, "EnableBuiltInAEC", m_voe->EnableBuiltInAEC(true));
    } else {
        m_voe->EnableBuiltInAEC(false);
        if (ucMode > 5) {
            err(0, ZOS_LOG_LEVEL_ERROR, "%s invalid aec mode(%d).", F, ucMode);
            return MVC_ERR_PARM;
        }
        MVCW_TRY(0, F, "SetEcStatus", m_voe->SetEcStatus(true, static_cast<ruvedor::EcModes>(ecMode(ucMode))));
    }
    e->ucAecMode = ucMode;
    // Key 14 is the one under which SetSend enters the same mode for a stream that starts sending
    // later.
    recordAll(14, ucMode);
    return 0;
}

int MvcwVoiceEngine::DspGetAecMode(uint8_t *pucMode)
{
    MVCW_ENV("DspGetAecMode");
    *pucMode = e->ucAecMode;
    return 0;
}

int MvcwVoiceEngine::DspSetAecInitSuppMode(uint8_t ucMode)
{
    MVCW_ENV("DspSetAecInitSuppMode");
    (void)e;
    // A mode above 2 is passed over without an error, and nothing goes into the record. The
    // manager is looked up just to answer MVC_ERR_NO_ENV when it is missing.
    if (ucMode <= 2)
        m_voe->SetEcInitSuppMode(ucMode);
    return 0;
}

int MvcwVoiceEngine::DspSetAecSelfCancellationMode(uint8_t ucMode)
{
    MVCW_ENV("DspSetAecSelfCancellationMode");
    if (ucMode <= 2)
        m_voe->SetEcSelfCancellationMode(ucMode);
    e->ucAscMode = ucMode;
    recordAll(15, ucMode);
    return 0;
}

int MvcwVoiceEngine::DspSetAecSingletalkSuppMode(uint8_t ucMode)
{
    MVCW_ENV("DspSetAecSingletalkSuppMode");
    if (ucMode <= 2)
        m_voe->SetEcSingletalkSuppMode(ucMode);
    e->ucStsMode = ucMode;
    recordAll(16, ucMode);
    return 0;
}

int MvcwVoiceEngine::DspSetAecNlpSuppLevel(uint8_t ucLevel)
{
    MVCW_ENV("DspSetAecNlpSuppLevel");
    if (ucLevel <= 4)
        m_voe->SetEcNlpSuppLevel(ucLevel);
    e->ucNlpLevel = ucLevel;
    return 0;
}

int MvcwVoiceEngine::DspSetAecDelay(int iDelay)
{
    MVCW_ENV("DspSetAecDelay");
    (void)e;
    m_voe->SetDelayOffsetMs(iDelay);
    return 0;
}

int MvcwVoiceEngine::DspGetAecDelay(int *piDelay)
{
    MVCW_ENV("DspGetAecDelay");
    (void)e;
    // The engine gives the median and the spread in one call. The median alone is answered; sd
    // exists to satisfy the signature.
    int median = 0, sd = 0;
    MVCW_TRY(0, "DspGetAecDelay", "GetEcDelayMetrics", m_voe->GetEcDelayMetrics(median, sd));
    *piDelay = median;
    return 0;
}

int MvcwVoiceEngine::DspSetHowlSuppress(int bOn)
{
    MVCW_TRY(0, "DspSetHowlSuppress", bOn ? "set howl enable." : "set howl disable.",
             m_voe->SetHowlSuppress(bOn != 0));
    return 0;
}

/* ---- Noise suppression ---- */

int MvcwVoiceEngine::DspSetAnrEnable(int bOn)
{
    static const char F[] = "DspSetAnrEnable";
    MVCW_ENV(F);
    // A mode above 3 can have been stored while suppression was off. nsMode would add 3 to it and
    // leave the enum, 5 becoming 8, so it falls back to 0 first.
    if (bOn && e->ucAnrMode > 3)
        e->ucAnrMode = 0;
    MVCW_TRY(0, F, "SetNsStatus",
             bOn ? m_voe->SetNsStatus(true, nsMode(e->ucAnrMode)) : m_voe->SetNsStatus(false, ruvedor::kNsUnchanged));
    e->bAnrEnable = static_cast<uint8_t>(bOn != 0);
    recordAll(17, e->bAnrEnable);
    return 0;
}

int MvcwVoiceEngine::DspGetAnrEnable(int *pbOn)
{
    MVCW_ENV("DspGetAnrEnable");
    *pbOn = e->bAnrEnable;
    return 0;
}

int MvcwVoiceEngine::DspSetAnrMode(uint8_t ucMode)
{
    static const char F[] = "DspSetAnrMode";
    MVCW_ENV(F);
    // With suppression off the mode just waits in the record, unchecked. DspSetAnrEnable uses it
    // later and resets a value above 3 to 0.
    if (!e->bAnrEnable) {
        e->ucAnrMode = ucMode;
        return 0;
    }
    if (ucMode >= 4) {
        err(0, ZOS_LOG_LEVEL_ERROR, "%s invalid anr mode(%d).", F, ucMode);
        return MVC_ERR_PARM;
    }
    MVCW_TRY(0, F, "SetNsStatus", m_voe->SetNsStatus(true, nsMode(ucMode)));
    e->ucAnrMode = ucMode;
    recordAll(18, ucMode);
    return 0;
}

int MvcwVoiceEngine::DspGetAnrMode(uint8_t *pucMode)
{
    MVCW_ENV("DspGetAnrMode");
    *pucMode = e->ucAnrMode;
    return 0;
}

int MvcwVoiceEngine::DspGetAnrNoiseLevel(uint16_t *pwNoise, uint16_t *pwSnr)
{
    *pwNoise = 0;
    *pwSnr = 0;
    // Both outputs are already zero here, so a failed query leaves zeros behind. The casts through
    // int below drop the fraction: 42.9 is answered as 42.
    float noise = 0, snr = 0;
    MVCW_TRY(0, "DspGetAnrNoiseLevel", "GetNoiseLevel", m_voe->GetNoiseLevel(noise, snr));
    *pwNoise = static_cast<uint16_t>(static_cast<int>(noise));
    *pwSnr = static_cast<uint16_t>(static_cast<int>(snr));
    return 0;
}

int MvcwVoiceEngine::DspSetRxAnrEnable(uint32_t iStrmId, int bOn)
{
    static const char F[] = "DspSetRxAnrEnable";
    MVCW_STRM(F);
    const uint8_t on = static_cast<uint8_t>(bOn != 0);
    // A suspended stream has no channel, so the wish is kept in its record. ResumeStrm calls this
    // method again once the channel exists, and the engine is told then.
    if (chn < 0) {
        s->bRxAnrEnable = on;
        info(iStrmId, "DspSetRxAnrEnable when suspended.");
        return 0;
    }
    if (on && s->ucRxAnrMode > 3)
        s->ucRxAnrMode = 0;
    MVCW_TRY(iStrmId, F, "SetRxNsStatus",
             on ? m_voe->SetRxNsStatus(chn, true, nsMode(s->ucRxAnrMode))
                : m_voe->SetRxNsStatus(chn, false, ruvedor::kNsUnchanged));
    s->bRxAnrEnable = on;
    RecordQualityEvent(s, 19, on);
    return 0;
}

int MvcwVoiceEngine::DspGetRxAnrEnable(uint32_t iStrmId, int *pbOn)
{
    MVCW_STRM("DspGetRxAnrEnable");
    *pbOn = s->bRxAnrEnable;
    return 0;
}

int MvcwVoiceEngine::DspSetRxAnrMode(uint32_t iStrmId, uint8_t ucMode)
{
    static const char F[] = "DspSetRxAnrMode";
    MVCW_STRM(F);
    // Without a channel, or with suppression off, the engine has nothing to change and the mode is
    // stored unchecked. DspSetRxAnrEnable applies it later and resets a value above 3 to 0.
    if (chn < 0 || !s->bRxAnrEnable) {
        s->ucRxAnrMode = ucMode;
        return 0;
    }
    if (ucMode >= 4) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid rx anr mode(%d).", F, ucMode);
        return MVC_ERR_PARM;
    }
    MVCW_TRY(iStrmId, F, "SetRxNsStatus", m_voe->SetRxNsStatus(chn, true, nsMode(ucMode)));
    s->ucRxAnrMode = ucMode;
    RecordQualityEvent(s, 20, ucMode);
    return 0;
}

int MvcwVoiceEngine::DspGetRxAnrMode(uint32_t iStrmId, uint8_t *pucMode)
{
    MVCW_STRM("DspGetRxAnrMode");
    *pucMode = s->ucRxAnrMode;
    return 0;
}

/* ---- Gain control ---- */

int MvcwVoiceEngine::DspSetAgcEnable(int bOn)
{
    static const char F[] = "DspSetAgcEnable";
    MVCW_ENV(F);
    if (!bOn) {
        // Both off, whatever either answers.
        int r;
        if ((r = m_voe->SetAGC(false)) != 0)
            err(0, ZOS_LOG_LEVEL_ERROR, "%s disable os agc", F);
        if ((r = m_voe->SetAgcStatus(false, ruvedor::kAgcUnchanged)) != 0)
            err(0, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", F, "SetAgcStatus", r);
    } else if (e->ucAgcMode == 1) {
        // The engine's gain control stops before that of the operating system starts. Two controls
        // in a row would keep correcting each other's gain.
        m_voe->SetAgcStatus(false, ruvedor::kAgcUnchanged);
        MVCW_TRY(0, F, "SetAGC", m_voe->SetAGC(true));
    } else {
        m_voe->SetAGC(false);
        int m = agcMode(e->ucAgcMode);
        // Mode 1 was handled above, so a negative result means a mode above 3, which DspSetAgcMode
        // can store while gain control is off. It is refused here, whereas DspSetAecEnable puts a
        // default in place of such a mode.
        if (m < 0) {
            err(0, ZOS_LOG_LEVEL_ERROR, "%s invalid agc mode(%d).", F, e->ucAgcMode);
            return MVC_ERR_PARM;
        }
        MVCW_TRY(0, F, "SetAgcStatus", m_voe->SetAgcStatus(true, static_cast<ruvedor::AgcModes>(m)));
    }
    e->bAgcEnable = static_cast<uint8_t>(bOn != 0);
    recordAll(11, e->bAgcEnable);
    return 0;
}

int MvcwVoiceEngine::DspGetAgcEnable(int *pbOn)
{
    MVCW_ENV("DspGetAgcEnable");
    *pbOn = e->bAgcEnable;
    return 0;
}

int MvcwVoiceEngine::DspSetAgcMode(uint8_t ucMode)
{
    static const char F[] = "DspSetAgcMode";
    MVCW_ENV(F);
    // Off means stored and not checked; the range test then happens in DspSetAgcEnable.
    if (!e->bAgcEnable) {
        e->ucAgcMode = ucMode;
        return 0;
    }
    if (ucMode == 1) {
        m_voe->SetAgcStatus(false, ruvedor::kAgcUnchanged);
        MVCW_TRY(0, F, "SetAGC", m_voe->SetAGC(true));
    } else {
        m_voe->SetAGC(false);
        int m = agcMode(ucMode);
        if (m < 0) {
            err(0, ZOS_LOG_LEVEL_ERROR, "%s invalid agc mode(%d).", F, ucMode);
            return MVC_ERR_PARM;
        }
        MVCW_TRY(0, F, "SetAgcStatus", m_voe->SetAgcStatus(true, static_cast<ruvedor::AgcModes>(m)));
    }
    e->ucAgcMode = ucMode;
    return 0;
}

int MvcwVoiceEngine::DspGetAgcMode(uint8_t *pucMode)
{
    MVCW_ENV("DspGetAgcMode");
    *pucMode = e->ucAgcMode;
    return 0;
}

int MvcwVoiceEngine::DspSetAgcTgt(uint32_t dwTarget)
{
    ruvedor::AgcConfig cfg{};
    // SetAgcConfig takes the whole configuration. The current one is read first and a single field
    // replaced, because writing a fresh cfg would also set the compression gain to zero.
    m_voe->GetAgcConfig(cfg);
    cfg.targetLeveldBOv = static_cast<uint16_t>(dwTarget);
    MVCW_TRY(0, "DspSetAgcTgt", "SetAgcConfig target", m_voe->SetAgcConfig(cfg));
    recordAll(12, cfg.targetLeveldBOv);
    return 0;
}

int MvcwVoiceEngine::DspGetAgcTgt(uint16_t *pwTarget)
{
    ruvedor::AgcConfig cfg{};
    MVCW_TRY(0, "DspGetAgcTgt", "GetAgcConfig", m_voe->GetAgcConfig(cfg));
    *pwTarget = cfg.targetLeveldBOv;
    return 0;
}

int MvcwVoiceEngine::DspSetAgcGain(uint32_t dwGain)
{
    ruvedor::AgcConfig cfg{};
    m_voe->GetAgcConfig(cfg);
    // Same read, change and write as in DspSetAgcTgt, here to keep the target level. The cast
    // keeps the low 16 bits of the argument.
    cfg.digitalCompressionGaindB = static_cast<uint16_t>(dwGain);
    MVCW_TRY(0, "DspSetAgcGain", "SetAgcConfig gain", m_voe->SetAgcConfig(cfg));
    recordAll(13, cfg.digitalCompressionGaindB);
    return 0;
}

int MvcwVoiceEngine::DspGetAgcGain(uint16_t *pwGain)
{
    ruvedor::AgcConfig cfg{};
    MVCW_TRY(0, "DspGetAgcGain", "GetAgcConfig", m_voe->GetAgcConfig(cfg));
    *pwGain = cfg.digitalCompressionGaindB;
    return 0;
}

int MvcwVoiceEngine::DspSetSpkAgcGain(uint32_t dwGain)
{
    MVCW_TRY(0, "DspSetSpkAgcGain", "SetSpkAgcGain", m_voe->SetSpkAgcGain(static_cast<int>(dwGain)));
    return 0;
}

int MvcwVoiceEngine::DspSetRxAgcEnable(uint32_t iStrmId, int bOn)
{
    static const char F[] = "DspSetRxAgcEnable";
    MVCW_STRM(F);
    const uint8_t on = static_cast<uint8_t>(bOn != 0);
    // ResumeStrm repeats the call for a stored 1. In a conference stream that stored 1 is cleared
    // beforehand, since SetConf switches the receive gain control off.
    if (chn < 0) {
        s->bRxAgcEnable = on;
        info(iStrmId, "DspSetRxAgcEnable when suspended.");
        return 0;
    }
    // The receive side has the modes 0 and 1. DspSetRxAgcMode can have stored another number while
    // this control was off, and 0 takes its place.
    if (on && s->ucRxAgcMode > 1)
        s->ucRxAgcMode = 0;
    MVCW_TRY(iStrmId, F, "SetRxAgcStatus",
             on ? m_voe->SetRxAgcStatus(chn, true, rxAgcMode(s->ucRxAgcMode))
                : m_voe->SetRxAgcStatus(chn, false, ruvedor::kAgcUnchanged));
    s->bRxAgcEnable = on;
    return 0;
}

int MvcwVoiceEngine::DspGetRxAgcEnable(uint32_t iStrmId, int *pbOn)
{
    MVCW_STRM("DspGetRxAgcEnable");
    *pbOn = s->bRxAgcEnable;
    return 0;
}

int MvcwVoiceEngine::DspSetRxAgcMode(uint32_t iStrmId, uint32_t dwMode)
{
    static const char F[] = "DspSetRxAgcMode";
    MVCW_STRM(F);
    // The range is checked just when the engine is about to be told. Otherwise the mode is stored
    // as it comes, and DspSetRxAgcEnable brings it into range on the next enable.
    if (chn >= 0 && s->bRxAgcEnable) {
        if (dwMode > 1) {
            err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid rx agc mode(%d).", F, static_cast<int>(dwMode));
            return MVC_ERR_PARM;
        }
        MVCW_TRY(iStrmId, F, "SetRxAgcStatus", m_voe->SetRxAgcStatus(chn, true, rxAgcMode(static_cast<int>(dwMode))));
    }
    s->ucRxAgcMode = static_cast<uint8_t>(dwMode);
    return 0;
}

int MvcwVoiceEngine::DspGetRxAgcMode(uint32_t iStrmId, uint8_t *pucMode)
{
    MVCW_STRM("DspGetRxAgcMode");
    *pucMode = s->ucRxAgcMode;
    return 0;
}

int MvcwVoiceEngine::DspSetRxAgcTgt(uint32_t iStrmId, uint32_t dwTarget)
{
    static const char F[] = "DspSetRxAgcTgt";
    MVCW_STRM(F);
    if (chn < 0) {
        // ResumeStrm applies this value when it is not zero, so zero stands for a target that was
        // never set. SetSendPayload writes it into the engine's configuration as well.
        s->sRxAgcTgt = static_cast<int16_t>(dwTarget);
        info(iStrmId, "DspSetRxAgcTgt when suspended.");
        return 0;
    }
    ruvedor::AgcConfig cfg{};
    m_voe->GetRxAgcConfig(chn, cfg);
    cfg.targetLeveldBOv = static_cast<uint16_t>(dwTarget);
    MVCW_TRY(iStrmId, F, "SetRxAgcConfig", m_voe->SetRxAgcConfig(chn, cfg));
    s->sRxAgcTgt = static_cast<int16_t>(dwTarget);
    return 0;
}

int MvcwVoiceEngine::DspGetRxAgcTgt(uint32_t iStrmId, uint16_t *pwTarget)
{
    MVCW_STRM("DspGetRxAgcTgt");
    ruvedor::AgcConfig cfg{};
    MVCW_TRY(iStrmId, "DspGetRxAgcTgt", "GetRxAgcConfig", m_voe->GetRxAgcConfig(chn, cfg));
    *pwTarget = cfg.targetLeveldBOv;
    return 0;
}

// The receive gain is not remembered: the record's one remembered value is
// the target, which the resume re-applies as the target.
int MvcwVoiceEngine::DspSetRxAgcGain(uint32_t iStrmId, uint32_t dwGain)
{
    static const char F[] = "DspSetRxAgcGain";
    MVCW_STRM(F);
    if (chn < 0) {
        info(iStrmId, "DspSetRxAgcGain when suspended.");
        return 0;
    }
    ruvedor::AgcConfig cfg{};
    m_voe->GetRxAgcConfig(chn, cfg);
    cfg.digitalCompressionGaindB = static_cast<uint16_t>(dwGain);
    MVCW_TRY(iStrmId, F, "SetRxAgcConfig", m_voe->SetRxAgcConfig(chn, cfg));
    return 0;
}

int MvcwVoiceEngine::DspGetRxAgcGain(uint32_t iStrmId, uint16_t *pwGain)
{
    MVCW_STRM("DspGetRxAgcGain");
    ruvedor::AgcConfig cfg{};
    MVCW_TRY(iStrmId, "DspGetRxAgcGain", "GetRxAgcConfig", m_voe->GetRxAgcConfig(chn, cfg));
    *pwGain = cfg.digitalCompressionGaindB;
    return 0;
}

/* ---- Voice activity detection, external processing ---- */

int MvcwVoiceEngine::DspSetVadEnable(uint32_t iStrmId, int bOn)
{
    static const char F[] = "DspSetVadEnable";
    MVCW_STRM(F);
    const uint8_t on = static_cast<uint8_t>(bOn != 0);
    if (chn < 0) {
        s->bVadEnable = on;
        info(iStrmId, "DspSetVadEnable when suspended.");
        return 0;
    }
    MVCW_TRY(iStrmId, F, "SetVADStatus", m_voe->SetVADStatus(chn, on, vadMode(s->ucVadMode), false));
    s->bVadEnable = on;
    statPut(s, 55, on ? "on" : "off");
    statPut(s, 56, kVadText[std::min<int>(s->ucVadMode, 3)]);
    return 0;
}

int MvcwVoiceEngine::DspGetVadEnable(uint32_t iStrmId, int *pbOn)
{
    MVCW_STRM("DspGetVadEnable");
    *pbOn = s->bVadEnable;
    return 0;
}

int MvcwVoiceEngine::DspSetVadMode(uint32_t iStrmId, uint8_t ucMode)
{
    static const char F[] = "DspSetVadMode";
    MVCW_STRM(F);
    // With detection off the mode is stored and nothing else happens; DspSetVadEnable hands it
    // over when detection goes on.
    if (chn < 0 || !s->bVadEnable) {
        s->ucVadMode = ucMode;
        return 0;
    }
    MVCW_TRY(iStrmId, F, "SetVADStatus", m_voe->SetVADStatus(chn, true, vadMode(ucMode), false));
    s->ucVadMode = ucMode;
    s->bVadEnable = 1;
    statPut(s, 55, "on");
    statPut(s, 56, kVadText[std::min<int>(ucMode, 3)]);
    return 0;
}

int MvcwVoiceEngine::DspGetVadMode(uint32_t iStrmId, uint8_t *pucMode)
{
    MVCW_STRM("DspGetVadMode");
    *pucMode = s->ucVadMode;
    return 0;
}

int MvcwVoiceEngine::EnableExtApm(int bOn)
{
    MVCW_TRY(0, "EnableExtApm", "SetExtApmStatus", m_voe->SetExtApmStatus(bOn != 0));
    return 0;
}

/* ---- Speaker and microphone ---- */

uint32_t MvcwVoiceEngine::LevelScale(uint32_t x)
{
    // Compresses a level roughly like a logarithm. Levels 0 to 8 pass unchanged, then every two
    // steps count as one: 9 gives 9, 10 gives 10, and 31 gives (23 >> 1) + 9 = 20.
    if (x < 9)
        return x;
    if (x < 32)
        return ((x - 8) >> 1) + 9;
    // From 32 on, the value is halved until it fits below 64, and k counts the halvings. A level
    // of 32767 is halved nine times and ends at 63, while 32 to 63 are not halved at all.
    uint32_t k = 0;
    while (x > 63) {
        x >>= 1;
        k++;
    }
    // Every halving is worth 8, and the remaining 32 to 63 add 4 to 7. So 32 gives 21 + 0 + 4 =
    // 25, and 32767 gives 21 + 72 + 7 = 100, the result for the highest positive 16-bit sample.
    return 21 + 8 * k + (x >> 3);
}

int MvcwVoiceEngine::SpkSetDigitalMute(int bOn)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    if (!e)
        return MVC_ERR_NO_ENV;
    MVCW_TRY(0, "SpkSetDigitalMute", "set speaker mute.", m_voe->SetOutputMute(-1, bOn != 0));
    // The same flag is written by SetPlay for all streams and read by GetPlay and OutputGetMute,
    // so it must follow each change of the mute on channel -1.
    e->bSpkMute = static_cast<uint8_t>(bOn != 0);
    return 0;
}

int MvcwVoiceEngine::SpkGetDigitalMute(int *pbOn)
{
    bool on = false;
    MVCW_TRY(0, "SpkGetDigitalMute", "get speaker mute.", m_voe->GetOutputMute(-1, on));
    *pbOn = on;
    return 0;
}

int MvcwVoiceEngine::SpkGetLv(uint32_t iStrmId, uint32_t *piLevel)
{
    static const char F[] = "SpkGetLv";
    int e = 0;
    // The id for all streams becomes channel -1, which asks for the level of the whole output. The
    // local e is an error code here, not the manager record.
    int32_t chn = chnOf(iStrmId, F, &e);
    if (e)
        return e;
    unsigned lv = 0;
    MVCW_TRY(iStrmId, F, "get speaker speech level.", m_voe->GetSpeechOutputLevelFullRange(chn, lv));
    *piLevel = LevelScale(lv);
    return 0;
}

int MvcwVoiceEngine::MicGetLv(uint32_t *piLevel)
{
    unsigned lv = 0;
    MVCW_TRY(0, "MicGetLv", "get mic speech level.", m_voe->GetSpeechInputLevelFullRange(lv));
    *piLevel = LevelScale(lv);
    return 0;
}

int MvcwVoiceEngine::MicGetPitch(uint32_t *piPitch)
{
    unsigned p = 0;
    MVCW_TRY(0, "MicGetPitch", "get mic speech pitch.", m_voe->GetSpeechInputPitch(p));
    *piPitch = p;
    return 0;
}

// The output (speaker) or input (microphone) scaling of a stream or of all.
struct MvcwVoiceEngine::ScaleSide {
    const char *pcSet, *pcGet, *pcAllText, *pcStrmText, *pcGetText, *pcSuspended;
    // Pointers to members let setScale and getScale serve both directions with one body. pfStored
    // selects the float of the stream record that outlasts a suspend.
    float ST_MVCW_STRM::*pfStored;
    int (MvcwVoe::*pfnSet)(int, float);
    int (MvcwVoe::*pfnGet)(int, float &);
};

// Filled by position. The first six entries are all strings, so swapping two of them or reordering
// the struct still compiles and merely logs the wrong text.
const MvcwVoiceEngine::ScaleSide MvcwVoiceEngine::kSpkScale = {
    "SpkSetScale", "SpkGetScale", "SetChannelOutputVolumeScaling", "set speaker scale.",
    "GetChannelOutputVolumeScaling", "SpkSetScale when suspended.", &ST_MVCW_STRM::fSpkScale,
    &MvcwVoe::SetChannelOutputVolumeScaling, &MvcwVoe::GetChannelOutputVolumeScaling};
const MvcwVoiceEngine::ScaleSide MvcwVoiceEngine::kMicScale = {
    "MicSetScale", "MicGetScale", "SetChannelInputVolumeScaling", "set mic scale.", "get mic scale.",
    "MicSetScale when suspended.", &ST_MVCW_STRM::fMicScale, &MvcwVoe::SetChannelInputVolumeScaling,
    &MvcwVoe::GetChannelInputVolumeScaling};

int MvcwVoiceEngine::setScale(const ScaleSide &k, uint32_t iStrmId, float fScale)
{
    // The scale for all streams goes to channel -1 and into no record. A stream that is resumed
    // later gets its own stored value and not this one.
    if (iStrmId == kMvcwAllStrm) {
        MVCW_TRY(iStrmId, k.pcSet, k.pcAllText, (m_voe.get()->*k.pfnSet)(-1, fScale));
        return 0;
    }
    MVCW_STRM(k.pcSet);
    if (chn < 0) {
        s->*k.pfStored = fScale;
        info(iStrmId, "%s", k.pcSuspended);
        return 0;
    }
    MVCW_TRY(iStrmId, k.pcSet, k.pcStrmText, (m_voe.get()->*k.pfnSet)(chn, fScale));
    // Stored after the engine accepted it, so that ResumeStrm does not repeat a value that was
    // refused.
    s->*k.pfStored = fScale;
    return 0;
}

int MvcwVoiceEngine::getScale(const ScaleSide &k, uint32_t iStrmId, float *pfScale)
{
    int e = 0;
    // Reading needs a channel, because the answer comes from the engine. A suspended stream gets
    // MVC_ERR_NO_CHANNEL here although setScale accepts a value for it.
    int32_t chn = chnOf(iStrmId, k.pcGet, &e);
    if (e)
        return e;
    float f = 0;
    MVCW_TRY(iStrmId, k.pcGet, k.pcGetText, (m_voe.get()->*k.pfnGet)(chn, f));
    *pfScale = f;
    return 0;
}

int MvcwVoiceEngine::SpkSetScale(uint32_t iStrmId, float fScale)
{
    return setScale(kSpkScale, iStrmId, fScale);
}

int MvcwVoiceEngine::SpkGetScale(uint32_t iStrmId, float *pfScale)
{
    return getScale(kSpkScale, iStrmId, pfScale);
}

int MvcwVoiceEngine::MicSetScale(uint32_t iStrmId, float fScale)
{
    return setScale(kMicScale, iStrmId, fScale);
}

int MvcwVoiceEngine::MicGetScale(uint32_t iStrmId, float *pfScale)
{
    return getScale(kMicScale, iStrmId, pfScale);
}

/* ---- Audio hooks ---- */

int MvcwVoiceEngine::SetPlayoutFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie)
{
    // The filter for the mixed signal of all channels lives in the manager record and is
    // registered on channel -1; a single stream's filter lives in the stream record. Process makes
    // the same choice when audio arrives.
    if (iStrmId == kMvcwAllStrm) {
        MVCW_ENV("SetPlayoutFilter");
        return SetExtProcess(-1, ruvedor::kPlaybackAllChannelsMixed, &e->stGlobalPlayFilter, pfnFilter, ulCookie);
    }
    MVCW_STRM("SetPlayoutFilter");
    return SetExtProcess(chn, ruvedor::kPlaybackPerChannel, &s->stPlayFilter, pfnFilter, ulCookie);
}

int MvcwVoiceEngine::SetRecordFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie)
{
    if (iStrmId == kMvcwAllStrm) {
        MVCW_ENV("SetRecordFilter");
        return SetExtProcess(-1, ruvedor::kRecordingAllChannelsMixed, &e->stGlobalRecFilter, pfnFilter, ulCookie);
    }
    MVCW_STRM("SetRecordFilter");
    return SetExtProcess(chn, ruvedor::kRecordingPerChannel, &s->stRecFilter, pfnFilter, ulCookie);
}

int MvcwVoiceEngine::SetExtProcess(int32_t iChnId, int iType, ST_MVCW_FILTER *f, PFN_MVCFILTER pfnFilter,
                                   unsigned long ulCookie)
{
    const auto type = static_cast<ruvedor::ProcessingTypes>(iType);
    auto fail = [&](int r) {
        return engineFail(static_cast<uint32_t>(iChnId), "SetExtProcess", "RegisterExternalMediaProcessing", r);
    };
    // With the same function just the cookie changes, and the engine registration stays. Clearing
    // a filter that is not set also ends here, since null equals null.
    if (f->pfnFilter == pfnFilter) {
        std::unique_lock<std::shared_mutex> l(m_filterLock);
        f->ulCookie = ulCookie;
        return 0;
    }
    if (f->pfnFilter) {
        // The engine is told before the lock is taken. Process takes m_filterLock on the engine's
        // side, so holding it exclusively during an engine call that waits for Process would block
        // both.
        int r = m_voe->DeRegisterExternalMediaProcessing(iChnId, type);
        {
            // Waits for a call of the old filter that is still running.
            std::unique_lock<std::shared_mutex> l(m_filterLock);
            f->pfnFilter = nullptr;
            f->ulCookie = ulCookie;
        }
        // The result of the deregistration counts when the filter is being removed. When another
        // one follows, the registration below decides.
        if (!pfnFilter)
            return r == 0 ? 0 : fail(r);
    } else {
        std::unique_lock<std::shared_mutex> l(m_filterLock);
        f->ulCookie = ulCookie;
        if (!pfnFilter)
            return 0;
    }
    // The engine gets this object and not the filter; its calls arrive in Process, which looks the
    // filter up. Until the pointer is set below, Process finds null and leaves the audio as it is.
    int r = m_voe->RegisterExternalMediaProcessing(iChnId, type, *this);
    if (r != 0)
        return fail(r);
    // The function is stored last, after the cookie and the registration. A failed registration
    // therefore leaves the pointer null, and the next call with the same filter tries again
    // instead of taking the shortcut for an unchanged function.
    std::unique_lock<std::shared_mutex> l(m_filterLock);
    f->pfnFilter = pfnFilter;
    return 0;
}

void MvcwVoiceEngine::Process(int channel, ruvedor::ProcessingTypes type, int16_t audio10ms[], int length,
                              int samplingFreq, int channels)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    if (!e || static_cast<int>(type) < 0 || static_cast<int>(type) > 3 || !audio10ms || length <= 0)
        return;
    // The byte length of the whole interleaved buffer.
    const int bytes = length * std::max(channels, 1) * 2;
    // Taken just for the two per-channel types, but declared out here so that it lasts to the end:
    // f then points into a stream record, which must stay in place while the filter runs. The
    // registry lock comes before m_filterLock.
    std::shared_lock<std::shared_mutex> reg(Mvcw_RegistryLock(), std::defer_lock);
    const ST_MVCW_FILTER *f;
    uint32_t id = kMvcwAllStrm;
    if (type == ruvedor::kPlaybackPerChannel || type == ruvedor::kRecordingPerChannel) {
        reg.lock();
        ST_MVCW_STRM *s = Mvcw_StrmFromChannel(channel);
        if (!s)
            return;
        id = s->dwId;
        f = type == ruvedor::kPlaybackPerChannel ? &s->stPlayFilter : &s->stRecFilter;
    } else {
        f = type == ruvedor::kPlaybackAllChannelsMixed ? &e->stGlobalPlayFilter : &e->stGlobalRecFilter;
    }
    std::shared_lock<std::shared_mutex> l(m_filterLock);
    // The filter works on the engine's buffer in place. It runs with m_filterLock held shared, so
    // it must not set or clear a filter itself, which needs the same lock exclusively. With a
    // length of 160 and two channels, bytes is 160 * 2 * 2 = 640.
    if (f->pfnFilter)
        f->pfnFilter(f->ulCookie, id, audio10ms, bytes, samplingFreq, channels);
}

int MvcwVoiceEngine::SetApmDataOutput(ruvedor::APMDataOutputCallback pfnCb, void *pCookie)
{
    // The former callback goes first, so a new one replaces it and null simply ends the output.
    m_voe->DeRegisterAPMDataOutput();
    if (pfnCb)
        m_voe->RegisterAPMDataOutput(pCookie, pfnCb);
    return 0;
}

int MvcwVoiceEngine::RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iA, int iB, int iC, int bFlag1,
                                                       int bFlag2)
{
    static const char F[] = "RecRegisterGeneralProcessObserver";
    MVCW_STRM(F);
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s can't be registered when suspended.", F);
        return -1;
    }
    s->dwStatTicks = 0;
    // The fixed false is the argument that MediaSelfHelpCaptStart passes as true; it tells a
    // stream's observer from that capture. The matching deregistration below repeats it.
    return m_voe->RegisterGeneralProcessObserver(chn, iA, iB, iC, bFlag1 != 0, false, bFlag2 != 0);
}

int MvcwVoiceEngine::RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int bFlag)
{
    static const char F[] = "RecDeRegisterGeneralProcessObserver";
    MVCW_STRM(F);
    if (chn < 0) {
        err(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s can't be deRegistered when suspended.", F);
        return -1;
    }
    return m_voe->DeRegisterGeneralProcessObserver(chn, false, bFlag != 0);
}

int MvcwVoiceEngine::MediaSelfHelpCaptStart(int iA, int iB, int iC)
{
    static const char F[] = "MediaSelfHelpCaptStart";
    uint32_t id = 0;
    // Opens a stream whose local and remote address and port are the same, so what it sends comes
    // back to its own port.
    int r = Mvc_Open("127.0.0.1", 37000, &id);
    if (r != 0)
        return engineFail(0, F, "Open", r);
    // Kept before the remaining steps. If one of them fails, MediaSelfHelpCaptStop still knows the
    // stream and closes it.
    m_iSelfHelpStrm = static_cast<int32_t>(id);
    if ((r = Mvc_SetRmtAddr(id, "127.0.0.1", 37000)) != 0)
        return engineFail(id, F, "SetRmtAddr", r);
    if ((r = Mvc_SetSend(id, 1)) != 0)
        return engineFail(id, F, "SetSend", r);
    return m_voe->RegisterGeneralProcessObserver(-1, iA, iB, iC, false, true, false);
}

int MvcwVoiceEngine::MediaSelfHelpCaptStop()
{
    // A negative id means that no capture stream is open, which makes a second stop harmless: it
    // answers 0 without calling the engine.
    if (m_iSelfHelpStrm < 0)
        return 0;
    Mvc_Close(static_cast<uint32_t>(m_iSelfHelpStrm));
    m_iSelfHelpStrm = -1;
    return m_voe->DeRegisterGeneralProcessObserver(-1, true, false);
}

int MvcwVoiceEngine::SetAudioPlayMark(uint32_t iStrmId, int bOn, const struct tagMVC_AUDIO_PLAY_MARK *pstMarks,
                                      int iCount)
{
    static const char F[] = "SetAudioPlayMark";
    MVCW_STRM(F);
    // The engine's parameter is not const, hence the cast. A negative count becomes 0, since as
    // unsigned it would turn into a huge number of marks.
    MVCW_TRY(iStrmId, F, "set audio play mark.",
             m_voe->SetAudioPlayMark(chn, bOn != 0, const_cast<struct tagMVC_AUDIO_PLAY_MARK *>(pstMarks),
                                     static_cast<unsigned>(std::max(iCount, 0))));
    return 0;
}
