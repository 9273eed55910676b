// Scales a raw I420 frame to the size a recording needs, in place: the frame
// takes the scaled picture and the scaler keeps the old buffer for the next
// call, so nothing is allocated once sizes are steady.
// Threads: one caller at a time.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"
#include "modules/video_conversion/interface/scaler.h"

namespace ruvedor {

class FrameScaler {
public:
    FrameScaler() = default;
    ~FrameScaler() = default;
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // 0 (also when the size already fits), -1 for an empty frame, or the
    // scaler's negative answer.
    int32_t ResizeFrameIfNeeded(VideoFrame& frame, uint32_t outWidth, uint32_t outHeight);
    // The spare buffer's size, for tests.
    uint32_t spareSize() const { return spare_.size; }

private:
    Scaler scaler_;
    VideoFrame spare_;
};

} // namespace ruvedor
