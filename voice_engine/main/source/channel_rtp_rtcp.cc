// A voice channel's RTP and RTCP settings and statistics: observers, SSRC,
// audio-level indication, RTCP, CNAME and APP packets, statistics, RED,
// anti-loss, keep-alive, RTP dumps, and the push-to-talk and play-mark
// header extensions. Most operations forward to the RTP/RTCP module and turn
// its failure into a last error; statistics queries report zeros rather than
// fail when a module query fails.
#include <strings.h>

#include <cstring>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {
// 40 bytes of IP, UDP and RTP headers counted per packet in the bit rates.
constexpr int64_t kPacketOverheadBytes = 40;
} // namespace

// ---- observers ----

namespace {

// One observer of a kind: a second registration is refused, and removing
// none is a warning only. Under the caller's callback lock.
template <typename Observer>
int32_t setObserver(Statistics& statistics, Observer*& stored, bool& enabled, Observer* observer,
                    const char* refusal)
{
    if (observer ? stored != nullptr : stored == nullptr) {
        statistics.SetLastError(VE_INVALID_OPERATION, observer ? kTraceError : kTraceWarning, refusal);
        return observer ? -1 : 0;
    }
    stored = observer;
    enabled = observer != nullptr;
    return 0;
}

} // namespace

int32_t Channel::RegisterRTPObserver(VoERTPObserver& observer)
{
    CriticalSectionScoped cs(_callbackCritSect);
    return setObserver(*_engineStatisticsPtr, _rtpObserverPtr, _rtpObserver, &observer,
                       "RegisterRTPObserver() observer already enabled");
}

int32_t Channel::DeRegisterRTPObserver()
{
    CriticalSectionScoped cs(_callbackCritSect);
    return setObserver<VoERTPObserver>(*_engineStatisticsPtr, _rtpObserverPtr, _rtpObserver, nullptr,
                                       "DeRegisterRTPObserver() observer already disabled");
}

int32_t Channel::RegisterRTCPObserver(VoERTCPObserver& observer)
{
    CriticalSectionScoped cs(_callbackCritSect);
    return setObserver(*_engineStatisticsPtr, _rtcpObserverPtr, _rtcpObserver, &observer,
                       "RegisterRTCPObserver() observer already enabled");
}

int32_t Channel::DeRegisterRTCPObserver()
{
    CriticalSectionScoped cs(_callbackCritSect);
    return setObserver<VoERTCPObserver>(*_engineStatisticsPtr, _rtcpObserverPtr, _rtcpObserver, nullptr,
                                        "DeRegisterRTCPObserver() observer already disabled");
}

void Channel::OnReceivedPttParams(int id, uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm, uint8_t ptts,
                                  uint8_t sct, uint16_t extensionData)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnReceivedPttParams(id=%d)", id);
    CriticalSectionScoped cs(_callbackCritSect);
    if (_rtpObserver && _rtpObserverPtr)
        _rtpObserverPtr->OnPttParamsReceived(id & 0xFFFF, pttType, squ, pttId, pm, ptts, sct, extensionData);
}

void Channel::OnReceivedAudioPlayDuration(int id, uint16_t duration)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnReceivedAudioPlayDuration(id=%d, duration=%d)", id,
               duration);
    CriticalSectionScoped cs(_callbackCritSect);
    if (_rtpObserver && _rtpObserverPtr)
        _rtpObserverPtr->OnAudioPlayDurationReceived(id & 0xFFFF, duration);
}

void Channel::OnApplicationDataReceived(int id, uint8_t subType, uint32_t name, uint16_t length,
                                        const uint8_t* data)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::OnApplicationDataReceived(id=%d, subType=%u, name=%u, length=%u)", id, subType, name,
               length);
    CriticalSectionScoped cs(_callbackCritSect);
    if (_rtcpObserver && _rtcpObserverPtr)
        _rtcpObserverPtr->OnApplicationDataReceived(_channelId, subType, name, data, length);
}

void Channel::OnSDESNameReceived(int id, const uint8_t* name, uint8_t length)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::OnSDESNameReceived(id=%d, length=%u)", id, length);
    // The registered observer hears the name even while disabled.
    CriticalSectionScoped cs(_callbackCritSect);
    if (_rtcpObserverPtr)
        _rtcpObserverPtr->OnSDESNameReceived(_channelId, name, length);
}

// ---- SSRC, CSRC, audio level ----

int32_t Channel::SetLocalSSRC(uint32_t ssrc)
{
    if (Sending()) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_SENDING, kTraceError, "SetLocalSSRC() already sending");
        return -1;
    }
    if (_rtpRtcpModule->SetSSRC(ssrc, kRtpMediaStream) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "SetLocalSSRC() failed to set SSRC");
        return -1;
    }
    return 0;
}

int32_t Channel::GetLocalSSRC(uint32_t& ssrc)
{
    ssrc = _rtpRtcpModule->SSRC();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetLocalSSRC() => ssrc=%lu",
               static_cast<unsigned long>(ssrc));
    return 0;
}

int32_t Channel::GetRemoteSSRC(uint32_t& ssrc)
{
    ssrc = _rtpRtcpModule->RemoteSSRC();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRemoteSSRC() => ssrc=%lu",
               static_cast<unsigned long>(ssrc));
    return 0;
}

int32_t Channel::GetRemoteCSRCs(uint32_t arrCSRC[15])
{
    if (!arrCSRC) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "GetRemoteCSRCs() invalid array argument");
        return -1;
    }
    uint32_t local[kRtpCsrcSize] = {};
    int32_t n = _rtpRtcpModule->RemoteCSRCs(local);
    if (n <= 0) {
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRemoteCSRCs() => list is empty!");
        return 0;
    }
    if (n > kRtpCsrcSize)
        n = kRtpCsrcSize;
    std::memcpy(arrCSRC, local, static_cast<size_t>(n) * sizeof(uint32_t));
    return n;
}

int32_t Channel::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID, bool rtpExtension)
{
    if (!_rtpAudioProc) {
        _rtpAudioProc.reset(AudioProcessing::Create(VoEModuleId(_instanceId, _channelId)));
        if (!_rtpAudioProc) {
            _engineStatisticsPtr->SetLastError(VE_NO_MEMORY, kTraceCritical, "Failed to create AudioProcessing");
            return -1;
        }
    }
    if (_rtpAudioProc->level_estimator()->Enable(enable) != AudioProcessing::kNoError)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Failed to enable AudioProcessing::level_estimator()");
    _includeAudioLevelIndication = enable;
    _audioLevelInRtp = rtpExtension;
    if (rtpExtension)
        return _rtpRtcpModule->SetRTPAudioLevelIndicationStatus(enable, ID);
    return 0;
}

int32_t Channel::GetRTPAudioLevelIndicationStatus(bool& enabled, uint8_t& ID)
{
    return _rtpRtcpModule->GetRTPAudioLevelIndicationStatus(enabled, ID);
}

void Channel::UpdateLevelIndication()
{
    if (!_includeAudioLevelIndication || !_rtpAudioProc)
        return;
    if (_rtpAudioProc->set_sample_rate_hz(_audioFrame.sample_rate_hz_) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Error setting AudioProcessing sample rate");
        return;
    }
    if (_rtpAudioProc->set_num_channels(_audioFrame.num_channels_, _audioFrame.num_channels_) != 0) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Error setting AudioProcessing channels");
        return;
    }
    _rtpAudioProc->ProcessStream(&_audioFrame);
}

void Channel::ApplyLevelIndication()
{
    if (!_includeAudioLevelIndication || !_audioLevelInRtp || !_rtpAudioProc)
        return;
    bool silenced;
    {
        CriticalSectionScoped cs(_callbackCritSect);
        silenced = _lastFrameSilenced;
    }
    const int level = silenced ? 127 : _rtpAudioProc->level_estimator()->RMS();
    _rtpRtcpModule->SetAudioLevel(static_cast<uint8_t>(level < 0 ? 0 : level > 127 ? 127 : level));
}

// ---- RTCP, CNAME, APP ----

int32_t Channel::SetRTCPStatus(bool enable)
{
    if (_rtpRtcpModule->SetRTCPStatus(enable ? kRtcpCompound : kRtcpOff) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "SetRTCPStatus() failed to set RTCP status");
        return -1;
    }
    return 0;
}

int32_t Channel::GetRTCPStatus(bool& enabled)
{
    enabled = _rtpRtcpModule->RTCP() != kRtcpOff;
    return 0;
}

int32_t Channel::SetRTCP_CNAME(const char* cName)
{
    if (_rtpRtcpModule->SetCNAME(cName) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "SetRTCP_CNAME() failed to set RTCP CNAME");
        return -1;
    }
    return 0;
}

int32_t Channel::SetRTCPName(const uint8_t* name, uint8_t length) { return _rtpRtcpModule->SetRTCPName(name, length); }

int32_t Channel::GetRTCP_CNAME(char* cName)
{
    if (!cName || _rtpRtcpModule->CNAME(cName) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "GetRTCP_CNAME() failed to retrieve RTCP CNAME");
        return -1;
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRTCP_CNAME() => cName=%s", cName);
    return 0;
}

int32_t Channel::GetRemoteRTCP_CNAME(char* cName)
{
    if (!cName) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "GetRemoteRTCP_CNAME() invalid CNAME input buffer");
        return -1;
    }
    char name[256] = {};
    if (_rtpRtcpModule->RemoteCNAME(_rtpRtcpModule->RemoteSSRC(), name) != 0) {
        _engineStatisticsPtr->SetLastError(23225, kTraceError,
                                           "GetRemoteRTCP_CNAME() failed to retrieve remote RTCP CNAME");
        return -1;
    }
    name[sizeof name - 1] = '\0';
    std::strcpy(cName, name);
    return 0;
}

int32_t Channel::GetRemoteRTCPData(uint32_t& NTPHigh, uint32_t& NTPLow, uint32_t& timestamp,
                                   uint32_t& playoutTimestamp, uint32_t* jitter, uint16_t* fractionLost)
{
    RTCPSenderInfo sender{};
    if (_rtpRtcpModule->RemoteRTCPStat(&sender) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceWarning,
                                           "GetRemoteRTCPData() failed to retrieve sender info for remote side");
        return -1;
    }
    NTPHigh = sender.NTPseconds;
    NTPLow = sender.NTPfraction;
    timestamp = sender.RTPtimeStamp;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRemoteRTCPData() => NTPHigh=%lu, NTPLow=%lu, timestamp=%lu",
               static_cast<unsigned long>(NTPHigh), static_cast<unsigned long>(NTPLow),
               static_cast<unsigned long>(timestamp));
    playoutTimestamp = _playoutTimeStampRTCP;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRemoteRTCPData() => playoutTimestamp=%lu",
               static_cast<unsigned long>(playoutTimestamp));
    if (!jitter && !fractionLost)
        return 0;

    std::vector<RTCPReportBlock> blocks;
    if (_rtpRtcpModule->RemoteRTCPStat(&blocks) != 0 || blocks.empty()) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "GetRemoteRTCPData() failed to measure statistics due to lack of received RTP and/or RTCP "
                   "packets");
        return -1;
    }
    const uint32_t remote = _rtpRtcpModule->RemoteSSRC();
    const RTCPReportBlock* chosen = &blocks[0];
    for (const RTCPReportBlock& b : blocks)
        if (b.remoteSSRC == remote) {
            chosen = &b;
            break;
        }
    if (jitter) {
        *jitter = chosen->jitter;
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRemoteRTCPData() => jitter = %lu",
                   static_cast<unsigned long>(*jitter));
    }
    if (fractionLost) {
        *fractionLost = chosen->fractionLost;
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRemoteRTCPData() => fractionLost = %lu",
                   static_cast<unsigned long>(*fractionLost));
    }
    return 0;
}

int32_t Channel::SendApplicationDefinedRTCPPacket(uint8_t subType, uint32_t name, const char* data,
                                                  uint16_t dataLengthInBytes)
{
    if (dataLengthInBytes % 4 != 0) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "SendApplicationDefinedRTCPPacket() invalid length value");
        return -1;
    }
    if (_rtpRtcpModule->RTCP() == kRtcpOff) {
        _engineStatisticsPtr->SetLastError(23087, kTraceError, "SendApplicationDefinedRTCPPacket() RTCP is disabled");
        return -1;
    }
    if (_rtpRtcpModule->SetRTCPApplicationSpecificData(subType, name, reinterpret_cast<const uint8_t*>(data),
                                                       dataLengthInBytes) != 0) {
        _engineStatisticsPtr->SetLastError(23092, kTraceError,
                                           "SendApplicationDefinedRTCPPacket() failed to send RTCP packet");
        return -1;
    }
    return 0;
}

// ---- statistics ----

int32_t Channel::GetRTPStatistics(uint32_t& averageJitterMs, uint32_t& maxJitterMs, uint32_t& discardedPackets)
{
    uint8_t fractionLost = 0;
    uint32_t cumulativeLost = 0, averageLoss = 0, extendedMax = 0, jitter = 0, maxJitter = 0;
    if (_rtpRtcpModule->StatisticsRTP(&fractionLost, &cumulativeLost, &averageLoss, &extendedMax, &jitter,
                                      &maxJitter) != 0) {
        _engineStatisticsPtr->SetLastError(23228, kTraceDebug,
                                           "GetRTPStatistics() failed to read RTP statistics from the RTP/RTCP module");
        jitter = maxJitter = 0;
    }
    JitterToMs(jitter, maxJitter, _audioCodingModule->PlayoutFrequency(), averageJitterMs, maxJitterMs);
    discardedPackets = _numberOfDiscardedPackets;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetRTPStatistics() => averageJitterMs = %lu, maxJitterMs = %lu, discardedPackets = %lu)",
               static_cast<unsigned long>(averageJitterMs), static_cast<unsigned long>(maxJitterMs),
               static_cast<unsigned long>(discardedPackets));
    return 0;
}

void Channel::JitterToMs(uint32_t jitter, uint32_t maxJitter, int32_t playoutFrequency, uint32_t& averageMs,
                         uint32_t& maxMs)
{
    if (playoutFrequency < 1)
        return;
    const uint32_t perMs = static_cast<uint32_t>(playoutFrequency / 1000);
    averageMs = perMs ? jitter / perMs : 0;
    maxMs = perMs ? maxJitter / perMs : 0;
}

int32_t Channel::GetRTPStatistics(CallStatistics& stats)
{
    uint8_t fractionLost = 0;
    uint32_t cumulativeLost = 0, averageLoss = 0, extendedMax = 0, jitter = 0, maxJitter = 0;
    if (_rtpRtcpModule->StatisticsRTP(&fractionLost, &cumulativeLost, &averageLoss, &extendedMax, &jitter,
                                      &maxJitter) != 0) {
        _engineStatisticsPtr->SetLastError(23228, kTraceDebug,
                                           "GetRTPStatistics() failed to read RTP statistics from the RTP/RTCP module");
        fractionLost = 0;
        cumulativeLost = extendedMax = jitter = 0;
    }
    stats.fractionLost = fractionLost;
    stats.cumulativeLost = cumulativeLost;
    stats.extendedMax = extendedMax;
    stats.jitterSamples = jitter;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "GetRTPStatistics() => fractionLost=%u, cumulativeLost=%u, extendedMax=%u, jitterSamples=%u)",
               stats.fractionLost, stats.cumulativeLost, stats.extendedMax, stats.jitterSamples);
    Trace::Add(kTraceTest, kTraceVoice, TraceId(), "RIDAVEZUDA_TEST:  voiceReceivedJitter: %d, voiceReceivedLost: %d",
               static_cast<int>(stats.jitterSamples), static_cast<int>(stats.fractionLost));

    stats.rttMs = 0;
    const RTCPMethod method = _rtpRtcpModule->RTCP();
    if (method == kRtcpOff) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(),
                   "GetRTPStatistics() RTCP is disabled => valid RTT measurements cannot be retrieved");
    } else {
        const uint32_t remote = _rtpRtcpModule->RemoteSSRC();
        if (remote == 0) {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "GetRTPStatistics() failed to measure RTT since no RTP packets have been received yet");
        } else {
            uint16_t rtt = 0, average = 0, minimum = 0, maximum = 0;
            if (_rtpRtcpModule->RTT(remote, &rtt, &average, &minimum, &maximum) != 0) {
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                           "GetRTPStatistics() failed to retrieve RTT from the RTP/RTCP module");
            } else {
                stats.rttMs = rtt;
            }
        }
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetRTPStatistics() => rttMs=%d", stats.rttMs);
    Trace::Add(kTraceTest, kTraceVoice, TraceId(), "RIDAVEZUDA_TEST: voiceRtt: %d", stats.rttMs);

    uint32_t bytesSent = 0, packetsSent = 0, bytesReceived = 0, packetsReceived = 0;
    if (_rtpRtcpModule->DataCountersRTP(&bytesSent, &packetsSent, &bytesReceived, &packetsReceived) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "GetRTPStatistics() failed to retrieve RTP datacounters => output will not be complete");
    stats.bytesSent = static_cast<int32_t>(bytesSent);
    stats.packetsSent = static_cast<int32_t>(packetsSent);
    stats.bytesReceived = static_cast<int32_t>(bytesReceived);
    stats.packetsReceived = static_cast<int32_t>(packetsReceived);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetRTPStatistics() => bytesSent=%d, packetsSent=%d, bytesReceived=%d, packetsReceived=%d)",
               stats.bytesSent, stats.packetsSent, stats.bytesReceived, stats.packetsReceived);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetRTPStatistics() => fL=%lu,cL=%lu,eM=%lu,jS=%u,rttMs=%d,bS=%d,pS=%d,bR=%d,pR=%d,RTCPMethod=%d",
               static_cast<unsigned long>(stats.fractionLost), static_cast<unsigned long>(stats.cumulativeLost),
               static_cast<unsigned long>(stats.extendedMax), stats.jitterSamples, stats.rttMs, stats.bytesSent,
               stats.packetsSent, stats.bytesReceived, stats.packetsReceived, static_cast<int>(method));

    const int64_t now = _statsClock->MillisecondTimestamp();
    if (_statsSnapshotMs == 0) {
        _statsSnapshot = stats;
        _statsSnapshotMs = now;
        return 0;
    }
    const int64_t elapsed = now - _statsSnapshotMs;
    if (elapsed < 1000)
        return 0;
    // Counters as unsigned differences, so that a wrap or a reset does not
    // give a huge negative rate.
    auto rate = [&](int32_t packets, int32_t packets0, int32_t bytes, int32_t bytes0) {
        const int64_t dp = static_cast<int64_t>(static_cast<uint32_t>(packets - packets0));
        const int64_t db = static_cast<int64_t>(static_cast<uint32_t>(bytes - bytes0));
        return static_cast<int>((dp * kPacketOverheadBytes + db) * 8000 / elapsed);
    };
    const int sendRate = rate(stats.packetsSent, _statsSnapshot.packetsSent, stats.bytesSent, _statsSnapshot.bytesSent);
    const int receiveRate =
        rate(stats.packetsReceived, _statsSnapshot.packetsReceived, stats.bytesReceived, _statsSnapshot.bytesReceived);
    Trace::Add(kTraceTest, kTraceVoice, TraceId(), "RIDAVEZUDA_TEST:  voiceSendBitRate: %d, voiceReceivedBitRate: %d",
               sendRate, receiveRate);
    _statsSnapshot = stats;
    _statsSnapshotMs = now;
    return 0;
}

void Channel::SetStatisticsClock(TickTimeBase* clock) { _statsClock = clock ? clock : &_monotonicClock; }

int32_t Channel::GetReceivedRtcpStatistics(uint16_t& fractionLost, uint32_t& cumulativeLost, uint32_t& avgLoss,
                                           uint32_t& extendedMax, uint32_t& jitter, int32_t& rttMs)
{
    uint8_t fraction = 0;
    if (_rtpRtcpModule->StatisticsRTP(&fraction, &cumulativeLost, &avgLoss, &extendedMax, &jitter) != 0) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "%s: Could not get received RTP statistics", __FUNCTION__);
        return -1;
    }
    fractionLost = fraction;
    uint16_t rtt = 0;
    if (_rtpRtcpModule->RTT(_rtpRtcpModule->RemoteSSRC(), &rtt, nullptr, nullptr, nullptr) != 0) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "%s: Could not get RTT", __FUNCTION__);
        rttMs = -1;
    } else {
        rttMs = rtt;
    }
    return 0;
}

int32_t Channel::GetSendRtcpStatistics(uint16_t& fractionLost, uint32_t& cumulativeLost, uint32_t& averageLost,
                                       uint32_t& extendedMax, uint32_t& jitterSamples, int32_t& rttMs)
{
    std::vector<RTCPReportBlock> blocks;
    if (_rtpRtcpModule->RemoteRTCPStat(&blocks) != 0 || blocks.empty()) {
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "%s: Could not get remote stats", __FUNCTION__);
        return -1;
    }
    const uint32_t remote = _rtpRtcpModule->RemoteSSRC();
    const RTCPReportBlock* chosen = &blocks[0];
    for (const RTCPReportBlock& b : blocks)
        if (b.remoteSSRC == remote) {
            chosen = &b;
            break;
        }
    const uint32_t ssrc = chosen->remoteSSRC;
    fractionLost = chosen->fractionLost;
    cumulativeLost = chosen->cumulativeLost;
    extendedMax = chosen->extendedHighSeqNum;
    jitterSamples = chosen->jitter;
    averageLost = 0;
    _rtpRtcpModule->RemoteAverageLost(ssrc, &averageLost);
    uint16_t rtt = 0;
    if (_rtpRtcpModule->RTT(ssrc, &rtt, nullptr, nullptr, nullptr) != 0) {
        Trace::Add(kTraceDebug, kTraceVoice, TraceId(), "%s: Could not get RTT", __FUNCTION__);
        rttMs = -1;
    } else {
        rttMs = rtt;
    }
    Trace::Add(kTraceTest, kTraceVoice, TraceId(), "RIDAVEZUDA_TEST:  voiceSendLost: %d, voiceSendJitter: %d",
               static_cast<int>(fractionLost), static_cast<int>(jitterSamples));
    return 0;
}

int32_t Channel::GetTotalDataCounters(uint32_t& bytesSent, uint32_t& packetsSent, uint32_t& bytesReceived,
                                      uint32_t& packetsReceived)
{
    return _rtpRtcpModule->TotalDataCountersRTP(&bytesSent, &packetsSent, &bytesReceived, &packetsReceived);
}

int32_t Channel::GetNetworkStatistics(NetworkStatistics& stats) { return _audioCodingModule->NetworkStatistics(stats); }

// ---- RED, anti-loss, keep-alive ----

int32_t Channel::SetFECStatus(FecMode mode, int redPayloadtype)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceId(), "Channel::SetFECStatus()");
    CodecInst red;
    std::memset(&red, 0, sizeof red);
    bool found = false;
    const int n = AudioCodingModule::NumberOfCodecs();
    for (int i = 0; i < n && !found; ++i)
        found = AudioCodingModule::Codec(static_cast<uint8_t>(i), red) == 0 && strcasecmp(red.plname, "RED") == 0;
    if (!found) {
        _engineStatisticsPtr->SetLastError(23085, kTraceError, "SetFECStatus() RED is not supported");
        return -1;
    }
    if (mode != kFecOff) {
        if (redPayloadtype != -1)
            red.pltype = redPayloadtype;
        _redPayloadType = red.pltype;
        if (_audioCodingModule->RegisterSendCodec(red) != 0) {
            _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                               "SetFECStatus() RED registration in ACM module failed");
            return -1;
        }
        if (_rtpRtcpModule->SetSendREDPayloadType(static_cast<int8_t>(red.pltype)) != 0) {
            _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                               "SetFECStatus() RED registration in RTP/RTCP module failed");
            return -1;
        }
    }
    if (_audioCodingModule->SetFECStatus(mode) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetFECStatus() failed to set FEC state in the ACM");
        return -1;
    }
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "SetFECStatus() => mode=%d, redPayloadtype=%d",
               static_cast<int>(mode), redPayloadtype);
    return 0;
}

int32_t Channel::GetFECStatus(bool& enabled, int& redPayloadtype)
{
    enabled = _audioCodingModule->FECStatus();
    if (!enabled) {
        Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetFECStatus() => enabled=%d", enabled);
        return 0;
    }
    int8_t pt = -1;
    if (_rtpRtcpModule->SendREDPayloadType(pt) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "GetFECStatus() failed to retrieve RED PT from RTP/RTCP module");
        return -1;
    }
    redPayloadtype = pt;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetFECStatus() => enabled=%d, redPayloadtype=%d", enabled,
               redPayloadtype);
    return 0;
}

int32_t Channel::SetAntiLossStatus(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetAntiLossStatus(%s)", enable ? "true" : "false");
    if (enable && !_antiLossEnabled && _rtpRtcpModule->NACK() == kNackOff)
        _rtpRtcpModule->SetStorePacketsStatus(true, 10);
    _antiLossEnabled = enable;
    return 0;
}

int32_t Channel::GetRedNum(int& redNum)
{
    redNum = _redundancyNumber;
    return 0;
}

int32_t Channel::SetRTPKeepaliveStatus(bool enable, int unknownPayloadType, int deltaTransmitTimeSeconds)
{
    if (Sending()) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_SENDING, kTraceError, "SetRTPKeepaliveStatus() already sending");
        return -1;
    }
    if (_rtpRtcpModule->SetRTPKeepaliveStatus(enable, unknownPayloadType,
                                              static_cast<uint16_t>(1000 * deltaTransmitTimeSeconds)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "SetRTPKeepaliveStatus() failed to set RTP keepalive status");
        return -1;
    }
    return 0;
}

int32_t Channel::GetRTPKeepaliveStatus(bool& enabled, int& unknownPayloadType, int& deltaTransmitTimeSeconds)
{
    bool on = false;
    int pt = 0;
    uint16_t ms = 0;
    if (_rtpRtcpModule->RTPKeepaliveStatus(&on, &pt, &ms) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "GetRTPKeepaliveStatus() failed to retrieve RTP keepalive status");
        return -1;
    }
    enabled = on;
    unknownPayloadType = pt;
    deltaTransmitTimeSeconds = ms / 1000;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetRTPKeepaliveStatus() => enabled=%d, unknownPayloadType=%u, deltaTransmitTimeSeconds=%d", enabled,
               unknownPayloadType, deltaTransmitTimeSeconds);
    return 0;
}

// ---- RTP dumps ----

int32_t Channel::StartRTPDump(const char* fileNameUTF8, RTPDirections direction)
{
    if (direction != kRtpIncoming && direction != kRtpOutgoing) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartRTPDump() invalid RTP direction");
        return -1;
    }
    RtpDump* dump = direction == kRtpIncoming ? _rtpDumpIn : _rtpDumpOut;
    if (dump->IsActive())
        dump->Stop();
    if (dump->Start(fileNameUTF8) != 0) {
        _engineStatisticsPtr->SetLastError(23316, kTraceError, "StartRTPDump() failed to create file");
        return -1;
    }
    return 0;
}

int32_t Channel::StopRTPDump(RTPDirections direction)
{
    if (direction != kRtpIncoming && direction != kRtpOutgoing) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StopRTPDump() invalid RTP direction");
        return -1;
    }
    RtpDump* dump = direction == kRtpIncoming ? _rtpDumpIn : _rtpDumpOut;
    return dump->IsActive() ? dump->Stop() : 0;
}

bool Channel::RTPDumpIsActive(RTPDirections direction)
{
    if (direction != kRtpIncoming && direction != kRtpOutgoing) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "RTPDumpIsActive() invalid RTP direction");
        return false;
    }
    return (direction == kRtpIncoming ? _rtpDumpIn : _rtpDumpOut)->IsActive();
}

// ---- extra packets ----

int32_t Channel::InsertExtraRTPPacket(uint8_t payloadType, bool markerBit, const char* payloadData,
                                      uint16_t payloadSize)
{
    if (payloadType > 127) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_PLTYPE, kTraceError,
                                           "InsertExtraRTPPacket() invalid payload type");
        return -1;
    }
    if (!payloadData) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "InsertExtraRTPPacket() invalid payload data");
        return -1;
    }
    if (payloadSize > _rtpRtcpModule->MaxDataPayloadLength()) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                           "InsertExtraRTPPacket() invalid payload size");
        return -1;
    }
    if (!Sending()) {
        _engineStatisticsPtr->SetLastError(VE_NOT_SENDING, kTraceError, "InsertExtraRTPPacket() not sending");
        return -1;
    }
    _extraPayloadType = payloadType;
    _extraMarkerBit = markerBit;
    _insertExtraRTPPacket = true;
    if (_rtpRtcpModule->SendOutgoingData(kAudioFrameSpeech, _lastPayloadType, _lastLocalTimeStamp,
                                         reinterpret_cast<const uint8_t*>(payloadData), payloadSize, nullptr,
                                         nullptr, true, 0) != 0) {
        _insertExtraRTPPacket = false;
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "InsertExtraRTPPacket() failed to send extra RTP packet");
        return -1;
    }
    return 0;
}

// ---- push-to-talk and play marks ----

int32_t Channel::SetPttParams(uint8_t ptt_type, uint8_t squ, uint8_t id, uint8_t pm, uint8_t ptts, uint8_t sct,
                              bool extension, uint16_t extension_data, uint16_t spare)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetPttParams()");
    _rtpRtcpModule->SetPttParams(ptt_type, squ, id, pm, ptts, sct, extension, extension_data, spare);
    return 0;
}

int32_t Channel::SetAudioDurationTable(const AudioDurationObserver* table, uint16_t count)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetAudioDurationTable()");
    CriticalSectionScoped cs(_fileCritSect);
    _playMarks.reset();
    _playMarkCount = 0;
    _currentPlayMark = -1;
    if (table && count) {
        _playMarks.reset(new AudioDurationObserver[count]());
        std::memcpy(_playMarks.get(), table, sizeof(AudioDurationObserver) * count);
        _playMarkCount = count;
    }
    return 0;
}

int32_t Channel::SetAudioPlayDuration(uint32_t positionMs, uint16_t duration)
{
    if (duration != 0)
        return _rtpRtcpModule->SetAudioPlayDuration(duration);
    CriticalSectionScoped cs(_fileCritSect);
    if (!_playMarks)
        return 0;
    if (_currentPlayMark >= 0 && _playMarks[_currentPlayMark].position > positionMs)
        _currentPlayMark = -1;  // the file went back
    for (int32_t i = _currentPlayMark + 1; i < _playMarkCount; ++i) {
        if (_playMarks[i].position > positionMs)
            continue;
        if (i == _playMarkCount - 1 || _playMarks[i + 1].position > positionMs) {
            _rtpRtcpModule->SetAudioPlayDuration(_playMarks[i].duration);
            _currentPlayMark = i;
            break;
        }
    }
    return 0;
}

// ---- call report ----

int32_t Channel::GetRoundTripTimeSummary(StatVal& delaysMs)
{
    delaysMs = StatVal{-1, -1, -1};
    if (_rtpRtcpModule->RTCP() == kRtcpOff) {
        _engineStatisticsPtr->SetLastError(VE_RTCP_ERROR, kTraceWarning,
                                           "GetRoundTripTimeSummary() RTCP is disabled => valid RTT measurements "
                                           "cannot be retrieved");
        return 0;
    }
    uint16_t rtt = 0, avg = 0, min = 0, max = 0;
    if (_rtpRtcpModule->RTT(_rtpRtcpModule->RemoteSSRC(), &rtt, &avg, &min, &max) != 0)
        return 0;  // no report received yet
    delaysMs = StatVal{min, max, avg};
    return 0;
}

int32_t Channel::ResetRTCPStatistics()
{
    _rtpRtcpModule->ResetRTT(_rtpRtcpModule->RemoteSSRC());
    return _rtpRtcpModule->ResetStatisticsRTP();
}

} // namespace voe
} // namespace ruvedor
