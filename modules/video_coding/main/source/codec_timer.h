// Decode-time keeper of the timing: the largest decode time of each second,
// kept for the last 20 seconds; the largest of those is the time reserved for
// decoding. The first sample after a reset is ignored (a decoder's first call
// pays its start-up). No lock; the timing calls it under its own.
#pragma once

#include <cstdint>

#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VCMCodecTimer {
public:
    VCMCodecTimer() { Reset(); }

    void Reset();
    // now - start as the decode time, also fed to the maximum filter.
    int StopTimer(int64_t startMs, int64_t nowMs);
    void MaxFilter(int decodeTime, int64_t nowMs);
    int RequiredDecodeTimeMs(FrameType = kVideoFrameDelta) const { return requiredDecodeTimeMs; }

private:
    static constexpr int kHistory = 20;
    static constexpr int64_t kWindowMs = 20000;
    struct Entry {
        int maxMs;
        int64_t timeMs;
    };
    int requiredDecodeTimeMs = 0;
    bool firstSample = true;
    int currentSecondMax = 0;
    Entry history[kHistory];
};

} // namespace ruvedor
