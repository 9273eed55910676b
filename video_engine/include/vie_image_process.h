// The ViEImageProcess sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

namespace ruvedor {

class VideoEngine;

// A caller's picture filter, run in place on each captured I420 picture before
// it is encoded or on each decoded one; the value is the picture's rotation.
// Not owned by the engine.
class ViEEffectFilter {
public:
    virtual int Transform(int rotation, uint8_t* frameBuffer, uint32_t timeStamp90kHz,
                          uint32_t width, uint32_t height) = 0;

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
