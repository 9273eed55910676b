#include "video_engine/vie_image_process_impl.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {

int ViEImageProcessImpl::TraceId(int id) const { return ViEId(shared_data_->instance_id(), id); }

int ViEImageProcessImpl::Fail(int code)
{
    shared_data_->SetLastError(code);
    return -1;
}

namespace {

// Runs `body` on the capture device, or records `missing_code`.
template <typename Op>
int OnCapture(ViESharedData& shared, const char* op, int capture_id, int missing_code, const char* text, Op body)
{
    ViEInputManagerScoped is(*shared.input_manager());
    ViECapturer* capturer = is.Capture(capture_id);
    if (!capturer) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(shared.instance_id(), capture_id), text, op, capture_id);
        shared.SetLastError(missing_code);
        return -1;
    }
    return body(*capturer);
}

template <typename Op>
int OnChannel(ViESharedData& shared, const char* op, int video_channel, Op body)
{
    ViEChannelManagerScoped cs(*shared.channel_manager());
    ViEChannel* channel = cs.Channel(video_channel);
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!channel || !encoder) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(shared.instance_id(), video_channel), "%s: Channel %d doesn't exist",
                   op, video_channel);
        shared.SetLastError(kViEImageProcessInvalidChannelId);
        return -1;
    }
    return body(*channel, *encoder);
}

int SwitchCode(bool enable) { return enable ? kViEImageProcessAlreadyEnabled : kViEImageProcessAlreadyDisabled; }

} // namespace

int ViEImageProcessImpl::RegisterCaptureEffectFilter(int capture_id, ViEEffectFilter& capture_filter)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    if (!shared_data_->CheckInitialized(__func__, TraceId()))
        return -1;
    return OnCapture(*shared_data_, __func__, capture_id, kViEImageProcessInvalidCaptureId,
                     "%s: Capture device %d doesn't exist", [&](ViECapturer& c) {
                         return c.RegisterEffectFilter(&capture_filter) != 0 ? Fail(kViEImageProcessFilterExists) : 0;
                     });
}

int ViEImageProcessImpl::DeregisterCaptureEffectFilter(int capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    return OnCapture(*shared_data_, __func__, capture_id, kViEImageProcessInvalidCaptureId,
                     "%s: Capture device %d doesn't exist", [&](ViECapturer& c) {
                         return c.RegisterEffectFilter(nullptr) != 0 ? Fail(kViEImageProcessFilterDoesNotExist) : 0;
                     });
}

int ViEImageProcessImpl::RegisterSendEffectFilter(int video_channel, ViEEffectFilter& send_filter)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return OnChannel(*shared_data_, __func__, video_channel, [&](ViEChannel&, ViEEncoder& e) {
        return e.RegisterEffectFilter(&send_filter) != 0 ? Fail(kViEImageProcessFilterExists) : 0;
    });
}

int ViEImageProcessImpl::DeregisterSendEffectFilter(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return OnChannel(*shared_data_, __func__, video_channel, [&](ViEChannel&, ViEEncoder& e) {
        return e.RegisterEffectFilter(nullptr) != 0 ? Fail(kViEImageProcessFilterDoesNotExist) : 0;
    });
}

int ViEImageProcessImpl::RegisterRenderEffectFilter(int video_channel, ViEEffectFilter& render_filter)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return OnChannel(*shared_data_, __func__, video_channel, [&](ViEChannel& c, ViEEncoder&) {
        return c.RegisterEffectFilter(&render_filter) != 0 ? Fail(kViEImageProcessFilterExists) : 0;
    });
}

int ViEImageProcessImpl::DeregisterRenderEffectFilter(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return OnChannel(*shared_data_, __func__, video_channel, [&](ViEChannel& c, ViEEncoder&) {
        return c.RegisterEffectFilter(nullptr) != 0 ? Fail(kViEImageProcessFilterDoesNotExist) : 0;
    });
}

int ViEImageProcessImpl::EnableDeflickering(int capture_id, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d, enable: %d)", __func__, capture_id, enable);
    // Deflickering reports a missing device with the channel code.
    return OnCapture(*shared_data_, __func__, capture_id, kViEImageProcessInvalidChannelId,
                     "%s: Capture device %d doesn't exist", [&](ViECapturer& c) {
                         return c.EnableDeflickering(enable) != 0 ? Fail(SwitchCode(enable)) : 0;
                     });
}

int ViEImageProcessImpl::EnableDenoising(int capture_id, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d, enable: %d)", __func__, capture_id, enable);
    return OnCapture(*shared_data_, __func__, capture_id, kViEImageProcessInvalidCaptureId,
                     "%s: Capture device %d doesn't exist", [&](ViECapturer& c) {
                         return c.EnableDenoising(enable) != 0 ? Fail(SwitchCode(enable)) : 0;
                     });
}

int ViEImageProcessImpl::EnableColorEnhancement(int video_channel, bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d, enable: %d)", __func__, video_channel,
               enable);
    return OnChannel(*shared_data_, __func__, video_channel, [&](ViEChannel& c, ViEEncoder&) {
        return c.EnableColorEnhancement(enable) != 0 ? Fail(SwitchCode(enable)) : 0;
    });
}

int ViEImageProcessImpl::SetRecordFilter(const char* op, ViERecordKind kind, int id, ViEEffectFilter* filter)
{
    // The recorder keeps the filter across recordings and hands it to each file.
    auto give = [&](ViEFileRecorder& recorder) {
        return recorder.RegisterEffectFilter(filter) != 0 ? Fail(kViEImageProcessFilterDoesNotExist) : 0;
    };
    if (kind == ViERecordKind::kCapturing)
        return OnCapture(*shared_data_, op, id, kViEImageProcessInvalidCaptureId, "%s: Capture %d doesn't exist",
                         [&](ViECapturer& c) { return give(c.GetCaptureFileRecorder()); });
    return OnChannel(*shared_data_, op, id, [&](ViEChannel& c, ViEEncoder& e) {
        return give(kind == ViERecordKind::kIncoming ? c.GetIncomingFileRecorder() : e.GetOutgoingFileRecorder());
    });
}

ViEEffectFilter* ViEImageProcessImpl::RecordEffectFilter(ViERecordKind kind, int id) const
{
    if (kind == ViERecordKind::kCapturing) {
        ViEInputManagerScoped is(*shared_data_->input_manager());
        ViECapturer* capturer = is.Capture(id);
        return capturer ? capturer->GetCaptureFileRecorder().EffectFilter() : nullptr;
    }
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    if (kind == ViERecordKind::kIncoming) {
        ViEChannel* channel = cs.Channel(id);
        return channel ? channel->GetIncomingFileRecorder().EffectFilter() : nullptr;
    }
    ViEEncoder* encoder = cs.Encoder(id);
    return encoder ? encoder->GetOutgoingFileRecorder().EffectFilter() : nullptr;
}

int ViEImageProcessImpl::RegisterCapturingRecordEffectFilter(int capture_id, ViEEffectFilter& capture_filter)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    return SetRecordFilter(__func__, ViERecordKind::kCapturing, capture_id, &capture_filter);
}

int ViEImageProcessImpl::DeregisterCapturingRecordEffectFilter(int capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    return SetRecordFilter(__func__, ViERecordKind::kCapturing, capture_id, nullptr);
}

int ViEImageProcessImpl::RegisterIncomingRecordEffectFilter(int video_channel, ViEEffectFilter& incoming_filter)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return SetRecordFilter(__func__, ViERecordKind::kIncoming, video_channel, &incoming_filter);
}

int ViEImageProcessImpl::DeregisterIncomingRecordEffectFilter(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return SetRecordFilter(__func__, ViERecordKind::kIncoming, video_channel, nullptr);
}

int ViEImageProcessImpl::RegisterOutgoingRecordEffectFilter(int video_channel, ViEEffectFilter& outgoing_filter)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return SetRecordFilter(__func__, ViERecordKind::kOutgoing, video_channel, &outgoing_filter);
}

int ViEImageProcessImpl::DeregisterOutgoingRecordEffectFilter(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    return SetRecordFilter(__func__, ViERecordKind::kOutgoing, video_channel, nullptr);
}

} // namespace ruvedor
