// Internal state and steps of the voice activity detector.
#pragma once

#include <cstdint>

#include "modules/audio_processing/vad/vad.h"

namespace ruvedor {

constexpr int kNumChannels = 6;
constexpr int kNumGaussians = 2;
constexpr int kTableSize = kNumChannels * kNumGaussians;
constexpr int kMinEnergy = 10;
constexpr int kInitCheck = 42;

struct VadInstT_ {
  int16_t vad;  // last decision: 0, 1, or hang-over value
  int32_t downsampling_filter_states[4];
  int16_t noise_means[kTableSize];
  int16_t speech_means[kTableSize];
  int16_t noise_stds[kTableSize];
  int16_t speech_stds[kTableSize];
  int32_t frame_counter;
  int16_t over_hang;
  int16_t num_of_speech;
  int16_t index_vector[16 * kNumChannels];     // ages
  int16_t low_value_vector[16 * kNumChannels]; // minimum values, Q4
  int16_t mean_value[kNumChannels];            // smoothed minimum, Q4
  int16_t upper_state[5];
  int16_t lower_state[5];
  int16_t hp_filter_state[4];
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t individual[3];
  int16_t total[3];
  int32_t init_flag;
};

extern "C" {

int RuveDorVad_InitCore(VadInstT_* self);
int RuveDorVad_set_mode_core(VadInstT_* self, int mode);
int RuveDorVad_CalcVad8khz(VadInstT_* self, const int16_t* frame, int length);
int RuveDorVad_CalcVad16khz(VadInstT_* self, const int16_t* frame, int length);
int RuveDorVad_CalcVad32khz(VadInstT_* self, const int16_t* frame, int length);
void RuveDorVad_Downsampling(const int16_t* in, int16_t* out, int32_t* state, int length);
int16_t RuveDorVad_CalculateFeatures(VadInstT_* self, const int16_t* frame, int length,
                                     int16_t* features);
int32_t RuveDorVad_GaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta);
int16_t RuveDorVad_FindMinimum(VadInstT_* self, int16_t feature, int channel);

}  // extern "C"

// The handle callers hold is the instance record itself.
struct RuveDorVadInst : VadInstT_ {};

}  // namespace ruvedor
