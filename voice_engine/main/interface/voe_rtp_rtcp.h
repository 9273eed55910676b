// VoERTP_RTCP: a voice channel's RTP and RTCP settings and statistics, its
// NACK, RTX and RED switches, RTP dumps and sockets, and the push-to-talk and
// audio play-mark header extensions.
//
// Every operation that takes a channel fails with -1 and last error 23026
// before VoEBase::Init and with 23002 for an unknown channel; otherwise it
// returns what the channel operation returns (0 or -1 with a last error).
// Observers are called on the socket thread (RTP) or on the process thread
// (RTCP); they must not call back into the engine.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"

namespace ruvedor {

class VoiceEngine;

// Told about received header-extension values and source changes.
class VoERTPObserver {
public:
    virtual void OnIncomingCSRCChanged(int channel, uint32_t CSRC, bool added) = 0;
    virtual void OnIncomingSSRCChanged(int channel, uint32_t SSRC) = 0;
    // One call per received push-to-talk element; extension_data is 0 when
    // the element carries none.
    virtual void OnPttParamsReceived(int channel, uint8_t ptt_type, uint8_t squ, uint8_t id, uint8_t pm,
                                     uint8_t ptts, uint8_t sct, uint16_t extension_data) = 0;
    // One call per received play-duration element.
    virtual void OnAudioPlayDurationReceived(int channel, uint16_t duration) = 0;

protected:
    virtual ~VoERTPObserver() {}
};

// Told about received RTCP application packets and SDES names.
class VoERTCPObserver {
public:
    virtual void OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                           uint16_t dataLengthInBytes) = 0;
    virtual void OnSDESNameReceived(int channel, const uint8_t* name, uint8_t length) = 0;

protected:
    virtual ~VoERTCPObserver() {}
};

// Receive and send statistics of one channel. jitterSamples is in RTP
// timestamp units; fractionLost is RTCP's 0 to 255.
struct CallStatistics {
    uint16_t fractionLost;
    uint32_t cumulativeLost;
    uint32_t extendedMax;
    uint32_t jitterSamples;
    int32_t rttMs;
    int32_t bytesSent;
    int32_t packetsSent;
    int32_t bytesReceived;
    int32_t packetsReceived;
};

// One play mark: from `position` ms of the file played as microphone on,
// `duration` is sent in the play-duration header extension.
struct AudioDurationObserver {
    uint32_t position;
    uint16_t duration;
};

// A fixed type: a direction out of range arrives as a value to refuse.
enum RTPDirections : int { kRtpIncoming = 0, kRtpOutgoing = 1 };

class VoERTP_RTCP {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoERTP_RTCP* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    // One observer of each kind per channel; a second registration fails
    // with 23088.
    virtual int RegisterRTPObserver(int channel, VoERTPObserver& observer) = 0;
    virtual int DeRegisterRTPObserver(int channel) = 0;
    virtual int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) = 0;
    virtual int DeRegisterRTCPObserver(int channel) = 0;

    // The local SSRC changes only while the channel does not send (23018).
    virtual int SetLocalSSRC(int channel, unsigned int ssrc) = 0;
    virtual int GetLocalSSRC(int channel, unsigned int& ssrc) = 0;
    virtual int GetRemoteSSRC(int channel, unsigned int& ssrc) = 0;

    // Audio-level header extension; ID 1 to 14 when enabling it in RTP (else 23005).
    virtual int SetRTPAudioLevelIndicationStatus(int channel, bool enable, unsigned char ID = 1,
                                                 bool rtpExtension = true) = 0;
    virtual int GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& ID) = 0;
    // Up to 15 CSRCs into arrCSRC; the number written.
    virtual int GetRemoteCSRCs(int channel, unsigned int arrCSRC[15]) = 0;

    virtual int SetRTCPStatus(int channel, bool enable) = 0;
    virtual int GetRTCPStatus(int channel, bool& enabled) = 0;
    virtual int SetRTCP_CNAME(int channel, const char cName[256]) = 0;
    virtual int GetRTCP_CNAME(int channel, char cName[256]) = 0;
    virtual int SetRTCPName(int channel, const unsigned char* name, unsigned char length) = 0;
    virtual int GetRemoteRTCP_CNAME(int channel, char cName[256]) = 0;
    virtual int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow,
                                  unsigned int& timestamp, unsigned int& playoutTimestamp,
                                  unsigned int* jitter = nullptr, unsigned short* fractionLost = nullptr) = 0;

    // Jitter in ms at the playout frequency, and packets dropped while not
    // playing.
    virtual int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                                 unsigned int& discardedPackets) = 0;
    // Always 0 once the channel is found; fields the modules cannot give are 0.
    virtual int GetRTCPStatistics(int channel, CallStatistics& stats) = 0;
    virtual int GetReceivedRTCPStatistics(int channel, unsigned short& fractionLost,
                                          unsigned int& cumulativeLost, unsigned int& avgLoss,
                                          unsigned int& extendedMax, unsigned int& jitter, int& rttMs) = 0;
    virtual int GetSentRTCPStatistics(int channel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                      unsigned int& avgLoss, unsigned int& extendedMax, unsigned int& jitter,
                                      int& rttMs) = 0;
    virtual int GetTotalDataCounters(int channel, unsigned int& bytesSent, unsigned int& packetsSent,
                                     unsigned int& bytesReceived, unsigned int& packetsReceived) = 0;

    // An RTCP APP packet with data whose length is a multiple of 4 (23005);
    // RTCP must be on (23087).
    virtual int SendApplicationDefinedRTCPPacket(int channel, unsigned char subType, unsigned int name,
                                                 const char* data, unsigned short dataLengthInBytes) = 0;

    virtual int SetNACKFECStatus(int channel, bool enable) = 0;
    virtual int SetRTXReceiveStatus(int channel, bool enable) = 0;
    virtual int SetRTXReceivePayloadType(int channel, char rtx, char associated) = 0;
    virtual int SetRTXSendStatus(int channel, bool enable) = 0;
    virtual int SetRTXSendPayloadType(int channel, char rtx, char associated) = 0;

    // RED: mode 0 off; otherwise on with redPayloadtype, or the database's
    // when -1.
    virtual int SetFECStatus(int channel, FecMode mode, int redPayloadtype = -1) = 0;
    virtual int GetFECStatus(int channel, bool& enabled, int& redPayloadtype) = 0;
    virtual int SetAntiLossStatus(int channel, bool enable) = 0;
    virtual int GetRedNum(int channel, int& redNum) = 0;

    virtual int SetRTPKeepaliveStatus(int channel, bool enable, int unknownPayloadType,
                                      int deltaTransmitTimeSeconds = 15) = 0;
    virtual int GetRTPKeepaliveStatus(int channel, bool& enabled, int& unknownPayloadType,
                                      int& deltaTransmitTimeSeconds) = 0;

    // rtpdump files of the packets received or sent; starting a running dump
    // restarts it with the new file.
    virtual int StartRTPDump(int channel, const char fileNameUTF8[1024],
                             RTPDirections direction = kRtpIncoming) = 0;
    virtual int StopRTPDump(int channel, RTPDirections direction = kRtpIncoming) = 0;
    virtual int RTPDumpIsActive(int channel, RTPDirections direction = kRtpIncoming) = 0;

    virtual int InsertExtraRTPPacket(int channel, unsigned char payloadType, bool markerBit,
                                     const char* payloadData, unsigned short payloadSize) = 0;
    virtual int GetRtpSocket(int channel) = 0;
    virtual int GetRtcpSocket(int channel) = 0;
    virtual int EnableRtcpMux(int channel, bool enable) = 0;
    virtual int ResetSsrcOnSeqWrap(int channel, bool enable) = 0;

    // Push-to-talk element (extension 9, id 9) and its values; values wider
    // than their field are cut, and id 0 sends no element.
    virtual int SetPttHeaderExtension(int channel, bool enable) = 0;
    virtual int SetPttParams(int channel, unsigned int ptt_type, unsigned int squ, unsigned int id,
                             unsigned int pm, unsigned int ptts, unsigned int sct, bool extension,
                             unsigned int extension_data, unsigned int spare) = 0;
    // Play marks (AudioDurationObserver[count]) sent as play durations
    // (extension 11, id 11) while the file played as microphone passes them.
    virtual int SetAudioPlayMark(int channel, bool enable, void* marks, unsigned int count) = 0;

protected:
    VoERTP_RTCP() {}
    virtual ~VoERTP_RTCP() {}
};

} // namespace ruvedor
