// Report composition, timing and the requested-bitrate side of RTCPSender.
#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/remote_rate_control.h"
#include "modules/rtp_rtcp/source/rtcp_module_operations.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/datagram_receive_time.h"
#include "system_wrappers/interface/trace.h"

#include <algorithm>

namespace ruvedor {

namespace {

uint32_t CompactNtp(uint32_t secs, uint32_t frac) { return (secs << 16) | (frac >> 16); }

} // namespace

// What the module answers, asked before the main lock is taken.
struct RTCPSender::Prefetched {
    bool haveBlock = false;
    RTCPReportBlock block = {};
    uint32_t jitterTransmissionOffset = 0;
    uint32_t ntpSecs = 0, ntpFrac = 0;
    uint32_t bitrateSent = 0;
    int32_t payloadType = -1;
    int32_t boundingLength = 0;
    bool tmmbrOwner = false;
    uint16_t rtt = 0;
};

int32_t RTCPSender::Init()
{
    CriticalSectionScoped lock(_critsect);
    _method = kRtcpOff;
    _sending = false;
    _tmmbnPending = false;
    _rembOn = false;
    _rembDataSet = false;
    _tmmbrOn = false;
    _ijOn = false;
    _receivedTmmbnKbit = 0;
    _tmmbnReceived = false;
    _remoteBitrate = 0.0f;
    _nextTimeToSendRTCP = 0;
    _SSRC = 0;
    _remoteSSRC = 0;
    _CNAME.clear();
    _name.clear();
    _cameraDelayMS = 0;
    _CSRCs = 0;
    _sequenceNumberFIR = 0;
    _tmmbrSend = 50000;
    _packetOHSend = 0;
    _tmmbrWaiting = false;
    _tmmbrWaitStart = 0;
    _appPending = false;
    _appSubType = 0;
    _appName = 0;
    _appData.clear();
    _xrPending = false;
    _xrVoIPMetric = {};
    _tmmbrHelp.SetTMMBRBoundingSetToSend(nullptr, 0);
    ResetForInit();
    CriticalSectionScoped est(_critsectEstimator);
    _bwEstimator->Reset();
    return 0;
}

void RTCPSender::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(_critsect);
    _id = id;
}

int32_t RTCPSender::RegisterSendTransport(Transport* outgoingTransport)
{
    CriticalSectionScoped lock(_critsectTransport);
    _transport = outgoingTransport;
    return 0;
}

RTCPMethod RTCPSender::Status() const
{
    CriticalSectionScoped lock(_critsect);
    return _method;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method)
{
    CriticalSectionScoped lock(_critsect);
    if (method != kRtcpOff)
        _nextTimeToSendRTCP = _clock->GetTimeInMS() + (_audio ? 2500 : 500);
    _method = method;
    return 0;
}

bool RTCPSender::Sending() const
{
    CriticalSectionScoped lock(_critsect);
    return _sending;
}

int32_t RTCPSender::SetSendingStatus(bool sending)
{
    bool sendBye = false;
    {
        CriticalSectionScoped lock(_critsect);
        sendBye = _method != kRtcpOff && _sending && !sending;
        _sending = sending;
    }
    return sendBye ? SendRTCP(kRtcpBye) : 0;
}

bool RTCPSender::REMB() const
{
    CriticalSectionScoped lock(_critsect);
    return _rembOn;
}

int32_t RTCPSender::SetREMBStatus(bool enable)
{
    CriticalSectionScoped lock(_critsect);
    _rembOn = enable;
    return 0;
}

bool RTCPSender::TMMBR() const
{
    CriticalSectionScoped lock(_critsect);
    return _tmmbrOn;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable)
{
    CriticalSectionScoped lock(_critsect);
    _tmmbrOn = enable;
    return 0;
}

bool RTCPSender::IJ() const
{
    CriticalSectionScoped lock(_critsect);
    return _ijOn;
}

int32_t RTCPSender::SetIJStatus(bool enable)
{
    CriticalSectionScoped lock(_critsect);
    _ijOn = enable;
    return 0;
}

void RTCPSender::SetReportIntervalSeed(uint32_t seed)
{
    CriticalSectionScoped lock(_critsect);
    _intervalRandom.seed(seed);
}

uint32_t RTCPSender::NextTimeToSendRTCP() const
{
    CriticalSectionScoped lock(_critsect);
    return _nextTimeToSendRTCP;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                               uint16_t length)
{
    if (length % 4 != 0 || (length && !data)) {
        Trace::Add(kTraceError, kTraceRtpRtcp, _id, "%s invalid argument",
                   "SetApplicationSpecificData");
        return -1;
    }
    {
        CriticalSectionScoped lock(_critsect);
        CriticalSectionScoped est(_critsectEstimator);
        _appSubType = subType;
        _appName = name;
        _appData.assign(data, data + length);
        _appPending = true;
    }
    // Sent with no lock held; the result does not matter to the caller.
    SendRTCP(kRtcpApp);
    return 0;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit)
{
    CriticalSectionScoped lock(_critsect);
    if (_tmmbrHelp.SetTMMBRBoundingSetToSend(boundingSet, maxBitrateKbit) != 0)
        return -1;
    _tmmbnPending = true;
    return 0;
}

bool RTCPSender::SetRemoteBitrateObserver(RtpRemoteBitrateObserver* observer)
{
    CriticalSectionScoped lock(_critsectObserver);
    if (observer && _bitrateObserver)
        return false;
    _bitrateObserver = observer;
    return true;
}

void RTCPSender::UpdateRemoteBitrateEstimate(uint32_t bitrate)
{
    uint32_t remoteSSRC;
    {
        CriticalSectionScoped lock(_critsect);
        remoteSSRC = _remoteSSRC;
    }
    CriticalSectionScoped lock(_critsectObserver);
    if (_bitrateObserver)
        _bitrateObserver->OnReceiveBitrateChanged(remoteSSRC, bitrate);
}

void RTCPSender::ReceivedRemb(uint32_t bitrate)
{
    CriticalSectionScoped lock(_critsectObserver);
    if (_bitrateObserver)
        _bitrateObserver->OnReceivedRemb(bitrate);
}

void RTCPSender::SetRemoteBitrate(float bitrate)
{
    CriticalSectionScoped lock(_critsect);
    _remoteBitrate = bitrate;
}

void RTCPSender::SetCpuLimitedRemoteBR(int kbit)
{
    CriticalSectionScoped lock(_critsect);
    CriticalSectionScoped est(_critsectEstimator);
    _bwEstimator->SetCpuLimitedRemoteBR(kbit);
}

int RTCPSender::UpdateOverUseState(const RateControlInput& input, bool& firstOverUse)
{
    CriticalSectionScoped lock(_critsect);
    CriticalSectionScoped est(_critsectEstimator);
    int hint = 0;
    if (_tmmbnReceived) {
        hint = static_cast<int>(_receivedTmmbnKbit);
        _tmmbnReceived = false;
    }
    return _bwEstimator->Update(input, firstOverUse, _clock->GetTimeInMS(), hint);
}

void RTCPSender::OnReceiveTMMBN(uint32_t bitrateKbit)
{
    CriticalSectionScoped est(_critsectEstimator);
    _receivedTmmbnKbit = bitrateKbit;
    _tmmbnReceived = true;
}

void RTCPSender::OnReceiveEnoughBr(uint32_t bitrate)
{
    CriticalSectionScoped est(_critsectEstimator);
    _bwEstimator->SetAsufficBitRate(static_cast<int>(std::min<uint32_t>(bitrate, 0x7FFFFFFF)),
                                    kMediaVideo);
}

uint32_t RTCPSender::CalculateNewTargetBitrate(uint16_t rtt, bool)
{
    CriticalSectionScoped lock(_critsect);
    CriticalSectionScoped est(_critsectEstimator);
    const uint32_t r = _bwEstimator->UpdateBandwidthEstimate(rtt, _clock->GetTimeInMS());
    if (_module)
        _module->OnBwSatusChanged(kNetworkDirection2, _bwEstimator->GetBandWidthStatus());
    _tmmbrSend = r / 1000;
    Trace::Add(kTraceInfo, kTraceRtpRtcp, _id, "calculate new rate");
    Trace::Add(kTraceTest, kTraceRtpRtcp, _id, "RIDAVEZUDA_TEST:  sendTMMBR: %u", _tmmbrSend);
    return r;
}

uint32_t RTCPSender::LatestBandwidthEstimate() const
{
    CriticalSectionScoped est(_critsectEstimator);
    return _bwEstimator->LatestEstimate();
}

bool RTCPSender::ValidBitrateEstimate() const
{
    CriticalSectionScoped est(_critsectEstimator);
    return _bwEstimator->ValidEstimate();
}

bool RTCPSender::TimeToSendRTCPReport(bool sendKeyframeBeforeRTP) const
{
    CriticalSectionScoped lock(_critsect);
    if (_method == kRtcpOff)
        return false;
    uint32_t now = _clock->GetTimeInMS();
    if (!_audio && sendKeyframeBeforeRTP)
        now += 100;
    // The millisecond clock wraps after 49 days.
    return now > _nextTimeToSendRTCP || (now < 65535 && _nextTimeToSendRTCP > 0xFFFF0000u);
}

uint32_t RTCPSender::SendTimeOfSendReport(uint32_t sendReport) const
{
    CriticalSectionScoped lock(_critsect);
    if (sendReport == 0 || _lastSendReport[0] == 0)
        return 0;
    for (int i = 0; i < kRtcpSrHistory; ++i) {
        if (_lastSendReport[i] == sendReport)
            return _lastRTCPTime[i];
    }
    return 0;
}

void RTCPSender::SetNextReportTime(uint32_t now, uint32_t bitrateSent)
{
    const uint32_t r = static_cast<uint32_t>(_intervalRandom()) % 1000u;
    if (_audio) {
        _nextTimeToSendRTCP = now + 2500 + 5 * r;
        return;
    }
    uint32_t g = 1000;
    if (_sending) {
        // Reports take about 5 % of the sent rate, at most one a second apart.
        g = bitrateSent < 1000 ? 5000 : 360000 / (bitrateSent / 1000);
        g = std::min(g, 1000u);
    }
    _nextTimeToSendRTCP = now + g / 2 + g * r / 1000;
}

int32_t RTCPSender::BuildTMMBRDecision(uint8_t* buf, uint32_t& pos, const Prefetched& pre)
{
    const uint32_t now = _clock->GetTimeInMS();
    bool valid;
    {
        CriticalSectionScoped est(_critsectEstimator);
        valid = _bwEstimator->ValidEstimate();
    }
    if (valid)
        CalculateNewTargetBitrate(pre.rtt ? pre.rtt : 100);

    const int32_t n = pre.boundingLength;
    if (n > 0) {
        TMMBRSet* candidates = _tmmbrHelp.CandidateSet();
        for (int32_t i = 0; i < n && static_cast<uint32_t>(i) < candidates->sizeOfSet; ++i) {
            if (candidates->ptrTmmbrSet[i] != _tmmbrSend || candidates->ptrPacketOHSet[i] != _packetOHSend)
                continue;
            // What the remote side already announced is not asked again at once.
            if (!_tmmbrWaiting) {
                _tmmbrWaiting = true;
                _tmmbrWaitStart = now;
                return 0;
            }
            if (now < _tmmbrWaitStart + 1000)
                return 0;
        }
        if (!pre.tmmbrOwner) {
            if (static_cast<uint32_t>(n) < candidates->sizeOfSet) {
                candidates->ptrTmmbrSet[n] = _tmmbrSend;
                candidates->ptrPacketOHSet[n] = _packetOHSend;
                candidates->ptrSsrcSet[n] = _SSRC;
                candidates->lengthOfSet = static_cast<uint32_t>(n) + 1;
            }
            TMMBRSet* bounding = nullptr;
            const int32_t length = _tmmbrHelp.FindTMMBRBoundingSet(bounding);
            if (length < 1 || !_tmmbrHelp.IsOwner(_SSRC, static_cast<uint32_t>(length)))
                return 0;
        }
    }
    if (_tmmbrSend == 0)
        return 0;
    const int32_t ret = BuildTMMBR(buf, pos, _tmmbrSend, _packetOHSend);
    if (ret != 0)
        return ret;
    _tmmbrWaiting = false;
    _tmmbrWaitStart = 0;
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, -1, "BWE: send TMMBR. _tmmbr_Send=%u", _tmmbrSend);
    return 0;
}

int32_t RTCPSender::SendRTCP(uint32_t flags, int32_t nackSize, const uint16_t* nackList, bool repeat,
                             uint64_t pictureID)
{
    CriticalSectionScoped report(_critsectReport);
    RTCPMethod method;
    bool tmmbrOn;
    uint32_t remoteSSRC;
    {
        CriticalSectionScoped lock(_critsect);
        method = _method;
        tmmbrOn = _tmmbrOn;
        remoteSSRC = _remoteSSRC;
    }
    if (method == kRtcpOff) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "%s invalid state", "SendRTCP");
        return -1;
    }

    // The module is asked before the main lock: it may call back into us.
    Prefetched pre;
    const bool wantsReport = (flags & (kRtcpReport | kRtcpSr | kRtcpRr)) || method == kRtcpCompound;
    if (wantsReport && _module &&
        _module->ReportBlockStatistics(&pre.block.fractionLost, &pre.block.cumulativeLost,
                                       &pre.block.extendedHighSeqNum, &pre.block.jitter,
                                       &pre.jitterTransmissionOffset) == 0) {
        pre.haveBlock = true;
        if (tmmbrOn) {
            CriticalSectionScoped lock(_critsect);
            CriticalSectionScoped est(_critsectEstimator);
            _bwEstimator->UpdateLossMetric(pre.block.fractionLost,
                                           static_cast<int>(pre.block.cumulativeLost),
                                           pre.block.extendedHighSeqNum, _clock->GetTimeInMS());
        }
        uint32_t arrivalSecs = 0, arrivalFrac = 0, remoteSR = 0;
        const bool haveSR = _module->LastReceivedNTP(arrivalSecs, arrivalFrac, remoteSR) == 0;
        _clock->CurrentNTP(pre.ntpSecs, pre.ntpFrac);
        pre.block.remoteSSRC = remoteSSRC;
        pre.block.lastSR = haveSR ? remoteSR : 0;
        pre.block.delaySinceLastSR =
            haveSR && (arrivalSecs || arrivalFrac)
                ? CompactNtp(pre.ntpSecs, pre.ntpFrac) - CompactNtp(arrivalSecs, arrivalFrac)
                : 0;
    } else {
        _clock->CurrentNTP(pre.ntpSecs, pre.ntpFrac);
    }
    if (_module) {
        pre.bitrateSent = _module->BitrateSent();
        if (flags & kRtcpRpsi)
            pre.payloadType = _module->ReceivePayloadType();
        if (tmmbrOn) {
            pre.boundingLength = _module->BoundingSet(pre.tmmbrOwner, _tmmbrHelp.CandidateSet());
            _module->RTT(remoteSSRC, &pre.rtt, nullptr, nullptr, nullptr);
        }
    }

    uint8_t buf[kRtcpMaxPacketLength];
    uint32_t pos = 0;
    bool failed = false;
    {
        CriticalSectionScoped lock(_critsect);
        const uint32_t now = _clock->GetTimeInMS();
        if (_tmmbrOn)
            flags |= kRtcpTmmbr;
        if (_appPending) {
            flags |= kRtcpApp;
            _appPending = false;
        }
        if (_rembOn && _rembDataSet)
            flags |= kRtcpRemb;
        if (_xrPending) {
            flags |= kRtcpXrVoipMetric;
            _xrPending = false;
        }
        if (_tmmbnPending) {
            flags |= kRtcpTmmbn;
            _tmmbnPending = false;
        }
        if (_method == kRtcpNonCompound) {
            if (flags & kRtcpReport)
                flags |= _sending ? kRtcpSr : kRtcpRr;
        } else {
            flags |= _sending ? kRtcpSr : kRtcpRr;
            if (_ijOn && pre.haveBlock)
                flags |= kRtcpTransmissionTimeOffset;
        }
        if (flags & (kRtcpSr | kRtcpRr))
            SetNextReportTime(now, pre.bitrateSent);

        const RTCPReportBlock* own = pre.haveBlock ? &pre.block : nullptr;
        auto step = [&](int32_t ret) {
            if (ret == -1)
                failed = true;
            return ret == 0; // -2: no room, the report keeps what was built
        };
        bool go = true;
        if (flags & kRtcpSr) {
            go = step(BuildSR(buf, pos, pre.ntpSecs, pre.ntpFrac, own)) && step(BuildSDEC(buf, pos));
        } else if (flags & kRtcpRr) {
            go = step(BuildRR(buf, pos, pre.ntpSecs, pre.ntpFrac, own));
            if (go && !_CNAME.empty())
                go = step(BuildSDEC(buf, pos));
        }
        if (go && (flags & kRtcpTransmissionTimeOffset)) {
            if (_reportBlocks.empty())
                go = step(BuildIJ(buf, pos, pre.jitterTransmissionOffset));
            else
                Trace::Add(kTraceWarning, kTraceRtpRtcp, _id, "Not implemented.");
        }
        if (go && (flags & kRtcpPli))
            go = step(BuildPLI(buf, pos));
        if (go && (flags & kRtcpFir)) {
            // A repeat carries the number of the last request.
            if (!repeat)
                ++_sequenceNumberFIR;
            const uint8_t number = _sequenceNumberFIR;
            go = step(BuildFIR(buf, pos));
            _sequenceNumberFIR = number;
        }
        if (go && (flags & kRtcpSli))
            go = step(BuildSLI(buf, pos, static_cast<uint8_t>(pictureID & 0x3F)));
        if (go && (flags & kRtcpRpsi)) {
            if (pre.payloadType < 0)
                failed = true, go = false;
            else
                go = step(BuildRPSI(buf, pos, pictureID, static_cast<uint8_t>(pre.payloadType)));
        }
        if (go && (flags & kRtcpRemb))
            go = step(BuildREMB(buf, pos));
        if (go && (flags & kRtcpBye))
            go = step(BuildBYE(buf, pos));
        if (go && (flags & kRtcpApp)) {
            CriticalSectionScoped est(_critsectEstimator);
            go = step(BuildAPP(buf, pos, _appSubType, _appName, _appData.data(),
                               static_cast<uint16_t>(_appData.size())));
        }
        if (go && (flags & kRtcpTmmbr))
            go = step(BuildTMMBRDecision(buf, pos, pre));
        if (go && (flags & kRtcpTmmbn)) {
            const TMMBRSet* set = _tmmbrHelp.BoundingSetToSend();
            std::vector<RTCPTmmbnEntry> entries;
            for (uint32_t i = 0; i < set->lengthOfSet; ++i)
                entries.push_back({set->ptrSsrcSet[i], set->ptrTmmbrSet[i], set->ptrPacketOHSet[i]});
            go = step(BuildTMMBN(buf, pos, &entries));
        }
        if (go && (flags & kRtcpNack))
            go = step(BuildNACK(buf, pos, nackSize, nackList));
        if (go && (flags & kRtcpXrVoipMetric))
            go = step(BuildVoIPMetric(buf, pos));
    }
    if (failed)
        return -1;
    if (pos == 0)
        return 0;
    bool sent;
    {
        CriticalSectionScoped lock(_critsectTransport);
        // Not the datagram being handled, if any (see RTPSender::CallTransport).
        const ScopedDatagramReceiveTime outgoing(0);
        sent = _transport && _transport->SendRTCPPacket(_id, buf, static_cast<int>(pos)) > 0;
    }
    if (!sent && (flags & (kRtcpSr | kRtcpRr))) {
        // A report that could not leave (no destination or socket yet) is
        // tried again soon, not a whole interval later: an audio interval
        // is as long as a short call.
        CriticalSectionScoped lock(_critsect);
        _nextTimeToSendRTCP = _clock->GetTimeInMS() + kRtcpRetryMs;
    }
    return sent ? 0 : -1;
}

} // namespace ruvedor
