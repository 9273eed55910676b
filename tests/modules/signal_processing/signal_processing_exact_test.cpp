// Transforms, roots, the Levinson-Durbin recursion and the band split against
// an independent transcription of their integer definitions in Python.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "modules/signal_processing/include/signal_processing_library.h"
#include "tests/modules/signal_processing/audio_oracles.h"

namespace signal_processing_exact_test {

using namespace ruvedor;
namespace audio = wexo::test::audio;

namespace {

// Script run behind kPythonFixedPoint, which must supply what is used but not defined here, such
// as i16, i32 and normw32. It reads lines made of a kind (fft, sqrt, lev or qmf) and integers, and
// prints one line of integers per non-blank input line, in the same order. Python integers never
// overflow and >> floors negative values, so wrapping to 16 or 32 bits happens just where i16, i32
// or a mask is written; moving one changes the expected values.
const char* kReference = R"PY(
SIN = [int(32767 * math.sin(2 * math.pi * i / 1024)) for i in range(1024)]

def bitrev(d, stages):
    n = 1 << stages
    out = d[:]
    for i in range(n):
        r = int(format(i, '0%db' % stages)[::-1], 2)
        out[2 * r], out[2 * r + 1] = d[2 * i], d[2 * i + 1]
    return out

def fft(d, stages, mode, inverse):
    n = 1 << stages; l = 1; k = 9; scale = 0
    while l < n:
        shift = 1
        if inverse:
            peak = min(32767, max(abs(v) for v in d))
            shift = (peak > 13573) + (peak > 27146); scale += shift
        for m in range(l):
            j = m << k; c = SIN[j + 256]; s = SIN[j]
            for i in range(m, n, 2 * l):
                p, q = 2 * i, 2 * (i + l)
                xr, xi, yr, yi = d[p], d[p + 1], d[q], d[q + 1]
                if not inverse:
                    if mode == 0:
                        tr = (c * yr + s * yi) >> 15; ti = (c * yi - s * yr) >> 15
                        r = [(xr - tr) >> 1, (xi - ti) >> 1, (xr + tr) >> 1, (xi + ti) >> 1]
                    else:
                        tr = (c * yr + s * yi + 1) >> 1; ti = (c * yi - s * yr + 1) >> 1
                        a, b = (xr << 14) + 16384, (xi << 14) + 16384
                        r = [(a - tr) >> 15, (b - ti) >> 15, (a + tr) >> 15, (b + ti) >> 15]
                else:
                    if mode == 0:
                        tr = (c * yr - s * yi) >> 15; ti = (c * yi + s * yr) >> 15
                        r = [(xr - tr) >> shift, (xi - ti) >> shift, (xr + tr) >> shift, (xi + ti) >> shift]
                    else:
                        rnd = 8192 << shift
                        tr = (c * yr - s * yi + 1) >> 1; ti = (c * yi + s * yr + 1) >> 1
                        a, b = (xr << 14) + rnd, (xi << 14) + rnd
                        r = [(a - tr) >> (14 + shift), (b - ti) >> (14 + shift), (a + tr) >> (14 + shift), (b + ti) >> (14 + shift)]
                d[q], d[q + 1], d[p], d[p + 1] = [i16(v) for v in r]
        l <<= 1; k -= 1
    return scale

def sqrt_approx(x):
    if x == 0: return 0
    n = normw32(x); A = i32(x << n)
    A = 0x7FFF0000 if A > 0x7FFF7FFF else i32((A + 0x8000) & 0xFFFF0000)
    A = abs(A)
    t = i32((A >> 17) | 0xFFFFC000)
    u = -2 * t * t
    v = (((u >> 16) ** 2) * 2) >> 16
    y = ((A >> 1) + (u >> 1) + ((t * t) >> 15) * t - 40960 * v + ((2 * t * v) >> 16) * 57344 + 0x40008000) >> 16
    if n % 2 == 0: y = ((y * 46340 + 0x8000) >> 15) & 0xFFFE
    return (y & 0xFFFF) >> (n // 2)

def divhilow(num, hi, low):
    approx = -1 if hi == 0 else i16(0x1FFFFFFF // hi)
    t = i32(0x7FFFFFFF - 2 * hi * approx - 2 * ((approx * low) >> 15))
    t = i32((t >> 16) * approx + ((((t >> 1) & 0x7FFF) * approx) >> 15))
    r = (t >> 15) * (num >> 16) + (((t & 0x7FFF) * (num >> 16)) >> 15) + (((t >> 15) * ((num >> 1) & 0x7FFF)) >> 15)
    return i32(8 * r)

def split(x): return (i16(x >> 16), (x >> 1) & 0x7FFF)
def restore(s): return i32(s[0] * 65536 + s[1] * 2)
def sprod(a, b): return i32(2 * (a[0] * b[0] + ((a[0] * b[1]) >> 15) + ((a[1] * b[0]) >> 15)))
def one_minus_k2(k):
    k2 = abs(i32(2 * (k[0] * k[0] + ((k[0] * k[1]) >> 14))))
    return 0x7FFFFFFF - k2

def levinson(R, order):
    nrm = normw32(R[0])
    r = [split(i32(v << nrm)) for v in R]
    K = [0] * order
    r1 = restore(r[1])
    k = divhilow(abs(r1), r[0][0], r[0][1])
    if r1 > 0: k = -k
    ks = split(k); K[0] = ks[0]
    A = [None, split(k >> 4)]
    alpha = sprod(r[0], split(one_minus_k2(ks)))
    aexp = normw32(alpha); al = split(i32(alpha << aexp))
    for i in range(2, order + 1):
        s = 0
        for j in range(1, i): s = i32(s + sprod(r[j], A[i - j]))
        t = i32((s << 4) + restore(r[i]))
        k = divhilow(abs(t), al[0], al[1])
        if t > 0: k = -k
        if normw32(k) < aexp and k != 0: k = 0x7FFFFFFF if k > 0 else -0x80000000
        else: k = i32(k << aexp)
        ks = split(k); K[i - 1] = ks[0]
        if abs(ks[0]) > 32750: return 0, [], K
        new = [None] + [split(i32(restore(A[j]) + sprod(ks, A[i - j]))) for j in range(1, i)] + [split(k >> 4)]
        na = sprod(al, split(one_minus_k2(ks)))
        nn = normw32(na); al = split(i32(na << nn)); aexp += nn
        A = new
    return 1, [4096] + [i16((i32(restore(A[i]) << 1) + 32768) >> 16) for i in range(1, order + 1)], K

def qmf(x, c, st):
    def mul(cc, d): return i32((d >> 16) * cc + (((d & 0xFFFF) * cc) >> 16))
    def satsub(a, b): return max(-2**31, min(2**31 - 1, a - b))
    def section(inp, cc, si, so):
        out = [i32(st[si] + mul(cc, satsub(inp[0], st[so])))]
        for k in range(1, len(inp)): out.append(i32(inp[k - 1] + mul(cc, satsub(inp[k], out[k - 1]))))
        st[si], st[so] = inp[-1], out[-1]
        return out
    y = section(x, c[0], 0, 1); x = section(y, c[1], 2, 3); return section(x, c[2], 4, 5)

def analysis(frame, s1, s2):
    a = qmf([v * 1024 for v in frame[1::2]], (6418, 36982, 57261), s1)
    b = qmf([v * 1024 for v in frame[0::2]], (21333, 49062, 63010), s2)
    sat = lambda v: max(-32768, min(32767, v))
    return [sat((p + q + 1024) >> 11) for p, q in zip(a, b)], [sat((p - q + 1024) >> 11) for p, q in zip(a, b)]

lines = sys.stdin.read().split('\n')
out = []
for line in lines:
    f = line.split()
    if not f: continue
    kind, v = f[0], [int(t) for t in f[1:]]
    if kind == 'fft':
        stages, mode, inv = v[0], v[1], v[2]
        d = bitrev(v[3:], stages); sc = fft(d, stages, mode, inv); out.append([sc] + d)
    elif kind == 'sqrt':
        out.append([sqrt_approx(x) for x in v])
    elif kind == 'lev':
        ok, A, K = levinson(v[1:], v[0]); out.append([ok] + A + K)
    elif kind == 'qmf':
        s1, s2 = [0] * 6, [0] * 6; res = []
        for i in range(0, len(v), 320):
            lo, hi = analysis(v[i:i + 320], s1, s2); res += lo + hi
        out.append(res + s1 + s2)
print('\n'.join(' '.join(map(str, o)) for o in out))
)PY";

}  // namespace

// Runs the library, collecting inputs in `in` and results in `got`, then starts Python once and
// compares row by row. A line added to `in` needs a row pushed to `got` at the same place, or
// later cases meet the wrong answers. The generator is shared, so a case inserted in the middle
// also changes the draws of those after it.
TEST(SignalProcessingExact, TransformsRootsLevinsonAndBandSplit) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> d16(-20000, 20000);
  std::ostringstream in;
  std::vector<std::vector<int32_t>> got;

  struct FftCase {
    int stages, mode, inverse, fullScale;
  };
  // Both modes both ways at the cores' sizes, the short first stages alone,
  // and full-scale input (the inverse's peak rule at its limits).
  std::uniform_int_distribution<int> dFull(-32768, 32767);
  // The fields are stages, mode, inverse and fullScale. In the script, mode 0 drops the low 15
  // bits of the twiddle product, while mode 1 keeps 14 extra bits and rounds at the end of the
  // butterfly. The inverse picks a shift per stage from the peak (13000 gives 0, 20000 gives 1,
  // 30000 gives 2) and returns the sum of the shifts.
  for (FftCase c : {FftCase{7, 0, 0, 0}, FftCase{8, 1, 0, 0}, FftCase{9, 0, 1, 0},
                    FftCase{10, 1, 1, 0}, FftCase{7, 1, 0, 1}, FftCase{7, 1, 1, 1},
                    FftCase{8, 0, 1, 1}, FftCase{8, 1, 1, 0}, FftCase{1, 1, 1, 1},
                    FftCase{2, 0, 0, 1}, FftCase{3, 1, 1, 1}}) {
    // Real and imaginary parts alternate, so 7 stages mean 128 points and 256 entries.
    std::vector<int16_t> data(2 << c.stages);
    for (auto& v : data) v = (int16_t)(c.fullScale ? dFull(rng) : d16(rng));
    in << "fft " << c.stages << " " << c.mode << " " << c.inverse;
    // Written out before the calls below, since they work in place and overwrite data. The script
    // does its own bit reversal.
    for (int16_t v : data) in << " " << v;
    in << "\n";
    // The butterflies take bit-reversed input and leave natural order, so this has to precede
    // either transform.
    RuveDorSpl_ComplexBitReverse(data.data(), c.stages);
    const int scale = c.inverse ? RuveDorSpl_ComplexIFFT(data.data(), c.stages, c.mode)
                                : RuveDorSpl_ComplexFFT(data.data(), c.stages, c.mode);
    // The script prints its scale first, 0 for a forward transform, so the return value leads the
    // row.
    std::vector<int32_t> row{scale};
    row.insert(row.end(), data.begin(), data.end());
    got.push_back(row);
  }

  std::uniform_int_distribution<int32_t> d32(1, INT32_MAX);
  std::vector<int32_t> roots;
  in << "sqrt";
  for (int i = 0; i < 300; ++i) {
    // The growing shift spreads the arguments from large to tiny: i = 0 keeps up to 31 bits, i =
    // 30 leaves 0 or 1. Zero can therefore occur, and the script returns 0 for it early.
    const int32_t v = d32(rng) >> (i % 31);
    in << " " << v;
    // The approximation must match bit for bit, not just lie near the root. For 65536 the script
    // normalises by 14 shifts to 2^30, gets 23188 from the polynomial, scales it to 32792 because
    // 14 is even, and shifts right by 7 to reach 256.
    roots.push_back(RuveDorSpl_Sqrt(v));
  }
  in << "\n";
  got.push_back(roots);

  // Autocorrelations of a few filtered noises, orders 2 to 10.
  for (int order : {2, 6, 10}) {
    std::vector<int16_t> x(400);
    double y1 = 0;
    for (auto& v : x) {
      // The weights add up to 1, so y1 stays within the ±20000 of the draws and the cast to 16
      // bits cannot overflow.
      y1 = 0.7 * y1 + d16(rng) * 0.3;
      v = (int16_t)y1;
    }
    std::vector<int32_t> r(order + 1);
    int scale = 0;
    // Lags 0 to order need order + 1 entries. The scale is not passed on: the script receives the
    // lags as already scaled and normalises them by r[0].
    RuveDorSpl_AutoCorrelation(x.data(), 400, order, r.data(), &scale);
    std::vector<int16_t> a(order + 1), k(order);
    const int ok = RuveDorSpl_LevinsonDurbin(r.data(), a.data(), k.data(), order);
    in << "lev " << order;
    for (int32_t v : r) in << " " << v;
    in << "\n";
    // For a stable filter the script prints the flag, order + 1 coefficients and order reflection
    // coefficients: 1 + 3 + 2 = 6 numbers for order 2.
    std::vector<int32_t> row{ok};
    row.insert(row.end(), a.begin(), a.end());
    row.insert(row.end(), k.begin(), k.end());
    got.push_back(row);
  }

  std::vector<int16_t> frames(320 * 3);
  for (auto& v : frames) v = (int16_t)d16(rng);
  // Both 16-bit extremes go into the first frame, one per branch: odd index 5 is filtered with s1,
  // even index 6 with s2.
  frames[5] = 32767;
  frames[6] = -32768;
  // Filter memory starts at zero, as in the script, and lives outside the loop; clearing it per
  // frame would change the start of the second and third frames.
  int32_t s1[6] = {}, s2[6] = {};
  std::vector<int32_t> bands;
  in << "qmf";
  for (int16_t v : frames) in << " " << v;
  in << "\n";
  for (int f = 0; f < 3; ++f) {
    int16_t low[160], high[160];
    RuveDorSpl_AnalysisQMF(&frames[320 * f], low, high, s1, s2);
    bands.insert(bands.end(), low, low + 160);
    bands.insert(bands.end(), high, high + 160);
  }
  // The final memory is compared too, which catches a wrong state that has not reached an output
  // yet. The row holds 3 * 320 + 12 = 972 numbers.
  bands.insert(bands.end(), s1, s1 + 6);
  bands.insert(bands.end(), s2, s2 + 6);
  got.push_back(bands);

  const auto res = audio::runNumpy(std::string(audio::kPythonFixedPoint) + kReference, in.str());
  ASSERT_EQ(res.exitCode, 0);
  std::istringstream lines(res.out);
  std::string line;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    std::vector<int32_t> want;
    // A double holds any 32-bit integer exactly, so this detour loses nothing.
    for (double v : audio::toDoubles(line)) want.push_back((int32_t)v);
    if (want.size() > got[i].size() && want[0] == 0) want.resize(got[i].size());
    EXPECT_EQ(got[i], want) << "case " << i;
  }
}

}  // namespace signal_processing_exact_test
