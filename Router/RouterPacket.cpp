#include "Router/RouterPacket.h"

#include <cstdio>
#include <cstring>

#include "Common/Util.h"
#include "Router/RouterWire.h"

namespace Common {

namespace {

using namespace wire;

enum {
    Opt_TagsEmpty = 0x20,
    Opt_Ipv6 = 0x40,
    Opt_Block = 0x80,
};

enum {
    Tag_Ipv6 = 0x1F,
    Tag_HostPort = 0x21,
    Tag_TagList = 0x30,
};

// Plain dotted decimal ("10.1.2.3"), the form hosts come in, read from len bytes without a
// terminator; anything else (leading zeros, C notation, blanks) is left to ipv4_decode, which
// reads those its own way.
bool plainDotted(const char* text, int len, unsigned char out[4])
{
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = t + len;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (t == end || *t++ != '.')) return false;
        unsigned d;
        if (t == end || (d = *t - 0x30u) > 9) return false;
        unsigned v = d;
        ++t;
        if (t != end && (d = *t - 0x30u) <= 9) {
            if (v == 0) return false;
            v = v * 10 + d;
            ++t;
            if (t != end && (d = *t - 0x30u) <= 9) {
                v = v * 10 + d;
                ++t;
                if (v > 255 || (t != end && *t - 0x30u <= 9)) return false;
            }
        }
        out[part] = static_cast<unsigned char>(v);
    }
    return t == end;
}

// Decimal text of every byte value: its digits, then their count in the last byte.
struct ByteTexts {
    unsigned char t[256][4];
    constexpr ByteTexts() : t()
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100) t[v][n++] = static_cast<unsigned char>('0' + v / 100);
            if (v >= 10) t[v][n++] = static_cast<unsigned char>('0' + v / 10 % 10);
            t[v][n++] = static_cast<unsigned char>('0' + v % 10);
            t[v][3] = static_cast<unsigned char>(n);
        }
    }
};
constexpr ByteTexts kByteTexts;

// The source host last read on this thread: packets of one link mostly come from one host,
// and a copy of its text shares the body instead of building a new one for each packet.
struct LastHost {
    uint32_t addr = 0;
    bool set = false;
    String text;
};
thread_local LastHost t_lastHost;

// The dotted host last written on this thread and its four bytes.
struct LastDotted {
    char text[15];
    int len = 0;
    unsigned char addr[4];
};
thread_local LastDotted t_lastDotted;

bool dottedHost(const char* host, int len, unsigned char out[4])
{
    LastDotted& last = t_lastDotted;
    if (len > 0 && len == last.len && std::memcmp(host, last.text, static_cast<size_t>(len)) == 0) {
        std::memcpy(out, last.addr, 4);
        return true;
    }
    if (!plainDotted(host, len, out)) return false;
    std::memcpy(last.text, host, static_cast<size_t>(len));
    last.len = len;
    std::memcpy(last.addr, out, 4);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// RouterAddr
// ---------------------------------------------------------------------------

int RouterAddr::size(int flags)
{
    static constexpr unsigned char kSizes[8] = {2, 6, 8, 12, 8, 12, 14, 18};
    return kSizes[flags & 7];
}

// Inlined into the packet coders, which call them for every packet.
[[gnu::always_inline]] inline unsigned char* RouterAddr::write(unsigned char* p) const
{
    if (_flags & Flag_Router) {
        put16(p, _router);
        put16(p + 2, _routerTag);
        p += 4;
    }
    if (_flags & Flag_Client) {
        put32(p, static_cast<unsigned>(_client));
        put16(p + 4, _clientTag);
        p += 6;
    }
    if (_flags & Flag_Origin) {
        put16(p, _originRouter);
        put32(p + 2, static_cast<unsigned>(_originClient));
        p += 6;
    }
    put16(p, _port);
    return p + 2;
}

void RouterAddr::encode(Stream& stream) const { write(stream.getHeadBuf(size())); }

[[gnu::always_inline]] inline void RouterAddr::decode(const unsigned char*& data, int& len)
{
    const unsigned char* p = data;
    if (_flags & Flag_Router) {
        _router = get16(p);
        _routerTag = get16(p + 2);
        p += 4;
    }
    if (_flags & Flag_Client) {
        _client = static_cast<int>(get32(p));
        _clientTag = get16(p + 4);
        p += 6;
    }
    if (_flags & Flag_Origin) {
        _originRouter = get16(p);
        _originClient = static_cast<int>(get32(p + 2));
        p += 6;
    }
    _port = get16(p);
    p += 2;
    len -= static_cast<int>(p - data);
    data = p;
}

bool RouterHops::operator==(const RouterHops& o) const
{
    if (_count != o._count) return false;
    int n = _count < kRouterMaxHops ? _count : kRouterMaxHops;
    for (int i = 0; i < n; ++i)
        if (_ids[i] != o._ids[i]) return false;
    return true;
}

bool RouterTagList::operator==(const RouterTagList& o) const
{
    if (_count != o._count) return false;
    int n = _count < kRouterMaxTags ? _count : kRouterMaxTags;
    for (int i = 0; i < n; ++i)
        if (_values[i] != o._values[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Head
// ---------------------------------------------------------------------------

unsigned char* RouterPacket::encodeHead()
{
    unsigned char* p = _body.getHeadBuf(kRouterHeadSize);
    put16(p, _seq);
    put16(p + 2, _sendTicks);
    put16(p + 4, _echoTicks);
    p[6] = static_cast<unsigned char>(_lossRate);
    p[7] = static_cast<unsigned char>((_channel ? 0x80 : 0) | ((_packetType & 7) << 4) | (_pathKind & 7));
    return p;
}

bool RouterPacket::decodeHead(const unsigned char*& data, int& len)
{
    if (len < kRouterHeadSize || (data[7] & 0x08)) return false;
    const unsigned char* p = data;
    _seq = get16(p);
    _sendTicks = get16(p + 2);
    _echoTicks = get16(p + 4);
    _lossRate = p[6];
    _channel = (p[7] & 0x80) ? -1 : 0;
    _packetType = (p[7] >> 4) & 7;
    _pathKind = p[7] & 7;
    data += kRouterHeadSize;
    len -= kRouterHeadSize;
    return true;
}

// ---------------------------------------------------------------------------
// Body headers
// ---------------------------------------------------------------------------

void RouterPacket::encodePacket()
{
    if (_channel != 0) {
        put32(_body.getHeadBuf(4), static_cast<unsigned>(_channel));
        return;
    }

    // The sizes are worked out first, then the headers are written in wire order into one
    // reservation in front of the payload.
    int options = _level & 3;
    const bool clientGroup = (_src._flags & RouterAddr::Flag_Client) != 0;
    bool ipv4Field = false;
    bool ipv6Field = false;
    unsigned char ipv4[4] = {0, 0, 0, 0};
    unsigned char ipv6[16];
    if (clientGroup) {
        int hostLen = 0;
        const char* host = _host.getData(hostLen);
        // Plain dotted text, the usual host, has no colon and so is no IPv6 address: it needs
        // neither a terminator nor the general parsers. Only a text with a colon can be IPv6.
        if (dottedHost(host, hostLen, ipv4)) {
            ipv4Field = true;
        } else if (hostLen > 0 && std::memchr(host, ':', static_cast<size_t>(hostLen)) &&
                   ipv6_decode(_host.c_str(), ipv6) == 0) {
            ipv6Field = true;
            options |= Opt_Ipv6;
        } else {
            ipv4Field = true;
            if (hostLen == 0 || ipv4_decode(_host.c_str(), ipv4) != 0) std::memset(ipv4, 0, 4);
        }
    }
    const bool hostPort = clientGroup && _hostPort != 0;
    int tags = 0;
    if (_src._routerTag != kRouterNoTag && _tagList._count >= 0) {
        tags = _tagList._count < kRouterMaxTags ? _tagList._count : kRouterMaxTags;
        if (tags == 0) options |= Opt_TagsEmpty;
    }
    const int blockLen = (ipv6Field ? 17 : 0) + (hostPort ? 3 : 0) + (tags > 0 ? 1 + 2 * tags : 0);
    if (blockLen > 0) options |= Opt_Block;

    const int hops = _hops._count < 0 ? 0 : (_hops._count > kRouterMaxHops ? kRouterMaxHops : _hops._count);
    const int total = 8 + 2 * hops + _src.size() + _dst.size() + (ipv4Field ? 4 : 0) + (blockLen > 0 ? 2 + blockLen : 0);
    unsigned char* p = _body.getHeadBuf(total);
    put32(p, static_cast<unsigned>(_did));
    p[4] = static_cast<unsigned char>(options);
    p[5] = static_cast<unsigned char>(hops | ((_src._flags & 7) << 2) | ((_dst._flags & 7) << 5));
    p[6] = static_cast<unsigned char>(_src._overflow);
    p[7] = static_cast<unsigned char>(_dst._overflow);
    p += 8;
    for (int i = 0; i < hops; ++i, p += 2) put16(p, _hops._ids[i]);
    p = _src.write(p);
    p = _dst.write(p);
    if (ipv4Field) {
        std::memcpy(p, ipv4, 4);
        p += 4;
    }
    if (blockLen == 0) return;
    put16(p, blockLen);
    p += 2;
    if (ipv6Field) {
        p[0] = Tag_Ipv6;
        std::memcpy(p + 1, ipv6, 16);
        p += 17;
    }
    if (hostPort) {
        p[0] = Tag_HostPort;
        put16(p + 1, _hostPort);
        p += 3;
    }
    if (tags > 0) {
        p[0] = static_cast<unsigned char>(Tag_TagList | (2 * tags - 1));
        for (int i = 0; i < tags; ++i) put16(p + 1 + 2 * i, _tagList._values[i]);
    }
}

bool RouterPacket::decodePacket(const unsigned char*& data, int& len)
{
    const unsigned char* p = data;
    int left = len;

    if (_channel != 0) {
        if (left < 4) return false;
        _channel = static_cast<int>(get32(p));
        if (_channel == 0) return false;
        data = p + 4;
        len = left - 4;
        return true;
    }

    if (left < 8) return false;
    _did = static_cast<int>(get32(p));
    const int options = p[4];
    _level = options & 3;
    _hops._count = p[5] & 3;
    _src._flags = (p[5] >> 2) & 7;
    _dst._flags = (p[5] >> 5) & 7;
    _src._overflow = p[6];
    _dst._overflow = p[7];
    p += 8;
    left -= 8;

    if (left < 2 * _hops._count + _src.size() + _dst.size()) return false;
    for (int i = 0; i < _hops._count; ++i) _hops._ids[i] = get16(p + 2 * i);
    p += 2 * _hops._count;
    left -= 2 * _hops._count;
    _src.decode(p, left);
    _dst.decode(p, left);

    if (options & Opt_TagsEmpty) _tagList._count = 0;

    if (!(options & Opt_Ipv6) && (_src._flags & RouterAddr::Flag_Client)) {
        if (left < 4) return false;
        const uint32_t addr = get32(p);
        LastHost& last = t_lastHost;
        if (!last.set || last.addr != addr) {
            unsigned char text[16];
            int n = 0;
            for (int i = 0; i < 4; ++i) {
                const unsigned char* d = kByteTexts.t[p[i]];
                std::memcpy(text + n, d, 3);
                n += d[3];
                text[n++] = '.';
            }
            last.text.assign(reinterpret_cast<const char*>(text), n - 1);
            last.addr = addr;
            last.set = true;
        }
        _host = last.text;
        p += 4;
        left -= 4;
    }

    if (options & Opt_Block) {
        if (left < 2) return false;
        const int blockLen = get16(p);
        p += 2;
        left -= 2;
        if (left < blockLen) return false;
        int at = 0;
        while (at < blockLen) {
            const int tag = p[at];
            const int vlen = (tag & 0x0F) + 1;
            if (at + 1 + vlen > blockLen) break;
            const unsigned char* v = p + at + 1;
            if (tag == Tag_Ipv6) {
                char text[48];
                std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", get16(v), get16(v + 2), get16(v + 4),
                              get16(v + 6), get16(v + 8), get16(v + 10), get16(v + 12), get16(v + 14));
                _host = text;
            } else if (tag == Tag_HostPort) {
                _hostPort = get16(v);
            } else if ((tag & 0xF0) == Tag_TagList) {
                _tagList._count = vlen / 2;
                for (int i = 0; i < _tagList._count; ++i) _tagList._values[i] = get16(v + 2 * i);
            }
            at += 1 + vlen;
        }
        p += blockLen;
        left -= blockLen;
    }

    data = p;
    len = left;
    return true;
}

} // namespace Common
