// The ViENetwork sub-interface of the video engine (see vie_base.h for taking and
// giving back sub-interfaces).
#pragma once

#include <cstdint>

namespace ruvedor {

class VideoEngine;

// Kinds of PacketTimeout, in the order a channel reports them.
enum ViEPacketTimeout {
    NoPacket = 0,        // RTP timed out
    PacketReceived = 1,  // RTP again after a timeout or after RTCP alone
    FirstPacket = 2,     // the first RTP packet, or a new SSRC
    NoRtcpPacket = 3,    // RTCP timed out
    RtcpReceived = 4,    // RTCP while RTP was flowing
};

// Told by a channel about its packets; called on the socket thread or the
// module process thread under the channel's callback lock.
class ViENetworkObserver {
public:
    virtual void OnPeriodicDeadOrAlive(int video_channel, bool alive) = 0;
    virtual void PacketTimeout(int video_channel, ViEPacketTimeout timeout) = 0;
    virtual void NetwStatusReport(int video_channel, int32_t send_status, int32_t receive_status) = 0;

protected:
    virtual ~ViENetworkObserver() {}
};

class ViENetwork {
public:
    // Null for a null engine; otherwise one more reference.
    static ViENetwork* GetInterface(VideoEngine* video_engine);
    // The remaining count, or -1 when released more often than taken.
    virtual int Release() = 0;

protected:
    ViENetwork() {}
    virtual ~ViENetwork() {}
};

} // namespace ruvedor
