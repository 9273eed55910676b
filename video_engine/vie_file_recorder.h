// Records one video stream (a capture device's, a channel's outgoing or
// incoming video), optionally with the voice engine's microphone, playout or
// call audio, into an AVI, MP4 or generic video file. Each frame is fitted to
// the recording's size (own size, crop or pad with black), rotated as the
// recording started, and its times corrected by the frame delay; the media
// file layer's FileRecorder encodes and writes it. The voice engine writes
// its audio into this object as an output stream (raw 16-bit PCM, 10 ms).
//
// Threads: frames on the owner's thread, audio on the voice engine's
// recording thread, everything else on callers' threads; one lock
// serialises them. The voice engine is told to start, pause or stop outside
// that lock (its thread writes into Write holding its own file lock), under
// a second lock that keeps those calls in order and is never taken by Write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "video_engine/include/vie_file.h"

namespace ruvedor {

class FileRecorder;
class ViEEffectFilter;
class VoEFile;
class VoiceEngine;

class ViEFileRecorder : public OutStream {
public:
    // Makes the file recorder of a recording; the media file layer's
    // re-encoding recorder by default.
    using RecorderFactory = std::function<FileRecorder*(uint32_t trace_id, FileFormats format)>;

    explicit ViEFileRecorder(int trace_id, RecorderFactory factory = nullptr);
    ~ViEFileRecorder() override;

    // 0 or -1. Names of 1024 characters or more and, for crop and pad, a
    // codec without a width and a height are refused.
    int StartRecording(const char* file_nameUTF8, const VideoCodec& codec, AudioSource audio_source,
                       int audio_channel, const CodecInst& audio_codec, VoiceEngine* voe_ptr,
                       FileFormats file_format, VideoFillMode fill_mode, FileCallback* callback);
    int StopRecording();
    // The file recorder's result, -1 when there is none.
    int SetRecordPause(bool pause);
    bool RecordingStarted();

    void SetFrameDelay(int frame_delay);
    // Kept across recordings; each file recorder filters every picture it
    // writes (a copy, never the owner's frame).
    int RegisterEffectFilter(ViEEffectFilter* effect_filter);
    ViEEffectFilter* EffectFilter();
    void InformRotateAngle(int angle, int second_angle, bool mirror, uint32_t time_ms);
    void RecordVideoFrame(const VideoFrame& video_frame, bool already_rotated = true);

    // OutStream: 10 ms blocks of 16-bit mono PCM; always true.
    bool Write(const void* buf, int len) override;
    int Rewind() override { return -1; }

private:
    // Under the lock: opens the file with the first frame; false on failure.
    // The voice recording is started after the lock is released.
    bool OpenFile();
    // Starts the voice recording that OpenFile left pending, if it still is.
    void StartVoiceRecording();
    // Records under the lock; true when the voice recording is to start.
    bool RecordFrame(const VideoFrame& video_frame, bool already_rotated);
    // Under the lock: the fitted picture in the record frame; false on failure.
    bool FitFrame(const VideoFrame& frame, bool already_rotated);
    void DestroyFileRecorder();
    int VoeStartRecording(VoEFile* voe, AudioSource source, int channel, const CodecInst& l16);
    void VoeStopRecording(VoEFile* voe, AudioSource source, int channel);

    // Taken before recorder_cs_, around every call into the voice engine.
    std::unique_ptr<CriticalSectionWrapper> voe_cs_;
    std::unique_ptr<CriticalSectionWrapper> recorder_cs_;
    bool voe_start_pending_ = false;  // under recorder_cs_
    bool voe_started_ = false;        // under voe_cs_
    RecorderFactory factory_;
    FileRecorder* file_recorder_ = nullptr;
    bool is_recording_ = false;
    bool is_out_stream_started_ = false;
    const int trace_id_;
    int frame_delay_ = 0;
    int audio_channel_ = -1;
    VideoCodec video_codec_{};
    CodecInst audio_codec_{};
    AudioSource audio_source_ = NO_AUDIO;
    VideoFillMode fill_mode_ = kFillOwnSize;
    VoEFile* voe_file_interface_ = nullptr;
    ViEEffectFilter* effect_filter_ = nullptr;
    bool video_file_started_ = false;
    bool mirror_ = false;
    int rotation_ = 0;
    int previous_angle_ = 0;
    VideoFrame record_frame_;
    char file_name_[1024] = {};
    std::unique_ptr<AudioFrame> audio_frame_;
};

} // namespace ruvedor
