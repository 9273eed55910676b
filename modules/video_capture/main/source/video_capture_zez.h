// The camera module: bound to one capture device of the media framework,
// which it starts and stops through the framework table and whose pictures
// it receives on the framework's capture thread.
#pragma once

#include <memory>
#include <string>

#include "modules/interface/zez_video_api.h"
#include "modules/video_capture/main/source/video_capture_impl.h"

namespace ruvedor {

class VideoCaptureZezModule : public VideoCaptureImpl, private ZezCaptureSink {
public:
    explicit VideoCaptureZezModule(int32_t id);
    ~VideoCaptureZezModule() override;

    // -1 when the device id is 1024 characters or longer.
    int32_t Init(int32_t id, const char* deviceUniqueIdUTF8);

    int32_t StartCapture(const VideoCaptureCapability& capability) override;
    int32_t StopCapture() override;
    int32_t RestartCapture() override;
    const char* CurrentDeviceName() const override { return deviceId_.c_str(); }
    bool CaptureStarted() override;
    int32_t CaptureSettings(VideoCaptureCapability& settings) override;
    int32_t SetRequestedCapability(const VideoCaptureCapability& capability) override;
    int32_t SetCaptureRotation(VideoCaptureRotation rotation) override;
    VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec& codec) override;
    int32_t CaptureAdaptiveAspectSet(bool enable) override;

private:
    class EncodeInterface : public VideoCaptureEncodeInterface {
    public:
        int32_t ConfigureEncoder(const VideoCodec& codec, uint32_t maxPayloadSize) override;
        int32_t SetRates(uint32_t newBitRate, uint32_t frameRate) override;
        int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
        int32_t EncodeFrameType(int32_t type) override;

        // Its own lock, taken with nothing inside it: the coding module calls
        // in under its send lock, while the module's API lock is held across
        // the size reports that reach the frame provider's lock.
        std::unique_ptr<CriticalSectionWrapper> cs{CriticalSectionWrapper::CreateCriticalSection()};
        int32_t frameType = 0;
        int64_t bitRate = -1;
        int64_t frameRate = -1;
        int64_t packetLoss = -1;
        int64_t rtt = -1;
    };

    void OnZezCapture(const char* captureId, int facing, int imageAngle, int orientation, int* width, int* height,
                      int paddingWidth, int paddingHeight, uint8_t* picture, ZezCaptureEncoder* enc) override;
    void ApplyPendingControls(ZezCaptureEncoder& enc);

    std::string deviceId_;
    bool started_ = false;
    bool restart_ = false;
    bool adaptiveAspect_ = false;
    EncodeInterface encoder_;
};

} // namespace ruvedor
