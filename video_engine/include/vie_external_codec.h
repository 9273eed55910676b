// The ViEExternalCodec sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

namespace ruvedor {

class VideoEngine;

class ViEExternalCodec {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEExternalCodec* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViEExternalCodec() {}
    virtual ~ViEExternalCodec() {}
};

} // namespace ruvedor
