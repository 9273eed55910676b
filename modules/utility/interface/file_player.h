// Turns a media file into 10 ms blocks of 16-bit mono PCM at any sampling
// frequency, with a volume scale and a playing speed (pitch kept). One
// player may feed two consumers (index 0 and 1) from one decoded stream.
// Results are 0 for success and -1 for failure unless stated otherwise.
//
// Threads: Get10msAudioFromFile may be called from two audio threads (one
// per consumer index) and holds the player's lock; the decoder of a file is
// set up on a thread of its own ("SetUpAudioDecoder"), and blocks asked for
// before it is done come back empty (count left as it was, result 0).
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

class FilePlayer {
public:
    // Formats 1, 2, 4, 5, 7, 8, 9 and 12 give an audio player, formats 3, 10
    // and 11 a video file player (AVI, MP4, RTMP); others null.
    static FilePlayer* CreateFilePlayer(int32_t instanceId, FileFormats fileFormat,
                                        bool shared = false);
    static void DestroyFilePlayer(FilePlayer* player);

    virtual ~FilePlayer() {}

    // count: samples delivered (frequencyHz / 100), untouched while the
    // decoder is still being set up.
    virtual int32_t Get10msAudioFromFile(int16_t* outBuffer, int32_t& lengthInSamples,
                                         int32_t frequencyHz, int index = 0) = 0;
    virtual int32_t Update10msAudio() = 0;
    // One encoded frame as stored (AMR gains its payload header byte).
    virtual int32_t GetEncodedAudioFromFile(int8_t* buffer, int32_t& length) = 0;
    virtual int32_t RegisterModuleFileCallback(FileCallback* callback) = 0;
    virtual int32_t StartPlayingFile(const char* fileName, bool loop, uint32_t startPositionMs,
                                     float volumeScaling, uint32_t notification,
                                     uint32_t stopPositionMs = 0,
                                     const CodecInst* codecInst = nullptr) = 0;
    virtual int32_t StartPlayingFile(InStream& sourceStream, uint32_t startPositionMs,
                                     float volumeScaling, uint32_t notification,
                                     uint32_t stopPositionMs = 0,
                                     const CodecInst* codecInst = nullptr) = 0;
    virtual int32_t StopPlayingFile() = 0;
    virtual const char* Filename() const = 0;
    virtual bool IsPlayingFile() const = 0;
    virtual int32_t GetPlayoutPosition(uint32_t& durationMs) = 0;
    virtual int32_t AudioCodec(CodecInst& audioCodec) const = 0;
    // The frequency to ask blocks at: the codec's, 11 kHz files at 16000 and
    // 22, 44 and 48 kHz files at 32000; -1 before a codec is known.
    virtual int32_t Frequency() const = 0;
    // 0.0 to 2.0; samples saturate at 16 bits.
    virtual int32_t SetAudioScaling(float scaleFactor) = 0;
    // 0.5 to 2.0.
    virtual int32_t SetAudioPlaySpeed(float speed) = 0;

    // Video operations; -1 in an audio player.
    virtual int32_t TimeUntilNextVideoFrame(VideoFrame& /*frame*/) { return -1; }
    virtual int32_t StartPlayingVideoFile(const char* /*fileName*/, bool /*loop*/,
                                          bool /*videoOnly*/)
    {
        return -1;
    }
    virtual int32_t VideoFileDuration(uint32_t& /*durationMs*/) { return -1; }
    virtual int32_t video_codec_info(VideoCodec& /*codec*/, uint32_t& /*frameCount*/,
                                     uint32_t& /*keyFrameInterval*/) const
    {
        return -1;
    }
    virtual int32_t GetVideoFromFile(VideoFrame& /*frame*/) { return -1; }
    virtual int32_t GetVideoFromFile(VideoFrame& /*frame*/, uint32_t /*width*/,
                                     uint32_t /*height*/)
    {
        return -1;
    }
    virtual int32_t SeekAvi(uint32_t /*positionMs*/) { return -1; }
    virtual int32_t Proceed(int32_t /*frames*/) { return -1; }
    virtual int32_t SetPlayStatus(bool /*pause*/) { return -1; }
};

} // namespace ruvedor
