// wexo:sanitize
// Comfort noise: SID format cases, and noise regenerated from our SIDs
// measured by sox (level) and NumPy (spectral envelope).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "modules/audio_coding/codecs/cng/cng.h"
#include "tests/modules/signal_processing/audio_oracles.h"
#include "tests/support/test_support.h"

namespace cng_test {

using namespace ruvedor;
using namespace wexo::test;
namespace audio = wexo::test::audio;

namespace {

// Encodes background sound into small SID packets, regenerates noise from them and checks its
// level and spectrum, along with the error codes. The Enc and Dec wrappers create, initialise and
// free their instances, so the tests for uninitialised use create raw ones by hand. In the noise
// test each 80-sample block is encoded, a SID that comes out updates the decoder, and then a block
// is generated. The results go to sox for the level and to one NumPy run for the envelope, whose
// output lines must stay in the order of the case names.
struct Enc {
    RuveDorCngEncInst* e = nullptr;
    Enc(uint16_t fs, int16_t interval, int16_t quality)
    {
        RuveDorCng_CreateEnc(&e);
        EXPECT_EQ(RuveDorCng_InitEnc(e, fs, interval, quality), 0);
    }
    ~Enc() { RuveDorCng_FreeEnc(e); }
};

struct Dec {
    RuveDorCngDecInst* d = nullptr;
    Dec()
    {
        RuveDorCng_CreateDec(&d);
        RuveDorCng_InitDec(d);
    }
    ~Dec() { RuveDorCng_FreeDec(d); }
};

TEST(ComfortNoise, SidFormatAndTiming)
{
    Enc enc(8000, 200, 8);
    std::vector<int16_t> silence(80, 0);
    uint8_t sid[16];
    int16_t len = -1;
    // Forced, so a SID comes at once: 1 level byte and 8 coefficient bytes.
    ASSERT_EQ(RuveDorCng_Encode(enc.e, silence.data(), 80, sid, &len, 1), 9);
    ASSERT_EQ(len, 9);
    EXPECT_EQ(sid[0], 94);
    // With 8 coefficients a byte holds the value plus 127, so 127 stands for zero and silence has
    // a flat spectrum.
    for (int i = 1; i < 9; ++i) EXPECT_EQ(sid[i], 127) << i;
    // Unforced calls wait for the interval: 10 ms after the forced SID, 190 more.
    int calls = 0;
    // Each call covers 80 samples, 10 ms, so an interval of 200 ms takes 20 calls. The limit of
    // 100 ends the loop if no SID ever comes.
    do {
        ++calls;
        ASSERT_GE(RuveDorCng_Encode(enc.e, silence.data(), 80, sid, &len, 0), 0);
    } while (len == 0 && calls < 100);
    EXPECT_EQ(calls, 20);
    EXPECT_EQ(len, 9);

    // The vector holds 80 samples, so the count of 641 must be refused before any sample is read.
    EXPECT_EQ(RuveDorCng_Encode(enc.e, silence.data(), 641, sid, &len, 1), -1);
    Dec dec;
    std::vector<int16_t> out(700);
    EXPECT_EQ(RuveDorCng_Generate(dec.d, out.data(), 641, 0), -1);
    EXPECT_EQ(RuveDorCng_GetErrorCodeDec(dec.d), CNG_DISALLOWED_FRAME_SIZE);

    // Created but not initialised, which Enc cannot offer. Each refused call leaves its own error
    // code, read before the next call replaces it.
    RuveDorCngEncInst* raw = nullptr;
    ASSERT_EQ(RuveDorCng_CreateEnc(&raw), 0);
    EXPECT_EQ(RuveDorCng_Encode(raw, silence.data(), 80, sid, &len, 1), -1);
    EXPECT_EQ(RuveDorCng_GetErrorCodeEnc(raw), CNG_ENCODER_NOT_INITIATED);
    EXPECT_EQ(RuveDorCng_InitEnc(raw, 8000, 100, 13), -1);
    EXPECT_EQ(RuveDorCng_GetErrorCodeEnc(raw), CNG_DISALLOWED_LPC_ORDER);
    EXPECT_EQ(RuveDorCng_InitEnc(raw, 0, 100, 8), -1);
    EXPECT_EQ(RuveDorCng_GetErrorCodeEnc(raw), CNG_DISALLOWED_SAMPLING_FREQUENCY);
    RuveDorCng_FreeEnc(raw);

    RuveDorCngDecInst* rawDec = nullptr;
    ASSERT_EQ(RuveDorCng_CreateDec(&rawDec), 0);
    uint8_t loud[9] = {120, 127, 127, 127, 127, 127, 127, 127, 127};
    EXPECT_EQ(RuveDorCng_UpdateSid(rawDec, loud, 9), -1);
    EXPECT_EQ(RuveDorCng_GetErrorCodeDec(rawDec), CNG_DECODER_NOT_INITIATED);
    RuveDorCng_FreeDec(rawDec);
    // An initialised decoder takes the same bytes, even after the refused frame size above.
    EXPECT_EQ(RuveDorCng_UpdateSid(dec.d, loud, 9), 0);
    EXPECT_EQ(loud[0], 93);  // read as 93 and written back
}

TEST(ComfortNoise, ReflectionToPolynomial)
{
    // One stage: a1 = k0 / 8 (Q15 to Q12); two stages add the cross term.
    int16_t k[2] = {16384, -8192};
    int16_t a[3];
    RuveDorCng_K2a16(k, 2, a);
    EXPECT_EQ(a[0], 4096);
    // The cross term is -512, so a[1] is 2048 - 512 = 1536. In Q12 that is 0.375, the same as 0.5
    // + 0.5 * -0.25.
    EXPECT_EQ(a[1], 2048 + ((2 * -8192 * 2048 + 32768) >> 16));
    EXPECT_EQ(a[2], -1024);
}

std::string rawOf(const std::vector<int16_t>& s)
{
    // The samples go out in host byte order, and the NumPy script reads them as little-endian.
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

double soxRmsDb(const TempDir& dir, const std::vector<int16_t>& s, const char* name)
{
    const std::string path = dir.file(name);
    writeFile(path, rawOf(s));
    // The stats effect prints to the error stream, hence the redirection into the text that is
    // searched.
    const auto r = runOracle("sox -t raw -r 8000 -e signed -b 16 -c 1 " + shellQuote(path) + " -n stats 2>&1");
    const auto at = r.out.find("RMS lev dB");
    if (at == std::string::npos) return 0;
    // The label is 10 characters long, so reading starts right after it and takes the first
    // number.
    std::istringstream in(r.out.substr(at + 10));
    double v = 0;
    in >> v;
    return v;
}

TEST(ComfortNoise, NoiseIsRegeneratedAtItsLevelAndEnvelope)
{
    TempDir dir;
    std::vector<std::string> names;  // one per case, for the batched NumPy run
    std::string numpyArgs;
    for (const char* color : {"whitenoise", "pinknoise"}) {
        const auto gen = runOracle(std::string("sox -n -r 8000 -e signed -b 16 -c 1 -t raw - synth 2 ") + color + " 2>/dev/null");
        ASSERT_EQ(gen.exitCode, 0);
        std::vector<int16_t> noise(gen.out.size() / 2);
        std::memcpy(noise.data(), gen.out.data(), noise.size() * 2);
        double ms = 0;
        for (int16_t v : noise) ms += static_cast<double>(v) * v;
        ms /= static_cast<double>(noise.size());
        for (const auto& [dbov, quality] : {std::pair<int, int16_t>{-30, 8}, {-30, 12}, {-50, 8}}) {
            const std::string name = std::string(color) + " " + std::to_string(dbov) + " dBov, " +
                                     std::to_string(quality) + " coefficients";
            SCOPED_TRACE(name);
            // The gain brings the noise to a known RMS: at -30 dBov the target is 32768 * 10^-1.5,
            // about 1036.
            const double gain = 32768.0 * std::pow(10.0, dbov / 20.0) / std::sqrt(ms);
            std::vector<int16_t> in(noise.size());
            for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(std::lround(noise[i] * gain));

            Enc enc(8000, 100, quality);
            Dec dec;
            std::vector<int16_t> out;
            size_t lastSid = 0;
            std::string sids;  // every SID's reflection coefficients, one line each
            for (size_t at = 0; at + 80 <= in.size(); at += 80) {
                uint8_t sid[16];
                int16_t len = 0;
                // The first block forces a SID, so the decoder has parameters before it generates
                // anything. Later ones come at the 100 ms interval.
                ASSERT_GE(RuveDorCng_Encode(enc.e, in.data() + at, 80, sid, &len, at == 0), 0);
                if (len > 0) {
                    lastSid = static_cast<size_t>(len);
                    for (int i = 1; i < len; ++i) {
                        // The two orders code the bytes differently. With 12 coefficients the byte
                        // is the signed high half of a Q15 value, so 192 gives -16384; with 8 it
                        // is offset by 127, so 191 gives 64 << 8 = 16384.
                        const int k = quality == 12 ? static_cast<int16_t>(sid[i] << 8)
                                                    : static_cast<int16_t>((sid[i] - 127) << 8);
                        sids += std::to_string(k) + (i + 1 < len ? " " : "\n");
                    }
                    // Updating before generating lets the block below already use the new SID.
                    ASSERT_EQ(RuveDorCng_UpdateSid(dec.d, sid, len), 0);
                }
                int16_t block[80];
                ASSERT_EQ(RuveDorCng_Generate(dec.d, block, 80, at == 0), 0);
                out.insert(out.end(), block, block + 80);
            }
            ASSERT_EQ(lastSid, static_cast<size_t>(quality + 1));
            // Skip the first half second while the decoder smooths in.
            const std::vector<int16_t> settled(out.begin() + 4000, out.end());
            const std::vector<int16_t> ref(in.begin() + 4000, in.end());
            EXPECT_NEAR(soxRmsDb(dir, settled, "out.raw"), soxRmsDb(dir, ref, "in.raw"), 1.5);

            // The number of names so far makes the file name unique, as the name is added only at
            // the end of the round.
            const std::string base = dir.file("case" + std::to_string(names.size()));
            writeFile(base + ".raw", rawOf(ref));
            writeFile(base + ".sid", sids);
            numpyArgs += " " + shellQuote(base) + " " + std::to_string(quality);
            names.push_back(name);
        }
    }
    // Mean envelope of the SIDs against NumPy's LPC envelope of the input, all cases in one run.
    const auto r = runOracle(audio::python() + " -c " + shellQuote(R"PY(
import sys, numpy as np
w = np.linspace(0.1, np.pi - 0.1, 64)  # a 10 ms frame resolves nothing below 100 Hz
env = lambda p: -20 * np.log10(np.abs(np.polyval(p[::-1], np.exp(-1j * w))))
args = sys.argv[1:]
for base, order in zip(args[::2], args[1::2]):
    x = np.fromfile(base + '.raw', dtype='<i2').astype(float); order = int(order)
    r = np.array([np.dot(x[:len(x)-i], x[i:]) for i in range(order + 1)])
    a = np.array([1.0]); e = r[0]
    for m in range(order):
        k = -(r[m+1] + np.dot(a[1:], r[m:0:-1])) / e
        a = np.concatenate([a, [0.0]]); a = a + k * a[::-1]; e *= 1 - k * k
    envs = []
    for line in open(base + '.sid').read().split('\n')[5:]:
        if not line: continue
        b = np.array([1.0])
        for k in line.split():
            b = np.concatenate([b, [0.0]]); b = b + int(k) / 32768.0 * b[::-1]
        envs.append(env(b))
    d1, d2 = env(a), np.mean(envs, axis=0)
    print(np.max(np.abs((d1 - d1.mean()) - (d2 - d2.mean()))))
)PY") + numpyArgs);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    for (const auto& name : names) {
        // A missing output line leaves 99 in place, which fails the limit of 3 dB.
        double worst = 99;
        lines >> worst;
        EXPECT_LT(worst, 3.0) << name;
    }
}

} // namespace

}  // namespace cng_test
