// Vocabulary shared by the engine's file modules: the file kinds, the
// observer of players and recorders, the encoded audio record, and the
// container interface that the AVI and MP4 files implement.
//
// The byte streams InStream and OutStream are the engine base's
// (system_wrappers/interface/file_wrapper.h).
//
// Threads: GenericVideoFile objects lock themselves; the process-wide
// exception callback may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/file_wrapper.h"

namespace ruvedor {

// File kinds. 0 and 6 are unassigned; every module refuses them and anything
// above kFormatRtmpAudio.
enum FileFormats : int32_t {
    kFormatWav = 1,
    kFormatCompressed = 2,   // "#!AMR\n" or "#!opus\n" files; AAC recorded as bare ADTS
    kFormatAvi = 3,
    kFormatPreEncoded = 4,
    kFormatAac = 5,          // AAC ADTS, play only
    kFormatPcm16kHz = 7,
    kFormatPcm8kHz = 8,
    kFormatPcm32kHz = 9,
    kFormatMp4 = 10,
    kFormatRtmp = 11,
    kFormatRtmpAudio = 12
};

// Sets of formats as bit masks over the value.
enum : uint32_t {
    kFileFormatsAudioPlayerMask = 0x13B6,    // 1, 2, 4, 5, 7, 8, 9, 12
    kFileFormatsAudioRecorderMask = 0x1396,  // 1, 2, 4, 7, 8, 9, 12
    kFileFormatsVideoMask = 0xC08,           // 3, 10, 11
    kFileFormatsByNameMask = 0x1C08,         // 3, 10, 11, 12: opened by name or URL, not as a stream
    kFileFormatsNeedCodecMask = 0x390        // 4, 7, 8, 9: playing needs a CodecInst
};

// True when the format is a valid value that belongs to the mask.
inline bool FileFormatIn(uint32_t mask, int32_t format)
{
    return format >= kFormatWav && format <= kFormatRtmpAudio && ((mask >> format) & 1u) != 0;
}

// Status codes that observers receive.
enum : int32_t {
    kFileStatusVideoRecordStartFailed = -21401,
    kFileStatusWriteShort = -21404,
    kFileStatusRtmpPublishError = -21410,
    kFileStatusAudioLag = -21420,  // recorded audio lags the video by over 1 s and 1 %
    kFileStatusSplitFailed = -21422
};

// Observer of players and recorders. The id is the reporting player's or
// recorder's instance id; the name is the one the file was started with.
class FileCallback {
public:
    virtual ~FileCallback() {}

    // Playing passed the notification time given at start (once).
    virtual void PlayNotification(int32_t id, const char* fileName, uint32_t durationMs) = 0;
    // The recorded duration reached the notification time (once).
    virtual void RecordNotification(int32_t id, const char* fileName, uint32_t durationMs) = 0;
    // The first data of a played file was read.
    virtual void PlayFileBegin(int32_t /*id*/, const char* /*fileName*/) {}
    // 0 at the end of the file, -1 when the decoder could not be set up.
    virtual void PlayFileEnded(int32_t id, const char* fileName, int32_t status) = 0;
    // Recording ended by an error: kFileStatusWriteShort, kFileStatusRtmpPublishError
    // or kFileStatusSplitFailed.
    virtual void RecordFileEnded(int32_t id, const char* fileName, int32_t status) = 0;
    // A video recording failed to start (kFileStatusVideoRecordStartFailed, 0, 0)
    // or ended; the two integers belong to the video engine's file interface.
    virtual void VideoRecordFileEnded(int32_t /*id*/, const char* /*fileName*/, int32_t /*status*/,
                                      int32_t /*value1*/, int32_t /*value2*/)
    {
    }
    // The observer's recording settings; left untouched by default.
    virtual void RecordAttributes(int32_t /*id*/, int32_t& /*keyFrameIntervalSec*/,
                                  int32_t& /*maxFileSizeKB*/, int32_t& /*flushIntervalSec*/,
                                  int32_t& /*splitIntervalMs*/, bool& /*scrambleBytes*/,
                                  bool& /*appendDigest*/)
    {
    }
    // A container recording is split: first with closedFileName null to ask for
    // the next name (written into nextFileName, kSplitFileNameRoom bytes), then
    // with the closed file's name once the new file is open.
    virtual void RecordSplitFile(int32_t /*id*/, int32_t /*splitIndex*/, const char* /*fileName*/,
                                 const char* /*closedFileName*/, char* /*nextFileName*/)
    {
    }
    virtual void RecordError(int32_t /*id*/, const char* /*fileName*/, int32_t /*error*/) {}
    virtual void VideoRecordError(int32_t /*id*/, const char* /*fileName*/, int32_t /*error*/,
                                  int32_t /*value1*/, int32_t /*value2*/)
    {
    }

    enum { kSplitFileNameRoom = 1024 };
};

// One encoded audio frame, passed by value.
struct EncodedAudioData {
    enum { kMaxPayloadSize = 11520 };

    uint8_t payloadData[kMaxPayloadSize];
    uint16_t payloadSize;      // 0 when the offered payload did not fit
    uint16_t frameDurationMs;  // 0: a codec configuration record (AAC: the cookie)
    int64_t timeMs;            // capture time

    // Copies a payload; one larger than kMaxPayloadSize stores size 0 and no data.
    bool SetPayload(const uint8_t* data, size_t length);
};

enum GenericFileType : int32_t {
    kGenericFileAvi = 0,
    kGenericFileMp4 = 1
};

enum GenericStreamType : int32_t {
    kGenericStreamAudio = 1,
    kGenericStreamVideo = 2
};

enum FileOpenMode : int32_t {
    kFileOpenWrite = 0,      // "w+b": create or truncate
    kFileOpenReadWrite = 1,  // "r+b": existing file
    kFileOpenRead = 2        // "rb"
};

// Audio codec identity stored with a file.
enum MediaFileUtility_CodecType : int32_t {
    kCodecNone = 0,
    kCodecL16_8kHz = 4,
    kCodecL16_16kHz = 5,   // also PCM read at 11025, 22050, 44100 and 48000 Hz from WAV or AVI
    kCodecL16_32kHz = 6,
    kCodecL16_48kHz = 7,
    kCodecPcmu = 8,
    kCodecPcma = 9,
    kCodecG722 = 12,
    kCodecAmr = 19,
    kCodecOpus = 29,
    kCodecAac = 30
};

// kind, system error number, its text.
typedef void (*ExceptionEventCallback)(int kind, int errorNumber, const char* text);

// A container file (AVI or MP4) written with a video and an optional audio
// stream, or read one stream at a time. Every operation returns 0 on success
// and -1 on failure unless it says otherwise.
class GenericVideoFile {
public:
    virtual ~GenericVideoFile() {}

    // Opens the file for writing with the streams declared so far; a positive
    // interval changes how often the file is made consistent on disk.
    virtual int32_t Create(const char* fileName, int flushIntervalSec) = 0;
    // Declare the streams: only before Create and not while reading.
    virtual int32_t CreateVideoStream(const VideoCodec& codec) = 0;
    virtual int32_t CreateAudioStream(const CodecInst& codec) = 0;
    // Append one frame; return the bytes added to the file, or -1.
    virtual int32_t WriteAudio(const uint8_t* data, int32_t length, bool configuration,
                               int64_t timeMs) = 0;
    virtual int32_t WriteVideo(const uint8_t* data, int32_t length, bool keyFrame,
                               int64_t timeMs) = 0;
    // The name of the file being written.
    virtual const char* FileName() const = 0;
    // Finishes the current file and goes on in the named one with the same streams.
    virtual int32_t SplitWrite(const char* fileName) = 0;
    // Opens one stream for reading; with loop the first frame follows the last.
    virtual int32_t Open(GenericStreamType type, const char* fileName, bool loop) = 0;
    // Starts or ends a pause of a recording; paused time does not count.
    virtual int32_t Pause(bool pause) = 0;
    // Moves a reader to the frame serving positionMs; reports the position
    // reached, the frame index and the chunk offset.
    virtual int32_t Seek(int64_t& positionMs, int32_t& frameIndex, uint64_t& chunkOffset) = 0;
    // Moves a reader to a chunk offset that Seek of the same file reported.
    virtual int32_t SetPosition(uint64_t chunkOffset) = 0;
    virtual int32_t GetFileDuration(int32_t& durationMs) = 0;
    virtual int32_t GetVideoStreamInfo(VideoCodec& codec, uint32_t& frameCount,
                                       uint32_t& keyFrameInterval) = 0;
    virtual int32_t GetAudioStreamInfo(CodecInst& codec, MediaFileUtility_CodecType& type) = 0;
    // length: room in, bytes read out; samples set when the container knows them.
    virtual int32_t ReadAudio(uint8_t* buffer, int32_t& length, uint32_t& samples) = 0;
    // durationMs: the frame's display duration; keyFrame set by readers that know it.
    virtual int32_t ReadVideo(uint8_t* buffer, int32_t& length, int32_t& durationMs,
                              bool& keyFrame) = 0;
    // Finishes writing or ends reading; the object can be used again.
    virtual int32_t Close() = 0;

    // a | b<<8 | c<<16 | d<<24: written little-endian, the characters in order.
    static constexpr uint32_t MakeFourCc(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
    {
        return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
    }

    // A new AVI file (options unused) or MP4 file; null for another type.
    static GenericVideoFile* CreateFileX(GenericFileType type, bool externalTimestamps = false,
                                         bool scrambleBytes = false, bool appendDigest = false);
    // Opens a file in the mode's stdio mode; null (with a trace) for an
    // unknown mode or a failed open.
    static FILE* OpenX(const char* fileName, FileOpenMode mode);
    static int32_t Remove(const char* fileName);
    // One callback for the process; a later call replaces it, null removes it.
    static void RegisterExceptionEventCallback(ExceptionEventCallback callback);

    static std::atomic<ExceptionEventCallback> excetion_callback_;
};

} // namespace ruvedor
