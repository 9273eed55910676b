// wexo:sanitize
// In-band DTMF detection: every digit at every playout rate with twist, noise
// and length varied, compared with spandsp's dtmf_rx; the rejections; tones
// made by NetEQ's generator detected back.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_coding/main/source/acm_dtmf_detection.h"
#include "modules/audio_coding/neteq/dtmf.h"

using namespace ruvedor;

namespace {

// Synthetic two-tone signals are pushed through ACMDTMFDetection, and what it reports is folded
// into a short string that the tests compare with the digits put in. dtmf() makes the samples,
// feed() cuts them into 10 ms blocks and turns the reports into text, and spandsp() decodes the
// same 8 kHz samples with an independent detector. An event number from 0 to 15 indexes this
// string and both frequency maps, so the three tables must keep the same order. A detector has to
// be enabled before its first block, and it carries state from block to block, so the tests make a
// new one for each signal.
const char kKeys[] = "0123456789*#ABCD";
const double kLow[4] = {697, 770, 852, 941}, kHigh[4] = {1209, 1336, 1477, 1633};
// Row and column of each event: event 0 takes row 3 and column 1, so 941 Hz with 1336 Hz, and
// event 10, the '*', takes row 3 and column 0, so 941 Hz with 1209 Hz.
const int kLowOf[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
const int kHighOf[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

// `ms` of event `e` (then `gapMs` of silence) at `fs`; the column `twistDb` below the row; white noise at `snrDb`.
std::vector<int16_t> dtmf(int e, int fs, int ms, double twistDb, double snrDb, int gapMs, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0, 1);
    // A twist of 9 dB gives b = 7000 * 0.355, about 2484. A negative twist makes the column the
    // louder one: -3 dB gives about 9888, and the sum of both peaks, 16888, still fits in 16 bits.
    const double a = 7000, b = a * std::pow(10, -twistDb / 20);
    // Two sines have a mean power of (a² + b²) / 2, so the root is the signal's RMS and the noise
    // is scaled down from that.
    const double noise = std::sqrt((a * a + b * b) / 2) * std::pow(10, -snrDb / 20);
    std::vector<int16_t> s(static_cast<size_t>(fs * (ms + gapMs) / 1000));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / fs;
        double v = i < static_cast<size_t>(fs * ms / 1000)
                       ? a * std::sin(2 * M_PI * kLow[kLowOf[e]] * t) + b * std::sin(2 * M_PI * kHigh[kHighOf[e]] * t)
                       : 0;
        // Ratios of 100 dB and more mean no noise at all; the tables below pass 200 for a clean
        // signal. The gap gets the same noise as the tone.
        v += snrDb < 100 ? noise * g(rng) : 0;
        s[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
    return s;
}

// Digits reported (start of each run), with '.' for each end report.
std::string feed(ACMDTMFDetection& d, const std::vector<int16_t>& s, int fs)
{
    std::string out;
    // Starting from 999, the end-report value, lets the first digit count as new. After an end
    // report the same digit counts again, while repeated reports of one held key are merged.
    int16_t last = 999;
    const int n = fs / 100;
    // A tail shorter than 10 ms is not fed.
    for (size_t off = 0; off + n <= s.size(); off += n) {
        bool detected = false;
        int16_t tone = -1;
        EXPECT_EQ(d.Detect(s.data() + off, static_cast<uint16_t>(n), fs, detected, tone), 0);
        if (!detected) continue;
        if (tone == 999) out += '.';
        else if (tone != last) out += kKeys[tone];
        last = tone;
    }
    return out;
}

std::string spandsp(const std::vector<int16_t>& at8k)
{
    // With no callback given, spandsp queues the digits it finds until dtmf_rx_get fetches them.
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    std::vector<int16_t> x = at8k;
    dtmf_rx(rx, x.data(), static_cast<int>(x.size()));
    char digits[64] = {0};
    dtmf_rx_get(rx, digits, 63);
    dtmf_rx_free(rx);
    return digits;
}

TEST(ACMDTMFDetection, DigitsAtEveryRateAgreeWithSpandspOnClearCases)
{
    struct Cond {
        double twistDb, snrDb;
        int ms;
        bool clear;  // both detectors must find the digit
    };
    const Cond conds[] = {{0, 200, 80, true}, {-3, 30, 60, true}, {-2, 30, 100, true}, {9, 200, 80, false}};
    for (int fs : {8000, 16000, 32000, 48000}) {
        for (const Cond& c : conds) {
            for (int e = 0; e < 16; ++e) {
                SCOPED_TRACE(std::to_string(fs) + " Hz, digit " + kKeys[e] + ", twist " + std::to_string(c.twistDb));
                ACMDTMFDetection d;
                ASSERT_EQ(d.Enable(), 0);
                // The seed depends only on digit and rate, so a failing case repeats with the same
                // noise. The 60 ms gap gives the detector time to send the end report that the
                // expected '.' stands for.
                const auto s = dtmf(e, fs, c.ms, c.twistDb, c.snrDb, 60, static_cast<unsigned>(e + fs));
                const std::string got = feed(d, s, fs);
                if (c.clear) {
                    EXPECT_EQ(got, std::string(1, kKeys[e]) + ".");
                    if (fs == 8000) {
                        EXPECT_EQ(spandsp(s), std::string(1, kKeys[e]));
                    }
                } else {
                    EXPECT_EQ(got, "") << "column 9 dB below the row fails the twist test";
                }
            }
        }
    }
}

TEST(ACMDTMFDetection, RejectionsAndBlockRules)
{
    ACMDTMFDetection d;
    bool detected = false;
    int16_t tone = -1;
    int16_t block[480] = {};
    EXPECT_EQ(d.Detect(block, 80, 8000, detected, tone), -1);  // not enabled
    d.Enable();
    EXPECT_EQ(d.Detect(block, 100, 16000, detected, tone), -1);
    // 10 ms at 16 kHz is 160 samples, which is why the 100 above were refused.
    EXPECT_EQ(d.Detect(block, 160, 16000, detected, tone), 0);
    // Silence never gives a digit.
    EXPECT_EQ(feed(d, std::vector<int16_t>(8000, 0), 8000), "");
    // feed() has its own flag, so this one still holds the result of the silent 160-sample block.
    EXPECT_FALSE(detected);
    // Back to back, changing at an analysis block edge (8 x 102 samples): no end report between them.
    ACMDTMFDetection b;
    b.Enable();
    // 102 ms is 816 samples, which falls inside the eleventh 80-sample call (800 to 879), so the
    // detector has to regroup its input across calls for the edge to line up.
    auto s = dtmf(1, 8000, 102, 0, 200, 0, 1);
    const auto t = dtmf(9, 8000, 80, 0, 200, 60, 2);
    s.insert(s.end(), t.begin(), t.end());
    EXPECT_EQ(feed(b, s, 8000), "19.");
}

TEST(ACMDTMFDetection, NetEqToneGeneratorIsDetectedBack)
{
    for (uint16_t fs : {8000, 16000, 32000, 48000}) {
        for (int e = 0; e < 16; ++e) {
            // One generator instance serves all eight calls, so the blocks join into a single 80
            // ms tone.
            dtmf_tone_inst_t_ g{};
            g.reinit = 1;
            std::vector<int16_t> s;
            for (int k = 0; k < 8; ++k) {
                int16_t buf[480];
                const int n = RuveDorNetEQ_DTMFGenerate(&g, static_cast<int16_t>(e), 10, buf, fs, -1);
                ASSERT_EQ(n, fs / 100);
                s.insert(s.end(), buf, buf + n);
            }
            // Six blocks of silence, 60 ms, bring out the end report.
            s.insert(s.end(), static_cast<size_t>(fs / 100 * 6), 0);
            ACMDTMFDetection d;
            d.Enable();
            EXPECT_EQ(feed(d, s, fs), std::string(1, kKeys[e]) + ".") << fs << " Hz digit " << kKeys[e];
        }
    }
}

} // namespace
