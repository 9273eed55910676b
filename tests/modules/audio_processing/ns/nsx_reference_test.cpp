// The suppressor's gain path against NumPy programs written from the algorithm
// alone: a fixed-point transcription fed per frame with the spectrum, noise
// estimate and speech probabilities our code produced, and a floating-point
// version of the same gain rule over the same analysis and synthesis, which
// tells what quality the rule itself reaches on the noisy-speech fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "modules/audio_processing/ns/nsx_core.h"
#include "tests/modules/audio_processing/apm_fixtures.h"

namespace nsx_reference_test {

using namespace ruvedor;
namespace apm = wexo::test::apm;
namespace audio = wexo::test::audio;

namespace {

constexpr int kBins = 129;
constexpr size_t kDelay16k = 256 - 160;

void put(std::string& out, int64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

template <typename T>
void putAll(std::string& out, const T* v, int n) {
  for (int i = 0; i < n; ++i) put(out, v ? (int64_t)v[i] : 0);
}

// Runs the suppressor at 16 kHz and records, as little-endian 64-bit values:
// the policy constants, window and factor tables, then per processed frame its
// index, magnitude and noise domains, prior non-speech probability, our new
// noise domain, and per bin the magnitude, the noise estimate the SNRs read,
// the non-speech probability (Q8), the startup gain, our gain and our noise.
struct DumpedRun {
  std::vector<int16_t> out;
  std::string dump;
};

DumpedRun runAndDump(const std::vector<int16_t>& in, int policy) {
  DumpedRun r;
  NsxHandleT h = nullptr;
  EXPECT_EQ(0, RuveDorNsx_Create(&h));
  EXPECT_EQ(0, RuveDorNsx_Init(h, 16000));
  EXPECT_EQ(0, RuveDorNsx_set_policy(h, policy));
  put(r.dump, kBins);
  put(r.dump, h->overdrive);
  put(r.dump, h->denoiseBound);
  put(r.dump, h->gainMap);
  putAll(r.dump, kBlocks160w256x, 256);
  putAll(r.dump, kFactor1Table, 257);
  putAll(r.dump, h->factor2Table, 257);
  r.out.resize(in.size());
  for (size_t i = 0; i + 160 <= in.size(); i += 160) {
    const int before = h->blockIndex;
    EXPECT_EQ(0, RuveDorNsx_Process(h, &in[i], nullptr, &r.out[i], nullptr));
    if (h->blockIndex == before) continue;  // an all-zero frame
    put(r.dump, h->blockIndex);
    put(r.dump, h->qMagn);
    put(r.dump, h->qNoise);
    put(r.dump, h->priorNonSpeechProb);
    put(r.dump, h->prevQNoise);
    for (int64_t v : {(int64_t)h->thresholdLogLrt, (int64_t)h->weightLogLrt,
                      (int64_t)h->weightSpecFlat, (int64_t)h->weightSpecDiff,
                      (int64_t)h->featureLogLrt, (int64_t)h->timeAvgMagnEnergy,
                      (int64_t)h->featureSpecDiff, (int64_t)h->thresholdSpecDiff})
      put(r.dump, v);
    putAll(r.dump, h->magnU16, kBins);
    putAll(r.dump, h->noiseEstQuantile, kBins);
    putAll(r.dump, h->nonSpeechProbFinal, kBins);
    putAll(r.dump, h->startupGain, kBins);
    putAll(r.dump, h->noiseSupFilter, kBins);
    putAll(r.dump, h->prevNoiseU32, kBins);
  }
  RuveDorNsx_Free(h);
  return r;
}

// Reader of the dump, shared by both programs.
const char* kReadDump = R"PY(
import sys
import numpy as np
raw = np.frombuffer(sys.stdin.buffer.read(), dtype='<i8')
L, OVER, BOUND, GMAP = (int(v) for v in raw[:4])
WIN = raw[4:260].astype(float) / 16384
F1 = raw[260:517].astype(float)
F2 = raw[517:774].astype(float)
H = 13
FR = raw[774:].reshape(-1, H + 6 * L)
def field(fr, k): return [int(v) for v in fr[H + k * L:H + (k + 1) * L]]
)PY";

// Steps of the gain path written out in integers: previous near SNR, the noise
// update with the speech probability, the renormalised noise domain, the
// decision-directed prior and the Wiener gain with its floor and startup blend.
// The program keeps its own state from frame to frame.
const char* kFixedGain = R"PY(
def sh(v, s): return v << s if s >= 0 else v >> -s
def norm32(v): return 32 - v.bit_length()
SNRMAX = (1 << 20) - 1
worst = differ = total = 0
noise_worst = 0.0
for fr in FR:
    idx, qm, qn, pns, our_q = (int(v) for v in fr[:5])
    magn, noise, ns, sg, our_gain, our_noise = (field(fr, k) for k in range(6))
    if idx == 0:
        prev, pq, pmagn, pqm, pgain = [n << 11 for n in noise], qn, magn, qm, [16384] * L
    near = []
    for i in range(L):
        if prev[i] == 0:
            near.append(0)
            continue
        num, den, e = pmagn[i] * pgain[i], prev[i], pq + 11 + 11 - pqm - 14
        if e >= 0: num <<= e
        else: den <<= -e
        near.append(min(num // den, SNRMAX))
    new, gamma = [], 26
    for i in range(L):
        m = sh(magn[i], pq + 11 - qm)
        upd = prev[i] + ((gamma * ns[i] * (m - prev[i])) >> 16)
        own = 3 if ns[i] < 205 else 26
        if own != gamma:
            upd = min(upd, prev[i] + ((own * ns[i] * (m - prev[i])) >> 16))
            gamma = own
        new.append(max(upd, 0))
    r = norm32(max(new)) - 5 if max(new) else 0
    nq = pq + r
    new = [sh(v, r) for v in new]
    gains = []
    for i in range(L):
        cur = 0
        if new[i] > 0:
            m = sh(magn[i], nq + 11 - qm)
            if m > new[i]: cur = min(((m - new[i]) << 11) // new[i], SNRMAX)
        prior = near[i] * 2007 + cur * 41
        den = OVER + ((prior + 8192) >> 14)
        g = min(max((prior + den // 2) // den, BOUND), 16384)
        if idx < 50: g = (g * idx + sg[i] * (50 - idx)) // 50
        gains.append(g)
    for i in range(L):
        d = abs(gains[i] - our_gain[i])
        worst = max(worst, d)
        differ += d > 0
        total += 1
        a = new[i] / 2.0 ** (nq + 11)
        b = our_noise[i] / 2.0 ** (our_q + 11)
        if max(a, b) > 0: noise_worst = max(noise_worst, abs(a - b) / max(a, b))
    prev, pq, pmagn, pqm, pgain = new, nq, magn, qm, gains
print(len(FR), total, worst, differ, noise_worst)
)PY";

// The speech probability written out: posterior and prior SNR from the
// quantile noise, the smoothed log likelihood ratio with its log
// approximation, the LRT feature and its sigmoid indicator, the prior
// non-speech probability and the per-bin non-speech probability with its exp
// approximation. Its own state runs from frame to frame; the previous frame's
// gains and noise come from the dump (the gain path is checked above).
const char* kSpeechProb = R"PY(
def sh(v, s): return v << s if s >= 0 else v >> -s
SNRMAX = (1 << 20) - 1
IND = [0, 2017, 3809, 5227, 6258, 6963, 7424, 7718, 7901, 8014, 8084, 8126, 8152, 8168, 8177, 8183, 8187]
def indicator(d):
    a = abs(d)
    k = a >> 14
    if k > 15: return 16384 if d > 0 else 0
    t = IND[k] + (((IND[k + 1] - IND[k]) * (a & 0x3FFF)) >> 14)
    return 8192 + t if d > 0 else 8192 - t
def ln_q12(p):
    top = p.bit_length() - 1
    f = (p >> (top - 12)) & 0xFFF if top >= 12 else (p << (12 - top)) & 0xFFF
    return (((top - 11) * 4096 + ((f * 5412) >> 12) - ((f * f * 43) >> 19) + 37) * 178) >> 8
def exp_q12(x):
    l2 = (x * 23637) >> 14
    ip, f = max(l2 >> 12, -8), l2 & 0xFFF
    m = 4096 + ((f * f * 44) >> 19) + ((f * 84) >> 7)
    return m << ip if ip >= 0 else m >> -ip
smooth, pns = [0] * L, 8192
last = None
prob_worst = prior_worst = feat_worst = other_weights = 0
for fr in FR:
    idx, qm, qn, our_pns, _, thr, wl, wf, wd, our_feat, tavg, f_diff, t_diff = (int(v) for v in fr[:H])
    magn, noise, our_ns = field(fr, 0), field(fr, 1), field(fr, 2)
    if last is None:
        prev, pq, pmagn, pqm, pgain = [n << 11 for n in noise], qn, magn, qm, [16384] * L
    else:
        prev, pq, pmagn, pqm, pgain = field(last, 5), int(last[4]), field(last, 0), int(last[1]), field(last, 4)
    total = 0
    for i in range(L):
        near = 0
        if prev[i] > 0:
            num, den, e = pmagn[i] * pgain[i], prev[i], pq + 22 - pqm - 14
            if e >= 0: num <<= e
            else: den <<= -e
            near = min(num // den, SNRMAX)
        post = 2048
        if noise[i] > 0:
            r = sh(magn[i] << 11, qn - qm) // noise[i]
            if r > 2048: post = min(r, SNRMAX)
        elif magn[i] > 0: post = SNRMAX
        prior = max(2048 + (((post - 2048) * 41 + near * 2007 + 512) >> 10), 1)
        bessel = post - (post << 11) // prior
        smooth[i] += bessel - ((ln_q12(prior) + smooth[i]) >> 1)
        total += smooth[i]
    feat_worst = max(feat_worst, abs(((total * 5) >> 18) - our_feat))
    d = (total - thr) >> 1
    if d < 0: d <<= 1
    # The difference's ratio to the time average is taken in Q9, the scale the
    # threshold's 2^17/25 compares with; flatness never reaches its use bound.
    other_weights += wf != 0
    dd = ((f_diff << 9) // tavg if tavg > 0 else 0) - (t_diff << 17) // 25
    if dd > 0: dd >>= 1
    pns += ((((98307 - wl * indicator(d) - wd * indicator(dd)) // 6) - pns) * 1638) >> 14
    prior_worst = max(prior_worst, abs(pns - our_pns))
    for i in range(L):
        ns = 0
        if pns > 0 and smooth[i] < 65300:
            ns = (pns << 20) // ((pns << 12) + (16384 - pns) * exp_q12(smooth[i]))
        prob_worst = max(prob_worst, abs(ns - our_ns[i]))
    last = fr
print(len(FR), other_weights, feat_worst, prior_worst, prob_worst)
)PY";

// The quantile noise estimate written out from its definition: log magnitude
// in Q8 natural log, three interleaved estimators with their densities and
// counters, and the conversion of the chosen quantiles to a noise spectrum
// (here with the exact power of two). It reads only magnitudes and their
// domain from the dump and compares with our estimate from frame 50 on (the
// startup model blends into the estimate before).
const char* kQuantile = R"PY(
import math
LOGT = [round(256 * i * math.log(2)) for i in range(9)]
FRAC = [round(256 * math.log2(1 + i / 256)) for i in range(256)]
DIV = [32767] + [round(32768 / (i + 1)) for i in range(1, 201)]
def log2q8(v):
    top = v.bit_length() - 1
    f = (v >> (top - 8)) & 0xFF if top >= 8 else (v << (8 - top)) & 0xFF
    return top * 256 + FRAC[f]
quant = [np.full(L, 2048, np.int64) for _ in range(3)]
dens = [np.full(L, 153, np.int64) for _ in range(3)]
cnt = [66, 133, 200]
est = qnoise = None
worst, qdiffer, compared = 0.0, 0, 0
for fr in FR:
    idx, qm, qn = (int(v) for v in fr[:3])
    magn, noise = field(fr, 0), field(fr, 1)
    norm = qm + 8
    term = LOGT[8 - norm] if norm <= 8 else -LOGT[norm - 8]
    lm = [((log2q8(m) * 22713) >> 15) + term if m else term for m in magn]
    lm = np.array(lm, dtype=np.int64)
    chosen = None
    for s in range(3):
        c = cnt[s]
        div = DIV[c]
        d, q = dens[s], quant[s]
        bits = np.floor(np.log2(np.maximum(d, 1))).astype(np.int64) + 1  # bit length
        delta = np.where(d > 512, (40 << 16) >> np.clip(14 - (15 - bits), 0, 63), 1024 if idx < 200 else 5120)
        t = (delta * div) >> 14
        q = np.where(lm > q, q + ((t + 2) >> 2), np.maximum(q - ((3 * ((t + 1) >> 1)) >> 1), term))
        dens[s] = np.where(abs(lm - q) < 3, ((d * c * div + 16384) >> 15) + ((21845 * div + 16384) >> 15), d)
        quant[s] = q
        if cnt[s] == 200:
            cnt[s] = 0
            if idx >= 200: chosen = s
        cnt[s] += 1
    if idx < 200: chosen = 2
    if chosen is not None:
        qnoise = 14 - ((int(max(quant[chosen])) * 11819 + (1 << 20)) >> 21)
        est = [min(2.0 ** (int(q) / 256 / math.log(2) + qnoise), 32767) for q in quant[chosen]]
    if idx < 50: continue
    qdiffer += qn != qnoise
    for i in range(L):
        if est[i] >= 1024:
            compared += 1
            worst = max(worst, abs(noise[i] / 2.0 ** qn - est[i] / 2.0 ** qnoise) / (est[i] / 2.0 ** qnoise))
print(compared, qdiffer, worst)
)PY";

// The same rule in floating point over a float analysis (the same window and
// hop) and overlap-add synthesis with the frame factor, fed with our noise
// estimate and speech probabilities per frame. Four outputs follow one
// another: the rule as it stands, the rule without the frame factor, the
// decision-directed prior taken on powers instead of amplitudes, and the rule
// fed with the true noise (the mean magnitude spectrum of the noise alone).
const char* kFloatRule = R"PY(
x = np.frombuffer(open(sys.argv[1], 'rb').read(), dtype='<i2').astype(float)
blocks = len(x) // 160
assert len(FR) == blocks, (len(FR), blocks)
def spectra(sig):
    buf, out = np.zeros(256), []
    for k in range(blocks):
        buf = np.concatenate([buf[160:], sig[k * 160:(k + 1) * 160]])
        out.append(np.abs(np.fft.rfft(WIN * buf)))
    return np.array(out)
TRUE_NOISE = np.mean(spectra(np.frombuffer(open(sys.argv[2], 'rb').read(), dtype='<i2').astype(float))[20:], axis=0)
def run(variant):
    buf, syn, out = np.zeros(256), np.zeros(256), np.zeros(blocks * 160)
    prev = pmag = pgain = None
    for k, fr in enumerate(FR):
        idx, qm, qn, pns = (int(v) for v in fr[:4])
        noise = np.array(field(fr, 1), float) / 2.0 ** qn
        ns = np.array(field(fr, 2), float) / 256
        sg = np.array(field(fr, 3), float) / 16384
        buf = np.concatenate([buf[160:], x[k * 160:(k + 1) * 160]])
        wd = WIN * buf
        X = np.fft.rfft(wd)
        mag = np.abs(X)
        if variant == 3: noise = TRUE_NOISE
        if prev is None: prev, pmag, pgain = noise.copy(), mag.copy(), np.ones(L)
        near = np.where(prev > 0, pmag * pgain / np.maximum(prev, 1e-30), 0.0)
        # The gamma in force at a bin is the previous bin's own (26 at the first).
        own = np.where(ns * 256 < 205, 3.0, 26.0)
        gamma = np.concatenate([[26.0], own[:-1]])
        upd = prev + gamma / 256 * ns * (mag - prev)
        upd = np.where(own != gamma, np.minimum(upd, prev + own / 256 * ns * (mag - prev)), upd)
        new = np.maximum(upd, 0.0)
        if variant == 3: new = TRUE_NOISE
        if variant == 2:
            cur = np.where(new > 0, np.maximum((mag / np.maximum(new, 1e-30)) ** 2 - 1, 0), 0)
            prior = 2007 / 2048 * near ** 2 + 41 / 2048 * cur
        else:
            cur = np.where(new > 0, np.maximum(mag / np.maximum(new, 1e-30) - 1, 0), 0)
            prior = 2007 / 2048 * near + 41 / 2048 * cur
        g = np.clip(prior / (OVER / 256 + prior), BOUND / 16384, 1.0)
        if idx < 50: g = (g * idx + sg * (50 - idx)) / 50
        y = np.fft.irfft(X * g, 256)
        fac = 1.0
        if variant != 1 and GMAP and idx > 200:
            ein, eout = np.sum(wd * wd), np.sum(y * y)
            if ein > 0:
                ratio = int(min(max(round(256 * eout / ein), 0), 256))
                p = pns / 16384
                fac = ((1 - p) * F1[ratio] + p * F2[ratio]) / 8192
        syn += WIN * y * fac
        out[k * 160:(k + 1) * 160] = syn[:160]
        syn = np.concatenate([syn[160:], np.zeros(160)])
        prev, pmag, pgain = new, mag, g
    return np.clip(np.round(out), -32768, 32767).astype('<i2')
# Our magnitudes are those of the unscaled transform; check the calibration.
fr = FR[len(FR) // 2]
k = len(FR) // 2
wd = WIN * x[k * 160 - 96:k * 160 + 160]
mine = np.abs(np.fft.rfft(wd))[1:-1]
ours = np.array(field(fr, 0), float)[1:-1] / 2.0 ** int(fr[1])
sys.stderr.write('magnitude scale %.4f\n' % np.median(ours / np.maximum(mine, 1e-9)))
sys.stdout.buffer.write(b''.join(run(v).tobytes() for v in range(4)))
)PY";

struct Figures {
  double segGain;
  double speechDb;  // speech frames vs clean
  double pauseDrop;
};

Figures measure(const std::vector<int16_t>& out, const apm::NoisySpeech& s, size_t delay) {
  const double pauseIn = apm::levelDb(s.noisy, s, 0, 16000, 100);
  return {apm::segmentalSnr(out, s, 16000, delay) - apm::segmentalSnr(s.noisy, s, 16000),
          apm::levelDb(out, s, 1, 16000, 0, delay) - apm::levelDb(s.clean, s, 1, 16000),
          pauseIn - apm::levelDb(out, s, 0, 16000, 100, delay)};
}

// The two fixtures the quality targets name, each run once through our code.
struct Case {
  const char* color;
  double snr;
  int policy;
  apm::NoisySpeech speech;
  DumpedRun run;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> v = {{"whitenoise", 5, 2, {}, {}}, {"pinknoise", 0, 3, {}, {}}};
    for (Case& c : v) {
      c.speech = apm::makeNoisySpeech(16000, c.color, c.snr);
      c.run = runAndDump(c.speech.noisy, c.policy);
    }
    return v;
  }();
  return all;
}

// Runs one of the transcriptions over a case's dump; the figures it prints,
// or none when the case or the program failed.
std::vector<double> transcribe(const Case& c, const char* program, size_t figures) {
  if (c.speech.noisy.empty()) return {};
  const auto res = audio::runNumpy(std::string(kReadDump) + program, c.run.dump);
  auto v = audio::toDoubles(res.out);
  if (res.exitCode != 0 || v.size() != figures) return {};
  return v;
}

}  // namespace

// Every frame's gains and updated noise equal those of the integer
// transcription, which keeps its own state: the fixture's speech, its pauses
// and the startup blend all pass through.
TEST(NsxReferenceTest, GainPathMatchesTranscription) {
  for (const Case& c : cases()) {
    const auto v = transcribe(c, kFixedGain, 5);
    ASSERT_FALSE(v.empty()) << c.color;
    std::printf("%s %.0f dB policy %d: %.0f frames, gains differ in %.0f of %.0f bins (at most "
                "%.0f in Q14), noise within %.2g\n",
                c.color, c.snr, c.policy, v[0], v[3], v[1], v[2], v[4]);
    EXPECT_GT(v[0], 500);
    EXPECT_EQ(0, v[2]) << c.color;
    EXPECT_LT(v[4], 1e-6) << c.color;
  }
}

// Our quantile noise estimate, the noise the SNRs and speech probabilities
// read, is the definition's to within the power-of-two approximation.
TEST(NsxReferenceTest, QuantileNoiseMatchesTranscription) {
  for (const Case& c : cases()) {
    const auto v = transcribe(c, kQuantile, 3);
    ASSERT_FALSE(v.empty()) << c.color;
    std::printf("%s %.0f dB: %.0f bins compared, noise domain differs in %.0f frames, largest "
                "difference %.2f %%\n",
                c.color, c.snr, v[0], v[1], 100 * v[2]);
    EXPECT_GT(v[0], 20000);
    EXPECT_EQ(0, v[1]) << c.color;
    EXPECT_LT(v[2], 0.02) << c.color;
  }
}

// Our speech probabilities, which steer the noise update, are the
// definition's: the LRT feature within one, the prior within 0.1 % (rounding
// of the smoothed ratios it follows), the per-bin probabilities (Q8) within two.
// The white-noise fixture brings the spectral difference into use at frame 512.
TEST(NsxReferenceTest, SpeechProbabilityMatchesTranscription) {
  for (const Case& c : cases()) {
    const auto v = transcribe(c, kSpeechProb, 5);
    ASSERT_FALSE(v.empty()) << c.color;
    std::printf("%s %.0f dB: %.0f frames (%.0f with a flatness weight), LRT feature "
                "within %.0f, prior within %.0f (Q14), probabilities within %.0f (Q8)\n",
                c.color, c.snr, v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(0, v[1]) << c.color;
    EXPECT_LE(v[2], 1) << c.color;
    EXPECT_LE(v[3], 16) << c.color;
    EXPECT_LE(v[4], 2) << c.color;
  }
}

// The rule in floating point on the same fixtures reaches what our fixed-point
// code does (white 5 dB, policy 2: +4.2 dB segmental SNR; pink 0 dB, policy 3:
// speech -5.7 dB): the quality figures are the rule's and its noise estimate's,
// not our arithmetic's. Fed with the true noise the rule reaches +5.5 dB and
// -4.2 dB. All figures are logged; ours must not fall behind the reference.
TEST(NsxReferenceTest, FloatingPointRuleReachesOurFigures) {
  for (const Case& c : cases()) {
    const auto& s = c.speech;
    const DumpedRun& run = c.run;
    ASSERT_FALSE(s.noisy.empty());
    wexo::test::TempDir dir;
    const std::string noisy = dir.file("noisy.raw"), noise = dir.file("noise.raw");
    ASSERT_TRUE(wexo::test::writeFile(noisy, audio::toBytes(s.noisy)));
    ASSERT_TRUE(wexo::test::writeFile(noise, audio::toBytes(s.noise)));
    const auto res = wexo::test::runOracle(
        audio::python() + " -c " + wexo::test::shellQuote(std::string(kReadDump) + kFloatRule) +
            " " + noisy + " " + noise,
        run.dump);
    ASSERT_EQ(0, res.exitCode);
    const auto all = audio::toSamples(res.out);
    ASSERT_EQ(4 * s.noisy.size(), all.size());
    const char* names[] = {"float rule", "float rule, no frame factor", "float power-domain prior",
                           "float rule, true noise"};
    const Figures ours = measure(run.out, s, kDelay16k);
    std::printf("%s %.0f dB policy %d: ours segSNR %+.1f dB, speech %+.1f dB, pause -%.1f dB\n",
                c.color, c.snr, c.policy, ours.segGain, ours.speechDb, ours.pauseDrop);
    Figures ref{};
    for (int v = 0; v < 4; ++v) {
      const std::vector<int16_t> out(all.begin() + v * s.noisy.size(),
                                     all.begin() + (v + 1) * s.noisy.size());
      const Figures f = measure(out, s, kDelay16k);
      if (v == 0) ref = f;
      std::printf("  %s: segSNR %+.1f dB, speech %+.1f dB, pause -%.1f dB\n", names[v],
                  f.segGain, f.speechDb, f.pauseDrop);
    }
    EXPECT_GE(ours.segGain, ref.segGain - 0.3) << c.color;
    EXPECT_NEAR(ours.speechDb, ref.speechDb, 0.3) << c.color;
    EXPECT_GE(ours.pauseDrop, ref.pauseDrop - 0.3) << c.color;
  }
}

}  // namespace nsx_reference_test
