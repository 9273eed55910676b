// Message layout of stream connections: RPC frames behind 0xFF 0xFF, out-of-band data beside
// them, and the keystream scrambling of frame bodies (level 1: the first frame of a direction
// carries the seed; level 2: seeds set by the key exchange, the clear type passes unscrambled).
// Datagram connections mark their reliable-stream packets the same way (0xFF 0xFF, plus 0xFE
// before a packet that itself begins 0xFE or 0xFF).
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
    // 0xFF 0xFF and a third byte other than 0xFF: an RPC frame or reliable-stream packet.
    static bool isMarked(const unsigned char* data, int len);
    // Received out-of-band data: 0xFF 0xFF 0xFF loses its first byte.
    static void decodeOob(Stream& data);
    // Reliable-stream packet to datagram.
    static Stream encodePacket(const Stream& packet);
    // Datagram to reliable-stream packet (true) or out-of-band data (false).
    static bool decodeDatagram(const Stream& datagram, Stream& out);
    bool setSecurityParam(int security, uint32_t sendSeed, uint32_t recvSeed, int clearType);

    bool _sendOn = false;
    bool _recvOn = false;
    int _clearType = -1;
    Keystream _send;
    Keystream _recv;
};

} // namespace Common
