// Time scaling: accelerate removes one pitch period from at least 30 ms of
// speech, pre-emptive expand inserts one; both leave aperiodic speech as it is.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/audio_coding/neteq/dsp.h"
#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {

// Pitch lag of the segment from its 4 kHz autocorrelation; `peaks` limits the search.
int findLag(const DSPInst_t_* d, const int16_t* in, int len, int m, int peaks)
{
    int16_t x[110];
    if (RuveDorNetEQ_DownSampleTo4kHz(in, len, d->fs, x, 110, 1) < 0) return -1;
    // Correlation normalised by the energy of the lagged window, so that the
    // exact period of a steady tone wins over its neighbours.
    double c[50];
    double mx = 1e-9;
    for (int k = 0; k < 50; ++k) {
        double s = 0, e = 0;
        for (int i = 0; i < 50; ++i) {
            s += double(x[60 + i]) * x[50 + i - k];
            e += double(x[50 + i - k]) * x[50 + i - k];
        }
        c[k] = e > 0 ? s / std::sqrt(e) : 0;
        mx = std::max(mx, std::fabs(c[k]));
    }
    int16_t corr[51];
    for (int k = 0; k < 50; ++k) corr[k] = static_cast<int16_t>(std::lround(c[k] * 16383.0 / mx));
    int16_t pos = 0, val = 0;
    RuveDorNetEQ_PeakDetection(corr, std::max(2, std::min(peaks, 50)), 1, static_cast<int16_t>(m), &pos, &val);
    return pos + 20 * m;
}

struct Test {
    bool active;
    bool periodic;
};

Test testPeriods(const DSPInst_t_* d, const int16_t* in, int m, int best)
{
    const int16_t* s1 = in + 120 * m - best;
    const int16_t* s2 = in + 120 * m;
    double E1 = 0, E2 = 0, X = 0;
    for (int i = 0; i < best; ++i) {
        E1 += double(s1[i]) * s1[i];
        E2 += double(s2[i]) * s2[i];
        X += double(s1[i]) * s2[i];
    }
    const double Eb = d->BGNInst.w16_initialized ? d->BGNInst.w32_energy : 75000.0;
    Test t;
    t.active = (E1 + E2) / 16.0 > best * Eb;
    t.periodic = E1 > 0 && E2 > 0 && 16384.0 * X / std::sqrt(E1 * E2) > 14746.0;
    return t;
}

void copyThrough(DSPInst_t_* d, const int16_t* in, int len, int16_t* out, int16_t* outLen, int mode)
{
    if (out != in) std::memmove(out, in, static_cast<size_t>(len) * 2);
    *outLen = static_cast<int16_t>(len);
    d->w16_mode = static_cast<uint16_t>(mode);
}

} // namespace

int RuveDorNetEQ_Accelerate(DSPInst_t_* d, const int16_t* in, int len, int16_t* out, int16_t* outLen,
                            int16_t bgnOnly)
{
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    d->ExpandInst.w16_consecExp = 0;
    if (len < 239 * m) {
        copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_ACCELERATE);
        return -NETEQ_OTHER_ERROR;
    }
    if (bgnOnly) {
        if (len >= 64 * m) {
            copyThrough(d, in, len - 64 * m, out, outLen, MODE_LOWEN_ACCELERATE);
            d->statInst.accelerateLength += static_cast<uint32_t>(64 * m);
            return 0;
        }
        copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_ACCELERATE);
        return -NETEQ_OTHER_ERROR;
    }
    MasterSlaveInfo* ms = d->msInfo;
    if (!ms) return -MASTER_SLAVE_ERROR;
    int best;
    bool active = true;
    if (ms->msMode == 2) {
        if (ms->extraInfo == 1) {
            copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_ACCELERATE);
            return 0;
        }
        best = ms->bestIndex;
    } else {
        best = findLag(d, in, len, m, 50);
        if (best < 0) {
            copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_ACCELERATE);
            return -NETEQ_OTHER_ERROR;
        }
        if (ms->msMode == 1) ms->bestIndex = static_cast<int16_t>(best);
        const Test t = testPeriods(d, in, m, best);
        active = t.active;
        if (t.active && !t.periodic) {
            if (ms->msMode == 1) ms->extraInfo = 1;
            copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_ACCELERATE);
            return 0;
        }
    }
    best = std::clamp(best, 1, std::min(120 * m, len - 120 * m));
    const int a = 120 * m - best;
    std::memmove(out, in, static_cast<size_t>(a) * 2);
    int16_t f = static_cast<int16_t>(16384 - 16384 / (best + 1));
    RuveDorNetEQ_MixVoiceUnvoice(out + a, in + a, in + 120 * m, &f, static_cast<int16_t>(16384 / (best + 1)), best);
    std::memmove(out + a + best, in + 120 * m + best, static_cast<size_t>(len - 120 * m - best) * 2);
    *outLen = static_cast<int16_t>(len - best);
    d->statInst.accelerateLength += static_cast<uint32_t>(best);
    d->w16_mode = active ? MODE_SUCCESS_ACCELERATE : MODE_LOWEN_ACCELERATE;
    return 0;
}

int RuveDorNetEQ_PreEmptiveExpand(DSPInst_t_* d, const int16_t* in, int len, int oldLen, int16_t* out,
                                  int16_t* outLen, int16_t bgnOnly)
{
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    d->ExpandInst.w16_consecExp = 0;
    if (len < 239 * m || oldLen >= len - d->ExpandInst.w16_overlap) {
        copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_PREEMPTIVE);
        return -NETEQ_OTHER_ERROR;
    }
    if (bgnOnly) {
        if (len >= 64 * m) {
            std::memmove(out, in, static_cast<size_t>(len) * 2);
            std::memcpy(out + len, out, static_cast<size_t>(64 * m) * 2);
            *outLen = static_cast<int16_t>(len + 64 * m);
            d->statInst.preemptiveLength += static_cast<uint32_t>(64 * m);
            d->w16_mode = MODE_LOWEN_PREEMPTIVE;
            return 0;
        }
        copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_PREEMPTIVE);
        return -NETEQ_OTHER_ERROR;
    }
    MasterSlaveInfo* ms = d->msInfo;
    if (!ms) return -MASTER_SLAVE_ERROR;
    int best;
    bool active = true;
    if (ms->msMode == 2) {
        if (ms->extraInfo == 2) {
            copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_PREEMPTIVE);
            return 0;
        }
        best = ms->bestIndex;
    } else {
        const int peaks = std::min((kMaxOutputSamples - len) / (2 * m) - 10, 50);
        best = peaks >= 2 ? findLag(d, in, len, m, peaks) : -1;
        if (best < 0) {
            copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_PREEMPTIVE);
            return -NETEQ_OTHER_ERROR;
        }
        const Test t = testPeriods(d, in, m, best);
        active = t.active;
        if (!active) best = std::min(best, len - oldLen);
        if (ms->msMode == 1) ms->bestIndex = static_cast<int16_t>(best);
        if (active && (!t.periodic || 120 * m < oldLen)) {
            if (ms->msMode == 1) ms->extraInfo = 2;
            copyThrough(d, in, len, out, outLen, MODE_UNSUCCESS_PREEMPTIVE);
            return 0;
        }
    }
    const int o = std::max(120 * m, oldLen);
    best = std::clamp(best, 1, o);
    if (len + best > kMaxOutputSamples) best = kMaxOutputSamples - len;
    // out may alias in: build the tail first.
    static thread_local int16_t tmp[kMaxOutputSamples + 8];
    std::memcpy(tmp, in, static_cast<size_t>(o) * 2);
    int16_t f = static_cast<int16_t>(16384 - 16384 / (best + 1));
    RuveDorNetEQ_MixVoiceUnvoice(tmp + o, in + o, in + o - best, &f, static_cast<int16_t>(16384 / (best + 1)), best);
    std::memcpy(tmp + o + best, in + o, static_cast<size_t>(len - o) * 2);
    std::memcpy(out, tmp, static_cast<size_t>(len + best) * 2);
    *outLen = static_cast<int16_t>(len + best);
    d->statInst.preemptiveLength += static_cast<uint32_t>(best);
    d->w16_mode = active ? MODE_SUCCESS_PREEMPTIVE : MODE_LOWEN_PREEMPTIVE;
    return 0;
}

} // namespace ruvedor
