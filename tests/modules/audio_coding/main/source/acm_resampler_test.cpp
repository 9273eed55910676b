// 10 ms blocks between the coding module's rates: copies, conversions that
// keep a tone's frequency across blocks, switching pairs, refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/audio_coding/main/source/acm_resampler.h"

using namespace ruvedor;

namespace {

TEST(ACMResampler, CopiesConvertsAndSwitches)
{
    ACMResampler r;
    // Equal rates, two channels: 320 samples copied, 160 per channel returned.
    std::vector<int16_t> in(960), out(960, -1);
    for (int i = 0; i < 320; ++i) in[i] = static_cast<int16_t>(i);
    EXPECT_EQ(r.Resample10Msec(in.data(), 16000, out.data(), 16000, 2), 160);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(out[i], i);
    EXPECT_EQ(out[320], -1);

    // 48 kHz to 8 kHz mono, block after block: a 500 Hz tone stays a 500 Hz tone.
    std::vector<int16_t> all;
    for (int b = 0; b < 10; ++b) {
        for (int i = 0; i < 480; ++i) in[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * (480 * b + i) / 48000.0));
        ASSERT_EQ(r.Resample10Msec(in.data(), 48000, out.data(), 8000, 1), 80);
        all.insert(all.end(), out.begin(), out.begin() + 80);
    }
    double best = 0, err = 0, ref = 0;
    int bestLag = 0;
    for (int lag = 0; lag < 16; ++lag) {
        double c = 0;
        for (int i = 200; i < 700; ++i) c += all[i] * std::sin(2 * M_PI * 500 * (i - lag) / 8000.0);
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    for (int i = 200; i < 700; ++i) {
        const double e = 8000 * std::sin(2 * M_PI * 500 * (i - bestLag) / 8000.0);
        err += (all[i] - e) * (all[i] - e);
        ref += e * e;
    }
    EXPECT_LT(err / ref, 0.05);  // continuous across block edges

    // Alternating pairs on one object start afresh each time and still give whole blocks.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(r.Resample10Msec(in.data(), 16000, out.data(), 32000, 1), 320);
        EXPECT_EQ(r.Resample10Msec(in.data(), 32000, out.data(), 8000, 2), 80);
    }
    EXPECT_EQ(r.Resample10Msec(in.data(), 16000, out.data(), 8000, 3), -1);
    EXPECT_EQ(r.Resample10Msec(nullptr, 16000, out.data(), 8000, 1), -1);
}

} // namespace
