// wexo:sanitize
// The transmit mixer on real engine channels: resampling to the send rate,
// mute, timed mute, scaling, levels, hooks, a refused block, the echo
// canceller wired to the capture path, and the local conference mix read
// back bit for bit from the L16 packets the channels send.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_conference_mixer/source/audio_frame_manipulator.h"
#include "tests/modules/audio_processing/aec/echo_fixture.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/channel_manager.h"
#include "voice_engine/main/source/transmit_mixer.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace transmit_mixer_test {

namespace {

using namespace ruvedor;
using wexo::test::voe::RecordingAdm;

// Keeps the RTP packets a channel sends.
class PacketSink : public Transport {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        packets_.emplace_back(p, p + len);
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_.size();
    }
    uint32_t lastTimestamp() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::vector<uint8_t>& p = packets_.back();
        return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    }
    // The L16 samples of the last packet (header, CSRCs and extension skipped).
    std::vector<int16_t> lastL16() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (packets_.empty())
            return {};
        const std::vector<uint8_t>& p = packets_.back();
        size_t at = 12 + 4 * (p[0] & 0x0F);
        if (p[0] & 0x10)
            at += 4 + 4 * ((p[at + 2] << 8) | p[at + 3]);
        std::vector<int16_t> samples;
        for (; at + 1 < p.size(); at += 2)
            samples.push_back(static_cast<int16_t>((p[at] << 8) | p[at + 1]));
        return samples;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> packets_;
};

class TransmitMixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        network = VoENetwork::GetInterface(engine);
        ap = VoEAudioProcessing::GetInterface(engine);
        ASSERT_EQ(0, base->Init(&adm));
    }
    void TearDown() override
    {
        base->Terminate();
        ap->Release();
        network->Release();
        base->Release();
        EXPECT_TRUE(VoiceEngine::Delete(engine));
    }
    VoiceEngineImpl& impl() { return *static_cast<VoiceEngineImpl*>(engine); }
    voe::TransmitMixer& mixer() { return *impl().transmit_mixer(); }
    voe::Channel* channel(int id)
    {
        voe::ScopedChannel sc(impl().channel_manager(), id);
        return sc.ChannelPtr();
    }

    // A sending channel with L16 at `rate` into its own packet sink.
    int Sender(int rate)
    {
        const int ch = base->CreateChannel();
        EXPECT_GE(ch, 0);
        EXPECT_EQ(0, network->RegisterExternalTransport(ch, sinks[ch]));
        CodecInst codec;
        EXPECT_EQ(0, AudioCodingModule::Codec("L16", codec, rate));
        EXPECT_EQ(0, channel(ch)->SetSendCodec(codec));
        EXPECT_EQ(0, base->StartSend(ch));
        return ch;
    }

    // One device block through the capture path.
    int Block(const std::vector<int16_t>& samples, int channels, int rate)
    {
        const int r = mixer().PrepareDemux(samples.data(), static_cast<uint32_t>(samples.size() / channels),
                                           static_cast<uint8_t>(channels), static_cast<uint32_t>(rate), 0, 0, 0);
        EXPECT_EQ(0, mixer().DemuxAndMix());
        EXPECT_EQ(0, mixer().EncodeAndSend(-1, true, true));
        return r;
    }

    RecordingAdm adm;
    VoiceEngine* engine = nullptr;
    VoEBase* base = nullptr;
    VoENetwork* network = nullptr;
    VoEAudioProcessing* ap = nullptr;
    std::map<int, PacketSink> sinks;
};

std::vector<int16_t> Sine(int rate, int channels, int n, double hz, double amplitude, int64_t& phase)
{
    std::vector<int16_t> out;
    for (int i = 0; i < n; ++i, ++phase)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * phase / rate))));
    return out;
}

std::vector<int16_t> Constant(size_t n, int16_t v) { return std::vector<int16_t>(n, v); }

const AudioFrame& Frame(voe::TransmitMixer& m) { return m.CaptureFrame(); }

// Device rates and layouts to the send rate: the frequency of a tone and
// its amplitude survive, the length is 10 ms at the send rate.
TEST_F(TransmitMixerTest, ResamplesTheDeviceBlockToTheSendRate)
{
    struct Case {
        int deviceRate, channels, sendRate;
    };
    const Case cases[] = {{44100, 1, 16000}, {48000, 1, 16000}, {48000, 2, 32000},
                          {44100, 2, 8000},  {16000, 1, 16000}, {48000, 1, 0}};
    impl().transmit_mixer()->SetAudioProcessingModule(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceRate);
        SCOPED_TRACE(c.sendRate);
        const int ch = c.sendRate ? Sender(c.sendRate) : -1;
        const size_t sentBefore = ch >= 0 ? sinks[ch].count() : 0;
        const int mixing = c.sendRate ? c.sendRate : 8000;  // no sender: 8 kHz
        int64_t phase = 0;
        double sumSquares = 0;
        int crossings = 0, samples = 0;
        int16_t previous = 0;
        for (int b = 0; b < 50; ++b) {
            ASSERT_EQ(0, Block(Sine(c.deviceRate, c.channels, c.deviceRate / 100, 1000, 10000, phase), c.channels,
                               c.deviceRate));
            const AudioFrame& f = Frame(mixer());
            ASSERT_EQ(mixing, f.sample_rate_hz_);
            ASSERT_EQ(mixing, mixer().GetMixingFrequency());
            ASSERT_EQ(mixing / 100, f.samples_per_channel_);
            ASSERT_EQ(c.channels, f.num_channels_);
            if (b < 10)
                continue;  // filter start-up
            for (int i = 0; i < f.samples_per_channel_; ++i) {
                const int16_t x = f.data_[i * f.num_channels_];
                sumSquares += double(x) * x;
                crossings += (x >= 0) != (previous >= 0);
                previous = x;
                ++samples;
            }
        }
        // 0.4 s of 1 kHz: 800 crossings; amplitude 10000: RMS 7071.
        EXPECT_NEAR(800, crossings, 2);
        EXPECT_NEAR(7071, std::sqrt(sumSquares / samples), 7071 * 0.05);
        if (ch >= 0) {
            EXPECT_EQ(50u, sinks[ch].count() - sentBefore);
            ASSERT_EQ(0, base->DeleteChannel(ch));
        }
    }
}

TEST_F(TransmitMixerTest, MuteTimedMuteScalingAndLevel)
{
    impl().transmit_mixer()->SetAudioProcessingModule(nullptr);
    Sender(16000);
    const std::vector<int16_t> in = Constant(160, 1000);
    const auto first = [&] { return Frame(mixer()).data_[0]; };

    // Timed mute of 25 ms silences exactly three blocks.
    ASSERT_EQ(0, mixer().UpdateMuteMicrophoneTime(25));
    for (int b = 0; b < 3; ++b) {
        Block(in, 1, 16000);
        EXPECT_EQ(0, first()) << b;
    }
    Block(in, 1, 16000);
    EXPECT_EQ(1000, first());

    ASSERT_EQ(0, mixer().SetMute(true));
    EXPECT_TRUE(mixer().Mute());
    Block(in, 1, 16000);
    EXPECT_EQ(0, first());
    ASSERT_EQ(0, mixer().SetMute(false));

    // A dead band around 1; beyond it, products saturate.
    struct Scale {
        float scale;
        int16_t input, expected;
    };
    const Scale scales[] = {{1.005f, 1000, 1000}, {0.995f, 1000, 1000}, {1.02f, 1000, 1020},
                            {0.5f, 1000, 500},    {10.0f, 5000, 32767}, {10.0f, -5000, -32768}};
    for (const Scale& s : scales) {
        ASSERT_EQ(0, mixer().SetInputVolumeScaling(s.scale));
        Block(Constant(160, s.input), 1, 16000);
        EXPECT_EQ(s.expected, first()) << s.scale;
    }
    float scale = 0;
    ASSERT_EQ(0, mixer().GetInputVolumeScaling(scale));
    EXPECT_EQ(10.0f, scale);
    ASSERT_EQ(0, mixer().SetInputVolumeScaling(1.0f));

    // The level is taken before mute: a muted loud microphone still shows.
    ASSERT_EQ(0, mixer().SetMute(true));
    for (int b = 0; b < 11; ++b)
        Block(Constant(160, 20000), 1, 16000);
    EXPECT_EQ(20000, mixer().AudioLevelFullRange());
    EXPECT_EQ(8, mixer().AudioLevel());
}

// The APM data output and the media hook see the processed frame; the hook's
// changes are what the channels get.
TEST_F(TransmitMixerTest, HooksSeeTheProcessedFrame)
{
    impl().transmit_mixer()->SetAudioProcessingModule(nullptr);
    struct Seen {
        int rate = 0, channels = 0, lengthBytes = 0;
        int16_t first = 0;
    } seen;
    const APMDataOutputCallback callback = [](void* cookie, int rate, int channels, const int16_t* samples,
                                              int lengthBytes) {
        Seen& s = *static_cast<Seen*>(cookie);
        s = {rate, channels, lengthBytes, samples[0]};
    };
    struct Hook : VoEMediaProcess {
        int channel = 0, type = -1, length = 0, rate = 0, channels = 0;
        void Process(int ch, ProcessingTypes t, int16_t audio[], int len, int freq, int chans) override
        {
            channel = ch, type = t, length = len, rate = freq, channels = chans;
            for (int i = 0; i < len * chans; ++i)
                audio[i] = 77;
        }
    } hook;
    ASSERT_EQ(0, mixer().RegisterAPMDataOutput(&seen, callback));
    ASSERT_EQ(0, mixer().RegisterExternalMediaProcessing(hook));
    const int ch = Sender(32000);

    // Stereo device at 48 kHz: the data output length counts both channels.
    ASSERT_EQ(0, Block(Constant(960, 1234), 2, 48000));
    EXPECT_EQ(32000, seen.rate);
    EXPECT_EQ(2, seen.channels);
    EXPECT_EQ(320 * 2 * 2, seen.lengthBytes);
    EXPECT_EQ(-1, hook.channel);
    EXPECT_EQ(kRecordingAllChannelsMixed, hook.type);
    EXPECT_EQ(320, hook.length);
    EXPECT_EQ(2, hook.channels);
    EXPECT_EQ(77, Frame(mixer()).data_[0]);

    ASSERT_EQ(0, mixer().DeRegisterExternalMediaProcessing());
    ASSERT_EQ(0, mixer().DeRegisterAPMDataOutput());
    seen = {};
    ASSERT_EQ(0, Block(Constant(960, 1234), 2, 48000));
    EXPECT_EQ(0, seen.rate);
    EXPECT_NE(77, Frame(mixer()).data_[0]);
    EXPECT_GT(sinks[ch].count(), 0u);
}

// Gain control driven into saturation: one warning at the next periodic
// tick, none at the one after; the proposed analog level comes back.
TEST_F(TransmitMixerTest, SaturationWarningOncePerTick)
{
    // The process thread ticks too, once a second.
    struct Observer : VoiceEngineObserver {
        std::mutex mutex;
        std::vector<int> seen;
        void CallbackOnError(int channel, int code) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(-1, channel);
            seen.push_back(code);
        }
        std::vector<int> codes()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return seen;
        }
    } observer;
    ASSERT_EQ(0, mixer().RegisterVoiceEngineObserver(observer));
    EXPECT_EQ(-1, mixer().RegisterVoiceEngineObserver(observer));
    EXPECT_EQ(23088, base->LastError());
    GainControl* gc = impl().audio_processing()->gain_control();
    ASSERT_EQ(0, gc->set_mode(GainControl::kAdaptiveAnalog));
    ASSERT_EQ(0, gc->Enable(true));
    Sender(16000);
    std::vector<int16_t> loud(160);
    for (int i = 0; i < 160; ++i)
        loud[i] = i % 2 ? 32767 : -32768;
    // The level it proposes is fed back, as the device callback does, until
    // it runs out of room.
    uint16_t level = 255;
    for (int b = 0; b < 1000 && observer.codes().empty(); ++b) {
        ASSERT_EQ(0, mixer().PrepareDemux(loud.data(), 160, 1, 16000, 0, 0, level));
        level = static_cast<uint16_t>(mixer().CaptureLevel());
        if (b % 100 == 99)
            mixer().OnPeriodicProcess();
    }
    EXPECT_LT(level, 255);
    mixer().OnPeriodicProcess();
    mixer().OnPeriodicProcess();
    EXPECT_EQ(std::vector<int>{23108}, observer.codes());
    ASSERT_EQ(0, mixer().DeRegisterVoiceEngineObserver());
}

// A block that cannot be resampled leaves silence at the mixing frequency,
// never the previous block.
TEST_F(TransmitMixerTest, RefusedBlockBecomesSilence)
{
    impl().transmit_mixer()->SetAudioProcessingModule(nullptr);
    const int ch = Sender(16000);
    struct Bad {
        const char* what;
        uint32_t samples;
        uint8_t channels;
        uint32_t rate;
    };
    const Bad bad[] = {{"rate 0", 160, 1, 0},         {"three channels", 160, 3, 16000},
                       {"no channels", 160, 0, 16000}, {"too long", 6000, 1, 16000},
                       {"huge rate", 160, 1, 0xFFFFFFFFu}};
    std::vector<int16_t> buffer(3 * 6000, 3000);
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        Block(Constant(160, 3000), 1, 16000);
        ASSERT_EQ(3000, Frame(mixer()).data_[0]);
        EXPECT_EQ(-1, mixer().PrepareDemux(buffer.data(), b.samples, b.channels, b.rate, 0, 0, 0));
        EXPECT_EQ(0, mixer().DemuxAndMix());
        EXPECT_EQ(0, mixer().EncodeAndSend(-1, true, true));
        const AudioFrame& f = Frame(mixer());
        EXPECT_EQ(16000, f.sample_rate_hz_);
        EXPECT_EQ(160, f.samples_per_channel_);
        EXPECT_EQ(std::vector<int16_t>(160, 0), sinks[ch].lastL16());
    }
    EXPECT_EQ(-1, mixer().PrepareDemux(nullptr, 160, 1, 16000, 0, 0, 0));
}

// The echo cancellers on the capture path, fed the far end as the playout
// side feeds them, on espeak-ng speech through a room response.
TEST_F(TransmitMixerTest, EchoCancellerOnTheCapturePathRemovesEcho)
{
    using namespace wexo::test::echo;
    const Fixture& f = Get(16000, 60);
    ASSERT_TRUE(f.ok());
    struct Case {
        EcModes mode;
        double minimumErleDb;
    };
    for (const Case c : {Case{kEcAec, 18.0}, Case{kEcAecm, 10.0}, Case{kEcUnchanged, -1.0}}) {
        SCOPED_TRACE(c.mode);
        const int ch = Sender(16000);
        ASSERT_EQ(0, ap->SetEcStatus(c.mode != kEcUnchanged, c.mode));
        AudioProcessing* apm = impl().audio_processing();
        std::vector<int16_t> out(f.mic.size());
        for (size_t s = 0; s + 160 <= f.mic.size(); s += 160) {
            AudioFrame far;
            far.sample_rate_hz_ = 16000;
            far.samples_per_channel_ = 160;
            std::memcpy(far.data_, &f.far[s], 160 * sizeof(int16_t));
            if (s > 0) {  // the first block sets the module's rate
                ASSERT_GE(apm->AnalyzeReverseStream(&far), 0);
            }
            ASSERT_EQ(0, mixer().PrepareDemux(&f.mic[s], 160, 1, 16000, static_cast<uint16_t>(f.delay_ms), 0, 0));
            std::memcpy(&out[s], Frame(mixer()).data_, 160 * sizeof(int16_t));
        }
        const Measures m = Measure(f, out, 0, 3.0);
        ASSERT_GT(m.far_only_frames, 50);
        if (c.minimumErleDb > 0)
            EXPECT_GE(m.median_erle_db, c.minimumErleDb);
        else
            EXPECT_LT(m.median_erle_db, 3.0);  // without a canceller the echo stays
        ASSERT_EQ(0, ap->SetEcStatus(false, c.mode));
        ASSERT_EQ(0, base->DeleteChannel(ch));
    }
}

// ---- local conference ----

// A square wave of magnitude v: energy v, no DC.
AudioFrame Square(int16_t v)
{
    AudioFrame f;
    f.sample_rate_hz_ = 16000;
    f.samples_per_channel_ = 160;
    f.num_channels_ = 1;
    f.speech_type_ = AudioFrame::kNormalSpeech;
    f.vad_activity_ = AudioFrame::kVadActive;
    for (int i = 0; i < 160; ++i)
        f.data_[i] = static_cast<int16_t>(i % 2 ? -v : v);
    return f;
}

int16_t Doubled(int32_t x) { return x >= 16384 ? 32767 : x < -16384 ? -32768 : static_cast<int16_t>(x * 2); }

int16_t Saturated(int32_t x) { return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x); }

// What a member sends: saturate(2 · (mic/2 + Σ part/2)), added in order.
std::vector<int16_t> Expected(int16_t mic, const std::vector<AudioFrame>& parts)
{
    std::vector<int16_t> out(160);
    for (int i = 0; i < 160; ++i) {
        int16_t sum = static_cast<int16_t>(mic >> 1);
        for (const AudioFrame& p : parts)
            sum = Saturated(int32_t(sum) + (p.data_[i] >> 1));
        out[i] = Doubled(sum);
    }
    return out;
}

class ConferenceTest : public TransmitMixerTest {
protected:
    void SetUp() override
    {
        TransmitMixerTest::SetUp();
        mixer().SetAudioProcessingModule(nullptr);
    }
    // Members' received audio: three frames make a ring ready; one more
    // each block keeps it so.
    void Receive(int ch, AudioFrame f, int frames = 1)
    {
        f.id_ = ch;  // as the playout path marks it
        for (int i = 0; i < frames; ++i)
            channel(ch)->PushRecvAudioFrame(f);
    }
    void Mic(int16_t v) { Block(Constant(160, v), 1, 16000); }
};

TEST_F(ConferenceTest, MembersHearTheOthersButNotThemselves)
{
    struct Case {
        const char* what;
        int16_t mic, a, b;
    };
    const Case cases[] = {
        {"plain", 1000, 3000, 5000},
        {"odd values round toward minus infinity", -1001, 2001, -3001},
        {"saturation upward", 30000, 30000, 30000},
        {"saturation downward", -30000, -30000, -30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int a = Sender(16000), b = Sender(16000), plain = Sender(16000);
        ASSERT_EQ(0, ap->SetConfStatus(a, true));
        ASSERT_EQ(0, ap->SetConfStatus(b, true));
        Receive(a, Square(c.a), 3);
        Receive(b, Square(c.b), 3);
        // First block ramps both in; from the second on they are steady.
        for (int block = 0; block < 3; ++block) {
            Receive(a, Square(c.a));
            Receive(b, Square(c.b));
            Mic(c.mic);
        }
        EXPECT_EQ(Expected(c.mic, {Square(c.b)}), sinks[a].lastL16());
        EXPECT_EQ(Expected(c.mic, {Square(c.a)}), sinks[b].lastL16());
        EXPECT_EQ(Constant(160, c.mic), sinks[plain].lastL16());
        for (int ch : {a, b, plain})
            ASSERT_EQ(0, base->DeleteChannel(ch));
    }
}

TEST_F(ConferenceTest, LoneMemberSendsItsMicrophoneWithTheLowestBitCleared)
{
    const int a = Sender(16000);
    ASSERT_EQ(0, ap->SetConfStatus(a, true));
    bool enabled = false;
    ASSERT_EQ(0, ap->GetConfStatus(a, enabled));
    EXPECT_TRUE(enabled);
    for (int16_t v : {1001, -1001, 32767, -32768}) {
        Mic(v);
        EXPECT_EQ(Constant(160, static_cast<int16_t>(v & ~1)), sinks[a].lastL16()) << v;
    }
    // A ring that is not ready contributes nothing.
    const int b = Sender(16000);
    ASSERT_EQ(0, ap->SetConfStatus(b, true));
    Receive(b, Square(4000), 2);
    Mic(1001);
    EXPECT_EQ(Constant(160, 1000), sinks[a].lastL16());
}

// Four loudest members; a fifth that turns out louder replaces the first
// quieter entry from the front, which is ramped out once and then dropped.
TEST_F(ConferenceTest, FifthLouderMemberReplacesTheFirstQuieterEntry)
{
    const int16_t level[5] = {100, 400, 300, 200, 250};
    int m[5];
    for (int i = 0; i < 5; ++i) {
        m[i] = Sender(16000);
        Receive(m[i], Square(level[i]), 3);
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0, ap->SetConfStatus(m[i], true));
    const auto tick = [&] {
        for (int i = 0; i < 5; ++i)
            Receive(m[i], Square(level[i]));
        Mic(0);
    };
    for (int block = 0; block < 20; ++block)
        tick();
    // Steady: m0 (the quietest) hears m1, m2 and m3.
    EXPECT_EQ(Expected(0, {Square(400), Square(300), Square(200)}), sinks[m[0]].lastL16());

    // The fifth joins louder than m3 (200) and m0 (100): m3, met first from
    // the front of the list, makes way and is ramped out; m4 is ramped in.
    ASSERT_EQ(0, ap->SetConfStatus(m[4], true));
    tick();
    AudioFrame in = Square(250), out = Square(200);
    RampIn(in);
    RampOut(out);
    const std::vector<int16_t> withRamps = Expected(0, {Square(400), Square(300), in, out});
    std::vector<int16_t> sent = sinks[m[0]].lastL16();
    // The order of the additions does not matter below saturation.
    ASSERT_EQ(withRamps.size(), sent.size());
    EXPECT_EQ(withRamps, sent);
    EXPECT_EQ(Expected(0, {Square(100), Square(400), Square(300), in}), sinks[m[3]].lastL16());

    tick();
    EXPECT_EQ(Expected(0, {Square(400), Square(300), Square(250)}), sinks[m[0]].lastL16());
    // m3 is out: it hears the four active speakers.
    EXPECT_EQ(Expected(0, {Square(100), Square(400), Square(300), Square(250)}), sinks[m[3]].lastL16());
}

TEST_F(ConferenceTest, InputOnHoldOnlyAdvancesTheTimestamp)
{
    const int a = Sender(16000);
    Mic(500);
    ASSERT_EQ(1u, sinks[a].count());
    const uint32_t first = sinks[a].lastTimestamp();
    channel(a)->SetInputOnHold(true);
    Mic(600);
    EXPECT_EQ(1u, sinks[a].count());
    channel(a)->SetInputOnHold(false);
    Mic(700);
    ASSERT_EQ(2u, sinks[a].count());
    EXPECT_EQ(Constant(160, 700), sinks[a].lastL16());
    EXPECT_EQ(first + 320, sinks[a].lastTimestamp());
}

} // namespace

}  // namespace transmit_mixer_test
