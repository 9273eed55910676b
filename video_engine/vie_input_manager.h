// The input manager of one engine: owns its capture devices (ids 4097-4106)
// and file players (ids 8193-8207), hands out their ids, answers device
// questions and finds sources by id or by a registered frame callback.
//
// Threads: the manager's read-write lock, then its recursive map lock.
// Every user of a looked-up source holds a ViEInputManagerScoped (shared)
// while it uses it; destruction takes the lock exclusively and deletes the
// source after both locks are released. Creation holds only the map lock,
// and file-player creation releases it while the player opens its file.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/media_file/interface/media_file_defines.h"
#include "modules/video_capture/main/interface/video_capture.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/map_wrapper.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_manager_base.h"

namespace ruvedor {

class ProcessThread;
class ViECapturer;
class ViEFilePlayer;
class ViEFrameCallback;
class ViEFrameProviderBase;
class ViEInputManager;
class VoiceEngine;

// Makes the sources and the device-information object. The default builds
// the platform's device information, capturers over the capture modules and
// file players over the media-file layer.
class ViEInputSourceFactory {
public:
    virtual ~ViEInputSourceFactory() {}
    virtual VideoCaptureModule::DeviceInfo* CreateDeviceInfo(int trace_id);
    virtual ViECapturer* CreateCapture(int capture_id, int engine_id, const char* unique_id, uint32_t length,
                                       ProcessThread& module_process_thread);
    virtual ViECapturer* CreateCapture(int capture_id, int engine_id, VideoCaptureModule& module,
                                       ProcessThread& module_process_thread);
    virtual ViEFilePlayer* CreateFilePlayer(int file_id, int engine_id, const char* file_name, bool play_status,
                                            bool loop, FileFormats file_format, ViEInputManager& input_manager,
                                            VoiceEngine* voice_engine, bool play_audio_locally);
    static ViEInputSourceFactory& Default();
};

class ViEInputManager : public ViEManagerBase {
    friend class ViEInputManagerScoped;

public:
    // Sources and device information come from `factory` (not owned; the
    // default one when null), which must outlive the manager.
    explicit ViEInputManager(int engine_id, ViEInputSourceFactory* factory = nullptr);
    ~ViEInputManager();

    // Called once by the shared data; every new capture device gets it.
    void SetModuleProcessThread(ProcessThread& module_process_thread);

    // Device questions: the device-information object's results.
    int NumberOfCaptureDevices();
    int GetDeviceName(uint32_t device_number, char* device_nameUTF8, uint32_t device_name_length,
                      char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length);
    int NumberOfCaptureCapabilities(const char* device_unique_idUTF8);
    int GetCaptureCapability(const char* device_unique_idUTF8, uint32_t device_capability_number,
                             CaptureCapability& capability);
    int PreEncoder(const char* device_unique_idUTF8, const VideoCodec& codec);
    // Device rotation 0/5/10/15 becomes 0/90/180/270 degrees; any other
    // value leaves `orientation` as it was.
    int GetOrientation(const char* device_unique_idUTF8, RotateCapturedFrame& orientation, bool& back_camera);
    int DisplayCaptureSettingsDialogBox(const char* device_unique_idUTF8, const char* dialog_titleUTF8,
                                        void* parent_window, uint32_t positionX, uint32_t positionY);

    // 0, or 21306 (a device whose name begins the id exists), 21307 (no free
    // id) or 21310 (not created or entered).
    int CreateCaptureDevice(const char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length,
                            int& capture_id);
    int CreateCaptureDevice(VideoCaptureModule& capture_module, int& capture_id);
    int CreateExternalCaptureDevice(ViEExternalCapture*& external_capture, int& capture_id);
    // 0, or -1 for an unknown id.
    int DestroyCaptureDevice(int capture_id);

    // 0, or 21405 (no free id) or 21419 (not created or entered).
    int CreateFilePlayer(const char* file_nameUTF8, bool play_status, bool loop, FileFormats file_format,
                         VoiceEngine* voice_engine, int& file_id, bool play_audio_locally);
    // 0, or -1 for an unknown id.
    int DestroyFilePlayer(int file_id);

private:
    // The first free slot of the table as an id; false when none is free.
    bool GetFreeId(const char* op, bool* free_ids, int slots, int first_id, int& id);
    void ReturnId(const char* op, bool* free_ids, int slots, int first_id, int id);
    bool GetFreeCaptureId(int& free_capture_id);
    void ReturnCaptureId(int capture_id);
    bool GetFreeFileId(int& free_file_id);
    void ReturnFileId(int file_id);
    // Takes a free capture id and enters the new device; 0 or an error code.
    template <typename Create>
    int AddCaptureDevice(const char* op, const char* name, const char* create_failure, const char* insert_failure,
                         const char* success, Create create, ViECapturer*& device, int& capture_id);

    // Under both locks: takes a found source out of the map and frees its id;
    // -1 when it was not found.
    int DestroySource(const char* op, ViEFrameProviderBase* source, int id, const char* missing,
                      const char* callbacks_left, void (ViEInputManager::*return_id)(int));
    ViEFrameProviderBase* ViEFrameProvider(const ViEFrameCallback* capture_observer) const;
    ViEFrameProviderBase* ViEFrameProvider(int provider_id) const;
    ViECapturer* ViECapturePtr(int capture_id) const;
    ViEFilePlayer* ViEFilePlayerPtr(int file_id) const;

    const int engine_id_;
    ViEInputSourceFactory& factory_;
    std::unique_ptr<CriticalSectionWrapper> map_cs_;
    MapWrapper vie_frame_provider_map_;
    std::unique_ptr<VideoCaptureModule::DeviceInfo> capture_device_info_;
    bool free_capture_device_id_[kViEMaxCaptureDevices];
    bool free_file_id_[kViEMaxFilePlayers];
    ProcessThread* module_process_thread_ = nullptr;
};

// Shared hold of an input manager; the sources found may be used until the
// scoped object ends. Each lookup holds the map lock only for the search.
class ViEInputManagerScoped : public ViEManagerScopedBase {
public:
    explicit ViEInputManagerScoped(const ViEInputManager& vie_input_manager);

    // Null outside 4097-4106 or when there is none.
    ViECapturer* Capture(int capture_id) const;
    // The first provider in id order with the callback registered, or null.
    ViEFrameProviderBase* FrameProvider(const ViEFrameCallback* capture_observer) const;
    // Any kind of source with that id, or null.
    ViEFrameProviderBase* FrameProvider(int provider_id) const;
    // Null outside 8193-8207 or when there is none.
    ViEFilePlayer* FilePlayer(int file_id) const;

private:
    const ViEInputManager& manager() const { return *static_cast<const ViEInputManager*>(vie_manager_); }
};

} // namespace ruvedor
