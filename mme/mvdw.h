/* Video adapter side of the video channels: the records the adapter keeps
 * (stream, capturer, codec entry), the manager that holds them in the adapter
 * environment, the function table in its fixed slot order, the layer records
 * MVD_CFG and MVD_ENV, and the adapter object's task side (message entry,
 * the per-stream key-frame and statistics timers, event delivery).
 *
 * Threads: the table slots and the records are used under the layer's
 * environment mutex (mme/mvd.h); the event registry has its own mutex, so an
 * event callback may register or remove callbacks while events are delivered. */
#ifndef WEXO_MME_MVDW_H
#define WEXO_MME_MVDW_H

#include <atomic>
#include <stdint.h>

#include "mme/mme_evnt.h"
#include "mme/mme_srtp.h"
#include "mme/mvd.h"
#include "zos/zos_task.h"

struct tagZOS_MSG;
struct tagZOS_EVNT;
class KelvraMvdw;
class MvdwEffectFilter;
class MvdwVideoEngine;

#define MVDW_STRM_MAX 32
#define MVDW_CAPTURER_MAX 16
#define MVDW_CODEC_CNT 10
#define MVDW_NONE 0xFFFFFFFFu

/* Timer types of the per-stream timers; the parameter is the stream id. */
#define MVDW_TMR_KEY 1
#define MVDW_TMR_STAT 2
#define MVDW_STAT_TMR_LEN 1000
#define MVDW_KEY_REPEAT_LEN 1000

/* The decode bypass: a received encoded frame handed to the application
 * (stream id, cookie, frame, length); its result goes back to the engine. */
typedef int (*PFN_MVDWDECODEBYPASS)(uint32_t iStrmId, void *pCookie, const uint8_t *pucFrame, int iLen);

/* The function table's slots in their order: name, result, parameters.
 * Slots whose parameters read (void) are typed by the adapter's own share. */
#define MVDW_SLOTS(X) \
    X(EnvBorn, int, (void **)) \
    X(Init, int, (void)) \
    X(Destroy, int, (void)) \
    X(Entry, int, (struct tagZOS_MSG *)) \
    X(Open, int, (const char *, uint16_t, uint32_t *)) \
    X(OpenX, int, (const char *, uint16_t, int, uint32_t *)) \
    X(OpenE, int, (PFN_MVDSENDEL, void *, int, uint32_t *)) \
    X(OpenEN, int, (PFN_MVDSENDEN, void *, int, uint32_t *)) \
    X(OpenEL, int, (PFN_MVDSENDEL, void *, int, uint32_t *)) \
    X(OpenER, int, (PFN_MVDSENDEL, void *, int, uint32_t, uint32_t *)) \
    X(SetUniqueName, int, (uint32_t, const char *)) \
    X(GetUniqueName, int, (uint32_t, char *)) \
    X(Close, int, (uint32_t)) \
    X(SuspendAllStrm, int, (void)) \
    X(ResumeAllStrm, int, (void)) \
    X(SetAudioSync, int, (uint32_t, uint32_t)) \
    X(AudioSyncEnable, int, (int)) \
    X(SetRmtAddr, int, (uint32_t, const char *, uint16_t)) \
    X(SetRmtAddrX, int, (uint32_t, const char *, uint16_t, uint16_t)) \
    X(SetSendPayload, int, (uint32_t, uint8_t)) \
    X(SetSendMode, int, (uint32_t, uint8_t)) \
    X(SetSendLayout, int, (PFN_MVDLAYOUT)) \
    X(SetRequestLvl, int, (uint32_t, void *, PFN_MVDREQLVL)) \
    X(SetRecordBlackFrame, int, (int, int)) \
    X(SetBlackScreen, int, (int, int)) \
    X(LoadWatermarkLibraries, int, (uint32_t, const char *)) \
    X(SetWatermarkState, int, (uint32_t, int)) \
    X(SetTextWatermarkStyle, int, (uint32_t, const char *, int, int, int, int, int, int, int, int)) \
    X(SetTextWatermarkEvent, int, (uint32_t, int, int, const char *)) \
    X(SetTimestampWatermark, int, (uint32_t, int, const char *, int, int, int, int, int, int, int, int)) \
    X(SetOnePictureWatermark, int, (uint32_t, int, int, const char *, int, int, int, int)) \
    X(SetSendMode_i, int, (uint32_t, uint8_t, uint8_t, const char *)) \
    X(SetSendMode_i2, int, (uint32_t, uint8_t, uint8_t, const char *, int)) \
    X(SetSendMode_i3, int, (uint32_t, uint8_t, uint8_t, const char *, int, uint8_t)) \
    X(PublishEncoding, int, (uint32_t, const char *)) \
    X(SetExtCdc, int, (uint32_t, const char *)) \
    X(SetCdc, int, (uint32_t, ST_MVD_CODEC *)) \
    X(GetCdc, int, (uint32_t, const char *, ST_MVD_CODEC *)) \
    X(CdcIsSupported, int, (const char *, const char *, const char *, int *, int *)) \
    X(GetEncodeSpeed, int, (const char *, const char *, const char *)) \
    X(GetSendCdc, int, (uint32_t, ST_MVD_CODEC *)) \
    X(GetSuptCdc, int, (ST_MVD_CODEC *, uint32_t *)) \
    X(CaptureAttach, int, (uint32_t, const char *, uint8_t)) \
    X(CaptureDetach, int, (uint32_t, const char *)) \
    X(RelayAttach, int, (uint32_t, uint32_t, uint8_t)) \
    X(RelayDetach, int, (uint32_t, uint32_t)) \
    X(TptSetCaptFilter, int, (const char *, PFN_MVDRECFILTER, unsigned long)) \
    X(TptSetSendFilter, int, (uint32_t, PFN_MVDFILTER, unsigned long)) \
    X(TptSetSend, int, (uint32_t, int)) \
    X(TptSetRecvFilter, int, (uint32_t, PFN_MVDFILTER, unsigned long)) \
    X(TptSetRecv, int, (uint32_t, int)) \
    X(ProcStart, int, (uint32_t)) \
    X(ProcStop, int, (uint32_t)) \
    X(EvntSetCallback, int, (PFN_MVDEVNTCB, unsigned long)) \
    X(EvntAddCallback, int, (unsigned long, PFN_MVDEVNTCB, uint32_t)) \
    X(EvntRemoveCallback, int, (unsigned long)) \
    X(EvntGetCallback, int, (PFN_MVDEVNTCB *, unsigned long *, uint32_t *)) \
    X(EvntRegister, int, (uint32_t, int)) \
    X(RtpSetSsrc, int, (uint32_t, uint32_t, uint32_t)) \
    X(RtpSetExt, int, (uint32_t, uint32_t, uint8_t)) \
    X(RtpExtAppSend, int, (uint32_t, uint8_t, const uint8_t *, uint8_t, uint8_t)) \
    X(RtpSetKeepalive, int, (uint32_t, int, int, uint32_t)) \
    X(RtpSetTimeout, int, (uint32_t, uint32_t, uint32_t)) \
    X(RtcpEnable, int, (uint32_t, int)) \
    X(RtcpEnableMux, int, (uint32_t, int)) \
    X(RtcpGetSta, int, (uint32_t, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, \
                       uint32_t *, uint32_t *, uint32_t *)) \
    X(RtcpAppSend, int, (uint32_t, uint8_t, uint32_t, uint8_t *, uint16_t)) \
    X(RtcpSetSDESCName, int, (uint32_t, char *)) \
    X(RtcpSetSDESName, int, (uint32_t, uint8_t *, uint8_t)) \
    X(RicSetParm, int, (uint32_t, float, float, float, float, float)) \
    X(RicSetEnable, int, (uint32_t, int)) \
    X(RicSetRtpExt, int, (uint32_t, uint8_t)) \
    X(TptSetMtu, int, (uint32_t, uint32_t)) \
    X(TptSetLimit, int, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)) \
    X(TptSendData, int, (uint32_t, char *, uint32_t *, const char *, uint16_t, int)) \
    X(TptRecvData, int, (uint32_t, const char *, uint32_t)) \
    X(TptSetKeyInterval, int, (uint32_t, uint32_t)) \
    X(TptSetKeyRepeat, int, (uint32_t, uint32_t)) \
    X(TptEnableKeyReqNotify, int, (uint32_t, int)) \
    X(TptSendKeyFrame, int, (uint32_t)) \
    X(TptEnableFir, int, (uint32_t, int)) \
    X(TptEnableNack, int, (uint32_t, int)) \
    X(TptSetNackParam, int, (uint32_t, int, int)) \
    X(TptEnableRtx, int, (uint32_t, int)) \
    X(TptSetRtxPayloadType, int, (uint32_t, uint8_t, uint8_t)) \
    X(TptEnableTmmbr, int, (uint32_t, int)) \
    X(EncrypInit, int, (uint32_t, uint32_t, void *, PFN_MMESRTPPROTECT, PFN_MMESRTPUNPROTECT, PFN_MMESRTPPROTECT, \
                        PFN_MMESRTPUNPROTECT)) \
    X(EncryptEnable, int, (uint32_t, uint32_t, int)) \
    X(SrtpSetSend, int, (uint32_t, int, int, int, int, int, uint8_t *, int, int)) \
    X(SrtpEnableSend, int, (uint32_t, int)) \
    X(SrtpSetRecv, int, (uint32_t, int, int, int, int, int, uint8_t *, int, int)) \
    X(SrtpEnableRecv, int, (uint32_t, int)) \
    X(SetDecodeByPass, int, (uint32_t, PFN_MVDWDECODEBYPASS, unsigned long)) \
    X(RedSetParm, int, (uint32_t, struct tagMVD_RED_OPTS *)) \
    X(RedSetPayload, int, (uint32_t, uint32_t, uint32_t)) \
    X(RedGetPayload, int, (uint32_t, uint32_t *, uint32_t *)) \
    X(RedSetEnable, int, (uint32_t, int)) \
    X(RUdpSetRate, int, (uint32_t, int)) \
    X(RUdpSetEnable, int, (uint32_t, int)) \
    X(ArsGetEnable, int, (uint32_t, int *)) \
    X(ArsSetEnable, int, (uint32_t, int)) \
    X(ArsGetParm, int, (uint32_t, uint32_t *, uint32_t *, uint32_t *, uint32_t *)) \
    X(ArsSetParm, int, (uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)) \
    X(ArsGetDftParm, int, (uint32_t *, uint32_t *, uint32_t *, uint32_t *)) \
    X(ArsEnableResize, int, (uint32_t, int)) \
    X(ArsSetResizeMode, int, (uint32_t, int, uint8_t)) \
    X(ArsEnableCpuCtrl, int, (uint32_t, int)) \
    X(ArsSetCpuCtrlTgtTgt, int, (uint32_t, uint32_t)) \
    X(ArsEnableFrCtrl, int, (uint32_t, int)) \
    X(ArsSetMode, int, (uint32_t, uint8_t)) \
    X(ArsEnableBem, int, (uint32_t, int)) \
    X(EnhanceColor, int, (uint32_t, int)) \
    X(EnhanceBrightness, int, (uint32_t, int)) \
    X(EnhanceContrast, int, (uint32_t, int)) \
    X(ConcealError, int, (uint32_t, int)) \
    X(EnableRotation, int, (uint32_t, int)) \
    X(TptEnableRpsi, int, (uint32_t, int)) \
    X(TptEnableSmallNalu, int, (uint32_t, int)) \
    X(EnableAdaptiveAspect, int, (uint32_t, int, float)) \
    X(FilePlayAsRtpStart, int, (uint32_t, const char *)) \
    X(FilePlayAsRtpStop, int, (uint32_t)) \
    X(FilePlayAsRtpPause, int, (uint32_t, int)) \
    X(FileIsSupported, int, (const char *)) \
    X(FileGetInfo, int, (const char *, ST_MVD_CODEC *, uint32_t *, uint32_t *)) \
    X(FileGetDuration, int, (const char *, uint32_t *)) \
    X(FilePlayAsCamera, int, (const char *, uint32_t, int, int)) \
    X(FilePlayStop, int, (const char *)) \
    X(FilePlayLocallyStart, int, (const char *, int, int, int, int *)) \
    X(FilePlayLocallyStop, int, (int)) \
    X(FilePlayProceed, int, (int, int)) \
    X(FilePlaySetStatus, int, (int, int)) \
    X(FilePlaySetSpeed, int, (int, float)) \
    X(FilePlaySeek, int, (int, uint32_t)) \
    X(FileRecSetQuality, int, (uint32_t, uint8_t, uint8_t, uint8_t, int, int, uint8_t, uint8_t)) \
    X(FileRecSetMaxSize, int, (uint32_t, uint32_t)) \
    X(FileRecSetSplitInterval, int, (uint32_t, uint32_t)) \
    X(FileRecSetEncrypt, int, (int, int)) \
    X(FileMerge, int, (const char **, int, int, int, const char *)) \
    X(FileRecSetFilter, int, (PFN_MVDRECFILTER, unsigned long)) \
    X(FileRecSetBlend, int, (uint8_t *, int, int)) \
    X(FileRecRtpStart, int, (uint32_t, const char *, uint8_t)) \
    X(FileRecRtpStop, int, (uint32_t, uint8_t)) \
    X(FileRecCaptStart, int, (const char *, const char *, uint8_t, uint32_t, uint32_t, uint8_t)) \
    X(FileRecCaptPause, int, (const char *, int)) \
    X(FileRecCaptStop, int, (const char *)) \
    X(FileRecRecvStart, int, (uint32_t, const char *, uint8_t, uint32_t, uint32_t, uint8_t)) \
    X(FileRecRecvStop, int, (uint32_t)) \
    X(FileRecSendPause, int, (uint32_t, int)) \
    X(FileRecRecvPause, int, (uint32_t, int)) \
    X(FileRecSendStart, int, (uint32_t, const char *, uint8_t, uint32_t, uint32_t, uint8_t)) \
    X(FileRecSendStop, int, (uint32_t)) \
    X(FileRecover, int, (const char *)) \
    X(FileSnapshotRender, int, (uint32_t, const char *, uint8_t)) \
    X(FileSnapshotCapture, int, (uint32_t, const char *, uint8_t)) \
    X(FileConvertImage, int, (char *, uint8_t, char *, uint8_t, uint32_t, uint32_t)) \
    X(FileRecKeyFrameInterval, int, (uint32_t)) \
    X(RecRegisterExceptionEventCallback, int, (void (*)(int, int, const char *))) \
    X(RecRegisterGeneralProcessObserver, int, (int, int, int, int, int, int, int)) \
    X(RecDeRegisterGeneralProcessObserver, int, (int, int)) \
    X(MediaSelfHelpCaptStart, int, (const char *, uint32_t, uint32_t, uint32_t, int, int, int)) \
    X(MediaSelfHelpCaptStop, int, (const char *)) \
    X(MediaInitiate, int, (const char *, void *)) \
    X(MediaCreate, int, (void)) \
    X(MediaDestroy, int, (int)) \
    X(MediaAddStream, int, (int, int, const char *)) \
    X(MediaAddProxy, int, (int, const struct media_instream_ctx_t *)) \
    X(MediaDeleteStream, int, (int, int)) \
    X(MediaGetMediaInfo, int, (int, int, struct media_instream_ctx_t *)) \
    X(MediaSetMediaInfo, int, (int, int, const struct media_instream_ctx_t *)) \
    X(MediaStartStream, int, (int, int)) \
    X(MediaAddProcess, int, (int, int, const int *, int, const struct media_module_ctx_t *const *)) \
    X(MediaDeleteProcess, int, (int, int)) \
    X(MediaStartProcess, int, (int, int)) \
    X(MediaProcessRegisterTrack, int, (int, int, int)) \
    X(MediaProcessDeRegisterTrack, int, (int, int, int)) \
    X(MediaProcessSetLayout, int, (int, int, int, const struct merge_layout_item_t *)) \
    X(MediaAddOutput, int, (int, int, const int *, const struct media_outstream_ctx_t *)) \
    X(MediaDeleteOutput, int, (int, int)) \
    X(MediaStop, int, (int)) \
    X(MediaStartAllStream, int, (int)) \
    X(GetStatistics, const char *, (uint32_t)) \
    X(ResetSessionReport, int, (uint32_t)) \
    X(GetSessionReport, int, (uint32_t, struct tagMVD_SESSION_REPORT *)) \
    X(GetTrafficStatistics, int, (uint32_t, struct tagMVD_TRAFFIC_STA *)) \
    X(GetRtpStatistics, int, (uint32_t *, uint32_t *, int)) \
    X(GetSentStats, const char *, (uint32_t)) \
    X(GetRecvStats, const char *, (uint32_t)) \
    X(GetConfigStats, const char *, (uint32_t)) \
    X(GetJsonOfRealtimeData, const char *, (uint32_t)) \
    X(KelvraRegister, int, (uint32_t, int)) \
    X(KelvraDeregister, int, (uint32_t, uint32_t)) \
    X(GetKelvraData, const char *, (uint32_t, uint32_t, uint32_t, uint32_t)) \
    X(GetMiniKelvraData, const char *, (uint32_t)) \
    X(KelvraSetCallback, int, (uint32_t, unsigned long, PFN_MVDKELVRACB, int, int)) \
    X(KelvraSubscribeEvent, int, (uint32_t, unsigned long, int)) \
    X(KelvraUnsubscribeEvent, int, (uint32_t, unsigned long, int)) \
    X(SetFECFixedProtection, int, (uint32_t, int, uint8_t)) \
    X(SetEncoderSendLevel, int, (uint32_t, int, uint32_t)) \
    X(SetEncoderCapacityProbe, int, (uint32_t, int)) \
    X(SetExternalRtt, int, (uint32_t, int)) \
    X(ResetSsrcOnSeqWrap, int, (uint32_t, int))

typedef struct tagMVD_FUNC_TBL {
#define MVDW_SLOT_FIELD(n, r, p) r(*pfn##n) p;
    MVDW_SLOTS(MVDW_SLOT_FIELD)
#undef MVDW_SLOT_FIELD
} ST_MVD_FUNC_TBL;

/* Slot indexes, for tests and diagnostics. */
enum {
#define MVDW_SLOT_INDEX(n, r, p) MVDW_SLOT_##n,
    MVDW_SLOTS(MVDW_SLOT_INDEX)
#undef MVDW_SLOT_INDEX
    MVDW_SLOT_COUNT
};

/* The adapter's codec entry: kind, the C API codec, the engine codec's name,
 * and whether SetCdc configured it on the stream. */
typedef struct tagMVDW_CODEC {
    uint32_t dwType;
    ST_MVD_CODEC stCdc;
    const char *pcEngineName;
    uint32_t dwConfigured;
} ST_MVDW_CODEC;

/* The leading part of the RED options the stream keeps. */
typedef struct tagMVDW_RED_OPTS {
    uint32_t dwLevel;
    uint32_t dwProtectMode;
    uint32_t dwMaxFecFrames;
    uint32_t dwFecRate;
} ST_MVDW_RED_OPTS;

/* RedSetParm's options: the part the stream keeps, then the anti-loss switch. */
typedef struct tagMVD_RED_OPTS {
    ST_MVDW_RED_OPTS stOpts;
    uint32_t dwAntiLoss;
} ST_MVD_RED_OPTS;

/* Session-report accumulators, in the order the report reads them. */
typedef struct tagMVDW_SESSION_ACC {
    uint32_t dwRecvRttSum;
    uint32_t dwRecvJitterSum;
    uint32_t dwRecvLossPm;
    uint32_t dwRecvSamples;
    uint32_t dwDecodeSum;
    uint32_t dwDecodeCnt;
    uint32_t dwRenderFrSum;
    uint32_t dwRenderFrCnt;
    uint32_t dwRenderDiscSum1;
    uint32_t dwRenderDiscSum2;
    uint64_t qwWindowStart;
    uint32_t dwWindowFrCnt;
    uint32_t dwWindowFrSum;
    uint32_t dwWindowDiscSum1;
    uint32_t dwWindowDiscSum2;
    uint32_t dwRefPixels;
    uint32_t dwSentQualityCnt;
    float fSentQuality;
    float fSentQualityAvg;
    float fRecvQuality;
    uint32_t dwLastRtt;
    uint32_t dwLastRecvJitter;
    uint32_t dwRecvLoss10Pm;
    uint32_t dwRecvLostBase;
    uint32_t dwRecvRecvBase;
    uint32_t dwSessLostBase;
    uint32_t dwSessRecvPktsBase;
    uint32_t dwSessRecvBytesBase;
    uint32_t dwLastTargetBr;
    uint32_t dwSentFrSum;
    uint32_t dwSentFrCnt;
    uint32_t dwSentJitterSum;
    uint32_t dwSendLossPm;
    uint32_t dwSendSamples;
    uint32_t dwSessSendLostBase;
    uint32_t dwSessSentPktsBase;
    uint32_t dwSessSentBytesBase;
    uint64_t qwSendStart;
    uint64_t qwSendActiveTotal;
    uint64_t qwRecvStart;
    uint64_t qwRecvActiveTotal;
    uint64_t qwSendPeriodStart;
    uint64_t qwRecvPeriodStart;
} ST_MVDW_SESSION_ACC;

/* The record of one video stream. */
typedef struct tagMVDW_STRM {
    uint8_t bInUse;
    uint8_t bStarted;
    uint8_t bSend;
    uint8_t bRecv;
    uint8_t bSendActive;
    uint8_t bRecvAlive;
    uint8_t ucCdcNum;
    uint8_t bRedEnable;
    uint8_t ucRedPayload;
    uint8_t ucFecPayload;
    uint32_t dwStatTicks;
    uint8_t bArsEnable;
    uint8_t bRUdp;
    uint8_t bArsResize, ucArsResizeMode;
    uint8_t bArsCpuCtrl, ucArsCpuTarget;
    uint8_t bArsFrCtrl;
    uint8_t ucArsMode;
    uint8_t bBem;
    uint8_t bEnhanceColor, bEnhanceBright, bEnhanceContrast;
    uint8_t bConcealError;
    uint8_t bRotation;
    uint8_t ucCapacityProbe;
    uint8_t ucFallbackPayload;
    uint8_t bRtcp;
    uint8_t bRtcpMux;
    uint8_t bKeyReqNotify;
    uint8_t ucFirMode;
    uint8_t bNack;
    uint32_t dwNackRttLow, dwNackRttHigh;
    uint8_t bRtx;
    uint8_t aucRtxPt[4];
    uint8_t bTmmbr, bRpsi, bSmallNalu, bAdaptiveAspect;
    float fAspectRatio;
    uint8_t ucSendPayload;
    uint32_t dwSendWidth, dwSendHeight, dwSendFrameRate;
    char acLocalIp[40];
    char acRmtIp[40];
    uint16_t wLocalPort;
    uint16_t wRmtRtpPort, wRmtRtcpPort;
    uint32_t dwId;
    uint32_t dwKeyInterval;
    uint32_t dwKeyRepeat;
    uint32_t dwKeyCount;
    uint32_t dwKeyReqCount;
    int32_t iChnId;
    uint32_t dwKeyTmrId;
    uint32_t dwStatTmrId;
    uint32_t bRecvReported;
    int64_t tRecvReport, tLastRecvFrame;
    ST_MVDW_CODEC astCdc[MVDW_CODEC_CNT];
    ST_MVDW_RED_OPTS stRedOpts;
    uint32_t dwArsMinBr, dwArsMaxBr;
    uint32_t dwArsMinFr, dwArsMaxFr;
    /* Received video. */
    const char *pcRecvCdc;
    uint32_t dwRecvBitrate, dwRecvFrameRate, dwRecvWidth, dwRecvHeight;
    const char *pcSendCdc;
    /* Outgoing rate and send size events. */
    uint32_t dwOutVideoBr, dwOutFecBr, dwOutNackBr, dwOutWidth, dwOutHeight;
    uint8_t bCalcPsnr;
    /* Further statistics values. */
    uint32_t dwLastQuality, dwQualityMean, dwQualityCnt;
    uint32_t dwAudioSyncId;
    uint32_t dwMtu;
    uint32_t dwRecvStallCnt, dwRecvLastCounter;
    int32_t iSendNetwStatus, iRecvNetwStatus;
    uint32_t dwSendQuality, dwRecvQuality;
    uint32_t dwLastSendBr, dwLastRecvBr, dwZeroFrTicks;
    uint32_t dwSendJitter;
    uint32_t adwLimit[7];
    uint32_t adwSsrc[4];
    uint8_t aucRtpExtId[9];
    char *pcStatText;
    char *pcSentStat, *pcRecvStat;
    char *pcRtData;
    ST_MVDW_SESSION_ACC stAcc;
    uint8_t *pcEncBuf, *pcDecBuf, *pcRtcpEncBuf, *pcRtcpDecBuf;
    ST_MME_ENC_LAYER astEncLayer[3];
    uint8_t bRelay;
    uint8_t ucSendMode;
    char *pcExtCdc;
    uint32_t dwRtpTimeout, dwRtcpTimeout;
    uint8_t bKeepAlive;
    uint32_t dwKeepAlivePayload, dwKeepAliveInterval;
    uint32_t dwCpuLoad, dwCpuLoadTotal;
    uint32_t adwRelaySrc[16];
    uint8_t aucRelayType[16];
    float fZoomSize, fZoomX, fZoomY;
    uint32_t dwZoomState, dwRicEnable, dwRicPending;
    uint8_t ucRicExtId, ucRicSubId;
    ST_MME_SRTP_MGR stSrtp;
    PFN_MVDSENDEL pfnSendE; /* the E form's callback shares the EL shape */
    PFN_MVDSENDEN pfnSendEN;
    PFN_MVDSENDEL pfnSendEL;
    void *pSendCookie;
    uint64_t tRateTick;
    uint32_t dwSendRate, dwBytesSentBase, dwPktsSentBase, dwRecvRate, dwBytesRecvBase, dwPktsRecvBase;
    uint32_t dwEnSentBytes, dwEnSentPkts;
    char acUniqueName[512];
    uint32_t adwCaptureId[16];
    uint8_t aucCaptureKind[16];
    PFN_MVDWDECODEBYPASS pfnDecodeBypass;
    void *pDecodeBypassCookie;
    uint32_t dwSendStrmId;
    PFN_MVDREQLVL pfnRequestLvl;
    void *pRequestLvlCookie;
    uint32_t dwEncodeTime, dwDecodeTime;
    KelvraMvdw *pKelvra;
    uint8_t ucLowCapFrCnt;
    uint32_t bFirstPktRecorded;
    MvdwEffectFilter *pstSendFilter, *pstRenderFilter;
    uint32_t dwEncFrameRates; /* the encoder's latest packed layer frame rates */
    uint8_t ucScsMode;  /* screen-content mode of the merged picture */
    int32_t iMergeSrc;  /* merge source: capture id or engine channel, -1 none */
} ST_MVDW_STRM;

/* One capture source shared by the streams that use it. */
typedef struct tagMVDW_CAPTURER {
    uint32_t dwCaptureId;
    uint32_t dwAux;
    char acName[512];
    int32_t iRefCnt;
    MvdwEffectFilter *pstFilter;
    uint32_t dwCapFrameRate, dwCapWidth, dwCapHeight;
} ST_MVDW_CAPTURER;

class MvdwEngine;

/* The adapter environment: the adapter object and the records it keeps. */
typedef struct tagMVDW_MGR {
    MvdwEngine *pEngine;
    uint32_t bInited;
    ST_MVDW_CODEC astCdc[MVDW_CODEC_CNT];
    uint32_t dwCdcNum;
    uint32_t bVoeLinked;
    uint32_t bAllSuspended;
    ST_MVDW_STRM astStrm[MVDW_STRM_MAX];
    uint32_t dwSentTotal, dwRecvTotal;
    ST_MVDW_CAPTURER astCapturer[MVDW_CAPTURER_MAX];
    PFN_MVDLAYOUT pfnLayout;
    uint32_t dwNextSlot; /* where the search for a free slot starts */
    /* The recording quality (FileRecSetQuality): bit rates in kbit/s, the
     * explicit one, then the fixed one that is also the minimum. */
    int32_t iRecBitrate;
    int32_t iRecFixedBitrate;
    uint32_t dwRecFrameRate;  /* 20 */
    uint8_t ucRecQuality;     /* 1 */
    uint8_t ucRecAudioType;   /* 1 */
    uint8_t ucRecFillMode;
    uint8_t ucRecQpMin, ucRecQpMax;
    /* The recording filter (FileRecSetFilter) and its cookie; the recorders'
     * threads read them as one pair (Mvdw_RecFilterPair). */
    PFN_MVDRECFILTER pfnRecFilter;
    unsigned long ulRecFilterCookie;
} ST_MVDW_MGR;

/* Rows of the statistics texts: 34 characters, CR LF; values from column 18. */
#define MVDW_STAT_ROW 36
#define MVDW_STAT_ROWS 75
#define MVDW_SENT_ROWS 9
#define MVDW_RECV_ROWS 8
#define MVDW_RTDATA_LEN 512

typedef struct tagMVD_CFG {
    uint8_t ucInitCount;
    uint8_t ucTblFlag;
    void *pAdpEnv;
    ST_MVD_FUNC_TBL stTbl;
} ST_MVD_CFG;

typedef struct tagMVD_ENV {
    ST_ZOS_MUTEX stMutex;
    uint32_t dwTaskId;
    std::atomic<int32_t> iStarted;
    std::atomic<int32_t> iTerminating;
    /* Callers between their state test and unlock; the stop waits for 0. */
    std::atomic<int32_t> iInside;
} ST_MVD_ENV;

extern "C" {
ST_MVD_CFG *Mvd_CfgLocate(void);
ST_MVD_ENV *Mvd_EnvLocate(void);
void *Mvd_EnvLocateAdpEnv(void);
uint32_t Mvd_TaskInit(const char *pcName, uint32_t iTaskId);
void Mvd_TaskDestroy(const char *pcName, uint32_t iTaskId);
int32_t Mvd_TaskMsgProc(struct tagZOS_MSG *pstMsg);

/* Fills the table with the adapter's slots (empty until the adapter lands). */
void Mvdw_InitFuncTbl(ST_MVD_FUNC_TBL *pstTbl);
/* Tests: a filler that replaces Mvdw_InitFuncTbl's slots (null restores). */
typedef void (*PFN_MVDWTBLFILL)(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_SetTblFill(PFN_MVDWTBLFILL pfnFill);

/* The adapter environment as the manager; null when it could not be made. */
ST_MVDW_MGR *Mvdw_LocateMgr(void);
/* The stream in use with that id, or null. */
ST_MVDW_STRM *Mvdw_StrmFromId(uint32_t iStrmId);
/* A zeroed record's plain defaults for the slot index (ids start at 1). */
void Mvdw_StrmSetDefaults(ST_MVDW_STRM *pstStrm, uint32_t iSlot);

/* The engine's codec rows, in the engine's order. */
extern const ST_MVDW_CODEC g_astMvdwCodecTbl[MVDW_CODEC_CNT];

/* The stream's realtime JSON, read through its table slot under the layer's
 * lock (a copy, the calling thread's own); null and the last error otherwise. */
const char *Mvd_ReadRealtimeJson(uint32_t iStrmId);
/* The stream pool, under the layer's lock. StrmGet takes the next free slot
 * in rotation (null and a log line when all are taken); StrmPut releases
 * what the slot owns and frees it. */
ST_MVDW_STRM *Mvdw_StrmGet(void);
void Mvdw_StrmPut(ST_MVDW_STRM *pstStrm);
/* Deletes the record's send and render effect filters (its channel is gone). */
void Mvdw_StrmClr(ST_MVDW_STRM *pstStrm);
/* The first slot in use with that engine channel, or the first in use. */
ST_MVDW_STRM *Mvdw_StrmFromChannel(int32_t iChnId);
ST_MVDW_STRM *Mvdw_StrmGetCur(void);
ST_MVDW_CODEC *Mvdw_GetCdcByPayload(ST_MVDW_STRM *pstStrm, uint8_t ucPayload);
/* 0 with the encoding code filled, -1 (code untouched) for other names. */
int Mvdw_GetEncodingByName(const char *pcName, uint32_t *pdwCode);
int Mvdw_CheckIpString(const char *pcIp);

/* Slots 88 to 91: the SRTP manager of the stream with that id; -22103 and
 * an error line when there is none. The manager installs and switches its
 * layer through slots 86 and 87. */
int Mvdw_SrtpSetSend(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                     uint8_t *pucKey, int iRtpSvc, int iRtcpSvc);
int Mvdw_SrtpEnableSend(uint32_t iStrmId, int bOn);
int Mvdw_SrtpSetRecv(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                     uint8_t *pucKey, int iRtpSvc, int iRtcpSvc);
int Mvdw_SrtpEnableRecv(uint32_t iStrmId, int bOn);
/* Slot 103: the adaptive-rate limits every new stream starts with (bit rate
 * and frame rate, minimum and maximum); needs no environment; 0. */
int Mvdw_ArsGetDftParm(uint32_t *pdwMinBr, uint32_t *pdwMaxBr, uint32_t *pdwMinFr, uint32_t *pdwMaxFr);

/* The three statistics templates (75, 9 and 8 rows). */
extern const char *const g_pcMvdwStatTemplate;
extern const char *const g_pcMvdwSentTemplate;
extern const char *const g_pcMvdwRecvTemplate;
/* Value writers for one row (from 1) of a text that has that many rows. */
void Mvdw_StatPutValueStr(char *pcText, unsigned int iRow, const char *pcValue);
void Mvdw_StatPutValueInt(char *pcText, unsigned int iRow, int iValue);
void Mvdw_StatPutValueBool(char *pcText, unsigned int iRow, int bValue);
}

/* The task side of the video adapter. Subclasses reach the engine. */
class MvdwEngine {
public:
    MvdwEngine();
    virtual ~MvdwEngine();
    MvdwEngine(const MvdwEngine &) = delete;
    MvdwEngine &operator=(const MvdwEngine &) = delete;

    int Entry(struct tagZOS_MSG *pstMsg);
    int ProcTmr(struct tagZOS_EVNT *pstEvnt);
    int SendKeyFrame(uint32_t iStrmId);
    __attribute__((always_inline)) void InvokeCallback(uint32_t dwType, ST_MVD_EVNT *pstEvnt) { m_evnt.Invoke(dwType, pstEvnt); }
    int EvntSetCallback(PFN_MVDEVNTCB pfnCb, unsigned long ulCookie);
    int EvntAddCallback(unsigned long ulCookie, PFN_MVDEVNTCB pfnCb, uint32_t dwMask);
    int EvntRemoveCallback(unsigned long ulCookie);
    int EvntGetCallback(PFN_MVDEVNTCB *ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask);
    int EvntRegister(uint32_t dwMask, int bOn);
    /* Whether an event of that type would reach some callback. */
    bool EvntListens(uint32_t dwType) { return m_evnt.Listens(dwType); }
    /* The adapter over the video engine when this is one: every table slot
     * asks, so it is a virtual call rather than a cast. */
    virtual MvdwVideoEngine *VideoAdapter() { return nullptr; }

protected:
    /* A notice the adapter posted to its own task. */
    virtual int ProcMvdMsg(struct tagZOS_MSG *pstMsg);
    /* Refills a stream's RTP and RTCP statistics. */
    virtual void StatFillRtpRtcp(ST_MVDW_STRM *pstStrm);
    /* The engine's key frame on a channel: 0 or the engine's error. */
    virtual int EngineSendKeyFrame(int32_t iChnId);
    /* The current stream of the registry (stream id 0). */
    virtual ST_MVDW_STRM *StrmGetCur();

private:
    MmeEvntRegistry<ST_MVD_EVNT> m_evnt;
};

#endif
