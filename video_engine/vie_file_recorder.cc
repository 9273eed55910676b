#include "video_engine/vie_file_recorder.h"

#include <cmath>
#include <cstring>

#include "modules/utility/interface/file_recorder.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "voice_engine/main/interface/voe_file.h"

namespace ruvedor {

namespace {

constexpr size_t kFileNameRoom = 1024;

bool IsVideoFormat(FileFormats format)
{
    return format == kFormatAvi || format == kFormatMp4 || format == kFormatRtmp;
}

bool Sideways(int rotation) { return rotation == 90 || rotation == 270; }

int Degrees(int angle) { return ((angle % 360) + 360) % 360; }

} // namespace

ViEFileRecorder::ViEFileRecorder(int trace_id, RecorderFactory factory)
    : voe_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      recorder_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      factory_(std::move(factory)),
      trace_id_(trace_id),
      audio_frame_(new AudioFrame())
{
}

ViEFileRecorder::~ViEFileRecorder()
{
    StopRecording();
    CriticalSectionScoped lock(*recorder_cs_);
    DestroyFileRecorder();
}

void ViEFileRecorder::DestroyFileRecorder()
{
    if (file_recorder_ != nullptr)
        FileRecorder::DestroyFileRecorder(file_recorder_);
    file_recorder_ = nullptr;
}

int ViEFileRecorder::StartRecording(const char* file_nameUTF8, const VideoCodec& codec, AudioSource audio_source,
                                    int audio_channel, const CodecInst& audio_codec, VoiceEngine* voe_ptr,
                                    FileFormats file_format, VideoFillMode fill_mode, FileCallback* callback)
{
    CriticalSectionScoped lock(*recorder_cs_);
    if (file_recorder_ != nullptr) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "ViEFileRecorder::StartRecording() - already recording.");
        return -1;
    }
    if (file_nameUTF8 == nullptr || strnlen(file_nameUTF8, kFileNameRoom) >= kFileNameRoom) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "ViEFileRecorder::StartRecording() - file name too long.");
        return -1;
    }
    if (fill_mode != kFillOwnSize && (codec.width == 0 || codec.height == 0)) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_,
                   "ViEFileRecorder::StartRecording() - crop and pad need a codec size.");
        return -1;
    }
    file_recorder_ = factory_ ? factory_(uint32_t(trace_id_), file_format)
                              : FileRecorder::CreateFileRecorder(uint32_t(trace_id_), file_format, false, nullptr,
                                                                 nullptr, 0, false);
    if (file_recorder_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "ViEFileRecorder::StartRecording() failed to create recoder.");
        return -1;
    }
    if (audio_source == NO_AUDIO || voe_ptr == nullptr) {
        audio_source_ = NO_AUDIO;
        audio_channel_ = -1;
        audio_codec_ = CodecInst();
    } else {
        voe_file_interface_ = VoEFile::GetInterface(voe_ptr);
        if (voe_file_interface_ == nullptr) {
            Trace::Add(kTraceError, kTraceVideo, trace_id_,
                       "ViEFileRecorder::StartRecording() failed to get VEFile interface");
            DestroyFileRecorder();
            return -1;
        }
        audio_source_ = audio_source;
        audio_channel_ = audio_channel;
        audio_codec_ = audio_codec;
    }
    video_codec_ = codec;
    if (codec.codecType == kVideoCodecH264 || codec.codecType == kVideoCodecH264SVC ||
        codec.codecType == kVideoCodecH265 || codec.codecType == kVideoCodecAV1)
        video_codec_.codecSpecific.H264.constParameterSets = 1;  // a file repeats them with every key frame
    fill_mode_ = fill_mode;
    std::snprintf(file_name_, sizeof file_name_, "%s", file_nameUTF8);
    file_recorder_->RegisterEffectFilter(effect_filter_);
    file_recorder_->RegisterModuleFileCallback(callback);
    video_file_started_ = false;
    mirror_ = false;
    is_recording_ = true;
    is_out_stream_started_ = false;
    voe_start_pending_ = false;
    return 0;
}

int ViEFileRecorder::VoeStartRecording(VoEFile* voe, AudioSource source, int channel, const CodecInst& l16)
{
    CodecInst codec = l16;
    switch (source) {
    case MICROPHONE: return voe->StartRecordingMicrophone(this, &codec);
    case PLAYOUT: return voe->StartRecordingPlayout(channel, this, &codec);
    case VOICECALL: return voe->StartRecordingCall(channel, this, &codec);
    default: return 0;
    }
}

bool ViEFileRecorder::OpenFile()
{
    if (file_recorder_->StartRecordingVideoFile(file_name_, audio_codec_, video_codec_, AMRFileStorage,
                                                audio_source_ == NO_AUDIO) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_,
                   "ViEFileRecorder::StartRecording() failed to StartRecordingVideoFile.");
        DestroyFileRecorder();
        return false;
    }
    voe_start_pending_ = voe_file_interface_ != nullptr && audio_source_ != NO_AUDIO;
    return true;
}

void ViEFileRecorder::StartVoiceRecording()
{
    CriticalSectionScoped voe_lock(*voe_cs_);
    VoEFile* voe = nullptr;
    AudioSource source = NO_AUDIO;
    int channel = -1;
    CodecInst l16{};
    {
        CriticalSectionScoped lock(*recorder_cs_);
        // A stop (or a failed file) since the first frame leaves nothing to start.
        if (!voe_start_pending_ || !is_recording_ || file_recorder_ == nullptr || voe_file_interface_ == nullptr)
            return;
        voe_start_pending_ = false;
        voe = voe_file_interface_;
        source = audio_source_;
        channel = audio_channel_;
        l16.pltype = 96;
        std::snprintf(l16.plname, sizeof l16.plname, "%s", "L16");
        l16.plfreq = audio_codec_.plfreq;
        l16.pacsize = audio_codec_.plfreq / 100;
        l16.channels = 1;
        l16.rate = 16 * audio_codec_.plfreq;
        // Written from the voice engine's first block on.
        is_out_stream_started_ = true;
    }
    // Without the recorder lock: the voice engine takes its file lock here,
    // under which its thread calls Write, which takes the recorder lock.
    const int result = VoeStartRecording(voe, source, channel, l16);
    if (result >= 0) {
        voe_started_ = true;
        return;
    }
    CriticalSectionScoped lock(*recorder_cs_);
    is_out_stream_started_ = false;
    if (file_recorder_ == nullptr)
        return;
    auto* callback = const_cast<FileCallback*>(file_recorder_->callback());
    file_recorder_->RegisterModuleFileCallback(nullptr);
    Trace::Add(kTraceError, kTraceVideo, trace_id_, "ViEFileRecorder::StartRecording() failed to start recording audio");
    if (callback != nullptr)
        callback->RecordFileEnded(trace_id_, file_name_, result);
    DestroyFileRecorder();
}

void ViEFileRecorder::VoeStopRecording(VoEFile* voe, AudioSource source, int channel)
{
    int result = 0;
    switch (source) {
    case MICROPHONE: result = voe->StopRecordingMicrophone(); break;
    case PLAYOUT: result = voe->StopRecordingPlayout(channel); break;
    case VOICECALL: result = voe->StopRecordingCall(channel); break;
    default: break;
    }
    if (result != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id_,
                   "ViEFileRecorder::StopRecording() failed to stop recording audio");
}

int ViEFileRecorder::StopRecording()
{
    CriticalSectionScoped voe_lock(*voe_cs_);
    VoEFile* voe = nullptr;
    AudioSource source = NO_AUDIO;
    int channel = -1;
    {
        CriticalSectionScoped lock(*recorder_cs_);
        is_recording_ = false;
        voe_start_pending_ = false;
        voe = voe_file_interface_;
        source = audio_source_;
        channel = audio_channel_;
    }
    // Outside the recorder lock: the voice engine's thread may be waiting in Write.
    if (voe != nullptr && voe_started_)
        VoeStopRecording(voe, source, channel);
    voe_started_ = false;
    CriticalSectionScoped lock(*recorder_cs_);
    is_out_stream_started_ = false;
    if (voe_file_interface_ != nullptr) {
        voe_file_interface_->Release();
        voe_file_interface_ = nullptr;
    }
    if (file_recorder_ != nullptr && file_recorder_->IsRecording() && file_recorder_->StopRecording() != 0)
        return -1;
    DestroyFileRecorder();
    video_file_started_ = false;
    mirror_ = false;
    return 0;
}

int ViEFileRecorder::SetRecordPause(bool pause)
{
    // A stop releases the voice engine's interface only under this lock.
    CriticalSectionScoped voe_lock(*voe_cs_);
    VoEFile* voe = nullptr;
    AudioSource source = NO_AUDIO;
    int channel = -1;
    {
        CriticalSectionScoped lock(*recorder_cs_);
        voe = voe_file_interface_;
        source = audio_source_;
        channel = audio_channel_;
    }
    if (voe != nullptr) {
        if (source == MICROPHONE)
            voe->PauseRecordingMicrophone(pause);
        else if (source == PLAYOUT)
            voe->PauseRecordingPlayout(channel, pause);
        else if (source == VOICECALL)
            voe->PauseRecordingCall(channel, pause);
    }
    // Under the lock: a stop may destroy the file recorder meanwhile.
    CriticalSectionScoped lock(*recorder_cs_);
    return file_recorder_ != nullptr ? file_recorder_->SetRecordPause(pause) : -1;
}

bool ViEFileRecorder::RecordingStarted()
{
    CriticalSectionScoped lock(*recorder_cs_);
    return file_recorder_ != nullptr && file_recorder_->IsRecording();
}

void ViEFileRecorder::SetFrameDelay(int frame_delay)
{
    CriticalSectionScoped lock(*recorder_cs_);
    frame_delay_ = frame_delay;
}

int ViEFileRecorder::RegisterEffectFilter(ViEEffectFilter* effect_filter)
{
    CriticalSectionScoped lock(*recorder_cs_);
    effect_filter_ = effect_filter;
    if (file_recorder_ != nullptr)
        file_recorder_->RegisterEffectFilter(effect_filter);
    return 0;
}

ViEEffectFilter* ViEFileRecorder::EffectFilter()
{
    CriticalSectionScoped lock(*recorder_cs_);
    return effect_filter_;
}

void ViEFileRecorder::InformRotateAngle(int angle, int, bool mirror, uint32_t)
{
    CriticalSectionScoped lock(*recorder_cs_);
    if (!video_file_started_) {
        rotation_ = Degrees(angle);
        mirror_ = mirror;
    } else if (mirror != mirror_) {
        // Another camera: the picture keeps the orientation it started with.
        if ((previous_angle_ + angle) % 180 == 0)
            rotation_ = Degrees(previous_angle_ + angle - rotation_);
        mirror_ = mirror;
    }
    previous_angle_ = angle;
}

bool ViEFileRecorder::FitFrame(const VideoFrame& frame, bool already_rotated)
{
    const int rotation = already_rotated ? 0 : rotation_;
    const int fw = int(frame.width), fh = int(frame.height);
    if (fill_mode_ == kFillCrop || fill_mode_ == kFillPad) {
        const int64_t cw = video_codec_.width, ch = video_codec_.height;
        const int64_t rw = Sideways(rotation) ? fh : fw;
        const int64_t rh = Sideways(rotation) ? fw : fh;
        const bool by_width = fill_mode_ == kFillPad ? rh * cw <= rw * ch : rh * cw >= rw * ch;
        int ow = 0, oh = 0;
        if (by_width) {
            ow = int((rw + 7) / 8 * 8);
            oh = int(rw * ch / cw / 4 * 4);
        } else {
            oh = int(rh / 4 * 4);
            ow = int((rh * cw / ch + 7) / 8 * 8);
        }
        const int bytes = CalcBufferSize(kI420, ow, oh);
        if (bytes <= 0 || ow <= 0 || oh <= 0)
            return false;
        record_frame_.VerifyAndAllocate(uint32_t(bytes));
        record_frame_.timeStamp = frame.timeStamp;
        record_frame_.renderTimeMs = frame.renderTimeMs;
        record_frame_.rotation = frame.rotation;
        record_frame_.frameFlags = frame.frameFlags;
        record_frame_.sourceWidth = frame.sourceWidth;
        record_frame_.sourceHeight = frame.sourceHeight;
        record_frame_.width = uint32_t(ow);
        record_frame_.height = uint32_t(oh);
        record_frame_.length = uint32_t(bytes);
        const size_t luma = size_t(ow) * size_t(oh);
        std::memset(record_frame_.buffer, 0, luma);
        std::memset(record_frame_.buffer + luma, 128, size_t(bytes) - luma);
        if (ow > rw || oh > rh) {
            if (rotation != 0) {
                if (I420Rotate(record_frame_.buffer, ow, oh, frame.buffer, fw, fh, rotation) != 0) {
                    Trace::Add(kTraceError, kTraceVideo, trace_id_,
                               "ViEFileRecorder::RecordVideoFrame() I420Rotate failed.");
                    return false;
                }
            } else if (I420Memcpy(record_frame_.buffer, ow, oh, frame.buffer, fw, fh, (ow - fw) / 2,
                                  (oh - fh) / 2) != 0) {
                Trace::Add(kTraceError, kTraceVideo, trace_id_,
                           "ViEFileRecorder::RecordVideoFrame() I420Memcpy failed.");
                return false;
            }
        } else {
            // The centre of the source, in its own orientation.
            const int dw = Sideways(rotation) ? oh : ow;
            const int dh = Sideways(rotation) ? ow : oh;
            int wout = 0, hout = 0;
            if (Qx_ConvertToI420(kI420, frame.buffer, (fw - dw) / 2 & ~1, (fh - dh) / 2 & ~1, fw, fh,
                                 int(frame.length), dw, dh, rotation, record_frame_.buffer, wout, hout) != 0) {
                Trace::Add(kTraceError, kTraceVideo, trace_id_,
                           "ViEFileRecorder::RecordVideoFrame() Qx_ConvertToI420 failed.");
                return false;
            }
        }
        return true;
    }
    record_frame_.VerifyAndAllocate(frame.length);
    if (already_rotated || rotation == 0)
        return record_frame_.CopyFrame(frame) == 0;
    int wout = 0, hout = 0;
    if (Qx_ConvertToI420(kI420, frame.buffer, 0, 0, fw, fh, int(frame.length), fw, fh, rotation,
                         record_frame_.buffer, wout, hout) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_,
                   "ViEFileRecorder::RecordVideoFrame() Qx_ConvertToI420 failed.");
        return false;
    }
    record_frame_.timeStamp = frame.timeStamp;
    record_frame_.renderTimeMs = frame.renderTimeMs;
    record_frame_.rotation = frame.rotation;
    record_frame_.width = uint32_t(wout);
    record_frame_.height = uint32_t(hout);
    record_frame_.length = uint32_t(CalcBufferSize(kI420, wout, hout));
    return true;
}

void ViEFileRecorder::RecordVideoFrame(const VideoFrame& video_frame, bool already_rotated)
{
    if (RecordFrame(video_frame, already_rotated))
        StartVoiceRecording();
}

bool ViEFileRecorder::RecordFrame(const VideoFrame& video_frame, bool already_rotated)
{
    CriticalSectionScoped lock(*recorder_cs_);
    if (file_recorder_ == nullptr || !is_recording_ || video_frame.buffer == nullptr)
        return false;
    if (!FitFrame(video_frame, already_rotated))
        return false;
    record_frame_.timeStamp = video_frame.timeStamp - uint32_t(frame_delay_ * 90);
    record_frame_.renderTimeMs = video_frame.renderTimeMs - frame_delay_;
    record_frame_.rotation = uint32_t(Degrees(int(video_frame.rotation) - rotation_));
    const bool first = !video_file_started_;
    if (first) {
        video_file_started_ = true;
        if (fill_mode_ == kFillOwnSize) {
            const double w = record_frame_.width, h = record_frame_.height;
            if (video_codec_.width != 0 && video_codec_.height != 0 && w > 0 && h > 0) {
                // The codec's pixel count in the picture's shape, in multiples of 16.
                const double s = std::sqrt(double(video_codec_.width) * video_codec_.height / (w * h));
                video_codec_.width = uint16_t((int(s * w) + 8) & 0xfff0);
                video_codec_.height = uint16_t((int(s * h) + 8) & 0xfff0);
            } else {
                video_codec_.width = uint16_t(record_frame_.width);
                video_codec_.height = uint16_t(record_frame_.height);
            }
        }
        if (!OpenFile())
            return false;
    }
    if (file_recorder_ != nullptr && file_recorder_->IsRecording() &&
        IsVideoFormat(file_recorder_->RecordingFileFormat()))
        file_recorder_->RecordVideoToFile(record_frame_);
    return first && voe_start_pending_;
}

bool ViEFileRecorder::Write(const void* buf, int len)
{
    CriticalSectionScoped lock(*recorder_cs_);
    if (!is_out_stream_started_)
        return true;
    if (len < 0 || len % 160 != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id_, "Audio length not supported: %d.", len);
        return true;
    }
    AudioFrame& frame = *audio_frame_;
    const int samples = len / 2;
    frame.id_ = audio_channel_;
    frame.timeStamp_ = 0;
    frame.num_channels_ = 1;
    frame.speech_type_ = AudioFrame::kUndefined;
    frame.vad_activity_ = AudioFrame::kVadUnknown;
    frame.energy_ = 0xFFFFFFFF;
    frame.volume_ = -1;
    if (samples > AudioFrame::kMaxAudioFrameSizeSamples) {
        frame.samples_per_channel_ = 0;
        frame.sample_rate_hz_ = 0;
    } else {
        frame.samples_per_channel_ = uint16_t(samples);
        frame.sample_rate_hz_ = samples * 100;
        if (buf != nullptr)
            std::memcpy(frame.data_, buf, size_t(samples) * 2);
        else
            std::memset(frame.data_, 0, size_t(samples) * 2);
    }
    if (file_recorder_ != nullptr && file_recorder_->IsRecording()) {
        const TickTime now = TickTime::Now();
        file_recorder_->RecordAudioToFile(frame, &now, 0, true);
    }
    return true;
}

} // namespace ruvedor
