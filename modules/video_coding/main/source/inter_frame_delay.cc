/*
 * Compares the arrival gap of two frames with the gap between their 90 kHz time stamps. The newest
 * accepted frame becomes the reference for the next call, and a stored arrival time of 0 means
 * that there is no reference yet.
 */
#include "modules/video_coding/main/source/inter_frame_delay.h"

namespace ruvedor {

void VCMInterFrameDelay::Reset(int64_t nowMs)
{
    startMs = nowMs;
    wrapCount = 0;
    previousTimeStamp = 0;
    previousWallClockMs = 0;
    timeStampDeltaMs = 0;
}

bool VCMInterFrameDelay::CalculateDelay(uint32_t t, int64_t* delay, int64_t nowMs)
{
    if (previousWallClockMs == 0) {
        previousWallClockMs = nowMs;
        previousTimeStamp = t;
        *delay = 0;
        return true;
    }
    int before = wrapCount;
    if (t < previousTimeStamp) {
        if (static_cast<int32_t>(t - previousTimeStamp) > 0)
            ++wrapCount;
    } else if (static_cast<int32_t>(previousTimeStamp - t) > 0) {
        --wrapCount;
    }
    int w = wrapCount - before;
    if ((w == 0 && t < previousTimeStamp) || w < 0) {
        *delay = 0;
        return false;
    }
    // A wrap adds 2^32: from 4294967000 to 2704 is 3000 ticks, which rounds to 33 ms.
    double ticks = static_cast<double>(t) + static_cast<double>(w) * 4294967296.0 -
                   static_cast<double>(previousTimeStamp);
    timeStampDeltaMs = static_cast<int64_t>(ticks / 90.0 + 0.5);
    *delay = nowMs - previousWallClockMs - timeStampDeltaMs;
    previousTimeStamp = t;
    previousWallClockMs = nowMs;
    return true;
}

} // namespace ruvedor
