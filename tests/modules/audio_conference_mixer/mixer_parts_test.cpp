// Frame pool, 10 ms scheduler, level meter, frame energy and fades of the mixer.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "modules/audio_conference_mixer/source/audio_frame_manipulator.h"
#include "modules/audio_conference_mixer/source/level_indicator.h"
#include "modules/audio_conference_mixer/source/memory_pool.h"
#include "modules/audio_conference_mixer/source/time_scheduler.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {
namespace {

TEST(MixerFramePool, GrowsInBatchesAndKeepsAtMostTwiceItsSize)
{
    MemoryPool<AudioFrame>* pool = nullptr;
    ASSERT_EQ(0, MemoryPool<AudioFrame>::CreateMemoryPool(pool, 50));
    auto& impl = pool->impl();
    EXPECT_EQ(50, impl.created());

    std::vector<AudioFrame*> out;
    // (requests made, frames created by then)
    const std::pair<int, int> steps[] = {{1, 50}, {50, 50}, {51, 100}, {100, 100}, {101, 150}};
    for (auto [n, created] : steps) {
        while (static_cast<int>(out.size()) < n) {
            AudioFrame* f = nullptr;
            ASSERT_EQ(0, pool->PopMemory(f));
            out.push_back(f);
        }
        EXPECT_EQ(created, impl.created()) << n;
    }
    // A new frame is in the default state.
    const AudioFrame* f = out.back();
    EXPECT_EQ(-1, f->id_);
    EXPECT_EQ(AudioFrame::kUndefined, f->speech_type_);
    EXPECT_EQ(AudioFrame::kVadUnknown, f->vad_activity_);
    EXPECT_EQ(0xFFFFFFFFu, f->energy_);
    EXPECT_EQ(-1, f->volume_);
    EXPECT_EQ(1, f->num_channels_);

    for (AudioFrame* fr : out)
        pool->ReturnMemory(fr);
    EXPECT_EQ(0, impl.outstanding());
    EXPECT_EQ(101u, impl.freeCount());  // 49 free + 52 kept
    EXPECT_EQ(101, impl.created());

    EXPECT_EQ(0, pool->FreeMemory());
    EXPECT_EQ(0, impl.created());
    MemoryPool<AudioFrame>::DestroyMemoryPool(pool);
    EXPECT_EQ(nullptr, pool);
}

TEST(MixerFramePool, StaysWhileFramesAreOutAndRefusesAfterDestruction)
{
    MemoryPool<AudioFrame>* pool = nullptr;
    ASSERT_EQ(0, MemoryPool<AudioFrame>::CreateMemoryPool(pool, 2));
    AudioFrame* held = nullptr;
    ASSERT_EQ(0, pool->PopMemory(held));
    MemoryPool<AudioFrame>* keep = pool;
    MemoryPool<AudioFrame>::DestroyMemoryPool(pool);
    ASSERT_EQ(keep, pool);  // one frame still out: the pool stays
    AudioFrame* f = reinterpret_cast<AudioFrame*>(1);
    EXPECT_EQ(-1, pool->PopMemory(f));
    EXPECT_EQ(nullptr, f);
    delete held;  // the owner gives the frame up without returning it
    // What the pool still counts as created is the held frame; it never comes
    // back, so the pool is simply left in place (as the mixer does).
}

std::atomic<int64_t> g_nowNs{0};
int64_t FakeNs() { return g_nowNs.load(); }

TEST(MixerTimeScheduler, KeepsTheGridAndCatchesUpMissedPeriods)
{
    g_nowNs = 1'000'000'000;
    TimeScheduler s(10, FakeNs);
    int32_t ms = -1;
    EXPECT_EQ(0, s.TimeToNextUpdate(ms));
    EXPECT_EQ(0, ms);  // not started
    s.UpdateScheduler();  // mark = now
    g_nowNs += 4'000'000;
    s.TimeToNextUpdate(ms);
    EXPECT_EQ(6, ms);

    // 35 ms after the mark: two missed periods, mark + 30 ms.
    g_nowNs = 1'035'000'000;
    s.UpdateScheduler();
    s.TimeToNextUpdate(ms);
    EXPECT_EQ(0, ms);
    s.UpdateScheduler();
    s.TimeToNextUpdate(ms);
    EXPECT_EQ(0, ms);
    s.UpdateScheduler();  // second missed one consumed
    s.TimeToNextUpdate(ms);
    EXPECT_EQ(5, ms);  // mark at 1.030 s, now 1.035 s

    // Early update (5 ms after the mark) still moves the mark by one period.
    s.UpdateScheduler();
    s.TimeToNextUpdate(ms);
    EXPECT_EQ(15, ms);  // mark 1.040 s is 5 ms ahead of now
    g_nowNs = 1'052'000'000;  // 12 ms past the 1.040 mark
    s.TimeToNextUpdate(ms);
    EXPECT_EQ(0, ms);  // late: never below 0
}

TEST(MixerLevelIndicator, RefreshesEveryEleventhCallAndDecays)
{
    struct Case {
        int16_t value;
        int32_t level;
    } cases[] = {{-32768, 9}, {251, 1}, {250, 0}, {1000, 1}, {5000, 4}, {15000, 7}};
    for (const Case& c : cases) {
        LevelIndicator li;
        std::vector<int16_t> x(160, c.value);
        for (int call = 1; call <= 10; ++call) {
            li.ComputeLevel(x.data(), 160);
            EXPECT_EQ(0, li.GetLevel());
        }
        li.ComputeLevel(x.data(), 160);
        EXPECT_EQ(c.level, li.GetLevel()) << c.value;
    }
    // Decay: after the refresh the held peak halves; silence then shows it.
    LevelIndicator li;
    std::vector<int16_t> loud(160, 20000), quiet(160, 0);
    for (int i = 0; i < 11; ++i)
        li.ComputeLevel(loud.data(), 160);
    EXPECT_EQ(8, li.GetLevel());  // 20000 / 1000 = 20
    for (int i = 0; i < 11; ++i)
        li.ComputeLevel(quiet.data(), 160);
    EXPECT_EQ(6, li.GetLevel());  // held peak 10000: index 10
}

TEST(MixerFrameManipulator, EnergyAndRamps)
{
    AudioFrame f;
    f.samples_per_channel_ = 160;
    for (int i = 0; i < 160; ++i)
        f.data_[i] = 1000;
    CalculateEnergy(f);
    EXPECT_EQ(0u, f.energy_);
    for (int i = 0; i < 160; ++i)
        f.data_[i] = (i % 2) ? -1000 : 1000;
    CalculateEnergy(f);
    EXPECT_EQ(1000u, f.energy_);
    f.samples_per_channel_ = 0;
    CalculateEnergy(f);
    EXPECT_EQ(0u, f.energy_);

    AudioFrame in;
    in.samples_per_channel_ = 160;
    for (int i = 0; i < 160; ++i)
        in.data_[i] = 10000;
    RampIn(in);
    EXPECT_EQ(0, in.data_[0]);
    EXPECT_EQ(static_cast<int16_t>(0.0127f * 10000), in.data_[1]);
    EXPECT_EQ(10000, in.data_[79]);
    EXPECT_EQ(10000, in.data_[80]);

    AudioFrame out;
    out.samples_per_channel_ = 160;
    for (int i = 0; i < 160; ++i)
        out.data_[i] = -10000;
    RampOut(out);
    EXPECT_EQ(-10000, out.data_[0]);
    EXPECT_EQ(static_cast<int16_t>(0.9873f * -10000), out.data_[1]);  // truncated toward zero
    for (int i = 79; i < 160; ++i)
        ASSERT_EQ(0, out.data_[i]) << i;
}

} // namespace
} // namespace ruvedor
