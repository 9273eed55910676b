// Warns when several pictures in a row are too dark or too bright, judged
// from their luma statistics. Not thread-safe; the module serialises it.
#pragma once

#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

class VPMBrightnessDetection {
public:
    explicit VPMBrightnessDetection(int32_t id) : id_(id) {}
    int32_t ChangeUniqueId(int32_t id)
    {
        id_ = id;
        return 0;
    }
    void Reset() { brightCount_ = darkCount_ = 0; }
    // 0 no warning, 1 too dark, 2 too bright, -3 on bad arguments.
    int32_t ProcessFrame(const uint8_t* frame, uint32_t width, uint32_t height,
                         const VideoProcessingModule::FrameStats& stats);

private:
    int32_t id_;
    uint32_t brightCount_ = 0;
    uint32_t darkCount_ = 0;
};

} // namespace ruvedor
