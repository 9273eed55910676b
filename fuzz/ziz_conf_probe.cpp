// Feeds bytes to the probe peer's meter as a run of packets: each starts with its length byte
// (times 4), a step of the clock and the wanted rate, and every probe taken is answered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/cloud/conf/probe_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cloudtest::conf::ProbeMeter meter;
    uint32_t now = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t len = std::min<size_t>(static_cast<size_t>(data[at]) * 4, size - at - 3);
        now += static_cast<uint32_t>(data[at + 1]) * 8;
        const int want = static_cast<int>(data[at + 2]) * 16;
        at += 3;
        if (meter.receive(data + at, len, now))
            meter.answer(now, want);
        at += len;
    }
    return 0;
}
