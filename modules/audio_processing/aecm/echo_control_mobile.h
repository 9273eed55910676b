/* Mobile echo canceller interface: 10 ms frames at 8 or 16 kHz, far-end
 * buffering with start-up settling from the sound-card delay, echo modes
 * 0..4 and a settable echo path (65 int16 in host byte order). Opaque
 * handles; no lock of its own: the owner serialises far-end and capture
 * calls. Failures return -1 and keep a code (never cleared). */
#ifndef RUVEDOR_ECHO_CONTROL_MOBILE_H_
#define RUVEDOR_ECHO_CONTROL_MOBILE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

#define AECM_UNSPECIFIED_ERROR 12000
#define AECM_UNINITIALIZED_ERROR 12002
#define AECM_NULL_POINTER_ERROR 12003
#define AECM_BAD_PARAMETER_ERROR 12004
#define AECM_BAD_PARAMETER_WARNING 12100

typedef struct {
  int16_t cngMode;   /* comfort noise: 0 off, 1 on (default) */
  int16_t echoMode;  /* 0..4, default 3 */
} AecmConfig;

int32_t RuveDorAecm_Create(void** aecmInst);
int32_t RuveDorAecm_Free(void* aecmInst);
int32_t RuveDorAecm_Init(void* aecmInst, int32_t sampFreq);
int32_t RuveDorAecm_set_config(void* aecmInst, AecmConfig config);
int32_t RuveDorAecm_BufferFarend(void* aecmInst, const int16_t* farend, int16_t nrOfSamples);
/* A sound-card delay below 0 or above RuveDorAecm_max_delay_ms of the rate is
 * limited to that range; the frame is processed, the result is -1 and the
 * code AECM_BAD_PARAMETER_WARNING. */
int32_t RuveDorAecm_Process(void* aecmInst, const int16_t* nearendNoisy,
                            const int16_t* nearendClean, int16_t* out, int16_t nrOfSamples,
                            int16_t msInSndCardBuf);
/* The longest sound-card delay the canceller reaches at a rate: 500 ms at
 * 8 kHz, 235 ms at 16 kHz (its far-end buffer spans 250 ms there); -1 for
 * other rates. */
int16_t RuveDorAecm_max_delay_ms(int32_t sampFreq);
int32_t RuveDorAecm_InitEchoPath(void* aecmInst, const void* echo_path, size_t size_bytes);
int32_t RuveDorAecm_GetEchoPath(void* aecmInst, void* echo_path, size_t size_bytes);
size_t RuveDorAecm_echo_path_size_bytes(void);
int32_t RuveDorAecm_get_error_code(void* aecmInst);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_ECHO_CONTROL_MOBILE_H_ */
