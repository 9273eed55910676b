// The ViECapture sub-interface of the video engine (see vie_base.h for taking
// and giving back sub-interfaces) and the capture types it shares with the
// input manager.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VideoCaptureModule;
class VideoEngine;

// Rotation to apply to captured frames, in degrees.
enum RotateCapturedFrame {
    RotateCapturedFrame_0 = 0,
    RotateCapturedFrame_90 = 90,
    RotateCapturedFrame_180 = 180,
    RotateCapturedFrame_270 = 270
};

struct CaptureCapability {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int maxFPS = 0;
    RawVideoType rawType = kVideoI420;
    VideoCodecType codecType = kVideoCodecNone;
    unsigned int expectedCaptureDelay = 0;
    bool interlaced = false;
    float aspect = 0;      // wanted width / height; 0 for none
    bool fixed = false;    // the format must not follow the connected encoders
};

enum Brightness { Normal = 0, Bright = 1, Dark = 2 };

enum CaptureAlarm { AlarmRaised = 0, AlarmCleared = 1 };

// An I420 picture in three planes of the application's memory.
struct ViEVideoFrameI420 {
    unsigned char* y_plane = nullptr;
    unsigned char* u_plane = nullptr;
    unsigned char* v_plane = nullptr;
    int y_pitch = 0;
    int u_pitch = 0;
    int v_pitch = 0;
    unsigned short width = 0;
    unsigned short height = 0;
};

// Input of a capture device fed by the application: -1 when the device has
// no such input or the picture is refused.
class ViEExternalCapture {
public:
    virtual int IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, unsigned short width,
                              unsigned short height, RawVideoType video_type,
                              unsigned long long capture_time = 0) = 0;
    virtual int IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time = 0) = 0;

protected:
    virtual ~ViEExternalCapture() {}
};

// Reports of one capture device, called on the device's threads.
class ViECaptureObserver {
public:
    virtual void BrightnessAlarm(int capture_id, Brightness brightness) = 0;
    virtual void CapturedFrameRate(int capture_id, unsigned char frame_rate) = 0;
    virtual void NoPictureAlarm(int capture_id, CaptureAlarm alarm) = 0;
    virtual void InformActualCaptureSize(int, int, int) {}
    virtual void InformExternalEncodeSize(int, int, int) {}

protected:
    virtual ~ViECaptureObserver() {}
};

class ViECapture {
public:
    // Null for a null engine; otherwise one more reference.
    static ViECapture* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

    // Cameras of the media framework.
    virtual int NumberOfCaptureDevices() = 0;
    virtual int GetCaptureDevice(unsigned int list_number, char* device_nameUTF8, unsigned int device_nameUTF8Length,
                                 char* unique_idUTF8, unsigned int unique_idUTF8Length) = 0;
    // Capture ids are 4097-4106.
    virtual int AllocateCaptureDevice(const char* unique_idUTF8, unsigned int unique_idUTF8Length,
                                      int& capture_id) = 0;
    virtual int AllocateExternalCaptureDevice(int& capture_id, ViEExternalCapture*& external_capture) = 0;
    virtual int AllocateCaptureDevice(VideoCaptureModule& capture_module, int& capture_id) = 0;
    virtual int ReleaseCaptureDevice(int capture_id) = 0;
    // merge_type 0 or less: the channel's one source; above 0 a further merge source.
    virtual int ConnectCaptureDevice(int capture_id, int video_channel, int merge_type = 0) = 0;
    // capture_id 0 or less: the device that feeds the channel.
    virtual int DisconnectCaptureDevice(int video_channel, int capture_id = 0) = 0;
    virtual int StartCapture(int capture_id, const CaptureCapability& capture_capability = CaptureCapability()) = 0;
    virtual int StopCapture(int capture_id) = 0;
    virtual int SetRotateCapturedFrames(int capture_id, RotateCapturedFrame rotation) = 0;
    virtual int SetCaptureDelay(int capture_id, unsigned int capture_delay_ms) = 0;
    virtual int SetCameraFps(int capture_id, int fps) = 0;
    virtual int SetClipping(int capture_id, float& x, float& y, float& scale, bool mark) = 0;
    virtual int NumberOfCapabilities(const char* unique_idUTF8, unsigned int unique_idUTF8Length) = 0;
    virtual int GetCaptureCapability(const char* unique_idUTF8, unsigned int unique_idUTF8Length,
                                     unsigned int capability_number, CaptureCapability& capability) = 0;
    // No settings dialog on this platform: -1.
    virtual int ShowCaptureSettingsDialogBox(const char* unique_idUTF8, unsigned int unique_idUTF8Length,
                                             const char* dialog_title, void* parent_window = nullptr,
                                             unsigned int x = 200, unsigned int y = 200) = 0;
    virtual int GetOrientation(const char* unique_idUTF8, RotateCapturedFrame& orientation, bool& back_camera) = 0;
    virtual int EnableBrightnessAlarm(int capture_id, bool enable) = 0;
    virtual int RegisterObserver(int capture_id, ViECaptureObserver& observer) = 0;
    virtual int DeregisterObserver(int capture_id) = 0;
    virtual int RegisterGeneralProcessObserver(int capture_id, int instance_id, int stream_id, int track_id) = 0;
    virtual int DeRegisterGeneralProcessObserver(int capture_id) = 0;
    virtual int SetCaptureAdaptiveAspect(bool enable) = 0;

protected:
    ViECapture() {}
    virtual ~ViECapture() {}
};

} // namespace ruvedor
