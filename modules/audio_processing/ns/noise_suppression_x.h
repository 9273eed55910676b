/* Fixed-point noise suppressor: removes stationary background noise from
 * 10 ms blocks (80 samples at 8 kHz, 160 at 16 kHz, and at 32 kHz the two
 * 160-sample split bands) in four policies. One instance serves one channel
 * and one thread at a time. C-compatible; namespace ruvedor in C++. */
#ifndef RUVEDOR_NOISE_SUPPRESSION_X_H_
#define RUVEDOR_NOISE_SUPPRESSION_X_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

typedef struct NsxInst_t_ NsxInst_t_;
typedef NsxInst_t_* NsxHandleT;

/* 0, or -1 for a null out pointer or no memory; the instance is not initialised. */
int RuveDorNsx_Create(NsxHandleT* handle);
int RuveDorNsx_Free(NsxHandleT handle);
/* Resets all state for 8000, 16000 or 32000 Hz and policy 0; -1 otherwise. */
int RuveDorNsx_Init(NsxHandleT handle, uint32_t fs);
/* Policy 0 (mildest) .. 3 (strongest); -1 leaves the policy unchanged. */
int RuveDorNsx_set_policy(NsxHandleT handle, int mode);
/* One block per band; in and out may be the same arrays. The high band is
 * used at 32 kHz only. -1 before init or without a high band at 32 kHz. */
int RuveDorNsx_Process(NsxHandleT handle, const int16_t* speechFrame,
                       const int16_t* speechFrameHB, int16_t* outFrame, int16_t* outFrameHB);
/* Smoothed noise level (dB) and peak signal-to-noise ratio (dB); 0. */
int RuveDorNsx_GetNoiseLevel(NsxHandleT handle, float* noiseLevel, float* snrPeak);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_NOISE_SUPPRESSION_X_H_ */
