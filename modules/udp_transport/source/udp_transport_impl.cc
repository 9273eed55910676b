#include "modules/udp_transport/source/udp_transport_impl.h"

#include "modules/udp_transport/source/udp_socket_manager_wrapper.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ruvedor {

namespace {

const char kDefaultIpV4[] = "0.0.0.0";
const char kDefaultIpV6[] = "0000:0000:0000:0000:0000:0000:0000:0000";

void CopyText(char* dst, const char* src, size_t capacity)
{
    if (!dst || capacity == 0)
        return;
    size_t n = strnlen(src, capacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Four decimal parts of 0 to 255 and nothing else; no leading zeros, which
// some parsers would read as octal.
bool ParseIpV4(const char* text, size_t length, uint8_t out[4])
{
    if (length < 7 || length > 15)
        return false;
    int part = 0;
    size_t i = 0;
    while (part < 4) {
        size_t start = i;
        unsigned value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        out[part++] = static_cast<uint8_t>(value);
        if (part < 4) {
            if (i >= length || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == length;
}

bool ValidIpV6(const char* text, size_t length)
{
    if (length < 1 || length > 39)
        return false;
    int colons = 0, dots = 0, doubleColons = 0;
    int groupLength = 0;
    size_t lastColon = 0;
    bool sawColon = false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (c == ':') {
            if (dots > 0)
                return false;   // no colon after a dot
            ++colons;
            if (i > 0 && text[i - 1] == ':')
                ++doubleColons;
            groupLength = 0;
            lastColon = i;
            sawColon = true;
        } else if (c == '.') {
            ++dots;
        } else if (hex) {
            if (dots == 0 && ++groupLength > 4)
                return false;
        } else {
            return false;
        }
    }
    if (colons < 2 || colons > 7 || doubleColons > 1 || !sawColon)
        return false;
    if (dots != 0 && dots != 3)
        return false;
    if (dots == 3) {
        uint8_t v4[4];
        if (!ParseIpV4(text + lastColon + 1, length - lastColon - 1, v4))
            return false;
    }
    in6_addr probe;
    return inet_pton(AF_INET6, text, &probe) == 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Static functions

UdpTransport* UdpTransport::Create(int32_t id, uint8_t& numSocketThreads, const char*,
                                   const char*, int)
{
    return new UdpTransportImpl(id, numSocketThreads);
}

void UdpTransport::Destroy(UdpTransport* module, const char*)
{
    delete module;
}

bool UdpTransport::IsIpAddressValid(const char* ipaddr, bool ipV6)
{
    if (!ipaddr)
        return false;
    size_t length = strnlen(ipaddr, 64);
    if (ipV6)
        return ValidIpV6(ipaddr, length);
    uint8_t v4[4];
    return ParseIpV4(ipaddr, length, v4);
}

int32_t UdpTransport::IPAddress(const SocketAddress& address, char* ip, uint32_t& ipSize,
                                uint16_t& sourcePort)
{
    if (!ip || ipSize == 0)
        return -1;
    const char* r = nullptr;
    if (address._sockaddr_in.sin_family == AF_INET) {
        in_addr a;
        a.s_addr = address._sockaddr_in.sin_addr;
        r = inet_ntop(AF_INET, &a, ip, ipSize);
        sourcePort = ntohs(address._sockaddr_in.sin_port);
    } else if (address._sockaddr_in6.sin6_family == AF_INET6) {
        r = inet_ntop(AF_INET6, address._sockaddr_in6.sin6_addr, ip, ipSize);
        sourcePort = ntohs(address._sockaddr_in6.sin6_port);
    } else {
        return -1;
    }
    if (!r)
        return -1;
    ipSize = static_cast<uint32_t>(strlen(ip));
    return ipSize == 0 ? -1 : 0;
}

int32_t UdpTransport::LocalHostAddress(uint32_t& ipAddress)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    // The first interface that is up and not a loopback.
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        ipAddress = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);
    return 0;
}

int32_t UdpTransport::LocalHostAddressIPV6(char ipAddress[16])
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int32_t result = -1;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6)
            continue;
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a))
            continue;
        std::memcpy(ipAddress, a.s6_addr, 16);
        result = 0;
        break;
    }
    freeifaddrs(list);
    return result;
}

uint32_t UdpTransport::InetAddrIPV4(const char* ip)
{
    uint8_t v4[4];
    if (!ip || !ParseIpV4(ip, strnlen(ip, 16), v4))
        return INADDR_NONE;
    uint32_t a;
    std::memcpy(&a, v4, 4);
    return a;
}

int32_t UdpTransport::InetPresentationToNumeric(int32_t af, const char* src, void* dst)
{
    if (!src || !dst)
        return -1;
    if (af == AF_INET) {
        uint8_t v4[4];
        if (!ParseIpV4(src, strnlen(src, 16), v4))
            return -1;
        std::memcpy(dst, v4, 4);
        return 0;
    }
    return inet_pton(af, src, dst) == 1 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Construction

UdpTransportImpl::UdpTransportImpl(int32_t id, uint8_t& numSocketThreads)
    : _sendWindowBytes(0),
      _id(id),
      _crit(CriticalSectionWrapper::CreateCriticalSection()),
      _critFilter(CriticalSectionWrapper::CreateCriticalSection()),
      _critPacketCallback(CriticalSectionWrapper::CreateCriticalSection()),
      _mgr(nullptr),
      _lastError(kNoSocketError),
      _destPort(0),
      _destPortRTCP(0),
      _localPort(0),
      _localPortRTCP(0),
      _srcPort(0),
      _srcPortRTCP(0),
      _fromPort(0),
      _fromPortRTCP(0),
      _ptrRtpSocket(nullptr),
      _ptrRtcpSocket(nullptr),
      _ptrSendRtpSocket(nullptr),
      _ptrSendRtcpSocket(nullptr),
      _rtcpMux(true),
      _senderVerified(false),
      _tos(0),
      _useSetSockOpt(false),
      _receiving(false),
      _qos(false),
      _pcp(0),
      _ipV6Enabled(false),
      _serviceType(0),
      _overrideDSCP(0),
      _cachLock(RWLockWrapper::CreateRWLock()),
      _previousIPSize(0),
      _previousSourcePort(0),
      _rtpFilterPort(0),
      _rtcpFilterPort(0),
      _packetCallback(nullptr),
      _delay(0),
      _jitter(0),
      _loss(0),
      _bandwidth(0),
      _reorder(0),
      _queueLength(1000),
      _lossState(0),
      _lossP{1.0f, 0.0f},
      _jitterTrend(0.0f),
      _nextSendPoint(0),
      _limitEvent(EventWrapper::Create()),
      _limitThread(nullptr),
      _limitClock(&_moduleClock),
      _rng(std::random_device{}())
{
    std::memset(_fromIP, 0, sizeof(_fromIP));
    std::memset(_destIP, 0, sizeof(_destIP));
    std::memset(_localIP, 0, sizeof(_localIP));
    std::memset(_localMulticastIP, 0, sizeof(_localMulticastIP));
    std::memset(&_remoteRTPAddr, 0, sizeof(SocketAddress));
    std::memset(&_remoteRTCPAddr, 0, sizeof(SocketAddress));
    std::memset(&_localRTPAddr, 0, sizeof(SocketAddress));
    std::memset(&_localRTCPAddr, 0, sizeof(SocketAddress));
    std::memset(&_previousAddress, 0, sizeof(SocketAddress));
    std::memset(_previousIP, 0, sizeof(_previousIP));
    std::memset(&_filterIPAddress, 0, sizeof(SocketAddress));

    _mgr = UdpSocketManager::Create(id, numSocketThreads);
    if (!_mgr)
        _mgr = UdpSocketManager::Create(id, numSocketThreads);
    Trace::Add(kTraceMemory, kTraceTransport, id, "%s created", "UdpTransportImpl");
}

UdpTransportImpl::~UdpTransportImpl()
{
    bool limiterStopped = true;
    if (_limitThread) {
        _limitThread->SetNotAlive();
        _limitEvent->Set();
        limiterStopped = _limitThread->Stop();
        if (limiterStopped)
            delete _limitThread;
        _limitThread = nullptr;
    }
    // A limiter thread that did not end may still wait on the event: keep it.
    if (limiterStopped)
        delete _limitEvent;
    _waitingList.clear();

    CloseSendSockets();
    CloseReceiveSockets();
    delete _crit;
    delete _critFilter;
    delete _critPacketCallback;
    delete _cachLock;
    if (_mgr)
        UdpSocketManager::Return();
    Trace::Add(kTraceMemory, kTraceTransport, _id, "%s deleted", "~UdpTransportImpl");
}

int32_t UdpTransportImpl::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped lock(_crit);
    _id = id;
    if (_mgr)
        _mgr->ChangeUniqueId(id);
    for (UdpSocketWrapper* s : {_ptrRtpSocket, _ptrRtcpSocket, _ptrSendRtpSocket, _ptrSendRtcpSocket})
        if (s)
            s->ChangeUniqueId(id);
    return 0;
}

int32_t UdpTransportImpl::TimeUntilNextProcess() { return 100; }

int32_t UdpTransportImpl::Process() { return 0; }

UdpTransport::ErrorCode UdpTransportImpl::LastError() const { return _lastError; }

const char* UdpTransportImpl::DefaultLocalIp() const
{
    return _ipV6Enabled ? kDefaultIpV6 : kDefaultIpV4;
}

void UdpTransportImpl::CloseReceiveSockets()
{
    if (_ptrRtpSocket) {
        _ptrRtpSocket->CloseBlocking();
        _ptrRtpSocket = nullptr;
    }
    if (_ptrRtcpSocket) {
        _ptrRtcpSocket->CloseBlocking();
        _ptrRtcpSocket = nullptr;
    }
    _receiving = false;
}

void UdpTransportImpl::CloseSendSockets()
{
    if (_ptrSendRtpSocket) {
        _ptrSendRtpSocket->CloseBlocking();
        _ptrSendRtpSocket = nullptr;
    }
    if (_ptrSendRtcpSocket) {
        _ptrSendRtcpSocket->CloseBlocking();
        _ptrSendRtcpSocket = nullptr;
    }
}

UdpSocketWrapper* UdpTransportImpl::RtpSocket() const
{
    return _ptrSendRtpSocket ? _ptrSendRtpSocket : _ptrRtpSocket;
}

UdpSocketWrapper* UdpTransportImpl::RtcpSocket() const
{
    return _ptrSendRtcpSocket ? _ptrSendRtcpSocket : _ptrRtcpSocket;
}

bool UdpTransportImpl::BuildAddress(SocketAddress& out, const char* ip, uint16_t port) const
{
    std::memset(&out, 0, sizeof(out));
    if (_ipV6Enabled) {
        out._sockaddr_in6.sin6_family = AF_INET6;
        out._sockaddr_in6.sin6_port = htons(port);
        return inet_pton(AF_INET6, ip, out._sockaddr_in6.sin6_addr) == 1;
    }
    out._sockaddr_in.sin_family = AF_INET;
    out._sockaddr_in.sin_port = htons(port);
    uint8_t v4[4];
    if (!ParseIpV4(ip, strnlen(ip, 16), v4))
        return false;
    std::memcpy(&out._sockaddr_in.sin_addr, v4, 4);
    return true;
}

// ---------------------------------------------------------------------------
// Set-up

UdpTransport::ErrorCode UdpTransportImpl::BindLocalSocket(UdpSocketWrapper* socket,
                                                         uint16_t port, bool rtp)
{
    if (!socket)
        return kSocketInvalid;
    SocketAddress& local = rtp ? _localRTPAddr : _localRTCPAddr;
    if (!BuildAddress(local, _localIP, port)) {
        if (_ipV6Enabled)
            Trace::Add(kTraceError, kTraceTransport, _id,
                       rtp ? "Failed to set Local RTP Addr for IPv6:%s"
                           : "Failed to set Local RTCP Addr for IPv6:%s",
                       _localIP);
        return kIpAddressInvalid;
    }
    if (!socket->Bind(local)) {
        Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to bind to port:%d ", port);
        return kFailedToBindPort;
    }
    if (!_ipV6Enabled && _localMulticastIP[0]) {
        ip_mreq mreq;
        uint8_t group[4];
        if (ParseIpV4(_localMulticastIP, strnlen(_localMulticastIP, 16), group)) {
            std::memcpy(&mreq.imr_multiaddr.s_addr, group, 4);
            mreq.imr_interface.s_addr = INADDR_ANY;
            if (socket->SetSockopt(IPPROTO_IP, IP_ADD_MEMBERSHIP,
                                   reinterpret_cast<const int8_t*>(&mreq), sizeof(mreq)))
                Trace::Add(kTraceInfo, kTraceTransport, _id, "multicast group successfully joined");
            else
                Trace::Add(kTraceError, kTraceTransport, _id,
                           "setsockopt() for multicast failed, not closing socket");
        }
    }
    return kNoSocketError;
}

UdpTransport::ErrorCode UdpTransportImpl::BindLocalRTPSocket()
{
    return BindLocalSocket(_ptrRtpSocket, _localPort, true);
}

UdpTransport::ErrorCode UdpTransportImpl::BindLocalRTCPSocket()
{
    return BindLocalSocket(_ptrRtcpSocket, _localPortRTCP, false);
}

int32_t UdpTransportImpl::InitializeReceiveSockets(UdpTransportData* packetCallback,
                                                   uint16_t rtpPort, const char* ip,
                                                   const char* multicastIpAddr, uint16_t rtcpPort)
{
    {
        CriticalSectionScoped lock(_critPacketCallback);
        _packetCallback = packetCallback;
        if (!packetCallback) {
            Trace::Add(kTraceStateInfo, kTraceTransport, _id, "Closing down receive sockets");
            return 0;
        }
    }
    CriticalSectionScoped lock(_crit);
    CloseReceiveSockets();

    if (rtpPort == 0)
        rtpPort = _destPort;
    if (rtpPort == 0) {
        Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets port 0 not allowed");
        _lastError = kPortInvalid;
        return -1;
    }
    _localPort = rtpPort;
    if (rtcpPort) {
        _localPortRTCP = rtcpPort;
    } else {
        _localPortRTCP = static_cast<uint16_t>(rtpPort + 1);
        Trace::Add(kTraceStateInfo, kTraceTransport, _id,
                   "InitializeReceiveSockets RTCP port not configured using RTP port+1=%d",
                   _localPortRTCP);
    }

    if (ip) {
        if (!IsIpAddressValid(ip, _ipV6Enabled)) {
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "InitializeReceiveSockets invalid IP address");
            _lastError = kIpAddressInvalid;
            return -1;
        }
        CopyText(_localIP, ip, sizeof(_localIP));
    } else {
        CopyText(_localIP, DefaultLocalIp(), sizeof(_localIP));
    }
    _localMulticastIP[0] = '\0';
    if (multicastIpAddr && !_ipV6Enabled) {
        if (!IsIpAddressValid(multicastIpAddr, false)) {
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "InitializeReceiveSockets invalid IP address");
            _lastError = kIpAddressInvalid;
            return -1;
        }
        CopyText(_localMulticastIP, multicastIpAddr, sizeof(_localMulticastIP));
    }
    if (!_mgr) {
        Trace::Add(kTraceError, kTraceTransport, _id, "InitializeReceiveSockets no socket manager");
        return -1;
    }

    _useSetSockOpt = false;
    _tos = 0;
    _pcp = 0;
    _ptrRtpSocket = UdpSocketWrapper::CreateSocket(_id, _mgr, this, IncomingRTPCallback,
                                                   _ipV6Enabled, false);
    _ptrRtcpSocket = UdpSocketWrapper::CreateSocket(_id, _mgr, this, IncomingRTCPCallback,
                                                    _ipV6Enabled, false);
    ErrorCode r = BindLocalRTPSocket();
    if (r != kNoSocketError) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "InitializeReceiveSockets faild to bind RTP socket");
        _lastError = r;
        CloseReceiveSockets();
        return -1;
    }
    r = BindLocalRTCPSocket();
    if (r != kNoSocketError) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "InitializeReceiveSockets faild to bind RTCP socket");
        _lastError = r;
        CloseReceiveSockets();
        return -1;
    }
    return 0;
}

void UdpTransportImpl::BuildRemoteRTPAddr()
{
    if (!BuildAddress(_remoteRTPAddr, _destIP, _destPort)) {
        if (_ipV6Enabled)
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "Failed to set dest RTP Addr for IPv6:%s", _destIP);
        _lastError = kIpAddressInvalid;
    }
}

void UdpTransportImpl::BuildRemoteRTCPAddr()
{
    if (!BuildAddress(_remoteRTCPAddr, _destIP, _destPortRTCP)) {
        if (_ipV6Enabled)
            Trace::Add(kTraceError, kTraceTransport, _id,
                       "Failed to set dest RTCP Addr  for IPv6:%s", _destIP);
        _lastError = kIpAddressInvalid;
    }
}

void UdpTransportImpl::BuildSendAddresses()
{
    BuildRemoteRTPAddr();
    BuildRemoteRTCPAddr();
    CriticalSectionScoped lock(_critFilter);
    _senderVerified = false;
}

int32_t UdpTransportImpl::InitializeSendSockets(const char* ipaddr, uint16_t rtpPort,
                                                uint16_t rtcpPort)
{
    {
        CriticalSectionScoped lock(_crit);
        _destPort = rtpPort;
        _destPortRTCP = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
        const char* ip = ipaddr ? ipaddr : _destIP;
        if (!IsIpAddressValid(ip, _ipV6Enabled)) {
            _destPort = 0;
            _destPortRTCP = 0;
            _lastError = kIpAddressInvalid;
            return -1;
        }
        if (ipaddr)
            CopyText(_destIP, ipaddr,
                     _ipV6Enabled ? kIpAddressVersion6Length : kIpAddressVersion4Length);
        BuildSendAddresses();
    }

    if (_ipV6Enabled) {
        if (_qos)
            Trace::Add(kTraceWarning, kTraceTransport, _id,
                       "QOS is enabled but will be ignored since IPv6 is enabled");
        return 0;
    }
    uint8_t v4[4];
    if (!ParseIpV4(_destIP, strnlen(_destIP, 16), v4) || v4[0] < 224 || v4[0] > 239)
        return 0;
    // Multicast destination.
    CriticalSectionScoped lock(_crit);
    if (!SocketsValid()) {
        _lastError = kSocketInvalid;
        return -1;
    }
    UdpSocketWrapper* rtp = RtpSocket();
    UdpSocketWrapper* rtcp = RtcpSocket();
    int32_t ttl = 64;
    if (!rtp->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const int8_t*>(&ttl),
                         sizeof(ttl))) {
        Trace::Add(kTraceError, kTraceTransport, _id, "setsockopt for multicast error on RTP socket");
        if (_ptrRtpSocket) {
            _ptrRtpSocket->CloseBlocking();
            _ptrRtpSocket = nullptr;
        }
        _lastError = kMulticastAddressInvalid;
        return -1;
    }
    if (!rtcp->SetSockopt(IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const int8_t*>(&ttl),
                          sizeof(ttl))) {
        Trace::Add(kTraceError, kTraceTransport, _id,
                   "setsockopt for multicast error on RTCP socket");
        if (_ptrRtpSocket) {
            _ptrRtpSocket->CloseBlocking();
            _ptrRtpSocket = nullptr;
        }
        _lastError = kMulticastAddressInvalid;
        return -1;
    }
    return 0;
}

UdpTransport::ErrorCode UdpTransportImpl::BindRTPSendSocket()
{
    if (!_ptrSendRtpSocket)
        return kSocketInvalid;
    if (!_ptrSendRtpSocket->ValidHandle())
        return kIpAddressInvalid;
    BuildAddress(_localRTPAddr, DefaultLocalIp(), _srcPort);
    if (!_ptrSendRtpSocket->Bind(_localRTPAddr)) {
        Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to bind to port:%d ", _srcPort);
        return kFailedToBindPort;
    }
    return kNoSocketError;
}

UdpTransport::ErrorCode UdpTransportImpl::BindRTCPSendSocket()
{
    if (!_ptrSendRtcpSocket)
        return kSocketInvalid;
    BuildAddress(_localRTCPAddr, DefaultLocalIp(), _srcPortRTCP);
    if (!_ptrSendRtcpSocket->Bind(_localRTCPAddr)) {
        Trace::Add(kTraceWarning, kTraceTransport, _id, "Failed to bind to port:%d ",
                   _srcPortRTCP);
        return kFailedToBindPort;
    }
    return kNoSocketError;
}

int32_t UdpTransportImpl::InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort)
{
    if (rtpPort == 0) {
        Trace::Add(kTraceError, kTraceTransport, _id, "InitializeSourcePorts port 0 not allowed");
        _lastError = kPortInvalid;
        return -1;
    }
    CriticalSectionScoped lock(_crit);
    CloseSendSockets();
    if (!_mgr)
        return -1;
    _srcPort = rtpPort;
    _srcPortRTCP = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
    _useSetSockOpt = false;
    _tos = 0;
    _pcp = 0;
    _ptrSendRtpSocket = UdpSocketWrapper::CreateSocket(_id, _mgr, nullptr, nullptr, _ipV6Enabled,
                                                       false);
    _ptrSendRtcpSocket = UdpSocketWrapper::CreateSocket(_id, _mgr, nullptr, nullptr,
                                                        _ipV6Enabled, false);
    ErrorCode r = BindRTPSendSocket();
    if (r == kNoSocketError)
        r = BindRTCPSendSocket();
    if (r != kNoSocketError) {
        _lastError = r;
        return -1;
    }
    return 0;
}

int32_t UdpTransportImpl::SetSendIP(const char* ipaddr)
{
    if (!IsIpAddressValid(ipaddr, _ipV6Enabled))
        return kIpAddressInvalid;
    CriticalSectionScoped lock(_crit);
    CopyText(_destIP, ipaddr, sizeof(_destIP));
    BuildSendAddresses();
    return 0;
}

int32_t UdpTransportImpl::SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort)
{
    CriticalSectionScoped lock(_crit);
    _destPort = rtpPort;
    _destPortRTCP = rtcpPort ? rtcpPort : static_cast<uint16_t>(rtpPort + 1);
    BuildSendAddresses();
    return 0;
}

int32_t UdpTransportImpl::EnableIpV6()
{
    CriticalSectionScoped lock(_crit);
    if (_ipV6Enabled)
        return 0;
    if (!_ptrSendRtpSocket && !_ptrRtpSocket) {
        _ipV6Enabled = true;
        return 0;
    }
    _lastError = kIpVersion6Error;
    return -1;
}

bool UdpTransportImpl::IpV6Enabled() const
{
    Trace::Add(kTraceStream, kTraceTransport, _id, "%s=%d", "IpV6Enabled", _ipV6Enabled);
    return _ipV6Enabled;
}

int32_t UdpTransportImpl::EnableRtcpMux(bool enable)
{
    CriticalSectionScoped lock(_crit);
    if (!enable && _rtcpMux && _destPort != 0 && _destPortRTCP == _destPort) {
        _destPortRTCP = static_cast<uint16_t>(_destPort + 1);
        BuildRemoteRTCPAddr();
    }
    _rtcpMux = enable;
    return 0;
}

bool UdpTransportImpl::IsRtcpMuxEnabled() const { return _rtcpMux; }

int32_t UdpTransportImpl::SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const
{
    CriticalSectionScoped lock(_crit);
    rtpPort = _srcPort ? _srcPort : _localPort;
    rtcpPort = _srcPortRTCP ? _srcPortRTCP : _localPortRTCP;
    return 0;
}

int32_t UdpTransportImpl::ReceiveSocketInformation(char ipAddr[kIpAddressVersion6Length],
                                                   uint16_t& rtpPort, uint16_t& rtcpPort,
                                                   char multicastIpAddr[kIpAddressVersion6Length]) const
{
    CriticalSectionScoped lock(_crit);
    rtpPort = _localPort;
    rtcpPort = _localPortRTCP;
    size_t n = _ipV6Enabled ? kIpAddressVersion6Length : kIpAddressVersion4Length;
    CopyText(ipAddr, _localIP, n);
    CopyText(multicastIpAddr, _localMulticastIP, n);
    return 0;
}

int32_t UdpTransportImpl::SendSocketInformation(char ipAddr[kIpAddressVersion6Length],
                                                uint16_t& rtpPort, uint16_t& rtcpPort) const
{
    CriticalSectionScoped lock(_crit);
    rtpPort = _destPort;
    rtcpPort = _destPortRTCP;
    CopyText(ipAddr, _destIP, _ipV6Enabled ? kIpAddressVersion6Length : kIpAddressVersion4Length);
    return 0;
}

int32_t UdpTransportImpl::RemoteSocketInformation(char ipAddr[kIpAddressVersion6Length],
                                                  uint16_t& rtpPort, uint16_t& rtcpPort) const
{
    CriticalSectionScoped lock(_critFilter);
    rtpPort = _fromPort;
    rtcpPort = _fromPortRTCP;
    CopyText(ipAddr, _fromIP, _ipV6Enabled ? kIpAddressVersion6Length : kIpAddressVersion4Length);
    return 0;
}

bool UdpTransportImpl::SendSocketsInitialized() const
{
    CriticalSectionScoped lock(_crit);
    return _ptrSendRtpSocket || _destPort != 0;
}

bool UdpTransportImpl::ReceiveSocketsInitialized() const
{
    CriticalSectionScoped lock(_crit);
    return _ptrRtpSocket != nullptr;
}

bool UdpTransportImpl::SourcePortsInitialized() const
{
    CriticalSectionScoped lock(_crit);
    return _ptrSendRtpSocket != nullptr;
}

int UdpTransportImpl::GetRtpSocket()
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* s = RtpSocket();
    return s ? s->GetFd() : -1;
}

int UdpTransportImpl::GetRtcpSocket()
{
    CriticalSectionScoped lock(_crit);
    UdpSocketWrapper* s = RtcpSocket();
    return s ? s->GetFd() : -1;
}

int32_t UdpTransportImpl::IPAddressCached(const SocketAddress& address, char* ip,
                                          uint32_t& ipSize, uint16_t& sourcePort)
{
    if (!ip || ipSize == 0)
        return -1;
    {
        ReadLockScoped rl(*_cachLock);
        if (_previousIPSize > 0 && std::memcmp(&address, &_previousAddress, sizeof(address)) == 0) {
            CopyText(ip, _previousIP, ipSize);
            ipSize = static_cast<uint32_t>(strlen(ip));
            sourcePort = _previousSourcePort;
            return 0;
        }
    }
    WriteLockScoped wl(*_cachLock);
    char text[kIpAddressVersion6Length];
    uint32_t size = sizeof(text);
    uint16_t port = 0;
    if (IPAddress(address, text, size, port) != 0)
        return -1;
    _previousAddress = address;
    CopyText(_previousIP, text, sizeof(_previousIP));
    _previousIPSize = size;
    _previousSourcePort = port;
    CopyText(ip, text, ipSize);
    ipSize = static_cast<uint32_t>(strlen(ip));
    sourcePort = port;
    return 0;
}

} // namespace ruvedor
