// Pieces the media engine's fuzz targets share: a transport that swallows
// everything and a video codec record for a receive payload.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding.h"

namespace wexo::fuzz {

class NullTransport : public ruvedor::Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// The coding module's settings of a database codec type, or a bare record for
// RED and ULPFEC, under the given name and payload type.
inline ruvedor::VideoCodec VideoCodecFor(ruvedor::VideoCodecType type, const char* name, uint8_t payload_type)
{
    ruvedor::VideoCodec codec{};
    if (type != ruvedor::kVideoCodecRED && type != ruvedor::kVideoCodecULPFEC)
        ruvedor::VideoCodingModule::Codec(type, &codec);
    codec.codecType = type;
    std::strncpy(codec.payloadName, name, sizeof(codec.payloadName) - 1);
    codec.payloadType = payload_type;
    return codec;
}

} // namespace wexo::fuzz
