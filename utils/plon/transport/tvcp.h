// TVCP, the control packets beside the TVM media packets: the item layout
// both ends share, the records a receiver fills, the interfaces through
// which the TVCP sender and receiver reach their transport engine and the
// network, and the two listeners the media client implements.
//
//   bytes 0-1  channel index (big-endian)
//   byte  2    0x05 (version 0, type 5)
//   then items: [type][length][data], the length one byte when under 252,
//   else two bytes big-endian holding length | 0xFC00 (low 10 bits read).
//
// A packet never exceeds 1399 bytes. All numbers are big-endian.
#pragma once

#include <cstdint>
#include <string>

#include "utils/plon/transport/tvm_header.h"

namespace plon {

constexpr uint32_t kTvcpMaxPacket = 1399;
constexpr uint32_t kTvcpMaxItemData = 1023;
constexpr uint32_t kTvcpMaxWadData = 1019;
constexpr uint32_t kTvcpMaxNackPairs = 62;
constexpr uint32_t kTvcpMaxNackList = 410;
constexpr uint32_t kTvcpSrHistory = 60;

// Item types.
enum TvcpItemType : uint8_t {
    kTvcpItemSR = 1,
    kTvcpItemRR = 2,
    kTvcpItemKeyFrame = 3,
    kTvcpItemTMMBR = 4,
    kTvcpItemWAD = 7,
    kTvcpItemAWAD = 8,
    kTvcpItemNACK = 9,
    kTvcpItemUpload = 10,
    kTvcpItemServerReport = 11,
};

// Flag word of SendTVCP, and the flags of a received packet's information.
enum TvcpFlag : uint32_t {
    kTvcpReport = 0x001,     // becomes SR when sending media, else RR
    kTvcpSR = 0x002,
    kTvcpRR = 0x004,         // on receive: a report block was seen
    kTvcpKeyFrame = 0x008,
    kTvcpTMMBR = 0x010,
    kTvcpWAD = 0x080,
    kTvcpAWAD = 0x100,
    kTvcpNACK = 0x200,
    kTvcpUpload = 0x400,
    kTvcpServerReport = 0x800,
};

struct TVCPReportBlock {
    uint8_t fractionLost;          // lost x 255 / expected over the interval
    uint32_t cumulativeLost;       // 24 bits on the wire
    uint32_t extendedHighestSequence;
    uint32_t jitter;               // ms
    uint32_t lastSR;               // send-time field of the last SR received
    uint32_t delaySinceLastSR;     // ms, 0 when none arrived
};

// The 20 bytes of a report block.
void WriteTVCPReportBlock(uint8_t *buffer, const TVCPReportBlock &block);
TVCPReportBlock ReadTVCPReportBlock(const uint8_t *buffer);

// Writes [type][length] at buffer; returns the bytes written (2 or 3).
// length is at most 1023.
uint32_t WriteTVCPItemHeader(uint8_t *buffer, uint8_t type, uint32_t length);
// The bytes [type][length] take for a length.
inline uint32_t TVCPItemHeaderSize(uint32_t length) { return length < 252 ? 2 : 3; }

// Walks the items of data[0..length) from offset 3. Each item is reported as
// (type, data, data length). Returns false, having reported nothing, when an
// item runs past the end; a packet under 5 bytes carries no item.
template <typename Visit>
bool ForEachTVCPItem(const uint8_t *data, uint32_t length, Visit visit);

// What one received packet carried.
struct TVCPPacketInformation {
    uint32_t flags;
    uint32_t srPacketCount;        // bit 31 cleared
    uint32_t srByteCount;
    uint32_t srSendTime;
    uint8_t fractionLost;
    uint32_t cumulativeLost;
    uint32_t extendedHighestSequence;
    uint32_t jitter;
    uint32_t averageJitter;
    uint32_t lastSR;
    uint32_t delaySinceLastSR;
    uint16_t keyFrameStreamId;
    uint8_t keyFrameStreamType;
    uint8_t keyFrameCounter;
    uint16_t wadId;
    uint16_t wadSequence;
    // Apart from the WAD's: a sender may put both items in one packet.
    uint16_t awadId;
    uint16_t awadSequence;
    uint8_t data[1024];            // WAD data
    uint16_t dataLength;
    // One buffer each: a packet may carry a WAD, an upload-network report and
    // a server report together (the server report's sub-type byte first).
    uint8_t uploadData[1024];
    uint16_t uploadLength;
    uint8_t serverData[1024];
    uint16_t serverLength;
    uint32_t tmmbr;                // bps
    uint16_t nackList[kTvcpMaxNackList];
    uint16_t nackCount;
};

// The packet counters of a TVM sender or receiver.
struct tvm_stats {
    uint32_t payloadBytes;
    uint32_t mediaPackets;
    uint32_t paddingPackets;
    uint32_t redundantPackets;
    uint32_t retransmittedPackets;
};

// The network side of a transport engine (implemented by the media client's
// channel): puts one finished packet on the network; negative on failure.
class TVMTransport {
public:
    virtual int SendPacket(const char *name, const uint8_t *data, int length, uint8_t kind) = 0;
    virtual ~TVMTransport() = default;
};

// What the TVCP sender and receiver need of their transport engine.
class TvcpEngine {
public:
    virtual ~TvcpEngine() = default;
    // This side's reception since the last call, starting a new interval;
    // non-zero while there are no statistics.
    virtual int ReportBlockStatistics(uint8_t *fractionLost, uint32_t *cumulativeLost,
                                      uint32_t *extendedHighestSequence, uint32_t *jitter) = 0;
    virtual uint32_t PacketCountSent() = 0;
    virtual uint32_t ByteCountSent() = 0;
    // Arrival time and send-time field of the last SR received (0, 0 before any).
    virtual void LastReceivedNTP(uint32_t *arrivalTime, uint32_t *sendTime) = 0;
    virtual uint16_t GenerateWADSeqNum(uint16_t id, bool resend, const uint8_t *data, uint16_t length) = 0;
    // The last round trip, ms.
    virtual uint16_t RTT() = 0;
    virtual void OnBwSatusChanged(int direction, int status) = 0;
    virtual void OnReceivedNACK(uint16_t count, const uint16_t *list) = 0;
    virtual void OnReceiveWAD(uint16_t id, uint16_t sequence) = 0;
    virtual void OnReceiveAWAD(uint16_t id, uint16_t sequence) = 0;
    virtual void OnTmmbrReceived(uint32_t bps) = 0;
    virtual uint32_t SendTimeOfSendReport(uint32_t key) = 0;
    virtual std::string prompt(const char *separator, uint16_t index) = 0;
};

// The media client's listener of control events.
class TvcpFeedback {
public:
    virtual void OnSendReportReceived(int index) { (void)index; }
    virtual void OnReceiveReportReceived(int index) { (void)index; }
    virtual void OnReceivedWADData(int index, uint16_t wadId, uint16_t length, const uint8_t *data,
                                   bool discontinuity) = 0;
    // The average loss over the last interval of more than 3 s, with the last RTT.
    virtual void OnNetworkChanged(uint8_t lossPercent, uint16_t rtt) = 0;
    // fromPeer: the (clamped) TMMBR the peer sent; else this side's own estimate.
    virtual void OnBandwidthEstimateUpdate(bool fromPeer, uint32_t bps) = 0;
    virtual void OnUploadNetworkUpdate(const uint8_t *data, uint32_t length) = 0;
    // data starts with the sub-type byte.
    virtual void OnServerReportUpdate(const uint8_t *data, uint32_t length) = 0;
    virtual ~TvcpFeedback() = default;
};

class TvcpVideoFeedback {
public:
    virtual void OnReceivedIntraFrameRequest(int streamId, uint8_t streamType) = 0;
    virtual ~TvcpVideoFeedback() = default;
};

template <typename Visit>
bool ForEachTVCPItem(const uint8_t *data, uint32_t length, Visit visit)
{
    if (!data || length < 5)
        return true;
    // Every length is checked before any item is reported.
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t at = 3;
        while (length - at >= 2) {
            const uint8_t type = data[at];
            uint32_t n = data[at + 1];
            uint32_t start = at + 2;
            if (n >= 252) {
                if (length - at < 3)
                    return false;
                n = BufferToUWord16(data + at + 1) & 0x3FF;
                start = at + 3;
            }
            if (n > length - start)
                return false;
            if (pass == 1)
                visit(type, data + start, n);
            at = start + n;
        }
    }
    return true;
}

} // namespace plon
