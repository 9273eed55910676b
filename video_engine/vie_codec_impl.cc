#include "video_engine/vie_codec_impl.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <strings.h>

#include "modules/interface/common_types.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool NameMatchesType(const VideoCodec& codec)
{
    // Read the name only up to its buffer's end, terminated or not.
    char name[sizeof(codec.payloadName) + 1] = {};
    std::memcpy(name, codec.payloadName, sizeof(codec.payloadName));
    switch (codec.codecType) {
    case kVideoCodecH263Basic: return std::strcmp(name, "H263") == 0;
    case kVideoCodecH263: return StartsWith(name, "H263-");
    case kVideoCodecH264: return std::strcmp(name, "H264") == 0;
    case kVideoCodecH264SVC: return std::strcmp(name, "H264-SVC") == 0;
    case kVideoCodecVP8: return std::strcmp(name, "VP8") == 0;
    case kVideoCodecH265: return std::strcmp(name, "H265") == 0;
    case kVideoCodecVP9: return std::strcmp(name, "VP9") == 0;
    case kVideoCodecAV1: return std::strcmp(name, "AV1") == 0;
    case kVideoCodecMJPEG: return StartsWith(name, "JPEG");
    case kVideoCodecI420: return StartsWith(name, "I420");
    default: return false;
    }
}

} // namespace

int ViECodecImpl::TraceId() const { return ViEId(shared_data_->instance_id()); }

bool ViECodecImpl::CodecValid(const VideoCodec& codec)
{
    char name[sizeof(codec.payloadName) + 1] = {};
    std::memcpy(name, codec.payloadName, sizeof(codec.payloadName));
    // Protection payloads carry no picture settings.
    if (codec.codecType == kVideoCodecRED && strncasecmp(name, "red", 3) == 0)
        return true;
    if (codec.codecType == kVideoCodecULPFEC && strncasecmp(name, "ULPFEC", 6) == 0)
        return true;
    if (!NameMatchesType(codec)) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Codec type doesn't match pl_name");
        return false;
    }
    if (codec.payloadType == 0 || codec.payloadType > 127) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Invalid codec payload type: %d", codec.payloadType);
        return false;
    }
    if (codec.width > 4096 || codec.height > 2160) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Invalid codec size: %u x %u", codec.width, codec.height);
        return false;
    }
    if (codec.startBitrateKbps < 10) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Invalid start_bitrate: %u", codec.startBitrateKbps);
        return false;
    }
    if (codec.minBitrateKbps < 10) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Invalid min_bitrate: %u", codec.minBitrateKbps);
        return false;
    }
    if (codec.numberOfSimulcastStreams == 1) {
        Trace::Add(kTraceError, kTraceVideo, -1, "Number of Simulcast streams can not be 1");
        return false;
    }
    return true;
}

template <class Lookup, class Call>
int ViECodecImpl::OnTarget(const char* function, int video_channel, int error, Lookup lookup, Call call,
                           const char* missing) const
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", function, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    auto* target = lookup(cs);
    if (!target) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), missing, function, video_channel);
        shared_data_->SetLastError(kViECodecInvalidChannelId);
        return -1;
    }
    const int result = call(*target);
    if (error != 0 && result != 0) {
        shared_data_->SetLastError(error);
        return -1;
    }
    return error == 0 ? result : 0;
}

template <class Call>
int ViECodecImpl::OnEncoder(const char* function, int video_channel, int error, Call call, const char* missing) const
{
    return OnTarget(
        function, video_channel, error,
        [video_channel](const ViEChannelManagerScoped& cs) { return cs.Encoder(video_channel); }, call, missing);
}

template <class Call>
int ViECodecImpl::OnChannel(const char* function, int video_channel, int error, Call call) const
{
    return OnTarget(
        function, video_channel, error,
        [video_channel](const ViEChannelManagerScoped& cs) { return cs.Channel(video_channel); }, call,
        "%s: No channel %d");
}

ViEChannel* ViECodecImpl::ValidCodecChannel(const char* function, int video_channel, const VideoCodec& video_codec,
                                            const ViEChannelManagerScoped& cs) const
{
    if (!CodecValid(video_codec)) {
        shared_data_->SetLastError(kViECodecInvalidCodec);
        return nullptr;
    }
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: No channel %d", function, video_channel);
        shared_data_->SetLastError(kViECodecInvalidChannelId);
    }
    return channel;
}

int ViECodecImpl::NumberOfCodecs() const { return VideoCodingModule::NumberOfCodecs() + 2; }

int ViECodecImpl::GetCodec(unsigned char list_number, VideoCodec& video_codec) const
{
    const int count = VideoCodingModule::NumberOfCodecs();
    if (list_number == count || list_number == count + 1) {
        video_codec = VideoCodec{};
        const bool red = list_number == count;
        video_codec.codecType = red ? kVideoCodecRED : kVideoCodecULPFEC;
        std::strcpy(video_codec.payloadName, red ? "red" : "ulpfec");
        video_codec.payloadType = red ? 124 : 123;
        return 0;
    }
    if (VideoCodingModule::Codec(list_number, &video_codec) != 0) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "%s: Could not get codec for list_number: %u",
                   __FUNCTION__, list_number);
        shared_data_->SetLastError(kViECodecInvalidArgument);
        return -1;
    }
    return 0;
}

int ViECodecImpl::IsCodecSupported(VideoCodecType type, const char* encoder_name, const char* decoder_name,
                                   bool& encoder_supported, bool& decoder_supported)
{
    encoder_supported = VideoCodingModule::IsEncoderSupported(type, encoder_name);
    decoder_supported = VideoCodingModule::IsDecoderSupported(type, decoder_name);
    return 0;
}

int ViECodecImpl::GetEncodeSpeed(VideoCodecType type, const char* implementation, const char* path, int* fps)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(type: %d)", __FUNCTION__, static_cast<int>(type));
    if (!VideoCodingModule::IsEncoderSupported(type, implementation)) {
        shared_data_->SetLastError(kViECodecEncoderNotSupported);
        return -1;
    }
    const int32_t speed = VideoCodingModule::GetEncodeSpeed(type, implementation, path);
    if (speed >= 0) {
        if (fps)
            *fps = speed;
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "%s : %d fps", __FUNCTION__, speed);
        return 0;
    }
    shared_data_->SetLastError(speed == -2 ? kViECodecSpeedNotMeasured : kViECodecUnknownError);
    return -1;
}

int ViECodecImpl::SetSendCodec(int video_channel, const VideoCodec& video_codec, bool apply)
{
    const int trace_id = TraceId();
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s(video_channel: %d, codec_type: %d)", __FUNCTION__,
               video_channel, video_codec.codecType);
    Trace::Add(kTraceInfo, kTraceVideo, trace_id,
               "%s: codec: %d, pl_type: %d, width: %d, height: %d, bitrate: %dmaxBr: %d, min_br: %d, frame_rate: "
               "%d, qpMax: %u,numberOfSimulcastStreams: %u )",
               __FUNCTION__, video_codec.codecType, video_codec.payloadType, video_codec.width, video_codec.height,
               video_codec.startBitrateKbps, video_codec.maxBitrateKbps, video_codec.minBitrateKbps,
               video_codec.maxFramerate, video_codec.qpMax, video_codec.numberOfSimulcastStreams);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = ValidCodecChannel(__FUNCTION__, video_channel, video_codec, cs);
    if (!channel)
        return -1;
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder || encoder->Owner() != video_channel) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Receive only channel %d", __FUNCTION__, video_channel);
        shared_data_->SetLastError(kViECodecReceiveOnlyChannel);
        return -1;
    }
    encoder->RegisterVieCodecInterface(this);

    VideoCodec codec = video_codec;
    if (codec.maxBitrateKbps == 0) {
        const uint32_t derived = uint32_t{codec.width} * codec.height * codec.maxFramerate / 1000;
        codec.maxBitrateKbps = std::max(codec.startBitrateKbps, derived);
        Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s: New max bitrate set to %d kbps", __FUNCTION__,
                   codec.maxBitrateKbps);
    }
    VideoCodec current{};
    encoder->GetEncoder(current, false);
    const bool new_stream =
        current.codecType != codec.codecType || current.width != codec.width || current.height != codec.height;

    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViEFrameProviderBase* provider = is.FrameProvider(encoder);
    // A failure below leaves the encoder running with what it had: it is
    // paused only across the change itself.
    encoder->Pause();
    // A camera that delivers this codec encoded takes the place of the encoder's codec.
    ViECapturer* capturer = provider ? is.Capture(provider->Id()) : nullptr;
    const char* device_name = capturer ? capturer->CurrentDeviceName() : nullptr;
    const bool pre_encoded = device_name && shared_data_->input_manager()->PreEncoder(device_name, codec) == 1 &&
                             capturer->PreEncodeToViEEncoder(codec, *encoder, video_channel) == 0;
    if (!pre_encoded && encoder->SetEncoder(codec, apply) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not change encoder for channel %d", __FUNCTION__,
                   video_channel);
        encoder->Restart();
        shared_data_->SetLastError(kViECodecUnknownError);
        return -1;
    }
    std::list<ViEChannel*> channels;
    cs.ChannelsUsingViEEncoder(video_channel, &channels);
    for (ViEChannel* user : channels) {
        if (user->SetSendCodec(codec, new_stream) != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not set send codec for channel %d",
                       __FUNCTION__, user->Id());
            encoder->Restart();
            shared_data_->SetLastError(kViECodecUnknownError);
            return -1;
        }
    }
    encoder->UpdateProtectionMethod(30, 300);
    if (apply && provider)
        provider->FrameCallbackChanged();
    if (new_stream)
        encoder->SendKeyFrame();
    encoder->Restart();
    return 0;
}

int ViECodecImpl::GetSendCodec(int video_channel, VideoCodec& video_codec) const
{
    return OnEncoder(
        __FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.GetEncoder(video_codec, false); },
        "%s: No encoder for channel %d");
}

int ViECodecImpl::SetReceiveCodec(int video_channel, const VideoCodec& video_codec)
{
    const int trace_id = TraceId();
    Trace::Add(kTraceApiCall, kTraceVideo, trace_id, "%s(video_channel: %d, codec_type: %d)", __FUNCTION__,
               video_channel, video_codec.codecType);
    Trace::Add(kTraceInfo, kTraceVideo, trace_id,
               "%s: codec: %d, pl_type: %d, width: %d, height: %d, bitrate: %d,maxBr: %d, min_br: %d, frame_rate: %d",
               __FUNCTION__, video_codec.codecType, video_codec.payloadType, video_codec.width, video_codec.height,
               video_codec.startBitrateKbps, video_codec.maxBitrateKbps, video_codec.minBitrateKbps,
               video_codec.maxFramerate);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = ValidCodecChannel(__FUNCTION__, video_channel, video_codec, cs);
    if (!channel)
        return -1;
    if (channel->SetReceiveCodec(video_codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not set receive codec for channel %d",
                   __FUNCTION__, video_channel);
        shared_data_->SetLastError(kViECodecUnknownError);
        return -1;
    }
    return 0;
}

int ViECodecImpl::GetReceiveCodec(int video_channel, VideoCodec& video_codec) const
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return c.GetReceiveCodec(video_codec); });
}

int ViECodecImpl::GetCodecConfigParameters(int video_channel, unsigned char* config_parameters,
                                           unsigned char& config_parameters_size) const
{
    return OnEncoder(
        __FUNCTION__, video_channel, kViECodecUnknownError,
        [&](ViEEncoder& e) { return e.GetCodecConfigParameters(config_parameters, config_parameters_size); },
        "%s: No encoder for channel %d");
}

int ViECodecImpl::SetImageScaleStatus(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.ScaleInputImage(enable); });
}

int ViECodecImpl::GetSendCodecStastistics(int video_channel, unsigned int& key_frames,
                                          unsigned int& delta_frames) const
{
    return OnEncoder(
        __FUNCTION__, video_channel, kViECodecUnknownError,
        [&](ViEEncoder& e) { return e.SendCodecStatistics(key_frames, delta_frames); },
        "%s: No send codec for channel %d");
}

int ViECodecImpl::GetReceiveCodecStastistics(int video_channel, unsigned int& key_frames,
                                             unsigned int& delta_frames) const
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return c.ReceiveCodecStatistics(key_frames, delta_frames); });
}

int ViECodecImpl::GetCodecTargetBitrate(int video_channel, unsigned int* bitrate) const
{
    return OnEncoder(
        __FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.CodecTargetBitrate(bitrate); },
        "%s: No send codec for channel %d");
}

unsigned int ViECodecImpl::GetDiscardedPackets(int video_channel) const
{
    return static_cast<unsigned int>(OnChannel(__FUNCTION__, video_channel, 0, [&](ViEChannel& c) {
        return static_cast<int>(c.DiscardedPackets());
    }));
}

int ViECodecImpl::SetKeyFrameRequestCallbackStatus(int video_channel, bool enable)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return c.EnableKeyFrameRequestCallback(enable); });
}

int ViECodecImpl::SetSignalKeyPacketLossStatus(int video_channel, bool enable, bool only_key_frames)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return c.SetSignalPacketLossStatus(enable, only_key_frames); });
}

int ViECodecImpl::RegisterSendTransport(int video_channel, Transport& transport)
{
    return OnEncoder(
        __FUNCTION__, video_channel, kViECodecUnknownError,
        [&](ViEEncoder& e) { return e.RegisterSendTransport(&transport); }, "%s: No encoder for channel %d");
}

int ViECodecImpl::RegisterEncoderObserver(int video_channel, ViEEncoderObserver& observer)
{
    return OnEncoder(
        __FUNCTION__, video_channel, kViECodecObserverAlreadyRegistered,
        [&](ViEEncoder& e) {
            const int result = e.RegisterCodecObserver(&observer);
            if (result != 0)
                Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not register codec observer at channel",
                           "RegisterEncoderObserver");
            return result;
        },
        "%s: No encoder for channel %d");
}

int ViECodecImpl::DeregisterEncoderObserver(int video_channel)
{
    return OnEncoder(
        __FUNCTION__, video_channel, kViECodecObserverNotRegistered,
        [&](ViEEncoder& e) { return e.RegisterCodecObserver(nullptr); }, "%s: No encoder for channel %d");
}

int ViECodecImpl::RegisterDecoderObserver(int video_channel, ViEDecoderObserver& observer)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecObserverAlreadyRegistered, [&](ViEChannel& c) {
        const int result = c.RegisterCodecObserver(&observer);
        if (result != 0)
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Could not register codec observer at channel",
                       "RegisterDecoderObserver");
        return result;
    });
}

int ViECodecImpl::DeregisterDecoderObserver(int video_channel)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecObserverNotRegistered,
                     [&](ViEChannel& c) { return c.RegisterCodecObserver(nullptr); });
}

int ViECodecImpl::RegisterDecodeProcess(int video_channel, ViEDecodeProcess& process, bool pre_decode)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecObserverAlreadyRegistered,
                     [&](ViEChannel& c) { return c.RegisterDecodeProcess(&process, pre_decode); });
}

int ViECodecImpl::DeregisterDecodeProcess(int video_channel)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecObserverNotRegistered,
                     [&](ViEChannel& c) { return c.RegisterDecodeProcess(nullptr, false); });
}

int ViECodecImpl::SendKeyFrame(int video_channel)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.SendKeyFrame(); });
}

int ViECodecImpl::WaitForFirstKeyFrame(int video_channel, bool wait)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return c.WaitForKeyFrame(wait); });
}

int ViECodecImpl::EnableFrameDropper(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.EnableFrameDropper(enable); });
}

int ViECodecImpl::EnableResolutionControl(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.EnableResolutionControl(enable); });
}

int ViECodecImpl::EnableResolutionControl(int video_channel, bool enable, unsigned short level)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.EnableResolutionControl(enable, level); });
}

const char* ViECodecImpl::GetEncodeType(int video_channel)
{
    const char* type = "";
    OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        type = e.GetEncodeType();
        return 0;
    });
    return type;
}

int ViECodecImpl::EnableCpuControl(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.EnableCpuControl(enable); });
}

int ViECodecImpl::RUdpSetParm(int video_channel, bool enable, unsigned int value)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __FUNCTION__, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: No channel %d", __FUNCTION__, video_channel);
        shared_data_->SetLastError(kViECodecInvalidChannelId);
        return -1;
    }
    int result = encoder->RUdpSetParm(enable, value);
    if (result == 0) {
        ViEChannel* channel = cs.Channel(video_channel);
        result = channel ? channel->RUdpSetEnable(enable) : -1;
    }
    if (result != 0) {
        shared_data_->SetLastError(kViECodecUnknownError);
        return -1;
    }
    return 0;
}

int ViECodecImpl::SetCpuControlTarget(int video_channel, unsigned short overall, unsigned short process)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.SetCpuControlTarget(overall, process); });
}

int ViECodecImpl::SetEncoderRotation(int video_channel, int angle, int camera_angle, int mirror)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.SetRotation(angle, camera_angle, mirror); });
}

int ViECodecImpl::SetEncoderLayout(int video_channel, ViELayout* layout)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        e.SetLayout(layout);
        return 0;
    });
}

int ViECodecImpl::SetEncoderMergeType_i(int video_channel, unsigned char mode, unsigned char sub_mode, int speaker_id,
                                        bool flag, int param)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        e.SetMergeType_i(mode, sub_mode, speaker_id, flag, param);
        return 0;
    });
}

int ViECodecImpl::SetRecordBlackFrame(int video_channel, bool record)
{
    const int result = OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        e.SetRecordBlackFrame(record);
        return 0;
    });
    return result;
}

int ViECodecImpl::SetBlackScreen(int video_channel, int mode)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.SetBlackScreen(mode); });
}

int ViECodecImpl::LoadWatermarkLibraries(int video_channel, const char* directory)
{
    return OnEncoder(__FUNCTION__, video_channel, 0,
                     [&](ViEEncoder& e) { return e.LoadWatermarkLibraries(directory); });
}

int ViECodecImpl::SetWatermarkState(int video_channel, int state)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.SetWatermarkState(state); });
}

int ViECodecImpl::SetTextWatermarkStyle(int video_channel, const char* font, int size, int color, int background,
                                        int x, int y, int width, int height, int flags)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        return e.SetTextWatermarkStyle(font, size, color, background, x, y, width, height, flags);
    });
}

int ViECodecImpl::SetTextWatermarkEvent(int video_channel, int event, int value, const char* text)
{
    return OnEncoder(__FUNCTION__, video_channel, 0,
                     [&](ViEEncoder& e) { return e.SetTextWatermarkEvent(event, value, text); });
}

int ViECodecImpl::SetTimestampWatermark(int video_channel, int state, const char* format, int size, int color,
                                        int background, int x, int y, int width, int height, int flags)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        return e.SetTimestampWatermark(state, format, size, color, background, x, y, width, height, flags);
    });
}

int ViECodecImpl::SetOnePictureWatermark(int video_channel, int state, int index, const char* path, int x, int y,
                                         int width, int height)
{
    return OnEncoder(__FUNCTION__, video_channel, 0,
                     [&](ViEEncoder& e) { return e.SetOnePictureWatermark(state, index, path, x, y, width, height); });
}

int ViECodecImpl::PublishEncodingFrame(int video_channel, const char* name)
{
    // A name too long for the preview is refused rather than cut.
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.PublishEncodingFrame(name); });
}

int ViECodecImpl::SetDecoderRotation(int video_channel, int rotation)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return c.SetDecoderRotation(static_cast<unsigned int>(rotation)); });
}

int ViECodecImpl::RUdpSetEnable(int video_channel, bool enable)
{
    return OnChannel(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEChannel& c) { return static_cast<int>(c.RUdpSetEnable(enable)); });
}

int ViECodecImpl::EnableBrSaveMode(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.EnableBrSaveMode(enable); });
}

int ViECodecImpl::EnhanceBrightness(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.EnableGammaCorrection(enable); });
}

int ViECodecImpl::EnhanceContrast(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, 0,
                     [&](ViEEncoder& e) { return e.EnableContrastEnhancement(enable); });
}

int ViECodecImpl::PreferSpatialOverTemporal(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, kViECodecUnknownError,
                     [&](ViEEncoder& e) { return e.PreferSpatialOverTemporal(enable); });
}

int ViECodecImpl::AntiLoss(int video_channel, bool enable)
{
    {
        ViEChannelManagerScoped cs(*shared_data_->channel_manager());
        if (ViEChannel* channel = cs.Channel(video_channel))
            channel->SetAntiLoss(enable);
    }
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.AntiLoss(enable); });
}

int ViECodecImpl::SetRtpExtApplicationPackets(int video_channel, unsigned char subtype, unsigned char* name,
                                              unsigned char length, unsigned char value, bool sent)
{
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder)
        return -1;
    return encoder->SetRtpExtApplicationPackets(subtype, name, length, value, sent);
}

int ViECodecImpl::SetEncoderSendLevel(int video_channel, bool key_frame, unsigned int levels)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &levels, sizeof(bytes));
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        e.SetEncoderSendLevel(key_frame, bytes);
        return 0;
    });
}

int ViECodecImpl::SetEncoderCapacityProbe(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) {
        e.SetEncoderCapacityProbe(enable);
        return 0;
    });
}

int ViECodecImpl::EnableAdaptiveAspect(int video_channel, bool enable, float ratio)
{
    return OnEncoder(__FUNCTION__, video_channel, 0,
                     [&](ViEEncoder& e) { return e.EnableAdaptiveAspect(enable, ratio); });
}

int ViECodecImpl::EnableRotation(int video_channel, bool enable)
{
    return OnEncoder(__FUNCTION__, video_channel, 0, [&](ViEEncoder& e) { return e.EnableRotation(enable); });
}

} // namespace ruvedor
