#include "modules/utility/source/file_media/video_frames_queue.h"

#include <iterator>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

VideoFramesQueue::VideoFramesQueue(TickTimeBase* clock) : clock_(clock) {}

VideoFramesQueue::~VideoFramesQueue()
{
    for (VideoFrame* f : frames_)
        delete f;
    for (VideoFrame* f : spareFrames_)
        delete f;
}

int64_t VideoFramesQueue::NowMs()
{
    return clock_ != nullptr ? clock_->MillisecondTimestamp() : TickTime::MillisecondTimestamp();
}

void VideoFramesQueue::ToSpare(VideoFrame* frame)
{
    frame->renderTimeMs = 0;
    frame->length = 0;
    frame->timeStamp = 0;
    frame->width = 0;
    frame->height = 0;
    spareFrames_.push_back(frame);
}

VideoFrame* VideoFramesQueue::AddFrame(const VideoFrame& frame)
{
    if (frames_.size() >= kMaxFrames) {
        Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too many frames, limit: %d; drop oldest",
                   "AddFrame", int(kMaxFrames));
        VideoFrame* oldest = frames_.front();
        frames_.pop_front();
        ToSpare(oldest);
    }
    VideoFrame* copy = nullptr;
    if (!spareFrames_.empty()) {
        copy = spareFrames_.front();
        spareFrames_.pop_front();
    } else {
        copy = new VideoFrame();
        Trace::Add(kTraceMemory, kTraceVideoRenderer, -1, "%s: allocating buffer %d", "AddFrame",
                   int(frames_.size() + spareFrames_.size()));
    }
    if (copy->CopyFrame(frame) != 0) {
        ToSpare(copy);
        return nullptr;
    }
    frames_.push_back(copy);
    return copy;
}

VideoFrame* VideoFramesQueue::FrameToRecord(bool take)
{
    const int64_t due = NowMs() + renderDelayMs_;
    if (frames_.empty() || frames_.front()->renderTimeMs > due)
        return nullptr;
    // An older due frame is never recorded once a newer one is due.
    while (frames_.size() >= 2 && (*std::next(frames_.begin()))->renderTimeMs <= due) {
        VideoFrame* older = frames_.front();
        frames_.pop_front();
        ToSpare(older);
    }
    VideoFrame* candidate = frames_.front();
    if (take)
        frames_.pop_front();
    return candidate;
}

VideoFrame* VideoFramesQueue::OldestToRecord(bool take)
{
    if (frames_.empty() || frames_.front()->renderTimeMs > NowMs() + renderDelayMs_)
        return nullptr;
    VideoFrame* oldest = frames_.front();
    if (take)
        frames_.pop_front();
    return oldest;
}

int32_t VideoFramesQueue::ReturnFrame2(VideoFrame* frame)
{
    if (frame == nullptr)
        return -1;
    if (frames_.empty())
        frames_.push_back(frame);
    else
        ToSpare(frame);
    return 0;
}

void VideoFramesQueue::FreeFrame()
{
    while (!frames_.empty()) {
        VideoFrame* f = frames_.front();
        frames_.pop_front();
        ToSpare(f);
    }
}

int32_t VideoFramesQueue::SetRenderDelay(uint32_t ms)
{
    renderDelayMs_ = ms;
    return 0;
}

} // namespace ruvedor
