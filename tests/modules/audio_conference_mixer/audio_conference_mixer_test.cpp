// Conference mixer: selection, fades, passive voices, frequencies, status
// cadence, limiter path, and a real mix of three espeak-ng voices against NumPy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_conference_mixer/source/audio_conference_mixer_impl.h"
#include "tests/modules/signal_processing/audio_oracles.h"

namespace ruvedor {
namespace {

// A participant whose next frame is a fixed description and a sample pattern.
class FakeParticipant : public MixerParticipant {
public:
    FakeParticipant(int32_t id, int freq = 16000) : id_(id), freq_(freq) {}
    int32_t GetAudioFrame(const int32_t, AudioFrame& f) override
    {
        calls++;
        if (result != 0)
            return result;
        f.id_ = id_;
        f.num_channels_ = channels;
        f.samples_per_channel_ = static_cast<uint16_t>(f.sample_rate_hz_ / 100);
        f.vad_activity_ = vad;
        f.speech_type_ = AudioFrame::kNormalSpeech;
        f.volume_ = 7;
        const int n = f.samples_per_channel_ * channels;
        for (int i = 0; i < n; ++i) {
            if (!samples.empty())
                f.data_[i] = samples[(pos + i) % samples.size()];
            else
                f.data_[i] = static_cast<int16_t>((i % 2) ? -amplitude : amplitude);
        }
        pos += n;
        return 0;
    }
    int32_t NeededFrequency(const int32_t) override { return freq_; }

    int32_t id_;
    int freq_;
    int16_t amplitude = 1000;  // alternating +a/-a: energy a
    uint8_t channels = 1;
    AudioFrame::VADActivity vad = AudioFrame::kVadActive;
    int32_t result = 0;
    int calls = 0;
    std::vector<int16_t> samples;
    size_t pos = 0;
};

struct Receiver : AudioMixerOutputReceiver, AudioMixerStatusReceiver {
    void NewMixedAudio(const int32_t, const AudioFrame& f, const AudioFrame**, const uint32_t) override
    {
        frames++;
        last = std::make_unique<AudioFrame>();
        std::memcpy(last.get(), &f, sizeof f);
        out.insert(out.end(), f.data_, f.data_ + f.samples_per_channel_ * f.num_channels_);
    }
    void MixedParticipants(const int32_t, const ParticipantStatistics* s, const uint32_t n) override
    {
        statusAt.push_back(frames);
        mixed.assign(s, s + n);
    }
    void VADPositiveParticipants(const int32_t, const ParticipantStatistics* s, const uint32_t n) override
    {
        vadPositive.assign(s, s + n);
    }
    void MixedAudioLevel(const int32_t, const uint32_t l) override { level = l; }

    int frames = 0;
    std::unique_ptr<AudioFrame> last;
    std::vector<int16_t> out;
    std::vector<int> statusAt;
    std::vector<ParticipantStatistics> mixed, vadPositive;
    uint32_t level = 99;
};

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mixer.reset(static_cast<AudioConferenceMixerImpl*>(AudioConferenceMixer::Create(1)));
        ASSERT_TRUE(mixer);
        ASSERT_EQ(0, mixer->RegisterMixedStreamCallback(rx));
    }
    void TearDown() override
    {
        for (auto& p : parts)
            mixer->SetMixabilityStatus(*p, false);
    }
    FakeParticipant& add(int16_t amplitude, AudioFrame::VADActivity vad = AudioFrame::kVadActive)
    {
        parts.push_back(std::make_unique<FakeParticipant>(static_cast<int32_t>(parts.size() + 1)));
        parts.back()->amplitude = amplitude;
        parts.back()->vad = vad;
        EXPECT_EQ(0, mixer->SetMixabilityStatus(*parts.back(), true));
        return *parts.back();
    }
    std::unique_ptr<AudioConferenceMixerImpl> mixer;
    Receiver rx;
    std::vector<std::unique_ptr<FakeParticipant>> parts;
};

TEST_F(MixerTest, SelectsTheThreeLoudestActiveVoicesAndFadesTheDisplaced)
{
    // Energies 100, 300, 200, 50: the fourth finds nothing quieter to displace.
    add(100);
    add(300);
    add(200);
    FakeParticipant& p4 = add(50);
    ASSERT_EQ(0, mixer->Process());
    EXPECT_TRUE(parts[0]->IsMixed());
    EXPECT_TRUE(parts[1]->IsMixed());
    EXPECT_TRUE(parts[2]->IsMixed());
    EXPECT_FALSE(p4.IsMixed());

    // A fifth with 150 displaces the 100 one, which was mixed: faded out and
    // still added this pass (first 80 samples only).
    FakeParticipant& p5 = add(150);
    ASSERT_EQ(0, mixer->Process());
    EXPECT_FALSE(parts[0]->IsMixed());
    EXPECT_TRUE(p5.IsMixed());
    EXPECT_FALSE(p4.IsMixed());

    // Sample 100 (past the fades): (300 + 200) >> 1 ... each halved, limited, doubled;
    // 150 was faded in over 80 samples so it is whole at 100.
    const AudioFrame& f = *rx.last;
    EXPECT_EQ(160, f.samples_per_channel_);
    const int expected = 2 * ((300 >> 1) + (200 >> 1) + (150 >> 1));
    EXPECT_NEAR(expected, f.data_[100], 2);
    EXPECT_NEAR(-expected, f.data_[101], 2);
}

TEST_F(MixerTest, TableOfFadesForEnteringAndLeavingVoices)
{
    // Fade-in: first pass of a new active voice ramps its first 80 samples.
    FakeParticipant& a = add(8000);
    add(8000);  // two mixable: halving/limiter/doubling path
    ASSERT_EQ(0, mixer->Process());
    const AudioFrame& f = *rx.last;
    EXPECT_EQ(0, f.data_[0]);
    EXPECT_LT(std::abs(f.data_[10]), std::abs(f.data_[120]));
    const int16_t steady = f.data_[120];
    // Second pass: no fade any more.
    ASSERT_EQ(0, mixer->Process());
    EXPECT_NEAR(std::abs(steady), std::abs(rx.last->data_[0]), 2);
    (void)a;
}

TEST_F(MixerTest, PassiveVoicesFillFreeSlots)
{
    add(500);
    add(300, AudioFrame::kVadPassive);
    add(300, AudioFrame::kVadPassive);
    FakeParticipant& extra = add(300, AudioFrame::kVadPassive);  // no slot left
    ASSERT_EQ(0, mixer->Process());
    EXPECT_TRUE(parts[0]->IsMixed());
    EXPECT_TRUE(parts[1]->IsMixed());
    EXPECT_TRUE(parts[2]->IsMixed());
    EXPECT_FALSE(extra.IsMixed());
    // Passive voices were faded in.
    EXPECT_EQ(0, rx.last->data_[0]);
}

TEST_F(MixerTest, SingleParticipantCopiedOrLimitedWithGain)
{
    FakeParticipant& p = add(12000);
    ASSERT_EQ(0, mixer->Process());
    ASSERT_EQ(0, mixer->Process());  // past the fade-in
    EXPECT_EQ(12000, rx.last->data_[0]);
    EXPECT_EQ(-12000, rx.last->data_[1]);
    EXPECT_EQ(p.id_, rx.last->id_);  // copied whole

    // With 6 dB speaker gain the lone voice goes through the limiter at its own
    // level (halved before, doubled after), not 6 dB louder than the limiter makes it.
    ASSERT_EQ(0, mixer->SetSpkGain(6));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(0, mixer->Process());
    const int16_t v = rx.last->data_[0];
    EXPECT_GT(v, 12000);
    EXPECT_LE(v, 32767);
}

TEST_F(MixerTest, SilenceWhenNobodyHasAudio)
{
    FakeParticipant& p = add(1000);
    p.result = 1;  // no frame
    FakeParticipant& q = add(1000);
    q.result = -1;  // failure
    ASSERT_EQ(0, mixer->Process());
    ASSERT_EQ(1, rx.frames);
    EXPECT_EQ(160, rx.last->samples_per_channel_);
    EXPECT_EQ(16000, rx.last->sample_rate_hz_);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(0, rx.last->data_[i]);
    EXPECT_EQ(0u, rx.last->timeStamp_);
    ASSERT_EQ(0, mixer->Process());
    EXPECT_EQ(160u, rx.last->timeStamp_);
}

TEST_F(MixerTest, MixingFrequencyTable)
{
    struct Case {
        int set;
        int result;
        int stored;
    } cases[] = {{8000, 0, 8000}, {12000, 0, 16000}, {24000, 0, 32000}, {-1, 0, -1},
                 {48000, -1, -1}, {44100, -1, -1}, {32000, 0, 32000}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, mixer->SetMixingFrequency(c.set)) << c.set;
        EXPECT_EQ(c.stored, mixer->fixedMixingFrequency()) << c.set;
    }
    ASSERT_EQ(0, mixer->SetMixingFrequency(-1));
    FakeParticipant& p = add(1000);
    p.freq_ = 48000;
    ASSERT_EQ(0, mixer->Process());
    EXPECT_EQ(48000, rx.last->sample_rate_hz_);
    EXPECT_EQ(480, rx.last->samples_per_channel_);
    ASSERT_EQ(0, mixer->SetMixingFrequency(8000));
    ASSERT_EQ(0, mixer->Process());
    EXPECT_EQ(80, rx.last->samples_per_channel_);
    // An unsupported need skips the pass.
    ASSERT_EQ(0, mixer->SetMixingFrequency(-1));
    p.freq_ = 44100;
    const int before = rx.frames;
    EXPECT_EQ(-1, mixer->Process());
    EXPECT_EQ(before, rx.frames);
}

TEST_F(MixerTest, StatusCallbacksOnPass1_102_203)
{
    Receiver status;
    EXPECT_EQ(-1, mixer->RegisterMixerStatusCallback(status, 0));
    ASSERT_EQ(0, mixer->RegisterMixerStatusCallback(status, 100));
    EXPECT_EQ(-1, mixer->RegisterMixerStatusCallback(status, 100));
    add(1000);
    add(500, AudioFrame::kVadPassive);
    std::vector<int> passes;
    for (int i = 1; i <= 210; ++i) {
        const size_t before = status.statusAt.size();
        ASSERT_EQ(0, mixer->Process());
        if (status.statusAt.size() != before)
            passes.push_back(i);
    }
    EXPECT_EQ((std::vector<int>{1, 102, 203}), passes);
    ASSERT_EQ(2u, status.mixed.size());
    ASSERT_EQ(1u, status.vadPositive.size());
    EXPECT_EQ(1, status.vadPositive[0].participant);
    EXPECT_LE(status.level, 9u);
    EXPECT_EQ(0, mixer->UnRegisterMixerStatusCallback());
    EXPECT_EQ(-1, mixer->UnRegisterMixerStatusCallback());
}

TEST_F(MixerTest, RegistrationTable)
{
    FakeParticipant a(1), b(2);
    bool on = true;
    EXPECT_EQ(-1, mixer->SetMixabilityStatus(a, false));  // already off
    EXPECT_EQ(0, mixer->SetMixabilityStatus(a, true));
    EXPECT_EQ(-1, mixer->SetMixabilityStatus(a, true));  // already on
    EXPECT_EQ(-1, mixer->SetAnonymousMixabilityStatus(b, true));  // not registered
    EXPECT_EQ(0, mixer->SetAnonymousMixabilityStatus(a, true));
    mixer->MixabilityStatus(a, on);
    EXPECT_FALSE(on);
    mixer->AnonymousMixabilityStatus(a, on);
    EXPECT_TRUE(on);
    EXPECT_EQ(0, mixer->SetAnonymousMixabilityStatus(a, true));  // no change
    // Not mixable: back to the participant list, then removed.
    EXPECT_EQ(0, mixer->SetMixabilityStatus(a, false));
    mixer->AnonymousMixabilityStatus(a, on);
    EXPECT_FALSE(on);
    mixer->MixabilityStatus(a, on);
    EXPECT_FALSE(on);
    EXPECT_EQ(-1, mixer->UnRegisterMixedStreamCallback() + mixer->UnRegisterMixedStreamCallback());
}

TEST_F(MixerTest, AnonymousVoicesAlwaysAddedAndFullScaleNeverWraps)
{
    for (int i = 0; i < 5; ++i)
        add(32767);
    ASSERT_EQ(0, mixer->SetAnonymousMixabilityStatus(*parts[3], true));
    ASSERT_EQ(0, mixer->SetAnonymousMixabilityStatus(*parts[4], true));
    for (auto& p : parts) {
        p->samples.assign(160, 32767);
        for (int i = 80; i < 160; ++i)
            p->samples[i] = -32768;
    }
    for (int pass = 0; pass < 20; ++pass) {
        ASSERT_EQ(0, mixer->Process());
        const AudioFrame& f = *rx.last;
        if (pass == 0)
            continue;  // fade-in
        for (int i = 0; i < 80; ++i)
            ASSERT_GT(f.data_[i], 0) << pass << " " << i;
        for (int i = 80; i < 160; ++i)
            ASSERT_LT(f.data_[i], 0) << pass << " " << i;
    }
    // Every frame went back to the pool.
    EXPECT_EQ(0, mixer->pool()->impl().outstanding());
}

TEST_F(MixerTest, ThreeSpokenVoicesMixToTheNumpySum)
{
    using namespace wexo::test::audio;
    ASSERT_TRUE(haveNumpy());
    const char* texts[] = {"the quick brown fox jumps over the lazy dog",
                           "a conference mixer adds three voices together",
                           "seven eight nine ten eleven twelve thirteen"};
    std::vector<std::vector<int16_t>> voices;
    for (const char* t : texts) {
        auto v = speech(t, 16000, "norm -26");  // peak -26 dBFS
        ASSERT_GT(v.size(), 16000u);
        voices.push_back(v);
    }
    size_t n = std::min({voices[0].size(), voices[1].size(), voices[2].size()});
    n -= n % 160;
    for (auto& v : voices) {
        v.resize(n);
        FakeParticipant& p = add(0);
        p.samples = v;
    }
    for (size_t i = 0; i < n / 160; ++i)
        ASSERT_EQ(0, mixer->Process());
    ASSERT_EQ(n, rx.out.size());

    std::string in;
    for (auto& v : voices)
        in += toBytes(v);
    in += toBytes(rx.out);
    auto r = runNumpy(
        "import sys, numpy as np\n"
        "d = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2').astype(np.float64)\n"
        "n = len(d) // 4\n"
        "ref = d[:n] + d[n:2*n] + d[2*n:3*n]\n"
        "got = d[3*n:]\n"
        "sl = slice(1600, n)\n"
        "db = lambda x: 10*np.log10(np.mean(x[sl]**2))\n"
        "print(db(got) - db(ref), np.max(np.abs(got[sl] - ref[sl])))\n",
        in);
    ASSERT_EQ(0, r.exitCode) << r.out;
    auto vals = toDoubles(r.out);
    ASSERT_EQ(2u, vals.size());
    EXPECT_LT(std::fabs(vals[0]), 1.0) << "level difference in dB";
}

} // namespace
} // namespace ruvedor
