// Converts one 10 ms block between 8, 16, 32 and 48 kHz, mono or interleaved
// stereo, keeping the filter state while the rates and channels stay the same.
// Each call is atomic under the object's lock.
#pragma once

#include <cstdint>

#include "modules/signal_processing/include/resampler.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

class ACMResampler {
public:
    ACMResampler();
    ~ACMResampler();
    ACMResampler(const ACMResampler&) = delete;
    ACMResampler& operator=(const ACMResampler&) = delete;

    // `in` holds inRate / 100 samples per channel; `out` room for 480 per channel.
    // Returns the output samples per channel, or -1.
    int16_t Resample10Msec(const int16_t* in, int32_t inRate, int16_t* out, int32_t outRate, uint8_t channels);

private:
    Resampler resampler_;
    CriticalSectionWrapper* lock_;
};

} // namespace ruvedor
