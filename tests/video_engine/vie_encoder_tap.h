// A channel encoder that records the frame type of every encoded picture the
// coding module hands it, before sending it on as usual.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "video_engine/vie_encoder.h"

namespace wexo::test::vie {

class TapEncoder : public ruvedor::ViEEncoder {
public:
    using ruvedor::ViEEncoder::ViEEncoder;
    // The thread stops before this class's members go.
    ~TapEncoder() override { StopEncodeThread(); }
    int32_t SendData(ruvedor::FrameType type, uint8_t pt, uint32_t ts, const uint8_t* data, uint32_t size,
                     const ruvedor::RTPFragmentationHeader* frag, const ruvedor::RTPVideoHeader* hdr,
                     uint16_t rotation, bool flag, int redundancy) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            types.push_back(type);
        }
        return ViEEncoder::SendData(type, pt, ts, data, size, frag, hdr, rotation, flag, redundancy);
    }
    std::vector<ruvedor::FrameType> takeTypes()
    {
        std::lock_guard<std::mutex> lock(m);
        return std::exchange(types, {});
    }
    std::mutex m;
    std::vector<ruvedor::FrameType> types;
};

} // namespace wexo::test::vie
