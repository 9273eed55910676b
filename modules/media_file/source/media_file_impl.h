// MediaFile over the file utility; see media_file.h for the contract.
#pragma once

#include <mutex>

#include "modules/media_file/interface/media_file.h"

namespace ruvedor {

class CriticalSectionWrapper;
class FileWrapper;
class ModuleFileUtility;

class MediaFileImpl : public MediaFile {
public:
    explicit MediaFileImpl(int32_t id);
    ~MediaFileImpl() override;

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    int32_t PlayoutAudioData(int8_t* audioBuffer, uint32_t& dataLengthInBytes,
                             uint32_t& samples) override;
    int32_t PlayoutAVIVideoData(int8_t* videoBuffer, uint32_t& dataLengthInBytes,
                                int32_t& durationMs) override;
    int32_t PlayoutStereoData(int8_t* audioBufferLeft, int8_t* audioBufferRight,
                              uint32_t& dataLengthInBytes) override;
    int32_t StartPlayingAudioFile(const char* fileName, uint32_t notificationTimeMs, bool loop,
                                  FileFormats format, const CodecInst* codec,
                                  uint32_t startPointMs, uint32_t stopPointMs) override;
    int32_t StartPlayingVideoFile(const char* fileName, bool loop, bool videoOnly,
                                  FileFormats format) override;
    int32_t StartPlayingAudioStream(InStream& stream, uint32_t notificationTimeMs,
                                    FileFormats format, const CodecInst* codec,
                                    uint32_t startPointMs, uint32_t stopPointMs) override;
    int32_t SeekAvi(uint32_t positionMs, int32_t& frameIndex) override;
    int32_t SeekAviAudio(uint32_t positionMs) override;
    int32_t StopPlaying() override;
    bool IsPlaying() override;
    int32_t PlayoutPositionMs(uint32_t& positionMs) const override;
    int32_t IncomingAudioData(const EncodedAudioData& audio) override;
    int32_t IncomingAudioCookie(const uint8_t* data, uint32_t length, int64_t timeMs) override;
    int32_t IncomingAVIVideoData(const EncodedVideoData& video) override;
    int32_t StartRecordingAudioFile(const char* fileName, FileFormats format,
                                    const CodecInst& codec, uint32_t notificationTimeMs,
                                    uint32_t maxSizeBytes) override;
    int32_t StartRecordingVideoFile(const char* fileName, FileFormats format,
                                    const CodecInst& codec, const VideoCodec& videoCodec,
                                    bool videoOnly, bool externalTimestamps) override;
    int32_t StartRecordingAudioStream(OutStream& stream, FileFormats format,
                                      const CodecInst& codec,
                                      uint32_t notificationTimeMs) override;
    int32_t SplitRecordingFile() override;
    int32_t StopRecording() override;
    int32_t PauseRecording(bool pause) override;
    bool IsRecording() override;
    int32_t RecordDurationMs(uint32_t& durationMs) override;
    bool IsStereo() override;
    int32_t GvfFileDurationMs(int32_t& durationMs) override;
    int32_t SetModuleFileCallback(FileCallback* callback) override;
    const FileCallback* ModuleFileCallback() const override;
    int32_t FileDurationMs(const char* fileName, uint32_t& durationMs, FileFormats format,
                           uint32_t freqInHz) override;
    int32_t codec_info(CodecInst& codec) const override;
    int32_t VideoCodecInst(VideoCodec& codec, uint32_t& keyFrameInterval,
                           uint32_t& frameCount) const override;
    const char* Filename() const override;

private:
    int32_t StartPlayingFile(const char* fileName, uint32_t notificationTimeMs, bool loop,
                             bool videoOnly, FileFormats format, const CodecInst* codec,
                             uint32_t startPointMs, uint32_t stopPointMs);
    int32_t StartPlayingStream(InStream* stream, const char* fileName, bool loop, bool videoOnly,
                               uint32_t notificationTimeMs, FileFormats format,
                               const CodecInst* codec, uint32_t startPointMs,
                               uint32_t stopPointMs);
    int32_t PlayoutData(int8_t* buffer, uint32_t& dataLengthInBytes, bool video,
                        uint32_t& samples, int32_t& durationMs);
    int32_t StartRecordingFile(const char* fileName, FileFormats format, const CodecInst& codec,
                               const VideoCodec& videoCodec, uint32_t notificationTimeMs,
                               uint32_t maxSizeBytes, bool videoOnly, bool externalTimestamps);
    int32_t StartRecordingStream(OutStream* stream, const char* fileName, FileFormats format,
                                 const CodecInst& codec, const VideoCodec& videoCodec,
                                 uint32_t notificationTimeMs, bool videoOnly,
                                 bool externalTimestamps);
    int32_t IncomingData(const EncodedAudioData* audio, const EncodedVideoData* video);
    // A new file stream, opened unless the utility opens the file by name.
    FileWrapper* OpenNamed(const char* fileName, FileFormats format, bool forReading, bool loop);
    // Owns the stream when started is 0, else closes and deletes it; started.
    int32_t AdoptStream(FileWrapper* stream, const char* fileName, FileFormats format,
                        int32_t started);
    // Refuses while busy or with a left-over utility; else makes a new one.
    bool NewUtility(bool recording);
    void ReleaseOwnedStream();
    // Deletes the utility; ForceStop never sees it half gone.
    void DeleteUtility();
    void ClearCodec();
    void StoreFileName(const char* fileName);
    void ReportEnded(int32_t status, bool recording);
    static bool ValidStartStop(uint32_t startPointMs, uint32_t stopPointMs, int32_t id);

    int32_t id_;
    CriticalSectionWrapper* stateLock_;
    CriticalSectionWrapper* callbackLock_;
    std::mutex utilityLock_;
    ModuleFileUtility* utility_ = nullptr;
    CodecInst codec_{};
    int32_t format_ = -1;
    bool playing_ = false;
    bool recording_ = false;
    bool ownsStream_ = false;
    bool writeError_ = false;
    FileWrapper* ownedStream_ = nullptr;
    InStream* inStream_ = nullptr;
    OutStream* outStream_ = nullptr;
    uint32_t notificationMs_ = 0;
    uint32_t playoutPositionMs_ = 0;
    uint64_t bytesPlayed_ = 0;
    uint32_t recordDurationMs_ = 0;
    uint32_t rateWindowStartMs_ = 0;
    uint64_t rateWindowBytes_ = 0;
    int32_t splitIndex_ = 0;
    char fileName_[1024] = {};
    FileCallback* callback_ = nullptr;
};

} // namespace ruvedor
