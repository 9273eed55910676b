#include <cstring>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

void GrowPictureBuffer(uint8_t*& buffer, uint32_t& size, uint32_t minimumSize)
{
    if (minimumSize <= size)
        return;
    uint8_t* grown = new uint8_t[minimumSize];
    if (buffer) {
        memcpy(grown, buffer, size);
        memset(grown + size, 0, minimumSize - size);
    } else {
        memset(grown, 0, minimumSize);
    }
    delete[] buffer;
    buffer = grown;
    size = minimumSize;
}

int32_t VideoFrame::VerifyAndAllocate(uint32_t minimumSize)
{
    GrowPictureBuffer(buffer, size, minimumSize);
    return 0;
}

int32_t VideoFrame::CopyFrame(const VideoFrame& other)
{
    if (&other == this)
        return 0;
    if (other.length > other.size || (other.length && !other.buffer))
        return -1;
    VerifyAndAllocate(other.length);
    if (other.length)
        memcpy(buffer, other.buffer, other.length);
    length = other.length;
    frameFlags = other.frameFlags;
    timeStamp = other.timeStamp;
    width = other.width;
    height = other.height;
    sourceWidth = other.sourceWidth;
    sourceHeight = other.sourceHeight;
    rotation = other.rotation;
    paddingWidth = other.paddingWidth;
    paddingHeight = other.paddingHeight;
    renderTimeMs = other.renderTimeMs;
    return 0;
}

void VideoFrame::SwapFrame(RawImage& image)
{
    uint8_t* oldBuffer = buffer;
    uint32_t oldLength = length, oldSize = size;
    const char* oldLabel = label;
    buffer = image.buffer;
    length = image.length;
    size = image.size;
    if (image.buffer)
        label = image.label;
    image.buffer = oldBuffer;
    image.length = oldLength;
    image.size = oldSize;
    if (oldBuffer)
        image.label = oldLabel;
}

void VideoFrame::Free()
{
    delete[] buffer;
    buffer = nullptr;
    size = 0;
    length = 0;
}

} // namespace ruvedor
