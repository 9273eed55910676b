// The engine's file recorder: 10 ms audio blocks in, optionally two sources
// mixed (the two sides of a call), encoded with the file's codec or kept as
// 16-bit PCM, framed for the file format and written by a media file.
// Results are 0 for success and -1 for failure unless stated otherwise.
//
// Threads: RecordAudioToFile may be called from the engine's audio threads;
// with the queue flag it only enqueues and the thread "FileRecorderImpl()"
// encodes. One lock serialises recording, that thread's work and stopping.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"
#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class ViEEffectFilter;

class FileRecorder {
public:
    // Audio formats 1, 2, 4, 7, 8, 9 and 12 give an audio recorder; the video
    // formats 3, 10 and 11 the pass-through recorder when passThrough is set,
    // else the recorder that encodes raw frames; others null. The texts and
    // the integer are not used.
    static FileRecorder* CreateFileRecorder(uint32_t instanceId, FileFormats fileFormat,
                                            bool mixTwoSources = false,
                                            const char* label1 = nullptr,
                                            const char* label2 = nullptr, int unused = 0,
                                            bool passThrough = false);
    static void DestroyFileRecorder(FileRecorder* recorder, const char* label = nullptr);

    virtual ~FileRecorder() {}

    // Reads the observer's record attributes, then hands it to the media file.
    virtual int32_t RegisterModuleFileCallback(FileCallback* callback) = 0;
    virtual FileFormats RecordingFileFormat() const = 0;
    // Without a name only the encoder is set up.
    virtual int32_t StartRecordingAudioFile(const char* fileName, const CodecInst& codecInst,
                                            uint32_t notification,
                                            ACMAMRPackingFormat amrFormat = AMRFileStorage) = 0;
    virtual int32_t StartRecordingAudioFile(OutStream& destStream, const CodecInst& codecInst,
                                            uint32_t notification,
                                            ACMAMRPackingFormat amrFormat = AMRFileStorage) = 0;
    virtual int32_t StopRecording() = 0;
    // When not recording, a non-empty name is remembered.
    virtual bool IsRecording(const char* fileName = nullptr) = 0;
    virtual int32_t codec_info(CodecInst& codecInst) const = 0;
    // Frames offered while paused are dropped.
    virtual int32_t SetRecordPause(bool pause) = 0;
    // source: 0 or 1 (counts only when mixing two sources); with queue the
    // frame is copied and recorded by the recorder's thread.
    virtual int32_t RecordAudioToFile(const AudioFrame& frame,
                                      const TickTime* playoutTime = nullptr, int source = 0,
                                      bool queue = false) = 0;

    // Video operations; -1 in the audio recorder.
    virtual int32_t StartRecordingVideoFile(const char* /*fileName*/,
                                            const CodecInst& /*audioCodecInst*/,
                                            const VideoCodec& /*videoCodecInst*/,
                                            ACMAMRPackingFormat /*amrFormat*/ = AMRFileStorage,
                                            bool /*videoOnly*/ = false)
    {
        return -1;
    }
    virtual int32_t RecordVideoToFile(const VideoFrame& /*videoFrame*/) { return -1; }
    // Already encoded video (pass-through): 1 written, 0 the write failed,
    // -1 refused. The last two values are not used.
    virtual int32_t RecordVideoToFile(FrameType /*frameType*/, uint8_t /*payloadType*/,
                                      int64_t /*timeMs*/, const uint8_t* /*payload*/,
                                      uint32_t /*length*/,
                                      const RTPFragmentationHeader* /*fragmentation*/,
                                      uint16_t /*value*/ = 0, bool /*flag*/ = false)
    {
        return -1;
    }
    virtual int32_t RegisterEffectFilter(ViEEffectFilter* /*filter*/) { return -1; }
    virtual const FileCallback* callback() const = 0;
};

} // namespace ruvedor
