// Router packets: head and body headers read from arbitrary datagrams. A packet that reads is
// written again; reading and writing that once more gives the same bytes, payload kept.
#include "Router/RouterPacket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Common;

namespace {

bool readPacket(const unsigned char* data, int len, RouterPacket& p, Stream& payload)
{
    const unsigned char* cur = data;
    int left = len;
    if (!p.decodeHead(cur, left)) return false;
    if (cur != data + 8 || left != len - 8) std::abort();
    const unsigned char* at = cur;
    if (!p.decodePacket(cur, left)) {
        if (cur != at || left != len - 8) std::abort(); // a refusal leaves the cursor alone
        return false;
    }
    if (left < 0 || cur + left != data + len) std::abort();
    payload = Stream(cur, left);
    return true;
}

Stream writePacket(RouterPacket p, const Stream& payload)
{
    p._body = payload;
    p.encodePacket();
    p.encodeHead();
    return p._body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    std::vector<unsigned char> copy(data, data + size); // exact size, so a read past it is caught
    RouterPacket first;
    Stream payload;
    if (!readPacket(copy.data(), static_cast<int>(copy.size()), first, payload)) return 0;

    const Stream once = writePacket(first, payload);
    int n = 0;
    const unsigned char* bytes = once.getData(n);
    std::vector<unsigned char> again(bytes, bytes + n);
    RouterPacket second;
    Stream payload2;
    if (!readPacket(again.data(), n, second, payload2)) std::abort();
    if (payload2 != payload) std::abort();
    const Stream twice = writePacket(second, payload2);
    if (twice != once) std::abort();
    return 0;
}
