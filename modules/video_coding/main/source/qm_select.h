// The quality-mode objects media optimisation and each protection method own.
// They keep the latest content metrics and reset their factors; no decision
// reads them (the encode size and frame rate come from media optimisation's
// rate and CPU models). Not thread-safe; used under the owner's lock.
#pragma once

#include <cstdint>

#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

class VCMQmMethod {
public:
    VCMQmMethod() = default;
    virtual ~VCMQmMethod() = default;
    virtual void Reset() { content_ = nullptr; }
    void UpdateContent(const VideoContentMetrics* metrics) { content_ = metrics; }
    const VideoContentMetrics* Content() const { return content_; }

protected:
    const VideoContentMetrics* content_ = nullptr;
};

class VCMQmResolution : public VCMQmMethod {
public:
    VCMQmResolution() { Reset(); }
    void Reset() override;

    float frameRateFactor = 1.0f;
    float widthFactor = 1.0f;
    float heightFactor = 1.0f;
    uint32_t updates = 0;
    float sumTargetRate = 0;
    float sumEncodedRate = 0;
    float sumLoss = 0;
};

class VCMQmRobustness : public VCMQmMethod {
public:
    VCMQmRobustness() { Reset(); }
    void Reset() override;

    float previousLoss = 0;
    float previousRtt = 0;
    float previousFrameRate = 0;
    uint32_t updates = 0;
};

} // namespace ruvedor
