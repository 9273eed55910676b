// Feeds arbitrary stream messages to a server-side RPC connection, at security levels 0 and 1:
// frame layout, descrambling, fragments and reassembly, unzip, request and reply decoding,
// object ids and out-of-band data. The first input byte picks the level (bit 0) and whether the
// rest is one message or up to eight, each led by a length byte. The managers are never activated, so nothing leaves the connection.
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/StreamConnectionI.h"
#include "fuzz/common_rpc_fuzz.h"

#include <cstdint>

using namespace rpcfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1)
        return 0;
    int security = data[0] & 1;
    Handle<StreamConnectionI> conn = new StreamConnectionI(setup.conns, "tcp", security != 0, 128, String());
    conn->_sender = new NullSender("tcpp");
    size_t pos = 1, start = 0, len = 0;
    for (int i = 0; i < 8 && pos < size && nextPiece(data, size, pos, start, len); ++i) {
        Handle<EventRecvDataI> e = new EventRecvDataI(0, 0, data + start, static_cast<int>(len));
        RecLock l(conn.get());
        conn->__onRecvData(e);
        if (conn->_closed)
            break;
    }
    RecLock l(conn.get());
    conn->_sender = 0;
    conn->_fragBuffer.clear();
    return 0;
}
