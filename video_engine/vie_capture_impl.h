// The engine's ViECapture sub-interface.
#pragma once

#include "video_engine/include/vie_capture.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViECaptureImpl : public ViEInterfaceImpl<ViECapture> {
protected:
    explicit ViECaptureImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViECaptureImpl", {"ViECapture::Release()", "ViECapture release too many times", "ViECapture reference count: %d", true})
    {
    }
};

} // namespace ruvedor
