#include "video_engine/vie_input_manager.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_file_player.h"

namespace ruvedor {

VideoCaptureModule::DeviceInfo* ViEInputSourceFactory::CreateDeviceInfo(int trace_id)
{
    return VideoCaptureFactory::CreateDeviceInfo(trace_id);
}

ViECapturer* ViEInputSourceFactory::CreateCapture(int capture_id, int engine_id, const char* unique_id,
                                                  uint32_t length, ProcessThread& module_process_thread)
{
    return ViECapturer::CreateViECapture(capture_id, engine_id, unique_id, length, module_process_thread);
}

ViECapturer* ViEInputSourceFactory::CreateCapture(int capture_id, int engine_id, VideoCaptureModule& module,
                                                  ProcessThread& module_process_thread)
{
    return ViECapturer::CreateViECapture(capture_id, engine_id, module, module_process_thread);
}

ViEFilePlayer* ViEInputSourceFactory::CreateFilePlayer(int file_id, int engine_id, const char* file_name,
                                                       bool play_status, bool loop, FileFormats file_format,
                                                       ViEInputManager& input_manager, VoiceEngine* voice_engine,
                                                       bool play_audio_locally)
{
    return ViEFilePlayer::CreateViEFilePlayer(file_id, engine_id, file_name, play_status, loop, file_format,
                                              input_manager, voice_engine, play_audio_locally);
}

ViEInputSourceFactory& ViEInputSourceFactory::Default()
{
    static ViEInputSourceFactory factory;
    return factory;
}

ViEInputManager::ViEInputManager(int engine_id, ViEInputSourceFactory* factory)
    : engine_id_(engine_id),
      factory_(factory ? *factory : ViEInputSourceFactory::Default()),
      map_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel)),
      capture_device_info_(factory_.CreateDeviceInfo(ViEId(engine_id)))
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "ViEInputManager");
    for (bool& free : free_capture_device_id_)
        free = true;
    for (bool& free : free_file_id_)
        free = true;
}

ViEInputManager::~ViEInputManager()
{
    Trace::Add(kTraceMemory, kTraceVideo, ViEId(engine_id_), "%s", "~ViEInputManager");
    while (MapItem* item = vie_frame_provider_map_.First()) {
        auto* provider = static_cast<ViEFrameProviderBase*>(item->GetItem());
        vie_frame_provider_map_.Erase(item);
        delete provider;
    }
}

void ViEInputManager::SetModuleProcessThread(ProcessThread& module_process_thread)
{
    module_process_thread_ = &module_process_thread;
}

int ViEInputManager::NumberOfCaptureDevices()
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s", __func__);
    if (!capture_device_info_)
        return -1;
    return static_cast<int>(capture_device_info_->NumberOfDevices());
}

int ViEInputManager::GetDeviceName(uint32_t device_number, char* device_nameUTF8, uint32_t device_name_length,
                                   char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s(device_number: %d)", __func__,
               static_cast<int>(device_number));
    if (!capture_device_info_)
        return -1;
    return capture_device_info_->GetDeviceName(device_number, device_nameUTF8, device_name_length,
                                               device_unique_idUTF8, device_unique_idUTF8Length, nullptr, 0);
}

int ViEInputManager::NumberOfCaptureCapabilities(const char* device_unique_idUTF8)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s(device_unique_idUTF8: %s)", __func__,
               device_unique_idUTF8 ? device_unique_idUTF8 : "");
    if (!capture_device_info_)
        return -1;
    return capture_device_info_->NumberOfCapabilities(device_unique_idUTF8);
}

int ViEInputManager::GetCaptureCapability(const char* device_unique_idUTF8, uint32_t device_capability_number,
                                          CaptureCapability& capability)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_),
               "%s(device_unique_idUTF8: %s, device_capability_number: %d)", __func__,
               device_unique_idUTF8 ? device_unique_idUTF8 : "", static_cast<int>(device_capability_number));
    if (!capture_device_info_)
        return -1;
    VideoCaptureCapability module_capability;
    module_capability.rawType = kVideoUnknown;
    module_capability.codecType = kVideoCodecNone;
    const int result =
        capture_device_info_->GetCapability(device_unique_idUTF8, device_capability_number, module_capability);
    if (result != 0)
        return result;
    capability.width = static_cast<unsigned>(module_capability.width);
    capability.height = static_cast<unsigned>(module_capability.height);
    capability.maxFPS = static_cast<unsigned>(module_capability.maxFPS);
    capability.rawType = module_capability.rawType;
    capability.codecType = module_capability.codecType;
    capability.expectedCaptureDelay = static_cast<unsigned>(module_capability.captureDelay);
    capability.interlaced = module_capability.interlaced;
    return 0;
}

int ViEInputManager::PreEncoder(const char* device_unique_idUTF8, const VideoCodec& codec)
{
    if (!capture_device_info_)
        return -1;
    return capture_device_info_->PreEncoder(device_unique_idUTF8, codec) ? 1 : 0;
}

int ViEInputManager::GetOrientation(const char* device_unique_idUTF8, RotateCapturedFrame& orientation,
                                    bool& back_camera)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s(device_unique_idUTF8: %s,)", __func__,
               device_unique_idUTF8 ? device_unique_idUTF8 : "");
    if (!capture_device_info_)
        return -1;
    // Starts on a value that is no rotation, so that one the device did not
    // set never passes for 0 degrees.
    auto rotation = static_cast<VideoCaptureRotation>(1);
    const int result = capture_device_info_->GetOrientation(device_unique_idUTF8, rotation, back_camera);
    switch (static_cast<int>(rotation)) {
    case kCameraRotate0: orientation = RotateCapturedFrame_0; break;
    case kCameraRotate90: orientation = RotateCapturedFrame_90; break;
    case kCameraRotate180: orientation = RotateCapturedFrame_180; break;
    case kCameraRotate270: orientation = RotateCapturedFrame_270; break;
    default: break;
    }
    return result;
}

int ViEInputManager::DisplayCaptureSettingsDialogBox(const char* device_unique_idUTF8,
                                                     const char* dialog_titleUTF8, void* parent_window,
                                                     uint32_t positionX, uint32_t positionY)
{
    if (!capture_device_info_)
        return -1;
    return capture_device_info_->DisplayCaptureSettingsDialogBox(device_unique_idUTF8, dialog_titleUTF8,
                                                                 parent_window, positionX, positionY);
}

template <typename Create>
int ViEInputManager::AddCaptureDevice(const char* op, const char* name, const char* create_failure,
                                      const char* insert_failure, const char* success, Create create,
                                      ViECapturer*& device, int& capture_id)
{
    // `name` is null for devices without one; their traces take only the operation.
    const int trace_id = ViEId(engine_id_);
    int new_id = 0;
    if (!GetFreeCaptureId(new_id)) {
        Trace::Add(kTraceError, kTraceVideo, trace_id,
                   "%s: Maximum supported number of capture devices already in use", op);
        return kViECaptureDeviceMaxNoDevicesAllocated;
    }
    device = module_process_thread_ ? create(new_id) : nullptr;
    if (!device) {
        ReturnCaptureId(new_id);
        Trace::Add(kTraceError, kTraceVideo, trace_id, create_failure, op, name);
        return kViECaptureDeviceUnknownError;
    }
    if (vie_frame_provider_map_.Insert(new_id, device) != 0) {
        ReturnCaptureId(new_id);
        delete device;
        device = nullptr;
        Trace::Add(kTraceError, kTraceVideo, trace_id, insert_failure, op, name);
        return kViECaptureDeviceUnknownError;
    }
    capture_id = new_id;
    if (name)
        Trace::Add(kTraceInfo, kTraceVideo, trace_id, success, op, name, capture_id);
    else
        Trace::Add(kTraceInfo, kTraceVideo, trace_id, success, op, capture_id);
    return 0;
}

int ViEInputManager::CreateCaptureDevice(const char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length,
                                         int& capture_id)
{
    const char* unique_id = device_unique_idUTF8 ? device_unique_idUTF8 : "";
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s(device_unique_id: %s)", __func__, unique_id);
    CriticalSectionScoped lock(*map_cs_);
    // A device whose name begins the requested id is taken for the same device.
    for (MapItem* item = vie_frame_provider_map_.First(); item; item = vie_frame_provider_map_.Next(item)) {
        if (item->GetId() < kViECaptureIdMin || item->GetId() > kViECaptureNameIdMax)
            continue;
        auto* device = static_cast<ViECapturer*>(item->GetItem());
        const char* name = device->CurrentDeviceName();
        if (name && std::strncmp(unique_id, name, std::strlen(name)) == 0)
            return kViECaptureDeviceAlreadyAllocated;
    }
    ViECapturer* device = nullptr;
    return AddCaptureDevice(
        __func__, unique_id, "%s: Could not create capture module for %s", "%s: Could not insert capture module for %s",
        "%s(device_unique_id: %s, capture_id: %d)",
        [&](int id) {
            return factory_.CreateCapture(id, engine_id_, unique_id, device_unique_idUTF8Length,
                                          *module_process_thread_);
        },
        device, capture_id);
}

int ViEInputManager::CreateCaptureDevice(VideoCaptureModule& capture_module, int& capture_id)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s", __func__);
    CriticalSectionScoped lock(*map_cs_);
    ViECapturer* device = nullptr;
    return AddCaptureDevice(
        __func__, nullptr, "%s: Could attach capture module.", "%s: Could not insert capture module",
        "%s, capture_id: %d",
        [&](int id) { return factory_.CreateCapture(id, engine_id_, capture_module, *module_process_thread_); },
        device, capture_id);
}

int ViEInputManager::CreateExternalCaptureDevice(ViEExternalCapture*& external_capture, int& capture_id)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s", __func__);
    CriticalSectionScoped lock(*map_cs_);
    ViECapturer* device = nullptr;
    const int result = AddCaptureDevice(
        __func__, nullptr, "%s: Could not create capture module for external capture.",
        "%s: Could not insert capture module for external capture.", "%s, capture_id: %d)",
        [&](int id) { return factory_.CreateCapture(id, engine_id_, nullptr, 0, *module_process_thread_); },
        device, capture_id);
    if (result == 0)
        external_capture = device->ExternalCapture();
    return result;
}

int ViEInputManager::DestroySource(const char* op, ViEFrameProviderBase* source, int id, const char* missing,
                                   const char* callbacks_left, void (ViEInputManager::*return_id)(int))
{
    const int trace_id = ViEId(engine_id_);
    if (!source) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, missing, op, id);
        return -1;
    }
    const int callbacks = source->NumberOfRegisteredFrameCallbacks();
    if (callbacks > 0)
        Trace::Add(kTraceWarning, kTraceVideo, trace_id, callbacks_left, op, id, static_cast<unsigned>(callbacks));
    vie_frame_provider_map_.Erase(id);
    (this->*return_id)(id);
    return 0;
}

int ViEInputManager::DestroyCaptureDevice(int capture_id)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s(capture_id: %d)", __func__, capture_id);
    ViECapturer* device = nullptr;
    {
        // Waits for every scoped user to finish with the device.
        ViEManagerWriteScoped write_lock(*this);
        CriticalSectionScoped lock(*map_cs_);
        device = ViECapturePtr(capture_id);
        if (DestroySource(__func__, device, capture_id, "%s(capture_id: %d) - No such capture device id",
                          "%s(capture_id: %d) - %u registered callbacks when destroying capture device",
                          &ViEInputManager::ReturnCaptureId) != 0)
            return -1;
    }
    // Deleted with no lock held: the device may wait for its own threads.
    delete device;
    return 0;
}

int ViEInputManager::CreateFilePlayer(const char* file_nameUTF8, bool play_status, bool loop,
                                      FileFormats file_format, VoiceEngine* voice_engine, int& file_id,
                                      bool play_audio_locally)
{
    const int trace_id = ViEId(engine_id_);
    const char* name = file_nameUTF8 ? file_nameUTF8 : "";
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s(device_unique_id: %s)", __func__, name);
    int new_id = 0;
    {
        CriticalSectionScoped lock(*map_cs_);
        if (!GetFreeFileId(new_id)) {
            Trace::Add(kTraceError, kTraceVideo, trace_id,
                       "%s: Maximum supported number of file players already in use", __func__);
            return kViEFileMaxNoOfFilesOpened;
        }
    }
    // Opening the file may take long: built without the map lock.
    ViEFilePlayer* player = factory_.CreateFilePlayer(new_id, engine_id_, name, play_status, loop, file_format,
                                                      *this, voice_engine, play_audio_locally);
    CriticalSectionScoped lock(*map_cs_);
    if (!player) {
        ReturnFileId(new_id);
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not open file %s for playback", __func__, name);
        return kViEFileUnknownError;
    }
    if (vie_frame_provider_map_.Insert(new_id, player) != 0) {
        ReturnFileId(new_id);
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not insert file player for %s", __func__, name);
        delete player;
        return kViEFileUnknownError;
    }
    file_id = new_id;
    Trace::Add(kTraceStateInfo, kTraceVideo, trace_id, "%s(filename: %s, file_id: %d)", __func__, name, new_id);
    return 0;
}

int ViEInputManager::DestroyFilePlayer(int file_id)
{
    Trace::Add(kTraceStateInfo, kTraceVideo, ViEId(engine_id_), "%s(file_id: %d)", __func__, file_id);
    ViEFilePlayer* player = nullptr;
    {
        ViEManagerWriteScoped write_lock(*this);
        CriticalSectionScoped lock(*map_cs_);
        player = ViEFilePlayerPtr(file_id);
        if (DestroySource(__func__, player, file_id, "%s(file_id: %d) - No such file player",
                          "%s(file_id: %d) - %u registered callbacks when destroying file player",
                          &ViEInputManager::ReturnFileId) != 0)
            return -1;
    }
    delete player;
    return 0;
}

bool ViEInputManager::GetFreeId(const char* op, bool* free_ids, int slots, int first_id, int& id)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s", op);
    for (int i = 0; i < slots; ++i) {
        if (free_ids[i]) {
            free_ids[i] = false;
            id = first_id + i;
            Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s: new id: %d", op, id);
            return true;
        }
    }
    return false;
}

void ViEInputManager::ReturnId(const char* op, bool* free_ids, int slots, int first_id, int id)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_), "%s(%d)", op, id);
    CriticalSectionScoped lock(*map_cs_);
    const int slot = id - first_id;
    if (slot >= 0 && slot < slots)
        free_ids[slot] = true;
}

bool ViEInputManager::GetFreeCaptureId(int& free_capture_id)
{
    return GetFreeId("GetFreeCaptureId", free_capture_device_id_, kViEMaxCaptureDevices, kViECaptureIdMin,
                     free_capture_id);
}

void ViEInputManager::ReturnCaptureId(int capture_id)
{
    ReturnId("ReturnCaptureId", free_capture_device_id_, kViEMaxCaptureDevices, kViECaptureIdMin, capture_id);
}

bool ViEInputManager::GetFreeFileId(int& free_file_id)
{
    return GetFreeId("GetFreeFileId", free_file_id_, kViEMaxFilePlayers, kViEFileIdMin, free_file_id);
}

void ViEInputManager::ReturnFileId(int file_id)
{
    ReturnId("ReturnFileId", free_file_id_, kViEMaxFilePlayers, kViEFileIdMin, file_id);
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(const ViEFrameCallback* capture_observer) const
{
    CriticalSectionScoped lock(*map_cs_);
    for (MapItem* item = vie_frame_provider_map_.First(); item; item = vie_frame_provider_map_.Next(item)) {
        auto* provider = static_cast<ViEFrameProviderBase*>(item->GetItem());
        if (provider->IsFrameCallbackRegistered(capture_observer))
            return provider;
    }
    return nullptr;
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(int provider_id) const
{
    CriticalSectionScoped lock(*map_cs_);
    MapItem* item = vie_frame_provider_map_.Find(provider_id);
    return item ? static_cast<ViEFrameProviderBase*>(item->GetItem()) : nullptr;
}

ViECapturer* ViEInputManager::ViECapturePtr(int capture_id) const
{
    if (capture_id < kViECaptureIdMin || capture_id > kViECaptureIdMax)
        return nullptr;
    return static_cast<ViECapturer*>(ViEFrameProvider(capture_id));
}

ViEFilePlayer* ViEInputManager::ViEFilePlayerPtr(int file_id) const
{
    if (file_id < kViEFileIdMin || file_id > kViEFileIdMax)
        return nullptr;
    return static_cast<ViEFilePlayer*>(ViEFrameProvider(file_id));
}

ViEInputManagerScoped::ViEInputManagerScoped(const ViEInputManager& vie_input_manager)
    : ViEManagerScopedBase(vie_input_manager)
{
}

ViECapturer* ViEInputManagerScoped::Capture(int capture_id) const { return manager().ViECapturePtr(capture_id); }

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(const ViEFrameCallback* capture_observer) const
{
    return manager().ViEFrameProvider(capture_observer);
}

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(int provider_id) const
{
    return manager().ViEFrameProvider(provider_id);
}

ViEFilePlayer* ViEInputManagerScoped::FilePlayer(int file_id) const { return manager().ViEFilePlayerPtr(file_id); }

} // namespace ruvedor
