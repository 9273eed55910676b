/*
 * Carries the engine's RTP and RTCP calls to a channel, and in some cases to its encoder, looked
 * up by channel id. A typical call writes a trace line, takes the channel manager's scoped
 * accessor, finds the channel and runs a small lambda on it. OnChannel, WhileNotSending and
 * ChangeProtection hold the shared lookup and error handling, and the To... functions translate
 * the public enums into the channel's own. Failures come back as a return value, often with the
 * reason left in the shared last error. Pointers from the accessor are used only while it is in
 * scope.
 */
#include "video_engine/vie_rtp_rtcp_impl.h"

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"

namespace ruvedor {

// A usage outside the three listed counts as the media stream, so an unexpected value is accepted
// and not reported.
StreamType ViERTP_RTCPImpl::ToStreamType(ViEStreamType usage)
{
    switch (usage) {
    case kViEStreamTypeRtx: return kRtpRtxStream;
    case kViEStreamTypeFec: return kRtpFecStream;
    case kViEStreamTypeRtxFec: return kRtpRtxFecStream;
    default: return kRtpMediaStream;
    }
}

// Any mode other than the two compound kinds turns RTCP off, including values the enum does not
// name.
RTCPMethod ViERTP_RTCPImpl::ToRtcpMethod(ViERTCPMode mode)
{
    switch (mode) {
    case kViERtcpCompound: return kRtcpCompound;
    case kViERtcpNonCompound: return kRtcpNonCompound;
    default: return kRtcpOff;
    }
}

// Inverse of ToRtcpMethod for the two compound modes; any other method is reported as none.
ViERTCPMode ViERTP_RTCPImpl::ToRtcpMode(RTCPMethod method)
{
    switch (method) {
    case kRtcpCompound: return kViERtcpCompound;
    case kRtcpNonCompound: return kViERtcpNonCompound;
    default: return kViERtcpNone;
    }
}

// Values not listed fall back to the FIR request sent over RTP, not to "none".
KeyFrameRequestMethod ViERTP_RTCPImpl::ToKeyFrameMethod(ViEKeyFrameRequestMethod method)
{
    switch (method) {
    case kViEKeyFrameRequestNone: return static_cast<KeyFrameRequestMethod>(0);
    case kViEKeyFrameRequestPliRtcp: return kKeyFrameReqPliRtcp;
    case kViEKeyFrameRequestFirRtcp: return kKeyFrameReqFirRtcp;
    default: return kKeyFrameReqFirRtp;
    }
}

// An unlisted type becomes kRtpExtensionNone and is still passed to the channel, whose answer then
// decides the result.
RTPExtensionType ViERTP_RTCPImpl::ToExtensionType(ViERTPExtensionType type)
{
    switch (type) {
    case kViERtpExtensionTransmissionTimeOffset: return kRtpExtensionTransmissionTimeOffset;
    case kViERtpExtensionAudioLevel: return kRtpExtensionAudioLevel;
    case kViERtpExtensionRotateAngle: return kRtpExtensionRotateAngle;
    case kViERtpExtensionVideoOrientation: return kRtpExtensionVideoOrientation;
    case kViERtpExtensionApplicationData: return kRtpExtensionApplicationData;
    case kViERtpExtensionPictureId: return kRtpExtensionPictureId;
    case kViERtpExtensionTransmissionTimestamp: return kRtpExtensionTransmissionTimestamp;
    case kViERtpExtensionPaddingSize: return kRtpExtensionPaddingSize;
    case kViERtpExtensionTemporalId: return kRtpExtensionTemporalId;
    default: return kRtpExtensionNone;
    }
}

int ViERTP_RTCPImpl::TraceId(int video_channel) const { return ViEId(shared_data_->instance_id(), video_channel); }

// The shared exit for a failed lookup. `text` is used as a format string and must take the
// function name first and the channel number second.
int ViERTP_RTCPImpl::NoChannel(const char* function, int video_channel, const char* text) const
{
    Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), text, function, video_channel);
    shared_data_->SetLastError(kViERtpRtcpInvalidChannelId);
    return -1;
}

// Runs `call` on the channel while the accessor is held. With a nonzero `error`, any nonzero
// result becomes -1 and sets that error: a result of 5 returns -1. With `error` 0 the result
// passes through untouched, so 5 returns 5, and the last error is left alone. An unknown channel
// gives -1 and the invalid-channel error in both modes.
template <class Call>
int ViERTP_RTCPImpl::OnChannel(const char* function, int video_channel, int error, Call call) const
{
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(function, video_channel);
    // The lambdas capture locals and parameters by reference, which works because they run here,
    // before the calling method returns.
    const int result = call(*channel);
    if (error == 0)
        return result;
    if (result != 0) {
        shared_data_->SetLastError(error);
        return -1;
    }
    return 0;
}

// Like OnChannel, but for settings that must not change in mid-stream: a sending channel is
// refused with its own error before `call` runs. Other failures set the unknown error.
template <class Call>
int ViERTP_RTCPImpl::WhileNotSending(const char* function, int video_channel, Call call)
{
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(function, video_channel);
    // Checked under the same accessor as the change itself, so both act on the same channel
    // object.
    if (channel->Sending()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Channel %d already sending.", function,
                   video_channel);
        shared_data_->SetLastError(kViERtpRtcpAlreadySending);
        return -1;
    }
    if (call(*channel) != 0) {
        shared_data_->SetLastError(kViERtpRtcpUnknownError);
        return -1;
    }
    return 0;
}

int ViERTP_RTCPImpl::SetLocalSSRC(int video_channel, unsigned int ssrc, ViEStreamType usage,
                                  unsigned char simulcast_idx)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, SSRC: %d)", __FUNCTION__,
               video_channel, ssrc);
    // The usage is translated first; simulcast_idx goes to the channel unchecked, so the channel
    // decides whether the index is valid.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        return channel.SetSSRC(ssrc, ToStreamType(usage), simulcast_idx);
    });
}

int ViERTP_RTCPImpl::GetLocalSSRC(int video_channel, unsigned int& ssrc) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // The channel fills a local uint32_t that is then copied out. The copy happens on failure
        // too, so the output is meaningful only when 0 is returned; with an unknown channel it is
        // not written.
        uint32_t value = 0;
        const int result = channel.GetLocalSSRC(value);
        ssrc = value;
        return result;
    });
}

// Const because it changes the channel and not this object.
int ViERTP_RTCPImpl::SetRemoteSSRCType(int video_channel, ViEStreamType usage, unsigned int ssrc) const
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, usage:%d SSRC: 0x%x)",
               __FUNCTION__, video_channel, static_cast<int>(usage), ssrc);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // The channel takes the type before the SSRC here, the reverse of SetSSRC.
        return channel.SetRemoteSSRCType(ToStreamType(usage), ssrc);
    });
}

int ViERTP_RTCPImpl::GetRemoteSSRC(int video_channel, unsigned int& ssrc) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // Same pattern as GetLocalSSRC: the output is written whatever the result, so callers must
        // look at the return value first.
        uint32_t value = 0;
        const int result = channel.GetRemoteSSRC(value);
        ssrc = value;
        return result;
    });
}

// The caller's array must have room for kRtpCsrcSize entries, because that many are written even
// when the channel has fewer sources.
int ViERTP_RTCPImpl::GetRemoteCSRCs(int video_channel, unsigned int* csrcs) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // Tested inside the lambda, so an unknown channel is reported first; a null array then
        // gives the unknown error.
        if (!csrcs)
            return -1;
        // Zeroed up front, so entries the channel does not fill reach the caller as 0.
        uint32_t values[kRtpCsrcSize] = {};
        const int result = channel.GetRemoteCSRC(values);
        for (int i = 0; i < kRtpCsrcSize; ++i)
            csrcs[i] = values[i];
        return result;
    });
}

int ViERTP_RTCPImpl::SetStartSequenceNumber(int video_channel, unsigned short sequence_number)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, sequence_number: %u)",
               __FUNCTION__, video_channel, sequence_number);
    // Refused while sending, since a jump in the sequence numbers of a running stream would look
    // like loss or reordering to the receiver.
    return WhileNotSending(__FUNCTION__, video_channel, [&](ViEChannel& c) { return c.SetStartSequenceNumber(sequence_number); });
}

int ViERTP_RTCPImpl::SetRTXReceiveStatus(int video_channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d)", __FUNCTION__,
               video_channel, enable);
    // Concerns the receiving side alone; SetRTXSendStatus is the separate switch for sending.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.SetRTXReceiveStatus(enable); });
}

int ViERTP_RTCPImpl::SetRTXReceivePayloadType(int video_channel, signed char rtx_payload_type,
                                              signed char associated_payload_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, rtx: %d, associated: %d)",
               __FUNCTION__, video_channel, rtx_payload_type, associated_payload_type);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // Both arguments are signed char, so swapping them would compile without complaint: the
        // RTX type goes first, then the type it is associated with.
        return channel.SetRTXReceivePayloadType(rtx_payload_type, associated_payload_type);
    });
}

int ViERTP_RTCPImpl::SetRTXSendStatus(int video_channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d)", __FUNCTION__,
               video_channel, enable);
    // Failures here, as in the receive counterpart, reach the caller as -1 with the unknown error,
    // whatever value the channel returned.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.SetRTXSendStatus(enable); });
}

int ViERTP_RTCPImpl::SetRTXSendPayloadType(int video_channel, signed char rtx_payload_type,
                                           signed char associated_payload_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, rtx: %d, associated: %d)",
               __FUNCTION__, video_channel, rtx_payload_type, associated_payload_type);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // Keeps the argument order of SetRTXReceivePayloadType: RTX type first, associated type
        // second.
        return channel.SetRTXSendPayloadType(rtx_payload_type, associated_payload_type);
    });
}

int ViERTP_RTCPImpl::SetRTCPStatus(int video_channel, ViERTCPMode rtcp_mode)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, mode: %d)", __FUNCTION__,
               video_channel, static_cast<int>(rtcp_mode));
    // Because of ToRtcpMethod's fallback, an unrecognised mode switches RTCP off, and
    // SendApplicationDefinedRTCPPacket is then refused.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.SetRTCPMode(ToRtcpMethod(rtcp_mode)); });
}

int ViERTP_RTCPImpl::GetRTCPStatus(int video_channel, ViERTCPMode& rtcp_mode) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        RTCPMethod method = kRtcpOff;
        // On a failed read rtcp_mode keeps the caller's value, unlike the SSRC getters, which
        // write their output regardless. OnChannel turns the -1 into the unknown error.
        if (channel.GetRTCPMode(method) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: could not get current RTCP mode",
                       __FUNCTION__);
            return -1;
        }
        rtcp_mode = ToRtcpMode(method);
        return 0;
    });
}

int ViERTP_RTCPImpl::SetRTCPCName(int video_channel, const char* rtcp_cname)
{
    // A null name is replaced for the trace alone, since printing null through %s is undefined;
    // the channel receives the pointer as given.
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, name: %s)", __FUNCTION__,
               video_channel, rtcp_cname ? rtcp_cname : "(null)");
    // The name cannot be changed while the channel sends; the caller then gets the already-sending
    // error and must stop sending first.
    return WhileNotSending(__FUNCTION__, video_channel, [&](ViEChannel& c) { return c.SetRTCPCName(rtcp_cname); });
}

int ViERTP_RTCPImpl::GetRTCPCName(int video_channel, char* rtcp_cname) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // No buffer size is passed along, so the caller must provide room for the longest name the
    // channel can write.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.GetRTCPCName(rtcp_cname); });
}

int ViERTP_RTCPImpl::SetRTCPName(int video_channel, const unsigned char* name, unsigned char length)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, len: %d)", __FUNCTION__,
               video_channel, length);
    // The length travels with the pointer and is an unsigned char, so a name has at most 255
    // bytes. Unlike SetRTCPCName, this is allowed while sending.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.SetRTCPName(name, length); });
}

int ViERTP_RTCPImpl::GetRemoteRTCPCName(int video_channel, char* rtcp_cname) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // Reads the name of the remote side; the same demand on the caller's buffer applies as in
    // GetRTCPCName.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.GetRemoteRTCPCName(rtcp_cname); });
}

// Does its own lookup instead of using OnChannel, because it reports two different errors: RTCP
// disabled, or a failed send.
int ViERTP_RTCPImpl::SendApplicationDefinedRTCPPacket(int video_channel, unsigned char sub_type, unsigned int name,
                                                      const char* data, unsigned short data_length_in_bytes)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, sub_type: %c, name: %d, data: x, length: %u)", __FUNCTION__, video_channel,
               sub_type, name, data_length_in_bytes);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(__FUNCTION__, video_channel);
    RTCPMethod method = kRtcpOff;
    // A mode that cannot be read is treated like RTCP being off, so the packet is sent only when
    // the mode is known and active.
    if (channel->GetRTCPMode(method) != 0 || method == kRtcpOff) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: RTCP disabled on channel %d.",
                   __FUNCTION__, video_channel);
        shared_data_->SetLastError(kViERtpRtcpRtcpDisabled);
        return -1;
    }
    // The cast changes only the pointer type; the bytes and their count are handed on unchanged.
    if (channel->SendApplicationDefinedRTCPPacket(sub_type, name, reinterpret_cast<const uint8_t*>(data),
                                                  data_length_in_bytes) != 0) {
        shared_data_->SetLastError(kViERtpRtcpUnknownError);
        return -1;
    }
    return 0;
}

int ViERTP_RTCPImpl::SendApplicationDefinedRTPExtension(int video_channel, unsigned char sub_type,
                                                        const unsigned char* data, unsigned char length,
                                                        unsigned char option)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, subType: %d, data: x, length: %u)",
               __FUNCTION__, video_channel, sub_type, length);
    // The extension's length field has four bits.
    if (length > 15 || (!data && length != 0)) {
        // Reached for a length of 16 or more, or for null data with a nonzero length; null with
        // length 0 passes. The test precedes the lookup, so a bad argument is reported even when
        // the channel does not exist.
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: invalid param", __FUNCTION__);
        shared_data_->SetLastError(kViERtpRtcpInvalidArgument);
        return -1;
    }
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        return channel.SendApplicationDefinedRTPExtension(sub_type, data, length, option);
    });
}

int ViERTP_RTCPImpl::SetRTCPRefTmmbrToLog(int video_channel, int* values)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // The error argument of 0 returns the channel's own result and leaves the last error as it
    // was.
    return OnChannel(__FUNCTION__, video_channel, 0,
                     [&](ViEChannel& channel) { return channel.SetRTCPRefTmmbrToLog(values); });
}

// Applies a protection setting to the channel and then lets the encoder adapt to it. Both lookups
// use one accessor, so channel and encoder come from the same locked view of the manager.
template <class Call>
int ViERTP_RTCPImpl::ChangeProtection(const char* function, int video_channel, int low_rtt_ms, int high_rtt_ms,
                                      Call call)
{
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(function, video_channel);
    // The channel goes first: if it rejects the setting, the encoder is not told to change its
    // protection method.
    if (call(*channel) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: failed for channel %d", function,
                   video_channel);
        shared_data_->SetLastError(kViERtpRtcpUnknownError);
        return -1;
    }
    // The channel keeps its new setting even when no encoder is found.
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Could not get encoder for channel %d",
                   function, video_channel);
        shared_data_->SetLastError(kViERtpRtcpUnknownError);
        return -1;
    }
    // Runs for disabling as well as enabling, so the encoder follows the channel in both
    // directions. It receives the round-trip limits but not the setting itself.
    encoder->UpdateProtectionMethod(low_rtt_ms, high_rtt_ms);
    return 0;
}

int ViERTP_RTCPImpl::SetNACKStatus(int video_channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d)", __FUNCTION__,
               video_channel, enable);
    // Plain NACK uses fixed round-trip limits of 30 and 300 ms for the encoder; only the hybrid
    // mode lets the caller choose them.
    return ChangeProtection(__FUNCTION__, video_channel, 30, 300,
                            [&](ViEChannel& channel) { return channel.SetNACKStatus(enable); });
}

int ViERTP_RTCPImpl::SetFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                                  unsigned char payload_typeFEC)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, enable: %d, payload_typeRED: %u, payloadTypeFEC: %u)", __FUNCTION__, video_channel,
               enable, payload_typeRED, payload_typeFEC);
    // Shares the fixed 30 and 300 ms limits with SetNACKStatus, so a change to one pair should be
    // weighed against the other.
    return ChangeProtection(__FUNCTION__, video_channel, 30, 300, [&](ViEChannel& channel) {
        return channel.SetFECStatus(enable, payload_typeRED, payload_typeFEC);
    });
}

int ViERTP_RTCPImpl::SetHybridNACKFECStatus(int video_channel, bool enable, unsigned char payload_typeRED,
                                            unsigned char payload_typeFEC, int low_rtt_threshold_ms,
                                            int high_rtt_threshold_ms)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, enable: %d, payload_typeRED: %u, payloadTypeFEC: %u)", __FUNCTION__, video_channel,
               enable, payload_typeRED, payload_typeFEC);
    // The caller's thresholds are used twice: the channel gets them with the setting, and
    // ChangeProtection gives the same pair to the encoder. They are not checked here for order or
    // sign.
    return ChangeProtection(__FUNCTION__, video_channel, low_rtt_threshold_ms, high_rtt_threshold_ms,
                            [&](ViEChannel& channel) {
                                return channel.SetHybridNACKFECStatus(enable, payload_typeRED, payload_typeFEC,
                                                                      low_rtt_threshold_ms, high_rtt_threshold_ms);
                            });
}

int ViERTP_RTCPImpl::SetFECFixedProtection(int video_channel, bool enable, unsigned char factor)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, bEnable:%d, ucFactor: %d)",
               __FUNCTION__, video_channel, enable, factor);
    // Goes to the channel alone; unlike the calls built on ChangeProtection, it does not need an
    // encoder and does not update one.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.SetFECFixedProtection(enable, factor); });
}

int ViERTP_RTCPImpl::SetKeyFrameRequestMethod(int video_channel, ViEKeyFrameRequestMethod method)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, method: %d)", __FUNCTION__,
               video_channel, static_cast<int>(method));
    // An unlisted method is not an error here: ToKeyFrameMethod maps it to the FIR request over
    // RTP.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.SetKeyFrameRequestMethod(ToKeyFrameMethod(method)); });
}

int ViERTP_RTCPImpl::RequestKeyFrame(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // The cast makes the lambda return an int, which OnChannel compares with 0; any other value
    // becomes -1.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [](ViEChannel& channel) { return static_cast<int>(channel.RequestKeyFrame()); });
}

int ViERTP_RTCPImpl::SetTMMBRStatus(int video_channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d)", __FUNCTION__,
               video_channel, enable);
    // The flag serves both ways, so switching TMMBR off can fail and be reported just like
    // switching it on.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.EnableTMMBR(enable); });
}

int ViERTP_RTCPImpl::SetRembStatus(int video_channel, bool sender, bool receiver)
{
    // Takes no scoped accessor, and the manager's bool becomes 0 or -1. A false result sets no
    // last error at this level.
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "ViERTP_RTCPImpl::SetRembStatus(%d, %d, %d)",
               video_channel, sender, receiver);
    // The manager finds the channel's group under its own lock.
    return shared_data_->channel_manager()->SetRembStatus(video_channel, sender, receiver) ? 0 : -1;
}


// Shared body of the two statistics getters; `get` is a pointer to the ViEChannel method that
// supplies the six values. Nothing is traced unless the read succeeds.
int ViERTP_RTCPImpl::RtcpStatistics(const char* function, int video_channel, ChannelStatistics get,
                                    const char* test_format, unsigned short& fraction_lost,
                                    unsigned int& cumulative_lost, unsigned int& lost_percent,
                                    unsigned int& extended_max, unsigned int& jitter, int& rtt_ms) const
{
    const int result = OnChannel(function, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // Fixed-width locals match the channel's reference parameters, which the public unsigned
        // types need not do.
        uint16_t fraction = 0;
        uint32_t cumulative = 0, percent = 0, extended = 0, ticks = 0;
        int32_t rtt = 0;
        const int r = (channel.*get)(fraction, cumulative, percent, extended, ticks, rtt);
        // Copied before the result is looked at, so a failed read still overwrites the outputs. An
        // unknown channel leaves them untouched.
        fraction_lost = fraction;
        cumulative_lost = cumulative;
        lost_percent = percent;
        extended_max = extended;
        jitter = ticks;
        rtt_ms = rtt;
        return r;
    });
    if (result != 0)
        return result;
    // Loss in percent, jitter in ms of the 90 kHz clock.
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d): loss %d, jitter %d, rtt %d",
               function, video_channel, lost_percent, jitter / 90, rtt_ms);
    // The jitter output stays in clock ticks; only the traces divide it. 1800 ticks are handed to
    // the caller as 1800 and traced as 20 ms. The format must take loss, jitter and round-trip
    // time in that order.
    Trace::Add(kTraceTest, kTraceVideo, TraceId(video_channel), test_format, lost_percent, jitter / 90, rtt_ms);
    return 0;
}

int ViERTP_RTCPImpl::GetReceivedRTCPStatistics(int video_channel, unsigned short& fraction_lost,
                                               unsigned int& cumulative_lost, unsigned int& lost_percent,
                                               unsigned int& extended_max, unsigned int& jitter, int& rtt_ms) const
{
    // The format string belongs to the received direction, and its three placeholders match the
    // arguments RtcpStatistics supplies.
    return RtcpStatistics(__FUNCTION__, video_channel, &ViEChannel::GetReceivedRtcpStatistics,
                          "RIDAVEZUDA_TEST:  receivedLoss: %d, receivedJitter: %d, receivedRtt: %d", fraction_lost,
                          cumulative_lost, lost_percent, extended_max, jitter, rtt_ms);
}

int ViERTP_RTCPImpl::GetSentRTCPStatistics(int video_channel, unsigned short& fraction_lost,
                                           unsigned int& cumulative_lost, unsigned int& lost_percent,
                                           unsigned int& extended_max, unsigned int& jitter, int& rtt_ms) const
{
    // Differs from the received variant only in the channel method and the labels, so a change to
    // the copying or tracing belongs in RtcpStatistics.
    return RtcpStatistics(__FUNCTION__, video_channel, &ViEChannel::GetSendRtcpStatistics,
                          "RIDAVEZUDA_TEST:  sendLostRatio: %d, sendJitter: %d, sendRtt: %d", fraction_lost,
                          cumulative_lost, lost_percent, extended_max, jitter, rtt_ms);
}

int ViERTP_RTCPImpl::SetExternalEstimatedRtt(int video_channel, int rtt_ms)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // The channel call's outcome is not examined, so the lambda returns 0 itself and an unknown
    // channel is the only failure reported.
    return OnChannel(__FUNCTION__, video_channel, 0, [&](ViEChannel& channel) {
        channel.SetExternalEstimatedRtt(rtt_ms);
        return 0;
    });
}

int ViERTP_RTCPImpl::GetRTPStatistics(int video_channel, unsigned int& bytes_sent, unsigned int& packets_sent,
                                      unsigned int& bytes_received, unsigned int& packets_received) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // The outputs are passed straight to the channel without locals, so after a failure they
        // hold whatever the channel left in them.
        return channel.GetRtpStatistics(bytes_sent, packets_sent, bytes_received, packets_received);
    });
}

int ViERTP_RTCPImpl::GetTotalDataCounters(int video_channel, unsigned int& bytes_sent, unsigned int& packets_sent,
                                          unsigned int& bytes_received, unsigned int& packets_received) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // Hands out the same four kinds of counts as GetRTPStatistics, but from a different
        // channel method, so the two need not agree.
        return channel.GetTotalDataCounters(bytes_sent, packets_sent, bytes_received, packets_received);
    });
}

int ViERTP_RTCPImpl::GetBandwidthUsage(int video_channel, unsigned int& total_bitrate_sent,
                                       unsigned int& video_bitrate_sent, unsigned int& fec_bitrate_sent,
                                       unsigned int& nack_bitrate_sent) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    return OnChannel(__FUNCTION__, video_channel, 0, [&](ViEChannel& channel) {
        // Returns 0 whenever the channel exists. With an unknown channel the four outputs keep
        // their earlier values.
        channel.GetBandwidthUsage(total_bitrate_sent, video_bitrate_sent, fec_bitrate_sent, nack_bitrate_sent);
        return 0;
    });
}

int ViERTP_RTCPImpl::GetEstimatedSendBandwidth(int video_channel, unsigned int* estimated_bandwidth) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* encoder = cs.Encoder(video_channel);
    // The estimate comes from the encoder, so a channel without one fails here. The last error is
    // then the invalid-channel one, although the trace names the encoder.
    if (!encoder)
        return NoChannel(__FUNCTION__, video_channel, "%s: Could not get encoder for channel %d");
    // The encoder's result is returned as it is, with no last error set for a failure at this
    // point.
    return encoder->EstimatedSendBandwidth(estimated_bandwidth);
}

int ViERTP_RTCPImpl::GetEstimatedReceiveBandwidth(int video_channel, unsigned int* estimated_bandwidth) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(__FUNCTION__, video_channel, "%s: Could not get channel %d");
    // Read from the channel, so no encoder is needed, unlike the send estimate. The channel's
    // result is returned unchanged and sets no last error here.
    return channel->GetEstimatedReceiveBandwidth(estimated_bandwidth);
}

int ViERTP_RTCPImpl::SetRTPKeepAliveStatus(int video_channel, bool enable, int unknown_payload_type,
                                           unsigned int delta_transmit_time_seconds)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel),
               "%s(channel: %d, enable: %d, unknown_payload_type: %d, deltaTransmitTimeMS: %ul)", __FUNCTION__,
               video_channel, enable, unknown_payload_type, delta_transmit_time_seconds);
    // The range test sits inside the lambda, so an unknown channel is reported first, and its -1
    // leaves the unknown error. It applies when disabling too, so the interval must be in range
    // even then.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError, [&](ViEChannel& channel) {
        // The channel counts 16-bit milliseconds: 70 s would wrap to 4464 ms.
        if (delta_transmit_time_seconds > kMaxKeepAliveSeconds) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: interval %u s above %u s",
                       __FUNCTION__, delta_transmit_time_seconds, kMaxKeepAliveSeconds);
            return -1;
        }
        // Seconds become milliseconds before narrowing: 65 s gives 65000, which fits in 16 bits,
        // while 66 s would give 66000 and exceed 65535.
        return channel.SetKeepAliveStatus(enable, unknown_payload_type,
                                          static_cast<uint16_t>(delta_transmit_time_seconds * 1000));
    });
}

int ViERTP_RTCPImpl::GetRTPKeepAliveStatus(int video_channel, bool& enabled, int& unknown_payload_type,
                                           unsigned int& delta_transmit_time_seconds) const
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(__FUNCTION__, video_channel);
    uint16_t delta_ms = 0;
    const int result = channel->GetKeepAliveStatus(enabled, unknown_payload_type, delta_ms);
    // Whole seconds only, rounded down: 2500 ms reads back as 2. The output is written even when
    // the channel reports a failure.
    delta_transmit_time_seconds = delta_ms / 1000;
    if (result != 0)
        shared_data_->SetLastError(kViERtpRtcpUnknownError);
    // Unlike OnChannel, this returns the channel's own nonzero value instead of turning it into
    // -1, while still setting the last error.
    return result;
}

int ViERTP_RTCPImpl::StartRTPDump(int video_channel, const char* file_nameUTF8, RTPDirections direction)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, file_name: %s, direction: %d)",
               __FUNCTION__, video_channel, file_nameUTF8 ? file_nameUTF8 : "(null)", static_cast<int>(direction));
    // The direction selects which dump the channel acts on, so start and stop must name the same
    // one. A null file name is replaced in the trace only.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.StartRTPDump(file_nameUTF8, direction); });
}

int ViERTP_RTCPImpl::StopRTPDump(int video_channel, RTPDirections direction)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, direction: %d)", __FUNCTION__,
               video_channel, static_cast<int>(direction));
    // Pass the direction given to StartRTPDump; the channel alone decides what stopping does when
    // no dump is running.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpUnknownError,
                     [&](ViEChannel& channel) { return channel.StopRTPDump(direction); });
}

int ViERTP_RTCPImpl::RegisterRTPObserver(int video_channel, ViERTPObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // The channel is given the address of the caller's object and not a copy. Any refusal by the
    // channel is reported as an observer already being registered.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpObserverAlreadyRegistered,
                     [&](ViEChannel& channel) { return channel.RegisterRtpObserver(&observer); });
}

int ViERTP_RTCPImpl::DeregisterRTPObserver(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // Removal is registration of a null observer. The same channel method is used, but a nonzero
    // result is now reported as no observer being registered.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpObserverNotRegistered,
                     [](ViEChannel& channel) { return channel.RegisterRtpObserver(nullptr); });
}

int ViERTP_RTCPImpl::RegisterRTCPObserver(int video_channel, ViERTCPObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // Separate from the RTP observer: each kind is registered and removed on its own, with the
    // same pair of error codes.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpObserverAlreadyRegistered,
                     [&](ViEChannel& channel) { return channel.RegisterRtcpObserver(&observer); });
}

int ViERTP_RTCPImpl::DeregisterRTCPObserver(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // Null means removal, as in DeregisterRTPObserver.
    return OnChannel(__FUNCTION__, video_channel, kViERtpRtcpObserverNotRegistered,
                     [](ViEChannel& channel) { return channel.RegisterRtcpObserver(nullptr); });
}

int ViERTP_RTCPImpl::GetRtpSocket(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // The error argument must stay 0, because the result is a socket and not a status: with a
    // nonzero error, socket 7 would be taken for a failure and returned as -1.
    return OnChannel(__FUNCTION__, video_channel, 0, [](ViEChannel& channel) { return channel.GetRtpSocket(); });
}

int ViERTP_RTCPImpl::GetRtcpSocket(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d)", __FUNCTION__, video_channel);
    // Passed through untouched for the same reason as the RTP socket; an unknown channel also
    // gives -1, with the last error set.
    return OnChannel(__FUNCTION__, video_channel, 0, [](ViEChannel& channel) { return channel.GetRtcpSocket(); });
}

int ViERTP_RTCPImpl::EnableRtcpMux(int video_channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d)", __FUNCTION__,
               video_channel, enable);
    // The channel's own result reaches the caller, and a failure inside the channel sets no last
    // error at this level.
    return OnChannel(__FUNCTION__, video_channel, 0,
                     [&](ViEChannel& channel) { return channel.EnableRtcpMux(enable); });
}

int ViERTP_RTCPImpl::RegisterReceiveRtpHeaderExtension(int video_channel, ViERTPExtensionType type,
                                                       unsigned char id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, type: %u, id: %u)",
               __FUNCTION__, video_channel, static_cast<unsigned>(type), id);
    return OnChannel(__FUNCTION__, video_channel, 0, [&](ViEChannel& channel) {
        // The receive side needs only the channel, whereas ChangeSendExtension also switches
        // features of the RTP module or the encoder.
        return channel.RegisterReceiveRtpHeaderExtension(ToExtensionType(type), id);
    });
}

int ViERTP_RTCPImpl::DeregisterReceiveRtpHeaderExtension(int video_channel, ViERTPExtensionType type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, type: %u)", __FUNCTION__,
               video_channel, static_cast<unsigned>(type));
    return OnChannel(__FUNCTION__, video_channel, 0, [&](ViEChannel& channel) {
        // Removal goes by type alone, so the id used at registration is not needed.
        return channel.DeregisterReceiveRtpHeaderExtension(ToExtensionType(type));
    });
}

// Serves both registering and removing a send extension. Two types need more than the header
// entry, because the part that produces their data must be switched along with it.
int ViERTP_RTCPImpl::ChangeSendExtension(const char* function, int video_channel, ViERTPExtensionType type, bool on,
                                         unsigned char id)
{
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(function, video_channel);
    if (type == kViERtpExtensionTransmissionTimeOffset) {
        // The time offset extension is tied to smoothed transmission, so the RTP module's
        // smoothing follows the same on/off value.
        channel->rtp_rtcp()->SetTransmissionSmoothingStatus(on);
    } else if (type == kViERtpExtensionRotateAngle) {
        // A missing encoder is tolerated: rotation is then not switched, but the extension is
        // still registered or removed on the channel.
        if (ViEEncoder* encoder = cs.Encoder(video_channel))
            encoder->EnableRotation(on);
    }
    const RTPExtensionType channel_type = ToExtensionType(type);
    // The channel's result is returned as it is, without setting the last error. `id` is used only
    // when registering.
    return on ? channel->RegisterSendRtpHeaderExtension(channel_type, id)
              : channel->DeregisterSendRtpHeaderExtension(channel_type);
}

int ViERTP_RTCPImpl::RegisterSendRtpHeaderExtension(int video_channel, ViERTPExtensionType type, unsigned char id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, type: %u, id: %u)",
               __FUNCTION__, video_channel, static_cast<unsigned>(type), id);
    return ChangeSendExtension(__FUNCTION__, video_channel, type, true, id);
}

int ViERTP_RTCPImpl::DeregisterSendRtpHeaderExtension(int video_channel, ViERTPExtensionType type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, type: %u)", __FUNCTION__,
               video_channel, static_cast<unsigned>(type));
    // The id of 0 is a filler, since the removal path does not read it.
    return ChangeSendExtension(__FUNCTION__, video_channel, type, false, 0);
}

int ViERTP_RTCPImpl::ResetSsrcOnSeqWrap(int video_channel, bool reset)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(video_channel), "%s(channel: %d, enable: %d)", __FUNCTION__,
               video_channel, reset);
    // Returns the channel's result unchanged; only an unknown channel sets the last error here.
    return OnChannel(__FUNCTION__, video_channel, 0,
                     [&](ViEChannel& channel) { return channel.ResetSsrcOnSeqWrap(reset); });
}

} // namespace ruvedor
