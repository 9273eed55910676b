// Core of the full-band echo canceller: creation, initialisation, far-end
// partitions, near frames and the far read position.
#include "modules/audio_processing/aec/aec_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "modules/audio_processing/aec/aec_core_internal.h"
#include "modules/audio_processing/aec/aec_rdft.h"
#include "modules/audio_processing/utility/delay_estimator.h"
#include "modules/audio_processing/utility/ring_buffer.h"
#include "modules/interface/quality_event_recorder.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace aec_internal {

void AecTrace(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1, "%s", line);
}

bool PeekBack(void* buf, int back, void* out) {
  const int moved = RuveDor_MoveReadPtr(buf, -back);
  bool ok = moved == -back && RuveDor_BufferCopyData(buf, out, 1) == 1;
  RuveDor_MoveReadPtr(buf, -moved);
  return ok;
}

bool PeekNewest(void* buf, int n, void* out) {
  const int ahead = (int)RuveDor_available_read(buf) - n;
  if (ahead < 0) return PeekBack(buf, -ahead, out);
  RuveDor_MoveReadPtr(buf, ahead);
  const bool ok = RuveDor_BufferCopyData(buf, out, 1) == 1;
  RuveDor_MoveReadPtr(buf, -ahead);
  return ok;
}

void Fft130(const float in[AEC_PART_LEN2], float out[2 * AEC_PART_LEN1]) {
  aec_rdft_forward_split(in, out, out + AEC_PART_LEN1);
}

void Ifft(const float* re, const float* im, float out[AEC_PART_LEN2]) {
  aec_rdft_inverse_split(re, im, out);
  for (int i = 0; i < AEC_PART_LEN2; ++i) out[i] *= 1.0f / 64;
}

void Window(const float in[AEC_PART_LEN2], float out[AEC_PART_LEN2]) {
  for (int i = 0; i < AEC_PART_LEN; ++i) {
    out[i] = in[i] * sqrtHanning[i];
    out[AEC_PART_LEN + i] = in[AEC_PART_LEN + i] * sqrtHanning[AEC_PART_LEN - i];
  }
}

void MakeSignatures(const float* power, uint8_t third, uint8_t sig[12]) {
  static const int kStart[3] = {0, 21, 43};
  static const int kEnd[3] = {21, 43, 64};
  for (int b = 0; b < 3; ++b) {
    int hi = kStart[b], lo = kStart[b];
    for (int k = kStart[b] + 1; k < kEnd[b]; ++k) {
      if (power[k] > power[hi]) hi = k;
      if (power[k] < power[lo]) lo = k;
    }
    sig[4 * b] = (uint8_t)hi;
    sig[4 * b + 1] = (uint8_t)lo;
    sig[4 * b + 2] = third;
    sig[4 * b + 3] = 0;
  }
}

// One partition of the far-activity window, forward (+1) or back (-1), kept
// in step with the signature buffer.
static void StepActivity(aec_t* aec, int dir) {
  const int w = 2500 * aec->mult;
  uint8_t enter = 0, leave = 0;
  if (dir > 0) {
    if (RuveDor_MoveReadPtr(aec->far_act_buf, 1) != 1) return;
    PeekBack(aec->far_act_buf, 1, &enter);
    PeekBack(aec->far_act_buf, w + 1, &leave);
    aec->far_act_window += enter - leave;
  } else {
    PeekBack(aec->far_act_buf, 1, &leave);
    PeekBack(aec->far_act_buf, w + 1, &enter);
    if (RuveDor_MoveReadPtr(aec->far_act_buf, -1) != -1) return;
    aec->far_act_window += enter - leave;
  }
}

void AdvanceSignatures(aec_t* aec, int n) {
  const int moved = RuveDor_MoveReadPtr(aec->far_sig_buf, n);
  for (int i = 0; i < (moved > 0 ? moved : -moved); ++i) StepActivity(aec, moved > 0 ? 1 : -1);
}

}  // namespace aec_internal

using namespace aec_internal;

extern "C" {

int RuveDorAec_CreateAec(aec_t** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* aec = static_cast<aec_t*>(std::calloc(1, sizeof(aec_t)));
  if (aec == nullptr) return -1;
  struct Spec {
    void** handle;
    size_t count, size;
  } specs[] = {
      {&aec->nearFrBuf, 144, sizeof(int16_t)},
      {&aec->outFrBuf, 144, sizeof(int16_t)},
      {&aec->nearFrBufH, 144, sizeof(int16_t)},
      {&aec->outFrBufH, 144, sizeof(int16_t)},
      {&aec->far_buf, AEC_FAR_BUF_LEN, sizeof(float) * 2 * AEC_PART_LEN1},
      {&aec->far_buf_windowed, AEC_FAR_BUF_LEN, sizeof(float) * 2 * AEC_PART_LEN1},
      {&aec->far_sig_buf, AEC_SIG_BUF_LEN, 12},
      {&aec->far_act_buf, AEC_SIG_BUF_LEN, 1},
      {&aec->near_sig_buf, AEC_SIG_BUF_LEN, 12},
      {&aec->out_spec_buf, AEC_FAR_BUF_LEN, sizeof(float) * 2 * AEC_PART_LEN1},
      {&aec->out_spec_buf_w, AEC_FAR_BUF_LEN, sizeof(float) * 2 * AEC_PART_LEN1},
      {&aec->rec_buf, AEC_FAR_BUF_LEN, sizeof(int16_t) * AEC_PART_LEN},
  };
  for (auto& s : specs) {
    if (RuveDor_CreateBuffer(s.handle, s.count, s.size) != 0) {
      RuveDorAec_FreeAec(aec);
      return -1;
    }
  }
  *out = aec;
  return 0;
}

int RuveDorAec_FreeAec(aec_t* aec) {
  if (aec == nullptr) return -1;
  void* bufs[] = {aec->nearFrBuf,    aec->outFrBuf,     aec->nearFrBufH,   aec->outFrBufH,
                  aec->far_buf,      aec->far_buf_windowed, aec->far_sig_buf, aec->far_act_buf,
                  aec->near_sig_buf, aec->out_spec_buf, aec->out_spec_buf_w, aec->rec_buf};
  for (void* b : bufs)
    if (b != nullptr) RuveDor_FreeBuffer(b);
  if (aec->delay_estimator != nullptr) RuveDor_FreeDelayEstimator(aec->delay_estimator);
  std::free(aec);
  return 0;
}

int RuveDorAec_InitAec(aec_t* aec, int sampFreq) {
  if (aec == nullptr) return -1;
  aec->sampFreq = sampFreq;
  if (sampFreq == 8000) {
    aec->mu = 0.6f;
    aec->errThresh = 2e-6f;
  } else {
    aec->mu = 0.5f;
    aec->errThresh = 1.5e-6f;
  }
  void* bufs[] = {aec->nearFrBuf,    aec->outFrBuf,     aec->nearFrBufH,   aec->outFrBufH,
                  aec->far_buf,      aec->far_buf_windowed, aec->far_sig_buf, aec->far_act_buf,
                  aec->near_sig_buf, aec->out_spec_buf, aec->out_spec_buf_w, aec->rec_buf};
  for (void* b : bufs)
    if (RuveDor_InitBuffer(b) != 0) return -1;
  aec->mult = sampFreq == 32000 ? 2 : sampFreq / 8000;
  if (aec->delay_estimator != nullptr) RuveDor_FreeDelayEstimator(aec->delay_estimator);
  aec->delay_estimator = nullptr;
  if (RuveDor_CreateDelayEstimator(&aec->delay_estimator, AEC_PART_LEN1, 60 * aec->mult,
                                   20 * aec->mult) != 0 ||
      RuveDor_InitDelayEstimator(aec->delay_estimator) != 0)
    return -1;

  // Everything after the handles and the configuration starts from zero.
  std::memset(aec->dBuf, 0, sizeof aec->dBuf);
  std::memset(aec->eBuf, 0, sizeof aec->eBuf);
  std::memset(aec->dBufH, 0, sizeof aec->dBufH);
  std::memset(aec->outBuf, 0, sizeof aec->outBuf);
  std::memset(aec->prevOut, 0, sizeof aec->prevOut);
  std::memset(aec->xfBuf, 0, sizeof aec->xfBuf);
  std::memset(aec->wfBuf, 0, sizeof aec->wfBuf);
  aec->xfBufBlockPos = 0;
  std::memset(aec->xPow, 0, sizeof aec->xPow);
  std::memset(aec->dPow, 0, sizeof aec->dPow);
  std::memset(aec->dPowBlock, 0, sizeof aec->dPowBlock);
  std::memset(aec->xAbs, 0, sizeof aec->xAbs);
  std::memset(aec->dAbs, 0, sizeof aec->dAbs);
  aec->nearTotal = aec->farTotal = 0;
  std::memset(aec->xfwBuf, 0, sizeof aec->xfwBuf);
  aec->delayIdx = 0;
  std::memset(aec->sd, 0, sizeof aec->sd);
  std::memset(aec->se, 0, sizeof aec->se);
  std::memset(aec->sx, 0, sizeof aec->sx);
  std::memset(aec->sde, 0, sizeof aec->sde);
  std::memset(aec->sxd, 0, sizeof aec->sxd);
  std::memset(aec->cohxd, 0, sizeof aec->cohxd);
  aec->hNlXdAvgMin = 1;
  aec->hNlFbMin = 1;
  aec->hNlFbLocalMin = 1;
  aec->hNlNewMin = 0;
  aec->hNlMinCtr = 0;
  aec->newMinFlag = aec->newMinCount = 0;
  aec->overDrive = 2;
  aec->overDriveSm = 2;
  aec->targetSupp = -11.5f;
  aec->minOverDrive = 2.0f;
  aec->echoState = aec->nearState = aec->divergeState = 0;
  aec->seed = 777;

  aec->system_delay = 0;
  aec->knownDelay = 0;
  std::memset(aec->delay_histogram, 0, sizeof aec->delay_histogram);
  aec->est_offset = -10000;
  aec->est_stable = 0;
  aec->first_offset = -10000;
  aec->est_locked = 0;
  aec->delay_sum = -10000;
  aec->af_level = 0;
  aec->quiet_blocks = 0;
  aec->farend_calls = aec->far_parts_buffered = aec->process_calls = aec->blocks_processed = 0;
  aec->far_calls_since_align = 0;
  aec->align_result = -10000;
  aec->large_moves = 0;
  aec->far_act_window = 0;

  aec->distortion_smoothed = 0;
  aec->distortion_counter = aec->distortion_status = 0;
  const AecHowlTracker idle = {-1, 0, -1, 0, 0};
  aec->howl_far = aec->howl_near = idle;
  aec->howl_hold = 0;
  aec->howl_freq = -1;
  aec->quiet_timer = 0;
  aec->hewn_counter = 0;
  aec->hewn_ratio = 1;
  aec->hewn_hold = 0;
  aec->howl_delay = aec->howl_delay_cand = -1;
  aec->howl_delay_cand_count = aec->howl_est_counter = 0;
  aec->far_scale = 1;
  aec->far_scale_hold = aec->calls_since = aec->prev_interval = aec->hold_base = 0;
  std::memset(aec->dt_evidence, 0, sizeof aec->dt_evidence);
  aec->dt_speech = aec->dt_silence = 0;
  aec->dt_state = 1;
  aec->dt_fade = 0;
  aec->gate_counter = 0;
  aec->near_prio_hold = 10;
  aec->far_slow = aec->far_fast = aec->near_slow = aec->near_fast = -1;

  RuveDorAec_InitMetrics(aec);
  InstallBlockPrimitives();
  aec_rdft_init();
  return 0;
}

void RuveDorAec_BufferFarendPartition(aec_t* aec, const float* farend) {
  if (RuveDor_available_write(aec->far_buf) == 0) RuveDorAec_MoveFarReadPtr(aec, 1);
  float spec[2 * AEC_PART_LEN1], windowed[AEC_PART_LEN2];
  Fft130(farend, spec);
  RuveDor_WriteBuffer(aec->far_buf, spec, 1);
  Window(farend, windowed);
  Fft130(windowed, spec);
  RuveDor_WriteBuffer(aec->far_buf_windowed, spec, 1);

  int64_t sum = 0, sum_abs = 0;
  for (int i = 0; i < AEC_PART_LEN; ++i) {
    const int x = (int16_t)(int)farend[i];
    sum += x;
    sum_abs += x < 0 ? -x : x;
  }
  const int64_t a = sum_abs - (sum < 0 ? -sum : sum);
  const int amplitude = (int)std::sqrt((double)(a / 64));
  const uint8_t flag = amplitude > 23 ? 1 : 0;
  if (RuveDor_available_write(aec->far_act_buf) == 0) RuveDor_MoveReadPtr(aec->far_act_buf, 1);
  RuveDor_WriteBuffer(aec->far_act_buf, &flag, 1);

  float power[AEC_PART_LEN];
  for (int k = 0; k < AEC_PART_LEN; ++k)
    power[k] = spec[k] * spec[k] + spec[AEC_PART_LEN1 + k] * spec[AEC_PART_LEN1 + k];
  uint8_t sig[12];
  MakeSignatures(power, (uint8_t)amplitude, sig);
  if (RuveDor_available_write(aec->far_sig_buf) == 0) RuveDor_MoveReadPtr(aec->far_sig_buf, 1);
  RuveDor_WriteBuffer(aec->far_sig_buf, sig, 1);
}

int RuveDorAec_MoveFarReadPtr(aec_t* aec, int elements) {
  const int moved = RuveDor_MoveReadPtr(aec->far_buf_windowed, elements);
  RuveDor_MoveReadPtr(aec->far_buf, moved);
  AdvanceSignatures(aec, moved);
  RuveDor_MoveReadPtr(aec->rec_buf, moved);
  aec->system_delay -= moved * AEC_PART_LEN;
  return moved;
}

static void RunBlocks(aec_t* aec, const int16_t* nearend, const int16_t* nearendH) {
  RuveDor_WriteBuffer(aec->nearFrBuf, nearend, 80);
  if (aec->sampFreq == 32000 && nearendH != nullptr) RuveDor_WriteBuffer(aec->nearFrBufH, nearendH, 80);
}

static void BlocksWhileFull(aec_t* aec) {
  while (RuveDor_available_read(aec->nearFrBuf) >= AEC_PART_LEN) ProcessBlock(aec);
  aec->system_delay -= 80;
}

void RuveDorAec_ProcCurFrame(aec_t* aec, const int16_t* nearend, const int16_t* nearendH) {
  RunBlocks(aec, nearend, nearendH);
  if (aec->system_delay < 80 * aec->mult) RuveDorAec_MoveFarReadPtr(aec, -(aec->mult + 1));
  BlocksWhileFull(aec);
}

void RuveDorAec_ProcessFrame(aec_t* aec, const int16_t* nearend, const int16_t* nearendH,
                             int knownDelay) {
  const int m = aec->mult;
  const int available = (int)RuveDor_available_read(aec->far_buf);
  int offset = 0;
  if (!aec->delay_logging_enabled) {
    offset = (aec->knownDelay - knownDelay - 32) / AEC_PART_LEN;
  } else if (aec->est_stable > 40 && (aec->est_stable > 100 || !aec->est_locked)) {
    const int e = aec->est_offset;
    if (e + available > m && e + available <= 67 * m) {
      if (aec->first_offset == -10000) aec->first_offset = e;
      aec->est_locked = 1;
      if (e < -8 || e > 17) {
        AecTrace("[AEC][Event]Delay-4:SDE adjust delay, offset %d (PART); previous delay sum %d, "
              "known-delay %d, sys-delay %d, quality %f, AF %d",
              e, aec->delay_sum, aec->knownDelay, aec->system_delay,
              (double)RuveDor_last_delay_quality(aec->delay_estimator), available);
        RuveDor_RecordQualityEvent(114, 1, e, 0);
        aec->est_offset = 0;
        aec->est_stable = 0;
        offset = -e;
      }
    } else if (e != 0) {
      AecTrace("[AEC][Event]Delay-3-1:reset due to invalid delay estimate(available %d + est %d + "
            "align %d partitions); sum delay %d, quality %f",
            available, e, 9, aec->delay_sum,
            (double)RuveDor_last_delay_quality(aec->delay_estimator));
      aec->est_offset = 0;
      aec->est_stable = 0;
    }
  }

  RuveDor_MoveReadPtr(aec->far_buf_windowed, offset);
  int moved = RuveDor_MoveReadPtr(aec->far_buf, offset);
  aec->knownDelay -= moved * AEC_PART_LEN;
  aec->system_delay -= moved * AEC_PART_LEN;
  RuveDor_MoveReadPtr(aec->rec_buf, offset);
  // The signatures and the activity window follow the spectra.
  AdvanceSignatures(aec, moved);
  aec->delay_sum -= moved;

  if ((int)RuveDor_available_read(aec->far_buf) <= m) {
    RuveDorAec_MoveFarReadPtr(aec, -(m + 1));
    moved -= m + 1;
  }
  RuveDor_MoveFarHistory(aec->delay_estimator, -moved);

  if (offset != 0) {
    aec->af_level = (int)RuveDor_available_read(aec->far_buf);
    AecTrace("[AEC][Event]AF after re-align %d: %d", offset, aec->af_level);
  } else if (available - aec->af_level > 40 && aec->est_stable < 90) {
    const int h = RuveDorAec_MoveFarReadPtr(aec, available - aec->af_level);
    RuveDor_MoveFarHistory(aec->delay_estimator, -h);
    AecTrace("[AEC][Event]AF manage: %d, %d, %d, %d, %d", aec->af_level, available, h,
          aec->est_offset, aec->est_stable);
    aec->est_offset = 0;
    aec->est_stable = 0;
    // The move above already took h partitions off the system delay.
    aec->knownDelay -= h * AEC_PART_LEN;
    aec->delay_sum -= h;
    aec->af_level = (int)RuveDor_available_read(aec->far_buf);
    RuveDor_RecordQualityEvent(115, 1, available, 1);
  }

  RunBlocks(aec, nearend, nearendH);
  BlocksWhileFull(aec);
}

}  // extern "C"

namespace aec_internal {

void DelayEstimatorStep(aec_t* aec) {
  const int d = RuveDor_DelayEstimatorProcessFloat(aec->delay_estimator, aec->xAbs, aec->dAbs,
                                                   AEC_PART_LEN1);
  if (d < 0 || aec->quiet_blocks >= 125 * aec->mult) {
    aec->est_stable = 0;
    return;
  }
  if (d < AEC_HIST_LEN) aec->delay_histogram[d] += 1;
  const int e = d - 20 * aec->mult - 9;
  if (e == aec->est_offset) {
    aec->est_stable += 1;
  } else {
    aec->est_offset = e;
    aec->est_stable = 0;
  }
}

}  // namespace aec_internal
}  // namespace ruvedor
