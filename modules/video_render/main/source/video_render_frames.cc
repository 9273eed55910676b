#include "modules/video_render/main/source/video_render_frames.h"

#include <utility>

#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

void ExchangeFrameContent(VideoFrame& kept, VideoFrame& other)
{
    std::swap(kept.buffer, other.buffer);
    std::swap(kept.size, other.size);
    std::swap(kept.length, other.length);
    const char* keptLabel = kept.label;
    if (kept.buffer)   // the other's buffer, now here
        kept.label = other.label;
    other.label = keptLabel;
    std::swap(kept.timeStamp, other.timeStamp);
    std::swap(kept.width, other.width);
    std::swap(kept.height, other.height);
    std::swap(kept.paddingWidth, other.paddingWidth);
    std::swap(kept.paddingHeight, other.paddingHeight);
    std::swap(kept.renderTimeMs, other.renderTimeMs);
    std::swap(kept.frameFlags, other.frameFlags);
    std::swap(kept.rotation, other.rotation);
    kept.sourceWidth = other.sourceWidth;
    kept.sourceHeight = other.sourceHeight;
}

VideoRenderFrames::VideoRenderFrames()
{
    incomingFrames_.reserve(kMaxNumberOfFrames + 1);
    emptyFrames_.reserve(kMaxNumberOfFrames + 1);
}

VideoRenderFrames::~VideoRenderFrames() { ReleaseAllFrames(); }

int32_t VideoRenderFrames::AddFrame(VideoFrame* newFrame)
{
    const int64_t now = TickTime::MillisecondTimestamp();
    if (newFrame->renderTimeMs + kOldRenderTimestampMs < now) {
        Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too old frame.", __func__);
        return -1;
    }
    if (newFrame->renderTimeMs > now + kFutureRenderTimestampMs) {
        Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: frame too long into the future.", __func__);
        return -1;
    }
    VideoFrame* frame = nullptr;
    if (!emptyFrames_.empty()) {
        frame = emptyFrames_.front();
        emptyFrames_.erase(emptyFrames_.begin());
    } else {
        const size_t total = emptyFrames_.size() + incomingFrames_.size();
        if (total > kMaxNumberOfFrames) {
            Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too many frames, limit: %d", __func__,
                       static_cast<int>(kMaxNumberOfFrames));
            return -1;
        }
        Trace::Add(kTraceMemory, kTraceVideoRenderer, -1, "%s: allocating buffer %d", __func__,
                   static_cast<int>(total));
        frame = new VideoFrame();
        frame->label = kRenderLabel;
    }
    if (newFrame->length != 0)
        frame->VerifyAndAllocate(newFrame->length);
    if (!frame->buffer) {
        Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: Failed to allocate frame buffer.", __func__);
        emptyFrames_.insert(emptyFrames_.begin(), frame);
        return -1;
    }
    ExchangeFrameContent(*frame, *newFrame);
    incomingFrames_.push_back(frame);
    return static_cast<int32_t>(incomingFrames_.size());
}

VideoFrame* VideoRenderFrames::FrameToRender()
{
    const int64_t due = TickTime::MillisecondTimestamp() + renderDelayMs_;
    VideoFrame* candidate = nullptr;
    while (!incomingFrames_.empty() && incomingFrames_.front()->renderTimeMs <= due) {
        if (candidate) {
            candidate->renderTimeMs = 0;
            candidate->width = candidate->height = 0;
            candidate->length = 0;
            candidate->timeStamp = 0;
            emptyFrames_.insert(emptyFrames_.begin(), candidate);
        }
        candidate = incomingFrames_.front();
        incomingFrames_.erase(incomingFrames_.begin());
    }
    return candidate;
}

int32_t VideoRenderFrames::ReturnFrame(VideoFrame* oldFrame)
{
    oldFrame->width = oldFrame->height = 0;
    oldFrame->renderTimeMs = 0;
    oldFrame->length = 0;
    emptyFrames_.push_back(oldFrame);
    return 0;
}

uint32_t VideoRenderFrames::TimeToNextFrameRelease()
{
    if (incomingFrames_.empty())
        return kEventMaxWaitTimeMs;
    const int64_t wait =
        incomingFrames_.front()->renderTimeMs - renderDelayMs_ - TickTime::MillisecondTimestamp();
    return wait < 0 ? 0 : static_cast<uint32_t>(wait);
}

int32_t VideoRenderFrames::ReleaseAllFrames()
{
    for (VideoFrame* f : incomingFrames_)
        delete f;
    for (VideoFrame* f : emptyFrames_)
        delete f;
    incomingFrames_.clear();
    emptyFrames_.clear();
    return 0;
}

} // namespace ruvedor
