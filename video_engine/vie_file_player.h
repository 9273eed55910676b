// A file player of the engine as the input manager sees it: a frame provider
// under a file id.
#pragma once

#include "video_engine/vie_frame_provider_base.h"

namespace ruvedor {

class ViEFilePlayer : public ViEFrameProviderBase {
public:
    using ViEFrameProviderBase::ViEFrameProviderBase;
};

} // namespace ruvedor
