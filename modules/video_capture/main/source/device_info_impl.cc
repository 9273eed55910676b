#include "modules/video_capture/main/source/device_info_impl.h"

#include <strings.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
constexpr size_t kMaxDeviceIdLength = 1024;
constexpr int kMaxCapabilities = 64;
constexpr const char* kPreEncodedPrefix = "qx_";
// The capture thread adds any id the framework names, so the table is bounded.
constexpr size_t kMaxPreEncodedDevices = 64;
constexpr size_t kMaxCodecNameLength = sizeof(VideoCodec{}.payloadName) - 1;

bool IsH264Name(const std::string& n) { return n == "H264" || n == "H264-SVC"; }

void CopyBounded(char* dst, uint32_t room, const char* src)
{
    if (!dst || room == 0)
        return;
    const size_t n = std::min<size_t>(strlen(src), room - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}
} // namespace

DeviceInfoImpl::DeviceInfoImpl(int32_t id) : id_(id), apiLock_(RWLockWrapper::CreateRWLock())
{
    preEncodedDevices_[std::string(kPreEncodedPrefix) + "h264"] = "H264";
}

DeviceInfoImpl::~DeviceInfoImpl() = default;

bool DeviceInfoImpl::MapIsFor(const char* deviceUniqueIdUTF8) const
{
    return lastUsedDeviceName_.size() == strlen(deviceUniqueIdUTF8) &&
           strncasecmp(lastUsedDeviceName_.c_str(), deviceUniqueIdUTF8, lastUsedDeviceName_.size()) == 0 &&
           !lastUsedDeviceName_.empty();
}

bool DeviceInfoImpl::AcquireMapShared(const char* deviceUniqueIdUTF8)
{
    apiLock_->AcquireLockShared();
    if (MapIsFor(deviceUniqueIdUTF8))
        return true;
    apiLock_->ReleaseLockShared();
    apiLock_->AcquireLockExclusive();
    const int32_t n = CreateCapabilityMap(deviceUniqueIdUTF8);
    apiLock_->ReleaseLockExclusive();
    if (n == -1)
        return false;
    apiLock_->AcquireLockShared();
    return true;
}

int32_t DeviceInfoImpl::NumberOfCapabilities(const char* deviceUniqueIdUTF8)
{
    if (!deviceUniqueIdUTF8 || !AcquireMapShared(deviceUniqueIdUTF8))
        return -1;
    const int32_t n = static_cast<int32_t>(captureCapabilities_.size());
    apiLock_->ReleaseLockShared();
    return n;
}

int32_t DeviceInfoImpl::GetCapability(const char* deviceUniqueIdUTF8, uint32_t deviceCapabilityNumber,
                                      VideoCaptureCapability& capability)
{
    if (!deviceUniqueIdUTF8) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_,
                   "deviceUniqueIdUTF8 parameter not set in call to GetCapability");
        return -1;
    }
    if (!AcquireMapShared(deviceUniqueIdUTF8))
        return -1;
    int32_t r = -1;
    if (deviceCapabilityNumber >= captureCapabilities_.size()) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_, "deviceCapabilityNumber %d is invalid in call to GetCapability",
                   static_cast<int>(deviceCapabilityNumber));
    } else {
        auto it = captureCapabilities_.find(static_cast<int32_t>(deviceCapabilityNumber));
        if (it == captureCapabilities_.end()) {
            Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to find capability number %d of %d possible",
                       static_cast<int>(deviceCapabilityNumber), static_cast<int>(captureCapabilities_.size()));
        } else {
            capability = it->second;
            r = 0;
        }
    }
    apiLock_->ReleaseLockShared();
    return r;
}

int32_t DeviceInfoImpl::GetOrientation(const char*, VideoCaptureRotation& orientation, bool& backCamera)
{
    orientation = kCameraRotate0;
    backCamera = true;
    return -1;
}

int32_t DeviceInfoImpl::GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                                 const VideoCaptureCapability& requested,
                                                 VideoCaptureCapability& resulting)
{
    if (!deviceUniqueIdUTF8)
        return -1;
    if (!AcquireMapShared(deviceUniqueIdUTF8))
        return -1;
    int32_t bestW = 0, bestH = 0, bestFps = 0, bestIndex = -1;
    RawVideoType bestRaw = kVideoUnknown;
    VideoCodecType bestCodec = kVideoCodecNone;
    const int32_t count = static_cast<int32_t>(captureCapabilities_.size());
    for (int32_t i = 0; i < count; ++i) {
        auto it = captureCapabilities_.find(i);
        if (it == captureCapabilities_.end()) {
            bestIndex = -1;
            break;
        }
        const VideoCaptureCapability& c = it->second;
        const auto take = [&] {
            bestW = c.width;
            bestH = c.height;
            bestFps = c.maxFPS;
            bestRaw = c.rawType;
            bestCodec = c.codecType;
            bestIndex = i;
        };
        const int32_t dH = c.height - requested.height, bestDH = bestH - requested.height;
        if (!((dH >= 0 && dH <= std::abs(bestDH)) || (bestDH < 0 && c.height >= bestH)))
            continue;
        if (c.height != bestH) {
            if (c.codecType == requested.codecType)
                take();
            continue;
        }
        const int32_t dW = c.width - requested.width, bestDW = bestW - requested.width;
        if (!((dW >= 0 && dW <= std::abs(bestDW)) || (bestDW < 0 && c.width >= bestW)))
            continue;
        if (c.width != bestW) {
            if (c.codecType == requested.codecType)
                take();
            continue;
        }
        if (!((requested.maxFPS <= c.maxFPS && c.maxFPS <= bestFps) ||
              (bestFps - requested.maxFPS < 0 && c.maxFPS >= bestFps)))
            continue;
        if (c.maxFPS != bestFps && bestFps - requested.maxFPS < 0) {
            if (c.codecType == requested.codecType)
                take();
            continue;
        }
        if (bestRaw != requested.rawType && requested.rawType != kVideoUnknown &&
            (c.rawType == requested.rawType || c.rawType == kVideoI420 || c.rawType == kVideoYV12 ||
             c.rawType == kVideoYUY2)) {
            bestRaw = c.rawType;
            bestCodec = c.codecType;
            bestIndex = i;
        }
        if (bestW == requested.width && bestH == requested.height && c.maxFPS >= requested.maxFPS &&
            c.codecType == requested.codecType && bestCodec != requested.codecType) {
            bestCodec = c.codecType;
            bestIndex = i;
        }
    }
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_,
               "Best camera format: Width %d, Height %d, Frame rate %d, Color format %d", bestW, bestH, bestFps,
               static_cast<int>(bestRaw));
    if (bestIndex >= 0)
        resulting = captureCapabilities_[bestIndex];
    apiLock_->ReleaseLockShared();
    return bestIndex;
}

bool DeviceInfoImpl::PreEncoder(const char* deviceUniqueIdUTF8, const VideoCodec& codec)
{
    if (!deviceUniqueIdUTF8)
        return false;
    std::string name(codec.payloadName, strnlen(codec.payloadName, sizeof codec.payloadName));
    if (name == "H263")
        return false;
    const std::string n = name == "H264-SVC" ? "H264" : name;
    const std::string prefix = kPreEncodedPrefix + n;
    if (strncmp(deviceUniqueIdUTF8, prefix.c_str(), prefix.size()) == 0)
        return true;
    std::lock_guard<std::mutex> lock(preEncodedLock_);
    auto it = preEncodedDevices_.find(deviceUniqueIdUTF8);
    if (it == preEncodedDevices_.end())
        return false;
    return it->second == name || (IsH264Name(it->second) && IsH264Name(name));
}

bool DeviceInfoImpl::NotePreEncodedDevice(const char* deviceId, const char* codecName)
{
    // Longer ids no module can be bound to; longer names no codec carries.
    if (strlen(deviceId) >= kMaxDeviceIdLength || strlen(codecName) > kMaxCodecNameLength)
        return false;
    std::lock_guard<std::mutex> lock(preEncodedLock_);
    if (preEncodedDevices_.count(deviceId))
        return true;
    if (preEncodedDevices_.size() >= kMaxPreEncodedDevices) {
        if (!preEncodedFullTraced_)
            Trace::Add(kTraceWarning, kTraceVideoCapture, id_, "Pre-encoded device table full, %s not added",
                       deviceId);
        preEncodedFullTraced_ = true;
        return false;
    }
    preEncodedDevices_.emplace(deviceId, codecName);
    return true;
}

DeviceInfoZez::DeviceInfoZez(int32_t id) : DeviceInfoImpl(id)
{
    sinkApi_ = GetZezVideoApi();
    if (sinkApi_)
        sinkApi_->captureAddSink(this);
}

DeviceInfoZez::~DeviceInfoZez()
{
    if (sinkApi_)
        sinkApi_->captureRemoveSink(this);
}

void DeviceInfoZez::OnZezCapture(const char* captureId, int, int, int, int*, int*, int, int, uint8_t*,
                                 ZezCaptureEncoder* enc)
{
    if (captureId && *captureId && enc && enc->codec && *enc->codec)
        NotePreEncodedDevice(captureId, enc->codec);
}

uint32_t DeviceInfoZez::NumberOfDevices()
{
    const ZezVideoApi* api = GetZezVideoApi();
    const int n = api ? api->cameraGetCount() : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int32_t DeviceInfoZez::GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                                     char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                                     char* productUniqueIdUTF8, uint32_t productUniqueIdUTF8Length)
{
    const ZezVideoApi* api = GetZezVideoApi();
    if (!api)
        return -1;
    char id[512] = {}, name[512] = {};
    const int r = api->cameraGetName(static_cast<int>(deviceNumber), id, name);
    if (r < 0)
        return r;
    id[sizeof id - 1] = name[sizeof name - 1] = 0;
    CopyBounded(deviceNameUTF8, deviceNameLength, name);
    CopyBounded(deviceUniqueIdUTF8, deviceUniqueIdUTF8Length, id);
    CopyBounded(productUniqueIdUTF8, productUniqueIdUTF8Length, id);
    return 0;
}

int32_t DeviceInfoZez::GetOrientation(const char* deviceUniqueIdUTF8, VideoCaptureRotation& orientation,
                                      bool& backCamera)
{
    const ZezVideoApi* api = GetZezVideoApi();
    int facing = 0, angle = 0;
    const int r = api && deviceUniqueIdUTF8 ? api->captureGetOrient(deviceUniqueIdUTF8, &facing, &angle) : -1;
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_, "%s:not found Device orient:%s", __func__,
                   deviceUniqueIdUTF8 ? deviceUniqueIdUTF8 : "");
        return -1;
    }
    orientation = static_cast<VideoCaptureRotation>(r / 18);
    backCamera = facing == 2;
    return 0;
}

int32_t DeviceInfoZez::CreateCapabilityMap(const char* deviceUniqueIdUTF8)
{
    if (strlen(deviceUniqueIdUTF8) > kMaxDeviceIdLength) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_, "Device name too long");
        return -1;
    }
    captureCapabilities_.clear();
    lastUsedDeviceName_.clear();
    ZezCaptureCaps caps[kMaxCapabilities] = {};
    int count = kMaxCapabilities;
    const ZezVideoApi* api = GetZezVideoApi();
    if (!api || api->captureGetCapability(deviceUniqueIdUTF8, caps, &count) < 0) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_, "%s:not found Device capability:%s", __func__,
                   deviceUniqueIdUTF8);
        return -1;
    }
    count = std::clamp(count, 0, kMaxCapabilities);
    for (int i = 0; i < count; ++i) {
        VideoCaptureCapability c;
        c.width = caps[i].width;
        c.height = caps[i].height;
        c.maxFPS = caps[i].fps;
        captureCapabilities_[i] = c;
    }
    lastUsedDeviceName_ = deviceUniqueIdUTF8;
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "CreateCapabilityMap %d", count);
    return count;
}

} // namespace ruvedor
