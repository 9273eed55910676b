#include "video_engine/vie_capture_impl.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {

namespace {

const char* Text(const char* text) { return text ? text : ""; }

bool IsCaptureId(int id) { return id > kViECaptureIdBase && id <= kViECaptureNameIdMax; }

} // namespace

int ViECaptureImpl::TraceId(int id) const { return ViEId(shared_data_->instance_id(), id); }

bool ViECaptureImpl::CheckInitialized(const char* op) { return shared_data_->CheckInitialized(op, TraceId()); }

bool ViECaptureImpl::DeviceMissing(const char* op, const ViECapturer* capturer, int capture_id)
{
    if (capturer)
        return false;
    Trace::Add(kTraceError, kTraceVideo, TraceId(capture_id), "%s: Capture device %d doesn't exist", op, capture_id);
    shared_data_->SetLastError(kViECaptureDeviceDoesNotExist);
    return true;
}

template <typename Op>
int ViECaptureImpl::OnCapturer(const char* op, int capture_id, Op body)
{
    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViECapturer* capturer = is.Capture(capture_id);
    if (DeviceMissing(op, capturer, capture_id))
        return -1;
    return body(capturer);
}

int ViECaptureImpl::NumberOfCaptureDevices()
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s", __func__);
    if (!CheckInitialized(__func__))
        return -1;
    return shared_data_->input_manager()->NumberOfCaptureDevices();
}

int ViECaptureImpl::GetCaptureDevice(unsigned int list_number, char* device_nameUTF8,
                                     unsigned int device_nameUTF8Length, char* unique_idUTF8,
                                     unsigned int unique_idUTF8Length)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(list_number: %d)", __func__, static_cast<int>(list_number));
    if (!CheckInitialized(__func__))
        return -1;
    return shared_data_->input_manager()->GetDeviceName(list_number, device_nameUTF8, device_nameUTF8Length,
                                                        unique_idUTF8, unique_idUTF8Length);
}

int ViECaptureImpl::AllocateCaptureDevice(const char* unique_idUTF8, unsigned int unique_idUTF8Length,
                                          int& capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(unique_idUTF8: %s)", __func__, Text(unique_idUTF8));
    if (!CheckInitialized(__func__))
        return -1;
    // A null id would make an application-fed device; that has its own call.
    if (!unique_idUTF8) {
        shared_data_->SetLastError(kViECaptureDeviceUnknownError);
        return -1;
    }
    const int result =
        shared_data_->input_manager()->CreateCaptureDevice(unique_idUTF8, unique_idUTF8Length, capture_id);
    if (result != 0) {
        shared_data_->SetLastError(result);
        return -1;
    }
    return 0;
}

int ViECaptureImpl::AllocateExternalCaptureDevice(int& capture_id, ViEExternalCapture*& external_capture)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s", __func__);
    if (!CheckInitialized(__func__))
        return -1;
    const int result = shared_data_->input_manager()->CreateExternalCaptureDevice(external_capture, capture_id);
    if (result != 0) {
        shared_data_->SetLastError(result);
        return -1;
    }
    return 0;
}

int ViECaptureImpl::AllocateCaptureDevice(VideoCaptureModule& capture_module, int& capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s", __func__);
    if (!CheckInitialized(__func__))
        return -1;
    const int result = shared_data_->input_manager()->CreateCaptureDevice(capture_module, capture_id);
    if (result != 0) {
        shared_data_->SetLastError(result);
        return -1;
    }
    return 0;
}

int ViECaptureImpl::ReleaseCaptureDevice(int capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    {
        ViEInputManagerScoped is(*shared_data_->input_manager());
        if (DeviceMissing(__func__, is.Capture(capture_id), capture_id))
            return -1;
    }
    // The accessor is gone: destruction needs the manager exclusively.
    return shared_data_->input_manager()->DestroyCaptureDevice(capture_id);
}

int ViECaptureImpl::ConnectCaptureDevice(int capture_id, int video_channel, int merge_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d, video_channel: %d)", __func__, capture_id,
               video_channel);
    // The channel manager's accessor first, as everywhere: a writer waiting on
    // either manager would otherwise close a cycle of readers.
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViECapturer* capturer = is.Capture(capture_id);
    if (DeviceMissing(__func__, capturer, capture_id))
        return -1;
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Channel %d doesn't exist", __func__,
                   video_channel);
        shared_data_->SetLastError(kViECaptureDeviceInvalidChannelId);
        return -1;
    }
    if (encoder->Owner() != video_channel) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel),
                   "Can't connect capture device to a receive only channel.");
        shared_data_->SetLastError(kViECaptureDeviceInvalidChannelId);
        return -1;
    }
    if (merge_type <= 0 && is.FrameProvider(encoder)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel),
                   "%s: Channel %d already connected to a capture device.", __func__, video_channel);
        shared_data_->SetLastError(kViECaptureDeviceAlreadyConnected);
        return -1;
    }
    VideoCodec codec;
    const char* device_name = capturer->CurrentDeviceName();
    if (encoder->GetEncoder(codec) == 0 && device_name &&
        shared_data_->input_manager()->PreEncoder(device_name, codec) == 1 &&
        capturer->PreEncodeToViEEncoder(codec, *encoder, video_channel) == 0) {
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(video_channel),
                   "%s(capture_id: %d, video_channel: %d) use preencoded capture %s", __func__, capture_id,
                   video_channel, codec.payloadName);
        return 0;
    }
    capturer->SetCaptureAdaptiveAspect(capture_adaptive_aspect_);
    if (capturer->RegisterFrameCallback(video_channel, encoder) != 0) {
        shared_data_->SetLastError(kViECaptureDeviceUnknownError);
        return -1;
    }
    encoder->AddFrameMergeMember(capture_id, merge_type);
    return 0;
}

int ViECaptureImpl::DisconnectCaptureDevice(int video_channel, int capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Channel %d doesn't exist", __func__, video_channel);
        shared_data_->SetLastError(kViECaptureDeviceInvalidChannelId);
        return -1;
    }
    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViEFrameProviderBase* provider = capture_id <= 0 ? is.FrameProvider(encoder) : is.Capture(capture_id);
    // A device that feeds another channel is not connected to this one either.
    if (!provider || !IsCaptureId(provider->Id()) || !provider->IsFrameCallbackRegistered(encoder)) {
        Trace::Add(kTraceWarning, kTraceVideo, TraceId(video_channel), "%s: No capture device connected to channel %d",
                   __func__, video_channel);
        shared_data_->SetLastError(kViECaptureDeviceNotConnected);
        return -1;
    }
    encoder->RemoveFrameMergeMember(provider->Id());
    if (provider->DeregisterFrameCallback(encoder) != 0) {
        shared_data_->SetLastError(kViECaptureDeviceUnknownError);
        return -1;
    }
    return 0;
}

int ViECaptureImpl::StartCapture(int capture_id, const CaptureCapability& capture_capability)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        if (capturer->Started()) {
            shared_data_->SetLastError(kViECaptureDeviceAlreadyStarted);
            return -1;
        }
        if (capturer->Start(capture_capability) != 0) {
            shared_data_->SetLastError(kViECaptureDeviceUnknownError);
            return -1;
        }
        return 0;
    });
}

int ViECaptureImpl::StopCapture(int capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d)", __func__, capture_id);
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        if (!capturer->Started()) {
            shared_data_->SetLastError(kViECaptureDeviceNotStarted);
            return -1;
        }
        if (capturer->Stop() != 0) {
            shared_data_->SetLastError(kViECaptureDeviceUnknownError);
            return -1;
        }
        return 0;
    });
}

namespace {

// A device operation whose failure the device refused (21310).
template <typename Op>
int OnDevice(ViESharedData& shared, ViECapturer* capturer, Op op)
{
    if (op(*capturer) != 0) {
        shared.SetLastError(kViECaptureDeviceUnknownError);
        return -1;
    }
    return 0;
}

} // namespace

int ViECaptureImpl::SetRotateCapturedFrames(int capture_id, RotateCapturedFrame rotation)
{
    int shown = -1;
    switch (rotation) {
    case RotateCapturedFrame_0:
    case RotateCapturedFrame_90:
    case RotateCapturedFrame_180:
    case RotateCapturedFrame_270: shown = rotation; break;
    }
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(rotation: %d)", __func__, shown);
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return OnDevice(*shared_data_, capturer, [&](ViECapturer& c) { return c.SetRotateCapturedFrames(rotation); });
    });
}

int ViECaptureImpl::SetCaptureDelay(int capture_id, unsigned int capture_delay_ms)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_id: %d, capture_delay_ms %u)", __func__, capture_id,
               capture_delay_ms);
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return OnDevice(*shared_data_, capturer,
                        [&](ViECapturer& c) { return c.SetCaptureDelay(static_cast<int>(capture_delay_ms)); });
    });
}

int ViECaptureImpl::SetCameraFps(int capture_id, int fps)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return OnDevice(*shared_data_, capturer, [&](ViECapturer& c) { return c.SetCameraFps(fps); });
    });
}

int ViECaptureImpl::SetClipping(int capture_id, float& x, float& y, float& scale, bool mark)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return capturer->SetClipping(x, y, scale, mark) == 0 ? 0 : -1;
    });
}

int ViECaptureImpl::NumberOfCapabilities(const char* unique_idUTF8, unsigned int)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(capture_device_name: %s)", __func__, Text(unique_idUTF8));
    if (!CheckInitialized(__func__))
        return -1;
    return shared_data_->input_manager()->NumberOfCaptureCapabilities(unique_idUTF8);
}

int ViECaptureImpl::GetCaptureCapability(const char* unique_idUTF8, unsigned int, unsigned int capability_number,
                                         CaptureCapability& capability)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_name: %s)", __func__, Text(unique_idUTF8));
    if (!CheckInitialized(__func__))
        return -1;
    if (shared_data_->input_manager()->GetCaptureCapability(unique_idUTF8, capability_number, capability) != 0) {
        shared_data_->SetLastError(kViECaptureDeviceUnknownError);
        return -1;
    }
    return 0;
}

int ViECaptureImpl::ShowCaptureSettingsDialogBox(const char* unique_idUTF8, unsigned int, const char* dialog_title,
                                                 void* parent_window, unsigned int x, unsigned int y)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s capture_id (capture_device_name: %s)", __func__,
               Text(unique_idUTF8));
    return shared_data_->input_manager()->DisplayCaptureSettingsDialogBox(unique_idUTF8, dialog_title, parent_window,
                                                                          x, y);
}

int ViECaptureImpl::GetOrientation(const char* unique_idUTF8, RotateCapturedFrame& orientation, bool& back_camera)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s (capture_device_name: %s)", __func__, Text(unique_idUTF8));
    if (!CheckInitialized(__func__))
        return -1;
    if (shared_data_->input_manager()->GetOrientation(unique_idUTF8, orientation, back_camera) != 0) {
        shared_data_->SetLastError(kViECaptureDeviceUnknownError);
        return -1;
    }
    return 0;
}

int ViECaptureImpl::EnableBrightnessAlarm(int capture_id, bool enable)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return OnDevice(*shared_data_, capturer, [&](ViECapturer& c) { return c.EnableBrightnessAlarm(enable); });
    });
}

int ViECaptureImpl::RegisterObserver(int capture_id, ViECaptureObserver& observer)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        if (capturer->IsObserverRegistered()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(capture_id), "%s: Observer already registered", __func__);
            shared_data_->SetLastError(kViECaptureObserverAlreadyRegistered);
            return -1;
        }
        return OnDevice(*shared_data_, capturer, [&](ViECapturer& c) { return c.RegisterObserver(observer); });
    });
}

int ViECaptureImpl::DeregisterObserver(int capture_id)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        if (!capturer->IsObserverRegistered()) {
            shared_data_->SetLastError(kViECaptureDeviceObserverNotRegistered);
            return -1;
        }
        return OnDevice(*shared_data_, capturer, [](ViECapturer& c) { return c.DeRegisterObserver(); });
    });
}

int ViECaptureImpl::RegisterGeneralProcessObserver(int capture_id, int instance_id, int stream_id, int track_id)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return capturer->RegisterGeneralProcessObserver(instance_id, stream_id, track_id);
    });
}

int ViECaptureImpl::DeRegisterGeneralProcessObserver(int capture_id)
{
    return OnCapturer(__func__, capture_id, [&](ViECapturer* capturer) {
        return capturer->DeRegisterGeneralProcessObserver();
    });
}

int ViECaptureImpl::SetCaptureAdaptiveAspect(bool enable)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(enable: %d)", __func__, enable ? 1 : 0);
    capture_adaptive_aspect_ = enable;
    return 0;
}

} // namespace ruvedor
