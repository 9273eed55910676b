/* Automatic gain control: an analog loop that recommends a microphone level
 * (or applies it as a virtual microphone) and a digital compressor/limiter on
 * every 10 ms frame. Modes: 0 and 1 adaptive analog (1 also lifts a very low
 * starting level), 2 adaptive digital, 3 fixed digital. One instance per
 * channel, used by one thread at a time. C-compatible; namespace ruvedor in C++. */
#ifndef RUVEDOR_GAIN_CONTROL_H_
#define RUVEDOR_GAIN_CONTROL_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

enum {
  kAgcModeUnchanged = 0,
  kAgcModeAdaptiveAnalog = 1,
  kAgcModeAdaptiveDigital = 2,
  kAgcModeFixedDigital = 3
};

/* Last-error codes. */
enum { AGC_UNSPECIFIED_ERROR = 18000, AGC_UNINITIALIZED_ERROR = 18002, AGC_BAD_PARAMETER_ERROR = 18004 };

typedef struct {
  int16_t targetLevelDbfs;   /* 0..31: the output aims at -target dBFS */
  int16_t compressionGaindB; /* dB of gain for weak signals */
  uint8_t limiterEnable;     /* 0 or 1 */
} RuveDorAgc_config_t;

int RuveDorAgc_Create(void** agcInst);
int RuveDorAgc_Free(void* agcInst);
/* -1 for a mode outside 0..3, a failing default configuration, a maximum of
 * 2^26 or more, or minimum >= maximum (mode 2 uses 0..255). */
int RuveDorAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode,
                    uint32_t fs);
int RuveDorAgc_set_config(void* agcInst, RuveDorAgc_config_t config);
/* Far-end samples: 80/160 at 8 kHz, 160/320 at 16 and 32 kHz. */
int RuveDorAgc_AddFarend(void* agcInst, const int16_t* inFar, int16_t samples);
/* Near-end analysis before the echo canceller; may apply a digital pre-gain. */
int RuveDorAgc_AddMic(void* agcInst, int16_t* inMic, int16_t* inMicH, int16_t samples);
/* Applies micLevelIn as a gain (the virtual microphone), then analyses. */
int RuveDorAgc_VirtualMic(void* agcInst, int16_t* inNear, int16_t* inNearH, int16_t samples,
                          int32_t micLevelIn, int32_t* micLevelOut);
/* Compresses/limits one frame into out (and outH at 32 kHz) and recommends
 * the next microphone level. */
int RuveDorAgc_Process(void* agcInst, const int16_t* inNear, const int16_t* inNearH,
                       int16_t samples, int16_t* out, int16_t* outH, int32_t inMicLevel,
                       int32_t* outMicLevel, int16_t echo, uint8_t* saturationWarning);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_GAIN_CONTROL_H_ */
