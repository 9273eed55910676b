/* Clock-skew estimator of the echo canceller: collects the drift reported
 * for 400 capture frames, then gives one robust least-squares estimate and
 * holds it until initialised again. C-compatible; namespace ruvedor in C++. */
#ifndef RUVEDOR_AEC_RESAMPLER_H_
#define RUVEDOR_AEC_RESAMPLER_H_

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

int RuveDorAec_CreateResampler(void** resampler);
int RuveDorAec_InitResampler(void* resampler, int device_sample_rate_hz);
int RuveDorAec_FreeResampler(void* resampler);
/* 0 while collecting (skew untouched) and once the estimate exists (written
 * to *skew); -1 when no usable values were collected, or for null arguments. */
int RuveDorAec_GetSkew(void* resampler, int raw_skew, float* skew);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_AEC_RESAMPLER_H_ */
