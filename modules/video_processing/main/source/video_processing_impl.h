// The processing module: one lock around the filters and the preprocessor.
#pragma once

#include "modules/video_processing/main/source/brightness_detection.h"
#include "modules/video_processing/main/source/deflickering.h"
#include "modules/video_processing/main/source/denoising.h"
#include "modules/video_processing/main/source/frame_preprocessor.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// Gives the abstract module its behaviour by locking and forwarding; the filters and the
// preprocessor do the work and keep the settings. Instances come from
// VideoProcessingModule::Create.
class VideoProcessingModuleImpl : public VideoProcessingModule {
public:
    explicit VideoProcessingModuleImpl(int32_t id);
    ~VideoProcessingModuleImpl() override;

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override { return -1; }
    // There is no periodic work: everything happens inside the calls below, on the caller's
    // thread.
    int32_t Process() override { return -1; }

    void Reset() override;
    // The timestamp counts 90 ticks per millisecond, as the VideoFrame overload derives it from
    // the render time.
    int32_t Deflickering(uint8_t* frame, uint32_t width, uint32_t height, uint32_t timestamp,
                         FrameStats& stats) override;
    int32_t Deflickering(VideoFrame& frame, FrameStats& stats) override;
    int32_t Denoising(uint8_t* frame, uint32_t width, uint32_t height) override;
    int32_t Denoising(VideoFrame& frame) override;
    int32_t BrightnessDetection(const uint8_t* frame, uint32_t width, uint32_t height,
                                const FrameStats& stats) override;
    int32_t BrightnessDetection(const VideoFrame& frame, const FrameStats& stats) override;
    void EnableTemporalDecimation(bool enable) override;
    int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t widthAlignment,
                                uint32_t heightAlignment) override;
    void EnableAdaptiveAspect(bool enable, float aspect) override;
    int32_t SetMaxFrameRate(uint32_t maxFrameRate) override;
    uint32_t DecimatedFrameRate() override;
    uint32_t DecimatedWidth() const override;
    uint32_t DecimatedHeight() const override;
    void SetInputFrameResampleMode(VideoFrameResampling mode) override;
    int32_t PreprocessFrame(const VideoFrame* frame, VideoFrame** processedFrame) override;
    VideoContentMetrics* ContentMetrics() const override;
    void EnableContentAnalysis(bool enable) override;

private:
    int32_t id_;
    // Created in the constructor and deleted in the destructor. Being a reference, it can also be
    // locked from const methods. A method that holds it should call the members below directly and
    // not another locking method of this class.
    CriticalSectionWrapper& mutex_;
    VPMDeflickering deflickering_;
    VPMDenoising denoising_;
    VPMBrightnessDetection brightnessDetection_;
    // Mutable because DecimatedWidth and DecimatedHeight are const here but call methods of the
    // preprocessor that are not. The mutex guards it there as well.
    mutable VPMFramePreprocessor framePreProcessor_;
};

} // namespace ruvedor
