/* Full-band echo canceller: 10 ms far-end and capture frames at 8, 16 and
 * 32 kHz (the 32 kHz capture split into a low and a high band), with start-up
 * delay settling, known-delay or estimated-delay alignment, signature
 * alignment for sound cards of unknown delay, a half-duplex gate with comfort
 * noise, metrics and the howling far-end scale. Opaque handles; an instance
 * has no lock: the owner serialises its far-end and capture calls. Failures
 * return -1 and keep a code for Aec_GetErrorCode (never cleared). */
#ifndef RUVEDOR_ECHO_CANCELLATION_H_
#define RUVEDOR_ECHO_CANCELLATION_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

#define AEC_UNSPECIFIED_ERROR 12000
#define AEC_UNSUPPORTED_FUNCTION_ERROR 12001
#define AEC_UNINITIALIZED_ERROR 12002
#define AEC_NULL_POINTER_ERROR 12003
#define AEC_BAD_PARAMETER_ERROR 12004
#define AEC_BAD_PARAMETER_WARNING 12050

typedef struct {
  int32_t mode;                     /* 0 normal, 1 AES gate, 2 sound-card independent, 3 delay estimation */
  int32_t suppression_level;        /* 0..4 */
  int32_t init_supp_mode;           /* 0..2 */
  int32_t self_cancellation_mode;   /* 0..2 */
  int32_t singletalk_suppress_mode; /* 0..2 */
  int32_t metrics;                  /* 0..1 */
  int32_t drift_compensation;       /* 0..1 */
} AecConfig;

typedef struct {
  int16_t instant, average, max, min;
} AecLevel;

typedef struct {
  AecLevel residual_echo_return_loss;
  AecLevel echo_return_loss;
  AecLevel echo_return_loss_enhancement;
  AecLevel suppression_attenuation;
} AecMetrics;

/* Recording callback: (core, 192 samples = far, near, output blocks of 64,
 * count 64, user data). */
typedef void (*AecRecordingCallback)(void* core, int16_t* samples, int count, void* user);

int Aec_Create(void** aecInst);
int Aec_Free(void* aecInst);
int Aec_Init(void* aecInst, int32_t sampFreq, int32_t scSampFreq);
int Aec_SetConfig(void* aecInst, AecConfig config);
int Aec_BufferFarend(void* aecInst, const int16_t* farend, int16_t nrOfSamples);
int Aec_Process(void* aecInst, const int16_t* nearend, const int16_t* nearendH, int16_t* out,
                int16_t* outH, int16_t nrOfSamples, int16_t msInSndCardBuf, int32_t skew);
int Aec_GetEchoStatus(void* aecInst, int16_t* status);
int Aec_GetMetrics(void* aecInst, AecMetrics* metrics);
int Aec_GetDelayMetrics(void* aecInst, int* median, int* std);
int Aec_GetErrorCode(void* aecInst);
int Aec_GetHowlStatus(void* aecInst, int* scale);
int Aec_SetCallback(void* aecInst, AecRecordingCallback callback, void* user);

/* The core of an instance (for diagnostics and tests); null for null. */
void* Aec_GetCore(void* aecInst);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_ECHO_CANCELLATION_H_ */
