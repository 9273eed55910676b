// The engine's ViEExternalCodec sub-interface.
#pragma once

#include "video_engine/include/vie_external_codec.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViEExternalCodecImpl : public ViEInterfaceImpl<ViEExternalCodec> {
protected:
    explicit ViEExternalCodecImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViEExternalCodecImpl", {"ViEExternalCodec::Release()", "ViEExternalCodec release too many times", "ViEExternalCodec reference count: %d", true})
    {
    }
};

} // namespace ruvedor
