#include "video_engine/vie_external_codec_impl.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "modules/interface/codec_class_lookup.h"
#include "modules/interface/common_types.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"

namespace ruvedor {

namespace {

constexpr size_t kMaxExternalNameLength = 1015;

} // namespace

bool ViEExternalCodecImpl::FindClass(int video_channel, const char* function, const char* name, const char* suffix,
                                     ExternalClassName& out) const
{
    const int trace_id = ViEId(shared_data_->instance_id(), video_channel);
    if (!name || std::strlen(name) > kMaxExternalNameLength) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: external codec name missing or longer than %zu",
                   function, kMaxExternalNameLength);
        shared_data_->SetLastError(kViECodecInvalidArgument);
        return false;
    }
    const char* dot = std::strrchr(name, '.');
    const char* last = dot ? dot + 1 : name;
    if (*last == '\0' || std::strlen(last) >= sizeof(out.payload_name)) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: invalid payload name in %s", function, name);
        shared_data_->SetLastError(kViECodecInvalidArgument);
        return false;
    }
    std::strcpy(out.payload_name, last);
    std::snprintf(out.class_name, sizeof(out.class_name), "%s.%s", name, suffix);
    // Only asked here; the coder is made once the channel is known to exist.
    if (!RuveDor_LookupCodecClass(out.class_name)) {
        NoClass(video_channel, function, out.class_name);
        return false;
    }
    return true;
}

int ViEExternalCodecImpl::NoClass(int video_channel, const char* function, const char* class_name) const
{
    Trace::Add(kTraceError, kTraceVideo, ViEId(shared_data_->instance_id(), video_channel),
               "%s: Invalid external codec %s. Does it exist?", function, class_name);
    shared_data_->SetLastError(kViECodecInvalidArgument);
    return -1;
}

int ViEExternalCodecImpl::NoChannel(int video_channel, const char* function) const
{
    Trace::Add(kTraceError, kTraceVideo, ViEId(shared_data_->instance_id(), video_channel),
               "%s: Invalid argument video_channel %u. Does it exist?", function, video_channel);
    shared_data_->SetLastError(kViECodecInvalidArgument);
    return -1;
}

int ViEExternalCodecImpl::Refused() const
{
    shared_data_->SetLastError(kViECodecUnknownError);
    return -1;
}

int ViEExternalCodecImpl::RegisterExternalSendCodec(int video_channel, unsigned char payload_type,
                                                    const char* name)
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_->instance_id()), "%s channel %d pl_type %d encoder %s",
               __FUNCTION__, video_channel, payload_type, name ? name : "(null)");
    ExternalClassName names;
    if (!FindClass(video_channel, __FUNCTION__, name, "encoder", names))
        return -1;
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* vie_encoder = cs.Encoder(video_channel);
    ViEChannel* channel = cs.Channel(video_channel);
    if (!vie_encoder || !channel)
        return NoChannel(video_channel, __FUNCTION__);
    std::unique_ptr<VideoEncoder> encoder(CreateZezEncoder(names.class_name));
    if (!encoder)
        return NoClass(video_channel, __FUNCTION__, names.class_name);
    VideoCodec codec{};
    vie_encoder->GetEncoder(codec, false);
    std::memcpy(codec.payloadName, names.payload_name, sizeof(codec.payloadName));
    codec.codecType = kVideoCodecNone;
    codec.payloadType = payload_type;
    // The coding module holds the encoder from here on, even when it then
    // fails to start it.
    if (vie_encoder->RegisterExternalEncoder(encoder.release(), codec, false) != 0 ||
        channel->SetSendCodec(codec, true) != 0)
        return Refused();
    return 0;
}

int ViEExternalCodecImpl::DeRegisterExternalSendCodec(int video_channel, unsigned char payload_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_->instance_id()), "%s channel %d pl_type %d",
               __FUNCTION__, video_channel, payload_type);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* vie_encoder = cs.Encoder(video_channel);
    if (!vie_encoder)
        return NoChannel(video_channel, __FUNCTION__);
    return vie_encoder->DeRegisterExternalEncoder(payload_type) == 0 ? 0 : Refused();
}

int ViEExternalCodecImpl::RegisterExternalReceiveCodec(int video_channel, unsigned int payload_type,
                                                       const char* name, bool decoder_render, int render_delay)
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_->instance_id()),
               "%s channel %d pl_type %d decoder %s, decoder_render %d, renderDelay %d", __FUNCTION__,
               video_channel, payload_type, name ? name : "(null)", decoder_render, render_delay);
    ExternalClassName names;
    if (!FindClass(video_channel, __FUNCTION__, name, "decoder", names))
        return -1;
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(video_channel, __FUNCTION__);
    std::unique_ptr<VideoDecoder> decoder(CreateZezDecoder(names.class_name));
    if (!decoder)
        return NoClass(video_channel, __FUNCTION__, names.class_name);
    // A refusal comes before the coding module takes the decoder.
    if (channel->RegisterExternalDecoder(static_cast<uint8_t>(payload_type & 0xFF), names.payload_name,
                                         decoder.get(), decoder_render, render_delay) != 0)
        return Refused();
    decoder.release();
    return 0;
}

int ViEExternalCodecImpl::DeRegisterExternalReceiveCodec(int video_channel, unsigned char payload_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, ViEId(shared_data_->instance_id()), "%s channel %d pl_type %u",
               __FUNCTION__, video_channel, payload_type);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    if (!channel)
        return NoChannel(video_channel, __FUNCTION__);
    return channel->DeRegisterExternalDecoder(payload_type) == 0 ? 0 : Refused();
}

} // namespace ruvedor
