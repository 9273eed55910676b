// The signal operations on known signals: pitch lag of a tone, removal and
// insertion of one period (checked with NumPy to keep frequency and phase),
// merge length, fades, and the interface's error codes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "tests/modules/audio_coding/neteq/neteq_sim.h"
#include "tests/modules/signal_processing/audio_oracles.h"

namespace neteq_signal_test {

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::neteq;

namespace {

// Sample i is the sine at index start + i, so a call whose start is the length of an earlier tone
// continues it without a phase jump. amp has to stay within the 16-bit range, because the rounded
// value is cast without clamping.
std::vector<int16_t> tone(double hz, int fs, int n, double amp = 8000, int start = 0)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * hz * (start + i) / fs)));
    return s;
}

// A signal side at `fs` whose speech buffer holds `fill`, ending at the buffer end.
struct Dsp {
    explicit Dsp(uint16_t fs, const std::vector<int16_t>& fill)
    {
        // d points into the instance owned by n, so it lives exactly as long as this object.
        d = &n.main()->DSPinst;
        RuveDorNetEQ_DSPInit(d, fs);
        // Accelerate returns -MASTER_SLAVE_ERROR when msInfo is null, so it is set here for every
        // test. It points at this object's own member: a copied Dsp would still refer to the ms of
        // the one it was copied from.
        d->msInfo = &ms;
        // When fill is longer than the buffer only its newest k samples are kept. Either way the
        // last sample of fill lands at endPosition - 1, where the signal operations look for the
        // most recent speech.
        const int k = std::min<int>(static_cast<int>(fill.size()), d->endPosition);
        std::memcpy(d->speechBuffer + d->endPosition - k, fill.data() + fill.size() - k, static_cast<size_t>(k) * 2);
    }
    NetEqInstance n;
    DSPInst_t_* d;
    MasterSlaveInfo ms{};
};

// Residual of the best sinusoid at `hz` over each signal, relative to its amplitude (NumPy).
std::vector<double> sineResidual(const std::vector<std::vector<int16_t>>& signals, double hz, int fs)
{
    // Each signal becomes one line of text on the script's input, and the script prints one
    // residual per line in the same order. The fit leaves amplitude and phase free, so a constant
    // delay or gain costs nothing, while a wrong frequency or a phase jump inside the signal
    // remains as residual.
    std::string input;
    for (const auto& s : signals) {
        std::ostringstream line;
        for (int16_t v : s) line << v << ' ';
        input += line.str() + "\n";
    }
    const auto r = audio::runNumpy("hz, fs = " + std::to_string(hz) + ", " + std::to_string(fs) + R"PY(
import sys, numpy as np
for line in sys.stdin:
    x = np.array(line.split(), dtype=float); n = np.arange(len(x))
    A = np.stack([np.sin(2*np.pi*hz*n/fs), np.cos(2*np.pi*hz*n/fs)], 1)
    c, *_ = np.linalg.lstsq(A, x, rcond=None)
    print(np.sqrt(np.mean((x - A @ c)**2)) / np.hypot(*c))
)PY", input);
    // Reading stops at the first thing that is not a number, so a script that failed yields too
    // few values. Callers check the size before they index the result.
    std::vector<double> out;
    std::istringstream in(r.out);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

TEST(NetEqExpand, ToneGivesItsPeriodAndFadesInPhase)
{
    // 200 Hz at 8 kHz has a period of 8000 / 200 = 40 samples, which is the lag and the length
    // expected from every call below.
    Dsp x(8000, tone(200, 8000, 565));
    std::vector<int16_t> all;
    int16_t len = 0;
    int16_t out[1000];
    std::vector<double> gains;
    // The calls share one instance without a reset, so they form a single concealment burst whose
    // fade carries over from call to call.
    for (int call = 0; call < 8; ++call) {
        ASSERT_EQ(RuveDorNetEQ_Expand(x.d, out, &len, 0), 0);
        if (call == 0) {
            EXPECT_EQ(x.d->ExpandInst.w16_lags[0], 40);
            EXPECT_GE(x.d->ExpandInst.w16_vFraction, 13108);
        }
        ASSERT_EQ(len, 40);
        // Each period is the tone continued from where the buffer ended, scaled down.
        const auto ref = tone(200, 8000, len, 8000, 565 + static_cast<int>(all.size()));
        // num / den is the least-squares gain of the output against the reference. A phase slip
        // lowers it just as a fade does, so a first gain above 0.9 also shows that the period was
        // joined in phase.
        double num = 0, den = 0;
        for (int i = 0; i < len; ++i) {
            num += double(out[i]) * ref[i];
            den += double(ref[i]) * ref[i];
        }
        gains.push_back(num / den);
        all.insert(all.end(), out, out + len);
        // The lower bound on the mute slope nearly doubles between the fourth and the eighth call,
        // so the fade has to become steeper as the burst goes on.
        if (call == 3) {
            EXPECT_GE(x.d->ExpandInst.w16_muteSlope, 1049);
        }
        if (call == 7) {
            EXPECT_GE(x.d->ExpandInst.w16_muteSlope, 2097);
        }
    }
    EXPECT_GT(gains[0], 0.9);
    // The tolerance covers floating-point rounding only; the gain may not rise from one period to
    // the next.
    for (size_t i = 1; i < gains.size(); ++i) EXPECT_LE(gains[i], gains[i - 1] + 1e-9);
    EXPECT_LT(gains.back(), 0.8);
    EXPECT_EQ(x.d->w16_mode, MODE_EXPAND);
    // Eight calls of 40 samples make 320, and the statistics must have counted all of them as
    // expanded.
    EXPECT_EQ(x.d->statInst.expandLength, all.size());
}

// The pitch search on real speech (the lags chosen at the start of a burst)
// against a NumPy transcription of its definition: decimation to 4 kHz, the
// correlation, three parabola-refined peaks, the distortion refinement and the
// ratio choice, then the three lags and the largest one.
const char* kLagProgram = R"PY(
import sys, numpy as np
PR = [(120,32,64),(140,44,75),(150,50,80),(160,57,85),(180,72,96),(200,89,107),(210,98,112),(220,108,117),
      (240,128,128),(260,150,139),(270,162,144),(280,174,149),(300,200,160),(320,228,171),(330,242,176),
      (340,257,181),(360,288,192)]
ROWS = {1: [0,8,16], 2: [0,4,8,12,16]}
TAPS = {1: [1229,1638,1229], 2: [614,819,1229,819,614]}
def sat(v): return max(-32768, min(32767, v))
def prbl(y, p, m):
    y0, y1, y2 = int(y[0]), int(y[1]), int(y[2])
    a, b = 4*y1 - 3*y0 - y2, y0 + y2 - 2*y1
    rows, k = ROWS[m], 0
    if b != 0:
        while k < m and 120*a > -b*((PR[rows[m+k]][0] + PR[rows[m+k+1]][0])//2): k += 1
        if k == 0:
            while k > -m and 120*a < -b*((PR[rows[m+k]][0] + PR[rows[m+k-1]][0])//2): k -= 1
    if k == 0: return 2*m*p, y1
    r = PR[rows[m+k]]
    return 2*m*p + k, sat((b*r[1] + a*r[2] + 256*y0) >> 8)
def peaks(data, n, m):
    data, L, out = list(data), len(data), []
    for _ in range(n):
        h = max(range(L - 1), key=lambda i: (data[i], -i))
        if 0 < h < L - 2 or (h == L - 2 and h > 0 and data[h+1] < data[h]): out.append(prbl(data[h-1:h+2], h, m))
        elif h == L - 2 and h > 0: out.append(((2*h + 1)*m, (data[h] + data[h+1]) >> 1))
        else: out.append((0, data[0]))
        for i in range(max(h-2, 0), min(h+2, L-1) + 1): data[i] = 0
    return out
for line in sys.stdin:
    v = [int(t) for t in line.split()]
    m, h = v[0] // 8000, v[1:]
    d, taps, end = 2*m, TAPS[m], len(h)
    x = [sat((2048 + sum(taps[k]*h[end - 124*d + d - 1 + i*d - k] for k in range(len(taps)))) >> 12) for i in range(124)]
    c = [sum(x[64+i]*x[54+i-k] for i in range(60)) for k in range(54)]
    mx, sh = max(1, max(abs(t) for t in c)), 0
    while (mx >> sh) > 32767: sh += 1
    cand = []
    for pos, val in peaks([t >> sh for t in c][:51], 3, m):
        cl = pos + 20*m
        lo, hi = max(cl - 4*m, 20*m), min(cl + 4*m, 120*m - 1)
        hi = max(hi, lo)
        dist = [(sum(abs(h[end+i] - h[end+i-lag]) for i in range(-20*m, 0)), lag) for lag in range(lo, hi + 1)]
        D, dl = min(dist)
        cand.append((val, D, dl, cl))
    b = 0
    for i in (1, 2):
        if cand[i][0]*cand[b][1] > cand[b][0]*cand[i][1]: b = i
    dl, cl = cand[b][2], cand[b][3]
    if dl == cl: lags = (dl, dl, dl)
    else: lags = (dl, (dl + cl) >> 1, (dl + cl - 1) >> 1 if dl > cl else (dl + cl + 1) >> 1)
    print(*lags, max(dl, cl))
)PY";

TEST(NetEqExpand, PitchSearchOnSpeechFollowsItsDefinition)
{
    for (const int fs : {8000, 16000}) {
        SCOPED_TRACE(fs);
        const auto speech = audio::speech("Concealment should find the pitch of a real voice.", fs);
        ASSERT_FALSE(speech.empty());
        // m scales sample counts from 8 kHz to fs. The script's deepest read is its decimation
        // filter, 249 samples before the end at 8 kHz and 497 at 16 kHz, so 256 * m samples of
        // history are enough.
        const int m = fs / 8000, hist = 256 * m;
        std::string input;
        std::vector<std::array<int, 4>> ours;
        // The step is 250 ms at either rate. The first end, 2256 * m, leaves room for the 565 * m
        // samples copied into the speech buffer.
        for (int end = hist + 2000 * m; end <= static_cast<int>(speech.size()); end += 2000 * m) {
            const std::vector<int16_t> history(speech.begin() + end - 565 * m, speech.begin() + end);
            // A fresh instance for each position makes this Expand the first of its burst, which
            // is when the lags are chosen.
            Dsp x(static_cast<uint16_t>(fs), history);
            int16_t out[2000], len = 0;
            ASSERT_EQ(RuveDorNetEQ_Expand(x.d, out, &len, 0), 0);
            const auto& e = x.d->ExpandInst;
            // The order must match the script's print: the three lags, then the largest.
            ours.push_back({e.w16_lags[0], e.w16_lags[1], e.w16_lags[2], e.w16_maxLag});
            std::ostringstream line;
            line << fs;
            for (int i = end - hist; i < end; ++i) line << ' ' << speech[static_cast<size_t>(i)];
            input += line.str() + "\n";
        }
        // Speech that came out too short would leave the loop with few or no cases and the
        // comparison with nothing to prove.
        ASSERT_GE(ours.size(), 8u);
        const auto r = audio::runNumpy(kLagProgram, input);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::istringstream in(r.out);
        for (size_t k = 0; k < ours.size(); ++k) {
            // Values the script did not print stay zero, so truncated output shows up as a
            // mismatch.
            std::array<int, 4> theirs{};
            for (int& v : theirs) in >> v;
            EXPECT_EQ(ours[k], theirs) << "case " << k;
        }
    }
}

TEST(NetEqExpand, WhiteNoiseIsUnvoiced)
{
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 3000);
    std::vector<int16_t> noise(565);
    for (auto& v : noise) v = static_cast<int16_t>(g(rng));
    Dsp x(8000, noise);
    int16_t out[1000], len = 0;
    ASSERT_EQ(RuveDorNetEQ_Expand(x.d, out, &len, 0), 0);
    EXPECT_EQ(x.d->ExpandInst.w16_vFraction, 0);
    double e = 0;
    for (int i = 0; i < len; ++i) e += double(out[i]) * out[i];
    // The floor is a tenth of the input's standard deviation of 3000.
    EXPECT_GT(std::sqrt(e / len), 300.0);  // noise, not silence
}

TEST(NetEqTimeScale, OnePeriodOfAToneIsRemovedOrAddedInPhase)
{
    // 100 Hz at 8 kHz has a period of 80 samples, so the input is exactly three periods: taking
    // one out leaves 160 samples and adding one gives 320.
    const auto in = tone(100, 8000, 240);
    Dsp x(8000, in);
    int16_t acc[400], pre[400], len = 0;
    ASSERT_EQ(RuveDorNetEQ_Accelerate(x.d, in.data(), 240, acc, &len, 0), 0);
    EXPECT_EQ(len, 160);
    EXPECT_EQ(x.d->w16_mode, MODE_SUCCESS_ACCELERATE);
    EXPECT_EQ(x.d->statInst.accelerateLength, 80u);
    int16_t plen = 0;
    ASSERT_EQ(RuveDorNetEQ_PreEmptiveExpand(x.d, in.data(), 240, 0, pre, &plen, 0), 0);
    EXPECT_EQ(plen, 320);
    EXPECT_EQ(x.d->w16_mode, MODE_SUCCESS_PREEMPTIVE);
    // A splice that missed the period would shift the phase partway through the output, and no
    // single sinusoid would then fit within 1%.
    const auto res = sineResidual({std::vector<int16_t>(acc, acc + len), std::vector<int16_t>(pre, pre + plen)}, 100, 8000);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_LT(res[0], 0.01);
    EXPECT_LT(res[1], 0.01);
}

TEST(NetEqTimeScale, QuietNoiseLosesAPeriodAnywayAndShortInputIsRefused)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-40, 40);
    std::vector<int16_t> in(240);
    for (auto& v : in) v = static_cast<int16_t>(u(rng));
    Dsp x(8000, in);
    int16_t out[400], len = 0;
    ASSERT_EQ(RuveDorNetEQ_Accelerate(x.d, in.data(), 240, out, &len, 0), 0);
    EXPECT_EQ(x.d->w16_mode, MODE_LOWEN_ACCELERATE);
    EXPECT_LT(len, 240);
    // 200 samples are 25 ms, too short for the operation that accepts 30 ms. The refusal still
    // reports the input's length in len, so the caller sees that nothing was removed.
    EXPECT_EQ(RuveDorNetEQ_Accelerate(x.d, in.data(), 200, out, &len, 0), -NETEQ_OTHER_ERROR);
    EXPECT_EQ(len, 200);
    EXPECT_EQ(x.d->w16_mode, MODE_UNSUCCESS_ACCELERATE);
    // The input is again the accepted 240 samples, so the error can only come from the missing
    // msInfo.
    x.d->msInfo = nullptr;
    EXPECT_EQ(RuveDorNetEQ_Accelerate(x.d, in.data(), 240, out, &len, 0), -MASTER_SLAVE_ERROR);
}

TEST(NetEqMerge, FiveMsUnplayedAt16kHzAndATwentyMsPacket)
{
    const auto hist = tone(250, 16000, 1130, 6000);
    Dsp x(16000, hist);
    x.ms.msMode = 1;
    // 80 samples at 16 kHz are the 5 ms not yet played. The mode and the expansion count are set
    // by hand so that Merge finds the state a concealment leaves behind.
    x.d->curPosition = x.d->endPosition - 80;
    x.d->w16_mode = MODE_EXPAND;
    x.d->ExpandInst.w16_consecExp = 1;
    // The packet starts 300 samples past the end of the history. With a period of 64 samples that
    // is 44 samples out of phase, so the two cannot simply be butted together.
    auto in = tone(250, 16000, 320, 6000, 1130 + 300);
    int16_t out[2000], len = 0;
    ASSERT_EQ(RuveDorNetEQ_Merge(x.d, in.data(), 320, out, &len), 0);
    // The merged length depends on where the packet was aligned: 320 new samples, moved by
    // bestIndex, less the 80 unplayed ones. A bestIndex of 80, for example, would give 320.
    EXPECT_EQ(len, 320 + x.ms.bestIndex - 80);
    EXPECT_EQ(x.d->w16_mode, MODE_MERGE);
    EXPECT_EQ(x.d->ExpandInst.w16_consecExp, 0);
}

TEST(NetEqNormal, FadeFromConcealmentAt48kHzReachesTheInputAfter32Samples)
{
    Dsp x(48000, tone(300, 48000, 565 * 6, 5000));
    int16_t tmp[1000], n = 0;
    ASSERT_EQ(RuveDorNetEQ_Expand(x.d, tmp, &n, 0), 0);  // now in a concealment
    x.d->BGNInst.w32_energy = 1 << 30;                   // no level limit
    x.d->ExpandInst.w16_expandMuteFactor = 16384;
    x.d->w16_muteFactor = 16384;
    std::vector<int16_t> in(480, 7000), out(480);
    // Normal gets a mutable pointer to the input, so the comparison uses a copy taken beforehand.
    const auto orig = in;
    int16_t len = 0;
    RuveDorNetEQ_Normal(x.d, in.data(), 480, out.data(), &len);
    ASSERT_EQ(len, 480);
    EXPECT_EQ(x.d->w16_mode, MODE_NORMAL);
    bool differs = false;
    // Indices 0 to 30 lie inside the fade and at least one must differ from the input. From index
    // 31, the 32nd sample, the output has to equal the input exactly.
    for (int i = 0; i < 31; ++i) differs |= out[i] != orig[i];
    EXPECT_TRUE(differs);
    for (int i = 31; i < 480; ++i) ASSERT_EQ(out[i], orig[i]) << i;
}

TEST(NetEqInterface, SettingsErrorsAndNames)
{
    NetEqInstance n;
    // 1000 is the largest delay accepted. A refused call returns only -1, and the reason is
    // fetched afterwards with GetErrorCode.
    EXPECT_EQ(RuveDorNetEQ_SetExtraDelay(n.inst, 1000), 0);
    EXPECT_EQ(RuveDorNetEQ_SetExtraDelay(n.inst, 1001), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), 1003);
    EXPECT_EQ(RuveDorNetEQ_SetPlayoutMode(n.inst, static_cast<RuveDorNetEQPlayoutMode>(4)), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), 1004);
    RuveDorNetEQBGNMode bgn;
    ASSERT_EQ(RuveDorNetEQ_GetBGNMode(n.inst, &bgn), 0);
    EXPECT_EQ(bgn, kBGNOff);
    EXPECT_EQ(RuveDorNetEQ_GetMasterSlaveInfoSize(), 24);
    EXPECT_EQ(RuveDorNetEQ_RecOut(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorCode(nullptr), -1);

    // A master asked to play as a slave.
    MasterSlaveInfo ms{};
    int16_t out[480], len = 0;
    ASSERT_EQ(RuveDorNetEQ_RecOutMasterSlave(n.inst, out, &len, &ms, 1), 0);
    EXPECT_EQ(len, 80);
    EXPECT_EQ(RuveDorNetEQ_RecOutMasterSlave(n.inst, out, &len, &ms, 0), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), -1006);
    // A successful master call comes between the two failures, so that each is provoked from the
    // same working state.
    ASSERT_EQ(RuveDorNetEQ_RecOutMasterSlave(n.inst, out, &len, &ms, 1), 0);
    EXPECT_EQ(RuveDorNetEQ_RecOutMasterSlave(n.inst, out, &len, nullptr, 1), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), -1000);

    struct NameCase {
        int code, length;
        const char* text;
        int rc;
        // Characters to compare, counting the terminator where there is room for it:
        // CODEC_DB_NOT_EXIST has 18 letters and gives 19, but with room for 5 only CODEC is
        // compared.
        int copied;
    };
    // The sign of a code does not matter, as 5003 and -5003 give the same name. An unknown code
    // returns -1 yet still writes a name.
    const NameCase names[] = {
        {-5003, 40, "CODEC_DB_NOT_EXIST", 0, 19}, {5003, 40, "CODEC_DB_NOT_EXIST", 0, 19},
        {1000, 40, "UNKNOWN_ERROR", -1, 14},      {4004, 40, "PBUFFER_INSERT_ERROR1", 0, 22},
        {6500, 40, "iSAC ERROR", 0, 11},          {5003, 5, "CODEC", 0, 5},
    };
    for (const NameCase& c : names) {
        char buf[48];
        // The filler makes it visible whether a terminator was written after the name.
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(RuveDorNetEQ_GetErrorName(c.code, buf, c.length), c.rc) << c.code;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(c.copied)), std::string(c.text, static_cast<size_t>(c.copied)) + (c.copied > 5 || c.length > 5 ? std::string() : std::string()));
        EXPECT_EQ(buf[c.copied], c.length == 5 ? '#' : buf[c.copied]) << "a name as long as the room is not terminated";
    }
    char b[4];
    EXPECT_EQ(RuveDorNetEQ_GetErrorName(1, nullptr, 4), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorName(1, b, 0), -1);
}

int16_t failingDecode(void*, const int16_t*, int16_t, int16_t*, int16_t*) { return -1; }
// An arbitrary value that the test expects to get back unchanged from GetErrorCode.
int16_t failingErrorCode(void*) { return 77; }

TEST(NetEqOutput, DecoderErrorFadesToBackgroundNoiseAndReportsTheCode)
{
    NetEqInstance n;
    RuveDorNetEQ_CodecDef def{};
    def.codec = kDecoderPCMa;
    def.payloadType = 8;
    def.funcDecode = failingDecode;
    def.funcGetErrorCode = failingErrorCode;
    def.codec_fs = 8000;
    ASSERT_EQ(RuveDorNetEQ_CodecDbAdd(n.inst, &def), 0);
    // Good PCMU first, then a PCMA packet whose decoder fails.
    const auto sig = testSignal(1600);
    // The checks on a failed call run only when RecOut returns an error, so the test must also
    // prove that this happened at least once.
    bool sawFade = false;
    for (int k = 0; k < 10; ++k) {
        std::string p(160, '\0');
        RuveDorG711_EncodeU(nullptr, sig.data() + 160 * (k % 10), 160, reinterpret_cast<uint8_t*>(p.data()));
        // Packets 0 to 5 carry payload type 0 and packets 6 to 9 type 8, which is bound to the
        // failing decoder. Sequence numbers and timestamps run on across the change, so the
        // receiver sees no loss.
        RuveDorNetEQ_RTPInfo info{static_cast<uint8_t>(k < 6 ? 0 : 8), static_cast<uint16_t>(k), static_cast<uint32_t>(160 * k), 1, 0};
        ASSERT_EQ(RuveDorNetEQ_RecInRTPStruct(n.inst, &info, reinterpret_cast<const uint8_t*>(p.data()), 160, 0), 0);
        // Each packet holds 160 samples and each call plays 80, so two calls use up one packet.
        for (int c = 0; c < 2; ++c) {
            int16_t out[480], len = 0;
            const int rc = RuveDorNetEQ_RecOut(n.inst, out, &len);
            // A full 10 ms block is due even when the decoder failed, so the length is checked
            // before the return code.
            EXPECT_EQ(len, 80);
            if (rc < 0) {
                // Only the low byte of the mode is compared; any higher bits are ignored.
                EXPECT_EQ(n.main()->DSPinst.w16_mode & 0xFF, MODE_FADE_TO_BGN);
                EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), 77);
                sawFade = true;
            }
        }
    }
    EXPECT_TRUE(sawFade);
}

} // namespace

}  // namespace neteq_signal_test
