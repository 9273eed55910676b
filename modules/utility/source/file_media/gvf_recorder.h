// Records raw video frames with the audio recorder's sound into an AVI or
// MP4 file or an RTMP URL. Frames wait in a frame queue; the thread
// "GvfRecorder()" takes one per tick of a timer at the codec's frame rate
// (a stalled source's last frame is taken again), scales it to the codec
// size, encodes it with the file video coder and writes it and the audio
// that is due. Recordings split by size or time into files the observer
// names; each file starts with a key frame.
//
// Threads: the engine's video threads call RecordVideoToFile, the audio
// threads RecordAudioToFile (encoding under the audio lock, queueing under
// the video lock); the recorder's thread writes. With a clock given the
// timer is not run: a test calls ProcessTick for each tick.
#pragma once

#include <atomic>

#include <deque>
#include <memory>
#include <utility>

#include "modules/utility/interface/video_coder.h"
#include "modules/utility/source/file_media/file_recorder_impl.h"
#include "modules/utility/source/file_media/frame_scaler.h"
#include "modules/utility/source/file_media/video_frames_queue.h"

namespace ruvedor {

class GvfRecorder : public FileRecorderImpl, public VideoCoderCallback {
public:
    enum { kMaxQueuedAudio = 350, kMaxAudioRecord = 3840 };

    GvfRecorder(uint32_t instanceId, FileFormats fileFormat, bool mixTwoSources,
                TickTimeBase* clock = nullptr);
    ~GvfRecorder() override;

    int32_t StartRecordingVideoFile(const char* fileName, const CodecInst& audioCodecInst,
                                    const VideoCodec& videoCodecInst,
                                    ACMAMRPackingFormat amrFormat, bool videoOnly) override;
    int32_t StopRecording() override;
    int32_t RecordVideoToFile(const VideoFrame& videoFrame) override;
    using FileRecorderImpl::RecordVideoToFile;
    int32_t RegisterEffectFilter(ViEEffectFilter* filter) override;
    int OnEncoded(EncodedVideoData& frame) override;

    // One timer tick: due audio, then the frames due encoded and written
    // (on the frame grid each new one in a slot of its own, else the newest).
    // False when writing failed (the thread then ends).
    bool ProcessTick();
    // With a clock the pictures take their ticks' times; this puts them on
    // the frame grid as in real time, so that the grid runs on that clock.
    void PlaceOnFrameGrid() { frameGrid_ = true; }

protected:
    int32_t WriteEncodedAudioData(const int8_t* data, uint16_t length, uint16_t frameDurationMs,
                                  const TickTime* playoutTime) override;

private:
    static bool Thread(void* object);
    bool ThreadStep();
    // A tick; with onlyFresh (the last one, at the stop) it writes only a
    // picture that came in after the last one written.
    bool Tick(bool onlyFresh);
    // Under videoLock_: the next frame to write at this tick, taken from the
    // queue, with its grid time (-1 off the grid); null for none.
    VideoFrame* NextFrame(bool onlyFresh, int64_t& gridMs);
    int64_t NowMs();
    void WriteDueAudio();
    int32_t EncodeAndWriteFrame(VideoFrame& frame, int64_t gridMs);
    int32_t SplitFile();
    int64_t AudioMs() const;
    const char* KnownFileName();

    TickTimeBase* clock_;
    bool frameGrid_;
    VideoCodec videoCodec_{};
    bool videoOnly_ = false;
    // Read by the encoder's output without the video lock.
    std::atomic<bool> recording_{false};
    VideoFramesQueue frameQueue_;
    FrameScaler frameScaler_;
    VideoCoder videoCoder_;
    EncodedVideoData rawFrame_;
    std::deque<std::unique_ptr<EncodedAudioData>> audioQueue_;
    ViEEffectFilter* effectFilter_ = nullptr;
    const uint8_t* filteredBuffer_ = nullptr;  // the picture last filtered
    uint32_t filteredStamp_ = 0;
    CriticalSectionWrapper* videoLock_;
    EventWrapper* timerEvent_;
    ThreadWrapper* videoThread_;
    std::atomic<bool> threadStopping_{false};
    int64_t firstFrameTime_ = 0;
    // In real time the pictures go on the codec's frame grid: slot k at
    // k / fps seconds after the first (plus the time paused), so a decoder
    // at that rate sees each in a slot of its own. A tick that finds its
    // slot taken (a late tick followed by a prompt one) writes nothing.
    int64_t gridStartMs_ = 0;
    int64_t gridSlot_ = -1;
    // The queued pictures not yet written, oldest first, with their
    // arrivals (paused time taken off): a new picture takes the slot of its
    // arrival, not of the tick that comes (perhaps late) to take it, and
    // the grid starts with the first picture's arrival. So neither a late
    // first tick nor a stop before the last one shortens the recording, and
    // two pictures that arrive between two ticks each keep their own slot
    // (the older goes only when the newer's arrival is in the same slot).
    std::deque<std::pair<const VideoFrame*, int64_t>> unwritten_;
    int64_t firstArrivalMs_ = 0;
    uint32_t audioFramesWritten_ = 0;
    uint32_t bytesWritten_ = 0;
    int64_t splitStartTime_ = 0;
    int64_t splitPaused_ = 0;
    int64_t totalPaused_ = 0;
    int64_t videoElapsedMs_ = 0;
    int32_t framesSinceKey_ = 0;
    // A split wants a key frame; asked of the coder outside videoLock_, as
    // the coder calls OnEncoded (which takes it) under its own lock.
    bool keyFrameWanted_ = false;
    bool audioLagReported_ = false;
    std::atomic<bool> writeFailed_{false};
};

} // namespace ruvedor
