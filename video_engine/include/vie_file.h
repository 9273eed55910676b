// The ViEFile sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces): video files as frame sources and their sound
// into voice channels, recordings of captured, outgoing and incoming video,
// the engine-wide recording settings, merge and recovery of recordings.
// Results are 0 or -1; the error code is read with ViEBase::LastError.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "video_engine/include/vie_picture.h"

namespace ruvedor {

class VideoEngine;

enum AudioSource { NO_AUDIO = 0, MICROPHONE = 1, PLAYOUT = 2, VOICECALL = 3 };

enum VideoFillMode { kFillOwnSize = 0, kFillCrop = 1, kFillPad = 2 };

// Implemented by the caller: one per file player, one record observer per engine.
class ViEFileObserver {
public:
    virtual void PlayFileBegin(int32_t file_id, const char* file_name) = 0;
    virtual void PlayFileEnded(int32_t file_id, const char* file_name, int32_t status) = 0;
    virtual void RecordFileBegin(const char* file_name) = 0;
    virtual void RecordFileEnded(const char* file_name, int32_t status, int32_t value1, int32_t value2) = 0;
    virtual void RecordFileSplit(int32_t index, const char* base_name, const char* finished_name,
                                 const char* new_name) = 0;
    virtual void RecordError(const char* file_name, int32_t error, int32_t value1, int32_t value2) = 0;

protected:
    virtual ~ViEFileObserver() {}
};

class ViEFile {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEFile* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    virtual int StartPlayingRtpFile(int channel, const char* file_name) = 0;
    virtual int StopPlayingRtpFile(int channel) = 0;
    virtual int PausePlayingRtpFile(int channel, bool pause) = 0;

    virtual int StartPlayFile(const char* file_nameUTF8, int& file_id, bool loop = false,
                              FileFormats file_format = kFormatAvi) = 0;
    virtual int StartPlayFileLocally(const char* file_nameUTF8, int& file_id, bool play_audio_locally,
                                     bool loop = false, bool play_status = false,
                                     FileFormats file_format = kFormatAvi) = 0;
    virtual int StopPlayFile(int file_id) = 0;
    virtual int SetPlayStatus(int file_id, bool play_status) = 0;
    virtual int Proceed(int file_id, int count) = 0;
    virtual int SeekAvi(int file_id, uint32_t position_ms) = 0;
    virtual int RegisterObserver(int file_id, ViEFileObserver& observer) = 0;
    virtual int DeregisterObserver(int file_id, ViEFileObserver& observer) = 0;
    virtual int SendFileOnChannel(int file_id, int video_channel, int merge_type = 0) = 0;
    virtual int StopSendFileOnChannel(int video_channel, int file_id = 0) = 0;
    virtual int StartPlayFileAsMicrophone(int file_id, int audio_channel, bool mix_microphone = false,
                                          float volume_scaling = 1.0f) = 0;
    virtual int StopPlayFileAsMicrophone(int file_id, int audio_channel) = 0;
    virtual int StartPlayAudioLocally(int file_id, int audio_channel, float volume_scaling = 1.0f) = 0;
    virtual int StopPlayAudioLocally(int file_id, int audio_channel) = 0;

    virtual int SetRecordObserver(ViEFileObserver* observer) = 0;
    virtual int SetRecordFileMaxSize(int max_size, int file_count) = 0;
    virtual int SetRecordFileSplitInterval(int interval_ms, int file_count) = 0;
    virtual int SetRecordInterval(int first, int second) = 0;
    virtual int SetEncrypt(int first, int second) = 0;
    virtual int Merge(const char** file_names, int number_of_files, int value1, int value2, const char* output_name,
                      int& failed_index) = 0;

    virtual int StartRecordCapturingVideo(int capture_id, const char* file_nameUTF8, AudioSource audio_source,
                                          const CodecInst& audio_codec, const VideoCodec& video_codec,
                                          FileFormats file_format, VideoFillMode fill_mode) = 0;
    virtual int StartRecordOutgoingVideo(int video_channel, const char* file_nameUTF8, AudioSource audio_source,
                                         const CodecInst& audio_codec, const VideoCodec& video_codec,
                                         FileFormats file_format, VideoFillMode fill_mode) = 0;
    virtual int SetOutgoingRecordPause(int video_channel, bool pause) = 0;
    virtual int RegisterExceptionEventCallback(void (*callback)(int, int, const char*)) = 0;

    // Not supported on this platform: -1 whatever the arguments.
    virtual int MediaInitiate(...) = 0;
    virtual int MediaCreate(...) = 0;
    virtual int MediaDestroy(...) = 0;
    virtual int MediaAddStream(...) = 0;
    virtual int MediaAddProxy(...) = 0;
    virtual int MediaDeleteStream(...) = 0;
    virtual int MediaGetMediaInfo(...) = 0;
    virtual int MediaSetMediaInfo(...) = 0;
    virtual int MediaStartStream(...) = 0;
    virtual int MediaStartAllStream(...) = 0;
    virtual int MediaAddProcess(...) = 0;
    virtual int MediaDeleteProcess(...) = 0;
    virtual int MediaStartProcess(...) = 0;
    virtual int MediaProcessRegisterTrack(...) = 0;
    virtual int MediaProcessDeRegisterTrack(...) = 0;
    virtual int MediaProcessSetLayout(...) = 0;
    virtual int MediaAddOutput(...) = 0;
    virtual int MediaDeleteOutput(...) = 0;
    virtual int MediaStop(...) = 0;

    virtual int SetIncomingRecordPause(int video_channel, bool pause) = 0;
    virtual int SetCapturingRecordPause(int capture_id, bool pause) = 0;
    virtual int StartRecordIncomingVideo(int video_channel, const char* file_nameUTF8, AudioSource audio_source,
                                         const CodecInst& audio_codec, const VideoCodec& video_codec,
                                         FileFormats file_format, VideoFillMode fill_mode) = 0;
    virtual int StopRecordCapturingVideo(int capture_id) = 0;
    virtual int StopRecordOutgoingVideo(int video_channel) = 0;
    virtual int StopRecordIncomingVideo(int video_channel) = 0;
    virtual int GetFileInformation(const char* file_name, VideoCodec& video_codec, CodecInst& audio_codec,
                                   unsigned& frame_count, unsigned& key_frame_interval,
                                   FileFormats file_format = kFormatAvi) = 0;
    virtual int GetFileDuration(const char* file_name, unsigned& duration, FileFormats file_format = kFormatAvi) = 0;
    virtual int RecoverVideoFile(const char* file_name, FileFormats file_format) = 0;

    // Snapshots, start and time-out pictures and image files.
    virtual int GetRenderSnapshot(int video_channel, const char* file_nameUTF8, ImageFileFormat format) = 0;
    virtual int GetRenderSnapshot(int video_channel, ViEPicture& picture) = 0;
    virtual int GetCaptureDeviceSnapshot(int capture_id, const char* file_nameUTF8, ImageFileFormat format) = 0;
    virtual int GetCaptureDeviceSnapshot(int capture_id, ViEPicture& picture) = 0;
    virtual int SetCaptureDeviceImage(int capture_id, const char* file_nameUTF8) = 0;
    virtual int SetCaptureDeviceImage(int capture_id, const ViEPicture& picture) = 0;
    virtual int FreePicture(ViEPicture& picture) = 0;
    virtual int SetRenderStartImage(int video_channel, const char* file_nameUTF8) = 0;
    virtual int SetRenderStartImage(int video_channel, const ViEPicture& picture) = 0;
    virtual int SetRenderTimeoutImage(int video_channel, const char* file_nameUTF8, unsigned int timeout_ms = 1000) = 0;
    virtual int SetRenderTimeoutImage(int video_channel, const ViEPicture& picture, unsigned int timeout_ms = 1000) = 0;
    virtual int ConvertImage(const char* in_file_nameUTF8, ImageFileFormat in_format, const char* out_file_nameUTF8,
                             ImageFileFormat out_format, int width, int height) = 0;

protected:
    ViEFile() {}
    virtual ~ViEFile() {}
};

} // namespace ruvedor
