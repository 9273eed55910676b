// The block step of the full-band canceller: a 36-partition frequency-domain
// adaptive filter, coherence-driven suppression and the echo metrics.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/aec/aec_core_internal.h"
#include "modules/audio_processing/aec/aec_rdft.h"
#include "modules/audio_processing/utility/ring_buffer.h"

namespace ruvedor {

extern "C" {

const float sqrtHanning[AEC_PART_LEN1] = {
    0.000000000f, 0.024541229f, 0.049067674f, 0.073564564f, 0.098017140f, 0.122410675f,
    0.146730474f, 0.170961889f, 0.195090322f, 0.219101240f, 0.242980180f, 0.266712757f,
    0.290284677f, 0.313681740f, 0.336889853f, 0.359895037f, 0.382683432f, 0.405241314f,
    0.427555093f, 0.449611330f, 0.471396737f, 0.492898192f, 0.514102744f, 0.534997620f,
    0.555570233f, 0.575808191f, 0.595699304f, 0.615231591f, 0.634393284f, 0.653172843f,
    0.671558955f, 0.689540545f, 0.707106781f, 0.724247083f, 0.740951125f, 0.757208847f,
    0.773010453f, 0.788346428f, 0.803207531f, 0.817584813f, 0.831469612f, 0.844853565f,
    0.857728610f, 0.870086991f, 0.881921264f, 0.893224301f, 0.903989293f, 0.914209756f,
    0.923879533f, 0.932992799f, 0.941544065f, 0.949528181f, 0.956940336f, 0.963776066f,
    0.970031253f, 0.975702130f, 0.980785280f, 0.985277642f, 0.989176510f, 0.992479535f,
    0.995184727f, 0.997290457f, 0.998795456f, 0.999698819f, 1.000000000f};

const float RuveDorAec_weightCurve[AEC_PART_LEN1] = {
    0.0000f, 0.1000f, 0.1378f, 0.1535f, 0.1655f, 0.1756f, 0.1845f, 0.1926f, 0.2000f, 0.2069f,
    0.2134f, 0.2195f, 0.2254f, 0.2309f, 0.2363f, 0.2414f, 0.2464f, 0.2512f, 0.2558f, 0.2604f,
    0.2648f, 0.2690f, 0.2732f, 0.2773f, 0.2813f, 0.2852f, 0.2890f, 0.2927f, 0.2964f, 0.3000f,
    0.3035f, 0.3070f, 0.3104f, 0.3138f, 0.3171f, 0.3204f, 0.3236f, 0.3268f, 0.3299f, 0.3330f,
    0.3360f, 0.3390f, 0.3420f, 0.3449f, 0.3478f, 0.3507f, 0.3535f, 0.3563f, 0.3591f, 0.3619f,
    0.3646f, 0.3673f, 0.3699f, 0.3726f, 0.3752f, 0.3777f, 0.3803f, 0.3828f, 0.3854f, 0.3878f,
    0.3903f, 0.3928f, 0.3952f, 0.3976f, 0.4000f};

const float RuveDorAec_overDriveCurve[AEC_PART_LEN1] = {
    1.0000f, 1.1250f, 1.1768f, 1.2165f, 1.2500f, 1.2795f, 1.3062f, 1.3307f, 1.3536f, 1.3750f,
    1.3953f, 1.4146f, 1.4330f, 1.4507f, 1.4677f, 1.4841f, 1.5000f, 1.5154f, 1.5303f, 1.5449f,
    1.5590f, 1.5728f, 1.5863f, 1.5995f, 1.6124f, 1.6250f, 1.6374f, 1.6495f, 1.6614f, 1.6731f,
    1.6847f, 1.6960f, 1.7071f, 1.7181f, 1.7289f, 1.7395f, 1.7500f, 1.7603f, 1.7706f, 1.7806f,
    1.7906f, 1.8004f, 1.8101f, 1.8197f, 1.8292f, 1.8385f, 1.8478f, 1.8570f, 1.8660f, 1.8750f,
    1.8839f, 1.8927f, 1.9014f, 1.9100f, 1.9186f, 1.9270f, 1.9354f, 1.9437f, 1.9520f, 1.9601f,
    1.9682f, 1.9763f, 1.9843f, 1.9922f, 2.0000f};

RuveDorAec_FilterFar_t RuveDorAec_FilterFar = nullptr;
RuveDorAec_ScaleErrorSignal_t RuveDorAec_ScaleErrorSignal = nullptr;
RuveDorAec_FilterAdaptation_t RuveDorAec_FilterAdaptation = nullptr;
RuveDorAec_OverdriveAndSuppress_t RuveDorAec_OverdriveAndSuppress = nullptr;

}  // extern "C"

namespace {

constexpr int N1 = AEC_PART_LEN1;

void FilterFar(aec_t* aec, float yf[2][AEC_PART_LEN1]) {
  for (int i = 0; i < AEC_NR_PART; ++i) {
    int xIdx = aec->xfBufBlockPos + i;
    if (xIdx >= AEC_NR_PART) xIdx -= AEC_NR_PART;
    const float* __restrict xr = &aec->xfBuf[0][xIdx * N1];
    const float* __restrict xi = &aec->xfBuf[1][xIdx * N1];
    const float* __restrict wr = &aec->wfBuf[0][i * N1];
    const float* __restrict wi = &aec->wfBuf[1][i * N1];
    float* __restrict yr = yf[0];
    float* __restrict yi = yf[1];
    for (int j = 0; j < N1; ++j) {
      yr[j] += xr[j] * wr[j] - xi[j] * wi[j];
      yi[j] += xr[j] * wi[j] + xi[j] * wr[j];
    }
  }
}

void ScaleErrorSignal(aec_t* aec, float ef[2][AEC_PART_LEN1]) {
  for (int j = 0; j < N1; ++j) {
    ef[0][j] /= aec->xPow[j] + 1e-10f;
    ef[1][j] /= aec->xPow[j] + 1e-10f;
    const float abs_ef = std::sqrt(ef[0][j] * ef[0][j] + ef[1][j] * ef[1][j]);
    if (abs_ef > aec->errThresh) {
      const float s = aec->errThresh / (abs_ef + 1e-10f);
      ef[0][j] *= s;
      ef[1][j] *= s;
    }
    ef[0][j] *= aec->mu;
    ef[1][j] *= aec->mu;
  }
}

void FilterAdaptation(aec_t* aec, float* /*fft*/, float ef[2][AEC_PART_LEN1]) {
  // The inverse transform's 1/64 is applied to the error once, not per partition.
  float er[N1], ei[N1];
  for (int j = 0; j < N1; ++j) {
    er[j] = ef[0][j] * (1.0f / 64);
    ei[j] = ef[1][j] * (1.0f / 64);
  }
  for (int i = 0; i < AEC_NR_PART; ++i) {
    int xIdx = aec->xfBufBlockPos + i;
    if (xIdx >= AEC_NR_PART) xIdx -= AEC_NR_PART;
    const float* __restrict xr = &aec->xfBuf[0][xIdx * N1];
    const float* __restrict xi = &aec->xfBuf[1][xIdx * N1];
    // conj(X) * E, constrained to the first half in time.
    float gr[N1], gi[N1];
    for (int j = 0; j < N1; ++j) {
      gr[j] = xr[j] * er[j] + xi[j] * ei[j];
      gi[j] = xr[j] * ei[j] - xi[j] * er[j];
    }
    aec_rdft_keep_first_half(gr, gi);
    float* __restrict wr = &aec->wfBuf[0][i * N1];
    float* __restrict wi = &aec->wfBuf[1][i * N1];
    for (int j = 0; j < N1; ++j) {
      wr[j] += gr[j];
      wi[j] += gi[j];
    }
  }
}

void OverdriveAndSuppress(aec_t* aec, float hNl[AEC_PART_LEN1], float hNlFb,
                          float efw[2][AEC_PART_LEN1]) {
  for (int i = 0; i < N1; ++i) {
    if (hNl[i] > hNlFb) {
      hNl[i] = RuveDorAec_weightCurve[i] * hNlFb + (1 - RuveDorAec_weightCurve[i]) * hNl[i];
    }
    // Rounding can push a coherence past 1; a negative base would give NaN.
    hNl[i] = std::pow(std::max(hNl[i], 0.0f), aec->overDriveSm * RuveDorAec_overDriveCurve[i]);
    // Our transform pair keeps one sign convention, so no negation here.
    efw[0][i] *= hNl[i];
    efw[1][i] *= hNl[i];
  }
}

std::once_flag g_primitives_once;

// Power of a 130-float spectrum as the levels count it.
float SpecPower(const float* re, const float* im) {
  float p = 0.5f * (re[0] * re[0] + im[0] * im[0]) +
            0.5f * (re[AEC_PART_LEN] * re[AEC_PART_LEN] + im[AEC_PART_LEN] * im[AEC_PART_LEN]);
  for (int k = 1; k < AEC_PART_LEN; ++k) p += re[k] * re[k] + im[k] * im[k];
  return p;
}

// True when this update produced a new frame level.
bool UpdateLevel(AecPower* level, float power) {
  level->sfrsum += power / 128;
  const int prev = level->sfrcounter++;
  if (prev < 4) return false;
  level->framelevel = level->sfrsum / 256;
  level->sfrsum = 0;
  level->sfrcounter = 0;
  if (level->framelevel > 0) {
    if (level->framelevel < level->minlevel)
      level->minlevel = level->framelevel;
    else
      level->minlevel *= 1.001f;
  }
  level->frsum += level->framelevel;
  const int prevFr = level->frcounter++;
  if (prevFr >= 50) {
    level->averagelevel = level->frsum / 50;
    level->frsum = 0;
    level->frcounter = 0;
  }
  return true;
}

void UpdateStat(AecStats* s, float value, float instant) {
  s->instant = instant;
  if (value > s->max) s->max = value;
  if (value < s->min) s->min = value;
  s->counter++;
  s->sum += value;
  s->average = s->sum / s->counter;
  if (value > s->average) {
    s->hicounter++;
    s->hisum += value;
    s->himean = s->hisum / s->hicounter;
  }
}

void UpdateMetrics(aec_t* aec, bool newFarLevel) {
  if (aec->echoState) aec->stateCounter++;
  if (aec->farlevel.frcounter != 0) return;
  const float farMin = aec->farlevel.minlevel;
  const float factor = farMin < 300000.0f ? 40.0f : 8.0f;
  if (aec->stateCounter > 100 && newFarLevel && aec->farlevel.averagelevel > farMin * factor) {
    const float nearAvg = aec->nearlevel.averagelevel, nearMin = aec->nearlevel.minlevel;
    const float linAvg = aec->linoutlevel.averagelevel, linMin = aec->linoutlevel.minlevel;
    const float nlpAvg = aec->nlpoutlevel.averagelevel, nlpMin = aec->nlpoutlevel.minlevel;
    // A level below its tracked minimum gives no ratio; such values are not
    // counted (they would be NaN and spoil the averages).
    auto db = [](float num, float den) {
      return (num > 0 && den > 0) ? 10 * std::log10(num / den + 1e-10f) : NAN;
    };
    const float erl = db(aec->farlevel.averagelevel, nearAvg);
    if (!std::isnan(erl)) UpdateStat(&aec->erl, erl, erl);
    const float a = db(nearAvg, 2 * linAvg);
    const float aInst = db(nearAvg - 0.99995f * nearMin, 2 * (linAvg - 0.99995f * linMin));
    if (!std::isnan(a)) UpdateStat(&aec->aNlp, a, std::isnan(aInst) ? a : aInst);
    const float erle = db(nearAvg - 0.99995f * nearMin, 2 * (nlpAvg - 0.99995f * nlpMin));
    if (!std::isnan(erle)) UpdateStat(&aec->erle, erle, erle);
  }
  aec->stateCounter = 0;
}

int16_t ToInt16(float v) {
  if (std::isnan(v)) return 0;
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return (int16_t)v;
}

}  // namespace

namespace aec_internal {

void InstallBlockPrimitives() {
  std::call_once(g_primitives_once, [] {
    RuveDorAec_FilterFar = FilterFar;
    RuveDorAec_ScaleErrorSignal = ScaleErrorSignal;
    RuveDorAec_FilterAdaptation = FilterAdaptation;
    RuveDorAec_OverdriveAndSuppress = OverdriveAndSuppress;
  });
}

void ProcessBlock(aec_t* aec) {
  const int m = aec->mult;
  const bool highBand = aec->sampFreq == 32000;
  float fft[AEC_PART_LEN2];
  float dfw[2 * N1];  // near spectrum D, then reused
  int16_t nearBlock[AEC_PART_LEN], farRec[AEC_PART_LEN];
  void* ptr = nullptr;

  // 1. New near samples.
  if (highBand) {
    int16_t h[AEC_PART_LEN] = {0};
    RuveDor_ReadBuffer(aec->nearFrBufH, &ptr, h, AEC_PART_LEN);
    const int16_t* hp = static_cast<const int16_t*>(ptr);
    for (int i = 0; i < AEC_PART_LEN; ++i) aec->dBufH[AEC_PART_LEN + i] = hp ? hp[i] : 0;
  }
  {
    int16_t n[AEC_PART_LEN];
    RuveDor_ReadBuffer(aec->nearFrBuf, &ptr, n, AEC_PART_LEN);
    std::memcpy(nearBlock, ptr, sizeof nearBlock);
    for (int i = 0; i < AEC_PART_LEN; ++i) aec->dBuf[AEC_PART_LEN + i] = nearBlock[i];
  }
  float D[2 * N1];
  Fft130(aec->dBuf, D);
  aec->blocks_processed++;
  std::memset(farRec, 0, sizeof farRec);
  if (aec->rec_cb != nullptr) {
    int16_t tmp[AEC_PART_LEN];
    if (RuveDor_ReadBuffer(aec->rec_buf, &ptr, tmp, 1) == 1) std::memcpy(farRec, ptr, sizeof farRec);
  }

  // 2. Far spectrum and powers.
  float X[2 * N1];
  bool haveFar = false;
  {
    float tmp[2 * N1];
    if (RuveDor_ReadBuffer(aec->far_buf, &ptr, tmp, 1) == 1) {
      std::memcpy(X, ptr, sizeof X);
      haveFar = true;
    } else {
      std::memset(X, 0, sizeof X);
    }
  }
  aec->nearTotal = aec->farTotal = 0;
  for (int k = 0; k < N1; ++k) {
    const float xp = X[k] * X[k] + X[N1 + k] * X[N1 + k];
    const float dp = D[k] * D[k] + D[N1 + k] * D[N1 + k];
    aec->xPow[k] = 0.9f * aec->xPow[k] + 3.6f * xp;
    aec->dPow[k] = 0.9f * aec->dPow[k] + 0.1f * dp;
    aec->xAbs[k] = std::sqrt(xp);
    aec->dAbs[k] = std::sqrt(dp);
    aec->dPowBlock[k] = dp;
    aec->nearTotal += dp;
    aec->farTotal += xp;
  }

  // 3. Detectors; 4. delay estimation.
  DetectDistortion(aec);
  DetectHowling(aec);
  AddSelfCancellation(aec, X, false);
  if (aec->delay_logging_enabled) DelayEstimatorStep(aec);

  // 5. Store the far spectrum as the newest partition.
  aec->xfBufBlockPos = (aec->xfBufBlockPos + AEC_NR_PART - 1) % AEC_NR_PART;
  std::memcpy(&aec->xfBuf[0][aec->xfBufBlockPos * N1], X, sizeof(float) * N1);
  std::memcpy(&aec->xfBuf[1][aec->xfBufBlockPos * N1], X + N1, sizeof(float) * N1);

  // 6. Echo estimate and error.
  float yf[2][N1];
  std::memset(yf, 0, sizeof yf);
  RuveDorAec_FilterFar(aec, yf);
  Ifft(yf[0], yf[1], fft);
  float e[AEC_PART_LEN];
  for (int n = 0; n < AEC_PART_LEN; ++n) e[n] = aec->dBuf[AEC_PART_LEN + n] - fft[AEC_PART_LEN + n];
  std::memcpy(aec->eBuf + AEC_PART_LEN, e, sizeof e);
  std::memset(fft, 0, sizeof(float) * AEC_PART_LEN);
  std::memcpy(fft + AEC_PART_LEN, e, sizeof e);
  float ef[2][N1];
  {
    float packed[2 * N1];
    Fft130(fft, packed);
    std::memcpy(ef[0], packed, sizeof(float) * N1);
    std::memcpy(ef[1], packed + N1, sizeof(float) * N1);
  }
  const bool metrics = aec->metricsMode == 1;
  if (metrics) UpdateLevel(&aec->linoutlevel, SpecPower(ef[0], ef[1]));

  // 7. Adaptation.
  RuveDorAec_ScaleErrorSignal(aec, ef);
  RuveDorAec_FilterAdaptation(aec, fft, ef);

  // 8. Peak partition.
  if (aec->blocks_processed % (10 * m) == 0) {
    float best = -1;
    for (int i = 0; i < AEC_NR_PART; ++i) {
      float s = 0;
      for (int k = 0; k < N1; ++k) {
        const float wr = aec->wfBuf[0][i * N1 + k], wi = aec->wfBuf[1][i * N1 + k];
        s += wr * wr + wi * wi;
      }
      if (s > best) {
        best = s;
        aec->delayIdx = i;
      }
    }
  }

  // 9. Windowed far spectrum, 10. signatures and activity.
  {
    float tmp[2 * N1];
    float* slot = aec->xfwBuf[0];
    if (RuveDor_ReadBuffer(aec->far_buf_windowed, &ptr, tmp, 1) == 1)
      std::memcpy(slot, ptr, sizeof(float) * 2 * N1);
    else
      std::memset(slot, 0, sizeof(float) * 2 * N1);
    AddSelfCancellation(aec, slot, true);
  }
  const float* xfw = aec->xfwBuf[aec->delayIdx];
  if (haveFar) AdvanceSignatures(aec, 1);

  // 11. Windowed near and error spectra, near signature.
  float win[AEC_PART_LEN2];
  Window(aec->dBuf, win);
  Fft130(win, dfw);
  {
    float power[AEC_PART_LEN];
    for (int k = 0; k < AEC_PART_LEN; ++k) power[k] = dfw[k] * dfw[k] + dfw[N1 + k] * dfw[N1 + k];
    uint8_t sig[12];
    MakeSignatures(power, 1, sig);
    if (RuveDor_available_write(aec->near_sig_buf) == 0) RuveDor_MoveReadPtr(aec->near_sig_buf, 1);
    RuveDor_WriteBuffer(aec->near_sig_buf, sig, 1);
  }
  float efwPacked[2 * N1];
  Window(aec->eBuf, win);
  Fft130(win, efwPacked);
  float efw[2][N1];
  std::memcpy(efw[0], efwPacked, sizeof(float) * N1);
  std::memcpy(efw[1], efwPacked + N1, sizeof(float) * N1);
  const float* dre = dfw;
  const float* dim = dfw + N1;

  // 12. Smoothed spectra.
  const float g0 = m == 1 ? 0.9f : 0.93f, g1 = m == 1 ? 0.1f : 0.07f;
  for (int k = 0; k < N1; ++k) {
    const float xr = xfw[k], xi = xfw[N1 + k];
    aec->sd[k] = g0 * aec->sd[k] + g1 * (dre[k] * dre[k] + dim[k] * dim[k]);
    aec->se[k] = g0 * aec->se[k] + g1 * (efw[0][k] * efw[0][k] + efw[1][k] * efw[1][k]);
    aec->sx[k] = g0 * aec->sx[k] + g1 * std::max(xr * xr + xi * xi, 15.0f);
    // conj(D) * E and conj(D) * X
    aec->sde[k][0] = g0 * aec->sde[k][0] + g1 * (dre[k] * efw[0][k] + dim[k] * efw[1][k]);
    aec->sde[k][1] = g0 * aec->sde[k][1] + g1 * (dre[k] * efw[1][k] - dim[k] * efw[0][k]);
    aec->sxd[k][0] = g0 * aec->sxd[k][0] + g1 * (dre[k] * xr + dim[k] * xi);
    aec->sxd[k][1] = g0 * aec->sxd[k][1] + g1 * (dre[k] * xi - dim[k] * xr);
  }

  // 13. Divergence.
  float sdSum = 0, seSum = 0;
  for (int k = 0; k < N1; ++k) {
    sdSum += aec->sd[k];
    seSum += aec->se[k];
  }
  if (aec->divergeState == 0) {
    if (seSum > sdSum) aec->divergeState = 1;
  } else if (sdSum * 1.05f > seSum) {
    aec->divergeState = 0;
  }
  if (aec->divergeState == 1) {
    std::memcpy(efw[0], dre, sizeof(float) * N1);
    std::memcpy(efw[1], dim, sizeof(float) * N1);
  }
  if (seSum > 19.95f * sdSum) std::memset(aec->wfBuf, 0, sizeof aec->wfBuf);

  // 14. Coherences, at most 1: rounding can push them past it, and a gain
  // below 0 would make the overdrive's logarithm NaN and mute for good.
  float cohde[N1], cohxd[N1];
  for (int k = 0; k < N1; ++k) {
    cohde[k] = std::min(1.0f, (aec->sde[k][0] * aec->sde[k][0] + aec->sde[k][1] * aec->sde[k][1]) /
                                  (aec->sd[k] * aec->se[k] + 1e-10f));
    cohxd[k] = std::min(1.0f, (aec->sxd[k][0] * aec->sxd[k][0] + aec->sxd[k][1] * aec->sxd[k][1]) /
                                  (aec->sx[k] * aec->sd[k] + 1e-10f));
  }
  std::memcpy(aec->cohxd, cohxd, sizeof cohxd);

  // 15.-17. Band averages and near state.
  const int start = 4 / m, len = 24 / m;
  float hNlXdAvg = 0, hNlDeAvg = 0;
  for (int k = start; k < start + len; ++k) {
    hNlXdAvg += cohxd[k];
    hNlDeAvg += cohde[k];
  }
  hNlXdAvg = 1 - hNlXdAvg / len;
  hNlDeAvg /= len;
  if (hNlXdAvg < 0.75f && hNlXdAvg < aec->hNlXdAvgMin) aec->hNlXdAvgMin = hNlXdAvg;
  if (hNlDeAvg > 0.98f && hNlXdAvg > 0.9f)
    aec->nearState = 1;
  else if (hNlDeAvg < 0.95f || hNlXdAvg < 0.8f)
    aec->nearState = 0;

  // 18. Gains.
  float hNl[N1], hNlFb, hNlFbLow;
  if (aec->hNlXdAvgMin == 1) {
    aec->echoState = 0;
    aec->overDrive = aec->minOverDrive;
    if (aec->nearState == 1) {
      std::memcpy(hNl, cohde, sizeof hNl);
      hNlFb = hNlFbLow = hNlDeAvg;
    } else {
      for (int k = 0; k < N1; ++k) hNl[k] = 1 - cohxd[k];
      hNlFb = hNlFbLow = hNlXdAvg;
    }
  } else if (aec->nearState == 1) {
    aec->echoState = 0;
    std::memcpy(hNl, cohde, sizeof hNl);
    hNlFb = hNlFbLow = hNlDeAvg;
  } else {
    aec->echoState = 1;
    for (int k = 0; k < N1; ++k) hNl[k] = std::min(cohde[k], 1 - cohxd[k]);
    float band[AEC_PART_LEN];
    std::memcpy(band, hNl + start, sizeof(float) * len);
    std::sort(band, band + len);
    hNlFb = band[(int)std::floor(0.75f * (len - 1))];
    hNlFbLow = band[(int)std::floor(0.5f * (len - 1))];
  }

  // 19.-21. Minimum tracking and overdrive.
  if (hNlFbLow < 0.6f && hNlFbLow < aec->hNlFbMin) {
    aec->hNlFbMin = hNlFbLow;
    aec->hNlFbLocalMin = hNlFbLow;
    aec->newMinFlag = 1;
    aec->newMinCount = 0;
  }
  aec->hNlFbMin = std::min(aec->hNlFbMin + 0.0008f / m, 1.0f);
  aec->hNlXdAvgMin = std::min(aec->hNlXdAvgMin + 0.0006f / m, 1.0f);
  if (aec->newMinFlag) {
    aec->newMinCount++;
    if (aec->newMinCount == 2) {
      aec->newMinFlag = 0;
      aec->newMinCount = 0;
      aec->overDrive = std::max(
          aec->targetSupp / ((float)std::log(aec->hNlFbLocalMin + 1e-10f) + 1e-10f),
          aec->minOverDrive);
    }
  }
  if (aec->overDrive < aec->overDriveSm)
    aec->overDriveSm = 0.99f * aec->overDriveSm + 0.01f * aec->overDrive;
  else
    aec->overDriveSm = 0.9f * aec->overDriveSm + 0.1f * aec->overDrive;

  // 22. Suppression.
  RuveDorAec_OverdriveAndSuppress(aec, hNl, hNlFb, efw);
  if (metrics) UpdateLevel(&aec->nlpoutlevel, SpecPower(efw[0], efw[1]));

  // 23. Synthesis.
  Ifft(efw[0], efw[1], fft);
  float outF[AEC_PART_LEN];
  int16_t out[AEC_PART_LEN], outH[AEC_PART_LEN];
  for (int n = 0; n < AEC_PART_LEN; ++n) {
    outF[n] = fft[n] * sqrtHanning[n] + aec->outBuf[n];
    out[n] = ToInt16(outF[n]);
    aec->outBuf[n] = fft[AEC_PART_LEN + n] * sqrtHanning[AEC_PART_LEN - n];
  }
  UpdateOutputSpectra(aec, outF);

  // 24. High band follows the upper half of the low band's gains.
  if (highBand) {
    float gh = 0;
    for (int k = 32; k < 64; ++k) gh += hNl[k];
    gh /= 32;
    for (int n = 0; n < AEC_PART_LEN; ++n) outH[n] = ToInt16(aec->dBufH[n] * gh);
  }

  // 25. Histories move on.
  std::memcpy(aec->dBuf, aec->dBuf + AEC_PART_LEN, sizeof(float) * AEC_PART_LEN);
  std::memcpy(aec->eBuf, aec->eBuf + AEC_PART_LEN, sizeof(float) * AEC_PART_LEN);
  std::memcpy(aec->dBufH, aec->dBufH + AEC_PART_LEN, sizeof(float) * AEC_PART_LEN);
  std::memmove(aec->xfwBuf[1], aec->xfwBuf[0], sizeof(aec->xfwBuf[0]) * (AEC_NR_PART - 1));

  // 26. Double talk; levels and metrics.
  DoubleTalk(aec, out);
  if (metrics) {
    const bool newFar = UpdateLevel(&aec->farlevel, SpecPower(X, X + N1));
    UpdateLevel(&aec->nearlevel, SpecPower(D, D + N1));
    UpdateMetrics(aec, newFar);
  }

  // 27. Output attenuations.
  if (aec->delay_logging_enabled && !aec->est_locked) {
    if (aec->init_supp_counter > 0) {
      const int c = aec->init_supp_counter;
      const int shift = aec->init_supp_mode == 1 ? c / 30 : aec->init_supp_mode == 2 ? c / 75 : 0;
      for (int n = 0; n < AEC_PART_LEN; ++n) {
        out[n] = (int16_t)(out[n] >> std::min(shift, 15));
        if (highBand) outH[n] = (int16_t)(outH[n] >> std::min(shift, 15));
      }
      aec->init_supp_counter--;
    }
  } else if (aec->echoState == 1 && aec->minOverDrive >= 5) {
    for (int n = 0; n < AEC_PART_LEN; ++n) {
      out[n] = (int16_t)(out[n] >> 4);
      if (highBand) outH[n] = (int16_t)(outH[n] >> 4);
    }
  }
  NearHewn(aec, out, highBand ? outH : nullptr);

  // 28. Output.
  RuveDor_WriteBuffer(aec->outFrBuf, out, AEC_PART_LEN);
  if (highBand) RuveDor_WriteBuffer(aec->outFrBufH, outH, AEC_PART_LEN);

  // 29. Status line, 30. recording.
  if (aec->blocks_processed % 1250 == 0) StatusLine(aec);
  if (aec->rec_cb != nullptr) {
    int16_t rec[3 * AEC_PART_LEN];
    std::memcpy(rec, farRec, sizeof farRec);
    std::memcpy(rec + AEC_PART_LEN, nearBlock, sizeof nearBlock);
    std::memcpy(rec + 2 * AEC_PART_LEN, out, sizeof out);
    aec->rec_cb(aec, rec, AEC_PART_LEN, aec->rec_user);
  }
}

}  // namespace aec_internal

extern "C" void RuveDorAec_InitMetrics(aec_t* aec) {
  aec->stateCounter = 0;
  AecPower* levels[] = {&aec->farlevel, &aec->nearlevel, &aec->linoutlevel, &aec->nlpoutlevel};
  for (AecPower* l : levels) {
    l->sfrsum = 0;
    l->sfrcounter = 0;
    l->framelevel = 0;
    l->frsum = 0;
    l->frcounter = 0;
    l->minlevel = 1.0e17f;
    l->averagelevel = 0;
  }
  AecStats* stats[] = {&aec->erl, &aec->erle, &aec->aNlp, &aec->rerl};
  for (AecStats* s : stats) {
    s->instant = -100;
    s->average = -100;
    s->min = 100;
    s->max = -100;
    s->sum = 0;
    s->hisum = 0;
    s->himean = -100;
    s->counter = 0;
    s->hicounter = 0;
  }
}

}  // namespace ruvedor
