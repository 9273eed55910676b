// The render queue of one stream: pictures wait in arrival order until their
// render time; their buffers come from (and go back to) a pool of recycled
// pictures, so no pixel is copied on the way. Not thread-safe: the stream's
// buffer lock guards it.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

// Label of every picture buffer the render side owns.
inline constexpr const char* kRenderLabel = "/ruvedor/video/render";

// Exchanges the content of a kept picture with another one: buffers, sizes,
// lengths and the description; the kept picture takes the other's source size
// and, when the other had a buffer, its label (the other takes the kept
// picture's old label).
void ExchangeFrameContent(VideoFrame& kept, VideoFrame& other);

class VideoRenderFrames {
public:
    VideoRenderFrames();
    ~VideoRenderFrames();
    VideoRenderFrames(const VideoRenderFrames&) = delete;
    VideoRenderFrames& operator=(const VideoRenderFrames&) = delete;

    // Takes the picture's content (the caller gets a pool buffer back). The
    // number of queued pictures, or -1 when refused (too old, too far ahead,
    // pool exhausted, no buffer).
    int32_t AddFrame(VideoFrame* newFrame);
    // The newest due picture, removed from the queue; older due ones go back
    // to the front of the pool. Null when none is due.
    VideoFrame* FrameToRender();
    int32_t ReturnFrame(VideoFrame* oldFrame);
    // Milliseconds until the oldest queued picture is due; 200 when empty.
    uint32_t TimeToNextFrameRelease();
    int32_t ReleaseAllFrames();

    size_t IncomingCount() const { return incomingFrames_.size(); }
    const std::vector<VideoFrame*>& EmptyFrames() const { return emptyFrames_; }

    enum {
        kOldRenderTimestampMs = 4000,
        kFutureRenderTimestampMs = 10000,
        kMaxNumberOfFrames = 300,
        kEventMaxWaitTimeMs = 200,
        kRenderDelayMs = 10
    };

private:
    // Front first. Room for every picture is reserved up front, so that
    // queueing and recycling never allocate.
    std::vector<VideoFrame*> incomingFrames_;
    std::vector<VideoFrame*> emptyFrames_;
    uint32_t renderDelayMs_ = kRenderDelayMs;
};

} // namespace ruvedor
