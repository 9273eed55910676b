#include "video_engine/vie_file_player.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "modules/utility/interface/file_player.h"
#include "modules/utility/source/file_media/video_file_player_impl.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/vie_defines.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/interface/voe_video_sync.h"

namespace ruvedor {

namespace {

constexpr int kMaxDecodeWaitMs = 100;
constexpr int kDueWithinMs = 9;
constexpr int kMaxFileNameLength = 1024;
constexpr int kAudioFrequency = 16000;
constexpr int kAudioSamples10Ms = kAudioFrequency / 100;

// Opens a file with its sound, or failing that its pictures only; true when
// the sound is with it.
int StartWithAudioOrVideoOnly(FilePlayer& player, const char* file_name, bool& with_audio)
{
    with_audio = player.StartPlayingVideoFile(file_name, false, false) == 0;
    if (with_audio)
        return 0;
    return player.StartPlayingVideoFile(file_name, false, true);
}

} // namespace

ViEFilePlayer* ViEFilePlayer::CreateViEFilePlayer(int file_id, int engine_id, const char* file_nameUTF8,
                                                  bool play_status, bool loop, FileFormats file_format,
                                                  ViEInputManager& input_manager, VoiceEngine* voice_engine,
                                                  bool play_audio_locally, const ViEFilePlayerPacing& pacing)
{
    auto* player = new ViEFilePlayer(file_id, engine_id, input_manager, pacing);
    if (player->Init(file_nameUTF8, play_status, loop, file_format, voice_engine, play_audio_locally) != 0) {
        delete player;
        return nullptr;
    }
    return player;
}

ViEFilePlayer::ViEFilePlayer(int id, int engine_id) : ViEFrameProviderBase(id, engine_id) {}

ViEFilePlayer::ViEFilePlayer(int id, int engine_id, ViEInputManager& input_manager, const ViEFilePlayerPacing& pacing)
    : ViEFrameProviderBase(id, engine_id),
      input_manager_(&input_manager),
      decode_event_(pacing.decode_event),
      clock_(pacing.clock)
{
}

ViEFilePlayer::~ViEFilePlayer()
{
    if (input_manager_ != nullptr)
        StopPlay();
}

int ViEFilePlayer::TraceId() const { return ViEId(engine_id_, id_); }

int ViEFilePlayer::Init(const char* file_nameUTF8, bool play_status, bool loop, FileFormats file_format,
                        VoiceEngine* voice_engine, bool play_audio_locally)
{
    feedback_cs_.reset(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel));
    audio_cs_.reset(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel));
    if (!feedback_cs_ || !audio_cs_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StartPlay() failed to allocate critsect");
        return -1;
    }
    loop_ = loop;
    play_audio_locally_ = play_audio_locally;
    if (!decode_event_)
        decode_event_.reset(EventWrapper::Create(kViELockLabel));
    due_event_.reset(EventWrapper::Create(kViELockLabel));
    if (!decode_event_ || !due_event_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StartPlay() failed to allocate event");
        return -1;
    }
    if (file_nameUTF8 == nullptr || strnlen(file_nameUTF8, kMaxFileNameLength + 1) > kMaxFileNameLength) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StartPlay() Too long filename");
        return -1;
    }
    file_name_ = file_nameUTF8;
    if (clock_ != nullptr && FileFormatIn(kFileFormatsVideoMask, file_format))
        file_player_ = new VideoFilePlayerImpl(uint32_t(TraceId()), file_format, clock_);
    else
        file_player_ = FilePlayer::CreateFilePlayer(TraceId(), file_format, false);
    if (file_player_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StartPlay() failed to create file player");
        return -1;
    }
    if (file_player_->RegisterModuleFileCallback(this) == -1) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViEFilePlayer::StartPlay() failed to RegisterModuleFileCallback");
        return -1;
    }
    decode_thread_.reset(ThreadWrapper::CreateThread(FilePlayDecodeThreadFunction, this, kHighestPriority,
                                                     "ViEFilePlayThread", kViELockLabel));
    if (!decode_thread_) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StartPlay() failed to start decode thread.");
        return -1;
    }
    if (file_player_->StartPlayingVideoFile(file_nameUTF8, loop, false) == 0) {
        audio_stream_ = true;
    } else if (file_format != kFormatRtmp && file_format != kFormatRtmpAudio &&
               file_player_->StartPlayingVideoFile(file_nameUTF8, loop, true) == 0) {
        audio_stream_ = false;
        play_audio_locally_ = false;
    } else {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StartPlay() failed to Start play video file");
        return -1;
    }
    file_player_->SetPlayStatus(play_status);
    if (voice_engine != nullptr && audio_stream_) {
        voe_file_interface_ = VoEFile::GetInterface(voice_engine);
        if (voe_file_interface_ == nullptr) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(),
                       "ViEFilePlayer::StartPlay() failed to get VEFile interface");
            return -1;
        }
        voe_video_sync_ = VoEVideoSync::GetInterface(voice_engine);
        if (voe_video_sync_ == nullptr) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(),
                       "ViEFilePlayer::StartPlay() failed to get VoEVideoSync interface");
            return -1;
        }
    }
    decode_event_->StartTimer(true, 10);
    return 0;
}

int ViEFilePlayer::FrameCallbackChanged()
{
    const int count = NumberOfRegisteredFrameCallbacks();
    if (count > callback_count_) {
        if (decoding_started_) {
            if (!file_player_->IsPlayingFile() || file_ended_.load()) {
                // The file ended: a new consumer sees it again from the start.
                if (decode_thread_ && thread_started_)
                    decode_thread_->Stop();
                file_player_->StopPlayingFile();
                file_ended_.store(false);
                if (file_player_->StartPlayingVideoFile(file_name_.c_str(), false, !audio_stream_) != 0)
                    Trace::Add(kTraceError, kTraceVideo, TraceId(),
                               "ViEFilePlayer::FrameCallbackChanged(), Failed to restart the file player.");
                else
                    StartDecodeThread();
            }
        } else {
            if (play_audio_locally_ && voe_file_interface_ != nullptr)
                voe_file_interface_->StartPlayingFileLocally(this, kFormatPcm16kHz, 1.0f, local_start_ms_,
                                                             local_stop_ms_);
            decoding_started_ = true;
            StartDecodeThread();
        }
    }
    callback_count_ = count;
    return 0;
}

void ViEFilePlayer::StartDecodeThread()
{
    // A thread object runs once: one that ended at the file's end is joined
    // and replaced.
    if (decode_thread_ && thread_started_) {
        decode_thread_->Stop();
        decode_thread_.reset(ThreadWrapper::CreateThread(FilePlayDecodeThreadFunction, this, kHighestPriority,
                                                         "ViEFilePlayThread", kViELockLabel));
    }
    unsigned int thread_id = 0;
    thread_running_.store(true);
    if (decode_thread_ && decode_thread_->Start(thread_id)) {
        thread_started_ = true;
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                   "ViEFilePlayer::FrameCallbackChanged() Started file decode thread %u", thread_id);
    } else {
        thread_running_.store(false);
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViEFilePlayer::FrameCallbackChanged() Failed to start file decode thread.");
    }
}

bool ViEFilePlayer::FilePlayDecodeThreadFunction(void* obj)
{
    auto* player = static_cast<ViEFilePlayer*>(obj);
    const bool go_on = player->FilePlayDecodeProcess();
    if (!go_on)
        player->thread_running_.store(false);
    return go_on;
}

bool ViEFilePlayer::FilePlayDecodeProcess()
{
    if (decode_event_->Wait(kMaxDecodeWaitMs) != kEventSignaled)
        return true;
    bool drop_audio = false;
    {
        CriticalSectionScoped lock(*audio_cs_);
        drop_audio = audio_stream_ && audio_clients_ == 0 && !play_audio_locally_;
    }
    if (drop_audio)
        Read(nullptr, 0);  // keeps the sound's position with the pictures
    if (file_ended_.load())
        return false;
    const int32_t wait = file_player_->TimeUntilNextVideoFrame(decoded_video_);
    if (wait < 0)
        return false;
    if (wait > kDueWithinMs)
        return true;
    if (decoded_video_.length == 0)
        return true;
    // The picture is handed on at its time, not on the 10 ms tick before
    // it: on the tick, a 15 frames/s file came at 60 and 70 ms in turn,
    // which an encoder's frame-rate decimator reads as a source above 15
    // and thins. A test's own clock decides its times alone.
    if (wait > 0 && clock_ == nullptr) {
        due_event_->Wait(unsigned(wait));
        decoded_video_.renderTimeMs += wait;
    }
    int local_channel = -1;
    {
        CriticalSectionScoped lock(*audio_cs_);
        local_channel = local_audio_channel_;
    }
    if (local_channel != -1 && voe_video_sync_ != nullptr) {
        int buffer_ms = 0;
        if (voe_video_sync_->GetPlayoutBufferSize(buffer_ms) == 0)
            decoded_video_.renderTimeMs += buffer_ms;
    }
    DeliverFrame(decoded_video_);
    decoded_video_.length = 0;
    return true;
}

int ViEFilePlayer::Read(void* buf, int len)
{
    // A file with sound has no frequency until its decoder is set up, which
    // the first blocks asked for complete.
    if (file_player_ == nullptr || (!audio_stream_ && file_player_->Frequency() == -1)) {
        if (buf != nullptr && len > 0)
            memset(buf, 0, size_t(len));
        if (file_player_ != nullptr && !file_ended_.load())
            file_player_->Update10msAudio();
        return len;
    }
    CriticalSectionScoped lock(*audio_cs_);
    auto it = std::find(audio_readers_.begin(), audio_readers_.end(), buf);
    if (!audio_readers_.empty() && (buf == nullptr || it == audio_readers_.end())) {
        // Another consumer: the same 10 ms as the first one got.
        const int bytes = std::min(decoded_audio_length_, std::max(len, 0));
        if (buf != nullptr)
            memcpy(buf, decoded_audio_, size_t(bytes));
        return bytes;
    }
    if (it != audio_readers_.end())
        audio_readers_.erase(it);
    int32_t samples = 0;
    decoded_audio_length_ = 0;
    if (file_player_->Get10msAudioFromFile(decoded_audio_, samples, kAudioFrequency) != 0 ||
        samples > kAudioSamples10Ms * 2)
        return 0;
    if (samples == 0) {
        // Still being set up: silence, and the next reader asks again.
        if (buf != nullptr && len > 0)
            memset(buf, 0, size_t(len));
        return std::max(len, 0);
    }
    decoded_audio_length_ = samples * 2;
    if (buf == nullptr)
        return decoded_audio_length_;
    const int bytes = std::min(decoded_audio_length_, std::max(len, 0));
    audio_readers_.push_back(buf);
    memcpy(buf, decoded_audio_, size_t(bytes));
    return bytes;
}

int ViEFilePlayer::Rewind() { return loop_ ? 0 : -1; }

int ViEFilePlayer::SendAudioOnChannel(int audio_channel, bool mix_microphone, float volume_scaling)
{
    if (voe_file_interface_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s No VEFile interface.", "SendAudioOnChannel");
        return -1;
    }
    if (voe_file_interface_->StartPlayingFileAsMicrophone(audio_channel, this, mix_microphone, kFormatPcm16kHz,
                                                          volume_scaling, 0, 0) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViEFilePlayer::SendAudioOnChannel() VE_StartPlayingFileAsMicrophone failed. audio_channel %d,  "
                   "mix_microphone %d, volume_scaling %.2f",
                   audio_channel, mix_microphone, volume_scaling);
        return -1;
    }
    audio_channels_sending_.insert(audio_channel);
    CriticalSectionScoped lock(*audio_cs_);
    ++audio_clients_;
    return 0;
}

int ViEFilePlayer::StopSendAudioOnChannel(int audio_channel)
{
    if (voe_file_interface_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViEFilePlayer::StopSendAudioOnChannel() - no VoE interface");
        return -1;
    }
    if (audio_channels_sending_.count(audio_channel) == 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViEFilePlayer::StopSendAudioOnChannel AudioChannel %d not sending", audio_channel);
        return -1;
    }
    if (voe_file_interface_->StopPlayingFileAsMicrophone(audio_channel) != 0)
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "ViEFilePlayer::StopSendAudioOnChannel() VE_StopPlayingFileAsMicrophone failed. audio_channel %d",
                   audio_channel);
    audio_channels_sending_.erase(audio_channel);
    CriticalSectionScoped lock(*audio_cs_);
    --audio_clients_;
    return 0;
}

int ViEFilePlayer::PlayAudioLocally(int audio_channel, float volume_scaling)
{
    if (voe_file_interface_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s No VEFile interface.", "PlayAudioLocally");
        return -1;
    }
    if (voe_file_interface_->StartPlayingFileLocally(audio_channel, this, kFormatPcm16kHz, volume_scaling, 0, 0) !=
        0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(),
                   "%s VE_StartPlayingFileLocally failed. audio_channel %d.", "PlayAudioLocally", audio_channel);
        return -1;
    }
    CriticalSectionScoped lock(*audio_cs_);
    ++audio_clients_;
    local_audio_channel_ = audio_channel;
    return 0;
}

int ViEFilePlayer::StopPlayAudioLocally(int audio_channel)
{
    if (voe_file_interface_ == nullptr) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s No VEFile interface.", "StopPlayAudioLocally");
        return -1;
    }
    if (voe_file_interface_->StopPlayingFileLocally(audio_channel) != 0) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s VE_StopPlayingFileLocally failed. audio_channel %d.",
                   "StopPlayAudioLocally", audio_channel);
        return -1;
    }
    CriticalSectionScoped lock(*audio_cs_);
    --audio_clients_;
    local_audio_channel_ = -1;
    return 0;
}

int ViEFilePlayer::StopPlayAudio()
{
    const std::set<int> channels = audio_channels_sending_;
    for (int channel : channels)
        StopSendAudioOnChannel(channel);
    int local_channel = -1;
    {
        CriticalSectionScoped lock(*audio_cs_);
        local_channel = local_audio_channel_;
    }
    if (local_channel != -1)
        StopPlayAudioLocally(local_channel);
    {
        CriticalSectionScoped lock(*audio_cs_);
        audio_readers_.clear();
        audio_clients_ = 0;
        local_audio_channel_ = -1;
    }
    if (play_audio_locally_ && voe_file_interface_ != nullptr)
        voe_file_interface_->StopPlayingFileLocally();
    return 0;
}

int ViEFilePlayer::Proceed(int count) { return file_player_ ? file_player_->Proceed(count) : -1; }

int ViEFilePlayer::SetPlayStatus(bool play) { return file_player_ ? file_player_->SetPlayStatus(play) : -1; }

int ViEFilePlayer::SeekAvi(uint32_t position_ms) { return file_player_ ? file_player_->SeekAvi(position_ms) : -1; }

bool ViEFilePlayer::IsObserverRegistered()
{
    CriticalSectionScoped lock(*feedback_cs_);
    return observer_ != nullptr;
}

int ViEFilePlayer::RegisterObserver(ViEFileObserver& observer)
{
    CriticalSectionScoped lock(*feedback_cs_);
    if (observer_ != nullptr)
        return -1;
    observer_ = &observer;
    return 0;
}

int ViEFilePlayer::DeRegisterObserver()
{
    CriticalSectionScoped lock(*feedback_cs_);
    observer_ = nullptr;
    return 0;
}

void ViEFilePlayer::PlayFileBegin(int32_t, const char* file_name)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s: file_id %d", "PlayFileBegin", id_);
    CriticalSectionScoped lock(*feedback_cs_);
    if (observer_ != nullptr)
        observer_->PlayFileBegin(id_, file_name);
}

void ViEFilePlayer::PlayFileEnded(int32_t, const char* file_name, int32_t status)
{
    Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(), "%s:%s file_id %d", "PlayFileEnded",
               file_name != nullptr ? file_name : "", id_);
    file_ended_.store(true);
    CriticalSectionScoped lock(*feedback_cs_);
    if (observer_ != nullptr)
        observer_->PlayFileEnded(id_, file_name, status);
}

int ViEFilePlayer::StopPlay()
{
    if (file_player_ != nullptr)
        file_player_->StopPlayingFile();
    if (decode_thread_) {
        // The thread wakes at least every 100 ms, so the wait is short.
        decode_thread_->SetNotAlive();
        if (decode_event_)
            decode_event_->Set();
        if (due_event_)
            due_event_->Set();
        if (!decode_thread_->Stop()) {
            Trace::Add(kTraceError, kTraceVideo, TraceId(), "ViEFilePlayer::StopPlay() failed to stop decode thread");
            // Never freed under a thread that may still run.
            (void)decode_thread_.release();
            (void)decode_event_.release();
            (void)due_event_.release();
        }
        thread_running_.store(false);
        decode_thread_.reset();
    }
    if (decode_event_)
        decode_event_->StopTimer();
    if (audio_cs_)
        StopPlayAudio();
    if (voe_file_interface_ != nullptr) {
        voe_file_interface_->Release();
        voe_file_interface_ = nullptr;
    }
    if (voe_video_sync_ != nullptr) {
        voe_video_sync_->Release();
        voe_video_sync_ = nullptr;
    }
    if (file_player_ != nullptr) {
        file_player_->StopPlayingFile();
        FilePlayer::DestroyFilePlayer(file_player_);
        file_player_ = nullptr;
    }
    return 0;
}

int ViEFilePlayer::GetFileInformation(int engine_id, const char* file_name, VideoCodec& video_codec,
                                      CodecInst& audio_codec, unsigned& frame_count, unsigned& key_frame_interval,
                                      FileFormats file_format)
{
    Trace::Add(kTraceInfo, kTraceVideo, engine_id, "%s ", "GetFileInformation");
    FilePlayer* player = FilePlayer::CreateFilePlayer(engine_id, file_format, false);
    if (player == nullptr)
        return -1;
    video_codec = VideoCodec();
    audio_codec = CodecInst();
    int result = 0;
    bool with_audio = false;
    if (StartWithAudioOrVideoOnly(*player, file_name, with_audio) != 0) {
        Trace::Add(kTraceError, kTraceVideo, engine_id, "%s Failed to open file.", "GetFileInformation");
        result = -1;
    } else if (with_audio && player->AudioCodec(audio_codec) != 0) {
        Trace::Add(kTraceError, kTraceVideo, engine_id, "%s Failed to get audio codec.", "GetFileInformation");
        result = -1;
    } else {
        // The video codec is known once the file player has set up its
        // decoder, which its first picture request does.
        VideoFrame scratch;
        player->TimeUntilNextVideoFrame(scratch);
        uint32_t frames = 0, key_interval = 0;
        if (player->video_codec_info(video_codec, frames, key_interval) != 0) {
            Trace::Add(kTraceError, kTraceVideo, engine_id, "%s Failed to get video codec.", "GetFileInformation");
            result = -1;
        } else {
            frame_count = frames;
            key_frame_interval = key_interval;
        }
    }
    player->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(player);
    return result;
}

int ViEFilePlayer::GetFileDuration(int engine_id, const char* file_name, FileFormats file_format,
                                   unsigned& duration)
{
    Trace::Add(kTraceInfo, kTraceVideo, engine_id, "%s ", "GetFileDuration");
    FilePlayer* player = FilePlayer::CreateFilePlayer(engine_id, file_format, false);
    if (player == nullptr)
        return -1;
    int result = 0;
    bool with_audio = false;
    uint32_t ms = 0;
    if (StartWithAudioOrVideoOnly(*player, file_name, with_audio) != 0) {
        Trace::Add(kTraceError, kTraceVideo, engine_id, "%s Failed to open file.", "GetFileDuration");
        result = -1;
    } else if (player->VideoFileDuration(ms) != 0) {
        Trace::Add(kTraceError, kTraceVideo, engine_id, "%s Failed to get file duration.", "GetFileDuration");
        result = -1;
    } else {
        duration = ms;
    }
    player->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(player);
    return result;
}

} // namespace ruvedor
