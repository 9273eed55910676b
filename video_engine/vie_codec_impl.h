// The engine's ViECodec sub-interface.
#pragma once

#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_interface_impl.h"

namespace ruvedor {

class ViECodecImpl : public ViEInterfaceImpl<ViECodec> {
protected:
    explicit ViECodecImpl(ViESharedData* shared_data)
        : ViEInterfaceImpl(shared_data, "ViECodecImpl", {"ViECodecImpl::Release()", "ViECodec released too many times", "ViECodec reference count: %d", true})
    {
    }
};

} // namespace ruvedor
