#include "video_engine/vie_network_impl.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "modules/udp_transport/interface/udp_transport.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"

namespace ruvedor {

namespace {

// The UDP transport's own lookup; it gives the IPv4 address in network order.
class NetworkImplHostAddresses : public ViENetworkImpl::LocalAddressSource {
public:
    int32_t LocalIPv4(uint32_t& address) override
    {
        uint32_t network_order = 0;
        if (UdpTransport::LocalHostAddress(network_order) != 0)
            return -1;
        address = ntohl(network_order);
        return 0;
    }
    int32_t LocalIPv6(uint8_t address[16]) override
    {
        return UdpTransport::LocalHostAddressIPV6(reinterpret_cast<char*>(address));
    }
};

} // namespace

int ViENetworkImpl::TraceId(int video_channel) const { return ViEId(shared_data_->instance_id(), video_channel); }

bool ViENetworkImpl::Initialized(const char* function, bool trace)
{
    if (trace)
        return shared_data_->CheckInitialized(function, TraceId());
    if (shared_data_->Initialized())
        return true;
    shared_data_->SetLastError(kViENotInitialized);
    return false;
}

int ViENetworkImpl::Fail(int error)
{
    shared_data_->SetLastError(error);
    return -1;
}

template <typename F>
int ViENetworkImpl::OnChannel(const char* function, int video_channel, F call, const char* missing, int absent)
{
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), missing, function);
        shared_data_->SetLastError(kViENetworkInvalidChannelId);
        return absent;
    }
    return call(*channel);
}

int ViENetworkImpl::SetLocalReceiver(int video_channel, uint16_t rtp_port, uint16_t rtcp_port,
                                     const char* ip_address)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, rtp_port: %u, rtcp_port: %u, ip_address: %s)", __FUNCTION__, video_channel, rtp_port,
               rtcp_port, ip_address ? ip_address : "(null)");
    if (!Initialized(__FUNCTION__))
        return -1;
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        if (channel.Receiving())
            return Fail(kViENetworkAlreadyReceiving);
        return channel.SetLocalReceiver(rtp_port, rtcp_port, ip_address) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::GetLocalReceiver(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.GetLocalReceiver(rtp_port, rtcp_port, ip_address) != 0 ? Fail(kViENetworkLocalReceiverNotSet)
                                                                              : 0;
    });
}

int ViENetworkImpl::SetSendDestination(int video_channel, const char* ip_address, uint16_t rtp_port,
                                       uint16_t rtcp_port, uint16_t source_rtp_port, uint16_t source_rtcp_port)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, ip_address: %s, rtp_port: %u, rtcp_port: %u, sourceRtpPort: %u, source_rtcp_port: %u)",
               __FUNCTION__, video_channel, ip_address ? ip_address : "(null)", rtp_port, rtcp_port, source_rtp_port,
               source_rtcp_port);
    if (!Initialized(__FUNCTION__))
        return -1;
    const char* function = __FUNCTION__;
    return OnChannel(
        function, video_channel,
        [&](ViEChannel& channel) {
            if (channel.Sending()) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s Channel already sending.",
                           function);
                return Fail(kViENetworkAlreadySending);
            }
            return channel.SetSendDestination(ip_address, rtp_port, rtcp_port, source_rtp_port, source_rtcp_port) != 0
                       ? Fail(kViENetworkUnknownError)
                       : 0;
        },
        "%s Channel doesn't exist");
}

int ViENetworkImpl::GetSendDestination(int video_channel, char* ip_address, uint16_t& rtp_port, uint16_t& rtcp_port,
                                       uint16_t& source_rtp_port, uint16_t& source_rtcp_port)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.GetSendDestination(ip_address, rtp_port, rtcp_port, source_rtp_port, source_rtcp_port) != 0
                   ? Fail(kViENetworkSendDestinationNotSet)
                   : 0;
    });
}

int ViENetworkImpl::RegisterSendTransport(int video_channel, Transport& transport)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    if (!Initialized(__FUNCTION__))
        return -1;
    const char* function = __FUNCTION__;
    return OnChannel(
        function, video_channel,
        [&](ViEChannel& channel) {
            if (channel.Sending()) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s Channel already sending.",
                           function);
                return Fail(kViENetworkAlreadySending);
            }
            return channel.RegisterSendTransport(transport) != 0 ? Fail(kViENetworkUnknownError) : 0;
        },
        "%s Channel doesn't exist");
}

int ViENetworkImpl::DeregisterSendTransport(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    const char* function = __FUNCTION__;
    return OnChannel(
        function, video_channel,
        [&](ViEChannel& channel) {
            if (channel.Sending()) {
                Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s Channel already sending",
                           function);
                return Fail(kViENetworkAlreadySending);
            }
            return channel.DeregisterSendTransport() != 0 ? Fail(kViENetworkUnknownError) : 0;
        },
        "%s Channel doesn't exist");
}

int ViENetworkImpl::ReceivedRTPPacket(int video_channel, const void* data, int length)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(video_channel), "%s(channel: %d, data: -, length: %d)",
               __FUNCTION__, video_channel, length);
    if (!Initialized(__FUNCTION__))
        return -1;
    return OnChannel(__FUNCTION__, video_channel,
                     [&](ViEChannel& channel) { return channel.ReceivedRTPPacket(data, length); });
}

int ViENetworkImpl::ReceivedRTCPPacket(int video_channel, const void* data, int length)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(video_channel), "%s(channel: %d, data: -, length: %d)",
               __FUNCTION__, video_channel, length);
    if (!Initialized(__FUNCTION__))
        return -1;
    return OnChannel(__FUNCTION__, video_channel,
                     [&](ViEChannel& channel) { return channel.ReceivedRTCPPacket(data, length); });
}

int ViENetworkImpl::SendRTPPacket(int video_channel, const void* data, int length)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, data: -, length: %d)",
               __FUNCTION__, video_channel, length);
    if (!Initialized(__FUNCTION__))
        return -1;
    return OnChannel(__FUNCTION__, video_channel,
                     [&](ViEChannel& channel) { return channel.SendRTPPacket(data, length); });
}

int ViENetworkImpl::GetSourceInfo(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
                                  unsigned int ip_address_length)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.GetSourceInfo(rtp_port, rtcp_port, ip_address, ip_address_length) != 0
                   ? Fail(kViENetworkUnknownError)
                   : 0;
    });
}

int ViENetworkImpl::GetLocalIP(char ip_address[64], bool ipv6)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s( ip_address, ipV6: %d)", __FUNCTION__, ipv6);
    if (!Initialized(__FUNCTION__))
        return -1;
    if (!ip_address) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: No argument", __FUNCTION__);
        return Fail(kViENetworkInvalidArgument);
    }
    uint8_t threads = 1;
    UdpTransport* transport = UdpTransport::Create(TraceId(), threads);
    if (!transport) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not create socket module", __FUNCTION__);
        return Fail(kViENetworkUnknownError);
    }
    NetworkImplHostAddresses own;
    LocalAddressSource* source = address_source_.load();
    if (!source)
        source = &own;
    char text[40] = {};
    bool found = false;
    if (ipv6) {
        uint8_t b[16] = {};
        found = source->LocalIPv6(b) == 0;
        std::snprintf(text, sizeof(text),
                      "%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x", b[0], b[1], b[2],
                      b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    } else {
        uint32_t a = 0;
        found = source->LocalIPv4(a) == 0;
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
                      int(a & 0xFF));
    }
    UdpTransport::Destroy(transport);
    if (!found) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not get local IP", __FUNCTION__);
        return Fail(kViENetworkUnknownError);
    }
    std::memcpy(ip_address, text, std::strlen(text) + 1);
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "%s: local ip = %s", __FUNCTION__, ip_address);
    return 0;
}

int ViENetworkImpl::EnableIPv6(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.EnableIPv6() != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

bool ViENetworkImpl::IsIPv6Enabled(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(
               __FUNCTION__, video_channel, [](ViEChannel& channel) { return channel.IsIPv6Enabled() ? 1 : 0; },
               "Channel doesn't exist", 0) != 0;
}

int ViENetworkImpl::SetSourceFilter(int video_channel, uint16_t rtp_port, uint16_t rtcp_port,
                                    const char* ip_address)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.SetSourceFilter(rtp_port, rtcp_port, ip_address) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::GetSourceFilter(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.GetSourceFilter(rtp_port, rtcp_port, ip_address) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::SetSendToS(int video_channel, int dscp, bool use_set_sockopt)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, DSCP: %d, use_set_sockOpt: %d)",
               __FUNCTION__, video_channel, dscp, use_set_sockopt);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        // Linux has only setsockopt for the ToS byte.
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel),
                   "   force use_set_sockopt=true since there is no alternative implementation");
        return channel.SetToS(dscp, true) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::GetSendToS(int video_channel, int& dscp, bool& use_set_sockopt)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.GetToS(dscp, use_set_sockopt) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::SetSendGQoS(int video_channel, bool enable, int service_type, int override_dscp)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, enable: %d, service_type: %d, overrideDSCP: %d)", __FUNCTION__, video_channel, enable,
               service_type, override_dscp);
    if (!Initialized(__FUNCTION__))
        return -1;
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s: Not supported", __FUNCTION__);
    return Fail(kViENetworkNotSupported);
}

int ViENetworkImpl::GetSendGQoS(int video_channel, bool& enabled, int& service_type, int& override_dscp)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.GetSendGQoS(enabled, service_type, override_dscp) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::SetMTU(int video_channel, unsigned int mtu)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, mtu: %u)", __FUNCTION__,
               video_channel, mtu);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.SetMTU(static_cast<uint16_t>(mtu)) != 0 ? Fail(kViENetworkUnknownError) : 0;
    });
}

int ViENetworkImpl::SetPacketTimeoutNotification(int video_channel, bool enable, int rtp_timeout_seconds,
                                                 int rtcp_timeout_seconds)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d, timeout_seconds: %u)",
               __FUNCTION__, video_channel, enable, static_cast<unsigned>(rtp_timeout_seconds));
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.SetPacketTimeoutNotification(enable, static_cast<uint32_t>(rtp_timeout_seconds),
                                                    static_cast<uint32_t>(rtcp_timeout_seconds)) != 0
                   ? Fail(kViENetworkUnknownError)
                   : 0;
    });
}

int ViENetworkImpl::RegisterObserver(int video_channel, ViENetworkObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.RegisterNetworkObserver(&observer) != 0 ? Fail(kViENetworkObserverAlreadyRegistered) : 0;
    });
}

int ViENetworkImpl::DeregisterObserver(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        if (!channel.NetworkObserverRegistered())
            return Fail(kViENetworkObserverNotRegistered);
        return channel.RegisterNetworkObserver(nullptr);
    });
}

int ViENetworkImpl::SetPeriodicDeadOrAliveStatus(int video_channel, bool enable, unsigned int sample_time_seconds)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, enable: %d, sample_time_seconds: %ul)", __FUNCTION__, video_channel, enable,
               sample_time_seconds);
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        if (!channel.NetworkObserverRegistered())
            return Fail(kViENetworkObserverNotRegistered);
        return channel.SetPeriodicDeadOrAliveStatus(enable, sample_time_seconds) != 0 ? Fail(kViENetworkUnknownError)
                                                                                       : 0;
    });
}

int ViENetworkImpl::SendUDPPacket(int video_channel, const void* data, unsigned int length, int& transmitted_bytes,
                                  bool use_rtcp_socket, uint16_t port, const char* ip)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, data: -, length: %d, transmitter_bytes: -, useRtcpSocket: %d)", __FUNCTION__,
               video_channel, static_cast<int>(length), use_rtcp_socket);
    if (!Initialized(__FUNCTION__))
        return -1;
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.SendUDPPacket(static_cast<const int8_t*>(data), length, transmitted_bytes, use_rtcp_socket,
                                     port, ip) < 0
                   ? Fail(kViENetworkUnknownError)
                   : 0;
    });
}

int ViENetworkImpl::SetLimit(int video_channel, int delay_ms, int jitter_ms, int loss_percent, int bandwidth_bps,
                             int out_of_order_percent, int max_buffer_length, int loss_burst_percent)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "SetLimit(channel=%d, delay=%dms, jitter=%dms, lost=%d%%, bandwidth=%dbps,  outoforder=%d%%, "
               "maxBufferLen=%d)",
               video_channel, delay_ms, jitter_ms, loss_percent, bandwidth_bps, out_of_order_percent,
               max_buffer_length);
    if (!Initialized(__FUNCTION__, false))
        return -1;
    return OnChannel(__FUNCTION__, video_channel, [&](ViEChannel& channel) {
        return channel.SetLimit(delay_ms, jitter_ms, loss_percent, bandwidth_bps, out_of_order_percent,
                                max_buffer_length, loss_burst_percent);
    });
}

} // namespace ruvedor
