// A capture device of the engine as the input manager sees it: a frame
// provider under a capture id that knows its device's current name.
#pragma once

#include "video_engine/vie_frame_provider_base.h"

namespace ruvedor {

class ViEExternalCapture;

class ViECapturer : public ViEFrameProviderBase {
public:
    using ViEFrameProviderBase::ViEFrameProviderBase;
    // The device's current name, or null when it has none (external input).
    virtual const char* CurrentDeviceName() const = 0;
    // The application's input of an external capture device, else null.
    virtual ViEExternalCapture* ExternalCapture() { return nullptr; }
};

} // namespace ruvedor
