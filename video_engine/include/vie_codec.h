// The ViECodec sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

namespace ruvedor {

class VideoEngine;
struct VideoCodec;

// Told by a channel about what it receives and decodes; called on the
// channel's decode thread or the module process thread.
class ViEDecoderObserver {
public:
    virtual void IncomingCodecChanged(int video_channel, const VideoCodec& video_codec) = 0;
    virtual void IncomingRate(int video_channel, unsigned int framerate, unsigned int bitrate, unsigned int second,
                              unsigned int fourth) = 0;
    virtual void DecodeDiscontinuity(int video_channel, unsigned int rate) = 0;
    virtual void SendFirReqPerSec(int video_channel, bool on) = 0;
    virtual void RequestNewKeyFrame(int video_channel) = 0;
    virtual void OnRtpExtRotationSupportedOrNot(int video_channel, bool supported) = 0;

protected:
    virtual ~ViEDecoderObserver() {}
};

class ViECodec {
public:
    // Null for a null engine; otherwise one more reference.
    static ViECodec* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViECodec() {}
    virtual ~ViECodec() {}
};

} // namespace ruvedor
