// The signal operations on known signals: pitch lag of a tone, removal and
// insertion of one period (checked with NumPy to keep frequency and phase),
// merge length, fades, and the interface's error codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "tests/modules/audio_coding/neteq/neteq_sim.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace ruvedor;
using namespace wexo::test;
using namespace wexo::test::neteq;

namespace {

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
        d = &n.main()->DSPinst;
        RuveDorNetEQ_DSPInit(d, fs);
        d->msInfo = &ms;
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
    std::vector<double> out;
    std::istringstream in(r.out);
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

TEST(NetEqExpand, ToneGivesItsPeriodAndFadesInPhase)
{
    Dsp x(8000, tone(200, 8000, 565));
    std::vector<int16_t> all;
    int16_t len = 0;
    int16_t out[1000];
    std::vector<double> gains;
    for (int call = 0; call < 8; ++call) {
        ASSERT_EQ(RuveDorNetEQ_Expand(x.d, out, &len, 0), 0);
        if (call == 0) {
            EXPECT_EQ(x.d->ExpandInst.w16_lags[0], 40);
            EXPECT_GE(x.d->ExpandInst.w16_vFraction, 13108);
        }
        ASSERT_EQ(len, 40);
        // Each period is the tone continued from where the buffer ended, scaled down.
        const auto ref = tone(200, 8000, len, 8000, 565 + static_cast<int>(all.size()));
        double num = 0, den = 0;
        for (int i = 0; i < len; ++i) {
            num += double(out[i]) * ref[i];
            den += double(ref[i]) * ref[i];
        }
        gains.push_back(num / den);
        all.insert(all.end(), out, out + len);
        if (call == 3) {
            EXPECT_GE(x.d->ExpandInst.w16_muteSlope, 1049);
        }
        if (call == 7) {
            EXPECT_GE(x.d->ExpandInst.w16_muteSlope, 2097);
        }
    }
    EXPECT_GT(gains[0], 0.9);
    for (size_t i = 1; i < gains.size(); ++i) EXPECT_LE(gains[i], gains[i - 1] + 1e-9);
    EXPECT_LT(gains.back(), 0.8);
    EXPECT_EQ(x.d->w16_mode, MODE_EXPAND);
    EXPECT_EQ(x.d->statInst.expandLength, all.size());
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
    EXPECT_GT(std::sqrt(e / len), 300.0);  // noise, not silence
}

TEST(NetEqTimeScale, OnePeriodOfAToneIsRemovedOrAddedInPhase)
{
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
    EXPECT_EQ(RuveDorNetEQ_Accelerate(x.d, in.data(), 200, out, &len, 0), -NETEQ_OTHER_ERROR);
    EXPECT_EQ(len, 200);
    EXPECT_EQ(x.d->w16_mode, MODE_UNSUCCESS_ACCELERATE);
    x.d->msInfo = nullptr;
    EXPECT_EQ(RuveDorNetEQ_Accelerate(x.d, in.data(), 240, out, &len, 0), -MASTER_SLAVE_ERROR);
}

TEST(NetEqMerge, FiveMsUnplayedAt16kHzAndATwentyMsPacket)
{
    const auto hist = tone(250, 16000, 1130, 6000);
    Dsp x(16000, hist);
    x.ms.msMode = 1;
    x.d->curPosition = x.d->endPosition - 80;
    x.d->w16_mode = MODE_EXPAND;
    x.d->ExpandInst.w16_consecExp = 1;
    auto in = tone(250, 16000, 320, 6000, 1130 + 300);
    int16_t out[2000], len = 0;
    ASSERT_EQ(RuveDorNetEQ_Merge(x.d, in.data(), 320, out, &len), 0);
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
    const auto orig = in;
    int16_t len = 0;
    RuveDorNetEQ_Normal(x.d, in.data(), 480, out.data(), &len);
    ASSERT_EQ(len, 480);
    EXPECT_EQ(x.d->w16_mode, MODE_NORMAL);
    bool differs = false;
    for (int i = 0; i < 31; ++i) differs |= out[i] != orig[i];
    EXPECT_TRUE(differs);
    for (int i = 31; i < 480; ++i) ASSERT_EQ(out[i], orig[i]) << i;
}

TEST(NetEqInterface, SettingsErrorsAndNames)
{
    NetEqInstance n;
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
    ASSERT_EQ(RuveDorNetEQ_RecOutMasterSlave(n.inst, out, &len, &ms, 1), 0);
    EXPECT_EQ(RuveDorNetEQ_RecOutMasterSlave(n.inst, out, &len, nullptr, 1), -1);
    EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), -1000);

    struct NameCase {
        int code, length;
        const char* text;
        int rc;
        int copied;
    };
    const NameCase names[] = {
        {-5003, 40, "CODEC_DB_NOT_EXIST", 0, 19}, {5003, 40, "CODEC_DB_NOT_EXIST", 0, 19},
        {1000, 40, "UNKNOWN_ERROR", -1, 14},      {4004, 40, "PBUFFER_INSERT_ERROR1", 0, 22},
        {6500, 40, "iSAC ERROR", 0, 11},          {5003, 5, "CODEC", 0, 5},
    };
    for (const NameCase& c : names) {
        char buf[48];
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
    bool sawFade = false;
    for (int k = 0; k < 10; ++k) {
        std::string p(160, '\0');
        RuveDorG711_EncodeU(nullptr, sig.data() + 160 * (k % 10), 160, reinterpret_cast<uint8_t*>(p.data()));
        RuveDorNetEQ_RTPInfo info{static_cast<uint8_t>(k < 6 ? 0 : 8), static_cast<uint16_t>(k), static_cast<uint32_t>(160 * k), 1, 0};
        ASSERT_EQ(RuveDorNetEQ_RecInRTPStruct(n.inst, &info, reinterpret_cast<const uint8_t*>(p.data()), 160, 0), 0);
        for (int c = 0; c < 2; ++c) {
            int16_t out[480], len = 0;
            const int rc = RuveDorNetEQ_RecOut(n.inst, out, &len);
            EXPECT_EQ(len, 80);
            if (rc < 0) {
                EXPECT_EQ(n.main()->DSPinst.w16_mode & 0xFF, MODE_FADE_TO_BGN);
                EXPECT_EQ(RuveDorNetEQ_GetErrorCode(n.inst), 77);
                sawFade = true;
            }
        }
    }
    EXPECT_TRUE(sawFade);
}

} // namespace
