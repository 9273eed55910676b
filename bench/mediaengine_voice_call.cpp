// A two-party voice call inside one engine: two channels back to back on
// 127.0.0.1 (each sends to the other's port), the platform's virtual unit
// in step mode paced at real time, its microphone a voiced vowel. Per
// codec, with the engine's audio processing off and on (echo control,
// noise suppression, digital gain control): the process's CPU time per
// second of call, as a share of one core (counter cpu_share; target at most
// 0.03 for PCMU without processing). Each iteration is one second of call.
//
// The mouth-to-ear delay against its floor is measured on the real call
// of scripts/demo-voice: bench/mediaengine_voice_call_delay.sh.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_codec.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

namespace {

using namespace ruvedor;
namespace wp = wexo::platform;

constexpr int kRate = 48000;
constexpr int kFrames = 1024;
constexpr int kPortA = 23470, kPortB = 23472;

struct Codec {
    const char* name;
    int rate;
};
const Codec kCodecs[] = {{"PCMU", 8000}, {"G722", 16000}, {"opus", 16000}, {"AMR", 8000}, {"AMR-WB", 16000},
                         {"G729AB", 8000}};

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_VoiceCallCpu(benchmark::State& state)
{
    const Codec& codec = kCodecs[state.range(0)];
    const bool apm = state.range(1) != 0;
    state.SetLabel(std::string(codec.name) + (apm ? " APM on" : " APM off"));

    wp::AudioSession::shared().reset(kRate);
    // A vowel at 120 Hz (one period is 400 samples): talk 2 s, pause 1 s.
    std::vector<int16_t> vowel(kRate / 120);
    for (size_t i = 0; i < vowel.size(); ++i) {
        double v = 0;
        for (int k = 1; k <= 20; ++k)
            v += std::sin(2 * M_PI * k * double(i) / double(vowel.size())) * 2000.0 / k;
        vowel[i] = static_cast<int16_t>(v);
    }
    long micPos = 0;
    wp::VirtualAudioConfig config;
    config.framesPerCycle = {kFrames};
    config.realTime = false;
    config.microphone = [&](int16_t* s, size_t n, int) {
        for (size_t i = 0; i < n; ++i, ++micPos)
            s[i] = micPos % (3 * kRate) < 2 * kRate ? vowel[size_t(micPos) % vowel.size()] : 0;
    };
    config.speaker = [](const void*, size_t, int, bool) {};
    wp::VoiceProcessingUnit::useVirtualBackEnd(config);
    auto& nc = wp::NotificationCenter::defaultCenter();
    const uint64_t inObs = nc.addObserver("ZezAudioInputRequestStart", [](const wp::Notification&) {
        Zez_AudioInputStart(ZezAudioDeviceVoice, 16000, 1, 1, 1);
    });
    const uint64_t outObs = nc.addObserver("ZezAudioOutputRequestStart", [](const wp::Notification&) {
        Zez_AudioOutputStart(ZezAudioDeviceVoice, 16000, 1);
    });
    Zez_LogSetLevel(3);
    SetZezAudioApi(static_cast<const ZezAudioApi*>(zez::engineAudioApi()));
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoECodec* codecs = nullptr;
    VoEAudioProcessing* ap = nullptr;
    int ch[2] = {-1, -1};
    auto teardown = [&] {
        if (base) {
            for (int c : ch)
                if (c >= 0) {
                    base->StopSend(c);
                    base->StopPlayout(c);
                    base->StopReceive(c);
                    base->DeleteChannel(c);
                }
            base->Terminate();
            base->Release();
        }
        if (codecs)
            codecs->Release();
        if (ap)
            ap->Release();
        if (engine)
            VoiceEngine::Delete(engine);
        Zez_AudioTerminate();
        SetZezAudioApi(nullptr);
        nc.removeObserver(inObs);
        nc.removeObserver(outObs);
        wp::MainQueue::instance().drain();
        wp::VoiceProcessingUnit::useVirtualBackEnd({});
    };
    if (Zez_AudioInitialize(nullptr) != 0) {
        state.SkipWithError("no audio device");
        teardown();
        return;
    }
    AudioDeviceModule* adm = CreateAudioDeviceModule(1, AudioDeviceModule::kZezAudio);
    engine = VoiceEngine::Create();
    base = VoEBase::GetInterface(engine);
    codecs = VoECodec::GetInterface(engine);
    ap = VoEAudioProcessing::GetInterface(engine);
    CodecInst inst;
    bool ok = base->Init(adm) == 0 && AudioCodingModule::Codec(codec.name, inst, codec.rate) == 0;
    if (ok && apm)
        ok = ap->SetEcStatus(true, kEcAec) == 0 && ap->SetNsStatus(true, kNsModerateSuppression) == 0 &&
             ap->SetAgcStatus(true, kAgcAdaptiveDigital) == 0;
    const int ports[2] = {kPortA, kPortB};
    for (int i = 0; ok && i < 2; ++i) {
        ch[i] = base->CreateChannel();
        ok = ch[i] >= 0 && base->SetLocalReceiver(ch[i], ports[i], -1, "127.0.0.1") == 0 &&
             base->SetSendDestination(ch[i], ports[1 - i], "127.0.0.1") == 0 &&
             codecs->SetSendCodec(ch[i], inst) == 0 && base->StartReceive(ch[i]) == 0 &&
             base->StartPlayout(ch[i]) == 0 && base->StartSend(ch[i]) == 0;
    }
    if (!ok) {
        state.SkipWithError("the call did not start");
        teardown();
        return;
    }

    // One cycle of the unit at its real time; the main queue carries the
    // device's start requests.
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(int64_t(kFrames) * 1000000 / kRate);
    auto due = Clock::now();
    auto cycle = [&] {
        wp::MainQueue::instance().drain();
        wp::VoiceProcessingUnit::stepVirtual();
        due += period;
        std::this_thread::sleep_until(due);
    };
    // Two seconds to settle: devices started, jitter buffers filled.
    for (int i = 0; i < 2 * kRate / kFrames; ++i)
        cycle();
    const int perSecond = kRate / kFrames;   // 46 cycles: 0.981 s
    const double callSeconds = double(perSecond * kFrames) / kRate;
    double cpu = 0;
    int64_t seconds = 0;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        for (int i = 0; i < perSecond; ++i)
            cycle();
        cpu += cpuSeconds() - c0;
        ++seconds;
    }
    state.counters["cpu_share"] = cpu / (callSeconds * double(seconds));
    teardown();
}
BENCHMARK(BM_VoiceCallCpu)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
