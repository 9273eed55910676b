// wexo-audio-loop: runs the whole audio road. A WAV (or the sound card with
// --alsa) is the microphone of the platform's voice-processing unit; its
// blocks go through the media framework and the engine's audio device module
// to a transport that writes what it receives to REC; the speaker plays what
// the conference mixer makes of the --mix voices and is written to SPK.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_conference_mixer/interface/audio_conference_mixer.h"
#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "modules/interface/module_common_types.h"
#include "modules/signal_processing/include/resampler.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "tools/wav_io.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"
#include "zez/zez_internal.h"

namespace {

using wexo::tools::Wav;

// Returns the exit status as well as printing, so main can write `return usage()`. Status 2 means
// a bad command line; failures at run time give 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: wexo-audio-loop --mic IN.wav --rec GOT.wav --spk OUT.wav\n"
                 "                       [--rate HZ] [--frames N[,N...]] [--mix A.wav [B.wav ...]] [--alsa [DEVICE]]\n"
                 "  --rate    hardware rate of the unit (default: the rate of IN.wav)\n"
                 "  --frames  frames per unit callback, cycled (default 1024)\n"
                 "  --mix     voices mixed by the conference mixer into the speaker\n"
                 "  --alsa    record and play a sound card in real time instead of the files\n");
    return 2;
}

// Converts a WAV to mono at `rate` with the engine's resampler (10 ms blocks).
std::vector<int16_t> toMono(const Wav& w, int rate)
{
    // Integer division drops an incomplete last frame: 7 values of a stereo file make 3 mono
    // samples.
    std::vector<int16_t> mono(w.samples.size() / w.channels);
    for (size_t i = 0; i < mono.size(); ++i) {
        // Summed as int so that loud channels don't overflow 16 bits: 30000 + 30000 = 60000,
        // divided by 2 gives 30000 again.
        int sum = 0;
        for (int c = 0; c < w.channels; ++c)
            sum += w.samples[i * w.channels + c];
        mono[i] = static_cast<int16_t>(sum / w.channels);
    }
    // At an equal rate the samples pass through whole, without the loss of the tail that the block
    // loop below brings.
    if (w.rate == rate)
        return mono;
    ruvedor::Resampler rs;
    if (rs.Reset(w.rate, rate, ruvedor::kResamplerSynchronous) != 0)
        return {};
    std::vector<int16_t> out;
    const int inBlock = w.rate / 100, outBlock = rate / 100;
    std::vector<int16_t> buf(outBlock + 16);
    // Only whole 10 ms blocks are converted. From 44100 Hz a block is 441 samples, so 1000 samples
    // give two blocks and the last 118 are dropped. Input shorter than one block gives an empty
    // result, which main reports as a failed conversion, just as it does when the resampler
    // refuses the rates.
    for (size_t pos = 0; pos + inBlock <= mono.size(); pos += inBlock) {
        int n = 0;
        if (rs.Push(mono.data() + pos, inBlock, buf.data(), static_cast<int>(buf.size()), n) != 0)
            return {};
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// A voice of the conference: 10 ms of its WAV per pass, active when audible.
class WavVoice : public ruvedor::MixerParticipant {
public:
    // The samples must already be at `rate`: nothing here converts them, and the rate sets both
    // the block length and what each frame declares.
    WavVoice(int id, std::vector<int16_t> samples, int rate) : id_(id), samples_(std::move(samples)), rate_(rate) {}
    ~WavVoice() override = default;
    int32_t GetAudioFrame(const int32_t, ruvedor::AudioFrame& f) override
    {
        const size_t n = static_cast<size_t>(rate_ / 100);
        f.id_ = id_;
        f.sample_rate_hz_ = rate_;
        f.num_channels_ = 1;
        f.samples_per_channel_ = static_cast<uint16_t>(n);
        f.speech_type_ = ruvedor::AudioFrame::kNormalSpeech;
        double energy = 0;
        for (size_t i = 0; i < n; ++i) {
            // Past the end of the WAV the voice goes on with zeros, so a short voice falls silent
            // while longer ones continue.
            f.data_[i] = pos_ + i < samples_.size() ? samples_[pos_ + i] : 0;
            energy += double(f.data_[i]) * f.data_[i];
        }
        pos_ += n;
        // Compares the mean square with 100 squared, so a block counts as active when its RMS is
        // above 100. A block that is 100 throughout gives exactly 10000 and stays passive, as does
        // the silence after the end.
        f.vad_activity_ = energy / n > 100.0 * 100.0 ? ruvedor::AudioFrame::kVadActive
                                                     : ruvedor::AudioFrame::kVadPassive;
        return 0;
    }
    int32_t NeededFrequency(const int32_t) override { return rate_; }

private:
    int id_;
    std::vector<int16_t> samples_;
    int rate_;
    size_t pos_ = 0;
};

// The engine's side: records what arrives and plays the mixer's output.
class Engine : public ruvedor::AudioTransport, public ruvedor::AudioMixerOutputReceiver {
public:
    int32_t RecordedDataIsAvailable(const void* audio, const uint32_t nSamples, const uint8_t nBytesPerSample,
                                    const uint8_t nChannels, const uint32_t samplesPerSec, const uint32_t,
                                    const int32_t, const uint32_t, uint32_t&) override
    {
        // Guards got and blocks, which main reads under the same mutex once the devices have been
        // stopped.
        std::lock_guard<std::mutex> l(mu);
        const int16_t* s = static_cast<const int16_t*>(audio);
        got.rate = static_cast<int>(samplesPerSec);
        got.channels = nChannels;
        // The byte size gives the number of 16-bit values to copy: 160 samples of 2 bytes are 160
        // values, 160 samples of 4 bytes are 320.
        got.samples.insert(got.samples.end(), s, s + nSamples * nBytesPerSample / 2);
        blocks++;
        return 0;
    }
    int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample, const uint8_t nChannels,
                             const uint32_t samplesPerSec, void* audio, uint32_t& nSamplesOut) override
    {
        // Silence is written first, so the early returns below, and a mix shorter than the
        // request, leave zeros and not stale memory in the buffer. The full length is reported in
        // either case.
        std::memset(audio, 0, nSamples * nBytesPerSample);
        nSamplesOut = nSamples;
        if (!mixer || nChannels != 1)
            return 0;
        // The flag is cleared before each pass and set by NewMixedAudio. This relies on the mixer
        // calling back before Process() returns; a pass without a callback plays silence and does
        // not repeat the previous mix.
        have = false;
        mixer->Process();
        if (!have)
            return 0;
        int16_t* out = static_cast<int16_t*>(audio);
        if (mixed.sample_rate_hz_ == static_cast<int>(samplesPerSec)) {
            // The smaller of the two lengths bounds the copy, so it neither overruns the speaker's
            // buffer nor reads beyond the mixed block. The factor 2 turns samples into bytes.
            std::memcpy(out, mixed.data_, std::min<uint32_t>(nSamples, mixed.samples_per_channel_) * 2);
            return 0;
        }
        // Reached when the mix and the device differ in rate, for example 480 samples at 48000 Hz
        // that become 160 at 16000 Hz. The resampler is a member, so one object serves successive
        // blocks.
        resampler.ResetIfNeeded(mixed.sample_rate_hz_, static_cast<int>(samplesPerSec),
                                ruvedor::kResamplerSynchronous);
        int n = 0;
        return resampler.Push(mixed.data_, mixed.samples_per_channel_, out, static_cast<int>(nSamples), n) == 0
                   ? 0
                   : -1;
    }
    void NewMixedAudio(const int32_t, const ruvedor::AudioFrame& f, const ruvedor::AudioFrame**,
                       const uint32_t) override
    {
        // Copied because NeedMorePlayData reads the frame after Process() has returned.
        std::memcpy(&mixed, &f, sizeof f);
        have = true;
    }

    std::mutex mu;
    Wav got;
    int blocks = 0;
    // Not owned: main holds the mixer and sets this before the devices start. It stays null
    // without --mix, and the speaker then plays silence.
    ruvedor::AudioConferenceMixer* mixer = nullptr;
    ruvedor::AudioFrame mixed;
    bool have = false;
    ruvedor::Resampler resampler;
};

} // namespace

int main(int argc, char** argv)
{
    std::string micPath, recPath, spkPath, alsaDevice;
    std::vector<std::string> mixPaths;
    std::vector<int> frames = {1024};
    int rate = 0;
    bool alsa = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i on to the option's value, so the loop doesn't read that value as an option. Null
        // means the command line ended first.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--mic" || a == "--rec" || a == "--spk" || a == "--rate" || a == "--frames") {
            const char* v = next();
            if (!v)
                return usage();
            if (a == "--mic") micPath = v;
            else if (a == "--rec") recPath = v;
            else if (a == "--spk") spkPath = v;
            else if (a == "--rate") rate = std::atoi(v);
            else {
                // A given list replaces the default 1024 and is not added to it.
                frames.clear();
                for (const char* p = v; *p;) {
                    char* end = nullptr;
                    const long n = std::strtol(p, &end, 10);
                    if (end == p || n <= 0 || n > 8192)
                        return usage();
                    frames.push_back(static_cast<int>(n));
                    // Steps over one comma: "480,512" gives 480, then goes on at "512". With
                    // "480x" the number is read, but the check below rejects the x.
                    p = *end == ',' ? end + 1 : end;
                    if (*end && *end != ',')
                        return usage();
                }
            }
        } else if (a == "--mix") {
            // Takes file names up to the next argument that starts with a dash, so a voice's file
            // name can't start with one.
            while (i + 1 < argc && argv[i + 1][0] != '-')
                mixPaths.push_back(argv[++i]);
        } else if (a == "--alsa") {
            alsa = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                alsaDevice = argv[++i];
        } else {
            return usage();
        }
    }
    if (micPath.empty() || recPath.empty() || spkPath.empty())
        return usage();

    std::string error;
    Wav mic;
    if (!wexo::tools::readWav(micPath, mic, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (rate == 0)
        rate = mic.rate;
    // The rate must be a multiple of 100 so that 10 ms is a whole number of samples: 44100 gives
    // 441, while 22050 would give 220.5 and is refused.
    if (rate < 8000 || rate > 96000 || rate % 100 != 0) {
        std::fprintf(stderr, "unsupported rate %d\n", rate);
        return 1;
    }
    const std::vector<int16_t> micSamples = toMono(mic, rate);
    if (micSamples.empty()) {
        std::fprintf(stderr, "%s: cannot convert to %d Hz\n", micPath.c_str(), rate);
        return 1;
    }

    // The voices and the mixer (at 48 kHz unless the speaker runs at a mixer rate).
    const int mixRate = (rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000) ? rate : 48000;
    // Declared before the mixer, and so destroyed after it: the mixer is handed references to
    // these voices. Each is held by pointer, so its address stays the same when the vector grows.
    std::vector<std::unique_ptr<WavVoice>> voices;
    for (size_t k = 0; k < mixPaths.size(); ++k) {
        Wav w;
        if (!wexo::tools::readWav(mixPaths[k], w, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        auto samples = toMono(w, mixRate);
        if (samples.empty()) {
            std::fprintf(stderr, "%s: cannot convert to %d Hz\n", mixPaths[k].c_str(), mixRate);
            return 1;
        }
        voices.push_back(std::make_unique<WavVoice>(static_cast<int>(k + 1), std::move(samples), mixRate));
    }
    Engine engine;
    std::unique_ptr<ruvedor::AudioConferenceMixer> mixer;
    if (!voices.empty()) {
        mixer.reset(ruvedor::AudioConferenceMixer::Create(1));
        if (!mixer) {
            std::fprintf(stderr, "mixer creation failed\n");
            return 1;
        }
        mixer->RegisterMixedStreamCallback(engine);
        for (auto& v : voices)
            mixer->SetMixabilityStatus(*v, true);
        engine.mixer = mixer.get();
    }

    // The platform: session at the hardware rate, unit on files or a card.
    wexo::platform::AudioSession::shared().reset(rate);
    Wav spk;
    spk.rate = rate;
    spk.channels = 1;
    std::mutex spkMu;
    // Counts the samples the unit has asked for, including those past the end of the WAV. The loop
    // that steps the unit ends on this count.
    std::atomic<size_t> micPos{0};
    // What the speaker plays goes to SPK, from the files' unit or the card's.
    auto speaker = [&](const void* s, size_t n, int, bool) {
        std::lock_guard<std::mutex> l(spkMu);
        auto* p = static_cast<const int16_t*>(s);
        spk.samples.insert(spk.samples.end(), p, p + n);
    };
    if (alsa) {
        // With a sound card the samples of IN.wav are not played into the unit; only their number
        // is used, as the length of the run.
        wexo::platform::VoiceProcessingUnit::useAlsaBackEnd(alsaDevice, speaker);
    } else {
        wexo::platform::VirtualAudioConfig config;
        config.framesPerCycle = frames;
        // The unit doesn't run by itself: main drives it with stepVirtual(), as fast as the cycles
        // can be processed.
        config.realTime = false;
        config.microphone = [&](int16_t* s, size_t n, int) {
            for (size_t i = 0; i < n; ++i) {
                const size_t p = micPos++;
                s[i] = p < micSamples.size() ? micSamples[p] : 0;
            }
        };
        config.speaker = speaker;
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(config);
    }

    // The app's part: the framework's start requests become device starts.
    auto& nc = wexo::platform::NotificationCenter::defaultCenter();
    // Both observers must be in place before the module starts recording and playout, since those
    // starts raise the requests. The 16000 is fixed and doesn't follow --rate.
    const uint64_t inObs = nc.addObserver("ZezAudioInputRequestStart", [](const wexo::platform::Notification&) {
        Zez_AudioInputStart(ZezAudioDeviceVoice, 16000, 1, 1, 1);
    });
    const uint64_t outObs = nc.addObserver("ZezAudioOutputRequestStart", [](const wexo::platform::Notification&) {
        Zez_AudioOutputStart(ZezAudioDeviceVoice, 16000, 1);
    });

    Zez_LogSetLevel(3);
    // Installed before the audio is initialized and the module created, and taken away only after
    // both have been shut down.
    ruvedor::SetZezAudioApi(static_cast<const ruvedor::ZezAudioApi*>(zez::engineAudioApi()));
    if (Zez_AudioInitialize(nullptr) != 0) {
        std::fprintf(stderr, "no audio device\n");
        return 1;
    }
    ruvedor::AudioDeviceModule* adm = ruvedor::CreateAudioDeviceModule(1, ruvedor::AudioDeviceModule::kZezAudio);
    // This reference is given back by Release() in the teardown below.
    adm->AddRef();
    adm->RegisterAudioCallback(&engine);
    adm->Init();
    adm->InitRecording();
    adm->InitPlayout();
    adm->StartRecording();
    adm->StartPlayout();
    wexo::platform::MainQueue::instance().drain();  // delivers the requests

    int result = 0;
    if (alsa) {
        // Despite the name the value is in milliseconds: 48000 samples at 16000 Hz make 3000.
        const auto seconds = std::chrono::milliseconds(micSamples.size() * 1000 / rate);
        std::this_thread::sleep_for(seconds);
    } else {
        // Steps until the whole microphone signal has been asked for. With 16000 samples and 1024
        // per cycle, 15 cycles reach 15360 and the 16th reaches 16384, its last 384 samples being
        // zeros.
        while (micPos.load() < micSamples.size()) {
            if (!wexo::platform::VoiceProcessingUnit::stepVirtual()) {
                std::fprintf(stderr, "the audio unit did not start\n");
                result = 1;
                break;
            }
        }
    }
    // The module is stopped and released before the platform device is terminated. The engine and
    // the mixer are still alive here, so a callback that arrives during the stop finds its
    // objects.
    adm->StopRecording();
    adm->StopPlayout();
    adm->Terminate();
    adm->Release();
    Zez_AudioTerminate();  // stops the platform device's streams
    ruvedor::SetZezAudioApi(nullptr);
    nc.removeObserver(inObs);
    nc.removeObserver(outObs);
    // Runs what the shutdown may have queued. The observers are already gone, so a late request
    // can't start a device again.
    wexo::platform::MainQueue::instance().drain();
    if (mixer) {
        for (auto& v : voices)
            mixer->SetMixabilityStatus(*v, false);
        mixer->UnRegisterMixedStreamCallback();
    }

    std::lock_guard<std::mutex> l(engine.mu);
    std::lock_guard<std::mutex> sl(spkMu);
    // When nothing was received, got has no format from the engine, so REC is given the hardware
    // rate and one channel.
    if (engine.got.samples.empty()) {
        engine.got.rate = rate;
        engine.got.channels = 1;
    }
    // REC is written first; if that fails, SPK is not written.
    if (!wexo::tools::writeWav(recPath, engine.got, error) || !wexo::tools::writeWav(spkPath, spk, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("engine received %d blocks (%zu samples at %d Hz); speaker played %zu samples at %d Hz\n",
                engine.blocks, engine.got.samples.size(), engine.got.rate, spk.samples.size(), spk.rate);
    // A unit that failed to start still gets both files and the summary line, but the exit status
    // is 1.
    return result;
}
