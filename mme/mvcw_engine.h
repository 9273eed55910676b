/* The voice adapter over the voice engine: stream life cycle (open on a local
 * socket or with an external send callback, close, suspend and resume with
 * the replay of every wanted setting), the per-stream switches, codecs, rate
 * adaptation and loss protection, RTP/RTCP and transport settings, DTMF, and
 * the engine observer handlers (external transport, the three-layer
 * encryption chain, notices that become "MVC" task messages, trace lines).
 *
 * Threads: the stream operations run under the voice environment mutex (an
 * Mvc_* call) or on the "MVC" task (suspend, resume). The transport,
 * encryption, notice and trace handlers run on engine threads without that
 * mutex: they find the stream under the registry's shared lock
 * (Mvcw_RegistryLock) and hold it while they use the record, so a close,
 * which clears the record under the exclusive lock after deleting the
 * engine channel, never zeroes a record a handler reads. */
#ifndef WEXO_MME_MVCW_ENGINE_H
#define WEXO_MME_MVCW_ENGINE_H

#include <memory>
#include <shared_mutex>

#include "mme/mvcw.h"
#include "mme/mvcw_voe.h"

/* Options of RedSetParm: 16 bytes kept for the stream, the anti-loss switch,
 * 12 bytes not read. */
typedef struct tagMVC_RED_OPTS {
    uint8_t aucOpts[16];
    uint32_t dwAntiLoss;
    uint8_t aucReserved[12];
} ST_MVC_RED_OPTS;

class MvcwVoiceEngine : public MvcwEngine,
                        public ruvedor::VoERTCPObserver,
                        public ruvedor::VoERTPObserver,
                        public ruvedor::Encryption,
                        public ruvedor::VoEHardwareObserver,
                        public ruvedor::VoiceEngineObserver,
                        public ruvedor::VoEFileObserver,
                        public ruvedor::Transport,
                        public ruvedor::TraceCallback,
                        public ruvedor::VoETelephoneEventObserver,
                        public ruvedor::VoEMediaProcess {
public:
    /* Takes the engine road (null: a new real engine). */
    explicit MvcwVoiceEngine(MvcwVoe *pVoe = nullptr);
    ~MvcwVoiceEngine() override;

    MvcwVoe &Voe() { return *m_voe; }

    int SetLogLevel(const char *pcName, unsigned iLevel);
    int InitCodec(ST_MVCW_CODEC *pastCdc, uint8_t *pucNum) override;
    int InitDev() override;
    int DevSetInput(const char *pcName);
    int DevSetOutput(const char *pcName);

    /* Streams. */
    int Open(const char *pcIp, uint16_t wPort, int bSuspend, uint32_t *piStrmId);
    int Open(PFN_MVCSENDE pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId);
    int Open(PFN_MVCSENDEL pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId);
    int Open(PFN_MVCSENDEN pfnSend, void *pCookie, int bSuspend, uint32_t *piStrmId);
    int StrmOpen(ST_MVCW_STRM *pstStrm);
    int Close(uint32_t iStrmId);
    int StrmClose(ST_MVCW_STRM *pstStrm);
    int SuspendStrm(ST_MVCW_STRM *pstStrm) override;
    int ResumeStrm(ST_MVCW_STRM *pstStrm) override;
    int SetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wRtpPort, uint16_t wRtcpPort);
    int StrmSetRmtAddr(ST_MVCW_STRM *pstStrm);
    int SetSend(uint32_t iStrmId, int bOn);
    int SetRecv(uint32_t iStrmId, int bOn);
    int SetPlay(uint32_t iStrmId, int bOn);
    int GetPlay(uint32_t iStrmId, int *pbOn);
    int SetRec(uint32_t iStrmId, int bOn);
    int GetRec(uint32_t iStrmId, int *pbOn);
    int OutputSetMute(uint32_t iStrmId, int bOn);
    int OutputGetMute(uint32_t iStrmId, int *pbOn);
    int SetConf(uint32_t iStrmId, int bOn);
    int GetConf(uint32_t iStrmId, int *pbOn);
    int GetChannelId(uint32_t iStrmId, ruvedor::VoiceEngine **ppEngine, int32_t *piChnId) override;
    int SetFecStatus(int32_t iChnId, int iMode, int iPayload) override;
    void AudioDeviceInterruption(bool bBack) override;

    /* Audio processing (mme/mvcw_dsp.cpp). The per-stream setters store
     * the value on a suspended stream; the resume replays them. */
    int DspSetAecEnable(int bOn);
    int DspGetAecEnable(int *pbOn);
    int DspSetAecMode(uint8_t ucMode);
    int DspGetAecMode(uint8_t *pucMode);
    int DspSetAecInitSuppMode(uint8_t ucMode);
    int DspSetAecSelfCancellationMode(uint8_t ucMode);
    int DspSetAecSingletalkSuppMode(uint8_t ucMode);
    int DspSetAecNlpSuppLevel(uint8_t ucLevel);
    int DspSetAecDelay(int iDelay);
    int DspGetAecDelay(int *piDelay);
    int DspSetHowlSuppress(int bOn);
    int DspSetAnrEnable(int bOn);
    int DspGetAnrEnable(int *pbOn);
    int DspSetAnrMode(uint8_t ucMode);
    int DspGetAnrMode(uint8_t *pucMode);
    int DspGetAnrNoiseLevel(uint16_t *pwNoise, uint16_t *pwSnr);
    int DspSetRxAnrEnable(uint32_t iStrmId, int bOn);
    int DspGetRxAnrEnable(uint32_t iStrmId, int *pbOn);
    int DspSetRxAnrMode(uint32_t iStrmId, uint8_t ucMode);
    int DspGetRxAnrMode(uint32_t iStrmId, uint8_t *pucMode);
    int DspSetAgcEnable(int bOn);
    int DspGetAgcEnable(int *pbOn);
    int DspSetAgcMode(uint8_t ucMode);
    int DspGetAgcMode(uint8_t *pucMode);
    int DspSetAgcTgt(uint32_t dwTarget);
    int DspGetAgcTgt(uint16_t *pwTarget);
    int DspSetAgcGain(uint32_t dwGain);
    int DspGetAgcGain(uint16_t *pwGain);
    int DspSetSpkAgcGain(uint32_t dwGain);
    int DspSetRxAgcEnable(uint32_t iStrmId, int bOn);
    int DspGetRxAgcEnable(uint32_t iStrmId, int *pbOn);
    int DspSetRxAgcMode(uint32_t iStrmId, uint32_t dwMode);
    int DspGetRxAgcMode(uint32_t iStrmId, uint8_t *pucMode);
    int DspSetRxAgcTgt(uint32_t iStrmId, uint32_t dwTarget);
    int DspGetRxAgcTgt(uint32_t iStrmId, uint16_t *pwTarget);
    int DspSetRxAgcGain(uint32_t iStrmId, uint32_t dwGain);
    int DspGetRxAgcGain(uint32_t iStrmId, uint16_t *pwGain);
    int DspSetVadEnable(uint32_t iStrmId, int bOn);
    int DspGetVadEnable(uint32_t iStrmId, int *pbOn);
    int DspSetVadMode(uint32_t iStrmId, uint8_t ucMode);
    int DspGetVadMode(uint32_t iStrmId, uint8_t *pucMode);
    int EnableExtApm(int bOn);
    int SpkSetDigitalMute(int bOn);
    int SpkGetDigitalMute(int *pbOn);
    int SpkGetLv(uint32_t iStrmId, uint32_t *piLevel);
    int SpkSetScale(uint32_t iStrmId, float fScale);
    int SpkGetScale(uint32_t iStrmId, float *pfScale);
    int MicGetLv(uint32_t *piLevel);
    int MicGetPitch(uint32_t *piPitch);
    int MicSetScale(uint32_t iStrmId, float fScale);
    int MicGetScale(uint32_t iStrmId, float *pfScale);
    /* The engine's full-range level (0 to 32767) on the 0 to 100 scale. */
    static uint32_t LevelScale(uint32_t dwLevel);

    /* Audio hooks. A filter's callback runs on the engine's audio threads;
     * removing or replacing it returns only after a running call ended. */
    int SetPlayoutFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie);
    int SetRecordFilter(uint32_t iStrmId, PFN_MVCFILTER pfnFilter, unsigned long ulCookie);
    int SetExtProcess(int32_t iChnId, int iType, ST_MVCW_FILTER *pstFilter, PFN_MVCFILTER pfnFilter,
                      unsigned long ulCookie);
    void Process(int channel, ruvedor::ProcessingTypes type, int16_t audio10ms[], int length, int samplingFreq,
                 int channels) override;
    int SetApmDataOutput(ruvedor::APMDataOutputCallback pfnCb, void *pCookie);
    int RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iA, int iB, int iC, int bFlag1, int bFlag2);
    int RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int bFlag);
    int MediaSelfHelpCaptStart(int iA, int iB, int iC);
    int MediaSelfHelpCaptStop();
    int SetAudioPlayMark(uint32_t iStrmId, int bOn, const struct tagMVC_AUDIO_PLAY_MARK *pstMarks, int iCount);

    /* Files, sounds, tones and recordings (mme/mvcw_file.cpp). File types
     * 1 raw PCM, 2 WAV, 3 linear, 4 linear at 32 kHz, 5 PCMU, 6 PCMA, 7 iLBC,
     * 8 AMR, 9 opus, 10 and 18 AAC. Stream id -1 is the device-wide player;
     * for the recordings 0 and -1 mean all playout. */
    int SndPlayStartX(const char *pcName, uint8_t ucType, int iIgnored, int iLoop, int iStart, int iStop);
    int SndPlayStop();
    int SndPlaySetSpeed(float fSpeed);
    int SndPlaySetVolume(float fVolume);
    int SndPlaySuspend(int bPause);
    int GetSndPlayPosition(uint32_t *piMs);
    int FileGetInfo(const char *pcName, uint8_t ucType, uint32_t *piMs);
    int SndPlayStartByType(const char *pcName, uint8_t ucType, uint32_t dwLen, int iLoop, uint32_t dwKind);
    int SndPlayStopByType(int32_t iKind);
    int TonePlay(uint8_t ucTone, uint32_t dwLen);
    int ToneStop();
    int SndSendStartX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int iIgnored, int bLoop, int bMix,
                      uint32_t dwStart, uint32_t dwStop);
    int SndSendStop(uint32_t iStrmId);
    int SndSendSuspend(uint32_t iStrmId, int bPause);
    int SndSendSetSpeed(uint32_t iStrmId, float fSpeed);
    int SndSendStartXX(uint32_t iStrmId, const char *pcName, uint8_t ucType, int bLoop);
    int GetSendFilePosition(uint32_t iStrmId, uint32_t *piMs);
    int SndSendAndPlayStart(uint32_t iStrmId, const char *pcName, uint8_t ucType, int bLoop, int bMix);
    int SndSendAndPlayStop(uint32_t iStrmId);
    int SndSendAndPlaySuspend(uint32_t iStrmId, int bPause);
    int SetSndSendAndPlaySpeed(uint32_t iStrmId, float fSpeed);
    int GetSndSendAndPlayPosition(uint32_t iStrmId, uint32_t *piMs);
    int SndPlayRtpFileStart(uint32_t iStrmId, const char *pcName);
    int SndPlayRtpFileStop(uint32_t iStrmId);
    int SndPlayRtpFilePause(uint32_t iStrmId, int bPause);
    int RecGetCodec(uint8_t ucFileType, ruvedor::CodecInst *pstCodec, int bContainer) override;
    int RecPlayStart(uint32_t iStrmId, const char *pcName, uint8_t ucType);
    int RecPlayStop(uint32_t iStrmId);
    int RecMicStart(const char *pcName, uint8_t ucType);
    int RecMicStop();
    int RecCallStart(uint32_t iStrmId, const char *pcName, uint8_t ucType);
    int RecCallStop(uint32_t iStrmId);
    int RecRtpStart(uint32_t iStrmId, const char *pcName, int iDirection);
    int RecRtpStop(uint32_t iStrmId, int iDirection);
    /* Kind 2 the microphone, 3 the echo canceller's recording; the writer
     * runs on the engine's recording thread. */
    int RecSndStartX(uint32_t iStrmId, unsigned long ulCookie, int iKind, PFN_MVCRECWRITE pfnWrite);
    int RecSndStop(uint32_t iStrmId);
    int ConvertFileX(const char *pcSrc, uint8_t ucSrcType, const char *pcDst, uint8_t ucDstType);
    /* The engine's file observer, called on mixer and player threads with no
     * lock held: only posted to the "MVC" task. */
    void PlayFileBegin(int iChannel, const char *pcName) override;
    void PlayFileEnded(int iChannel, const char *pcName, int iEnd) override;
    /* Timer expiries of typed sounds and tones. */
    void StopSndPlayout(int32_t iChnId) override;
    void DeleteChannel(int32_t iChnId) override;
    void ReleaseSndStream(void *pInStream) override;
    void StopDtmfTone() override;

    /* Codecs, rate adaptation and protection. */
    int GetSuptCdc(ST_MVC_CODEC *pastCdc, uint32_t *piNum);
    int SetCdc(uint32_t iStrmId, const ST_MVC_CODEC *pstCdc);
    int GetCdc(uint32_t iStrmId, const char *pcName, ST_MVC_CODEC *pstCdc);
    int GetSendCdc(uint32_t iStrmId, ST_MVC_CODEC *pstCdc);
    int SetCdcParm(uint32_t iStrmId, const char *pcName, uint32_t dwValue);
    int SetSendPayload(uint32_t iStrmId, uint8_t ucPayload);
    int GetSendPayload(uint32_t iStrmId, uint8_t *pucPayload);
    int SetCnPayload(uint32_t iStrmId, uint8_t ucPayload, uint32_t dwClock);
    int RedEnable(uint32_t iStrmId, int bOn, int iPayload);
    int RedSetParm(uint32_t iStrmId, const ST_MVC_RED_OPTS *pstOpts);
    int GetRedPayload(uint32_t iStrmId, uint8_t *pucPayload);
    int TptEnableNack(uint32_t iStrmId, int bOn);
    int TptEnableRtx(uint32_t iStrmId, int bOn);
    int TptSetRtxPayloadType(uint32_t iStrmId, uint8_t ucRtx, uint8_t ucApt);
    int ArsEnable(uint32_t iStrmId, int bOn);
    int ArsSetParm(uint32_t iStrmId, uint32_t dwMin, uint32_t dwMax);
    int ArsSetParmX(uint32_t iStrmId, uint8_t ucLevel);
    int ArsApply(ST_MVCW_STRM *pstStrm, uint8_t ucKind);
    int JitbufSetParmX(uint32_t iStrmId, int iInit, int iMax);
    int JitbufGetParmX(uint32_t iStrmId, int *piInit, int *piMax);

    /* RTP, RTCP, transport and DTMF. */
    int RtcpEnable(uint32_t iStrmId, int bOn);
    int RtcpEnableMux(uint32_t iStrmId, int bOn);
    int RtpSetKeepalive(uint32_t iStrmId, int bOn, uint8_t ucPayload, uint32_t dwSeconds);
    int RtpSetSsrc(uint32_t iStrmId, uint32_t dwSsrc);
    int RtpSetTimeout(uint32_t iStrmId, uint32_t dwRtp, uint32_t dwRtcp);
    int IndicateAudioLevel(uint32_t iStrmId, int bOn, int bSend, uint8_t ucExtId);
    int ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn);
    int RtcpAppSend(uint32_t iStrmId, uint8_t ucSubType, uint32_t dwName, const uint8_t *pucData, uint16_t wLen);
    int RtcpSetSDESName(uint32_t iStrmId, const uint8_t *pucName, uint8_t ucLen);
    int TosSetSend(uint32_t iStrmId, uint32_t dwTos);
    int TosGetSend(uint32_t iStrmId, uint32_t *pdwTos);
    int TptSetLimit(uint32_t iStrmId, const uint32_t adwLimit[7]);
    int TptSendData(uint32_t iStrmId, const uint8_t *pucData, int *piLen, const char *pcIp, uint16_t wPort,
                    int bRtp);
    int TptRecvData(uint32_t iStrmId, const uint8_t *pucData, int iLen);
    /* The stream's RTCP figures: the first five from the far end's last report of our sending (fraction lost
     * in percent, cumulative lost, loss ratio in percent over its last 10 s of reports, extended highest
     * sequence number, jitter in ms at the send codec's RTP clock), the round trip in ms (-1 unknown), then
     * our bytes and packets sent and received. */
    int RtcpGetSta(uint32_t iStrmId, uint32_t *pdwFractionPct, uint32_t *pdwCumLost, uint32_t *pdwLossPct,
                   uint32_t *pdwExtMax, uint32_t *pdwJitterMs, int32_t *piRttMs, uint32_t *pdwBytesSent,
                   uint32_t *pdwPktsSent, uint32_t *pdwBytesRecv, uint32_t *pdwPktsRecv);
    /* The push-to-talk element (RFC 8285 one-byte id 9) on or off, and its values. */
    int SetPttExt(uint32_t iStrmId, int bOn);
    int SetPttExtParams(uint32_t iStrmId, int bFlag, const ST_MVC_PTT *pstPtt, uint16_t wValue);
    int DtmfSend(uint32_t iStrmId, uint8_t ucEvent, int iLen, int bInband);
    int DtmfEnableInbandDetection(uint32_t iStrmId, int bOn);
    int DtmfSetFeedback(int bOn, int bDirect);
    int EncrypInit(uint32_t iStrmId, int iLayer, void *pCookie, PFN_MMESRTPPROTECT pfnEncrypt,
                   PFN_MMESRTPUNPROTECT pfnDecrypt, PFN_MMESRTPPROTECT pfnEncryptRtcp,
                   PFN_MMESRTPUNPROTECT pfnDecryptRtcp);
    int EncryptEnable(uint32_t iStrmId, int iLayer, int bOn);

    /* Statistics: the 2 s refresh, the codec lines, the read-outs. */
    void RefreshStats(ST_MVCW_STRM *pstStrm) override;
    int StatFillRtpRtcp(ST_MVCW_STRM *pstStrm);
    /* The same with the stream's full text, measured (null when short). */
    int StatFillRtpRtcp(ST_MVCW_STRM *pstStrm, char *pcText);
    int StatFillCdc(ST_MVCW_STRM *pstStrm, const ST_MVCW_CODEC *pstCdc);
    int StatFillCfg(ST_MVCW_STRM *pstStrm);
    int StatFillCfg(ST_MVCW_STRM *pstStrm, char *pcText);
    const char *GetStatistics(uint32_t iStrmId);
    const char *GetSentStats(uint32_t iStrmId);
    const char *GetRecvStats(uint32_t iStrmId);
    const char *GetConfigStats(uint32_t iStrmId);
    const char *GetJsonOfRealtimeData(uint32_t iStrmId);
    int ResetSessionReport(uint32_t iStrmId);
    int GetSessionReport(uint32_t iStrmId, ST_MVC_SESSION_REPORT *pstReport);
    int GetTrafficStatistics(uint32_t iStrmId, ST_MVC_TRAFFIC_STA *pstSta);
    int GetRtpStatistics(uint32_t *pdwSent, uint32_t *pdwRecv, int bReset);

    /* Engine-side handlers. */
    void OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t *data,
                                   uint16_t len) override;
    void OnSDESNameReceived(int channel, const uint8_t *name, uint8_t len) override;
    void OnIncomingCSRCChanged(int, uint32_t, bool) override {}
    void OnIncomingSSRCChanged(int, uint32_t) override {}
    void OnPttParamsReceived(int channel, uint8_t ptt_type, uint8_t squ, uint8_t id, uint8_t pm, uint8_t ptts,
                             uint8_t sct, uint16_t value) override;
    void OnAudioPlayDurationReceived(int channel, uint16_t duration) override;
    // A new adapter starts from the initial duration, so the first duration of
    // a later voice task is posted even when it equals the last of the one before.
    static void ForgetPlayDuration();
    void encrypt(int channel, unsigned char *in, unsigned char *out, int len, int *outLen) override;
    void decrypt(int channel, unsigned char *in, unsigned char *out, int len, int *outLen, const char *ip,
                 uint16_t port) override;
    void encrypt_rtcp(int channel, unsigned char *in, unsigned char *out, int len, int *outLen) override;
    void decrypt_rtcp(int channel, unsigned char *in, unsigned char *out, int len, int *outLen, const char *ip,
                      uint16_t port) override;
    void CallbackOnError(int channel, int code) override;
    void AudioRecvDiscontinuity(int channel, int value) override;
    int SendPacket(int channel, const void *data, int len, uint32_t attr1, uint32_t attr2) override;
    int SendRTCPPacket(int channel, const void *data, int len) override;
    void Print(ruvedor::TraceLevel level, const char *text, int len) override;
    void OnReceivedTelephoneEventInband(int channel, int event, bool end) override;
    void OnReceivedTelephoneEventOutOfBand(int channel, int event, bool end) override;

private:
    ST_MVCW_STRM *strm(uint32_t iStrmId, const char *pcFunc, const char *pcWhat = "invalid id.");
    int engineFail(uint32_t iId, const char *pcFunc, const char *pcStep, int iResult);
    int regRecvCdc(ST_MVCW_STRM *s, const ST_MVCW_CODEC &e, bool bByRate);
    void statPut(ST_MVCW_STRM *s, int iLine, const char *pcValue);
    int openWith(ST_MVCW_STRM *s, int bSuspend, uint32_t *piStrmId, bool bIdFirst);
    void setChannel(ST_MVCW_STRM *s, int32_t iChn);
    void applyDetection(ST_MVCW_STRM *s);
    void chain(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen);
    void unchain(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen,
                 const char *ip, uint16_t port);
    void post(uint32_t iType, size_t zObj, const void *pData, uint32_t iLen);
    ST_MVCW_ENV *env(const char *pcFunc, const char *pcWhat = "locate manager");
    void recordAll(int iKey, int iValue);
    int32_t chnOf(uint32_t iStrmId, const char *pcFunc, int *piErr);
    int unsupported(uint32_t iId, const char *pcFunc, uint8_t ucType);
    int32_t fileChn(uint32_t iStrmId, const char *pcFunc, bool bAllowAll, int *piErr);
    int sndChn(int *piChn);
    void closeTyped(ST_MVCW_TYPED_SND &t);
    int rtpFileChn(uint32_t iStrmId, const char *pcFunc, int *piChn);
    int recCodec(const char *pcFunc, uint8_t ucType, ruvedor::CodecInst *pci);
    int recChn(uint32_t iStrmId, const char *pcFunc, int *piErr);
    int recStart(uint32_t iStrmId, const char *pcName, uint8_t ucType, const char *pcFunc, const char *pcStep,
                 int (MvcwVoe::*pfnStart)(int, const char *, const ruvedor::CodecInst &, int));
    int recStop(uint32_t iStrmId, const char *pcFunc, const char *pcStep, int (MvcwVoe::*pfnStop)(int));
    void postFile(uint32_t iType, int iChannel, int iValue, const char *pcName);
    struct ScaleSide;
    static const ScaleSide kSpkScale, kMicScale;
    int setScale(const ScaleSide &k, uint32_t iStrmId, float fScale);
    int getScale(const ScaleSide &k, uint32_t iStrmId, float *pfScale);

    /* Shared by Process while it reads a filter and runs its callback;
     * exclusive while a filter record changes. */
    std::shared_mutex m_filterLock;
    int32_t m_iSelfHelpStrm = -1;
    ruvedor::OutStream *m_pRecOutStream = nullptr;
    int m_iRecKind = -1;

    std::unique_ptr<MvcwVoe> m_voe;
};

/* The adapter's log lines under "MVC" for one id. */
namespace mvcw_engine_log {
void info(uint32_t id, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void err(uint32_t id, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
} // namespace mvcw_engine_log

/* In an adapter operation on iStrmId: the record s (unknown id: -24103)
 * and its engine channel chn. */
#define MVCW_STRM(func)                                                                                           \
    ST_MVCW_STRM *s = strm(iStrmId, func);                                                                        \
    if (!s)                                                                                                       \
        return MVC_ERR_STRM_ID;                                                                                   \
    const int chn = s->iChnId;                                                                                    \
    (void)chn

/* Repairs the lengths of a canonical WAV file cut short (a 44-byte header:
 * "RIFF", "WAVE", a 16-byte "fmt " chunk, "data" at byte 36): the RIFF
 * length at byte 4 and the data length at byte 40 follow the file's size,
 * and a file whose lengths are right is not written. -24001 for a path of
 * fewer than 4 characters, -24130 for a name without ".wav", another layout
 * or a file of 44 bytes or less (left untouched), -24116 when it cannot be
 * opened. FileRecover: a folder repairs every file its walk finds (0); a
 * file answers the repair; anything else 0. */
int Mvcw_RecoverWavFile(const char *pcPath);
int Mvcw_FileRecover(const char *pcPath);

/* In an adapter operation: a failing engine call answers through
 * engineFail. */
#define MVCW_TRY(id, func, step, call)                                                                            \
    do {                                                                                                          \
        int r_ = (call);                                                                                          \
        if (r_ != 0)                                                                                              \
            return engineFail(id, func, step, r_);                                                                \
    } while (0)

/* The clock rate the RTCP jitter of a codec counts in: 48 kHz for opus,
 * 8 kHz for G.722, else its sampling rate. */
int Mvcw_JitterClock(const ruvedor::CodecInst &ci);

/* The stream id that names all streams (or none). */
inline constexpr uint32_t kMvcwAllStrm = 0xFFFFFFFFu;

/* The adapter object when it is the one over the voice engine; else null
 * with -24006 (no environment) or -24005 in *piErr. */
MvcwVoiceEngine *Mvcw_VoiceAdapter(int *piErr);

/* Tests: the adapter object over a given engine road. */
MvcwEngine *Mvcw_MakeVoiceEngine(MvcwVoe *pVoe);

#endif
