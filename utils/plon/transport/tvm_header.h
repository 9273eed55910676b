// The media transport's packet header: the 12-byte TVM header in front of
// every media packet (audio, video, screen, padding, keep-alive) and the
// three bytes that TVCP control packets share with it, all big-endian; the
// parser a receiver runs before trusting a buffer; the byte-order helpers;
// the transport's clock; and the RTP header length the media client uses to
// look inside a TVM payload.
//
//   bytes 0-1  channel index
//   byte  2    version (bits 7-4) | type (bits 3-0)
//   byte  3    subtype
//   bytes 4-7  send time (GetTimeInMs, written as the packet leaves the pacer)
//   bytes 8-9  sequence
//   byte  10   flag: 0x00 first copy, 0x40 redundant, 0x20 retransmission,
//              0x10 padding; bit 7 set: bytes 10-11 hold a 15-bit payload length
//   byte  11   0 unless bit 7 of byte 10 is set
//
// Everything here is stateless or reads only the buffer handed to it, and
// may be called from any thread. The parser never reads outside that buffer.
#pragma once

#include <cstdint>
#include <cstdio>

namespace plon {

constexpr uint16_t kTvmHeaderLength = 12;

// Packet types (low nibble of byte 2).
enum TvmPacketType : uint8_t {
    kTvmAudio = 1,
    kTvmVideo = 2,
    kTvmScreen = 3,
    kTvmTvcp = 5,
    kTvmPadding = 6,
    kTvmKeepAlive = 7,
};

// Bit n set: type n is a TVM media packet (0, 1, 2, 3, 4, 6, 7).
constexpr uint16_t kTvmTypeMask = 0xDF;

// Flag byte (byte 10).
constexpr uint8_t kTvmFlagFirst = 0x00;
constexpr uint8_t kTvmFlagRedundant = 0x40;
constexpr uint8_t kTvmFlagRetransmission = 0x20;
constexpr uint8_t kTvmFlagPadding = 0x10;
constexpr uint8_t kTvmFlagLongLength = 0x80;

// A parsed TVM header.
struct TVMHeader {
    uint16_t index;
    uint8_t version;
    uint8_t type;
    uint8_t subtype;
    uint32_t sendTime;
    uint16_t sequence;
    uint8_t longLength;       // bit 7 of byte 10
    uint16_t payloadLength;
    uint16_t headerLength;    // always 12
    uint8_t isRedundant;
    uint8_t isRetransmission;
    uint8_t isPadding;
};

// A parsed TVCP header (bytes 0-2).
struct TVCPHeader {
    uint16_t index;
    uint8_t version;
    uint8_t type;             // 5 for control packets
};

// Looks at one received buffer, which it neither copies nor owns.
class TVMHeaderParser {
public:
    // A null data pointer gives an empty range.
    TVMHeaderParser(const uint8_t *data, uint32_t length);

    // At least 12 bytes, bit 3 of byte 2 clear and the type one of 0xDF's.
    bool TVM() const;
    // At least 3 bytes and type 5.
    bool TVCP() const;
    // False for fewer than 3 bytes; the type is not tested.
    bool ParseTVCP(TVCPHeader &header) const;
    // False for fewer than 12 bytes, or a long-length payload past the end.
    // The short form takes the rest of the buffer as payload and sets at most
    // one class flag (retransmission before padding before redundant); type 6
    // and the long form set none.
    bool ParseTVM(TVMHeader &header) const;

private:
    const uint8_t *begin_;
    const uint8_t *end_;
};

// Big-endian writes and reads; the 24-bit forms use the low 24 bits.
void AssignUWord16ToBuffer(uint8_t *buffer, uint16_t value);
void AssignUWord24ToBuffer(uint8_t *buffer, uint32_t value);
void AssignUWord32ToBuffer(uint8_t *buffer, uint32_t value);
uint16_t BufferToUWord16(const uint8_t *buffer);
uint32_t BufferToUWord24(const uint8_t *buffer);
uint32_t BufferToUWord32(const uint8_t *buffer);

// Writes the header a sender builds at enqueue time: bytes 0-3 and 8-11
// (flag byte 10, byte 11 zero); the send time (bytes 4-7) stays for
// SetTVMSendTime as the packet leaves. buffer holds at least 12 bytes.
void BuildTVMHeader(uint8_t *buffer, uint16_t index, uint8_t version, uint8_t type, uint8_t subtype,
                    uint16_t sequence, uint8_t flag);
void SetTVMSendTime(uint8_t *buffer, uint32_t sendTime);
// Bytes 0-2 of a control packet: index, version 0 and type 5.
void BuildTVCPHeader(uint8_t *buffer, uint16_t index);

// The transport's clock: the low 32 bits of the actor layer's monotonic
// milliseconds (fenra_time), so a step of the wall clock never stalls
// pacing or timers. Values wrap after 49.7 days: compare them as unsigned
// differences.
uint32_t GetTimeInMs();

// The length of the RTP header at the start of data: 12 + 4 x CSRC count,
// with the extension bit plus 4 + 4 x its 14-bit length. -1 for null data,
// fewer than 12 bytes, an extension header past the end, or a header longer
// than the buffer.
int GetRtpHeaderLength(const uint8_t *data, uint32_t length);

// fopen(path, "rb"); null on failure or a null path.
FILE *openForRead(const char *path);

} // namespace plon
