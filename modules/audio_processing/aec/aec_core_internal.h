// Helpers shared by the files of the full-band canceller's core.
#pragma once

#include <cstdint>

#include "modules/audio_processing/aec/aec_core.h"

namespace ruvedor::aec_internal {

void ProcessBlock(aec_t* aec);
void InstallBlockPrimitives();

// Detector steps at their places in the block step.
void DetectDistortion(aec_t* aec);
void DetectHowling(aec_t* aec);
void AddSelfCancellation(aec_t* aec, float* spec130, bool windowed);
void UpdateOutputSpectra(aec_t* aec, const float* out_block);
void DoubleTalk(aec_t* aec, int16_t* out);
void NearHewn(aec_t* aec, int16_t* out, int16_t* outH);
void StatusLine(aec_t* aec);
void DelayEstimatorStep(aec_t* aec);

// 128-sample block to 65 real parts followed by 65 imaginary parts.
void Fft130(const float in[AEC_PART_LEN2], float out[2 * AEC_PART_LEN1]);
// Back to 128 samples, scaled so that Ifft(Fft130(x)) == x.
void Ifft(const float* re, const float* im, float out[AEC_PART_LEN2]);
// The square-root Hanning window over 128 samples.
void Window(const float in[AEC_PART_LEN2], float out[AEC_PART_LEN2]);
// Signatures of a 64-bin power spectrum: 3 bands of 4 bytes.
void MakeSignatures(const float* power64, uint8_t third, uint8_t sig[12]);
// Moves the far signatures and the activity window by n partitions.
void AdvanceSignatures(aec_t* aec, int n);
// Copies the element `back` places before the read position (1 = the last
// read one); false when it is not there.
bool PeekBack(void* buf, int back, void* out);
// Copies the element `n` places before the write position (1 = newest).
bool PeekNewest(void* buf, int n, void* out);
void AecTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ruvedor::aec_internal
