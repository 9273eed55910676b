// Byte coding of the P2P client's messages: the STUN binding request to a STUN server and the
// reading of its answer, the 40-byte connectivity check between two clients with its answer,
// and the sync message that swaps candidate addresses over the overlay. No state, no sockets.
#pragma once

#include <cstdint>

#include "Common/Common.h"
#include "Router/RouterNetI.h"

namespace Common {

constexpr int kStunRequestSize = 20;
constexpr int kP2pCheckSize = 40;
// Largest check answer: header, lifetime, two IPv6 address attributes, the id attribute.
constexpr int kP2pAnswerMaxSize = 20 + 8 + 24 + 24 + 20;
// First four transaction id bytes of every connectivity check.
constexpr unsigned char kP2pCheckPrefix[4] = {0x89, 0x87, 0x22, 0x83};
constexpr uint32_t kP2pVersion = 0x02000000;
constexpr uint32_t kP2pLifetime = 31536000;

// Router and client ids of both ends of a P2P pair.
struct P2pIds {
    int ownRouter = 0;
    int ownClient = 0;
    int peerRouter = 0;
    int peerClient = 0;
};

// Binding Request without attributes.
void stunBindingRequest(unsigned char out[kStunRequestSize], const unsigned char tid[12]);

// A fresh transaction id of a binding request from OpenSSL's generator, never from the
// clock-seeded getRand: whoever can guess the id can forge the answer from off the path. The
// bytes come from a per-thread block of the generator's output that a fork discards, so a
// forked child never repeats its parent's ids. False (tid zeroed) when the generator fails: send
// no request then. Any thread.
bool stunTransactionId(unsigned char tid[12]);

// Reads a Binding Success Response to the request with tid: true with the first MAPPED-ADDRESS or
// XOR-MAPPED-ADDRESS it holds. False for anything else (short, another type or transaction,
// bad length, no such attribute before the end or a malformed attribute).
bool stunReadBindingResponse(const unsigned char* data, int len, const unsigned char tid[12], String& host, int& port);

// Transaction id of a check: the prefix, then the four ports, 16 bits each, big-endian.
void p2pCheckTransactionId(unsigned char out[12], int pubPort, int prvPort, int peerPubPort, int peerPrvPort);

// The 40-byte Binding Request of a check, carrying both ends' ids and the version.
void p2pCheckRequest(unsigned char out[kP2pCheckSize], const unsigned char tid[12], const P2pIds& ids);

enum P2pCheckKind {
    P2pCheck_Data = 0,     // not a handshake: the path's bytes
    P2pCheck_Response = 1, // an answer to a check: connects
    P2pCheck_Request = 2,  // a check from the peer: answer it, connects
    P2pCheck_Drop = 3,     // a malformed answer, or a check not meant for this pair
};

// Sorts one datagram that reached a check whose own transaction id is tid: an answer to another
// transaction is dropped, so no stray answer connects a check. A response or request may set
// peerVersion (left unchanged when it carries no id attribute).
P2pCheckKind p2pCheckRead(const unsigned char* data, int len, const P2pIds& ids, const unsigned char tid[12],
                          int& peerVersion);

// Answer to a check request (tid from it) seen from host:port: lifetime, MAPPED-ADDRESS and
// XOR-MAPPED-ADDRESS of that address and, when peerVersion is above 0, the id attribute. Returns
// the length written into out (kP2pAnswerMaxSize bytes).
int p2pCheckResponse(unsigned char out[kP2pAnswerMaxSize], const unsigned char tid[12], const char* host, int port,
                     int peerVersion, const P2pIds& ids);

// Candidates one client offers the other; ack is the peer's public port as last received.
struct P2pSyncMessage {
    String pubHost;
    int pubPort = 0;
    String prvHost;
    int prvPort = 0;
    int ack = 0;
};

// Binary value encoding (stream-type byte first).
Stream p2pSyncEncode(const P2pSyncMessage& msg);
// False for a message that is not such an encoding or ends early.
bool p2pSyncDecode(const Stream& data, P2pSyncMessage& msg);

} // namespace Common
