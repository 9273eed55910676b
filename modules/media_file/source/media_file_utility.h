// Byte layouts of the engine's audio files: WAV, raw 16-bit PCM, the AMR and
// Opus storage files, AAC ADTS streams and pre-encoded files, read and
// written through the engine's byte streams.
//
// One object serves one playing or one recording. Every read returns one
// block: 10 ms of PCM or one encoded frame. Readers loop by rewinding their
// stream, which only a stream opened for looping allows; otherwise reading
// ends at the end of the data or at the stop point. Reads return the bytes
// delivered, 0 at an end, -1 on failure; writes the bytes accepted or -1.
//
// Containers (AVI, MP4) are driven through GenericVideoFile objects opened
// by name, RTMP URLs through an RtmpStream; FileDurationMs refuses both.
// Traces show URLs with their stream key masked.
//
// Threads: none of its own; the owner serialises the calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

struct EncodedVideoData;
class RtmpStream;

// Millisecond times of published 90 kHz video time stamps, counted from the
// first one; a time stamp below the previous one is taken as a wrap.
class RtmpVideoClock {
public:
    void Reset() { started_ = false; wraps_ = 0; }
    uint32_t ToMs(uint32_t timeStamp);
    uint16_t wraps() const { return wraps_; }

private:
    bool started_ = false;
    uint32_t first_ = 0;
    uint32_t last_ = 0;
    uint16_t wraps_ = 0;
};

class ModuleFileUtility {
public:
    explicit ModuleFileUtility(int32_t id);
    ~ModuleFileUtility();
    ModuleFileUtility(const ModuleFileUtility&) = delete;
    ModuleFileUtility& operator=(const ModuleFileUtility&) = delete;

    // WAV (PCM 8/16 bit, A-law, mu-law; mono or stereo).
    int32_t InitWavReading(InStream& stream, uint32_t startPointMs = 0, uint32_t stopPointMs = 0);
    // One 10 ms block mixed down to mono; 8-bit PCM widened to 16 bit.
    int32_t ReadWavDataAsMono(InStream& stream, uint8_t* outData, uint32_t bufferLength);
    // One 10 ms block split into its channels; returns the bytes per channel.
    int32_t ReadWavDataAsStereo(InStream& stream, uint8_t* left, uint8_t* right,
                                uint32_t bufferLength);
    // One block of dataLength bytes as stored.
    int32_t ReadWavData(InStream& stream, uint8_t* buffer, uint32_t dataLength);
    int32_t InitWavWriting(OutStream& stream, const CodecInst& codec);
    int32_t WriteWavData(OutStream& stream, const uint8_t* buffer, uint32_t length);
    // Rewrites the header with the sizes of the data written.
    int32_t UpdateWavHeader(OutStream& stream);

    // Raw 16-bit little-endian mono PCM.
    int32_t InitPCMReading(InStream& stream, uint32_t startPointMs = 0, uint32_t stopPointMs = 0,
                           uint32_t freqInHz = 16000);
    int32_t ReadPCMData(InStream& stream, uint8_t* outData, uint32_t bufferLength);
    int32_t InitPCMWriting(OutStream& stream, uint32_t freqInHz = 16000);
    int32_t WritePCMData(OutStream& stream, const uint8_t* buffer, uint32_t length);

    // "#!AMR\n" and "#!opus\n" files; AAC recorded as bare ADTS.
    int32_t InitCompressedReading(InStream& stream, uint32_t startPointMs = 0,
                                  uint32_t stopPointMs = 0);
    int32_t ReadCompressedData(InStream& stream, uint8_t* outData, uint32_t bufferLength);
    int32_t InitCompressedWriting(OutStream& stream, const CodecInst& codec);
    int32_t WriteCompressedData(OutStream& stream, const uint8_t* buffer, uint32_t length);

    // AAC LC ADTS at 16 or 32 kHz; each read returns one frame with its header.
    int32_t InitAACReading(InStream& stream, uint32_t startPointMs = 0, uint32_t stopPointMs = 0);
    int32_t ReadAACData(InStream& stream, uint8_t* outData, uint32_t bufferLength);

    // Pre-encoded: a codec type byte, then 16-bit length and frame pairs.
    int32_t InitPreEncodedReading(InStream& stream, const CodecInst& codec);
    int32_t ReadPreEncodedData(InStream& stream, uint8_t* outData, uint32_t bufferLength);
    int32_t InitPreEncodedWriting(OutStream& stream, const CodecInst& codec);
    int32_t WritePreEncodedData(OutStream& stream, const uint8_t* buffer, uint32_t length);

    // Containers (formats 3 and 10), opened by name.
    int32_t InitGvfReading(const char* fileName, bool videoOnly, bool loop, FileFormats format);
    int32_t ReadGvfAudioData(uint8_t* outData, uint32_t bufferLength, uint32_t& samples);
    int32_t ReadGvfVideoData(uint8_t* outData, uint32_t bufferLength, int32_t& durationMs);
    // Moves the video reader, and the audio reader to the chunk the video seek found.
    int32_t SeekGvf(uint32_t positionMs, int32_t& frameIndex);
    int32_t SeekGvfAudio(uint32_t positionMs);
    int32_t GetGvfFileDuration(int32_t& durationMs);
    int32_t InitGvfWriting(const char* fileName, const CodecInst& codec,
                           const VideoCodec& videoCodec, bool videoOnly, FileFormats format,
                           int flushIntervalSec, bool externalTimestamps, bool scrambleBytes,
                           bool appendDigest);
    int32_t WriteGvfAudioData(const uint8_t* data, uint32_t length, int64_t timeMs,
                              bool configuration);
    int32_t WriteGvfVideoData(const uint8_t* data, uint32_t length, bool keyFrame,
                              int64_t timeMs);
    int32_t SplitGvfFile(const char* nextFileName);
    int32_t PauseGvfFile(bool pause);
    int32_t CloseGvfFile();
    // The container being written, or null.
    const char* FileName() const;

    // RTMP URLs (formats 11 and 12). out is the stream's delta of the block.
    int32_t InitRtmpReading(const char* url, bool videoOnly, bool loop, FileFormats format);
    int32_t ReadRtmpAudioData(uint8_t* outData, uint32_t bufferLength, int32_t& out);
    int32_t ReadRtmpVideoData(uint8_t* outData, uint32_t bufferLength, int32_t& out);
    int32_t InitRtmpWriting(const char* url, const CodecInst& codec, const VideoCodec& videoCodec,
                            bool videoOnly);
    int32_t WriteRtmpAudioData(const EncodedAudioData& audio);
    int32_t WriteRtmpVideoData(const EncodedVideoData& video);
    // The stream's close result; false without a stream.
    bool CloseRtmpUrl();
    // Interrupts a read blocked in the network; any thread.
    void ForceStop();

    // Video codec of a played container or RTMP source; -1 unless reading.
    int32_t VideoCodecInst(VideoCodec& codec, uint32_t& keyFrameInterval, uint32_t& frameCount);

    // The file's codec; -1 unless reading or writing.
    int32_t codec_info(CodecInst& codec);
    // Accepts PCMU, PCMA, AAC*, L16 at 8/16/32/48 kHz, amr and G722.
    int32_t set_codec_info(const CodecInst& codec);
    MediaFileUtility_CodecType codec_type() const { return codecId_; }
    uint32_t PlayoutPositionMs() const;
    // Duration estimated from the file's size (and header); -1 when unknown.
    int32_t FileDurationMs(const char* fileName, FileFormats format,
                           uint32_t freqInHz = 16000);

private:
    struct WavFormat {
        uint16_t formatTag;
        uint16_t channels;
        uint32_t samplesPerSec;
        uint32_t avgBytesPerSec;
        uint16_t blockAlign;
        uint16_t bitsPerSample;
    };
    enum { kWorkBufferSize = 1920, kAdtsHeaderSize = 7 };

    int32_t ReadRtmpData(bool video, uint8_t* outData, uint32_t bufferLength, int32_t& out);
    int32_t ReadWavHeader(InStream& stream);
    int32_t InitWavCodec(uint32_t samplesPerSec, uint32_t channels, uint32_t bitsPerSample,
                         uint32_t formatTag);
    // Writes the bytes unchanged and counts them; nullText traced for a null buffer.
    int32_t WriteCounted(OutStream& stream, const uint8_t* buffer, uint32_t length,
                         const char* nullText);
    int32_t WriteWavHeader(OutStream& stream, uint32_t freqInHz, uint32_t bytesPerSample,
                           uint32_t channels, uint32_t format, uint32_t lengthInBytes);
    // Reads the next block, or starts over from the start point when the
    // stream allows it; false when the stream is exhausted.
    bool ReadCompressedFrameHeader(InStream& stream, uint8_t* header, uint32_t length);
    // After a block: at the stop point, start over or end reading.
    void AfterBlock(InStream& stream, uint32_t blockMs);
    int32_t Reinitialise(InStream& stream);
    void SetCodec(int32_t pltype, const char* name, int32_t freq, int32_t pacsize,
                  int32_t channels, int32_t rate, MediaFileUtility_CodecType type);

    const int32_t id_;
    GenericVideoFile* audioReader_ = nullptr;
    GenericVideoFile* videoReader_ = nullptr;
    GenericVideoFile* writer_ = nullptr;
    VideoCodec videoCodec_{};
    uint32_t videoFrames_ = 0;
    uint32_t keyFrameInterval_ = 0;
    bool videoOnly_ = false;
    std::atomic<RtmpStream*> rtmp_{nullptr};
    uint32_t rtmpAudioFrames_ = 0;
    RtmpVideoClock rtmpVideoClock_;
    WavFormat wavFormat_{};
    uint32_t dataSize_ = 0;
    uint32_t readSizeBytes_ = 0;  // one 10 ms block
    uint32_t startPointMs_ = 0;
    uint32_t stopPointMs_ = 0;
    uint32_t playoutPositionMs_ = 0;
    uint32_t readPos_ = 0;
    uint32_t bytesWritten_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    enum class Layout { kNone, kWav, kPcm, kCompressed, kAac, kPreEncoded };
    Layout readLayout_ = Layout::kNone;
    CodecInst codec_{};
    MediaFileUtility_CodecType codecId_ = kCodecNone;
    uint32_t bytesPerSample_ = 0;
    uint8_t tempData_[kWorkBufferSize];
    // The first ADTS header of a stream that cannot go back, served by the
    // first read instead of being lost.
    uint8_t pendingAdts_[kAdtsHeaderSize];
    bool hasPendingAdts_ = false;
};

} // namespace ruvedor
