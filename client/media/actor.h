// The participants of a room as the media client sees them: one LocalActor
// for this client's own participant, one RemoteActor for every other. An
// actor ties together the participant's room and index, the engine streams
// that carry its audio, video and screen (owned by the stream manager), its
// TVM channel, the room's media profile and a quality-event client of its own.
//
// The local actor publishes through update (streams made lazily, quality
// events on every change), frames the encoders' packets for the channel
// manager (FEC and redundancy bits, audio level) and applies what its channel
// reports: encoder levels, key-frame requests, FEC. A remote actor asks for
// the participant's media through its channel and feeds received packets
// into its streams.
//
// Threads: update, SetChannel, SetStreamManager, SetMediaProfile and the
// subscriptions come from the room's network thread and application threads;
// SendData from the engine's send threads; IncomingPacket from the transport's
// receive thread; the channel feedback from the channel's threads. The level,
// index, flags and expiry are atomics (GetAudioVolumnLevel's first test takes
// no lock); the channel reference changes only under the channel lock, and a
// channel call is made on a reference copied under it, after releasing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "client/media/channel_manager.h"
#include "client/media/stream_manager.h"
#include "client/media/tvm_channel.h"
#include "utils/fenra/fenra.h"
#include "utils/fenra/fenra_shared.h"
#include "utils/plon/kelvra_client.h"
#include "utils/plon/media_profile.h"
#include "utils/plon/transport/tvm_header.h"

namespace tvmc {

class Actor {
public:
    static constexpr int kErrOtherRoom = -30002;
    static constexpr int kErrNoChannel = -30007;
    static constexpr int kErrNoKelvraSlot = -30109;
    static constexpr int kErrNoStream = -30005;

    Actor(const std::string &actorId, bool local);
    virtual ~Actor();
    Actor(const Actor &) = delete;
    Actor &operator=(const Actor &) = delete;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // 0, or kErrOtherRoom when roomId is not the actor's room (nothing changes).
    virtual int update(const std::string &roomId, int index, bool audio, bool video) = 0;
    virtual void Clear();
    virtual int Subscribe(int type, int layer, int level, bool force) = 0;
    virtual int UnSubscribe(int type) = 0;
    virtual void SetMediaProfile(plon::MediaProfile *profile) = 0;
    virtual bool bVideoSub() { return false; }
    virtual void SetStreamManager(StreamManager *manager);
    virtual bool bLocal() const = 0;
    // The statistics text (screenOnly: the screen parts and the network line).
    virtual std::string GetStatistics(bool screenOnly) = 0;
    // The channel's statistics text; empty without channel.
    virtual std::string GetNetworkStatistics();
    // Switches the screen state (force: the local screen stream is made
    // again); 0 when nothing changed, 1 otherwise.
    virtual int updateScreenShare(bool share, bool force);

    void SetChannel(ChannelPtr channel);
    ChannelPtr Channel();
    // The engine send callbacks the actor's streams are opened with (screen
    // null: the video's).
    void SetSendCallbacks(PFN_SENDCB audio, PFN_SENDCB video, PFN_SENDCB screen = nullptr);

    // Type 2: the video's effect filter (kept for a video stream made later);
    // other types: on the room's screen stream (-30005 without one).
    int SetVideoFilter(int type, PFN_MVDFILTER fn, unsigned long cookie);
    // This actor's video (screen) as the merged picture's focus (screen).
    int SetMergeFocus();
    int SetMergeScreen();

    int GetIndex() const { return m_index.load(); }
    const std::string &ActorId() const { return m_actorId; }
    std::string RoomId();
    uint32_t AudioStream() const { return m_iAudioStreamId.load(); }
    uint32_t VideoStream() const { return m_iVideoStreamId.load(); }
    uint32_t ScreenStream() const { return m_iScreenStreamId.load(); }
    void SetScreenStream(uint32_t stream) { m_iScreenStreamId = stream; }
    bool Audio() const { return m_bAudio.load(); }
    bool Video() const { return m_bVideo.load(); }
    bool Screen() const { return m_bScreen.load(); }
    void SetScreen(bool on) { m_bScreen = on; }
    int CodecType();
    StreamManager *Streams() const { return streams_.load(); }
    plon::MediaProfile *Profile() const { return profile_.load(); }

    void SetNetworkStatus(int state, uint16_t jitter, uint8_t loss);
    int NetState() const { return m_netState.load(); }
    // The media quality of the last network-state visit (the actor list's network thread).
    float m_quality = 0;
    uint16_t UpJitter() const { return m_upJitter.load(); }
    uint8_t UpLoss() const { return m_upLoss.load(); }

    // True when the level changed since the last report (or fell back to 0
    // half a second after the last packet); level: the level reported.
    bool GetAudioVolumnLevel(int &level);
    // The level byte of a packet (low 7 bits: -dBov) as the actor's level.
    void SetAudioLevelByte(uint8_t byte);
    static int LevelFromByte(uint8_t byte) { return ((128 - (byte & 0x7F)) * 100) >> 7; }

    int KelvraRegister();
    void KelvraDeregister(int id);
    int KelvraRecord(const int *keys, const int *values, int count, bool deduplicate);
    bool IsValidKelvraId(int id);
    KelvraClient &Kelvra() { return *m_kelvra; }
    // The quality data of the actor's streams and its own collector as JSON
    // members (a remote actor's as one object); the three integers go to the
    // collectors unchanged (actor_list_stats.cpp).
    std::string GetKelvraData(int level, int parts, int id);

protected:
    // Records quality event code (with extra when not -1).
    void recordEvent(int code, int extra = -1, bool deduplicate = false);
    // Takes the room on the first call; false (logged) for another room.
    bool checkRoom(const std::string &roomId);
    void releaseStreams();
    uint32_t openRecvVideo();
    // Installs the video filter on a new video stream (send or receive side).
    void applyVideoFilter(uint32_t stream);
    // The network line that ends both statistics texts.
    std::string networkLine() const;

    const bool m_bLocal;
    fenra::Mutex roomLock_;
    std::string m_roomId;
    std::atomic<int> m_index{0};
    const std::string m_actorId;
    std::atomic<uint32_t> m_iAudioStreamId{0}, m_iVideoStreamId{0}, m_iScreenStreamId{0};
    std::atomic<bool> m_bAudio{false}, m_bVideo{false}, m_bScreen{false};
    int m_codecType = 0;
    std::atomic<int> m_audioLevel{0}, m_lastAudioLevel{0};
    std::atomic<uint64_t> m_audioLevelExpiry{0};
    std::atomic<int> m_netState{0};

public:
    std::atomic<int> m_netStateShown{0};

protected:
    std::atomic<uint16_t> m_upJitter{100};
    std::atomic<uint8_t> m_upLoss{0};
    ChannelPtr channel_;
    std::atomic<StreamManager *> streams_{nullptr};
    std::atomic<plon::MediaProfile *> profile_{nullptr};
    PFN_SENDCB audioSend_ = StreamManager::discardPacket;
    PFN_SENDCB videoSend_ = StreamManager::discardPacket;
    PFN_SENDCB screenSend_ = nullptr;
    KelvraClient *m_kelvra;
    fenra::Mutex codecLock_, levelLock_, channelLock_, kelvraLock_;
    fenra::Mutex filterLock_;
    PFN_MVDFILTER m_videoFilter = nullptr;
    unsigned long m_videoFilterCookie = 0;

private:
    std::atomic<int> refs_{1};
};

class RemoteActor : public Actor {
public:
    explicit RemoteActor(const std::string &actorId);

    int update(const std::string &roomId, int index, bool audio, bool video) override;
    int Subscribe(int type, int layer, int level, bool force) override;
    int UnSubscribe(int type) override;
    void SetMediaProfile(plon::MediaProfile *profile) override { profile_ = profile; }
    bool bVideoSub() override { return m_bVideoSub.load(); }
    bool bLocal() const override { return false; }
    bool bAudioSub() const { return m_bAudioSub.load(); }
    std::string GetStatistics(bool screenOnly) override;

    // A received TVM packet of this participant: 0 taken or ignored, -1 not wanted.
    int IncomingPacket(const plon::TVMHeader &header, const uint8_t *data, int length);
    int SendKeyframeRequest(uint8_t streamType);

    // The receive-quality figures of the actor list (its network thread only).
    float m_resMos = 0, m_avgRecvArea = 0, m_avgLayerArea = 0, m_videoSmos = 0, m_screenSmos = 0;

private:
    std::atomic<bool> m_bAudioSub{true}, m_bVideoSub{false};
};

// The application's tap on the recorded microphone audio: its cookie, the
// actor id, the samples and the voice engine's bytes, rate and channels.
typedef void (*PFN_RECORDFILTER)(void *cookie, const char *actorId, int16_t *samples, int bytes, int rate,
                                 int channels);

class LocalActor : public Actor, public VideoEncodeFeedback, public KelvraDataRecorder {
public:
    static constexpr int kErrNoAudioStream = -30005;
    static constexpr int kErrEngine = -30004;
    static constexpr int kErrProtect = -30112;
    static constexpr int kErrBadArgument = -30002;
    static constexpr int kErrNoFile = -30009;
    static constexpr int kErrDelivering = -30104;
    static constexpr int kErrMergeBusy = -30102;
    static constexpr int kErrMergeMode = -30103;
    static constexpr int kErrRecording = -30122;
    static constexpr int kErrRecordName = -30123;
    static constexpr int kErrNoMergedOutput = -30124;
    static constexpr int kErrUnknownTarget = -30008;
    static constexpr int kErrOutput = -30160;
    // Record kinds.
    enum { kRecordNone = 0, kRecordMp4 = 1, kRecordAac = 2, kRecordRtmp = 3 };

    explicit LocalActor(const std::string &actorId);
    ~LocalActor() override;

    int update(const std::string &roomId, int index, bool audio, bool video) override;
    void Clear() override;
    int Subscribe(int type, int layer, int level, bool force) override;
    int UnSubscribe(int type) override;
    void SetMediaProfile(plon::MediaProfile *profile) override;
    void SetStreamManager(StreamManager *manager) override;
    bool bLocal() const override { return true; }
    std::string GetStatistics(bool screenOnly) override;
    int updateScreenShare(bool share, bool force) override;

    // VideoEncodeFeedback.
    void OnRequiredEncodeLevelChanged(uint16_t type, const uint8_t level[4], bool force,
                                      const uint8_t subscribed[4]) override;
    void OnReceivedIntraFrameRequest(int index, uint8_t type) override;
    void OnFecChanged(bool audioFecWork, int videoFecPercent, int screenFecPercent) override;
    int GetSpatioLayerNum(int type) override;
    void SetSpatioLayerNum(int type, int count) override;
    // KelvraDataRecorder.
    void KelvraDataRecord(const int *keys, const int64_t *values, int count, bool flag) override;

    void SetMediaDataCallback(TranportMediaData *callback) { mediaData_ = callback; }
    // An encoder's packet: type 1 audio, 2 video, 3 screen; extra the
    // engine's attribute byte (audio: the level in -dBov).
    int SendData(int type, const uint8_t *data, int length, uint16_t extra);
    // The subtype byte SendData gives the packet.
    uint8_t FlagByte(int type, uint16_t extra);

    void OnCodecChanged(uint32_t stream, int kind);
    // The capture rate of a capturer feeding the video (capturer check left
    // to the capturer map).
    void OnCaptureFrame(int rate);
    // The capture rate of the named capturer: only one of the capturer map counts.
    void OnCaptureFrame(const char *name, int rate);
    // The video engine's events (types 0, 2 and 13); cookie: the actor.
    static void ProcMvdMessage(ST_MVD_EVNT *event, unsigned long cookie);
    // An encoder's picture size of the screen stream.
    void OnScreenSize(int width, int height);
    // The screen bitrate for a picture of area pixels against the profile's
    // first screen layer (layerArea, layerBitrate in bit/s); 0 leaves it.
    static uint32_t AdaptiveScreenBitrate(int64_t area, int64_t layerArea, int layerBitrate);
    int LastCaptureFps() const { return lastCaptureFps_.load(); }

    int setMicMute(bool mute);
    int DtmfSend(int digit, int duration, bool inband);
    int setVideoProtect(bool on);

    // Screen, capturers and video-as-screen.
    int SetVideoAsScreen(bool on);
    bool VideoAsScreen() const { return videoAsScreen_.load(); }
    int SetVideoAspect(bool adaptive, float ratio);
    // mode > 0 adds, 0 replaces all, < 0 removes name; "" removes all.
    int SetVideoCapturer(const std::string &name, int mode);
    std::map<std::string, int> Capturers();
    int AttachScreen(const std::string &name);
    int DetachScreen();
    std::string ScreenCapturer();
    int SetVideoMergeMode(int mode);

    // The merged output: record, delivery, output and publication.
    void SetMergedSendCallbacks(PFN_MERGEDSENDCB audio, PFN_MERGEDSENDCB video);
    int StartRecord(const std::string &path, bool audio, bool video);
    int StopRecord();
    int StartDelivery(const std::string &url);
    int StopDelivery();
    int StartOutput();
    int StopOutput();
    int PublishMergedVideo(const std::string &publishId);
    int setVideoRecvMergeConfig(int layer, int frameRate, bool portrait);
    int setVideoRecvMergeConfig_i(int width, int height, int frameRate, int bitrate);
    int setVideoRecvMergeMode(int mode);
    int setVideoRecvMergeKeyInterval(int ms);
    int setVideoRecvMergeMode_i(int mergeMode, int scsMode, const std::string &zoomActor, int perRowOnePic,
                                int platformModeHeight);
    int setVideoRecvMergeCapturer(bool on);
    // Feeds the merged video from this device's capturers; non-zero when an
    // attach or detach failed.
    int updateVideoRecvMergeCapturer();
    int SetRecordBlackFrame(bool on);
    int SetMediaRecordPause(int id, bool pause);
    int LoadWatermarkLibraries(const char *path);
    int SetWatermarkState(int state);
    int SetTextWatermarkStyle(const char *font, int fontSize, int fontColor, int backColor, bool bold, bool italic,
                              bool underline, int alignment);
    int SetOneTextWatermarkEvent(int index, int state, const char *text);
    int SetTimestampWatermark(int state, const char *font, int fontSize, int colorType, int borderWidth,
                              int posType, int posX, int posY, bool ms, int baseTime);
    int SetOnePictureWatermark(int index, int state, const char *picture, int timeStart, int timeEnd, int posX,
                               int posY);
    uint32_t MergedAudioStream() const { return mergedAudio_.load(); }
    uint32_t MergedVideoStream() const { return mergedVideo_.load(); }
    int RecordKind();
    bool Recording();
    bool MergeCapturer();

    // Files as sources and the record filter.
    int setFileAsMicrophone(const std::string &path, bool loop, bool mix, uint32_t start, uint32_t stop);
    int suspendFileAsMicrophone(bool pause);
    int setFileAsMicrophoneSpeed(float speed);
    int setAudioPlayMark(bool on, const struct tagMVC_AUDIO_PLAY_MARK *marks, int count);
    int getAudioPlayPosition(uint32_t *out);
    int OpenFileAsCamera2(const std::string &path, int option);
    int SetRecordFilter(void *cookie, PFN_RECORDFILTER fn);
    static void recordFilter(unsigned long cookie, uint32_t stream, int16_t *samples, int bytes, int rate,
                             int channels);

    // Statistics texts.
    std::string GetConfigStatistics();
    virtual int GetMediaMergeStatistics(const std::string &id, std::string &out);
    // The codec of the video follows the media profile's video codec.
    void SetCodecFromProfile(bool on) { codecFromProfile_ = on; }

    int MaxCaptureFps() const { return maxCaptureFps_.load(); }
    uint32_t VideoLevelWord() const { return video_.word.load(); }
    uint32_t ScreenLevelWord() const { return screen_.word.load(); }
    void SubscribedLevels(int type, uint8_t out[4]);
    bool Cleared();

private:
    struct Encoder {
        uint8_t current[4] = {};
        uint8_t subscribed[4] = {};
        std::atomic<uint32_t> word{0};
        std::atomic<uint64_t> lastKey{0};
        // The second of lastKey has seen its one repeat.
        std::atomic<bool> retried{false};
        void keySent(uint64_t now)
        {
            lastKey = now;
            retried = false;
        }
    };
    void createVideoStream();
    void removeEvntCallback();
    // The codec type a new video (screen) stream announces; under the codec lock.
    int codecFor(plon::mediaProfileType type);
    // Layer count and capture rates from a layer table.
    void applyLayerTable(const plon::tagPLON_SVC_OPTS &table);
    // Starts the stored microphone file on a new audio stream.
    void startFileOnNewStream(uint32_t stream);
    // Under the record lock.
    int updateRtmpSendingState();
    int createMergedMediaChannels(bool audio, bool video);
    int onStartFileRec(int kind, const std::string &path);
    void releaseMergedStreams();
    void recordTextEvent(const char *code, const std::string &extra);
    plon::DeliverLayerProfile *deliveryLayer();

    std::atomic<TranportMediaData *> mediaData_{nullptr};
    std::atomic<bool> micMute_{false};
    fenra::Mutex clearLock_;
    bool cleared_ = false;
    std::atomic<int> maxCaptureFps_{30};
    std::atomic<int> videoLayers_{0}, screenLayers_{0};
    std::atomic<uint8_t> lastCaptureFps_{30};
    fenra::Mutex encodeLock_;
    Encoder video_, screen_;
    std::atomic<bool> audioFec_{false};
    std::atomic<uint8_t> videoFec_{0}, screenFec_{0};
    std::atomic<bool> protect_{false};
    std::atomic<int> mergeMode_{0};
    std::atomic<bool> codecFromProfile_{false};
    std::atomic<bool> videoAsScreen_{false};
    // The table the engine event callback was registered through (removed through it too).
    std::atomic<const MmeApi *> evntApi_{nullptr};

    // Capturers: guarded by the capturer lock.
    fenra::Mutex capturerLock_;
    std::map<std::string, int> capturers_;
    std::string screenCapturer_;

    // The merged output: guarded by the record lock.
    fenra::Mutex recordLock_;
    bool delivering_ = false, recording_ = false, output_ = false, recordStarted_ = false, recordAudio_ = false;
    int recordKind_ = kRecordNone;
    std::string recordPath_, deliveryUrl_, publishId_;
    std::atomic<uint32_t> mergedAudio_{0}, mergedVideo_{0};
    int recvMergeMode_ = 6;
    int mergeKeyInterval_ = 5000;
    std::atomic<bool> mergeCapturer_{false};
    int mergeModeEx_ = 0, scsMode_ = 3, perRowOnePic_ = 1, platformModeHeight_ = 17;
    std::string zoomActor_;
    PFN_MERGEDSENDCB mergedAudioSend_ = nullptr, mergedVideoSend_ = nullptr;

    // Files: guarded by the file lock.
    fenra::Mutex fileLock_;
    std::string micFile_;
    bool fileLoop_ = false, fileMix_ = false;
    PFN_RECORDFILTER recordFilter_ = nullptr;
    void *recordFilterCookie_ = nullptr;
};

} // namespace tvmc
