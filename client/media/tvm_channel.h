// The media client's end of one TVM transport: owns the transport engine,
// the padding control and the level controller of the link; sets the
// transport up from the media profile and plon_config.ini, frames the
// encoders' packets with the layer filter, redundant copies and NACK
// storage, hands finished packets to the host's packet sink, takes the
// transport's feedback (key-frame requests, estimates, network changes,
// upload records, server reports) and describes the link (statistics).
//
// Beside media it carries the control messages (acknowledged application
// data, WAD ids 1-12): the level requests this side makes of the peer's
// video and screen, the peer's requests of this side's (clamped to the
// layers encoded, turned into encoder levels through the level controller),
// capture rate, codec, audio wish, protection and relay state; and it turns
// the send-side estimate into send levels, FEC, copies and padding.
//
// Threads: encoder threads call SendData; the transport's receive and timer
// threads call the feedback operations; the control path sets the send
// levels and resend counts, which SendData reads as atomics without a lock.
// The report lock guards the server report text only; the request lock the
// video request table and the screen request (never held across a call to
// the host). The reference count is atomic; the holder that drops it to 0
// deletes the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "client/media/video_level_controller.h"
#include "utils/plon/media_profile.h"
#include "utils/plon/transport/br_control.h"
#include "utils/plon/transport/tvcp.h"
#include "utils/plon/transport/tvm_header.h"
#include "utils/plon/transport/tvm_tvcp_impl.h"

namespace tvmc {

// The score of a link (0..5) from its RTT, loss percent and jitter, at most cap.
int evalNetwStatus(int rtt, unsigned loss, unsigned jitter, unsigned cap);

// What a channel needs of its owner (the channel manager): every call may
// come from the transport's or the encoders' threads.
class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    virtual plon::MediaProfile *ChannelProfile() = 0;
    virtual int SelfIndex() = 0;
    // The packet sink; false when none is set.
    virtual bool SendPacket(const std::string &channelId, const uint8_t *data, int length, uint8_t kind,
                            void *sendContext) = 0;
    virtual void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) = 0;
    virtual void OnReceivedIntraFrameRequest(int index, uint8_t streamType) = 0;
    // Quality metrics of the link (keys and values, count entries).
    virtual void KelvraDataRecord(const int *keys, const int64_t *values, int count, bool flag) = 0;
    // The spatial layers this side encodes for stream type 2 or 3 (0..4).
    virtual int GetSpatioLayerNum(int streamType)
    {
        (void)streamType;
        return 0;
    }
    // This channel's send levels for the local video (2) or screen (3) changed.
    virtual void OnRequiredSvcLevelChanged(uint16_t streamType) { (void)streamType; }
    virtual void OnFecChanged(bool audioRed, int videoFec, int screenFec)
    {
        (void)audioRed;
        (void)videoFec;
        (void)screenFec;
    }
    // Share data (WAD 7) from the peer.
    virtual void OnShareData(const uint8_t *data, int length)
    {
        (void)data;
        (void)length;
    }
};

// Stream types of the level requests.
constexpr uint8_t kStreamTypeVideo = 2;
constexpr uint8_t kStreamTypeScreen = 3;

// The control messages' WAD ids.
enum ChannelWad : uint16_t {
    kWadVideoLevels = 1,
    kWadScreenLevels = 2,
    kWadCaptureFps = 3,
    kWadAudioRequest = 4,
    kWadRelayState = 5,
    kWadMosFpsRes = 6,
    kWadShareData = 7,
    kWadLevelReport = 8,
    kWadCodec = 9,
    kWadVideoProtect = 10,
    kWadVideoAsScreen = 11,
    kWadAdaptiveScreen = 12,
};

class TvmChannel : public plon::TvcpVideoFeedback, public plon::TvcpFeedback, public plon::TVMTransport {
public:
    // The transport is built with (channel id, room id); pool as the engine's.
    TvmChannel(ChannelHost *host, const std::string &channelId, const std::string &roomId,
               plon::ProcessPacingThreadPool *pool = &plon::PaceController::_processors);
    ~TvmChannel() override;
    TvmChannel(const TvmChannel &) = delete;
    TvmChannel &operator=(const TvmChannel &) = delete;

    void AddRef() { refs_.fetch_add(1); }
    void Release()
    {
        if (refs_.fetch_sub(1) == 1)
            delete this;
    }

    // Runs once, by the creator.
    void InitTvmTvcp();
    void SetSelfIndex(int index);
    // kind 1 audio, 2 video, 3 screen: 0 dropped, -1 a bad length, else the transport's result.
    int SendData(uint8_t kind, int index, const uint8_t *data, int length, uint16_t flags, uint8_t extra);
    int IncomingPacket(const plon::TVMHeader &header, const uint8_t *data, uint32_t length);
    int IncomingPacket(const plon::TVCPHeader &header, const uint8_t *data, uint32_t length);
    int SendKeyFrameRequest(uint16_t index, uint8_t streamType);

    // The control path's words read by SendData.
    void SetAudioWanted(bool on) { audioWanted_ = on; }
    void SetResend(int audio, int video, int screen);
    void SetVideoSendLevels(const uint8_t levels[4], int topLayer);
    void SetScreenSendLevels(const uint8_t levels[4]);
    void SetSendContext(void *context) { sendContext_ = context; }
    // Whether this side asked the peer for any video or screen level.
    void SetLevelRequested(bool on) { levelRequested_ = on; }

    // Level requests this side makes of the peer's streams: levels null
    // re-asks (video: the entry's key flag becomes force). 0 when nothing was
    // sent, -1 for another stream type, else the transport's result.
    int SendSvcLevelRequest(uint16_t index, uint8_t streamType, const uint8_t *levels, bool force);
    int GetSvcLevelRequest(uint16_t index, uint8_t streamType, uint8_t levels[4]);
    // A request the peer made of this side's stream, clamped to the layers encoded.
    void _OnReceivedSvcLevelRequset(uint32_t index, uint8_t streamType, uint8_t levels[4], bool key);
    void UpdateEncodeSendLevel(const VideoLevelController::ResControlState &state, bool forceVideo,
                               bool forceScreen);
    void UpdateVideoEncoderSendLevel(const uint8_t levels[4], bool force);
    void UploadBitrateDistribution(uint32_t estimate);
    void UpdatePubStateChanged(bool audio, bool video, bool screen);
    // Test seam: runs on the deciding thread between a level decision and
    // its application. Set before the channel is shared.
    void SetBeforeLevelApply(std::function<void()> hook) { beforeLevelApply_ = std::move(hook); }
    uint32_t SetMaxPredictBitrate();
    int SendVideoProtect(bool on);
    int RequestResetVideoLevel();
    // -1 when id is not this channel's id.
    int SendAudioRequest(const std::string &id, bool on);
    int SendVideoCaptureFps(int fps);
    int SetAdaptiveScreenBitrate(uint32_t bitrate);
    int InformCodecChanged(plon::CodecType type);
    int InformVideoAsScreen(bool on);
    int SendRemoteActorMosFpsRes(const uint8_t *data, int length);

    // What this channel wants of the local encoders (read by the manager).
    void VideoSendLevels(uint8_t levels[4]) const;
    void ScreenSendLevels(uint8_t levels[4]) const;
    void ReceivedVideoSubscription(uint8_t levels[4]) const;
    void ReceivedScreenSubscription(uint8_t levels[4]) const;
    bool VideoKeyFrame() const { return videoKey_; }
    bool ScreenKeyFrame() const { return screenKey_; }
    int TopSendLayer() const { return topLayer_; }
    bool AudioWanted() const { return audioWanted_; }
    bool AudioRequestSent() const { return audioRequestSent_; }
    uint8_t RelayLoss() const { return relayLoss_; }
    int RelayRtt() const { return relayRtt_; }
    // A peer channel (channel id apart from the room id) takes control
    // messages under any sender index; the server channel only under 0.
    bool PeerChannel() const { return peerChannel_; }
    // The manager's padding sample, every 100 ms or more (transport clock):
    // true, with the time noted, when one is due.
    bool TakeBitrateSample(uint32_t now);
    // How many padding samples were taken and send estimates distributed.
    uint32_t BitrateSamples() const { return samples_; }
    uint32_t EstimatesTaken() const { return estimatesTaken_; }

    // plon::TVMTransport: a finished packet of the transport.
    int SendPacket(const char *toId, const uint8_t *data, int length, uint8_t kind) override;
    // plon::TvcpVideoFeedback.
    void OnReceivedIntraFrameRequest(int index, uint8_t streamType) override;
    // plon::TvcpFeedback.
    void OnReceivedWADData(int index, uint16_t wadId, uint16_t length, const uint8_t *data,
                           bool discontinuity) override;
    void OnNetworkChanged(uint8_t lossPercent, uint16_t rtt) override;
    void OnBandwidthEstimateUpdate(bool sendSide, uint32_t bps) override;
    void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) override;
    void OnServerReportUpdate(const uint8_t *data, uint32_t length) override;

    int GetRtt();
    uint32_t GetSendBWEstimate() const { return sendEstimate_; }
    uint32_t GetRecvBWEstimate() const { return recvEstimate_; }
    void GetStats(uint32_t *sendEstimate, uint32_t *recvEstimate, uint32_t *sendKbps, uint32_t *recvKbps,
                  uint32_t *sendJitter, uint32_t *recvJitter, uint32_t *sendLoss, uint32_t *recvLoss,
                  uint32_t *sendLost, uint32_t *recvLost);
    std::string GetStatistics();
    int GetNetWorkState();
    std::string ServerReport();
    uint32_t MaxPredictBitrate() const { return maxPredictBitrate_; }

    const std::string &ChannelId() const { return fromId_; }
    plon::TvmTvcpImpl &Transport() { return transport_; }
    VideoLevelController &LevelController() { return levels_; }
    plon::BrControl &Padding() { return padding_; }

    // The largest inflated server report kept.
    static constexpr size_t kMaxServerReport = 10230;

    struct SubscribeInfo {
        uint8_t levels[4] = {};
        uint8_t key = 0;
    };

private:
    int sendWad(uint16_t id, const uint8_t *data, uint16_t length);
    void noteLevelRequested();
    // Applies the control state in force (after a decision); returns it.
    VideoLevelController::ResControlState applyDecision(bool forceVideo, bool forceScreen);

    std::atomic<int> refs_{1};
    void *sendContext_ = nullptr;
    ChannelHost *host_;
    plon::TvmTvcpImpl transport_;
    std::string fromId_;
    std::atomic<bool> audioWanted_{true};
    std::atomic<int> videoResend_{0}, screenResend_{0}, audioResend_{0};
    std::atomic<uint8_t> videoLevels_[4] = {};
    std::atomic<int> topLayer_{-1};
    std::atomic<uint8_t> screenLevels_[4] = {};
    std::atomic<bool> videoAsScreenPending_{true};
    std::atomic<bool> levelRequested_{false};
    plon::BrControl padding_;
    VideoLevelController levels_;
    std::atomic<uint32_t> recvEstimate_{0}, sendEstimate_{0};
    std::atomic<uint32_t> recvKbps_{0}, sendKbps_{0};
    std::atomic<uint32_t> maxPredictBitrate_{0};
    std::atomic<uint32_t> recvJitter_{0}, sendJitter_{0}, recvLoss_{0}, sendLoss_{0}, recvLost_{0}, sendLost_{0};
    std::atomic<uint8_t> relayLoss_{0};
    std::atomic<int> relayRtt_{0};
    std::atomic<int> selfIndex_{0};
    std::mutex reportLock_;
    std::string serverReport_;
    bool peerChannel_ = false;
    std::atomic<uint32_t> lastSampleTime_{0};
    std::atomic<uint32_t> samples_{0}, estimatesTaken_{0};
    std::atomic<bool> audioRequestSent_{true};
    std::atomic<uint8_t> videoKey_{0}, screenKey_{0};
    std::atomic<uint8_t> recvVideoSub_[4] = {}, recvScreenSub_[4] = {};
    // The last accepted send estimate and when (fenra_time, ms).
    std::atomic<uint32_t> lastEstimate_{0};
    std::atomic<uint64_t> lastEstimateTime_{0};
    std::atomic<bool> haveEstimate_{false};
    std::recursive_mutex requestLock_;
    std::map<uint16_t, SubscribeInfo> videoRequests_;
    std::function<void()> beforeLevelApply_;
    // Serialises applying decisions (read of the state in force, the send
    // levels, keys, FEC and resends, and the host's notifications). Taken
    // with or without the transport's lock, before the host's table and
    // encoder locks; nothing under it decides again.
    std::recursive_mutex applyLock_;
    uint8_t screenRequest_[4] = {};
};

} // namespace tvmc
