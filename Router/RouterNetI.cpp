#include "Router/RouterNetI.h"

#include <cstdio>
#include <cstring>

#include "Common/Util.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

using namespace wire;

const unsigned char kCookie[4] = {0x21, 0x12, 0xA4, 0x42};

bool isAddressType(int type)
{
    return type == STUN_ATTR_MAPPED_ADDRESS || type == STUN_ATTR_XOR_MAPPED_ADDRESS || type == STUN_ATTR_RESPONSE_ORIGIN;
}

// XOR of the address and port of an XOR-MAPPED-ADDRESS (its own inverse).
void xorAddress(const unsigned char* msg, unsigned char* addr, int addrLen, int& port)
{
    for (int i = 0; i < 4; ++i) addr[i] ^= kCookie[i];
    for (int i = 4; i < addrLen; ++i) addr[i] ^= msg[8 + i - 4];
    port ^= 0x2112;
}

// Decimal text of a client id; -1 when it is not a whole decimal number that fits 32 bits
// (unsigned values above 0x7FFFFFFF wrap, as the wire carries them).
long long parseDecimal(const char* p, int n)
{
    if (n <= 0) return -1;
    long long v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
        if (v > 0xFFFFFFFFLL) return -1;
    }
    return v;
}

} // namespace

uint32_t ArcAddr_HashKey(const ArcAddr& addr)
{
    return static_cast<uint32_t>(addr._client) * 128u + (static_cast<uint32_t>(addr._router) << 16) +
           static_cast<uint32_t>(addr._port);
}

int ArcAddr_HashCmp(const ArcAddr& a, const ArcAddr& b)
{
    return (a._router == b._router && a._client == b._client && a._port == b._port) ? 0 : -1;
}

bool NetArcDriverI::decodeArcAddr(ArcAddr& addr, const String& host, int port)
{
    if (port < 0 || port >= 65536) return false;
    addr._port = port;
    int len = 0;
    const char* text = host.c_str(len);
    if (len == 0) {
        addr._router = 0;
        addr._client = 0;
        return true;
    }
    const char* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(len)));
    if (!dot) {
        long long r = parseDecimal(text, len);
        addr._router = static_cast<int>(r);
        addr._client = 0;
        return r >= 0 && r <= 65535;
    }
    const int rlen = static_cast<int>(dot - text);
    long long r = parseDecimal(text, rlen);
    long long c = parseDecimal(dot + 1, len - rlen - 1);
    addr._router = static_cast<int>(r);
    addr._client = static_cast<int>(c);
    return r >= 0 && r <= 65535 && addr._client != -1;
}

String NetArcDriverI::getArcAddrInfo(const ArcAddr& addr)
{
    char text[48];
    if (addr._client != 0)
        std::snprintf(text, sizeof text, "%d.%d:%d", addr._router, addr._client, addr._port);
    else
        std::snprintf(text, sizeof text, "%d:%d", addr._router, addr._port);
    return String(text);
}

int stun_encode(unsigned char* msg, int& offset, int type, const char* host, int port)
{
    unsigned char addr[16];
    int addrLen;
    if (host && ipv6_decode(host, addr) == 0) addrLen = 16;
    else if (host && ipv4_decode(host, addr) == 0) addrLen = 4;
    else return -1;

    if (type == STUN_ATTR_XOR_MAPPED_ADDRESS) xorAddress(msg, addr, addrLen, port);
    unsigned char* p = msg + offset;
    put16(p, type);
    put16(p + 2, 4 + addrLen);
    p[4] = 0;
    p[5] = addrLen == 16 ? 2 : 1;
    put16(p + 6, port);
    std::memcpy(p + 8, addr, static_cast<size_t>(addrLen));
    offset += 8 + addrLen;
    put16(msg + 2, offset - kStunHeaderSize);
    return 0;
}

int stun_decode(const unsigned char* msg, int& offset, int& type, char* text, int& port)
{
    const int end = kStunHeaderSize + get16(msg + 2);
    if (offset < kStunHeaderSize || offset + 4 > end) return -1;
    const unsigned char* p = msg + offset;
    type = get16(p);
    const int vlen = get16(p + 2);
    if (offset + 4 + vlen > end) return -1;

    if (isAddressType(type)) {
        // The family byte is read only once the value is known to hold a whole address.
        if (vlen != 8 && vlen != 20) return -1;
        const int addrLen = p[5] == 2 ? 16 : 4;
        if (vlen != 4 + addrLen) return -1;
        unsigned char addr[16];
        std::memcpy(addr, p + 8, static_cast<size_t>(addrLen));
        int value = get16(p + 6);
        if (type == STUN_ATTR_XOR_MAPPED_ADDRESS) xorAddress(msg, addr, addrLen, value);
        port = value;
        if (addrLen == 4)
            std::snprintf(text, kStunTextSize, "%d.%d.%d.%d", addr[0], addr[1], addr[2], addr[3]);
        else
            std::snprintf(text, kStunTextSize, "%x:%x:%x:%x:%x:%x:%x:%x", get16(addr), get16(addr + 2),
                          get16(addr + 4), get16(addr + 6), get16(addr + 8), get16(addr + 10), get16(addr + 12),
                          get16(addr + 14));
    } else if (type == STUN_ATTR_P2P_IDS && vlen == 16) {
        port = static_cast<int>(get32(p + 4 + 12));
    }

    offset += 4 + ((vlen + 3) & ~3);
    return 0;
}

} // namespace Common
