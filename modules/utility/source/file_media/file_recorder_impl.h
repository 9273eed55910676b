// The audio file recorder over a MediaFile; see file_recorder.h for the
// contract. The video recorders derive from it and reuse its audio path.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/signal_processing/include/resampler.h"
#include "modules/utility/interface/file_recorder.h"
#include "modules/utility/source/file_media/audio_coder.h"

namespace ruvedor {

class CriticalSectionWrapper;
class EventWrapper;
class MediaFile;
class ThreadWrapper;

class FileRecorderImpl : public FileRecorder {
public:
    FileRecorderImpl(uint32_t instanceId, FileFormats fileFormat, bool mixTwoSources);
    ~FileRecorderImpl() override;

    int32_t RegisterModuleFileCallback(FileCallback* callback) override;
    FileFormats RecordingFileFormat() const override { return fileFormat_; }
    int32_t StartRecordingAudioFile(const char* fileName, const CodecInst& codecInst,
                                    uint32_t notification, ACMAMRPackingFormat amrFormat) override;
    int32_t StartRecordingAudioFile(OutStream& destStream, const CodecInst& codecInst,
                                    uint32_t notification, ACMAMRPackingFormat amrFormat) override;
    int32_t StopRecording() override;
    bool IsRecording(const char* fileName) override;
    int32_t codec_info(CodecInst& codecInst) const override;
    int32_t SetRecordPause(bool pause) override;
    int32_t RecordAudioToFile(const AudioFrame& frame, const TickTime* playoutTime, int source,
                              bool queue) override;
    const FileCallback* callback() const override;

protected:
    enum { kRingSlots = 10, kPcmBlockSamples = 1920, kOutputBytes = 3840 };

    int32_t RecordAudioToFile0(const AudioFrame& frame, const TickTime* playoutTime, int source,
                               bool queue);
    virtual int32_t WriteEncodedAudioData(const int8_t* data, uint16_t length,
                                          uint16_t frameDurationMs, const TickTime* playoutTime);
    int32_t SetUpAudioEncoder(bool withThread);
    // Frames the encoder's output for the file (AMR storage, Opus records)
    // and writes it; 0 for nothing to write.
    int32_t FrameAndWrite(const uint8_t* data, uint32_t length, uint16_t durationMs,
                          const TickTime* playoutTime, bool advanceOpus);
    // The mixing rings of a call's two sides. A block is taken as soon as
    // the other side has one to mix with, oldest with oldest; a side whose
    // partner sends nothing is held back until ten of its blocks wait. The
    // count tells a full ring from an empty one, whose indices are equal.
    bool Waiting(int source) const { return queued_[source] > 0; }
    bool MixReady(int source) const
    {
        return Waiting(1 - source) || queued_[source] == kRingSlots;
    }
    void Queued(int source);
    int32_t Take(int source);
    AudioFrame* TakeHalved(int source);
    void MixInto(AudioFrame& frame, const AudioFrame& other) const;
    int32_t EncodeAndWrite(const AudioFrame& frame, const TickTime* playoutTime, bool advanceOpus,
                           uint16_t durationMs);
    int32_t FlushSource(int source);
    // A source's frame at the file's rate (room for kPcmBlockSamples), 0 or -1.
    int32_t ResampleToFile(int source, const AudioFrame& frame, int16_t* out, int& outLength);
    void FreeBuffers();
    static bool RecordThread(void* object);
    bool RecordStep();
    // Records every queued frame, oldest first, one per source at a time.
    void DrainQueues();

    const uint32_t instanceId_;
    const FileFormats fileFormat_;
    CodecInst codec_{};
    ACMAMRPackingFormat amrFormat_ = AMRFileStorage;
    AudioCoder audioCoder_;
    MediaFile* mediaFile_;
    const bool mixTwoSources_;
    CriticalSectionWrapper* audioLock_;
    int32_t keyFrameIntervalSec_ = 2;
    int32_t maxFileSizeKB_ = 0;
    int32_t splitIntervalMs_ = 0;
    std::atomic<bool> paused_{false};   // read by the video recorders' threads
    int64_t pauseStart_ = 0;
    std::atomic<int64_t> pendingPause_{0};
    bool rawPcm_ = false;
    int32_t writeIndex_[2] = {0, 0};
    int32_t readIndex_[2] = {0, 0};
    int32_t queued_[2] = {0, 0};
    std::vector<std::unique_ptr<AudioFrame>> ring_[2];
    std::vector<int16_t> pcmRing_[2];  // kRingSlots blocks of kPcmBlockSamples
    int32_t pcmLength_[2][kRingSlots] = {};
    std::vector<uint8_t> outputBuffer_;
    std::unique_ptr<Resampler> resamplers_[2];
    std::unique_ptr<AudioFrame> work_;   // the frame being recorded, off the stack
    std::unique_ptr<AudioFrame> other_;
    uint32_t opusTimestamp_ = 0;
    bool useThread_ = true;
    ThreadWrapper* recordThread_ = nullptr;
    EventWrapper* recordEvent_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex queueLock_;
    std::deque<std::unique_ptr<AudioFrame>> queue_[2];
    uint32_t framesRecorded_ = 0;
    char rememberedFileName_[1024] = {};
};

} // namespace ruvedor
