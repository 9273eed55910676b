// The engine's audio device fed arbitrary framework callbacks: ids, rates,
// channel counts and lengths of any value, inputs that come and go, speaker
// requests of any size. Nothing may read or write outside the buffers given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_device/main/source/zez_audio_api.h"

namespace {

ruvedor::ZezAudioInputFn g_mic;
ruvedor::ZezAudioOutputFn g_spk;
void* g_user;
const ruvedor::ZezAudioApi kApi = {
    [] { return 1; }, [] { return 1; }, [](int, char*, char*) { return 0; }, [](int, char*, char*) { return 0; },
    [](const char*, int, int, int, int) { return 0; }, [](const char*) { return 0; },
    [](const char*, int, int) { return 0; }, [](const char*) { return 0; },
    [](void* u, ruvedor::ZezAudioInputFn fn) { g_user = u; g_mic = fn; return 0; },
    [](void*) { g_mic = nullptr; return 0; },
    [](void* u, ruvedor::ZezAudioOutputFn fn) { g_user = u; g_spk = fn; return 0; },
    [](void*) { g_spk = nullptr; return 0; },
};

struct Transport : ruvedor::AudioTransport {
    int32_t RecordedDataIsAvailable(const void*, const uint32_t, const uint8_t, const uint8_t, const uint32_t,
                                    const uint32_t, const int32_t, const uint32_t, uint32_t& level) override
    {
        level = 3;
        return 0;
    }
    int32_t NeedMorePlayData(const uint32_t n, const uint8_t b, const uint8_t, const uint32_t, void* audio,
                             uint32_t& out) override
    {
        std::memset(audio, 7, static_cast<size_t>(n) * b);
        out = n;
        return 0;
    }
};

const char* const kIds[] = {"VoiceIO", "second", "third", " hidden", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ruvedor::SetZezAudioApi(&kApi);
    Transport transport;
    ruvedor::AudioDeviceModule* adm = ruvedor::CreateAudioDeviceModule(1, ruvedor::AudioDeviceModule::kZezAudio);
    adm->AddRef();
    adm->RegisterAudioCallback(&transport);
    adm->Init();
    adm->StartRecording();
    adm->StartPlayout();
    static const int kRates[] = {0, 50, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000, -8000};
    size_t pos = 0;
    while (pos + 4 <= size) {
        const uint8_t op = data[pos], sel = data[pos + 1];
        const int len = (data[pos + 2] << 8 | data[pos + 3]) % 9000;
        pos += 4;
        const int rate = kRates[sel % (sizeof kRates / sizeof kRates[0])];
        const int channels = (sel >> 4) % 4;
        const char* id = kIds[op % 5];
        std::vector<uint8_t> buf(static_cast<size_t>(len));
        const size_t take = std::min(buf.size(), size - pos);
        if (take)
            std::memcpy(buf.data(), data + pos, take);
        pos += take;
        int level = sel;
        switch ((op >> 3) % 4) {
        case 0:
            if (g_mic)
                g_mic(g_user, id, rate, channels, buf.empty() ? nullptr : buf.data(), len,
                      (op & 0x80) ? &level : nullptr, 30, 30, 0);
            break;
        case 1:
            if (g_spk)
                g_spk(g_user, id, rate, channels, buf.empty() ? nullptr : buf.data(), len);
            break;
        case 2:
            if (g_mic)
                g_mic(g_user, id, rate, channels, nullptr, 0, nullptr, 0, 0, 0);
            break;
        default:
            if (op & 0x40) {
                adm->StopRecording();
                adm->StartRecording();
            } else {
                adm->StopPlayout();
                adm->StartPlayout();
            }
            break;
        }
    }
    adm->StopRecording();
    adm->StopPlayout();
    adm->Terminate();
    adm->Release();
    ruvedor::SetZezAudioApi(nullptr);
    return 0;
}
