/* Video channels: the C interface through which the media client drives the
 * video engine ("MVD"). Every Mvd_* function runs one calling frame: the
 * layer must be started and not stopping, its arguments are checked, then its
 * slot of the video function table (mme/mvdw.h) is called once under the
 * layer's recursive environment mutex; the result is logged in one line and a
 * failure also sets the calling thread's last error ("<code>B07.").
 *
 * Returns: 0 or a negative MVD code (-22001 bad argument, -22002 not started
 * or stopping, -22003 no table slot, -22004 lock failed, -22005 no adapter,
 * -22006 no adapter environment, -221xx the adapter's failures).
 *
 * Threads: any thread may call any Mvd_* function, also from inside an event
 * callback (which runs on the "MVD" task with the mutex held). Mvd_TaskStart
 * and Mvd_TaskStop are called by the media client's initialisation thread;
 * Mvd_TaskStop waits until no caller is inside the layer. */
#ifndef WEXO_MME_MVD_H
#define WEXO_MME_MVD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MVD_ERR_PARM (-22001)
#define MVD_ERR_NOT_INIT (-22002)
#define MVD_ERR_NO_IMPL (-22003)
#define MVD_ERR_LOCK (-22004)
#define MVD_ERR_NO_ENGINE (-22005)
#define MVD_ERR_NO_ENV (-22006)
#define MVD_ERR_OS (-22101)
#define MVD_ERR_ENGINE (-22102)
#define MVD_ERR_STRM_ID (-22103)
#define MVD_ERR_NO_INIT_SLOT (-22115)
#define MVD_ERR_COOKIE (-22117)

#define MVD_LOG_NAME "MVD"
#define MVD_TASK_NAME "MVD"
#define MVD_TASK_PRIORITY 4
#define MVD_TASK_QUEUE 200

/* Event record header: the payload of its type follows at offset 12. */
typedef struct tagMVD_EVNT {
    uint32_t dwType;
    uint32_t dwLen;
    uint32_t dwStrmId;
} ST_MVD_EVNT;

typedef void (*PFN_MVDEVNTCB)(ST_MVD_EVNT *pstEvnt, unsigned long ulCookie);

/* Codec description exchanged with the media client. */
typedef struct tagMVD_CODEC_LAYER {
    uint32_t dwWidth;
    uint32_t dwHeight;
    float fFrameRate;
    uint32_t dwBitrate;
} ST_MVD_CODEC_LAYER;

typedef struct tagMVD_CODEC {
    uint32_t dwPayload;
    const char *pcName;
    uint32_t dwBitrate;
    uint32_t dwFrameRate;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwParm1;
    uint32_t dwParm2;
    uint8_t bCalcPsnr;
    uint8_t ucProfile;
    uint8_t ucLevel;
    uint8_t bSmallNalu;
    uint8_t bCdcOpt;
    uint8_t ucSvcParm;
    uint8_t ucLayerNum;
    ST_MVD_CODEC_LAYER astLayer[4];
    char acCdcImpl[32];
    char acCdcSpeed[32];
} ST_MVD_CODEC;

/* A video stream's session report: 50 words. Bitrates in kbit/s over the
 * measuring window (since the last ResetSessionReport), averages over the
 * same window, then the latest values of the statistics timer. */
typedef struct tagMVD_SESSION_REPORT {
    char acCodecName[32];
    char acRmtAddr[32];
    uint32_t dwSendWidth;
    uint32_t dwSendHeight;
    uint32_t dwSendBitrate;
    uint32_t dwSendFrameRate;
    uint32_t dwSendJitter;
    uint32_t dwSendLossRate; /* per mille */
    float fSendMosAvg;
    float fSendMos;
    uint32_t dwEncodeTime; /* ms */
    uint32_t dwRecvLossRate; /* per mille */
    uint32_t dwRecvJitter;
    uint32_t dwRecvBitrate;
    uint32_t dwRecvFrameRate;
    uint32_t dwRenderFrameRate;
    uint32_t dwDiscontinuity;
    uint32_t dwQualityLevel; /* 1 to 5 */
    float fRecvMos;          /* 1.0 to 5.0 */
    uint32_t dwRtt;
    uint32_t dwTrafficSendKbps;
    uint32_t dwEncFrameRates; /* six bits a layer, the first layer highest */
    uint32_t dwEncWidth;
    uint32_t dwEncHeight;
    float fRecvMosLatest;
    uint32_t dwTrafficRecvKbps;
    uint32_t dwDecFrameRate;
    uint32_t dwRecvWidth;
    uint32_t dwRecvHeight;
    uint32_t dwSendLossLatest; /* per mille */
    uint32_t dwRecvJitterLatest;
    uint32_t dwRttLatest;
    uint32_t dwCpuLoad1;
    uint32_t dwCpuLoad2;
    uint32_t dwRecvBwe;
    uint32_t dwSendBwe;
} ST_MVD_SESSION_REPORT;

#ifdef __cplusplus
#define MVD_STATIC_ASSERT static_assert
#else
#define MVD_STATIC_ASSERT _Static_assert
#endif
MVD_STATIC_ASSERT(sizeof(ST_MVD_SESSION_REPORT) == 50 * 4, "session report: 50 words");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, acRmtAddr) == 8 * 4, "session report: field 2");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, dwSendWidth) == 16 * 4, "session report: field 3");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, fSendMosAvg) == 22 * 4, "session report: field 9");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, dwRecvBitrate) == 27 * 4, "session report: field 14");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, fRecvMos) == 32 * 4, "session report: field 19");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, fRecvMosLatest) == 38 * 4, "session report: field 25");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, dwSendLossLatest) == 43 * 4, "session report: field 30");
MVD_STATIC_ASSERT(offsetof(ST_MVD_SESSION_REPORT, dwSendBwe) == 49 * 4, "session report: field 36");

/* A video stream's traffic counters: six words. */
typedef struct tagMVD_TRAFFIC_STA {
    uint32_t dwSendBps;
    uint32_t dwSentBytes;
    uint32_t dwSentPkts;
    uint32_t dwRecvBps;
    uint32_t dwRecvBytes;
    uint32_t dwRecvPkts;
} ST_MVD_TRAFFIC_STA;
MVD_STATIC_ASSERT(sizeof(ST_MVD_TRAFFIC_STA) == 6 * 4, "traffic record: six words");

/* Records other shares define; this layer only passes their pointers. */
struct tagMVD_LAYOUT_ITEM;
struct tagMVD_LEVEL_ITEM;
struct media_instream_ctx_t;
struct media_module_ctx_t;
struct merge_layout_item_t;

/* An output of the media pipeline: its kind and target, then the encoder
 * settings that MediaAddOutput fills from the recording quality (bit rates
 * in kbit/s), then what passes through to the engine unchanged. */
typedef struct tagMVD_MEDIA_ENC {
    uint32_t dwPayload;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwStartBitrate;
    uint32_t dwMaxBitrate;
    uint32_t dwMinBitrate;
    uint32_t dwMaxFrameRate;
    uint32_t dwQpMin;
    uint32_t dwQpMax;
} ST_MVD_MEDIA_ENC;
struct media_outstream_ctx_t {
    int32_t iType;
    char acUrl[512];
    ST_MVD_MEDIA_ENC stVideo;
    uint32_t adwReserved[16];
};

/* External send callbacks (0 = the packet was taken). */
typedef int (*PFN_MVDSENDEN)(uint32_t iStrmId, void *pCookie, const uint8_t *pucData, int iLen, uint32_t dwAttr,
                             int iMarker);
typedef int (*PFN_MVDSENDEL)(uint32_t iStrmId, void *pCookie, const uint8_t *pucData, int iLen, int bRtp,
                             uint32_t dwAttr);
typedef int (*PFN_MVDLAYOUT)(uint32_t dwA, uint32_t dwB, struct tagMVD_LAYOUT_ITEM *pstItems, int iCount,
                             int iMode);
typedef int (*PFN_MVDREQLVL)(void *pUserInfo, struct tagMVD_LEVEL_ITEM *pstItems, int iCount);
typedef void (*PFN_MVDFILTER)(unsigned long ulValue, uint8_t *pucPicture, int iLen, int iWidth, int iHeight,
                              int iFormat);
/* A capture or recording frame filter: the I420 frame (changed in place if
 * the filter wishes), its size, its length and the media time in ms. */
typedef void (*PFN_MVDRECFILTER)(unsigned long ulCookie, uint8_t *pucFrame, int iWidth, int iHeight, int iLen,
                                 int iElapsedMs);
typedef void (*PFN_MVDKELVRACB)(unsigned long ulCookie, int iCode, const char *pcText, int iLen);

/* Layer. */
int Mvd_TaskStart(void);
int Mvd_TaskStop(void);
uint32_t Mvd_TaskGetId(void);
const char *Mvd_GetCdcEncodingName(uint32_t iIndex);
void MvdLogCollection(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
void MvdSetLastError(uint32_t iCode, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));

/* Streams. */
int Mvd_OpenEN(PFN_MVDSENDEN pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId);
int Mvd_OpenEL(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId);
int Mvd_OpenER(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t iSendStrmId, uint32_t *piStrmId);
int Mvd_Close(uint32_t iStrmId);
int Mvd_SetUniqueName(uint32_t iStrmId, const char *pcName);
int Mvd_SetAudioSync(uint32_t iStrmId, uint32_t iVoiceStrmId);

/* Send set-up. */
int Mvd_SetSendPayload(uint32_t iStrmId, uint8_t ucPayload);
int Mvd_SetSendMode(uint32_t iStrmId, uint8_t ucMode);
int Mvd_SetSendLayout(PFN_MVDLAYOUT pfnLayout);
int Mvd_SetRequestLvl(uint32_t iStrmId, void *pUserInfo, PFN_MVDREQLVL pfnLevel);
int Mvd_SetSendMode_i(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName);
int Mvd_SetSendMode_i3(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName,
                       int bOnePicPerRow, uint8_t ucPlatformHeight);
int Mvd_SetRecordBlackFrame(uint32_t iStrmId, int bOn);
int Mvd_SetBlackScreen(uint32_t iStrmId, int bOn);
int Mvd_PublishEncoding(uint32_t iStrmId, const char *pcName);

/* Watermarks. */
int Mvd_LoadWatermarkLibraries(uint32_t iStrmId, const char *pcDir);
int Mvd_SetWatermarkState(uint32_t iStrmId, int iState);
int Mvd_SetTextWatermarkStyle(uint32_t iStrmId, const char *pcFontFile, int iFontSize, int iFontColor,
                              int iBackColor, int bBold, int bItalic, int bUnderline, int iAlignment,
                              int iBorderStyle);
int Mvd_SetTextWatermarkEvent(uint32_t iStrmId, int iIndex, int iState, const char *pcText);
int Mvd_SetTimestampWatermark(uint32_t iStrmId, int iState, const char *pcFontFile, int iFontSize, int iColorType,
                              int iBorderWidth, int iPosType, int iX, int iY, int bMs, int iBaseTime);
int Mvd_SetOnePictureWatermark(uint32_t iStrmId, int iIndex, int iState, const char *pcFile, int iStart, int iEnd,
                               int iX, int iY);

/* Codecs. */
int Mvd_SetCdc(uint32_t iStrmId, ST_MVD_CODEC *pstCdc);
int Mvd_GetCdc(uint32_t iStrmId, const char *pcName, ST_MVD_CODEC *pstCdc);
int Mvd_CdcIsSupported(const char *pcName, int *pbEnc, int *pbDec);
int Mvd_CdcIsSupported2(const char *pcName, const char *pcImplEnc, const char *pcImplDec, int *pbEnc, int *pbDec);

/* Capture and relay. */
int Mvd_CaptureAttach(uint32_t iStrmId, const char *pcCaptureId, uint8_t ucKind);
int Mvd_CaptureDetach(uint32_t iStrmId, const char *pcCaptureId);
int Mvd_RelayAttach(uint32_t iStrmId, uint32_t iSrcStrmId, uint8_t ucType);
int Mvd_RelayDetach(uint32_t iStrmId, uint32_t iSrcStrmId);

/* Transport, key frames and processing. */
int Mvd_TptSetSendFilter(uint32_t iStrmId, PFN_MVDFILTER pfnFilter, unsigned long ulValue);
int Mvd_TptSetRecvFilter(uint32_t iStrmId, PFN_MVDFILTER pfnFilter, unsigned long ulValue);
int Mvd_TptSetSend(uint32_t iStrmId, int bOn);
int Mvd_TptSetRecv(uint32_t iStrmId, int bOn);
int Mvd_ProcStart(uint32_t iStrmId);
int Mvd_ProcStop(uint32_t iStrmId);
int Mvd_EvntAddCallback(unsigned long ulCookie, PFN_MVDEVNTCB pfnCb, uint32_t dwMask);
int Mvd_EvntRemoveCallback(unsigned long ulCookie);
int Mvd_RtpSetExt(uint32_t iStrmId, uint32_t iType, uint8_t ucId);
int Mvd_RtcpEnable(uint32_t iStrmId, int bOn);
int Mvd_RtcpEnableMux(uint32_t iStrmId, int bOn);
int Mvd_TptSetMtu(uint32_t iStrmId, uint32_t dwBytes);
int Mvd_TptRecvData(uint32_t iStrmId, const char *pcData, uint32_t dwLen);
int Mvd_TptSetKeyInterval(uint32_t iStrmId, uint32_t dwMs);
int Mvd_TptSetKeyRepeat(uint32_t iStrmId, uint32_t dwCount);
int Mvd_TptEnableKeyReqNotify(uint32_t iStrmId, int bOn);
int Mvd_TptSendKeyFrame(uint32_t iStrmId);
int Mvd_TptEnableFir(uint32_t iStrmId, int bOn);
int Mvd_TptEnableNack(uint32_t iStrmId, int bOn);
int Mvd_TptSetNackParam(uint32_t iStrmId, int iLowRtt, int iHighRtt);
int Mvd_TptEnableTmmbr(uint32_t iStrmId, int bOn);
int Mvd_TptEnableRpsi(uint32_t iStrmId, int bOn);
int Mvd_TptEnableSmallNalu(uint32_t iStrmId, int bOn);
int Mvd_EnableAdaptiveAspect(uint32_t iStrmId, int bOn, float fRatio);
int Mvd_ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn);

/* Protection, SRTP, adaptive rate and picture enhancement. */
int Mvd_SrtpSetSend(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                    uint8_t *pucKey, int iPolicy1, int iPolicy2);
int Mvd_SrtpSetRecv(uint32_t iStrmId, int iCipher, int iKeyLen, int iAuth, int iAuthKeyLen, int iTagLen,
                    uint8_t *pucKey, int iPolicy1, int iPolicy2);
int Mvd_SrtpEnableSend(uint32_t iStrmId, int bOn);
int Mvd_SrtpEnableRecv(uint32_t iStrmId, int bOn);
int Mvd_RedSetPayload(uint32_t iStrmId, uint32_t iRedPt, uint32_t iFecPt);
int Mvd_RedSetEnable(uint32_t iStrmId, int bOn);
int Mvd_SetFECFixedProtection(uint32_t iStrmId, int bOn, uint8_t ucFactor);
int Mvd_ArsSetEnable(uint32_t iStrmId, int bOn);
int Mvd_ArsEnableResize(uint32_t iStrmId, int bOn);
int Mvd_ArsEnableCpuCtrl(uint32_t iStrmId, int bOn);
int Mvd_ArsSetCpuCtrlTgt(uint32_t iStrmId, uint32_t dwPercent);
int Mvd_ArsEnableFrCtrl(uint32_t iStrmId, int bOn);
int Mvd_ArsEnableBem(uint32_t iStrmId, int bOn);
int Mvd_EnhanceColor(uint32_t iStrmId, int bOn);
int Mvd_EnhanceBrightness(uint32_t iStrmId, int bOn);
int Mvd_EnhanceContrast(uint32_t iStrmId, int bOn);
int Mvd_ConcealError(uint32_t iStrmId, int bOn);
int Mvd_SetEncoderSendLevel(uint32_t iStrmId, int bKeyFrame, uint32_t dwLevel);
int Mvd_SetEncoderCapacityProbe(uint32_t iStrmId, int iType);
int Mvd_SetExternalRtt(uint32_t iStrmId, int iRttMs);

/* Files, recording and processing observers. */
int Mvd_FilePlayAsCamera2(const char *pcFile, uint32_t iVoiceStrmId, int bCircular, int bPlayOnly);
int Mvd_FilePlayAsCamera(const char *pcFile, uint32_t iVoiceStrmId, int bCircular);
int Mvd_FilePlayStop(const char *pcFile);
int Mvd_FileRecSetQuality2(int iFps, int iQuality, int iAudioType, int iFillMode, int iMaxBitrate);
int Mvd_FileRecSendPause2(uint32_t iStrmId, int bPause);
int Mvd_FileRecSendStart(uint32_t iStrmId, const char *pcFile, uint8_t ucType, uint32_t dwWidth, uint32_t dwHeight,
                         uint8_t ucAudioSrc);
int Mvd_FileRecSendStop(uint32_t iStrmId);
int Mvd_RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iInstance, int iStream, int iTrack, int bServer,
                                          int bLocal, int bDecode);
int Mvd_RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int bLocal);
int Mvd_MediaSelfHelpCaptStop(const char *pcName);

/* Media pipeline. */
int Mvd_MediaAddStream(int iInstance, int iType, const char *pcUrl);
int Mvd_MediaAddProxy(int iInstance, const struct media_instream_ctx_t *pstIn);
int Mvd_MediaAddProcess(int iInstance, int iInputs, const int *piInputs, int iModules,
                        const struct media_module_ctx_t *const *ppstModules);
int Mvd_MediaAddOutput(int iInstance, int iInputs, const int *piInputs, const struct media_outstream_ctx_t *pstOut);
int Mvd_MediaGetMediaInfo(int iInstance, int iStream, struct media_instream_ctx_t *pstInfo);
int Mvd_MediaSetMediaInfo(int iInstance, int iStream, const struct media_instream_ctx_t *pstInfo);
int Mvd_MediaStartStream(int iInstance, int iStream);
int Mvd_MediaDeleteStream(int iInstance, int iStream);
int Mvd_MediaStartProcess(int iInstance, int iProcess);
int Mvd_MediaDeleteProcess(int iInstance, int iProcess);
int Mvd_MediaProcessRegisterTrack(int iInstance, int iProcess, int iTrack);
int Mvd_MediaProcessDeRegisterTrack(int iInstance, int iProcess, int iTrack);
int Mvd_MediaProcessSetLayout(int iInstance, int iProcess, int iItems, const struct merge_layout_item_t *pstItems);
int Mvd_MediaDeleteOutput(int iInstance, int iOutput);
int Mvd_MediaStartAllStream(int iInstance);
int Mvd_MediaStop(int iInstance);

/* Statistics and quality events. */
int Mvd_GetSessionReport(uint32_t iStrmId, struct tagMVD_SESSION_REPORT *pstReport);
const char *Mvd_GetSentStats(uint32_t iStrmId);
const char *Mvd_GetRecvStats(uint32_t iStrmId);
const char *Mvd_GetConfigStats(uint32_t iStrmId);
const char *Mvd_GetKelvraData(uint32_t iStrmId, uint32_t dwSel1, uint32_t dwSel2, uint32_t dwSel3);
int Mvd_KelvraRegister(uint32_t iStrmId, int bOn);
int Mvd_KelvraSetCallback(uint32_t iStrmId, unsigned long ulCookie, PFN_MVDKELVRACB pfnCb, bool bAll0, bool bAll1);
int Mvd_KelvraSubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode);
int Mvd_KelvraUnsubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode);

#ifdef __cplusplus
}
#endif

#endif
