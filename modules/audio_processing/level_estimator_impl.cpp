/*
 * Gathers the energy of the captured samples and turns it into one decibel figure on request.
 * ProcessStream adds each frame to the counters in the component's single handle; RMS takes them
 * out and zeroes them, so a reading covers the samples since the previous one. The counters are
 * atomics because RMS takes no lock, while Enable holds the module's lock.
 */
#include "modules/audio_processing/level_estimator_impl.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

namespace {

constexpr int kMinLevel = 127;

struct Level {
    std::atomic<double> sum_square{0.0};
    std::atomic<int32_t> sample_count{0};
    std::atomic<int32_t> last_level{kMinLevel};
};

}  // namespace

LevelEstimatorImpl::LevelEstimatorImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm), apm_(apm) {}

LevelEstimatorImpl::~LevelEstimatorImpl() {}

int LevelEstimatorImpl::ProcessStream(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    Level* level = static_cast<Level*>(handle(0));
    const int n = audio->samples_per_channel();
    if (audio->is_muted()) {
        // Muted samples count as zeros: they raise the sample count without adding energy, which
        // lowers the mean.
        level->sample_count.fetch_add(n);
        return AudioProcessing::kNoError;
    }
    const int16_t* data = audio->data(0);
    if (audio->num_channels() > 1) {
        // Several channels are mixed to one first, so the count grows by one channel's samples
        // whatever the layout.
        audio->CopyAndMix(1);
        data = audio->mixed_data(0);
    }
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += double(data[i]) * data[i];
    level->sum_square.fetch_add(sum);
    level->sample_count.fetch_add(n);
    return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    return EnableComponent(enable);
}

int LevelEstimatorImpl::RMS() {
    if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
    Level* level = static_cast<Level*>(handle(0));
    const double sum = level->sum_square.exchange(0.0);
    const int32_t count = level->sample_count.exchange(0);
    if (count == 0 || sum == 0) return level->last_level.load();
    // The constant is 32768 squared, the power of a full-scale sample. Samples of 16384 throughout
    // give a ratio of 0.25, about -6.02 dB, and the rounding below makes that 6.
    double db = 10.0 * std::log10(sum / (double(count) * 1073741824.0));
    db = std::clamp(db, -127.0, 0.0);
    const int result = (int)(0.5 - db);
    level->last_level.store(result);
    return result;
}

void* LevelEstimatorImpl::CreateHandle() const { return new Level; }

int LevelEstimatorImpl::InitializeHandle(void* handle) const {
    Level* level = static_cast<Level*>(handle);
    level->sum_square.store(0.0);
    level->sample_count.store(0);
    return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::ConfigureHandle(void*) const { return AudioProcessing::kNoError; }

int LevelEstimatorImpl::DestroyHandle(void* handle) const {
    delete static_cast<Level*>(handle);
    return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace ruvedor
