// The detector against an independent transcription of its fixed-point
// definition in Python: every frame's decision (hang-over values included)
// and the adapted models must agree exactly.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "modules/audio_processing/vad/vad.h"
#include "modules/audio_processing/vad/vad_core.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
namespace audio = wexo::test::audio;

namespace {

const char* kReference = R"PY(
def normu32(x): return 0 if x == 0 else 32 - x.bit_length()
def div(num, den):
    if den == 0: return 0x7FFFFFFF
    if den == -1: return i32(-num)
    q = abs(num) // abs(den)
    return q if (num >= 0) == (den > 0) else -q
def energy(v):
    m = max(abs(x) for x in v)
    bits = len(v).bit_length()
    s = 0
    if m:
        t = normw32(m * m)
        s = bits - t if t <= bits else 0
    return sum(((x * x) & 0xFFFFFFFF) >> s for x in v) & 0xFFFFFFFF, s

NM = [6738, 4892, 7065, 6715, 6771, 3369, 7646, 3863, 7820, 7266, 5020, 4362]
SM = [8306, 10085, 10078, 11823, 11843, 6309, 9473, 9571, 10879, 7581, 8180, 7483]
NS = [378, 1064, 493, 582, 688, 593, 474, 697, 475, 688, 421, 455]
SS = [555, 505, 567, 524, 585, 1231, 509, 828, 492, 1540, 1079, 850]
NW = [34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103]
SW = [48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81]
BW = [6, 8, 10, 12, 14, 16]
MINMEAN = [640, 768]
MINDIFF = [544, 544, 576, 576, 576, 576]
MAXSP = [11392, 11392, 11520, 11520, 11520, 11520]
MAXNO = [9216, 9088, 8960, 8832, 8704, 8576]
OH1 = [[8, 4, 3], [8, 4, 3], [6, 3, 2], [6, 3, 2]]
OH2 = [[14, 7, 5], [14, 7, 5], [9, 5, 3], [9, 5, 3]]
IND = [[24, 21, 24], [37, 32, 37], [82, 78, 82], [94, 94, 94]]
TOT = [[57, 48, 57], [100, 80, 100], [285, 260, 285], [1100, 1050, 1100]]

class Vad:
    def __init__(self, mode):
        self.nm, self.sm, self.ns, self.ss = NM[:], SM[:], NS[:], SS[:]
        self.frames = 0; self.overhang = 0; self.run = 0
        self.age = [[0] * 16 for _ in range(6)]
        self.low = [[10000] * 16 for _ in range(6)]
        self.mean = [1600] * 6
        self.up = [0] * 5; self.lo = [0] * 5; self.hp = [0] * 4
        self.mode = mode

    def allpass(self, x, c, st, idx):
        s = i32(st[idx] * 65536)
        out = []
        for v in x:
            t = i32(s + c * v)
            y = i16(t >> 16)
            out.append(y)
            s = i32(((v << 14) - y * c) << 1)
        st[idx] = i16(s >> 16)
        return out

    def split(self, x, k):
        hi = self.allpass(x[0::2], 20972, self.up, k)
        lo = self.allpass(x[1::2], 5571, self.lo, k)
        h = [i16(a - b) for a, b in zip(hi, lo)]
        l = [i16(b + a) for a, b in zip(hi, lo)]
        return h, l

    def logenergy(self, x, offset):
        e, r = energy(x)
        if e == 0: return offset, None
        z = normu32(e); q = r + 17 - z
        e = (e << (z - 17)) if z > 17 else (e >> (17 - z))
        L = 14336 + ((e >> 4) & 1023)
        f = i16(((L * 24660) >> 19) + ((q * 24660) >> 9))
        if f < 0: f = 0
        return i16(f + offset), (11 if q >= 0 else e >> -q)

    def features(self, x):
        n = len(x); feat = [0] * 6; total = [0]
        def log(sig, off, ch):
            f, add = self.logenergy(sig, off)
            feat[ch] = f
            if add is not None and total[0] <= 10: total[0] = i16(total[0] + add)
        h120, l120 = self.split(x, 0)
        h60, l60 = self.split(h120, 1)
        log(h60, 176, 5); log(l60, 176, 4)
        h60, l60 = self.split(l120, 2)
        log(h60, 176, 3)
        h120, l120 = self.split(l60, 3)
        log(h120, 272, 2)
        h60, l60 = self.split(l120, 4)
        log(h60, 368, 1)
        out = []
        st = self.hp
        for v in l60:
            y = i16((6631 * (v + st[1]) - 13262 * st[0] + 7756 * st[2] - 5620 * st[3]) >> 14)
            st[1] = st[0]; st[0] = v; st[3] = st[2]; st[2] = y
            out.append(y)
        log(out, 368, 0)
        return feat, total[0]

    def gauss(self, x, mean, std):
        inv = i16(div((std >> 1) + 131072, std))
        w = i16(inv) >> 2
        inv2 = i16((w * w) >> 2)
        d = i16((x << 3) - mean)
        t = inv2 * d
        delta = i16(t >> 10)
        e = i16(t >> 10) * d
        ex = 0
        if e <= 11266559:
            prod = (i16(e >> 9) * 94544) & 0xFFFFFFFF
            g = i32(-(prod & 0xFFFF0000))
            ex = (1024 | ((g >> 16) & 1023)) >> (-(g >> 26))
        return ex * inv, delta

    def findmin(self, x, c):
        age, val = self.age[c], self.low[c]
        i = 0
        for i in range(16):
            if age[i] != 100:
                age[i] += 1
            else:
                del age[i]; del val[i]
                age.append(101); val.append(10000)
        if x < val[15]:
            pos = next(k for k in range(16) if val[k] > x)
            val.insert(pos, x); age.insert(pos, 1)
            del val[16]; del age[16]
        if self.frames == 0:
            cur, a = 1600, 0
        else:
            cur = val[0] if self.frames <= 2 else val[2]
            a = 6553 if cur < self.mean[c] else 32439
        self.mean[c] = i16(((a + 1) * self.mean[c] + (32767 - a) * cur + 16384) >> 15)
        return self.mean[c]

    def gmm(self, feat, total, n):
        col = {80: 0, 160: 1, 240: 2}[n]
        speech = 0
        if total >= 11:
            dn = [0] * 12; ds = [0] * 12; ns = [0] * 12; ss = [0] * 12; acc = 0
            for c in range(6):
                h0 = h1 = 0; np_ = [0, 0]; sp = [0, 0]
                for k in range(2):
                    g = c + 6 * k
                    p, dn[2 * c + k] = self.gauss(feat[c], self.nm[g], self.ns[g])
                    np_[k] = NW[g] * p; h0 += np_[k]
                    p, ds[2 * c + k] = self.gauss(feat[c], self.sm[g], self.ss[g])
                    sp[k] = SW[g] * p; h1 += sp[k]
                s0 = normw32(h0) if h0 >= 1 else 31
                s1 = normw32(h1) if h1 >= 1 else 31
                llr = s0 - s1
                acc += llr * BW[c]
                if 4 * llr > IND[self.mode][col]: speech = 1
                a = i16(h0 >> 12)
                if a > 0:
                    ns[2 * c] = i16(div(i32(np_[0] << 2) & ~0x3FFF, a)); ns[2 * c + 1] = 16384 - ns[2 * c]
                else:
                    ns[2 * c] = 16384; ns[2 * c + 1] = 0
                a = i16(h1 >> 12)
                if a > 0:
                    ss[2 * c] = i16(div(i32(sp[0] << 2) & ~0x3FFF, a)); ss[2 * c + 1] = 16384 - ss[2 * c]
            if acc >= TOT[self.mode][col]: speech = 1
            cur_max = 12800
            for c in range(6):
                m = self.findmin(feat[c], c)
                G = sum(self.nm[c + 6 * k] * NW[c + 6 * k] for k in range(2))
                delt = i16((m << 4) - (G >> 6)) * 19712
                for k in range(2):
                    g = c + 6 * k; gi = 2 * c + k
                    nm, sm, nsd, ssd = self.nm[g], self.sm[g], self.ns[g], self.ss[g]
                    v = nm
                    if not speech:
                        v = nm + ((i16((ns[gi] * dn[gi]) >> 11) * 655) >> 22)
                    v += delt >> 16
                    v = max(v, 640 + 128 * k); v = min(v, (72 - c + k) * 128)
                    self.nm[g] = i16(v)
                    if speech:
                        v = sm + ((((i16((ss[gi] * ds[gi]) >> 11) * 6554) >> 21) + 1) >> 1)
                        v = max(v, MINMEAN[k]); v = min(v, cur_max + 640)
                        self.sm[g] = i16(v)
                        t = i32((((i16(feat[c] - ((sm + 4) >> 3)) * ds[gi]) >> 3) - 4096) * (ss[gi] >> 2))
                        dv = i16(ssd * 10)
                        u = div(t >> 4, dv) if t >= 16 else -div(-(t >> 4), dv)
                        v = ssd + (i32((u << 16) + (1 << 23)) >> 24)
                        self.ss[g] = i16(max(v, 384))
                    else:
                        t = i32((((i16(feat[c] - (nm >> 3)) * dn[gi]) >> 3) - 4096) * ((ns[gi] + 2) >> 2))
                        u = div(t >> 14, nsd) if t >= 16384 else -div(-(t >> 14), nsd)
                        v = nsd + (i32((u << 16) + (1 << 21)) >> 22)
                        self.ns[g] = i16(max(v, 384))
                S = sum(self.sm[c + 6 * k] * SW[c + 6 * k] for k in range(2))
                N = sum(self.nm[c + 6 * k] * NW[c + 6 * k] for k in range(2))
                diff = i16((S >> 9) - (N >> 9))
                if diff < MINDIFF[c]:
                    t = MINDIFF[c] - diff
                    for k in range(2):
                        self.sm[c + 6 * k] = i16(self.sm[c + 6 * k] + ((13 * t) >> 2))
                        self.nm[c + 6 * k] = i16(self.nm[c + 6 * k] - ((3 * t) >> 2))
                    S = sum(self.sm[c + 6 * k] * SW[c + 6 * k] for k in range(2))
                    N = sum(self.nm[c + 6 * k] * NW[c + 6 * k] for k in range(2))
                if (S * 512) >> 16 > MAXSP[c]:
                    ex = ((S * 512) >> 16) - MAXSP[c]
                    for k in range(2): self.sm[c + 6 * k] = i16(self.sm[c + 6 * k] - ex)
                if (N * 512) >> 16 > MAXNO[c]:
                    ex = ((N * 512) >> 16) - MAXNO[c]
                    for k in range(2): self.nm[c + 6 * k] = i16(self.nm[c + 6 * k] - ex)
                cur_max = MAXSP[c]
            self.frames += 1
        if speech:
            self.run += 1
            if self.run == 7:
                self.run = 6; self.overhang = OH2[self.mode][col]
            else:
                self.overhang = OH1[self.mode][col]
            return 1
        r = 0
        if self.overhang >= 1:
            r = self.overhang + 2; self.overhang -= 1
        self.run = 0
        return r

data = [int(v) for v in sys.stdin.read().split()]
mode, count = data[0], data[1]
lengths = data[2:2 + count]
samples = data[2 + count:]
vad = Vad(mode)
pos = 0; out = []
for n in lengths:
    feat, total = vad.features(samples[pos:pos + n]); pos += n
    out.append(vad.gmm(feat, total, n))
print(' '.join(map(str, out + vad.nm + vad.sm + vad.ns + vad.ss)))
)PY";

}  // namespace

TEST(VadExact, DecisionsAndModelsMatchTheReference) {
  auto speech = audio::speech("One, two, three. Testing the detector, bit for bit.", 8000);
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox missing (scripts/debian-packages.txt)";
  // Pauses, speech, low noise and a loud burst, in frames of every length.
  std::vector<int16_t> x(4000, 0);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 300);
  for (auto& v : x) v = (int16_t)noise(rng);
  x.insert(x.end(), speech.begin(), speech.end());
  x.insert(x.end(), 6000, 0);
  for (int i = 0; i < 2400; ++i) x.push_back((int16_t)std::clamp(noise(rng) * 60, -32768.0, 32767.0));
  x.insert(x.end(), 3000, 0);
  const int cycle[] = {80, 160, 240, 80, 80, 240, 160};
  for (int mode : {0, 3}) {
    std::vector<int> lengths;
    size_t total = 0;
    for (int i = 0; total + 240 <= x.size(); ++i) {
      lengths.push_back(cycle[i % 7]);
      total += cycle[i % 7];
    }
    RuveDorVadInst* vad = nullptr;
    ASSERT_EQ(RuveDorVad_Create(&vad), 0);
    RuveDorVad_Init(vad);
    RuveDorVad_set_mode(vad, mode);
    std::vector<int> got;
    size_t pos = 0;
    std::ostringstream in;
    in << mode << " " << lengths.size();
    for (int n : lengths) in << " " << n;
    for (size_t i = 0; i < total; ++i) in << " " << x[i];
    for (int n : lengths) {
      RuveDorVad_Process(vad, 8000, &x[pos], (int16_t)n);
      got.push_back(vad->vad);
      pos += (size_t)n;
    }
    for (int16_t v : vad->noise_means) got.push_back(v);
    for (int16_t v : vad->speech_means) got.push_back(v);
    for (int16_t v : vad->noise_stds) got.push_back(v);
    for (int16_t v : vad->speech_stds) got.push_back(v);
    RuveDorVad_Free(vad);

    const auto res = audio::runNumpy(std::string(audio::kPythonFixedPoint) + kReference, in.str());
    ASSERT_EQ(res.exitCode, 0);
    std::vector<int> want;
    for (double v : audio::toDoubles(res.out)) want.push_back((int)v);
    ASSERT_EQ(want.size(), got.size());
    int speech_frames = 0;
    for (size_t i = 0; i < lengths.size(); ++i) speech_frames += got[i] > 0;
    EXPECT_GT(speech_frames, 10);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "mode " << mode << (i < lengths.size() ? " frame " : " model ")
                                 << (i < lengths.size() ? i : i - lengths.size());
  }
}
