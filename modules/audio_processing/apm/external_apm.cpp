// Loading of the outside audio-processing library and the adapters that
// forward the module's calls to it.
#include "modules/audio_processing/apm/external_apm.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "system_wrappers/interface/trace.h"

using ruvedor::kTraceAudioProcessing;
using ruvedor::kTraceError;
using ruvedor::kTraceStateInfo;
using ruvedor::kTraceWarning;
using ruvedor::Trace;

namespace apm {

namespace {

typedef void (*ApmLogCallback)(const char* text, int length, int severity);
typedef int (*Func_Apm_Alloc_t)(void** handle);
typedef int (*Func_Apm_Free_t)(void** handle);
typedef int (*Func_Apm_Initialize_t)(void* handle);
typedef int (*Func_Apm_GetConfig_t)(void* handle, int32_t* record);
typedef int (*Func_Apm_SetConfig_t)(void* handle, const int32_t* record);
typedef int (*Func_Apm_SetStreamDelayMs_t)(void* handle, int delay);
typedef int (*Func_Apm_StreamDelayMs_t)(void* handle);
typedef int (*Func_Apm_SetStreamAnalogLevel_t)(void* handle, int level);
typedef int (*Func_Apm_StreamAnalogLevel_t)(void* handle);
typedef int (*Func_Apm_GetNoiseLevel_t)(void* handle, float* level, float* snr);
typedef int (*Func_Apm_SetLogCallback_t)(void* handle, ApmLogCallback callback, int on);
typedef int (*Func_Apm_ProcessStream_t)(void* handle, int rate, size_t channels, int16_t* data);

// The thirteen entry points, in the order they are resolved.
enum EntryIndex {
    kAlloc, kFree, kInitialize, kGetConfig, kSetConfig, kSetStreamDelayMs, kStreamDelayMs,
    kSetStreamAnalogLevel, kStreamAnalogLevel, kGetNoiseLevel, kSetLogCallback,
    kProcessReverseStream, kProcessStream, kEntryCount
};
const char* const kEntryNames[kEntryCount] = {
    "Apm_Alloc", "Apm_Free", "Apm_Initialize", "Apm_GetConfig", "Apm_SetConfig",
    "Apm_SetStreamDelayMs", "Apm_StreamDelayMs", "Apm_SetStreamAnalogLevel",
    "Apm_StreamAnalogLevel", "Apm_GetNoiseLevel", "Apm_SetLogCallback",
    "Apm_ProcessReverseStream", "Apm_ProcessStream"};

const char kLibraryName[] = "libapm.framework/libapm";

std::mutex g_load_mutex;  // serialises the first load and the directory
std::atomic<bool> loaded_{false};
void* apm_so_ = nullptr;
void* g_fn[kEntryCount] = {};
char GlobalSharedLibDir[kSharedLibDirSize] = "";

template <typename F>
F Fn(EntryIndex i) {
    return reinterpret_cast<F>(g_fn[i]);
}

void MessageCallback(const char* text, int, int severity) {
    if (!text) return;
    const auto level = severity == kApmLogError     ? kTraceError
                       : severity == kApmLogWarning ? kTraceWarning
                                                    : kTraceStateInfo;
    Trace::Add(level, kTraceAudioProcessing, -1, "apm-log %s", text);
}

// Writes the record's defaults and lets the library overwrite them.
int ReadRecord(void* handle, int32_t* record) {
    const AudioProcessingConfig defaults;
    const int32_t values[kApmConfigValues] = {
        defaults.high_pass_filter,     defaults.option1,           defaults.echo_cancellation,
        defaults.echo_control_mobile,  defaults.option4,           defaults.option5,
        defaults.noise_suppression,    defaults.noise_suppression_level,
        defaults.option8,              defaults.gain_control,      defaults.gain_control_mode,
        defaults.target_level_dbfs,    defaults.compression_gain_db,
        defaults.limiter,              defaults.gain_control2};
    std::memcpy(record, values, sizeof(values));
    return Fn<Func_Apm_GetConfig_t>(kGetConfig)(handle, record);
}

// Read, change one position, write back.
int ChangeRecord(void* handle, int position, int32_t value) {
    int32_t record[kApmConfigValues];
    if (ReadRecord(handle, record) != 0) return -1;
    record[position] = value;
    return Fn<Func_Apm_SetConfig_t>(kSetConfig)(handle, record);
}

// One position of the record, or `fallback` when reading fails.
int32_t RecordValue(void* handle, int position, int32_t fallback) {
    int32_t record[kApmConfigValues];
    if (ReadRecord(handle, record) != 0) return fallback;
    return record[position];
}

enum Position {
    kHighPass = 0,
    kEcho = 2,
    kMobile = 3,
    kNsOn = 6,
    kNsLevel = 7,
    kAgcOn = 9,
    kAgcMode = 10,
    kAgcTarget = 11,
    kAgcGain = 12,
    kAgcLimiter = 13,
    kAgcOn2 = 14
};

class GainControlImpl : public ruvedor::GainControl {
public:
    explicit GainControlImpl(void* handle) : handle_(handle) {}
    ~GainControlImpl() override {}
    int Enable(bool enable) override { return ChangeRecord(handle_, kAgcOn, enable); }
    bool is_enabled() const override { return RecordValue(handle_, kAgcOn, 0) != 0; }
    int set_stream_analog_level(int level) override {
        return Fn<Func_Apm_SetStreamAnalogLevel_t>(kSetStreamAnalogLevel)(handle_, level);
    }
    int stream_analog_level() override { return Fn<Func_Apm_StreamAnalogLevel_t>(kStreamAnalogLevel)(handle_); }
    int set_mode(Mode mode) override { return ChangeRecord(handle_, kAgcMode, mode); }
    Mode mode() const override { return static_cast<Mode>(RecordValue(handle_, kAgcMode, 0)); }
    int set_target_level_dbfs(int level) override {
        return ChangeRecord(handle_, kAgcTarget, level);
    }
    int target_level_dbfs() const override { return RecordValue(handle_, kAgcTarget, -1); }
    int set_compression_gain_db(int gain) override { return ChangeRecord(handle_, kAgcGain, gain); }
    int compression_gain_db() const override { return RecordValue(handle_, kAgcGain, -1); }
    int enable_limiter(bool enable) override { return ChangeRecord(handle_, kAgcLimiter, enable); }
    bool is_limiter_enabled() const override { return RecordValue(handle_, kAgcLimiter, 0) != 0; }
    // The library's analog range is fixed.
    int set_analog_level_limits(int, int) override { return 0; }
    int analog_level_minimum() const override { return 0; }
    int analog_level_maximum() const override { return 255; }
    bool stream_is_saturated() const override { return false; }

private:
    void* handle_;
};

class NoiseSuppressionImpl : public ruvedor::NoiseSuppression {
public:
    explicit NoiseSuppressionImpl(void* handle) : handle_(handle) {}
    ~NoiseSuppressionImpl() override {}
    int Enable(bool enable) override { return ChangeRecord(handle_, kNsOn, enable); }
    bool is_enabled() const override { return RecordValue(handle_, kNsOn, 0) != 0; }
    int set_level(Level level) override { return ChangeRecord(handle_, kNsLevel, level); }
    Level level() const override { return static_cast<Level>(RecordValue(handle_, kNsLevel, 0)); }
    int GetNoiseLevel(float* noise_level, float* snr_peak) override {
        int32_t record[kApmConfigValues];
        if (ReadRecord(handle_, record) != 0) return -1;
        return Fn<Func_Apm_GetNoiseLevel_t>(kGetNoiseLevel)(handle_, noise_level, snr_peak);
    }

private:
    void* handle_;
};

class ApmImpl : public AudioProcessing {
public:
    explicit ApmImpl(void* handle)
        : handle_(handle), gain_control_(new GainControlImpl(handle)),
          noise_suppression_(new NoiseSuppressionImpl(handle)) {
        Fn<Func_Apm_SetLogCallback_t>(kSetLogCallback)(handle_, MessageCallback, 1);
    }
    ~ApmImpl() override {
        Fn<Func_Apm_SetLogCallback_t>(kSetLogCallback)(handle_, nullptr, 1);
        if (handle_) Fn<Func_Apm_Free_t>(kFree)(&handle_);
        delete gain_control_;
        delete noise_suppression_;
    }
    ruvedor::GainControl* gain_control() const override { return gain_control_; }
    ruvedor::NoiseSuppression* noise_suppression() const override { return noise_suppression_; }
    int ProcessReverseStream(int rate, size_t channels, int16_t* samples) override {
        if (!samples) return ruvedor::AudioProcessing::kNullPointerError;
        const int r = Fn<Func_Apm_ProcessStream_t>(kProcessReverseStream)(handle_, rate, channels, samples);
        if (r != 0)
            Trace::Add(kTraceError, kTraceAudioProcessing, -1, "Apm_ProcessReverseStream error: %d", r);
        return r;
    }
    int ProcessStream(int rate, size_t channels, int16_t* samples) override {
        if (!samples) return ruvedor::AudioProcessing::kNullPointerError;
        const int r = Fn<Func_Apm_ProcessStream_t>(kProcessStream)(handle_, rate, channels, samples);
        if (r != 0) Trace::Add(kTraceError, kTraceAudioProcessing, -1, "Apm_ProcessStream error: %d", r);
        return r;
    }
    int SetStreamDelayMs(int delay) override {
        return Fn<Func_Apm_SetStreamDelayMs_t>(kSetStreamDelayMs)(handle_, delay);
    }
    int StreamDelayMs() override { return Fn<Func_Apm_StreamDelayMs_t>(kStreamDelayMs)(handle_); }
    int Initialize() override { return Fn<Func_Apm_Initialize_t>(kInitialize)(handle_); }
    int GetConfig(AudioProcessingConfig* config) override {
        int32_t r[kApmConfigValues];
        const int result = ReadRecord(handle_, r);
        if (result != 0 || !config) return result;
        config->high_pass_filter = r[0] != 0;
        config->option1 = r[1] != 0;
        config->echo_cancellation = r[2] != 0;
        config->echo_control_mobile = r[3] != 0;
        config->option4 = r[4] != 0;
        config->option5 = r[5] != 0;
        config->noise_suppression = r[6] != 0;
        config->noise_suppression_level = r[7];
        config->option8 = r[8] != 0;
        config->gain_control = r[9] != 0;
        config->gain_control_mode = r[10];
        config->target_level_dbfs = r[11];
        config->compression_gain_db = r[12];
        config->limiter = r[13] != 0;
        config->gain_control2 = r[14] != 0;
        return 0;
    }
    int SetConfig(const AudioProcessingConfig* c) override {
        int32_t r[kApmConfigValues];
        const int result = ReadRecord(handle_, r);
        if (result != 0 || !c) return result;
        const int32_t values[kApmConfigValues] = {
            c->high_pass_filter,  c->option1,          c->echo_cancellation,
            c->echo_control_mobile, c->option4,        c->option5,
            c->noise_suppression, c->noise_suppression_level, c->option8,
            c->gain_control,      c->gain_control_mode, c->target_level_dbfs,
            c->compression_gain_db, c->limiter,        c->gain_control2};
        return Fn<Func_Apm_SetConfig_t>(kSetConfig)(handle_, values);
    }

private:
    void* handle_;
    GainControlImpl* gain_control_;
    NoiseSuppressionImpl* noise_suppression_;
};

}  // namespace

bool SetSharedLibDir(const char* dir) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    GlobalSharedLibDir[0] = '\0';
    if (!dir || dir[0] != '/') return dir == nullptr;
    // Room for "/libapm.framework/libapm" and the NUL.
    if (std::strlen(dir) + 1 + sizeof(kLibraryName) > kSharedLibDirSize) return false;
    std::snprintf(GlobalSharedLibDir, sizeof(GlobalSharedLibDir), "%s", dir);
    return true;
}

const char* SharedLibDir() { return GlobalSharedLibDir; }

bool IsSupported() {
    if (loaded_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(g_load_mutex);
    if (loaded_.load(std::memory_order_relaxed)) return true;
    char path[kSharedLibDirSize + sizeof(kLibraryName) + 1];  // the directory was length-checked
    if (GlobalSharedLibDir[0] != '/') {
        Trace::Add(kTraceError, kTraceAudioProcessing, -1, "failed to load apm %s %s", kLibraryName,
                   "(no absolute library directory set)");
        return false;
    }
    std::snprintf(path, sizeof(path), "%s/%s", GlobalSharedLibDir, kLibraryName);
    void* so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!so) {
        const char* why = dlerror();
        Trace::Add(kTraceError, kTraceAudioProcessing, -1, "failed to load apm %s %s", path,
                   why ? why : "");
        std::fill(std::begin(g_fn), std::end(g_fn), nullptr);
        return false;
    }
    void* found[kEntryCount];
    for (int i = 0; i < kEntryCount; ++i) {
        found[i] = dlsym(so, kEntryNames[i]);
        if (!found[i]) {
            Trace::Add(kTraceError, kTraceAudioProcessing, -1, "failed to load apm func %s",
                       kEntryNames[i]);
            std::fill(std::begin(g_fn), std::end(g_fn), nullptr);
            dlclose(so);
            return false;
        }
    }
    std::copy(std::begin(found), std::end(found), std::begin(g_fn));
    apm_so_ = so;
    Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1, "load apm success: %s", path);
    loaded_.store(true, std::memory_order_release);
    return true;
}

void ResetLibraryForTesting() {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    if (apm_so_) dlclose(apm_so_);
    apm_so_ = nullptr;
    std::fill(std::begin(g_fn), std::end(g_fn), nullptr);
    loaded_.store(false);
}

AudioProcessing* AudioProcessing::CreateAudioProcessing() {
    if (!IsSupported()) return nullptr;
    void* handle = nullptr;
    const int r = Fn<Func_Apm_Alloc_t>(kAlloc)(&handle);
    if (r != 0 || !handle) {
        // No adapter over an instance the library did not make.
        Trace::Add(kTraceError, kTraceAudioProcessing, -1, "Apm_Alloc error: %d", r);
        return nullptr;
    }
    return new ApmImpl(handle);
}

void AudioProcessing::DestroyAudioProcessing(AudioProcessing* apm) { delete apm; }

}  // namespace apm
