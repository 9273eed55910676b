// Router input the router client reads: the learned-router stream it starts from and packets for
// its overlay ports (data for connections it may not have, unreachable notices with digests).
// Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>

#include "Router/RouterClientI.h"

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1) {
        IntStrMap routers;
        readLearnedRouters(Stream(data + 1, static_cast<int>(size) - 1), routers);
        return 0;
    }
    static Handle<RouterClientI> client = new RouterClientI(Handle<NetDriver>());
    RouterPacket p;
    const unsigned char* cur = data + 1;
    int len = static_cast<int>(size) - 1;
    if (!p.decodeHead(cur, len) || !p.decodePacket(cur, len)) return 0;
    p._body.putTail(cur, len);
    client->onPortRecvData(p);
    return 0;
}
