// A stand-in for the media framework's audio entry points: remembers the
// registered microphone and speaker callbacks and the start/stop requests, so
// tests can play the framework's part.
#pragma once

#include <string>
#include <vector>

#include "modules/audio_device/main/source/zez_audio_api.h"

namespace wexo::test::adm {

// Plugs itself in as the audio API for as long as it lives. The API is a table of plain function
// pointers that cannot carry an object, so its entries find the fake through current(). Only one
// instance may therefore exist at a time.
struct FakeZezAudio {
    static FakeZezAudio*& current()
    {
        static FakeZezAudio* c = nullptr;
        return c;
    }
    FakeZezAudio()
    {
        // Set before the table is installed, and cleared after it is withdrawn in the destructor,
        // so that no entry runs while current() is null.
        current() = this;
        ruvedor::SetZezAudioApi(&table());
    }
    ~FakeZezAudio()
    {
        ruvedor::SetZezAudioApi(nullptr);
        current() = nullptr;
    }
    static const ruvedor::ZezAudioApi& table()
    {
        // Filled by position: the order must follow the fields of ZezAudioApi, and several entries
        // have the same signature, so the compiler would not notice a swap.
        static const ruvedor::ZezAudioApi t = {
            [] { return current()->inputs; },
            [] { return current()->outputs; },
            [](int i, char* id, char* name) { return names(i, id, name, "mic"); },
            [](int i, char* id, char* name) { return names(i, id, name, "spk"); },
            [](const char* id, int rate, int ch, int aec, int agc) {
                // Start and stop requests of both directions go into one list in call order, for
                // example "in+ default 16000 1 00" and later "in- " with an id. Tests compare the
                // text, so its format is part of their expectations.
                current()->requests.push_back("in+ " + std::string(id) + " " + std::to_string(rate) + " " +
                                              std::to_string(ch) + " " + std::to_string(aec) + std::to_string(agc));
                return 0;
            },
            [](const char* id) {
                current()->requests.push_back("in- " + std::string(id));
                return 0;
            },
            [](const char* id, int rate, int ch) {
                current()->requests.push_back("out+ " + std::string(id) + " " + std::to_string(rate) + " " +
                                              std::to_string(ch));
                return 0;
            },
            [](const char* id) {
                current()->requests.push_back("out- " + std::string(id));
                return 0;
            },
            [](void* u, ruvedor::ZezAudioInputFn fn) {
                current()->micUser = u;
                current()->mic = fn;
                return 0;
            },
            [](void*) {
                // Clears the function but not the user pointer; micData checks the function alone,
                // so callbacks after this are dropped.
                current()->mic = nullptr;
                return 0;
            },
            [](void* u, ruvedor::ZezAudioOutputFn fn) {
                current()->spkUser = u;
                current()->spk = fn;
                return 0;
            },
            [](void*) {
                current()->spk = nullptr;
                return 0;
            },
        };
        return t;
    }
    static int names(int i, char* id, char* name, const char* kind)
    {
        // Accepts indexes 0 and 1 whatever inputs and outputs are set to. Index 1 of the
        // microphones gives the id "mic1" and the name "name of mic1".
        if (i < 0 || i > 1)
            return -10001;
        std::string s = std::string(kind) + std::to_string(i);
        if (id)
            snprintf(id, 512, "%s", s.c_str());
        if (name)
            snprintf(name, 512, "name of %s", s.c_str());
        return 0;
    }
    // Plays the framework: one microphone or speaker callback.
    void micData(const char* id, int rate, int ch, void* data, int len, int* level = nullptr, int play = 30,
                 int rec = 30)
    {
        if (mic)
            mic(micUser, id, rate, ch, static_cast<unsigned char*>(data), len, level, play, rec, 0);
    }
    int spkFill(const char* id, int rate, int ch, void* buf, int len)
    {
        // Returns 0 when no speaker callback is registered, the same value as for a refused
        // format, so a test expecting 0 must first make sure that playout has started.
        return spk ? spk(spkUser, id, rate, ch, static_cast<unsigned char*>(buf), len) : 0;
    }

    int inputs = 2, outputs = 2;
    std::vector<std::string> requests;
    ruvedor::ZezAudioInputFn mic = nullptr;
    void* micUser = nullptr;
    ruvedor::ZezAudioOutputFn spk = nullptr;
    void* spkUser = nullptr;
};

} // namespace wexo::test::adm
