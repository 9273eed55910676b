// RIFF/AVI 1.0 container: one video stream (I420, H.264 or AV1) and an
// optional G.711 or L16 audio stream.
//
// Writing keeps the file playable while it grows: the headers are brought up
// to date once per flush interval's worth of frames, and every chunk's index
// entry goes at once to the side file "<name>.index", from which Recover
// completes a file whose writer died. A normal close appends the "idx1"
// index and deletes the side file. Reading serves one stream per object,
// with looping and index-based seeking.
//
// Threads: every public operation but Recover, SetPosition and FileName takes
// the object's lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "modules/media_file/interface/media_file_defines.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class AviFile : public GenericVideoFile {
public:
    // clock: the monotonic time of the frame-rate measurement; null for the
    // engine's clock. Not owned.
    explicit AviFile(TickTimeBase* clock = nullptr);
    ~AviFile() override;
    // Write times from the pictures' own times instead of the clock.
    void UseExternalTimestamps(bool use) { externalTimestamps_ = use; }

    int32_t Create(const char* fileName, int flushIntervalSec) override;
    int32_t CreateVideoStream(const VideoCodec& codec) override;
    int32_t CreateAudioStream(const CodecInst& codec) override;
    int32_t WriteAudio(const uint8_t* data, int32_t length, bool configuration,
                       int64_t timeMs) override;
    int32_t WriteVideo(const uint8_t* data, int32_t length, bool keyFrame,
                       int64_t timeMs) override;
    const char* FileName() const override;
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

    // Completes the AVI file whose writer stopped without closing it, from
    // its side file; on a new object. Index entries whose chunk does not lie
    // whole in the file are dropped and the data cut after the last whole one.
    int32_t Recover(const char* fileName);

    // Sizes of the records as stored.
    enum { kMainHeaderSize = 56, kStreamHeaderSize = 56, kBitmapInfoSize = 40,
           kWaveFormatSize = 18, kSideHeaderSize = 32, kIndexEntrySize = 16,
           kMaxConfigSize = 64, kMaxStreamNameSize = 32 };

private:
    struct MainHeader {
        uint32_t microSecPerFrame, maxBytesPerSec, paddingGranularity, flags, totalFrames,
            initialFrames, streams, suggestedBufferSize, width, height, reserved[4];
    };
    struct StreamHeader {
        uint32_t type, handler, flags;
        uint16_t priority, language;
        uint32_t initialFrames, scale, rate, start, length, suggestedBufferSize, quality,
            sampleSize;
        int16_t left, top, right, bottom;
    };
    struct BitmapInfo {
        uint32_t size, width, height;
        uint16_t planes, bitCount;
        uint32_t compression, sizeImage, xPelsPerMeter, yPelsPerMeter, clrUsed, clrImportant;
    };
    struct WaveFormat {
        uint16_t formatTag, channels;
        uint32_t samplesPerSec, avgBytesPerSec;
        uint16_t blockAlign, bitsPerSample, extraSize;
    };
    enum Mode { kClosed = 0, kReading = 1, kWriting = 2 };

    int64_t NowMs();
    void ResetState();
    // Writing.
    bool PutLE32(uint32_t value);
    bool PutLE16(uint16_t value);
    bool PutFourCc(const char* code);
    bool PutBytes(const void* data, size_t length);
    void PutLE32At(long position, uint32_t value);
    void PutLE32LengthFromCurrent(long startPosition);
    bool WriteMainHeader();
    bool WriteStreamHeader(const StreamHeader& h, long& ratePos, long& lengthPos);
    bool WriteVideoStreamList();
    bool WriteAudioStreamList();
    int32_t OpenForWriting(const char* fileName);
    int32_t WriteChunk(uint32_t id, const uint8_t* data, int32_t length, uint32_t flags);
    void FlushHeaders();
    // Finishes the file written; dataEnd is where the data list ends.
    void CloseWrite(long dataEnd);
    // Reading.
    bool ReadLE32(uint32_t& value);
    bool ReadFourCc(uint32_t& code);
    bool Skip(uint64_t bytes);
    bool ReadStreamHeader(StreamHeader& h, uint32_t size);
    int32_t ReadRIFF();
    int32_t ReadHeaders();
    int32_t ReadStreamList(uint32_t listSize, uint32_t streamNumber);
    void ScanIndexForKeyFrames();
    uint32_t ChunkId(uint32_t stream, const char* kind) const;
    int32_t ReadMoviSubChunk(uint8_t* buffer, int32_t& length, uint32_t id, uint32_t id2);
    void CloseRead();

    std::unique_ptr<CriticalSectionWrapper> lock_;
    TickTimeBase defaultClock_;
    TickTimeBase* clock_;
    bool externalTimestamps_ = false;

    FILE* aviFile_ = nullptr;
    FILE* indexFile_ = nullptr;
    std::string fileName_;
    Mode mode_ = kClosed;
    bool writeOpen_ = false;
    bool readOpen_ = false;

    MainHeader mainHeader_{};
    StreamHeader videoStreamHeader_{};
    StreamHeader audioStreamHeader_{};
    BitmapInfo videoFormat_{};
    WaveFormat audioFormat_{};
    bool hasVideo_ = false;
    bool hasAudio_ = false;

    // Writing.
    long riffSizePos_ = 0;       // just after the RIFF size field
    long moviSizePos_ = 0;       // just after the data list's size field
    long moviCodePos_ = 0;       // where "movi" stands
    long microSecPos_ = 0;
    long totalFramesPos_ = 0;
    long videoRatePos_ = 0, videoLengthPos_ = 0;
    long audioRatePos_ = 0, audioLengthPos_ = 0;
    uint32_t videoChunkId_ = 0, audioChunkId_ = 0;
    uint32_t videoCount_ = 0, audioCount_ = 0;
    uint32_t videoCountAtFlush_ = 0, audioCountAtFlush_ = 0;
    int flushIntervalSec_ = 10;
    bool haveFirstWrite_ = false, haveLastWrite_ = false;
    int64_t firstWriteMs_ = 0, lastWriteMs_ = 0;
    int64_t pauseStartMs_ = -1;
    int64_t pausedMs_ = 0;

    // Reading.
    GenericStreamType streamType_ = kGenericStreamAudio;
    bool loop_ = false;
    long dataStart_ = 0;
    uint32_t moviSize_ = 0;
    bool hasIndex_ = false;
    long indexPos_ = 0;
    uint32_t indexSize_ = 0;
    uint32_t videoStream_ = 0, audioStream_ = 0;
    uint32_t keyFrameInterval_ = 0;
    uint32_t chunksRead_ = 0;
    uint8_t videoConfig_[kMaxConfigSize] = {};
    uint32_t videoConfigSize_ = 0;
    uint8_t audioConfig_[kMaxConfigSize] = {};
    uint32_t audioConfigSize_ = 0;
    char videoStreamName_[kMaxStreamNameSize + 1] = {};
    char audioStreamName_[kMaxStreamNameSize + 1] = {};
};

} // namespace ruvedor
