// P2P sync messages: arbitrary bytes read as candidates; what reads is written and read again.
#include "Router/P2pMessage.h"

#include <cstdint>
#include <cstdlib>

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    P2pSyncMessage m;
    if (!p2pSyncDecode(Stream(data, static_cast<int>(size)), m)) return 0;
    P2pSyncMessage back;
    if (!p2pSyncDecode(p2pSyncEncode(m), back)) std::abort();
    if (back.pubHost != m.pubHost || back.pubPort != m.pubPort || back.prvHost != m.prvHost ||
        back.prvPort != m.prvPort || back.ack != m.ack)
        std::abort();
    return 0;
}
