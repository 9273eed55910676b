// The ViECapture sub-interface of the video engine (see vie_base.h for taking
// and giving back sub-interfaces) and the capture types it shares with the
// input manager.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VideoEngine;

// Rotation to apply to captured frames, in degrees.
enum RotateCapturedFrame {
    RotateCapturedFrame_0 = 0,
    RotateCapturedFrame_90 = 90,
    RotateCapturedFrame_180 = 180,
    RotateCapturedFrame_270 = 270
};

struct CaptureCapability {
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int maxFPS = 0;
    RawVideoType rawType = kVideoI420;
    VideoCodecType codecType = kVideoCodecNone;
    unsigned int expectedCaptureDelay = 0;
    bool interlaced = false;
};

// Input of a capture device fed by the application.
class ViEExternalCapture {
public:
    virtual ~ViEExternalCapture() {}
};

class ViECapture {
public:
    // Null for a null engine; otherwise one more reference.
    static ViECapture* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViECapture() {}
    virtual ~ViECapture() {}
};

} // namespace ruvedor
