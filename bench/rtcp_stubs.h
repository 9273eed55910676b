// The RTCP benchmarks' stand-ins: a clock the legs step themselves and a
// transport that keeps the last RTCP packet sent.
#pragma once

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <cstdint>
#include <vector>

namespace wexo::bench {

class StubClock : public ruvedor::RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override { return ms; }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u + ms / 1000;
        frac = 1234;
    }
    uint32_t ms = 100000;
};

class KeepLast : public ruvedor::Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void* data, int len) override
    {
        last.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
        return len;
    }
    std::vector<uint8_t> last;
};

} // namespace wexo::bench
