// The engine's ViEFile sub-interface.
#pragma once

#include "modules/media_file/interface/media_file_defines.h"
#include "video_engine/include/vie_file.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEFileImpl : public ViEInterfaceImpl<ViEFile>, public FileCallback {
public:
    // File notices; nothing plays or records through the engine yet.
    void PlayNotification(int32_t, const char*, uint32_t) override {}
    void RecordNotification(int32_t, const char*, uint32_t) override {}
    void PlayFileEnded(int32_t, const char*, int32_t) override {}
    void RecordFileEnded(int32_t, const char*, int32_t) override {}

protected:
    explicit ViEFileImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEFileImpl", {"ViEFile::Release()", "ViEFile release too many times", "ViEFile reference count: %d", true})
    {
    }
};

} // namespace ruvedor
