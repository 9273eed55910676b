// RTP packets for the video receive benchmarks: 1200 bytes with rising
// sequence numbers and time stamps, rewritten in place, and a transport that
// takes whatever is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/interface/module_common_types.h"

namespace vie_bench {

constexpr int kPacket = 1200;

struct Packets {
    Packets() : bytes(kPacket, 0x33)
    {
        bytes[0] = 0x80;
        bytes[1] = 99;
        bytes[8] = 0x11;
    }
    const uint8_t* next()
    {
        ++seq;
        bytes[2] = static_cast<uint8_t>(seq >> 8);
        bytes[3] = static_cast<uint8_t>(seq);
        bytes[7] = static_cast<uint8_t>(seq * 3);
        return bytes.data();
    }
    std::vector<uint8_t> bytes;
    uint16_t seq = 0;
};

class NullTransport : public ruvedor::Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

} // namespace vie_bench
