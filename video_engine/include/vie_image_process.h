// The ViEImageProcess sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

namespace ruvedor {

class VideoEngine;

// Changes a decoded or captured I420 picture in place.
class ViEEffectFilter {
public:
    virtual int Transform(int rotation, uint8_t* frame_buffer, unsigned int time_stamp, unsigned int width,
                          unsigned int height) = 0;

protected:
    virtual ~ViEEffectFilter() {}
};

class ViEImageProcess {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEImageProcess* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViEImageProcess() {}
    virtual ~ViEImageProcess() {}
};

} // namespace ruvedor
