#include "video_engine/vie_file_impl.h"

#include <cstdio>
#include <cstring>

#include "modules/media_file/source/avi_file.h"
#include "modules/media_file/source/mp4_file.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_channel.h"
#include "video_engine/vie_channel_manager.h"
#include "video_engine/vie_file_image.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_file_player.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_input_manager.h"

namespace ruvedor {

namespace {

const char* FileText(const char* text) { return text ? text : ""; }

bool IsFileId(int id) { return id >= kViEFileIdMin && id <= kViEFileIdMax; }

// The '.' before the extension: one in a folder's name would move the piece
// into another folder.
const char* LastDotOfName(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    return dot != nullptr && (slash == nullptr || dot > slash) ? dot : nullptr;
}

// The engine's error code for a picture or image operation that cannot be
// carried out.

} // namespace

ViEFileImpl::ViEFileImpl(ViESharedData* shared_data)
    : ViEInterfaceImpl(shared_data, "ViEFileImpl",
                       {"ViEFile::Release()", "ViEFile release too many times", "ViEFile reference count: %d", true}),
      observer_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel))
{
}

int ViEFileImpl::TraceId(int id) const { return ViEId(shared_data_->instance_id(), id); }

bool ViEFileImpl::PlayerMissing(const char* op, const ViEFilePlayer* player, int file_id)
{
    if (player)
        return false;
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: File with id %d is not playing.", op, file_id);
    shared_data_->SetLastError(kViEFileNotPlaying);
    return true;
}

template <typename Op>
int ViEFileImpl::OnPlayer(const char* op, int file_id, Op body)
{
    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViEFilePlayer* player = is.FilePlayer(file_id);
    if (PlayerMissing(op, player, file_id))
        return -1;
    return body(player);
}

// RTP dump playback.

int ViEFileImpl::StartPlayingRtpFile(int channel, const char*)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(channel: %d)", __func__, channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    if (!cs.Channel(channel)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(channel), "%s: Channel %d does not exist", __func__, channel);
        shared_data_->SetLastError(kViEBaseInvalidChannelId);
        return -1;
    }
    // The channel has no dump player yet.
    shared_data_->SetLastError(kViEFileUnknownError);
    return -1;
}

int ViEFileImpl::StopPlayingRtpFile(int channel) { return StartPlayingRtpFile(channel, nullptr); }

int ViEFileImpl::PausePlayingRtpFile(int channel, bool) { return StartPlayingRtpFile(channel, nullptr); }

// File players.

int ViEFileImpl::StartPlay(const char* op, const char* file_nameUTF8, int& file_id, bool loop, bool play_status,
                           FileFormats file_format, bool play_audio_locally)
{
    if (!shared_data_->Initialized()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s - ViE instance %d not initialized", op,
                   shared_data_->instance_id());
        shared_data_->SetLastError(kViENotInitialized);
        return -1;
    }
    VoiceEngine* voice = shared_data_->channel_manager()->GetVoiceEngine();
    const int result = shared_data_->input_manager()->CreateFilePlayer(file_nameUTF8, play_status, loop,
                                                                       file_format, voice, file_id,
                                                                       play_audio_locally);
    if (result != 0) {
        shared_data_->SetLastError(result);
        return -1;
    }
    return 0;
}

int ViEFileImpl::StartPlayFile(const char* file_nameUTF8, int& file_id, bool loop, FileFormats file_format)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s:%s, loop:%d", __func__, FileText(file_nameUTF8), loop);
    // A generic (streamed) file is never looped.
    const bool loops = loop && file_format != kFormatRtmp && file_format != kFormatRtmpAudio;
    return StartPlay(__func__, file_nameUTF8, file_id, loops, false, file_format, false);
}

int ViEFileImpl::StartPlayFileLocally(const char* file_nameUTF8, int& file_id, bool play_audio_locally, bool loop,
                                      bool play_status, FileFormats file_format)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s:%s, audio:%d, loop:%d", __func__, FileText(file_nameUTF8),
               play_audio_locally, loop);
    return StartPlay(__func__, file_nameUTF8, file_id, loop, play_status, file_format, play_audio_locally);
}

int ViEFileImpl::StopPlayFile(int file_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    {
        ViEInputManagerScoped is(*shared_data_->input_manager());
        if (PlayerMissing(__func__, is.FilePlayer(file_id), file_id))
            return -1;
    }
    return shared_data_->input_manager()->DestroyFilePlayer(file_id);
}

int ViEFileImpl::SetPlayStatus(int file_id, bool play_status)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) { return p->SetPlayStatus(play_status); });
}

int ViEFileImpl::Proceed(int file_id, int count)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) { return p->Proceed(count); });
}

int ViEFileImpl::SeekAvi(int file_id, uint32_t position_ms)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) { return p->SeekAvi(position_ms); });
}

int ViEFileImpl::RegisterObserver(int file_id, ViEFileObserver& observer)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) {
        if (p->IsObserverRegistered()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(file_id), "%s: Observer already registered", __func__);
            shared_data_->SetLastError(kViEFileObserverAlreadyRegistered);
            return -1;
        }
        if (p->RegisterObserver(observer) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(file_id), "%s: Failed to register observer", __func__);
            shared_data_->SetLastError(kViEFileUnknownError);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::DeregisterObserver(int file_id, ViEFileObserver&)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) {
        if (!p->IsObserverRegistered()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(file_id), "%s: No Observer registered", __func__);
            shared_data_->SetLastError(kViEFileObserverNotRegistered);
            return -1;
        }
        if (p->DeRegisterObserver() != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(file_id), "%s: Failed to deregister observer", __func__);
            shared_data_->SetLastError(kViEFileUnknownError);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::SendFileOnChannel(int file_id, int video_channel, int merge_type)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(file_id), "%s: Channel %d doesn't exist", __func__,
                   video_channel);
        shared_data_->SetLastError(kViEFileInvalidChannelId);
        return -1;
    }
    ViEInputManagerScoped is(*shared_data_->input_manager());
    if (merge_type <= 0 && is.FrameProvider(encoder)) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(file_id),
                   "%s: Channel %d already connected to a capture device or file.", __func__, video_channel);
        shared_data_->SetLastError(kViEFileInputAlreadyConnected);
        return -1;
    }
    ViEFilePlayer* player = is.FilePlayer(file_id);
    if (PlayerMissing(__func__, player, file_id))
        return -1;
    if (player->RegisterFrameCallback(video_channel, encoder) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(file_id), "%s: Failed to register frame callback.", __func__);
        shared_data_->SetLastError(kViEFileUnknownError);
        return -1;
    }
    encoder->AddFrameMergeMember(file_id, merge_type);
    return 0;
}

int ViEFileImpl::StopSendFileOnChannel(int video_channel, int file_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(video_channel: %d)", __func__, video_channel);
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEEncoder* encoder = cs.Encoder(video_channel);
    if (!encoder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Channel %d doesn't exist", __func__,
                   video_channel);
        shared_data_->SetLastError(kViEFileInvalidChannelId);
        return -1;
    }
    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViEFrameProviderBase* provider =
        file_id <= 0 ? is.FrameProvider(encoder) : static_cast<ViEFrameProviderBase*>(is.FilePlayer(file_id));
    if (provider && IsFileId(provider->Id())) {
        encoder->RemoveFrameMergeMember(provider->Id());
        if (provider->DeregisterFrameCallback(encoder) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(video_channel), "%s: Failed to deregister file from channel %d",
                       __func__, video_channel);
            shared_data_->SetLastError(kViEFileUnknownError);
        }
        return 0;
    }
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(video_channel), "%s: No file connected to Channel %d", __func__,
               video_channel);
    shared_data_->SetLastError(kViEFileNotConnected);
    return 0;
}

int ViEFileImpl::StartPlayFileAsMicrophone(int file_id, int audio_channel, bool mix_microphone, float volume_scaling)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) {
        if (p->SendAudioOnChannel(audio_channel, mix_microphone, volume_scaling) != 0) {
            shared_data_->SetLastError(kViEFileVoEFailure);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::StopPlayFileAsMicrophone(int file_id, int audio_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) {
        if (p->StopSendAudioOnChannel(audio_channel) != 0) {
            shared_data_->SetLastError(kViEFileVoEFailure);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::StartPlayAudioLocally(int file_id, int audio_channel, float volume_scaling)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) {
        if (p->PlayAudioLocally(audio_channel, volume_scaling) != 0) {
            shared_data_->SetLastError(kViEFileVoEFailure);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::StopPlayAudioLocally(int file_id, int audio_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s(file_id: %d)", __func__, file_id);
    return OnPlayer(__func__, file_id, [&](ViEFilePlayer* p) {
        if (p->StopPlayAudioLocally(audio_channel) != 0) {
            shared_data_->SetLastError(kViEFileVoEFailure);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::GetFileInformation(const char* file_name, VideoCodec& video_codec, CodecInst& audio_codec,
                                    unsigned& frame_count, unsigned& key_frame_interval, FileFormats file_format)
{
    return ViEFilePlayer::GetFileInformation(shared_data_->instance_id(), file_name, video_codec, audio_codec,
                                             frame_count, key_frame_interval, file_format);
}

int ViEFileImpl::GetFileDuration(const char* file_name, unsigned& duration, FileFormats file_format)
{
    return ViEFilePlayer::GetFileDuration(shared_data_->instance_id(), file_name, file_format, duration);
}

// Recording settings and file utilities.

int ViEFileImpl::SetRecordObserver(ViEFileObserver* observer)
{
    CriticalSectionScoped lock(*observer_cs_);
    record_observer_ = observer;
    return 0;
}

ViEFileObserver* ViEFileImpl::RecordObserver()
{
    CriticalSectionScoped lock(*observer_cs_);
    return record_observer_;
}

int ViEFileImpl::SetRecordFileMaxSize(int max_size, int file_count)
{
    max_file_size_.store(max_size);
    split_file_count_.store(file_count);
    return 0;
}

int ViEFileImpl::SetRecordFileSplitInterval(int interval_ms, int file_count)
{
    split_interval_ms_.store(interval_ms);
    split_file_count_.store(file_count);
    return 0;
}

int ViEFileImpl::SetRecordInterval(int first, int second)
{
    record_interval_first_.store(first);
    record_interval_second_.store(second);
    return 0;
}

int ViEFileImpl::SetEncrypt(int first, int second)
{
    encrypt_first_.store(first);
    encrypt_second_.store(second);
    return 0;
}

int ViEFileImpl::Merge(const char** file_names, int number_of_files, int value1, int value2, const char* output_name,
                       int& failed_index)
{
    return Mp4File::Merge(file_names, number_of_files, value1 != 0, value2 != 0, output_name, failed_index);
}

int ViEFileImpl::RegisterExceptionEventCallback(void (*callback)(int, int, const char*))
{
    GenericVideoFile::RegisterExceptionEventCallback(callback);
    return 0;
}

int ViEFileImpl::RecoverVideoFile(const char* file_name, FileFormats file_format)
{
    if (file_name == nullptr)
        return -1;
    if (file_format == kFormatAvi) {
        AviFile file;
        return file.Recover(file_name);
    }
    if (file_format == kFormatMp4) {
        Mp4File file(false, false, false);
        return file.Recover(file_name);
    }
    return -1;
}

// Recordings: each capture device, channel encoder (outgoing) and channel
// (incoming) owns a recorder.

namespace {

enum RecordSource { kCapturer, kOutgoing, kIncoming };

} // namespace

template <typename Op>
int ViEFileImpl::OnRecorder(const char* op, int source, int id, int missing_code, Op body)
{
    // The channel manager's accessor first, as every connection takes them.
    ViEChannelManagerScoped cs(*shared_data_->channel_manager());
    ViEInputManagerScoped is(*shared_data_->input_manager());
    ViEFileRecorder* recorder = nullptr;
    ViEChannel* channel = nullptr;
    if (source == kCapturer) {
        if (ViECapturer* capturer = is.Capture(id))
            recorder = &capturer->GetCaptureFileRecorder();
    } else {
        channel = cs.Channel(id);
        if (source == kOutgoing) {
            if (ViEEncoder* encoder = cs.Encoder(id))
                recorder = &encoder->GetOutgoingFileRecorder();
        } else if (channel) {
            recorder = &channel->GetIncomingFileRecorder();
        }
    }
    if (!recorder) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(id),
                   source == kCapturer ? "%s: Capturer %d doesn't exist" : "%s: Channel %d doesn't exist", op, id);
        shared_data_->SetLastError(missing_code);
        return -1;
    }
    return body(*recorder, channel);
}

int ViEFileImpl::StartRecord(const char* op, int source, int id, const char* file_nameUTF8, AudioSource audio_source,
                             const CodecInst& audio_codec, const VideoCodec& video_codec, FileFormats file_format,
                             VideoFillMode fill_mode)
{
    return OnRecorder(op, source, id, kViEFileInvalidChannelId, [&](ViEFileRecorder& recorder, ViEChannel* channel) {
        if (recorder.RecordingStarted()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(id),
                       source == kCapturer ? "%s: Already recording outgoing video on Capturer %d"
                       : source == kOutgoing ? "%s: Already recording outgoing video on channel %d"
                                             : "%s: Already recording incoming video on channel %d",
                       op, id);
            shared_data_->SetLastError(kViEFileAlreadyRecording);
            return -1;
        }
        int audio_channel = -1;
        if (audio_source != NO_AUDIO && source != kCapturer) {
            if (!channel)
                return -1;
            audio_channel = channel->VoiceChannel();
        }
        VoiceEngine* voice = shared_data_->channel_manager()->GetVoiceEngine();
        if (audio_source != NO_AUDIO && !voice) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(id),
                       "%s: Can't access voice engine. Have SetVoiceEngine been called?", op);
            shared_data_->SetLastError(kViEFileVoENotSet);
            return -1;
        }
        if (recorder.StartRecording(file_nameUTF8, video_codec, audio_source, audio_channel, audio_codec, voice,
                                    file_format, fill_mode, this) != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(id), "%s: Failed to start recording. Check arguments.", op);
            shared_data_->SetLastError(kViEFileUnknownError);
            return -1;
        }
        return 0;
    });
}

int ViEFileImpl::StopRecord(const char* op, int source, int id, int missing_code, const char* refusal)
{
    return OnRecorder(op, source, id, missing_code, [&](ViEFileRecorder& recorder, ViEChannel* channel) {
        const int result = recorder.StopRecording();
        if (result != 0) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(id), refusal, op, id);
            shared_data_->SetLastError(kViEFileUnknownError);
        }
        if (source == kIncoming)
            channel->ReleaseIncomingFileRecorder();
        return result != 0 ? -1 : 0;
    });
}

int ViEFileImpl::PauseRecord(const char* op, int source, int id, bool pause, const char* not_recording,
                             TraceLevel level)
{
    return OnRecorder(op, source, id, kViEFileInvalidChannelId, [&](ViEFileRecorder& recorder, ViEChannel*) {
        if (!recorder.RecordingStarted()) {
            Trace::Add(level, kTraceVideo, TraceId(id), not_recording, op, id);
            shared_data_->SetLastError(kViEFileNotRecording);
            return -1;
        }
        return recorder.SetRecordPause(pause);
    });
}

int ViEFileImpl::StartRecordCapturingVideo(int capture_id, const char* file_nameUTF8, AudioSource audio_source,
                                           const CodecInst& audio_codec, const VideoCodec& video_codec,
                                           FileFormats file_format, VideoFillMode fill_mode)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s capture_id: %d)", __func__, capture_id);
    return StartRecord(__func__, kCapturer, capture_id, file_nameUTF8, audio_source, audio_codec, video_codec,
                       file_format, fill_mode);
}

int ViEFileImpl::StartRecordOutgoingVideo(int video_channel, const char* file_nameUTF8, AudioSource audio_source,
                                          const CodecInst& audio_codec, const VideoCodec& video_codec,
                                          FileFormats file_format, VideoFillMode fill_mode)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s video_channel: %d)", __func__, video_channel);
    return StartRecord(__func__, kOutgoing, video_channel, file_nameUTF8, audio_source, audio_codec, video_codec,
                       file_format, fill_mode);
}

int ViEFileImpl::StartRecordIncomingVideo(int video_channel, const char* file_nameUTF8, AudioSource audio_source,
                                          const CodecInst& audio_codec, const VideoCodec& video_codec,
                                          FileFormats file_format, VideoFillMode fill_mode)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s video_channel: %d)", __func__, video_channel);
    return StartRecord(__func__, kIncoming, video_channel, file_nameUTF8, audio_source, audio_codec, video_codec,
                       file_format, fill_mode);
}

int ViEFileImpl::StopRecordCapturingVideo(int capture_id)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s capture_id: %d)", __func__, capture_id);
    return StopRecord(__func__, kCapturer, capture_id, kViECaptureDeviceDoesNotExist,
                      "%s: Failed to stop recording of Capturer %d.");
}

int ViEFileImpl::StopRecordOutgoingVideo(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s video_channel: %d)", __func__, video_channel);
    return StopRecord(__func__, kOutgoing, video_channel, kViEFileInvalidChannelId,
                      "%s: Failed to stop recording of channel %d.");
}

int ViEFileImpl::StopRecordIncomingVideo(int video_channel)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s video_channel: %d)", __func__, video_channel);
    return StopRecord(__func__, kIncoming, video_channel, kViEFileInvalidChannelId,
                      "%s: Failed to stop recording of channel %d.");
}

int ViEFileImpl::SetCapturingRecordPause(int capture_id, bool pause)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s capture_id: %d, pause:%s)", __func__, capture_id,
               pause ? "true" : "false");
    return PauseRecord(__func__, kCapturer, capture_id, pause, "%s: capturer %d is not recording.", kTraceError);
}

int ViEFileImpl::SetOutgoingRecordPause(int video_channel, bool pause)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s video_channel: %d, pause:%s)", __func__, video_channel,
               pause ? "true" : "false");
    return PauseRecord(__func__, kOutgoing, video_channel, pause, "%s: Channel %d is not recording.", kTraceError);
}

int ViEFileImpl::SetIncomingRecordPause(int video_channel, bool pause)
{
    Trace::Add(kTraceApiCall, kTraceVideo, TraceId(), "%s video_channel: %d, pause:%s)", __func__, video_channel,
               pause ? "true" : "false");
    return PauseRecord(__func__, kIncoming, video_channel, pause, "%s: Channel %d is not recording.",
                       kTraceWarning);
}

// Not on this platform.

int ViEFileImpl::Unsupported(const char* op)
{
    Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s: Unsupported OS", op);
    return -1;
}

int ViEFileImpl::MediaInitiate(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaCreate(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaDestroy(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaAddStream(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaAddProxy(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaDeleteStream(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaGetMediaInfo(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaSetMediaInfo(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaStartStream(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaStartAllStream(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaAddProcess(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaDeleteProcess(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaStartProcess(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaProcessRegisterTrack(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaProcessDeRegisterTrack(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaProcessSetLayout(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaAddOutput(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaDeleteOutput(...) { return Unsupported(__func__); }
int ViEFileImpl::MediaStop(...) { return Unsupported(__func__); }

// Pictures and image files: the snapshots and images of the render and
// capture sides.

int ViEFileImpl::GetRenderSnapshot(int video_channel, const char* file_nameUTF8, ImageFileFormat format)
{
    return ViEFileImage::GetRenderSnapshot(*shared_data_, video_channel, file_nameUTF8, format);
}
int ViEFileImpl::GetRenderSnapshot(int video_channel, ViEPicture& picture)
{
    return ViEFileImage::GetRenderSnapshot(*shared_data_, video_channel, picture);
}
int ViEFileImpl::GetCaptureDeviceSnapshot(int capture_id, const char* file_nameUTF8, ImageFileFormat format)
{
    return ViEFileImage::GetCaptureDeviceSnapshot(*shared_data_, capture_id, file_nameUTF8, format);
}
int ViEFileImpl::GetCaptureDeviceSnapshot(int capture_id, ViEPicture& picture)
{
    return ViEFileImage::GetCaptureDeviceSnapshot(*shared_data_, capture_id, picture);
}
int ViEFileImpl::SetCaptureDeviceImage(int capture_id, const char* file_nameUTF8)
{
    return ViEFileImage::SetCaptureDeviceImage(*shared_data_, capture_id, file_nameUTF8);
}
int ViEFileImpl::SetCaptureDeviceImage(int capture_id, const ViEPicture& picture)
{
    return ViEFileImage::SetCaptureDeviceImage(*shared_data_, capture_id, picture);
}
int ViEFileImpl::FreePicture(ViEPicture& picture) { return ViEFileImage::FreePicture(*shared_data_, picture); }
int ViEFileImpl::SetRenderStartImage(int video_channel, const char* file_nameUTF8)
{
    return ViEFileImage::SetRenderStartImage(*shared_data_, video_channel, file_nameUTF8);
}
int ViEFileImpl::SetRenderStartImage(int video_channel, const ViEPicture& picture)
{
    return ViEFileImage::SetRenderStartImage(*shared_data_, video_channel, picture);
}
int ViEFileImpl::SetRenderTimeoutImage(int video_channel, const char* file_nameUTF8, unsigned int timeout_ms)
{
    return ViEFileImage::SetRenderTimeoutImage(*shared_data_, video_channel, file_nameUTF8, timeout_ms);
}
int ViEFileImpl::SetRenderTimeoutImage(int video_channel, const ViEPicture& picture, unsigned int timeout_ms)
{
    return ViEFileImage::SetRenderTimeoutImage(*shared_data_, video_channel, picture, timeout_ms);
}
int ViEFileImpl::ConvertImage(const char* in_file_nameUTF8, ImageFileFormat in_format, const char* out_file_nameUTF8,
                              ImageFileFormat out_format, int width, int height)
{
    return ViEFileImage::ConvertImage(*shared_data_, in_file_nameUTF8, in_format, out_file_nameUTF8, out_format, width,
                                      height);
}

// FileCallback of the recordings.

void ViEFileImpl::RecordNotification(int32_t, const char* file_name, uint32_t)
{
    if (ViEFileObserver* observer = RecordObserver())
        observer->RecordFileBegin(file_name);
}

void ViEFileImpl::RecordFileEnded(int32_t id, const char* file_name, int32_t status)
{
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "%s(%d, %s, %d)", __func__, id, FileText(file_name), status);
    if (ViEFileObserver* observer = RecordObserver())
        observer->RecordFileEnded(file_name, status, 0, 0);
}

void ViEFileImpl::VideoRecordFileEnded(int32_t id, const char* file_name, int32_t status, int32_t value1,
                                       int32_t value2)
{
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "%s(%d, %s, %d, %d, %d)", __func__, id, FileText(file_name), status,
               value1, value2);
    if (ViEFileObserver* observer = RecordObserver())
        observer->RecordFileEnded(file_name, status, value1, value2);
}

void ViEFileImpl::RecordError(int32_t id, const char* file_name, int32_t error)
{
    Trace::Add(kTraceError, kTraceVideo, -1, "%s(%d, %s, %d)", __func__, id, FileText(file_name), error);
    if (ViEFileObserver* observer = RecordObserver())
        observer->RecordError(file_name, error, 0, 0);
}

void ViEFileImpl::VideoRecordError(int32_t id, const char* file_name, int32_t error, int32_t value1, int32_t value2)
{
    Trace::Add(kTraceError, kTraceVideo, -1, "%s(%d, %s, %d, %d, %d)", __func__, id, FileText(file_name), error,
               value1, value2);
    if (ViEFileObserver* observer = RecordObserver())
        observer->RecordError(file_name, error, value1, value2);
}

void ViEFileImpl::RecordAttributes(int32_t, int32_t& first_interval, int32_t& max_size, int32_t& second_interval,
                                   int32_t& split_interval_ms, bool& first_flag, bool& second_flag)
{
    first_interval = record_interval_first_.load();
    max_size = max_file_size_.load();
    second_interval = record_interval_second_.load();
    split_interval_ms = split_interval_ms_.load();
    first_flag = encrypt_first_.load() != 0;
    second_flag = encrypt_second_.load() != 0;
}

void ViEFileImpl::RecordSplitFile(int32_t, int32_t index, const char* file_name, const char* finished_name,
                                  char* next_name)
{
    if (next_name == nullptr)
        return;
    next_name[0] = '\0';
    if (file_name == nullptr)
        return;
    const uint32_t count = uint32_t(split_file_count_.load());
    const uint32_t n = count != 0 ? uint32_t(index) % count : uint32_t(index);
    int written = 0;
    if (n == 0) {
        written = std::snprintf(next_name, kSplitFileNameRoom, "%s", file_name);
    } else if (const char* dot = LastDotOfName(file_name)) {
        written = std::snprintf(next_name, kSplitFileNameRoom, "%.*s_%u%s", int(dot - file_name), file_name, n, dot);
    } else {
        written = std::snprintf(next_name, kSplitFileNameRoom, "%s_%u", file_name, n);
    }
    if (written < 0 || written >= int(kSplitFileNameRoom)) {
        // A cut name would overwrite some other file: none at all.
        next_name[0] = '\0';
        return;
    }
    if (finished_name != nullptr)
        if (ViEFileObserver* observer = RecordObserver())
            observer->RecordFileSplit(index, file_name, finished_name, next_name);
}

} // namespace ruvedor
