#include "voice_engine/main/source/voe_network_impl.h"

#include <cstdio>
#include <cstring>

#include "modules/udp_transport/interface/udp_transport.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

VoENetwork* VoENetwork::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoENetworkImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoENetworkImpl::VoENetworkImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(_instanceId, -1), "VoENetworkImpl() - ctor");
}

VoENetworkImpl::~VoENetworkImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(_instanceId, -1), "~VoENetworkImpl() - dtor");
}

int VoENetworkImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoENetworkImpl::Release()",
                            "VoENetworkImpl reference counter = %d");
}


voe::Channel* VoENetworkImpl::Find(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

bool VoENetworkImpl::NeedsExternal(voe::Channel* ch, bool on, int code, const char* msg)
{
    if (ch->ExternalTransport() == on)
        return true;
    if (msg)
        _engineStatistics.SetLastError(code, kTraceError, msg);
    else
        _engineStatistics.SetLastError(code, kTraceError);
    return false;
}

#define VOE_NET_INIT()                                        \
    if (!_engineStatistics.Initialized()) {                   \
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError); \
        return -1;                                            \
    }

#define VOE_NET_FIND(name)                                    \
    voe::ScopedChannel sc(_channelManager, channel);          \
    voe::Channel* ch = Find(sc, name "() failed to locate channel"); \
    if (!ch)                                                  \
        return -1;

int VoENetworkImpl::RegisterExternalTransport(int channel, Transport& transport)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "SetExternalTransport(channel=%d, transport=0x%p)",
               channel, static_cast<void*>(&transport));
    VOE_NET_INIT();
    VOE_NET_FIND("SetExternalTransport");
    return ch->RegisterExternalTransport(transport);
}

int VoENetworkImpl::DeRegisterExternalTransport(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "DeRegisterExternalTransport(channel=%d)",
               channel);
    VOE_NET_INIT();
    VOE_NET_FIND("DeRegisterExternalTransport");
    return ch->DeRegisterExternalTransport();
}

int VoENetworkImpl::ReceivedRTPPacket(int channel, const void* data, unsigned int length)
{
    Trace::Add(kTraceStream, kTraceVoice, VoEId(_instanceId, -1), "ReceivedRTPPacket(channel=%d, length=%u)",
               channel, length);
    VOE_NET_INIT();
    if (length < 12 || length > 807) {
        _engineStatistics.SetLastError(23032, kTraceError, "ReceivedRTPPacket() invalid packet length");
        return -1;
    }
    if (!data) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRTPPacket() invalid data vector");
        return -1;
    }
    VOE_NET_FIND("ReceivedRTPPacket");
    if (!NeedsExternal(ch, true, VE_INVALID_OPERATION, "ReceivedRTPPacket() external transport is not enabled"))
        return -1;
    return ch->ReceivedRTPPacket(static_cast<const int8_t*>(data), static_cast<int32_t>(length));
}

int VoENetworkImpl::ReceivedRTCPPacket(int channel, const void* data, unsigned int length)
{
    Trace::Add(kTraceStream, kTraceVoice, VoEId(_instanceId, -1), "ReceivedRTCPPacket(channel=%d, length=%u)",
               channel, length);
    VOE_NET_INIT();
    if (length < 4) {
        _engineStatistics.SetLastError(23032, kTraceError, "ReceivedRTCPPacket() invalid packet length");
        return -1;
    }
    if (!data) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRTCPPacket() invalid data vector");
        return -1;
    }
    VOE_NET_FIND("ReceivedRTCPPacket");
    if (!NeedsExternal(ch, true, VE_INVALID_OPERATION, "ReceivedRTCPPacket() external transport is not enabled"))
        return -1;
    // The channel takes at most 65535 bytes; longer is dropped there.
    const int32_t len = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
    return ch->ReceivedRTCPPacket(static_cast<const int8_t*>(data), len);
}

int VoENetworkImpl::SendRTPPacket(int channel, const void* data, int length)
{
    Trace::Add(kTraceStream, kTraceVoice, VoEId(_instanceId, -1), "SendRTPPacket(channel=%d, length=%d)", channel,
               length);
    VOE_NET_INIT();
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Find(sc, nullptr);
    if (!ch)
        return -1;
    if (!NeedsExternal(ch, true, VE_INVALID_OPERATION, nullptr))
        return -1;
    return ch->SendRTPPacket(static_cast<const int8_t*>(data), length);
}

int VoENetworkImpl::GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64])
{
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1), "GetSourceInfo(channel=%d)", channel);
    VOE_NET_INIT();
    if (!ipAddr) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "GetSourceInfo() invalid IP-address buffer");
        return -1;
    }
    VOE_NET_FIND("GetSourceInfo");
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "GetSourceInfo() external transport is enabled"))
        return -1;
    return ch->GetSourceInfo(rtpPort, rtcpPort, ipAddr);
}

int VoENetworkImpl::GetLocalIP(char ipAddr[64], bool ipv6)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "GetLocalIP(ipAddr[]=?, ipv6=%d)", ipv6);
    VOE_NET_INIT();
    if (!ipAddr) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "GetLocalIP() invalid IP-address buffer");
        return -1;
    }
    uint8_t threads = 1;
    UdpTransport* socketPtr = UdpTransport::Create(-1, threads);
    if (!socketPtr) {
        _engineStatistics.SetLastError(23334, kTraceError, "GetLocalIP() failed to create socket module");
        return -1;
    }
    char text[64] = {};
    if (ipv6) {
        char a[16] = {};
        if (UdpTransport::LocalHostAddressIPV6(a) != 0) {
            _engineStatistics.SetLastError(VE_INVALID_IP_ADDRESS, kTraceError,
                                           "GetLocalIP() failed to retrieve local IP - 1");
            UdpTransport::Destroy(socketPtr);
            return -1;
        }
        const unsigned char* b = reinterpret_cast<const unsigned char*>(a);
        std::snprintf(text, sizeof text,
                      "%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x", b[0], b[1], b[2],
                      b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    } else {
        uint32_t local = 0;
        if (UdpTransport::LocalHostAddress(local) != 0) {
            _engineStatistics.SetLastError(VE_INVALID_IP_ADDRESS, kTraceError,
                                           "GetLocalIP() failed to retrieve local IP - 2");
            UdpTransport::Destroy(socketPtr);
            return -1;
        }
        // The transport gives the address in network byte order: its bytes
        // in memory are the dotted groups in order, on any host.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&local);
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    std::strcpy(ipAddr, text);
    UdpTransport::Destroy(socketPtr);
    Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(_instanceId, -1), "GetLocalIP() => ipAddr=%s", ipAddr);
    return 0;
}

int VoENetworkImpl::EnableIPv6(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "EnableIPv6(channel=%d)", channel);
    VOE_NET_INIT();
    VOE_NET_FIND("EnableIPv6");
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "EnableIPv6() external transport is enabled"))
        return -1;
    return ch->EnableIPv6();
}

bool VoENetworkImpl::IPv6IsEnabled(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "IPv6IsEnabled(channel=%d)", channel);
    if (!_engineStatistics.Initialized()) {
        _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
        return false;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Find(sc, "IPv6IsEnabled() failed to locate channel");
    if (!ch)
        return false;
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "IPv6IsEnabled() external transport is enabled"))
        return false;
    return ch->IPv6IsEnabled();
}

int VoENetworkImpl::SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char ipAddr[64])
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetSourceFilter(channel=%d, rtpPort=%d, rtcpPort=%d)", channel, rtpPort, rtcpPort);
    VOE_NET_INIT();
    if (rtpPort < 0 || rtpPort > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSourceFilter() invalid RTP port");
        return -1;
    }
    if (rtcpPort < 0 || rtcpPort > 65535) {
        _engineStatistics.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSourceFilter() invalid RTCP port");
        return -1;
    }
    VOE_NET_FIND("SetSourceFilter");
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "SetSourceFilter() external transport is enabled"))
        return -1;
    return ch->SetSourceFilter(rtpPort, rtcpPort, ipAddr);
}

int VoENetworkImpl::GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64])
{
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1), "GetSourceFilter(channel=%d)", channel);
    VOE_NET_INIT();
    if (!ipAddr) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "GetSourceFilter() invalid IP-address buffer");
        return -1;
    }
    VOE_NET_FIND("GetSourceFilter");
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "GetSourceFilter() external transport is enabled"))
        return -1;
    return ch->GetSourceFilter(rtpPort, rtcpPort, ipAddr);
}

int VoENetworkImpl::SetSendTOS(int channel, int DSCP, int priority, bool useSetSockopt)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetSendTOS(channel=%d, DSCP=%d, useSetSockopt=%d)", channel, DSCP, useSetSockopt);
    VOE_NET_INIT();
    if (DSCP < 0 || DSCP > 63) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendTOS() Invalid DSCP value");
        return -1;
    }
    if (priority != -1) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendTOS() priority not supported");
        return -1;
    }
    VOE_NET_FIND("SetSendTOS");
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "SetSendTOS() external transport is enabled"))
        return -1;
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1),
               "   force useSetSockopt=true since there is no alternative implementation");
    return ch->SetSendTOS(DSCP, -1, true);
}

int VoENetworkImpl::GetSendTOS(int channel, int& DSCP, int& priority, bool& useSetSockopt)
{
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1), "GetSendTOS(channel=%d)", channel);
    VOE_NET_INIT();
    VOE_NET_FIND("GetSendTOS");
    if (!NeedsExternal(ch, false, VE_EXTERNAL_TRANSPORT_ENABLED, "GetSendTOS() external transport is enabled"))
        return -1;
    return ch->GetSendTOS(DSCP, priority, useSetSockopt);
}

int VoENetworkImpl::SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetSendGQOS(channel=%d, enable=%d, serviceType=%d, overrideDSCP=%d)", channel, enable, serviceType,
               overrideDSCP);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceWarning,
                                   "SetSendGQOS() is not supported on this platform");
    return -1;
}

int VoENetworkImpl::GetSendGQoS(int channel, bool&, int&, int&)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "GetSendGQOS(channel=%d)", channel);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceWarning,
                                   "GetSendGQOS() is not supported on this platform");
    return -1;
}

int VoENetworkImpl::SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds, int rtcpTimeoutSeconds)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetPacketTimeoutNotification(channel=%d, enable=%d, timeoutSeconds=%d)", channel, enable,
               timeoutSeconds);
    VOE_NET_INIT();
    if (enable && (timeoutSeconds < 1 || timeoutSeconds > 150)) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "SetPacketTimeoutNotification() invalid timeout size");
        return -1;
    }
    VOE_NET_FIND("SetPacketTimeoutNotification");
    return ch->SetPacketTimeoutNotification(enable, timeoutSeconds, rtcpTimeoutSeconds);
}

int VoENetworkImpl::GetPacketTimeoutNotification(int channel, bool& enabled, int& timeoutSeconds)
{
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1), "GetPacketTimeoutNotification(channel=%d)", channel);
    VOE_NET_INIT();
    VOE_NET_FIND("GetPacketTimeoutNotification");
    return ch->GetPacketTimeoutNotification(enabled, timeoutSeconds);
}

int VoENetworkImpl::RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "RegisterDeadOrAliveObserver(channel=%d, observer=0x%p)", channel, static_cast<void*>(&observer));
    VOE_NET_INIT();
    VOE_NET_FIND("RegisterDeadOrAliveObserver");
    return ch->RegisterDeadOrAliveObserver(observer);
}

int VoENetworkImpl::DeRegisterDeadOrAliveObserver(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1), "DeRegisterDeadOrAliveObserver(channel=%d)",
               channel);
    VOE_NET_INIT();
    VOE_NET_FIND("DeRegisterDeadOrAliveObserver");
    return ch->DeRegisterDeadOrAliveObserver();
}

int VoENetworkImpl::SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetPeriodicDeadOrAliveStatus(channel=%d, enable=%d, sampleTimeSeconds=%d)", channel, enable,
               sampleTimeSeconds);
    VOE_NET_INIT();
    if (enable && (sampleTimeSeconds < 1 || sampleTimeSeconds > 150)) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "SetPeriodicDeadOrAliveStatus() invalid sample time");
        return -1;
    }
    VOE_NET_FIND("SetPeriodicDeadOrAliveStatus");
    return ch->SetPeriodicDeadOrAliveStatus(enable, sampleTimeSeconds);
}

int VoENetworkImpl::GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sampleTimeSeconds)
{
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(_instanceId, -1), "GetPeriodicDeadOrAliveStatus(channel=%d)", channel);
    VOE_NET_INIT();
    VOE_NET_FIND("GetPeriodicDeadOrAliveStatus");
    return ch->GetPeriodicDeadOrAliveStatus(enabled, sampleTimeSeconds);
}

int VoENetworkImpl::SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                                  bool useRtcpSocket, uint16_t port, const char* ipAddr)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SendUDPPacket(channel=%d, data=0x%p, length=%u, useRTCP=%d)", channel, data, length, useRtcpSocket);
    VOE_NET_INIT();
    if (!data) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SendUDPPacket() invalid data buffer");
        return -1;
    }
    if (length == 0) {
        _engineStatistics.SetLastError(23032, kTraceError, "SendUDPPacket() invalid packet size");
        return -1;
    }
    VOE_NET_FIND("SendUDPPacket");
    return ch->SendUDPPacket(data, length, transmittedBytes, useRtcpSocket, port, ipAddr);
}

int VoENetworkImpl::SetLimit(int channel, int delayMs, int jitterMs, int lossPercent, int bandwidthBps,
                             int outOfOrderPercent, int maxBufferLen, int burstPercent)
{
    Trace::Add(kTraceApiCall, kTraceVoice, VoEId(_instanceId, -1),
               "SetLimit(channel=%d, delay=%dms, jitter=%dms, lost=%d%%, bandwidth=%dbps, maxBufferLen=%d)", channel,
               delayMs, jitterMs, lossPercent, bandwidthBps, maxBufferLen);
    VOE_NET_INIT();
    VOE_NET_FIND("SetLimit");
    return ch->SetLimit(delayMs, jitterMs, lossPercent, bandwidthBps, outOfOrderPercent, maxBufferLen, burstPercent);
}

#undef VOE_NET_INIT
#undef VOE_NET_FIND

} // namespace ruvedor
