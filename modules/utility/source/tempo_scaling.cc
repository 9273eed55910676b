#include "modules/utility/source/tempo_scaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

const float kEnergyFloor = 250.f;

int16_t Clip(float v)
{
    if (v > 32767.f)
        return 32767;
    if (v < -32768.f)
        return -32768;
    return static_cast<int16_t>(v);  // truncates
}

float Score(float corr, float energy)
{
    return corr / std::sqrt(std::max(energy, kEnergyFloor));
}

} // namespace

int32_t PlcBasic::findpitch() const
{
    const float* r = pitchbufend - corrbuflen;  // candidates
    const float* l = pitchbufend - corrlen;     // the segment to match
    // Coarse: every second sample and every second lag.
    float energy = 0.f;
    float corr = 0.f;
    for (int32_t i = 0; i < corrlen; i += 2) {
        energy += r[i] * r[i];
        corr += r[i] * l[i];
    }
    float best = Score(corr, energy);
    int32_t bestLag = 0;
    for (int32_t j = 2; j <= pitchdiff; j += 2) {
        energy -= r[j - 2] * r[j - 2];
        energy += r[j - 2 + corrlen] * r[j - 2 + corrlen];
        corr = 0.f;
        for (int32_t i = 0; i < corrlen; i += 2)
            corr += r[j + i] * l[i];
        const float score = Score(corr, energy);
        if (score >= best) {
            best = score;
            bestLag = j;
        }
    }
    // Fine: every sample, one lag either side.
    const int32_t from = std::max(bestLag - 1, 0);
    const int32_t to = std::min(bestLag + 1, pitchdiff);
    energy = 0.f;
    corr = 0.f;
    for (int32_t i = 0; i < corrlen; ++i) {
        energy += r[from + i] * r[from + i];
        corr += r[from + i] * l[i];
    }
    best = Score(corr, energy);
    bestLag = from;
    for (int32_t j = from + 1; j <= to; ++j) {
        energy -= r[j - 1] * r[j - 1];
        energy += r[j - 1 + corrlen] * r[j - 1 + corrlen];
        corr = 0.f;
        for (int32_t i = 0; i < corrlen; ++i)
            corr += r[j + i] * l[i];
        const float score = Score(corr, energy);
        if (score > best) {
            best = score;
            bestLag = j;
        }
    }
    return pitchmax - bestLag;
}

TempoScaling::TempoScaling(int32_t frequencyHz) : frequency_(frequencyHz)
{
    const int32_t f = frequencyHz > 0 ? frequencyHz : 8000;
    pitchmin = f / 200;
    pitchmax = 3 * (f / 200);
    pitchdiff = 2 * (f / 200);
    corrlen = f * 15 / 1000;
    corrbuflen = pitchmax + corrlen;
    framesz = f / 100;
    pitchbuf_.assign(size_t(corrbuflen), 0.f);
    lastq_.assign(size_t(pitchmax / 4), 0.f);
    pitchbufend = pitchbuf_.data() + corrbuflen;
    pitch = pitchmin;
    pitchbufstart_ = pitchbufend - pitch;
}

bool TempoScaling::RightFrequency(int32_t frequencyHz, const char* what) const
{
    if (frequencyHz == frequency_)
        return true;
    Trace::Add(kTraceError, kTraceVoice, 0,
               "TempoScaling::%s incoming frequece(%d) doesn't match, need %d.", what,
               frequencyHz, frequency_);
    return false;
}

void TempoScaling::LoadAndSearch(const int16_t* end, int32_t available)
{
    const int32_t have = std::min(std::max(available, 0), corrbuflen);
    std::fill(pitchbuf_.begin(), pitchbuf_.end() - have, 0.f);
    for (int32_t i = 0; i < have; ++i)
        pitchbuf_[size_t(corrbuflen - have + i)] = end[i - have];
    pitch = findpitch();
    poverlap = pitch / 4;
    attenincr = 0.2f / float(pitch);
    pitchbufstart_ = pitchbufend - pitch;
}

int32_t TempoScaling::doplc(int16_t* out)
{
    if (erasecnt == 0) {
        // The period's end fades into the samples before its start, so that
        // repeating it has no seam; the real samples before out get the fade.
        std::copy(pitchbufend - poverlap, pitchbufend, lastq_.begin());
        float* faded = pitchbufend - poverlap;
        const float* earlier = pitchbufstart_ - poverlap;
        for (int32_t i = 0; i < poverlap; ++i) {
            const float w = float(i + 1) / float(poverlap);
            faded[i] = Clip((1.f - w) * lastq_[size_t(i)] + w * earlier[i]);
        }
        const int32_t back = std::min(poverlap, histlen);
        for (int32_t i = 0; i < back; ++i)
            out[i - back] = Clip(faded[poverlap - back + i]);
        for (int32_t i = 0; i < pitch; ++i)
            out[i] = Clip(pitchbufstart_[i]);
        erasecnt = 1;
    } else if (erasecnt <= 5) {
        float gain = 1.f - float(erasecnt - 1) * 0.2f;
        for (int32_t i = 0; i < pitch; ++i) {
            out[i] = Clip(gain * pitchbufstart_[i]);
            gain = std::max(0.f, gain - attenincr);
        }
        ++erasecnt;
    } else {
        std::fill(out, out + pitch, int16_t(0));
    }
    return 0;
}

void TempoScaling::Merge(int16_t* samples, int32_t count)
{
    if (erasecnt == 0)
        return;
    const int32_t m = std::min(poverlap, count);
    const float g = std::max(0.f, 1.f - float(erasecnt - 1) * 0.2f);
    for (int32_t i = 0; i < m; ++i) {
        const float w = float(i + 1) / float(m);
        samples[i] = Clip(g * (1.f - w) * pitchbufstart_[i] + w * float(samples[i]));
    }
    erasecnt = 0;
}

int32_t TempoScaling::addgoodframe(int16_t* samples, int32_t frequencyHz, int32_t count)
{
    if (!RightFrequency(frequencyHz, "addgoodframe"))
        return -1;
    if (samples != nullptr && count > 0)
        Merge(samples, count);
    return 0;
}

int32_t TempoScaling::hardshrink(int16_t* p, int32_t frequencyHz, int32_t n, int32_t w)
{
    if (!RightFrequency(frequencyHz, "hardshrink"))
        return -1;
    if (p == nullptr || n <= 0 || w <= 0)
        return 0;
    const int32_t limit = std::min(n / 2, w);
    if (limit < pitchmin)
        return 0;
    int32_t removed = 0;
    int32_t x = corrbuflen;
    while (n - removed >= corrbuflen) {
        while (x <= n - removed) {
            LoadAndSearch(p + x, corrbuflen);
            const int32_t P = pitch;
            if (P >= 4) {
                for (int32_t i = 0; i < poverlap; ++i) {
                    const float wt = float(i + 1) / float(poverlap);
                    p[x - P + i] = Clip((1.f - wt) * p[x - 2 * P + i] + wt * p[x - P + i]);
                }
            }
            // The period before x - P is dropped.
            std::memmove(p + x - 2 * P, p + x - P, size_t(n - removed - (x - P)) * sizeof(int16_t));
            removed += P;
            if (removed >= limit)
                return removed;
            const int32_t step = framesz * (n - x) / (limit - removed);
            x = x - P + step;
            while (x < corrbuflen)
                x += framesz;
        }
        x = corrbuflen;
        if (removed > limit - pitchmin)
            return removed;
    }
    return removed;
}

int32_t TempoScaling::hardexpand(int16_t* p, int32_t frequencyHz, int32_t n, int32_t w)
{
    if (!RightFrequency(frequencyHz, "hardexpand"))
        return -1;
    if (p == nullptr || n <= 0 || w <= 0)
        return 0;
    const int32_t limit = std::min(w, n);
    const int32_t minStep = 2 * framesz;
    int32_t added = 0;
    int32_t x = 0;
    while (added < limit && x < n) {
        const int32_t step = std::max(framesz * (n - x) / (limit - added), minStep);
        int32_t segment;
        if (x + step + framesz <= n) {
            segment = step;
            x += step;
        } else {
            segment = n - x;
            x = n;
        }
        const int32_t e = x + added;
        histlen = e;
        LoadAndSearch(p + e, e);
        const int32_t P = pitch;
        int32_t k = (std::min(segment, minStep) + P / 2) / P * P;
        while (k > 0 && added + k > limit + pitchmin)
            k -= P;
        if (k > 0) {
            std::memmove(p + e + k, p + e, size_t(n - x) * sizeof(int16_t));
            for (int32_t end = e; end < e + k; end += P) {
                histlen = end;
                doplc(p + end);
                added += P;
            }
        }
        if (x < n)
            Merge(p + e + k, n - x);
    }
    return added;
}

} // namespace ruvedor
