// The engine's ViEFile sub-interface: file players (ids 8193-8207 of the
// input manager) as frame sources and as the sound of voice channels, files
// as merge members of channel encoders, RTP dump playback on channels, the
// engine-wide recording settings the media-file layer asks for, split-file
// names, merge and recovery of recordings. It is the FileCallback of every
// recording it starts and forwards those events to one record observer.
//
// Threads: callers' threads, each operation holding the scoped managers it
// uses; the settings are written by callers and read by the media-file
// layer's recording threads (RecordAttributes, RecordSplitFile), so they are
// atomics, and the record observer is read under a lock.
#pragma once

#include <atomic>
#include <memory>

#include "modules/media_file/interface/media_file_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEChannel;
class ViEFilePlayer;
class ViEFileRecorder;

class ViEFileImpl : public ViEInterfaceImpl<ViEFile>, public FileCallback {
public:
    int StartPlayingRtpFile(int channel, const char* file_name) override;
    int StopPlayingRtpFile(int channel) override;
    int PausePlayingRtpFile(int channel, bool pause) override;

    int StartPlayFile(const char* file_nameUTF8, int& file_id, bool loop, FileFormats file_format) override;
    int StartPlayFileLocally(const char* file_nameUTF8, int& file_id, bool play_audio_locally, bool loop,
                             bool play_status, FileFormats file_format) override;
    int StopPlayFile(int file_id) override;
    int SetPlayStatus(int file_id, bool play_status) override;
    int Proceed(int file_id, int count) override;
    int SeekAvi(int file_id, uint32_t position_ms) override;
    int RegisterObserver(int file_id, ViEFileObserver& observer) override;
    int DeregisterObserver(int file_id, ViEFileObserver& observer) override;
    int SendFileOnChannel(int file_id, int video_channel, int merge_type) override;
    int StopSendFileOnChannel(int video_channel, int file_id) override;
    int StartPlayFileAsMicrophone(int file_id, int audio_channel, bool mix_microphone, float volume_scaling) override;
    int StopPlayFileAsMicrophone(int file_id, int audio_channel) override;
    int StartPlayAudioLocally(int file_id, int audio_channel, float volume_scaling) override;
    int StopPlayAudioLocally(int file_id, int audio_channel) override;

    int SetRecordObserver(ViEFileObserver* observer) override;
    int SetRecordFileMaxSize(int max_size, int file_count) override;
    int SetRecordFileSplitInterval(int interval_ms, int file_count) override;
    int SetRecordInterval(int first, int second) override;
    int SetEncrypt(int first, int second) override;
    int Merge(const char** file_names, int number_of_files, int value1, int value2, const char* output_name,
              int& failed_index) override;

    int StartRecordCapturingVideo(int capture_id, const char* file_nameUTF8, AudioSource audio_source,
                                  const CodecInst& audio_codec, const VideoCodec& video_codec,
                                  FileFormats file_format, VideoFillMode fill_mode) override;
    int StartRecordOutgoingVideo(int video_channel, const char* file_nameUTF8, AudioSource audio_source,
                                 const CodecInst& audio_codec, const VideoCodec& video_codec,
                                 FileFormats file_format, VideoFillMode fill_mode) override;
    int SetOutgoingRecordPause(int video_channel, bool pause) override;
    int RegisterExceptionEventCallback(void (*callback)(int, int, const char*)) override;

    int MediaInitiate(...) override;
    int MediaCreate(...) override;
    int MediaDestroy(...) override;
    int MediaAddStream(...) override;
    int MediaAddProxy(...) override;
    int MediaDeleteStream(...) override;
    int MediaGetMediaInfo(...) override;
    int MediaSetMediaInfo(...) override;
    int MediaStartStream(...) override;
    int MediaStartAllStream(...) override;
    int MediaAddProcess(...) override;
    int MediaDeleteProcess(...) override;
    int MediaStartProcess(...) override;
    int MediaProcessRegisterTrack(...) override;
    int MediaProcessDeRegisterTrack(...) override;
    int MediaProcessSetLayout(...) override;
    int MediaAddOutput(...) override;
    int MediaDeleteOutput(...) override;
    int MediaStop(...) override;

    int SetIncomingRecordPause(int video_channel, bool pause) override;
    int SetCapturingRecordPause(int capture_id, bool pause) override;
    int StartRecordIncomingVideo(int video_channel, const char* file_nameUTF8, AudioSource audio_source,
                                 const CodecInst& audio_codec, const VideoCodec& video_codec,
                                 FileFormats file_format, VideoFillMode fill_mode) override;
    int StopRecordCapturingVideo(int capture_id) override;
    int StopRecordOutgoingVideo(int video_channel) override;
    int StopRecordIncomingVideo(int video_channel) override;
    int GetFileInformation(const char* file_name, VideoCodec& video_codec, CodecInst& audio_codec,
                           unsigned& frame_count, unsigned& key_frame_interval, FileFormats file_format) override;
    int GetFileDuration(const char* file_name, unsigned& duration, FileFormats file_format) override;
    int RecoverVideoFile(const char* file_name, FileFormats file_format) override;

    int GetRenderSnapshot(int video_channel, const char* file_nameUTF8, ImageFileFormat format) override;
    int GetRenderSnapshot(int video_channel, ViEPicture& picture) override;
    int GetCaptureDeviceSnapshot(int capture_id, const char* file_nameUTF8, ImageFileFormat format) override;
    int GetCaptureDeviceSnapshot(int capture_id, ViEPicture& picture) override;
    int SetCaptureDeviceImage(int capture_id, const char* file_nameUTF8) override;
    int SetCaptureDeviceImage(int capture_id, const ViEPicture& picture) override;
    int FreePicture(ViEPicture& picture) override;
    int SetRenderStartImage(int video_channel, const char* file_nameUTF8) override;
    int SetRenderStartImage(int video_channel, const ViEPicture& picture) override;
    int SetRenderTimeoutImage(int video_channel, const char* file_nameUTF8, unsigned int timeout_ms) override;
    int SetRenderTimeoutImage(int video_channel, const ViEPicture& picture, unsigned int timeout_ms) override;
    int ConvertImage(const char* in_file_nameUTF8, ImageFileFormat in_format, const char* out_file_nameUTF8,
                     ImageFileFormat out_format, int width, int height) override;

    // FileCallback of the recordings.
    void PlayNotification(int32_t, const char*, uint32_t) override {}
    void RecordNotification(int32_t id, const char* file_name, uint32_t duration_ms) override;
    void PlayFileEnded(int32_t, const char*, int32_t) override {}
    void RecordFileEnded(int32_t id, const char* file_name, int32_t status) override;
    void VideoRecordFileEnded(int32_t id, const char* file_name, int32_t status, int32_t value1,
                              int32_t value2) override;
    void RecordAttributes(int32_t id, int32_t& first_interval, int32_t& max_size, int32_t& second_interval,
                          int32_t& split_interval_ms, bool& first_flag, bool& second_flag) override;
    // Writes the next piece's name into next_name (kSplitFileNameRoom bytes);
    // when it would not fit, writes an empty name and tells no observer.
    void RecordSplitFile(int32_t id, int32_t index, const char* file_name, const char* finished_name,
                         char* next_name) override;
    void RecordError(int32_t id, const char* file_name, int32_t error) override;
    void VideoRecordError(int32_t id, const char* file_name, int32_t error, int32_t value1,
                          int32_t value2) override;

protected:
    explicit ViEFileImpl(ViESharedData* shared_data);

private:
    int TraceId(int id = -1) const;
    bool PlayerMissing(const char* op, const ViEFilePlayer* player, int file_id);
    template <typename Op>
    int OnPlayer(const char* op, int file_id, Op body);
    int StartPlay(const char* op, const char* file_nameUTF8, int& file_id, bool loop, bool play_status,
                  FileFormats file_format, bool play_audio_locally);
    int Unsupported(const char* op);
    // Runs body (recorder, channel or null) on the recorder of a capture
    // device, an encoder or a channel, holding the managers; -1 with
    // missing_code when there is none.
    template <typename Op>
    int OnRecorder(const char* op, int source, int id, int missing_code, Op body);
    int StartRecord(const char* op, int source, int id, const char* file_nameUTF8, AudioSource audio_source,
                    const CodecInst& audio_codec, const VideoCodec& video_codec, FileFormats file_format,
                    VideoFillMode fill_mode);
    int StopRecord(const char* op, int source, int id, int missing_code, const char* refusal);
    int PauseRecord(const char* op, int source, int id, bool pause, const char* not_recording, TraceLevel level);
    ViEFileObserver* RecordObserver();

    std::atomic<int32_t> record_interval_first_{2};
    std::atomic<int32_t> record_interval_second_{10};
    std::atomic<int32_t> max_file_size_{0};
    std::atomic<int32_t> split_interval_ms_{0};
    std::atomic<int32_t> split_file_count_{0};
    std::atomic<int32_t> encrypt_first_{0};
    std::atomic<int32_t> encrypt_second_{0};
    std::unique_ptr<CriticalSectionWrapper> observer_cs_;
    ViEFileObserver* record_observer_ = nullptr;
};

} // namespace ruvedor
