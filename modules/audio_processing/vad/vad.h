/* Voice activity detector: labels 10, 20 or 30 ms frames of 16-bit audio at
 * 8, 16 or 32 kHz as speech (1) or not (0), in four modes from 0 (readiest to
 * say speech) to 3 (most reluctant). C-compatible; namespace ruvedor in C++. */
#ifndef RUVEDOR_VAD_H_
#define RUVEDOR_VAD_H_

#include <stdint.h>

#ifdef __cplusplus
namespace ruvedor {
extern "C" {
#endif

typedef struct RuveDorVadInst RuveDorVadInst;

/* Allocates an uninitialised instance; 0, or -1 for a null pointer or no memory. */
int RuveDorVad_Create(RuveDorVadInst** handle);
int RuveDorVad_Free(RuveDorVadInst* handle);
/* Resets models and filters and selects mode 0; 0, or -1 for null. */
int RuveDorVad_Init(RuveDorVadInst* handle);
/* 0, or -1 for an uninitialised instance or a mode outside 0..3 (kept). */
int RuveDorVad_set_mode(RuveDorVadInst* handle, int mode);
/* 1 speech, 0 no speech, -1 for bad arguments or an unsupported rate/length. */
int RuveDorVad_Process(RuveDorVadInst* handle, int16_t fs, const int16_t* audio_frame,
                       int16_t frame_length);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace ruvedor */
#endif

#endif  /* RUVEDOR_VAD_H_ */
