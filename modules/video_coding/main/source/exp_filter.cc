#include "modules/video_coding/main/source/exp_filter.h"

#include <cmath>

namespace ruvedor {

float VCMExpFilter::Apply(float exponent, float sample)
{
    if (value == -1.0f) {
        value = sample;
    } else {
        float a = exponent == 1.0f ? alpha : std::pow(alpha, exponent);
        value = a * value + (1.0f - a) * sample;
    }
    if (maxValue != -1.0f && value > maxValue)
        value = maxValue;
    return value;
}

} // namespace ruvedor
