#include "modules/audio_processing/echo_cancellation_fraunhofer.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr int kFilterLengthMs = 100;

typedef int (*OpenFn)(const int32_t* params, void** instance, void** context);
typedef int (*InitFn)(void* instance, void* context);
typedef int (*DisplayFn)(void* instance);
typedef int (*ProcessFn)(const float* near, const float* far, float* out, void* instance,
                         void* context);
typedef int (*CloseFn)(void** instance, void** context);
typedef const char* (*InfoFn)();

// Placeholders of the entry points: every call fails.
int echoControlOpen(const int32_t*, void**, void**) { return -1; }
int echoControlInit(void*, void*) { return -1; }
int echoControlDisplayParams(void*) { return -1; }
int echoControlProcess(const float*, const float*, float*, void*, void*) { return -1; }
int echoControlClose(void**, void**) { return -1; }
const char* echoControlGetInfo() { return "null"; }

struct EchoControlLibrary {
    OpenFn open = echoControlOpen;
    InitFn init = echoControlInit;
    DisplayFn display = echoControlDisplayParams;
    ProcessFn process = echoControlProcess;
    CloseFn close = echoControlClose;
    InfoFn info = echoControlGetInfo;
};

std::mutex g_library_mutex;
EchoControlLibrary g_library;
std::atomic<const EchoControlLibrary*> g_active{&g_library};

const EchoControlLibrary& Library() { return *g_active.load(); }

struct Handle {
    std::vector<float> far;
    void* instance = nullptr;
    void* context = nullptr;
};

}  // namespace

bool SetEchoControlLibraryPath(const char* path) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    static EchoControlLibrary loaded;
    if (!path) {
        g_active.store(&g_library);
        return true;
    }
    if (path[0] != '/') return false;
    void* so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!so) return false;
    EchoControlLibrary lib;
    lib.open = reinterpret_cast<OpenFn>(dlsym(so, "echoControlOpen"));
    lib.init = reinterpret_cast<InitFn>(dlsym(so, "echoControlInit"));
    lib.display = reinterpret_cast<DisplayFn>(dlsym(so, "echoControlDisplayParams"));
    lib.process = reinterpret_cast<ProcessFn>(dlsym(so, "echoControlProcess"));
    lib.close = reinterpret_cast<CloseFn>(dlsym(so, "echoControlClose"));
    lib.info = reinterpret_cast<InfoFn>(dlsym(so, "echoControlGetInfo"));
    if (!lib.open || !lib.init || !lib.display || !lib.process || !lib.close || !lib.info) {
        dlclose(so);
        return false;
    }
    // The library stays loaded for the process: cores may still use it.
    loaded = lib;
    g_active.store(&loaded);
    return true;
}

float EchoControlToFloat(int16_t x) { return std::ldexp((float)(x * 256), -23); }

int16_t EchoControlFromFloat(float y) {
    const double v = std::trunc((double)y * 32768.0);
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

EchoCancellationFraunhofer::EchoCancellationFraunhofer(const AudioProcessingImpl* apm)
    : EchoCancellationBase(apm, kHighSuppression), frame_length_(0) {}

EchoCancellationFraunhofer::~EchoCancellationFraunhofer() {}

int EchoCancellationFraunhofer::ProcessRenderAudio(const AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    const int n = audio->samples_per_split_channel();
    for (int i = 0; i < apm_->num_output_channels(); ++i) {
        for (int j = 0; j < audio->num_channels(); ++j) {
            auto* h = static_cast<Handle*>(handle(HandleIndex(i, j)));
            const int16_t* far = audio->low_pass_split_data(j);
            for (int k = 0; k < n && k < (int)h->far.size(); ++k) h->far[k] = EchoControlToFloat(far[k]);
        }
    }
    return AudioProcessing::kNoError;
}

int EchoCancellationFraunhofer::ProcessCaptureAudio(AudioBuffer* audio) {
    if (!is_component_enabled()) return AudioProcessing::kNoError;
    const int err = StartCaptureFrame();
    if (err != AudioProcessing::kNoError) return err;
    if (near_.empty()) {
        near_.assign(frame_length_, 0.0f);
        out_.assign(frame_length_, 0.0f);
    }
    const int n = std::min(audio->samples_per_split_channel(), frame_length_);
    for (int i = 0; i < audio->num_channels(); ++i) {
        int16_t* signal = audio->low_pass_split_data(i);
        for (int j = 0; j < apm_->num_reverse_channels(); ++j) {
            auto* h = static_cast<Handle*>(handle(HandleIndex(i, j)));
            for (int k = 0; k < n; ++k) near_[k] = EchoControlToFloat(signal[k]);
            if (Library().process(near_.data(), h->far.data(), out_.data(), h->instance,
                                  h->context) != 0)
                return GetHandleError(h);
            for (int k = 0; k < n; ++k) signal[k] = EchoControlFromFloat(out_[k]);
        }
    }
    EndCaptureFrame();
    return AudioProcessing::kNoError;
}

int EchoCancellationFraunhofer::Enable(bool enable) {
    CriticalSectionScoped lock(apm_->crit());
    if (enable) {
        const int err = CheckMobileOff();
        if (err != AudioProcessing::kNoError) return err;
        // At 32 kHz the library's full-band frame and the split bands disagree.
        if (apm_->sample_rate_hz() == 32000) return AudioProcessing::kBadSampleRateError;
    }
    return EnableComponent(enable);
}

int EchoCancellationFraunhofer::StartAecRecording(OutStream*) {
    CriticalSectionScoped lock(apm_->crit());
    return is_component_enabled() ? AudioProcessing::kNoError : AudioProcessing::kNotEnabledError;
}

int EchoCancellationFraunhofer::StopAecRecording() {
    CriticalSectionScoped lock(apm_->crit());
    return is_component_enabled() ? AudioProcessing::kNoError : AudioProcessing::kNotEnabledError;
}

int EchoCancellationFraunhofer::GetMetrics(Metrics* metrics) {
    CriticalSectionScoped lock(apm_->crit());
    if (!metrics) return AudioProcessing::kNullPointerError;
    if (!is_component_enabled() || !metrics_enabled_) return AudioProcessing::kNotEnabledError;
    std::memset(metrics, 0, sizeof(*metrics));
    return AudioProcessing::kUnspecifiedError;
}

int EchoCancellationFraunhofer::GetSuppressFarendScale(int* scale) {
    CriticalSectionScoped lock(apm_->crit());
    if (!scale) return AudioProcessing::kNullPointerError;
    if (is_component_enabled()) *scale = 1;
    return AudioProcessing::kNoError;
}

int EchoCancellationFraunhofer::GetDelayMetrics(int* median, int* std) {
    CriticalSectionScoped lock(apm_->crit());
    if (!median || !std) return AudioProcessing::kNullPointerError;
    if (!is_component_enabled() || !delay_logging_enabled_) return AudioProcessing::kNotEnabledError;
    return AudioProcessing::kUnspecifiedError;
}

void* EchoCancellationFraunhofer::CreateHandle() const { return new Handle; }

int EchoCancellationFraunhofer::InitializeHandle(void* handle) const {
    auto* h = static_cast<Handle*>(handle);
    if (h->instance || h->context) Library().close(&h->instance, &h->context);  // re-initialised
    h->instance = h->context = nullptr;
    const int frame_length = apm_->sample_rate_hz() / 100;
    Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1,
               "filter length set to mode dependent default value: %d ms\n", kFilterLengthMs);
    const int32_t params[10] = {8, 0, 0, 0, 0, 1, 0, apm_->sample_rate_hz(), frame_length,
                                kFilterLengthMs};
    if (Library().open(params, &h->instance, &h->context) != 0) {
        Trace::Add(kTraceError, kTraceAudioProcessing, -1,
                   "Error in Opening Echo Control. Exiting application. \n");
        return 1;
    }
    Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1, "\nInitialize Fraunhofer Echo Control ...\n");
    if (Library().init(h->instance, h->context) != 0) return 1;
    Library().display(h->instance);
    frame_length_ = frame_length;
    h->far.assign(frame_length, 0.0f);
    return 0;
}

int EchoCancellationFraunhofer::ConfigureHandle(void*) const { return AudioProcessing::kNoError; }

int EchoCancellationFraunhofer::DestroyHandle(void* handle) const {
    auto* h = static_cast<Handle*>(handle);
    if (h->instance || h->context) Library().close(&h->instance, &h->context);
    delete h;
    return AudioProcessing::kNoError;
}

int EchoCancellationFraunhofer::GetHandleError(void*) const {
    return AudioProcessing::kUnspecifiedError;
}

}  // namespace ruvedor
