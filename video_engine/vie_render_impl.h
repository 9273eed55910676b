// The engine's ViERender sub-interface.
#pragma once

#include "video_engine/include/vie_render.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViERenderImpl : public ViEInterfaceImpl<ViERender> {
protected:
    explicit ViERenderImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViERenderImpl", {"ViERender::Release()", "ViERender release too many times", "ViERender reference count: %d", false})
    {
    }
};

} // namespace ruvedor
