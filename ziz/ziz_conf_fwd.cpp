// The exported forwarders of ziz/ziz_conf.h: the entry event, the few checks made before the
// call, then the per-conference body, the manager or the media client, whose result is returned.
// Texts handed out go on the garbage list.
#include <string.h>

#include <string>

#include "client/media/tvm_api.h"
#include "client/media/tvm_api_stats.h"
#include "util/zjson.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"
#include "zos/zos_mem.h"

extern "C" {
// The statistics bodies (built beside the statistics queries).
char *Ziz_ConfImplGetJsonStats(ZizConfId iConfId);
char *Ziz_ConfImplGetEventJsonStats(ZizConfId iConfId);
unsigned int Ziz_ConfImplGetRoles(ZizConfId iConfId);
unsigned int Ziz_ConfImplGetPartpMediaState(ZizConfId iConfId, const char *pcUri);
const char *Ziz_ConfGetStatisticsInner(ZizConfId iConfId, const char *pcName, const char *pcUri);
}

namespace {

bool fwdEmpty(const char *s) { return !s || !*s; }

// The function's refusal: its line and, when it names one, the event.
int fwdRefused(const char *event, const char *line)
{
    ZIZ_LOGE("%s", line);
    if (event)
        Zos_DiagEvent(event);
    return 1;
}

// A new text handed to the app: on the garbage list.
const char *fwdHandOut(char *text)
{
    if (text)
        Ziz_GabAddSysStr(text);
    return text;
}

// A JSON tree printed compactly and handed out; the tree is deleted.
const char *fwdHandOutJson(tagZJSON *j)
{
    char *text = j ? Zjson_PrintSysStr(j, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(j);
    return fwdHandOut(text);
}

} // namespace

extern "C" {

// ------------------------------------------------------------------ messages and members

int Ziz_ConfSendText(ZizConfId iConfId, const char *pcUri, const char *pcText)
{
    Zos_DiagEvent("Ziz_ConfSendText");
    return Ziz_ConfImplChat(iConfId, pcUri, pcText);
}

int Ziz_ConfSendData(ZizConfId iConfId, const char *pcUri, const char *pcType, const char *pcContent)
{
    Zos_DiagEvent("Ziz_ConfSendData");
    if (fwdEmpty(pcType) || fwdEmpty(pcContent))
        return fwdRefused("Ziz_ConfSendData.Ziz.InvParm", "ConfSendData no type or content.");
    return Ziz_ConfImplSendData(iConfId, pcUri, pcType, pcContent);
}

int Ziz_ConfSendBypassData(ZizConfId iConfId, const char *pcType, const char *pcContent)
{
    Zos_DiagEvent("Ziz_ConfSendBypassData");
    if (fwdEmpty(pcType))
        return fwdRefused("Ziz_ConfSendBypassData.Ziz.InvParm", "ConfSendBypassData no type.");
    return Ziz_ConfImplSendBpData(iConfId, pcType, pcContent);
}

int Ziz_ConfSendUserEvent(ZizConfId iConfId, unsigned int iCode)
{
    Zos_DiagEvent("Ziz_ConfSendUserEvent");
    return Ziz_ConfImplSendUserEvent(iConfId, iCode);
}

int Ziz_ConfInviteUser(ZizConfId iConfId, const char *pcUri)
{
    Zos_DiagEvent("Ziz_ConfInviteUser");
    ZIZ_LOGI("ConfInviteUser <%s>.", pcUri ? pcUri : "");
    const char *uris[] = {pcUri};
    return Ziz_ConfImplInvite(iConfId, uris, 1);
}

int Ziz_ConfDeclineInvite(const char *pcConfUri, const char *pcUri, const char *pcReason)
{
    Zos_DiagEvent("Ziz_ConfDeclineInvite");
    if (!pcConfUri)
        return fwdRefused("Ziz_ConfDeclineInvite.Ziz.InvUri", "DeclineInvite null");
    return Ziz_ConfImplDeclineInvite(pcConfUri, pcUri, pcReason ? pcReason : "");
}

int Ziz_ConfKickUser(ZizConfId iConfId, const char *pcUri)
{
    Zos_DiagEvent("Ziz_ConfKickUser");
    ZIZ_LOGI("ConfKickUser <%s>.", pcUri ? pcUri : "");
    return Ziz_ConfImplKickOff(iConfId, pcUri);
}

// ------------------------------------------------------------------ capture, files and sending

int Ziz_ConfSetVideoCapture(ZizConfId iConfId, const char *pcName)
{
    Zos_DiagEvent("Ziz_ConfSetVideoCapture");
    return Ziz_ConfImplSetVideoCapture(iConfId, pcName);
}

int Ziz_ConfCloseVideoCapture(ZizConfId iConfId, const char *pcName)
{
    Zos_DiagEvent("Ziz_ConfCloseVideoCapture");
    return Ziz_ConfImplCloseVideoCapture(iConfId, pcName);
}

int Ziz_ConfSetVideoCaptureLayout(ZizConfId iConfId, unsigned int iPattern, const char *pcNames)
{
    Zos_DiagEvent("Ziz_ConfSetVideoCaptureLayout");
    return Ziz_ConfImplSetVideoCaptureLayout(iConfId, iPattern, pcNames);
}

int Ziz_ConfSetScreenCapture(ZizConfId iConfId, const char *pcName)
{
    Zos_DiagEvent("Ziz_ConfSetScreenCapture");
    return Ziz_ConfImplSetScreenCapture(iConfId, pcName);
}

int Ziz_ConfSetFileAsMicrophone(ZizConfId iConfId, const char *pcPath, int bLoop, int bMix)
{
    Zos_DiagEvent("Ziz_ConfSetFileAsMicrophone");
    return Ziz_ConfImplSetFileAsMicrophone(iConfId, pcPath, bLoop, bMix);
}

int Ziz_ConfOpenFileAsCamera(const char *pcPath)
{
    Zos_DiagEvent("Ziz_ConfOpenFileAsCamera");
    return Tvm_OpenFileAsCamera(pcPath, 1, 1);
}

int Ziz_ConfCloseFile(const char *pcPath)
{
    Zos_DiagEvent("Ziz_ConfCloseFile");
    return Tvm_CloseFile(pcPath);
}

int Ziz_ConfSetAdaptiveAspect(ZizConfId iConfId, int bEnable, float fRatio)
{
    Zos_DiagEvent("Ziz_ConfSetAdaptiveAspect");
    return Ziz_ConfImplSetAdaptiveAspec(iConfId, bEnable, fRatio);
}

int Ziz_ConfSetScreenUser(ZizConfId iConfId, const char *pcUri, const char *pcParms)
{
    Zos_DiagEvent("Ziz_ConfSetScreenUser");
    return Ziz_ConfImplSetScreen(iConfId, pcUri, pcParms);
}

int Ziz_ConfStartSend(ZizConfId iConfId, unsigned int iOption)
{
    Zos_DiagEvent("Ziz_ConfStartSend");
    return Ziz_ConfImplStartMedia(iConfId, iOption, 0);
}

int Ziz_ConfStopSend(ZizConfId iConfId, unsigned int iOption)
{
    Zos_DiagEvent("Ziz_ConfStopSend");
    return Ziz_ConfImplStopMedia(iConfId, iOption, 0);
}

int Ziz_ConfStartSendAll(ZizConfId iConfId, unsigned int iOption)
{
    Zos_DiagEvent("Ziz_ConfStartSendAll");
    return Ziz_ConfImplStartMedia(iConfId, iOption, 1);
}

int Ziz_ConfStopSendAll(ZizConfId iConfId, unsigned int iOption)
{
    Zos_DiagEvent("Ziz_ConfStopSendAll");
    return Ziz_ConfImplStopMedia(iConfId, iOption, 1);
}

int Ziz_ConfStartCdn(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_ConfStartCdn");
    return Ziz_ConfImplStartCdn(iConfId);
}

int Ziz_ConfStopCdn(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_ConfStopCdn");
    return Ziz_ConfImplStopCdn(iConfId);
}

int Ziz_ConfStartForwardVideo(ZizConfId iConfId, const char *pcUri)
{
    return Ziz_ConfImplStartForwardVideo(iConfId, pcUri);
}
int Ziz_ConfStopForwardVideo(ZizConfId iConfId, const char *pcUri) { return Ziz_ConfImplStopForwardVideo(iConfId, pcUri); }
int Ziz_ConfStartForwardAudio(ZizConfId iConfId, const char *pcUri)
{
    return Ziz_ConfImplStartForwardAudio(iConfId, pcUri);
}
int Ziz_ConfStopForwardAudio(ZizConfId iConfId, const char *pcUri) { return Ziz_ConfImplStopForwardAudio(iConfId, pcUri); }
int Ziz_ConfStartVideo(ZizConfId iConfId) { return Ziz_ConfImplStartVideo(iConfId); }
int Ziz_ConfStopVideo(ZizConfId iConfId) { return Ziz_ConfImplStopVideo(iConfId); }
int Ziz_ConfStartAudio(ZizConfId iConfId) { return Ziz_ConfImplStartAudio(iConfId); }
int Ziz_ConfStopAudio(ZizConfId iConfId) { return Ziz_ConfImplStopAudio(iConfId); }
int Ziz_ConfSetMergeCapture(ZizConfId iConfId, int iValue) { return Ziz_ConfImplSetMergeCapture(iConfId, iValue); }
int Ziz_ConfSetMergeKeyInterval(ZizConfId iConfId, unsigned int iInterval)
{
    return Ziz_ConfImplSetMergeKeyInterval(iConfId, iInterval);
}
int Ziz_ConfSetPlayoutFilter(ZizConfId iConfId, void (*pfnFilter)(const char *, void *, int, int, int))
{
    return Ziz_ConfImplSetPlayoutFilter(iConfId, pfnFilter);
}

int Ziz_ConfSetLayout(PFN_ZIZCONFLAYOUT pfnLayout) { return Tvm_SetMergeLayout(pfnLayout); }

int Ziz_ConfSetLayoutEx(const char *pcLayout)
{
    ZIZ_LOGI("ConfSetLayoutEx info <%s>.", pcLayout ? pcLayout : "");
    if (Pirol::ZizConfMgr::Locate().SetLayout(pcLayout) & 1)
        return 0;
    ZIZ_LOGE("ConfSetLayoutEx failed.");
    return 1;
}

int Ziz_ConfSetNetworkLimits(int bSend, int iA1, int iA2, int iA3, int iA4, int iA5, int iA6)
{
    // The media client takes the direction last; the six values keep their order.
    return Tvm_SetNetworkLimits(iA1, iA2, iA3, iA4, iA5, iA6, bSend);
}

// ------------------------------------------------------------------ roles, states and members

int Ziz_ConfSetRole(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iRoles)
{
    Zos_DiagEvent("Ziz_ConfSetRole");
    ZIZ_LOGI("ConfSetRole %X:%X.", iMask, iRoles);
    return Ziz_ConfImplSetRole(iConfId, pcUri, iMask, iRoles);
}

unsigned int Ziz_ConfGetRole(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_ConfGetRole");
    return Ziz_ConfImplGetRoles(iConfId);
}

int Ziz_ConfSetState(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iStates)
{
    Zos_DiagEvent("Ziz_ConfSetState");
    if (iMask & 0x300) {
        // The delivery states belong to the delivery member alone.
        char *delivery = Ziz_ConfImplGetDeliveryUri(iConfId);
        const bool same = delivery && pcUri && strcmp(delivery, pcUri) == 0;
        Zos_SysStrFree(delivery);
        if (!same) {
            ZIZ_LOGE("ConfSetState not delivery member mask:%X.", iMask);
            return 1;
        }
    }
    ZIZ_LOGI("ConfSetState %X:%X.", iMask, iStates);
    return Ziz_ConfImplSetState(iConfId, pcUri, iMask, iStates);
}

int Ziz_ConfSetPlayer(ZizConfId iConfId, const char *pcUri)
{
    Zos_DiagEvent("Ziz_ConfSetPlayer");
    ZIZ_LOGI("ConfSetPlayer.");
    return Ziz_ConfImplSetPlayer(iConfId, pcUri);
}

int Ziz_ConfSetOwner(ZizConfId iConfId, const char *pcUri)
{
    Zos_DiagEvent("Ziz_ConfSetOwner");
    ZIZ_LOGI("ConfSetOwner.");
    return Ziz_ConfImplSetOwner(iConfId, pcUri);
}

int Ziz_ConfChangeDisplayName(ZizConfId iConfId, const char *pcUri, const char *pcDisplayName)
{
    return Ziz_ConfImplChangeDisplayName(iConfId, pcUri, pcDisplayName);
}

unsigned int Ziz_ConfGetPartpCount(ZizConfId iConfId)
{
    Zos_DiagEvent("Ziz_ConfGetPartpCount");
    return Ziz_ConfImplGetPartpCount(iConfId);
}

const char *Ziz_ConfGetAllPartp(ZizConfId iConfId)
{
    tagZJSON *list = Ziz_ConfImplGetAllPartp(iConfId);
    return list ? fwdHandOutJson(list) : nullptr;
}

const char *Ziz_ConfGetPartpProp(ZizConfId iConfId, const char *pcUri)
{
    Zos_DiagEvent("Ziz_ConfGetPartpProp");
    tagZJSON *o = Zjson_CreateObject();
    if (!o)
        return nullptr;
    tagZJSON *n = Zjson_CreateNumberX(Ziz_ConfImplGetPartpMediaState(iConfId, pcUri));
    if (n && Zjson_ObjectAdd(o, "ZizConfStateKey", n) != 0)
        Zjson_Delete(n);
    return fwdHandOutJson(o);
}

const char *Ziz_ConfGetProp(ZizConfId iConfId, const char *pcName)
{
    Zos_DiagEvent("Ziz_ConfGetProp");
    const std::string name = pcName ? pcName : "";
    char *v;
    if (name == "ZizConfUriKey")
        v = Ziz_ConfImplGetUri(iConfId);
    else if (name == "ScreenURI")
        v = Ziz_ConfImplGetScreenUri(iConfId);
    else if (name == "DeliveryURI")
        v = Ziz_ConfImplGetDeliveryUri(iConfId);
    else if (name == "ZizConfDataKey" || name == "DSR.Uri" || name == "DSR.PageId")
        v = Ziz_ConfImplGetProp(iConfId, pcName);
    else
        v = Ziz_ConfImplGetInfo(iConfId, pcName);
    return fwdHandOut(v);
}

int Ziz_ConfSetProp(ZizConfId iConfId, const char *pcName, const char *pcValue)
{
    Zos_DiagEvent("Ziz_ConfSetProp");
    if (fwdEmpty(pcName))
        return fwdRefused("Ziz_ConfSetProp.Ziz.InvParm", "ConfSetProp no name.");
    const std::string name = pcName;
    if (name != "ZizConfDataKey" && name != "DSR.Uri" && name != "DSR.PageId") {
        ZIZ_LOGE("ConfSetProp unknown <%s>.", pcName);
        return 1;
    }
    return Ziz_ConfImplSetProp(iConfId, pcName, pcValue);
}

// ------------------------------------------------------------------ audio, device tests, statistics

int Ziz_ConfGetSpkMute(ZizConfId iConfId) { return Ziz_ConfImplGetSpkMute(iConfId) != 0 ? 1 : 0; }
int Ziz_ConfGetMicMute(ZizConfId iConfId) { return Ziz_ConfImplGetMicMute(iConfId) != 0 ? 1 : 0; }
int Ziz_ConfSetSpkMute(ZizConfId iConfId, int bMute) { return Ziz_ConfImplSetSpkMute(iConfId, bMute); }
int Ziz_ConfSetMicMute(ZizConfId iConfId, int bMute) { return Ziz_ConfImplSetMicMute(iConfId, bMute); }
int Ziz_ConfSubscribeAudio(ZizConfId iConfId, int bSubscribe) { return Ziz_ConfImplSubscribeAudio(iConfId, bSubscribe); }

int Ziz_ConfSubscribeUserAudio(ZizConfId iConfId, const char *pcUri, int bSubscribe)
{
    if (fwdEmpty(pcUri)) {
        ZIZ_LOGE("ConfSubscribeUserAudio<%d> empty user uri.", static_cast<int>(iConfId));
        return 1;
    }
    return Ziz_ConfImplSubscribeActorAudio(iConfId, pcUri, bSubscribe);
}

const char *Ziz_ConfGetAudioMutedUserList(ZizConfId iConfId) { return Ziz_ConfImplGetAudioMutedUserList(iConfId); }

int Ziz_ConfDspSetRxAnr(ZizConfId iConfId, unsigned int iValue, unsigned int iMode)
{
    return Ziz_ConfImplDspSetRxAnr(iConfId, static_cast<int>(iValue), static_cast<unsigned char>(iMode));
}

int Ziz_ConfDspSetSpkGain(int iGain) { return Ziz_ConfImplDspSetSpkGain(iGain); }
int Ziz_ConfDspSetSpkScale(int iScale) { return Ziz_ConfImplDspSetSpkScale(iScale); }
int Ziz_ConfDspSetAecMode(int iMode) { return Ziz_ConfImplDspSetAecMode(iMode); }
int Ziz_ConfDspSetMicAgc(int iMode, int iLevel) { return Ziz_ConfImplDspSetMicAgc(iMode, iLevel); }
int Ziz_ConfDspGetSpkLevel(void) { return Ziz_ConfImplDspGetSpkLevel(); }
int Ziz_ConfDspGetMicLevel(void) { return Ziz_ConfImplDspGetMicLevel(); }
int Ziz_ConfTestStart(int iKind, const char *pcPath) { return Ziz_ConfImplTestStart(iKind, pcPath); }
int Ziz_ConfTestStop(int iKind) { return Ziz_ConfImplTestStop(iKind); }

int Ziz_ConfDspSetEnable(unsigned int iEnable)
{
    return Tvm_SetConfig(nullptr, "TvmDspEnable:%d", static_cast<int>(iEnable));
}

int Ziz_ConfDspSetTxAnr(unsigned int iValue, unsigned int iMode)
{
    return Tvm_SetConfig(nullptr, "TvmDspTxAnr:%d %d", static_cast<int>(iValue), static_cast<int>(iMode));
}

const char *Ziz_ConfGetJsonStats(ZizConfId iConfId) { return fwdHandOut(Ziz_ConfImplGetJsonStats(iConfId)); }
const char *Ziz_ConfGetEventJsonStats(ZizConfId iConfId) { return fwdHandOut(Ziz_ConfImplGetEventJsonStats(iConfId)); }

const char *Ziz_ConfGetStatistics(ZizConfId iConfId, const char *pcName, const char *pcUri)
{
    return Ziz_ConfGetStatisticsInner(iConfId, pcName, pcUri);
}

} // extern "C"
