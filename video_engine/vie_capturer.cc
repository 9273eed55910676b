#include "video_engine/vie_capturer.h"

#include <cmath>
#include <cstring>

#include "modules/utility/interface/process_thread.h"
#include "modules/video_render/main/source/video_render_frames.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_encoder.h"

namespace ruvedor {

namespace {

VideoProcessingModule* RealProcessingModule(int32_t id) { return VideoProcessingModule::Create(id); }

std::atomic<ViECapturer::ProcessingFactory> g_processing_factory{RealProcessingModule};

// The capture thread waits this long for a frame before it looks again.
constexpr unsigned long kCaptureWaitMs = 100;
// A waiting frame older than this (and not the newest) is dropped once the
// frames have not been caught up on for kStandingBacklogMs: an encoder
// slower than the camera adds no more delay. A thread held up by a busy
// machine (in its wait or in an encode) catches up on the frames of the
// stall instead, however long they waited; the eight places bound it.
constexpr int64_t kMaxFrameWaitMs = 300;
constexpr int64_t kStandingBacklogMs = 1000;

} // namespace

void ViECapturer::SetProcessingFactoryForTesting(ProcessingFactory factory)
{
    g_processing_factory = factory ? factory : RealProcessingModule;
}

ViECapturer* ViECapturer::CreateViECapture(int capture_id, int engine_id, VideoCaptureModule& module,
                                           ProcessThread& module_process_thread)
{
    auto* capturer = new ViECapturer(capture_id, engine_id, module_process_thread);
    if (capturer->AttachModule(module) != 0) {
        delete capturer;
        return nullptr;
    }
    return capturer;
}

ViECapturer* ViECapturer::CreateViECapture(int capture_id, int engine_id, const char* unique_id, uint32_t length,
                                           ProcessThread& module_process_thread)
{
    auto* capturer = new ViECapturer(capture_id, engine_id, module_process_thread);
    if (capturer->Init(unique_id, length) != 0) {
        delete capturer;
        return nullptr;
    }
    return capturer;
}

ViECapturer::ViECapturer(int capture_id, int engine_id, ProcessThread& module_process_thread)
    : ViEFrameProviderBase(capture_id, engine_id),
      capture_id_(capture_id),
      capture_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      deliver_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      observer_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      module_process_thread_(module_process_thread),
      capture_event_(EventWrapper::Create(kViELockLabel))
{
    file_recorder_ = std::make_unique<ViEFileRecorder>(ViEId(engine_id, capture_id));
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViECapturer::ViECapturer(capture_id: %d, engine_id: %d)",
               capture_id, engine_id);
    requested_capability_.rawType = kVideoUnknown;
    encoder_cs_.reset(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel));
    handover_cs_.reset(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel));
    reconnect_cs_.reset(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel));
    capture_thread_.reset(
        ThreadWrapper::CreateThread(CaptureThreadFunction, this, kHighPriority, "ViECaptureThread", kViELockLabel));
    unsigned int thread_id = 0;
    if (capture_thread_ && capture_thread_->Start(thread_id))
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: thread started: %u", "ViECapturer", thread_id);
}

ViECapturer::~ViECapturer()
{
    Trace::Add(kTraceMemory, kTraceVideo, TraceId(), "ViECapturer::~ViECapturer() - capture_id: %d, engine_id: %d",
               capture_id_, engine_id_);
    {
        CriticalSectionScoped deliver(*deliver_cs_);
        CriticalSectionScoped capture(*capture_cs_);
        if (capture_thread_)
            capture_thread_->SetNotAlive();
        capture_event_->Set();
    }
    // Without the provider lock: ending calls the coding module, whose locks
    // come before the capture module's and so before the provider's.
    EndPreEncoding();
    if (capture_module_) {
        module_process_thread_.DeRegisterModule(capture_module_);
        // Stopped here, not left to its last reference: a camera must not go
        // on capturing into a device that is gone.
        if (capture_module_->CaptureStarted())
            capture_module_->StopCapture();
        capture_module_->DeRegisterCaptureCallback();
        capture_module_->DeRegisterCaptureDataCallback();
        capture_module_->Release();
        capture_module_ = nullptr;
    }
    if (capture_thread_ && !capture_thread_->Stop()) {
        Trace::Add(kTraceMemory, kTraceVideoRenderer, TraceId(),
                   "%s: Not able to stop capture thread for device %d, leaking", "~ViECapturer", capture_id_);
        (void)capture_thread_.release();
        (void)capture_event_.release();
    }
    if (image_proc_module_)
        VideoProcessingModule::Destroy(image_proc_module_);
}

int ViECapturer::TraceId() const { return ViEId(engine_id_, capture_id_); }

int ViECapturer::Init(const char* unique_id, uint32_t /*length*/)
{
    const int module_id = ViEId(engine_id_, capture_id_);
    VideoCaptureModule* module = nullptr;
    if (unique_id) {
        module = VideoCaptureFactory::Create(module_id, unique_id);
    } else {
        VideoCaptureExternal* external = nullptr;
        module = VideoCaptureFactory::Create(module_id, external);
        external_capture_module_ = external;
    }
    if (!module) {
        external_capture_module_ = nullptr;
        return -1;
    }
    module->AddRef();
    const int result = AttachModule(*module);
    module->Release();   // the attached module holds its own reference
    return result;
}

int ViECapturer::AttachModule(VideoCaptureModule& module)
{
    module.AddRef();
    module.RegisterCaptureDataCallback(*this);
    if (module_process_thread_.RegisterModule(&module) != 0) {
        module.DeRegisterCaptureDataCallback();
        module.Release();
        external_capture_module_ = nullptr;
        return -1;
    }
    capture_module_ = &module;
    return 0;
}

const char* ViECapturer::CurrentDeviceName() const
{
    return capture_module_ ? capture_module_->CurrentDeviceName() : nullptr;
}

int ViECapturer::Start(const CaptureCapability& capture_capability)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", "Start");
    if (!capture_module_)
        return -1;
    {
        CriticalSectionScoped lock(*capture_cs_);
        ClearPreEncodedAssembly();
    }
    VideoCaptureCapability capability;   // all zero, raw type and codec type none
    if (PreEncoding()) {
        CriticalSectionScoped lock(*encoder_cs_);
        capability.width = pre_encoded_codec_.width;
        capability.height = pre_encoded_codec_.height;
        capability.maxFPS = pre_encoded_codec_.maxFramerate;
        capability.rawType = kVideoI420;
        capability.codecType = pre_encoded_codec_.codecType;
    }
    {
        CriticalSectionScoped lock(*provider_crit_);
        requested_capability_ = capture_capability;
        if (!PreEncoding() && (requested_capability_.fixed || frame_callbacks_.empty())) {
            capability.width = static_cast<int32_t>(requested_capability_.width);
            capability.height = static_cast<int32_t>(requested_capability_.height);
            capability.maxFPS = static_cast<int32_t>(requested_capability_.maxFPS);
            capability.rawType = requested_capability_.rawType;
            capability.interlaced = requested_capability_.interlaced;
            capability.aspect = requested_capability_.aspect;
        }
    }
    if (capability.width == 0 || capability.height == 0) {
        int best_width = 0, best_height = 0, best_frame_rate = 0;
        float best_aspect = 0;
        GetBestFormat(best_width, best_height, best_frame_rate, best_aspect);
        capability.width = best_width ? best_width : 352;
        capability.height = best_height ? best_height : 288;
        capability.maxFPS = best_frame_rate ? best_frame_rate : 30;
        capability.rawType = kVideoI420;
        capability.codecType = kVideoCodecNone;
        capability.aspect = best_aspect;
    }
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(width=%d,height=%d,maxFPS=%d,Aspect=%.2f,fixed=%d)",
               "Start", capability.width, capability.height, capability.maxFPS,
               static_cast<double>(capability.aspect), capture_capability.fixed ? 1 : 0);
    {
        CriticalSectionScoped lock(*provider_crit_);
        requested_capability_.width = static_cast<unsigned>(capability.width);
        requested_capability_.height = static_cast<unsigned>(capability.height);
    }
    return capture_module_->StartCapture(capability);
}

int ViECapturer::Stop()
{
    {
        CriticalSectionScoped lock(*provider_crit_);
        requested_capability_ = CaptureCapability();
        requested_capability_.rawType = kVideoUnknown;
    }
    return capture_module_ ? capture_module_->StopCapture() : -1;
}

bool ViECapturer::Started() { return capture_module_ && capture_module_->CaptureStarted(); }

CaptureCapability ViECapturer::RequestedCapability()
{
    CriticalSectionScoped lock(*provider_crit_);
    return requested_capability_;
}

int ViECapturer::Restart()
{
    if (capture_module_)
        capture_module_->RestartCapture();
    FrameCallbackChanged();
    return 0;
}

int ViECapturer::FrameCallbackChanged()
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s", __func__);
    // A new send codec asks this after it replaced the capturer as codec:
    // its encoder becomes a callback before the format is chosen.
    ReconnectReleasedEncoder();
    if (!capture_module_ || !capture_module_->CaptureStarted() || PreEncoding())
        return 0;
    {
        CriticalSectionScoped lock(*provider_crit_);
        if (requested_capability_.fixed || frame_callbacks_.empty())
            return 0;
    }
    VideoCaptureCapability current;
    capture_module_->CaptureSettings(current);
    int best_width = 0, best_height = 0, best_frame_rate = 0;
    float best_aspect = 0;
    GetBestFormat(best_width, best_height, best_frame_rate, best_aspect);
    if (best_width == 0 || best_height == 0 || best_frame_rate == 0)
        return 0;
    // Only a new aspect, or an unusable current format, changes the capture.
    if (current.width >= 1 && current.height >= 1 && std::fabs(best_aspect - current.aspect) < 0.01f)
        return 0;
    VideoCaptureCapability wanted;
    wanted.width = best_width;
    wanted.height = best_height;
    wanted.maxFPS = best_frame_rate;
    wanted.rawType = kVideoI420;
    wanted.codecType = kVideoCodecNone;
    wanted.aspect = best_aspect;
    capture_module_->SetRequestedCapability(wanted);
    CriticalSectionScoped lock(*provider_crit_);
    requested_capability_.width = static_cast<unsigned>(best_width);
    requested_capability_.height = static_cast<unsigned>(best_height);
    requested_capability_.maxFPS = static_cast<unsigned>(best_frame_rate);
    requested_capability_.aspect = best_aspect;
    return 0;
}

int ViECapturer::SetCaptureAdaptiveAspect(bool enable)
{
    if (!capture_module_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s capture adaptive aspect enable set:%d", __func__,
                   enable ? 1 : 0);
        return -1;
    }
    return capture_module_->CaptureAdaptiveAspectSet(enable);
}

int ViECapturer::SetCaptureDelay(int delay_ms) { return capture_module_ ? capture_module_->SetCaptureDelay(delay_ms) : -1; }

int ViECapturer::SetCameraFps(int fps) { return capture_module_ ? capture_module_->SetCameraFps(fps) : -1; }

int ViECapturer::SetClipping(float& x, float& y, float& scale, bool mark)
{
    return capture_module_ ? capture_module_->SetClipping(x, y, scale, mark) : -1;
}

int ViECapturer::SetRotateCapturedFrames(RotateCapturedFrame rotation)
{
    VideoCaptureRotation module_rotation = kCameraRotate0;
    switch (rotation) {
    case RotateCapturedFrame_90: module_rotation = kCameraRotate90; break;
    case RotateCapturedFrame_180: module_rotation = kCameraRotate180; break;
    case RotateCapturedFrame_270: module_rotation = kCameraRotate270; break;
    default: break;
    }
    return capture_module_ ? capture_module_->SetCaptureRotation(module_rotation) : -1;
}

int ViECapturer::SetCaptureDeviceImage(const VideoFrame& capture_device_image)
{
    return capture_module_ ? capture_module_->StartSendImage(capture_device_image, 10) : -1;
}

int ViECapturer::GetLastFrame(VideoFrame& frame, int& angle)
{
    CriticalSectionScoped lock(*deliver_cs_);
    if (!delivered_any_)
        return -1;
    frame.VerifyAndAllocate(deliver_frame_.length);
    if (deliver_frame_.length)
        std::memcpy(frame.buffer, deliver_frame_.buffer, deliver_frame_.length);
    frame.length = deliver_frame_.length;
    frame.timeStamp = deliver_frame_.timeStamp;
    frame.width = deliver_frame_.width;
    frame.height = deliver_frame_.height;
    frame.renderTimeMs = deliver_frame_.renderTimeMs;
    frame.rotation = deliver_frame_.rotation;
    frame.frameFlags = deliver_frame_.frameFlags;
    angle = RotateAngle();
    return 0;
}

// Frames.

void ViECapturer::OnIncomingCapturedFrame(int32_t, VideoFrame& video_frame, void* encoder)
{
    if (encoder) {
        CriticalSectionScoped lock(*capture_cs_);
        AssemblePreEncodedPiece(video_frame, encoder);
        return;
    }
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s(capture_id: %d) vts %llu", __func__, capture_id_,
               static_cast<unsigned long long>(video_frame.renderTimeMs));
    {
        CriticalSectionScoped lock(*capture_cs_);
        if (waiting_count_ == kWaitingFrames)
            DropOldestWaitingFrame();
        const int slot = (first_waiting_ + waiting_count_) % kWaitingFrames;
        ExchangeFrameContent(waiting_frames_[slot], video_frame);
        waiting_since_ms_[slot] = TickTime::MillisecondTimestamp();
        if (caught_up_ms_ < 0)
            caught_up_ms_ = waiting_since_ms_[slot];
        ++waiting_count_;
    }
    capture_event_->Set();
}

void ViECapturer::DropOldestWaitingFrame()
{
    VideoFrame& oldest = waiting_frames_[first_waiting_];
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(), "capture_id %d: frame %u dropped, %d waiting", capture_id_,
               oldest.timeStamp, waiting_count_);
    oldest.length = 0;
    first_waiting_ = (first_waiting_ + 1) % kWaitingFrames;
    --waiting_count_;
    // Its mark (bit 0: the first frame of a new clipping) goes on with the
    // next frame: an encoder holding back its frames waits for it, and
    // without it dropped every later frame.
    if (waiting_count_ > 0)
        waiting_frames_[first_waiting_].frameFlags |= oldest.frameFlags & 1u;
}

bool ViECapturer::CaptureThreadFunction(void* obj) { return static_cast<ViECapturer*>(obj)->CaptureProcess(); }

bool ViECapturer::CaptureProcess()
{
    const bool signaled = capture_event_->Wait(kCaptureWaitMs) == kEventSignaled;
    // An encoder released by a send codec that replaced the capturer's.
    ReconnectReleasedEncoder();
    if (!signaled)
        return true;
    // The waiting frames, oldest first: one wake-up may find several. Frames
    // still waiting after these came after the wait, which they set again.
    for (int i = 0; i < kWaitingFrames; ++i) {
        CriticalSectionScoped deliver(*deliver_cs_);
        bool have_frame = false;
        {
            CriticalSectionScoped capture(*capture_cs_);
            const int64_t now = TickTime::MillisecondTimestamp();
            const bool standing = caught_up_ms_ >= 0 && now - caught_up_ms_ > kStandingBacklogMs;
            while (standing && waiting_count_ > 1 && now - waiting_since_ms_[first_waiting_] > kMaxFrameWaitMs)
                DropOldestWaitingFrame();
            if (waiting_count_ > 0) {
                ExchangeFrameContent(deliver_frame_, waiting_frames_[first_waiting_]);
                waiting_frames_[first_waiting_].length = 0;
                first_waiting_ = (first_waiting_ + 1) % kWaitingFrames;
                --waiting_count_;
                have_frame = true;
            }
            if (waiting_count_ == 0)
                caught_up_ms_ = now;
        }
        if (have_frame) {
            // A raw frame from the camera ends pre-encoded capture.
            if (PreEncoding())
                EndPreEncoding();
            delivered_any_ = true;
            DeliverI420Frame(deliver_frame_);
        }
        if (!have_frame)
            break;
    }
    const int level = current_brightness_level_.load();
    CriticalSectionScoped lock(*observer_cs_);
    if (level != reported_brightness_level_ && observer_) {
        observer_->BrightnessAlarm(capture_id_, static_cast<Brightness>(level));
        reported_brightness_level_ = level;
    }
    return true;
}

void ViECapturer::DeliverI420Frame(VideoFrame& video_frame)
{
    if (deflicker_frame_stats_) {
        if (VideoProcessingModule::GetFrameStats(*deflicker_frame_stats_, video_frame) != 0)
            Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s: could not get frame stats for captured frame",
                       __func__);
        else
            image_proc_module_->Deflickering(video_frame, *deflicker_frame_stats_);
    }
    if (denoising_enabled_)
        image_proc_module_->Denoising(video_frame);
    if (brightness_frame_stats_ &&
        VideoProcessingModule::GetFrameStats(*brightness_frame_stats_, video_frame) == 0) {
        switch (image_proc_module_->BrightnessDetection(video_frame, *brightness_frame_stats_)) {
        case VideoProcessingModule::kNoWarning: current_brightness_level_ = Normal; break;
        case VideoProcessingModule::kDarkWarning: current_brightness_level_ = Dark; break;
        case VideoProcessingModule::kBrightWarning: current_brightness_level_ = Bright; break;
        default:
            Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: Brightness detection failed", __func__);
            break;
        }
    }
    if (effect_filter_)
        effect_filter_->Transform(static_cast<int>(video_frame.rotation), video_frame.buffer, video_frame.timeStamp,
                                  video_frame.width, video_frame.height);
    file_recorder_->RecordVideoFrame(video_frame);
    ViEFrameProviderBase::DeliverFrame(video_frame, 0, nullptr);
}

// Image processing.

int ViECapturer::RegisterEffectFilter(ViEEffectFilter* effect_filter)
{
    CriticalSectionScoped lock(*deliver_cs_);
    if (effect_filter && effect_filter_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: effect filter already added for capture device %d",
                   __func__, capture_id_);
        return -1;
    }
    if (!effect_filter && !effect_filter_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: no effect filter added for capture device %d",
                   __func__, capture_id_);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(),
               effect_filter ? "%s: register effect filter for device %d" : "%s: deregister effect filter for device %d",
               __func__, capture_id_);
    effect_filter_ = effect_filter;
    return 0;
}

int ViECapturer::IncImageProcRefCount()
{
    if (!image_proc_module_) {
        image_proc_module_ = g_processing_factory.load()(ViEId(engine_id_, capture_id_));
        if (!image_proc_module_) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: could not create video processing module",
                       "IncImageProcRefCount");
            return -1;
        }
    }
    ++image_proc_module_ref_counter_;
    return 0;
}

void ViECapturer::DecImageProcRefCount()
{
    if (--image_proc_module_ref_counter_ == 0) {
        VideoProcessingModule::Destroy(image_proc_module_);
        image_proc_module_ = nullptr;
    }
}

int ViECapturer::EnableDenoising(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d, enable: %d)", __func__, capture_id_,
               enable ? 1 : 0);
    CriticalSectionScoped lock(*deliver_cs_);
    if (enable == denoising_enabled_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   enable ? "%s: denoising already enabled" : "%s: denoising not enabled", __func__);
        return -1;
    }
    if (enable) {
        if (IncImageProcRefCount() != 0)
            return -1;
    } else {
        DecImageProcRefCount();
    }
    denoising_enabled_ = enable;
    return 0;
}

int ViECapturer::SwitchStatsFeature(std::unique_ptr<VideoProcessingModule::FrameStats>& stats, bool enable,
                                    const char* op, const char* already, const char* not_on)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d, enable: %d)", op, capture_id_,
               enable ? 1 : 0);
    CriticalSectionScoped lock(*deliver_cs_);
    if (enable == static_cast<bool>(stats)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), enable ? already : not_on, op);
        return -1;
    }
    if (enable) {
        if (IncImageProcRefCount() != 0)
            return -1;
        stats = std::make_unique<VideoProcessingModule::FrameStats>();
        VideoProcessingModule::ClearFrameStats(*stats);
    } else {
        DecImageProcRefCount();
        stats.reset();
    }
    return 0;
}

int ViECapturer::EnableDeflickering(bool enable)
{
    return SwitchStatsFeature(deflicker_frame_stats_, enable, __func__, "%s: deflickering already enabled",
                              "%s: deflickering not enabled");
}

int ViECapturer::EnableBrightnessAlarm(bool enable)
{
    return SwitchStatsFeature(brightness_frame_stats_, enable, __func__, "%s: BrightnessAlarm already enabled",
                              "%s: BrightnessAlarm not enabled");
}

// Observer.

int ViECapturer::RegisterObserver(ViECaptureObserver& observer)
{
    std::lock_guard<std::mutex> api(observer_api_);
    if (IsObserverRegistered()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s Observer already registered", __func__);
        return -1;
    }
    if (!capture_module_ || capture_module_->RegisterCaptureCallback(*this) != 0)
        return -1;
    capture_module_->EnableFrameRateCallback(true);
    capture_module_->EnableNoPictureAlarm(true);
    CriticalSectionScoped lock(*observer_cs_);
    observer_ = &observer;
    return 0;
}

int ViECapturer::DeRegisterObserver()
{
    std::lock_guard<std::mutex> api(observer_api_);
    if (!IsObserverRegistered()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s No observer registered", __func__);
        return -1;
    }
    if (capture_module_) {
        capture_module_->EnableFrameRateCallback(false);
        capture_module_->EnableNoPictureAlarm(false);
        capture_module_->DeRegisterCaptureCallback();
    }
    CriticalSectionScoped lock(*observer_cs_);
    observer_ = nullptr;
    return 0;
}

bool ViECapturer::IsObserverRegistered()
{
    CriticalSectionScoped lock(*observer_cs_);
    return observer_ != nullptr;
}

int ViECapturer::RegisterGeneralProcessObserver(int instance_id, int stream_id, int track_id)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s gd_instance_id:%d, gd_stream_id:%d, gd_track_id:%d",
               __func__, instance_id, stream_id, track_id);
    return 0;
}

int ViECapturer::DeRegisterGeneralProcessObserver()
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s gd_stream_id:%d, gd_track_id:%d", __func__, 0, 0);
    return 0;
}

// Application-fed input.

int ViECapturer::IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, unsigned short width,
                               unsigned short height, RawVideoType video_type, unsigned long long capture_time)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "ExternalCapture::IncomingFrame width %d, height %d, capture_time %u",
               width, height, static_cast<unsigned>(capture_time));
    if (!external_capture_module_)
        return -1;
    VideoCaptureCapability capability;
    capability.width = width;
    capability.height = height;
    capability.rawType = video_type;
    capability.codecType = kVideoCodecNone;
    return external_capture_module_->IncomingFrame(video_frame, static_cast<int32_t>(video_frame_length), capability,
                                                   static_cast<int64_t>(capture_time), nullptr);
}

int ViECapturer::IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(),
               "ExternalCapture::IncomingFrame width %d, height %d,  capture_time %u", video_frame.width,
               video_frame.height, static_cast<unsigned>(capture_time));
    if (!external_capture_module_)
        return -1;
    VideoFrameI420 frame;
    frame.y_plane = video_frame.y_plane;
    frame.u_plane = video_frame.u_plane;
    frame.v_plane = video_frame.v_plane;
    frame.y_pitch = video_frame.y_pitch;
    frame.u_pitch = video_frame.u_pitch;
    frame.v_pitch = video_frame.v_pitch;
    frame.width = video_frame.width;
    frame.height = video_frame.height;
    return external_capture_module_->IncomingFrameI420(frame, static_cast<int64_t>(capture_time));
}

// Module reports.

void ViECapturer::OnCaptureDelayChanged(int32_t, int32_t delay)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "%s(capture_id: %d) delay %d", __func__, capture_id_, delay);
    SetFrameDelay(delay);
    // Not under the encoder lock: the module calls this under its own lock,
    // which the encoder face takes inside the encoder lock.
    if (ViEEncoder* encoder = pre_encoding_encoder_.load())
        encoder->DelayChanged(capture_id_, delay);
    file_recorder_->SetFrameDelay(delay);
}

void ViECapturer::InformActualCaptureSize(int32_t, int32_t width, int32_t height)
{
    InformActualFormat(width, height);
    CriticalSectionScoped lock(*observer_cs_);
    if (observer_)
        observer_->InformActualCaptureSize(capture_id_, width, height);
}

void ViECapturer::InformRotateAngle(int32_t, int32_t angle, int32_t value, bool mirror)
{
    file_recorder_->InformRotateAngle(angle, value, mirror, 0);
    ViEFrameProviderBase::InformRotateAngle(angle, value, mirror,
                                            static_cast<uint32_t>(TickTime::MillisecondTimestamp()));
}

void ViECapturer::OnCaptureFrameRate(int32_t, uint32_t frame_rate)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "OnCaptureFrameRate %d", static_cast<int>(frame_rate));
    CriticalSectionScoped lock(*observer_cs_);
    if (observer_)
        observer_->CapturedFrameRate(capture_id_, static_cast<unsigned char>(frame_rate));
}

void ViECapturer::OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm)
{
    Trace::Add(kTraceStream, kTraceVideo, TraceId(), "OnNoPictureAlarm %d", static_cast<int>(alarm));
    CriticalSectionScoped lock(*observer_cs_);
    if (observer_)
        observer_->NoPictureAlarm(id, alarm != 0 ? AlarmCleared : AlarmRaised);
}

void ViECapturer::InformExternalEncodeSize(int32_t, int32_t width, int32_t height)
{
    CriticalSectionScoped lock(*observer_cs_);
    if (observer_)
        observer_->InformExternalEncodeSize(capture_id_, width, height);
}

} // namespace ruvedor
