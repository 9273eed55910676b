// The virtual unit's echo path and device-side record: the microphone
// delivered is the source plus the speaker convolved with the room response
// and delayed, checked against a direct model over odd cycle sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/audio/voice_processing_unit.h"

namespace {

using namespace wexo::platform;

// Both ends of the unit under test, passed as the context of both callbacks. The unit is borrowed,
// not owned, and must be set before start() because input() calls through it.
struct Loop {
    std::vector<int16_t> speaker;  // what the render callback plays, by index
    std::vector<int16_t> mic;      // what render() delivered
    size_t played = 0;
    VoiceProcessingUnit* unit = nullptr;

    // played carries on across cycles, so the signal has no gap or repeat at a cycle boundary
    // whatever the cycle size. Past the end of speaker it plays zeros.
    static int render(void* ctx, void* data, uint32_t frames, uint32_t)
    {
        auto* self = static_cast<Loop*>(ctx);
        auto* out = static_cast<int16_t*>(data);
        for (uint32_t i = 0; i < frames; ++i, ++self->played)
            out[i] = self->played < self->speaker.size() ? self->speaker[self->played] : 0;
        return 0;
    }
    // The callback brings just a frame count; the samples have to be fetched through the unit's
    // render(). The growing mic is also what ends the test's stepping loop.
    static int input(void* ctx, uint32_t frames)
    {
        auto* self = static_cast<Loop*>(ctx);
        std::vector<int16_t> buf(frames);
        uint32_t bytes = 0;
        EXPECT_EQ(0, self->unit->render(buf.data(), frames, bytes));
        self->mic.insert(self->mic.end(), buf.begin(), buf.end());
        return 0;
    }
};

TEST(VoiceProcessingUnitEcho, MicrophoneHearsTheDelayedConvolvedSpeaker)
{
    const int rate = 16000;
    const int delayMs = 10;  // shorter than a cycle of 1024
    const std::vector<float> room = {0.5f, 0.0f, -0.25f, 0.125f};
    Loop loop;
    // Values stay within -10000 to 10000. With this room response the echo is at most 8750 in
    // size, so the sum with the source never reaches the clamp below.
    for (int i = 0; i < rate; ++i)  // a second of pseudo-random speaker signal
        loop.speaker.push_back(static_cast<int16_t>(((i * 7919) % 20001) - 10000));

    VirtualAudioConfig config;
    config.framesPerCycle = {441, 160, 1024};
    // Without real time the test drives each cycle itself through stepVirtual().
    config.realTime = false;
    config.microphone = [](int16_t* s, size_t n, int) {
        for (size_t i = 0; i < n; ++i)
            s[i] = 100;
    };
    config.echoResponse = room;
    config.echoDelayMs = delayMs;
    config.record = std::make_shared<DeviceStreams>();
    VoiceProcessingUnit::useVirtualBackEnd(config);

    int status = 0;
    auto unit = VoiceProcessingUnit::create(status);
    ASSERT_TRUE(unit);
    loop.unit = unit.get();
    AudioStreamFormat f;
    f.sampleRate = rate;
    f.bitsPerChannel = 16;
    f.channelsPerFrame = 1;
    ASSERT_EQ(0, unit->setStreamFormat(VoiceProcessingUnit::kOutput, f));
    ASSERT_EQ(0, unit->setStreamFormat(VoiceProcessingUnit::kInput, f));
    ASSERT_EQ(0, unit->enableIO(VoiceProcessingUnit::kInput, true));
    ASSERT_EQ(0, unit->enableIO(VoiceProcessingUnit::kOutput, true));
    ASSERT_EQ(0, unit->setRenderCallback(&Loop::render, &loop));
    ASSERT_EQ(0, unit->setInputCallback(&Loop::input, &loop));
    ASSERT_EQ(0, unit->start());
    // The last cycle may overshoot one second, so all comparisons below stop at rate samples.
    while (loop.mic.size() < static_cast<size_t>(rate))
        ASSERT_TRUE(VoiceProcessingUnit::stepVirtual());
    unit->stop();
    VoiceProcessingUnit::useVirtualBackEnd({});

    const size_t d = static_cast<size_t>(rate * delayMs / 1000);
    // The model computed directly, with d = 160. Before t = 160 just the source's 100 is expected.
    // At t = 160 the first speaker sample, -10000, adds -5000, giving -4900. At t = 163 all four
    // taps count: 100 - 3122 + 0 + 520.25 - 1250 = -3751.75, rounded once at the end to -3752.
    for (size_t t = 0; t < static_cast<size_t>(rate); ++t) {
        double want = 100;
        for (size_t k = 0; k < room.size(); ++k)
            if (t >= d + k)
                want += room[k] * loop.speaker[t - d - k];
        want = std::lrint(std::fmax(-32768.0, std::fmin(32767.0, want)));
        ASSERT_EQ(static_cast<int16_t>(want), loop.mic[t]) << t;
    }

    // The device-side record holds the same streams, stamped in order.
    DeviceStreams& rec = *config.record;
    std::lock_guard<std::mutex> l(rec.mu);
    EXPECT_EQ(rate, rec.rate);
    // The record may be longer than the second compared, hence the lower bound; it also keeps
    // memcmp, which counts two bytes a sample, inside the vector.
    ASSERT_GE(rec.mic.size(), static_cast<size_t>(rate));
    EXPECT_EQ(0, std::memcmp(rec.mic.data(), loop.mic.data(), static_cast<size_t>(rate) * 2));
    ASSERT_GE(rec.speaker.size(), static_cast<size_t>(rate));
    EXPECT_EQ(0, std::memcmp(rec.speaker.data(), loop.speaker.data(), static_cast<size_t>(rate) * 2));
    EXPECT_GT(rec.micStartNs, 0);
    EXPECT_GT(rec.speakerStartNs, 0);
}

} // namespace
