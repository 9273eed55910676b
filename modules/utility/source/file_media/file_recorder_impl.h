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
    enum { kPcmBlockSamples = 1920, kOutputBytes = 3840 };

    int32_t RecordAudioToFile0(const AudioFrame& frame, const TickTime* playoutTime, int source,
                               bool queue);
    virtual int32_t WriteEncodedAudioData(const int8_t* data, uint16_t length,
                                          uint16_t frameDurationMs, const TickTime* playoutTime);
    int32_t SetUpAudioEncoder(bool withThread);
    // Frames the encoder's output for the file (AMR storage, Opus records)
    // and writes it; 0 for nothing to write.
    int32_t FrameAndWrite(const uint8_t* data, uint32_t length, uint16_t durationMs,
                          const TickTime* playoutTime, bool advanceOpus);
    // The two sides of a call are mixed on one time line, at the file's
    // rate: each side's samples go to its own place on it, which follows
    // the samples that side delivered before (its arrival time places only
    // its first frame, and a frame after a gap of more than kHoldMs; a frame
    // cannot end after it came in, so a side that began in a burst moves
    // back), so a side that comes late or in bursts keeps its place. The
    // line is written out, in 10 ms blocks, as far as both sides have
    // reached; a side that falls more than kHoldMs behind real time is
    // taken as silence there.
    enum { kHoldMs = 1000, kLineMs = 2000 };
    // Places a side's frame (already at the file's rate) and writes what
    // both sides now cover; arrivalMs on the tick clock.
    int32_t MixFrame(int source, const int16_t* samples, int frames, int64_t arrivalMs,
                     const TickTime* playoutTime);
    // Writes the line's blocks up to frame `until` (a multiple of a block).
    int32_t WriteLine(int64_t until, const TickTime* playoutTime);
    // Whole blocks of the time line at the file's rate.
    int64_t BlockFrames() const { return codec_.plfreq / 100; }
    int32_t EncodeAndWrite(const AudioFrame& frame, const TickTime* playoutTime, bool advanceOpus,
                           uint16_t durationMs);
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
    // The time line of a call's two sides (frames of the file's rate).
    std::vector<int16_t> line_[2];  // each side's samples, kLineMs long, read as a ring
    int64_t lineFrames_ = 0;
    int lineChannels_ = 1;
    int64_t written_ = 0;          // frames of the line written out
    int64_t next_[2] = {0, 0};     // where each side's next sample goes
    int64_t from_[2] = {0, 0};     // where each side's samples on the line begin
    bool started_[2] = {false, false};
    int64_t originMs_ = -1;        // the tick time of the line's frame 0
    std::vector<uint8_t> outputBuffer_;
    std::unique_ptr<Resampler> resamplers_[2];
    std::unique_ptr<AudioFrame> work_;   // the frame being recorded, off the stack
    std::unique_ptr<AudioFrame> block_;  // a block of the line being written
    std::vector<int16_t> resampled_;     // a side's frame at the file's rate
    int64_t arrivalMs_ = -1;             // of the frame being recorded; -1: now
    uint32_t opusTimestamp_ = 0;
    bool useThread_ = true;
    ThreadWrapper* recordThread_ = nullptr;
    EventWrapper* recordEvent_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex queueLock_;
    // Frames waiting for the thread, with the tick time they came in at.
    struct Queued {
        std::unique_ptr<AudioFrame> frame;
        int64_t arrivalMs;
    };
    std::deque<Queued> queue_[2];
    uint32_t framesRecorded_ = 0;
    char rememberedFileName_[1024] = {};
};

} // namespace ruvedor
