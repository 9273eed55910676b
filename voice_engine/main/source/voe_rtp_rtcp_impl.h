// VoERTP_RTCP of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

namespace voe {
class Channel;
class ScopedChannel;
} // namespace voe

class VoERTP_RTCPImpl : public VoERTP_RTCP, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;

    int RegisterRTPObserver(int channel, VoERTPObserver& observer) override;
    int DeRegisterRTPObserver(int channel) override;
    int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) override;
    int DeRegisterRTCPObserver(int channel) override;
    int SetLocalSSRC(int channel, unsigned int ssrc) override;
    int GetLocalSSRC(int channel, unsigned int& ssrc) override;
    int GetRemoteSSRC(int channel, unsigned int& ssrc) override;
    int SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char ID, bool rtpExtension) override;
    int GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& ID) override;
    int GetRemoteCSRCs(int channel, unsigned int arrCSRC[15]) override;
    int SetRTCPStatus(int channel, bool enable) override;
    int GetRTCPStatus(int channel, bool& enabled) override;
    int SetRTCP_CNAME(int channel, const char cName[256]) override;
    int GetRTCP_CNAME(int channel, char cName[256]) override;
    int SetRTCPName(int channel, const unsigned char* name, unsigned char length) override;
    int GetRemoteRTCP_CNAME(int channel, char cName[256]) override;
    int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                          unsigned int& playoutTimestamp, unsigned int* jitter,
                          unsigned short* fractionLost) override;
    int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                         unsigned int& discardedPackets) override;
    int GetRTCPStatistics(int channel, CallStatistics& stats) override;
    int GetReceivedRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                  unsigned int& avgLoss, unsigned int& extendedMax, unsigned int& jitter,
                                  int& rttMs) override;
    int GetSentRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                              unsigned int& avgLoss, unsigned int& extendedMax, unsigned int& jitter,
                              int& rttMs) override;
    int GetTotalDataCounters(int channel, unsigned int& bytesSent, unsigned int& packetsSent,
                             unsigned int& bytesReceived, unsigned int& packetsReceived) override;
    int SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name, const char* data,
                                         unsigned short dataLengthInBytes) override;
    int SetNACKFECStatus(int channel, bool enable) override;
    int SetRTXReceiveStatus(int channel, bool enable) override;
    int SetRTXReceivePayloadType(int channel, char rtx, char associated) override;
    int SetRTXSendStatus(int channel, bool enable) override;
    int SetRTXSendPayloadType(int channel, char rtx, char associated) override;
    int SetFECStatus(int channel, FecMode mode, int redPayloadtype) override;
    int GetFECStatus(int channel, bool& enabled, int& redPayloadtype) override;
    int SetAntiLossStatus(int channel, bool enable) override;
    int GetRedNum(int channel, int& redNum) override;
    int SetRTPKeepaliveStatus(int channel, bool enable, int unknownPayloadType,
                              int deltaTransmitTimeSeconds) override;
    int GetRTPKeepaliveStatus(int channel, bool& enabled, int& unknownPayloadType,
                              int& deltaTransmitTimeSeconds) override;
    int StartRTPDump(int channel, const char fileNameUTF8[1024], RTPDirections direction) override;
    int StopRTPDump(int channel, RTPDirections direction) override;
    int RTPDumpIsActive(int channel, RTPDirections direction) override;
    int InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit, const char* payloadData,
                             unsigned short payloadSize) override;
    int GetRtpSocket(int channel) override;
    int GetRtcpSocket(int channel) override;
    int EnableRtcpMux(int channel, bool enable) override;
    int ResetSsrcOnSeqWrap(int channel, bool enable) override;
    int SetPttHeaderExtension(int channel, bool enable) override;
    int SetPttParams(int channel, unsigned int ptt_type, unsigned int squ, unsigned int id, unsigned int pm,
                     unsigned int ptts, unsigned int sct, bool extension, unsigned int extension_data,
                     unsigned int spare) override;
    int SetAudioPlayMark(int channel, bool enable, void* marks, unsigned int count) override;

protected:
    VoERTP_RTCPImpl();
    ~VoERTP_RTCPImpl() override;

private:
    // 23026 before Init; otherwise true.
    bool RtpInitialized();
    // The channel, or null after 23002 (with `notFound` as message when
    // given, the code alone otherwise).
    voe::Channel* RtpLocate(voe::ScopedChannel& sc, const char* notFound);
};

} // namespace ruvedor
