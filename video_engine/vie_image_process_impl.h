// The engine's ViEImageProcess sub-interface.
#pragma once

#include "video_engine/include/vie_image_process.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEImageProcessImpl : public ViEInterfaceImpl<ViEImageProcess> {
protected:
    explicit ViEImageProcessImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEImageProcessImpl", {"ViEImageProcess::Release()", "ViEImageProcess release too many times", "ViEImageProcess reference count: %d", true})
    {
    }
};

} // namespace ruvedor
