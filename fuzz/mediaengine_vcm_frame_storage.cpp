// A stored frame refilled in either H.264 byte-stream form: every fragment
// must lie inside the frame, whatever the lengths and start codes say.
#include "modules/utility/interface/video_coder.h"
#include "modules/video_coding/main/source/frame_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace ruvedor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EncodedVideoData record;
    record.payloadSize = static_cast<uint32_t>(size - 1);
    record.payload = new uint8_t[size];   // one spare byte, never read
    memcpy(record.payload, data + 1, size - 1);
    record.codecType = (data[0] & 1) ? kVideoCodecH264 : kVideoCodecI420;
    record.frameType = data[0] >> 4;
    VCMFrameBuffer frame;
    if (frame.ExtractFromStorage(record, (data[0] & 2) != 0) != 0)
        return 0;
    const RTPFragmentationHeader* f = frame.FragmentationHeader();
    for (uint16_t i = 0; i < f->fragmentationVectorSize; ++i) {
        if (uint64_t{f->fragmentationOffset[i]} + f->fragmentationLength[i] > frame.length)
            __builtin_trap();
    }
    return 0;
}
