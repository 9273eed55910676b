// Device questions over the media framework's cameras: names, capabilities
// (cached per device), orientation, the best capability for a request, and
// which devices deliver pre-encoded pictures. The capability map is guarded
// by a readers-writer lock; the pre-encoded table, which the capture thread
// extends, by a lock of its own.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "modules/interface/zez_video_api.h"
#include "modules/video_capture/main/interface/video_capture.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace ruvedor {

class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo {
public:
    explicit DeviceInfoImpl(int32_t id);
    ~DeviceInfoImpl() override;

    bool PreEncoder(const char* deviceUniqueIdUTF8, const VideoCodec& codec) override;
    int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
    int32_t GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                          VideoCaptureCapability& capability) override;
    int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoCaptureRotation& orientation,
                           bool& backCamera) override;
    int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8, const VideoCaptureCapability& requested,
                                     VideoCaptureCapability& resulting) override;
    virtual int32_t Init() = 0;

protected:
    // Rebuilds the map for the device; the number of capabilities or -1.
    // Called with the lock held exclusively.
    virtual int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8) = 0;
    // Adds a device that was seen delivering pictures of the codec; false
    // when refused (table of 64 full, id of 1024 bytes or more, codec name
    // longer than a codec's). A device already listed keeps its codec.
    bool NotePreEncodedDevice(const char* deviceId, const char* codecName);
    bool MapIsFor(const char* deviceUniqueIdUTF8) const;
    // Holds the map's lock shared, the map built for the device (rebuilt
    // under the exclusive lock when needed). False, with no lock held, when
    // the rebuild fails.
    bool AcquireMapShared(const char* deviceUniqueIdUTF8);

    int32_t id_;
    std::unique_ptr<RWLockWrapper> apiLock_;
    std::map<int32_t, VideoCaptureCapability> captureCapabilities_;
    std::string lastUsedDeviceName_;

private:
    std::mutex preEncodedLock_;
    std::map<std::string, std::string> preEncodedDevices_;   // device id -> codec name
    bool preEncodedFullTraced_ = false;
};

class DeviceInfoZez : public DeviceInfoImpl, private ZezCaptureSink {
public:
    explicit DeviceInfoZez(int32_t id);
    ~DeviceInfoZez() override;

    uint32_t NumberOfDevices() override;
    int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                          char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length, char* productUniqueIdUTF8,
                          uint32_t productUniqueIdUTF8Length) override;
    int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoCaptureRotation& orientation,
                           bool& backCamera) override;
    int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override
    {
        return -1;
    }
    int32_t Init() override { return 0; }

protected:
    int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8) override;

private:
    void OnZezCapture(const char* captureId, int facing, int imageAngle, int orientation, int* width, int* height,
                      int paddingWidth, int paddingHeight, uint8_t* picture, ZezCaptureEncoder* enc) override;
    const ZezVideoApi* sinkApi_ = nullptr;   // the table the sink was added to
};

} // namespace ruvedor
