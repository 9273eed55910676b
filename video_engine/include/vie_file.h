// The ViEFile sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

namespace ruvedor {

class VideoEngine;

class ViEFile {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEFile* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViEFile() {}
    virtual ~ViEFile() {}
};

} // namespace ruvedor
