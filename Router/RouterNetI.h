// Overlay addresses (router id, client id, port) with their text form and hash, and the STUN
// address attributes that the P2P probing writes and reads.
#pragma once

#include <cstdint>

#include "Common/Common.h"

namespace Common {

// An address on the overlay. _client 0 = the router itself (no "." part in the text).
struct ArcAddr {
    int _router = 0; // 16 bits
    int _client = 0; // 32 bits
    int _port = 0;   // 16 bits
};

// Key of the arc driver's open hash tables.
uint32_t ArcAddr_HashKey(const ArcAddr& addr);
// 0 when router, client and port are equal, else -1.
int ArcAddr_HashCmp(const ArcAddr& a, const ArcAddr& b);

// The arc network driver. Only the address text operations live here so far.
class NetArcDriverI {
public:
    // "" -> router 0; "r" -> router r, client 0; "r.c" -> router r, client c. False for a port
    // outside 0-65535, a router outside 0-65535, or a client that does not parse (-1); the
    // address may then be partly filled.
    static bool decodeArcAddr(ArcAddr& addr, const String& host, int port);
    // "router[.client]:port", the client part only when it is not 0.
    static String getArcAddrInfo(const ArcAddr& addr);
};

// STUN attribute types these functions know.
enum {
    STUN_ATTR_MAPPED_ADDRESS = 0x0001,
    STUN_ATTR_LIFETIME = 0x000D,
    STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
    STUN_ATTR_RESPONSE_ORIGIN = 0x802B,
    STUN_ATTR_P2P_IDS = 0x8088, // router and client ids of both ends, then the version
};

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr int kStunHeaderSize = 20;
// Text buffer that stun_decode needs (eight-group IPv6 and a terminator fit).
constexpr int kStunTextSize = 40;

// Appends an address attribute (IPv6 text tried first, then IPv4) at offset and sets the
// message length (bytes 2-3) to offset - 20. The buffer must hold offset + 24 bytes. 0 on
// success; nonzero for a text that is no address (offset and length unchanged).
int stun_encode(unsigned char* msg, int& offset, int type, const char* host, int port);

// Reads the attribute at offset, bounded by 20 + the message length of bytes 2-3 (the caller has
// checked that the buffer holds that much). Address attributes fill text (at least 40 bytes)
// and port; the id attribute gives its version in port; others fill nothing but the type.
// 0: read, offset past the attribute and its padding to a multiple of 4. -1: malformed, offset
// unchanged.
int stun_decode(const unsigned char* msg, int& offset, int& type, char* text, int& port);

} // namespace Common
