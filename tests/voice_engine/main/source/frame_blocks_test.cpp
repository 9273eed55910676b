// wexo:sanitize
// Frame operations, speech level and the monitor module.
#include <gtest/gtest.h>

#include <cstring>

#include "voice_engine/main/source/audio_frame_operations.h"
#include "voice_engine/main/source/level_indicator.h"
#include "voice_engine/main/source/monitor_module.h"

namespace {

using ruvedor::AudioFrame;
using ruvedor::voe::AudioFrameOperations;
using ruvedor::voe::AudioLevel;
using ruvedor::voe::MonitorModule;

AudioFrame frame(uint16_t samplesPerChannel, uint8_t channels, int16_t value = 0)
{
    AudioFrame f;
    f.samples_per_channel_ = samplesPerChannel;
    f.num_channels_ = channels;
    f.sample_rate_hz_ = 16000;
    for (int i = 0; i < samplesPerChannel * channels; ++i)
        f.data_[i] = value;
    return f;
}

TEST(AudioFrameOperations, MonoToStereoNeedsRoomForBothChannels)
{
    AudioFrame full = frame(2880, 1, 5);
    const AudioFrame before = full;
    EXPECT_EQ(-1, AudioFrameOperations::MonoToStereo(full));
    EXPECT_EQ(0, std::memcmp(&before, &full, sizeof full));

    AudioFrame f = frame(2879, 1);
    for (int i = 0; i < 2879; ++i)
        f.data_[i] = static_cast<int16_t>(i - 1000);
    ASSERT_EQ(0, AudioFrameOperations::MonoToStereo(f));
    EXPECT_EQ(2, f.num_channels_);
    EXPECT_EQ(2879, f.samples_per_channel_);
    for (int i = 0; i < 2879; ++i) {
        ASSERT_EQ(i - 1000, f.data_[2 * i]);
        ASSERT_EQ(i - 1000, f.data_[2 * i + 1]);
    }
    AudioFrame stereo = frame(10, 2);
    EXPECT_EQ(-1, AudioFrameOperations::MonoToStereo(stereo));
}

TEST(AudioFrameOperations, StereoToMonoHalvesEachSideFirst)
{
    struct Case {
        int16_t left, right, mono;
    } cases[] = {{-1, -1, -2}, {32767, 32767, 32766}, {-32768, -32768, -32768}, {3, 5, 3}, {100, -100, 0}};
    AudioFrame f = frame(std::size(cases), 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        f.data_[2 * i] = cases[i].left;
        f.data_[2 * i + 1] = cases[i].right;
    }
    ASSERT_EQ(0, AudioFrameOperations::StereoToMono(f));
    EXPECT_EQ(1, f.num_channels_);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].mono, f.data_[i]) << i;
    EXPECT_EQ(-1, AudioFrameOperations::StereoToMono(f));
}

TEST(AudioFrameOperations, MuteAndScaling)
{
    AudioFrame m = frame(160, 2, 1234);
    m.data_[320] = 99;  // beyond the frame: untouched
    m.energy_ = 77;
    ASSERT_EQ(0, AudioFrameOperations::Mute(m));
    for (int i = 0; i < 320; ++i)
        ASSERT_EQ(0, m.data_[i]);
    EXPECT_EQ(99, m.data_[320]);
    EXPECT_EQ(0u, m.energy_);

    AudioFrame mono = frame(4, 1, 100);
    EXPECT_EQ(-1, AudioFrameOperations::Scale(0.5f, 0.5f, mono));
    AudioFrame s = frame(2, 2);
    const int16_t in[] = {1001, -1001, -32768, 32767};
    std::memcpy(s.data_, in, sizeof in);
    ASSERT_EQ(0, AudioFrameOperations::Scale(0.5f, 0.25f, s));
    const int16_t scaled[] = {500, -250, -16384, 8191};  // truncated toward zero
    EXPECT_EQ(0, std::memcmp(scaled, s.data_, sizeof scaled));

    AudioFrame w = frame(5, 1);
    const int16_t win[] = {20000, -20000, 7, -7, 0};
    std::memcpy(w.data_, win, sizeof win);
    ASSERT_EQ(0, AudioFrameOperations::ScaleWithSat(2.0f, w));
    const int16_t wout[] = {32767, -32768, 14, -14, 0};
    EXPECT_EQ(0, std::memcmp(wout, w.data_, sizeof wout));
    ASSERT_EQ(0, AudioFrameOperations::ScaleWithSat(0.3f, w));
    const int16_t wthird[] = {9830, -9830, 4, -4, 0};
    EXPECT_EQ(0, std::memcmp(wthird, w.data_, sizeof wthird));
}

// Feeds `frames` frames holding `peak` once each.
void feed(AudioLevel& level, int16_t peak, int frames)
{
    AudioFrame f = frame(80, 1);
    f.data_[17] = peak;
    for (int i = 0; i < frames; ++i)
        level.ComputeLevel(f);
}

TEST(AudioLevel, UpdatesEveryEleventhFrameAndDecays)
{
    AudioLevel level;
    feed(level, -32768, 10);
    EXPECT_EQ(0, level.Level());  // no update yet
    feed(level, -32768, 1);
    EXPECT_EQ(9, level.Level());
    EXPECT_EQ(32767, level.LevelFullRange());

    // Silence: the maximum falls by four per update.
    struct Step {
        int level;
        int fullRange;
    } decay[] = {{5, 8191}, {2, 2047}, {1, 511}, {0, 127}, {0, 31}};
    for (const Step& s : decay) {
        feed(level, 0, 11);
        EXPECT_EQ(s.level, level.Level());
        EXPECT_EQ(s.fullRange, level.LevelFullRange());
    }
    level.Clear();
    EXPECT_EQ(0, level.Level());
    EXPECT_EQ(0, level.LevelFullRange());

    // After a silent period: 900 gives 1, 200 gives 0, 251 gives 1, 1000..1999 gives 1,
    // 4000 gives 4 (positions through the permutation table).
    struct Peak {
        int16_t peak;
        int level;
    } peaks[] = {{900, 1}, {200, 0}, {251, 1}, {250, 0}, {1999, 1}, {4000, 4}, {9999, 5}, {22000, 9}};
    for (const Peak& p : peaks) {
        AudioLevel l;
        feed(l, 0, 30);
        feed(l, p.peak, 1);
        feed(l, 0, 10 - (30 % 11));
        EXPECT_EQ(p.level, l.Level()) << p.peak;
        EXPECT_EQ(p.peak, l.LevelFullRange());
    }
}

uint32_t g_fakeNow = 0;
int32_t fakeNow() { return static_cast<int32_t>(g_fakeNow); }

struct CountingObserver : ruvedor::voe::MonitorObserver {
    int calls = 0;
    void OnPeriodicProcess() override { ++calls; }
};

TEST(MonitorModule, CallsItsObserverOnceASecond)
{
    g_fakeNow = 0x7FFFFF00;  // the 32-bit clock wraps during the test
    MonitorModule m(fakeNow);
    CountingObserver a, b;
    EXPECT_EQ(1000, m.TimeUntilNextProcess());
    g_fakeNow += 400;
    EXPECT_EQ(600, m.TimeUntilNextProcess());
    g_fakeNow += 700;
    EXPECT_EQ(-100, m.TimeUntilNextProcess());

    EXPECT_EQ(0, m.Process());  // nobody to tell
    EXPECT_EQ(1000, m.TimeUntilNextProcess());
    EXPECT_EQ(0, m.RegisterObserver(a));
    EXPECT_EQ(-1, m.RegisterObserver(b));
    g_fakeNow += 1000;
    EXPECT_EQ(0, m.TimeUntilNextProcess());
    EXPECT_EQ(0, m.Process());
    EXPECT_EQ(1, a.calls);
    EXPECT_EQ(0, m.DeRegisterObserver());
    EXPECT_EQ(0, m.Process());
    EXPECT_EQ(1, a.calls);
    EXPECT_EQ(0, m.RegisterObserver(b));
    EXPECT_EQ(0, m.Process());
    EXPECT_EQ(1, b.calls);
    EXPECT_EQ(0, m.ChangeUniqueId(5));
}

} // namespace
