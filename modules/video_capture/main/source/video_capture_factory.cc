#include "modules/video_capture/main/interface/video_capture.h"
#include "modules/video_capture/main/source/device_info_impl.h"
#include "modules/video_capture/main/source/video_capture_zez.h"

namespace ruvedor {

VideoCaptureModule* VideoCaptureFactory::Create(int32_t id, const char* deviceUniqueIdUTF8, const char*,
                                                const char*, int)
{
    auto* module = new VideoCaptureZezModule(id);
    if (module->Init(id, deviceUniqueIdUTF8) != 0) {
        delete module;
        return nullptr;
    }
    return module;
}

VideoCaptureModule* VideoCaptureFactory::Create(int32_t id, VideoCaptureExternal*& externalCapture, const char*,
                                                const char*, int)
{
    auto* module = new VideoCaptureImpl(id);
    externalCapture = module;
    return module;
}

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(int32_t id, const char*, const char*, int)
{
    return new DeviceInfoZez(id);
}

} // namespace ruvedor
