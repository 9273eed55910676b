/* Core of the full-band echo canceller: far-end partitions with their
 * spectra and signatures, 80-sample near frames cut into 64-sample blocks,
 * the far read position (the echo delay), the block step (adaptive filter,
 * suppression, metrics) and the howling, distortion and double-talk
 * detectors. One core per canceller instance; no locks (the owner serialises
 * far-end and capture calls). */
#ifndef RUVEDOR_AEC_CORE_H_
#define RUVEDOR_AEC_CORE_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

#define AEC_PART_LEN 64
#define AEC_PART_LEN1 65
#define AEC_PART_LEN2 128
#define AEC_NR_PART 36
#define AEC_FAR_BUF_LEN 1000
#define AEC_SIG_BUF_LEN 25000
#define AEC_HIST_LEN 160
#define AEC_DT_BINS 32

typedef struct {
  float instant, average, min, max, sum, hisum, himean;
  int32_t counter, hicounter;
} AecStats;

typedef struct {
  float sfrsum;
  int32_t sfrcounter;
  float framelevel, frsum;
  int32_t frcounter;
  float minlevel, averagelevel;
} AecPower;

/* Howl peak tracker of one side. */
typedef struct {
  int32_t freq, count;      /* confirmed frequency (bin, -1 none) and count */
  int32_t cand_freq, cand_count;
  int32_t miss;
} AecHowlTracker;

struct aec_t;
typedef void (*AecRecordCallback)(void* core, int16_t* samples, int count, void* user);

typedef struct aec_t {
  /* Configuration. */
  int32_t sampFreq, mult;
  float mu, errThresh;
  float targetSupp, minOverDrive;
  int32_t metricsMode, delay_logging_enabled, sndcard_independent;
  int32_t init_supp_counter, init_supp_mode;
  int32_t self_cancel_mode, self_cancel_status;
  int32_t singletalk_mode, singletalk_status;

  /* Ring buffers. */
  void* nearFrBuf;
  void* outFrBuf;
  void* nearFrBufH;
  void* outFrBufH;
  void* far_buf;          /* 130 floats per partition */
  void* far_buf_windowed;
  void* far_sig_buf;      /* 12 bytes per partition */
  void* far_act_buf;      /* 1 byte per partition */
  void* near_sig_buf;     /* 12 bytes per block */
  void* out_spec_buf;     /* 130 floats per block */
  void* out_spec_buf_w;
  void* rec_buf;          /* 64 int16 per partition */

  /* Time buffers. */
  float dBuf[AEC_PART_LEN2];
  float eBuf[AEC_PART_LEN2];
  float dBufH[AEC_PART_LEN2];
  float outBuf[AEC_PART_LEN];
  float prevOut[AEC_PART_LEN];

  /* Adaptive filter. */
  float xfBuf[2][AEC_NR_PART * AEC_PART_LEN1];
  float wfBuf[2][AEC_NR_PART * AEC_PART_LEN1];
  int32_t xfBufBlockPos;
  float xPow[AEC_PART_LEN1];
  float dPow[AEC_PART_LEN1];
  float dPowBlock[AEC_PART_LEN1];
  float xAbs[AEC_PART_LEN1], dAbs[AEC_PART_LEN1];
  float nearTotal, farTotal;
  float xfwBuf[AEC_NR_PART][2 * AEC_PART_LEN1];
  int32_t delayIdx;

  /* Suppression. */
  float sd[AEC_PART_LEN1], se[AEC_PART_LEN1], sx[AEC_PART_LEN1];
  float sde[AEC_PART_LEN1][2], sxd[AEC_PART_LEN1][2];
  float cohxd[AEC_PART_LEN1];  /* farCoh of the last block */
  float hNlXdAvgMin, hNlNewMin, hNlMinCtr;
  float hNlFbMin, hNlFbLocalMin;
  int32_t newMinFlag, newMinCount;
  float overDrive, overDriveSm;
  int16_t echoState, nearState, divergeState;
  uint32_t seed;

  /* Delay management. */
  int32_t system_delay;
  int32_t knownDelay;
  void* delay_estimator;
  int32_t delay_histogram[AEC_HIST_LEN];
  int32_t est_offset, est_stable, first_offset, est_locked;
  int32_t delay_sum, af_level;
  int32_t quiet_blocks;
  int32_t farend_calls, far_parts_buffered, process_calls, blocks_processed;
  int32_t far_calls_since_align;
  int32_t align_result, large_moves;
  int32_t far_act_window;

  /* Metrics. */
  int32_t stateCounter;
  AecPower farlevel, nearlevel, linoutlevel, nlpoutlevel;
  AecStats erl, erle, aNlp, rerl;

  /* Detectors. */
  float distortion_smoothed;
  int32_t distortion_counter, distortion_status;
  AecHowlTracker howl_far, howl_near;
  int32_t howl_hold, howl_freq, quiet_timer;
  int32_t hewn_counter, hewn_ratio, hewn_hold;
  int32_t howl_delay, howl_delay_cand, howl_delay_cand_count, howl_est_counter;
  int32_t far_scale, far_scale_hold, calls_since, prev_interval, hold_base;
  float dt_evidence[AEC_DT_BINS];
  float dt_speech, dt_silence;
  int32_t dt_state, dt_fade;

  /* Gate of the API (kept here with the counters it reads). */
  int32_t gate_counter, near_prio_hold;
  double far_slow, far_fast, near_slow, near_fast;

  /* Recording. */
  AecRecordCallback rec_cb;
  void* rec_user;
} aec_t;

/* Block primitives, process-wide, installed once. */
typedef void (*RuveDorAec_FilterFar_t)(aec_t* aec, float yf[2][AEC_PART_LEN1]);
typedef void (*RuveDorAec_ScaleErrorSignal_t)(aec_t* aec, float ef[2][AEC_PART_LEN1]);
typedef void (*RuveDorAec_FilterAdaptation_t)(aec_t* aec, float* fft, float ef[2][AEC_PART_LEN1]);
typedef void (*RuveDorAec_OverdriveAndSuppress_t)(aec_t* aec, float hNl[AEC_PART_LEN1],
                                                  float hNlFb, float efw[2][AEC_PART_LEN1]);
extern RuveDorAec_FilterFar_t RuveDorAec_FilterFar;
extern RuveDorAec_ScaleErrorSignal_t RuveDorAec_ScaleErrorSignal;
extern RuveDorAec_FilterAdaptation_t RuveDorAec_FilterAdaptation;
extern RuveDorAec_OverdriveAndSuppress_t RuveDorAec_OverdriveAndSuppress;

extern const float sqrtHanning[AEC_PART_LEN1];
extern const float RuveDorAec_weightCurve[AEC_PART_LEN1];
extern const float RuveDorAec_overDriveCurve[AEC_PART_LEN1];

int RuveDorAec_CreateAec(aec_t** aec);
int RuveDorAec_FreeAec(aec_t* aec);
int RuveDorAec_InitAec(aec_t* aec, int sampFreq);
void RuveDorAec_InitMetrics(aec_t* aec);
void RuveDorAec_BufferFarendPartition(aec_t* aec, const float* farend);
int RuveDorAec_MoveFarReadPtr(aec_t* aec, int elements);
void RuveDorAec_ProcessFrame(aec_t* aec, const int16_t* nearend, const int16_t* nearendH,
                             int knownDelay);
void RuveDorAec_ProcCurFrame(aec_t* aec, const int16_t* nearend, const int16_t* nearendH);

#ifdef __cplusplus
}  /* extern "C" */

}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_AEC_CORE_H_ */
