// The socket operations of a channel that only the network sub-interface
// uses: destination read-back, source filter, ToS, raw sends and the send
// emulator of the channel's own UDP transport.
#include "video_engine/vie_channel.h"

#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

// Works on the channel's own sockets only. If ip_address is not null it must have room for
// UdpTransport::kIpAddressVersion6Length bytes, because the whole local array is copied, not just
// the text up to its terminator.
int ViEChannel::GetSendDestination(char* ip_address, uint16_t& rtp_port, uint16_t& rtcp_port,
                                   uint16_t& source_rtp_port, uint16_t& source_rtcp_port)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: external transport registered"))
        return -1;
    if (!socket_transport_->SendSocketsInitialized()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: send sockets not initialized", __FUNCTION__);
        return -1;
    }
    // The address goes through a local array, so the caller's buffer is written only on success.
    // The ports go straight to the transport and mean nothing after a -1.
    char ip[UdpTransport::kIpAddressVersion6Length] = {};
    if (socket_transport_->SendSocketInformation(ip, rtp_port, rtcp_port) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not get send socket information. Socket error: %d",
                   __FUNCTION__, socket_transport_->LastError());
        return -1;
    }
    if (ip_address)
        std::memcpy(ip_address, ip, sizeof(ip));
    // Unset source ports are not an error: the call succeeds and reports 0 for both.
    source_rtp_port = 0;
    source_rtcp_port = 0;
    if (socket_transport_->SourcePortsInitialized())
        socket_transport_->SourcePorts(source_rtp_port, source_rtcp_port);
    return 0;
}

int ViEChannel::SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    // The address comes first, and the ports are tried only if it was accepted. One -1 stands for
    // either step; the traced socket error gives the detail.
    if (socket_transport_->SetFilterIP(ip_address) != 0 ||
        socket_transport_->SetFilterPorts(rtp_port, rtcp_port) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    return 0;
}

// Needs the same buffer size as GetSendDestination, and a null ip_address is again allowed for a
// caller that wants only the ports.
int ViEChannel::GetSourceFilter(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    char ip[UdpTransport::kIpAddressVersion6Length] = {};
    if (socket_transport_->FilterIP(ip) != 0 || socket_transport_->FilterPorts(rtp_port, rtcp_port) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    if (ip_address)
        std::memcpy(ip_address, ip, sizeof(ip));
    return 0;
}

int ViEChannel::SetToS(int dscp, bool use_set_sockopt)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    if (socket_transport_->SetToS(dscp, use_set_sockopt) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    return 0;
}

int ViEChannel::GetToS(int& dscp, bool& use_set_sockopt)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    // The transport fills a 32-bit integer by reference, so a local takes it and dscp changes only
    // on success. use_set_sockopt is handed over directly and has no such guarantee.
    int32_t value = 0;
    if (socket_transport_->ToS(value, use_set_sockopt) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    dscp = value;
    return 0;
}

int ViEChannel::GetSendGQoS(bool& enabled, int& service_type, int& override_dscp)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    // Type and dscp pass through locals for the same reason as in GetToS; enabled does not.
    int32_t type = 0, dscp = 0;
    if (socket_transport_->QoS(enabled, type, dscp) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Socket error: %d", __FUNCTION__,
                   socket_transport_->LastError());
        return -1;
    }
    service_type = type;
    override_dscp = dscp;
    return 0;
}

int ViEChannel::SendUDPPacket(const int8_t* data, unsigned int length, int& transmitted_bytes, bool use_rtcp_socket,
                              uint16_t port, const char* ip)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    // The transport's result lands in transmitted_bytes even on failure, so the caller then sees a
    // negative count beside the -1. A count of 0 is reported as success.
    transmitted_bytes = socket_transport_->SendRaw(data, length, use_rtcp_socket, port, ip);
    if (transmitted_bytes < 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s", __FUNCTION__);
        return -1;
    }
    return 0;
}

int ViEChannel::SetLimit(int delay_ms, int jitter_ms, int loss_percent, int bandwidth_bps, int out_of_order_percent,
                         int max_buffer_length, int loss_burst_percent)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __FUNCTION__);
    if (ExternalTransportSet(__FUNCTION__, "%s: External transport registered"))
        return -1;
    // The transport's result is returned as it is, without a trace or a mapping to -1 as in the
    // other setters.
    return socket_transport_->SetLimit(delay_ms, jitter_ms, loss_percent, bandwidth_bps, out_of_order_percent,
                                       max_buffer_length, loss_burst_percent);
}

// Goes through the RTP module and not the socket transport, so it has no check for an external
// transport.
int ViEChannel::SendRTPPacket(const void* data, int length)
{
    // The module takes a 16-bit length. 65535 is the largest that passes; 65536 would turn into 0
    // in the cast below.
    if (!data || length < 0 || length > 0xFFFF) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: invalid packet length %d", __FUNCTION__, length);
        return -1;
    }
    return rtp_rtcp_->SendVideoPacket(static_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
}

} // namespace ruvedor
