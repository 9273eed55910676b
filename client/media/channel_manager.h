// The TVM channels of one media client, and the only way the rest of the
// client reaches them. Server mode: one server channel to the room's media
// server, made on first use, whatever participant it is asked for.
// Peer-to-peer mode: one channel per remote participant, under its actor id.
// The manager is the local actor's media outlet (SendData fans each packet
// out to the channels, which filter it by themselves), combines what the
// peers want of the local encoders, drives the channels' periodic work from
// the client's heartbeat (Process), reports the links' RTT and logs their
// statistics. It is the channels' ChannelHost: it hands them the profile, the
// packet sink, the network listener, the encoder feedback and the quality
// recorder, which the client sets once before the first channel exists.
//
// Threads: Process on the room's network thread, AddChannel, RemoveChannel
// and SetSelfIdx with participant events, SendData on the engine's encoder
// threads, OnRequiredSvcLevelChanged on the transports' threads; any may
// overlap. A reader-writer lock (not recursive) guards the peer table: every
// walk reads, adding and removing write. Nothing runs under it that comes
// back into a write path. A transport delivering into a channel holds the
// transport's own lock and may wait for the table's, so no transport lock is
// taken under the table's: AddChannel makes the channel before it takes the
// write lock (a concurrent add of the same id keeps the first and drops the
// other), and the walks that call into the transports (Process, UpdateRtt,
// StatLog, SetSelfIdx, SendShareData, SubscribeAudio, Clear) copy the table's
// references under the read lock and work after releasing it. SendData and
// the encoder's combination walk the table under the read lock itself. The server
// channel is made once under a lock of its own, published (release/acquire)
// and then read without a lock; it lives as long as the manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/media/tvm_channel.h"
#include "utils/fenra/fenra.h"
#include "utils/fenra/fenra_shared.h"
#include "utils/plon/media_profile.h"

namespace tvmc {

using ChannelPtr = fenra::_SharedPtr<TvmChannel>;

// The local actor's side of its encoders, as the channels see it.
class VideoEncodeFeedback {
public:
    virtual ~VideoEncodeFeedback() = default;
    // type 2 video, 3 screen: the level of each spatial layer to encode (0
    // off), whether a key frame is wanted, and what the peers subscribed.
    virtual void OnRequiredEncodeLevelChanged(uint16_t type, const uint8_t level[4], bool force,
                                              const uint8_t subscribed[4]) = 0;
    virtual void OnReceivedIntraFrameRequest(int index, uint8_t type) = 0;
    virtual void OnFecChanged(bool audioFecWork, int videoFecPercent, int screenFecPercent) = 0;
    virtual int GetSpatioLayerNum(int type) = 0;
    virtual void SetSpatioLayerNum(int type, int count) = 0;
};

// Where finished packets and received share data go (the media client).
class ChannelPacketSink {
public:
    virtual ~ChannelPacketSink() = default;
    virtual int SendPacket(const std::string &channelId, const uint8_t *data, int length, uint8_t kind,
                           void *sendContext) = 0;
    virtual void OnShareData(const uint8_t *data, int length) = 0;
};

// Upload-network records and the links' RTT (the media client).
class ChannelNetworkListener {
public:
    virtual ~ChannelNetworkListener() = default;
    virtual void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) = 0;
    virtual void OnRttUpdate(int rtt) = 0;
};

// The local actor's quality-metric recorder.
class KelvraDataRecorder {
public:
    virtual ~KelvraDataRecorder() = default;
    virtual void KelvraDataRecord(const int *keys, const int64_t *values, int count, bool flag) = 0;
};

// The local actor's media outlet.
class TranportMediaData {
public:
    virtual int SendData(uint8_t kind, int index, const uint8_t *data, int length, uint16_t flags,
                         uint8_t extra) = 0;
    virtual ~TranportMediaData() = default;
};

class ChannelManager : public TranportMediaData, public ChannelHost {
public:
    // pool: the pacing threads of the channels' pacers (null: the caller
    // runs the pacers' passes, tests on the test clock).
    explicit ChannelManager(plon::ProcessPacingThreadPool *pool = &plon::PaceController::_processors);
    ~ChannelManager() override;
    ChannelManager(const ChannelManager &) = delete;
    ChannelManager &operator=(const ChannelManager &) = delete;

    // Set once, before the first channel.
    void SetPacketSink(ChannelPacketSink *sink) { sink_ = sink; }
    void SetEncodeFeedback(VideoEncodeFeedback *feedback) { feedback_ = feedback; }
    void SetNetworkListener(ChannelNetworkListener *listener) { listener_ = listener; }
    void SetQualityRecorder(KelvraDataRecorder *recorder) { recorder_ = recorder; }
    void SetMediaProfile(plon::MediaProfile *profile) { profile_ = profile; }
    void SetPeerToPeer(bool on) { p2p_ = on; }
    bool PeerToPeer() const { return p2p_; }

    // Peer-to-peer: the actor's channel (the table's, when it has one);
    // server mode: the server channel, made on first use.
    ChannelPtr AddChannel(const std::string &roomId, const std::string &actorId);
    ChannelPtr GetChannel(const std::string &id);
    // Server mode removes nothing and returns the server channel.
    ChannelPtr RemoveChannel(const std::string &id);
    virtual ChannelPtr AllocChannel(const std::string &channelId, const std::string &peer);

    void SetSelfIdx(int index);
    // Always 0: each channel decides whether the packet goes.
    int SendData(uint8_t kind, int index, const uint8_t *data, int length, uint16_t flags, uint8_t extra) override;
    // Server mode: the transport's result, -30007 without a server channel.
    int SendShareData(const uint8_t *data, int length);
    // Server mode: the server channel's result, -1 without one.
    int SubscribeAudio(const std::string &id, bool on);
    int GetNetWorkState();
    void Process();
    void UpdateRtt();
    void StatLog();
    void Clear();
    size_t ChannelCount();

    // ChannelHost.
    plon::MediaProfile *ChannelProfile() override { return profile_; }
    int SelfIndex() override { return selfIndex_; }
    bool SendPacket(const std::string &channelId, const uint8_t *data, int length, uint8_t kind,
                    void *sendContext) override;
    void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) override;
    void OnReceivedIntraFrameRequest(int index, uint8_t streamType) override;
    void KelvraDataRecord(const int *keys, const int64_t *values, int count, bool flag) override;
    int GetSpatioLayerNum(int streamType) override;
    // Tells the encoder the per-layer maximum of what the channels want, and
    // a key frame when any asks.
    void OnRequiredSvcLevelChanged(uint16_t streamType) override;
    void OnFecChanged(bool audioRed, int videoFec, int screenFec) override;
    void OnShareData(const uint8_t *data, int length) override;

    static constexpr int kNoServerChannel = -30007;

private:
    TvmChannel *server() const { return server_.load(std::memory_order_acquire); }
    // The channels' references, taken under the read lock.
    std::vector<ChannelPtr> snapshot();
    void tick(TvmChannel &channel);

    fenra_mutex_t *lock_;
    std::map<std::string, ChannelPtr> channels_;
    ChannelPacketSink *sink_ = nullptr;
    VideoEncodeFeedback *feedback_ = nullptr;
    ChannelNetworkListener *listener_ = nullptr;
    KelvraDataRecorder *recorder_ = nullptr;
    plon::MediaProfile *profile_ = nullptr;
    bool p2p_ = false;
    std::atomic<int> selfIndex_{-1};
    std::atomic<uint64_t> lastRtt_{0}, lastStatLog_{0};
    // Holds the server channel's one reference.
    std::atomic<TvmChannel *> server_{nullptr};
    std::mutex serverMake_;
    plon::ProcessPacingThreadPool *pool_;
};

} // namespace tvmc
