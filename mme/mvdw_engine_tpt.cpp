// The transport, protection and enhancement settings of a stream: most
// store the wanted value first and reach the engine only when the stream has
// a channel (and, for encoder settings, has been started), so a resume or a
// start applies what was stored meanwhile.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "mme/mme_frame.h"
#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_timer.h"

namespace {

// Passed to strm() as the text for a failed lookup. The methods that use it return MVD_ERR_STRM_ID
// when strm() gives null, before they touch any stream field.
const char kBadId[] = "invalid stream id.";

// The engine's header-extension type and the statistics name per index.
struct MvdwExtType {
    ruvedor::ViERTPExtensionType eType;
    const char *pcName;
};
// The position in this table is the iIndex that callers give RtpSetExt and also the position in
// aucRtpExtId, so entries can't be reordered or removed without breaking both. RicSetRtpExt relies
// on position 3 being the application data entry. Positions 0 and 1 share one engine type, which
// RtpSetExt has to allow for when one of them is cleared.
const MvdwExtType kMvdwExtTypes[9] = {
    {ruvedor::kViERtpExtensionRotateAngle, "EAL"},
    {ruvedor::kViERtpExtensionRotateAngle, "EAL"},
    {ruvedor::kViERtpExtensionVideoOrientation, "CVO"},
    {ruvedor::kViERtpExtensionApplicationData, "APP"},
    {ruvedor::kViERtpExtensionPictureId, "PID"},
    {ruvedor::kViERtpExtensionTransmissionTimestamp, "TS"},
    {ruvedor::kViERtpExtensionTransmissionTimeOffset, "TO"},
    {ruvedor::kViERtpExtensionPaddingSize, "PD"},
    {ruvedor::kViERtpExtensionTemporalId, "TID"},
};

// Statistics lines written here.
enum {
    // These numbers go to the Mvdw_StatPutValue functions together with s->pcStatText, so they
    // must agree with the layout of that text. A wrong number puts a value on another setting's
    // line.
    kLnRtcpMux = 42,
    kLnFir = 51,
    kLnKeyInterval = 52,
    kLnRtx = 55,
    kLnTmmbr = 56,
    kLnArs = 59,
    kLnBrMin = 60,
    kLnBrMax = 61,
    kLnFrMin = 62,
    kLnFrMax = 63,
    kLnResCtrl = 64,
    kLnResMode = 65,
    kLnFrCtrl = 66,
    kLnCpuCtrl = 67,
    kLnCpuTarget = 68,
    kLnEnhColor = 71,
    kLnEnhBright = 72,
    kLnEnhContrast = 73,
    kLnRtpExt = 74,
};

// The lowest ARS bit rate a caller may ask for.
constexpr uint32_t kMvdwArsFloorBr = 10000;
// RedSetEnable falls back to this when no FEC payload type was set. It lies within the 1 to 127
// range that RedSetPayload accepts.
constexpr uint8_t kMvdwDefaultFecPt = 123;

// pcFunc is the one argument handed on for pcFmt, so the format must hold exactly one %s and no
// other conversion.
void mvdwLog(uint32_t iId, uint32_t iLevel, const char *pcFmt, const char *pcFunc)
{
    MvdLogCollection(MVD_LOG_NAME, iId, iLevel, pcFmt, pcFunc);
}

// The result lies in lo to hi for ordinary numbers. A NaN fails both comparisons and comes back
// unchanged, so callers that can see one must still check the result, as RicSetParm does when it
// turns floats into bytes.
float mvdwClamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// An iChnId of -1 marks a suspended stream. Call this before handing iChnId to the engine, and
// after storing any value that must outlive the suspension. It logs at iLevel only when it returns
// true; what to return to the caller is left to the method, and some report success while others
// return kErrSuspended.
bool MvdwVideoEngine::tptSuspended(ST_MVDW_STRM *s, const char *pcFunc, uint32_t iLevel)
{
    if (s->iChnId != -1)
        return false;
    mvdwLog(s->dwId, iLevel, "%s do nothing when suspended.", pcFunc);
    return true;
}

// Callers must have checked with engineCodecByName that the engine knows the codecs, because the
// lookups here ignore their result. A red payload of 0 means FEC without RED, so just the ulpfec
// record is registered. If red succeeds and ulpfec then fails, the red registration stays in the
// engine and the error is returned.
int MvdwVideoEngine::tptRegisterRedFec(ST_MVDW_STRM *s, const char *pcFunc)
{
    // The engine's own records, with the stream's payload types.
    ruvedor::VideoCodec c{};
    int r = 0;
    if (s->ucRedPayload != 0) {
        engineCodecByName("red", &c);
        c.payloadType = s->ucRedPayload;
        if ((r = m_vie->SetReceiveCodec(s->iChnId, c)) != 0)
            return engineFail(s->dwId, pcFunc, "SetReceiveCodec red", r);
    }
    // The record is cleared so that nothing from the red lookup carries over into the ulpfec
    // registration.
    c = {};
    engineCodecByName("ulpfec", &c);
    c.payloadType = s->ucFecPayload;
    if ((r = m_vie->SetReceiveCodec(s->iChnId, c)) != 0)
        return engineFail(s->dwId, pcFunc, "SetReceiveCodec fec", r);
    return 0;
}

// Shared path for settings with one engine call. store runs on any known stream, call runs only
// with a channel (and a started stream if bNeedStart is set), and done runs only after call
// returned 0, which makes it the place for statistics. Returning 0 can therefore mean "stored, not
// applied yet". If call fails, the stored value stays and the error goes through engineFail. The
// callables run before this returns, so callers may capture their parameters by reference.
template <class Store, class Call, class Done>
int MvdwVideoEngine::tptSetting(uint32_t iStrmId, const char *pcFunc, bool bNeedStart, const char *pcStep, Store store,
                                Call call, Done done)
{
    ST_MVDW_STRM *s = strm(iStrmId, pcFunc, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    store(s);
    // The start test comes first, so a stream that still has to be started returns quietly without
    // the suspended log line.
    if ((bNeedStart && !s->bStarted) || tptSuspended(s, pcFunc))
        return 0;
    if (int r = call(s))
        return engineFail(iStrmId, pcFunc, pcStep, r);
    done(s);
    return 0;
}

// For settings that are just kept in the stream: no engine call is made here, so the channel and
// start state don't matter and success means only that the stream was found.
template <class Store> int MvdwVideoEngine::tptStore(uint32_t iStrmId, const char *pcFunc, Store store)
{
    ST_MVDW_STRM *s = strm(iStrmId, pcFunc, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    store(s);
    return 0;
}

// Unlike tptSetting, this changes the stored flag on a live channel only after the engine accepted
// it, so a failed call leaves the old state in place. While suspended the flag is stored at once.
// It does not look at bStarted, and pcFunc serves as both the function and the step name in the
// error report.
int MvdwVideoEngine::tptEnhance(uint32_t iStrmId, const char *pcFunc, uint8_t ST_MVDW_STRM::*pField, int iLine,
                                int (MvdwVie::*pfnCall)(int, bool), int bOn)
{
    ST_MVDW_STRM *s = strm(iStrmId, pcFunc, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (tptSuspended(s, pcFunc)) {
        s->*pField = bOn ? 1 : 0;
        return 0;
    }
    if (int r = (m_vie.get()->*pfnCall)(s->iChnId, bOn != 0))
        return engineFail(iStrmId, pcFunc, pcFunc, r);
    s->*pField = bOn ? 1 : 0;
    Mvdw_StatPutValueBool(s->pcStatText, static_cast<unsigned>(iLine), s->*pField);
    return 0;
}

// Creates the timer on first use and reuses it afterwards. A failed create puts MVDW_NONE back, so
// the next call tries again instead of using a bad id. A running timer is stopped before it is
// started with the new length.
int MvdwVideoEngine::tptArmKeyTimer(ST_MVDW_STRM *s)
{
    if (s->dwKeyTmrId == MVDW_NONE && Zos_TimerCreate(Mvd_TaskGetId(), 2, &s->dwKeyTmrId) != 0) {
        s->dwKeyTmrId = MVDW_NONE;
        mvdwLog(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s create keyframe timer.", "TptSetKeyInterval");
        return MVD_ERR_OS;
    }
    if (Zos_TimerIsRun(s->dwKeyTmrId))
        Zos_TimerStop(s->dwKeyTmrId);
    // The short repeat length applies while dwKeyCount is below dwKeyRepeat, then the normal
    // interval takes over. With dwKeyRepeat 3, counts 0, 1 and 2 give MVDW_KEY_REPEAT_LEN and
    // count 3 gives dwKeyInterval.
    uint32_t len = s->dwKeyCount < s->dwKeyRepeat ? MVDW_KEY_REPEAT_LEN : s->dwKeyInterval;
    if (Zos_TimerStart(s->dwKeyTmrId, MVDW_TMR_KEY, len, s->dwId, nullptr) != 0) {
        mvdwLog(s->dwId, ZOS_LOG_LEVEL_ERROR, "%s start keyframe timer error", "TptSetKeyInterval");
        return MVD_ERR_OS;
    }
    return 0;
}

/* ---- RTP header extensions, application packets and remote zoom ---- */

int MvdwVideoEngine::SetRtpExtApplicationPackets(uint32_t iStrmId, uint8_t ucExtId, uint8_t *pucData, uint8_t ucLen,
                                                 uint8_t ucExtra, int bFlag)
{
    static const char kF[] = "SetRtpExtApplicationPackets";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (tptSuspended(s, kF))
        return kErrSuspended;
    int r = m_vie->SetRtpExtApplicationPackets(s->iChnId, ucExtId, pucData, ucLen, ucExtra, bFlag != 0);
    return r ? engineFail(iStrmId, kF, kF, r) : 0;
}

// Sends the caller's packet first, then the remote zoom start packet if one is pending. The
// pending packet goes out under ucRicExtId, not under the caller's ucExtId, and is not tried if
// the caller's own packet failed.
int MvdwVideoEngine::RtpExtAppSend(uint32_t iStrmId, uint8_t ucExtId, const uint8_t *pucData, uint8_t ucLen,
                                   uint8_t ucExtra)
{
    static const char kF[] = "RtpExtAppSend";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_WARN, "%s not send when suspended.", kF);
        return kErrSuspended;
    }
    int r = m_vie->SendApplicationDefinedRTPExtension(s->iChnId, ucExtId, pucData, ucLen, ucExtra);
    if (r)
        return engineFail(iStrmId, kF, "SendApplicationDefinedRTPExtension", r);
    if (s->dwRicPending) {
        // The peer learns of remote zoom with the first packet after enabling.
        static const uint8_t kInit[3] = {0, 0, 255};
        r = m_vie->SendApplicationDefinedRTPExtension(s->iChnId, s->ucRicExtId, kInit, 3, ucExtra);
        // Cleared before the result is checked, so the start packet is tried once and a failure
        // does not make later sends repeat it.
        s->dwRicPending = 0;
        if (r)
            return engineFail(iStrmId, kF, "SendApplicationDefinedRTPExtension 2", r);
    }
    return 0;
}

// Besides storing the id, this resets the zoom state to 0, so RicSetParm answers kErrNoZoomReport
// until that state is set again. The registration goes through RtpSetExt at index 3, which also
// takes the id away from any other extension that held it. Its result is not passed on.
int MvdwVideoEngine::RicSetRtpExt(uint32_t iStrmId, uint8_t ucExtId)
{
    ST_MVDW_STRM *s = strm(iStrmId, "RicSetRtpExt", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->ucRicExtId = ucExtId;
    s->ucRicSubId = 255;
    s->dwZoomState = 0;
    RtpSetExt(iStrmId, 3, ucExtId);
    return 0;
}

// The enable flag is stored even when kErrSuspended is returned. Enabling on a live channel sends
// the start packet at once; dwRicPending is cleared first, so RtpExtAppSend does not add a second
// copy.
int MvdwVideoEngine::RicSetEnable(uint32_t iStrmId, int bOn)
{
    ST_MVDW_STRM *s = strm(iStrmId, "RicSetEnable", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->dwRicEnable = bOn ? 1 : 0;
    s->dwRicPending = 0;
    if (s->iChnId == -1) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "ZoomInit failed.");
        return kErrSuspended;
    }
    if (bOn) {
        // In the encoding RicSetParm uses, these bytes are x 0, y 0 and size 1, the whole picture.
        static const uint8_t kInit[3] = {0, 0, 255};
        RtpExtAppSend(iStrmId, s->ucRicExtId, kInit, 3, s->ucRicSubId);
    }
    return 0;
}

// Works out a new view region from the last stored one and sends it as three bytes. The region is
// a corner x, y and a size, as fractions of the picture, so a smaller size means a closer view.
// The stored fZoomX, fZoomY and fZoomSize are read here but not changed.
int MvdwVideoEngine::RicSetParm(uint32_t iStrmId, float fFocusX, float fFocusY, float fZoom, float fPanX,
                                float fPanY)
{
    ST_MVDW_STRM *s = strm(iStrmId, "RicSetParm", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "SetZoom failed.");
        return kErrSuspended;
    }
    // One request is allowed per nonzero dwZoomState: the end of this method sets it back to 0, so
    // a second call before the state is set again is refused. This keeps a new region from being
    // computed on an outdated one.
    if (s->dwZoomState == 0 || s->dwRicEnable == 0)
        return kErrNoZoomReport;
    float size = s->fZoomSize, x = s->fZoomX, y = s->fZoomY;
    // When the view is already at the smallest size, 0.25, and the caller zooms in further, the
    // stored region is sent as it is and the pan values are not applied either.
    if (!(fZoom > 1 && size <= 0.25f)) {
        // The focus point is given relative to the current region and converted here to picture
        // coordinates. With x 0.2, size 0.5 and fFocusX 0.5 it becomes 0.2 + 0.5 * 0.5 = 0.45.
        float fx = std::min(x + size * fFocusX, 1.0f);
        float fy = std::min(y + size * fFocusY, 1.0f);
        // From size 1, a zoom of 2 gives 0.5. Zooming out stops at 1, the whole picture, and
        // zooming in stops at 0.25.
        float ns = mvdwClamp(size / fZoom, 0.25f, 1.0f);
        // A region of size 0 scales from nothing: keep the focus point.
        float k = size > 0 ? ns / size : 0;
        // The corner may reach at most 1 - ns, so that corner plus size stays inside the picture.
        // For size 0.5 the largest x or y is 0.5.
        float edge = 1 - ns;
        // Scales around the focus point, which stays in the same place in the view. From x 0 and
        // size 1 with focus 0.5 and zoom 2, k is 0.5 and x becomes 0 * 0.5 + 0.5 * 0.5 = 0.25.
        // Without pan the bytes sent are 63, 63 and 127, as the cast drops the fraction.
        x = mvdwClamp(x * k + fx * (1 - k), 0, edge);
        y = mvdwClamp(y * k + fy * (1 - k), 0, edge);
        // Pan is measured in units of the new view size and subtracted, so a positive value moves
        // the region towards 0. With size 0.5, x 0.25 and fPanX 0.2, x becomes 0.25 - 0.1 = 0.15.
        x = mvdwClamp(x - mvdwClamp(ns * fPanX, -1, 1), 0, edge);
        y = mvdwClamp(y - mvdwClamp(ns * fPanY, -1, 1), 0, edge);
        size = ns;
    }
    // NaN or out-of-range inputs end here as 0 rather than undefined casts.
    auto byte = [](float v) { return static_cast<uint8_t>(v >= 0 && v <= 1 ? v * 255 : 0); };
    const uint8_t region[3] = {byte(x), byte(y), byte(size)};
    RtpExtAppSend(iStrmId, s->ucRicExtId, region, 3, s->ucRicSubId);
    s->dwZoomState = 0;
    return 0;
}

// Gives extension iIndex the wire id ucExtId, or removes it when ucExtId is 0. The stored ids are
// updated first, so a suspended stream still records the change. On a live channel the engine type
// is always deregistered and then registered again if an id remains. A failing engine call does
// not stop the following ones, and the stored ids are not rolled back.
int MvdwVideoEngine::RtpSetExt(uint32_t iStrmId, uint32_t iIndex, uint8_t ucExtId)
{
    static const char kF[] = "RtpSetExt";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (iIndex >= 9) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid type %d", kF,
                         static_cast<int>(iIndex));
        return MVD_ERR_PARM;
    }
    const bool chn = s->iChnId != -1;
    int r = 0;
    // The first engine failure is the one reported.
    auto keep = [&r](int x) {
        if (r == 0)
            r = x;
    };
    s->aucRtpExtId[iIndex] = ucExtId;
    // An id of 0 means "not used" and may sit in many slots, so it is left out of the duplicate
    // search. Example: slot 2 holds 5 and slot 5 is now given 5; slot 2 becomes 0 and its type is
    // deregistered. This must happen before the registration below: slots 0 and 1 share a type,
    // and deregistering later would remove the new entry.
    for (uint32_t i = 0; i < 9 && ucExtId != 0; i++) {
        if (i == iIndex || s->aucRtpExtId[i] != ucExtId)
            continue;
        // One wire id names one extension.
        s->aucRtpExtId[i] = 0;
        if (chn) {
            keep(m_vie->DeregisterSendRtpHeaderExtension(s->iChnId, kMvdwExtTypes[i].eType));
            keep(m_vie->DeregisterReceiveRtpHeaderExtension(s->iChnId, kMvdwExtTypes[i].eType));
        }
    }
    // Lists the names of the slots in use for the statistics, for example "CVO|TS" when slots 2
    // and 5 hold ids.
    std::string names;
    for (uint32_t i = 0; i < 9; i++)
        if (s->aucRtpExtId[i] != 0)
            names += (names.empty() ? "" : "|") + std::string(kMvdwExtTypes[i].pcName);
    if (tptSuspended(s, kF))
        return 0;
    const ruvedor::ViERTPExtensionType t = kMvdwExtTypes[iIndex].eType;
    // Indexes 0 and 1 name one engine extension: clearing one of them keeps
    // the extension the other still holds (the resume walks every index).
    uint8_t wire = ucExtId;
    // Runs only when a slot is being cleared. If slot 0 holds 4 and slot 1, holding 7, is set to
    // 0, wire becomes 4 and the rotation extension is registered again under 4. For types with one
    // slot nothing matches and wire stays 0.
    for (uint32_t i = 0; i < 9 && wire == 0; i++)
        if (i != iIndex && kMvdwExtTypes[i].eType == t)
            wire = s->aucRtpExtId[i];
    keep(m_vie->DeregisterReceiveRtpHeaderExtension(s->iChnId, t));
    keep(m_vie->DeregisterSendRtpHeaderExtension(s->iChnId, t));
    if (wire != 0) {
        keep(m_vie->RegisterSendRtpHeaderExtension(s->iChnId, t, wire));
        keep(m_vie->RegisterReceiveRtpHeaderExtension(s->iChnId, t, wire));
    }
    if (r)
        return engineFail(iStrmId, kF, "RegisterReceiveRtpHeaderExtension", r);
    Mvdw_StatPutValueStr(s->pcStatText, kLnRtpExt, names.empty() ? "N/A" : names.c_str());
    return 0;
}

/* ---- RTP and RTCP ---- */

int MvdwVideoEngine::RtpSetSsrc(uint32_t iStrmId, uint32_t iKind, uint32_t dwSsrc)
{
    // The stream is looked up here just to settle which error wins: a bad kind on an unknown
    // stream goes on to tptSetting, whose own lookup then reports the id. For the accepted kinds 0
    // to 3 the mask in the store step changes nothing.
    if (iKind > 3 && Mvdw_StrmFromId(iStrmId)) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid type %d", "RtpSetSsrc",
                         static_cast<int>(iKind));
        return MVD_ERR_PARM;
    }
    return tptSetting(
        iStrmId, "RtpSetSsrc", false, "SetLocalSSRC", [&](ST_MVDW_STRM *s) { s->adwSsrc[iKind & 3] = dwSsrc; },
        [&](ST_MVDW_STRM *s) {
            return m_vie->SetLocalSSRC(s->iChnId, dwSsrc, static_cast<ruvedor::ViEStreamType>(iKind), 0);
        },
        [](ST_MVDW_STRM *) {});
}

int MvdwVideoEngine::RtpSetKeepalive(uint32_t iStrmId, int bOn, int iPayload, uint32_t dwInterval)
{
    return tptSetting(
        iStrmId, "RtpSetKeepalive", false, "SetRTPKeepAliveStatus",
        [&](ST_MVDW_STRM *s) {
            s->bKeepAlive = bOn ? 1 : 0;
            s->dwKeepAlivePayload = static_cast<uint32_t>(iPayload);
            s->dwKeepAliveInterval = dwInterval;
        },
        [&](ST_MVDW_STRM *s) { return m_vie->SetRTPKeepAliveStatus(s->iChnId, bOn != 0, iPayload, dwInterval); },
        [](ST_MVDW_STRM *) {});
}

// Notification is on if either timeout is nonzero, and both values are then passed as given: 0 and
// 5 switch it on with an RTP value of 0. Two zeros switch it off. The engine's result is not
// checked, so 0 is returned whenever the stream exists.
int MvdwVideoEngine::RtpSetTimeout(uint32_t iStrmId, uint32_t dwRtp, uint32_t dwRtcp)
{
    ST_MVDW_STRM *s = strm(iStrmId, "RtpSetTimeout", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->dwRtpTimeout = dwRtp;
    s->dwRtcpTimeout = dwRtcp;
    if (s->iChnId != -1) {
        bool on = dwRtp != 0 || dwRtcp != 0;
        m_vie->SetPacketTimeoutNotification(s->iChnId, on, on ? static_cast<int>(dwRtp) : 0,
                                            on ? static_cast<int>(dwRtcp) : 0);
    }
    return 0;
}

int MvdwVideoEngine::RtcpEnable(uint32_t iStrmId, int bOn)
{
    return tptSetting(
        iStrmId, "RtcpEnable", false, "SetRTCPStatus", [&](ST_MVDW_STRM *s) { s->bRtcp = bOn ? 1 : 0; },
        [&](ST_MVDW_STRM *s) {
            return m_vie->SetRTCPStatus(s->iChnId, bOn ? ruvedor::kViERtcpCompound : ruvedor::kViERtcpNone);
        },
        [](ST_MVDW_STRM *) {});
}

// The flag is stored in every case. If one of the external send callbacks is set, the engine is
// not told and the statistics line is not written, but the call still counts as a success.
int MvdwVideoEngine::RtcpEnableMux(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "RtcpEnableMux";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->bRtcpMux = bOn ? 1 : 0;
    if (tptSuspended(s, kF))
        return 0;
    if (s->pfnSendE || s->pfnSendEN || s->pfnSendEL) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_INFO, "%s use external transport.", kF);
        return 0;
    }
    int r = m_vie->EnableRtcpMux(s->iChnId, bOn != 0);
    if (r)
        return engineFail(iStrmId, kF, "EnableRtcpMux", r);
    Mvdw_StatPutValueBool(s->pcStatText, kLnRtcpMux, s->bRtcpMux);
    return 0;
}

// Reads two engine reports into locals and copies them out only after both succeeded, so an engine
// error leaves the caller's values untouched.
int MvdwVideoEngine::RtcpGetSta(uint32_t iStrmId, uint32_t *pdwLost, uint32_t *pdwCumLost, uint32_t *pdwLostPct,
                                uint32_t *pdwExtMax, uint32_t *pdwJitter, uint32_t *pdwRtt, uint32_t *pdwBytesSent,
                                uint32_t *pdwPktsSent, uint32_t *pdwBytesRecv, uint32_t *pdwPktsRecv)
{
    static const char kF[] = "RtcpGetSta";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (tptSuspended(s, kF))
        return 0;
    unsigned short fl = 0;
    unsigned cl = 0, lp = 0, em = 0, jit = 0, bs = 0, ps = 0, br = 0, pr = 0;
    int rtt = 0;
    int r = m_vie->GetSentRTCPStatistics(s->iChnId, fl, cl, lp, em, jit, rtt);
    if (r)
        return engineFail(iStrmId, kF, "GetSentRTCPStatistics", r);
    if ((r = m_vie->GetRTPStatistics(s->iChnId, bs, ps, br, pr)) != 0)
        return engineFail(iStrmId, kF, "GetRTPStatistics", r);
    // Any out-parameter may be left out.
    auto put = [](uint32_t *p, uint32_t v) {
        if (p)
            *p = v;
    };
    // The engine reports the lost fraction in 256ths, as RTCP does, and this turns it into a whole
    // percentage, rounded down: 64 gives 25, and the largest value, 255, gives 99.
    put(pdwLost, fl * 100u / 256u);
    put(pdwCumLost, cl);
    put(pdwLostPct, lp);
    put(pdwExtMax, em);
    // RTP video timestamps run at 90 kHz, so 90 units are one millisecond: a jitter of 900 is
    // reported as 10.
    put(pdwJitter, jit / 90);
    put(pdwRtt, static_cast<uint32_t>(rtt));
    put(pdwBytesSent, bs);
    put(pdwPktsSent, ps);
    put(pdwBytesRecv, br);
    put(pdwPktsRecv, pr);
    return 0;
}

// The packet is not queued. While suspended it is dropped with kErrSuspended, and the caller must
// send it again later.
int MvdwVideoEngine::RtcpAppSend(uint32_t iStrmId, uint8_t ucSubType, uint32_t dwName, uint8_t *pucData,
                                 uint16_t wLen)
{
    static const char kF[] = "RtcpAppSend";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "RtcpAppSend not send when suspended.");
        return kErrSuspended;
    }
    int r = m_vie->SendApplicationDefinedRTCPPacket(s->iChnId, ucSubType, dwName,
                                                    reinterpret_cast<const char *>(pucData), wLen);
    return r ? engineFail(iStrmId, kF, "SendApplicationDefinedRTCPPacket", r) : 0;
}

// The name goes straight to the engine and is not kept in the stream here, so a call made while
// suspended has no lasting effect and must be repeated once a channel exists. RtcpSetSDESName
// works the same way.
int MvdwVideoEngine::RtcpSetSDESCName(uint32_t iStrmId, char *pcName)
{
    static const char kF[] = "RtcpSetSDESCName";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "RtcpSetSDECName not set when suspended.");
        return kErrSuspended;
    }
    int r = m_vie->SetRTCPCName(s->iChnId, pcName);
    return r ? engineFail(iStrmId, kF, "SetRTCPCName", r) : 0;
}

int MvdwVideoEngine::RtcpSetSDESName(uint32_t iStrmId, uint8_t *pucName, uint8_t ucLen)
{
    static const char kF[] = "RtcpSetSDESName";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "RtcpSetSDESName not set when suspended.");
        return kErrSuspended;
    }
    int r = m_vie->SetRTCPName(s->iChnId, pucName, ucLen);
    return r ? engineFail(iStrmId, kF, "SetRTCPName", r) : 0;
}

/* ---- Transport ---- */

int MvdwVideoEngine::TptSetMtu(uint32_t iStrmId, uint32_t dwMtu)
{
    return tptSetting(
        iStrmId, "TptSetMtu", false, "SetMTU", [&](ST_MVDW_STRM *s) { s->dwMtu = dwMtu; },
        [&](ST_MVDW_STRM *s) { return m_vie->SetMTU(s->iChnId, dwMtu); }, [](ST_MVDW_STRM *) {});
}

// The seven values are gathered in an array so they can be stored in adwLimit with one copy, 28
// bytes in the given order. The engine takes them as separate signed integers, so order matters in
// both places.
int MvdwVideoEngine::TptSetLimit(uint32_t iStrmId, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4,
                                 uint32_t d5, uint32_t d6)
{
    const uint32_t v[7] = {d0, d1, d2, d3, d4, d5, d6};
    auto i = [](uint32_t x) { return static_cast<int>(x); };
    return tptSetting(
        iStrmId, "TptSetLimit", false, "SetLimit", [&](ST_MVDW_STRM *s) { std::memcpy(s->adwLimit, v, sizeof(v)); },
        [&](ST_MVDW_STRM *s) { return m_vie->SetLimit(s->iChnId, i(d0), i(d1), i(d2), i(d3), i(d4), i(d5), i(d6)); },
        [](ST_MVDW_STRM *) {});
}

// pdwLen carries the length in and the number of bytes sent out. It is overwritten even when the
// engine call fails, so a caller that retries must set it again. The address is checked before the
// buffers, and both before the suspended test, so bad arguments are reported with or without a
// channel.
int MvdwVideoEngine::TptSendData(uint32_t iStrmId, char *pcData, uint32_t *pdwLen, const char *pcIp, uint16_t wPort,
                                 int bFlag)
{
    static const char kF[] = "TptSendData";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!Mvdw_CheckIpString(pcIp)) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid IP string<%s>", kF,
                         pcIp ? pcIp : "null");
        return MVD_ERR_PARM;
    }
    if (!pcData || !pdwLen)
        return MVD_ERR_PARM;
    if (tptSuspended(s, kF, ZOS_LOG_LEVEL_ERROR))
        return kErrSuspended;
    int sent = 0;
    // The engine receives the inverse of bFlag: 0 is passed as true.
    int r = m_vie->SendUDPPacket(s->iChnId, pcData, *pdwLen, sent, bFlag == 0, wPort, pcIp);
    *pdwLen = static_cast<uint32_t>(sent < 0 ? 0 : sent);
    return r ? engineFail(iStrmId, kF, "SendUDPPacket", r) : 0;
}

// Feeds a received packet into the engine. Empty packets are refused, and so are lengths above
// 0x7fffffff, because the engine takes a signed int and a larger value would turn negative.
int MvdwVideoEngine::TptRecvData(uint32_t iStrmId, const char *pcData, uint32_t dwLen)
{
    static const char kF[] = "TptRecvData";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pcData || dwLen == 0 || dwLen > 0x7fffffffu)
        return MVD_ERR_PARM;
    if (tptSuspended(s, kF, ZOS_LOG_LEVEL_ERROR))
        return kErrSuspended;
    int r = m_vie->ReceivedRTPPacket(s->iChnId, pcData, static_cast<int>(dwLen));
    return r ? engineFail(iStrmId, kF, "ReceivedRTPPacket", r) : 0;
}

/* ---- Key frames ---- */

int MvdwVideoEngine::TptSetKeyInterval(uint32_t iStrmId, uint32_t dwMs)
{
    ST_MVDW_STRM *s = strm(iStrmId, "TptSetKeyInterval", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->dwKeyInterval = dwMs;
    // A running timer ends by itself once it meets interval 0.
    if (dwMs == 0 || !s->bStarted || s->iChnId == -1)
        return 0;
    if (int r = tptArmKeyTimer(s))
        return r;
    // The statistics show whole seconds, rounded down: 2500 ms is shown as 2.
    Mvdw_StatPutValueInt(s->pcStatText, kLnKeyInterval, static_cast<int>(dwMs / 1000));
    return 0;
}

// Prefers the engine's last error code to the plain return value, since it says more about the
// cause. If the last error is 0 the return value is used, so a failed request cannot come back as
// 0.
int MvdwVideoEngine::EngineSendKeyFrame(int32_t iChnId)
{
    int r = m_vie->SendKeyFrame(iChnId);
    if (r == 0)
        return 0;
    const int e = m_vie->LastError();
    return e != 0 ? e : r;
}

int MvdwVideoEngine::TptSetKeyRepeat(uint32_t iStrmId, uint32_t dwCount)
{
    return tptStore(iStrmId, "TptSetKeyRepeat", [&](ST_MVDW_STRM *s) { s->dwKeyRepeat = dwCount; });
}

int MvdwVideoEngine::TptEnableKeyReqNotify(uint32_t iStrmId, int bOn)
{
    return tptStore(iStrmId, "TptEnableKeyReqNotify", [&](ST_MVDW_STRM *s) { s->bKeyReqNotify = bOn ? 1 : 0; });
}

// Method 0 turns requests off and 2 selects PLI; any other value selects FIR. The stream keeps the
// number as the caller gave it, cut to 8 bits, while the statistics show only whether requests are
// on.
int MvdwVideoEngine::TptEnableFir(uint32_t iStrmId, int iMethod)
{
    ruvedor::ViEKeyFrameRequestMethod m = iMethod == 0   ? ruvedor::kViEKeyFrameRequestNone
                                          : iMethod == 2 ? ruvedor::kViEKeyFrameRequestPliRtcp
                                                         : ruvedor::kViEKeyFrameRequestFirRtcp;
    return tptSetting(
        iStrmId, "TptEnableFir", true, "SetKeyFrameRequestMethod",
        [&](ST_MVDW_STRM *s) { s->ucFirMode = static_cast<uint8_t>(iMethod); },
        [&](ST_MVDW_STRM *s) { return m_vie->SetKeyFrameRequestMethod(s->iChnId, m); },
        [&](ST_MVDW_STRM *s) { Mvdw_StatPutValueBool(s->pcStatText, kLnFir, iMethod != 0); });
}

/* ---- NACK, RTX, TMMBR, RPSI and reliable UDP ---- */

int MvdwVideoEngine::TptEnableNack(uint32_t iStrmId, int bOn)
{
    return tptStore(iStrmId, "TptEnableNack", [&](ST_MVDW_STRM *s) { s->bNack = bOn && !s->bRUdp; });
}

int MvdwVideoEngine::TptSetNackParam(uint32_t iStrmId, int iLow, int iHigh)
{
    static const char kF[] = "TptSetNackParam";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    // -1 means a bound is not set. An unset high bound allows any low value from -1 up; a set high
    // bound needs a low value between 0 and it. So (20, 100), (50, -1) and (-1, -1) pass, while
    // (-1, 100) and (100, 20) are refused. The stored fields are unsigned, so -1 is kept there as
    // 0xffffffff.
    bool ok = iLow >= -1 && iHigh >= -1 && (iHigh == -1 || (iLow >= 0 && iHigh >= iLow));
    if (!ok) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid param: low %d, high %d", kF, iLow,
                         iHigh);
        return MVD_ERR_PARM;
    }
    s->dwNackRttLow = static_cast<uint32_t>(iLow);
    s->dwNackRttHigh = static_cast<uint32_t>(iHigh);
    return 0;
}

int MvdwVideoEngine::TptEnableRtx(uint32_t iStrmId, int bOn)
{
    return tptStore(iStrmId, "TptEnableRtx", [&](ST_MVDW_STRM *s) { s->bRtx = bOn && !s->bRUdp; });
}

// Sets the pair for both sending and receiving, then records it in the first free half of
// aucRtxPt. A half counts as free when both of its bytes are 0. Once two pairs are recorded, a
// further one still reaches the engine but is neither stored nor shown. On a suspended stream
// nothing is stored.
int MvdwVideoEngine::TptSetRtxPayloadType(uint32_t iStrmId, uint8_t ucRtx, uint8_t ucApt)
{
    ST_MVDW_STRM *s = strm(iStrmId, "TptSetRtxPayloadType", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1)
        return kErrSuspended;
    auto sc = [](uint8_t v) { return static_cast<signed char>(v); };
    m_vie->SetRTXSendPayloadType(s->iChnId, sc(ucRtx), sc(ucApt));
    m_vie->SetRTXReceivePayloadType(s->iChnId, sc(ucRtx), sc(ucApt));
    uint8_t *pt = s->aucRtxPt;
    char line[32];
    const char *on = s->bRtx ? "on" : "off";
    if (pt[0] == 0 && pt[1] == 0) {
        pt[0] = ucRtx, pt[1] = ucApt;
        // Payload types are written in hexadecimal, so 96 and 97 with RTX on give "on|60:61". The
        // longest text, with two pairs, is 15 characters and fits the buffer.
        std::snprintf(line, sizeof(line), "%s|%x:%x", on, pt[0], pt[1]);
    } else if (pt[2] == 0 && pt[3] == 0) {
        pt[2] = ucRtx, pt[3] = ucApt;
        std::snprintf(line, sizeof(line), "%s|%x:%x|%x:%x", on, pt[0], pt[1], pt[2], pt[3]);
    } else {
        return 0;
    }
    Mvdw_StatPutValueStr(s->pcStatText, kLnRtx, line);
    return 0;
}

// Looks the stream up without reporting an error, so an unknown id goes on to tptSetting and is
// reported there. With reliable UDP on, the flag is held at 0 whatever the caller asks for.
int MvdwVideoEngine::TptEnableTmmbr(uint32_t iStrmId, int bOn)
{
    ST_MVDW_STRM *r = Mvdw_StrmFromId(iStrmId);
    if (r && r->bRUdp) {
        r->bTmmbr = 0;
        return 0;
    }
    return tptSetting(
        iStrmId, "TptEnableTmmbr", true, "SetTMMBRStatus", [&](ST_MVDW_STRM *s) { s->bTmmbr = bOn ? 1 : 0; },
        [&](ST_MVDW_STRM *s) { return m_vie->SetTMMBRStatus(s->iChnId, bOn != 0); },
        [](ST_MVDW_STRM *s) { Mvdw_StatPutValueBool(s->pcStatText, kLnTmmbr, s->bTmmbr); });
}

int MvdwVideoEngine::TptEnableRpsi(uint32_t iStrmId, int bOn)
{
    return tptStore(iStrmId, "TptEnableRpsi", [&](ST_MVDW_STRM *s) { s->bRpsi = s->bRUdp ? 0 : static_cast<uint8_t>(bOn); });
}

int MvdwVideoEngine::TptEnableSmallNalu(uint32_t iStrmId, int bOn)
{
    return tptStore(iStrmId, "TptEnableSmallNalu", [&](ST_MVDW_STRM *s) { s->bSmallNalu = bOn ? 1 : 0; });
}

// Turning reliable UDP on clears the competing flags; turning it off does not bring them back, so
// the caller has to enable them again.
int MvdwVideoEngine::RUdpSetEnable(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "RUdpSetEnable";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->bRUdp = bOn ? 1 : 0;
    if (bOn) {
        // Reliable UDP repairs loss itself: the other repairs step aside.
        s->bRedEnable = 0;
        s->bNack = 0;
        s->bRtx = 0;
        // bRUdp is already set at this point, so this call takes the reliable UDP branch there and
        // just clears bTmmbr. The order of the two steps matters.
        TptEnableTmmbr(iStrmId, 0);
        if (s->dwSendStrmId == 0)
            s->bArsEnable = 0;
    }
    if (tptSuspended(s, kF))
        return 0;
    // The rate configured under this key is the starting reference; RUdpSetRate can replace it
    // later.
    unsigned ref = bOn ? static_cast<unsigned>(Mme_ProvGetValueInt("video.ars.br.ref")) : 0;
    m_vie->RUdpSetParm(s->iChnId, bOn != 0, ref);
    return 0;
}

int MvdwVideoEngine::RUdpSetRate(uint32_t iStrmId, int iKbps)
{
    static const char kF[] = "RUdpSetRate";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!s->bRUdp) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s rudp disable,setrate failed.", kF);
        return -1;
    }
    if (s->iChnId != -1) {
        int64_t lo = s->dwArsMinBr / 1000, hi = s->dwArsMaxBr / 1000;
        // Keeps the rate within the ARS limits, which are stored in bit/s and compared in kbit/s.
        // With limits of 100 and 2000, a request for 5000 gives 2000 and one for 50 gives 100. The
        // lower limit is applied last and wins if the two are crossed. The 64-bit type lets a
        // negative request compare correctly and end at the lower limit.
        int64_t v = std::max<int64_t>(std::min<int64_t>(iKbps, hi), lo);
        m_vie->RUdpSetParm(s->iChnId, true, static_cast<unsigned>(v));
    }
    return 0;
}

int MvdwVideoEngine::SetFECFixedProtection(uint32_t iStrmId, int bOn, uint8_t ucValue)
{
    static const char kF[] = "SetFECFixedProtection";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->iChnId == -1)
        return kErrSuspended;
    int r = m_vie->SetFECFixedProtection(s->iChnId, bOn != 0, ucValue);
    return r ? engineFail(iStrmId, kF, kF, r) : 0;
}

/* ---- RED and FEC ---- */

int MvdwVideoEngine::RedSetEnable(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "RedSetEnable";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!bOn || s->bRUdp) {
        s->bRedEnable = 0;
        return 0;
    }
    if (s->ucFecPayload == 0) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_WARN, "%s payload of fec not set, set to default value.", kF);
        s->ucFecPayload = kMvdwDefaultFecPt;
    }
    if (s->ucRedPayload != 0 && !engineCodecByName("red")) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s engine not support red.", kF);
        s->bRedEnable = 0;
        s->ucRedPayload = 0;
        return kErrNoCodec;
    }
    if (!engineCodecByName("ulpfec")) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s engine not support fec.", kF);
        s->ucFecPayload = 0;
        s->bRedEnable = 0;
        return kErrNoCodec;
    }
    s->bRedEnable = 1;
    if (tptSuspended(s, kF))
        return 0;
    if (int r = tptRegisterRedFec(s, kF)) {
        s->bRedEnable = 0;
        return r;
    }
    return 0;
}

// A red payload of 0 is allowed and means FEC alone; FEC needs 1 to 127. While RED is disabled the
// numbers are just stored, and RedSetEnable checks the codecs later. While it is enabled they are
// checked first, then stored, then registered if there is a channel.
int MvdwVideoEngine::RedSetPayload(uint32_t iStrmId, uint32_t dwRed, uint32_t dwFec)
{
    static const char kF[] = "RedSetPayload";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    // Payload types are 7 bits on the wire.
    if (dwFec == 0 || dwFec > 127) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid fec payload", kF);
        return MVD_ERR_PARM;
    }
    if (dwRed > 127) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid red payload", kF);
        return MVD_ERR_PARM;
    }
    if (!s->bRedEnable) {
        s->ucRedPayload = static_cast<uint8_t>(dwRed);
        s->ucFecPayload = static_cast<uint8_t>(dwFec);
        return 0;
    }
    if (dwRed != 0 && !engineCodecByName("red")) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s engine not support red.", kF);
        s->bRedEnable = 0;
        s->ucRedPayload = 0;
        return kErrNoCodec;
    }
    if (!engineCodecByName("ulpfec")) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s engine not support fec.", kF);
        s->ucFecPayload = 0;
        s->bRedEnable = 0;
        return kErrNoCodec;
    }
    s->ucRedPayload = static_cast<uint8_t>(dwRed);
    s->ucFecPayload = static_cast<uint8_t>(dwFec);
    if (tptSuspended(s, kF))
        return 0;
    // After a failed registration both numbers go back to 0, not to their earlier values, so the
    // caller must set them again.
    if (int r = tptRegisterRedFec(s, kF)) {
        s->ucRedPayload = 0;
        s->ucFecPayload = 0;
        return r;
    }
    return 0;
}

int MvdwVideoEngine::RedGetPayload(uint32_t iStrmId, uint32_t *pdwRed, uint32_t *pdwFec)
{
    static const char kF[] = "RedGetPayload";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pdwRed || !pdwFec) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", kF,
                         !pdwRed ? "null red payload pointer" : "null ref payload pointer");
        return MVD_ERR_PARM;
    }
    *pdwRed = s->ucRedPayload;
    *pdwFec = s->ucFecPayload;
    return 0;
}

// The options are stored before the channel test, so they are kept even when kErrSuspended is
// returned. Only the anti-loss switch is sent to the engine here.
int MvdwVideoEngine::RedSetParm(uint32_t iStrmId, ST_MVD_RED_OPTS *pstOpts)
{
    static const char kF[] = "RedSetParm";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pstOpts)
        return MVD_ERR_PARM;
    s->stRedOpts = pstOpts->stOpts;
    if (s->iChnId == -1)
        return kErrSuspended;
    int r = m_vie->AntiLoss(s->iChnId, pstOpts->dwAntiLoss != 0);
    return r ? engineFail(iStrmId, kF, "AntiLoss", r) : 0;
}

/* ---- Adaptive rate ---- */

int MvdwVideoEngine::ArsSetEnable(uint32_t iStrmId, int bOn)
{
    return tptStore(iStrmId, "ArsSetEnable", [&](ST_MVDW_STRM *s) {
        if (s->dwSendStrmId == 0)
            s->bArsEnable = bOn && !s->bRUdp;
    });
}

int MvdwVideoEngine::ArsGetEnable(uint32_t iStrmId, int *pbOn)
{
    ST_MVDW_STRM *s = strm(iStrmId, "ArsGetEnable", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pbOn)
        return 0;
    if (s->bRUdp) {
        s->bArsEnable = 0;
        return 0;
    }
    *pbOn = s->bArsEnable;
    return 0;
}

// Bit rates are in bit/s and are raised to the floor of 10000 with a warning instead of being
// refused: 5000 becomes 10000. The raised values are what gets stored. The engine is updated only
// when the stream is started, has ARS enabled and has a channel.
int MvdwVideoEngine::ArsSetParm(uint32_t iStrmId, uint32_t dwBrLow, uint32_t dwBrHigh, uint32_t dwFrMin,
                                uint32_t dwFrMax)
{
    static const char kF[] = "ArsSetParm";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->dwSendStrmId != 0)
        return 0;
    if (dwBrLow < kMvdwArsFloorBr) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "%s input br_lo(%d) is smaller than 10000", kF,
                         static_cast<int>(dwBrLow));
        dwBrLow = kMvdwArsFloorBr;
    }
    if (dwBrHigh < kMvdwArsFloorBr) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "%s input br_HI(%d) is smaller than 10000", kF,
                         static_cast<int>(dwBrHigh));
        dwBrHigh = kMvdwArsFloorBr;
    }
    s->dwArsMinBr = dwBrLow;
    s->dwArsMaxBr = dwBrHigh;
    s->dwArsMinFr = dwFrMin;
    s->dwArsMaxFr = dwFrMax;
    if (!s->bStarted || !s->bArsEnable || tptSuspended(s, kF))
        return 0;
    ruvedor::VideoCodec c{};
    // The current codec is read, changed and written back, so settings not touched here keep their
    // values.
    int r = m_vie->GetSendCodec(s->iChnId, c);
    if (r)
        return engineFail(iStrmId, kF, "GetSendCodec", r);
    c.maxBitrateKbps = dwBrHigh / 1000;
    c.minBitrateKbps = dwBrLow / 1000;
    // A low bound above the high one wins, as the engine's own clamp would.
    c.startBitrateKbps = std::max(std::min(c.startBitrateKbps, c.maxBitrateKbps), c.minBitrateKbps);
    // A maximum frame rate of 0 leaves the engine's own value alone. The codec field has 8 bits,
    // so larger values are limited to 255 before the cast; 300 would otherwise wrap to 44.
    if (dwFrMax != 0)
        c.maxFramerate = static_cast<uint8_t>(std::min<uint32_t>(dwFrMax, 255));
    if ((r = m_vie->SetSendCodec(s->iChnId, c, false)) != 0)
        return engineFail(iStrmId, kF, "SetSendCodec", r);
    Mvdw_StatPutValueBool(s->pcStatText, kLnArs, s->bArsEnable);
    Mvdw_StatPutValueInt(s->pcStatText, kLnBrMin, static_cast<int>(dwBrLow / 1000));
    Mvdw_StatPutValueInt(s->pcStatText, kLnBrMax, static_cast<int>(dwBrHigh / 1000));
    Mvdw_StatPutValueInt(s->pcStatText, kLnFrMin, static_cast<int>(dwFrMin));
    Mvdw_StatPutValueInt(s->pcStatText, kLnFrMax, static_cast<int>(dwFrMax));
    return 0;
}

int MvdwVideoEngine::ArsGetParm(uint32_t iStrmId, uint32_t *pdwBrLow, uint32_t *pdwBrHigh, uint32_t *pdwFrMin,
                                uint32_t *pdwFrMax)
{
    ST_MVDW_STRM *s = strm(iStrmId, "ArsGetParm", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (!pdwBrLow || !pdwBrHigh || !pdwFrMin || !pdwFrMax)
        return MVD_ERR_PARM;
    *pdwBrLow = s->dwArsMinBr;
    *pdwBrHigh = s->dwArsMaxBr;
    *pdwFrMin = s->dwArsMinFr;
    *pdwFrMax = s->dwArsMaxFr;
    return 0;
}

int MvdwVideoEngine::ArsEnableResize(uint32_t iStrmId, int bOn)
{
    ST_MVDW_STRM *r = Mvdw_StrmFromId(iStrmId);
    if (r && r->dwSendStrmId != 0)
        return 0;
    return tptSetting(
        iStrmId, "ArsEnableResize", true, "EnableResolutionControl",
        [&](ST_MVDW_STRM *s) { s->bArsResize = bOn ? 1 : 0; },
        [&](ST_MVDW_STRM *s) { return m_vie->EnableResolutionControl(s->iChnId, bOn != 0); },
        [](ST_MVDW_STRM *s) { Mvdw_StatPutValueBool(s->pcStatText, kLnResCtrl, s->bArsResize); });
}

// Sets the same flag and calls the same engine function as ArsEnableResize, but also stores and
// passes a mode. A later ArsEnableResize call changes the flag and leaves the stored mode as it
// is.
int MvdwVideoEngine::ArsSetResizeMode(uint32_t iStrmId, int bOn, uint8_t ucMode)
{
    ST_MVDW_STRM *r = Mvdw_StrmFromId(iStrmId);
    if (r && r->dwSendStrmId != 0)
        return 0;
    return tptSetting(
        iStrmId, "ArsSetResizeMode", true, "EnableResolutionControl",
        [&](ST_MVDW_STRM *s) {
            s->bArsResize = bOn ? 1 : 0;
            s->ucArsResizeMode = ucMode;
        },
        [&](ST_MVDW_STRM *s) {
            return m_vie->EnableResolutionControl(s->iChnId, bOn != 0, static_cast<unsigned short>(ucMode));
        },
        [&](ST_MVDW_STRM *s) {
            Mvdw_StatPutValueBool(s->pcStatText, kLnResCtrl, s->bArsResize);
            Mvdw_StatPutValueInt(s->pcStatText, kLnResMode, ucMode);
        });
}

int MvdwVideoEngine::ArsEnableCpuCtrl(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "ArsEnableCpuCtrl";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->bArsCpuCtrl = bOn ? 1 : 0;
    if (!s->bStarted || tptSuspended(s, kF))
        return 0;
    int r = m_vie->EnableCpuControl(s->iChnId, bOn != 0);
    if (r) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", kF, "enable CPU control.", r);
        return -1;
    }
    // A target set while the stream was stopped or suspended is applied here, once control itself
    // is on. 0 means that no target was chosen and nothing is sent. The same value is passed for
    // both bounds, and the result is not checked.
    if (s->ucArsCpuTarget >= 1 && s->ucArsCpuTarget <= 100)
        m_vie->SetCpuControlTarget(s->iChnId, s->ucArsCpuTarget, s->ucArsCpuTarget);
    Mvdw_StatPutValueBool(s->pcStatText, kLnCpuCtrl, s->bArsCpuCtrl);
    return 0;
}

int MvdwVideoEngine::ArsSetCpuCtrlTgt(uint32_t iStrmId, uint32_t dwTarget)
{
    static const char kF[] = "ArsSetCpuCtrlTgt";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    // Limited to 100 before the cast to 8 bits: 300 becomes 100, where the cast alone would give
    // 44. The value is stored even if the stream is not running, for ArsEnableCpuCtrl to use.
    s->ucArsCpuTarget = static_cast<uint8_t>(std::min<uint32_t>(dwTarget, 100));
    if (!s->bStarted || tptSuspended(s, kF))
        return 0;
    int r = m_vie->SetCpuControlTarget(s->iChnId, s->ucArsCpuTarget, s->ucArsCpuTarget);
    if (r) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", kF, "set CPU control target",
                         r);
        return -1;
    }
    Mvdw_StatPutValueInt(s->pcStatText, kLnCpuTarget, s->ucArsCpuTarget);
    return 0;
}

int MvdwVideoEngine::ArsEnableFrCtrl(uint32_t iStrmId, int bOn)
{
    ST_MVDW_STRM *r = Mvdw_StrmFromId(iStrmId);
    if (r && r->dwSendStrmId != 0)
        return 0;
    return tptSetting(
        iStrmId, "ArsEnableFrCtrl", true, "EnableFrameDropper", [&](ST_MVDW_STRM *s) { s->bArsFrCtrl = bOn ? 1 : 0; },
        [&](ST_MVDW_STRM *s) { return m_vie->EnableFrameDropper(s->iChnId, bOn != 0); },
        [](ST_MVDW_STRM *s) { Mvdw_StatPutValueBool(s->pcStatText, kLnFrCtrl, s->bArsFrCtrl); });
}

int MvdwVideoEngine::ArsSetMode(uint32_t iStrmId, uint8_t ucMode)
{
    ST_MVDW_STRM *r = Mvdw_StrmFromId(iStrmId);
    if (r && r->dwSendStrmId != 0)
        return 0;
    // Mode 0 asks the engine to prefer spatial over temporal quality; any other mode passes false.
    return tptSetting(
        iStrmId, "ArsSetMode", true, "PreferSpatialOverTemporal", [&](ST_MVDW_STRM *s) { s->ucArsMode = ucMode; },
        [&](ST_MVDW_STRM *s) { return m_vie->PreferSpatialOverTemporal(s->iChnId, ucMode == 0); },
        [](ST_MVDW_STRM *) {});
}

int MvdwVideoEngine::ArsEnableBem(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "ArsEnableBem";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->dwSendStrmId != 0)
        return 0;
    // This can't be changed on a running stream. A stream that is stopped or suspended accepts the
    // new value, which is only stored here. ConcealError has the same rule.
    if (s->bStarted && s->iChnId != -1) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s when running.", kF);
        return kErrRunning;
    }
    s->bBem = bOn ? 1 : 0;
    return 0;
}

/* ---- Picture enhancement ---- */

int MvdwVideoEngine::EnhanceBrightness(uint32_t iStrmId, int bOn)
{
    return tptEnhance(iStrmId, "EnhanceBrightness", &ST_MVDW_STRM::bEnhanceBright, kLnEnhBright,
                      &MvdwVie::EnhanceBrightness, bOn);
}

int MvdwVideoEngine::EnhanceContrast(uint32_t iStrmId, int bOn)
{
    return tptEnhance(iStrmId, "EnhanceContrast", &ST_MVDW_STRM::bEnhanceContrast, kLnEnhContrast,
                      &MvdwVie::EnhanceContrast, bOn);
}

// Unlike brightness and contrast, this stores the flag before asking the engine and also waits for
// the stream to be started. An engine failure therefore leaves the wanted value in the stream.
int MvdwVideoEngine::EnhanceColor(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "EnhanceColor";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->bEnhanceColor = bOn ? 1 : 0;
    if (!s->bStarted || tptSuspended(s, kF))
        return 0;
    int r = m_vie->EnableColorEnhancement(s->iChnId, bOn != 0);
    if (r) {
        // Already in the wanted state.
        int last = m_vie->LastError();
        // Which code counts as harmless depends on the direction, so each is accepted only for its
        // own request. The call then goes on to write the statistics line as after a normal
        // success.
        if (last != (bOn ? 21804 : 21805))
            return engineFail(iStrmId, kF, bOn ? "enable color enhancement" : "disable color enhancement", r);
    }
    Mvdw_StatPutValueBool(s->pcStatText, kLnEnhColor, s->bEnhanceColor);
    return 0;
}

int MvdwVideoEngine::ConcealError(uint32_t iStrmId, int bOn)
{
    static const char kF[] = "ConcealError";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (s->bStarted && s->iChnId != -1) {
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s when running.", kF);
        return kErrRunning;
    }
    s->bConcealError = bOn ? 1 : 0;
    return 0;
}

// The flag is stored first, and the engine is told only if there is a channel. Its result is not
// checked or logged.
int MvdwVideoEngine::EnableRotation(uint32_t iStrmId, int bOn)
{
    ST_MVDW_STRM *s = strm(iStrmId, "EnableRotation", kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    s->bRotation = bOn ? 1 : 0;
    if (s->iChnId != -1)
        m_vie->EnableRotation(s->iChnId, bOn != 0);
    return 0;
}

int MvdwVideoEngine::EnableAdaptiveAspect(uint32_t iStrmId, int bOn, float fRatio)
{
    return tptSetting(
        iStrmId, "EnableAdaptiveAspect", false, "EnableAdaptiveAspect",
        [&](ST_MVDW_STRM *s) {
            s->bAdaptiveAspect = bOn ? 1 : 0;
            s->fAspectRatio = fRatio;
        },
        [&](ST_MVDW_STRM *s) { return m_vie->EnableAdaptiveAspect(s->iChnId, bOn != 0, fRatio); },
        [&](ST_MVDW_STRM *) { m_vie->SetCaptureAdaptiveAspect(bOn != 0); });
}

/* ---- Encryption layers ---- */

int MvdwVideoEngine::EncrypInit(uint32_t iStrmId, uint32_t iLayer, void *pCookie, PFN_MMESRTPPROTECT pfnEncrypt,
                                PFN_MMESRTPUNPROTECT pfnDecrypt, PFN_MMESRTPPROTECT pfnEncryptRtcp,
                                PFN_MMESRTPUNPROTECT pfnDecryptRtcp)
{
    static const char kF[] = "EncrypInit";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (iLayer > 2) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid layer %u", kF, iLayer);
        return MVD_ERR_PARM;
    }
    // The packet hooks read the layer on engine threads.
    std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
    ST_MME_ENC_LAYER &e = s->astEncLayer[iLayer];
    e.pCookie = pCookie;
    e.pfnEncrypt = pfnEncrypt;
    e.pfnDecrypt = pfnDecrypt;
    e.pfnEncryptRtcp = pfnEncryptRtcp;
    e.pfnDecryptRtcp = pfnDecryptRtcp;
    return 0;
}

// The engine has one encryption hook per channel, shared by the three layers. It is registered
// when the first layer goes on and removed when the last goes off. Example: 0 on registers, 1 on
// does nothing, 0 off does nothing, 1 off deregisters.
int MvdwVideoEngine::EncryptEnable(uint32_t iStrmId, uint32_t iLayer, int bOn)
{
    static const char kF[] = "EncryptEnable";
    ST_MVDW_STRM *s = strm(iStrmId, kF, kBadId);
    if (!s)
        return MVD_ERR_STRM_ID;
    if (iLayer > 2) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s invalid layer %u", kF, iLayer);
        return MVD_ERR_PARM;
    }
    MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s layer %d %s.", kF, static_cast<int>(iLayer),
                     bOn ? "enable" : "disable");
    uint32_t &flag = s->astEncLayer[iLayer].bEnable;
    if (s->iChnId == -1) {
        flag = bOn ? 1 : 0;
        mvdwLog(iStrmId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.", kF);
        return 0;
    }
    // This must be read before the flag is written, because the comparison with the state
    // afterwards decides whether the engine is called.
    const bool before = Mvdw_AnyEncLayer(s);
    const uint32_t old = flag;
    {
        // The lock is held for the flag write alone and released before the engine calls, so
        // threads that need the registry are not held up while the engine registers or removes the
        // hook.
        std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
        flag = bOn ? 1 : 0;
    }
    const bool now = Mvdw_AnyEncLayer(s);
    int r = 0;
    const char *step = nullptr;
    if (now && !before) {
        r = m_vie->RegisterExternalEncryption(s->iChnId, *this);
        step = "RegisterExternalEncryption";
    } else if (!now && before) {
        r = m_vie->DeregisterExternalEncryption(s->iChnId);
        step = "DeregisterExternalEncryption";
    }
    if (r != 0) {
        // A layer believed on must really run: the flag goes back.
        {
            std::unique_lock<std::shared_mutex> l(Mvdw_RegistryLock());
            flag = old;
        }
        return engineFail(iStrmId, kF, step, r);
    }
    return 0;
}

// Points the table's slots at generated forwarders for the methods. t must not be null, and slots
// not assigned here keep their contents. A new setting needs its line here to be reachable through
// the table.
void Mvdw_FillTptSlots(ST_MVD_FUNC_TBL *t)
{
    t->pfnRtpSetSsrc = Mvdw_Forward<&MvdwVideoEngine::RtpSetSsrc>;
    t->pfnRtpSetExt = Mvdw_Forward<&MvdwVideoEngine::RtpSetExt>;
    t->pfnRtpExtAppSend = Mvdw_Forward<&MvdwVideoEngine::RtpExtAppSend>;
    t->pfnRtpSetKeepalive = Mvdw_Forward<&MvdwVideoEngine::RtpSetKeepalive>;
    t->pfnRtpSetTimeout = Mvdw_Forward<&MvdwVideoEngine::RtpSetTimeout>;
    t->pfnRtcpEnable = Mvdw_Forward<&MvdwVideoEngine::RtcpEnable>;
    t->pfnRtcpEnableMux = Mvdw_Forward<&MvdwVideoEngine::RtcpEnableMux>;
    t->pfnRtcpGetSta = Mvdw_Forward<&MvdwVideoEngine::RtcpGetSta>;
    t->pfnRtcpAppSend = Mvdw_Forward<&MvdwVideoEngine::RtcpAppSend>;
    t->pfnRtcpSetSDESCName = Mvdw_Forward<&MvdwVideoEngine::RtcpSetSDESCName>;
    t->pfnRtcpSetSDESName = Mvdw_Forward<&MvdwVideoEngine::RtcpSetSDESName>;
    t->pfnRicSetParm = Mvdw_Forward<&MvdwVideoEngine::RicSetParm>;
    t->pfnRicSetEnable = Mvdw_Forward<&MvdwVideoEngine::RicSetEnable>;
    t->pfnRicSetRtpExt = Mvdw_Forward<&MvdwVideoEngine::RicSetRtpExt>;
    t->pfnTptSetMtu = Mvdw_Forward<&MvdwVideoEngine::TptSetMtu>;
    t->pfnTptSetLimit = Mvdw_Forward<&MvdwVideoEngine::TptSetLimit>;
    t->pfnTptSendData = Mvdw_Forward<&MvdwVideoEngine::TptSendData>;
    t->pfnTptRecvData = Mvdw_Forward<&MvdwVideoEngine::TptRecvData>;
    t->pfnTptSetKeyInterval = Mvdw_Forward<&MvdwVideoEngine::TptSetKeyInterval>;
    t->pfnTptSetKeyRepeat = Mvdw_Forward<&MvdwVideoEngine::TptSetKeyRepeat>;
    t->pfnTptEnableKeyReqNotify = Mvdw_Forward<&MvdwVideoEngine::TptEnableKeyReqNotify>;
    t->pfnTptSendKeyFrame = Mvdw_Forward<&MvdwVideoEngine::SendKeyFrame>;
    t->pfnTptEnableFir = Mvdw_Forward<&MvdwVideoEngine::TptEnableFir>;
    t->pfnTptEnableNack = Mvdw_Forward<&MvdwVideoEngine::TptEnableNack>;
    t->pfnTptSetNackParam = Mvdw_Forward<&MvdwVideoEngine::TptSetNackParam>;
    t->pfnTptEnableRtx = Mvdw_Forward<&MvdwVideoEngine::TptEnableRtx>;
    t->pfnTptSetRtxPayloadType = Mvdw_Forward<&MvdwVideoEngine::TptSetRtxPayloadType>;
    t->pfnTptEnableTmmbr = Mvdw_Forward<&MvdwVideoEngine::TptEnableTmmbr>;
    t->pfnEncrypInit = Mvdw_Forward<&MvdwVideoEngine::EncrypInit>;
    t->pfnEncryptEnable = Mvdw_Forward<&MvdwVideoEngine::EncryptEnable>;
    t->pfnRedSetParm = Mvdw_Forward<&MvdwVideoEngine::RedSetParm>;
    t->pfnRedSetPayload = Mvdw_Forward<&MvdwVideoEngine::RedSetPayload>;
    t->pfnRedGetPayload = Mvdw_Forward<&MvdwVideoEngine::RedGetPayload>;
    t->pfnRedSetEnable = Mvdw_Forward<&MvdwVideoEngine::RedSetEnable>;
    t->pfnRUdpSetRate = Mvdw_Forward<&MvdwVideoEngine::RUdpSetRate>;
    t->pfnRUdpSetEnable = Mvdw_Forward<&MvdwVideoEngine::RUdpSetEnable>;
    t->pfnArsGetEnable = Mvdw_Forward<&MvdwVideoEngine::ArsGetEnable>;
    t->pfnArsSetEnable = Mvdw_Forward<&MvdwVideoEngine::ArsSetEnable>;
    t->pfnArsGetParm = Mvdw_Forward<&MvdwVideoEngine::ArsGetParm>;
    t->pfnArsSetParm = Mvdw_Forward<&MvdwVideoEngine::ArsSetParm>;
    t->pfnArsEnableResize = Mvdw_Forward<&MvdwVideoEngine::ArsEnableResize>;
    t->pfnArsSetResizeMode = Mvdw_Forward<&MvdwVideoEngine::ArsSetResizeMode>;
    t->pfnArsEnableCpuCtrl = Mvdw_Forward<&MvdwVideoEngine::ArsEnableCpuCtrl>;
    t->pfnArsSetCpuCtrlTgtTgt = Mvdw_Forward<&MvdwVideoEngine::ArsSetCpuCtrlTgt>;
    t->pfnArsEnableFrCtrl = Mvdw_Forward<&MvdwVideoEngine::ArsEnableFrCtrl>;
    t->pfnArsSetMode = Mvdw_Forward<&MvdwVideoEngine::ArsSetMode>;
    t->pfnArsEnableBem = Mvdw_Forward<&MvdwVideoEngine::ArsEnableBem>;
    t->pfnEnhanceColor = Mvdw_Forward<&MvdwVideoEngine::EnhanceColor>;
    t->pfnEnhanceBrightness = Mvdw_Forward<&MvdwVideoEngine::EnhanceBrightness>;
    t->pfnEnhanceContrast = Mvdw_Forward<&MvdwVideoEngine::EnhanceContrast>;
    t->pfnConcealError = Mvdw_Forward<&MvdwVideoEngine::ConcealError>;
    t->pfnEnableRotation = Mvdw_Forward<&MvdwVideoEngine::EnableRotation>;
    t->pfnTptEnableRpsi = Mvdw_Forward<&MvdwVideoEngine::TptEnableRpsi>;
    t->pfnTptEnableSmallNalu = Mvdw_Forward<&MvdwVideoEngine::TptEnableSmallNalu>;
    t->pfnEnableAdaptiveAspect = Mvdw_Forward<&MvdwVideoEngine::EnableAdaptiveAspect>;
    t->pfnSetFECFixedProtection = Mvdw_Forward<&MvdwVideoEngine::SetFECFixedProtection>;
}
