// Test doubles of the input manager's sources and device information: capture
// devices (with no capture module) and file players that count their deletions, a device-information
// object with a settable orientation, and a factory that makes them (or fails
// on request).
#pragma once

#include <atomic>
#include <string>

#include "video_engine/vie_capturer.h"
#include "video_engine/vie_file_player.h"
#include "video_engine/vie_input_manager.h"

namespace wexo::test::vie {

// Lets tests of the input manager run without cameras or media files: the factory at the end hands
// out fake capturers, fake file players and a device-information object. Each source holds a
// reference to one of the factory's atomic counters and raises it in its destructor, so a test can
// see how many were deleted. The device information reads its orientation through such a reference
// too, so the factory must outlive whatever it made. Both sources make DeliverFrame public, which
// lets a test push frames from a thread of its own.
class FakeCapturer : public ruvedor::ViECapturer {
public:
    FakeCapturer(int id, int engine_id, const char* name, std::atomic<int>& deleted, ruvedor::ProcessThread& thread)
        : ViECapturer(id, engine_id, thread), name_(name ? name : ""), has_name_(name != nullptr), deleted_(deleted)
    {
    }
    ~FakeCapturer() override { deleted_++; }
    // The name is copied at construction and has_name_ remembers a null, so a capturer made with a
    // null name returns null here, while one made with "" returns an empty string.
    const char* CurrentDeviceName() const override { return has_name_ ? name_.c_str() : nullptr; }
    int FrameCallbackChanged() override { return 0; }
    // Frames of the source's thread.
    using ViEFrameProviderBase::DeliverFrame;

private:
    const std::string name_;
    const bool has_name_;
    std::atomic<int>& deleted_;
};

class FakeFilePlayer : public ruvedor::ViEFilePlayer {
public:
    FakeFilePlayer(int id, int engine_id, std::atomic<int>& deleted) : ViEFilePlayer(id, engine_id), deleted_(deleted)
    {
    }
    ~FakeFilePlayer() override { deleted_++; }
    int FrameCallbackChanged() override { return 0; }
    using ViEFrameProviderBase::DeliverFrame;

private:
    std::atomic<int>& deleted_;
};

class FakeDeviceInfo : public ruvedor::VideoCaptureModule::DeviceInfo {
public:
    explicit FakeDeviceInfo(std::atomic<int>& rotation) : rotation_(rotation) {}
    bool PreEncoder(const char*, const ruvedor::VideoCodec&) override { return false; }
    uint32_t NumberOfDevices() override { return 2; }
    int32_t GetDeviceName(uint32_t n, char* name, uint32_t name_length, char* id, uint32_t id_length, char* product,
                          uint32_t product_length) override
    {
        // Devices 0 and 1 exist. Asking for a product id, by pointer or by length, fails as an
        // index of 2 or more does, and leaves the buffers untouched.
        if (n >= 2 || product || product_length)
            return -1;
        snprintf(name, name_length, "Camera %u", n);
        snprintf(id, id_length, "cam%u", n);
        return 0;
    }
    int32_t NumberOfCapabilities(const char*) override { return 1; }
    int32_t GetCapability(const char* id, uint32_t n, ruvedor::VideoCaptureCapability& c) override
    {
        // Only index 0 of "cam0" can be read: for "cam1" NumberOfCapabilities still says 1, but
        // this returns -1. A std::string is built from id, so it must not be null.
        if (std::string(id) != "cam0" || n != 0)
            return -1;
        c.width = 640;
        c.height = 480;
        c.maxFPS = 30;
        c.captureDelay = 120;
        c.rawType = ruvedor::kVideoNV12;
        c.interlaced = true;
        return 0;
    }
    int32_t GetOrientation(const char*, ruvedor::VideoCaptureRotation& orientation, bool& back) override
    {
        // Loaded at each call, so a test can change the rotation after the object was made. The
        // cast does not check the range; store the value of an enumerator.
        orientation = static_cast<ruvedor::VideoCaptureRotation>(rotation_.load());
        back = true;
        // Both outputs are filled although the result is 3 and not 0.
        return 3;
    }
    int32_t GetBestMatchedCapability(const char*, const ruvedor::VideoCaptureCapability&,
                                     ruvedor::VideoCaptureCapability&) override
    {
        return -1;
    }
    int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override
    {
        return -1;
    }

private:
    std::atomic<int>& rotation_;
};

class FakeSources : public ruvedor::ViEInputSourceFactory {
public:
    std::atomic<int> captures_deleted{0};
    std::atomic<int> players_deleted{0};
    std::atomic<int> rotation{0};
    std::atomic<bool> fail_captures{false};

    ruvedor::VideoCaptureModule::DeviceInfo* CreateDeviceInfo(int) override { return new FakeDeviceInfo(rotation); }
    ruvedor::ViECapturer* CreateCapture(int capture_id, int engine_id, const char* unique_id, uint32_t,
                                        ruvedor::ProcessThread& thread) override
    {
        // Read at each call, so setting the flag affects later captures only. A null unique_id
        // passes through and gives a capturer without a name.
        return fail_captures ? nullptr
                             : new FakeCapturer(capture_id, engine_id, unique_id, captures_deleted, thread);
    }
    ruvedor::ViECapturer* CreateCapture(int capture_id, int engine_id, ruvedor::VideoCaptureModule&,
                                        ruvedor::ProcessThread& thread) override
    {
        // This overload does not look at fail_captures, but its capturers count in
        // captures_deleted like the others.
        return new FakeCapturer(capture_id, engine_id, "module", captures_deleted, thread);
    }
    // A file named "missing" cannot be opened.
    ruvedor::ViEFilePlayer* CreateFilePlayer(int file_id, int engine_id, const char* file_name, bool, bool,
                                             ruvedor::FileFormats, ruvedor::ViEInputManager&, ruvedor::VoiceEngine*,
                                             bool) override
    {
        if (std::string(file_name) == "missing")
            return nullptr;
        return new FakeFilePlayer(file_id, engine_id, players_deleted);
    }
};

} // namespace wexo::test::vie
