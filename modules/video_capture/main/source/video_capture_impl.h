// The capture module fed by the application (VideoCaptureExternal), and the
// shared delivery, reports, clipping and start image of the camera module.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "modules/video_capture/main/interface/video_capture.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

class VideoCaptureImpl : public VideoCaptureModule, public VideoCaptureExternal {
public:
    explicit VideoCaptureImpl(int32_t id);
    ~VideoCaptureImpl() override;

    int32_t AddRef() override;
    int32_t Release() override;

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback) override;
    int32_t DeRegisterCaptureDataCallback() override;
    int32_t RegisterCaptureCallback(VideoCaptureFeedBack& callBack) override;
    int32_t DeRegisterCaptureCallback() override;
    int32_t StartCapture(const VideoCaptureCapability& capability) override;
    int32_t StopCapture() override { return -1; }
    int32_t RestartCapture() override { return -1; }
    int32_t StartSendImage(const VideoFrame& videoFrame, int32_t frameRate = 1) override;
    int32_t StopSendImage() override;
    const char* CurrentDeviceName() const override { return nullptr; }
    bool CaptureStarted() override { return false; }
    int32_t CaptureSettings(VideoCaptureCapability&) override { return -1; }
    int32_t SetCaptureDelay(int32_t delayMS) override;
    int32_t SetCameraFps(int32_t) override { return -1; }
    int32_t SetClipping(float& x, float& y, float& scale, bool mark) override;
    int32_t SetRequestedCapability(const VideoCaptureCapability& capability) override;
    int32_t CaptureDelay() override;
    int32_t SetCaptureRotation(VideoCaptureRotation rotation) override;
    VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec&) override { return nullptr; }
    int32_t EnableFrameRateCallback(bool enable) override;
    int32_t EnableNoPictureAlarm(bool enable) override;
    int32_t CaptureAdaptiveAspectSet(bool) override { return 0; }

    int32_t InformRotateAngle(int32_t imageAngle, int32_t orientation, bool backCamera) override;
    int32_t IncomingFrame(uint8_t* videoFrame, int32_t videoFrameLength, const VideoCaptureCapability& frameInfo,
                          int64_t captureTime = 0, void* encoder = nullptr) override;
    int32_t IncomingFrameI420(const VideoFrameI420& videoFrame, int64_t captureTime = 0) override;

    enum { kFrameRateCountHistorySize = 90, kProcessIntervalMs = 300 };

protected:
    // Bytes of an I420 picture of the size.
    static uint32_t I420Size(int w, int h);
    // Under the API lock: the picture in captureFrame_ goes to the capturer.
    int32_t DeliverCapturedFrame(int32_t width, int32_t height, int32_t paddingWidth, int32_t paddingHeight,
                                 int64_t captureTimeMs, void* encoder);
    // Under the API lock: the incoming size became width x height.
    void InformSize(int32_t width, int32_t height, const char* format);
    // Under the API lock: clip window from the fractions once the size is known.
    void ComputeClip(int32_t xAlign, int32_t widthAlign);

    int32_t id_;
    CriticalSectionWrapper& apiCs_;
    CriticalSectionWrapper& callBackCs_;
    VideoCaptureCapability requestedCapability_;
    int32_t lastWidth_ = 0;
    int32_t lastHeight_ = 0;
    VideoCaptureDataCallback* dataCallBack_ = nullptr;
    VideoCaptureFeedBack* captureCallBack_ = nullptr;
    VideoFrame captureFrame_;

    int32_t baseWidth_ = 0;
    int32_t baseHeight_ = 0;
    int32_t clipX_ = 0;
    int32_t clipY_ = 0;
    int32_t clipWidth_ = 0;
    int32_t clipHeight_ = 0;
    float clipFracX_ = 0;
    float clipFracY_ = 0;
    float clipScale_ = 1.0f;
    bool markNextFrame_ = false;

private:
    std::atomic<int32_t> refCount_{0};
    int32_t setCaptureDelay_ = 0;
    int32_t captureDelay_ = 0;
    int64_t incomingFrameTimes_[kFrameRateCountHistorySize] = {};   // ns, newest first
    int64_t lastFrameRateCallbackTime_;                               // ns
    int64_t lastProcessNewestFrame_ = 0;                              // ns
    bool frameRateCallBack_ = false;
    bool noPictureAlarmCallBack_ = false;
    VideoCaptureAlarm captureAlarm_ = Cleared;
    int64_t lastProcessTime_;                                         // ns
    int64_t startCaptureTimeMs_ = 0;
    bool checkBlackFrame_ = false;
    VideoFrame startImage_;
    int64_t startImageFrameIntervallMs_ = 0;
    int64_t lastSentStartImageTimeMs_ = 0;
    bool newPicture_ = true;
    int64_t lastCaptureTimeMs_;
    VideoFrame mjpegScratch_;
};

} // namespace ruvedor
