/* Voice adapter side of the voice channels: the layer records MVC_CFG (the
 * function table and the adapter environment) and MVC_ENV (task, state,
 * environment mutex), the adapter environment with its 32 stream records,
 * the stream registry, the statistics-line writer, the IP text check, the
 * layer's log and last-error functions, and the adapter object's task side
 * (timer expiries, engine notices, the event callback registry).
 *
 * Threads: everything here runs under the environment mutex (an Mvc_* call
 * or a message of the "MVC" task), except Mvcw_StrmFromChannel, which engine
 * threads call under the shared registry lock (Mvcw_RegistryLock).
 * The event registry has its own mutex, taken inside the environment mutex;
 * a dispatch reads a published copy of the registry without it. */
#ifndef WEXO_MME_MVCW_H
#define WEXO_MME_MVCW_H

#include <stdarg.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <shared_mutex>
#include <vector>

#include "mme/mme_evnt.h"
#include "mme/mme_srtp.h"
#include "mme/mvc.h"
#include "zos/zos_task.h"

struct tagZOS_MSG;
class KelvraMvcw;
class MvcwEngine;
namespace ruvedor {
class VoiceEngine;
struct CodecInst;
} // namespace ruvedor

extern "C" {

#define MVC_TBL_SIZE 192
#define MVC_TASK_NAME "MVC"
#define MVC_TASK_PRIORITY 4
#define MVC_LOG_NAME "MVC"
#define MVCW_STAT_LINE 36
#define MVCW_RTDATA_LEN 512
#define MVCW_ENC_BUF_LEN 1500
#define MVCW_ENC_LAYERS 3
#define MVCW_TYPED_SND_MAX 32

/* Timer types of the "MVC" task. */
enum { MVCW_TMR_SND_LEN = 0, MVCW_TMR_SND_STOP = 1, MVCW_TMR_TONE = 2, MVCW_TMR_STAT = 3 };
#define MVCW_STAT_TMR_LEN 2000
#define MVCW_SND_STOP_TMR_LEN 1000

typedef struct tagMVCW_CODEC {
    ST_MVC_CODEC stCdc;
    const char *pcEngName;
} ST_MVCW_CODEC;

typedef struct tagMVCW_FILTER {
    PFN_MVCFILTER pfnFilter;
    unsigned long ulCookie;
} ST_MVCW_FILTER;

/* One external encryption layer: enabled, cookie, and the packet hooks. */
typedef ST_MME_ENC_LAYER ST_MVCW_ENC_LAYER;

/* Sampling state of the statistics refresh; times are microseconds of
 * Mme_GetHrTime. */
typedef struct tagMVCW_STAT_BLOCK {
    int64_t qwLastSampleTime;
    uint32_t dwLastRecvBytes, dwLastRecvPkts;
    uint32_t dwLastSentBytes, dwLastSentPkts;
    uint32_t dwSendBps, dwRecvBps;
    uint32_t dwSendJitter, dwSendLossRate, dwRecvLossRate;
    uint32_t dwSendJitterSum, dwSendLossPm, dwSendSamples;
    uint32_t dwSendLostBase, dwSentPktsBase, dwSentBytesBase;
    uint32_t dwRttSum, dwRecvJitterSum, dwRecvLossPm, dwRecvSamples;
    uint32_t dwRecvLostBase, dwRecvPktsBase, dwRecvBytesBase;
    int64_t qwSendStart, qwSendTime, qwRecvStart, qwRecvTime;
    int64_t qwSendPeriod, qwRecvPeriod;
    int32_t iLastRtt;
    uint32_t dwLastRecvJitter;
    uint32_t dwRecentRecvLossPm, dwWinLost, dwWinRecvPkts;
    uint32_t dwExpandQ14, dwLossQ14, dwDiscardQ14;
    uint32_t dwStallCount, dwLastExtMax;
    int32_t iRecvQuality, iSendQuality;
} ST_MVCW_STAT_BLOCK;

typedef struct tagMVCW_STRM {
    uint8_t bInUse;
    uint8_t bOutputMute;
    uint8_t bInputMute;
    uint8_t ucCdcNum;
    uint8_t bVideoOn;
    uint8_t bRxAnrEnable, ucRxAnrMode;
    uint8_t bRxAgcEnable, ucRxAgcMode;
    uint8_t bVadEnable, ucVadMode;
    uint8_t bRtcpMux;
    uint8_t bOpusParm;
    int32_t iJitInitDelay, iJitMaxDelay;
    uint32_t dwId;
    int32_t iChnId;
    uint32_t dwAmrParm, dwAmrWbParm;
    uint8_t bRedEnable;
    int32_t iRedPayload;
    uint8_t stRedOpts[16];
    uint32_t dwAntiLoss;
    ST_MVCW_CODEC astCdc[MVC_CDC_MAX];
    uint8_t bAudioLvlEnable, bAudioLvlSend, ucAudioLvlExtId;
    char acLocalIp[40];
    char acRmtIp[41];
    uint16_t wLocalPort;
    uint16_t wRmtRtpPort, wRmtRtcpPort;
    uint8_t bNack, bRtx;
    uint8_t aucRtxPt[4];
    uint8_t bArsEnable;
    uint8_t ucArsLevel;
    uint32_t dwArsMinBr, dwArsMaxBr;
    uint8_t ucSendPayload;
    uint8_t bSend, bRecv, bPlay, bRec;
    uint8_t bRtcp;
    uint8_t bConf;
    int16_t sRxAgcTgt;
    float fSpkScale, fMicScale;
    uint32_t dwTos;
    uint32_t adwLimit[7];
    uint8_t ucDtmfEvnt;
    uint32_t dwDtmfLen, bDtmfInband;
    uint32_t bInbandDetect;
    int32_t bTelEvnt;
    uint32_t dwStatTmrId;
    char *pcStatText;
    char *pcSentStat, *pcRecvStat;
    char *pcRtData;
    uint32_t dwStatTicks;
    ST_MVCW_STAT_BLOCK stStat;
    uint32_t dwRtpTimeout, dwRtcpTimeout;
    uint32_t dwSsrc;
    float fTmos, fTmosAvg;
    uint32_t dwTmosCount;
    uint8_t *pcEncBuf, *pcDecBuf, *pcRtcpEncBuf, *pcRtcpDecBuf;
    ST_MVCW_ENC_LAYER astEncLayer[MVCW_ENC_LAYERS];
    ST_MME_SRTP_MGR stSrtp;
    PFN_MVCSENDE pfnSendE;
    PFN_MVCSENDEL pfnSendEL;
    PFN_MVCSENDEN pfnSendEN;
    void *pSendCookie;
    void *pSndInStream;
    uint32_t dwEnSentBytes, dwEnSentPkts;
    ST_MVCW_FILTER stPlayFilter, stRecFilter;
    KelvraMvcw *pKelvra;
    uint32_t bErrRecorded;
    /* Changes with every allocation of the record: a statistics-timer
     * expiry that names an older generation belongs to a closed stream. */
    uint32_t dwOpenGen;
} ST_MVCW_STRM;

/* A sound played by kind; the attached playback stream object is released
 * through the adapter (MvcwEngine::ReleaseSndStream). */
typedef struct tagMVCW_TYPED_SND {
    uint8_t bInUse;
    int32_t iKind;
    uint32_t dwTmrId;
    int32_t iChnId;
    void *pInStream;
} ST_MVCW_TYPED_SND;

typedef struct tagMVCW_ENV {
    uint8_t bInited;
    uint8_t ucNextSlot;
    uint8_t ucMaxStrm;
    uint8_t ucCdcNum;
    uint8_t bAecEnable;
    uint8_t ucAecMode;
    uint8_t ucAscMode;
    uint8_t ucStsMode;
    uint8_t ucNlpLevel;
    uint8_t bAnrEnable;
    uint8_t ucAnrMode;
    uint8_t bAgcEnable;
    uint8_t ucAgcMode;
    uint8_t bMicMute;
    uint8_t bSpkMute;
    int32_t iSndPlayChn;
    uint32_t dwToneTmrId;
    MvcwEngine *pEngine;
    ST_MVCW_CODEC astCdc[MVC_CDC_MAX];
    ST_MVCW_STRM astStrm[MVC_STRM_MAX];
    ST_MVCW_TYPED_SND astTypedSnd[MVCW_TYPED_SND_MAX];
    uint32_t dwSentTotal, dwRecvTotal;
    ST_MVCW_FILTER stGlobalPlayFilter, stGlobalRecFilter;
    ST_MVC_CODEC stRecCodec;
    uint32_t dwOpenGen; /* last generation handed to a record */
    /* The devices the statistics last found, by id, with their names. */
    char acRecDevId[128], acRecDevName[128];
    char acPlayDevId[128], acPlayDevName[128];
} ST_MVCW_ENV;

/* The function table: one pointer per operation; an empty slot answers
 * -24003 at the Mvc_* function. Slots typed PFN_MVCWSLOT are reached by no
 * Mvc_* function yet; their adapter operations give them their types. */
typedef void (*PFN_MVCWSLOT)(void);
/* The caller's writer of a callback recording: cookie, data, length; 0
 * when it took the block. */
typedef int (*PFN_MVCRECWRITE)(unsigned long ulCookie, const void *pData, uint32_t dwLen);
typedef struct tagMVC_FUNC_TBL {
    int (*pfnEnvBorn)(struct tagMVCW_ENV **ppstEnv); /* 0 */
    int (*pfnInit)(void); /* 1 */
    int (*pfnDestroy)(void); /* 2 */
    int (*pfnEntry)(struct tagZOS_MSG *pstMsg); /* 3 */
    int (*pfnOpen)(const char *, uint16_t, uint32_t *); /* 4 */
    PFN_MVCWSLOT pfnOpenX; /* 5 */
    PFN_MVCWSLOT pfnOpenE; /* 6 */
    int (*pfnOpenEN)(PFN_MVCSENDEN, void *, int, uint32_t *); /* 7 */
    int (*pfnOpenEL)(PFN_MVCSENDEL, void *, int, uint32_t *); /* 8 */
    int (*pfnClose)(uint32_t); /* 9 */
    int (*pfnSuspendAllStrm)(void); /* 10 */
    int (*pfnResumeAllStrm)(void); /* 11 */
    int (*pfnSetRmtAddr)(uint32_t, const char *, uint16_t); /* 12 */
    PFN_MVCWSLOT pfnSetRmtAddrX; /* 13 */
    int (*pfnSetSendPayload)(uint32_t, uint8_t); /* 14 */
    PFN_MVCWSLOT pfnGetSendPayload; /* 15 */
    int (*pfnSetSend)(uint32_t, int); /* 16 */
    int (*pfnSetRecv)(uint32_t, int); /* 17 */
    int (*pfnSetPlay)(uint32_t, int); /* 18 */
    PFN_MVCWSLOT pfnGetPlay; /* 19 */
    PFN_MVCWSLOT pfnOutputGetMute; /* 20 */
    int (*pfnOutputSetMute)(uint32_t, int); /* 21 */
    int (*pfnSetRec)(uint32_t, int); /* 22 */
    PFN_MVCWSLOT pfnGetRec; /* 23 */
    int (*pfnSetCdc)(uint32_t, ST_MVC_CODEC *); /* 24 */
    PFN_MVCWSLOT pfnSetCnPayload; /* 25 */
    PFN_MVCWSLOT pfnSetCdcParm; /* 26 */
    PFN_MVCWSLOT pfnSlot27; /* 27: none */
    int (*pfnGetCdc)(uint32_t, const char *, ST_MVC_CODEC *); /* 28 */
    PFN_MVCWSLOT pfnGetSendCdc; /* 29 */
    PFN_MVCWSLOT pfnGetSuptCdc; /* 30 */
    int (*pfnRtcpEnable)(uint32_t, int); /* 31 */
    int (*pfnRtcpEnableMux)(uint32_t, int); /* 32 */
    /* fraction lost %, cumulative lost, loss ratio %, extended highest sequence number, jitter ms, RTT ms,
     * bytes and packets sent, bytes and packets received */
    int (*pfnRtcpGetSta)(uint32_t, uint32_t *, uint32_t *, uint32_t *, uint32_t *, uint32_t *, int32_t *,
                         uint32_t *, uint32_t *, uint32_t *, uint32_t *); /* 33 */
    int (*pfnEvntSetCallback)(PFN_MVCEVNTCB, unsigned long); /* 34 */
    int (*pfnEvntAddCallback)(unsigned long, PFN_MVCEVNTCB, uint32_t); /* 35 */
    int (*pfnEvntRemoveCallback)(unsigned long); /* 36 */
    int (*pfnEvntGetCallback)(PFN_MVCEVNTCB *, unsigned long *, uint32_t *); /* 37 */
    int (*pfnEvntRegister)(uint32_t, int); /* 38 */
    int (*pfnNotifyVideoStatus)(uint32_t, int32_t); /* 39 */
    PFN_MVCWSLOT pfnSlot40; /* 40: none */
    int (*pfnArsEnable)(uint32_t, int); /* 41 */
    PFN_MVCWSLOT pfnArsSetParm; /* 42 */
    PFN_MVCWSLOT pfnArsSetParmX; /* 43 */
    PFN_MVCWSLOT pfnRtpSetSsrc; /* 44 */
    PFN_MVCWSLOT pfnRtpSetKeepalive; /* 45 */
    PFN_MVCWSLOT pfnRtpSetTimeout; /* 46 */
    PFN_MVCWSLOT pfnRtcpAppSend; /* 47 */
    PFN_MVCWSLOT pfnRtcpSetSDESName; /* 48 */
    PFN_MVCWSLOT pfnTosSetSend; /* 49 */
    PFN_MVCWSLOT pfnTosGetSend; /* 50 */
    int (*pfnSrtpSetSend)(uint32_t, uint8_t, int, uint8_t, int, int, const uint8_t *, uint8_t, uint8_t); /* 51 */
    int (*pfnSrtpEnableSend)(uint32_t, int); /* 52 */
    int (*pfnSrtpSetRecv)(uint32_t, uint8_t, int, uint8_t, int, int, const uint8_t *, uint8_t, uint8_t); /* 53 */
    int (*pfnSrtpEnableRecv)(uint32_t, int); /* 54 */
    PFN_MMESRTPINSTALL pfnEncrypInit; /* 55 */
    PFN_MMESRTPENABLE pfnEncryptEnable; /* 56 */
    PFN_MVCWSLOT pfnRedSetParm; /* 57 */
    int (*pfnRedEnable)(uint32_t, int, int); /* 58 */
    PFN_MVCWSLOT pfnGetRedPayload; /* 59 */
    int (*pfnTptSetLimit)(uint32_t, const uint32_t *); /* 60: delay, jitter, loss, bandwidth, reorder, buffer, burst */
    PFN_MVCWSLOT pfnTptSendData; /* 61 */
    int (*pfnTptRecvData)(uint32_t, const uint8_t *, int); /* 62 */
    int (*pfnIndicateAudioLevel)(uint32_t, int, int, uint8_t); /* 63 */
    int (*pfnTptEnableNack)(uint32_t, int); /* 64 */
    PFN_MVCWSLOT pfnTptEnableRtx; /* 65 */
    PFN_MVCWSLOT pfnTptSetRtxPayloadType; /* 66 */
    int (*pfnSetPttExt)(uint32_t, int); /* 67 */
    int (*pfnSetPttExtParams)(uint32_t, int, const ST_MVC_PTT *, uint16_t); /* 68 */
    int (*pfnDevSetInput)(const char *); /* 69 */
    int (*pfnDevSetOutput)(const char *); /* 70 */
    PFN_MVCWSLOT pfnSpkSetDigitalMute; /* 71 */
    PFN_MVCWSLOT pfnSpkGetDigitalMute; /* 72 */
    int (*pfnSpkGetLv)(uint32_t, uint32_t *); /* 73 */
    int (*pfnSpkSetScale)(uint32_t, float); /* 74 */
    PFN_MVCWSLOT pfnSpkGetScale; /* 75 */
    int (*pfnMicGetLv)(uint32_t *); /* 76 */
    PFN_MVCWSLOT pfnMicGetPitch; /* 77 */
    PFN_MVCWSLOT pfnMicSetScale; /* 78 */
    PFN_MVCWSLOT pfnMicGetScale; /* 79 */
    PFN_MVCWSLOT pfnDtmfSetFeedback; /* 80 */
    int (*pfnDtmfSend)(uint32_t, uint8_t, int, int); /* 81 */
    int (*pfnDtmfEnableInbandDetection)(uint32_t, int); /* 82 */
    int (*pfnTonePlay)(uint8_t, uint32_t); /* 83 */
    int (*pfnToneStop)(void); /* 84 */
    int (*pfnFileGetInfo)(const char *, uint8_t, uint32_t *); /* 85 */
    int (*pfnGetSendFilePosition)(uint32_t, uint32_t *); /* 86 */
    int (*pfnSndPlayRtpFileStart)(uint32_t, const char *); /* 87 */
    int (*pfnSndPlayRtpFileStop)(uint32_t); /* 88 */
    int (*pfnSndPlayRtpFilePause)(uint32_t, int); /* 89 */
    int (*pfnSndPlayStartX)(const char *, uint8_t, int, int, int, int); /* 90 */
    int (*pfnSndPlayStop)(void); /* 91 */
    int (*pfnSndPlaySetSpeed)(float); /* 92 */
    int (*pfnSndPlaySetVolume)(float); /* 93 */
    int (*pfnSndPlaySuspend)(int); /* 94 */
    int (*pfnGetSndPlayPosition)(uint32_t *); /* 95 */
    int (*pfnSndPlayStartByType)(const char *, uint8_t, uint32_t, int, uint32_t); /* 96 */
    int (*pfnSndPlayStopByType)(int32_t); /* 97 */
    int (*pfnSndSendStartX)(uint32_t, const char *, uint8_t, int, int, int, uint32_t, uint32_t); /* 98 */
    int (*pfnSndSendStop)(uint32_t); /* 99 */
    int (*pfnSndSendSuspend)(uint32_t, int); /* 100 */
    int (*pfnSndSendSetSpeed)(uint32_t, float); /* 101 */
    int (*pfnSndSendStartXX)(uint32_t, const char *, uint8_t, int); /* 102 */
    int (*pfnSndSendAndPlayStart)(uint32_t, const char *, uint8_t, int, int); /* 103 */
    int (*pfnSndSendAndPlayStop)(uint32_t); /* 104 */
    int (*pfnSndSendAndPlaySuspend)(uint32_t, int); /* 105 */
    int (*pfnSetSndSendAndPlaySpeed)(uint32_t, float); /* 106 */
    int (*pfnGetSndSendAndPlayPosition)(uint32_t, uint32_t *); /* 107 */
    PFN_MVCWSLOT pfnSetConf; /* 108 */
    PFN_MVCWSLOT pfnGetConf; /* 109 */
    int (*pfnJitbufSetParmX)(uint32_t, int, int); /* 110 */
    PFN_MVCWSLOT pfnJitbufGetParmX; /* 111 */
    int (*pfnDspSetAecEnable)(int); /* 112 */
    PFN_MVCWSLOT pfnDspGetAecEnable; /* 113 */
    int (*pfnDspSetAecMode)(uint8_t); /* 114 */
    PFN_MVCWSLOT pfnDspGetAecMode; /* 115 */
    int (*pfnDspSetAecInitSuppMode)(uint8_t); /* 116 */
    int (*pfnDspSetAecSelfCancellationMode)(uint8_t); /* 117 */
    int (*pfnDspSetAecSingletalkSuppMode)(uint8_t); /* 118 */
    PFN_MVCWSLOT pfnDspSetAecNlpSuppLevel; /* 119 */
    PFN_MVCWSLOT pfnDspSetAecDelay; /* 120 */
    PFN_MVCWSLOT pfnDspGetAecDelay; /* 121 */
    int (*pfnDspSetAnrEnable)(int); /* 122 */
    PFN_MVCWSLOT pfnDspGetAnrEnable; /* 123 */
    int (*pfnDspSetAnrMode)(uint8_t); /* 124 */
    PFN_MVCWSLOT pfnDspGetAnrMode; /* 125 */
    PFN_MVCWSLOT pfnDspGetAnrNoiseLevel; /* 126 */
    int (*pfnDspSetRxAnrEnable)(uint32_t, int); /* 127 */
    PFN_MVCWSLOT pfnDspGetRxAnrEnable; /* 128 */
    int (*pfnDspSetRxAnrMode)(uint32_t, uint8_t); /* 129 */
    PFN_MVCWSLOT pfnDspGetRxAnrMode; /* 130 */
    int (*pfnDspSetAgcEnable)(int); /* 131 */
    PFN_MVCWSLOT pfnDspGetAgcEnable; /* 132 */
    int (*pfnDspSetAgcMode)(uint8_t); /* 133 */
    PFN_MVCWSLOT pfnDspGetAgcMode; /* 134 */
    int (*pfnDspSetAgcTgt)(uint32_t); /* 135 */
    PFN_MVCWSLOT pfnDspGetAgcTgt; /* 136 */
    int (*pfnDspSetAgcGain)(uint32_t); /* 137 */
    int (*pfnDspSetSpkAgcGain)(uint32_t); /* 138 */
    PFN_MVCWSLOT pfnDspGetAgcGain; /* 139 */
    PFN_MVCWSLOT pfnDspSetHowlSuppress; /* 140 */
    int (*pfnDspSetRxAgcEnable)(uint32_t, int); /* 141 */
    PFN_MVCWSLOT pfnDspGetRxAgcEnable; /* 142 */
    int (*pfnDspSetRxAgcMode)(uint32_t, uint32_t); /* 143 */
    PFN_MVCWSLOT pfnDspGetRxAgcMode; /* 144 */
    int (*pfnDspSetRxAgcTgt)(uint32_t, uint32_t); /* 145 */
    PFN_MVCWSLOT pfnDspGetRxAgcTgt; /* 146 */
    PFN_MVCWSLOT pfnDspSetRxAgcGain; /* 147 */
    PFN_MVCWSLOT pfnDspGetRxAgcGain; /* 148 */
    int (*pfnDspSetVadEnable)(uint32_t, int); /* 149 */
    PFN_MVCWSLOT pfnDspGetVadEnable; /* 150 */
    int (*pfnDspSetVadMode)(uint32_t, uint8_t); /* 151 */
    PFN_MVCWSLOT pfnDspGetVadMode; /* 152 */
    int (*pfnEnableExtApm)(int); /* 153 */
    int (*pfnRecRtpStart)(uint32_t, const char *, int); /* 154 */
    int (*pfnRecRtpStop)(uint32_t, int); /* 155 */
    int (*pfnRecSetCodec)(const ST_MVC_CODEC *); /* 156 */
    int (*pfnRecPlayStart)(uint32_t, const char *, uint8_t); /* 157 */
    int (*pfnRecPlayStop)(uint32_t); /* 158 */
    int (*pfnRecMicStart)(const char *, uint8_t); /* 159 */
    int (*pfnRecMicStop)(void); /* 160 */
    int (*pfnRecCallStart)(uint32_t, const char *, uint8_t); /* 161 */
    int (*pfnRecCallStop)(uint32_t); /* 162 */
    int (*pfnRecSndStartX)(uint32_t, unsigned long, int, PFN_MVCRECWRITE); /* 163 */
    int (*pfnRecSndStop)(uint32_t); /* 164 */
    int (*pfnConvertFileX)(const char *, uint8_t, const char *, uint8_t); /* 165 */
    int (*pfnFileRecover)(const char *); /* 166 */
    const char *(*pfnGetStatistics)(uint32_t); /* 167 */
    int (*pfnResetSessionReport)(uint32_t); /* 168 */
    int (*pfnGetSessionReport)(uint32_t, struct tagMVC_SESSION_REPORT *); /* 169 */
    int (*pfnGetTrafficStatistics)(uint32_t, struct tagMVC_TRAFFIC_STA *); /* 170 */
    int (*pfnGetRtpStatistics)(uint32_t *, uint32_t *, int); /* 171 */
    const char *(*pfnGetSentStats)(uint32_t); /* 172 */
    const char *(*pfnGetRecvStats)(uint32_t); /* 173 */
    const char *(*pfnGetConfigStats)(uint32_t); /* 174 */
    const char *(*pfnGetJsonOfRealtimeData)(uint32_t); /* 175 */
    int (*pfnKelvraRegister)(uint32_t, int); /* 176 */
    int (*pfnKelvraDeregister)(uint32_t, int); /* 177 */
    const char *(*pfnGetKelvraData)(uint32_t, int, int, int); /* 178 */
    int (*pfnKelvraSetCallback)(uint32_t, void *, PFN_MVCKELVRACB, int, int); /* 179 */
    int (*pfnKelvraSubscribeEvent)(uint32_t, void *, int32_t); /* 180 */
    int (*pfnKelvraUnsubscribeEvent)(uint32_t, void *, int32_t); /* 181 */
    int (*pfnResetSsrcOnSeqWrap)(uint32_t, int); /* 182 */
    int (*pfnSetPlayoutFilter)(uint32_t, PFN_MVCFILTER, unsigned long); /* 183 */
    int (*pfnSetRecordFilter)(uint32_t, PFN_MVCFILTER, unsigned long); /* 184 */
    PFN_MVCWSLOT pfnSetApmDataOutput; /* 185 */
    int (*pfnSetAudioPlayMark)(uint32_t, int, const struct tagMVC_AUDIO_PLAY_MARK *, int); /* 186 */
    int (*pfnRecRegisterGeneralProcessObserver)(uint32_t, int, int, int, int, int); /* 187 */
    int (*pfnRecDeRegisterGeneralProcessObserver)(uint32_t, int); /* 188 */
    PFN_MVCWSLOT pfnMediaSelfHelpCaptStart; /* 189 */
    int (*pfnMediaSelfHelpCaptStop)(void); /* 190 */
    PFN_MVCWSLOT pfnSlot191; /* 191: none */
} ST_MVC_FUNC_TBL;

typedef struct tagMVC_CFG {
    uint8_t ucInitCount;
    uint8_t ucTblFlag;
    ST_MVCW_ENV *pstAdpEnv;
    ST_MVC_FUNC_TBL stTbl;
} ST_MVC_CFG;

typedef struct tagMVC_ENV {
    int32_t iTaskId;
    std::atomic<int32_t> iStarted;
    std::atomic<int32_t> iTerminating;
    ST_ZOS_MUTEX stMutex;
    /* Callers between their lock and unlock; the stop waits for 0. */
    std::atomic<int32_t> iInside;
} ST_MVC_ENV;

ST_MVC_CFG *Mvc_CfgLocate(void);
ST_MVC_ENV *Mvc_EnvLocate(void);
ST_MVCW_ENV *Mvc_EnvLocateAdpEnv(void);

/* Task hooks. */
uint32_t Mvc_TaskInit(const char *pcName, uint32_t iTaskId);
void Mvc_TaskDestroy(const char *pcName, uint32_t iTaskId);
int32_t Mvc_TaskEntry(struct tagZOS_MSG *pstMsg);

/* Log line under "MVC" with the id as "%10u"; fatal, error and warning
 * lines are also collected as LTSV records with the code "B07". */
void MvcLogCollection(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, ...)
    __attribute__((format(printf, 4, 5)));
void MvcLogCollectionV(const char *pcModName, uint32_t iId, uint32_t iLevel, const char *pcFmt, va_list ap);
/* Last error of the calling thread: "<code>B07." and the message. */
void MvcSetLastError(uint32_t iCode, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));

/* The table and its life-cycle slots. */
void Mvcw_InitFuncTbl(ST_MVC_FUNC_TBL *pstTbl);
int Mvcw_EnvBorn(ST_MVCW_ENV **ppstEnv);
int Mvcw_Init(void);
int Mvcw_Destroy(void);
int Mvcw_Entry(struct tagZOS_MSG *pstMsg);
ST_MVCW_ENV *Mvcw_LocateMgr(void);
int Mvcw_SuspendAllStrm(void);
int Mvcw_ResumeAllStrm(void);

/* Registry. */
ST_MVCW_STRM *Mvcw_StrmGet(void);
/* The six quality-recorder operations of a stream (-24103 for an unknown
 * stream; GetKelvraData: null with last error 24103). */
int Mvcw_KelvraRegister(uint32_t iStrmId, int bOn);
int Mvcw_KelvraDeregister(uint32_t iStrmId, int iId);
const char *Mvcw_GetKelvraData(uint32_t iStrmId, int iLevel, int iFlags, int iId);
int Mvcw_KelvraSetCallback(uint32_t iStrmId, void *pCookie, PFN_MVCKELVRACB pfnCb, int bAll0, int bAll1);
int Mvcw_KelvraSubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode);
int Mvcw_KelvraUnsubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode);
void Mvcw_StrmPut(ST_MVCW_STRM *pstStrm);
ST_MVCW_STRM *Mvcw_StrmFromId(uint32_t iStrmId);
ST_MVCW_STRM *Mvcw_StrmFromChannel(int32_t iChnId);
ST_MVCW_CODEC *Mvcw_GetCdcByPayload(ST_MVCW_STRM *pstStrm, uint32_t dwPayload);

/* Outside the table, for the core and the video adapter: the adapter's
 * version text; the voice engine and a stream's engine channel (stream 0 or
 * -1: the engine alone, channel -1); the recording codec of a file type. */
const char *Mvcw_GetVer(void);
int Mvcw_GetChannelId(uint32_t iStrmId, ruvedor::VoiceEngine **ppEngine, int32_t *piChnId);
int Mvcw_RecGetCodec(uint8_t ucFileType, ruvedor::CodecInst *pstCodec, int bContainer);

int Mvcw_StatPutValue(char *pcText, int iLine, const char *pcValue);
int Mvcw_CheckIpString(const char *pcIp);

/* Statistics texts: lines of 36 bytes (34 characters and CR LF), every
 * value "N/A": the full text (65 lines), the sent (2) and received (4)
 * texts. */
extern const char *g_pcMvcwStatTemplate;
extern const char *g_pcMvcwSentTemplate;
extern const char *g_pcMvcwRecvTemplate;

} // extern "C"

/* The voice adapter's task side and event registry. The engine-facing
 * operations (streams, codecs, transport, processing, files, statistics)
 * extend this class; the virtual hooks are where they take over. */
class MvcwEngine {
public:
    MvcwEngine();
    virtual ~MvcwEngine();
    MvcwEngine(const MvcwEngine &) = delete;
    MvcwEngine &operator=(const MvcwEngine &) = delete;

    static const char *GetVersion();

    /* Codec table and devices, at Mvcw_Init. */
    virtual int InitCodec(ST_MVCW_CODEC *pastCdc, uint8_t *pucNum);
    virtual int InitDev();
    /* A stream loses (suspend) or gets back (resume) its engine channel. */
    virtual int SuspendStrm(ST_MVCW_STRM *pstStrm);
    virtual int ResumeStrm(ST_MVCW_STRM *pstStrm);
    /* The stream's quality recorder records a keyed value (codes 0 to 20)
     * or an event (a value of -1: without extra value). */
    virtual void RecordQualityEvent(ST_MVCW_STRM *pstStrm, int iCode, int iValue);
    /* Statistics refresh of one stream (every 2 s while it is open). */
    virtual void RefreshStats(ST_MVCW_STRM *pstStrm);
    /* Typed sounds and tones: the engine steps of the timer expiries. */
    virtual void StopSndPlayout(int32_t iChnId);
    virtual void DeleteChannel(int32_t iChnId);
    virtual void ReleaseSndStream(void *pInStream);
    virtual void StopDtmfTone();
    /* FEC mode of a stream with RED when video starts or stops. */
    virtual int SetFecStatus(int32_t iChnId, int iMode, int iPayload);
    /* The voice engine and the stream's channel; -24103 for an unknown id. */
    virtual int GetChannelId(uint32_t iStrmId, ruvedor::VoiceEngine **ppEngine, int32_t *piChnId);
    /* The engine codec that records a file type: 0, -24114 or -24121;
     * -24128 while there is no voice engine. */
    virtual int RecGetCodec(uint8_t ucFileType, ruvedor::CodecInst *pstCodec, int bContainer);

    int Entry(struct tagZOS_MSG *pstMsg);
    int ProcMvcMsg(struct tagZOS_MSG *pstMsg);
    __attribute__((always_inline)) void InvokeCallback(uint32_t iType, ST_MVC_EVNT *pstEvnt) { m_evnt.Invoke(iType, pstEvnt); }
    int EvntSetCallback(PFN_MVCEVNTCB pfnCb, unsigned long ulCookie);
    int EvntAddCallback(unsigned long ulCookie, PFN_MVCEVNTCB pfnCb, uint32_t dwMask);
    int EvntRemoveCallback(unsigned long ulCookie);
    int EvntGetCallback(PFN_MVCEVNTCB *ppfnCb, unsigned long *pulCookie, uint32_t *pdwMask);
    int EvntRegister(uint32_t dwMask, int bEnable);
    int NotifyVideoStatus(uint32_t iStrmId, int32_t iStatus);

protected:
    /* The voice engine; null until the engine-facing share creates it. */
    ruvedor::VoiceEngine *m_pVoe = nullptr;

private:
    void onTimer(struct tagZOS_MSG *pstMsg);

    MmeEvntRegistry<ST_MVC_EVNT> m_evnt;
};

/* Taken exclusively where a record's channel, encryption layers or buffers
 * change (allocation, free, channel create and delete) and shared by the
 * engine-thread handlers while they use a record found by channel. */
std::shared_mutex &Mvcw_RegistryLock();

/* Stores an encryption layer's cookie and hooks (not its switch): -24103
 * for an unknown stream, -24001 for a layer outside 0 to 2. */
int Mvcw_StoreEncLayer(uint32_t iStrmId, int iLayer, void *pCookie, PFN_MMESRTPPROTECT pfnEncrypt,
                       PFN_MMESRTPUNPROTECT pfnDecrypt, PFN_MMESRTPPROTECT pfnEncryptRtcp,
                       PFN_MMESRTPUNPROTECT pfnDecryptRtcp);

/* The table slots of the engine-facing operations (mme/mvcw_engine.cpp). */
void Mvcw_InitEngineSlots(ST_MVC_FUNC_TBL *pstTbl);

/* Tests: the adapter object that Mvcw_Init creates (null restores the
 * adapter over the voice engine). */
typedef MvcwEngine *(*PFN_MVCWENGINEMAKER)(void);
void Mvcw_SetEngineMaker(PFN_MVCWENGINEMAKER pfnMaker);

/* The send and receive times of the session report, as sending or
 * receiving starts (true) and stops. */
void Mvcw_StatSendTime(ST_MVCW_STRM *pstStrm, bool bOn);
void Mvcw_StatRecvTime(ST_MVCW_STRM *pstStrm, bool bOn);
/* Network quality level 1 to 5 of a loss ratio (percent), a jitter (ms)
 * and a round-trip time (ms, -1 unknown). */
int Mvcw_QualityLevel(uint32_t dwLossPct, uint32_t dwJitterMs, int32_t iRttMs);
/* The statistics slots of the table (mme/mvcw_stat.cpp). */
void Mvcw_InitStatSlots(ST_MVC_FUNC_TBL *pstTbl);

/* Statistics-timer parameter: the stream id and the record's generation. */
inline size_t Mvcw_StatTmrParm(const ST_MVCW_STRM *pstStrm)
{
    return (static_cast<size_t>(pstStrm->dwOpenGen) << 8) | pstStrm->dwId;
}

#endif
