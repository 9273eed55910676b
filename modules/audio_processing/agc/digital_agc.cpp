// Compressor/limiter of the gain control: envelope followers pick a gain from
// the 32-entry table per 1 ms, a gate holds the gain on noise, a limiter keeps
// every sample within 16 bits, and the gain ramps linearly inside each 1 ms.
#include "modules/audio_processing/agc/digital_agc.h"

#include <algorithm>
#include <cstring>

#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {

namespace {

constexpr int16_t kFixedDigital = 3;

int LeadingZeros(uint32_t v) { return v == 0 ? 31 : RuveDorSpl_NormU32(v); }

int16_t Deviation(int32_t variance, int16_t mean) {
  const int32_t v = variance * 4096 - (int32_t)mean * mean;
  return (int16_t)RuveDorSpl_Sqrt(v > 0 ? v : 0);
}

}  // namespace

void RuveDorAgc_InitVad(AgcVad_t* state) {
  std::memset(state->downState, 0, sizeof(state->downState));
  state->HPstate = 0;
  state->counter = 3;
  state->logRatio = 0;
  state->meanLongTerm = 15360;
  state->varianceLongTerm = 128000;
  state->stdLongTerm = 0;
  state->meanShortTerm = 15360;
  state->varianceShortTerm = 128000;
  state->stdShortTerm = 0;
}

int RuveDorAgc_InitDigital(DigitalAgc_t* stt, int16_t agcMode) {
  stt->capacitorSlow = agcMode == kFixedDigital ? 0 : 134217728;
  stt->capacitorFast = 0;
  stt->gain = 65536;
  stt->gatePrevious = 0;
  stt->agcMode = agcMode;
  RuveDorAgc_InitVad(&stt->vadNearend);
  RuveDorAgc_InitVad(&stt->vadFarend);
  return 0;
}

int RuveDorAgc_AddFarendToDigital(DigitalAgc_t* stt, const int16_t* inFar, int16_t nrSamples) {
  RuveDorAgc_ProcessVad(&stt->vadFarend, inFar, nrSamples);
  return 0;
}

int16_t RuveDorAgc_ProcessVad(AgcVad_t* state, const int16_t* in, int16_t nrSamples) {
  const int sub = nrSamples / 10;  // samples per ms: 8 or 16
  uint64_t energy = 0;  // a loud high-passed signal overflows 32 bits
  int16_t buf1[8], buf2[4];
  for (int k = 0; k < 10; ++k) {
    const int16_t* x = in + k * sub;
    if (sub == 16) {
      for (int i = 0; i < 8; ++i) buf1[i] = (int16_t)(((int32_t)x[2 * i] + x[2 * i + 1]) >> 1);
    } else {
      std::memcpy(buf1, x, sizeof(buf1));
    }
    RuveDorSpl_DownsampleBy2(buf1, 8, buf2, state->downState);
    for (int i = 0; i < 4; ++i) {
      const int32_t out = buf2[i] + state->HPstate;
      state->HPstate = (int16_t)(((600 * out) >> 10) - buf2[i]);
      energy += (uint64_t)((int64_t)out * out) >> 6;
    }
  }
  const int zeros = LeadingZeros((uint32_t)std::min<uint64_t>(energy, 0xFFFFFFFFu));
  const int16_t dB = (int16_t)((15 - zeros) * 2048);
  if (state->counter < 250) ++state->counter;

  state->meanShortTerm = (int16_t)((15 * state->meanShortTerm + dB) >> 4);
  state->varianceShortTerm = (15 * state->varianceShortTerm + ((dB * dB) >> 12)) >> 4;
  state->stdShortTerm = Deviation(state->varianceShortTerm, state->meanShortTerm);

  const int32_t c = state->counter;
  state->meanLongTerm = (int16_t)((dB + state->meanLongTerm * c) / (c + 1));
  state->varianceLongTerm = (int32_t)(((dB * dB) >> 12) + (int64_t)state->varianceLongTerm * c) /
                            (c + 1);
  state->stdLongTerm = Deviation(state->varianceLongTerm, state->meanLongTerm);

  const int16_t diff = (int16_t)(dB - state->meanLongTerm);
  const int32_t z = state->stdLongTerm > 0 ? (12288 * diff) / state->stdLongTerm : 0;
  const int32_t r = (z + ((state->logRatio * 53248) >> 10)) >> 6;
  state->logRatio = (int16_t)std::clamp(r, -2048, 2048);
  return state->logRatio;
}

int32_t RuveDorAgc_CalculateGainTable(int32_t* gainTable, int16_t compressionGaindB,
                                      int16_t targetLevelDbfs, uint8_t limiterEnable,
                                      int16_t analogTarget) {
  if (targetLevelDbfs == 31) {
    std::memset(gainTable, 0, 32 * sizeof(int32_t));
    return 0;
  }
  const int32_t gain = compressionGaindB;
  const int32_t target = targetLevelDbfs;
  const int32_t maxGain = std::max(analogTarget - target + (2 * (gain - analogTarget) + 1) / 3,
                                   analogTarget - target);
  const int32_t diffGain = (2 * gain + 1) / 3;
  if (diffGain < 0 || diffGain > 127) return -1;
  const int32_t limiterIdx = 2 + (analogTarget * (1 << 13)) / 24660;
  const int64_t C = kGenFuncTable[diffGain];  // Q8
  const int64_t den = 20 * C;                  // Q8
  for (int i = 0; i < 32; ++i) {
    const int32_t x = diffGain * (1 << 14) - (98642 * (i - 1) + 1) / 3;  // Q14 dB
    const int32_t ax = x < 0 ? -x : x;
    const int idx = std::min(ax >> 14, 126);
    const int32_t frac = ax & 0x3FFF;
    int64_t L = ((int64_t)kGenFuncTable[idx] << 6) +
                (((int64_t)(kGenFuncTable[idx + 1] - kGenFuncTable[idx]) * frac) >> 8);  // Q14
    if (x < 0) L = std::max<int64_t>(0, L - (((int64_t)ax * 23637) >> 14));
    const int64_t num = (int64_t)maxGain * C * 64 - L * diffGain;  // Q14
    int64_t y = num * 256;
    y = (y >= 0 ? y + den / 2 : y - den / 2) / den;  // Q14 of dB/20
    if (limiterEnable && i < limiterIdx)
      y = ((int64_t)(i - 1) * 49321 - target * (1 << 14) + 10) / 20;
    int64_t t = y > 39000 ? (((y / 2) * 54426 + 4096) >> 13) : ((y * 54426 + 8192) >> 14);
    t += 16 << 14;
    const int ip = (int)(t >> 14);
    const int32_t r = (int32_t)(t & 0x3FFF);
    const int32_t f = r < 8192 ? (r * 6433) >> 13 : 16384 - (((16384 - r) * 9951) >> 13);
    if (ip < 0) {
      gainTable[i] = 0;
    } else if (ip >= 31) {
      gainTable[i] = INT32_MAX;
    } else {
      const int64_t e = ((int64_t)1 << ip) + (((int64_t)f << ip) >> 14);
      gainTable[i] = (int32_t)std::min<int64_t>(e, INT32_MAX);
    }
  }
  return 0;
}

int32_t RuveDorAgc_ProcessDigital(DigitalAgc_t* stt, const int16_t* inNear,
                                  const int16_t* inNearH, int16_t* out, int16_t* outH,
                                  uint32_t fs, int16_t lowLevelSignal) {
  int L;
  if (fs == 8000) L = 8;
  else if (fs == 16000 || fs == 32000) L = 16;
  else return -1;
  const int n = 10 * L;
  if (inNear != out) std::memmove(out, inNear, n * sizeof(int16_t));
  if (fs == 32000 && inNearH && outH && inNearH != outH)
    std::memmove(outH, inNearH, n * sizeof(int16_t));

  int32_t logRatio = RuveDorAgc_ProcessVad(&stt->vadNearend, out, (int16_t)n);
  if (stt->vadFarend.counter > 10)
    logRatio = (3 * logRatio - stt->vadFarend.logRatio) >> 2;

  int32_t decay;
  if (logRatio > 1024) decay = -65;
  else if (logRatio < 0) decay = 0;
  else decay = -((logRatio * 65) >> 10);
  if (stt->agcMode != kFixedDigital) {
    const int32_t dev = stt->vadNearend.stdLongTerm;
    if (lowLevelSignal != 0 || dev < 4000) decay = 0;
    else if (dev < 8096) decay = (decay * (dev - 4000)) >> 12;
  }

  int32_t env[10];
  for (int k = 0; k < 10; ++k) {
    int32_t m = 0;
    for (int i = 0; i < L; ++i) {
      const int32_t s = out[k * L + i];
      m = std::max(m, s * s);
    }
    env[k] = m;
  }

  int32_t gains[11];
  gains[0] = stt->gain;
  int z = 31;
  int32_t frac = 0;
  for (int k = 0; k < 10; ++k) {
    stt->capacitorFast -= (int32_t)(((int64_t)1000 * stt->capacitorFast) >> 16);
    stt->capacitorFast = std::max(stt->capacitorFast, env[k]);
    if (env[k] > stt->capacitorSlow)
      stt->capacitorSlow += (int32_t)(((int64_t)500 * (env[k] - stt->capacitorSlow)) >> 16);
    else
      stt->capacitorSlow += (int32_t)(((int64_t)decay * stt->capacitorSlow) >> 16);
    const uint32_t level = (uint32_t)std::max(stt->capacitorFast, stt->capacitorSlow);
    z = LeadingZeros(level);
    frac = level ? (int32_t)(((level << z) >> 19) & 0xFFF) : 0;
    const int zi = std::max(z, 1);
    gains[k + 1] = stt->gainTable[zi] +
                   (int32_t)(((int64_t)(stt->gainTable[zi - 1] - stt->gainTable[zi]) * frac) >> 12);
  }

  // Gate: hold the gain down while the level hardly differs from the fast
  // envelope's floor (noise).
  const uint32_t fast = (uint32_t)stt->capacitorFast;
  const int zf = LeadingZeros(fast);
  const int32_t fastMant = fast ? (int32_t)(((fast << zf) >> 22) & 0x1FF) : 0;
  int32_t g = 1000 + (zf * 512 - fastMant) - (z * 512 - (frac >> 3)) - stt->vadNearend.stdShortTerm;
  if (g < 0) {
    stt->gatePrevious = 0;
  } else {
    g = (g + 7 * stt->gatePrevious) >> 3;
    stt->gatePrevious = (int16_t)g;
    if (g > 0) {
      const int32_t adj = g < 2500 ? (2500 - g) >> 5 : 0;
      for (int k = 0; k < 10; ++k) {
        const int64_t d = (int64_t)gains[k + 1] - stt->gainTable[0];
        gains[k + 1] = stt->gainTable[0] + (int32_t)((d * (178 + adj)) >> 8);
      }
    }
  }

  // Limiter: (x * gain) stays within 16 bits.
  for (int k = 0; k < 10; ++k) {
    for (;;) {
      const int32_t gk = gains[k + 1];
      const int s = gk > 47453132 ? 16 - RuveDorSpl_NormW32(gk) : 10;
      const int64_t a = (env[k] >> 12) + 1;
      const int64_t b = ((int64_t)(gk >> s) + 1) * ((gk >> s) + 1);
      const int64_t prod = (a * b) >> 13;
      const int64_t lim = 2 * s <= 22 ? (int64_t)32767 << (22 - 2 * s) : 32767 >> (2 * s - 22);
      if (prod <= lim || gk <= 0) break;
      gains[k + 1] = (int32_t)(((int64_t)gk * 253) >> 8);
    }
  }
  for (int k = 1; k < 10; ++k) gains[k] = std::min(gains[k], gains[k + 1]);
  stt->gain = gains[10];

  const int step = fs == 8000 ? 1 : 0;
  for (int k = 0; k < 10; ++k) {
    int64_t g32 = (int64_t)gains[k] * 16;
    const int64_t delta = (int64_t)(gains[k + 1] - gains[k]) << step;
    for (int i = 0; i < L; ++i) {
      const int idx = k * L + i;
      auto apply = [&](int16_t* sig) {
        const int64_t x = sig[idx];
        if (k == 0) {
          const int64_t test = (x * ((g32 + 127) >> 7)) >> 16;
          if (test > 4095) { sig[idx] = 32767; return; }
          if (test < -4096) { sig[idx] = -32768; return; }
        }
        const int64_t y = (x * (g32 >> 4)) >> 16;
        sig[idx] = (int16_t)std::clamp<int64_t>(y, -32768, 32767);
      };
      apply(out);
      if (fs == 32000 && outH) apply(outH);
      g32 += delta;
    }
  }
  return 0;
}

}  // namespace ruvedor
