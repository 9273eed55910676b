// The echo canceller's handle interface around the core: configuration,
// start-up settling, delay bookkeeping, signature alignment, the gate with
// comfort noise, the far-backlog reset and the queries.
#include "modules/audio_processing/aec/echo_cancellation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/aec/aec_core_internal.h"
#include "modules/audio_processing/aec/aec_resampler.h"
#include "modules/audio_processing/utility/ring_buffer.h"
#include "modules/interface/quality_event_recorder.h"
#include "modules/signal_processing/include/signal_processing_library.h"

namespace ruvedor {
namespace {

constexpr int16_t kInitCheck = 42;
constexpr int kFarBufLen = 448;
constexpr int kMaxLags = 320;
constexpr int kMaxScratch = 5000;
const float kTargetSupp[5] = {-6.9f, -11.5f, -11.5f, -18.4f, -18.4f};
const float kMinOverDrive[5] = {1.0f, 3.0f, 5.0f, 3.0f, 5.0f};

struct AecInst {
  int32_t sampFreq;
  int32_t splitSampFreq;
  int32_t scSampFreq;
  float sampFactor;
  int16_t nlpMode;
  int16_t skewMode;
  int32_t resample_counter;  // calls before the skew estimator is fed
  int32_t knownDelay;
  int16_t initFlag;
  int16_t filtDelay;
  int32_t timeForDelayChange;
  int32_t ECstartup;
  int32_t bufSizeStart;
  int16_t msInSndCardBuf;
  int16_t firstVal, checkBufSizeCtr, consistentCtr;
  int32_t sum;
  int32_t checkBuffSize;  // check done
  int16_t lastDelayDiff;
  int32_t align_state;
  float scores[kMaxLags];
  int32_t lag_index, align_start, align_len;
  int32_t tolerance;
  uint8_t far_scratch[kMaxScratch][12];
  void* resampler;
  int32_t skew_detected;
  float skew;
  void* farendBuf;
  int32_t lastError;
  aec_t* aec;
  int32_t aes_mode;
  int32_t far_buffered;
  int32_t first_process;
  AecConfig config;  // as last applied
};

int Fail(AecInst* inst, int code) {
  inst->lastError = code;
  return -1;
}

// Gate levels: fast and slow trackers of (sum |x| - |sum x|) / n.
void GateLevel(const int16_t* x, int n, int m, double* slow, double* fast) {
  int64_t s = 0, sa = 0;
  for (int i = 0; i < n; ++i) {
    s += x[i];
    sa += x[i] < 0 ? -x[i] : x[i];
  }
  const double L = (double)(sa - (s < 0 ? -s : s)) / n;
  if (*slow < 0) {
    *slow = *fast = std::min(L, 500.0);
    return;
  }
  *fast = (0.5 / m) * L + (1 - 0.5 / m) * *fast;
  const double Ls = L > 5 * *slow ? L / 3 : L;
  *slow = (0.0005 / m) * Ls + (1 - 0.0005 / m) * *slow;
}

void GateFar(AecInst* inst, const int16_t* far, int n) {
  aec_t* aec = inst->aec;
  const int m = aec->mult;
  GateLevel(far, n, m, &aec->far_slow, &aec->far_fast);
  const bool onset = aec->far_fast > aec->far_slow + 350;
  if (aec->near_prio_hold <= 1 && onset) {
    const int pending = aec->farend_calls - aec->process_calls + 48;
    aec->gate_counter = std::min(std::max(pending, 48), 65) * m;
    if (aec->near_prio_hold > 0) aec->near_prio_hold -= 1;
  }
}

void ComfortNoise(aec_t* aec, int16_t* out, int16_t* outH, int n) {
  int16_t r[320];
  RuveDorSpl_RandUArray(r, n, &aec->seed);
  for (int i = 0; i < n; ++i) {
    const int v = (r[i] >> 10) - 16;
    out[i] = (int16_t)v;
    if (outH != nullptr) outH[i] = (int16_t)(v >> 1);
  }
}

void GateNear(AecInst* inst, const int16_t* near, const int16_t* nearH, int16_t* out,
              int16_t* outH, int n) {
  aec_t* aec = inst->aec;
  const int m = aec->mult;
  GateLevel(near, n, m, &aec->near_slow, &aec->near_fast);
  const bool onset = aec->near_fast > aec->near_slow + 350;
  const bool high = inst->sampFreq == 32000;
  auto passThrough = [&] {
    if (out != near) std::memmove(out, near, sizeof(int16_t) * n);
    if (high && outH != nearH) std::memmove(outH, nearH, sizeof(int16_t) * n);
  };
  int& c = aec->gate_counter;
  if (c >= 2) {
    ComfortNoise(aec, out, high ? outH : nullptr, n);
    c -= 1;
  } else if (c == 1) {
    if (onset) {
      aec->near_prio_hold = 60 * m;
      c = 0;
      passThrough();
    } else {
      ComfortNoise(aec, out, high ? outH : nullptr, n);
    }
  } else {
    if (onset) aec->near_prio_hold = 60 * m;
    passThrough();
  }
}

int ApplyConfig(AecInst* inst, const AecConfig& c) {
  aec_t* aec = inst->aec;
  inst->skewMode = (int16_t)c.drift_compensation;
  inst->aes_mode = c.mode == 1;
  aec->sndcard_independent = c.mode == 2;
  inst->nlpMode = (int16_t)c.suppression_level;
  aec->targetSupp = kTargetSupp[c.suppression_level];
  aec->minOverDrive = kMinOverDrive[c.suppression_level];
  aec->metricsMode = c.metrics;
  aec->self_cancel_mode = c.self_cancellation_mode;
  if (c.self_cancellation_mode == 0) aec->self_cancel_status = 0;
  if (c.self_cancellation_mode == 2) aec->self_cancel_status = 1;
  aec->singletalk_mode = c.singletalk_suppress_mode;
  if (c.singletalk_suppress_mode == 0) aec->singletalk_status = 0;
  if (c.singletalk_suppress_mode == 2) aec->singletalk_status = 1;
  if (c.metrics == 1) RuveDorAec_InitMetrics(aec);
  static const int kInitSupp[3] = {0, 120, 600};
  aec->init_supp_counter = kInitSupp[c.init_supp_mode];
  aec->init_supp_mode = c.init_supp_mode;
  aec->delay_logging_enabled = c.mode == 3;
  if (c.mode == 3) std::memset(aec->delay_histogram, 0, sizeof aec->delay_histogram);
  inst->config = c;
  return 0;
}

bool ConfigInRange(const AecConfig& c) {
  return c.mode >= 0 && c.mode <= 3 && c.suppression_level >= 0 && c.suppression_level <= 4 &&
         c.init_supp_mode >= 0 && c.init_supp_mode <= 2 && c.self_cancellation_mode >= 0 &&
         c.self_cancellation_mode <= 2 && c.singletalk_suppress_mode >= 0 &&
         c.singletalk_suppress_mode <= 2 && c.metrics >= 0 && c.metrics <= 1 &&
         c.drift_compensation >= 0 && c.drift_compensation <= 1;
}

float SigMatch(const uint8_t* far, const uint8_t* near) {
  float s = 0;
  for (int b = 0; b < 3; ++b) {
    const uint8_t* f = far + 4 * b;
    const uint8_t* n = near + 4 * b;
    if (f[0] < 6 || f[2] < 24 || f[1] >= 58) continue;
    if (f[0] == n[0]) s += 1;
    if (f[1] == n[1]) s += 0.3f;
  }
  return s;
}

void Align(AecInst* inst) {
  aec_t* aec = inst->aec;
  const int m = aec->mult;
  const int u = 160 * m;
  if (inst->align_state == 2) {
    if (aec->far_calls_since_align < 125 * m || aec->far_act_window < 250 * m) return;
    const int w = 2500 * m;
    static thread_local uint8_t flags[5000];
    const int back = RuveDor_MoveReadPtr(aec->far_act_buf, -w);
    const int got = (int)RuveDor_BufferCopyData(aec->far_act_buf, flags, -back);
    RuveDor_MoveReadPtr(aec->far_act_buf, -back);
    int active = 0, pos = 0;
    for (int i = got - 1; i >= 0; --i) {
      active += flags[i];
      if (active == 250 * m) {
        pos = i;
        break;
      }
    }
    const int len = std::min(got - pos, kMaxScratch);
    if ((int)RuveDor_available_read(aec->near_sig_buf) < len + u) return;
    inst->align_len = len;
    inst->align_start = -std::min((int)RuveDor_available_read(aec->far_sig_buf) + 2, u);
    inst->align_state = 0;
    return;
  }
  if (inst->align_state == 0) {
    const int len = inst->align_len;
    const int want = len - inst->align_start;
    RuveDor_MoveReadPtr(aec->near_sig_buf, (int)RuveDor_available_read(aec->near_sig_buf) - want);
    inst->lag_index = inst->align_start;
    const int back = RuveDor_MoveReadPtr(aec->far_sig_buf, -len);
    RuveDor_BufferCopyData(aec->far_sig_buf, inst->far_scratch, -back);
    RuveDor_MoveReadPtr(aec->far_sig_buf, -back);
    inst->align_len = -back;
    inst->align_state = 1;
    return;
  }
  // State 1: three lags per call.
  const int len = inst->align_len;
  static thread_local uint8_t recs[kMaxScratch + 3][12];
  if (inst->lag_index - inst->align_start < u &&
      (int)RuveDor_available_read(aec->near_sig_buf) >= len + 3) {
    RuveDor_BufferCopyData(aec->near_sig_buf, recs, len + 3);
    RuveDor_MoveReadPtr(aec->near_sig_buf, 3);
    for (int j = 0; j < 3; ++j) {
      const int lag = inst->lag_index + j - inst->align_start;
      if (lag >= u) break;
      float s = 0;
      for (int k = 0; k < len; ++k) s += SigMatch(inst->far_scratch[k], recs[k + j]);
      inst->scores[lag] = s;
    }
    inst->lag_index += 3;
  }
  if (inst->lag_index - inst->align_start < u) return;
  int f = 0;
  float mean = 0;
  for (int i = 0; i < u; ++i) {
    mean += inst->scores[i];
    if (inst->scores[i] > inst->scores[f]) f = i;
  }
  mean /= u;
  if (inst->scores[f] > 1.25f * mean) {
    const int w = inst->align_start + f;
    if (aec->align_result == -10000 || std::abs(aec->align_result - w) < m + inst->tolerance) {
      const int moved = RuveDorAec_MoveFarReadPtr(aec, m - w + 1);
      if (std::abs(moved) > 7) aec->large_moves++;
      aec->align_result = m + 1;
    } else {
      aec->align_result = w;
    }
  }
  if (aec->system_delay > 10240 * m)
    RuveDorAec_MoveFarReadPtr(aec, (aec->system_delay - 6400 * m) / 64);
  RuveDor_MoveReadPtr(aec->near_sig_buf, -(len + u + 1));
  aec->far_calls_since_align = 0;
  inst->align_state = 2;
}

// Start-up: settles the far read position from the sound-card delay.
// Returns true while still in start-up.
bool Startup(AecInst* inst, int n, int delay) {
  aec_t* aec = inst->aec;
  const int m = aec->mult;
  if (!inst->checkBuffSize) {
    inst->checkBufSizeCtr++;
    if (inst->consistentCtr == 0) {
      inst->firstVal = (int16_t)delay;
      inst->sum = 0;
    }
    if (std::abs(inst->firstVal - delay) < std::max(0.2 * delay, 8.0)) {
      inst->sum += delay;
      inst->consistentCtr++;
    } else {
      inst->consistentCtr = 0;
    }
    const int f = (n / 80) / m;
    if (f * inst->consistentCtr >= 6) {
      inst->bufSizeStart = std::min(inst->sum * m * 24 / (inst->consistentCtr * 256), 62 * m);
      inst->checkBuffSize = 1;
    }
    if (f * inst->checkBufSizeCtr > 50) {
      inst->bufSizeStart = std::min(delay * m * 3 / 40, 62 * m);
      inst->checkBuffSize = 1;
    }
    if (!inst->checkBuffSize) return true;
  }
  const int overhead = aec->system_delay / 64 - inst->bufSizeStart;
  if (aec->process_calls < 5 || aec->process_calls % 500 == 1)
    aec_internal::AecTrace("[AEC][Info]ECstartup:overhead_elements=%d, system_delay=%d, "
                        "bufSizeStart=%d, cSndCardDelayCheckCtr=%d",
                        overhead, aec->system_delay, inst->bufSizeStart, inst->checkBufSizeCtr);
  if (overhead == 0) {
    inst->ECstartup = 0;
  } else if (overhead > 0) {
    RuveDorAec_MoveFarReadPtr(aec, overhead);
    inst->ECstartup = 0;
  }
  return true;
}

void KnownDelay(AecInst* inst, int delay) {
  aec_t* aec = inst->aec;
  const int m = aec->mult;
  int est = delay * 8 * m + 80 * m - aec->system_delay;
  if (inst->skewMode == 1 && inst->skew_detected) est -= 1;
  if (est < 64) {
    const int moved = RuveDorAec_MoveFarReadPtr(aec, 1);
    est += 64 * moved;
  }
  inst->filtDelay = (int16_t)std::max(0, (int)(0.5 * est + 0.5 * inst->filtDelay));
  const int diff = inst->filtDelay - inst->knownDelay;
  if ((diff < 225 && (inst->knownDelay < 1 || diff > 95 || inst->lastDelayDiff > 224)) ||
      (diff >= 225 && inst->lastDelayDiff < 96)) {
    inst->timeForDelayChange = 0;
  } else {
    inst->timeForDelayChange++;
    if (inst->timeForDelayChange > 25)
      inst->knownDelay = inst->filtDelay > 160 ? inst->filtDelay - 160 : 0;
  }
  inst->lastDelayDiff = (int16_t)diff;
}

}  // namespace

extern "C" {

int Aec_Create(void** aecInst) {
  if (aecInst == nullptr) return -1;
  *aecInst = nullptr;
  auto* inst = static_cast<AecInst*>(std::calloc(1, sizeof(AecInst)));
  if (inst == nullptr) return -1;
  if (RuveDorAec_CreateAec(&inst->aec) != 0 || RuveDorAec_CreateResampler(&inst->resampler) != 0 ||
      RuveDor_CreateBuffer(&inst->farendBuf, kFarBufLen, sizeof(float)) != 0) {
    Aec_Free(inst);
    return -1;
  }
  inst->initFlag = 0;
  inst->lastError = 0;
  *aecInst = inst;
  return 0;
}

int Aec_Free(void* aecInst) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  if (inst->farendBuf != nullptr) RuveDor_FreeBuffer(inst->farendBuf);
  if (inst->aec != nullptr) RuveDorAec_FreeAec(inst->aec);
  if (inst->resampler != nullptr) RuveDorAec_FreeResampler(inst->resampler);
  std::free(inst);
  return 0;
}

int Aec_Init(void* aecInst, int32_t sampFreq, int32_t scSampFreq) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  if (sampFreq != 8000 && sampFreq != 16000 && sampFreq != 32000) return Fail(inst, 12004);
  if (scSampFreq < 1 || scSampFreq > 96000) return Fail(inst, 12004);
  aec_t* aec = inst->aec;
  // Callbacks survive a re-initialisation.
  const AecRecordCallback cb = aec->rec_cb;
  void* user = aec->rec_user;
  if (RuveDorAec_InitAec(aec, sampFreq) != 0) return Fail(inst, 12000);
  aec->rec_cb = cb;
  aec->rec_user = user;
  if (RuveDorAec_InitResampler(inst->resampler, scSampFreq) != 0) return Fail(inst, 12000);
  if (RuveDor_InitBuffer(inst->farendBuf) != 0) return Fail(inst, 12000);
  RuveDor_MoveReadPtr(inst->farendBuf, -64);
  inst->sampFreq = sampFreq;
  inst->splitSampFreq = sampFreq == 32000 ? 16000 : sampFreq;
  inst->scSampFreq = scSampFreq;
  inst->sampFactor = (float)scSampFreq / inst->splitSampFreq;
  inst->resample_counter = 0;
  inst->knownDelay = 0;
  inst->initFlag = kInitCheck;
  inst->filtDelay = 0;
  inst->timeForDelayChange = 0;
  inst->ECstartup = 1;
  inst->bufSizeStart = 0;
  inst->msInSndCardBuf = 0;
  inst->firstVal = inst->checkBufSizeCtr = inst->consistentCtr = 0;
  inst->sum = 0;
  inst->checkBuffSize = 0;
  inst->lastDelayDiff = 0;
  inst->align_state = 2;
  std::memset(inst->scores, 0, sizeof inst->scores);
  inst->lag_index = inst->align_start = inst->align_len = 0;
  inst->tolerance = 2;
  inst->skew_detected = 0;
  inst->skew = 0;
  inst->aes_mode = 0;
  inst->far_buffered = 0;
  inst->first_process = 1;
  const AecConfig defaults = {0, 1, 1, 1, 1, 0, 0};
  if (Aec_SetConfig(inst, defaults) != 0) return Fail(inst, 12000);
  return 0;
}

int Aec_SetConfig(void* aecInst, AecConfig config) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  if (inst->initFlag != kInitCheck) return Fail(inst, 12002);
  if (!ConfigInRange(config)) return Fail(inst, 12004);
  return ApplyConfig(inst, config);
}

int Aec_BufferFarend(void* aecInst, const int16_t* farend, int16_t nrOfSamples) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  aec_t* aec = inst->aec;
  aec->farend_calls++;
  aec->far_calls_since_align++;
  if (farend == nullptr) return Fail(inst, 12003);
  if (inst->initFlag != kInitCheck) return Fail(inst, 12002);
  if (nrOfSamples != 80 && nrOfSamples != 160) return Fail(inst, 12004);
  inst->far_buffered = 0;
  if (inst->aes_mode) {
    GateFar(inst, farend, nrOfSamples);
    inst->far_buffered = 1;
    return 0;
  }
  aec->system_delay += nrOfSamples;
  float f[160];
  for (int i = 0; i < nrOfSamples; ++i) f[i] = farend[i];
  RuveDor_WriteBuffer(inst->farendBuf, f, nrOfSamples);
  while (RuveDor_available_read(inst->farendBuf) >= 128) {
    float part[128];
    void* ptr = nullptr;
    RuveDor_ReadBuffer(inst->farendBuf, &ptr, part, 128);
    const float* p = static_cast<const float*>(ptr);
    RuveDorAec_BufferFarendPartition(aec, p);
    aec->far_parts_buffered++;
    if (aec->rec_cb != nullptr) {
      int16_t rec[64];
      for (int i = 0; i < 64; ++i) rec[i] = (int16_t)(int)p[i];
      if (RuveDor_available_write(aec->rec_buf) == 0) RuveDor_MoveReadPtr(aec->rec_buf, 1);
      RuveDor_WriteBuffer(aec->rec_buf, rec, 1);
    }
    RuveDor_MoveReadPtr(inst->farendBuf, -64);
  }
  if (aec->sndcard_independent && aec->align_result == -10000) {
    GateFar(inst, farend, nrOfSamples);
    inst->far_buffered = 1;
  }
  return 0;
}

int Aec_Process(void* aecInst, const int16_t* nearend, const int16_t* nearendH, int16_t* out,
                int16_t* outH, int16_t nrOfSamples, int16_t msInSndCardBuf, int32_t skew) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  aec_t* aec = inst->aec;
  aec->process_calls++;
  if (nearend == nullptr || out == nullptr) return Fail(inst, 12003);
  if (inst->initFlag != kInitCheck) return Fail(inst, 12002);
  if (nrOfSamples != 80 && nrOfSamples != 160) return Fail(inst, 12004);
  const bool high = inst->sampFreq == 32000;
  if (high && (nearendH == nullptr || outH == nullptr)) return Fail(inst, 12003);
  const int n = nrOfSamples;
  const int m = aec->mult;
  int ret = 0;

  int delay = msInSndCardBuf;
  if (delay < 0) {
    delay = 0;
    ret = Fail(inst, 12050);
  } else if (delay > 500) {
    delay = 500;
    ret = Fail(inst, 12050);
  }
  inst->msInSndCardBuf = (int16_t)delay;

  if (inst->skewMode == 1) {
    if (inst->resample_counter < 25) {
      inst->resample_counter++;
    } else {
      if (RuveDorAec_GetSkew(inst->resampler, skew, &inst->skew) == -1) {
        inst->skew = 0;
        ret = Fail(inst, 12050);
      }
      const float s = inst->skew / (inst->sampFactor * n);
      if (std::fabs(s) < 0.001f) {
        inst->skew_detected = 0;
      } else {
        if (!inst->skew_detected) {
          aec_internal::AecTrace("[AEC][Event]too large clock skew detected: %f", (double)s);
          RuveDor_RecordQualityEvent(117, 1, (int32_t)(s * 1000), 0);
        }
        inst->skew_detected = 1;
      }
    }
  }

  if (inst->aes_mode) {
    GateNear(inst, nearend, nearendH, out, outH, n);
    return 0;
  }

  if (inst->ECstartup) {
    if (out != nearend) std::memmove(out, nearend, sizeof(int16_t) * n);
    if (high && outH != nearendH) std::memmove(outH, nearendH, sizeof(int16_t) * n);
    Startup(inst, n, delay);
    return ret;
  }

  const int readable = (int)RuveDor_available_read(aec->far_buf);
  if (readable > 67 * m + 50) {
    RuveDor_RecordQualityEvent(115, 1, readable, 0);
    const AecConfig c = inst->config;
    const int r1 = Aec_Init(inst, inst->sampFreq, inst->scSampFreq);
    const int r2 = r1 == 0 ? Aec_SetConfig(inst, c) : -1;
    aec_internal::AecTrace("[AEC][Event]reset aec cause too many unread farend blocks:%d",
                        r1 == 0 && r2 == 0 ? 0 : -1);
  }

  if (inst->first_process) {
    inst->first_process = 0;
    aec->delay_sum = (int)RuveDor_available_read(aec->far_buf);
    aec->af_level = aec->delay_sum;
    aec_internal::AecTrace("[AEC][Event]delaySum first set %d.", aec->delay_sum);
  }

  if (aec->sndcard_independent) {
    Align(inst);
  } else if (!aec->delay_logging_enabled) {
    KnownDelay(inst, delay);
  }

  for (int i = 0; i < n / 80; ++i) {
    const int16_t* nh = high ? nearendH + 80 * i : nullptr;
    if (aec->sndcard_independent)
      RuveDorAec_ProcCurFrame(aec, nearend + 80 * i, nh);
    else
      RuveDorAec_ProcessFrame(aec, nearend + 80 * i, nh, inst->knownDelay);
    const int avail = (int)RuveDor_available_read(aec->outFrBuf);
    if (avail < 80) {
      RuveDor_MoveReadPtr(aec->outFrBuf, avail - 80);
      if (high) RuveDor_MoveReadPtr(aec->outFrBufH, avail - 80);
    }
    void* ptr = nullptr;
    int16_t tmp[80];
    RuveDor_ReadBuffer(aec->outFrBuf, &ptr, tmp, 80);
    std::memcpy(out + 80 * i, ptr, sizeof tmp);
    if (high) {
      RuveDor_ReadBuffer(aec->outFrBufH, &ptr, tmp, 80);
      std::memcpy(outH + 80 * i, ptr, sizeof tmp);
    }
  }

  if (aec->sndcard_independent && aec->align_result == -10000)
    GateNear(inst, nearend, nearendH, out, outH, n);
  return ret;
}

int Aec_GetEchoStatus(void* aecInst, int16_t* status) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  if (status == nullptr) return Fail(inst, 12003);
  if (inst->initFlag != kInitCheck) return Fail(inst, 12002);
  *status = inst->aec->echoState;
  return 0;
}

int Aec_GetMetrics(void* aecInst, AecMetrics* metrics) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  if (metrics == nullptr) return Fail(inst, 12003);
  if (inst->initFlag != kInitCheck) return Fail(inst, 12002);
  aec_t* aec = inst->aec;
  auto i16 = [](float v) {
    return (int16_t)(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : (int)v);
  };
  auto fill = [&](const AecStats& s, AecLevel* l) {
    l->instant = i16(s.instant);
    l->average = (s.himean > -100 && s.average > -100) ? i16(0.7f * s.himean + 0.3f * s.average)
                                                       : (int16_t)-100;
    l->max = i16(s.max);
    l->min = s.min < 100 ? i16(s.min) : (int16_t)-100;
  };
  fill(aec->erl, &metrics->echo_return_loss);
  fill(aec->erle, &metrics->echo_return_loss_enhancement);
  fill(aec->aNlp, &metrics->suppression_attenuation);
  const int16_t a = metrics->echo_return_loss.average;
  const int16_t b = metrics->echo_return_loss_enhancement.average;
  const int16_t r = (a > -100 && b > -100) ? (int16_t)(a + b) : (int16_t)-100;
  metrics->residual_echo_return_loss = {r, r, r, r};
  return 0;
}

int Aec_GetDelayMetrics(void* aecInst, int* median, int* std) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  if (median == nullptr || std == nullptr) return Fail(inst, 12003);
  if (inst->initFlag != kInitCheck) return Fail(inst, 12002);
  aec_t* aec = inst->aec;
  if (!aec->delay_logging_enabled) return Fail(inst, 12001);
  if (!aec->est_locked) return -1;
  *median = (aec->first_offset + inst->bufSizeStart + 9) * 64000 / inst->splitSampFreq;
  *std = 0;
  return 0;
}

int Aec_GetErrorCode(void* aecInst) {
  auto* inst = static_cast<AecInst*>(aecInst);
  return inst == nullptr ? -1 : inst->lastError;
}

int Aec_GetHowlStatus(void* aecInst, int* scale) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr || scale == nullptr) return -1;
  aec_t* aec = inst->aec;
  int a = 1;
  if (inst->far_buffered == 1 && aec->near_prio_hold > 0) {
    a = 128;
    if (aec->near_prio_hold > 1) aec->near_prio_hold--;
  }
  int c;
  if (aec->far_scale_hold > 0) {
    aec->far_scale_hold--;
    c = aec->far_scale;
  } else {
    aec->far_scale = 1;
    aec->calls_since++;
    c = 1;
  }
  *scale = std::max(a, c);
  return 0;
}

int Aec_SetCallback(void* aecInst, AecRecordingCallback callback, void* user) {
  auto* inst = static_cast<AecInst*>(aecInst);
  if (inst == nullptr) return -1;
  inst->aec->rec_cb = reinterpret_cast<AecRecordCallback>(callback);
  inst->aec->rec_user = callback != nullptr ? user : nullptr;
  return 0;
}

void* Aec_GetCore(void* aecInst) {
  auto* inst = static_cast<AecInst*>(aecInst);
  return inst == nullptr ? nullptr : inst->aec;
}

}  // extern "C"
}  // namespace ruvedor
