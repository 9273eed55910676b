// The media engine entry points of the stream manager: one table of the
// Mme_*, Mvc_* and Mvd_* functions it calls. By default the table holds the
// landed functions; a test or a tool installs a table of its own
// (tests/support/mme_double/) before it makes a stream manager, and puts the
// default back after the last one is gone.
//
// Threads: mmeApi() may be called from any thread; setMmeApi only while no
// stream manager is in use (the table itself is read without a lock).
#pragma once

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvd.h"
#include "zez/zez.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

// Every entry, in the order of the table.
#define TVMC_MME_API(X)                                                                                  \
    X(Mme_GetLastError)                                                                                  \
    X(Mvc_OpenEL) X(Mvc_OpenEN) X(Mvc_Close) X(Mvc_IndicateAudioLevel) X(Mvc_TptEnableNack)               \
    X(Mvc_ArsEnable) X(Mvc_GetCdc) X(Mvc_SetCdc) X(Mvc_SetSendPayload) X(Mvc_RedEnable) X(Mvc_RtcpEnable)  \
    X(Mvc_KelvraRegister) X(Mvc_SrtpSetSend) X(Mvc_SrtpSetRecv) X(Mvc_SrtpEnableSend)                     \
    X(Mvc_SrtpEnableRecv) X(Mvc_ResetSsrcOnSeqWrap) X(Mvc_DspSetVadMode) X(Mvc_DspSetVadEnable)           \
    X(Mvc_SetPlay) X(Mvc_SetRecv) X(Mvc_SetSend) X(Mvc_SetRec) X(Mvc_DspSetAnrMode) X(Mvc_JitbufSetParmX)  \
    X(Mvc_DtmfEnableInbandDetection) X(Mvc_SetAudioPlayMark) X(Mvc_DspSetAecInitSuppMode)                 \
    X(Mvc_EvntAddCallback) X(Mvc_EvntRemoveCallback) X(Mvc_DtmfSend) X(Mvc_DspSetRxAnrEnable)             \
    X(Mvc_DspSetRxAnrMode) X(Mvc_TptRecvData) X(Mvc_SetPlayoutFilter) X(Mvc_OutputSetMute)                \
    X(Mvc_GetRecvStats) X(Mvc_GetSentStats) X(Mvc_GetSessionReport) X(Mvc_GetKelvraData)                  \
    X(Mvc_KelvraSetCallback) X(Mvc_KelvraSubscribeEvent) X(Mvc_KelvraUnsubscribeEvent)                    \
    X(Mvc_RecRegisterGeneralProcessObserver) X(Mvc_RecDeRegisterGeneralProcessObserver)                   \
    X(Mvc_SetRecordFilter) X(Mvc_SndSendStartX) X(Mvc_SndSendStartXX) X(Mvc_SndSendStartByTime)          \
    X(Mvc_SndSendStop) X(Mvc_SndSendSuspend) X(Mvc_SndSendSetSpeed) X(Mvc_GetSendFilePosition)           \
    X(Mvc_RecCallStart) X(Mvc_RecPlayStart) X(Mvc_RecCallStop) X(Mvc_RecPlayStop) X(Mvc_GetConfigStats)   \
    X(Mvd_EvntAddCallback) X(Mvd_EvntRemoveCallback) X(Mvd_TptSetSendFilter) X(Mvd_TptSetRecvFilter)      \
    X(Mvd_FilePlayAsCamera) X(Mvd_FileRecSendStart) X(Mvd_FileRecSendStop) X(Mvd_FileRecSetQuality2)      \
    X(Mvd_PublishEncoding) X(Mvd_SetRecordBlackFrame) X(Mvd_FileRecSendPause2) X(Mvd_GetConfigStats)      \
    X(Mvd_SetExternalRtt)                                                                                 \
    X(Mvd_OpenEL) X(Mvd_OpenER) X(Mvd_OpenEN) X(Mvd_Close) X(Mvd_SetSendMode) X(Mvd_TptSetNackParam)       \
    X(Mvd_RedSetEnable) X(Mvd_SetFECFixedProtection) X(Mvd_RedSetPayload) X(Mvd_KelvraRegister)           \
    X(Mvd_TptEnableRpsi) X(Mvd_ArsSetEnable) X(Mvd_ArsEnableResize) X(Mvd_ArsEnableBem)                   \
    X(Mvd_ArsEnableFrCtrl) X(Mvd_TptEnableKeyReqNotify) X(Mvd_RtcpEnable) X(Mvd_TptEnableFir)             \
    X(Mvd_SrtpSetSend) X(Mvd_SrtpSetRecv) X(Mvd_SrtpEnableSend) X(Mvd_SrtpEnableRecv)                     \
    X(Mvd_SetEncoderCapacityProbe) X(Mvd_TptEnableTmmbr) X(Mvd_TptSetKeyInterval)                         \
    X(Mvd_TptEnableSmallNalu) X(Mvd_ResetSsrcOnSeqWrap) X(Mvd_TptSetMtu) X(Mvd_SetEncoderSendLevel)       \
    X(Mvd_TptSetRecv) X(Mvd_TptSetSend) X(Mvd_TptEnableNack) X(Mvd_SetUniqueName) X(Mvd_RtpSetExt)        \
    X(Mvd_ProcStop) X(Mvd_ProcStart) X(Mvd_GetCdc) X(Mvd_SetCdc) X(Mvd_CdcIsSupported)                    \
    X(Mvd_CdcIsSupported2) X(Mvd_EnableAdaptiveAspect) X(Mvd_SetSendPayload) X(Mvd_RelayAttach)           \
    X(Mvd_RelayDetach) X(Mvd_SetAudioSync) X(Mvd_TptRecvData) X(Mvd_TptSendKeyFrame)                      \
    X(Mvd_CaptureAttach) X(Mvd_CaptureDetach) X(Mvd_SetSendMode_i) X(Mvd_SetSendMode_i3)                  \
    X(Mvd_SetRequestLvl) X(Mvd_SetBlackScreen) X(Mvd_LoadWatermarkLibraries) X(Mvd_SetWatermarkState)     \
    X(Mvd_SetTextWatermarkStyle) X(Mvd_SetTextWatermarkEvent) X(Mvd_SetTimestampWatermark)                \
    X(Mvd_SetOnePictureWatermark) X(Mvd_GetRecvStats) X(Mvd_GetSentStats) X(Mvd_GetSessionReport)         \
    X(Mvd_GetKelvraData) X(Mvd_KelvraSetCallback) X(Mvd_KelvraSubscribeEvent)                             \
    X(Mvd_KelvraUnsubscribeEvent) X(Mvd_RecRegisterGeneralProcessObserver)                                \
    X(Mvd_RecDeRegisterGeneralProcessObserver) X(Mvd_MediaAddStream) X(Mvd_MediaAddProxy)                 \
    X(Mvd_MediaGetMediaInfo) X(Mvd_MediaSetMediaInfo) X(Mvd_MediaStartStream) X(Mvd_MediaStartAllStream)  \
    X(Mvd_MediaAddProcess) X(Mvd_MediaAddOutput) X(Mvd_MediaDeleteStream) X(Mvd_MediaDeleteProcess)       \
    X(Mvd_MediaStartProcess) X(Mvd_MediaProcessRegisterTrack) X(Mvd_MediaProcessDeRegisterTrack)          \
    X(Mvd_MediaProcessSetLayout) X(Mvd_MediaDeleteOutput) X(Mvd_MediaStop)                                \
    TVMC_MME_API_CLIENT(X)

// The media client's own: the engine's start and stop and
// the process-wide audio settings.
#define TVMC_MME_API_CLIENT(X)                                                                           \
    X(Zos_CfgSetLogDir) X(Zos_SysInit) X(Zos_SysDestroy) X(Mme_CfgSetCfgDir) X(Mme_CfgSetLogDir)          \
    X(Mme_CfgGetCfgDir) X(Mme_CfgSetDumpDebug) X(Mme_CfgSetLogLevel) X(Mme_CfgSetPrintDebug) X(Mme_Start) \
    X(Mme_Stop) X(Mvc_TaskStart) X(Mvc_TaskStop) X(Mvd_TaskStart) X(Mvd_TaskStop)                         \
    X(Mvc_DspSetAecEnable) X(Mvc_DspSetAnrEnable) X(Mvc_DspSetAgcEnable)                                  \
    X(Mvc_DspSetAgcTgt) X(Mvc_DspSetAgcGain)                                                              \
    X(Mvc_SndPlayStop) X(Mvc_SndPlayStartX) X(Mvc_SndPlaySetSpeed)                                        \
    X(Mvc_DspSetSpkAgcGain) X(Mvc_DevSetOutput) X(Mvc_DevSetInput) X(Mvc_SpkSetScale) X(Mvc_DspSetAecMode) \
    X(Mvc_EnableExtApm) X(Mvc_DspSetAecSelfCancellationMode) X(Mvc_DspSetAecSingletalkSuppMode)         \
    TVMC_MME_API_DEVICE(X)

// The device tests, levels, merge layout and file play of the C interface.
#define TVMC_MME_API_DEVICE(X)                                                                           \
    X(Mvc_Open) X(Mvc_SetRmtAddr) X(Mvc_SpkGetLv) X(Mvc_MicGetLv) X(Mvd_SetSendLayout) X(Mvd_FilePlayStop)  \
    X(Zez_OnVideoCapture) X(Zez_OnVideoCaptureDidStop)

namespace tvmc {

struct MmeApi {
#define TVMC_MME_API_ENTRY(name) decltype(&::name) name = &::name;
    TVMC_MME_API(TVMC_MME_API_ENTRY)
#undef TVMC_MME_API_ENTRY
};

// The table in use.
const MmeApi &mmeApi();
// Installs a table (null: the landed functions again). The table must
// outlive its use.
void setMmeApi(const MmeApi *api);

// The engine failure report: the engine's last error becomes the caller's
// (plon::setLastError) and is logged at level 1 with the operation and the
// source position; returns -30004.
int reportEngineFailure(const char *operation, const char *source, int line);
// An engine call's result as 0 or -30004 (a negative one with the failure report).
int engineCallResult(int result, const char *operation, const char *source, int line);

} // namespace tvmc
