// The level controller of one TVM channel: how the channel's send-side
// bandwidth estimate is shared between audio, screen and camera video, with
// audio redundancy, FEC percents, redundant copies, the screen sub-level,
// the sub-level of each video spatial layer and the bitrate NACK resends may
// use. The network monitor inside it smooths the estimates and the loss and
// RTT reports; CheckUpdate (video_level_decision.cpp) turns them, the peer's
// subscriptions and what this side publishes into a new control state.
//
// Threads: the transport's threads feed estimates and reports (monitor lock,
// a reader-writer lock); the control path sets subscriptions and the codec
// and decides (state lock, recursive). CheckUpdate takes the monitor lock
// first and releases it before taking the state lock. The publication,
// protection, codec-mode, capture-rate and dirty flags are single words read
// by the next decision without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "utils/fenra/fenra.h"
#include "utils/plon/media_profile.h"

namespace tvmc {

class NetworkMonitor {
public:
    struct NetWorkState {
        uint32_t bitrate = 0;   // average estimate, bits/s
        uint32_t loss = 0;      // percent
        uint32_t rtt = 0;       // ms
        int relayLoss = 0;
        int relayRtt = 0;
        bool operator==(const NetWorkState &) const = default;
    };

    NetworkMonitor();
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor &) = delete;
    NetworkMonitor &operator=(const NetworkMonitor &) = delete;

    // A new send-side estimate; one below half the window's mean restarts it.
    void UpdateBitrate(uint32_t estimate);
    void UpdateNetworkState(int loss, int rtt);
    void UpdateRelayNetworkState(int loss, int rtt);
    // Mean of the non-zero samples, 0 when none.
    uint32_t GetCurrentBitrate();
    void CurrentState(NetWorkState &state);
    // True ("changed") when force, when the state left the last reported
    // one's band or 5000 ms passed since that report; the state is then the
    // new last state. The transport clock (GetTimeInMs) dates the reports.
    bool GetNetState(NetWorkState &state, bool force);

private:
    void currentLocked(NetWorkState &state) const;

    uint32_t samples_[5] = {};
    int nextSample_ = 0;
    int reportLoss_[3] = {-1, -1, -1};
    int reportRtt_[3] = {-1, -1, -1};
    int nextReport_ = 0;
    int relayLoss_ = 0;
    int relayRtt_ = 0;
    NetWorkState last_;
    uint32_t lastReportTime_ = 0;
    fenra_mutex_t *lock_;
};

class VideoLevelController {
public:
    struct ResControlState {
        int nackBitrate = 0;        // bits/s NACK resends may use
        uint8_t limited = 0;        // 1: sent below what is subscribed
        uint8_t audioRed = 0;
        uint8_t audioResend = 0;    // 0..4
        uint8_t screenFec = 0;      // percent
        uint8_t screenResend = 0;
        uint8_t screenLevel = 0;    // 1..15
        uint8_t reserved[3] = {};
        uint8_t videoFec = 0;       // percent
        uint8_t videoResend = 0;
        uint8_t videoLevels[4] = {};   // per spatial layer, 0 off
        bool operator==(const ResControlState &) const = default;
    };

    VideoLevelController();
    ~VideoLevelController();
    VideoLevelController(const VideoLevelController &) = delete;
    VideoLevelController &operator=(const VideoLevelController &) = delete;

    // The profile must outlive the controller.
    void SetMediaProfile(plon::MediaProfile *profile);
    void SetVideoProtect(bool on) { videoProtect_ = on; }
    void SetCodecMode(bool on) { codecMode_ = on; }
    bool SetCodecType(plon::CodecType type);
    bool SetVideoAsScreen(bool on);
    bool SetAdaptiveScreenBitrate(uint32_t bitrate);
    void SetNackParam(bool usable, int rttThreshold);
    void UpdatePubState(bool audio, bool video, bool screen);
    void UpdateCaptureFps(int fps);
    void UpdateBitrate(int estimate) { monitor_.UpdateBitrate(static_cast<uint32_t>(estimate)); }
    void UpdateNetworkState(int loss, int rtt) { monitor_.UpdateNetworkState(loss, rtt); }
    void UpdateRelayNetworkState(int loss, int rtt) { monitor_.UpdateRelayNetworkState(loss, rtt); }
    void UpdateAudioSubState(bool on) { audioSubscribed_ = on; }
    // type 2 video (four levels), 3 screen (the first byte). Levels above 15
    // are held at 15, the ladders' top.
    void UpdateSubscribeState(const uint8_t levels[4], int type);
    uint32_t GetCurrentBitrate() { return monitor_.GetCurrentBitrate(); }
    // What sending everything subscribed would need, bits/s.
    uint32_t GetMaxNeedBitrate();
    uint32_t EstimateVideoBitRate(uint32_t base, uint32_t level, uint8_t fps, uint8_t tableFps, int resend, int fec,
                                  float ratio, bool codecMode) const;

    // Decides; true when the control state changed.
    bool CheckUpdate(bool force);
    ResControlState GetControlState();
    // The video bitrate of the control state in force.
    int GetVideoBitrate();
    bool Dirty() const { return dirty_; }
    int TemporalLayerCount() const { return temporalLayers_; }
    uint8_t CaptureFps() const { return captureFps_; }

    // The decision's steps (video_level_decision.cpp); CheckUpdate calls them
    // under the state lock with the working network state filled.
    uint32_t DecideAudioSendRule(ResControlState &s);
    int64_t DecideScreenSendRule(int fecLevel, bool nackOn, int64_t budget, ResControlState &s);
    uint32_t DecideVideoSendRule(int fecLevel, bool nackOn, int64_t budget, ResControlState &s, bool force);
    void PreDistribute(int fecLevel, bool nackOn, int &fec, int &resend);
    uint32_t PreDecideVideoSendLevel(bool nackOn, uint8_t levels[4], int64_t budget, int &resend, int &fec);
    void SpaLevelChanged(ResControlState &s, bool nackOn, int64_t budget, uint32_t total);

private:
    void takeTable();
    float phi(bool nackOn, int copies) const;
    uint32_t screenNeed(uint32_t v, int fec, int copies) const;
    int64_t area(int layer) const;

    plon::MediaProfile *profile_ = nullptr;
    std::atomic<bool> videoProtect_{false};
    std::atomic<bool> codecMode_{true};
    bool videoAsScreen_ = false;
    int preferTemporal_ = 2;
    uint8_t temporalLayers_ = 2;
    uint8_t tableFps_ = 30;
    int codecType_ = 0;
    float layerRatios_[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float screenRatio_ = 1.0f;
    int audioReqBitrate_ = 0;
    const plon::tagPLON_SVC_OPTS *table_ = nullptr;
    const uint32_t (*ladders_)[PLON_SVC_REQ_LEVELS] = nullptr;
    uint32_t adaptiveScreen_[PLON_SVC_REQ_LEVELS] = {};
    bool nackUsable_ = true;
    int nackRttThreshold_ = 600;
    ResControlState control_;
    int decisionFps_ = 30;
    int videoBitrate_ = 0;
    std::atomic<uint8_t> captureFps_{30};
    std::atomic<bool> pubAudio_{false}, pubVideo_{false}, pubScreen_{false};
    std::atomic<bool> audioSubscribed_{true};
    bool screenSubscribed_ = false;
    int subscribedLayers_ = 0;
    uint8_t videoSub_[4] = {};
    uint8_t screenSub_ = 0;
    NetworkMonitor monitor_;
    NetworkMonitor::NetWorkState work_;
    fenra_mutex_t *stateLock_;
    std::atomic<bool> dirty_{false};
};

} // namespace tvmc
