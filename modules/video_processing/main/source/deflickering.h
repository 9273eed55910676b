// Removes mains-light flicker (100 or 120 Hz beating with the frame rate)
// from the luma: it follows the mean luma over about a second of pictures,
// and when that mean swings at a flicker frequency it maps each picture's
// luma quantiles onto targets drawn from the last pictures' quantiles.
// Not thread-safe; the module serialises it.
#pragma once

#include "modules/video_processing/main/interface/video_processing.h"

namespace ruvedor {

class VPMDeflickering {
public:
    explicit VPMDeflickering(int32_t id);
    int32_t ChangeUniqueId(int32_t id)
    {
        id_ = id;
        return 0;
    }
    void Reset();
    // timestamp: 90 kHz. 0, or -1 on bad arguments (picture unchanged). The
    // stats are cleared when the picture changed.
    int32_t ProcessFrame(uint8_t* frame, uint32_t width, uint32_t height, uint32_t timestamp,
                         VideoProcessingModule::FrameStats& stats);
    // 0 no flicker, 1 flicker, 2 undecided.
    int32_t DetectFlicker();

    enum { kMeanBufferLength = 32, kFrameHistorySize = 15, kNumQuants = 14 };

private:
    void PreDetection(uint32_t timestamp, const VideoProcessingModule::FrameStats& stats);

    int32_t id_;
    uint32_t meanBufferLength_ = 0;
    int32_t meanBuffer_[kMeanBufferLength];        // mean luma x 16, newest first
    uint32_t timestampBuffer_[kMeanBufferLength];  // 90 kHz, newest first
    uint32_t frameRate_ = 0;                       // frames/s x 16
    uint8_t quantHist_[kFrameHistorySize][kNumQuants];
};

} // namespace ruvedor
