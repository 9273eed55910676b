/*
 * Routes calls between the media client and its transport channels in one of two shapes chosen by
 * p2p_: a single server channel held in an atomic pointer, or a map of peers guarded by lock_.
 * Media and share data go out through the channels, while finished packets, key-frame requests and
 * FEC changes come back through the host methods and go on to the callback objects, if set.
 * Process drives the periodic side: transport passes and bitrate samples, then RTT and statistics
 * at their own intervals. The callback pointers, profile and mode are plain members read without a
 * lock, so they must be set before channels run.
 */
#include "client/media/channel_manager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "utils/plon/plon_log.h"

namespace tvmc {

namespace {

// Holds the table's reader-writer lock for a scope.
class TableLock {
public:
    // Mode 1 takes the lock for reading, 0 for writing. Scopes must not nest on one thread,
    // because the lock is not recursive.
    TableLock(fenra_mutex_t *lock, bool shared) : lock_(lock) { fenra_mutex_lock(lock_, shared ? 1 : 0); }
    ~TableLock() { fenra_mutex_unlock(lock_, 0); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

private:
    fenra_mutex_t *lock_;
};

} // namespace

ChannelManager::ChannelManager(plon::ProcessPacingThreadPool *pool)
    : lock_(fenra_mutex_new(FENRA_MUTEX_RWLOCK)), pool_(pool)
{
}

ChannelManager::~ChannelManager()
{
    // The exchange empties server_ before the reference taken in AddChannel is given back, so
    // server() no longer returns the pointer.
    if (TvmChannel *s = server_.exchange(nullptr))
        s->Release();
    // Emptied here and not left to member destruction, so the table's references are gone before
    // its lock is.
    channels_.clear();
    fenra_mutex_term(lock_);
}

ChannelPtr ChannelManager::AllocChannel(const std::string &channelId, const std::string &peer)
{
    // adopt takes over the reference the new object starts with, so the returned pointer is its
    // only owner.
    ChannelPtr c = ChannelPtr::adopt(new TvmChannel(this, channelId, peer, pool_));
    // Runs before the channel is returned, and so before AddChannel can put it where other threads
    // find it.
    c->InitTvmTvcp();
    return c;
}

// Peer-to-peer uses actorId as the channel's id and the table key, with roomId as the peer; server
// mode uses roomId for both and ignores actorId.
ChannelPtr ChannelManager::AddChannel(const std::string &roomId, const std::string &actorId)
{
    if (p2p_) {
        {
            // The usual case, an existing channel, needs only the read lock. The inner scope ends
            // it before the write lock is taken below.
            TableLock hold(lock_, true);
            auto it = channels_.find(actorId);
            if (it != channels_.end())
                return it->second;
        }
        // Made outside the table's lock: the new transport's delivery lock is
        // taken before the table's on every other path.
        ChannelPtr made = AllocChannel(actorId, roomId);
        TableLock hold(lock_, false);
        // emplace keeps an entry that another thread added meanwhile and returns that one. Since
        // hold is declared after made, the write lock is released before a losing channel is let
        // go.
        return channels_.emplace(actorId, made).first->second;
    }
    if (TvmChannel *s = server())
        return ChannelPtr(s);
    // Two first participants at once make one server channel.
    std::lock_guard<std::mutex> hold(serverMake_);
    // Checked again because another thread may have stored the channel while this one waited for
    // serverMake_.
    if (TvmChannel *s = server())
        return ChannelPtr(s);
    ChannelPtr c = AllocChannel(roomId, roomId);
    // Gives server_ a reference of its own beside the caller's. It must come before the store, or
    // the published pointer would rest on the caller's reference alone.
    c->AddRef();
    // Pairs with the acquire load in server(): a thread that sees the pointer also sees the
    // initialised channel.
    server_.store(c.get(), std::memory_order_release);
    return c;
}

ChannelPtr ChannelManager::GetChannel(const std::string &id)
{
    // The id plays no part in server mode. Before the first AddChannel the result is an empty
    // pointer, so callers have to test it.
    if (!p2p_)
        return ChannelPtr(server());
    TableLock hold(lock_, true);
    auto it = channels_.find(id);
    return it == channels_.end() ? ChannelPtr() : it->second;
}

ChannelPtr ChannelManager::RemoveChannel(const std::string &id)
{
    if (!p2p_)
        return ChannelPtr(server());
    ChannelPtr out;
    TableLock hold(lock_, false);
    auto it = channels_.find(id);
    if (it != channels_.end()) {
        // The reference moves out before the erase, so erasing does not destroy the channel under
        // the write lock; the caller decides how long it lives.
        out = std::move(it->second);
        channels_.erase(it);
    }
    return out;
}

// The copied references keep the channels alive through the caller's walk, even if RemoveChannel
// takes one out meanwhile. A walk may therefore still reach a channel that has just left the
// table.
std::vector<ChannelPtr> ChannelManager::snapshot()
{
    std::vector<ChannelPtr> out;
    if (!p2p_) {
        if (TvmChannel *s = server())
            out.emplace_back(s);
        return out;
    }
    TableLock hold(lock_, true);
    out.reserve(channels_.size());
    for (auto &[id, c] : channels_)
        out.push_back(c);
    return out;
}

size_t ChannelManager::ChannelCount()
{
    if (!p2p_)
        return server() ? 1 : 0;
    TableLock hold(lock_, true);
    return channels_.size();
}

void ChannelManager::SetSelfIdx(int index)
{
    // Stored before the walk, so a channel added too late for the snapshot can still read the new
    // index through SelfIndex().
    selfIndex_ = index;
    for (ChannelPtr &c : snapshot())
        c->SetSelfIndex(index);
}

int ChannelManager::SendData(uint8_t kind, int index, const uint8_t *data, int length, uint16_t flags,
                             uint8_t extra)
{
    if (!p2p_) {
        if (TvmChannel *s = server())
            s->SendData(kind, index, data, length, flags, extra);
        return 0;
    }
    // Walks in place, which saves copying the references for each packet. Nothing called here may
    // add or remove a channel, as that would wait for the write lock.
    TableLock hold(lock_, true);
    for (auto &[id, c] : channels_)
        c->SendData(kind, index, data, length, flags, extra);
    return 0;
}

int ChannelManager::SendShareData(const uint8_t *data, int length)
{
    // A length of zero passes as long as data is not null.
    if (!data || length < 0 || length > static_cast<int>(plon::kTvcpMaxWadData))
        return -1;
    const uint16_t n = static_cast<uint16_t>(length);
    if (!p2p_) {
        TvmChannel *s = server();
        return s ? s->Transport().SendWAD(kWadShareData, data, n, -1) : kNoServerChannel;
    }
    // Peer results are dropped: the call returns 0 even when there are no peers or a send fails.
    for (ChannelPtr &c : snapshot())
        c->Transport().SendWAD(kWadShareData, data, n, -1);
    return 0;
}

int ChannelManager::SubscribeAudio(const std::string &id, bool on)
{
    if (!p2p_) {
        TvmChannel *s = server();
        // The one server channel carries all participants, so the id says whose audio is meant. In
        // peer-to-peer mode the switch goes to every channel under its own id instead.
        return s ? s->SendAudioRequest(id, on) : -1;
    }
    for (ChannelPtr &c : snapshot())
        c->SendAudioRequest(c->ChannelId(), on);
    return 0;
}

void ChannelManager::OnRequiredSvcLevelChanged(uint16_t streamType)
{
    // Start at zero, the lowest level, so that with no channel the encoder is told every layer is
    // off and no key frame is wanted.
    uint8_t levels[4] = {}, subscribed[4] = {};
    bool key = false;
    const auto take = [&](TvmChannel &c) {
        uint8_t l[4], s[4];
        bool k;
        if (streamType == kStreamTypeScreen) {
            c.ScreenSendLevels(l);
            c.ReceivedScreenSubscription(s);
            k = c.ScreenKeyFrame();
        } else if (streamType == kStreamTypeVideo) {
            c.VideoSendLevels(l);
            c.ReceivedVideoSubscription(s);
            k = c.VideoKeyFrame();
        } else {
            return;
        }
        // The encoder serves every peer: the most any of them wants of each
        // layer, and a key frame when any needs one.
        for (int i = 0; i < 4; ++i) {
            // Peers wanting 3, 0, 0, 0 and 1, 2, 0, 0 combine to 3, 2, 0, 0.
            levels[i] = std::max(levels[i], l[i]);
            subscribed[i] = std::max(subscribed[i], s[i]);
        }
        key = key || k;
    };
    if (!p2p_) {
        if (TvmChannel *s = server())
            take(*s);
    } else {
        TableLock hold(lock_, true);
        for (auto &[id, c] : channels_)
            take(*c);
    }
    // Called after the read lock's scope has ended, so the encoder side may call back into the
    // manager.
    if (feedback_)
        feedback_->OnRequiredEncodeLevelChanged(streamType, levels, key, subscribed);
}

int ChannelManager::GetNetWorkState()
{
    // 0 is also the answer without a server channel, so a caller cannot tell the two cases apart.
    if (p2p_)
        return 0;
    TvmChannel *s = server();
    return s ? s->GetNetWorkState() : 0;
}

void ChannelManager::tick(TvmChannel &c)
{
    c.Transport().Process();
    const uint32_t now = plon::GetTimeInMs();
    // The channel decides from the time whether a sample is due; on other passes only the
    // transport's work is done.
    if (c.TakeBitrateSample(now)) {
        uint32_t sendBitrate = 0, recvBitrate = 0;
        plon::tvm_stats sent{}, received{};
        c.Transport().GetTvmStatistics(&sendBitrate, &sent, &recvBitrate, &received);
        // Both rates are divided by 1000 so the padding compares like with like. The receive rate
        // and the two statistics structures are filled by the call above but not used.
        c.Padding().updateBitrate(c.GetSendBWEstimate() / 1000, sendBitrate / 1000, now);
    }
}

void ChannelManager::Process()
{
    for (ChannelPtr &c : snapshot())
        tick(*c);
    const uint64_t t = fenra_time();
    // Strictly greater: with lastRtt_ at 5000, a pass at 6000 does nothing and one at 6001
    // reports. The check runs only when Process is called, so real intervals stretch to the next
    // pass.
    if (t - lastRtt_ > 1000) {
        lastRtt_ = t;
        UpdateRtt();
    }
    if (t - lastStatLog_ > 5000) {
        lastStatLog_ = t;
        StatLog();
    }
}

// Reports the slowest link: RTTs of 40 and 120 give 120. Without channels the listener is still
// told 0.
void ChannelManager::UpdateRtt()
{
    int rtt = 0;
    for (ChannelPtr &c : snapshot())
        rtt = std::max(rtt, c->GetRtt());
    if (listener_)
        listener_->OnRttUpdate(rtt);
}

void ChannelManager::StatLog()
{
    for (ChannelPtr &c : snapshot())
        plon::tvmStats(plon::kLogInfo, PLON_LOG_SITE, plon::niceId(c->ChannelId()), c->GetStatistics());
}

// Silences the transports but removes nothing: the channels stay in the table, or in server_,
// until RemoveChannel or the destructor.
void ChannelManager::Clear()
{
    // Outside the table lock: unregistering waits for a delivery in progress,
    // which may itself be waiting to read the table.
    for (ChannelPtr &c : snapshot()) {
        plon::TvmTvcpImpl &t = c->Transport();
        t.RegisterSendTransport(nullptr);
        t.RegisterIncomingTVCPVideoCallback(nullptr);
        t.RegisterIncomingTVCPCallback(nullptr);
        t.SetSendingStatus(false);
        t.EnableNetwUpdate(false);
        t.SetUpBandWidthDetection(false);
    }
}

bool ChannelManager::SendPacket(const std::string &channelId, const uint8_t *data, int length, uint8_t kind,
                                void *sendContext)
{
    // Reduces the sink's result to success or failure: 0 and above count as sent, while a negative
    // result or no sink gives false.
    return sink_ && sink_->SendPacket(channelId, data, length, kind, sendContext) >= 0;
}

void ChannelManager::OnUploadNetworkUpdate(const uint8_t *data, uint32_t length)
{
    if (listener_)
        listener_->OnUploadNetworkUpdate(data, length);
}

void ChannelManager::OnReceivedIntraFrameRequest(int index, uint8_t streamType)
{
    if (feedback_)
        feedback_->OnReceivedIntraFrameRequest(index, streamType);
}

void ChannelManager::KelvraDataRecord(const int *keys, const int64_t *values, int count, bool flag)
{
    if (recorder_)
        recorder_->KelvraDataRecord(keys, values, count, flag);
}

int ChannelManager::GetSpatioLayerNum(int streamType)
{
    // Without an encoder side attached the layer count reads as 0, so channels must cope with that
    // value.
    return feedback_ ? feedback_->GetSpatioLayerNum(streamType) : 0;
}

void ChannelManager::OnFecChanged(bool audioRed, int videoFec, int screenFec)
{
    if (feedback_)
        feedback_->OnFecChanged(audioRed, videoFec, screenFec);
}

void ChannelManager::OnShareData(const uint8_t *data, int length)
{
    if (sink_)
        sink_->OnShareData(data, length);
}

} // namespace tvmc
