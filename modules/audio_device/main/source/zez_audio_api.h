// The media framework's audio entry points as the engine's device reaches
// them. The engine never links the framework: the framework installs this
// table when it starts (and removes it when it ends); tests install fakes.
// Without a table, requests go nowhere and the counts are 0.
#pragma once

namespace ruvedor {

typedef void (*ZezAudioInputFn)(void* pUser, const char* pcId, int iRate, int iChannels, unsigned char* pcSamples,
                                int iLen, int* piLevel, int iPlayDelay, int iRecDelay, int iClockDrift);
typedef int (*ZezAudioOutputFn)(void* pUser, const char* pcId, int iRate, int iChannels, unsigned char* pcBuf,
                                int iLen);

struct ZezAudioApi {
    int (*inputGetCount)(void);
    int (*outputGetCount)(void);
    int (*inputGetName)(int index, char* id, char* name);
    int (*outputGetName)(int index, char* id, char* name);
    int (*inputRequestStart)(const char* id, int rate, int channels, int aec, int agc);
    int (*inputRequestStop)(const char* id);
    int (*outputRequestStart)(const char* id, int rate, int channels);
    int (*outputRequestStop)(const char* id);
    int (*inputAddCallback)(void* user, ZezAudioInputFn fn);
    int (*inputRemoveCallback)(void* user);
    int (*outputAddCallback)(void* user, ZezAudioOutputFn fn);
    int (*outputRemoveCallback)(void* user);
};

// The table must outlive its installation; null removes it.
void SetZezAudioApi(const ZezAudioApi* api);
const ZezAudioApi* GetZezAudioApi();

} // namespace ruvedor
