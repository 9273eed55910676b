// Frame measures and fades the mixers apply: energy without the DC part,
// 80-sample fade-in and fade-out (the fade-out silences the rest of the
// frame), and frame addition.
#pragma once

namespace ruvedor {

class AudioFrame;

void CalculateEnergy(AudioFrame& audioFrame);
void RampIn(AudioFrame& audioFrame);
void RampOut(AudioFrame& audioFrame);

// Adds `frame` into `result` when both have the same channel count (1 or 2)
// and length, or `result` is empty (it then takes the frame's length and
// samples): samples saturate, voice activity and speech type combine, energy
// and volume become unknown.
void AddFrame(AudioFrame& result, const AudioFrame& frame);

} // namespace ruvedor
