// Small helpers of the audio device module: the module clock and the utility
// object created with the device.
#pragma once

#include <cstdint>

namespace ruvedor {

class AudioDeviceUtility {
public:
    // Milliseconds of the monotonic clock (wrapping modulo 2^32); the module's
    // one-second tick is timed with it.
    static uint32_t GetTimeInMS();
    // Tests: a replacement clock in ms (null restores the real one).
    static void SetClockForTest(int64_t (*nowMs)());

    virtual int32_t Init() = 0;
    virtual ~AudioDeviceUtility() {}
};

} // namespace ruvedor
