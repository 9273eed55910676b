#pragma once

#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/udp_transport/source/udp_socket_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

#include <cstdint>
#include <deque>
#include <list>
#include <random>
#include <vector>

namespace ruvedor {

class CriticalSectionWrapper;
class EventWrapper;
class RWLockWrapper;
class ThreadWrapper;
class UdpSocketManager;

class UdpTransportImpl : public UdpTransport {
public:
    UdpTransportImpl(int32_t id, uint8_t& numSocketThreads);
    ~UdpTransportImpl() override;

    // Module
    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // UdpTransport
    int32_t InitializeSendSockets(const char* ipAddr, uint16_t rtpPort,
                                  uint16_t rtcpPort = 0) override;
    int32_t InitializeReceiveSockets(UdpTransportData* packetCallback, uint16_t rtpPort,
                                     const char* ipAddr = nullptr,
                                     const char* multicastIpAddr = nullptr,
                                     uint16_t rtcpPort = 0) override;
    int32_t InitializeSourcePorts(uint16_t rtpPort, uint16_t rtcpPort = 0) override;
    int32_t SourcePorts(uint16_t& rtpPort, uint16_t& rtcpPort) const override;
    int32_t ReceiveSocketInformation(char ipAddr[kIpAddressVersion6Length], uint16_t& rtpPort,
                                     uint16_t& rtcpPort,
                                     char multicastIpAddr[kIpAddressVersion6Length]) const override;
    int32_t SendSocketInformation(char ipAddr[kIpAddressVersion6Length], uint16_t& rtpPort,
                                  uint16_t& rtcpPort) const override;
    int32_t RemoteSocketInformation(char ipAddr[kIpAddressVersion6Length], uint16_t& rtpPort,
                                    uint16_t& rtcpPort) const override;
    int32_t SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate = 0,
                   int32_t overrideDSCP = 0, bool audio = false) override;
    int32_t QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const override;
    int32_t SetToS(int32_t DSCP, bool useSetSockOpt = false) override;
    int32_t ToS(int32_t& DSCP, bool& useSetSockOpt) const override;
    int32_t SetPCP(int32_t PCP) override;
    int32_t PCP(int32_t& PCP) const override;
    int32_t EnableIpV6() override;
    bool IpV6Enabled() const override;
    int32_t SetFilterIP(const char* filterIPAddress) override;
    int32_t FilterIP(char filterIPAddress[kIpAddressVersion6Length]) const override;
    int32_t SetFilterPorts(uint16_t rtpFilterPort, uint16_t rtcpFilterPort) override;
    int32_t FilterPorts(uint16_t& rtpFilterPort, uint16_t& rtcpFilterPort) const override;
    int32_t StartReceiving(uint32_t numberOfSocketBuffers = 0) override;
    int32_t StopReceiving() override;
    bool Receiving() const override;
    bool SendSocketsInitialized() const override;
    bool SourcePortsInitialized() const override;
    bool ReceiveSocketsInitialized() const override;
    int32_t SendRaw(const int8_t* data, uint32_t length, int32_t isRTCP, uint16_t portnr = 0,
                    const char* ip = nullptr) override;
    int32_t SendRTPPacketTo(const int8_t* data, uint32_t length,
                            const SocketAddress& to) override;
    int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length,
                             const SocketAddress& to) override;
    int32_t SendRTPPacketTo(const int8_t* data, uint32_t length, uint16_t rtpPort) override;
    int32_t SendRTCPPacketTo(const int8_t* data, uint32_t length, uint16_t rtcpPort) override;
    int32_t SetSendIP(const char* ipaddr) override;
    int32_t SetSendPorts(uint16_t rtpPort, uint16_t rtcpPort = 0) override;
    ErrorCode LastError() const override;
    int32_t IPAddressCached(const SocketAddress& address, char* ip, uint32_t& ipSize,
                            uint16_t& sourcePort) override;
    int GetRtpSocket() override;
    int GetRtcpSocket() override;
    int32_t EnableRtcpMux(bool enable) override;
    bool IsRtcpMuxEnabled() const override;
    int32_t SetLimit(int delay, int jitter, int loss, int bandwidthBps, int reorder,
                     int queueLength, int burst) override;

    // Transport
    int SendPacket(int channel, const void* data, int length, uint32_t layerWord,
                   uint32_t reserved) override;
    int SendRTCPPacket(int channel, const void* data, int length) override;

    // Receive callbacks of the RTP and RTCP sockets (socket manager's thread).
    static void IncomingRTPCallback(UdpSocketWrapper::CallbackObj obj, const int8_t* data,
                                    int32_t length, const SocketAddress* from);
    static void IncomingRTCPCallback(UdpSocketWrapper::CallbackObj obj, const int8_t* data,
                                     int32_t length, const SocketAddress* from);

    // Send limiter: -1 when no limit is active, else the length (queued or dropped).
    // The loss model's decision for the next packet (under _crit).
    bool DropNext();
    int SendWithLimit(const int8_t* data, int length, const SocketAddress& to, bool isRTCP);
    static bool WaitingListRun(void* obj);
    bool WaitingListProcess();
    void UpdateSendedPacket(int64_t nowMs, int bytes);
    int GetSendedPacketLenLastSecond(int64_t nowMs);
    // The clock the limiter times its queue by (null: the module clock). A
    // test moving its own clock calls WakeLimiter so that due packets leave.
    void SetLimiterClock(TickTimeBase* clock);
    void WakeLimiter();

private:
    struct QueuedPacket {
        SocketAddress to;
        std::vector<int8_t> data;
        int64_t due;
        bool isRTCP;
    };
    struct SentRecord {
        int bytes;
        int64_t time;
    };

    void IncomingRTPFunction(const int8_t* data, int32_t length, const SocketAddress* from);
    void IncomingRTCPFunction(const int8_t* data, int32_t length, const SocketAddress* from);
    void IncomingFunction(const int8_t* data, int32_t length, const SocketAddress* from,
                          bool rtcp);
    bool SocketsValid() const;
    bool FilterIPAddress(const SocketAddress* fromAddress);
    void CloseReceiveSockets();
    void CloseSendSockets();
    UdpSocketWrapper* RtpSocket() const;
    UdpSocketWrapper* RtcpSocket() const;
    ErrorCode BindLocalRTPSocket();
    ErrorCode BindLocalRTCPSocket();
    ErrorCode BindLocalSocket(UdpSocketWrapper* socket, uint16_t port, bool rtp);
    ErrorCode BindRTPSendSocket();
    ErrorCode BindRTCPSendSocket();
    void BuildSendAddresses();
    void BuildRemoteRTPAddr();
    void BuildRemoteRTCPAddr();
    bool BuildAddress(SocketAddress& out, const char* ip, uint16_t port) const;
    int32_t EnableQoS(int32_t serviceType, bool audio, uint32_t maxBitrate, int32_t overrideDSCP);
    int32_t DisableQoS();
    bool LimitActive() const;
    int Random();
    int64_t NowMs() const;
    int SendQueued(const QueuedPacket& p);
    const char* DefaultLocalIp() const;

    std::list<SentRecord> _sendWindow;
    int _sendWindowBytes;

    int32_t _id;
    CriticalSectionWrapper* _crit;
    CriticalSectionWrapper* _critFilter;
    CriticalSectionWrapper* _critPacketCallback;
    UdpSocketManager* _mgr;
    ErrorCode _lastError;

    uint16_t _destPort;
    uint16_t _destPortRTCP;
    uint16_t _localPort;
    uint16_t _localPortRTCP;
    uint16_t _srcPort;
    uint16_t _srcPortRTCP;
    uint16_t _fromPort;
    uint16_t _fromPortRTCP;

    char _fromIP[kIpAddressVersion6Length];
    char _destIP[kIpAddressVersion6Length];
    char _localIP[kIpAddressVersion6Length];
    char _localMulticastIP[kIpAddressVersion6Length];

    UdpSocketWrapper* _ptrRtpSocket;
    UdpSocketWrapper* _ptrRtcpSocket;
    UdpSocketWrapper* _ptrSendRtpSocket;
    UdpSocketWrapper* _ptrSendRtcpSocket;

    bool _rtcpMux;
    SocketAddress _remoteRTPAddr;
    SocketAddress _remoteRTCPAddr;
    bool _senderVerified;   // guarded by the filter lock
    SocketAddress _localRTPAddr;
    SocketAddress _localRTCPAddr;

    int32_t _tos;
    bool _useSetSockOpt;
    bool _receiving;
    bool _qos;
    int32_t _pcp;
    bool _ipV6Enabled;
    int32_t _serviceType;
    int32_t _overrideDSCP;

    RWLockWrapper* _cachLock;
    SocketAddress _previousAddress;
    char _previousIP[kIpAddressVersion6Length];
    uint32_t _previousIPSize;
    uint16_t _previousSourcePort;

    SocketAddress _filterIPAddress;
    uint16_t _rtpFilterPort;
    uint16_t _rtcpFilterPort;

    UdpTransportData* _packetCallback;

    // Send limiter
    int _delay;
    int _jitter;
    int _loss;
    int _bandwidth;   // bytes per second
    int _reorder;
    int _queueLength;
    int _lossState;
    float _lossP[2];
    float _jitterTrend;
    int64_t _nextSendPoint;
    std::deque<QueuedPacket> _waitingList;
    EventWrapper* _limitEvent;
    ThreadWrapper* _limitThread;
    TickTimeBase _moduleClock;
    TickTimeBase* _limitClock;
    std::minstd_rand _rng;
};

} // namespace ruvedor
