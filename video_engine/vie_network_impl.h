// The engine's ViENetwork sub-interface: hands each request to the channel
// found under a scoped channel-manager lookup, which holds the manager's
// read lock until the operation returns, so the channel cannot go meanwhile.
// It keeps no state of its own but where GetLocalIP reads the host address.
#pragma once

#include <atomic>
#include <cstdint>

#include "video_engine/include/vie_network.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEChannel;

class ViENetworkImpl : public ViEInterfaceImpl<ViENetwork> {
public:
    // The host's addresses as GetLocalIP reads them: IPv4 with the first
    // octet in the most significant byte, IPv6 in address order. 0 or -1.
    class LocalAddressSource {
    public:
        virtual int32_t LocalIPv4(uint32_t& address) = 0;
        virtual int32_t LocalIPv6(uint8_t address[16]) = 0;

    protected:
        virtual ~LocalAddressSource() {}
    };

    int SetLocalReceiver(int video_channel, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address) override;
    int GetLocalReceiver(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) override;
    int SetSendDestination(int video_channel, const char* ip_address, uint16_t rtp_port, uint16_t rtcp_port,
                           uint16_t source_rtp_port, uint16_t source_rtcp_port) override;
    int GetSendDestination(int video_channel, char* ip_address, uint16_t& rtp_port, uint16_t& rtcp_port,
                           uint16_t& source_rtp_port, uint16_t& source_rtcp_port) override;
    int RegisterSendTransport(int video_channel, Transport& transport) override;
    int DeregisterSendTransport(int video_channel) override;
    int ReceivedRTPPacket(int video_channel, const void* data, int length) override;
    int ReceivedRTCPPacket(int video_channel, const void* data, int length) override;
    int SendRTPPacket(int video_channel, const void* data, int length) override;
    int GetSourceInfo(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address,
                      unsigned int ip_address_length) override;
    int GetLocalIP(char ip_address[64], bool ipv6) override;
    int EnableIPv6(int video_channel) override;
    bool IsIPv6Enabled(int video_channel) override;
    int SetSourceFilter(int video_channel, uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address) override;
    int GetSourceFilter(int video_channel, uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address) override;
    int SetSendToS(int video_channel, int dscp, bool use_set_sockopt) override;
    int GetSendToS(int video_channel, int& dscp, bool& use_set_sockopt) override;
    int SetSendGQoS(int video_channel, bool enable, int service_type, int override_dscp) override;
    int GetSendGQoS(int video_channel, bool& enabled, int& service_type, int& override_dscp) override;
    int SetMTU(int video_channel, unsigned int mtu) override;
    int SetPacketTimeoutNotification(int video_channel, bool enable, int rtp_timeout_seconds,
                                     int rtcp_timeout_seconds) override;
    int RegisterObserver(int video_channel, ViENetworkObserver& observer) override;
    int DeregisterObserver(int video_channel) override;
    int SetPeriodicDeadOrAliveStatus(int video_channel, bool enable, unsigned int sample_time_seconds) override;
    int SendUDPPacket(int video_channel, const void* data, unsigned int length, int& transmitted_bytes,
                      bool use_rtcp_socket, uint16_t port, const char* ip) override;
    int SetLimit(int video_channel, int delay_ms, int jitter_ms, int loss_percent, int bandwidth_bps,
                 int out_of_order_percent, int max_buffer_length, int loss_burst_percent) override;

    // Null goes back to the UDP transport's own host address lookup.
    void SetLocalAddressSource(LocalAddressSource* source) { address_source_ = source; }

protected:
    explicit ViENetworkImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViENetworkImpl", {"ViENetwork::Release()", "ViENetwork release too many times", "ViENetwork reference count: %d", true})
    {
    }

private:
    int TraceId(int video_channel = -1) const;
    bool Initialized(const char* function, bool trace = true);
    int Fail(int error);
    // Finds the channel (21500 and `missing` traced when there is none, and
    // `absent` returned) and returns call(channel).
    template <typename F>
    int OnChannel(const char* function, int video_channel, F call, const char* missing = "Channel doesn't exist",
                  int absent = -1);

    std::atomic<LocalAddressSource*> address_source_{nullptr};
};

} // namespace ruvedor
