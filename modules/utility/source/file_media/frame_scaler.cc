/*
 * Scales a picture into a spare buffer and then trades that buffer with the frame's own, so the
 * caller keeps the same frame object while its pixels and size change.
 */
#include "modules/utility/source/file_media/frame_scaler.h"

#include <utility>

#include "modules/video_conversion/interface/video_conversion.h"

namespace ruvedor {

int32_t FrameScaler::ResizeFrameIfNeeded(VideoFrame& frame, uint32_t outWidth, uint32_t outHeight)
{
    if (frame.length == 0 || frame.buffer == nullptr || frame.width == 0 || frame.height == 0)
        return -1;
    if (frame.width == outWidth && frame.height == outHeight)
        return 0;
    // The source must hold a whole I420 picture of its size.
    const int sourceSize = CalcBufferSize(kI420, int(frame.width), int(frame.height));
    if (sourceSize <= 0 || frame.length < uint32_t(sourceSize))
        return -1;
    if (scaler_.Set(int(frame.width), int(frame.height), int(outWidth), int(outHeight), kI420, kI420,
                    kScaleBilinear) != 0)
        return -1;
    const int size = CalcBufferSize(kI420, int(outWidth), int(outHeight));
    if (size <= 0)
        return -1;
    spare_.VerifyAndAllocate(uint32_t(size));
    uint32_t spareSize = spare_.size;
    // A failure returns before the swap, so the frame keeps its old picture and size.
    const int32_t r = scaler_.Scale(frame.buffer, spare_.buffer, spareSize);
    if (r < 0)
        return r;
    spare_.size = spareSize;
    std::swap(frame.buffer, spare_.buffer);
    // The sizes travel with their buffers; otherwise the next VerifyAndAllocate would judge the
    // spare by the capacity of the buffer given away.
    std::swap(frame.size, spare_.size);
    frame.length = uint32_t(size);
    spare_.length = 0;
    frame.width = outWidth;
    frame.height = outHeight;
    return 0;
}

} // namespace ruvedor
