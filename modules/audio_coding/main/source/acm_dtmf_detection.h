// In-band DTMF digits in playout audio: 10 ms blocks brought to 8 kHz and
// analysed in 102-sample blocks with fixed-point Goertzel filters. No lock of
// its own: the coding module calls it from its playout path under its lock.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/source/acm_resampler.h"

namespace ruvedor {

enum ACMCountries { ACMDisableCountryDetection = -1, ACMUSA = 0 };

class ACMDTMFDetection {
public:
    ACMDTMFDetection();
    int16_t Enable(ACMCountries country = ACMDisableCountryDetection);
    // Feeds one 10 ms block; sets `detected` and `tone` (RFC 4733 code, 999 = ended) when reporting.
    int16_t Detect(const int16_t* samples, uint16_t length, int32_t frequency, bool& detected, int16_t& tone);
    // Analyses the first 102 samples of `block`; the digit character or ' '.
    char detect(const int16_t* block);

private:
    ACMResampler resampler_;
    bool enabled_ = false;
    int32_t energies_[18] = {};
    int16_t buffer_[182] = {};
    int32_t fill_ = 0;
    int16_t currentDigit_ = 999;
    int16_t repeat_ = 0;
};

} // namespace ruvedor
