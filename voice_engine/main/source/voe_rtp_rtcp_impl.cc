#include "voice_engine/main/source/voe_rtp_rtcp_impl.h"

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

namespace {
constexpr uint8_t kPttExtensionId = 9;
constexpr uint8_t kPlayDurationExtensionId = 11;
} // namespace

VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoERTP_RTCPImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoERTP_RTCPImpl::VoERTP_RTCPImpl() {}

VoERTP_RTCPImpl::~VoERTP_RTCPImpl() {}

int VoERTP_RTCPImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoERTP_RTCP::Release()",
                            "VoERTP_RTCP reference counter = %d");
}

bool VoERTP_RTCPImpl::RtpInitialized()
{
    if (_engineStatistics.Initialized())
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

voe::Channel* VoERTP_RTCPImpl::RtpLocate(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

// The entry trace, the Init check and the channel lookup of every operation;
// `ch` is the channel afterwards.
#define VOE_RTP_ENTER(level, notFound, format, ...)                                          \
    Trace::Add(level, kTraceVoice, VoEId(_instanceId, -1), format, channel, ##__VA_ARGS__); \
    if (!RtpInitialized())                                                                   \
        return -1;                                                                           \
    voe::ScopedChannel sc(_channelManager, channel);                                         \
    voe::Channel* ch = RtpLocate(sc, notFound);                                              \
    if (!ch)                                                                                 \
        return -1

#define VOE_RTP_API(notFound, format, ...) VOE_RTP_ENTER(kTraceApiCall, notFound, format, ##__VA_ARGS__)
#define VOE_RTP_QUERY(notFound, format, ...) VOE_RTP_ENTER(kTraceInfo, notFound, format, ##__VA_ARGS__)

int VoERTP_RTCPImpl::RegisterRTPObserver(int channel, VoERTPObserver& observer)
{
    VOE_RTP_API("RegisterRTPObserver() failed to locate channel", "RegisterRTPObserver(channel=%d, observer=0x%p)",
                static_cast<void*>(&observer));
    return ch->RegisterRTPObserver(observer);
}

int VoERTP_RTCPImpl::DeRegisterRTPObserver(int channel)
{
    VOE_RTP_API("DeRegisterRTPObserver() failed to locate channel", "DeRegisterRTPObserver(channel=%d)");
    return ch->DeRegisterRTPObserver();
}

int VoERTP_RTCPImpl::RegisterRTCPObserver(int channel, VoERTCPObserver& observer)
{
    VOE_RTP_API(nullptr, "RegisterRTCPObserver(channel=%d, observer=0x%p)", static_cast<void*>(&observer));
    return ch->RegisterRTCPObserver(observer);
}

int VoERTP_RTCPImpl::DeRegisterRTCPObserver(int channel)
{
    VOE_RTP_API("DeRegisterRTCPObserver() failed to locate channel", "DeRegisterRTCPObserver(channel=%d)");
    return ch->DeRegisterRTCPObserver();
}

int VoERTP_RTCPImpl::SetLocalSSRC(int channel, unsigned int ssrc)
{
    VOE_RTP_API("SetLocalSSRC() failed to locate channel", "SetLocalSSRC(channel=%d, %lu)",
                static_cast<unsigned long>(ssrc));
    return ch->SetLocalSSRC(ssrc);
}

int VoERTP_RTCPImpl::GetLocalSSRC(int channel, unsigned int& ssrc)
{
    VOE_RTP_QUERY("GetLocalSSRC() failed to locate channel", "GetLocalSSRC(channel=%d, ssrc=?)");
    uint32_t value = 0;
    const int result = ch->GetLocalSSRC(value);
    ssrc = value;
    return result;
}

int VoERTP_RTCPImpl::GetRemoteSSRC(int channel, unsigned int& ssrc)
{
    VOE_RTP_QUERY("GetRemoteSSRC() failed to locate channel", "GetRemoteSSRC(channel=%d, ssrc=?)");
    uint32_t value = 0;
    const int result = ch->GetRemoteSSRC(value);
    ssrc = value;
    return result;
}

int VoERTP_RTCPImpl::SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char ID,
                                                      bool rtpExtension)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetRTPAudioLevelIndicationStatus(channel=%d, enable=%d, ID=%u)", channel, enable, ID);
    if (!RtpInitialized())
        return -1;
    // The ID names the RTP header extension: a level measured for the
    // application only (rtpExtension false, as the media client asks) needs none.
    if (enable && rtpExtension && (ID < 1 || ID > 14)) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "SetRTPAudioLevelIndicationStatus() invalid ID parameter");
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = RtpLocate(sc, "SetRTPAudioLevelIndicationStatus() failed to locate channel");
    if (!ch)
        return -1;
    return ch->SetRTPAudioLevelIndicationStatus(enable, ID, rtpExtension);
}

int VoERTP_RTCPImpl::GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& ID)
{
    VOE_RTP_QUERY("GetRTPAudioLevelIndicationStatus() failed to locate channel",
                  "GetRTPAudioLevelIndicationStatus(channel=%d, enable=?, ID=?)");
    return ch->GetRTPAudioLevelIndicationStatus(enabled, ID);
}

int VoERTP_RTCPImpl::GetRemoteCSRCs(int channel, unsigned int arrCSRC[15])
{
    VOE_RTP_QUERY("GetRemoteCSRCs() failed to locate channel", "GetRemoteCSRCs(channel=%d, arrCSRC=?)");
    return ch->GetRemoteCSRCs(arrCSRC);
}

int VoERTP_RTCPImpl::SetRTCPStatus(int channel, bool enable)
{
    VOE_RTP_API("SetRTCPStatus() failed to locate channel", "SetRTCPStatus(channel=%d, enable=%d)", enable);
    return ch->SetRTCPStatus(enable);
}

int VoERTP_RTCPImpl::GetRTCPStatus(int channel, bool& enabled)
{
    VOE_RTP_QUERY("GetRTCPStatus() failed to locate channel", "GetRTCPStatus(channel=%d)");
    return ch->GetRTCPStatus(enabled);
}

int VoERTP_RTCPImpl::SetRTCP_CNAME(int channel, const char cName[256])
{
    VOE_RTP_API("SetRTCP_CNAME() failed to locate channel", "SetRTCP_CNAME(channel=%d, name=%s)",
                cName ? cName : "");
    return ch->SetRTCP_CNAME(cName);
}

int VoERTP_RTCPImpl::GetRTCP_CNAME(int channel, char cName[256])
{
    VOE_RTP_QUERY("GetRTCP_CNAME() failed to locate channel", "GetRTCP_CNAME(channel=%d, cName=?)");
    return ch->GetRTCP_CNAME(cName);
}

int VoERTP_RTCPImpl::SetRTCPName(int channel, const unsigned char* name, unsigned char length)
{
    VOE_RTP_API("SetRTCPName() failed to locate channel", "SetRTCPName(channel=%d, length=%u)", length);
    return ch->SetRTCPName(name, length);
}

int VoERTP_RTCPImpl::GetRemoteRTCP_CNAME(int channel, char cName[256])
{
    VOE_RTP_QUERY("GetRemoteRTCP_CNAME() failed to locate channel", "GetRemoteRTCP_CNAME(channel=%d, cName=?)");
    return ch->GetRemoteRTCP_CNAME(cName);
}

int VoERTP_RTCPImpl::GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow,
                                       unsigned int& timestamp, unsigned int& playoutTimestamp,
                                       unsigned int* jitter, unsigned short* fractionLost)
{
    VOE_RTP_QUERY(nullptr, "GetRemoteRTCPData(channel=%d,...)");
    uint32_t high = 0, low = 0, ts = 0, playout = 0, j = 0;
    uint16_t fl = 0;
    const int result = ch->GetRemoteRTCPData(high, low, ts, playout, jitter ? &j : nullptr,
                                             fractionLost ? &fl : nullptr);
    NTPHigh = high;
    NTPLow = low;
    timestamp = ts;
    playoutTimestamp = playout;
    if (result == 0 && jitter)
        *jitter = j;
    if (result == 0 && fractionLost)
        *fractionLost = fl;
    return result;
}

int VoERTP_RTCPImpl::GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                      unsigned int& discardedPackets)
{
    VOE_RTP_QUERY("GetRTPStatistics() failed to locate channel", "GetRTPStatistics(channel=%d,....)");
    uint32_t average = averageJitterMs, maximum = maxJitterMs, discarded = 0;
    const int result = ch->GetRTPStatistics(average, maximum, discarded);
    averageJitterMs = average;
    maxJitterMs = maximum;
    discardedPackets = discarded;
    return result;
}

int VoERTP_RTCPImpl::GetRTCPStatistics(int channel, CallStatistics& stats)
{
    VOE_RTP_QUERY(nullptr, "GetRTCPStatistics(channel=%d)");
    return ch->GetRTPStatistics(stats);
}

namespace {

// Runs one of the channel's report-statistics reads and copies its outputs
// on success.
template <typename Read>
int reportStatistics(Read read, unsigned short& fractionLost, unsigned int& cumulativeLost, unsigned int& avgLoss,
                     unsigned int& extendedMax, unsigned int& jitter, int& rttMs)
{
    uint16_t fl = 0;
    uint32_t cl = 0, al = 0, em = 0, j = 0;
    int32_t rtt = 0;
    const int result = read(fl, cl, al, em, j, rtt);
    if (result == 0) {
        fractionLost = fl;
        cumulativeLost = cl;
        avgLoss = al;
        extendedMax = em;
        jitter = j;
        rttMs = rtt;
    }
    return result;
}

} // namespace

int VoERTP_RTCPImpl::GetReceivedRTCPStatistics(int channel, unsigned short& fractionLost,
                                               unsigned int& cumulativeLost, unsigned int& avgLoss,
                                               unsigned int& extendedMax, unsigned int& jitter, int& rttMs)
{
    VOE_RTP_QUERY(nullptr, "GetReceivedRTCPStatistics(channel=%d)");
    return reportStatistics(
        [ch](uint16_t& fl, uint32_t& cl, uint32_t& al, uint32_t& em, uint32_t& j, int32_t& rtt) {
            return ch->GetReceivedRtcpStatistics(fl, cl, al, em, j, rtt);
        },
        fractionLost, cumulativeLost, avgLoss, extendedMax, jitter, rttMs);
}

int VoERTP_RTCPImpl::GetSentRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                           unsigned int& avgLoss, unsigned int& extendedMax, unsigned int& jitter,
                                           int& rttMs)
{
    VOE_RTP_QUERY(nullptr, "GetSentRTCPStatistics(channel=%d)");
    return reportStatistics(
        [ch](uint16_t& fl, uint32_t& cl, uint32_t& al, uint32_t& em, uint32_t& j, int32_t& rtt) {
            return ch->GetSendRtcpStatistics(fl, cl, al, em, j, rtt);
        },
        fractionLost, cumulativeLost, avgLoss, extendedMax, jitter, rttMs);
}

int VoERTP_RTCPImpl::GetTotalDataCounters(int channel, unsigned int& bytesSent, unsigned int& packetsSent,
                                          unsigned int& bytesReceived, unsigned int& packetsReceived)
{
    VOE_RTP_QUERY("TotalDataCounters() failed to locate channel", "GetTotalDataCounters(channel=%d)");
    uint32_t bs = 0, ps = 0, br = 0, pr = 0;
    const int result = ch->GetTotalDataCounters(bs, ps, br, pr);
    bytesSent = bs;
    packetsSent = ps;
    bytesReceived = br;
    packetsReceived = pr;
    return result;
}

int VoERTP_RTCPImpl::SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name,
                                                      const char* data, unsigned short dataLengthInBytes)
{
    VOE_RTP_API("SendApplicationDefinedRTCPPacket() failed to locate channel",
                "SendApplicationDefinedRTCPPacket(channel=%d, subType=%u, name=%u, data=?, dataLengthInBytes=%u)",
                subType, name, dataLengthInBytes);
    return ch->SendApplicationDefinedRTCPPacket(subType, name, data, dataLengthInBytes);
}

int VoERTP_RTCPImpl::SetNACKFECStatus(int channel, bool enable)
{
    VOE_RTP_API(nullptr, "SetNACKFECStatus(channel=%d, enable=%d)", enable);
    return ch->SetNackStatus(enable);
}

int VoERTP_RTCPImpl::SetRTXReceiveStatus(int channel, bool enable)
{
    VOE_RTP_API("SetRTXReceiveStatus failed to locate channel", "SetRTXReceiveStatus(channel=%d, enable=%d)",
                enable);
    return ch->SetRTXReceiveStatus(enable);
}

int VoERTP_RTCPImpl::SetRTXReceivePayloadType(int channel, char rtx, char associated)
{
    VOE_RTP_API("SetRTXReceivePayloadType() failed to locate channel",
                "SetRTXReceivePayloadType(channel=%d, rtx=%d, associated=%d)", rtx, associated);
    return ch->SetRTXReceivePayloadType(static_cast<int8_t>(rtx), static_cast<int8_t>(associated));
}

int VoERTP_RTCPImpl::SetRTXSendStatus(int channel, bool enable)
{
    VOE_RTP_API(nullptr, "SetRTXSendStatus(channel=%d, enable=%d)", enable);
    return ch->SetRTXSendStatus(enable);
}

int VoERTP_RTCPImpl::SetRTXSendPayloadType(int channel, char rtx, char associated)
{
    VOE_RTP_API("SetRTXSendPayloadType() failed to locate channel",
                "SetRTXSendPayloadType(channel=%d, rtx=%d, associated=%d)", rtx, associated);
    // The channel takes the media payload type first.
    return ch->SetRTXSendPayloadType(static_cast<int8_t>(associated), static_cast<int8_t>(rtx));
}

int VoERTP_RTCPImpl::SetFECStatus(int channel, FecMode mode, int redPayloadtype)
{
    VOE_RTP_API("SetFECStatus() failed to locate channel", "SetFECStatus(channel=%d, mode=%d, redPayloadtype=%d)",
                static_cast<int>(mode), redPayloadtype);
    return ch->SetFECStatus(mode, redPayloadtype);
}

int VoERTP_RTCPImpl::GetFECStatus(int channel, bool& enabled, int& redPayloadtype)
{
    VOE_RTP_QUERY("GetFECStatus() failed to locate channel", "GetFECStatus(channel=%d, enabled=?, redPayloadtype=?)");
    return ch->GetFECStatus(enabled, redPayloadtype);
}

int VoERTP_RTCPImpl::SetAntiLossStatus(int channel, bool enable)
{
    VOE_RTP_API("SetAntiLossStatus() failed to locate channel", "SetAntiLossStatus(channel=%d, enable=%d)", enable);
    return ch->SetAntiLossStatus(enable);
}

int VoERTP_RTCPImpl::GetRedNum(int channel, int& redNum)
{
    if (!RtpInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = RtpLocate(sc, nullptr);
    if (!ch)
        return -1;
    return ch->GetRedNum(redNum);
}

int VoERTP_RTCPImpl::SetRTPKeepaliveStatus(int channel, bool enable, int unknownPayloadType,
                                           int deltaTransmitTimeSeconds)
{
    VOE_RTP_API("SetRTPKeepaliveStatus() failed to locate channel",
                "SetRTPKeepaliveStatus(channel=%d, enable=%d, unknownPayloadType=%u, deltaTransmitTimeSeconds=%d)",
                enable, unknownPayloadType, deltaTransmitTimeSeconds);
    return ch->SetRTPKeepaliveStatus(enable, unknownPayloadType, deltaTransmitTimeSeconds);
}

int VoERTP_RTCPImpl::GetRTPKeepaliveStatus(int channel, bool& enabled, int& unknownPayloadType,
                                           int& deltaTransmitTimeSeconds)
{
    VOE_RTP_QUERY("GetRTPKeepaliveStatus() failed to locate channel", "GetRTPKeepaliveStatus(channel=%d)");
    return ch->GetRTPKeepaliveStatus(enabled, unknownPayloadType, deltaTransmitTimeSeconds);
}

int VoERTP_RTCPImpl::StartRTPDump(int channel, const char fileNameUTF8[1024], RTPDirections direction)
{
    VOE_RTP_API("StartRTPDump() failed to locate channel",
                "StartRTPDump(channel=%d, fileNameUTF8=%s, direction=%d)", fileNameUTF8 ? fileNameUTF8 : "",
                static_cast<int>(direction));
    return ch->StartRTPDump(fileNameUTF8, direction);
}

int VoERTP_RTCPImpl::StopRTPDump(int channel, RTPDirections direction)
{
    VOE_RTP_API("StopRTPDump() failed to locate channel", "StopRTPDump(channel=%d, direction=%d)",
                static_cast<int>(direction));
    return ch->StopRTPDump(direction);
}

int VoERTP_RTCPImpl::RTPDumpIsActive(int channel, RTPDirections direction)
{
    VOE_RTP_API(nullptr, "RTPDumpIsActive(channel=%d, direction=%d)", static_cast<int>(direction));
    return ch->RTPDumpIsActive(direction) ? 1 : 0;
}

int VoERTP_RTCPImpl::InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit,
                                          const char* payloadData, unsigned short payloadSize)
{
    VOE_RTP_API(nullptr, "InsertExtraRTPPacket(channel=%d, payloadType=%u, markerBit=%u, payloadSize=%u)",
                payloadType, markerBit, payloadSize);
    return ch->InsertExtraRTPPacket(payloadType, markerBit, payloadData, payloadSize);
}

int VoERTP_RTCPImpl::GetRtpSocket(int channel)
{
    VOE_RTP_QUERY("GetRtpSocket() failed to locate channel.", "GetRtpSocket(channel=%d)");
    return ch->GetRtpSocket();
}

int VoERTP_RTCPImpl::GetRtcpSocket(int channel)
{
    VOE_RTP_QUERY("GetRtcpSocket() failed to locate channel.", "GetRtcpSocket(channel=%d)");
    return ch->GetRtcpSocket();
}

int VoERTP_RTCPImpl::EnableRtcpMux(int channel, bool enable)
{
    VOE_RTP_API(nullptr, "EnableRtcpMux(channel=%d, enable=%d)", enable);
    return ch->EnableRtcpMux(enable);
}

int VoERTP_RTCPImpl::ResetSsrcOnSeqWrap(int channel, bool enable)
{
    VOE_RTP_API("ResetSsrcOnSeqWrap() failed to locate channel.", "ResetSsrcOnSeqWrap(channel=%d, enable=%d)",
                enable);
    return ch->ResetSsrcOnSeqWrap(enable);
}

int VoERTP_RTCPImpl::SetPttHeaderExtension(int channel, bool enable)
{
    VOE_RTP_API("SetPttHeaderExtension() failed to locate channel.", "SetPttHeaderExtension(channel=%d, enable=%d)",
                enable);
    RtpRtcp* rtp = nullptr;
    ch->GetRtpRtcp(rtp);
    rtp->DeregisterSendRtpHeaderExtension(kRtpExtensionPtt);
    if (!enable)
        return 0;
    rtp->RegisterReceiveRtpHeaderExtension(kRtpExtensionPtt, kPttExtensionId);
    return rtp->RegisterSendRtpHeaderExtension(kRtpExtensionPtt, kPttExtensionId);
}

int VoERTP_RTCPImpl::SetPttParams(int channel, unsigned int ptt_type, unsigned int squ, unsigned int id,
                                  unsigned int pm, unsigned int ptts, unsigned int sct, bool extension,
                                  unsigned int extension_data, unsigned int spare)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, channel),
               "SetPttParams(ptt_type=%d, squ=%d, id=%d, pm=%d, ptts=%d, sct=%d, extension_data=%d)", ptt_type, squ,
               id, pm, ptts, sct, extension_data);
    if (!RtpInitialized())
        return -1;
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = RtpLocate(sc, "SetPttParams() failed to locate channel");
    if (!ch)
        return -1;
    return ch->SetPttParams(static_cast<uint8_t>(ptt_type), static_cast<uint8_t>(squ), static_cast<uint8_t>(id),
                            static_cast<uint8_t>(pm), static_cast<uint8_t>(ptts), static_cast<uint8_t>(sct), extension,
                            static_cast<uint16_t>(extension_data), static_cast<uint16_t>(spare));
}

int VoERTP_RTCPImpl::SetAudioPlayMark(int channel, bool enable, void* marks, unsigned int count)
{
    VOE_RTP_API("SetAudioPlayMark() failed to locate channel.", "SetAudioPlayMark(channel=%d, enable=%d, count=%u)",
                enable, count);
    RtpRtcp* rtp = nullptr;
    ch->GetRtpRtcp(rtp);
    rtp->DeregisterSendRtpHeaderExtension(kRtpExtensionAudioPlayDuration);
    rtp->DeregisterReceiveRtpHeaderExtension(kRtpExtensionAudioPlayDuration);
    if (!enable) {
        ch->SetAudioDurationTable(nullptr, 0);
        return 0;
    }
    const bool received =
        rtp->RegisterReceiveRtpHeaderExtension(kRtpExtensionAudioPlayDuration, kPlayDurationExtensionId) == 0;
    const bool sent = rtp->RegisterSendRtpHeaderExtension(kRtpExtensionAudioPlayDuration, kPlayDurationExtensionId) == 0;
    const bool table = ch->SetAudioDurationTable(static_cast<const AudioDurationObserver*>(marks),
                                                 static_cast<uint16_t>(count)) == 0;
    return received && sent && table ? 0 : -1;
}

#undef VOE_RTP_QUERY
#undef VOE_RTP_API
#undef VOE_RTP_ENTER

} // namespace ruvedor
