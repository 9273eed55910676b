// VoENetwork of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

class VoENetworkImpl : public VoENetwork, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;
    int RegisterExternalTransport(int channel, Transport& transport) override;
    int DeRegisterExternalTransport(int channel) override;
    int ReceivedRTPPacket(int channel, const void* data, unsigned int length) override;
    int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) override;
    int SendRTPPacket(int channel, const void* data, int length) override;
    int GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) override;
    int GetLocalIP(char ipAddr[64], bool ipv6) override;
    int EnableIPv6(int channel) override;
    bool IPv6IsEnabled(int channel) override;
    int SetSourceFilter(int channel, int rtpPort, int rtcpPort, const char ipAddr[64]) override;
    int GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) override;
    int SetSendTOS(int channel, int DSCP, int priority, bool useSetSockopt) override;
    int GetSendTOS(int channel, int& DSCP, int& priority, bool& useSetSockopt) override;
    int SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP) override;
    int GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) override;
    int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds, int rtcpTimeoutSeconds) override;
    int GetPacketTimeoutNotification(int channel, bool& enabled, int& timeoutSeconds) override;
    int RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) override;
    int DeRegisterDeadOrAliveObserver(int channel) override;
    int SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds) override;
    int GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sampleTimeSeconds) override;
    int SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes, bool useRtcpSocket,
                      uint16_t port, const char* ipAddr) override;
    int SetLimit(int channel, int delayMs, int jitterMs, int lossPercent, int bandwidthBps, int outOfOrderPercent,
                 int maxBufferLen, int burstPercent) override;

protected:
    VoENetworkImpl();
    ~VoENetworkImpl() override;

private:
    // Initialised, then the channel: null with 23026 or 23002 (and the
    // message when one is given).
    voe::Channel* Find(voe::ScopedChannel& sc, const char* notFound);
    // The channel's external transport must be (true) or must not be on.
    bool NeedsExternal(voe::Channel* ch, bool on, int code, const char* msg);
};

} // namespace ruvedor
