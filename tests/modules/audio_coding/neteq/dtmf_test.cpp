// wexo:sanitize
// Telephone events: the queue's cases, and tones checked by spandsp's DTMF
// receiver (after sox to 8 kHz) and NumPy's FFT.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <cstring>
#include <sstream>

#include "modules/audio_coding/neteq/dtmf.h"
#include "modules/audio_coding/neteq/mcu_dsp_common.h"
#include "tests/modules/signal_processing/audio_oracles.h"
#include "tests/support/test_support.h"

namespace dtmf_test {

using namespace ruvedor;
using namespace wexo::test;
namespace audio = wexo::test::audio;

namespace {

const char kKeys[] = "0123456789*#ABCD";
const uint16_t kRates[] = {8000, 16000, 32000, 48000};

// 100 ms of the event's tone, then 100 ms of silence.
std::vector<int16_t> tone(int event, int volume, uint16_t fs)
{
    dtmf_tone_inst_t_ g{};
    g.reinit = 1;
    const int frame = fs / 100;
    std::vector<int16_t> out(static_cast<size_t>(20 * frame), 0);
    for (int f = 0; f < 10; ++f)
        EXPECT_EQ(RuveDorNetEQ_DTMFGenerate(&g, static_cast<int16_t>(event), static_cast<int16_t>(volume),
                                            out.data() + f * frame, fs, -1),
                  frame);
    return out;
}

std::string raw(const std::vector<int16_t>& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

TEST(NetEqDtmf, EveryEventAtEveryRateIsDetectedBySpandsp)
{
    TempDir dir;
    std::string numpyFiles;
    for (uint16_t fs : kRates) {
        std::string all;
        for (int e = 0; e < 16; ++e) all += raw(tone(e, 10, fs));
        const std::string path = dir.file("tones" + std::to_string(fs) + ".raw");
        writeFile(path, all);
        numpyFiles += " " + shellQuote(path) + " " + std::to_string(fs);
        const auto r = runOracle("sox -t raw -r " + std::to_string(fs) + " -e signed -b 16 -c 1 " + shellQuote(path) +
                                 " -t raw -r 8000 -e signed -b 16 -c 1 -");
        ASSERT_EQ(r.exitCode, 0);
        std::vector<int16_t> at8(r.out.size() / 2);
        std::memcpy(at8.data(), r.out.data(), at8.size() * 2);
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        ASSERT_NE(rx, nullptr);
        dtmf_rx(rx, at8.data(), static_cast<int>(at8.size()));
        char digits[64] = {0};
        dtmf_rx_get(rx, digits, 63);
        dtmf_rx_free(rx);
        EXPECT_STREQ(digits, kKeys) << fs << " Hz";
    }
    // Both frequencies of every event within 1 %, and event 11 at volume 10:
    // 941 Hz and 1477 Hz, the high tone at the level 5104, the low one 3 dB below.
    const auto r = runOracle(audio::python() + " -c " + shellQuote(R"PY(
import sys, numpy as np
args = sys.argv[1:]
for path, fs in zip(args[::2], args[1::2]):
    fs = int(fs); x = np.fromfile(path, dtype='<i2').astype(float).reshape(16, -1)
    for e in range(16):
        seg = x[e][: fs // 10]
        spec = np.abs(np.fft.rfft(seg * np.hanning(len(seg)))) / (np.hanning(len(seg)).sum() / 2)
        freqs = np.fft.rfftfreq(len(seg), 1.0 / fs)
        lo = np.argmax(np.where(freqs < 1000, spec, 0)); hi = np.argmax(np.where(freqs >= 1100, spec, 0))
        def peak(i):
            a, b, c = np.log(spec[i - 1]), np.log(spec[i]), np.log(spec[i + 1])
            f = (i + 0.5 * (a - c) / (a - 2 * b + c)) * fs / len(seg)
            w = np.hanning(len(seg)); n = np.arange(len(seg))
            return f, 2 * abs(np.sum(w * seg * np.exp(-2j * np.pi * f * n / fs))) / w.sum()
        (fl, al), (fh, ah) = peak(lo), peak(hi)
        print(fs, e, round(fl, 1), round(fh, 1), round(al), round(ah))
)PY") + numpyFiles);
    ASSERT_EQ(r.exitCode, 0);
    const double lowHz[4] = {697, 770, 852, 941}, highHz[4] = {1209, 1336, 1477, 1633};
    const int lowOf[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
    const int highOf[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
    std::istringstream in(r.out);
    int lines = 0, fs, e;
    double fl, fh, al, ah;
    while (in >> fs >> e >> fl >> fh >> al >> ah) {
        ++lines;
        SCOPED_TRACE(std::to_string(fs) + " Hz event " + std::to_string(e));
        EXPECT_NEAR(fl, lowHz[lowOf[e]], lowHz[lowOf[e]] / 100);
        EXPECT_NEAR(fh, highHz[highOf[e]], highHz[highOf[e]] / 100);
        EXPECT_NEAR(ah, 5104, 5104 * 0.03);
        EXPECT_NEAR(al, 5104 / std::sqrt(2.0), 5104 * 0.03);
    }
    EXPECT_EQ(lines, 64);
}

TEST(NetEqDtmf, GeneratorRefusesBadArguments)
{
    dtmf_tone_inst_t_ g{};
    int16_t out[480];
    EXPECT_EQ(RuveDorNetEQ_DTMFGenerate(&g, 1, 37, out, 8000, -1), -DTMF_DEC_PARAMETER_ERROR);
    EXPECT_EQ(RuveDorNetEQ_DTMFGenerate(&g, 16, 10, out, 8000, -1), -DTMF_DEC_PARAMETER_ERROR);
    EXPECT_EQ(RuveDorNetEQ_DTMFGenerate(&g, 1, 10, out, 8000, -2), -DTMF_DEC_PARAMETER_ERROR);
    EXPECT_EQ(RuveDorNetEQ_DTMFGenerate(&g, 1, 10, out, 11025, -1), -DTMF_GEN_UNKNOWN_SAMP_FREQ);
    dtmf_inst_t_ q;
    EXPECT_EQ(RuveDorNetEQ_DtmfDecoderInit(&q, 22050, 560), -DTMF_DEC_PARAMETER_ERROR);
    EXPECT_EQ(RuveDorNetEQ_DtmfDecoderInit(&q, 8000, -1), -DTMF_DEC_PARAMETER_ERROR);
}

std::string ev(int event, bool end, int volume, int duration)
{
    return std::string{static_cast<char>(event), static_cast<char>((end ? 0x80 : 0) | volume),
                       static_cast<char>(duration >> 8), static_cast<char>(duration & 0xFF)};
}

int insert(dtmf_inst_t_& q, const std::string& p, uint32_t ts)
{
    return RuveDorNetEQ_DtmfInsertEvent(&q, reinterpret_cast<const uint8_t*>(p.data()), static_cast<int16_t>(p.size()), ts);
}

// Events reported call by call from `from`, 80 samples apart, as a string.
std::string play(dtmf_inst_t_& q, uint32_t from, int calls)
{
    std::string out;
    for (int i = 0; i < calls; ++i) {
        int16_t e = -1, v = 0;
        const int n = RuveDorNetEQ_DtmfDecode(&q, &e, &v, from + 80u * static_cast<uint32_t>(i));
        out += n > 0 ? kKeys[e] : '.';
    }
    return out;
}

TEST(NetEqDtmf, QueueCases)
{
    dtmf_inst_t_ q;
    // A growing event with the end bit on its last packet: one entry, played to its end.
    ASSERT_EQ(RuveDorNetEQ_DtmfDecoderInit(&q, 8000, 560), 0);
    ASSERT_EQ(insert(q, ev(5, false, 10, 160), 1000), 0);
    ASSERT_EQ(insert(q, ev(5, false, 10, 320), 1000), 0);
    ASSERT_EQ(insert(q, ev(5, true, 10, 480), 1000), 0);
    ASSERT_EQ(q.EventBufferSize, 1);
    EXPECT_EQ(q.EventQueueEndTime[0], 1480u);
    EXPECT_EQ(play(q, 840, 10), "..555555..");  // from 1000 to 1480: six 80-sample frames

    // A fifth distinct event replaces the fourth.
    ASSERT_EQ(RuveDorNetEQ_DtmfDecoderInit(&q, 8000, 560), 0);
    for (int e = 1; e <= 5; ++e) ASSERT_EQ(insert(q, ev(e, false, 10, 160), 1000u * static_cast<uint32_t>(e)), 0);
    ASSERT_EQ(q.EventBufferSize, 4);
    EXPECT_EQ(q.EventQueue[3], 5);
    EXPECT_EQ(q.EventQueue[2], 3);

    // The end packet is lost: the event keeps playing while its end lies within
    // 560 samples of the frame start; the first frame beyond plays and removes it.
    ASSERT_EQ(RuveDorNetEQ_DtmfDecoderInit(&q, 8000, 560), 0);
    ASSERT_EQ(insert(q, ev(9, false, 10, 400), 2000), 0);
    const std::string s = play(q, 2000, 20);
    EXPECT_EQ(s.find('.'), 14u);  // frames at 2000 .. 3040; 3040 is 640 past the end
    EXPECT_EQ(q.EventBufferSize, 0);

    // Unknown events and volumes are ignored; a wrong size is refused.
    ASSERT_EQ(RuveDorNetEQ_DtmfDecoderInit(&q, 16000, 1120), 0);
    EXPECT_EQ(insert(q, ev(16, false, 10, 160), 0), 0);
    EXPECT_EQ(insert(q, ev(3, false, 37, 160), 0), 0);
    EXPECT_EQ(q.EventBufferSize, 0);
    EXPECT_EQ(insert(q, std::string(3, '\0'), 0), -DTMF_INSERT_ERROR);
}

} // namespace

}  // namespace dtmf_test
