// Audio side of the callback registries: microphone buffers with level events
// and silence warnings, speaker buffers mixed from every output callback with
// saturation, and the microphone loopback into the speaker.
#include "zez/zez.h"
#include "zez/zez_callbacks.h"
#include "zez/zez_internal.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kRingSize = 6400;

zez::CallbackList<ZezAudioInputCallback> &inputList()
{
    static auto *l = new zez::CallbackList<ZezAudioInputCallback>();
    return *l;
}

zez::CallbackList<ZezAudioOutputCallback> &outputList()
{
    static auto *l = new zez::CallbackList<ZezAudioOutputCallback>();
    return *l;
}

struct InputState {
    std::mutex lock; // microphone buffers arrive on more than one thread
    char lastId[512] = {0};
    uint64_t time = 0;
    double avg = 0;
    uint32_t count = 0;
    uint64_t below60 = 0, below80 = 0, long80 = 0;
    void reset()
    {
        time = 0;
        avg = 0;
        count = 0;
    }
};

struct OutputState {
    std::mutex lock;
    uint64_t time = 0;
    double avg = 0;
    uint32_t count = 0;
};

InputState &input()
{
    static auto *s = new InputState();
    return *s;
}

OutputState &output()
{
    static auto *s = new OutputState();
    return *s;
}

std::atomic<ZezAudioOutputFilter> g_filter{nullptr};

// Loopback: one writer (microphone thread), one reader (speaker thread). The
// positions count bytes for ever; the reader never passes the writer and the
// writer never overwrites what the reader has not taken.
struct Loopback {
    std::atomic<bool> on{false};
    std::atomic<int> micRate{0};
    std::atomic<double> weight{1.0};
    std::unique_ptr<uint8_t[]> ring;
    std::atomic<uint64_t> wpos{0}, rpos{0};
    // One reader (the speaker); microphones of several threads take turns.
    std::mutex micMu;
};

Loopback &loopback()
{
    static auto *l = new Loopback();
    return *l;
}

int levelOf(const unsigned char *buf, int len, int floor)
{
    if (!buf || len < 4)
        return floor;
    const int16_t *s = reinterpret_cast<const int16_t *>(buf);
    const int n = len / 4;
    uint64_t sum = 0;
    for (int i = 0; i < n; i++)
        sum += static_cast<uint64_t>(static_cast<int64_t>(s[2 * i]) * s[2 * i]);
    uint64_t mean = sum / static_cast<uint64_t>(n);
    if (mean == 0)
        return floor;
    int level = static_cast<int>(10.0 * log10(static_cast<double>(mean) / (32767.0 * 32767.0)));
    return level < floor + 1 ? floor : level;
}

void updateAverage(double &avg, uint32_t &count, int level)
{
    if (avg == 0) {
        avg = level;
        count = 1;
    } else {
        avg = (avg * count + level) / (count + 1);
        count++;
    }
}

void loopbackMic(void *, const char *, int rate, int, unsigned char *samples, int len, int *, int, int, int)
{
    Loopback &lb = loopback();
    if (!samples || len <= 0 || !lb.ring)
        return;
    lb.micRate.store(rate);
    std::lock_guard<std::mutex> l(lb.micMu);
    size_t n = std::min(static_cast<size_t>(len), kRingSize);
    const uint8_t *src = samples + (len - n); // a longer buffer keeps its newest bytes
    uint64_t w = lb.wpos.load(std::memory_order_relaxed);
    uint64_t r = lb.rpos.load(std::memory_order_acquire);
    size_t room = kRingSize - static_cast<size_t>(w - r);
    if (n > room) {
        src += n - room;
        n = room;
    }
    size_t at = static_cast<size_t>(w % kRingSize);
    size_t first = std::min(n, kRingSize - at);
    memcpy(lb.ring.get() + at, src, first);
    memcpy(lb.ring.get(), src + first, n - first);
    lb.wpos.store(w + n, std::memory_order_release);
}

void loopbackMix(int16_t *out, int g, int outRate)
{
    Loopback &lb = loopback();
    if (!lb.ring)
        return;
    if (lb.micRate.load() != outRate)
        Zez_LogError("audioInput sampleRate not equal audioOutput sampleRate!");
    uint64_t r = lb.rpos.load(std::memory_order_relaxed);
    uint64_t w = lb.wpos.load(std::memory_order_acquire);
    size_t n = std::min(static_cast<size_t>(g), static_cast<size_t>(w - r)) & ~static_cast<size_t>(1);
    if (n < 2)
        return;
    int16_t mic[kRingSize / 2];
    size_t at = static_cast<size_t>(r % kRingSize);
    size_t first = std::min(n, kRingSize - at);
    memcpy(mic, lb.ring.get() + at, first);
    memcpy(reinterpret_cast<uint8_t *>(mic) + first, lb.ring.get(), n - first);
    const double weight = lb.weight.load();
    double k = 1.0;
    for (size_t i = 0; i < n / 2; i++) {
        int64_t v = static_cast<int64_t>(k * (out[i] + static_cast<int64_t>(weight * mic[i])));
        if (v >= 32768) {
            out[i] = 32767;
            k = 32767.0 / static_cast<double>(v);
        } else if (v <= -32769) {
            out[i] = -32768;
            k = -32768.0 / static_cast<double>(v);
        } else {
            out[i] = static_cast<int16_t>(v);
        }
        if (k < 1.0)
            k += (1.0 - k) / 32;
    }
    lb.rpos.store(r + n, std::memory_order_release);
}

struct Warn {
    int code;
    int level;
    const char *text;
};

} // namespace

namespace zez {

void audioResetForTest()
{
    inputList().clear();
    outputList().clear();
    {
        InputState &s = input();
        std::lock_guard<std::mutex> l(s.lock);
        s.lastId[0] = 0;
        s.reset();
        s.below60 = s.below80 = s.long80 = 0;
    }
    {
        OutputState &o = output();
        std::lock_guard<std::mutex> l(o.lock);
        o.time = 0;
        o.avg = 0;
        o.count = 0;
    }
    g_filter.store(nullptr);
    Loopback &lb = loopback();
    lb.on = false;
    lb.ring.reset();
    lb.wpos = lb.rpos = 0;
    lb.micRate = 0;
    lb.weight = 1.0;
}

} // namespace zez

namespace {
// What a device can deliver in one call: up to 384 kHz, 32 channels and a
// second of samples (devices hand over 10 to 100 ms); more is a size that
// does not match the caller's buffer.
bool plausible(int rate, int channels, int len)
{
    return rate <= 384000 && channels <= 32 && static_cast<int64_t>(len) <= 2LL * std::max(rate, 1) * std::max(channels, 1);
}

// An entry's refusal: the error line, the audio error event and -10001 with
// the last error.
int refusedAudio(const char *fn, const char *why)
{
    ZEZ_ERROR_LINE(10001, "%s", why);
    Zez_OnAudioErrorOccurred(10001, "%s", why);
    Zez_SetLastError(10001, "%d=%s(): %s", ZEZ_ERR_INVALID_ARG, fn, why);
    return ZEZ_ERR_INVALID_ARG;
}
} // namespace

extern "C" {

int Zez_AudioOutputAddCallback(void *pUser, ZezAudioOutputCallback pfn)
{
    char line[128];
    int r = 0;
    if (!pUser || !pfn)
        r = ZEZ_ERR_INVALID_ARG;
    else
        outputList().add(pUser, pfn);
    snprintf(line, sizeof line, "%d=%s(%p,%p)", r, __func__, pUser, reinterpret_cast<void *>(pfn));
    zez::callLine(r, line);
    return r;
}

int Zez_AudioOutputRemoveCallback(void *pUser)
{
    int r = 0;
    if (!pUser)
        r = ZEZ_ERR_INVALID_ARG;
    else
        outputList().remove(pUser);
    char line[96];
    snprintf(line, sizeof line, "%d=%s(%p)", r, __func__, pUser);
    zez::callLine(r, line);
    return r;
}

int Zez_AudioInputAddCallback(void *pUser, ZezAudioInputCallback pfn)
{
    char line[128];
    int r = 0;
    if (!pUser || !pfn)
        r = ZEZ_ERR_INVALID_ARG;
    else
        inputList().add(pUser, pfn);
    snprintf(line, sizeof line, "%d=%s(%p,%p)", r, __func__, pUser, reinterpret_cast<void *>(pfn));
    zez::callLine(r, line);
    return r;
}

int Zez_AudioInputRemoveCallback(void *pUser)
{
    int r = 0;
    if (!pUser)
        r = ZEZ_ERR_INVALID_ARG;
    else
        inputList().remove(pUser);
    char line[96];
    snprintf(line, sizeof line, "%d=%s(%p)", r, __func__, pUser);
    zez::callLine(r, line);
    return r;
}

int Zez_OnAudioInput(const char *pcId, int iRate, int iChannels, unsigned char *pcSamples, int iLen, int *piLevel,
                     int iPlayDelay, int iRecDelay, int iClockDrift)
{
    if (!pcId)
        return refusedAudio("Zez_OnAudioInput", "invalid id");
    // Negative values, or a length without samples, are nothing a device
    // delivers; zeros are the stop call's.
    if (iRate < 0 || iChannels < 0 || iLen < 0 || (iLen > 0 && !pcSamples) || !plausible(iRate, iChannels, iLen))
        return refusedAudio("Zez_OnAudioInput", "invalid audio data");
    const bool valid = iRate > 0 && iChannels > 0 && pcSamples && iLen > 0;
    const int givenChannels = iChannels;
    bool started = false;
    if (valid) {
        zez::DeviceStatus st;
        started = zez::OnDeviceStarting(EN_ZEZ_STUB_AUDIO_INPUT, pcId, st);
    }
    if (valid && iChannels >= 3) {
        int16_t *s = reinterpret_cast<int16_t *>(pcSamples);
        int frames = (iLen / 2) / iChannels;
        for (int f = 0; f < frames; f++)
            s[f] = s[f * iChannels];
        iChannels = 1;
        iLen = frames * 2;
    }
    bool check = false;
    int level = -100, avg = 0;
    Warn warns[3];
    int nWarn = 0;
    bool periodic = false;
    {
        InputState &s = input();
        std::lock_guard<std::mutex> l(s.lock);
        const bool fits = strnlen(pcId, sizeof s.lastId) < sizeof s.lastId;
        if (started && fits) {
            s.reset();
            snprintf(s.lastId, sizeof s.lastId, "%s", pcId);
        }
        if (iLen != 0 && !s.lastId[0] && fits) {
            s.reset();
            snprintf(s.lastId, sizeof s.lastId, "%s", pcId);
        }
        if (iRate == 0 && iLen == 0 && iChannels == 0 && strcmp(s.lastId, pcId) == 0) {
            s.reset();
            s.lastId[0] = 0;
        }
        if (s.lastId[0] && strcmp(s.lastId, pcId) == 0) {
            uint64_t before = s.time;
            if (iLen > 0 && pcSamples && iRate > 0 && iChannels > 0)
                s.time += static_cast<uint64_t>(iLen) * 500 / (static_cast<uint64_t>(iRate) * iChannels);
            if (s.time != 0 && s.time / 500 > before / 500) {
                check = true;
                level = levelOf(pcSamples, iLen, -100);
                updateAverage(s.avg, s.count, level);
                avg = static_cast<int>(s.avg);
                if (level <= -60) {
                    s.below60 += 500;
                    if (s.below60 >= 30000) {
                        warns[nWarn++] = {160, 2, "[Kelvra]%s: id %s has low input level (less than -60) for more than 30 seconds"};
                        s.below60 = 0;
                    }
                } else {
                    s.below60 = 0;
                }
                if (level <= -80) {
                    s.below80 += 500;
                    s.long80 += 500;
                    if (s.below80 >= 30000) {
                        warns[nWarn++] = {157, 2, "[Kelvra]%s: id %s has low input level (less than -80) for more than 30 seconds"};
                        s.below80 = 0;
                    }
                    if (s.long80 >= 120000) {
                        warns[nWarn++] = {158, 3, "[Kelvra]%s: id %s has low input level (less than -80) for more than 120 seconds"};
                        s.long80 = 0;
                    }
                } else {
                    s.below80 = s.long80 = 0;
                }
                if (s.time >= 5000) {
                    periodic = true;
                    s.time = 0;
                }
            }
        }
    }
    if (started && zez::audioListener()) {
        zez::sendAudioDidStart(3, "AudioInput", pcId, iRate, givenChannels);
        Zez_KelvraRecordEvent(1, 0, 161, 0, 0);
    }
    if (check) {
        int ids[1] = {0};
        int values[1] = {level + 100};
        Zez_KelvraRecordByDeviceId(ids, values, 1, pcId);
        if (zez::audioListener())
            zez::sendAudioVolume(9, "AudioInput", pcId, iRate, iChannels, level, avg);
        for (int i = 0; i < nWarn; i++) {
            Zez_KelvraRecordEvent(1, 0, warns[i].code, 0, 0);
            char text[1024];
            snprintf(text, sizeof text, warns[i].text, "Zez_OnAudioInput", pcId);
            Zez_Log(warns[i].level, text);
        }
        if (periodic)
            Zez_LogInfo("%s: id %s, freq %d, chn %d, dBov %d ", "Zez_OnAudioInput", pcId, iRate, iChannels, level);
    }
    inputList().each([&](auto &e) {
        e.fn(e.user, pcId, iRate, iChannels, pcSamples, iLen, piLevel, iPlayDelay, iRecDelay, iClockDrift);
        return true;
    });
    return 0;
}

int Zez_OnAudioOutput(const char *pcId, int iRate, int iChannels, unsigned char *pcBuf, int iLen)
{
    if (!pcId)
        return refusedAudio("Zez_OnAudioOutput", "invalid id");
    if (iRate <= 0 || iChannels <= 0 || !pcBuf || iLen < 0 || !plausible(iRate, iChannels, iLen))
        return refusedAudio("Zez_OnAudioOutput", "invalid audio data");
    memset(pcBuf, 0, static_cast<size_t>(iLen));
    zez::DeviceStatus st;
    if (zez::OnDeviceStarting(EN_ZEZ_STUB_AUDIO_OUTPUT, pcId, st)) {
        {
            OutputState &o = output();
            std::lock_guard<std::mutex> l(o.lock);
            o.time = 0;
            o.avg = 0;
            o.count = 0;
        }
        if (zez::audioListener()) {
            zez::sendAudioDidStart(6, "AudioOutput", pcId, iRate, iChannels);
            Zez_KelvraRecordEvent(1, 0, 162, 0, 0);
        }
    }
    // The mixing buffer grows to the longest request seen on this thread.
    thread_local std::vector<unsigned char> temp;
    if (temp.size() < static_cast<size_t>(iLen))
        temp.resize(static_cast<size_t>(iLen));
    bool present = false;
    int16_t *out = reinterpret_cast<int16_t *>(pcBuf);
    outputList().each([&](auto &e) {
        unsigned char *target = present ? temp.data() : pcBuf;
        int g = e.fn(e.user, pcId, iRate, iChannels, target, iLen);
        g = std::min(g, iLen);
        if (present && g >= 1) {
            const int16_t *t = reinterpret_cast<const int16_t *>(temp.data());
            for (int i = 0; i < g / 2; i++)
                out[i] = static_cast<int16_t>(std::clamp(out[i] + t[i], -32768, 32767));
        }
        if (!present && loopback().on.load())
            loopbackMix(out, g, iRate);
        if (g > 0)
            present = true;
        return true;
    });
    bool report = false;
    int level = -80, avg = 0;
    {
        OutputState &o = output();
        std::lock_guard<std::mutex> l(o.lock);
        o.time += static_cast<uint64_t>(iLen) * 500 / (static_cast<uint64_t>(iChannels) * iRate);
        if (o.time > 5000) {
            report = true;
            level = levelOf(pcBuf, iLen, -80);
            o.time = 0;
            updateAverage(o.avg, o.count, level);
            avg = static_cast<int>(o.avg);
        }
    }
    if (report) {
        int ids[1] = {4};
        int values[1] = {level + 80};
        Zez_KelvraRecordByDeviceId(ids, values, 1, pcId);
        Zez_LogInfo("%s: id %s, freq %d, chn %d, dBov %d ", "Zez_OnAudioOutput", pcId, iRate, iChannels, level);
        if (zez::audioListener())
            zez::sendAudioVolume(11, "AudioOutput", pcId, iRate, iChannels, level, avg);
    }
    ZezAudioOutputFilter f = g_filter.load();
    if (f)
        return f(pcId, iRate, iChannels, reinterpret_cast<short *>(pcBuf), iLen);
    return 0;
}

void Zez_AudioOutputSetFilter(ZezAudioOutputFilter pfn)
{
    g_filter.store(pfn);
}

int Zez_AudioInputSetAIDenoise(int)
{
    return 0;
}

int Zez_AudioloopbackStart(void *pUser)
{
    Zez_LogInfo("Zez Audioloopback Start");
    int r = 0;
    Loopback &lb = loopback();
    if (!pUser) {
        r = ZEZ_ERR_INVALID_ARG;
    } else {
        if (!lb.ring) {
            lb.ring.reset(new (std::nothrow) uint8_t[kRingSize]());
            if (!lb.ring) {
                ZEZ_ERROR_LINE(10004, "out of memory for loopback");
                r = ZEZ_ERR_NO_MEMORY;
            }
        }
        if (r == 0) {
            lb.wpos = 0;
            lb.rpos = 0;
            lb.on = true;
            r = Zez_AudioInputAddCallback(pUser, loopbackMic);
        }
    }
    char line[96];
    snprintf(line, sizeof line, "%d=%s(%p)", r, __func__, pUser);
    zez::callLine(r, line);
    return r;
}

int Zez_AudioloopbackStop(void *pUser)
{
    Zez_LogInfo("Zez Audioloopback Stop");
    int r = ZEZ_ERR_INVALID_ARG;
    if (pUser) {
        r = Zez_AudioInputRemoveCallback(pUser);
        Loopback &lb = loopback();
        lb.on = false;
        // Microphone and speaker deliveries in flight may still write and
        // read the ring: wait for them, else a late write lands in a freed
        // ring or in the next loopback's.
        inputList().barrier();
        outputList().barrier();
        lb.ring.reset();
        lb.wpos = 0;
        lb.rpos = 0;
        lb.micRate = 0;
    }
    char line[96];
    snprintf(line, sizeof line, "%d=%s(%p)", r, __func__, pUser);
    zez::callLine(r, line);
    return r;
}

int Zez_AudioLoopBackSetWeight(double dWeight)
{
    if (!(dWeight >= 0.0 && dWeight <= 1.0)) {
        char line[96];
        snprintf(line, sizeof line, "%d=%s(%lf)", ZEZ_ERR_INVALID_ARG, __func__, dWeight);
        zez::callLine(ZEZ_ERR_INVALID_ARG, line);
        return ZEZ_ERR_INVALID_ARG;
    }
    loopback().weight.store(dWeight);
    return 0;
}

double Zez_AudioLoopBackGetWeight(void)
{
    return loopback().weight.load();
}

} // extern "C"
