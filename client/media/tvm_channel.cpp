#include "client/media/tvm_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "utils/fenra/fenra.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/shoco.h"

namespace tvmc {

namespace {

int config(const char *key, int fallback, bool *present = nullptr)
{
    int v = fallback;
    const bool found = plon::MediaProfile::GetConfigValue(key, v) == 0;
    if (present)
        *present = found;
    return v;
}

// A FEC packet carried as RED (payload 123 inside) is never resent on NACK.
bool isRedFec(const uint8_t *data, int length)
{
    const int header = plon::GetRtpHeaderLength(data, static_cast<uint32_t>(length));
    return header >= 12 && header < length && (data[header] & 0x7F) == 123;
}

int score(double v)
{
    const double t = std::trunc(v);
    return static_cast<int>(std::clamp(t, 0.0, 100.0));
}

} // namespace

int evalNetwStatus(int rtt, unsigned loss, unsigned jitter, unsigned cap)
{
    if (cap == 0)
        return 0;
    const int64_t s = int64_t(score(loss * -1.4257 + 102.36)) * score(rtt * -0.0394 + 98.924) *
                      score(jitter * -0.353 + 98.836);
    if (cap >= 5 && s > 909999)
        return 5;
    if (cap >= 4 && s > 709999)
        return 4;
    if (cap >= 3 && s >= 510000)
        return 3;
    if (cap >= 2 && s >= 310000)
        return 2;
    return 1;
}

TvmChannel::TvmChannel(ChannelHost *host, const std::string &channelId, const std::string &roomId,
                       plon::ProcessPacingThreadPool *pool)
    : host_(host), transport_(channelId, roomId, pool), fromId_(channelId), peerChannel_(channelId != roomId)
{
    selfIndex_ = host_ ? host_->SelfIndex() : 0;
    // A peer is asked for its audio from the start; the media server only when asked.
    audioRequestSent_ = peerChannel_;
}

TvmChannel::~TvmChannel()
{
    transport_.RegisterSendTransport(nullptr);
    transport_.RegisterIncomingTVCPCallback(nullptr);
    transport_.RegisterIncomingTVCPVideoCallback(nullptr);
}

void TvmChannel::InitTvmTvcp()
{
    plon::MediaProfile *p = host_ ? host_->ChannelProfile() : nullptr;
    const int self = selfIndex_;
    transport_.RegisterSendTransport(this);
    transport_.RegisterIncomingTVCPVideoCallback(this);
    transport_.RegisterIncomingTVCPCallback(this);
    transport_.SetIndex(static_cast<uint16_t>(self));
    transport_.SetSendingStatus(self > 0);
    transport_.EnableNetwUpdate(self > 0);
    const int mtu = p ? p->mtu() : 1236;
    transport_.SetMtu(static_cast<uint16_t>(std::max(mtu - 28, 0)));
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        serverReport_.clear();
    }
    transport_.SetSendStorePacketsStatus(true, true, 512);
    transport_.SetNackStatus(true);
    levels_.SetMediaProfile(p);
    padding_.setActorId(self);

    int minSend = config("bitrate.min.send.bwe", 100);
    int minRecv = config("bitrate.min.recv.bwe", 100);
    int start = -1, maxSend = 1500, maxRecv = 1500;
    if (p) {
        // The sufficient TMMBR: request level 5 of the layer the room usually needs.
        const plon::tagPLON_SVC_OPTS &t = *p->getSVCLayersProfile();
        const int s = t.spatialLayers;
        int layer = 0;
        if (s >= 2)
            layer = p->getVideoPreferTemporal() == 3 ? (s < 3 ? 0 : s - 2) : 1;
        transport_.SetAsufficentTmmbr(t.reqBitrates[layer][4] + 100000);

        const int top = s > 0 ? std::min(s, PLON_SVC_MAX_SLAYER_NUM) - 1 : -1;
        start = p->getStartTmmbr();
        if (start == -1 && top >= 0) {
            const double px = double(t.layers[top].width) * t.layers[top].height;
            const double x = std::pow(px / 100000.0, 0.7);
            start = static_cast<int>(x * 1.5 * 80 * 0.974 + 0.5);
            start = start <= 0 ? -1 : start <= 450 ? 500 : start + 50;
            const int m = static_cast<int>(x * 0.5 * 80 * 1.071 + 0.5);
            if (m >= 1)
                minSend = minRecv = m + 50;
        }
        if (p->minSendBwe() >= 1)
            minSend = p->minSendBwe();
        if (p->minRecvBwe() >= 1)
            minRecv = p->minRecvBwe();
        const int fallback = top >= 0 ? static_cast<int>((t.layers[top].bitrate / 1000 + 600) * 2.5) : 1500;
        maxSend = p->maxSendBwe() >= 1 ? p->maxSendBwe() : fallback;
        maxRecv = p->maxRecvBwe() >= 1 ? p->maxRecvBwe() : fallback;
    }
    transport_.SetRangeTmmbrRecv(minSend, maxSend);
    transport_.SetRangeTmmbrSend(static_cast<uint32_t>(minRecv), static_cast<uint32_t>(maxRecv));
    if (start >= 1) {
        transport_.SetStartTmmbr(static_cast<uint32_t>(start));
        transport_.UpdateTargetRate(static_cast<uint32_t>(start), 0);
    }

    bool present = false;
    bool nackUsable = true;
    int v = config("nack.history.enable", 0, &present);
    if (present) {
        transport_.SetSendStorePacketsStatus(v != 0, true, 512);
        nackUsable = v != 0;
    }
    v = config("nack.request.enable", 0, &present);
    if (present)
        transport_.SetNackStatus(v != 0);
    v = config("nack.history.time", 0, &present);
    if (present)
        transport_.SetNackHistoryTime(static_cast<uint32_t>(v));
    v = config("nack.high.rtt.threshold", 600, &present);
    if (present)
        transport_.SetNackHighRttThreshold(static_cast<uint32_t>(v));
    levels_.SetNackParam(nackUsable, v);
    v = config("bitrate.client.fixed.upload", 0, &present);
    if (present)
        transport_.SetFixedTmmbrRecv(v);
    v = config("bitrate.client.fixed.download", 0, &present);
    if (present)
        transport_.SetFixedTmmbrSend(v);
    v = config("upbandwidth.detect.enable", 0, &present);
    if (present)
        transport_.SetUpBandWidthDetection(v != 0);
    maxPredictBitrate_ = transport_.SetMaxPredictBitrate(levels_.GetMaxNeedBitrate());

    static const char *const kDetect[6] = {"upbandwidth.small.detect.interval", "upbandwidth.large.detect.interval",
                                           "upbandwidth.detect.close.threshold", "upbandwidth.detect.max.time",
                                           "upbandwidth.first.detect.interval",
                                           "upbandwidth.first.detect.max.bitrate"};
    uint32_t detect[6];
    int have = 0;
    for (; have < 6; ++have) {
        detect[have] = static_cast<uint32_t>(config(kDetect[have], 0, &present));
        if (!present)
            break;
    }
    if (have == 6)
        transport_.SetUpBandWidthDetectParam(detect[0], detect[1], detect[2], detect[3], detect[4], detect[5]);

    if (host_) {
        const int keys[5] = {13, 14, 15, 16, 17};
        const int64_t values[5] = {maxSend, minSend, maxRecv, minRecv, mtu};
        host_->KelvraDataRecord(keys, values, 5, false);
    }
}

void TvmChannel::SetSelfIndex(int index)
{
    selfIndex_ = index;
    transport_.SetIndex(static_cast<uint16_t>(index));
    transport_.SetSendingStatus(index > 0);
    transport_.EnableNetwUpdate(index > 0);
    {
        std::lock_guard<std::mutex> hold(reportLock_);
        serverReport_.clear();
    }
    padding_.setActorId(index);
}

void TvmChannel::SetResend(int audio, int video, int screen)
{
    audioResend_ = audio;
    videoResend_ = video;
    screenResend_ = screen;
}

void TvmChannel::SetVideoSendLevels(const uint8_t levels[4], int topLayer)
{
    for (int i = 0; i < 4; ++i)
        videoLevels_[i] = levels[i];
    topLayer_ = topLayer;
}

void TvmChannel::SetScreenSendLevels(const uint8_t levels[4])
{
    for (int i = 0; i < 4; ++i)
        screenLevels_[i] = levels[i];
}

int TvmChannel::SendData(uint8_t kind, int index, const uint8_t *data, int length, uint16_t flags, uint8_t extra)
{
    if (length <= 0 || !data) {
        TVM_LOG(plon::kLogFatal, "send len less than zero error.");
        return -1;
    }
    if (length > 0xFFFF) {
        TVM_LOG(plon::kLogFatal, "send len %d over 65535 error.", length);
        return -1;
    }
    const int layer = (flags >> 2) & 3;
    const uint8_t version = static_cast<uint8_t>((flags >> 8) & 0xF);
    int resend = 0;
    bool store = false;
    switch (kind) {
    case 1:
        if (!audioWanted_)
            return 0;
        resend = audioResend_;
        break;
    case 3:
        if (screenLevels_[layer] == 0)
            return 0;
        resend = screenResend_;
        store = true;
        break;
    case 2: {
        if (version != 0 && videoAsScreenPending_.exchange(false))
            levels_.SetCodecMode(false);
        const bool named = layer == ((flags >> 4) & 3) && layer < topLayer_;
        if (videoLevels_[layer] == 0 && !named)
            return 0;
        resend = videoResend_;
        store = true;
        break;
    }
    default:
        break;
    }
    if (store) {
        if (resend != 0 && (flags & 0x40))
            resend = static_cast<int>(static_cast<unsigned>(resend * 1.5 + 0.5));
        store = !isRedFec(data, length);
    }
    return transport_.BuildTVMheaderAndSend(static_cast<uint16_t>(index), version, kind, extra, data,
                                            static_cast<uint16_t>(length), static_cast<uint32_t>(resend), store);
}

int TvmChannel::SendPacket(const char *toId, const uint8_t *data, int length, uint8_t kind)
{
    if (!toId || fromId_ != toId) {
        TVM_LOG(plon::kLogFatal, "SendPacket for %s on channel %s dropped", toId ? plon::niceId(toId).c_str() : "(null)",
                plon::niceId(fromId_).c_str());
        return -1;
    }
    if (!host_ || !host_->SendPacket(fromId_, data, length, kind, sendContext_))
        return -1;
    return length;
}

int TvmChannel::IncomingPacket(const plon::TVMHeader &header, const uint8_t *data, uint32_t length)
{
    return transport_.IncomingPacket(header, data, length);
}

int TvmChannel::IncomingPacket(const plon::TVCPHeader &header, const uint8_t *data, uint32_t length)
{
    return transport_.IncomingPacket(header, data, length);
}

int TvmChannel::SendKeyFrameRequest(uint16_t index, uint8_t streamType)
{
    return transport_.SendKeyFrameRequest(index, streamType);
}

void TvmChannel::OnReceivedIntraFrameRequest(int index, uint8_t streamType)
{
    if (host_)
        host_->OnReceivedIntraFrameRequest(index, streamType);
}


void TvmChannel::OnNetworkChanged(uint8_t lossPercent, uint16_t rtt) { levels_.UpdateNetworkState(lossPercent, rtt); }

void TvmChannel::OnBandwidthEstimateUpdate(bool sendSide, uint32_t bps)
{
    if (!sendSide) {
        recvEstimate_ = bps;
        return;
    }
    // The same estimate again within a second changes nothing.
    const uint64_t now = fenra_time();
    if (haveEstimate_ && bps == lastEstimate_ && now - lastEstimateTime_ <= 1000)
        return;
    haveEstimate_ = true;
    lastEstimate_ = bps;
    lastEstimateTime_ = now;
    sendEstimate_ = bps;
    ++estimatesTaken_;
    UploadBitrateDistribution(bps);
}

void TvmChannel::OnUploadNetworkUpdate(const uint8_t *data, uint32_t length)
{
    if (host_)
        host_->OnUploadNetworkUpdate(data, length);
}

void TvmChannel::OnServerReportUpdate(const uint8_t *data, uint32_t length)
{
    // No format byte: nothing to read.
    if (!data || length == 0)
        return;
    std::string text;
    if (data[0] == 0) {
        text.assign(reinterpret_cast<const char *>(data) + 1, length - 1);
    } else if (data[0] == 1) {
        // One byte more than the longest report, for its terminator.
        std::vector<char> out(kMaxServerReport + 1, 0);
        const size_t n =
            shoco_decompress(reinterpret_cast<const char *>(data) + 1, length - 1, out.data(), out.size());
        if (n > kMaxServerReport)
            return;
        text.assign(out.data(), n);
    } else {
        return;
    }
    std::lock_guard<std::mutex> hold(reportLock_);
    serverReport_ = std::move(text);
}

std::string TvmChannel::ServerReport()
{
    std::lock_guard<std::mutex> hold(reportLock_);
    return serverReport_;
}

int TvmChannel::GetRtt()
{
    uint8_t fraction = 0;
    uint32_t lost = 0, zero = 0, highest = 0, jitter = 0, averageJitter = 0;
    uint16_t rtt = 0, averageRtt = 0;
    if (transport_.GetSendTvcpStatistics(&fraction, &lost, &zero, &highest, &jitter, &averageJitter, &rtt,
                                         &averageRtt) != 0)
        return 0;
    return rtt;
}

void TvmChannel::GetStats(uint32_t *sendEstimate, uint32_t *recvEstimate, uint32_t *sendKbps, uint32_t *recvKbps,
                          uint32_t *sendJitter, uint32_t *recvJitter, uint32_t *sendLoss, uint32_t *recvLoss,
                          uint32_t *sendLost, uint32_t *recvLost)
{
    const auto put = [](uint32_t *out, uint32_t v) {
        if (out)
            *out = v;
    };
    put(sendEstimate, sendEstimate_);
    put(recvEstimate, recvEstimate_);
    put(sendKbps, sendKbps_);
    put(recvKbps, recvKbps_);
    put(sendJitter, sendJitter_);
    put(recvJitter, recvJitter_);
    put(sendLoss, sendLoss_);
    put(recvLoss, recvLoss_);
    put(sendLost, sendLost_);
    put(recvLost, recvLost_);
}

std::string TvmChannel::GetStatistics()
{
    std::string out;
    const auto row = [&](const char *label, const std::string &value) {
        out += label;
        out += value;
        out += "\r\n";
    };
    const auto num = [](uint64_t v) { return std::to_string(v); };
    const auto packets = [&](const plon::tvm_stats &c) {
        return num(c.mediaPackets) + "|" + num(c.paddingPackets) + "|" + num(c.redundantPackets) + "|" +
               num(c.retransmittedPackets);
    };
    uint32_t sendBitrate = 0, recvBitrate = 0;
    plon::tvm_stats sent{}, received{};
    const bool tvm = transport_.GetTvmStatistics(&sendBitrate, &sent, &recvBitrate, &received) == 0;
    uint8_t fraction = 0;
    uint32_t lost = 0, zero = 0, highest = 0, jitter = 0, averageJitter = 0;
    uint16_t rtt = 0, averageRtt = 0;
    const bool tvcp = transport_.GetSendTvcpStatistics(&fraction, &lost, &zero, &highest, &jitter, &averageJitter,
                                                       &rtt, &averageRtt) == 0;
    if (tvm && tvcp && (sent.mediaPackets || sendBitrate || fraction)) {
        sendKbps_ = sendBitrate / 1000;
        sendJitter_ = jitter;
        sendLoss_ = fraction * 100u / 255u;
        sendLost_ = lost;
        out += "Send Statistic:\r\n";
        row("  Packets:       ", packets(sent));
        row("  RTT:           ", num(rtt));
        row("  Jitter:        ", num(jitter));
        row("  Lost:          ", num(lost));
        row("  LostRate:      ", num(sendLoss_));
        row("  RelayLost:     ", num(relayLoss_));
        row("  RelayRtt:      ", std::to_string(relayRtt_.load()));
        row("  BitRate/BWE:   ", num(sendKbps_) + "/" + num(sendEstimate_ / 1000));
        row("  AudioResend:   ", std::to_string(audioResend_.load()));
        row("  VideoResend:   ", std::to_string(videoResend_.load()));
        row("  ScreenResend:  ", std::to_string(screenResend_.load()));
        row("  MaxPredKbps:   ", num(maxPredictBitrate_ / 1000));
    }
    uint8_t rfraction = 0;
    uint32_t rlost = 0, loss10 = 0, rhighest = 0, lastReceive = 0, rjitter = 0, raverage = 0;
    if (transport_.GetReceivedTvcpStatistics(&rfraction, &rlost, &loss10, &rhighest, &lastReceive, &rjitter,
                                             &raverage) == 0 &&
        (received.mediaPackets || recvBitrate || rfraction)) {
        recvKbps_ = recvBitrate / 1000;
        recvJitter_ = rjitter;
        recvLoss_ = rfraction * 100u / 255u;
        recvLost_ = rlost;
        out += "Recv Statistic:\r\n";
        row("  Packets:       ", packets(received));
        row("  Jitter:        ", num(rjitter));
        row("  Lost:          ", num(rlost));
        row("  Lost Ratio:    ", num(recvLoss_));
        row("  BitRate/BWE:   ", num(recvKbps_) + "/" + num(recvEstimate_ / 1000));
    }
    const std::string report = ServerReport();
    if (!report.empty())
        out += report + "\r\n";
    return out;
}

int TvmChannel::GetNetWorkState()
{
    uint8_t fraction = 0;
    uint32_t lost = 0, loss10 = 0, highest = 0, lastReceive = 0, jitter = 0, average = 0;
    if (transport_.GetReceivedTvcpStatistics(&fraction, &lost, &loss10, &highest, &lastReceive, &jitter, &average) != 0)
        return 0;
    int count = 5;
    if (levelRequested_) {
        int send = 0, receive = 0;
        transport_.GetBwSatus(&send, &receive);
        count = receive;
    }
    // The transport's clock wraps: the age is an unsigned difference.
    const uint32_t age = plon::GetTimeInMs() - lastReceive;
    count = std::max(0, count - static_cast<int>(std::min<uint32_t>(age / 1200, 100)));
    return evalNetwStatus(0, loss10, jitter, static_cast<unsigned>(count));
}


// ---- Level requests and control messages ----

namespace {

bool allZero(const uint8_t levels[4])
{
    return !levels[0] && !levels[1] && !levels[2] && !levels[3];
}

// A layer that was off is on now: the encoder needs a key frame.
bool switchedOn(const uint8_t before[4], const uint8_t after[4])
{
    for (int i = 0; i < 4; ++i)
        if (!before[i] && after[i])
            return true;
    return false;
}

void loadLevels(const std::atomic<uint8_t> from[4], uint8_t to[4])
{
    for (int i = 0; i < 4; ++i)
        to[i] = from[i];
}

void storeLevels(std::atomic<uint8_t> to[4], const uint8_t from[4])
{
    for (int i = 0; i < 4; ++i)
        to[i] = from[i];
}

} // namespace

int TvmChannel::sendWad(uint16_t id, const uint8_t *data, uint16_t length)
{
    return transport_.SendWAD(id, data, length, -1);
}

void TvmChannel::noteLevelRequested()
{
    // Under the request lock.
    levelRequested_ = !videoRequests_.empty() || !allZero(screenRequest_);
}

int TvmChannel::SendSvcLevelRequest(uint16_t index, uint8_t streamType, const uint8_t *levels, bool force)
{
    if (streamType == kStreamTypeScreen) {
        uint8_t send[4];
        uint8_t flag;
        {
            std::lock_guard<std::recursive_mutex> hold(requestLock_);
            if (levels) {
                if (!force && std::memcmp(levels, screenRequest_, 4) == 0)
                    return 0;
                flag = force || switchedOn(screenRequest_, levels) ? 1 : 0;
                std::memcpy(screenRequest_, levels, 4);
            } else {
                // A re-ask without levels repeats the levels in force.
                flag = force ? 1 : 0;
            }
            std::memcpy(send, screenRequest_, 4);
            noteLevelRequested();
        }
        return transport_.SendSvcLevelRequest(kStreamTypeScreen, &index, send, &flag, 1);
    }
    if (streamType != kStreamTypeVideo)
        return -1;
    std::vector<uint16_t> ids;
    std::vector<uint8_t> items, flags;
    {
        std::lock_guard<std::recursive_mutex> hold(requestLock_);
        auto it = videoRequests_.find(index);
        if (it == videoRequests_.end()) {
            if (!levels || allZero(levels))
                return 0;
            SubscribeInfo &entry = videoRequests_[index];
            std::memcpy(entry.levels, levels, 4);
            entry.key = 1;
        } else if (!levels) {
            it->second.key = force ? 1 : 0;
        } else if (allZero(levels)) {
            videoRequests_.erase(it);
            ids.push_back(index);
            items.insert(items.end(), 4, 0);
            flags.push_back(0);
        } else if (force) {
            std::memcpy(it->second.levels, levels, 4);
            it->second.key = 1;
        } else {
            if (std::memcmp(it->second.levels, levels, 4) == 0)
                return 0;
            if (switchedOn(it->second.levels, levels))
                it->second.key = 1;
            std::memcpy(it->second.levels, levels, 4);
        }
        for (auto &[id, entry] : videoRequests_) {
            ids.push_back(id);
            items.insert(items.end(), entry.levels, entry.levels + 4);
            flags.push_back(entry.key);
            entry.key = 0;
        }
        noteLevelRequested();
    }
    if (ids.empty())
        return 0;
    return transport_.SendSvcLevelRequest(kStreamTypeVideo, ids.data(), items.data(), flags.data(),
                                          static_cast<int>(ids.size()));
}

int TvmChannel::GetSvcLevelRequest(uint16_t index, uint8_t streamType, uint8_t levels[4])
{
    std::memset(levels, 0, 4);
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    if (streamType == kStreamTypeScreen) {
        std::memcpy(levels, screenRequest_, 4);
        return 0;
    }
    if (streamType != kStreamTypeVideo)
        return -1;
    auto it = videoRequests_.find(index);
    if (it == videoRequests_.end())
        return -1;
    std::memcpy(levels, it->second.levels, 4);
    return 0;
}

void TvmChannel::OnReceivedWADData(int index, uint16_t wadId, uint16_t length, const uint8_t *data,
                                   bool discontinuity)
{
    // The media server speaks for the room under index 0; a peer under its own.
    if (!peerChannel_ && index != 0) {
        TVM_LOG(plon::kLogWarn, "%s: wad %u from index %d ignored", plon::niceId(fromId_).c_str(), unsigned(wadId),
                index);
        return;
    }
    if (!data)
        length = 0;
    switch (wadId) {
    case kWadVideoLevels:
    case kWadScreenLevels: {
        const uint8_t type = wadId == kWadVideoLevels ? kStreamTypeVideo : kStreamTypeScreen;
        for (uint32_t at = 0; at + 5 <= length; at += 5) {
            const uint8_t *p = data + at;
            uint8_t levels[4] = {uint8_t(p[2] >> 4), uint8_t(p[2] & 0x0F), uint8_t(p[3] >> 4), uint8_t(p[3] & 0x0F)};
            _OnReceivedSvcLevelRequset(plon::BufferToUWord16(p), type, levels, discontinuity || (p[4] & 0x80));
        }
        break;
    }
    case kWadAudioRequest:
        if (length >= 1) {
            audioWanted_ = data[0] != 0;
            levels_.UpdateAudioSubState(data[0] != 0);
        }
        break;
    case kWadRelayState:
        if (length >= 5) {
            relayLoss_ = data[0];
            relayRtt_ = static_cast<int>(std::min<uint32_t>(plon::BufferToUWord32(data + 1), INT32_MAX));
            levels_.UpdateRelayNetworkState(relayLoss_, relayRtt_);
        }
        break;
    case kWadShareData:
        if (host_)
            host_->OnShareData(data, length);
        break;
    case kWadLevelReport:
        if (length >= 4)
            TVM_LOG(plon::kLogInfo, "%d-->%d video=[%x|%x|%x|%x]", int(plon::BufferToUWord16(data)), selfIndex_.load(),
                    unsigned(data[2] >> 4), unsigned(data[2] & 0x0F), unsigned(data[3] >> 4),
                    unsigned(data[3] & 0x0F));
        break;
    default:
        break;
    }
}

void TvmChannel::_OnReceivedSvcLevelRequset(uint32_t index, uint8_t streamType, uint8_t levels[4], bool key)
{
    if (streamType != kStreamTypeVideo && streamType != kStreamTypeScreen)
        return;
    const int n = std::clamp(host_ ? host_->GetSpatioLayerNum(streamType) : 0, 0, 4);
    bool above = false;
    for (int i = n; i < 4; ++i) {
        above = above || levels[i] != 0;
        levels[i] = 0;
    }
    // A layer above the encoded ones asks for the best of the top one.
    if (above && n >= 1)
        levels[n - 1] = 15;
    if (streamType == kStreamTypeScreen) {
        storeLevels(recvScreenSub_, levels);
        levels_.UpdateSubscribeState(levels, kStreamTypeScreen);
        if (levels_.CheckUpdate(true) || key)
            applyDecision(false, key);
    } else {
        storeLevels(recvVideoSub_, levels);
        levels_.UpdateSubscribeState(levels, kStreamTypeVideo);
        if (levels_.CheckUpdate(true) || key)
            applyDecision(key, false);
    }
    SetMaxPredictBitrate();
    TVM_LOG(plon::kLogInfo, "<%s: %s=%x:[%x|%x|%x|%x]:%d", plon::niceId(fromId_).c_str(),
            streamType == kStreamTypeVideo ? "video" : "screen", unsigned(index), unsigned(levels[0]),
            unsigned(levels[1]), unsigned(levels[2]), unsigned(levels[3]), key ? 1 : 0);
}

void TvmChannel::UpdateVideoEncoderSendLevel(const uint8_t levels[4], bool force)
{
    uint8_t before[4];
    loadLevels(videoLevels_, before);
    uint8_t key = 1;
    if (!force) {
        if (std::memcmp(before, levels, 4) == 0)
            return;
        key = switchedOn(before, levels) ? 1 : 0;
    }
    int top = 0;
    for (int i = 3; i > 0; --i)
        if (levels[i]) {
            top = i;
            break;
        }
    SetVideoSendLevels(levels, top);
    videoKey_ = key;
    if (host_)
        host_->OnRequiredSvcLevelChanged(kStreamTypeVideo);
}

void TvmChannel::UpdateEncodeSendLevel(const VideoLevelController::ResControlState &state, bool forceVideo,
                                       bool forceScreen)
{
    UpdateVideoEncoderSendLevel(state.videoLevels, forceVideo);
    const uint8_t screen[4] = {state.screenLevel, 0, 0, 0};
    uint8_t before[4];
    loadLevels(screenLevels_, before);
    if (forceScreen || std::memcmp(before, screen, 4) != 0) {
        const uint8_t key = forceScreen || switchedOn(before, screen) ? 1 : 0;
        SetScreenSendLevels(screen);
        screenKey_ = key;
        if (host_)
            host_->OnRequiredSvcLevelChanged(kStreamTypeScreen);
    }
    if (host_)
        host_->OnFecChanged(state.audioRed != 0, state.videoFec, state.screenFec);
    SetResend(state.audioResend, state.videoResend, state.screenResend);
}

void TvmChannel::UploadBitrateDistribution(uint32_t estimate)
{
    levels_.UpdateBitrate(static_cast<int>(std::min<uint32_t>(estimate, INT32_MAX)));
    if (!levels_.CheckUpdate(false))
        return;
    const VideoLevelController::ResControlState state = applyDecision(false, false);
    transport_.SetNackBitrate(static_cast<uint32_t>(std::max(state.nackBitrate, 0)));
    const uint32_t now = plon::GetTimeInMs();
    uint32_t padding = 0;
    if (state.limited) {
        padding = padding_.needPadding(now) ? 1 : 0;
    } else {
        padding_.stopPadding(now);
    }
    transport_.UpdateTargetRate(levels_.GetCurrentBitrate() / 1000, padding);
}

void TvmChannel::UpdatePubStateChanged(bool audio, bool video, bool screen)
{
    levels_.UpdatePubState(audio, video, screen);
    if (!screen && levels_.SetAdaptiveScreenBitrate(0)) {
        const uint8_t off[5] = {0, 0, 0, 0, 0};
        sendWad(kWadAdaptiveScreen, off, sizeof(off));
    }
    if (levels_.CheckUpdate(true))
        applyDecision(false, false);
}

VideoLevelController::ResControlState TvmChannel::applyDecision(bool forceVideo, bool forceScreen)
{
    if (beforeLevelApply_)
        beforeLevelApply_();
    // The decision is read again under the lock: a thread that decided
    // earlier but applies later then applies the newest decision, never its
    // own older one (which would hold until something decided again).
    std::lock_guard<std::recursive_mutex> hold(applyLock_);
    const VideoLevelController::ResControlState state = levels_.GetControlState();
    UpdateEncodeSendLevel(state, forceVideo, forceScreen);
    return state;
}

uint32_t TvmChannel::SetMaxPredictBitrate()
{
    maxPredictBitrate_ = transport_.SetMaxPredictBitrate(levels_.GetMaxNeedBitrate());
    return maxPredictBitrate_;
}

int TvmChannel::SendVideoProtect(bool on)
{
    levels_.SetVideoProtect(on);
    TVM_LOG(plon::kLogInfo, "%d>%s: videoprotect=%d", selfIndex_.load(), plon::niceId(fromId_).c_str(), on ? 1 : 0);
    const uint8_t b = on ? 1 : 0;
    return sendWad(kWadVideoProtect, &b, 1);
}

int TvmChannel::RequestResetVideoLevel()
{
    TVM_LOG(plon::kLogInfo, "%d>%s: reset svc", selfIndex_.load(), plon::niceId(fromId_).c_str());
    // No payload: the transport needs a buffer all the same.
    static const uint8_t none = 0;
    return sendWad(kWadVideoLevels, &none, 0);
}

int TvmChannel::SendAudioRequest(const std::string &id, bool on)
{
    if (id != fromId_)
        return -1;
    audioRequestSent_ = on;
    TVM_LOG(plon::kLogInfo, "%d>%s: audio=%d", selfIndex_.load(), plon::niceId(fromId_).c_str(), on ? 1 : 0);
    const uint8_t b = on ? 1 : 0;
    return sendWad(kWadAudioRequest, &b, 1);
}

int TvmChannel::SendVideoCaptureFps(int fps)
{
    levels_.UpdateCaptureFps(fps);
    TVM_LOG(plon::kLogInfo, "%d>%s: vcfps=%d", selfIndex_.load(), plon::niceId(fromId_).c_str(), fps);
    const uint8_t b = static_cast<uint8_t>(std::clamp(fps, 0, 255));
    return sendWad(kWadCaptureFps, &b, 1);
}

int TvmChannel::SetAdaptiveScreenBitrate(uint32_t bitrate)
{
    if (!levels_.SetAdaptiveScreenBitrate(bitrate))
        return 0;
    uint8_t b[5] = {0};
    plon::AssignUWord32ToBuffer(b + 1, bitrate);
    return sendWad(kWadAdaptiveScreen, b, sizeof(b));
}

int TvmChannel::InformCodecChanged(plon::CodecType type)
{
    if (!levels_.SetCodecType(type))
        return 0;
    const uint8_t b = static_cast<uint8_t>(type);
    return sendWad(kWadCodec, &b, 1);
}

int TvmChannel::InformVideoAsScreen(bool on)
{
    if (!levels_.SetVideoAsScreen(on))
        return 0;
    uint8_t b[6] = {uint8_t(on ? 1 : 0), 0, 0, 0, 0, 0};
    if (on) {
        videoAsScreenPending_ = true;
        levels_.SetCodecMode(true);
        plon::MediaProfile *p = host_ ? host_->ChannelProfile() : nullptr;
        if (p) {
            const plon::tagPLON_SVC_OPTS &t = *p->getScreenSVCLayersProfile();
            uint32_t fps = 0, total = 0;
            for (int i = 0; i < std::min<int>(t.spatialLayers, PLON_SVC_MAX_SLAYER_NUM); ++i) {
                fps = std::max<uint32_t>(fps, static_cast<uint32_t>(t.layers[i].frameRate));
                total += static_cast<uint32_t>(std::max(t.layers[i].bitrate, 0));
            }
            b[1] = static_cast<uint8_t>(std::min<uint32_t>(fps, 255));
            plon::AssignUWord32ToBuffer(b + 2, total);
        }
    }
    return sendWad(kWadVideoAsScreen, b, sizeof(b));
}

int TvmChannel::SendRemoteActorMosFpsRes(const uint8_t *data, int length)
{
    if (!data || length < 0 || length > static_cast<int>(plon::kTvcpMaxWadData))
        return -1;
    return sendWad(kWadMosFpsRes, data, static_cast<uint16_t>(length));
}

bool TvmChannel::TakeBitrateSample(uint32_t now)
{
    if (now - lastSampleTime_ < 100)
        return false;
    lastSampleTime_ = now;
    ++samples_;
    return true;
}

void TvmChannel::VideoSendLevels(uint8_t levels[4]) const { loadLevels(videoLevels_, levels); }
void TvmChannel::ScreenSendLevels(uint8_t levels[4]) const { loadLevels(screenLevels_, levels); }
void TvmChannel::ReceivedVideoSubscription(uint8_t levels[4]) const { loadLevels(recvVideoSub_, levels); }
void TvmChannel::ReceivedScreenSubscription(uint8_t levels[4]) const { loadLevels(recvScreenSub_, levels); }

} // namespace tvmc
