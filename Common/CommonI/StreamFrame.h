// Message layout of stream connections: RPC frames behind 0xFF 0xFF, out-of-band data beside
// them, and the keystream scrambling of frame bodies (level 1: the first frame of a direction
// carries the seed; level 2: seeds set by the key exchange, the clear type passes unscrambled).
// Runs in the owning connection's event processing only: no lock.
#pragma once

#include "Common/Common.h"
#include "Common/Constants.h"

namespace Common {

class StreamFrameCodec {
public:
    enum RecvKind {
        RecvIgnore = 0,   // empty message
        RecvFrame = 1,    // out holds the frame (type byte then body), descrambled
        RecvOob = 2,      // out holds out-of-band data
        RecvBeforeKx = -1, // level 2, scrambling not set, not a key-exchange frame
        RecvTooSmall = -2, // first scrambled frame too short to hold the seed
    };

    // Frame (type byte then body) to wire message; false when refused before the key exchange.
    // seed is used when the send direction starts here (level 1).
    bool encodeFrame(Stream& frame, int security, uint32_t seed);
    RecvKind decodeMessage(const Stream& message, int security, Stream& out);
    // Out-of-band data to wire message: a leading 0xFF 0xFF gets one more 0xFF.
    static Stream encodeOob(const Stream& data);
    bool setSecurityParam(int security, uint32_t sendSeed, uint32_t recvSeed, int clearType);

    bool _sendOn = false;
    bool _recvOn = false;
    int _clearType = -1;
    Keystream _send;
    Keystream _recv;
};

} // namespace Common
