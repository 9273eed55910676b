// Router packets: the 8-byte head every path datagram starts with, the body headers that name
// source and destination on the overlay (channel form or full form), and the in-memory records
// the coders fill. Multi-byte fields are big-endian. Encoders prepend to the payload stream, so
// the payload never moves. Records are plain values owned by one thread at a time.
#pragma once

#include <cstdint>

#include "Common/Common.h"

namespace Common {

enum PathKind {
    PathKind_Overlay = 0,    // overlay packet with addresses, for the path's owner
    PathKind_Connection = 1, // bytes of the connection running directly on the path
    PathKind_Ping = 2,
    PathKind_PingAck = 3,
};

enum PacketType {
    Packet_Control = 0, // router control message: the first payload byte is its code
    Packet_Normal = 1,
    Packet_FirstHalf = 2,
    Packet_SecondHalf = 3,
};

// Router control message codes (first payload byte of a Packet_Control packet to port 0).
enum RouterControlCode {
    RouterControl_EchoRequest = 0,
    RouterControl_EchoReply = 1,
    RouterControl_HostUnreachable = 2,
    RouterControl_PortUnreachable = 3,
    RouterControl_CostReport = 4,
    RouterControl_ChannelUnreachable = 6,
};

constexpr int kRouterHeadSize = 8;
constexpr int kRouterNoTag = 0xFFFF;
constexpr int kRouterMaxHops = 3;
constexpr int kRouterMaxTags = 8;

// One end of a packet. Which groups travel is chosen by _flags.
class RouterAddr {
public:
    enum {
        Flag_Router = 1, // _router, _routerTag
        Flag_Client = 2, // _client, _clientTag
        Flag_Origin = 4, // _originRouter, _originClient
    };

    RouterAddr() = default;
    RouterAddr(const RouterAddr&) = default;
    RouterAddr& operator=(const RouterAddr&) = default;

    // Bytes on the wire for the given flags: 2, 6, 8, 12, 8, 12, 14, 18 for 0-7.
    static int size(int flags);
    int size() const { return size(_flags); }

    // Prepends the address bytes selected by _flags.
    void encode(Stream& stream) const;
    // Writes them at p (size() bytes); returns the end.
    unsigned char* write(unsigned char* p) const;
    // Reads the bytes selected by _flags; the caller has made sure size() bytes remain.
    void decode(const unsigned char*& data, int& len);

    bool operator==(const RouterAddr& o) const = default;

    int _flags = 0;    // bits 0-2
    int _overflow = 0; // 8 bits, carried in the body sub-header
    int _router = 0;
    int _routerTag = kRouterNoTag; // transit cost tag, 0xFFFF = none
    int _client = 0;
    int _clientTag = kRouterNoTag; // client cost tag, 0xFFFF = none
    int _originRouter = 0;
    int _originClient = 0;
    int _port = 0;
};

struct RouterHops {
    int _count = 0; // more than 3 travels as 3
    int _ids[kRouterMaxHops] = {};
    bool operator==(const RouterHops& o) const;
};

struct RouterTagList {
    int _count = -1; // -1 absent, 0 explicitly empty; more than 8 travels as 8
    int _values[kRouterMaxTags] = {};
    bool operator==(const RouterTagList& o) const;
};

class RouterPacket {
public:
    RouterPacket() = default;

    // Prepends the head to _body; returns a pointer to its 8 bytes.
    unsigned char* encodeHead();
    // Reads a head. True: cursor +8, length -8. False (fewer than 8 bytes, or bit 3 of byte 7
    // set): both untouched. A channel-form head leaves _channel nonzero until decodePacket
    // reads the real value; a full-form head sets it to 0.
    bool decodeHead(const unsigned char*& data, int& len);

    // Prepends the body headers (channel form when _channel is nonzero, else full form).
    void encodePacket();
    // Reads the body headers after the head. True when they were complete: the cursor is then
    // at the payload. False leaves cursor and length untouched; fields read so far keep their
    // values.
    bool decodePacket(const unsigned char*& data, int& len);

    int _seq = 0;       // 16 bits
    int _sendTicks = 0; // 16 bits
    int _echoTicks = 0; // 16 bits, 0 = no estimate
    int _lossRate = 0;  // 0-100 (8 bits on the wire)
    int _pathKind = PathKind_Overlay; // 3 bits
    int _packetType = Packet_Control; // 3 bits
    int _channel = 0; // nonzero: channel form
    int _did = 0; // "did" parameter of the sending arc connection
    int _level = 0; // 0-3
    RouterHops _hops;
    RouterAddr _src;
    RouterAddr _dst;
    String _host;     // source network address: dotted IPv4 or eight-group IPv6
    int _hostPort = 0; // 0 = not carried
    RouterTagList _tagList;
    Stream _body;
};

// A stored half of a split packet, filed by the path link until its partner arrives.
class FragPacket : public Shared {
public:
    ~FragPacket() override = default;

    bool _firstHalf = false;
    int _pathKind = 0;
    int _seq = 0;
    Stream _data; // the half's bytes after its head
    int _arrivalTicks = 0;
    FragPacket* _prev = nullptr;
    FragPacket* _next = nullptr;
};

} // namespace Common
