// Tables and small signal helpers of the signal side: mixing and muting ramps,
// decimation to 4 kHz, pitch correlation, peak picking and the noise table.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/audio_coding/neteq/dsp.h"
#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

// RuveDorNetEQ_RandomVec indexes this with a mask of 255, so the table must keep exactly 256
// entries.
const int16_t RuveDorNetEQ_kRandnTbl[256] = {
2680, 5532, 441, 5520, 16170, -5146, -1024, -8733, 12926, 9656, 2544, -3161,
-2328, -22849, 2054, -4575, 3276, 3691, 12449, -3549, 3229, 15322, -5464, 470,
659, -12345, 3606, -11023, 13216, -12339, 2471, -870, 3576, 4521, -8396, 3978,
-5747, 6284, -11254, -7100, -530, 6891, -2940, -1275, 12970, 6709, -166, -5345,
-5869, -4267, -7684, 3161, 5236, 7187, -9112, -817, -5136, 18448, 10154, -14965,
10666, 8213, 2274, 9245, 9711, 42, 5826, -3870, -887, 689, 5604, -539,
83, 3504, -13169, 2814, 8116, 8886, 5822, -6053, 5543, 8226, 4738, -4443,
3881, -5111, -8393, 7157, 5092, 13259, 12397, -4704, -2920, 13246, -8556, 3361,
-3957, -5657, 739, 9542, 518, -886, -7022, -3633, -96, -1133, 15179, -3363,
9472, -8942, -2743, -14394, 2741, -10192, 9065, -6797, 5700, 7264, -6380, -10230,
-5336, -3350, 232, 10210, 2688, -6643, -12978, -1702, -10202, -620, -5720, -7834,
3223, 4695, -6297, -9916, 8170, 29, 8346, -6246, -3179, 4967, 17619, 2924,
4582, -9771, 1769, -892, -9306, 7790, 2267, 5750, -8494, 3553, -4873, 11228,
-8572, -2490, -1124, -9711, -899, 3334, 6089, -5897, 808, -1480, 8257, 3919,
-8311, -10954, 4170, 6957, 2884, 1211, 13665, 7785, -7319, -10420, -11321, 1309,
-3954, -6586, -1758, -11854, -10927, 7193, 6683, 4242, -14384, 7648, -16964, -12353,
-4630, -10531, -5476, -7865, -13531, 6170, -8736, 8693, 2598, 7255, -6916, -2514,
10837, -13976, -13027, 11176, 11397, -8962, 12354, -6046, -5381, 2882, -10513, -483,
-1399, 2278, -13001, -9779, 1738, -7148, 2560, 8221, 450, -4104, -11132, -8549,
-574, -5604, -271, -11246, -45, 6061, 596, -4451, 940, -5193, 5344, 3991,
4799, -4117, -8355, -602, -277, 2437, -1834, 17275, 4745, 6813, 1226, 9329,
-3828, 10506, 18985, -944
};
const int16_t RuveDorNetEQ_kMixFractionFuncTbl[4] = {-5179, 19931, -16422, 5776};
// Entry k is 1049 / k with the fraction dropped, for k from 1 to 6, so entry 4 is 262; entry 0 has
// no quotient and holds zero. The next two tables follow the same pattern with 2097 and 5243.
const int16_t RuveDorNetEQ_k1049div[7] = {0, 1049, 524, 349, 262, 209, 174};
const int16_t RuveDorNetEQ_k2097div[7] = {0, 2097, 1048, 699, 524, 419, 349};
const int16_t RuveDorNetEQ_k5243div[7] = {0, 5243, 2621, 1747, 1310, 1048, 873};
// The columns are 240 t, 128 t squared and 128 t, rounded, where t is the distance in samples from
// the first of three points and runs from 0.5 to 1.5. The row 300, 200, 160 is t = 1.25.
// RuveDorNetEQ_PrblFit locates the vertex with the first column and weights the curve with the
// other two, so the numbers of a row belong together.
const int16_t RuveDorNetEQ_kPrblCf[17][3] = {
    {120, 32, 64}, {140, 44, 75}, {150, 50, 80}, {160, 57, 85}, {180, 72, 96}, {200, 89, 107},
    {210, 98, 112}, {220, 108, 117}, {240, 128, 128}, {260, 150, 139}, {270, 162, 144},
    {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176}, {340, 257, 181},
    {360, 288, 192}};
// The coefficients add up to 4096, which is 1.0 in Q12; the longer filters below come within 16 of
// that sum.
const int16_t RuveDorNetEQ_kDownsample8kHzTbl[3] = {1229, 1638, 1229};
const int16_t RuveDorNetEQ_kDownsample16kHzTbl[5] = {614, 819, 1229, 819, 614};
const int16_t RuveDorNetEQ_kDownsample32kHzTbl[7] = {584, 512, 625, 667, 625, 512, 584};
const int16_t RuveDorNetEQ_kDownsample48kHzTbl[7] = {1019, 390, 427, 440, 427, 390, 1019};

int16_t RuveDorNetEQ_CalcFsMult(uint16_t fs)
{
    // An unlisted rate is treated like 8000 Hz and gives 1, so this cannot be used to detect an
    // unsupported rate.
    switch (fs) {
    case 48000: return 6;
    case 32000: return 4;
    case 16000: return 2;
    default: return 1;
    }
}

// The factor is the Q14 weight of a, and b gets the rest: at 8192, a = 1000 and b = 0 give 500.
// The weight reached is written back, so consecutive blocks form one continuous ramp towards b.
// Only the lower end is clamped, so the factor must start at 16384 or below and step must not be
// negative.
void RuveDorNetEQ_MixVoiceUnvoice(int16_t* out, const int16_t* a, const int16_t* b, int16_t* factor,
                                  int16_t step, int n)
{
    int32_t f = *factor;
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<int16_t>((f * a[i] + (16384 - f) * b[i] + 8192) >> 14);
        f -= step;
        if (f < 0) f = 0;
    }
    *factor = static_cast<int16_t>(f);
}

void RuveDorNetEQ_MuteSignal(int16_t* x, int16_t slope, int n)
{
    for (int i = 0; i < n; ++i) {
        // The ramp is kept in Q20 and shifted down to a Q14 gain, with 32 added for rounding.
        // Sample 0 therefore keeps its full value, and a slope of 1049 reaches zero gain at sample
        // 1000.
        int32_t g = ((1 << 20) + 32 - i * static_cast<int32_t>(slope)) >> 6;
        if (g < 0) g = 0;
        x[i] = static_cast<int16_t>((g * x[i] + 8192) >> 14);
    }
}

void RuveDorNetEQ_UnmuteSignal(const int16_t* in, int16_t* factor, int16_t* out, int16_t slope, int n)
{
    // The running gain has six more fraction bits than the factor, so slopes below 64 still add
    // up: a slope of 16 raises the gain by one Q14 step every four samples. Those extra bits are
    // dropped when the factor is written back.
    int32_t c = 64 * *factor + 32;
    int32_t g = *factor;
    for (int i = 0; i < n; ++i) {
        // The gain moves after the sample is written, so the first sample gets exactly the factor
        // passed in.
        out[i] = static_cast<int16_t>((g * in[i] + 8192) >> 14);
        c += slope;
        if (c < 0) c = 0;
        g = c >> 6;
        if (g > 16384) g = 16384;
    }
    *factor = static_cast<int16_t>(g);
}

// The seed advances before each read and is handed back, so the next call continues the sequence.
// A negative inc also works, because the unsigned sum wraps and only its low eight bits select the
// entry.
void RuveDorNetEQ_RandomVec(uint32_t* seed, int16_t* out, int count, int16_t inc)
{
    for (int i = 0; i < count; ++i) {
        *seed += static_cast<uint32_t>(inc);
        out[i] = RuveDorNetEQ_kRandnTbl[*seed & 255];
    }
}

namespace {
// Picks the filter that brings fs down to 4 kHz: n is its length, d the decimation factor fs /
// 4000, and delay half the filter's span plus one. For an unsupported rate it returns false and
// leaves the outputs unset, so callers must check before using them.
bool filterFor(uint16_t fs, const int16_t** tbl, int* n, int* d, int* delay)
{
    switch (fs) {
    case 8000: *tbl = RuveDorNetEQ_kDownsample8kHzTbl; *n = 3; *d = 2; *delay = 2; return true;
    case 16000: *tbl = RuveDorNetEQ_kDownsample16kHzTbl; *n = 5; *d = 4; *delay = 3; return true;
    case 32000: *tbl = RuveDorNetEQ_kDownsample32kHzTbl; *n = 7; *d = 8; *delay = 4; return true;
    case 48000: *tbl = RuveDorNetEQ_kDownsample48kHzTbl; *n = 7; *d = 12; *delay = 4; return true;
    default: return false;
    }
}
} // namespace

// Returns -1 for an unsupported rate or when the downsampler refuses the lengths. With
// compensateDelay at 8 kHz the first output is centred on input index 2 + 2 = 4.
int RuveDorNetEQ_DownSampleTo4kHz(const int16_t* in, int len, uint16_t fs, int16_t* out, int outLen,
                                  int compensateDelay)
{
    const int16_t* tbl;
    int n, d, delay;
    if (!filterFor(fs, &tbl, &n, &d, &delay)) return -1;
    // The filter reads n - 1 samples back, so the first output sits at n - 1.
    const int first = n - 1 + (compensateDelay ? delay : 0);
    if (RuveDorSpl_DownsampleFast(in, len, out, outLen, tbl, n, d, first) < 0) return -1;
    return 0;
}

int RuveDorNetEQ_Correlator(DSPInst_t_* dsp, const int16_t* history, int len, int16_t* corr, int16_t* scale)
{
    const int16_t* tbl;
    int n, d, delay;
    if (!filterFor(dsp->fs, &tbl, &n, &d, &delay)) return 0;
    int16_t x[124];
    const int need = 124 * d;
    // The filter also reads samples just before the block it decimates, so n more than the block
    // itself are required. Too short a history returns 0 with corr and scale untouched.
    if (len < need + n) return 0;
    // Starting at d - 1 puts the last of the 124 outputs on input index need - 1, the newest
    // sample of the history.
    RuveDorSpl_DownsampleFast(history + len - need, need, x, 124, tbl, n, d, d - 1);
    int64_t c[54];
    int64_t maxAbs = 1;
    for (int k = 0; k < 54; ++k) {
        int64_t s = 0;
        // The newest 60 samples are compared with those 10 + k earlier, so k = 0 to 53 covers lags
        // of 2.5 to 15.75 ms at 4 kHz. The lowest index read is 54 - 53 = 1, which keeps the
        // access inside x.
        for (int i = 0; i < 60; ++i) s += static_cast<int32_t>(x[64 + i]) * x[54 + i - k];
        c[k] = s;
        if (std::llabs(s) > maxAbs) maxAbs = std::llabs(s);
    }
    // One shift is shared by all the lags so that their ratios survive. A peak of 100000 needs a
    // shift of 2 and is stored as 25000.
    int sh = 0;
    while ((maxAbs >> sh) > 32767) ++sh;
    for (int k = 0; k < 54; ++k) corr[k] = static_cast<int16_t>(c[k] >> sh);
    if (scale) *scale = static_cast<int16_t>(sh);
    // The caller's corr needs room for 54 values although 51 are reported.
    return 51;
}

// Fits a parabola through y[0..2] and evaluates it at the nearest table candidate. The position
// goes from whole samples to steps of 1 / (2 fsMult) sample. For y = 0, 100, 60 and fsMult 2, a is
// 340 and b is -140; the vertex at 1.21 selects t = 1.25, so val becomes 103 and position 10
// becomes 41. The comparisons assume a peak, meaning a negative b.
int RuveDorNetEQ_PrblFit(const int16_t* y, int16_t* pos, int16_t* val, int16_t fsMult)
{
    const int32_t y0 = y[0], y1 = y[1], y2 = y[2];
    const int32_t a = 4 * y1 - 3 * y0 - y2;
    const int32_t b = y0 + y2 - 2 * y1;
    static const int16_t rows1[] = {0, 8, 16};
    static const int16_t rows2[] = {0, 4, 8, 12, 16};
    static const int16_t rows4[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
    static const int16_t rows6[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};
    const int16_t* rows = fsMult == 1 ? rows1 : fsMult == 2 ? rows2 : fsMult == 4 ? rows4 : rows6;
    const int centre = fsMult;  // index of row 8 among the 2 fsMult + 1 candidates
    // 120 a against -b times the midpoints between neighbouring candidates.
    const int64_t lhs = 120LL * a;
    int k = 0;
    if (b != 0) {
        // Step right while the vertex lies past the midpoint to the next candidate.
        while (k < fsMult) {
            const int64_t mid = (RuveDorNetEQ_kPrblCf[rows[centre + k]][0] + RuveDorNetEQ_kPrblCf[rows[centre + k + 1]][0]) / 2;
            if (lhs > -static_cast<int64_t>(b) * mid) ++k; else break;
        }
        // The left side is tried only if no step right was taken, since the vertex cannot lie on
        // both sides of the middle point.
        if (k == 0) {
            while (k > -fsMult) {
                const int64_t mid = (RuveDorNetEQ_kPrblCf[rows[centre + k]][0] + RuveDorNetEQ_kPrblCf[rows[centre + k - 1]][0]) / 2;
                if (lhs < -static_cast<int64_t>(b) * mid) --k; else break;
            }
        }
    }
    const int p = *pos;
    if (k == 0) {
        *val = static_cast<int16_t>(y1);
        *pos = static_cast<int16_t>(2 * fsMult * p);
    } else {
        const int16_t* row = RuveDorNetEQ_kPrblCf[rows[centre + k]];
        int32_t v = (b * row[1] + a * row[2] + 256 * y0) >> 8;
        *val = RuveDorSpl_SatW32ToW16(v);
        *pos = static_cast<int16_t>(2 * fsMult * p + k);
    }
    return 0;
}

// Finds nPeaks maxima one after another and destroys data on the way, because each peak is blanked
// before the next search.
int RuveDorNetEQ_PeakDetection(int16_t* data, int len, int nPeaks, int16_t fsMult, int16_t* pos, int16_t* val)
{
    // For a single peak a zero is appended, so data needs room for len + 1 values. This lets the
    // original last sample be a candidate, as the search stops one short of the end.
    if (nPeaks == 1) data[len++] = 0;
    for (int p = 0; p < nPeaks; ++p) {
        int h = 0;
        // The strict comparison keeps the earliest of equal maxima, so the left neighbour of a
        // peak is lower and the fit gets a negative b.
        for (int i = 1; i <= len - 2; ++i)
            if (data[i] > data[h]) h = i;
        if (h > 0 && h < len - 2) {
            int16_t q = static_cast<int16_t>(h);
            RuveDorNetEQ_PrblFit(data + h - 1, &q, &val[p], fsMult);
            pos[p] = q;
        } else if (h == len - 2 && h > 0) {
            if (data[h + 1] < data[h]) {
                int16_t q = static_cast<int16_t>(h);
                RuveDorNetEQ_PrblFit(data + h - 1, &q, &val[p], fsMult);
                pos[p] = q;
            } else {
                // With no drop after the peak there is nothing to fit, so the midpoint between h
                // and h + 1 is reported in the same fine steps.
                val[p] = static_cast<int16_t>((data[h] + data[h + 1]) >> 1);
                pos[p] = static_cast<int16_t>((2 * h + 1) * fsMult);
            }
        } else {
            val[p] = data[0];
            pos[p] = 0;
        }
        // Two neighbours on either side are cleared as well, or the flank of this peak could win
        // the next round.
        for (int i = (h - 2 > 0 ? h - 2 : 0); i <= (h + 2 < len - 1 ? h + 2 : len - 1); ++i) data[i] = 0;
    }
    return 0;
}

// Compares the len samples that end just before x with those lag earlier, by summed absolute
// difference. The caller must provide len + maxLag valid samples in front of x. Equal sums keep
// the smaller lag.
int RuveDorNetEQ_MinDistortion(const int16_t* x, int minLag, int maxLag, int len, int32_t* dist)
{
    if (maxLag < minLag) {
        *dist = 0x7FFFFFFF;
        return -1;
    }
    int best = minLag;
    int64_t bestD = -1;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        int64_t D = 0;
        for (int i = -len; i < 0; ++i) D += std::abs(x[i] - x[i - lag]);
        if (bestD < 0 || D < bestD) {
            bestD = D;
            best = lag;
        }
    }
    *dist = bestD > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(bestD);
    return best;
}

} // namespace ruvedor
