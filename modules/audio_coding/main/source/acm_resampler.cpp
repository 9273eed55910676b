#include "modules/audio_coding/main/source/acm_resampler.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

ACMResampler::ACMResampler() : lock_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/audio/codec")) {}

ACMResampler::~ACMResampler() { delete lock_; }

int16_t ACMResampler::Resample10Msec(const int16_t* in, int32_t inRate, int16_t* out, int32_t outRate,
                                     uint8_t channels)
{
    CriticalSectionScoped lock(lock_);
    if (!in || !out || channels < 1 || channels > 2 || inRate <= 0 || outRate <= 0 || inRate > 48000) return -1;
    if (inRate == outRate) {
        std::memcpy(out, in, static_cast<size_t>(inRate * channels / 100) * sizeof(int16_t));
        return static_cast<int16_t>(inRate / 100);
    }
    const ResamplerType type = channels == 1 ? kResamplerSynchronous : kResamplerSynchronousStereo;
    int outLen = 0;
    if (resampler_.ResetIfNeeded(inRate, outRate, type) < 0 ||
        resampler_.Push(in, channels * (inRate / 100), out, channels * 480, outLen) < 0) {
        Trace::Add(kTraceError, kTraceAudioCoding, 0, "Error in resampler: resampler.Push");
        return -1;
    }
    return static_cast<int16_t>(outLen / channels);
}

} // namespace ruvedor
