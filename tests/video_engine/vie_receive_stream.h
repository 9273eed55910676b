// A channel made to receive an H.264 stream through its external-transport
// entry, and the packets of that stream, for tests and benchmarks that need
// receive statistics without a sender.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "video_engine/vie_channel.h"

namespace wexo::test::vie {

// Drops everything the channel sends.
class NullTransport : public ruvedor::Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// H.264 on payload type 96, `transport` as the channel's, receiving.
inline int ReceiveH264(ruvedor::ViEChannel& channel, ruvedor::Transport& transport)
{
    ruvedor::VideoCodec h264{};
    h264.codecType = ruvedor::kVideoCodecH264;
    std::strcpy(h264.payloadName, "H264");
    h264.payloadType = 96;
    h264.width = 176;
    h264.height = 144;
    h264.startBitrateKbps = 100;
    h264.minBitrateKbps = 30;
    h264.maxBitrateKbps = 300;
    h264.maxFramerate = 15;
    if (channel.SetReceiveCodec(h264) != 0 || channel.RegisterSendTransport(transport) != 0)
        return -1;
    return channel.StartReceive();
}

// One IDR slice NAL of `size` bytes in all, SSRC 0x1234, at `ts`.
inline std::vector<uint8_t> H264Packet(uint16_t seq, uint32_t ts, size_t size = 20)
{
    std::vector<uint8_t> p(size < 15 ? 15 : size);
    const uint8_t head[] = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                            uint8_t(ts >> 8), uint8_t(ts), 0, 0, 0x12, 0x34, 0x65, 0x88, 0x84};
    std::memcpy(p.data(), head, sizeof(head));
    return p;
}

} // namespace wexo::test::vie
