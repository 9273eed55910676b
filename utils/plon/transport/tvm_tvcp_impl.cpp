/*
 * Joins the four parts of one transport engine, a media sender and receiver and a TVCP sender and
 * receiver, into one object that forwards outside calls to the part concerned. The receiver and
 * both TVCP parts are given this object, so feedback can cross between them: a NACK reaches the
 * media sender's history, and a rate from the peer is kept for probing. Process is the periodic
 * pass that sends reports and NACKs, repeats unacknowledged application data and drives probing
 * and keep-alives. main_ guards the index, NACK settings, last peer rate and configuration log,
 * while wadLock_ guards the application data awaiting acknowledgement.
 */
#include "utils/plon/transport/tvm_tvcp_impl.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "utils/plon/plon_log.h"

namespace plon {

namespace {
// Size of the array Process offers to GetNackList, and so the most sequence numbers one of its
// NACKs can carry.
constexpr uint16_t kNackListMax = 410;
// At 5 bytes per stream a full batch is 203 * 5 = 1015 bytes, which is also the size of the stack
// buffer in SendSvcLevelRequest.
constexpr int kLevelStreamsPerWad = 203;
constexpr uint16_t kLevelWadVideo = 1;
constexpr uint16_t kLevelWadScreen = 2;
} // namespace

// A peer equal to name changes the form of the log prefixes, see prompt. A null pool leaves the
// pacing passes to the caller.
TvmTvcpImpl::TvmTvcpImpl(const std::string &name, const std::string &peer, ProcessPacingThreadPool *pool)
    : name_(name), peer_(peer), tvmSender_(new TVMSender(name, pool)), tvmReceiver_(new TVMReceiver(this, name)),
      tvcpSender_(new TVCPSender(this, name)), tvcpReceiver_(new TVCPReceiver(this, name))
{
}

TvmTvcpImpl::~TvmTvcpImpl()
{
    // The sender's pacer leaves its pacing thread first: a pass may still
    // send through the other parts.
    tvmSender_.reset();
}

// The TVCP sender is tried only after the media sender has accepted the transport, and its result
// is then the one returned.
int TvmTvcpImpl::RegisterSendTransport(TVMTransport *transport)
{
    if (tvmSender_->RegisterSendTransport(transport) != 0)
        return -1;
    return tvcpSender_->RegisterSendTransport(transport);
}

int TvmTvcpImpl::RegisterIncomingTVCPCallback(TvcpFeedback *feedback)
{
    return tvcpReceiver_->RegisterIncomingTVCPCallback(feedback);
}

int TvmTvcpImpl::RegisterIncomingTVCPVideoCallback(TvcpVideoFeedback *feedback)
{
    return tvcpReceiver_->RegisterIncomingTVCPVideoCallback(feedback);
}

void TvmTvcpImpl::SetIndex(uint16_t index)
{
    TVM_LOG(kLogInfo, "%s: index=%d", prompt("/", 0).c_str(), int(index));
    fenra::Lock lock(main_.handle());
    index_ = index;
}

uint16_t TvmTvcpImpl::Index()
{
    fenra::Lock lock(main_.handle());
    return index_;
}

void TvmTvcpImpl::SetMtu(uint16_t mtu)
{
    noteConfig("SetMtu", {mtu});
    tvmSender_->SetMtu(mtu);
}

void TvmTvcpImpl::SetSendingStatus(bool sending) { tvcpSender_->SetSendingStatus(sending); }

void TvmTvcpImpl::EnableNetwUpdate(bool enable)
{
    TVM_LOG(kLogInfo, "%s: netw update=%d", prompt("/", 0).c_str(), int(enable));
    tvmSender_->EnableNetwUpdate(enable);
}

int TvmTvcpImpl::BuildTVMheaderAndSend(uint16_t index, uint8_t version, uint8_t type, uint8_t subtype,
                                       const uint8_t *payload, uint16_t length, uint32_t copies, bool store)
{
    return tvmSender_->BuildTVMheaderAndSend(index, version, type, subtype, payload, length, copies, store);
}

int TvmTvcpImpl::IncomingPacket(const TVMHeader &header, const uint8_t *data, uint32_t length)
{
    return tvmReceiver_->IncomingTVMPacket(header, data, length);
}

// Takes the arrival time from the caller, for packets that were stamped before they got here.
int TvmTvcpImpl::IncomingPacket(const TVMHeader &header, const uint8_t *data, uint32_t length, uint32_t arrivalMs)
{
    return tvmReceiver_->IncomingTVMPacket(header, data, length, arrivalMs);
}

int TvmTvcpImpl::IncomingPacket(const TVCPHeader &header, const uint8_t *data, uint32_t length)
{
    return tvcpReceiver_->IncomingTVCPPacket(header, data, length);
}

// Every TVCP send in this file ends here. The argument order differs from that of
// TVCPSender::SendTVCP: the key frame stream and the byte argument come last here but ahead of the
// application data id there, so a change to either list must be matched by hand.
int TvmTvcpImpl::SendTVCPFull(uint32_t flags, uint16_t index, bool resend, uint16_t wadId, const uint8_t *data,
                              uint32_t length, uint16_t ackSequence, uint16_t nackCount, const uint16_t *nackList,
                              uint16_t keyFrameStreamId, uint8_t byteArgument)
{
    return tvcpSender_->SendTVCP(flags, index, resend, keyFrameStreamId, byteArgument, wadId, data, length,
                                 ackSequence, nackCount, nackList);
}

// One loss value, read at the start, serves the report, the NACK interval and probing, so the
// decisions of a pass agree with each other. Results of the sends are not passed on; the return is
// always 0.
int TvmTvcpImpl::Process()
{
    uint16_t index;
    bool nackEnabled;
    uint32_t lastNackTime, lastTmmbr, nackMaxRtt;
    std::vector<uint16_t> lastNack;
    {
        // Takes a snapshot so that main_ is free during the calls below. Setters or feedback that
        // arrive meanwhile take effect in the next pass.
        fenra::Lock lock(main_.handle());
        index = index_;
        nackEnabled = nackEnabled_;
        lastNackTime = lastNackTime_;
        lastTmmbr = lastTmmbr_;
        nackMaxRtt = nackMaxRtt_;
        lastNack = lastNack_;
    }
    const uint32_t loss = tvcpReceiver_->AvgLoss();
    tvcpSender_->UpdateSendTimes(static_cast<int>(loss));

    if (tvcpSender_->TimeToSendTVCPReport(false)) {
        // lastNack still holds the list of an earlier pass, so under heavy loss the report repeats
        // it in case that NACK was lost too. With 5 numbers remembered, a loss of 31 sends them
        // again and a loss of 30 does not.
        if (loss >= 31 && !lastNack.empty())
            SendTVCPFull(kTvcpReport | kTvcpTMMBR | kTvcpNACK, index, false, 0, nullptr, 0, 0,
                         static_cast<uint16_t>(lastNack.size()), lastNack.data());
        else
            SendTVCPFull(kTvcpReport | kTvcpTMMBR, index, false, 0, nullptr, 0, 0, 0, nullptr);
        // The receiver hears of the estimate only once the sender has a valid one.
        if (tvcpSender_->ValidBitrateEstimate())
            tvcpReceiver_->TriggerOnBandwidthEstimateUpdate(false, tvcpSender_->LatestBandwidthEstimate());
    }

    uint16_t rtt = 0;
    tvcpReceiver_->RTT(&rtt, nullptr, nullptr, nullptr);

    const uint32_t now = GetTimeInMs();
    // The limit is strict: a round trip equal to nackMaxRtt already stops NACKs, and a limit of 0
    // stops them altogether.
    if (nackEnabled && nackMaxRtt > rtt) {
        // The unsigned difference stays right when the millisecond clock wraps. NACKs are at least
        // 21 ms apart.
        if (now - lastNackTime > 20) {
            // Normally the round trip plus 10 ms, so 50 gives 60. On a slow link with heavy loss
            // it is capped at 100: a round trip of 200 with loss 80 gives 100, but with loss 70 it
            // gives 210.
            const uint16_t interval = rtt > 150 && loss > 70 ? 100 : static_cast<uint16_t>(rtt + 10);
            uint16_t list[kNackListMax];
            // Goes in as the capacity of list and comes back as the number of entries filled.
            uint16_t count = kNackListMax;
            tvmReceiver_->GetNackList(list, &count, interval);
            {
                // An empty list is stored as well, so that later reports stop repeating numbers
                // that are no longer missing.
                fenra::Lock lock(main_.handle());
                lastNackTime_ = now;
                lastNack_.assign(list, list + count);
            }
            if (count)
                SendTVCPFull(kTvcpNACK, index, false, 0, nullptr, 0, 0, count, list);
        }
    } else {
        // With NACKs off or the round trip too long, the old list is dropped; otherwise reports
        // would go on repeating it.
        fenra::Lock lock(main_.handle());
        lastNack_.clear();
    }

    // Unacknowledged application data goes again after twice the round trip
    // (at least 980 ms) and 20 ms.
    const uint32_t timeout = std::max<uint32_t>(2u * rtt, 980) + 20;
    // Payloads are copied under wadLock_ and sent after it is released, because GenerateWADSeqNum
    // needs the same lock to renew lastSend. As for the timeout, a round trip of 100 gives 980 +
    // 20 = 1000 ms and one of 600 gives 1200 + 20 = 1220 ms.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> resend;
    {
        fenra::Lock lock(wadLock_.handle());
        for (const auto &[id, entry] : wads_)
            if (!entry.acknowledged && now - entry.lastSend >= timeout)
                resend.emplace_back(id, entry.data);
    }
    for (const auto &[id, data] : resend) {
        TVM_LOG(kLogInfo, "%s: wad=%d:%d", prompt(">", index).c_str(), int(id), int(data.size()));
        SendTVCPFull(kTvcpWAD, index, true, id, data.data(), static_cast<uint32_t>(data.size()), 0, 0, nullptr);
    }

    // Probing runs only while sending is on and works from the peer's last rate as it stood at the
    // start of the pass.
    if (tvcpSender_->Sending())
        tvmSender_->ProcessBitrateDetect(index, lastTmmbr, rtt, loss);
    tvmSender_->ProcessNetwUpdate(index);
    return 0;
}

int TvmTvcpImpl::SendTVCP(uint32_t flags)
{
    const uint16_t index = Index();
    TVM_LOG(kLogInfo, "%s: tvcp=%d", prompt(">", index).c_str(), int(flags));
    return SendTVCPFull(flags, index, false, 0, nullptr, 0, 0, 0, nullptr);
}

int TvmTvcpImpl::SendKeyFrameRequest(uint16_t streamId, uint8_t streamType)
{
    // The stream type travels in the general byte argument.
    return SendTVCPFull(kTvcpKeyFrame, Index(), false, 0, nullptr, 0, 0, 0, nullptr, streamId, streamType);
}

// Packs 5 bytes per stream: the id, four 4-bit levels and a flag byte. levels holds four entries
// per stream, so it needs 4 * count bytes. A null array or a kind other than 2 or 3 sends nothing
// and returns 0. 250 streams go out as one batch of 203 and one of 47; if a full batch fails, the
// rest is not sent.
int TvmTvcpImpl::SendSvcLevelRequest(uint8_t kind, const uint16_t *ids, const uint8_t *levels, const uint8_t *flags,
                                     int count)
{
    if (!ids || !flags || !levels || (kind != 2 && kind != 3))
        return 0;
    const uint16_t wadId = kind == 2 ? kLevelWadVideo : kLevelWadScreen;
    const uint16_t index = Index();
    uint8_t buffer[kLevelStreamsPerWad * 5];
    int packed = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t *p = buffer + packed * 5;
        const uint8_t *l = levels + 4 * i;
        AssignUWord16ToBuffer(p, ids[i]);
        // Two levels share a byte and only their low four bits survive: levels 1, 2, 3, 4 become
        // 0x12 and 0x34.
        p[2] = static_cast<uint8_t>(l[0] << 4 | (l[1] & 0x0F));
        p[3] = static_cast<uint8_t>(l[2] << 4 | (l[3] & 0x0F));
        p[4] = flags[i] ? 0x80 : 0;
        TVM_LOG(kLogInfo, "%s: %s=%x:[%x|%x|%x|%x]:%d", prompt(">", index).c_str(), kind == 2 ? "video" : "scren",
                unsigned(ids[i]), unsigned(l[0]), unsigned(l[1]), unsigned(l[2]), unsigned(l[3]), flags[i] ? 1 : 0);
        if (++packed == kLevelStreamsPerWad) {
            if (SendWAD(wadId, buffer, static_cast<uint16_t>(packed * 5)) != 0)
                return -1;
            packed = 0;
        }
    }
    // Sends the remainder. Nothing is left when count is 0 or an exact multiple of the batch size.
    return packed ? SendWAD(wadId, buffer, static_cast<uint16_t>(packed * 5)) : 0;
}

int TvmTvcpImpl::SendWAD(uint16_t id, const uint8_t *data, uint16_t length, int index)
{
    // A negative index stands for the engine's own one.
    const uint16_t at = index < 0 ? Index() : static_cast<uint16_t>(index);
    return SendTVCPFull(kTvcpWAD, at, false, id, data, length, 0, 0, nullptr);
}

void TvmTvcpImpl::UpdateTargetRate(uint32_t pacingKbps, uint32_t paddingKbps)
{
    noteConfig("UpdateTargetRate", {pacingKbps, paddingKbps});
    tvmSender_->setTargetrate(Index(), pacingKbps, paddingKbps);
}

int TvmTvcpImpl::GetSendTvcpStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *zero,
                                       uint32_t *extendedHighestSequence, uint32_t *jitter, uint32_t *averageJitter,
                                       uint16_t *rtt, uint16_t *averageRtt)
{
    // Zeroed first, so fields that the receiver does not fill are reported as 0.
    TVCPPacketInformation info{};
    tvcpReceiver_->StatisticsReceived(info);
    if (fractionLost)
        *fractionLost = info.fractionLost;
    if (cumulativeLost)
        *cumulativeLost = info.cumulativeLost;
    if (zero)
        *zero = 0;
    if (extendedHighestSequence)
        *extendedHighestSequence = info.extendedHighestSequence;
    if (jitter)
        *jitter = info.jitter;
    if (averageJitter)
        *averageJitter = info.averageJitter;
    tvcpReceiver_->RTT(rtt, averageRtt, nullptr, nullptr);
    return 0;
}

int TvmTvcpImpl::GetReceivedTvcpStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost, uint32_t *lossPercent10s,
                                           uint32_t *extendedHighestSequence, uint32_t *lastReceiveTime,
                                           uint32_t *jitter, uint32_t *averageJitter)
{
    uint8_t f = 0;
    uint32_t c = 0, l = 0, e = 0, a = 0, j = 0, aj = 0;
    const bool have = tvmReceiver_->Statistics(&f, &c, &l, &e, &a, &j, &aj, false) == 0;
    const uint32_t tvcp = tvcpReceiver_->LastTVCPTime();
    // Without media statistics the counters read 0, but the last receive time can still come from
    // TVCP.
    if (!have) {
        f = 0;
        c = l = e = j = aj = 0;
        a = tvcp;
    } else if (static_cast<int32_t>(tvcp - a) > 0) {
        // The later of the media and TVCP times wins. The signed difference keeps this right
        // across a clock wrap: TVCP at 0x10 against media at 0xFFFFFFF0 differs by +32, so TVCP is
        // taken as newer.
        a = tvcp;
    }
    if (fractionLost)
        *fractionLost = f;
    if (cumulativeLost)
        *cumulativeLost = c;
    if (lossPercent10s)
        *lossPercent10s = l;
    if (extendedHighestSequence)
        *extendedHighestSequence = e;
    if (lastReceiveTime)
        *lastReceiveTime = a;
    if (jitter)
        *jitter = j;
    if (averageJitter)
        *averageJitter = aj;
    return 0;
}

int TvmTvcpImpl::GetTvmStatistics(uint32_t *sendBitrate, tvm_stats *sent, uint32_t *receiveBitrate,
                                  tvm_stats *received)
{
    if (sendBitrate)
        *sendBitrate = tvmSender_->BitRate();
    if (sent)
        tvmSender_->DataCounters(sent);
    if (receiveBitrate)
        *receiveBitrate = tvmReceiver_->BitRate();
    if (received)
        tvmReceiver_->DataCounters(received);
    return 0;
}

int TvmTvcpImpl::RTT(uint16_t *last, uint16_t *average, uint16_t *minimum, uint16_t *maximum)
{
    return tvcpReceiver_->RTT(last, average, minimum, maximum);
}

void TvmTvcpImpl::GetBwSatus(int *send, int *receive)
{
    if (send)
        *send = sendStatus_;
    if (receive)
        *receive = recvStatus_;
}

uint32_t TvmTvcpImpl::LastTmmbrReceived()
{
    fenra::Lock lock(main_.handle());
    return lastTmmbr_;
}

void TvmTvcpImpl::SetSendStorePacketsStatus(bool enable, bool copyPackets, uint16_t capacity)
{
    noteConfig("SetSendStorePacketsStatus", {enable, copyPackets, capacity});
    tvmSender_->SetStorePacketsStatus(enable, copyPackets, capacity);
    // The receiver stores packets only when the sender is not in copy mode: enable with
    // copyPackets false turns both on, enable with copyPackets true only the sender.
    tvmReceiver_->SetStorePacketsStatus(enable && !copyPackets, capacity);
}

int TvmTvcpImpl::SetNackStatus(bool enable)
{
    // noteConfig takes main_ itself, so it is called before the lock here.
    noteConfig("SetNackStatus", {enable});
    fenra::Lock lock(main_.handle());
    nackEnabled_ = enable;
    return 0;
}

void TvmTvcpImpl::SetNackHighRttThreshold(uint32_t ms)
{
    TVM_LOG(kLogDebug, "%s: NackMaxRtt=%d", prompt("/", 0).c_str(), int(ms));
    noteConfig("SetNackHighRttThreshold", {ms});
    fenra::Lock lock(main_.handle());
    nackMaxRtt_ = ms;
}

void TvmTvcpImpl::SetNackHistoryTime(uint32_t ms)
{
    TVM_LOG(kLogDebug, "%s: NackHistory=%d", prompt("/", 0).c_str(), int(ms));
    noteConfig("SetNackHistoryTime", {ms});
    tvmReceiver_->SetNackHistoryTime(ms);
}

void TvmTvcpImpl::SetNackBitrate(uint32_t bps) { tvmSender_->SetNackBitrate(bps); }

void TvmTvcpImpl::SetUpBandWidthDetection(bool enable)
{
    noteConfig("SetUpBandWidthDetection", {enable});
    tvmSender_->SetUpBandWidthDetection(enable);
}

uint32_t TvmTvcpImpl::SetMaxPredictBitrate(uint32_t bps)
{
    // The receiver takes an int, so larger values are clamped first: 3000000000 becomes
    // 2147483647. The log keeps the caller's figure, while the receiver's recommendation is what
    // gets applied and returned.
    const uint32_t value = tvcpReceiver_->GetRecommendMaxBitrate(static_cast<int>(std::min<uint32_t>(bps, INT_MAX)));
    noteConfig("SetMaxPredictBitrate", {bps});
    tvmSender_->SetMaxPredictBitrate(value);
    return value;
}

void TvmTvcpImpl::SetUpBandWidthDetectParam(uint32_t smallInterval, uint32_t largeInterval, uint32_t closeThreshold,
                                            uint32_t maxTime, uint32_t firstInterval, uint32_t firstMaxBitrate)
{
    noteConfig("SetUpBandWidthDetectParam",
               {smallInterval, largeInterval, closeThreshold, maxTime, firstInterval, firstMaxBitrate});
    // Only the first probe's bitrate limit passes through the receiver's recommendation; the other
    // values go on unchanged.
    const uint32_t first =
        tvcpReceiver_->GetRecommendMaxBitrate(static_cast<int>(std::min<uint32_t>(firstMaxBitrate, INT_MAX)));
    tvmSender_->SetUpBandWidthDetectParam(smallInterval, largeInterval, closeThreshold, maxTime, firstInterval, first);
}

void TvmTvcpImpl::SetFixedTmmbrSend(int kbps)
{
    TVM_LOG(kLogInfo, "%s: FixedTmmbrSend=%d", prompt("/", 0).c_str(), kbps);
    noteConfig("SetFixedTmmbrSend", {kbps});
    tvcpSender_->SetFixedTmmbrSend(kbps);
}

void TvmTvcpImpl::SetRangeTmmbrSend(uint32_t minKbps, uint32_t maxKbps)
{
    noteConfig("SetRangeTmmbrSend", {minKbps, maxKbps});
    tvcpSender_->SetRangeTmmbrSend(minKbps, maxKbps);
}

void TvmTvcpImpl::SetStartTmmbr(uint32_t kbps)
{
    noteConfig("SetStartTmmbr", {kbps});
    tvcpSender_->SetStartTmmbr(kbps);
}

void TvmTvcpImpl::SetAsufficentTmmbr(uint32_t bps)
{
    noteConfig("SetAsufficentTmmbr", {bps});
    tvcpSender_->SetAsufficentTmmbr(bps);
}

void TvmTvcpImpl::SetFixedTmmbrRecv(int kbps)
{
    noteConfig("SetFixedTmmbrRecv", {kbps});
    tvcpReceiver_->SetFixedTmmbrRecv(kbps);
}

void TvmTvcpImpl::SetRangeTmmbrRecv(int minKbps, int maxKbps)
{
    noteConfig("SetRangeTmmbrRecv", {minKbps, maxKbps});
    tvcpReceiver_->SetRangeTmmbrRecv(minKbps, maxKbps);
}

// Keeps the pointer without owning it: the vector must stay alive until another one or null is set
// here. Null ends the recording.
void TvmTvcpImpl::RecordConfiguration(std::vector<std::string> *log)
{
    fenra::Lock lock(main_.handle());
    configLog_ = log;
}

// Appends one line per call, such as SetRangeTmmbrSend(100,2000), and does nothing without a log.
// The 64-bit arguments hold both negative ints and the full uint32_t range.
void TvmTvcpImpl::noteConfig(const char *call, std::initializer_list<int64_t> args)
{
    fenra::Lock lock(main_.handle());
    if (!configLog_)
        return;
    std::string line = std::string(call) + "(";
    for (auto it = args.begin(); it != args.end(); ++it)
        line += (it == args.begin() ? "" : ",") + std::to_string(*it);
    configLog_->push_back(line + ")");
}

int TvmTvcpImpl::ReportBlockStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost,
                                       uint32_t *extendedHighestSequence, uint32_t *jitter)
{
    return tvmReceiver_->Statistics(fractionLost, cumulativeLost, nullptr, extendedHighestSequence, nullptr, jitter,
                                    nullptr, true);
}

uint32_t TvmTvcpImpl::PacketCountSent() { return tvmSender_->Packets(); }
uint32_t TvmTvcpImpl::ByteCountSent() { return tvmSender_->Bytes(); }

void TvmTvcpImpl::LastReceivedNTP(uint32_t *arrivalTime, uint32_t *sendTime)
{
    // The two arguments swap places on the way to NTP.
    tvcpReceiver_->NTP(sendTime, arrivalTime);
}

// Gives the sequence number for application data and remembers the payload for resending. The
// first use of an id gives 0, each new payload adds one (wrapping after 65535) and a resend keeps
// the number: new, new, resend gives 0, 1, 1. One entry exists per id, so a new payload replaces
// the previous one.
uint16_t TvmTvcpImpl::GenerateWADSeqNum(uint16_t id, bool resend, const uint8_t *data, uint16_t length)
{
    fenra::Lock lock(wadLock_.handle());
    const uint32_t now = GetTimeInMs();
    auto it = wads_.find(id);
    if (it == wads_.end()) {
        WadEntry &entry = wads_[id];
        entry.sequence = 0;
        if (data)
            entry.data.assign(data, data + length);
        entry.lastSend = now;
        return 0;
    }
    WadEntry &entry = it->second;
    if (!resend) {
        ++entry.sequence;
        entry.data.assign(data, data ? data + length : data);
        // A new payload needs its own acknowledgement, even if the one before it was confirmed.
        entry.acknowledged = false;
    }
    // Resends are stamped too, which restarts the timeout that Process checks.
    entry.lastSend = now;
    return entry.sequence;
}

// Also false for an id that was never sent.
bool TvmTvcpImpl::WADAcknowledged(uint16_t id)
{
    fenra::Lock lock(wadLock_.handle());
    auto it = wads_.find(id);
    return it != wads_.end() && it->second.acknowledged;
}

uint16_t TvmTvcpImpl::RTT()
{
    // Stays 0 if the receiver writes no value.
    uint16_t rtt = 0;
    tvcpReceiver_->RTT(&rtt, nullptr, nullptr, nullptr);
    return rtt;
}

uint16_t TvmTvcpImpl::AverageRTT()
{
    uint16_t rtt = 0;
    tvcpReceiver_->RTT(nullptr, &rtt, nullptr, nullptr);
    return rtt;
}

void TvmTvcpImpl::OnBwSatusChanged(int direction, int status)
{
    fenra::Lock lock(bwLock_.handle());
    // Direction 1 changes only the send status and 2 only the receive status; any other value
    // changes both.
    if (direction != 2)
        sendStatus_ = status;
    if (direction != 1)
        recvStatus_ = status;
}

void TvmTvcpImpl::OnReceivedNACK(uint16_t count, const uint16_t *list)
{
    // Without stored packets there is nothing to resend from.
    if (!tvmSender_->StorePackets() || count == 0 || !list)
        return;
    tvmSender_->OnReceivedNACK(count, list, AverageRTT(), tvcpReceiver_->AvgLoss());
}

// Answers every arrival, repeats included: if an acknowledgement was lost, the peer resends and
// needs another one.
void TvmTvcpImpl::OnReceiveWAD(uint16_t id, uint16_t sequence)
{
    SendTVCPFull(kTvcpAWAD, Index(), false, id, nullptr, 0, sequence, 0, nullptr);
}

void TvmTvcpImpl::OnReceiveAWAD(uint16_t id, uint16_t sequence)
{
    fenra::Lock lock(wadLock_.handle());
    auto it = wads_.find(id);
    // Only the current sequence counts. A late acknowledgement of 4 while 5 is outstanding is
    // ignored, so Process keeps resending 5.
    if (it != wads_.end() && it->second.sequence == sequence)
        it->second.acknowledged = true;
}

void TvmTvcpImpl::OnTmmbrReceived(uint32_t bps)
{
    fenra::Lock lock(main_.handle());
    lastTmmbr_ = bps;
}

uint32_t TvmTvcpImpl::SendTimeOfSendReport(uint32_t key) { return tvcpSender_->SendTimeOfSendReport(key); }

// Builds the log prefix. With different names it is peer, separator, name. With equal names the
// index replaces the peer, so index 5 with ">" gives "5>" and the name, while index 0 gives the
// name alone. The index prints as signed: 65535 shows as -1.
std::string TvmTvcpImpl::prompt(const char *separator, uint16_t index)
{
    if (peer_ == name_) {
        if (index == 0)
            return niceId(name_);
        char head[16];
        std::snprintf(head, sizeof(head), "%d", int(int16_t(index)));
        return head + std::string(separator ? separator : "") + niceId(name_);
    }
    return niceId(peer_) + (separator ? separator : "") + niceId(name_);
}

// When the sender sets now and TMMBR is on, the new rate goes out at once instead of waiting for
// the next report in Process. The region is returned either way.
int TvmTvcpImpl::OnOverUseStateUpdate(const RateControlInput &input)
{
    bool now = false;
    const int region = tvcpSender_->UpdateOverUseState(input, now);
    if (now && tvcpSender_->TMMBR())
        SendTVCP(kTvcpTMMBR);
    return region;
}

// Returns -1 and leaves bps untouched until there is a valid estimate.
int TvmTvcpImpl::EstimatedReceiveBandwidth(uint32_t *bps)
{
    if (!tvcpSender_->ValidBitrateEstimate())
        return -1;
    if (bps)
        *bps = tvcpSender_->LatestBandwidthEstimate();
    return 0;
}

} // namespace plon
