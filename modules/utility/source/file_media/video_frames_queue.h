// Copies of raw frames kept until their render time has come, oldest first,
// with their buffers reused: frames leave for a spare list and new copies
// take their buffers. At most 150 frames are queued; the oldest goes first.
// Threads: none of its own; the user serialises the calls.
#pragma once

#include <cstdint>
#include <list>

#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class VideoFramesQueue {
public:
    enum { kMaxFrames = 150 };

    // clock: monotonic ms; null uses the engine's monotonic clock.
    explicit VideoFramesQueue(TickTimeBase* clock = nullptr);
    ~VideoFramesQueue();
    VideoFramesQueue(const VideoFramesQueue&) = delete;
    VideoFramesQueue& operator=(const VideoFramesQueue&) = delete;

    // The queued copy (owned by the queue).
    VideoFrame* AddFrame(const VideoFrame& frame);
    // The newest frame due (render time at most now + the render delay);
    // older due frames go to the spare list. take: the frame leaves the queue
    // and belongs to the caller until ReturnFrame2.
    VideoFrame* FrameToRecord(bool take);
    // The oldest frame due, the newer ones kept queued (a caller that gives
    // each picture a place of its own). take as above.
    VideoFrame* OldestToRecord(bool take);
    // Back into the queue when it is empty (the frame is due again), else
    // to the spare list. 0.
    int32_t ReturnFrame2(VideoFrame* frame);
    // Every queued frame to the spare list.
    void FreeFrame();
    int32_t SetRenderDelay(uint32_t ms);

    size_t queued() const { return frames_.size(); }
    size_t spare() const { return spareFrames_.size(); }

private:
    void ToSpare(VideoFrame* frame);
    int64_t NowMs();

    TickTimeBase* clock_;
    std::list<VideoFrame*> frames_;
    std::list<VideoFrame*> spareFrames_;
    uint32_t renderDelayMs_ = 10;
};

} // namespace ruvedor
