// Tempo scaling: the rate table, the pitch search on tones and silence, the
// fade of repeated periods and the merge back into real samples, and the
// shrink and expand budgets; a tone stretched or squeezed keeps its period.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/utility/source/tempo_scaling.h"

namespace ruvedor {
namespace tempo_scaling_test {

namespace {

std::vector<int16_t> Tone(int32_t period, size_t count, double amplitude = 10000.0,
                          size_t room = 0)
{
    std::vector<int16_t> s(count + room, 0);
    for (size_t i = 0; i < count; ++i)
        s[i] = int16_t(amplitude * std::sin(2.0 * M_PI * double(i) / double(period)));
    return s;
}

// Mean distance between rising zero crossings, in samples.
double MeanPeriod(const int16_t* s, size_t count)
{
    std::vector<size_t> rising;
    for (size_t i = 1; i < count; ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
            rising.push_back(i);
    if (rising.size() < 2)
        return 0;
    return double(rising.back() - rising.front()) / double(rising.size() - 1);
}

TEST(TempoScaling, ParametersAndPitchPerRate)
{
    struct Case {
        int32_t f, pitchmin, pitchmax, pitchdiff, corrlen, corrbuflen, framesz;
        int32_t tonePeriod;  // a tone whose pitch the search must find
    } cases[] = {
        {8000, 40, 120, 80, 120, 240, 80, 100},
        {16000, 80, 240, 160, 240, 480, 160, 200},
        {48000, 240, 720, 480, 720, 1440, 480, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        TempoScaling t(c.f);
        EXPECT_EQ(c.pitchmin, t.pitchmin);
        EXPECT_EQ(c.pitchmax, t.pitchmax);
        EXPECT_EQ(c.pitchdiff, t.pitchdiff);
        EXPECT_EQ(c.corrlen, t.corrlen);
        EXPECT_EQ(c.corrbuflen, t.corrbuflen);
        EXPECT_EQ(c.framesz, t.framesz);
        const auto tone = Tone(c.tonePeriod, size_t(c.corrbuflen));
        t.LoadAndSearch(tone.data() + tone.size(), c.corrbuflen);
        EXPECT_EQ(c.tonePeriod, t.pitch);
        EXPECT_EQ(c.tonePeriod / 4, t.poverlap);
        EXPECT_FLOAT_EQ(0.2f / float(c.tonePeriod), t.attenincr);
        // Silence: every score is 0, so the coarse search keeps its last lag
        // and the fine search the one below it.
        const std::vector<int16_t> silence(size_t(c.corrbuflen), 0);
        t.LoadAndSearch(silence.data() + silence.size(), c.corrbuflen);
        EXPECT_EQ(c.pitchmin + 1, t.pitch);
    }
}

TEST(TempoScaling, RepeatedPeriodsFadeOutAndMergeFromTheirGain)
{
    TempoScaling t(8000);
    // A constant signal: each synthetic sample shows the gain it got.
    const int16_t level = 10000;
    std::vector<int16_t> out(240 + 7 * 120, level);
    t.LoadAndSearch(out.data() + 240, 240);
    const int32_t P = t.pitch;
    int32_t at = 240;
    for (int period = 0; period < 7; ++period, at += P) {
        t.histlen = at;
        ASSERT_EQ(0, t.doplc(out.data() + at));
    }
    const double step = 0.2 / P;
    const double starts[7] = {1.0, 1.0, 0.8, 0.6, 0.4, 0.2, 0.0};
    for (int period = 0; period < 7; ++period) {
        SCOPED_TRACE(period);
        const int16_t* s = out.data() + 240 + period * P;
        if (period == 0) {
            for (int32_t i = 0; i < P; ++i)
                EXPECT_EQ(level, s[i]);
            continue;
        }
        const double first = period < 6 ? starts[period] : 0.0;
        const double last = period < 6 ? std::max(0.0, first - step * (P - 1)) : 0.0;
        EXPECT_NEAR(level * first, s[0], 1.0);
        EXPECT_NEAR(level * last, s[P - 1], 2.0);
    }
    EXPECT_EQ(6, t.erasecnt);

    // After three periods the merge starts from gain 0.6 on the synthetic part.
    TempoScaling m(8000);
    std::vector<int16_t> buf(240 + 3 * 120 + 80, level);
    m.LoadAndSearch(buf.data() + 240, 240);
    int32_t end = 240;
    for (int period = 0; period < 3; ++period, end += m.pitch) {
        m.histlen = end;
        m.doplc(buf.data() + end);
    }
    std::vector<int16_t> real(80, 0);
    ASSERT_EQ(0, m.addgoodframe(real.data(), 8000, 80));
    const int32_t n = m.poverlap;
    EXPECT_NEAR(0.6 * level * (1.0 - 1.0 / n), real[0], 1.0);
    EXPECT_EQ(0, real[size_t(n - 1)]);  // the real weight reached 1
    EXPECT_EQ(0, real[size_t(n)]);      // past the overlap nothing changed
    EXPECT_EQ(0, m.erasecnt);
    // Without synthetic periods before, nothing changes.
    const std::vector<int16_t> merged = real;
    ASSERT_EQ(0, m.addgoodframe(real.data(), 8000, 80));
    EXPECT_EQ(merged, real);
}

TEST(TempoScaling, ShrinkBudgets)
{
    TempoScaling t(8000);
    auto small = Tone(100, 80);
    EXPECT_EQ(0, t.hardshrink(small.data(), 8000, 80, 1000));
    EXPECT_EQ(0, t.hardshrink(small.data(), 8000, 80, 0));

    auto tone = Tone(100, 1920);
    const int32_t removed = t.hardshrink(tone.data(), 8000, 1920, 480);
    EXPECT_GT(removed, 440);
    EXPECT_LT(removed, 600);
    // Whole periods of a pure tone went, so it keeps its period.
    EXPECT_EQ(0, removed % 100);
    EXPECT_NEAR(100.0, MeanPeriod(tone.data(), size_t(1920 - removed)), 1.0);
}

TEST(TempoScaling, ExpandBudgetsAndPeriodKept)
{
    // One segment of 80 samples: the multiple of the pitch nearest to 80
    // (a half period rounds up), lowered to at most 40 + pitchmin.
    struct Case {
        double amplitude;
        int32_t pitch;
        int32_t added;
    } cases[] = {{10000.0, 40, 80}, {0.0, 41, 41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        TempoScaling t(8000);
        auto s = Tone(40, 80, c.amplitude, 40 + 40);
        EXPECT_EQ(c.added, t.hardexpand(s.data(), 8000, 80, 40));
        EXPECT_EQ(c.pitch, t.pitch);
    }

    // A 16 kHz tone of period 200 stretched by half its length.
    TempoScaling t(16000);
    const int32_t n = 3200;
    auto s = Tone(200, size_t(n), 10000.0, size_t(n / 2 + 80));
    const int32_t added = t.hardexpand(s.data(), 16000, n, n / 2);
    EXPECT_GT(added, n / 2 - 200);
    EXPECT_LE(added, n / 2 + 80);
    EXPECT_NEAR(200.0, MeanPeriod(s.data(), size_t(n + added)), 2.0);
}

TEST(TempoScaling, OtherFrequencyRefused)
{
    TempoScaling t(8000);
    std::vector<int16_t> s(480, 0);
    EXPECT_EQ(-1, t.hardshrink(s.data(), 16000, 160, 80));
    EXPECT_EQ(-1, t.hardexpand(s.data(), 16000, 160, 80));
    EXPECT_EQ(-1, t.addgoodframe(s.data(), 16000, 160));
}

} // namespace

}  // namespace tempo_scaling_test
} // namespace ruvedor
