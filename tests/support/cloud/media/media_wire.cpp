/*
 * Turns the arguments and answers of the media calls into structs and back, and builds and
 * recognises the two STUN messages as raw bytes. The readers consume one stream strictly in
 * sequence, so each struct is filled in wire order and a swapped pair of reads would shift what
 * follows. Only the reply reader turns a Common::Exception into a result; the others let it pass
 * to their caller.
 */
#include "tests/support/cloud/media/media_wire.h"

#include "tests/support/cloud/service_wire.h"

namespace cloudtest::mediawire {

const char kEndpointConnect[] = "connect.Endpoint.Endpoint";
const char kEndpointReconnect[] = "reconnect.Endpoint.Endpoint";
const char kEndpointRelease[] = "release.Endpoint.Endpoint";
const char kP2pSync[] = "p2pSync.P2pEndpoint.Endpoint";
const char kContentConnect[] = "connect.ContentDirect.Content";
const char kContentReconnect[] = "reconnect.ContentDirect.Content";

namespace {

// Writes the high byte first, whatever the host's byte order: 3478 (0x0D96) becomes 0D 96. Bits
// above the lowest 16 are dropped.
void put16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v & 0xFFFF);
}

} // namespace

StrSet strSet(const IputStreamPtr& in)
{
    StrSet s;
    // A zero or negative count gives an empty set. The count only bounds the loop, and repeated
    // strings collapse, so the set may hold fewer members than the count.
    for (int n = cloudtest::wire::i32(in); n > 0; --n)
        s.insert(cloudtest::wire::str(in));
    return s;
}

void putStrSet(const OputStreamPtr& out, const StrSet& s)
{
    out->write(static_cast<int>(s.size()));
    for (const String& v : s)
        out->write(v);
}

P2pHost p2pHost(const IputStreamPtr& in)
{
    P2pHost h;
    h.mappedHost = cloudtest::wire::str(in).c_str();
    h.mappedPort = cloudtest::wire::i32(in);
    h.localHost = cloudtest::wire::str(in).c_str();
    h.localPort = cloudtest::wire::i32(in);
    return h;
}

void putP2pHost(const OputStreamPtr& out, const P2pHost& h)
{
    out->write(String(h.mappedHost.c_str()));
    out->write(h.mappedPort);
    out->write(String(h.localHost.c_str()));
    out->write(h.localPort);
}

EndpointConnect endpointConnect(const IputStreamPtr& in)
{
    EndpointConnect a;
    a.session = cloudtest::wire::str(in);
    a.names = strSet(in);
    a.params = cloudtest::wire::strMap(in);
    return a;
}

EndpointStatistics endpointRelease(const IputStreamPtr& in)
{
    EndpointStatistics s;
    s.value1 = cloudtest::wire::i64(in);
    s.value2 = cloudtest::wire::i64(in);
    return s;
}

ContentConnect contentConnect(const IputStreamPtr& in)
{
    ContentConnect a;
    a.endpointServer = cloudtest::wire::str(in);
    a.names = strSet(in);
    return a;
}

String contentReconnect(const IputStreamPtr& in) { return cloudtest::wire::str(in); }

Stream p2pSyncArgs(const P2pHost& h)
{
    OputStreamPtr out = Common::OputStream::create(Common::StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    putP2pHost(out, h);
    return out->save();
}

// The peer is assigned only once the whole host has been read, but ok may already have changed
// when this returns false.
bool p2pSyncReply(const IputStreamPtr& in, bool& ok, P2pHost& peer)
{
    try {
        ok = cloudtest::wire::flag(in);
        peer = p2pHost(in);
        return true;
    } catch (const Common::Exception&) {
        return false;
    }
}

bool stunIsBindingRequest(const uint8_t* p, size_t n, uint8_t tid[12])
{
    // The length test must come first, as it guards the byte reads after it. The transaction id is
    // left untouched unless the request is accepted.
    if (n < static_cast<size_t>(kStunRequestLen) || p[0] != 0x00 || p[1] != 0x01)
        return false;
    const uint32_t cookie = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    if (cookie != kStunCookie)
        return false;
    for (int i = 0; i < 12; ++i)
        tid[i] = p[8 + i];
    return true;
}

void stunBindingResponse(const uint8_t tid[12], uint32_t ipv4, uint16_t port, uint8_t out[kStunResponseLen])
{
    put16(out, 0x0101);
    // The length field leaves out the 20-byte header: 40 - 20 = 20, which is 4 + 8 for the address
    // attribute and 4 + 4 for the lifetime.
    put16(out + 2, kStunResponseLen - 20);
    put32(out + 4, kStunCookie);
    for (int i = 0; i < 12; ++i)
        out[8 + i] = tid[i];
    put16(out + 20, 0x0020);
    put16(out + 22, 8);
    out[24] = 0;
    // Address family 1 is IPv4, which fits the 8-byte value: two bytes here, two of port, four of
    // address.
    out[25] = 1;
    put16(out + 26, port);
    put32(out + 28, ipv4);
    put16(out + 32, 0x000D);
    put16(out + 34, 4);
    put32(out + 36, kStunLifetime);
}

} // namespace cloudtest::mediawire
