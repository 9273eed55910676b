// The virtual unit's cycle phase: real-time cycles that start a chosen
// number of frames past a whole number of cycles of the monotonic clock, so
// that two units on one machine keep their cycles that far apart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio/voice_processing_unit.h"

namespace voice_processing_unit_phase_test {

using namespace wexo::platform;

TEST(VirtualUnitPhase, FirstCycleInstant)
{
    struct Case {
        int64_t now, period, phase, want;
    } cases[] = {
        {0, 100, 0, 0},            // on the instant itself
        {100, 100, 0, 100},
        {101, 100, 0, 200},        // just past: the next period's
        {130, 100, 30, 130},
        {131, 100, 30, 230},
        {129, 100, 30, 130},
        {-1, 100, 0, 0},           // before the clock's zero
        {-150, 100, 30, -70},
        {-170, 100, 30, -170},
        // A real period, 1024 frames at 48 kHz, late in a long uptime.
        {86400000000000 + 5, 21333333, 10666666, 86400000000000 - 86400000000000 % 21333333 + 10666666},
    };
    for (const Case& c : cases) {
        const int64_t got = alignedCycleStartNs(c.now, c.period, c.phase);
        EXPECT_EQ(c.want, got) << c.now << " " << c.period << " " << c.phase;
        EXPECT_GE(got, c.now);
        EXPECT_LT(got - c.now, c.period);
        EXPECT_EQ(((got - c.phase) % c.period + c.period) % c.period, 0);
    }
}

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int silence(void*, void* data, uint32_t, uint32_t bytes)
{
    std::memset(data, 0, bytes);
    return 0;
}

// A playing unit of the virtual back end with the given configuration,
// mono 16-bit at the rate, rendering through render (silence by default).
void startUnit(VirtualAudioConfig &config, int rate, std::unique_ptr<VoiceProcessingUnit> &unit,
                     AudioRenderFn render = &silence, void *context = nullptr)
{
    config.record = std::make_shared<DeviceStreams>();
    VoiceProcessingUnit::useVirtualBackEnd(config);
    int status = 0;
    unit = VoiceProcessingUnit::create(status);
    ASSERT_TRUE(unit);
    AudioStreamFormat f;
    f.sampleRate = rate;
    f.bitsPerChannel = 16;
    f.channelsPerFrame = 1;
    ASSERT_EQ(0, unit->setStreamFormat(VoiceProcessingUnit::kOutput, f));
    ASSERT_EQ(0, unit->setStreamFormat(VoiceProcessingUnit::kInput, f));
    ASSERT_EQ(0, unit->enableIO(VoiceProcessingUnit::kOutput, true));
    ASSERT_EQ(0, unit->setRenderCallback(render, context));
    ASSERT_EQ(0, unit->start());
}

// A unit whose cycles of 100 ms start half a cycle away from where the
// clock stands now: its first cycle waits for that instant (a unit without
// a phase would take it at once). The bound is from below only: a loaded
// machine may start the cycle later, never sooner.
// The speaker stream's start stamp once the first cycle has run; -1 when
// none ran within 30 s.
int64_t waitForSpeakerStart(DeviceStreams &record)
{
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
        {
            std::lock_guard<std::mutex> l(record.mu);
            if (record.speakerStartNs >= 0)
                return record.speakerStartNs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

TEST(VirtualUnitPhase, FirstCycleWaitsForItsPhase)
{
    const int rate = 48000, frames = 4800;
    const int64_t period = int64_t{frames} * 1000000000 / rate;
    const int64_t t0 = nowNs();
    const int phaseFrames = static_cast<int>(((t0 % period + period / 2) % period) * rate / 1000000000);
    VirtualAudioConfig config;
    config.framesPerCycle = {frames};
    config.cyclePhaseFrames = phaseFrames;
    std::unique_ptr<VoiceProcessingUnit> unit;
    ASSERT_NO_FATAL_FAILURE(startUnit(config, rate, unit));
    const int64_t first = waitForSpeakerStart(*config.record);
    unit->stop();
    VoiceProcessingUnit::useVirtualBackEnd({});
    ASSERT_GE(first, 0) << "no cycle within 30 s";
    const int64_t due = alignedCycleStartNs(t0, period, int64_t{phaseFrames} * 1000000000 / rate);
    EXPECT_GE(due - t0, period / 2 - period / 10);
    EXPECT_GE(first, due);
}

// A unit whose thread takes its first cycle late (the render callback
// holds it for over two cycles, as a starved thread would be held) keeps
// its schedule: the speaker's stream starts at that cycle's instant on the
// schedule, a whole number of cycles past its phase, not when the late
// cycle ran (a call's delay measured from such a stamp was off by the
// lateness).
TEST(VirtualUnitPhase, ALateFirstCycleStampsItsInstantOnTheSchedule)
{
    const int rate = 48000, frames = 480;  // cycles of 10 ms
    const int64_t period = int64_t{frames} * 1000000000 / rate;
    const int64_t t0 = nowNs();
    const int phaseFrames = static_cast<int>(((t0 % period + period / 2) % period) * rate / 1000000000);
    const int64_t phaseNs = int64_t{phaseFrames} * 1000000000 / rate;
    struct Late {
        std::atomic<int64_t> entered{-1}, left{-1};
        int64_t hold;
    } late;
    late.hold = 2 * period + period / 2;
    VirtualAudioConfig config;
    config.framesPerCycle = {frames};
    config.cyclePhaseFrames = phaseFrames;
    std::unique_ptr<VoiceProcessingUnit> unit;
    ASSERT_NO_FATAL_FAILURE(startUnit(
        config, rate, unit,
                     [](void* context, void* data, uint32_t, uint32_t bytes) {
                         auto* l = static_cast<Late*>(context);
                         std::memset(data, 0, bytes);
                         if (l->entered.load() < 0) {
                             const int64_t in = nowNs();
                             l->entered = in;
                             while (nowNs() < in + l->hold)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             l->left = nowNs();
                         }
                         return 0;
                     },
                     &late));
    const int64_t first = waitForSpeakerStart(*config.record);
    unit->stop();
    VoiceProcessingUnit::useVirtualBackEnd({});
    ASSERT_GE(first, 0) << "no cycle within 30 s";
    EXPECT_EQ(((first - phaseNs) % period + period) % period, 0) << first << " " << phaseNs << " " << period;
    EXPECT_GE(first, t0);
    EXPECT_LE(first, late.entered.load());
    EXPECT_GE(late.left.load() - first, 2 * period);
}

// Stopping a unit that waits for its first cycle returns without a cycle.
TEST(VirtualUnitPhase, StopWhileWaitingForTheFirstCycle)
{
    const int rate = 8000, frames = 8000;  // cycles of a second
    const int64_t period = int64_t{frames} * 1000000000 / rate;
    const int64_t t0 = nowNs();
    VirtualAudioConfig config;
    config.framesPerCycle = {frames};
    // Almost a whole cycle away, so that the unit is still waiting at stop().
    config.cyclePhaseFrames = static_cast<int>(((t0 % period + period - period / 20) % period) * rate / 1000000000);
    std::unique_ptr<VoiceProcessingUnit> unit;
    ASSERT_NO_FATAL_FAILURE(startUnit(config, rate, unit));
    unit->stop();
    const int64_t stopped = nowNs();
    VoiceProcessingUnit::useVirtualBackEnd({});
    std::lock_guard<std::mutex> l(config.record->mu);
    // A cycle may have run only if stop() came after the unit's instant.
    if (stopped < alignedCycleStartNs(t0, period, int64_t{config.cyclePhaseFrames} * 1000000000 / rate)) {
        EXPECT_EQ(config.record->speakerStartNs, -1);
    }
}

}  // namespace voice_processing_unit_phase_test
