// The ViENetwork sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

namespace ruvedor {

class Transport;
class VideoEngine;

// Kinds of PacketTimeout, in the order a channel reports them.
enum ViEPacketTimeout {
    NoPacket = 0,        // RTP timed out
    PacketReceived = 1,  // RTP again after a timeout or after RTCP alone
    FirstPacket = 2,     // the first RTP packet, or a new SSRC
    NoRtcpPacket = 3,    // RTCP timed out
    RtcpReceived = 4,    // RTCP while RTP was flowing
};

// Told by a channel about its packets; called on the socket thread or the
// module process thread under the channel's callback lock.
class ViENetworkObserver {
public:
    virtual void OnPeriodicDeadOrAlive(int video_channel, bool alive) = 0;
    virtual void PacketTimeout(int video_channel, ViEPacketTimeout timeout) = 0;
    virtual void NetwStatusReport(int video_channel, int32_t send_status, int32_t receive_status) = 0;

protected:
    virtual ~ViENetworkObserver() {}
};

class ViENetwork {
public:
    // Null for a null engine; otherwise one more reference.
    static ViENetwork* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    // Every operation but GetLocalIP names a channel of the engine. 0 on
    // success, -1 with the engine's last error set, unless said otherwise.
    // The engine's own UDP transport: receive sockets (RTCP on rtp_port + 1
    // when rtcp_port is 0), destination and its optional fixed source ports.
    virtual int SetLocalReceiver(int video_channel, uint16_t rtp_port, uint16_t rtcp_port = 0,
                                 const char* ip_address = nullptr) = 0;
    // ip_address holds 64 characters.
    virtual int GetLocalReceiver(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) = 0;
    virtual int SetSendDestination(int video_channel, const char* ip_address, uint16_t rtp_port,
                                   uint16_t rtcp_port = 0, uint16_t source_rtp_port = 0,
                                   uint16_t source_rtcp_port = 0) = 0;
    virtual int GetSendDestination(int video_channel, char* ip_address, uint16_t& rtp_port, uint16_t& rtcp_port,
                                   uint16_t& source_rtp_port, uint16_t& source_rtcp_port) = 0;
    // The caller's transport in place of the sockets; it stays the caller's
    // and must outlive its registration. Refused while the channel sends.
    virtual int RegisterSendTransport(int video_channel, Transport& transport) = 0;
    virtual int DeregisterSendTransport(int video_channel) = 0;
    // Packets an external transport received; the channel's own result.
    virtual int ReceivedRTPPacket(int video_channel, const void* data, int length) = 0;
    virtual int ReceivedRTCPPacket(int video_channel, const void* data, int length) = 0;
    // A ready RTP packet sent through the channel's module.
    virtual int SendRTPPacket(int video_channel, const void* data, int length) = 0;
    // The sender last heard; ip_address_length is the buffer's size.
    virtual int GetSourceInfo(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
                              unsigned int ip_address_length) = 0;
    // The host's address: 40 characters for IPv6 (eight full groups), 16 for IPv4.
    virtual int GetLocalIP(char ip_address[64], bool ipv6 = false) = 0;
    virtual int EnableIPv6(int video_channel) = 0;
    // False on a missing channel (with 21500 set).
    virtual bool IsIPv6Enabled(int video_channel) = 0;
    virtual int SetSourceFilter(int video_channel, uint16_t rtp_port, uint16_t rtcp_port = 0,
                                const char* ip_address = nullptr) = 0;
    virtual int GetSourceFilter(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) = 0;
    // Always set with setsockopt, whatever use_set_sockopt says.
    virtual int SetSendToS(int video_channel, int dscp, bool use_set_sockopt = false) = 0;
    virtual int GetSendToS(int video_channel, int& dscp, bool& use_set_sockopt) = 0;
    // Not supported: always -1 (21508).
    virtual int SetSendGQoS(int video_channel, bool enable, int service_type, int override_dscp = 0) = 0;
    virtual int GetSendGQoS(int video_channel, bool& enabled, int& service_type, int& override_dscp) = 0;
    // The value is cut to 16 bits.
    virtual int SetMTU(int video_channel, unsigned int mtu) = 0;
    virtual int SetPacketTimeoutNotification(int video_channel, bool enable, int rtp_timeout_seconds,
                                             int rtcp_timeout_seconds) = 0;
    // One observer per channel; it must outlive its registration.
    virtual int RegisterObserver(int video_channel, ViENetworkObserver& observer) = 0;
    virtual int DeregisterObserver(int video_channel) = 0;
    // Needs a registered observer, also to disable.
    virtual int SetPeriodicDeadOrAliveStatus(int video_channel, bool enable,
                                             unsigned int sample_time_seconds = 2) = 0;
    // A raw datagram from the RTP (or RTCP) socket; port 0 and a null ip
    // mean the destination.
    virtual int SendUDPPacket(int video_channel, const void* data, unsigned int length, int& transmitted_bytes,
                              bool use_rtcp_socket = false, uint16_t port = 0, const char* ip = nullptr) = 0;
    // The socket transport's emulator of delay, jitter, loss, bandwidth,
    // reordering and loss bursts; the channel's own result.
    virtual int SetLimit(int video_channel, int delay_ms, int jitter_ms, int loss_percent, int bandwidth_bps,
                         int out_of_order_percent, int max_buffer_length, int loss_burst_percent) = 0;

protected:
    ViENetwork() {}
    virtual ~ViENetwork() {}
};

} // namespace ruvedor
