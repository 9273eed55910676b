// The ViEEncryption sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

namespace ruvedor {

class VideoEngine;

class ViEEncryption {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEEncryption* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViEEncryption() {}
    virtual ~ViEEncryption() {}
};

} // namespace ruvedor
