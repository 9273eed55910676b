// One actor's figures of a statistics pass: the record handleMediaData fills
// (zeroed before each actor) and handleDataToJson writes. 31 consecutive
// 32-bit values; the bandwidth estimates are in bit/s, the bitrates in kbit/s.
#pragma once

#include <cstdint>

namespace tvmc {

struct MediaRealTimeData {
    uint32_t sendBwe, recvBwe, sendBr, recvBr, sendJitter, recvJitter, sendLossRate, recvLossRate, sendCumuLoss,
        recvCumuLoss, rtt;
    int32_t audioLevel;
    uint32_t audioSendBr, videoSendBr, encodeTime;
    float videoTmos;
    uint32_t videoTmosType;
    float audioTmos;
    uint32_t audioTmosType;
    float videoPmos;
    uint32_t videoSubW, videoSubH, videoRecvW, videoRecvH, audioRecvBr, videoRecvBr, videoRenderFps;
    float screenTmos;
    uint32_t screenRecvBr, screenRenderFps;
    float screenSmos;
};
static_assert(sizeof(MediaRealTimeData) == 31 * 4, "31 values");

// The class of a TMOS value: 0 up to 1, then 1 to 6 for (1, 2], (2, 2.7],
// (2.7, 3.5], (3.5, 4.1], (4.1, 4.6], (4.6, 5]; above 5 (or not a number) 0.
inline uint32_t TmosClass(float value)
{
    const double v = value;
    if (!(v > 1) || v > 5)
        return 0;
    return v <= 2 ? 1 : v <= 2.7 ? 2 : v <= 3.5 ? 3 : v <= 4.1 ? 4 : v <= 4.6 ? 5 : 6;
}

} // namespace tvmc
