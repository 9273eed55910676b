// wexo:sanitize
// The output mixer alone (DTMF feedback, pan, scaling, howling on a fake
// clock, the playback hook) and the engine's device callbacks around both
// mixers: the playout block at device rates and channel counts, the
// microphone level loop, device error codes, the playout-mixed queue and
// the external media interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "tests/voice_engine/main/source/recording_apm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace output_mixer_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::Recorder;
using wexo::test::voe::RecordingAdm;
using wexo::test::voe::RecordingApm;

// A 1 kHz tone at whatever rate the mixer asks for; remembers the rate.
class Tone : public MixerParticipant {
public:
    explicit Tone(int amplitude = 8000) : amplitude_(amplitude) {}
    int32_t GetAudioFrame(const int32_t id, AudioFrame& f) override
    {
        const int rate = f.sample_rate_hz_ > 0 ? f.sample_rate_hz_ : 16000;
        asked = rate;
        f.id_ = id;
        f.num_channels_ = 1;
        f.samples_per_channel_ = static_cast<uint16_t>(rate / 100);
        f.speech_type_ = AudioFrame::kNormalSpeech;
        f.vad_activity_ = AudioFrame::kVadActive;
        for (int i = 0; i < rate / 100; ++i, ++n_)
            f.data_[i] = static_cast<int16_t>(amplitude_ * std::sin(2 * M_PI * 1000.0 * n_ / rate));
        return 0;
    }
    int32_t NeededFrequency(const int32_t) override { return 16000; }
    std::atomic<int> asked{0};

private:
    int amplitude_;
    long n_ = 0;
};

class Codes : public VoiceEngineObserver {
public:
    void CallbackOnError(int channel, int code) override
    {
        std::lock_guard<std::mutex> l(m);
        seen.push_back({channel, code});
    }
    std::vector<std::pair<int, int>> get()
    {
        std::lock_guard<std::mutex> l(m);
        return seen;
    }
    std::mutex m;
    std::vector<std::pair<int, int>> seen;
};

// An audio processing that reports a scripted far-end suppression factor.
class ScriptedApm : public RecordingApm {
public:
    explicit ScriptedApm(Recorder& r) : RecordingApm(r) {}
    int AnalyzeReverseStream(AudioFrame* frame) override
    {
        analysed_rate = frame->sample_rate_hz_;
        analysed_channels = frame->num_channels_;
        return factor;
    }
    int factor = 1;
    int analysed_rate = 0;
    int analysed_channels = 0;
};

int64_t g_nowNs = 0;
int64_t FakeNow() { return g_nowNs; }

// One mixer with a statistics sink.
struct Mixer {
    Mixer()
    {
        voe::OutputMixer::Create(mixer, 7);
        mixer->SetEngineInformation(stats);
    }
    ~Mixer() { voe::OutputMixer::Destroy(mixer); }
    // A constant frame through the mixer's callback, as the conference
    // mixer delivers it.
    void deliver(int rate, int channels, int16_t value)
    {
        AudioFrame f;
        f.sample_rate_hz_ = rate;
        f.num_channels_ = static_cast<uint8_t>(channels);
        f.samples_per_channel_ = static_cast<uint16_t>(rate / 100);
        for (int i = 0; i < rate / 100 * channels; ++i)
            f.data_[i] = value;
        mixer->NewMixedAudio(1, f, nullptr, 0);
    }
    voe::Statistics stats{7};
    voe::OutputMixer* mixer = nullptr;
};

TEST(OutputMixer, HowlingStartsAtOnceAndEndsAfterFiveSecondsWithout)
{
    Recorder rec;
    ScriptedApm apm(rec);
    ASSERT_EQ(0, apm.set_sample_rate_hz(16000));
    Mixer m;
    Codes codes;
    m.mixer->SetAudioProcessingModule(&apm);
    m.mixer->SetClockForTesting(FakeNow);
    ASSERT_EQ(0, m.mixer->RegisterVoiceEngineObserver(codes));
    ASSERT_EQ(-1, m.mixer->RegisterVoiceEngineObserver(codes));
    m.mixer->SetHowlSuppress(true);

    g_nowNs = 1000;  // a clock that starts near zero still reports the first
    m.deliver(32000, 2, 1001);
    apm.factor = 2;
    m.mixer->DoOperationsOnCombinedSignal();
    // The copy analysed is mono at the module's rate; the mix is halved.
    EXPECT_EQ(16000, apm.analysed_rate);
    EXPECT_EQ(1, apm.analysed_channels);
    AudioFrame out;
    ASSERT_EQ(0, m.mixer->GetMixedAudio(32000, 2, out));
    EXPECT_EQ(500, out.data_[0]);
    EXPECT_EQ(500, out.data_[1]);
    ASSERT_EQ(1u, codes.get().size());
    EXPECT_EQ((std::pair<int, int>{-1, 23041}), codes.get()[0]);

    apm.factor = 1;
    const struct {
        int64_t atNs;
        size_t codesAfter;
    } steps[] = {{1000 + 10000000, 1}, {1000 + 5000999999LL, 1}, {1000 + 5001000000LL, 2}, {1000 + 9000000000LL, 2}};
    for (const auto& s : steps) {
        g_nowNs = s.atNs;
        m.deliver(32000, 2, 1001);
        m.mixer->DoOperationsOnCombinedSignal();
        EXPECT_EQ(s.codesAfter, codes.get().size()) << s.atNs;
    }
    EXPECT_EQ((std::pair<int, int>{-1, 23042}), codes.get().back());
    ASSERT_EQ(0, m.mixer->GetMixedAudio(32000, 2, out));
    EXPECT_EQ(1001, out.data_[0]);  // no howling: no attenuation

    // A deregistered observer is never called again.
    m.mixer->DeRegisterVoiceEngineObserver();
    apm.factor = 3;
    m.mixer->DoOperationsOnCombinedSignal();
    EXPECT_EQ(2u, codes.get().size());
}

TEST(OutputMixer, DtmfFeedbackCoversTheBlockAtEveryMixRate)
{
    for (const int rate : {8000, 16000, 32000, 48000}) {
        for (const int channels : {1, 2}) {
            Mixer m;
            ASSERT_EQ(0, m.mixer->PlayDtmfTone(5, 200, 10));
            m.deliver(rate, channels, 1234);
            m.mixer->DoOperationsOnCombinedSignal();
            AudioFrame out;
            ASSERT_EQ(0, m.mixer->GetMixedAudio(rate, static_cast<uint8_t>(channels), out));
            ASSERT_EQ(rate / 100, out.samples_per_channel_);
            // Every sample is the tone (the mix is replaced), the right
            // channel silent; the tone's energy spans the whole block.
            double head = 0, tail = 0;
            const int n = out.samples_per_channel_;
            for (int i = 0; i < n; ++i) {
                const int16_t left = out.data_[i * channels];
                EXPECT_NE(1234, left) << rate << "/" << channels << " at " << i;
                if (channels == 2) {
                    EXPECT_EQ(0, out.data_[i * 2 + 1]);
                }
                (i < n / 2 ? head : tail) += double(left) * left;
            }
            EXPECT_GT(tail, head / 4) << rate << "/" << channels;
            EXPECT_GT(head, tail / 4) << rate << "/" << channels;
        }
    }
    Mixer m;
    EXPECT_EQ(-1, m.mixer->PlayDtmfTone(16, 100, 10));
    EXPECT_EQ(23036, m.stats.LastError());
    EXPECT_EQ(0, m.mixer->StartPlayingDtmfTone(1, 10));
    EXPECT_EQ(-1, m.mixer->StartPlayingDtmfTone(2, 10));
    EXPECT_EQ(0, m.mixer->StopPlayingDtmfTone());
}

TEST(OutputMixer, PanScalingAndMuteOnTheWayOut)
{
    struct Case {
        float panLeft, panRight, scaling;
        bool mute;
        int channelsOut;
        int16_t left, right;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, false, 1, 1000, 1000},    // stays mono
        {1.0f, 0.5f, 1.0f, false, 2, 1000, 500},     // panned: stereo
        {1.0f, 1.0f, 0.995f, false, 1, 1000, 1000},  // inside the dead band
        {1.0f, 1.0f, 0.98f, false, 1, 980, 980},
        {1.0f, 1.0f, 40.0f, false, 1, 32767, 32767},  // saturates
        {1.0f, 0.5f, 1.0f, true, 2, 0, 0},
    };
    for (const Case& c : cases) {
        Mixer m;
        m.mixer->SetOutputVolumePan(c.panLeft, c.panRight);
        m.mixer->SetOutputVolumeScaling(c.scaling);
        m.mixer->SetMute(c.mute);
        m.deliver(16000, 1, 1000);
        m.mixer->DoOperationsOnCombinedSignal();
        AudioFrame out;
        ASSERT_EQ(0, m.mixer->GetMixedAudio(16000, 1, out));
        EXPECT_EQ(c.channelsOut, out.num_channels_) << c.panRight << " " << c.scaling;
        EXPECT_EQ(c.left, out.data_[0]) << c.panRight << " " << c.scaling;
        EXPECT_EQ(c.right, out.data_[c.channelsOut - 1]) << c.panRight << " " << c.scaling;
    }
}

class Doubler : public VoEMediaProcess {
public:
    void Process(int channel, ProcessingTypes type, int16_t audio[], int length, int rate, int channels) override
    {
        seen = {channel, type, length, rate, channels};
        for (int i = 0; i < length * channels; ++i)
            audio[i] = static_cast<int16_t>(audio[i] * 2);
    }
    std::vector<int> seen;
};

TEST(OutputMixer, PlaybackHookChangesWhatIsPlayed)
{
    Mixer m;
    Doubler hook;
    ASSERT_EQ(0, m.mixer->RegisterExternalMediaProcessing(hook));
    m.deliver(16000, 2, 300);
    m.mixer->DoOperationsOnCombinedSignal();
    AudioFrame out;
    ASSERT_EQ(0, m.mixer->GetMixedAudio(48000, 2, out));
    EXPECT_EQ((std::vector<int>{-1, kPlaybackAllChannelsMixed, 160, 16000, 2}), hook.seen);
    EXPECT_EQ(480, out.samples_per_channel_);
    EXPECT_NEAR(600, out.data_[2 * 300], 2);
    ASSERT_EQ(0, m.mixer->DeRegisterExternalMediaProcessing());
    hook.seen.clear();
    m.mixer->DoOperationsOnCombinedSignal();
    EXPECT_TRUE(hook.seen.empty());
}

// ---- the engine's device callbacks ----

class AdmWithMicVolume : public RecordingAdm {
public:
    int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override
    {
        if (maxMic < 0)
            return -1;
        *maxVolume = static_cast<uint32_t>(maxMic);
        return 0;
    }
    int maxMic = -1;
};

struct Engine {
    Engine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
    }
    ~Engine()
    {
        base->Release();
        VoiceEngine::Delete(engine);
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    AudioTransport& transport() { return impl(); }
    // One capture block of 10 ms mono at `rate` with `level`; the level
    // the engine asks for (kUntouched when it asks nothing).
    uint32_t capture(int rate, uint32_t level)
    {
        std::vector<int16_t> mic(static_cast<size_t>(rate / 100), 100);
        uint32_t requested = kUntouched;
        EXPECT_EQ(0, transport().RecordedDataIsAvailable(mic.data(), rate / 100, 2, 1, rate, 0, 0, level, requested));
        return requested;
    }
    static constexpr uint32_t kUntouched = 0xDEAD;

    AdmWithMicVolume adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
};

// Device blocks at several rates and channel counts: the block holds the
// mix at the device's rate, never more than the device asked for; what
// does not fit plays as silence. Buffers are exactly the device's size so
// that the address sanitizer sees any write past them.
TEST(VoEAudioCallbacks, PlayoutBlockFitsTheDevice)
{
    struct Case {
        int rate, channels;
        float panRight;
        int mixRate;      // the rate the mixer asked the participant for
        bool tone;        // the tone is heard (else silence)
        int written;      // samples per channel reported
    } cases[] = {
        {16000, 1, 1.0f, 16000, true, 160},
        {8000, 2, 1.0f, 8000, true, 80},
        {44100, 1, 1.0f, 8000, true, 441},   // mixing frequency kept from before
        {48000, 2, 0.5f, 8000, true, 480},
        {32000, 1, 0.5f, 32000, false, 320},  // panned mix on a mono device
        {0, 1, 1.0f, 8000, false, 480},       // a rate the mix cannot be resampled to
    };
    for (const Case& c : cases) {
        Engine e;
        Tone tone;
        voe::OutputMixer& mixer = *e.impl().output_mixer();
        ASSERT_EQ(0, mixer.SetMixabilityStatus(tone, true));
        mixer.setMixingFrequency(8000);
        mixer.SetOutputVolumePan(1.0f, c.panRight);
        const uint32_t nSamples = c.rate > 0 ? static_cast<uint32_t>(c.rate / 100) : 480;
        std::vector<int16_t> block;
        uint32_t written = 0;
        for (int k = 0; k < 5; ++k) {
            block.assign(nSamples * c.channels, 7);
            ASSERT_EQ(0, e.transport().NeedMorePlayData(nSamples, static_cast<uint8_t>(2 * c.channels),
                                                        static_cast<uint8_t>(c.channels), c.rate, block.data(),
                                                        written));
        }
        EXPECT_EQ(c.mixRate, tone.asked.load()) << c.rate;
        EXPECT_EQ(static_cast<uint32_t>(c.written), written) << c.rate;
        double energy = 0;
        int crossings = 0;
        for (uint32_t i = 0; i < nSamples; ++i) {
            const int16_t v = block[i * c.channels];
            energy += double(v) * v;
            if (i > 0 && (block[(i - 1) * c.channels] < 0) != (v < 0))
                ++crossings;
        }
        if (c.tone) {
            EXPECT_GT(energy / nSamples, 1000.0 * 1000.0) << c.rate;
            EXPECT_NEAR(20, crossings, 2) << c.rate;  // 1 kHz over 10 ms
            if (c.channels == 2) {
                const uint32_t p = nSamples / 3 + 1;
                EXPECT_NEAR(block[2 * p] * c.panRight, block[2 * p + 1], 2.0) << c.rate;
            }
        } else {
            EXPECT_EQ(0.0, energy) << c.rate;
        }
        mixer.SetMixabilityStatus(tone, false);
    }
}

TEST(VoEAudioCallbacks, MicrophoneLevelLoop)
{
    {
        // Without the analog loop the requested level is never written.
        Engine e;
        e.adm.maxMic = 255;
        EXPECT_EQ(Engine::kUntouched, e.capture(16000, 128));
    }
    const struct {
        int maxMic;
        uint32_t current;
        uint32_t level;      // handed to the transmit mixer
        uint32_t requested;
    } cases[] = {
        {255, 128, 128, 0},  // the level comes back unchanged: nothing asked
        {100, 50, 128, 0},
        {0, 77, 0, 0},        // no maximum: level 0, the loop still runs
    };
    for (const auto& c : cases) {
        Engine e;
        e.adm.maxMic = c.maxMic;
        ASSERT_EQ(0, e.impl().audio_processing()->gain_control()->set_mode(GainControl::kAdaptiveAnalog));
        EXPECT_EQ(c.requested, e.capture(16000, c.current)) << c.maxMic;
        EXPECT_EQ(c.level, e.impl().transmit_mixer()->CaptureLevel()) << c.maxMic;
    }
}

TEST(VoEAudioCallbacks, DeviceErrorsAndWarningsReachTheObserver)
{
    Engine e;
    AudioDeviceObserver& device = e.impl();
    device.OnErrorIsReported(AudioDeviceObserver::kPlayoutError);  // nobody listens yet
    Codes codes;
    ASSERT_EQ(0, e.base->RegisterVoiceEngineObserver(codes));
    device.OnErrorIsReported(AudioDeviceObserver::kRecordingError);
    device.OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
    device.OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
    device.OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{-1, 23320}, {-1, 23319}, {-1, 23099}, {-1, 23098}}), codes.get());
    ASSERT_EQ(0, e.base->DeRegisterVoiceEngineObserver());
    device.OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
    EXPECT_EQ(4u, codes.get().size());
}

// Counts the RTP packets a channel hands out.
class CountingTransport : public Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t extra) override
    {
        std::lock_guard<std::mutex> l(mu);
        ++rtp;
        lengths.push_back(len);
        extras.push_back(extra);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    std::atomic<int> rtp{0};
    std::mutex mu;
    std::vector<int> lengths;
    std::vector<uint32_t> extras;
};

class StepClock : public TickTimeBase {
public:
    int64_t MillisecondTimestamp() override { return now; }
    int64_t MicrosecondTimestamp() override { return now * 1000; }
    int64_t now = 5000;
};

// The playout-mixed channel takes the engine's own playout: one frame per
// playout block, the 20 newest kept while capture pauses, all of them
// encoded on that channel alone at the next capture block and handed to the
// transport as bare encoded frames (no RTP header) with a 90 kHz stamp that
// starts at the clock and steps 2880.
TEST(VoEAudioCallbacks, PlayoutMixedChannelTakesTheNewestTwentyBlocks)
{
    Engine e;
    VoENetwork* net = VoENetwork::GetInterface(e.engine);
    const int ch = e.base->CreateChannel();
    CountingTransport wire;
    ASSERT_EQ(0, net->RegisterExternalTransport(ch, wire));
    voe::ScopedChannel sc(e.impl().channel_manager(), ch);
    StepClock clock;
    sc.ChannelPtr()->SetStatisticsClock(&clock);
    CodecInst codec;
    ASSERT_EQ(0, AudioCodingModule::Codec("PCMU", codec, 8000));
    codec.pacsize = 80;  // one packet per 10 ms frame
    ASSERT_EQ(0, sc.ChannelPtr()->SetSendCodec(codec));
    ASSERT_EQ(0, e.base->StartSend(ch));
    ASSERT_EQ(0, e.base->SetPlayoutMixedChannelStatus(ch, true));

    std::vector<int16_t> block(480);
    uint32_t written = 0;
    for (int k = 0; k < 25; ++k)
        e.transport().NeedMorePlayData(480, 2, 1, 48000, block.data(), written);
    e.capture(16000, 0);  // the microphone frame skips this channel
    EXPECT_EQ(20, wire.rtp.load());
    {
        std::lock_guard<std::mutex> l(wire.mu);
        for (size_t k = 0; k < wire.lengths.size(); ++k) {
            EXPECT_EQ(80, wire.lengths[k]) << k;  // 10 ms of PCMU, no header
            EXPECT_EQ(5000u * 90 + 2880u * k, wire.extras[k]) << k;
        }
    }
    e.capture(16000, 0);  // nothing queued since
    EXPECT_EQ(20, wire.rtp.load());

    // Off: the queue empties and the channel takes the microphone again.
    for (int k = 0; k < 3; ++k)
        e.transport().NeedMorePlayData(480, 2, 1, 48000, block.data(), written);
    ASSERT_EQ(0, e.base->SetPlayoutMixedChannelStatus(-1, true));
    e.capture(16000, 0);
    AudioCodingModule* acm = sc.ChannelPtr()->GetAudioCodingModule();
    for (int k = 0; k < 40; ++k)
        acm->Process();
    EXPECT_EQ(21, wire.rtp.load());
    sc.ChannelPtr()->SetStatisticsClock(nullptr);
    e.base->StopSend(ch);
    net->Release();
}

TEST(VoEExternalMedia, HooksByTypeAndTheAbsentExternalDevice)
{
    Engine e;
    VoEExternalMedia* xmedia = VoEExternalMedia::GetInterface(e.engine);
    Doubler a, b;
    const int ch = e.base->CreateChannel();

    EXPECT_EQ(-1, xmedia->RegisterExternalMediaProcessing(ch + 5, kPlaybackPerChannel, a));
    EXPECT_EQ(23002, e.base->LastError());
    for (const ProcessingTypes type : {kPlaybackPerChannel, kRecordingPerChannel}) {
        EXPECT_EQ(0, xmedia->RegisterExternalMediaProcessing(ch, type, a));
        EXPECT_EQ(-1, xmedia->RegisterExternalMediaProcessing(ch, type, b));
        EXPECT_EQ(23088, e.base->LastError());
        EXPECT_EQ(0, xmedia->DeRegisterExternalMediaProcessing(ch, type));
        EXPECT_EQ(0, xmedia->DeRegisterExternalMediaProcessing(ch, type));  // warning only
        EXPECT_EQ(23088, e.base->LastError());
    }
    EXPECT_EQ(-1, xmedia->RegisterExternalMediaProcessing(ch, static_cast<ProcessingTypes>(4), a));
    EXPECT_EQ(0, e.base->LastError());

    // The channel's playout hook sees the channel's own frames.
    ASSERT_EQ(0, xmedia->RegisterExternalMediaProcessing(ch, kPlaybackPerChannel, a));
    ASSERT_EQ(0, e.base->StartPlayout(ch));
    std::vector<int16_t> block(160);
    uint32_t written = 0;
    e.transport().NeedMorePlayData(160, 2, 1, 16000, block.data(), written);
    ASSERT_EQ(5u, a.seen.size());
    EXPECT_EQ(ch, a.seen[0]);
    EXPECT_EQ(kPlaybackPerChannel, a.seen[1]);

    // The mixed playout hook.
    ASSERT_EQ(0, xmedia->RegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed, b));
    e.transport().NeedMorePlayData(160, 2, 1, 16000, block.data(), written);
    ASSERT_EQ(5u, b.seen.size());
    EXPECT_EQ(-1, b.seen[0]);
    EXPECT_EQ(0, xmedia->DeRegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed));
    e.base->StopPlayout(ch);

    EXPECT_EQ(-1, xmedia->SetExternalRecordingStatus(true));
    EXPECT_EQ(23003, e.base->LastError());
    EXPECT_EQ(-1, xmedia->SetExternalPlayoutStatus(true));
    EXPECT_EQ(23003, e.base->LastError());
    int16_t samples[160] = {};
    int delay = 0;
    EXPECT_EQ(-1, xmedia->ExternalRecordingInsertData(samples, 160, 16000, 0));
    EXPECT_EQ(-1, xmedia->ExternalPlayoutGetData(samples, 16000, delay));
    xmedia->Release();
}

TEST(VoEExternalMedia, BeforeInit)
{
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEExternalMedia* xmedia = VoEExternalMedia::GetInterface(engine);
    Doubler a;
    EXPECT_EQ(-1, xmedia->RegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed, a));
    EXPECT_EQ(23026, base->LastError());
    EXPECT_EQ(0, xmedia->RegisterAPMDataOutput(nullptr, [](void*, int, int, const int16_t*, int) {}));
    EXPECT_EQ(0, xmedia->DeRegisterAPMDataOutput());
    xmedia->Release();
    base->Release();
    EXPECT_TRUE(VoiceEngine::Delete(engine));
}

} // namespace

namespace {

using wexo::test::waitFor;

// The capture and playout callbacks run on threads of their own, the
// engine's process thread on its own, while the application creates,
// starts, hooks and deletes channels, swaps observers and the playout-mixed
// channel and changes the mixer's settings. Run under the thread sanitizer.
TEST(VoEAudioThreads, CallbacksWhileTheApplicationChangesEverything)
{
    Engine e;
    e.adm.maxMic = 255;
    VoENetwork* net = VoENetwork::GetInterface(e.engine);
    VoEExternalMedia* xmedia = VoEExternalMedia::GetInterface(e.engine);
    voe::OutputMixer& mixer = *e.impl().output_mixer();
    std::atomic<bool> stop{false};
    std::atomic<int> captured{0}, played{0};
    std::thread capture([&] {
        std::vector<int16_t> mic(960, 300);
        while (!stop) {
            uint32_t requested = 0;
            e.transport().RecordedDataIsAvailable(mic.data(), 480, 4, 2, 48000, 20, 0, 100, requested);
            ++captured;
        }
    });
    std::thread playout([&] {
        std::vector<int16_t> block(441 * 2);
        while (!stop) {
            uint32_t written = 0;
            e.transport().NeedMorePlayData(441, 4, 2, 44100, block.data(), written);
            ++played;
        }
    });

    CountingTransport wire;
    Doubler hooks[4];
    Codes codes;
    for (int round = 0; round < 60; ++round) {
        const int ch = e.base->CreateChannel();
        ASSERT_GE(ch, 0);
        ASSERT_EQ(0, net->RegisterExternalTransport(ch, wire));
        {
            voe::ScopedChannel sc(e.impl().channel_manager(), ch);
            CodecInst codec;
            ASSERT_EQ(0, AudioCodingModule::Codec(round % 2 ? "PCMU" : "G722", codec, -1));
            ASSERT_EQ(0, sc.ChannelPtr()->SetSendCodec(codec));
        }
        ASSERT_EQ(0, e.base->StartSend(ch));
        ASSERT_EQ(0, e.base->StartPlayout(ch));
        for (int t = 0; t < 4; ++t)
            ASSERT_EQ(0, xmedia->RegisterExternalMediaProcessing(ch, static_cast<ProcessingTypes>(t), hooks[t]));
        ASSERT_EQ(0, e.base->RegisterVoiceEngineObserver(codes));
        e.base->SetPlayoutMixedChannelStatus(round % 3 == 0 ? ch : -1, round % 2 == 0);
        mixer.SetOutputVolumePan(1.0f, round % 2 ? 0.5f : 1.0f);
        mixer.SetOutputVolumeScaling(round % 4 ? 1.0f : 0.5f);
        mixer.SetMute(round % 5 == 0);
        if (round % 7 == 0)
            mixer.PlayDtmfTone(static_cast<uint8_t>(round % 16), 40, 10);

        const int c0 = captured, p0 = played;
        ASSERT_TRUE(waitFor([&] { return captured > c0 + 2 && played > p0 + 2; }));

        for (int t = 0; t < 4; ++t)
            xmedia->DeRegisterExternalMediaProcessing(ch, static_cast<ProcessingTypes>(t));
        e.base->DeRegisterVoiceEngineObserver();
        if (round % 2)
            e.base->StopSend(ch);  // else deleted while sending and playing
        ASSERT_EQ(0, e.base->DeleteChannel(ch));
    }
    stop = true;
    capture.join();
    playout.join();
    e.base->SetPlayoutMixedChannelStatus(-1, true);
    EXPECT_GT(wire.rtp.load(), 0);
    xmedia->Release();
    net->Release();
}

} // namespace

}  // namespace output_mixer_test
