// Adapter over an outside audio-processing library with thirteen Apm_* entry
// points, looked up at run time. The library is only ever loaded from
// "<dir>/libapm.framework/libapm", <dir> being the absolute directory set with
// SetSharedLibDir; the first load is serialised and a failed one is retried
// by the next call. The adapter adds no lock of its own: it runs under the
// lock of the audio processing module that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/audio_processing/interface/audio_processing.h"

namespace apm {

enum ApmLoggingSeverity { kApmLogInfo = 0, kApmLogWarning = 2, kApmLogError = 3 };

// The library's fifteen-value configuration record, in its order.
struct AudioProcessingConfig {
    bool high_pass_filter = false;         // 0
    bool option1 = true;                   // 1
    bool echo_cancellation = false;        // 2
    bool echo_control_mobile = false;      // 3
    bool option4 = false;                  // 4
    bool option5 = true;                   // 5
    bool noise_suppression = false;        // 6
    int32_t noise_suppression_level = 1;   // 7
    bool option8 = false;                  // 8
    bool gain_control = false;             // 9
    int32_t gain_control_mode = 0;         // 10
    int32_t target_level_dbfs = 3;         // 11
    int32_t compression_gain_db = 9;       // 12
    bool limiter = true;                   // 13
    bool gain_control2 = false;            // 14
};

constexpr int kApmConfigValues = 15;
constexpr size_t kSharedLibDirSize = 1024;

// The directory the engines set (their SetLibDir). It must be absolute and
// short enough for the library path; anything else (or null) empties it.
// Returns false when the directory was refused.
bool SetSharedLibDir(const char* dir);
// The directory in use ("" when none).
const char* SharedLibDir();

// Resolves the library and all entry points once; false (retried next time)
// when the directory is unset or the library or an entry point is missing.
bool IsSupported();

// Tests only, with no adapter alive: forgets a loaded library so that the
// next IsSupported loads again.
void ResetLibraryForTesting();

class AudioProcessing {
public:
    // Null when the library cannot be loaded or cannot create an instance.
    static AudioProcessing* CreateAudioProcessing();
    static void DestroyAudioProcessing(AudioProcessing* apm);

    virtual ruvedor::GainControl* gain_control() const = 0;
    virtual ruvedor::NoiseSuppression* noise_suppression() const = 0;
    virtual int ProcessReverseStream(int rate, size_t channels, int16_t* samples) = 0;
    virtual int ProcessStream(int rate, size_t channels, int16_t* samples) = 0;
    virtual int SetStreamDelayMs(int delay) = 0;
    virtual int StreamDelayMs() = 0;
    virtual int Initialize() = 0;
    virtual int SetConfig(const AudioProcessingConfig* config) = 0;
    virtual int GetConfig(AudioProcessingConfig* config) = 0;
    virtual ~AudioProcessing() {}
};

}  // namespace apm
