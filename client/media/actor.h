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

    void SetChannel(ChannelPtr channel);
    ChannelPtr Channel();
    // The engine send callbacks the actor's streams are opened with.
    void SetSendCallbacks(PFN_SENDCB audio, PFN_SENDCB video);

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

protected:
    // Records quality event code (with extra when not -1).
    void recordEvent(int code, int extra = -1, bool deduplicate = false);
    // Takes the room on the first call; false (logged) for another room.
    bool checkRoom(const std::string &roomId);
    void releaseStreams();
    uint32_t openRecvVideo();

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
    KelvraClient *m_kelvra;
    fenra::Mutex codecLock_, levelLock_, channelLock_, kelvraLock_;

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

    // A received TVM packet of this participant: 0 taken or ignored, -1 not wanted.
    int IncomingPacket(const plon::TVMHeader &header, const uint8_t *data, int length);
    int SendKeyframeRequest(uint8_t streamType);

    // The receive-quality figures of the actor list (its network thread only).
    float m_resMos = 0, m_avgRecvArea = 0, m_avgLayerArea = 0, m_videoSmos = 0, m_screenSmos = 0;

private:
    std::atomic<bool> m_bAudioSub{true}, m_bVideoSub{false};
};

class LocalActor : public Actor, public VideoEncodeFeedback, public KelvraDataRecorder {
public:
    static constexpr int kErrNoAudioStream = -30005;
    static constexpr int kErrEngine = -30004;
    static constexpr int kErrProtect = -30112;

    explicit LocalActor(const std::string &actorId);
    ~LocalActor() override;

    int update(const std::string &roomId, int index, bool audio, bool video) override;
    void Clear() override;
    int Subscribe(int type, int layer, int level, bool force) override;
    int UnSubscribe(int type) override;
    void SetMediaProfile(plon::MediaProfile *profile) override;
    void SetStreamManager(StreamManager *manager) override;
    bool bLocal() const override { return true; }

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
    // An encoder's picture size of the screen stream.
    void OnScreenSize(int width, int height);
    // The screen bitrate for a picture of area pixels against the profile's
    // first screen layer (layerArea, layerBitrate in bit/s); 0 leaves it.
    static uint32_t AdaptiveScreenBitrate(int64_t area, int64_t layerArea, int layerBitrate);
    int LastCaptureFps() const { return lastCaptureFps_.load(); }

    int setMicMute(bool mute);
    int DtmfSend(int digit, int duration, bool inband);
    int setVideoProtect(bool on);
    void SetVideoMergeMode(int mode) { mergeMode_ = mode; }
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
    };
    void createVideoStream();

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
    bool videoAsScreen_ = false;
};

} // namespace tvmc
