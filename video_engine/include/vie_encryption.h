// The ViEEncryption sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

namespace ruvedor {

class Encryption;
class VideoEngine;

class ViEEncryption {
public:
    // Null for a null engine; otherwise one more reference.
    static ViEEncryption* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;
    // Installs the caller's packet protection on the channel's sender and
    // receiver; the object stays the caller's and must outlive its
    // registration. One per channel.
    virtual int RegisterExternalEncryption(int video_channel, Encryption& encryption) = 0;
    virtual int DeregisterExternalEncryption(int video_channel) = 0;

protected:
    ViEEncryption() {}
    virtual ~ViEEncryption() {}
};

} // namespace ruvedor
