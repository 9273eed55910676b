// wexo:sanitize
// In-band DTMF: tones found by spandsp's receiver after sox, coefficient
// tables against NumPy, levels against sox stats, block counts, the queue.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/modules/signal_processing/audio_oracles.h"
#include "tests/support/test_support.h"
#include "voice_engine/main/source/dtmf_inband.h"
#include "voice_engine/main/source/dtmf_inband_queue.h"

namespace dtmf_inband_test {

namespace {

using ruvedor::DtmfInband;
using ruvedor::DtmfInbandQueue;
using namespace wexo::test;

const char kKeys[] = "0123456789*#ABCD";

// A timed tone of `ms`, generated block by block as the channel does.
std::vector<int16_t> tone(DtmfInband& g, int event, int ms, int att)
{
    std::vector<int16_t> out;
    EXPECT_EQ(0, g.AddTone(static_cast<uint8_t>(event), ms, att));
    while (g.IsAddingTone()) {
        int16_t block[320];
        uint16_t n = 0;
        EXPECT_EQ(0, g.Get10msTone(block, n));
        out.insert(out.end(), block, block + n);
    }
    return out;
}

std::string raw(const std::vector<int16_t>& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

std::vector<int16_t> resampleTo8k(const std::string& path, int fs)
{
    const auto r = runOracle("sox -t raw -r " + std::to_string(fs) + " -e signed -b 16 -c 1 " + shellQuote(path) +
                             " -t raw -r 8000 -e signed -b 16 -c 1 -");
    EXPECT_EQ(0, r.exitCode);
    std::vector<int16_t> at8(r.out.size() / 2);
    std::memcpy(at8.data(), r.out.data(), at8.size() * 2);
    return at8;
}

TEST(DtmfInband, EveryEventAtEveryRateIsFoundBySpandsp)
{
    TempDir dir;
    for (int fs : {8000, 16000, 32000}) {
        DtmfInband g(1);
        g.Init();
        ASSERT_EQ(0, g.SetSampleRate(static_cast<uint16_t>(fs)));
        std::vector<int16_t> all;
        for (int e = 0; e < 16; ++e) {
            const auto t = tone(g, e, 100, 10);
            all.insert(all.end(), t.begin(), t.end());
            all.resize(all.size() + static_cast<size_t>(fs / 10), 0);  // 100 ms pause
        }
        const std::string path = dir.file("tones" + std::to_string(fs) + ".raw");
        ASSERT_TRUE(writeFile(path, raw(all)));
        auto at8 = resampleTo8k(path, fs);
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, rx);
        dtmf_rx(rx, at8.data(), static_cast<int>(at8.size()));
        char digits[64] = {0};
        dtmf_rx_get(rx, digits, 63);
        dtmf_rx_free(rx);
        EXPECT_STREQ(kKeys, digits) << fs << " Hz";
    }
}

TEST(DtmfInband, CoefficientTablesMatchNumPy)
{
    const auto r = runOracle(wexo::test::audio::python() + " -c " + shellQuote(R"PY(
import numpy as np
f = np.array([697, 770, 852, 941, 1209, 1336, 1477, 1633], dtype=float)
for fs in (8000, 16000, 32000):
    print(' '.join(str(int(v)) for v in np.round(2 * np.cos(2 * np.pi * f / fs) * 2**14)))
    print(' '.join(str(int(v)) for v in np.round(np.sin(2 * np.pi * f / fs) * 2**14)))
print(' '.join(str(int(v)) for v in np.round(16141 * 10 ** (-np.arange(37) / 20.0))))
)PY"));
    ASSERT_EQ(0, r.exitCode);
    std::istringstream in(r.out);
    const int16_t* tables[] = {ruvedor::Dtmf_a_times2Tab8Khz,  ruvedor::Dtmf_ym2Tab8Khz,
                               ruvedor::Dtmf_a_times2Tab16Khz, ruvedor::Dtmf_ym2Tab16Khz,
                               ruvedor::Dtmf_a_times2Tab32Khz, ruvedor::Dtmf_ym2Tab32Khz};
    // The 697 Hz entries at 8 kHz are the generator's long-standing values,
    // 2 and 1 steps from the rounded ones (697.12 Hz: well inside Q.23's 1.5 %).
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 8; ++i) {
            int v = 0;
            ASSERT_TRUE(in >> v);
            if (t < 2 && i == 0)
                EXPECT_EQ(t == 0 ? v - 2 : v - 1, tables[t][i]);
            else
                EXPECT_NEAR(v, tables[t][i], 1) << "table " << t << " entry " << i;
        }
    for (int db = 0; db <= 36; ++db) {
        int v = 0;
        ASSERT_TRUE(in >> v);
        EXPECT_NEAR(v, ruvedor::Dtmf_dBm0kHz[db], 1) << db << " dB";
    }
}

double rmsDb(const std::string& path, int fs)
{
    const auto r = runOracle("sox -t raw -r " + std::to_string(fs) + " -e signed -b 16 -c 1 " + shellQuote(path) +
                             " -n stats 2>&1");
    EXPECT_EQ(0, r.exitCode);
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("RMS lev dB", 0) == 0)
            return std::stod(line.substr(10));
    ADD_FAILURE() << r.out;
    return 0;
}

TEST(DtmfInband, LevelFallsOneDecibelPerDecibelOfAttenuation)
{
    TempDir dir;
    for (int fs : {8000, 32000}) {
        double reference = 0;
        for (int att : {0, 1, 2, 3, 6, 10, 15, 20, 27, 36}) {
            DtmfInband g(1);
            g.Init();
            g.SetSampleRate(static_cast<uint16_t>(fs));
            const std::string path = dir.file("att" + std::to_string(att) + ".raw");
            ASSERT_TRUE(writeFile(path, raw(tone(g, 5, 1000, att))));
            const double level = rmsDb(path, fs);
            if (att == 0)
                reference = level;
            EXPECT_NEAR(reference - att, level, 0.2) << att << " dB at " << fs << " Hz";
        }
    }
}

TEST(DtmfInband, TimedTonesAreWholeBlocks)
{
    DtmfInband g(1);
    g.Init();
    uint16_t rate = 0;
    g.GetSampleRate(rate);
    EXPECT_EQ(8000, rate);
    EXPECT_FALSE(g.IsAddingTone());
    EXPECT_EQ(1000u, g.DelaySinceLastTone());

    int blocks = 0;
    ASSERT_EQ(0, g.AddTone(1, 100, 0));
    std::vector<int16_t> all;
    while (g.IsAddingTone()) {
        int16_t block[320];
        uint16_t n = 0;
        ASSERT_EQ(0, g.Get10msTone(block, n));
        ASSERT_EQ(80, n);
        ++blocks;
    }
    EXPECT_EQ(10, blocks);
    EXPECT_EQ(0u, g.DelaySinceLastTone());
    g.UpdateDelaySinceLastTone();
    EXPECT_EQ(10u, g.DelaySinceLastTone());

    // 25 ms rounds up to three blocks; at 32 kHz they hold 320 samples.
    ASSERT_EQ(0, g.SetSampleRate(32000));
    EXPECT_EQ(960u, tone(g, 3, 25, 0).size());
    // A rate change restarts the tone's full length.
    ASSERT_EQ(0, g.AddTone(4, 40, 0));
    ASSERT_EQ(0, g.SetSampleRate(16000));
    ASSERT_EQ(0, g.ResetTone());
    int16_t block[320];
    uint16_t n = 0;
    int restarted = 0;
    while (g.IsAddingTone() && restarted < 10) {
        g.Get10msTone(block, n);
        EXPECT_EQ(160, n);
        ++restarted;
    }
    EXPECT_EQ(4, restarted);
}

TEST(DtmfInband, ArgumentsAndOngoingTones)
{
    DtmfInband g(1);
    g.Init();
    for (uint16_t bad : {0, 11025, 44100, 48000})
        EXPECT_EQ(-1, g.SetSampleRate(bad)) << bad;
    EXPECT_EQ(-1, g.AddTone(16, 100, 0));
    EXPECT_EQ(-1, g.AddTone(0, 100, 37));
    EXPECT_EQ(-1, g.AddTone(0, 100, -1));
    EXPECT_EQ(-1, g.StartTone(16, 0));
    EXPECT_EQ(-1, g.StartTone(0, 37));
    EXPECT_FALSE(g.IsAddingTone());

    ASSERT_EQ(0, g.AddTone(1, 1000, 0));
    EXPECT_EQ(-1, g.StartTone(2, 0));  // a timed tone runs
    EXPECT_EQ(0, g.StopTone());        // and is not stopped by StopTone
    EXPECT_TRUE(g.IsAddingTone());
    // A new timed tone replaces it: 20 ms of event 9, then done.
    ASSERT_EQ(0, g.AddTone(9, 20, 0));
    int16_t block[320];
    uint16_t n = 0;
    g.Get10msTone(block, n);
    g.Get10msTone(block, n);
    EXPECT_FALSE(g.IsAddingTone());

    // An untimed tone runs until StopTone.
    ASSERT_EQ(0, g.StartTone(11, 3));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(0, g.Get10msTone(block, n));
    EXPECT_TRUE(g.IsAddingTone());
    EXPECT_EQ(-1, g.AddTone(0, 10, 40));
    EXPECT_EQ(0, g.StopTone());
    EXPECT_FALSE(g.IsAddingTone());
}

TEST(DtmfInband, ConsecutiveBlocksJoinWithoutABreak)
{
    // Ten 10 ms blocks are one run of each resonator: started at y[-2] = sin w,
    // y[-1] = 0, it gives y[n] = -sin(w (n + 1)), with w the frequency that the
    // Q14 coefficient stands for. Rounding stays within a few steps.
    DtmfInband g(1);
    g.Init();
    const auto t = tone(g, 5, 100, 0);  // 770 Hz and 1336 Hz at 8 kHz
    ASSERT_EQ(800u, t.size());
    const double wLow = std::acos(ruvedor::Dtmf_a_times2Tab8Khz[1] / 32768.0);
    const double wHigh = std::acos(ruvedor::Dtmf_a_times2Tab8Khz[5] / 32768.0);
    const double aLow = ruvedor::Dtmf_ym2Tab8Khz[1] / std::sin(wLow);
    const double aHigh = ruvedor::Dtmf_ym2Tab8Khz[5] / std::sin(wHigh);
    double worst = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const double n = static_cast<double>(i) + 1;
        const double low = -aLow * std::sin(wLow * n);
        const double high = -aHigh * std::sin(wHigh * n);
        const double expect = (low * 23171 / 32768.0 + high) * 16141 / 16384;
        worst = std::max(worst, std::fabs(expect - t[i]));
    }
    EXPECT_LT(worst, 40);
}

TEST(DtmfInbandQueue, HoldsTwentyTonesOldestFirst)
{
    DtmfInbandQueue q(1);
    uint16_t len = 0;
    uint8_t level = 0;
    EXPECT_FALSE(q.PendingDtmf());
    EXPECT_EQ(-1, q.NextDtmf(&len, &level));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(0, q.AddDtmf(static_cast<uint8_t>(i % 16), static_cast<uint16_t>(100 + i),
                               static_cast<uint8_t>(i)));
    EXPECT_EQ(-1, q.AddDtmf(1, 100, 0));
    EXPECT_TRUE(q.PendingDtmf());
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(i % 16, q.NextDtmf(&len, &level));
        EXPECT_EQ(100 + i, len);
        EXPECT_EQ(i, level);
    }
    EXPECT_EQ(-1, q.NextDtmf(&len, &level));
    EXPECT_EQ(0, q.AddDtmf(7, 40, 3));
    q.ResetDtmf();
    EXPECT_FALSE(q.PendingDtmf());
}

} // namespace

}  // namespace dtmf_inband_test
