// The engine's single entry to play one file (or URL) and to record one file
// (or URL) at a time. It picks the file utility's reader or writer for the
// format, hands out one block per call, counts positions and durations and
// reports to a FileCallback. Results are 0 for success and -1 for failure
// unless stated otherwise.
//
// Threads: any engine thread may call. A state lock guards everything but
// the observer, which a callback lock guards; play and record callbacks run
// after the state lock is released, under the callback lock. StopPlaying
// interrupts a reader blocked in the network before it takes the state lock.
// After a failure that ends a recording the observer is removed.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

struct EncodedVideoData;

class MediaFile : public Module {
public:
    static MediaFile* CreateMediaFile(int32_t id);
    static void DestroyMediaFile(MediaFile* mediaFile);

    ~MediaFile() override {}

    // length: room in, bytes out (0 when nothing was read). The read result
    // reaches the caller as the length; the call fails only for bad arguments
    // and when not playing.
    virtual int32_t PlayoutAudioData(int8_t* audioBuffer, uint32_t& dataLengthInBytes,
                                     uint32_t& samples) = 0;
    virtual int32_t PlayoutAVIVideoData(int8_t* videoBuffer, uint32_t& dataLengthInBytes,
                                        int32_t& durationMs) = 0;
    virtual int32_t PlayoutStereoData(int8_t* audioBufferLeft, int8_t* audioBufferRight,
                                      uint32_t& dataLengthInBytes) = 0;
    virtual int32_t StartPlayingAudioFile(const char* fileName, uint32_t notificationTimeMs = 0,
                                          bool loop = false, FileFormats format = kFormatPcm16kHz,
                                          const CodecInst* codec = nullptr,
                                          uint32_t startPointMs = 0, uint32_t stopPointMs = 0) = 0;
    virtual int32_t StartPlayingVideoFile(const char* fileName, bool loop, bool videoOnly,
                                          FileFormats format) = 0;
    virtual int32_t StartPlayingAudioStream(InStream& stream, uint32_t notificationTimeMs = 0,
                                            FileFormats format = kFormatPcm16kHz,
                                            const CodecInst* codec = nullptr,
                                            uint32_t startPointMs = 0,
                                            uint32_t stopPointMs = 0) = 0;
    virtual int32_t SeekAvi(uint32_t positionMs, int32_t& frameIndex) = 0;
    virtual int32_t SeekAviAudio(uint32_t positionMs) = 0;
    virtual int32_t StopPlaying() = 0;
    virtual bool IsPlaying() = 0;
    virtual int32_t PlayoutPositionMs(uint32_t& positionMs) const = 0;
    virtual int32_t IncomingAudioData(const EncodedAudioData& audio) = 0;
    virtual int32_t IncomingAudioCookie(const uint8_t* data, uint32_t length, int64_t timeMs) = 0;
    virtual int32_t IncomingAVIVideoData(const EncodedVideoData& video) = 0;
    // maxSizeBytes 0: no limit.
    virtual int32_t StartRecordingAudioFile(const char* fileName, FileFormats format,
                                            const CodecInst& codec,
                                            uint32_t notificationTimeMs = 0,
                                            uint32_t maxSizeBytes = 0) = 0;
    virtual int32_t StartRecordingVideoFile(const char* fileName, FileFormats format,
                                            const CodecInst& codec, const VideoCodec& videoCodec,
                                            bool videoOnly = false,
                                            bool externalTimestamps = false) = 0;
    virtual int32_t StartRecordingAudioStream(OutStream& stream, FileFormats format,
                                              const CodecInst& codec,
                                              uint32_t notificationTimeMs = 0) = 0;
    virtual int32_t SplitRecordingFile() = 0;
    virtual int32_t StopRecording() = 0;
    // Always 0.
    virtual int32_t PauseRecording(bool pause) = 0;
    virtual bool IsRecording() = 0;
    virtual int32_t RecordDurationMs(uint32_t& durationMs) = 0;
    virtual bool IsStereo() = 0;
    virtual int32_t GvfFileDurationMs(int32_t& durationMs) = 0;
    virtual int32_t SetModuleFileCallback(FileCallback* callback) = 0;
    virtual const FileCallback* ModuleFileCallback() const = 0;
    virtual int32_t FileDurationMs(const char* fileName, uint32_t& durationMs,
                                   FileFormats format = kFormatPcm16kHz,
                                   uint32_t freqInHz = 16000) = 0;
    virtual int32_t codec_info(CodecInst& codec) const = 0;
    virtual int32_t VideoCodecInst(VideoCodec& codec, uint32_t& keyFrameInterval,
                                   uint32_t& frameCount) const = 0;
    virtual const char* Filename() const = 0;
};

} // namespace ruvedor
