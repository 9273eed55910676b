/* Fixed-point signal-processing routines shared by the audio cores.
 *
 * 16-bit samples, 32-bit accumulators, explicit scaling, rounding and
 * saturation. No routine allocates, locks or keeps hidden state: all state
 * lives in caller-supplied arrays. A non-positive length does nothing unless
 * the routine says otherwise. C-compatible; from C++ the names live in
 * namespace ruvedor. */
#ifndef RUVEDOR_SIGNAL_PROCESSING_LIBRARY_H_
#define RUVEDOR_SIGNAL_PROCESSING_LIBRARY_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

/* Read-only tables. */
extern const int16_t kSinTable1024[1024];    /* trunc(32767 sin(2 pi i / 1024)) */
extern const int16_t kHanningTable[256];     /* half Hanning window, Q14 */
extern const int16_t kRandNTable[256];       /* Gaussian samples */
extern const uint16_t RuveDorSpl_kAllPassFilter1[3];
extern const uint16_t RuveDorSpl_kAllPassFilter2[3];

/* Small helpers. */
static inline int16_t RuveDorSpl_SatW32ToW16(int32_t v) {
  return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
int16_t RuveDorSpl_NormW32(int32_t a);   /* redundant sign bits; 0 for 0 */
int16_t RuveDorSpl_NormU32(uint32_t a);  /* leading zeros; 0 for 0 */
int16_t RuveDorSpl_NormW16(int16_t a);   /* redundant sign bits of 16 bits */
int16_t RuveDorSpl_GetSizeInBits(uint32_t n);
int32_t RuveDorSpl_SubSatW32(int32_t a, int32_t b);
int32_t RuveDorSpl_AddSatW32(int32_t a, int32_t b);

/* Copies and fills. */
void RuveDorSpl_MemSetW16(int16_t* vector, int16_t value, int length);
void RuveDorSpl_MemSetW32(int32_t* vector, int32_t value, int length);
int RuveDorSpl_ZerosArrayW16(int16_t* vector, int length);
int RuveDorSpl_CopyFromEndW16(const int16_t* in, int in_length, int count, int16_t* out);

/* Division. */
uint32_t RuveDorSpl_DivU32U16(uint32_t num, uint16_t den);
int32_t RuveDorSpl_DivW32W16(int32_t num, int16_t den);
int16_t RuveDorSpl_DivW32W16ResW16(int32_t num, int16_t den);
int32_t RuveDorSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low);

/* Extremes. */
int16_t RuveDorSpl_MaxAbsValueW16(const int16_t* vector, int length);
int32_t RuveDorSpl_MaxAbsValueW32(const int32_t* vector, int length);
int RuveDorSpl_MaxAbsIndexW16(const int16_t* vector, int length);
int16_t RuveDorSpl_MaxValueW16(const int16_t* vector, int length);
int RuveDorSpl_MaxIndexW16(const int16_t* vector, int length);
int RuveDorSpl_MaxIndexW32(const int32_t* vector, int length);

/* Element-wise arithmetic. */
void RuveDorSpl_VectorBitShiftW16(int16_t* out, int length, const int16_t* in, int shift);
void RuveDorSpl_VectorBitShiftW32ToW16(int16_t* out, int length, const int32_t* in, int shift);
void RuveDorSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, int length, int shift);
void RuveDorSpl_ScaleAndAddVectorsWithRound(const int16_t* in1, int16_t gain1, const int16_t* in2,
                                            int16_t gain2, int shift, int16_t* out, int length);
void RuveDorSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in, const int16_t* window,
                                      int length, int shift);
void RuveDorSpl_AffineTransformVector(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                      int shift, int length);

/* Sums of products. */
int32_t RuveDorSpl_DotProductWithScale(const int16_t* x, const int16_t* y, int length, int shift);
void RuveDorSpl_CrossCorrelation(int32_t* out, const int16_t* seq1, const int16_t* seq2,
                                 int length, int count, int shift, int step);
/* out must hold order + 1 values (length + 1 for a negative order). */
int RuveDorSpl_AutoCorrelation(const int16_t* in, int length, int order, int32_t* out,
                               int* scale);
int RuveDorSpl_GetScalingSquare(const int16_t* in, int length, int times);
int32_t RuveDorSpl_Energy(const int16_t* vector, int length, int* scale);

/* Filters. */
int RuveDorSpl_DownsampleFast(const int16_t* in, int in_length, int16_t* out, int out_length,
                              const int16_t* coefficients, int coefficient_count, int factor,
                              int delay);
void RuveDorSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                                int coefficient_count, int length);
void RuveDorSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* coefficients,
                                int coefficient_count, int length);
int RuveDorSpl_FilterAR(const int16_t* a, int a_length, const int16_t* x, int x_length,
                        int16_t* state, int state_length, int16_t* state_low,
                        int state_low_length, int16_t* filtered, int16_t* filtered_low,
                        int filtered_low_length);
int16_t RuveDorSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K, int order);

/* Transforms on interleaved (re, im) 16-bit pairs, 2^stages of them (at most 1024).
 * The forward and inverse transforms expect bit-reversed input. */
void RuveDorSpl_ComplexBitReverse(int16_t* complex_data, int stages);
int RuveDorSpl_ComplexFFT(int16_t* complex_data, int stages, int mode);
int RuveDorSpl_ComplexIFFT(int16_t* complex_data, int stages, int mode);
void RuveDorSpl_GetHanningWindow(int16_t* out, int size);

/* Square roots. */
int32_t RuveDorSpl_Sqrt(int32_t value);
int32_t RuveDorSpl_SqrtFloor(int32_t value);

/* Random numbers. */
int16_t RuveDorSpl_RandN(uint32_t* seed);
int RuveDorSpl_RandUArray(int16_t* out, int length, uint32_t* seed);

/* Band splitting of 320-sample frames into two 160-sample bands and back. */
void RuveDorSpl_AllPassQMF(int32_t* in, int length, int32_t* out, const uint16_t* coefficients,
                           int32_t* state);
void RuveDorSpl_AnalysisQMF(const int16_t* in, int16_t* low, int16_t* high, int32_t* state1,
                            int32_t* state2);
void RuveDorSpl_SynthesisQMF(const int16_t* low, const int16_t* high, int16_t* out,
                             int32_t* state1, int32_t* state2);

/* ---- Rate conversion by fixed ratios ---- */

/* By-2 filters, 8-word state. */
void RuveDorSpl_UpsampleBy2(const int16_t* in, int length, int16_t* out, int32_t* state);
void RuveDorSpl_DownsampleBy2(const int16_t* in, int length, int16_t* out, int32_t* state);
void RuveDorSpl_UpBy2ShortToInt(const int16_t* in, int length, int32_t* out, int32_t* state);
void RuveDorSpl_UpBy2IntToShort(const int32_t* in, int length, int16_t* out, int32_t* state);
/* length is the input length (2n); the input is overwritten. */
void RuveDorSpl_DownBy2IntToShort(int32_t* in, int length, int16_t* out, int32_t* state);
/* 16-word state. */
void RuveDorSpl_LPBy2ShortToInt(const int16_t* in, int length, int32_t* out, int32_t* state);

/* Fractional kernels over K blocks (inputs read a few samples ahead). */
void RuveDorSpl_Resample48khzTo32khz(const int32_t* in, int32_t* out, int K);
void RuveDorSpl_Resample32khzTo24khz(const int32_t* in, int32_t* out, int K);
void RuveDorSpl_Resample44khzTo32khz(const int32_t* in, int32_t* out, int K);
void RuveDorSpl_32khzTo22khzIntToInt(const int32_t* in, int32_t* out, int K);

/* Composite kernels on one 10 ms frame; each needs its state block and a
 * scratch area of the given number of 32-bit words. */
typedef struct { int32_t S_48_48[16]; int32_t S_48_32[8]; int32_t S_32_16[8]; }
    RuveDorSpl_State48khzTo16khz;
typedef struct { int32_t S_16_32[8]; int32_t S_32_24[8]; int32_t S_24_48[8]; }
    RuveDorSpl_State16khzTo48khz;
typedef struct { int32_t S_22_44[8]; int32_t S_44_32[8]; int32_t S_32_16[8]; }
    RuveDorSpl_State22khzTo16khz;
typedef struct { int32_t S_16_32[8]; int32_t S_32_22[8]; } RuveDorSpl_State16khzTo22khz;
typedef struct { int32_t S_22_22[16]; int32_t S_22_16[8]; int32_t S_16_8[8]; }
    RuveDorSpl_State22khzTo8khz;
typedef struct { int32_t S_8_16[8]; int32_t S_16_11[8]; int32_t S_11_22[8]; }
    RuveDorSpl_State8khzTo22khz;

#define RUVEDOR_SPL_SCRATCH_48_TO_16 496
#define RUVEDOR_SPL_SCRATCH_16_TO_48 336
#define RUVEDOR_SPL_SCRATCH_22_TO_16 104
#define RUVEDOR_SPL_SCRATCH_16_TO_22 88
#define RUVEDOR_SPL_SCRATCH_22_TO_8 126
#define RUVEDOR_SPL_SCRATCH_8_TO_22 98

void RuveDorSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State48khzTo16khz* state, int32_t* scratch);
void RuveDorSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State16khzTo48khz* state, int32_t* scratch);
void RuveDorSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State22khzTo16khz* state, int32_t* scratch);
void RuveDorSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out,
                                     RuveDorSpl_State16khzTo22khz* state, int32_t* scratch);
void RuveDorSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out,
                                    RuveDorSpl_State22khzTo8khz* state, int32_t* scratch);
void RuveDorSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out,
                                    RuveDorSpl_State8khzTo22khz* state, int32_t* scratch);

void RuveDorSpl_ResetResample48khzTo16khz(RuveDorSpl_State48khzTo16khz* state);
void RuveDorSpl_ResetResample16khzTo48khz(RuveDorSpl_State16khzTo48khz* state);
void RuveDorSpl_ResetResample22khzTo16khz(RuveDorSpl_State22khzTo16khz* state);
void RuveDorSpl_ResetResample16khzTo22khz(RuveDorSpl_State16khzTo22khz* state);
void RuveDorSpl_ResetResample22khzTo8khz(RuveDorSpl_State22khzTo8khz* state);
void RuveDorSpl_ResetResample8khzTo22khz(RuveDorSpl_State8khzTo22khz* state);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_SIGNAL_PROCESSING_LIBRARY_H_ */
