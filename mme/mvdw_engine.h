/* The video adapter over the video engine: engine set-up (sub-interfaces,
 * codec table matching, lip-sync link, trace settings), the video streams
 * in their five forms with start, stop, suspend and resume, the transport,
 * protection and enhancement settings, the capture table and file play, the
 * engine observer handlers that become "MVD" task messages, and the packet,
 * encryption and decode-bypass hooks.
 *
 * Threads: the stream operations run under the video layer's lock (an Mvd_*
 * call) or on the "MVD" task (suspend, resume). The observer and hook
 * handlers run on engine threads without that lock: they find the stream
 * under the registry's shared lock (Mvdw_RegistryLock) and hold it while
 * they use the record, so a close, which clears the record under the
 * exclusive lock after deleting the engine channel, never zeroes a record a
 * handler reads. */
#ifndef WEXO_MME_MVDW_ENGINE_H
#define WEXO_MME_MVDW_ENGINE_H

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "mme/mvdw.h"
#include "mme/mvdw_msg.h"
#include "mme/mvdw_vie.h"
#include "zos/zos_log.h"

/* Codes of the engine set-up and the streams. */
#define MVD_ERR_NO_STRM (-22105)
#define MVD_ERR_ENGINE_CREATE (-22107)
#define MVD_ERR_VOE_CHANNEL (-22110)
#define MVD_ERR_NO_VOE (-22127)
#define MVD_ERR_NO_VIE (-22128)
/* Codes of the recordings, the blend and the file repairs. */
#define MVD_ERR_CONVERT (-22108)
#define MVD_ERR_REC_CODEC (-22120)
#define MVD_ERR_NO_CAPTURE (-22121)
#define MVD_ERR_FILE_PLAYER (-22122)
#define MVD_ERR_RECOVER (-22123)
#define MVD_ERR_IMAGE (-22124)

/* Room for the engine's codec records, one per adapter codec entry. */
#define MVDW_ENGINE_CDC_MAX 16

/* A filter callback with its cookie. Pairs are made once per value and live
 * as long as the process, so a frame that loads a pair never sees a callback
 * of one setting with the cookie of another, nor a freed pair. */
struct MvdwFilterPair {
    void *pfn;
    unsigned long ulCookie;
};
/* The pair of that value (null for a null callback); under the layer's lock
 * or any thread (it has a lock of its own). */
const MvdwFilterPair *Mvdw_FilterPair(void *pfn, unsigned long ulCookie);
/* The environment's recording filter as the recorders' threads read it:
 * set with the environment's fields (FileRecSetFilter), cleared with a new
 * environment. */
extern std::atomic<const MvdwFilterPair *> g_mvdwRecFilterPair;

/* The adapter's effect filter (the engine calls Transform on its capture,
 * encoder, render or recorder thread).
 * - A stream filter (send or render, PFN_MVDFILTER) hands each frame to the
 *   callback with the time accumulated since the filter's first frame (ms,
 *   from the frames' 90 kHz stamps summed in ticks).
 * - A capture or recording filter (PFN_MVDRECFILTER) sums the steps of the
 *   stamps in ms (RTP time / 90): a backward step, the first frame and a jump
 *   of a minute or more add nothing. A recording filter without a callback
 *   of its own uses the environment's recording filter. */
class MvdwEffectFilter : public ruvedor::ViEEffectFilter {
public:
    enum Kind { kStream, kCapture, kRecord };
    MvdwEffectFilter(PFN_MVDFILTER pfnCb, unsigned long ulCookie)
        : m_kind(kStream), m_pair(Mvdw_FilterPair(reinterpret_cast<void *>(pfnCb), ulCookie))
    {
    }
    MvdwEffectFilter(Kind kind, PFN_MVDRECFILTER pfnCb, unsigned long ulCookie)
        : m_kind(kind), m_pair(Mvdw_FilterPair(reinterpret_cast<void *>(pfnCb), ulCookie))
    {
    }
    ~MvdwEffectFilter() override = default;
    /* Under the layer's lock; the next frame sees the new pair whole. */
    void Set(PFN_MVDFILTER pfnCb, unsigned long ulCookie)
    {
        m_pair.store(Mvdw_FilterPair(reinterpret_cast<void *>(pfnCb), ulCookie), std::memory_order_release);
    }
    int Transform(int rotation, uint8_t *frameBuffer, uint32_t timeStamp90kHz, uint32_t width,
                  uint32_t height) override;
    int64_t AccumulatedMs() const { return m_kind == kStream ? m_llAccMs : m_dwElapsed.load(); }
    /* A new channel or recording starts the accumulated time again (no frame
     * runs, or the recorders share the filter and restart it together). */
    void ResetTimeBase()
    {
        m_llLastTs = -1;
        m_llAccTicks = 0;
        m_llAccMs = 0;
        m_dwLast.store(0xFFFFFFFFu, std::memory_order_relaxed);
        m_dwElapsed.store(0, std::memory_order_relaxed);
    }

private:
    const Kind m_kind;
    std::atomic<const MvdwFilterPair *> m_pair;
    int64_t m_llLastTs = -1;
    int64_t m_llAccTicks = 0;
    int64_t m_llAccMs = 0;
    /* Capture and recording: the recorders of several files may share one. */
    std::atomic<uint32_t> m_dwLast{0xFFFFFFFFu};
    std::atomic<uint32_t> m_dwElapsed{0};
};

class MvdwVideoEngine : public MvdwEngine,
                        public ruvedor::ViEBaseObserver,
                        public ruvedor::ViEDecoderObserver,
                        public ruvedor::ViERTPObserver,
                        public ruvedor::ViERTCPObserver,
                        public ruvedor::ViEFileObserver,
                        public ruvedor::ViEEncoderObserver,
                        public ruvedor::ViECaptureObserver,
                        public ruvedor::Encryption,
                        public ruvedor::ViERenderObserver,
                        public ruvedor::ViENetworkObserver,
                        public ruvedor::TraceCallback,
                        public ruvedor::Transport,
                        public ruvedor::ViEDecodeProcess,
                        public ruvedor::ViELayout {
public:
    /* Takes the engine road (null: a real road, whose engine Init makes). */
    explicit MvdwVideoEngine(MvdwVie *pVie = nullptr);
    ~MvdwVideoEngine() override;

    MvdwVie &Vie() { return *m_vie; }
    MvdwVideoEngine *VideoAdapter() override { return this; }
    /* The engine's settings for entry j of the adapter codec list. */
    const ruvedor::VideoCodec &EngineCodec(int j) const { return m_astEngCdc[j]; }

    /* ---- Engine set-up ---- */
    /* The engine and its ten sub-interfaces, the file observer, the voice
     * engine link; -22107 when the engine or any sub-interface is missing
     * (the others are then released). */
    int Init();
    /* The built-in codec table matched against the engine's codecs into
     * pastCdc (room for MVDW_CODEC_CNT); the engine codec records go into
     * EngineCodec(j). 0, or -1 with count 0 when the list overflows. */
    int InitCodec(ST_MVDW_CODEC *pastCdc, uint32_t *pdwNum);
    /* Links (on) or unlinks the voice engine for lip sync: 0, -22006,
     * -22127 (no voice engine), -22102. */
    int AudioSyncEnable(int bOn);
    /* Releases the sub-interfaces and the engine; 0. */
    int Destory();
    /* Trace filter by level and trace file under the log directory; -22128
     * without an engine. */
    int SetLogLevel(const char *pcName, unsigned iLevel);
    int SetLibDir(const char *pcDir);

    /* ---- Streams ---- */
    /* The five open forms: local address, or one of the external send
     * callbacks (ER: receive-only on the send stream's channel). bDefer
     * keeps the channel for the resume. */
    int Open(const char *pcIp, uint16_t wPort, int bDefer, uint32_t *piStrmId);
    int OpenE(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId);
    int OpenEN(PFN_MVDSENDEN pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId);
    int OpenEL(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t *piStrmId);
    int OpenER(PFN_MVDSENDEL pfnSend, void *pCookie, int bDefer, uint32_t iSendStrmId, uint32_t *piStrmId);
    /* Creates and sets up the record's engine channel; -22001, -22102 (the
     * channel made so far stays in iChnId). */
    int StrmOpen(ST_MVDW_STRM *pstStrm);
    int Close(uint32_t iStrmId);
    /* Deletes the channel and keeps the record / rebuilds the channel from
     * the record, stopping at the first failed step. */
    int SuspendStrm(ST_MVDW_STRM *pstStrm);
    int ResumeStrm(ST_MVDW_STRM *pstStrm);
    /* Start answers -22106 when the send or receive path would not start. */
    int ProcStart(uint32_t iStrmId);
    int ProcStop(uint32_t iStrmId);
    int TptSetSend(uint32_t iStrmId, int bOn);
    int TptSetRecv(uint32_t iStrmId, int bOn);
    int StrmSetSend(ST_MVDW_STRM *pstStrm, int bOn);
    int StrmSetRecv(ST_MVDW_STRM *pstStrm, int bOn);
    int StrmApplySettings(ST_MVDW_STRM *pstStrm);
    int SetRmtAddr(uint32_t iStrmId, const char *pcIp, uint16_t wRtpPort, uint16_t wRtcpPort);
    int StrmSetRmtAddr(ST_MVDW_STRM *pstStrm);
    int SetUniqueName(uint32_t iStrmId, const char *pcName);
    int GetUniqueName(uint32_t iStrmId, char *pcName);
    int SetAudioSync(uint32_t iStrmId, uint32_t iVoiceStrmId);

    /* ---- Transport, protection and enhancement settings ---- */
    int SetRtpExtApplicationPackets(uint32_t iStrmId, uint8_t ucExtId, uint8_t *pucData, uint8_t ucLen,
                                    uint8_t ucExtra, int bFlag);
    int RtpExtAppSend(uint32_t iStrmId, uint8_t ucExtId, const uint8_t *pucData, uint8_t ucLen, uint8_t ucExtra);
    int RicSetRtpExt(uint32_t iStrmId, uint8_t ucExtId);
    int RicSetEnable(uint32_t iStrmId, int bOn);
    int RicSetParm(uint32_t iStrmId, float fFocusX, float fFocusY, float fZoom, float fPanX, float fPanY);
    int RtpSetExt(uint32_t iStrmId, uint32_t iIndex, uint8_t ucExtId);
    int RtpSetSsrc(uint32_t iStrmId, uint32_t iKind, uint32_t dwSsrc);
    int RtpSetKeepalive(uint32_t iStrmId, int bOn, int iPayload, uint32_t dwInterval);
    int RtpSetTimeout(uint32_t iStrmId, uint32_t dwRtp, uint32_t dwRtcp);
    int RtcpEnable(uint32_t iStrmId, int bOn);
    int RtcpEnableMux(uint32_t iStrmId, int bOn);
    int RtcpGetSta(uint32_t iStrmId, uint32_t *pdwLost, uint32_t *pdwCumLost, uint32_t *pdwLostPct,
                   uint32_t *pdwExtMax, uint32_t *pdwJitter, uint32_t *pdwRtt, uint32_t *pdwBytesSent,
                   uint32_t *pdwPktsSent, uint32_t *pdwBytesRecv, uint32_t *pdwPktsRecv);
    int RtcpAppSend(uint32_t iStrmId, uint8_t ucSubType, uint32_t dwName, uint8_t *pucData, uint16_t wLen);
    int RtcpSetSDESCName(uint32_t iStrmId, char *pcName);
    int RtcpSetSDESName(uint32_t iStrmId, uint8_t *pucName, uint8_t ucLen);
    int TptSetMtu(uint32_t iStrmId, uint32_t dwMtu);
    int TptSetLimit(uint32_t iStrmId, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5,
                    uint32_t d6);
    int TptSendData(uint32_t iStrmId, char *pcData, uint32_t *pdwLen, const char *pcIp, uint16_t wPort, int bFlag);
    int TptRecvData(uint32_t iStrmId, const char *pcData, uint32_t dwLen);
    int TptSetKeyInterval(uint32_t iStrmId, uint32_t dwMs);
    int TptSetKeyRepeat(uint32_t iStrmId, uint32_t dwCount);
    int TptEnableKeyReqNotify(uint32_t iStrmId, int bOn);
    int TptEnableFir(uint32_t iStrmId, int iMethod);
    int TptEnableNack(uint32_t iStrmId, int bOn);
    int TptSetNackParam(uint32_t iStrmId, int iLow, int iHigh);
    int TptEnableRtx(uint32_t iStrmId, int bOn);
    int TptSetRtxPayloadType(uint32_t iStrmId, uint8_t ucRtx, uint8_t ucApt);
    int TptEnableTmmbr(uint32_t iStrmId, int bOn);
    int TptEnableRpsi(uint32_t iStrmId, int bOn);
    int TptEnableSmallNalu(uint32_t iStrmId, int bOn);
    int SetFECFixedProtection(uint32_t iStrmId, int bOn, uint8_t ucValue);
    int RedSetEnable(uint32_t iStrmId, int bOn);
    int RedSetPayload(uint32_t iStrmId, uint32_t dwRed, uint32_t dwFec);
    int RedGetPayload(uint32_t iStrmId, uint32_t *pdwRed, uint32_t *pdwFec);
    int RedSetParm(uint32_t iStrmId, ST_MVD_RED_OPTS *pstOpts);
    int RUdpSetEnable(uint32_t iStrmId, int bOn);
    int RUdpSetRate(uint32_t iStrmId, int iKbps);
    int ArsSetEnable(uint32_t iStrmId, int bOn);
    int ArsGetEnable(uint32_t iStrmId, int *pbOn);
    int ArsSetParm(uint32_t iStrmId, uint32_t dwBrLow, uint32_t dwBrHigh, uint32_t dwFrMin, uint32_t dwFrMax);
    int ArsGetParm(uint32_t iStrmId, uint32_t *pdwBrLow, uint32_t *pdwBrHigh, uint32_t *pdwFrMin, uint32_t *pdwFrMax);
    int ArsEnableResize(uint32_t iStrmId, int bOn);
    int ArsSetResizeMode(uint32_t iStrmId, int bOn, uint8_t ucMode);
    int ArsEnableCpuCtrl(uint32_t iStrmId, int bOn);
    int ArsSetCpuCtrlTgt(uint32_t iStrmId, uint32_t dwTarget);
    int ArsEnableFrCtrl(uint32_t iStrmId, int bOn);
    int ArsSetMode(uint32_t iStrmId, uint8_t ucMode);
    int ArsEnableBem(uint32_t iStrmId, int bOn);
    int EnhanceBrightness(uint32_t iStrmId, int bOn);
    int EnhanceContrast(uint32_t iStrmId, int bOn);
    int EnhanceColor(uint32_t iStrmId, int bOn);
    int ConcealError(uint32_t iStrmId, int bOn);
    int EnableRotation(uint32_t iStrmId, int bOn);
    int EnableAdaptiveAspect(uint32_t iStrmId, int bOn, float fRatio);
    int EncrypInit(uint32_t iStrmId, uint32_t iLayer, void *pCookie, PFN_MMESRTPPROTECT pfnEncrypt,
                   PFN_MMESRTPUNPROTECT pfnDecrypt, PFN_MMESRTPPROTECT pfnEncryptRtcp,
                   PFN_MMESRTPUNPROTECT pfnDecryptRtcp);
    int EncryptEnable(uint32_t iStrmId, uint32_t iLayer, int bOn);

    /* ---- Capture table and file play ---- */
    /* Files and "rtmp://" sources as cameras (audio into a voice stream),
     * files played locally or as RTP dumps, and the file queries; under the
     * layer's lock. A name must be shorter than the entry's 512 characters. */
    int FilePlayAsCamera(const char *pcPath, uint32_t iAudioStrmId, int bLoop, int bPlayLocally);
    int FilePlayStop(const char *pcPath);
    int FilePlayLocallyStart(const char *pcPath, int bPlayAudio, int bLoop, int bPlayStatus, int *piId);
    int FilePlayLocallyStop(int iId);
    int FilePlayProceed(int iId, int iValue);
    int FilePlaySetStatus(int iId, int bOn);
    int FilePlaySetSpeed(int iId, float fSpeed);
    int FilePlaySeek(int iId, uint32_t dwPosMs);
    int FilePlayAsRtpStart(uint32_t iStrmId, const char *pcFile);
    int FilePlayAsRtpStop(uint32_t iStrmId);
    int FilePlayAsRtpPause(uint32_t iStrmId, int bPause);
    int FileIsSupported(const char *pcPath);
    int FileGetDuration(const char *pcPath, uint32_t *pdwMs);
    /* The codec's name (the adapter's name of the file's payload), frame
     * rate and size; the duration in ms and the file's frame count. */
    int FileGetInfo(const char *pcPath, ST_MVD_CODEC *pstCdc, uint32_t *pdwDuration, uint32_t *pdwSize);

    /* The capture table's users (streams, recordings, self-help captures):
     * Acquire takes the entry of the name, allocating and starting the
     * capture device when the name is new, and counts one user (null with
     * the error in *piErr); Release drops one and releases a device with its
     * last user. A file player's entry stays until FilePlayStop. */
    ST_MVDW_CAPTURER *CaptureAcquire(const char *pcName, int *piErr);
    void CaptureRelease(ST_MVDW_CAPTURER *pstCap);
    /* Stops the device or player of the entry and clears the entry. */
    void ReleaseCapture(ST_MVDW_CAPTURER *pstCap);
    /* The entry in use with that name or id, or null. */
    static ST_MVDW_CAPTURER *CaptureFind(const char *pcName);
    static ST_MVDW_CAPTURER *CaptureFromId(uint32_t dwId);
    /* Takes the id out of the stream's captures, the later ones moving down
     * (under the registry's exclusive lock). */
    static void CaptureIdRemove(ST_MVDW_STRM *pstStrm, uint32_t dwId);
    static bool IsFilePlayerId(uint32_t dwId) { return dwId >= 8192 && dwId <= 8223; }
    enum { kErrFile = -22119, kErrNoCapture = -22121 };

    /* ---- Stream codecs ---- */
    /* The stream's codec list, the send codec and the engine's codec
     * settings; under the layer's lock. */
    int SetCdc(uint32_t iStrmId, ST_MVD_CODEC *pstCdc);
    int GetCdc(uint32_t iStrmId, const char *pcName, ST_MVD_CODEC *pstCdc);
    int GetSendCdc(uint32_t iStrmId, ST_MVD_CODEC *pstCdc);
    int GetSuptCdc(ST_MVD_CODEC *pstCdcs, uint32_t *pdwCount);
    int CdcIsSupported(const char *pcName, const char *pcImpl, const char *pcSpeed, int *pbEnc, int *pbDec);
    int GetEncodeSpeed(const char *pcName, const char *pcImpl, const char *pcSpeed);
    int SetExtCdc(uint32_t iStrmId, const char *pcName);
    int SetSendPayload(uint32_t iStrmId, uint8_t ucPayload);
    int UpdateRecvCdc(ST_MVDW_STRM *pstStrm);
    /* The key-frame timer's and TptSendKeyFrame's request to the encoder. */
    int EngineSendKeyFrame(int32_t iChnId) override;
    int ParseMvdToRuvedorCodec(const ST_MVDW_STRM *pstStrm, const ST_MVDW_CODEC *pstCdc, ruvedor::VideoCodec *pstRec);
    static int H264Opt2Codec(const ST_MVD_CODEC *pstCdc, ruvedor::VideoCodec *pstRec);
    int SetFallbackCodec(ST_MVDW_STRM *pstStrm);
    int SetEncoderCapacityProbe(uint32_t iStrmId, int iType);
    /* The quality code and codec name of an engine encoder's name. */
    static void UpdateCodec(const char *pcImpl, uint8_t *pucCode, const char **ppcName);
    enum {
        kErrNoCodec = -22104,   // the engine lacks the codec (also "red" or "ulpfec")
        kErrSuspended = -22106, // not while suspended (no channel), or a step of a start failed
        kErrNoVoice = -22110,
        kErrRunning = -22111,
        kErrNoLayout = -22112,
        kErrNoPayload = -22113,
        kErrNoEngCodec = -22114,
        kErrFull = -22116
    };

    /* ---- Quality-event recorder ---- */
    /* The recorder operations of the stream with that id: -22103 without
     * one (the two texts: null with last error 22103). Under the layer's
     * lock; the recorder guards itself against the task's records. */
    int KelvraRegister(uint32_t iStrmId, int bAll);
    int KelvraDeregister(uint32_t iStrmId, uint32_t dwId);
    const char *GetKelvraData(uint32_t iStrmId, uint32_t dwLevel, uint32_t dwFlags, uint32_t dwId);
    const char *GetMiniKelvraData(uint32_t iStrmId);
    int KelvraSetCallback(uint32_t iStrmId, unsigned long ulCookie, PFN_MVDKELVRACB pfnCb, bool bAllErrors,
                          bool bAllWarnings);
    int KelvraSubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode);
    int KelvraUnsubscribeEvent(uint32_t iStrmId, unsigned long ulCookie, int iEventCode);

    /* ---- Session report, traffic totals and statistics texts ---- */
    /* Under the layer's lock, beside the task's statistics updates. The
     * report reads the stream's running figures and the engine's counters:
     * bitrates over the measuring window that ResetSessionReport starts.
     * -22103 without the stream, -22106 while it is suspended (report and
     * reset), -22001 for a null record. */
    int GetSessionReport(uint32_t iStrmId, ST_MVD_SESSION_REPORT *pstReport);
    int ResetSessionReport(uint32_t iStrmId);
    int GetTrafficStatistics(uint32_t iStrmId, ST_MVD_TRAFFIC_STA *pstSta);
    /* Bytes plus 40 a packet of the closed streams and (without bReset) of
     * the live ones; bReset hands out and clears the closed totals. Either
     * output may be null; -22006 without the adapter environment. */
    int GetRtpStatistics(uint32_t *pdwSent, uint32_t *pdwRecv, int bReset);
    /* The stream's own texts, valid until the next call for the stream or
     * its close; null with last error 22103 without the stream. The sent
     * and received texts stop the periodic copy of the full text into the
     * log. The realtime JSON is written in the C locale. */
    const char *GetStatistics(uint32_t iStrmId);
    const char *GetSentStats(uint32_t iStrmId);
    const char *GetRecvStats(uint32_t iStrmId);
    const char *GetConfigStats(uint32_t iStrmId);
    const char *GetJsonOfRealtimeData(uint32_t iStrmId);

    /* ---- Capture attach, relay, send modes, layouts and lip sync ---- */
    /* Under the layer's lock. A stream holds up to 16 captures (packed from
     * index 0) and 16 relay sources. */
    int CaptureAttach(uint32_t iStrmId, const char *pcName, uint8_t ucKind);
    int CaptureDetach(uint32_t iStrmId, const char *pcName);
    int RelayAttach(uint32_t iStrmId, uint32_t iSrcStrmId, uint8_t ucType);
    int RelayDetach(uint32_t iStrmId, uint32_t iSrcStrmId);
    int TptSetSendFilter(uint32_t iStrmId, PFN_MVDFILTER pfnCb, unsigned long ulCookie);
    int TptSetRecvFilter(uint32_t iStrmId, PFN_MVDFILTER pfnCb, unsigned long ulCookie);
    int PublishEncoding(uint32_t iStrmId, const char *pcName);
    int SetSendMode(uint32_t iStrmId, uint8_t ucMode);
    int SetSendLayout(PFN_MVDLAYOUT pfnLayout);
    int SetRequestLvl(uint32_t iStrmId, void *pCookie, PFN_MVDREQLVL pfnLevel);
    /* The merge mode with its source picked by user name: an attached
     * capture of that name, else a relayed stream of that unique name. */
    int SetSendMode_i(uint32_t iStrmId, uint8_t ucMode, uint8_t ucScsMode, const char *pcUserName,
                      int bOnePicPerRow, uint8_t ucPlatformHeight);

    /* ---- Encoder controls, watermarks and capture filters ---- */
    /* Under the layer's lock. Stream id 0 names the first open stream for
     * the send level and the external round trip. */
    int SetEncoderSendLevel(uint32_t iStrmId, int bWithKeyFrame, uint32_t dwLevel);
    int SetRecordBlackFrame(uint32_t iStrmId, int bOn);
    int SetBlackScreen(uint32_t iStrmId, int iValue);
    int LoadWatermarkLibraries(uint32_t iStrmId, const char *pcDir);
    int SetWatermarkState(uint32_t iStrmId, int iState);
    int SetTextWatermarkStyle(uint32_t iStrmId, const char *pcFontFile, int iFontSize, int iFontColor, int iBackColor,
                              int bBold, int bItalic, int bUnderline, int iAlignment, int iBorderStyle);
    int SetTextWatermarkEvent(uint32_t iStrmId, int iIndex, int iState, const char *pcText);
    int SetTimestampWatermark(uint32_t iStrmId, int iState, const char *pcFontFile, int iFontSize, int iColorType,
                              int iBorderWidth, int iPosType, int iPosX, int iPosY, int bMs, int iBaseTime);
    int SetOnePictureWatermark(uint32_t iStrmId, int iIndex, int iState, const char *pcUrl, int iStart, int iEnd,
                               int iPosX, int iPosY);
    int SetExternalRtt(uint32_t iStrmId, int iRttMs);
    int ResetSsrcOnSeqWrap(uint32_t iStrmId, int bOn);
    /* The capture entry's filter: one per entry, its callback and cookie
     * replaced as one pair while frames run. */
    int TptSetCaptFilter(const char *pcName, PFN_MVDRECFILTER pfnCb, unsigned long ulCookie);

    /* ---- File recording ---- */
    /* Under the layer's lock; the recorders run on engine threads. */
    int FileRecSetQuality(int iFps, int iQuality, int iAudioType, int iFillMode, int iMaxBitrate, int iFixedBitrate,
                          int iQpMin, int iQpMax);
    int FileRecSetFilter(PFN_MVDRECFILTER pfnFilter, unsigned long ulCookie);
    int FileRecKeyFrameInterval(uint32_t dwSeconds);
    int FileRecSetMaxSize(uint32_t dwMax, uint32_t dwCount);
    int FileRecSetSplitInterval(uint32_t dwSeconds, uint32_t dwCount);
    int FileRecSetEncrypt(int iA, int iB);
    /* The engine codec and container of a record type (11 to 18). */
    int FileRecGetCodec(uint8_t ucType, ruvedor::VideoCodec *pstCodec, int *piFormat);
    /* The recording bit rate (kbit/s) for a frame size; *piMin gets the
     * fixed bit rate when that is used, else stays. */
    static int RecBitrate(const ST_MVDW_MGR *m, uint32_t dwWidth, uint32_t dwHeight, int *piMin);
    int FileRecCaptStart(const char *pcName, const char *pcFile, uint8_t ucType, uint32_t dwWidth, uint32_t dwHeight,
                         uint8_t ucAudioSrc);
    int FileRecCaptPause(const char *pcName, int bPause);
    int FileRecCaptStop(const char *pcName);
    int FileRecSendStart(uint32_t iStrmId, const char *pcFile, uint8_t ucType, uint32_t dwWidth, uint32_t dwHeight,
                         uint8_t ucAudioSrc);
    int FileRecRecvStart(uint32_t iStrmId, const char *pcFile, uint8_t ucType, uint32_t dwWidth, uint32_t dwHeight,
                         uint8_t ucAudioSrc);
    int FileRecSendPause(uint32_t iStrmId, int bPause);
    int FileRecRecvPause(uint32_t iStrmId, int bPause);
    int FileRecSendStop(uint32_t iStrmId);
    int FileRecRecvStop(uint32_t iStrmId);
    int FileRecRtpStart(uint32_t iStrmId, const char *pcFile, uint8_t ucDirection);
    int FileRecRtpStop(uint32_t iStrmId, uint8_t ucDirection);
    /* The recorders' shared filter (no callback of its own). */
    static MvdwEffectFilter _mvdwFilter;

    /* ---- Media pipeline and self-help capture ---- */
    int MediaInitiate(const char *pcText, void *pCtx);
    int MediaCreate();
    int MediaDestroy(int iInst);
    int MediaAddStream(int iInst, int iType, const char *pcUrl);
    int MediaAddProxy(int iInst, const struct media_instream_ctx_t *pstInfo);
    int MediaDeleteStream(int iInst, int iStream);
    int MediaGetMediaInfo(int iInst, int iStream, struct media_instream_ctx_t *pstInfo);
    int MediaSetMediaInfo(int iInst, int iStream, const struct media_instream_ctx_t *pstInfo);
    int MediaStartStream(int iInst, int iStream);
    int MediaStartAllStream(int iInst);
    int MediaAddProcess(int iInst, int iType, const int *piIds, int iModules,
                        const struct media_module_ctx_t *const *ppstModules);
    int MediaDeleteProcess(int iInst, int iProc);
    int MediaStartProcess(int iInst, int iProc);
    int MediaProcessRegisterTrack(int iInst, int iProc, int iTrack);
    int MediaProcessDeRegisterTrack(int iInst, int iProc, int iTrack);
    int MediaProcessSetLayout(int iInst, int iProc, int iItems, const struct merge_layout_item_t *pstItems);
    int MediaAddOutput(int iInst, int iIds, const int *piIds, const struct media_outstream_ctx_t *pstOut);
    int MediaDeleteOutput(int iInst, int iOut);
    int MediaStop(int iInst);
    int MediaSelfHelpCaptStart(const char *pcName, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwIgnored, int iA,
                               int iB, int iC);
    int MediaSelfHelpCaptStop(const char *pcName);

    /* ---- Snapshots, image conversion, recovery and merge ---- */
    int FileSnapshotRender(uint32_t iStrmId, const char *pcFile, uint8_t ucFormat);
    int FileSnapshotCapture(uint32_t iStrmId, const char *pcFile, uint8_t ucFormat);
    int FileConvertImage(char *pcIn, uint8_t ucInFormat, char *pcOut, uint8_t ucOutFormat, uint32_t dwWidth,
                         uint32_t dwHeight);
    int RecoverVideoFile(const char *pcPath);
    int FileRecover(const char *pcPath);
    int FileMerge(const char **ppcFiles, int iCount, int iA, int iB, const char *pcOut);
    int RecRegisterExceptionEventCallback(void (*pfnCb)(int, int, const char *));
    int RecRegisterGeneralProcessObserver(uint32_t iStrmId, int iA, int iB, int iC, int iD, int iE, int iF);
    int RecDeRegisterGeneralProcessObserver(uint32_t iStrmId, int iA);

    /* ---- Engine observers: notices posted to the "MVD" task ---- */
    void PerformanceAlarm(uint32_t cpu_load) override;
    void CurrentCpuLoad(int load, int cores) override;
    void IncomingCodecChanged(int video_channel, const ruvedor::VideoCodec &video_codec) override;
    void IncomingRate(int video_channel, unsigned int framerate, unsigned int bitrate, unsigned int second,
                      unsigned int fourth) override;
    void DecodeDiscontinuity(int video_channel, unsigned int rate) override;
    void SendFirReqPerSec(int video_channel, bool on) override;
    void RequestNewKeyFrame(int video_channel) override;
    void OnRtpExtRotationSupportedOrNot(int video_channel, bool supported) override;
    void IncomingSSRCChanged(int video_channel, unsigned int ssrc) override;
    void IncomingCSRCChanged(int video_channel, unsigned int csrc, bool added) override;
    void OnApplicationDataReceived(int video_channel, uint8_t sub_type, const uint8_t *data, uint8_t length,
                                   uint32_t extra) override;
    void OnApplicationDataReceived(int video_channel, uint8_t sub_type, unsigned int name, const uint8_t *data,
                                   uint16_t length) override;
    void OnSDESNameReceived(int video_channel, const uint8_t *name, uint8_t length) override;
    void PlayFileBegin(int32_t file_id, const char *file_name) override;
    void PlayFileEnded(int32_t file_id, const char *file_name, int32_t status) override;
    void RecordFileBegin(const char *file_name) override;
    void RecordFileEnded(const char *file_name, int32_t status, int32_t value1, int32_t value2) override;
    void RecordFileSplit(int32_t index, const char *base_name, const char *finished_name,
                         const char *new_name) override;
    void RecordError(const char *file_name, int32_t error, int32_t value1, int32_t value2) override;
    void OutgoingRate(int video_channel, const uint8_t frame_rates[4], unsigned int bitrate_kbps, uint8_t average_qp,
                      uint8_t last_qp, double psnr) override;
    void ProtectionRate(int video_channel, unsigned int target_kbps, unsigned int total_bps, unsigned int video_bps,
                        unsigned int nack_bps, unsigned int fec_bps) override;
    void CameraOveruseAlert() override;
    void SendCodecSize(int video_channel, unsigned int width, unsigned int height) override;
    void SendSvcLevel(int video_channel, unsigned int width, unsigned int height, unsigned int spatial_layers,
                      const uint8_t *send_level) override;
    void CodecError(int video_channel, int code, int detail) override;
    void BrightnessAlarm(int capture_id, ruvedor::Brightness brightness) override;
    void CapturedFrameRate(int capture_id, unsigned char frame_rate) override;
    void NoPictureAlarm(int capture_id, ruvedor::CaptureAlarm alarm) override;
    void InformActualCaptureSize(int capture_id, int width, int height) override;
    void InformExternalEncodeSize(int capture_id, int width, int height) override;
    void ImageRotationChanged(int32_t streamId, int32_t width, int32_t height, int32_t rotation,
                              bool mirrorFlag) override;
    void RenderFrameRate(int32_t streamId, uint32_t frameRate) override;
    void RenderDiscontinuity(int32_t streamId, uint32_t discontinuityMs, uint32_t continuityMs) override;
    void OnPeriodicDeadOrAlive(int video_channel, bool alive) override;
    void PacketTimeout(int video_channel, ruvedor::ViEPacketTimeout timeout) override;
    void NetwStatusReport(int video_channel, int32_t send_status, int32_t receive_status) override;
    void Print(ruvedor::TraceLevel level, const char *traceString, int length) override;
    int Layout(int channel_id, int canvas_width, int canvas_height, Item *items, int count,
               int highlight_index) override;
    int RequestLevel(int channel_id, LvlItem *items, int count) override;

    /* ---- Engine notifications ---- */
    /* One notice an observer posted (type, heap object, the message's copy
     * of its record), handled on the "MVD" task under the layer's lock: the
     * statistics lines, quality values, record keeping and engine replies,
     * then the event. A heap object is freed here in every case. 0. */
    int HandleNotice(uint32_t iType, void *pObj, void *pData, uint32_t iLen);

    /* ---- Statistics texts ---- */
    /* The once-a-second refill of a started stream (the "MVD" task, under
     * the layer's lock): the RTP and RTCP rows, loss, bit rates with 40
     * bytes a packet, the network quality level per direction with event
     * 25, the received-video opinion score every 5 s, the periodic log. */
    void StatFillRtpRtcp(ST_MVDW_STRM *pstStrm) override;
    /* The send codec's rows, after the send codec is set; 0. */
    int StatFillCdc(ST_MVDW_STRM *pstStrm, const ST_MVDW_CODEC *pstCdc);
    /* The configuration rows, when the stream starts; 0. */
    int StatFillCfg(ST_MVDW_STRM *pstStrm);
    /* A direction's network quality level (1 to 5) from the loss ratio
     * (percent), jitter (ms), round trip (ms, below 0 unknown) and the
     * engine's bandwidth status (0 unknown). */
    static int StatQualityLevel(uint32_t dwLossRatio, uint32_t dwJitterMs, int iRtt, int32_t iBwStatus);

    /* ---- Packet, encryption and decode-bypass hooks ---- */
    void encrypt(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in, int *bytes_out) override;
    void decrypt(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in, int *bytes_out,
                 const char *fromIP, uint16_t fromPort) override;
    void encrypt_rtcp(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in,
                      int *bytes_out) override;
    void decrypt_rtcp(int channel, unsigned char *in_data, unsigned char *out_data, int bytes_in, int *bytes_out,
                      const char *fromIP, uint16_t fromPort) override;
    int SendPacket(int channel, const void *data, int len, uint32_t layerWord, uint32_t reserved) override;
    int SendRTCPPacket(int channel, const void *data, int len) override;
    bool SendingMedia(int channel) override;
    int Decode(int channelId, uint8_t payloadType, bool complete, uint32_t timeStamp, const uint8_t *data,
               int fragmentCount, const uint32_t *fragmentLengths, const uint32_t *fragmentOffsets) override;
    int OnEncodedImage(int channelId, uint8_t *data, int length) override;
    /* Keeps the stream's decode-bypass callback and (un)registers this object
     * as the channel's post-decode process; a suspended stream only keeps
     * it, for its resume. 0, -22103 or -22102. */
    int SetDecodeByPass(uint32_t iStrmId, PFN_MVDWDECODEBYPASS pfnCb, unsigned long ulCookie);

protected:
    /* The engine-error rule: the engine's last error (or, when that is 0,
     * the failed call's result) becomes the layer's last error with the
     * step's name as text, and "<func> <step> Error <code>" is logged at
     * error level; -22102. */
    int engineFail(uint32_t iId, const char *pcFunc, const char *pcStep, int iResult);
    /* The stream in use with that id, or null after logging
     * "<func> <what>" at error level. */
    ST_MVDW_STRM *strm(uint32_t iStrmId, const char *pcFunc, const char *pcWhat);

    /* ---- Engine set-up (protected) ---- */

    /* ---- Streams (protected) ---- */
    /* The channel of a record changes under the registry's exclusive lock. */
    void setChannel(ST_MVDW_STRM *s, int32_t iChn);
    /* The channel's data counters into the manager's traffic totals. */
    void addTraffic(ST_MVDW_MGR *m, ST_MVDW_STRM *s);
    int openWith(ST_MVDW_STRM *s, int bDefer, uint32_t *piStrmId);
    /* TptSetSend and TptSetRecv: the wish, then the path when started. */
    int tptSwitch(uint32_t iStrmId, int bOn, bool bSendSide);
    void statPut(ST_MVDW_STRM *s, unsigned iLine, const char *pcValue);

    /* ---- Transport, protection and enhancement settings (protected) ---- */
    /* Codes of these settings that the layer's header does not name. */
    static constexpr int kErrNoZoomReport = -22118;
    /* Without a channel: "<func> do nothing when suspended." at that level. */
    bool tptSuspended(ST_MVDW_STRM *s, const char *pcFunc, uint32_t iLevel = ZOS_LOG_LEVEL_INFO);
    /* Registers "red" (when its payload is non-zero) and "ulpfec" as receive codecs. */
    int tptRegisterRedFec(ST_MVDW_STRM *s, const char *pcFunc);
    /* Restarts the key-frame timer for the stream's next key frame. */
    int tptArmKeyTimer(ST_MVDW_STRM *s);
    /* A setter's common shape: find the stream, store the value, wait for
     * the start when asked, stop without a channel, call the engine (a
     * failure is the engine-error rule with the step's text), then done. */
    template <class Store, class Call, class Done>
    int tptSetting(uint32_t iStrmId, const char *pcFunc, bool bNeedStart, const char *pcStep, Store store, Call call,
                   Done done);
    /* A setting that is only stored (applied at the start or resume). */
    template <class Store> int tptStore(uint32_t iStrmId, const char *pcFunc, Store store);
    /* Brightness and contrast: stored at once only while suspended. */
    int tptEnhance(uint32_t iStrmId, const char *pcFunc, uint8_t ST_MVDW_STRM::*pField, int iLine,
                   int (MvdwVie::*pfnCall)(int, bool), int bOn);

    /* ---- Capture table and file play (protected) ---- */
    /* The voice engine's channel of a voice stream: 0, or an error. */
    virtual int voiceChannel(uint32_t iStrmId, int32_t *piChnId);

    /* ---- Stream codecs (protected) ---- */
    /* The first engine codec whose payload name is pcName (its record into
     * *pstRec unless null); false if none. */
    bool engineCodecByName(const char *pcName, ruvedor::VideoCodec *pstRec = nullptr);
    /* The engine codec of the adapter list's C API name: 0, -22006, -22104. */
    int engineCodecOfName(const char *pcName, ruvedor::VideoCodec *pstRec);

    /* ---- Capture attach, relay, send modes, layouts and lip sync (protected) ---- */
    /* The voice layer's engine and channel of a voice stream: 0, or an error. */
    virtual int voiceEngineChannel(uint32_t iStrmId, ruvedor::VoiceEngine **ppVoe, int32_t *piChnId);
    int setFilter(uint32_t iStrmId, bool bSend, PFN_MVDFILTER pfnCb, unsigned long ulCookie);

    /* ---- File recording (protected) ---- */
    enum RecKind { kRecCapture, kRecOutgoing, kRecIncoming };
    /* The common start of a capture, outgoing or incoming recording on the
     * capture id or engine channel. */
    int recStart(RecKind kind, const char *pcFunc, uint32_t iLogId, int iId, const char *pcFile, uint8_t ucType,
                 uint32_t dwWidth, uint32_t dwHeight, uint8_t ucAudioSrc);
    /* A capture entry for a recording or a self-help capture: the entry of
     * the name, else a new one with the device allocated (users 0); null
     * with the code in *piErr. */
    ST_MVDW_CAPTURER *recCaptureEntry(const char *pcName, const char *pcFunc, bool bSelfHelp, int *piErr);
    /* One more user of the entry: the device starts with its first. */
    void recCaptureUse(ST_MVDW_CAPTURER *c, uint32_t dwWidth, uint32_t dwHeight);
    /* One user less: the entry goes with its last. */
    void recCaptureDrop(ST_MVDW_CAPTURER *c);
    /* The pipeline's engine-result rule: a negative result sets the last
     * error and gives -22102. */
    int mediaResult(const char *pcFunc, int iResult);
    /* The pause of a stream's outgoing or incoming recording. */
    int recPause(uint32_t iStrmId, int bPause, bool bOutgoing);
    /* A render or capture snapshot of the stream. */
    int snapshot(uint32_t iStrmId, const char *pcFile, uint8_t ucFormat, bool bCapture);
    uint32_t m_dwRecKeyInterval = 0;

    /* ---- Engine observers (protected) ---- */
    /* Posts a notice to the "MVD" task; a heap object the post refuses is
     * freed here. */
    void postMsg(uint32_t iType, void *pObj, const void *pData, uint32_t iLen);
    /* The heap record of a file notice: a head of zHead bytes, the name after it. */
    void postFile(uint32_t iType, size_t zHead, uint32_t dwStrm, int32_t iStatus, int32_t iValue1, int32_t iValue2,
                  const char *pcName);

    /* ---- Engine notifications (protected) ---- */
    int ProcMvdMsg(struct tagZOS_MSG *pstMsg) override;
    /* A quality value under its key, and a quality event (code, extend
     * info; bSkipRepeats asks the recorder's de-duplication), for the
     * stream's recorder. */
    virtual void kelvraValue(ST_MVDW_STRM *pstStrm, int iKey, int iValue);
    virtual void kelvraEvent(ST_MVDW_STRM *pstStrm, int iCode, int iExtend, bool bSkipRepeats);

    /* ---- Packet hooks (protected) ---- */
    /* The stream's chain of encryption layers over one packet. */
    void chainOut(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen);
    void chainIn(int channel, bool bRtcp, unsigned char *in, unsigned char *out, int len, int *outLen,
                 const char *ip, uint16_t port);

    /* ---- Statistics texts (protected) ---- */
    /* Quality values under their keys in one record of the stream's recorder. */
    virtual void kelvraValues(ST_MVDW_STRM *pstStrm, const int *piKeys, const int *piValues, int iCount);

private:
    /* Engine notifications: the remote-zoom replies of each slot. */
    struct NtfyZoom {
        int32_t iChnId;
        int64_t tReplyMs; /* last reply, monotonic ms */
        bool bAcked;
        uint8_t aucAck[3]; /* the region last acknowledged */
        bool bAnswered;         /* an answer was sent */
        bool bAnswerAcked;      /* the peer acknowledged our last answer */
        uint8_t aucAnswer[3];   /* the region of our last answer */
        bool bPeerAnswered;     /* an answer of the peer's came */
        uint8_t aucPeerAnswer[3]; /* the region of the peer's last answer */
    };
    NtfyZoom m_astZoom[MVDW_STRM_MAX] = {};
    NtfyZoom &ntfyZoomState(ST_MVDW_STRM *pstStrm);
    bool ntfyZoomReply(ST_MVDW_STRM *pstStrm, uint8_t ucSub, const uint8_t *pucData, uint8_t ucExtra);
    void ntfyZoom(ST_MVDW_STRM *pstStrm, ST_MVDW_EVNT_EXT_APP *pstRec);
    void ntfyCodecError(ST_MVDW_STRM *pstStrm, ST_MVDW_EVNT_STAT *pstRec);
    void ntfySendRate(ST_MVDW_STRM *pstStrm, ST_MVDW_EVNT_STAT *pstRec);
    void ntfyRenderStall(ST_MVDW_STRM *pstStrm, ST_MVDW_EVNT_STAT *pstRec);
    std::unique_ptr<MvdwVie> m_vie;
    ruvedor::VideoCodec m_astEngCdc[MVDW_ENGINE_CDC_MAX] = {};
};

/* Held shared by the engine-thread handlers while they use a stream record,
 * exclusively by the operations that clear one. */
std::shared_mutex &Mvdw_RegistryLock();
/* The environment's adapter when it is the one over the video engine; null
 * with -22006 or -22005 in *piErr otherwise. */
MvdwVideoEngine *Mvdw_VideoAdapter(int *piErr);

/* True while one of the stream's encryption layers is on. */
inline bool Mvdw_AnyEncLayer(const ST_MVDW_STRM *pstStrm)
{
    for (const ST_MME_ENC_LAYER &l : pstStrm->astEncLayer)
        if (l.bEnable)
            return true;
    return false;
}

/* The adapter of the running task: stored (release) after its Init, cleared
 * before its engine is released. The table's callers are serialised with
 * that release: the C API frame holds the layer's lock and counts itself
 * inside, the "MVD" task handles its messages under the same lock, and the
 * task's stop waits for both to leave before it destroys the adapter. So a
 * slot that loads it non-null may use it until it returns. */
extern std::atomic<MvdwVideoEngine *> g_mvdwPub;

/* The forwarders' adapter: the published one, else the environment's (a
 * test may set the environment's engine without running Init), else null
 * with -22006 or -22005 in *piErr. */
inline MvdwVideoEngine *Mvdw_ForwardAdapter(int *piErr)
{
    if (MvdwVideoEngine *a = g_mvdwPub.load(std::memory_order_acquire))
        return a;
    return Mvdw_VideoAdapter(piErr);
}

/* Mvdw_Forward without a published adapter, apart so that the published
 * path needs no frame of its own. */
template <auto Op, class... A> [[gnu::noinline, gnu::cold]] int Mvdw_ForwardLookup(A... a)
{
    int err = 0;
    MvdwVideoEngine *e = Mvdw_VideoAdapter(&err);
    return e ? (e->*Op)(a...) : err;
}

/* A table slot that passes its arguments on unchanged to the adapter's
 * operation: -22006 without environment, -22005 without the video adapter.
 * Install as pstTbl->pfnX = Mvdw_Forward<&MvdwVideoEngine::X>. */
template <auto Op, class... A> int Mvdw_Forward(A... a)
{
    if (MvdwVideoEngine *e = g_mvdwPub.load(std::memory_order_acquire)) [[likely]]
        return (e->*Op)(a...);
    return Mvdw_ForwardLookup<Op, A...>(a...);
}

/* A text slot's forwarder: as Mvdw_Forward, but null without the adapter,
 * with the layer's last error 22006 "no manager" or 22005 "no engine". */
template <auto Op, class... A> const char *Mvdw_ForwardText(A... a)
{
    int err = 0;
    MvdwVideoEngine *e = Mvdw_ForwardAdapter(&err);
    if (!e) {
        MvdSetLastError(static_cast<uint32_t>(-err), "%s", err == MVD_ERR_NO_ENV ? "no manager" : "no engine");
        return nullptr;
    }
    return (e->*Op)(a...);
}

/* Tests: a maker of the adapter object that Mvdw_Init uses (null restores
 * the real one), and the adapter over a given engine road. */
typedef MvdwEngine *(*PFN_MVDWENGINEMAKER)(void);
void Mvdw_SetEngineMaker(PFN_MVDWENGINEMAKER pfnMaker);
MvdwEngine *Mvdw_MakeVideoEngine(MvdwVie *pVie);

/* The adapter's shares of the function table, one per source file; run by
 * Mvdw_InitFuncTbl. */
void Mvdw_FillAdapterSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillSetupSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillStrmSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillTptSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillCapSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillHookSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillCdcSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillRelaySlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillKelvraSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillReportSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillMarkSlots(ST_MVD_FUNC_TBL *pstTbl);
void Mvdw_FillRecSlots(ST_MVD_FUNC_TBL *pstTbl);

/* Slot 139: the picture (RGBA, width a multiple of 8, height of 4) made over
 * in place into the planes that FileRecWatermarkFilter blends into each
 * recorded frame, and that filter installed with it; -22001, -22108 (the
 * picture as it was), -22006, -22005. */
int Mvdw_FileRecSetBlend(uint8_t *pucPicture, int iWidth, int iHeight);
/* The recording filter of slot 139: the prepared picture the cookie names
 * blended into an I420 frame, over the area both share. */
void FileRecWatermarkFilter(unsigned long ulCookie, uint8_t *pucFrame, int iWidth, int iHeight, int iLen, int iMs);
/* The blend alone, for tests and benchmarks: the prepared planes of a
 * picture of pw x ph over a frame of fw x fh. */
void Mvdw_BlendPrepared(const uint8_t *pucPrepared, int iPw, int iPh, uint8_t *pucFrame, int iFw, int iFh);

#endif
