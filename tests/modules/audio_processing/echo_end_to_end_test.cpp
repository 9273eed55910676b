// The audio processing module with the built-in echo cancellers, as an
// application gets it from Create, on the speech echo fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_processing/interface/audio_processing.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "tests/modules/audio_processing/aec/echo_fixture.h"

namespace echo_end_to_end_test {

namespace {

using namespace ruvedor;
using namespace wexo::test::echo;

struct ApmDeleter {
    void operator()(AudioProcessing* a) const { AudioProcessing::Destroy(a); }
};
using Apm = std::unique_ptr<AudioProcessing, ApmDeleter>;

Apm MakeApm(int rate) {
    Apm a(AudioProcessing::Create(0));
    EXPECT_EQ(0, a->set_sample_rate_hz(rate));
    return a;
}

AudioFrame FrameAt(const std::vector<int16_t>& v, size_t at, int rate) {
    AudioFrame f;
    f.sample_rate_hz_ = rate;
    f.num_channels_ = 1;
    f.samples_per_channel_ = (uint16_t)(rate / 100);
    std::memcpy(f.data_, &v[at], (rate / 100) * sizeof(int16_t));
    return f;
}

// The fixture through the module, 10 ms at a time, far end first; the
// module is told the given delay.
std::vector<int16_t> RunModule(AudioProcessing* apm, const Fixture& f, int delay_ms) {
    const size_t frame = f.rate / 100;
    std::vector<int16_t> out(f.mic.size());
    for (size_t s = 0; s + frame <= f.mic.size(); s += frame) {
        AudioFrame far = FrameAt(f.far, s, f.rate);
        EXPECT_GE(apm->AnalyzeReverseStream(&far), 0);
        EXPECT_EQ(0, apm->set_stream_delay_ms(delay_ms));
        AudioFrame near = FrameAt(f.mic, s, f.rate);
        const int err = apm->ProcessStream(&near);
        if (err != 0) {
            ADD_FAILURE() << "frame at " << s << ": " << err;
            break;
        }
        std::memcpy(&out[s], near.data_, frame * sizeof(int16_t));
    }
    return out;
}

struct Collector : OutStream {
    std::vector<int16_t> samples;
    bool Write(const void* buf, int len) override {
        const auto* p = static_cast<const int16_t*>(buf);
        samples.insert(samples.end(), p, p + len / 2);
        return true;
    }
};

TEST(EchoEndToEnd, CancellersRemoveEchoThroughTheModule) {
    struct Case {
        bool mobile;
        int rate;
        double min_erle_db;
        int echo_ms = 100;   // the fixture's echo delay
        int told_ms = 100;   // the delay the module is told
    };
    // The last: a delay beyond the mobile canceller's far-end buffer at 16 kHz,
    // which dropped far end on every frame (about 5 dB).
    const Case cases[] = {{false, 16000, 20}, {false, 32000, 20}, {true, 8000, 10}, {true, 16000, 10},
                          {true, 16000, 10, 240, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.mobile ? "mobile " : "full-band ") << c.rate << " told "
                                        << c.told_ms);
        const Fixture& f = Get(c.rate, c.echo_ms);
        ASSERT_TRUE(f.ok());
        Apm apm = MakeApm(c.rate);
        Collector recorded;
        if (c.mobile) {
            ASSERT_EQ(0, apm->echo_control_mobile()->Enable(true));
        } else {
            ASSERT_EQ(0, apm->echo_cancellation()->Enable(true));
            ASSERT_EQ(0, apm->echo_cancellation()->enable_metrics(true));
            ASSERT_EQ(0, apm->echo_cancellation()->StartAecRecording(&recorded));
        }
        const auto out = RunModule(apm.get(), f, c.told_ms);
        const int lat = Latency(f.mic, out, size_t(6.9 * c.rate), size_t(8.5 * c.rate), c.rate / 50);
        const Measures m = Measure(f, out, lat);
        std::printf("%s %d: lat %d erle %.1f near %.2f dB dt %.2f frames %d/%d/%d\n",
                    c.mobile ? "aecm" : "aec", c.rate, lat, m.median_erle_db, m.near_only_db,
                    m.double_talk_corr, m.far_only_frames, m.near_only_frames, m.double_frames);
        ASSERT_GT(m.far_only_frames, 100);
        EXPECT_GE(m.median_erle_db, c.min_erle_db);
        EXPECT_LT(std::fabs(m.near_only_db), c.mobile ? 3.0 : 1.0);  // the talker is kept
        if (c.mobile) continue;

        // Metrics of the core, widened in its order: the echo return loss is
        // the fixture's 6 dB, the enhancement clearly positive.
        EchoCancellation::Metrics metrics;
        ASSERT_EQ(0, apm->echo_cancellation()->GetMetrics(&metrics));
        std::printf("erl %d erle %d rerl %d\n", metrics.values[5], metrics.values[9], metrics.values[1]);
        EXPECT_NEAR(metrics.values[5], 6, 4);
        EXPECT_GT(metrics.values[9], 10);
        EXPECT_EQ(metrics.values[1], metrics.values[5] + metrics.values[9]);

        // Recording: blocks of far, near and output once the start-up is
        // over; the near blocks are the microphone's low band, in order.
        ASSERT_EQ(0, apm->echo_cancellation()->StopAecRecording());
        ASSERT_EQ(0u, recorded.samples.size() % 192);
        const size_t blocks = recorded.samples.size() / 192;
        const size_t band = c.rate == 32000 ? f.mic.size() / 2 : f.mic.size();
        ASSERT_GT(blocks * 64, band - c.rate / 4);
        if (c.rate != 32000) {
            std::vector<int16_t> near;
            for (size_t b = 0; b < blocks; ++b)
                near.insert(near.end(), &recorded.samples[b * 192 + 64], &recorded.samples[b * 192 + 128]);
            const size_t skipped = band - near.size();
            size_t offset = 0;
            while (offset <= skipped &&
                   !std::equal(near.begin(), near.begin() + 640, f.mic.begin() + offset))
                ++offset;
            std::printf("recorded %zu blocks from sample %zu\n", blocks, offset);
            ASSERT_LE(offset, skipped);
            EXPECT_TRUE(std::equal(near.begin(), near.end(), f.mic.begin() + offset));
        }
    }
}

// The mobile core's echo path, through the module: its size, and a path
// read from one module given to another reads back the same.
TEST(EchoEndToEnd, MobileEchoPathMovesBetweenModules) {
    const Fixture& f = Get(8000, 100);
    ASSERT_TRUE(f.ok());
    Apm trained = MakeApm(8000);
    ASSERT_EQ(0, trained->echo_control_mobile()->Enable(true));
    RunModule(trained.get(), f, f.delay_ms);
    std::vector<uint8_t> path(130), fresh(130), back(130);
    EXPECT_EQ(AudioProcessing::kBadParameterError,
              trained->echo_control_mobile()->GetEchoPath(path.data(), 128));
    ASSERT_EQ(0, trained->echo_control_mobile()->GetEchoPath(path.data(), path.size()));

    Apm other = MakeApm(8000);
    ASSERT_EQ(0, other->echo_control_mobile()->Enable(true));
    ASSERT_EQ(0, other->echo_control_mobile()->GetEchoPath(fresh.data(), fresh.size()));
    EXPECT_NE(path, fresh);  // learning changed it
    ASSERT_EQ(0, other->echo_control_mobile()->SetEchoPath(path.data(), path.size()));
    ASSERT_EQ(0, other->echo_control_mobile()->GetEchoPath(back.data(), back.size()));
    EXPECT_EQ(path, back);
}

}  // namespace

}  // namespace echo_end_to_end_test
