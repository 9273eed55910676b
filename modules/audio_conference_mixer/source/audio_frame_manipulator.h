// Frame measures and fades the mixer applies: energy without the DC part, and
// 80-sample fade-in and fade-out (the fade-out silences the rest of the frame).
#pragma once

namespace ruvedor {

class AudioFrame;

void CalculateEnergy(AudioFrame& audioFrame);
void RampIn(AudioFrame& audioFrame);
void RampOut(AudioFrame& audioFrame);

} // namespace ruvedor
