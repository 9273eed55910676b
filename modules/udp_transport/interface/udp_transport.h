// The engine's own UDP transport for one media channel: RTP and RTCP receive
// sockets (optionally send sockets on fixed source ports), destinations, IP
// and port filters, sender latching, ToS, and a send limiter that emulates
// delay, jitter, loss, reordering and a bandwidth cap.
#pragma once

#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"

#include <cstdint>

namespace ruvedor {

// Socket address laid out as the platform's (Linux) sockaddr_in / sockaddr_in6.
struct SocketAddressIn {
    uint16_t sin_family;
    uint16_t sin_port;      // network byte order
    uint32_t sin_addr;      // network byte order
    int8_t sin_zero[8];
};

struct SocketAddressInVersion6 {
    uint16_t sin6_family;
    uint16_t sin6_port;     // network byte order
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
};

struct SocketAddress {
    union {
        SocketAddressIn _sockaddr_in;
        SocketAddressInVersion6 _sockaddr_in6;
        uint8_t _bytes[28];
    };
};

// Address families as the platform numbers them.
extern const uint16_t kAfInet;
extern const uint16_t kAfInet6;

// Receives the packets a transport accepted, on the socket thread.
class UdpTransportData {
public:
    virtual ~UdpTransportData() {}
    virtual void IncomingRTPPacket(const int8_t* incomingRtpPacket, int32_t rtpPacketLength,
                                   const char* fromIP, uint16_t fromPort) = 0;
    virtual void IncomingRTCPPacket(const int8_t* incomingRtcpPacket, int32_t rtcpPacketLength,
                                    const char* fromIP, uint16_t fromPort) = 0;
};

class UdpTransport : public Module, public Transport {
public:
    enum { kIpAddressVersion6Length = 64, kIpAddressVersion4Length = 16 };

    enum ErrorCode {
        kNoSocketError = 0,
        kFailedToBindPort = 1,
        kIpAddressInvalid = 2,
        kAddressInvalid = 3,
        kSocketInvalid = 4,
        kPortInvalid = 5,
        kTosInvalid = 6,
        kMulticastAddressInvalid = 7,
        kQosError = 8,
        kSocketAlreadyInitialized = 9,
        kIpVersion6Error = 10,
        FILTER_ERROR = 11,
        kStartReceiveError = 12,
        kStopReceiveError = 13,
        kCannotFindLocalIp = 14,
        kTosError = 16,
        kNotInitialized = 17,
        kPcpError = 18
    };

    // numSocketThreads: the engine always asks for 1. The last three
    // arguments serve diagnostics only.
    static UdpTransport* Create(int32_t id, uint8_t& numSocketThreads,
                                const char* label = nullptr, const char* file = nullptr,
                                int line = 0);
    static void Destroy(UdpTransport* module, const char* label = nullptr);

    ~UdpTransport() override {}

    virtual int32_t InitializeSendSockets(const char* ipAddr, uint16_t rtpPort,
                                          uint16_t rtcpPort = 0) = 0;
    virtual int32_t InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t rtpPort,
                                             const char* ipAddr = nullptr,
                                             const char* multicastIpAddr = nullptr,
                                             uint16_t rtcpPort = 0) = 0;
    virtual int32_t InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
    virtual int32_t SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
    virtual int32_t ReceiveSocketInformation(char ipAddr[kIpAddressVersion6Length],
                                             uint16_t& rtpPort, uint16_t& rtcpPort,
                                             char multicastIpAddr[kIpAddressVersion6Length]) const = 0;
    virtual int32_t SendSocketInformation(char ipAddr[kIpAddressVersion6Length], uint16_t& rtpPort,
                                          uint16_t& rtcpPort) const = 0;
    virtual int32_t RemoteSocketInformation(char ipAddr[kIpAddressVersion6Length],
                                            uint16_t& rtpPort, uint16_t& rtcpPort) const = 0;
    virtual int32_t SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate = 0,
                           int32_t overrideDSCP = 0, bool audio = false) = 0;
    virtual int32_t QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const = 0;
    virtual int32_t SetToS(int32_t DSCP, bool useSetSockOpt = false) = 0;
    virtual int32_t ToS(int32_t& DSCP, bool& useSetSockOpt) const = 0;
    virtual int32_t SetPCP(int32_t PCP) = 0;
    virtual int32_t PCP(int32_t& PCP) const = 0;
    virtual int32_t EnableIpV6() = 0;
    virtual bool IpV6Enabled() const = 0;
    virtual int32_t SetFilterIP(const char* filterIPAddress) = 0;
    virtual int32_t FilterIP(char filterIPAddress[kIpAddressVersion6Length]) const = 0;
    virtual int32_t SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) = 0;
    virtual int32_t FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const = 0;
    virtual int32_t StartReceiving(uint32_t numberOfSocketBuffers = 0) = 0;
    virtual int32_t StopReceiving() = 0;
    virtual bool Receiving() const = 0;
    virtual bool SendSocketsInitialized() const = 0;
    virtual bool SourcePortsInitialized() const = 0;
    virtual bool ReceiveSocketsInitialized() const = 0;
    virtual int32_t SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP,
                            uint16_t portnr = 0, const char* ip = nullptr) = 0;
    virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length,
                                    const SocketAddress& to) = 0;
    virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length,
                                     const SocketAddress& to) = 0;
    virtual int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) = 0;
    virtual int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) = 0;
    // Returns 2 (not -1) for an invalid address.
    virtual int32_t SetSendIP(const char* ipaddr) = 0;
    virtual int32_t SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort = 0) = 0;
    virtual ErrorCode LastError() const = 0;
    virtual int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize,
                                    uint16_t& sourcePort) = 0;
    virtual int GetRtpSocket() = 0;
    virtual int GetRtcpSocket() = 0;
    virtual int32_t EnableRtcpMux(bool enable) = 0;
    virtual bool IsRtcpMuxEnabled() const = 0;
    // Negative values leave a setting as it is (queue length is always set).
    virtual int32_t SetLimit(int delay, int jitter, int loss, int bandwidthBps, int reorder,
                             int queueLength, int burst) = 0;

    // Static address helpers.
    static bool IsIpAddressValid(const char* ipaddr, bool ipV6);
    static int32_t IPAddress(const SocketAddress& address, char* ip, uint32_t& ipSize,
                             uint16_t& sourcePort);
    static int32_t LocalHostAddress(uint32_t& ipAddress);
    static int32_t LocalHostAddressIPV6(char ipAddress[16]);
    static uint32_t InetAddrIPV4(const char* ip);
    static int32_t InetPresentationToNumeric(int32_t af, const char* src, void* dst);
};

} // namespace ruvedor
