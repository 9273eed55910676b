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
    // Encodes the channel's stream with the codec registry's class
    // "<name>.encoder"; the codec's payload name is the part of name after
    // its last '.', its size and rates those of the current send codec.
    virtual int RegisterExternalSendCodec(int video_channel, unsigned char payload_type, const char* name) = 0;
    virtual int DeRegisterExternalSendCodec(int video_channel, unsigned char payload_type) = 0;
    // Decodes payload_type with the registry's class "<name>.decoder".
    virtual int RegisterExternalReceiveCodec(int video_channel, unsigned int payload_type, const char* name,
                                             bool decoder_render = false, int render_delay = 0) = 0;
    virtual int DeRegisterExternalReceiveCodec(int video_channel, unsigned char payload_type) = 0;

protected:
    ViEExternalCodec() {}
    virtual ~ViEExternalCodec() {}
};

} // namespace ruvedor
