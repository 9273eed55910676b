/* 128-point real FFT of the echo canceller.
 *
 * Packed spectrum after aec_rdft_forward_128: a[0] = bin 0, a[1] = bin 64
 * (both real), a[2k] and a[2k+1] the real and imaginary parts of bin k for
 * k = 1..63, with X[k] = sum x[n] exp(-2 pi i n k / 128) (unnormalised).
 * aec_rdft_inverse_128 takes the same layout; its result times 2/128 is the
 * time signal again. */
#ifndef RUVEDOR_AEC_RDFT_H_
#define RUVEDOR_AEC_RDFT_H_

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

/* Fills the twiddle tables; every canceller initialisation calls it, and the
 * transforms call it themselves on first use. */
void aec_rdft_init(void);
void aec_rdft_forward_128(float* a);
void aec_rdft_inverse_128(float* a);

#ifdef __cplusplus
}  /* extern "C" */

/* The same transforms on split spectra: bins 0..64 as 65 real parts and 65
 * imaginary parts (those of bins 0 and 64 are 0 on output, ignored on input).
 * The inverse keeps the packed form's scale (64 times the signal). */
void aec_rdft_forward_split(const float* in128, float* re65, float* im65);
void aec_rdft_inverse_split(const float* re65, const float* im65, float* out128);
/* In place: the spectrum of the first 64 samples of the inverse transform
 * (the last 64 set to zero), at the inverse's scale. */
void aec_rdft_keep_first_half(float* re65, float* im65);

}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_AEC_RDFT_H_ */
