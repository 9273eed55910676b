// Normal playout (fading back in after concealment or comfort noise) and
// merge (joining decoded speech to an ongoing concealment at the best match).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/audio_coding/neteq/dsp.h"
#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {

int64_t meanEnergy(const int16_t* x, int n)
{
    if (n <= 0) return 0;
    int64_t e = 0;
    for (int i = 0; i < n; ++i) e += static_cast<int32_t>(x[i]) * x[i];
    return e / n;
}

int16_t sqrtRatioQ14(int64_t num, int64_t den)
{
    if (den <= 0 || num >= den) return 16384;
    return static_cast<int16_t>(std::lround(16384.0 * std::sqrt(double(num) / double(den))));
}

void rampGain(DSPInst_t_* d, int16_t* x, int n, int m)
{
    const int inc = 64 / m;
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<int16_t>((x[i] * d->w16_muteFactor + 8192) >> 14);
        d->w16_muteFactor = static_cast<int16_t>(std::min(16384, d->w16_muteFactor + inc));
    }
}

void crossFade(int16_t* x, const int16_t* e, int n, int w)
{
    int C = w;
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<int16_t>(((32 - C) * e[i] + C * x[i] + 8) >> 5);
        C = std::min(32, C + w);
    }
}

} // namespace

int RuveDorNetEQ_Normal(DSPInst_t_* d, int16_t* in, int len, int16_t* out, int16_t* outLen)
{
    if (len < 0) return -1;
    *outLen = 0;
    if (len == 0) return 0;
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    static const int kStep[7] = {0, 4, 2, 0, 1, 0, 1};
    const int w = kStep[m];
    const int fadeLen = std::min(8 * m, len);
    const int prev = d->w16_mode & 0xFF;
    if (prev == MODE_EXPAND || prev == MODE_FADE_TO_BGN) {
        ExpandInst_t_& e = d->ExpandInst;
        int16_t cont[kExpandVecMax + 800];
        int16_t n = static_cast<int16_t>(64 * m);
        e.w16_stopMuting = 1;
        e.w16_lagsPosition = -1;
        e.w16_lagsDirection = 1;
        const int rc = RuveDorNetEQ_Expand(d, cont, &n, prev == MODE_FADE_TO_BGN ? 1 : 0);
        e.w16_stopMuting = 0;
        e.w16_consecExp = 0;
        if (rc < 0) return rc;
        d->w16_muteFactor = prev == MODE_FADE_TO_BGN ? 0
                                                     : static_cast<int16_t>((d->w16_muteFactor * e.w16_expandMuteFactor) >> 14);
        const int64_t P = meanEnergy(in, std::min(64 * m, len));
        const int16_t target = P > d->BGNInst.w32_energy ? sqrtRatioQ14(d->BGNInst.w32_energy, P) : 16384;
        if (d->w16_muteFactor < target) d->w16_muteFactor = target;
        rampGain(d, in, len, m);
        crossFade(in, cont, std::min<int>(fadeLen, n), w);
    } else if (prev == MODE_RFC3389CNG) {
        d->w16_muteFactor = 16384;
        if (d->CNG_Codec_inst) {
            int16_t cng[48];
            if (RuveDorCng_Generate(static_cast<RuveDorCngDecInst*>(d->CNG_Codec_inst), cng,
                                    static_cast<int16_t>(fadeLen), 0) < 0)
                std::memset(cng, 0, sizeof(cng));
            crossFade(in, cng, fadeLen, w);
        }
    } else if (d->w16_muteFactor < 16384) {
        rampGain(d, in, len, m);
    }
    if (out != in) std::memmove(out, in, static_cast<size_t>(len) * 2);
    *outLen = static_cast<int16_t>(len);
    d->w16_mode = MODE_NORMAL;
    return len;
}

int RuveDorNetEQ_Merge(DSPInst_t_* d, int16_t* in, int len, int16_t* out, int16_t* outLen)
{
    if (!d->msInfo) return -MASTER_SLAVE_ERROR;
    const int m = RuveDorNetEQ_CalcFsMult(d->fs);
    ExpandInst_t_& e = d->ExpandInst;
    e.w16_stopMuting = 1;
    e.w16_lagsPosition = -1;
    e.w16_lagsDirection = 1;
    int b = d->endPosition - d->curPosition;
    if (b > 1260) {
        std::memmove(d->speechBuffer + d->endPosition - 1260, d->speechBuffer + d->curPosition, 1260 * 2);
        d->curPosition = d->endPosition - 1260;
        b = 1260;
    }
    if (b < 0) b = 0;
    int16_t period[kExpandVecMax + 8];
    int16_t p = 0;
    const int rc = RuveDorNetEQ_Expand(d, period, &p, 0);
    e.w16_stopMuting = 0;
    if (rc < 0) return rc;
    if (p <= 0) p = 1;
    // Work signal: the unplayed samples, then the concealment repeated.
    const int W202 = 202 * m;
    const int wlen = std::max(W202, b + p + 60 * m + p);
    static thread_local int16_t work[1260 + 2 * kExpandVecMax + 60 * 6 + 1300];
    std::memcpy(work, d->speechBuffer + d->curPosition, static_cast<size_t>(b) * 2);
    for (int i = b; i < wlen; ++i) work[i] = period[(i - b) % p];

    d->w16_muteFactor = static_cast<int16_t>((d->w16_muteFactor * e.w16_expandMuteFactor) >> 14);
    {
        const int k = std::min(64 * m, len);
        const int64_t Ew = meanEnergy(work, k), Ei = meanEnergy(in, k);
        const int16_t g = Ew >= Ei ? 16384 : sqrtRatioQ14(Ew, Ei);
        if (d->w16_muteFactor < g) d->w16_muteFactor = g;
    }
    const int spc = d->timestampsPerCall, ov = e.w16_overlap;
    int bestIndex;
    if (d->msInfo->msMode == 2) {
        bestIndex = d->msInfo->bestIndex;
    } else {
        static const int kD[7] = {0, 2, 4, 0, 8, 0, 12};
        static const int kFilt[7] = {0, 3, 5, 0, 7, 0, 7};
        const int dec = kD[m];
        int16_t work4[100], in4[40];
        std::memset(in4, 0, sizeof(in4));
        RuveDorNetEQ_DownSampleTo4kHz(work, W202, d->fs, work4, 100, 0);
        int n4 = 40;
        if (len < 80 * m) n4 = std::max(0, (len - (kFilt[m] - 1)) / dec);
        if (n4 > 0) RuveDorNetEQ_DownSampleTo4kHz(in, len, d->fs, in4, n4, 0);
        const int n = std::min(e.w16_maxLag / (2 * m) + 1, 60);
        int16_t corr[64];
        int64_t c64[64];
        int64_t mx = 1;
        for (int k = 0; k < n; ++k) {
            int64_t s = 0;
            for (int i = 0; i < 40; ++i) s += static_cast<int32_t>(in4[i]) * work4[i + k];
            c64[k] = s;
            mx = std::max<int64_t>(mx, s < 0 ? -s : s);
        }
        int sh = 0;
        while ((mx >> sh) > 32767) ++sh;
        for (int k = 0; k < n; ++k) corr[k] = static_cast<int16_t>(c64[k] >> sh);
        const int s = std::max(0, std::max(b, spc + ov) - len);
        const int s4 = s / (2 * m);
        bestIndex = s;
        if (n - s4 > 1) {
            int16_t pos = 0, val = 0;
            RuveDorNetEQ_PeakDetection(corr + s4, n - s4, 1, static_cast<int16_t>(m), &pos, &val);
            bestIndex = s + pos;
        }
        if (d->msInfo->msMode == 1) d->msInfo->bestIndex = static_cast<int16_t>(bestIndex);
    }
    while (bestIndex + len < b || bestIndex + len < spc + ov) bestIndex += p;
    if (bestIndex > wlen - 1) bestIndex = wlen - 1;
    int L = std::min(std::min(60 * m, W202 - bestIndex), len);
    if (L < 0) L = 0;
    if (L > wlen - bestIndex) L = wlen - bestIndex;
    // Whole merged signal: work[0 .. best), the cross-fade, the rest of the input.
    const int total = bestIndex + len;
    static thread_local int16_t merged[kMaxDecodedSamples + 4500];
    std::memcpy(merged, work, static_cast<size_t>(bestIndex) * 2);
    if (d->w16_muteFactor < 16384) {
        const int16_t slope = static_cast<int16_t>(4194 / m);
        RuveDorNetEQ_UnmuteSignal(in, &d->w16_muteFactor, in, slope, L);
        RuveDorNetEQ_UnmuteSignal(in + L, &d->w16_muteFactor, merged + bestIndex + L, slope, len - L);
    } else {
        std::memcpy(merged + bestIndex + L, in + L, static_cast<size_t>(len - L) * 2);
    }
    int16_t f = static_cast<int16_t>(16384 - 16384 / (L + 1));
    RuveDorNetEQ_MixVoiceUnvoice(merged + bestIndex, work + bestIndex, in, &f, static_cast<int16_t>(16384 / (L + 1)), L);
    // The first b samples replace the unplayed part of the speech buffer.
    std::memcpy(d->speechBuffer + d->curPosition, merged, static_cast<size_t>(std::min(b, total)) * 2);
    const int rest = total - b;
    if (rest > 0) std::memcpy(out, merged + b, static_cast<size_t>(rest) * 2);
    *outLen = static_cast<int16_t>(rest > 0 ? rest : 0);
    d->w16_mode = MODE_MERGE;
    e.w16_consecExp = 0;
    const int ahead = d->ExpandAheadSamples + bestIndex - b;
    d->ExpandAheadSamples = static_cast<int16_t>(std::max(0, ahead));
    if (bestIndex > b) {
        const uint32_t x = static_cast<uint32_t>(bestIndex - b);
        d->statInst.expandLength += x;
        if (e.w16_expandMuteFactor == 0) d->statInst.expandedNoiseSamples += x;
        else d->statInst.expandedVoiceSamples += x;
    }
    return 0;
}

} // namespace ruvedor
