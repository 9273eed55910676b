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

#include <memory>
#include <shared_mutex>

#include "mme/mvdw.h"
#include "mme/mvdw_msg.h"
#include "mme/mvdw_vie.h"

/* Room for the engine's codec records, one per adapter codec entry. */
#define MVDW_ENGINE_CDC_MAX 16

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
    /* The engine's settings for entry j of the adapter codec list. */
    const ruvedor::VideoCodec &EngineCodec(int j) const { return m_astEngCdc[j]; }

    /* ---- Engine set-up ---- */

    /* ---- Streams ---- */

    /* ---- Transport, protection and enhancement settings ---- */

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

    /* ---- Capture attach, relay, send modes, layouts and lip sync ---- */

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

    /* ---- Transport, protection and enhancement settings (protected) ---- */

    /* ---- Capture table and file play (protected) ---- */
    /* The voice engine's channel of a voice stream: 0, or an error. */
    virtual int voiceChannel(uint32_t iStrmId, int32_t *piChnId);

    /* ---- Stream codecs (protected) ---- */

    /* ---- Capture attach, relay, send modes, layouts and lip sync (protected) ---- */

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

private:
    /* Engine notifications: the remote-zoom replies of each slot. */
    struct NtfyZoom {
        int32_t iChnId;
        int64_t tReplyMs; /* last reply, monotonic ms */
        bool bAcked;
        uint8_t aucAck[3]; /* the region last acknowledged */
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

/* A table slot that passes its arguments on unchanged to the adapter's
 * operation: -22006 without environment, -22005 without the video adapter.
 * Install as pstTbl->pfnX = Mvdw_Forward<&MvdwVideoEngine::X>. */
template <auto Op, class... A> int Mvdw_Forward(A... a)
{
    int err = 0;
    MvdwVideoEngine *e = Mvdw_VideoAdapter(&err);
    return e ? (e->*Op)(a...) : err;
}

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

#endif
