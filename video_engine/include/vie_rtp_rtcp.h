// The ViERTP_RTCP sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

namespace ruvedor {

class VideoEngine;

// Told about the incoming RTP stream of a channel, on the socket thread.
class ViERTPObserver {
public:
    virtual void IncomingSSRCChanged(int video_channel, unsigned int ssrc) = 0;
    virtual void IncomingCSRCChanged(int video_channel, unsigned int csrc, bool added) = 0;
    // RTP extension application data of a sub type other than 0.
    virtual void OnApplicationDataReceived(int video_channel, uint8_t sub_type, const uint8_t* data, uint8_t length,
                                           uint32_t extra) = 0;

protected:
    virtual ~ViERTPObserver() {}
};

// Told about received RTCP APP and SDES name items, on the socket thread.
class ViERTCPObserver {
public:
    virtual void OnApplicationDataReceived(int video_channel, uint8_t sub_type, unsigned int name,
                                           const uint8_t* data, uint16_t length) = 0;
    virtual void OnSDESNameReceived(int video_channel, const uint8_t* name, uint8_t length) = 0;

protected:
    virtual ~ViERTCPObserver() {}
};

class ViERTP_RTCP {
public:
    // Null for a null engine; otherwise one more reference.
    static ViERTP_RTCP* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViERTP_RTCP() {}
    virtual ~ViERTP_RTCP() {}
};

} // namespace ruvedor
