// A video file (AVI, MP4 or generic) as a source of raw frames: a decode
// thread ("ViEFilePlayThread") woken by a 10 ms timer hands each picture to
// the frame callbacks when it is due, and the file's sound is offered to the
// voice engine as a 16 kHz PCM stream (format 7) that several voice channels
// may read: the first reader sets the pace, the others get copies of the
// same 10 ms.
//
// Threads: the decode thread delivers under the provider lock; the voice
// engine's audio threads call Read and Rewind under the audio lock; the file
// layer's threads call PlayFileBegin / PlayFileEnded (observer under the
// feedback lock); everything else comes from the caller's thread. StopPlay
// waits for the decode thread (it wakes at least every 100 ms), so a player
// is never freed while its thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_util.h"
#include "video_engine/vie_frame_provider_base.h"

namespace ruvedor {

class FilePlayer;
class ViEFileObserver;
class ViEInputManager;
class VoEFile;
class VoEVideoSync;
class VoiceEngine;

// How a player keeps time; null for the system's. A test gives a fake clock
// (the file player's) and a decode event it fires itself (owned by the player).
struct ViEFilePlayerPacing {
    TickTimeBase* clock = nullptr;
    EventWrapper* decode_event = nullptr;
};

class ViEFilePlayer : public ViEFrameProviderBase, public FileCallback, public InStream {
public:
    // Null when Init fails.
    static ViEFilePlayer* CreateViEFilePlayer(int file_id, int engine_id, const char* file_nameUTF8, bool play_status,
                                              bool loop, FileFormats file_format, ViEInputManager& input_manager,
                                              VoiceEngine* voice_engine, bool play_audio_locally,
                                              const ViEFilePlayerPacing& pacing = ViEFilePlayerPacing());
    // Inspect a file without a player; 0 or -1.
    static int GetFileInformation(int engine_id, const char* file_name, VideoCodec& video_codec,
                                  CodecInst& audio_codec, unsigned& frame_count, unsigned& key_frame_interval,
                                  FileFormats file_format);
    static int GetFileDuration(int engine_id, const char* file_name, FileFormats file_format, unsigned& duration);

    ~ViEFilePlayer() override;

    int FrameCallbackChanged() override;

    int SendAudioOnChannel(int audio_channel, bool mix_microphone, float volume_scaling);
    int StopSendAudioOnChannel(int audio_channel);
    int PlayAudioLocally(int audio_channel, float volume_scaling);
    int StopPlayAudioLocally(int audio_channel);
    int StopPlayAudio();

    // InStream: 10 ms of 16 kHz mono samples per call.
    int Read(void* buf, int len) override;
    // 0 when looping, else -1.
    int Rewind() override;

    int Proceed(int count);
    int SetPlayStatus(bool play);
    int SeekAvi(uint32_t position_ms);

    bool IsObserverRegistered();
    int RegisterObserver(ViEFileObserver& observer);
    int DeRegisterObserver();

    // FileCallback, called by the file player.
    void PlayNotification(int32_t, const char*, uint32_t) override {}
    void RecordNotification(int32_t, const char*, uint32_t) override {}
    void PlayFileBegin(int32_t id, const char* file_name) override;
    void PlayFileEnded(int32_t id, const char* file_name, int32_t status) override;
    void RecordFileEnded(int32_t, const char*, int32_t) override {}

    // Stops the thread, the audio consumers and the file; 0.
    int StopPlay();

    bool DecodeThreadRunning() const { return thread_running_.load(); }

protected:
    // For doubles that stand in for a player without a file.
    ViEFilePlayer(int id, int engine_id);

private:
    ViEFilePlayer(int id, int engine_id, ViEInputManager& input_manager, const ViEFilePlayerPacing& pacing);
    int Init(const char* file_nameUTF8, bool play_status, bool loop, FileFormats file_format,
             VoiceEngine* voice_engine, bool play_audio_locally);
    static bool FilePlayDecodeThreadFunction(void* obj);
    // One step of the decode thread; false ends the thread.
    bool FilePlayDecodeProcess();
    void StartDecodeThread();
    int TraceId() const;

    bool decoding_started_ = false;
    std::atomic<bool> file_ended_{false};
    ViEInputManager* input_manager_ = nullptr;
    std::unique_ptr<CriticalSectionWrapper> feedback_cs_;
    std::unique_ptr<CriticalSectionWrapper> audio_cs_;
    FilePlayer* file_player_ = nullptr;
    bool audio_stream_ = false;
    bool loop_ = false;
    bool play_audio_locally_ = false;
    int32_t local_start_ms_ = 0;
    int32_t local_stop_ms_ = 0;
    int callback_count_ = 0;
    int audio_clients_ = 0;
    int local_audio_channel_ = -1;
    ViEFileObserver* observer_ = nullptr;
    VoEFile* voe_file_interface_ = nullptr;
    VoEVideoSync* voe_video_sync_ = nullptr;
    std::unique_ptr<ThreadWrapper> decode_thread_;
    std::unique_ptr<EventWrapper> decode_event_;
    std::unique_ptr<EventWrapper> due_event_;  // the rest of a picture's wait; set to stop
    std::atomic<bool> thread_running_{false};
    bool thread_started_ = false;
    int16_t decoded_audio_[320] = {};
    int decoded_audio_length_ = 0;
    std::vector<const void*> audio_readers_;
    std::set<int> audio_channels_sending_;
    VideoFrame decoded_video_;
    TickTimeBase* clock_ = nullptr;
    std::string file_name_;
};

} // namespace ruvedor
