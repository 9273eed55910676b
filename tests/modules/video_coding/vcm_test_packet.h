// RTP headers of received video packets for the receive-side tests: no
// picture id or temporal layer unless a test sets them.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/interface/module_common_types.h"

namespace wexo::test {

// Codec values of the receive path's video header.
constexpr uint32_t kVideoHeaderI420 = 12, kVideoHeaderH264 = 13;

inline ruvedor::RuveDorRTPHeader VideoPacketHeader(uint16_t seq, uint32_t ts, bool first, bool marker,
                                                   ruvedor::FrameType type = ruvedor::kVideoFrameDelta,
                                                   uint32_t codec = kVideoHeaderI420)
{
    ruvedor::RuveDorRTPHeader h;
    std::memset(&h, 0, sizeof(h));
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.markerBit = marker;
    h.frameType = type;
    h.pictureId = -1;
    h.temporalId = -1;
    h.type.Video.isFirstPacket = first;
    h.type.Video.codec = codec;
    return h;
}

} // namespace wexo::test
