// The voice channel's packets on the wire: socket settings, the external
// transport, the protection hook, RTP dumps and connection monitoring.
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

// The channel whose send this thread is in, inside the application's transport.
static thread_local const Channel* tlsExternalSender = nullptr;

namespace {

// Second byte without the marker bit: 72..76 are RTCP packet types 200..204;
// no payload type the engine uses lies in 60..89.
bool LooksLikeRtcp(const uint8_t* packet, int32_t length)
{
    if (length < 2)
        return false;
    const int pt = packet[1] & 0x7F;
    return pt >= 60 && pt <= 89;
}

void CopyAddress(char* to, const char* from)
{
    std::strncpy(to, from, UdpTransport::kIpAddressVersion6Length - 1);
    to[UdpTransport::kIpAddressVersion6Length - 1] = '\0';
}

} // namespace

// ---- socket settings ----

int32_t Channel::GetSourceInfo(int& rtpPort, int& rtcpPort, char ipAddr[64])
{
    uint16_t rtp = 0, rtcp = 0;
    char ip[UdpTransport::kIpAddressVersion6Length] = {};
    if (_socketTransportModule->RemoteSocketInformation(ip, rtp, rtcp) != 0) {
        _engineStatisticsPtr->SetLastError(23334, kTraceError,
                                           "GetSourceInfo() failed to retrieve remote socket information");
        return -1;
    }
    rtpPort = rtp;
    rtcpPort = rtcp;
    if (ipAddr)
        CopyAddress(ipAddr, ip);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "GetSourceInfo() => rtpPort=%d, rtcpPort=%d, ipAddr=%s",
               rtpPort, rtcpPort, ip);
    return 0;
}

int32_t Channel::EnableIPv6()
{
    if (_socketTransportModule->ReceiveSocketsInitialized() || _socketTransportModule->SendSocketsInitialized()) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "EnableIPv6() socket layer is already initialized");
        return -1;
    }
    if (_socketTransportModule->EnableIpV6() != 0) {
        _engineStatisticsPtr->SetLastError(23303, kTraceError, "EnableIPv6() failed to enable IPv6");
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport::LastError() => %d",
                   _socketTransportModule->LastError());
        return -1;
    }
    return 0;
}

bool Channel::IPv6IsEnabled() const { return _socketTransportModule->IpV6Enabled(); }

int32_t Channel::SetSourceFilter(int rtpPort, int rtcpPort, const char ipAddr[64])
{
    if (_socketTransportModule->SetFilterPorts(static_cast<uint16_t>(rtpPort), static_cast<uint16_t>(rtcpPort)) !=
        0) {
        _engineStatisticsPtr->SetLastError(23334, kTraceError, "SetSourceFilter() failed to set filter ports");
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport::LastError() => %d",
                   _socketTransportModule->LastError());
        return -1;
    }
    if (_socketTransportModule->SetFilterIP(ipAddr) != 0) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_IP_ADDRESS, kTraceError,
                                           "SetSourceFilter() failed to set filter IP address");
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport::LastError() => %d",
                   _socketTransportModule->LastError());
        return -1;
    }
    return 0;
}

int32_t Channel::GetSourceFilter(int& rtpPort, int& rtcpPort, char ipAddr[64])
{
    uint16_t rtp = 0, rtcp = 0;
    if (_socketTransportModule->FilterPorts(rtp, rtcp) != 0)
        _engineStatisticsPtr->SetLastError(23334, kTraceWarning, "GetSourceFilter() failed to retrieve filter ports");
    char ip[UdpTransport::kIpAddressVersion6Length] = {};
    if (_socketTransportModule->FilterIP(ip) != 0)
        ip[0] = '\0';
    rtpPort = rtp;
    rtcpPort = rtcp;
    if (ipAddr)
        CopyAddress(ipAddr, ip);
    return 0;
}

int32_t Channel::SetSendTOS(int DSCP, int priority, bool useSetSockopt)
{
    if (_socketTransportModule->SetToS(DSCP, useSetSockopt) != 0) {
        const int err = _socketTransportModule->LastError();
        switch (err) {
        case UdpTransport::kSocketInvalid:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetSendTOS() invalid Socket");
            break;
        case UdpTransport::kTosInvalid:
            _engineStatisticsPtr->SetLastError(23231, kTraceError, "SetSendTOS() invalid TOS");
            break;
        case UdpTransport::kQosError:
            _engineStatisticsPtr->SetLastError(23217, kTraceError, "SetSendTOS() GQOS error");
            break;
        default:
            _engineStatisticsPtr->SetLastError(23232, kTraceError, "SetSendTOS() TOS error");
            break;
        }
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport =>  lastError = %d", err);
        return -1;
    }
    if (priority != -1 && _socketTransportModule->SetPCP(priority) != 0) {
        const int err = _socketTransportModule->LastError();
        switch (err) {
        case UdpTransport::kSocketInvalid:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetSendTOS() invalid Socket");
            break;
        case UdpTransport::kQosError:
            _engineStatisticsPtr->SetLastError(23217, kTraceError, "SetSendTOS() GQOS conflict");
            break;
        default:
            _engineStatisticsPtr->SetLastError(23232, kTraceError, "SetSendTOS() PCP error");
            break;
        }
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "UdpTransport =>  lastError = %d", err);
        return -1;
    }
    return 0;
}

int32_t Channel::GetSendTOS(int& DSCP, int& priority, bool& useSetSockopt)
{
    int32_t dscp = 0, pcp = 0;
    bool setSockopt = false;
    if (_socketTransportModule->ToS(dscp, setSockopt) != 0) {
        _engineStatisticsPtr->SetLastError(23334, kTraceError, "GetSendTOS() failed to get TOS info");
        return -1;
    }
    if (_socketTransportModule->PCP(pcp) != 0) {
        _engineStatisticsPtr->SetLastError(23334, kTraceError, "GetSendTOS() failed to get PCP info");
        return -1;
    }
    DSCP = dscp;
    priority = pcp;
    useSetSockopt = setSockopt;
    return 0;
}

int32_t Channel::GetRtpSocket()
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_externalTransport || !_transportPtr)
        return -1;
    return _socketTransportModule->GetRtpSocket();
}

int32_t Channel::GetRtcpSocket()
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_externalTransport || !_transportPtr)
        return -1;
    return _socketTransportModule->GetRtcpSocket();
}

int32_t Channel::EnableRtcpMux(bool enable)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_externalTransport || !_transportPtr)
        return -1;
    return _socketTransportModule->EnableRtcpMux(enable);
}

int32_t Channel::SendUDPPacket(const void* data, uint32_t length, int& transmittedBytes, bool useRtcpSocket,
                               uint16_t portnr, const char* ip)
{
    if (ExternalTransport()) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: External transport registered", __FUNCTION__);
        return -1;
    }
    transmittedBytes = _socketTransportModule->SendRaw(static_cast<const int8_t*>(data), length,
                                                       useRtcpSocket ? 1 : 0, portnr, ip);
    return transmittedBytes == -1 ? -1 : 0;
}

int32_t Channel::SetLimit(int delayMs, int jitterMs, int lossPercent, int bandwidthBps, int outOfOrderPercent,
                          int maxBufferLength, int burstPercent)
{
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_externalTransport) {
            _engineStatisticsPtr->SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError,
                                               "SetLimit() external transport is enabled");
            return -1;
        }
        if (!_transportPtr)
            return -1;
    }
    return _socketTransportModule->SetLimit(delayMs, jitterMs, lossPercent, bandwidthBps, outOfOrderPercent,
                                            maxBufferLength, burstPercent);
}

// ---- external transport ----

int32_t Channel::RegisterExternalTransport(Transport& transport)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_socketTransportModule->SendSocketsInitialized()) {
        _engineStatisticsPtr->SetLastError(23106, kTraceError,
                                           "RegisterExternalTransport() send sockets already initialized");
        return -1;
    }
    if (_socketTransportModule->ReceiveSocketsInitialized()) {
        _engineStatisticsPtr->SetLastError(23105, kTraceError,
                                           "RegisterExternalTransport() receive sockets already initialized");
        return -1;
    }
    if (_externalTransport) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "RegisterExternalTransport() external transport already enabled");
        return -1;
    }
    _externalTransport = true;
    _transportPtr = &transport;
    return 0;
}

int32_t Channel::DeRegisterExternalTransport()
{
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (!_transportPtr) {
            _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                               "DeRegisterExternalTransport() external transport already disabled");
            return 0;
        }
        _externalTransport = false;
        _transportPtr = _socketTransportModule;
    }
    // No new send takes the old transport now; those that did finish first,
    // but for the one this thread is in (a transport deregistering itself).
    const int own = tlsExternalSender == this ? 1 : 0;
    std::unique_lock<std::mutex> l(_externalSendsMutex);
    _externalSendsDone.wait(l, [&] { return _externalSendsInFlight <= own; });
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "DeRegisterExternalTransport() internal Transport is enabled");
    return 0;
}

int32_t Channel::ReceivedRTPPacket(const int8_t* data, int32_t length)
{
    IncomingRTPPacket(data, length, "127.0.0.1", 0);
    return 0;
}

int32_t Channel::ReceivedRTCPPacket(const int8_t* data, int32_t length)
{
    IncomingRTCPPacket(data, length, "127.0.0.1", 0);
    return 0;
}

// ---- protection hook ----

int32_t Channel::RegisterExternalEncryption(Encryption& encryption)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_encryptionPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "RegisterExternalEncryption() encryption already enabled");
        return -1;
    }
    _encryptionPtr = &encryption;
    _encrypting = true;
    _decrypting = true;
    return 0;
}

int32_t Channel::DeRegisterExternalEncryption()
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_encryptionPtr)
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "DeRegisterExternalEncryption() encryption already disabled");
    _encrypting = false;
    _decrypting = false;
    _encryptionPtr = nullptr;
    return 0;
}

// ---- outgoing packets ----

int Channel::SendPacket(int channel, const void* data, int len, uint32_t audioLevel, uint32_t extra)
{
    return SendThroughTransport(false, channel, data, len, audioLevel, extra);
}

int Channel::SendRTCPPacket(int channel, const void* data, int len)
{
    return SendThroughTransport(true, channel, data, len, 0, 0);
}

int Channel::SendThroughTransport(bool rtcp, int channel, const void* data, int len, uint32_t audioLevel,
                                  uint32_t extra, bool direct)
{
    const char* what = rtcp ? "SendRTCPPacket" : "SendPacket";
    Transport* internal = nullptr;
    Transport* external = nullptr;
    // The hook's output; a stack buffer, so that the capture path, the
    // process thread and an API thread sending at once never share one.
    uint8_t crypted[kCryptoBufferSize];
    // An extra packet leaves with its own payload type and marker.
    uint8_t extraPacket[kCryptoBufferSize];
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (!_transportPtr) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(),
                       rtcp ? "Channel::SendRTCPPacket() failed to send RTCP packet due to invalid transport object"
                            : "Channel::SendPacket() failed to send RTP packet due to invalid transport object");
            return -1;
        }
        if (!data || len <= 0)
            return -1;
        if (!direct && !rtcp && len >= 2 && len <= kCryptoBufferSize && _insertExtraRTPPacket.exchange(false)) {
            std::memcpy(extraPacket, data, static_cast<size_t>(len));
            extraPacket[1] = static_cast<uint8_t>(_extraPayloadType + (_extraMarkerBit ? 128 : 0));
            data = extraPacket;
        }
        if (!direct && len <= 0xFFFF &&
            _rtpDumpOut->DumpPacket(static_cast<const uint8_t*>(data), static_cast<uint16_t>(len)) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "Channel::%s() RTP dump to output file failed",
                       what);
        if (!direct && _encrypting && _encryptionPtr) {
            if (len > kCryptoBufferSize) {
                // The hook writes into 1500-byte buffers: a longer packet
                // would overrun them.
                _engineStatisticsPtr->SetLastError(23334, kTraceWarning,
                                                   rtcp ? "Channel::SendRTCPPacket() packet too long to encrypt"
                                                        : "Channel::SendPacket() packet too long to encrypt");
                return -1;
            }
            int outLen = 0;
            unsigned char* in = static_cast<unsigned char*>(const_cast<void*>(data));
            if (rtcp)
                _encryptionPtr->encrypt_rtcp(_channelId, in, crypted, len, &outLen);
            else
                _encryptionPtr->encrypt(_channelId, in, crypted, len, &outLen);
            if (outLen <= 0 || outLen > kCryptoBufferSize) {
                _engineStatisticsPtr->SetLastError(23227, kTraceError,
                                                   rtcp ? "Channel::SendRTCPPacket() encryption failed"
                                                        : "Channel::SendPacket() encryption failed");
                return -1;
            }
            data = crypted;
            len = outLen;
        }
        if (_externalTransport) {
            if (!direct && !rtcp && _lastFrameSilenced)
                audioLevel = 126;
            external = _transportPtr;
            std::lock_guard<std::mutex> l(_externalSendsMutex);
            ++_externalSendsInFlight;
        } else {
            internal = _transportPtr;
        }
    }
    if (external) {
        const Channel* outer = tlsExternalSender;
        tlsExternalSender = this;
        const int sent = rtcp ? external->SendRTCPPacket(channel, data, len)
                              : external->SendPacket(channel, data, len, audioLevel, extra);
        tlsExternalSender = outer;
        {
            std::lock_guard<std::mutex> l(_externalSendsMutex);
            --_externalSendsInFlight;
        }
        _externalSendsDone.notify_all();
        if (sent < 0) {
            if (rtcp)
                Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                           "Channel::SendRTCPPacket() transmission using external transport failed");
            else
                Trace::Add(kTraceError, kTraceVoice, TraceId(),
                           "Channel::SendPacket() RTP transmission using external transport failed");
            return -1;
        }
        return sent;
    }
    const int sent = rtcp ? internal->SendRTCPPacket(channel, data, len)
                          : internal->SendPacket(channel, data, len, audioLevel, extra);
    if (sent < 0) {
        if (rtcp)
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                       "Channel::SendRTCPPacket() transmission using internal sockets failed");
        else
            Trace::Add(kTraceError, kTraceVoice, TraceId(),
                       "Channel::SendPacket() RTP transmission using internal sockets failed");
        return -1;
    }
    return sent;
}

// ---- incoming packets ----

void Channel::IncomingRTPPacket(const int8_t* packet, int32_t length, const char* fromIP, uint16_t fromPort)
{
    Incoming(false, packet, length, fromIP, fromPort);
}

void Channel::IncomingRTCPPacket(const int8_t* packet, int32_t length, const char* fromIP, uint16_t fromPort)
{
    Incoming(true, packet, length, fromIP, fromPort);
}

void Channel::Incoming(bool rtcpSocket, const int8_t* packet, int32_t length, const char* fromIP, uint16_t fromPort)
{
    if (!packet || length <= 0 || length > 0xFFFF)
        return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
    // Decrypted bytes live here: the socket thread, the file player and the
    // application may each deliver at once.
    uint8_t clear[kCryptoBufferSize];
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_decrypting && _encryptionPtr) {
            if (length > kCryptoBufferSize) {
                _engineStatisticsPtr->SetLastError(23334, kTraceWarning,
                                                   rtcpSocket
                                                       ? "Channel::IncomingRTCPPacket() packet too long to decrypt"
                                                       : "Channel::IncomingRTPPacket() packet too long to decrypt");
                return;
            }
            int outLen = 0;
            unsigned char* in = const_cast<unsigned char*>(bytes);
            if (rtcpSocket)
                _encryptionPtr->decrypt_rtcp(_channelId, in, clear, length, &outLen, fromIP, fromPort);
            else
                _encryptionPtr->decrypt(_channelId, in, clear, length, &outLen, fromIP, fromPort);
            if (outLen == 0)
                return;
            if (outLen < 0 || outLen > kCryptoBufferSize) {
                ++_decryptionFailures;
                if (rtcpSocket)
                    _engineStatisticsPtr->SetLastError(23226, kTraceError,
                                                       "Channel::IncomingRTCPPacket() decryption failed");
                else if ((_decryptionFailures - 1) % 100 == 0)
                    _engineStatisticsPtr->SetLastError(23226, kTraceError,
                                                       "Channel::IncomingRTPPacket() decryption failed");
                return;
            }
            bytes = clear;
            length = outLen;
        }
    }

    const bool isRtcp = LooksLikeRtcp(bytes, length);
    uint32_t playoutTimestamp = 0;
    if (PlayoutTimestampNow(playoutTimestamp) == 0) {
        if (isRtcp)
            _playoutTimeStampRTCP = playoutTimestamp;
        else
            _playoutTimeStampRTP = playoutTimestamp;
    }
    if (_rtpDumpIn->DumpPacket(bytes, static_cast<uint16_t>(length)) == -1)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   rtcpSocket ? "Channel::IncomingRTCPPacket() RTCP dump to input file failed"
                              : "Channel::IncomingRTPPacket() RTP dump to input file failed");
    if (_rtpRtcpModule->IncomingPacket(bytes, static_cast<uint16_t>(length)) == -1) {
        _engineStatisticsPtr->SetLastError(23334, kTraceWarning,
                                           rtcpSocket ? "Channel::IncomingRTCPPacket() RTCP packet is invalid"
                                                      : "Channel::IncomingRTPPacket() RTP packet is invalid");
        return;
    }
    if (isRtcp)
        ProcessRtcpInfo();
}

// ---- timeouts and dead-or-alive ----

int32_t Channel::SetPacketTimeoutNotification(bool enable, int timeoutSeconds, int rtcpTimeoutSeconds)
{
    if (enable) {
        _rtpRtcpModule->SetPacketTimeout(static_cast<uint32_t>(timeoutSeconds) * 1000,
                                         static_cast<uint32_t>(rtcpTimeoutSeconds) * 1000);
    } else {
        _rtpRtcpModule->SetPacketTimeout(0, 0);
        timeoutSeconds = 0;
    }
    CriticalSectionScoped cs(_callbackCritSect);
    _rtpPacketTimeOutIsEnabled = enable;
    _rtpTimeOutSeconds = timeoutSeconds;
    return 0;
}

int32_t Channel::GetPacketTimeoutNotification(bool& enabled, int& timeoutSeconds)
{
    CriticalSectionScoped cs(_callbackCritSect);
    enabled = _rtpPacketTimeOutIsEnabled;
    if (enabled)
        timeoutSeconds = _rtpTimeOutSeconds;
    return 0;
}

int32_t Channel::RegisterDeadOrAliveObserver(VoEConnectionObserver& observer)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (_connectionObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "RegisterDeadOrAliveObserver() observer already enabled");
        return -1;
    }
    _connectionObserverPtr = &observer;
    _connectionObserver = true;
    return 0;
}

int32_t Channel::DeRegisterDeadOrAliveObserver()
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_connectionObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "DeRegisterDeadOrAliveObserver() observer already disabled");
        return 0;
    }
    _connectionObserver = false;
    _connectionObserverPtr = nullptr;
    return 0;
}

int32_t Channel::SetPeriodicDeadOrAliveStatus(bool enable, int sampleTimeSeconds)
{
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (!_connectionObserverPtr)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "SetPeriodicDeadOrAliveStatus() connection observer has not been registered");
    }
    if (enable)
        ResetDeadOrAliveCounters();
    bool enabled = false;
    uint8_t currentSampleTime = 0;
    _rtpRtcpModule->PeriodicDeadOrAliveStatus(enabled, currentSampleTime);
    if (_rtpRtcpModule->SetPeriodicDeadOrAliveStatus(enable, static_cast<uint8_t>(sampleTimeSeconds)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "SetPeriodicDeadOrAliveStatus() failed to set dead-or-alive status");
        return -1;
    }
    // Keep the earlier sample time for a later enable without a new one.
    if (!enable)
        _rtpRtcpModule->SetPeriodicDeadOrAliveStatus(false, currentSampleTime);
    return 0;
}

int32_t Channel::GetPeriodicDeadOrAliveStatus(bool& enabled, int& sampleTimeSeconds)
{
    uint8_t sampleTime = 0;
    _rtpRtcpModule->PeriodicDeadOrAliveStatus(enabled, sampleTime);
    sampleTimeSeconds = sampleTime;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(),
               "GetPeriodicDeadOrAliveStatus() => enabled=%d, sampleTimeSeconds=%d", enabled, sampleTimeSeconds);
    return 0;
}

int32_t Channel::ResetDeadOrAliveCounters()
{
    _countDeadDetections = 0;
    _countAliveDetections = 0;
    return 0;
}

int32_t Channel::GetDeadOrAliveCounters(int& deadCount, int& aliveCount) const
{
    bool enabled = false;
    uint8_t sampleTime = 0;
    _rtpRtcpModule->PeriodicDeadOrAliveStatus(enabled, sampleTime);
    if (!enabled)
        return -1;
    deadCount = _countDeadDetections;
    aliveCount = _countAliveDetections;
    return 0;
}

// ---- RTP/RTCP module callbacks ----

void Channel::OnPacketTimeout(int)
{
    CriticalSectionScoped cs(*_callbackCritSectPtr);
    if (_voiceEngineObserverPtr && (Receiving() || ExternalTransport())) {
        _rtpPacketTimedOut = true;
        _voiceEngineObserverPtr->CallbackOnError(_channelId, 23035);
    }
}

void Channel::OnRTCPPacketTimeout(int)
{
    CriticalSectionScoped cs(*_callbackCritSectPtr);
    if (_voiceEngineObserverPtr && (Receiving() || ExternalTransport())) {
        _rtpPacketTimedOut = true;
        _voiceEngineObserverPtr->CallbackOnError(_channelId, 23113);
    }
}

void Channel::OnReceivedPacket(int, RtpRtcpPacketType packetType)
{
    if (packetType != kPacketRtp)
        return;
    CriticalSectionScoped cs(*_callbackCritSectPtr);
    if (!_voiceEngineObserverPtr)
        return;
    if (_firstPacketPending) {
        _firstPacketPending = false;
        _voiceEngineObserverPtr->CallbackOnError(_channelId, 23081);
    } else if (_rtpPacketTimedOut) {
        _rtpPacketTimedOut = false;
        _voiceEngineObserverPtr->CallbackOnError(_channelId, 23082);
    }
}

void Channel::OnIncomingSSRCChanged(int, uint32_t ssrc)
{
    _rtpRtcpModule->ResetReceiveDataCountersRTP();
    _rtpRtcpModule->ResetStatisticsRTP();
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (_rtpObserver && _rtpObserverPtr)
            _rtpObserverPtr->OnIncomingSSRCChanged(_channelId, ssrc);
    }
    CriticalSectionScoped cs(*_callbackCritSectPtr);
    if (_voiceEngineObserverPtr)
        _voiceEngineObserverPtr->CallbackOnError(_channelId, 23081);
    _firstPacketPending = false;
    _rtpPacketTimedOut = false;
}

void Channel::OnPeriodicDeadOrAlive(int, RTPAliveType alive)
{
    CriticalSectionScoped cs(_callbackCritSect);
    if (!_connectionObserver)
        return;
    const bool dead = alive == kRtpDead || (alive == kRtpNoRtp && _playing && _lastPlayoutSpeechType == 3);
    if (dead)
        ++_countDeadDetections;
    else
        ++_countAliveDetections;
    if (_connectionObserverPtr)
        _connectionObserverPtr->OnPeriodicDeadOrAlive(_channelId, !dead);
}

} // namespace voe
} // namespace ruvedor
