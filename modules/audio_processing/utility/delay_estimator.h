/* One-bit-per-band delay estimator: finds the delay, in blocks, between a
 * far-end and a near-end spectrum. The front end (RuveDor_*DelayEstimator*)
 * turns magnitude spectra into 32-bit binary spectra (bins 12..43 against
 * their running means); the core (BinaryDelayEstimator) matches them over
 * the candidate delays. Not locked: each instance belongs to one caller. */
#ifndef RUVEDOR_DELAY_ESTIMATOR_H_
#define RUVEDOR_DELAY_ESTIMATOR_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

typedef struct BinaryDelayEstimator {
  int32_t* mismatch_means;  /* Q9 smoothed differing bits per candidate */
  int32_t* far_ones;        /* set bits of each stored far spectrum */
  int32_t* mismatches;      /* differing bits of the current step */
  uint32_t* far_patterns;   /* far spectra, newest at index 0 */
  uint32_t* near_patterns;  /* near spectra, newest at index 0 */
  int32_t accept_threshold; /* Q9 */
  float quality;
  int32_t delay;            /* -2 until a delay is accepted */
  int32_t candidates;       /* max_delay + lookahead */
  int32_t near_depth;       /* lookahead + 1 */
} BinaryDelayEstimator;

/* Front end. */
int RuveDor_CreateDelayEstimator(void** handle, int bin_count, int max_delay, int lookahead);
int RuveDor_FreeDelayEstimator(void* handle);
int RuveDor_InitDelayEstimator(void* handle);
int RuveDor_DelayEstimatorProcessFloat(void* handle, const float* far_spectrum,
                                       const float* near_spectrum, int bin_count);
int RuveDor_DelayEstimatorProcessFix(void* handle, const uint16_t* far_spectrum,
                                     const uint16_t* near_spectrum, int bin_count, int far_q,
                                     int near_q);
float RuveDor_last_delay_quality(void* handle);
int RuveDor_MoveFarHistory(void* handle, int shift);

/* Core. */
int RuveDor_CreateBinaryDelayEstimator(BinaryDelayEstimator** out, int max_delay, int lookahead);
void RuveDor_FreeBinaryDelayEstimator(BinaryDelayEstimator* self);
int RuveDor_InitBinaryDelayEstimator(BinaryDelayEstimator* self);
int RuveDor_ProcessBinarySpectrum(BinaryDelayEstimator* self, uint32_t binary_far,
                                  uint32_t binary_near);
float RuveDor_binary_last_delay_quality(BinaryDelayEstimator* self);
void RuveDor_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_DELAY_ESTIMATOR_H_ */
