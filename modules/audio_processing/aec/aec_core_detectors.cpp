// Detectors inside the block step: near-end distortion, howling (far-end
// scale or self-cancellation), howl delay, double talk, and the status line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/aec/aec_core_internal.h"
#include "modules/audio_processing/utility/ring_buffer.h"
#include "modules/interface/quality_event_recorder.h"

namespace ruvedor::aec_internal {
namespace {

constexpr int N1 = AEC_PART_LEN1;

struct Peak {
  float total = 0;
  int bin = 2;
  float power = 0;
};

Peak FindPeak(const float* pw) {
  Peak p;
  for (int k = 0; k < N1; ++k) p.total += pw[k];
  p.power = pw[2];
  for (int k = 3; k <= 62; ++k) {
    if (pw[k] > p.power) {
      p.power = pw[k];
      p.bin = k;
    }
  }
  return p;
}

// a / b > r without dividing by zero.
bool RatioAbove(float a, float b, float r) { return a > r * b; }

void PlainTrack(AecHowlTracker* t, bool detected, int bin, int mult) {
  if (detected) {
    t->miss = 0;
    if (bin == t->freq) {
      t->count++;
    } else {
      t->freq = bin;
      t->count = 1;
    }
  } else {
    const int prev = t->miss++;
    if (prev >= 64 * mult) {
      t->freq = -1;
      t->count = 0;
      t->miss = 0;
    }
  }
}

void Promote(AecHowlTracker* t) {
  t->freq = t->cand_freq;
  t->count = t->cand_count;
  t->cand_freq = -1;
  t->cand_count = 0;
}

void CandidateTrack(AecHowlTracker* t, bool detected, int bin, int mult) {
  if (detected) {
    t->miss = 0;
    const int tol = bin / 32 + 2;
    if (std::abs(t->freq - bin) < tol) {
      t->count++;
      if (t->cand_count > 5) Promote(t);
    } else if (std::abs(t->cand_freq - bin) >= tol) {
      t->cand_freq = bin;
      t->cand_count = 1;
    } else if (++t->cand_count > 5) {
      Promote(t);
    }
  } else {
    const int prev = t->miss++;
    if (prev >= 64 * mult) {
      const AecHowlTracker idle = {-1, 0, -1, 0, 0};
      *t = idle;
    }
  }
}

struct MergedPeak {
  Peak peak;
  float merged = 0;
  bool detected = false;
};

MergedPeak AnalyseMerged(const float* pw) {
  MergedPeak r;
  r.peak = FindPeak(pw);
  const int b = r.peak.bin;
  const float P = r.peak.power;
  const float Q = std::max(pw[b - 1], pw[b + 1]);
  r.merged = Q > 0.2f * P ? P + Q : P;
  const float Pm = r.merged;
  float h = 0;
  if (b < 32 && Pm > 0) h = std::max({pw[2 * b - 1], pw[2 * b], pw[2 * b + 1]}) * 10000 / Pm;
  r.detected = Pm > 1e10f && RatioAbove(Pm, r.peak.total, 0.85f) &&
               (RatioAbove(Pm, pw[b - 2], 100) || RatioAbove(Pm, pw[b + 2], 100)) && h < 10;
  return r;
}

void UpdateQuietBlocks(aec_t* aec) {
  if (aec->farTotal < 1e6f || aec->nearTotal < 1e6f)
    aec->quiet_blocks++;
  else
    aec->quiet_blocks = 0;
}

void HowlScaleForm(aec_t* aec, const float* F, const float* N) {
  const Peak far = FindPeak(F);
  const bool farHit = far.power > 1e9f && RatioAbove(far.power, far.total, 0.85f) &&
                      (RatioAbove(far.power, F[far.bin - 2], 100) ||
                       RatioAbove(far.power, F[far.bin + 2], 100));
  PlainTrack(&aec->howl_far, farHit, far.bin, aec->mult);
  const Peak near = FindPeak(N);
  const bool nearHit = near.power > 1e9f && RatioAbove(near.power, near.total, 0.85f) &&
                       (RatioAbove(near.power, N[near.bin - 2], 100) ||
                        RatioAbove(near.power, N[near.bin + 2], 100));
  PlainTrack(&aec->howl_near, nearHit, near.bin, aec->mult);
  if (aec->howl_near.count > 2 && aec->howl_far.count > 2 &&
      std::abs(aec->howl_near.freq - aec->howl_far.freq) < 3) {
    int level = (int)std::sqrt(near.power / 4e10f);
    level = std::clamp(level, 2, 10);
    if (aec->far_scale == 1 && aec->calls_since != 0) {
      AecTrace("[AEC]%s:new start of a howling event detected.", "ProcessHowling");
      RuveDor_RecordQualityEvent(113, 0, 0, 0);
      if (aec->prev_interval == 0 || aec->calls_since > 2000) {
        aec->far_scale_hold = 125;
        aec->hold_base = 125;
      } else {
        aec->far_scale_hold =
            std::clamp((aec->prev_interval / aec->calls_since + 2) * aec->hold_base, 125, 1000);
      }
      aec->prev_interval = aec->calls_since;
      aec->calls_since = 0;
    }
    if (level > aec->far_scale) aec->far_scale = level;
  }
  UpdateQuietBlocks(aec);
}

void HowlSelfCancelForm(aec_t* aec, const float* F, const float* N) {
  const MergedPeak far = AnalyseMerged(F);
  CandidateTrack(&aec->howl_far, far.detected, far.peak.bin, aec->mult);
  const MergedPeak near = AnalyseMerged(N);
  CandidateTrack(&aec->howl_near, near.detected, near.peak.bin, aec->mult);

  // Near-hewn ratio: a loud, flat microphone signal.
  if (near.merged < 0.2f * near.peak.total && near.peak.total > 8e11f)
    aec->hewn_counter++;
  else if (aec->hewn_counter > 0)
    aec->hewn_counter--;
  if (aec->hewn_counter >= 6 && aec->hewn_hold == 0) {
    aec->hewn_ratio = (int)(std::sqrt(near.peak.total / 1e10f) + 1.5f);
    aec->hewn_hold = 750;
    AecTrace("[AEC]set near_hewn_suppress_ratio: %d", aec->hewn_ratio);
  } else if (aec->hewn_hold > 0) {
    aec->hewn_hold--;
    aec->hewn_counter = 0;
    if (aec->hewn_hold == 0) aec->hewn_ratio = 1;
  } else {
    aec->hewn_ratio = 1;
  }

  const AecHowlTracker& hn = aec->howl_near;
  const AecHowlTracker& hf = aec->howl_far;
  const bool howling = (hn.count >= 6 && hf.count >= 6 && std::abs(hn.freq - hf.freq) <= 2) ||
                       hn.count > 11;
  if (howling) {
    if (aec->howl_hold == 0) {
      aec->self_cancel_status = 1;
      AecTrace("[AEC]Turn on self_cancellation_status:howl freq %d", hn.freq);
      AecTrace("[AEC]howling silent begins");
      RuveDor_RecordQualityEvent(113, 0, 0, 0);
    }
    aec->howl_hold = 750;
    aec->howl_freq = hn.freq;
  } else {
    if (aec->howl_hold == 1) AecTrace("[AEC]howling silent ends");
    if (aec->howl_hold > 0) aec->howl_hold--;
    if (aec->howl_hold == 0) aec->howl_freq = -1;
  }

  UpdateQuietBlocks(aec);
  if (aec->nearTotal >= 1e8f)
    aec->quiet_timer = 0;
  else
    aec->quiet_timer++;
  if (aec->quiet_timer >= 5000 && aec->self_cancel_mode != 2) {
    if (aec->quiet_timer == 5000 && aec->self_cancel_status == 1)
      AecTrace("[AEC]Turn off self_cancellation_status.");
    aec->self_cancel_status = 0;
  }
}

float BandMatch(const uint8_t* newer, const uint8_t* older) {
  float s = 0;
  for (int b = 0; b < 3; ++b) {
    const uint8_t* n = newer + 4 * b;
    const uint8_t* o = older + 4 * b;
    if (n[0] < 6 || n[1] >= 58) continue;
    if (n[0] == o[0]) s += 1;
    if (n[1] == o[1]) s += 0.3f;
  }
  return s;
}

}  // namespace

void DetectDistortion(aec_t* aec) {
  float largest = 0, smallest = 1e12f;
  for (int g = 0; g < 16; ++g) {
    const float s = aec->dPowBlock[4 * g] + aec->dPowBlock[4 * g + 1] + aec->dPowBlock[4 * g + 2] +
                    aec->dPowBlock[4 * g + 3];
    largest = std::max(largest, s);
    smallest = std::min(smallest, s);
  }
  const float flatness = smallest > 0 ? largest / smallest : 1e30f;
  const float total = aec->nearTotal;
  float g = 0;
  if (total > 2e11f)
    g = 1;
  else if (total > 1e11f)
    g = (total - 1e11f) / 1e11f;
  if (flatness >= 200) g = flatness < 1000 ? (1000 - flatness) * g / 800 : 0;
  aec->distortion_smoothed = 0.5f * g + 0.5f * aec->distortion_smoothed;
  if (aec->distortion_smoothed >= 0.5f) {
    if (aec->distortion_counter <= 59999) aec->distortion_counter += 15000;
  } else if (aec->distortion_counter > 0) {
    aec->distortion_counter--;
  }
  if (aec->distortion_status == 0 && aec->distortion_counter > 59999) {
    aec->distortion_status = 1;
    AecTrace("[AEC]Distortion Status Set. nearend_distortion_counter:%d.", aec->distortion_counter);
    RuveDor_RecordQualityEvent(116, 0, 0, 0);
    if (aec->singletalk_mode == 1) aec->singletalk_status = 1;
  } else if (aec->distortion_status == 1 && aec->distortion_counter < 1) {
    aec->distortion_status = 0;
    AecTrace("[AEC]Distortion Status Clear.nearend_distortion_counter:%d.", aec->distortion_counter);
    if (aec->singletalk_mode == 1) aec->singletalk_status = 0;
  }
}

void EstimateHowlDelay(aec_t* aec) {
  constexpr int kRecords = 500, kNewest = 100, kMinLag = 25, kMaxLag = 249;
  static thread_local uint8_t recs[kRecords][12];
  void* buf = aec->near_sig_buf;
  const int ahead = (int)RuveDor_available_read(buf) - kRecords;
  const int moved = RuveDor_MoveReadPtr(buf, ahead);
  const int got = (int)RuveDor_BufferCopyData(buf, recs, kRecords);
  RuveDor_MoveReadPtr(buf, -moved);
  if (got < kRecords) return;
  // recs[kRecords - 1] is the newest.
  float best = 0;
  int bestLag = 0;
  for (int j = kMinLag; j <= kMaxLag; ++j) {
    float score = 0;
    for (int r = 0; r < kNewest; ++r)
      score += BandMatch(recs[kRecords - 1 - r], recs[kRecords - 1 - r - j]);
    if (score > best) {
      best = score;
      bestLag = j;
    }
  }
  if (best > 50 && bestLag != kMinLag) {
    if (std::abs(bestLag - aec->howl_delay_cand) < 2) {
      const int before = aec->howl_delay_cand_count++;
      if (before >= 1) {
        aec->howl_delay = aec->howl_delay_cand;
        aec->howl_delay_cand = -1;
        aec->howl_delay_cand_count = 0;
        AecTrace("Howl_Delay_Estimation-new delay:%d", aec->howl_delay);
      }
    } else {
      aec->howl_delay_cand = bestLag;
      aec->howl_delay_cand_count = 1;
    }
  } else {
    aec->howl_delay_cand = -1;
    aec->howl_delay_cand_count = 0;
  }
  AecTrace("Howl_Delay_Estimation:Index: %d, prob %f, period:%f second. howl_delay:%d", bestLag,
        (double)best, aec->howl_delay * 4 / 1000.0, aec->howl_delay);
}

void DetectHowling(aec_t* aec) {
  float F[N1], N[N1];
  for (int k = 0; k < N1; ++k) {
    F[k] = aec->xAbs[k] * aec->xAbs[k];
    N[k] = aec->dPowBlock[k];
  }
  if (aec->self_cancel_mode == 0) {
    HowlScaleForm(aec, F, N);
  } else {
    HowlSelfCancelForm(aec, F, N);
  }
  if (aec->self_cancel_status == 1) {
    if (aec->howl_est_counter == 25) {
      EstimateHowlDelay(aec);
      aec->howl_est_counter = 0;
    } else {
      aec->howl_est_counter++;
    }
  }
}

void AddSelfCancellation(aec_t* aec, float* spec, bool windowed) {
  if (aec->self_cancel_status != 1 || aec->howl_delay < 0 || aec->howl_delay - 10 < 1) return;
  float past[2 * N1];
  if (!PeekNewest(windowed ? aec->out_spec_buf_w : aec->out_spec_buf, aec->howl_delay - 10, past))
    return;
  for (int k = 0; k < 2 * N1; ++k) spec[k] += past[k];
}

void UpdateOutputSpectra(aec_t* aec, const float* out) {
  float block[AEC_PART_LEN2], win[AEC_PART_LEN2], spec[2 * N1];
  std::memcpy(block, aec->prevOut, sizeof(float) * AEC_PART_LEN);
  std::memcpy(block + AEC_PART_LEN, out, sizeof(float) * AEC_PART_LEN);
  std::memcpy(aec->prevOut, out, sizeof(float) * AEC_PART_LEN);
  Window(block, win);
  Fft130(win, spec);
  if (RuveDor_available_write(aec->out_spec_buf_w) == 0) RuveDor_MoveReadPtr(aec->out_spec_buf_w, 1);
  RuveDor_WriteBuffer(aec->out_spec_buf_w, spec, 1);
  Fft130(block, spec);
  if (RuveDor_available_write(aec->out_spec_buf) == 0) RuveDor_MoveReadPtr(aec->out_spec_buf, 1);
  RuveDor_WriteBuffer(aec->out_spec_buf, spec, 1);
}

void DoubleTalk(aec_t* aec, int16_t* out) {
  const float total = aec->nearTotal;
  float sum = 0;
  for (int k = 0; k < AEC_DT_BINS; ++k) {
    const float share = total > 0 ? aec->dPowBlock[k] / total : 0;
    const float base = (total > 1e8f && total < 1e9f) ? share : std::min(aec->dPowBlock[k] / 1e9f, 1.0f);
    const float contribution = share >= 0.04f ? base : 0;
    const float c = aec->cohxd[k];
    const float weight = c > 0.2f ? 0 : c < 0.1f ? 1 : (0.2f - c) / 0.1f;
    aec->dt_evidence[k] = 0.7f * aec->dt_evidence[k] + 0.3f * contribution * weight;
    sum += aec->dt_evidence[k];
  }
  if (aec->singletalk_status == 0) {
    aec->dt_speech = 100;
    aec->dt_silence = 0;
  } else if (sum > 0.2f) {
    aec->dt_speech += 1;
    aec->dt_silence = 0;
  } else {
    aec->dt_silence += 1;
    aec->dt_speech = 0;
  }
  int changed = -1;
  if (aec->dt_state == 0 && aec->dt_speech > 1) {
    aec->dt_state = 1;
    changed = 1;
  } else if (aec->dt_state == 1 && aec->dt_silence > 25) {
    aec->dt_state = 0;
    changed = 0;
  }
  if (changed >= 0) {
    aec->dt_speech = aec->dt_silence = 0;
    AecTrace("[AEC]double-talk:%d", changed);
  }

  if (aec->dt_fade < 2) {
    const bool first = aec->dt_fade == 0;
    for (int n = 0; n < AEC_PART_LEN; ++n) {
      float g = first ? 0.5f - 0.5f * sqrtHanning[AEC_PART_LEN - n] : 0.5f + 0.5f * sqrtHanning[n];
      if (aec->dt_state != 1) g = 1 - g;
      out[n] = (int16_t)(out[n] * g);
    }
    aec->dt_fade++;
  } else if (aec->dt_state == 0) {
    std::memset(out, 0, sizeof(int16_t) * AEC_PART_LEN);
  }
}

void NearHewn(aec_t* aec, int16_t* out, int16_t* outH) {
  const int r = aec->hewn_ratio;
  if (aec->self_cancel_status != 1 || r == 1 || r == 0) return;
  for (int n = 0; n < AEC_PART_LEN; ++n) {
    out[n] = (int16_t)(out[n] / r);
    if (outH != nullptr) outH[n] = (int16_t)(outH[n] / r);
  }
}

void StatusLine(aec_t* aec) {
  AecTrace("[AEC]F:%d,N:%d,AF:%d;sts %d,howl %d;Delay:%d,%d,%d;dis %d,sts %d,dt %d;howl %d,count "
        "%d,freq %d,delay %d,hewn %d;t %.1f,o %.1f",
        aec->far_parts_buffered, aec->blocks_processed, (int)RuveDor_available_read(aec->far_buf),
        aec->singletalk_mode, aec->self_cancel_mode, aec->delay_sum, aec->est_offset,
        aec->est_stable, aec->distortion_status, aec->singletalk_status, aec->dt_state,
        aec->self_cancel_status, aec->howl_hold, aec->howl_freq, aec->howl_delay, aec->hewn_ratio,
        (double)aec->targetSupp, (double)aec->minOverDrive);
}

}  // namespace ruvedor::aec_internal
