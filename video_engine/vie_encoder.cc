#include "video_engine/vie_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modules/interface/zez_video_api.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_qm_settings_callback.h"

namespace ruvedor {

namespace {

constexpr int64_t kMinIntraRequestIntervalMs = 1000;
constexpr uint32_t kSvcApplicationName = 0x5356434C;   // "SVCL"
constexpr size_t kMaxPreviewNameLength = 511;
// A longer capture-to-send time is a stamp from another clock, not a delay.
constexpr uint32_t kMaxSendDelayMs = 1000;

} // namespace

ViEEncoder::ViEEncoder(int engine_id, int channel_id, uint32_t number_of_cores, ProcessThread& module_process_thread)
    : ViEEncoder(engine_id, channel_id, number_of_cores, module_process_thread, Parts{})
{
}

ViEEncoder::ViEEncoder(int engine_id, int channel_id, uint32_t number_of_cores, ProcessThread& module_process_thread,
                       Parts parts)
    : engine_id_(engine_id),
      channel_id_(channel_id),
      number_of_cores_(number_of_cores),
      module_process_thread_(module_process_thread),
      clock_(parts.clock ? parts.clock : &default_clock_),
      merge_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      data_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      make_event_(parts.make_event ? std::move(parts.make_event) : [] { return EventWrapper::Create(); }),
      manual_encode_(parts.manual_encode),
      merger_(ViEId(engine_id, channel_id), channel_id, clock_, focus_member_id_)
{
    file_recorder_ = std::make_unique<ViEFileRecorder>(ViEId(engine_id, channel_id));
    const int trace_id = ViEId(engine_id, channel_id);
    vcm_ = parts.vcm ? std::move(parts.vcm)
                     : std::unique_ptr<VideoCodingModule>(VideoCodingModule::Create(trace_id, clock_));
    vpm_ = VideoProcessingModule::Create(trace_id);
    rtp_rtcp_ = parts.rtp_rtcp ? parts.rtp_rtcp : RtpRtcp::CreateRtpRtcp(trace_id, 0, false);
    Trace::Add(kTraceMemory, kTraceVideo, trace_id, "%s(engine_id: %d) 0x%p - Constructor", "ViEEncoder",
               engine_id, static_cast<void*>(this));

    vcm_->InitializeSender();
    vcm_->EnableCpuControl(false);
    vcm_->RegisterDefaultRtpRtcp(rtp_rtcp_);
    vpm_->EnableTemporalDecimation(false);
    vpm_->EnableContentAnalysis(false);
    module_process_thread_.RegisterModule(vcm_.get());

    if (rtp_rtcp_->InitSender() != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "ViEEncoder: RTP::InitSender failure");
    rtp_rtcp_->RegisterIncomingVideoCallback(this);
    rtp_rtcp_->RegisterIncomingRTCPCallback(static_cast<RtcpFeedback*>(this));
    module_process_thread_.RegisterModule(rtp_rtcp_);

    VideoCodec codec{};
    if (VideoCodingModule::Codec(kVideoCodecH264, &codec) == 0) {
        vcm_->RegisterSendCodec(&codec, number_of_cores_, rtp_rtcp_->MaxDataPayloadLength());
        rtp_rtcp_->RegisterSendPayload(codec);
    }
    send_codec_ = codec;
    applied_send_codec_ = codec;
    frame_rate_ = codec.maxFramerate;

    if (vcm_->RegisterTransportCallback(this) != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "ViEEncoder: VCM::RegisterTransportCallback failure");
    if (vcm_->RegisterSendStatisticsCallback(this) != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "ViEEncoder: VCM::RegisterSendStatisticsCallback failure");
    vcm_->RegisterProtectionCallback(this);
    qm_callback_ = std::make_unique<QMVideoSettingsCallback>(engine_id, channel_id, *vpm_, *vcm_, number_of_cores_,
                                                             rtp_rtcp_->MaxDataPayloadLength());
    if (vcm_->RegisterVideoQMCallback(qm_callback_.get()) != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "VCM::RegisterQMCallback failure");
}

ViEEncoder::~ViEEncoder()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_, channel_id_), "ViEEncoder Destructor 0x%p, engine_id: %d",
               static_cast<void*>(this), engine_id_);
    StopEncodeThread();
    {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        if (!preview_name_.empty())
            PublishPreview(preview_name_, 0, nullptr);
    }
    merger_.Disable();
    // The modules outlive neither their callbacks nor the process thread's
    // list, even while child modules still hang on the RTP module.
    module_process_thread_.DeRegisterModule(vcm_.get());
    module_process_thread_.DeRegisterModule(vpm_);
    module_process_thread_.DeRegisterModule(rtp_rtcp_);
    vcm_->RegisterTransportCallback(nullptr);
    vcm_->RegisterSendStatisticsCallback(nullptr);
    vcm_->RegisterProtectionCallback(nullptr);
    vcm_->RegisterVideoQMCallback(nullptr);
    vcm_->RegisterDefaultRtpRtcp(nullptr);
    rtp_rtcp_->RegisterIncomingVideoCallback(nullptr);
    rtp_rtcp_->RegisterIncomingRTCPCallback(nullptr);
    if (const uint32_t children = rtp_rtcp_->NumberChildModules(); children != 0) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id_),
                   "Channels still attached %d, leaking memory", static_cast<int>(children));
        // The children still point at it: only the RTP module stays.
        rtp_rtcp_ = nullptr;
    }
    vcm_.reset();
    qm_callback_.reset();
    VideoProcessingModule::Destroy(vpm_);
    if (rtp_rtcp_)
        RtpRtcp::DestroyRtpRtcp(rtp_rtcp_);
}

int ViEEncoder::SetEncoder(const VideoCodec& codec, bool apply)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    std::lock_guard<std::mutex> config(config_mutex_);
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s: CodecType: %d, width: %u, height: %u", __FUNCTION__,
               codec.codecType, codec.width, codec.height);
    frame_rate_ = codec.maxFramerate;
    rtp_rtcp_->SetSendBitrate(codec.startBitrateKbps * 1000, static_cast<uint16_t>(codec.minBitrateKbps),
                              static_cast<uint16_t>(codec.maxBitrateKbps));
    if (apply) {
        if (vpm_->SetTargetResolution(codec.width, codec.height, codec.maxFramerate, 16, 16) < 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not set VPM target dimensions");
            return -1;
        }
        rtp_rtcp_->DeRegisterSendPayload(static_cast<int8_t>(codec.payloadType));
        if (rtp_rtcp_->RegisterSendPayload(codec) != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "Could register RTP module video payload");
            return -1;
        }
        qm_callback_->SetMaxPayloadLength(rtp_rtcp_->MaxDataPayloadLength());
        if (vcm_->RegisterSendCodec(&codec, number_of_cores_, rtp_rtcp_->MaxDataPayloadLength()) != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not register send codec");
            return -1;
        }
    }

    bool start_thread = false;
    bool stop_thread = false;
    {
        CriticalSectionScoped lock(*merge_cs_);
        if (codec.mode != merge_type_) {
            merge_type_ = codec.mode;
            if (merge_type_ < 2 || merge_type_ > 7) {
                merge_disabled_ = true;
                merger_.Disable();
                stop_thread = true;
            } else {
                merge_disabled_ = false;
                if (merger_.Enable(static_cast<int>(merge_type_), codec.width, codec.height) != 0)
                    return -1;
                start_thread = true;
            }
        }
    }
    if (stop_thread)
        StopEncodeThread();
    if (start_thread)
        StartEncodeThread();

    {
        CriticalSectionScoped lock(*data_cs_);
        send_codec_ = codec;
        applied_send_codec_ = codec;
        adapted_width_ = adapted_height_ = 0;
    }
    if (!rtp_rtcp_->Sending() && rtp_rtcp_->SetSendingStatus(true) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could start RTP module sending");
        return -1;
    }
    return 0;
}

int ViEEncoder::GetEncoder(VideoCodec& codec, bool external) const
{
    CriticalSectionScoped lock(*data_cs_);
    codec = external && external_encoder_codec_.payloadName[0] != '\0' ? external_encoder_codec_ : applied_send_codec_;
    return 0;
}

int ViEEncoder::RegisterExternalEncoder(VideoEncoder* encoder, const VideoCodec& codec, bool internal_source)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    std::lock_guard<std::mutex> config(config_mutex_);
    if (!encoder)
        return -1;
    if (vcm_->RegisterExternalEncoder(encoder, &codec, codec.payloadType, internal_source) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not register external encoder");
        return -1;
    }
    external_payload_type_ = codec.payloadType;
    if (rtp_rtcp_->DeRegisterSendPayload(static_cast<int8_t>(codec.payloadType)) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not unregister payload");
        return -1;
    }
    if (rtp_rtcp_->RegisterSendPayload(codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not register external encoder");
        return -1;
    }
    CriticalSectionScoped lock(*data_cs_);
    external_encoder_codec_ = codec;
    return 0;
}

int ViEEncoder::DeRegisterExternalEncoder(uint8_t pl_type)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    std::lock_guard<std::mutex> config(config_mutex_);
    {
        CriticalSectionScoped lock(*data_cs_);
        external_encoder_codec_ = VideoCodec{};
    }
    // Without an external encoder under this payload type the coding module
    // keeps its own encoder: building it again would only restart it.
    const bool had_external = external_payload_type_ == pl_type;
    if (had_external)
        external_payload_type_ = -1;
    VideoCodec current{};
    bool have_current = false;
    if (had_external && vcm_->SendCodec(&current) == 0) {
        have_current = true;
        uint32_t kbps = 0;
        if (vcm_->Bitrate(&kbps) != 0)
            Trace::Add(kTraceWarning, kTraceVideo, trace_id, "Failed to get the current encoder target bitrate.");
        else
            current.startBitrateKbps = kbps;
    }
    if (vcm_->RegisterExternalEncoder(nullptr, nullptr, pl_type, false) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not deregister external encoder");
        return -1;
    }
    if (have_current && current.payloadType == pl_type &&
        vcm_->RegisterSendCodec(&current, number_of_cores_, rtp_rtcp_->MaxDataPayloadLength()) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not use internal encoder");
        return -1;
    }
    return 0;
}

int ViEEncoder::GetCodecConfigParameters(uint8_t* config_parameters, uint8_t& config_parameters_size)
{
    const int32_t n = vcm_->CodecConfigParameters(config_parameters, 128);
    if (n <= 0) {
        config_parameters_size = 0;
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id_), "Could not get config parameters");
        return -1;
    }
    config_parameters_size = static_cast<uint8_t>(n);
    return 0;
}

int ViEEncoder::ScaleInputImage(bool enable)
{
    if (enable) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id_), "%s not supported", __FUNCTION__);
        return -1;
    }
    vpm_->SetInputFrameResampleMode(kFastRescaling);
    return 0;
}

int ViEEncoder::EnableFrameDropper(bool enable)
{
    vpm_->EnableTemporalDecimation(!enable);
    return vcm_->EnableFrameDropper(enable) == 0 ? 0 : -1;
}

int ViEEncoder::SendCodecStatistics(uint32_t& num_key_frames, uint32_t& num_delta_frames)
{
    VCMFrameCount count;
    if (vcm_->SentFrameCount(count) != 0)
        return -1;
    num_key_frames = count.numKeyFrames;
    num_delta_frames = count.numDeltaFrames;
    return 0;
}

int ViEEncoder::CodecTargetBitrate(uint32_t* bitrate) const
{
    if (!bitrate)
        return -1;
    return vcm_->Bitrate(bitrate) == 0 ? 0 : -1;
}

const char* ViEEncoder::GetEncodeType()
{
    const char* type = vcm_->GetEncodeType();
    return type ? type : "";
}

void ViEEncoder::Pause()
{
    CriticalSectionScoped lock(*data_cs_);
    paused_ = true;
}

void ViEEncoder::Restart()
{
    {
        CriticalSectionScoped lock(*data_cs_);
        paused_ = false;
    }
    vcm_->RestartSend();
}

bool ViEEncoder::Paused() const
{
    CriticalSectionScoped lock(*data_cs_);
    return paused_;
}

int ViEEncoder::SendKeyFrame()
{
    return vcm_->FrameTypeRequest(kVideoFrameKey, 0) == 0 ? 0 : -1;
}

int ViEEncoder::RegisterSendTransport(Transport* transport)
{
    CriticalSectionScoped lock(*callback_cs_);
    send_transport_ = transport;
    return 0;
}

namespace {

// Sets a borrowed pointer that must be empty, or clears one that must be set.
template <class T>
int SetOrClear(T*& slot, T* value, int trace_id, const char* function, const char* added, const char* taken,
               const char* removed, const char* absent)
{
    if (value ? slot != nullptr : slot == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, value ? taken : absent, function);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, value ? added : removed, function);
    slot = value;
    return 0;
}

} // namespace

int ViEEncoder::RegisterCodecObserver(ViEEncoderObserver* observer)
{
    CriticalSectionScoped lock(*callback_cs_);
    return SetOrClear(codec_observer_, observer, ViEId(engine_id_, channel_id_), __FUNCTION__, "%s: observer added",
                      "%s: observer already set.", "%s: observer removed", "%s: observer does not exist.");
}

int ViEEncoder::RegisterEffectFilter(ViEEffectFilter* filter)
{
    CriticalSectionScoped lock(*callback_cs_);
    return SetOrClear(effect_filter_, filter, ViEId(engine_id_, channel_id_), __FUNCTION__, "%s: register effect",
                      "%s: effect filter already added ", "%s: deregister effect filter",
                      "%s: no effect filter added");
}

int ViEEncoder::SetRotation(int angle, int camera_angle, int mirror)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s invalid angle %d", __FUNCTION__, angle);
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s angle %d", __FUNCTION__, angle);
    rotate_angle_ = angle;
    camera_angle_ = camera_angle;
    mirror_ = mirror;
    return 0;
}

int ViEEncoder::EnableRotation(bool enable)
{
    CriticalSectionScoped lock(*data_cs_);
    if (rotation_enabled_ != enable)
        last_applied_angle_ = -1;
    rotation_enabled_ = enable;
    return 0;
}

int ViEEncoder::SetBlackScreen(int mode)
{
    if (mode != 0 && mode != 1)
        return -1;
    black_screen_ = mode;
    return 0;
}

int ViEEncoder::PublishEncodingFrame(const char* name)
{
    std::lock_guard<std::mutex> lock(preview_mutex_);
    if (!name || name[0] == '\0') {
        preview_name_.clear();
        return 0;
    }
    if (std::strlen(name) > kMaxPreviewNameLength) {
        Trace::Add(kTraceError, kTraceVideo, ViEId(engine_id_, channel_id_), "%s: name too long", __FUNCTION__);
        return -1;
    }
    if (!preview_name_.empty() && preview_name_ != name)
        PublishPreview(preview_name_, 0, nullptr);
    preview_name_ = name;
    return 0;
}

int ViEEncoder::SetRtpExtApplicationPackets(uint8_t subtype, const uint8_t* name, uint8_t length, uint8_t value,
                                            bool sent)
{
    CriticalSectionScoped lock(*data_cs_);
    app_subtype_ = subtype;
    app_length_ = std::min<uint8_t>(length, sizeof(app_name_));
    std::memset(app_name_, 0, sizeof(app_name_));
    if (name)
        std::memcpy(app_name_, name, app_length_);
    else
        app_length_ = 0;
    app_value_ = value;
    app_sent_ = sent;
    return 0;
}

int ViEEncoder::EnableCpuControl(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s(enable %d)", __FUNCTION__, enable);
    return vcm_->EnableCpuControl(enable) == 0 ? 0 : -1;
}
int ViEEncoder::RUdpSetParm(bool enable, uint32_t value)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s(enable %d)", __FUNCTION__, enable);
    return vcm_->RUdpSetParm(enable, value) == 0 ? 0 : -1;
}
int ViEEncoder::SetCpuControlTarget(uint16_t overall, uint16_t process)
{
    return vcm_->SetCpuControlTarget(overall, process) == 0 ? 0 : -1;
}
int ViEEncoder::EnableResolutionControl(bool enable)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s(enable %d)", __FUNCTION__, enable);
    return vcm_->EnableResolutionControl(enable) == 0 ? 0 : -1;
}
int ViEEncoder::EnableResolutionControl(bool enable, uint16_t level)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s(enable %d)", __FUNCTION__, enable);
    return vcm_->EnableResolutionControl(enable, level) == 0 ? 0 : -1;
}
int ViEEncoder::PreferSpatialOverTemporal(bool enable)
{
    return vcm_->PreferSpatialOverTemporal(enable) == 0 ? 0 : -1;
}
int ViEEncoder::SetEncoderCapacityProbe(bool enable) { return vcm_->SetEncoderCapacityProbe(enable) == 0 ? 0 : -1; }

int ViEEncoder::SetEncoderSendLevel(bool key_frame, uint8_t levels[4])
{
    vcm_->SetEncoderSendLevel(levels);
    if (key_frame)
        vcm_->FrameTypeRequest(kVideoFrameKey, 0);
    return 0;
}

int ViEEncoder::EnableGammaCorrection(bool enable)
{
    gamma_correction_ = enable;
    return 0;
}

int ViEEncoder::EnableContrastEnhancement(bool enable)
{
    contrast_enhancement_ = enable;
    return 0;
}

int ViEEncoder::DeliverFrame(int id, VideoFrame& video_frame, int num_csrcs, const uint32_t* csrcs)
{
    if (!merge_disabled_ && EncodeThreadRunning()) {
        // Merged pictures are composed from members by the thread.
        int angle = 0;
        {
            CriticalSectionScoped lock(*data_cs_);
            if (const auto it = source_angles_.find(id); it != source_angles_.end())
                angle = it->second;
        }
        merger_.StoreLastFrame(id, video_frame, angle);
        return 0;
    }
    // In normal mode the focus member is encoded; a channel with a single
    // provider makes it the focus when it connects.
    int focus = -1;
    if (!focus_member_id_.compare_exchange_strong(focus, id) && focus != id)
        return 0;
    return DeliverFrame0(video_frame, true, num_csrcs, csrcs);
}

bool ViEEncoder::RotateFrame(VideoFrame*& frame, int angle)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    const int needed = CalcBufferSize(kI420, static_cast<int>(frame->width), static_cast<int>(frame->height));
    if (needed <= 0 || frame->length < static_cast<uint32_t>(needed)) {
        Trace::Add(kTraceError, kTraceVideoCapture, trace_id, "%s Failed to rotate frame", __FUNCTION__);
        return false;
    }
    if (rotated_frame_.size < frame->length)
        rotated_frame_.VerifyAndAllocate(frame->length);
    if (!rotated_frame_.buffer) {
        Trace::Add(kTraceError, kTraceVideoCapture, trace_id, "%s Failed to allocate frame buffer", __FUNCTION__);
        return false;
    }
    int w = 0;
    int h = 0;
    if (Qx_ConvertToI420(kI420, frame->buffer, 0, 0, static_cast<int>(frame->width), static_cast<int>(frame->height),
                         static_cast<int>(frame->length), static_cast<int>(frame->width),
                         static_cast<int>(frame->height), angle, rotated_frame_.buffer, w, h) < 0) {
        Trace::Add(kTraceError, kTraceVideoCapture, trace_id, "%s Failed to rotate frame", __FUNCTION__);
        return false;
    }
    rotated_frame_.width = static_cast<uint32_t>(w);
    rotated_frame_.height = static_cast<uint32_t>(h);
    const int size = CalcBufferSize(kI420, w, h);
    if (size > 0 && static_cast<uint32_t>(size) <= rotated_frame_.size)
        rotated_frame_.length = static_cast<uint32_t>(size);
    rotated_frame_.timeStamp = frame->timeStamp;
    rotated_frame_.renderTimeMs = frame->renderTimeMs;
    rotated_frame_.rotation = frame->rotation;
    rotated_frame_.frameFlags = frame->frameFlags;
    rotated_frame_.paddingWidth = frame->paddingWidth;
    rotated_frame_.paddingHeight = frame->paddingHeight;
    rotated_frame_.sourceWidth = frame->sourceWidth;
    rotated_frame_.sourceHeight = frame->sourceHeight;
    frame = &rotated_frame_;
    return true;
}

int ViEEncoder::DeliverFrame0(VideoFrame& video_frame, bool rotate, int num_csrcs, const uint32_t* csrcs)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    Trace::Add(kTraceStream, kTraceVideo, trace_id, "%s: %u", __FUNCTION__, video_frame.timeStamp);
    if (video_frame.timeStamp == last_delivered_time_stamp_) {
        Trace::Add(kTraceWarning, kTraceVideo, trace_id, "%s drop duplicated frame: %u", __FUNCTION__,
                   video_frame.timeStamp);
        return 0;
    }
    last_delivered_time_stamp_ = video_frame.timeStamp;

    if (gamma_correction_ || contrast_enhancement_) {
        const uint64_t luma = uint64_t{video_frame.width} * video_frame.height;
        if (luma * 3 / 2 <= video_frame.length) {
            std::lock_guard<std::mutex> lock(enhance_mutex_);
            if (gamma_correction_)
                gamma_.Apply(video_frame.buffer, video_frame.width, video_frame.height);
            if (contrast_enhancement_)
                EnhanceContrast(video_frame.buffer, video_frame.width, video_frame.height);
        }
    }

    VideoFrame* frame = &video_frame;
    int preview_angle = 0;
    {
        CriticalSectionScoped lock(*data_cs_);
        if (!app_sent_) {
            if (frame->frameFlags & 1) {
                app_sent_ = true;
                rtp_rtcp_->SetRTPApplicationSpecificData(app_subtype_, app_name_, app_length_, app_value_, true);
            }
            frame->frameFlags &= ~1u;
            Trace::Add(kTraceStream, kTraceVideo, trace_id, "%s: Dropping frame %llu after a key fame", __FUNCTION__,
                       static_cast<unsigned long long>(frame->timeStamp));
            return 0;
        }
        frame->frameFlags |= 1u;

        if (rotate) {
            const int requested = rotate_angle_;
            const int mirror = mirror_;
            int angle = requested;
            if (rotation_enabled_)
                angle = (angle - camera_angle_ + 360) % 360;
            rtp_rtcp_->SetEncodeRotateAngle(angle / 90, mirror == -1);
            if (requested != last_applied_angle_ || mirror != last_applied_mirror_) {
                last_applied_angle_ = requested;
                last_applied_mirror_ = mirror;
                preview_angle = requested;
            }
            if (rotation_enabled_ && (requested == 90 || requested == 180 || requested == 270) &&
                !RotateFrame(frame, requested))
                return 0;
        }
    }

    if (black_screen_ == 1) {
        const uint32_t luma = frame->width * frame->height;
        if (uint64_t{luma} * 3 / 2 <= frame->size) {
            std::memset(frame->buffer, 16, luma);
            std::memset(frame->buffer + luma, 128, luma / 2);
        }
    }
    frame->timeStamp = static_cast<uint32_t>(frame->renderTimeMs * 90);

    {
        CriticalSectionScoped lock(*callback_cs_);
        if (effect_filter_)
            effect_filter_->Transform(static_cast<int>(frame->rotation), frame->buffer, frame->timeStamp,
                                      frame->width, frame->height);
    }
    {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        if (!preview_name_.empty())
            PublishPreview(preview_name_, preview_angle, frame);
    }
    file_recorder_->RecordVideoFrame(*frame);

    bool gate_open = rtp_rtcp_->SendingMedia();
    {
        CriticalSectionScoped lock(*data_cs_);
        gate_open = gate_open && !paused_;
    }
    if (gate_open) {
        CriticalSectionScoped lock(*callback_cs_);
        gate_open = !send_transport_ || send_transport_->SendingMedia(channel_id_);
    }
    if (!gate_open) {
        if (frame->width != last_reported_width_ || frame->height != last_reported_height_) {
            last_reported_width_ = frame->width;
            last_reported_height_ = frame->height;
            SendCodecSize(frame->width, frame->height);
        }
        return 0;
    }

    if (num_csrcs > 0 && csrcs) {
        uint32_t list[kRtpCsrcSize] = {};
        const int n = std::min<int>(num_csrcs, kRtpCsrcSize);
        for (int i = 0; i < n; ++i)
            list[i] = csrcs[i] == 1 ? rtp_rtcp_->SSRC() : csrcs[i];
        rtp_rtcp_->SetCSRCs(list, static_cast<uint8_t>(n));
    }

    if (qm_callback_->SettingsPending()) {
        // Not waited for: a codec change under way (which may be stopping
        // this very thread) goes first, the request waits for a later frame.
        std::unique_lock<std::mutex> config(config_mutex_, std::try_to_lock);
        if (config.owns_lock() && qm_callback_->ApplyPendingSettings() != 0)
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not apply the quality-mode settings",
                       __FUNCTION__);
    }
    int result = 0;
    if (!AdaptSendSize(*frame, result))
        return result;
    VideoFrame* processed = nullptr;
    const int32_t pre = vpm_->PreprocessFrame(frame, &processed);
    if (pre == 1)
        return result;
    if (pre < 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Error preprocessing frame %u", __FUNCTION__,
                   frame->timeStamp);
        return result;
    }
    if (pre == 2)
        result |= 1;
    VideoFrame* to_encode = processed ? processed : frame;
    rtp_rtcp_->SetPaddingSize(to_encode->paddingWidth, to_encode->paddingHeight);

    CodecSpecificInfo info{};
    const VideoCodecType type = vcm_->SendCodec();
    CodecSpecificInfo* info_arg = nullptr;
    const VideoContentMetrics* metrics = nullptr;
    if (type == kVideoCodecVP8) {
        info.codecType = type;
        info_arg = &info;
        metrics = vpm_->ContentMetrics();
    } else if (type == kVideoCodecH264 || type == kVideoCodecH264SVC) {
        info.codecType = type;
        info_arg = &info;
    }
    if (vcm_->AddVideoFrame(*to_encode, metrics, info_arg) != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Error encoding frame %u", __FUNCTION__,
                   to_encode->timeStamp);
    return result;
}

void ViEEncoder::PublishPreview(const std::string& name, int angle, const VideoFrame* frame)
{
    const ZezVideoApi* api = GetZezVideoApi();
    if (!api || !api->onVideoRender)
        return;
    if (!frame) {
        api->onVideoRender(name.c_str(), 0, 0, 0, nullptr, nullptr, nullptr, 0);
        return;
    }
    int width = static_cast<int>(frame->width);
    int height = static_cast<int>(frame->height);
    api->onVideoRender(name.c_str(), 0, angle, 0, &width, &height, frame->buffer, frame->timeStamp);
}

void ViEEncoder::DelayChanged(int, int frame_delay)
{
    Trace::Add(kTraceStream, kTraceVideo, ViEId(engine_id_, channel_id_), "%s: %u", __FUNCTION__,
               static_cast<unsigned>(frame_delay));
    frame_delay_ms_ = frame_delay;
    ApplyCameraDelay(true);
    file_recorder_->SetFrameDelay(frame_delay);
}

void ViEEncoder::NoteSendDelay(uint32_t time_stamp)
{
    // Time stamps are the capture time in ms x 90 on the engine's clock; one
    // from elsewhere (a camera's own, a fake clock) is out of range and
    // ignored.
    const uint32_t now = static_cast<uint32_t>(clock_->MillisecondTimestamp() * 90);
    const uint32_t ticks = now - time_stamp;
    if (ticks > kMaxSendDelayMs * 90)
        return;
    const int ms = static_cast<int>(ticks / 90);
    {
        std::lock_guard<std::mutex> g(send_delay_mutex_);
        // About a second's pictures: a key frame's longer encode moves it little.
        send_delay_x16_ = send_delay_x16_ < 0 ? 16 * ms : send_delay_x16_ + ms - (send_delay_x16_ + 8) / 16;
    }
    ApplyCameraDelay(false);
}

void ViEEncoder::ApplyCameraDelay(bool always)
{
    // Held across the RTP module's call, so that the last value computed is
    // the one it keeps (the RTP module calls nothing back under its locks).
    std::lock_guard<std::mutex> g(send_delay_mutex_);
    const int delay = std::clamp(
        frame_delay_ms_.load() + (send_delay_x16_ < 0 ? 0 : (send_delay_x16_ + 8) / 16), -1000, 1000);
    // Steps under 3 ms are noise to lip sync and cost the RTCP sender's lock.
    if (!always && std::abs(delay - camera_delay_ms_) < 3)
        return;
    camera_delay_ms_ = delay;
    rtp_rtcp_->SetCameraDelay(delay);
}

int ViEEncoder::GetPreferedFrameSettings(int& width, int& height, int& frame_rate, float& aspect_ratio)
{
    CriticalSectionScoped lock(*data_cs_);
    width = applied_send_codec_.width;
    height = applied_send_codec_.height;
    frame_rate = applied_send_codec_.maxFramerate;
    aspect_ratio = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
    return 0;
}

void ViEEncoder::InformActualFormat(int width, int height)
{
    {
        CriticalSectionScoped lock(*merge_cs_);
        if (merge_type_ > 0)
            return;
    }
    vcm_->SetCameraResolution(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

void ViEEncoder::InformRotateAngle(int id, int angle, int camera_angle, bool mirror, uint32_t time_ms)
{
    file_recorder_->InformRotateAngle(angle, camera_angle, mirror, time_ms);
    CriticalSectionScoped lock(*data_cs_);
    int& remembered = source_angles_[id];
    if (remembered != angle)
        Trace::Add(kTraceStateInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s(%d, %d)", __FUNCTION__, id,
                   angle);
    rotate_angle_ = angle;
    camera_angle_ = camera_angle;
    mirror_ = mirror ? -1 : 1;
    remembered = angle;
}

void ViEEncoder::ProviderDestroyed(int id)
{
    merger_.RemoveFrameMergeMember(id);
    if (focus_member_id_ == id)
        focus_member_id_ = -1;
}

void ViEEncoder::OnReceivedIntraFrameRequest(int, FrameType type, uint8_t stream_index)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    if (stream_index >= last_intra_request_ms_.size()) {
        Trace::Add(kTraceWarning, kTraceVideo, trace_id, "%s: invalid stream index %u", __FUNCTION__, stream_index);
        return;
    }
    const int64_t now = clock_->MillisecondTimestamp();
    bool retry = false;
    int64_t since = 0;
    {
        CriticalSectionScoped lock(*data_cs_);
        since = now - last_intra_request_ms_[stream_index];
        if (intra_requested_[stream_index] && since < kMinIntraRequestIntervalMs) {
            // One repeat within the second when the key frame answering the last request was lost
            // (or a new loss broke the pictures again).
            if (intra_retried_[stream_index] || since < ViEKeyFrameRepeatAfterMs(rtt_ms_.load())) {
                Trace::Add(kTraceStream, kTraceVideo, trace_id, "%s: Not not encoding new intra due to timing",
                           __FUNCTION__);
                return;
            }
            // The second's own limit still counts from the honoured request.
            intra_retried_[stream_index] = true;
            retry = true;
        } else {
            intra_requested_[stream_index] = true;
            intra_retried_[stream_index] = false;
            last_intra_request_ms_[stream_index] = now;
        }
    }
    if (retry)
        Trace::Add(kTraceStream, kTraceVideo, trace_id, "%s: the receiver still asks %lld ms on: intra again",
                   __FUNCTION__, static_cast<long long>(since));
    vcm_->FrameTypeRequest(type, stream_index);
}

void ViEEncoder::OnReceivedSvcLevelRequest(int id, uint8_t, const uint8_t* request, uint8_t* levels)
{
    if (!request || !levels)
        return;
    vcm_->SetEncoderSendLevel(levels);
    // A forced key frame obeys the same limit as any other intra request.
    if (request[2] & 0x80)
        OnReceivedIntraFrameRequest(id, kVideoFrameKey, 0);
    rtp_rtcp_->SetRTCPApplicationSpecificData(2, kSvcApplicationName, request, 4);
}

void ViEEncoder::OnSLIReceived(int id, uint8_t picture_id) { vcm_->OnSLIReceived(static_cast<uint32_t>(id), picture_id); }

void ViEEncoder::OnRPSIReceived(int id, uint64_t picture_id)
{
    vcm_->OnRPSIReceived(static_cast<uint32_t>(id), picture_id);
}

int32_t ViEEncoder::SendData(FrameType frame_type, uint8_t payload_type, uint32_t time_stamp,
                             const uint8_t* payload_data, uint32_t payload_size,
                             const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* video_header,
                             uint16_t rotation, bool frame_flag, int redundancy)
{
    {
        CriticalSectionScoped lock(*data_cs_);
        if (paused_)
            return 0;
    }
    NoteSendDelay(time_stamp);
    {
        CriticalSectionScoped lock(*callback_cs_);
        if (send_transport_) {
            if (!fragmentation)
                return send_transport_->SendPacket(channel_id_, payload_data, static_cast<int>(payload_size), 1,
                                                   time_stamp) < 0
                           ? -1
                           : 0;
            bool failed = false;
            const uint16_t n = fragmentation->fragmentationVectorSize;
            for (uint16_t i = 0; i < n && send_transport_; ++i) {
                const uint32_t offset = fragmentation->fragmentationOffset[i];
                const uint32_t length = fragmentation->fragmentationLength[i];
                if (offset > payload_size || length > payload_size - offset) {
                    failed = true;
                    break;
                }
                if (send_transport_->SendPacket(channel_id_, payload_data + offset, static_cast<int>(length),
                                                i + 1 == n ? 1 : 0, time_stamp) < 0)
                    failed = true;
            }
            return failed ? -1 : 0;
        }
    }
    last_redundancy_ = redundancy;
    const int level = anti_loss_level_;
    if (level > 0 && 100 * level + 100 > redundancy)
        redundancy = 100 * level + 100;
    if (rotation != last_sent_angle_) {
        Trace::Add(kTraceStateInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s: change encoded frame angle %d ",
                   __FUNCTION__, rotation);
        rtp_rtcp_->SetEncodeRotateAngle((rotation % 360) / 90, true);
        last_sent_angle_ = rotation;
    }
    return rtp_rtcp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), time_stamp, payload_data,
                                       payload_size, fragmentation, video_header, frame_flag, redundancy);
}

int32_t ViEEncoder::CameraOveruseAlert()
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s", __FUNCTION__);
    CriticalSectionScoped lock(*callback_cs_);
    if (codec_observer_)
        codec_observer_->CameraOveruseAlert();
    return 0;
}

int32_t ViEEncoder::SendCodecSize(uint32_t width, uint32_t height)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, channel_id_), "%s: send codec size width %u, height %u",
               __FUNCTION__, width, height);
    CriticalSectionScoped lock(*callback_cs_);
    if (codec_observer_)
        codec_observer_->SendCodecSize(channel_id_, width, height);
    return 0;
}

int32_t ViEEncoder::SendSvcLevel(uint32_t width, uint32_t height, uint32_t spatial_layers,
                                 const uint8_t send_level[4])
{
    CriticalSectionScoped lock(*callback_cs_);
    if (codec_observer_)
        codec_observer_->SendSvcLevel(channel_id_, width, height, spatial_layers, send_level);
    return 0;
}

int32_t ViEEncoder::CodecError(int32_t code, int32_t detail)
{
    CriticalSectionScoped lock(*callback_cs_);
    if (!codec_observer_)
        return -1;
    codec_observer_->CodecError(channel_id_, code, detail);
    return 0;
}

int ViEEncoder::SetDecodeResolution(uint16_t width, uint16_t height)
{
    return vcm_->SetDecodeResolution(width, height) == 0 ? 0 : -1;
}

int ViEEncoder::SetDecodeFrameRate(uint16_t frame_rate) { return vcm_->SetDecodeFrameRate(frame_rate) == 0 ? 0 : -1; }

uint32_t ViEEncoder::EncodeTimerPeriodMs(uint32_t frame_rate) { return frame_rate == 0 ? 0 : 1000 / frame_rate; }

bool ViEEncoder::EncodeTickSkipped(uint32_t frame_rate, uint32_t tick)
{
    const uint32_t i = EncodeTimerPeriodMs(frame_rate);
    if (i == 0)
        return true;
    const uint32_t n = 1000 / i;
    const uint32_t r = 1000 - n * i;
    if (r == 0)
        return false;
    const uint32_t p = (i * frame_rate) / (r % 65536);
    return p != 0 && tick % p == 0;
}

int ViEEncoder::StartEncodeThread()
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    if (encode_event_)
        return 0;
    std::unique_ptr<EventWrapper> event(make_event_());
    if (!event) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "ViEEncoder::StartEncodeThread() failed to allocate event");
        return -1;
    }
    if (!manual_encode_) {
        std::unique_ptr<ThreadWrapper> thread(
            ThreadWrapper::CreateThread(ChannelEncodeThreadFunction, this, kHighestPriority, "EncodingThread"));
        if (!thread) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: could not create encode thread", __FUNCTION__);
            return -1;
        }
        encode_thread_alive_ = true;
        encode_event_ = std::move(event);
        unsigned int thread_id = 0;
        if (!thread->Start(thread_id)) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: could not start encode thread", __FUNCTION__);
            encode_thread_alive_ = false;
            encode_event_.reset();
            return -1;
        }
        encode_thread_ = std::move(thread);
    } else {
        encode_thread_alive_ = true;
        encode_event_ = std::move(event);
    }
    vpm_->EnableTemporalDecimation(false);
    // A rate of 0 leaves the timer off rather than dividing by it.
    if (const uint32_t period = EncodeTimerPeriodMs(frame_rate_); period != 0)
        encode_event_->StartTimer(true, period);
    return 0;
}

void ViEEncoder::StopEncodeThread()
{
    if (!encode_event_)
        return;
    encode_thread_alive_ = false;
    encode_event_->StopTimer();
    encode_event_->Set();
    if (encode_thread_) {
        encode_thread_->SetNotAlive();
        if (!encode_thread_->Stop())
            Trace::Add(kTraceWarning, kTraceVideo, ViEId(engine_id_, channel_id_), "%s: could not stop encode thread",
                       __FUNCTION__);
        encode_thread_.reset();
    }
    encode_event_.reset();
}

bool ViEEncoder::ChannelEncodeThreadFunction(void* obj) { return static_cast<ViEEncoder*>(obj)->ChannelEncodeProcess(); }

bool ViEEncoder::ChannelEncodeProcess()
{
    EventWrapper* event = encode_event_.get();
    if (!event)
        return false;
    switch (event->Wait(500)) {
    case kEventTimeout:
        return true;
    case kEventError:
        return false;
    case kEventSignaled:
        break;
    }
    if (!encode_thread_alive_)
        return false;
    if (merge_disabled_)
        return true;
    if (EncodeTickSkipped(frame_rate_, ++encode_tick_))
        return true;
    ProcessMergeFrame();
    return true;
}

void ViEEncoder::ProcessMergeFrame()
{
    VideoFrame frame;
    if (merger_.Compose(frame) != 0)
        return;
    // A render time equal to the last one would be dropped as a duplicate.
    int64_t render_ms = clock_->MillisecondTimestamp();
    if (static_cast<uint32_t>(render_ms) == last_delivered_time_stamp_ / 90)
        ++render_ms;
    frame.renderTimeMs = render_ms;
    frame.timeStamp = static_cast<uint32_t>(render_ms * 90);
    frame.frameFlags = 1;
    ++merged_pictures_;
    DeliverFrame0(frame, false, 0, nullptr);
}

} // namespace ruvedor
