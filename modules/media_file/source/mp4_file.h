// The MP4 container behind GenericVideoFile: writes the layout of
// mp4_layout.h (one H.264 or AV1 video track, one AAC audio track), reads one
// stream of such files (and of other MP4 files that keep to the same small
// subset) sample by sample, rebuilds a file whose writer died from its side
// files (Recover) and joins recordings (Merge).
//
// While a file is written every sample's size, delta and position also goes
// to "<name>.vie" (video) and "<name>.voe" (audio), flushed after every video
// frame, so Recover can finish the file after a crash; finishing deletes them.
//
// Threads: every public operation takes the object's lock; one recorder or
// one reader uses an object at a time. Reading both streams takes two objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "modules/media_file/interface/media_file_defines.h"
#include "modules/media_file/source/mp4_layout.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

class Mp4File : public GenericVideoFile {
public:
    Mp4File(bool externalTimestamps, bool scrambleBytes, bool appendDigest);
    ~Mp4File() override;

    int32_t Create(const char* fileName, int flushIntervalSec) override;
    int32_t CreateVideoStream(const VideoCodec& codec) override;
    int32_t CreateAudioStream(const CodecInst& codec) override;
    int32_t WriteAudio(const uint8_t* data, int32_t length, bool configuration,
                       int64_t timeMs) override;
    int32_t WriteVideo(const uint8_t* data, int32_t length, bool keyFrame, int64_t timeMs) override;
    const char* FileName() const override { return fileName_; }
    int32_t SplitWrite(const char* fileName) override;
    int32_t Open(GenericStreamType type, const char* fileName, bool loop) override;
    int32_t Pause(bool pause) override;
    int32_t Seek(int64_t& positionMs, int32_t& frameIndex, uint64_t& chunkOffset) override;
    int32_t SetPosition(uint64_t chunkOffset) override;
    int32_t GetFileDuration(int32_t& durationMs) override;
    int32_t GetVideoStreamInfo(VideoCodec& codec, uint32_t& frameCount,
                               uint32_t& keyFrameInterval) override;
    int32_t GetAudioStreamInfo(CodecInst& codec, MediaFileUtility_CodecType& type) override;
    int32_t ReadAudio(uint8_t* buffer, int32_t& length, uint32_t& samples) override;
    int32_t ReadVideo(uint8_t* buffer, int32_t& length, int32_t& durationMs,
                      bool& keyFrame) override;
    int32_t Close() override;

    // Finishes a file whose writer never closed it, from its side files.
    int32_t Recover(const char* fileName);

    // Merge codes.
    enum : int32_t {
        kMergeOk = 0,
        kMergeNoSource = -1,
        kMergeSourceUnreadable = -2,
        kMergeSourceTooShort = -3,
        kMergeSourceNotMp4 = -4,
        kMergeNoVideoInfo = -5,
        kMergeSourceUnlike = -6,
        kMergeVideoRefused = -7,
        kMergeAudioRefused = -8,
        kMergeCreateFailed = -9,
        kMergeWriteFailed = -10
    };
    // Joins the sources into one plain MP4 file without digest, or copies a
    // single source (unscrambled, without its digest, as the flags say).
    // failedIndex: -1, or the index of the source a failure concerns.
    static int32_t Merge(const char* const* sources, int count, bool scramble, bool digest,
                         const char* destination, int& failedIndex);

    // Largest sample Merge carries.
    enum : uint32_t { kMergeBufferSize = 2073600 };

private:
    enum Mode { kIdle = 0, kReading = 1, kWriting = 2 };

    // Writing.
    bool OpenForWriting(const char* fileName);
    void Finish();
    void ReportShortWrite(int error);
    bool WriteVideoSideHeader();
    bool WriteAudioSideHeader();
    bool LoadSideRecords();
    void CloseSideFiles(bool remove);
    bool AppendTable(mp4::Track& t, uint32_t size, uint32_t delta, uint64_t offset, bool key,
                     bool video);
    void ResetWriteState();
    bool SideFileWrite(FILE* file, const void* data, size_t length);

    // Reading.
    int32_t OpenLocked(GenericStreamType type, const char* fileName, bool loop);
    int32_t ReadSample(bool video, uint8_t* buffer, int32_t& length, int32_t* durationMs,
                       bool* keyFrame, uint32_t* samples);
    void CloseFiles();

    friend class Mp4Parser;

    const bool externalTimestamps_;
    bool scrambleBytes_;
    bool appendDigest_;
    std::unique_ptr<CriticalSectionWrapper> lock_;

    Mode mode_ = kIdle;
    bool created_ = false;
    char fileName_[1024] = {};
    FILE* file_ = nullptr;
    bool hasVideo_ = false;
    bool hasAudio_ = false;
    bool waitingForKeyFrame_ = true;
    uint64_t mdatSizePosition_ = mp4::kMdatSizePosition;
    bool useCo64_ = false;
    uint64_t movieDuration_ = 0;
    uint32_t movieTimeScale_ = 1000;
    mp4::Track video_;
    mp4::Track audio_;

    bool sideFilesActive_ = true;
    FILE* videoSide_ = nullptr;
    FILE* audioSide_ = nullptr;
    uint64_t videoSideStart_ = 0;
    uint64_t audioSideStart_ = 0;
    bool videoSideError_ = false;
    bool audioSideError_ = false;

    int64_t firstVideoTime_ = 0;
    int64_t lastVideoTime_ = 0;
    int64_t pauseStart_ = 0;
    int64_t pendingPause_ = 0;
    int64_t totalPaused_ = 0;
    uint32_t writeErrorCount_ = 0;
    bool shortWriteInCall_ = false;

    // Reading side.
    GenericStreamType streamType_ = kGenericStreamVideo;
    bool opened_ = false;
    bool loop_ = false;
    uint64_t fileSize_ = 0;          // without a digest tail
    uint64_t physicalSize_ = 0;
    std::vector<uint32_t> firstSampleAfterChunk_;
    uint32_t curSample_ = 0;
    uint32_t curChunk_ = 0;
    uint64_t chunkRunOffset_ = 0;
    size_t nextKey_ = 0;
    bool prefixPending_ = true;
};

} // namespace ruvedor
