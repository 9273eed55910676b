// Packet-loss concealment: a pitch-periodic continuation of the last speech
// mixed with LPC-shaped noise, muted call by call, over a background-noise
// model that normal playout keeps up to date.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/audio_coding/neteq/dsp.h"
#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {

// The sum is 64-bit because a single squared sample can reach 2^30, so two full-scale samples
// would already overflow 32 bits.
int64_t energy(const int16_t* x, int n)
{
    int64_t e = 0;
    for (int i = 0; i < n; ++i) e += static_cast<int32_t>(x[i]) * x[i];
    return e;
}

// A gain g = scale / 2^shift with scale in the upper half of 16 bits.
void gainToScale(double g, int16_t* scale, int16_t* shift)
{
    // A zero gain still gets a valid shift, so scaleShiftRound turns the noise into plain zeros.
    if (g <= 0) {
        *scale = 0;
        *shift = 13;
        return;
    }
    // Finds the largest shift, up to 30, that keeps the scaled gain below 32767, for the best
    // 16-bit precision. A gain of 0.5 ends at shift 15 with scale 16384. Gains too large even for
    // shift 0 are capped at 32767.
    int s = 0;
    while (s < 30 && g * std::ldexp(1.0, s + 1) < 32767) ++s;
    *scale = static_cast<int16_t>(std::lround(std::min(32767.0, g * std::ldexp(1.0, s))));
    *shift = static_cast<int16_t>(s);
}

// Multiplies in 64 bits, adds half of the divisor to round, then shifts and saturates. Shift 0
// needs its own case, since a shift by -1 is undefined.
void scaleShiftRound(const int16_t* in, int16_t* out, int n, int16_t scale, int16_t shift)
{
    const int64_t round = shift > 0 ? (int64_t{1} << (shift - 1)) : 0;
    for (int i = 0; i < n; ++i)
        out[i] = RuveDorSpl_SatW32ToW16(static_cast<int32_t>((static_cast<int64_t>(in[i]) * scale + round) >> shift));
}

// Q15 step of the overlap cross-fade, indexed by the rate multiplier 1, 2, 4 or 6; the zeros fill
// indices that are not rates. 5461 is about 32768 / 6, so at multiplier 1 the new period gains a
// sixth of the weight per sample.
const int16_t kOverlapStep[7] = {0, 5461, 2979, 0, 1560, 0, 1057};

// Start of the history window, which ends at endPosition. The last samples of that window are the
// overlap that Expand may still rewrite.
int16_t* history(DSPInst_t_* d) { return d->speechBuffer + d->endPosition - d->w16_speechHistoryLen; }

// First call of a burst: lags, vectors, AR model, mixing and muting.
int analyse(DSPInst_t_* d)
{
    ExpandInst_t_& e = d->ExpandInst;
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    const int hl = d->w16_speechHistoryLen;
    const int16_t* h = history(d);
    const int16_t* end = h + hl;
    int16_t distLag = 0, corrLag = 0;
    const MasterSlaveInfo* ms = d->msInfo;
    // In mode 2 both lags come from msInfo, where a mode 1 run stored them, so both channels
    // produce blocks of the same length. If either lag is not positive, the channel does its own
    // search.
    if (ms->msMode == 2 && ms->distLag > 0 && ms->corrLag > 0) {
        distLag = ms->distLag;
        corrLag = ms->corrLag;
    } else {
        int16_t corr[60];
        int16_t scale = 0;
        // Without a usable correlation the whole analysis is given up; Expand then falls back to
        // silent vectors and lets the background noise carry the output.
        if (RuveDorNetEQ_Correlator(d, h, hl, corr, &scale) == 0) return -1;
        int16_t pos[3], val[3];
        RuveDorNetEQ_PeakDetection(corr, 51, 3, static_cast<int16_t>(m), pos, val);
        int32_t dist[3];
        int16_t dlag[3], clag[3];
        // Each correlation peak is a coarse lag, offset by 20 * m. The least-distortion search
        // refines it within 4 * m on either side, clamped to 20 * m through 120 * m - 1. With m =
        // 1, peak position 2 gives lag 22 and a search from 20 to 26.
        for (int i = 0; i < 3; ++i) {
            clag[i] = static_cast<int16_t>(pos[i] + 20 * m);
            int lo = clag[i] - 4 * m, hi = clag[i] + 4 * m;
            if (lo < 20 * m) lo = 20 * m;
            if (hi > 120 * m - 1) hi = 120 * m - 1;
            if (hi < lo) hi = lo;
            dlag[i] = static_cast<int16_t>(RuveDorNetEQ_MinDistortion(end, lo, hi, 20 * m, &dist[i]));
        }
        int best = 0;
        for (int i = 1; i < 3; ++i) {
            // corr_i / dist_i > corr_best / dist_best, cross-multiplied.
            const int64_t lhs = static_cast<int64_t>(val[i]) * dist[best];
            const int64_t rhs = static_cast<int64_t>(val[best]) * dist[i];
            if (lhs > rhs) best = i;
        }
        distLag = dlag[best];
        corrLag = clag[best];
        if (ms->msMode == 1) {
            d->msInfo->distLag = distLag;
            d->msInfo->corrLag = corrLag;
        }
    }
    e.w16_maxLag = std::max(distLag, corrLag);
    // Correlation length follows the pitch lag but stays between 60 * m and 120 * m samples: a lag
    // of 40 at m = 1 gives 50, raised to 60.
    int L = std::min(distLag + 10, 120 * m);
    if (L < 60 * m) L = 60 * m;
    // Correlation coefficient between the last L samples and one lag earlier.
    const int lmin = std::min(distLag, corrLag), lmax = e.w16_maxLag;
    int64_t bestC = INT64_MIN;
    int bestLag = lmin;
    for (int lag = lmin; lag <= lmax; ++lag) {
        int64_t c = 0;
        for (int i = -L; i < 0; ++i) c += static_cast<int32_t>(end[i]) * end[i - lag];
        if (c > bestC) {
            bestC = c;
            bestLag = lag;
        }
    }
    // Normalised correlation in Q14, where 16384 means a perfect repeat. It stays 0 for silence or
    // a non-positive correlation, which also avoids a division by zero.
    const int64_t e1 = energy(end - L, L), e2 = energy(end - L - bestLag, L);
    int32_t coef = 0;
    if (e1 > 0 && e2 > 0 && bestC > 0)
        coef = static_cast<int32_t>(std::min(16384.0, 16384.0 * bestC / std::sqrt(double(e1) * double(e2))));
    // Vectors: the last period and the one before, scaled to the current level.
    const int n = e.w16_maxLag + e.w16_overlap;
    // Both vectors hold the longest lag plus the overlap, so that any of the three lags can be cut
    // from their tails.
    std::memcpy(e.pw16_expVecs[0], end - n, n * 2);
    const int64_t E0 = energy(end - n, n), E1 = energy(end - n - distLag, n);
    int32_t r;
    // Only when the two energies are within a factor of four is the older period rescaled; r is
    // then the amplitude ratio in Q13, between 4096 (0.5) and 16384 (2.0). Outside that range the
    // newer period is used twice, and r is set to 16384 for a sharp rise or 4096 for a sharp fall
    // or a silent older period.
    if (E0 / 4 < E1 && E1 / 4 < E0) {
        r = static_cast<int32_t>(std::lround(8192.0 * std::sqrt(double(E0) / double(E1))));
        for (int i = 0; i < n; ++i)
            e.pw16_expVecs[1][i] = RuveDorSpl_SatW32ToW16((end[i - n - distLag] * r + 4096) >> 13);
    } else {
        std::memcpy(e.pw16_expVecs[1], e.pw16_expVecs[0], n * 2);
        r = (E1 != 0 && E1 <= E0 / 4) ? 16384 : 4096;
    }
    // Three period lengths that Expand steps through so that the repetition is not exact. With
    // distLag 50 and corrLag 45 they are 50, 47 and 47; with the two swapped, 45, 47 and 48. None
    // exceeds w16_maxLag, which keeps reads inside the stored vectors.
    if (distLag == corrLag) {
        e.w16_lags[0] = e.w16_lags[1] = e.w16_lags[2] = distLag;
    } else {
        e.w16_lags[0] = distLag;
        e.w16_lags[1] = static_cast<int16_t>((distLag + corrLag) >> 1);
        e.w16_lags[2] = static_cast<int16_t>(distLag > corrLag ? (distLag + corrLag - 1) >> 1 : (distLag + corrLag + 1) >> 1);
    }
    // AR model of order 6 on the last 20 ms.
    int32_t R[7];
    int sc = 0;
    RuveDorSpl_AutoCorrelation(end - 160 * m, 160 * m, 6, R, &sc);
    int16_t K[7];
    e.w16_arFilter[0] = 4096;
    for (int i = 1; i < 7; ++i) e.w16_arFilter[i] = 0;
    // The recursion writes straight into the filter, so a failed or unstable result must be
    // replaced by the pass-through filter: 4096 is 1.0 in Q12, followed by zeros.
    if (R[0] > 0 && RuveDorSpl_LevinsonDurbin(R, e.w16_arFilter, K, 6) != 1) {
        e.w16_arFilter[0] = 4096;
        for (int i = 1; i < 7; ++i) e.w16_arFilter[i] = 0;
    }
    // Seeding the synthesis filter with the last six real samples lets the shaped noise continue
    // from the speech without a jump.
    for (int i = 0; i < 6; ++i) e.w16_arFilterState[i] = end[i - 6];
    int16_t res[128 * 6];
    RuveDorSpl_FilterMAFastQ12(end - 128 * m, res, e.w16_arFilter, 7, 128 * m);
    // The gain is the residual's RMS over 8192, so noise with an RMS of 8192 comes out at the
    // residual's level. A residual RMS of 4096 gives 0.5, stored as 16384 with shift 15.
    const double resPow = double(energy(res, 128 * m)) / (128 * m);
    gainToScale(std::sqrt(resPow) / 8192.0, &e.w16_arGain, &e.w16_arGainScale);
    // Voice mixing from the correlation coefficient.
    if (coef < 7876) {
        e.w16_vFraction = 0;
    } else {
        // Cubic curve with Q12 coefficients and a Q14 result. At the threshold of 7876 the voiced
        // share starts at about 4994, and at full correlation the curve gives 16424, hence the
        // clamp to 16384.
        const int32_t x = coef, x2 = (x * x) >> 14, x3 = (x2 * x) >> 14;
        const uint32_t poly = static_cast<uint32_t>(-5179 * 16384) + static_cast<uint32_t>(19931 * x) -
                              static_cast<uint32_t>(16422 * x2) + static_cast<uint32_t>(5776 * x3);
        int32_t v = static_cast<int32_t>(poly * 16u) >> 16;
        e.w16_vFraction = static_cast<int16_t>(std::clamp(v, 0, 16384));
    }
    // Muting speed.
    if (r > 12288) {
        int32_t den = (r * distLag * 256) >> 16;
        if (den < 1) den = 1;
        int32_t s = (r * 4096 - (1 << 25)) / den;
        s = r <= 14746 ? (s + 4) >> 3 : (s + 1) >> 1;
        e.w16_muteSlope = static_cast<int16_t>(std::clamp(s, 0, 32767));
        e.w16_onset = 1;
    } else if (e.w16_vFraction >= 13108) {
        e.w16_muteSlope = static_cast<int16_t>(r <= 8028 ? ((1 << 20) - r * 128) / distLag : 0);
        e.w16_onset = 0;
    } else {
        // Weakly voiced speech continues its own decay as well, but no slower than the table's
        // minimum for this rate.
        int32_t s = std::max((1 << 20) - r * 128, 0) / distLag;
        e.w16_muteSlope = static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(s, RuveDorNetEQ_k5243div[m])));
        e.w16_onset = 0;
    }
    return 0;
}

} // namespace

// Writes one block to out and its length to *len. A normal call picks the length from the lags and
// ignores the incoming *len; a bgnOnly call makes *len samples of noise and leaves w16_consecExp
// alone, so it neither starts nor advances a burst.
int RuveDorNetEQ_Expand(DSPInst_t_* d, int16_t* out, int16_t* len, int16_t bgnOnly)
{
    ExpandInst_t_& e = d->ExpandInst;
    BGNInst_t_& bgn = d->BGNInst;
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    const bool first = e.w16_consecExp == 0 && !bgnOnly;
    if (!d->msInfo) return -MASTER_SLAVE_ERROR;
    int16_t noise[750 + 32];
    if (first) {
        e.w16_lagsDirection = 1;
        // Starting at -1 makes the position update below land on lag 0 in the first call.
        e.w16_lagsPosition = -1;
        e.w16_expandMuteFactor = 16384;
        bgn.w16_mutefactor = 0;
        d->w16_seedInc = 1;
        if (analyse(d) < 0) {
            e.w16_lags[0] = e.w16_lags[1] = e.w16_lags[2] = static_cast<int16_t>(120 * m);
            e.w16_maxLag = static_cast<int16_t>(120 * m);
            std::memset(e.pw16_expVecs, 0, sizeof(e.pw16_expVecs));
            e.w16_vFraction = 0;
            e.w16_arGain = 0;
        }
        e.w16_currentVFraction = 16384;
    } else {
        // Starting from 1, the increment stays odd and wraps at 256, so successive calls draw
        // their noise differently.
        d->w16_seedInc = static_cast<uint16_t>((d->w16_seedInc + 2) & 255);
    }
    int n;
    if (bgnOnly) {
        n = *len;
        if (n <= 0) n = 120 * m;
        if (n > 750) n = 750;
    } else {
        // The position bounces between the ends: 0, 1, 2, 1, 0, 1 and so on.
        e.w16_lagsPosition = static_cast<int16_t>(e.w16_lagsPosition + e.w16_lagsDirection);
        if (e.w16_lagsPosition >= 2) e.w16_lagsDirection = -1;
        if (e.w16_lagsPosition <= 0) e.w16_lagsDirection = 1;
        n = e.w16_lags[e.w16_lagsPosition];
    }
    if (first && n < 256) {
        const int cnt = std::min(n + 30, 256);
        std::memcpy(noise, RuveDorNetEQ_kRandnTbl, cnt * 2);
        if (n > cnt) RuveDorNetEQ_RandomVec(&d->uw16_seed, noise + cnt, n - cnt, static_cast<int16_t>(d->w16_seedInc + 2));
    } else {
        RuveDorNetEQ_RandomVec(&d->uw16_seed, noise, n, static_cast<int16_t>(d->w16_seedInc));
    }

    int16_t mixed[kExpandVecMax + 8];
    if (!bgnOnly) {
        const int ov = e.w16_overlap;
        int16_t voiced[kExpandVecMax + 40];
        // A shorter lag uses the tail of the stored vectors, because their ends line up with the
        // end of the history. With w16_maxLag 50 and n = 47, reading starts at offset 3.
        const int off = e.w16_maxLag - n;
        const int16_t* v0 = e.pw16_expVecs[0] + std::max(off, 0);
        const int16_t* v1 = e.pw16_expVecs[1] + std::max(off, 0);
        // The first ov samples serve the cross-fade into the speech buffer; the n after them are
        // the output. The older period's share is 0, a quarter or a half, depending on the lag
        // position.
        for (int i = 0; i < n + ov; ++i) {
            if (off < 0) voiced[i] = 0;  // longer than the stored periods: already muted
            else if (e.w16_lagsPosition == 0) voiced[i] = v0[i];
            else if (e.w16_lagsPosition == 1) voiced[i] = static_cast<int16_t>((3 * v0[i] + v1[i] + 2) >> 2);
            else voiced[i] = static_cast<int16_t>((v0[i] + v1[i] + 1) >> 1);
        }
        if (e.w16_expandMuteFactor < 820) {
            // Once the voice is fully muted, later blocks use the longest lag and empty vectors.
            // With master/slave in use the lags must stay, since the channels have to agree on the
            // block length.
            if (e.w16_expandMuteFactor == 0 && d->msInfo->msMode == 0) {
                e.w16_lags[0] = e.w16_lags[1] = e.w16_lags[2] = static_cast<int16_t>(120 * m);
                e.w16_maxLag = static_cast<int16_t>(120 * m);
                std::memset(e.pw16_expVecs, 0, sizeof(e.pw16_expVecs));
            }
        } else if (e.w16_currentVFraction > 8192) {
            // Cross-fade the unplayed overlap at the buffer end into the new period.
            const int32_t s = kOverlapStep[m];
            // The two weights add up to 32768 throughout. At m = 1 the first sample takes 5461
            // parts of the new period and 27307 of the old signal.
            int32_t w1 = s, w0 = 32768 - s;
            int16_t* y = d->speechBuffer + d->endPosition - ov;
            for (int i = 0; i < ov; ++i) {
                const int32_t vv = (voiced[i] * e.w16_expandMuteFactor) >> 14;
                y[i] = static_cast<int16_t>((vv * w1 + y[i] * w0 + 16384) >> 15);
                w1 += s;
                w0 -= s;
            }
        }
        // Unvoiced part: scaled noise through the AR synthesis filter.
        int16_t scaled[kExpandVecMax + 8];
        int16_t unv[kExpandVecMax + 8 + 6];
        scaleShiftRound(noise, scaled, n, e.w16_arGain, e.w16_arGainScale);
        // The filter reads its six previous outputs from just ahead of the new ones. Saving the
        // last six afterwards keeps the noise continuous across calls.
        std::memcpy(unv, e.w16_arFilterState, 12);
        RuveDorSpl_FilterARFastQ12(scaled, unv + 6, e.w16_arFilter, 7, n);
        std::memcpy(e.w16_arFilterState, unv + n, 12);
        // Mix toward the target voice share.
        int16_t step = 0;
        if (!e.w16_stopMuting) {
            // Longer lags get a smaller step. A lag of 100 needs 7 bits, so the step is 64, and
            // going from fully voiced to share 0 takes 256 samples, spread over calls if the block
            // is shorter.
            const int b = RuveDorSpl_GetSizeInBits(static_cast<uint32_t>(e.w16_maxLag));
            step = static_cast<int16_t>(b > 5 ? 256 >> (b - 5) : 256);
        }
        int ramp = step ? (e.w16_currentVFraction - e.w16_vFraction) / step : 0;
        if (ramp < 0) ramp = 0;
        if (ramp > n) ramp = n;
        RuveDorNetEQ_MixVoiceUnvoice(mixed, voiced + ov, unv + 6, &e.w16_currentVFraction, step, ramp);
        if (step) {
            // Landing on the target exactly drops the remainder of the division, so the rest of
            // the block is mixed at the intended share.
            if (ramp < n || e.w16_currentVFraction < e.w16_vFraction) e.w16_currentVFraction = e.w16_vFraction;
        }
        int16_t f = e.w16_currentVFraction;
        RuveDorNetEQ_MixVoiceUnvoice(mixed + ramp, voiced + ov + ramp, unv + 6 + ramp, &f, 0, n - ramp);
        // Muting.
        if (e.w16_consecExp == 3 && e.w16_muteSlope < RuveDorNetEQ_k1049div[m]) e.w16_muteSlope = RuveDorNetEQ_k1049div[m];
        if (e.w16_consecExp == 7 && e.w16_muteSlope < RuveDorNetEQ_k2097div[m]) e.w16_muteSlope = RuveDorNetEQ_k2097div[m];
        for (int i = 0; i < n; ++i) mixed[i] = static_cast<int16_t>((mixed[i] * e.w16_expandMuteFactor) >> 14);
        if (!e.w16_stopMuting && !(first && e.w16_onset)) {
            RuveDorNetEQ_MuteSignal(mixed, e.w16_muteSlope, n);
            // Carries the fade inside this block over to the next call's starting level. With n =
            // 100 and slope 2621, fac is 12161, and a full factor of 16384 drops to 12161.
            const int64_t dec = ((static_cast<int64_t>(n) * e.w16_muteSlope * 1024 + (1 << 23)) >> 16) << 16;
            int64_t fac = ((1LL << 30) - dec) >> 16;
            if (fac < 0) fac = 0;
            int32_t nf = static_cast<int32_t>((e.w16_expandMuteFactor * fac + 8192) >> 14);
            // Rounding can hold a small factor in place, so from the fifth call on a factor that
            // no longer falls is set to 0.
            if (e.w16_consecExp >= 4 && nf >= e.w16_expandMuteFactor) nf = 0;
            e.w16_expandMuteFactor = static_cast<int16_t>(std::clamp(nf, 0, 16384));
        }
    }
    // Background noise.
    int16_t bg[750 + 16];
    if (bgn.w16_initialized) {
        int16_t sc[750 + 16];
        scaleShiftRound(noise, sc, n, bgn.w16_scale, bgn.w16_scaleShift);
        int16_t buf[750 + 16 + 10];
        std::memcpy(buf, bgn.pw16_filterState, 20);
        RuveDorSpl_FilterARFastQ12(sc, buf + 10, bgn.pw16_filter, 11, n);
        // The state is saved before any muting, so level changes never feed back into the noise
        // filter.
        std::memcpy(bgn.pw16_filterState, buf + n, 20);
        std::memcpy(bg, buf + 10, n * 2);
        static const int16_t kFadeOut[7] = {0, -32, -16, 0, -8, 0, -5};
        // After 200 calls in fade mode the negative steps turn the unmute helper into a fade-out.
        // Before that, the noise rises with the same slope as the voice falls.
        if (bgn.bgnMode == kBGNFade && e.w16_consecExp >= 200 && bgn.w16_mutefactor > 0) {
            RuveDorNetEQ_UnmuteSignal(bg, &bgn.w16_mutefactor, bg, kFadeOut[m], n);
        } else if (!bgnOnly && bgn.w16_mutefactor < 16384) {
            if (bgn.bgnMode == kBGNOff || e.w16_stopMuting || (bgn.bgnMode == kBGNFade && e.w16_consecExp >= 200)) {
                for (int i = 0; i < n; ++i) bg[i] = static_cast<int16_t>((bg[i] * bgn.w16_mutefactor + 8192) >> 14);
            } else {
                RuveDorNetEQ_UnmuteSignal(bg, &bgn.w16_mutefactor, bg, e.w16_muteSlope, n);
            }
        }
    } else {
        std::memset(bg, 0, n * 2);
    }
    if (bgnOnly) {
        std::memcpy(out, bg, n * 2);
    } else {
        for (int i = 0; i < n; ++i) out[i] = RuveDorSpl_SatW32ToW16(mixed[i] + bg[i]);
        // Restarting at 200 avoids overflow while keeping the long-burst conditions true; 0 would
        // start a new analysis.
        e.w16_consecExp = e.w16_consecExp >= 32767 ? 200 : static_cast<int16_t>(e.w16_consecExp + 1);
    }
    d->w16_mode = MODE_EXPAND;
    *len = static_cast<int16_t>(n);
    if (bgnOnly || !e.w16_stopMuting) {
        d->statInst.expandLength += static_cast<uint32_t>(n);
        // The factor has already been updated, so the block that reaches full mute counts as
        // noise.
        if (bgnOnly || e.w16_expandMuteFactor == 0) d->statInst.expandedNoiseSamples += static_cast<uint32_t>(n);
        else d->statInst.expandedVoiceSamples += static_cast<uint32_t>(n);
    }
    return 0;
}

// Fills out in blocks of at most 750 samples, the size of Expand's noise buffers. It returns the
// number of samples written, which is less than len if a block fails.
int RuveDorNetEQ_GenerateBGN(DSPInst_t_* d, int16_t* out, int16_t len)
{
    int done = 0;
    while (done < len) {
        int16_t n = static_cast<int16_t>(std::min(750, len - done));
        int16_t got = n;
        if (RuveDorNetEQ_Expand(d, out + done, &got, 1) < 0 || got <= 0) break;
        done += std::min<int>(got, n);
    }
    return done;
}

// Refreshes the noise model that Expand plays, from the last 256 samples. With a working VAD only
// passive frames qualify; without one, the frame must be quieter than an adaptive threshold.
void RuveDorNetEQ_BGNUpdate(DSPInst_t_* d)
{
    BGNInst_t_& bgn = d->BGNInst;
    const PostDecodeVAD_t_& vad = d->VADInst;
    const bool haveVad = vad.VADEnabled && vad.VADState;
    if (haveVad && vad.VADDecision != 0) return;
    const int16_t* end = history(d) + d->w16_speechHistoryLen;
    int32_t R[11];
    int sc = 0;
    RuveDorSpl_AutoCorrelation(end - 256, 256, 10, R, &sc);
    // Undoes the autocorrelation scaling and divides by the 256 samples, giving mean power: with
    // sc = 3 the shift is 5 to the right.
    int64_t E64 = sc >= 8 ? static_cast<int64_t>(R[0]) << (sc - 8) : R[0] >> (8 - sc);
    const int32_t E = static_cast<int32_t>(std::min<int64_t>(E64, 0x7FFFFFFF));
    if (!haveVad && E >= bgn.w32_energyUpdate) {
        // A frame that is too loud raises the threshold by about 0.35 %, so the model can adapt
        // when the noise grows. The low 16 bits keep the fraction: a threshold of 100 reaches 101
        // on the third such call instead of sticking.
        int64_t up = (static_cast<int64_t>(bgn.w32_energyUpdate) << 16) + bgn.w32_energyUpdateLow;
        up += (up * 229) >> 16;
        bgn.w32_energyUpdate = static_cast<int32_t>(std::min<int64_t>(up >> 16, 0x7FFFFFFF));
        bgn.w32_energyUpdateLow = static_cast<int32_t>(up & 0xFFFF);
        // The peak decays by 1/1024 per call, and the threshold may not fall below 2^-20 of it,
        // about 60 dB down.
        bgn.w32_energyMax = std::max(bgn.w32_energyMax - (bgn.w32_energyMax >> 10), E);
        const int32_t floor = static_cast<int32_t>((static_cast<int64_t>(bgn.w32_energyMax) + (1 << 19)) >> 20);
        if (bgn.w32_energyUpdate < floor) bgn.w32_energyUpdate = floor;
        return;
    }
    if (R[0] <= 0) return;
    // The threshold follows a quieter frame even if the model is rejected further down.
    if (E < bgn.w32_energyUpdate || !haveVad) {
        bgn.w32_energyUpdate = std::max(E, 1);
        bgn.w32_energyUpdateLow = 0;
    }
    int16_t A[11], K[11];
    if (RuveDorSpl_LevinsonDurbin(R, A, K, 10) != 1) return;
    int16_t res[64];
    RuveDorSpl_FilterMAFastQ12(end - 64, res, A, 11, 64);
    const int64_t Rres = energy(res, 64);
    // Accepts the model only if the residual keeps at least a twentieth of the signal power, which
    // turns away tonal or voiced frames that predict too well. With E = 1000 the residual energy
    // over 64 samples must be at least 3200.
    if (E >= 1 && 20 * Rres >= 64 * static_cast<int64_t>(E)) {
        std::memcpy(bgn.pw16_filter, A, sizeof(A));
        std::memcpy(bgn.pw16_filterState, end - 10, 20);
        bgn.w32_energy = std::max(E, 1);
        bgn.w32_energyUpdate = bgn.w32_energy;
        gainToScale(std::sqrt(double(Rres) / 64.0) / 8192.0, &bgn.w16_scale, &bgn.w16_scaleShift);
        bgn.w16_initialized = 1;
    }
}

} // namespace ruvedor
