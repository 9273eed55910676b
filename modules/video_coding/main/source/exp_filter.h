// Exponential filter of the receive and send estimators: the first sample is
// taken as it is, later ones are blended with alpha raised to the sample's
// weight, and the value is held at an optional maximum. No lock; owners call
// it under their own.
#pragma once

namespace ruvedor {

class VCMExpFilter {
public:
    explicit VCMExpFilter(float alpha, float max = -1.0f) : alpha(alpha), maxValue(max) {}

    void Reset(float a)
    {
        alpha = a;
        value = -1.0f;
    }
    float Apply(float exponent, float sample);
    float Value() const { return value; }

private:
    float alpha;
    float value = -1.0f;   // -1: no sample yet
    float maxValue;        // -1: no limit
};

} // namespace ruvedor
