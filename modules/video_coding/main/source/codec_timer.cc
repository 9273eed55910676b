#include "modules/video_coding/main/source/codec_timer.h"

#include <algorithm>

namespace ruvedor {

void VCMCodecTimer::Reset()
{
    requiredDecodeTimeMs = 0;
    firstSample = true;
    currentSecondMax = 0;
    for (Entry& e : history)
        e = {0, -1};
}

int VCMCodecTimer::StopTimer(int64_t startMs, int64_t nowMs)
{
    int t = static_cast<int32_t>(nowMs - startMs);
    MaxFilter(t, nowMs);
    return t;
}

void VCMCodecTimer::MaxFilter(int t, int64_t nowMs)
{
    if (firstSample) {
        firstSample = false;
        return;
    }
    if (history[0].timeMs >= 0 && nowMs - history[0].timeMs < 1000) {
        currentSecondMax = std::max(currentSecondMax, t);
        requiredDecodeTimeMs = currentSecondMax;
    } else {
        if (history[0].timeMs == -1)
            currentSecondMax = t;
        else
            std::copy_backward(history, history + kHistory - 1, history + kHistory);
        if (currentSecondMax == 0)
            currentSecondMax = t;
        history[0] = {currentSecondMax, nowMs};
        currentSecondMax = 0;
        requiredDecodeTimeMs = 0;
    }
    for (const Entry& e : history) {
        if (e.timeMs == -1 || nowMs - e.timeMs > kWindowMs)
            break;
        requiredDecodeTimeMs = std::max(requiredDecodeTimeMs, e.maxMs);
    }
}

} // namespace ruvedor
