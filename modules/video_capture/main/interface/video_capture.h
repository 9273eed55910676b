// Video capture: camera pictures from the media framework, or pictures the
// application pushes, become VideoFrame records for the engine's capturer,
// cut to the requested aspect or clip window. The module also answers device
// questions and reports the capture frame rate and a no-picture alarm.
//
// Threads: camera pictures arrive on the framework's capture thread,
// external ones on the application's, Process on the module process thread.
// One API lock serialises input, delivery, Process and clipping; callbacks
// are called with it held. Registration, capture delay, start image and the
// two report switches take the callback lock first, then the API lock.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

struct VideoCaptureCapability {
    int32_t width = 0;
    int32_t height = 0;        // negative in external input: bottom-up picture
    int32_t maxFPS = 0;
    int32_t captureDelay = 0;  // ms
    RawVideoType rawType = kVideoUnknown;
    VideoCodecType codecType = kVideoCodecNone;
    bool interlaced = false;
    float aspect = 0;          // requested width / height; 0 = none
};

// Degrees divided by 18.
enum VideoCaptureRotation { kCameraRotate0 = 0, kCameraRotate90 = 5, kCameraRotate180 = 10, kCameraRotate270 = 15 };

enum VideoCaptureAlarm { Raised = 0, Cleared = 1 };

struct VideoFrameI420 {
    uint8_t* y_plane = nullptr;
    uint8_t* u_plane = nullptr;
    uint8_t* v_plane = nullptr;
    int32_t y_pitch = 0;
    int32_t u_pitch = 0;
    int32_t v_pitch = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// Implemented by the engine's capturer.
class VideoCaptureDataCallback {
public:
    virtual void OnIncomingCapturedFrame(int32_t id, VideoFrame& frame, void* encoder) = 0;
    virtual void OnCaptureDelayChanged(int32_t id, int32_t delay) = 0;
    virtual void InformActualCaptureSize(int32_t id, int32_t width, int32_t height) = 0;
    virtual void InformRotateAngle(int32_t id, int32_t imageAngle, int32_t orientation, bool backCamera) = 0;

protected:
    virtual ~VideoCaptureDataCallback() {}
};

class VideoCaptureFeedBack {
public:
    virtual void OnCaptureFrameRate(int32_t id, uint32_t frameRate) = 0;
    virtual void OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm) = 0;

protected:
    virtual ~VideoCaptureFeedBack() {}
};

// Controls applied to the next pre-encoded camera picture.
class VideoCaptureEncodeInterface {
public:
    virtual int32_t ConfigureEncoder(const VideoCodec& codec, uint32_t maxPayloadSize) = 0;
    virtual int32_t SetRates(uint32_t newBitRate, uint32_t frameRate) = 0;
    virtual int32_t SetChannelParameters(uint32_t packetLoss, int rtt) = 0;
    virtual int32_t EncodeFrameType(int32_t type) = 0;

protected:
    virtual ~VideoCaptureEncodeInterface() {}
};

// The input side of a module fed by the application.
class VideoCaptureExternal {
public:
    virtual int32_t InformRotateAngle(int32_t imageAngle, int32_t orientation, bool backCamera) = 0;
    // 0, or -1 when the picture is dropped (wrong length, failed conversion,
    // black start picture, repeated capture time).
    virtual int32_t IncomingFrame(uint8_t* videoFrame, int32_t videoFrameLength,
                                  const VideoCaptureCapability& frameInfo, int64_t captureTime = 0,
                                  void* encoder = nullptr) = 0;
    virtual int32_t IncomingFrameI420(const VideoFrameI420& videoFrame, int64_t captureTime = 0) = 0;

protected:
    virtual ~VideoCaptureExternal() {}
};

class VideoCaptureModule : public Module {
public:
    class DeviceInfo {
    public:
        virtual bool PreEncoder(const char* deviceUniqueIdUTF8, const VideoCodec& codec) = 0;
        virtual uint32_t NumberOfDevices() = 0;
        virtual int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                                      char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                                      char* productUniqueIdUTF8 = nullptr, uint32_t productUniqueIdUTF8Length = 0) = 0;
        virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;
        virtual int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                      VideoCaptureCapability& capability) = 0;
        virtual int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoCaptureRotation& orientation,
                                       bool& backCamera) = 0;
        virtual int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                                 const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting) = 0;
        virtual int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8,
                                                        const char* dialogTitleUTF8, void* parentWindow,
                                                        uint32_t positionX, uint32_t positionY) = 0;
        virtual ~DeviceInfo() {}
    };

    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
    virtual int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback) = 0;
    virtual int32_t DeRegisterCaptureDataCallback() = 0;
    virtual int32_t RegisterCaptureCallback(VideoCaptureFeedBack& callBack) = 0;
    virtual int32_t DeRegisterCaptureCallback() = 0;
    virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
    virtual int32_t StopCapture() = 0;
    virtual int32_t RestartCapture() = 0;
    // 1 <= frameRate <= 60: the picture is sent at that rate until the first
    // real picture (or StopSendImage).
    virtual int32_t StartSendImage(const VideoFrame& videoFrame, int32_t frameRate = 1) = 0;
    virtual int32_t StopSendImage() = 0;
    virtual const char* CurrentDeviceName() const = 0;
    virtual bool CaptureStarted() = 0;
    virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
    virtual int32_t SetCaptureDelay(int32_t delayMS) = 0;
    virtual int32_t SetCameraFps(int32_t fps) = 0;
    // Fractions of the incoming size; scale <= 1. The snapped values come
    // back through the references.
    virtual int32_t SetClipping(float& x, float& y, float& scale, bool mark) = 0;
    virtual int32_t SetRequestedCapability(const VideoCaptureCapability& capability) = 0;
    virtual int32_t CaptureDelay() = 0;
    virtual int32_t SetCaptureRotation(VideoCaptureRotation rotation) = 0;
    virtual VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec& codec) = 0;
    virtual int32_t EnableFrameRateCallback(bool enable) = 0;
    virtual int32_t EnableNoPictureAlarm(bool enable) = 0;
    virtual int32_t CaptureAdaptiveAspectSet(bool enable) = 0;

protected:
    ~VideoCaptureModule() override {}
};

class VideoCaptureFactory {
public:
    // A camera module bound to the framework's capture device; null when the
    // id is 1024 characters or longer. Reference count 0: the caller AddRefs.
    static VideoCaptureModule* Create(int32_t id, const char* deviceUniqueIdUTF8, const char* label = nullptr,
                                      const char* file = nullptr, int line = 0);
    // A module fed through `externalCapture`.
    static VideoCaptureModule* Create(int32_t id, VideoCaptureExternal*& externalCapture,
                                      const char* label = nullptr, const char* file = nullptr, int line = 0);
    static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(int32_t id, const char* label = nullptr,
                                                           const char* file = nullptr, int line = 0);
};

} // namespace ruvedor
