// VoENetwork: Network settings: external transport, sockets, packet timeouts.
// Obtained from an engine and given back with Release. Results: 0 or -1
// with the engine's last error.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VoiceEngine;

// Told every sample period whether a channel's peer is still heard.
class VoEConnectionObserver {
public:
    virtual void OnPeriodicDeadOrAlive(int channel, bool alive) = 0;

protected:
    virtual ~VoEConnectionObserver() {}
};

class VoENetwork {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoENetwork* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    virtual int RegisterExternalTransport(int channel, Transport& transport) = 0;
    virtual int DeRegisterExternalTransport(int channel) = 0;
    // 12..807 bytes of RTP, 4 or more of RTCP, from the application's transport.
    virtual int ReceivedRTPPacket(int channel, const void* data, unsigned int length) = 0;
    virtual int ReceivedRTCPPacket(int channel, const void* data, unsigned int length) = 0;
    virtual int SendRTPPacket(int channel, const void* data, int length) = 0;
    virtual int GetSourceInfo(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) = 0;
    virtual int GetLocalIP(char ipAddr[64], bool ipv6 = false) = 0;
    virtual int EnableIPv6(int channel) = 0;
    virtual bool IPv6IsEnabled(int channel) = 0;
    virtual int SetSourceFilter(int channel, int rtpPort, int rtcpPort = 0, const char ipAddr[64] = nullptr) = 0;
    virtual int GetSourceFilter(int channel, int& rtpPort, int& rtcpPort, char ipAddr[64]) = 0;
    virtual int SetSendTOS(int channel, int DSCP, int priority = -1, bool useSetSockopt = false) = 0;
    virtual int GetSendTOS(int channel, int& DSCP, int& priority, bool& useSetSockopt) = 0;
    // Not supported: -1 and 23003.
    virtual int SetSendGQoS(int channel, bool enable, int serviceType, int overrideDSCP = 0) = 0;
    virtual int GetSendGQoS(int channel, bool& enabled, int& serviceType, int& overrideDSCP) = 0;
    virtual int SetPacketTimeoutNotification(int channel, bool enable, int timeoutSeconds = 2,
                                             int rtcpTimeoutSeconds = 0) = 0;
    virtual int GetPacketTimeoutNotification(int channel, bool& enabled, int& timeoutSeconds) = 0;
    virtual int RegisterDeadOrAliveObserver(int channel, VoEConnectionObserver& observer) = 0;
    virtual int DeRegisterDeadOrAliveObserver(int channel) = 0;
    virtual int SetPeriodicDeadOrAliveStatus(int channel, bool enable, int sampleTimeSeconds = 2) = 0;
    virtual int GetPeriodicDeadOrAliveStatus(int channel, bool& enabled, int& sampleTimeSeconds) = 0;
    virtual int SendUDPPacket(int channel, const void* data, unsigned int length, int& transmittedBytes,
                              bool useRtcpSocket = false, uint16_t port = 0, const char* ipAddr = nullptr) = 0;
    // The channel's send limiter: delay, jitter, loss, bandwidth,
    // out-of-order percent, buffer length, burst percent, handed on unchanged.
    virtual int SetLimit(int channel, int delayMs, int jitterMs, int lossPercent, int bandwidthBps,
                         int outOfOrderPercent, int maxBufferLen, int burstPercent) = 0;

protected:
    VoENetwork() {}
    virtual ~VoENetwork() {}
};

} // namespace ruvedor
