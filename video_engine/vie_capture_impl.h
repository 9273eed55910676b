// The engine's ViECapture sub-interface: lists the framework's cameras,
// allocates capture devices (ids 4097-4106) in the input manager, connects
// them to channels' encoders, and starts, stops and sets them up.
//
// Threads: callers' threads; each operation holds the input manager's scoped
// accessor (and for connections the channel manager's) until it returns.
#pragma once

#include "video_engine/include/vie_capture.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViECapturer;

class ViECaptureImpl : public ViEInterfaceImpl<ViECapture> {
public:
    int NumberOfCaptureDevices() override;
    int GetCaptureDevice(unsigned int list_number, char* device_nameUTF8, unsigned int device_nameUTF8Length,
                         char* unique_idUTF8, unsigned int unique_idUTF8Length) override;
    int AllocateCaptureDevice(const char* unique_idUTF8, unsigned int unique_idUTF8Length, int& capture_id) override;
    int AllocateExternalCaptureDevice(int& capture_id, ViEExternalCapture*& external_capture) override;
    int AllocateCaptureDevice(VideoCaptureModule& capture_module, int& capture_id) override;
    int ReleaseCaptureDevice(int capture_id) override;
    int ConnectCaptureDevice(int capture_id, int video_channel, int merge_type = 0) override;
    int DisconnectCaptureDevice(int video_channel, int capture_id = 0) override;
    int StartCapture(int capture_id, const CaptureCapability& capture_capability = CaptureCapability()) override;
    int StopCapture(int capture_id) override;
    int SetRotateCapturedFrames(int capture_id, RotateCapturedFrame rotation) override;
    int SetCaptureDelay(int capture_id, unsigned int capture_delay_ms) override;
    int SetCameraFps(int capture_id, int fps) override;
    int SetClipping(int capture_id, float& x, float& y, float& scale, bool mark) override;
    int NumberOfCapabilities(const char* unique_idUTF8, unsigned int unique_idUTF8Length) override;
    int GetCaptureCapability(const char* unique_idUTF8, unsigned int unique_idUTF8Length,
                             unsigned int capability_number, CaptureCapability& capability) override;
    int ShowCaptureSettingsDialogBox(const char* unique_idUTF8, unsigned int unique_idUTF8Length,
                                     const char* dialog_title, void* parent_window = nullptr, unsigned int x = 200,
                                     unsigned int y = 200) override;
    int GetOrientation(const char* unique_idUTF8, RotateCapturedFrame& orientation, bool& back_camera) override;
    int EnableBrightnessAlarm(int capture_id, bool enable) override;
    int RegisterObserver(int capture_id, ViECaptureObserver& observer) override;
    int DeregisterObserver(int capture_id) override;
    int RegisterGeneralProcessObserver(int capture_id, int instance_id, int stream_id, int track_id) override;
    int DeRegisterGeneralProcessObserver(int capture_id) override;
    int SetCaptureAdaptiveAspect(bool enable) override;

protected:
    explicit ViECaptureImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViECaptureImpl", {"ViECapture::Release()", "ViECapture release too many times", "ViECapture reference count: %d", true})
    {
    }

private:
    int TraceId(int id = -1) const;
    // false (21000, traced) before Init.
    bool CheckInitialized(const char* op);
    // 21301 (traced) when no device has the id.
    bool DeviceMissing(const char* op, const ViECapturer* capturer, int capture_id);
    // `body` (capturer) under the input manager's accessor; -1 (21301) when
    // no device has the id.
    template <typename Op>
    int OnCapturer(const char* op, int capture_id, Op body);

    bool capture_adaptive_aspect_ = false;
};

} // namespace ruvedor
