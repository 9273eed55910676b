#include "modules/video_coding/main/source/encoded_frame.h"

#include <cstring>

namespace ruvedor {

VCMEncodedFrame::VCMEncodedFrame()
{
    std::memset(&codecSpecificInfo, 0, sizeof(codecSpecificInfo));
    codecSpecificInfo.codecType = kVideoCodecNone;
    fragmentation.label = "/ruvedor/video/codec";
}

VCMEncodedFrame::~VCMEncodedFrame()
{
    delete[] buffer;
}

void VCMEncodedFrame::Reset()
{
    renderTimeMs = -1;
    payloadType = 0;
    missingFrame = 0;
    timeStamp = 0;
    frameType = kDeltaFrame;
    encodedWidth = 0;
    encodedHeight = 0;
    completeFrame = 0;
    length = 0;
    codecSpecificInfo.codecType = kVideoCodecNone;
    codec = kVideoCodecNone;
}

int32_t VCMEncodedFrame::VerifyAndAllocate(uint32_t minimumSize)
{
    GrowPictureBuffer(buffer, size, minimumSize);
    return 0;
}

} // namespace ruvedor
