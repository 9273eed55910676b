/* Voice channels: the C interface through which the media client opens voice
 * streams and drives them ("MVC"). Every Mvc_* function runs one calling
 * frame: the layer must be started and not stopping, its arguments are
 * checked, then its slot of the voice function table is called once under
 * the layer's recursive environment mutex; the result is logged in one line
 * and a failure also sets the calling thread's last error ("<code>B07.").
 *
 * Returns: 0 or a negative MVC code (-24001 bad argument, -24002 not started
 * or stopping, -24003 no table slot, -24004 lock failed, -24005 no adapter,
 * -24006 no adapter environment, -241xx the adapter's failures).
 *
 * Threads: any thread may call any Mvc_* function, also from inside an event
 * callback (which runs on the "MVC" task with the mutex held). Mvc_TaskStart
 * and Mvc_TaskStop are called by the media client's initialisation thread;
 * Mvc_TaskStop waits until no caller is inside the layer. */
#ifndef WEXO_MME_MVC_H
#define WEXO_MME_MVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MVC_ERR_PARM (-24001)
#define MVC_ERR_NOT_INIT (-24002)
#define MVC_ERR_NO_IMPL (-24003)
#define MVC_ERR_LOCK (-24004)
#define MVC_ERR_NO_ENGINE (-24005)
#define MVC_ERR_NO_ENV (-24006)
#define MVC_ERR_OS (-24101)
#define MVC_ERR_ENGINE (-24102)
#define MVC_ERR_STRM_ID (-24103)
#define MVC_ERR_CDC_NOT_FOUND (-24104)
#define MVC_ERR_NO_STRM (-24105)
#define MVC_ERR_NO_CHANNEL (-24106)
#define MVC_ERR_SND_CHANNEL (-24112)
#define MVC_ERR_PAYLOAD (-24113)
#define MVC_ERR_ENGINE_CDC (-24114)
#define MVC_ERR_NO_INIT_SLOT (-24115)
#define MVC_ERR_SND_FILE (-24116)
#define MVC_ERR_COOKIE (-24117)
#define MVC_ERR_REC_STARTED (-24119)
#define MVC_ERR_REC_NOT_STARTED (-24120)
#define MVC_ERR_REC_CODEC (-24121)
#define MVC_ERR_KELVRA_REG (-24126)
#define MVC_ERR_NO_VOE (-24128)
#define MVC_ERR_KELVRA_CB (-24129)
#define MVC_ERR_NOT_WAV (-24130)
#define MVC_ERR_NO_SND (-24131)

#define MVC_STRM_MAX 32
#define MVC_CDC_MAX 32
#define MVC_CDC_UNKNOWN 255

/* Event types of tagMVC_EVNT. */
enum {
    MVC_EVNT_FILE_START = 3,
    MVC_EVNT_FILE_END = 4,
    MVC_EVNT_INTERRUPT_BEGIN = 6,
    MVC_EVNT_INTERRUPT_END = 7,
    MVC_EVNT_REC_ERROR = 8,
    MVC_EVNT_PLAY_ERROR = 9,
    MVC_EVNT_ATTENUATE_BEGIN = 10,
    MVC_EVNT_ATTENUATE_END = 11,
    MVC_EVNT_STRM_FILE_END = 12,
    MVC_EVNT_DTMF = 17,
    MVC_EVNT_FIRST_RECV = 18,
    MVC_EVNT_RTP_TIMEOUT = 19,
    MVC_EVNT_RECV_RESTARTED = 20,
    MVC_EVNT_RTCP_TIMEOUT = 21,
    MVC_EVNT_RTCP_APP = 22,
    MVC_EVNT_QUALITY = 23,
    MVC_EVNT_ARS_BITRATE = 24,
    MVC_EVNT_SDES_NAME = 25,
    MVC_EVNT_PTT_PARM = 26,
    MVC_EVNT_RECV_DISCONT = 27,
    MVC_EVNT_PLAY_DURATION = 28
};

/* Event record: every record begins with this header; the payload of its
 * type follows at offset 12 (the records below). Object records (types 3, 4,
 * 12, 22) point at their own trailing bytes and are allocated with malloc by
 * their poster; the task frees them after dispatch. */
typedef struct tagMVC_EVNT {
    int32_t iType;
    int32_t iLen;
    int32_t iStrmId;
} ST_MVC_EVNT;

typedef struct tagMVC_EVNT_FILE { /* 3, 4, 12: length = name length + 25 */
    ST_MVC_EVNT stHdr;
    int32_t iValue;
    char *pcName;
    char acName[1];
} ST_MVC_EVNT_FILE;

typedef struct tagMVC_EVNT_DTMF { /* 17: length 24 */
    ST_MVC_EVNT stHdr;
    int32_t iEvent;
    int32_t bEnd;
    int32_t bInband;
} ST_MVC_EVNT_DTMF;

typedef struct tagMVC_EVNT_APP { /* 22: length = data length + 32 */
    ST_MVC_EVNT stHdr;
    uint8_t ucSubType;
    uint16_t wDataLen;
    uint32_t dwName;
    uint8_t *pucData;
    uint8_t aucData[1];
} ST_MVC_EVNT_APP;

typedef struct tagMVC_EVNT_QUALITY { /* 23: length 20 */
    ST_MVC_EVNT stHdr;
    int32_t iDirection; /* 1 send, 2 receive */
    int32_t iLevel;
} ST_MVC_EVNT_QUALITY;

typedef struct tagMVC_EVNT_VALUE { /* 24 (kbit/s), 27 (discontinuity): length 16 */
    ST_MVC_EVNT stHdr;
    int32_t iValue;
} ST_MVC_EVNT_VALUE;

typedef struct tagMVC_EVNT_SDES { /* 25: length 268 */
    ST_MVC_EVNT stHdr;
    uint8_t ucNameLen;
    char acName[255];
} ST_MVC_EVNT_SDES;

typedef struct tagMVC_EVNT_PTT { /* 26: length 24 */
    ST_MVC_EVNT stHdr;
    uint8_t aucValue[6];
    uint32_t dwValue; /* a 16-bit value */
} ST_MVC_EVNT_PTT;

typedef struct tagMVC_EVNT_DURATION { /* 28: length 16 */
    ST_MVC_EVNT stHdr;
    uint16_t wDuration;
} ST_MVC_EVNT_DURATION;

typedef void (*PFN_MVCEVNTCB)(ST_MVC_EVNT *pstEvnt, unsigned long ulCookie);

/* A stream's session report: averages over the report period (since the
 * last reset), then the current values. 128 bytes. */
typedef struct tagMVC_SESSION_REPORT {
    char acCodec[32];
    char acRmtAddr[32];
    uint32_t dwSendBitrate; /* kbit/s */
    uint32_t dwSendLossPm;
    uint32_t dwSendJitter; /* ms */
    uint32_t dwPacketTime; /* ms */
    uint32_t dwRecvBitrate;
    uint32_t dwRecvLossPm;
    uint32_t dwRtt;
    uint32_t dwRecvJitter;
    uint32_t dwQuality; /* 1 to 5, 0 when not computed */
    uint32_t dwCurRecvBitrate;
    uint32_t dwCurSendBitrate;
    uint32_t dwRecentRecvLossPm;
    int32_t iLastRtt; /* -1 unknown */
    uint32_t dwLastRecvJitter;
    float fTmos;
    float fTmosAvg;
} ST_MVC_SESSION_REPORT;

/* Traffic counters of a stream. */
typedef struct tagMVC_TRAFFIC_STA {
    uint32_t dwSendBps;
    uint32_t dwSentBytes;
    uint32_t dwSentPkts;
    uint32_t dwRecvBps;
    uint32_t dwRecvBytes;
    uint32_t dwRecvPkts;
} ST_MVC_TRAFFIC_STA;

/* Codec description exchanged with the media client. */
/* Push-to-talk parameters (SetPttExtParams): 12 bytes not read, the six
 * element fields, 2 reserved bytes, the extension data (sent as 16 bits). */
typedef struct tagMVC_PTT {
    uint8_t aucReserved0[12];
    uint8_t ptt_type;
    uint8_t squ;
    uint8_t id;
    uint8_t pm;
    uint8_t ptts;
    uint8_t sct;
    uint8_t aucReserved1[2];
    uint32_t extension_data;
} ST_MVC_PTT;

typedef struct tagMVC_CODEC {
    uint32_t dwPayload;
    const char *pcName;
    uint32_t dwClockRate;
    uint32_t dwReserved;
    uint32_t dwChannels;
    uint32_t dwPtime;
    int32_t iBitRate;
} ST_MVC_CODEC;

/* External send callbacks (0 = the packet was taken). */
typedef int (*PFN_MVCSENDE)(uint32_t iStrmId, void *pCookie, const uint8_t *pucData, int iLen, int bRtp);
typedef int (*PFN_MVCSENDEL)(uint32_t iStrmId, void *pCookie, const uint8_t *pucData, int iLen, int bRtp,
                             uint32_t dwAttr);
typedef int (*PFN_MVCSENDEN)(uint32_t iStrmId, void *pCookie, const uint8_t *pucData, int iLen, uint32_t dwAttr,
                             int iOne);
/* Playout and record filter: cookie, stream id (-1 global), samples, bytes,
 * sampling rate, channels. */
typedef void (*PFN_MVCFILTER)(unsigned long ulCookie, uint32_t iStrmId, int16_t *psSamples, int iBytes, int iRate,
                              int iChannels);
/* Quality-event callback: cookie, event code, text, text length. */
typedef void (*PFN_MVCKELVRACB)(void *pCookie, int iCode, const char *pcText, int iLen);

struct tagMVC_SESSION_REPORT;
struct tagMVC_AUDIO_PLAY_MARK;

/* Layer. */
int Mvc_TaskStart(void);
int Mvc_TaskStop(void);
int Mvc_TaskGetId(void);
uint8_t Mvc_GetCdcEncoding(const char *pcName);

/* Streams. */
int Mvc_Open(const char *pcIp, uint16_t wPort, uint32_t *piStrmId);
int Mvc_OpenEN(PFN_MVCSENDEN pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId);
int Mvc_OpenEL(PFN_MVCSENDEL pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId);
int Mvc_Close(uint32_t iStrmId);
int Mvc_SetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wPort);
int Mvc_SetSend(uint32_t iStrmId, int bOn);
int Mvc_SetRecv(uint32_t iStrmId, int bOn);
int Mvc_SetPlay(uint32_t iStrmId, int bOn);
int Mvc_OutputSetMute(uint32_t iStrmId, int bMute);
int Mvc_SetRec(uint32_t iStrmId, int bOn);
int Mvc_JitbufSetParmX(uint32_t iStrmId, int iInitDelay, int iMaxDelay);
int Mvc_DevSetInput(const char *pcName);
int Mvc_DevSetOutput(const char *pcName);

/* Codecs and protection. */
int Mvc_SetSendPayload(uint32_t iStrmId, uint8_t ucPayload);
int Mvc_SetCdc(uint32_t iStrmId, ST_MVC_CODEC *pstCdc);
int Mvc_GetCdc(uint32_t iStrmId, const char *pcName, ST_MVC_CODEC *pstCdc);
int Mvc_ArsEnable(uint32_t iStrmId, int bOn);
int Mvc_RedEnable(uint32_t iStrmId, int bOn, int iPayload);
int Mvc_TptEnableNack(uint32_t iStrmId, int bOn);

/* RTP, RTCP, transport, encryption and DTMF. */
int Mvc_RtcpEnable(uint32_t iStrmId, int bOn);
int Mvc_RtcpEnableMux(uint32_t iStrmId, int bOn);
int Mvc_TptRecvData(uint32_t iStrmId, const uint8_t *pucData, int iLen);
int Mvc_IndicateAudioLevel(uint32_t iStrmId, int bOn, int bSend, uint8_t ucExtId);
int Mvc_ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn);
int Mvc_SrtpSetSend(uint32_t iStrmId, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen, int iTagLen,
                    const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc);
int Mvc_SrtpEnableSend(uint32_t iStrmId, int bOn);
int Mvc_SrtpSetRecv(uint32_t iStrmId, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen, int iTagLen,
                    const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc);
int Mvc_SrtpEnableRecv(uint32_t iStrmId, int bOn);
int Mvc_DtmfSend(uint32_t iStrmId, uint8_t ucEvent, int iLen, int bInband);
int Mvc_DtmfEnableInbandDetection(uint32_t iStrmId, int bOn);

/* Events. */
int Mvc_EvntAddCallback(unsigned long ulCookie, PFN_MVCEVNTCB pfnCb, uint32_t dwMask);
int Mvc_EvntRemoveCallback(unsigned long ulCookie);

/* Audio processing, levels and filters. */
int Mvc_DspSetAecEnable(int bOn);
int Mvc_DspSetAecMode(uint8_t ucMode);
int Mvc_DspSetAecInitSuppMode(uint8_t ucMode);
int Mvc_DspSetAecSelfCancellationMode(uint8_t ucMode);
int Mvc_DspSetAecSingletalkSuppMode(uint8_t ucMode);
int Mvc_DspSetAnrEnable(int bOn);
int Mvc_DspSetAnrMode(uint8_t ucMode);
int Mvc_DspSetAgcEnable(int bOn);
int Mvc_DspSetAgcMode(uint8_t ucMode);
int Mvc_DspSetAgcTgt(uint32_t dwTarget);
int Mvc_DspSetAgcGain(uint32_t dwGain);
int Mvc_DspSetSpkAgcGain(uint32_t dwGain);
int Mvc_DspSetRxAnrEnable(uint32_t iStrmId, int bOn);
int Mvc_DspSetRxAnrMode(uint32_t iStrmId, uint8_t ucMode);
int Mvc_DspSetRxAgcEnable(uint32_t iStrmId, int bOn);
int Mvc_DspSetRxAgcMode(uint32_t iStrmId, uint32_t dwMode);
int Mvc_DspSetRxAgcTgt(uint32_t iStrmId, uint32_t dwTarget);
int Mvc_DspSetVadEnable(uint32_t iStrmId, int bOn);
int Mvc_DspSetVadMode(uint32_t iStrmId, uint8_t ucMode);
int Mvc_EnableExtApm(int bOn);
int Mvc_SpkGetLv(uint32_t iStrmId, uint32_t *piLevel);
int Mvc_SpkSetScale(uint32_t iStrmId, float fScale);
int Mvc_MicGetLv(uint32_t *piLevel);
int Mvc_SetPlayoutFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie);
int Mvc_SetRecordFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie);

/* Sounds, files and recording. */
int Mvc_SndPlayStartX(const char *pcName, uint8_t ucType, int iLen, int iCycle, int iStart, int iStop);
int Mvc_SndPlayStop(void);
int Mvc_SndPlaySetSpeed(float fSpeed);
int Mvc_SndSendStartX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iLen, int iLoop, int bMix);
int Mvc_SndSendStartByTime(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iLoop, int bMix,
                           uint32_t dwStart, uint32_t dwStop);
int Mvc_SndSendStartXX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iLoop);
int Mvc_SndSendStop(uint32_t iStrmId);
int Mvc_SndSendSuspend(uint32_t iStrmId, int bPause);
int Mvc_SndSendSetSpeed(uint32_t iStrmId, float fSpeed);
int Mvc_GetSendFilePosition(uint32_t iStrmId, uint32_t *piPosition);
int Mvc_SetAudioPlayMark(uint32_t iStrmId, int bOn, const struct tagMVC_AUDIO_PLAY_MARK *pstMarks, int iCount);
int Mvc_RecPlayStart(uint32_t iStrmId, const char *pcName, uint8_t ucType);
int Mvc_RecPlayStop(uint32_t iStrmId);
int Mvc_RecCallStart(uint32_t iStrmId, const char *pcName, uint8_t ucType);
int Mvc_RecCallStop(uint32_t iStrmId);
int Mvc_RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iInstanceId, int iGdStrmId, int iTrackId,
                                          int iLocal, int iMerger);
int Mvc_RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int iMerger);
int Mvc_MediaSelfHelpCaptStop(void);

/* Statistics and quality events. The texts are copies, the calling thread's
 * own, valid until its next call of the same function. */
int Mvc_GetSessionReport(uint32_t iStrmId, struct tagMVC_SESSION_REPORT *pstReport);
const char *Mvc_GetSentStats(uint32_t iStrmId);
const char *Mvc_GetRecvStats(uint32_t iStrmId);
const char *Mvc_GetConfigStats(uint32_t iStrmId);
int Mvc_KelvraRegister(uint32_t iStrmId, int bOn);
const char *Mvc_GetKelvraData(uint32_t iStrmId, int iSel1, int iSel2, int iSel3);
int Mvc_KelvraSetCallback(uint32_t iStrmId, void *pCookie, PFN_MVCKELVRACB pfnCb, int bAll0, int bAll1);
int Mvc_KelvraSubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode);
int Mvc_KelvraUnsubscribeEvent(uint32_t iStrmId, void *pCookie, int32_t iEventCode);

#ifdef __cplusplus
}
#endif

#endif
