#include "modules/video_coding/main/source/qm_select.h"

namespace ruvedor {

void VCMQmResolution::Reset()
{
    VCMQmMethod::Reset();
    frameRateFactor = widthFactor = heightFactor = 1.0f;
    updates = 0;
    sumTargetRate = sumEncodedRate = sumLoss = 0;
}

void VCMQmRobustness::Reset()
{
    VCMQmMethod::Reset();
    previousLoss = previousRtt = previousFrameRate = 0;
    updates = 0;
}

} // namespace ruvedor
