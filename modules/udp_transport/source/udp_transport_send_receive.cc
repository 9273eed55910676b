#include "modules/udp_transport/source/udp_transport_impl.h"

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace ruvedor {

// ---------------------------------------------------------------------------
// Sending

int UdpTransportImpl::SendPacket(int, const void* data, int length, uint32_t, uint32_t)
{
    Trace::Add(kTraceStream, kTraceTransport, _id, "%s", "SendPacket");
    if (!data || length < 0)
        return -1;
    CriticalSectionScoped lock(_crit);
    if (_destIP[0] == '\0' || _destPort == 0)
        return -1;
    if (!RtpSocket()) {
        Trace::Add(kTraceStateInfo, kTraceTransport, _id,
                   "Creating RTP socket since no receive or source socket is configured");
        _ptrRtpSocket = UdpSocketWrapper::CreateSocket(_id, _mgr, this, IncomingRTPCallback,
                                                       _ipV6Enabled, false);
        std::strcpy(_localIP, _ipV6Enabled ? "::" : "0.0.0.0");
        _localPort = _destPort;
        ErrorCode r = BindLocalRTPSocket();
        if (r != kNoSocketError) {
            Trace::Add(kTraceError, kTraceTransport, _id, "SendPacket() failed to bind RTP socket");
            _lastError = r;
            CloseReceiveSockets();
            return -1;
        }
    }
    const int8_t* bytes = static_cast<const int8_t*>(data);
    int queued = SendWithLimit(bytes, length, _remoteRTPAddr, false);
    if (queued != -1)
        return queued;
    return RtpSocket()->SendTo(bytes, length, _remoteRTPAddr);
}

int UdpTransportImpl::SendRTCPPacket(int, const void* data, int length)
{
    if (!data || length < 0)
        return -1;
    CriticalSectionScoped lock(_crit);
    if (_destIP[0] == '\0' || _destPortRTCP == 0)
        return -1;
    if (!RtcpSocket()) {
        Trace::Add(kTraceStateInfo, kTraceTransport, _id,
                   "Creating RTCP socket since no receive or source socket is configured");
        _ptrRtcpSocket = UdpSocketWrapper::CreateSocket(_id, _mgr, this, IncomingRTCPCallback,
                                                        _ipV6Enabled, false);
        std::strcpy(_localIP, _ipV6Enabled ? "::" : "0.0.0.0");
        _localPortRTCP = _destPortRTCP;
        ErrorCode r = BindLocalRTCPSocket();
        if (r != kNoSocketError) {
            _lastError = r;
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "SendRTCPPacket() failed to bind RTCP socket");
            CloseReceiveSockets();
            return -1;
        }
    }
    const int8_t* bytes = static_cast<const int8_t*>(data);
    const SocketAddress& to = _rtcpMux ? _remoteRTPAddr : _remoteRTCPAddr;
    int queued = SendWithLimit(bytes, length, to, true);
    if (queued != -1)
        return queued;
    UdpSocketWrapper* socket = _rtcpMux ? RtpSocket() : RtcpSocket();
    if (!socket)
        return -1;
    return socket->SendTo(bytes, length, to);
}

int32_t UdpTransportImpl::SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP,
                                  uint16_t portnr, const char* ip)
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* socket = isRTCP ? RtcpSocket() : RtpSocket();
    if (!socket || !data)
        return -1;
    const SocketAddress& stored = isRTCP ? _remoteRTCPAddr : _remoteRTPAddr;
    SocketAddress to;
    if (portnr == 0 && !ip) {
        to = stored;
    } else {
        const char* host = ip ? ip : _destIP;
        uint16_t port = portnr ? portnr : (isRTCP ? _destPortRTCP : _destPort);
        if (!BuildAddress(to, host, port))
            return -1;
    }
    return socket->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length,
                                          const SocketAddress& to)
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* socket = RtpSocket();
    return socket ? socket->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length,
                                           const SocketAddress& to)
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* socket = RtcpSocket();
    return socket ? socket->SendTo(data, static_cast<int32_t>(length), to) : -1;
}

namespace {
void ReplacePort(SocketAddress& a, uint16_t port)
{
    // The port sits at the same place in both families.
    a._sockaddr_in.sin_port = htons(port);
}
} // namespace

int32_t UdpTransportImpl::SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort)
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* socket = RtpSocket();
    if (!socket)
        return -1;
    SocketAddress to = _remoteRTPAddr;
    ReplacePort(to, rtpPort);
    return socket->SendTo(data, static_cast<int32_t>(length), to);
}

int32_t UdpTransportImpl::SendRTCPPacketTo(const int8_t* data, uint32_t length,
                                           uint16_t rtcpPort)
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* socket = RtcpSocket();
    if (!socket)
        return -1;
    SocketAddress to = _remoteRTCPAddr;
    ReplacePort(to, rtcpPort);
    return socket->SendTo(data, static_cast<int32_t>(length), to);
}

// ---------------------------------------------------------------------------
// Receiving

void UdpTransportImpl::IncomingRTPCallback(UdpSocketWrapper::CallbackObj obj, const int8_t* data,
                                           int32_t length, const SocketAddress* from)
{
    if (obj && length > 0 && data && from)
        static_cast<UdpTransportImpl*>(obj)->IncomingRTPFunction(data, length, from);
}

void UdpTransportImpl::IncomingRTCPCallback(UdpSocketWrapper::CallbackObj obj, const int8_t* data,
                                            int32_t length, const SocketAddress* from)
{
    if (obj && length > 0 && data && from)
        static_cast<UdpTransportImpl*>(obj)->IncomingRTCPFunction(data, length, from);
}

void UdpTransportImpl::IncomingRTPFunction(const int8_t* data, int32_t length,
                                           const SocketAddress* from)
{
    IncomingFunction(data, length, from, false);
}

void UdpTransportImpl::IncomingRTCPFunction(const int8_t* data, int32_t length,
                                            const SocketAddress* from)
{
    IncomingFunction(data, length, from, true);
}

void UdpTransportImpl::IncomingFunction(const int8_t* data, int32_t length,
                                        const SocketAddress* fromSocket, bool rtcp)
{
    char ip[kIpAddressVersion6Length];
    uint32_t ipSize = sizeof(ip);
    uint16_t port = 0;
    {
        CriticalSectionScoped lock(_critFilter);
        if (!FilterIPAddress(fromSocket)) {
            Trace::Add(kTraceStream, kTraceTransport, _id,
                       rtcp ? "Incoming RTCP packet blocked by IP filter"
                            : "Incoming RTP packet blocked by IP filter");
            return;
        }
        // RTP senders repeat: their text is cached.
        int32_t r = rtcp ? IPAddress(*fromSocket, ip, ipSize, port)
                         : IPAddressCached(*fromSocket, ip, ipSize, port);
        if (r < 0) {
            Trace::Add(kTraceError, kTraceTransport, _id,
                       rtcp ? "UdpTransportImpl::IncomingRTCPFunction - Cannot get sender information"
                            : "UdpTransportImpl::IncomingRTPFunction - Cannot get sender information");
            ip[0] = '\0';
            port = 0;
        } else {
            std::memcpy(_fromIP, ip, std::strlen(ip) + 1);
        }
        const uint16_t allowed = rtcp ? _rtcpFilterPort : _rtpFilterPort;
        if (allowed != 0 && allowed != port) {
            if (!rtcp)
                _fromIP[0] = '\0';
            Trace::Add(kTraceStream, kTraceTransport, _id,
                       rtcp ? "Incoming RTCP packet blocked by filter incoming from port:%d allowed port:%d"
                            : "Incoming RTP packet blocked by filter incoming from port:%d allowed port:%d",
                       port, allowed);
            return;
        }
        (rtcp ? _fromPortRTCP : _fromPort) = port;
    }
    CriticalSectionScoped lock(_critPacketCallback);
    if (!_packetCallback)
        return;
    if (rtcp) {
        Trace::Add(kTraceStream, kTraceTransport, _id, "Incoming RTCP packet from ip:%s port:%d",
                   ip, port);
        _packetCallback->IncomingRTCPPacket(data, length, ip, port);
    } else {
        Trace::Add(kTraceStream, kTraceTransport, _id, "Incoming RTP packet from ip:%s port:%d",
                   ip, port);
        _packetCallback->IncomingRTPPacket(data, length, ip, port);
    }
}

bool UdpTransportImpl::FilterIPAddress(const SocketAddress* from)
{
    if (from->_sockaddr_in.sin_family == AF_INET6) {
        uint32_t source[4];
        std::memcpy(source, from->_sockaddr_in6.sin6_addr, 16);
        if (_filterIPAddress._sockaddr_in6.sin6_family == AF_INET6) {
            uint32_t filter[4];
            std::memcpy(filter, _filterIPAddress._sockaddr_in6.sin6_addr, 16);
            for (int i = 0; i < 4; ++i)
                if (filter[i] != 0 && filter[i] != source[i])
                    return false;
        }
        if (_remoteRTPAddr._sockaddr_in6.sin6_family == AF_INET6 &&
            std::memcmp(_remoteRTPAddr._sockaddr_in6.sin6_addr, source, 16) == 0) {
            _senderVerified = true;
            return true;
        }
        if (!_senderVerified)
            return true;
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "UdpTransportImpl::FilterIPAddress() invalid fromaddress(ipv6) %x%x%x%x",
                   source[0], source[1], source[2], source[3]);
        return false;
    }
    if (from->_sockaddr_in.sin_family == AF_INET) {
        const uint32_t source = from->_sockaddr_in.sin_addr;
        if (_filterIPAddress._sockaddr_in.sin_family == AF_INET &&
            _filterIPAddress._sockaddr_in.sin_addr != 0 &&
            _filterIPAddress._sockaddr_in.sin_addr != source)
            return false;
        if (_remoteRTPAddr._sockaddr_in.sin_family == AF_INET &&
            _remoteRTPAddr._sockaddr_in.sin_addr != 0 &&
            _remoteRTPAddr._sockaddr_in.sin_addr == source) {
            _senderVerified = true;
            return true;
        }
        if (!_senderVerified)
            return true;
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "UdpTransportImpl::FilterIPAddress() invalid fromaddress(ipv4) %x", source);
        return false;
    }
    Trace::Add(kTraceError, kTraceTransport, _id,
               "UdpTransportImpl::FilterIPAddress() unknown address family");
    return false;
}

// ---------------------------------------------------------------------------
// Filters

int32_t UdpTransportImpl::SetFilterIP(const char* filterIPAddress)
{
    CriticalSectionScoped lock(_critFilter);
    if (!filterIPAddress) {
        std::memset(&_filterIPAddress, 0, sizeof(_filterIPAddress));
        Trace::Add(kTraceDebug, kTraceTransport, _id, "Filter IP reset");
        return 0;
    }
    SocketAddress filter;
    std::memset(&filter, 0, sizeof(filter));
    bool ok;
    if (_ipV6Enabled) {
        filter._sockaddr_in6.sin6_family = AF_INET6;
        ok = InetPresentationToNumeric(AF_INET6, filterIPAddress, filter._sockaddr_in6.sin6_addr) == 0;
    } else {
        filter._sockaddr_in.sin_family = AF_INET;
        ok = InetPresentationToNumeric(AF_INET, filterIPAddress, &filter._sockaddr_in.sin_addr) == 0;
    }
    if (!ok) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   _ipV6Enabled ? "Failed to set filter IP for IPv6" : "Failed to set filter IP for IPv4");
        _lastError = FILTER_ERROR;
        return -1;
    }
    _filterIPAddress = filter;
    Trace::Add(kTraceDebug, kTraceTransport, _id, "Filter IP set");
    return 0;
}

int32_t UdpTransportImpl::FilterIP(char filterIPAddress[kIpAddressVersion6Length]) const
{
    if (!filterIPAddress) {
        Trace::Add(kTraceError, kTraceTransport, _id, "FilterIP: Invalid argument");
        return -1;
    }
    CriticalSectionScoped lock(_critFilter);
    if (_filterIPAddress._sockaddr_in.sin_family == 0) {
        Trace::Add(kTraceError, kTraceTransport, _id, "No Filter configured");
        return -1;
    }
    uint32_t size = kIpAddressVersion6Length;
    uint16_t port = 0;
    return IPAddress(_filterIPAddress, filterIPAddress, size, port);
}

int32_t UdpTransportImpl::SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort)
{
    CriticalSectionScoped lock(_critFilter);
    _rtpFilterPort = rtpFilterPort;
    _rtcpFilterPort = rtcpFilterPort;
    return 0;
}

int32_t UdpTransportImpl::FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const
{
    CriticalSectionScoped lock(_critFilter);
    rtpFilterPort = _rtpFilterPort;
    rtcpFilterPort = _rtcpFilterPort;
    return 0;
}

// ---------------------------------------------------------------------------
// Reception on and off

int32_t UdpTransportImpl::StartReceiving(uint32_t)
{
    CriticalSectionScoped lock(_crit);
    if (_receiving)
        return 0;
    if (!_ptrRtpSocket && !_ptrRtcpSocket) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "Failed to StartReceiving, no socket initialized");
        _lastError = kStartReceiveError;
        return -1;
    }
    if (_ptrRtpSocket && !_ptrRtpSocket->StartReceiving()) {
        Trace::Add(kTraceError, kTraceTransport, _id, "Failed to start receive on RTP socket");
        _lastError = kStartReceiveError;
        return -1;
    }
    if (_ptrRtcpSocket && !_ptrRtcpSocket->StartReceiving()) {
        Trace::Add(kTraceError, kTraceTransport, _id, "Failed to start receive on RTCP socket");
        _lastError = kStartReceiveError;
        return -1;
    }
    _receiving = true;
    return 0;
}

int32_t UdpTransportImpl::StopReceiving()
{
    CriticalSectionScoped lock(_crit);
    _receiving = false;
    if (_ptrRtpSocket && !_ptrRtpSocket->StopReceiving()) {
        Trace::Add(kTraceError, kTraceTransport, _id, "Failed to stop receiving on RTP socket");
        _lastError = kStopReceiveError;
        return -1;
    }
    if (_ptrRtcpSocket && !_ptrRtcpSocket->StopReceiving()) {
        Trace::Add(kTraceError, kTraceTransport, _id, "Failed to stop receiving on RTCP socket");
        _lastError = kStopReceiveError;
        return -1;
    }
    return 0;
}

bool UdpTransportImpl::Receiving() const { return _receiving; }

bool UdpTransportImpl::SocketsValid() const
{
    UdpSocketWrapper* rtp = RtpSocket();
    UdpSocketWrapper* rtcp = RtcpSocket();
    return rtp && rtp->ValidHandle() && rtcp && rtcp->ValidHandle();
}

// ---------------------------------------------------------------------------
// ToS, QoS and PCP

int32_t UdpTransportImpl::SetToS(int32_t DSCP, bool useSetSockOpt)
{
    if (_qos) {
        Trace::Add(kTraceError, kTraceTransport, _id, "QoS already enabled");
        _lastError = kQosError;
        return -1;
    }
    if (DSCP < 0 || DSCP > 63) {
        Trace::Add(kTraceError, kTraceTransport, _id, "Invalid DSCP");
        _lastError = kTosInvalid;
        return -1;
    }
    if (_tos && useSetSockOpt != _useSetSockOpt) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "Can't switch SetSockOpt method without disabling TOS first");
        _lastError = kTosInvalid;
        return -1;
    }
    CriticalSectionScoped lock(_crit);
    if (!SocketsValid()) {
        _lastError = kSocketInvalid;
        return -1;
    }
    UdpSocketWrapper* rtp = RtpSocket();
    UdpSocketWrapper* rtcp = RtcpSocket();
    // The ToS byte carries the DSCP in its upper six bits.
    const int32_t tos = DSCP << 2;
    if (useSetSockOpt) {
        Trace::Add(kTraceDebug, kTraceTransport, _id, "Setting TOS using SetSockopt");
        const int level = _ipV6Enabled ? IPPROTO_IPV6 : IPPROTO_IP;
        const int option = _ipV6Enabled ? IPV6_TCLASS : IP_TOS;
        if (!rtp->SetSockopt(level, option, reinterpret_cast<const int8_t*>(&tos), sizeof(tos))) {
            Trace::Add(kTraceError, kTraceTransport, _id, "Could not SetSockopt tos value on RTP socket");
            _lastError = kTosInvalid;
            return -1;
        }
        if (!rtcp->SetSockopt(level, option, reinterpret_cast<const int8_t*>(&tos), sizeof(tos))) {
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "Could not sSetSockopt tos value on RTCP socket");
            _lastError = kTosInvalid;
            return -1;
        }
    } else {
        Trace::Add(kTraceDebug, kTraceTransport, _id, "Setting TOS NOT using SetSockopt");
        if (rtp->SetTOS(tos) != 0) {
            Trace::Add(kTraceError, kTraceTransport, _id, "Could not set tos value on RTP socket");
            _lastError = kTosError;
            return -1;
        }
        if (rtcp->SetTOS(tos) != 0) {
            Trace::Add(kTraceError, kTraceTransport, _id, "Could not set tos value on RTCP socket");
            _lastError = kTosError;
            return -1;
        }
    }
    _useSetSockOpt = useSetSockOpt;
    _tos = DSCP;
    return 0;
}

int32_t UdpTransportImpl::ToS(int32_t& DSCP, bool& useSetSockOpt) const
{
    CriticalSectionScoped lock(_crit);
    DSCP = _tos;
    useSetSockOpt = _useSetSockOpt;
    return 0;
}

int32_t UdpTransportImpl::SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate,
                                 int32_t overrideDSCP, bool audio)
{
    return QoS ? EnableQoS(serviceType, audio, maxBitrate, overrideDSCP) : DisableQoS();
}

int32_t UdpTransportImpl::EnableQoS(int32_t, bool audio, uint32_t maxBitrate,
                                    int32_t overrideDSCP)
{
    auto fail = [this](const char* text, bool setError) {
        Trace::Add(kTraceError, kTraceTransport, _id, "%s", text);
        if (setError)
            _lastError = kQosError;
        return -1;
    };
    if (_ipV6Enabled)
        return fail("QOS is enabled but will be ignored since IPv6 is enabled", true);
    if (_tos)
        return fail("TOS already enabled, can't use TOS and QoS at the same time", true);
    if (_pcp)
        return fail("PCP already enabled, can't use PCP and QoS at the same time", true);
    if (_destPort == 0)
        return fail("QOS is enabled but not started since we have not yet configured the send "
                    "destination",
                    false);
    if (_qos && _overrideDSCP == 0 && overrideDSCP != 0)
        return fail("QOS is already enabled and overrideDSCP differs, not allowed", false);
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* rtp = RtpSocket();
    UdpSocketWrapper* rtcp = RtcpSocket();
    if (!rtp || !rtp->ValidHandle())
        return fail("QOS is enabled but not started since we have not yet created the RTP socket",
                    false);
    if (!rtcp || !rtcp->ValidHandle())
        return fail("QOS is enabled but not started since we have not yet created the RTCP socket",
                    false);
    if (maxBitrate)
        Trace::Add(kTraceStateInfo, kTraceTransport, _id,
                   audio ? "Enable QOS for audio with max bitrate:%d"
                         : "Enable QOS for video with max bitrate:%d",
                   static_cast<int>(maxBitrate));
    else
        Trace::Add(kTraceStateInfo, kTraceTransport, _id, "%s",
                   audio ? "Enable QOS for audio with default max bitrate"
                         : "Enable QOS for video with default max bitrate");
    SocketAddress none;
    std::memset(&none, 0, sizeof(none));
    if (!rtp->SetQos(0, 0, 0, 0, 0, 0, none, overrideDSCP))
        return fail("QOS failed on the RTP socket", true);
    return -1;   // these sockets offer no QoS
}

int32_t UdpTransportImpl::DisableQoS()
{
    return 0;   // QoS never becomes enabled on these sockets
}

int32_t UdpTransportImpl::QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const
{
    CriticalSectionScoped lock(_crit);
    QoS = _qos;
    serviceType = _serviceType;
    overrideDSCP = _overrideDSCP;
    return 0;
}

int32_t UdpTransportImpl::SetPCP(int32_t PCP)
{
    if (_qos) {
        Trace::Add(kTraceError, kTraceTransport, _id, "QoS already enabled");
        _lastError = kQosError;
        return -1;
    }
    if (PCP < 0 || PCP > 7) {
        Trace::Add(kTraceError, kTraceTransport, _id, "Invalid PCP");
        _lastError = kPcpError;
        return -1;
    }
    CriticalSectionScoped lock(_crit);
    _lastError = SocketsValid() ? kPcpError : kSocketInvalid;
    return -1;   // not supported
}

int32_t UdpTransportImpl::PCP(int32_t& PCP) const
{
    CriticalSectionScoped lock(_crit);
    PCP = _pcp;
    return 0;
}

} // namespace ruvedor
