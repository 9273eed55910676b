// The media servers' own codecs, written from the operations' and records' tables apart from the
// generated proxies and from the SDK's STUN code, so that a field-order fault on either side
// fails a test: the arguments of the Endpoint and Content requests and the bodies of their
// replies, the peer-to-peer host record, the p2pSync call the servers relay to a session's
// "Client" object, and the minimal STUN binding request and 40-byte success response.
//
// Primitives and string maps are read and written by the service's own codec (service_wire.h).
// Readers take a binary stream positioned after the version list, never size anything by a
// count, and throw "read stream failed" when the data runs out. Writers write the body after the
// codec byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/Common.h"
#include "Common/ValueCodec.h"

namespace cloudtest::mediawire {

using Common::IputStreamPtr;
using Common::OputStreamPtr;
using Common::Stream;
using Common::String;
using Common::StrSet;
using Common::StrStrMap;

extern const char kEndpointConnect[];   // "connect.Endpoint.Endpoint"
extern const char kEndpointReconnect[]; // "reconnect.Endpoint.Endpoint"
extern const char kEndpointRelease[];   // "release.Endpoint.Endpoint"
extern const char kP2pSync[];           // "p2pSync.P2pEndpoint.Endpoint"
extern const char kContentConnect[];    // "connect.ContentDirect.Content"
extern const char kContentReconnect[];  // "reconnect.ContentDirect.Content"

// The peer-to-peer host: string, int32, string, int32.
struct P2pHost {
    std::string mappedHost;
    int mappedPort = 0;
    std::string localHost;
    int localPort = 0;
    bool operator==(const P2pHost& o) const
    {
        return mappedHost == o.mappedHost && mappedPort == o.mappedPort && localHost == o.localHost &&
               localPort == o.localPort;
    }
};

struct EndpointConnect {
    String session;
    StrSet names;
    StrStrMap params;
};
struct EndpointStatistics {
    long long value1 = 0;
    long long value2 = 0;
};
struct ContentConnect {
    String endpointServer;
    StrSet names;
};

StrSet strSet(const IputStreamPtr& in);
void putStrSet(const OputStreamPtr& out, const StrSet& s);
P2pHost p2pHost(const IputStreamPtr& in);
void putP2pHost(const OputStreamPtr& out, const P2pHost& h);

EndpointConnect endpointConnect(const IputStreamPtr& in);
EndpointStatistics endpointRelease(const IputStreamPtr& in);
ContentConnect contentConnect(const IputStreamPtr& in);
String contentReconnect(const IputStreamPtr& in);

// The relayed p2pSync's arguments: codec byte, version list (1, 0), the host.
Stream p2pSyncArgs(const P2pHost& h);
// Its reply: bool, then the peer's host. False when the data is short.
bool p2pSyncReply(const IputStreamPtr& in, bool& ok, P2pHost& peer);

// ------------------------------------------------------------------ STUN

constexpr uint32_t kStunCookie = 0x2112A442;
constexpr int kStunRequestLen = 20;
constexpr int kStunResponseLen = 40;
constexpr uint32_t kStunLifetime = 31536000;

// A binding request: at least 20 bytes, type 0x0001, the magic cookie; its transaction id.
bool stunIsBindingRequest(const uint8_t* p, size_t n, uint8_t tid[12]);
// The 40-byte success response: the transaction id, the requester's port and IPv4 address (host
// order) under attribute 0x0020 unmasked, then attribute 0x000D with 31536000.
void stunBindingResponse(const uint8_t tid[12], uint32_t ipv4, uint16_t port, uint8_t out[kStunResponseLen]);

} // namespace cloudtest::mediawire
