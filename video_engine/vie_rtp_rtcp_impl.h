// The engine's ViERTP_RTCP sub-interface: holds no state of its own. Each
// operation finds the channel (or its encoder) under the channel manager's
// scoped accessor, converts the interface's enumerations to the RTP
// module's, calls the channel and turns a refusal into the last error.
//
// Threads: any API thread; the scoped accessor is held for the whole call
// so the channel cannot be deleted under it.
#pragma once

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEChannel;
class ViEChannelManagerScoped;

class ViERTP_RTCPImpl : public ViEInterfaceImpl<ViERTP_RTCP> {
public:
    // The interface's enumerations as the channel takes them; values the
    // interface does not know fall back to the first or most common one.
    static StreamType ToStreamType(ViEStreamType usage);
    static RTCPMethod ToRtcpMethod(ViERTCPMode mode);
    static ViERTCPMode ToRtcpMode(RTCPMethod method);
    static KeyFrameRequestMethod ToKeyFrameMethod(ViEKeyFrameRequestMethod method);
    static RTPExtensionType ToExtensionType(ViERTPExtensionType type);

    // The longest keep-alive interval whose milliseconds fit 16 bits.
    static constexpr unsigned int kMaxKeepAliveSeconds = 65;

    int SetLocalSSRC(int video_channel, unsigned int ssrc, ViEStreamType usage,
                     unsigned char simulcast_idx) override;
    int GetLocalSSRC(int video_channel, unsigned int& ssrc) const override;
    int SetRemoteSSRCType(int video_channel, ViEStreamType usage, unsigned int ssrc) const override;
    int GetRemoteSSRC(int video_channel, unsigned int& ssrc) const override;
    int GetRemoteCSRCs(int video_channel, unsigned int* csrcs) const override;
    int SetStartSequenceNumber(int video_channel, unsigned short sequence_number) override;
    int SetRTXReceiveStatus(int video_channel, bool enable) override;
    int SetRTXReceivePayloadType(int video_channel, signed char rtx_payload_type,
                                 signed char associated_payload_type) override;
    int SetRTXSendStatus(int video_channel, bool enable) override;
    int SetRTXSendPayloadType(int video_channel, signed char rtx_payload_type,
                              signed char associated_payload_type) override;
    int SetRTCPStatus(int video_channel, ViERTCPMode rtcp_mode) override;
    int GetRTCPStatus(int video_channel, ViERTCPMode& rtcp_mode) const override;
    int SetRTCPCName(int video_channel, const char* rtcp_cname) override;
    int GetRTCPCName(int video_channel, char* rtcp_cname) const override;
    int SetRTCPName(int video_channel, const unsigned char* name, unsigned char length) override;
    int GetRemoteRTCPCName(int video_channel, char* rtcp_cname) const override;
    int SendApplicationDefinedRTCPPacket(int video_channel, unsigned char sub_type, unsigned int name,
                                         const char* data, unsigned short data_length_in_bytes) override;
    int SendApplicationDefinedRTPExtension(int video_channel, unsigned char sub_type, const unsigned char* data,
                                           unsigned char length, unsigned char option) override;
    int SetRTCPRefTmmbrToLog(int video_channel, int* values) override;
    int SetNACKStatus(int video_channel, bool enable) override;
    int SetFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                     unsigned char payload_typeFEC) override;
    int SetHybridNACKFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                               unsigned char payload_typeFEC, int low_rtt_threshold_ms,
                               int high_rtt_threshold_ms) override;
    int SetFECFixedProtection(int video_channel, bool enable, unsigned char factor) override;
    int SetKeyFrameRequestMethod(int video_channel, ViEKeyFrameRequestMethod method) override;
    int RequestKeyFrame(int video_channel) override;
    int SetTMMBRStatus(int video_channel, bool enable) override;
    int SetRembStatus(int video_channel, bool sender, bool receiver) override;
    int GetReceivedRTCPStatistics(int video_channel, unsigned short& fraction_lost, unsigned int& cumulative_lost,
                                  unsigned int& lost_percent, unsigned int& extended_max, unsigned int& jitter,
                                  int& rtt_ms) const override;
    int GetSentRTCPStatistics(int video_channel, unsigned short& fraction_lost, unsigned int& cumulative_lost,
                              unsigned int& lost_percent, unsigned int& extended_max, unsigned int& jitter,
                              int& rtt_ms) const override;
    int SetExternalEstimatedRtt(int video_channel, int rtt_ms) override;
    int GetRTPStatistics(int video_channel, unsigned int& bytes_sent, unsigned int& packets_sent,
                         unsigned int& bytes_received, unsigned int& packets_received) const override;
    int GetTotalDataCounters(int video_channel, unsigned int& bytes_sent, unsigned int& packets_sent,
                             unsigned int& bytes_received, unsigned int& packets_received) const override;
    int GetBandwidthUsage(int video_channel, unsigned int& total_bitrate_sent, unsigned int& video_bitrate_sent,
                          unsigned int& fec_bitrate_sent, unsigned int& nack_bitrate_sent) const override;
    int GetEstimatedSendBandwidth(int video_channel, unsigned int* estimated_bandwidth) const override;
    int GetEstimatedReceiveBandwidth(int video_channel, unsigned int* estimated_bandwidth) const override;
    int SetRTPKeepAliveStatus(int video_channel, bool enable, int unknown_payload_type,
                              unsigned int delta_transmit_time_seconds) override;
    int GetRTPKeepAliveStatus(int video_channel, bool& enabled, int& unknown_payload_type,
                              unsigned int& delta_transmit_time_seconds) const override;
    int StartRTPDump(int video_channel, const char* file_nameUTF8, RTPDirections direction) override;
    int StopRTPDump(int video_channel, RTPDirections direction) override;
    int RegisterRTPObserver(int video_channel, ViERTPObserver& observer) override;
    int DeregisterRTPObserver(int video_channel) override;
    int RegisterRTCPObserver(int video_channel, ViERTCPObserver& observer) override;
    int DeregisterRTCPObserver(int video_channel) override;
    int GetRtpSocket(int video_channel) override;
    int GetRtcpSocket(int video_channel) override;
    int EnableRtcpMux(int video_channel, bool enable) override;
    int RegisterReceiveRtpHeaderExtension(int video_channel, ViERTPExtensionType type, unsigned char id) override;
    int RegisterSendRtpHeaderExtension(int video_channel, ViERTPExtensionType type, unsigned char id) override;
    int DeregisterReceiveRtpHeaderExtension(int video_channel, ViERTPExtensionType type) override;
    int DeregisterSendRtpHeaderExtension(int video_channel, ViERTPExtensionType type) override;
    int ResetSsrcOnSeqWrap(int video_channel, bool reset) override;

protected:
    explicit ViERTP_RTCPImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViERTP_RTCPImpl", {"ViERTP_RTCP::Release()", "ViERTP_RTCP release too many times", "ViERTP_RTCP reference count: %d", true})
    {
    }

private:
    int TraceId(int video_channel = -1) const;
    // Traces the missing channel (the text takes the function and the
    // channel), sets 21600 and answers -1.
    int NoChannel(const char* function, int video_channel,
                  const char* text = "%s: Channel %d doesn't exist") const;
    // Runs `call` on the channel. With an error code a non-zero result sets
    // it and answers -1; with 0 the channel's result is passed on as it is.
    template <class Call>
    int OnChannel(const char* function, int video_channel, int error, Call call) const;
    // `call` on a channel that is not sending (21601 when it is).
    template <class Call>
    int WhileNotSending(const char* function, int video_channel, Call call);
    // The NACK/FEC change on the channel, then the encoder's protection
    // recomputed with the two thresholds.
    template <class Call>
    int ChangeProtection(const char* function, int video_channel, int low_rtt_ms, int high_rtt_ms,
                         Call call);
    // Smoothing or the encoder's rotation follow the send extensions of the
    // transmission offset and the rotation angle.
    int ChangeSendExtension(const char* function, int video_channel, ViERTPExtensionType type, bool on,
                            unsigned char id);
    // Both statistics getters: the channel's figures, then their traces.
    using ChannelStatistics = int (ViEChannel::*)(uint16_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int32_t&);
    int RtcpStatistics(const char* function, int video_channel, ChannelStatistics get, const char* test_format,
                       unsigned short& fraction_lost, unsigned int& cumulative_lost, unsigned int& lost_percent,
                       unsigned int& extended_max, unsigned int& jitter, int& rtt_ms) const;
};

} // namespace ruvedor
