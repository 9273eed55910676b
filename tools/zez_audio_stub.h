// The media framework's audio entry points for a tool or benchmark that
// plays the framework itself: one device "default", whose microphone and
// speaker callbacks are kept for the caller to drive.
#pragma once

#include <cstdio>
#include <mutex>

#include "modules/audio_device/main/source/zez_audio_api.h"

namespace wexo::tools {

// The registered callbacks; drive them under mu.
struct Audio {
    std::mutex mu;
    ruvedor::ZezAudioInputFn mic = nullptr;
    void *micUser = nullptr;
    ruvedor::ZezAudioOutputFn spk = nullptr;
    void *spkUser = nullptr;
    static Audio &get()
    {
        static Audio a;
        return a;
    }
};

inline int devName(int i, char *id, char *name)
{
    if (i != 0)
        return -1;
    if (id)
        std::snprintf(id, 512, "default");
    if (name)
        std::snprintf(name, 512, "wav");
    return 0;
}

inline const ruvedor::ZezAudioApi kAudio = {
    [] { return 1; },
    [] { return 1; },
    devName,
    devName,
    [](const char *, int, int, int, int) { return 0; },
    [](const char *) { return 0; },
    [](const char *, int, int) { return 0; },
    [](const char *) { return 0; },
    [](void *u, ruvedor::ZezAudioInputFn fn) {
        std::lock_guard<std::mutex> g(Audio::get().mu);
        Audio::get().micUser = u;
        Audio::get().mic = fn;
        return 0;
    },
    [](void *) {
        std::lock_guard<std::mutex> g(Audio::get().mu);
        Audio::get().mic = nullptr;
        return 0;
    },
    [](void *u, ruvedor::ZezAudioOutputFn fn) {
        std::lock_guard<std::mutex> g(Audio::get().mu);
        Audio::get().spkUser = u;
        Audio::get().spk = fn;
        return 0;
    },
    [](void *) {
        std::lock_guard<std::mutex> g(Audio::get().mu);
        Audio::get().spk = nullptr;
        return 0;
    },
};

} // namespace wexo::tools
