// Feeds arbitrary datagrams to a datagram RPC connection at security levels 0 and 1: the
// 0xFF 0xFF [0xFE] marking, out-of-band data, and the marked packets through a real reliable
// stream (no driver: nothing is ticked) into the connection's frames. Also checks that every
// packet and every out-of-band datum comes back unchanged from its own marking. The first input
// byte picks the level (bit 0) and whether the rest is one datagram or up to eight, each led by a
// length byte. The managers are never activated, so nothing leaves the connection.
#include "Common/CommonI/DatagramConnectionI.h"
#include "Common/CommonI/StreamFrame.h"
#include "Common/NetI/NetStreamI.h"
#include "fuzz/common_rpc_fuzz.h"

#include <cstdint>

namespace {

using namespace rpcfuzz;

// The marking is its own inverse for whatever the stream or the user may send.
void checkRoundTrips(const Stream& bytes)
{
    Stream out;
    if (!bytes.empty()) {
        if (!StreamFrameCodec::decodeDatagram(StreamFrameCodec::encodePacket(bytes), out) || !(out == bytes))
            __builtin_trap();
        if (StreamFrameCodec::decodeDatagram(StreamFrameCodec::encodeOob(bytes), out) || !(out == bytes))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1)
        return 0;
    int security = data[0] & 1;
    Handle<DatagramConnectionI> conn = new DatagramConnectionI(setup.conns, "udp", security != 0, 128, String());
    Handle<NetStream> stream = new NetStreamI(nullptr, conn.get(), false, -1, security != 0);
    {
        RecLock l(conn.get());
        conn->_sender = new NullSender("udp");
        conn->_stream = stream;
    }
    size_t pos = 1, start = 0, len = 0;
    for (int i = 0; i < 8 && pos < size && nextPiece(data, size, pos, start, len); ++i) {
        checkRoundTrips(Stream(data + start, static_cast<int>(len)));
        Handle<EventRecvDataI> e = new EventRecvDataI(0, 0, data + start, static_cast<int>(len));
        RecLock l(conn.get());
        conn->__onRecvData(e);
        if (conn->_closed)
            break;
    }
    stream->close();
    RecLock l(conn.get());
    conn->_stream = 0;
    conn->_sender = 0;
    conn->_fragBuffer.clear();
    return 0;
}
