// Records video that is already encoded (H.264 access units with their
// fragmentation, as the send path produces them) into an AVI or MP4 file or
// an RTMP URL without decoding or encoding, with the audio recorder's sound.
// Audio records wait (at most 350) until a frame later than them arrives,
// so sound and picture reach the file in time order.
// Threads: frames and audio are serialised under one lock.
#pragma once

#include <deque>
#include <memory>

#include "modules/utility/interface/video_coder.h"
#include "modules/utility/source/file_media/file_recorder_impl.h"
#include "modules/utility/source/file_media/frame_scaler.h"

namespace ruvedor {

class PassRecorder : public FileRecorderImpl, public VideoCoderCallback {
public:
    enum { kMaxQueuedAudio = 350, kMaxAudioRecord = 3840 };

    PassRecorder(uint32_t instanceId, FileFormats fileFormat, bool mixTwoSources);
    ~PassRecorder() override;

    int32_t StartRecordingVideoFile(const char* fileName, const CodecInst& audioCodecInst,
                                    const VideoCodec& videoCodecInst,
                                    ACMAMRPackingFormat amrFormat, bool videoOnly) override;
    int32_t StopRecording() override;
    // Payload types 121 (H.264) and 125 (H.264 SVC) only. Units reach an MP4
    // file behind 4-byte big-endian lengths, AVI and RTMP behind start codes.
    int32_t RecordVideoToFile(FrameType frameType, uint8_t payloadType, int64_t timeMs,
                              const uint8_t* payload, uint32_t length,
                              const RTPFragmentationHeader* fragmentation, uint16_t value,
                              bool flag) override;
    using FileRecorderImpl::RecordVideoToFile;
    int32_t RegisterEffectFilter(ViEEffectFilter* filter) override;
    // A frame encoded elsewhere, written as it is.
    int OnEncoded(EncodedVideoData& frame) override;

protected:
    int32_t WriteEncodedAudioData(const int8_t* data, uint16_t length, uint16_t frameDurationMs,
                                  const TickTime* playoutTime) override;

private:
    // Adds bytes to the count since the last split and splits by size.
    int32_t CountAndSplit(uint32_t bytesBefore, uint32_t length);
    int32_t SplitFile();

    bool videoOnly_ = false;
    std::deque<std::unique_ptr<EncodedAudioData>> audioQueue_;
    EncodedVideoData passFrame_;
    CriticalSectionWrapper* passLock_;
    ViEEffectFilter* effectFilter_ = nullptr;
    uint32_t bytesWritten_ = 0;
    FrameScaler frameScaler_;
};

} // namespace ruvedor
