// The ViERTP_RTCP sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

#include "voice_engine/main/interface/voe_rtp_rtcp.h"

namespace ruvedor {

class VideoEngine;

// What an SSRC of a channel is used for.
enum ViEStreamType { kViEStreamTypeNormal = 0, kViEStreamTypeRtx = 1, kViEStreamTypeFec = 2, kViEStreamTypeRtxFec = 3 };

// RTCP off, compound reports, or reduced-size reports.
enum ViERTCPMode { kViERtcpNone = 0, kViERtcpCompound = 1, kViERtcpNonCompound = 2 };

enum ViEKeyFrameRequestMethod {
    kViEKeyFrameRequestNone = 0,
    kViEKeyFrameRequestPliRtcp = 1,
    kViEKeyFrameRequestFirRtp = 2,
    kViEKeyFrameRequestFirRtcp = 3
};

enum ViERTPExtensionType {
    kViERtpExtensionTransmissionTimeOffset = 0,
    kViERtpExtensionAudioLevel = 1,
    kViERtpExtensionRotateAngle = 2,
    kViERtpExtensionVideoOrientation = 3,
    kViERtpExtensionApplicationData = 4,
    kViERtpExtensionPictureId = 5,
    kViERtpExtensionTransmissionTimestamp = 6,
    kViERtpExtensionPaddingSize = 7,
    kViERtpExtensionTemporalId = 8
};

// Told about the incoming RTP stream of a channel, on the socket thread.
class ViERTPObserver {
public:
    virtual void IncomingSSRCChanged(int video_channel, unsigned int ssrc) = 0;
    virtual void IncomingCSRCChanged(int video_channel, unsigned int csrc, bool added) = 0;
    // RTP extension application data of a sub type other than 0.
    virtual void OnApplicationDataReceived(int video_channel, uint8_t sub_type, const uint8_t* data, uint8_t length,
                                           uint32_t extra) = 0;

protected:
    virtual ~ViERTPObserver() {}
};

// Told about received RTCP APP and SDES name items, on the socket thread.
class ViERTCPObserver {
public:
    virtual void OnApplicationDataReceived(int video_channel, uint8_t sub_type, unsigned int name,
                                           const uint8_t* data, uint16_t length) = 0;
    virtual void OnSDESNameReceived(int video_channel, const uint8_t* name, uint8_t length) = 0;

protected:
    virtual ~ViERTCPObserver() {}
};

class ViERTP_RTCP {
public:
    // Null for a null engine; otherwise one more reference.
    static ViERTP_RTCP* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    // SSRCs, sequence numbers and retransmission streams. Index 0 is the
    // channel's own stream, 1 and up its simulcast streams.
    virtual int SetLocalSSRC(int video_channel, unsigned int ssrc, ViEStreamType usage = kViEStreamTypeNormal,
                             unsigned char simulcast_idx = 0) = 0;
    virtual int GetLocalSSRC(int video_channel, unsigned int& ssrc) const = 0;
    virtual int SetRemoteSSRCType(int video_channel, ViEStreamType usage, unsigned int ssrc) const = 0;
    virtual int GetRemoteSSRC(int video_channel, unsigned int& ssrc) const = 0;
    // `csrcs` holds 15 entries.
    virtual int GetRemoteCSRCs(int video_channel, unsigned int* csrcs) const = 0;
    virtual int SetStartSequenceNumber(int video_channel, unsigned short sequence_number) = 0;
    virtual int SetRTXReceiveStatus(int video_channel, bool enable) = 0;
    virtual int SetRTXReceivePayloadType(int video_channel, signed char rtx_payload_type,
                                         signed char associated_payload_type) = 0;
    virtual int SetRTXSendStatus(int video_channel, bool enable) = 0;
    virtual int SetRTXSendPayloadType(int video_channel, signed char rtx_payload_type,
                                      signed char associated_payload_type) = 0;

    // RTCP mode, names and application packets.
    virtual int SetRTCPStatus(int video_channel, ViERTCPMode rtcp_mode) = 0;
    virtual int GetRTCPStatus(int video_channel, ViERTCPMode& rtcp_mode) const = 0;
    virtual int SetRTCPCName(int video_channel, const char* rtcp_cname) = 0;
    virtual int GetRTCPCName(int video_channel, char* rtcp_cname) const = 0;
    virtual int SetRTCPName(int video_channel, const unsigned char* name, unsigned char length) = 0;
    virtual int GetRemoteRTCPCName(int video_channel, char* rtcp_cname) const = 0;
    // The length is a multiple of 4; RTCP must be on.
    virtual int SendApplicationDefinedRTCPPacket(int video_channel, unsigned char sub_type, unsigned int name,
                                                 const char* data, unsigned short data_length_in_bytes) = 0;
    // At most 15 bytes.
    virtual int SendApplicationDefinedRTPExtension(int video_channel, unsigned char sub_type,
                                                   const unsigned char* data, unsigned char length,
                                                   unsigned char option) = 0;
    virtual int SetRTCPRefTmmbrToLog(int video_channel, int* values) = 0;

    // Loss protection, key-frame requests and rate feedback.
    virtual int SetNACKStatus(int video_channel, bool enable) = 0;
    virtual int SetFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                             unsigned char payload_typeFEC) = 0;
    virtual int SetHybridNACKFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                                       unsigned char payload_typeFEC, int low_rtt_threshold_ms,
                                       int high_rtt_threshold_ms) = 0;
    virtual int SetFECFixedProtection(int video_channel, bool enable, unsigned char factor) = 0;
    virtual int SetKeyFrameRequestMethod(int video_channel, ViEKeyFrameRequestMethod method) = 0;
    virtual int RequestKeyFrame(int video_channel) = 0;
    virtual int SetTMMBRStatus(int video_channel, bool enable) = 0;
    virtual int SetRembStatus(int video_channel, bool sender, bool receiver) = 0;

    // Statistics: fraction lost (of 256), packets lost, loss in percent,
    // extended highest sequence number, jitter in RTP ticks of the 90 kHz
    // clock, and the round-trip time (-1 when unknown).
    virtual int GetReceivedRTCPStatistics(int video_channel, unsigned short& fraction_lost,
                                          unsigned int& cumulative_lost, unsigned int& lost_percent,
                                          unsigned int& extended_max, unsigned int& jitter, int& rtt_ms) const = 0;
    virtual int GetSentRTCPStatistics(int video_channel, unsigned short& fraction_lost,
                                      unsigned int& cumulative_lost, unsigned int& lost_percent,
                                      unsigned int& extended_max, unsigned int& jitter, int& rtt_ms) const = 0;
    virtual int SetExternalEstimatedRtt(int video_channel, int rtt_ms) = 0;
    virtual int GetRTPStatistics(int video_channel, unsigned int& bytes_sent, unsigned int& packets_sent,
                                 unsigned int& bytes_received, unsigned int& packets_received) const = 0;
    virtual int GetTotalDataCounters(int video_channel, unsigned int& bytes_sent, unsigned int& packets_sent,
                                     unsigned int& bytes_received, unsigned int& packets_received) const = 0;
    virtual int GetBandwidthUsage(int video_channel, unsigned int& total_bitrate_sent,
                                  unsigned int& video_bitrate_sent, unsigned int& fec_bitrate_sent,
                                  unsigned int& nack_bitrate_sent) const = 0;
    virtual int GetEstimatedSendBandwidth(int video_channel, unsigned int* estimated_bandwidth) const = 0;
    virtual int GetEstimatedReceiveBandwidth(int video_channel, unsigned int* estimated_bandwidth) const = 0;

    // Keep-alive packets of a payload type the peer does not know; the
    // interval is whole seconds, at most 65.
    virtual int SetRTPKeepAliveStatus(int video_channel, bool enable, int unknown_payload_type,
                                      unsigned int delta_transmit_time_seconds) = 0;
    virtual int GetRTPKeepAliveStatus(int video_channel, bool& enabled, int& unknown_payload_type,
                                      unsigned int& delta_transmit_time_seconds) const = 0;

    // RTP dump files of one direction.
    virtual int StartRTPDump(int video_channel, const char* file_nameUTF8, RTPDirections direction) = 0;
    virtual int StopRTPDump(int video_channel, RTPDirections direction) = 0;

    // One observer of each kind per channel.
    virtual int RegisterRTPObserver(int video_channel, ViERTPObserver& observer) = 0;
    virtual int DeregisterRTPObserver(int video_channel) = 0;
    virtual int RegisterRTCPObserver(int video_channel, ViERTCPObserver& observer) = 0;
    virtual int DeregisterRTCPObserver(int video_channel) = 0;

    // The channel's UDP sockets (-1 with an external transport).
    virtual int GetRtpSocket(int video_channel) = 0;
    virtual int GetRtcpSocket(int video_channel) = 0;
    virtual int EnableRtcpMux(int video_channel, bool enable) = 0;

    // Header extensions by interface type and wire id.
    virtual int RegisterReceiveRtpHeaderExtension(int video_channel, ViERTPExtensionType type, unsigned char id) = 0;
    virtual int RegisterSendRtpHeaderExtension(int video_channel, ViERTPExtensionType type, unsigned char id) = 0;
    virtual int DeregisterReceiveRtpHeaderExtension(int video_channel, ViERTPExtensionType type) = 0;
    virtual int DeregisterSendRtpHeaderExtension(int video_channel, ViERTPExtensionType type) = 0;
    virtual int ResetSsrcOnSeqWrap(int video_channel, bool reset) = 0;

protected:
    ViERTP_RTCP() {}
    virtual ~ViERTP_RTCP() {}
};

} // namespace ruvedor
